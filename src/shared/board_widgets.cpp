/*
 * Gives boards their spacers, notices, captions and progress lines, many of them made by the
 * module's OxWidget class. run_or_warn and show_or_warn turn a failure into a displayed warning,
 * while behind_progress_line hides its bar and lets the exception go on. build_tabs works on the
 * ProgressLine that show_progress_line returns, and empties both of its areas once the tabs are
 * built.
 */
#include "shared/board_widgets.hpp"

#include <optional>

#include "glue/widget_parts.hpp"
#include "glue/html.hpp"
#include "glue/module.hpp"
#include "glue/ui.hpp"
#include "shared/experiment_reads.hpp"

namespace orvex::shared {

namespace {

py::object ox_widget() { return glue::this_module().attr("OxWidget"); }

}  // namespace

py::object margin_top(const char* value) { return ox_widget().attr("margin_top")(value); }
py::object margin_right(const char* value) { return ox_widget().attr("margin_right")(value); }

py::object divider() { return ox_widget().attr("divider")(); }

void show_style_sheet() {
    glue::display(py::module_::import("IPython.display")
                      .attr("HTML")(py::module_::import("orvex.dashboard.css").attr("css_class")));
}

py::object notification(const std::string& text, const char* signal_type) {
    return ox_widget().attr("notification")(py::arg("text") = text, py::arg("signal_type") = signal_type);
}

void notify(py::handle area, const std::string& text, const char* signal_type) {
    glue::within(area, [&] {
        glue::clear_output();
        glue::display(notification(text, signal_type));
    });
}

bool run_or_warn(py::handle area, const std::function<void()>& body) {
    std::optional<std::string> error = glue::failure_of(body);
    // Error text may contain angle brackets, as Python type names do, and is escaped here because
    // notify passes its text on unchanged.
    if (error) notify(area, glue::html_escape(*error), "warn");
    return !error;
}

void show_or_warn(const std::function<void()>& show) {
    if (std::optional<std::string> error = glue::failure_of(show)) {
        // Clearing first removes whatever `show` had displayed before it failed. Unlike
        // run_or_warn, this acts on the current output area, not on one passed in.
        glue::clear_output();
        glue::display(notification(glue::html_escape(*error), "warn"));
    }
}

std::optional<std::string> prediction_sets_caption(py::handle board) {
    std::optional<std::string> classes = beyond_two_classes(board);
    if (!classes) return std::nullopt;
    return "<h4>Conformal Prediction Sets:</h4><p>" + glue::html_escape(*classes) +
           ": each test row's set holds the classes whose score 1 - p(class) is at most the quantile calibrated "
           "on a share of the test rows; shown are their coverage and size, in place of the calibration and Brier "
           "loss of a model of two classes.</p>";
}

ProgressLine show_progress_line(py::handle bar, const char* css, const char* top) {
    ProgressLine line{glue::output_area(), glue::output_area()};
    py::object row = glue::ui::row(glue::list_of({line.bar_out, margin_right("5px"), line.caption_out}),
                                   {.layout = glue::layout(py::arg("align_items") = "center"), .css_class = css});
    // The row is displayed with its two areas still empty and the bar is put into its own area
    // afterwards, so build_tabs can later clear bar and caption separately. A null `top` leaves
    // out the margin and the column around it.
    glue::display(top ? glue::ui::column(glue::list_of({margin_top(top), row})) : row);
    glue::within(line.bar_out, [&] { glue::display(bar); });
    return line;
}

py::dict build_tabs(const ProgressLine& line, py::handle bar, py::handle tab_names,
                    const std::function<py::object(py::handle)>& build) {
    py::dict tabs;
    for (py::handle name : tab_names) {
        glue::show_caption(line.caption_out, "<p>Calculating " + py::str(name).cast<std::string>() + "...</p>");
        tabs[name] = build(name);
        // The bar advances once per finished tab, so the caller's bar needs as many steps as there
        // are names.
        glue::advance(bar);
    }
    glue::clear_area(line.bar_out);
    glue::clear_area(line.caption_out);
    return tabs;
}

void behind_progress_line(const std::string& caption, const std::function<void()>& step) {
    py::object bar = glue::progress_bar(1, "", py::arg("value") = 0);
    py::object line = glue::ui::row(glue::list_of({bar, margin_right("5px"), glue::html("<p>" + caption + "</p>")}),
                                    {.layout = glue::layout(py::arg("align_items") = "center")});
    glue::display(line);
    // Shared by the normal and the failing path: the row disappears either way, and the bare
    // `throw` passes on the original exception.
    auto hide = [&] {
        glue::advance(bar);
        line.attr("layout").attr("display") = "none";
    };
    try {
        step();
    } catch (...) {
        hide();
        throw;
    }
    hide();
}

py::list ratio_options() {
    py::list out;
    // Dividing integers gives the double nearest to each tenth; adding 0.1 three times would give
    // 0.30000000000000004 instead of 0.3.
    for (int k = 1; k <= 9; ++k) out.append(py::float_(k / 10.0));
    return out;
}

bool choose_model(py::handle board, py::handle model) {
    // The placeholder entry empties the output and leaves the board's model unchanged; false tells
    // the caller that nothing was chosen.
    if (glue::eq(model, "Select Model")) {
        glue::clear_output();
        return false;
    }
    board.attr("model") = model;
    return true;
}

}  // namespace orvex::shared
