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

// A search scores samples by the estimator's kind or by a score_config: for an estimator of
// neither kind without one (self has no _sign), the TypeError every diagnoser gives.
void require_score(py::handle self);
// That TypeError, for an estimator of neither kind.
[[noreturn]] void refuse_unscored(py::handle estimator);

// The default regression score (no score_config) squares differences, so the model's
// predictions must be numbers there; a classifier's correctness compares any labels.
bool scores_need_numbers(py::handle self);
// With the default regression score, a squared error that overflows float64 is refused
// (glue::check_square_overflow): it would make a cut-off or a mean infinite.
void check_score_overflow(py::handle self, py::handle label, py::handle pred, const char* rows);
// self.scoring(ravel(label), ravel(pred)) of `module`'s np, after check_score_overflow;
// the default score's own squares stand for that check when they are all finite.
py::object checked_scores(py::handle module, py::handle self, py::handle label, py::handle pred, const char* rows);
// How a side's rows are named in messages: "test rows" or "training rows".
inline const char* side_rows(bool test) { return test ? "test rows" : "training rows"; }

// Rounding noise is not a value: a score (or a mean of scores) within 1e-12 of zero relative to
// the response's scale (its square for squared errors, power 2; itself for absolute ones,
// power 1) is written, and judged, as 0. `scale` is the largest |response| (response_scale).
double zero_up_to_rounding(double score, double scale, int power);
// The largest finite |value| of y (numpy's ravel of it); 0 when there is none.
double response_scale(py::handle y);
// self scores with the default squared error of a regressor (no score_config).
bool default_squared_error(py::handle self, py::handle module);

}  // namespace orvex::shared
