// Shared declarations of the profiling_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::profiling_board {

namespace py = pybind11;
using glue::Args;

using glue::G;

void register_profiling_board(py::module_& m);

}  // namespace orvex::profiling_board
