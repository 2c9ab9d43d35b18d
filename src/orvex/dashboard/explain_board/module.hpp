// Shared declarations of the explain_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "glue/widget_areas.hpp"
#include "glue/ui.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "shared/board_widgets.hpp"
#include "shared/family.hpp"

namespace orvex::explain_board {

namespace py = pybind11;
using glue::Args;
using glue::list_of;

// Names of the module namespace are looked up when used (tests patch them).
using glue::G;
// The board idioms every board shares.
using glue::eq;
using glue::initial_style;
using glue::interactive_output;
using glue::layout;
using glue::state_of;
using glue::W;
using glue::width_layout;
using glue::ui::column;
using glue::ui::frame;
using glue::ui::row;

// The model families, told by the exact class name of the model's estimator.
using shared::Family;
// The family of experiment.registered_pipeline[model].estimator, read afresh.
Family model_family(py::handle board);
// experiment.registered_pipeline[model], read afresh.
py::object pipeline(py::handle board);
// Every entry of the estimator's coef_ is zero.
bool all_coefficients_zero(py::handle board);
// Box([HTML("All coefficients equal to zero")])
py::object zero_coefficients_notice();

// A new ExplainDesk for the board's experiment and model, stored as its explain_desk; returns it.
py::object new_desk(py::handle board);

// A function nested in a board method: the parameter names are the keywords
// interactive_output passes; `state` (the board, or the frame's tabs) is held by the
// function object; __qualname__ "ExplainBoard.<method>.<locals>.<name>".
inline py::object nested(const char* method, const std::string& signature, py::object state, glue::Impl impl) {
    return glue::nested(std::string("ExplainBoard.") + method, signature, std::move(state), std::move(impl));
}

inline py::tuple figsize(int w, int h) { return py::make_tuple(w, h); }
// VBox([*head, a 10px gap, *body]) with its layout and class when given: views under what
// names or drives them.
py::object gapped(py::list head, py::list body, py::object layout = py::none(), const char* css = nullptr);
// HBox([left, a 30px gap, right, space_layout]) with its layout: two views side by side.
py::object side_by_side(py::object left, py::object right, py::object space_layout, py::object layout);
// VBox([controls, a 10px gap, the live view of f over the wired controls]), with its layout
// and class when given: controls above the view they drive.
py::object live_view(py::object controls, py::handle f, py::dict wired, py::object layout = py::none(),
                     const char* css = nullptr);
// BoundedIntText(value, min, max) with the initial description width, as wide as given.
py::object int_box(py::object value, py::object min, py::object max, const char* width);
// The effect heading: "Local Linear Profiles:" for a ReLU network's short name.
py::object effect_label(py::handle model_name);

// Method implementations, one group per file.
py::object init(const Args& a);
py::object ravivedir_all_panel(const Args& a);
py::object explain_board(const Args& a);

py::object vi_panel(const Args& a);
py::object tree_panel(const Args& a);
py::object main_effect_panel(const Args& a);
py::object interaction_effect_panel(const Args& a);
py::object global_panel(const Args& a);
py::object global_static_panel(const Args& a);

py::object local_panel(const Args& a);
py::object local_static_panel(const Args& a);
py::object llm_panel(const Args& a);
py::object llm_static_panel(const Args& a);

void register_explain_board(py::module_& m);

}  // namespace orvex::explain_board
