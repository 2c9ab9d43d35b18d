/*
 * Ranks the columns and the column pairs of a row-major n by n correlation matrix by absolute
 * value. Columns are scored by their strongest finite off-diagonal entry and picked from those
 * scores, while pairs are read straight from the upper triangle.
 */
#include "orvex/core/correlation_rank.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvex::core {

std::vector<double> strongest_per_column(std::span<const double> corr, std::size_t n) {
    // -1 lies below any absolute value, so a column without a finite partner ranks last; a span
    // shorter than n * n leaves every column there.
    std::vector<double> out(n, -1);
    if (corr.size() < n * n) return out;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && std::isfinite(corr[i * n + j])) out[i] = std::max(out[i], std::fabs(corr[i * n + j]));
    return out;
}

std::vector<std::size_t> strongest_columns(std::span<const double> corr, std::size_t n, std::size_t k) {
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    if (k >= n) return all;
    const std::vector<double> strongest = strongest_per_column(corr, n);
    // Stability lets the lower index win a tie: strengths {0.9, 0.2, 0.9, 0.5} with k = 2 keep
    // columns 0 and 2.
    std::stable_sort(all.begin(), all.end(), [&](std::size_t a, std::size_t b) { return strongest[a] > strongest[b]; });
    all.resize(k);
    // Back to column order, so the result does not tell which kept column was strongest.
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<RankedPair> strongest_pairs(std::span<const double> corr, std::size_t n, std::size_t most) {
    std::vector<RankedPair> pairs;
    if (corr.size() < n * n) return pairs;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (std::isfinite(corr[i * n + j])) pairs.push_back({i, j, corr[i * n + j]});
    const auto stronger = [](const RankedPair& a, const RankedPair& b) {
        const double x = std::fabs(a.r), y = std::fabs(b.r);
        // Ties fall back to i, then j, since partial_sort is not stable.
        return x != y ? x > y : (a.i != b.i ? a.i < b.i : a.j < b.j);
    };
    const std::size_t kept = std::min(most, pairs.size());
    std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(kept), pairs.end(), stronger);
    pairs.resize(kept);
    return pairs;
}

}  // namespace orvex::core
