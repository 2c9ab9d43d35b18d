// Shared declarations of the frailty_scan module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "glue/pyclass.hpp"
#include "glue/pyutil.hpp"

namespace orvex::frailty_scan {

namespace py = pybind11;
using glue::Args;

// The module object, set once at load.
py::handle mod();
void set_mod(py::handle m);
// A name of the module namespace, looked up when the method runs (so patching works).
inline py::object G(const char* name) { return mod().attr(name); }

void register_base_slicing(py::module_& m);
void register_histogram_slicing(py::module_& m);
void register_manual_slicing(py::module_& m);
void register_weakspot(py::module_& m);

// The weak-spot figure drawn from a WeakspotRecord (the record holds what the slicer's own
// global_visualize reads); returns the message when the record holds no region.
py::object draw_weakspot_record(py::object record, py::object figsize, py::object grid, py::object plot_response);

// Parts of the search hooks shared by the histogram and density slicers: store
// x, y, scores and empty rule/region lists, the default threshold and names, and
// resolve fnames to fidx (set on self and returned).
py::list prepare_search(py::object self, py::object x, py::object y, py::object scores, py::object fnames);

// The default per-sample scores (parameters label, pred).
py::object squared_error_function();
py::object correctness_function();

// score_name, _sign and scoring from a ScoreConfig or the estimator's kind.
void configure_score(py::object self, py::object estimator, py::object score_config);

// The weak test on a mean score: _sign * mean <= _sign * threshold.
bool is_weak(py::object self, double mean);

}  // namespace orvex::frailty_scan
