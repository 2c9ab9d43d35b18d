import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from orvex.diagnoser import frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class Recorder(RegressorMixin, BaseEstimator):
    """Predicts the sum of the columns and records the row count of every call."""

    def __init__(self, refuse_empty=False):
        self.refuse_empty = refuse_empty

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x)
        self.calls_ = getattr(self, "calls_", []) + [len(x)]
        if self.refuse_empty and len(x) == 0:
            raise ValueError("Found array with 0 sample(s)")
        return x.sum(axis=1)


class Ones(ClassifierMixin, BaseEstimator):
    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.ones(len(x), dtype=int)


class Plain(BaseEstimator):
    """Neither a regressor nor a classifier."""

    def predict(self, x):
        return np.zeros(len(x))


def fp_config():
    return {"score_name": "FP rate", "greater_is_better": False,
            "score_func": lambda label, pred: ((np.ravel(label) == 0) & (np.ravel(pred) == 1)).astype(int)}


rng = np.random.default_rng(1)
X = rng.uniform(0, 1, size=(300, 6))
Y = X.sum(axis=1) + rng.normal(scale=0.2, size=300)


def test_class_layout_docstring_and_signatures():
    cls = fs.ManualSlicing
    assert cls.__bases__ == (object,)
    assert [k for k in vars(cls) if callable(vars(cls)[k])] == ["__init__", "evaluate", "fit"]
    lines = cls.__doc__.splitlines()
    assert lines[:4] == ["Specify a weak region by manually specifying a slice condition.", "", "Example",
                         "----------"]
    assert str(inspect.signature(cls)) == "(estimator, feature_names=None, score_config=None)"
    assert str(inspect.signature(cls.evaluate)) == "(self, x, y, slice_config)"
    assert str(inspect.signature(cls.fit)) == "(self, train_x, train_y, test_x, test_y, slice_config)"


@pytest.mark.parametrize("estimator,config,name,sign", [
    (Recorder(), None, "MSE", -1),
    (Ones(), None, "ACC", 1),
    (Ones(), fp_config(), "FP rate", -1),
])
def test_score_rule(estimator, config, name, sign):
    s = fs.ManualSlicing(estimator, score_config=config)
    assert (s.score_name, s._sign, s.score_config) == (name, sign, config)
    assert not hasattr(s, "threshold_ratio")


def test_neither_kind_fails_on_evaluate_after_names_are_set():
    s = fs.ManualSlicing(Plain())
    assert not hasattr(s, "score_name")
    with pytest.raises(TypeError, match="^the estimator must be a regressor or a classifier, or a score_config"):
        s.evaluate(X, Y, {})
    assert s.feature_names == [f"X{i}" for i in range(6)]


def test_missing_config_key_keeps_earlier_attributes():
    cfg = fp_config()
    del cfg["score_func"]
    s = fs.ManualSlicing.__new__(fs.ManualSlicing)
    with pytest.raises(KeyError, match="score_func"):
        s.__init__(Ones(), score_config=cfg)
    assert (s.score_name, s._sign) == ("FP rate", -1)


@pytest.mark.parametrize("config", [
    {},
    {"X2": {"lb": 0, "ub": 0.2}},
    {"X2": {"lb": 0, "ub": 0.2}, "X5": {"lb": -np.inf, "ub": 0.8}},
    {"X5": {"lb": -np.inf, "ub": 0.8}, "X2": {"lb": 0, "ub": 0.2}},
    {"X0": {"lb": 0.5, "ub": np.inf}},
])
def test_evaluate_matches_half_open_masks(config):
    s = fs.ManualSlicing(Recorder())
    score, support = s.evaluate(X, Y, config)
    mask = np.ones(len(X), bool)
    for name, b in config.items():
        j = int(name[1:])
        mask &= (X[:, j] >= b["lb"]) & (X[:, j] < b["ub"])
    assert support == mask.sum() and isinstance(support, int)
    assert score == pytest.approx(np.mean((Y[mask] - X[mask].sum(axis=1)) ** 2), rel=1e-12)
    assert np.array_equal(s.scores, (Y - X.sum(axis=1)) ** 2)


def test_upper_bound_and_nan_are_outside():
    x = np.array([[0.0], [1.0], [2.0], [np.nan]])
    y = np.zeros(4)
    s = fs.ManualSlicing(Recorder())
    assert s.evaluate(x, y, {"X0": {"lb": 0, "ub": 2}})[1] == 2  # 2 is the maximum and still outside
    assert s.evaluate(x, y, {"X0": {"lb": -np.inf, "ub": np.inf}})[1] == 3


def test_float32_column_is_compared_in_its_own_type():
    # float32(0.7) lies just below the double 0.7, yet numpy compares it as equal to the bound.
    x = np.array([[0.7], [0.1], [0.5]], dtype=np.float32)
    s = fs.ManualSlicing(Recorder())
    for data in (x, pd.DataFrame(x)):
        assert s.evaluate(data, np.zeros(3), {"X0": {"lb": 0.1, "ub": 0.7}})[1] == ((x >= 0.1) & (x < 0.7)).sum() == 2


@pytest.mark.parametrize("refuse_empty", [False, True])
def test_empty_slice_gives_nan_without_predicting_zero_rows(refuse_empty):
    est = Recorder(refuse_empty=refuse_empty)
    s = fs.ManualSlicing(est)
    score, support = s.evaluate(X, Y, {"X1": {"lb": 0.7, "ub": 0.3}})
    assert np.isnan(score) and support == 0
    assert est.calls_ == [len(X)]
    result = s.fit(X, Y, X, Y, {"X1": {"lb": 5, "ub": 6}})
    assert result["#Train"] == 0 and result["#Test"] == 0
    assert np.isnan(result["train_MSE"]) and np.isnan(result["test_MSE"])
    assert 0 not in est.calls_


def test_evaluate_on_data_without_rows():
    est = Recorder(refuse_empty=True)
    s = fs.ManualSlicing(est)
    score, support = s.evaluate(np.empty((0, 3)), np.empty(0), {"X0": {"lb": 0, "ub": 1}})
    assert np.isnan(score) and support == 0 and len(s.scores) == 0
    assert getattr(est, "calls_", []) == []


def test_fit_series_order_evaluation_order_and_scores():
    order = []

    class Traced(fs.ManualSlicing):
        def evaluate(self, x, y, slice_config):
            order.append(len(x))
            return super().evaluate(x, y, slice_config)

    s = Traced(Recorder())
    train_x, train_y, test_x, test_y = X[:200], Y[:200], X[200:], Y[200:]
    result = s.fit(train_x, train_y, test_x, test_y, {"X2": {"lb": 0, "ub": 0.5}})
    assert order == [100, 200]
    assert list(result.index) == ["#Train", "#Test", "train_MSE", "test_MSE"]
    assert result.dtype == float
    assert result["#Train"] == (train_x[:, 2] < 0.5).sum()
    assert len(s.scores) == 200


@pytest.mark.parametrize("result,message", [
    ((1.0, 5, "extra"), "too many values to unpack (expected 2)"),
    ((1.0,), "not enough values to unpack (expected 2, got 1)"),
    (iter([1.0]), "not enough values to unpack (expected 2, got 1)"),
])
def test_an_overridden_evaluate_is_unpacked_as_python_does(result, message):
    class Odd(fs.ManualSlicing):
        def evaluate(self, x, y, slice_config):
            return result

    with pytest.raises(ValueError) as err:
        Odd(Recorder()).fit(X[:200], Y[:200], X[200:], Y[200:], {"X2": {"lb": 0, "ub": 0.5}})
    assert str(err.value) == message


def test_fit_with_score_config_labels():
    y = rng.integers(0, 2, len(X))
    s = fs.ManualSlicing(Ones(), score_config=fp_config())
    result = s.fit(X, y, X, y, {"X2": {"lb": 0, "ub": 0.2}, "X5": {"lb": -np.inf, "ub": 0.8}})
    assert list(result.index) == ["#Train", "#Test", "train_FP rate", "test_FP rate"]
    mask = (X[:, 2] < 0.2) & (X[:, 5] < 0.8)
    assert result["test_FP rate"] == pytest.approx(np.mean(y[mask] == 0))


def test_feature_names_default_once_and_list_copies():
    s = fs.ManualSlicing(Recorder())
    s.evaluate(X[:, :3], Y, {})
    s.evaluate(X, Y, {})
    assert s.feature_names == ["X0", "X1", "X2"]
    s = fs.ManualSlicing(Recorder(), feature_names=("a", "b", "a", "c", "d", "e"))
    _, support = s.evaluate(X, Y, {"a": {"lb": 0.5, "ub": 1.0}})
    assert s.feature_names == ["a", "b", "a", "c", "d", "e"]
    assert support == (X[:, 0] >= 0.5).sum()


def test_pandas_input_by_position():
    df = pd.DataFrame(X, index=np.arange(300)[::-1] + 1000)
    s = fs.ManualSlicing(Recorder())
    score, support = s.evaluate(df, pd.Series(Y, index=df.index), {"X1": {"lb": 0.2, "ub": 0.4}})
    mask = (X[:, 1] >= 0.2) & (X[:, 1] < 0.4)
    assert support == mask.sum()
    assert score == pytest.approx(np.mean((Y[mask] - X[mask].sum(axis=1)) ** 2))


@pytest.mark.parametrize("config,error", [
    ({"nope": {"lb": 0, "ub": 1}}, ValueError),
    ({"X0": {"lb": None, "ub": 1}}, TypeError),
])
def test_bad_slice_configs(config, error):
    s = fs.ManualSlicing(Recorder(), feature_names=None)
    with pytest.raises(error):
        s.evaluate(X, Y, config)


SLICE_FORM = 'must be {"lb": ..., "ub": ...} or "(missing)" (its rows missing a value), not '
CONFIG_FORM = 'slice_config must be a dict of feature name to slice, e.g. {"X2": {"lb": 0, "ub": 0.2}, "X5": "(missing)"}; got '


@pytest.mark.parametrize("config, error, message", [
    (["X0"], TypeError, CONFIG_FORM + "['X0']"),
    ([{"X0": {"lb": 0, "ub": 1}}], TypeError, CONFIG_FORM + "[{'X0': {'lb': 0, 'ub': 1}}]"),
    ((("X0", {"lb": 0, "ub": 1}),), TypeError, CONFIG_FORM + "(('X0', {'lb': 0, 'ub': 1}),)"),
    (None, TypeError, CONFIG_FORM + "None"),
    ({"X0": [0, 0.5]}, TypeError, "the slice of feature 'X0' " + SLICE_FORM + "[0, 0.5]"),
    ({"X0": (0, 0.5)}, TypeError, "the slice of feature 'X0' " + SLICE_FORM + "(0, 0.5)"),
    ({"X0": {"ub": 1}}, ValueError, "the slice of feature 'X0' " + SLICE_FORM + "{'ub': 1}"),
    ({"X0": {"lb": 0, "ub": 1}, "X1": "missing"}, TypeError, "the slice of feature 'X1' " + SLICE_FORM + "'missing'"),
])
def test_a_slice_config_of_another_form_is_refused_naming_the_form(config, error, message):
    """A list (or bounds as a list) failed in Python's words: "list indices must be integers"."""
    rec = Recorder()
    s = fs.ManualSlicing(rec, feature_names=None)
    with pytest.raises(error) as e:
        s.evaluate(X, Y, config)
    assert str(e.value) == message
    with pytest.raises(error) as e:
        s.fit(X, Y, X, Y, config)
    assert str(e.value) == message
    assert not hasattr(rec, "calls_")  # refused before any prediction


@pytest.mark.parametrize("y", [Y[:10], np.float64(1.0), None])
def test_responses_must_match_the_rows(y):
    s = fs.ManualSlicing(Recorder())
    with pytest.raises(ValueError, match="y must hold one response per row of x"):
        s.evaluate(X, y, {"X0": {"lb": 0, "ub": 0.5}})


def test_more_names_than_columns_is_an_index_error():
    s = fs.ManualSlicing(Recorder(), feature_names=["a", "b", "c"])
    with pytest.raises(IndexError):
        s.evaluate(X[:, :2], Y, {"c": {"lb": 0, "ub": 1}})
