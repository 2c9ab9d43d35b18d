// Resilience: the sweep of one estimator over ten worst-sample ratios.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"

namespace orvex::resilience {

namespace {

// Why the sweep's AUC is missing where it is: a class with no row at all, or the ratios
// whose worst rows lack a class; None when every AUC is there.
py::object sweep_auc_note(py::handle last, const std::vector<std::string>& lacking) {
    // The all-rows AUC is looked at first. When it is NaN, a class has no row in the whole table,
    // so the worst rows lack it at every ratio too. The note already on the fitted single then
    // explains everything, and listing the ratios would hide the real cause.
    py::object all_note = glue::attr_or_none(last, "p_auc");
    if (glue::is_number(all_note) && std::isnan(glue::to_double_or_nan(all_note)))
        return glue::attr_or_none(last, "auc_note");
    if (lacking.empty()) return py::none();
    std::string at;
    // Joins the entries with commas: {"10%", "20%"} becomes "10%, 20%".
    for (std::size_t i = 0; i < lacking.size(); ++i) at += (i ? ", " : "") + lacking[i];
    return py::str("The AUC (one-vs-rest macro) is left out at " + at +
                   ": the worst rows there hold no row of some class");
}

// The fit of each ratio's ResilienceSingle: every ratio shares one fit of the rows, unless
// ResilienceSingle.fit was replaced, which then runs per ratio.
struct RatioFits {
    // Held by reference, as is `ratios`, so this object must not outlive the `fit` call that
    // builds it.
    const Args& a;
    py::object estimator, bins, feature_names;
    const std::vector<double>& ratios;
    // Empty until the first single with the registered fit arrives, then reused for the later
    // ratios, so the rows are scored and ordered once and not ten times.
    std::optional<RatioFit> fitted{};

    // `i` is the position in `ratios` of the ratio that `single` was built for. The shared fit is
    // read by that position, so a wrong `i` would give the single another ratio's rows.
    void fit(py::object single, std::size_t i) {
        py::object x = a["x"], y = a["y"], feature_name = a["feature_name"], feature_id = a["feature_id"];
        // The function is looked up on the single's type and compared by identity, so both a
        // replaced method and a subclass override are noticed. The replacement gets the caller's
        // own arguments and nothing from the shared fit.
        if (!glue::attr_or_none(py::type::of(single), "fit").is(single_fit_function())) {
            single.attr("fit")(x, y, feature_name, feature_id);
            return;
        }
        // Built on demand, so a sweep whose singles all carry a replaced fit never pays for the
        // shared one.
        if (!fitted)
            fitted = fit_ratios(estimator, bins, feature_names, x, y, feature_name, feature_id, "Resilience.fit", ratios,
                                single);
        // The ratio is read back from the single and checked again to lie in (0, 1], while `i`
        // still picks the matching entry of the shared fit.
        apply_ratio(single, *fitted, i, checked_alpha(single.attr("alpha")));
    }
};

// Inputs are checked first, then one single is built and fitted per ratio, and the results are
// gathered in local lists. This function writes to `self` only after the loop, so an exception at
// one ratio does not leave it with half of a new sweep.
py::object fit(const Args& a) {
    const bool on_dask = sweep_door(a, false);
    py::object self = a.self();
    py::object x = a["x"], y = a["y"], feature_name = a["feature_name"], feature_id = a["feature_id"];
    auto [estimator, alpha_step, bins, feature_names, truncated_columns_dict] =
        glue::attrs(self, "estimator", "alpha_step", "bins", "feature_names", "truncated_columns_dict");
    glue::require_task(estimator, "Resilience.fit");
    // With a step of 0.1 the third ratio is round(3 * 0.1, 2) = 0.3, not 0.30000000000000004. A
    // step of 0.2 raises ValueError, since its sixth ratio would be 1.2.
    std::vector<double> ratios = sweep_ratios(alpha_step);

    // Resolved before the loop, so a feature_id that does not fit the names fails before any row
    // is scored. On Dask the meta stands in for x, because only its columns matter here.
    py::object name = sweep_feature(feature_names, on_dask ? shared::dask_meta(x) : x, feature_name, feature_id);

    RatioFits fits{a, estimator, bins, feature_names, ratios};
    py::list scores, index, aucs;
    std::vector<std::string> lacking;  // the ratios whose worst rows have no AUC
    py::dict by_ratio;
    py::object last;
    for (double r : ratios) {
        // One Python float serves as the constructor argument, the entry in `res_index` and the
        // key in `resilience_dict`, so a value taken from the index finds its single.
        py::object alpha = py::float_(r);
        py::object single = G("ResilienceSingle")(py::arg("estimator") = estimator, py::arg("alpha") = alpha,
                                                  py::arg("bins") = bins, py::arg("feature_names") = feature_names,
                                                  py::arg("truncated_columns_dict") = truncated_columns_dict);
        // The constructor call above does not carry the labels, so they are handed over
        // separately, before the fit runs.
        pass_class_labels(self, single);
        // `index` grows by one at the end of each pass, so its length here is the position of `r`:
        // 0 for the first ratio, 9 for the tenth. Appending to it before this call would shift
        // every ratio by one.
        fits.fit(single, py::len(index));
        scores.append(single.attr("wsp"));
        // A single without this attribute adds None, which keeps `aucs` the same length as
        // `scores`.
        aucs.append(glue::attr_or_none(single, "wsp_auc"));
        // Only NaN marks a ratio as lacking a class. None means there was no AUC to compute, as
        // for a regressor, and is not reported.
        if (glue::is_number(aucs[aucs.size() - 1]) && std::isnan(glue::to_double_or_nan(aucs[aucs.size() - 1])))
            lacking.push_back(glue::str_text(single.attr("title_percent")) + "%");
        index.append(alpha);
        // The ratios are distinct, as `sweep_ratios` demands, so no single overwrites another.
        by_ratio[alpha] = single;
        // Kept for the values that cover all rows and do not depend on the ratio: `p`, `p_auc` and
        // its note.
        last = single;
    }
    glue::set_attrs(self, {{"res_list", scores},
                           {"res_index", index},
                           {"resilience_dict", by_ratio},
                           {"feature_name", name},
                           {"none_performance", last.attr("p")}});
    // Must come before the block below. It clears what an earlier fit of more than two classes
    // left, so a refit with a regressor or a two-class model shows no stale AUC; run afterwards,
    // it would remove the new values.
    forget_class_scores(self);
    if (shared::many_classes(estimator))
        glue::set_attrs(self, {{"auc_list", aucs},
                               {"none_auc", glue::attr_or_none(last, "p_auc")},
                               {"auc_note", sweep_auc_note(last, lacking)}});
    return py::none();
}

py::object diagnose_single_separated(const Args& a) {
    py::object self = a.self();
    py::object alpha = a["alpha"], plot_type = a["plot_type"];
    py::object estimator = self.attr("estimator");
    bool psi = eq(plot_type, py::str("psi"));
    // A dict of estimators stands for several models, for which only the PSI view goes on. The
    // test is for exactly the dict type, so a dict subclass is not caught here.
    if (py::type::of(estimator).is(py::type::of(py::dict())) && !psi) {
        py::print("Single plot does not support for multi model.");
        return py::none();
    }
    auto [res_index, resilience_dict] = glue::attrs(self, "res_index", "resilience_dict");
    // The lookup is by value: after a sweep with step 0.1, 0.3 is found, but 0.25 is not, and
    // neither is 3 * 0.1, which is 0.30000000000000004. Checking first turns a KeyError into a
    // printed message.
    if (!contains(res_index, alpha)) {
        py::print("Alpha is not in alpha_step range.");
        return py::none();
    }
    py::object single = resilience_dict[alpha];
    // The PSI view covers the columns together, so the x_feature arguments are ignored.
    if (psi) return single.attr("diagnose_psi")();
    // Pairs each plot_type with the method of the single that draws it; a new distribution view
    // needs only another pair here. A plot_type that matches none falls through to None.
    for (auto [kind, view] : {std::pair{"density_shift", "diagnose_shift_density"},
                              std::pair{"histogram_shift", "diagnose_shift_histogram"}})
        if (eq(plot_type, kind)) return single.attr(view)(a["x_feature_name"], a["x_feature_id"]);
    return py::none();
}

// Repackages what `fit` stored, without scoring anything again, so it needs a fitted sweep.
py::object diagnose_perf(const Args& a) {
    auto [feature_name, estimator, res_index, res_list, none_performance] =
        glue::attrs(a.self(), "feature_name", "estimator", "res_index", "res_list", "none_performance");
    py::object title = resilience_title(feature_name);
    py::dict out;
    out["purpose"] = "diagnose";
    out["title"] = title;
    // Worked out from the estimator at each call: "MSE" for a regressor, "AUC" for two classes,
    // "ACC" for more.
    out["y_label"] = metric_label(estimator, "Resilience.diagnose_perf");
    out["alpha"] = res_index;
    out["performance"] = res_list;
    out["none_performance"] = none_performance;
    if (shared::many_classes(estimator)) {
        // The second measure of more than two classes, NaN where a class has no worst row.
        auto [auc_list, none_auc, auc_note] = glue::attrs(a.self(), "auc_list", "none_auc", "auc_note");
        out["auc"] = auc_list;
        out["none_auc"] = none_auc;
        out["auc_note"] = auc_note;
    }
    return out;
}

}  // namespace

// "All Features" is the marker `sweep_feature` returns when there is no immutable feature, so the
// two strings must stay equal. A feature named age gives: Resilience Test s.t. Immutable "age".
py::object resilience_title(py::object feature_name) {
    if (eq(feature_name, py::str("All Features"))) return py::str("Resilience Test");
    return py::str("Resilience Test s.t. Immutable \"{}\"").format(feature_name);
}

// Stores the arguments without checking them; a bad estimator or step is reported by `fit`. Only
// feature_names may change form, a plain list becoming a numpy array.
py::object init_sweep(const Args& a) {
    glue::set_attrs(a.self(), {{"alpha_step", a["alpha_step"]},
                               {"estimator", a["estimator"]},
                               {"bins", a["bins"]},
                               {"feature_names", names_as_stored(a["feature_names"])},
                               {"truncated_columns_dict", a["truncated_columns_dict"]}});
    return py::none();
}

// A given name wins over the position and is returned as it is, without a look at the columns.
// With no names, an x of three columns and feature_id 1, the result is "x1".
py::object sweep_feature(py::object names, py::handle x, py::object feature_name, py::object feature_id) {
    if (!feature_name.is_none()) return feature_name;
    if (feature_id.is_none()) return py::str("All Features");
    // Without names, the default name of the column.
    py::object in_use = names.is_none() ? default_names(shape_2d(x, "x").second) : names;
    // The null pointer says that the column's position is not wanted, only its name.
    return resolve_feature(in_use, py::none(), feature_id, nullptr);
}

constexpr const char* kResDoc = R"doc(How a model scores on its worst-predicted 10%, 20%, ..., 100% of the samples (a resilience sweep).

`fit` runs one `ResilienceSingle` per share (kept in `resilience_dict`, keyed by the share);
`diagnose_perf` gives the sweep's curve, `diagnose_single_separated` one share's drift.

The worst samples are the share `alpha` of the rows with the largest absolute error; with an
immutable feature (`feature_name` or `feature_id` at `fit`) that share is taken within each of
its strata (its values, or `bins` equal-count slices of a many-valued feature), so the worst
rows hold every stratum in its whole-data share.

Parameters
----------
estimator : Estimator or None, default None
    The fitted model.
alpha_step : Number, default 0.1
    The step of the ten shares: `alpha_step`, 2 x `alpha_step`, ... (rounded to two
    decimals).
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
>>> from orvex.diagnoser.resilience import Resilience
>>> res = Resilience(model, feature_names=["a", "b"])
>>> res.fit(x, y)
>>> res.res_index
[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
)doc";
constexpr const char* kResFitDoc = R"doc(Run the sweep: score the model on its worst share of the samples, for ten shares.

Parameters
----------
x : Table
    The samples, columns in the order of `feature_names`.
y : Column
    Their responses (labels for a classifier), one per row, no missing value.
feature_name : str or None, default None
    The immutable feature, by name; None for none.
feature_id : Int or None, default None
    The immutable feature by position, used where `feature_name` is None.

Returns
-------
None
    Sets `res_list` (the ten scores), `res_index` (the ten shares), `resilience_dict`
    ({share: fitted ResilienceSingle}), `none_performance` (the score on all samples) and
    `feature_name`.

Raises
------
ValueError
    Malformed data (not two-dimensional, lengths that differ, a missing response), or an
    immutable feature that is not a column.

Examples
--------
>>> res.fit(x, y, feature_id=0)
)doc";
constexpr const char* kSingleSeparatedDoc = R"doc(One share's drift view: the PSI ranking, or one feature's distribution, worst against all.

Parameters
----------
alpha : Number
    One of the swept shares, exactly as in `res_index` (0.1, 0.2, ...).
x_feature_name : str or None, default None
    The feature of a distribution view, by name.
x_feature_id : Int or None, default None
    The feature by position, used where `x_feature_name` is None.
plot_type : str, default 'test'
    "psi" (the PSI ranking, as `ResilienceSingle.diagnose_psi`), "density_shift" or
    "histogram_shift" (as `ResilienceSingle.diagnose_shift_density` / `_histogram`). Any
    other value, the default included, gives None.

Returns
-------
result : None or dict
    The chosen view's dict; None (after printing why) for an `alpha` not swept, for a
    sweep of several models asked for a distribution view, or for another `plot_type`.

Examples
--------
>>> result = res.diagnose_single_separated(0.1, plot_type="psi")
>>> result["title"]
'Distribution Shift: 10% Worst vs Full'
)doc";
// The key list in the example is that of a regressor or a two-class model; with more than two
// classes "auc", "none_auc" and "auc_note" follow.
constexpr const char* kPerfDoc = R"doc(The sweep's curve: the score on each worst share, and on all samples.

Returns
-------
result : dict
    "purpose" ("diagnose"), "title" ("Resilience Test", with the immutable feature named
    when there is one), "y_label" (the score's name, "MSE" or "ACC"), "alpha" (the ten
    shares, a list), "performance" (the ten scores, a list) and "none_performance" (the
    score on all samples), for `ResilienceGraph.plot_perf`.

Examples
--------
>>> perf = res.diagnose_perf()
>>> list(perf)
['purpose', 'title', 'y_label', 'alpha', 'performance', 'none_performance']
>>> len(perf["performance"])
10
)doc";

void register_resilience(py::module_& m) {
    py::object cls = glue::new_class(m, "Resilience", py::tuple(), kResDoc);
    glue::takes_dask(cls, 1);
    // The parameter names in these signature strings are the keys the functions read from `Args`,
    // such as a["alpha_step"], so renaming one means changing both places.
    glue::def_method(cls,
                     "__init__(self, estimator=None, alpha_step=0.1, bins=10, feature_names=None, "
                     "truncated_columns_dict=None)",
                     init_sweep);
    glue::def_method(cls, "fit(self, x, y, feature_name=None, feature_id=None)", shared::kept_fit("fit", fit), kResFitDoc);
    // The default 'test' matches no view, so a caller has to name a plot_type to get a result.
    glue::def_method(cls,
                     "diagnose_single_separated(self, alpha, x_feature_name=None, x_feature_id=None, "
                     "plot_type='test')",
                     shared::kept_view(diagnose_single_separated), kSingleSeparatedDoc);
    glue::def_method(cls, "diagnose_perf(self)", shared::kept_view(diagnose_perf), kPerfDoc);
}

}  // namespace orvex::resilience
