"""The weak-region core: module frame, construction, box operations, fit and record."""
import copy
import inspect
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class ConstantModel:
    """A regressor whose predictions are fixed per row value, counting predict calls."""

    _estimator_type = "regressor"

    def __init__(self, value=0.0):
        self.value = value
        self.calls = []

    def __sklearn_tags__(self):
        from sklearn.utils import Tags, TargetTags, RegressorTags

        return Tags(estimator_type="regressor", target_tags=TargetTags(required=True),
                    regressor_tags=RegressorTags())

    def predict(self, x):
        x = np.asarray(x)
        self.calls.append(len(x))
        return np.full(len(x), self.value)


class FixedRegions(fs.BaseSlicing):
    """A slicer whose hook returns the regions it was given."""

    def __init__(self, estimator, regions, fidx=(0,), **kwargs):
        fs.BaseSlicing.__init__(self, estimator, **kwargs)
        self.regions = regions
        self.hook_fidx = list(fidx)

    def _fit(self, x, y, scores, fnames):
        self.x, self.y, self.scores = x, y, scores
        self.feature_names = ["a", "b", "c"]
        self.fidx = self.hook_fidx
        if self.threshold is None:
            self.threshold = self.threshold_ratio * np.mean(scores)
        self.weak_region = [dict(r) for r in self.regions]


@pytest.fixture
def regressor():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 3))
    y = x[:, 0] ** 2 + 0.1 * rng.normal(size=300)
    return LinearRegression().fit(x, y), x, y


# ---------------------------------------------------------------- module frame

def test_module_binds_libraries_and_creates_real_classes():
    import matplotlib.pylab
    import scipy

    names = list(vars(fs))
    bindings = ["scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display",
                "KernelDensity", "is_regressor", "is_classifier", "DecisionTreeRegressor",
                "DecisionTreeClassifier", "plot_tree", "XGBRegressor", "XGBClassifier", "lowess",
                "widgets", "sns"]
    assert [n for n in names if n in bindings] == bindings
    assert fs.scipy is scipy and fs.plt is matplotlib.pylab and fs.copy is copy.copy
    classes = [n for n in names if isinstance(getattr(fs, n), type) and getattr(fs, n).__module__ == fs.__name__
               and not n.startswith("_")]
    order = ["BaseSlicing", "HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing",
             "ManualSlicing", "WeakSpot", "WeakspotGraph"]
    assert classes == [c for c in order if c in classes] and classes[0] == "BaseSlicing"
    assert type(fs.BaseSlicing) is type
    assert fs.BaseSlicing.__doc__.splitlines()[:4] == [
        "Base slice class for analyzing 1D or 2D numerical features.",
        "",
        "The threshold is defined as threshold_ratio * test set performance (for regression), and",
        "1 / threshold_ratio * test set performance (for classification)",
    ]
    # then how the region table states its bounds
    assert 'table.attrs["closed_tops"]' in fs.BaseSlicing.__doc__


def test_signatures_are_visible_to_inspect():
    assert str(inspect.signature(fs.BaseSlicing)) == (
        "(estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, "
        "n_bins=10, score_config=None)")
    assert str(inspect.signature(fs.BaseSlicing.fit)) == (
        "(self, train_x, train_y, test_x, test_y, fnames, use_test=True)")
    assert str(inspect.signature(fs.BaseSlicing.global_visualize)) == (
        "(self, figsize=(6, 6), grid=1000, plot_response=False)")


def test_every_class_and_method_has_a_signature():
    for name in ["BaseSlicing", "HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing",
                 "ManualSlicing", "WeakSpot", "WeakspotGraph"]:
        cls = getattr(fs, name)
        inspect.signature(cls)
        for attr, value in vars(cls).items():
            if callable(value) or isinstance(value, staticmethod):
                params = inspect.signature(getattr(cls, attr)).parameters
                assert ("self" in params) != isinstance(value, staticmethod), (name, attr)


def test_python_subclass_shows_its_own_constructor(regressor):
    class Mine(fs.HistogramSlicing):
        def __init__(self, estimator, extra=1):
            super().__init__(estimator)

    class Passing(fs.TreeSlicing):
        pass

    assert str(inspect.signature(Mine)) == "(estimator, extra=1)"
    assert inspect.signature(Passing) == inspect.signature(fs.TreeSlicing)
    assert Mine(regressor[0]).__signature__ is None


class _Twin:
    """Python twins of the C++ methods: argument errors must read the same."""

    def __init__(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30,
                 n_bins=10, score_config=None):
        pass

    def fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True):
        pass

    def diagnose_weakspot(self):
        pass

    @staticmethod
    def plot_weakspot(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False):
        pass


_Twin.__qualname__ = "BaseSlicing"
for _f in (_Twin.__init__, _Twin.fit, _Twin.diagnose_weakspot):
    _f.__qualname__ = "BaseSlicing." + _f.__name__
_Twin.plot_weakspot.__qualname__ = "WeakspotGraph.plot_weakspot"


@pytest.mark.parametrize("call", [
    lambda c, o, g: c(),
    lambda c, o, g: c(1, 2, 3, 4, 5, 6, 7, 8),
    lambda c, o, g: c(1, wrong=2),
    lambda c, o, g: c(1, estimator=2),
    lambda c, o, g: o.fit(1, 2, 3),
    lambda c, o, g: o.fit(1, 2, 3, 4, 5, 6, 7),
    lambda c, o, g: o.fit(1, 2, 3, 4, 5, 6, 7, fnames=1),
    lambda c, o, g: o.fit(1, 2, 3, 4, 5, 6, 7, other=1),
    lambda c, o, g: o.diagnose_weakspot(1),
    lambda c, o, g: c.fit(),
    lambda c, o, g: g.plot_weakspot(),
    lambda c, o, g: g.plot_weakspot({}, 1, 2, 3, 4),
    lambda c, o, g: g.plot_weakspot({}, (6, 6), figsize=(3, 3)),
])
def test_argument_errors_read_as_python_ones(regressor, call):
    def message(c, o, g):
        with pytest.raises(TypeError) as err:
            call(c, o, g)
        return str(err.value)

    ours = message(fs.BaseSlicing, fs.BaseSlicing(regressor[0]), fs.WeakspotGraph)
    assert ours == message(_Twin, _Twin(None), _Twin)


def test_fit_on_plain_base_lacks_the_hook(regressor):
    model, x, y = regressor
    with pytest.raises(AttributeError, match="_fit"):
        fs.BaseSlicing(model).fit(x, y, x, y, ["X0"])


def test_python_subclass_passes_arguments_on(regressor):
    model, _, _ = regressor

    class Mine(fs.BaseSlicing):
        def __init__(self, estimator, **kw):
            super().__init__(estimator=estimator, **kw)
            self.extra = 1

    s = Mine(model, n_bins=7)
    assert (s.n_bins, s.extra, s.score_name) == (7, 1, "MSE")
    assert "threshold" in vars(s) and "weak_region_stats" not in vars(s)


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("ratio, expected", [(1.3, 0.7692307692307692), (1.2, 0.8333333333333334),
                                             (2, 0.5), (0, 0), (-1.5, -1.5)])
def test_classifier_ratio_is_inverted_when_positive(ratio, expected):
    x = np.random.default_rng(0).normal(size=(50, 2))
    clf = LogisticRegression().fit(x, x[:, 0] > 0)
    s = fs.BaseSlicing(clf, threshold_ratio=ratio)
    assert (s.score_name, s._sign, s.threshold_ratio) == ("ACC", 1, expected)


def test_regressor_defaults(regressor):
    s = fs.BaseSlicing(regressor[0])
    assert (s.score_name, s._sign, s.threshold_ratio, s.threshold) == ("MSE", -1, 1.3, None)
    assert list(s.scoring([1, 2, 3], [1, 0, 5])) == [0, 4, 4]
    assert list(inspect.signature(s.scoring).parameters) == ["label", "pred"]


def test_correctness_flattens_and_gives_integers():
    clf = LogisticRegression().fit([[0], [1], [2], [3]], [0, 0, 1, 1])
    s = fs.BaseSlicing(clf)
    out = s.scoring(np.array([[0], [1], [1]]), np.array([0, 0, 1]))
    assert out.tolist() == [1, 0, 1] and out.dtype.kind == "i"


_Y = np.array([0.5, -1.25, 3.0, 2.0, 7.5])


@pytest.mark.parametrize("label, pred", [
    (_Y, _Y[::-1]),  # float64, one operand strided
    (_Y.astype(np.float32), _Y[::-1].astype(np.float32)),
    (_Y.astype(int), _Y[::-1].astype(int)),
    (_Y.astype(int), _Y[::-1]),
    (_Y[:, None], _Y),
    (_Y, 2.0),  # broadcast
    (_Y.astype(">f8"), _Y),
    (np.array([np.nan, 1.0, np.inf]), np.array([1.0, 1.0, 5.0])),
    (np.array([np.inf, 1e200]), np.array([np.inf, -1e200])),  # numpy's warnings kept
])
def test_default_scores_match_numpy(regressor, label, pred):
    clf = LogisticRegression().fit([[0], [1], [2], [3]], [0, 0, 1, 1])
    pairs = [(fs.BaseSlicing(regressor[0]).scoring, lambda a, b: (np.ravel(a) - np.ravel(b)) ** 2),
             (fs.BaseSlicing(clf).scoring, lambda a, b: (np.ravel(a) == np.ravel(b)).astype(int))]
    for score, numpy_score in pairs:
        with np.errstate(all="ignore"):
            want = numpy_score(label, pred)
            got = score(label, pred)
        assert type(got) is np.ndarray and got.dtype == want.dtype
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("label, pred", [([np.inf, 1.0], [np.inf, 2.0]), ([1e200, 1.0], [-1e200, 2.0])])
def test_squared_error_reports_float_errors_like_numpy(regressor, label, pred):
    with np.errstate(all="raise"), pytest.raises(FloatingPointError):
        fs.BaseSlicing(regressor[0]).scoring(np.array(label), np.array(pred))


@pytest.mark.parametrize("greater, sign, ratio", [(True, 1, 1 / 1.3), (False, -1, 1.3)])
def test_score_config_overrides_the_estimator_kind(regressor, greater, sign, ratio):
    cfg = {"score_name": "FP rate", "greater_is_better": greater, "score_func": lambda a, b: a}
    s = fs.BaseSlicing(regressor[0], score_config=cfg)
    assert (s.score_name, s._sign, s.threshold_ratio) == ("FP rate", sign, ratio)


def test_construction_failures(regressor):
    with pytest.raises(KeyError, match="score_name"):
        fs.BaseSlicing(regressor[0], score_config={})
    with pytest.raises(TypeError, match="estimator"):
        fs.BaseSlicing()

    class NotAModel:
        def __sklearn_tags__(self):
            from sklearn.utils import Tags, TargetTags

            return Tags(estimator_type=None, target_tags=TargetTags(required=False))

    with pytest.raises(TypeError, match="^the estimator must be a regressor or a classifier, or a score_config"):
        fs.BaseSlicing(NotAModel())


# ---------------------------------------------------------------- box operations

@pytest.fixture
def one_feature(regressor):
    s = fs.BaseSlicing(regressor[0], threshold=2.0)
    s.fidx = [0]
    return s


def test_get_index_half_open_and_closed(one_feature):
    x = np.array([1.0, 2.0, 3.0])
    assert one_feature.get_index(x, 2, 3).tolist() == [1]
    assert one_feature.get_index(x, 2, 3, right=True).tolist() == [1, 2]
    assert one_feature.get_index(np.array([np.nan, 2.5]), 0, 5).tolist() == [1]
    assert one_feature.get_index(x, 3, 1, right=True).tolist() == []
    # one-feature layout ignores the second box
    assert one_feature.get_index(x, 1, 4, lb2=10, ub2=20).tolist() == [0, 1, 2]


def test_two_feature_layout_tests_only_the_second_interval(one_feature):
    one_feature.fidx = [0, 2]
    x = np.array([1.0, 2.0, 3.0])
    assert one_feature.get_index(x, 100, 200, 2, 3).tolist() == [1]
    rule = one_feature.get_rule_list(x, np.array([1.0, 5.0, 9.0]), 100, 200, 2, 3, True)
    assert rule == [{"splits": {"f0": {"lb": 100, "ub": 200}, "f1": {"lb": 2, "ub": 3}},
                     "values": 7.0, "counts": 2}]
    assert one_feature.evaluate_slice(x, np.array([1.0, 5.0, 9.0]), 100, 200, 2, 3) == [
        {"lb1": 100, "ub1": 200, "lb2": 2, "ub2": 3}]


def test_rules_and_weak_test(one_feature):
    x = np.array([1.0, 2.0, 3.0])
    scores = np.array([1.0, 2.0, 2.0])
    assert one_feature.get_rule_list(x, scores, 5, 6) == [
        {"splits": {"f0": {"lb": 5, "ub": 6}}, "values": 0, "counts": 0}]
    assert one_feature.evaluate_slice(x, scores, 5, 6) == []
    # mean exactly at the threshold is weak for either sign
    assert one_feature.evaluate_slice(x, scores, 2, 3, right=True) == [{"lb1": 2, "ub1": 3}]
    one_feature._sign = 1
    assert one_feature.evaluate_slice(x, scores, 2, 3, right=True) == [{"lb1": 2, "ub1": 3}]
    assert one_feature.evaluate_slice(x, scores, 1, 2) == [{"lb1": 1, "ub1": 2}]
    one_feature._sign = -1
    assert one_feature.evaluate_slice(x, scores, 1, 2) == []


def test_box_operations_reject_bad_input(one_feature):
    with pytest.raises(ValueError, match="one-dimensional"):
        one_feature.get_index(np.zeros((2, 2)), 0, 1)
    with pytest.raises(TypeError):
        one_feature.get_index(np.zeros(3), None, 1)
    with pytest.raises(ValueError, match="same length"):
        one_feature.evaluate_slice(np.zeros(3), np.zeros(2), -1, 1)
    one_feature.threshold = None
    with pytest.raises(TypeError):
        one_feature.evaluate_slice(np.zeros(3), np.zeros(3), -1, 1)


# ---------------------------------------------------------------- fit

def test_fit_recount_closes_at_the_test_maximum():
    model = ConstantModel(0.0)
    train_x = np.array([[2.0], [5.0], [7.0]])
    test_x = np.array([[2.0], [5.0], [4.0]])
    y = np.array([1.0, 2.0, 3.0])
    s = FixedRegions(model, [{"lb1": 2, "ub1": 5}])
    table = s.fit(train_x, y, test_x, y, ["a"])
    row = s.weak_region_stats[0]
    assert (row["#Train"], row["#Test"]) == (2, 3)
    assert list(row) == ["lb1", "ub1", "#Train", "#Test", "train_MSE All", "train_MSE",
                         "test_MSE All", "test_MSE", "Gap"]
    assert list(table.columns) == ["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert row["Gap"] == pytest.approx(np.mean([1, 4, 9]) - np.mean([1, 4]))
    # the hook's own dict keeps only its keys
    assert s.weak_region == [{"lb1": 2, "ub1": 5}]


def test_fit_on_training_data_closes_at_the_training_maximum():
    # The region ends at the largest training value, which the test rows do not reach.
    model = ConstantModel(0.0)
    train_x = np.array([[1.0], [9.0]])
    test_x = np.array([[1.0], [8.0]])
    y = np.array([1.0, 1.0])
    s = FixedRegions(model, [{"lb1": 1, "ub1": 9}])
    s.fit(train_x, y, test_x, y, ["a"], use_test=0)
    assert s.use_test == 0
    assert (s.weak_region_stats[0]["#Train"], s.weak_region_stats[0]["#Test"]) == (2, 2)
    assert len(s.scores) == 2


@pytest.mark.parametrize("use_test", [True, False])
def test_regions_without_a_searched_row_are_not_reported(use_test):
    model = ConstantModel(0.0)
    searched = np.array([[0.0], [1.0], [3.0]])
    other = np.array([[0.0], [25.0]])  # the other side alone reaches [20, 30]
    train_x, test_x = (other, searched) if use_test else (searched, other)
    y_train, y_test = np.ones(len(train_x)), np.ones(len(test_x))
    s = FixedRegions(model, [{"lb1": 20, "ub1": 30}, {"lb1": 0, "ub1": 2}])
    table = s.fit(train_x, y_train, test_x, y_test, ["a"], use_test=use_test)
    assert [r["lb1"] for r in s.weak_region_stats] == [0] and len(table) == 1
    assert s.local_visualize(1) == "This weak regions id does not exist."
    s = FixedRegions(model, [{"lb1": 20, "ub1": 30}])
    assert s.fit(train_x, y_train, test_x, y_test, ["a"], use_test=use_test) == "No weak regions detected."
    assert s.weak_region_stats == []


def test_two_feature_recount():
    model = ConstantModel(0.0)
    test_x = np.array([[0.0, 5.0], [0.2, 3.0], [1.0, 9.0]])
    y = np.array([1.0, 2.0, 3.0])
    s = FixedRegions(model, [{"lb1": 0, "ub1": 0.5, "lb2": 3, "ub2": 5, "lb2q": 1.0, "ub2q": 2.0}],
                     fidx=(0, 1))
    table = s.fit(test_x, y, test_x, y, ["a", "b"])
    assert s.weak_region_stats[0]["#Test"] == 2
    assert list(table.columns) == ["[a", "a)", "[b", "b)", "#Test", "#Train", "test_MSE",
                                   "train_MSE", "Gap"]
    assert "lb2q" in s.weak_region_stats[0]


def test_two_feature_fit_on_train_with_no_test_row_in_first_interval():
    model = ConstantModel(0.0)
    train_x = np.array([[0.1, 3.0], [0.2, 5.0]])
    test_x = np.array([[2.0, 1.0], [3.0, 1.0]])
    y = np.array([1.0, 2.0])
    s = FixedRegions(model, [{"lb1": 0, "ub1": 0.5, "lb2": 3, "ub2": 5}], fidx=(0, 1))
    table = s.fit(train_x, y, test_x, y, ["a", "b"], use_test=False)
    row = s.weak_region_stats[0]
    assert (row["#Train"], row["#Test"]) == (2, 0)
    assert row["test_MSE All"] == [] and math.isnan(row["test_MSE"]) and math.isnan(row["Gap"])
    assert len(table) == 1
    # one predict in all: the searched training side serves its regions, and the empty
    # test side is never predicted
    assert model.calls == [2]


def test_rows_sorted_by_gap_descending_stably_with_nan_last():
    model = ConstantModel(0.0)
    train_x = np.arange(10.0).reshape(-1, 1)
    test_x = np.array([0, 1, 2, 3, 4, 5, 6, 7, 8, 25.0]).reshape(-1, 1)
    train_y = np.zeros(10)
    test_y = np.array([0, 0, 3, 3, 1, 1, 3, 3, 0, 0.0])
    # [20, 30] holds a test row and no training row: no train mean, so a NaN gap.
    regions = [{"lb1": 0, "ub1": 2}, {"lb1": 2, "ub1": 4}, {"lb1": 20, "ub1": 30},
               {"lb1": 4, "ub1": 6}, {"lb1": 6, "ub1": 8}]
    s = FixedRegions(model, regions)
    table = s.fit(train_x, train_y, test_x, test_y, ["a"])
    assert [r["lb1"] for r in s.weak_region_stats] == [2, 6, 4, 0, 20]
    assert table.index.tolist() == [0, 1, 2, 3, 4]
    assert math.isnan(table["Gap"].iloc[-1])


def test_fit_without_regions_and_record(regressor):
    model, x, y = regressor
    s = FixedRegions(model, [])
    assert s.fit(x, y, x, y, ["a"]) == "No weak regions detected."
    rec = s.diagnose_weakspot()
    assert list(rec) == ["weak_region_stats", "fidx", "rule_list", "x", "y", "threshold",
                         "score_name", "_sign", "n_bins", "scores", "feature_names", "use_test"]
    assert rec["weak_region_stats"] == [] and rec["rule_list"] is None
    assert rec["x"] is s.x and rec["scores"] is s.scores


@pytest.mark.parametrize("grower", ["predict", "scoring"])
def test_regions_added_while_fit_measures_are_not_counted(regressor, grower):
    # A predict or score function that appends to weak_region while fit measures the
    # regions: fit counts and measures the regions its hook returned, nothing more.
    model, x, y = regressor
    s = FixedRegions(model, [{"lb1": -1.0, "ub1": 0.0}, {"lb1": 0.0, "ub1": 1.0}])
    calls = []

    def grow():
        if calls:  # the first call scores the searched data, before the hook ran
            s.weak_region.append({"lb1": -9.0, "ub1": 9.0})
        calls.append(1)

    if grower == "predict":
        class Growing:
            def predict(self, data):
                grow()
                return model.predict(data)
        s.estimator = Growing()
    else:
        scoring = s.scoring

        def growing_scoring(label, pred):
            grow()
            return scoring(label, pred)
        s.scoring = growing_scoring
    table = s.fit(x, y, x, y, ["a"])
    assert len(table) == 2 and len(s.weak_region_stats) == 2
    assert sorted((r["lb1"], r["ub1"]) for r in s.weak_region_stats) == [(-1.0, 0.0), (0.0, 1.0)]
    assert len(s.weak_region) > 2


def test_threshold_is_kept_from_the_first_fit(regressor):
    model, x, y = regressor
    s = FixedRegions(model, [])
    s.fit(x, y, x, y, ["a"])
    first = s.threshold
    s.fit(x[:50], y[:50] * 10, x[:50], y[:50] * 10, ["a"])
    assert s.threshold == first


def test_diagnose_before_fit_names_the_missing_attribute(regressor):
    with pytest.raises(AttributeError, match="weak_region_stats"):
        fs.BaseSlicing(regressor[0]).diagnose_weakspot()


def test_pandas_rows_are_taken_by_position():
    rng = np.random.default_rng(1)
    x = pd.DataFrame(rng.normal(size=(40, 2)), columns=["a", "b"], index=np.arange(100, 140))
    y = pd.Series(x["a"].to_numpy() * 2, index=x.index)
    model = LinearRegression().fit(x, y)
    s = FixedRegions(model, [{"lb1": -10.0, "ub1": 0.0}])
    s.fit(x, y, x, y, ["a"])
    row = s.weak_region_stats[0]
    assert row["#Test"] == int((x["a"] < 0).sum())
    assert row["test_MSE"] == pytest.approx(0.0, abs=1e-20)


def test_score_name_that_is_not_text_fails_where_the_keys_are_made():
    model = ConstantModel(0.0)
    x = np.arange(10.0).reshape(-1, 1)
    cfg = {"score_name": 7, "greater_is_better": False, "score_func": lambda a, b: (a - b) ** 2}
    s = FixedRegions(model, [{"lb1": 0, "ub1": 5}], score_config=cfg)
    with pytest.raises(TypeError, match="concatenate"):
        s.fit(x, np.zeros(10), x, np.zeros(10), ["a"])
    assert s.weak_region_stats == []
    # without a region no key is made
    assert FixedRegions(model, [], score_config=cfg).fit(x, np.zeros(10), x, np.zeros(10), ["a"]) == (
        "No weak regions detected.")


def test_fit_rejects_empty_searched_data(regressor):
    model, x, y = regressor
    with pytest.raises(ValueError, match="no rows"):
        FixedRegions(model, []).fit(x, y, x[:0], y[:0], ["a"])
