// The diagnostics of a registered model, each fitted on the experiment's split.
#include <cmath>
#include <string>

#include "module.hpp"

namespace orvex::experiment {

namespace {

py::list feature_names(py::handle self) { return new_list(self.attr("data").attr("feature_names")); }

py::object get_accuracy(const Args& a) {
    py::object self = a.self();
    py::object est = pipeline_of(self, a["model"]).attr("estimator");
    Split s = split_of(self);
    py::object perf = G("Performance")(est);
    perf.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y);
    perf.attr("get_metric")();
    perf.attr("get_scoring")();
    return perf;
}

// An integer (not a bool) of at least `least`; ValueError naming `arg` otherwise.
void require_integer(py::handle v, const char* arg, long least) {
    const bool integer = !PyBool_Check(v.ptr()) && PyIndex_Check(v.ptr());
    if (!integer || glue::integer_of(v, arg) < least)
        throw py::value_error(std::string(arg) + " must be " + (least > 0 ? "a positive" : "a non-negative") +
                              " integer, got " + glue::repr_text(v));
}

// The slicing features must be features of the data (the second may be None) and the
// settings usable, before any work.
void require_slicing(py::handle self, const Args& a) {
    py::object data = self.attr("data");
    require_feature(data, a["fidx1"], "fidx1");
    if (!a["fidx2"].is_none()) require_feature(data, a["fidx2"], "fidx2");
    py::handle ratio = a["threshold_ratio"];
    if (PyBool_Check(ratio.ptr()) || !glue::is_number(ratio) || !(glue::as_double(ratio) >= 0) ||
        !std::isfinite(glue::as_double(ratio)))
        throw py::value_error("threshold_ratio must be a finite number of at least 0, got " + glue::repr_text(ratio));
    require_integer(a["min_support"], "min_support", 0);
    require_integer(a["n_bins"], "n_bins", 1);
}

py::object get_weakness(const Args& a) {
    py::object self = a.self();
    py::object est = pipeline_of(self, a["model"]).attr("estimator");
    require_slicing(self, a);
    Split s = split_of(self);
    py::object ws = G("WeakSpot")(est, py::arg("feature_names") = feature_names(self),
                                  py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("method") = a["method"],
                                  py::arg("n_bins") = a["n_bins"], py::arg("min_support") = a["min_support"]);
    ws.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y, py::arg("use_test") = a["use_test"]);
    return ws;
}

py::object get_overfitting(const Args& a) {
    py::object self = a.self();
    py::object est = pipeline_of(self, a["model"]).attr("estimator");
    require_slicing(self, a);
    Split s = split_of(self);
    py::object of = G("OverFit")(est, py::arg("feature_names") = feature_names(self),
                                 py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("method") = a["method"],
                                 py::arg("n_bins") = a["n_bins"], py::arg("min_support") = a["min_support"]);
    of.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y);
    return of;
}

// The sweep on the test rows, stratified on `sample_feature` when one is given.
py::object get_resilience(const Args& a) {
    py::object self = a.self();
    py::object est = pipeline_of(self, a["model"]).attr("estimator");
    py::object data = self.attr("data");
    py::object feature = a["sample_feature"];
    if (!feature.is_none()) require_feature(data, feature, "sample_feature");
    // The sweep keeps its names as a numpy array: names that are not text (a tuple from a
    // flattened MultiIndex would become a row of its own) go in as their text.
    py::list names = feature_names(self);
    py::object trunc = data.attr("truncated_columns_dict_15");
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
    res.attr("fit")(s.test_x, s.test_y, py::arg("feature_name") = feature);
    return res;
}

}  // namespace

void def_diagnostics(py::object cls) {
    glue::def_method(cls, "get_accuracy(self, model)", get_accuracy);
    glue::def_method(cls,
                     "get_weakness(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins, use_test)",
                     get_weakness);
    glue::def_method(cls, "get_overfitting(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins)",
                     get_overfitting);
    glue::def_method(cls, "get_resilience(self, model, sample_feature)", get_resilience);
}

}  // namespace orvex::experiment
