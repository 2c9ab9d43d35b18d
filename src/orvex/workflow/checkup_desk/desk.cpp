// CheckupDesk: the constructor, the seven runs and model_diagnose.
#include <string>

#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/arrays.hpp"
#include "module.hpp"

namespace orvex::checkup_desk {

namespace {

using glue::eq;

py::object init(const Args& a) {
    py::object self = a.self();
    glue::keep_args(a, {"experiment", "model"});
    auto [inactive_feature, nfeature_names] =
        glue::attrs(self.attr("experiment").attr("data"), "inactive_feature", "nfeature_names");
    py::list numeric;
    for (py::handle name : nfeature_names)
        if (!glue::contains(inactive_feature, name)) numeric.append(name);
    self.attr("numer_feature_lis") = numeric;
    return py::none();
}

// self.<kept> = self.experiment.<member>(self.model, *args, **kw): a run the views read.
void keep_run(py::handle self, const char* kept, const char* member, py::tuple args = py::tuple(),
              py::dict kw = py::dict()) {
    py::object model = self.attr("model");
    self.attr(kept) = self.attr("experiment").attr(member)(model, *args, **kw);
}

py::object accuracy(const Args& a) {
    keep_run(a.self(), "accuracy_obj", "get_accuracy");
    return py::none();
}

py::object residual(const Args& a) {
    py::dict kw;
    kw["use_test"] = a["use_test"];
    keep_run(a.self(), "residual_obj", "get_residual", py::tuple(), kw);
    return py::none();
}

py::object reliability(const Args& a) {
    py::dict kw;
    kw["alpha"] = a["alpha"];
    kw["depth"] = 7;
    keep_run(a.self(), "reliability_obj", "get_reliability", py::tuple(), kw);
    return py::none();
}

py::object resilience(const Args& a) {
    py::object feature = a["sample_feature"];
    if (eq(feature, "None")) feature = py::none();
    keep_run(a.self(), "resilience_obj", "get_resilience", py::make_tuple(feature));
    return py::none();
}

py::object robustness(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    if (eq(feature, "All Features"))
        feature = self.attr("numer_feature_lis");
    else
        glue::feature_names_arg(feature, "feature");
    keep_run(self, "robustness_obj", "get_robust", py::make_tuple(feature, a["step"]));
    return py::none();
}

// "None", or the first feature again, means one-feature slicing.
py::object second_feature(py::object f1, py::object f2) {
    if (eq(f2, "None")) return py::none();
    if (glue::truth(glue::rich_compare(f2, f1, Py_EQ))) return py::none();
    return f2;
}

// The slicing arguments of weakspot and overfitting, by the experiment's names.
py::dict slicing_kw(const Args& a, py::object f1, py::object f2) {
    py::dict kw;
    kw["fidx1"] = f1;
    kw["fidx2"] = f2;
    kw["method"] = a["method"];
    kw["threshold_ratio"] = a["threshold"];
    kw["min_support"] = a["support"];
    kw["n_bins"] = a["n_bins"];
    return kw;
}

py::object weakspot(const Args& a) {
    py::object self = a.self();
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    glue::set_attrs(self, {{"weakspot_f1", f1}, {"weakspot_f2", f2}});
    py::dict kw = slicing_kw(a, f1, f2);
    kw["use_test"] = a["use_test"];
    keep_run(self, "weakspot_obj", "get_weakness", py::tuple(), kw);
    return py::none();
}

py::object overfitting(const Args& a) {
    py::object self = a.self();
    py::object f1 = a["feature1"];
    py::object f2 = second_feature(f1, a["feature2"]);
    glue::set_attrs(self, {{"overfitting_f1", f1}, {"overfitting_f2", f2}});
    keep_run(self, "overfitting_obj", "get_overfitting", py::tuple(), slicing_kw(a, f1, f2));
    return py::none();
}

}  // namespace

py::object pipeline_of(py::handle self) {
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    return experiment.attr("registered_pipeline")[model];
}

py::list model_features(py::handle self) {
    py::object pipeline = pipeline_of(self);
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
                              glue::repr_text(share));
}

namespace {

// What a dispatch row hands on: model_diagnose's arguments, the two slicing features, and the
// two handed by keyword. None ends a list.
enum class Arg { None, Immu, Target, Alpha, Bins, Threshold, Perturb, Step, Slice1, Slice2, Method,
                 MinSample, UseTest, ReturnData, BinsKw, FigsizeKw };

// Checks a row makes before its run, and whether the view's result is handed back.
enum Flag : unsigned { ShiftTarget = 1, WorstShare = 2, Slices = 4, Result = 8, TestBins = 16, Perturbed = 32 };

struct Row {
    const char* show;
    const char* run;
    Arg run_args[7];
    const char* view;
    Arg view_args[4];
    unsigned flags;
};

using A = Arg;
// show name -> run, its arguments, view, its arguments.
const Row kRows[] = {
    {"resilience_perf", "resilience", {A::Immu}, "resilience_perf", {A::FigsizeKw}, 0},
    {"resilience_shift_density", "resilience", {A::Immu}, "resilience_density_shift",
     {A::Target, A::Alpha, A::FigsizeKw}, ShiftTarget},
    {"resilience_shift_histogram", "resilience", {A::Immu}, "resilience_histogram_shift",
     {A::Target, A::Alpha, A::FigsizeKw}, ShiftTarget},
    {"resilience_psi", "resilience", {A::Immu}, "resilience_psi", {A::Target, A::Alpha, A::FigsizeKw}, 0},
    {"reliability_perf", "reliability", {A::Alpha}, "reliability_perf", {A::BinsKw, A::FigsizeKw}, TestBins},
    {"reliability_calibration", "reliability", {A::Alpha}, "reliability_calibration", {A::FigsizeKw}, 0},
    {"reliability_psi", "reliability", {A::Alpha}, "reliability_psi", {A::Threshold, A::FigsizeKw}, 0},
    {"reliability_marginal", "reliability", {A::Alpha}, "reliability_marginal",
     {A::Target, A::Bins, A::Threshold, A::FigsizeKw}, TestBins},
    {"reliability_result", "reliability", {A::Alpha}, "reliability_result", {A::ReturnData}, Result},
    {"robustness_perf", "robustness", {A::Perturb, A::Step}, "robustness_perf", {A::FigsizeKw}, Perturbed},
    {"robustness_perf_worst", "robustness", {A::Perturb, A::Step}, "robustness_perf_worst",
     {A::Alpha, A::FigsizeKw}, WorstShare | Perturbed},
    {"weakspot_plot", "weakspot", {A::Slice1, A::Slice2, A::Method, A::Threshold, A::MinSample, A::Bins, A::UseTest},
     "weakspot_plot", {A::FigsizeKw}, Slices},
    {"weakspot_result", "weakspot", {A::Slice1, A::Slice2, A::Method, A::Threshold, A::MinSample, A::Bins, A::UseTest},
     "weakspot_result", {A::ReturnData}, Slices | Result},
    {"overfit_plot", "overfitting", {A::Slice1, A::Slice2, A::Method, A::Threshold, A::MinSample, A::Bins},
     "overfitting_plot", {A::FigsizeKw}, Slices},
    {"overfit_result", "overfitting", {A::Slice1, A::Slice2, A::Method, A::Threshold, A::MinSample, A::Bins},
     "overfitting_result", {A::ReturnData}, Slices | Result},
    {"accuracy_residual", "residual", {A::UseTest}, "residual_plot", {A::Target, A::FigsizeKw}, 0},
    {"accuracy_result", "accuracy", {}, "accuracy_result", {A::ReturnData}, Result},
    {"accuracy_plot", "accuracy", {}, "accuracy_plot", {}, 0},
};

// model_diagnose's arguments as the rows read them.
struct Given {
    const Args& a;
    py::object slice1, slice2;
    bool have_slices = false;

    py::object operator[](Arg k) const {
        switch (k) {
            case Arg::Immu: return a["immu_feature"];
            case Arg::Target: return a["target_feature"];
            case Arg::Alpha: return a["alpha"];
            case Arg::Bins: case Arg::BinsKw: return a["bins"];
            case Arg::Threshold: return a["threshold"];
            case Arg::Perturb: return a["perturb_features"];
            case Arg::Step: return a["step"];
            case Arg::Slice1: return slice1;
            case Arg::Slice2: return slice2;
            case Arg::Method: return a["slice_method"];
            case Arg::MinSample: return a["min_sample"];
            case Arg::UseTest: return a["use_test"];
            case Arg::ReturnData: return a["return_data"];
            case Arg::FigsizeKw: return a["figsize"];
            case Arg::None: break;
        }
        return py::none();
    }
};

// slice_features as the first feature and the second (None for one-feature slicing).
Given read_slices(const Args& a) {
    Given g{a, py::none(), py::none()};
    py::object slices = a["slice_features"];
    if (slices.is_none()) return g;
    if (py::len(slices) == 0) {
        // Still the IndexError a failed element lookup would be, and a ValueError.
        PyErr_SetString(glue::feature_error_type().ptr(),
                        "slice_features must hold one or two feature names, got an empty sequence");
        throw py::error_already_set();
    }
    g.slice1 = slices[py::int_(0)];
    if (py::len(slices) > 1) g.slice2 = slices[py::int_(1)];
    g.have_slices = true;
    return g;
}

// Calls self.<name> with a row's arguments, in order; the *Kw ones by keyword.
template <size_t N>
py::object call(py::handle self, const char* name, const Arg (&args)[N], const Given& g) {
    py::list pos;
    py::dict kw;
    for (Arg k : args) {
        if (k == Arg::None) break;
        if (k == Arg::BinsKw) kw["bins"] = g[k];
        else if (k == Arg::FigsizeKw) kw["figsize"] = g[k];
        else pos.append(g[k]);
    }
    return self.attr(name)(*pos, **kw);
}

// The checks a row makes before its run.
void check_row(const Row& row, py::handle self, const Given& g) {
    for (Arg k : row.view_args)
        if (k == Arg::FigsizeKw) glue::check_figsize(g[k]);
    if (row.flags & ShiftTarget)  // the shift views draw target_feature's column
        require_shift_feature(model_features(self), g[Arg::Target], "target_feature");
    if (row.flags & WorstShare) require_worst_share(g[Arg::Alpha], "alpha");
    if ((row.flags & Slices) && !g.have_slices)
        throw py::value_error("show=" + glue::repr_text(py::str(row.show)) +
                              " needs slice_features: one or two feature names in a list");
    if ((row.flags & Perturbed) && !eq(g[Arg::Perturb], "All Features"))
        glue::feature_names_arg(g[Arg::Perturb], "perturb_features");
    // The reliability views bin the model's test rows.
    if (row.flags & TestBins) glue::checked_bins(g[Arg::Bins], glue::n_rows(pipeline_of(self).attr("te_idx")));
}

py::object model_diagnose(const Args& a) {
    py::object self = a.self();
    const Given g = read_slices(a);
    py::object show = a["show"];
    for (const Row& row : kRows) {
        if (!eq(show, row.show)) continue;
        check_row(row, self, g);
        call(self, row.run, row.run_args, g);
        py::object result = call(self, row.view, row.view_args, g);
        if ((row.flags & Result) && glue::truth(g[Arg::ReturnData])) return result;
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
