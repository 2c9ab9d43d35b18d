// Shared declarations of the compare_api module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::compare_api {

namespace py = pybind11;
using glue::Args;

// A name of the module namespace, looked up when the method runs (so patching works).
using glue::G;

void register_compare_api(py::module_& m);

}  // namespace orvex::compare_api
