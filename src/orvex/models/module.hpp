// Shared declarations of orvex.models: the model families, each a regressor and its
// classifier twin, scikit-learn estimators by their mixins.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "shared/settings.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace orvex::models {

namespace py = pybind11;
using glue::Args;

// A name of the module namespace, looked up when the method runs (so patching works).
inline py::object G(const char* name) { return glue::this_module().attr(name); }

// A class with RegressorMixin or ClassifierMixin before BaseEstimator, and an __init__
// of the given signature that stores every parameter unchanged (as clone needs).
py::object new_estimator(py::module_& m, const char* name, bool classifier, const std::string& init_signature,
                         const char* doc);

// x as a two-dimensional float64 array with `p` columns (p < 0: any), no NaN or inf, no
// text; ValueError naming `what` and the column otherwise (its name from a DataFrame, else
// from `names` when given).
py::array_t<double> checked_x(py::handle x, long p, const char* what = "x", py::handle names = py::handle());
// y as a float64 vector of n values, finite.
py::array_t<double> checked_y(py::handle y, long n);
// The classes of y (sorted; the fit stores them as classes_ once it succeeds) and each
// value's class position as float64. ValueError unless y has n values.
struct Classes {
    py::array_t<double> codes;
    py::object classes;
};
Classes encode_classes(py::handle y, long n, bool binary_only);
// The x and y of a one-model fit, checked at the door: y the class codes of a classifier
// (of any number of classes, kept in c) or the numbers of a regressor.
struct FitInput {
    py::array_t<double> x;
    py::object y;
    Classes c;
};
FitInput fit_input(const Args& a, bool classifier);
// Settings, read at fit (scikit-learn stores them unchanged) and refused in the model's
// own words before any work:
// a whole number from lo to hi (an int, or a float without a fraction; never bool).
long whole_setting(py::handle v, const char* what, long lo, long hi);
// a finite number above zero.
double positive_setting(py::handle v, const char* what);
// True or False (a Python or numpy bool).
bool flag_setting(py::handle v, const char* what);
// a list of entries (`of` says of what): any iterable but a text or a mapping;
// TypeError naming `what` otherwise.
py::list list_setting(py::handle v, const char* what, const char* of = nullptr);
// a scikit-learn seed (glue's random_state check), handed on as it is.
py::object seed_setting(py::handle v);

// Values whose mean or spread overflows float64 (each column of a two-dimensional x, or
// y) would make the fit NaN or fail inside a library: ValueError naming `what` (and the
// column, named as in `given`, the argument `a` was read from, or by `names`).
void check_magnitude(const py::array_t<double>& a, const char* what, py::handle given,
                     py::handle names = py::handle());

// Feature names of a model on p columns: the names given, else "X0", "X1", ...; ValueError
// unless one per column.
py::list names_of(py::object given, long p);
// The fitted guard, then x checked against the width the model was fitted on.
py::array_t<double> fitted_x(py::handle self, py::handle x, const char* fitted);

// Log-odds r as the two probability columns [1 - p, p], p = 1 / (1 + exp(-r)).
py::object logistic_columns(py::object r);
// classes_[proba[:, 1] > 0.5] for a binary model.
py::object classes_from_raw(py::handle self, py::object raw);
// classes_.take(codes): the labels at the given class positions.
py::object classes_at(py::handle self, py::handle codes);

void register_glm(py::module_& m);
void register_tree(py::module_& m);
void register_relu_dnn(py::module_& m);
void register_additive(py::module_& m);

}  // namespace orvex::models
