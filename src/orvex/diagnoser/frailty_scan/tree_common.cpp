// Helpers of the tree slicers: search setup and slicing columns.
#include "tree_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace orvex::frailty_scan::tree {

using glue::number;

// Keeps the order in which setup_search yields the positions, so entry j later names column j of
// the slicing matrix.
std::vector<int64_t> resolve_search(py::object self, py::object x, py::object y, py::object scores,
                                    py::object fnames) {
    std::vector<int64_t> out;
    for (py::handle pos : setup_search(self, x, y, scores, fnames, false)) out.push_back(pos.cast<int64_t>());
    return out;
}

SlicingColumns slicing_columns(py::handle x, const std::vector<int64_t>& cols) {
    int64_t n = glue::n_rows(x);
    SlicingColumns out{glue::F64Array({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(cols.size())}), {}};
    double* o = out.matrix.mutable_data();
    for (size_t j = 0; j < cols.size(); ++j) {
        glue::F64Array c = glue::column_f64(x, cols[j], "x");
        // Checked before the copy below, which reads exactly n values from this column.
        if (c.size() != n) throw py::value_error("x has rows of different lengths");
        const double* d = c.data();
        // Row-major position: with 2 columns, row 3 of column 1 goes to 3 * 2 + 1 = 7.
        for (int64_t i = 0; i < n; ++i) o[i * static_cast<int64_t>(cols.size()) + static_cast<int64_t>(j)] = d[i];
        // Pushed once per column, so ranges[j] belongs to matrix column j.
        out.ranges.push_back(core::nan_range(glue::span_of(c)));
    }
    return out;
}

}  // namespace orvex::frailty_scan::tree
