/*
 * Checks the column-profiling functions: sorting, distinct counts and codes, quantiles,
 * histograms, density and moments. Most tests compute an answer a second way, from a sorted copy,
 * a std::map or rows written out in full, and require the fast or weighted form to agree; the
 * others use small figures worked by hand. The later tests cut rows into parts, summarise each
 * part and merge the summaries, which must match the summary of all rows. NaN stands for a missing
 * value throughout and needs its own checks, since it does not compare equal to itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/kde.hpp"
#include "orvex/core/profile.hpp"

using namespace orvex::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(ProfileSort, SortsLikeNumpyWithNaNLast) {
    std::mt19937_64 g(3);
    std::normal_distribution<double> nd;
    for (std::size_t n : {0u, 1u, 5u, 255u, 256u, 5000u}) {
        std::vector<double> x(n);
        for (double& v : x) v = std::round(nd(g) * 4) / 4;  // many ties
        if (n > 3) x[1] = x[n / 2] = kNaN;
        // These overwrite fixed places only when the column is long enough. The comparison below
        // is by value, so -0.0 and 0.0 may come out in either order.
        if (n > 10) x[4] = -INFINITY, x[5] = INFINITY, x[6] = -0.0;
        std::vector<double> s = sorted_nan_last(x);
        ASSERT_EQ(s.size(), n);
        // The reference sorts only the present values: NaN breaks the ordering std::sort requires.
        std::vector<double> ref;
        for (double v : x)
            if (!std::isnan(v)) ref.push_back(v);
        std::sort(ref.begin(), ref.end());
        for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(s[i], ref[i]);
        for (std::size_t i = ref.size(); i < n; ++i) EXPECT_TRUE(std::isnan(s[i]));
    }
    std::vector<int64_t> xi{5, -3, 9, -3, std::numeric_limits<int64_t>::min(), 0, 700000};
    // The copy is taken before xi is sorted in place, so the function sees the unsorted input.
    std::vector<int64_t> si = sorted_copy(xi);
    std::sort(xi.begin(), xi.end());
    EXPECT_EQ(si, xi);
}

TEST(ProfileDistinct, CountsRunsAndOneNaNGroup) {
    std::vector<double> x{2.0, kNaN, 1.5, 2.0, kNaN, 1.5, 1.5};
    Distinct<double> d = distinct_of_sorted(sorted_nan_last(x));
    ASSERT_EQ(d.values.size(), 3u);
    EXPECT_EQ(d.values[0], 1.5);
    EXPECT_EQ(d.values[1], 2.0);
    EXPECT_TRUE(std::isnan(d.values[2]));
    // The counts run beside the values: three of 1.5, two of 2.0, and both NaNs in one last group
    // although NaN differs from itself.
    EXPECT_EQ(d.counts, (std::vector<int64_t>{3, 2, 2}));
    Distinct<int64_t> di = distinct_of_sorted(sorted_copy(std::vector<int64_t>{3, 1, 3}));
    EXPECT_EQ(di.values, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(di.counts, (std::vector<int64_t>{1, 2}));
}

TEST(ProfileQuantile, LinearInterpolationAsNumpy) {
    std::vector<double> s{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The position is q times (n - 1): 0.25 * 9 = 2.25, a quarter of the way from s[2] to s[3].
    EXPECT_DOUBLE_EQ(quantile_of_sorted(s, 0.25), 2.25);
    EXPECT_DOUBLE_EQ(quantile_of_sorted(s, 0.5), 4.5);
    EXPECT_DOUBLE_EQ(quantile_of_sorted(s, 0.75), 6.75);
    // A single value is each of its own quantiles, while an empty column has none and gives NaN.
    EXPECT_EQ(quantile_of_sorted(std::vector<double>{7}, 0.25), 7);
    EXPECT_TRUE(std::isnan(quantile_of_sorted(std::vector<double>{}, 0.5)));
    // A NaN q has no position to read: NaN, not an index cast from NaN.
    EXPECT_TRUE(std::isnan(quantile_of_sorted(s, std::nan(""))));
    EXPECT_TRUE(std::isnan(quantile_unsorted(s, std::nan(""))));
}

TEST(ProfileCodes, CodesAndPairCounts) {
    std::vector<double> a{1, 1, 2, 2, kNaN, 2};
    std::vector<double> b{10, 20, 10, 10, 10, kNaN};
    Coded ca = code_values(a), cb = code_values(b);
    // Codes follow ascending value with NaN last, not order of appearance: 1 is 0, 2 is 1 and NaN
    // is 2.
    EXPECT_EQ(ca.codes, (std::vector<int32_t>{0, 0, 1, 1, 2, 1}));
    EXPECT_EQ(cb.codes, (std::vector<int32_t>{0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(ca.counts, (std::vector<int64_t>{2, 3, 1}));
    EXPECT_EQ(cb.counts, (std::vector<int64_t>{4, 1, 1}));
    // Both columns have three distinct values, so a bound of 3 folds nothing and the codes stay as
    // they are.
    const Folded fa = fold_rare(ca.counts, 3), fb = fold_rare(cb.counts, 3);
    // The table is flat, row by row. Its first row is b = 10, met in four rows where a is 1, 2, 2
    // and NaN, which gives 1, 2, 1.
    std::vector<int64_t> m = pair_counts(ca.codes, fa, cb.codes, fb);
    // rows: level of b; columns: value of a
    EXPECT_EQ(m, (std::vector<int64_t>{1, 2, 1,  //
                                       1, 0, 0,  //
                                       0, 1, 0}));
    // Folded to two codes, a's first value joins NaN in "other".
    EXPECT_EQ(pair_counts(ca.codes, fold_rare(ca.counts, 2), cb.codes, fb),
              (std::vector<int64_t>{2, 2,  //
                                    0, 1,  //
                                    1, 0}));
    // This fold was built for two codes, but ca.codes also holds code 2, which it cannot map.
    EXPECT_THROW(pair_counts(ca.codes, fold_rare(std::vector<int64_t>{1, 1}, 2), cb.codes, fb),
                 std::invalid_argument);
    // Code columns of unequal length are refused, and so is a negative code in the next check,
    // which would index before the fold's table.
    EXPECT_THROW(pair_counts(ca.codes, fa, std::vector<int32_t>{0}, fb), std::invalid_argument);
    EXPECT_THROW(pair_counts(std::vector<int32_t>{-1}, fa, std::vector<int32_t>{0}, fb), std::invalid_argument);
}

TEST(ProfilePairCounts, RareValuesFoldIntoOther) {
    // Value counts 1, 3, 2, 3: with room for three codes, values 1 and 3 stay (3 ties with
    // 1 and loses, being later), 0 and 2 become the last code.
    const std::vector<int64_t> counts{1, 3, 2, 3};
    Folded f = fold_rare(counts, 3);
    EXPECT_EQ(f.kept, (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(f.other);
    EXPECT_EQ(f.size(), 3u);
    // Kept values are renumbered in their old order, 1 to 0 and 3 to 1; the folded values 0 and 2
    // share the code after them, 2.
    EXPECT_EQ(f.to, (std::vector<int32_t>{2, 0, 2, 1}));
    // Within the bound nothing folds.
    Folded same = fold_rare(counts, 4);
    EXPECT_FALSE(same.other);
    EXPECT_EQ(same.to, (std::vector<int32_t>{0, 1, 2, 3}));
    // One code would leave no room for a kept value beside the shared one.
    EXPECT_THROW(fold_rare(counts, 1), std::invalid_argument);
}

TEST(ProfileHistogram, NumpyRuleAndRefusals) {
    // np.histogram([1, 2, 2, 3], 3) -> counts [1, 2, 1], edges [1, 1.667, 2.333, 3]
    Histogram h = numpy_histogram(std::vector<double>{1, 2, 2, 3}, 3);
    EXPECT_EQ(h.counts, (std::vector<int64_t>{1, 2, 1}));
    ASSERT_EQ(h.edges.size(), 4u);
    EXPECT_EQ(h.edges.front(), 1.0);
    EXPECT_EQ(h.edges.back(), 3.0);
    // Values on inner edges go up; the maximum stays in the last bin.
    Histogram e = numpy_histogram(std::vector<double>{0, 1, 2, 3, 4}, 4);
    // With edges 0, 1, 2, 3 and 4, the last bin is closed at both ends and takes 3 as well as 4.
    EXPECT_EQ(e.counts, (std::vector<int64_t>{1, 1, 1, 2}));
    // Equal values have no range, so it is widened by half on each side to 4.5 and 5.5. The inner
    // edge is then 5, and both values go up into the second bin.
    Histogram one = numpy_histogram(std::vector<double>{5, 5}, 2);
    EXPECT_EQ(one.edges.front(), 4.5);
    EXPECT_EQ(one.counts, (std::vector<int64_t>{0, 2}));
    EXPECT_THROW(numpy_histogram(std::vector<double>{}, 3), std::invalid_argument);
    EXPECT_THROW(numpy_histogram(std::vector<double>{1, 2}, 0), std::invalid_argument);
    EXPECT_THROW(numpy_histogram(std::vector<double>{1, INFINITY}, 2), std::invalid_argument);
}

TEST(ProfileDensity, ScottBandwidthAndKdeMatchScipy) {
    // scipy.stats.gaussian_kde([1, 2, 2, 3]): kernel sd 0.6188..., density at the
    // midpoints 4/3, 2, 8/3: 0.3241, 0.4097, 0.3241.
    std::vector<double> x{1, 2, 2, 3};
    const double h = scott_bandwidth(x);
    // The sample variance is 2 / 3 (squared deviations 1, 0, 0, 1 over n - 1) and the factor is n
    // to the power -1/5: 0.8165 * 0.7579 = 0.6188.
    EXPECT_NEAR(h, std::sqrt(2.0 / 3.0) * std::pow(4.0, -0.2), 1e-15);
    GaussianKde kde(x, h);
    EXPECT_NEAR(kde(4.0 / 3.0), 0.3241, 1e-4);
    EXPECT_NEAR(kde(2.0), 0.4097, 1e-4);
    // A bandwidth needs a spread above zero: one value, equal values and a NaN are each refused.
    EXPECT_THROW(scott_bandwidth(std::vector<double>{3}), std::invalid_argument);
    EXPECT_THROW(scott_bandwidth(std::vector<double>{3, 3, 3}), std::invalid_argument);
    EXPECT_THROW(scott_bandwidth(std::vector<double>{3, kNaN}), std::invalid_argument);
}

TEST(ProfileDistinct, HashedAndSortedCountsAgree) {
    std::mt19937_64 g(11);
    for (int distinct : {1, 5, 70000}) {  // the last one is past the hashing cap
        std::uniform_int_distribution<int> u(0, distinct - 1);
        std::vector<double> x(200000);
        // Halves and small whole numbers are exact in float64, so equal draws give identical
        // values and the distinct count is not blurred by rounding.
        for (double& v : x) v = u(g) * 0.5 - 3;
        x[7] = kNaN;
        // With 70000 values 0.0 can occur in its own right, and -0.0 must be counted with it
        // rather than apart.
        x[9] = -0.0;
        Distinct<double> h = distinct_counts(x);
        Distinct<double> s = distinct_of_sorted(sorted_nan_last(x));
        ASSERT_EQ(h.values.size(), s.values.size());
        // The loop stops before the last value because that is NaN, which an equality check would
        // fail; it is tested by itself afterwards.
        for (std::size_t i = 0; i + 1 < s.values.size(); ++i) EXPECT_EQ(h.values[i], s.values[i]);
        EXPECT_TRUE(std::isnan(h.values.back()));
        EXPECT_EQ(h.counts, s.counts);
        Coded c = code_values(x);
        for (std::size_t i = 0; i < x.size(); i += 997) {
            // Codes must lead back to the value they came from; a sample of every 997th row is
            // read.
            const double v = c.values[static_cast<std::size_t>(c.codes[i])];
            if (std::isnan(x[i])) EXPECT_TRUE(std::isnan(v)); else EXPECT_EQ(v, x[i]);
        }
    }
}

TEST(ProfileDistinct, WholeNumbersOverAShortRangeAndStrides) {
    // Whole numbers (counted in slots), a fraction (hashed), and every third value of a table.
    for (double frac : {0.0, 0.25}) {
        std::vector<double> table;
        for (int i = 0; i < 3000; ++i) {
            // 7919 leaves 2 when divided by 13, so the column runs through all 13 values from -6
            // to 6, shifted by frac.
            table.push_back((i * 7919) % 13 - 6 + frac);
            table.push_back(i % 5 == 0 ? kNaN : 1.0);
            // The third column is a guard: a wrong stride or start would bring -1e300 into the
            // distinct values.
            table.push_back(-1e300);
        }
        // The arguments are the first cell, the number of rows and the step between cells, so this
        // reads column 0.
        Distinct<double> d = distinct_counts(table.data(), 3000, 3);
        std::vector<double> col;
        for (int i = 0; i < 3000; ++i) col.push_back(table[3 * i]);
        Distinct<double> s = distinct_of_sorted(sorted_nan_last(col));
        EXPECT_EQ(d.values, s.values);
        EXPECT_EQ(d.counts, s.counts);
        // Starting one cell later reads column 1, whose two values are 1.0 with code 0 and NaN
        // with code 1.
        Coded c = code_values(table.data() + 1, 3000, 3);
        ASSERT_EQ(c.values.size(), 2u);
        for (int i = 0; i < 3000; ++i) EXPECT_EQ(c.codes[i], i % 5 == 0 ? 1 : 0);
    }
}

TEST(ProfileOrder, ClusteredCopyKeepsTheValuesAndGroupsThem) {
    std::mt19937_64 g(5);
    std::lognormal_distribution<double> ld;
    std::vector<double> x(100000);
    for (double& v : x) v = ld(g);
    x[3] = kNaN;
    std::vector<double> c = clustered_copy(x);
    EXPECT_TRUE(std::isnan(c.back()));
    // The one NaN sits at the end and is dropped, so the copy can be sorted and compared with the
    // present values of x.
    std::vector<double> a(c.begin(), c.end() - 1), b;
    for (double v : x)
        if (!std::isnan(v)) b.push_back(v);
    std::vector<double> sa = a, sb = b;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    EXPECT_EQ(sa, sb);
    // Blocks of 2048 neighbours span a small part of the range.
    double widest = 0;
    // Only whole blocks are measured: 99999 values make 48 of them, and the shorter tail is left
    // out.
    for (std::size_t i = 0; i + 2048 <= a.size(); i += 2048) {
        auto [lo, hi] = std::minmax_element(a.begin() + static_cast<std::ptrdiff_t>(i),
                                            a.begin() + static_cast<std::ptrdiff_t>(i + 2048));
        widest = std::max(widest, *hi - *lo);
    }
    // The bound is 5% of the whole range, wide enough for the sparse upper tail of a lognormal
    // sample.
    EXPECT_LT(widest, 0.05 * (sb.back() - sb.front()));
    // A column of one value has a range of zero, which must not upset the grouping.
    EXPECT_EQ(clustered_copy(std::vector<double>{2, 2, 2}), (std::vector<double>{2, 2, 2}));
}

TEST(ProfileQuantile, SelectionEqualsTheSortedForm) {
    std::mt19937_64 g(9);
    std::normal_distribution<double> nd;
    for (std::size_t n : {1u, 2u, 7u, 1000u, 1001u}) {
        std::vector<double> x(n);
        for (double& v : x) v = std::round(nd(g) * 3);
        std::vector<double> s = x;
        std::sort(s.begin(), s.end());
        // Equality is exact, so selection has to read the same neighbours and interpolate the same
        // way. For 1000 values q = 0.25 falls at 249.75, between two of them; for 1001 it falls on
        // 250.
        for (double q : {0.0, 0.25, 0.5, 0.75, 1.0}) EXPECT_EQ(quantile_unsorted(x, q), quantile_of_sorted(s, q));
    }
}

TEST(ProfileDistinct, WholeNumbersBeyondFloat64AreKeptApart) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    // 2^53 + 1 has no float64 of its own and rounds to 2^53, so any passage through double would
    // merge the two.
    constexpr int64_t k53 = int64_t{1} << 53;
    // Short ranges (slots) and wide ones (sorted), with neighbours float64 cannot tell apart.
    const std::vector<std::vector<int64_t>> cases = {
        {k53 + 1, k53, k53 + 1, k53 + 2},
        {kMax, kMax - 1, kMax, kMax - 2},
        {kMin, kMin + 1, kMin},
        {kMin, kMax, 0, kMax, kMin + 1, -1},
        {7},
        {},
    };
    // The span from kMin to kMax is 2^64 - 1, more than int64_t holds, so the range of such a
    // column cannot be taken as a signed difference.
    for (const auto& x : cases) {
        std::map<int64_t, int64_t> ref;
        for (int64_t v : x) ++ref[v];
        Distinct<int64_t> d = distinct_ints(x);
        CodedInts c = code_ints(x);
        ASSERT_EQ(d.values.size(), ref.size());
        ASSERT_EQ(c.values, d.values);
        ASSERT_EQ(c.codes.size(), x.size());
        std::size_t k = 0;
        // The map iterates in ascending order, the order the distinct values must come in, so k
        // walks both together.
        for (const auto& [v, n] : ref) {
            EXPECT_EQ(d.values[k], v);
            EXPECT_EQ(d.counts[k], n);
            ++k;
        }
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(c.values[static_cast<std::size_t>(c.codes[i])], x[i]);
    }
    // Many rows over a short range far from zero take the slots; their codes follow the order.
    std::vector<int64_t> x(5000);
    // 7919 shares no factor with 300, so 5000 rows reach all 300 offsets, and the values end
    // exactly at kMax.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = kMax - static_cast<int64_t>((i * 7919) % 300);
    Distinct<int64_t> d = distinct_ints(x);
    ASSERT_EQ(d.values.size(), 300u);
    EXPECT_EQ(d.values.front(), kMax - 299);
    EXPECT_EQ(d.values.back(), kMax);
    CodedInts c = code_ints(x);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(c.values[static_cast<std::size_t>(c.codes[i])], x[i]);
}

// Distinct values weighted by their rows give what the rows themselves give.
TEST(Weighted, EqualsTheRowsTheCountsStandFor) {
    const std::vector<double> values{-1.5, 0.0, 2.25, 7.0, 9.5};
    const std::vector<int64_t> counts{3, 1, 4, 2, 5};
    std::vector<double> rows;
    // The values ascend, so the 15 rows written out are already sorted, as quantile_of_sorted
    // needs.
    for (std::size_t i = 0; i < values.size(); ++i) rows.insert(rows.end(), static_cast<std::size_t>(counts[i]), values[i]);
    // Positions count rows, not distinct values: q = 0.25 falls at 0.25 * 14 = 3.5, halfway
    // between 0.0 and 2.25, so the quantile is 1.125.
    for (double q : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0})
        EXPECT_DOUBLE_EQ(weighted_quantile_of_sorted(values, counts, q), quantile_of_sorted(rows, q)) << q;
    for (int64_t bins : {1, 3, 7, 20}) {
        const Histogram w = weighted_histogram(values, counts, bins), r = numpy_histogram(rows, bins);
        // Edges and counts must match exactly: the edges depend only on the extremes and the bin
        // count, and each value puts its whole count into one bin.
        EXPECT_EQ(w.edges, r.edges);
        EXPECT_EQ(w.counts, r.counts);
    }
    EXPECT_NEAR(weighted_scott_bandwidth(values, counts), scott_bandwidth(rows), 1e-12);
    const double h = scott_bandwidth(rows);
    const std::vector<double> points{-2.0, 0.5, 4.0, 9.5};
    const std::vector<double> d = weighted_density(values, counts, h, points);
    GaussianKde kde(rows, h);
    // The tolerance scales with the density, so a point in a thin tail is held to the same
    // relative accuracy.
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(d[i], kde(points[i]), 1e-12 * kde(points[i]));
    EXPECT_THROW(weighted_histogram(values, std::vector<int64_t>{1, 2}, 3), std::invalid_argument);
    // Nine rows of one value still have no spread, so the weighted form refuses them as the plain
    // one does.
    EXPECT_THROW(weighted_scott_bandwidth(std::vector<double>{2.0}, std::vector<int64_t>{9}), std::invalid_argument);
}

namespace {
// The moments of rows read as one part: their mean and spread two-pass, the infinities counted.
Moments rows_moments(const std::vector<double>& rows) {
    std::vector<double> values;
    std::vector<int64_t> ones;
    // Each row enters with count 1, missing ones included; it is left to weighted_moments to keep
    // NaN out of the present count.
    for (double v : rows) values.push_back(v), ones.push_back(1);
    return weighted_moments(values, ones);
}
}  // namespace

// Parts merged in any cut give the moments of all rows; a part merged into an empty one is kept
// bit for bit; the infinities and missing values rule the mean and spread as numpy's reductions do.
TEST(ProfileMoments, PartsMergeToTheMomentsOfAllRows) {
    const double inf = INFINITY;
    struct Case {
        const char* name;
        std::vector<double> rows;
        std::vector<std::size_t> cuts;  // part boundaries
        // The spread divides by n, not n - 1: 1, 2, 3, 4, 10 have mean 4 and squared deviations 9,
        // 4, 1, 0, 36, so 50 / 5 = 10 under the root.
        double mean, sd;                // of all present rows (NaN: none)
    };
    // In the last case the squares are near 1e18, where float64 steps by 128, so a spread of 1.25
    // taken from summed squares would be lost.
    const std::vector<Case> cases = {
        {"one part", {1, 2, 3, 4}, {}, 2.5, std::sqrt(1.25)},
        {"unequal parts", {1, 2, 3, 4, 10}, {1, 4}, 4.0, std::sqrt(10.0)},
        {"an empty part", {1, 2, 3, 4, 10}, {0, 0, 2}, 4.0, std::sqrt(10.0)},
        {"missing values", {kNaN, 1, kNaN, 3}, {2}, 2.0, 1.0},
        {"all missing", {kNaN, kNaN}, {1}, kNaN, kNaN},
        {"no rows", {}, {}, kNaN, kNaN},
        {"a positive infinity", {1, inf, 3}, {1}, inf, kNaN},
        {"a negative infinity", {-inf, 1}, {1}, -inf, kNaN},
        {"both infinities", {inf, 1, -inf}, {2}, kNaN, kNaN},
        {"far from zero", {1e9 + 1, 1e9 + 2, 1e9 + 3, 1e9 + 4}, {1, 3}, 1e9 + 2.5, std::sqrt(1.25)},
    };
    for (const Case& c : cases) {
        Moments merged;
        std::size_t from = 0;
        std::vector<std::size_t> ends = c.cuts;
        // The row count closes the last part. Repeated cuts give empty parts: 0, 0, 2 over five
        // rows yields two empty ones, then two rows, then three.
        ends.push_back(c.rows.size());
        for (std::size_t to : ends) {
            merge_moments(merged, rows_moments(std::vector<double>(c.rows.begin() + from, c.rows.begin() + to)));
            from = to;
        }
        const Moments whole = rows_moments(c.rows);
        EXPECT_EQ(merged.present, whole.present) << c.name;
        EXPECT_EQ(merged.pos, whole.pos) << c.name;
        EXPECT_EQ(merged.neg, whole.neg) << c.name;
        // Equality has to hold even where no row is present, so the extremes of an empty part
        // cannot be NaN.
        EXPECT_EQ(merged.lo, whole.lo) << c.name;
        EXPECT_EQ(merged.hi, whole.hi) << c.name;
        // NaN equals nothing and the difference of two equal infinities is NaN, so only finite
        // results can be compared within a tolerance.
        for (auto [got, want] : {std::pair{mean_of(merged), c.mean}, std::pair{std_of(merged), c.sd}}) {
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << c.name;
            else if (std::isinf(want))
                EXPECT_EQ(got, want) << c.name;
            else
                EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << c.name;
        }
    }
    // The mean and sd are inexact fractions, so multiplying by the count and dividing again might
    // change their last bit; a merge into an empty part has to copy them.
    Moments one{.present = 3, .pos = 0, .neg = 0, .mean = 0.1 + 0.2, .sd = 1.0 / 3.0, .lo = -1, .hi = 2};
    Moments empty;
    merge_moments(empty, one);
    EXPECT_EQ(empty.mean, one.mean);
    EXPECT_EQ(empty.sd, one.sd);
    EXPECT_EQ(empty.present, 3);
    // A value listed with a count of 0 is refused, and so is a value without a count.
    EXPECT_THROW(weighted_moments(std::vector<double>{1.0}, std::vector<int64_t>{0}), std::invalid_argument);
    EXPECT_THROW(weighted_moments(std::vector<double>{1.0}, std::vector<int64_t>{}), std::invalid_argument);
}

// The median and quartiles of counted values are numpy's of the rows they stand for, to the bit.
TEST(ProfileMoments, MedianAndQuartilesOfCountedValuesAreThoseOfTheRows) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<int64_t> counts;
    };
    const std::vector<Case> cases = {
        {"one row", {2.5}, {1}},
        {"odd rows", {-1, 0.1, 0.2, 7}, {1, 2, 3, 1}},
        {"even rows", {-1, 0.1, 0.2, 7}, {2, 2, 3, 1}},
        {"one value many rows", {3.25}, {6}},
        {"far apart", {-1e300, 1e-300, 1e300}, {1, 1, 2}},
        {"infinities", {-INFINITY, 1, INFINITY}, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<double> rows;
        for (std::size_t i = 0; i < c.values.size(); ++i) rows.insert(rows.end(), static_cast<std::size_t>(c.counts[i]), c.values[i]);
        const std::size_t n = rows.size();
        // For counts 1, 2, 3, 1 the seven rows have their middle at rows[3] = 0.2; for 2, 2, 3, 1
        // the eight rows average rows[3] and rows[4], 0.1 and 0.2.
        const double median = n % 2 ? rows[n / 2] : (rows[n / 2 - 1] + rows[n / 2]) / 2;
        const std::array<double, 4> got = median_and_quartiles(c.values, c.counts);
        // The median comes first and the quantile at 0.5 third. One averages the two middle rows
        // and the other interpolates, so they are checked apart and need not agree to the bit.
        const std::array<double, 4> want{median, quantile_of_sorted(rows, 0.25), quantile_of_sorted(rows, 0.5),
                                         quantile_of_sorted(rows, 0.75)};
        for (std::size_t i = 0; i < 4; ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(got[i])) << c.name << " " << i;
            else
                EXPECT_EQ(got[i], want[i]) << c.name << " " << i;
        }
    }
    // No values at all give four NaNs rather than an exception.
    for (double v : median_and_quartiles({}, {})) EXPECT_TRUE(std::isnan(v));
    EXPECT_THROW(median_and_quartiles(std::vector<double>{1.0, 2.0}, std::vector<int64_t>{1}), std::invalid_argument);
}

// Parts counted apart and merged hold the distinct values and counts of all their rows; past
// the cap, in any part or only once merged, none are kept.
TEST(ProfileDistinct, PartsMergeToTheCountsOfAllRows) {
    const double inf = INFINITY;
    // Near 2^60 float64 steps by 256, so big and big + 1 would be one value if they passed through
    // double.
    constexpr int64_t big = int64_t{1} << 60;
    struct Case {
        const char* name;
        std::vector<double> rows;
        std::vector<std::size_t> cuts;  // part boundaries
        // A cap of 0 means no limit; otherwise it is the largest number of distinct present values
        // that is kept.
        std::size_t cap;
        std::vector<double> values;  // of all rows (empty and over: past the cap)
        std::vector<int64_t> counts;
        int64_t missing;
        bool over;
    };
    const std::vector<Case> cases = {
        {"one part", {3, 1, 3, 2}, {}, 0, {1, 2, 3}, {1, 1, 2}, 0, false},
        {"values in both parts", {3, 1, 3, 2, 1, 5}, {3}, 0, {1, 2, 3, 5}, {2, 1, 2, 1}, 0, false},
        {"an empty part", {2, 2, 1}, {0, 0, 1}, 0, {1, 2}, {1, 2}, 0, false},
        {"missing values apart", {kNaN, 1, kNaN, kNaN}, {2}, 0, {1}, {1}, 3, false},
        {"zero of both signs is one value", {-0.0, 1, 0.0}, {2}, 0, {0, 1}, {2, 1}, 0, false},
        {"infinities are values", {inf, -inf, 1, inf}, {1, 3}, 0, {-inf, 1, inf}, {1, 1, 2}, 0, false},
        {"within the cap", {1, 2, 1, 2}, {1, 2}, 2, {1, 2}, {2, 2}, 0, false},
        {"past the cap once merged", {1, 2, 3}, {1, 2}, 2, {}, {}, 0, true},
        {"past the cap in one part", {1, 2, 3, kNaN, 1}, {3}, 2, {}, {}, 1, true},
    };
    for (const Case& c : cases) {
        DistinctPart<double> merged;
        std::size_t from = 0;
        std::vector<std::size_t> ends = c.cuts;
        ends.push_back(c.rows.size());
        for (std::size_t to : ends) {
            const std::span<const double> part(c.rows.data() + from, to - from);
            // The cap is given to both steps: parts holding 1, 2 and 3 are each within a cap of 2
            // and pass it only when the third is merged.
            merge_distinct_parts(merged, distinct_part(part, c.cap), c.cap);
            from = to;
        }
        // Rows and missing values go on being counted past the cap; only the list of values and
        // its counts are given up.
        EXPECT_EQ(merged.rows, static_cast<int64_t>(c.rows.size())) << c.name;
        EXPECT_EQ(merged.missing, c.missing) << c.name;
        EXPECT_EQ(merged.over, c.over) << c.name;
        EXPECT_EQ(merged.d.values, c.values) << c.name;
        EXPECT_EQ(merged.d.counts, c.counts) << c.name;
        // Without a cap the result may not depend on the cuts, so counting all rows in one go must
        // give the same lists.
        if (c.cap == 0) {
            const DistinctPart<double> whole = distinct_part(c.rows, 0);
            EXPECT_EQ(whole.d.values, merged.d.values) << c.name;
            EXPECT_EQ(whole.d.counts, merged.d.counts) << c.name;
        }
    }
    // Whole numbers float64 cannot hold apart stay apart.
    const std::vector<int64_t> ints = {big + 1, big, big + 1, -3, big};
    // The first part holds big + 1 and big, the second big + 1, -3 and big, so the merge has to
    // interleave new values with shared ones.
    DistinctPart<int64_t> merged = distinct_part(std::span<const int64_t>(ints.data(), 2), 0);
    merge_distinct_parts(merged, distinct_part(std::span<const int64_t>(ints.data() + 2, 3), 0), 0);
    EXPECT_EQ(merged.d.values, (std::vector<int64_t>{-3, big, big + 1}));
    EXPECT_EQ(merged.d.counts, (std::vector<int64_t>{1, 2, 2}));
    EXPECT_EQ(merged.rows, 5);
    DistinctPart<int64_t> broken;
    // A value without a matching count makes the part inconsistent, and the merge refuses it.
    broken.d.values = {1};
    EXPECT_THROW(merge_distinct_parts(merged, broken, 0), std::invalid_argument);
}
