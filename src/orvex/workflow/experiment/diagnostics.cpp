// The diagnostics of a registered model, each fitted on the experiment's split.
#include <cmath>
#include <string>
#include <utility>

#include "glue/task.hpp"
#include "shared/experiment_reads.hpp"
#include "shared/kept_state.hpp"
#include "module.hpp"

namespace orvex::experiment {

namespace {

py::object get_accuracy(const Args& a) {
    py::object self = a.self();
    py::object est = registered_model(self, a["model"]).estimator;
    glue::require_task(est, "Performance");
    Split s = split_of(self);
    py::object perf = G("Performance")(est);
    shared::name_scored_classes(self.attr("data"), perf);
    perf.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y);
    perf.attr("get_metric")();
    perf.attr("get_scoring")();
    return perf;
}

// The slicing features must be features of the data (the second may be None) and the
// settings usable, before any work.
void require_slicing(py::handle self, const Args& a) {
    require_feature(self, a["fidx1"], "fidx1");
    if (!a["fidx2"].is_none()) require_feature(self, a["fidx2"], "fidx2");
}

// The slicing diagnoser `cls` (WeakSpot, OverFit) of the model with the call's settings,
// and the split it is fitted on.
std::pair<py::object, Split> slicer(const char* cls, const Args& a) {
    py::object self = a.self();
    py::object est = registered_model(self, a["model"]).estimator;
    require_slicing(self, a);
    Split s = split_of(self);
    py::object made = G(cls)(est, py::arg("feature_names") = feature_list(self),
                             py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("method") = a["method"],
                             py::arg("n_bins") = a["n_bins"], py::arg("min_support") = a["min_support"]);
    // Its regions and figures name the levels of the text and category columns, not their codes.
    made.attr("feature_levels") = glue::attr_or_none(self.attr("data"), "cfeature_levels");
    return {made, s};
}

py::object get_weakness(const Args& a) {
    auto [ws, s] = slicer("WeakSpot", a);
    ws.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y, py::arg("use_test") = a["use_test"]);
    return ws;
}

py::object get_overfitting(const Args& a) {
    auto [of, s] = slicer("OverFit", a);
    // A board builds one per change of its controls: what the model answered is kept here.
    shared::lend_answers(a.self(), of, true);
    of.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y);
    return of;
}

// The sweep on the test rows, stratified on `sample_feature` when one is given.
py::object get_resilience(const Args& a) {
    py::object self = a.self();
    py::object est = registered_model(self, a["model"]).estimator;
    py::object feature = a["sample_feature"];
    if (!feature.is_none()) require_feature(self, feature, "sample_feature");
    // The sweep keeps its names as a numpy array: names that are not text (a tuple from a
    // flattened MultiIndex would become a row of its own) go in as their text.
    py::list names = feature_list(self);
    py::object trunc = self.attr("data").attr("truncated_columns_dict_15");
    bool all_text = true;
    for (py::handle n : names) all_text = all_text && py::isinstance<py::str>(n);
    if (!all_text) {
        py::list texts;
        for (py::handle n : names) texts.append(py::str(n));
        py::dict by_text;
        for (auto item : py::dict(trunc)) by_text[py::str(item.first)] = item.second;
        names = texts;
        trunc = by_text;
        if (!feature.is_none()) feature = py::str(feature);
    }
    Split s = split_of(self);
    py::object res = G("Resilience")(est, py::arg("feature_names") = names, py::arg("truncated_columns_dict") = trunc);
    name_classes(self, res);
    res.attr("fit")(s.test_x, s.test_y, py::arg("feature_name") = feature);
    return res;
}

}  // namespace

void name_classes(py::handle self, py::handle diagnoser) {
    py::object classes = glue::attr_or_none(self.attr("data"), "classes");
    if (!classes.is_none() && py::len(classes) > 2) diagnoser.attr("class_labels") = classes;
}

constexpr const char* kDoc_get_accuracy = R"doc(The model's scores on the split, as a fitted `Performance`.

Parameters
----------
model : str
    The name the model was registered under.

Returns
-------
performance : Performance
    Fitted on the training and test rows; `scoring` and `metrics_list` set.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> exp.get_accuracy("gam").metrics_list
['MSE', 'MAE', 'R2']
)doc";
constexpr const char* kDoc_get_weakness = R"doc(A fitted `WeakSpot` of the model on the split, queried once on the features.

Parameters
----------
model : str
    The name the model was registered under.
fidx1 : str
    The first feature.
fidx2 : str or None
    The second feature, or None for one.
method : str
    "histogram", "tree", "hdr" or "xgb".
threshold_ratio : Number
    The cut-off's factor.
min_support : Int
    The fewest rows of a region.
n_bins : Int
    Bins per feature.
use_test : bool
    Search the test rows (True) or the training rows.

Returns
-------
weakspot : WeakSpot
    Fitted; `output` holds the region table of the query (or the no-region text).

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also an unknown feature or method.
Examples
--------
>>> ws = exp.get_weakness("gam", "a", None, "histogram", 1.2, 20, 10, True)
>>> sorted(ws.diagnose_result("a"))
['data', 'params', 'score_name', 'threshold']
)doc";
constexpr const char* kDoc_get_overfitting = R"doc(A fitted `OverFit` of the model on the split, queried once on the features.

Parameters
----------
model : str
    The name the model was registered under.
fidx1 : str
    The first feature.
fidx2 : str or None
    The second feature, or None for one.
method : str
    "histogram" or "tree".
threshold_ratio : Number
    The cut-off's factor.
min_support : Int
    The fewest test rows of a region.
n_bins : Int
    Bins per feature.

Returns
-------
overfit : OverFit
    Fitted on the split.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also an unknown feature or method.
Examples
--------
>>> type(exp.get_overfitting("gam", "a", None, "histogram", 1.2, 20, 10)).__name__
'OverFit'
)doc";
constexpr const char* kDoc_get_resilience = R"doc(A fitted resilience sweep of the model on the test rows.

Parameters
----------
model : str
    The name the model was registered under.
sample_feature : str or None
    The immutable feature, or None.

Returns
-------
resilience : Resilience
    Fitted; see `Resilience.diagnose_perf`.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> len(exp.get_resilience("gam", None).res_list)
10
)doc";

void def_diagnostics(py::object cls) {
    glue::def_method(cls, "get_accuracy(self, model)", get_accuracy, kDoc_get_accuracy);
    glue::def_method(cls,
                     "get_weakness(self, model, fidx1, fidx2, method, threshold_ratio {>= 0}, min_support {>= 0}, "
                     "n_bins {>= 1}, use_test)",
                     get_weakness, kDoc_get_weakness);
    glue::def_method(cls,
                     "get_overfitting(self, model, fidx1, fidx2, method, threshold_ratio {>= 0}, min_support {>= 0}, "
                     "n_bins {>= 1})",
                     get_overfitting, kDoc_get_overfitting);
    glue::def_method(cls, "get_resilience(self, model, sample_feature)", get_resilience, kDoc_get_resilience);
}

}  // namespace orvex::experiment
