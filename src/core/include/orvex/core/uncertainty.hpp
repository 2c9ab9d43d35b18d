// Kernels of the reliability, robustness and residual stand-ins: one pass each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// A running sum with Neumaier's compensation: agrees with numpy's pairwise sum
// far below 1e-12 relative, without a buffer.
class CompensatedSum {
public:
    void add(double v);
    double value() const { return sum_ + comp_; }

private:
    double sum_ = 0.0;
    double comp_ = 0.0;
};

// mean((a - b)^2); NaN for no values. std::invalid_argument for spans of unequal length.
double mean_squared_diff(std::span<const double> a, std::span<const double> b);

// Mean of the values; NaN for none.
double mean(std::span<const double> v);
// Population standard deviation (numpy's std with ddof 0); NaN for none.
double std_dev(std::span<const double> v);

// Per-bin statistics of rows binned by `key` on `edges` (numpy.histogram's bins:
// each closed below and open above, the last one closed). Rows whose key falls
// outside the edges or is NaN belong to no bin. `value` and `flag` may be empty, else as
// long as `key` (std::invalid_argument otherwise).
struct BinStats {
    std::vector<int64_t> count;
    std::vector<double> key_mean;    // NaN for an empty bin
    std::vector<double> value_mean;  // mean of `value` per bin (NaN when empty)
    std::vector<int64_t> flagged;    // rows with flag != 0 per bin
};
BinStats bin_stats(std::span<const double> key, std::span<const double> edges, std::span<const double> value,
                   std::span<const uint8_t> flag);

// The bin of v among numpy.histogram's bins on `edges`, or -1 outside / NaN.
int64_t histogram_bin(std::span<const double> edges, double v);

// The split-conformal quantile of the scores at miscoverage alpha: the
// ceil((n + 1)(1 - alpha))-th smallest score; +inf when that rank passes n.
// NaN scores are refused by the caller.
double conformal_quantile(std::span<const double> scores, double alpha);

// The fewest calibration scores whose conformal rank at miscoverage alpha stays within them:
// the smallest n with ceil((n + 1)(1 - alpha)) <= n.
int64_t conformal_rows_needed(double alpha);

// flag[i] = value[i] > ratio * mean(value); returns the number flagged.
int64_t flag_above_mean(std::span<const double> value, double ratio, std::vector<uint8_t>& flag);

// Rows of x (n x p, row-major) with the columns `cols` shifted by
// scale[j] * noise[i, j] (noise n x cols.size(), row-major), written into out.
// The other columns are copied unchanged. std::invalid_argument when the sizes
// disagree or a column lies outside 0 .. p-1.
void perturb_columns(std::span<const double> x, std::size_t p, std::span<const int64_t> cols,
                     std::span<const double> scale, std::span<const double> noise, std::span<double> out);

// Positions of the share int(n * ratio) of rows with the largest
// values, largest first (NaN before all); ties keep the earlier row first.
std::vector<int64_t> largest_share(std::span<const double> values, double ratio);

// numpy.round(v, decimals) of a float64, decimals 0 to 15: v times 10^decimals,
// rounded half to even, over 10^decimals.
double numpy_round(double v, int decimals);

// numpy.flip(numpy.argsort(v, kind="stable")): positions from the largest value down,
// NaN (which numpy sorts last) before all, equal values in reverse order of position.
std::vector<int64_t> flipped_stable_argsort(std::span<const double> v);

}  // namespace orvex::core
