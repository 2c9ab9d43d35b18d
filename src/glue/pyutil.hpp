// Small conversions between Python objects and the core's spans.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::glue {

namespace py = pybind11;

using F64Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// np.asarray(obj, dtype=float64), contiguous; pandas objects by position.
F64Array as_f64(py::handle obj);
// A one-dimensional float64 array; ValueError naming `what` otherwise.
F64Array as_f64_1d(py::handle obj, const char* what);
// Column c (by position) of a 2-D array or DataFrame, as contiguous float64.
F64Array column_f64(py::handle data, int64_t c, const char* what);
// Number of rows of an array or DataFrame.
int64_t n_rows(py::handle data);

inline std::span<const double> span_of(const F64Array& a) {
    return {a.data(), static_cast<size_t>(a.size())};
}

// numpy int64 array holding the positions.
py::array_t<int64_t> index_array(const std::vector<int64_t>& idx);
// data[idx] by position: .iloc for pandas objects, numpy take on axis 0 otherwise.
py::object take_rows(py::handle data, py::handle idx);

bool is_pandas(py::handle obj);
// The object's float value, NaN for None or anything that is not a number.
double to_double_or_nan(py::handle obj);

}  // namespace orvex::glue
