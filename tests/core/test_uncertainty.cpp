/*
 * Pins down helpers for binning, conformal quantiles, averages, column noise, rounding and ranking
 * on inputs small enough to work out by hand. Expected values fix the conventions at the edges:
 * which bin takes the last edge, how ties are ordered, and where NaN goes. Spans whose lengths do
 * not fit together must raise invalid_argument. Each test builds its own data, so none depends on
 * another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "orvex/core/uncertainty.hpp"

using namespace orvex::core;

TEST(Uncertainty, HistogramBinsCloseTheLastEdge) {
    std::vector<double> edges{0, 1, 2, 3};
    EXPECT_EQ(histogram_bin(edges, 0.0), 0);
    EXPECT_EQ(histogram_bin(edges, 1.0), 1);
    EXPECT_EQ(histogram_bin(edges, 2.999), 2);
    EXPECT_EQ(histogram_bin(edges, 3.0), 2);
    EXPECT_EQ(histogram_bin(edges, 3.5), -1);
    EXPECT_EQ(histogram_bin(edges, -0.1), -1);
    EXPECT_EQ(histogram_bin(edges, std::nan("")), -1);
}

TEST(Uncertainty, BinStatsCountsMeansAndFlags) {
    std::vector<double> key{0.1, 0.2, 1.5, 3.0, 9.0};
    std::vector<double> value{1, 3, 5, 7, 100};
    std::vector<uint8_t> flag{0, 1, 1, 0, 1};
    std::vector<double> edges{0, 1, 2, 3};
    BinStats s = bin_stats(key, edges, value, flag);
    // The key 9.0 lies beyond the last edge, so its value 100 and its flag count nowhere. The key
    // 3.0 equals the last edge and falls in bin 2.
    EXPECT_EQ(s.count, (std::vector<int64_t>{2, 1, 1}));
    EXPECT_EQ(s.flagged, (std::vector<int64_t>{1, 1, 0}));
    EXPECT_DOUBLE_EQ(s.value_mean[0], 2.0);
    EXPECT_DOUBLE_EQ(s.key_mean[2], 3.0);
    // Values and flags may be left out. Bin 0 then has a key but still a NaN value mean, and the
    // empty bin 1 has a NaN key mean.
    BinStats empty = bin_stats(std::vector<double>{0.5}, edges, {}, {});
    EXPECT_TRUE(std::isnan(empty.key_mean[1]));
    EXPECT_TRUE(std::isnan(empty.value_mean[0]));
}

TEST(Uncertainty, ConformalQuantileRank) {
    std::vector<double> s{5, 1, 4, 2, 3, 9, 8, 7, 6, 10};  // n = 10
    EXPECT_DOUBLE_EQ(conformal_quantile(s, 0.2), 9.0);    // ceil(11 * 0.8) = 9
    EXPECT_DOUBLE_EQ(conformal_quantile(s, 0.5), 6.0);    // ceil(5.5) = 6
    // The rank is ceil((n + 1) * (1 - alpha)), here ceil(10.45) = 11, and infinity is returned as
    // there is no eleventh score.
    EXPECT_TRUE(std::isinf(conformal_quantile(s, 0.05)));  // rank 11 > n
    EXPECT_TRUE(std::isinf(conformal_quantile(std::vector<double>{}, 0.1)));
}

TEST(Uncertainty, MeansStdAndFlags) {
    std::vector<double> v{1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(mean(v), 2.5);
    // The squared deviations sum to 5 and are divided by n = 4, not by n - 1.
    EXPECT_DOUBLE_EQ(std_dev(v), std::sqrt(1.25));
    EXPECT_TRUE(std::isnan(mean(std::vector<double>{})));
    std::vector<uint8_t> flag;
    // The limit is 1.2 * 2.5 = 3 and the comparison is strict, so the 3 stays unflagged. The
    // return value is the number of flags set.
    EXPECT_EQ(flag_above_mean(v, 1.2, flag), 1);  // only 4 > 3
    EXPECT_EQ(flag, (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(mean_squared_diff(v, std::vector<double>{1, 2, 3, 6}), 1.0);
}

TEST(Uncertainty, PerturbOnlyChosenColumns) {
    std::vector<double> x{1, 2, 3, 4, 5, 6};  // 2 x 3
    std::vector<int64_t> cols{2, 0};
    std::vector<double> scale{10, 100};
    std::vector<double> noise{1, 2, -1, 0.5};
    std::vector<double> out(6);
    perturb_columns(x, 3, cols, scale, noise, out);
    // Noise is read row by row in the order of cols, and scale follows cols too. In row 0, column
    // 2 becomes 3 + 10 * 1 = 13 and column 0 becomes 1 + 100 * 2 = 201.
    EXPECT_EQ(out, (std::vector<double>{201, 2, 13, 54, 5, -4}));
}

TEST(Uncertainty, LargestShareKeepsTieOrderAndPutsNaNFirst) {
    std::vector<double> v{1, 5, 5, std::nan(""), 2};
    // A share of 0.6 of five values takes three; 0.1 gives half a value, which yields none.
    EXPECT_EQ(largest_share(v, 0.6), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_TRUE(largest_share(v, 0.1).empty());
}

TEST(Uncertainty, SpansOfUnequalLengthAreRefusedNotOverread) {
    std::vector<double> four{1, 2, 3, 4}, three{1, 2, 3};
    EXPECT_THROW(mean_squared_diff(four, three), std::invalid_argument);
    EXPECT_THROW(mean_squared_diff(three, four), std::invalid_argument);
    std::vector<double> edges{0, 2, 4};
    EXPECT_THROW(bin_stats(four, edges, three, {}), std::invalid_argument);
    EXPECT_THROW(bin_stats(four, edges, {}, std::vector<uint8_t>{1}), std::invalid_argument);
    std::vector<double> x{1, 2, 3, 4, 5, 6}, out(6), scale{1}, noise{1, 1};
    EXPECT_THROW(perturb_columns(x, 3, std::vector<int64_t>{3}, scale, noise, out), std::invalid_argument);
    EXPECT_THROW(perturb_columns(x, 3, std::vector<int64_t>{-1}, scale, noise, out), std::invalid_argument);
    // Two rows and one chosen column need two noise values.
    EXPECT_THROW(perturb_columns(x, 3, std::vector<int64_t>{0}, scale, std::vector<double>{1}, out), std::invalid_argument);
    std::vector<double> short_out(5);
    EXPECT_THROW(perturb_columns(x, 3, std::vector<int64_t>{0}, scale, noise, short_out), std::invalid_argument);
}

TEST(Uncertainty, NumpyRoundIsHalfToEvenOnTheScaledValue) {
    EXPECT_EQ(numpy_round(0.12345, 4), 0.1234);  // 1234.5 in float64 is 1234.4999...
    EXPECT_EQ(numpy_round(2.5, 0), 2.0);
    EXPECT_EQ(numpy_round(3.5, 0), 4.0);
    // Scaling gives 12.5, a tie that goes to the even 12.
    EXPECT_EQ(numpy_round(0.125, 2), 0.12);
    // The scaled -0.4 rounds to zero, and a negative zero would also compare equal to 0.0.
    EXPECT_EQ(numpy_round(-0.00004, 4), 0.0);
    EXPECT_TRUE(std::isnan(numpy_round(std::nan(""), 4)));
}

TEST(Uncertainty, FlippedStableArgsortPutsNaNFirstAndReversesTies) {
    std::vector<double> v{0.2, std::nan(""), 0.5, 0.2, std::nan(""), -1};
    // A stable ascending sort with NaN last gives 5, 0, 3, 2, 1, 4. Reading it backwards puts NaN
    // first and the later of two equal values ahead, unlike largest_share.
    EXPECT_EQ(flipped_stable_argsort(v), (std::vector<int64_t>{4, 1, 2, 3, 0, 5}));
    EXPECT_TRUE(flipped_stable_argsort(std::vector<double>{}).empty());
}
