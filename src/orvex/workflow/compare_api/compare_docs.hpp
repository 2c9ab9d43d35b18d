// The docstrings of CompareAPI and its methods. Each method's example continues the class's,
// which compares two regressors of one experiment as `comp`.
#pragma once

#include <string>

namespace orvex::compare_api {

// Holds the help text of the Python class and its methods as constants. The class text below is a
// plain literal; each method's text is put together by method_doc when the module loads and stays
// alive until the program ends, so pointers into it remain valid. Literals carry their own line
// ends, and method_doc adds just enough to leave one blank line between sections. The class
// example defines `exp` and `comp`, which the later examples use, so changing its models or their
// order changes the outputs shown further down.
inline constexpr const char* kDoc = R"doc(Registered models of an experiment compared side by side.

CompareAPI(experiment=..., model=[names]) leaves out empty slots ('Select Model', '')
and repeated names. Each computing call (accuracy, overfit, robustness, reliability,
resilience) keeps its result; each view draws the latest one as one figure.

A view before its computing call prints "Please run <call>() first" and draws nothing. A
view after the experiment's data or a compared model changed repeats its computing call
with the settings it was given first.

Parameters
----------
experiment : Experiment
    The experiment the models are registered in.
model : Names
    The names of the models to compare, all of one task (regression or classification).

Raises
------
ValueError
    A name is not registered (the message lists the registered ones), no model is named,
    or the models are of different tasks.
TypeError
    `model` is a single text rather than a list of names, or a model is neither a regressor
    nor a classifier.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from orvex.models import GLMRegressor, OxDecisionTreeRegressor
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> from orvex.workflow.compare_api import CompareAPI
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(300, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"] + 0.1 * rng.normal(size=300)
>>> exp = Experiment(DataSet(frame, "target"))
>>> train = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
>>> exp.register_model(GLMRegressor().fit(*train), "glm")
>>> exp.register_model(OxDecisionTreeRegressor().fit(*train), "tree")
>>> comp = CompareAPI(experiment=exp, model=["glm", "Select Model", "tree"])
>>> comp.model, comp.task
(['glm', 'tree'], 'Regression')
)doc";

// A method's docstring: its text (summary, body, Parameters), then "Returns None", its
// refusals when it has any, and its example. Every method returns None: the computing calls
// keep their result, the views draw it.
inline std::string method_doc(const char* text, const char* raises, const char* example) {
    // The text must end without a newline: the two added here end its last line and leave one
    // blank line before Returns. The std::string conversion comes first because two C strings
    // can't be joined with +.
    std::string doc = std::string(text) + "\n\nReturns\n-------\nNone\n\n";
    // A null `raises` drops the whole section, and the test also keeps a null pointer out of the
    // string concatenation. The fragment ends with its own newline, so the one added here becomes
    // the blank line before Examples.
    if (raises) doc += std::string("Raises\n------\n") + raises + "\n";
    return doc + "Examples\n--------\n" + example;
}

// The raw-string delimiter lets the texts hold quotes and parentheses freely. The closing mark
// sits on the last line of the first argument but on its own line in the other two, which gives
// the line ends method_doc counts on.
inline const std::string kAccuracyDoc = method_doc(R"doc(Scores every compared model on its training and test rows.

Keeps the comparison (a fitted `PerformanceComp`) as `accuracy_obj` for `accuracy_plot`.)doc",
    R"doc(ValueError
    A model's predictions are not finite numbers.
)doc",
    R"doc(>>> comp.accuracy()
>>> comp.accuracy_obj.metric1, comp.accuracy_obj.metric2
('MSE', 'R2')
)doc");

// The example can ask for "MSE" because `comp` holds regressors; "ACC" would end in the ValueError
// described here.
inline const std::string kAccuracyPlotDoc = method_doc(R"doc(Draws the train and test scores of each model for one metric, as bars.

Parameters
----------
metric : str
    One of the two compared metrics (`accuracy_obj.metric1` or `metric2`: "MSE" and "R2"
    for regression, "ACC" and "AUC" for classification).)doc",
    R"doc(ValueError
    Another metric (the message names the compared ones).
)doc",
    R"doc(>>> comp.accuracy()
>>> comp.accuracy_plot("MSE")
)doc");

// Sorting the keys keeps the example's output independent of the order in which the dict was
// filled.
inline const std::string kOverfitDoc = method_doc(R"doc(Finds the regions of one feature where each model scores worse on its test rows.

Keeps the comparison (`overfit_obj`, an `OverFitComp`) and its gap curves of `feature`
(`overfit_result`) for `overfit_perf`.

Parameters
----------
feature : str
    The feature searched.
method : str
    The detector: "tree" or "histogram".
threshold : Number
    The cut-off's factor (`threshold_ratio` of `OverFitComp`), above 1.
n_bins : Int
    Bins of the feature.)doc",
    R"doc(FeatureError
    `feature` is not a feature of the models (the message lists them).
ValueError
    An unknown method or a setting out of its range.
)doc",
    R"doc(>>> comp.overfit("a", "tree", 1.2, 10)
>>> sorted(comp.overfit_result)
['data', 'title', 'xlabel', 'ylabel']
)doc");

// Passing nullptr leaves out Raises, so Examples follows Returns directly. The feature is not an
// argument here, since the curves kept by overfit already belong to one.
inline const std::string kOverfitPerfDoc = method_doc(R"doc(Draws the overfit gap curves of the models along the kept feature.

Parameters
----------
figsize : (Number, Number), default (8, 6)
    The figure's size in inches.)doc",
    nullptr,
    R"doc(>>> comp.overfit("a", "tree", 1.2, 10)
>>> comp.overfit_perf(figsize=(6, 4))
)doc");

inline const std::string kRobustnessDoc = method_doc(R"doc(Scores every model as growing noise is added to the chosen features.

Keeps {model name: fitted `RobustnessEvaluation`} as `robustness_obj`.

Parameters
----------
features : Names or str
    The perturbed features: a list of names, one name, or "All Features" (every active
    numeric feature).
step : Number
    The noise step, a share of each feature's spread.)doc",
    R"doc(FeatureError
    A name that is not a feature.
TypeError
    `features` is neither a name nor a list of names.
)doc",
    R"doc(>>> comp.robustness(["a", "b"], 0.1)
>>> sorted(comp.robustness_obj)
['glm', 'tree']
)doc");

// A summary alone is enough for a method without parameters; method_doc still adds the blank line
// after it.
inline const std::string kRobustnessPerfDoc = method_doc(R"doc(Draws each model's score on all test rows against the noise level, one line per model.)doc",
    R"doc(ValueError
    The kept result holds no model's run.
)doc",
    R"doc(>>> comp.robustness(["a", "b"], 0.1)
>>> comp.robustness_perf()
)doc");

// The range excludes 0, which would leave no rows to score, and includes 1, which counts every
// test row as worst.
inline const std::string kRobustnessWorstDoc = method_doc(R"doc(Draws each model's score on its worst test rows against the noise level.

Parameters
----------
ratio : Number
    The share of the test rows counted as worst, in (0, 1].)doc",
    R"doc(ValueError
    The kept result holds no model's run, or a ratio out of its range.
)doc",
    R"doc(>>> comp.robustness(["a", "b"], 0.1)
>>> comp.robustness_perf_worst(0.5)
)doc");

// Runs are stored only after every model has finished, so a failure midway leaves the earlier
// `reliability_obj` in place. The alpha is kept beside them as `reliability_alpha`, while the
// depth passed to each run is fixed at 7 and is not a parameter.
inline const std::string kReliabilityDoc = method_doc(R"doc(Fits every model's reliability test: conformal intervals (or sets) on its test rows.

Keeps {model name: fitted `ReliabilityEvaluation`} as `reliability_obj`.

Parameters
----------
alpha : Number
    The intervals' miscoverage, in (0, 1) (0.1: 90% intervals).)doc",
    R"doc(ValueError
    An alpha out of its range.
)doc",
    R"doc(>>> comp.reliability(0.1)
>>> sorted(comp.reliability_obj)
['glm', 'tree']
)doc");

// A model named for too few calibration rows still gets its bars here, unlike in the width chart.
// With alpha 0.1 the expected bar stands at 1 - 0.1 = 0.9.
inline const std::string kCoverageDoc = method_doc(R"doc(Draws each model's empirical coverage beside the expected 1 - alpha, as bars.

Regression models and models of more than two classes (prediction sets) only; for two
classes it prints that they are compared by their calibration. A model whose calibration
rows are too few for the level is named with the reason.)doc",
    nullptr,
    R"doc(>>> comp.reliability(0.1)
>>> comp.reliability_coverage()
)doc");

// Prediction sets are tested for first, then regression, and what remains is two classes. If every
// regression model has unbounded intervals, only their notes are printed and no figure is drawn.
inline const std::string kBandwidthDoc = method_doc(R"doc(Draws each model's average interval width (set size, or Brier loss for two classes).

Regression: the average bandwidth of the intervals (a model with unbounded intervals is
named and left out); more than two classes: the average prediction-set size; two classes:
the Brier loss of the original and of the calibrated probabilities.)doc",
    nullptr,
    R"doc(>>> comp.reliability(0.1)
>>> comp.reliability_bandwidth()
)doc");

// Target and bins are checked before the task, so a wrong target raises even for regressors; the
// example passes both checks with its defaults and then prints the refusal. If two models have 60
// and 45 test rows, bins may go up to 45. Ten bins use 11 edges from 0 to 1, and empty bins give
// no point, so a curve can have fewer points than bins.
inline const std::string kReliabilityPerfDoc = method_doc(R"doc(Draws each classifier's reliability diagram: mean probability against the share of positives.

Classification models only; for regression models it prints so and draws nothing.

Parameters
----------
bins : Int, default 10
    Equal-width probability bins, at least 1 and at most the fewest test rows.
target : str, default 'calibrated'
    "calibrated" or "original" probabilities.)doc",
    R"doc(ValueError
    Another target, or bins out of its range.
)doc",
    R"doc(>>> comp.reliability(0.1)
>>> comp.reliability_perf()
The calibrated performance view compares classification models only.
)doc");

// The example compares exact printed floats: a share computed as 0.1 + 0.2 would show as
// 0.30000000000000004 and no longer match.
inline const std::string kResilienceDoc = method_doc(R"doc(Scores every model on growing shares of its worst test rows.

Keeps the comparison (a fitted `ResilienceComp`) as `resilience_obj`.

Parameters
----------
feature : str or None
    The immutable feature the worst rows are drawn within (stratified by its values), or
    None (or the text "None") for none.)doc",
    R"doc(FeatureError
    `feature` is not a feature of the models (the message lists them).
)doc",
    R"doc(>>> comp.resilience(None)
>>> comp.resilience_obj.res_index[:3]
[0.1, 0.2, 0.3]
)doc");

inline const std::string kResiliencePerfDoc = method_doc(R"doc(Draws each model's score on its worst rows against their share, one line per model.)doc",
    nullptr,
    R"doc(>>> comp.resilience(None)
>>> comp.resilience_perf()
)doc");

// There is no Raises section because a share outside the list, such as 0.15, is answered with a
// printed line, whereas robustness_perf_worst raises for a ratio out of its range.
inline const std::string kResiliencePsiDoc = method_doc(R"doc(Draws each feature's drift (PSI) between the worst rows and the rest, per model.

Parameters
----------
ratio : Number
    The share of worst rows: one of `resilience_obj.res_index` (0.1, 0.2, ..., 1.0);
    another prints "Alpha is not in alpha_step range." and draws nothing.)doc",
    nullptr,
    R"doc(>>> comp.resilience(None)
>>> comp.resilience_psi(0.1)
)doc");

}  // namespace orvex::compare_api
