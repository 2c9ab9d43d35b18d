// Shared declarations of the reliability_evaluation module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "glue/figure.hpp"
#include "glue/pyclass.hpp"
#include "shared/stand_in.hpp"

namespace orvex::reliability {

namespace py = pybind11;
using glue::Args;
using glue::G;

// Reliability (the computations) and ReliabilityEvaluation (what the experiment hands out).
void register_reliability(py::module_& m);
// ReliabilityGraph: the four figures.
void register_reliability_graph(py::module_& m);

}  // namespace orvex::reliability
