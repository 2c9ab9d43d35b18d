// Shared declarations of the gap_probe module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/checks.hpp"
#include "glue/arrays.hpp"
#include "shared/base_rules.hpp"

namespace orvex::gap_probe {

namespace py = pybind11;
using glue::Args;

using glue::G;
using glue::mod;

void register_base_detector(py::module_& m);
// HistogramDetector and TreeDetector; OverFit and UnderFit; OverFitComp; OverfitGraph.
void register_histogram_detector(py::module_& m);
void register_tree_detector(py::module_& m);
void register_overfit_facades(py::module_& m);
void register_overfit_comp(py::module_& m);
void register_overfit_graph(py::module_& m);
// The partition steps of the detectors' passes over Dask tables.
void register_dask_steps(py::module_& m);

// The detection test: _sign * value <= _sign * threshold.
inline bool on_detected_side(py::object self, py::handle value) { return shared::past_threshold(self, value); }

using shared::bound_value;

// "No <mode> regions detected."
py::str no_region_message(py::object self);

// The figure of BaseDetector.global_visualize.
py::object base_global_visualize(const Args& a);

}  // namespace orvex::gap_probe
