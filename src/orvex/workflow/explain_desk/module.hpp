// Shared declarations of the explain_desk module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace orvex::explain_desk {

namespace py = pybind11;
using glue::Args;
using glue::G;

// str(name) of each name, read once by iterating: names may be tuples or numbers (graph.cpp).
py::list name_texts(py::handle names);

// ExplainDesk: constructor and the views (desk.cpp).
void register_explain_desk(py::module_& m);
// RavivedirGraph: the drawing functions (graph.cpp).
void register_ravivedir_graph(py::module_& m);

}  // namespace orvex::explain_desk
