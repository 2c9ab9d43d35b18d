"""A new user's scenarios on the public diagnosers, each answer compared with the same class on
tables in memory, a fresh object or a numpy count: Dask frames whose columns stand in another
order than the model's, and the graphs handed what their own query returned."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from orvex.diagnoser.frailty_scan import HistogramSlicing, ManualSlicing, WeakSpot
from orvex.diagnoser.gap_probe import OverFit, UnderFit
from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceSingle
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance, PerformanceComp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

NAMES = ["a", "b", "c"]


def _side(rng, n, classes):
    x = pd.DataFrame(rng.normal(size=(n, 3)), columns=NAMES)
    s = x.a + np.sin(2 * x.b) + rng.normal(0, 0.3, n)
    return x, pd.Series((s > 0.3).astype(int) if classes else s, name="y")


def _tables(classes=False, n=240):
    rng = np.random.default_rng(7)
    return [*_side(rng, n, classes), *_side(rng, n, classes)]


def _model(t, classes=False):
    cls = DecisionTreeClassifier if classes else DecisionTreeRegressor
    return cls(max_depth=4, random_state=0).fit(t[0], t[1])


def _same(a, b, where=""):
    """Equal answers: frames, dicts, lists, arrays and numbers alike (sums to 1e-9, counts exact)."""
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, check_exact=False, rtol=1e-9)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b, check_exact=False, rtol=1e-9)
    elif isinstance(a, dict):
        assert list(a) == list(b), where
        for k in a:
            _same(a[k], b[k], f"{where}.{k}")
    elif isinstance(a, (list, tuple, np.ndarray)) and not isinstance(a, str):
        assert len(a) == len(b), where
        for i, (u, v) in enumerate(zip(a, b)):
            _same(u, v, f"{where}[{i}]")
    elif isinstance(a, (float, np.floating)) and not isinstance(a, bool):
        np.testing.assert_allclose(a, b, rtol=1e-9, err_msg=where)
    else:
        assert a == b, where


# name: (classifier?, make(model), answer(obj, train_x, train_y, test_x, test_y))
DASK_CASES = {
    "WeakSpot": (False, lambda m: WeakSpot(m, method="histogram"),
                 lambda o, *t: (o.fit(*t, use_test=True), o.diagnose_result("a", "b")["data"])[1]),
    "HistogramSlicing": (False, HistogramSlicing, lambda o, *t: o.fit(*t, fnames=["b"])),
    "ManualSlicing": (False, ManualSlicing, lambda o, *t: o.fit(*t, slice_config={"a": {"lb": -0.5, "ub": 0.7}})),
    "OverFit": (False, lambda m: OverFit(m, method="histogram"), lambda o, *t: (o.fit(*t), o.diagnose_result("a")["data"])[1]),
    "UnderFit": (False, lambda m: UnderFit(m, method="histogram"), lambda o, *t: (o.fit(*t), o.diagnose_result("b")["data"])[1]),
    "Performance": (True, Performance, lambda o, *t: (o.fit(*t), o.get_scoring())[1]),
    "PerformanceComp": (False, lambda m: PerformanceComp({"m": m}), lambda o, *t: (o.fit(*t), o.diagnose_metric("MSE")["data"])[1]),
    "Reliability": (False, Reliability, lambda o, *t: (o.fit(*t), o.diagnose_result())[1]),
    "Resilience": (True, Resilience, lambda o, *t: (o.fit(t[2], t[3]), o.diagnose_perf())[1]),
}


@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("name", list(DASK_CASES))
def test_dask_frames_in_another_column_order_answer_as_in_memory(client, name, parts):
    """A model fitted on (a, b, c) and Dask frames ordered (b, c, a) and (c, a, b): the model reads
    its own order on the workers, as in memory, instead of scikit-learn's feature-name error."""
    dd = pytest.importorskip("dask.dataframe")
    classes, make, answer = DASK_CASES[name]
    t = _tables(classes)
    model = _model(t, classes)
    expected = answer(make(model), *t)
    dt = [dd.from_pandas(v, npartitions=parts) for v in t]
    dt[0], dt[2] = dt[0][["b", "c", "a"]], dt[2][["c", "a", "b"]]
    _same(answer(make(model), *dt), expected)


def _drawn(draw, capsys, monkeypatch, module):
    """What a graph call shows: each figure's axes (title, labels, lines' data, bars), the lines
    it prints and the tables it displays."""
    shown = []
    monkeypatch.setattr(module, "display", lambda v: shown.append(repr(v)), raising=False)
    draw()
    for num in plt.get_fignums():
        for ax in plt.figure(num).axes:
            shown.append((ax.get_title(), ax.get_xlabel(), ax.get_ylabel(),
                          [np.asarray(line.get_xydata()).round(12).tolist() for line in ax.get_lines()],
                          [round(p.get_height(), 12) for p in ax.patches]))
    plt.close("all")
    return shown, capsys.readouterr().out


def _graph_cases():
    from orvex.diagnoser import gap_probe, resilience, score_audit
    from orvex.diagnoser.gap_probe import OverFitComp, OverfitGraph
    from orvex.diagnoser.resilience import ResilienceComp, ResilienceGraph, ResilienceSingle
    from orvex.diagnoser.score_audit import AccuracyGraph

    def reg():
        t = _tables()
        return t, _model(t)

    def clf():
        t = _tables(True)
        return t, _model(t, True)

    def overfit(q):
        t, m = reg()
        o = OverFit(m, method="histogram")
        o.fit(*t)
        return q(o)

    def worst(q):
        t, m = clf()
        o = ResilienceSingle(m, alpha=0.2)
        o.fit(t[2], t[3])
        return q(o)

    def sweep(cls, arg):
        t, m = reg()
        o = cls(arg(m))
        o.fit(t[2], t[3])
        return o

    def comp():
        t, m = reg()
        c = OverFitComp({"m": m, "n": m})
        c.fit(*t)
        return c.diagnose("a")

    def perf():
        t, m = clf()
        p = Performance(m)
        p.fit(*t)
        return p.diagnose_plot()

    def perf_comp(metric):
        t, m = reg()
        c = PerformanceComp({"m": m, "n": _model([t[0], t[1] * 2])})
        c.fit(*t)
        return c.diagnose_metric(metric)

    return {
        "OverfitGraph.plot_overfit": (gap_probe, OverfitGraph.plot_overfit, lambda: overfit(lambda o: o.diagnose_plot("a"))),
        "OverfitGraph.plot_result": (gap_probe, OverfitGraph.plot_result, lambda: overfit(lambda o: o.diagnose_result("a"))),
        "OverfitGraph.plot_overfit_comp": (gap_probe, OverfitGraph.plot_overfit_comp, comp),
        "ResilienceGraph.plot_shift_density": (resilience, ResilienceGraph.plot_shift_density,
                                               lambda: worst(lambda o: o.diagnose_shift_density("a"))),
        "ResilienceGraph.plot_shift_histogram": (resilience, ResilienceGraph.plot_shift_histogram,
                                                 lambda: worst(lambda o: o.diagnose_shift_histogram("b"))),
        "ResilienceGraph.plot_psi": (resilience, ResilienceGraph.plot_psi, lambda: worst(lambda o: o.diagnose_psi())),
        "ResilienceGraph.plot_perf": (resilience, ResilienceGraph.plot_perf,
                                      lambda: sweep(Resilience, lambda m: m).diagnose_perf()),
        "ResilienceGraph.plot_perf (comp)": (resilience, ResilienceGraph.plot_perf,
                                             lambda: sweep(ResilienceComp, lambda m: {"m": m}).diagnose_perf()),
        "AccuracyGraph.plot_accuracy": (score_audit, AccuracyGraph.plot_accuracy, perf),
        "AccuracyGraph.plot_metric": (score_audit, AccuracyGraph.plot_metric, lambda: perf_comp("R2")),
    }


GRAPH_CASES = list(_graph_cases())


@pytest.mark.parametrize("name", GRAPH_CASES)
def test_graphs_draw_their_query_bare_as_from_an_envelope(name, capsys, monkeypatch):
    """Each graph handed what its own query returned draws what the desk's envelope of it draws
    (a bare result used to end in KeyError: 'value')."""
    module, draw, query = _graph_cases()[name]
    result = query()
    plt.close("all")
    from_envelope = _drawn(lambda: draw({"key": "k", "model": "m", "input": None, "value": result}), capsys,
                           monkeypatch, module)
    bare = _drawn(lambda: draw(result), capsys, monkeypatch, module)
    np.testing.assert_equal(bare, from_envelope)
    assert from_envelope[0] or from_envelope[1]  # something was drawn or printed


def _views_of_a_partly_missing_column():
    from sklearn.ensemble import HistGradientBoostingClassifier
    from orvex.diagnoser.residual_analysis import ResidualAnalysis, ResidualGraph
    from orvex.diagnoser.resilience import ResilienceGraph, ResilienceSingle

    t = _tables(True)
    for x in (t[0], t[2]):
        x.loc[np.random.default_rng(3).random(len(x)) < 0.3, "a"] = np.nan
    model = HistGradientBoostingClassifier(max_iter=20, random_state=0).fit(t[0], t[1])
    gone = int(t[2]["a"].isna().sum())
    # The worst 20% by residual (1 - p(true class)), ties by position, as numpy orders them.
    p_true = model.predict_proba(t[2])[np.arange(len(t[3])), t[3].to_numpy()]
    worst = np.argsort(-(1 - p_true), kind="stable")[: int(0.2 * len(t[3]))]
    worst_gone = int(t[2]["a"].iloc[worst].isna().sum())

    def residual():
        r = ResidualAnalysis(model)
        r.fit(t[2], t[3])
        ResidualGraph.plot_residual(r.diagnose_residual("a"))

    def shift(view):
        def draw():
            s = ResilienceSingle(model, alpha=0.2)
            s.fit(t[2], t[3])
            getattr(ResilienceGraph, "plot_" + view)(getattr(s, "diagnose_" + view)("a"))
        return draw

    n = len(t[2])
    among = f" ({worst_gone} of the {len(worst)} worst)"
    said = f"Feature 'a' is missing in {gone} of {n} rows{{}}; the figure shows the other {n - gone}.\n"
    return {
        "ResidualGraph.plot_residual": (residual, said.format("")),
        "ResilienceGraph.plot_shift_density": (shift("shift_density"), said.format(among)),
        "ResilienceGraph.plot_shift_histogram": (shift("shift_histogram"), said.format(among)),
    }


@pytest.mark.parametrize("name", ["ResidualGraph.plot_residual", "ResilienceGraph.plot_shift_density",
                                  "ResilienceGraph.plot_shift_histogram"])
def test_views_of_a_partly_missing_column_say_how_much_is_missing(name, capsys):
    """30% of a feature missing: the view draws the rows present and says how many are missing
    (of all rows, and of the worst rows), as pandas counts them."""
    draw, expected = _views_of_a_partly_missing_column()[name]
    capsys.readouterr()
    draw()
    plt.close("all")
    assert capsys.readouterr().out == expected


ANIMALS = np.array(["cat", "dog", "eel", "fox", "gnu"])


@pytest.mark.parametrize("side", ["train_y", "test_y"])
@pytest.mark.parametrize("make", [Performance, lambda m: PerformanceComp({"m": m})], ids=["Performance", "PerformanceComp"])
def test_a_label_the_model_does_not_know_is_refused_in_our_words(make, side):
    """A model of four animals refitted in place without 'gnu', scored on rows that hold 'gnu':
    one sentence naming the label, its first row (as numpy finds it) and the model's classes,
    instead of scikit-learn's "'y_true' contains labels not in parameter 'labels'"."""
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(5)
    x = pd.DataFrame(rng.normal(size=(400, 3)), columns=NAMES)
    y = pd.Series(ANIMALS[np.digitize(1.5 * x.a + x.b + rng.normal(0, 0.6, 400), [-1.5, -0.5, 0.5, 1.5])],
                  name="animal")
    known = y.where(y != "gnu", "fox")
    model = LogisticRegression(max_iter=500).fit(x, y)
    model.fit(x, known)  # refitted in place on four classes
    ys = {"train_y": known, "test_y": known}
    ys[side] = y
    row = int(np.flatnonzero(y.to_numpy() == "gnu")[0])
    expected = (f"animal ({side}) holds 'gnu' at row {row}, which is none of the model's classes "
                "['cat', 'dog', 'eel', 'fox']")
    with pytest.raises(ValueError) as refused:
        make(model).fit(x, ys["train_y"], x, ys["test_y"])
    assert str(refused.value) == expected


# ---- a classifier handed a label it does not know: refused, not scored as its negative class --

def _fit_sides(make, x, train_y, test_y):
    make().fit(x, train_y, x, test_y)


def _fit_one(make, x, train_y, test_y):
    make().fit(x, test_y)


LABEL_DOORS = {
    "Performance": (lambda m: Performance(m), _fit_sides),
    "PerformanceComp": (lambda m: PerformanceComp({"m": m}), _fit_sides),
    "Reliability": (lambda m: Reliability(m), _fit_sides),
    "ResidualAnalysis": (lambda m: ResidualAnalysis(m), _fit_one),
    "RobustnessEvaluation": (lambda m: RobustnessEvaluation(m), _fit_one),
    "Resilience": (lambda m: Resilience(m), _fit_one),
}
LABEL_CASES = [(name, side) for name, (_, fit) in LABEL_DOORS.items()
               for side in (["train_y", "test_y"] if fit is _fit_sides else ["y"])]


@pytest.mark.parametrize("name,side", LABEL_CASES, ids=[f"{n}-{s}" for n, s in LABEL_CASES])
def test_a_two_class_models_unknown_label_is_refused_naming_it(name, side):
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(80, 3)), columns=NAMES)
    y = pd.Series(np.where(x.a > 0, "dog", "cat"), name="animal")
    model = LogisticRegression().fit(x, y)
    bad = y.copy()
    bad[[3, 9]] = ["fox", "eel"]
    make, fit = LABEL_DOORS[name]
    with pytest.raises(ValueError) as info:
        fit(lambda: make(model), x, bad if side == "train_y" else y, y if side == "train_y" else bad)
    assert str(info.value) == f"animal ({side}) holds 'fox' at row 3, which is none of the model's classes ['cat', 'dog']"
    # The same rows with known labels are scored.
    fit(lambda: make(model), x, y, y)


@pytest.mark.parametrize("side", ["train_y", "test_y"])
def test_reliability_on_dask_refuses_an_unknown_label_in_its_partition(client, side):
    dd = pytest.importorskip("dask.dataframe")
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(80, 3)), columns=NAMES)
    y = np.where(x.a > 0, "dog", "cat")
    model = LogisticRegression().fit(x, y)
    bad = y.astype(object)
    bad[43] = "fox"
    # Each side's tables made from values of its own (Dask names equal tables alike).
    ys = {s: dd.from_pandas(pd.Series(np.array(bad if s == side else y, dtype=object), name=s), npartitions=2)
          for s in ("train_y", "test_y")}
    with pytest.raises(ValueError) as info:
        Reliability(model).fit(dd.from_pandas(x, npartitions=2), ys["train_y"],
                               dd.from_pandas(x + 1e-6, npartitions=2), ys["test_y"])
    assert str(info.value) == (f"partition 1 of {side} holds 'fox' at row 3, which is none of the model's classes "
                               "['cat', 'dog']")


# name: (make(model), fitted on a training and a test side?)
DASK_LABEL_DOORS = {
    "Performance": (Performance, True),
    "PerformanceComp": (lambda m: PerformanceComp({"m": m}), True),
    "Resilience": (Resilience, False),
    "ResilienceSingle": (ResilienceSingle, False),
    "ResilienceComp": (lambda m: ResilienceComp({"m": m}), False),
}
DASK_LABEL_CASES = [(name, side) for name, (_, sides) in DASK_LABEL_DOORS.items()
                    for side in (["train_y", "test_y"] if sides else ["y"])]


@pytest.mark.parametrize("name,side", DASK_LABEL_CASES, ids=[f"{n}-{s}" for n, s in DASK_LABEL_CASES])
def test_scores_on_dask_refuse_an_unknown_label_in_its_partition(client, name, side):
    """A two-class model's partitions would count 'fox' as its negative class: refused as in memory,
    after a missing response in the same partition."""
    dd = pytest.importorskip("dask.dataframe")
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(80, 3)), columns=NAMES)
    y = np.where(x.a > 0, "dog", "cat")
    model = LogisticRegression().fit(x, y)
    make, two_sides = DASK_LABEL_DOORS[name]

    def fit(bad, shift):
        # Each side's tables made from values of its own (Dask names equal tables alike).
        ys = {s: dd.from_pandas(pd.Series(np.array(bad if s == side else y, dtype=object), name=s), npartitions=2)
              for s in ("train_y", "test_y", "y")}
        with pytest.raises(ValueError) as info:
            if two_sides:
                make(model).fit(dd.from_pandas(x + shift, npartitions=2), ys["train_y"],
                                dd.from_pandas(x + shift + 1e-6, npartitions=2), ys["test_y"])
            else:
                make(model).fit(dd.from_pandas(x + shift, npartitions=2), ys["y"])
        return str(info.value)

    bad = y.astype(object)
    bad[43] = "fox"
    assert fit(bad, 0.0) == f"partition 1 of {side} holds 'fox' at row 3, which is none of the model's classes ['cat', 'dog']"
    bad[45] = None
    missing = fit(bad, 1e-3)
    assert missing.startswith(f"partition 1 of {side} ") and "missing" in missing and "fox" not in missing
