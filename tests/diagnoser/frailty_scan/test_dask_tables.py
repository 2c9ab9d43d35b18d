"""The slicers on Dask tables: the same answers as in memory, partition by partition on a real
scheduler and two worker processes; refusals where a class does not read a Dask table."""
import os
import signal
import subprocess
import sys
import time
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

from conftest import SANITIZED  # noqa: E402
from orvex.diagnoser.frailty_scan import HistogramSlicing, ManualSlicing, TreeSlicing, WeakSpot  # noqa: E402


# Models at module level, so the workers unpickle them by name.
class Reg(RegressorMixin, BaseEstimator):
    def fit(self, x, y):
        self.m_ = LinearRegression().fit(np.nan_to_num(np.asarray(x, float)), y)
        return self

    def predict(self, x):
        return self.m_.predict(np.nan_to_num(np.asarray(x, float)))


class Clf(ClassifierMixin, BaseEstimator):
    def fit(self, x, y):
        self.m_ = LogisticRegression().fit(np.nan_to_num(np.asarray(x, float)), y)
        self.classes_ = self.m_.classes_
        return self

    def predict(self, x):
        return self.m_.predict(np.nan_to_num(np.asarray(x, float)))

    def predict_proba(self, x):
        return self.m_.predict_proba(np.nan_to_num(np.asarray(x, float)))


class OnFeatures(Reg):
    """Reads X0-X3 only: a table may hold other columns."""

    def fit(self, x, y):
        return super().fit(x[["X0", "X1", "X2", "X3"]], y)

    def predict(self, x):
        return super().predict(x[["X0", "X1", "X2", "X3"]])


class FailsOnBigValues(Reg):
    def predict(self, x):
        if np.nanmax(np.asarray(x, float)[:, 0]) > 1.5:
            raise RuntimeError("value out of range")
        return super().predict(x)


class Strict(LinearRegression):
    """Fails where scikit-learn would warn: a frame for a model fitted on a matrix, or the other way round."""

    def predict(self, X):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return super().predict(X)


class Slow(Reg):
    def predict(self, x):
        time.sleep(0.15)
        return super().predict(x)


class KillsItsWorkerOnce(Reg):
    """Kills the worker process it first predicts in (once: a marker file remembers); predicts as Reg elsewhere."""

    marker = None

    def predict(self, x):
        if self.marker and not os.path.exists(self.marker):
            try:
                distributed.get_worker()
            except ValueError:  # not on a worker
                pass
            else:
                open(self.marker, "w").close()
                os.kill(os.getpid(), signal.SIGKILL)
        return super().predict(x)


def tables(kind, n=500, seed=0):
    """Train and test halves: a float feature with missing values, a whole-valued one, a constant one, another
    float one missing elsewhere; a region of large errors (or flipped labels) where X0 > 1."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"X0": rng.normal(size=n), "X1": rng.integers(0, 5, n).astype(float), "X2": np.full(n, 3.0),
                      "X3": rng.normal(size=n)})
    x.loc[::29, "X0"] = np.nan
    x.loc[::13, "X3"] = np.nan  # rows missing X0, X3 or both
    noisy = x["X0"].fillna(0).to_numpy() > 1
    if kind == "regression":
        y = pd.Series(2 * x["X1"] + np.where(noisy, 3, 0.1) * rng.normal(size=n), name="y")
        model = Reg().fit(x, y)
    else:
        y = pd.Series((x["X1"] + rng.normal(size=n) > 2).astype(int), name="y")
        y[noisy & (rng.random(n) < 0.5)] ^= 1
        model = Clf().fit(x, y)
    h = n // 2
    return model, x.iloc[:h], y.iloc[:h], x.iloc[h:], y.iloc[h:]


def cut(frame, parts):
    """A Dask table of `parts` partitions; "uneven" makes partitions of 1, 0, 1, 0, 7 and 30 rows and the rest
    (divisions between two index labels leave a partition empty)."""
    if parts == "uneven":
        lo, hi = frame.index[0], frame.index[-1]
        divisions = [lo, lo + 0.5, lo + 1, lo + 1.5, lo + 2, lo + 9, lo + 39, hi]
        return dd.from_pandas(frame, npartitions=1, sort=True).repartition(divisions=divisions)
    return dd.from_pandas(frame, npartitions=parts, sort=False)


def numbers(table):
    return pd.DataFrame(table).to_numpy(dtype=float)


@pytest.mark.parametrize("parts", [1, 7, pytest.param(64, marks=pytest.mark.heavy), "uneven"])
@pytest.mark.parametrize("kind", ["regression", "classification"])
@pytest.mark.parametrize("features", [["X0"], ["X1"], ["X2"], ["X0", "X3"], ["X1", "X0"], ["X3", "X2"]])
def test_histogram_slicing_equals_memory(client, parts, kind, features):
    model, trx, trY, tex, teY = tables(kind)
    mem = HistogramSlicing(model, min_support=5, n_bins=10)
    expected = mem.fit(trx, trY, tex, teY, features)
    on_dask = HistogramSlicing(model, min_support=5, n_bins=10)
    got = on_dask.fit(cut(trx, parts), cut(trY, parts), cut(tex, parts), cut(teY, parts), features)
    assert on_dask.threshold == pytest.approx(mem.threshold, rel=1e-12)
    if isinstance(expected, str):
        assert got == expected
        return
    assert str(got) == str(expected)  # the shown form: bounds, closed tops, "(missing)"
    np.testing.assert_allclose(numbers(got), numbers(expected), rtol=1e-9)
    assert got.attrs == expected.attrs
    score = mem.score_name
    for g, e in zip(on_dask.weak_region_stats, mem.weak_region_stats):
        assert list(g) == list(e)
        shown = [k for k in e if not k.endswith(" All")]  # bounds, their percentiles, counts, means
        np.testing.assert_allclose([g[k] for k in shown], [e[k] for k in shown], rtol=1e-9)
        for side in ("train_", "test_"):
            # The scores behind a region: a Dask array, computed when asked.
            all_scores = g[side + score + " All"]
            assert not isinstance(all_scores, np.ndarray)
            np.testing.assert_allclose(np.asarray(all_scores), np.asarray(e[side + score + " All"]), rtol=1e-12)
    np.testing.assert_allclose(np.asarray(on_dask.scores), np.asarray(mem.scores), rtol=1e-12)
    np.testing.assert_array_equal(on_dask.bins1d, mem.bins1d)
    if len(features) == 2:  # the feature-1 bins, each with feature 2's range and its rows
        assert on_dask.bin_stats == mem.bin_stats


@pytest.mark.parametrize("features, n_bins", [(["X0"], 7), (["X1", "X0"], 4), (["X0", "X3"], 10)])
def test_histogram_rules_equal_memory(client, features, n_bins):
    """One search serves both kinds of table: every bin's rule (its bounds, rows and mean score) as in
    memory, the merged rules first."""
    model, trx, trY, tex, teY = tables("classification", seed=4)
    mem = HistogramSlicing(model, min_support=5, n_bins=n_bins)
    mem.fit(trx, trY, tex, teY, features, use_test=False)
    on_dask = HistogramSlicing(model, min_support=5, n_bins=n_bins)
    on_dask.fit(cut(trx, 3), cut(trY, 3), cut(tex, "uneven"), cut(teY, "uneven"), features, use_test=False)
    assert len(on_dask.rule_list) == len(mem.rule_list) > 0
    for got, expected in zip(on_dask.rule_list, mem.rule_list):
        assert got["splits"] == expected["splits"]
        assert got["counts"] == expected["counts"]
        assert got["values"] == pytest.approx(expected["values"], rel=1e-9)
    assert [list(r) for r in on_dask.weak_region] == [list(r) for r in mem.weak_region]
    for got, expected in zip(on_dask.weak_region, mem.weak_region):  # bounds and their percentiles
        np.testing.assert_allclose([got[k] for k in expected], [expected[k] for k in expected], rtol=1e-9)


def test_weakspot_histogram_query_and_default_scheduler():
    """No client: Dask's own scheduler gives the same table; the facade's query reads Dask tables."""
    import dask
    model, trx, trY, tex, teY = tables("regression", seed=3)
    mem = WeakSpot(model, method="histogram", min_support=5)
    mem.fit(trx, trY, tex, teY, use_test=True)
    ws = WeakSpot(model, method="histogram", min_support=5)
    with dask.config.set(scheduler="threads"):  # even where another test has started a client
        ws.fit(cut(trx, 5), cut(trY, 5), cut(tex, 5), cut(teY, 5), use_test=True)
        for query in (["X0"], ["X0", "X3"], ["X1", "X0"]):
            assert str(ws.diagnose_result(*query)["data"]) == str(mem.diagnose_result(*query)["data"])


@pytest.mark.parametrize("engine", ["client", "local scheduler"])
def test_progress_shows_on_a_long_pass_only(request, capsys, engine):
    """A pass outlasting "orvex.progress-after" prints the engine's progress line; a quick one prints nothing."""
    import dask
    request.getfixturevalue("client")
    chosen = {"scheduler": "threads"} if engine == "local scheduler" else {}
    _, trx, trY, tex, teY = tables("regression", seed=6)
    model = Slow().fit(trx, trY)
    args = (cut(trx, 4), cut(trY, 4), cut(tex, 4), cut(teY, 4), ["X0"])
    expected = str(HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0"]))
    capsys.readouterr()
    with dask.config.set({"orvex.progress-after": 0.05, **chosen}):
        got = HistogramSlicing(model, min_support=5).fit(*args)
    assert "Completed" in capsys.readouterr().out
    assert str(got) == expected
    with dask.config.set(chosen):
        HistogramSlicing(Reg().fit(trx, trY), min_support=5).fit(*args)
    assert "Completed" not in capsys.readouterr().out


def drawn(fig):
    """What a figure shows: its bars, images, texts, lines and legend entries, per axes."""
    out = []
    for ax in fig.axes:
        out.append([t.get_text() for t in ax.get_legend().get_texts()] if ax.get_legend() else [])
        out.append(sorted(np.round(p.get_path().transformed(p.get_patch_transform()).vertices, 12).tolist()
                          for p in ax.patches))
        out.append([np.asarray(im.get_array()).tolist() for im in ax.images])
        out.append([t.get_text() for t in ax.texts])
        # The data as plotted (get_xydata holds a cache that is filled when the figure draws).
        out.append([np.round(np.column_stack([line.get_xdata(), line.get_ydata()]).astype(float), 12).tolist()
                    for line in ax.lines])
    return out + [[t.get_text() for t in fig.texts]]


@pytest.mark.parametrize("features", [["X0"], ["X1"], ["X0", "X3"], ["X1", "X0"]])
def test_figures_equal_memory(client, features):
    """Maps, curves and histograms drawn from merged aggregates: the figure a table in memory gives."""
    model, trx, trY, tex, teY = tables("regression")
    mem, on_dask = HistogramSlicing(model, min_support=5), HistogramSlicing(model, min_support=5)
    mem.fit(trx, trY, tex, teY, features)
    on_dask.fit(cut(trx, 7), cut(trY, 7), cut(tex, "uneven"), cut(teY, "uneven"), features)
    views = [lambda s: s.global_visualize(), lambda s: s.local_visualize(0)]
    if len(features) == 1:
        views.append(lambda s: s.global_visualize(plot_response=True))
    for view in views:
        figures = []
        for slicer in (mem, on_dask):
            plt.close("all")
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # nothing from the libraries, the response curve's smoother too
                view(slicer)
            figures.append(drawn(plt.gcf()))
        assert figures[1] == figures[0]
    mem_ws, ws = WeakSpot(model, method="histogram", min_support=5), WeakSpot(model, method="histogram", min_support=5)
    mem_ws.fit(trx, trY, tex, teY, use_test=True)
    ws.fit(cut(trx, 3), cut(trY, 3), cut(tex, 3), cut(teY, 3), use_test=True)
    figures = []
    for facade in (mem_ws, ws):
        plt.close("all")
        facade.show(*features)
        figures.append(drawn(plt.gcf()))
    assert figures[1] == figures[0]


def thinned_rules(slicer):
    """Every other rule dropped: stretches of the curve no rule covers, drawn at their own rows' mean score."""
    slicer.rule_list = slicer.rule_list[::2]


def all_missing(frame):
    return frame.assign(X1=np.nan)


@pytest.mark.parametrize("parts", [1, 3])
@pytest.mark.parametrize("features, change, tables_of", [
    (["X0"], thinned_rules, None),
    (["X0"], lambda s: setattr(s, "rule_list", s.rule_list[2:]), None),
    (["X3"], None, None),  # rows missing X3 beside the curve, with their score
    (["X1"], None, all_missing),
    (["X0", "X1"], None, all_missing),
])
def test_figures_read_the_rows_alike_in_memory_and_on_dask(client, parts, features, change, tables_of):
    """The figures read the merged aggregates of the searched rows however they are held: the curve's
    stretches without a rule, the cell of missing values told beside it, a feature with no value."""
    model, trx, trY, tex, teY = tables("regression", n=400, seed=4)
    kw = {"min_support": 5}
    if tables_of:
        trx, tex = tables_of(trx), tables_of(tex)
        kw["threshold_ratio"] = 0.1  # every cell weak, the one of rows missing X1 too
    mem, on_dask = HistogramSlicing(model, **kw), HistogramSlicing(model, **kw)
    mem.fit(trx, trY, tex, teY, features)
    on_dask.fit(cut(trx, parts), cut(trY, parts), cut(tex, parts), cut(teY, parts), features)
    shown = []
    for slicer in (mem, on_dask):
        if change:
            change(slicer)
        plt.close("all")
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            said = slicer.global_visualize(plot_response=len(features) == 1)
        shown.append(said if said is not None else drawn(plt.gcf()))
    assert shown[1] == shown[0]
    if tables_of:
        assert shown[0] == ("Feature 'X1' holds no value on the searched rows (all 200 miss it), so it has no axis "
                            "to draw; its (missing) cell is in the region table.")
    elif change:  # where no rule is, the curve is at the mean score of the rows there
        x, curve = plt.gcf().axes[0].lines[0].get_data()
        values = (tex if mem.use_test else trx)[features[0]].to_numpy()
        first_rule = min(r["splits"]["f0"]["lb"] for r in mem.rule_list)
        assert x[0] < first_rule  # the rows below the first kept rule: a stretch of their own
        assert curve[0] == pytest.approx(np.ravel(mem.scores)[values < first_rule].mean(), rel=1e-12)
    else:
        assert any(text.startswith("X3 (missing): MSE") for axes in shown[0] for text in axes
                   if isinstance(text, str))


def test_figures_draw_a_bounded_sample_and_say_so(client):
    model, trx, trY, tex, teY = tables("regression", n=60_000, seed=2)
    s = HistogramSlicing(model, min_support=5, threshold=0.0)  # every bin weak: one region of every row
    s.fit(cut(trx, 4), cut(trY, 4), cut(tex, 4), cut(teY, 4), ["X1"])
    plt.close("all")
    s.local_visualize(0)
    fig = plt.gcf()
    assert [t.get_text() for t in fig.texts] == [
        "Drawn from a random sample of 10,000 of 30,000 training scores; a random sample of 10,000 of 30,000 "
        "test scores."]
    plt.close("all")
    s.global_visualize(plot_response=True)
    assert [t.get_text() for t in plt.gcf().texts] == [
        "The responses' curve is drawn from a random sample of 10,000 of 30,000 rows."]


class CoarseSearch(HistogramSlicing):
    """A user's search of one feature: its own bins, on the values it is handed."""

    def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
        return super()._fit1d(x, scores, lb1, ub1, lb2, ub2)


@pytest.mark.parametrize("hooked, said", [
    (lambda m: CoarseSearch(m, min_support=5), "CoarseSearch overrides _fit1d,"),
    (lambda m: patched(HistogramSlicing(m, min_support=5), "_fit2d"), "HistogramSlicing overrides _fit2d,"),
    (lambda m: patched(CoarseSearch(m, min_support=5), "_fit"), "CoarseSearch overrides _fit and _fit1d,"),
])
def test_a_hook_that_reads_rows_is_never_bypassed_on_dask(client, hooked, said):
    """In memory the override runs; on Dask the search is the package's own, so the table is refused naming
    the hook, before any pass."""
    model, trx, trY, tex, teY = tables("regression")
    plain = HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0", "X3"])
    pd.testing.assert_frame_equal(pd.DataFrame(hooked(model).fit(trx, trY, tex, teY, ["X0", "X3"])),
                                  pd.DataFrame(plain))
    with pytest.raises(ValueError, match=said + " which the search of a Dask table does not call"):
        hooked(model).fit(cut(trx, 2), cut(trY, 2), cut(tex, 2), cut(teY, 2), ["X0", "X3"])


def test_weakspot_on_dask_refuses_a_patched_slicer_class(client, monkeypatch):
    import orvex.diagnoser.frailty_scan as frailty_scan

    model, trx, trY, tex, teY = tables("regression")
    monkeypatch.setattr(frailty_scan, "HistogramSlicing", CoarseSearch)
    ws = WeakSpot(model, method="histogram", min_support=5)
    with pytest.raises(ValueError, match="^CoarseSearch overrides _fit1d, which the search of a Dask table does not "
                                         r"call \(it reads the rows in memory\); compute the tables \(or a sample of "
                                         r"them\) into memory for this class$"):
        ws.fit(cut(trx, 2), cut(trY, 2), cut(tex, 2), cut(teY, 2))
        ws.diagnose_result("X0")


class Recorded(HistogramSlicing):
    """A user's slicer whose hooks read the fitted (merged) results: each call is noted, then the class's own runs."""

    calls = []

    def fit(self, *args, **kw):
        out = super().fit(*args, **kw)
        self.calls.append(("fit", str(out)))
        return out

    def diagnose_weakspot(self):
        rec = super().diagnose_weakspot()
        self.calls.append(("diagnose_weakspot", self.threshold, [r["#Test"] for r in rec["weak_region_stats"]]))
        return rec

    def global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False):
        self.calls.append(("global_visualize", figsize, [r["#Train"] for r in self.weak_region_stats]))
        return super().global_visualize(figsize=figsize, grid=grid, plot_response=plot_response)


@pytest.mark.parametrize("features", [["X0"], ["X1", "X0"]])
def test_hooks_reading_merged_results_run_on_dask_as_in_memory(client, monkeypatch, features):
    """A subclass's fit, diagnose_weakspot and global_visualize are called on a Dask table as in memory, on
    the same answers (the counts exact)."""
    import orvex.diagnoser.frailty_scan as frailty_scan

    model, trx, trY, tex, teY = tables("regression", seed=5)
    monkeypatch.setattr(frailty_scan, "HistogramSlicing", Recorded)
    seen = {}
    for kind, parts in (("memory", None), ("dask", 3)):
        Recorded.calls = []
        ws = WeakSpot(model, method="histogram", min_support=5)
        sides = (trx, trY, tex, teY) if parts is None else tuple(cut(t, parts) for t in (trx, trY, tex, teY))
        ws.fit(*sides, use_test=True)
        assert type(ws.diag) is Recorded
        ws.show(*features, figsize=(5, 4))
        ws.diagnose_plot(*features)
        plt.close("all")
        seen[kind] = Recorded.calls
    assert [c[0] for c in seen["dask"]] == ["fit", "global_visualize", "diagnose_weakspot"]
    assert seen["dask"][0] == seen["memory"][0] and seen["dask"][1] == seen["memory"][1]
    assert seen["dask"][2][0] == "diagnose_weakspot" and seen["dask"][2][2] == seen["memory"][2][2]
    assert seen["dask"][2][1] == pytest.approx(seen["memory"][2][1], rel=1e-12)


def patched(slicer, hook):
    """The hook replaced on the instance, calling the class's own."""
    own = getattr(slicer, hook)
    setattr(slicer, hook, lambda *args, **kw: own(*args, **kw))
    return slicer


@pytest.mark.parametrize("config", [{"X0": {"lb": 0, "ub": 1}}, {"X0": "(missing)"}, {"X1": {"lb": 9, "ub": 10}}])
def test_manual_slicing_equals_memory(client, config):
    model, trx, trY, tex, teY = tables("regression", seed=1)
    expected = ManualSlicing(model).fit(trx, trY, tex, teY, config)
    got = ManualSlicing(model).fit(cut(trx, 7), cut(trY, 7), cut(tex, "uneven"), cut(teY, "uneven"), config)
    pd.testing.assert_series_equal(got, expected, rtol=1e-9)


def test_other_classes_refuse_dask_tables(client):
    model, trx, trY, tex, teY = tables("regression")
    with pytest.raises(ValueError, match="is a Dask table, which only DataDescriber, UnivariatePlot, BivariatePlot, "
                                         "MultivariatePlot, HeatmapPlot, CorrelationGraphPlot, WeakSpot with "
                                         "method=\"histogram\", HistogramSlicing, ManualSlicing, OverFit, UnderFit, "
                                         "OverFitComp, TreeDetector, HistogramDetector, Reliability, ResilienceSingle, "
                                         "Resilience, ResilienceComp, Performance, PerformanceComp and DataSet read "
                                         "where it lies; compute it"):
        TreeSlicing(model).fit(cut(trx, 2), cut(trY, 2), cut(tex, 2), cut(teY, 2), ["X0"])
    ws = WeakSpot(model, method="tree")
    with pytest.raises(ValueError, match="train_x is a Dask table"):
        ws.fit(cut(trx, 2), cut(trY, 2), cut(tex, 2), cut(teY, 2))


@pytest.mark.skipif(SANITIZED, reason="starts a child interpreter")
def test_refusal_names_every_class_that_takes_dask_whatever_was_imported():
    """Each module declares its own classes when it binds them; a process that imported none of them
    is refused in the same words as this one, which imported many."""
    code = ("import numpy as np, pandas as pd, dask.dataframe as dd\n"
            "from sklearn.base import BaseEstimator, RegressorMixin\n"
            "from orvex.diagnoser.frailty_scan import TreeSlicing\n"
            "class Reg(RegressorMixin, BaseEstimator):\n"
            "    def predict(self, x):\n"
            "        return np.zeros(len(x))\n"
            "try:\n"
            "    TreeSlicing(Reg()).fit(dd.from_pandas(pd.DataFrame({'X0': [1.0, 2.0]}), npartitions=1),"
            " None, None, None, ['X0'])\n"
            "except ValueError as e:\n"
            "    print(e)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    with pytest.raises(ValueError) as here:
        TreeSlicing(Reg()).fit(dd.from_pandas(pd.DataFrame({"X0": [1.0, 2.0]}), npartitions=1),
                               None, None, None, ["X0"])
    assert out.stdout.strip() == str(here.value)
    assert 'WeakSpot with method="histogram", HistogramSlicing, ManualSlicing, ' in out.stdout
    for name in ("Performance", "ResilienceComp", "OverFitComp", "Reliability", "DataDescriber", "DataSet"):
        assert name in out.stdout


def test_refusal_names_a_class_declared_later(monkeypatch):
    import orvex.errors

    later = orvex.errors._dask_readers + [("orvex.zz_later", 0, "Later"),
                                          ("orvex.aa_first", 0, "First")]
    monkeypatch.setattr(orvex.errors, "_dask_readers", later)
    with pytest.raises(ValueError, match="x is a Dask table, which only First, .*WeakSpot with method=\"histogram\", "
                                         "HistogramSlicing, ManualSlicing, .* and Later read where it lies"):
        TreeSlicing(Reg()).fit(cut(tables("regression")[1], 2), None, None, None, ["X0"])


@pytest.mark.parametrize("make", ["DataDescriber", "UnivariatePlot", "BivariatePlot", "HeatmapPlot", "BarPlot",
                                  "ScatterPlot"])
def test_profiles_keep_dask_tables_where_they_lie(make):
    """The profiles and data views read a Dask frame (tests/data/profiling/test_dask_profile.py): their
    constructors keep it, reading no row."""
    import orvex.data.profiling as profiling
    frame = cut(tables("regression")[1].assign(y=1.0), 2)
    made = getattr(profiling, make)(frame)
    assert any(v is frame for v in vars(made).values()) or getattr(made, "_dask", None) is frame


def test_bad_partition_is_named(client):
    import dask

    model, trx, trY, tex, teY = tables("regression")
    good = tex.iloc[:100]
    text = tex.iloc[100:].astype({"X1": str})
    bad = dd.from_delayed([dask.delayed(good, pure=False), dask.delayed(text)], meta=good.iloc[:0], verify_meta=False)
    # The responses in the same partitions (100 rows, then the rest).
    y = dd.from_delayed([dask.delayed(teY.iloc[:100]), dask.delayed(teY.iloc[100:])], meta=teY.iloc[:0])
    with pytest.raises(ValueError, match=r"partition 1 of test_x holds \S+ values in column 'X1', where the first "
                                         "partition holds numbers"):
        HistogramSlicing(model, min_support=5).fit(cut(trx, 2), cut(trY, 2), bad, y, ["X0"])
    missing = dd.from_delayed([dask.delayed(good, pure=False), dask.delayed(tex.iloc[100:].drop(columns="X2"))],
                              meta=good.iloc[:0], verify_meta=False)
    with pytest.raises(ValueError, match="partition 1 of test_x has no column 'X2'"):
        HistogramSlicing(model, min_support=5).fit(cut(trx, 2), cut(trY, 2), missing, y, ["X0"])


@pytest.mark.parametrize("values", [np.array(["a", "b"] * 125, dtype=object), pd.Categorical(["a", "b"] * 125),
                                    pd.date_range("2020-01-01", periods=250)], ids=["objects", "category", "dates"])
def test_a_searched_column_of_text_or_dates_is_refused_as_in_memory(client, values):
    """Not sliced on its codes or nanoseconds: the refusal of a table in memory, the training side's first, every
    partition refused alike and the first named in a note."""
    _, trx, trY, tex, teY = tables("regression")
    trx, tex = (t.assign(X4=values) for t in (trx, tex))
    model = OnFeatures().fit(trx, trY)
    with pytest.raises(ValueError, match=r"^train_x column 4 \('X4'\) ") as info:
        HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X4"])
    words = str(info.value)
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            HistogramSlicing(model, min_support=5).fit(cut(trx, 3), cut(trY, 3), cut(tex, 3), cut(teY, 3), ["X4"])
        assert str(info.value) == words
        assert getattr(info.value, "__notes__", ["in partition 0 of train_x"]) == ["in partition 0 of train_x"]


def where_in_partitions(table, row):
    """The partition of a Dask table holding its row at `row` (a position), the position within it, and the
    row as a refusal words it of that partition's frame."""
    lengths = np.cumsum([0, *table.map_partitions(len).compute()])
    part = int(np.searchsorted(lengths, row, side="right") - 1)
    at = row - lengths[part]
    index = table.partitions[part].index.compute()
    words = f"row {at}" if (index == np.arange(len(index))).all() else f"position {at} (label {index[at]})"
    return part, at, words


def memory_row_words(table, row):
    label = table.index[row]
    return f"row {row}" if label == row else f"position {row} (label {label})"


@pytest.mark.parametrize("bad, column, value, features, use_test", [
    ("train_y", None, np.nan, ["X0"], False),
    ("test_y", None, np.nan, ["X0"], False),  # read in the regions' measure
    ("test_y", None, np.nan, ["X2"], False),  # a constant feature: no region, the other side read all the same
    ("test_x", "X0", np.inf, ["X0"], False),
    ("test_y", None, np.nan, ["X0"], True),  # the searched side
    ("train_x", "X0", np.inf, ["X0"], False),
    ("train_x", "X3", -np.inf, ["X0", "X3"], False),  # feature 2 of a two-feature search
])
def test_a_missing_response_or_an_infinite_searched_value_is_refused_as_in_memory(client, bad, column, value,
                                                                                    features, use_test):
    """Memory's refusal, the partition named and the row counted within it: never NaN scores, no regions, or
    numpy's words on the bins' range."""
    model, *sides = tables("regression")
    names = ["train_x", "train_y", "test_x", "test_y"]
    k, row = names.index(bad), 150
    sides[k] = sides[k].copy()
    if column is None:
        sides[k].iloc[row] = value
    else:
        sides[k].iloc[row, sides[k].columns.get_loc(column)] = value
    with pytest.raises(ValueError) as memory:
        HistogramSlicing(model, min_support=5).fit(*sides, features, use_test=use_test)
    on_dask = [cut(t, 3) for t in sides]
    with pytest.raises(ValueError) as info:
        HistogramSlicing(model, min_support=5).fit(*on_dask, features, use_test=use_test)
    part, at, words = where_in_partitions(on_dask[k], row)
    if column is None:  # the responses are read as values: the row within the partition
        words = f"row {at}"
    expected = str(memory.value).replace(bad, f"partition {part} of {bad}", 1)
    assert str(info.value) == expected.replace(memory_row_words(sides[k], row), words)


def test_model_failure_names_the_partition(client):
    _, trx, trY, tex, teY = tables("regression")
    model = FailsOnBigValues().fit(trx, trY)
    with pytest.raises(RuntimeError, match="value out of range") as info:
        HistogramSlicing(model, min_support=5).fit(cut(trx, 4), cut(trY, 4), cut(tex, 4), cut(teY, 4), ["X0"])
    assert any("on partition" in note and "whose first row has the index label" in note
               for note in getattr(info.value, "__notes__", []))


@pytest.mark.skipif(SANITIZED, reason="the workers are threads of the test process under the sanitizers")
def test_a_killed_worker_leaves_the_answer_unchanged(client, tmp_path):
    """The engine runs a killed worker's tasks again: the same table, the worker count restored."""
    _, trx, trY, tex, teY = tables("regression", seed=4)
    model = KillsItsWorkerOnce().fit(trx, trY)
    model.marker = str(tmp_path / "killed")
    expected = HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0", "X3"])
    got = HistogramSlicing(model, min_support=5).fit(cut(trx, 8), cut(trY, 8), cut(tex, 8), cut(teY, 8), ["X0", "X3"])
    assert os.path.exists(model.marker)  # a worker was killed mid-run
    assert str(got) == str(expected)
    client.wait_for_workers(2, timeout=60)


def test_test_columns_are_read_by_name(client):
    """A Dask test table holding the training columns in another order is read by name, as one in memory."""
    from orvex.diagnoser.score_audit import Performance
    model, trx, trY, tex, teY = tables("regression", seed=7)
    turned = tex[list(tex.columns)[::-1]]
    expected = HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0", "X1"])
    got = HistogramSlicing(model, min_support=5).fit(cut(trx, 7), cut(trY, 7), cut(turned, 7), cut(teY, 7), ["X0", "X1"])
    assert str(got) == str(expected)
    mem, on_dask = Performance(model), Performance(model)
    mem.fit(trx, trY, tex, teY)
    on_dask.fit(cut(trx, 7), cut(trY, 7), cut(turned, 7), cut(teY, 7))
    got, expected = on_dask.get_scoring(), mem.get_scoring()  # the partitions sum in another order
    assert [row[0] for row in got] == [row[0] for row in expected]
    np.testing.assert_allclose([row[1:] for row in got], [row[1:] for row in expected], rtol=1e-9)
    with pytest.raises(ValueError, match="test_x must hold the columns of train_x"):
        HistogramSlicing(model, min_support=5).fit(cut(trx, 7), cut(trY, 7), cut(tex.iloc[:, 1:], 7), cut(teY, 7), ["X1"])


def test_dask_arrays_equal_memory(client):
    da = pytest.importorskip("dask.array")
    model, trx, trY, tex, teY = tables("regression", seed=5)
    x, y = np.asarray(trx), np.asarray(trY)
    expected = HistogramSlicing(model, min_support=5).fit(x, y, np.asarray(tex), np.asarray(teY), ["X0", "X1"])
    got = HistogramSlicing(model, min_support=5).fit(
        da.from_array(x, chunks=(40, 4)), da.from_array(y, chunks=40),
        da.from_array(np.asarray(tex), chunks=(90, 4)), da.from_array(np.asarray(teY), chunks=90), ["X0", "X1"])
    assert str(got) == str(expected)
    # Rows cut apart in x and y (as the engine's default chunks cut them): y follows x's chunks.
    got = HistogramSlicing(model, min_support=5).fit(
        da.from_array(x, chunks=(40, 2)), da.from_array(y, chunks=(70,)),
        da.from_array(np.asarray(tex), chunks=(90, 4)), da.from_array(np.asarray(teY), chunks=250), ["X0", "X1"])
    assert str(got) == str(expected)
    with pytest.raises(ValueError, match="train_y must hold one response per row of train_x: train_y has 249 values "
                                         "but train_x has 250 rows"):
        HistogramSlicing(model).fit(da.from_array(x, chunks=40), da.from_array(y[:-1], chunks=70), tex, teY, ["X0"])


@pytest.mark.skipif(SANITIZED, reason="a plain interpreter cannot load the modules built with AddressSanitizer")
def test_import_never_loads_dask():
    """`import orvex` and an in-memory fit leave Dask unimported (a child process, to see sys.modules)."""
    code = ("import sys, numpy as np\n"
            "import orvex\n"
            "from orvex.diagnoser.frailty_scan import HistogramSlicing\n"
            "from orvex.diagnoser.score_audit import Performance\n"
            "from sklearn.linear_model import LinearRegression\n"
            "x = np.random.default_rng(0).normal(size=(200, 2)); y = x[:, 0]\n"
            "m = LinearRegression().fit(x, y)\n"
            "HistogramSlicing(m, min_support=5).fit(x, y, x, y, ['X0'])\n"
            "p = Performance(m); p.fit(x, y, x, y); p.get_scoring()\n"
            "print(sorted(k for k in sys.modules if k.split('.')[0] in ('dask', 'distributed')))\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ),
                         check=True).stdout
    assert out.strip() == "[]"


@pytest.mark.parametrize("fitted_on", ["frames", "arrays"])
@pytest.mark.parametrize("given", ["frames", "arrays"])
def test_the_workers_give_the_model_what_it_was_fitted_with(client, fitted_on, given):
    """No feature-name warning from the workers: a model fitted on frames reads its names, one fitted on a
    matrix reads a matrix, whether the Dask table is a frame or an array."""
    _, trx, trY, tex, teY = tables("regression", seed=3)
    trx, tex = trx.fillna(0), tex.fillna(0)
    model = Strict().fit(trx if fitted_on == "frames" else trx.to_numpy(), trY)
    memory = (lambda t: t) if fitted_on == "frames" else (lambda t: t.to_numpy())
    expected = HistogramSlicing(model, min_support=5).fit(memory(trx), trY, memory(tex), teY, ["X0"])
    import dask.array as da
    side = (lambda t, k: cut(t, k)) if given == "frames" else (lambda t, k: da.from_array(t.to_numpy(), chunks=(50, 4)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = HistogramSlicing(model, min_support=5).fit(side(trx, 5), cut(trY, 5) if given == "frames" else
                                                         da.from_array(trY.to_numpy(), chunks=50),
                                                         side(tex, 5), cut(teY, 5) if given == "frames" else
                                                         da.from_array(teY.to_numpy(), chunks=50), ["X0"])
    np.testing.assert_allclose(numbers(got), numbers(expected), rtol=1e-9)


def test_a_selected_column_missing_from_one_partition_is_named(client):
    """table[names] on a Dask frame whose partitions differ: refused naming the partition and the column."""
    import dask

    model, trx, trY, tex, teY = tables("regression")
    parts = [tex.iloc[:100], tex.iloc[100:].drop(columns="X2")]
    test = dd.from_delayed([dask.delayed(p) for p in parts], meta=tex.iloc[:0], verify_meta=False)
    y = dd.from_delayed([dask.delayed(teY.iloc[:100]), dask.delayed(teY.iloc[100:])], meta=teY.iloc[:0])
    names = ["X0", "X1", "X2", "X3"]
    with pytest.raises(ValueError, match="^partition 1 of test_x has no column 'X2', which its columns selected "
                                         "by name hold$"):
        HistogramSlicing(model, min_support=5).fit(cut(trx, 2), cut(trY, 2), test[names], y, ["X0"])
    # a selection every partition holds answers as in memory
    got = HistogramSlicing(model, min_support=5).fit(cut(trx, 2), cut(trY, 2), cut(tex, 2)[names], cut(teY, 2), ["X0"])
    assert str(got) == str(HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0"]))


@pytest.mark.parametrize("parts", [1, 7])
def test_a_model_refitted_in_place_gets_a_fresh_cut_off_on_dask(client, parts):
    model, trx, trY, tex, teY = tables("regression")
    sides = [cut(t, parts) for t in (trx, trY, tex, teY)]
    s = HistogramSlicing(model, min_support=5)
    s.fit(*sides, ["X0"])
    first = s.threshold
    model.fit(trx.iloc[:60], trY.iloc[:60] * 3)
    got = s.fit(*sides, ["X0"])
    expected = HistogramSlicing(model, min_support=5).fit(trx, trY, tex, teY, ["X0"])
    fresh = HistogramSlicing(model, min_support=5)
    fresh.fit(trx, trY, tex, teY, ["X0"])
    assert s.threshold == pytest.approx(fresh.threshold, rel=1e-12) and s.threshold != first
    pd.testing.assert_frame_equal(pd.DataFrame(got), pd.DataFrame(expected), rtol=1e-9)


@pytest.mark.parametrize("parts", [1, 7])
@pytest.mark.parametrize("row", [3, 20])
def test_manual_slicing_refuses_text_in_a_sliced_column_as_in_memory(client, parts, row):
    model, trx, trY, tex, teY = tables("regression")
    trx = trx.astype({"X0": object})
    trx.iloc[row, 0] = "w"
    config = {"X0": {"lb": 0, "ub": 1}}
    with pytest.raises(ValueError, match=r"^train_x column 0 \('X0'\) must hold numbers: ") as memory:
        ManualSlicing(model).fit(trx, trY, tex, teY, config)
    with pytest.raises(ValueError, match=r"^train_x column 0 \('X0'\) must hold numbers: ") as dask:
        ManualSlicing(model).fit(*(cut(t, parts) for t in (trx, trY, tex, teY)), config)
    assert str(dask.value) == str(memory.value)


@pytest.mark.parametrize("parts", [1, 7])
def test_an_exact_fit_has_a_cut_off_of_0_on_dask_as_in_memory(client, parts):
    _, trx, _, tex, _ = tables("regression")

    def exact(t):
        return pd.Series(3e3 * t["X0"].fillna(0) - 2 * t["X3"].fillna(0) + 1, name="y")

    model = Reg().fit(trx, exact(trx))
    for searched in (["X0"], ["X1", "X0"]):
        s = HistogramSlicing(model, min_support=5)
        got = s.fit(*(cut(t, parts) for t in (trx, exact(trx), tex, exact(tex))), searched, use_test=False)
        assert got == "No weak regions detected." and s.threshold == 0 and s.weak_region == []
