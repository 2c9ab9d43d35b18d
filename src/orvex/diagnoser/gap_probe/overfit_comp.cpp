// OverFitComp: the gap curves of several models along one feature.
#include <string>
#include <vector>

#include "detectors.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/linspace.hpp"
#include "shared/kept_state.hpp"
#include "shared/levels.hpp"
#include <algorithm>
#include <cmath>

namespace orvex::gap_probe {

namespace {

// Compares models by giving each its own OverFit facade and sampling the resulting gaps along one
// feature. fit builds and fits the facades and stores them in overfit_dict; diagnose reads that
// dict, so fit has to come first. For each model diagnose takes the facade's plot record, turns
// its rules into a curve over the test range and appends one row for samples missing the feature,
// if there are such. The blocks are stacked into a single array of name, feature value and gap,
// the form OverfitGraph.plot_overfit_comp draws.
constexpr std::size_t kCurvePoints = 1000;

constexpr const char* kCompDoc = R"doc(The overfit gap curves of several models along one feature, for comparison.

Each model gets its own `OverFit` facade (kept in `overfit_dict`), fitted on the same tables
or on its own; `diagnose` draws each model's gap along the feature from its detector's rules.

Parameters
----------
estimator : dict
    {model name: fitted model}.
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ....
threshold_ratio : Number, default 1.2
    The cut-off's factor, for every model's facade.
n_neighbors : Int, default 1
    The training neighbours each test row is compared with.
method : str, default 'tree'
    The detector: "tree" or "histogram".
n_bins : Int, default 10
    Bins per feature.
max_depth : Int, default 3
    The tree's depth ("tree" only).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from sklearn.linear_model import LinearRegression
>>> from orvex.diagnoser.gap_probe import OverFitComp
>>> models = {"tree": model, "linear": LinearRegression().fit(x[:200], y[:200])}
>>> comp = OverFitComp(models, feature_names=["a", "b"])
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
>>> sorted(comp.overfit_dict)
['linear', 'tree']
)doc";
constexpr const char* kCompFitDoc = R"doc(Fit one `OverFit` facade per model, on shared tables or on each model's own.

Parameters
----------
train_x, test_x : Table or dict
    The training and test features, or {model name: table} to give each model its own.
train_y, test_y : Column or dict
    The responses, or {model name: column}.

Returns
-------
None
    Sets `overfit_dict` ({model name: fitted OverFit}).

Raises
------
ValueError
    Malformed tables (the message names the model).

Examples
--------
>>> comp.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kCompDiagnoseDoc = R"doc(Each model's gap curve along one feature, stacked for `OverfitGraph.plot_overfit_comp`.

Parameters
----------
feature_name0 : str or None, default None
    The feature, by name.

Returns
-------
result : dict
    "xlabel" (the feature), "ylabel" ("<score> Gap"), "title" ("Overfit Comparison"),
    "data" (an array of shape (1000 x models, 3): model name, feature value, gap; one more
    row per model for the rows missing the feature), and "levels" for a coded feature.

Raises
------
ValueError
    The feature is not a column, or a model's test data has no rows.

Examples
--------
>>> result = comp.diagnose("b")
>>> result["title"], result["data"].shape
('Overfit Comparison', (2000, 3))
)doc";


py::object init_comp(const Args& a) {
    // Stores the settings and fits nothing; the facades are built from these attributes at each
    // fit, so a setting changed in between takes effect at the next one.
    glue::keep_args(a,
                    {"estimator", "feature_names", "threshold_ratio", "n_neighbors", "method", "n_bins", "max_depth"});
    return py::none();
}

// Checks in-memory tables once for all models, then fits the facades one after another in the
// order of the estimator dict.
py::object fit_comp(const Args& a) {
    py::object self = a.self();
    // Dask tables are checked partition by partition by each model's facade.
    auto dask = [](py::handle t) {
        // Each argument may be one table or a dict of tables by model. In a dict a single Dask
        // value is enough to answer yes, and one yes among the four arguments skips the joint
        // in-memory check below.
        if (!py::isinstance<py::dict>(t)) return glue::is_dask(t);
        for (auto item : py::reinterpret_borrow<py::dict>(t))
            if (glue::is_dask(item.second)) return true;
        return false;
    };
    // The refusals name the columns by the names given, as the board shows them.
    if (!dask(a["train_x"]) && !dask(a["train_y"]) && !dask(a["test_x"]) && !dask(a["test_y"]))
        glue::check_train_test(a, {.per_model = true,
                                   .names = self.attr("feature_names"),
                                   .numbers = true,
                                   .finite_why = kNeighbourSearchNeeds,
                                   .finite_missing_ok = true});
    py::dict facades;
    // The attribute and the local variable are the same dict, so facades added in the loop appear
    // in overfit_dict without a second assignment. Starting from a new dict keeps models of an
    // earlier fit from lingering.
    self.attr("overfit_dict") = facades;
    py::object train_x = a["train_x"], train_y = a["train_y"], test_x = a["test_x"], test_y = a["test_y"];
    // train_x alone decides the form. If it is a dict, all four arguments are indexed by model
    // name; otherwise all four are passed on whole.
    const bool per_model = py::isinstance<py::dict>(train_x);
    // Names are bound to attributes by position, so the two lists must keep the same order; a swap
    // in one of them would still compile and hand the facades wrong settings.
    auto [estimator, feature_names, n_bins, threshold_ratio, method, max_depth, n_neighbors] = glue::attrs(
        self, "estimator", "feature_names", "n_bins", "threshold_ratio", "method", "max_depth", "n_neighbors");
    for (py::handle pair : estimator.attr("items")()) {
        py::object name = pair[py::int_(0)], est = pair[py::int_(1)];
        // The settings go by keyword because their order here is not that of the OverFit
        // signature. min_support is not among them, so each facade uses OverFit's default of 20.
        py::object facade = G("OverFit")(est, py::arg("feature_names") = feature_names, py::arg("n_bins") = n_bins,
                                         py::arg("threshold_ratio") = threshold_ratio, py::arg("method") = method,
                                         py::arg("max_depth") = max_depth, py::arg("n_neighbors") = n_neighbors);
        // The levels of coded features, where the comparison was given them.
        if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none())
            facade.attr("feature_levels") = levels;
        shared::lend_answers(self, facade);  // what the comparison's builder keeps of the models' answers
        // Runs the fit under the model's name, so that a refusal tells which of several models it
        // concerns.
        glue::naming_model(name, [&] {
            if (per_model)
                facade.attr("fit")(train_x[name], train_y[name], test_x[name], test_y[name]);
            else
                facade.attr("fit")(train_x, train_y, test_x, test_y);
        });
        // Stored after the fit has returned, so a facade whose fit raised is not entered here.
        facades[name] = facade;
    }
    return py::none();
}

// The gap of the rows missing column `column` in the facade's last fit; NaN when no row misses it.
double missing_gap(py::object facade, int64_t column) {
    // A Dask fit answers from the detector itself; an empty optional means the in-memory tables
    // kept on the facade are to be used.
    if (std::optional<double> on_dask = dask_missing_cell_gap(facade.attr("diag"))) return *on_dask;
    auto [train_x, train_y, test_x, test_y] = glue::attrs(facade, "train_x", "train_y", "test_x", "test_y");
    auto misses = [&](py::object x) {
        const glue::F64Array c = glue::column_f64(x, column, "x");
        return std::any_of(c.data(), c.data() + c.size(), [](double v) { return std::isnan(v); });
    };
    // Only the test rows decide whether the cell exists. NaN is the answer for "no such cell", and
    // diagnose tests for it before adding a row. The search stops at the first NaN found.
    if (!misses(test_x)) return std::nan("");
    return missing_cell_gap(facade.attr("diag"), train_x, train_y, test_x, test_y);
}

// Builds one block per model and stacks them. Two models without missing values give 2 x 1000
// rows; if one of them has a cell of missing rows, the result has 2001.
py::object diagnose(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::object feature = a["feature_name0"];
    py::list blocks;
    py::object last;
    py::object levels = py::none();
    py::dict facades = self.attr("overfit_dict");
    for (auto item : facades) {
        py::object name = py::reinterpret_borrow<py::object>(item.first);
        py::object rec;
        glue::naming_model(name, [&] {
            // None as the second feature asks for a record along one feature, so fidx[0] below is
            // the column to read.
            rec = py::reinterpret_borrow<py::object>(item.second).attr("diagnose_plot")(feature, py::none());
        });
        py::object fidx = rec["fidx"];
        glue::F64Array col = glue::column_f64(rec["x"], integer_of(fidx[py::int_(0)], "fidx"), "x");
        // An empty column has no minimum or maximum and so no ends for the grid; it is refused
        // with the model's name in the message.
        auto mm = core::min_max(glue::span_of(col));
        if (!mm) throw py::value_error("the test data of model " + glue::repr_text(name) + " has no rows");
        // The grid spans this model's own test range, both ends included: from 0 to 999 the 1000
        // points lie 1 apart. Models fitted on their own tables can therefore have curves over
        // different stretches of the feature.
        std::vector<double> xgrid = core::numpy_linspace(mm->lo, mm->hi, kCurvePoints);
        std::vector<double> ygrid = rule_curve(xgrid, rec["rule_list"], mm->hi, col, rec["score_diff"]);
        // The cell of rows missing the feature, detected or not: one row at x NaN.
        py::object facade = py::reinterpret_borrow<py::object>(item.second);
        const double cell_gap = missing_gap(facade, integer_of(fidx[py::int_(0)], "fidx"));
        // NaN in the x column marks this row as the missing cell, and plot_overfit_comp splits the
        // table on exactly that. A NaN gap at a real x means something else, a grid point without
        // a gap, so the two must not be mixed up.
        if (!std::isnan(cell_gap)) {
            xgrid.push_back(std::nan(""));
            ygrid.push_back(cell_gap);
        }
        // The first model whose record has levels for the feature supplies them; later ones are
        // not asked.
        if (levels.is_none()) {
            py::list named = shared::levels_of(rec.attr("get")("feature_levels"), feature);
            if (!named.empty()) levels = named;
        }
        py::list names;
        // Counted from the grid after the missing row was added, so all three columns have equal
        // length, 1000 or 1001, as hstack requires.
        for (std::size_t i = 0; i < xgrid.size(); ++i) names.append(name);
        auto column = [&](py::object v) { return np.attr("asarray")(v).attr("reshape")(-1, 1); };
        // Each column is reshaped to n x 1, so hstack yields n x 3. A NumPy array has one type, so
        // beside text names the numbers become text as well; plot_overfit_comp casts x and gap
        // back to float64.
        blocks.append(np.attr("hstack")(py::make_tuple(column(names), column(glue::value_array(xgrid)), column(glue::value_array(ygrid)))));
        last = rec;
    }
    // With no models this call raises, since NumPy refuses an empty list, and the record in last
    // is not touched.
    py::object data = np.attr("concatenate")(blocks, py::arg("axis") = 0);
    py::dict out;
    out["xlabel"] = feature;
    // Score name and mode come from the last model's record. The mode is the same for every model,
    // as all facades are OverFit; the axis has room for one score name.
    out["ylabel"] = py::str(std::string(py::str(last["score_name"])) + " Gap");
    out["title"] = py::str(std::string(py::str(last["mode"])) + " Comparison");
    out["data"] = data;
    // A coded feature's levels, which the figure writes at their codes.
    if (!levels.is_none()) out["levels"] = levels;
    return out;
}

}  // namespace

void register_overfit_comp(py::module_& m) {
    py::object cls = glue::new_class(m, "OverFitComp", py::tuple(), kCompDoc);
    glue::takes_dask(cls, 1);
    // The parameter names in this text are the keys init_comp keeps, so a renamed parameter has to
    // change in both places. The same holds for fit and diagnose, which read their arguments by
    // name.
    glue::def_method(cls,
                     "__init__(self, estimator: Mapping[str, Estimator], feature_names=None, "
                     "threshold_ratio {>= 0}=1.2, n_neighbors {>= 1}=1, method='tree', n_bins {>= 1}=10, "
                     "max_depth {>= 1}=3)",
                     init_comp);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y)", shared::kept_fit("fit", fit_comp), kCompFitDoc);
    glue::def_method(cls, "diagnose(self, feature_name0=None)", shared::kept_view(diagnose), kCompDiagnoseDoc);
}

}  // namespace orvex::gap_probe
