// Shared declarations of the profiling_api module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::profiling_api {

namespace py = pybind11;
using glue::Args;

void register_profiling_api(py::module_& m);
// univariate_plot, bivariate_plot, multivariate_plot of ProfilingAPI.
void def_plot_methods(py::object cls);

}  // namespace orvex::profiling_api
