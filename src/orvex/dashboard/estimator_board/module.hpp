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

}  // namespace orvex::estimator_board
