// orvex.diagnoser.utils: small shared helpers of the diagnoser modules.
#include <pybind11/pybind11.h>

#include "glue/checks.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "orvex/core/psi.hpp"

namespace {

namespace py = pybind11;

// The plain literals and the raw one are adjacent, so the compiler joins them into a single
// docstring; the newline that opens the raw part ends the summary before the blank line and the
// parameter section.
constexpr const char* kPsiDoc =
    "Population stability index of `actual` against `expected` (two 1-D samples).\n"
    "\n"
    "Ten bins at the deciles of `expected` (repeated edges merged, the outer bins\n"
    "open-ended); each side's share per bin is floored at 1e-6 and\n"
    "PSI = sum((actual - expected) * ln(actual / expected)). NaN values are left\n"
    "out; a constant `expected` gives 0, an empty side gives NaN." R"doc(

Parameters
----------
expected : Column
    The reference sample (1-D numbers).
actual : Column
    The sample compared with it (1-D numbers).

Returns
-------
psi : float
    The index: 0 for equal distributions, larger for a larger shift.

Examples
--------
>>> import numpy as np
>>> from orvex.diagnoser.utils import calculate_psi
>>> x = np.arange(100.0)
>>> calculate_psi(x, x)
0.0
>>> bool(calculate_psi(x, x + 30) > 0.5)
True
)doc";

// The names looked up in args must stay those of the signature string given to make_function
// below, or the lookup finds no argument.
py::object calculate_psi(const orvex::glue::Args& args) {
    auto e = orvex::glue::as_f64(orvex::glue::numbers_1d(args["expected"], "expected"));
    auto a = orvex::glue::as_f64(orvex::glue::numbers_1d(args["actual"], "actual"));
    // The spans only view the arrays, so e and a have to stay alive until psi has returned.
    auto es = orvex::glue::span_of(e);
    auto as = orvex::glue::span_of(a);
    // The lambda touches the two spans and no Python object, which is what lets it run without the
    // GIL; the Python float is built after it.
    return py::float_(orvex::glue::maybe_nogil(e.size() + a.size(), [&] { return orvex::core::psi(es, as); }));
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    orvex::glue::set_this_module(m);
    m.attr("calculate_psi") = orvex::glue::make_function("calculate_psi(expected, actual)", calculate_psi, kPsiDoc);
    orvex::glue::set_public_names(m);
}
