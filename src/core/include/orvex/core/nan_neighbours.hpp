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
// `dist`, when given, receives the ranked distance of each position found (infinity in a
// slot left at -1).
std::vector<int64_t> nan_nearest(std::span<const double> points, std::span<const double> queries, std::size_t dims,
                                 std::size_t k, unsigned threads = 0, std::vector<double>* dist = nullptr);

// The k nearest of each query over several searches of disjoint point sets (one per part
// of a table cut into parts), each giving rows of `k` (distance, position) pairs with the
// parts' positions already counted in the whole table (-1: an empty slot): the k best of
// each row by distance, the lower position first among equal ones, as one search of the
// whole table answers; -1 in the slots left. `dist` and `pos` hold the parts one after
// another, each `queries` x k.
std::vector<int64_t> merge_nearest(std::span<const double> dist, std::span<const int64_t> pos, std::size_t queries,
                                   std::size_t k);

}  // namespace orvex::core
