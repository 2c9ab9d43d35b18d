// The weak-share histogram: density histogram of a feature with, per bin, the share
// of its samples on the weak side of the threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// sign * score <= sign * threshold (a score equal to the threshold is weak; NaN is not).
std::vector<uint8_t> weak_flags(std::span<const double> scores, double sign, double threshold);

struct WeakShareHistogram {
    std::vector<double> edges;    // numpy.histogram's equal-width bin edges
    std::vector<double> density;  // numpy.histogram(..., density=True)
    std::vector<double> centers;  // mean of neighbouring edges
    std::vector<double> share;    // mean weak flag per bin (binned_statistic "mean"); NaN when empty
    double width = 0;             // bar width: second centre minus first, or the one bin's width
};

// Bins: min(number of distinct values, max_bins). Values must be finite and not empty,
// flags aligned with values, max_bins > 0; otherwise std::invalid_argument. A range too
// narrow for that many distinct edges throws std::invalid_argument too (as numpy does).
WeakShareHistogram weak_share_histogram(std::span<const double> values, std::span<const uint8_t> weak,
                                        std::size_t max_bins);

// The same in parts, for values seen part by part (a Dask table's partitions): the edges for
// values spanning [lo, hi] with `distinct` distinct values (min(distinct, max_bins) bins;
// std::invalid_argument as above), each part's values counted into them (finite values,
// flags aligned), and the histogram of the merged counts.
std::vector<double> weak_share_edges(double lo, double hi, std::size_t distinct, std::size_t max_bins);
void weak_share_count(std::span<const double> values, std::span<const uint8_t> weak, std::span<const double> edges,
                      std::vector<std::int64_t>& count, std::vector<std::int64_t>& weak_count);
WeakShareHistogram weak_share_of_counts(std::vector<double> edges, std::span<const std::int64_t> count,
                                        std::span<const std::int64_t> weak_count);

}  // namespace orvex::core
