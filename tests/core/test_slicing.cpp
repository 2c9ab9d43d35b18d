#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

using namespace orvex::core;

TEST(IntervalPositions, HalfOpenAndClosed) {
    std::vector<double> x{1, 2, 3};
    EXPECT_EQ(interval_positions(x, 2, 3, false), (std::vector<int64_t>{1}));
    EXPECT_EQ(interval_positions(x, 2, 3, true), (std::vector<int64_t>{1, 2}));
}

TEST(IntervalPositions, NaNAndEmptyBoxes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x{nan, 1, 2};
    EXPECT_EQ(interval_positions(x, 0, 5, true), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(interval_positions(x, 3, 1, true).empty());
}

TEST(PairwiseSum, ExactOnIntegersAndMatchesBlocks) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 127u, 128u, 129u, 1000u, 100003u}) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 7);
        double expect = 0;
        for (double d : v) expect += d;
        EXPECT_EQ(pairwise_sum(v), expect) << n;
    }
}

TEST(MeanAt, PicksPositions) {
    std::vector<double> v{1, 2, 3, 4};
    std::vector<int64_t> idx{1, 3};
    EXPECT_DOUBLE_EQ(mean_at(v, idx), 3.0);
    EXPECT_TRUE(std::isnan(mean_at(v, std::vector<int64_t>{})));
}

TEST(MaxPropagating, NaNAndEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(max_propagating(std::vector<double>{}).has_value());
    EXPECT_TRUE(std::isnan(*max_propagating(std::vector<double>{1, nan, 3})));
    EXPECT_EQ(*max_propagating(std::vector<double>{1, 5, 3}), 5);
    std::vector<uint8_t> none{0, 0};
    EXPECT_FALSE(max_propagating_where(std::vector<double>{1, 2}, none).has_value());
}

TEST(RecountRegion, OneFeatureClosesAtTestMaximum) {
    std::vector<double> train{2, 5, 7}, test{2, 5, 4};
    RegionBox box{2, 5};
    auto r = recount_region(box, train, test, train, test);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(r.test_idx, (std::vector<int64_t>{0, 1, 2}));
    std::vector<double> test_hi{2, 5, 7};
    r = recount_region(box, train, test_hi, train, test_hi);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0}));
}

TEST(RecountRegion, TwoFeatureClosingPerInterval) {
    // Test rows (c1, c2) = (0, 5), (0.2, 3), (1, 9); box [0, 0.5) x [3, 5].
    std::vector<double> c1{0, 0.2, 1}, c2{5, 3, 9};
    RegionBox box{0, 0.5, 3, 5, true};
    auto r = recount_region(box, c1, c1, c2, c2);
    EXPECT_EQ(r.test_idx, (std::vector<int64_t>{0, 1}));
}

TEST(RecountRegion, NoTestRowInFirstIntervalClosesSecondAtItsBound) {
    std::vector<double> tr1{0.1, 0.2}, tr2{3, 5}, te1{2, 3}, te2{1, 1};
    RegionBox box{0, 0.5, 3, 5, true};
    auto r = recount_region(box, tr1, te1, tr2, te2);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(r.test_idx.empty());
}

TEST(RegionRecounter, AgreesWithTheColumnScanOnRandomBoxes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t state = 12345;
    auto next = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 33) % 20) / 2.0;  // many ties
    };
    std::vector<double> tr1(300), tr2(300), te1(200), te2(200);
    for (auto* v : {&tr1, &tr2, &te1, &te2})
        for (double& d : *v) d = next();
    tr1[5] = nan;
    te2[7] = nan;
    for (auto mode : {RecountRules::SecondMax::InsideFirst, RecountRules::SecondMax::WholeColumn}) {
        RecountRules rules{mode};
        RegionRecounter one(tr1, te1, tr1, te1, false, rules);
        RegionRecounter two(tr1, te1, tr2, te2, true, rules);
        for (int k = 0; k < 300; ++k) {
            double a = next(), b = next(), c = next(), d = next();
            RegionBox b1{std::min(a, b), std::max(a, b)};
            auto got = one.count(b1);
            auto want = recount_region(b1, tr1, te1, tr1, te1, rules);
            EXPECT_EQ(got.train_idx, want.train_idx);
            EXPECT_EQ(got.test_idx, want.test_idx);
            RegionBox b2{std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d), true};
            got = two.count(b2);
            want = recount_region(b2, tr1, te1, tr2, te2, rules);
            EXPECT_EQ(got.train_idx, want.train_idx);
            EXPECT_EQ(got.test_idx, want.test_idx);
        }
    }
}

TEST(RegionRecounter, InfiniteAndNaNBounds) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> c{1, 2, 3};
    RegionRecounter r(c, c, c, c, false);
    EXPECT_EQ(r.count(RegionBox{-inf, inf}).train_idx, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(r.count(RegionBox{std::numeric_limits<double>::quiet_NaN(), 3}).test_idx.empty());
}
