/*
 * Checks selection by rank over data split into parts, and the drawing of exactly k rows by key,
 * against plain sorting and counting. For one rank, each part is first reduced to a sample, the
 * samples together give bounds lo and hi, each part is then read again into a window for those
 * bounds, and the windows together give the value. Samples, bounds and windows must come from the
 * same parts in this order, as the bounds describe only the data that was sampled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "orvex/core/row_draws.hpp"

using namespace orvex::core;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The value of every rank of the parts' values through samples of `most` and the window, against a sort.
void expect_ranks_as_sorted(const std::vector<std::vector<double>>& parts, int64_t most) {
    std::vector<RankSample> samples;
    std::vector<double> all;
    for (const auto& p : parts) {
        samples.push_back(rank_sample(p, most));
        for (double v : p)
            if (!std::isnan(v)) all.push_back(v);
    }
    // Missing values were left out above because NaN has no place in the order std::sort needs, so
    // ranks run over the present values only.
    std::sort(all.begin(), all.end());
    for (int64_t r = 0; r < static_cast<int64_t>(all.size()); ++r) {
        auto [lo, hi] = rank_bounds(samples, r);
        // The bounds only have to bracket the value. It may equal either one, so both comparisons
        // allow equality.
        ASSERT_LE(lo, all[static_cast<size_t>(r)]);
        ASSERT_GE(hi, all[static_cast<size_t>(r)]);
        std::vector<RankWindow> windows;
        for (const auto& p : parts) windows.push_back(rank_window(p, lo, hi));
        ASSERT_EQ(value_of_rank(windows, lo, hi, r), all[static_cast<size_t>(r)]) << "rank " << r;
        // Where it cuts: the values below it in all parts, and each part's values equal to it.
        const RankCut cut = rank_cut(windows, lo, hi, r);
        ASSERT_EQ(cut.value, all[static_cast<size_t>(r)]);
        // lower_bound gives the number of values strictly below the cut, so tied ranks share it:
        // in 1, 2, 2, 3 both rank 1 and rank 2 have one value below.
        ASSERT_EQ(cut.below, std::lower_bound(all.begin(), all.end(), cut.value) - all.begin()) << "rank " << r;
        ASSERT_EQ(cut.equal.size(), parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
            ASSERT_EQ(cut.equal[i], std::count(parts[i].begin(), parts[i].end(), cut.value)) << "rank " << r << " part " << i;
        // The window of the sorted values is the same window.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::vector<double> sorted;
            for (double v : parts[i])
                if (!std::isnan(v)) sorted.push_back(v);
            std::sort(sorted.begin(), sorted.end());
            // Besides the real bounds, a collapsed pair and a reversed pair are tried, as both
            // ways of building a window must agree there too.
            for (auto [a, b] : {std::pair{lo, hi}, std::pair{lo, lo}, std::pair{hi, lo}}) {
                const RankWindow s = rank_window_of_sorted(sorted, a, b), u = rank_window(parts[i], a, b);
                ASSERT_EQ(s.below, u.below);
                ASSERT_EQ(s.at_lo, u.at_lo);
                ASSERT_EQ(s.at_hi, u.at_hi);
                ASSERT_EQ(s.inside, u.inside);
            }
        }
    }
}

}  // namespace

TEST(RowDraws, KeysAreDistinctAndTheKthCutsExactlyKRows) {
    for (int64_t n : {1, 7, 1000, 70'000}) {
        std::set<uint64_t> keys;
        for (int64_t i = 0; i < n; ++i) keys.insert(row_key(42, i));
        EXPECT_EQ(static_cast<int64_t>(keys.size()), n);
        // Distinct keys make the cut exact, since a tie at the k-th key would take more than k
        // rows. For n = 7 the sizes tried are 1, 4 and 7.
        for (int64_t k : {int64_t{1}, n / 2 + 1, n}) {
            const uint64_t cut = kth_row_key(42, n, k);
            int64_t taken = 0;
            for (int64_t i = 0; i < n; ++i) taken += row_key(42, i) <= cut;
            EXPECT_EQ(taken, k);
        }
    }
    // k must lie in 1..n: for five rows both 0 and 6 are refused.
    EXPECT_THROW(kth_row_key(1, 5, 0), std::invalid_argument);
    EXPECT_THROW(kth_row_key(1, 5, 6), std::invalid_argument);
}

TEST(RowDraws, EveryRankOverUnequalPartsWithTiesMissingAndInfinities) {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> few(0, 4);
    std::normal_distribution<double> wide(0.0, 1.0);
    std::vector<std::vector<double>> parts(5);
    const int sizes[] = {0, 1, 37, 400, 90};
    for (size_t p = 0; p < parts.size(); ++p)
        for (int i = 0; i < sizes[p]; ++i) {
            // Of five equally likely kinds, 0 is a missing value, 1 a whole number from 0 to 4
            // that makes ties, and the other three normal draws.
            const int kind = few(rng);
            parts[p].push_back(kind == 0 ? kNaN : kind == 1 ? static_cast<double>(few(rng)) : wide(rng));
        }
    // Infinities are values, not missing ones: they take the last and the first rank.
    parts[3].push_back(std::numeric_limits<double>::infinity());
    parts[4].push_back(-std::numeric_limits<double>::infinity());
    for (int64_t most : {1, 3, 16, 1024}) expect_ranks_as_sorted(parts, most);
}

TEST(RowDraws, OneValueRepeatedEverywhere) {
    // Each of the 53 ranks must give 2.5, with nothing below and equal counts of 50 and 3.
    expect_ranks_as_sorted({std::vector<double>(50, 2.5), std::vector<double>(3, 2.5)}, 4);
}

// Nanosecond ticks of today's dates lie past 2^53, where float64 merges neighbours: ranks are
// selected on the ticks themselves, one apart where they differ by one.
TEST(RowDraws, TicksAreSelectedExactlyWhereFloat64WouldMergeThem) {
    // Between 2^60 and 2^61 neighbouring float64 values lie 256 apart, so base + 0 to base + 40
    // would all round to base.
    constexpr int64_t base = 1'700'000'000'000'000'000;  // 2023 in nanoseconds
    std::mt19937_64 rng(5);
    // Only 41 ticks are possible for 378 rows, so ties are certain as well.
    std::uniform_int_distribution<int64_t> near(0, 40);
    std::vector<std::vector<int64_t>> parts(4);
    const int sizes[] = {0, 1, 300, 77};
    std::vector<int64_t> all;
    for (size_t p = 0; p < parts.size(); ++p)
        for (int i = 0; i < sizes[p]; ++i) {
            parts[p].push_back(base + near(rng));
            all.push_back(parts[p].back());
        }
    std::sort(all.begin(), all.end());
    for (int64_t most : {1, 4, 1024}) {
        std::vector<TickSample> samples;
        for (const auto& p : parts) samples.push_back(rank_sample(p, most));
        for (int64_t r = 0; r < static_cast<int64_t>(all.size()); ++r) {
            auto [lo, hi] = rank_bounds(samples, r);
            std::vector<TickWindow> windows;
            for (const auto& p : parts) windows.push_back(rank_window(p, lo, hi));
            ASSERT_EQ(value_of_rank(windows, lo, hi, r), all[static_cast<size_t>(r)]) << "rank " << r << " of " << most;
        }
    }
}
