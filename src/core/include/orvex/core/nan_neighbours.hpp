// Exact k-nearest-neighbour search over rows with missing values (NaN), by the
// nan-Euclidean distance: over the columns both rows hold, sqrt(d / present * sum of
// squared differences), d the number of columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// The positions of the k nearest training points of each query row, nearest first:
// rows * k positions. `points` and `queries` are row-major with `dims` values each; NaN
// marks a missing value. The squared differences over the columns both rows hold are
// summed in column order, and the sum divided by their count is the ranked distance
// (the common factor d is left out); equal distances go by the lower training position.
// A training point that shares no held column with a query is never its neighbour: a
// query with fewer than k points to measure gets -1 in the slots left.
// Every row is compared with every query (no tree can bound a distance over columns
// that change from pair to pair), in blocks of training rows, on `threads` threads (0:
// every usable core). Throws std::invalid_argument for no dims, sizes that are not
// multiples of dims, no points, k of 0 or above the point count, or an infinity.
std::vector<int64_t> nan_nearest(std::span<const double> points, std::span<const double> queries, std::size_t dims,
                                 std::size_t k, unsigned threads = 0);

}  // namespace orvex::core
