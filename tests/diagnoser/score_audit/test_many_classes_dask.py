"""Performance and PerformanceComp of classifiers of three or more classes on Dask tables: every answer that of the
same object fitted in memory on the computed tables."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.svm import LinearSVC
from sklearn.tree import DecisionTreeClassifier

import orvex.diagnoser.score_audit as sa

dd = pytest.importorskip("dask.dataframe")
da = pytest.importorskip("dask.array")

SPECIES = ["alpha", "bravo", "charlie", "delta", "echo"]
NAMES = ["a", "b", "c"]


def table(labels, dtype, drop_last=False, n=600, seed=2):
    """Training and test rows of k classes; the test rows without the last class where asked."""
    rng = np.random.default_rng(seed)
    k = len(labels)
    x = pd.DataFrame(rng.normal(size=(n, 3)), columns=NAMES)
    idx = np.argmax(2 * x[["a"]].to_numpy() * np.arange(k) - 0.4 * np.arange(k) ** 2 + rng.normal(size=(n, k)),
                    axis=1)
    idx[:k] = np.arange(k)  # every class among the training rows
    y = pd.Series(np.asarray(labels, dtype=object)[idx], name="species", dtype=dtype)
    tr, te = np.arange(n) < 400, np.arange(n) >= 400
    if drop_last:
        te &= idx != k - 1
    return [t[rows].reset_index(drop=True) for rows in (tr, te) for t in (x, y)]


def cut(t, parts):
    """t on Dask: `parts` partitions, or "uneven": partitions of 1, 0, 30 rows and the rest."""
    if parts == "uneven":
        d = dd.from_pandas(t, npartitions=1, sort=True)
        return d.repartition(divisions=[0, 0.5, 1, 31, len(t) - 1])
    return dd.from_pandas(t, npartitions=parts, sort=False)


def as_arrays(t, parts):
    """t as a Dask array of `parts` chunks of rows."""
    values = t.to_numpy()
    return da.from_array(values, chunks=(-(-len(t) // parts),) + values.shape[1:])


# labels, their dtype, partitions ("uneven": one empty), Dask arrays?, test rows without the last class,
# model fitted on the codes 0..k-1 with class_labels and target_name set by the caller
CASES = {
    "3 int, 1 partition": ([3, 10, 20], "int64", 1, False, False, False),
    "5 object, 3 partitions": (SPECIES, object, 3, False, False, False),
    "5 str, uneven": (SPECIES, "str", "uneven", False, False, False),
    "5 str, echo absent from the test rows": (SPECIES, "str", 3, False, True, False),
    "3 int, arrays": ([3, 10, 20], "int64", 3, True, False, False),
    "5 codes named, echo absent": (SPECIES, object, "uneven", False, True, True),
}


def fitted(case):
    labels, dtype, parts, arrays, drop_last, codes = CASES[case]
    tr_x, tr_y, te_x, te_y = table(labels, dtype, drop_last)
    if codes:
        to_code = {c: i for i, c in enumerate(labels)}
        tr_y, te_y = (y.map(to_code).astype("int64") for y in (tr_y, te_y))
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    make = as_arrays if arrays else cut
    tables = [make(t, parts) for t in (tr_x, tr_y, te_x, te_y)]
    computed = [np.asarray(t.compute()) if arrays else t.compute() for t in tables]
    if arrays:  # the model reads numpy rows, as it reads the array
        model = LogisticRegression(max_iter=2000).fit(computed[0], computed[1])
    objs = []
    for given in (computed, tables):
        perf = sa.Performance(model)
        if codes:
            perf.class_labels, perf.target_name = labels, "species"
        perf.fit(*given)
        objs.append(perf)
    return objs


@pytest.fixture(scope="module", params=list(CASES), ids=list(CASES))
def pair(request, client):
    return fitted(request.param)


def shown(perf, monkeypatch, capsys):
    """What show_scoring displays and prints."""
    frames = []
    monkeypatch.setattr(sa, "display", frames.append)
    capsys.readouterr()
    perf.get_metric()
    perf.get_scoring()
    perf.show_scoring()
    return frames[0], capsys.readouterr().out


def test_score_table_and_its_notes_are_memorys(pair, monkeypatch, capsys):
    mem, got = pair
    assert got.get_metric() == mem.get_metric() == ["ACC", "AUC", "F1", "LogLoss"]
    rows, expected = got.get_scoring(), mem.get_scoring()
    assert [r[0] for r in rows] == [r[0] for r in expected]
    np.testing.assert_allclose(np.array([r[1:] for r in rows], float), np.array([r[1:] for r in expected], float),
                               rtol=1e-9, atol=1e-15)
    frame, said = shown(got, monkeypatch, capsys)
    memory_frame, memory_said = shown(mem, monkeypatch, capsys)
    pd.testing.assert_frame_equal(frame, memory_frame, rtol=1e-9)
    assert said == memory_said


def test_per_row_values_are_dask_arrays_of_memorys_values(pair):
    mem, got = pair
    for name in ["pred", "pred_train", "pred_prob", "pred_prob_train"]:
        value = getattr(got, name)
        assert isinstance(value, da.Array)
        computed = np.asarray(value)
        assert computed.shape == np.shape(getattr(mem, name))
        if computed.dtype.kind == "f":
            np.testing.assert_allclose(computed, getattr(mem, name), rtol=1e-12)
        else:
            np.testing.assert_array_equal(computed, getattr(mem, name))
    errors = got.get_squared_error()
    assert all(isinstance(e, da.Array) for e in errors)
    for g, e in zip(errors, mem.get_squared_error()):
        np.testing.assert_array_equal(np.asarray(g), e)


def answer(call):
    """The call's value, or its refusal's type and words."""
    try:
        return call()
    except ValueError as e:
        return type(e), str(e)


def test_curves_record_and_matrix_are_memorys(pair):
    mem, got = pair
    expected, record = mem.diagnose_plot(), got.diagnose_plot()
    assert list(record) == list(expected)
    for key in ("precision", "recall", "fpr", "tpr"):
        assert list(record[key]) == list(expected[key])
        for c in expected[key]:
            np.testing.assert_allclose(record[key][c], expected[key][c], rtol=1e-12)
    assert record["class_labels"] == expected["class_labels"]
    np.testing.assert_array_equal(record["confusion_matrix"], expected["confusion_matrix"])
    assert record["confusion_matrix"].dtype == expected["confusion_matrix"].dtype
    refused = answer(mem.roc_plot)
    if isinstance(refused, tuple):  # a class without a test row: the drawn curves refused alike
        for view in ("roc_plot", "rpc_plot", "plot_all"):
            assert answer(getattr(got, view)) == answer(getattr(mem, view))
    else:
        for view in ("roc_plot", "rpc_plot"):
            drawn = []
            for perf in (mem, got):
                plt.close("all")
                getattr(perf, view)()
                ax = plt.gcf().axes[0]
                drawn.append([(line.get_label(), line.get_xdata().tolist(), line.get_ydata().tolist())
                              for line in ax.get_lines()])
            assert drawn[1] == drawn[0]
        got.plot_all()
        assert len(plt.gcf().axes) == 3
    matrices = []
    for perf in (mem, got):
        plt.close("all")
        perf.confusion_matrix()
        ax = plt.gcf().axes[0]
        matrices.append((ax.images[0].get_array().tolist(), [t.get_text() for t in ax.get_xticklabels()],
                         [t.get_text() for t in ax.texts]))
    assert matrices[1] == matrices[0]


def test_each_class_curve_is_drawn_from_a_bounded_number_of_exact_points(client):
    """24,000 test rows of distinct scores: each class's curves a few thousand of the library's own points."""
    tables = table([0, 1, 2], "int64", n=24_400)
    model = LogisticRegression(max_iter=2000).fit(tables[0], tables[1])
    expected = sa.Performance(model)
    expected.fit(*tables)
    got = sa.Performance(model)
    got.fit(*[cut(t, 9) for t in tables])
    expected, record = expected.diagnose_plot(), got.diagnose_plot()
    assert max(len(v) for v in expected["recall"].values()) > 4001
    for xs, ys in (("fpr", "tpr"), ("recall", "precision")):
        for c in expected[xs]:
            assert len(record[xs][c]) <= 4001
            on_curve = set(zip(expected[xs][c], expected[ys][c]))
            assert all(p in on_curve for p in zip(record[xs][c], record[ys][c]))
            for end in (0, -1):
                assert (record[xs][c][end], record[ys][c][end]) == (expected[xs][c][end], expected[ys][c][end])


def test_comparison_of_two_models_is_memorys(client, capsys):
    """Five classes fitted on their codes, echo absent from the test rows: the scores, the squared errors and the
    one note why the test AUC is missing, as in memory."""
    tr_x, tr_y, te_x, te_y = table(SPECIES, object, drop_last=True)
    to_code = {c: i for i, c in enumerate(SPECIES)}
    tr_y, te_y = (y.map(to_code).astype("int64") for y in (tr_y, te_y))
    models = {"logit": LogisticRegression(max_iter=2000).fit(tr_x, tr_y),
              "tree": DecisionTreeClassifier(max_depth=3, random_state=0).fit(tr_x, tr_y)}
    tables = [cut(tr_x, 3), cut(tr_y, 3), cut(te_x, "uneven"), cut(te_y, "uneven")]
    comps = []
    for given in ([t.compute() for t in tables], tables):
        comp = sa.PerformanceComp(models)
        comp.class_labels, comp.target_name = SPECIES, "species"
        comp.fit(*given)
        comps.append(comp)
    mem, got = comps
    pd.testing.assert_frame_equal(got.res, mem.res, rtol=1e-9)
    assert got.res[got.res[" "] == "test"]["AUC"].isna().all()
    se = got.get_squared_error()
    assert not isinstance(se, pd.DataFrame)
    # rows numbered as in memory: 0 to n - 1 over every model and split
    pd.testing.assert_frame_equal(se.compute(), mem.squared_error, check_dtype=False)
    pd.testing.assert_frame_equal(got.diagnose_metric("ACC")["se"].compute(), mem.diagnose_metric("ACC")["se"],
                                  check_dtype=False)
    note = "AUC (one class against the rest) is not defined on the test rows: species has no test row of class 'echo'"
    assert got.diagnose_metric("AUC")["notes"] == mem.diagnose_metric("AUC")["notes"] == [note]
    capsys.readouterr()
    sa.AccuracyGraph.plot_metric({"value": got.diagnose_metric("AUC")})
    assert capsys.readouterr().out == note + "\n"


def spoiled(fault):
    """Five text classes (or their codes, named by class_labels) and a model of them, the test rows spoiled by
    `fault` at row 40 (row 9 of partition 3 of the uneven cut)."""
    tr_x, tr_y, te_x, te_y = table(SPECIES, object)
    labels = None
    if fault == "unknown code":
        labels = SPECIES
        tr_y, te_y = (y.map({c: i for i, c in enumerate(SPECIES)}).astype("int64") for y in (tr_y, te_y))
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    if "no probabilities" in fault:
        model = LinearSVC().fit(tr_x, tr_y)
    te_y = te_y.copy()
    te_y[40] = {"unknown label": "zulu", "unknown code": 7, "missing response": None,
                "missing response, no probabilities": None}.get(fault, te_y[40])

    def fit(tables):
        perf = sa.Performance(model)
        if labels:
            perf.class_labels = labels
        perf.fit(*tables)
    return fit, [tr_x, tr_y, te_x, te_y]


@pytest.mark.parametrize("fault, error, on_dask", [
    ("no probabilities", TypeError, lambda words: words),
    # Named as a partition's refusals are: the partition and its row.
    ("unknown label", ValueError,
     lambda words: words.replace("species (test_y)", "partition 3 of test_y").replace("row 40", "row 9")),
    ("unknown code", ValueError,
     lambda words: words.replace("species (test_y)", "partition 3 of test_y").replace("row 40", "row 9")),
    ("missing response", ValueError,
     lambda words: words.replace("test_y", "partition 3 of test_y", 1).replace("row 40", "row 9")),
    # The missing response first, as memory checks it before the model.
    ("missing response, no probabilities", ValueError,
     lambda words: words.replace("test_y", "partition 3 of test_y", 1).replace("row 40", "row 9")),
], ids=["no probabilities", "unknown label", "unknown code named by class_labels", "missing response",
        "missing response of a model without probabilities"])
def test_refusals_are_memorys_sentence(client, fault, error, on_dask):
    fit, tables = spoiled(fault)
    with pytest.raises(error) as in_memory:
        fit(tables)
    with pytest.raises(error) as refused:
        fit([cut(t, "uneven") for t in tables])
    assert str(refused.value) == on_dask(str(in_memory.value))
    assert ("echo" in str(refused.value)) != fault.startswith("missing response")


def delayed_parts(t, parts):
    """t as dd.from_delayed of `parts` pandas frames, each numbered from 0: unknown divisions."""
    import dask
    edges = np.linspace(0, len(t), parts + 1).astype(int)
    return dd.from_delayed([dask.delayed(t.iloc[a:b].reset_index(drop=True)) for a, b in zip(edges[:-1], edges[1:])],
                           meta=t.iloc[:0])


@pytest.mark.parametrize("parts", [1, 7])
def test_tables_of_delayed_frames_answer_as_memory(client, parts):
    tr_x, tr_y, te_x, te_y = table(SPECIES, object)
    tr_x.loc[::13, "b"] = np.nan  # untidy: missing values the tree reads
    models = {"tree": DecisionTreeClassifier(max_depth=3, random_state=0).fit(tr_x, tr_y),
              "deep": DecisionTreeClassifier(max_depth=5, random_state=0).fit(tr_x, tr_y)}
    given = [tr_x, tr_y, te_x, te_y]
    tables = [delayed_parts(t, parts) for t in given]
    assert not tables[0].known_divisions
    mem, got = sa.PerformanceComp(models), sa.PerformanceComp(models)
    mem.fit(*given)
    got.fit(*tables)
    pd.testing.assert_frame_equal(got.res, mem.res, rtol=1e-9)
    pd.testing.assert_frame_equal(got.get_squared_error().compute(), mem.squared_error, check_dtype=False)
    one, one_mem = sa.Performance(models["tree"]), sa.Performance(models["tree"])
    one.fit(*tables)
    one_mem.fit(*given)
    for e, m in zip(one.get_squared_error(), one_mem.get_squared_error()):
        np.testing.assert_array_equal(e.compute(), m)
