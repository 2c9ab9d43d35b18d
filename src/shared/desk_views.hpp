// What the desks' views share (the checkup desk, the comparison): the guard of a view
// drawn from a run's result.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "glue/checks.hpp"

namespace orvex::shared {

namespace py = pybind11;

// The guard of a view: true when `run` has kept its object `kept` on self; else prints
// "Please run <run>() first" and gives false.
inline bool has_run(py::handle self, const char* kept, const char* run) {
    return glue::check_fitted(self, kept, {.text = std::string("Please run ") + run + "() first", .say = true});
}

}  // namespace orvex::shared
