"""What a classifier's scores read: ACC, F1 and the class axes take the model's own `predict`, the
probabilities serve AUC, log-loss and the residual 1 - p(true class); probabilities whose rows do not sum
to 1 and a two-class model without predict_proba are refused in our words, in memory and on Dask alike."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.pipeline import make_pipeline
from sklearn.svm import SVC, LinearSVC

from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance, PerformanceComp

N = 450


def untidy(seed=1):
    """Floats with missing values, nullable whole numbers with pd.NA, a flag; three classes of text labels."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "a": rng.normal(size=N),
        "b": pd.array(rng.integers(-2, 3, N), dtype="Int64"),
        "c": rng.normal(size=N),
        "flag": (rng.random(N) < 0.3).astype(float),
    })
    signal = x["a"] + 0.5 * x["b"].astype(float) + x["c"] + rng.normal(scale=0.8, size=N)
    x.loc[::19, "a"] = np.nan
    x.loc[::23, "b"] = pd.NA
    y = pd.Series(np.array(["low", "mid", "high"])[np.digitize(signal, [-0.8, 0.8])], name="grade")
    return x, y


# Models at module level, so the workers unpickle them by name.
class Loose(LogisticRegression):
    """Probabilities that are scores, not probabilities: each row sums to 1.3."""

    def fit(self, x, y):
        return super().fit(np.nan_to_num(np.asarray(x, float)), y)

    def predict(self, x):
        return super().predict(np.nan_to_num(np.asarray(x, float)))

    def predict_proba(self, x):
        return 1.3 * super().predict_proba(np.nan_to_num(np.asarray(x, float)))


class NoProba(LinearSVC):
    def fit(self, x, y):
        return super().fit(np.nan_to_num(np.asarray(x, float)), y)

    def predict(self, x):
        return super().predict(np.nan_to_num(np.asarray(x, float)))


@pytest.fixture(scope="module")
def svc():
    """An SVC whose predict is not the argmax of its predict_proba on some rows."""
    x, y = untidy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # probability=True's deprecation
        model = make_pipeline(SimpleImputer(), SVC(probability=True, random_state=0)).fit(x.astype(float), y)
    pred = model.predict(x.astype(float))
    proba = model.predict_proba(x.astype(float))
    argmax = model.classes_[proba.argmax(axis=1)]
    assert (pred != argmax).sum() >= 3  # the case holds what it is there for
    truth = np.searchsorted(model.classes_, np.asarray(y))
    residual = 1 - proba[np.arange(N), truth]
    return model, x, y, pred, residual


def worst(residual, share):
    """Largest residual first, equal residuals earlier row first."""
    return np.argsort(-residual, kind="stable")[: int(len(residual) * share)]


@pytest.mark.native
def test_accuracy_and_class_axes_read_the_models_predict(svc):
    model, x, y, pred, residual = svc
    y_arr = np.asarray(y)
    res = Resilience(model)
    res.fit(x, y)
    assert res.none_performance == pytest.approx(accuracy_score(y_arr, pred), abs=1e-12)
    for share, got in zip(res.res_index, res.res_list):
        rows = worst(residual, share)
        assert got == pytest.approx(accuracy_score(y_arr[rows], pred[rows]), abs=1e-12), share

    rob = RobustnessEvaluation(model)
    rob.fit(x, y)
    assert rob.diagnose_perf()["performance"][0] == pytest.approx(accuracy_score(y_arr, pred), abs=1e-12)
    w = rob.diagnose_perf_worst(0.3)
    rows = np.argsort(-residual, kind="stable")[: w["n_worst"]]
    assert w["performance"][0] == pytest.approx(accuracy_score(y_arr[rows], pred[rows]), abs=1e-12)

    ra = ResidualAnalysis(model, target_name="grade")
    ra.fit(x, y)
    np.testing.assert_array_equal(ra.prediction, pred)
    np.testing.assert_array_equal(ra.diagnose_residual("grade_predict")["x"], pred)
    np.testing.assert_allclose(ra.residual, residual, rtol=0, atol=1e-12)


@pytest.mark.parametrize("parts", [1, 7])
def test_accuracy_on_dask_reads_predict_as_memory_does(client, svc, parts):
    dd = pytest.importorskip("dask.dataframe")
    model, x, y, pred, _ = svc
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y)
    got.fit(dd.from_pandas(x, npartitions=parts), dd.from_pandas(y, npartitions=parts))
    assert got.none_performance == pytest.approx(accuracy_score(np.asarray(y), pred), abs=1e-12)
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-12)
    np.testing.assert_allclose(got.auc_list, mem.auc_list, rtol=1e-9)


NOT_SUMMING = r"predict_proba of Loose gave a row of probabilities summing to 1\.3, not 1"


def loose_tables():
    x, y = untidy()
    return Loose(max_iter=500).fit(x.astype(float), y), x, y


REFUSING = {
    "Resilience": lambda m, x, y: Resilience(m).fit(x, y),
    "RobustnessEvaluation": lambda m, x, y: RobustnessEvaluation(m).fit(x, y),
    "Performance": lambda m, x, y: Performance(m).fit(x, y, x, y),
}


@pytest.mark.native
@pytest.mark.parametrize("cls", sorted(REFUSING))
def test_probabilities_that_do_not_sum_to_one_are_refused_at_fit(cls):
    model, x, y = loose_tables()
    with pytest.raises(ValueError, match=NOT_SUMMING):
        REFUSING[cls](model, x, y)


@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("cls", ["Resilience", "Performance"])
def test_probabilities_that_do_not_sum_to_one_are_refused_on_dask_in_memorys_words(client, cls, parts):
    dd = pytest.importorskip("dask.dataframe")
    model, x, y = loose_tables()
    with pytest.raises(ValueError, match=NOT_SUMMING):
        REFUSING[cls](model, dd.from_pandas(x, npartitions=parts), dd.from_pandas(y, npartitions=parts))


def two_class_tables():
    x, y = untidy()
    y = (y == "high").astype(int)
    return NoProba().fit(x.astype(float), y), x, y


WITHOUT_PROBA = {
    "Performance": lambda m, x, y: Performance(m).fit(x, y, x, y),
    "PerformanceComp": lambda m, x, y: PerformanceComp({"svm": m}).fit(x, y, x, y),
    "Reliability": lambda m, x, y: Reliability(m).fit(x, y, x, y),
    "RobustnessEvaluation": lambda m, x, y: RobustnessEvaluation(m).fit(x, y),
}


@pytest.mark.native
@pytest.mark.parametrize("cls", sorted(WITHOUT_PROBA))
def test_two_class_model_without_predict_proba_is_named_in_our_words(cls):
    model, x, y = two_class_tables()
    with pytest.raises(AttributeError, match=r"probability of each class .*\[0, 1\], but NoProba has no predict_proba"):
        WITHOUT_PROBA[cls](model, x, y)


@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("cls", ["Performance", "Reliability"])
def test_two_class_model_without_predict_proba_on_dask_is_memorys_refusal(client, cls, parts):
    dd = pytest.importorskip("dask.dataframe")
    model, x, y = two_class_tables()
    with pytest.raises(AttributeError) as mem:
        WITHOUT_PROBA[cls](model, x, y)
    with pytest.raises(AttributeError) as got:
        WITHOUT_PROBA[cls](model, dd.from_pandas(x, npartitions=parts), dd.from_pandas(y, npartitions=parts))
    assert str(got.value) == str(mem.value) and "but NoProba has no predict_proba" in str(got.value)
