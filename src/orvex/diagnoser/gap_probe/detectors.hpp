// What the histogram and tree detectors, the facades and the graph share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "module.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

// Why no column of either table may hold an infinity, however few are sliced (a missing
// value is left out of the distances it would enter).
inline constexpr const char* kNeighbourSearchNeeds =
    "the nearest-neighbour search measures distances over every column, so none may hold an infinity";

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

// A row of either table missing every value is refused by name: the neighbour search has
// nothing to measure it by.
void refuse_empty_rows(py::handle train_x, py::handle test_x);

// A row missing every value, `count` of them in `what`, the first at row `first`: refused.
[[noreturn]] void refuse_empty(const char* what, int64_t count, int64_t first);
// Test rows with fewer than k neighbours measured (a -1 in their last slot of `found`,
// rows of k): refused.
void refuse_unmeasured(const std::vector<int64_t>& found, std::size_t k, py::handle k_obj);

// What a fit reads of Dask tables: tables in memory of every row and column, holding the
// sliced columns only (the others missing), the responses and the model's predictions,
// and each test row's nearest training rows found across the partitions (among the rows
// holding the sliced columns; None where no training row holds them).
struct DaskTables {
    py::object train_x, train_y, test_x, test_y, train_pred, test_pred;
    py::object neighbours = py::none();
    std::vector<int64_t> sliced;
};
DaskTables dask_tables(py::object self, const Args& a);

using glue::integer_of;
// The detector's _sign as +1 or -1.
int sign_of(py::object self);
// The detector's fidx as column positions.
std::vector<int64_t> fidx_of_detector(py::object self);

py::array_t<double> gather(const glue::F64Array& a, const std::vector<int64_t>& idx);

// str(name) of feature_names[position].
std::string feature_label(py::handle names, py::handle position);

// The gap of the cell of rows missing a fitted one-feature detector's feature, counted on
// the whole tables whether or not it is a detected region; NaN when it holds no test rows
// (or no training rows).
double missing_cell_gap(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y);
// The same on a Dask fit's tables (kept on the detector as `_dask_tables`), None when the
// detector's last fit was not on Dask tables.
std::optional<double> dask_missing_cell_gap(py::object self);

// The class text of OverFit, which OverFitComp shares.

// The gap curve of one-feature slice rules over an ascending grid: the value of the last
// rule covering a point (a rule without a split on the feature covers the whole range);
// where none does, the mean gap (`score_diff`) of the test rows (`values`) there, NaN
// where no row lies: a stretch without rows is a gap in the line.
std::vector<double> rule_curve(std::span<const double> grid, py::handle rule_list, double feature_max,
                               const glue::F64Array& values, py::handle score_diff);

// The test samples of one slicing feature (`values`) as a density histogram of at
// most max_bins bins, with the share of each bin whose own gap (`score_diff`, one
// per value) lies on the detected side: sign * gap <= sign * threshold.
core::WeakShareHistogram detected_share(const glue::F64Array& values, py::handle score_diff, double sign,
                                        double threshold, int64_t max_bins);
// What the detector's own gap figure and the graph's figure of a record draw differently.
struct GapFigureStyle {
    int64_t max_bins = 0;           // bins of a histogram panel at most; 0: the source's n_bins
    double map_blank = -1;          // the map's value of cells outside every region
    py::dict curve_dark_style;      // added to the detected part of the one-feature bars
    GapFigureStyle() { curve_dark_style["edgecolor"] = "black"; }
};
// The gap figure read from `src` (a detector's attributes or a record's keys): the
// message "No <mode> regions detected." when there is no region, else the gap curve
// (one slicing feature) or the region map (two), shown, and None. `grid` is checked
// before any figure is made; a figure that fails midway is closed.
py::object draw_gap_figure(const glue::FieldSource& src, py::object figsize, py::object grid,
                           py::object plot_response, const GapFigureStyle& style);

}  // namespace orvex::gap_probe
