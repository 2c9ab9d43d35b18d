// Reliability: the computations behind the five reliability views.
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/uncertainty.hpp"

namespace orvex::reliability {

namespace {

using stand_in::F64Array;
using stand_in::Task;

// A fitted array attribute as contiguous float64 of `n` values (attributes may have been
// replaced since the fit).
F64Array fitted(py::handle self, const char* name, py::ssize_t n) {
    F64Array a = glue::as_f64(self.attr(name));
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(name) + " no longer matches the fitted test rows; fit again");
    return a;
}

py::ssize_t test_rows(py::handle self) { return glue::as_f64(self.attr("test_y")).shape(0); }

bool is_classification(py::handle self) { return py::str(self.attr("task")).cast<std::string>() == "Classification"; }

double open_unit(py::handle v, const char* what) {
    double d = glue::number(v, what);
    if (!(d > 0.0 && d < 1.0))
        throw py::value_error(std::string(what) + " must lie strictly between 0 and 1, got " + glue::repr_text(v));
    return d;
}

long positive_count(py::handle v, const char* what, long most) {
    PyObject* idx = py::isinstance<py::bool_>(v) ? nullptr : PyNumber_Index(v.ptr());
    if (!idx) {
        if (PyErr_Occurred()) glue::clear_ordinary_error();
        throw py::value_error(std::string(what) + " must be a positive integer, got " + glue::repr_text(v));
    }
    py::object i = py::reinterpret_steal<py::object>(idx);
    int overflow = 0;
    long n = PyLong_AsLongAndOverflow(i.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || n < 1 || n > most)
        throw py::value_error(std::string(what) + " must be a positive integer of at most " + std::to_string(most) +
                              ", got " + glue::repr_text(v));
    return n;
}

// Rows by position of a float64 matrix or vector (numpy take along axis 0).
py::object rows(py::handle a, py::handle idx) { return G("np").attr("take")(a, idx, py::arg("axis") = 0); }

py::object init(const Args& a) {
    py::object self = a.self();
    for (const char* k : {"estimator", "alpha", "depth", "feature_names", "calibration_share", "random_state"})
        py::setattr(self, k, a[k]);
    return py::none();
}

void fit_classifier(py::object self, py::object est, const F64Array& train_x, const F64Array& train_y,
                    const F64Array& test_x, const F64Array& test_y, py::object perm, double share) {
    py::object np = G("np");
    F64Array p_train = stand_in::model_output(est, Task::Classifier, train_x);
    F64Array p_test = stand_in::model_output(est, Task::Classifier, test_x);
    // The Brier losses pair each probability with its label.
    if (p_test.shape(0) != test_x.shape(0) || p_train.shape(0) != train_x.shape(0))
        throw py::value_error("the model must give one prediction per row");
    auto n_cal = static_cast<long>(static_cast<double>(train_x.shape(0)) * share);
    if (n_cal < 2)
        throw py::value_error("the calibration share of the training rows holds " + std::to_string(n_cal) +
                              " rows; at least 2 are needed");
    py::object cal = perm[py::slice(0, n_cal, 1)];
    py::object iso = G("IsotonicRegression")(py::arg("y_min") = 0.0, py::arg("y_max") = 1.0,
                                             py::arg("out_of_bounds") = "clip");
    iso.attr("fit")(rows(p_train, cal), rows(train_y, cal));
    F64Array p_cal = glue::as_f64(iso.attr("predict")(p_test));

    std::vector<double> unc(static_cast<size_t>(p_test.shape(0)));
    for (size_t i = 0; i < unc.size(); ++i) unc[i] = 1.0 - std::max(p_test.data()[i], 1.0 - p_test.data()[i]);

    self.attr("calibrator") = iso;
    self.attr("calibration_index") = cal;
    self.attr("prob") = p_test;
    self.attr("prob_calibrated") = p_cal;
    self.attr("brier") = core::mean_squared_diff(stand_in::span(p_test), stand_in::span(test_y));
    self.attr("brier_calibrated") = core::mean_squared_diff(stand_in::span(p_cal), stand_in::span(test_y));
    self.attr("uncertainty") = stand_in::to_array(unc);
}

void fit_regressor(py::object self, py::object est, const F64Array& train_x, const F64Array& train_y,
                   const F64Array& test_x, const F64Array& test_y, py::object perm, double share, double alpha) {
    F64Array pred_train = stand_in::model_output(est, Task::Regressor, train_x);
    F64Array pred = stand_in::model_output(est, Task::Regressor, test_x);
    auto n_test = static_cast<size_t>(test_x.shape(0));
    if (static_cast<size_t>(pred.shape(0)) != n_test || pred_train.shape(0) != train_x.shape(0))
        throw py::value_error("the model must give one prediction per row");
    std::vector<double> abs_res(static_cast<size_t>(train_x.shape(0)));
    for (size_t i = 0; i < abs_res.size(); ++i) abs_res[i] = std::fabs(train_y.data()[i] - pred_train.data()[i]);

    // Local scale: a shallow tree on the absolute training residuals.
    py::object tree = G("DecisionTreeRegressor")(py::arg("max_depth") = self.attr("depth"),
                                                 py::arg("min_samples_leaf") = 20,
                                                 py::arg("random_state") = self.attr("random_state"));
    tree.attr("fit")(train_x, stand_in::to_array(abs_res));
    F64Array scale_raw = glue::as_f64(tree.attr("predict")(test_x));
    if (scale_raw.ndim() != 1 || static_cast<size_t>(scale_raw.shape(0)) != n_test)
        throw py::value_error("the residual tree must give one width per test row");
    // A leaf of exact fits would give a zero width; the floor keeps the scores finite.
    double floor = std::max(1e-12, 1e-6 * core::mean(abs_res));

    auto n_cal = static_cast<long>(static_cast<double>(n_test) * share);
    if (n_cal < 1 || static_cast<size_t>(n_cal) >= n_test)
        throw py::value_error("the conformal calibration needs at least one test row to calibrate on and one to "
                              "check; the test data holds " + std::to_string(n_test) + " rows");
    for (size_t i = 0; i < n_test; ++i)
        if (!std::isfinite(test_y.data()[i]) || !std::isfinite(pred.data()[i]))
            throw py::value_error("test_y and the model's test predictions must be finite numbers; row " +
                                  std::to_string(i) + " is not");
    auto order = perm.cast<py::array_t<int64_t, py::array::c_style | py::array::forcecast>>();
    const int64_t* o = order.data();

    std::vector<double> scale(n_test), half(n_test), width(n_test), cal_scores(static_cast<size_t>(n_cal));
    double q = 0.0;
    double coverage = 0.0, bandwidth = 0.0;
    {
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n_test; ++i) scale[i] = std::max(scale_raw.data()[i], floor);
        for (long k = 0; k < n_cal; ++k) {
            auto i = static_cast<size_t>(o[k]);
            cal_scores[static_cast<size_t>(k)] = std::fabs(test_y.data()[i] - pred.data()[i]) / scale[i];
        }
        q = core::conformal_quantile(cal_scores, alpha);
        core::CompensatedSum covered, widths;
        for (size_t i = 0; i < n_test; ++i) {
            half[i] = q * scale[i];
            width[i] = 2.0 * half[i];
        }
        for (size_t k = static_cast<size_t>(n_cal); k < n_test; ++k) {
            auto i = static_cast<size_t>(o[k]);
            covered.add(std::fabs(test_y.data()[i] - pred.data()[i]) <= half[i] ? 1.0 : 0.0);
            widths.add(width[i]);
        }
        double held = static_cast<double>(n_test - static_cast<size_t>(n_cal));
        coverage = covered.value() / held;
        bandwidth = widths.value() / held;
    }
    std::vector<double> lower(n_test), upper(n_test);
    for (size_t i = 0; i < n_test; ++i) {
        lower[i] = pred.data()[i] - half[i];
        upper[i] = pred.data()[i] + half[i];
    }
    self.attr("scale_model") = tree;
    self.attr("calibration_index") = perm[py::slice(0, n_cal, 1)];
    self.attr("holdout_index") = perm[py::slice(n_cal, static_cast<py::ssize_t>(n_test), 1)];
    self.attr("prediction") = pred;
    self.attr("quantile") = q;
    self.attr("lower") = stand_in::to_array(lower);
    self.attr("upper") = stand_in::to_array(upper);
    self.attr("coverage") = coverage;
    self.attr("bandwidth") = bandwidth;
    self.attr("uncertainty") = stand_in::to_array(width);
}

py::object fit(const Args& a) {
    py::object self = a.self();
    py::object est = self.attr("estimator");
    Task task = stand_in::task_of(est, "Reliability");
    double alpha = open_unit(self.attr("alpha"), "alpha");
    double share = open_unit(self.attr("calibration_share"), "calibration_share");
    F64Array train_x = stand_in::matrix_2d(a["train_x"], "train_x");
    F64Array test_x = stand_in::matrix_2d(a["test_x"], "test_x");
    if (train_x.shape(1) != test_x.shape(1))
        throw py::value_error("train_x has " + std::to_string(train_x.shape(1)) + " columns but test_x has " +
                              std::to_string(test_x.shape(1)));
    py::list names = stand_in::checked_names(self.attr("feature_names"), test_x);
    F64Array train_y = stand_in::coded_response(est, task, a["train_y"], train_x.shape(0), "train_y");
    F64Array test_y = stand_in::coded_response(est, task, a["test_y"], test_x.shape(0), "test_y");

    py::object rng = G("np").attr("random").attr("default_rng")(self.attr("random_state"));
    if (task == Task::Classifier) {
        py::object perm = rng.attr("permutation")(train_x.shape(0));
        fit_classifier(self, est, train_x, train_y, test_x, test_y, perm, share);
        self.attr("task") = "Classification";
    } else {
        py::object perm = rng.attr("permutation")(test_x.shape(0)).attr("astype")(G("np").attr("int64"));
        fit_regressor(self, est, train_x, train_y, test_x, test_y, perm, share, alpha);
        self.attr("task") = "Regression";
    }
    self.attr("test_x") = test_x;
    self.attr("test_y") = test_y;
    self.attr("feature_names") = names;
    return py::none();
}

void require_classifier(py::handle self, const char* what) {
    if (!is_classification(self))
        throw py::value_error(std::string(what) + " needs a classifier; this model is a regressor");
}

py::object diagnose_result(const Args& a) {
    py::object self = a.self();
    py::dict out;
    if (is_classification(self)) {
        out["title"] = "Brier Loss:";
        out["Original"] = self.attr("brier");
        out["Calibrated"] = self.attr("brier_calibrated");
    } else {
        double level = 1.0 - glue::as_double(self.attr("alpha"));
        out["title"] = py::str("Split Conformal Interval at Level {}:").format(G("np").attr("round")(level, 4));
        out["coverage"] = self.attr("coverage");
        out["bandwidth"] = self.attr("bandwidth");
    }
    return out;
}

py::object diagnose_calibration(const Args& a) {
    py::object self = a.self();
    require_classifier(self, "diagnose_calibration");
    py::object edges = G("np").attr("linspace")(0.0, 1.0, 11);
    F64Array e = glue::as_f64(edges);
    py::ssize_t n = test_rows(self);
    F64Array y = fitted(self, "test_y", n);
    F64Array p = fitted(self, "prob", n);
    F64Array pc = fitted(self, "prob_calibrated", n);
    core::BinStats raw = core::bin_stats(stand_in::span(p), stand_in::span(e), stand_in::span(y), {});
    core::BinStats cal = core::bin_stats(stand_in::span(pc), stand_in::span(e), stand_in::span(y), {});
    py::dict out;
    out["title"] = "Calibration Curve";
    out["bin_edges"] = edges;
    out["prob_pred"] = stand_in::to_array(raw.key_mean);
    out["prob_true"] = stand_in::to_array(raw.value_mean);
    out["count"] = stand_in::to_array(raw.count);
    out["prob_pred_calibrated"] = stand_in::to_array(cal.key_mean);
    out["prob_true_calibrated"] = stand_in::to_array(cal.value_mean);
    out["brier"] = self.attr("brier");
    out["brier_calibrated"] = self.attr("brier_calibrated");
    return out;
}

py::object diagnose_perf(const Args& a) {
    py::object self = a.self();
    require_classifier(self, "diagnose_perf");
    long bins = positive_count(a["bins"], "bins", 1000000);
    F64Array y = fitted(self, "test_y", test_rows(self));
    F64Array p = fitted(self, "prob", y.shape(0));
    size_t n = static_cast<size_t>(p.shape(0));
    std::vector<double> conf(n), correct(n);
    for (size_t i = 0; i < n; ++i) {
        double pi = p.data()[i];
        conf[i] = std::max(pi, 1.0 - pi);
        correct[i] = ((pi >= 0.5) == (y.data()[i] == 1.0)) ? 1.0 : 0.0;
    }
    py::object edges = G("np").attr("linspace")(0.5, 1.0, bins + 1);
    F64Array e = glue::as_f64(edges);
    core::BinStats s = core::bin_stats(conf, stand_in::span(e), correct, {});
    py::dict out;
    out["title"] = "Accuracy per Confidence Bin";
    out["bin_edges"] = edges;
    out["confidence"] = stand_in::to_array(s.key_mean);
    out["accuracy"] = stand_in::to_array(s.value_mean);
    out["count"] = stand_in::to_array(s.count);
    return out;
}

const char* uncertainty_label(py::handle self) {
    return is_classification(self) ? "Uncertainty" : "Interval Width";
}

py::object diagnose_psi(const Args& a) {
    py::object self = a.self();
    double ratio = glue::number(a["threshold_ratio"], "threshold_ratio");
    py::object x = self.attr("test_x");
    F64Array u = fitted(self, "uncertainty", glue::n_rows(x));
    std::vector<uint8_t> flag;
    int64_t flagged = core::flag_above_mean(stand_in::span(u), ratio, flag);
    py::object np = G("np");
    py::list names = self.attr("feature_names");
    py::list shown;
    py::object values = np.attr("array")(py::list(), py::arg("dtype") = np.attr("float64"));
    if (flagged > 0) {
        std::vector<int64_t> idx;
        idx.reserve(static_cast<size_t>(flagged));
        for (size_t i = 0; i < flag.size(); ++i)
            if (flag[i]) idx.push_back(static_cast<int64_t>(i));
        py::object worst = rows(x, stand_in::to_array(idx));
        std::vector<double> psi(names.size());
        py::object all = glue::full_slice();
        for (size_t j = 0; j < names.size(); ++j) {
            auto jj = static_cast<py::ssize_t>(j);
            psi[j] = G("calculate_psi")(x[py::make_tuple(all, jj)], worst[py::make_tuple(all, jj)]).cast<double>();
        }
        py::object vals = stand_in::to_array(psi);
        py::object order = np.attr("flip")(np.attr("argsort")(vals, py::arg("kind") = "stable"));
        order = order[py::slice(0, 10, 1)];
        for (py::handle k : order) shown.append(names[k.cast<py::ssize_t>()]);
        values = np.attr("round")(vals[order], 4);
    }
    py::dict out;
    out["title"] = py::str("Distribution Shift: Unreliable vs All Samples");
    out["x"] = shown;
    out["y"] = values;
    out["threshold_ratio"] = ratio;
    out["n_flagged"] = flagged;
    out["n_samples"] = static_cast<int64_t>(flag.size());
    out["uncertainty_name"] = uncertainty_label(self);
    return out;
}

py::object diagnose_marginal(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    long bins = positive_count(a["bins"], "bins", 1000000);
    double ratio = glue::number(a["threshold_ratio"], "threshold_ratio");
    py::list names = self.attr("feature_names");
    py::ssize_t j = stand_in::name_position(names, name, "feature_name");
    py::object np = G("np");
    F64Array col = glue::as_f64(glue::column_at(self.attr("test_x"), j));
    for (py::ssize_t i = 0; i < col.shape(0); ++i)
        if (!std::isfinite(col.data()[i]))
            throw py::value_error("feature " + glue::repr_text(name) + " holds NaN or infinite values");
    py::object edges = np.attr("histogram_bin_edges")(col, bins);
    F64Array e = glue::as_f64(edges);
    F64Array u = fitted(self, "uncertainty", col.shape(0));
    std::vector<uint8_t> flag;
    core::flag_above_mean(stand_in::span(u), ratio, flag);
    core::BinStats s = core::bin_stats(stand_in::span(col), stand_in::span(e), stand_in::span(u), flag);
    py::dict out;
    out["title"] = py::str("Unreliable Samples along {}").format(name);
    out["feature_name"] = name;
    out["bin_edges"] = edges;
    out["count"] = stand_in::to_array(s.count);
    out["flagged"] = stand_in::to_array(s.flagged);
    out["mean_uncertainty"] = stand_in::to_array(s.value_mean);
    out["uncertainty_name"] = uncertainty_label(self);
    out["threshold_ratio"] = ratio;
    return out;
}

// What the experiment hands out: the settings and the fitted Reliability as `reliability`.
py::object evaluation_fit(const Args& a) {
    py::object self = a.self();
    py::object inner = G("Reliability")(self.attr("estimator"), py::arg("alpha") = self.attr("alpha"),
                                        py::arg("depth") = self.attr("depth"),
                                        py::arg("feature_names") = self.attr("feature_names"),
                                        py::arg("calibration_share") = self.attr("calibration_share"),
                                        py::arg("random_state") = self.attr("random_state"));
    inner.attr("fit")(a["train_x"], a["train_y"], a["test_x"], a["test_y"]);
    self.attr("reliability") = inner;
    return py::none();
}

constexpr const char* kInit =
    "__init__(self, estimator, alpha=0.1, depth=7, feature_names=None, calibration_share=0.5, random_state=0)";

}  // namespace

void register_reliability(py::module_& m) {
    py::object cls = glue::new_class(
        m, "Reliability", py::tuple(),
        "Reliability of single predictions of a fitted model on its test rows.\n\n"
        "Classifier: isotonic calibration fitted on a calibration share of the training rows; Brier loss\n"
        "before and after it on the test rows; uncertainty 1 - max(p, 1 - p).\n"
        "Regressor: split-conformal intervals at level 1 - alpha, local widths from a tree of depth\n"
        "`depth` fitted to the absolute training residuals, calibrated on a share of the test rows;\n"
        "coverage and bandwidth are measured on the other test rows; uncertainty is the interval width.");
    glue::def_method(cls, kInit, init);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", fit);
    glue::def_method(cls, "diagnose_psi(self, threshold_ratio=1.1)", diagnose_psi);
    glue::def_method(cls, "diagnose_perf(self, bins=10)", diagnose_perf);
    glue::def_method(cls, "diagnose_calibration(self)", diagnose_calibration);
    glue::def_method(cls, "diagnose_marginal(self, feature_name, bins=10, threshold_ratio=1.1)", diagnose_marginal);
    glue::def_method(cls, "diagnose_result(self)", diagnose_result);

    py::object ev = glue::new_class(m, "ReliabilityEvaluation", py::tuple(),
                                    "A fitted Reliability kept as `reliability`.");
    glue::def_method(ev, kInit, init);
    glue::def_method(ev, "fit(self, train_x, train_y, test_x, test_y)", evaluation_fit);
}

}  // namespace orvex::reliability
