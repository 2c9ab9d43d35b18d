// Kernels reading columns where they lie in a matrix (strided) give what they give
// on a contiguous copy, and the recount from a search's placement of the rows gives
// what the count by value gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/strided.hpp"

using namespace orvex::core;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A row-major matrix of `cols` columns with coarse values (ties at every edge).
struct Matrix {
    std::size_t rows, cols;
    std::vector<double> v;
    // Fills the matrix with a 64-bit linear congruential generator, so a given seed reproduces the
    // same data on each run. The unsigned multiplication wraps by definition.
    Matrix(std::size_t r, std::size_t c, uint64_t seed) : rows(r), cols(c), v(r * c) {
        for (double& d : v) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The remainder runs from 0 to 40, so values go from -5 to 5 in steps of 0.25: 0 gives
            // -5, 17 gives -0.75, 40 gives 5. Quarters are exact in binary, which lets values be
            // compared with bounds by ==.
            d = static_cast<double>((seed >> 33) % 41) / 4.0 - 5.0;
        }
    }
    // Starts at row 0 of column c and steps over one full row of cols values at a time. The span
    // points into v, so the matrix must outlive it and v must not be resized meanwhile.
    StridedSpan column(std::size_t c) const {
        return StridedSpan(v.data() + c, rows, static_cast<std::ptrdiff_t>(cols));
    }
    // Reads the same cells as column(c) by plain indexing, in the same row order, so row numbers
    // found on either form can be compared directly.
    std::vector<double> copy(std::size_t c) const {
        std::vector<double> out(rows);
        for (std::size_t i = 0; i < rows; ++i) out[i] = v[i * cols + c];
        return out;
    }
};

// Needs n of at least 2, because the step divides by n - 1. From -5 to 5 with n = 9 the step is
// 1.25, a multiple of the 0.25 grid of Matrix, so many values land exactly on an edge.
std::vector<double> linspace(double a, double b, std::size_t n) {
    std::vector<double> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1);
    return e;
}

}  // namespace

TEST(StridedSpan, ViewsAColumnForwardAndBackward) {
    std::vector<double> m{0, 1, 2, 10, 11, 12, 20, 21, 22};  // 3 x 3, row-major
    // Offset 1 and stride 3 visit elements 1, 4 and 7, which hold 1, 11 and 21.
    StridedSpan col(m.data() + 1, 3, 3);
    EXPECT_EQ(col.size(), 3u);
    EXPECT_FALSE(col.contiguous());
    EXPECT_EQ(col[0], 1);
    EXPECT_EQ(col[2], 21);
    // A negative stride starts at the last element and walks down: elements 8, 5 and 2 hold 22, 12
    // and 2.
    StridedSpan back(m.data() + 8, 3, -3);  // the last column, bottom up
    EXPECT_EQ(back[0], 22);
    EXPECT_EQ(back[2], 2);
    StridedSpan one(m.data() + 4, 1, 7);  // a single value counts as contiguous
    EXPECT_TRUE(one.contiguous());
    StridedSpan vec(m);
    EXPECT_TRUE(vec.contiguous());
    // The lambda is generic because with_layout may hand it a different type for each layout. Both
    // calls reach the same cell, m[4]: as row 1 of the column here, and as element 4 of the flat
    // vector below.
    EXPECT_EQ(with_layout(col, [](const auto& x) { return x[1]; }), 11);
    EXPECT_EQ(with_layout(vec, [](const auto& x) { return x[4]; }), 11);
}

TEST(StridedKernels, MatchTheContiguousCopy) {
    Matrix m(5003, 7, 11);
    // This is row 3 of column 2. Columns 0, 5 and 6 stay free of NaN, which the equality checks on
    // them need, since NaN compares unequal to itself.
    m.v[3 * 7 + 2] = kNaN;  // column 2 holds a NaN
    for (std::size_t c : {0u, 2u, 6u}) {
        const StridedSpan s = m.column(c);
        const std::vector<double> x = m.copy(c);
        auto a = min_max(s), b = min_max(x);
        // Both results are dereferenced below, so the test stops here if either is missing.
        ASSERT_TRUE(a && b);
        // One NaN must turn both ends of the range into NaN. The rest of the loop is skipped
        // because edges built from such a range would be NaN too.
        if (c == 2) {
            EXPECT_TRUE(std::isnan(a->lo) && std::isnan(a->hi));
            EXPECT_TRUE(std::isnan(*max_propagating(s)));
            continue;
        }
        EXPECT_EQ(a->lo, b->lo);
        EXPECT_EQ(a->hi, b->hi);
        EXPECT_EQ(*max_propagating(s), *max_propagating(x));
        // A column has at most 41 different values, so 100 lies above any possible count, while 0
        // and 5 are caps that the data can exceed.
        for (std::size_t cap : {0u, 5u, 100u}) EXPECT_EQ(count_distinct(s, cap), count_distinct(x, cap));

        std::vector<double> scores(m.rows);
        // The scores are thirds from 0 to 12/3, mostly inexact in binary, so a sum depends on the
        // order of its additions. The exact comparison of the means therefore also asks both
        // layouts to add up alike.
        for (std::size_t i = 0; i < m.rows; ++i) scores[i] = static_cast<double>((i * 7) % 13) / 3.0;
        const std::vector<double> edges = linspace(b->lo, b->hi, 9);
        const std::vector<Box> boxes = bin_boxes(edges, b->hi);
        // Prefilled with a negative number so that a row left unwritten cannot pass for a member
        // of box 0.
        std::vector<int32_t> ids(m.rows, -7);
        BoxTotals ts = box_totals(s, scores, boxes, ids.data());
        BoxTotals tc = box_totals(x, scores, boxes);
        EXPECT_EQ(ts.counts, tc.counts);
        for (std::size_t k = 0; k < boxes.size(); ++k) EXPECT_EQ(ts.mean(k), tc.mean(k)) << k;
        for (std::size_t i = 0; i < m.rows; ++i) {
            const Box& box = boxes[static_cast<std::size_t>(ids[i])];
            ASSERT_GE(ids[i], 0);
            // Boxes are half-open, so a value on a shared edge belongs to the upper box: with
            // edges -5, -3.75 and -2.5, the value -3.75 goes to the second box. Only a closed box
            // also takes its upper bound.
            EXPECT_TRUE(x[i] >= box.lb && (x[i] < box.ub || (box.closed && x[i] == box.ub))) << i;
        }
        BoxSummary ss = box_stats(s, scores, boxes), sc = box_stats(x, scores, boxes);
        EXPECT_EQ(ss.counts, sc.counts);
        EXPECT_EQ(box_counts(s, boxes), box_counts(x, boxes));

        // Regrouped by the inner edges: strided key and columns, positions alongside.
        std::span<const double> inner(edges.data() + 1, edges.size() - 2);
        const std::vector<double> other = m.copy(5);
        std::vector<double> r1(m.rows), r2(m.rows), q1(m.rows), q2(m.rows);
        std::vector<int64_t> pos(m.rows);
        // The list mixes a strided column with the contiguous scores, so one call has to handle
        // both layouts. Each entry is written to the output pointer at the same place in outs1,
        // which needs room for m.rows values.
        std::vector<StridedSpan> strided{m.column(5), scores};
        std::vector<StridedSpan> plain{other, scores};
        std::vector<double*> outs1{r1.data(), r2.data()}, outs2{q1.data(), q2.data()};
        auto off1 = regroup_by_edges(s, inner, strided, outs1, pos.data());
        auto off2 = regroup_by_edges(x, inner, plain, outs2);
        EXPECT_EQ(off1, off2);
        EXPECT_EQ(r1, q1);
        EXPECT_EQ(r2, q2);
        Groups g = group_by_edges(s, inner);
        EXPECT_EQ(g.offsets, off1);
        // pos[i] is the original row that regrouping moved to place i, so it must match the order
        // that group_by_edges computes on its own.
        for (std::size_t i = 0; i < m.rows; ++i) EXPECT_EQ(pos[i], g.order[i]);
    }
}

TEST(StridedRecount, FewRegionsMatchOneAtATimeOnStridedColumns) {
    Matrix train(3001, 4, 5), test(2999, 4, 9);
    test.v[10 * 4 + 1] = kNaN;  // a NaN in the second test column
    const std::vector<double> tr1 = train.copy(0), tr2 = train.copy(1), te1 = test.copy(0), te2 = test.copy(1);
    // Each pair holds the rule for the second maximum and the side whose maxima close the bounds.
    // The train side is tried with InsideFirst only.
    for (auto [mode, on_test] : {std::pair{RecountRules::SecondMax::InsideFirst, true},
                                 std::pair{RecountRules::SecondMax::WholeColumn, true},
                                 std::pair{RecountRules::SecondMax::InsideFirst, false}}) {
        RecountRules rules{mode, on_test};
        // The flag goes into the last field of each region, so the same bounds are counted with it
        // off and on.
        for (bool two : {false, true}) {
            // Shared first intervals, a bound at the test maximum (5), empty and reversed boxes.
            std::vector<RegionBox> boxes{{-5, -2.5, -1, 1, two}, {-5, -2.5, 2, 5, two}, {0, 5, -5, 0, two},
                                         {1.25, 1.25, 0, 5, two}, {3, 1, 0, 1, two},   {-1, 2, 4.75, 5, two}};
            auto got = recount_regions(boxes, train.column(0), test.column(0), train.column(1), test.column(1),
                                       rules);
            for (std::size_t r = 0; r < boxes.size(); ++r) {
                // The reference handles one region per call on contiguous copies, so a mismatch
                // can come from the batching as well as from the strides. Comparing index vectors
                // also checks the order of the rows.
                auto want = recount_region(boxes[r], tr1, te1, tr2, te2, rules);
                EXPECT_EQ(got[r].train_idx, want.train_idx) << r;
                EXPECT_EQ(got[r].test_idx, want.test_idx) << r;
            }
        }
    }
}

namespace {

// The placement a one-feature histogram search leaves: the bin of every row.
struct OneFeatureIndex {
    // Being a member, the array lives as long as the index that is filled from it.
    std::vector<int32_t> ids;
    SearchIndex ix;
    OneFeatureIndex(StridedSpan x, std::size_t bins, bool test_side) : ids(x.size()) {
        // The result is dereferenced unchecked, so the column must not be empty.
        const MinMax mm = *min_max(x);
        const std::vector<double> edges = linspace(mm.lo, mm.hi, bins + 1);
        // Only the box numbers and counts are used, so zeros serve as scores.
        const std::vector<double> zeros(x.size(), 0.0);
        ix.groups = bin_boxes(edges, mm.hi);
        BoxTotals t = box_totals(x, zeros, ix.groups, ids.data());
        int64_t placed = 0;
        for (int64_t c : t.counts) placed += c;
        ix.ids = ids;
        // True only when the box counts add up to the number of rows, that is, when no row fell
        // outside the boxes.
        ix.all_placed = placed == static_cast<int64_t>(x.size());
        ix.max1 = mm.hi;
        ix.test_side = test_side;
    }
};

// The placement a two-feature search leaves: the rows of each first-feature bin,
// with their second-feature values.
struct TwoFeatureIndex {
    std::vector<int64_t> order;
    // The second-feature values are stored in regrouped order, so second[i] belongs to row
    // order[i].
    std::vector<double> second, scores_out;
    std::vector<int64_t> offsets;
    SearchIndex ix;
    TwoFeatureIndex(StridedSpan c1, StridedSpan c2, std::size_t bins, bool test_side)
        : order(c1.size()), second(c1.size()), scores_out(c1.size()) {
        const MinMax mm = *min_max(c1);
        const std::vector<double> edges = linspace(mm.lo, mm.hi, bins + 1);
        std::span<const double> inner(edges.data() + 1, bins - 1);
        std::vector<StridedSpan> cols{c2};
        std::vector<double*> outs{second.data()};
        offsets = regroup_by_edges(c1, inner, cols, outs, order.data());
        // The outer bounds come straight from the minimum and maximum, since the last linspace
        // point passes through a multiplication and a division that may round. Only the last box
        // is closed, so the maximum has a group.
        for (std::size_t g = 0; g < bins; ++g)
            ix.groups.push_back({g == 0 ? mm.lo : edges[g], g + 1 == bins ? mm.hi : edges[g + 1], g + 1 == bins});
        ix.offsets = offsets;
        ix.order = order;
        ix.second = second;
        ix.max1 = mm.hi;
        ix.test_side = test_side;
    }
};

}  // namespace

TEST(RecountFromSearchIndex, AgreesWithTheCountByValue) {
    Matrix train(4001, 3, 21), test(3997, 3, 23);
    const std::size_t bins = 8;
    const MinMax mm = *min_max(test.column(0));
    const std::vector<double> e = linspace(mm.lo, mm.hi, bins + 1);
    for (bool test_side : {true, false}) {
        const Matrix& searched = test_side ? test : train;
        OneFeatureIndex one(searched.column(0), bins, test_side);
        TwoFeatureIndex two(searched.column(0), searched.column(1), bins, test_side);
        const MinMax sm = *min_max(searched.column(0));
        // With 8 bins there are 9 edges, se[0] to se[8], so a region from se[5] to se[8] is the
        // union of bins 5, 6 and 7.
        const std::vector<double> se = linspace(sm.lo, sm.hi, bins + 1);
        for (bool pair : {false, true}) {
            // Unions of whole bins (as a search finds them), one bin, the whole range, and
            // bounds inside a bin (taken by value instead).
            std::vector<std::vector<RegionBox>> cases{
                {{se[0], se[2], 0, 2, pair}, {se[5], se[8], -5, 5, pair}},
                {{se[3], se[4], -1, 1, pair}},
                {{sm.lo, sm.hi, -5, 0, pair}, {se[1], se[2], 1, 5, pair}, {se[1], se[2], -5, 1, pair}},
                {{se[1] + 0.1, se[3], 0, 1, pair}},
                {{e[2], e[7], 0, 5, pair}},
            };
            for (const auto& boxes : cases) {
                const SearchIndex& ix = pair ? two.ix : one.ix;
                // Closed at the searched side's maxima, as a search's regions are, or at the other's.
                for (bool on_test : {test_side, !test_side}) {
                    RecountRules rules;
                    rules.close_on_test = on_test;
                    // Without an index the rows are counted by value. The call below differs only
                    // in the index pointer, so any difference comes from using the placement.
                    auto want = recount_regions(boxes, train.column(0), test.column(0), train.column(1),
                                                test.column(1), rules);
                    auto got = recount_regions(boxes, train.column(0), test.column(0), train.column(1),
                                               test.column(1), rules, &ix);
                    for (std::size_t r = 0; r < boxes.size(); ++r) {
                        // A failure prints the three flags and the region run together: 1012 means
                        // test side, no pair, closed on test, region 2.
                        EXPECT_EQ(got[r].train_idx, want[r].train_idx) << test_side << pair << on_test << r;
                        EXPECT_EQ(got[r].test_idx, want[r].test_idx) << test_side << pair << on_test << r;
                    }
                }
            }
        }
    }
}

TEST(RecountFromSearchIndex, AnIndexOfOtherRowsIsNotUsed) {
    Matrix test(500, 2, 3);
    OneFeatureIndex one(test.column(0), 5, true);
    std::vector<double> fewer(test.copy(0));
    // The index now covers 500 rows while the columns hold 499, so its placement cannot describe
    // them and the result must equal the plain count.
    fewer.pop_back();
    std::vector<RegionBox> boxes{{-5, 0}};
    auto want = recount_regions(boxes, fewer, fewer, fewer, fewer);
    auto got = recount_regions(boxes, fewer, fewer, fewer, fewer, {}, &one.ix);
    EXPECT_EQ(got[0].test_idx, want[0].test_idx);
    EXPECT_EQ(got[0].train_idx, want[0].train_idx);
}

TEST(RecountFromSearchIndex, TheIndexedSideIsNotReadAgain) {
    // An index that places no row: when it is taken, the indexed side comes out empty
    // although every value lies in the region; the other side is counted by value.
    std::vector<double> c{1, 2, 3, 4};
    std::vector<int32_t> none(c.size(), -1);
    SearchIndex ix;
    // The single group spans 1 to 4 and lies wholly inside the region from 0 to 4, so the index
    // alone can answer for the indexed side.
    ix.groups = {Box{1, 4, true}};
    ix.ids = none;
    ix.all_placed = true;
    ix.max1 = 4;
    auto got = recount_regions({RegionBox{0, 4}}, c, c, c, c, {}, &ix);
    EXPECT_TRUE(got[0].test_idx.empty());
    EXPECT_EQ(got[0].train_idx, (std::vector<int64_t>{0, 1, 2, 3}));
    // A region cutting the group is counted by value on both sides.
    got = recount_regions({RegionBox{2, 4}}, c, c, c, c, {}, &ix);
    // The values 2, 3 and 4 sit in rows 1 to 3. The 4 counts although it equals the upper bound,
    // because it is the column's maximum.
    EXPECT_EQ(got[0].test_idx, (std::vector<int64_t>{1, 2, 3}));
}
