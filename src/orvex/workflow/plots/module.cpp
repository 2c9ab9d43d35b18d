// orvex.workflow.plots: the chart classes the interpretation graphs draw with.
#include "glue/module.hpp"
#include "charts.hpp"
#include "glue/imports.hpp"

PYBIND11_MODULE(plots, m) {
    using namespace orvex::glue;
    set_this_module(m);
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_module(m, "np", "numpy");
    bind_from(m, "matplotlib", {"gridspec"});
    orvex::plots::register_charts(m);
    orvex::glue::set_public_names(m);
}
