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

// Where numpy's linear quantile q of n sorted values lies: between the order statistics
// `prev` and `next`, a share `gamma` of the way.
struct QuantileAt {
    int64_t prev, next;
    double gamma;
};
QuantileAt quantile_at(int64_t n, double q);
// The quantile from its two order statistics, as numpy interpolates.
double quantile_between(double prev, double next, double gamma);
// The decile points 0, 0.1, ..., 1 of the PSI bins.
std::vector<double> decile_points();
// Sorted quantile values as PSI bin edges: repeated edges merged.
std::vector<double> merged_edges(std::vector<double> quantiles);
// Per bin of `edges` (the outer bins open), how many of the non-NaN `values` fall there.
std::vector<int64_t> psi_bin_counts(std::span<const double> edges, std::span<const double> values);
// PSI from the two sides' counts per bin (as psi below says).
double psi_from_counts(std::span<const double> edges, std::span<const int64_t> expected,
                       std::span<const int64_t> actual);
// The same positions for several levels.
using LinearPosition = QuantileAt;
std::vector<LinearPosition> linear_positions(int64_t n, std::span<const double> q);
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
