// The import statements a module body runs, as one call each.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace orvex::glue {

namespace py = pybind11;

// The extension module being served. The glue is linked into every extension with
// hidden symbols, so each module has its own.
void set_this_module(py::handle m);
py::handle this_module();

// import <module> as <name>
void bind_module(py::module_& m, const char* name, const char* module);
// from <module> import <names...>, bound in the given order
void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names);

}  // namespace orvex::glue
