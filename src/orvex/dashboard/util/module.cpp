// orvex.dashboard.util: platform helpers of the boards.
#include <pybind11/pybind11.h>

#include <string>

#include "glue/form_text.hpp"
#include "glue/html.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace py = pybind11;
using orvex::glue::Args;

constexpr const char* kExpandDoc = R"doc(Make a board's output cell tall enough to show it (kept for notebooks: does nothing).

Jupyter and Colab both size output cells to their content today.

Parameters
----------
platform : str
    'jupyter' or 'colab'.

Returns
-------
None

Examples
--------
>>> from orvex.dashboard.util import expand_colab_cell_height
>>> expand_colab_cell_height("colab")
)doc";

PYBIND11_MODULE(util, m) {
    orvex::glue::set_this_module(m);
    // Jupyter and Colab both size output cells to their content today: nothing to do.
    orvex::glue::def_function(
        m, "expand_colab_cell_height(platform)", [](const Args&) { return py::object(py::none()); }, kExpandDoc);

    // The boards' shared readers, reachable from Python for their tests.
    orvex::glue::def_function(m, "_read_form_value(text, integers=False)", [](const Args& a) {
        if (!py::isinstance<py::str>(a["text"])) throw py::type_error("text must be a str");
        return orvex::glue::read_form_value(orvex::glue::str_text(a["text"]), orvex::glue::truth(a["integers"]));
    });
    orvex::glue::def_function(m, "_html_escape(text)", [](const Args& a) {
        if (!py::isinstance<py::str>(a["text"])) throw py::type_error("text must be a str");
        return py::object(py::str(orvex::glue::html_escape(orvex::glue::str_text(a["text"]))));
    });
    orvex::glue::set_public_names(m);
}
