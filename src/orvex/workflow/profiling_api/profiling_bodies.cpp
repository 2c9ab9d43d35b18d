// The three views of ProfilingAPI; they draw with orvex.data.profiling.
#include "module.hpp"

namespace orvex::profiling_api {

namespace {

py::object not_built(const Args&) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "the data views need the data profiling module orvex.data.profiling, which is not built yet");
    throw py::error_already_set();
}

}  // namespace

void def_plot_methods(py::object cls) {
    glue::def_method(cls, "univariate_plot(self, feature)", not_built);
    glue::def_method(cls, "bivariate_plot(self, feature_1, feature_2)", not_built);
    glue::def_method(cls, "multivariate_plot(self, plot_type)", not_built);
}

}  // namespace orvex::profiling_api
