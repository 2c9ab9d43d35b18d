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

// Pearson's coefficients of a frame's numeric columns, each pair over the rows that hold both
// (pandas' corr), and per column whether its present values are all equal (no coefficient):
// `in_memory(frame)` for a frame in memory (the columns' flags where `flags`), merged from each
// partition's moments on Dask.
struct Correlation {
    py::object corr;  // a pandas DataFrame
    std::vector<bool> constant;
};
Correlation correlation_of(py::object frame, py::object (*in_memory)(py::object), bool flags = true);

shared::PassTable dask_view_passes();

}  // namespace orvex::profiling
