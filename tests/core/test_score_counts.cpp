/*
 * Checks that statistics computed per part and then merged agree with those of the whole table.
 * Scores are reduced to sorted values with counts for each group, while error totals are folded
 * one part after another into a running total that becomes metrics only at the end. Counts must
 * match exactly, metrics within rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/score_counts.hpp"

using namespace orvex::core;

namespace {

// Parts of uneven sizes, some empty, cut from one table.
std::vector<std::pair<std::size_t, std::size_t>> cuts(std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t at = 0;
    // Each range starts where the last one ended, so every row falls in exactly one. For n = 2000
    // they are [0,0), [0,1), [1,1), [1,8), [8,308) and [308,2000); min keeps the ends inside a
    // shorter table.
    for (std::size_t size : {0u, 1u, 0u, 7u, 300u}) {
        const std::size_t end = std::min(n, at + size);
        out.push_back({at, end});
        at = end;
    }
    out.push_back({at, n});
    return out;
}

}  // namespace

TEST(ScoreCounts, MergedPartsEqualTheWhole) {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> level(0, 40);
    std::uniform_int_distribution<std::int64_t> cls(0, 2);
    const std::size_t n = 2000;
    std::vector<double> s(n);
    std::vector<std::int64_t> g(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Steps of 1/8 from -2 to 3 are exact in binary, so equal levels compare equal in every
        // part.
        s[i] = level(rng) / 8.0 - 2;  // many ties
        g[i] = cls(rng);
    }
    std::vector<ScoreCounts> whole = score_counts_by_group(s, g, 3);
    std::vector<std::vector<ScoreCounts>> parts(3);
    for (auto [a, b] : cuts(n)) {
        // An empty part must still return an entry for each of the three groups, as the next line
        // reads them all.
        auto part = score_counts_by_group(std::span(s).subspan(a, b - a), std::span(g).subspan(a, b - a), 3);
        for (std::size_t c = 0; c < 3; ++c) parts[c].push_back(part[c]);
    }
    std::int64_t total = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        ScoreCounts merged = merge_score_counts(parts[c]);
        EXPECT_EQ(merged.scores, whole[c].scores);
        EXPECT_EQ(merged.counts, whole[c].counts);
        EXPECT_TRUE(std::is_sorted(merged.scores.begin(), merged.scores.end()));
        for (std::int64_t k : merged.counts) total += k;
    }
    // The counts of all groups add up to the rows, so none was lost or counted twice in merging.
    EXPECT_EQ(total, static_cast<std::int64_t>(n));
    EXPECT_TRUE(merge_score_counts({}).scores.empty());
}

TEST(ScoreCounts, RefusesNaNAndUnevenInput) {
    std::vector<double> s{0.5, std::numeric_limits<double>::quiet_NaN()};
    std::vector<std::int64_t> g{0, 0};
    EXPECT_THROW(score_counts_by_group(s, g, 1), std::invalid_argument);
    EXPECT_THROW(score_counts_by_group(s, std::span(g).first(1), 1), std::invalid_argument);
    // Two scores with a single count cannot be paired, so merging refuses them.
    ScoreCounts bad{{1.0, 2.0}, {1}};
    EXPECT_THROW(merge_score_counts(std::span(&bad, 1)), std::invalid_argument);
}

TEST(ErrorTotals, MergedPartsGiveTheWholeMetrics) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 1);
    const std::size_t n = 3000;
    std::vector<double> y(n), p(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The mean square is near 1e12 but the variance near 9, so subtracting plain sums of
        // squares would lose about eleven digits of r2.
        y[i] = 1e6 + 3 * noise(rng);  // a large mean, a small spread
        p[i] = y[i] + noise(rng);
    }
    ErrorMetrics whole = error_metrics(error_totals(y, p));
    // Fresh totals hold no rows and must leave whatever is merged into them unchanged.
    ErrorTotals merged;
    for (auto [a, b] : cuts(n))
        merge_error_totals(merged, error_totals(std::span(y).subspan(a, b - a), std::span(p).subspan(a, b - a)));
    ErrorMetrics m = error_metrics(merged);
    EXPECT_EQ(merged.n, static_cast<std::int64_t>(n));
    // Merging adds in another order, so the last bits may differ. The tolerance is relative for
    // mse and mae, and absolute for r2, which lies near 1 - 1/9.
    EXPECT_NEAR(m.mse, whole.mse, 1e-12 * whole.mse);
    EXPECT_NEAR(m.mae, whole.mae, 1e-12 * whole.mae);
    EXPECT_NEAR(m.r2, whole.r2, 1e-10);
    // A perfect fit of constant responses is 1, an imperfect one 0; one row gives NaN.
    std::vector<double> c(4, 2.5), off{2.5, 2.5, 2.5, 3.0};
    EXPECT_EQ(error_metrics(error_totals(c, c)).r2, 1.0);
    EXPECT_EQ(error_metrics(error_totals(c, off)).r2, 0.0);
    EXPECT_TRUE(std::isnan(error_metrics(error_totals(std::span(c).first(1), std::span(c).first(1))).r2));
    EXPECT_TRUE(std::isnan(error_metrics(ErrorTotals{}).mse));
    // The squared sum alone over marked rows is error_totals' over those rows, to the bit.
    std::vector<char> in(n);
    std::vector<double> ys, ps;
    // Rows are picked in their own order, 1286 of them, because equality to the bit needs the same
    // additions in the same sequence.
    for (std::size_t i = 0; i < n; ++i)
        if ((in[i] = static_cast<char>(i % 3 == 0 || i % 7 == 0))) {
            ys.push_back(y[i]);
            ps.push_back(p[i]);
        }
    const ErrorTotals picked = error_totals(ys, ps);
    const auto [squared, rows] = squared_error_sum(y, p, in);
    EXPECT_EQ(rows, picked.n);
    // Both halves of the sum are compared, which is stricter than comparing the value they round
    // to.
    EXPECT_EQ(squared.hi, picked.squared.hi);
    EXPECT_EQ(squared.lo, picked.squared.lo);
    const auto [all, all_rows] = squared_error_sum(y, p);
    EXPECT_EQ(all_rows, static_cast<std::int64_t>(n));
    EXPECT_EQ(all.value(), error_totals(y, p).squared.value());
    // The marks must be as long as the data.
    EXPECT_THROW(squared_error_sum(y, p, std::span(in).first(3)), std::invalid_argument);
}
