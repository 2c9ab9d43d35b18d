// orvex.dashboard.explain_board: the interpretation board.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

// Fills the Python module in a fixed order: the imports the board looks up by name are bound
// first, then its class is registered, and the public names are set last.
PYBIND11_MODULE(explain_board, m) {
    using namespace orvex::glue;
    set_this_module(m);

    bind_module(m, "widgets", "ipywidgets");
    bind_from(m, "orvex.dashboard.widgets", {"OxWidget"});
    bind_from(m, "IPython.display", {"display", "clear_output"});
    bind_from_relative(m, ".util", {"expand_colab_cell_height"});
    bind_module(m, "np", "numpy");
    bind_from_relative(m, "..workflow.explain_desk", {"ExplainDesk"});

    orvex::explain_board::register_explain_board(m);
    orvex::glue::set_public_names(m);
}
