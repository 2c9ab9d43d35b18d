// orvex.errors: the package's own exception classes. Made once, here, so that every module
// raises the same class and one handler catches a refusal from any of them.
#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(errors, m) {
    orvex::glue::set_this_module(m);
    // A ValueError for the bad name, and an IndexError as a failed list lookup is.
    orvex::glue::new_class(m, "FeatureError",
                           py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_IndexError)),
                           "A feature name that is not among the known names, or a column that x lacks.");
    // The classes that read a Dask table, as each module declares them when it binds them.
    m.attr("_dask_readers") = py::list();
    orvex::glue::set_public_names(m);
}
