// The per-sample score of the region searches: a ScoreConfig, else the default of
// the estimator's kind. The slicers and the gap detectors configure it alike.
#pragma once

#include <pybind11/pybind11.h>

namespace orvex::shared {

namespace py = pybind11;

// The default per-sample scores, functions of (label, pred). `module` is the calling
// extension module; its `np` is looked up when a score runs, so patching works.
py::object squared_error_function(py::handle module);
py::object correctness_function(py::handle module);

// Sets score_name, _sign and scoring on self: from score_config ("score_name",
// "greater_is_better", "score_func") when given, else MSE (-1) for a regressor or
// ACC (+1) for a classifier, tested with the module's is_regressor and
// is_classifier. Sets nothing for an estimator of neither kind.
void configure_score(py::object self, py::object estimator, py::object score_config, py::handle module);

// The default regression score (no score_config) squares differences, so the model's
// predictions must be numbers there; a classifier's correctness compares any labels.
bool scores_need_numbers(py::handle self);
// How a side's rows are named in messages: "test rows" or "training rows".
inline const char* side_rows(bool test) { return test ? "test rows" : "training rows"; }

}  // namespace orvex::shared
