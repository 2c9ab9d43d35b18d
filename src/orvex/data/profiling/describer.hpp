// DataDescriber's pieces that its profile of a Dask frame shares with the one in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/profile.hpp"
#include "orvex/core/stats.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::profiling {

namespace describing {

bool holds_flags(py::object col);
// The column's values as a number array, or None for the text path; `weights`, where given,
// the rows each value stands for.
py::object numeric_values(py::object col, py::handle weights = py::none());
py::object empty_three_resolution();
// The median and quartiles of the rows that ascending distinct values stand for (counts: rows
// per value), numpy float64s as numpy gives them; NaN where the column misses a value.
struct OrderStats {
    py::object median;
    py::list quantile;
};
OrderStats order_stats(std::span<const double> values, std::span<const int64_t> counts, bool missing);
py::list top5(const Counted& c, bool stable);
py::object bar_data(const Counted& c);
void refuse_complex(py::object values, py::handle label);
// A column's categories: its present values' distinct values and counts, and how many of its
// values are missing (NaN, None, pd.NA, NaT), which are never a value of their own.
struct Categories {
    Counted c;
    py::int_ missing;
};
// The categorical section of `n` rows counted as k (the top five in a stable order, or in
// numpy's default one).
void fill_categories(py::dict cat, const Categories& k, int64_t n, bool stable);
// describe's text path: both sections of `n` rows counted as k.
void text_path(py::dict cat, py::dict num, const Categories& k, int64_t n);
// profiling_describe's sections of a column on the text path, from its counted values.
void text_plots(py::dict cat, py::dict num, const Counted& c);
py::dict new_record(py::ssize_t i);
py::tuple result(py::dict payload);

// A numeric column's present values summed up: their moments (core::Moments) and the least and
// largest value in the column's kind, by pandas' own reductions over a part of the rows, so a
// table in memory, read as one part, gets the figures numpy gives on it.
struct ColumnMoments {
    core::Moments m;
    py::object min = py::none(), max = py::none();
    py::object kind = py::none();  // numpy's type of the column's mean (float32 for float32), None: float64
    // A float32 column's mean and spread as pandas gives them on one part's rows, kept while no
    // other part holds values; merged, the mean is read from numpy's float32 sum of all rows.
    py::object shown_mean = py::none(), shown_std = py::none();
    std::optional<float> sum32;
    // A float32 or float16 column's numpy type, in which pandas counts its rows and rounds its spread.
    py::object spread_type = py::none();
    static ColumnMoments of(py::object col);
    void merge(const ColumnMoments& part);
    py::tuple encode() const;
    static ColumnMoments decode(py::handle h);
    // The record's "min", "max", "mean" and "std": NaN where no value is present.
    py::object min_value() const;
    py::object max_value() const;
    py::object mean_value() const;
    py::object std_value() const;
    py::object as_kind(double v) const;
    bool float32() const;
};
// The moments of a column of a table in memory: the spread pass of a Dask frame's columns,
// run on the one part that the table is.
ColumnMoments memory_moments(py::object col);

enum class Profile { describe, onetype, plots };
// The profile of a Dask frame (self.data): describe, describe_onetype (with meta_info) or
// profiling_describe, equal to the one of the frame in memory.
py::object dask_describe(py::object self, Profile kind, py::object meta_info);

// Numeric and time columns of a Dask frame with more distinct values than a pass counts: the
// statistics of the numeric path (of fill_time for dates, periods and durations) from merged
// partials, order statistics selected exactly (a time column's on its int64 ticks), the
// histogram data (notebook form with `jupyter`; over days for time) from merged bins and
// density sums.
struct ManyColumns {
    std::vector<std::size_t> cols;  // positions in the frame
    std::vector<bool> missing;      // whether the frame misses a value there
    std::vector<int64_t> unique;    // the count of distinct present values
    std::vector<bool> times;        // dates, periods or durations
};
// A time column's least, largest, mean and spread as pandas shows them.
struct TimeFigures {
    py::object min, max, mean, std;
};
struct ManySpread {
    ColumnMoments moments;
    py::object median, histogram;
    py::list quantile;
    std::optional<TimeFigures> time;
};
// `lengths`, the rows of each partition, where the means and spreads of time columns are asked.
std::vector<ManySpread> many_spreads(const shared::DaskSide& side, const ManyColumns& many, const std::vector<int64_t>& lengths,
                                     bool jupyter);
// A numeric column past the distinct cap as a histogram reads it, from merged partials: its
// infinite and finite values, their range and, where two finite values differ and none is
// infinite, the finite values' counts on the edges of `bins` (a count of equal-width bins over
// the range, or the edges) and their density at `points` points over the range.
struct MergedBins {
    int64_t n = 0, missing = 0, infinite = 0, finite = 0;
    double lo = 0, hi = 0;
    std::vector<double> edges, points, density;
    std::vector<int64_t> counts;
};
// `missing`: whether the frame misses a value in the column (side.x: that one column).
MergedBins merged_bins(const shared::DaskSide& side, bool missing, py::object bins, std::size_t points);
// pandas' median (or quantile at the share gamma between them) over two times (a Series), as
// it reads the two order statistics of a whole column.
py::object between_times(py::object two, double gamma, bool median);
// A sum's parts as they travel from a worker, and back.
py::tuple pairwise_codec(const core::PairwiseParts& p);
py::tuple pairwise_codec(const core::PairwiseParts64& p);
core::PairwiseParts pairwise_of(py::handle h);
core::PairwiseParts64 pairwise64_of(py::handle h);
// Their distinct present values counted by the engine: how many, and candidates for the five
// most frequent (each value with its rows; the five are among them).
struct Frequent {
    int64_t unique = 0;
    py::object values, counts;  // object and int64 arrays
};
std::vector<Frequent> frequent_values(py::object frame, const std::vector<std::size_t>& cols);
// A one-column frame's `most` most frequent present values (more rows first, then the lower
// value), and its count of distinct present values.
Frequent most_frequent(py::object frame, std::size_t most);
shared::PassTable many_value_passes();
void register_many_value_functions(py::module_& m);

}  // namespace describing

// A Dask frame's column as the histogram reads it: its distinct values weighted by their rows
// (dask_column), or, for numbers past the distinct cap, their merged bins over `bins` and their
// density at `points` points.
struct HistogramColumn {
    WeightedColumn wc;
    std::optional<describing::MergedBins> merged;
};
HistogramColumn dask_histogram_column(py::object frame, py::object label, py::object bins, std::size_t points);

// The profile's passes, and the module's own hooks kept (so after the classes are made).
void register_dask_profile_steps(py::module_& m);

}  // namespace orvex::profiling
