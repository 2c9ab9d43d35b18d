// Shared declarations of the checkup_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "glue/board.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/pyutil.hpp"

namespace orvex::checkup_board {

namespace py = pybind11;
using glue::Args;
using glue::list_of;

// A name of the module namespace, looked up when used (tests patch them).
inline py::object G(const char* name) { return glue::this_module().attr(name); }
// widgets.<name>
inline py::object W(const char* name) { return glue::widgets().attr(name); }

// a == b as Python tells it.
inline bool eq(py::handle a, py::handle b) { return glue::truth(glue::rich_compare(a, b, Py_EQ)); }
inline bool eq(py::handle a, const char* text) { return eq(a, py::str(text)); }

// The board's desk as it is now: callbacks read it each time they run.
inline py::object desk(py::handle board) { return board.attr("checkup_desk"); }
// A new CheckupDesk for the board's experiment and model, stored as its checkup_desk.
py::object new_desk(py::handle board);

// A function nested in a board method: its signature (parameter names are the keywords
// interactive_output passes), the state it carries (the board, or the frame's tab table)
// held by the function object, and a qualified name "CheckupBoard.<method>.<locals>.<name>".
py::object nested(const char* method, const std::string& signature, py::object state, glue::Impl impl);
// The state a nested function carries.
inline py::object state_of(const Args& a) { return py::reinterpret_borrow<py::object>(a.state()); }

// widgets.interactive_output(f, controls)
py::object interactive_output(py::handle f, py::dict controls);
// A controls mapping in the given key order.
py::dict controls(std::initializer_list<std::pair<const char*, py::object>> items);

// widgets.Layout with the given settings.
template <class... Kw>
py::object layout(Kw&&... kw) {
    return W("Layout")(std::forward<Kw>(kw)...);
}
inline py::object width_layout(py::handle width) { return layout(py::arg("width") = width); }
// widgets.Box(children) with an optional layout.
py::object box(py::list children, py::object layout = py::none());
// The spacers of OxWidget.
py::object margin_top(const char* val);
py::object margin_right(const char* val);
// {"description_width": "initial"}
py::dict initial_style();
// Nine ratios k * 0.1, k = 1..9, each rounded by numpy to two decimals.
py::list ratio_options();
// (w, h)
inline py::tuple figsize(int w, int h) { return py::make_tuple(w, h); }
// is_regressor(experiment.registered_pipeline[model].estimator)
bool model_is_regressor(py::handle board);

// Method implementations, one group per file.
py::object init(const Args& a);
py::object checkup_board(const Args& a);
py::object diagnose_all_panel(const Args& a);

py::object performance_panel(const Args& a);
py::object accuracy_static_panel(const Args& a);
py::object residual_panel(const Args& a);
py::object residual_static_panel(const Args& a);

py::object weakspot_panel(const Args& a);
py::object weakspot_static_panel(const Args& a);
py::object overfit_panel(const Args& a);
py::object overfit_static_panel(const Args& a);

py::object reliability_panel(const Args& a);
py::object reliability_static_panel(const Args& a);
py::object robustness_panel(const Args& a);
py::object robustness_static_panel(const Args& a);
py::object resilience_panel(const Args& a);
py::object resilience_static_panel(const Args& a);

void register_checkup_board(py::module_& m);

}  // namespace orvex::checkup_board
