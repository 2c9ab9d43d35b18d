// Shared declarations of the widgets module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::widgets {

namespace py = pybind11;
using glue::Args;

void register_configure_button(py::module_& m);
void register_ox_widget(py::module_& m);
// The three table operations of OxWidget, attached in their place among its statics.
void def_tables(py::object cls);

// TypeError "Argument 'name' has incorrect type (expected str, got int)" unless the
// value is exactly of that type (no subclass) or None.
void require_exact(py::handle value, PyTypeObject* type, const char* arg, const char* type_name);

}  // namespace orvex::widgets
