// orvex.dashboard.checkup_board: the diagnosis board, a front end of the diagnosis desk.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

// Fills the module's namespace with the Python names that the board's code looks up when it uses
// them, then registers the board. The module is set first, and the public names last, after
// everything is bound.
PYBIND11_MODULE(checkup_board, m) {
    using namespace orvex::glue;
    set_this_module(m);

    bind_from(m, "sklearn.base", {"is_regressor"});
    bind_module(m, "widgets", "ipywidgets");
    bind_from(m, "IPython.display", {"display", "clear_output"});
    bind_module(m, "np", "numpy");
    bind_from_relative(m, ".widgets", {"OxWidget"});
    bind_from_relative(m, ".util", {"expand_colab_cell_height"});
    bind_from_relative(m, "..workflow.checkup_desk", {"CheckupDesk"});

    orvex::checkup_board::register_checkup_board(m);
    orvex::glue::set_public_names(m);
}
