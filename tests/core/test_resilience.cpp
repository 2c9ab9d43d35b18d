/*
 * Checks the steps that pick the worst samples of each stratum and the PSI that compares a sample
 * with a reference. Rows are cut into strata along a presorted order, ranked by falling residual,
 * and a truncated share is taken from the front of each. The same bounds and ranks are checked for
 * data held in partitions, where counts are merged. The PSI tests go from quantiles and decile
 * edges to the final sum, with NaN left out of the values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "orvex/core/psi.hpp"
#include "orvex/core/worst_samples.hpp"

using namespace orvex::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies the row run of each stratum into nested vectors, so that strata compare directly with
// literals and an empty stratum would show as an empty list.
std::vector<std::vector<int64_t>> groups(const Strata& s) {
    std::vector<std::vector<int64_t>> out;
    for (std::size_t g = 0; g < s.size(); ++g) {
        auto r = s.at(g);
        out.emplace_back(r.begin(), r.end());
    }
    return out;
}
}  // namespace

TEST(WorstSampleCount, TruncatesTowardZero) {
    // The product is cut, not rounded: 9 * 0.1 = 0.9 gives 0 and 7 * 0.5 = 3.5 gives 3. A NaN
    // ratio must be caught before the conversion, since casting NaN to an integer is undefined in
    // C++.
    EXPECT_EQ(worst_count(9, 0.1), 0);
    EXPECT_EQ(worst_count(25, 0.2), 5);
    EXPECT_EQ(worst_count(7, 0.5), 3);
    EXPECT_EQ(worst_count(10, 1.0), 10);
    EXPECT_EQ(worst_count(10, 0.0), 0);
    EXPECT_EQ(worst_count(10, kNaN), 0);
}

TEST(WorstSampleSweepRatio, RoundsLikeNumpy) {
    // 3 * 0.1 is just above 0.3; the ratio is the double nearest 0.3.
    EXPECT_EQ(sweep_ratio(3, 0.1), 0.3);
    EXPECT_EQ(sweep_ratio(7, 0.1), 0.7);
    EXPECT_EQ(sweep_ratio(10, 0.1), 1.0);
    // Exact halves go to the even hundredth.
    EXPECT_EQ(sweep_ratio(1, 0.125), 0.12);
    EXPECT_EQ(sweep_ratio(1, 0.005), 0.0);
    EXPECT_EQ(sweep_ratio(1, 0.375), 0.38);
}

TEST(WorstSamplePermutation, Checks) {
    EXPECT_TRUE(is_permutation_of_range(std::vector<int64_t>{2, 0, 1}));
    EXPECT_TRUE(is_permutation_of_range(std::vector<int64_t>{}));
    EXPECT_FALSE(is_permutation_of_range(std::vector<int64_t>{0, 0, 1}));
    EXPECT_FALSE(is_permutation_of_range(std::vector<int64_t>{0, 3, 1}));
    EXPECT_FALSE(is_permutation_of_range(std::vector<int64_t>{-1, 0}));
}

TEST(ImmutableStrata, OneStratumPerValueInRowOrderNaNLast) {
    std::vector<double> keys{2, kNaN, 1, 2, 1, kNaN, 3};
    // An ascending order with the ties in a scrambled order, NaN last.
    std::vector<int64_t> order{4, 2, 3, 0, 6, 5, 1};
    Strata s = immutable_strata(keys, order, 10);
    // Four distinct keys are fewer than ten bins, so each value gets a stratum. Key 1 comes as
    // rows 4, 2 in the order but as 2, 4 here, so ties do not depend on how the sort left them.
    // The two NaN rows share one stratum and count as one value.
    EXPECT_EQ(groups(s), (std::vector<std::vector<int64_t>>{{2, 4}, {0, 3}, {6}, {1, 5}}));
    EXPECT_EQ(distinct_sorted(keys, order), 4);
}

TEST(ImmutableStrata, EqualCountRunsWhenAsManyValuesAsBins) {
    std::vector<double> keys{5, 4, 3, 2, 1, 0};
    std::vector<int64_t> order{5, 4, 3, 2, 1, 0};
    // Six distinct values and six bins: equal-count runs along the order.
    Strata s = immutable_strata(keys, order, 6);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(groups(s)[0], (std::vector<int64_t>{5}));
    Strata three = immutable_strata(keys, order, 3);
    // Runs keep the sequence of the given order, unlike the one-per-value strata: row 5 holds the
    // smallest key and leads the first run.
    EXPECT_EQ(groups(three), (std::vector<std::vector<int64_t>>{{5, 4}, {3, 2}, {1, 0}}));
}

TEST(ImmutableStrata, BoundsTruncateAndCoverEveryRow) {
    std::vector<double> keys(25);
    std::iota(keys.begin(), keys.end(), 0.0);
    std::vector<int64_t> order(25);
    std::iota(order.begin(), order.end(), 0);
    Strata s = immutable_strata(keys, order, 10);
    // Bound k is 25 * k / 10 truncated: 2.5 gives 2, 5 stays 5, 7.5 gives 7. Run lengths therefore
    // alternate between 2 and 3.
    EXPECT_EQ(s.offsets, (std::vector<int64_t>{0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25}));

    // 7 * (1/3) * 3 is just under 7: the last run still ends at the last row.
    std::vector<double> k7{0, 1, 2, 3, 4, 5, 6};
    std::vector<int64_t> o7{0, 1, 2, 3, 4, 5, 6};
    Strata s7 = immutable_strata(k7, o7, 3);
    EXPECT_EQ(s7.offsets, (std::vector<int64_t>{0, 2, 4, 7}));
    EXPECT_EQ(s7.rows.size(), 7u);
}

TEST(WorstFirst, LargestFirstEqualResidualsEarlierRowFirst) {
    std::vector<int64_t> rows{4, 2, 3, 1, 0};  // in any order, as a stratum's run of its feature's order
    std::vector<double> residual{0.5, 0.9, 0.5, -0.0, 0.0};
    std::vector<int64_t> out(5);
    worst_first(rows, residual, out);
    // Rows 0 and 2 tie at 0.5 and keep row order. Rows 3 and 4 hold -0.0 and 0.0, which must tie
    // as well; ranking by sign bit would put row 4 first.
    EXPECT_EQ(out, (std::vector<int64_t>{1, 0, 2, 3, 4}));
}

TEST(WorstFirstByGroup, GroupsAscendingEachWorstFirstTiesByRow) {
    struct Case {
        std::vector<int64_t> group;
        std::vector<double> residual;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{0, 0, 0}, {1.0, 3.0, 1.0}, {1, 0, 2}},
        {{2, 0, 2, 0, 1}, {0.5, 0.5, 0.9, 0.7, 0.1}, {3, 1, 4, 2, 0}},
        {{1, 1, 0, 0}, {0.0, -0.0, 2.0, 2.0}, {2, 3, 0, 1}},  // -0 ties with 0
    };
    // In the third case group 0 owns rows 1 and 3 with 0.5 and 0.7, giving 3, 1; group 1 adds row
    // 4; group 2 adds 2, 0. The result holds row numbers, not positions inside a group.
    for (const Case& c : cases) EXPECT_EQ(worst_first_by_group(c.group, c.residual), c.expected);
}

TEST(StrataBound, MatchesTheRunsOfImmutableStrata) {
    // Every bound of strata_bound is where immutable_strata closes a run of many values.
    for (int64_t n : {1, 7, 10, 101, 1000}) {
        for (int64_t bins : {1, 3, 7, 10}) {
            std::vector<double> keys(static_cast<std::size_t>(n));
            std::iota(keys.begin(), keys.end(), 0.0);
            std::vector<int64_t> order(keys.size());
            std::iota(order.begin(), order.end(), int64_t{0});
            // With fewer values than bins the strata follow the values instead of equal counts, so
            // there are no run bounds to compare.
            if (n < bins) continue;
            Strata s = immutable_strata(keys, order, bins);
            ASSERT_EQ(static_cast<int64_t>(s.size()), bins);
            for (int64_t k = 1; k <= bins; ++k) EXPECT_EQ(s.offsets[static_cast<std::size_t>(k)], strata_bound(n, bins, k));
        }
    }
    EXPECT_EQ(strata_bound(10, 3, 1), 3);
    EXPECT_EQ(strata_bound(10, 3, 2), 6);
    EXPECT_EQ(strata_bound(10, 3, 3), 10);
}

TEST(RankSearch, FindsTheRowOfEachRankOverPartitions) {
    // Two partitions of one group; every rank's key found, ties cut by partition order.
    std::vector<double> a{3.0, -1.0, 2.5, 3.0, kNaN}, b{-0.0, 3.0, 1e300, 0.0};
    std::vector<double> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::vector<uint64_t> ka, kb, kall;
    for (double v : a) ka.push_back(order_key(v));
    for (double v : b) kb.push_back(order_key(v));
    kall = ka;
    kall.insert(kall.end(), kb.begin(), kb.end());
    // Each partition is sorted on its own, as the search only sees per-partition counts. The
    // sorted union serves as the reference answer.
    std::sort(ka.begin(), ka.end());
    std::sort(kb.begin(), kb.end());
    std::sort(kall.begin(), kall.end());
    for (int64_t index = 0; index < static_cast<int64_t>(kall.size()); ++index) {
        RankSearch s;
        s.index = index;
        std::vector<int64_t> last_a, last_b;
        // Each round counts both partitions against the same search state, joins the digits and
        // counts in partition order, and narrows once. A digit may appear twice in the joined
        // list, for instance from the 3.0 in both partitions, so narrowing has to add up its
        // counts.
        while (!s.done()) {
            std::vector<int64_t> da, ca, db, cb;
            digit_counts(ka, s, da, ca);
            digit_counts(kb, s, db, cb);
            std::vector<int64_t> d(da), c(ca);
            d.insert(d.end(), db.begin(), db.end());
            c.insert(c.end(), cb.begin(), cb.end());
            narrow(s, d, c);
        }
        EXPECT_EQ(s.prefix, kall[static_cast<std::size_t>(index)]) << index;
        // The number of smaller keys is the same for all ranks of a tie: 3.0 holds ranks 4, 5 and
        // 6, and each of them must report 4.
        EXPECT_EQ(s.below, std::lower_bound(kall.begin(), kall.end(), s.prefix) - kall.begin()) << index;
    }
    EXPECT_EQ(order_key(-0.0), order_key(0.0));
    EXPECT_LT(order_key(-2.0), order_key(-1.0));
    EXPECT_LT(order_key(1e300), order_key(kNaN));
    // Three equal rows are taken greedily in partition order: 2 from the first, none from the
    // empty second, and the remaining 1 of 4 from the third.
    EXPECT_EQ(equal_taken_per_partition(3, std::vector<int64_t>{2, 0, 4}), (std::vector<int64_t>{2, 0, 1}));
}

TEST(SelectWorst, TakesTheShareOfEachStratum) {
    Strata s;
    s.rows = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 20, 21};
    s.close_group();  // empty
    // Assigning the offsets replaces whatever closing the group recorded, leaving strata of 10 and
    // 2 rows. Each is already listed worst first, so selection is a prefix.
    s.offsets = {0, 10, 12};
    // The share is truncated per stratum: 2 * 0.2 = 0.4 takes nothing from the small one, while
    // 0.5 below takes one row from it.
    EXPECT_EQ(select_worst(s, 0.2), (std::vector<int64_t>{9, 8}));
    EXPECT_EQ(select_worst(s, 0.5), (std::vector<int64_t>{9, 8, 7, 6, 5, 20}));
    EXPECT_EQ(select_worst(s, 1.0).size(), 12u);
}

TEST(PsiQuantiles, LinearLikeNumpy) {
    std::vector<double> v{10, 0, 5, 1, 3};
    std::vector<double> q{0.0, 0.1, 0.5, 0.9, 1.0};
    // Sorted 0 1 3 5 10; positions 0, 0.4, 2, 3.6, 4.
    EXPECT_EQ(quantiles_linear(v, q), (std::vector<double>{0.0, 0.4, 3.0, 8.0, 10.0}));
    std::vector<double> empty;
    EXPECT_TRUE(quantiles_linear(empty, q).empty());
}

TEST(PsiDecileEdges, MergesRepeats) {
    std::vector<double> v{1, 1, 1, 1, 1, 1, 1, 1, 2, 3};
    std::vector<double> e = decile_edges(v);
    EXPECT_EQ(e.front(), 1.0);
    EXPECT_EQ(e.back(), 3.0);
    // Eight of ten values are 1, so several deciles coincide there. Edges must rise strictly, or a
    // bin of zero width would remain.
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_LT(e[i - 1], e[i]);
}

TEST(Psi, ZeroOnEqualSamplesAndConstants) {
    std::vector<double> v(100);
    std::iota(v.begin(), v.end(), 0.0);
    EXPECT_NEAR(psi(v, v), 0.0, 1e-15);
    std::vector<double> c(10, 4.0), other{1, 2, 3};
    EXPECT_EQ(psi(c, c), 0.0);
    // A constant reference has no spread to cut into bins, so the result is 0 even for a sample
    // with different values.
    EXPECT_EQ(psi(c, other), 0.0);
}

TEST(Psi, NaNIsLeftOutAndEmptySidesGiveNaN) {
    std::vector<double> v(100);
    std::iota(v.begin(), v.end(), 0.0);
    std::vector<double> part(v.begin(), v.begin() + 30);
    std::vector<double> part_nan = part;
    part_nan.push_back(kNaN);
    std::vector<double> v_nan = v;
    v_nan.insert(v_nan.begin(), kNaN);
    EXPECT_DOUBLE_EQ(psi(v_nan, part_nan), psi(v, part));
    EXPECT_TRUE(std::isnan(psi(v, std::vector<double>{})));
    EXPECT_TRUE(std::isnan(psi(std::vector<double>{kNaN}, part)));
    EXPECT_TRUE(std::isnan(psi(v, std::vector<double>{kNaN})));
}

TEST(Psi, HandComputedShift) {
    // Ten bins of ten values each; the sample fills the lowest three bins evenly.
    std::vector<double> v(100);
    std::iota(v.begin(), v.end(), 0.0);
    std::vector<double> part(v.begin(), v.begin() + 30);
    // Shares per bin: e for the reference, a for a filled bin (10 of 30 values), and f as the
    // floor for an empty one, which keeps the logarithm finite. The three filled bins add about
    // 0.84 and the seven empty ones about 8.06.
    double e = 0.1, a = 1.0 / 3.0, f = 1e-6;
    double expect = 3 * (a - e) * std::log(a / e) + 7 * (f - e) * std::log(f / e);
    EXPECT_NEAR(psi(v, part), expect, 1e-12);
    // Values outside the reference range fall into the outer bins.
    std::vector<double> far{-1000, 1000};
    // The two far values put half the sample in each end bin, leaving eight bins at the floor.
    double outer = 2 * (0.5 - e) * std::log(0.5 / e) + 8 * (f - e) * std::log(f / e);
    EXPECT_NEAR(psi(v, far), outer, 1e-12);
}

TEST(PsiOrderStatistics, MatchesAFullSortOnLargeAndSkewedInputs) {
    // Spread, concentrated (most values in one bucket) and tied data, with NaN.
    std::vector<std::vector<double>> inputs(3);
    uint64_t s = 12345;
    // A generator on wrapping 64-bit arithmetic with a fixed seed repeats the same data on each
    // run. Shifting by 11 keeps 53 bits, which a double holds exactly, and the division maps them
    // into [0, 1).
    auto next = [&] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 20000; ++i) {
        inputs[0].push_back((next() - 0.5) * 1e6);
        inputs[1].push_back(1.0 + next() * 1e-9);
        inputs[2].push_back(std::floor(next() * 5) - 2);
    }
    for (auto& v : inputs) {
        v[17] = kNaN;
        v[1234] = kNaN;
        std::vector<double> sorted;
        for (double x : v)
            if (!std::isnan(x)) sorted.push_back(x);
        std::sort(sorted.begin(), sorted.end());
        const int64_t n = static_cast<int64_t>(sorted.size());
        // Ranks count valid values only: two of 20000 entries are NaN, so the last rank is 19997.
        // The list covers both ends and neighbouring ranks, where an error of one would show on
        // the spread data.
        std::vector<int64_t> ranks{0, 1, 999, 1000, n / 2, n / 2 + 1, n - 2, n - 1};
        std::vector<double> got = order_statistics(v, ranks);
        ASSERT_EQ(got.size(), ranks.size());
        for (std::size_t i = 0; i < ranks.size(); ++i) EXPECT_EQ(got[i], sorted[static_cast<std::size_t>(ranks[i])]);
    }
}

TEST(PsiQuantiles, RanksAndQuantilesOutsideTheValuesAreRefused) {
    std::vector<double> v{3, 1, std::nan(""), 2};
    EXPECT_THROW(quantiles_linear(v, std::vector<double>{-0.1}), std::invalid_argument);
    EXPECT_THROW(quantiles_linear(v, std::vector<double>{std::nan("")}), std::invalid_argument);
    EXPECT_THROW(order_statistics(v, std::vector<int64_t>{3}), std::out_of_range);  // three valid values
    EXPECT_THROW(order_statistics(v, std::vector<int64_t>{-1}), std::out_of_range);
    std::vector<double> big(5000);
    std::iota(big.begin(), big.end(), 0.0);
    EXPECT_THROW(order_statistics(big, std::vector<int64_t>{5000}), std::out_of_range);
    // The last valid rank is the size minus one, so 4999 is accepted where 5000 was refused.
    EXPECT_EQ(order_statistics(big, std::vector<int64_t>{0, 4999}), (std::vector<double>{0, 4999}));
}
