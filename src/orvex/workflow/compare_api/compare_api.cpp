// CompareAPI: computing calls keep their comparison on the object; views draw the latest
// one into whatever output is current, one figure each.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "glue/pyutil.hpp"
#include "module.hpp"
#include "orvex/core/uncertainty.hpp"
#include "orvex/diagnoser/stand_in.hpp"

namespace orvex::compare_api {

namespace {

using glue::truth;

// Slot texts that name no model: the board's empty slot and the constructor's default.
constexpr const char* kNoModel = "Select Model";

bool is_text(py::handle v, const char* text) { return py::isinstance<py::str>(v) && v.cast<std::string>() == text; }

using glue::has_run;

// A ResultEnvelope for the graph classes.
py::dict envelope(py::handle self, const char* key, py::object input, py::object value) {
    py::dict env;
    env["key"] = key;
    env["model"] = py::list(self.attr("model"));
    env["input"] = input;
    env["value"] = value;
    return env;
}

bool regression(py::handle self) { return is_text(self.attr("task"), "Regression"); }

// The pipelines of the compared models, in order.
std::vector<std::pair<py::object, py::object>> pipelines(py::handle self) {
    py::object registered = self.attr("experiment").attr("registered_pipeline");
    std::vector<std::pair<py::object, py::object>> out;
    for (py::handle name : py::list(self.attr("model")))
        out.emplace_back(py::reinterpret_borrow<py::object>(name), registered[name]);
    return out;
}

py::dict estimators(py::handle self) {
    py::dict out;
    for (auto& [name, pipe] : pipelines(self)) out[name] = pipe.attr("estimator");
    return out;
}

// Per model its training and test rows; models on the same row index share one copy.
struct ModelData {
    py::dict train_x, train_y, test_x, test_y;
};

ModelData model_data(py::handle self) {
    py::object data = self.attr("experiment").attr("data");
    py::object x = data.attr("x");
    py::object y = G("np").attr("ravel")(glue::as_ndarray(data.attr("y")));
    std::vector<std::pair<py::object, std::pair<py::object, py::object>>> taken;
    auto rows = [&](py::object idx) {
        for (auto& [key, xy] : taken)
            if (key.is(idx)) return xy;
        std::pair<py::object, py::object> xy{glue::take_rows(x, idx), glue::take_rows(y, idx)};
        taken.emplace_back(idx, xy);
        return xy;
    };
    ModelData d;
    for (auto& [name, pipe] : pipelines(self)) {
        auto tr = rows(pipe.attr("tr_idx"));
        auto te = rows(pipe.attr("te_idx"));
        d.train_x[name] = tr.first;
        d.train_y[name] = tr.second;
        d.test_x[name] = te.first;
        d.test_y[name] = te.second;
    }
    return d;
}

// The first model's feature names; a feature argument must be one of them. `model` is
// read when the call runs, so a user may have emptied it.
py::list feature_names(py::handle self) {
    const auto pipes = pipelines(self);
    if (pipes.empty()) throw py::value_error("model names no model to compare: it is empty");
    return py::list(pipes.front().second.attr("get_feature_names")());
}

void require_feature(py::handle self, py::handle feature, const char* arg) {
    py::list names = feature_names(self);
    if (!truth(names.attr("__contains__")(feature)))
        throw py::value_error(std::string(arg) + " " + glue::repr_text(feature) + " is not a feature; the features are " +
                              glue::repr_text(names));
}

py::tuple default_figsize() { return py::make_tuple(8, 6); }

// Bars of each series side by side per model.
void grouped_bars(py::object plt, const py::list& models, const std::vector<std::pair<const char*, py::list>>& series) {
    py::object np = G("np");
    py::object pos = np.attr("arange")(py::len(models));
    const double width = 0.8 / static_cast<double>(series.size());
    for (size_t i = 0; i < series.size(); ++i) {
        double shift = (static_cast<double>(i) - (static_cast<double>(series.size()) - 1.0) / 2.0) * width;
        plt.attr("bar")(pos + py::float_(shift), series[i].second, py::arg("width") = width,
                        py::arg("label") = series[i].first);
    }
    plt.attr("xticks")(pos, models);
    if (series.size() > 1) plt.attr("legend")();
}

// ---- construction -------------------------------------------------------------------

py::object init(const Args& a) {
    py::object self = a.self();
    py::object experiment = a["experiment"], model = a["model"];
    if (py::isinstance<py::str>(model) || !py::hasattr(model, "__iter__"))
        throw py::type_error("model must be a list of model names, got " + glue::repr_text(model));
    py::object registered = experiment.attr("registered_pipeline");
    py::list names;
    for (py::handle name : model) {
        // Empty slots are left out; a model chosen in two slots is compared once.
        if (is_text(name, kNoModel) || is_text(name, "")) continue;
        if (truth(names.attr("__contains__")(name))) continue;
        if (!truth(registered.attr("__contains__")(name)))
            throw py::key_error("No model named " + glue::repr_text(name) + " is registered; the registered models are " +
                                glue::repr_text(py::list(registered.attr("keys")())));
        names.append(name);
    }
    if (names.empty())
        throw py::value_error("CompareAPI needs at least one registered model; none is named in " + glue::repr_text(model));
    std::string task;
    py::object first;
    for (py::handle name : names) {
        py::object est = registered[name].attr("estimator");
        std::string who = "CompareAPI model " + glue::repr_text(name);
        std::string t = stand_in::task_of(est, who.c_str()) == stand_in::Task::Regressor ? "Regression" : "Classification";
        if (task.empty()) {
            task = t;
            first = py::reinterpret_borrow<py::object>(name);
        } else if (t != task) {
            throw py::value_error("All compared models must be of one task type: " + glue::repr_text(name) + " is for " + t +
                                  ", " + glue::repr_text(first) + " for " + task);
        }
    }
    self.attr("experiment") = experiment;
    self.attr("model") = names;
    self.attr("task") = task;
    return py::none();
}

// ---- accuracy -----------------------------------------------------------------------

py::object accuracy(const Args& a) {
    py::object self = a.self();
    ModelData d = model_data(self);
    py::object comp = G("PerformanceComp")(estimators(self));
    comp.attr("fit")(d.train_x, d.train_y, d.test_x, d.test_y);
    self.attr("accuracy_obj") = comp;
    return py::none();
}

py::object accuracy_plot(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "accuracy_obj", "accuracy")) return py::none();
    py::object comp = self.attr("accuracy_obj");
    py::object metric = a["metric"];
    py::list known;
    known.append(comp.attr("metric1"));
    known.append(comp.attr("metric2"));
    if (!truth(known.attr("__contains__")(metric)))
        throw py::value_error("metric " + glue::repr_text(metric) + " is not one of the compared metrics " + glue::repr_text(known));
    py::dict input;
    input["metric"] = metric;
    G("AccuracyGraph").attr("plot_metric")(envelope(self, "accuracy_plot", input, comp.attr("diagnose_metric")(metric)),
                                           py::arg("figsize") = default_figsize());
    return py::none();
}

// ---- overfit ------------------------------------------------------------------------

py::object overfit(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    require_feature(self, feature, "feature");
    ModelData d = model_data(self);
    py::object comp = G("OverFitComp")(estimators(self), py::arg("feature_names") = feature_names(self),
                                       py::arg("threshold_ratio") = a["threshold"], py::arg("method") = a["method"],
                                       py::arg("n_bins") = a["n_bins"]);
    comp.attr("fit")(d.train_x, d.train_y, d.test_x, d.test_y);
    py::object result = comp.attr("diagnose")(feature);
    self.attr("overfit_obj") = comp;
    self.attr("overfit_result") = result;
    return py::none();
}

py::object overfit_perf(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "overfit_result", "overfit")) return py::none();
    G("OverfitGraph").attr("plot_overfit_comp")(envelope(self, "overfit_perf", py::none(), self.attr("overfit_result")),
                                                py::arg("figsize") = a["figsize"]);
    return py::none();
}

// ---- robustness ---------------------------------------------------------------------

// "All Features": the active numeric features; a bare name: a list of one.
py::list perturbed(py::handle self, py::object features) {
    if (is_text(features, "All Features")) {
        py::object data = self.attr("experiment").attr("data");
        py::object inactive = data.attr("inactive_feature");
        py::list out;
        for (py::handle name : data.attr("nfeature_names"))
            if (!truth(inactive.attr("__contains__")(name))) out.append(name);
        return out;
    }
    if (py::isinstance<py::str>(features)) return glue::list_of({features});
    return py::list(features);
}

py::object robustness(const Args& a) {
    py::object self = a.self();
    py::list features = perturbed(self, a["features"]);
    py::object experiment = self.attr("experiment");
    py::dict runs;
    for (py::handle name : py::list(self.attr("model")))
        runs[name] = experiment.attr("get_robust")(name, features, a["step"]);
    self.attr("robustness_obj") = runs;
    return py::none();
}

// One line per model against the noise level; results are all computed before drawing.
void noise_lines(py::object results) {
    py::dict res = results;
    if (res.empty()) throw py::value_error("robustness_obj holds no model's result: run robustness() with a model");
    py::object plt = G("plt");
    glue::figure(plt, default_figsize(), [&] {
        py::object last;
        for (auto item : res) {
            py::object r = py::reinterpret_borrow<py::object>(item.second);
            plt.attr("plot")(r["noise_levels"], r["performance"], py::arg("marker") = "o",
                             py::arg("label") = py::str(item.first));
            last = r;
        }
        plt.attr("title")(last["title"], py::arg("fontsize") = 15);
        plt.attr("xlabel")(last["x_label"], py::arg("fontsize") = 12);
        plt.attr("ylabel")(last["y_label"], py::arg("fontsize") = 12);
        plt.attr("legend")();
    });
}

py::object robustness_perf(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "robustness_obj", "robustness")) return py::none();
    py::dict res;
    for (auto item : py::dict(self.attr("robustness_obj")))
        res[item.first] = py::reinterpret_borrow<py::object>(item.second).attr("diagnose_perf")();
    noise_lines(res);
    return py::none();
}

py::object robustness_perf_worst(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "robustness_obj", "robustness")) return py::none();
    py::dict res;
    for (auto item : py::dict(self.attr("robustness_obj")))
        res[item.first] = py::reinterpret_borrow<py::object>(item.second).attr("diagnose_perf_worst")(a["ratio"]);
    noise_lines(res);
    return py::none();
}

// ---- reliability --------------------------------------------------------------------

py::object reliability(const Args& a) {
    py::object self = a.self();
    py::object experiment = self.attr("experiment");
    py::dict runs;
    for (py::handle name : py::list(self.attr("model")))
        runs[name] = experiment.attr("get_reliability")(name, py::arg("alpha") = a["alpha"], py::arg("depth") = 7);
    self.attr("reliability_obj") = runs;
    self.attr("reliability_alpha") = a["alpha"];
    return py::none();
}

// The fitted Reliability of each model, in order.
std::vector<std::pair<py::object, py::object>> reliabilities(py::handle self) {
    std::vector<std::pair<py::object, py::object>> out;
    for (auto item : py::dict(self.attr("reliability_obj")))
        out.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                         py::reinterpret_borrow<py::object>(item.second).attr("reliability"));
    return out;
}

py::object reliability_coverage(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    if (!regression(self)) {
        py::print("The coverage view compares regression models only.");
        return py::none();
    }
    py::list models, empirical, expected;
    for (auto& [name, rel] : reliabilities(self)) {
        models.append(py::str(name));
        empirical.append(rel.attr("coverage"));
        expected.append(1.0 - glue::as_double(rel.attr("alpha")));
    }
    py::object plt = G("plt");
    glue::figure(plt, default_figsize(), [&] {
        grouped_bars(plt, models, {{"Empirical Coverage", empirical}, {"Expected Coverage (1-alpha)", expected}});
        plt.attr("ylim")(0, 1.05);
        plt.attr("title")("Coverage Comparison", py::arg("fontsize") = 15);
        plt.attr("ylabel")("Coverage", py::arg("fontsize") = 12);
    });
    return py::none();
}

py::object reliability_bandwidth(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    py::list models, first, second;
    const bool reg = regression(self);
    for (auto& [name, rel] : reliabilities(self)) {
        models.append(py::str(name));
        first.append(rel.attr(reg ? "bandwidth" : "brier"));
        if (!reg) second.append(rel.attr("brier_calibrated"));
    }
    py::object plt = G("plt");
    glue::figure(plt, default_figsize(), [&] {
        if (reg) {
            grouped_bars(plt, models, {{"Average Bandwidth", first}});
            plt.attr("title")("Average Bandwidth Comparison", py::arg("fontsize") = 15);
            plt.attr("ylabel")("Average Bandwidth", py::arg("fontsize") = 12);
        } else {
            grouped_bars(plt, models, {{"Original", first}, {"Calibrated", second}});
            plt.attr("title")("Brier Loss Comparison", py::arg("fontsize") = 15);
            plt.attr("ylabel")("Brier Loss", py::arg("fontsize") = 12);
        }
    });
    return py::none();
}

py::object reliability_perf(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "reliability_obj", "reliability")) return py::none();
    py::object target = a["target"];
    const bool calibrated = is_text(target, "calibrated");
    if (!calibrated && !is_text(target, "original"))
        throw py::value_error("target must be 'calibrated' or 'original', got " + glue::repr_text(target));
    py::object bins_arg = a["bins"];
    // Any integer (numpy's too), but not a bool.
    long long bins = -1;
    if (!PyBool_Check(bins_arg.ptr())) {
        if (PyObject* index = PyNumber_Index(bins_arg.ptr())) {
            bins = PyLong_AsLongLong(index);
            Py_DECREF(index);
        }
        if (PyErr_Occurred()) {
            PyErr_Clear();
            bins = -1;
        }
    }
    if (bins < 1 || bins > 1000000)
        throw py::value_error("bins must be an integer from 1 to 1000000, got " + glue::repr_text(bins_arg));
    if (regression(self)) {
        py::print("The calibrated performance view compares classification models only.");
        return py::none();
    }
    py::object edges = G("np").attr("linspace")(0.0, 1.0, bins + 1);
    glue::F64Array e = glue::as_f64(edges);
    std::vector<std::pair<py::str, std::pair<py::object, py::object>>> curves;
    for (auto& [name, rel] : reliabilities(self)) {
        glue::F64Array p = glue::as_f64_1d(rel.attr(calibrated ? "prob_calibrated" : "prob"), "probabilities");
        glue::F64Array y = glue::as_f64_1d(rel.attr("test_y"), "test_y");
        if (p.shape(0) != y.shape(0))
            throw py::value_error("the probabilities and responses of model " + glue::repr_text(name) + " differ in length");
        core::BinStats s = core::bin_stats(glue::span_of(p), glue::span_of(e), glue::span_of(y), {});
        std::vector<double> xs, ys;
        for (size_t i = 0; i < s.count.size(); ++i)
            if (s.count[i] > 0) {
                xs.push_back(s.key_mean[i]);
                ys.push_back(s.value_mean[i]);
            }
        curves.push_back({py::str(name), {glue::value_array(xs), glue::value_array(ys)}});
    }
    py::object plt = G("plt");
    glue::figure(plt, default_figsize(), [&] {
        plt.attr("plot")(glue::list_of({py::int_(0), py::int_(1)}), glue::list_of({py::int_(0), py::int_(1)}),
                         py::arg("linestyle") = "--", py::arg("color") = "gray", py::arg("label") = "Perfectly calibrated");
        for (auto& [name, xy] : curves)
            plt.attr("plot")(xy.first, xy.second, py::arg("marker") = "o", py::arg("label") = name);
        plt.attr("title")(calibrated ? "Calibrated Reliability Diagram" : "Reliability Diagram", py::arg("fontsize") = 15);
        plt.attr("xlabel")("Mean Predicted Probability", py::arg("fontsize") = 12);
        plt.attr("ylabel")("Fraction of Positives", py::arg("fontsize") = 12);
        plt.attr("legend")();
    });
    return py::none();
}

// ---- resilience ---------------------------------------------------------------------

py::object resilience(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    if (is_text(feature, "None")) feature = py::none();  // no immutable feature
    if (!feature.is_none()) require_feature(self, feature, "feature");
    ModelData d = model_data(self);
    py::object truncated = glue::attr_or_none(self.attr("experiment").attr("data"), "truncated_columns_dict_15");
    py::object comp = G("ResilienceComp")(estimators(self), py::arg("feature_names") = feature_names(self),
                                          py::arg("truncated_columns_dict") = truncated);
    comp.attr("fit")(d.test_x, d.test_y, py::arg("feature_name") = feature);
    self.attr("resilience_obj") = comp;
    return py::none();
}

py::object resilience_perf(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "resilience_obj", "resilience")) return py::none();
    py::object value = self.attr("resilience_obj").attr("diagnose_perf")();
    G("ResilienceGraph").attr("plot_perf")(envelope(self, "resilience_perf", py::none(), value),
                                           py::arg("figsize") = default_figsize());
    return py::none();
}

py::object resilience_psi(const Args& a) {
    py::object self = a.self();
    if (!has_run(self, "resilience_obj", "resilience")) return py::none();
    py::object comp = self.attr("resilience_obj");
    py::object ratio = a["ratio"];
    if (!truth(py::list(comp.attr("res_index")).attr("__contains__")(ratio))) {
        py::print("Alpha is not in alpha_step range.");
        return py::none();
    }
    py::dict input;
    input["alpha"] = ratio;
    G("ResilienceGraph").attr("plot_psi")(envelope(self, "resilience_psi", input, comp.attr("diagnose_psi")(ratio)),
                                          py::arg("figsize") = default_figsize());
    return py::none();
}

constexpr const char* kDoc =
    "Registered models of an experiment compared side by side.\n"
    "\n"
    "CompareAPI(experiment=..., model=[names]) leaves out empty slots ('Select Model', '')\n"
    "and repeated names. Each computing call (accuracy, overfit, robustness, reliability,\n"
    "resilience) keeps its result; each view draws the latest one as one figure.";

}  // namespace

void register_compare_api(py::module_& m) {
    py::object cls = glue::new_class(m, "CompareAPI", py::tuple(), kDoc);
    glue::def_method(cls, "__init__(self, *, experiment, model)", init);
    glue::def_method(cls, "accuracy(self)", accuracy);
    glue::def_method(cls, "accuracy_plot(self, metric)", accuracy_plot);
    glue::def_method(cls, "overfit(self, feature, method, threshold, n_bins)", overfit);
    glue::def_method(cls, "overfit_perf(self, figsize=(8, 6))", overfit_perf);
    glue::def_method(cls, "robustness(self, features, step)", robustness);
    glue::def_method(cls, "robustness_perf(self)", robustness_perf);
    glue::def_method(cls, "robustness_perf_worst(self, ratio)", robustness_perf_worst);
    glue::def_method(cls, "reliability(self, alpha)", reliability);
    glue::def_method(cls, "reliability_coverage(self)", reliability_coverage);
    glue::def_method(cls, "reliability_bandwidth(self)", reliability_bandwidth);
    glue::def_method(cls, "reliability_perf(self, bins=10, target='calibrated')", reliability_perf);
    glue::def_method(cls, "resilience(self, feature)", resilience);
    glue::def_method(cls, "resilience_perf(self)", resilience_perf);
    glue::def_method(cls, "resilience_psi(self, ratio)", resilience_psi);
}

}  // namespace orvex::compare_api
