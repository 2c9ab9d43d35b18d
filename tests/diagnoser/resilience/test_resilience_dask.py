"""The resilience classes on Dask tables, on a real scheduler and two workers: the same worst rows, scores and
views as the tables in memory, whatever the partitioning."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceSingle

dd = pytest.importorskip("dask.dataframe")

N = 300


def untidy(seed=0):
    """Numbers with missing values, a category, whole numbers with many ties; a response of one decimal (ties)."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "num": rng.normal(size=N),
        "gappy": np.where(rng.random(N) < 0.15, np.nan, rng.integers(0, 40, N).astype(float)),
        "kind": pd.Categorical(rng.choice(["a", "b", "c"], N)),
        "code": rng.integers(0, 5, N).astype(float),
    })
    signal = x["num"] + (x["kind"] == "b") + np.nan_to_num(x["gappy"]) / 40
    return x, np.round(signal + rng.normal(scale=0.8, size=N), 1)


@pytest.fixture(scope="module")
def models():
    x, signal = untidy()
    y_reg = pd.Series(signal, name="y")
    y_clf = pd.Series((signal > signal.median()).astype(int), name="y")
    opts = dict(max_iter=15, categorical_features="from_dtype", random_state=0)
    return {"reg": (HistGradientBoostingRegressor(**opts).fit(x, y_reg), x, y_reg),
            "clf": (HistGradientBoostingClassifier(**opts).fit(x, y_clf), x, y_clf)}


def cut(t, parts):
    """A Dask table of `parts` partitions; "uneven": partitions of 1, 0, 1, 0, 7, 30 rows and the rest."""
    if parts == "uneven":
        return dd.from_pandas(t, npartitions=1, sort=True).repartition(divisions=[0, 0.5, 1, 1.5, 2, 9, 39, N - 1])
    return dd.from_pandas(t, npartitions=parts, sort=False)


def same_fits(pairs):
    """Fitted ResilienceSingle (Dask, memory): memory's rows and scores, the rows and residuals as Dask arrays
    (computed together, one run)."""
    import dask

    arrays = [a for got, _ in pairs for a in (got.worst_sample_ind, got.residual)]
    assert not any(isinstance(a, (np.ndarray, list)) for a in arrays)
    values = iter(dask.compute(*arrays))
    for got, mem in pairs:
        np.testing.assert_array_equal(next(values), np.asarray(mem.worst_sample_ind, dtype=np.int64))
        np.testing.assert_allclose(next(values), mem.residual, rtol=1e-12)
        np.testing.assert_allclose([got.wsp, got.p], [mem.wsp, mem.p], rtol=1e-9)
        assert got.feature_name == mem.feature_name and got.score is mem.score
        assert list(got.feature_names) == list(mem.feature_names)


@pytest.mark.parametrize("kind, parts, feature", [
    ("reg", "uneven", "num"),       # a many-valued immutable feature: equal-count strata cut over partitions
    ("reg", 3, "kind"),             # a category: one stratum per value
    ("clf", "uneven", "gappy"),     # missing values: a stratum of their own, ties at the strata bounds
])
def test_resilience_sweep_on_dask_equals_memory(client, models, kind, parts, feature):
    model, x, y = models[kind]
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name=feature)
    got.fit(cut(x, parts), cut(y, parts), feature_name=feature)
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    assert got.res_index == mem.res_index and got.feature_name == mem.feature_name
    np.testing.assert_allclose(got.none_performance, mem.none_performance, rtol=1e-9)
    expected, record = mem.diagnose_perf(), got.diagnose_perf()
    assert list(record) == list(expected) and record["title"] == expected["title"]
    np.testing.assert_allclose(record["performance"], expected["performance"], rtol=1e-9)
    same_fits([(got.resilience_dict[a], mem.resilience_dict[a]) for a in (0.1, 0.3, 1.0)])


@pytest.mark.parametrize("most", [None, 3])  # 3: each decile read between loose sampled bounds
def test_psi_rankings_on_dask_equal_memory(client, most):
    """The PSI of every column from exact deciles and merged bin counts: the rankings of one model and of a
    comparison as memory's; the histogram view answers on the comparison's fits too."""
    import contextlib

    import dask

    rng = np.random.default_rng(2)
    x = pd.DataFrame({"a": rng.normal(size=N), "b": np.where(rng.random(N) < 0.2, np.nan, rng.integers(0, 6, N)),
                      "c": np.round(rng.exponential(size=N), 1)})
    y = pd.Series(x["a"] * 2 + np.nan_to_num(x["b"]) + rng.normal(size=N), name="y")
    model = HistGradientBoostingRegressor(max_iter=10).fit(x, y)
    mem, got = ResilienceComp({"m": model}), ResilienceComp({"m": model})
    mem.fit(x, y, feature_name="c")
    with dask.config.set({"orvex.rank-sample": most}) if most else contextlib.nullcontext():
        got.fit(cut(x, 3), cut(y, 3), feature_name="c")
        psi = {alpha: got.resilience_dict["m"][alpha].diagnose_psi() for alpha in (0.2, 1.0)}
    for alpha in (0.2, 1.0):
        expected, record = mem.resilience_dict["m"][alpha].diagnose_psi(), psi[alpha]
        assert record["x"] == expected["x"] and record["title"] == expected["title"]
        np.testing.assert_allclose(record["y"], expected["y"], rtol=1e-9)
    pd.testing.assert_frame_equal(got.diagnose_psi(0.3)["data"], mem.diagnose_psi(0.3)["data"], rtol=1e-9)
    assert got.resilience_dict["m"][0.3].diagnose_shift_histogram("a")["title"] == (
        mem.resilience_dict["m"][0.3].diagnose_shift_histogram("a")["title"])


def test_density_view_of_a_dask_fit_draws_every_row_of_a_small_table(client, models):
    """At most 10,000 rows of each side are drawn; a smaller table gives memory's frame, and no note."""
    import matplotlib.pyplot as plt

    from orvex.diagnoser.resilience import ResilienceGraph

    model, x, y = models["reg"]
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name="kind")
    got.fit(cut(x, 2), cut(y, 2), feature_name="kind")
    expected = mem.diagnose_single_separated(0.2, "num", plot_type="density_shift")
    record = got.diagnose_single_separated(0.2, "num", plot_type="density_shift")
    assert list(record) == list(expected)
    pd.testing.assert_frame_equal(record["data"], expected["data"], rtol=1e-9)
    plt.close("all")
    ResilienceGraph.plot_shift_density({"value": record})
    assert not plt.gcf().texts
    plt.close("all")


def shift_table(seed=5, n=3000):
    """3,000 rows: numbers, nullable whole numbers with missing values, a float column with missing values."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"num": rng.normal(size=n),
                      "count": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 50, n)), dtype="Int64"),
                      "gappy": np.where(rng.random(n) < 0.15, np.nan, rng.normal(size=n))})
    y = pd.Series(np.round(2 * x["num"] + rng.normal(size=n), 1), name="y")
    return HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(x.astype("float64"), y), x, y


@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.filterwarnings("error:Dask currently has limited support")
def test_shift_histogram_of_a_dask_fit_is_memory_record(client, parts):
    """The histogram view of a Dask fit is memory's record: the same keys, frame (columns, rows, values) and bars;
    a nullable Int64 column with missing values answers as in memory (it failed on Dask)."""
    import matplotlib.pyplot as plt

    from orvex.diagnoser.resilience import ResilienceGraph

    model, x, y = shift_table()
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y)
    got.fit(dd.from_pandas(x, npartitions=parts), dd.from_pandas(y, npartitions=parts))
    for feature in ("num", "count", "gappy"):
        expected = mem.diagnose_single_separated(0.2, feature, plot_type="histogram_shift")
        record = got.diagnose_single_separated(0.2, feature, plot_type="histogram_shift")
        assert list(record) == list(expected) and record["title"] == expected["title"]
        pd.testing.assert_frame_equal(record["data"], expected["data"], rtol=1e-9)
        bars = []
        for result in (expected, record):
            plt.close("all")
            ResilienceGraph.plot_shift_histogram({"value": result})
            bars.append(sorted((p.get_x(), p.get_width(), p.get_height()) for p in plt.gca().patches))
            assert not plt.gcf().texts
        np.testing.assert_allclose(bars[1], bars[0], rtol=1e-9, atol=1e-12)
    plt.close("all")


@pytest.mark.parametrize("parts", [1, 7])
def test_feature_names_in_another_order_than_a_dask_frame_read_by_name(client, parts):
    """A model fitted on arrays reads columns by position; feature_names give that order, and the frame's names say
    which column is which: a Dask frame (missing values in a column) with its columns in another order gives the
    ordered frame's answers."""
    _, x, y = shift_table()
    x = x[["num", "gappy"]].copy()
    x["big"] = np.arange(len(x)) * 100.0
    lin = HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(x.to_numpy(), y)
    names = ["num", "gappy", "big"]
    for cls in (ResilienceSingle, Resilience):
        mem, got = cls(lin, feature_names=names), cls(lin, feature_names=names)
        mem.fit(x, y)
        got.fit(dd.from_pandas(x[["big", "num", "gappy"]], npartitions=parts), dd.from_pandas(y, npartitions=parts))
        single = (lambda r: r) if cls is ResilienceSingle else (lambda r: r.resilience_dict[0.1])
        np.testing.assert_allclose([single(got).wsp, single(got).p], [single(mem).wsp, single(mem).p], rtol=1e-9)
        assert list(single(got).feature_names) == names


@pytest.mark.parametrize("parts", [1, 7])
def test_one_side_whose_labels_dask_read_as_the_training_half_is_refused(client, parts):
    """Text labels of the usual split, each half made by dd.from_pandas: Dask names both halves alike, and the test
    half computes to the training labels. x and y then disagree on their index: refused before any pass, naming the
    collision and how to avoid it; made from values of its own, the test half answers as memory."""
    rng = np.random.default_rng(7)
    n = 600
    x = pd.DataFrame({"a": rng.normal(size=2 * n), "b": rng.normal(size=2 * n)})
    label = pd.Series(np.where(x["a"] + rng.normal(size=2 * n) > 0, "yes", "no"), name="label")
    model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(x[:n], label[:n])
    y_train = dd.from_pandas(label[:n], npartitions=parts)
    y_test = dd.from_pandas(label[n:].reset_index(drop=True), npartitions=parts)
    x_test = dd.from_pandas(x[n:], npartitions=parts)
    assert y_test._name == y_train._name  # the case holds what it is there for
    message = r"x(\['m'\])? and y(\['m'\])? disagree on their index: .*labelled 600 to 1199, .*0 to 599\. .*one name"
    for fit in (lambda: ResilienceSingle(model).fit(x_test, y_test), lambda: Resilience(model).fit(x_test, y_test),
                lambda: ResilienceComp({"m": model}).fit(x_test, y_test),
                lambda: ResilienceComp({"m": model}).fit({"m": x_test}, {"m": y_test})):
        with pytest.raises(ValueError, match=message):
            fit()
    own = dd.from_pandas(pd.Series(label[n:].to_numpy(), name="label", index=label[n:].index), npartitions=parts)
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x[n:], label[n:])
    got.fit(x_test, own)
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    np.testing.assert_allclose(got.none_performance, mem.none_performance, rtol=1e-9)


def test_single_and_comparison_on_dask_equal_memory(client, models):
    model, x, y = models["reg"]
    mem, got = ResilienceSingle(model, alpha=0.25, bins=4), ResilienceSingle(model, alpha=0.25, bins=4)
    mem.fit(x, y, None, 3)  # whole numbers, fewer values than bins
    got.fit(cut(x, 1), cut(y, 1), None, 3)
    same_fits([(got, mem)])
    models2 = {"a": model, "b": HistGradientBoostingRegressor(max_iter=5, categorical_features="from_dtype",
                                                               random_state=1).fit(x, y)}
    mem, got = ResilienceComp(models2), ResilienceComp(models2)
    mem.fit(x, y)
    got.fit({"a": cut(x, 2), "b": cut(x, "uneven")}, {"a": cut(y, 2), "b": cut(y, "uneven")})
    expected, record = mem.diagnose_perf(), got.diagnose_perf()
    assert list(record["performance"]) == ["a", "b"]
    for name in models2:
        np.testing.assert_allclose(record["performance"][name], expected["performance"][name], rtol=1e-9)


@pytest.mark.parametrize("bins, parts", [(7, 3), (7, "uneven"), (80, 2)])
def test_nullable_whole_numbers_group_as_in_memory(client, bins, parts):
    """An immutable feature of nullable whole numbers with missing values: memory reads its values as objects,
    a partition as numbers; both give the same strata (equal-count runs, or one per value and the missing)."""
    rng = np.random.default_rng(3)
    count = pd.array(np.where(rng.random(N) < 0.1, None, rng.integers(0, 60, N)), dtype="Int64")
    x = pd.DataFrame({"num": rng.normal(size=N), "count": count})
    y = pd.Series(np.round(x["num"] + rng.normal(size=N), 1), name="y")
    model = HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(x.astype("float64"), y)
    mem, got = Resilience(model, bins=bins), Resilience(model, bins=bins)
    mem.fit(x, y, feature_name="count")
    got.fit(cut(x, parts), cut(y, parts), feature_name="count")
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    same_fits([(got.resilience_dict[a], mem.resilience_dict[a]) for a in (0.2, 0.5)])


def test_equal_residuals_are_cut_by_row_position(client):
    """A classifier's residuals tie at every cut-off: the earlier rows are the worst, in memory and on Dask."""
    x = pd.DataFrame({"a": np.repeat([0.0, 1.0], 50)})
    y = pd.Series(np.tile([0, 1], 50), name="y")
    model = HistGradientBoostingClassifier(max_iter=2).fit(x, y)
    mem, got = ResilienceSingle(model, alpha=0.3), ResilienceSingle(model, alpha=0.3)
    mem.fit(x, y)
    got.fit(cut(x, 7), cut(y, 7))
    residual = mem.residual
    expected = np.argsort(-residual, kind="stable")[:30]
    np.testing.assert_array_equal(mem.worst_sample_ind, expected)
    np.testing.assert_array_equal(np.asarray(got.worst_sample_ind), expected)


@pytest.mark.parametrize("kind, parts, feature, most", [
    ("reg", 5, "num", 2),          # samples far apart: each cut and each equal-count stratum read between bounds
    ("clf", "uneven", "kind", 3),  # ties at the cuts, empty partitions, a stratum per value
    ("reg", 1, None, 2),           # one partition
    ("same", 4, None, 2),          # every residual equal: the cuts all ties, taken by row position
])
def test_cuts_between_loose_sampled_bounds_take_memory_rows(client, models, kind, parts, feature, most):
    """Rank samples much smaller than the partitions bound each cut loosely; the values read between the bounds
    give memory's worst rows and scores."""
    import dask
    from sklearn.dummy import DummyRegressor

    if kind == "same":
        _, x, y = models["reg"]
        y = pd.Series(np.ones(N), name="y")
        model = DummyRegressor().fit(x, y)
    else:
        model, x, y = models[kind]
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name=feature)
    with dask.config.set({"orvex.rank-sample": most}):
        got.fit(cut(x, parts), cut(y, parts), feature_name=feature)
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    same_fits([(got.resilience_dict[a], mem.resilience_dict[a]) for a in (0.1, 0.4, 1.0)])


def test_psi_refuses_a_text_column_in_the_words_of_memory(client):
    """A column the model does not read holds text from row 150, another from row 40: the PSI names the
    first such column's first text by its row in the table, not by its row in a partition, as memory does."""
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline

    rng = np.random.default_rng(3)
    n = 240
    late = np.r_[np.arange(150.0), rng.choice(["p", "q"], n - 150)].astype(object)
    early = np.r_[np.arange(40.0), rng.choice(["r", "s"], n - 40)].astype(object)
    x = pd.DataFrame({"a": rng.normal(size=n), "late": late, "early": early})
    y = pd.Series(x["a"] + rng.normal(size=n), name="y")
    keep = ColumnTransformer([("a", "passthrough", ["a"])])
    model = make_pipeline(keep, HistGradientBoostingRegressor(max_iter=5)).fit(x, y)
    mem, got = ResilienceSingle(model, alpha=0.2), ResilienceSingle(model, alpha=0.2)
    mem.fit(x, y)
    got.fit(cut(x, 4), cut(y, 4))
    with pytest.raises(ValueError) as expected:
        mem.diagnose_psi()
    assert str(expected.value).startswith("x column 1 ('late') must hold numbers: row 150 holds '")
    with pytest.raises(ValueError) as refused:
        got.diagnose_psi()
    assert str(refused.value) == str(expected.value)


def test_dask_arrays_fit_as_numpy_arrays_do(client, models):
    """x and y as Dask arrays (columns by position): memory's rows, scores and PSI from the numpy arrays."""
    da = pytest.importorskip("dask.array")
    model, x, y = models["reg"]
    numbers = x[["num", "gappy", "code"]].to_numpy()
    model = HistGradientBoostingRegressor(max_iter=5, random_state=0).fit(numbers, y)
    mem, got = ResilienceSingle(model, alpha=0.2, bins=4), ResilienceSingle(model, alpha=0.2, bins=4)
    mem.fit(numbers, y.to_numpy(), feature_id=2)
    got.fit(da.from_array(numbers, chunks=(70, 3)), da.from_array(y.to_numpy(), chunks=70), feature_id=2)
    same_fits([(got, mem)])
    expected, record = mem.diagnose_psi(), got.diagnose_psi()
    assert record["x"] == expected["x"]
    np.testing.assert_allclose(record["y"], expected["y"], rtol=1e-9)


def many_classes(k, labels, drop_last=False, seed=4):
    """Rows of k classes from `untidy`'s columns: the last class far apart on its own column (its rows are
    predicted well, so the worst rows of the small ratios hold none of them); text or integer labels; a
    category of numbers."""
    x, signal = untidy(seed)
    x["kind"] = pd.Categorical(x["kind"].cat.codes * 10)  # the PSI reads numbers
    rng = np.random.default_rng(seed)
    last = x["num"].to_numpy() > 1.0
    x["apart"] = np.where(last, 6.0, 0.0) + rng.normal(scale=0.1, size=N)
    codes = np.digitize(signal, np.quantile(signal[~last], np.linspace(0, 1, k)[1:-1]))
    codes = np.where(last, k - 1, np.minimum(codes, k - 2))
    names = (np.array(["alpha", "bravo", "charlie", "delta", "echo"]) if labels == "text"
             else np.array([3, 7, 11, 20, 40]))[:k]
    y = pd.Series(names[codes], name="species")
    model = HistGradientBoostingClassifier(max_iter=15, categorical_features="from_dtype", random_state=0).fit(x, y)
    if drop_last:  # a class the model knows with no row in y at all
        keep = codes != k - 1
        x, y = x[keep].reset_index(drop=True), y[keep].reset_index(drop=True)
    return model, x, y


def same_class_scores(got, mem):
    """The AUC one-vs-rest macro beside the ACC of a sweep of more than two classes, NaN and its reason alike."""
    np.testing.assert_allclose(got.auc_list, mem.auc_list, rtol=1e-9)  # NaN where a class has no worst row
    np.testing.assert_allclose(got.none_auc, mem.none_auc, rtol=1e-9)
    assert got.auc_note == mem.auc_note
    for a in mem.res_index:
        g, m = got.resilience_dict[a], mem.resilience_dict[a]
        np.testing.assert_allclose([g.wsp, g.wsp_auc, g.p_auc], [m.wsp, m.wsp_auc, m.p_auc], rtol=1e-9)
        assert g.auc_note == m.auc_note and type(g.wsp_auc) is type(m.wsp_auc)


@pytest.mark.parametrize("k, labels, parts, feature, drop_last", [
    (3, "text", 3, None, False),        # text labels (Arrow strings on Dask), no immutable feature
    (5, "integer", "uneven", "gappy", False),  # equal-count strata cut over partitions, missing keys, empty partitions
    (3, "integer", 2, "kind", False),   # a category: one stratum per value
    (5, "text", 4, "code", True),       # a class the model knows has no row: every AUC left out, in memory's words
])
def test_many_classes_on_dask_equal_memory(client, k, labels, parts, feature, drop_last):
    """A classifier of more than two classes: ranked by 1 - p(true class), scored by ACC from merged counts and by
    the AUC one-vs-rest macro from merged per-class probability counts; the same rows, scores, notes and views."""
    import matplotlib.pyplot as plt

    model, x, y = many_classes(k, labels, drop_last)
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name=feature)
    got.fit(cut(x, parts), cut(y, parts), feature_name=feature)
    # the case holds what it is there for: a class absent from some worst rows, or from all rows
    assert np.isnan(mem.auc_list).any() and ("has no row" in mem.auc_note) == drop_last
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    np.testing.assert_allclose(got.none_performance, mem.none_performance, rtol=1e-9)
    assert got.res_index == mem.res_index and got.feature_name == mem.feature_name
    same_class_scores(got, mem)
    expected, record = mem.diagnose_perf(), got.diagnose_perf()
    assert list(record) == list(expected) and record["y_label"] == "ACC" and record["auc_note"] == expected["auc_note"]
    for key in ("performance", "none_performance", "auc", "none_auc"):
        np.testing.assert_allclose(record[key], expected[key], rtol=1e-9)
    same_fits([(got.resilience_dict[a], mem.resilience_dict[a]) for a in (0.1, 0.4, 1.0)])
    expected = mem.diagnose_single_separated(0.2, plot_type="psi")
    record = got.diagnose_single_separated(0.2, plot_type="psi")
    assert record["x"] == expected["x"]
    np.testing.assert_allclose(record["y"], expected["y"], rtol=1e-9)
    expected = mem.diagnose_single_separated(0.2, "num", plot_type="density_shift")
    record = got.diagnose_single_separated(0.2, "num", plot_type="density_shift")
    pd.testing.assert_frame_equal(record["data"], expected["data"], rtol=1e-9)
    expected = mem.diagnose_single_separated(0.3, "gappy", plot_type="histogram_shift")
    record = got.diagnose_single_separated(0.3, "gappy", plot_type="histogram_shift")
    assert list(record) == list(expected) and record["title"] == expected["title"]
    pd.testing.assert_frame_equal(record["data"], expected["data"], rtol=1e-9)
    plt.close("all")


def test_comparison_of_many_class_models_on_dask_equals_memory(client):
    """ResilienceComp of two classifiers of five classes: per model the ACC and AUC curves and their notes, and the
    PSI table, as memory's; a single model's fit alone as memory's too."""
    model, x, y = many_classes(5, "text")
    other = HistGradientBoostingClassifier(max_iter=4, categorical_features="from_dtype", random_state=1).fit(x, y)
    models = {"a": model, "b": other}
    mem, got = ResilienceComp(models), ResilienceComp(models)
    mem.fit(x, y, feature_name="kind")
    got.fit({"a": cut(x, 3), "b": cut(x, "uneven")}, {"a": cut(y, 3), "b": cut(y, "uneven")}, feature_name="kind")
    expected, record = mem.diagnose_perf(), got.diagnose_perf()
    assert list(record) == list(expected) and record["auc_note"] == expected["auc_note"]
    for name in models:
        np.testing.assert_allclose(record["performance"][name], expected["performance"][name], rtol=1e-9)
        np.testing.assert_allclose(record["auc"][name], expected["auc"][name], rtol=1e-9)
    pd.testing.assert_frame_equal(got.diagnose_psi(0.3)["data"], mem.diagnose_psi(0.3)["data"], rtol=1e-9)
    single_mem, single_got = ResilienceSingle(other, alpha=0.15), ResilienceSingle(other, alpha=0.15)
    single_mem.fit(x, y)
    single_got.fit(cut(x, 2), cut(y, 2))
    same_fits([(single_got, single_mem)])
    np.testing.assert_allclose([single_got.wsp_auc, single_got.p_auc], [single_mem.wsp_auc, single_mem.p_auc],
                               rtol=1e-9)
    assert single_got.auc_note == single_mem.auc_note


@pytest.mark.parametrize("missing, parts", [(False, 3), (True, "uneven")])
def test_a_category_of_numbers_groups_by_its_values_as_in_memory(client, missing, parts):
    """An immutable category whose values are numbers (some missing): one stratum per value, keyed by the value
    itself as memory keys it, not by its position among the values."""
    rng = np.random.default_rng(5)
    codes = rng.integers(0, 3, N) * 10.0
    if missing:
        codes[rng.random(N) < 0.1] = np.nan
    x = pd.DataFrame({"a": rng.normal(size=N), "kind": pd.Categorical(codes)})
    y = pd.Series(np.round(x["a"] + np.nan_to_num(codes) / 10 + rng.normal(size=N), 1), name="y")
    model = HistGradientBoostingRegressor(max_iter=5, categorical_features="from_dtype", random_state=0).fit(x, y)
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name="kind")
    got.fit(cut(x, parts), cut(y, parts), feature_name="kind")
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    same_fits([(got.resilience_dict[a], mem.resilience_dict[a]) for a in (0.1, 0.5)])


@pytest.mark.parametrize("feature", [None, "num"])
def test_the_fit_reads_each_partition_of_the_table_once_beside_its_immutable_column(client, models, tmp_path, feature):
    """After the model's pass the searches and scores read only the values the fit kept: each partition of the
    table is read once (and once more for the immutable feature's distinct values), however many passes run."""
    import os
    import uuid

    model, x, y = models["reg"]
    table = x.assign(y=y)
    bounds = [0, 70, 71, 190, N]

    def read(i, folder=str(tmp_path)):
        open(os.path.join(folder, f"{i}-{uuid.uuid4().hex}"), "w").close()
        return table.iloc[bounds[i]:bounds[i + 1]]

    frame = dd.from_map(read, range(4), meta=table.iloc[:0], enforce_metadata=False)
    mem, got = Resilience(model), Resilience(model)
    mem.fit(x, y, feature_name=feature)
    got.fit(frame[list(x.columns)], frame["y"], feature_name=feature)
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    reads = sorted(name.split("-")[0] for name in os.listdir(tmp_path))
    assert reads == sorted(str(i) for i in range(4) for _ in range(1 if feature is None else 2))


def test_many_classes_from_dask_arrays_name_no_target(client):
    """x and y as Dask arrays, a class the model knows with no row: the AUC is left out in memory's words for
    numpy arrays, which name no target."""
    da = pytest.importorskip("dask.array")
    _, x, y = many_classes(4, "integer", drop_last=True)
    numbers, labels = x[["num", "gappy", "code", "apart"]].to_numpy(), y.to_numpy()
    model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(
        np.r_[numbers, [[3.0, 1.0, 1.0, 6.0]]], np.r_[labels, [20]])
    mem, got = Resilience(model), Resilience(model)
    mem.fit(numbers, labels)
    got.fit(da.from_array(numbers, chunks=(70, 4)), da.from_array(labels, chunks=70))
    assert mem.auc_note.startswith("y has no row of class 20") and got.auc_note == mem.auc_note
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    same_class_scores(got, mem)


@pytest.mark.filterwarnings("error:Dask currently has limited support")  # our regrouping of y, not the user's
@pytest.mark.parametrize("on_dask", ["x", "y"])
def test_a_table_in_memory_beside_a_dask_one_answers_as_memory(client, on_dask):
    """x or y in memory beside the other on Dask; text labels in memory while the other half of the same labels
    is alive on Dask (Dask names two equal slices of one text column alike): the labels given are scored."""
    model, x, y = many_classes(3, "text")
    h = N // 2
    other = y[h:].reset_index(drop=True)
    assert other.dtype == "str"
    held = dd.from_pandas(other, npartitions=1)  # alive while the fits run
    for labels in (y[:h], y[:h].to_frame()):
        mem, got = Resilience(model), Resilience(model)
        mem.fit(x[:h], labels)
        if on_dask == "x":
            got.fit(dd.from_pandas(x[:h], npartitions=3), labels)
        else:
            got.fit(x[:h], dd.from_pandas(labels, npartitions=3))
        np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
        same_class_scores(got, mem)
    assert held.npartitions == 1


class GivenProbability(ClassifierMixin, BaseEstimator):
    """Two classes; the probability of class 1 is the first column (every class-0 row worse than every class-1 row)."""

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict_proba(self, x):
        p = np.asarray(x, dtype=float)[:, 0]
        return np.column_stack([1 - p, p])


@pytest.mark.parametrize("parts", [1, 7])
def test_the_auc_of_worst_rows_of_one_class_is_nan_in_our_words_on_dask(client, parts):
    """The worst shares up to 40% hold class 0 only: NaN with memory's warning, no UndefinedMetricWarning."""
    import sys
    import warnings

    import cloudpickle

    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # the workers cannot import this test module
    rng = np.random.default_rng(0)
    y = pd.Series(rng.integers(0, 2, N), name="y")
    x = pd.DataFrame({"p": np.where(y == 1, 0.9, 0.4) + rng.uniform(0, 0.05, N), "b": rng.normal(size=N)})
    model = GivenProbability().fit(x, y)
    mem, got = Resilience(model), Resilience(model)
    with warnings.catch_warnings(record=True) as memory_said:
        warnings.simplefilter("always")
        mem.fit(x, y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got.fit(cut(x, parts), cut(y, parts))
    np.testing.assert_allclose(got.res_list, mem.res_list, rtol=1e-9)
    assert np.isnan(got.res_list[:4]).all()
    ours = [str(w.message) for w in caught if w.category is UserWarning and "could not be computed" in str(w.message)]
    assert ours == [str(w.message) for w in memory_said]
    assert not [w for w in caught if "UndefinedMetric" in w.category.__name__]


@pytest.mark.parametrize("parts", [1, 3])
def test_psi_of_a_category_column_names_it_as_memory_does(client, parts):
    """A category of text the model reads: the PSI views refuse it naming the column and its first row, on
    Dask as in memory."""
    x, y = category_table()
    model = HistGradientBoostingRegressor(max_iter=5, categorical_features="from_dtype").fit(x, y)
    expected = "x column 1 ('region') must hold numbers: row 0 holds 'central'"
    for tx, ty in ((x, y), (cut(x, parts), cut(y, parts))):
        single, sweep = ResilienceSingle(model, alpha=0.2), Resilience(model)
        single.fit(tx, ty)
        sweep.fit(tx, ty)
        for view in (single.diagnose_psi, lambda: sweep.diagnose_single_separated(0.2, plot_type="psi")):
            with pytest.raises(ValueError) as refused:
                view()
            assert str(refused.value) == expected


def category_table(n=N):
    rng = np.random.default_rng(8)
    x = pd.DataFrame({"num": rng.normal(size=n),
                      "region": pd.Categorical(np.r_[["central"], rng.choice(["central", "north"], n - 1)])})
    return x, pd.Series(x["num"] + (x["region"] == "north") + rng.normal(scale=0.3, size=n), name="y")
