// Shared declarations of the versus_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "glue/widget_areas.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "shared/board_widgets.hpp"

namespace orvex::versus_board {

namespace py = pybind11;
using glue::Args;
using glue::list_of;

using glue::G;
using glue::controls;
using glue::eq;
using glue::initial_style;
using glue::interactive_output;
using shared::margin_right;
using shared::margin_top;
using shared::ratio_options;
using glue::W;
using glue::width_layout;

// The text of a model slot that holds no model.
constexpr const char* kNoModel = "Select Model";

// The ratios 0.1, ..., 0.9, each round(k * 0.1, 2).
// The two views' row: box, 30px gap, box (widget_size wide), spacer (space_size wide);
// "fix-img" added when asked.
py::object views_row(py::handle board, py::object left, py::object right, bool fix_img);
// A new CompareAPI over the three slots as stored, kept as compare_api; returns it.
py::object new_service(py::handle board);
// A new CompareAPI of the experiment over the models, kept as compare_api; returns it.
py::object keep_service(py::handle board, py::handle experiment, py::handle models);

// board.compare_api.<method>(*args): a tab's computation on the service the board holds
// now; returns that service.
template <class... A>
py::object computed(py::handle board, const char* method, A&&... args) {
    py::object api = board.attr("compare_api");
    api.attr(method)(std::forward<A>(args)...);
    return api;
}

void register_versus_board(py::module_& m);
// The tab methods and their static twins, in declaration order.
void def_accuracy_and_overfit(py::object cls);
void def_robustness(py::object cls);
void def_reliability(py::object cls);
void def_resilience(py::object cls);

}  // namespace orvex::versus_board
