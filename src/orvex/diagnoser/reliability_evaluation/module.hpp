// Shared declarations of the reliability_evaluation module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "glue/figure.hpp"
#include "orvex/core/row_draws.hpp"
#include "orvex/core/uncertainty.hpp"
#include "glue/pyclass.hpp"
#include "shared/stand_in.hpp"

#include <cstdint>
#include <vector>

namespace orvex::reliability {

namespace py = pybind11;
using glue::Args;
using glue::G;

// Rows drawn by the seeded key of their position among all rows (core::row_key): the same
// rows however the table is partitioned, one partition in memory included.
struct RowDraw {
    uint64_t seed = 0, cutoff = 0;
    bool all = false, none = false;
    bool takes(int64_t position) const { return all || (!none && core::row_key(seed, position) <= cutoff); }
};
// The seed of the draws from `random_state` (numpy's generator: None draws one).
uint64_t draw_seed(py::handle random_state);
// k of the n rows (all for k >= n, none for k < 1).
RowDraw row_draw(uint64_t seed, int64_t n, int64_t k);
// The calibration side: int(n * share) of n rows.
RowDraw calibration_draw(uint64_t seed, int64_t n, double share);
// The residual tree's training rows of n_train, sized to the calibration side of n_cal rows.
RowDraw residual_sample(uint64_t seed, int64_t n_train, long n_cal);
// The residual tree for n_train training rows of which it learns from n_rows.
py::object residual_tree(py::handle depth, py::handle random_state, py::ssize_t n_train, py::ssize_t n_rows);

// A view of the intervals refuses where too few calibration rows leave them unbounded.
void require_bounded(py::handle self);

// What a fit keeps, read again by the views.
// A fitted array as contiguous float64, one value per test row (`n` of them, or any number
// when n < 0): the attributes may have been replaced since the fit.
glue::F64Array fitted(py::handle value, const char* name, py::ssize_t n = -1);
bool is_classification(py::handle task);
// A fitted Reliability of prediction sets (a model of more than two classes).
bool gives_sets(py::handle self);
void require_classifier(py::handle self, const char* what);

// Reliability on Dask tables: the fit at the door.
py::object fit_dask(const Args& a);
// The tables in memory as the fit read them: float64 rows in the model's column order and the
// coded responses (of prediction sets, the test labels as given).
struct MemoryTables {
    glue::F64Array train_x, train_y, test_x, test_y;
    py::object test_labels = py::none();
};
// A classifier's calibration, its prediction sets (`sets`, of more than two classes) or a
// regressor's conformal intervals of the tables in memory: the passes of a Dask fit, each table
// their one partition.
void fit_on_rows(py::handle self, const MemoryTables& t, bool classifier, bool sets);
// The views: each reads the test rows' merged partials, of the one partition a fit in memory
// keeps or of a Dask table's partitions.
py::object diagnose_psi(const Args& a);
py::object diagnose_perf(const Args& a);
py::object diagnose_calibration(const Args& a);
py::object diagnose_marginal(const Args& a);
void register_dask_steps(py::module_& m);

// Reliability (the computations) and ReliabilityEvaluation (what the experiment hands out).
void register_reliability(py::module_& m);
// ReliabilityGraph: the four figures.
void register_reliability_graph(py::module_& m);

}  // namespace orvex::reliability
