// Shared declarations of the profiling module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace py = pybind11;
using glue::Args;

using glue::G;

void register_data_describer(py::module_& m);
void register_his_density_plot(py::module_& m);
void register_dispatchers(py::module_& m);       // UnivariatePlot, BivariatePlot, MultivariatePlot
void register_correlation_graph(py::module_& m);  // CorrelationGraphPlot
void register_leaf_plots(py::module_& m);        // _HisDensityPlot ... ScatterPlot
void register_heatmap(py::module_& m);

// Distinct values of a column in ascending order with their row counts, and per row
// the position of its value (when asked). Real numbers are counted in the core (all
// NaNs one value, last); values that cannot be ordered are counted as their texts.
struct Counted {
    py::object values;  // numpy array
    py::object counts;  // numpy int64 array
    py::object codes;   // numpy int32 array, or None
    bool as_text = false;  // counted as texts: the values could not be ordered
};
Counted count_values(py::object column, bool with_codes);
// The distinct values cast to the dtype of `like`, and their counts.
void set_distinct(Counted& out, py::object values, const std::vector<int64_t>& counts, py::handle like);

using I64Array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;
// Whole numbers that int64 holds exactly: signed integers, unsigned ones below 64 bits.
bool is_int64_able(py::handle arr);

// The first letter of an array's dtype kind ('f', 'i', 'O', ...).
char kind_of(py::handle arr);
// The values' texts (str of each; dates as pandas writes them), as a numpy text array.
py::object texts_of(py::object arr);

// A column of dates, periods (by their start) or durations, read as time: its values as
// a Series of dates or durations, and as float days (dates since 1970-01-01 UTC, matplotlib's
// day numbers; missing NaN). kind none: the values are none of these.
enum class TimeKind { none, dates, durations };
struct TimeDays {
    TimeKind kind = TimeKind::none;
    py::object values;  // pandas Series
    py::object days;    // numpy float64 array
    py::object tz;      // the dates' time zone, or None
};
TimeDays time_days(py::object values);
// Day numbers (a list or array) back as a list of times of t's kind (dates in t's zone).
py::object days_as_time(py::object days, const TimeDays& t);
// A histogram's data over days with its midpoints (and the notebook form's grid) as times.
void histogram_as_time(py::dict histogram, const TimeDays& t);

// HisDensityPlot's histogram data of rows given as distinct finite values (ascending) and
// the rows each stands for.
py::dict weighted_histogram_data(std::span<const double> values, std::span<const int64_t> counts,
                                 py::handle unique_num, bool jupyter);

// Rows summarised where they lie (a Dask column of many distinct values): the count and range
// of their finite values, and what the histogram data read of them, each merged over the
// partitions: a quantile by exact selection, the counts on a histogram's edges, the density.
struct RowSummary {
    int64_t rows = 0;
    double lo = 0.0, hi = 0.0;
    std::function<double(double)> quantile;
    std::function<core::Histogram(int64_t)> histogram;
    std::function<std::vector<double>(const std::vector<double>&)> densities;
};
py::dict summarised_histogram_data(const RowSummary& rows, py::handle unique_num, bool jupyter);

// A Dask frame's column, read in one pass: its distinct values as the column in memory reads
// them (a plain Series, one missing value last where any is missing) and the rows each
// stands for. A column of more distinct values than a pass counts is refused naming it.
struct WeightedColumn {
    py::object col;
    py::object w;  // int64, one per value of col
    int64_t n = 0;
};
WeightedColumn dask_column(py::object frame, py::object label);
// A Dask frame's column for a view of its values: as dask_column reads it, or, past the
// distinct cap, its `most` most frequent values (more rows first, then the lower value) with
// their rows, `past` set and `unique` its count of distinct present values.
struct FrequentColumn {
    WeightedColumn wc;
    bool past = false;
    int64_t unique = 0;
};
FrequentColumn dask_frequent_column(py::object frame, py::object label, std::size_t most);

// The "RedGreenRed" map of the correlation views, made anew per call.
py::object red_green_red();

// The frame with pandas' nullable columns (Int64, Float64, boolean, string) as their plain
// kinds, pd.NA as NaN; the frame itself where it has none (or is no DataFrame).
// `missing`, where given, says per column whether the whole table misses a value there (rows
// of a larger table keep its columns' kinds).
py::object plain_frame(py::object data, const std::vector<bool>* missing = nullptr);
// The views' frame with bytes as texts (UTF-8, undecodable bytes replaced): a label is text.
py::object bytes_as_texts(py::object data);
// The first column of `data` whose values are not numbers, refused naming `what`: a
// ValueError before any work.
void refuse_text_columns(py::handle data, const char* what);
// A one-dimensional array of numbers, refused naming `what` where its values are texts.
void refuse_text(py::handle values, const char* what);

// Leaf plots: `data` (the frame's values) and `columns` (its labels) on the instance.
void keep_values_and_columns(py::object self, py::object data);
// The first position whose label equals name; when none does, a FeatureError (a ValueError
// and an IndexError) naming the argument `what` and the labels.
py::object column_of(py::object self, py::object name, const char* what);

}  // namespace orvex::profiling
