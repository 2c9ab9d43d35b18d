// Shared declarations of the profiling_board module's files.
#pragma once

#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace orvex::profiling_board {

namespace py = pybind11;
using glue::Args;

inline py::object G(const char* name) { return glue::this_module().attr(name); }

void register_profiling_board(py::module_& m);

}  // namespace orvex::profiling_board
