/*
 * Checks the functions that recount the rows of a box, take the gap between test and train mean
 * scores inside it, rank gaps and paint values onto a curve or image. The data are a few rows
 * worked out by hand, so positions and most means are compared exactly. An interval holds its
 * lower bound, and its upper bound when it is closed; much of what is checked here turns on that
 * upper bound and on NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

using namespace orvex::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(RecountRules, SecondBoundClosesOnWholeColumnOrInsideFirst) {
    // Test rows (c1, c2) = (0, 5), (0.2, 3), (1, 9); box [0, 0.5) x [3, 5].
    std::vector<double> c1{0, 0.2, 1}, c2{5, 3, 9};
    RegionBox box{0, 0.5, 3, 5, true};
    RecountRules whole;
    whole.second_max = RecountRules::SecondMax::WholeColumn;
    // 5 is the largest c2 inside [0, 0.5) but not of the column (9): open at 5.
    EXPECT_EQ(recount_region(box, c1, c1, c2, c2, whole).test_idx, (std::vector<int64_t>{1}));
    // By default the bound is compared with the largest c2 among rows inside the first interval.
    // That is 5, so the interval closes and row 0 counts too.
    EXPECT_EQ(recount_region(box, c1, c1, c2, c2).test_idx, (std::vector<int64_t>{0, 1}));
}

// No test row has c1 in [0, 0.5), yet the maximum of the whole test column still decides whether
// the train rows at the upper bound count.
TEST(RecountRules, WholeColumnWithoutTestRowsInFirstInterval) {
    std::vector<double> tr1{0.1, 0.2}, tr2{3, 5}, te1{2, 3}, te2{1, 5};
    RegionBox box{0, 0.5, 3, 5, true};
    RecountRules whole;
    whole.second_max = RecountRules::SecondMax::WholeColumn;
    auto r = recount_region(box, tr1, te1, tr2, te2, whole);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0, 1}));  // 5 is the test column's maximum
    EXPECT_TRUE(r.test_idx.empty());
    std::vector<double> te2_nan{1, kNaN};  // numpy's max is NaN: never closed
    r = recount_region(box, tr1, te1, tr2, te2_nan, whole);
    EXPECT_EQ(r.train_idx, (std::vector<int64_t>{0}));
}

TEST(BoxGap, MeansOfBothSidesOrNoGap) {
    std::vector<double> trx{0.1, 0.2, 0.9}, tex{0.1, 0.3, 0.9, kNaN};
    std::vector<double> trs{1, 2, 50}, tes{4, 5, 50, 7};
    // Test mean (4 + 5) / 2 = 4.5 less train mean (1 + 2) / 2 = 1.5 gives 3. The row whose value
    // is NaN falls in no box.
    auto b = box_gap(trx, tex, trs, tes, 0, 0.5, false);
    EXPECT_TRUE(b.has_gap);
    EXPECT_EQ(b.gap, 3.0);
    EXPECT_EQ(b.test_idx, (std::vector<int64_t>{0, 1}));
    b = box_gap(trx, tex, trs, tes, 0.25, 0.9, false);  // test only
    EXPECT_FALSE(b.has_gap);
    EXPECT_EQ(b.test_idx.size(), 1u);
    EXPECT_TRUE(b.train_idx.empty());
    b = box_gap(trx, tex, trs, tes, 0.25, 0.9, true);  // closed: 0.9 on both sides
    EXPECT_TRUE(b.has_gap);
    EXPECT_EQ(b.gap, (5.0 + 50.0) / 2 - 50.0);
}

TEST(OrderByGap, StableLargestFirstNaNLast) {
    std::vector<double> g{0.1, kNaN, 0.5, 0.3, 0.5, -kInf};
    // Positions 2 and 4 tie at 0.5 and keep their input order; minus infinity still ranks ahead of
    // NaN.
    EXPECT_EQ(order_by_gap(g), (std::vector<std::size_t>{2, 4, 3, 0, 5, 1}));
    EXPECT_TRUE(order_by_gap(std::vector<double>{}).empty());
}

TEST(PaintInterval, OpenOrClosedLaterWins) {
    std::vector<double> grid{0, 1, 2, 3, 4};
    std::vector<double> curve(5, 0.0);
    paint_interval(grid, curve, 0, 2, false, 1.0);
    // Covers positions 1 to 4, so it overwrites the 1.0 that [0, 2) left at position 1.
    paint_interval(grid, curve, 1, 4, true, 2.0);
    paint_interval(grid, curve, kNaN, 4, true, 9.0);  // NaN bound covers nothing
    EXPECT_EQ(curve, (std::vector<double>{1, 2, 2, 2, 2}));
    paint_interval(grid, curve, -kInf, kInf, false, 3.0);
    EXPECT_EQ(curve, (std::vector<double>(5, 3.0)));
}

TEST(PaintBlock, CrossProductOfPositions) {
    std::vector<double> img(9, 0.0);
    std::vector<int64_t> rows{0, 2}, cols{1, 2};
    // A cell lies at row * 3 + column: rows 0 and 2 with columns 1 and 2 reach 1, 2, 7 and 8.
    paint_block(img, 3, rows, cols, 4.0);
    EXPECT_EQ(img, (std::vector<double>{0, 4, 4, 0, 0, 0, 0, 4, 4}));
    paint_block(img, 3, std::vector<int64_t>{}, cols, 7.0);
    EXPECT_EQ(img[1], 4.0);
}

TEST(MeanPosition, MeanOrNaN) {
    EXPECT_EQ(mean_position(std::vector<int64_t>{1, 2, 6}), 3.0);
    EXPECT_TRUE(std::isnan(mean_position(std::vector<int64_t>{})));
}

TEST(BoxGap, RefusesFewerScoresThanValues) {
    std::vector<double> x{0, 1, 2}, s{1, 1};
    // One score vector is short at a time, train first and then test, so a length check on one
    // side alone would not pass.
    EXPECT_THROW(box_gap(x, x, s, x, 0, 2, true), std::invalid_argument);
    EXPECT_THROW(box_gap(x, x, x, s, 0, 2, true), std::invalid_argument);
    EXPECT_TRUE(box_gap(x, x, x, x, 0, 2, true).has_gap);
}

TEST(MeanAt, RefusesPositionsOutsideTheValues) {
    std::vector<double> v{1, 2, 3};
    EXPECT_DOUBLE_EQ(mean_at(v, std::vector<int64_t>{0, 2}), 2.0);
    EXPECT_THROW(mean_at(v, std::vector<int64_t>{3}), std::out_of_range);
    EXPECT_THROW(mean_at(v, std::vector<int64_t>{-1}), std::out_of_range);
}
