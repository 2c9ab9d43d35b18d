/*
 * Compares the mean test and train scores of the rows whose x lies in one interval, and writes
 * constant values into curve and image buffers by interval or by position. The painters change the
 * caller's buffer in place, so where calls overlap the last one wins.
 */
#include "orvex/core/gap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::core {

BoxGap box_gap(std::span<const double> train_x, std::span<const double> test_x,
               std::span<const double> train_score, std::span<const double> test_score,
               double lb, double ub, bool right) {
    // The positions found in each x index that side's scores.
    if (train_score.size() < train_x.size() || test_score.size() < test_x.size())
        throw std::invalid_argument("every value needs its score: fewer scores than values");
    BoxGap out;
    out.train_idx = interval_positions(train_x, lb, ub, right);
    out.test_idx = interval_positions(test_x, lb, ub, right);
    // With either side empty no mean is taken, and the positions found are still returned.
    if (!out.train_idx.empty() && !out.test_idx.empty()) {
        out.has_gap = true;
        out.gap = mean_at(test_score, out.test_idx) - mean_at(train_score, out.train_idx);
    }
    return out;
}

void paint_interval(std::span<const double> grid, std::span<double> curve, double lb, double ub,
                    bool closed, double value) {
    // Only the length common to both is painted.
    const std::size_t n = std::min(grid.size(), curve.size());
    if (closed) {
        // A NaN grid point fails both comparisons, so its curve value stays as it was.
        for (std::size_t i = 0; i < n; ++i)
            if (grid[i] >= lb && grid[i] <= ub) curve[i] = value;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (grid[i] >= lb && grid[i] < ub) curve[i] = value;
    }
}

void paint_block(std::span<double> img, std::size_t ncols, std::span<const int64_t> rows,
                 std::span<const int64_t> cols, double value) {
    for (int64_t p : rows) {
        // The image is row-major: with ncols = 10, row 2 and column 3 is element 23. Positions
        // must be non-negative and within the image.
        double* row = img.data() + static_cast<std::size_t>(p) * ncols;
        for (int64_t q : cols) row[static_cast<std::size_t>(q)] = value;
    }
}

double mean_position(std::span<const int64_t> pos) {
    if (pos.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Copied to double because pairwise_sum reads a contiguous array of doubles.
    std::vector<double> v(pos.begin(), pos.end());
    return pairwise_sum(v.data(), v.size()) / static_cast<double>(v.size());
}

}  // namespace orvex::core
