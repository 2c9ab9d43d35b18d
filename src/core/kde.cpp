#include "orvex/core/kde.hpp"
#include "orvex/core/clones.hpp"
#include "orvex/core/parallel.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <numbers>
#include <stdexcept>

// The four-lane type is passed between inlined helpers only; no ABI is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace orvex::core {

namespace {

// Sample values summed as one unit; a point's density adds the block sums in order.
constexpr std::size_t kBlock = 2048;
// Below this many kernel terms a call stays on the calling thread.
constexpr std::size_t kParallelWork = std::size_t{1} << 17;
// Kernel terms one chunk of an evaluation sums at most: a caller may stop between chunks.
constexpr std::size_t kChunkWork = std::size_t{1} << 22;

// Four lanes of doubles with GCC's vector extensions: plain SSE2 pairs on any
// x86-64, full AVX2 registers in the x86-64-v3 clone.
typedef double V4d __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));

// Terms exp(-q) with q above this are below the smallest normal double. Every
// evaluated density has a term near 1 / n or within a few bandwidths of a sample,
// so they never change a sum and are taken as 0.
constexpr double kMaxQ = 708.0;

// exp(-q) for 0 <= q <= kMaxQ, lane by lane, without tables or branches.
__attribute__((always_inline)) inline V4d exp_neg(V4d q) {
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kShift = 6755399441055744.0;          // 1.5 * 2^52: rounds to an integer
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // trailing zeros: n * hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    V4d kd = kShift - q * kLog2e;
    const V4i ki = reinterpret_cast<V4i>(kd);
    kd -= kShift;                                      // n = round(-q / ln 2)
    const V4d r = -(q + kd * kLn2Hi) - kd * kLn2Lo;  // -q - n ln2, |r| <= ln2 / 2
    // Chebyshev fit of degree 11 on |r| <= ln2 / 2: relative error below 2e-17.
    V4d p = V4d{} + 2.5110037605963777e-08;
    p = p * r + 2.763263963904103e-07;
    p = p * r + 2.755724091857897e-06;
    p = p * r + 2.4801485482328494e-05;
    p = p * r + 0.00019841269890047113;
    p = p * r + 0.0013888888952314775;
    p = p * r + 0.008333333333319601;
    p = p * r + 0.0416666666664881;
    p = p * r + 0.1666666666666668;
    p = p * r + 0.5000000000000019;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^n from the low bits of the shifted value (n >= -1022 here).
    return p * reinterpret_cast<V4d>((ki + 1023) << 52);
}

// Same for any q >= 0: terms beyond kMaxQ are 0.
__attribute__((always_inline)) inline V4d exp_neg_clamped(V4d q) {
    const V4i far = q > kMaxQ;
    const V4d e = exp_neg(far ? V4d{} + kMaxQ : q);
    return far ? V4d{} : e;
}

__attribute__((always_inline)) inline V4d load4(const double* x) {
    V4d v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// Kernel sum of one point over one block of scaled samples (u and x already
// divided by h sqrt 2): eight lanes, then a fixed tree. `near` says that no term
// of the block lies beyond kMaxQ.
ORVEX_CLONES("arch=x86-64-v3", "default")
double block_sum(double u, const double* x, std::size_t n, bool near) {
    V4d a0{}, a1{};
    std::size_t i = 0;
    if (near) {
        for (; i + 8 <= n; i += 8) {
            const V4d d0 = u - load4(x + i), d1 = u - load4(x + i + 4);
            a0 += exp_neg(d0 * d0);
            a1 += exp_neg(d1 * d1);
        }
    } else {
        for (; i + 8 <= n; i += 8) {
            const V4d d0 = u - load4(x + i), d1 = u - load4(x + i + 4);
            a0 += exp_neg_clamped(d0 * d0);
            a1 += exp_neg_clamped(d1 * d1);
        }
    }
    double tail = 0;
    while (i < n) {
        double buf[4];
        const std::size_t k = std::min<std::size_t>(4, n - i);
        for (std::size_t j = 0; j < 4; ++j) buf[j] = j < k ? x[i + j] : u;
        const V4d d = u - load4(buf);
        const V4d e = exp_neg_clamped(d * d);
        for (std::size_t j = 0; j < k; ++j) tail += e[j];
        i += k;
    }
    return (((a0[0] + a0[1]) + (a0[2] + a0[3])) + ((a1[0] + a1[1]) + (a1[2] + a1[3]))) + tail;
}

// f(begin, end) over [0, count) in `parts` contiguous ranges, one per thread. Each
// result is summed by one thread in a fixed order, so the split does not change it.
template <class F>
void run_split(std::size_t count, unsigned parts, F&& f) {
    const std::size_t each = (count + std::max(parts, 1u) - 1) / std::max(parts, 1u);
    for_chunks(count, each, f, parts);
}

}  // namespace

GaussianKde::GaussianKde(std::span<const double> sample, double bandwidth) : h_(bandwidth) {
    if (sample.empty()) throw std::invalid_argument("the density needs at least one sample value");
    if (!(bandwidth > 0) || !std::isfinite(bandwidth))
        throw std::invalid_argument("the bandwidth must be a positive finite number");
    scale_ = 1.0 / (h_ * std::numbers::sqrt2);
    norm_ = 1.0 / (static_cast<double>(sample.size()) * h_ * std::sqrt(2.0 * std::numbers::pi));
    u_.resize(sample.size());
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (!std::isfinite(sample[i])) throw std::invalid_argument("the sample holds a NaN or infinite value");
        u_[i] = sample[i] * scale_;
    }
    const std::size_t nblocks = (u_.size() + kBlock - 1) / kBlock;
    block_lo_.resize(nblocks);
    block_hi_.resize(nblocks);
    for (std::size_t b = 0; b < nblocks; ++b) {
        const auto first = u_.begin() + static_cast<std::ptrdiff_t>(b * kBlock);
        const auto last = u_.begin() + static_cast<std::ptrdiff_t>(std::min(u_.size(), (b + 1) * kBlock));
        const auto [lo, hi] = std::minmax_element(first, last);
        block_lo_[b] = *lo;
        block_hi_[b] = *hi;
    }
}

double GaussianKde::operator()(double t) const {
    double out = 0;
    evaluate(std::span<const double>(&t, 1), std::span<double>(&out, 1));
    return out;
}

std::vector<double> GaussianKde::evaluate(std::span<const double> points) const {
    std::vector<double> out(points.size());
    evaluate(points, out);
    return out;
}

double GaussianKde::block(double u, std::size_t b) const {
    const std::size_t lo = b * kBlock, len = std::min(kBlock, u_.size() - lo);
    const double dl = u - block_lo_[b], dh = u - block_hi_[b];
    // Wholly beyond the cut-off on one side: every term would be clamped to 0 (a sorted
    // sample makes such blocks common).
    if ((dl < 0 && dl * dl > kMaxQ) || (dh > 0 && dh * dh > kMaxQ)) return 0.0;
    const bool near = dl * dl <= kMaxQ && dh * dh <= kMaxQ;
    return block_sum(u, u_.data() + lo, len, near);
}

void GaussianKde::evaluate(std::span<const double> points, std::span<double> out) const {
    if (out.size() != points.size()) throw std::invalid_argument("output size differs from the number of points");
    const std::size_t n = u_.size(), m = points.size();
    const std::size_t nblocks = block_lo_.size();
    const unsigned threads = (n * m < kParallelWork) ? 1 : threads_ > 0 ? threads_ : usable_threads();

    if (m >= 2 * threads || threads == 1) {
        // Points split among threads in chunks of bounded work, so that a caller may stop
        // between them; each point's blocks summed in order.
        const std::size_t per_thread = (m + threads - 1) / threads;
        const std::size_t chunk = std::clamp<std::size_t>(kChunkWork / std::max<std::size_t>(n, 1), 1, per_thread);
        for_chunks(m, chunk, [&](std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) out[j] = 0;
            for (std::size_t b = 0; b < nblocks; ++b)
                for (std::size_t j = j0; j < j1; ++j) out[j] += block(points[j] * scale_, b);
            for (std::size_t j = j0; j < j1; ++j) out[j] *= norm_;
        }, threads);
        return;
    }
    // Few points: blocks split among threads, block sums added in order afterwards.
    std::vector<double> sums(nblocks);
    for (std::size_t j = 0; j < m; ++j) {
        const double u = points[j] * scale_;
        run_split(nblocks, threads, [&](std::size_t b0, std::size_t b1) {
            for (std::size_t b = b0; b < b1; ++b) sums[b] = block(u, b);
        });
        double s = 0;
        for (double v : sums) s += v;
        out[j] = s * norm_;
    }
}

}  // namespace orvex::core
