// The task of an estimator, as every module tells it: scikit-learn's is_regressor,
// then is_classifier, looked up in the calling module when asked (so patching works).
#pragma once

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

}  // namespace orvex::glue
