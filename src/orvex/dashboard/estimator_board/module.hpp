// Shared declarations of the estimator_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>

#include "glue/widget_areas.hpp"
#include "glue/widget_parts.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "shared/board_widgets.hpp"
#include "shared/experiment_reads.hpp"
#include "glue/ui.hpp"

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

// A search-space key as its row names it, in words ("n_interactions": "Interactions"); and
// the size-list rows' names, which the tuning card's refusals repeat.
std::string parameter_label(const std::string& key);
inline constexpr const char* kMainSubnets = "Main-effect subnets";
inline constexpr const char* kPairSubnets = "Interaction subnets";
inline constexpr const char* kLayerSizes = "Layer sizes";

// The forms' inputs, action buttons of a width, and runs of output areas, as every board
// makes them.
using glue::form_input;
using glue::output_areas;
using glue::ui::action_button;

// The names of the data set's scores (self.DataSet.scoring), as a metric drop-down offers them.
py::list score_names(py::handle self);

// A new output area with the widget displayed in it.
py::object area_showing(py::handle widget);

// A ranking in its area (widget_parts.cpp): with the area, the table is made, the area
// cleared, then a divider over the heading and the table of it shown, its first row
// highlighted when asked. An empty table is shown as the sentence `empty` when one is given.
void show_ranking(py::handle area, const char* heading, const std::function<py::object()>& make_table,
                  bool highlight, const char* empty = nullptr);

}  // namespace orvex::estimator_board
