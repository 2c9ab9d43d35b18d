/*
 * Bins values into equal-width bins and reports for each bin its density and the share of its
 * samples that are weak. weak_share_histogram does this in one call: it checks the input, counts
 * the distinct values, then fixes the edges, counts, and turns the counts into shares. The last
 * three steps can also be called on their own, in that order. Counting adds to the vectors it is
 * given, so data that arrives in pieces can be counted against the same edges before the shares
 * are taken.
 */
#include "orvex/core/weak_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "orvex/core/linspace.hpp"

namespace orvex::core {

// The sign picks the weak side: 1 marks scores at or below the threshold, -1 those at or above it.
// With sign -1, threshold 0.3 and score 0.5 the test is -0.5 <= -0.3, so the sample is weak. A NaN
// score is not weak.
std::vector<uint8_t> weak_flags(std::span<const double> scores, double sign, double threshold) {
    std::vector<uint8_t> out(scores.size());
    const double t = sign * threshold;
    for (std::size_t i = 0; i < scores.size(); ++i) out[i] = sign * scores[i] <= t;
    return out;
}

std::vector<double> weak_share_edges(double lo, double hi, std::size_t distinct, std::size_t max_bins) {
    if (distinct == 0) throw std::invalid_argument("no values to bin");
    if (max_bins == 0) throw std::invalid_argument("the number of bins must be positive");
    if (!std::isfinite(lo) || !std::isfinite(hi)) throw std::invalid_argument("values must be finite");
    // There are no more bins than distinct values: 3 distinct values with max_bins 10 give 3 bins.
    const std::size_t k = std::min(distinct, max_bins);
    // numpy.histogram's equal-width edges over [min, max], widened by 0.5 each side
    // when the values are all equal.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    std::vector<double> edges = numpy_linspace(lo, hi, k + 1);
    // In a very narrow range rounding can make neighbouring edges equal. Such a bin has zero
    // width, and the density divides by the width.
    for (std::size_t i = 0; i < k; ++i)
        if (!(edges[i] < edges[i + 1]))
            throw std::invalid_argument("Too many bins for data range. Cannot create " + std::to_string(k) +
                                        " finite-sized bins.");
    return edges;
}

void weak_share_count(std::span<const double> values, std::span<const uint8_t> weak, std::span<const double> edges,
                      std::vector<std::int64_t>& count, std::vector<std::int64_t>& weak_count) {
    if (weak.size() != values.size()) throw std::invalid_argument("weak flags and values differ in length");
    if (edges.size() < 2) throw std::invalid_argument("a histogram needs two edges");
    const std::size_t k = edges.size() - 1;
    // resize leaves existing entries alone, so repeated calls add up. The vectors must be empty or
    // zeroed before the first call.
    count.resize(k, 0);
    weak_count.resize(k, 0);
    // Bin i holds edges[i] <= v < edges[i + 1]; the last bin also holds its upper edge
    // (the rule of numpy.histogram and of scipy's binned_statistic alike).
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) throw std::invalid_argument("values must be finite");
        auto it = std::upper_bound(edges.begin(), edges.end(), values[i]);
        std::size_t b = static_cast<std::size_t>(std::distance(edges.begin(), it));
        // Values outside the edges are put into the nearest end bin rather than dropped. With
        // edges 0, 1, 2 the value 2 gets b = 2 here, and the next test brings it back to bin 1.
        b = b == 0 ? 0 : b - 1;
        if (b >= k) b = k - 1;
        ++count[b];
        weak_count[b] += weak[i] ? 1 : 0;
    }
}

WeakShareHistogram weak_share_of_counts(std::vector<double> edges, std::span<const std::int64_t> count,
                                        std::span<const std::int64_t> weak_count) {
    if (edges.size() < 2 || count.size() != edges.size() - 1 || weak_count.size() != count.size())
        throw std::invalid_argument("one count per bin of the edges");
    const std::size_t k = count.size();
    WeakShareHistogram h;
    h.edges = std::move(edges);
    std::int64_t n = 0;
    for (std::int64_t c : count) n += c;
    h.density.resize(k);
    h.centers.resize(k);
    h.share.resize(k);
    const double total = static_cast<double>(n);
    for (std::size_t b = 0; b < k; ++b) {
        const double db = h.edges[b + 1] - h.edges[b];
        // Dividing by width and total makes the bars' areas add up to 1. If all counts are zero,
        // this is 0 / 0 and the density is NaN.
        h.density[b] = static_cast<double>(count[b]) / db / total;
        h.centers[b] = (h.edges[b + 1] + h.edges[b]) / 2;
        // An empty bin gets NaN, which keeps it apart from a bin whose samples are all strong and
        // whose share is 0.
        h.share[b] = count[b] ? static_cast<double>(weak_count[b]) / static_cast<double>(count[b])
                              : std::numeric_limits<double>::quiet_NaN();
    }
    // One bin has no neighbouring centre: take its width from its edges.
    h.width = k >= 2 ? h.centers[1] - h.centers[0] : h.edges[1] - h.edges[0];
    return h;
}

WeakShareHistogram weak_share_histogram(std::span<const double> values, std::span<const uint8_t> weak,
                                        std::size_t max_bins) {
    const std::size_t n = values.size();
    if (n == 0) throw std::invalid_argument("no values to bin");
    if (weak.size() != n) throw std::invalid_argument("weak flags and values differ in length");
    if (max_bins == 0) throw std::invalid_argument("the number of bins must be positive");
    // This must come before the sort, because NaN breaks the ordering that std::sort relies on.
    for (double v : values)
        if (!std::isfinite(v)) throw std::invalid_argument("values must be finite");

    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::distance(sorted.begin(), std::unique(sorted.begin(), sorted.end())));
    // The largest value is at distinct - 1, not at the back: unique leaves unspecified values
    // behind the distinct ones.
    std::vector<double> edges = weak_share_edges(sorted.front(), sorted[distinct - 1], distinct, max_bins);
    std::vector<std::int64_t> count, weak_count;
    weak_share_count(values, weak, edges, count, weak_count);
    return weak_share_of_counts(std::move(edges), count, weak_count);
}

}  // namespace orvex::core
