// Cells of an edge grid: binning samples, per-cell counts and means, edge sets and
// the additive value tables of tree-ensemble effects.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// numpy.digitize against ascending bins: the number of bins <= x (right false)
// or < x (right true); NaN gets bins.size(), as numpy sorts NaN last.
void digitize(std::span<const double> x, std::span<const double> bins, bool right, std::span<int64_t> out);
std::vector<int64_t> digitize(std::span<const double> x, std::span<const double> bins, bool right);

// True when the values never decrease (NaN only at the end).
bool non_decreasing(std::span<const double> v);

// Cell of every sample on a grid of n0 x n1 cells, row-major: cell = i0 * n1 + i1.
std::vector<int64_t> grid_cells(std::span<const int64_t> i0, std::span<const int64_t> i1, int64_t n1);

struct CellStats {
    std::vector<int64_t> counts;
    std::vector<double> means;  // NaN for an empty cell
};

// Counts and means of `values` per cell in one pass over the samples (cell[k] in
// [0, ncells)). Each mean is numpy's mean of the cell's values taken in sample
// order (pairwise summation), so it equals np.mean(values[cell == c]).
// Throws std::out_of_range for a cell outside [0, ncells) and std::invalid_argument
// for mismatched lengths.
CellStats cell_stats(std::span<const int64_t> cell, std::span<const double> values, int64_t ncells);

// Ascending distinct values (numpy.unique: NaNs last, kept once).
std::vector<double> sorted_unique(std::vector<double> values);

// Ascending distinct values of `values` plus -inf and +inf (numpy.unique of the
// stacked values: NaNs last, kept once). With to_float32 every value is first
// rounded to the nearest single-precision number.
std::vector<double> unique_edges(std::span<const double> values, bool to_float32);

// numpy.searchsorted(edges, v, side="left") on ascending edges with NaNs last.
int64_t search_left(std::span<const double> edges, double v);

// Adds v to the block lo[d] <= index[d] < hi[d] of a row-major table of `shape`.
// An empty range on any axis adds nothing. Throws std::out_of_range for a range
// outside the table.
void add_block(std::span<double> table, std::span<const int64_t> shape, std::span<const int64_t> lo,
               std::span<const int64_t> hi, double v);

// Smallest and largest value, NaNs ignored; both NaN when no value is a number.
struct Range {
    double min;
    double max;
};
Range nan_range(std::span<const double> v);

}  // namespace orvex::core
