"""The gap facades on Dask tables: the nearest training rows found across partitions, and the regions, tables and
records equal to those of the same tables in memory, on a real scheduler and two worker processes."""
import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import PolynomialFeatures

dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")

from orvex.diagnoser.gap_probe import HistogramDetector, OverFit, OverFitComp, TreeDetector, UnderFit  # noqa: E402


def regressor(degree=2):
    """A missing value read as 0; the library's classes, which the workers unpickle by name."""
    return make_pipeline(SimpleImputer(strategy="constant", fill_value=0), PolynomialFeatures(degree),
                         LinearRegression())


def tables(kind, ties, n=420, seed=0):
    """Train and test halves of unequal size. "ties": features on a grid of few values, so that many training rows
    lie at one distance from a test row, in different partitions. Otherwise untidy: a whole-valued feature, a
    float one with missing values (rows missing it form the "(missing)" cell), a category."""
    rng = np.random.default_rng(seed)
    if ties:
        x = pd.DataFrame({"a": rng.integers(0, 4, n).astype(float), "b": rng.integers(0, 3, n).astype(float)})
    else:
        x = pd.DataFrame({"a": rng.integers(0, 5, n).astype(float), "b": rng.normal(size=n),
                          "c": pd.Categorical(rng.integers(0, 3, n))})
        x.loc[::11, "b"] = np.nan
        x.loc[::17, "a"] = np.nan
    signal = x["a"].fillna(0) + x["b"].fillna(0)
    if kind == "regression":
        y = pd.Series(signal + rng.normal(scale=np.where(x["b"].fillna(0) > 0.5, 2.0, 0.3)), name="y")
        model = regressor()
    else:
        y = pd.Series((signal + rng.normal(size=n) > 1.5).astype(int), name="y")
        model = make_pipeline(SimpleImputer(strategy="constant", fill_value=0), LogisticRegression())
    h = 250
    model.fit(x.iloc[:h], y.iloc[:h])
    test = x.iloc[h:].reset_index(drop=True), y.iloc[h:].reset_index(drop=True)
    return model, x.iloc[:h], y.iloc[:h], test[0], test[1]


def cut(frame, parts):
    """A Dask table of one partition, or of four of unequal size (3 rows, none, 67, the rest)."""
    if parts == 1:
        return dd.from_pandas(frame, npartitions=1)
    lo, hi = frame.index[0], frame.index[-1]
    divisions = [lo, lo + 3, lo + 3.5, lo + 70, hi]
    return dd.from_pandas(frame, npartitions=1, sort=True).repartition(divisions=divisions)


def on_dask(trx, trY, tex, teY, parts):
    return cut(trx, parts[0]), cut(trY, parts[0]), cut(tex, parts[1]), cut(teY, parts[1])


def same_result(got, expected):
    assert list(got) == list(expected)
    for k in ("params", "type", "score_name"):
        assert got[k] == expected[k]
    assert got["threshold"] == pytest.approx(expected["threshold"], rel=1e-9)
    if isinstance(expected["data"], str):
        assert got["data"] == expected["data"]
    else:
        pd.testing.assert_frame_equal(pd.DataFrame(got["data"]), pd.DataFrame(expected["data"]), rtol=1e-9)
        assert got["data"].attrs == expected["data"].attrs
        assert repr(got["data"]) == repr(expected["data"])


def same_record(got, expected):
    """The gap figure's record: the same keys and values, the slicing columns of x as memory's."""
    assert list(got) == list(expected)
    fidx = expected["fidx"]
    assert got["fidx"] == fidx
    for k in ("mode", "score_name", "_sign", "n_bins", "feature_names"):
        assert got[k] == expected[k]
    assert got["threshold"] == pytest.approx(expected["threshold"], rel=1e-9)
    np.testing.assert_allclose(got["score_diff"], expected["score_diff"], rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(np.ravel(got["y"]), np.ravel(expected["y"]))
    for f in fidx:
        np.testing.assert_array_equal(np.asarray(got["x"].iloc[:, f], float),
                                      np.asarray(expected["x"].iloc[:, f], float))
    assert len(got["rule_list"]) == len(expected["rule_list"])
    for g, e in zip(got["rule_list"], expected["rule_list"]):
        assert g.keys() == e.keys()
        for k in e:
            if isinstance(e[k], float):
                assert g[k] == pytest.approx(e[k], rel=1e-9, nan_ok=True)
    pd.testing.assert_frame_equal(pd.DataFrame(got["detected_region_stats"]).drop(columns=["train_MSE", "test_MSE",
                                  "train_ACC", "test_ACC"], errors="ignore"),
                                  pd.DataFrame(expected["detected_region_stats"]).drop(
                                      columns=["train_MSE", "test_MSE", "train_ACC", "test_ACC"], errors="ignore"),
                                  rtol=1e-9)


CASES = [  # class, kind, method, features, ties, (training partitions, test partitions), n_neighbors
    (OverFit, "regression", "tree", ("b", None), False, (1, 1), 1),
    (OverFit, "regression", "histogram", ("b", "a"), False, (4, 1), 3),
    (OverFit, "classification", "histogram", ("a", None), False, (1, 4), 1),
    (UnderFit, "regression", "tree", ("b", None), False, (4, 4), 2),
    (UnderFit, "classification", "tree", ("a", "b"), False, (4, 4), 1),
    (OverFit, "regression", "tree", ("a", "b"), True, (4, 4), 1),
    (UnderFit, "classification", "histogram", ("b", None), True, (4, 1), 3),
]


@pytest.mark.parametrize("cls, kind, method, features, ties, parts, k", CASES)
def test_gap_facades_equal_memory(client, cls, kind, method, features, ties, parts, k):
    model, trx, trY, tex, teY = tables(kind, ties)
    settings = dict(method=method, n_neighbors=k, min_support=5)
    mem = cls(model, **settings)
    mem.fit(trx, trY, tex, teY)
    got = cls(model, **settings)
    got.fit(*on_dask(trx, trY, tex, teY, parts))
    same_result(got.diagnose_result(*features), mem.diagnose_result(*features))
    # The record diagnose_plot returns, of the fit the query just made.
    same_record(got.diag.diagnose_overfit(), mem.diag.diagnose_overfit())


@pytest.mark.parametrize("most, ties, k", [(1, True, 1), (70, True, 1), (70, False, 3), (100, True, 2)])
def test_runs_of_training_partitions_find_memory_neighbours(client, most, ties, k):
    """One search tree per run of neighbouring training partitions holding at most the dask setting
    "orvex.neighbour-rows" rows: a tree per partition (1), or a run of several beside one alone (70: 3 + 0 + 67
    rows, then 180; 100: 3 + 0 + 67, then 180 alone, past the setting); equal distances across runs
    (ties) ranked as one search of the whole side ranks them."""
    dask = pytest.importorskip("dask")
    model, trx, trY, tex, teY = tables("regression", ties)
    settings = dict(method="histogram", n_neighbors=k, min_support=5)
    mem = OverFit(model, **settings)
    mem.fit(trx, trY, tex, teY)
    got = OverFit(model, **settings)
    got.fit(*on_dask(trx, trY, tex, teY, (4, 4)))
    with dask.config.set({"orvex.neighbour-rows": most}):
        same_result(got.diagnose_result("a", "b"), mem.diagnose_result("a", "b"))
    same_record(got.diag.diagnose_overfit(), mem.diag.diagnose_overfit())


def test_a_neighbour_rows_setting_below_one_is_refused(client):
    dask = pytest.importorskip("dask")
    model, trx, trY, tex, teY = tables("regression", True)
    of = OverFit(model)
    of.fit(*on_dask(trx, trY, tex, teY, (4, 4)))
    with dask.config.set({"orvex.neighbour-rows": 0}), pytest.raises(
            ValueError, match='the dask setting "orvex.neighbour-rows" must be a whole number of at least 1, got 0'):
        of.diagnose_result("a")


def test_gap_comparison_equals_memory(client):
    """OverFitComp's curves, the gap of the rows missing the feature included."""
    model, trx, trY, tex, teY = tables("regression", False)
    other = regressor(degree=1).fit(trx, trY)
    models = {"deep": model, "shallow": other}
    mem = OverFitComp(models, method="histogram")
    mem.fit(trx, trY, tex, teY)
    got = OverFitComp(models, method="histogram")
    got.fit(*on_dask(trx, trY, tex, teY, (4, 4)))
    expected, found = mem.diagnose("b"), got.diagnose("b")
    assert {k: found[k] for k in ("xlabel", "ylabel", "title")} == {k: expected[k] for k in ("xlabel", "ylabel",
                                                                                             "title")}
    assert len(found["data"]) == len(expected["data"]) == 2002  # each model's 1000 points and its "(missing)" gap
    for g, e in zip(found["data"], expected["data"]):
        assert g[0] == e[0]
        np.testing.assert_allclose(np.asarray(g[1:], float), np.asarray(e[1:], float), rtol=1e-9, equal_nan=True)


def test_a_test_side_in_memory_beside_a_dask_training_side_equals_memory(client):
    """One side a Dask table, the other a frame in memory (as a model's own tables in OverFitComp may come)."""
    model, trx, trY, tex, teY = tables("regression", False)
    mem = OverFit(model, min_support=5)
    mem.fit(trx, trY, tex, teY)
    got = OverFit(model, min_support=5)
    got.fit(cut(trx, 4), cut(trY, 4), tex, teY)
    same_result(got.diagnose_result("b"), mem.diagnose_result("b"))


def test_a_subclass_search_is_refused_on_dask(client):
    """A subclass's own _fit reads whole tables: refused in one sentence naming it, never bypassed."""
    class OwnSearch(TreeDetector):
        def _fit(self, train_x, train_y, test_x, test_y, fnames):
            return super()._fit(train_x, train_y, test_x, test_y, fnames)

    model, trx, trY, tex, teY = tables("regression", True)
    with pytest.raises(ValueError, match="OwnSearch overrides _fit, which reads whole tables in memory"):
        OwnSearch(model).fit(*on_dask(trx, trY, tex, teY, (1, 1)), ["a"])


def infinity_in_test(trx, tex):
    tex = tex.copy()
    tex.loc[100, "b"] = -np.inf
    return trx, tex


def empty_training_rows(trx, tex):
    trx = trx.copy()
    trx.loc[[80, 90], :] = np.nan
    return trx, tex


def a_date_column(trx, tex):
    when = lambda t, start: pd.date_range(start, periods=len(t), freq="D")  # noqa: E731
    return trx.assign(when=when(trx, "2020-01-01").to_numpy()), tex.assign(when=when(tex, "2021-01-01").to_numpy())


@pytest.mark.parametrize("spoil, k", [(infinity_in_test, 1), (empty_training_rows, 1), (None, 400),
                                      (a_date_column, 1)])
def test_refusals_in_the_words_of_memory(client, spoil, k):
    """Found partition by partition, said of the whole table: the row counted in it, as memory says it."""
    model, trx, trY, tex, teY = tables("regression", True)
    if spoil:
        trx, tex = spoil(trx, tex)

    def refused(*sides):  # the call that refuses (a date column's at fit), and its words
        of = OverFit(model, n_neighbors=k)
        with pytest.raises(ValueError) as info:
            of.fit(*sides)
            of.diagnose_result("a")
        return hasattr(of, "diag"), str(info.value)

    fitted, words = refused(*on_dask(trx, trY, tex, teY, (4, 4)))
    assert words == refused(trx, trY, tex, teY)[1]
    assert fitted == (spoil is not a_date_column)  # the values are read at the query; the dtypes at fit


def test_a_comparison_refuses_a_date_column_at_fit_as_in_memory(client):
    model, trx, trY, tex, teY = tables("regression", True)
    trx, tex = a_date_column(trx, tex)
    for sides in [(trx, trY, tex, teY), on_dask(trx, trY, tex, teY, (3, 2))]:
        with pytest.raises(ValueError, match=r"^train_x column 2 \('when'\) holds dates; convert it to numbers"):
            OverFitComp({"one": model, "two": model}).fit(*sides)


def drawn():
    import matplotlib.pyplot as plt
    fig = plt.gcf()
    fig.canvas.draw()
    pixels = np.asarray(fig.canvas.buffer_rgba()).copy()
    plt.close("all")
    return pixels


def test_gap_figures_equal_memory(client):
    """The detector's figure and the graph's figure of the record, pixel for pixel ("(missing)" bar included)."""
    features = ("b", None)
    from orvex.diagnoser.gap_probe import OverfitGraph
    model, trx, trY, tex, teY = tables("regression", False)
    figures = []
    for t in [(trx, trY, tex, teY), on_dask(trx, trY, tex, teY, (4, 4))]:
        of = OverFit(model, min_support=5)
        of.fit(*t)
        of.show(*features, plot_response=True)
        shown = drawn()
        OverfitGraph.plot_overfit({"value": of.diag.diagnose_overfit()}, plot_response=True)
        figures.append((shown, drawn()))
    for got, expected in zip(figures[1], figures[0]):
        np.testing.assert_array_equal(got, expected)


def test_dask_arrays_equal_numpy(client):
    """Dask arrays named as numpy arrays are ("X0", "X1"), cut into chunks of their own on each side."""
    da = pytest.importorskip("dask.array")
    _, *frames = tables("regression", True)
    arrays = [np.asarray(t, float) for t in frames]
    model = regressor().fit(arrays[0], arrays[1])  # on arrays, as it reads them
    mem = OverFit(model, min_support=5)
    mem.fit(*arrays)
    got = OverFit(model, min_support=5)
    got.fit(*[da.from_array(t, chunks=chunks) for t, chunks in zip(arrays, (60, 100, 50, 170))])
    assert got.feature_names == mem.feature_names == ["X0", "X1"]
    same_result(got.diagnose_result("X0", "X1"), mem.diagnose_result("X0", "X1"))


class NeverAsked(LinearRegression):
    """Fails if asked to predict: a refusal in its place came before any pass."""

    def predict(self, x):
        raise AssertionError("the model was asked to predict")


@pytest.mark.parametrize("dtype", ["category", "str"])
@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("cls", [HistogramDetector, TreeDetector])
def test_a_text_column_is_refused_from_its_dtype_before_any_pass(client, cls, parts, dtype):
    """Its first value that is no number named as memory names it, in a later partition than the first."""
    _, trx, trY, tex, teY = tables("regression", False)
    trx = trx.assign(c=pd.Series(np.where(trx["a"] > 2, "central", "edge"), index=trx.index).astype(dtype))
    trx.loc[trx.index[:100], "c"] = None
    model = NeverAsked().fit(trx[["a"]].fillna(0).assign(b=0.0, c=0.0), trY)
    words = []
    for sides in [(trx, trY, tex, teY), (dd.from_pandas(trx, npartitions=parts), dd.from_pandas(trY, npartitions=parts),
                                         dd.from_pandas(tex, npartitions=parts), dd.from_pandas(teY, npartitions=parts))]:
        with pytest.raises(ValueError) as refused:
            cls(model).fit(*sides, ["a"])
        words.append(str(refused.value))
    assert words[1] == words[0]
    assert words[0].startswith("train_x column 2 ('c') must hold numbers: row 100 holds '")
