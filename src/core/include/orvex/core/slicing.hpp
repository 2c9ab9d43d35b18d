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

// Which test values decide whether an upper bound is closed. The first interval is
// always closed when its upper bound equals the largest test value of its column.
struct RecountRules {
    enum class SecondMax {
        // the largest second-feature test value among the test rows inside the first
        // interval; with no such row the second interval is closed at its own bound
        InsideFirst,
        // the largest value of the whole second test column, like the first feature
        WholeColumn,
    };
    SecondMax second_max = SecondMax::InsideFirst;
};

// Counts a region again on train and test columns. An upper bound is closed when
// it equals the largest test value of its column exactly, taken as `rules` says.
RegionRows recount_region(const RegionBox& box,
                          std::span<const double> train_c1, std::span<const double> test_c1,
                          std::span<const double> train_c2, std::span<const double> test_c2,
                          const RecountRules& rules = {});

// Counts every region at once, with the same closing rules and results as
// recount_region. Regions sharing a first interval share its rows. With at most
// 16 distinct first intervals each takes one branch-free pass over the column
// (the second interval is then checked on that interval's rows alone). With more,
// the region bounds on the first feature cut its axis into atoms (the bound values
// themselves and the open gaps between them); each row is placed in its atom by a
// bucket table and joins the regions that hold that atom, so the cost is O(n k)
// for k regions overlapping a row, never O(n R).
std::vector<RegionRows> recount_regions(const std::vector<RegionBox>& boxes,
                                        std::span<const double> train_c1, std::span<const double> test_c1,
                                        std::span<const double> train_c2, std::span<const double> test_c2,
                                        const RecountRules& rules = {});

}  // namespace orvex::core
