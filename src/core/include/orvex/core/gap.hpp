// Train/test score gaps of boxes and regions, and the rasters of the gap figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvex/core/stats.hpp"

namespace orvex::core {

// The rows of one box on the training and the test values, and its gap.
struct BoxGap {
    std::vector<int64_t> train_idx;
    std::vector<int64_t> test_idx;
    bool has_gap = false;  // both sides hold rows
    double gap = 0.0;      // mean test score - mean train score, when has_gap
};

// Membership lb <= x < ub (<= ub when right) on both sides, then the gap of the
// means. Each score span must be at least as long as its value span.
BoxGap box_gap(std::span<const double> train_x, std::span<const double> test_x,
               std::span<const double> train_score, std::span<const double> test_score,
               double lb, double ub, bool right);

// curve[i] = value for the grid points with lb <= grid[i] < ub (<= ub when closed).
void paint_interval(std::span<const double> grid, std::span<double> curve, double lb, double ub,
                    bool closed, double value);

// img[p * ncols + q] = value for every p in rows and q in cols.
void paint_block(std::span<double> img, std::size_t ncols, std::span<const int64_t> rows,
                 std::span<const int64_t> cols, double value);

// Mean of the positions; NaN when there are none.
double mean_position(std::span<const int64_t> pos);

}  // namespace orvex::core
