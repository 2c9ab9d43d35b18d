"""RobustnessEvaluation on classifiers of three or more classes: ACC and AUC (one class
against the rest, macro) under each noise level, against scikit-learn."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, roc_auc_score
from sklearn.svm import LinearSVC

from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation, RobustnessGraph

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

CASES = {
    "3 text": ["setosa", "versicolor", "virginica"],
    "4 int": [3, 10, 20, 40],
    "7 category": ["a1", "b2", "c3", "d4", "e5", "f6", "g7"],
}


def table(labels, n=600, seed=4):
    rng = np.random.default_rng(seed)
    k = len(labels)
    x = rng.normal(size=(n, 3))
    idx = np.argmax(2 * x[:, :1] * np.arange(k) - 0.4 * np.arange(k) ** 2 + rng.normal(size=(n, k)), axis=1)
    idx[:k] = np.arange(k)
    y = np.asarray(labels)[idx]
    return x, (pd.Series(pd.Categorical(y, categories=labels)) if isinstance(labels[0], str) and k == 7 else y)


def perturbed(x, cols, step, seed, level):
    rng = np.random.default_rng(seed)
    z = None
    for _ in range(level):
        z = rng.standard_normal((len(x), len(cols)))
    xx = x.copy()
    if level:
        xx[:, cols] += level * step * x[:, cols].std(axis=0) * z
    return xx


@pytest.mark.parametrize("labels", list(CASES.values()), ids=list(CASES))
def test_acc_and_auc_per_noise_level(labels):
    x, y = table(labels)
    model = LogisticRegression(max_iter=2000).fit(x, y)
    obj = RobustnessEvaluation(model, perturb_features=["X0", "X2"], step=0.3, random_state=3)
    obj.fit(x, y)
    out = obj.diagnose_perf()
    assert out["y_label"] == "ACC"
    assert list(out) == ["title", "x_label", "y_label", "noise_levels", "performance", "AUC", "auc_note", "features"]
    assert out["auc_note"] is None
    for level in (0, 4, 10):
        xx = perturbed(x, [0, 2], 0.3, 3, level)
        prob = model.predict_proba(xx)
        best = model.classes_[np.argmax(prob, axis=1)]
        assert out["performance"][level] == pytest.approx(accuracy_score(y, best), rel=1e-12)
        assert out["AUC"][level] == pytest.approx(
            roc_auc_score(y, prob, multi_class="ovr", average="macro", labels=model.classes_), rel=1e-12)
    assert out["performance"][10] < out["performance"][0]

    worst = obj.diagnose_perf_worst(worst_ratio=0.2)
    prob = model.predict_proba(x)
    true = np.searchsorted(model.classes_, np.asarray(y))
    err = 1 - prob[np.arange(len(x)), true]
    rows = np.argsort(-err, kind="stable")[:worst["n_worst"]]
    assert worst["n_worst"] == 120 and worst["y_label"] == "ACC"
    yw = np.asarray(y)[rows]
    assert worst["performance"][0] == pytest.approx(
        accuracy_score(yw, model.classes_[np.argmax(prob[rows], axis=1)]), rel=1e-12)
    if set(yw) == set(model.classes_):
        assert worst["AUC"][0] == pytest.approx(
            roc_auc_score(yw, prob[rows], multi_class="ovr", average="macro", labels=model.classes_), rel=1e-12)
        assert worst["auc_note"] is None
    else:  # a class with no row among the worst has no curve, and a sentence naming it
        assert np.isnan(worst["AUC"][0])
        absent = [c for c in model.classes_.tolist() if c not in set(yw.tolist())]
        assert worst["auc_note"].startswith("AUC (one class against the rest) is not defined: no row scored here is of ")
        assert all(repr(c) in worst["auc_note"] for c in absent)

    RobustnessGraph.plot_perf({"value": out})
    ax = plt.gcf().axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["ACC", "AUC (one-vs-rest macro)"]
    assert ax.get_ylabel() == "ACC and AUC"


def test_a_two_class_refit_forgets_the_classes():
    x, y = table(["a", "b", "c"])
    obj = RobustnessEvaluation(LogisticRegression(max_iter=2000).fit(x, y), step=0.1)
    obj.fit(x, y)
    assert "AUC" in obj.diagnose_perf()
    two = y == "a"
    obj.estimator = LogisticRegression(max_iter=2000).fit(x, two)
    obj.fit(x, two)
    out = obj.diagnose_perf()
    assert out["y_label"] == "AUC" and "AUC" not in out and not hasattr(obj, "probabilities")


@pytest.mark.parametrize("model, y, error, text", [
    (LinearSVC(), ["a", "b", "c"], TypeError,
     "RobustnessEvaluation scores ACC and AUC by the model's probability of each class ['a', 'b', 'c'], but "
     "LinearSVC has no predict_proba"),
    (LogisticRegression(max_iter=2000), ["a", "b", "zulu"], ValueError,
     "y holds the label 'zulu', which is not one of the model's classes ['a', 'b', 'c']"),
])
def test_refusals_name_the_labels(model, y, error, text):
    x, labels = table(["a", "b", "c"])
    model.fit(x, labels)
    given = np.where(labels == "c", y[2], labels)
    with pytest.raises(error) as refused:
        RobustnessEvaluation(model).fit(x, given)
    assert str(refused.value) == text
