// Region searches of the gap detectors: histogram bins of one feature (also inside
// strips of another), and the leaves of a fitted regression tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvex/core/histogram.hpp"

namespace orvex::core {

// The edges np.histogram(values, bins) returns: bins + 1 equal-width edges from the
// smallest to the largest value (widened by 0.5 on each side when they are equal).
// std::invalid_argument for no values, a non-finite range, bins < 1, or a range too
// narrow for that many distinct edges (numpy's own refusals).
std::vector<double> histogram_edges(std::span<const double> values, int64_t bins);

// np.digitize(values, edges[1:-1], right=False): the strip of every value, 0 to
// edges.size() - 2; a NaN goes to the last strip.
std::vector<int64_t> strip_of(std::span<const double> values, std::span<const double> edges);

// One box on both sides: its interval, row counts and the gap of the score means.
struct BoxStat {
    double lb = 0, ub = 0;
    bool right = false;  // closed above
    int64_t n_train = 0, n_test = 0;
    bool has_gap = false;  // both sides hold rows
    double gap = 0.0;      // mean test score - mean train score when has_gap, else 0
};

// A box holding test rows whose gap lies on the detected side: sign * gap <= sign * threshold.
bool box_detected(const BoxStat& box, int sign, double threshold);

// Boxes measured on both sides. Disjoint boxes in ascending order (bins, merged
// runs) take one pass per side: each value goes to its box, then per-box counts and
// pairwise sums in row order, as numpy's mean of the selected scores.
std::vector<BoxStat> measure_boxes(std::span<const double> train_x, std::span<const double> test_x,
                                   std::span<const double> train_s, std::span<const double> test_s,
                                   std::span<const Box> boxes);

struct BinSearchSettings {
    int64_t n_bins = 10;
    double min_support = 30;
    int sign = -1;
    double threshold = 0.0;
    // Inside a strip the later recount closes an upper bound only at the largest test
    // value of the whole searched column (recount_max), not at the strip's own largest
    // value. A region that reaches the strip's top then ends just above it, so that the
    // recount keeps the rows the search counted.
    bool strip = false;
    double recount_max = 0.0;
};

struct SearchRegion {
    double lb, ub;
};

struct SearchRule {
    bool merged;      // the rule of a region's bins, recomputed over their whole span
    std::size_t bin;  // the bin, for a bin rule
    BoxStat stat;
};

struct BinSearchResult {
    std::vector<double> edges;
    std::vector<BoxStat> bins;
    std::vector<SearchRegion> regions;  // ascending, merged, with enough test rows, clamped
    std::vector<SearchRule> rules;      // merged rules in region order, then uncovered bins in bin order
};

// Equal-width bins of the test values, detected bins merged where they touch, runs
// with fewer than min_support test rows (or none) dropped, the rest clamped to the
// test range.
BinSearchResult bin_search(std::span<const double> train_x, std::span<const double> test_x,
                           std::span<const double> train_s, std::span<const double> test_s,
                           const BinSearchSettings& settings);

// ---- tree leaves -------------------------------------------------------------

// A condition on one column: lb <= v < ub, or <= ub when closed.
struct AxisBox {
    bool active = false;
    double lb = 0, ub = 0;
    bool closed = false;
};

// The rows inside both conditions (an inactive one holds every row) on both sides,
// and the gap of their score means. Row counts come from the score spans; an active
// condition's columns must be as long.
BoxStat leaf_box(std::span<const double> train_c1, std::span<const double> test_c1,
                 std::span<const double> train_c2, std::span<const double> test_c2,
                 std::span<const double> train_s, std::span<const double> test_s, const AxisBox& a1,
                 const AxisBox& a2);

}  // namespace orvex::core
