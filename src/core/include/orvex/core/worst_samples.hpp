// Choosing the worst-predicted samples, plain or within strata of one feature.
//
// Sorting with ties stays with the caller (numpy's argsort decides the order
// of equal values); these functions take such orders and do the rest once,
// so that one ordering serves every worst-sample ratio of a sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// int(n * alpha), truncated toward zero; 0 when the product is not positive.
int64_t worst_count(int64_t n, double alpha);

// numpy.round(i * step, 2): i * step times 100, rounded half to even, over 100.
double sweep_ratio(int i, double step);

// out[i] = |t[i] - p[i]|; spans of one length.
void abs_residuals(std::span<const double> t, std::span<const double> p, std::span<double> out);

// True when order holds each of 0 .. order.size()-1 exactly once.
bool is_permutation_of_range(std::span<const int64_t> order);

// Groups of row positions: group g is rows[offsets[g] .. offsets[g + 1]).
struct Strata {
    std::vector<int64_t> rows;
    std::vector<int64_t> offsets{0};

    std::size_t size() const { return offsets.size() - 1; }
    std::span<const int64_t> at(std::size_t g) const {
        return {rows.data() + offsets[g], static_cast<std::size_t>(offsets[g + 1] - offsets[g])};
    }
    void close_group() { offsets.push_back(static_cast<int64_t>(rows.size())); }
};

// Number of distinct keys along an ascending order (all NaNs count as one value).
int64_t distinct_sorted(std::span<const double> keys, std::span<const int64_t> order);

// Strata of an immutable feature. `order` is the ascending argsort of `keys`
// (NaN last). With fewer than `bins` distinct keys: one stratum per key, in
// ascending key order (the NaN stratum last), rows in ascending position.
// Otherwise `bins` runs of `order` with bounds int(n * (1 / bins) * k); the
// last bound is n itself, so every row lies in one stratum.
// Requires bins >= 1 and order a permutation of the rows.
Strata immutable_strata(std::span<const double> keys, std::span<const int64_t> order, int64_t bins);

// The rows of one group, worst first: `ascending` is the argsort of the group's
// residuals (positions within the group); the result is that order reversed,
// mapped to row positions.
void worst_first(std::span<const int64_t> rows, std::span<const int64_t> ascending, std::span<int64_t> out);

// For each group in turn its first worst_count(group size, alpha) rows.
std::vector<int64_t> select_worst(const Strata& ranked, double alpha);

}  // namespace orvex::core
