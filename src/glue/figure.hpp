// What the modules' matplotlib figures share beyond pyutil.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace orvex::glue {

namespace py = pybind11;

// Runs body() on a figure just made; on an error closes the figure through `plt`
// (the module's plotting name) and lets the error go on, so no half-drawn figure
// stays open. A failing close does not hide the error.
template <class Body>
void close_on_error(py::handle plt, py::handle fig, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        try {
            plt.attr("close")(fig);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C during the clean-up still stops
        }
        throw;
    }
}

}  // namespace orvex::glue
