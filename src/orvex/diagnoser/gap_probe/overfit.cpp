// OverFit and UnderFit: build a gap detector by method key and answer queries on one
// or two features. The two classes differ in their mode word.
#include <string_view>
#include <vector>

#include "detectors.hpp"
#include "shared/facade.hpp"

namespace orvex::gap_probe {

namespace {

// Describes two facade classes as data instead of writing them as code. facade() fills one
// shared::FacadeDesc with the constructor signature, the arguments to keep, the detector class
// behind each method key and the mode word, and register_overfit_facades hands one such
// description per class to shared::register_facade. Both classes share the keyword lists, the
// defaults and the finite-value settings, so a change inside facade() reaches both at once. The
// help texts are separate literals and have to be kept in step with the signature by hand.
constexpr const char* kOverFitDoc = R"(Detect overfit regions based on 1D or 2D features.

Example
----------
overfit = OverFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
overfit.fit(train_x, train_y, test_x, test_y)
overfit.show(feature_name0="X0", feature_id1=4)

The gap of a test row is its score minus the mean score of its `n_neighbors` nearest
training rows (by all features). Overfit regions are where the test rows score worse than
their training neighbours by more than the cut-off; underfit regions the reverse. The cut-off
is (`threshold_ratio` - 1) times the mean training score unless `threshold` is given.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns of the tables; None gives "X0", "X1", ... at `fit`.
threshold_ratio : Number, default 1.2
    The cut-off's factor (the detectors' own default is 1.3).
n_neighbors : Int, default 1
    The training neighbours each test row is compared with.
method : str, default 'tree'
    The detector: "tree" (`TreeDetector`) or "histogram" (`HistogramDetector`).
n_bins : Int, default 10
    Bins per feature.
max_depth : Int, default 3
    The tree's depth ("tree" only).
min_support : Int, default 20
    The fewest test rows of a region (the detectors' own default is 30).

Notes
-----
The facade passes `threshold_ratio` and `min_support` always, so 1.2 and 20 are in force,
not the detectors' 1.3 and 30. The gaps are always measured on the test rows against their
training neighbours (no `use_test`).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.gap_probe import OverFit
>>> of = OverFit(model, feature_names=["a", "b"], min_support=10)
>>> of.fit(x[:200], y[:200], x[200:], y[200:])
>>> result = of.diagnose_result("b")
>>> list(result)
['params', 'type', 'score_name', 'threshold', 'data']
)";

// Apart from the class name, the mode in the first line and the example's variable, this text
// repeats kOverFitDoc word for word. A changed default or parameter therefore has to be written
// into both.
constexpr const char* kUnderFitDoc = R"(Detect underfit regions based on 1D or 2D features.

Example
----------
underfit = UnderFit(clf, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
underfit.fit(train_x, train_y, test_x, test_y)
underfit.show(feature_name0="X0", feature_id1=4)

The gap of a test row is its score minus the mean score of its `n_neighbors` nearest
training rows (by all features). Overfit regions are where the test rows score worse than
their training neighbours by more than the cut-off; underfit regions the reverse. The cut-off
is (`threshold_ratio` - 1) times the mean training score unless `threshold` is given.

Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns of the tables; None gives "X0", "X1", ... at `fit`.
threshold_ratio : Number, default 1.2
    The cut-off's factor (the detectors' own default is 1.3).
n_neighbors : Int, default 1
    The training neighbours each test row is compared with.
method : str, default 'tree'
    The detector: "tree" (`TreeDetector`) or "histogram" (`HistogramDetector`).
n_bins : Int, default 10
    Bins per feature.
max_depth : Int, default 3
    The tree's depth ("tree" only).
min_support : Int, default 20
    The fewest test rows of a region (the detectors' own default is 30).

Notes
-----
The facade passes `threshold_ratio` and `min_support` always, so 1.2 and 20 are in force,
not the detectors' 1.3 and 30. The gaps are always measured on the test rows against their
training neighbours (no `use_test`).

Examples
--------
>>> import numpy as np
>>> from sklearn.tree import DecisionTreeRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(400, 2))                  # columns X0, X1; noisy where X1 > 0.7
>>> y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(scale=0.5, size=400), 0.0)
>>> model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(x[:200], y[:200])
>>> from orvex.diagnoser.gap_probe import UnderFit
>>> uf = UnderFit(model, feature_names=["a", "b"], min_support=10)
>>> uf.fit(x[:200], y[:200], x[200:], y[200:])
>>> result = uf.diagnose_result("b")
>>> list(result)
['params', 'type', 'score_name', 'threshold', 'data']
)";


// The facade of one mode: its detectors get the mode and report the facade's regions.
shared::FacadeDesc facade(const char* name, const char* doc, const char* mode, shared::FacadeDocs docs) {
    // The constructor keywords for the tree detector. "mode" is listed although callers of the
    // facade cannot give it: it comes from the description's own mode field. "method" is absent
    // because it picks the detector and is no argument of it. TreeDetector also takes threshold
    // and score_config, which are not in this list. A name added here must be one that the
    // detector's __init__ accepts.
    const std::vector<const char*> kw = {"estimator", "feature_names", "mode", "threshold_ratio", "n_neighbors",
                                         "n_bins", "max_depth", "min_support"};
    // Copied from the tree's list so that a keyword added there reaches the histogram detector
    // too; only the depth, which belongs to a tree, is taken out again.
    std::vector<const char*> histogram_kw = kw;
    // The string_view makes std::erase compare characters. Two const char* would be compared by
    // address, and equal literals need not share one. Eight names go in and seven remain.
    std::erase(histogram_kw, std::string_view("max_depth"));
    // The defaults 1.2 and 20 in the signature differ from TreeDetector's own 1.3 and 30, and both
    // names are in the keyword lists, so the facade's numbers win. Every name in the signature
    // except self must also stand in kept. Designated initialisers have to follow the member order
    // of FacadeDesc, so a new field goes in at its declared place and not at the end.
    return {.name = name,
            .doc = doc,
            .init_signature = "__init__(self, estimator, feature_names=None, threshold_ratio {>= 0}=1.2, "
                              "n_neighbors {>= 1}=1, method='tree', n_bins {>= 1}=10, max_depth {>= 1}=3, "
                              "min_support {>= 0}=20)",
            .kept = {"estimator", "feature_names", "threshold_ratio", "n_neighbors", "method", "n_bins", "max_depth",
                     "min_support"},
            .methods = {{"tree", "TreeDetector", kw}, {"histogram", "HistogramDetector", histogram_kw}},
            .key_by_equality = true,
            .numbers = true,
            .keeps_predictions = true,
            .plot_method = "diagnose_overfit",
            .mode = mode,
            .finite_why = kNeighbourSearchNeeds,
            .finite_missing_ok = true,
            .dask_methods = {"tree", "histogram"},
            .docs = docs};
}

}  // namespace

// OverFitComp.fit finds the first class by the name "OverFit", so renaming it here breaks the
// comparison as well.
void register_overfit_facades(py::module_& m) {
    // The mode word is spelled as in TreeDetector's default, "Overfit". It is visible to users:
    // OverFitComp.diagnose builds its title "Overfit Comparison" from the mode in a record. The
    // none and type phrases repeat the word as literals and must change along with it.
    shared::register_facade(m, facade("OverFit", kOverFitDoc, "Overfit",
                                                {.var = "of",
                                                 .what = "detector",
                                                 .regions = "overfit regions",
                                                 .none = "No Overfit regions detected.",
                                                 .cls = "TreeDetector",
                                                 .graph = "OverfitGraph.plot_overfit",
                                                 .type = "\"type\": \"Overfit\"; "}));
    // Differs from the description above in class name, help text, mode word and the phrases that
    // mention them; detector class and drawer are the same. A detector decides by _sign * value <=
    // _sign * threshold, so one test serves both directions. With value 0.5 and threshold 0.3, a
    // sign of 1 asks 0.5 <= 0.3 and rejects, while a sign of -1 asks -0.5 <= -0.3 and accepts.
    shared::register_facade(m, facade("UnderFit", kUnderFitDoc, "Underfit",
                                                {.var = "uf",
                                                 .what = "detector",
                                                 .regions = "underfit regions",
                                                 .none = "No Underfit regions detected.",
                                                 .cls = "TreeDetector",
                                                 .graph = "OverfitGraph.plot_overfit",
                                                 .type = "\"type\": \"Underfit\"; "}));
}


}  // namespace orvex::gap_probe
