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

py::object init(const Args& a) {
    py::object self = a.self();
    glue::check_model_name(a["model"], "model");
    glue::keep_args(a, {"experiment", "model"});
    auto [inactive_feature, nfeature_names] =
        glue::attrs(self.attr("experiment").attr("data"), "inactive_feature", "nfeature_names");
    py::list numeric;
    for (py::handle name : nfeature_names)
        if (!glue::contains(inactive_feature, name)) numeric.append(name);
    self.attr("numer_feature_lis") = numeric;
    return py::none();
}

py::object accuracy(const Args& a) {
    py::object self = a.self();
    self.attr("accuracy_obj") = self.attr("experiment").attr("get_accuracy")(self.attr("model"));
    return py::none();
}

py::object residual(const Args& a) {
    py::object self = a.self();
    self.attr("residual_obj") =
        self.attr("experiment").attr("get_residual")(self.attr("model"), py::arg("use_test") = a["use_test"]);
    return py::none();
}

py::object reliability(const Args& a) {
    py::object self = a.self();
    self.attr("reliability_obj") = self.attr("experiment").attr("get_reliability")(
        self.attr("model"), py::arg("alpha") = a["alpha"], py::arg("depth") = 7);
    return py::none();
}

py::object resilience(const Args& a) {
    py::object self = a.self();
    py::object feature = a["sample_feature"];
    if (eq(feature, "None")) feature = py::none();
    self.attr("resilience_obj") = self.attr("experiment").attr("get_resilience")(self.attr("model"), feature);
    return py::none();
}

py::object robustness(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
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
    return f2;
}

py::object weakspot(const Args& a) {
    py::object self = a.self();
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    glue::set_attrs(self, {{"weakspot_f1", f1}, {"weakspot_f2", f2}});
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
    glue::set_attrs(self, {{"overfitting_f1", f1}, {"overfitting_f2", f2}});
    self.attr("overfitting_obj") = self.attr("experiment").attr("get_overfitting")(
        self.attr("model"), py::arg("fidx1") = f1, py::arg("fidx2") = f2, py::arg("method") = a["method"],
        py::arg("threshold_ratio") = a["threshold"], py::arg("min_support") = a["support"],
        py::arg("n_bins") = a["n_bins"]);
    return py::none();
}

}  // namespace

glue::Impl desk_run(const char* run, glue::Impl impl) {
    return shared::kept_run(run, run, std::move(impl), shared::experiment_sources());
}

glue::Impl desk_view(const char* run, glue::Impl view) {
    return shared::kept_run_view(run, std::move(view), shared::experiment_sources());
}

py::object pipeline_of(py::handle self) {
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    return experiment.attr("registered_pipeline")[model];
}

py::list model_features(py::handle self) {
    return py::list(pipeline_of(self).attr("get_feature_names")());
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
                              glue::repr_text(share));
}

namespace {

// model_diagnose's arguments, and the two features slice_features names (the second None for
// one-feature slicing).
struct Call {
    const Args& a;
    py::object self;
    py::object slice1 = py::none(), slice2 = py::none();
    bool have_slices = false;
};

// The checks a show makes before its run, in this order, and whether its view's result is
// handed back.
enum Check : unsigned { Figsize = 1, ShiftTarget = 2, WorstShare = 4, Slices = 8, Perturbed = 16, TestBins = 32,
                        Result = 64, ClassifierOnly = 128 };

struct Show {
    const char* name;
    unsigned checks;
    py::object (*run_and_view)(Call&);
};

const Show kShows[] = {
    {"resilience_perf", Figsize, [](Call& c) {
         c.self.attr("resilience")(c.a["immu_feature"]);
         return c.self.attr("resilience_perf")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"resilience_shift_density", Figsize | ShiftTarget, [](Call& c) {
         c.self.attr("resilience")(c.a["immu_feature"]);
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
         return c.self.attr("resilience_psi")(c.a["target_feature"], c.a["alpha"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_perf", Figsize | TestBins | ClassifierOnly, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         return c.self.attr("reliability_perf")(py::arg("bins") = c.a["bins"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_calibration", Figsize, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
         return c.self.attr("reliability_calibration")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"reliability_psi", Figsize, [](Call& c) {
         c.self.attr("reliability")(c.a["alpha"]);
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
         c.self.attr("robustness")(c.a["perturb_features"], c.a["step"]);
         return c.self.attr("robustness_perf")(py::arg("figsize") = c.a["figsize"]);
     }},
    {"robustness_perf_worst", Figsize | WorstShare | Perturbed, [](Call& c) {
         c.self.attr("robustness")(c.a["perturb_features"], c.a["step"]);
         return c.self.attr("robustness_perf_worst")(c.a["alpha"], py::arg("figsize") = c.a["figsize"]);
     }},
    {"weakspot_plot", Figsize | Slices, [](Call& c) {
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
    if (slices.is_none()) return;
    if (py::len(slices) == 0) {
        // Still the IndexError a failed element lookup would be, and a ValueError.
        glue::raise_as(glue::feature_error_type(),
                       "slice_features must hold one or two feature names, got an empty sequence");
    }
    c.slice1 = slices[py::int_(0)];
    if (py::len(slices) > 1) c.slice2 = slices[py::int_(1)];
    c.have_slices = true;
}

// The checks a show makes before its run.
void check(const Show& show, const Call& c) {
    if (show.checks & Figsize) glue::check_figsize(c.a["figsize"]);
    if (show.checks & ShiftTarget)  // the shift views draw target_feature's column
        require_shift_feature(model_features(c.self), c.a["target_feature"], "target_feature");
    if (show.checks & WorstShare) require_worst_share(c.a["alpha"], "alpha");
    if ((show.checks & Slices) && !c.have_slices)
        throw py::value_error("show=" + glue::repr_text(py::str(show.name)) +
                              " needs slice_features: one or two feature names in a list");
    if ((show.checks & Perturbed) && !eq(c.a["perturb_features"], "All Features"))
        glue::feature_names_arg(c.a["perturb_features"], "perturb_features");
    // The reliability views bin the model's test rows; a view that only says it takes
    // classifiers draws no bins for a regressor.
    const bool regressor_refused = (show.checks & ClassifierOnly) &&
                                   glue::task_of(pipeline_of(c.self).attr("estimator")) == glue::Task::Regressor;
    if ((show.checks & TestBins) && !regressor_refused)
        glue::checked_bins(c.a["bins"], glue::n_rows(pipeline_of(c.self).attr("te_idx")));
}

py::object model_diagnose(const Args& a) {
    py::object name = a["show"];
    std::vector<std::string> names;
    for (const Show& show : kShows) names.emplace_back(show.name);
    // A misspelt view is refused by name: drawing nothing would look like a view with nothing in it.
    glue::require_one_of(name, "show", "views", names);
    Call c{a, a.self()};
    read_slices(c);
    for (const Show& show : kShows) {
        if (!eq(name, show.name)) continue;
        check(show, c);
        py::object result = show.run_and_view(c);
        if ((show.checks & Result) && glue::truth(a["return_data"])) return result;
        break;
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
    glue::def_method(cls, "resilience(self, sample_feature)", desk_run("resilience", resilience));
    def_resilience_views(cls);
    glue::def_method(cls, "reliability(self, alpha)", desk_run("reliability", reliability));
    def_reliability_views(cls);
    glue::def_method(cls, "robustness(self, feature, step)", desk_run("robustness", robustness));
    def_robustness_views(cls);
    glue::def_method(cls, "weakspot(self, feature1, feature2, method, threshold, support, n_bins, use_test)",
                     desk_run("weakspot", weakspot));
    def_weakspot_views(cls);
    glue::def_method(cls, "overfitting(self, feature1, feature2, method, threshold, support, n_bins)",
                     desk_run("overfitting", overfitting));
    def_overfitting_views(cls);
    glue::def_method(cls, "residual(self, use_test=False)", desk_run("residual", residual));
    def_residual_views(cls);
    glue::def_method(cls, "accuracy(self)", desk_run("accuracy", accuracy));
    def_accuracy_views(cls);
}

}  // namespace orvex::checkup_desk
