// orvex.diagnoser.utils: small shared helpers of the diagnoser modules.
#include <pybind11/pybind11.h>

#include "glue/checks.hpp"
#include "glue/pyutil.hpp"
#include "orvex/core/psi.hpp"

namespace {

namespace py = pybind11;

constexpr const char* kPsiDoc =
    "calculate_psi(expected, actual)\n--\n\n"
    "Population stability index of `actual` against `expected` (two 1-D samples).\n"
    "\n"
    "Ten bins at the deciles of `expected` (repeated edges merged, the outer bins\n"
    "open-ended); each side's share per bin is floored at 1e-6 and\n"
    "PSI = sum((actual - expected) * ln(actual / expected)). NaN values are left\n"
    "out; a constant `expected` gives 0, an empty side gives NaN.";

// Columns this long are worth giving up the GIL for.
constexpr py::ssize_t kReleaseGil = 20000;

double calculate_psi(py::object expected, py::object actual) {
    auto e = orvex::glue::as_f64(orvex::glue::numbers_1d(expected, "expected"));
    auto a = orvex::glue::as_f64(orvex::glue::numbers_1d(actual, "actual"));
    auto es = orvex::glue::span_of(e);
    auto as = orvex::glue::span_of(a);
    return orvex::glue::maybe_without_gil(e.size() + a.size() >= kReleaseGil, [&] { return orvex::core::psi(es, as); });
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    py::options options;
    options.disable_function_signatures();
    m.add_object("calculate_psi",
                 py::cpp_function(calculate_psi, py::name("calculate_psi"), py::scope(m), py::arg("expected"),
                                  py::arg("actual"), py::doc(kPsiDoc)));
}
