// orvex.workflow.plots: the chart classes the interpretation graphs draw with.
#include "glue/imports.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"

PYBIND11_MODULE(plots, m) {
    using namespace orvex::glue;
    set_this_module(m);
    for (const char* name : {"PlotHBar", "PlotEffect", "PlotHeatmap"})
        new_class(m, name, pybind11::tuple(), nullptr);
}
