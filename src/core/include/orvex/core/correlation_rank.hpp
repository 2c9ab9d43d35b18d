// The strongest correlations of a frame's square correlation matrix (row-major, n x n): which
// columns and which pairs a view shows first when it cannot show them all. A coefficient that
// is not finite (a constant column's) ranks below every finite one.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvex::core {

// Each column's largest |r| with another column; -1 where it has none that is finite.
std::vector<double> strongest_per_column(std::span<const double> corr, std::size_t n);

// The `k` columns of the largest strongest_per_column, in their order in the matrix (ties kept
// in that order); all of them when k >= n.
std::vector<std::size_t> strongest_columns(std::span<const double> corr, std::size_t n, std::size_t k);

struct RankedPair {
    std::size_t i = 0, j = 0;  // i < j
    double r = 0;
};

// Up to `most` pairs i < j of finite coefficients, the largest |r| first, ties in the matrix's
// order (row by row).
std::vector<RankedPair> strongest_pairs(std::span<const double> corr, std::size_t n, std::size_t most);

}  // namespace orvex::core
