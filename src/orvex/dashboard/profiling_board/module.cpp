// orvex.dashboard.profiling_board: the data-exploration board.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

// Fills the Python module in order: the module is made current, the imports are bound, the class
// is registered on top of them, and the public names are set last.
PYBIND11_MODULE(profiling_board, m) {
    using namespace orvex::glue;
    set_this_module(m);

    bind_module(m, "widgets", "ipywidgets");
    bind_from_relative(m, ".widgets", {"OxWidget"});
    bind_from_relative(m, ".util", {"expand_colab_cell_height"});
    bind_from_relative(m, ".css", {"css_class"});
    bind_from_relative(m, "..workflow.profiling_api", {"ProfilingAPI"});

    orvex::profiling_board::register_profiling_board(m);
    orvex::glue::set_public_names(m);
}
