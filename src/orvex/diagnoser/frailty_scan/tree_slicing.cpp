// TreeSlicing: weak leaves of a shallow decision tree fitted to the per-sample scores.
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "shared/settings.hpp"
#include "module.hpp"
#include "shared/tree_rules.hpp"
#include "tree_common.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kTreeDoc =
    "Tree based slicing for analyzing 1D or 2D features.\n"
    "\n"
    "Example\n"
    "----------\n"
    "clf = TreeSlicing(estimator=estimator)\n"
    "clf.fit(train_x, train_y, test_x, test_y, fnames=[\"X0\", \"X1\"])\n"
    "clf.global_visualize()\n"
    "clf.local_visualize(region_id=0)"
    "\n\n" R"doc(Regions: the leaves of a decision tree fitted to the per-sample scores on the chosen features
whose mean score passes the cut-off.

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
max_depth : Int, default 3
    The depth of the tree fitted to the scores.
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
>>> from orvex.diagnoser.frailty_scan import TreeSlicing
>>> slicer = TreeSlicing(model, min_support=10)
>>> table = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> list(table.columns)
['[X1', 'X1)', '#Test', '#Train', 'test_MSE', 'train_MSE', 'Gap']
)doc";

// The example reuses slicer, x and y from the example in kTreeDoc, so it runs only after that one.
constexpr const char* kVisualizeTreeDoc = R"doc(Draw the decision tree that the last fit grew on the scores.

Parameters
----------
figsize : Size, default (14, 6)
    The figure's size in inches.

Returns
-------
None
    The tree is drawn with scikit-learn's plot_tree.

Raises
------
AttributeError
    The slicer was not fitted yet.

Examples
--------
>>> _ = slicer.fit(x[:200], y[:200], x[200:], y[200:], fnames=["X1"])
>>> slicer.visualize_tree(figsize=(8, 4))
)doc";

// Lets init_base do the shared set-up, then adds max_depth and an unfitted scikit-learn tree of
// the estimator's own kind. min_support becomes the tree's min_samples_leaf through leaf_size, so
// the size limit already shapes the splits.
py::object init_tree(const Args& a) {
    py::object self = a.self();
    init_base("TreeSlicing", a);
    self.attr("max_depth") = a["max_depth"];
    py::object estimator = a["estimator"];
    const glue::Task task = glue::task_of(estimator);
    // With a task of Neither, kind stays null and no tree is created here; fit_hook_tree reads
    // tree_estimator, so one must then be assigned before a fit.
    const char* kind = task == glue::Task::Regressor    ? "DecisionTreeRegressor"
                       : task == glue::Task::Classifier ? "DecisionTreeClassifier"
                                                        : nullptr;
    // A fixed seed: the tree breaks ties between equally good splits (common with
    // accuracy scores) the same way every time, so one input gives one table.
    if (kind)
        self.attr("tree_estimator") =
            G(kind)(py::arg("max_depth") = a["max_depth"], py::arg("min_samples_leaf") = shared::leaf_size(a["min_support"]),
                    py::arg("random_state") = shared::kTreeSeed);
    return py::none();
}

// Delegates the walk to leaf_rule_iter, starting at curr_node_idx with the given rule. The tree
// argument may be scikit-learn's own tree_ or the frame from classification_table, since both give
// their node arrays under the same names.
py::object dfs_tree(const Args& a) {
    return shared::leaf_rule_iter(a["tree"], a["curr_node_idx"], a["rule"], true);
}

// Node table of a fitted classification tree whose "value" is each node's share of
// the second score class. A tree that saw one class only (every sample scored alike)
// has no second class: there every node holds that one score value.
py::object classification_table(py::object tree) {
    py::object np = G("np");
    py::object t = tree.attr("tree_");
    glue::F64Array v = glue::as_f64(t.attr("value"));
    if (v.ndim() != 3) throw py::value_error("the classification tree's value array is not (nodes, outputs, classes)");
    const py::ssize_t n = v.shape(0), nout = v.shape(1), ncls = v.shape(2);
    glue::F64Array share(n);
    double* s = share.mutable_data();
    if (ncls < 2) {
        // With a single class, row[1] would lie outside a node's values, so the score itself is
        // used: if every sample scored 1, classes_ is [1] and each node gets 1.0.
        double only = glue::number(py::object(tree.attr("classes_"))[py::int_(0)], "the score class");
        for (py::ssize_t i = 0; i < n; ++i) s[i] = only;
    } else {
        const double* d = v.data();
        for (py::ssize_t i = 0; i < n; ++i) {
            const double* row = d + i * nout * ncls;  // first output
            double total = 0;
            for (py::ssize_t c = 0; c < ncls; ++c) total += row[c];
            // Dividing by the row's total makes counts and fractions give the same answer: [30,
            // 10] and [0.75, 0.25] both yield 0.25. classes_ is sorted, so for scores of 0 and 1
            // this share is the node's mean score.
            s[i] = row[1] / total;
        }
    }
    // The columns carry the names of scikit-learn's tree_ attributes, which lets the same leaf
    // walk read either; value differs in holding one number per node in place of an array.
    return glue::frame_of({{"value", share},
                           {"n_node_samples", t.attr("n_node_samples")},
                           {"feature", t.attr("feature")},
                           {"threshold", t.attr("threshold")},
                           {"children_left", t.attr("children_left")},
                           {"children_right", t.attr("children_right")}});
}

// Fits tree_estimator to the scores on the chosen columns, turns its leaves into rules and keeps
// the weak ones as regions. The results are left on self as rule_list and weak_region, and the
// refitted tree stays there for visualize_tree.
py::object fit_hook_tree(const Args& a) {
    glue::check_search(a);
    py::object self = a.self();
    py::object x = a["x"], scores = a["scores"];
    std::vector<int64_t> fidx = tree::resolve_search(self, x, a["y"], scores, a["fnames"]);
    // A wrong number of features stops here, before the tree is refitted or rule_list and
    // weak_region are replaced.
    if (fidx.empty() || fidx.size() > 2) throw py::value_error("Only Support at most two slicing features.");

    py::object tree_est = self.attr("tree_estimator");
    // The tree sees only these columns, so its feature number k means fidx[k], not column k of x.
    tree::SlicingColumns cols = tree::slicing_columns(x, fidx);
    tree_est.attr("fit")(cols.matrix, scores);

    py::object estimator = self.attr("estimator");
    const glue::Task task = glue::task_of(estimator);
    // Neither only when a tree was put in place by hand: go by the tree itself.
    const bool regression = task == glue::Task::Neither ? glue::task_of(tree_est) != glue::Task::Classifier
                                                        : task == glue::Task::Regressor;
    py::object table = regression ? py::object(tree_est.attr("tree_")) : classification_table(tree_est);
    // _dfs is called through the Python object, so a subclass's override takes effect. The walk
    // starts at node 0, the root, with no splits, and building the list runs it to the end.
    py::list rule_list = py::list(self.attr("_dfs")(table, 0, py::dict()));
    self.attr("rule_list") = rule_list;

    py::list weak_region;
    // Stored while still empty: self and the loop below share this one list, so later appends show
    // up on self, and a fit that finds no weak leaf ends with an empty list instead of the
    // previous regions.
    self.attr("weak_region") = weak_region;
    for (py::handle rule : rule_list)
        if (is_weak(self, rule["values"]))
            weak_region.append(shared::leaf_region(rule["splits"], cols.ranges, shared::RegionKeys::LowersFirst));
    return py::none();
}

py::object visualize_tree(const Args& a) {
    py::object self = a.self();
    auto [tree_estimator, feature_names, fidx] = glue::attrs(self, "tree_estimator", "feature_names", "fidx");
    py::list shown;
    // The names follow fidx because the tree numbers its features by matrix column: with fidx [4,
    // 1], its feature 0 is labelled feature_names[4].
    for (py::handle i : py::list(fidx)) shown.append(py::str(feature_names[i]));
    py::object plt = G("plt");
    // No empty figure is left behind.
    glue::figure(
        plt, a["figsize"],
        [&] { G("plot_tree")(tree_estimator, py::arg("filled") = true, py::arg("feature_names") = shown); },
        {.tight_layout = false});
    return py::none();
}

}  // namespace

void register_tree_slicing(py::module_& m) {
    py::object cls = glue::new_class(m, "TreeSlicing", py::make_tuple(G("BaseSlicing")), kTreeDoc);
    glue::def_method(cls,
                     "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.3, threshold=None, "
                     "max_depth {>= 1}=3, min_support {>= 0}=30, n_bins {>= 1}=10, score_config=None)",
                     init_tree);
    // fit_hook_tree looks this method up by name and passes its arguments by position, so both the
    // name and the order must stay.
    glue::def_method(cls, "_dfs(self, tree: Any, curr_node_idx, rule: Any)", dfs_tree);
    glue::def_method(cls, "_fit(self, x, y, scores, fnames)", fit_hook_tree);
    glue::def_view(cls, "visualize_tree(self, figsize=(14, 6))", visualize_tree, kVisualizeTreeDoc);
}

}  // namespace orvex::frailty_scan
