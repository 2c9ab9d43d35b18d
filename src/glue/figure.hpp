// What the modules' matplotlib figures share: the one way to make a figure, its texts, its checks.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "glue/py.hpp"
#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

// Runs body() on a figure just made; on an error closes the figure through `plt`
// (the module's plotting name) and lets the error go on, so no half-drawn figure
// stays open. A failing close does not hide the error.
template <class Body>
void close_on_error(py::handle plt, py::handle fig, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        try {
            plt.attr("close")(fig);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;  // Ctrl-C during the clean-up still stops
        }
        throw;
    }
}

// What a figure gets once drawn, in this order, all through pyplot: the title
// (fontsize 15) and axis labels (fontsize label_size), a null text left alone; then
// tight_layout and show where asked.
struct FigureEnd {
    py::object title{}, xlabel{}, ylabel{};
    int label_size = 12;
    bool tight_layout = true;
    bool show = true;
};

// A figure's size as pyplot takes it: None (pyplot's default) or two positive finite
// numbers, width and height in inches. Anything else is refused naming figsize: a
// TypeError for what is not two numbers, a ValueError for a size that is not positive
// and finite or not of two entries.
void check_figsize(py::handle figsize);
// A method that draws at its argument `figsize` (def_method otherwise): the size is
// checked at its door, before the method's work.
void def_view(py::object cls, const std::string& signature, Impl impl, const char* doc = nullptr);

// The one way to make a figure: the size checked (check_figsize), plt.figure(figsize=figsize),
// body(fig) (or body()), then `end`; an error anywhere closes the figure and goes on. `plt` is the module's
// plotting name, looked up by the caller at call time. Returns the figure.
template <class Body>
py::object figure(py::handle plt, py::handle figsize, Body&& body, const FigureEnd& end = {});

// plt.tight_layout(), its "Tight layout not applied" warning caught there: texts too long for
// the figure keep the layout they had, and no library warning reaches the user.
void tight_layout(py::handle plt);

// Each legend of `fig` set where it covers none of what its figure draws (lines, bars, filled
// areas, points, texts, images; a band drawn beneath the data, zorder below 1, is background),
// nor lies within 4 pt of it: where it stands if free, else the first free corner or side of its
// axes, else over the data with the axes' top raised to make room (where the drawer left the
// limits to matplotlib, or drew on a unit_scale), else at matplotlib's least-covering place.
void keep_legends_off_data(py::handle fig);

// The y axis of a share or a rate: 0 to 1.05, ticks 0 to 1. Its top may be raised above the
// bars to make room for a legend, the ticks staying at 0-1.
void unit_scale(py::handle ax);

// The current plot's title (fontsize 15) and axis labels (fontsize label_size) through
// pyplot, at once; a null handle leaves that text alone.
void label_plot(py::handle plt, py::handle title, py::handle xlabel, py::handle ylabel, int label_size = 12);

template <class Body>
py::object figure(py::handle plt, py::handle figsize, Body&& body, const FigureEnd& end) {
    check_figsize(figsize);
    py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
    close_on_error(plt, fig, [&] {
        if constexpr (std::is_invocable_v<Body, py::object>)
            body(fig);
        else
            body();
        label_plot(plt, end.title, end.xlabel, end.ylabel, end.label_size);
        if (end.tight_layout) tight_layout(plt);
        keep_legends_off_data(fig);
        if (end.show) plt.attr("show")();
    });
    return fig;
}

// An axes' title and axis labels at once (set_title, set_xlabel, set_ylabel); a null
// handle leaves that text alone, a size of 0 leaves matplotlib's own font size.
struct AxesText {
    py::object title{}, xlabel{}, ylabel{};
    int title_size = 15;
    int label_size = 12;
};
void label_axes(py::handle ax, const AxesText& text);

// The figure's grid size: a positive integer (not bool) up to 10000000 points for one
// feature, up to 4000 (a 4000 x 4000 image) for two; ValueError otherwise.
int64_t checked_grid(py::handle grid, bool two_features);

// Joins the limits of axes a and b along "x" or "y"; tick labels stay their own
// (sharex would hide them).
void join_axis_limits(py::object a, py::object b, const char* axis);

// What a graph draws from its argument: the record under an envelope's "value" (the desks
// hand one over as {"key", "model", "input", "value"}), or the argument itself, the record
// as the query that feeds the graph returned it. None of the records has a "value" of its own.
py::object handed_record(py::handle diagnose_result);
// Whether the argument is an envelope (a dict holding "value"), as handed_record reads it.
bool is_envelope(py::handle diagnose_result);

// Under the view of a partly missing column, one printed line: "Feature 'a' is missing in 86
// of 300 test rows; the figure shows the other 214." (`what` names the rows; `among` follows
// them, e.g. " (18 of the 60 worst)"). Nothing when no value is missing.
void say_missing(py::handle name, std::int64_t missing, std::int64_t rows, const std::string& what,
                 const std::string& among = "");

// A line of small italic text under a figure: what the figure says of how it was drawn (a
// figure of a table too large to draw whole says it draws a sample of its rows).
void figure_note(py::handle fig, const std::string& text);

}  // namespace orvex::glue
