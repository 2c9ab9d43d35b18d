// BaseDetector: construction and scores, box tests, fit with region statistics, record.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/door_rules.hpp"
#include "glue/figure.hpp"
#include "detectors.hpp"
#include "shared/region_stats.hpp"
#include "shared/slices.hpp"
#include "shared/dask_door.hpp"
#include "shared/scoring.hpp"
#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"
#include "shared/base_rules.hpp"
#include "shared/model_order.hpp"

namespace orvex::gap_probe {

namespace {

constexpr const char* kBaseDoc =
    "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.";

constexpr const char* kBaseSections = R"doc(The gap of a test row is its score minus the mean score of its `n_neighbors` nearest
training rows (by all features). Overfit regions are where the test rows score worse than
their training neighbours by more than the cut-off; underfit regions the reverse. The cut-off
is (`threshold_ratio` - 1) times the mean training score unless `threshold` is given.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns; None gives "X0", "X1", ... at the first fit.
mode : str, default 'Overfit'
    "Overfit" (test worse than train) or "Underfit" (the other direction).
threshold_ratio : Number, default 1.3
    The cut-off's factor (the facades pass their own, 1.2).
threshold : Number or None, default None
    A fixed cut-off on the gap; None: derived at the first fit and kept.
n_neighbors : Int, default 1
    The training neighbours each test row is compared with.
min_support : Int, default 30
    The fewest test rows of a region (the facades pass their own, 20).
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred)}. None: squared error ("MSE") for a regressor,
    correctness ("ACC") for a classifier.

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.gap_probe import TreeDetector
>>> detector = TreeDetector(model, min_support=10)     # BaseDetector's methods, inherited
>>> table = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";
constexpr const char* kGetIndexDoc = R"doc(The positions of the rows of x inside a box, ascending.

Parameters
----------
x : ArrayData
    One column of values (1-D).
lb1, ub1 : Number
    The lower (included) and upper (excluded) bound on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature; with two features `x` holds the rows inside the first
    feature's bounds and only these are tested.
right : bool, default False
    Include the upper bound.

Returns
-------
index : ndarray
    Integer positions into `x`, ascending.

Examples
--------
>>> detector.get_index(np.array([0.1, 0.5, 0.9]), 0.2, 0.9)
array([1])
)doc";
constexpr const char* kGetRuleDoc = R"doc(The gap of a box: test mean score minus training mean score, as a one-rule list.

Parameters
----------
train_xx, test_xx : ArrayData
    One column of the training and of the test rows (1-D).
train_score, test_score : ArrayData
    The per-sample scores of those rows.
lb1, ub1 : Number
    The lower (included) and upper (excluded) bound on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature, for a two-feature search.
right : bool, default False
    Include the upper bound.

Returns
-------
rules : list
    One dict: "splits" ({"f0": {"lb", "ub"}} and "f1" for two features), "values" (the
    gap; 0 for a box empty on a side) and "counts" (the test rows).

Examples
--------
>>> detector.get_rule_list(np.array([0.1, 0.5]), np.array([0.2, 0.6]), np.array([1.0, 1.0]),
...                        np.array([3.0, 3.0]), 0, 1)
[{'splits': {'f0': {'lb': 0, 'ub': 1}}, 'values': 2.0, 'counts': 2}]
)doc";
constexpr const char* kEvaluateDoc = R"doc(The box as a gap region when its gap passes the cut-off, else nothing.

Parameters
----------
train_xx, test_xx : ArrayData
    One column of the training and of the test rows (1-D).
train_score, test_score : ArrayData
    The per-sample scores of those rows.
lb1, ub1 : Number
    The lower (included) and upper (excluded) bound on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature, for a two-feature search.
right : bool, default False
    Include the upper bound.

Returns
-------
regions : list
    Empty, or one dict with the box's bounds ("lb1", "ub1" and "lb2", "ub2" for two
    features).

Examples
--------
>>> detector.evaluate_slice(np.array([0.1, 0.5]), np.array([0.2, 0.6]), np.array([1.0, 1.0]),
...                         np.array([3.0, 3.0]), 0, 1)
[{'lb1': 0, 'ub1': 1}]
)doc";
constexpr const char* kFitDoc = R"doc(Search one or two features for gap regions and measure them on both sides.

Parameters
----------
train_x, test_x : Table
    The training and test features (numbers; missing values allowed outside the searched
    columns' neighbour search).
train_y, test_y : Column
    The responses, one per row (no missing value).
fnames : list of str
    One or two feature names to slice on.

Returns
-------
table : RegionTable or str
    A DataFrame with one row per region, largest "Gap" first: the bounds "[f" and "f)" of
    each feature, "#Test", "#Train", "test_<score>", "train_<score>" and "Gap" (test minus
    train); or the text "No Overfit regions detected." ("Underfit" in that mode).

Raises
------
ValueError
    Malformed tables, a name that is not a feature, more than two names ("Only Support at
    most two slicing features.").

Examples
--------
>>> table = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";
constexpr const char* kDiagnoseDoc = R"doc(The last fit as a record that `OverfitGraph.plot_overfit` draws.

Returns
-------
record : dict
    "detected_region_stats" (the regions measured), "fidx", "rule_list", "x", "y" (the test
    rows), "threshold", "score_name", "_sign", "n_bins", "score_diff" (the gap per test row),
    "mode" and "feature_names".

Examples
--------
>>> _ = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> record = detector.diagnose_overfit()
>>> record["mode"], len(record["score_diff"])
('Overfit', 200)
)doc";
constexpr const char* kGlobalDoc = R"doc(Draw the last fit's gaps along the searched feature(s) with the regions marked.

Parameters
----------
figsize : Size, default (6, 5)
    The figure's size in inches.
grid : Int, default 1000
    Points per axis of the curve or map (at most 4000 for two features).
plot_response : bool, default False
    Draw the response in place of the gaps.

Returns
-------
str or None
    None when drawn; "No Overfit regions detected." (or "Underfit") when none was found.

Examples
--------
>>> _ = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> detector.global_visualize(figsize=(5, 4))
)doc";


// Per-sample scores that go with one side's values, position for position.
glue::F64Array scores_for(py::handle scores, const char* what, const glue::F64Array& values,
                          const char* values_what) {
    glue::F64Array s = glue::as_f64_1d(scores, what);
    if (s.size() < values.size())
        throw py::index_error(std::string(what) + " has " + std::to_string(s.size()) + " entries but " +
                              values_what + " has " + std::to_string(values.size()));
    return s;
}

// A box's rows on both sides and its gap (a float, or the integer 0 when a side is empty).
struct BoxResult {
    shared::SliceInterval iv;
    core::BoxGap box;
    py::object gap;
};

BoxResult measure_box(py::object self, const Args& a) {
    shared::SliceInterval iv = shared::slice_interval(self, a, bound_value);
    glue::F64Array train_x = glue::as_f64_1d(a["train_xx"], "train_xx");
    glue::F64Array test_x = glue::as_f64_1d(a["test_xx"], "test_xx");
    glue::F64Array train_s = scores_for(a["train_score"], "train_score", train_x, "train_xx");
    glue::F64Array test_s = scores_for(a["test_score"], "test_score", test_x, "test_xx");
    core::BoxGap box = glue::maybe_nogil(static_cast<std::size_t>(train_x.size() + test_x.size()), [&] {
        return core::box_gap(glue::span_of(train_x), glue::span_of(test_x), glue::span_of(train_s),
                             glue::span_of(test_s), iv.lb, iv.ub, iv.right);
    });
    py::object gap = box.has_gap ? py::object(py::float_(box.gap)) : py::object(py::int_(0));
    return {iv, std::move(box), gap};
}

py::object init(const Args& a) {
    py::object self = a.self();
    glue::keep_args(a, {"mode", "estimator", "feature_names", "threshold", "n_neighbors", "min_support", "n_bins",
                        "score_config"});
    shared::configure_score(self, a["estimator"], a["score_config"], mod());
    shared::require_score(self);
    bool overfit = glue::truth(glue::rich_compare(self.attr("mode"), py::str("Overfit"), Py_EQ));
    py::object sign = py::object(self.attr("_sign")) * py::int_(overfit ? 1 : -1);
    glue::set_attrs(self, {{"_sign", sign}, {"threshold_ratio", shared::stored_ratio(sign, a["threshold_ratio"])}});
    return py::none();
}

py::object get_rule_list(const Args& a) {
    py::object self = a.self();
    BoxResult r = measure_box(self, a);
    return shared::one_rule(a, r.iv.one, r.gap, r.box.test_idx.size());
}

py::object evaluate_slice(const Args& a) {
    py::object self = a.self();
    BoxResult r = measure_box(self, a);
    py::list out;
    if (r.box.test_idx.empty() || !on_detected_side(self, r.gap)) return out;
    out.append(shared::region_dict(a, r.iv.one));
    return out;
}

// The door of fit: every column when our own gap measure reads them all (a subclass's own
// _fit is left its own checks), then the sliced ones, whose positions it returns (none for
// a subclass's own _fit).
std::vector<int64_t> check_fit_inputs(const Args& a) {
    for (const char* k : {"train_x", "test_x"}) glue::refuse_mixed_names(a[k], k);
    py::object searched = shared::names_read_by(a.self(), "_fit", {"HistogramDetector", "TreeDetector"}, a["fnames"]);
    if (!searched.is_none()) {
        glue::check_train_test(a, {.names = a.self().attr("feature_names"),
                                   .numbers = true,
                                   .finite_why = kNeighbourSearchNeeds,
                                   .finite_missing_ok = true});
        // Said before its missing value in a sliced column is.
        refuse_empty_rows(a["train_x"], a["test_x"]);
    }
    std::vector<int64_t> pos = glue::check_train_test(a, {.fnames = searched, .use = glue::Door::Sliced});
    std::vector<int64_t> sliced;
    for (int64_t p : pos)
        if (std::find(sliced.begin(), sliced.end(), p) == sliced.end()) sliced.push_back(p);
    return sliced;
}

// The tables of a fit, in its argument order.
struct Tables {
    py::object train_x, train_y, test_x, test_y;
};

// The rows of t that hold every slicing feature (all of them when none is missing).
py::object present_rows(py::object t, const shared::MissingCells& miss) {
    return miss.cells.empty() ? t : glue::take_rows(t, glue::index_array(miss.present));
}

// Both sides' whole predictions as a facade's store keeps them (held false: no store).
struct KeptWhole {
    bool held = false;
    py::object estimator, train, test;
};

KeptWhole kept_whole_predictions(py::object self, const Args& a, const Tables& all) {
    KeptWhole out;
    out.estimator = self.attr("estimator");
    py::object store = shared::prediction_store_of(self, out.estimator, a["train_x"], a["test_x"]);
    if (store.is_none()) return out;
    // A builder's kept answers serve a new diagnoser of the same model and rows.
    shared::KeptAnswers answers(self, out.estimator);
    auto whole = [&](bool test, py::handle x) {
        shared::KeptSide side = shared::kept_side(store, test);
        if (side.whole) return side.values;
        py::object pred = answers.ask("predict", x, [&] { return out.estimator.attr("predict")(x); });
        shared::keep_side(store, test, shared::KeptSide{pred, {}, true});
        return pred;
    };
    out.test = whole(true, all.test_x);
    out.train = whole(false, all.train_x);
    answers.keep();
    out.held = true;
    return out;
}

// The cells of test rows missing a slicing feature, one per pattern as the weak-spot
// search forms them, each when it holds enough rows (min_support).
py::list missing_cell_regions(py::object self, const shared::MissingCells& test_miss, bool two) {
    py::list cells;
    py::object min_support = self.attr("min_support");
    for (const auto& [pattern, rows] : test_miss.cells)
        if (glue::truth(glue::rich_compare(min_support, py::int_(rows.size()), Py_LE)))
            cells.append(shared::missing_region(pattern, two));
    return cells;
}

shared::RegionStatsPass stats_pass(py::object self, const shared::KnownPredictions& known) {
    py::object score_name = self.attr("score_name");
    shared::RegionStatsPass pass;
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    pass.recount.second_max = core::RecountRules::SecondMax::WholeColumn;
    pass.test_first = true;
    pass.known = known;
    pass.predict_whole = true;
    // No test rows: no test mean, so no gap; the model is not asked about zero rows.
    pass.need_searched_rows = true;
    pass.keep = [self](py::handle gap) { return on_detected_side(self, gap); };
    pass.regions_name = "detected_region";
    return pass;
}

// The rows of `regions` counted on the tables t, added to `rows` and `closed`.
void count_regions(py::object self, py::list regions, const Tables& t, const shared::RegionStatsPass& pass,
                   std::vector<py::dict>& rows, std::vector<shared::ClosedTops>& closed) {
    if (regions.empty()) return;
    std::vector<int64_t> fidx = glue::integers_of(self.attr("fidx"), "a position of fidx");
    std::vector<shared::ClosedTops> tops;
    std::vector<py::dict> found = shared::region_stats(mod(), self, regions, fidx, t.train_x, t.train_y, t.test_x,
                                                       t.test_y, pass, nullptr, &tops);
    rows.insert(rows.end(), found.begin(), found.end());
    closed.insert(closed.end(), tops.begin(), tops.end());
}

// The neighbours of a test row holding the slicing features are the training rows that
// hold them: with none (every training row misses one), no test row has one.
void refuse_no_training_row(py::object self, const shared::MissingCells& train_miss, py::object train_x,
                            const std::vector<int64_t>& sliced) {
    if (train_miss.cells.empty() || !train_miss.present.empty()) return;
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), train_x);
    std::string which;
    for (int64_t c : sliced)
        which += (which.empty() ? "" : " and ") + std::string("column ") + std::to_string(c) + " (" +
                 glue::name_text(names[py::int_(c)]) + ")";
    throw py::value_error("no training row holds every slicing feature (train_x " + which +
                          "): a test row's gap is measured against the nearest training rows holding them, "
                          "and there are none");
}

// With a slicing feature missing somewhere, the hook searches the rows holding every
// slicing feature and its regions are counted there, as on tables without the others;
// the test rows missing one form a cell per pattern, counted on the whole tables and
// judged as every region is.
py::object fit_tables(const Args& a, const Tables& all, const std::vector<int64_t>& sliced,
                      const std::optional<KeptWhole>& given);

// On Dask tables: the tables in memory holding the sliced columns, the predictions and the
// neighbours found across the partitions, then the fit as on any tables.
py::object fit_dask(const Args& a) {
    py::object self = a.self();
    DaskTables t = dask_tables(self, a);
    const Tables all{t.train_x, t.train_y, t.test_x, t.test_y};
    self.attr("_dask_tables") = py::make_tuple(t.train_x, t.train_y, t.test_x, t.test_y, self.attr("estimator"),
                                               t.train_pred, t.test_pred);
    self.attr("_dask_neighbours") = t.neighbours;
    try {
        py::object out = fit_tables(a, all, t.sliced, KeptWhole{true, self.attr("estimator"), t.train_pred, t.test_pred});
        if (glue::has_attr(self, "_dask_neighbours")) py::delattr(self, "_dask_neighbours");
        return out;
    } catch (py::error_already_set&) {
        if (glue::has_attr(self, "_dask_neighbours")) py::delattr(self, "_dask_neighbours");
        throw;
    }
}

py::object fit(const Args& a) {
    if (shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]})) return fit_dask(a);
    if (glue::has_attr(a.self(), "_dask_tables")) py::delattr(a.self(), "_dask_tables");
    if (py::object lined = shared::fit_in_model_order(a, {"fnames"})) return lined;
    const std::vector<int64_t> sliced = check_fit_inputs(a);
    const Tables all{glue::read_train_x(a), a["train_y"], glue::read_test_x(a), a["test_y"]};
    return fit_tables(a, all, sliced, std::nullopt);
}

// The fit after its door: the searched rows' hook, then the regions counted; `given`: both
// sides' whole predictions, else a facade's kept ones (or none).
py::object fit_tables(const Args& a, const Tables& all, const std::vector<int64_t>& sliced,
                      const std::optional<KeptWhole>& given) {
    py::object self = a.self();
    // A setting may have been assigned since construction; a subclass's own _fit reads them too.
    glue::check_kept_rules(self);
    self.attr("detected_region_stats") = py::list();
    if (glue::has_attr(self, "_fit_predictions")) py::delattr(self, "_fit_predictions");
    shared::MissingCells train_miss = shared::missing_cells(all.train_x, sliced);
    shared::MissingCells test_miss = shared::missing_cells(all.test_x, sliced);
    const bool gaps = !train_miss.cells.empty() || !test_miss.cells.empty();
    refuse_no_training_row(self, train_miss, all.train_x, sliced);
    const Tables searched = !gaps ? all
                                  : Tables{present_rows(all.train_x, train_miss), present_rows(all.train_y, train_miss),
                                           present_rows(all.test_x, test_miss), present_rows(all.test_y, test_miss)};
    // A facade keeps what its queries predicted: both sides are predicted once for all of
    // them (held for the tables as the facade gave them), and the gap measure reads them.
    const KeptWhole kept = given ? *given : kept_whole_predictions(self, a, all);
    if (kept.held)
        self.attr("_given_predictions") = py::make_tuple(kept.estimator, present_rows(kept.train, train_miss),
                                                         present_rows(kept.test, test_miss));
    self.attr("_fit")(searched.train_x, searched.train_y, searched.test_x, searched.test_y, a["fnames"]);
    if (glue::has_attr(self, "_given_predictions")) py::delattr(self, "_given_predictions");
    // The gap measure's predictions on both sides serve the regions too.
    shared::KnownPredictions known;
    if (glue::has_attr(self, "_fit_predictions")) {
        py::tuple made = self.attr("_fit_predictions");
        py::delattr(self, "_fit_predictions");
        if (py::len(made) == 5 && made[1].ptr() == searched.train_x.ptr() && made[2].ptr() == searched.test_x.ptr())
            known = {made[0], made[3], made[4]};
    }
    shared::RegionStatsPass pass = stats_pass(self, known);
    std::vector<py::dict> rows;
    std::vector<shared::ClosedTops> closed;
    count_regions(self, py::list(self.attr("detected_region")), searched, pass, rows, closed);
    if (gaps) {
        py::list cells = missing_cell_regions(self, test_miss, sliced.size() == 2);
        // Only the cells' rows of the whole tables are predicted, unless both sides are kept.
        pass.known = kept.held ? shared::KnownPredictions{kept.estimator, kept.train, kept.test}
                               : shared::KnownPredictions{};
        pass.predict_whole = false;
        // A cell with no training rows has no gap (NaN): it stays in the table, which says so.
        pass.keep = [self](py::handle gap) {
            return std::isnan(glue::to_double_or_nan(gap)) || on_detected_side(self, gap);
        };
        count_regions(self, cells, all, pass, rows, closed);
        self.attr("detected_region").attr("extend")(cells);
    }
    if (rows.empty()) return no_region_message(self);

    shared::GapOrdered ordered = shared::gap_ordered(rows, closed);
    self.attr("detected_region_stats") = ordered.stats;
    return shared::region_table(mod(), ordered.stats, self.attr("feature_names"), fidx_of_detector(self), pass,
                                ordered.tops, glue::attr_or_none(self, "feature_levels"));
}

py::object diagnose_overfit(const Args& a) {
    py::object self = a.self();
    py::dict rec;
    for (const char* k : {"detected_region_stats", "fidx", "rule_list", "x", "y", "threshold", "score_name",
                          "_sign", "n_bins", "score_diff", "mode", "feature_names"})
        rec[k] = self.attr(k);
    // The levels of coded features, where the diagnoser was given them.
    if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none()) rec["feature_levels"] = levels;
    return rec;
}

}  // namespace

py::str no_region_message(py::object self) {
    return py::str("No " + std::string(py::str(self.attr("mode"))) + " regions detected.");
}

void register_base_detector(py::module_& m) {
    static const std::string doc = std::string(kBaseDoc) + shared::kRegionTableNote + "\n\n" + kBaseSections;
    py::object cls = glue::new_class(m, "BaseDetector", py::tuple(), doc.c_str());
    // The base keeps a negative threshold_ratio as given; the detectors declare it at least 0.
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, mode='Overfit', threshold_ratio {}=1.3, "
                     "threshold=None, n_neighbors {>= 1}=1, min_support {>= 0}=30, n_bins {>= 1}=10, "
                     "score_config=None)",
                     init);
    glue::def_method(cls,
                     "get_index(self, x: Table | Column, lb1, ub1, lb2=None, ub2=None, right: Any=False)",
                     shared::box_index,
                     kGetIndexDoc);
    glue::def_method(cls,
                     "get_rule_list(self, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, "
                     "ub2=None, right: Any=False)",
                     get_rule_list, kGetRuleDoc);
    glue::def_method(cls,
                     "evaluate_slice(self, train_xx, test_xx, train_score, test_score, lb1, ub1, lb2=None, "
                     "ub2=None, right: Any=False)",
                     evaluate_slice, kEvaluateDoc);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, fnames)", fit, kFitDoc);
    glue::def_method(cls, "diagnose_overfit(self)", diagnose_overfit, kDiagnoseDoc);
    glue::def_view(cls, "global_visualize(self, figsize=(6, 5), grid=1000, plot_response=False)",
                     base_global_visualize, kGlobalDoc);
}

namespace {

double cell_gap(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                const shared::KnownPredictions& known) {
    std::vector<int64_t> fidx = glue::integers_of(self.attr("fidx"), "a position of fidx");
    shared::RegionStatsPass pass = stats_pass(self, known);
    pass.keep = [](py::handle) { return true; };  // every cell's gap, detected or not
    pass.predict_whole = false;
    py::list cell;
    cell.append(shared::missing_region(1, false));
    std::vector<py::dict> found =
        shared::region_stats(mod(), self, cell, fidx, train_x, train_y, test_x, test_y, pass, nullptr, nullptr);
    return found.empty() ? std::nan("") : glue::to_double_or_nan(found.front()["Gap"]);
}

}  // namespace

double missing_cell_gap(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y) {
    // Both sides' whole predictions, where the last query kept them for these tables, serve the
    // cell's rows; else only its rows are predicted.
    shared::KnownPredictions known;
    py::object estimator = self.attr("estimator");
    py::object store = glue::attr_or_none(self, "_predictions");
    auto holds = [&](const char* key, py::handle obj) {
        return store.contains(key) && py::object(store[key]).is(obj);
    };
    if (py::isinstance<py::dict>(store) && holds("estimator", estimator) && holds("train_x", train_x) &&
        holds("test_x", test_x)) {
        shared::KeptSide train = shared::kept_side(store, false), test = shared::kept_side(store, true);
        if (train.whole && test.whole) known = {estimator, train.values, test.values};
    }
    return cell_gap(self, train_x, train_y, test_x, test_y, known);
}

std::optional<double> dask_missing_cell_gap(py::object self) {
    py::object kept = glue::attr_or_none(self, "_dask_tables");
    if (!py::isinstance<py::tuple>(kept) || py::len(kept) != 7) return std::nullopt;
    py::tuple t = kept;
    const glue::F64Array c = glue::column_f64(t[2], fidx_of_detector(self).at(0), "test_x");
    if (std::none_of(c.data(), c.data() + c.size(), [](double v) { return std::isnan(v); })) return std::nan("");
    return cell_gap(self, t[0], t[1], t[2], t[3], {t[4], t[5], t[6]});
}

}  // namespace orvex::gap_probe
