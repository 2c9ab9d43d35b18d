// ProfilingAPI: one data set object, drawn by the data profiling module.
#include "module.hpp"

namespace orvex::profiling_api {

void register_profiling_api(py::module_& m) {
    py::object cls = glue::new_class(m, "ProfilingAPI", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, DataSet=None)", [](const Args& a) {
        glue::keep_args(a, {"DataSet"});
        return py::object(py::none());
    });
    def_plot_methods(cls);
}

}  // namespace orvex::profiling_api
