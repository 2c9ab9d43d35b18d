// The chart classes of orvex.workflow.plots.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::plots {

namespace py = pybind11;

// PlotHBar, PlotEffect and PlotHeatmap, in this order.
void register_charts(py::module_& m);

}  // namespace orvex::plots
