/*
 * Gives rows reproducible pseudo-random keys, and finds the value at a given rank in data split
 * into parts without gathering all of it. For the second job, rank_sample thins each part to
 * sorted samples, rank_bounds turns the samples into a bracket lo .. hi around rank r, rank_window
 * keeps of each part only what the bracket needs, and value_of_rank or rank_cut reads the answer
 * from the windows. The same lo, hi and r must be carried through these steps. Ranks count from 0,
 * whereas kth_row_key counts k from 1.
 */
#include "orvex/core/row_draws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace orvex::core {

namespace {

// splitmix64's finaliser: a bijection of 64-bit words.
uint64_t mix(uint64_t z) {
    // Every step can be undone: the shifts are xored in and the multipliers are odd. An even
    // multiplier would break this and let two inputs share an output.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr int kBucketBits = 16;

}  // namespace

// The key depends on nothing but seed and position, so rows can be visited in any order or on any
// thread. For one seed, different positions get different keys, because the position is xored with
// a constant and then mixed by a bijection.
uint64_t row_key(uint64_t seed, int64_t position) {
    return mix(static_cast<uint64_t>(position) ^ mix(seed + 0x9e3779b97f4a7c15ULL));
}

// Returns the k-th smallest key of positions 0 .. n-1; as the keys are distinct, exactly k rows
// have a key at or below it. Keys are computed twice rather than stored, so memory holds the count
// table and a single bucket.
uint64_t kth_row_key(uint64_t seed, int64_t n, int64_t k) {
    if (k < 1 || k > n) throw std::invalid_argument("kth_row_key: k must lie in 1 .. n");
    // Keys spread evenly over the buckets: count by the leading bits, then select within one.
    std::vector<int64_t> count(std::size_t{1} << kBucketBits, 0);
    for (int64_t i = 0; i < n; ++i) ++count[row_key(seed, i) >> (64 - kBucketBits)];
    // Finds the bucket holding the k-th key. With counts {3, 0, 4} and k = 5, `before` stops at 3
    // and b at 2, and the key sought is at index 5 - 3 - 1 = 1 within that bucket. k <= n
    // guarantees that the walk ends inside the table.
    int64_t before = 0;
    std::size_t b = 0;
    while (before + count[b] < k) before += count[b++];
    std::vector<uint64_t> in;
    in.reserve(static_cast<std::size_t>(count[b]));
    for (int64_t i = 0; i < n; ++i)
        if (uint64_t key = row_key(seed, i); (key >> (64 - kBucketBits)) == b) in.push_back(key);
    auto nth = in.begin() + (k - before - 1);
    std::nth_element(in.begin(), nth, in.end());
    return *nth;
}

namespace {

template <class T>
bool missing(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(v);
    else
        return false;
}

// Keeps every step-th sorted value with its rank, and the last value, while n counts all values
// that are not missing.
template <class T>
RankSampleOf<T> sample_of(std::vector<T> values, int64_t most) {
    // NaN has to go before the sort, as it has no place in the ordering std::sort requires.
    std::erase_if(values, [](T v) { return missing(v); });
    std::sort(values.begin(), values.end());
    RankSampleOf<T> s;
    s.n = static_cast<int64_t>(values.size());
    if (s.n == 0) return s;
    // This is n / most rounded up, with `most` raised to at least 1. For n = 11 and most = 4 the
    // step is 3, giving ranks 0, 3, 6 and 9; the final rank 10 is then added, so a sample can hold
    // one more than `most`.
    const int64_t step = std::max<int64_t>(1, (s.n + std::max<int64_t>(most, 1) - 1) / std::max<int64_t>(most, 1));
    for (int64_t r = 0; r < s.n; r += step) {
        s.ranks.push_back(r);
        s.values.push_back(values[static_cast<std::size_t>(r)]);
    }
    if (s.ranks.back() != s.n - 1) {
        s.ranks.push_back(s.n - 1);
        s.values.push_back(values.back());
    }
    return s;
}

// Brackets the value at rank r using the samples alone. With ranks 0, 3, 6, 9 holding 10, 40, 70,
// 100 and r = 4, at most 3 values lie below 40 but up to 6 below 70, so lo is 40; at least 4 lie
// at or below 40 and 7 at or below 70, so hi is 70.
template <class T>
std::pair<T, T> bounds_of(std::span<const RankSampleOf<T>> parts, int64_t r) {
    using limits = std::numeric_limits<T>;
    // These stand in when no candidate bounds the rank on one side, so the bracket is left open
    // there.
    constexpr T kLeast = limits::has_infinity ? -limits::infinity() : limits::lowest();
    constexpr T kMost = limits::has_infinity ? limits::infinity() : limits::max();
    std::vector<T> cand;
    for (const RankSampleOf<T>& p : parts) cand.insert(cand.end(), p.values.begin(), p.values.end());
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    // At most this many values lie below t: in each part, the rank of its first sample >= t.
    auto most_below = [&](T t) {
        int64_t sum = 0;
        for (const RankSampleOf<T>& p : parts) {
            auto it = std::lower_bound(p.values.begin(), p.values.end(), t);
            sum += it == p.values.end() ? p.n : p.ranks[static_cast<std::size_t>(it - p.values.begin())];
        }
        return sum;
    };
    // At least this many lie at or below t: one past the rank of each part's last sample <= t.
    auto least_upto = [&](T t) {
        int64_t sum = 0;
        for (const RankSampleOf<T>& p : parts) {
            auto it = std::upper_bound(p.values.begin(), p.values.end(), t);
            if (it != p.values.begin()) sum += p.ranks[static_cast<std::size_t>(it - p.values.begin()) - 1] + 1;
        }
        return sum;
    };
    // Both counts grow with t: the largest candidate still fine for lo, the smallest for hi.
    auto lo_it = std::partition_point(cand.begin(), cand.end(), [&](T t) { return most_below(t) <= r; });
    auto hi_it = std::partition_point(cand.begin(), cand.end(), [&](T t) { return least_upto(t) < r + 1; });
    const T lo = lo_it == cand.begin() ? kLeast : *(lo_it - 1);
    const T hi = hi_it == cand.end() ? kMost : *hi_it;
    return {lo, hi};
}

// Counts values below lo and at either bound, and keeps those strictly between. Values above hi
// are dropped, as they cannot affect a rank inside the bracket. Since lo is tested before hi,
// equal bounds put every match in at_lo and none in at_hi.
template <class T>
RankWindowOf<T> window_of(std::span<const T> values, T lo, T hi) {
    RankWindowOf<T> w;
    for (T v : values) {
        if (missing(v)) continue;
        if (v < lo) {
            ++w.below;
        } else if (v == lo) {
            ++w.at_lo;
        } else if (v == hi) {
            ++w.at_hi;
        } else if (v < hi) {
            w.inside.push_back(v);
        }
    }
    // rank_cut runs equal_range on this list and needs it ascending.
    std::sort(w.inside.begin(), w.inside.end());
    return w;
}

template <class T>
T rank_value(std::span<const RankWindowOf<T>> parts, T lo, T hi, int64_t r) {
    int64_t below = 0, at_lo = 0, at_hi = 0;
    std::vector<T> inside;
    for (const RankWindowOf<T>& w : parts) {
        below += w.below;
        at_lo += w.at_lo;
        at_hi += w.at_hi;
        inside.insert(inside.end(), w.inside.begin(), w.inside.end());
    }
    // Takes r through the layers in ascending order: below, at lo, inside, at hi. With 3 below, 2
    // at lo, inside {5, 7} and r = 6, k goes from 3 to 1 and selects 7.
    int64_t k = r - below;
    if (k < 0) throw std::out_of_range("value_of_rank: the rank lies below the window");
    if (k < at_lo) return lo;
    k -= at_lo;
    if (k < static_cast<int64_t>(inside.size())) {
        auto nth = inside.begin() + k;
        std::nth_element(inside.begin(), nth, inside.end());
        return *nth;
    }
    k -= static_cast<int64_t>(inside.size());
    if (k < at_hi) return hi;
    throw std::out_of_range("value_of_rank: the rank lies above the window");
}

}  // namespace

RankSample rank_sample(std::vector<double> values, int64_t most) { return sample_of(std::move(values), most); }
TickSample rank_sample(std::vector<int64_t> values, int64_t most) { return sample_of(std::move(values), most); }

std::pair<double, double> rank_bounds(std::span<const RankSample> parts, int64_t r) { return bounds_of(parts, r); }
std::pair<int64_t, int64_t> rank_bounds(std::span<const TickSample> parts, int64_t r) { return bounds_of(parts, r); }

RankWindow rank_window(std::span<const double> values, double lo, double hi) { return window_of(values, lo, hi); }
TickWindow rank_window(std::span<const int64_t> values, int64_t lo, int64_t hi) { return window_of(values, lo, hi); }

// Builds the same window by binary search, so the input must be ascending and free of NaN.
RankWindow rank_window_of_sorted(std::span<const double> sorted, double lo, double hi) {
    RankWindow w;
    const auto lo_begin = std::lower_bound(sorted.begin(), sorted.end(), lo);
    const auto lo_end = std::upper_bound(lo_begin, sorted.end(), lo);
    w.below = lo_begin - sorted.begin();
    w.at_lo = lo_end - lo_begin;
    // When the bounds are equal, at_lo already holds every match; counting at hi as well would
    // count them twice.
    if (hi > lo) {
        const auto hi_begin = std::lower_bound(lo_end, sorted.end(), hi);
        w.at_hi = std::upper_bound(hi_begin, sorted.end(), hi) - hi_begin;
        w.inside.assign(lo_end, hi_begin);
    }
    return w;
}

double value_of_rank(std::span<const RankWindow> parts, double lo, double hi, int64_t r) {
    return rank_value(parts, lo, hi, r);
}
int64_t value_of_rank(std::span<const TickWindow> parts, int64_t lo, int64_t hi, int64_t r) {
    return rank_value(parts, lo, hi, r);
}

// Finds the value at rank r, how many values in all parts lie strictly below it, and how many
// equal it in each part. For {1, 2, 2, 5} and {2, 3} with lo = 1, hi = 5 and r = 2, the value is
// 2, `below` is 1 and `equal` is {2, 1}.
RankCut rank_cut(std::span<const RankWindow> parts, double lo, double hi, int64_t r) {
    RankCut c;
    c.value = value_of_rank(parts, lo, hi, r);
    for (const RankWindow& w : parts) {
        const auto [first, last] = std::equal_range(w.inside.begin(), w.inside.end(), c.value);
        // Values at lo lie below the cut unless the cut is lo itself. When the cut is hi,
        // equal_range ends up past the whole list, so all of `inside` counts as below.
        c.below += w.below + (c.value > lo ? w.at_lo : 0) + (first - w.inside.begin());
        c.equal.push_back(c.value == lo ? w.at_lo : c.value == hi ? w.at_hi : last - first);
    }
    return c;
}

}  // namespace orvex::core
