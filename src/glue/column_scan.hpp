// Numeric columns read in place: the first value that is not finite, and the searched
// columns of a matrix scanned in one pass while a column scope (arrays.hpp) is open, each
// finite one kept so that the checks that follow do not read it again.
#pragma once

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"

namespace orvex::glue {

namespace py = pybind11;

// First row holding NaN or inf, -1 when none; reads the strided column in place.
template <class T>
int64_t first_non_finite(const py::array& a) {
    const auto* p = static_cast<const char*>(a.data());
    const py::ssize_t n = a.shape(0), stride = a.strides(0);
    auto scan = [&] {
        for (py::ssize_t i = 0; i < n; ++i)
            if (!std::isfinite(*reinterpret_cast<const T*>(p + i * stride))) return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    return maybe_without_gil(n >= 20000, scan);
}

// As first_non_finite, for a strided float64 column read while a column scope is open:
// the scan also copies the values, and a finite column's copy is kept for the later
// steps; a column already kept is not read again.
int64_t finite_or_kept(const py::array& a);
// The columns `cols` of a float64 matrix read in one pass rather than one pass each while a
// column scope is open, each finite one kept as finite_or_kept keeps it. Raises nothing: a
// column that is not finite is left to its own check, which reports it in its turn.
void prescan_columns(const Table& t, const std::vector<int64_t>& cols);

}  // namespace orvex::glue
