// Labels fitted to the room a widget gives them, measured in the font the page draws them in.
#pragma once

#include <pybind11/pybind11.h>

namespace orvex::glue {

namespace py = pybind11;

// The font size (px) of a drop-down's and a label's text in the notebook's widgets.
inline constexpr double kWidgetTextPx = 13.0;
// A drop-down's padding (8 px left, 20 px right, where its arrow is drawn) and its two 1 px
// borders: its labels have the box's width less these.
inline constexpr double kDropdownChrome = 30;
// The gap (px) a widget's description leaves before its box.
inline constexpr double kLabelGap = 8;

// The width in pixels of `text` drawn at kWidgetTextPx: the sum of the glyphs' unhinted
// advances, as a browser lays the text out, in the widest of the fonts a page may draw a
// widget in (DejaVu Sans, always at hand in matplotlib, and an Arial-metric font where one is
// installed). A character no font holds counts one em, as a fallback font draws it.
double text_px(py::handle text);

// The width in pixels a box has beside its description in a row `row_px` wide: the row less
// the description's text and the gap after it.
double box_beside(double row_px, py::handle description);

// The width in pixels of `text` as a figure draws it at `font_px` points (72 dpi): matplotlib's
// own layout, in rcParams' font family with its fallback fonts for what it lacks.
double figure_text_px(py::handle text, double font_px);

// str(name) as the label of a room `room_px` wide: whole while it fits, else its head (a third
// of what is kept) and its end around "…", as much of both as fits (the names of one frame tend
// to differ at their end). A pair "a x b" is fitted side by side, the shorter side kept whole
// where the longer one can give it the room. A `font_px` other than the widgets' is a figure's
// text, measured as matplotlib draws it (figure_text_px).
py::str fitted_label(py::handle name, double room_px, double font_px = kWidgetTextPx);
// The pair of names (first, second) as the label "first x second" of a room `room_px` wide,
// fitted as fitted_label fits a pair, from the two names themselves.
py::str fitted_pair_label(py::handle first, py::handle second, double room_px);
// Each of `names` as fitted_label fits it, the labels kept apart: two names that would be
// shortened alike keep their ends only.
py::list fitted_labels(py::handle names, double room_px, double font_px = kWidgetTextPx);

// The x tick labels of `ax` in `fig`, measured as the figure's renderer draws them: side by side
// while each fits its share of the axes' width, else upright, each shortened in the middle (its
// end kept, labels kept apart) to `room_share` of the figure's height.
void fit_x_tick_labels(py::handle fig, py::handle ax, double room_share = 0.3);

}  // namespace orvex::glue
