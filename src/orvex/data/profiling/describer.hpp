// DataDescriber's pieces that its profile of a Dask frame shares with the one in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::profiling {

namespace describing {

bool holds_flags(py::object col);
// The column's values as a number array, or None for the text path; `weights`, where given,
// the rows each value stands for.
py::object numeric_values(py::object col, py::handle weights = py::none());
py::object empty_three_resolution();
py::list top5(const Counted& c, bool stable);
py::object bar_data(const Counted& c);
void refuse_complex(py::object values, py::handle label);
// profiling_describe's sections of a column on the text path, from its counted values.
void text_plots(py::dict cat, py::dict num, const Counted& c);
py::dict new_record(py::ssize_t i);
py::tuple result(py::dict payload);

enum class Profile { describe, onetype, plots };
// The profile of a Dask frame (self.data): describe, describe_onetype (with meta_info) or
// profiling_describe, equal to the one of the frame in memory.
py::object dask_describe(py::object self, Profile kind, py::object meta_info);

// Numeric columns of a Dask frame with more distinct values than a pass counts (positions
// `cols`, whether the frame misses a value there, their distinct count): the statistics of
// the numeric path from merged partials, order statistics selected exactly, the histogram
// data (notebook form with `jupyter`) from merged bins and density sums.
struct ManySpread {
    int64_t present = 0;
    py::object min, max, median, histogram;
    double mean = 0.0, std = 0.0;
    py::list quantile;
};
std::vector<ManySpread> many_spreads(const shared::DaskSide& side, const std::vector<std::size_t>& cols,
                                     const std::vector<bool>& missing, const std::vector<int64_t>& unique,
                                     bool jupyter);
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

void register_dask_profile_steps(py::module_& m);

}  // namespace orvex::profiling
