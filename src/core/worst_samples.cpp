/*
 * Ranks samples by residual, groups them into strata and picks the leading share of each stratum;
 * it also finds the key at a given rank when the rows are spread over partitions. For the rank
 * search, order_key turns doubles into integers that sort alike, digit_counts tallies the next
 * bits of the sorted keys of a partition, and narrow combines the tallies and fixes those bits.
 * The two alternate until the search is done. equal_taken_per_partition then divides rows tied at
 * the cut among the partitions.
 */
#include "orvex/core/worst_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "orvex/core/cancel.hpp"

namespace orvex::core {

namespace {
// NaN compares unequal to itself, so without the second test each NaN would form a group of its
// own.
bool same_key(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
}  // namespace

int64_t worst_count(int64_t n, double alpha) {
    double k = static_cast<double>(n) * alpha;
    // Written as a negation so that a NaN product also returns 0 and does not reach the integer
    // cast.
    if (!(k > 0)) return 0;
    return static_cast<int64_t>(k);  // truncation toward zero, as int() does
}

// Rounding to two decimals removes the error of the product: 3 * 0.1 is 0.30000000000000004 and
// comes back as 0.3.
double sweep_ratio(int i, double step) {
    double v = static_cast<double>(i) * step;
    return std::nearbyint(v * 100.0) / 100.0;
}

// Stops at the shortest of the three spans; later elements of out keep their old values.
void abs_residuals(std::span<const double> t, std::span<const double> p, std::span<double> out) {
    const std::size_t n = std::min({t.size(), p.size(), out.size()});
    for (std::size_t i = 0; i < n; ++i) out[i] = std::fabs(t[i] - p[i]);
}

// n values that are in range and free of duplicates must cover the whole range, so nothing needs
// to be checked after the loop.
bool is_permutation_of_range(std::span<const int64_t> order) {
    const int64_t n = static_cast<int64_t>(order.size());
    std::vector<uint8_t> seen(order.size(), 0);
    for (int64_t v : order) {
        if (v < 0 || v >= n || seen[static_cast<std::size_t>(v)]) return false;
        seen[static_cast<std::size_t>(v)] = 1;
    }
    return true;
}

// Counts the changes between neighbours, which is right only if order brings equal keys together.
int64_t distinct_sorted(std::span<const double> keys, std::span<const int64_t> order) {
    if (order.empty()) return 0;
    int64_t count = 1;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (!same_key(keys[static_cast<std::size_t>(order[i - 1])], keys[static_cast<std::size_t>(order[i])]))
            ++count;
    return count;
}

// With fewer distinct keys than bins, each distinct key is a group: keys 1, 1, 2, 2, 2 and 3 bins
// give two groups. Otherwise the order is cut by position, and equal keys may land on both sides
// of a cut.
Strata immutable_strata(std::span<const double> keys, std::span<const int64_t> order, int64_t bins) {
    Strata s;
    const std::size_t n = order.size();
    s.rows.reserve(n);
    if (distinct_sorted(keys, order) < bins) {
        // Equal keys are neighbours along the order; each group in row order.
        std::size_t b = 0;
        while (b < n) {
            std::size_t e = b + 1;
            const double k = keys[static_cast<std::size_t>(order[b])];
            while (e < n && same_key(k, keys[static_cast<std::size_t>(order[e])])) ++e;
            std::size_t start = s.rows.size();
            s.rows.insert(s.rows.end(), order.begin() + static_cast<std::ptrdiff_t>(b),
                          order.begin() + static_cast<std::ptrdiff_t>(e));
            // Sorts just the tail that was appended for this group; earlier groups are already
            // closed.
            std::sort(s.rows.begin() + static_cast<std::ptrdiff_t>(start), s.rows.end());
            s.close_group();
            b = e;
        }
        return s;
    }
    int64_t lo = 0;
    for (int64_t k = 0; k < bins; ++k) {
        int64_t hi = strata_bound(static_cast<int64_t>(n), bins, k + 1);
        // Keeps the cuts from running backwards or past the end, so the groups cover the order
        // without gaps or overlaps.
        hi = std::clamp<int64_t>(hi, lo, static_cast<int64_t>(n));
        s.rows.insert(s.rows.end(), order.begin() + lo, order.begin() + hi);
        s.close_group();
        lo = hi;
    }
    return s;
}

// For n = 10 and 4 bins the width is 2.5 and the cuts are 2, 5, 7 and 10. The last cut is n
// itself, so rounding in the width cannot lose the final rows.
int64_t strata_bound(int64_t n, int64_t bins, int64_t k) {
    if (k >= bins) return n;
    const double width = static_cast<double>(n) * (1.0 / static_cast<double>(bins));
    return static_cast<int64_t>(width * static_cast<double>(k));
}

// Returns row numbers by ascending group. With groups 1, 0, 1 the first sort gives rows 1, 0, 2,
// and worst_first then orders the run of row 1 and the run of rows 0, 2 separately.
std::vector<int64_t> worst_first_by_group(std::span<const int64_t> group, std::span<const double> residual) {
    std::vector<int64_t> rows(group.size());
    std::iota(rows.begin(), rows.end(), int64_t{0});
    std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
        return group[static_cast<std::size_t>(a)] < group[static_cast<std::size_t>(b)];
    });
    std::vector<int64_t> out(rows.size());
    for (std::size_t b = 0; b < rows.size();) {
        std::size_t e = b;
        while (e < rows.size() && group[static_cast<std::size_t>(rows[e])] == group[static_cast<std::size_t>(rows[b])]) ++e;
        worst_first(std::span<const int64_t>(rows).subspan(b, e - b), residual, std::span<int64_t>(out).subspan(b, e - b));
        b = e;
    }
    return out;
}

void sort_keyed_rows(std::vector<KeyedRow>& v) {
    // Runs sorted apart, then merged pairwise: the caller may stop the work between any two
    // steps, each a fraction of a second however many rows there are.
    constexpr std::size_t kRun = std::size_t{1} << 18;
    const std::size_t n = v.size();
    for (std::size_t b = 0; b < n; b += kRun) {
        check_cancel();
        std::sort(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, b + kRun)));
    }
    // A single run is already sorted, so the second buffer is not allocated.
    if (n <= kRun) return;
    std::vector<KeyedRow> buf(n);
    // Each pass doubles the sorted length. 600,000 rows start as runs of 262,144, 262,144 and
    // 75,712; the first pass joins the first two and copies the third, and the second pass joins
    // the rest.
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t b = 0; b < n; b += 2 * width) {
            check_cancel();
            // Clamping to n makes a missing second run empty, and merge then simply copies the
            // first.
            const auto at = [&](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(std::min(n, i)); };
            std::merge(at(b), at(b + width), at(b + width), at(b + 2 * width), buf.begin() + static_cast<std::ptrdiff_t>(b));
        }
        // v holds the newest result after every pass, so the caller's vector is the sorted one
        // however many passes ran.
        v.swap(buf);
    }
}

void worst_first(std::span<const int64_t> rows, std::span<const double> residual, std::span<int64_t> out) {
    std::vector<KeyedRow> keyed(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keyed[i] = {descending_key(residual[static_cast<std::size_t>(rows[i])]), rows[i]};
    sort_keyed_rows(keyed);
    for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
}

// Maps doubles to unsigned integers with the same order. Negative numbers have all bits flipped,
// so larger magnitudes come first; the others get the top bit set, which lifts them above the
// negatives. 1.0 becomes 0xBFF0000000000000 and -1.0 becomes 0x400FFFFFFFFFFFFF. NaN takes the
// largest key, above infinity.
uint64_t order_key(double v) {
    if (std::isnan(v)) return ~uint64_t{0};
    // Not a no-op: -0.0 equals 0.0, so it is replaced by +0.0 and both zeros share one key.
    if (v == 0.0) v = 0.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

namespace {
constexpr int kDigitBits = 16;
// Rows left in a range that the next pass reads whole (all its remaining bits).
constexpr int64_t kFewRows = int64_t{1} << 16;
// The digit of a key at the search's next bits, and whether the key lies in its range.
bool in_range(uint64_t key, const RankSearch& s) { return s.shift == 64 || (key >> s.shift) == s.prefix; }
// Takes the s.width bits just below s.shift: at shift 64 and width 16 these are the top 16 bits.
// The full-width mask is a separate case because shifting a 64-bit value by 64 is undefined.
int64_t digit_of(uint64_t key, const RankSearch& s) {
    const uint64_t mask = s.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << s.width) - 1;
    return static_cast<int64_t>((key >> (s.shift - s.width)) & mask);
}
}  // namespace

// The keys must be sorted ascending: that allows the binary search for the range and puts equal
// digits side by side, so one pass yields each digit once with its count.
void digit_counts(std::span<const uint64_t> sorted_keys, const RankSearch& s, std::vector<int64_t>& digits,
                  std::vector<int64_t>& counts) {
    digits.clear();
    counts.clear();
    if (s.done()) return;
    auto first = sorted_keys.begin(), last = sorted_keys.end();
    // At shift 64 no bits are fixed yet and the whole span is the range; the shifts below would
    // also be undefined.
    if (s.shift < 64) {
        const uint64_t lo = s.prefix << s.shift;
        // The largest key with this prefix. Prefix 0xBFF0 at shift 48 spans 0xBFF0000000000000 to
        // 0xBFF0FFFFFFFFFFFF.
        const uint64_t hi = lo | ((uint64_t{1} << s.shift) - 1);
        first = std::lower_bound(first, last, lo);
        last = std::upper_bound(first, last, hi);
    }
    for (auto it = first; it != last; ++it) {
        if (!in_range(*it, s)) continue;
        const int64_t d = digit_of(*it, s);
        if (digits.empty() || digits.back() != d) {
            digits.push_back(d);
            counts.push_back(0);
        }
        ++counts.back();
    }
}

// Takes the tallies of the partitions put end to end; the map sums repeated digits and walks them
// in ascending order. With index 5, below 0 and counts of 3 for digit 2 and 4 for digit 7, digit 2
// is passed and below becomes 3; then 3 + 4 > 5 selects digit 7. Without tallies it returns -1 and
// appends zero bits.
int64_t narrow(RankSearch& s, std::span<const int64_t> digits, std::span<const int64_t> counts) {
    std::map<int64_t, int64_t> merged;
    const std::size_t m = std::min(digits.size(), counts.size());
    for (std::size_t i = 0; i < m; ++i) merged[digits[i]] += counts[i];
    int64_t chosen = -1, in_chosen = 0;
    for (const auto& [d, c] : merged) {
        chosen = d;
        in_chosen = c;
        if (s.below + c > s.index) break;
        s.below += c;
    }
    const int width = s.width;
    s.shift -= width;
    s.prefix = (width >= 64 ? 0 : s.prefix << width) | static_cast<uint64_t>(chosen < 0 ? 0 : chosen);
    // With few rows left, the next pass takes all remaining bits at once: at shift 48 and 1,000
    // rows the width becomes 48 and that pass is the last.
    s.width = in_chosen <= kFewRows ? s.shift : std::min(kDigitBits, s.shift);
    return chosen;
}

// Hands out tied rows in partition order: taken 5 with 3, 0 and 4 ties gives 3, 0 and 2.
std::vector<int64_t> equal_taken_per_partition(int64_t taken, std::span<const int64_t> equal_per_partition) {
    std::vector<int64_t> out;
    out.reserve(equal_per_partition.size());
    for (int64_t eq : equal_per_partition) {
        const int64_t here = std::clamp<int64_t>(taken, 0, eq);
        out.push_back(here);
        taken -= here;
    }
    return out;
}

// Expects every group to be ranked worst first already, since it just takes the front. The count
// is truncated per group, so a group of 3 at alpha 0.25 contributes no rows.
std::vector<int64_t> select_worst(const Strata& ranked, double alpha) {
    std::vector<int64_t> out;
    for (std::size_t g = 0; g < ranked.size(); ++g) {
        auto rows = ranked.at(g);
        int64_t k = std::min<int64_t>(worst_count(static_cast<int64_t>(rows.size()), alpha),
                                      static_cast<int64_t>(rows.size()));
        out.insert(out.end(), rows.begin(), rows.begin() + k);
    }
    return out;
}

}  // namespace orvex::core
