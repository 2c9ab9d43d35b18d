/*
 * Reduces arrays to sums, means, maxima, finiteness flags and an ordering, with care for rounding
 * and NaN. Pairwise sums can be taken whole or in pieces: each piece keeps the subtotals of the
 * blocks it covers fully and the raw values of those it covers partly, pieces are merged, and the
 * total walks the same block tree. The buffered variant runs that scheme once per fixed-size
 * buffer and adds the buffer totals from left to right. The maxima differ in whether a NaN wins or
 * is skipped, and in whether a mask picks the values.
 */
#include "orvex/core/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::core {

namespace {
// Shared by the direct sum and by the split and total of parts. Changing it moves the block
// boundaries, and so the rounding of the results.
constexpr std::size_t kBlock = 128;

// Sums by recursive halving, so rounding error grows more slowly than in a running sum. The order
// of additions is part of the result: regrouping them can change the last bits.
template <class T>
T pairwise(const T* a, std::size_t n) {
    if (n < 8) {
        T res = 0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= kBlock) {
        T r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        // Stops at the last multiple of 8, and the tail is added after the lanes are joined. With
        // n = 20 the lanes take 0 to 15 and the loop below adds 16 to 19.
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        T res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    // Keeps the left half a multiple of 8, so only the rightmost leaf can have a tail. 300 values
    // split into 144 and 156, then into 72 + 72 and 72 + 84.
    n2 -= n2 % 8;
    return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

// Where numpy cuts a block of more than kBlock values in two.
int64_t first_half(int64_t size) {
    // Must give the same cut as pairwise(), or stored subtotals would belong to blocks that the
    // direct sum never forms.
    const int64_t n2 = size / 2;
    return n2 - n2 % 8;
}

// Descends the block tree of all n positions, where v covers those from `from` on. With n = 300
// and v holding positions 0 to 199, block {0, 144} is stored as one subtotal, while {144, 72} is
// only partly covered, so 144 to 199 go to loose.
template <class T>
void collect(std::span<const T> v, int64_t from, int64_t start, int64_t size, PairwisePartsOf<T>& out) {
    const int64_t lo = std::max(start, from), hi = std::min(start + size, from + static_cast<int64_t>(v.size()));
    if (lo >= hi) return;
    if (lo == start && hi == start + size) {
        out.blocks[{start, size}] = pairwise(v.data() + (start - from), static_cast<std::size_t>(size));
    } else if (size <= static_cast<int64_t>(kBlock)) {
        // A leaf is summed in lanes, so a subtotal of a fragment could not be joined to the rest
        // without changing the rounding. The values wait here until the leaf is complete.
        for (int64_t i = lo; i < hi; ++i) out.loose[i] = v[static_cast<std::size_t>(i - from)];
    } else {
        const int64_t n2 = first_half(size);
        collect(v, from, start, n2, out);
        collect(v, from, start + n2, size - n2, out);
    }
}

// Looks for a stored subtotal before descending, so a large block from one part is used as it is.
// A leaf absent from blocks is rebuilt from loose values, which may come from several parts, and a
// gap throws.
template <class T>
T block_total(const PairwisePartsOf<T>& p, int64_t start, int64_t size) {
    if (auto it = p.blocks.find({start, size}); it != p.blocks.end()) return it->second;
    if (size <= static_cast<int64_t>(kBlock)) {
        std::vector<T> v;
        for (int64_t i = start; i < start + size; ++i) {
            auto at = p.loose.find(i);
            if (at == p.loose.end())
                throw std::invalid_argument("pairwise_total: no part holds position " + std::to_string(i));
            v.push_back(at->second);
        }
        return pairwise(v.data(), v.size());
    }
    const int64_t n2 = first_half(size);
    return block_total(p, start, n2) + block_total(p, start + n2, size - n2);
}
}  // namespace

double pairwise_sum(const double* a, std::size_t n) { return pairwise(a, n); }
float pairwise_sum(const float* a, std::size_t n) { return pairwise(a, n); }

namespace {
template <class T>
PairwisePartsOf<T> parts_of(std::span<const T> values, int64_t from, int64_t n) {
    if (from < 0 || from + static_cast<int64_t>(values.size()) > n)
        throw std::invalid_argument("pairwise_parts: the values lie outside the n positions");
    PairwisePartsOf<T> out;
    out.n = n;
    collect(values, from, 0, n, out);
    return out;
}

// Both sides must be cut for the same n, since block boundaries depend on it. On a duplicate key,
// insert keeps the entry already in `into`.
template <class T>
void merge_parts(PairwisePartsOf<T>& into, const PairwisePartsOf<T>& part) {
    into.n = std::max(into.n, part.n);
    into.blocks.insert(part.blocks.begin(), part.blocks.end());
    into.loose.insert(part.loose.begin(), part.loose.end());
}
}  // namespace

PairwiseParts pairwise_parts(std::span<const float> values, int64_t from, int64_t n) { return parts_of(values, from, n); }
PairwiseParts64 pairwise_parts(std::span<const double> values, int64_t from, int64_t n) { return parts_of(values, from, n); }
void merge_pairwise(PairwiseParts& into, const PairwiseParts& part) { merge_parts(into, part); }
void merge_pairwise(PairwiseParts64& into, const PairwiseParts64& part) { merge_parts(into, part); }
// Adding positive zero turns a total of -0.0 into 0.0 and leaves other values alone.
float pairwise_total(const PairwiseParts& p) { return 0.0f + block_total(p, 0, p.n); }
double pairwise_total(const PairwiseParts64& p) { return 0.0 + block_total(p, 0, p.n); }

BufferedParts buffered_parts(std::span<const double> values, int64_t from, int64_t n, int64_t buffer) {
    if (buffer < 1) throw std::invalid_argument("buffered_parts: a buffer holds at least one value");
    if (from < 0 || from + static_cast<int64_t>(values.size()) > n)
        throw std::invalid_argument("buffered_parts: the values lie outside the n positions");
    BufferedParts out{n, buffer, {}};
    if (values.empty()) return out;
    const int64_t to = from + static_cast<int64_t>(values.size());
    // Visits only the buffers the values touch, with positions counted from each buffer's start.
    // For n = 10, buffer = 4 and five values from 3, buffer 0 gets one value at position 3 and
    // buffer 1 gets four from position 0.
    for (int64_t b = from / buffer; b * buffer < to; ++b) {
        const int64_t start = b * buffer, size = std::min(buffer, n - start);
        const int64_t lo = std::max(start, from), hi = std::min(start + size, to);
        out.buffers[b] = parts_of(values.subspan(static_cast<std::size_t>(lo - from), static_cast<std::size_t>(hi - lo)),
                                  lo - start, size);
    }
    return out;
}

void merge_buffered(BufferedParts& into, const BufferedParts& part) {
    into.n = std::max(into.n, part.n);
    into.buffer = std::max(into.buffer, part.buffer);
    for (const auto& [b, p] : part.buffers) merge_parts(into.buffers[b], p);
}

// The buffer totals are added one after another, not pairwise, so the buffer size affects the
// rounding. Zero positions give 0.
double buffered_total(const BufferedParts& p) {
    double sum = 0.0;
    for (int64_t b = 0; p.buffer > 0 && b * p.buffer < p.n; ++b) {
        auto at = p.buffers.find(b);
        if (at == p.buffers.end())
            throw std::invalid_argument("buffered_total: no part holds position " + std::to_string(b * p.buffer));
        sum += pairwise_total(at->second);
    }
    return sum;
}

// x * 0 is 0 for a finite x and NaN otherwise, and a NaN stays in a sum: sums in
// several lanes, which the compiler vectorises (one flag per value would not be).
namespace {
constexpr std::size_t kLanes = 8;

// Calls term once for each index, in rising order, with no early exit; squared_differences relies
// on this to fill its output. It needs IEEE arithmetic: a fast-math build may fold x * 0 to 0 and
// lose the NaN.
template <class Term>
bool zero_sum(std::size_t n, Term term) {
    double acc[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) acc[k] += term(i + k) * 0.0;
    for (; i < n; ++i) acc[0] += term(i) * 0.0;
    double all = 0;
    for (double a : acc) all += a;
    return all == 0;
}
}  // namespace

bool all_finite(const double* v, std::size_t n) {
    return zero_sum(n, [v](std::size_t i) { return v[i]; });
}

// Tests the squares, not the inputs: a finite difference of 1e200 overflows to infinity when
// squared and gives false.
bool squares_finite(const double* a, const double* b, std::size_t n) {
    return zero_sum(n, [a, b](std::size_t i) {
        const double d = a[i] - b[i];
        return d * d;
    });
}

bool squared_differences(const double* a, const double* b, std::size_t n, double* out) {
    return zero_sum(n, [a, b, out](std::size_t i) {
        const double d = a[i] - b[i];
        out[i] = d * d;
        return out[i];
    });
}

// Gathers the picked values into one array so that they can be summed pairwise in the order of
// idx. A repeated index counts each time, and an empty idx gives NaN.
double mean_at(std::span<const double> values, std::span<const int64_t> idx) {
    if (idx.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> picked(idx.size());
    for (std::size_t i = 0; i < idx.size(); ++i) {
        if (idx[i] < 0 || static_cast<std::size_t>(idx[i]) >= values.size())
            throw std::out_of_range("position " + std::to_string(idx[i]) + " is outside the " +
                                    std::to_string(values.size()) + " values");
        picked[i] = values[static_cast<std::size_t>(idx[i])];
    }
    return pairwise_sum(picked.data(), picked.size()) / static_cast<double>(idx.size());
}

bool squared_errors_at(StridedSpan label, StridedSpan pred, std::span<const int64_t> idx, double* out) {
    const std::size_t n = std::min(label.size(), pred.size());
    bool finite = true;
    for (std::size_t j = 0; j < idx.size(); ++j) {
        const auto i = static_cast<std::size_t>(idx[j]);
        // The sign is tested on the original index, because the cast turns a negative one into a
        // huge unsigned value.
        if (idx[j] < 0 || i >= n)
            throw std::out_of_range("position " + std::to_string(idx[j]) + " is outside the " + std::to_string(n) +
                                    " values");
        const double d = label[i] - pred[i];
        out[j] = d * d;
        // Only records the failure, so the remaining errors are still written to out.
        finite &= std::isfinite(out[j]);
    }
    return finite;
}

std::optional<double> max_propagating(StridedSpan v) {
    if (v.empty()) return std::nullopt;
    return with_layout(v, [](const auto& x) {
        double m = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < x.size(); ++i) {
            prefetch_row(x, i + kPrefetchRows);
            const double w = x[i];
            if (std::isnan(w)) return w;
            if (w > m) m = w;
        }
        return m;
    });
}

// A NaN counts only where the mask is set: {1, NaN, 3} gives 3 with mask {1, 0, 1} and NaN with
// {1, 1, 0}. A mask that selects nothing gives nullopt.
std::optional<double> max_propagating_where(StridedSpan v, std::span<const uint8_t> mask) {
    if (mask.size() != v.size()) throw std::invalid_argument("max_propagating_where: one mask entry per value");
    bool any = false;
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!mask[i]) continue;
        any = true;
        if (std::isnan(v[i])) return v[i];
        if (v[i] > m) m = v[i];
    }
    if (!any) return std::nullopt;
    return m;
}

std::optional<double> max_present(StridedSpan v) {
    return with_layout(v, [](const auto& x) -> std::optional<double> {
        // Tells a real maximum of minus infinity apart from input that is empty or all NaN, which
        // gives nullopt.
        bool any = false;
        double m = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < x.size(); ++i) {
            prefetch_row(x, i + kPrefetchRows);
            const double w = x[i];
            if (std::isnan(w)) continue;
            any = true;
            if (w > m) m = w;
        }
        if (!any) return std::nullopt;
        return m;
    });
}

std::optional<double> max_present_where(StridedSpan v, std::span<const uint8_t> mask) {
    if (mask.size() != v.size()) throw std::invalid_argument("max_present_where: one mask entry per value");
    bool any = false;
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!mask[i] || std::isnan(v[i])) continue;
        any = true;
        if (v[i] > m) m = v[i];
    }
    if (!any) return std::nullopt;
    return m;
}

// Returns indices by falling gap, with NaN last and ties in input order: {1, NaN, 3, 3} gives {2,
// 3, 0, 1}.
std::vector<std::size_t> order_by_gap(std::span<const double> gaps) {
    std::vector<std::size_t> order(gaps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        bool ni = std::isnan(gaps[i]), nj = std::isnan(gaps[j]);
        // Makes NaNs equal to each other and later than any number. A bare > would make NaN
        // equivalent to every number, which breaks the strict weak ordering stable_sort requires.
        if (ni || nj) return !ni && nj;
        return gaps[i] > gaps[j];
    });
    return order;
}

}  // namespace orvex::core
