// The eighteen views of CheckupDesk: run guard, task guard, one call of the kept
// object, a new envelope, the graph call.
#include <string>

#include "glue/html.hpp"
#include "glue/widget_areas.hpp"
#include "glue/figure.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"
#include "module.hpp"
#include "shared/board_widgets.hpp"
#include "shared/desk_views.hpp"

namespace orvex::checkup_desk {

namespace {

using shared::has_run;

// A new ResultEnvelope: key, model, input, value.
py::dict envelope(py::handle self, const char* key, py::object input, py::object value) {
    // The drawing methods of the graph classes take this one dict, so each view gathers its result
    // here before it draws. key is the name model_diagnose uses for the view, which can differ
    // from the method's: residual_plot sends "accuracy_residual". input holds the settings the
    // view was given, or None when there are none to report.
    py::dict env;
    env["key"] = key;
    env["model"] = self.attr("model");
    env["input"] = input;
    env["value"] = value;
    return env;
}

// The kept object wraps the one that has the diagnose_ methods. The views call this only after
// has_run has confirmed that reliability_obj is there.
py::object reliability_of(py::handle self) { return self.attr("reliability_obj").attr("reliability"); }

bool is_regression_model(py::handle self) {
    // Asks the estimator inside the registered pipeline, so the answer does not depend on a run
    // having been made.
    py::object est = pipeline_of(self).attr("estimator");
    return glue::task_of(est) == glue::Task::Regressor;
}

// The guard of the views that compare classifiers only.
bool says_classifier_only(py::handle self) {
    // Returns true when the view should stop, after printing the reason. A regressor is a normal
    // case here, so the caller returns None instead of raising.
    if (!is_regression_model(self)) return false;
    py::print("Only support classifier");
    return true;
}

// The names of the kept sweep's columns; a sweep built without names falls back to the
// model's.
py::list sweep_features(py::handle self) {
    py::object names = glue::attr_or_none(self.attr("resilience_obj"), "feature_names");
    // The sweep's own names come first because the shift frame is built from its columns, and the
    // feature has to match one of those.
    return names.is_none() ? model_features(self) : py::list(names);
}

// A returned sentence replaces the figure by an info notification.
void notify_if_text(py::object result) {
    // The region drawers give back text when there is nothing to draw. Any other return value
    // means that the figure has been drawn, and it is ignored.
    if (!py::isinstance<py::str>(result)) return;
    // Has to come before the display call: clearing afterwards would wipe the notification as
    // well.
    G("clear_output")();
    glue::display(shared::notification(glue::str_text(result), "info"));
}

// ---- resilience -------------------------------------------------------------------

py::object resilience_perf(const Args& a) {
    py::object self = a.self();
    // has_run comes first in the views that read a kept object: when it answers false, the view
    // returns None before touching an attribute that may not exist. The third argument names the
    // run the user is told to call.
    if (!has_run(self, "resilience_obj", "resilience")) return py::none();
    py::object value = self.attr("resilience_obj").attr("diagnose_perf")();
    // The whole sweep is drawn, so there is no setting to record and input is None.
    G("ResilienceGraph").attr("plot_perf")(envelope(self, "resilience_perf", py::none(), value), a["figsize"]);
    return py::none();
}

// The three views of one ratio. A sweep that answers None (a ratio outside the sweep,
// a multi-model sweep) has printed why; there is nothing to draw.
py::object per_ratio_view(const Args& a, const char* plot_type, const char* key, const char* drawer,
                          bool with_feature) {
    py::object self = a.self();
    if (!has_run(self, "resilience_obj", "resilience")) return py::none();
    // The shift frame is drawn by that feature's column: None or an unknown name is refused here.
    py::object feature = a["show_feature"];
    // The returned value replaces the argument, so the sweep, the envelope and the graph all see
    // the spelling of the column. An integer label 0 becomes "0" when the sweep knows its columns
    // as text.
    if (with_feature) feature = require_shift_feature(sweep_features(self), feature, "show_feature");
    // plot_type decides what the sweep computes and drawer which graph method receives it. The two
    // are passed in as a pair and must belong together.
    py::object value = self.attr("resilience_obj")
                           .attr("diagnose_single_separated")(py::arg("alpha") = a["alpha"],
                                                              py::arg("x_feature_name") = feature,
                                                              py::arg("plot_type") = plot_type);
    if (value.is_none()) return py::none();
    // Reports the ratio in each of the three views, and the feature only where it was used. The
    // PSI view passes show_feature to the sweep unchecked and leaves it out of the envelope.
    py::dict input(py::arg("alpha") = a["alpha"]);
    if (with_feature) input["show_feature"] = feature;
    G("ResilienceGraph").attr(drawer)(envelope(self, key, input, value), a["figsize"]);
    return py::none();
}

// ---- reliability ------------------------------------------------------------------

py::object reliability_psi(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    py::object value = reliability_of(self).attr("diagnose_psi")(a["threshold_ratio"]);
    // The setting is called threshold in this envelope but threshold_ratio in the one of
    // reliability_marginal. The graph methods receive these keys as they stand, so a rename has to
    // be made on both sides.
    py::dict input(py::arg("threshold") = a["threshold_ratio"]);
    G("ReliabilityGraph").attr("plot_psi")(envelope(self, "reliability_psi", input, value),
                                           py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object reliability_perf(const Args& a) {
    py::object self = a.self();
    // The order of the two guards matters to the user: with no run kept, || stops at the first and
    // only the request to run is printed. For a regressor with a kept run, only the classifier
    // sentence appears.
    if (!has_run(self, "reliability_obj", "reliability") || says_classifier_only(self)) return py::none();
    py::object value = reliability_of(self).attr("diagnose_perf")(a["bins"]);
    py::dict input(py::arg("bins") = a["bins"]);
    G("ReliabilityGraph").attr("plot_perf")(envelope(self, "reliability_perf", input, value),
                                            py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object reliability_calibration(const Args& a) {
    py::object self = a.self();
    // The same pair of guards as in reliability_perf. model_diagnose sets no ClassifierOnly flag
    // for this view, since it has no bins check to skip, and leaves the refusal to this line.
    if (!has_run(self, "reliability_obj", "reliability") || says_classifier_only(self)) return py::none();
    py::object value = reliability_of(self).attr("diagnose_calibration")();
    G("ReliabilityGraph").attr("plot_calibration")(envelope(self, "reliability_calibration", py::none(), value),
                                                   py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object reliability_marginal(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    // No classifier guard here, because the share of unreliable rows by bin exists for both kinds
    // of model. The feature name is passed on as given.
    py::object value = reliability_of(self).attr("diagnose_marginal")(
        a["feature_name"], py::arg("bins") = a["bins"], py::arg("threshold_ratio") = a["threshold_ratio"]);
    // All three settings go into the envelope, so the graph can label the figure without asking
    // the desk.
    py::dict input(py::arg("feature") = a["feature_name"], py::arg("bins") = a["bins"],
                   py::arg("threshold_ratio") = a["threshold_ratio"]);
    G("ReliabilityGraph").attr("plot_marginal")(envelope(self, "reliability_marginal", input, value),
                                                py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object reliability_result(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    py::object value = reliability_of(self).attr("diagnose_result")();
    py::dict env = envelope(self, "reliability_result", py::none(), value);
    py::object result = env["value"];
    // The title does two jobs: it is the printed heading, and it tells which kind of result the
    // dict holds.
    py::object title = result["title"];
    // Four decimals tell the numbers apart; the returned data keeps them whole.
    auto line = [&](const char* label, const char* entry) {
        // Rounds for printing only: an entry of 0.123456 is shown as 0.1235 while the dict keeps
        // 0.123456.
        py::print(py::str(label) + py::str(glue::builtin("round")(result[entry], 4)));
    };
    py::print(title);
    // A result titled "Brier Loss:" has the entries Original and Calibrated. Any other title is
    // taken as a conformal result with a coverage entry, so a new kind of result needs its own
    // branch.
    if (glue::truth(glue::rich_compare(title, py::str("Brier Loss:"), Py_EQ))) {
        line("Original: ", "Original");
        line("Calibrated: ", "Calibrated");
    } else {
        line("Empirical Coverage: ", "coverage");
        // Prediction sets of a model of more than two classes are measured by their size.
        if (py::dict(result).contains("set_size"))
            line("Average Set Size: ", "set_size");
        else
            line("Average Bandwidth: ", "bandwidth");
    }
    // Printing has already happened, so return_data only adds the returned dict and does not
    // replace the output.
    if (!glue::truth(a["return_data"])) return py::none();
    // The reliability object may keep the dict it handed out: the copy loses the title.
    py::object data = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(result);
    // The title is a printed heading, not a figure, so it is left out of the returned data.
    // PyObject_DelItem reports failure as -1 with a Python error set, hence the checked_call; the
    // temporary key string lives until the call is over.
    glue::checked_call(PyObject_DelItem(data.ptr(), py::str("title").ptr()));
    return data;
}

// ---- robustness -------------------------------------------------------------------

py::object robustness_perf(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "robustness_obj", "robustness")) return py::none();
    // The noise levels were fixed by the step given to the run. Drawing with another step means
    // calling robustness again.
    py::object value = self.attr("robustness_obj").attr("diagnose_perf")();
    G("RobustnessGraph").attr("plot_perf")(envelope(self, "robustness_perf", py::none(), value),
                                           py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object robustness_perf_worst(const Args& a) {
    py::object self = a.self();
    // Comes before the run guard, so a share outside (0, 1] is an error even on a desk with no
    // robustness run. model_diagnose makes the same check earlier, but a direct call reaches only
    // this one.
    require_worst_share(a["alpha"], "alpha");
    if (!has_run(self, "robustness_obj", "robustness")) return py::none();
    // The share is called alpha on the desk and worst_ratio on the kept object. The x axis is
    // fixed to the noise level.
    py::object value = self.attr("robustness_obj")
                           .attr("diagnose_perf_worst")(py::arg("worst_ratio") = a["alpha"],
                                                        py::arg("xaxis") = "noise_level");
    py::dict input(py::arg("alpha") = a["alpha"]);
    G("RobustnessGraph").attr("plot_perf_worst")(envelope(self, "robustness_perf_worst", input, value),
                                                 py::arg("figsize") = a["figsize"]);
    return py::none();
}

// ---- weak spots and overfit regions -------------------------------------------------

struct RegionViews {
    // The attribute in which the run keeps its result. It must be the name that weakspot or
    // overfitting sets in desk.cpp.
    const char* kept;
    // The run's method name, for the message has_run prints.
    const char* run;
    // f1 and f2 are names of attributes, not features: the views look them up on self to get the
    // pair that the run stored.
    const char* f1;
    const char* f2;
    // The two keys go into the envelope and follow the show names of model_diagnose, one for the
    // figure and one for the table.
    const char* plot_key;
    const char* result_key;
    // The graph class as module.cpp binds it, looked up with G when the view runs.
    const char* graph;
    // The figure method of that class. The table needs no field, since both classes use
    // plot_result.
    const char* drawer;
    bool searched_side;  // the result's envelope tells the printer which rows were searched
};

constexpr RegionViews kWeakspot{.kept = "weakspot_obj", .run = "weakspot", .f1 = "weakspot_f1",
                                .f2 = "weakspot_f2", .plot_key = "weakspot_plot", .result_key = "weakspot_result",
                                .graph = "WeakspotGraph", .drawer = "plot_weakspot", .searched_side = true};
// Two spellings meet here: the attributes and the run say "overfitting", while the keys and the
// drawer say "overfit". They are looked up as text, so a mix-up would show only when a view is
// called.
constexpr RegionViews kOverfit{.kept = "overfitting_obj", .run = "overfitting", .f1 = "overfitting_f1",
                               .f2 = "overfitting_f2", .plot_key = "overfit_plot", .result_key = "overfit_result",
                               .graph = "OverfitGraph", .drawer = "plot_overfit", .searched_side = false};

py::object region_plot(const Args& a, const RegionViews& v, bool pass_plot_response) {
    py::object self = a.self();
    if (!has_run(self, v.kept, v.run)) return py::none();
    // Passes the pair stored by the run, so the figure is about the features that were searched. A
    // second feature of None means one-feature slicing.
    py::object value = self.attr(v.kept).attr("diagnose_plot")(self.attr(v.f1), self.attr(v.f2));
    py::dict env = envelope(self, v.plot_key, py::none(), value);
    py::object drawer = G(v.graph).attr(v.drawer);
    // Only the weakspot drawer is given plot_response, always as false. The overfit drawer is
    // called without that keyword.
    if (pass_plot_response)
        notify_if_text(drawer(env, py::arg("plot_response") = false, py::arg("figsize") = a["figsize"]));
    else
        notify_if_text(drawer(env, py::arg("figsize") = a["figsize"]));
    return py::none();
}

// The region table as the views show it: the measures and the gap, the numbers a user reads
// first, right after the region's number, then the bounds and the counts. The table a caller
// receives keeps its own order.
py::object read_first(py::object table) {
    // Anything but a DataFrame is handed back untouched, as there are no columns to reorder.
    if (!py::isinstance(table, G("pd").attr("DataFrame"))) return table;
    // The column names are needed only to find "#Train"; the reordering itself works with
    // positions.
    py::list names = table.attr("columns").attr("tolist")();
    // Starts at the number of columns, an index no column has, which stands for "not found". If
    // the name occurs more than once, the last one wins.
    std::size_t counts = names.size();  // the last count column, "#Train"
    for (std::size_t i = 0; i < names.size(); ++i)
        if (glue::eq(names[i], "#Train")) counts = i;
    // Covers two cases with one test: "#Train" is missing, or it is the last column and nothing
    // follows it. With 6 columns these are 6 + 1 >= 6 and 5 + 1 >= 6, and the table stays as it
    // is.
    if (counts + 1 >= names.size()) return table;
    py::list order;
    // The columns after the counts go first, then the rest in their old order. With 6 columns and
    // "#Train" at position 3, order becomes [4, 5, 0, 1, 2, 3].
    for (std::size_t i = counts + 1; i < names.size(); ++i) order.append(i);
    for (std::size_t i = 0; i <= counts; ++i) order.append(i);
    // Selecting by position with iloc works even if two columns share a name. The result is
    // another frame, so the table passed in keeps its order.
    return table.attr("iloc")[py::make_tuple(glue::full_slice(), order)];
}

py::object region_result(const Args& a, const RegionViews& v) {
    py::object self = a.self();
    if (!has_run(self, v.kept, v.run)) return py::none();
    py::object value = self.attr(v.kept).attr("diagnose_result")(self.attr(v.f1), self.attr(v.f2));
    // The cut-off came from the rows the run searched: the printer says which.
    py::object input = py::none();
    // Read from the kept result, not from the call's arguments: the table view has no use_test of
    // its own, and the heading has to name the rows that were really searched.
    if (v.searched_side) input = py::dict(py::arg("use_test") = self.attr(v.kept).attr("use_test"));
    // This reference is what return_data gives back at the end. It is taken before value is
    // replaced by a copy, so the caller gets the original table, or the original sentence, and not
    // the version prepared for display.
    py::object data = value["data"];
    // A run without regions says so in the figure view; the table view keeps the cut-off
    // line and shows an empty element in the table's place, so the sentence shows once.
    if (py::isinstance<py::str>(data)) {
        value = glue::builtin("dict")(value);  // the run's own result stays as it is
        // The printer still expects something it can display under "data", so the sentence is
        // replaced by a widget with no visible content.
        value["data"] = py::module_::import("ipywidgets").attr("HTML")(py::arg("value") = "");
    } else {
        // Long feature names shortened in the bound headers, whole in their tooltips.
        value = glue::builtin("dict")(value);
        // First the column order, then the headers. Because value is already a copy, setting
        // "data" leaves the dict of the run unchanged, and showing the table again starts from the
        // same original.
        value["data"] = glue::table_with_short_headers(read_first(data));
    }
    G(v.graph).attr("plot_result")(envelope(self, v.result_key, input, value));
    // The table has been shown by now. A caller who asked for data gets a DataFrame when there are
    // regions and a string when there are none, so code that uses the result should test for text.
    if (!glue::truth(a["return_data"])) return py::none();
    return data;
}

// ---- residuals and accuracy ---------------------------------------------------------

py::object residual_plot(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "residual_obj", "residual")) return py::none();
    // The feature is chosen per call and not by the run, so one kept residual run serves figures
    // for several features.
    py::object value = self.attr("residual_obj").attr("diagnose_residual")(py::arg("feature_name") = a["feature"]);
    py::dict input(py::arg("feature") = a["feature"]);
    G("ResidualGraph").attr("plot_residual")(envelope(self, "accuracy_residual", input, value),
                                             py::arg("figsize") = a["figsize"]);
    return py::none();
}

py::object accuracy_result(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "accuracy_obj", "accuracy")) return py::none();
    // The scores and their metric names come straight from the kept object; nothing is computed
    // again here.
    auto [metrics_list, scoring] = glue::attrs(self.attr("accuracy_obj"), "metrics_list", "scoring");
    py::dict value;
    value["data"] = scoring;
    value["col"] = metrics_list;
    py::dict env = envelope(self, "accuracy_result", py::none(), value);
    py::object v = env["value"];
    // The rows in scoring start with their label, so the column names need one more entry at the
    // front. Metrics [MSE, MAE, R2] give the columns [" ", MSE, MAE, R2].
    py::object columns = glue::list_of({py::str(" ")}) + v["col"];
    py::object table = G("pd").attr("DataFrame")(v["data"], py::arg("columns") = columns);
    // Shown with its rows named Train, Test and Gap in place of a 0, 1, 2 index.
    glue::display(table.attr("set_index")(py::str(" ")).attr("rename_axis")(py::none()));
    // The cast gives both branches of the conditional the same type, py::object.
    return glue::truth(a["return_data"]) ? table : py::object(py::none());
}

// The experiment's classes in the order of their codes (sorted, as the data set codes them).
py::object class_labels(py::handle self) {
    py::object data = self.attr("experiment").attr("data");
    py::object target = data.attr("df")[data.attr("target_feature")];
    // Missing values go first, since they are not a class and cannot be sorted together with text.
    // A target of ["yes", "no", NaN, "yes"] gives ["no", "yes"], so position 0 is the name for
    // code 0.
    return glue::builtin("sorted")(target.attr("dropna")().attr("unique")().attr("tolist")());
}

py::object accuracy_plot(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "accuracy_obj", "accuracy")) return py::none();
    // Decided by the experiment's task type, where the reliability views ask the estimator. It
    // comes before diagnose_plot, so nothing is computed for a regression.
    if (glue::truth(glue::rich_compare(self.attr("experiment").attr("task_type"), py::str("Regression"), Py_EQ))) {
        py::print("Not supported for regression");
        return py::none();
    }
    // A copy of the record, with the classes as the user named them: the model sees their codes.
    py::dict value = self.attr("accuracy_obj").attr("diagnose_plot")().attr("copy")();
    // Added to the copy only, so the kept record does not gain an entry. The list position is the
    // class code, so the order must not be changed on the way to the graph.
    value["class_labels"] = class_labels(self);
    G("AccuracyGraph").attr("plot_accuracy")(envelope(self, "accuracy_plot", py::none(), value));
    return py::none();
}

}  // namespace

constexpr const char* kView_resilience_perf = R"doc(Draw the score on the worst 10%, 20%, ..., 100% of the rows.

Needs its run first (here: `resilience("None")`); without it, prints "Please run ...() first".

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.resilience("None")
>>> desk.resilience_perf(figsize=(5, 4))
)doc";
// The sweep decides which shares are valid. For one it does not hold it prints the reason and
// answers None, and per_ratio_view then returns without drawing.
constexpr const char* kView_resilience_density_shift = R"doc(Draw one feature's density, the worst share of the rows against all.

Needs its run first (here: `resilience("None")`); without it, prints "Please run ...() first".

Parameters
----------
show_feature : str
    The feature drawn.
alpha : Number
    The worst share, one of 0.1, 0.2, ..., 1.0.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.resilience("None")
>>> desk.resilience_density_shift("b", 0.1)
)doc";
constexpr const char* kView_resilience_histogram_shift = R"doc(Draw one feature's histogram, the worst share of the rows against all.

Needs its run first (here: `resilience("None")`); without it, prints "Please run ...() first".

Parameters
----------
show_feature : str
    The feature drawn.
alpha : Number
    The worst share, one of 0.1, 0.2, ..., 1.0.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.resilience("None")
>>> desk.resilience_histogram_shift("b", 0.1)
)doc";
// show_feature stays in the signature so that the three views by ratio can be called in the same
// way; the example passes None for it.
constexpr const char* kView_resilience_psi = R"doc(Draw the features' PSI, the worst share of the rows against all.

Needs its run first (here: `resilience("None")`); without it, prints "Please run ...() first".

Parameters
----------
show_feature : str
    Not used (the view ranks every feature).
alpha : Number
    The worst share, one of 0.1, 0.2, ..., 1.0.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.resilience("None")
>>> desk.resilience_psi(None, 0.2)
)doc";
constexpr const char* kView_reliability_psi = R"doc(Draw the features' PSI, the unreliable test rows against all.

Needs its run first (here: `reliability(0.1)`); without it, prints "Please run ...() first".

Parameters
----------
threshold_ratio : Number
    Rows whose interval width exceeds this ratio times the mean width are unreliable.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.reliability(0.1)
>>> desk.reliability_psi(1.1)
)doc";
constexpr const char* kView_reliability_perf = R"doc(Draw a classifier's score by confidence bin (a regressor: a sentence).

Needs its run first (here: `reliability(0.1)`); without it, prints "Please run ...() first".

Parameters
----------
bins : Int, default 20
    Confidence bins.
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.reliability(0.1)
>>> desk.reliability_perf()                          # a regressor here
Only support classifier
)doc";
constexpr const char* kView_reliability_calibration = R"doc(Draw the calibration of the conformal intervals.

Needs its run first (here: `reliability(0.1)`); without it, prints "Please run ...() first".

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.reliability(0.1)
>>> desk.reliability_calibration()                   # a regressor here
Only support classifier
)doc";
constexpr const char* kView_reliability_marginal = R"doc(Draw one feature's share of unreliable test rows by bin.

Needs its run first (here: `reliability(0.1)`); without it, prints "Please run ...() first".

Parameters
----------
feature_name : str
    The feature drawn.
bins : Int
    Bins of the feature.
threshold_ratio : Number
    The unreliable rows' width ratio, as in `reliability_psi`.
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.reliability(0.1)
>>> desk.reliability_marginal("b", 10, 1.1)
)doc";
constexpr const char* kView_reliability_result = R"doc(Print the conformal interval's level, coverage and bandwidth.

Needs its run first (here: `reliability(0.1)`); without it, prints "Please run ...() first".

Parameters
----------
return_data : bool, default False
    Also return them.

Returns
-------
result : None or dict
    With `return_data`: the interval's figures ("coverage", "bandwidth", ...).

Examples
--------
>>> desk.reliability(0.1)
>>> desk.reliability_result()
Split Conformal Interval at Level 0.9:
...
)doc";
constexpr const char* kView_robustness_perf = R"doc(Draw the score as the perturbed features get growing noise.

Needs its run first (here: `robustness("All Features", 0.01)`); without it, prints "Please run ...() first".

Parameters
----------
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.robustness("All Features", 0.01)
>>> desk.robustness_perf()
)doc";
constexpr const char* kView_robustness_perf_worst = R"doc(Draw the score under noise on the worst share of the rows.

Needs its run first (here: `robustness("All Features", 0.01)`); without it, prints "Please run ...() first".

Parameters
----------
alpha : Number
    The worst share, in (0, 1].
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.robustness("All Features", 0.01)
>>> desk.robustness_perf_worst(0.2)
)doc";
constexpr const char* kView_weakspot_plot = R"doc(Draw the weak-region figure of the kept search.

Needs its run first (here: `weakspot("b", None, "histogram", 1.1, 20, 10, True)`); without it, prints "Please run ...() first".

Parameters
----------
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.weakspot("b", None, "histogram", 1.1, 20, 10, True)
>>> desk.weakspot_plot(figsize=(5, 4))
)doc";
// With return_data the sentence comes back as a str, a case region_result handles apart from the
// table.
constexpr const char* kView_weakspot_result = R"doc(Print the cut-off and show the weak-region table of the kept search.

Needs its run first (here: `weakspot("b", None, "histogram", 1.1, 20, 10, True)`); without it, prints "Please run ...() first".

Parameters
----------
return_data : bool, default False
    Also return the table.

Returns
-------
table : None or DataFrame or str
    With `return_data`: the region table, or "No weak regions detected.".

Examples
--------
>>> desk.weakspot("b", None, "histogram", 1.1, 20, 10, True)
>>> desk.weakspot_result()
Weak Regions cut-off at test MSE: ...
...
)doc";
constexpr const char* kView_overfitting_plot = R"doc(Draw the overfit-region figure of the kept search.

Needs its run first (here: `overfitting("b", None, "histogram", 1.1, 20, 10)`); without it, prints "Please run ...() first".

Parameters
----------
figsize : Size, default (8, 9)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.overfitting("b", None, "tree", 1.0, 10, 10)
>>> desk.overfitting_plot(figsize=(5, 4))
)doc";
constexpr const char* kView_overfitting_result = R"doc(Print the cut-off and show the overfit-region table of the kept search.

Needs its run first (here: `overfitting("b", None, "histogram", 1.1, 20, 10)`); without it, prints "Please run ...() first".

Parameters
----------
return_data : bool, default False
    Also return the table.

Returns
-------
table : None or DataFrame or str
    With `return_data`: the region table, or "No Overfit regions detected.".

Examples
--------
>>> desk.overfitting("b", None, "histogram", 1.1, 20, 10)
>>> desk.overfitting_result()
Overfit Regions cut-off at test - train MSE gap: ...
...
)doc";
constexpr const char* kView_residual_plot = R"doc(Draw the residuals against one feature.

Needs its run first (here: `residual()`); without it, prints "Please run ...() first".

Parameters
----------
feature : str
    The feature on the x axis.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn.

Examples
--------
>>> desk.residual()
>>> desk.residual_plot("a")
)doc";
constexpr const char* kView_accuracy_result = R"doc(Show the score table: train, test and gap per metric.

Needs its run first (here: `accuracy()`); without it, prints "Please run ...() first".

Parameters
----------
return_data : bool, default False
    Also return the table.

Returns
-------
table : None or DataFrame
    With `return_data`: the table, one row per side, one column per metric.

Examples
--------
>>> desk.accuracy()
>>> desk.accuracy_result()
            MSE       MAE        R2
Train  0.062268  0.149323  0.598470
...
)doc";
constexpr const char* kView_accuracy_plot = R"doc(Draw a classifier's precision-recall curve, ROC curve and confusion matrix.

Needs its run first (here: `accuracy()`); without it, prints "Please run ...() first".

Returns
-------
None
    For a regressor, prints "Not supported for regression".

Examples
--------
>>> desk.accuracy()
>>> desk.accuracy_plot()
Not supported for regression
)doc";

void def_resilience_views(py::object cls) {
    // The views with a figsize are defined through def_view and the ones without through
    // def_method; a new view should follow the same split.
    glue::def_view(cls, "resilience_perf(self, figsize=(8, 6))",
                   desk_view("resilience", resilience_perf), kView_resilience_perf);
    glue::def_view(cls, "resilience_density_shift(self, show_feature, alpha, figsize=(8, 6))",
                   desk_view("resilience", [](const Args& a) {
        // The arguments are the sweep's plot type, the envelope key, the graph method and whether
        // a feature is needed. Only the first follows the method's word order, density_shift; the
        // other two say shift_density.
        return per_ratio_view(a, "density_shift", "resilience_shift_density", "plot_shift_density", true);
                   }), kView_resilience_density_shift);
    glue::def_view(cls, "resilience_histogram_shift(self, show_feature, alpha, figsize=(8, 6))",
                   desk_view("resilience", [](const Args& a) {
        return per_ratio_view(a, "histogram_shift", "resilience_shift_histogram", "plot_shift_histogram", true);
                   }), kView_resilience_histogram_shift);
    glue::def_view(cls, "resilience_psi(self, show_feature, alpha, figsize=(8, 6))",
                   desk_view("resilience", [](const Args& a) {
        // false turns off the feature check, which is why None is accepted as show_feature in this
        // view alone.
        return per_ratio_view(a, "psi", "resilience_psi", "plot_psi", false);
                   }), kView_resilience_psi);
}

void def_reliability_views(py::object cls) {
    glue::def_view(cls, "reliability_psi(self, threshold_ratio, figsize=(8, 6))",
                   desk_view("reliability", reliability_psi), kView_reliability_psi);
    // These defaults, 20 bins and a taller figure, apply to direct calls only; model_diagnose
    // passes both values itself.
    glue::def_view(cls, "reliability_perf(self, bins=20, figsize=(8, 9))",
                   desk_view("reliability", reliability_perf), kView_reliability_perf);
    glue::def_view(cls, "reliability_calibration(self, figsize=(8, 6))",
                   desk_view("reliability", reliability_calibration), kView_reliability_calibration);
    glue::def_view(cls, "reliability_marginal(self, feature_name, bins, threshold_ratio, figsize=(8, 9))",
                   desk_view("reliability", reliability_marginal), kView_reliability_marginal);
    // Prints text and draws no figure, so there is no figsize to declare.
    glue::def_method(cls, "reliability_result(self, return_data=False)",
                     desk_view("reliability", reliability_result), kView_reliability_result);
}

void def_robustness_views(py::object cls) {
    glue::def_view(cls, "robustness_perf(self, figsize=(8, 6))",
                   desk_view("robustness", robustness_perf), kView_robustness_perf);
    // alpha has no default here, so a direct caller must choose the share; through model_diagnose
    // it is 0.1 unless given.
    glue::def_view(cls, "robustness_perf_worst(self, alpha, figsize=(8, 6))",
                   desk_view("robustness", robustness_perf_worst), kView_robustness_perf_worst);
}

void def_weakspot_views(py::object cls) {
    // The lambda binds the shared region_plot to the weakspot names, and true adds the
    // plot_response keyword that this drawer takes. "weakspot" must be the same run name as in
    // kWeakspot, because desk_view and has_run each use their own copy.
    glue::def_view(cls, "weakspot_plot(self, figsize=(8, 9))",
                   desk_view("weakspot", [](const Args& a) { return region_plot(a, kWeakspot, true); }), kView_weakspot_plot);
    glue::def_method(cls, "weakspot_result(self, return_data=False)",
                     desk_view("weakspot", [](const Args& a) { return region_result(a, kWeakspot); }), kView_weakspot_result);
}

void def_overfitting_views(py::object cls) {
    // Same shared code with the overfit names; false because the call to plot_overfit goes without
    // plot_response.
    glue::def_view(cls, "overfitting_plot(self, figsize=(8, 9))",
                   desk_view("overfitting", [](const Args& a) { return region_plot(a, kOverfit, false); }), kView_overfitting_plot);
    glue::def_method(cls, "overfitting_result(self, return_data=False)",
                     desk_view("overfitting", [](const Args& a) { return region_result(a, kOverfit); }), kView_overfitting_result);
}

void def_residual_views(py::object cls) {
    // feature has no default: the residuals are always drawn against one feature, chosen at the
    // call.
    glue::def_view(cls, "residual_plot(self, feature, figsize=(8, 6))",
                   desk_view("residual", residual_plot), kView_residual_plot);
}

void def_accuracy_views(py::object cls) {
    glue::def_method(cls, "accuracy_result(self, return_data=False)", desk_view("accuracy", accuracy_result), kView_accuracy_result);
    // Takes neither figsize nor return_data, which is why its entry in kShows has 0 for its
    // checks.
    glue::def_method(cls, "accuracy_plot(self)", desk_view("accuracy", accuracy_plot), kView_accuracy_plot);
}

}  // namespace orvex::checkup_desk
