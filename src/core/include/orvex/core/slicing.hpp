// Slice membership and the recount of regions on train and test data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// Positions i (ascending) with lb <= x[i] < ub, or lb <= x[i] <= ub when right.
// NaN lies in no interval.
std::vector<int64_t> interval_positions(std::span<const double> x, double lb, double ub, bool right);

// mask[i] = lb <= x[i] < ub (<= ub when closed).
void interval_mask(std::span<const double> x, double lb, double ub, bool closed, std::vector<uint8_t>& mask);

struct RegionBox {
    double lb1, ub1;
    double lb2 = 0, ub2 = 0;
    bool two = false;
};

struct RegionRows {
    std::vector<int64_t> train_idx;
    std::vector<int64_t> test_idx;
};

// Counts a region again on train and test columns. An upper bound is closed when
// it equals the largest test value of its column exactly (for the second feature:
// among the test rows inside the first interval; with no such row the second
// interval is closed at its own upper bound).
RegionRows recount_region(const RegionBox& box,
                          std::span<const double> train_c1, std::span<const double> test_c1,
                          std::span<const double> train_c2, std::span<const double> test_c2);

}  // namespace orvex::core
