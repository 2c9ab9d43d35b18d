// Count-weighted LOWESS. The repeated data is never built: a neighbourhood of k copies
// is a run of distinct points, the two end points partly inside, and the window moves
// by whole runs of copies at a time.
#include "orvex/core/lowess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace orvex::core {

namespace {

// Point j owns copies start[j] up to, but not including, start[j] + count[j]. Points lie in
// ascending x and start is the running sum of the counts, so holder only walks forward: the from
// it is given must not lie past the owner of p.
struct Points {
    std::vector<double> x, y;
    std::vector<int64_t> count, start;  // copies and the first copy's position
    int64_t total = 0;
    // The point that holds copy p (moved forward only).
    std::size_t holder(int64_t p, std::size_t from) const {
        while (from + 1 < x.size() && start[from + 1] <= p) ++from;
        return from;
    }
};

// Falls from 1 at distance 0 to 0 at distance 1. There is no clamp, so d must already be divided
// by the window's radius.
double tricube(double d) {
    const double d3 = d * d * d;
    const double t = 1.0 - d3;
    return t * t * t;
}

// Median of the residuals over all copies (numpy.median of the repeated values).
double counted_median(const std::vector<double>& r, const std::vector<int64_t>& count, int64_t total) {
    std::vector<std::size_t> order(r.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return r[a] < r[b]; });
    // Walks the residuals in ascending order until the running count passes pos. With residuals 0,
    // 1, 5 and counts 1, 2, 1, positions 1 and 2 both give 1, so the median is 1.
    auto at = [&](int64_t pos) {
        int64_t seen = 0;
        for (std::size_t o : order) {
            seen += count[o];
            if (pos < seen) return r[o];
        }
        return r[order.back()];
    };
    if (total % 2 == 1) return at(total / 2);
    return (at(total / 2 - 1) + at(total / 2)) / 2.0;
}

}  // namespace

std::vector<double> lowess_counted(std::span<const double> x, std::span<const double> y,
                                   std::span<const int64_t> counts, double frac, int it) {
    const std::size_t n_in = x.size();
    if (y.size() != n_in || counts.size() != n_in)
        throw std::invalid_argument("x, y and counts must have the same length");
    // Rows with a non-finite x or y, or a count below 1, stay out of the fit and keep this NaN.
    std::vector<double> out(n_in, std::numeric_limits<double>::quiet_NaN());
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < n_in; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i]) && counts[i] > 0) kept.push_back(i);
    if (kept.empty()) return out;
    // Stable, so rows with equal x keep their input order; the fallback below takes the y of the
    // first of them.
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });

    Points p;
    for (std::size_t i : kept) {
        p.x.push_back(x[i]);
        p.y.push_back(y[i]);
        p.count.push_back(counts[i]);
        p.start.push_back(p.total);
        p.total += counts[i];
    }
    const std::size_t g = p.x.size();
    const int64_t n = p.total;
    // The small addend stops a product just under a whole number from losing a copy: 0.29 * 100
    // comes out slightly below 29 and would truncate to 28.
    int64_t k = static_cast<int64_t>(frac * static_cast<double>(n) + 1e-10);
    if (k < 2) k = 2;
    // Applied after the minimum of 2, so a single copy in total gives a window of 1.
    if (k > n) k = n;

    std::vector<double> rw(g, 1.0), fit(g, 0.0), w(g, 0.0);
    for (int pass = 0; pass <= it; ++pass) {
        int64_t left = 0, right = k;
        // The window is the copies [left, right). When it already covers all n copies there is no
        // copy at right, so the last one is looked up instead.
        std::size_t gl = 0, gr = p.holder(right < n ? right : n - 1, 0);
        // Points a to b - 1 share one x and get one fit. As x ascends, left and right carry over
        // from group to group and never move back.
        for (std::size_t a = 0; a < g;) {
            std::size_t b = a + 1;
            while (b < g && p.x[b] == p.x[a]) ++b;
            const double xval = p.x[a];
            // Shift the window right while the point lies right of its middle, a whole
            // run of copies at a time (the test cannot change inside a run).
            while (right < n) {
                gl = p.holder(left, gl);
                gr = p.holder(right, gr);
                if (!(xval > (p.x[gl] + p.x[gr]) / 2.0)) break;
                // Moves by the smaller remainder of the two runs: with 3 copies left at gl and 5
                // at gr, both ends move 3.
                const int64_t step = std::min(p.start[gl] + p.count[gl] - left, p.start[gr] + p.count[gr] - right);
                left += step;
                right += step;
            }
            // Needed again because the loop can end with right == n straight after a shift,
            // leaving gl behind left.
            gl = p.holder(left, gl);
            const std::size_t last = p.holder(right - 1, gl);
            const double radius = std::fmax(xval - p.x[gl], p.x[last] - xval);
            double sum_w = 0.0;
            int64_t nonzero = 0;
            for (std::size_t j = gl; j <= last; ++j) {
                // Copies of point j inside the window: start 4, count 5 and window [6, 20) give 9
                // - 6 = 3.
                const int64_t in = std::min(p.start[j] + p.count[j], right) - std::max(p.start[j], left);
                // If the whole window lies at xval, radius is 0 and the weight is NaN. NaN fails
                // the test below, so nonzero stays 0 and the fallback value is used.
                w[j] = tricube(std::fabs(p.x[j] - xval) / radius) * rw[j];
                if (w[j] > 1e-12) nonzero += in;
                sum_w += static_cast<double>(in) * w[j];
            }
            double value;
            if (nonzero < 2) {
                value = p.y[a];  // too few weighted copies: the point's own value
            } else {
                double swx = 0.0, sq = 0.0;
                for (std::size_t j = gl; j <= last; ++j) {
                    const double in = static_cast<double>(std::min(p.start[j] + p.count[j], right) -
                                                          std::max(p.start[j], left));
                    // After this the weights, each taken in times, sum to 1, which makes swx the
                    // weighted mean of x.
                    w[j] /= sum_w;
                    swx += in * (w[j] * p.x[j]);
                }
                for (std::size_t j = gl; j <= last; ++j) {
                    const double in = static_cast<double>(std::min(p.start[j] + p.count[j], right) -
                                                          std::max(p.start[j], left));
                    const double d = p.x[j] - swx;
                    sq += in * (w[j] * (d * d));
                }
                // With all the weight on one x the spread is 0; the floor keeps the division
                // defined and the fit becomes a weighted mean of y.
                sq = std::fmax(sq, 1e-12);
                value = 0.0;
                for (std::size_t j = gl; j <= last; ++j) {
                    const double in = static_cast<double>(std::min(p.start[j] + p.count[j], right) -
                                                          std::max(p.start[j], left));
                    // The share of one copy of y in the weighted least-squares line's value at
                    // xval, so no slope or intercept is ever solved for.
                    const double pij = w[j] * (1.0 + (xval - swx) * (p.x[j] - swx) / sq);
                    value += in * (pij * p.y[j]);
                }
            }
            for (std::size_t j = a; j < b; ++j) fit[j] = value;
            a = b;
        }
        if (pass == it) break;  // the last pass's residual weights serve nothing
        std::vector<double> r(g);
        for (std::size_t j = 0; j < g; ++j) r[j] = std::fabs(p.y[j] - fit[j]);
        const double median = counted_median(r, p.count, n);
        for (std::size_t j = 0; j < g; ++j) {
            // Residuals of six medians or more get weight 0. With median 0.5, a residual of 1.5
            // gives s = 0.5 and weight 0.75 * 0.75 = 0.5625. With median 0 there is no scale, so a
            // point keeps full weight only if its residual is 0.
            double s = median == 0.0 ? (r[j] > 0.0 ? 1.0 : 0.0) : r[j] / (6.0 * median);
            if (s > 1.0) s = 1.0;
            const double t = 1.0 - s * s;
            rw[j] = t * t;
        }
    }
    // The fits are in sorted order; kept leads each one back to its input row.
    for (std::size_t j = 0; j < g; ++j) out[kept[j]] = fit[j];
    return out;
}

}  // namespace orvex::core
