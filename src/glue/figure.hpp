// What the modules' matplotlib figures share beyond pyutil.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

#include "orvex/core/weak_histogram.hpp"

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
            if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C during the clean-up still stops
        }
        throw;
    }
}

// plt.figure(figsize=figsize), then body(fig) under close_on_error; returns the figure.
template <class Body>
py::object on_new_figure(py::handle plt, py::handle figsize, Body&& body) {
    py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
    close_on_error(plt, fig, [&] { std::forward<Body>(body)(fig); });
    return fig;
}

// The current plot's title (fontsize 15) and axis labels (fontsize label_size) through
// pyplot, at once; a null handle leaves that text alone.
void label_plot(py::handle plt, py::handle title, py::handle xlabel, py::handle ylabel, int label_size = 12);

// A positive integer (int or numpy integer, not bool) up to `cap`; else ValueError
// "<message>, got <repr>".
int64_t positive_int(py::handle v, int64_t cap, const std::string& message);

// The figure's grid size: a positive integer (not bool) up to 10000000 points for one
// feature, up to 4000 (a 4000 x 4000 image) for two; ValueError otherwise.
int64_t checked_grid(py::handle grid, bool two_features);

// The colour map "Dark2withWhite": white, then the first five colours of "Dark2", six
// levels. `plt` and `LinearSegmentedColormap` are the calling module's names.
py::object dark2_with_white(py::handle plt, py::handle segmented_colormap);

// The weak-share bars of a histogram on ax: the density of all rows in the light
// colour with black edges, then each bin's weak part (density x share) over it in the
// dark colour with `dark_style` added; barh when `horizontal`. Returns (light, dark).
std::pair<py::object, py::object> draw_share_bars(py::handle ax, const core::WeakShareHistogram& h, bool horizontal,
                                                  const py::dict& dark_style = py::dict());

}  // namespace orvex::glue
