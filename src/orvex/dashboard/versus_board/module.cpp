// orvex.dashboard.versus_board: the model-comparison board.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

// Fills the Python module in order: the imports that the comparison code looks up by name are
// bound first, CompareAPI among them, then the board class is registered, and the public names are
// set last.
PYBIND11_MODULE(versus_board, m) {
    using namespace orvex::glue;
    set_this_module(m);

    bind_module(m, "widgets", "ipywidgets");
    bind_from(m, "IPython.display", {"display", "clear_output"});
    bind_from_relative(m, ".widgets", {"OxWidget"});
    bind_from_relative(m, ".util", {"expand_colab_cell_height"});
    bind_module(m, "np", "numpy");
    bind_from(m, "sklearn.base", {"is_regressor"});
    bind_from_relative(m, "..workflow.compare_api", {"CompareAPI"});

    orvex::versus_board::register_versus_board(m);
    orvex::glue::set_public_names(m);
}
