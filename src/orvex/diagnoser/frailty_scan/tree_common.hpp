// Pieces shared by the two tree slicers (TreeSlicing, EnsembleTreeSlicing).
#pragma once

#include <vector>

#include "module.hpp"
#include "orvex/core/cell_grid.hpp"

namespace orvex::frailty_scan::tree {

// Stores x, y and scores, makes feature_names a list (default names "X0", "X1", ...),
// sets the threshold while it is None and resolves fnames to fidx (distinct, in order
// of first mention). Leaves rule_list and weak_region alone. Returns fidx as ints.
std::vector<int64_t> resolve_search(py::object self, py::object x, py::object y, py::object scores,
                                    py::object fnames);

// The columns of x at these positions (pandas by position) as one C-contiguous
// float64 matrix of shape (rows, len(cols)).
glue::F64Array slicing_matrix(py::handle x, const std::vector<int64_t>& cols);

// Column range with NaNs ignored.
core::Range column_range(py::handle x, int64_t col);

// Leaf rules of a node table below `start`, as the tree slicers yield them: dicts
// {"splits", "values"} and, with counts, "counts" from "n_node_samples". `rule` is
// the bounds dict collected above `start`; a start node that is a leaf gets that very
// dict as its "splits".
py::list leaf_rules(py::object table, py::object start, py::object rule, bool with_counts);

// The weak test on Python values: _sign * value <= _sign * threshold.
bool weak_value(py::object self, py::handle value);

// max(bound, lo) and min(bound, hi) for clipping a rule bound to the data range;
// a NaN range leaves the bound as it is.
double clip_lb(double bound, double lo);
double clip_ub(double bound, double hi);

// A Python number as double (TypeError naming `what` otherwise).
double number(py::handle v, const char* what);

}  // namespace orvex::frailty_scan::tree
