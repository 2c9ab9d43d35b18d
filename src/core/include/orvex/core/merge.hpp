// Merging of weak intervals into regions, shared by the histogram and the
// density-region slicers.
//
// Given the weak candidate intervals of one search on the values x, and the
// intervals of the search's slice rules:
//   1. sort the weak intervals by lower bound (stable) and merge while the next
//      lower bound is at most the last merged upper bound;
//   2. count the values of x in each merged pair ([lb, ub), closed when ub is
//      the maximum of x) and keep the pairs holding at least min_support values;
//   3. clamp each kept pair to [min x, max x]: these are the regions;
//   4. per region, the rules lying inside it (rule lb >= region lb and rule ub
//      <= region ub) are absorbed into one merged rule spanning them, measured
//      on x (count and mean score, closed when its ub is the maximum of x).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvex/core/histogram.hpp"

namespace orvex::core {

struct Interval {
    double lb, ub;
};

// Step 1 alone.
std::vector<Interval> merge_intervals(std::span<const Interval> weak);

struct MergedRule {
    std::size_t region;  // index into WeakMerge::regions
    double lb, ub;       // smallest lb and largest ub of the absorbed rules
    std::int64_t count;
    double mean;  // NaN when count is 0
};

struct WeakMerge {
    std::vector<Interval> regions;          // kept and clamped, ascending
    std::vector<std::int64_t> supports;     // count of each region, taken before the clamp
    std::vector<MergedRule> merged_rules;   // in region order; regions absorbing no rule have none
    std::vector<std::uint8_t> absorbed;     // per rule: 1 when a merged rule replaces it
};

// All four steps. x_min and x_max are the minimum and maximum of x.
WeakMerge merge_weak_intervals(StridedSpan x, std::span<const double> scores,
                               std::span<const Interval> weak, std::span<const Interval> rules,
                               double min_support, double x_min, double x_max);

// The same, for rules that are disjoint boxes (closed when their ub is x_max)
// whose totals on x are known (box_totals): a merged pair or merged rule that is
// a run of whole rules takes its count and mean from those totals instead of
// another pass over x (means then as accurate as box_totals').
WeakMerge merge_weak_intervals(StridedSpan x, std::span<const double> scores,
                               std::span<const Interval> weak, std::span<const Box> rules,
                               const BoxTotals& totals, double min_support, double x_min, double x_max);

// The same for histogram bins known only by their totals (a table seen in parts): weak
// intervals that are bins merge into runs of whole bins, measured from the totals alone.
// std::logic_error where a pair or a rule would need the values.
WeakMerge merge_weak_bins(std::span<const Interval> weak, std::span<const Box> bins, const BoxTotals& totals,
                          double min_support, double x_min, double x_max);

}  // namespace orvex::core
