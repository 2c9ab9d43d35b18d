/*
 * Checks nearest-neighbour search over rows with missing cells, and the merging of searches made
 * over parts of a table. nan_nearest is held to a full scan, to the k-d tree where nothing is
 * missing, and to small cases worked by hand. by_parts cuts a table into row ranges, searches each
 * alone through a passed-in function and hands the stacked answers to merge_nearest, which must
 * equal the search of the whole table. Comparisons are exact, so the order among equal distances
 * counts too.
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
#include "orvex/core/nan_neighbours.hpp"

using namespace orvex::core;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The k nearest by a full scan over the columns both rows hold, ties by the lower
// position; -1 where fewer than k rows share a column with the query.
std::vector<int64_t> brute(const std::vector<double>& pts, const std::vector<double>& qs, std::size_t d,
                           std::size_t k) {
    // Both tables are flat and row by row, d values to a row, so cell j of row p is at p * d + j.
    const std::size_t n = pts.size() / d, m = qs.size() / d;
    std::vector<int64_t> out;
    for (std::size_t i = 0; i < m; ++i) {
        std::vector<std::pair<double, int64_t>> all;
        for (std::size_t p = 0; p < n; ++p) {
            double s = 0, held = 0;
            for (std::size_t j = 0; j < d; ++j) {
                const double a = pts[p * d + j], b = qs[i * d + j];
                if (std::isnan(a) || std::isnan(b)) continue;
                s += (a - b) * (a - b);
                held += 1;
            }
            // The sum is divided by the number of shared columns, so rows compared over few
            // columns are not favoured. A row sharing none has no distance and is left out.
            if (held > 0) all.push_back({s / held, static_cast<int64_t>(p)});
        }
        // Pairs order by distance first and position second, which is what sends ties to the lower
        // row.
        std::sort(all.begin(), all.end());
        for (std::size_t j = 0; j < k; ++j) out.push_back(j < all.size() ? all[j].second : -1);
    }
    return out;
}

std::vector<double> holed(std::size_t count, double share, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> nd;
    std::uniform_real_distribution<double> u;
    std::vector<double> v(count);
    // A share of 0 yields no NaN, because the uniform draw is at least 0 and is compared with a
    // strict less-than.
    for (double& x : v) x = u(rng) < share ? kNaN : nd(rng);
    return v;
}

}  // namespace

TEST(NanNearest, MatchesAFullScanOverHeldColumnsOnEveryThreadCount) {
    for (std::size_t d : {1u, 3u, 7u, 13u})
        for (std::size_t k : {1u, 4u}) {
            // 1003 rows: the last block is partly padding.
            const auto pts = holed(1003 * d, 0.3, static_cast<unsigned>(d));
            // Another seed than the points', so the queries are not simply copies of the first
            // rows.
            const auto qs = holed(211 * d, 0.3, static_cast<unsigned>(d + 100));
            const auto want = brute(pts, qs, d, k);
            // One expected answer serves each thread count: splitting the work may not change even
            // the order of ties.
            for (unsigned threads : {1u, 3u, 0u})
                EXPECT_EQ(nan_nearest(pts, qs, d, k, threads), want) << "d=" << d << " k=" << k;
        }
}

TEST(NanNearest, FiniteTablesGiveTheTreesAnswer) {
    const auto pts = holed(800 * 4, 0.0, 1), qs = holed(150 * 4, 0.0, 2);
    // With no cell missing each distance is the squared distance over 4, a constant factor, so the
    // ranking is the tree's.
    EXPECT_EQ(nan_nearest(pts, qs, 4, 3), KdTree(pts, 4).query(qs, 3));
}

TEST(NanNearest, TiesGoToTheLowerRowAndUnsharedRowsAreNeverNeighbours) {
    // Row 0 holds only column 1, which the query misses; rows 1 and 3 tie; row 2 is nearer
    // over its one held column than row 1 over both.
    const std::vector<double> pts = {kNaN, 5.0, 1.0, 1.0, 0.5, kNaN, 1.0, 1.0};
    // Only column 0 can be shared: rows 1 and 3 lie at 1 and row 2 at 0.25, hence 2, 1, 3.
    const std::vector<double> q = {0.0, kNaN};
    EXPECT_EQ(nan_nearest(pts, q, 2, 3), (std::vector<int64_t>{2, 1, 3}));
    // Only three rows share a column with the query: the fourth slot stays -1.
    EXPECT_EQ(nan_nearest(pts, q, 2, 4), (std::vector<int64_t>{2, 1, 3, -1}));
    // A query holding nothing has no neighbour.
    EXPECT_EQ(nan_nearest(pts, std::vector<double>{kNaN, kNaN}, 2, 2), (std::vector<int64_t>{-1, -1}));
}

TEST(NanNearest, RefusesBadShapesCountsAndInfinities) {
    const std::vector<double> pts = {0, 1, 2, 3};
    EXPECT_THROW(nan_nearest(pts, pts, 0, 1), std::invalid_argument);
    EXPECT_THROW(nan_nearest(pts, std::vector<double>{1}, 2, 1), std::invalid_argument);
    // Four values in two columns make two rows, so k = 3 asks for more rows than exist. That is
    // refused, unlike rows that merely share no column, which leave -1.
    EXPECT_THROW(nan_nearest(pts, pts, 2, 3), std::invalid_argument);
    EXPECT_THROW(nan_nearest(pts, pts, 2, 0), std::invalid_argument);
    EXPECT_THROW(nan_nearest({}, pts, 2, 1), std::invalid_argument);
    EXPECT_THROW(nan_nearest(pts, std::vector<double>{std::numeric_limits<double>::infinity(), 0}, 2, 1),
                 std::invalid_argument);
    // No queries is a valid request with an empty answer, while an empty point table is refused
    // above.
    EXPECT_TRUE(nan_nearest(pts, {}, 2, 1).empty());
}

namespace {

// The k nearest over the parts [cuts[i], cuts[i+1]) of the points, each searched alone and
// merged; the whole table's search must answer the same.
template <class Search>
std::vector<int64_t> by_parts(const std::vector<double>& pts, const std::vector<double>& qs, std::size_t d,
                              std::size_t k, const std::vector<std::size_t>& cuts, Search search) {
    const std::size_t m = qs.size() / d;
    std::vector<double> dist;
    std::vector<int64_t> pos;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        // A part may hold fewer than k rows, and the search refuses a k above the row count, so
        // each part is asked for at most n.
        const std::size_t n = cuts[i + 1] - cuts[i], kp = std::min(k, n);
        // Each part fills a full m by k block whatever kp is; slots it cannot fill, or a whole
        // empty part, stay at position -1.
        std::vector<double> part_dist(m * k, 0.0), found_dist;
        std::vector<int64_t> part_pos(m * k, -1);
        if (n > 0) {
            std::vector<double> part(pts.begin() + static_cast<std::ptrdiff_t>(cuts[i] * d),
                                     pts.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1] * d));
            std::vector<int64_t> found = search(part, kp, found_dist);
            for (std::size_t q = 0; q < m; ++q)
                for (std::size_t j = 0; j < kp; ++j)
                    if (found[q * kp + j] >= 0) {
                        // Positions found are relative to the part and are shifted back to the
                        // table: with a part starting at row 7, its row 5 is row 12.
                        part_pos[q * k + j] = found[q * kp + j] + static_cast<int64_t>(cuts[i]);
                        part_dist[q * k + j] = found_dist[q * kp + j];
                    }
        }
        // Blocks are stacked part after part. merge_nearest is given only m and k, so the number
        // of parts shows in the length alone.
        dist.insert(dist.end(), part_dist.begin(), part_dist.end());
        pos.insert(pos.end(), part_pos.begin(), part_pos.end());
    }
    return merge_nearest(dist, pos, m, k);
}

}  // namespace

TEST(MergeNearest, PartsSearchedApartAnswerAsTheWholeTableWithTiesByLowerPosition) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> grid(0, 3);  // few values: many equal distances across parts
    const std::size_t d = 2, n = 150, m = 40;
    std::vector<double> pts(n * d), qs(m * d);
    for (double& v : pts) v = grid(rng);
    for (double& v : qs) v = grid(rng);
    // The cuttings cover the uncut table, an empty part (7 to 7) and parts of a single row, which
    // is fewer than k = 3.
    const std::vector<std::vector<std::size_t>> cuttings = {{0, n}, {0, 7, 7, 90, n}, {0, 1, 2, 140, n}};
    for (std::size_t k : {1u, 3u}) {
        for (const auto& cuts : cuttings) {
            KdTree whole(pts, d);
            auto tree = [&](const std::vector<double>& part, std::size_t kp, std::vector<double>& dist) {
                return KdTree(part, d).query(qs, kp, 1, &dist);
            };
            EXPECT_EQ(by_parts(pts, qs, d, k, cuts, tree), whole.query(qs, k));
            std::vector<double> holes = pts, qholes = qs;
            // Steps of 5 and 7 over two columns leave each row at least one cell, yet a point and
            // a query may still share none.
            for (std::size_t i = 0; i < holes.size(); i += 5) holes[i] = kNaN;
            for (std::size_t i = 1; i < qholes.size(); i += 7) qholes[i] = kNaN;
            auto nan = [&](const std::vector<double>& part, std::size_t kp, std::vector<double>& dist) {
                return nan_nearest(part, qholes, d, kp, 1, &dist);
            };
            EXPECT_EQ(by_parts(holes, qholes, d, k, cuts, nan), nan_nearest(holes, qholes, d, k));
        }
    }
}
