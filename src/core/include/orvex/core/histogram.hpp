// Histogram binning: ranges, distinct counts, bin lookup, per-box counts and
// mean scores in one pass, and percentile ranks. O(n) memory, no n x bins masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "orvex/core/big_vector.hpp"
#include "orvex/core/strided.hpp"

namespace orvex::core {

struct MinMax {
    double lo, hi;
};

// numpy's min and max: NaN when any value is NaN; nullopt for an empty span.
std::optional<MinMax> min_max(StridedSpan x);

// Number of distinct values (all NaNs count as one, like numpy.unique), counted
// until `cap` is reached: the result is min(distinct, cap). cap 0 means no cap.
std::size_t count_distinct(StridedSpan x, std::size_t cap);

// Finds, for a value, how many entries of an ascending list are <= it.
// Guesses from equal spacing and corrects by comparison, so it is exact for any
// ascending list and fast for histogram edges. NaN counts as above every entry
// (numpy.searchsorted puts NaN last).
class EdgeLocator {
public:
    explicit EdgeLocator(std::span<const double> edges);

    std::int64_t count_le(double v) const {
        if (v != v) return m_;  // NaN
        if (m_ == 0) return 0;
        double g = (v - lo_) * scale_;
        g = g >= 0 ? g : 0;  // also for -inf
        g = g <= top_ ? g : top_;
        const std::int64_t c = static_cast<std::int64_t>(g) + 1;  // guess: e[c-1] <= v < e[c]
        if (e_[c - 1] <= v && (c == m_ || v < e_[c])) return c;
        return search(v);
    }

private:
    std::int64_t search(double v) const;
    const double* e_;
    std::int64_t m_;
    double lo_ = 0, scale_ = 0, top_ = 0;
};

// numpy.digitize(x, edges, right=False) for ascending edges: per value, the
// number of edges at or below it.
std::vector<std::int64_t> edges_at_or_below(std::span<const double> x, std::span<const double> edges);

// Positions of each group, ascending within a group: group g holds
// order[offsets[g] .. offsets[g + 1]). Ids outside [0, groups) are dropped.
struct Groups {
    std::vector<std::int64_t> offsets;
    BigVector<std::int64_t> order;
};
Groups group_positions(std::span<const std::int64_t> ids, std::size_t groups);
// group_positions(edges_at_or_below(x, edges), edges.size() + 1) without the
// intermediate per-row array of 64-bit ids.
Groups group_by_edges(StridedSpan x, std::span<const double> edges);

// The same grouping applied to data instead of positions: columns[c] regrouped
// into outputs[c] (each as long as key), group after group, position order kept
// within a group (std::invalid_argument for a column of another length or a missing
// output). Returns the group offsets (edges.size() + 2 entries). With
// `positions`, the position of every regrouped value is written there too (as long
// as key; ascending within a group).
std::vector<std::int64_t> regroup_by_edges(StridedSpan key, std::span<const double> edges,
                                           std::span<const StridedSpan> columns, std::span<double* const> outputs,
                                           std::int64_t* positions = nullptr);

// A box on one feature: lb <= v < ub, or lb <= v <= ub when closed.
struct Box {
    double lb, ub;
    bool closed;
};

// Boxes of histogram edges: box i is [edges[i], edges[i + 1]), closed when its
// upper edge equals `closing_max` (the maximum of the binned values).
std::vector<Box> bin_boxes(std::span<const double> edges, double closing_max);

// Count and mean score per box (or per group of boxes).
struct BoxSummary {
    std::vector<std::int64_t> counts;
    std::vector<double> means;
};

// Per box: the number of values inside and the mean score of those values, the
// mean being numpy's pairwise sum over the values in position order divided by
// the count (NaN for an empty box). Non-overlapping boxes sorted by lower bound
// (histogram bins, merged regions) take one pass; any other list is measured
// box by box with the same result. One score per value (std::invalid_argument otherwise).
BoxSummary box_stats(StridedSpan x, std::span<const double> scores, std::span<const Box> boxes);
// Counts only.
std::vector<std::int64_t> box_counts(StridedSpan x, std::span<const Box> boxes);

// True when the boxes are sorted by lower bound and no value can lie in two of
// them (a box ends at or before the next begins; a closed box strictly before).
bool boxes_disjoint_sorted(std::span<const Box> boxes);

// Per box: the count and the sum of the scores of its values, in one pass for
// boxes_disjoint_sorted boxes (box by box otherwise). Sums are compensated
// (TwoSum): exact for integer-valued scores, and within a few units in the last
// place of the exact sum otherwise, so means agree with numpy's pairwise ones to
// about 1e-15. Runs of boxes add up the same way, without another pass.
struct BoxTotals {
    std::vector<std::int64_t> counts;
    std::vector<double> hi, lo;  // sum of box b = hi[b] + lo[b]

    // Count and mean (NaN when empty) of boxes first..last, both included;
    // std::out_of_range when last is not a box.
    std::int64_t run_count(std::size_t first, std::size_t last) const;
    double run_mean(std::size_t first, std::size_t last) const;
    double mean(std::size_t b) const { return run_mean(b, b); }
};
// With `ids` (as long as x) and boxes_disjoint_sorted boxes, the box of every value is
// written there too (-1 for a value in none); ids are left untouched otherwise.
BoxTotals box_totals(StridedSpan x, std::span<const double> scores, std::span<const Box> boxes,
                     std::int32_t* ids = nullptr);

// Partial results of one part of a table (a partition of a Dask table; a table in memory is
// one part), merged part after part into the result of the whole.
// Totals: counts add, sums add with their rounding errors kept. An empty `into` takes the
// part as it is; std::invalid_argument for totals of other boxes.
void merge_totals(BoxTotals& into, const BoxTotals& part);
// The values that are not NaN: how many, their minimum and maximum (NaN with none), and
// their distinct values, ascending, the first `cap` of them (cap 0: all). Merged, the
// distinct list is min(distinct, cap) long: the count count_distinct gives.
struct ValueSummary {
    std::int64_t count = 0;
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> distinct;
};
ValueSummary value_summary(StridedSpan x, std::size_t cap);
void merge_summary(ValueSummary& into, const ValueSummary& part, std::size_t cap);
// A sum kept with its rounding error (the same arithmetic as BoxTotals).
struct ExactSum {
    double hi = 0, lo = 0;
    void add(double v);
    void merge(const ExactSum& part);
    double value() const;
};

// scipy.stats.percentileofscore(a, score, kind="strict") (weak: kind="weak"):
// 100 * (number of values below, or at or below, score) / n; NaN when a is
// empty or holds NaN, or score is NaN.
double percentile_of_score(std::span<const double> a, double score, bool weak);
// The same from the count of values below (or at or below) the score among n values.
double percentile_rank(std::int64_t count, std::int64_t n);

}  // namespace orvex::core
