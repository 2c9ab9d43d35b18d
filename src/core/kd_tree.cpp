#include "orvex/core/kd_tree.hpp"
#include "orvex/core/best_k.hpp"
#include "orvex/core/clones.hpp"
#include "orvex/core/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

// The lane types stay inside this file's functions; no ABI is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace orvex::core {

namespace {

constexpr std::size_t kLeafSize = 64;
constexpr std::size_t kBlockLanes = 8;  // points per block of the leaf layout
constexpr std::size_t kChunk = 512;  // queries a thread takes at a time, at most
constexpr std::size_t kMinChunk = 16;  // and at least: neighbouring queries share their walk's cache
constexpr std::size_t kChunksPerThread = 8;

void check_finite(std::span<const double> v, const char* what) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i]))
            throw std::invalid_argument(std::string(what) + " must hold finite numbers: " +
                                        (std::isnan(v[i]) ? "NaN" : "an infinity") + " at value " + std::to_string(i));
}

}  // namespace

KdTree::KdTree(std::span<const double> points, std::size_t dims) : d_(dims) {
    if (dims == 0) throw std::invalid_argument("the points need at least one column");
    if (points.size() % dims != 0)
        throw std::invalid_argument(std::to_string(points.size()) + " values do not make rows of " +
                                    std::to_string(dims));
    const std::size_t n = points.size() / dims;
    if (n == 0) throw std::invalid_argument("the neighbour search needs at least one training point");
    check_finite(points, "the training points");
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), int64_t{0});
    pts_.assign(points.begin(), points.end());  // in training order while building
    nodes_.reserve(2 * (n / kLeafSize + 1));
    build(0, n, 0);
    // The points laid out in tree order, so that a leaf's rows are contiguous.
    std::vector<double> ordered(pts_.size());
    for (std::size_t i = 0; i < n; ++i)
        std::copy_n(points.data() + static_cast<std::size_t>(order_[i]) * d_, d_, ordered.data() + i * d_);
    pts_ = std::move(ordered);
    lo_.resize(nodes_.size() * d_);
    hi_.resize(nodes_.size() * d_);
    // Boxes bottom up: children are built after their parent, so a reverse pass sees them first.
    for (std::size_t ni = nodes_.size(); ni-- > 0;) {
        const Node& nd = nodes_[ni];
        double* lo = lo_.data() + ni * d_;
        double* hi = hi_.data() + ni * d_;
        if (nd.left < 0) {
            std::copy_n(pts_.data() + nd.begin * d_, d_, lo);
            std::copy_n(pts_.data() + nd.begin * d_, d_, hi);
            for (std::size_t i = nd.begin + 1; i < nd.end; ++i) {
                const double* p = pts_.data() + i * d_;
                for (std::size_t j = 0; j < d_; ++j) {
                    lo[j] = std::min(lo[j], p[j]);
                    hi[j] = std::max(hi[j], p[j]);
                }
            }
        } else {
            const auto l = static_cast<std::size_t>(nd.left), r = static_cast<std::size_t>(nd.right);
            for (std::size_t j = 0; j < d_; ++j) {
                lo[j] = std::min(lo_[l * d_ + j], lo_[r * d_ + j]);
                hi[j] = std::max(hi_[l * d_ + j], hi_[r * d_ + j]);
            }
        }
    }
    first_block_.assign(nodes_.size() + 1, 0);
    for (std::size_t ni = 0; ni < nodes_.size(); ++ni) {
        const Node& nd = nodes_[ni];
        first_block_[ni + 1] = first_block_[ni] + (nd.left < 0 ? (nd.end - nd.begin + kBlockLanes - 1) / kBlockLanes : 0);
    }
    const std::size_t nb = first_block_.back();
    blocks_.assign(nb * d_ * kBlockLanes, 0.0);
    block_pos_.assign(nb * kBlockLanes, -1);
    for (std::size_t ni = 0; ni < nodes_.size(); ++ni) {
        const Node& nd = nodes_[ni];
        if (nd.left >= 0) continue;
        for (std::size_t i = nd.begin; i < nd.end; ++i) {
            const std::size_t slot = first_block_[ni] * kBlockLanes + (i - nd.begin);
            const std::size_t b = slot / kBlockLanes, lane = slot % kBlockLanes;
            block_pos_[slot] = order_[i];
            for (std::size_t j = 0; j < d_; ++j) blocks_[(b * d_ + j) * kBlockLanes + lane] = pts_[i * d_ + j];
        }
    }
    pts_ = {};  // the search reads the blocks only
}

int64_t KdTree::build(std::size_t begin, std::size_t end, std::size_t depth) {
    const auto id = static_cast<int64_t>(nodes_.size());
    nodes_.push_back({begin, end});
    if (end - begin <= kLeafSize || depth > 200) return id;
    // Split on the column of widest spread at the median; all points equal: a leaf.
    std::size_t dim = 0;
    double widest = 0;
    for (std::size_t j = 0; j < d_; ++j) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t i = begin; i < end; ++i) {
            const double v = pts_[static_cast<std::size_t>(order_[i]) * d_ + j];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi - lo > widest) {
            widest = hi - lo;
            dim = j;
        }
    }
    if (!(widest > 0)) return id;
    const std::size_t mid = begin + (end - begin) / 2;
    auto at = [&](int64_t p) { return pts_[static_cast<std::size_t>(p) * d_ + dim]; };
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin), order_.begin() + static_cast<std::ptrdiff_t>(mid),
                     order_.begin() + static_cast<std::ptrdiff_t>(end), [&](int64_t a, int64_t b) { return at(a) < at(b); });
    const double split = at(order_[mid]);
    const int64_t left = build(begin, mid, depth + 1);
    const int64_t right = build(mid, end, depth + 1);
    Node& nd = nodes_[static_cast<std::size_t>(id)];
    nd.left = left;
    nd.right = right;
    nd.split_dim = dim;
    nd.split = split;
    return id;
}

std::size_t KdTree::leaf_of(const double* q) const {
    std::size_t ni = 0;
    while (nodes_[ni].left >= 0) {
        const Node& nd = nodes_[ni];
        ni = static_cast<std::size_t>(q[nd.split_dim] < nd.split ? nd.left : nd.right);
    }
    return ni;
}

namespace {

// A block's lanes with GCC's vector extensions: SSE2 pairs on any x86-64, AVX2
// registers in the x86-64-v3 clone, AVX-512 ones in the x86-64-v4 clone.
constexpr std::size_t kLanes = kBlockLanes;
typedef double Vd __attribute__((vector_size(8 * kLanes)));
typedef int64_t Vi __attribute__((vector_size(8 * kLanes)));

typedef double V4d __attribute__((vector_size(32)));

struct TreeView {
    std::size_t d;
    std::size_t dp;        // d rounded up to a multiple of 4: the width of a box row
    double shrink;         // a box bound times this is below any distance of a point inside
    const int64_t* left;   // per node; -1 for a leaf
    const int64_t* right;
    const double* lo;  // nodes x dp; the padding columns span everything
    const double* hi;
    const std::size_t* first_block;  // per node, leaves only (n_nodes + 1 entries)
    const double* blocks;
    const int64_t* block_pos;
};

struct Scratch {
    std::vector<double> dist;
    std::vector<double> q;  // the query padded to dp columns
    std::vector<std::size_t> stack;
    std::vector<double> bound;
};

// The k nearest of each query in seq[from, to); positions go to out + query * k.
ORVEX_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void search_queries(const TreeView& t, const double* queries, const std::size_t* seq, std::size_t from,
                    std::size_t to, std::size_t k, int64_t* out, double* dist_out, const double* bound, Scratch& sc) {
    const std::size_t d = t.d;
    for (std::size_t s = from; s < to; ++s) {
        const std::size_t qi = seq[s];
        const double* q = queries + qi * d;
        std::copy_n(q, d, sc.q.data());
        BestK best{k, 0, sc.dist.data(), out + qi * k};
        // A bound stands in as k places of no point: any point within it, or at it, comes first.
        constexpr int64_t kNoPoint = std::numeric_limits<int64_t>::max();
        if (bound) {
            std::fill_n(best.dist, k, bound[qi]);
            std::fill_n(best.pos, k, kNoPoint);
            best.n = k;
        }
        // The squared distance from the query to a node's box: each term no larger than
        // a point's inside, so the exact bound is no larger than its distance. Summed in
        // another order than a point's, the bound is taken times `shrink` (past any
        // rounding of either sum): a node whose shrunk bound is above the worst kept
        // distance holds no nearer point (an equal one may still hold a lower position).
        auto box = [&](std::size_t ni) {
            const double* lo = t.lo + ni * t.dp;
            const double* hi = t.hi + ni * t.dp;
            V4d acc = {};
            for (std::size_t j = 0; j < t.dp; j += 4) {
                V4d l, h, v;
                std::memcpy(&l, lo + j, sizeof l);
                std::memcpy(&h, hi + j, sizeof h);
                std::memcpy(&v, sc.q.data() + j, sizeof v);
                const V4d below = l - v, above = v - h;
                V4d u = below > above ? below : above;
                u = u > 0.0 ? u : V4d{};
                acc += u * u;
            }
            return ((acc[0] + acc[1]) + (acc[2] + acc[3])) * t.shrink;
        };
        // One block of points, each distance summed column by column; a block whose
        // every partial sum is already past the worst kept distance is dropped early
        // (the terms left can only add to it).
        auto scan = [&](std::size_t b) {
            const double* blk = t.blocks + b * d * kLanes;
            const double worst = best.worst();
            Vd acc = {};
            Vi near;
            for (std::size_t j = 0; j < d; ++j) {
                Vd v;
                std::memcpy(&v, blk + j * kLanes, sizeof v);
                const Vd u = v - q[j];
                acc += u * u;
                if ((j & 3) == 3) {
                    near = acc <= worst;
                    bool any = false;
                    for (std::size_t l = 0; l < kLanes; ++l) any |= near[l] != 0;
                    if (!any) return;
                }
            }
            near = acc <= worst;
            const int64_t* pos = t.block_pos + b * kLanes;
            for (std::size_t l = 0; l < kLanes; ++l)
                if (near[l] && pos[l] >= 0 && best.beats_worst(acc[l], pos[l])) best.insert(acc[l], pos[l]);
        };
        sc.stack.clear();
        sc.bound.clear();
        sc.stack.push_back(0);
        sc.bound.push_back(box(0));
        while (!sc.stack.empty()) {
            const std::size_t ni = sc.stack.back();
            const double lb = sc.bound.back();
            sc.stack.pop_back();
            sc.bound.pop_back();
            if (lb > best.worst()) continue;
            if (t.left[ni] < 0) {
                for (std::size_t b = t.first_block[ni]; b < t.first_block[ni + 1]; ++b) scan(b);
                continue;
            }
            const auto l = static_cast<std::size_t>(t.left[ni]), r = static_cast<std::size_t>(t.right[ni]);
            const double bl = box(l), br = box(r), worst = best.worst();
            // The nearer child is visited first: pushed last.
            const bool left_first = bl <= br;
            const std::size_t near = left_first ? l : r, far = left_first ? r : l;
            const double near_b = left_first ? bl : br, far_b = left_first ? br : bl;
            if (!(far_b > worst)) sc.stack.push_back(far), sc.bound.push_back(far_b);
            if (!(near_b > worst)) sc.stack.push_back(near), sc.bound.push_back(near_b);
        }
        if (bound)
            for (std::size_t j = 0; j < k; ++j)
                if (best.pos[j] == kNoPoint) {
                    best.pos[j] = -1;
                    best.dist[j] = std::numeric_limits<double>::infinity();
                }
        if (dist_out) std::copy_n(sc.dist.data(), k, dist_out + qi * k);
    }
}

}  // namespace

std::vector<int64_t> KdTree::query(std::span<const double> queries, std::size_t k, unsigned threads,
                                   std::vector<double>* dist, std::span<const double> bound) const {
    if (k == 0 || k > size())
        throw std::invalid_argument("the number of neighbours must be between 1 and the " + std::to_string(size()) +
                                    " training points, got " + std::to_string(k));
    if (queries.size() % d_ != 0)
        throw std::invalid_argument(std::to_string(queries.size()) + " query values do not make rows of " +
                                    std::to_string(d_));
    check_finite(queries, "the query points");
    const std::size_t m = queries.size() / d_;
    if (!bound.empty() && bound.size() != m)
        throw std::invalid_argument(std::to_string(bound.size()) + " bounds for " + std::to_string(m) + " query rows");
    std::vector<int64_t> out(m * k);
    if (dist) dist->assign(m * k, 0.0);
    if (m == 0) return out;

    // Queries taken in the order of the leaves they fall in: neighbouring queries walk
    // the same nodes and points, which stay in cache.
    std::vector<std::size_t> leaf(m);
    for (std::size_t i = 0; i < m; ++i) leaf[i] = leaf_of(queries.data() + i * d_);
    std::vector<std::size_t> start(nodes_.size() + 1, 0);
    for (std::size_t l : leaf) ++start[l + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::size_t> sequence(m);
    for (std::size_t i = 0; i < m; ++i) sequence[start[leaf[i]]++] = i;

    std::vector<int64_t> left(nodes_.size()), right(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        left[i] = nodes_[i].left;
        right[i] = nodes_[i].right;
    }
    const std::size_t dp = (d_ + 3) / 4 * 4;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lo(nodes_.size() * dp, -inf), hi(nodes_.size() * dp, inf);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        std::copy_n(lo_.data() + i * d_, d_, lo.data() + i * dp);
        std::copy_n(hi_.data() + i * d_, d_, hi.data() + i * dp);
    }
    // Either sum of d + 3 terms is within (d + 3) units of the last place of its exact
    // value; four times that margin on the bound keeps it below.
    const double shrink = 1.0 - 4.0 * static_cast<double>(d_ + 4) * std::numeric_limits<double>::epsilon();
    const TreeView view{d_,          dp,          shrink,        left.data(),   right.data(), lo.data(), hi.data(),
                        first_block_.data(), blocks_.data(), block_pos_.data()};

    // Several chunks per thread: a thread that a busy core holds back leaves the chunks
    // still open to the others, and the last one the caller waits for is short.
    const std::size_t team = threads == 0 ? usable_threads() : std::min(threads, usable_threads());
    const std::size_t chunk = std::clamp(m / (team * kChunksPerThread), kMinChunk, kChunk);
    for_chunks(
        m, chunk,
        [&](std::size_t begin, std::size_t end) {
            Scratch sc;
            sc.dist.resize(k);
            sc.q.assign(dp, 0.0);
            search_queries(view, queries.data(), sequence.data(), begin, end, k, out.data(),
                           dist ? dist->data() : nullptr, bound.empty() ? nullptr : bound.data(), sc);
        },
        threads);
    return out;
}

}  // namespace orvex::core
