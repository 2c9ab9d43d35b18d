/*
 * Reduces columns to ascending distinct values with counts, optionally with a code per row, and
 * computes quantiles, histograms, bandwidths, densities and moments from rows or from those
 * counts. A float column is first counted into an array of slots, then hashed, then radix sorted,
 * each step taken only when the one before gives up; integer columns are counted into slots or
 * sorted. A missing value comes last, as one entry of its own, except in mergeable parts, which
 * count it apart. The weighted functions stand for the repeated rows without building them, and
 * the order-based ones need ascending values.
 */
#include "orvex/core/profile.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

#include "orvex/core/gap_search.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::core {

namespace {

// LSD radix sort of unsigned keys, 11-bit digits (buckets that stay in cache); a digit
// that is the same in every key costs no scatter pass.
void radix_sort(std::vector<uint64_t>& keys) {
    // Six digits of 11 bits cover 66 bits, so the last pass sees only the top 9 bits of a key.
    constexpr int kBits = 11, kPasses = 6;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    const std::size_t n = keys.size();
    if (n < 2) return;
    // Below this size, filling and summing six tables of 2048 counters would outweigh the sort
    // itself.
    if (n < 256) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::vector<uint64_t> tmp(n);
    // All digits are counted in one read of the keys. The tables stay valid through the passes
    // because a scatter only reorders the keys.
    std::vector<std::array<uint32_t, kBuckets>> hist(kPasses);
    for (auto& h : hist) h.fill(0);
    for (uint64_t k : keys)
        for (int d = 0; d < kPasses; ++d) ++hist[d][(k >> (kBits * d)) & (kBuckets - 1)];
    for (int d = 0; d < kPasses; ++d) {
        auto& h = hist[d];
        const int shift = kBits * d;
        if (h[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;  // constant digit
        // Turns counts into first positions: 3, 0, 2 becomes 0, 3, 3.
        uint32_t sum = 0;
        for (auto& c : h) {
            const uint32_t t = c;
            c = sum;
            sum += t;
        }
        // Keys are read front to back and keep their order within a bucket. The sort depends on
        // this, since it preserves the order set by the lower digits.
        for (uint64_t k : keys) tmp[h[(k >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(tmp);
    }
}

// Maps a double to an integer whose unsigned order is the numeric order: negatives have all bits
// flipped, the others get the top bit set. So -2.0, -1.0, 1.0 start with 0x3FFF, 0x400F, 0xBFF0.
// The two zeros would get different keys, so callers add 0.0 first, and they keep NaN out.
inline uint64_t key_of(double v) {
    const uint64_t u = std::bit_cast<uint64_t>(v);
    return (u >> 63) ? ~u : (u | 0x8000000000000000ULL);
}
// Exact inverse of key_of: a set top bit marks a value that was not negative.
inline double value_of(uint64_t k) {
    const uint64_t u = (k >> 63) ? (k & 0x7FFFFFFFFFFFFFFFULL) : ~k;
    return std::bit_cast<double>(u);
}

// Collapses runs of equal neighbours: 1, 1, 3 gives values 1, 3 with counts 2, 1. Only the first
// n_regular entries are read, because NaN differs from itself and each one would start a run of
// its own.
template <class T>
Distinct<T> distinct_run(std::span<const T> s, std::size_t n_regular) {
    Distinct<T> d;
    for (std::size_t i = 0; i < n_regular;) {
        std::size_t j = i + 1;
        while (j < n_regular && s[j] == s[i]) ++j;
        d.values.push_back(s[i]);
        d.counts.push_back(static_cast<int64_t>(j - i));
        i = j;
    }
    return d;
}

// Hashing pays while the distinct values stay this few.
constexpr std::size_t kHashCap = 1 << 16;

// Distinct keys of the non-NaN values with their counts and, per row, the slot id of
// its value (-1 for NaN). False when there are more than kHashCap distinct values.
struct HashCount {
    // Keys stand in order of first appearance, and a slot id is an index into both keys and
    // counts.
    std::vector<uint64_t> keys;
    std::vector<int64_t> counts;
    std::vector<int32_t> ids;  // filled only when asked
    int64_t nans = 0;
};

// Open addressing with linear probing. On false, out is only partly filled and must be dropped.
bool hash_count(const double* x, std::size_t n, std::ptrdiff_t stride, bool want_ids, HashCount& out) {
    // A column of n rows has at most n distinct values, so one shorter than kHashCap can never
    // give up.
    const std::size_t cap = std::min<std::size_t>(kHashCap, n + 1);
    // A power of two of at least twice the cap keeps the table at most half full, so each probe
    // meets an empty slot. For n = 100 the cap is 101 and the size 256.
    std::size_t size = 16;
    while (size < 2 * cap) size <<= 1;
    // Keeps just the top bits of the product as the slot: a size of 256 gives a shift of 56 and
    // slots 0 to 255.
    const int shift = 64 - std::countr_zero(size);
    std::vector<uint64_t> slot_key(size, 0);
    // Emptiness is marked here and not in slot_key, where 0 is also a possible key.
    std::vector<int32_t> slot_id(size, -1);
    if (want_ids) out.ids.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[static_cast<std::ptrdiff_t>(i) * stride];
        if (std::isnan(v)) {
            ++out.nans;
            if (want_ids) out.ids[i] = -1;
            continue;
        }
        // Adding 0.0 turns -0.0 into 0.0, so both zeros share one key.
        const uint64_t k = key_of(v + 0.0);
        std::size_t h = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> shift);
        while (slot_id[h] >= 0 && slot_key[h] != k) h = (h + 1) & (size - 1);
        if (slot_id[h] < 0) {
            if (out.keys.size() >= cap) return false;
            slot_id[h] = static_cast<int32_t>(out.keys.size());
            slot_key[h] = k;
            out.keys.push_back(k);
            out.counts.push_back(0);
        }
        ++out.counts[static_cast<std::size_t>(slot_id[h])];
        if (want_ids) out.ids[i] = slot_id[h];
    }
    return true;
}

// The hashed values in ascending order; rank[id] is the position of slot id.
Distinct<double> ordered(const HashCount& hc, std::vector<int32_t>& rank) {
    std::vector<std::size_t> order(hc.keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Comparing keys is enough, as their unsigned order is the order of the values.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hc.keys[a] < hc.keys[b]; });
    Distinct<double> d;
    rank.assign(order.size(), 0);
    for (std::size_t r = 0; r < order.size(); ++r) {
        d.values.push_back(value_of(hc.keys[order[r]]));
        d.counts.push_back(hc.counts[order[r]]);
        rank[order[r]] = static_cast<int32_t>(r);
    }
    // The NaN entry has no slot id and so no rank; its position is the number of hashed keys.
    if (hc.nans) {
        d.values.push_back(std::numeric_limits<double>::quiet_NaN());
        d.counts.push_back(hc.nans);
    }
    return d;
}

}  // namespace

// Whole numbers over a short range are counted straight into an array of slots.
constexpr double kDirectRange = 1 << 16;
// An odd range would not split into two equal halves around the anchor.
static_assert(static_cast<int64_t>(kDirectRange) % 2 == 0);

// Writes to out only once each row has passed, but codes may already be changed when it returns
// false.
bool direct_count(const double* x, std::size_t n, std::ptrdiff_t stride, Distinct<double>& out,
                  std::vector<int32_t>* codes) {
    // One pass over the (often strided) column: slots centred on the first present value,
    // which must be a whole number well inside float64's integers, so that v - anchor is
    // exact and whole exactly when v is. A value off the slots, or not whole, sends the
    // column to hashing. Codes hold each row's slot until the slots are numbered.
    constexpr int64_t kSlots = static_cast<int64_t>(kDirectRange), kMid = kSlots / 2;
    std::size_t first = 0;
    while (first < n && std::isnan(x[static_cast<std::ptrdiff_t>(first) * stride])) ++first;
    // A column with no present value gets anchor 0, skips the loop below and yields just the NaN
    // entry, or nothing when n is 0.
    const double anchor = first < n ? x[static_cast<std::ptrdiff_t>(first) * stride] : 0.0;
    // The negated comparison also turns away an infinite anchor.
    if (!(std::fabs(anchor) < 0x1p52) || anchor != std::trunc(anchor)) return false;
    std::vector<int64_t> count(static_cast<std::size_t>(kSlots), 0);
    int32_t* slot = nullptr;
    if (codes) {
        // Rows with NaN are never written in the counting loop, so -1 is what marks them at the
        // end.
        codes->assign(n, -1);
        slot = codes->data();
    }
    int64_t nans = static_cast<int64_t>(first);
    for (std::size_t i = first; i < n; ++i) {
        const double d = x[static_cast<std::ptrdiff_t>(i) * stride] - anchor;
        if (d != d) {
            ++nans;
            continue;
        }
        // Slots cover differences from -32768 to 32767. A fraction just below -32768 passes here
        // but fails the whole-number test that follows; infinities fail here.
        if (!(d > -kMid - 1 && d < kMid)) return false;
        const auto k = static_cast<int64_t>(d);
        if (static_cast<double>(k) != d) return false;  // not a whole number
        ++count[static_cast<std::size_t>(k + kMid)];
        if (slot) slot[i] = static_cast<int32_t>(k + kMid);
    }
    // The value of slot 0. With anchor 10, a row of 12 has d = 2 and slot 32770; lo is -32758, and
    // lo + 32770 gives 12 back.
    const double lo = anchor - static_cast<double>(kMid);
    const std::size_t slots = count.size();
    // Numbers the used slots in ascending order, so that codes sort as their values do.
    std::vector<int32_t> code_of(slots, -1);
    for (std::size_t k = 0; k < slots; ++k) {
        if (!count[k]) continue;
        code_of[k] = static_cast<int32_t>(out.values.size());
        out.values.push_back(lo + static_cast<double>(k));
        out.counts.push_back(count[k]);
    }
    const auto nan_code = static_cast<int32_t>(out.values.size());
    if (nans) {
        out.values.push_back(std::numeric_limits<double>::quiet_NaN());
        out.counts.push_back(nans);
    }
    if (slot)
        for (std::size_t i = 0; i < n; ++i) slot[i] = slot[i] < 0 ? nan_code : code_of[static_cast<std::size_t>(slot[i])];
    return true;
}

// A contiguous copy of a strided column.
std::vector<double> gathered(const double* x, std::size_t n, std::ptrdiff_t stride) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = x[static_cast<std::ptrdiff_t>(i) * stride];
    return out;
}

// The routes go from cheapest to most general. A failed attempt leaves its own result object
// behind unused, so each route starts from an empty one.
Distinct<double> distinct_counts(const double* x, std::size_t n, std::ptrdiff_t stride) {
    Distinct<double> direct;
    if (direct_count(x, n, stride, direct, nullptr)) return direct;
    HashCount hc;
    if (hash_count(x, n, stride, false, hc)) {
        std::vector<int32_t> rank;
        return ordered(hc, rank);
    }
    return distinct_of_sorted(sorted_nan_last(gathered(x, n, stride)));
}

std::vector<double> sorted_nan_last(std::span<const double> x) {
    std::vector<uint64_t> keys;
    keys.reserve(x.size());
    for (double v : x) {
        if (!std::isnan(v))
            keys.push_back(key_of(v + 0.0));  // -0.0 and 0.0 are one value
    }
    radix_sort(keys);
    // Prefilling with NaN leaves the missing values at the tail, after the sorted keys.
    std::vector<double> out(x.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = value_of(keys[i]);
    return out;
}

// Flipping the sign bit makes the unsigned order match the signed one: -1 becomes 0x7FFF... and 0
// becomes 0x8000.... The same flip undoes it.
std::vector<int64_t> sorted_copy(std::span<const int64_t> x) {
    std::vector<uint64_t> keys(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) keys[i] = static_cast<uint64_t>(x[i]) ^ 0x8000000000000000ULL;
    radix_sort(keys);
    std::vector<int64_t> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int64_t>(keys[i] ^ 0x8000000000000000ULL);
    return out;
}

// Groups the values by range without sorting them: buckets ascend, but inside one the input order
// stays. Callers cannot rely on full order.
std::vector<double> clustered_copy(std::span<const double> x) {
    const std::size_t n = x.size();
    double lo = INFINITY, hi = -INFINITY;
    for (double v : x) {
        // Comparisons with NaN are false, so missing values leave the range alone.
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    // About one bucket per 256 values, at least 1 and at most 4096; n = 10000 gives 39.
    const std::size_t buckets = std::clamp<std::size_t>(n / 256, 1, 4096);
    if (!(lo < hi) || !std::isfinite(hi - lo)) {
        // One value, or a range too wide to divide: sort instead.
        return sorted_nan_last(x);
    }
    const double scale = static_cast<double>(buckets) / (hi - lo);
    auto bucket_of = [&](double v) -> std::size_t {
        if (v != v) return buckets;  // NaN last
        const double b = (v - lo) * scale;
        // The maximum lands on buckets itself, or near it after rounding, and is put in the last
        // regular bucket, away from the NaN one.
        return b >= static_cast<double>(buckets) ? buckets - 1 : static_cast<std::size_t>(b);
    };
    // One entry for each bucket, one for NaN, and one more because counts are stored a place up,
    // so that the running sum leaves each bucket's first position.
    std::vector<std::size_t> start(buckets + 2, 0);
    for (double v : x) ++start[bucket_of(v) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<double> out(n);
    // Each start moves on as its bucket fills, so bucket_of must give the same answer here as in
    // the counting pass.
    for (double v : x) out[start[bucket_of(v)]++] = v;
    return out;
}

// Selects the two neighbours of the quantile instead of sorting, on a copy, so x is untouched. The
// values must hold no NaN, which would break the ordering nth_element needs.
double quantile_unsorted(std::span<const double> x, double q) {
    const std::size_t n = x.size();
    if (n == 0 || std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
    const double idx = q * static_cast<double>(n - 1);
    double lo_f = std::clamp(std::floor(idx), 0.0, static_cast<double>(n - 1));
    const std::size_t lo = static_cast<std::size_t>(lo_f);
    std::vector<double> v(x.begin(), x.end());
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    // After nth_element everything behind lo is at least a, so the smallest of that tail is the
    // next value in order. At the last position b falls back to a.
    const double b = lo + 1 < n ? *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end()) : a;
    // The same arithmetic as quantile_of_sorted on the two neighbours.
    const double t = idx - lo_f;
    const double diff = b - a;
    double r = t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
    // Also covers two equal infinities, whose difference is NaN.
    if (a == b) r = a;
    return r;
}

// The input must be ascending with NaN last; the trailing NaNs become one entry at the end.
Distinct<double> distinct_of_sorted(std::span<const double> sorted) {
    std::size_t regular = sorted.size();
    while (regular > 0 && std::isnan(sorted[regular - 1])) --regular;
    Distinct<double> d = distinct_run<double>(sorted, regular);
    if (regular < sorted.size()) {
        d.values.push_back(std::numeric_limits<double>::quiet_NaN());
        d.counts.push_back(static_cast<int64_t>(sorted.size() - regular));
    }
    return d;
}

Distinct<int64_t> distinct_of_sorted(std::span<const int64_t> sorted) {
    return distinct_run<int64_t>(sorted, sorted.size());
}

namespace {

// Once a part is over its cap it stays over and holds no values, so its memory is given up. A cap
// of 0 means no limit.
template <class T>
void keep_within(DistinctPart<T>& p, std::size_t cap) {
    if (p.over || (cap > 0 && p.d.values.size() > cap)) {
        p.d = {};
        p.over = true;
    }
}

}  // namespace

// Unlike distinct_counts, this puts no NaN entry in the list: NaN rows show only in missing, while
// rows counts them too. This keeps the lists mergeable by plain comparison.
DistinctPart<double> distinct_part(std::span<const double> x, std::size_t cap) {
    DistinctPart<double> p;
    p.rows = static_cast<int64_t>(x.size());
    const std::vector<double> sorted = sorted_nan_last(x);
    // The missing values, sorted last, are no value of their own.
    const auto present = std::find_if(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); });
    p.missing = static_cast<int64_t>(sorted.end() - present);
    p.d = distinct_of_sorted(std::span<const double>(sorted.begin(), present));
    keep_within(p, cap);
    return p;
}

DistinctPart<int64_t> distinct_part(std::span<const int64_t> x, std::size_t cap) {
    DistinctPart<int64_t> p;
    p.rows = static_cast<int64_t>(x.size());
    // The sorted temporary lives until the end of this statement, which is long enough for the
    // span over it.
    p.d = distinct_of_sorted(std::span<const int64_t>(sorted_copy(x)));
    keep_within(p, cap);
    return p;
}

// Merges two ascending lists in one walk. Values 1, 3 with counts 2, 1 joined with value 3, count
// 4 give 1, 3 with counts 2, 5.
template <class T>
void merge_distinct_parts(DistinctPart<T>& into, const DistinctPart<T>& part, std::size_t cap) {
    // Added before the early return, so both totals stay right even when the values have been
    // dropped.
    into.rows += part.rows;
    into.missing += part.missing;
    into.over = into.over || part.over;
    if (into.over) {
        into.d = {};
        return;
    }
    const Distinct<T>& a = into.d;
    const Distinct<T>& b = part.d;
    if (a.values.size() != a.counts.size() || b.values.size() != b.counts.size())
        throw std::invalid_argument("distinct values need one count each");
    // Built apart because a still refers to into.d, which is replaced only after the walk.
    Distinct<T> m;
    std::size_t i = 0, j = 0;
    while (i < a.values.size() || j < b.values.size()) {
        // Equal values (0.0 and -0.0 among them) are one: the first part's stays.
        if (j == b.values.size() || (i < a.values.size() && a.values[i] < b.values[j])) {
            m.values.push_back(a.values[i]);
            m.counts.push_back(a.counts[i++]);
        } else if (i == a.values.size() || b.values[j] < a.values[i]) {
            m.values.push_back(b.values[j]);
            m.counts.push_back(b.counts[j++]);
        } else {
            m.values.push_back(a.values[i]);
            m.counts.push_back(a.counts[i++] + b.counts[j++]);
        }
    }
    into.d = std::move(m);
    // Two parts within the cap can exceed it together, so it is checked again.
    keep_within(into, cap);
}

// The template's body is in this source file, so the two supported types are instantiated here for
// other files to link to.
template void merge_distinct_parts<double>(DistinctPart<double>&, const DistinctPart<double>&, std::size_t);
template void merge_distinct_parts<int64_t>(DistinctPart<int64_t>&, const DistinctPart<int64_t>&, std::size_t);

namespace {

// numpy.quantile(q) (linear method) of n values in ascending order, `at(k)` the k-th (from 0):
// the virtual index q * (n - 1), then numpy's _lerp of its two neighbours.
template <class At>
double quantile_by(int64_t n, double q, At&& at) {
    if (n == 0 || std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
    // For n = 4 and q = 0.25 the index is 0.75: lo is 0, t is 0.75, and the result lies three
    // quarters of the way from the first value to the second.
    const double idx = q * static_cast<double>(n - 1);
    double lo_f = std::floor(idx);
    if (lo_f < 0) lo_f = 0;
    if (lo_f > static_cast<double>(n - 1)) lo_f = static_cast<double>(n - 1);
    const auto lo = static_cast<int64_t>(lo_f);
    const int64_t hi = std::min(lo + 1, n - 1);
    const double t = idx - lo_f;
    const double a = at(lo), b = at(hi);
    const double diff = b - a;
    // Steps from the nearer neighbour, so t near 1 gives b without the rounding of a + diff.
    double r = t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
    // Two equal infinities have a NaN difference; this puts the value back.
    if (a == b) r = a;
    return r;
}

}  // namespace

// Needs ascending values without NaN, since positions are read straight from s.
double quantile_of_sorted(std::span<const double> s, double q) {
    return quantile_by(static_cast<int64_t>(s.size()), q, [&](int64_t k) { return s[static_cast<std::size_t>(k)]; });
}

// Takes the same three routes as distinct_counts and also gives each row its position in values.
// Codes follow the order of the values, and NaN rows share the last code.
Coded code_values(const double* xp, std::size_t n, std::ptrdiff_t stride) {
    {
        // Kept in a scope of its own because a failed direct_count leaves codes filled; the later
        // routes start with a fresh Coded.
        Distinct<double> direct;
        Coded c;
        if (direct_count(xp, n, stride, direct, &c.codes)) {
            c.values = std::move(direct.values);
            c.counts = std::move(direct.counts);
            return c;
        }
    }
    HashCount hc;
    if (hash_count(xp, n, stride, true, hc)) {
        std::vector<int32_t> rank;
        Distinct<double> d = ordered(hc, rank);
        Coded c;
        // The ids exclude NaN, so the number of keys is just where ordered appends the NaN entry.
        const int32_t nan_code = static_cast<int32_t>(hc.keys.size());
        c.codes.resize(n);
        // Ids are in order of appearance; rank turns them into ascending positions.
        for (std::size_t i = 0; i < n; ++i) c.codes[i] = hc.ids[i] < 0 ? nan_code : rank[static_cast<std::size_t>(hc.ids[i])];
        c.values = std::move(d.values);
        c.counts = std::move(d.counts);
        return c;
    }
    const std::vector<double> copy = gathered(xp, n, stride);
    std::span<const double> x(copy);
    std::vector<double> sorted = sorted_nan_last(x);
    Distinct<double> d = distinct_of_sorted(sorted);
    Coded c;
    c.values = std::move(d.values);
    c.counts = std::move(d.counts);
    // The locator is given the present values only, without the NaN entry.
    std::size_t regular = c.values.size();
    if (regular && std::isnan(c.values.back())) --regular;
    // Codes are 32-bit, so this must come before the casts below.
    if (c.values.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("too many distinct values to code");
    EdgeLocator loc(std::span<const double>(c.values.data(), regular));
    c.codes.resize(x.size());
    // A present value is preceded by count_le - 1 others, which is its code. For NaN nothing is
    // subtracted: its code is right only as long as count_le places NaN after all edges and
    // returns regular.
    for (std::size_t i = 0; i < x.size(); ++i) c.codes[i] = static_cast<int32_t>(loc.count_le(x[i]) - (std::isnan(x[i]) ? 0 : 1));
    return c;
}

namespace {

// Whole numbers whose range spans fewer than kDirectRange values: a count per value
// from the smallest on. The arithmetic is unsigned so that no difference overflows.
bool short_int_range(std::span<const int64_t> x, int64_t& lo, std::size_t& slots) {
    if (x.empty()) return false;
    const auto [mn, mx] = std::minmax_element(x.begin(), x.end());
    // The unsigned difference holds even the full int64 range. With 10 rows, the limit below
    // allows a width of up to 8 * 10 + 1024 = 1104.
    const uint64_t width = static_cast<uint64_t>(*mx) - static_cast<uint64_t>(*mn);
    // Slots cost memory and a pass of their own: few values over a wide range sort faster.
    if (width >= static_cast<uint64_t>(kDirectRange) || width > 8 * x.size() + 1024) return false;
    lo = *mn;
    slots = static_cast<std::size_t>(width) + 1;
    return true;
}

// Unsigned, so that v - lo cannot overflow: lo = -5 and v = -2 give slot 3.
inline std::size_t slot_of(int64_t v, int64_t lo) {
    return static_cast<std::size_t>(static_cast<uint64_t>(v) - static_cast<uint64_t>(lo));
}
// Inverse of slot_of; the unsigned sum wraps back to the right signed value.
inline int64_t value_at(int64_t lo, std::size_t slot) {
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + slot);
}

}  // namespace

// Both routes give the same ascending list; slots only save the sort when the range is short.
Distinct<int64_t> distinct_ints(std::span<const int64_t> x) {
    int64_t lo = 0;
    std::size_t slots = 0;
    if (!short_int_range(x, lo, slots)) return distinct_of_sorted(std::span<const int64_t>(sorted_copy(x)));
    std::vector<int64_t> count(slots, 0);
    for (int64_t v : x) ++count[slot_of(v, lo)];
    Distinct<int64_t> d;
    for (std::size_t k = 0; k < slots; ++k) {
        if (!count[k]) continue;
        d.values.push_back(value_at(lo, k));
        d.counts.push_back(count[k]);
    }
    return d;
}

CodedInts code_ints(std::span<const int64_t> x) {
    CodedInts c;
    c.codes.resize(x.size());
    int64_t lo = 0;
    std::size_t slots = 0;
    if (short_int_range(x, lo, slots)) {
        std::vector<int64_t> count(slots, 0);
        for (int64_t v : x) ++count[slot_of(v, lo)];
        // Slots that hold no row keep -1, but no lookup reaches them, since each row's slot was
        // counted above.
        std::vector<int32_t> code_of(slots, -1);
        for (std::size_t k = 0; k < slots; ++k) {
            if (!count[k]) continue;
            code_of[k] = static_cast<int32_t>(c.values.size());
            c.values.push_back(value_at(lo, k));
            c.counts.push_back(count[k]);
        }
        for (std::size_t i = 0; i < x.size(); ++i) c.codes[i] = code_of[slot_of(x[i], lo)];
        return c;
    }
    Distinct<int64_t> d = distinct_of_sorted(std::span<const int64_t>(sorted_copy(x)));
    c.values = std::move(d.values);
    c.counts = std::move(d.counts);
    if (c.values.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument("too many distinct values to code");
    // Each x[i] is among the values, so lower_bound lands exactly on it.
    for (std::size_t i = 0; i < x.size(); ++i)
        c.codes[i] = static_cast<int32_t>(std::lower_bound(c.values.begin(), c.values.end(), x[i]) - c.values.begin());
    return c;
}

// Keeps the bound - 1 most frequent values and sends the rest to one shared last code. Counts 5,
// 1, 9, 1 with bound 3 keep positions 0 and 2, and to becomes 0, 2, 1, 2.
Folded fold_rare(std::span<const int64_t> counts, std::size_t bound) {
    if (bound < 2) throw std::invalid_argument("a fold keeps at least one value beside the other one");
    Folded f;
    const std::size_t n = counts.size();
    f.to.resize(n);
    // Everything fits, so each value maps to itself and no shared code is made.
    if (n <= bound) {
        f.kept.resize(n);
        std::iota(f.kept.begin(), f.kept.end(), int64_t{0});
        std::iota(f.to.begin(), f.to.end(), 0);
        return f;
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so among equal counts the earlier value is kept.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return counts[i] > counts[j]; });
    order.resize(bound - 1);
    // Back to ascending position, so the kept codes follow the order of the original ones and not
    // of the counts.
    std::sort(order.begin(), order.end());
    f.other = true;
    std::fill(f.to.begin(), f.to.end(), static_cast<int32_t>(bound - 1));
    for (std::size_t k = 0; k < order.size(); ++k) {
        f.kept.push_back(static_cast<int64_t>(order[k]));
        f.to[order[k]] = static_cast<int32_t>(k);
    }
    return f;
}

std::vector<int64_t> pair_counts(std::span<const int32_t> a, const Folded& fa, std::span<const int32_t> b,
                                 const Folded& fb) {
    if (a.size() != b.size()) throw std::invalid_argument("the two coded columns differ in length");
    const std::size_t na = fa.size();
    // Flat table in which each folded code of b owns a run of na cells: with na = 3, codes a = 2
    // and b = 1 fall in cell 5.
    std::vector<int64_t> out(na * fb.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Unsigned, a negative code is out of range too.
        const auto ca = static_cast<std::size_t>(static_cast<uint32_t>(a[i]));
        const auto cb = static_cast<std::size_t>(static_cast<uint32_t>(b[i]));
        // Codes are checked against the tables before folding, as they index them directly.
        if (ca >= fa.to.size() || cb >= fb.to.size()) throw std::invalid_argument("a code lies outside its range");
        ++out[static_cast<std::size_t>(fb.to[cb]) * na + static_cast<std::size_t>(fa.to[ca])];
    }
    return out;
}

Histogram numpy_histogram(std::span<const double> x, int64_t bins) {
    Histogram h;
    if (bins < 1) throw std::invalid_argument("`bins` must be positive, when an integer");
    h.edges = histogram_edges(x, bins);
    h.counts = histogram_counts(x, h.edges);
    return h;
}

std::vector<int64_t> histogram_counts(std::span<const double> x, std::span<const double> edges) {
    if (edges.size() < 2) throw std::invalid_argument("a histogram needs at least two edges");
    const auto bins = static_cast<int64_t>(edges.size() - 1);
    std::vector<int64_t> counts(edges.size() - 1, 0);
    EdgeLocator loc(edges);
    // Bin i holds edges[i] <= v < edges[i + 1]; the last bin holds its upper edge too.
    for (double v : x) {
        // With edges 0, 1, 2 a value of 1 has two edges at or below it and goes to bin 1. A value
        // of 2 gives 2, which the clamp brings back to bin 1. Values outside the edges end up in
        // the first or last bin.
        int64_t c = loc.count_le(v) - 1;
        if (c < 0) c = 0;
        if (c >= bins) c = bins - 1;
        ++counts[static_cast<std::size_t>(c)];
    }
    return counts;
}

// Standard deviation times n to the power -1/5, worked out through weights of 1/n. The sums of
// weights are computed, not assumed, so that their rounding carries through.
double scott_bandwidth(std::span<const double> x) {
    const std::size_t n = x.size();
    if (n < 2) throw std::invalid_argument("a density estimate needs at least two values");
    for (double v : x)
        if (!std::isfinite(v)) throw std::invalid_argument("a density estimate needs finite values");
    const double w = 1.0 / static_cast<double>(n);
    std::vector<double> buf(n);
    for (std::size_t i = 0; i < n; ++i) buf[i] = x[i] * w;
    const double avg = pairwise_sum(buf);  // np.average with weights 1/n (their sum is 1 up to rounding)
    std::vector<double> ws(n, w);
    const double v1 = pairwise_sum(ws);
    const double mean = avg / v1;
    for (std::size_t i = 0; i < n; ++i) buf[i] = w * w;
    const double sw2 = pairwise_sum(buf);
    // Correction for the sample variance: for n = 4 it is 1 - 0.25 = 0.75, so a mean square over 4
    // becomes a sum over 3.
    const double fact = v1 - sw2 / v1;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        buf[i] = d * w * d;
    }
    const double cov = pairwise_sum(buf) / fact;
    // The negated test also catches a NaN variance, and the second one an overflow.
    if (!(cov > 0) || !std::isfinite(cov))
        throw std::invalid_argument("a density estimate needs values with spread (their variance is 0)");
    // With equal weights this is n up to rounding; 32 rows would give a factor of 0.5.
    const double neff = 1.0 / sw2;
    const double factor = std::pow(neff, -1.0 / 5.0);
    return std::sqrt(cov) * factor;
}

}  // namespace orvex::core

namespace orvex::core {

namespace {

// Checks lengths and counts only; that the values ascend is left to the caller.
void check_weighted(std::span<const double> values, std::span<const int64_t> counts) {
    if (values.size() != counts.size()) throw std::invalid_argument("one count per distinct value is needed");
    for (int64_t c : counts)
        if (c < 1) throw std::invalid_argument("counts of distinct values must be positive");
}

int64_t total_of(std::span<const int64_t> counts) {
    int64_t n = 0;
    for (int64_t c : counts) n += c;
    return n;
}

}  // namespace

// Bins as histogram_counts does, but each value adds its count in place of 1.
Histogram weighted_histogram(std::span<const double> values, std::span<const int64_t> counts, int64_t bins) {
    check_weighted(values, counts);
    Histogram h;
    if (bins < 1) throw std::invalid_argument("`bins` must be positive, when an integer");
    h.edges = histogram_edges(values, bins);  // the rows' range is the distinct values' range
    h.counts.assign(static_cast<std::size_t>(bins), 0);
    EdgeLocator loc(h.edges);
    for (std::size_t i = 0; i < values.size(); ++i) {
        int64_t c = loc.count_le(values[i]) - 1;
        if (c < 0) c = 0;
        if (c >= bins) c = bins - 1;
        h.counts[static_cast<std::size_t>(c)] += counts[i];
    }
    return h;
}

// Same bandwidth as scott_bandwidth on the repeated rows, up to rounding, as the sums are grouped
// by value.
double weighted_scott_bandwidth(std::span<const double> values, std::span<const int64_t> counts) {
    check_weighted(values, counts);
    const int64_t n = total_of(counts);
    if (n < 2) throw std::invalid_argument("a density estimate needs at least two values");
    std::vector<double> buf(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) throw std::invalid_argument("a density estimate needs finite values");
        buf[i] = values[i] * static_cast<double>(counts[i]);
    }
    const double nd = static_cast<double>(n);
    const double mean = pairwise_sum(buf) / nd;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double d = values[i] - mean;
        buf[i] = d * d * static_cast<double>(counts[i]);
    }
    // Divides by rows - 1: values 0 and 2 with counts 2 and 2 have mean 1, squares summing to 4,
    // and variance 4 / 3.
    const double cov = pairwise_sum(buf) / (nd - 1);
    if (!(cov > 0) || !std::isfinite(cov))
        throw std::invalid_argument("a density estimate needs values with spread (their variance is 0)");
    return std::sqrt(cov) * std::pow(nd, -1.0 / 5.0);
}

// Row k, from 0, of the repeated data: with counts 2, 3, row 1 is the first value and row 2 the
// second. Each call walks from the start.
double weighted_value_at(std::span<const double> values, std::span<const int64_t> counts, int64_t k) {
    int64_t seen = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        seen += counts[i];
        if (k < seen) return values[i];
    }
    throw std::out_of_range("no row at that position");
}

double weighted_quantile_of_sorted(std::span<const double> values, std::span<const int64_t> counts, double q) {
    check_weighted(values, counts);
    // Only two lookups are made, so the linear walk costs little here.
    return quantile_by(total_of(counts), q, [&](int64_t k) { return weighted_value_at(values, counts, k); });
}

// Returns the median first, then the quantiles at 0.25, 0.5 and 0.75. Values must ascend; with no
// rows all four are NaN.
std::array<double, 4> median_and_quartiles(std::span<const double> values, std::span<const int64_t> counts) {
    check_weighted(values, counts);
    // Rows before each value, so each order statistic is one binary search.
    std::vector<int64_t> ends(counts.size());
    std::partial_sum(counts.begin(), counts.end(), ends.begin());
    const int64_t n = ends.empty() ? 0 : ends.back();
    auto at = [&](int64_t k) {
        // The entries are running totals that include the value itself, so the first one above k
        // marks its holder: totals 2, 5 and k = 2 give index 1.
        return values[static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), k) - ends.begin())];
    };
    std::array<double, 4> out;
    out.fill(std::numeric_limits<double>::quiet_NaN());
    if (n == 0) return out;
    // The mean of the two middle rows, whereas out[2] is interpolated; the two can differ in the
    // last bit.
    out[0] = n % 2 ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) / 2;
    for (std::size_t i = 1; i < 4; ++i) out[i] = quantile_by(n, 0.25 * static_cast<double>(i), at);
    return out;
}

// Sums one Gaussian kernel per distinct value, scaled by its count, at each point. The cost grows
// with values times points.
std::vector<double> weighted_density(std::span<const double> values, std::span<const int64_t> counts, double h,
                                     std::span<const double> points) {
    check_weighted(values, counts);
    if (!(h > 0) || !std::isfinite(h)) throw std::invalid_argument("the bandwidth must be positive and finite");
    const double n = static_cast<double>(total_of(counts));
    // Dividing by all rows and by the kernel's own area makes the density integrate to 1.
    const double norm = 1.0 / (n * h * std::sqrt(2 * std::numbers::pi));
    std::vector<double> out;
    std::vector<double> terms(values.size());
    for (double t : points) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double u = (t - values[i]) / h;
            terms[i] = static_cast<double>(counts[i]) * std::exp(-0.5 * u * u);
        }
        out.push_back(pairwise_sum(terms) * norm);
    }
    return out;
}


void merge_moments(Moments& into, const Moments& part) {
    // Taken before the counters below change, since both are needed as they were before the merge.
    const int64_t fa = into.finite(), fb = part.finite();
    // An empty side has no usable mean, so the other one's is copied. If part has no finite rows,
    // mean and sd stay as they are.
    if (fb > 0 && fa == 0) {
        into.mean = part.mean;
        into.sd = part.sd;
    } else if (fb > 0) {
        const double na = static_cast<double>(fa), nb = static_cast<double>(fb), n = na + nb;
        const double delta = part.mean - into.mean;
        // Squares within each side plus the squares between the two means. Two rows at 1 and two
        // at 3 give 4 * 2 * 2 / 4 = 4, hence sd 1 and mean 2.
        const double m2 = into.sd * into.sd * na + part.sd * part.sd * nb + delta * delta * na * nb / n;
        into.mean += delta * nb / n;
        into.sd = std::sqrt(m2 / n);
    }
    into.present += part.present;
    into.pos += part.pos;
    into.neg += part.neg;
    into.lo = std::min(into.lo, part.lo);
    into.hi = std::max(into.hi, part.hi);
}

// Infinities are kept out of m.mean and applied here: one sign gives that infinity, both signs
// give NaN.
double mean_of(const Moments& m) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    if (m.present == 0 || (m.pos && m.neg)) return nan;
    return m.pos ? inf : m.neg ? -inf : m.mean;
}

// An infinity makes the deviations undefined, so the result is NaN even though sd still describes
// the finite rows.
double std_of(const Moments& m) {
    if (m.present == 0 || m.pos || m.neg) return std::numeric_limits<double>::quiet_NaN();
    return m.sd;
}

// Counts rows of each kind, and takes mean and sd over the finite ones alone. NaN values are
// skipped, yet their counts must still be positive.
Moments weighted_moments(std::span<const double> values, std::span<const int64_t> counts) {
    if (values.size() != counts.size()) throw std::invalid_argument("weighted_moments: one count per value");
    Moments m;
    std::vector<double> v, terms;
    std::vector<int64_t> c;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (counts[i] <= 0) throw std::invalid_argument("weighted_moments: counts must be positive");
        const double x = values[i];
        if (std::isnan(x)) continue;
        m.present += counts[i];
        if (std::isinf(x)) {
            (x > 0 ? m.pos : m.neg) += counts[i];
            continue;
        }
        m.lo = std::min(m.lo, x);
        m.hi = std::max(m.hi, x);
        v.push_back(x);
        c.push_back(counts[i]);
        terms.push_back(x * static_cast<double>(counts[i]));
    }
    // With no finite value there is nothing to divide by, but the counts of infinities are still
    // returned.
    if (v.empty()) return m;
    const double rows = static_cast<double>(m.finite());
    m.mean = pairwise_sum(terms) / rows;
    // The second pass needs the finished mean. Dividing by rows, not rows - 1, is what lets
    // merge_moments recover the sum of squares as sd * sd * rows.
    for (std::size_t i = 0; i < v.size(); ++i) terms[i] = (v[i] - m.mean) * (v[i] - m.mean) * static_cast<double>(c[i]);
    m.sd = std::sqrt(pairwise_sum(terms) / rows);
    return m;
}

}  // namespace orvex::core
