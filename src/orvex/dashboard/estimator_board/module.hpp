// Shared declarations of the estimator_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "glue/board.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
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

// An input of the boards' forms: widgets.<kind>(**kw, disabled=False, style={"description_width":
// "initial"}, layout=Layout(width=width)), its style and layout its own.
template <class... Kw>
py::object form_input(const char* kind, const char* width, Kw&&... kw) {
    return glue::W(kind)(std::forward<Kw>(kw)..., py::arg("disabled") = false, py::arg("style") = glue::initial_style(),
                         py::arg("layout") = glue::width_layout(width));
}

// The boards' action button (danger style, class "obtn") of the given width, calling handler.
inline py::object action_button(const char* description, const char* width, py::object handler) {
    return glue::ui::action_button(description, glue::width_layout(width), std::move(handler));
}

// `a, b, ... = Output(), Output(), ...`: N new output areas.
template <std::size_t N>
std::array<py::object, N> output_areas() {
    std::array<py::object, N> areas;
    for (py::object& area : areas) area = glue::output_area();
    return areas;
}

// `a, b, ... = HTML(t1), HTML(t2), ...`: one widgets.HTML per text, in order.
template <std::size_t N>
std::array<py::object, N> html_each(const char* const (&texts)[N]) {
    std::array<py::object, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = glue::html(texts[i]);
    return out;
}

// [first] + the names of the board's trained models (self.experiment.custom_model_dict), as
// a model drop-down offers them.
py::list model_options(py::handle self, const char* first);
// The names of the data set's scores (self.DataSet.scoring), as a metric drop-down offers them.
py::list score_names(py::handle self);

// A new output area with the widget displayed in it.
py::object area_showing(py::handle widget);

// A ranking in its area (board_parts.cpp): with the area, the table is made, the area
// cleared, then a divider over the heading and the table of it shown, its first row
// highlighted when asked.
void show_ranking(py::handle area, const char* heading, const std::function<py::object()>& make_table,
                  bool highlight);

}  // namespace orvex::estimator_board
