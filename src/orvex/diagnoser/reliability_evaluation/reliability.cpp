// Reliability: the computations behind the five reliability views.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "glue/door_rules.hpp"
#include "glue/figure.hpp"
#include "glue/widget_areas.hpp"
#include "module.hpp"
#include "shared/settings.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/row_draws.hpp"
#include "orvex/core/uncertainty.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"

namespace orvex::reliability {

namespace {

using glue::F64Array;
using glue::Task;

}  // namespace

F64Array fitted(py::handle value, const char* name, py::ssize_t n) {
    F64Array a = glue::as_f64(value);
    if (a.ndim() != 1 || (n >= 0 && a.shape(0) != n))
        throw py::value_error(std::string(name) + " no longer matches the fitted test rows; fit again");
    return a;
}

bool is_classification(py::handle task) { return py::str(task).cast<std::string>() == "Classification"; }

// A fitted Reliability of prediction sets (a model of more than two classes).
bool gives_sets(py::handle self) { return !glue::attr_or_none(self, "prediction_set").is_none(); }

void require_classifier(py::handle self, const char* what) {
    if (!is_classification(self.attr("task")))
        throw py::value_error(std::string(what) + " needs a classifier; this model is a regressor");
}

uint64_t draw_seed(py::handle random_state) {
    py::object rng = G("np").attr("random").attr("default_rng")(random_state);
    return rng.attr("integers")(0, py::int_(std::numeric_limits<int64_t>::max())).cast<uint64_t>();
}

RowDraw row_draw(uint64_t seed, int64_t n, int64_t k) {
    RowDraw d{.seed = seed};
    d.all = k >= n;
    d.none = k < 1;
    if (!d.all && !d.none) d.cutoff = core::kth_row_key(seed, n, k);
    return d;
}

RowDraw calibration_draw(uint64_t seed, int64_t n, double share) {
    return row_draw(seed, n, static_cast<int64_t>(static_cast<double>(n) * share));
}

namespace {

// The residual tree: exact splits on every training row while they are few enough for its
// sorting to cost little; beyond, split on binned features (as histogram boosting bins them) and
// learnt from a random sample of the rows, so that the model predicts the sample, not every
// training row. The sample and the tree's fit together cost about what predicting the
// calibration side costs (the rows a split conformal predicts besides the test rows): the
// calibration side less kTreeFitRows, within kSampleRows to kResidualRows. From kExactRows rows
// on, its mean width stays within half a percent of the exact tree's; a smaller sample leaves
// fewer rows per leaf, so its leaves are pulled toward the mean residual, the harder the fewer
// rows it has (a leaf of n rows keeps n / (n + pull) of its offset). Coverage holds either way:
// the conformal quantile rescales the widths.
constexpr py::ssize_t kExactRows = 20'000;
constexpr py::ssize_t kTreeFitRows = 5'000;  // the binned tree's fit costs about a predict of this many rows
constexpr py::ssize_t kSampleRows = 5'000;
constexpr py::ssize_t kResidualRows = 40'000;
constexpr double kLeafPull = 100.0;  // the pull of a sample of half kExactRows, in rows

py::ssize_t residual_sample_rows(py::ssize_t n_train, long n_cal) {
    if (n_train <= kExactRows) return n_train;
    return std::min(n_train,
                    std::clamp(static_cast<py::ssize_t>(n_cal) - kTreeFitRows, kSampleRows, kResidualRows));
}

}  // namespace

// The residual tree's training rows: its own draw, apart from the calibration draw.
RowDraw residual_sample(uint64_t seed, int64_t n_train, long n_cal) {
    return row_draw(seed ^ 0x5eed5a3b1eULL, n_train, residual_sample_rows(n_train, n_cal));
}

py::object residual_tree(py::handle depth, py::handle random_state, py::ssize_t n_train, py::ssize_t n_rows) {
    if (n_train <= kExactRows)
        return G("DecisionTreeRegressor")(py::arg("max_depth") = depth, py::arg("min_samples_leaf") = 20,
                                          py::arg("random_state") = random_state);
    const double pull = kLeafPull * std::max(0.0, static_cast<double>(kExactRows) / static_cast<double>(n_rows) - 1.0);
    // One boosting round at full rate from the mean: each leaf predicts its rows' mean, pulled
    // toward the mean of all by `pull`.
    return G("HistGradientBoostingRegressor")(
        py::arg("max_iter") = 1, py::arg("learning_rate") = 1.0, py::arg("max_depth") = depth,
        py::arg("max_leaf_nodes") = py::none(), py::arg("min_samples_leaf") = 20, py::arg("l2_regularization") = pull,
        py::arg("early_stopping") = false, py::arg("random_state") = random_state);
}

namespace {

// What a fit of the other kind kept is not this fit's: reset, never mixed.
void forget_sets(py::handle self) {
    if (glue::has_attr(self, "prediction_set")) py::delattr(self, "prediction_set");
}

// The sentence for an interval left unbounded by too few calibration rows, or none.
std::optional<std::string> unbounded_note(py::handle self) {
    auto [alpha, quantile, calibration_index] = glue::attrs(self, "alpha", "quantile", "calibration_index");
    if (!std::isinf(glue::as_double(quantile))) return std::nullopt;
    double a = glue::as_double(alpha);
    std::string what = gives_sets(self)
                           ? "every prediction set holds all " + std::to_string(py::len(self.attr("classes"))) + " classes"
                           : std::string("the interval is unbounded");
    return what + ": level " + py::str(py::float_(core::numpy_round(1.0 - a, 4))).cast<std::string>() +
           " needs at least " + std::to_string(core::conformal_rows_needed(a)) +
           " calibration rows and the calibration share of the test rows holds " +
           std::to_string(py::len(calibration_index)) +
           "; give more test rows, a larger calibration_share or a lower level";
}

}  // namespace

// A view of the intervals refuses with that sentence: there is no width to compare.
void require_bounded(py::handle self) {
    if (is_classification(self.attr("task"))) return;
    if (auto note = unbounded_note(self)) throw py::value_error(*note);
}

namespace {

// One response per row, refused in the words the Dask door uses.
void check_rows_of(py::handle y, const std::string& y_name, const py::array& x, const std::string& x_name) {
    glue::check_length(y, y_name, glue::check_rows(x, x_name));
}

py::object fit(const Args& a) {
    py::object self = a.self();
    auto [estimator, feature_names] = glue::attrs(self, "estimator", "feature_names");
    glue::check_kept_rules(self);  // a setting may have been assigned since construction
    if (shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]})) return fit_dask(a);
    const bool sets = shared::many_classes(estimator);
    Task task =
        sets ? glue::require_task(estimator, "Reliability") : glue::require_two_class_task(estimator, "Reliability");
    if (task == Task::Classifier && !sets)
        shared::require_predict_proba(estimator, "Reliability measures its rows by", "", shared::classes_of(estimator));
    // Both tables in the model's column order, test_x read in train_x's columns by name.
    shared::NamedMatrix train = shared::named_matrix(estimator, glue::read_train_x(a), feature_names, "train_x");
    MemoryTables t;
    t.train_x = train.x;
    t.test_x = shared::matrix_2d(glue::in_model_order(estimator, glue::read_test_x(a)), "test_x");
    if (t.train_x.shape(1) != t.test_x.shape(1))
        throw py::value_error("train_x has " + std::to_string(t.train_x.shape(1)) + " columns but test_x has " +
                              std::to_string(t.test_x.shape(1)));
    py::object test_y;
    if (sets) {
        // The classes are labels of any kind: checked against the model's classes, not coded.
        glue::check_response(a["train_y"], "train_y");
        check_rows_of(a["train_y"], "train_y", t.train_x, "train_x");
        glue::check_response(a["test_y"], "test_y");
        check_rows_of(a["test_y"], "test_y", t.test_x, "test_x");
        t.test_labels = a["test_y"];
        fit_on_rows(self, t, true, true);
        test_y = glue::G("np").attr("array")(glue::G("np").attr("ravel")(glue::as_ndarray(a["test_y"])),
                                             py::arg("copy") = true);
    } else {
        check_rows_of(a["train_y"], "train_y", t.train_x, "train_x");
        check_rows_of(a["test_y"], "test_y", t.test_x, "test_x");
        t.train_y = shared::coded_response(estimator, task, a["train_y"], t.train_x.shape(0), "train_y");
        t.test_y = shared::coded_response(estimator, task, a["test_y"], t.test_x.shape(0), "test_y");
        // Labels the model does not know would be coded as its negative class.
        shared::require_known_classes(estimator, a["train_y"], "train_y");
        shared::require_known_classes(estimator, a["test_y"], "test_y");
        // Calibration rows: a share of the training rows (classifier) or of the test rows (regressor).
        fit_on_rows(self, t, task == Task::Classifier, false);
        forget_sets(self);
        test_y = shared::owned(t.test_y);
    }
    py::object test_x = shared::owned(t.test_x);
    glue::set_attrs(self, {{"task", py::str(task == Task::Classifier ? "Classification" : "Regression")},
                           {"test_x", test_x},
                           {"test_y", test_y},
                           {"_made_test", py::dict(py::arg("test_x") = test_x, py::arg("test_y") = test_y)},
                           {"feature_names", train.names}});
    return py::none();
}

// An equal copy of a table fit was given, assigned as test_x or test_y: the views read the
// rows fit made of it, as a fit now would make them again.
void follow_copy(py::handle self, py::handle, py::handle now) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("_made_test") || !py::isinstance<py::dict>(d["_made_test"])) return;
    py::dict made = d["_made_test"];
    for (const char* name : {"test_x", "test_y"})
        if (d.contains(name) && py::object(d[name]).is(now) && made.contains(name)) d[name] = made[name];
}

py::object diagnose_result(const Args& a) {
    py::object self = a.self();
    py::dict out;
    if (is_classification(self.attr("task")) && !gives_sets(self)) {
        out["title"] = "Brier Loss:";
        out["Original"] = self.attr("brier");
        out["Calibrated"] = self.attr("brier_calibrated");
        return out;
    }
    // Conformal intervals, or prediction sets measured by their size.
    const bool sets = gives_sets(self);
    const char* measure = sets ? "set_size" : "bandwidth";
    double level = core::numpy_round(1.0 - glue::as_double(self.attr("alpha")), 4);
    out["title"] = py::str(sets ? "Split Conformal Prediction Sets at Level {}:"
                                : "Split Conformal Interval at Level {}:").format(level);
    out["coverage"] = self.attr("coverage");
    out[measure] = self.attr(measure);
    if (auto note = unbounded_note(self)) {
        out["calibration_rows_needed"] = self.attr("calibration_rows_needed");
        out["note"] = *note;
    }
    return out;
}

}  // namespace

namespace {

// What the experiment hands out: the settings and the fitted Reliability as `reliability`.
py::object evaluation_fit(const Args& a) {
    py::object self = a.self();
    py::object inner = G("Reliability")(self.attr("estimator"), py::arg("alpha") = self.attr("alpha"),
                                        py::arg("depth") = self.attr("depth"),
                                        py::arg("feature_names") = self.attr("feature_names"),
                                        py::arg("calibration_share") = self.attr("calibration_share"),
                                        py::arg("random_state") = self.attr("random_state"));
    // The user's names of a model fitted on class codes, where the caller set them.
    for (const char* given : {"class_labels", "target_name"})
        if (py::object v = glue::attr_or_none(self, given); !v.is_none()) inner.attr(given) = v;
    inner.attr("fit")(a["train_x"], a["train_y"], a["test_x"], a["test_y"]);
    self.attr("reliability") = inner;
    return py::none();
}

py::object keep(const Args& a) {
    glue::keep_args(a, {"estimator", "alpha", "depth", "feature_names", "calibration_share", "random_state"});
    return py::none();
}

constexpr const char* kInit =
    "__init__(self, estimator, alpha {> 0, < 1}=0.1, depth: Int | None {>= 1, <= 2147483647}=7, feature_names=None, "
    "calibration_share {> 0, < 1}=0.5, random_state: Int | None {>= 0, <= 4294967295}=0)";

}  // namespace

constexpr const char* kFitDoc = R"doc(Fit the calibration (classifier) or the conformal intervals (regressor) and measure the test rows.

Parameters
----------
train_x, test_x : Table
    The training and test features.
train_y, test_y : Column
    The responses, one per row (no missing value).

Returns
-------
None

Raises
------
ValueError
    Malformed tables, or a classification task without exactly two classes.

Examples
--------
>>> rel.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kPsiDoc = R"doc(The features ranked by PSI between the unreliable test rows and all test rows.

A row is unreliable when its uncertainty exceeds `threshold_ratio` times the mean.

Parameters
----------
threshold_ratio : Number, default 1.1
    The factor of the mean uncertainty above which a row is unreliable.

Returns
-------
result : dict
    "title", "x" (feature names, largest PSI first), "y" (their PSI), "threshold_ratio",
    "n_flagged" (unreliable rows), "n_samples" and "uncertainty_name", for
    `ReliabilityGraph.plot_psi`.

Examples
--------
>>> result = rel.diagnose_psi()
>>> sorted(result["x"])
['a', 'b']
)doc";
constexpr const char* kPerfDoc = R"doc(A classifier's accuracy by confidence bin on the test rows.

Parameters
----------
bins : Int, default 10
    Confidence bins.

Returns
-------
result : dict
    "title", "bin_edges", "confidence", "accuracy" and "count" per bin, for
    `ReliabilityGraph.plot_perf`.

Raises
------
ValueError
    The model is a regressor.

Examples
--------
>>> list(rel.diagnose_perf(bins=5))
['title', 'bin_edges', 'confidence', 'accuracy', 'count']
)doc";
constexpr const char* kCalibrationDoc = R"doc(A classifier's calibration curve before and after isotonic calibration, with the Brier losses.

Returns
-------
result : dict
    "title", "bin_edges", "prob_pred", "prob_true", "count", "prob_pred_calibrated",
    "prob_true_calibrated", "brier" and "brier_calibrated", for
    `ReliabilityGraph.plot_calibration`.

Raises
------
ValueError
    The model is a regressor.

Examples
--------
>>> result = rel.diagnose_calibration()
>>> bool(result["brier"] > 0)
True
)doc";
constexpr const char* kMarginalDoc = R"doc(One feature's unreliable share and mean uncertainty by bin, on the test rows.

Parameters
----------
feature_name : str
    The feature.
bins : Int, default 10
    Bins of the feature.
threshold_ratio : Number, default 1.1
    The factor of the mean uncertainty above which a row is unreliable.

Returns
-------
result : dict
    "title", "feature_name", "bin_edges", "count", "flagged", "mean_uncertainty",
    "uncertainty_name" and "threshold_ratio", for `ReliabilityGraph.plot_marginal`.

Raises
------
ValueError
    `feature_name` is not a feature.

Examples
--------
>>> rel.diagnose_marginal("b", bins=5)["feature_name"]
'b'
)doc";
constexpr const char* kResultDoc = R"doc(The headline figures: Brier losses (classifier), or coverage and bandwidth (regressor).

Returns
-------
result : dict
    Classifier: "title", "Original" and "Calibrated" (Brier losses). Regressor: "title"
    ("Split Conformal Interval at Level <1 - alpha>:"), "coverage" (the share of test rows
    inside their intervals) and "bandwidth" (the mean interval width).

Examples
--------
>>> result = rel.diagnose_result()
>>> bool(result["Calibrated"] > 0)
True
)doc";
constexpr const char* kEvaluationDoc = R"doc(A fitted `Reliability` kept as `reliability`.

The experiment's reliability test: the same settings as `Reliability`.

Parameters
----------
estimator : Estimator
    The fitted model.
alpha : Number, default 0.1
    A regressor's intervals' miscoverage.
depth : Int, default 7
    The depth of the tree of local interval widths.
feature_names : Names or None, default None
    The names of the columns.
calibration_share : Number, default 0.5
    The share of rows that calibrates.
random_state : Int, default 0
    The seed.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))
>>> y = (x[:, 0] + 0.3 * rng.normal(size=400) > 0.5).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from orvex.diagnoser.reliability_evaluation import ReliabilityEvaluation
>>> ev = ReliabilityEvaluation(model)
>>> ev.fit(x[:200], y[:200], x[200:], y[200:])
>>> type(ev.reliability).__name__
'Reliability'
)doc";
constexpr const char* kEvaluationFitDoc = R"doc(Fit a `Reliability` with these settings and keep it as `reliability`.

Parameters
----------
train_x, test_x : Table
    The training and test features.
train_y, test_y : Column
    The responses, one per row (no missing value).

Returns
-------
None

Raises
------
ValueError
    Malformed tables, or a classification task without exactly two classes.

Examples
--------
>>> ev.fit(x[:200], y[:200], x[200:], y[200:])
)doc";

constexpr const char* kClassDoc =
    "Reliability of single predictions of a fitted model on its test rows.\n\n"
    "Classifier: isotonic calibration fitted on a calibration share of the training rows; Brier loss\n"
    "before and after it on the test rows; uncertainty 1 - max(p, 1 - p).\n"
    "Regressor: split-conformal intervals at level 1 - alpha, local widths from a tree of depth\n"
    "`depth` fitted to the absolute training residuals (beyond 20000 training rows: on binned\n"
    "features and a random sample of 5000 rows fewer than the calibration side, from 5000 to\n"
    "40000), calibrated on a share of the test rows;\n"
    "coverage and bandwidth are measured on the other test rows; uncertainty is the interval width.\n"
    "Classifier of more than two classes: split-conformal prediction sets at level 1 - alpha with the\n"
    "score 1 - p(true class), calibrated on a share of the test rows; a row's set holds each class\n"
    "whose score is at most the calibrated quantile; coverage and the average set size are measured\n"
    "on the other test rows; uncertainty is the set size (`class_labels` names the classes of a model\n"
    "fitted on their codes).\n"
    "The calibration rows and the tree's sample are drawn by a seeded key of each row's position, so a\n"
    "Dask table (read partition by partition where it lies) gives what the same rows in memory give." R"doc(

Parameters
----------
estimator : Estimator
    The fitted model (a regressor, or a classifier with `predict_proba`).
alpha : Number, default 0.1
    A regressor's intervals miss at most this share (level 1 - alpha), in (0, 1).
depth : Int, default 7
    The depth of the tree of local interval widths (regressor).
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ....
calibration_share : Number, default 0.5
    The share of rows that calibrates (training rows for a classifier, test rows for a
    regressor), in (0, 1).
random_state : Int, default 0
    The seed of the calibration split and the sample.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))
>>> y = (x[:, 0] + 0.3 * rng.normal(size=400) > 0.5).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> from orvex.diagnoser.reliability_evaluation import Reliability
>>> rel = Reliability(model, feature_names=["a", "b"])
>>> rel.fit(x[:200], y[:200], x[200:], y[200:])
>>> list(rel.diagnose_result())
['title', 'Original', 'Calibrated']
)doc";

void register_reliability(py::module_& m) {
    py::object cls = glue::new_class(m, "Reliability", py::tuple(), kClassDoc);
    glue::takes_dask(cls, 0);
    glue::def_method(cls, kInit, keep);
    auto kept = [](glue::Impl view) { return shared::kept_view(std::move(view), "estimator", follow_copy); };
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", shared::kept_fit("fit", fit), kFitDoc);
    glue::def_method(cls, "diagnose_psi(self, threshold_ratio=1.1)", kept(diagnose_psi), kPsiDoc);
    glue::def_method(cls, "diagnose_perf(self, bins=10)", kept(diagnose_perf), kPerfDoc);
    glue::def_method(cls, "diagnose_calibration(self)", kept(diagnose_calibration), kCalibrationDoc);
    glue::def_method(cls, "diagnose_marginal(self, feature_name, bins=10, threshold_ratio=1.1)",
                     kept(diagnose_marginal), kMarginalDoc);
    glue::def_method(cls, "diagnose_result(self)", kept(diagnose_result), kResultDoc);

    py::object ev = glue::new_class(m, "ReliabilityEvaluation", py::tuple(),
                                    kEvaluationDoc);
    glue::def_method(ev, kInit, keep);
    glue::def_method(ev, "fit(self, train_x, train_y, test_x, test_y)", evaluation_fit, kEvaluationFitDoc);
}

}  // namespace orvex::reliability
