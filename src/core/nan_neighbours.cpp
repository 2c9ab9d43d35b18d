#include "orvex/core/nan_neighbours.hpp"
#include "orvex/core/best_k.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "orvex/core/clones.hpp"
#include "orvex/core/parallel.hpp"

// The lane types stay inside this file's functions; no ABI is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace orvex::core {

namespace {

constexpr std::size_t kLanes = 8;         // training rows per block
constexpr std::size_t kTileBlocks = 64;   // blocks scanned by a chunk of queries before the next
constexpr std::size_t kChunk = 32;        // queries a thread takes at a time

typedef double Vd __attribute__((vector_size(8 * kLanes)));

// Training rows in blocks of eight, column by column within a block: the values with a
// missing one as 0, and 1 where a value is held, 0 where it is missing (padding rows hold
// nothing, so they are never measured).
struct Blocks {
    std::size_t d, n_blocks;
    std::vector<double> value, held;
};

Blocks block_layout(std::span<const double> points, std::size_t d) {
    const std::size_t n = points.size() / d;
    Blocks b{d, (n + kLanes - 1) / kLanes, {}, {}};
    b.value.assign(b.n_blocks * d * kLanes, 0.0);
    b.held.assign(b.n_blocks * d * kLanes, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < d; ++j) {
            const double v = points[r * d + j];
            const std::size_t at = (r / kLanes) * d * kLanes + j * kLanes + r % kLanes;
            if (!std::isnan(v)) b.value[at] = v, b.held[at] = 1.0;
        }
    return b;
}

// One query against blocks [from, to): over the query's held columns `cols`, the
// squared differences where the row holds the value too, and their count.
ORVEX_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void scan_blocks(const Blocks& b, std::size_t from, std::size_t to, std::size_t n_points, const double* q,
                 const std::size_t* cols, std::size_t n_cols, BestK& best) {
    const std::size_t d = b.d;
    for (std::size_t blk = from; blk < to; ++blk) {
        const double* val = b.value.data() + blk * d * kLanes;
        const double* hd = b.held.data() + blk * d * kLanes;
        Vd sum = {}, count = {};
        for (std::size_t c = 0; c < n_cols; ++c) {
            const std::size_t j = cols[c];
            Vd v, h;
            std::memcpy(&v, val + j * kLanes, sizeof v);
            std::memcpy(&h, hd + j * kLanes, sizeof h);
            const Vd u = v - q[j];
            sum += h * (u * u);  // h is 0 or 1: a missing value adds an exact 0
            count += h;
        }
        const double worst = best.worst();
        for (std::size_t l = 0; l < kLanes; ++l) {
            if (count[l] == 0.0) continue;
            const double dd = sum[l] / count[l];
            const std::size_t p = blk * kLanes + l;
            if (dd <= worst && p < n_points) best.offer(dd, static_cast<int64_t>(p));
        }
    }
}

}  // namespace

std::vector<int64_t> nan_nearest(std::span<const double> points, std::span<const double> queries, std::size_t dims,
                                 std::size_t k, unsigned threads, std::vector<double>* dist_out) {
    if (dims == 0) throw std::invalid_argument("the points need at least one column");
    if (points.size() % dims != 0 || queries.size() % dims != 0)
        throw std::invalid_argument("the points and queries must make rows of " + std::to_string(dims) + " values");
    const std::size_t n = points.size() / dims, m = queries.size() / dims;
    if (n == 0) throw std::invalid_argument("no points to search");
    if (k == 0 || k > n)
        throw std::invalid_argument("the number of neighbours must be between 1 and the " + std::to_string(n) +
                                    " training points, got " + std::to_string(k));
    for (std::span<const double> v : {points, queries})
        for (std::size_t i = 0; i < v.size(); ++i)
            if (std::isinf(v[i]))
                throw std::invalid_argument("an infinity at value " + std::to_string(i) +
                                            ": a distance needs finite or missing values");
    std::vector<int64_t> out(m * k, -1);
    if (dist_out) dist_out->assign(m * k, std::numeric_limits<double>::infinity());
    if (m == 0) return out;
    const Blocks b = block_layout(points, dims);

    for_chunks(
        m, kChunk,
        [&](std::size_t begin, std::size_t end) {
            const std::size_t cnt = end - begin;
            std::vector<double> dist(cnt * k), q(cnt * dims);
            std::vector<std::size_t> cols(cnt * dims), n_cols(cnt, 0);
            std::vector<BestK> best;
            best.reserve(cnt);
            for (std::size_t i = 0; i < cnt; ++i) {
                const double* row = queries.data() + (begin + i) * dims;
                for (std::size_t j = 0; j < dims; ++j) {
                    q[i * dims + j] = std::isnan(row[j]) ? 0.0 : row[j];
                    if (!std::isnan(row[j])) cols[i * dims + n_cols[i]++] = j;
                }
                best.push_back(BestK{k, 0, dist.data() + i * k, out.data() + (begin + i) * k});
            }
            // A tile of training blocks stays in cache while every query of the chunk scans it.
            for (std::size_t t = 0; t < b.n_blocks; t += kTileBlocks)
                for (std::size_t i = 0; i < cnt; ++i)
                    if (n_cols[i] > 0)
                        scan_blocks(b, t, std::min(b.n_blocks, t + kTileBlocks), n, q.data() + i * dims,
                                    cols.data() + i * dims, n_cols[i], best[i]);
            if (dist_out)
                for (std::size_t i = 0; i < cnt * k; ++i)
                    if (out[begin * k + i] >= 0) (*dist_out)[begin * k + i] = dist[i];
        },
        threads);
    return out;
}

std::vector<int64_t> merge_nearest(std::span<const double> dist, std::span<const int64_t> pos, std::size_t queries,
                                   std::size_t k) {
    if (k == 0) throw std::invalid_argument("the number of neighbours must be at least 1");
    std::vector<int64_t> out(queries * k, -1);
    if (dist.size() != pos.size() || (queries > 0 && dist.size() % (queries * k) != 0))
        throw std::invalid_argument("the parts' distances and positions must make rows of " + std::to_string(k) +
                                    " pairs for each of " + std::to_string(queries) + " queries");
    if (queries == 0) return out;
    const std::size_t parts = dist.size() / (queries * k);
    std::vector<double> best_dist(k);
    for (std::size_t q = 0; q < queries; ++q) {
        BestK best{k, 0, best_dist.data(), out.data() + q * k};
        for (std::size_t p = 0; p < parts; ++p)
            for (std::size_t j = 0; j < k; ++j) {
                const std::size_t at = (p * queries + q) * k + j;
                if (pos[at] >= 0) best.offer(dist[at], pos[at]);
            }
    }
    return out;
}

}  // namespace orvex::core
