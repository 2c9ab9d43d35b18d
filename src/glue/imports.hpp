// Imports of the package's own modules relative to the importing module.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace orvex::glue {

namespace py = pybind11;

// import_module(name, package of m): ".widgets" is a sibling, "..workflow.x" one level up.
py::module_ import_relative(py::module_& m, const char* name);
// from <relative name> import <names...>, bound in m in the given order.
void bind_from_relative(py::module_& m, const char* name, std::initializer_list<const char*> names);

}  // namespace orvex::glue
