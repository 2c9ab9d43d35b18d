// ResilienceComp: the resilience sweep for several models.
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"

namespace orvex::resilience {

namespace {

// The estimator dict as (name, model) pairs; TypeError / ValueError when it is none.
std::vector<std::pair<py::object, py::object>> models_of(py::object estimator) {
    // The test is against the abstract Mapping, so a dict subclass or another registered mapping
    // passes, while a list of pairs fails. None, the default in the constructor's signature, is no
    // Mapping either and ends in this TypeError.
    py::object mapping = py::module_::import("collections.abc").attr("Mapping");
    if (!py::isinstance(estimator, mapping))
        throw py::type_error("ResilienceComp needs estimator as a dict from model name to fitted model, got " +
                             glue::type_name(estimator));
    std::vector<std::pair<py::object, py::object>> out;
    // The pairs keep the order in which items() yields them. The callers build on that order:
    // fit_comp pairs data with models by position, and the last pair decides the metric label and
    // the AUC handling.
    for (py::handle item : estimator.attr("items")()) {
        // A mapping of our callers' making may yield any pair, not only a tuple.
        py::tuple kv(py::reinterpret_borrow<py::object>(item));
        // The tuple conversion above takes any iterable, so its length is still open here. Without
        // this test a one-element item would be read past its end at kv[1], and a third element
        // would be dropped silently.
        if (kv.size() != 2)
            throw py::type_error("estimator.items() must yield (model name, model) pairs, got " +
                                 glue::repr_text(item));
        out.emplace_back(kv[0], kv[1]);
    }
    // With the empty case refused here, callers can use data.front() and models.back() without a
    // test of their own.
    if (out.empty()) throw py::value_error("ResilienceComp needs at least one model in estimator");
    return out;
}

// Fits one fresh Resilience per model and gathers their results in dicts keyed by model name.
// Estimators, ratios and data keys are checked first, so a bad entry for the last model stops the
// call before the first sweep has run. The gathered attributes are then read by diagnose_psi and
// diagnose_perf_comp.
py::object fit_comp(const Args& a) {
    const bool on_dask = sweep_door(a, true);
    py::object self = a.self();
    py::object x = a["x"], y = a["y"], feature_name = a["feature_name"], feature_id = a["feature_id"];
    auto [estimator, alpha_step, feature_names, bins, truncated_columns_dict] =
        glue::attrs(self, "estimator", "alpha_step", "feature_names", "bins", "truncated_columns_dict");
    auto models = models_of(estimator);
    // Each model is checked in a loop of its own, ahead of the sweeps, and the message carries the
    // model's name because several are in play.
    for (auto& [name, model] : models)
        glue::require_task(model, "ResilienceComp.fit (model " + glue::repr_text(name) + ")");
    // The returned value is dropped. The call stands ahead of the sweeps so that whatever it
    // raises for alpha_step comes before any model is fitted.
    sweep_ratios(alpha_step);

    // One data set per model when x is a dict, else the same for all.
    bool per_model = py::type::of(x).is(py::type::of(py::dict()));
    // Runs parallel to models: data[i] holds the x and y for models[i]. The per_model test
    // compares exact types, so only a plain dict is split by model; any other x is handed whole to
    // each sweep.
    std::vector<std::pair<py::object, py::object>> data;
    for (auto& [name, model] : models) {
        if (!per_model) {
            data.emplace_back(x, y);
            continue;
        }
        if (!py::isinstance(y, py::module_::import("collections.abc").attr("Mapping")))
            throw py::type_error("y must be a dict from model name to responses when x is one");
        // Both lookups are tested for each model here, so a missing name raises a KeyError that
        // names the model. Names in x or y that match no model are ignored.
        if (!contains(x, name)) throw py::key_error("x holds no data for model " + glue::repr_text(name));
        if (!contains(y, name)) throw py::key_error("y holds no responses for model " + glue::repr_text(name));
        data.emplace_back(x[name], y[name]);
    }
    py::object first = on_dask && shared::any_dask({data.front().first}) ? shared::dask_meta(data.front().first)
                                                                         : data.front().first;
    // The names are taken from the first model's table only and then given to every sweep, so the
    // tables of all models have to agree on their columns. Without given or frame names, the
    // defaults are made from the first table's column count.
    py::object names = glue::frame_feature_names(feature_names, first, "x");
    if (names.is_none()) names = default_names(shape_2d(first, "x").second);
    // A frame's columns are read by the names as given: each model's sweep lines them up.
    if (!feature_names.is_none() && glue::is_frame(first)) names = py::list(feature_names);

    // All four dicts share the model name as key. They stay local until every sweep has finished,
    // so self never holds the results of only some models.
    py::dict by_model, scores, aucs, notes;
    py::object index;
    for (size_t i = 0; i < models.size(); ++i) {
        // A new object for each model keeps its fitted state apart. The settings are the same for
        // all of them, which is what makes the curves comparable point by point.
        py::object sweep = G("Resilience")(models[i].second, py::arg("alpha_step") = alpha_step, py::arg("bins") = bins,
                                           py::arg("feature_names") = names,
                                           py::arg("truncated_columns_dict") = truncated_columns_dict);
        // Has to come before fit, so that whatever it hands from self to the sweep is in place
        // when the model is scored.
        pass_class_labels(self, sweep);
        glue::naming_model(models[i].first,
                           [&] { sweep.attr("fit")(data[i].first, data[i].second, feature_name, feature_id); });
        auto [res_list, resilience_dict, res_index] = glue::attrs(sweep, "res_list", "resilience_dict", "res_index");
        // res_list is required, while the two AUC values are read with attr_or_none: a sweep
        // without them leaves None under its name, which plot_perf tests for before it draws an
        // AUC line.
        scores[models[i].first] = res_list;
        aucs[models[i].first] = glue::attr_or_none(sweep, "auc_list");
        notes[models[i].first] = glue::attr_or_none(sweep, "auc_note");
        by_model[models[i].first] = resilience_dict;
        // Overwritten on each pass, so the last sweep's index remains. One index can stand for all
        // because each sweep was given the same alpha_step.
        index = res_index;
    }
    py::object name = sweep_feature(names, first, feature_name, feature_id);

    // Written in one go after the loop: an exception in any sweep leaves before this point.
    // feature_names is replaced by the resolved names, so the views see real names even when None
    // was given.
    glue::set_attrs(self, {{"resilience_dict", by_model},
                           {"res_dict", scores},
                           {"res_index", index},
                           {"feature_names", names},
                           {"feature_name", name}});
    // Comes before the AUC attributes are set, so that clearing old class scores cannot touch
    // those this fit is about to store.
    forget_class_scores(self);
    // The last model decides for the whole comparison. diagnose_perf_comp makes the same test on
    // its last model, so it asks for auc_dict and auc_note in the same case in which they are
    // stored here.
    if (shared::many_classes(models.back().second)) glue::set_attrs(self, {{"auc_dict", aucs}, {"auc_note", notes}});
    return py::none();
}

// Asks the fitted object of each model at this ratio for its own PSI record and flattens the
// records into one long table, a row per model and feature. Needs a finished fit, since
// resilience_dict comes from there.
py::object diagnose_psi(const Args& a) {
    py::object self = a.self();
    py::object alpha = a["alpha"];
    auto [estimator, resilience_dict] = glue::attrs(self, "estimator", "resilience_dict");
    auto models = models_of(estimator);
    // A ratio that was not swept is a missing key; checked for every model
    // before any ranking runs.
    for (auto& [name, model] : models) {
        // A ratio is found as a dict key, by Python equality: 1 finds a key 1.0, but 0.1 + 0.2,
        // which is 0.30000000000000004, does not find 0.3. The message lists the keys so that the
        // caller can copy one exactly.
        py::object ratios = resilience_dict[name];
        if (!contains(ratios, alpha))
            throw py::key_error("alpha " + glue::repr_text(alpha) + " is not one of the swept ratios " +
                                glue::repr_text(py::list(ratios)) + " of model " + glue::repr_text(name));
    }
    // Each record has at most ten features, so two models with twelve features each give twenty
    // rows. The models' top tens may differ, and a feature can then appear for one model only.
    py::list rows;
    py::object percent;
    for (auto& [name, model] : models) {
        py::object single = resilience_dict[name][alpha];
        py::object rec = single.attr("diagnose_psi")();
        // Names and values walked together: one may be shorter than the other says.
        py::object pairs = glue::builtin("zip")(rec["x"], rec["y"], py::arg("strict") = true);
        for (py::handle pair : pairs) {
            py::tuple xy = py::reinterpret_borrow<py::tuple>(pair);
            rows.append(glue::list_of({name, xy[0], xy[1]}));
        }
        // Every object asked here sits at the same alpha, so the text of the last one serves the
        // shared title.
        percent = single.attr("title_percent");
    }
    self.attr("title_percent") = percent;
    // These three column names are a contract with plot_psi, which passes the same strings to
    // seaborn as x, y and hue.
    py::list columns = glue::list_of({py::str("Model Name"), py::str("Feature Name"), py::str("PSI")});
    py::dict out;
    out["purpose"] = "compare";
    out["title"] = py::str("Distribution Shift: {}%-Worst vs Full").format(percent);
    out["data"] = G("pd").attr("DataFrame")(rows, py::arg("columns") = columns);
    return out;
}

// Turns the stored scores into one curve per model over a shared ratio axis. Nothing is scored
// again; the values are those fit_comp left in res_dict.
py::object diagnose_perf_comp(const Args& a) {
    auto [feature_name, estimator, res_index, res_dict] =
        glue::attrs(a.self(), "feature_name", "estimator", "res_index", "res_dict");
    py::object title = resilience_title(feature_name);
    auto models = models_of(estimator);
    const size_t n = py::len(res_index);
    py::dict perf;
    for (auto& [name, model] : models) {
        py::object scores = res_dict[name];
        py::list curve;
        // Read by position up to the length of res_index, so curve[i] belongs to res_index[i] for
        // each model. A score list shorter than the index raises here instead of giving a curve
        // that does not match its axis.
        for (size_t i = 0; i < n; ++i) curve.append(scores[py::int_(i)]);
        perf[name] = curve;
    }
    // The axis has a single label, taken from the last model, so the models compared should share
    // a metric. back() is valid because models_of refuses an empty dict.
    const auto& [last_name, last_model] = models.back();
    py::dict out;
    out["purpose"] = "compare";
    out["title"] = title;
    out["y_label"] = metric_label(last_model, "ResilienceComp.diagnose_perf (model " + glue::repr_text(last_name) + ")");
    out["alpha"] = res_index;
    out["performance"] = perf;
    if (shared::many_classes(last_model)) {
        // Per model: the AUC of each ratio (NaN where a class has no worst row) and why.
        auto [auc_dict, auc_note] = glue::attrs(a.self(), "auc_dict", "auc_note");
        out["auc"] = auc_dict;
        out["auc_note"] = auc_note;
    }
    return out;
}

}  // namespace

constexpr const char* kCompDoc = R"doc(The resilience sweeps of several models, side by side.

Each model gets its own `Resilience` (its sweep kept in `resilience_dict[name]`, its scores in
`res_dict[name]`).

Parameters
----------
estimator : dict or None, default None
    {model name: fitted model}.
alpha_step : Number, default 0.1
    The step of the ten shares.
bins : Int, default 10
    Equal-count slices of an immutable feature with many distinct values.
feature_names : Names or None, default None
    The names of the columns of x; None gives "x0", "x1", ... at `fit`.
truncated_columns_dict : dict or None, default None
    {feature name: the name shown in the figures}; None shows the names as they are.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 2))                  # noisy where the second column > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=300), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x, y)
>>> from sklearn.linear_model import LinearRegression
>>> from orvex.diagnoser.resilience import ResilienceComp
>>> comp = ResilienceComp({"tree": model, "linear": LinearRegression().fit(x, y)}, feature_names=["a", "b"])
>>> comp.fit(x, y)
>>> sorted(comp.res_dict)
['linear', 'tree']
)doc";
constexpr const char* kCompFitDoc = R"doc(Run every model's sweep, on shared data or on each model's own.

Parameters
----------
x : Table or dict
    The samples, or {model name: table}.
y : Column or dict
    The responses, or {model name: column}.
feature_name : str or None, default None
    The immutable feature, by name, for every model.
feature_id : Int or None, default None
    The immutable feature by position, used where `feature_name` is None.

Returns
-------
None
    Sets `res_dict`, `resilience_dict` and `res_index`.

Raises
------
ValueError
    Malformed data (not two-dimensional, lengths that differ, a missing response), or an
    immutable feature that is not a column.

Examples
--------
>>> comp.fit(x, y)
)doc";
constexpr const char* kCompPsiDoc = R"doc(Each model's top-ten PSI ranking at one share, as one table.

Parameters
----------
alpha : Number
    One of the swept shares, exactly as in `res_index`.

Returns
-------
result : dict
    "purpose" ("compare"), "title" and "data": a DataFrame with "Model Name", "Feature Name" and
    "PSI", for `ResilienceGraph.plot_psi`. Sets `title_percent`.

Raises
------
KeyError
    `alpha` is not one of the swept shares.

Examples
--------
>>> result = comp.diagnose_psi(0.1)
>>> list(result["data"].columns)
['Model Name', 'Feature Name', 'PSI']
)doc";
constexpr const char* kCompPerfDoc = R"doc(Each model's sweep curve.

Returns
-------
result : dict
    "purpose" ("compare"), "title", "y_label", "alpha" (the ten shares) and
    "performance" ({model name: its ten scores}), for `ResilienceGraph.plot_perf`.

Examples
--------
>>> sorted(comp.diagnose_perf()["performance"])
['linear', 'tree']
)doc";

// Adds the class to the module and binds its methods. The fit goes through kept_fit and both views
// through kept_view, as in ResilienceSingle. The Python name diagnose_perf is bound to
// diagnose_perf_comp, and the signature strings carry the defaults the functions read from Args.
void register_resilience_comp(py::module_& m) {
    py::object cls = glue::new_class(m, "ResilienceComp", py::tuple(), kCompDoc);
    glue::takes_dask(cls, 2);
    glue::def_method(cls,
                     "__init__(self, estimator: Mapping[str, Estimator]=None, alpha_step=0.1, bins=10, "
                     "feature_names=None, "
                     "truncated_columns_dict=None)",
                     init_sweep);
    glue::def_method(cls, "fit(self, x, y, feature_name=None, feature_id=None)", shared::kept_fit("fit", fit_comp), kCompFitDoc);
    glue::def_method(cls, "diagnose_psi(self, alpha)", shared::kept_view(diagnose_psi), kCompPsiDoc);
    glue::def_method(cls, "diagnose_perf(self)", shared::kept_view(diagnose_perf_comp), kCompPerfDoc);
}

}  // namespace orvex::resilience
