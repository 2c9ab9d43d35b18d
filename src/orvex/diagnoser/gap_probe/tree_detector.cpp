// TreeDetector: gap regions from the leaves of a regression tree fitted to the
// per-sample train/test gaps.
#include <algorithm>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "shared/settings.hpp"
#include "orvex/core/cell_grid.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/stats.hpp"
#include "shared/tree_rules.hpp"

namespace orvex::gap_probe {

namespace {

// Finds gap regions by fitting a regression tree to the test rows' gaps and keeping the leaves
// that pass the cut-off. The constructor prepares an unfitted tree, and each fit trains that same
// estimator on one or two feature columns. Its leaves come back through _dfs as rules, and each
// rule's box is scored again on the raw train and test scores. The results stay on the detector:
// rule_list holds every leaf with its value, detected_region the passing ones, farthest past the
// cut-off first. measure_gaps has to run before the tree, because the features and gaps are read
// from the detector after it.
constexpr const char* kTreeDetectorDoc = "Tree based overfit and underfit detector for analyzing 1D or 2D features.\n"
    R"doc(
Regions: the leaves of a decision tree fitted to the test rows' gaps whose mean gap passes
the cut-off.

The gap of a test row is its score minus the mean score of its `n_neighbors` nearest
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
max_depth : Int, default 3
    The depth of the tree fitted to the gaps.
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
>>> detector = TreeDetector(model, min_support=10)
>>> table = detector.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";

// cls is the bound TreeDetector class, captured at registration. min_support limits the tree
// through min_samples_leaf; it passes through shared::leaf_size because 0 is allowed here, while
// scikit-learn counts leaf rows from 1.
py::object init(py::object cls, const Args& a) {
    init_detector(cls, a);
    // A fixed seed, as the slicer's tree: ties between equally good splits broken alike on every fit.
    py::object tree = G("DecisionTreeRegressor")(py::arg("max_depth") = a["max_depth"],
                                                 py::arg("min_samples_leaf") = shared::leaf_size(a["min_support"]),
                                                 py::arg("random_state") = shared::kTreeSeed);
    // The tree took its depth and leaf size when it was built above, so assigning a new max_depth
    // to the detector afterwards does not by itself change the tree that _fit trains.
    glue::set_attrs(a.self(), {{"max_depth", a["max_depth"]}, {"tree_estimator", tree}});
    return py::none();
}

// _dfs: a lazy iterator; the tree is read when the first rule is asked for.
py::object dfs(const Args& a) { return shared::leaf_rule_iter(a["tree"], a["curr_node_idx"], a["rule"], true); }

// One sliced feature: its train and test columns as doubles, with the range of the test column.
// For a single feature the second Axis stays empty and is not read for rows.
struct Axis {
    bool two = false;
    glue::F64Array train, test;
    double min = 0, max = 0;  // over the test column
};

Axis axis_of(py::object train_x, py::object test_x, int64_t c) {
    Axis ax;
    ax.train = glue::column_f64(train_x, c, "train_x");
    ax.test = glue::column_f64(test_x, c, "test_x");
    // A column without rows has no range, so it is refused here, before the tree is fitted.
    auto mm = core::min_max(glue::span_of(ax.test));
    if (!mm) throw py::value_error("test_x has no rows");
    ax.min = mm->lo;
    ax.max = mm->hi;
    return ax;
}

// A feature key's condition: closed above when its ub is the test maximum of the column.
core::AxisBox condition(py::handle splits, const char* key, const Axis& ax) {
    core::AxisBox box;
    // A leaf reached without a split on this feature has no such key. The box is returned without
    // being made active, so the feature does not limit the leaf.
    if (!splits.contains(key)) return box;
    py::object b = py::reinterpret_borrow<py::object>(splits)[key];
    box.active = true;
    box.lb = glue::number(b["lb"], "a rule's lb");
    box.ub = glue::number(b["ub"], "a rule's ub");
    // Upper ends are normally open, which would drop the row holding the largest value from every
    // leaf. With a test maximum of 1.0, a leaf from 0.7 to 1.0 includes the row at 1.0, while one
    // ending at 0.7 stays open there. The comparison is exact, so ub must be the very maximum and
    // not a rounded copy.
    box.closed = box.ub == ax.max;
    return box;
}

// The regions farthest past the threshold first (the largest -_sign * gap); ties keep
// the leaves' order.
py::list farthest_first(py::object self, py::list detected, py::handle score_name) {
    py::object sign = self.attr("_sign");
    std::vector<double> past;
    // A region passes when sign * gap is at or below sign * threshold, so the smallest product
    // lies farthest past it, and negating makes that the largest. With sign 1, gaps of -0.2 and
    // -0.5 become 0.2 and 0.5, and the second region is listed first.
    for (py::handle r : detected) past.push_back(-glue::number(sign * r[score_name], "a region's gap"));
    py::list sorted;
    for (std::size_t i : core::order_by_gap(past)) sorted.append(detected[i]);
    return sorted;
}

// Runs in a fixed order: check, measure the gaps, fit the tree, read its leaves, rescore each
// leaf, then filter and sort.
py::object fit_tree_detector(const Args& a) {
    glue::check_train_test(a, {.fnames = a["fnames"], .numbers = true});
    py::object self = a.self();
    py::object train_x = glue::read_train_x(a), test_x = glue::read_test_x(a);
    // Returns the per-row scores that the leaves are rescored with. The feature positions,
    // score_diff and score_name are read from self further down, so this call cannot move below
    // them.
    SamplePair scores = measure_gaps(self, train_x, a["train_y"], test_x, a["test_y"], a["fnames"]);
    std::vector<int64_t> fidx = fidx_of_detector(self);
    // The boxes below have two axes at most, so other counts are refused before any column is
    // read.
    if (fidx.size() != 1 && fidx.size() != 2) throw py::value_error("Only Support at most two slicing features.");
    const bool two = fidx.size() == 2;

    py::object np = G("np");
    Axis ax1 = axis_of(train_x, test_x, fidx[0]);
    Axis ax2;
    if (two) ax2 = axis_of(train_x, test_x, fidx[1]);
    py::tuple columns = two ? py::tuple(py::make_tuple(ax1.test, ax2.test)) : py::tuple(py::make_tuple(ax1.test));
    // Gives n x 1 or n x 2 inputs with the columns in fidx order. The rule keys "f0" and "f1"
    // follow that order, and so must ax1 and ax2.
    py::object inputs = np.attr("column_stack")(columns);
    py::object tree_estimator = self.attr("tree_estimator");
    // Refits the estimator made in the constructor, replacing its previous tree; one gap per test
    // row is the target.
    tree_estimator.attr("fit")(inputs, self.attr("score_diff"));

    py::list detected;
    // An empty list replaces the regions of an earlier fit right away, so a failure further down
    // does not leave old regions beside new rules.
    self.attr("detected_region") = detected;
    // Starts at node 0, the root, with an empty rule. py::list drains the lazy iterator here,
    // which is needed because the loop below and rule_list both use the rules. The call goes
    // through the Python method, so a subclass can override _dfs.
    py::list rules = py::list(self.attr("_dfs")(tree_estimator.attr("tree_"), 0, py::dict()));
    self.attr("rule_list") = rules;

    // Each leaf's box is scored again: mean test score minus mean train score inside it.
    glue::F64Array trs = glue::as_f64_1d(scores.train_score, "the train scores");
    glue::F64Array tes = glue::as_f64_1d(scores.test_score, "the test scores");
    // A custom score function can return a single number or a wrong length. leaf_box pairs scores
    // with rows by position, so the lengths must agree before it runs.
    if (trs.size() != ax1.train.size() || tes.size() != ax1.test.size())
        throw py::value_error("the scoring function must return one score per sample");
    py::object score_name = self.attr("score_name");
    // Regions are pulled in to the test range.
    std::vector<core::Range> ranges{core::nan_range(glue::span_of(ax1.test))};
    if (two) ranges.push_back(core::nan_range(glue::span_of(ax2.test)));
    // The loop writes into the same dicts that rule_list holds, so the rescored values show there
    // too, also for leaves that are not detected.
    for (py::handle rule : rules) {
        py::object splits = rule["splits"];
        core::AxisBox c1 = condition(splits, "f0", ax1);
        core::AxisBox c2 = two ? condition(splits, "f1", ax2) : core::AxisBox{};
        // The lambda touches plain arrays and boxes and no Python objects, which is what allows
        // the interpreter lock to be released. c1 and c2 are built beforehand because reading the
        // rule needs the lock.
        core::BoxStat s = glue::maybe_nogil(trs.size() + tes.size(), [&] {
            return core::leaf_box(glue::span_of(ax1.train), glue::span_of(ax1.test),
                                  two ? glue::span_of(ax2.train) : std::span<const double>{},
                                  two ? glue::span_of(ax2.test) : std::span<const double>{}, glue::span_of(trs),
                                  glue::span_of(tes), c1, c2);
        });
        // A box with a mean test score of 0.30 and a mean train score of 0.20 gets 0.10. If the
        // box yields no gap, the value is 0, and this 0 goes through the cut-off test like any
        // other.
        rule["values"] = s.has_gap ? py::object(py::float_(s.gap)) : py::object(py::int_(0));
        if (!on_detected_side(self, rule["values"])) continue;

        py::dict region = shared::leaf_region(splits, ranges, shared::RegionKeys::LowersFirst);
        region[score_name] = rule["values"];
        // Support is the count that came with the leaf's rule, not one taken from the rescored
        // box.
        region["Support"] = rule["counts"];
        detected.append(region);
    }

    // Replaces the list in leaf order with the sorted one; the region dicts themselves are the
    // same objects.
    self.attr("detected_region") = farthest_first(self, detected, score_name);
    return py::none();
}

}  // namespace

void register_tree_detector(py::module_& m) {
    // BaseDetector is read from the module, so it has to be registered first; otherwise this
    // lookup raises.
    py::object cls = glue::new_class(m, "TreeDetector", py::make_tuple(m.attr("BaseDetector")), kTreeDetectorDoc);
    glue::takes_dask(cls, 2);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, mode='Overfit', threshold_ratio {>= 0}=1.3, "
                     "threshold=None, n_neighbors {>= 1}=1, max_depth {>= 1}=3, min_support {>= 0}=30, "
                     "n_bins {>= 1}=10, score_config=None)",
                     [cls](const Args& a) { return init(cls, a); });
    // Bound as a method because fit_tree_detector calls it through self.
    glue::def_method(cls, "_dfs(self, tree: Any, curr_node_idx, rule: Any)", dfs);
    glue::def_method(cls, "_fit(self, train_x, train_y, test_x, test_y, fnames)", fit_tree_detector);
}

}  // namespace orvex::gap_probe
