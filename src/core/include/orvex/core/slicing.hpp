// Slice membership and the recount of regions on train and test data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/strided.hpp"

namespace orvex::core {

// Positions i (ascending) with lb <= x[i] < ub, or lb <= x[i] <= ub when right.
// NaN lies in no interval.
std::vector<int64_t> interval_positions(std::span<const double> x, double lb, double ub, bool right);

// mask[i] = lb <= x[i] < ub (<= ub when closed).
void interval_mask(StridedSpan x, double lb, double ub, bool closed, std::vector<uint8_t>& mask);

struct RegionBox {
    double lb1, ub1;
    double lb2 = 0, ub2 = 0;
    bool two = false;
    // An upper bound that stays open even where it equals the column's largest value:
    // the search cut the cell there rather than meeting the end of the data.
    bool open1 = false, open2 = false;
    // The cell of the rows missing the feature (NaN there): its bounds are not read.
    bool missing1 = false, missing2 = false;
};

// The one rule that closes a region's upper bound on a feature (1 or 2): the bound takes
// the values equal to it (ub included) where it meets `top`, the largest value of the closing
// side's rows it reaches. Never for the cell of the rows missing the feature (it has no bounds),
// nor where the search cut the cell there (`open`). With no such row (`top` empty) it closes
// only when `closes_without_rows`: a second bound whose first interval holds none of the
// closing side's rows ends at its own bound.
bool top_closed(const RegionBox& box, int feature, std::optional<double> top, bool closes_without_rows = false);

struct RegionRows {
    std::vector<int64_t> train_idx;
    std::vector<int64_t> test_idx;
    // Whether each upper bound was taken as closed (ub included).
    bool closed1 = false, closed2 = false;
};

// Which values decide whether an upper bound is closed: those of the side that was
// searched (the test side unless told otherwise). The first interval is always closed
// when its upper bound equals the largest value of that side's first column.
struct RecountRules {
    enum class SecondMax {
        // the largest second-feature value among that side's rows inside the first
        // interval; with no such row the second interval is closed at its own bound
        InsideFirst,
        // the largest value of that side's whole second column, like the first feature
        WholeColumn,
    };
    SecondMax second_max = SecondMax::InsideFirst;
    // The side whose values close the bounds: a region found on the training rows
    // ends at their largest value, which the test rows need not reach.
    bool close_on_test = true;
};

// Counts a region again on train and test columns. An upper bound is closed when
// it equals the largest value of its column on the closing side, taken as `rules` says
// (missing values left out: a NaN lies in no interval, only in a missing cell).
RegionRows recount_region(const RegionBox& box, StridedSpan train_c1, StridedSpan test_c1, StridedSpan train_c2,
                          StridedSpan test_c2, const RecountRules& rules = {});

// Where a search put the rows of the side it searched, by the first feature: every
// value of group g lies inside groups[g]. Either `ids` holds each row's group (-1 for
// none; all_placed says there is no such row), or the rows are listed group by
// group: order[offsets[g] .. offsets[g + 1]) ascending, with their second-feature
// values alongside in `second` (the form a two-feature recount needs).
struct SearchIndex {
    bool test_side = true;  // the side the search ran on
    std::vector<Box> groups;
    std::span<const int32_t> ids;
    bool all_placed = false;
    std::span<const int64_t> offsets, order;
    std::span<const double> second;
    std::optional<double> max1;  // numpy's max of the side's first feature, when known
};

// Counts every region at once, with the same closing rules and results as
// recount_region. Each side's columns are read once, in place (strided columns of a
// matrix cost a cache line per row, so reading a row twice is what costs). With at
// most 16 distinct first intervals and 64 regions every block of 64 rows is tested
// against all of them without a branch per row. With more, the region bounds on the
// first feature cut its axis into atoms (the bound values themselves and the open
// gaps between them); each row is placed in its atom by a bucket table and joins
// the regions that hold that atom, so the cost is O(n k) for k regions overlapping
// a row, never O(n R).
// With the search's `index` of one side, that side is counted from it instead when
// every region's first interval takes each of its groups wholly or not at all (the
// regions a histogram search finds are unions of its bins), without reading the
// side's columns; any other region falls back to the count by value.
std::vector<RegionRows> recount_regions(const std::vector<RegionBox>& boxes, StridedSpan train_c1,
                                        StridedSpan test_c1, StridedSpan train_c2, StridedSpan test_c2,
                                        const RecountRules& rules = {}, const SearchIndex* index = nullptr);

}  // namespace orvex::core
