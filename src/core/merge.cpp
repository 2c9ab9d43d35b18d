/*
 * Joins weak intervals that overlap or touch, drops the joined ones with too little support, and
 * spans the rules lying inside each survivor with one merged rule. The three public functions
 * differ only in what they hand to merge_impl, which does the work in two rounds: supports of the
 * joined intervals first, then counts and means of the merged rules. Each round asks run_of
 * whether a box is an exact run of whole rules, so that ready totals can answer, and gathers the
 * rest for one scan over x.
 */
#include "orvex/core/merge.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace orvex::core {

// With lower bounds ascending, an interval can only meet the last merged one, so one sweep is
// enough. Touching ends join too: [0, 2), [2, 5), [6, 7) become [0, 5), [6, 7).
std::vector<Interval> merge_intervals(std::span<const Interval> weak) {
    std::vector<Interval> sorted(weak.begin(), weak.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.lb < b.lb; });
    std::vector<Interval> merged;
    for (const Interval& iv : sorted) {
        if (!merged.empty() && iv.lb <= merged.back().ub) {
            // An interval nested in the last one must not pull its upper bound back.
            if (iv.ub > merged.back().ub) merged.back().ub = iv.ub;
        } else {
            merged.push_back(iv);
        }
    }
    return merged;
}

namespace {

// The rules p..q whose union is exactly the box [lb, ub) (closed when ub is the
// maximum), for rules that are disjoint boxes.
std::optional<std::pair<std::size_t, std::size_t>> run_of(std::span<const Box> rules, double lb, double ub,
                                                          double x_max) {
    // Bounds are compared exactly, so the box must be built from the rules' own bounds to be
    // found. The rules must be in ascending order, as only neighbours are tried.
    auto first = std::find_if(rules.begin(), rules.end(), [&](const Box& r) { return r.lb == lb; });
    if (first == rules.end()) return std::nullopt;
    const std::size_t p = static_cast<std::size_t>(first - rules.begin());
    for (std::size_t q = p; q < rules.size(); ++q) {
        // A gap between neighbours means their totals do not cover the whole box.
        if (q > p && rules[q - 1].ub != rules[q].lb) return std::nullopt;
        if (rules[q].ub == ub) {
            // Later zero-width rules ending at ub too would also lie inside the box.
            if (q + 1 < rules.size() && rules[q + 1].lb == ub && rules[q + 1].ub == ub) continue;
            // A run whose last rule treats a row at ub differently from the box would count other
            // rows than a scan does.
            if (rules[q].closed != (ub == x_max)) return std::nullopt;
            return std::make_pair(p, q);
        }
        if (rules[q].ub > ub) return std::nullopt;
    }
    return std::nullopt;
}

// Without totals each box is scanned. With totals_only set, x and scores are not read: a box that
// is no run of rules throws instead.
WeakMerge merge_impl(StridedSpan x, std::span<const double> scores, std::span<const Interval> weak,
                     std::span<const Interval> rule_ivs, std::span<const Box> rule_boxes, const BoxTotals* totals,
                     double min_support, double x_min, double x_max, bool totals_only = false) {
    WeakMerge out;
    out.absorbed.assign(rule_ivs.size(), 0);

    // Support of each merged pair: from the rules' counts when the pair is a run
    // of whole rules, else counted on x.
    std::vector<Interval> merged = merge_intervals(weak);
    std::vector<std::int64_t> counts(merged.size(), -1);
    std::vector<Box> scan;
    // Maps a position in scan back to its merged interval, and in the second round to its merged
    // rule.
    std::vector<std::size_t> scan_of;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (totals) {
            if (auto run = run_of(rule_boxes, merged[i].lb, merged[i].ub, x_max)) {
                counts[i] = totals->run_count(run->first, run->second);
                continue;
            }
        }
        scan.push_back({merged[i].lb, merged[i].ub, merged[i].ub == x_max});
        scan_of.push_back(i);
    }
    if (totals_only && !scan.empty()) throw std::logic_error("merge_weak_bins: a merged pair is not a run of bins");
    if (!scan.empty()) {
        std::vector<std::int64_t> c = box_counts(x, scan);
        for (std::size_t j = 0; j < scan.size(); ++j) counts[scan_of[j]] = c[j];
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        // Written as a negated >= so that a NaN min_support drops each interval rather than
        // keeping it.
        if (!(static_cast<double>(counts[i]) >= min_support)) continue;
        // Python's max(x_min, lb) / min(x_max, ub): the first argument wins ties.
        double lb = merged[i].lb > x_min ? merged[i].lb : x_min;
        double ub = merged[i].ub < x_max ? merged[i].ub : x_max;
        // Only the reported region is clipped to the data's range; its support was counted on the
        // unclipped bounds.
        out.regions.push_back({lb, ub});
        out.supports.push_back(counts[i]);
    }

    // Merged rules: each spans the rules lying inside its region.
    for (std::size_t r = 0; r < out.regions.size(); ++r) {
        const Interval& reg = out.regions[r];
        bool any = false;
        // The reversed infinities let the first rule inside set both bounds.
        double lb = std::numeric_limits<double>::infinity(), ub = -lb;
        for (std::size_t p = 0; p < rule_ivs.size(); ++p) {
            // Only rules wholly inside count as absorbed; one that sticks out on either side stays
            // as it is.
            if (rule_ivs[p].lb >= reg.lb && rule_ivs[p].ub <= reg.ub) {
                out.absorbed[p] = 1;
                any = true;
                lb = std::min(lb, rule_ivs[p].lb);
                ub = std::max(ub, rule_ivs[p].ub);
            }
        }
        // The merged rule can be narrower than its region: region [0, 10) with rules [2, 4) and
        // [4, 7) gives [2, 7). Count and mean stay 0 until the second round fills them.
        if (any) out.merged_rules.push_back({r, lb, ub, 0, 0});
    }
    scan.clear();
    scan_of.clear();
    for (std::size_t m = 0; m < out.merged_rules.size(); ++m) {
        MergedRule& mr = out.merged_rules[m];
        if (totals) {
            if (auto run = run_of(rule_boxes, mr.lb, mr.ub, x_max)) {
                mr.count = totals->run_count(run->first, run->second);
                mr.mean = totals->run_mean(run->first, run->second);
                continue;
            }
        }
        scan.push_back({mr.lb, mr.ub, mr.ub == x_max});
        scan_of.push_back(m);
    }
    if (totals_only && !scan.empty()) throw std::logic_error("merge_weak_bins: a merged rule is not a run of bins");
    if (!scan.empty()) {
        BoxSummary b = box_stats(x, scores, scan);
        for (std::size_t j = 0; j < scan.size(); ++j) {
            out.merged_rules[scan_of[j]].count = b.counts[j];
            out.merged_rules[scan_of[j]].mean = b.means[j];
        }
    }
    return out;
}

}  // namespace

WeakMerge merge_weak_intervals(StridedSpan x, std::span<const double> scores,
                               std::span<const Interval> weak, std::span<const Interval> rules,
                               double min_support, double x_min, double x_max) {
    return merge_impl(x, scores, weak, rules, {}, nullptr, min_support, x_min, x_max);
}

WeakMerge merge_weak_intervals(StridedSpan x, std::span<const double> scores,
                               std::span<const Interval> weak, std::span<const Box> rules,
                               const BoxTotals& totals, double min_support, double x_min, double x_max) {
    // The rules are passed in both forms: plain intervals for the containment test, boxes with
    // their closed flag for run_of.
    std::vector<Interval> ivs(rules.size());
    for (std::size_t p = 0; p < rules.size(); ++p) ivs[p] = {rules[p].lb, rules[p].ub};
    return merge_impl(x, scores, weak, ivs, rules, &totals, min_support, x_min, x_max);
}

WeakMerge merge_weak_bins(std::span<const Interval> weak, std::span<const Box> bins, const BoxTotals& totals,
                          double min_support, double x_min, double x_max) {
    std::vector<Interval> ivs(bins.size());
    for (std::size_t p = 0; p < bins.size(); ++p) ivs[p] = {bins[p].lb, bins[p].ub};
    return merge_impl(StridedSpan(), {}, weak, ivs, bins, &totals, min_support, x_min, x_max, true);
}

}  // namespace orvex::core
