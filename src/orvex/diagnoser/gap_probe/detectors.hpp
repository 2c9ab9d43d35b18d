// What the histogram and tree detectors, the facades and the graph share.
#pragma once

#include <string>
#include <vector>

#include "module.hpp"

namespace orvex::gap_probe {

// Per-sample scores of one fit, as the scoring function returned them.
struct SamplePair {
    py::object train_score, test_score;
};

// The steps every detector's _fit starts with: sets x, y, threshold (when None),
// neigh, score_diff, feature_names and fidx, and returns the per-sample scores.
SamplePair measure_gaps(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object fnames);

// float(v) for a number, else a TypeError naming `what`.
double number_of(py::handle v, const char* what);
// operator.index(v), else a TypeError naming `what`.
int64_t integer_of(py::handle v, const char* what);
// The detector's _sign as +1 or -1.
int sign_of(py::object self);
// The detector's fidx as column positions.
std::vector<int64_t> fidx_of_detector(py::object self);

// Column c of a 2-D array or DataFrame as a new float64 numpy array.
glue::F64Array column_of(py::handle data, int64_t c, const char* what);
// numpy array holding a copy of the values.
py::array_t<double> to_numpy(const std::vector<double>& v);
py::array_t<double> gather(const glue::F64Array& a, const std::vector<int64_t>& idx);

// str(name) of feature_names[position].
std::string feature_label(py::handle names, py::handle position);

// Joins the x (or y) limits of two axes; ax.sharex would also hide tick labels.
void join_shared_axes(py::object a, py::object b, char which);

// The class text of OverFit, which OverFitComp shares.
const char* overfit_doc();

// The gap curve of one-feature slice rules over an ascending grid: 0 where no rule
// covers a point, else the value of the last rule covering it; a rule without a split
// on the feature covers the whole range.
std::vector<double> rule_curve(std::span<const double> grid, py::handle rule_list, double feature_max);

// Refuses a grid that is not a positive integer, or larger than the figure can paint
// (4,000 per side of a two-feature map, 10^7 points of a one-feature curve).
int64_t checked_figure_grid(py::handle grid, bool two_features);

}  // namespace orvex::gap_probe
