// CompareAPI: computing calls keep their comparison on the object; views draw the latest
// one into whatever output is current, one figure each.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/arrays.hpp"
#include "compare_docs.hpp"
#include "compare_parts.hpp"
#include "module.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/uncertainty.hpp"
#include "shared/desk_views.hpp"
#include "shared/experiment_reads.hpp"
#include "shared/stand_in.hpp"
#include "shared/kept_state.hpp"

namespace orvex::compare_api {

namespace {

// A null pointer becomes an empty py::object, which is a null handle and not Python's None, so the
// result must be tested before anything is called on it.
py::object text_or_null(const char* text) { return text ? py::str(text) : py::object(); }

}  // namespace

// The type test comes first because the cast to std::string throws on objects such as numbers or
// None; those simply compare as false here.
bool is_text(py::handle v, const char* text) { return py::isinstance<py::str>(v) && v.cast<std::string>() == text; }

// Gives the attribute `kept` only when shared::has_run reports the run named `run`. Otherwise the
// result is nullopt, which the views here answer by returning None without drawing. The attribute
// is not read in that case, so it may be absent.
std::optional<py::object> kept_by(py::handle self, const char* kept, const char* run) {
    if (!shared::has_run(self, kept, run)) return std::nullopt;
    return self.attr(kept);
}

// True when the object's task agrees with `regression`. With task "Classification" and
// `regression` false, is_text gives false, the two sides are equal and the call passes. A mismatch
// prints the refusal and returns false instead of throwing, so the caller has to stop on false.
bool task_fits(py::handle self, bool regression, const char* refusal) {
    if (is_text(self.attr("task"), "Regression") == regression) return true;
    py::print(refusal);
    return false;
}

py::tuple default_figsize() { return py::make_tuple(8, 6); }

// The drawing is handed to glue::figure as a lambda that captures `plt`, `text` and `body` by
// reference, so it is valid only while this call is running and must not be stored.
void chart(const ChartText& text, const std::function<void(py::handle)>& body) {
    py::object plt = G("plt");
    glue::figure(
        plt, default_figsize(),
        [&] {
            // The body has to draw before the legend is requested, because matplotlib builds a
            // legend from the labelled artists that exist at that moment.
            body(plt);
            if (text.legend) plt.attr("legend")();
        },
        {.title = text_or_null(text.title), .xlabel = text_or_null(text.xlabel), .ylabel = text_or_null(text.ylabel)});
}

// Draws one group of bars per model at x = 0, 1, 2 and so on, with one bar per series inside each
// group. Each series list needs one value per model, in the order of `models`.
void grouped_bars(py::handle plt, const py::list& models, const std::vector<std::pair<const char*, py::list>>& series) {
    std::vector<int64_t> at(models.size());
    std::iota(at.begin(), at.end(), int64_t{0});
    // The positions become a numpy array so that adding a float below shifts all of them at once;
    // the stored positions stay unshifted for the ticks.
    py::array_t<int64_t> pos = glue::index_array(at);
    // A group fills 0.8 of the unit between models, leaving a gap of 0.2 before the next group.
    // With no series the loop never runs, so the quotient is not used.
    const double width = 0.8 / static_cast<double>(series.size());
    for (size_t i = 0; i < series.size(); ++i) {
        // Centres the group on its tick. Two series give width 0.4 and shifts -0.2 and +0.2; with
        // four, the width is 0.2 and the shifts are -0.3, -0.1, +0.1 and +0.3.
        double shift = (static_cast<double>(i) - (static_cast<double>(series.size()) - 1.0) / 2.0) * width;
        plt.attr("bar")(pos + py::float_(shift), series[i].second, py::arg("width") = width,
                        py::arg("label") = series[i].first);
    }
    // The ticks use the unshifted positions, which puts each model's name under the middle of its
    // group.
    plt.attr("xticks")(pos, models);
}

namespace {

using glue::contains;

// Slot texts that name no model: the board's empty slot and the constructor's default.
constexpr const char* kNoModel = "Select Model";

// The graph class's drawer, handed a new ResultEnvelope (key, model, input, value).
void draw(py::handle self, const char* graph, const char* drawer, const char* key, py::object input,
          py::object value, py::object figsize) {
    py::dict env;
    env["key"] = key;
    // py::list takes another reference to an object that is already a list and copies nothing, so
    // the envelope then shares the object's own model list.
    env["model"] = py::list(self.attr("model"));
    env["input"] = input;
    env["value"] = value;
    G(graph).attr(drawer)(env, py::arg("figsize") = figsize);
}

// The pipelines of the compared models, in order.
std::vector<std::pair<py::object, py::object>> pipelines(py::handle self) {
    // Names are looked up in the experiment's registry on every call, so the pipelines are those
    // registered now, not those seen at construction. The pairs own their references and stay
    // valid after the lists are gone.
    auto [experiment, model] = glue::attrs(self, "experiment", "model");
    py::object registered = experiment.attr("registered_pipeline");
    std::vector<std::pair<py::object, py::object>> out;
    for (py::handle name : py::list(model))
        out.emplace_back(py::reinterpret_borrow<py::object>(name), registered[name]);
    return out;
}

// Keyed by model name in the order of `model`, the same keys that model_data uses, so the
// comparison classes can match estimators to rows.
py::dict estimators(py::handle self) {
    py::dict out;
    for (auto& [name, pipe] : pipelines(self)) out[name] = pipe.attr("estimator");
    return out;
}

// Per model its training and test rows; models on the same row index share one copy.
struct ModelData {
    py::dict train_x, train_y, test_x, test_y;
};

// Gathers the rows through a small cache keyed by the index object itself. Three models sharing
// one training and one test index need four take_rows calls, x and y for each index, instead of
// twelve.
ModelData model_data(py::handle self) {
    py::object data = self.attr("experiment").attr("data");
    py::object x = data.attr("x");
    // The target is flattened to one dimension, so a column of shape (n, 1) is indexed by row just
    // like one of shape (n,).
    py::array y = py::array(glue::as_ndarray(data.attr("y"))).reshape({-1});
    // Each entry owns its index object. That keeps the object alive, so its address cannot be
    // reused by a later index and mistaken for it in the identity test.
    std::vector<std::pair<py::object, std::pair<py::object, py::object>>> taken;
    auto rows = [&](py::object idx) {
        // The match is by identity, not by content: two equal but separate index arrays are each
        // taken once. This avoids comparing arrays element by element.
        for (auto& [key, xy] : taken)
            if (key.is(idx)) return xy;
        std::pair<py::object, py::object> xy{glue::take_rows(x, idx), glue::take_rows(y, idx)};
        taken.emplace_back(idx, xy);
        return xy;
    };
    ModelData d;
    for (auto& [name, pipe] : pipelines(self)) {
        auto [tr_idx, te_idx] = glue::attrs(pipe, "tr_idx", "te_idx");
        auto tr = rows(tr_idx);
        auto te = rows(te_idx);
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
    // Without this check, front() on an empty vector would be undefined behaviour.
    if (pipes.empty()) throw py::value_error("model names no model to compare: it is empty");
    return py::list(pipes.front().second.attr("get_feature_names")());
}

// `arg` is the argument's name for the message. The runs call this before they build or fit
// anything, so a wrong feature name costs no computation.
void require_feature(py::handle self, py::handle feature, const char* arg) {
    py::list names = feature_names(self);
    if (!contains(names, feature))
        glue::raise_feature_error(std::string(arg) + " " + glue::repr_text(feature) +
                                  " is not a feature; the features are " + glue::repr_text(names));
}

// ---- construction -------------------------------------------------------------------

py::object init(const Args& a) {
    // Works in two passes: the first reduces `model` to distinct registered names, the second
    // checks that their estimators share one task.
    py::object self = a.self();
    py::object experiment = a["experiment"], model = a["model"];
    // A string is iterable too, so without its own test "abc" would be walked as the names "a",
    // "b" and "c".
    if (py::isinstance<py::str>(model) || !glue::has_attr(model, "__iter__"))
        throw py::type_error("model must be a list of model names, got " + glue::repr_text(model));
    py::object registered = experiment.attr("registered_pipeline");
    py::list names;
    for (py::handle name : model) {
        // Empty slots are left out; a model chosen in two slots is compared once.
        glue::check_model_name(name, "model");
        // Placeholders must be skipped before the registry lookup, which would otherwise refuse
        // them as unregistered models.
        if (is_text(name, kNoModel) || is_text(name, "")) continue;
        if (contains(names, name)) continue;
        if (!contains(registered, name))
            throw py::value_error("No model named " + glue::repr_text(name) +
                                  " is registered; the registered models are " + glue::repr_text(py::list(registered)) +
                                  ".");
        names.append(name);
    }
    // Reached for an empty list and also for one that held nothing but placeholders.
    if (names.empty())
        throw py::value_error("CompareAPI needs at least one registered model; none is named in " +
                              glue::repr_text(model));
    // An empty `task` means no model has been examined yet. The first model sets it, and `first`
    // keeps that model's name for the error message.
    std::string task;
    py::object first;
    for (py::handle name : names) {
        py::object est = registered[name].attr("estimator");
        std::string who = "CompareAPI model " + glue::repr_text(name);
        const bool regressor = glue::require_task(est, who.c_str()) == glue::Task::Regressor;
        std::string t = regressor ? "Regression" : "Classification";
        if (task.empty()) {
            task = t;
            first = py::reinterpret_borrow<py::object>(name);
        } else if (t != task) {
            throw py::value_error("All compared models must be of one task type: " + glue::repr_text(name) +
                                  " is for " + t + ", " + glue::repr_text(first) + " for " + task);
        }
    }
    // The attributes are set last, so a refused argument throws before this function has changed
    // the object.
    glue::set_attrs(self, {{"experiment", experiment}, {"model", names}, {"task", py::str(task)}});
    return py::none();
}

// ---- accuracy -----------------------------------------------------------------------

py::object accuracy(const Args& a) {
    py::object self = a.self();
    ModelData d = model_data(self);
    py::object comp = G("PerformanceComp")(estimators(self));
    // The class names are handed over before fit, while the comparison has not yet scored
    // anything.
    shared::name_scored_classes(self.attr("experiment").attr("data"), comp);
    comp.attr("fit")(d.train_x, d.train_y, d.test_x, d.test_y);
    // Stored only after fit returns; if fit throws, this line does not replace an earlier
    // comparison.
    self.attr("accuracy_obj") = comp;
    return py::none();
}

py::object accuracy_plot(const Args& a) {
    py::object self = a.self();
    // The kept run is looked up before the metric is checked, so a call without a run returns None
    // even when the metric is wrong.
    std::optional<py::object> comp = kept_by(self, "accuracy_obj", "accuracy");
    if (!comp) return py::none();
    py::object metric = a["metric"];
    auto [metric1, metric2] = glue::attrs(*comp, "metric1", "metric2");
    py::list known = glue::list_of({metric1, metric2});
    // Only the two metrics held by the kept comparison can be plotted; anything else raises a
    // ValueError that lists them.
    if (!contains(known, metric))
        throw py::value_error("metric " + glue::repr_text(metric) + " is not one of the compared metrics " +
                              glue::repr_text(known));
    py::dict input;
    input["metric"] = metric;
    draw(self, "AccuracyGraph", "plot_metric", "accuracy_plot", input, comp->attr("diagnose_metric")(metric),
         default_figsize());
    return py::none();
}

// ---- overfit ------------------------------------------------------------------------

py::object overfit(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    require_feature(self, feature, "feature");
    ModelData d = model_data(self);
    // The feature names come from the first model and are passed for the comparison as a whole,
    // next to the estimators of all models.
    py::object comp = G("OverFitComp")(estimators(self), py::arg("feature_names") = feature_names(self),
                                       py::arg("threshold_ratio") = a["threshold"], py::arg("method") = a["method"],
                                       py::arg("n_bins") = a["n_bins"]);
    // Its curves name the levels of the text and category columns, not their codes.
    comp.attr("feature_levels") = glue::attr_or_none(self.attr("experiment").attr("data"), "cfeature_levels");
    // One per change of the board's controls: what the models answered is kept by the experiment.
    shared::lend_answers(self.attr("experiment"), comp, true);
    comp.attr("fit")(d.train_x, d.train_y, d.test_x, d.test_y);
    // The diagnosis for the chosen feature belongs to the run, so overfit_perf only draws the
    // stored result. Another feature needs another call of overfit.
    py::object result = comp.attr("diagnose")(feature);
    // Both attributes are set together after fit and diagnose have succeeded, so the result always
    // comes from the comparison stored beside it.
    glue::set_attrs(self, {{"overfit_obj", comp}, {"overfit_result", result}});
    return py::none();
}

py::object overfit_perf(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> result = kept_by(self, "overfit_result", "overfit");
    if (!result) return py::none();
    draw(self, "OverfitGraph", "plot_overfit_comp", "overfit_perf", py::none(), *result, a["figsize"]);
    return py::none();
}

// ---- robustness ---------------------------------------------------------------------

// "All Features": the active numeric features; a bare name: a list of one.
py::list perturbed(py::handle self, py::object features) {
    // With numeric features a, b and c, of which b is inactive, the list is a, c in the data's
    // order. It is empty when all of them are inactive.
    if (is_text(features, "All Features")) {
        auto [inactive_feature, nfeature_names] =
            glue::attrs(self.attr("experiment").attr("data"), "inactive_feature", "nfeature_names");
        py::list out;
        for (py::handle name : nfeature_names)
            if (!contains(inactive_feature, name)) out.append(name);
        return out;
    }
    return glue::feature_names_arg(features, "features");
}

// Unlike the other runs here, this one builds no comparison object: it asks the experiment for
// each model's result and keeps them in a dict by model name. The dict is stored once every model
// has answered.
py::object robustness(const Args& a) {
    py::object self = a.self();
    py::list features = perturbed(self, a["features"]);
    py::object get_robust = self.attr("experiment").attr("get_robust");
    py::dict runs;
    for (py::handle name : py::list(self.attr("model"))) runs[name] = get_robust(name, features, a["step"]);
    self.attr("robustness_obj") = runs;
    return py::none();
}

// Each model's kept robustness result by `diagnose`, one line per model against the
// noise level; the results are all computed before drawing.
py::object noise_lines(const Args& a, const char* diagnose, py::tuple args) {
    // `args` is unpacked into the diagnose call, so an empty tuple calls it without arguments and
    // a tuple of one passes the ratio.
    std::optional<py::object> runs = kept_by(a.self(), "robustness_obj", "robustness");
    if (!runs) return py::none();
    py::dict res;
    for (auto item : py::dict(*runs))
        res[item.first] = py::reinterpret_borrow<py::object>(item.second).attr(diagnose)(*args);
    // The dict is empty when robustness ran while `model` was empty. `last` would then stay a null
    // object and the lookups below would fail on it.
    if (res.empty()) throw py::value_error("robustness_obj holds no model's result: run robustness() with a model");
    py::object last;
    // The loop leaves the last model's result in `last`; its title and axis labels serve for the
    // whole chart.
    for (auto item : res) last = py::reinterpret_borrow<py::object>(item.second);
    py::object title = last["title"], xlabel = last["x_label"], ylabel = last["y_label"];
    // The chart gets no texts of its own, because title and labels are Python objects read from
    // the results; label_plot sets them inside the body.
    chart({}, [&](py::handle plt) {
        for (auto item : res) {
            py::object r = py::reinterpret_borrow<py::object>(item.second);
            plt.attr("plot")(r["noise_levels"], r["performance"], py::arg("marker") = "o",
                             py::arg("label") = py::str(item.first));
        }
        glue::label_plot(plt, title, xlabel, ylabel);
    });
    return py::none();
}

// ---- resilience ---------------------------------------------------------------------

py::object resilience(const Args& a) {
    py::object self = a.self();
    py::object feature = a["feature"];
    if (is_text(feature, "None")) feature = py::none();  // no immutable feature
    // None means that no feature is held fixed, so there is no name to check.
    if (!feature.is_none()) require_feature(self, feature, "feature");
    ModelData d = model_data(self);
    py::object truncated = glue::attr_or_none(self.attr("experiment").attr("data"), "truncated_columns_dict_15");
    py::object comp = G("ResilienceComp")(estimators(self), py::arg("feature_names") = feature_names(self),
                                          py::arg("truncated_columns_dict") = truncated);
    shared::name_scored_classes(self.attr("experiment").attr("data"), comp);
    // Only the test rows are passed on here, whereas accuracy and overfit fit on the training and
    // test rows together.
    comp.attr("fit")(d.test_x, d.test_y, py::arg("feature_name") = feature);
    self.attr("resilience_obj") = comp;
    return py::none();
}

py::object resilience_perf(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> comp = kept_by(self, "resilience_obj", "resilience");
    if (!comp) return py::none();
    draw(self, "ResilienceGraph", "plot_perf", "resilience_perf", py::none(), comp->attr("diagnose_perf")(),
         default_figsize());
    return py::none();
}

py::object resilience_psi(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> comp = kept_by(self, "resilience_obj", "resilience");
    if (!comp) return py::none();
    py::object ratio = a["ratio"];
    // The ratio must be an entry of the kept comparison's res_index. Another value prints a
    // message and returns None, unlike accuracy_plot, which throws on an unknown metric.
    if (!contains(py::list(comp->attr("res_index")), ratio)) {
        py::print("Alpha is not in alpha_step range.");
        return py::none();
    }
    py::dict input;
    // The envelope records the ratio under the key "alpha", not under the argument's name.
    input["alpha"] = ratio;
    draw(self, "ResilienceGraph", "plot_psi", "resilience_psi", input, comp->attr("diagnose_psi")(ratio),
         default_figsize());
    return py::none();
}

}  // namespace

// Runs and views are tied together by strings. The name given to view() is that of the run it
// depends on, not its own, and has to match both a run() name here and the run name its body
// passes to kept_by.
void register_compare_api(py::module_& m) {
    py::object cls = glue::new_class(m, "CompareAPI", py::tuple(), kDoc);
    // Each run keeps the evidence of the compared models and the data; a view after a change
    // repeats its run with the settings it was given first.
    auto run = [](const char* name, glue::Impl impl) {
        return shared::kept_run(name, name, std::move(impl), shared::experiment_sources());
    };
    auto view = [](const char* name, glue::Impl impl) {
        return shared::kept_run_view(name, std::move(impl), shared::experiment_sources());
    };
    // The constructor is registered without a run or view wrapper; the star in its signature makes
    // both arguments keyword-only.
    glue::def_method(cls, "__init__(self, *, experiment: orvex.workflow.experiment.Experiment, model: Sequence[str])",
                     init);
    glue::def_method(cls, "accuracy(self)", run("accuracy", accuracy), kAccuracyDoc.c_str());
    glue::def_method(cls, "accuracy_plot(self, metric)", view("accuracy", accuracy_plot), kAccuracyPlotDoc.c_str());
    glue::def_method(cls, "overfit(self, feature, method, threshold, n_bins)", run("overfit", overfit), kOverfitDoc.c_str());
    glue::def_view(cls, "overfit_perf(self, figsize=(8, 6))", view("overfit", overfit_perf), kOverfitPerfDoc.c_str());
    glue::def_method(cls, "robustness(self, features, step)", run("robustness", robustness), kRobustnessDoc.c_str());
    // This view and the next draw the same kept run through noise_lines and differ only in the
    // diagnose method and its arguments.
    glue::def_method(cls, "robustness_perf(self)", view("robustness", [](const Args& a) {
                         return noise_lines(a, "diagnose_perf", py::tuple());
                     }), kRobustnessPerfDoc.c_str());
    glue::def_method(cls, "robustness_perf_worst(self, ratio)", view("robustness", [](const Args& a) {
                         return noise_lines(a, "diagnose_perf_worst", py::make_tuple(a["ratio"]));
                     }), kRobustnessWorstDoc.c_str());
    glue::def_method(cls, "reliability(self, alpha {> 0, < 1})", run("reliability", reliability), kReliabilityDoc.c_str());
    glue::def_method(cls, "reliability_coverage(self)", view("reliability", reliability_coverage), kCoverageDoc.c_str());
    glue::def_method(cls, "reliability_bandwidth(self)", view("reliability", reliability_bandwidth), kBandwidthDoc.c_str());
    glue::def_method(cls, "reliability_perf(self, bins=10, target='calibrated')",
                     view("reliability", reliability_perf), kReliabilityPerfDoc.c_str());
    glue::def_method(cls, "resilience(self, feature)", run("resilience", resilience), kResilienceDoc.c_str());
    glue::def_method(cls, "resilience_perf(self)", view("resilience", resilience_perf), kResiliencePerfDoc.c_str());
    glue::def_method(cls, "resilience_psi(self, ratio)", view("resilience", resilience_psi), kResiliencePsiDoc.c_str());
}

}  // namespace orvex::compare_api
