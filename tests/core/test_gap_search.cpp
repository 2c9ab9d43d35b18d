/*
 * Checks the search for value ranges where test scores differ from train scores, from the gap of
 * one sample up to whole regions. The stages build on each other: edges are cut from the test
 * values, bin_boxes turns them into boxes, measure_boxes fills in counts and gaps, and bin_search
 * joins detected bins into regions and lists the rules. Edges must match numpy to the last bit,
 * and the one-pass measurement must match a plain mask per box. Leaf boxes, with a condition on up
 * to two columns, are checked at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/gap_measure.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/stats.hpp"

using namespace orvex::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// ---- per-sample gap ----------------------------------------------------------

TEST(NeighbourGap, TestMinusMeanOfNeighbours) {
    std::vector<double> test{4.0, 1.0};
    std::vector<double> train{1.0, 3.0, 5.0};
    // Two neighbours per test row, stored one row after the other. Row 0 takes train rows 0 and 1:
    // 4 - (1 + 3) / 2 = 2. Row 1 names train row 2 twice and it counts twice: 1 - 5 = -4.
    std::vector<int64_t> nb{0, 1, 2, 2};
    auto g = neighbour_gap(test, train, nb, 2);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_DOUBLE_EQ(g[0], 2.0);
    EXPECT_DOUBLE_EQ(g[1], -4.0);
}

TEST(NeighbourGap, RefusesBadTables) {
    std::vector<double> test{1.0}, train{1.0, 2.0};
    EXPECT_THROW(neighbour_gap(test, train, std::vector<int64_t>{2}, 1), std::out_of_range);
    EXPECT_THROW(neighbour_gap(test, train, std::vector<int64_t>{-1}, 1), std::out_of_range);
    EXPECT_THROW(neighbour_gap(test, train, std::vector<int64_t>{0, 1}, 1), std::invalid_argument);
    // With k = 0 an empty table has just the length expected, so k has to be refused for itself;
    // otherwise the mean would divide by zero.
    EXPECT_THROW(neighbour_gap(test, train, std::vector<int64_t>{}, 0), std::invalid_argument);
}

// ---- edges and strips --------------------------------------------------------

TEST(HistogramEdges, MatchNumpy) {
    // Values np.histogram returns for the same data.
    EXPECT_EQ(histogram_edges(std::vector<double>{0, 1, 10}, 3),
              (std::vector<double>{0.0, 3.3333333333333335, 6.666666666666667, 10.0}));
    // Compared without tolerance: the second edge must come out as 1.5000000000000002 and not 1.5.
    // A rearranged formula that is equal on paper can fail here, and would move values lying on an
    // edge to another bin.
    EXPECT_EQ(histogram_edges(std::vector<double>{0.1, 0.7, 2.3, 9.9}, 7),
              (std::vector<double>{0.1, 1.5000000000000002, 2.9000000000000004, 4.3, 5.7, 7.1000000000000005,
                                   8.5, 9.9}));
    EXPECT_EQ(histogram_edges(std::vector<double>{-3.2, 1e-3, 17.5}, 10),
              (std::vector<double>{-3.2, -1.1300000000000003, 0.9399999999999995, 3.009999999999999,
                                   5.079999999999999, 7.1499999999999995, 9.219999999999999, 11.29, 13.36,
                                   15.43, 17.5}));
    // Equal values widen the range by 0.5 on each side.
    EXPECT_EQ(histogram_edges(std::vector<double>{5, 5, 5}, 4), (std::vector<double>{4.5, 4.75, 5.0, 5.25, 5.5}));
}

TEST(HistogramEdges, RefusesWhatNumpyRefuses) {
    EXPECT_THROW(histogram_edges(std::vector<double>{}, 3), std::invalid_argument);
    EXPECT_THROW(histogram_edges(std::vector<double>{1, kNaN}, 3), std::invalid_argument);
    EXPECT_THROW(histogram_edges(std::vector<double>{1, kInf}, 3), std::invalid_argument);
    EXPECT_THROW(histogram_edges(std::vector<double>{1, 2}, 0), std::invalid_argument);
    // Doubles near 1e16 are 2 apart, so there are no distinct values between these two from which
    // to make ten bins.
    EXPECT_THROW(histogram_edges(std::vector<double>{1e16, 1e16 + 2}, 10), std::invalid_argument);
}

TEST(StripOf, DigitizesOnInnerEdges) {
    std::vector<double> edges{0, 2, 4, 6, 8, 10};
    std::vector<double> v{0, 1, 2, 3, 10, -5, 12, kNaN};
    // Only the inner edges 2, 4, 6 and 8 separate strips. A value on an edge belongs to the strip
    // above (2 gives 1), values beyond the ends fall into the first or last strip, and NaN goes to
    // the last.
    EXPECT_EQ(strip_of(v, edges), (std::vector<int64_t>{0, 0, 1, 1, 4, 0, 4, 4}));
    // Two edges leave no inner edge, so all eight values, NaN included, land in strip 0.
    EXPECT_EQ(strip_of(v, std::vector<double>{4.5, 5.5}), (std::vector<int64_t>(8, 0)));
}

// ---- bins --------------------------------------------------------------------

namespace {
// The box measured the plain way: one mask per box, scores gathered in row order.
BoxStat brute(const std::vector<double>& trx, const std::vector<double>& tex, const std::vector<double>& trs,
              const std::vector<double>& tes, const Box& b) {
    // NaN fails the first comparison and so belongs to no box.
    auto in = [&](double v) { return v >= b.lb && (b.closed ? v <= b.ub : v < b.ub); };
    std::vector<double> tr, te;
    for (std::size_t i = 0; i < trx.size(); ++i)
        if (in(trx[i])) tr.push_back(trs[i]);
    for (std::size_t i = 0; i < tex.size(); ++i)
        if (in(tex[i])) te.push_back(tes[i]);
    // When a side is empty the gap keeps its default, which has to be the 0 that measure_boxes
    // reports in that case.
    BoxStat s;
    s.n_train = static_cast<int64_t>(tr.size());
    s.n_test = static_cast<int64_t>(te.size());
    if (!tr.empty() && !te.empty())
        s.gap = pairwise_sum(te.data(), te.size()) / te.size() - pairwise_sum(tr.data(), tr.size()) / tr.size();
    return s;
}

// Counts rows the way the recount does: the upper bound belongs to the interval only when the
// caller says it is closed. It lets a test ask whether a region still holds its rows.
int64_t count_in(const std::vector<double>& x, double lb, double ub, bool closed) {
    int64_t n = 0;
    for (double v : x) n += (v >= lb && (closed ? v <= ub : v < ub)) ? 1 : 0;
    return n;
}
}  // namespace

TEST(MeasureBoxes, OnePassEqualsOneMaskPerBin) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 5.0), s(0.0, 3.0);
    std::vector<double> trx(3001), tex(2003), trs(3001), tes(2003);
    for (auto& v : trx) v = std::round(u(rng) * 4) / 4;  // ties on edges
    for (auto& v : tex) v = std::round(u(rng) * 4) / 4;
    for (auto& v : trs) v = s(rng);
    for (auto& v : tes) v = s(rng);
    // The NaN goes into the train column because the edges are cut from the test column, and
    // histogram_edges throws on NaN.
    trx[5] = kNaN;
    auto edges = histogram_edges(tex, 10);
    // The last edge is passed as the maximum, so bin 9 is the one that closes.
    auto boxes = bin_boxes(edges, edges.back());
    auto bins = measure_boxes(trx, tex, trs, tes, boxes);
    ASSERT_EQ(bins.size(), 10u);
    int64_t total = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        auto ref = brute(trx, tex, trs, tes, boxes[i]);
        EXPECT_EQ(bins[i].n_train, ref.n_train) << i;
        EXPECT_EQ(bins[i].n_test, ref.n_test) << i;
        EXPECT_EQ(bins[i].gap, ref.gap) << i;  // same rows in the same order: bit for bit
        EXPECT_EQ(bins[i].right, i == 9);
        total += bins[i].n_test;
    }
    // The edges run from the smallest to the largest test value, so each test row falls in exactly
    // one bin. An open last bin would lose the rows at the maximum.
    EXPECT_EQ(total, static_cast<int64_t>(tex.size()));  // the last bin holds the maximum
}

TEST(MeasureBoxes, EmptySideGivesZeroGap) {
    // The one train value, 0.5, falls in [0, 1) and the one test value, 1.5, in [1, 2], so each
    // box has one side empty.
    std::vector<Box> boxes{{0, 1, false}, {1, 2, true}};
    auto bins = measure_boxes(std::vector<double>{0.5}, std::vector<double>{1.5}, std::vector<double>{9},
                              std::vector<double>{4}, boxes);
    EXPECT_EQ(bins[0].n_train, 1);
    EXPECT_EQ(bins[0].n_test, 0);
    EXPECT_FALSE(bins[0].has_gap);
    EXPECT_EQ(bins[1].gap, 0.0);
    EXPECT_FALSE(box_detected(bins[0], 1, 1.0));  // no test rows: never detected
    // The gap of 0 equals the threshold of 0, which is enough for detection.
    EXPECT_TRUE(box_detected(bins[1], 1, 0.0));   // test rows only: judged with gap 0
    EXPECT_FALSE(box_detected(bins[1], -1, 0.5));
    EXPECT_THROW(measure_boxes(std::vector<double>{1, 2}, std::vector<double>{}, std::vector<double>{1},
                               std::vector<double>{}, boxes),
                 std::invalid_argument);
}

namespace {
// Test and train values 0.25, 0.75, ... 9.75 (20 rows per bin of width 1 when n = 400),
// with test scores raised by `lift` in the bins listed.
struct Fixture {
    std::vector<double> trx, tex, trs, tes;
    Fixture(std::vector<int> lifted, double lift, int per_bin = 20) {
        for (int b = 0; b < 10; ++b)
            for (int j = 0; j < per_bin; ++j) {
                // Values sit at the middle of equal steps, away from the bin edges: with 20 per
                // bin they start at 0.025 and go up by 0.05. No rounding of an edge can then move
                // a row to the next bin.
                double v = b + (j + 0.5) / per_bin;
                trx.push_back(v);
                tex.push_back(v);
                trs.push_back(1.0);
                bool up = std::find(lifted.begin(), lifted.end(), b) != lifted.end();
                tes.push_back(up ? 1.0 + lift : 1.0);
            }
        // Pin the range to exactly [0, 10] so the bins have width 1.
        tex.front() = 0.0;
        // The scores are left alone and the two moved rows stay in bins 0 and 9, the last bin
        // being closed, so the count of test rows per bin does not change. The train values still
        // run from 0.025 to 9.975.
        tex.back() = 10.0;
    }
};
}  // namespace

TEST(BinSearch, MergesTouchingBinsAndOrdersRules) {
    Fixture f({2, 3, 5}, 2.0);
    BinSearchSettings st;
    st.n_bins = 10;
    st.min_support = 15;
    st.sign = -1;
    st.threshold = 0.5;
    // Bins 2, 3 and 5 have gap 3 - 1 = 2, the others 0. Bins 2 and 3 touch at 3 and join into one
    // region of 40 test rows; bin 5 stands alone with 20, above the support limit of 15.
    auto r = bin_search(f.trx, f.tex, f.trs, f.tes, st);
    ASSERT_EQ(r.edges.size(), 11u);
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_EQ(r.regions[0].lb, 2.0);
    EXPECT_EQ(r.regions[0].ub, 4.0);
    EXPECT_EQ(r.regions[1].lb, 5.0);
    EXPECT_EQ(r.regions[1].ub, 6.0);
    // Ten bins less the three absorbed, plus two merged rules. The merged ones come first, in
    // region order, and the remaining bins follow in their own order.
    ASSERT_EQ(r.rules.size(), 9u);
    EXPECT_TRUE(r.rules[0].merged);
    EXPECT_EQ(r.rules[0].stat.lb, 2.0);
    EXPECT_EQ(r.rules[0].stat.ub, 4.0);
    EXPECT_EQ(r.rules[0].stat.n_test, 40);
    EXPECT_DOUBLE_EQ(r.rules[0].stat.gap, 2.0);
    EXPECT_TRUE(r.rules[1].merged);
    std::vector<std::size_t> rest;
    for (std::size_t i = 2; i < r.rules.size(); ++i) {
        EXPECT_FALSE(r.rules[i].merged);
        rest.push_back(r.rules[i].bin);
    }
    EXPECT_EQ(rest, (std::vector<std::size_t>{0, 1, 4, 6, 7, 8, 9}));
}

TEST(BinSearch, SupportFilterDropsShortRuns) {
    Fixture f({2, 3, 5}, 2.0);
    BinSearchSettings st;
    st.min_support = 25;  // bin 5 alone holds 20 test rows
    st.sign = -1;
    st.threshold = 0.5;
    auto r = bin_search(f.trx, f.tex, f.trs, f.tes, st);
    ASSERT_EQ(r.regions.size(), 1u);
    std::vector<std::size_t> rest;
    for (std::size_t i = 1; i < r.rules.size(); ++i) rest.push_back(r.rules[i].bin);
    // Bin 5 loses its region but not its rule: it returns to its place among the plain bins.
    EXPECT_EQ(rest, (std::vector<std::size_t>{0, 1, 4, 5, 6, 7, 8, 9}));
    st.min_support = 1000;
    r = bin_search(f.trx, f.tex, f.trs, f.tes, st);
    EXPECT_TRUE(r.regions.empty());
    EXPECT_EQ(r.rules.size(), 10u);
}

TEST(BinSearch, LastBinIsClosedAtTheTestMaximum) {
    Fixture f({9}, 2.0);
    BinSearchSettings st;
    st.min_support = 1;
    st.threshold = 0.5;
    auto r = bin_search(f.trx, f.tex, f.trs, f.tes, st);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].ub, 10.0);
    EXPECT_TRUE(r.rules[0].stat.right);
    // 19 rows inside the bin and the one moved to 10.0.
    EXPECT_EQ(r.rules[0].stat.n_test, 20);  // the row at 10.0 included
}

TEST(BinSearch, SingleValueGivesOneWideBinAndAPointRegion) {
    std::vector<double> x(40, 3.0), trs(40, 0.0), tes(40, 2.0);
    BinSearchSettings st;
    // Equal to the number of rows: a region whose support just meets the limit is kept.
    st.min_support = 40;
    st.threshold = 0.5;
    auto r = bin_search(x, x, trs, tes, st);
    // One bin whatever n_bins says, unlike histogram_edges, which cuts the widened range into as
    // many bins as it is asked for.
    EXPECT_EQ(r.edges, (std::vector<double>{2.5, 3.5}));
    ASSERT_EQ(r.regions.size(), 1u);
    // The bin is cut back to the range of the data, which is the single point 3.
    EXPECT_EQ(r.regions[0].lb, 3.0);
    EXPECT_EQ(r.regions[0].ub, 3.0);
    ASSERT_EQ(r.rules.size(), 1u);  // the bin lies outside [3, 3]: no merged rule
    EXPECT_FALSE(r.rules[0].merged);
}

TEST(BinSearch, StripRegionAtTheStripTopStaysCountable) {
    // A strip whose largest value (3) lies below the whole column's largest (8): the
    // recount would leave 3 out of a region ending at 3, so the region ends just above.
    std::vector<double> x{1, 1, 2, 3, 3, 3}, trs(6, 0.0), tes(6, 2.0);
    BinSearchSettings st;
    st.min_support = 1;
    st.threshold = 0.5;
    st.strip = true;
    st.recount_max = 8.0;
    auto r = bin_search(x, x, trs, tes, st);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].lb, 1.0);
    EXPECT_GT(r.regions[0].ub, 3.0);
    // The region ends above 3 and not at 8, so it is counted as half open; all six rows must still
    // be in it.
    EXPECT_EQ(count_in(x, r.regions[0].lb, r.regions[0].ub, r.regions[0].ub == st.recount_max), 6);

    // A strip holding one value: the region still holds its rows under the recount.
    std::vector<double> one(5, 2.0), s0(5, 0.0), s2(5, 2.0);
    r = bin_search(one, one, s0, s2, st);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(count_in(one, r.regions[0].lb, r.regions[0].ub, r.regions[0].ub == st.recount_max), 5);

    // At the column's own maximum nothing changes: the recount closes there.
    st.recount_max = 3.0;
    r = bin_search(x, x, trs, tes, st);
    EXPECT_EQ(r.regions[0].ub, 3.0);
}

TEST(BinSearch, RefusesUnbinnableInput) {
    std::vector<double> x{1, kNaN}, s{0, 0};
    BinSearchSettings st;
    EXPECT_THROW(bin_search(x, x, s, s, st), std::invalid_argument);
    st.n_bins = 0;
    std::vector<double> y{1, 2};
    EXPECT_THROW(bin_search(y, y, s, s, st), std::invalid_argument);
    // Fresh settings, because st now asks for 0 bins and would be refused for that reason instead.
    EXPECT_THROW(bin_search(std::vector<double>{}, std::vector<double>{}, s, s, BinSearchSettings{}),
                 std::invalid_argument);
}

// ---- leaf boxes --------------------------------------------------------------

TEST(LeafBox, ConditionsAndClosure) {
    std::vector<double> c1{0, 1, 2, 3, kNaN}, c2{5, 5, 6, 6, 6};
    std::vector<double> s{1, 2, 3, 4, 5};
    // A default AxisBox sets no condition; the first field switches one on.
    AxisBox none;
    auto all = leaf_box(c1, c1, c2, c2, s, s, none, none);
    EXPECT_EQ(all.n_test, 5);  // no condition: every row, NaN included
    AxisBox a1{true, 1, 3, false};
    // [1, 3) on the first column takes rows 1 and 2. NaN meets no condition, so the last row drops
    // out once this axis is in use.
    auto open = leaf_box(c1, c1, c2, c2, s, s, a1, none);
    EXPECT_EQ(open.n_test, 2);
    a1.closed = true;
    AxisBox a2{true, 6, kInf, false};
    // Closed at 3 the first axis takes rows 1 to 3, and the second, c2 of at least 6, leaves rows
    // 2 and 3.
    auto both = leaf_box(c1, c1, c2, c2, s, s, a1, a2);
    EXPECT_EQ(both.n_test, 2);  // rows 2 and 3
    EXPECT_EQ(both.gap, 0.0);
    std::vector<double> tr_s{0, 0, 0, 0, 0};
    auto g = leaf_box(c1, c1, c2, c2, tr_s, s, a1, a2);
    // Test mean (3 + 4) / 2 against a train mean of 0.
    EXPECT_DOUBLE_EQ(g.gap, 3.5);
}
