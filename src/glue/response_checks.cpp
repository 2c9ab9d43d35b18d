// The checks of a response and of a model's predictions: every value known and finite,
// one per row.
#include "glue/response_checks.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "glue/value_checks.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::glue {

std::string row_words(py::handle data, int64_t row) {
    const std::string at = std::to_string(row);
    if (!data || !is_pandas(data)) return "row " + at;
    py::object index = data.attr("index");
    py::object range = py::module_::import("pandas").attr("RangeIndex");
    if (py::isinstance(index, range) && eq(index.attr("start"), py::int_(0)) && eq(index.attr("step"), py::int_(1)))
        return "row " + at;
    py::object label = index[py::int_(row)];
    // A text label quoted; a number or a date as it reads (369, not np.int64(369)).
    return "position " + at + " (label " + (PyUnicode_Check(label.ptr()) ? name_text(label) : str_text(label)) + ")";
}

void check_response(py::handle y, const std::string& y_name) {
    if (y.is_none()) return;  // the length check words it
    py::object np = py::module_::import("numpy");
    py::array values = as_ndarray(y).cast<py::array>();
    const char kind = values.dtype().kind();
    // Integers, flags and texts hold no missing value.
    if (values.ndim() == 0 || std::string_view("iubUS").find(kind) != std::string_view::npos) return;
    const int64_t n = values.shape(0);
    // No rows (a partition may hold none): nothing to check, and numpy cannot reshape 0 rows to (0, -1).
    if (values.size() == 0) return;
    const bool plain = kind == 'f' && values.ndim() == 1;
    F64Array flat;
    if (plain) {
        flat = as_f64(values);
        // The usual case: one pass finds every value finite, with no account per row.
        const auto all = static_cast<std::size_t>(n);
        if (maybe_nogil(all, [&] { return core::all_finite(flat.data(), all); })) return;
    }
    // Per row: 1 missing, 2 infinite (a row of several values counts once, by its first fault).
    std::vector<unsigned char> fault(static_cast<std::size_t>(n), 0);
    if (plain) {
        const double* d = flat.data();
        maybe_nogil(static_cast<std::size_t>(n), [&] {
            for (int64_t i = 0; i < n; ++i)
                if (!std::isfinite(d[i])) fault[static_cast<std::size_t>(i)] = std::isnan(d[i]) ? 1 : 2;
            return 0;
        });
    } else {
        py::object rows = values.attr("reshape")(n, -1);
        py::array missing = py::module_::import("pandas").attr("isna")(rows).attr("any")(py::arg("axis") = 1);
        const auto* m = static_cast<const bool*>(missing.data());
        for (int64_t i = 0; i < n; ++i) fault[static_cast<std::size_t>(i)] = m[i] ? 1 : 0;
        py::array any_inf;
        if (kind == 'O') {
            // Objects: a Python float (numpy's float64 is one) that is infinite.
            py::array flat = np.attr("ascontiguousarray")(rows);
            const int64_t width = flat.ndim() == 2 ? flat.shape(1) : 1;
            auto* const* items = static_cast<PyObject* const*>(flat.data());
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < width && !fault[static_cast<std::size_t>(i)]; ++j) {
                    PyObject* v = items[i * width + j];
                    if (PyFloat_Check(v) && std::isinf(PyFloat_AS_DOUBLE(v))) fault[static_cast<std::size_t>(i)] = 2;
                }
        } else if (kind == 'f' || kind == 'c') {
            any_inf = np.attr("isinf")(rows).attr("any")(py::arg("axis") = 1);
            const auto* f = static_cast<const bool*>(any_inf.data());
            for (int64_t i = 0; i < n; ++i)
                if (f[i] && !fault[static_cast<std::size_t>(i)]) fault[static_cast<std::size_t>(i)] = 2;
        }
    }
    for (unsigned char which : {1, 2}) {
        int64_t count = 0, first = -1;
        for (int64_t i = 0; i < n; ++i)
            if (fault[static_cast<std::size_t>(i)] == which) first = first < 0 ? i : first, ++count;
        if (count == 0) continue;
        const std::string plural = count == 1 ? "" : "s";
        throw py::value_error(y_name + " holds " + std::to_string(count) +
                    (which == 1 ? " missing value" + plural + " (NaN, None or NA)" : " infinite value" + plural) +
                    ", the first at " + row_words(y, first) +
                    (which == 1 ? "; a response is needed for every row: drop those rows or fill them in first"
                                : "; a response must be a finite number: drop those rows first"));
    }
}

void check_prediction_rows(py::handle pred, int64_t n, const std::string& who, const std::string& rows,
                           const char* what) {
    const std::string for_rows = " for the " + std::to_string(n) + " " + rows;
    if (pred.is_none()) throw py::value_error(who + " gave None" + for_rows + ", not one per row");
    py::array values = py::module_::import("numpy").attr("asarray")(pred);
    if (values.ndim() == 0) throw py::value_error(who + " gave a single value" + for_rows + ", not one per row");
    const int64_t got = values.shape(0);
    if (values.ndim() > 2 || (values.ndim() == 2 && values.shape(1) != 1))
        throw py::value_error(who + " gave " + what + " of shape " + str_text(py::str(values.attr("shape"))) + for_rows +
                    ", not one per row");
    if (got != n) throw py::value_error(who + " gave " + std::to_string(got) + " " + what + for_rows);
}

void check_predictions(py::handle pred, const std::string& who, const char* rows, bool numbers, int64_t n) {
    if (n >= 0) check_prediction_rows(pred, n, who, rows);
    py::object np = py::module_::import("numpy");
    py::array values = np.attr("asarray")(pred);
    char kind = values.dtype().kind();
    if (numbers && kind == 'O') {
        // Numbers held as objects (a list of floats and ints) are numbers; anything else is not.
        try {
            values = values.attr("astype")("float64");
            kind = 'f';
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
        }
    }
    // "model 'm''s" would read badly: a quoted name takes the other form.
    const std::string whose = who.ends_with('\'') ? "the predictions of " + who : who + "'s predictions";
    if (numbers && !plain_number_kind(kind))
        throw py::value_error(whose + " must be numbers, got dtype '" + py::str(values.dtype()).cast<std::string>() +
                              "'");
    // No rows: all known and finite (and numpy cannot reshape 0 rows to (0, -1) below).
    if ((kind != 'f' && kind != 'c') || values.ndim() == 0 || values.size() == 0) return;
    if (kind == 'f' && values.ndim() == 1 && py::isinstance<py::array_t<double>>(values) &&
        values.strides(0) == static_cast<py::ssize_t>(sizeof(double))) {
        // One pass without the GIL; the counts below only when a value fails.
        const double* v = static_cast<const double*>(values.data());
        const std::size_t n = static_cast<std::size_t>(values.shape(0));
        const bool finite = maybe_nogil(n, [&] {
            unsigned bad = 0;
            for (std::size_t i = 0; i < n; ++i) bad |= !(v[i] - v[i] == 0.0);
            return bad == 0;
        });
        if (finite) return;
    }
    auto count_rows = [&](py::object bad) {
        if (values.ndim() > 1) bad = bad.attr("reshape")(values.shape(0), -1).attr("any")(py::arg("axis") = 1);
        return bad.attr("sum")().cast<int64_t>();
    };
    const std::string of = " of " + std::to_string(values.shape(0)) + " " + rows;
    if (const int64_t count = count_rows(np.attr("isnan")(values)); count > 0)
        throw py::value_error(who + " predicted NaN for " + std::to_string(count) + of);
    if (const int64_t count = count_rows(np.attr("isinf")(values)); count > 0)
        throw py::value_error(who + " predicted an infinite value for " + std::to_string(count) + of);
}

}  // namespace orvex::glue
