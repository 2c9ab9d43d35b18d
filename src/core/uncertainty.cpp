/*
 * Provides the numeric pieces for uncertainty reports: means and spreads, per-bin statistics,
 * conformal quantiles, column noise and index orderings. Sums run through CompensatedSum, so long
 * inputs do not pile up rounding error, and the means of empty input are NaN instead of an error.
 * The functions share no state. The conformal quantile and the row count it needs both go through
 * conformal_rank, so they agree to the last bit on when a finite quantile exists.
 */
#include "orvex/core/uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace orvex::core {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// Collects in comp_ what rounding drops from sum_. The larger operand must come first in the
// subtraction for the lost part to be recovered: with sum_ at 1e16, adding 1 leaves t at 1e16, and
// (sum_ - t) + v puts the missing 1 into comp_. Compiler options that let floating-point terms be
// reordered would cancel this correction to zero.
void CompensatedSum::add(double v) {
    double t = sum_ + v;
    if (std::fabs(sum_) >= std::fabs(v))
        comp_ += (sum_ - t) + v;
    else
        comp_ += (v - t) + sum_;
    sum_ = t;
}

double mean_squared_diff(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) throw std::invalid_argument("mean_squared_diff: the two spans differ in length");
    if (a.empty()) return kNaN;
    CompensatedSum s;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double d = a[i] - b[i];
        s.add(d * d);
    }
    return s.value() / static_cast<double>(a.size());
}

double mean(std::span<const double> v) {
    if (v.empty()) return kNaN;
    CompensatedSum s;
    for (double x : v) s.add(x);
    return s.value() / static_cast<double>(v.size());
}

// Divides by n, not n - 1: the values 1 and 3 have mean 2 and give sqrt(2 / 2) = 1. A NaN mean,
// from empty input or a NaN value, is returned as it is.
double std_dev(std::span<const double> v) {
    double m = mean(v);
    if (std::isnan(m)) return m;
    CompensatedSum s;
    for (double x : v) s.add((x - m) * (x - m));
    return std::sqrt(s.value() / static_cast<double>(v.size()));
}

// Edges must ascend. Bins are closed on the left and the last one on both sides: with edges 0, 1,
// 2 the value 1 falls in bin 1, and so does 2, through its own test, because upper_bound would
// place it one bin too far. NaN and values outside the edges give -1.
int64_t histogram_bin(std::span<const double> edges, double v) {
    if (edges.size() < 2 || std::isnan(v)) return -1;
    if (v < edges.front() || v > edges.back()) return -1;
    if (v == edges.back()) return static_cast<int64_t>(edges.size()) - 2;
    auto it = std::upper_bound(edges.begin(), edges.end(), v);
    return static_cast<int64_t>(it - edges.begin()) - 1;
}

// An empty value or flag span means that it was not supplied: value_mean is then NaN throughout
// and flagged stays zero. Fewer than two edges give a result with no bins.
BinStats bin_stats(std::span<const double> key, std::span<const double> edges, std::span<const double> value,
                   std::span<const uint8_t> flag) {
    if ((!value.empty() && value.size() != key.size()) || (!flag.empty() && flag.size() != key.size()))
        throw std::invalid_argument("bin_stats: value and flag must be empty or as long as key");
    std::size_t nb = edges.size() < 2 ? 0 : edges.size() - 1;
    BinStats out;
    out.count.assign(nb, 0);
    out.flagged.assign(nb, 0);
    std::vector<CompensatedSum> ksum(nb), vsum(nb);
    for (std::size_t i = 0; i < key.size(); ++i) {
        int64_t b = histogram_bin(edges, key[i]);
        // Rows outside the edges or with a NaN key enter neither the counts nor the means.
        if (b < 0) continue;
        auto u = static_cast<std::size_t>(b);
        ++out.count[u];
        ksum[u].add(key[i]);
        if (!value.empty()) vsum[u].add(value[i]);
        if (!flag.empty() && flag[i]) ++out.flagged[u];
    }
    out.key_mean.resize(nb);
    out.value_mean.resize(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        double c = static_cast<double>(out.count[b]);
        out.key_mean[b] = out.count[b] ? ksum[b].value() / c : kNaN;
        out.value_mean[b] = (out.count[b] && !value.empty()) ? vsum[b].value() / c : kNaN;
    }
    return out;
}

namespace {
// For n = 3 and alpha = 0.25 this is ceil(4 * 0.75) = 3; for n = 2 it is ceil(2.25) = 3, more than
// the scores there are.
double conformal_rank(double n, double alpha) { return std::ceil((n + 1.0) * (1.0 - alpha)); }
}  // namespace

double conformal_quantile(std::span<const double> scores, double alpha) {
    std::size_t n = scores.size();
    double rank = conformal_rank(static_cast<double>(n), alpha);
    // A rank past the last score means that there are too few scores for this alpha, so no finite
    // bound can be given.
    if (n == 0 || rank > static_cast<double>(n)) return std::numeric_limits<double>::infinity();
    // An alpha of 1 gives rank 0; the smallest score is used then, and the index below does not
    // wrap around.
    if (rank < 1.0) rank = 1.0;
    std::vector<double> s(scores.begin(), scores.end());
    auto k = static_cast<std::size_t>(rank) - 1;
    // Works on the copy, since nth_element reorders its input; a full sort is not needed for a
    // single rank.
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), s.end());
    return s[k];
}

// Finds the smallest n for which conformal_quantile is finite. For alpha = 0.25 the start is 3 - 2
// = 1, ranks 2 and 3 exceed n = 1 and n = 2, and n = 3 has rank 3, so the answer is 3. The second
// loop steps back down should the start already be high enough.
int64_t conformal_rows_needed(double alpha) {
    // (1 - alpha) / alpha is the bound up to rounding; step from just below it with the
    // rank exactly as the quantile computes it.
    double n = std::max(1.0, std::floor((1.0 - alpha) / alpha) - 2.0);
    while (conformal_rank(n, alpha) > n) n += 1.0;
    while (n > 1.0 && conformal_rank(n - 1.0, alpha) <= n - 1.0) n -= 1.0;
    return static_cast<int64_t>(n);
}

// The comparison is strict: for 1, 1, 4 and ratio 1.5 the mean is 2, the cut 3, and one value is
// flagged. Empty input or a NaN among the values makes the cut NaN, so nothing is flagged.
int64_t flag_above_mean(std::span<const double> value, double ratio, std::vector<uint8_t>& flag) {
    flag.assign(value.size(), 0);
    double cut = ratio * mean(value);
    int64_t n = 0;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (value[i] > cut) {
            flag[i] = 1;
            ++n;
        }
    return n;
}

// x and out are row-major with p columns; noise is row-major with one column per entry of cols. A
// column listed twice receives both of its noise terms.
void perturb_columns(std::span<const double> x, std::size_t p, std::span<const int64_t> cols,
                     std::span<const double> scale, std::span<const double> noise, std::span<double> out) {
    std::size_t m = cols.size();
    std::size_t n = p ? x.size() / p : 0;
    // Every index below is bounded by these sizes, not by the caller's word.
    if (out.size() != x.size() || scale.size() != m || noise.size() < n * m)
        throw std::invalid_argument("perturb_columns: x, out, scale and noise sizes disagree");
    for (int64_t c : cols)
        if (c < 0 || static_cast<std::size_t>(c) >= p) throw std::invalid_argument("perturb_columns: column out of range");
    std::copy(x.begin(), x.end(), out.begin());
    for (std::size_t i = 0; i < n; ++i) {
        double* row = out.data() + i * p;
        const double* z = noise.data() + i * m;
        for (std::size_t j = 0; j < m; ++j) row[cols[j]] += scale[j] * z[j];
    }
}

std::vector<int64_t> largest_share(std::span<const double> values, double ratio) {
    auto n = static_cast<int64_t>(values.size());
    // The cast truncates: 10 values at ratio 0.25 give 2. The clamp below then covers ratios below
    // 0 or above 1.
    auto k = static_cast<int64_t>(static_cast<double>(n) * ratio);
    k = std::clamp<int64_t>(k, 0, n);
    std::vector<int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Falling back to the index on ties makes the order total, so partial_sort, which is not
    // stable, still gives a repeatable result.
    auto larger = [&](int64_t a, int64_t b) {
        double va = values[static_cast<std::size_t>(a)], vb = values[static_cast<std::size_t>(b)];
        bool na = std::isnan(va), nb = std::isnan(vb);
        if (na != nb) return na;  // a missing prediction counts as the worst
        if (!na && va != vb) return va > vb;
        return a < b;
    };
    std::partial_sort(order.begin(), order.begin() + k, order.end(), larger);
    order.resize(static_cast<std::size_t>(k));
    return order;
}

// Halves go to the even neighbour in the default rounding mode: 0.125 at 2 decimals becomes 12.5,
// then 12, then 0.12.
double numpy_round(double v, int decimals) {
    double f = 1.0;
    for (int i = 0; i < decimals; ++i) f *= 10.0;  // exact up to 1e22, as numpy's table
    return std::nearbyint(v * f) / f;
}

std::vector<int64_t> flipped_stable_argsort(std::span<const double> v) {
    std::vector<int64_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    // numpy's float order: NaN above every number.
    auto less = [&](int64_t a, int64_t b) {
        double va = v[static_cast<std::size_t>(a)], vb = v[static_cast<std::size_t>(b)];
        return va < vb || (std::isnan(vb) && !std::isnan(va));
    };
    std::stable_sort(order.begin(), order.end(), less);
    // Reversing the ascending order also reverses ties and brings NaN to the front: 1, 2, 2 sorts
    // to 0, 1, 2 and comes out as 2, 1, 0. A descending stable sort would give 1, 2, 0 instead.
    std::reverse(order.begin(), order.end());
    return order;
}

}  // namespace orvex::core
