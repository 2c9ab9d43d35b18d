// ResilienceSingle: one estimator at one worst-sample ratio.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/uncertainty.hpp"
#include "shared/dask_door.hpp"
#include "shared/kept_state.hpp"

namespace orvex::resilience {

namespace {

// Null until register_resilience_single has run; single_fit_function hands it out. Being a raw
// pointer, it has no destructor that would touch the reference count after the interpreter has
// shut down.
PyObject* g_single_fit = nullptr;  // the registered fit (owned, never released)

// Only stores the settings; the estimator is not examined until a fit. title_percent is set here
// too, so the attribute exists before the first fit, and fit_single writes it again.
py::object init(const Args& a) {
    glue::set_attrs(a.self(), {{"estimator", a["estimator"]},
                               {"alpha", a["alpha"]},
                               {"bins", a["bins"]},
                               {"feature_names", names_as_stored(a["feature_names"])},
                               {"truncated_columns_dict", a["truncated_columns_dict"]},
                               {"title_percent", percent_text(a["alpha"])}});
    return py::none();
}

// Fits a single ratio with the routine that takes a list of ratios. fit_ratios does the ranking
// and scoring, and apply_ratio puts the result on self, where the shift and PSI views find it.
py::object fit_single(const Args& a) {
    sweep_door(a, false);
    py::object self = a.self();
    // The settings are read from the object at each fit, so an attribute changed after
    // construction takes effect at the next one.
    auto [alpha, estimator, bins, feature_names] = glue::attrs(self, "alpha", "estimator", "bins", "feature_names");
    double ratio = checked_alpha(alpha);
    // The list of ratios has one entry, hence the index 0. ratio is the checked value, while the
    // title text below is made from alpha as it was given.
    apply_ratio(self, fit_ratios(estimator, bins, feature_names, a["x"], a["y"], a["feature_name"], a["feature_id"],
                                 "ResilienceSingle.fit", {ratio}, self), 0, ratio);
    self.attr("title_percent") = percent_text(alpha);  // the ratio this fit used, if alpha was set since
    return py::none();
}

// Scores ten nested groups of worst rows from one ranking: the rows are ordered once, and each
// pass takes a longer prefix of that order. Returns the scores, worst 10% first.
py::object fit_for_robust(const Args& a) {
    glue::check_xy(a);
    py::object self = a.self();
    // The stored bins and feature_names are not passed on, and neither is an immutable feature;
    // None stands in those places. The ranking is thus over all rows together and not within
    // strata.
    auto p = prepare_fit(self.attr("estimator"), py::none(), py::none(), a["x"], a["y"], py::none(), py::none(),
                         "ResilienceSingle.fit_for_robust", self);
    py::list scores;
    for (int i = 1; i <= 10; ++i) {
        // The count is int(n * i * 0.1), as the message below spells it out. With 25 rows and i =
        // 3 that is int(7.5) = 7; with i = 10 it is all 25. The min keeps a rounded product from
        // going past the last row.
        int64_t k = std::min(core::worst_count(p->n * i, 0.1), p->n);
        std::string what = "The score of the worst " + std::to_string(i * 10) + "% of the samples";
        // Worded for the one way the group can be empty: with 5 rows and i = 1 the product is 0.5,
        // which is cut to 0. Both texts are passed along so that a failure names the share and the
        // arithmetic.
        std::string why = "int(" + std::to_string(p->n) + " * " + std::to_string(i) + " * 0.1) is 0";
        // The slice starts at 0 each time, so the worst 20% contain the worst 10%, and the last
        // score covers every row.
        scores.append(score_rows(*p, p->order[py::slice(0, k, 1)], static_cast<std::size_t>(k), what, why));
    }
    // Sets only what belongs to all rows. The worst rows' positions and their score are not
    // written here, so the shift and PSI views depend on a call of fit for those.
    glue::set_attrs(self, {{"x", p->x}, {"score", p->score}, {"p", score_all(*p)}});
    return scores;
}

// x as a DataFrame whose columns are `names`, by position (a frame keeps its index).
py::object named_frame(py::handle pd, py::handle x, const py::object& names) {
    // The new labels replace the old ones by position, so their number must equal the number of
    // columns or pandas raises. set_axis returns a new frame, which lets diagnose_shift add a
    // column without changing the table kept on self.
    if (glue::is_pandas(x)) return x.attr("set_axis")(py::list(names), py::arg("axis") = 1);
    return pd.attr("DataFrame")(G("np").attr("asarray")(x), py::arg("columns") = names);
}

// The column a shift view shows: x_feature_name, else the name at x_feature_id, else
// the immutable feature of the fit.
py::object shift_feature(const Args& a, py::handle names, py::object fitted_feature) {
    py::object feature = a["x_feature_name"], id = a["x_feature_id"];
    if (!feature.is_none()) return feature;
    if (id.is_none()) return fitted_feature;
    const int64_t j = as_index(id, "x_feature_id");
    const auto count = static_cast<int64_t>(py::len(names));
    // Negative positions count from the end, as in Python: with 3 names, -3 to 2 are valid, -1 is
    // the last one, and 3 raises an IndexError.
    if (j < -count || j >= count)
        throw py::index_error("x_feature_id " + std::to_string(j) + " is out of range for " + std::to_string(count) +
                              " feature names");
    return names[py::int_(j)];
}

// At most this many rows of each side drawn for the shift views of a Dask fit.
constexpr std::int64_t kShiftSample = 10'000;

// The shift frame and its labels; diagnose_shift_density and _histogram alike (on a Dask fit,
// from a bounded sample of each side: every row up to kShiftSample, as in memory).
py::object diagnose_shift(const Args& a) {
    // Stacks all rows and the worst rows into one long table with a label column, the form seaborn
    // needs to colour by group. The rows come either from the workers' sample or from x and
    // worst_sample_ind; from there on both paths are the same.
    py::object self = a.self();
    auto [feature_names, x, title_percent] = glue::attrs(self, "feature_names", "x", "title_percent");
    py::object feature = shift_feature(a, feature_names, self.attr("feature_name"));
    auto [on_workers, ratio] = dask_fit_of(self);
    // Checked before any frame is built: the in-memory path below would bring the whole of a Dask
    // x into memory, plus its worst rows again.
    if (glue::is_dask(x) && !on_workers)
        throw py::value_error("The distribution-shift data hold every row of x twice over, and x is a Dask table: "
                              "compute x (or a sample of it) into memory and fit again for this view");
    std::string label = metric_label(self.attr("estimator"), "The distribution-shift data");
    py::object np = G("np"), pd = G("pd");
    // p: the score on every test row; wsp: on the worst share.
    std::string r_title =
        "100% Testing Data: " + label + "=" + std::string(py::str(np.attr("round")(self.attr("p"), 6)));
    // The label serves both as group key and as legend text. The two sides differ in wording and
    // not only in numbers, so they stay two groups even at a ratio of 1, where both percentages
    // and scores are equal.
    std::string ws_title = std::string(py::str(title_percent)) + "%-WorstSample: " + label + "=" +
                           std::string(py::str(np.attr("round")(self.attr("wsp"), 6)));

    py::object full, worst;
    std::string note;
    if (on_workers) {
        // The limit holds for each side separately, so at most 20,000 rows are stacked. The
        // returned note travels with the record and ends up under the figure.
        DaskShift drawn = dask_shift_rows(*on_workers, ratio, kShiftSample);
        full = drawn.full;
        worst = drawn.worst;
        note = drawn.note;
    } else {
        // The explicit integer type matters for an empty selection: numpy turns an empty list into
        // a float array, which cannot be used as row positions.
        py::object rows = np.attr("asarray")(self.attr("worst_sample_ind"), py::arg("dtype") = np.attr("intp"));
        full = named_frame(pd, x, feature_names);
        worst = named_frame(pd, glue::take_rows(x, rows), feature_names);
    }
    // One string fills the whole column. The label is added after the columns are named, so it
    // does not take part in the positional renaming.
    full["resi_type_"] = py::str(r_title);
    worst["resi_type_"] = py::str(ws_title);
    // Full first, then worst: say_missing_rows takes the first label it meets for the full side.
    py::list parts = glue::list_of({full, worst});
    // The worst rows are also among the full ones, so their index labels would occur twice;
    // renumbering gives each row its own. With 300 rows and a ratio of 0.2 the table has 300 + 60
    // = 360 rows.
    py::object data = pd.attr("concat")(parts, py::arg("axis") = 0).attr("reset_index")(py::arg("drop") = true);

    py::dict out;
    out["x_feature_name"] = feature;
    out["title"] = py::str("Distribution Shift: {}% Worst vs Full").format(title_percent);
    out["data"] = data;
    // The key is left out when there is nothing to say, so the drawers fetch it with get.
    if (!note.empty()) out["note"] = py::str(note);
    return out;
}

// Both views return the same table. They exist as two names so that each can be bound with its own
// doc text; the choice between curve and bars is made by the drawer.
py::object diagnose_shift_density(const Args& a) { return diagnose_shift(a); }
py::object diagnose_shift_histogram(const Args& a) { return diagnose_shift(a); }

// Ranks the features by PSI and returns the top ten names and values as two parallel sequences.
// ResilienceComp.diagnose_psi zips the two strictly, so their lengths must stay equal.
py::object diagnose_psi_single(const Args& a) {
    py::object self = a.self();
    auto [feature_names, x, worst_sample_ind, truncated_columns_dict, title_percent] =
        glue::attrs(self, "feature_names", "x", "worst_sample_ind", "truncated_columns_dict", "title_percent");
    const int64_t n = static_cast<int64_t>(py::len(feature_names));
    py::list all = worst_psi(self), psi;
    // There must be a PSI for each name, or the indexing below would run past the list. Values
    // beyond the last name are not used, since the loop stops at n.
    if (static_cast<int64_t>(all.size()) < n)
        throw py::index_error("feature_names holds " + std::to_string(n) + " names but x has " +
                              std::to_string(all.size()) + " columns");
    for (int64_t i = 0; i < n; ++i) psi.append(all[static_cast<std::size_t>(i)]);
    glue::F64Array vals = glue::as_f64(psi);

    // Highest first: numpy's ascending argsort reversed, with NaN (which numpy
    // sorts last) moved behind every number, in column order.
    std::vector<int64_t> order(static_cast<size_t>(n));
    // Without features there is nothing to sort, and the function returns an empty ranking.
    if (n > 0) {
        py::array_t<int64_t> asc = numpy_argsort(vals, n, "features");
        // Reads the ascending order from its end. For PSI values 0.2, NaN, 0.5 the ascending order
        // is 0, 2, 1, and reversed it is 1, 2, 0, with the NaN column now in front.
        for (int64_t j = 0; j < n; ++j) order[static_cast<size_t>(j)] = asc.data()[n - 1 - j];
    }
    const double* v = vals.data();
    // Puts the numbers ahead of the NaNs; in the example 1, 2, 0 becomes 2, 0, 1. It has to be the
    // stable form, because a plain partition could undo the descending order just made.
    auto nan_begin = std::stable_partition(order.begin(), order.end(),
                                           [&](int64_t j) { return !std::isnan(v[j]); });
    // Reversing also turned the NaN columns around, so they are put back in ascending column
    // order. This makes their order independent of how the sort placed them.
    std::sort(nan_begin, order.end());
    // Cut only after the NaNs have moved back, so a NaN feature appears only when fewer than ten
    // features have a number.
    order.resize(std::min<size_t>(order.size(), 10));

    py::list shown;
    std::vector<double> kept;
    for (int64_t j : order) {
        py::object name = feature_names[py::int_(j)];
        // The dict is searched by the original name, and a name it does not hold is shown as it
        // is. This changes the display only; the ranking is done by now.
        if (!truncated_columns_dict.is_none() && contains(truncated_columns_dict, name))
            shown.append(truncated_columns_dict[name]);
        else
            shown.append(plain_str(name));
        // Rounded after ranking: 0.12349 and 0.12346 both show as 0.1235 but keep the order of
        // their exact values.
        kept.push_back(core::numpy_round(v[j], 4));
    }

    py::dict out;
    // plot_psi looks for this word to draw plain bars from "x" and "y"; the several-model record
    // says "compare" instead.
    out["purpose"] = "diagnose";
    out["title"] = py::str("Distribution Shift: {}% Worst vs Full").format(title_percent);
    out["x"] = shown;
    out["y"] = glue::value_array(kept);
    return out;
}

}  // namespace

// Hands out the stored pointer without taking a reference. The result is a null handle until the
// class has been registered, so registration has to come before any use.
py::handle single_fit_function() { return g_single_fit; }

constexpr const char* kSingleDoc = R"doc(How one model scores on its worst-predicted share `alpha` of the samples, against all of them.

The worst samples are the share `alpha` of the rows with the largest absolute error; with an
immutable feature (`feature_name` or `feature_id` at `fit`) that share is taken within each of
its strata (its values, or `bins` equal-count slices of a many-valued feature), so the worst
rows hold every stratum in its whole-data share.

Parameters
----------
estimator : Estimator
    The fitted model (a regressor or a classifier).
alpha : Number, default 0.1
    The share of the samples taken as the worst, in (0, 1].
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
>>> from orvex.diagnoser.resilience import ResilienceSingle
>>> single = ResilienceSingle(model, alpha=0.2, feature_names=["a", "b"])
>>> single.fit(x, y)
>>> bool(single.wsp > single.p)                      # MSE: worse on the worst rows
True
)doc";
constexpr const char* kFitForRobustDoc = R"doc(The model's score on the worst 10%, 20%, ..., 100% of the samples, in one pass.

Parameters
----------
x : Table
    The samples.
y : Column
    Their responses.

Returns
-------
scores : list of float
    Ten scores, the worst 10% first (MSE for a regressor, accuracy for a classifier).

Examples
--------
>>> scores = single.fit_for_robust(x, y)
>>> len(scores), bool(scores[0] >= scores[-1])
(10, True)
)doc";
constexpr const char* kFitDoc = R"doc(Select the worst share `alpha` of the samples and score the model on it and on all samples.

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
    Sets `residual`, `worst_sample_ind` (the worst rows' positions), `wsp` (the score on
    them), `p` (the score on all rows), `x`, `score` and `title_percent`.

Raises
------
ValueError
    Malformed data (not two-dimensional, lengths that differ, a missing response), or an
    immutable feature that is not a column.

Examples
--------
>>> single.fit(x, y, feature_name="a")
>>> len(single.worst_sample_ind)
60
)doc";
constexpr const char* kSingleDensityDoc = R"doc(One feature's values on the worst samples against all samples, for a density figure.

Parameters
----------
x_feature_name : str or None, default None
    The feature, by name.
x_feature_id : Int or None, default None
    The feature by position, used where `x_feature_name` is None.

Returns
-------
result : dict
    "x_feature_name" (the feature's shown name), "title" and "data": a DataFrame of the
    feature's values with a column "resi_type_" ("Worst" or "Full") for
    `ResilienceGraph.plot_shift_density`.

Raises
------
ValueError
    The feature is not a column, or neither argument is given.

Examples
--------
>>> list(single.diagnose_shift_density("b"))
['x_feature_name', 'title', 'data']
)doc";
constexpr const char* kSingleHistogramDoc = R"doc(One feature's values on the worst samples against all samples, for a histogram figure.

Parameters
----------
x_feature_name : str or None, default None
    The feature, by name.
x_feature_id : Int or None, default None
    The feature by position, used where `x_feature_name` is None.

Returns
-------
result : dict
    "x_feature_name" (the feature's shown name), "title" and "data": a DataFrame of the
    feature's values with a column "resi_type_" ("Worst" or "Full") for
    `ResilienceGraph.plot_shift_histogram`.

Raises
------
ValueError
    The feature is not a column, or neither argument is given.

Examples
--------
>>> list(single.diagnose_shift_histogram("b"))
['x_feature_name', 'title', 'data']
)doc";
constexpr const char* kSinglePsiDoc = R"doc(The features ranked by how far the worst samples drift from all samples (PSI), top ten.

Returns
-------
result : dict
    "purpose" ("diagnose"), "title" ("Distribution Shift: <alpha>% Worst vs Full"), "x"
    (the feature names, largest PSI first) and "y" (their PSI, an array rounded to 4
    decimals).

Examples
--------
>>> result = single.diagnose_psi()
>>> result["title"], result["x"]
('Distribution Shift: 20% Worst vs Full', ['b', 'a'])
)doc";

// Creates the class, binds its methods and then keeps a reference to its fit. The two fits go
// through kept_fit under their own names, the three views through kept_view.
void register_resilience_single(py::module_& m) {
    py::object cls = glue::new_class(m, "ResilienceSingle", py::tuple(), kSingleDoc);
    glue::takes_dask(cls, 0);
    glue::def_method(cls,
                     "__init__(self, estimator, alpha=0.1, bins=10, feature_names=None, "
                     "truncated_columns_dict=None)",
                     init);
    glue::def_method(cls, "fit_for_robust(self, x, y)", shared::kept_fit("fit_for_robust", fit_for_robust), kFitForRobustDoc);
    glue::def_method(cls, "fit(self, x, y, feature_name=None, feature_id=None)", shared::kept_fit("fit", fit_single), kFitDoc);
    glue::def_method(cls, "diagnose_shift_density(self, x_feature_name=None, x_feature_id=None)",
                     shared::kept_view(diagnose_shift_density), kSingleDensityDoc);
    glue::def_method(cls, "diagnose_shift_histogram(self, x_feature_name=None, x_feature_id=None)",
                     shared::kept_view(diagnose_shift_histogram), kSingleHistogramDoc);
    glue::def_method(cls, "diagnose_psi(self)", shared::kept_view(diagnose_psi_single), kSinglePsiDoc);
    // Has to come after fit is bound, since it reads the finished attribute from the class.
    // release() gives up ownership without lowering the count, so the global keeps the function
    // alive.
    g_single_fit = py::object(cls.attr("fit")).release().ptr();
}

}  // namespace orvex::resilience
