// OverFit and UnderFit: build a gap detector by method key and answer queries on one
// or two features. The two classes differ in their mode word.
#include <string_view>
#include <vector>

#include "detectors.hpp"
#include "shared/facade.hpp"

namespace orvex::gap_probe {

namespace {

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

constexpr const char* kOverFitFitDoc = R"doc(Keep the data and build the detector chosen by `method`; each query then runs it.

Parameters
----------
train_x, test_x : Table
    The training and test features, columns in the order of `feature_names`.
train_y, test_y : Column
    The responses, one per row (no missing value).

Returns
-------
None

Raises
------
ValueError
    `method` is not one of the known keys (the message lists them), or the tables are
    malformed (not two-dimensional, text where numbers are needed, lengths that differ).

Examples
--------
>>> of.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kOverFitParseParamsDoc = R"doc(The one or two feature names a query names, a name winning over a position.

Parameters
----------
feature_name0 : str or None
    The first feature, by name.
feature_name1 : str or None
    The second feature, by name, or None.
feature_id0 : Int or None
    The first feature by position, used where `feature_name0` is None.
feature_id1 : Int or None
    The second feature by position, used where `feature_name1` is None.

Returns
-------
names : list of str
    One or two feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given.

Examples
--------
>>> of.parse_params(None, "b", 0, None)
['a', 'b']
)doc";
constexpr const char* kOverFitDiagnoseDoc = R"doc(Run the detector on one or two features and return it, fitted.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
detector : object
    The facade's detector (attribute `diag`), fitted on the features: its `rule_list`,
    overfit regions and `threshold` describe this query.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> type(of.diagnose("b")).__name__
'TreeDetector'
)doc";
constexpr const char* kOverFitShowDoc = R"doc(Draw the overfit regions figure of one or two features.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.
figsize : Size, default (6, 5)
    The figure's size in inches.
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
None
    The figure is drawn; when no region is found, an info notice ("No Overfit regions detected.") is
    displayed in its place.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> of.show("b", figsize=(5, 4))
)doc";
constexpr const char* kOverFitDiagnosePlotDoc = R"doc(The record of one query that `OverfitGraph.plot_overfit` draws.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
record : dict
    The detector's record of this query: the regions measured, the searched feature positions,
    the rules, the data, the cut-off, the score's name and the feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> record = of.diagnose_plot("b")
>>> record["score_name"]
'MSE'
)doc";
constexpr const char* kOverFitDiagnoseResultDoc = R"doc(The overfit regions of one or two features as a dict: the query, the score, the cut-off, the table.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
result : dict
    "params": {"feature0": feature_name0, "feature1": feature_name1} as passed (None for a
    feature given by position); "type": "Overfit"; "score_name": "MSE" for a regressor, "ACC" for a classifier;
    "threshold": the cut-off the regions were judged against (a float); "data": the
    region table (a `RegionTable` DataFrame, one row per region, largest "Gap" first), or the
    text "No Overfit regions detected." when no region is found.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> result = of.diagnose_result("b")
>>> result["params"], result["score_name"]
({'feature0': 'b', 'feature1': None}, 'MSE')
)doc";
constexpr const char* kUnderFitFitDoc = R"doc(Keep the data and build the detector chosen by `method`; each query then runs it.

Parameters
----------
train_x, test_x : Table
    The training and test features, columns in the order of `feature_names`.
train_y, test_y : Column
    The responses, one per row (no missing value).

Returns
-------
None

Raises
------
ValueError
    `method` is not one of the known keys (the message lists them), or the tables are
    malformed (not two-dimensional, text where numbers are needed, lengths that differ).

Examples
--------
>>> uf.fit(x[:200], y[:200], x[200:], y[200:])
)doc";
constexpr const char* kUnderFitParseParamsDoc = R"doc(The one or two feature names a query names, a name winning over a position.

Parameters
----------
feature_name0 : str or None
    The first feature, by name.
feature_name1 : str or None
    The second feature, by name, or None.
feature_id0 : Int or None
    The first feature by position, used where `feature_name0` is None.
feature_id1 : Int or None
    The second feature by position, used where `feature_name1` is None.

Returns
-------
names : list of str
    One or two feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given.

Examples
--------
>>> uf.parse_params(None, "b", 0, None)
['a', 'b']
)doc";
constexpr const char* kUnderFitDiagnoseDoc = R"doc(Run the detector on one or two features and return it, fitted.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
detector : object
    The facade's detector (attribute `diag`), fitted on the features: its `rule_list`,
    underfit regions and `threshold` describe this query.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> type(uf.diagnose("b")).__name__
'TreeDetector'
)doc";
constexpr const char* kUnderFitShowDoc = R"doc(Draw the underfit regions figure of one or two features.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.
figsize : Size, default (6, 5)
    The figure's size in inches.
plot_response : bool, default False
    Draw the response in place of the scores.

Returns
-------
None
    The figure is drawn; when no region is found, an info notice ("No Underfit regions detected.") is
    displayed in its place.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> uf.show("b", figsize=(5, 4))
)doc";
constexpr const char* kUnderFitDiagnosePlotDoc = R"doc(The record of one query that `OverfitGraph.plot_overfit` draws.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
record : dict
    The detector's record of this query: the regions measured, the searched feature positions,
    the rules, the data, the cut-off, the score's name and the feature names.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> record = uf.diagnose_plot("b")
>>> record["score_name"]
'MSE'
)doc";
constexpr const char* kUnderFitDiagnoseResultDoc = R"doc(The underfit regions of one or two features as a dict: the query, the score, the cut-off, the table.

Parameters
----------
feature_name0 : str or None, default None
    The first feature, by name.
feature_name1 : str or None, default None
    The second feature, by name; None for a one-feature query.
feature_id0 : Int or None, default None
    The first feature by position in `feature_names`, where `feature_name0` is None.
feature_id1 : Int or None, default None
    The second feature by position, where `feature_name1` is None.

Returns
-------
result : dict
    "params": {"feature0": feature_name0, "feature1": feature_name1} as passed (None for a
    feature given by position); "type": "Underfit"; "score_name": "MSE" for a regressor, "ACC" for a classifier;
    "threshold": the cut-off the regions were judged against (a float); "data": the
    region table (a `RegionTable` DataFrame, one row per region, largest "Gap" first), or the
    text "No Underfit regions detected." when no region is found.

Raises
------
ValueError
    Neither `feature_name0` nor `feature_id0` is given ("Please specify feature_name0 or
    feature_id0."), a name is not a feature, or more than two features.
AttributeError
    `fit` was not called yet.

Examples
--------
>>> result = uf.diagnose_result("b")
>>> result["params"], result["score_name"]
({'feature0': 'b', 'feature1': None}, 'MSE')
)doc";

// The facade of one mode: its detectors get the mode and report the facade's regions.
shared::FacadeDesc facade(const char* name, const char* doc, const char* mode, shared::FacadeDocs docs) {
    const std::vector<const char*> kw = {"estimator", "feature_names", "mode", "threshold_ratio", "n_neighbors",
                                         "n_bins", "max_depth", "min_support"};
    std::vector<const char*> histogram_kw = kw;
    std::erase(histogram_kw, std::string_view("max_depth"));
    return {.name = name,
            .doc = doc,
            .init_signature = "__init__(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                              "method='tree', n_bins=10, max_depth=3, min_support=20)",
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
            .docs = docs};
}

}  // namespace

void register_overfit_facades(py::module_& m) {
    shared::register_facade(m, facade("OverFit", kOverFitDoc, "Overfit", {.fit = kOverFitFitDoc, .parse_params = kOverFitParseParamsDoc, .diagnose = kOverFitDiagnoseDoc, .show = kOverFitShowDoc, .diagnose_plot = kOverFitDiagnosePlotDoc, .diagnose_result = kOverFitDiagnoseResultDoc}));
    shared::register_facade(m, facade("UnderFit", kUnderFitDoc, "Underfit", {.fit = kUnderFitFitDoc, .parse_params = kUnderFitParseParamsDoc, .diagnose = kUnderFitDiagnoseDoc, .show = kUnderFitShowDoc, .diagnose_plot = kUnderFitDiagnosePlotDoc, .diagnose_result = kUnderFitDiagnoseResultDoc}));
}


}  // namespace orvex::gap_probe
