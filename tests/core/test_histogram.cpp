/*
 * Checks the histogram and merging kernels: range and distinct counts, edge lookup, grouping rows
 * by edges, counts and means per box, and joining weak bins into regions. Fast paths are held
 * against a slow reference, either the brute-force helpers below or the same function fed with raw
 * values. Counts must agree exactly; means agree bit for bit where the order of summation is the
 * same, and within a tolerance where sums are compensated or put together from parts. The last
 * tests split a column into parts and merge the partial results, which must give the answer for
 * the whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/merge.hpp"
#include "orvex/core/stats.hpp"

using namespace orvex::core;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The reference rule for membership: the lower bound belongs to the box, the upper one only when
// it is closed. NaN fails the first comparison, and a box with lb above ub holds nothing.
bool in_box(const Box& b, double v) { return v >= b.lb && (v < b.ub || (b.closed && v == b.ub)); }

// Box by box with the plain interval test: what the one-pass kernel must equal.
BoxSummary brute_stats(const std::vector<double>& x, const std::vector<double>& s, const std::vector<Box>& boxes) {
    BoxSummary out;
    for (const Box& b : boxes) {
        std::vector<double> picked;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (in_box(b, x[i])) picked.push_back(s[i]);
        out.counts.push_back(static_cast<std::int64_t>(picked.size()));
        // The picked scores are summed in row order with pairwise_sum, because another order could
        // change the last bits and expect_same allows no difference. An empty box has a NaN mean.
        out.means.push_back(picked.empty() ? kNaN : pairwise_sum(picked) / static_cast<double>(picked.size()));
    }
    return out;
}

// A failed ASSERT here leaves this helper only, and the calling test goes on. The size checks come
// first so that the loop cannot index past the shorter list.
void expect_same(const BoxSummary& a, const BoxSummary& b) {
    ASSERT_EQ(a.counts, b.counts);
    ASSERT_EQ(a.means.size(), b.means.size());
    for (std::size_t i = 0; i < a.means.size(); ++i) {
        // NaN does not compare equal to itself, so the means of empty boxes need their own test.
        if (std::isnan(b.means[i]))
            EXPECT_TRUE(std::isnan(a.means[i])) << i;
        else
            EXPECT_EQ(a.means[i], b.means[i]) << i;  // same summation order: bit-equal
    }
}

// Expects n of at least 2, since the step divides by n - 1.
std::vector<double> linspace(double a, double b, std::size_t n) {
    std::vector<double> v(n);
    double step = (b - a) / static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) v[i] = a + step * static_cast<double>(i);
    // a + step * (n - 1) can miss b by a rounding error. bin_boxes closes a bin only if its end
    // equals the maximum, so the last edge has to be exact.
    v.back() = b;
    return v;
}

}  // namespace

TEST(MinMax, PropagatesNaNAndRejectsEmpty) {
    EXPECT_FALSE(min_max(std::vector<double>{}).has_value());
    auto m = min_max(std::vector<double>{3, -1, 7});
    EXPECT_EQ(m->lo, -1);
    EXPECT_EQ(m->hi, 7);
    // One NaN anywhere makes both ends NaN, so a caller can test either of them.
    m = min_max(std::vector<double>{3, kNaN, 7});
    EXPECT_TRUE(std::isnan(m->lo) && std::isnan(m->hi));
}

TEST(CountDistinct, CapsNaNAndSignedZero) {
    std::vector<double> x{1, 2, 2, 3, kNaN, kNaN, 0.0, -0.0};
    // A cap of 0 means no cap. The two NaN count as one value, and so do 0.0 and -0.0.
    EXPECT_EQ(count_distinct(x, 0), 5u);  // 0, 1, 2, 3, NaN
    EXPECT_EQ(count_distinct(x, 3), 3u);
    EXPECT_EQ(count_distinct(x, 100), 5u);  // hashing path
    EXPECT_EQ(count_distinct(std::vector<double>{}, 4), 0u);
    std::vector<double> many(1000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i % 250);
    EXPECT_EQ(count_distinct(many, 0), 250u);
    EXPECT_EQ(count_distinct(many, 11), 11u);
    // A cap one above the true number must not be reported as reached.
    EXPECT_EQ(count_distinct(many, 251), 250u);
}

TEST(EdgeLocator, CountsEdgesAtOrBelowForAnyAscendingList) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> u(-3, 3);
    // Evenly spaced, uneven, single, empty and repeated edges: the locator may not rely on equal
    // spacing or on distinct edges.
    std::vector<std::vector<double>> lists = {
        linspace(-2, 2, 11), {-1, 0, 0, 0.5, 2.5}, {1}, {}, {0, 1e-9, 1e-9, 2, 1e6}};
    for (const auto& e : lists) {
        EdgeLocator loc(e);
        std::vector<double> probes = {kInf, -kInf, -2, 2, 0, 1e-9};
        // The edges themselves are probed because an edge equal to the value counts as at or below
        // it, which is where an answer is easily off by one.
        for (double v : e) probes.push_back(v);
        for (int i = 0; i < 500; ++i) probes.push_back(u(gen));
        for (double v : probes) {
            std::int64_t want = 0;
            for (double d : e) want += d <= v;
            EXPECT_EQ(loc.count_le(v), want) << v;
        }
        // Checked apart from the others, since the counting loop would give 0 for NaN. The locator
        // puts NaN past the last edge instead.
        EXPECT_EQ(loc.count_le(kNaN), static_cast<std::int64_t>(e.size()));
    }
}

TEST(GroupPositions, AscendingWithinGroupsAndDropsOutside) {
    std::vector<std::int64_t> ids{2, 0, 2, -1, 1, 0, 5};
    Groups g = group_positions(ids, 3);
    // Group g takes order[offsets[g]] up to order[offsets[g + 1]]. Group 0 holds positions 1 and
    // 5, group 1 holds 4, group 2 holds 0 and 2; ids -1 and 5 lie outside the three groups and are
    // dropped.
    EXPECT_EQ(g.offsets, (std::vector<std::int64_t>{0, 2, 3, 5}));
    EXPECT_EQ(std::vector<std::int64_t>(g.order.begin(), g.order.end()), (std::vector<std::int64_t>{1, 5, 4, 0, 2}));
    // The same straight from values and edges: ids 2, 0, 2, 0 (below), 1, 0, 3.
    std::vector<double> v{2.5, 0.5, 2.0, -1, 1.5, 0.0, 9};
    std::vector<double> edges{1, 2, 3};
    Groups h = group_by_edges(v, edges);
    // Three edges give four groups, as values below the first edge and from the last edge up have
    // groups of their own. All seven rows are therefore kept.
    EXPECT_EQ(h.offsets, (std::vector<std::int64_t>{0, 3, 4, 6, 7}));
    EXPECT_EQ(std::vector<std::int64_t>(h.order.begin(), h.order.end()), (std::vector<std::int64_t>{1, 3, 5, 4, 0, 2, 6}));
}

TEST(BinBoxes, OnlyTheBinReachingTheMaximumIsClosed) {
    auto boxes = bin_boxes(std::vector<double>{0, 1, 2}, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].closed);
    EXPECT_TRUE(boxes[1].closed);
    // All values equal to 3: edges 2.5, 3.5 and no bin closed.
    EXPECT_FALSE(bin_boxes(std::vector<double>{2.5, 3.5}, 3)[0].closed);
}

TEST(BoxStats, OnePassEqualsBoxByBox) {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> nd;
    std::vector<double> x(5000), s(5000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::round(nd(gen) * 20) / 10;  // many ties on edges
        s[i] = std::abs(nd(gen)) * 3.7;
    }
    x[17] = kNaN;
    // The range comes from the 17 rows before the NaN, which would otherwise make both ends NaN.
    // Rows outside that range must land in no box.
    auto mm = *min_max(std::vector<double>(x.begin(), x.begin() + 17));
    for (std::size_t k : {1u, 3u, 10u, 57u}) {
        std::vector<double> e = linspace(mm.lo, mm.hi, k + 1);
        std::vector<Box> boxes = bin_boxes(e, mm.hi);
        expect_same(box_stats(x, s, boxes), brute_stats(x, s, boxes));
        EXPECT_EQ(box_counts(x, boxes), brute_stats(x, s, boxes).counts);
    }
    // Disjoint regions with gaps, one closed, one empty, one inverted.
    std::vector<Box> regions{{-3, -1, false}, {-0.5, 0.5, true}, {0.7, 0.7, false}, {2, 1.5, false}, {2.5, 9, true}};
    expect_same(box_stats(x, s, regions), brute_stats(x, s, regions));
    // Overlapping boxes (closed bins sharing the maximum, nested, unsorted): measured one by one.
    std::vector<Box> overlap{{-1, 1, true}, {1, 1, true}, {-5, 5, false}, {-2, 0, false}};
    expect_same(box_stats(x, s, overlap), brute_stats(x, s, overlap));
    EXPECT_EQ(box_counts(x, overlap), brute_stats(x, s, overlap).counts);
    // Enough overlapping boxes to share the cores: the same figures, box by box.
    std::vector<Box> nested;
    // The boxes shrink from [-3, 3] to [-0.01, 1.505), so none is inverted, and every second one
    // is closed.
    for (int b = 0; b < 300; ++b) nested.push_back({-3 + b * 0.01, 3 - b * 0.005, b % 2 == 0});
    expect_same(box_stats(x, s, nested), brute_stats(x, s, nested));
}

TEST(BoxStats, ExactOnIntegerScores) {
    std::vector<double> x(1000), s(1000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<double>(i % 97);
        s[i] = static_cast<double>(i % 2);
    }
    // Edges 0, 24, 48, 72 and 96. The last box is closed, so the rows at 96 are counted and the
    // total comes to 1000.
    auto r = box_stats(x, s, bin_boxes(linspace(0, 96, 5), 96));
    std::int64_t total = 0;
    for (auto c : r.counts) total += c;
    EXPECT_EQ(total, 1000);
    EXPECT_TRUE(box_stats(x, s, std::vector<Box>{}).counts.empty());
}

TEST(PercentileOfScore, StrictAndWeakLikeScipy) {
    std::vector<double> a{1, 2, 3, 3, 4};
    // Strict counts the values below 3, two of five; weak also counts the two equal to 3, four of
    // five.
    EXPECT_EQ(percentile_of_score(a, 3, false), 40.0);
    EXPECT_EQ(percentile_of_score(a, 3, true), 80.0);
    EXPECT_EQ(percentile_of_score(a, 4, true), 100.0);
    EXPECT_EQ(percentile_of_score(a, 0, false), 0.0);
    // 1 of 3: scipy computes count * (100 / n), not count * 100 / n.
    std::vector<double> b{0, 1, 2};
    EXPECT_EQ(percentile_of_score(b, 1, false), 1 * (100.0 / 3));
    // An empty list, a NaN among the values and a NaN score all give NaN instead of a percentage.
    EXPECT_TRUE(std::isnan(percentile_of_score(std::vector<double>{}, 1, false)));
    EXPECT_TRUE(std::isnan(percentile_of_score(std::vector<double>{1, kNaN}, 1, true)));
    EXPECT_TRUE(std::isnan(percentile_of_score(a, kNaN, true)));
}

TEST(MergeIntervals, SortsStablyAndMergesTouchingAndNested) {
    // Given out of order on purpose. Sorted by lower bound, [0, 1) and [1, 2) touch and join,
    // while [2.5, 2.6) is cut off by a gap on both sides.
    std::vector<Interval> weak{{3, 4}, {0, 1}, {1, 2}, {5, 9}, {6, 7}, {2.5, 2.6}};
    auto m = merge_intervals(weak);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].lb, 0);
    EXPECT_EQ(m[0].ub, 2);
    EXPECT_EQ(m[1].lb, 2.5);
    EXPECT_EQ(m[1].ub, 2.6);
    EXPECT_EQ(m[2].ub, 4);  // [3, 4) does not reach 5
    EXPECT_EQ(m[3].lb, 5);  // [6, 7) lies inside [5, 9)
    // A merge has to keep the larger end: taking the end of the last interval added would shorten
    // this one to 7.
    EXPECT_EQ(m[3].ub, 9);
    EXPECT_EQ(merge_intervals(std::vector<Interval>{{3, 4}, {4, 5}})[0].ub, 5);
    EXPECT_TRUE(merge_intervals(std::vector<Interval>{}).empty());
}

TEST(MergeWeakIntervals, SupportFilterRulesAndClamp) {
    // Values 0..9, ten unit bins, the last closed at 9.
    std::vector<double> x, s;
    for (int i = 0; i < 10; ++i) {
        x.push_back(i);
        s.push_back(i);
    }
    std::vector<Interval> rules;
    for (int i = 0; i < 10; ++i) rules.push_back({static_cast<double>(i), i + 1.0});
    // The last rule becomes the single point [9, 9], which lies inside the weak interval [8, 9].
    rules.back().ub = 9;  // the data maximum
    std::vector<Interval> weak{{8, 9}, {1, 2}, {2, 3}, {5, 6}};
    auto r = merge_weak_intervals(x, s, weak, rules, 2, 0, 9);
    // [1, 3) holds 2 values, [5, 6) only 1, [8, 9] holds 2 (closed at the maximum).
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_EQ(r.regions[0].lb, 1);
    EXPECT_EQ(r.regions[0].ub, 3);
    EXPECT_EQ(r.regions[1].lb, 8);
    EXPECT_EQ(r.supports, (std::vector<std::int64_t>{2, 2}));
    ASSERT_EQ(r.merged_rules.size(), 2u);
    EXPECT_EQ(r.merged_rules[0].count, 2);
    EXPECT_EQ(r.merged_rules[0].mean, 1.5);
    EXPECT_EQ(r.merged_rules[1].count, 2);
    EXPECT_EQ(r.merged_rules[1].mean, 8.5);
    // Rules 1 and 2 went into [1, 3) and rules 8 and 9 into [8, 9]. Rule 9 is absorbed although it
    // was not weak itself; rule 5 is not, since its region fell below the support limit.
    EXPECT_EQ(r.absorbed, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 0, 0, 0, 1, 1}));

    // All values equal: the bin [v - 0.5, v + 0.5) becomes the region (v, v) and stays a rule.
    std::vector<double> c(5, 4.0), cs(5, 1.0);
    // The region is cut back to [4, 4]. The bin is wider than that, so it is not absorbed, and no
    // merged rule is made for a region that contains no rule.
    std::vector<Interval> bin{{3.5, 4.5}};
    auto p = merge_weak_intervals(c, cs, bin, bin, 5, 4, 4);
    ASSERT_EQ(p.regions.size(), 1u);
    EXPECT_EQ(p.regions[0].lb, 4);
    EXPECT_EQ(p.regions[0].ub, 4);
    EXPECT_TRUE(p.merged_rules.empty());
    EXPECT_EQ(p.absorbed, (std::vector<std::uint8_t>{0}));
    // The region has 5 rows: a limit of 5 keeps it and a limit of 6 drops it.
    EXPECT_TRUE(merge_weak_intervals(c, cs, bin, bin, 6, 4, 4).regions.empty());
}

TEST(MergeWeakIntervals, KnownBinTotalsGiveTheSameResult) {
    std::mt19937_64 gen(3);
    std::normal_distribution<double> nd;
    std::vector<double> x(3000), s(3000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Rounded to quarters, so that many values can fall exactly on the edges -1, 0 and 0.5
        // used below.
        x[i] = std::round(nd(gen) * 8) / 4;
        s[i] = std::abs(nd(gen)) + 0.25 * static_cast<double>(i % 3);
    }
    auto mm = *min_max(x);
    // The last list repeats -1 and 0.5. These make boxes of zero width with no rows, which a run
    // of bins has to pass over without harm.
    std::vector<std::vector<double>> edge_lists = {linspace(mm.lo, mm.hi, 11), linspace(mm.lo, mm.hi, 4),
                                                   {mm.lo, -1, -1, 0, 0.5, 0.5, mm.hi}};
    for (const auto& e : edge_lists) {
        std::vector<Box> boxes = bin_boxes(e, mm.hi);
        // Adding up the totals of a run of bins is right only if no row is counted in two of them.
        ASSERT_TRUE(boxes_disjoint_sorted(boxes));
        BoxTotals totals = box_totals(x, s, boxes);
        std::vector<Interval> ivs;
        for (const Box& b : boxes) ivs.push_back({b.lb, b.ub});
        // Each bit picks one of the first eight bins as weak. Steps of 7 sample the patterns: 1 is
        // bin 0 alone, 8 is bin 3 alone, 15 is bins 0 to 3 as one run.
        for (unsigned mask = 1; mask < (1u << std::min<std::size_t>(boxes.size(), 8)); mask += 7) {
            std::vector<Interval> weak;
            for (std::size_t b = 0; b < boxes.size() && b < 8; ++b)
                if (mask >> b & 1) weak.push_back(ivs[b]);
            {
                // Runs of whole bins come from the totals alone: x is not read again.
                WeakMerge from_totals = merge_weak_intervals({}, s, weak, boxes, totals, 1, mm.lo, mm.hi);
                WeakMerge plain = merge_weak_intervals(x, s, weak, ivs, 1, mm.lo, mm.hi);
                EXPECT_EQ(from_totals.supports, plain.supports);
                ASSERT_EQ(from_totals.merged_rules.size(), plain.merged_rules.size());
                for (std::size_t r = 0; r < plain.merged_rules.size(); ++r)
                    EXPECT_EQ(from_totals.merged_rules[r].count, plain.merged_rules[r].count);
            }
            weak.push_back({0.3, 0.6});  // not on the edges: counted on x
            // Limits that drop no region, some, or perhaps nearly all of them, so that both ways
            // must also agree on what is filtered out.
            for (double ms : {0.0, 50.0, 400.0}) {
                WeakMerge fast = merge_weak_intervals(x, s, weak, boxes, totals, ms, mm.lo, mm.hi);
                WeakMerge slow = merge_weak_intervals(x, s, weak, ivs, ms, mm.lo, mm.hi);
                ASSERT_EQ(fast.supports, slow.supports);
                ASSERT_EQ(fast.absorbed, slow.absorbed);
                ASSERT_EQ(fast.regions.size(), slow.regions.size());
                ASSERT_EQ(fast.merged_rules.size(), slow.merged_rules.size());
                for (std::size_t r = 0; r < fast.merged_rules.size(); ++r) {
                    EXPECT_EQ(fast.merged_rules[r].count, slow.merged_rules[r].count);
                    // With a limit of 0 a region without rows can pass, and it has no mean to
                    // compare.
                    if (slow.merged_rules[r].count > 0) {
                        // Relative tolerance: the fast way adds the sums of whole bins and the
                        // slow way the single scores, so the last digits may differ.
                        EXPECT_NEAR(fast.merged_rules[r].mean, slow.merged_rules[r].mean,
                                    1e-14 * std::abs(slow.merged_rules[r].mean));
                    }
                    EXPECT_EQ(fast.merged_rules[r].lb, slow.merged_rules[r].lb);
                    EXPECT_EQ(fast.merged_rules[r].ub, slow.merged_rules[r].ub);
                }
            }
        }
    }
}

TEST(BoxTotals, CountsAndCompensatedSums) {
    std::mt19937_64 gen(9);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> x(20000), s(20000), ints(20000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = u(gen);
        s[i] = 1e8 + u(gen);  // a large offset makes plain summation lose digits
        ints[i] = static_cast<double>(i % 2);
    }
    // Belongs to no box, so neither the counts nor the sums may take it in.
    x[5] = kNaN;
    std::vector<Box> boxes = bin_boxes(linspace(-1, 1, 7), 1);
    BoxTotals t = box_totals(x, s, boxes);
    BoxSummary exact = brute_stats(x, s, boxes);
    EXPECT_EQ(t.counts, exact.counts);
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        // The exact mean: sum in long double of the bin's values.
        long double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (in_box(boxes[b], x[i])) sum += s[i];
        // The bound is 1e-7 at a mean near 1e8, where neighbouring doubles are about 1.5e-8 apart.
        // Plain running addition of thousands of such scores could drift further than that.
        EXPECT_NEAR(t.mean(b), static_cast<double>(sum / t.counts[b]), 1e-15 * 1e8);
        // Looser, because the reference mean comes from pairwise_sum, which has a rounding error
        // of its own.
        EXPECT_NEAR(t.mean(b), exact.means[b], 1e-13 * 1e8);
    }
    // Both ends of a run are included: 1 to 3 means three boxes.
    EXPECT_EQ(t.run_count(1, 3), exact.counts[1] + exact.counts[2] + exact.counts[3]);
    // Integer-valued scores: exact, bit for bit.
    BoxTotals ti = box_totals(x, ints, boxes);
    // Sums of zeros and ones have no rounding error, so the order of summation cannot matter and
    // bit equality can be asked for.
    expect_same({ti.counts, {ti.mean(0), ti.mean(1), ti.mean(2), ti.mean(3), ti.mean(4), ti.mean(5)}},
                brute_stats(x, ints, boxes));
    // Overlapping boxes are measured one by one; infinite scores give an infinite mean.
    std::vector<Box> overlap{{-1, 0.5, false}, {0, 1, true}};
    std::vector<double> inf_s(s);
    inf_s[0] = std::numeric_limits<double>::infinity();
    BoxTotals to = box_totals(x, inf_s, overlap);
    EXPECT_EQ(to.counts, brute_stats(x, s, overlap).counts);
    // The two boxes together cover [-1, 1], so x[0] is in at least one of them, and the one asked
    // is known to hold it. Compensated summation can turn infinity into NaN by subtracting it from
    // itself, which must not show in the mean.
    EXPECT_TRUE(std::isinf(in_box(overlap[0], x[0]) ? to.mean(0) : to.mean(1)));
    EXPECT_TRUE(std::isnan(box_totals(x, s, std::vector<Box>{{5, 6, false}}).mean(0)));
}

// Short columns take one pass; long ones are split over the cores in chunks (the
// last one short), which must keep every group's rows in position order.
class RegroupByEdges : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RegroupByEdges, SameGroupsAsPositions) {
    std::mt19937_64 gen(4);
    std::normal_distribution<double> nd;
    const std::size_t n = GetParam();
    std::vector<double> key(n), a(n), b(n);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::round(nd(gen) * 4) / 2;
        // Each row carries its own position, so ra tells directly where a row came from; b checks
        // that a second column moves along with it.
        a[i] = static_cast<double>(i);
        b[i] = nd(gen);
    }
    key[3] = kNaN;  // goes last, like numpy.digitize
    std::vector<double> edges = linspace(-2, 2, 6);
    Groups g = group_by_edges(key, edges);
    std::vector<double> ra(key.size()), rb(key.size());
    std::vector<StridedSpan> cols{a, b};
    // Raw pointers into ra and rb, which already have the full length and must not be resized
    // before the call has written to them.
    std::vector<double*> outs{ra.data(), rb.data()};
    std::vector<std::int64_t> pos(key.size());
    std::vector<std::int64_t> offsets = regroup_by_edges(key, edges, cols, outs, pos.data());
    // group_by_edges is the reference: output row j must be input row g.order[j], in both columns
    // and in the positions written out.
    EXPECT_EQ(offsets, g.offsets);
    for (std::size_t j = 0; j < key.size(); ++j) {
        EXPECT_EQ(ra[j], a[static_cast<std::size_t>(g.order[j])]);
        EXPECT_EQ(rb[j], b[static_cast<std::size_t>(g.order[j])]);
        EXPECT_EQ(pos[j], g.order[j]);
    }
}

// 300007 is odd, so no even chunk size divides it and a remainder is left for the last chunk.
INSTANTIATE_TEST_SUITE_P(Lengths, RegroupByEdges, ::testing::Values(std::size_t{1000}, std::size_t{300007}));

TEST(BoxStats, LengthsThatDisagreeAreRefusedNotOverread) {
    std::vector<double> x{0.5, 1.5, 2.5}, two_scores{1, 2};
    std::vector<Box> boxes = bin_boxes(linspace(0, 3, 4), 3);
    EXPECT_THROW(box_stats(x, two_scores, boxes), std::invalid_argument);
    EXPECT_THROW(box_totals(x, two_scores, boxes), std::invalid_argument);
    BoxTotals t = box_totals(x, std::vector<double>{1, 2, 3}, boxes);
    // One value in each of the boxes [0, 1), [1, 2) and [2, 3]. The next call asks for box 3, one
    // past the last.
    EXPECT_EQ(t.run_count(0, 2), 3);
    EXPECT_THROW(t.run_count(1, 3), std::out_of_range);
    EXPECT_THROW(mean_at(x, std::vector<int64_t>{0, 3}), std::out_of_range);
    EXPECT_THROW(mean_at(x, std::vector<int64_t>{-1}), std::out_of_range);
    EXPECT_THROW(max_propagating_where(x, std::vector<uint8_t>{1}), std::invalid_argument);
    std::vector<double> shorter{1, 2}, out(3);
    std::vector<StridedSpan> cols{shorter};
    std::vector<double*> outs{out.data()};
    // The output has room for three rows, so the short input column is what gets refused.
    EXPECT_THROW(regroup_by_edges(x, linspace(0, 3, 4), cols, outs), std::invalid_argument);
    std::vector<StridedSpan> full{x};
    // One column but no output to write it to: the two lists must have the same length.
    EXPECT_THROW(regroup_by_edges(x, linspace(0, 3, 4), full, std::vector<double*>{}), std::invalid_argument);
}

// Long columns, thinned many times over: the summary holds the smallest cap distinct values
// whatever order the values come in (rising, falling: each new one the smallest yet), with ties
// and missing values among them.
TEST(Partials, SummaryOfALongColumnKeepsTheSmallestDistinctValues) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, 5000);
    const std::size_t n = 20000;
    struct Case {
        const char* name;
        // Some cases draw from rng, so calling this twice for the same i may give different
        // values. The loop below calls it once per row and stores the result.
        std::function<double(std::size_t)> value;
    };
    const std::vector<Case> cases{
        {"rising", [](std::size_t i) { return static_cast<double>(i); }},
        {"falling", [&](std::size_t i) { return static_cast<double>(n - i); }},
        {"ties and gaps", [&](std::size_t i) { return i % 13 == 0 ? kNaN : pick(rng) * 0.5; }},
        {"falling in steps", [&](std::size_t i) { return static_cast<double>((n - i) / 7); }},
        {"few values", [](std::size_t i) { return static_cast<double>(i % 5); }},
        {"infinite ends", [&](std::size_t i) { return i % 3 == 0 ? kInf * (i % 2 ? 1 : -1) : static_cast<double>(n - i); }},
    };
    for (const Case& c : cases) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = c.value(i);
        // The reference leaves missing values out, as the summary does in its count and in its
        // distinct values. Infinities stay in.
        std::vector<double> present;
        for (double v : x)
            if (!std::isnan(v)) present.push_back(v);
        std::vector<double> all = present;
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (std::size_t cap : {std::size_t(1), std::size_t(3), std::size_t(33)}) {
            const ValueSummary got = value_summary(x, cap);
            // A column can have fewer distinct values than the cap: "few values" has five, and a
            // cap of 33 must return just those.
            std::vector<double> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(cap, all.size())));
            EXPECT_EQ(got.distinct, expected) << c.name << ", cap " << cap;
            EXPECT_EQ(got.count, static_cast<std::int64_t>(present.size())) << c.name;
            EXPECT_EQ(got.lo, all.front()) << c.name;
            // The ends describe the whole column and not just the values kept. For "falling" with
            // a cap of 1, only 1 is kept while hi is 20000.
            EXPECT_EQ(got.hi, all.back()) << c.name;
        }
    }
}

// A table seen in parts (partitions of any size, empty ones too) merges into the answer of
// the whole: counts and distinct counts exactly, sums to the last units.
TEST(Partials, MergedPartsEqualTheWhole) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<double> x(1000), s(1000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = i % 97 == 0 ? kNaN : pick(rng) * 0.25;
        // Multiples of 0.1 are not exact in binary, so sums taken in parts may differ in the last
        // digits; the means below are compared with a tolerance for that reason.
        s[i] = pick(rng) * 0.1;
    }
    const std::vector<double> edges{0, 2.5, 5, 7.5, 10};
    const std::vector<Box> boxes = bin_boxes(edges, 10);
    const BoxTotals whole = box_totals(x, s, boxes);
    for (std::size_t cap : {std::size_t(0), std::size_t(11)}) {
        const ValueSummary one = value_summary(x, cap);
        for (std::size_t cuts : {1, 7, 64}) {
            // Starts without any boxes, so the first merge has to take on the layout of the part
            // it is given, even when that part has no rows.
            BoxTotals merged;
            ValueSummary vs;
            std::size_t at = 0;
            for (std::size_t p = 0; p < cuts; ++p) {
                // Uneven parts: the first takes none, the rest a growing share.
                const std::size_t end = p + 1 == cuts ? x.size() : std::min(x.size(), at + (p == 0 ? 0 : p * 3));
                std::span<const double> xp(x.data() + at, end - at), sp(s.data() + at, end - at);
                merge_totals(merged, box_totals(xp, sp, boxes));
                // The same cap is used for the parts and for the merge. A part keeps its smallest
                // values, so none of the smallest values of the whole column can be lost on the
                // way.
                merge_summary(vs, value_summary(xp, cap), cap);
                at = end;
            }
            EXPECT_EQ(merged.counts, whole.counts);
            for (std::size_t b = 0; b < boxes.size(); ++b) EXPECT_NEAR(merged.mean(b), whole.mean(b), 1e-12);
            EXPECT_EQ(vs.count, one.count);
            EXPECT_EQ(vs.lo, one.lo);
            EXPECT_EQ(vs.hi, one.hi);
            EXPECT_EQ(vs.distinct, one.distinct);
            // count_distinct counts NaN as a value and the summary does not, hence the 1 taken
            // off. Without a cap, 1000 is a bound the at most 41 distinct values cannot reach.
            EXPECT_EQ(vs.distinct.size(), std::min(count_distinct(std::span<const double>(x), 0) - 1,
                                                   cap == 0 ? std::size_t(1000) : cap));
        }
    }
}

// Weak bins merge from their totals alone, as from the values.
TEST(Partials, WeakBinsMergeFromTotals) {
    std::vector<double> x{0, 1, 1, 2, 3, 4, 4, 4}, s{1, 5, 5, 5, 0, 6, 6, 6};
    const std::vector<double> edges{0, 1, 2, 3, 4};
    const std::vector<Box> boxes = bin_boxes(edges, 4);
    // The boxes hold 1, 2, 1 and 4 rows, the last one closed at 4.
    const BoxTotals t = box_totals(x, s, boxes);
    // The three bins touch and join into [1, 4], with 2 + 1 + 4 = 7 rows and a mean of (10 + 5 +
    // 18) / 7 = 33 / 7.
    const std::vector<Interval> weak{{1, 2}, {2, 3}, {3, 4}};
    const WeakMerge a = merge_weak_bins(weak, boxes, t, 2, 0, 4);
    const WeakMerge b = merge_weak_intervals(x, s, weak, boxes, t, 2, 0, 4);
    ASSERT_EQ(a.regions.size(), b.regions.size());
    EXPECT_EQ(a.supports, b.supports);
    ASSERT_EQ(a.merged_rules.size(), b.merged_rules.size());
    EXPECT_EQ(a.merged_rules[0].count, b.merged_rules[0].count);
    EXPECT_DOUBLE_EQ(a.merged_rules[0].mean, b.merged_rules[0].mean);
}
