// BaseSlicing: construction and scores, slice rules, fit, region statistics, record.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "shared/kept_state.hpp"
#include "shared/region_stats.hpp"
#include "shared/scoring.hpp"
#include "shared/slices.hpp"
#include "module.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "search_record.hpp"
#include "shared/base_rules.hpp"
#include "shared/dask_door.hpp"
#include "shared/model_order.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kBaseDoc =
    "Base slice class for analyzing 1D or 2D numerical features.\n"
    "\n"
    "The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "1 / threshold_ratio * test set performance (for classification)";

constexpr const char* kBaseSections = R"doc(Parameters
----------
estimator : Estimator
    The fitted model whose weak regions are sought.
feature_names : Names or None, default None
    The names of the columns of x, in order; None gives "X0", "X1", ... at the first fit.
threshold_ratio : Number, default 1.3
    The cut-off is `threshold_ratio` times the mean score of the searched rows for a score
    where lower is better (MSE), and that mean divided by `threshold_ratio` where higher is
    better (ACC). The slicers' default is 1.3; `WeakSpot` passes its own, 1.2.
threshold : Number or None, default None
    A fixed cut-off in place of the ratio's. None: set at the first fit and kept for later
    fits of the same slicer.
min_support : Int, default 30
    The fewest searched rows a weak region may hold (`WeakSpot` passes its own, 20).
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred) returning one score per sample}. None: squared error
    ("MSE") for a regressor, correctness ("ACC") for a classifier.

Notes
-----
`fit` searches the test rows by default (``use_test=True``); `WeakSpot.fit` searches the
training rows unless told otherwise (``use_test=False``).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.frailty_scan import HistogramSlicing
>>> slicer = HistogramSlicing(model, min_support=10)   # BaseSlicing's methods, inherited
>>> table = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";
constexpr const char* kGetIndexDoc = R"doc(The positions of the rows of x inside a box, ascending.

Reads the slicer's last search: with one searched feature the box is [lb1, ub1) on `x`; with
two, `x` holds the rows inside the first feature's bounds and the box is [lb2, ub2).

Parameters
----------
x : ArrayData
    One column of values (1-D).
lb1, ub1 : Number
    The lower (included) and upper (excluded) bound on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature, for a two-feature search.
right : bool, default False
    Include the upper bound.

Returns
-------
index : ndarray
    Integer positions into `x`, ascending.

Examples
--------
>>> slicer.get_index(np.array([0.1, 0.5, 0.9]), 0.2, 0.9)
array([1])
>>> slicer.get_index(np.array([0.1, 0.5, 0.9]), 0.2, 0.9, right=True)
array([1, 2])
)doc";
constexpr const char* kGetRuleDoc = R"doc(The mean score and row count of the rows of x inside a box, as a one-rule list.

Parameters
----------
x : ArrayData
    One column of values (1-D), as for `get_index`.
scores : ArrayData
    One score per row of `x`.
lb1, ub1 : Number
    The bounds on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature, for a two-feature search.
right : bool, default False
    Include the upper bound.

Returns
-------
rules : list
    One dict: the bounds ("lb1", "ub1" and, for two features, "lb2", "ub2"), "values" (the
    mean score, 0 for an empty box) and "counts" (the number of rows).

Examples
--------
>>> rule = slicer.get_rule_list(np.array([0.1, 0.5, 0.9]), np.array([1.0, 2.0, 4.0]), 0.2, 1.0)[0]
>>> float(rule["values"]), int(rule["counts"])
(3.0, 2)
)doc";
constexpr const char* kEvaluateSliceDoc = R"doc(The box as a weak region when its mean score passes the cut-off, else nothing.

A box is weak when it holds at least `min_support` rows and its mean score is at least the
cut-off (lower is better) or at most it (higher is better).

Parameters
----------
x : ArrayData
    One column of values (1-D), as for `get_index`.
scores : ArrayData
    One score per row of `x`.
lb1, ub1 : Number
    The bounds on the first feature.
lb2, ub2 : Number or None, default None
    The bounds on the second feature, for a two-feature search.
right : bool, default False
    Include the upper bound.

Returns
-------
regions : list
    Empty, or one dict with the box's bounds ("lb1", "ub1" and, for two features, "lb2",
    "ub2").

Examples
--------
>>> slicer.evaluate_slice(np.linspace(0, 1, 50), np.full(50, 10.0), 0.0, 1.0)
[{'lb1': 0.0, 'ub1': 1.0}]
)doc";
constexpr const char* kFitDoc = R"doc(Search one or two features for weak regions and measure them on both sides.

The model scores the searched rows (test rows with `use_test` True, training rows otherwise),
the method's search finds the regions whose mean score passes the cut-off, and each region is
measured on the training and the test rows.

Parameters
----------
train_x, test_x : Table
    The training and test features, columns in the order of `feature_names`.
train_y, test_y : Column
    The responses, one per row (no missing value).
fnames : list of str
    One or two feature names to slice on.
use_test : bool, default True
    Search the test rows (True) or the training rows (False). `WeakSpot.fit`'s default is
    False.

Returns
-------
table : RegionTable or str
    A DataFrame with one row per weak region, sorted by "Gap" (largest first): the bounds
    "[f" and "f)" of each feature, "#Test", "#Train", "test_<score>", "train_<score>" (the
    mean scores) and "Gap" (test minus train). The text "No weak regions detected." when
    no region passes.

Raises
------
ValueError
    A table is not two-dimensional, holds text where numbers are needed or NaN in a searched
    column, a response's length differs from its table's rows, or a name in `fnames` is not
    a feature (the message lists them); more than two names.

Examples
--------
>>> table = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";
constexpr const char* kLocalDoc = R"doc(Draw the score distribution of one weak region, train against test.

Parameters
----------
region_id : Int
    The row of the last fit's region table (0 for the weakest).
figsize : Size, default (6, 3)
    The figure's size in inches.

Returns
-------
None
    The figure is drawn (plt.show).

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.local_visualize(0)
)doc";
constexpr const char* kDiagnoseDoc = R"doc(The last fit as a record that `WeakspotGraph.plot_weakspot` draws.

Returns
-------
record : dict
    "weak_region_stats" (the regions measured, list of dict), "fidx" (the searched feature
    positions), "rule_list", "x", "y", "threshold", "score_name", "_sign" (1 when higher is
    better, -1 otherwise), "n_bins", "scores", "feature_names" and "use_test".

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> record = slicer.diagnose_weakspot()
>>> record["score_name"], len(record["scores"])
('MSE', 200)
)doc";
constexpr const char* kGlobalDoc = R"doc(Draw the last fit's scores along the searched feature(s) with the weak regions marked.

One feature: the scores against the feature, a smoothed curve, the cut-off and the weak
regions shaded. Two features: the map of the two, weak cells shaded.

Parameters
----------
figsize : Size, default (6, 6)
    The figure's size in inches.
grid : Int, default 1000
    Points per axis of the drawn curve or map (at most 4000 for two features).
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
str or None
    None when drawn; the text "No weak regions detected." (nothing drawn) when the last fit
    found none.

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.global_visualize(figsize=(5, 4))
)doc";


py::object init(const Args& a) {
    py::object self = a.self();
    glue::keep_args(a, {"estimator", "feature_names", "threshold", "min_support", "n_bins", "score_config"});
    configure_score(self, a["estimator"], a["score_config"]);
    shared::require_score(self);
    self.attr("threshold_ratio") = shared::stored_ratio(self.attr("_sign"), a["threshold_ratio"]);
    return py::none();
}

py::object get_rule_list(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    shared::SliceInterval b = shared::slice_interval(self, a, shared::bound_value);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = shared::interval_rows(x, b);
    py::object value = py::int_(0);
    if (!idx.empty()) {
        glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
        value = py::float_(core::mean_at(glue::span_of(scores), idx));
    }
    return shared::one_rule(a, b.one, value, idx.size());
}

py::object evaluate_slice(const Args& a) {
    glue::check_values(a, "x", {"scores"}, false);
    py::object self = a.self();
    shared::SliceInterval b = shared::slice_interval(self, a, shared::bound_value);
    glue::F64Array x = glue::as_f64_1d(a["x"], "x");
    std::vector<int64_t> idx = shared::interval_rows(x, b);
    py::list out;
    if (idx.empty()) return out;
    glue::F64Array scores = glue::as_f64_1d(a["scores"], "scores");
    double mean = core::mean_at(glue::span_of(scores), idx);
    if (is_weak(self, mean)) out.append(shared::region_dict(a, b.one));
    return out;
}

// What fit searches: the side named by use_test, checked at the door.
struct Searched {
    py::object self, train_x, train_y, test_x, test_y;
    bool use_test;
    // The slicing columns of a search of the module's own (distinct, in order); empty
    // for another hook, which gets the rows as they are.
    std::vector<int64_t> sliced;
    py::object x() const { return use_test ? test_x : train_x; }
    py::object y() const { return use_test ? test_y : train_y; }
};

Searched checked_input(const Args& a) {
    glue::flag(a["use_test"], "use_test", true);
    py::object searched = shared::names_read_by(
        a.self(), "_fit", {"HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"}, a["fnames"]);
    // The module's own searches take missing values of a slicing feature (their own cell).
    std::vector<int64_t> pos = glue::check_train_test(a, {.fnames = searched, .use = glue::Door::Sliced});
    Searched in{a.self(), glue::read_train_x(a), a["train_y"], glue::read_test_x(a), a["test_y"],
                py::bool_(a["use_test"]), {}};
    // The first two: a search slices on those (or refuses more, on any rows).
    for (int64_t p : pos)
        if (in.sliced.size() < 2 && std::find(in.sliced.begin(), in.sliced.end(), p) == in.sliced.end())
            in.sliced.push_back(p);
    glue::set_attrs(in.self, {{"weak_region_stats", py::list()}, {"use_test", a["use_test"]}});
    if (glue::n_rows(in.x()) == 0)
        throw py::value_error(std::string("the searched ") + (in.use_test ? "test" : "training") +
                              " data have no rows");
    return in;
}

// The searched side's predictions: kept by the facade's store when it holds them, else
// predicted once (and kept for the next query). The search and the cut-off must not
// average a prediction that is not a number.
py::object searched_predictions(const Searched& in, py::handle store) {
    shared::KeptSide kept = shared::kept_side(store, in.use_test);
    if (kept.whole) return kept.values;
    py::object pred = in.self.attr("estimator").attr("predict")(in.x());
    glue::check_predictions(pred, "the model", shared::side_rows(in.use_test), shared::scores_need_numbers(in.self),
                            glue::n_rows(in.x()));
    shared::keep_side(store, in.use_test, shared::KeptSide{pred, {}, true});
    return pred;
}

shared::RegionStatsPass stats_pass(const Searched& in, py::object pred, py::object store) {
    py::object self = in.self;
    py::object score_name = self.attr("score_name");
    shared::RegionStatsPass pass;
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    // The regions were found on the searched rows, so those rows close them, and a
    // region that holds none of them is not one the search found.
    pass.recount.close_on_test = in.use_test;
    pass.need_searched_rows = true;
    // The searched side's predictions serve its regions too.
    py::object none = py::none();
    pass.known = {self.attr("estimator"), in.use_test ? none : pred, in.use_test ? pred : none};
    pass.store = store;
    pass.numbers = shared::scores_need_numbers(self);
    // The recount reuses the search's placement of the searched rows when the search
    // read these very columns; the record goes once it is taken, so its buffers are let
    // go before the regions are measured.
    const bool use_test = in.use_test;
    pass.search_index = [self, use_test](const shared::SlicingColumns& c) {
        SearchIndexRef ref = use_test ? search_index_for(self, true, c.test1, c.two ? &c.test2 : nullptr)
                                      : search_index_for(self, false, c.train1, c.two ? &c.train2 : nullptr);
        forget_search_record(self);
        return shared::SearchIndexLease{ref.hold, ref.index};
    };
    return pass;
}

// The regions counted again and measured, largest gap first, kept as weak_region_stats;
// the table or the message.
py::object region_result(const Searched& in, py::list regions, const shared::RegionStatsPass& pass) {
    py::object self = in.self;
    std::vector<int64_t> fidx = glue::integers_of(self.attr("fidx"), "a position of fidx");
    std::vector<shared::ClosedTops> closed;
    std::vector<py::dict> rows = shared::region_stats(mod(), self, regions, fidx, in.train_x, in.train_y,
                                                      in.test_x, in.test_y, pass, nullptr, &closed);
    forget_search_record(self);
    return gap_ordered_table(self, rows, closed, self.attr("feature_names"), fidx, pass,
                             glue::attr_or_none(self, "feature_levels"));
}

// The threshold is set by the first fit (threshold_ratio * the mean score) and then kept. A
// mean squared error that is zero up to rounding (a model fitting its rows exactly) is 0.
void keep_first_threshold(py::object self, py::handle scores, py::handle y) {
    if (!self.attr("threshold").is_none()) return;
    py::object mean = G("np").attr("mean")(scores);
    if (shared::default_squared_error(self, mod()) &&
        shared::zero_up_to_rounding(mean.cast<double>(), shared::response_scale(y), 2) == 0.0)
        mean = G("np").attr("float64")(0.0);
    self.attr("threshold") = py::object(self.attr("threshold_ratio")) * mean;
}

// The search when some searched rows miss a slicing feature: the hook slices the rows
// that hold them all, as it would a table without the others; the rows missing a
// feature form one more cell per pattern, judged like any other cell (enough rows, a
// mean score on the weak side of the cut-off) and added to weak_region when weak. The
// cut-off is that of every searched row.
void search_with_missing(const Searched& in, py::object scores, py::object fnames, const shared::MissingCells& miss) {
    py::object self = in.self, np = G("np");
    py::object x = in.x(), y = in.y();
    keep_first_threshold(self, scores, y);
    if (!miss.present.empty()) {
        py::array_t<int64_t> keep = glue::index_array(miss.present);
        self.attr("_fit")(glue::take_rows(x, keep), glue::take_rows(y, keep), glue::take_rows(scores, keep), fnames);
        forget_search_record(self);  // it placed other rows than the recount reads
    } else {
        // No row to slice: only the cells of missing values.
        setup_search(self, x, y, scores, fnames, true);
    }
    glue::set_attrs(self, {{"x", x}, {"y", y}, {"scores", scores}});
    py::list weak = self.attr("weak_region");
    const bool two = in.sliced.size() == 2;
    py::object min_support = self.attr("min_support");
    for (const auto& [pattern, rows] : miss.cells) {
        if (!py::bool_(rich_compare(min_support, py::int_(rows.size()), Py_LE))) continue;
        py::object mean = np.attr("mean")(glue::take_rows(scores, glue::index_array(rows)));
        if (is_weak(self, mean)) weak.append(shared::missing_region(pattern, two));
    }
}

py::object fit_body(const Args& a) {
    if (shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]})) {
        // Only the histogram search reads a table where it lies.
        if (!py::isinstance(a.self(), G("HistogramSlicing")))
            for (const char* k : {"train_x", "train_y", "test_x", "test_y"}) glue::refuse_dask(a[k], k);
        return dask_histogram_fit(a);
    }
    if (py::object lined = shared::fit_in_model_order(a, {"fnames", "use_test"})) return lined;
    // The door's scan of each searched column also copies it, once, for the search and
    // the recount that read it again.
    glue::ColumnScope columns;
    Searched in = checked_input(a);
    py::object self = in.self;
    // A facade keeps what its queries predicted: the searched rows are predicted once
    // for all of them (held for the tables as given, which the door may have reordered).
    py::object store = shared::prediction_store_of(self, self.attr("estimator"), a["train_x"], a["test_x"]);
    py::object pred = searched_predictions(in, store);
    py::object scores = shared::checked_scores(mod(), self, in.y(), pred, shared::side_rows(in.use_test));
    forget_search_record(self);  // only this fit's search may leave one
    shared::MissingCells miss = shared::missing_cells(in.x(), in.sliced);
    if (miss.cells.empty())
        self.attr("_fit")(in.x(), in.y(), scores, a["fnames"]);
    else
        search_with_missing(in, scores, a["fnames"], miss);

    // The regions are taken once: a score function or predict that changes the list
    // meanwhile does not change what is counted.
    py::list regions = py::list(self.attr("weak_region"));
    if (regions.empty()) {
        forget_search_record(self);
        return py::str("No weak regions detected.");
    }
    return region_result(in, regions, stats_pass(in, pred, store));
}

// The cut-off a fit set stays for later fits while the model is the one it came from; a
// model refitted in place or swapped since gets the cut-off a fresh slicer would.
py::object fit(const Args& a) {
    py::object self = a.self();
    shared::forget_if_model_moved(self, "threshold", self.attr("estimator"));
    const bool computed = self.attr("threshold").is_none();
    auto mark = [&] {
        if (computed) shared::keep_by_model(self, "threshold", self.attr("estimator"));
    };
    try {
        py::object out = fit_body(a);
        mark();
        // A cut-off of 0 the fit set (a model fitting its rows exactly): no region is weak.
        if (shared::default_squared_error(self, mod()) && shared::holds_kept_by_model(self, "threshold") &&
            glue::number(self.attr("threshold"), "threshold") == 0.0) {
            glue::set_attrs(self, {{"weak_region", py::list()}, {"weak_region_stats", py::list()}});
            forget_search_record(self);
            return py::str("No weak regions detected.");
        }
        return out;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception)) mark();
        throw;
    }
}

py::object diagnose_weakspot(const Args& a) {
    py::object self = a.self();
    py::dict rec;
    rec["weak_region_stats"] = self.attr("weak_region_stats");
    rec["fidx"] = self.attr("fidx");
    rec["rule_list"] = glue::attr_or_none(self, "rule_list");
    for (const char* k : {"x", "y", "threshold", "score_name", "_sign", "n_bins", "scores", "feature_names",
                          "use_test"})
        rec[k] = self.attr(k);
    // The levels of coded features, where the diagnoser was given them.
    if (py::object levels = glue::attr_or_none(self, "feature_levels"); !levels.is_none()) rec["feature_levels"] = levels;
    return rec;
}

}  // namespace

py::object gap_ordered_table(py::object self, const std::vector<py::dict>& rows,
                             const std::vector<shared::ClosedTops>& closed, py::handle names,
                             const std::vector<int64_t>& fidx, const shared::RegionStatsPass& pass, py::handle levels) {
    if (rows.empty()) return py::str("No weak regions detected.");
    shared::GapOrdered ordered = shared::gap_ordered(rows, closed);
    self.attr("weak_region_stats") = ordered.stats;
    return shared::region_table(mod(), ordered.stats, names, fidx, pass, ordered.tops, levels);
}

bool is_weak(py::object self, py::handle value) { return shared::past_threshold(self, value); }

bool is_weak(py::object self, double mean) { return is_weak(self, py::float_(mean)); }

void init_base(const char* cls, const Args& a) {
    // super() from the class this module bound as `cls`, found in self's MRO as Python's own
    // super() finds it: the module's name may be patched to a subclass, whose super() would be
    // this same method again, without end.
    py::object own = G(cls);
    py::object module_name = mod().attr("__name__");
    for (py::handle c : py::type::of(a.self()).attr("__mro__"))
        if (module_name.equal(c.attr("__module__")) && glue::str_text(c.attr("__qualname__")) == cls) {
            own = py::reinterpret_borrow<py::object>(c);
            break;
        }
    glue::builtin("super")(own, a.self())
        .attr("__init__")(py::arg("estimator") = a["estimator"], py::arg("feature_names") = a["feature_names"],
                          py::arg("threshold_ratio") = a["threshold_ratio"], py::arg("threshold") = a["threshold"],
                          py::arg("min_support") = a["min_support"], py::arg("n_bins") = a["n_bins"],
                          py::arg("score_config") = a["score_config"]);
}

py::list setup_search(py::object self, py::object x, py::object y, py::object scores, py::object fnames,
                      bool reset_results) {
    glue::set_attrs(self, {{"x", x}, {"y", y}, {"scores", scores}});
    if (reset_results) glue::set_attrs(self, {{"rule_list", py::list()}, {"weak_region", py::list()}});
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    keep_first_threshold(self, scores, y);
    py::list fidx;
    for (py::handle name : fnames) {
        py::object pos = names.attr("index")(name);
        if (!fidx.contains(pos)) fidx.append(pos);
    }
    self.attr("fidx") = fidx;
    return fidx;
}

py::object base_local_visualize(const Args& a);
py::object base_global_visualize(const Args& a);

void register_base_slicing(py::module_& m) {
    static const std::string doc = std::string(kBaseDoc) + shared::kRegionTableNote + "\n\n" + kBaseSections;
    py::object cls = glue::new_class(m, "BaseSlicing", py::tuple(), doc.c_str());
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                     "min_support=30, n_bins=10, score_config=None)",
                     init);
    glue::def_method(cls,
                     "get_index(self, x: Table | Column, lb1, ub1, lb2=None, ub2=None, right: Any=False)",
                     shared::box_index,
                     kGetIndexDoc);
    glue::def_method(cls,
                     "get_rule_list(self, x: Table | Column, scores, lb1, ub1, lb2=None, ub2=None, right: Any=False)",
                     get_rule_list, kGetRuleDoc);
    glue::def_method(cls,
                     "evaluate_slice(self, x: Table | Column, scores, lb1, ub1, lb2=None, ub2=None, right: Any=False)",
                     evaluate_slice, kEvaluateSliceDoc);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True)", fit, kFitDoc);
    glue::def_view(cls, "local_visualize(self, region_id, figsize=(6, 3))", base_local_visualize, kLocalDoc);
    glue::def_method(cls, "diagnose_weakspot(self)", diagnose_weakspot, kDiagnoseDoc);
    glue::def_view(cls, "global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False)",
                     base_global_visualize, kGlobalDoc);
}

}  // namespace orvex::frailty_scan
