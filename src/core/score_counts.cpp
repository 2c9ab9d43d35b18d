/*
 * Condenses scores and prediction errors into summaries that can be built on separate parts of the
 * rows and then joined. Scores become ascending distinct values with counts, per group, and
 * merge_score_counts joins such lists. Errors become sums in error_totals, which
 * merge_error_totals combines before error_metrics turns them into averages and r2. Metrics are
 * taken last because averages of parts cannot simply be added.
 */
#include "orvex/core/score_counts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <utility>

namespace orvex::core {

namespace {

// Sorted values as distinct values and their counts, appended to `out`.
void run_lengths(std::vector<double>& v, ScoreCounts& out) {
    // Sorting places equal scores side by side, and the caller has already rejected NaN, which
    // would upset the order. {2, 1, 2} appends scores {1, 2} with counts {1, 2}.
    std::sort(v.begin(), v.end());
    for (std::size_t i = 0; i < v.size();) {
        std::size_t j = i + 1;
        while (j < v.size() && v[j] == v[i]) ++j;
        out.scores.push_back(v[i]);
        out.counts.push_back(static_cast<std::int64_t>(j - i));
        i = j;
    }
}

}  // namespace

std::vector<ScoreCounts> score_counts_by_group(std::span<const double> scores, std::span<const std::int64_t> group,
                                               std::size_t groups) {
    if (scores.size() != group.size()) throw std::invalid_argument("score_counts_by_group: one group per score");
    std::vector<std::vector<double>> values(groups);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // This check comes before the group test, so a NaN throws even in a row whose group would
        // be skipped.
        if (std::isnan(scores[i])) throw std::invalid_argument("score_counts_by_group: NaN is not a score");
        const std::int64_t g = group[i];
        // Rows with a group outside 0 .. groups-1 are left out without an error.
        if (g >= 0 && static_cast<std::size_t>(g) < groups) values[static_cast<std::size_t>(g)].push_back(scores[i]);
    }
    std::vector<ScoreCounts> out(groups);
    for (std::size_t g = 0; g < groups; ++g) run_lengths(values[g], out[g]);
    return out;
}

// Merges by a heap holding at most one head per part, so each part's scores must be ascending.
// Parts {1: 2, 3: 1} and {1: 4}, written as score: count, give {1: 6, 3: 1}.
ScoreCounts merge_score_counts(std::span<const ScoreCounts> parts) {
    using Head = std::pair<double, std::size_t>;  // a part's next score, the part
    // std::greater puts the smallest score on top; equal scores come out by part index.
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<std::size_t> at(parts.size(), 0);
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (parts[p].scores.size() != parts[p].counts.size())
            throw std::invalid_argument("merge_score_counts: one count per score");
        total += parts[p].scores.size();
        if (!parts[p].scores.empty()) heads.push({parts[p].scores[0], p});
    }
    ScoreCounts out;
    out.scores.reserve(total);
    out.counts.reserve(total);
    while (!heads.empty()) {
        auto [score, p] = heads.top();
        heads.pop();
        if (!out.scores.empty() && out.scores.back() == score)
            out.counts.back() += parts[p].counts[at[p]];
        else {
            out.scores.push_back(score);
            out.counts.push_back(parts[p].counts[at[p]]);
        }
        // The index moves on only after the count at the old position has been used.
        if (++at[p] < parts[p].scores.size()) heads.push({parts[p].scores[at[p]], p});
    }
    return out;
}

ErrorTotals error_totals(std::span<const double> y, std::span<const double> pred) {
    if (y.size() != pred.size()) throw std::invalid_argument("error_totals: one prediction per response");
    ErrorTotals t;
    t.n = static_cast<std::int64_t>(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double d = y[i] - pred[i];
        t.squared.add(d * d);
        t.absolute.add(std::fabs(d));
        t.y.add(y[i]);
    }
    if (t.n == 0) return t;
    // The mean needs the complete sum of y, hence a second pass for the squared deviations.
    const double mean = t.y.value() / static_cast<double>(t.n);
    ExactSum dev;
    for (double v : y) dev.add((v - mean) * (v - mean));
    t.deviations = dev.value();
    return t;
}

// Sums over the marked rows and returns how many were used; an empty `in` means that every row
// counts.
std::pair<ExactSum, std::int64_t> squared_error_sum(std::span<const double> y, std::span<const double> pred,
                                                    std::span<const char> in) {
    if (y.size() != pred.size() || (!in.empty() && in.size() != y.size()))
        throw std::invalid_argument("squared_error_sum: one prediction and one mark per response");
    ExactSum s;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (!in.empty() && !in[i]) continue;
        const double d = y[i] - pred[i];
        s.add(d * d);
        ++n;
    }
    return {s, n};
}

void merge_error_totals(ErrorTotals& into, const ErrorTotals& part) {
    // Empty sides are handled first, since the means below divide by both row counts.
    if (part.n == 0) return;
    if (into.n == 0) {
        into = part;
        return;
    }
    // Each side's deviations are about its own mean, so the distance between the means adds a
    // term. For {1, 3} and {5, 7}, both have 2, delta is 4, and 2 + 2 + 16 * 2 * 2 / 4 = 20, the
    // same as about the joint mean 4. This must run before n and y are merged, as it uses the old
    // values of `into`.
    const double na = static_cast<double>(into.n), nb = static_cast<double>(part.n);
    const double delta = part.y.value() / nb - into.y.value() / na;
    into.deviations += part.deviations + delta * delta * na * nb / (na + nb);
    into.n += part.n;
    into.squared.merge(part.squared);
    into.absolute.merge(part.absolute);
    into.y.merge(part.y);
}

// Without rows all three results are NaN, and a single row still leaves r2 NaN.
ErrorMetrics error_metrics(const ErrorTotals& t) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (t.n == 0) return {nan, nan, nan};
    const double n = static_cast<double>(t.n), sq = t.squared.value();
    double r2 = nan;
    if (t.n >= 2) {
        // When y does not vary the ratio would divide by zero, so r2 is set to 1 for no error and
        // 0 otherwise. In the usual case, sq = 5 and deviations = 20 give 0.75.
        if (t.deviations != 0)
            r2 = sq != 0 ? 1 - sq / t.deviations : 1.0;
        else
            r2 = sq != 0 ? 0.0 : 1.0;
    }
    return {sq / n, t.absolute.value() / n, r2};
}

}  // namespace orvex::core
