// The boards' small widgets made by OxWidget (the calling module's name for it, looked up
// when used): spacers, the divider, notifications, and the parts built of them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glue/widget_areas.hpp"

namespace orvex::shared {

namespace py = pybind11;

// OxWidget.margin_top(value) / margin_right(value)
py::object margin_top(const char* value);
py::object margin_right(const char* value);
// OxWidget.divider()
py::object divider();

// display(HTML(css_class)) of the dashboard's style module: the widgets' style sheet, shown
// before a widget tree's first display each time one is built, so the classes it uses have
// their rules in whatever output it lands in (repeated rules are harmless).
void show_style_sheet();

// OxWidget.notification(text=text, signal_type=signal_type)
py::object notification(const std::string& text, const char* signal_type);
// In the area: clear it at once, then display one notification.
void notify(py::handle area, const std::string& text, const char* signal_type);
// Runs body; an Exception it raises ends it with a warn notification of its message,
// escaped, in the area, so a refusal reaches the user instead of the widget library's
// log. False then.
bool run_or_warn(py::handle area, const std::function<void()>& body);
// Runs show, which displays into the current area; an Exception it raises replaces what it
// showed there with a warn notification of its message, escaped: a refused run is the card's
// warning, not a half-built view.
void show_or_warn(const std::function<void()>& show);
// The caption of a Reliability tab when the board's experiment has more than two classes:
// the tab shows prediction sets in place of the two-class calibration, and says so. None otherwise.
std::optional<std::string> prediction_sets_caption(py::handle board);

// Whether a tab's run failed the last time its view ran: the views drawn from that run show
// nothing then, so the run's own view alone says why. Made once per tab, shared by its views,
// the run's view made first (so it runs first on every change of a control they share).
using RunFailed = std::shared_ptr<bool>;
// view(args...) as the tab's run view: the run counts as failed until view returns.
template <class View>
auto run_view(RunFailed failed, View view) {
    return [failed = std::move(failed), view = std::move(view)](auto&&... args) -> py::object {
        *failed = true;
        view(args...);
        *failed = false;
        return py::none();
    };
}
// view(args...) as a view drawn from the tab's run: nothing while that run failed.
template <class View>
auto from_run(RunFailed failed, View view) {
    return [failed = std::move(failed), view = std::move(view)](auto&&... args) -> py::object {
        if (!*failed) view(args...);
        return py::none();
    };
}

// The model a board's drop-down chose becomes the board's `model`; false, with the current
// area cleared, while the drop-down shows "Select Model" (the area's own clear waits for new
// output, and the placeholder shows none).
bool choose_model(py::handle board, py::handle model);

// The two areas of a board's progress line: the bar's and the caption's beside it.
struct ProgressLine {
    py::object bar_out, caption_out;
};
// Shows the progress line a board keeps while it builds its tabs: a row (centred on its items,
// with its class when css is given) of the bar's area, a 5px gap and the caption's area,
// under a spacer of height `top` when given, displayed now, then the bar in its area.
ProgressLine show_progress_line(py::handle bar, const char* css = nullptr, const char* top = nullptr);
// Builds each named tab behind a shown progress line: "Calculating <tab>..." beside the bar
// while it builds, the bar advanced after it; the line emptied when all are built.
py::dict build_tabs(const ProgressLine& line, py::handle bar, py::handle tab_names,
                    const std::function<py::object(py::handle)>& build);

// The test rows from which a view that reruns a diagnosis (predictions of both sides, or of
// perturbed copies) may take a second or more: some 50,000 rows in all.
inline constexpr int64_t kProgressTestRows = 15000;

// Runs `step` (a view that may take seconds on a large table) behind a progress line shown
// in the current area: a bar and `caption` beside it, hidden once the step ends, done or failed.
void behind_progress_line(const std::string& caption, const std::function<void()>& step);

// The worst-sample ratios a board offers, 0.1 to 0.9 as Python floats (k / 10.0 is the float
// nearest k tenths, which round(k * 0.1, 2) gives).
py::list ratio_options();

}  // namespace orvex::shared
