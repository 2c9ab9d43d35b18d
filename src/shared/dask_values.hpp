// A Dask column's distinct values with the rows each stands for: each partition counts its
// own (up to a cap), the counts merge here. Profiles, views and data sets read a column so.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::shared {

namespace py = pybind11;

// Distinct values a column may hold on Dask: each is counted, per partition and merged.
inline constexpr std::size_t kDistinctCap = 100000;
// A whole-number dask setting of ours (`orvex.<name>`), `fallback` when unset; a value that
// is not a whole number of at least `least` is refused naming the setting.
std::int64_t dask_count_setting(const char* name, std::int64_t fallback, std::int64_t least);
// The cap a profile counts up to: the dask setting "orvex.distinct-cap", kDistinctCap unset
// (read where a pass is planned, handed to the workers in its task).
std::size_t distinct_cap();

// One partition's part of a column: (rows, missing values, distinct present values as
// objects, their rows as int64), the last two None beyond the cap. `typed`: a numpy column of
// real numbers, of whole numbers int64 holds, or of dates or durations without a zone (by their
// int64 ticks in the column's unit) is counted in the core (core::DistinctPart), its distinct
// values float64 or int64 in ascending order, and such parts merge there.
py::tuple distinct_partial(py::object col, std::size_t cap = kDistinctCap, bool typed = false);

// The parts of one column merged: `values` (objects) and `counts` None beyond the cap.
struct DistinctValues {
    int64_t n = 0, missing = 0;
    py::object values = py::none(), counts = py::none();
    bool over() const { return values.is_none(); }
};
DistinctValues merge_distinct(const std::vector<py::tuple>& parts, std::size_t cap = kDistinctCap);

// Columns' distinct values over a part of the rows: the partial every pass that counts them
// shares, merged part by part (a later part's rows after these), past the cap None as before.
struct DistinctColumns {
    std::size_t cap = kDistinctCap;
    std::vector<DistinctValues> columns;
    void merge(const DistinctColumns& part);
    py::tuple encode() const;
    static DistinctColumns decode(py::handle h);
};
// The columns at `at` (positions) of a frame counted up to `cap`.
DistinctColumns distinct_columns(py::object frame, const std::vector<std::int64_t>& at, std::size_t cap,
                                 bool typed = false);

// A Dask frame whose category columns know their categories: one read from Parquet files knows
// none until its partitions are read, and values rebuilt in its dtype would all be missing.
// Such columns get the partitions' own categories, as the frame computed into memory has them.
py::object with_known_categories(py::object frame);

}  // namespace orvex::shared
