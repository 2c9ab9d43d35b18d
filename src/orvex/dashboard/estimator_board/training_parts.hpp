// What the two files of ModelTrainingPanel share: the panel (training_panel.cpp) and the
// run that reads its forms and trains the ticked families (training_run.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "glue/form_text.hpp"
#include "glue/html.hpp"
#include "glue/state.hpp"
#include "glue/ui.hpp"
#include "module.hpp"
#include "shared/settings.hpp"

namespace orvex::estimator_board::training_board {

// The model drop-down's text that selects no model.
inline constexpr const char* kSelect = "Select Model";

using glue::list_of;
using glue::truth;
using glue::eq;
using glue::width_layout;
using glue::W;
using glue::clear_output;
using glue::contains;
using glue::display;
using shared::notification;
using shared::notify;

// The family's display name, as its tick box shows it.
std::string family_name(py::handle self, py::handle key);
// The register row under a ranking (training_panel.cpp).
py::object register_panel(const Args& a);
// The RUN button's row and its handler (training_run.cpp).
py::object train_register_panel(const Args& a);

}  // namespace orvex::estimator_board::training_board
