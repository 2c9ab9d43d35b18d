// The leaf plots' labels fitted to their figure: category labels along an axis kept apart,
// the stacked bars' legend above the axes.
#pragma once

#include "module.hpp"

namespace orvex::profiling {

// The figure's side along the axis, in inches.
double side_of(py::handle fig, bool along_x);

// Category labels along an axis of `ax`, drawn on `fig`, keep apart: each shows while the
// figure, grown up to the largest figure drawn, holds them; along x they are turned upright
// before the figure grows. Beyond that only every k-th shows, k the fewest that sets each
// shown label apart.
void fit_labels(py::handle fig, py::handle ax, bool along_x);

// The axis' label: `name` whole while the axes' length along the axis holds it in the label's
// font, else its head and its end around "…" (glue::fitted_label), so that no label runs past
// the figure. The figure has its final size.
void axis_label(py::handle fig, py::handle ax, bool along_x, py::handle name);

// An axis of categories at 0, 1, ..., labelled by `texts` and kept apart as fit_labels keeps
// them; no tick object is made for a label that does not show.
void category_axis(py::handle fig, py::handle ax, bool along_x, py::list texts);

// The stacked bars' legend above the axes at their left, as many columns of entries as the
// figure's first `width` inches hold; the figure grows by the legend's height.
void level_legend(py::handle fig, py::handle ax, py::list bars, py::list texts, py::object title, double width);

}  // namespace orvex::profiling
