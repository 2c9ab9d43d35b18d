// CheckupDesk: the constructor, the seven runs and model_diagnose.
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"
#include "module.hpp"

namespace orvex::checkup_desk {

namespace {

using glue::eq;

// Runs a registered model's diagnostics by asking the experiment for each one and keeping the
// answer on the Python object, in attributes such as accuracy_obj that the views read later. A run
// must therefore come before its views, and the constructor before both, since it stores the
// experiment, the model name and the numeric feature list. model_diagnose does the whole sequence
// in one call: it finds the requested name in kShows, makes the checks flagged there, then lets
// that entry call the run and its view as methods of self. register_checkup_desk binds it all to
// the class.
py::object init(const Args& a) {
    py::object self = a.self();
    // Checked before anything is kept, so a refused name leaves no attributes on the desk.
    glue::check_model_name(a["model"], "model");
    // Puts experiment and model on self; the next statement and the seven runs read them back from
    // there, so this has to come first.
    glue::keep_args(a, {"experiment", "model"});
    auto [inactive_feature, nfeature_names] =
        glue::attrs(self.attr("experiment").attr("data"), "inactive_feature", "nfeature_names");
    py::list numeric;
    // Keeps the order of nfeature_names and drops the inactive ones: with names [a, b, c] and b
    // inactive the list becomes [a, c].
    for (py::handle name : nfeature_names)
        if (!glue::contains(inactive_feature, name)) numeric.append(name);
    // Filled once, at construction. robustness passes it to the experiment as it stands when the
    // caller asks for "All Features".
    self.attr("numer_feature_lis") = numeric;
    return py::none();
}

py::object accuracy(const Args& a) {
    py::object self = a.self();
    // Replaces what an earlier accuracy run kept. accuracy_result and accuracy_plot look for
    // exactly this attribute name, so renaming it here means renaming it there.
    self.attr("accuracy_obj") = self.attr("experiment").attr("get_accuracy")(self.attr("model"));
    return py::none();
}

py::object residual(const Args& a) {
    py::object self = a.self();
    // use_test is passed by keyword. Called directly, the run defaults to False, while
    // model_diagnose hands over its own default of True, so the two routes show different rows
    // unless the caller says which.
    self.attr("residual_obj") =
        self.attr("experiment").attr("get_residual")(self.attr("model"), py::arg("use_test") = a["use_test"]);
    return py::none();
}

py::object reliability(const Args& a) {
    py::object self = a.self();
    // alpha is the only setting a caller controls; depth is fixed at 7 for each reliability run.
    // The range of alpha, above 0 and below 1, is written in the signature given to def_method.
    self.attr("reliability_obj") = self.attr("experiment").attr("get_reliability")(
        self.attr("model"), py::arg("alpha") = a["alpha"], py::arg("depth") = 7);
    return py::none();
}

py::object resilience(const Args& a) {
    py::object self = a.self();
    py::object feature = a["sample_feature"];
    // The text "None" is the default of immu_feature in model_diagnose, so it has to become a real
    // None before the experiment sees it. A Python None passes through unchanged.
    if (eq(feature, "None")) feature = py::none();
    self.attr("resilience_obj") = self.attr("experiment").attr("get_resilience")(self.attr("model"), feature);
    return py::none();
}

py::object robustness(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    // The text stands for the numeric features gathered by the constructor. Other values are
    // checked as feature names and then handed on in the form the caller gave, a single name or a
    // list.
    if (eq(feature, "All Features"))
        feature = self.attr("numer_feature_lis");
    else
        glue::feature_names_arg(feature, "feature");
    self.attr("robustness_obj") =
        self.attr("experiment").attr("get_robust")(self.attr("model"), feature, a["step"]);
    return py::none();
}

// "None", or the first feature again, means one-feature slicing.
py::object second_feature(py::object f1, py::object f2) {
    if (eq(f2, "None")) return py::none();
    if (glue::truth(glue::rich_compare(f2, f1, Py_EQ))) return py::none();
    // A Python None also ends here and is returned as it is, so one-feature slicing reaches the
    // experiment in one form. With feature1 "b", a feature2 of "b" gives None and a feature2 of
    // "a" gives "a".
    return f2;
}

py::object weakspot(const Args& a) {
    py::object self = a.self();
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    // The pair is kept next to the result because the views pass it back to the kept object. It is
    // the normalised pair: weakspot("b", "b", ...) keeps "b" and None.
    glue::set_attrs(self, {{"weakspot_f1", f1}, {"weakspot_f2", f2}});
    // The desk's argument names differ from the experiment's: threshold goes in as threshold_ratio
    // and support as min_support. Passing by keyword keeps that mapping independent of the order
    // of get_weakness's parameters.
    self.attr("weakspot_obj") = self.attr("experiment").attr("get_weakness")(
        self.attr("model"), py::arg("fidx1") = f1, py::arg("fidx2") = f2, py::arg("method") = a["method"],
        py::arg("threshold_ratio") = a["threshold"], py::arg("min_support") = a["support"],
        py::arg("n_bins") = a["n_bins"], py::arg("use_test") = a["use_test"]);
    return py::none();
}

py::object overfitting(const Args& a) {
    py::object self = a.self();
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    // Separate attributes from the weakspot pair, so that a desk can hold both searches at once,
    // each with its own features.
    glue::set_attrs(self, {{"overfitting_f1", f1}, {"overfitting_f2", f2}});
    // Same mapping as in weakspot but without use_test: the search is about the gap between test
    // and training scores, so there is no side to choose.
    self.attr("overfitting_obj") = self.attr("experiment").attr("get_overfitting")(
        self.attr("model"), py::arg("fidx1") = f1, py::arg("fidx2") = f2, py::arg("method") = a["method"],
        py::arg("threshold_ratio") = a["threshold"], py::arg("min_support") = a["support"],
        py::arg("n_bins") = a["n_bins"]);
    return py::none();
}

}  // namespace

// The run's name is passed twice, and a view gives the same name to desk_view; the two must agree,
// since that name is what ties a view to the run it may have to repeat.
glue::Impl desk_run(const char* run, glue::Impl impl) {
    return shared::kept_run(run, run, std::move(impl), shared::experiment_sources());
}

// Takes the name of the run, not of the view: resilience_perf and resilience_psi both pass
// "resilience".
glue::Impl desk_view(const char* run, glue::Impl view) {
    return shared::kept_run_view(run, std::move(view), shared::experiment_sources());
}

py::object pipeline_of(py::handle self) {
    // Read from the experiment at each call instead of being kept on the desk, so callers see the
    // pipeline that is registered under the model's name at that moment.
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    return experiment.attr("registered_pipeline")[model];
}

py::list model_features(py::handle self) {
    // Gives the shift check in model_diagnose its list of names, and serves as the fallback of
    // sweep_features when a sweep carries none.
    return py::list(pipeline_of(self).attr("get_feature_names")());
}

// The feature as the names spell it: a sweep over non-text labels knows them as their text.
py::object require_shift_feature(py::handle names, py::handle feature, const char* arg) {
    py::list known(py::reinterpret_borrow<py::object>(names));
    // Only a value that is not text, not None and not already known is tried as text. None is left
    // out on purpose: its text is "None", which could match a column of that name and hide a
    // missing argument.
    if (!feature.is_none() && !known.contains(feature) && !py::isinstance<py::str>(feature)) {
        // With names ["0", "1"] and the integer 0, the first lookup misses, the text "0" is found,
        // and "0" is returned for use as the column name.
        py::str text(feature);
        if (known.contains(text)) return text;
    }
    // Called for its refusal of an unknown feature; the position it finds is not needed here. What
    // gets past it is returned in the caller's own spelling.
    glue::feature_position(known, feature, arg);
    return py::reinterpret_borrow<py::object>(feature);
}

void require_worst_share(py::handle share, const char* arg) {
    // arg goes into the messages, so the caller passes the name its own user typed, such as
    // "alpha".
    const double v = glue::number(share, arg);
    // Written as a negated range so that NaN is refused too: both comparisons are false for it,
    // and the negation makes the test true. 0 is refused, as an empty share, while 1 is accepted
    // and means all the samples.
    if (!(v > 0.0 && v <= 1.0))
        throw py::value_error(std::string(arg) + " must be a share of the samples in (0, 1], got " +
                              glue::repr_text(share));
}

namespace {

// model_diagnose's arguments, and the two features slice_features names (the second None for
// one-feature slicing).
struct Call {
    // A reference, not a copy: a Call is valid only while the model_diagnose call that built it is
    // running, and must not be stored.
    const Args& a;
    py::object self;
    // Both start as None, and slice2 stays None for a single feature, which is the value weakspot
    // and overfitting take for one-feature slicing.
    py::object slice1 = py::none(), slice2 = py::none();
    // Kept apart from slice1 so that check can tell an absent slice_features from one that was
    // read.
    bool have_slices = false;
};

// The checks a show makes before its run, in this order, and whether its view's result is
// handed back.
enum Check : unsigned { Figsize = 1, ShiftTarget = 2, WorstShare = 4, Slices = 8, Perturbed = 16, TestBins = 32,
                        // Result and ClassifierOnly refuse nothing by themselves. Result lets
                        // model_diagnose return the view's value, and ClassifierOnly switches off
                        // the TestBins check for a regressor. Each value is its own bit, so they
                        // combine with |: Figsize | TestBins | ClassifierOnly is 1 + 32 + 128 =
                        // 161.
                        Result = 64, ClassifierOnly = 128 };

struct Show {
    // The text a caller passes as show. It can differ from the method the entry calls:
    // "overfit_plot" calls overfitting_plot and "accuracy_residual" calls residual_plot.
    const char* name;
    unsigned checks;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need has
    // to come through the Call. Each one calls the run first and its view second, because the view
    // reads what the run kept.
    py::object (*run_and_view)(Call&);
};

const Show kShows[] = {
    {"resilience_perf", Figsize, [](Call& c) {
         // Called as a Python method of self, not as the C++ function, so the call goes through
         // the wrapper that desk_run put around it. The other entries do the same.
         c.self.attr("resilience")(c.a["immu_feature"]);
         return c.self.attr("resilience_perf")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"resilience_shift_density", Figsize | ShiftTarget, [](Call& c) {
         c.self.attr("resilience")(c.a["immu_feature"]);
         // Here alpha is the worst share of the rows. In the reliability entries the same argument
         // is the level given to the run.
         return c.self.attr("resilience_density_shift")(c.a["target_feature"], c.a["alpha"],
                                                        py::arg("figsize") = c.a["figsize"]);
     }},
    {"resilience_shift_histogram", Figsize | ShiftTarget, [](Call& c) {
         c.self.attr("resilience")(c.a["immu_feature"]);
         return c.self.attr("resilience_histogram_shift")(c.a["target_feature"], c.a["alpha"],
                                                          py::arg("figsize") = c.a["figsize"]);
     }},
    {"resilience_psi", Figsize, [](Call& c) {
         c.self.attr("resilience")(c.a["immu_feature"]);
         // target_feature is handed on although this entry lacks ShiftTarget: the PSI view covers
         // the features together and draws no single column, so None is fine.
         return c.self.attr("resilience_psi")(c.a["target_feature"], c.a["alpha"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_perf", Figsize | TestBins | ClassifierOnly, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         // bins and figsize always come from model_diagnose, so its defaults of 10 and (8, 6)
         // apply here, not the 20 and (8, 9) that the view has when called directly.
         return c.self.attr("reliability_perf")(py::arg("bins") = c.a["bins"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_calibration", Figsize, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         return c.self.attr("reliability_calibration")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_psi", Figsize, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         // For the reliability views threshold is the width ratio that marks a row as unreliable;
         // for the region entries below it is the search's threshold_ratio.
         return c.self.attr("reliability_psi")(c.a["threshold"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_marginal", Figsize | TestBins, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         return c.self.attr("reliability_marginal")(c.a["target_feature"], c.a["bins"], c.a["threshold"],
                                                    py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_result", Result, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         return c.self.attr("reliability_result")(c.a["return_data"]);
     }},
    {"robustness_perf", Figsize | Perturbed, [](Call& c) {
         // The run repeats the check of the feature names, because it can also be called directly.
         c.self.attr("robustness")(c.a["perturb_features"], c.a["step"]);
         return c.self.attr("robustness_perf")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"robustness_perf_worst", Figsize | WorstShare | Perturbed, [](Call& c) {
         c.self.attr("robustness")(c.a["perturb_features"], c.a["step"]);
         return c.self.attr("robustness_perf_worst")(c.a["alpha"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"weakspot_plot", Figsize | Slices, [](Call& c) {
         // Passes the slices already split by read_slices, never the raw slice_features. The order
         // must follow the signature of weakspot, since the arguments are positional.
         c.self.attr("weakspot")(c.slice1, c.slice2, c.a["slice_method"], c.a["threshold"], c.a["min_sample"],
                                 c.a["bins"], c.a["use_test"]);
         return c.self.attr("weakspot_plot")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"weakspot_result", Slices | Result, [](Call& c) {
         c.self.attr("weakspot")(c.slice1, c.slice2, c.a["slice_method"], c.a["threshold"], c.a["min_sample"],
                                 c.a["bins"], c.a["use_test"]);
         return c.self.attr("weakspot_result")(c.a["return_data"]);
     }},
    {"overfit_plot", Figsize | Slices, [](Call& c) {
         // One argument fewer than weakspot: overfitting takes no use_test, so that setting has no
         // effect on the overfit shows.
         c.self.attr("overfitting")(c.slice1, c.slice2, c.a["slice_method"], c.a["threshold"], c.a["min_sample"],
                                    c.a["bins"]);
         return c.self.attr("overfitting_plot")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"overfit_result", Slices | Result, [](Call& c) {
         c.self.attr("overfitting")(c.slice1, c.slice2, c.a["slice_method"], c.a["threshold"], c.a["min_sample"],
                                    c.a["bins"]);
         return c.self.attr("overfitting_result")(c.a["return_data"]);
     }},
    {"accuracy_residual", Figsize, [](Call& c) {
         // use_test belongs to the run and target_feature to the view, so another feature can be
         // drawn from the same kept residuals by calling residual_plot directly.
         c.self.attr("residual")(c.a["use_test"]);
         return c.self.attr("residual_plot")(c.a["target_feature"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"accuracy_result", Result, [](Call& c) {
         c.self.attr("accuracy")();
         return c.self.attr("accuracy_result")(c.a["return_data"]);
     }},
    {"accuracy_plot", 0, [](Call& c) {
         c.self.attr("accuracy")();
         return c.self.attr("accuracy_plot")();
     }},
};

// slice_features as the first feature and the second (None for one-feature slicing).
void read_slices(Call& c) {
    py::object slices = c.a["slice_features"];
    // Leaves have_slices false, which is an error only for the shows that carry the Slices flag;
    // the others ignore it.
    if (slices.is_none()) return;
    if (py::len(slices) == 0) {
        // Still the IndexError a failed element lookup would be, and a ValueError.
        glue::raise_as(glue::feature_error_type(),
                       "slice_features must hold one or two feature names, got an empty sequence");
    }
    // Items are fetched with Python indexing, so a tuple works as well as a list. ["a"] gives a
    // and None, ["a", "b"] gives a and b.
    c.slice1 = slices[py::int_(0)];
    if (py::len(slices) > 1) c.slice2 = slices[py::int_(1)];
    c.have_slices = true;
}

// The checks a show makes before its run.
void check(const Show& show, const Call& c) {
    // The checks run before the diagnostic so that a bad argument is reported at once, not after a
    // long computation, and the result of an earlier run stays in place. The first failing check
    // decides the message.
    if (show.checks & Figsize) glue::check_figsize(c.a["figsize"]);
    if (show.checks & ShiftTarget)  // the shift views draw target_feature's column
        require_shift_feature(model_features(c.self), c.a["target_feature"], "target_feature");
    // Flagged only for robustness_perf_worst. Elsewhere alpha is checked by other means, for
    // example by the reliability run's own signature.
    if (show.checks & WorstShare) require_worst_share(c.a["alpha"], "alpha");
    // An empty slice_features has already been refused by read_slices, so this catches the case
    // where the argument was left at None.
    if ((show.checks & Slices) && !c.have_slices)
        throw py::value_error("show=" + glue::repr_text(py::str(show.name)) +
                              " needs slice_features: one or two feature names in a list");
    if ((show.checks & Perturbed) && !eq(c.a["perturb_features"], "All Features"))
        glue::feature_names_arg(c.a["perturb_features"], "perturb_features");
    // The reliability views bin the model's test rows; a view that only says it takes
    // classifiers draws no bins for a regressor.
    const bool regressor_refused = (show.checks & ClassifierOnly) &&
                                   glue::task_of(pipeline_of(c.self).attr("estimator")) == glue::Task::Regressor;
    // Compares the bins with the number of test rows, te_idx. A regressor asking for
    // reliability_perf skips this and gets the view's printed sentence; reliability_marginal has
    // no ClassifierOnly flag, so its bins are checked for both kinds of model.
    if ((show.checks & TestBins) && !regressor_refused)
        glue::checked_bins(c.a["bins"], glue::n_rows(pipeline_of(c.self).attr("te_idx")));
}

py::object model_diagnose(const Args& a) {
    py::object name = a["show"];
    std::vector<std::string> names;
    // Built from the table itself, so the names listed in the error message cannot drift from the
    // views that can be run.
    for (const Show& show : kShows) names.emplace_back(show.name);
    // A misspelt view is refused by name: drawing nothing would look like a view with nothing in it.
    glue::require_one_of(name, "show", "views", names);
    Call c{a, a.self()};
    // Done for whichever show was asked, so an empty slice_features is refused even with a view
    // that makes no use of it.
    read_slices(c);
    for (const Show& show : kShows) {
        if (!eq(name, show.name)) continue;
        check(show, c);
        py::object result = show.run_and_view(c);
        // Two conditions: the entry must be a result view and the caller must have set
        // return_data. A plotting show gives None even with return_data=True.
        if ((show.checks & Result) && glue::truth(a["return_data"])) return result;
        break;
    }
    return py::none();
}

}  // namespace

constexpr const char* kDeskDoc = R"doc(One registered model's diagnostics, each run and drawn by the name of its view.

A run (`accuracy`, `residual`, `reliability`, `resilience`, `robustness`, `weakspot`,
`overfitting`) asks the experiment for the diagnostic and keeps it (`accuracy_obj`, ...);
its views draw or show what it kept. `model_diagnose(show)` runs and draws in one call.

Parameters
----------
experiment : Experiment or None, default None
    The experiment holding the data, the split and the model.
model : str, default ''
    The name the model was registered under.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from sklearn.tree import DecisionTreeRegressor
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(300, 2)), columns=["a", "b"])
>>> frame["target"] = frame["a"] + np.where(frame["b"] > 0.7, rng.normal(scale=0.5, size=300), 0.0)
>>> exp = Experiment(DataSet(frame, "target"))      # 240 training rows, 60 test rows
>>> train = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
>>> exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(*train), "tree")
>>> from orvex.workflow.checkup_desk import CheckupDesk
>>> desk = CheckupDesk(exp, "tree")
)doc";
// The names listed here must stay in step with kShows, which holds the same 18. A new view needs
// an entry in both, and a new argument has to appear in the signature in register_checkup_desk as
// well.
constexpr const char* kDiagnoseDoc = R"doc(Run one diagnostic and draw or show one of its views, named by `show`.

Parameters
----------
show : str or None, default None
    The view, one of these 18 names:

    - 'resilience_perf': the score on the worst 10%, ..., 100% of the test rows (`immu_feature`)
    - 'resilience_shift_density': `target_feature`'s density, worst `alpha` share against all
    - 'resilience_shift_histogram': the same as histograms
    - 'resilience_psi': the features' PSI, worst `alpha` share against all
    - 'reliability_perf': a classifier's score by confidence bin (`bins`)
    - 'reliability_calibration': the calibration curve
    - 'reliability_psi': the features' PSI, unreliable rows against all (`threshold`)
    - 'reliability_marginal': `target_feature`'s unreliable share by bin
    - 'reliability_result': the conformal interval's coverage and bandwidth (a dict)
    - 'robustness_perf': the score as `perturb_features` get noise, in steps of `step`
    - 'robustness_perf_worst': the same on the worst `alpha` share
    - 'weakspot_plot': the weak-region figure of `slice_features`
    - 'weakspot_result': the weak-region table (a DataFrame)
    - 'overfit_plot': the overfit-region figure of `slice_features`
    - 'overfit_result': the overfit-region table (a DataFrame)
    - 'accuracy_residual': the residuals against `target_feature`
    - 'accuracy_result': the score table, train, test and gap (a DataFrame)
    - 'accuracy_plot': a classifier's precision-recall, ROC and confusion matrix
immu_feature : str, default 'None'
    The immutable feature of the resilience views; the text 'None' for none.
target_feature : str or None, default None
    The feature a shift, marginal or residual view draws.
perturb_features : str or list of str, default 'All Features'
    The features the robustness views perturb; 'All Features' for every numeric one.
slice_features : list of str or None, default None
    One or two features, for the weakspot and overfit views (needed there).
alpha : Number, default 0.1
    The worst share (resilience, robustness_perf_worst) or the reliability level.
bins : Int, default 10
    Bins of the reliability and region views.
step : Number, default 0.01
    The noise step of the robustness views.
figsize : Size, default (8, 6)
    The figure's size in inches.
slice_method : str, default 'histogram'
    The weakspot / overfit method: "histogram", "tree" (weakspot also "hdr", "xgb").
threshold : Number, default 1.1
    The weakspot / overfit `threshold_ratio`, or the reliability views' threshold.
min_sample : Int, default 20
    The weakspot / overfit `min_support`.
use_test : bool, default True
    Search the test rows (weakspot) or draw the test residuals (accuracy_residual).
return_data : bool, default False
    For the "..._result" views: also return what they show.

Returns
-------
result : object or None
    With `return_data`, what a "..._result" view shows (a DataFrame, or a dict for
    reliability_result, or the text "No ... regions detected."); otherwise None.

Raises
------
ValueError
    `show` is not one of the names (the message lists them); a region view without
    `slice_features`; a `target_feature` that is not a feature; a `figsize` that is not a
    size.

Examples
--------
>>> table = desk.model_diagnose("accuracy_result", return_data=True)
            MSE       MAE        R2
Train  0.062268  0.149323  0.598470
Test   0.064753  0.162744  0.543951
Gap    0.002485  0.013421 -0.054520
>>> desk.model_diagnose("weakspot_plot", slice_features=["b"], figsize=(5, 4))
)doc";
constexpr const char* kRun_resilience = R"doc(Run the resilience sweep of the model and keep it for its views (`resilience_obj`).

Parameters
----------
sample_feature : str or None
    The immutable feature; the text 'None' (or None) for none.

Returns
-------
None
    Sets `resilience_obj`, the experiment's `get_resilience` of the model.

Examples
--------
>>> desk.resilience("None")
)doc";
constexpr const char* kRun_reliability = R"doc(Run the reliability test of the model and keep it for its views (`reliability_obj`).

Parameters
----------
alpha : Number
    The level of the conformal intervals' miscoverage, in (0, 1).

Returns
-------
None
    Sets `reliability_obj`, the experiment's `get_reliability` of the model.

Examples
--------
>>> desk.reliability(0.1)
)doc";
constexpr const char* kRun_robustness = R"doc(Run the robustness test of the model and keep it for its views (`robustness_obj`).

Parameters
----------
feature : str or list of str
    The features to perturb; 'All Features' for every numeric one.
step : Number
    The noise step.

Returns
-------
None
    Sets `robustness_obj`, the experiment's `get_robust` of the model.

Examples
--------
>>> desk.robustness("All Features", 0.01)
)doc";
constexpr const char* kRun_weakspot = R"doc(Run the weak-region search of the model and keep it for its views (`weakspot_obj`).

Parameters
----------
feature1 : str
    The first feature.
feature2 : str or None
    The second feature; None, the text 'None' or `feature1` again for one feature.
method : str
    "histogram", "tree", "hdr" or "xgb".
threshold : Number
    The `threshold_ratio`.
support : Int
    The `min_support`.
n_bins : Int
    Bins per feature.
use_test : bool
    Search the test rows (True) or the training rows.

Returns
-------
None
    Sets `weakspot_obj`, the experiment's `get_weakness` of the model.
    Also keeps the features in `weakspot_f1`, `weakspot_f2`.

Examples
--------
>>> desk.weakspot("b", None, "histogram", 1.1, 20, 10, True)
)doc";
constexpr const char* kRun_overfitting = R"doc(Run the overfit-region search of the model and keep it for its views (`overfitting_obj`).

Parameters
----------
feature1 : str
    The first feature.
feature2 : str or None
    The second feature; None, the text 'None' or `feature1` again for one feature.
method : str
    "histogram" or "tree".
threshold : Number
    The `threshold_ratio`.
support : Int
    The `min_support`.
n_bins : Int
    Bins per feature.

Returns
-------
None
    Sets `overfitting_obj`, the experiment's `get_overfitting` of the model.
    Also keeps the features in `overfitting_f1`, `overfitting_f2`.

Examples
--------
>>> desk.overfitting("b", None, "histogram", 1.1, 20, 10)
)doc";
constexpr const char* kRun_residual = R"doc(Run the residual analysis of the model and keep it for its views (`residual_obj`).

Parameters
----------
use_test : bool, default False
    Residuals of the test rows (True) or the training rows.

Returns
-------
None
    Sets `residual_obj`, the experiment's `get_residual` of the model.

Examples
--------
>>> desk.residual(use_test=True)
)doc";
constexpr const char* kRun_accuracy = R"doc(Run the accuracy scores of the model and keep it for its views (`accuracy_obj`).

Returns
-------
None
    Sets `accuracy_obj`, the experiment's `get_accuracy` of the model.

Examples
--------
>>> desk.accuracy()
)doc";

// Each run is defined just before its own views, which keeps the class's methods in the order a
// reader of the help expects.
void register_checkup_desk(py::module_& m) {
    py::object cls = glue::new_class(m, "CheckupDesk", py::tuple(), kDeskDoc);
    glue::def_method(cls, "__init__(self, experiment: orvex.workflow.experiment.Experiment=None, model='')", init);
    // These defaults reach each run and view that model_diagnose calls, and so take the place of
    // the defaults in the methods' own signatures.
    glue::def_method(cls,
                     "model_diagnose(self, show=None, immu_feature='None', target_feature=None, "
                     "perturb_features='All Features', slice_features=None, alpha=0.1, bins=10, step=0.01, "
                     "figsize=(8, 6), slice_method='histogram', threshold=1.1, min_sample=20, use_test=True, "
                     "return_data=False)",
                     model_diagnose, kDiagnoseDoc);
    // desk_run wraps the bare function at definition time. Binding resilience without it would
    // leave its views with no recorded run to compare against or repeat.
    glue::def_method(cls, "resilience(self, sample_feature)", desk_run("resilience", resilience), kRun_resilience);
    def_resilience_views(cls);
    glue::def_method(cls, "reliability(self, alpha {> 0, < 1})", desk_run("reliability", reliability), kRun_reliability);
    def_reliability_views(cls);
    glue::def_method(cls, "robustness(self, feature, step)", desk_run("robustness", robustness), kRun_robustness);
    def_robustness_views(cls);
    glue::def_method(cls, "weakspot(self, feature1, feature2, method, threshold, support, n_bins, use_test)",
                     desk_run("weakspot", weakspot), kRun_weakspot);
    def_weakspot_views(cls);
    glue::def_method(cls, "overfitting(self, feature1, feature2, method, threshold, support, n_bins)",
                     desk_run("overfitting", overfitting), kRun_overfitting);
    def_overfitting_views(cls);
    glue::def_method(cls, "residual(self, use_test=False)", desk_run("residual", residual), kRun_residual);
    def_residual_views(cls);
    glue::def_method(cls, "accuracy(self)", desk_run("accuracy", accuracy), kRun_accuracy);
    def_accuracy_views(cls);
}

}  // namespace orvex::checkup_desk
