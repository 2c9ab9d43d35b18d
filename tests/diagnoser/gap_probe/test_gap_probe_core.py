"""BaseDetector of orvex.diagnoser.gap_probe: scores, box tests, fit, record, figure."""
import copy
import inspect

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.tree import DecisionTreeRegressor

from orvex.diagnoser import gap_probe as gp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


# ---------------------------------------------------------------- helpers

class ZeroRegressor(RegressorMixin, BaseEstimator):
    """Predicts 0, so the squared error of a sample is its response squared."""

    def fit(self, X, y):
        return self

    def predict(self, X):
        X = np.asarray(X)
        self.calls = getattr(self, "calls", []) + [len(X)]
        if len(X) == 0:
            raise ValueError("Found array with 0 sample(s)")
        return np.zeros(len(X))


class LabelClassifier(ClassifierMixin, BaseEstimator):
    def fit(self, X, y):
        return self

    def predict(self, X):
        return (np.asarray(X)[:, 0] > 0.5).astype(int)


class PresetDetector(gp.BaseDetector):
    """A search hook that hands fit a fixed list of regions and rules."""

    regions = []
    rules = []
    gaps = None

    def _fit(self, train_x, train_y, test_x, test_y, fnames):
        self.x, self.y = test_x, test_y
        n = len(test_x)
        self.score_diff = np.zeros(n) if self.gaps is None else np.asarray(self.gaps, dtype=float)
        if self.threshold is None:
            self.threshold = 0.0
        ncol = np.shape(test_x)[1]
        self.feature_names = (["X%d" % i for i in range(ncol)] if self.feature_names is None
                              else list(self.feature_names))
        self.fidx = []
        for name in fnames:
            pos = self.feature_names.index(name)
            if pos not in self.fidx:
                self.fidx.append(pos)
        self.rule_list = copy.deepcopy(self.rules)
        self.detected_region = copy.deepcopy(self.regions)


def preset(regions=(), rules=(), gaps=None, estimator=None, **kw):
    cls = type("Preset", (PresetDetector,),
               {"regions": list(regions), "rules": list(rules), "gaps": gaps})
    return cls(estimator if estimator is not None else ZeroRegressor(), **kw)


class BinDetector(gp.BaseDetector):
    """A small histogram search built on the box tests: equal-width bins of the
    test column, and of the second feature within each bin of the first."""

    def _fit(self, train_x, train_y, test_x, test_y, fnames):
        self.x, self.y = test_x, test_y
        te = self.scoring(np.ravel(test_y), self.estimator.predict(test_x))
        tr = self.scoring(np.ravel(train_y), self.estimator.predict(train_x))
        if self.threshold is None:
            self.threshold = (self.threshold_ratio - 1) * np.mean(tr)
        nn = gp.NearestNeighbors(n_neighbors=self.n_neighbors).fit(train_x)
        _, ind = nn.kneighbors(test_x)
        self.score_diff = te - tr[ind].mean(axis=1)
        self.feature_names = (["X%d" % i for i in range(test_x.shape[1])]
                              if self.feature_names is None else list(self.feature_names))
        self.fidx = []
        for name in fnames:
            pos = self.feature_names.index(name)
            if pos not in self.fidx:
                self.fidx.append(pos)
        self.rule_list, self.detected_region = [], []
        j = self.fidx[0]
        e1 = np.linspace(test_x[:, j].min(), test_x[:, j].max(), self.n_bins + 1)
        if len(self.fidx) == 1:
            for lb, ub in zip(e1[:-1], e1[1:]):
                args = (train_x[:, j], test_x[:, j], tr, te, lb, ub)
                right = ub == test_x[:, j].max()
                self.rule_list += self.get_rule_list(*args, right=right)
                self.detected_region += self.evaluate_slice(*args, right=right)
            return
        k = self.fidx[1]
        e2 = np.linspace(test_x[:, k].min(), test_x[:, k].max(), self.n_bins + 1)
        for lb1, ub1 in zip(e1[:-1], e1[1:]):
            closed = ub1 == test_x[:, j].max()
            mtr = (train_x[:, j] >= lb1) & ((train_x[:, j] <= ub1) if closed else (train_x[:, j] < ub1))
            mte = (test_x[:, j] >= lb1) & ((test_x[:, j] <= ub1) if closed else (test_x[:, j] < ub1))
            for lb2, ub2 in zip(e2[:-1], e2[1:]):
                args = (train_x[mtr, k], test_x[mte, k], tr[mtr], te[mte], lb1, ub1, lb2, ub2)
                right = ub2 == test_x[:, k].max()
                self.rule_list += self.get_rule_list(*args, right=right)
                self.detected_region += self.evaluate_slice(*args, right=right)


@pytest.fixture
def overfit_data():
    rng = np.random.default_rng(0)
    X = rng.uniform(0, 1, (900, 3))
    y = np.sin(6 * X[:, 0]) + X[:, 1] + 0.3 * rng.normal(size=900)
    model = DecisionTreeRegressor(max_depth=10, random_state=0).fit(X[:600], y[:600])
    return model, X[:600], y[:600], X[600:], y[600:]


@pytest.fixture
def shown(monkeypatch):
    """Figures passed to plt.show, in order."""
    figs = []
    monkeypatch.setattr(gp.plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


def col(v):
    return np.asarray(v, dtype=float).reshape(-1, 1)


# ---------------------------------------------------------------- module frame

def test_module_binds_libraries_then_classes_in_order():
    import matplotlib.pylab
    import scipy
    from sklearn.neighbors import NearestNeighbors
    names = [n for n in vars(gp) if not n.startswith("__")]
    libs = ["scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display", "NearestNeighbors",
            "is_regressor", "is_classifier", "DecisionTreeRegressor", "lowess", "widgets", "sns"]
    assert names[:len(libs)] == libs
    assert names[len(libs)] == "BaseDetector"
    assert gp.scipy is scipy and gp.plt is matplotlib.pylab and gp.copy is copy.copy
    assert gp.NearestNeighbors is NearestNeighbors
    assert hasattr(gp.scipy, "stats")


def test_base_detector_class_shape():
    cls = gp.BaseDetector
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "orvex.diagnoser.gap_probe"
    assert cls.__doc__.splitlines()[0] == (
        "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.")
    assert 'table.attrs["closed_tops"]' in cls.__doc__
    methods = ["__init__", "get_index", "get_rule_list", "evaluate_slice", "fit", "diagnose_overfit",
               "global_visualize"]
    assert [m for m in vars(cls) if m in methods] == methods
    assert not hasattr(cls, "_fit")
    init = inspect.signature(cls.__init__)
    assert [p.default for p in list(init.parameters.values())[2:]] == [None, "Overfit", 1.3, None, 1, 30, 10, None]
    assert str(inspect.signature(cls)) == (
        "(estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, "
        "n_neighbors=1, min_support=30, n_bins=10, score_config=None)")
    assert str(inspect.signature(cls.global_visualize)) == "(self, figsize=(6, 5), grid=1000, plot_response=False)"
    assert list(inspect.signature(cls.get_rule_list).parameters) == list(
        inspect.signature(cls.evaluate_slice).parameters)
    for m in methods[1:]:  # each documented as itself, no text signature in the docstring
        doc = getattr(cls, m).__doc__
        assert doc.splitlines()[0].strip() and not doc.startswith(m + "(") and "\n--\n" not in doc


def test_bare_detector_constructs_but_cannot_fit():
    d = gp.BaseDetector(ZeroRegressor())
    with pytest.raises(AttributeError, match="_fit"):
        d.fit(col([1]), [1], col([1]), [1], ["X0"])
    assert d.detected_region_stats == []


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("estimator, mode, config, ratio, sign, stored_ratio, name", [
    (ZeroRegressor(), "Overfit", None, 1.3, -1, 1.3, "MSE"),
    (LabelClassifier(), "Overfit", None, 1.3, 1, 0.7692307692307692, "ACC"),
    (ZeroRegressor(), "Underfit", None, 1.3, 1, 0.7692307692307692, "MSE"),
    (LabelClassifier(), "Underfit", None, 1.3, -1, 1.3, "ACC"),
    (ZeroRegressor(), "overfit", None, 1.2, 1, 0.8333333333333334, "MSE"),
    (ZeroRegressor(), "Overfit", {"score_name": "R", "greater_is_better": True, "score_func": abs, "x": 1},
     1.3, 1, 0.7692307692307692, "R"),
    (LabelClassifier(), "Overfit", {"score_name": "L", "greater_is_better": 0, "score_func": abs},
     1.3, -1, 1.3, "L"),
    (LabelClassifier(), "Overfit", None, 0, 1, 0, "ACC"),
    (LabelClassifier(), "Overfit", None, -2, 1, -2, "ACC"),
    (LabelClassifier(), "Overfit", None, 2, 1, 0.5, "ACC"),
])
def test_score_rule_mode_sign_and_ratio(estimator, mode, config, ratio, sign, stored_ratio, name):
    d = gp.BaseDetector(estimator, mode=mode, threshold_ratio=ratio, score_config=config, threshold=7)
    assert (d._sign, d.threshold_ratio, d.score_name) == (sign, stored_ratio, name)
    assert type(d._sign) is int
    assert d.threshold == 7 and d.mode == mode and d.score_config is config
    if config is not None:
        assert d.scoring is config["score_func"]


def test_constructor_stores_arguments_by_position():
    est = ZeroRegressor()
    d = gp.BaseDetector(est, ["a", "b"], "Underfit", 1.5, 0.2, 3, 40, 12)
    assert d.estimator is est
    assert (d.feature_names, d.mode, d.threshold, d.n_neighbors, d.min_support, d.n_bins) == (
        ["a", "b"], "Underfit", 0.2, 3, 40, 12)
    assert d.score_config is None
    assert not hasattr(d, "detected_region_stats")


def test_estimator_without_kind_or_config_fails_on_sign():
    from sklearn.cluster import KMeans
    with pytest.raises(TypeError, match="^the estimator must be a regressor or a classifier, or a score_config"):
        gp.BaseDetector(KMeans())
    # a score configuration serves any model, sklearn or not
    d = gp.BaseDetector(object(), score_config={"score_name": "S", "greater_is_better": True, "score_func": abs})
    assert (d._sign, d.score_name) == (1, "S")


def test_score_config_missing_item_is_a_key_error():
    with pytest.raises(KeyError, match="greater_is_better"):
        gp.BaseDetector(ZeroRegressor(), score_config={"score_name": "s", "score_func": abs})


def test_default_score_functions():
    mse = gp.BaseDetector(ZeroRegressor()).scoring
    acc = gp.BaseDetector(LabelClassifier()).scoring
    np.testing.assert_array_equal(mse(np.array([1, 2, 3]), np.array([1, 0, 5])), [0, 4, 4])
    np.testing.assert_array_equal(mse(label=col([1, 2, 3]), pred=np.array([1, 0, 5])), [0, 4, 4])
    out = acc(np.array([0, 1, 1]), np.array([0, 0, 1]))
    np.testing.assert_array_equal(out, [1, 0, 1])
    assert out.dtype.kind == "i"
    np.testing.assert_array_equal(acc(label=col([0, 1, 1]), pred=[0, 0, 1]), [1, 0, 1])


# ---------------------------------------------------------------- box membership

def one_feature(**kw):
    d = gp.BaseDetector(ZeroRegressor(), **kw)
    d.fidx = [0]
    return d


def two_features(**kw):
    d = gp.BaseDetector(ZeroRegressor(), **kw)
    d.fidx = [0, 2]
    return d


@pytest.mark.parametrize("lb, ub, right, expect", [
    (1, 3, False, [1, 2]),
    (1, 3, True, [1, 2, 3]),
    (1, 3, np.bool_(True), [1, 2, 3]),
    (1, 3, None, [1, 2]),
    (1, 3, 2, [1, 2, 3]),
    (3, 1, True, []),
    (10, 20, False, []),
    (-np.inf, np.inf, False, [0, 1, 2, 3]),
])
def test_get_index_interval(lb, ub, right, expect):
    x = np.array([0, 1, 2, 3, np.nan])
    idx = one_feature().get_index(x, lb, ub, None, "ignored", right=right)
    assert idx.dtype == np.intp
    np.testing.assert_array_equal(idx, expect)
    idx2 = two_features().get_index(x, 100, -100, lb, ub, right)
    np.testing.assert_array_equal(idx2, expect)


def test_get_index_errors():
    with pytest.raises(AttributeError, match="fidx"):
        gp.BaseDetector(ZeroRegressor()).get_index(np.arange(3), 0, 1)
    with pytest.raises(TypeError):
        two_features().get_index(np.arange(3), 0, 1)


# ---------------------------------------------------------------- box gap rule

@pytest.mark.parametrize("sign_mode, threshold, train_x, test_x, values, counts, detected", [
    # neither side, train only: value 0, never detected
    ("Overfit", -1, [5.0], [5.0], 0, 0, False),
    ("Overfit", -1, [0.5], [5.0], 0, 0, False),
    # test only: gap 0, detected when _sign * threshold >= 0
    ("Overfit", -1, [5.0], [0.5, 0.7], 0, 2, True),
    ("Overfit", 0, [5.0], [0.5], 0, 1, True),
    ("Underfit", 1, [5.0], [0.5], 0, 1, True),
    ("Underfit", -1, [5.0], [0.5], 0, 1, False),
])
def test_box_without_both_sides(sign_mode, threshold, train_x, test_x, values, counts, detected):
    d = one_feature(mode=sign_mode, threshold=threshold)
    args = (np.array(train_x), np.array(test_x), np.ones(len(train_x)), np.ones(len(test_x)), 0, 1)
    [rule] = d.get_rule_list(*args)
    assert rule == {"splits": {"f0": {"lb": 0, "ub": 1}}, "values": values, "counts": counts}
    assert type(rule["values"]) is int
    assert (counts > 0 and d._sign * 0 <= d._sign * threshold) == detected
    assert d.evaluate_slice(*args) == ([{"lb1": 0, "ub1": 1}] if detected else [])


def test_box_gap_is_test_minus_train_and_threshold_is_inclusive():
    train_x, test_x = np.array([0.1, 0.2, 0.9]), np.array([0.1, 0.3, 0.9])
    train_s, test_s = np.array([1.0, 2.0, 50.0]), np.array([4.0, 5.0, 50.0])
    for mode, sign in (("Overfit", -1), ("Underfit", 1)):
        d = one_feature(mode=mode, threshold=3.0)
        [rule] = d.get_rule_list(train_x, test_x, train_s, test_s, 0, 0.5)
        assert rule["values"] == 3.0 and rule["counts"] == 2
        assert d.evaluate_slice(train_x, test_x, train_s, test_s, 0, 0.5) == [{"lb1": 0, "ub1": 0.5}]
        d.threshold = 3.0 + 1e-9 * sign * -1  # just past the gap on the other side
        assert d.evaluate_slice(train_x, test_x, train_s, test_s, 0, 0.5) == []


def test_box_gap_matches_numpy_means():
    rng = np.random.default_rng(3)
    tr, te = rng.uniform(size=5000), rng.uniform(size=4000)
    trs, tes = rng.normal(size=5000) ** 2, rng.normal(size=4000) ** 2
    d = one_feature(threshold=0)
    [rule] = d.get_rule_list(tr, te, trs, tes, 0.1, 0.75)
    m_tr, m_te = (tr >= 0.1) & (tr < 0.75), (te >= 0.1) & (te < 0.75)
    assert rule["values"] == np.mean(tes[m_te]) - np.mean(trs[m_tr])
    assert rule["counts"] == m_te.sum()


def test_box_right_counts_upper_bound_in_means_and_counts():
    d = one_feature(threshold=100)
    x = np.array([0.0, 1.0])
    [open_rule] = d.get_rule_list(x, x, np.array([1.0, 3.0]), np.array([2.0, 10.0]), 0, 1)
    [closed] = d.get_rule_list(x, x, np.array([1.0, 3.0]), np.array([2.0, 10.0]), 0, 1, right=True)
    assert (open_rule["values"], open_rule["counts"]) == (1.0, 1)
    assert (closed["values"], closed["counts"]) == (4.0, 2)


def test_two_feature_box_records_all_bounds_and_uses_second_interval():
    d = two_features(threshold=-5)
    lb1, ub1 = np.float64(50), np.float64(60)  # excludes every value: not read
    x = np.array([0.2, 0.4])
    args = (x, x, np.array([1.0, 1.0]), np.array([2.0, 2.0]), lb1, ub1, 0.0, 0.5)
    [rule] = d.get_rule_list(*args)
    assert list(rule["splits"]) == ["f0", "f1"]
    assert rule["splits"]["f0"]["lb"] is lb1 and rule["splits"]["f1"] == {"lb": 0.0, "ub": 0.5}
    assert (rule["values"], rule["counts"]) == (1.0, 2)
    [region] = d.evaluate_slice(*args)
    assert list(region) == ["lb1", "ub1", "lb2", "ub2"] and region["ub1"] is ub1
    # one feature: the second interval is neither tested nor recorded
    d1 = one_feature(threshold=-5)
    [rule] = d1.get_rule_list(x, x, np.ones(2), np.ones(2), 0, 1, 7, 8)
    assert list(rule["splits"]) == ["f0"]
    assert list(d1.evaluate_slice(x, x, np.ones(2), np.ones(2), 0, 1, 7, 8)[0]) == ["lb1", "ub1"]


def test_box_errors():
    d = one_feature()
    with pytest.raises(TypeError):  # threshold still None
        d.evaluate_slice(np.array([0.5]), np.array([0.5]), np.ones(1), np.ones(1), 0, 1)
    d.threshold = 0
    with pytest.raises(IndexError, match="test_score"):
        d.get_rule_list(np.array([0.5]), np.array([0.5, 0.6]), np.ones(1), np.ones(1), 0, 1)


# ---------------------------------------------------------------- fit

TRAIN_X = np.array([[1.0, 0.0], [5.0, 0.0], [9.0, 0.0], [9.5, 0.0], [3.0, 0.0]])
TRAIN_Y = np.array([1.0, 1.0, 1.0, 1.0, 2.0])
TEST_X = np.array([[1.0, 0.0], [5.0, 0.0], [9.0, 0.0], [3.0, 0.0]])
TEST_Y = np.array([2.0, 2.0, 3.0, 2.0])


def test_fit_closes_a_region_at_the_test_maximum_only():
    d = preset([{"lb1": 5.0, "ub1": 9.0}, {"lb1": 0.0, "ub1": 5.0}], threshold=0)
    out = d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    first, second = d.detected_region_stats
    # [5, 9] holds 5 and 9 on both sides; the training 9.5 lies above
    assert (first["#Train"], first["#Test"]) == (2, 2)
    assert first["Gap"] == pytest.approx((4 + 9) / 2 - 1)
    assert (second["#Train"], second["#Test"]) == (2, 2)
    assert list(out.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert list(out.index) == [0, 1]
    # an upper bound at the training maximum but below the test maximum stays open
    d = preset([{"lb1": 9.0, "ub1": 9.5}], threshold=-10)
    d.fit(TRAIN_X, TRAIN_Y, np.vstack([TEST_X, [[10.0, 0.0]]]), np.append(TEST_Y, 1), ["X0"])
    assert d.detected_region_stats[0]["#Train"] == 1


def test_fit_region_stats_keys_values_and_copy():
    region = {"lb1": 0.0, "ub1": 5.0, "Support": 7}
    d = preset([region], threshold=0)
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    [st] = d.detected_region_stats
    assert list(st) == ["lb1", "ub1", "Support", "#Train", "#Test", "test_MSE All", "test_MSE",
                        "train_MSE All", "train_MSE", "Gap"]
    np.testing.assert_array_equal(st["test_MSE All"], [4.0, 4.0])
    np.testing.assert_array_equal(st["train_MSE All"], [1.0, 4.0])
    assert (st["test_MSE"], st["train_MSE"], st["Gap"]) == (4.0, 2.5, 1.5)
    assert d.detected_region == [region] and "Gap" not in d.detected_region[0]


@pytest.mark.parametrize("mode, threshold, gaps, kept", [
    ("Overfit", 0.5, [0.5, 0.7, 0.4], [0.7, 0.5]),
    ("Underfit", -0.2, [-0.2, -0.3, -0.1], [-0.2, -0.3]),
    ("Overfit", 0.0, [0.1, 0.5, 0.3, 0.5], [0.5, 0.5, 0.3, 0.1]),
])
def test_fit_threshold_test_and_order(mode, threshold, gaps, kept):
    # Region k covers the single sample at x = k with train score 0 and test score gap.
    n = len(gaps)
    train_x = col(np.arange(n))
    test_x = col(np.arange(n))
    train_y = np.zeros(n)
    score = {"score_name": "S", "greater_is_better": False,
             "score_func": lambda label, pred: np.asarray(label, dtype=float).ravel()}
    regions = [{"lb1": float(k), "ub1": k + 0.5, "tag": k} for k in range(n)]
    d = preset(regions, mode=mode, threshold=threshold, score_config=score)
    out = d.fit(train_x, train_y, test_x, np.array(gaps), ["X0"])
    assert [r["Gap"] for r in d.detected_region_stats] == pytest.approx(kept)
    assert list(out["Gap"]) == pytest.approx(kept)
    assert list(out.index) == list(range(len(kept)))
    if len(gaps) == 4:  # equal gaps keep the hook's order
        assert [r["tag"] for r in d.detected_region_stats] == [1, 3, 2, 0]


def test_fit_no_region_and_none_passing():
    d = preset([], mode="Underfit")
    assert d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"]) == "No Underfit regions detected."
    assert d.detected_region_stats == []
    d = preset([{"lb1": 0.0, "ub1": 5.0}], threshold=100)
    assert d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"]) == "No Overfit regions detected."
    assert d.detected_region_stats == []


def test_fit_skips_a_region_without_test_rows_and_keeps_the_others():
    # [9.2, 9.8) holds a training row but no test row: the model is never asked
    # about zero rows, and the regions around it survive.
    model = ZeroRegressor()
    regions = [{"lb1": 0.0, "ub1": 5.0}, {"lb1": 9.2, "ub1": 9.8}, {"lb1": 5.0, "ub1": 9.0}]
    d = preset(regions, threshold=0, estimator=model)
    out = d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    assert 0 not in model.calls
    assert len(out) == 2
    assert [(r["lb1"], r["ub1"]) for r in d.detected_region_stats] == [(5.0, 9.0), (0.0, 5.0)]


def test_fit_drops_a_region_without_training_rows():
    d = preset([{"lb1": 2.5, "ub1": 2.9}, {"lb1": 0.0, "ub1": 2.0}], threshold=-100)
    train_x, test_x = col([1.0, 10.0]), col([1.0, 2.7, 10.0])
    d.fit(train_x, np.ones(2), test_x, np.ones(3), ["X0"])
    assert [r["lb1"] for r in d.detected_region_stats] == [0.0]


def test_fit_predicts_each_side_once_whole():
    # Two regions; the hook sets them without measuring, so both sides are predicted
    # here, once each, test first, and the regions read their rows from that.
    model = ZeroRegressor()
    d = preset([{"lb1": 0.0, "ub1": 5.0}, {"lb1": 5.0, "ub1": 9.0}], threshold=-100, estimator=model)
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    assert model.calls == [len(TEST_X), len(TRAIN_X)]
    assert len(d.detected_region_stats) == 2


def test_fit_two_features_closes_each_bound_on_its_whole_test_column():
    # Test rows (c0, c1): (0, 5), (0.2, 3), (1, 9). The second maximum is 9, so the
    # box [0, 0.5) x [3, 5) is open at 5 even though 5 is the largest c1 inside it.
    test_x = np.array([[0.0, 5.0], [0.2, 3.0], [1.0, 9.0]])
    train_x = np.array([[0.1, 4.0], [1.0, 9.0], [0.3, 5.0]])
    d = preset([{"lb1": 0.0, "ub1": 0.5, "lb2": 3.0, "ub2": 5.0},
                {"lb1": 0.1, "ub1": 1.0, "lb2": 8.0, "ub2": 9.0}], threshold=-100)
    out = d.fit(train_x, np.zeros(3), test_x, np.ones(3), ["X0", "X1", "X0"])
    assert d.fidx == [0, 1]
    counts = {r["lb1"]: (r["#Train"], r["#Test"]) for r in d.detected_region_stats}
    assert counts == {0.0: (1, 1), 0.1: (1, 1)}
    assert list(out.columns) == ["[X0", "X0)", "[X1", "X1)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]


def test_fit_region_without_its_bounds_is_a_key_error():
    test_x = np.array([[0.0, 5.0], [0.2, 3.0], [1.0, 9.0]])
    d = preset([{"lb1": 0.0, "ub1": 0.5, "Support": 3}], threshold=-100)
    with pytest.raises(KeyError, match="lb2"):
        d.fit(test_x, np.zeros(3), test_x, np.ones(3), ["X0", "X1"])
    assert d.detected_region_stats == []
    # open bounds are fine
    d = preset([{"lb1": 0.0, "ub1": 0.5, "lb2": -np.inf, "ub2": np.inf}], threshold=-100)
    out = d.fit(test_x, np.zeros(3), test_x, np.ones(3), ["X0", "X1"])
    assert (d.detected_region_stats[0]["#Train"], d.detected_region_stats[0]["#Test"]) == (2, 2)
    assert list(out.iloc[0, :4]) == [0.0, 0.5, -np.inf, np.inf]


def test_fit_feature_names_that_are_not_strings():
    d = preset([{"lb1": 0.0, "ub1": 5.0, "lb2": -1.0, "ub2": 1.0}], threshold=0, feature_names=[10, 2.5])
    out = d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, [10, 2.5])
    assert list(out.columns[:4]) == ["[10", "10)", "[2.5", "2.5)"]


def test_fit_takes_pandas_rows_by_position():
    idx_tr, idx_te = [50, 40, 30, 20, 10], [7, 6, 5, 4]
    d = preset([{"lb1": 0.0, "ub1": 5.0}], threshold=0)
    out = d.fit(pd.DataFrame(TRAIN_X, index=idx_tr), pd.Series(TRAIN_Y, index=idx_tr),
                pd.DataFrame(TEST_X, index=idx_te), pd.Series(TEST_Y, index=idx_te), ["X0"])
    assert list(out.loc[0, ["#Test", "#Train", "Gap"]]) == [2, 2, 1.5]


def test_fit_hook_failure_leaves_empty_stats_and_refit_replaces():
    d = preset([{"lb1": 0.0, "ub1": 5.0}], threshold=0)
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    assert len(d.detected_region_stats) == 1
    with pytest.raises(ValueError, match="nope"):
        d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["nope"])
    assert d.detected_region_stats == []


def test_fit_keeps_a_derived_threshold(overfit_data):
    model, trx, tr_y, tex, te_y = overfit_data
    d = BinDetector(model)
    d.fit(trx, tr_y, tex, te_y, ["X0"])
    derived = d.threshold
    assert derived == pytest.approx(0.3 * np.mean((model.predict(trx) - tr_y) ** 2))
    d.fit(trx[:300], tr_y[:300], tex, te_y, ["X1"])
    assert d.threshold == derived


def test_fit_with_box_test_search_end_to_end(overfit_data):
    model, trx, tr_y, tex, te_y = overfit_data
    d = BinDetector(model, n_bins=4, threshold=0.05)
    out = d.fit(trx, tr_y, tex, te_y, ["X0", "X1"])
    assert isinstance(out, pd.DataFrame) and len(out) > 0
    assert list(out["Gap"]) == sorted(out["Gap"], reverse=True)
    assert (out["Gap"] >= 0.05).all() and (out["#Train"] > 0).all()
    assert len(d.rule_list) == 16
    # every rule's gap equals the recount of its box with fresh predictions
    for r, st in zip(out.itertuples(index=False), d.detected_region_stats):
        assert r[-1] == st["test_MSE"] - st["train_MSE"]


# ---------------------------------------------------------------- record

def test_record_keys_and_shared_objects():
    d = preset([{"lb1": 0.0, "ub1": 5.0}], threshold=0)
    with pytest.raises(AttributeError, match="detected_region_stats"):
        d.diagnose_overfit()
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    r1, r2 = d.diagnose_overfit(), d.diagnose_overfit()
    keys = ["detected_region_stats", "fidx", "rule_list", "x", "y", "threshold", "score_name", "_sign",
            "n_bins", "score_diff", "mode", "feature_names"]
    assert list(r1) == keys and r1 is not r2
    for k in keys:
        assert r1[k] is getattr(d, k) and r2[k] is r1[k]
    assert (r1["_sign"], r1["score_name"], r1["mode"]) == (-1, "MSE", "Overfit")


def test_record_after_a_fit_without_regions():
    d = preset([])
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    rec = d.diagnose_overfit()
    assert rec["detected_region_stats"] == [] and len(rec) == 12


# ---------------------------------------------------------------- figure

def one_feature_fit(rules, regions, x=None, gaps=None, **kw):
    x = col(np.linspace(0, 10, 11)) if x is None else x
    d = preset(regions, rules, gaps=gaps, threshold=kw.pop("threshold", 0.0), **kw)
    d.fit(x, np.ones(len(x)), x, np.full(len(x), 2.0), ["X0"])
    return d


def rule(lb, ub, v):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": v, "counts": 1}


def test_figure_without_regions_returns_the_sentence_and_draws_nothing(shown):
    d = preset([], mode="Underfit")
    d.fit(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    assert d.global_visualize() == "No Underfit regions detected."
    assert plt.get_fignums() == [] and shown == []
    with pytest.raises(AttributeError):
        preset([]).global_visualize()


def test_gap_curve_rules_and_closing(shown):
    rules = [rule(0, 5, 1.0), rule(3, 7, 2.0), rule(7, 10, 3.0), {"splits": {}, "values": 0.5, "counts": 5}]
    d = one_feature_fit(rules[:3], [{"lb1": 0.0, "ub1": 10.0}])
    assert d.global_visualize(figsize=(7, 4), grid=11) is None
    [fig] = shown
    assert tuple(fig.get_size_inches()) == (7, 4)
    ax_main, ax_bottom = fig.axes
    x, y = ax_main.lines[0].get_data()
    np.testing.assert_array_equal(x, np.linspace(0, 10, 11))
    # [0,5)=1, then [3,7)=2 overwrites 3..6, [7,10] closed at the maximum = 3
    np.testing.assert_array_equal(y, [1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3])
    assert ax_main.lines[1].get_ydata()[0] == 0.0 and ax_main.lines[1].get_color() == "red"
    assert ax_main.get_ylabel() == "MSE Gap" and ax_main.get_title() == "Overfit Regions"
    # uncovered points drop to 0; a rule without a split on the feature covers all of it
    d = one_feature_fit([rule(2, 4, 1.0)], [{"lb1": 0.0, "ub1": 10.0}])
    d.global_visualize(grid=11)
    np.testing.assert_array_equal(plt.gcf().axes[0].lines[0].get_ydata(),
                                  [0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0])
    d = one_feature_fit([rules[3], rule(-np.inf, 2, 4.0), rule(9, np.inf, 6)], [{"lb1": 0.0, "ub1": 10.0}])
    d.global_visualize(grid=11)
    np.testing.assert_array_equal(plt.gcf().axes[0].lines[0].get_ydata(),
                                  [4, 4, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 6, 6])
    # a split on the feature without one of its bounds is a malformed rule
    d = one_feature_fit([{"splits": {"f0": {"lb": 9}}, "values": 6, "counts": 1}], [{"lb1": 0.0, "ub1": 10.0}])
    with pytest.raises(KeyError, match="ub"):
        d.global_visualize(grid=11)


def test_one_feature_histogram_panel(shown):
    # 3 distinct values -> 3 bins; samples at 0 are all past the threshold, at 2 half.
    x = col([0, 0, 1, 2, 2, 2, 2])
    gaps = [1.0, 1.0, 0.0, 1.0, 0.5, 0.0, np.nan]
    d = one_feature_fit([rule(0, 2, 0.2)], [{"lb1": 0.0, "ub1": 2.0}], x=x, gaps=gaps, threshold=0.5,
                        n_bins=2)
    d.global_visualize(grid=5)
    ax_main, ax_bottom = shown[0].axes
    light, dark = ax_bottom.containers
    density, _ = np.histogram(x, bins=3, density=True)
    np.testing.assert_allclose([p.get_height() for p in light], density)
    np.testing.assert_allclose([p.get_height() for p in dark], density * [1.0, 0.0, 0.5])
    assert light[0].get_width() == pytest.approx(2 / 3)
    assert [t.get_text() for t in ax_bottom.get_legend().get_texts()] == ["Below threshold", "Above threshold"]
    assert ax_bottom.get_xlabel() == "X0" and ax_bottom.get_ylabel() == "Density"
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    assert [t.get_text() for t in ax_main.get_xticklabels()] == [""] * len(ax_main.get_xticklabels())
    # ylim spans the flat curve at 0.2 and the threshold 0.5, with a margin
    assert ax_main.get_ylim() == pytest.approx((0.2 - 0.045 - 0.0001, 0.5 + 0.045 + 0.0001))


def test_histogram_bins_cap_and_legend_by_sign(shown):
    x = col(np.arange(30) % 15)
    d = one_feature_fit([rule(0, 14, 0.2)], [{"lb1": 0.0, "ub1": 14.0}], x=x, mode="Underfit",
                        threshold=5.0, n_bins=3)
    d.global_visualize()
    ax_bottom = shown[0].axes[1]
    assert len(ax_bottom.containers[0]) == 10
    assert [t.get_text() for t in ax_bottom.get_legend().get_texts()] == ["Above threshold", "Below threshold"]
    assert shown[0].axes[0].get_title() == "Underfit Regions"


def test_single_valued_feature_bar_width_from_bin_edges(shown):
    x = col([4.0, 4.0, 4.0])
    d = one_feature_fit([rule(4, 4, 0.2)], [{"lb1": 4.0, "ub1": 4.0}], x=x, threshold=-1)
    assert d.global_visualize(grid=3) is None
    light = shown[0].axes[1].containers[0]
    assert len(light) == 1 and light[0].get_width() == pytest.approx(1.0)


def test_region_labels_and_response_curve(shown):
    regions = [{"lb1": 0.0, "ub1": 4.0}, {"lb1": 4.0, "ub1": 10.0}]
    d = one_feature_fit([rule(0, 4, 1.0), rule(4, 10, 1.0)], regions, threshold=-1)
    d.global_visualize(grid=11, plot_response=True)
    fig = shown[0]
    ax_main = fig.axes[0]
    texts = [(t.get_text(), t.xy) for t in ax_main.texts]
    gaps = [r["Gap"] for r in d.detected_region_stats]
    assert [t for t, _ in texts] == ["0", "1"]
    st0 = d.detected_region_stats[0]
    assert texts[0][1] == pytest.approx((st0["lb1"] + 0.6 * (st0["ub1"] - st0["lb1"]) - 0.1, gaps[0]))
    assert all(t.get_color() == "red" for t in ax_main.texts)
    ax2 = fig.axes[-1]
    assert ax2.get_ylabel() == "Response Value" and len(fig.axes) == 3
    assert ax2.lines[0].get_color() == "blue"


def test_open_outer_regions_are_labelled_inside_the_data(shown):
    regions = [{"lb1": -np.inf, "ub1": 4.0}, {"lb1": 4.0, "ub1": np.inf}]
    d = one_feature_fit([rule(-np.inf, 4, 1.0), rule(4, np.inf, 2.0)], regions, threshold=-1)
    d.global_visualize(grid=11)
    xs = [t.xy[0] for t in shown[0].axes[0].texts]
    assert all(np.isfinite(xs)) and all(-1 <= v <= 10 for v in xs)


def two_feature_fit(regions, n=5, fnames=("X0", "X1"), **kw):
    # an n x n lattice over [0, 10] x [0, 100]; every region's gap is 1
    g = np.linspace(0, 1, n)
    x = np.array([[a, b] for a in g for b in g]) * [10, 100]
    d = preset(regions, gaps=np.zeros(len(x)), threshold=kw.pop("threshold", -100.0), **kw)
    d.fit(x, np.zeros(len(x)), x, np.ones(len(x)), list(fnames))
    return d


def test_two_feature_region_map(shown):
    regions = [{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 50.0},      # lower left
               {"lb1": 5.0, "ub1": 10.0, "lb2": 50.0, "ub2": 100.0},   # upper right, closed at both maxima
               {"lb1": 2.5, "ub1": 7.5, "lb2": 0.0, "ub2": 50.0}]      # overlaps the first
    d = two_feature_fit(regions, mode="Underfit", threshold=100.0)
    order = [(r["lb1"], r["lb2"]) for r in d.detected_region_stats]
    assert d.global_visualize(grid=5) is None
    fig = shown[0]
    ax_main = fig.axes[0]
    img = ax_main.images[0].get_array()
    grid_img = np.asarray(img)[::-1].T  # back to [point of feature 1, point of feature 2]
    expect = np.zeros((5, 5))
    for k, (lb1, lb2) in enumerate(order):
        r = next(r for r in regions if (r["lb1"], r["lb2"]) == (lb1, lb2))
        g1, g2 = np.linspace(0, 10, 5), np.linspace(0, 100, 5)
        m1 = (g1 >= r["lb1"]) & ((g1 <= r["ub1"]) if r["ub1"] == 10 else (g1 < r["ub1"]))
        m2 = (g2 >= r["lb2"]) & ((g2 <= r["ub2"]) if r["ub2"] == 100 else (g2 < r["ub2"]))
        expect[np.ix_(m1, m2)] = k % 5 + 1
    np.testing.assert_array_equal(grid_img, expect)
    assert ax_main.images[0].get_extent() == [0, 10, 0, 100]
    assert ax_main.get_title() == "Underfit Regions"
    assert [t.get_text() for t in ax_main.texts] == ["0", "1", "2"]
    cmap = ax_main.images[0].get_cmap()
    assert cmap.name == "Dark2withWhite" and cmap.N == 6
    dark2 = plt.get_cmap("Dark2").colors
    np.testing.assert_allclose(cmap(np.arange(6) / 5.0)[:, :3], [(1, 1, 1)] + list(dark2[:5]))


def test_two_feature_marginal_panels(shown):
    d = two_feature_fit([{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 50.0}], feature_names=[0, "b"],
                        fnames=[0, "b"])
    d.global_visualize(grid=5)
    fig = shown[0]
    ax_main, ax_bottom, ax_left = fig.axes
    assert ax_bottom.get_xlabel() == "0" and ax_left.get_ylabel() == "b"
    assert len(ax_bottom.containers) == 2 and len(ax_bottom.containers[0]) == 5
    assert len(ax_left.containers[0]) == 5
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    assert ax_left.get_shared_y_axes().joined(ax_left, ax_main)
    assert not ax_bottom.get_shared_y_axes().joined(ax_bottom, ax_main)
    # every gap is 0 and the threshold -100: with _sign -1 all samples are detected
    np.testing.assert_allclose([p.get_height() for p in ax_bottom.containers[1]],
                               [p.get_height() for p in ax_bottom.containers[0]])
    assert ax_main.get_subplotspec().get_geometry()[:2] == (2, 2)


def test_two_feature_colours_repeat_and_regions_without_grid_points(shown):
    regions = [{"lb1": float(k), "ub1": k + 1.0, "lb2": 0.0, "ub2": 100.0} for k in range(6)]
    regions.append({"lb1": 0.5, "ub1": 0.9, "lb2": 0.0, "ub2": 100.0})  # between grid points
    d = two_feature_fit(regions, n=21, threshold=-100.0)
    d.global_visualize(grid=11)
    img = np.asarray(shown[0].axes[0].images[0].get_array())[::-1].T
    values = {r["lb1"]: img[int(r["lb1"]), 0] for r in d.detected_region_stats if r["lb1"] >= 1}
    labels = [int(t.get_text()) for t in shown[0].axes[0].texts]
    assert labels == list(range(7))
    pos = {r["lb1"]: k for k, r in enumerate(d.detected_region_stats)}
    assert all(v == pos[lb] % 5 + 1 for lb, v in values.items())


@pytest.mark.parametrize("grid, two", [(0, False), (-3, False), (2.5, False), (True, False), ("10", False),
                                       (10 ** 7 + 1, False), (4001, True), (0, True)])
def test_grid_must_be_a_bounded_positive_integer(shown, grid, two):
    if two:
        d = two_feature_fit([{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 50.0}])
    else:
        d = one_feature_fit([rule(0, 5, 1.0)], [{"lb1": 0.0, "ub1": 5.0}], threshold=-1)
    with pytest.raises(ValueError, match="grid must be a positive integer"):
        d.global_visualize(grid=grid)
    assert plt.get_fignums() == [] and shown == []


@pytest.mark.parametrize("two", [False, True])
def test_a_figure_that_fails_midway_is_closed(shown, two):
    if two:
        d = two_feature_fit([{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 50.0}])
    else:
        d = one_feature_fit([rule(0, 5, 1.0)], [{"lb1": 0.0, "ub1": 5.0}], threshold=-1)
    d.score_diff = np.asarray(d.score_diff)[:-1]  # one gap short: the histogram panel refuses it
    with pytest.raises(ValueError, match="score_diff"):
        d.global_visualize(grid=5)
    assert plt.get_fignums() == [] and shown == []


def test_grid_accepts_numpy_integers_and_one_point(shown):
    d = two_feature_fit([{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 50.0}])
    d.global_visualize(grid=np.int64(1))
    assert np.asarray(shown[0].axes[0].images[0].get_array()).shape == (1, 1)
    d1 = one_feature_fit([rule(0, 5, 1.0)], [{"lb1": 0.0, "ub1": 5.0}], threshold=-1)
    d1.global_visualize(grid=np.int32(7))
    assert len(shown[1].axes[0].lines[0].get_xdata()) == 7


def test_slicing_positions_that_are_not_integers_are_a_type_error(shown):
    d = one_feature_fit([rule(0, 5, 1.0)], [{"lb1": 0.0, "ub1": 5.0}], threshold=-1)
    d.fidx = ["X0"]
    with pytest.raises(TypeError, match="fidx"):
        d.global_visualize()


class Lying(list):
    """A sequence whose len() says two while iterating it gives what it holds."""

    def __len__(self):
        return 2


def test_figure_reads_fidx_once(shown):
    # The branch follows the positions fidx holds, not what len() claims.
    d = one_feature_fit([rule(0, 5, 1.0)], [{"lb1": 0.0, "ub1": 5.0}], threshold=-1)
    d.fidx = Lying([0])
    assert len(d.fidx) == 2 and list(d.fidx) == [0]
    assert d.global_visualize(grid=5) is None
    assert len(shown[0].axes) == 2 and shown[0].axes[0].get_ylabel() == "MSE Gap"
    rec = d.diagnose_overfit()
    assert gp.OverfitGraph.plot_overfit({"value": rec}, grid=5) is None
    assert len(shown[1].axes) == 2


def test_visualize_argument_binding():
    d = preset([])
    with pytest.raises(TypeError):
        d.global_visualize((6, 5), 10, False, 1)
    with pytest.raises(TypeError):
        d.global_visualize((6, 5), figsize=(6, 5))
    with pytest.raises(TypeError):
        d.global_visualize(size=1)
