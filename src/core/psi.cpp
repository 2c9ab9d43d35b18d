/*
 * Measures how far the distribution of one column has moved from another. The expected column is
 * cut at its deciles, both columns are counted into the bins between those edges, and the bin
 * shares are compared through the sum of (a - e) * log(a / e). psi runs the whole chain, while the
 * single steps are also open to callers who hold positions, edges or counts themselves. NaN values
 * are left out of selection and counting, and a NaN result means that no index could be formed.
 */
#include "orvex/core/psi.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "orvex/core/stats.hpp"

namespace orvex::core {

namespace {

// Lower bound for a bin's share, so an empty bin gives neither log(0) nor a division by zero.
constexpr double kShareFloor = 1e-6;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The top 16 bits of a double are the sign, the 11 exponent bits and 4 mantissa bits, so a bucket
// spans a sixteenth of a power of two.
constexpr int kBucketBits = 16;
constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
// Below this many values a plain selection is cheaper than the bucket pass.
constexpr std::size_t kSmall = 4096;

// Unsigned key with the order of the doubles (NaN excluded by the callers).
inline uint64_t order_key(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    // Negative doubles grow as bit patterns while their value falls, so all their bits are
    // flipped; the others only get the top bit, which lifts them above every negative. For
    // example, -2.0, -1.0 and 1.0 have keys starting 0x3FFF, 0x400F and 0xBFF0.
    return (u >> 63) ? ~u : (u | (uint64_t{1} << 63));
}

// Puts the order statistics ks (ascending, unique) of [first, last) in place,
// splitting the range at the middle one so that the work stays near n log(#ks).
void multiselect(double* first, double* last, const int64_t* kb, const int64_t* ke, int64_t offset) {
    if (kb == ke || last - first <= 1) return;
    const int64_t* mid = kb + (ke - kb) / 2;
    // offset is the rank of *first in the whole range, so subtracting it turns a global rank into
    // a local index.
    double* nth = first + (*mid - offset);
    std::nth_element(first, nth, last);
    // nth_element leaves nothing larger on the left and nothing smaller on the right, so the sides
    // can be solved apart. The middle rank goes to neither side; a repeated rank would point
    // before the start of the right part, hence the need for unique ranks.
    multiselect(first, nth, kb, mid, offset);
    multiselect(nth + 1, last, mid + 1, ke, *mid + 1);
}

std::vector<double> select_in(std::vector<double>& v, std::span<const int64_t> ranks) {
    for (int64_t r : ranks)
        if (r < 0 || static_cast<std::size_t>(r) >= v.size()) throw std::out_of_range("a rank lies outside the values");
    multiselect(v.data(), v.data() + v.size(), ranks.data(), ranks.data() + ranks.size(), 0);
    std::vector<double> out;
    out.reserve(ranks.size());
    for (int64_t r : ranks) out.push_back(v[static_cast<std::size_t>(r)]);
    return out;
}

// numpy's _lerp: a + (b - a) * t, or b - (b - a) * (1 - t) from t = 0.5 on.
double lerp(double a, double b, double t) {
    if (a == b) return a;  // equal infinities stay themselves, not NaN
    double d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

std::size_t count_valid(std::span<const double> v) {
    std::size_t n = 0;
    for (double x : v) n += !std::isnan(x);
    return n;
}

}  // namespace

// Ranks are zero-based among the non-NaN values and must be ascending and unique. Both paths copy
// what they select from, so v keeps its order.
std::vector<double> order_statistics(std::span<const double> v, std::span<const int64_t> ranks) {
    if (ranks.empty()) return {};
    if (v.size() <= kSmall) {
        std::vector<double> w;
        w.reserve(v.size());
        for (double x : v)
            if (!std::isnan(x)) w.push_back(x);
        return select_in(w, ranks);
    }
    // Bucket by the leading bits of the order key, then select only within the
    // few buckets that hold a wanted rank.
    std::vector<int64_t> count(kBuckets + 1, 0);
    // Counting one slot further on lets the running sum below turn counts into start ranks, with
    // the total in the last slot.
    for (double x : v)
        if (!std::isnan(x)) ++count[(order_key(x) >> (64 - kBucketBits)) + 1];
    for (std::size_t b = 1; b <= kBuckets; ++b) count[b] += count[b - 1];  // count[b]: values below bucket b
    for (int64_t r : ranks)
        if (r < 0 || r >= count[kBuckets]) throw std::out_of_range("a rank lies outside the values");

    struct Target {
        std::size_t bucket;
        std::vector<int64_t> local;  // ranks within the bucket
        std::vector<double> values;
    };
    std::vector<Target> targets;
    std::vector<int32_t> slot(kBuckets, -1);
    for (int64_t r : ranks) {
        // Finds the bucket with count[b] <= r < count[b + 1]; upper_bound steps over empty
        // buckets. With count = 0, 3, 3, 5 and r = 3 it stops at index 3, so b = 2 and the local
        // rank is 0.
        std::size_t b = static_cast<std::size_t>(std::upper_bound(count.begin(), count.end(), r) - count.begin()) - 1;
        if (slot[b] < 0) {
            slot[b] = static_cast<int32_t>(targets.size());
            targets.push_back({b, {}, {}});
            targets.back().values.reserve(static_cast<std::size_t>(count[b + 1] - count[b]));
        }
        targets[static_cast<std::size_t>(slot[b])].local.push_back(r - count[b]);
    }
    for (double x : v) {
        if (std::isnan(x)) continue;
        int32_t s = slot[order_key(x) >> (64 - kBucketBits)];
        if (s >= 0) targets[static_cast<std::size_t>(s)].values.push_back(x);
    }
    std::vector<double> out;
    out.reserve(ranks.size());
    for (Target& t : targets) {
        std::vector<double> got = select_in(t.values, t.local);
        out.insert(out.end(), got.begin(), got.end());
    }
    return out;  // targets were made in rank order, so out follows ranks
}

// Needs n >= 1. For n = 5 and qi = 0.3 the position is 1.2: ranks 1 and 2, with a gamma of about
// 0.2.
QuantileAt quantile_at(int64_t n, double qi) {
    // Written as a negated range test so that a NaN quantile is rejected too.
    if (!(qi >= 0.0 && qi <= 1.0)) throw std::invalid_argument("quantiles must lie in [0, 1]");
    double vi = static_cast<double>(n - 1) * qi;
    // At the top there is no next rank, so both ends name the last one; lerp then returns that
    // value whatever gamma is.
    if (vi >= static_cast<double>(n - 1)) return {n - 1, n - 1, vi + 1.0};
    double f = std::floor(vi);
    const auto prev = static_cast<int64_t>(f);
    return {prev, prev + 1, vi - f};
}

double quantile_between(double prev, double next, double gamma) { return lerp(prev, next, gamma); }

std::vector<double> quantiles_linear(std::span<const double> v, std::span<const double> q) {
    std::vector<double> out;
    const int64_t n = static_cast<int64_t>(count_valid(v));
    if (n == 0) return out;
    std::vector<QuantileAt> pos;
    std::vector<int64_t> ks;
    for (double qi : q) {
        QuantileAt p = quantile_at(n, qi);
        pos.push_back(p);
        ks.push_back(p.prev);
        ks.push_back(p.next);
    }
    std::sort(ks.begin(), ks.end());
    // Neighbouring quantiles often share ranks, and order_statistics accepts each rank only once.
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    std::vector<double> at = order_statistics(v, ks);
    auto value = [&](int64_t k) { return at[static_cast<std::size_t>(std::lower_bound(ks.begin(), ks.end(), k) - ks.begin())]; };
    out.reserve(pos.size());
    for (const QuantileAt& p : pos) out.push_back(lerp(value(p.prev), value(p.next), p.gamma));
    return out;
}

std::vector<double> decile_points() {
    std::vector<double> q(11);
    // Dividing i by 10 makes the last point exactly 1.0, which repeated adding of 0.1 would miss.
    for (int i = 0; i <= 10; ++i) q[static_cast<std::size_t>(i)] = static_cast<double>(i) / 10.0;
    return q;
}

std::vector<double> merged_edges(std::vector<double> edges) {
    std::sort(edges.begin(), edges.end());
    // Tied deciles would enclose bins of zero width, so heavy ties yield fewer bins, and a
    // constant column leaves a single edge.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

std::vector<double> decile_edges(std::span<const double> expected) {
    return merged_edges(quantiles_linear(expected, decile_points()));
}

std::vector<int64_t> psi_bin_counts(std::span<const double> edges, std::span<const double> values) {
    // The outer edges don't limit anything: values beyond them fall into the first or last bin.
    // With edges 0, 1, 2, the values -5, 1 and 9 go to bins 0, 1 and 1.
    const std::size_t nbins = edges.size() > 1 ? edges.size() - 1 : 1;
    // Bin of a value: the number of inner edges at or below it (at most nine,
    // counted without branches).
    double inner[16];
    const std::size_t ninner = std::min<std::size_t>(nbins - 1, 16);
    for (std::size_t j = 0; j < ninner; ++j) inner[j] = edges[j + 1];
    std::vector<int64_t> k(nbins, 0);
    for (double x : values) {
        if (std::isnan(x)) continue;
        std::size_t b = 0;
        for (std::size_t j = 0; j < ninner; ++j) b += x >= inner[j];
        ++k[b];
    }
    return k;
}

double psi_from_counts(std::span<const double> edges, std::span<const int64_t> ce, std::span<const int64_t> ca) {
    if (edges.empty()) return kNaN;
    for (double e : edges)
        if (std::isnan(e)) return kNaN;  // only from +inf and -inf in one column
    const std::size_t nbins = std::min(ce.size(), ca.size());
    return psi_of_counts(std::vector<double>(ce.begin(), ce.begin() + static_cast<std::ptrdiff_t>(nbins)),
                         std::vector<double>(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(nbins)),
                         edges.size());
}

// n_edges is passed separately because one edge and two edges both give a single bin. ce must have
// a positive total, which psi ensures by stopping when there are no edges.
double psi_of_counts(std::span<const double> ce, std::span<const double> ca, std::size_t n_edges) {
    double ne = 0.0, na = 0.0;
    for (double c : ce) ne += c;
    for (double c : ca) na += c;
    // Tested before the single-edge case, so an empty actual column gives NaN even against a
    // constant expected one.
    if (na == 0) return kNaN;
    if (n_edges == 1) return 0.0;
    std::vector<double> terms(ce.size());
    for (std::size_t b = 0; b < ce.size() && b < ca.size(); ++b) {
        double e = std::max(ce[b] / ne, kShareFloor);
        double a = std::max(ca[b] / na, kShareFloor);
        // Both factors have the same sign, so no term is negative. With e = 0.1 and an empty
        // actual bin, a becomes 1e-6 and the term is about 1.15.
        terms[b] = (a - e) * std::log(a / e);
    }
    return pairwise_sum(terms.data(), terms.size());
}

// Yields the positions quantiles_linear uses, so values fetched at these ranks and joined by
// quantile_between give the same quantiles.
std::vector<LinearPosition> linear_positions(int64_t n, std::span<const double> q) {
    std::vector<LinearPosition> pos;
    for (double qi : q) pos.push_back(quantile_at(n, qi));
    return pos;
}

std::size_t psi_bin(std::span<const double> edges, double x) {
    std::size_t b = 0;
    // Same rule as psi_bin_counts, for one value. A NaN fails every comparison and would land in
    // bin 0, so callers must drop it first. Writing j + 1 < size keeps empty edges from wrapping
    // around.
    for (std::size_t j = 1; j + 1 < edges.size(); ++j) b += x >= edges[j];
    return b;
}

double psi(std::span<const double> expected, std::span<const double> actual) {
    std::vector<double> edges = decile_edges(expected);
    // No edges means the expected column held no value besides NaN.
    if (edges.empty()) return kNaN;
    for (double e : edges)
        if (std::isnan(e)) return kNaN;
    return psi_from_counts(edges, psi_bin_counts(edges, expected), psi_bin_counts(edges, actual));
}

}  // namespace orvex::core
