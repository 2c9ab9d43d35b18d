// CheckupDesk: the constructor, the seven runs and model_diagnose.
#include <string>

#include "glue/checks.hpp"
#include "glue/pyutil.hpp"
#include "module.hpp"

namespace orvex::checkup_desk {

namespace {

using glue::eq;

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("experiment") = a["experiment"];
    self.attr("model") = a["model"];
    py::object data = self.attr("experiment").attr("data");
    py::object inactive = data.attr("inactive_feature");
    py::list numeric;
    for (py::handle name : data.attr("nfeature_names"))
        if (!glue::truth(inactive.attr("__contains__")(name))) numeric.append(name);
    self.attr("numer_feature_lis") = numeric;
    return py::none();
}

py::object experiment_call(const Args& a, const char* member) {
    py::object self = a.self();
    return self.attr("experiment").attr(member);
}

py::object accuracy(const Args& a) {
    py::object model = a.self().attr("model");
    a.self().attr("accuracy_obj") = experiment_call(a, "get_accuracy")(model);
    return py::none();
}

py::object residual(const Args& a) {
    py::object model = a.self().attr("model");
    a.self().attr("residual_obj") = experiment_call(a, "get_residual")(model, py::arg("use_test") = a["use_test"]);
    return py::none();
}

py::object reliability(const Args& a) {
    py::object model = a.self().attr("model");
    a.self().attr("reliability_obj") =
        experiment_call(a, "get_reliability")(model, py::arg("alpha") = a["alpha"], py::arg("depth") = 7);
    return py::none();
}

py::object resilience(const Args& a) {
    py::object model = a.self().attr("model");
    py::object feature = a["sample_feature"];
    if (eq(feature, "None")) feature = py::none();
    a.self().attr("resilience_obj") = experiment_call(a, "get_resilience")(model, feature);
    return py::none();
}

py::object robustness(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object feature = a["feature"];
    if (eq(feature, "All Features")) feature = self.attr("numer_feature_lis");
    self.attr("robustness_obj") = experiment_call(a, "get_robust")(model, feature, a["step"]);
    return py::none();
}

// "None", or the first feature again, means one-feature slicing.
py::object second_feature(py::object f1, py::object f2) {
    if (eq(f2, "None")) return py::none();
    if (glue::truth(glue::rich_compare(f2, f1, Py_EQ))) return py::none();
    return f2;
}

py::object weakspot(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    self.attr("weakspot_f1") = f1;
    self.attr("weakspot_f2") = f2;
    self.attr("weakspot_obj") = experiment_call(a, "get_weakness")(
        model, py::arg("fidx1") = f1, py::arg("fidx2") = f2, py::arg("method") = a["method"],
        py::arg("threshold_ratio") = a["threshold"], py::arg("min_support") = a["support"],
        py::arg("n_bins") = a["n_bins"], py::arg("use_test") = a["use_test"]);
    return py::none();
}

py::object overfitting(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    self.attr("overfitting_f1") = f1;
    self.attr("overfitting_f2") = f2;
    self.attr("overfitting_obj") = experiment_call(a, "get_overfitting")(
        model, py::arg("fidx1") = f1, py::arg("fidx2") = f2, py::arg("method") = a["method"],
        py::arg("threshold_ratio") = a["threshold"], py::arg("min_support") = a["support"],
        py::arg("n_bins") = a["n_bins"]);
    return py::none();
}

}  // namespace

py::list model_features(py::handle self) {
    py::object pipeline = self.attr("experiment").attr("registered_pipeline")[self.attr("model")];
    return py::list(pipeline.attr("get_feature_names")());
}

// The feature as the names spell it: a sweep over non-text labels knows them as their text.
py::object require_shift_feature(py::handle names, py::handle feature, const char* arg) {
    py::list known(py::reinterpret_borrow<py::object>(names));
    if (!feature.is_none() && !known.contains(feature) && !py::isinstance<py::str>(feature)) {
        py::str text(feature);
        if (known.contains(text)) return text;
    }
    glue::feature_position(known, feature, arg);
    return py::reinterpret_borrow<py::object>(feature);
}

void require_worst_share(py::handle share, const char* arg) {
    const double v = glue::number(share, arg);
    if (!(v > 0.0 && v <= 1.0))
        throw py::value_error(std::string(arg) + " must be a share of the samples in (0, 1], got " +
                              std::string(py::repr(share)));
}

namespace {

// One row of the dispatch: show name, run, view.
py::object model_diagnose(const Args& a) {
    py::object self = a.self();
    py::object show = a["show"];
    py::object slices = a["slice_features"];
    py::object f0, f1;
    bool have_slices = !slices.is_none();
    if (have_slices) {
        if (py::len(slices) == 0) {
            // Still the IndexError a failed element lookup would be, and a ValueError.
            PyErr_SetString(glue::feature_error_type().ptr(),
                            "slice_features must hold one or two feature names, got an empty sequence");
            throw py::error_already_set();
        }
        f0 = slices[py::int_(0)];
        f1 = py::len(slices) == 1 ? py::object(py::none()) : py::object(slices[py::int_(1)]);
    }
    auto is = [&](const char* name) { return eq(show, name); };
    auto need_slices = [&](const char* name) {
        if (!have_slices)
            throw py::value_error("show=" + std::string(py::repr(py::str(name))) +
                                  " needs slice_features: one or two feature names in a list");
    };
    py::object figsize = a["figsize"], alpha = a["alpha"], bins = a["bins"], target = a["target_feature"];
    py::object return_data = a["return_data"];
    auto run = [&](const char* method) { return self.attr(method); };
    auto give = [&](py::object result) { return glue::truth(return_data) ? result : py::object(py::none()); };

    const char* resilience_views[][2] = {{"resilience_perf", "resilience_perf"},
                                         {"resilience_shift_density", "resilience_density_shift"},
                                         {"resilience_shift_histogram", "resilience_histogram_shift"},
                                         {"resilience_psi", "resilience_psi"}};
    for (auto& row : resilience_views) {
        if (!is(row[0])) continue;
        // The two shift views draw target_feature's column.
        if (std::string(row[0]).find("shift") != std::string::npos)
            require_shift_feature(model_features(self), target, "target_feature");
        run("resilience")(a["immu_feature"]);
        if (std::string(row[1]) == "resilience_perf")
            run(row[1])(py::arg("figsize") = figsize);
        else
            run(row[1])(target, alpha, py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("reliability_perf")) {
        run("reliability")(alpha);
        run("reliability_perf")(py::arg("bins") = bins, py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("reliability_calibration")) {
        run("reliability")(alpha);
        run("reliability_calibration")(py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("reliability_psi")) {
        run("reliability")(alpha);
        run("reliability_psi")(a["threshold"], py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("reliability_marginal")) {
        run("reliability")(alpha);
        run("reliability_marginal")(target, bins, a["threshold"], py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("reliability_result")) {
        run("reliability")(alpha);
        return give(run("reliability_result")(return_data));
    }
    if (is("robustness_perf")) {
        run("robustness")(a["perturb_features"], a["step"]);
        run("robustness_perf")(py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("robustness_perf_worst")) {
        require_worst_share(alpha, "alpha");
        run("robustness")(a["perturb_features"], a["step"]);
        run("robustness_perf_worst")(alpha, py::arg("figsize") = figsize);
        return py::none();
    }
    auto run_weakspot = [&](const char* name) {
        need_slices(name);
        run("weakspot")(f0, f1, a["slice_method"], a["threshold"], a["min_sample"], bins, a["use_test"]);
    };
    auto run_overfitting = [&](const char* name) {
        need_slices(name);
        run("overfitting")(f0, f1, a["slice_method"], a["threshold"], a["min_sample"], bins);
    };
    if (is("weakspot_plot")) {
        run_weakspot("weakspot_plot");
        run("weakspot_plot")(py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("weakspot_result")) {
        run_weakspot("weakspot_result");
        return give(run("weakspot_result")(return_data));
    }
    if (is("overfit_plot")) {
        run_overfitting("overfit_plot");
        run("overfitting_plot")(py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("overfit_result")) {
        run_overfitting("overfit_result");
        return give(run("overfitting_result")(return_data));
    }
    if (is("accuracy_residual")) {
        run("residual")(a["use_test"]);
        run("residual_plot")(target, py::arg("figsize") = figsize);
        return py::none();
    }
    if (is("accuracy_result")) {
        run("accuracy")();
        return give(run("accuracy_result")(return_data));
    }
    if (is("accuracy_plot")) {
        run("accuracy")();
        run("accuracy_plot")();
        return py::none();
    }
    return py::none();
}

}  // namespace

void register_checkup_desk(py::module_& m) {
    py::object cls = glue::new_class(m, "CheckupDesk", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, experiment=None, model='')", init);
    glue::def_method(cls,
                     "model_diagnose(self, show=None, immu_feature='None', target_feature=None, "
                     "perturb_features='All Features', slice_features=None, alpha=0.1, bins=10, step=0.01, "
                     "figsize=(8, 6), slice_method='histogram', threshold=1.1, min_sample=20, use_test=True, "
                     "return_data=False)",
                     model_diagnose);
    glue::def_method(cls, "resilience(self, sample_feature)", resilience);
    def_resilience_views(cls);
    glue::def_method(cls, "reliability(self, alpha)", reliability);
    def_reliability_views(cls);
    glue::def_method(cls, "robustness(self, feature, step)", robustness);
    def_robustness_views(cls);
    glue::def_method(cls, "weakspot(self, feature1, feature2, method, threshold, support, n_bins, use_test)",
                     weakspot);
    def_weakspot_views(cls);
    glue::def_method(cls, "overfitting(self, feature1, feature2, method, threshold, support, n_bins)", overfitting);
    def_overfitting_views(cls);
    glue::def_method(cls, "residual(self, use_test=False)", residual);
    def_residual_views(cls);
    glue::def_method(cls, "accuracy(self)", accuracy);
    def_accuracy_views(cls);
}

}  // namespace orvex::checkup_desk
