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
// The module object, and a name of its namespace looked up when a method runs (so
// patching module.<name> reaches every method).
inline py::handle mod() { return this_module(); }
inline py::object G(const char* name) { return this_module().attr(name); }

// import <module> as <name>
void bind_module(py::module_& m, const char* name, const char* module);
// from <module> import <names...>, bound in the given order
void bind_from(py::module_& m, const char* module, std::initializer_list<const char*> names);

// __all__: the module's own public names, the classes and functions made here (their
// __module__ is this module), with `data`, the module's own named values; never the
// libraries and sibling names the body binds for its methods to look up.
void set_public_names(py::module_& m, std::initializer_list<const char*> data = {});

}  // namespace orvex::glue
