// orvex.workflow.profiling_api: the data-exploration board's views of a data set.
#include "glue/module.hpp"
#include "module.hpp"

PYBIND11_MODULE(profiling_api, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_from(m, "orvex.data.utils", {"auto_type_classification"});
    orvex::glue::bind_from(m, "orvex.data.profiling", {"UnivariatePlot", "BivariatePlot", "MultivariatePlot", "HeatmapPlot"});
    orvex::profiling_api::register_profiling_api(m);
    orvex::glue::set_public_names(m);
}
