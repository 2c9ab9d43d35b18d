// orvex.diagnoser.robustness_evaluation: a model's score as its numeric features get
// noisier: seeded Gaussian noise of 0 to 10 steps of `step` times each feature's
// standard deviation, on all test rows or on the worst-predicted share of them. Missing
// values stay missing: the model takes them as it was trained to.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "glue/module.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/pyclass.hpp"
#include "orvex/core/uncertainty.hpp"
#include "shared/class_probability.hpp"
#include "shared/stand_in.hpp"
#include "shared/kept_state.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;
namespace glue = orvex::glue;
using namespace orvex::shared;
using glue::F64Array;
using glue::G;
using glue::Task;
namespace core = orvex::core;

constexpr int kLevels = 11;  // noise levels 0, step, ..., 10 * step

// What numpy's default_rng is seeded from here: None, a non-negative integer (never bool)
// or numpy's own Generator, BitGenerator or SeedSequence.
void check_seed(py::handle seed) {
    if (seed.is_none()) return;
    if (!PyBool_Check(seed.ptr()) && PyIndex_Check(seed.ptr())) {
        py::object i = glue::checked_call(PyNumber_Index(seed.ptr()));
        if (glue::truth(glue::rich_compare(i, py::int_(0), Py_GE))) return;
    } else {
        py::object random = py::module_::import("numpy.random");
        for (const char* kind : {"Generator", "BitGenerator", "SeedSequence"})
            if (py::isinstance(seed, random.attr(kind))) return;
    }
    throw py::value_error(
        "random_state must be None, a non-negative integer or a numpy Generator, BitGenerator or SeedSequence, got " +
        glue::repr_text(seed));
}

double checked_step(py::handle given) {
    const double step = glue::number(given, "step");
    if (!(std::isfinite(step) && step >= 0.0))
        throw py::value_error("step must be a finite number of at least 0, got " + glue::repr_text(given));
    return step;
}

py::object init(const Args& a) {
    check_seed(a["random_state"]);
    glue::keep_args(a, {"estimator", "feature_names", "perturb_features", "step", "numeric_features", "random_state"});
    return py::none();
}

// The perturbed columns' positions: one name or a list of names, each a numeric feature.
std::vector<int64_t> perturbed_columns(py::object wanted, const py::list& names, py::object numeric) {
    py::list chosen;
    if (wanted.is_none())
        chosen = numeric.is_none() ? names : py::list(numeric);
    else
        chosen = glue::feature_names_arg(wanted, "perturb_features");
    std::vector<int64_t> cols;
    for (py::handle name : chosen) {
        const int64_t j = glue::feature_position(names, name, "perturb_features");
        if (!numeric.is_none() && !glue::contains(numeric, name))
            throw py::value_error("Feature " + glue::repr_text(name) +
                                  " is not numeric; only numeric features can be perturbed");
        cols.push_back(static_cast<int64_t>(j));
    }
    return cols;
}

// The standard deviation of each chosen column of x over its present values, as numpy's
// nanstd: a missing value (NaN) is left out here and stays NaN under the noise, so a row
// missing a feature is scored as the model scores it. ValueError naming a column that
// holds an infinite value or no present value.
std::vector<double> column_sds(const F64Array& x, const std::vector<int64_t>& cols, const py::list& names) {
    const auto n = static_cast<size_t>(x.shape(0));
    const auto p = static_cast<size_t>(x.shape(1));
    std::vector<double> sd(cols.size()), col;
    for (size_t j = 0; j < cols.size(); ++j) {
        col.clear();
        for (size_t i = 0; i < n; ++i)
            if (double v = x.data()[i * p + static_cast<size_t>(cols[j])]; !std::isnan(v)) col.push_back(v);
        const std::string feature = "feature " + glue::repr_text(names[static_cast<size_t>(cols[j])]);
        if (col.empty()) throw py::value_error(feature + " is missing in every row; there is no value to perturb");
        sd[j] = core::std_dev(col);
        if (!std::isfinite(sd[j]))
            throw py::value_error(feature + " holds infinite values or values too large to measure their spread");
    }
    return sd;
}

// The model's classes when it has more than two (scored by ACC and AUC one class against
// the rest), else None.
py::object many_classes(py::handle estimator, Task task) {
    if (task != Task::Classifier || !glue::has_attr(estimator, "classes_")) return py::none();
    py::list classes(G("np").attr("ravel")(estimator.attr("classes_")).attr("tolist")());
    return classes.size() > 2 ? py::object(classes) : py::object(py::none());
}

// Each row's class as its position in `classes`; a label the model does not know is refused.
F64Array class_codes(py::handle y, const py::list& classes, py::ssize_t rows) {
    glue::check_response(y, "y");
    py::array flat = G("np").attr("ravel")(glue::as_ndarray(y));
    if (flat.shape(0) != rows)
        throw py::value_error("y holds " + std::to_string(flat.shape(0)) + " values but x has " +
                              std::to_string(rows) + " rows");
    py::array_t<double> codes(rows);
    std::fill(codes.mutable_data(), codes.mutable_data() + rows, -1.0);
    for (size_t j = 0; j < classes.size(); ++j) {
        py::array_t<bool> is_j = glue::rich_compare(flat, classes[j], Py_EQ);
        for (py::ssize_t i = 0; i < rows; ++i)
            if (is_j.data()[i]) codes.mutable_data()[i] = static_cast<double>(j);
    }
    for (py::ssize_t i = 0; i < rows; ++i)
        if (codes.data()[i] < 0)
            throw py::value_error("y holds the label " +
                                  glue::repr_text(py::list(flat.attr("tolist")())[static_cast<size_t>(i)]) +
                                  ", which is not one of the model's classes " + glue::classes_text(classes));
    return glue::as_f64(codes);
}

// A k-class model's probabilities of the rows: one finite column per class, each row summing to 1.
F64Array class_probabilities(py::handle estimator, py::handle x, size_t k, const char* rows) {
    py::array proba = glue::class_columns(estimator.attr("predict_proba")(glue::as_fitted(estimator, x)), k);
    if (proba.shape(0) != glue::n_rows(x))
        throw py::value_error("the model gave " + std::to_string(proba.shape(0)) + " probability rows for " +
                              std::to_string(glue::n_rows(x)) + " " + rows);
    glue::check_predictions(proba, "the model", rows, true);
    require_rows_sum_to_one(proba, estimator);
    return glue::as_f64(proba);
}

// The response as the scores read it: the class codes of a k-class model (which must give
// probabilities), else coded_response's.
F64Array fitted_response(py::handle self, py::handle estimator, Task task, py::handle classes, py::handle y,
                         py::ssize_t rows) {
    if (classes.is_none()) {
        if (task == Task::Classifier)
            require_predict_proba(estimator, "RobustnessEvaluation scores AUC by", "", classes_of(estimator));
        F64Array coded = coded_response(estimator, task, y, rows, "y");
        require_known_classes(estimator, y, "y");
        return coded;
    }
    std::string refusal = without_probabilities(estimator, "RobustnessEvaluation scores ACC and AUC by", "",
                                                class_labels(self, classes_of(estimator)));
    if (!refusal.empty()) throw py::type_error(refusal);
    return class_codes(y, py::reinterpret_borrow<py::list>(classes), rows);
}

// The model's output per row at each noise level (model_output's). A k-class model's
// probabilities are kept per level, and its output is the code of the class it predicts.
// What the model answered for rows of the same content before (the same noise on the same
// rows), as the object's builder kept it, is not asked again.
struct LevelOutputs {
    py::handle estimator;
    Task task;
    size_t n, k;
    py::array_t<double> probs;
    KeptAnswers answers;

    LevelOutputs(py::handle self, py::handle est, Task t, size_t rows, size_t classes)
        : estimator(est), task(t), n(rows), k(classes),
          probs(std::vector<py::ssize_t>{classes ? kLevels : 0, static_cast<py::ssize_t>(classes ? rows : 0),
                                         static_cast<py::ssize_t>(classes)}),
          answers(self, est) {}

    F64Array take(int level, py::handle x, const char* rows) {
        if (!k)
            return glue::as_f64(answers.ask("output", x, [&] { return py::object(model_output(estimator, task, x, rows)); }));
        F64Array proba = glue::as_f64(answers.ask(
            "probabilities", x, [&] { return py::object(class_probabilities(estimator, x, k, rows)); }));
        std::copy(proba.data(), proba.data() + n * k, probs.mutable_data() + static_cast<size_t>(level) * n * k);
        return glue::as_f64(answers.ask("predictions", x, [&] {
            std::vector<int64_t> at = predicted_positions(estimator, x, classes_of(estimator));
            return py::object(glue::value_array(std::vector<double>(at.begin(), at.end())));
        }));
    }
};

// What the model answered, filed for the object's builder. A k-class fit keeps its classes
// and probabilities; any other fit drops those of an earlier one.
void keep_outputs(py::handle self, py::handle classes, LevelOutputs& levels) {
    levels.answers.keep();
    if (!classes.is_none()) {
        glue::set_attrs(self,
                        {{"classes", py::reinterpret_borrow<py::object>(classes)}, {"probabilities", levels.probs}});
        return;
    }
    py::dict d = self.attr("__dict__");
    for (const char* stale : {"classes", "probabilities"})
        if (d.contains(stale)) py::delattr(self, stale);
}

py::object fit(const Args& a) {
    py::object self = a.self();
    auto [estimator, feature_names, perturb_features, numeric_features, random_state] = glue::attrs(
        self, "estimator", "feature_names", "perturb_features", "numeric_features", "random_state");
    check_seed(random_state);  // it may have been set since construction
    Task task = glue::require_task(estimator, "RobustnessEvaluation");
    auto [x, names] = named_matrix(estimator, a["x"], feature_names, "x");
    py::object classes = many_classes(estimator, task);
    F64Array y = fitted_response(self, estimator, task, classes, a["y"], x.shape(0));
    const double step = checked_step(self.attr("step"));
    std::vector<int64_t> cols = perturbed_columns(perturb_features, names, numeric_features);

    const auto n = static_cast<size_t>(x.shape(0));
    const auto p = static_cast<size_t>(x.shape(1));
    const size_t m = cols.size();
    std::vector<double> sd = column_sds(x, cols, names);
    py::array_t<double> preds({static_cast<py::ssize_t>(kLevels), static_cast<py::ssize_t>(n)});
    double* out = preds.mutable_data();
    LevelOutputs outputs(self, estimator, task, n, classes.is_none() ? 0 : py::len(classes));
    auto keep = [&](int level, const F64Array& pred) {
        if (static_cast<size_t>(pred.shape(0)) != n)
            throw py::value_error("the model gave " + std::to_string(pred.shape(0)) + " predictions for " +
                                  std::to_string(n) + " rows");
        // An MSE of inf or nan would pass for a score; refuse as the other doors do.
        if (task == Task::Regressor)
            glue::check_square_overflow(y, pred, "the model", level == 0 ? "rows" : "perturbed rows");
        std::copy(pred.data(), pred.data() + n, out + static_cast<size_t>(level) * n);
    };
    keep(0, outputs.take(0, x, "rows"));

    py::object rng = G("np").attr("random").attr("default_rng")(random_state);
    py::array_t<double> buffer({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
    std::vector<double> noise_levels{0.0};
    for (int k = 1; k < kLevels; ++k) {
        double level = k * step;
        noise_levels.push_back(level);
        // One draw per level for the chosen columns only.
        auto shape = py::make_tuple(static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m));
        F64Array z = rng.attr("standard_normal")(shape).cast<F64Array>();
        std::vector<double> scale(m);
        for (size_t j = 0; j < m; ++j) scale[j] = level * sd[j];
        {
            py::gil_scoped_release nogil;
            core::perturb_columns(glue::span_of(x), p, cols, scale, glue::span_of(z),
                                  std::span<double>(buffer.mutable_data(), n * p));
        }
        keep(k, outputs.take(k, buffer, "perturbed rows"));
    }
    py::list features;
    for (int64_t c : cols) features.append(names[static_cast<size_t>(c)]);
    glue::set_attrs(self, {{"task", py::str(task == Task::Regressor ? "Regression" : "Classification")},
                           {"y", owned(y)},
                           {"predictions", preds},
                           {"noise_levels", glue::value_array(noise_levels)},
                           {"features", features},
                           {"feature_names", names}});
    keep_outputs(self, classes, outputs);
    return py::none();
}

// The fitted response and the per-level predictions, checked against each other
// (attributes may have been replaced since the fit).
std::pair<F64Array, F64Array> fitted(py::handle self) {
    F64Array y = glue::as_f64(self.attr("y"));
    F64Array preds = glue::as_f64(self.attr("predictions"));
    if (y.ndim() != 1 || preds.ndim() != 2 || preds.shape(0) != kLevels || preds.shape(1) != y.shape(0))
        throw py::value_error("y and predictions no longer match each other; fit again");
    return {y, preds};
}

// The score of a fitted task: MSE for "Regression", else AUC.
bool is_regression(py::handle task) { return py::str(task).cast<std::string>() == "Regression"; }
const char* score_label(bool reg) { return reg ? "MSE" : "AUC"; }

// MSE (reg) or AUC of every noise level on the fitted rows `idx` (all rows when `all`).
std::vector<double> level_scores(const F64Array& y, const F64Array& preds, bool reg, const std::vector<int64_t>& idx,
                                 bool all) {
    const auto n = static_cast<size_t>(y.shape(0));
    std::vector<double> yr, pr, scores;
    auto pick = [&](const double* src, std::vector<double>& dst) {
        if (all) {
            dst.assign(src, src + n);
        } else {
            dst.resize(idx.size());
            for (size_t i = 0; i < idx.size(); ++i) dst[i] = src[idx[i]];
        }
    };
    pick(y.data(), yr);
    size_t positives = 0;
    for (double v : yr) positives += v == 1.0;
    for (int k = 0; k < kLevels; ++k) {
        pick(preds.data() + static_cast<size_t>(k) * n, pr);
        if (reg) {
            scores.push_back(core::mean_squared_diff(yr, pr));
        } else if (positives == 0 || positives == yr.size()) {
            scores.push_back(std::nan(""));  // AUC needs both classes among the rows
        } else {
            scores.push_back(G("roc_auc_score")(glue::value_array(yr), glue::value_array(pr)).cast<double>());
        }
    }
    return scores;
}

// A k-class fit's classes and per-level probabilities, checked against its response.
struct ClassFit {
    py::list classes;
    F64Array probs;
};
std::optional<ClassFit> class_fit(py::handle self, const F64Array& y) {
    py::dict d = self.attr("__dict__");
    if (!d.contains("classes")) return std::nullopt;
    ClassFit f{py::list(self.attr("classes")), glue::as_f64(self.attr("probabilities"))};
    if (f.probs.ndim() != 3 || f.probs.shape(0) != kLevels || f.probs.shape(1) != y.shape(0) ||
        f.probs.shape(2) != static_cast<py::ssize_t>(f.classes.size()))
        throw py::value_error("y, classes and probabilities no longer match each other; fit again");
    return f;
}

// ACC and AUC (one class against the rest, averaged over the classes; NaN where a class has
// no row among those scored) of every noise level on the rows `idx` (all rows when `all`).
struct ClassScores {
    std::vector<double> acc, auc;
    std::vector<int64_t> absent;  // the classes without a scored row, by position
};

ClassScores class_level_scores(const F64Array& y, const F64Array& preds, const ClassFit& f,
                               const std::vector<int64_t>& idx, bool all) {
    const auto n = static_cast<size_t>(y.shape(0));
    const size_t k = f.classes.size();
    std::vector<size_t> rows;
    if (all) {
        for (size_t i = 0; i < n; ++i) rows.push_back(i);
    } else {
        for (int64_t i : idx) rows.push_back(static_cast<size_t>(i));
    }
    py::array_t<double> yr(static_cast<py::ssize_t>(rows.size()));
    std::vector<bool> present(k, false);
    for (size_t r = 0; r < rows.size(); ++r) {
        yr.mutable_data()[r] = y.data()[rows[r]];
        present[static_cast<size_t>(y.data()[rows[r]])] = true;
    }
    ClassScores out;
    for (size_t j = 0; j < k; ++j)
        if (!present[j]) out.absent.push_back(static_cast<int64_t>(j));
    const bool every_class = out.absent.empty();
    py::list codes;
    for (size_t j = 0; j < k; ++j) codes.append(static_cast<double>(j));
    std::vector<double>&acc = out.acc, &auc = out.auc;
    py::array_t<double> pr({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(k)});
    for (int level = 0; level < kLevels; ++level) {
        size_t right = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            right += preds.data()[static_cast<size_t>(level) * n + rows[r]] == yr.data()[r];
            const double* src = f.probs.data() + (static_cast<size_t>(level) * n + rows[r]) * k;
            std::copy(src, src + k, pr.mutable_data() + r * k);
        }
        acc.push_back(static_cast<double>(right) / static_cast<double>(rows.size()));
        auc.push_back(every_class ? G("roc_auc_score")(yr, pr, py::arg("multi_class") = "ovr",
                                                       py::arg("average") = "macro", py::arg("labels") = codes)
                                        .cast<double>()
                                  : std::nan(""));
    }
    return out;
}

// The scores of one diagnosis into `out`: MSE or AUC as `performance`; for a k-class
// model ACC as `performance`, with AUC beside it.
void put_scores(py::dict& out, py::handle self, const F64Array& y, const F64Array& preds, bool reg,
                const std::vector<int64_t>& idx, bool all) {
    if (std::optional<ClassFit> f = class_fit(self, y)) {
        ClassScores c = class_level_scores(y, preds, *f, idx, all);
        out["y_label"] = "ACC";
        out["performance"] = glue::value_array(c.acc);
        out["AUC"] = glue::value_array(c.auc);
        // Why the AUC is missing, where it is: in the user's labels.
        out["auc_note"] = c.absent.empty() ? py::object(py::none())
                                           : py::object(py::str("AUC (one class against the rest) is not defined: no "
                                                                "row scored here is of " +
                                                                labels_phrase(class_labels(self, f->classes), c.absent)));
        return;
    }
    out["y_label"] = score_label(reg);
    out["performance"] = glue::value_array(level_scores(y, preds, reg, idx, all));
}

py::object diagnose_perf(const Args& a) {
    py::object self = a.self();
    auto [task, noise_levels, features] = glue::attrs(self, "task", "noise_levels", "features");
    const bool reg = is_regression(task);
    auto [y, preds] = fitted(self);
    py::dict out;
    out["title"] = "Robustness Test";
    out["x_label"] = "Noise Level";
    out["y_label"] = py::none();
    out["noise_levels"] = noise_levels;
    put_scores(out, self, y, preds, reg, {}, true);
    out["features"] = py::list(features);
    return out;
}

py::object diagnose_perf_worst(const Args& a) {
    py::object self = a.self();
    if (!glue::eq(a["xaxis"], "noise_level"))
        throw py::value_error("xaxis must be 'noise_level', got " + glue::repr_text(a["xaxis"]));
    const double ratio = glue::as_double(a["worst_ratio"]);
    auto [y, preds] = fitted(self);
    auto [task, noise_levels, features] = glue::attrs(self, "task", "noise_levels", "features");
    const bool reg = is_regression(task);
    const auto n = static_cast<size_t>(y.shape(0));
    std::vector<double> err(n);
    if (std::optional<ClassFit> f = class_fit(self, y)) {
        // A k-class model's error on a row: 1 - its probability of the true class, unperturbed.
        const size_t k = f->classes.size();
        for (size_t i = 0; i < n; ++i) err[i] = 1.0 - f->probs.data()[i * k + static_cast<size_t>(y.data()[i])];
    } else {
        for (size_t i = 0; i < n; ++i) err[i] = std::fabs(y.data()[i] - preds.data()[i]);
    }
    std::vector<int64_t> worst = core::largest_share(err, ratio);
    if (worst.empty())
        throw py::value_error("worst_ratio " + glue::repr_text(a["worst_ratio"]) + " of " + std::to_string(n) +
                              " rows selects no row");
    py::dict out;
    out["title"] = py::str("Robustness Test on the Worst {}% Samples").format(core::numpy_round(ratio * 100, 2));
    out["x_label"] = "Noise Level";
    out["y_label"] = py::none();
    out["xaxis"] = "noise_level";
    out["worst_ratio"] = ratio;
    out["n_worst"] = static_cast<int64_t>(worst.size());
    out["noise_levels"] = noise_levels;
    put_scores(out, self, y, preds, reg, worst, false);
    out["features"] = py::list(features);
    return out;
}

// One drawer for both curves.
py::object plot_curve(const Args& a) {
    py::object v = orvex::glue::handed_record(a["diagnose_result"]);
    py::object xs = v["noise_levels"], ys = v["performance"], title = v["title"];
    py::object xl = v["x_label"], yl = v["y_label"];
    py::object plt = G("plt");
    // A k-class model's AUC beside its ACC, told apart by a legend; the axis names both.
    py::object auc = v.attr("get")("AUC");
    orvex::glue::figure(plt, a["figsize"], [&] {
        if (auc.is_none()) {
            plt.attr("plot")(xs, ys, py::arg("marker") = "o");
            return;
        }
        plt.attr("plot")(xs, ys, py::arg("marker") = "o", py::arg("label") = yl);
        plt.attr("plot")(xs, auc, py::arg("marker") = "o", py::arg("label") = "AUC (one-vs-rest macro)");
        plt.attr("legend")();
    }, {.title = title, .xlabel = xl, .ylabel = auc.is_none() ? yl : py::str(py::str(yl) + py::str(" and AUC"))});
    if (py::object note = v.attr("get")("auc_note"); !note.is_none()) py::print(note);
    return py::none();
}

}  // namespace

namespace {

constexpr const char* kFitDoc = R"doc(Score the model on the rows at each noise level.

Parameters
----------
x : Table
    The rows' features.
y : Column
    Their responses (no missing value).

Returns
-------
None

Raises
------
ValueError
    Malformed data, or a perturbed feature that is not a numeric column.

Examples
--------
>>> rob.fit(x, y)
)doc";
constexpr const char* kPerfDoc = R"doc(The score at each noise level, 0 to 10 steps.

Returns
-------
result : dict
    "title", "x_label", "y_label" (the score), "noise_levels" and "performance" (11 each)
    and "features" (the perturbed ones), for `RobustnessGraph.plot_perf`.

Examples
--------
>>> rob.diagnose_perf()["noise_levels"][:3].tolist()
[0.0, 0.01, 0.02]
)doc";
constexpr const char* kPerfWorstDoc = R"doc(The score at each noise level on the worst-predicted share of the rows.

Parameters
----------
worst_ratio : Number, default 0.1
    The share of rows with the largest errors (without noise), in (0, 1].
xaxis : str, default 'noise_level'
    The x axis; only 'noise_level'.

Returns
-------
result : dict
    "title", "x_label", "y_label", "xaxis", "worst_ratio", "n_worst" (the rows kept),
    "noise_levels", "performance" and "features", for `RobustnessGraph.plot_perf_worst`.

Raises
------
ValueError
    `worst_ratio` outside (0, 1] or too small to keep a row; another `xaxis`.

Examples
--------
>>> rob.diagnose_perf_worst(0.2)["n_worst"]
60
)doc";
constexpr const char* kGraphDoc = R"doc(Static drawers of robustness results handed over in an envelope.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))
>>> y = x[:, 0] + 0.1 * rng.normal(size=300)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation, RobustnessGraph
>>> rob = RobustnessEvaluation(model, feature_names=["a", "b"])
>>> rob.fit(x, y)
)doc";
constexpr const char* kPlotPerfDoc = R"doc(Draw the score against the noise level.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `RobustnessEvaluation.diagnose_perf`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> RobustnessGraph.plot_perf({"value": rob.diagnose_perf()})
)doc";
constexpr const char* kPlotWorstDoc = R"doc(Draw the score on the worst rows against the noise level.

Parameters
----------
diagnose_result : dict
    An envelope whose "value" is the dict of `RobustnessEvaluation.diagnose_perf_worst`.
figsize : Size, default (8, 6)
    The figure's size in inches.

Returns
-------
None

Examples
--------
>>> RobustnessGraph.plot_perf_worst({"value": rob.diagnose_perf_worst()})
)doc";

}  // namespace

PYBIND11_MODULE(robustness_evaluation, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_module(m, "np", "numpy");
    orvex::glue::bind_module(m, "plt", "matplotlib.pyplot");
    orvex::glue::bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    orvex::glue::bind_from(m, "sklearn.metrics", {"roc_auc_score"});

    py::object cls = orvex::glue::new_class(
        m, "RobustnessEvaluation", py::tuple(),
        "Scores of a fitted model under seeded Gaussian noise on its numeric features.\n\n"
        "The score: MSE for a regressor, AUC for a two-class classifier, ACC and AUC for more classes." R"doc(

Each perturbed numeric feature gets Gaussian noise of `step`, 2 x `step`, ... 10 x `step`
times its standard deviation (seeded), and the model is scored on the noisy rows.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns of x; None gives "X0", "X1", ....
perturb_features : list of str or None, default None
    The features that get noise; None for every numeric feature.
step : Number, default 0.01
    The noise step, a share of each feature's standard deviation.
numeric_features : list of str or None, default None
    The numeric features; None for every column.
random_state : Int, default 0
    The seed of the noise.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))
>>> y = x[:, 0] + 0.1 * rng.normal(size=300)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
>>> rob = RobustnessEvaluation(model, feature_names=["a", "b"])
>>> rob.fit(x, y)
>>> len(rob.diagnose_perf()["performance"])
11
)doc");
    orvex::glue::def_method(cls,
                            "__init__(self, estimator, feature_names=None, perturb_features=None, step=0.01, "
                            "numeric_features=None, random_state=0)",
                            init);
    orvex::glue::def_method(cls, "fit(self, x, y)", kept_fit("fit", fit), kFitDoc);
    orvex::glue::def_method(cls, "diagnose_perf(self)", kept_view(diagnose_perf), kPerfDoc);
    orvex::glue::def_method(cls, "diagnose_perf_worst(self, worst_ratio {> 0, <= 1}=0.1, xaxis='noise_level')",
                            kept_view(diagnose_perf_worst), kPerfWorstDoc);

    py::object graph = orvex::glue::new_class(m, "RobustnessGraph", py::tuple(), kGraphDoc);
    orvex::glue::def_static(graph, "plot_perf(diagnose_result, figsize=(8, 6))", plot_curve, kPlotPerfDoc);
    orvex::glue::def_static(graph, "plot_perf_worst(diagnose_result, figsize=(8, 6))", plot_curve,
                            kPlotWorstDoc);
    orvex::glue::set_public_names(m);
}
