// Population stability index of one feature: a sample against a reference.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// The values of the given ranks (ascending order, 0-based, unique, each below
// the count; std::out_of_range otherwise) among the non-NaN values of v, as a full
// sort would place them.
std::vector<double> order_statistics(std::span<const double> v, std::span<const int64_t> ranks);

// numpy.quantile(v, q) with the default linear method, for every q (each in
// [0, 1]; std::invalid_argument otherwise), over the non-NaN values of v. No values:
// an empty result.
std::vector<double> quantiles_linear(std::span<const double> v, std::span<const double> q);

// Where numpy.quantile's linear method reads quantile q of n sorted values: between ranks
// prev and next, at gamma of the way (std::invalid_argument for q outside [0, 1]).
struct LinearPosition {
    int64_t prev, next;
    double gamma;
};
std::vector<LinearPosition> linear_positions(int64_t n, std::span<const double> q);
// numpy's interpolation between the values at prev (a) and next (b).
double linear_between(double a, double b, double gamma);

// The levels of the PSI bins' edges: 0, 0.1, ..., 1.
std::vector<double> decile_levels();
// Quantile values made edges: sorted, repeated ones merged.
std::vector<double> merged_edges(std::vector<double> edges);
// A value's PSI bin on `edges`: the number of inner edges at or below it.
std::size_t psi_bin(std::span<const double> edges, double x);
// PSI from each side's count per bin on edges of `n_edges` (as `psi` counts them): NaN when
// `actual` counts nothing, 0 for one edge.
double psi_of_counts(std::span<const double> expected, std::span<const double> actual, std::size_t n_edges);

// Edges of the PSI bins: the deciles of the non-NaN values of `expected`
// (numpy.quantile at 0, 0.1, ..., 1), sorted, repeated edges merged.
std::vector<double> decile_edges(std::span<const double> expected);

// PSI of `actual` against `expected`, NaN values left out of both: ten bins at
// the deciles of `expected` (repeated edges merged, the outer bins open to
// -inf and +inf), each side's share per bin floored at 1e-6, and
// sum over bins of (actual - expected) * ln(actual / expected).
// 0 when `expected` has one distinct value; NaN when either side has no value.
double psi(std::span<const double> expected, std::span<const double> actual);

}  // namespace orvex::core
