/*
 * Sorts values into bins and numbered grid cells, averages them per cell, and builds and searches
 * sorted edge lists. Bin indices for two axes can be joined into one flat cell number, which then
 * drives the per-cell statistics. Sorting and binary searches share one ordering with NaN last, so
 * edges sorted here can be searched here. Inputs with mismatched lengths or out-of-range cells
 * throw.
 */
#include "orvex/core/cell_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "orvex/core/stats.hpp"

namespace orvex::core {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ascending with NaN after every number, as numpy sorts.
bool nan_last_less(double a, double b) {
    // Two NaNs compare as equivalent, giving std::sort and the binary searches the strict weak
    // ordering that a plain < lacks once NaN appears.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}
}  // namespace

void digitize(std::span<const double> x, std::span<const double> bins, bool right, std::span<int64_t> out) {
    if (out.size() != x.size()) throw std::invalid_argument("digitize: output length differs from input length");
    const auto b = bins.begin(), e = bins.end();
    for (size_t k = 0; k < x.size(); ++k) {
        const double v = x[k];
        if (std::isnan(v)) {
            // NaNs in bins sort last too; a NaN value goes after the numbers but before
            // (right false: after) any NaN bins, which numpy treats as equal to it.
            auto first_nan = std::find_if(b, e, [](double d) { return std::isnan(d); });
            // For bins {1, 2, NaN} this gives 2 with right set and 3 without.
            out[k] = right ? (first_nan - b) : static_cast<int64_t>(bins.size());
            continue;
        }
        // The bins must already be ascending. For bins {1, 2, 3} and v = 2, right gives 1 (the bin
        // closes at its upper edge) and otherwise 2.
        auto it = right ? std::lower_bound(b, e, v, nan_last_less) : std::upper_bound(b, e, v, nan_last_less);
        out[k] = it - b;
    }
}

std::vector<int64_t> digitize(std::span<const double> x, std::span<const double> bins, bool right) {
    std::vector<int64_t> out(x.size());
    digitize(x, bins, right, out);
    return out;
}

// Checks the order the binary searches rely on. Equal neighbours pass, a number after a NaN fails,
// and empty input passes.
bool non_decreasing(std::span<const double> v) {
    for (size_t i = 1; i < v.size(); ++i)
        if (nan_last_less(v[i], v[i - 1])) return false;
    return true;
}

std::vector<int64_t> grid_cells(std::span<const int64_t> i0, std::span<const int64_t> i1, int64_t n1) {
    if (i0.size() != i1.size()) throw std::invalid_argument("grid_cells: axes differ in length");
    std::vector<int64_t> out(i0.size());
    // Row-major numbering: with n1 = 4, the pair (2, 3) becomes 11. i1 must lie in 0..n1-1, or
    // different pairs share a cell, as (0, 4) and (1, 0) would.
    for (size_t k = 0; k < i0.size(); ++k) out[k] = i0[k] * n1 + i1[k];
    return out;
}

CellStats cell_stats(std::span<const int64_t> cell, std::span<const double> values, int64_t ncells) {
    if (cell.size() != values.size())
        throw std::invalid_argument("cell_stats: " + std::to_string(cell.size()) + " cells for " +
                                    std::to_string(values.size()) + " values");
    if (ncells < 0) throw std::invalid_argument("cell_stats: negative number of cells");
    const size_t nc = static_cast<size_t>(ncells);
    CellStats out;
    out.counts.assign(nc, 0);
    for (int64_t c : cell) {
        // Checked before the cast, since a negative cell would turn into a huge index.
        if (c < 0 || c >= ncells)
            throw std::out_of_range("cell_stats: cell " + std::to_string(c) + " outside 0.." +
                                    std::to_string(ncells - 1));
        ++out.counts[static_cast<size_t>(c)];
    }
    // Counting sort: each cell's values in one contiguous block, in sample order.
    std::vector<size_t> start(nc + 1, 0);
    // Running totals give each block's offset: counts {2, 0, 3} yield start {0, 2, 2, 5}.
    for (size_t c = 0; c < nc; ++c) start[c + 1] = start[c] + static_cast<size_t>(out.counts[c]);
    std::vector<double> grouped(values.size());
    // Write cursors, advanced as values are placed. They are a copy because start is still needed
    // to locate the blocks for the means.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < cell.size(); ++k) grouped[fill[static_cast<size_t>(cell[k])]++] = values[k];
    // Cells without samples keep NaN as their mean.
    out.means.assign(nc, kNaN);
    for (size_t c = 0; c < nc; ++c) {
        const size_t n = static_cast<size_t>(out.counts[c]);
        if (n > 0) out.means[c] = pairwise_sum(grouped.data() + start[c], n) / static_cast<double>(n);
    }
    return out;
}

std::vector<double> sorted_unique(std::vector<double> v) {
    std::sort(v.begin(), v.end(), nan_last_less);
    // NaN never equals itself, so without the second test every NaN would survive as its own
    // entry.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    v.erase(std::unique(v.begin(), v.end(), same), v.end());
    return v;
}

// Rounding to float32 happens before duplicates are removed, so doubles that round to the same
// float become one edge. The infinities are always present, so empty input gives {-inf, inf},
// while any NaN ends up as a single last edge.
std::vector<double> unique_edges(std::span<const double> values, bool to_float32) {
    std::vector<double> v;
    v.reserve(values.size() + 2);
    for (double d : values) v.push_back(to_float32 ? static_cast<double>(static_cast<float>(d)) : d);
    v.push_back(kInf);
    v.push_back(-kInf);
    return sorted_unique(std::move(v));
}

// Index of the first edge not below v: in {-inf, 1, 3, inf}, 1 gives 1 and 2 gives 2. NaN gives
// the first NaN edge, or the size if there is none.
int64_t search_left(std::span<const double> edges, double v) {
    if (std::isnan(v))
        return std::find_if(edges.begin(), edges.end(), [](double d) { return std::isnan(d); }) - edges.begin();
    return std::lower_bound(edges.begin(), edges.end(), v, nan_last_less) - edges.begin();
}

// Adds v to each element of a row-major table inside the half-open ranges lo..hi, one range per
// axis.
void add_block(std::span<double> table, std::span<const int64_t> shape, std::span<const int64_t> lo,
               std::span<const int64_t> hi, double v) {
    const size_t nd = shape.size();
    if (lo.size() != nd || hi.size() != nd) throw std::invalid_argument("add_block: ranges differ from the shape");
    size_t total = 1;
    for (size_t d = 0; d < nd; ++d) {
        if (shape[d] < 0) throw std::invalid_argument("add_block: negative axis length");
        total *= static_cast<size_t>(shape[d]);
    }
    if (table.size() != total) throw std::invalid_argument("add_block: table size differs from its shape");
    for (size_t d = 0; d < nd; ++d) {
        // An empty range makes the whole call a no-op, so it is tested before this axis's bounds.
        // An earlier axis out of bounds has already thrown.
        if (lo[d] >= hi[d]) return;
        if (lo[d] < 0 || hi[d] > shape[d]) throw std::out_of_range("add_block: range outside the table");
    }
    // Odometer over the block, last axis fastest.
    std::vector<int64_t> idx(lo.begin(), lo.end());
    while (true) {
        size_t flat = 0;
        // For shape {3, 4} and idx {2, 1} this gives 2 * 4 + 1 = 9.
        for (size_t d = 0; d < nd; ++d) flat = flat * static_cast<size_t>(shape[d]) + static_cast<size_t>(idx[d]);
        table[flat] += v;
        size_t d = nd;
        while (d > 0) {
            --d;
            // An axis that reaches its end resets and carries into the one before it; a carry out
            // of axis 0 means the block is done.
            if (++idx[d] < hi[d]) break;
            idx[d] = lo[d];
            if (d == 0) return;
        }
        // With no axes the table holds one element, which has just received v.
        if (nd == 0) return;
    }
}

Range nan_range(std::span<const double> v) {
    Range r{kNaN, kNaN};
    bool any = false;
    for (double d : v) {
        if (std::isnan(d)) continue;
        // The flag is needed because comparing with the initial NaN is always false. Without any
        // number in v, both ends stay NaN.
        if (!any || d < r.min) r.min = d;
        if (!any || d > r.max) r.max = d;
        any = true;
    }
    return r;
}

}  // namespace orvex::core
