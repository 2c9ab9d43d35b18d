// Column profiling kernels: one sort per column (distinct values, counts, quartiles),
// numpy-equal equal-width histograms, the Gaussian density of scipy's gaussian_kde,
// and the pair counts of two coded columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace orvex::core {

// Ascending copy; every NaN goes to the end (numpy.sort's order). Radix sort.
std::vector<double> sorted_nan_last(std::span<const double> x);
std::vector<int64_t> sorted_copy(std::span<const int64_t> x);

// The values regrouped by value into equal-width buckets over their range (in one
// counting and one scatter pass): a near order in which neighbours lie close, for
// sums that can skip far blocks. NaN values go last.
std::vector<double> clustered_copy(std::span<const double> x);

// numpy.quantile(x, q) (linear method) of unsorted values without NaN, by selection;
// NaN for no values or a NaN q.
double quantile_unsorted(std::span<const double> x, double q);

template <class T>
struct Distinct {
    std::vector<T> values;        // ascending; for doubles all NaNs are one value, last
    std::vector<int64_t> counts;  // rows per value
};

// numpy.unique(x, return_counts=True) of an already sorted span (sorted_nan_last).
Distinct<double> distinct_of_sorted(std::span<const double> sorted);
Distinct<int64_t> distinct_of_sorted(std::span<const int64_t> sorted);

// numpy.unique(x, return_counts=True) in any order of x: hashed when the values hold
// few distinct values, sorted otherwise.
// `stride` counts doubles between neighbouring values (a column of a row-major table).
Distinct<double> distinct_counts(const double* x, std::size_t n, std::ptrdiff_t stride);
inline Distinct<double> distinct_counts(std::span<const double> x) { return distinct_counts(x.data(), x.size(), 1); }

// A column's values counted over a part of its rows: how many rows and missing (NaN) values,
// and its distinct present values, ascending, with the rows holding each. Past `cap` distinct
// values (cap 0: no cap) none are kept and `over` says so. Parts merge in one ordered walk,
// counts exact; a table in memory is the one part, counted without a cap.
template <class T>
struct DistinctPart {
    int64_t rows = 0, missing = 0;
    Distinct<T> d;
    bool over = false;
};
DistinctPart<double> distinct_part(std::span<const double> x, std::size_t cap);
DistinctPart<int64_t> distinct_part(std::span<const int64_t> x, std::size_t cap);
// `part`'s rows added to `into`'s (T: double or int64_t).
template <class T>
void merge_distinct_parts(DistinctPart<T>& into, const DistinctPart<T>& part, std::size_t cap);

// numpy.quantile(x, q) with the default linear method, from the values sorted
// ascending without NaN; NaN for no values or a NaN q.
double quantile_of_sorted(std::span<const double> sorted, double q);

// Codes of a column: per row the position of its value among the ascending
// distinct values (all NaNs one value, last), and how many rows hold each value.
struct Coded {
    std::vector<double> values;
    std::vector<int64_t> counts;
    std::vector<int32_t> codes;
};
Coded code_values(const double* x, std::size_t n, std::ptrdiff_t stride);
inline Coded code_values(std::span<const double> x) { return code_values(x.data(), x.size(), 1); }

// The same for whole numbers, exact over the whole int64 range (float64 holds them
// only up to 2^53): counted straight into slots over a short range, sorted otherwise.
Distinct<int64_t> distinct_ints(std::span<const int64_t> x);
struct CodedInts {
    std::vector<int64_t> values;
    std::vector<int64_t> counts;
    std::vector<int32_t> codes;
};
CodedInts code_ints(std::span<const int64_t> x);

// A column's values folded onto at most `bound` (>= 2) codes, from their counts: when it
// has more values, the bound - 1 most frequent (the earlier value on equal counts) keep
// their order and the rest share one last code, "other". `kept` lists the kept values'
// old codes; `to` gives every old code its folded one.
struct Folded {
    std::vector<int64_t> kept;
    bool other = false;
    std::vector<int32_t> to;
    std::size_t size() const { return kept.size() + (other ? 1 : 0); }
};
Folded fold_rare(std::span<const int64_t> counts, std::size_t bound);

// Rows per pair of folded codes in one pass over the rows' old codes: out[fb.to[b] *
// fa.size() + fa.to[a]] counts the rows whose codes fold to that pair. Codes must lie
// within their fold's `to`.
std::vector<int64_t> pair_counts(std::span<const int32_t> a, const Folded& fa, std::span<const int32_t> b,
                                 const Folded& fb);

// numpy.histogram(x, bins): equal-width edges and counts, with numpy's refusals
// (std::invalid_argument) for no values, a non-finite range and bins < 1.
struct Histogram {
    std::vector<double> edges;
    std::vector<int64_t> counts;
};
Histogram numpy_histogram(std::span<const double> x, int64_t bins);
// numpy's counts of x on given equal-width edges (x within their range).
std::vector<int64_t> histogram_counts(std::span<const double> x, std::span<const double> edges);

// The bandwidth (kernel standard deviation) scipy.stats.gaussian_kde fits on x with
// Scott's rule: sqrt(cov(x) * n^(-2/5)), the covariance with ddof 1 as numpy.cov
// computes it with weights 1/n. std::invalid_argument when it cannot be fitted (fewer
// than two values, no spread, a non-finite value).
double scott_bandwidth(std::span<const double> x);

// The same from distinct values and how many rows hold each (a table's merged parts): what
// the functions above give on the rows the counts stand for. `values` ascending for the
// quantile; counts positive, one per value (std::invalid_argument otherwise).
Histogram weighted_histogram(std::span<const double> values, std::span<const int64_t> counts, int64_t bins);
double weighted_scott_bandwidth(std::span<const double> values, std::span<const int64_t> counts);
double weighted_quantile_of_sorted(std::span<const double> values, std::span<const int64_t> counts, double q);
// numpy's median and quartiles (0.25, 0.5, 0.75) of the rows, in that order; NaN for none.
std::array<double, 4> median_and_quartiles(std::span<const double> values, std::span<const int64_t> counts);
// The value at row k (from 0) of the rows in ascending order.
double weighted_value_at(std::span<const double> values, std::span<const int64_t> counts, int64_t k);
// The Gaussian density (kernel standard deviation h) of the rows at each point.
std::vector<double> weighted_density(std::span<const double> values, std::span<const int64_t> counts, double h,
                                     std::span<const double> points);


// A numeric column's present values summed up for their mean and spread: how many, how many
// are +inf and -inf, and the finite ones' mean, population standard deviation and range.
// Parts merge by Chan's update (counts exact, the rest to rounding); a part merged into an
// empty one is copied, so a table read as one part keeps its own figures.
struct Moments {
    int64_t present = 0, pos = 0, neg = 0;
    double mean = 0.0, sd = 0.0;  // of the finite values
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    int64_t finite() const { return present - pos - neg; }
};
void merge_moments(Moments& into, const Moments& part);
// The mean and population standard deviation of all present values as numpy's reductions
// that skip missing values give them: NaN for no value; beside an infinity the mean is its
// sign (NaN for both signs) and the spread NaN.
double mean_of(const Moments& m);
double std_of(const Moments& m);
// The moments of the rows that distinct values stand for (counts positive, one per value;
// std::invalid_argument otherwise); NaN values are no rows.
Moments weighted_moments(std::span<const double> values, std::span<const int64_t> counts);

}  // namespace orvex::core
