// Signals around library code that cannot take an exception from a signal handler.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace orvex::glue {

namespace py = pybind11;

// Runs `body` with every Python signal handler held: a signal that arrives meanwhile is
// recorded and handed to the user's own handler as soon as `body` returns or fails, so a
// library whose callbacks swallow errors (and corrupt its state doing so) never sees the
// interrupt, and the interrupt still ends the call as itself.
py::object with_signals_held(const std::function<py::object()>& body);

}  // namespace orvex::glue
