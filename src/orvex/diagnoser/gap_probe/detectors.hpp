// What the histogram and tree detectors, the facades and the graph share.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

// Per-sample scores of one fit, as the scoring function returned them.
struct SamplePair {
    py::object train_score, test_score;
};

// The constructor of a BaseDetector subclass `cls`: every argument of the base
// constructor passed on by keyword to super(cls, self).__init__.
void init_detector(py::object cls, const Args& a);

// The steps every detector's _fit starts with: sets x, y, threshold (when None),
// neigh, score_diff, feature_names and fidx, and returns the per-sample scores.
SamplePair measure_gaps(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object fnames);

// operator.index(v), else a TypeError naming `what`.
int64_t integer_of(py::handle v, const char* what);
// The detector's _sign as +1 or -1.
int sign_of(py::object self);
// The detector's fidx as column positions.
std::vector<int64_t> fidx_of_detector(py::object self);

py::array_t<double> gather(const glue::F64Array& a, const std::vector<int64_t>& idx);

// str(name) of feature_names[position].
std::string feature_label(py::handle names, py::handle position);

// The class text of OverFit, which OverFitComp shares.
const char* overfit_doc();

// The gap curve of one-feature slice rules over an ascending grid: 0 where no rule
// covers a point, else the value of the last rule covering it; a rule without a split
// on the feature covers the whole range.
std::vector<double> rule_curve(std::span<const double> grid, py::handle rule_list, double feature_max);

// The test samples of one slicing feature (`values`) as a density histogram of at
// most max_bins bins, with the share of each bin whose own gap (`score_diff`, one
// per value) lies on the detected side: sign * gap <= sign * threshold.
core::WeakShareHistogram detected_share(const glue::F64Array& values, py::handle score_diff, double sign,
                                        double threshold, int64_t max_bins);
// Draws it on ax: the density of all samples in the light colour (black edges), then
// the detected part of each bin over it in the dark colour with `dark_style` added;
// barh when `horizontal`.
void draw_share_bars(py::object ax, const core::WeakShareHistogram& h, bool horizontal,
                     const py::dict& dark_style = py::dict());
// The smoothed responses (lowess of y against column) on a right-hand axis of ax_main.
void draw_response_curve(py::object ax_main, py::handle y, py::handle column);
// The legend of those bars: the side of the threshold each stands for.
void threshold_legend(py::object ax, double sign);

// Refuses a grid that is not a positive integer, or larger than the figure can paint
// (4,000 per side of a two-feature map, 10^7 points of a one-feature curve).
int64_t checked_figure_grid(py::handle grid, bool two_features);

}  // namespace orvex::gap_probe
