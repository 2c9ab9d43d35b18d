/*
 * Checks how rows are picked by intervals, when an interval's upper end is closed, and the sums,
 * maxima and finiteness checks on columns. An interval is half-open unless its upper bound equals
 * the largest value of the side that was searched; then it takes that value in, for training and
 * test rows alike. Small hand-worked cases fix this rule on recount_region, which handles one box.
 * The batch version, recount_regions, is then held to the same rows over many boxes, rules and
 * column lengths, both from the values and from the bins of a search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

using namespace orvex::core;

TEST(IntervalPositions, HalfOpenAndClosed) {
    std::vector<double> x{1, 2, 3};
    // Half-open [2, 3) holds only the 2 at position 1; closing it adds the 3 at position 2.
    EXPECT_EQ(interval_positions(x, 2, 3, false), (std::vector<int64_t>{1}));
    EXPECT_EQ(interval_positions(x, 2, 3, true), (std::vector<int64_t>{1, 2}));
}

TEST(IntervalPositions, NaNAndEmptyBoxes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x{nan, 1, 2};
    // NaN fails every comparison and so lies in no interval, but it still takes up a position: 1
    // and 2 are found at 1 and 2.
    EXPECT_EQ(interval_positions(x, 0, 5, true), (std::vector<int64_t>{1, 2}));
    // A lower bound above the upper one is an empty interval, not an error.
    EXPECT_TRUE(interval_positions(x, 3, 1, true).empty());
}

TEST(PairwiseSum, ExactOnIntegersAndMatchesBlocks) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 127u, 128u, 129u, 1000u, 100003u}) {
        std::vector<double> v(n);
        // Small whole numbers add without rounding in any order, so the pairwise sum must equal
        // the running sum exactly. The lengths fall on, just below and just above 8 and 128.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 7);
        double expect = 0;
        for (double d : v) expect += d;
        EXPECT_EQ(pairwise_sum(v), expect) << n;
    }
}

TEST(MeanAt, PicksPositions) {
    std::vector<double> v{1, 2, 3, 4};
    std::vector<int64_t> idx{1, 3};
    // Positions 1 and 3 hold 2 and 4, whose mean is 3. No positions give NaN rather than an error.
    EXPECT_DOUBLE_EQ(mean_at(v, idx), 3.0);
    EXPECT_TRUE(std::isnan(mean_at(v, std::vector<int64_t>{})));
}

namespace {
// Every closing rule: the second-feature maximum's scope times the side that closes.
const std::pair<RecountRules::SecondMax, bool> kRuleCases[] = {
    {RecountRules::SecondMax::InsideFirst, true},
    {RecountRules::SecondMax::WholeColumn, true},
    {RecountRules::SecondMax::InsideFirst, false},
    {RecountRules::SecondMax::WholeColumn, false},
};
}  // namespace

TEST(MaxPropagating, NaNAndEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(max_propagating(std::vector<double>{}).has_value());
    // A NaN is passed on, not skipped, while an empty column has no maximum at all. Callers have
    // to tell these two apart.
    EXPECT_TRUE(std::isnan(*max_propagating(std::vector<double>{1, nan, 3})));
    EXPECT_EQ(*max_propagating(std::vector<double>{1, 5, 3}), 5);
    // A mask that selects nothing counts as an empty column.
    std::vector<uint8_t> none{0, 0};
    EXPECT_FALSE(max_propagating_where(std::vector<double>{1, 2}, none).has_value());
}

TEST(TopClosed, EveryClauseOfTheRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The box is [2, 5) by [1, 3), and the last field marks it as having two features. The second
    // argument of top_closed chooses the interval, the third is the maximum to compare with its
    // upper bound.
    RegionBox pair{2, 5, 1, 3, true};
    EXPECT_TRUE(top_closed(pair, 1, 5.0));
    EXPECT_FALSE(top_closed(pair, 1, 6.0));
    EXPECT_FALSE(top_closed(pair, 1, std::nullopt));
    EXPECT_TRUE(top_closed(pair, 2, 3.0));
    // With no row inside the first interval there is no second maximum to compare, and the flag
    // closes the second interval at its own bound. Without the flag, a missing maximum leaves it
    // open.
    EXPECT_TRUE(top_closed(pair, 2, std::nullopt, true)) << "no row inside the first interval";
    EXPECT_FALSE(top_closed(pair, 2, std::nullopt));
    // A search that cut the cell at the largest value leaves it open.
    RegionBox cut = pair;
    // The open marks win over an equal maximum and over the flag for an empty first interval.
    cut.open1 = cut.open2 = true;
    EXPECT_FALSE(top_closed(cut, 1, 5.0));
    EXPECT_FALSE(top_closed(cut, 2, 3.0));
    EXPECT_FALSE(top_closed(cut, 2, std::nullopt, true));
    // The cells of missing values have no bound to close.
    RegionBox missing{nan, nan, nan, nan, true};
    // Here even the flag that would close an ordinary second interval has no effect.
    missing.missing1 = missing.missing2 = true;
    EXPECT_FALSE(top_closed(missing, 1, 5.0));
    EXPECT_FALSE(top_closed(missing, 2, std::nullopt, true));
    // One feature: no second bound.
    RegionBox one{2, 5};
    EXPECT_FALSE(top_closed(one, 2, 0.0));
    EXPECT_FALSE(top_closed(one, 2, std::nullopt, true));
}

TEST(TopClosed, TheCountsFollowIt) {
    // Whole-valued data: a cut at 5, the largest value, keeps the 5s out only when open.
    std::vector<double> x{1, 3, 5, 5};
    // The bound 5 is the largest value, so [3, 5) becomes [3, 5] and takes positions 1, 2 and 3.
    // Marked open, it keeps only the 3 at position 1.
    RegionBox box{3, 5};
    EXPECT_EQ(recount_region(box, x, x, x, x).test_idx, (std::vector<int64_t>{1, 2, 3}));
    box.open1 = true;
    EXPECT_EQ(recount_region(box, x, x, x, x).test_idx, (std::vector<int64_t>{1}));
    // The batch version must respect the open mark too, and report the interval as not closed.
    auto all = recount_regions({box}, x, x, x, x);
    EXPECT_EQ(all[0].test_idx, (std::vector<int64_t>{1}));
    EXPECT_FALSE(all[0].closed1);
}

TEST(RecountRegion, OneFeatureClosesAtTestMaximum) {
    std::vector<double> train{2, 5, 7}, test{2, 5, 4};
    RegionBox box{2, 5};
    // The largest test value is 5, so the interval closes for both sides and the training 5 is
    // kept, although training values go on to 7.
    auto r = recount_region(box, train, test, train, test);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(r.test_idx, (std::vector<int64_t>{0, 1, 2}));
    // Now the test rows reach 7, so [2, 5) stays half-open and the training 5 drops out.
    std::vector<double> test_hi{2, 5, 7};
    r = recount_region(box, train, test_hi, train, test_hi);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0}));
}

TEST(RecountRegion, ClosesAtTheLargestValueOfTheSearchedSide) {
    // The training rows were searched: 9 is their largest value, though the test rows stop at 8.
    std::vector<double> train{2, 5, 9}, test{2, 5, 8};
    RegionBox box{2, 9};
    RecountRules on_train;
    // The rules close on the test rows by default, so searching the training rows has to be
    // stated.
    on_train.close_on_test = false;
    auto r = recount_region(box, train, test, train, test, on_train);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(r.test_idx, (std::vector<int64_t>{0, 1, 2}));
    // By the test rows, whose maximum is 8, the bound 9 does not close and the last training row
    // is lost.
    EXPECT_EQ(recount_region(box, train, test, train, test).train_idx, (std::vector<int64_t>{0, 1}));
    // Two features: the second interval closes at the largest second value among the
    // training rows inside the first interval (5), not among the test rows (4).
    std::vector<double> tr2{1, 5, 7}, te2{1, 4, 3};
    // Training rows 0 and 1 lie in [2, 6) with second values 1 and 5, so the second interval
    // closes at 5. The 7 belongs to a row outside and must not count. By the test rows the maximum
    // is 4, the interval stays [1, 5), and only row 0 remains.
    RegionBox pair{2, 6, 1, 5, true};
    r = recount_region(pair, train, test, tr2, te2, on_train);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(recount_region(pair, train, test, tr2, te2).train_idx, (std::vector<int64_t>{0}));
}

TEST(RecountRegion, TwoFeatureClosingPerInterval) {
    // Test rows (c1, c2) = (0, 5), (0.2, 3), (1, 9); box [0, 0.5) x [3, 5].
    std::vector<double> c1{0, 0.2, 1}, c2{5, 3, 9};
    // Rows 0 and 1 lie in the first interval, and their largest second value, 5, closes the
    // second. Taking the 9 of row 2 into account would leave it open and lose row 0.
    RegionBox box{0, 0.5, 3, 5, true};
    auto r = recount_region(box, c1, c1, c2, c2);
    EXPECT_EQ(r.test_idx, (std::vector<int64_t>{0, 1}));
}

TEST(RecountRegion, NoTestRowInFirstIntervalClosesSecondAtItsBound) {
    std::vector<double> tr1{0.1, 0.2}, tr2{3, 5}, te1{2, 3}, te2{1, 1};
    // Both test rows lie beyond 0.5, so there is no second maximum and the interval closes at 5,
    // which keeps the training row at (0.2, 5).
    RegionBox box{0, 0.5, 3, 5, true};
    auto r = recount_region(box, tr1, te1, tr2, te2);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(r.test_idx.empty());
}

TEST(RecountRegions, AgreesWithOneRegionAtATimeOnOverlappingBoxes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    uint64_t state = 987;
    auto next = [&]() {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The values are 0 to 9.5 in steps of 0.5, coarse enough that box bounds often fall
        // exactly on data.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 33) % 20) / 2.0;
    };
    std::vector<double> tr1(400), tr2(400), te1(250), te2(250);
    for (auto* v : {&tr1, &tr2, &te1, &te2})
        for (double& d : *v) d = next();
    // The special values sit in different rows and columns, so each is met on its own.
    tr1[3] = nan;
    te1[9] = inf;
    te2[7] = nan;
    for (auto [mode, on_test] : kRuleCases) {
        RecountRules rules{mode, on_test};
        for (bool two : {false, true}) {
            std::vector<RegionBox> boxes;
            for (int k = 0; k < 60; ++k) {
                double a = next(), b = next(), c = next(), d = next();
                boxes.push_back({std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d), two});
            }
            // The added boxes are an unbounded one, one with a NaN bound, one of zero width, and
            // one that starts at 9.5, the largest value drawn, and never ends.
            boxes.push_back({-inf, inf, -inf, inf, two});
            boxes.push_back({nan, 3, 0, 1, two});
            boxes.push_back({4, 4, 4, 4, two});
            boxes.push_back({9.5, inf, 0, 9.5, two});
            auto all = recount_regions(boxes, tr1, te1, tr2, te2, rules);
            ASSERT_EQ(all.size(), boxes.size());
            for (std::size_t r = 0; r < boxes.size(); ++r) {
                // The single-box version, whose rules the small cases above fix by hand, is the
                // measure here.
                auto want = recount_region(boxes[r], tr1, te1, tr2, te2, rules);
                EXPECT_EQ(all[r].train_idx, want.train_idx) << r;
                EXPECT_EQ(all[r].test_idx, want.test_idx) << r;
            }
        }
    }
}

TEST(RecountRegions, InfiniteBoundsAndNoRegions) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> c{1, 2, 3};
    // An infinite upper bound takes in the largest value without having to close at it.
    auto r = recount_regions({RegionBox{-inf, inf}}, c, c, c, c);
    EXPECT_EQ(r[0].train_idx, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(recount_regions({}, c, c, c, c).empty());
}

TEST(RecountRegions, AgreesWithOneRegionAtATimeOnFewIntervals) {
    // Few distinct first intervals (shared by several two-feature boxes, as the
    // bins of a two-feature search are) and row counts that are not multiples of 64;
    // the longest is counted in chunks over the cores.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    uint64_t state = 4242;
    auto next = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 33) % 20) / 2.0;
    };
    for (std::size_t n : {0, 1, 63, 64, 65, 301, 200003}) {
        // The test columns are seven rows longer than the training ones. They are never empty,
        // even for n = 0, and a mix-up of the two sides would show in the positions.
        std::vector<double> tr1(n), tr2(n), te1(n + 7), te2(n + 7);
        for (auto* v : {&tr1, &tr2, &te1, &te2})
            for (double& d : *v) d = next();
        // The shortest training columns do not have rows 2 and 3, so they go without special
        // values.
        if (n > 3) {
            tr1[2] = nan;
            tr2[3] = nan;
            te1[1] = -inf;
            te2[5] = nan;
        }
        te1.back() = 9.5;  // the largest test value closes intervals ending there
        for (auto [mode, on_test] : kRuleCases) {
            RecountRules rules{mode, on_test};
            for (bool two : {false, true}) {
                std::vector<RegionBox> boxes;
                for (int k = 0; k < 5; ++k) {
                    double a = next(), b = next();
                    // Three boxes share each first interval and differ only in the second, so work
                    // shared between them must not mix up their rows.
                    for (int j = 0; j < 3; ++j) {
                        double c = next(), d = next();
                        boxes.push_back({std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d), two});
                    }
                }
                boxes.push_back({2, 9.5, 0, 9.5, two});
                boxes.push_back({-inf, 3, 1, inf, two});
                boxes.push_back({nan, 3, 0, 1, two});
                boxes.push_back({4, 4, 4, 4, two});
                // Taken from the back, one box is the zero-width one, two add the one with the NaN
                // bound, and the full list has 19. The size of the batch must not change what a
                // box gets.
                for (std::size_t count : {std::size_t{1}, std::size_t{2}, boxes.size()}) {
                    std::vector<RegionBox> some(boxes.end() - static_cast<std::ptrdiff_t>(count), boxes.end());
                    auto all = recount_regions(some, tr1, te1, tr2, te2, rules);
                    ASSERT_EQ(all.size(), some.size());
                    for (std::size_t r = 0; r < some.size(); ++r) {
                        auto want = recount_region(some[r], tr1, te1, tr2, te2, rules);
                        EXPECT_EQ(all[r].train_idx, want.train_idx) << n << " " << r;
                        EXPECT_EQ(all[r].test_idx, want.test_idx) << n << " " << r;
                    }
                }
            }
        }
    }
}

TEST(RecountRegions, FromTheSearchIndexAsFromTheValues) {
    // The regions a histogram search finds are unions of its bins: the searched side is
    // counted from the bin of every row, with one pass per region for a few of them and
    // one pass over the rows' bins for more, overlapping ones among them.
    uint64_t state = 99;
    auto next = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 33) % 1000) / 100.0;
    };
    for (std::size_t n : {std::size_t{5}, std::size_t{301}, std::size_t{250003}}) {
        std::vector<double> train(n + 3), test(n), scores(n, 1.0);
        for (double& d : train) d = next();
        for (double& d : test) d = next();
        // The bins span the test values because the test rows are the searched side under the
        // default rules.
        const double lo = *std::min_element(test.begin(), test.end());
        const double top = *std::max_element(test.begin(), test.end());
        std::vector<double> edges;
        for (int e = 0; e <= 10; ++e) edges.push_back(lo + (top - lo) * e / 10);
        // The formula may miss the maximum by a rounding error. The last edge must equal it
        // exactly, or the regions ending there would not close.
        edges.back() = top;
        const std::vector<Box> bins = bin_boxes(edges, top);
        std::vector<int32_t> ids(n);
        // Besides the totals, this writes the bin of each test row into ids, which the index uses
        // below.
        const BoxTotals totals = box_totals(test, scores, bins, ids.data());
        std::int64_t placed = 0;
        for (std::int64_t c : totals.counts) placed += c;
        ASSERT_EQ(placed, static_cast<std::int64_t>(n));  // so the index is taken
        // The index describes the test rows alone: their bins, the bin of each row, the fact just
        // asserted that every row has one, and the maximum that decides closing.
        SearchIndex ix;
        ix.groups = bins;
        ix.ids = ids;
        ix.all_placed = true;
        ix.max1 = top;
        auto unions = [&](std::initializer_list<std::pair<int, int>> spans) {
            std::vector<RegionBox> out;
            // Bounds are taken straight from the edges, so they match the bins' bounds to the bit.
            // The pair {0, 3} covers bins 0, 1 and 2.
            for (auto [a, b] : spans) out.push_back({edges[a], edges[b]});
            return out;
        };
        for (const auto& regions : {unions({{0, 3}, {7, 10}}), unions({{2, 3}}),
                                    unions({{0, 2}, {1, 4}, {3, 10}, {5, 6}, {0, 10}, {9, 10}})}) {
            // The training rows have no bins in the index, yet their positions must also come out
            // the same.
            auto from_index = recount_regions(regions, train, test, train, test, RecountRules{}, &ix);
            auto from_values = recount_regions(regions, train, test, train, test, RecountRules{});
            ASSERT_EQ(from_index.size(), regions.size());
            for (std::size_t r = 0; r < regions.size(); ++r) {
                EXPECT_EQ(from_index[r].test_idx, from_values[r].test_idx) << n << " " << r;
                EXPECT_EQ(from_index[r].train_idx, from_values[r].train_idx) << n << " " << r;
                EXPECT_EQ(from_index[r].closed1, from_values[r].closed1) << n << " " << r;
            }
        }
    }
}

TEST(FiniteChecks, EveryKindOfValueAndEveryPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 300000u}) {
        std::vector<double> a(n), b(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Whole and half numbers this small subtract and square without rounding, so the
            // results can be compared for equality below.
            a[i] = static_cast<double>(i % 13) - 6.0;
            b[i] = -0.5 * static_cast<double>(i % 5);
        }
        // Empty input passes all three checks, since it holds nothing that fails.
        EXPECT_TRUE(all_finite(a.data(), n)) << n;
        EXPECT_TRUE(squares_finite(a.data(), b.data(), n)) << n;
        EXPECT_TRUE(squared_differences(a.data(), b.data(), n, out.data())) << n;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (a[i] - b[i]) * (a[i] - b[i])) << n << " " << i;
        if (n == 0) continue;
        // The first, middle and last positions are spoiled in turn, so a check that skips the
        // start or the tail of a column is caught. With one row all three are the same.
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            for (double bad : {nan, inf, -inf}) {
                std::vector<double> c = a;
                c[at] = bad;
                EXPECT_FALSE(all_finite(c.data(), n)) << n << " " << at;
                EXPECT_FALSE(squares_finite(c.data(), b.data(), n)) << n << " " << at;
                // The arguments are swapped here, so the bad value is met as the one subtracted as
                // well as the one subtracted from.
                EXPECT_FALSE(squared_differences(b.data(), c.data(), n, out.data())) << n << " " << at;
            }
            // Finite values whose squared difference overflows.
            std::vector<double> big = a, small = b;
            // The difference is 2e200 and its square 4e400, beyond the float64 limit of about
            // 1.8e308. Finite inputs therefore do not guarantee finite squares, and all_finite
            // cannot replace the other two checks.
            big[at] = 1e200;
            small[at] = -1e200;
            EXPECT_TRUE(all_finite(big.data(), n));
            EXPECT_FALSE(squares_finite(big.data(), small.data(), n)) << n << " " << at;
            EXPECT_FALSE(squared_differences(big.data(), small.data(), n, out.data())) << n << " " << at;
        }
    }
}
