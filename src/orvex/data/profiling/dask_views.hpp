// The views of a Dask frame that read two of its columns together.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::profiling {

// The orders of a pass that needs none beyond its side's.
struct NoOrders : shared::ModelOrders {
    template <class F>
    void fields(F&&) {}
};

// Rows per cell of a `bins` x `bins` grid over the rows that hold both features' values,
// finite (numpy's histogram2d of them, the edges over their range); rows: those rows, n: all.
struct PairHistogram {
    py::object x_edges, y_edges, counts;  // None when no row holds both
    int64_t rows = 0, n = 0;
};
PairHistogram dask_pair_histogram(py::object frame, py::object label0, py::object label1, int bins);

// Pearson's coefficients of a Dask frame's numeric columns, each pair over the rows that hold
// both (pandas' corr), merged from each partition's moments; and per column whether its
// present values are all equal (no coefficient).
struct DaskCorrelation {
    py::object corr;  // a pandas DataFrame
    std::vector<bool> constant;
};
DaskCorrelation dask_correlation(py::object frame);

shared::PassTable dask_view_passes();

}  // namespace orvex::profiling
