// orvex.diagnoser.robustness_evaluation: a model's score as its numeric features get
// noisier: seeded Gaussian noise of 0 to 10 steps of `step` times each feature's
// standard deviation, on all test rows or on the worst-predicted share of them. Missing
// values stay missing: the model takes them as it was trained to.
#include <cmath>
#include <string>
#include <vector>

#include "glue/module.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/pyclass.hpp"
#include "orvex/core/uncertainty.hpp"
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

py::object init(const Args& a) {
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

py::object fit(const Args& a) {
    py::object self = a.self();
    auto [estimator, feature_names, perturb_features, numeric_features, random_state] = glue::attrs(
        self, "estimator", "feature_names", "perturb_features", "numeric_features", "random_state");
    Task task = glue::require_two_class_task(estimator, "RobustnessEvaluation");
    F64Array x = matrix_2d(a["x"], "x");
    py::list names = checked_names(feature_names, x);
    F64Array y = coded_response(estimator, task, a["y"], x.shape(0), "y");
    double step = glue::number(self.attr("step"), "step");
    if (!(std::isfinite(step) && step >= 0.0))
        throw py::value_error("step must be a finite number of at least 0, got " + glue::repr_text(self.attr("step")));
    std::vector<int64_t> cols = perturbed_columns(perturb_features, names, numeric_features);

    const auto n = static_cast<size_t>(x.shape(0));
    const auto p = static_cast<size_t>(x.shape(1));
    const size_t m = cols.size();
    std::vector<double> sd = column_sds(x, cols, names);

    py::array_t<double> preds({static_cast<py::ssize_t>(kLevels), static_cast<py::ssize_t>(n)});
    double* out = preds.mutable_data();
    auto keep = [&](int level, const F64Array& pred) {
        if (static_cast<size_t>(pred.shape(0)) != n)
            throw py::value_error("the model gave " + std::to_string(pred.shape(0)) + " predictions for " +
                                  std::to_string(n) + " rows");
        // An MSE of inf or nan would pass for a score; refuse as the other doors do.
        if (task == Task::Regressor)
            glue::check_square_overflow(y, pred, "the model", level == 0 ? "rows" : "perturbed rows");
        std::copy(pred.data(), pred.data() + n, out + static_cast<size_t>(level) * n);
    };
    keep(0, model_output(estimator, task, x, "rows"));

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
        keep(k, model_output(estimator, task, buffer, "perturbed rows"));
    }
    py::list features;
    for (int64_t c : cols) features.append(names[static_cast<size_t>(c)]);
    glue::set_attrs(self, {{"task", py::str(task == Task::Regressor ? "Regression" : "Classification")},
                           {"y", y},
                           {"predictions", preds},
                           {"noise_levels", glue::value_array(noise_levels)},
                           {"features", features},
                           {"feature_names", names}});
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

py::object diagnose_perf(const Args& a) {
    py::object self = a.self();
    auto [task, noise_levels, features] = glue::attrs(self, "task", "noise_levels", "features");
    const bool reg = is_regression(task);
    auto [y, preds] = fitted(self);
    py::dict out;
    out["title"] = "Robustness Test";
    out["x_label"] = "Noise Level";
    out["y_label"] = score_label(reg);
    out["noise_levels"] = noise_levels;
    out["performance"] = glue::value_array(level_scores(y, preds, reg, {}, true));
    out["features"] = py::list(features);
    return out;
}

py::object diagnose_perf_worst(const Args& a) {
    py::object self = a.self();
    if (!glue::eq(a["xaxis"], "noise_level"))
        throw py::value_error("xaxis must be 'noise_level', got " + glue::repr_text(a["xaxis"]));
    double ratio = glue::number(a["worst_ratio"], "worst_ratio");
    if (!(ratio > 0.0 && ratio <= 1.0))
        throw py::value_error("worst_ratio must lie in (0, 1], got " + glue::repr_text(a["worst_ratio"]));
    auto [y, preds] = fitted(self);
    auto [task, noise_levels, features] = glue::attrs(self, "task", "noise_levels", "features");
    const bool reg = is_regression(task);
    const auto n = static_cast<size_t>(y.shape(0));
    std::vector<double> err(n);
    for (size_t i = 0; i < n; ++i) err[i] = std::fabs(y.data()[i] - preds.data()[i]);
    std::vector<int64_t> worst = core::largest_share(err, ratio);
    if (worst.empty())
        throw py::value_error("worst_ratio " + glue::repr_text(a["worst_ratio"]) + " of " + std::to_string(n) +
                              " rows selects no row");
    py::dict out;
    out["title"] = py::str("Robustness Test on the Worst {}% Samples").format(core::numpy_round(ratio * 100, 2));
    out["x_label"] = "Noise Level";
    out["y_label"] = score_label(reg);
    out["xaxis"] = "noise_level";
    out["worst_ratio"] = ratio;
    out["n_worst"] = static_cast<int64_t>(worst.size());
    out["noise_levels"] = noise_levels;
    out["performance"] = glue::value_array(level_scores(y, preds, reg, worst, false));
    out["features"] = py::list(features);
    return out;
}

// One drawer for both curves.
py::object plot_curve(const Args& a) {
    py::object v = a["diagnose_result"]["value"];
    py::object xs = v["noise_levels"], ys = v["performance"], title = v["title"];
    py::object xl = v["x_label"], yl = v["y_label"];
    py::object plt = G("plt");
    orvex::glue::figure(plt, a["figsize"], [&] { plt.attr("plot")(xs, ys, py::arg("marker") = "o"); },
                        {.title = title, .xlabel = xl, .ylabel = yl});
    return py::none();
}

}  // namespace

PYBIND11_MODULE(robustness_evaluation, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_module(m, "np", "numpy");
    orvex::glue::bind_module(m, "plt", "matplotlib.pyplot");
    orvex::glue::bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    orvex::glue::bind_from(m, "sklearn.metrics", {"roc_auc_score"});

    py::object cls = orvex::glue::new_class(
        m, "RobustnessEvaluation", py::tuple(),
        "Scores of a fitted model (MSE, or AUC) under seeded Gaussian noise on its numeric features.");
    orvex::glue::def_method(cls,
                            "__init__(self, estimator, feature_names=None, perturb_features=None, step=0.01, "
                            "numeric_features=None, random_state=0)",
                            init);
    orvex::glue::def_method(cls, "fit(self, x, y)", kept_fit("fit", fit));
    orvex::glue::def_method(cls, "diagnose_perf(self)", kept_view(diagnose_perf));
    orvex::glue::def_method(cls, "diagnose_perf_worst(self, worst_ratio=0.1, xaxis='noise_level')",
                            kept_view(diagnose_perf_worst));

    py::object graph = orvex::glue::new_class(m, "RobustnessGraph", py::tuple(), nullptr);
    orvex::glue::def_static(graph, "plot_perf(diagnose_result, figsize=(8, 6))", plot_curve);
    orvex::glue::def_static(graph, "plot_perf_worst(diagnose_result, figsize=(8, 6))", plot_curve);
    orvex::glue::set_public_names(m);
}
