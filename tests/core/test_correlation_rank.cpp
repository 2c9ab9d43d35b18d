#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orvex/core/correlation_rank.hpp"

using namespace orvex::core;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four columns: 0 and 2 strongly tied (-0.9), 1 and 3 weakly (0.3, 0.3 with 0 too),
// the fifth constant (no coefficient).
const std::vector<double> kCorr = {
    1.0,  0.3,  -0.9, 0.1,  kNaN,  //
    0.3,  1.0,  0.2,  0.3,  kNaN,  //
    -0.9, 0.2,  1.0,  0.0,  kNaN,  //
    0.1,  0.3,  0.0,  1.0,  kNaN,  //
    kNaN, kNaN, kNaN, kNaN, kNaN,
};

TEST(CorrelationRank, EachColumnsStrongestLeavesItselfAndNaNOut) {
    EXPECT_EQ(strongest_per_column(kCorr, 5), (std::vector<double>{0.9, 0.3, 0.9, 0.3, -1}));
}

TEST(CorrelationRank, StrongestColumnsKeepTheirOrderAndTies) {
    EXPECT_EQ(strongest_columns(kCorr, 5, 2), (std::vector<std::size_t>{0, 2}));
    // 1 and 3 tie at 0.3: the first of them in the matrix's order.
    EXPECT_EQ(strongest_columns(kCorr, 5, 3), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(strongest_columns(kCorr, 5, 9), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(CorrelationRank, StrongestPairsByMagnitudeThenRowOrder) {
    const std::vector<RankedPair> top = strongest_pairs(kCorr, 5, 4);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].i, 0u);
    EXPECT_EQ(top[0].j, 2u);
    EXPECT_DOUBLE_EQ(top[0].r, -0.9);
    // The two 0.3 pairs in row order, then 0.2.
    EXPECT_EQ((std::vector<std::size_t>{top[1].i, top[1].j, top[2].i, top[2].j, top[3].i, top[3].j}),
              (std::vector<std::size_t>{0, 1, 1, 3, 1, 2}));
    // Only finite pairs: six of the ten.
    EXPECT_EQ(strongest_pairs(kCorr, 5, 100).size(), 6u);
    EXPECT_TRUE(strongest_pairs(kCorr, 0, 3).empty());
    // A matrix shorter than n x n ranks nothing.
    EXPECT_TRUE(strongest_pairs(std::vector<double>{1.0}, 2, 3).empty());
}

}  // namespace
