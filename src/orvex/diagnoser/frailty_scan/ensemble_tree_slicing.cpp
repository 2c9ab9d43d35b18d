// EnsembleTreeSlicing: weak cells of the split grid of a depth-2 boosted ensemble.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "glue/signals.hpp"
#include "glue/state.hpp"
#include "module.hpp"
#include "orvex/core/cell_grid.hpp"
#include "shared/tree_rules.hpp"
#include "tree_common.hpp"

namespace orvex::frailty_scan {

namespace {

// The ordinary literals and the raw string are adjacent, so they join into one class docstring.
// The defaults quoted in it repeat the signature string in register_ensemble_tree_slicing, which
// holds the ones in force; a changed default has to be edited in both places.
constexpr const char* kEnsembleDoc =
    "Ensemble tree based slicing for analyzing 1D or 2D features.\n"
    "\n"
    "Example\n"
    "----------\n"
    "clf = EnsembleTreeSlicing(estimator=estimator)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])\n"
    "clf.global_visualize()\n"
    "clf.local_visualize(region_id=0)"
    "\n\n" R"doc(Regions: the cells of the rules of a boosted tree ensemble (XGBoost) fitted to the per-sample
scores, combined into one effect per cell, whose mean score passes the cut-off.

Parameters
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
n_estimators : Int, default 30
    The number of boosted trees.
min_support : Int, default 30
    The fewest searched rows a weak region may hold (`WeakSpot` passes its own, 20).
n_bins : Int, default 10
    Bins per feature of the search and of the figures.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred) returning one score per sample}. None: squared error
    ("MSE") for a regressor, correctness ("ACC") for a classifier.
random_state : Int, default 0
    The seed of the method's random steps.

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
>>> from orvex.diagnoser.frailty_scan import EnsembleTreeSlicing
>>> slicer = EnsembleTreeSlicing(model, min_support=5)
>>> table = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";

constexpr const char* kPredictFuncTableDoc = R"doc(The value of each row of `inputs` in an effect's table of cells.

Parameters
----------
inputs : ArrayData
    Rows of features (2-D).
fidx : list of int
    The columns of `inputs` that index the table, one per axis.
split_unique_list : list of ndarray
    Per axis, the cell edges (from -inf to +inf).
value_table : ndarray
    The effect's value per cell, one axis per entry of `fidx`.
right_inclusive : bool, default False
    Cells closed at the top instead of the bottom.

Returns
-------
values : ndarray
    One value per row of `inputs`, shape (n, 1).

Examples
--------
>>> edges = [np.array([-np.inf, 0.5, np.inf])]
>>> slicer.predict_func_table(np.array([[0.2], [0.7]]), [0], edges, np.array([1.0, 2.0])).ravel()
array([1., 2.])
)doc";
constexpr const char* kGetPredictFuncDoc = R"doc(A function of rows that gives their values in an effect's table of cells.

Parameters
----------
item : dict
    An effect record with "fidx", "split_unique_list" and "value_table" (as the effects that
    `transform_rules_to_effects` makes).
right_inclusive : bool, default False
    Cells closed at the top instead of the bottom.

Returns
-------
wrapper : callable
    ``wrapper(inputs)`` returns `predict_func_table` of `inputs` and the record's table.

Examples
--------
>>> item = {"fidx": [0], "split_unique_list": [np.array([-np.inf, 0.5, np.inf])],
...         "value_table": np.array([1.0, 2.0])}
>>> slicer.get_predict_func(item)(np.array([[0.9]])).ravel()
array([2.])
)doc";
constexpr const char* kDfsDoc = R"doc(The leaf rules of a tree below a node, depth first.

Parameters
----------
tree : DataFrame
    A node table of one boosted tree (as `extract_rules` builds it).
curr_node_idx : Int
    The row of the node to start at (0 for the root).
rule : dict
    The bounds collected on the way to that node: {feature key: {"lb": ..., "ub": ...}}.

Returns
-------
rules : iterator of dict
    One rule per leaf: "splits" (the bounds per feature key) and "value" (the leaf's value).

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> len(slicer.all_rules) > 0
True
)doc";
constexpr const char* kExtractDoc = R"doc(Read the fitted ensemble's trees into leaf rules, kept in `all_rules`.

Returns
-------
None
    Sets `right_inclusive`, `split_calibration` and `all_rules` (one rule per leaf of each
    tree that is not a single leaf).

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.extract_rules()
>>> all("splits" in rule for rule in slicer.all_rules)
True
)doc";
constexpr const char* kTransformDoc = R"doc(Group the leaf rules by the features they split into main effects and interactions.

Returns
-------
None
    Sets `main_effect` ({"f0": record, ...}), `interaction` ({"f0 x f1": record}) and
    `max_effect_order`; each record holds the effect's cell edges, value table and
    predict function.

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.transform_rules_to_effects()
>>> sorted(slicer.main_effect)
['f0']
)doc";
constexpr const char* kCombineDoc = R"doc(The cells of the effects as slice rules: mean score and row count per cell.

Returns
-------
rules : list of dict
    One per cell, empty cells included: "splits" ({"f0": {"lb", "ub"}} and "f1" for two
    features), "values" (the cell's mean score) and "counts" (its rows).

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> rules = slicer.combine_rules()
>>> sum(int(rule["counts"]) for rule in rules)
200
)doc";

constexpr double kInf = std::numeric_limits<double>::infinity();

using glue::number;
using glue::value_array;

// Builds the {"lb", "ub"} pair that a rule's "splits" holds for each feature, the same shape that
// effect_grid and cut_below_max read back.
py::dict bounds(double lb, double ub) { return bounds_dict(py::float_(lb), py::float_(ub)); }

// Cell positions of a column against an edge array's inner edges.
std::vector<int64_t> cell_positions(std::span<const double> col, std::span<const double> edges, bool right) {
    // The outer edges are dropped, so a value beyond them still falls in the first or last cell.
    // With edges {-inf, 0.5, inf} only 0.5 is compared: 0.2 gives position 0 and 0.7 gives 1. The
    // edge array must hold at least two entries, since size() - 2 is unsigned and would wrap
    // round; both callers check this first.
    std::span<const double> inner = edges.subspan(1, edges.size() - 2);
    return maybe_nogil(col.size(), [&] { return core::digitize(col, inner, right); });
}

// An edge array of the cell grid: ascending, at least the two outer edges.
std::vector<double> edge_vector(py::handle edges, const char* what) {
    // The values are copied out and checked here because cell_positions relies on both properties:
    // two or more edges for its inner span, and ascending order for its search. Equal neighbours
    // pass the order check. `what` only names the array in the error text.
    glue::F64Array a = glue::as_f64_1d(edges, what);
    std::vector<double> v(a.data(), a.data() + a.size());
    if (v.size() < 2) throw py::value_error(std::string(what) + " needs at least two edges");
    if (!core::non_decreasing(v)) throw py::value_error(std::string(what) + " must be ascending");
    return v;
}

// Sets up the shared slicer state, then picks the booster by the kind of model being diagnosed: a
// regressor's scores are fitted by a boosted regressor, a classifier's by a boosted classifier.
// The booster is only constructed here; fit_hook fits it later.
py::object init_ensemble(const Args& a) {
    py::object self = a.self();
    init_base("EnsembleTreeSlicing", a);
    glue::keep_args(a, {"n_estimators", "random_state"});
    py::object estimator = a["estimator"];
    const glue::Task task = glue::task_of(estimator);
    // A booster fitted before (__init__ called again) is freed with the signals held.
    py::object old = glue::attr_or_none(self, "tree_estimator");
    // Depth 2 is a structural rule, not just a tuning value: a path from root to leaf then tests
    // at most two features, so each leaf rule belongs to a main effect or to a pair. The code that
    // looks up "f0 x f1" and the two-axis grid depend on it.
    if (task == glue::Task::Regressor) {
        self.attr("tree_estimator") = G("XGBRegressor")(py::arg("n_estimators") = a["n_estimators"],
                                                        py::arg("max_depth") = 2,
                                                        py::arg("random_state") = a["random_state"]);
    } else if (task == glue::Task::Classifier) {
        self.attr("tree_estimator") = G("XGBClassifier")(
            py::arg("n_estimators") = a["n_estimators"], py::arg("max_depth") = 2,
            py::arg("eval_metric") = "logloss", py::arg("random_state") = a["random_state"]);
    }
    // This comes after the assignments because, while the attribute still referred to the earlier
    // booster, dropping `old` would not be the release that frees it.
    glue::release_held(old);
    return py::none();
}

// Looks up each input row in a table of cells. For every axis the chosen column is turned into an
// array of cell positions, and the arrays together index the table. The slicer's own state is not
// read, which lets get_predict_func call this with None as self.
py::object predict_func_table(const Args& a) {
    py::object np = G("np");
    glue::F64Array inputs = glue::as_f64(a["inputs"]);
    // The copy loop below addresses the buffer as r * ncol + c, which only makes sense for a
    // two-dimensional array.
    if (inputs.ndim() != 2)
        throw py::index_error(glue::not_two_dimensional("inputs", inputs.ndim()));
    const py::ssize_t n = inputs.shape(0), ncol = inputs.shape(1);
    py::list fidx = py::list(a["fidx"]);
    py::list edges = py::list(a["split_unique_list"]);
    bool right = py::bool_(a["right_inclusive"]);
    // The loop runs over the edge arrays and takes one column index for each, so a shorter fidx
    // would be read past its end. Surplus fidx entries are ignored.
    if (py::len(fidx) < py::len(edges))
        throw py::index_error("fidx has fewer entries than split_unique_list");
    py::list positions;
    for (size_t i = 0; i < py::len(edges); ++i) {
        int64_t c = py::int_(fidx[i]).cast<int64_t>();
        // Negative indices count from the end, as in numpy: with 3 columns, -1 becomes 2 and -3
        // becomes 0, while -4 and 3 are rejected. The check must come before the shift, since
        // afterwards a bad index could point into another row's data.
        if (c < -ncol || c >= ncol)
            throw py::index_error("index " + std::to_string(c) + " is out of bounds for inputs with " +
                                  std::to_string(ncol) + " columns");
        if (c < 0) c += ncol;
        std::vector<double> col(static_cast<size_t>(n));
        for (py::ssize_t r = 0; r < n; ++r) col[static_cast<size_t>(r)] = inputs.data()[r * ncol + c];
        glue::F64Array e = glue::as_f64_1d(edges[i], "split_unique_list entry");
        std::vector<double> ev(e.data(), e.data() + e.size());
        // The native path needs two edges for the inner span and ascending order for the search;
        // both conditions are tested here because these edges come straight from the caller and
        // have not been through edge_vector.
        if (ev.size() >= 2 && core::non_decreasing(ev)) {
            std::vector<int64_t> pos = cell_positions(col, ev, right);
            positions.append(glue::index_array(pos));
        } else {
            // Anything else is numpy's to judge (descending edges, too few edges).
            py::object inner = np.attr("asarray")(edges[i])[py::slice(1, -1, 1)];
            positions.append(np.attr("digitize")(value_array(col), inner, py::arg("right") = right));
        }
    }
    py::object table = np.attr("asarray")(a["value_table"]);
    // Indexing with a tuple pairs the position arrays element by element, so row r reads
    // table[p0[r], p1[r]]; a list in its place would not mean one array per axis. The reshape
    // turns the result into a single column, shape (n, 1).
    return table[py::tuple(positions)].attr("reshape")(-1, 1);
}

// What the effect function holds: the slicer (weakly), its class and the record's table.
ORVEX_STATE(EffectTable, slicer, slicer_class, fidx, split_unique_list, value_table, right_inclusive);

// The effect function `wrapper(inputs)`: a closure over the slicer and the record's
// table that calls the slicer's predict_func_table when it runs. The slicer keeps its
// effect functions, so a strong hold would make a cycle: the slicer, and its booster with
// it, would then be freed by the cyclic collector at any moment, where an interrupt that
// lands in the booster's __del__ is lost. Once the slicer is gone its class's table serves.
py::object get_predict_func(const Args& a) {
    // Only "fidx", "split_unique_list" and "value_table" are read, so transform_rules_to_effects
    // can call this while the record still lacks its "predict_func". The three objects are taken
    // now; replacing a key in the record later does not change the function already made.
    py::object item = a["item"];
    EffectTable table{.slicer = glue::builtin("__import__")("weakref").attr("ref")(a.self()),
                      .slicer_class = py::type::of(a.self()),
                      .fidx = item["fidx"],
                      .split_unique_list = item["split_unique_list"],
                      .value_table = item["value_table"],
                      .right_inclusive = a["right_inclusive"]};
    return glue::make_nested("EnsembleTreeSlicing.get_predict_func", "wrapper(inputs)", glue::state_object(table),
                             [](const Args& w) {
                                 auto t = glue::state<EffectTable>(w);
                                 // Calling the weak reference gives the slicer or None. Keeping
                                 // the result in a local holds the slicer alive until this call
                                 // has returned.
                                 py::object slicer = t.slicer();
                                 if (slicer.is_none())
                                     return t.slicer_class.attr("predict_func_table")(
                                         py::none(), w["inputs"], t.fidx, t.split_unique_list, t.value_table,
                                         t.right_inclusive);
                                 return slicer.attr("predict_func_table")(w["inputs"], t.fidx, t.split_unique_list,
                                                                          t.value_table, t.right_inclusive);
                             });
}

// Hands the walk to the shared rule iterator. extract_rules drains it from node 0 with an empty
// bounds dict, and effect_grid later reads "splits" and "values" from each rule it yields.
py::object dfs(const Args& a) {
    return shared::leaf_rule_iter(a["tree"], a["curr_node_idx"], a["rule"], false);
}

// Tells an absent table entry from a real one: None and a float NaN are absent, anything else is
// present. A node ID such as "0-1" is a string, so it counts as present, while a leaf has no ID in
// its "Yes" column.
bool missing(py::handle v) {
    if (v.is_none()) return true;
    if (PyFloat_Check(v.ptr())) return std::isnan(PyFloat_AsDouble(v.ptr()));
    return false;
}

// The booster's nodes as node-table columns: each node's tree, split feature and threshold,
// its children as positions from its tree's root (-2 on a leaf), and its gain.
struct BoosterNodes {
    std::vector<int64_t> tree, feature, left, right;
    // On a leaf `threshold` is -2, like the feature and the children. `value` comes from the
    // "Gain" column, where XGBoost's table puts the leaf's output for a leaf and the split's gain
    // for an inner node.
    std::vector<double> threshold, value;
    std::vector<std::string> feat_name;
    // A flag per node, 1 for a leaf that is not its tree's root. A tree that never split has no
    // such node, which is how extract_rules recognises and drops it.
    std::vector<char> leaf_below_root;
};
// Converts XGBoost's table, which links nodes by string IDs, into integer columns with child
// offsets. It takes two passes over the nodes, because a node's children can sit on later rows
// than the node itself.
BoosterNodes booster_nodes(py::object df) {
    const char* names[] = {"Tree", "Node", "ID", "Feature", "Split", "Yes", "No", "Gain"};
    std::array<py::list, std::size(names)> columns;
    for (size_t c = 0; c < columns.size(); ++c) columns[c] = df[names[c]].attr("tolist")();
    // The names bind by position, so their order must match that of `names` above.
    auto& [tree_col, node_col, id_col, feat_col, split_col, yes_col, no_col, gain_col] = columns;
    const size_t n = py::len(id_col);

    std::unordered_map<std::string, int64_t> row_of;
    // Maps an ID such as "1-0" (tree 1, node 0) to its row. emplace keeps the first row if an ID
    // appears twice.
    for (size_t i = 0; i < n; ++i) row_of.emplace(py::str(id_col[i]).cast<std::string>(), static_cast<int64_t>(i));
    auto row = [&](const std::string& id) {
        auto it = row_of.find(id);
        if (it == row_of.end()) throw py::key_error(py::str(id));
        return it->second;
    };

    BoosterNodes b{std::vector<int64_t>(n), std::vector<int64_t>(n), std::vector<int64_t>(n),
                   std::vector<int64_t>(n), std::vector<double>(n),  std::vector<double>(n),
                   std::vector<std::string>(n), std::vector<char>(n, 0)};
    py::object builtins_int = glue::builtin("int");
    for (size_t i = 0; i < n; ++i) {
        b.tree[i] = py::int_(tree_col[i]).cast<int64_t>();
        b.value[i] = number(gain_col[i], "Gain");
        b.feat_name[i] = py::str(feat_col[i]);
        int64_t root = row(std::to_string(b.tree[i]) + "-0");
        // A node without a "Yes" child is a leaf. It has to be left here, before the feature
        // parsing below, because its feature name is "Leaf" and would not parse as a number.
        if (missing(yes_col[i])) {
            b.feature[i] = b.left[i] = b.right[i] = -2;
            b.threshold[i] = -2;
            continue;
        }
        const std::string& name = b.feat_name[i];
        // Drops the first character and lets Python's int parse the rest: "f1" gives 1, and a name
        // without digits after its first character raises ValueError. The empty case is handled
        // apart so that it reaches int as well, rather than failing inside substr.
        b.feature[i] = builtins_int(py::str(name.empty() ? name : name.substr(1))).cast<int64_t>();
        b.threshold[i] = number(split_col[i], "Split");
        // Rows become offsets from the root. If tree 1 starts at row 7 and the child is on row 8,
        // the offset is 1. extract_rules copies a tree's rows in table order, so the offsets index
        // its smaller table as long as the rows of a tree are adjacent with the root first, which
        // is how XGBoost sorts them.
        b.left[i] = row(py::str(yes_col[i])) - root;
        b.right[i] = row(py::str(no_col[i])) - root;
    }
    for (size_t i = 0; i < n; ++i)
        b.leaf_below_root[i] = b.feat_name[i] == "Leaf" && py::int_(node_col[i]).cast<int64_t>() != 0;
    return b;
}

// Turns the fitted booster into a flat list of leaf rules. It needs a fitted tree_estimator, and
// leaves `all_rules` empty when no tree split.
py::object extract_rules(const Args& a) {
    py::object self = a.self();
    // XGBoost sends x < split to the "Yes" side, so a value equal to a split belongs to the upper
    // cell: cells are closed below and open above, hence right_inclusive is False. Its thresholds
    // are single precision, and split_calibration tells effect_grid to round the bounds to match.
    glue::set_attrs(self, {{"right_inclusive", py::bool_(false)}, {"split_calibration", py::bool_(true)}});
    py::object df = self.attr("tree_estimator").attr("get_booster")().attr("trees_to_dataframe")();
    const BoosterNodes nodes = booster_nodes(df);
    const auto& [tree, feature, left, right, threshold, value, feat_name, leaf_below_root] = nodes;
    const size_t n = tree.size();

    // Trees with a leaf below the root, in order of first appearance.
    std::vector<int64_t> kept;
    for (size_t i = 0; i < n; ++i) {
        if (!leaf_below_root[i]) continue;
        // A tree usually has several leaves, so its number is added only the first time it is met.
        if (std::find(kept.begin(), kept.end(), tree[i]) == kept.end()) kept.push_back(tree[i]);
    }

    py::list all_rules;
    for (int64_t t : kept) {
        std::vector<double> v, th;
        std::vector<int64_t> f, l, r;
        // Filters on the tree number while keeping the row order, which the child offsets computed
        // in booster_nodes depend on.
        for (size_t i = 0; i < n; ++i) {
            if (tree[i] != t) continue;
            v.push_back(value[i]);
            f.push_back(feature[i]);
            th.push_back(threshold[i]);
            l.push_back(left[i]);
            r.push_back(right[i]);
        }
        py::object table = glue::frame_of({{"value", value_array(v)},
                                           {"feature", glue::index_array(f)},
                                           {"threshold", value_array(th)},
                                           {"children_left", glue::index_array(l)},
                                           {"children_right", glue::index_array(r)}});
        // Starts at the root with no bounds collected. The method is looked up on the slicer, so
        // an override of dfs is honoured, and its iterator is drained into a list before the rules
        // are appended.
        for (py::handle rule : py::list(self.attr("dfs")(table, 0, py::dict()))) all_rules.append(rule);
    }
    self.attr("all_rules") = all_rules;
    return py::none();
}

struct EffectRule {
    py::dict splits;
    double value;
};

// One effect's grid: per feature the distinct edges of its rules' bounds (float32 when the
// splits are calibrated), and the table adding each rule's value over its box.
struct EffectGrid {
    py::list edge_list;
    py::array_t<double> table;
};
// Sums the rules of one effect into a table. Take rules on f0 with bounds (-inf, 0.5) worth 1,
// (0.5, inf) worth 2, (-inf, 0.3) worth 10 and (0.3, inf) worth 20. The edges become {-inf, 0.3,
// 0.5, inf} and the three cells 11, 21 and 22. `members` are indices into all_rules, and each of
// those rules must have bounds for every key in `fkeys`.
EffectGrid effect_grid(const py::list& all_rules, const std::vector<size_t>& members,
                       const std::vector<std::string>& fkeys, bool to_f32) {
    const size_t dim = fkeys.size();
    std::vector<double> values;
    for (size_t i : members) values.push_back(number(all_rules[i]["values"], "values"));
    std::vector<std::vector<int64_t>> lo(members.size(), std::vector<int64_t>(dim));
    std::vector<std::vector<int64_t>> hi = lo;
    std::vector<int64_t> shape(dim);
    EffectGrid g;
    for (size_t j = 0; j < dim; ++j) {
        std::vector<double> lbs, ubs;
        for (size_t i : members) {
            py::object b = all_rules[i]["splits"][py::str(fkeys[j])];
            lbs.push_back(number(b["lb"], "lb"));
            ubs.push_back(number(b["ub"], "ub"));
        }
        // Rounding comes before the edges are built, so bounds that differ only beyond float
        // precision collapse into one edge, and the searches below look for exactly the values
        // that the edge list holds.
        for (auto* v : {&lbs, &ubs})
            for (double& d : *v)
                if (to_f32) d = static_cast<double>(static_cast<float>(d));
        std::vector<double> all(lbs);
        all.insert(all.end(), ubs.begin(), ubs.end());
        std::vector<double> edges = core::unique_edges(all, false);
        for (size_t m = 0; m < members.size(); ++m) {
            // Every bound is itself an edge, so the search gives its index. With edges {-inf, 0.3,
            // 0.5, inf}, the bounds (0.3, inf) give lo 1 and hi 3, which covers cells 1 and 2; hi
            // is one past the last cell.
            lo[m][j] = core::search_left(edges, lbs[m]);
            hi[m][j] = core::search_left(edges, ubs[m]);
        }
        // k edges enclose k - 1 cells.
        shape[j] = static_cast<int64_t>(edges.size()) - 1;
        g.edge_list.append(value_array(edges));
    }
    g.table = py::array_t<double>(std::vector<py::ssize_t>(shape.begin(), shape.end()));
    std::span<double> cells(g.table.mutable_data(), static_cast<size_t>(g.table.size()));
    // A new array_t of a given shape has uninitialised memory, and the blocks are added to what is
    // there, so the zeros must be written first.
    std::fill(cells.begin(), cells.end(), 0.0);
    for (size_t m = 0; m < members.size(); ++m) core::add_block(cells, shape, lo[m], hi[m], values[m]);
    return g;
}

py::object transform_rules_to_effects(const Args& a) {
    py::object self = a.self();
    py::object np = G("np");
    py::dict main_effect, interaction;
    // Fresh dictionaries are attached before any work and filled in place below. Effects of an
    // earlier fit are therefore gone even if a later step here raises.
    glue::set_attrs(self, {{"main_effect", main_effect}, {"interaction", interaction}});

    py::list all_rules = py::list(self.attr("all_rules"));
    std::vector<std::vector<std::string>> keys;
    py::list lengths;
    for (py::handle rule : all_rules) {
        std::vector<std::string> k;
        for (auto item : py::dict(rule["splits"])) k.push_back(py::str(item.first));
        lengths.append(py::int_(k.size()));
        keys.push_back(std::move(k));
    }
    // numpy's max: its own error for an empty rule list.
    py::object max_order = np.attr("max")(lengths);
    self.attr("max_effect_order") = max_order;
    const size_t order = max_order.cast<size_t>();

    // Sorted, padded key rows; the distinct rows in ascending order are the effects.
    std::map<std::vector<std::string>, std::vector<size_t>> groups;
    // Rules that split the same set of features get the same row, whatever the order of their
    // keys. With an order of 2, a rule on f1 alone becomes {"f1", "none"} and one on f1 and f0
    // becomes {"f0", "f1"}. Padding gives the rows equal length.
    for (size_t i = 0; i < keys.size(); ++i) {
        std::vector<std::string> row = keys[i];
        row.resize(order, "none");
        std::sort(row.begin(), row.end());
        groups[row].push_back(i);
    }

    auto [split_calibration, right_inclusive] = glue::attrs(self, "split_calibration", "right_inclusive");
    // Both settings were stored by extract_rules, so that method has to run before this one.
    const bool to_f32 = py::bool_(split_calibration);
    py::object builtins_int = glue::builtin("int");
    for (auto& [row, members] : groups) {
        auto dim = std::count_if(row.begin(), row.end(), [](const std::string& k) { return k != "none"; });
        // Feature keys start with "f" and sort before "none", so the real keys are the first `dim`
        // entries and the padding is cut off the end.
        std::vector<std::string> fkeys(row.begin(), row.begin() + dim);
        std::string name;
        py::list fidx;
        for (size_t j = 0; j < fkeys.size(); ++j) {
            name += (j ? " x " : "") + fkeys[j];
            // Turns "f1" into 1. The min keeps substr within range for an empty key, leaving
            // Python's int to raise the error.
            fidx.append(builtins_int(py::str(fkeys[j].substr(std::min<size_t>(1, fkeys[j].size())))));
        }
        EffectGrid g = effect_grid(all_rules, members, fkeys, to_f32);
        py::dict record;
        record["fidx"] = fidx;
        record["value_table"] = g.table;
        record["split_unique_list"] = g.edge_list;
        // The table, edges and indices must already be in the record, because get_predict_func
        // reads them when called.
        record["predict_func"] = self.attr("get_predict_func")(record, right_inclusive);
        (fkeys.size() == 1 ? main_effect : interaction)[py::str(name)] = record;
    }
    return py::none();
}

// Edges of one axis of the two-feature grid: the main effect's split points joined
// with the interaction's for that feature; without a main effect, one cell.
std::vector<double> axis_edges(py::dict main_effect, py::dict interaction, const char* key, size_t axis) {
    if (!main_effect.contains(key)) return {-kInf, kInf};
    std::string what = std::string("edges of ") + key;
    // A main effect has a single axis, so its edges are entry 0 for either feature, whereas the
    // interaction lists f0 first and f1 second and needs `axis` to choose.
    std::vector<double> e = edge_vector(main_effect[key]["split_unique_list"][py::int_(0)], what.c_str());
    // Without an interaction the main effect alone cuts the axis.
    if (interaction.contains("f0 x f1")) {
        std::vector<double> i =
            edge_vector(interaction["f0 x f1"]["split_unique_list"][py::int_(axis)], what.c_str());
        e.insert(e.end(), i.begin(), i.end());
        // Appending breaks the order that cell_positions needs, and both arrays bring their own
        // outer edges. Joining {-inf, 0.5, inf} with {-inf, 0.3, inf} gives {-inf, 0.3, 0.5, inf}.
        e = core::sorted_unique(std::move(e));
    }
    return e;
}

// Scores the cells from the searched rows themselves: each row of the stored x is placed in a
// cell, and the cell's value is the mean of its rows' scores. The booster contributes only the
// edges, not its predicted values. `e` holds the edges of the first feature and `g` those of the
// second; a null `g` means a one-feature search. Empty cells are kept, so the result covers the
// whole grid.
py::list grid_rules(py::object self, const std::vector<double>& e, const std::vector<double>* g) {
    py::object x = self.attr("x");
    py::list fidx(self.attr("fidx"));
    glue::F64Array scores = glue::as_f64_1d(self.attr("scores"), "scores");
    bool right = py::bool_(self.attr("right_inclusive"));
    glue::F64Array c0 = glue::column_f64(x, py::int_(fidx[0]).cast<int64_t>(), "x");
    // Each row's cell is paired with the score at the same index, so the lengths must agree before
    // any statistics are taken.
    if (c0.size() != scores.size())
        throw py::value_error("x has " + std::to_string(c0.size()) + " rows but scores has " +
                              std::to_string(scores.size()) + " values");
    std::vector<int64_t> cell = cell_positions(glue::span_of(c0), e, right);
    int64_t n0 = static_cast<int64_t>(e.size()) - 1, n1 = 1;
    if (g) {
        glue::F64Array c1 = glue::column_f64(x, py::int_(fidx[1]).cast<int64_t>(), "x");
        std::vector<int64_t> i1 = cell_positions(glue::span_of(c1), *g, right);
        n1 = static_cast<int64_t>(g->size()) - 1;
        // Folds the two positions into one index, i * n1 + j, the same formula the output loop
        // uses to read the statistics. With n1 = 3, the pair (1, 2) is cell 5.
        cell = core::grid_cells(cell, i1, n1);
    }
    core::CellStats st =
        maybe_nogil(cell.size(), [&] { return core::cell_stats(cell, glue::span_of(scores), n0 * n1); });
    py::list out;
    for (int64_t i = 0; i < n0; ++i) {
        for (int64_t j = 0; j < n1; ++j) {
            size_t c = static_cast<size_t>(i * n1 + j);
            py::dict splits;
            splits["f0"] = bounds(e[static_cast<size_t>(i)], e[static_cast<size_t>(i + 1)]);
            if (g) splits["f1"] = bounds((*g)[static_cast<size_t>(j)], (*g)[static_cast<size_t>(j + 1)]);
            py::dict rule;
            rule["splits"] = splits;
            // An empty two-feature cell holds 0; an empty one-feature cell the mean of nothing.
            if (g && st.counts[c] == 0)
                rule["values"] = py::int_(0);
            else
                rule["values"] = py::float_(st.means[c]);
            rule["counts"] = py::int_(st.counts[c]);
            out.append(rule);
        }
    }
    return out;
}

// Chooses the grid from the number of searched features. It reads what transform_rules_to_effects
// stored, so that has to run first. A one-feature search can only have rules on f0, so that main
// effect is looked up directly.
py::object combine_rules(const Args& a) {
    py::object self = a.self();
    py::dict main_effect(self.attr("main_effect"));
    py::list fidx(self.attr("fidx"));
    py::object interaction_effect = self.attr("interaction");
    if (py::len(fidx) == 1) {
        std::vector<double> e = edge_vector(main_effect["f0"]["split_unique_list"][py::int_(0)], "edges of f0");
        return grid_rules(self, e, nullptr);
    }
    py::dict interaction(interaction_effect);
    // Either axis may lack a main effect and then stays a single cell, so the grid can be as
    // coarse as one cell by the number of cells on the other axis.
    std::vector<double> e = axis_edges(main_effect, interaction, "f0", 0);
    std::vector<double> g = axis_edges(main_effect, interaction, "f1", 1);
    return grid_rules(self, e, &g);
}

// True when every score is the same value (NaNs aside), which a classification
// booster cannot be fitted on.
bool single_score(py::handle scores) {
    // Not numbers: let the booster report it.
    auto s = glue::call_or([&] { return std::optional(glue::as_f64(scores)); },
                           [] { return std::optional<glue::F64Array>(); });
    // Scores that could not be read as numbers are not treated as constant, so the caller goes on
    // to the booster.
    if (!s) return false;
    core::Range r = core::nan_range(glue::span_of(*s));
    return s->size() > 0 && r.min == r.max;
}

// A cell's upper edge is a split, x < split: on whole-valued data the last split can
// equal the column's largest value, and the cell then stops below it. Only an edge
// beyond the data (infinite, or a float32 split above the largest value) ends with it.
// The region says so with "ub1_open" (and "ub2_open"), which the count and the map read.
py::dict cut_below_max(py::dict region, py::handle splits, const std::vector<core::Range>& ranges) {
    for (std::size_t k = 0; k < ranges.size() && k < 2; ++k) {
        py::str key("f" + std::to_string(k));
        // For a column whose largest value is 3, an upper bound of 3.0 or 2.5 sets the flag, while
        // 3.5 or infinity does not. A feature missing from the rule has no cut and gets False.
        const bool open = splits.contains(key) &&
                          number(py::reinterpret_borrow<py::object>(splits)[key]["ub"], "a rule's ub") <= ranges[k].max;
        region[py::str("ub" + std::to_string(k + 1) + "_open")] = py::bool_(open);
    }
    return region;
}

// Runs one search from start to finish. The booster is fitted on the chosen columns with the
// scores as target, then extract_rules, transform_rules_to_effects and combine_rules each read
// from the slicer what the step before stored there. The resulting cells go to `rule_list`, and
// those that are both weak and large enough to `weak_region`.
py::object fit_hook(const Args& a) {
    glue::check_search(a);
    py::object self = a.self();
    py::object x = a["x"], scores = a["scores"];
    std::vector<int64_t> fidx = tree::resolve_search(self, x, a["y"], scores, a["fnames"]);
    // Cleared before the checks and the fit below, so an error in them leaves no regions from an
    // earlier search.
    self.attr("weak_region") = py::list();
    if (fidx.empty()) throw py::index_error("no slicing feature: fnames is empty");
    // The grid has at most two axes; further features are left out of the booster's columns too.
    if (fidx.size() > 2) fidx.resize(2);

    py::object booster = self.attr("tree_estimator");
    const bool two = fidx.size() == 2;
    tree::SlicingColumns cols = tree::slicing_columns(x, fidx);
    py::list rule_list;
    if (py::bool_(G("is_classifier")(booster)) && single_score(scores)) {
        // One class only: no booster to fit and no split to find, so the whole data
        // set is one cell, judged like any other.
        glue::set_attrs(self, {{"right_inclusive", py::bool_(false)},
                               {"split_calibration", py::bool_(true)},
                               {"all_rules", py::list()},
                               {"main_effect", py::dict()},
                               {"interaction", py::dict()},
                               {"max_effect_order", py::int_(0)}});
        std::vector<double> whole{-kInf, kInf};
        // Passing the same two-edge array for both axes gives a 1 by 1 grid, so the single cell
        // still carries bounds for f1 when two features are searched.
        rule_list = grid_rules(self, whole, two ? &whole : nullptr);
    } else {
        // xgboost's data callbacks swallow an exception raised by a signal handler and
        // leave its heap corrupt: the interrupt waits until the fit returns.
        glue::with_signals_held([&] { return booster.attr("fit")(cols.matrix, scores); });
        self.attr("extract_rules")();
        // No tree split, so transform_rules_to_effects must not be reached: numpy's max raises on
        // an empty list. `weak_region` is already empty at this point.
        if (py::len(self.attr("all_rules")) == 0) {
            // Nothing of an earlier fit may survive a fit without rules.
            glue::set_attrs(self, {{"rule_list", py::list()},
                                   {"main_effect", py::dict()},
                                   {"interaction", py::dict()},
                                   {"max_effect_order", py::int_(0)}});
            return py::none();
        }
        self.attr("transform_rules_to_effects")();
        rule_list = py::list(self.attr("combine_rules")());
    }
    self.attr("rule_list") = rule_list;

    // The attribute was set to a list above, so this is a second reference to that same list and
    // the appends below show up on the slicer.
    py::list weak_region = self.attr("weak_region");
    py::object min_support = self.attr("min_support");
    for (py::handle rule : rule_list) {
        if (!is_weak(self, rule["values"])) continue;
        // Compares min_support <= count through Python, so a cell with exactly min_support rows is
        // kept: with 30, a count of 30 passes and 29 does not.
        if (!py::bool_(rich_compare(min_support, rule["counts"], Py_LE))) continue;
        weak_region.append(
            cut_below_max(shared::leaf_region(rule["splits"], cols.ranges, shared::RegionKeys::Paired), rule["splits"],
                          cols.ranges));
    }
    return py::none();
}

}  // namespace

// Publishes the class to Python as a subclass of BaseSlicing. The signature strings set the
// parameter names and defaults, and the functions above fetch arguments by those names, as in
// a["min_support"] style lookups, so renaming a parameter means changing both.
void register_ensemble_tree_slicing(py::module_& m) {
    py::object cls = glue::new_class(m, "EnsembleTreeSlicing", py::make_tuple(G("BaseSlicing")), kEnsembleDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.3, threshold=None, "
                     "n_estimators=30, min_support {>= 0}=30, n_bins {>= 1}=10, score_config=None, random_state=0)",
                     init_ensemble);
    glue::def_method(cls,
                     "predict_func_table(self, inputs: Any, fidx: Any, split_unique_list: Any, value_table: Any, "
                     "right_inclusive=False)",
                     predict_func_table, kPredictFuncTableDoc);
    glue::def_method(cls, "get_predict_func(self, item: Any, right_inclusive=False)", get_predict_func,
                     kGetPredictFuncDoc);
    glue::def_method(cls, "dfs(self, tree: Any, curr_node_idx, rule: Any)", dfs, kDfsDoc);
    glue::def_method(cls, "extract_rules(self)", extract_rules, kExtractDoc);
    glue::def_method(cls, "transform_rules_to_effects(self)", transform_rules_to_effects, kTransformDoc);
    glue::def_method(cls, "combine_rules(self)", combine_rules, kCombineDoc);
    // fit_hook is bound under the name `_fit` and takes scores that are already computed, one per
    // row of x.
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook);
}

}  // namespace orvex::frailty_scan
