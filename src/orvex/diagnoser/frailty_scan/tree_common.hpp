// Pieces shared by the two tree slicers (TreeSlicing, EnsembleTreeSlicing).
#pragma once

#include <vector>

#include "module.hpp"
#include "orvex/core/cell_grid.hpp"

namespace orvex::frailty_scan::tree {

// setup_search leaving rule_list and weak_region alone; returns fidx as ints.
std::vector<int64_t> resolve_search(py::object self, py::object x, py::object y, py::object scores,
                                    py::object fnames);

// The columns of x at these positions (pandas by position) as one C-contiguous
// float64 matrix of shape (rows, len(cols)), and the range of each column (NaNs
// ignored), taken while it is copied.
struct SlicingColumns {
    glue::F64Array matrix;
    std::vector<core::Range> ranges;
};
SlicingColumns slicing_columns(py::handle x, const std::vector<int64_t>& cols);

}  // namespace orvex::frailty_scan::tree
