"""Reliability on Dask tables: the intervals and views equal memory's whatever the partitioning."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression

from orvex.diagnoser.reliability_evaluation import Reliability

dd = pytest.importorskip("dask.dataframe")
dask = pytest.importorskip("dask")


def _untidy(n, seed):
    """Numbers of several kinds: floats with missing values, whole numbers, flags, a near-constant column."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"a": rng.normal(size=n), "b": rng.integers(0, 5, size=n), "c": rng.random(n) < 0.3,
                      "d": np.where(rng.random(n) < 0.9, 1.0, rng.normal(size=n))})
    x.loc[rng.random(n) < 0.1, "a"] = np.nan
    y = np.nan_to_num(x["a"].to_numpy(), nan=0.5) * 2 + x["b"] + rng.normal(scale=0.3 + 0.2 * x["b"], size=n)
    return x, pd.Series(y, name="y")


def _parts(frame, cuts):
    """A Dask table cut at the given rows (partitions of unequal size)."""
    if not cuts:
        return dd.from_pandas(frame, npartitions=1)
    bounds = [0, *cuts, len(frame)]
    return dd.concat([dd.from_pandas(frame.iloc[a:b], npartitions=1) for a, b in zip(bounds, bounds[1:])])


def _views(rel):
    return {"result": rel.diagnose_result(), "psi": rel.diagnose_psi(0.9),
            "marginal": rel.diagnose_marginal("a", bins=5, threshold_ratio=1.1)}


def _same(got, want):
    assert got.keys() == want.keys()
    for k in want:
        g, w = got[k], want[k]
        if isinstance(w, dict):
            _same(g, w)
        elif isinstance(w, (list, np.ndarray)) and np.asarray(w).dtype.kind in "fc":
            np.testing.assert_allclose(np.asarray(g, dtype=float), np.asarray(w, dtype=float), rtol=1e-9, atol=1e-12)
        elif isinstance(w, float):
            assert g == pytest.approx(w, rel=1e-9, abs=1e-12), k
        else:
            assert list(np.atleast_1d(g)) == list(np.atleast_1d(w)), k


@pytest.fixture(scope="module")
def regression():
    tr_x, tr_y = _untidy(300, 1)
    te_x, te_y = _untidy(240, 2)
    model = HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(tr_x, tr_y)
    rel = Reliability(model, alpha=0.2, random_state=3)
    rel.fit(tr_x, tr_y, te_x, te_y)
    return model, tr_x, tr_y, te_x, te_y, rel


# One partition, and several of unequal size (one of a single row) read with a rank sample of
# 4 values, so that the quantile and the deciles come from the window pass, and a test table
# whose columns come in another order by name.
@pytest.mark.parametrize("train_cuts, test_cuts, most, reorder", [
    ([], [], 1024, False),
    ([20, 190], [7, 100, 101], 4, True),
])
def test_intervals_and_views_equal_memory(client, regression, train_cuts, test_cuts, most, reorder):
    model, tr_x, tr_y, te_x, te_y, mem = regression
    if reorder:
        te_x = te_x[["d", "c", "a", "b"]]
    rel = Reliability(model, alpha=0.2, random_state=3)
    with dask.config.set({"orvex.rank-sample": most}):
        rel.fit(_parts(tr_x, train_cuts), _parts(tr_y, train_cuts), _parts(te_x, test_cuts), _parts(te_y, test_cuts))
    assert rel.quantile == mem.quantile and rel.coverage == mem.coverage
    assert rel.bandwidth == pytest.approx(mem.bandwidth, rel=1e-12)
    lower, upper, cal = dask.compute(rel.lower, rel.upper, rel.calibration_index)
    np.testing.assert_allclose(lower, mem.lower, rtol=1e-12)
    np.testing.assert_allclose(upper, mem.upper, rtol=1e-12)
    np.testing.assert_array_equal(cal, np.sort(mem.calibration_index))
    _same(_views(rel), _views(mem))


@pytest.fixture(scope="module")
def classifier():
    tr_x, tr_y = _untidy(300, 5)
    te_x, te_y = _untidy(200, 6)
    label = lambda v: pd.Series(np.where(v > 1.5, "yes", "no"), name="y")  # noqa: E731
    model = HistGradientBoostingClassifier(max_iter=15, random_state=0).fit(tr_x, label(tr_y))
    rel = Reliability(model, random_state=2)
    rel.fit(tr_x, label(tr_y), te_x, label(te_y))
    return model, tr_x, label(tr_y), te_x, label(te_y), rel


def _classifier_views(rel):
    return {**_views(rel), "perf": rel.diagnose_perf(bins=5), "calibration": rel.diagnose_calibration()}


def test_calibration_and_views_of_a_classifier_equal_memory(client, classifier):
    model, tr_x, tr_y, te_x, te_y, mem = classifier
    train_cuts, test_cuts = [10, 140, 141], [90, 90]  # a test partition of no rows
    rel = Reliability(model, random_state=2)
    rel.fit(_parts(tr_x, train_cuts), _parts(tr_y, train_cuts), _parts(te_x, test_cuts), _parts(te_y, test_cuts))
    assert rel.brier == pytest.approx(mem.brier, rel=1e-12)
    assert rel.brier_calibrated == pytest.approx(mem.brier_calibrated, rel=1e-12)
    prob, cal = dask.compute(rel.prob_calibrated, rel.calibration_index)
    np.testing.assert_allclose(prob, mem.prob_calibrated, rtol=1e-12)
    np.testing.assert_array_equal(cal, np.sort(mem.calibration_index))
    _same(_classifier_views(rel), _classifier_views(mem))


# Prediction sets of three classes named by text, two of the test partitions a few rows long.
def test_prediction_sets_of_three_classes_equal_memory(client):
    test_cuts = [3, 120]
    tr_x, tr_y = _untidy(300, 7)
    te_x, te_y = _untidy(240, 8)
    label = lambda v: pd.Series(np.array(["low", "mid", "high"])[np.digitize(v, [0.5, 2.5])], name="y")  # noqa: E731
    model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(tr_x, label(tr_y))
    mem = Reliability(model, alpha=0.2, random_state=5)
    mem.fit(tr_x, label(tr_y), te_x, label(te_y))
    rel = Reliability(model, alpha=0.2, random_state=5)
    rel.fit(_parts(tr_x, [100]), _parts(label(tr_y), [100]), _parts(te_x, test_cuts), _parts(label(te_y), test_cuts))
    assert rel.classes == mem.classes and rel.quantile == mem.quantile
    sets, held = dask.compute(rel.prediction_set, rel.holdout_index)
    np.testing.assert_array_equal(sets, mem.prediction_set)
    np.testing.assert_array_equal(held, np.sort(mem.holdout_index))
    views = lambda r: {**_views(r), "perf": r.diagnose_perf(bins=4)}  # noqa: E731
    _same(views(rel), views(mem))


# Tables in memory beside Dask ones: each read as one partition, the answers memory's.
@pytest.mark.parametrize("on_dask", [(0, 0, 0, 1), (0, 1, 0, 1), (1, 1, 0, 0), (1, 0, 0, 1), (0, 0, 1, 0)])
@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("kind", ["regressor", "classifier"])
def test_tables_in_memory_beside_dask_tables_answer_as_memory(client, regression, classifier, kind, parts, on_dask):
    model, *tables, mem = regression if kind == "regressor" else classifier
    rel = Reliability(model, **({"alpha": 0.2, "random_state": 3} if kind == "regressor" else {"random_state": 2}))
    rel.fit(*[dd.from_pandas(t, npartitions=parts) if d else t for t, d in zip(tables, on_dask)])
    views = _views if kind == "regressor" else _classifier_views
    _same(views(rel), views(mem))


def test_a_missing_test_response_is_refused_naming_its_partition_and_row(client, regression):
    model, tr_x, tr_y, te_x, te_y, _ = regression
    te_y = te_y.copy()
    te_y[108] = np.nan
    with pytest.raises(ValueError, match="^partition 1 of test_y holds 1 missing value .*, the first at row 8;"):
        Reliability(model).fit(_parts(tr_x, [150]), _parts(tr_y, [150]), _parts(te_x, [100]), _parts(te_y, [100]))


@pytest.mark.parametrize("kind", ["regressor", "classifier", "sets"])
@pytest.mark.parametrize("short", ["train_x", "train_y", "test_x", "test_y"])
def test_a_response_of_another_length_is_refused_as_in_memory(client, regression, classifier, kind, short):
    model, *tables, _ = regression if kind == "regressor" else classifier
    tables = dict(zip(["train_x", "train_y", "test_x", "test_y"], tables))
    if kind == "sets":  # three classes named by text
        for side in ("train_y", "test_y"):
            tables[side] = pd.Series(np.array(["low", "mid", "high"])[np.arange(len(tables[side])) % 3], name="y")
        model = HistGradientBoostingClassifier(max_iter=5, random_state=0).fit(tables["train_x"], tables["train_y"])
    tables[short] = tables[short].iloc[:150]
    with pytest.raises(ValueError) as in_memory:
        Reliability(model).fit(*tables.values())
    assert str(in_memory.value).startswith(
        "train_y must hold one response per row of train_x: " if short.startswith("train") else
        "test_y must hold one response per row of test_x: ")
    with pytest.raises(ValueError) as on_dask:
        Reliability(model).fit(*(_parts(t, [100]) for t in tables.values()))
    assert str(on_dask.value) == str(in_memory.value)


# The columns' summaries (PSI edges, ranges) are merged at the first view that reads them and
# kept: any view order gives memory's answer, and a refit on other rows forgets them.
@pytest.mark.parametrize("kind", ["regressor", "sets"])
def test_views_in_any_order_and_after_a_refit_equal_memory(client, regression, kind):
    model, tr_x, tr_y, te_x, te_y, _ = regression
    if kind == "sets":
        label = lambda v: pd.Series(np.array(["low", "mid", "high"])[np.digitize(v, [0.5, 2.5])], name="y")  # noqa: E731
        tr_y, te_y = label(tr_y), label(te_y)
        model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(tr_x, tr_y)
    other_x, other_y = te_x.iloc[::-1].reset_index(drop=True) * 1.5, te_y.iloc[::-1].reset_index(drop=True)
    rel = Reliability(model, alpha=0.2, random_state=4)
    rel.fit(_parts(tr_x, [120]), _parts(tr_y, [120]), _parts(te_x, [50]), _parts(te_y, [50]))
    views = lambda r: {"marginal": r.diagnose_marginal("b", bins=4), "psi": r.diagnose_psi(1.0)}  # noqa: E731
    first = views(rel)  # the marginal before the shift view
    rel.fit(_parts(tr_x, [120]), _parts(tr_y, [120]), _parts(other_x, [70]), _parts(other_y, [70]))
    again = views(rel)
    for got, (x, y) in ((first, (te_x, te_y)), (again, (other_x, other_y))):
        mem = Reliability(model, alpha=0.2, random_state=4)
        mem.fit(tr_x, tr_y, x, y)
        _same(got, views(mem))


# The per-row results come from one pass per kind (the model runs once per row) and equal
# memory's, with a partition of no rows among them (text labels: an empty partition is no rows).
@pytest.mark.parametrize("kind, names, test_cuts", [
    ("regressor", ["prediction", "lower", "upper", "uncertainty"], [60, 60]),
    ("classifier", ["prob", "prob_calibrated", "uncertainty"], [60, 60, 61]),
])
def test_per_row_results_equal_memory(client, regression, classifier, kind, names, test_cuts):
    model, tr_x, tr_y, te_x, te_y, mem = regression if kind == "regressor" else classifier
    rel = Reliability(model, alpha=mem.alpha, random_state=mem.random_state)
    rel.fit(_parts(tr_x, [40]), _parts(tr_y, [40]), _parts(te_x, test_cuts), _parts(te_y, test_cuts))
    got = dask.compute(*[getattr(rel, k) for k in names])
    for k, g in zip(names, got):
        np.testing.assert_allclose(g, getattr(mem, k), rtol=1e-12, err_msg=k)


def _nullable(n, seed):
    """Pandas' nullable columns beside plain ones: Int64 and boolean with pd.NA, a float with NaN."""
    x, y = _untidy(n, seed)
    rng = np.random.default_rng(seed + 100)
    x["b"] = pd.array(x["b"], dtype="Int64")
    x.loc[rng.random(n) < 0.1, "b"] = pd.NA
    x["c"] = pd.array(x["c"], dtype="boolean")
    x.loc[rng.random(n) < 0.05, "c"] = pd.NA
    return x, y


# Parquet folders as a user reads them: files holding a column the model never read and the
# response beside the features, the test columns selected in another order, the response read
# apart from its own file list; and pandas' nullable columns read through the same folders.
@pytest.mark.parametrize("kind, select", [
    ("regressor", "in order"), ("regressor", "reordered"), ("classifier", "target apart"),
    ("nullable", "reordered"),
])
def test_parquet_folders_equal_memory(client, tmp_path, regression, classifier, kind, select):
    pytest.importorskip("pyarrow")
    if kind == "nullable":
        tr_x, tr_y = _nullable(300, 11)
        te_x, te_y = _nullable(240, 12)
        model = HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(tr_x.astype(float), tr_y)
        kw = {"alpha": 0.2, "random_state": 3}
    else:
        model, tr_x, tr_y, te_x, te_y, mem = regression if kind == "regressor" else classifier
        kw = {"alpha": mem.alpha, "random_state": mem.random_state}
    mem = Reliability(model, **kw)
    mem.fit(tr_x, tr_y, te_x, te_y)
    sides = []
    for name, x, y, files in (("train", tr_x, tr_y, 3), ("test", te_x, te_y, 4)):
        folder = str(tmp_path / name)
        dd.from_pandas(x.assign(unused=1.0, y=y.to_numpy()), npartitions=files).to_parquet(folder)
        table = dd.read_parquet(folder)
        columns = list(x.columns)[::-1] if select == "reordered" and name == "test" else list(x.columns)
        target = dd.read_parquet(folder, columns=["y"])["y"] if select == "target apart" else table["y"]
        sides += [table[columns], target]
    rel = Reliability(model, **kw)
    rel.fit(*sides)
    views = _classifier_views if kind == "classifier" else _views
    _same(views(rel), views(mem))


class NeverAsked(LinearRegression):
    """Fails if asked to predict: a refusal in its place came before any pass."""

    def predict(self, x):
        raise AssertionError("the model was asked to predict")


@pytest.mark.parametrize("dtype", ["category", "str"])
@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("side", ["train_x", "test_x"])
def test_a_text_column_is_refused_from_its_dtype_before_any_pass(client, side, parts, dtype):
    tr_x, tr_y = _untidy(300, 1)
    te_x, te_y = _untidy(240, 2)
    model = NeverAsked().fit(tr_x.fillna(0), tr_y)
    spoiled = tr_x if side == "train_x" else te_x
    spoiled["d"] = pd.Series(np.where(spoiled["b"] > 2, "central", "edge")).astype(dtype)
    spoiled.loc[:99, "d"] = None
    words = []
    for tables in [(tr_x, tr_y, te_x, te_y), [dd.from_pandas(t, npartitions=parts) for t in (tr_x, tr_y, te_x, te_y)]]:
        with pytest.raises(ValueError) as refused:
            Reliability(model).fit(*tables)
        words.append(str(refused.value))
    assert words[1] == words[0]
    assert words[0].startswith(side + " column 3 ('d') must hold numbers: row 100 holds '")
