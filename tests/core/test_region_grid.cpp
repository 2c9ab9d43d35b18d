#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <limits>
#include <stdexcept>
#include <vector>

#include "orvex/core/linspace.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/weak_histogram.hpp"

using namespace orvex::core;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(NumpyLinspace, EndsExactAndConstantRange) {
    auto y = numpy_linspace(0.1, 0.7, 7);
    ASSERT_EQ(y.size(), 7u);
    EXPECT_EQ(y.front(), 0.1);
    EXPECT_EQ(y.back(), 0.7);
    // numpy: i * step + start, rounded after the product.
    const double step = (0.7 - 0.1) / 6;
    for (int i = 0; i < 6; ++i) {
        volatile double p = i * step;
        EXPECT_EQ(y[i], p + 0.1) << i;
    }
    EXPECT_EQ(numpy_linspace(3, 3, 4), (std::vector<double>{3, 3, 3, 3}));
    EXPECT_EQ(numpy_linspace(2, 5, 1), (std::vector<double>{2}));
    EXPECT_TRUE(numpy_linspace(2, 5, 0).empty());
}

TEST(GridCover, HalfOpenClosedAndOutside) {
    std::vector<double> g{0, 1, 2, 3, 4};
    auto s = grid_cover(g, 1, 3, false);
    EXPECT_EQ(s.begin, 1u);
    EXPECT_EQ(s.end, 3u);
    s = grid_cover(g, 1, 3, true);
    EXPECT_EQ(s.end, 4u);
    EXPECT_TRUE(grid_cover(g, 5, 9, true).empty());
    EXPECT_TRUE(grid_cover(g, 3, 1, true).empty());
    EXPECT_TRUE(grid_cover(g, kNaN, 3, true).empty());
    EXPECT_EQ(grid_cover(g, -kInf, kInf, false).size(), 5u);
}

TEST(NearestGridPoint, NarrowIntervalsAndOutside) {
    std::vector<double> g{0, 1, 2, 3};
    std::size_t p = 99;
    ASSERT_TRUE(nearest_grid_point(g, 1.2, 1.3, p));
    EXPECT_EQ(p, 1u);
    ASSERT_TRUE(nearest_grid_point(g, 2.6, 2.7, p));
    EXPECT_EQ(p, 3u);
    ASSERT_TRUE(nearest_grid_point(g, -5, 0.1, p));  // only the part inside the range counts
    EXPECT_EQ(p, 0u);
    EXPECT_FALSE(nearest_grid_point(g, 3.5, 4, p));
    EXPECT_FALSE(nearest_grid_point(g, 2, 1, p));
    EXPECT_FALSE(nearest_grid_point(g, kNaN, 1, p));
}

// Elementwise equality that takes NaN as equal to NaN.
static void expect_curve(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "point " << i << " is " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << "point " << i;
    }
}

TEST(ScoreCurve, LastRuleWinsGapsHoldNoScoreAndMaxCloses) {
    std::vector<double> g{0, 1, 2, 3, 4};
    // [0, 2) = 5, [2, 4] = 7 (closed at the max), then [1, 3) = 9 over both.
    std::vector<CurveRule> rules{{0, 2, 5}, {2, 4, 7}, {1, 3, 9}};
    expect_curve(score_curve(g, rules, 4), {5, 9, 9, 7, 7});
    // Same rules with the max elsewhere: 4 is no longer covered, and no row lies there.
    expect_curve(score_curve(g, rules, 10), {5, 9, 9, 7, kNaN});
    // A stretch without rules or rows is a gap, never 0; a rule outside the range changes nothing.
    std::vector<CurveRule> gap{{0, 1, 3}, {3, 4, 4}, {7, 9, 1}};
    expect_curve(score_curve(g, gap, 4), {3, kNaN, kNaN, 4, 4});
    // A rule spanning the whole feature (no split on it) sets every point.
    std::vector<CurveRule> whole{{-kInf, kInf, 2.5}};
    expect_curve(score_curve(g, whole, 4), std::vector<double>(5, 2.5));
    // A rule whose box holds no rows (NaN) stays a gap over the rule before it.
    std::vector<CurveRule> empty_box{{0, 4, 6}, {1, 3, kNaN}};
    expect_curve(score_curve(g, empty_box, 4), {6, kNaN, kNaN, 6, 6});
}

TEST(ScoreCurve, UncoveredStretchTakesItsOwnRowsMean) {
    std::vector<double> g{0, 1, 2, 3, 4, 5, 6};
    // Rules cover [0, 1) and [5, 6]; 1 .. 4 is bare. Rows at 1.5, 3.5 and 4 score 2, 6 and 4;
    // rows inside the rules (0.5, 5.5) and missing rows (NaN) stay out of the stretch.
    std::vector<CurveRule> rules{{0, 1, 3}, {5, 6, 8}};
    std::vector<double> x{0.5, 1.5, kNaN, 3.5, 5.5, 4.0};
    std::vector<double> s{100, 2, 100, 6, 100, 4};
    expect_curve(score_curve(g, rules, 6, x, s), {3, 4, 4, 4, 4, 8, 8});
    // Two bare stretches each take their own rows; one without rows is a gap.
    std::vector<CurveRule> split{{0, 1, 3}, {3, 4, 7}, {6, 6, 9}};
    std::vector<double> x2{1.0, 2.0, 0.2};
    std::vector<double> s2{4, 5, 100};
    expect_curve(score_curve(g, split, 6, x2, s2), {3, 4.5, 4.5, 7, kNaN, kNaN, 9});
    std::vector<double> short_scores{1};
    EXPECT_THROW(score_curve(g, rules, 6, x, short_scores), std::invalid_argument);
}

TEST(ScoreCurve, MatchesPlainAssignmentOnManyOverlaps) {
    auto g = numpy_linspace(0, 1, 301);
    std::vector<CurveRule> rules;
    for (int k = 0; k < 60; ++k) {
        double lb = std::fmod(k * 0.137, 1.0), ub = lb + std::fmod(k * 0.071, 0.5);
        rules.push_back({lb, ub, static_cast<double>(k)});
    }
    rules.push_back({0.5, 1.0, -1});
    std::vector<double> expect(g.size(), kNaN);
    for (const auto& r : rules)
        for (std::size_t i = 0; i < g.size(); ++i)
            if (g[i] >= r.lb && (r.ub == 1.0 ? g[i] <= r.ub : g[i] < r.ub)) expect[i] = r.value;
    expect_curve(score_curve(g, rules, 1.0), expect);
}

TEST(RegionMap, PaintsInDisplayOrderWithLabels) {
    std::vector<double> x1{0, 1, 2, 3}, x2{0, 10, 20, 30};
    std::vector<double> img(16);
    // Region 0: x1 in [0, 2), x2 in [20, 30] (closed at the max).
    std::vector<MapRegion> regions{{0, 2, 20, 30, false, true}};
    auto labels = paint_region_map(x1, x2, regions, img);
    // Rows run over x2 from its largest point down.
    std::vector<double> expect{1, 1, -1, -1,  //
                               1, 1, -1, -1,  //
                               -1, -1, -1, -1,  //
                               -1, -1, -1, -1};
    EXPECT_EQ(img, expect);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_DOUBLE_EQ(labels[0].x, (0.5 - 0.04) / 4);
    EXPECT_DOUBLE_EQ(labels[0].y, (2.5 - 0.06) / 4);
}

TEST(RegionMap, ColoursCycleLaterWinsAndNarrowRegionsShow) {
    auto x1 = numpy_linspace(0, 1, 11), x2 = numpy_linspace(0, 1, 11);
    std::vector<double> img(121);
    std::vector<MapRegion> regions;
    for (int k = 0; k < 6; ++k) regions.push_back({0.1 * k, 0.1 * k + 0.1, 0, 1, false, true});
    regions.push_back({0.0, 0.25, 0.0, 0.25});   // 6: over regions 0..2 at the bottom left
    regions.push_back({0.93, 0.94, 0.93, 0.94});  // 7: narrower than the spacing
    regions.push_back({2, 3, 0, 1, false, true});  // 8: outside the map
    auto labels = paint_region_map(x1, x2, regions, img);
    auto cell = [&](std::size_t i1, std::size_t i2) { return img[(10 - i2) * 11 + i1]; };
    EXPECT_EQ(cell(1, 5), 2);
    EXPECT_EQ(cell(5, 5), 1);  // region 5 takes colour (5 mod 5) + 1
    EXPECT_EQ(cell(0, 0), 2);  // region 6
    EXPECT_EQ(cell(2, 2), 2);
    EXPECT_EQ(cell(3, 3), 4);  // region 3 stays outside region 6
    EXPECT_EQ(cell(9, 9), 3);  // region 7 on its nearest point, over nothing
    EXPECT_EQ(cell(8, 9), -1);
    EXPECT_FALSE(std::isnan(labels[7].x));
    EXPECT_TRUE(std::isnan(labels[8].x));
    EXPECT_THROW(paint_region_map(x1, x2, regions, std::span<double>(img.data(), 10)),
                 std::invalid_argument);
}

TEST(WeakShareHistogram, BinsDensityShareAndWidth) {
    // Two distinct values: two bins [0, 0.5) and [0.5, 1].
    std::vector<double> v{0, 0, 1, 1, 1};
    std::vector<uint8_t> weak{1, 0, 1, 1, 1};
    auto h = weak_share_histogram(v, weak, 10);
    EXPECT_EQ(h.edges, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(h.centers, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(h.width, 0.5);
    EXPECT_DOUBLE_EQ(h.density[0], 2.0 / 0.5 / 5);
    EXPECT_DOUBLE_EQ(h.density[1], 3.0 / 0.5 / 5);
    EXPECT_EQ(h.share, (std::vector<double>{0.5, 1.0}));

    // An empty bin has no share; the maximum falls in the last bin.
    std::vector<double> w{0, 3, 3, 3};
    auto g = weak_share_histogram(w, std::vector<uint8_t>{0, 0, 1, 0}, 3);
    EXPECT_EQ(g.edges.size(), 3u);  // two distinct values cap the bins at 2
    std::vector<double> many{0, 1, 2, 9};
    auto m = weak_share_histogram(many, std::vector<uint8_t>{1, 1, 1, 1}, 3);
    EXPECT_EQ(m.edges, (std::vector<double>{0, 3, 6, 9}));
    EXPECT_TRUE(std::isnan(m.share[1]));
    EXPECT_EQ(m.density[1], 0);
    EXPECT_EQ(m.share[2], 1);
}

TEST(WeakShareHistogram, SingleValueTakesWidthFromEdges) {
    std::vector<double> v{4, 4, 4};
    auto h = weak_share_histogram(v, std::vector<uint8_t>{1, 0, 0}, 10);
    EXPECT_EQ(h.edges, (std::vector<double>{3.5, 4.5}));
    EXPECT_EQ(h.width, 1.0);
    EXPECT_DOUBLE_EQ(h.share[0], 1.0 / 3);
}

TEST(WeakShareHistogram, PartsCountedIntoMergedBinsGiveTheWhole) {
    std::vector<double> v{0, 3, 3, 3, 1.5, 7, 7, 2, 0, 6.25};
    std::vector<uint8_t> weak{1, 0, 1, 0, 0, 1, 1, 0, 0, 1};
    auto whole = weak_share_histogram(v, weak, 4);
    std::vector<double> edges = weak_share_edges(0, 7, 6, 4);
    EXPECT_EQ(edges, whole.edges);
    std::vector<std::int64_t> count, weak_count;
    const std::pair<std::size_t, std::size_t> parts[] = {{0, 3}, {3, 3}, {3, 7}, {7, 10}};  // one empty
    for (auto [at, end] : parts)
        weak_share_count(std::span(v).subspan(at, end - at), std::span(weak).subspan(at, end - at), edges, count,
                         weak_count);
    auto merged = weak_share_of_counts(edges, count, weak_count);
    EXPECT_EQ(merged.density, whole.density);
    EXPECT_EQ(merged.centers, whole.centers);
    EXPECT_EQ(merged.width, whole.width);
    for (std::size_t b = 0; b < whole.share.size(); ++b)
        EXPECT_TRUE(merged.share[b] == whole.share[b] || (std::isnan(merged.share[b]) && std::isnan(whole.share[b])));
    EXPECT_THROW(weak_share_edges(0, 1, 0, 4), std::invalid_argument);
    EXPECT_THROW(weak_share_edges(0, kNaN, 2, 4), std::invalid_argument);
}

TEST(WeakShareHistogram, RejectsBadInput) {
    std::vector<uint8_t> f{0, 0};
    EXPECT_THROW(weak_share_histogram(std::vector<double>{}, std::vector<uint8_t>{}, 3), std::invalid_argument);
    EXPECT_THROW(weak_share_histogram(std::vector<double>{1, kNaN}, f, 3), std::invalid_argument);
    EXPECT_THROW(weak_share_histogram(std::vector<double>{1, 2}, std::vector<uint8_t>{0}, 3),
                 std::invalid_argument);
    EXPECT_THROW(weak_share_histogram(std::vector<double>{1, 2}, f, 0), std::invalid_argument);
    // Two distinct values one ulp apart cannot make two finite bins.
    EXPECT_THROW(weak_share_histogram(std::vector<double>{1, std::nextafter(1.0, 2.0)}, f, 2),
                 std::invalid_argument);
}

TEST(WeakFlags, EqualIsWeakForBothSigns) {
    std::vector<double> s{1, 2, 3, kNaN};
    EXPECT_EQ(weak_flags(s, -1, 2), (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(weak_flags(s, 1, 2), (std::vector<uint8_t>{1, 1, 0, 0}));
}
