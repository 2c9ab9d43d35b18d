// Shared declarations of the checkup_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "glue/widget_areas.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "glue/state.hpp"
#include "shared/board_widgets.hpp"

namespace orvex::checkup_board {

namespace py = pybind11;
using glue::Args;
using glue::list_of;

// A name of the module namespace, looked up when used (tests patch them).
using glue::G;
// The board idioms every board shares.
using glue::controls;
using glue::eq;
using glue::initial_style;
using glue::interactive_output;
using glue::layout;
using shared::margin_right;
using shared::margin_top;
using shared::ratio_options;
using glue::state_of;
using glue::width_layout;

// A new CheckupDesk for the board's experiment and model, stored as its checkup_desk (the
// frame's desk, the one the card's tabs run on); returns it.
py::object new_desk(py::handle board);
// A new CheckupDesk for the board's experiment and model, kept by its caller alone: a static
// panel's own, so that building one leaves the card's desk and its runs as they were.
py::object own_desk(py::handle board);
// The desk an interactive panel being built runs on and keeps: the enclosing one while a
// PanelDesk is alive (the frame's for the card's tabs), else a desk of the panel's own. A
// panel never reads the board's checkup_desk later, so two panels never draw each other's runs.
py::object panel_desk(py::handle board);
// While alive, the panels built run on `desk`.
class PanelDesk {
public:
    explicit PanelDesk(py::object desk);
    ~PanelDesk();
    PanelDesk(const PanelDesk&) = delete;
    PanelDesk& operator=(const PanelDesk&) = delete;

private:
    py::object desk_;
    PyObject* previous_;  // the enclosing guard's desk, held by that guard; null outside one
};
// What a panel's functions carry: the board and the desk the panel keeps.
ORVEX_STATE(Panel, board, desk);
// The Panel state of a panel over the board: the board and panel_desk(board).
py::object panel_state(py::handle board);
inline Panel panel_of(const Args& c) { return glue::state<Panel>(c); }

// A function nested in a board method: its signature (parameter names are the keywords
// interactive_output passes), the state it carries (the board, or the frame's tab table)
// held by the function object, and a qualified name "CheckupBoard.<method>.<locals>.<name>".
inline py::object nested(const char* method, const std::string& signature, py::object state, glue::Impl impl) {
    return glue::nested(std::string("CheckupBoard.") + method, signature, std::move(state), std::move(impl));
}
// (w, h)
inline py::tuple figsize(int w, int h) { return py::make_tuple(w, h); }
// is_regressor(experiment.registered_pipeline[model].estimator) of a board or a desk (both
// hold the experiment and the model).
bool model_is_regressor(py::handle holder);
// The number of test rows of the model of a board or a desk: what the reliability views bin.
int64_t test_rows(py::handle holder);
// What a static panel starts with: the style sheet shown, a desk of its own (own_desk) and
// its <run>(*args). Returns the desk.
template <class... A>
py::object static_desk(py::handle board, const char* run, A&&... args) {
    shared::show_style_sheet();
    py::object d = own_desk(board);
    d.attr(run)(std::forward<A>(args)...);
    return d;
}
// A function nested in a board method (as `nested`), shown live in an interactive output
// over the controls it takes. An exception it raises is its area's one warning. With a
// `progress` caption it runs behind a progress line in its area.
py::object live_view(const char* method, const std::string& signature, py::handle state, glue::Impl impl,
                     py::dict wired, const char* progress = nullptr);
// `caption` for a view of the board's model whose test rows reach shared::kProgressTestRows, else none.
const char* progress_caption(py::handle board, const char* caption);
using shared::from_run;
using shared::run_view;
// The head widgets (texts become labels), a gap of margin_top, then the view, in a column:
// a tab's caption and controls over its view.
py::object over_view(py::list head, const char* gap, py::object view, py::object layout = py::none());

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
