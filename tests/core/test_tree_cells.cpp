/*
 * Checks the helpers that turn values into cell numbers and gather statistics per cell, using
 * small inputs whose results can be worked out by hand. Values are numbered against sorted edges,
 * two axis numbers combine into one row-major cell, and counts and means are then taken per cell.
 * Further tests cover building and searching the edges, adding to a block of a flat table, and
 * ranges that skip NaN. The tests share only two constants and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "orvex/core/cell_grid.hpp"

using namespace orvex::core;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Digitize, EdgeValuesGoUpUnlessRight) {
    std::vector<double> bins{1.5, 4};
    std::vector<double> x{0, 1.5, 2, 4, 9, kNaN};
    // Two edges make bins 0 to 2. The value 1.5 goes to bin 1 here and to bin 0 with the flag set,
    // while NaN lands in the last bin either way.
    EXPECT_EQ(digitize(x, bins, false), (std::vector<int64_t>{0, 1, 1, 2, 2, 2}));
    EXPECT_EQ(digitize(x, bins, true), (std::vector<int64_t>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(digitize(x, std::vector<double>{}, false), (std::vector<int64_t>(6, 0)));
}

TEST(CellStats, CountsAndMeansPerCell) {
    std::vector<int64_t> cell{2, 0, 2, 2};
    std::vector<double> v{1, 5, 2, 6};
    CellStats st = cell_stats(cell, v, 4);
    EXPECT_EQ(st.counts, (std::vector<int64_t>{1, 0, 3, 0}));
    EXPECT_EQ(st.means[0], 5);
    // Cell 2 holds 1, 2 and 6, so its mean is 9 / 3 = 3. Cell 1 has no values and gets NaN rather
    // than 0.
    EXPECT_EQ(st.means[2], 3);
    EXPECT_TRUE(std::isnan(st.means[1]));
    EXPECT_THROW(cell_stats(std::vector<int64_t>{4}, std::vector<double>{1}, 4), std::out_of_range);
    EXPECT_THROW(cell_stats(std::vector<int64_t>{0}, std::vector<double>{}, 4), std::invalid_argument);
}

TEST(CellStats, MeanSumsCellValuesInSampleOrder) {
    // Values that lose precision when summed in another order.
    std::vector<double> v;
    std::vector<int64_t> cell;
    for (int i = 0; i < 1000; ++i) {
        // Doubles near 1e16 lie 2 apart, so adding a number close to 1 is rounded and the total
        // depends on the order.
        v.push_back(i % 3 == 0 ? 1e16 : 1.0 + i * 1e-3);
        cell.push_back(i % 2);
    }
    CellStats st = cell_stats(cell, v, 2);
    for (int c = 0; c < 2; ++c) {
        std::vector<double> picked;
        for (size_t i = 0; i < v.size(); ++i)
            if (cell[i] == c) picked.push_back(v[i]);
        CellStats one = cell_stats(std::vector<int64_t>(picked.size(), 0), picked, 1);
        EXPECT_EQ(st.means[c], one.means[0]);
    }
}

TEST(GridCells, RowMajor) {
    std::vector<int64_t> a{0, 2, 1}, b{1, 0, 1};
    // The cell is a * 2 + b, so the pair (2, 0) gives 4.
    EXPECT_EQ(grid_cells(a, b, 2), (std::vector<int64_t>{1, 4, 3}));
}

TEST(UniqueEdges, AddsInfinitiesAndRoundsToFloat) {
    std::vector<double> v{2, -inf, 5, 2, inf};
    EXPECT_EQ(unique_edges(v, false), (std::vector<double>{-inf, 2, 5, inf}));
    // Two values that are one single-precision number become one edge.
    std::vector<double> close{0.1, 0.1 + 1e-12};
    auto e = unique_edges(close, true);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], static_cast<double>(0.1f));
    // NaN values collapse into one entry, placed after the numbers.
    auto with_nan = sorted_unique({kNaN, 1, kNaN, 0});
    ASSERT_EQ(with_nan.size(), 3u);
    EXPECT_TRUE(std::isnan(with_nan[2]));
}

TEST(SearchLeft, ExactIndexOfAnEdge) {
    std::vector<double> e{-inf, 2, 5, inf};
    EXPECT_EQ(search_left(e, -inf), 0);
    EXPECT_EQ(search_left(e, 5), 2);
    EXPECT_EQ(search_left(e, inf), 3);
    // A value that is no edge gives the first edge not below it, here 5 at index 2.
    EXPECT_EQ(search_left(e, 3), 2);
}

TEST(AddBlock, AddsOverTheBlockOnly) {
    std::vector<double> t(3 * 4, 0.0);
    std::vector<int64_t> shape{3, 4};
    // Start is inclusive and end exclusive, so rows 1 to 2 and columns 1 to 2 change, which are
    // flat elements 5, 6, 9 and 10.
    add_block(t, shape, std::vector<int64_t>{1, 1}, std::vector<int64_t>{3, 3}, 2.0);
    add_block(t, shape, std::vector<int64_t>{0, 2}, std::vector<int64_t>{0, 4}, 9.0);  // empty range
    std::vector<double> expect{0, 0, 0, 0, 0, 2, 2, 0, 0, 2, 2, 0};
    EXPECT_EQ(t, expect);
    EXPECT_THROW(add_block(t, shape, std::vector<int64_t>{0, 0}, std::vector<int64_t>{4, 1}, 1.0), std::out_of_range);
    std::vector<double> scalar{1.0};
    // With no dimensions the table is a single element, and the empty block covers it.
    add_block(scalar, std::vector<int64_t>{}, std::vector<int64_t>{}, std::vector<int64_t>{}, 2.0);
    EXPECT_EQ(scalar[0], 3.0);
}

TEST(NanRange, IgnoresNaN) {
    Range r = nan_range(std::vector<double>{kNaN, 3, -1, kNaN});
    EXPECT_EQ(r.min, -1);
    EXPECT_EQ(r.max, 3);
    EXPECT_TRUE(std::isnan(nan_range(std::vector<double>{kNaN}).min));
}
