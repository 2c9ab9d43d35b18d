/*
 * Brings tables, arrays and sequences into the forms numeric code needs: contiguous float64
 * arrays, a single column, chosen rows, an index array or one double. Objects that look like
 * pandas go through to_numpy or iloc and others through NumPy. Conversion errors reach the caller,
 * except in to_double_or_nan, which turns ordinary ones into NaN.
 */
#include "glue/pyutil.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace orvex::glue {

bool is_pandas(py::handle obj) {
    return py::hasattr(obj, "iloc") && py::hasattr(obj, "to_numpy");
}

F64Array as_f64(py::handle obj) {
    py::object np = py::module_::import("numpy");
    py::object arr = is_pandas(obj) ? obj.attr("to_numpy")() : py::reinterpret_borrow<py::object>(obj);
    // An array that is already contiguous float64 is not copied, so the result can share the
    // caller's memory and writing to it would change their data.
    arr = np.attr("ascontiguousarray")(arr, py::arg("dtype") = np.attr("float64"));
    return arr.cast<F64Array>();
}

F64Array as_f64_1d(py::handle obj, const char* what) {
    F64Array a = as_f64(obj);
    if (a.ndim() != 1)
        throw py::value_error(std::string(what) + " must be one-dimensional, got an array with " +
                              std::to_string(a.ndim()) + " dimensions");
    return a;
}

F64Array column_f64(py::handle data, int64_t c, const char* what) {
    py::object np = py::module_::import("numpy");
    py::object arr = is_pandas(data) ? data.attr("to_numpy")() : np.attr("asarray")(data);
    int ndim = arr.attr("ndim").cast<int>();
    if (ndim != 2)
        throw py::value_error(std::string(what) + " must be two-dimensional (rows x features)");
    int64_t ncol = arr.attr("shape").cast<py::tuple>()[1].cast<int64_t>();
    // Negative columns count from the end: with 4 columns, -4 to 3 are accepted.
    if (c < -ncol || c >= ncol)
        throw py::index_error(std::string(what) + " has " + std::to_string(ncol) +
                              " columns; column " + std::to_string(c) + " does not exist");
    // The column is cut out before the conversion, so text in other columns does no harm.
    py::object col = arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)];
    return as_f64(col);
}

int64_t n_rows(py::handle data) {
    return py::len(data);
}

py::array_t<int64_t> index_array(const std::vector<int64_t>& idx) {
    py::array_t<int64_t> out(static_cast<py::ssize_t>(idx.size()));
    if (!idx.empty()) std::copy(idx.begin(), idx.end(), out.mutable_data());
    return out;
}

py::object take_rows(py::handle data, py::handle idx) {
    // iloc picks rows by position, whatever labels the index holds.
    if (is_pandas(data)) return data.attr("iloc")[idx];
    py::object np = py::module_::import("numpy");
    return np.attr("asarray")(data)[idx];
}

double to_double_or_nan(py::handle obj) {
    if (obj.is_none()) return std::numeric_limits<double>::quiet_NaN();
    try {
        return py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C still stops the run
        return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace orvex::glue
