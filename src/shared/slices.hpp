// The box operations that slicers and detectors share: the interval a box test reads
// from its arguments, and the region and rule dicts it returns.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace orvex::shared {

namespace py = pybind11;

// A bound argument as a number (the caller's error for anything else).
using BoundReader = double (*)(py::handle value, const char* name);

// The interval a box test uses: (lb1, ub1) with one slicing feature, else (lb2, ub2);
// closed above when `right`.
struct SliceInterval {
    bool one;
    double lb, ub;
    bool right;
};
SliceInterval slice_interval(py::handle self, const glue::Args& a, BoundReader bound);
// The positions of x inside it (without the GIL on long columns).
std::vector<int64_t> interval_rows(const glue::F64Array& x, const SliceInterval& iv);

// {"lb": lb, "ub": ub}
py::dict bounds_dict(py::handle lb, py::handle ub);
// The region of the arguments: {"lb1", "ub1"} and, with two features, {"lb2", "ub2"}.
py::dict region_dict(const glue::Args& a, bool one);
// [{"splits": {"f0": lb1..ub1[, "f1": lb2..ub2]}, "values": value, "counts": count}]
py::list one_rule(const glue::Args& a, bool one, py::object value, std::size_t count);

// The rows of x by the slicing columns `sliced` (one or two positions) they miss:
// `present` holds every row with all of them, each cell the rows missing the first
// (pattern 1), the second (2) or both (3). No cell (and `present` left empty) when no
// row misses one, the usual case.
struct MissingCells {
    std::vector<int64_t> present;
    std::vector<std::pair<int, std::vector<int64_t>>> cells;
};
MissingCells missing_cells(py::handle x, const std::vector<int64_t>& sliced);

// The region of a cell of missing values (pattern as above): NaN bounds on each feature
// it misses, the whole line on a feature it holds.
py::dict missing_region(int pattern, bool two);

}  // namespace orvex::shared
