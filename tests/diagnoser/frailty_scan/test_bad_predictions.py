"""Predictions that are NaN, infinite or not numbers are refused before they are scored."""
import re

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

METHODS = ["histogram", "hdr", "tree", "xgb"]
SLICERS = ["HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"]


class Faulty(RegressorMixin, BaseEstimator):
    """Predicts x0 (off by 3 where x0 > 1); `bad` replaces the rows whose column 2 is 1."""

    def __init__(self, bad=np.nan):
        self.bad = bad

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        pred = x[:, 0] + 3.0 * (x[:, 0] > 1)
        if isinstance(self.bad, str):
            return np.full(len(x), self.bad)
        pred[x[:, 2] == 1] = self.bad
        return pred


def _data(test_marked=53, train_marked=0):
    rng = np.random.default_rng(1)
    train = rng.normal(size=(400, 3))
    test = rng.normal(size=(500, 3))
    train[:, 2] = 0
    test[:, 2] = 0
    test[:test_marked, 2] = 1
    # marked training rows where the regions lie, so a query predicts them
    train[np.argsort(-train[:, 0])[:train_marked], 2] = 1
    return train, train[:, 0], test, test[:, 0]


@pytest.mark.parametrize("bad, text", [
    (np.nan, "the model predicted NaN for 53 of 500 test rows"),
    (np.inf, "the model predicted an infinite value for 53 of 500 test rows"),
    (-np.inf, "the model predicted an infinite value for 53 of 500 test rows"),
    ("a", "the model's predictions must be numbers, got dtype '<U1'"),
])
@pytest.mark.parametrize("method", METHODS)
def test_weakspot_refuses_bad_searched_predictions(method, bad, text):
    ws = fs.WeakSpot(Faulty(bad), method=method)
    ws.fit(*_data(), use_test=True)
    with pytest.raises(ValueError, match=re.escape(text)):
        ws.diagnose_result("X0")
    with pytest.raises(ValueError, match=re.escape(text)):
        ws.diagnose_result("X0", "X1")


@pytest.mark.parametrize("cls", SLICERS)
def test_slicers_name_the_training_rows_when_they_are_searched(cls):
    train, train_y, test, test_y = _data(test_marked=0, train_marked=7)
    slicer = getattr(fs, cls)(Faulty())
    with pytest.raises(ValueError, match=re.escape("the model predicted NaN for 7 of 400 training rows")):
        slicer.fit(train, train_y, test, test_y, fnames=["X0"], use_test=False)


@pytest.mark.parametrize("method", METHODS)
def test_the_other_sides_region_rows_are_refused_when_predicted(method):
    # the test rows are sound, the training rows inside the weak regions are not
    ws = fs.WeakSpot(Faulty(), method=method)
    ws.fit(*_data(test_marked=0, train_marked=30), use_test=True)
    with pytest.raises(ValueError, match=r"the model predicted NaN for [1-9]\d* of \d+ training rows"):
        ws.diagnose_result("X0")


class TextClassifier(ClassifierMixin, BaseEstimator):
    def fit(self, x, y):
        self.classes_ = np.array(["no", "yes"])
        return self

    def predict(self, x):
        return np.where(np.asarray(x)[:, 0] > 0, "yes", "no")


def test_a_classifier_may_predict_text_labels():
    train, _, test, _ = _data(test_marked=0)
    label = lambda x: np.where(x[:, 0] > 0.5, "yes", "no")  # noqa: E731
    ws = fs.WeakSpot(TextClassifier().fit(train, label(train)), method="histogram")
    ws.fit(train, label(train), test, label(test))
    assert ws.diagnose_result("X0")["score_name"] == "ACC"


@pytest.mark.parametrize("bad, text", [
    (np.nan, "the model predicted NaN for 53 of 500 test rows"),
    (np.inf, "the model predicted an infinite value for 53 of 500 test rows"),
    ("a", "the model's predictions must be numbers, got dtype '<U1'"),
])
def test_manual_slicing_refuses_bad_predictions(bad, text):
    ms = fs.ManualSlicing(Faulty(bad))
    with pytest.raises(ValueError, match=re.escape(text)):
        ms.fit(*_data(), slice_config={"X0": {"lb": -np.inf, "ub": np.inf}})
    train, train_y, test, test_y = _data(test_marked=0, train_marked=7)
    if not isinstance(bad, str):
        with pytest.raises(ValueError, match=re.escape(text.replace("53 of 500 test", "7 of 400 training"))):
            ms.fit(train, train_y, test, test_y, slice_config={"X0": {"lb": -np.inf, "ub": np.inf}})


class _ArrayOnly:
    """Scores that numpy can read but that have no len(): the door cannot count them."""

    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def __array__(self, dtype=None, copy=None):
        return self.values


@pytest.mark.parametrize("cls, call", [
    ("HistogramSlicing", lambda s, x: s.get_rule_list(x, _ArrayOnly(np.ones(3)), 0, 1)),
    ("HistogramSlicing", lambda s, x: s.evaluate_slice(x, _ArrayOnly(np.ones(3)), 0, 1)),
    ("HistogramSlicing", lambda s, x: s._fit1d(x, _ArrayOnly(np.ones(3)))),
    ("HDRSlicing", lambda s, x: s._fit1d(x, _ArrayOnly(np.ones(3)))),
])
def test_scores_without_a_length_are_still_matched_to_x(cls, call):
    train, train_y, test, test_y = _data(test_marked=0)
    slicer = getattr(fs, cls)(Faulty())
    slicer.fit(train, train_y, test, test_y, fnames=["X0"])
    with pytest.raises(ValueError, match="x and scores must have the same length"):
        call(slicer, test[:, 0])
