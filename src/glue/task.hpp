// The task of an estimator, as every module tells it: scikit-learn's is_regressor,
// then is_classifier, looked up in the calling module when asked (so patching works).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace orvex::glue {

namespace py = pybind11;

enum class Task { Regressor, Classifier, Neither };

// Neither also when those checks raise an ordinary exception (an object scikit-learn
// cannot inspect).
Task task_of(py::handle estimator);
// The task, or a TypeError "<who> needs a regressor or a classifier, got <type> ...".
Task require_task(py::handle estimator, const std::string& who);
// require_task, and for a classifier two classes in its classes_ where it has one: a
// diagnosis that scores one class against the rest refuses more, in one sentence naming
// `who`, the classes and what to do (choose one class as positive, one against the rest).
Task require_two_class_task(py::handle estimator, const std::string& who);
// predict_proba's output of a model of `classes` classes as an array, refused in a
// ValueError unless it holds one column per class.
py::array class_columns(py::handle proba, size_t classes);
// "['a', 'b', ...]": the classes as a user reads them, the first ten of a longer list.
std::string classes_text(py::handle classes);

}  // namespace orvex::glue
