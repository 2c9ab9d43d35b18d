// What the residual, reliability and robustness modules and the comparison share: task
// detection, input checks at the door and the model's per-row output. Header-only: each
// extension module compiles its own copy against its own namespace.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "glue/module.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"

namespace orvex::shared {

namespace py = pybind11;

// x as a C-contiguous float64 matrix; ValueError naming `what` for another shape or
// naming the column that does not hold numbers.
inline glue::F64Array matrix_2d(py::handle x, const char* what) {
    return glue::table_f64(glue::check_table(x, what), py::handle(), {.finite = false});
}

// The feature names as a list of the x's column count (default "X0", "X1", ...).
inline py::list checked_names(py::handle names, const glue::F64Array& x) {
    py::list out;
    if (names.is_none()) {
        for (py::ssize_t i = 0; i < x.shape(1); ++i) out.append(py::str("X" + std::to_string(i)));
        return out;
    }
    out = py::list(py::reinterpret_borrow<py::object>(names));
    if (static_cast<py::ssize_t>(out.size()) != x.shape(1))
        throw py::value_error("feature_names holds " + std::to_string(out.size()) + " names but x has " +
                              std::to_string(x.shape(1)) + " columns");
    return out;
}

// x as the model reads it, as a matrix, with its feature names: a frame is lined up in the
// model's column order by name and its columns name themselves (glue::frame_feature_names
// refuses names that are not its own); an array is read by position with `names` checked.
struct NamedMatrix {
    glue::F64Array x;
    py::list names;
};
inline NamedMatrix named_matrix(py::handle estimator, py::handle x, py::handle names, const char* what) {
    py::object ordered = glue::in_model_order(estimator, x);
    glue::F64Array m = matrix_2d(ordered, what);
    return {m, checked_names(glue::frame_feature_names(names, ordered, what), m)};
}

// A fitted array kept as an attribute, as the object's own: a view of the caller's table
// would change with the caller's edits and read as a table assigned to the object since.
inline glue::F64Array owned(const glue::F64Array& a) {
    return a.owndata() ? a : a.attr("copy")().cast<glue::F64Array>();
}

// The response as float64 of x's row count; a classifier's labels become 1 for the
// model's positive (last) class and 0 otherwise.
inline glue::F64Array coded_response(py::handle estimator, glue::Task task, py::handle y, py::ssize_t rows, const char* what) {
    glue::check_response(y, what);
    py::object np = glue::G("np");
    py::object flat = np.attr("ravel")(glue::as_ndarray(y));
    if (task == glue::Task::Classifier && glue::has_attr(estimator, "classes_")) {
        py::object classes = estimator.attr("classes_");
        flat = np.attr("equal")(flat, classes[py::int_(-1)]);
    }
    glue::F64Array out;
    try {
        out = glue::as_f64_1d(flat, what);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        throw py::value_error(glue::not_numbers_text(what, flat, y));
    }
    if (out.shape(0) != rows)
        throw py::value_error(std::string(what) + " holds " + std::to_string(out.shape(0)) + " values but x has " +
                              std::to_string(rows) + " rows");
    return out;
}

// The model's number per row: predict for a regressor, the positive-class
// probability (last column of predict_proba) for a classifier. Given `rows` ("test
// rows"), NaN, infinite or non-numeric outputs are refused naming them.
inline glue::F64Array model_output(py::handle estimator, glue::Task task, py::handle x, const char* rows = nullptr) {
    py::object out;
    if (task == glue::Task::Regressor) {
        out = estimator.attr("predict")(glue::as_fitted(estimator, x));
        if (rows) glue::check_predictions(out, "the model", rows, true, glue::n_rows(x));
    } else {
        py::array proba = glue::G("np").attr("asarray")(estimator.attr("predict_proba")(glue::as_fitted(estimator, x)));
        if (rows) glue::check_predictions(proba, "the model", rows, true);
        if (proba.ndim() != 2) throw py::value_error("predict_proba must return one column per class");
        out = glue::column_at(proba, -1);
        if (rows) glue::check_prediction_rows(out, glue::n_rows(x), "the model", rows, "probabilities");
    }
    glue::F64Array a = glue::as_f64(glue::G("np").attr("ravel")(out));
    return a;
}

}  // namespace orvex::shared
