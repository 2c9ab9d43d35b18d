// Shared declarations of the estimator_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/board.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/pyutil.hpp"

namespace orvex::estimator_board {

namespace py = pybind11;
using glue::Args;
using glue::G;

// The three classes, created in this order.
void register_parameter_panel(py::module_& m);  // ModelParameterPanel (parameter_panel.cpp)
void register_tuning_panel(py::module_& m);     // ModelTuningPanel (tuning_panel.cpp)
void register_training_panel(py::module_& m);   // ModelTrainingPanel (training_panel.cpp)

// ModelParameterPanel.tune_panel, the tuning board's search-space rows (tune_form.cpp).
void def_tune_panel(py::object cls);

// Widget idioms of the training board's files (parameter_panel.cpp, training_panel.cpp).
namespace training_kit {
// widgets.<kind>, looked up when called.
inline py::object W(const char* kind) { return glue::widgets().attr(kind); }
// widgets.Layout(width=w)
inline py::object layout_width(const char* w) { return W("Layout")(py::arg("width") = w); }
// A new {"description_width": "initial"}.
inline py::dict initial_style() {
    py::dict s;
    s["description_width"] = "initial";
    return s;
}
// value == text, as Python compares them.
inline bool equals(py::handle value, const char* text) {
    return glue::truth(glue::rich_compare(value, py::str(text), Py_EQ));
}
}  // namespace training_kit

}  // namespace orvex::estimator_board
