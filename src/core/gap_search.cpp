/*
 * Finds the stretches of a column where the test-minus-train mean score passes a threshold. The
 * search cuts the test range into equal bins, measures each, merges touching detected bins into
 * regions, then measures every region afresh as one box. Its rules list those merged boxes first
 * and the bins outside them after. A separate entry measures a single box over up to two columns,
 * sharing the same gap rule.
 */
#include "orvex/core/gap_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "orvex/core/linspace.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::core {

namespace {

std::string num_text(double v) {
    std::ostringstream os;
    // 17 significant digits are enough to tell any two doubles apart.
    os.precision(17);
    os << v;
    return os.str();
}

inline bool in_interval(double v, double lb, double ub, bool closed) {
    // NaN fails the comparisons, so it is in no interval.
    return v >= lb && (closed ? v <= ub : v < ub);
}

void check_scores(std::size_t n_values, std::size_t n_scores, const char* side) {
    // Only a shortage is refused here; box_stats itself insists on equal lengths.
    if (n_scores < n_values)
        throw std::invalid_argument(std::string(side) + " scores: " + std::to_string(n_scores) + " for " +
                                    std::to_string(n_values) + " values");
}

void finish_gap(BoxStat& b, double train_mean, double test_mean) {
    // box_stats gives a NaN mean for an empty box; the gap is then 0 instead, and has_gap tells it
    // from a real zero.
    b.has_gap = b.n_train > 0 && b.n_test > 0;
    b.gap = b.has_gap ? test_mean - train_mean : 0.0;
}

}  // namespace

std::vector<double> histogram_edges(std::span<const double> values, int64_t bins) {
    auto mm = min_max(values);
    if (!mm) throw std::invalid_argument("cannot make histogram bins of no values");
    if (bins < 1) throw std::invalid_argument("`bins` must be positive, when an integer");
    double first = mm->lo, last = mm->hi;
    // min_max returns NaN as soon as it meets one, so this refuses NaN values as well as
    // infinities.
    if (!std::isfinite(first) || !std::isfinite(last))
        throw std::invalid_argument("autodetected range of [" + num_text(first) + ", " + num_text(last) +
                                    "] is not finite");
    // A constant column still needs a range with width: all values 3 give [2.5, 3.5].
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    std::vector<double> edges = numpy_linspace(first, last, static_cast<std::size_t>(bins) + 1);
    // With too many bins for the precision of a double, neighbouring edges round to the same
    // number.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        if (!(edges[i] < edges[i + 1]))
            throw std::invalid_argument("Too many bins for data range. Cannot create " + std::to_string(bins) +
                                        " finite-sized bins.");
    return edges;
}

std::vector<int64_t> strip_of(std::span<const double> values, std::span<const double> edges) {
    if (edges.size() < 2) throw std::invalid_argument("strip edges need at least two entries");
    // Only the inner edges count, so values beyond the ends fall in the first or last strip: with
    // edges {0, 1, 2, 3}, -5 gives 0, 1 gives 1 and 3 gives 2.
    return edges_at_or_below(values, edges.subspan(1, edges.size() - 2));
}

bool box_detected(const BoxStat& box, int sign, double threshold) {
    if (box.n_test == 0) return false;
    const double s = static_cast<double>(sign);
    // Sign 1 detects gaps at or below the threshold, sign -1 those at or above it. With threshold
    // -0.1 and sign 1, a gap of -0.2 is detected and 0 is not. A box with test rows but no train
    // rows is judged by its gap of 0.
    return s * box.gap <= s * threshold;
}

std::vector<BoxStat> measure_boxes(std::span<const double> train_x, std::span<const double> test_x,
                                   std::span<const double> train_s, std::span<const double> test_s,
                                   std::span<const Box> boxes) {
    check_scores(train_x.size(), train_s.size(), "train");
    check_scores(test_x.size(), test_s.size(), "test");
    // Both sides are summarised over the same boxes, so index k means the same box in each.
    BoxSummary tr = box_stats(train_x, train_s, boxes);
    BoxSummary te = box_stats(test_x, test_s, boxes);
    std::vector<BoxStat> out(boxes.size());
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        BoxStat& b = out[k];
        b.lb = boxes[k].lb;
        b.ub = boxes[k].ub;
        b.right = boxes[k].closed;
        b.n_train = tr.counts[k];
        b.n_test = te.counts[k];
        finish_gap(b, tr.means[k], te.means[k]);
    }
    return out;
}

BinSearchResult bin_search(std::span<const double> train_x, std::span<const double> test_x,
                           std::span<const double> train_s, std::span<const double> test_s,
                           const BinSearchSettings& st) {
    BinSearchResult res;
    // No more bins than distinct test values: n_bins = 10 over 4 distinct values gives 4. A count
    // below 1 skips count_distinct, where a cap of 0 would mean no cap, and is left for
    // histogram_edges to refuse.
    const int64_t k =
        st.n_bins < 1 ? st.n_bins : static_cast<int64_t>(count_distinct(test_x, static_cast<std::size_t>(st.n_bins)));
    res.edges = histogram_edges(test_x, k);  // refuses no values and a non-finite range first
    const MinMax mm = *min_max(test_x);
    const double lbold = mm.lo, ubold = mm.hi;

    // Bins are half-open except one ending at the test maximum, which is closed so that the
    // maximum itself is counted.
    const std::vector<Box> bin_box = bin_boxes(res.edges, ubold);
    res.bins = measure_boxes(train_x, test_x, train_s, test_s, bin_box);

    // Detected bins, merged where they touch (the bins ascend, so no sort is needed).
    std::vector<Box> runs;
    for (const BoxStat& b : res.bins) {
        if (!box_detected(b, st.sign, st.threshold)) continue;
        // If [0, 1), [1, 2) and [3, 4] are detected but [2, 3) is not, the runs are [0, 2) and [3,
        // 4].
        if (!runs.empty() && b.lb <= runs.back().ub)
            runs.back().ub = std::max(runs.back().ub, b.ub);
        else
            runs.push_back({b.lb, b.ub, false});
    }
    // Set after merging, because a run's upper bound can grow until its last bin is added.
    for (Box& r : runs) r.closed = ubold == r.ub;
    const std::vector<int64_t> support = box_counts(test_x, runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // A run without test rows has nothing to recount, whatever min_support says.
        if (support[i] == 0 || static_cast<double>(support[i]) < st.min_support) continue;
        // Clamped to the observed test range, which matters when a constant column had its edges
        // widened.
        SearchRegion out{std::max(runs[i].lb, lbold), std::min(runs[i].ub, ubold)};
        // One double above the maximum, so that a half-open test against the region's end still
        // takes in the maximum.
        if (st.strip && out.ub == ubold && !(ubold == st.recount_max))
            out.ub = std::nextafter(ubold, std::numeric_limits<double>::infinity());
        res.regions.push_back(out);
    }

    // Each region's bins, recomputed as one box over their whole span.
    std::vector<bool> covered(res.bins.size(), false);
    std::vector<Box> spans;
    for (const SearchRegion& r : res.regions) {
        bool any = false;
        double lower = 0, upper = 0;
        for (std::size_t i = 0; i < res.bins.size(); ++i) {
            const BoxStat& b = res.bins[i];
            // Only bins wholly inside the region count; the nudged upper end above does not shut
            // out the last bin.
            if (!(b.lb >= r.lb && b.ub <= r.ub)) continue;
            covered[i] = true;
            lower = any ? std::min(lower, b.lb) : b.lb;
            upper = any ? std::max(upper, b.ub) : b.ub;
            any = true;
        }
        // The box takes its ends from the bins, not from the region, so a nudged end never reaches
        // the rules.
        if (any) spans.push_back({lower, upper, ubold == upper});
    }
    // Measured from the rows because bin means cannot simply be averaged: bins of 1 and 9 rows
    // with means 0 and 1 have a joint mean of 0.9, not 0.5.
    for (const BoxStat& s : measure_boxes(train_x, test_x, train_s, test_s, spans)) res.rules.push_back({true, 0, s});
    // What remains are undetected bins and those of runs dropped for low support, each with its
    // bin index.
    for (std::size_t i = 0; i < res.bins.size(); ++i)
        if (!covered[i]) res.rules.push_back({false, i, res.bins[i]});
    return res;
}

BoxStat leaf_box(std::span<const double> train_c1, std::span<const double> test_c1,
                 std::span<const double> train_c2, std::span<const double> test_c2,
                 std::span<const double> train_s, std::span<const double> test_s, const AxisBox& a1,
                 const AxisBox& a2) {
    auto need = [](const AxisBox& a, std::span<const double> c, std::span<const double> s, const char* what) {
        // An inactive axis is never read, so its column may have any length, even none.
        if (a.active && c.size() != s.size())
            throw std::invalid_argument(std::string(what) + " column and scores differ in length");
    };
    need(a1, train_c1, train_s, "train");
    need(a1, test_c1, test_s, "test");
    need(a2, train_c2, train_s, "train");
    need(a2, test_c2, test_s, "test");
    BoxStat b;
    std::vector<double> picked;
    auto side = [&](std::span<const double> c1, std::span<const double> c2, std::span<const double> s,
                    int64_t& count) {
        // The buffer is shared by both calls and must be emptied, or test scores would be added to
        // the train ones.
        picked.clear();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (a1.active && !in_interval(c1[i], a1.lb, a1.ub, a1.closed)) continue;
            if (a2.active && !in_interval(c2[i], a2.lb, a2.ub, a2.closed)) continue;
            picked.push_back(s[i]);
        }
        count = static_cast<int64_t>(picked.size());
        // The 0.0 for an empty side is only a filler, since finish_gap ignores the means when a
        // count is 0.
        return count ? pairwise_sum(picked.data(), picked.size()) / static_cast<double>(count) : 0.0;
    };
    double tr = side(train_c1, train_c2, train_s, b.n_train);
    double te = side(test_c1, test_c2, test_s, b.n_test);
    // Must follow both side calls, which fill in the counts it reads.
    finish_gap(b, tr, te);
    return b;
}

}  // namespace orvex::core
