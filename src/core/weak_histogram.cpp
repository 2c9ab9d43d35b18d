#include "orvex/core/weak_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "orvex/core/linspace.hpp"

namespace orvex::core {

std::vector<uint8_t> weak_flags(std::span<const double> scores, double sign, double threshold) {
    std::vector<uint8_t> out(scores.size());
    const double t = sign * threshold;
    for (std::size_t i = 0; i < scores.size(); ++i) out[i] = sign * scores[i] <= t;
    return out;
}

WeakShareHistogram weak_share_histogram(std::span<const double> values, std::span<const uint8_t> weak,
                                        std::size_t max_bins) {
    const std::size_t n = values.size();
    if (n == 0) throw std::invalid_argument("no values to bin");
    if (weak.size() != n) throw std::invalid_argument("weak flags and values differ in length");
    if (max_bins == 0) throw std::invalid_argument("the number of bins must be positive");
    for (double v : values)
        if (!std::isfinite(v)) throw std::invalid_argument("values must be finite");

    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::distance(sorted.begin(), std::unique(sorted.begin(), sorted.end())));
    const std::size_t k = std::min(distinct, max_bins);

    // numpy.histogram's equal-width edges over [min, max], widened by 0.5 each side
    // when the values are all equal.
    double lo = sorted.front(), hi = sorted[distinct - 1];
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    WeakShareHistogram h;
    h.edges = numpy_linspace(lo, hi, k + 1);
    for (std::size_t i = 0; i < k; ++i)
        if (!(h.edges[i] < h.edges[i + 1]))
            throw std::invalid_argument("Too many bins for data range. Cannot create " + std::to_string(k) +
                                        " finite-sized bins.");

    // Bin i holds edges[i] <= v < edges[i + 1]; the last bin also holds its upper edge
    // (the rule of numpy.histogram and of scipy's binned_statistic alike).
    std::vector<std::int64_t> count(k, 0), weak_count(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
        auto it = std::upper_bound(h.edges.begin(), h.edges.end(), values[i]);
        std::size_t b = static_cast<std::size_t>(std::distance(h.edges.begin(), it));
        b = b == 0 ? 0 : b - 1;
        if (b >= k) b = k - 1;
        ++count[b];
        weak_count[b] += weak[i] ? 1 : 0;
    }
    h.density.resize(k);
    h.centers.resize(k);
    h.share.resize(k);
    const double total = static_cast<double>(n);
    for (std::size_t b = 0; b < k; ++b) {
        const double db = h.edges[b + 1] - h.edges[b];
        h.density[b] = static_cast<double>(count[b]) / db / total;
        h.centers[b] = (h.edges[b + 1] + h.edges[b]) / 2;
        h.share[b] = count[b] ? static_cast<double>(weak_count[b]) / static_cast<double>(count[b])
                              : std::numeric_limits<double>::quiet_NaN();
    }
    // One bin has no neighbouring centre: take its width from its edges.
    h.width = k >= 2 ? h.centers[1] - h.centers[0] : h.edges[1] - h.edges[0];
    return h;
}

}  // namespace orvex::core
