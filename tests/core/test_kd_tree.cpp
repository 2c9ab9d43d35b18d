/*
 * Checks a k-d tree against a full scan, demanding the same neighbour positions in the same order.
 * Tables are flat vectors read row by row, and results are flat too, with k slots per query row. A
 * shared list of tables, several chosen to produce ties, feeds the first two tests: one compares
 * the tree with the scan, the other takes the tree's own unbounded answer as reference for bounded
 * queries. The remaining tests cover k equal to the row count and refused input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/kd_tree.hpp"

using namespace orvex::core;

namespace {

// The k nearest by a full scan: squared distance summed over the columns in order,
// ties by the lower position.
std::vector<int64_t> brute(const std::vector<double>& pts, const std::vector<double>& qs, std::size_t d,
                           std::size_t k) {
    const std::size_t n = pts.size() / d, m = qs.size() / d;
    std::vector<int64_t> out;
    // Reused between queries: the inner loop overwrites each entry, so the order left by the
    // previous partial sort has no effect.
    std::vector<std::pair<double, int64_t>> all(n);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t p = 0; p < n; ++p) {
            double s = 0;
            for (std::size_t j = 0; j < d; ++j) {
                const double t = pts[p * d + j] - qs[i * d + j];
                s += t * t;
            }
            // Pairs compare by distance first and position second, which is what yields the tie
            // rule.
            all[p] = {s, static_cast<int64_t>(p)};
        }
        // Needs k <= n, or the middle iterator would pass the end.
        std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        for (std::size_t j = 0; j < k; ++j) out.push_back(all[j].second);
    }
    return out;
}

std::vector<double> normal(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> nd;
    std::vector<double> v(count);
    for (double& x : v) x = nd(rng);
    return v;
}

struct Case {
    const char* name;
    std::vector<double> train, test;
    std::size_t d;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"continuous", normal(3000 * 4, 1), normal(500 * 4, 2), 4});
    // Every training row three times, test rows among them: equal distances everywhere.
    std::vector<double> base = normal(400 * 3, 3), dup;
    for (int r = 0; r < 3; ++r) dup.insert(dup.end(), base.begin(), base.end());
    // The queries are the first 300 base rows, so query 5 lies at distance 0 from positions 5, 405
    // and 805, and k = 1 must return 5.
    out.push_back({"duplicated rows", dup, std::vector<double>(base.begin(), base.begin() + 300 * 3), 3});
    // Small integers: many rows at equal distances from a query.
    std::mt19937_64 rng(4);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<double> grid(2000 * 2), gq(400 * 2);
    for (double& x : grid) x = small(rng);
    // Query coordinates are multiples of 0.5 from 0 to 4.5, exact in binary, so equal distances
    // tie exactly instead of differing by rounding.
    for (double& x : gq) x = small(rng) + 0.5 * small(rng);
    out.push_back({"integer grid", grid, gq, 2});
    // A constant column, and a table whose every row is the same.
    std::vector<double> c = normal(1500 * 3, 5), cq = normal(300 * 3, 6);
    for (std::size_t i = 0; i < 1500; ++i) c[i * 3 + 1] = 7.0;
    // Odd queries lie on the constant value. Even ones are 8 away from it, which adds 64 to each
    // distance without changing which rows are nearest.
    for (std::size_t i = 0; i < 300; ++i) cq[i * 3 + 1] = (i % 2) ? 7.0 : -1.0;
    out.push_back({"constant column", c, cq, 3});
    out.push_back({"all rows equal", std::vector<double>(200 * 2, 1.5), normal(50 * 2, 7), 2});
    out.push_back({"one column", normal(5000, 8), normal(800, 9), 1});
    return out;
}

}  // namespace

TEST(KdTree, FindsExactlyTheBruteForceNeighboursWithTiesByLowerPosition) {
    for (const Case& c : cases())
        for (std::size_t k : {1u, 5u})
            for (unsigned threads : {1u, 3u}) {
                KdTree tree(c.train, c.d);
                // The thread count may not change the answer, so both settings are held to the
                // same scan.
                EXPECT_EQ(tree.query(c.test, k, threads), brute(c.train, c.test, c.d, k))
                    << c.name << " k=" << k << " threads=" << threads;
            }
}

TEST(KdTree, ABoundKeepsExactlyTheNeighboursWithinIt) {
    for (const Case& c : cases())
        for (std::size_t k : {1u, 5u}) {
            KdTree tree(c.train, c.d);
            std::vector<double> dist;
            const std::vector<int64_t> all = tree.query(c.test, k, 1, &dist);
            const std::size_t m = c.test.size() / c.d;
            // Bounds at a found distance (ties with it kept), between two, and below every one.
            for (int how : {0, 1, 2}) {
                std::vector<double> bound(m);
                for (std::size_t q = 0; q < m; ++q) {
                    // Picks the middle neighbour: slot 0 for k = 1 and slot 2, the third nearest,
                    // for k = 5, so a bound can cut through the result list.
                    const double at = dist[q * k + (k - 1) / 2];
                    // The subtracted 1e-9 matters when the distance is 0: the bound turns negative
                    // and excludes even an exact match.
                    bound[q] = how == 0 ? at : how == 1 ? std::nextafter(at, 1e300) : at * 0.5 - 1e-9;
                }
                std::vector<double> got_dist;
                const std::vector<int64_t> got = tree.query(c.test, k, 3, &got_dist, bound);
                for (std::size_t i = 0; i < m * k; ++i) {
                    // Slot i belongs to query i / k: with k = 5, slot 12 is the third neighbour of
                    // query 2. The bound is inclusive, and slots outside it must hold -1 and
                    // infinity, so the result keeps its m * k size.
                    const bool within = dist[i] <= bound[i / k];
                    ASSERT_EQ(got[i], within ? all[i] : -1) << c.name << " k=" << k << " how=" << how << " at " << i;
                    ASSERT_EQ(got_dist[i], within ? dist[i] : std::numeric_limits<double>::infinity());
                }
            }
        }
}

TEST(KdTree, EveryTrainingPointAsNeighbours) {
    std::vector<double> pts = normal(30 * 2, 10), qs = normal(7 * 2, 11);
    KdTree tree(pts, 2);
    EXPECT_EQ(tree.query(qs, 30), brute(pts, qs, 2, 30));
}

TEST(KdTree, RefusesWhatItCannotSearch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The constructor must refuse an empty table, three values that don't fill rows of two, zero
    // columns and a NaN.
    EXPECT_THROW(KdTree(std::vector<double>{}, 2), std::invalid_argument);
    EXPECT_THROW(KdTree(std::vector<double>{1, 2, 3}, 2), std::invalid_argument);
    EXPECT_THROW(KdTree(std::vector<double>{1, 2}, 0), std::invalid_argument);
    EXPECT_THROW(KdTree(std::vector<double>{1, nan}, 2), std::invalid_argument);
    KdTree tree(std::vector<double>{1, 2, 3, 4}, 2);
    // The tree holds two rows, so k = 0 and k = 3 both fall outside the valid range 1 to 2.
    EXPECT_THROW(tree.query(std::vector<double>{1, 2}, 0), std::invalid_argument);
    EXPECT_THROW(tree.query(std::vector<double>{1, 2}, 3), std::invalid_argument);
    EXPECT_THROW(tree.query(std::vector<double>{1, 2, 3}, 1), std::invalid_argument);
    EXPECT_THROW(tree.query(std::vector<double>{1, std::numeric_limits<double>::infinity()}, 1),
                 std::invalid_argument);
    // No query rows is valid input and gives an empty result, not an exception.
    EXPECT_TRUE(tree.query(std::vector<double>{}, 1).empty());
}
