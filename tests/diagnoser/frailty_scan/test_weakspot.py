"""WeakSpot facade and WeakspotGraph printout."""
import itertools

import numpy as np
import pandas as pd
import pytest

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class RecordingSlicer:
    """Stands in for a slicer class: records how it was built and fitted."""

    built = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.fits = []
        self.score_name = "MSE"
        self.threshold = None
        self.result = "No weak regions detected."
        RecordingSlicer.built.append(self)

    def fit(self, train_x, train_y, test_x, test_y, fnames, use_test=True):
        self.fits.append((fnames, use_test))
        if self.threshold is None:
            self.threshold = 0.25
        return self.result

    def global_visualize(self, figsize=(6, 6), grid=1000, plot_response=False):
        self.drawn = (figsize, plot_response)
        return self.result if isinstance(self.result, str) else None

    def diagnose_weakspot(self):
        return {"weak_region_stats": [], "fnames": self.fits[-1][0]}


@pytest.fixture
def patched(monkeypatch):
    RecordingSlicer.built = []
    for name in ["TreeSlicing", "HDRSlicing", "EnsembleTreeSlicing", "HistogramSlicing"]:
        monkeypatch.setattr(fs, name, type(name, (RecordingSlicer,), {}), raising=False)
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    return shown


@pytest.fixture
def data():
    x = np.random.default_rng(0).normal(size=(20, 3))
    return x, x[:, 0], x, x[:, 0]


@pytest.mark.parametrize("method, cls, keys", [
    ("tree", "TreeSlicing", ["estimator", "threshold_ratio", "feature_names", "max_depth", "min_support", "n_bins"]),
    ("hdr", "HDRSlicing", ["estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"]),
    ("xgb", "EnsembleTreeSlicing",
     ["estimator", "threshold_ratio", "feature_names", "n_estimators", "min_support", "n_bins"]),
    ("histogram", "HistogramSlicing", ["estimator", "threshold_ratio", "feature_names", "min_support", "n_bins"]),
])
def test_fit_builds_the_slicer_of_the_key(patched, data, method, cls, keys):
    ws = fs.WeakSpot("model", method=method)
    ws.fit(*data)
    assert type(ws.diag).__name__ == cls
    assert list(ws.diag.kwargs) == keys
    assert ws.diag.kwargs["threshold_ratio"] == 1.2 and ws.diag.kwargs["min_support"] == 20
    assert ws.feature_names == ["X0", "X1", "X2"] and ws.use_test is False


@pytest.mark.parametrize("method", ["Tree", "histo", None, 3])
def test_unknown_key_is_refused_and_keeps_nothing_half_done(patched, data, method):
    ws = fs.WeakSpot("model", method="tree")
    ws.fit(*data)
    first = ws.diag
    ws.method = method
    with pytest.raises(ValueError, match='"tree", "hdr", "xgb", "histogram"'):
        ws.fit(data[0][:5], data[1][:5], data[2], data[3])
    assert ws.diag is first and len(ws.train_x) == 20


def test_view_before_fit_is_a_clear_error():
    with pytest.raises(AttributeError, match="fit"):
        fs.WeakSpot("model").diagnose(feature_id0=0)
    # Without a first feature the names' own error comes first.
    with pytest.raises(ValueError, match="Please specify feature_name0 or feature_id0."):
        fs.WeakSpot("model").diagnose(feature_name1="a")


def test_names_kept_as_list_and_reused(patched, data):
    ws = fs.WeakSpot("model", feature_names=("a", "b", "c"), method="histogram")
    ws.fit(*data)
    assert ws.feature_names == ["a", "b", "c"]
    first = ws.diag
    ws.fit(data[0][:, :2], *data[1:])
    assert ws.feature_names == ["a", "b", "c"] and ws.diag is not first


def test_parse_params_rules(patched, data):
    ws = fs.WeakSpot("model", method="histogram")
    ws.fit(*data)
    assert ws.parse_params("a", None, 3, None) == ["a"]
    assert ws.parse_params(None, None, 0, 2) == ["X0", "X2"]
    with pytest.raises(ValueError, match="Please specify feature_name0 or feature_id0."):
        ws.parse_params(None, "b", None, None)
    with pytest.raises(IndexError):
        ws.parse_params(None, None, 7, None)


def test_views_fit_the_slicer_and_return_their_results(patched, data):
    ws = fs.WeakSpot("model", method="histogram")
    ws.fit(*data, use_test=True)
    assert ws.diagnose(feature_name0="X1") is ws.diag
    assert ws.diag.fits[-1] == (["X1"], True)
    res = ws.diagnose_result(feature_id0=0, feature_id1=2)
    assert res == {"params": {"feature0": None, "feature1": None}, "score_name": "MSE", "threshold": 0.25,
                   "data": "No weak regions detected."}
    assert ws.diag.fits[-1][0] == ["X0", "X2"]
    assert ws.diagnose_plot("X1")["fnames"] == ["X1"]
    before = ws.output
    with pytest.raises(ValueError):
        ws.diagnose_result(feature_name1="X1")
    assert ws.output is before


def test_show_notifies_when_nothing_found(patched, data):
    ws = fs.WeakSpot("model", method="histogram")
    ws.fit(*data)
    assert ws.show("X0") is None
    assert ws.diag.drawn == ((6, 5), False)
    assert len(patched) == 1
    assert patched[0].value == "<p class='notification info'>No weak regions detected.</p>"

    ws.diag.result = pd.DataFrame({"Gap": [1.0]})
    ws.show("X0", plot_response=True)
    assert len(patched) == 1  # a figure only: neither table nor notification


@pytest.mark.parametrize("score, thr, line", [
    ("MSE", 0.0123456, "Weak Regions cut-off at test MSE: 0.01235"),
    ("ACC", 0.75, "Weak Regions cut-off at test ACC: 0.75000"),
    ("MSE", 2, "Weak Regions cut-off at test MSE: 2.00000"),
])
def test_plot_result_prints_the_cut_off(monkeypatch, capsys, score, thr, line):
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    table = pd.DataFrame({"Gap": [0.5]})
    env = {"key": "weakspot_result", "model": "m", "input": None,
           "value": {"params": {}, "score_name": score, "threshold": thr, "data": table}}
    assert fs.WeakspotGraph.plot_result(env) is None
    assert capsys.readouterr().out == line + "\n"
    assert shown == [table]


@pytest.mark.parametrize("envelope_input, side", [
    ({"use_test": False}, "train"),
    ({"use_test": 0}, "train"),
    ({"use_test": True}, "test"),
    ({"use_test": 1}, "test"),
    (None, "test"),
    ({}, "test"),
    ("absent", "test"),
])
def test_plot_result_names_the_side_the_cut_off_came_from(monkeypatch, capsys, envelope_input, side):
    monkeypatch.setattr(fs, "display", lambda obj: None)
    value = {"params": {}, "score_name": "MSE", "threshold": 0.8162, "data": pd.DataFrame({"Gap": [0.5]})}
    env = {"key": "weakspot_result", "model": "m", "value": value}
    if envelope_input != "absent":
        env["input"] = envelope_input
    fs.WeakspotGraph.plot_result(env)
    assert capsys.readouterr().out == f"Weak Regions cut-off at {side} MSE: 0.81620\n"
    assert list(value) == ["params", "score_name", "threshold", "data"]


def test_plot_result_without_regions_shows_the_message(monkeypatch, capsys):
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    env = {"value": {"score_name": "MSE", "threshold": 1.0, "data": "No weak regions detected."}}
    fs.WeakspotGraph.plot_result(env)
    assert capsys.readouterr().out == "Weak Regions cut-off at test MSE: 1.00000\n"
    assert [w.value for w in shown] == ["<p class='notification info'>No weak regions detected.</p>"]


SCRIPT = """
from orvex.diagnoser import frailty_scan as fs
fs.WeakspotGraph.plot_result({"value": {"score_name": "MSE", "threshold": 1.0, "data": "No weak regions detected."}})
for name in ("HistogramSlicing", "TreeSlicing"):
    setattr(fs, name, type(name, (), {"__init__": lambda self, **kw: None,
                                      "fit": lambda self, *a, **kw: "No weak regions detected.",
                                      "global_visualize": lambda self, **kw: "No weak regions detected."}))
ws = fs.WeakSpot("model", method="histogram")
ws.fit([[0.0]], [0.0], [[0.0]], [0.0])
ws.show("X0")
"""


def test_a_notice_prints_its_sentence_once_outside_a_notebook_front_end():
    """Outside a notebook front end IPython's display prints what it is given: a notice gives its
    sentence, once, not the widget's markup."""
    import os
    import subprocess
    import sys

    # Modules built with AddressSanitizer load only where its runtime was preloaded.
    with open("/proc/self/maps") as maps:
        if "libasan" in maps.read():
            pytest.skip("the modules are built with AddressSanitizer; a plain interpreter cannot load them")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["Weak Regions cut-off at test MSE: 1.00000", "No weak regions detected.",
                                       "No weak regions detected."]


def test_a_notice_is_the_widget_a_notebook_shows(monkeypatch):
    import ipywidgets

    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    fs.WeakspotGraph.plot_result({"value": {"score_name": "MSE", "threshold": 1.0, "data": "No <b>x</b>"}})
    (notice,) = shown
    assert isinstance(notice, ipywidgets.HTML) and notice.value == "<p class='notification info'>No <b>x</b></p>"
    assert str(notice) == repr(notice) == "No <b>x</b>"
    bundle = notice._repr_mimebundle_()
    assert bundle["text/plain"] == "No <b>x</b>" and "application/vnd.jupyter.widget-view+json" in bundle
    notice.value = "other"  # no longer a notice's markup: shown as it stands
    assert str(notice) == "other"


def test_plot_result_bad_threshold_fails_before_printing(capsys):
    with pytest.raises((TypeError, ValueError)):
        fs.WeakspotGraph.plot_result({"value": {"score_name": "MSE", "threshold": None, "data": "x"}})
    assert capsys.readouterr().out == ""


def test_graph_functions_are_static_and_bind_like_python():
    assert isinstance(fs.WeakspotGraph.__dict__["plot_weakspot"], staticmethod)
    with pytest.raises(TypeError):
        fs.WeakspotGraph.plot_weakspot({}, (6, 6), 10, False, 5)
    with pytest.raises(TypeError):
        fs.WeakspotGraph.plot_weakspot({}, (6, 6), figsize=(3, 3))
    with pytest.raises(TypeError):
        fs.WeakspotGraph.plot_weakspot()


class _CountingLinear:
    """A row-wise regressor that counts its predict calls by number of rows."""

    _estimator_type = "regressor"

    def __init__(self):
        from sklearn.linear_model import LinearRegression

        self.inner = LinearRegression()
        self.calls = []

    def __sklearn_tags__(self):
        return self.inner.__sklearn_tags__()

    def fit(self, x, y):
        self.inner.fit(x, y)
        return self

    def predict(self, x):
        self.calls.append(len(x))
        return self.inner.predict(x)


@pytest.mark.parametrize("method", ["tree", "histogram", "hdr", "xgb"])
@pytest.mark.parametrize("use_test", [False, True])
def test_each_query_predicts_each_side_once_and_finds_what_region_predicts_find(method, use_test):
    rng = np.random.default_rng(4)
    x, xt = rng.normal(size=(600, 3)), rng.normal(size=(400, 3))
    f = lambda v: v[:, 0] ** 2 + 0.3 * rng.normal(size=len(v))
    y, yt = f(x), f(xt)
    counted = _CountingLinear().fit(x[:100], y[:100])
    ws = fs.WeakSpot(counted, method=method, threshold_ratio=1.0, min_support=5, n_estimators=5)
    ws.fit(x, y, xt, yt, use_test=use_test)
    got = ws.diagnose_result("X0", "X1")["data"]
    assert not isinstance(got, str) and len(got) > 1
    searched, other = ("#Test", "#Train") if use_test else ("#Train", "#Test")
    # The searched side whole, then the other side's rows inside some region, in one call.
    assert len(counted.calls) == 2 and counted.calls[0] == (len(xt) if use_test else len(x))
    assert got[other].max() <= counted.calls[1] <= got[other].sum()
    # Each region's scores are those of its own rows.
    from sklearn.linear_model import LinearRegression

    plain = LinearRegression().fit(x[:100], y[:100])
    all_train = set((y - plain.predict(x)) ** 2)
    for row in ws.diag.weak_region_stats:
        assert len(row["train_MSE All"]) == row["#Train"] and set(row["train_MSE All"]) <= all_train
    want = fs.WeakSpot(plain, method=method, threshold_ratio=1.0, min_support=5, n_estimators=5)
    want.fit(x, y, xt, yt, use_test=use_test)
    pd.testing.assert_frame_equal(got, want.diagnose_result("X0", "X1")["data"])


@pytest.fixture(scope="module")
def top_row_missed():
    """X0 ~ U(0, 1), 1,500 training and 500 test rows; the model misses the row at the
    top of X0 on each side badly, so a tree isolates it in a leaf that ends there."""
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(1)

    def side(n):
        x = rng.uniform(0, 1, (n, 2))
        y = x[:, 0] + x[:, 1] + rng.normal(0, 0.1, n)
        return x, y

    (x, y), (xt, yt) = side(1500), side(500)
    model = LinearRegression().fit(x, y)
    y[np.argmax(x[:, 0])] += 10
    yt[np.argmax(xt[:, 0])] += 10
    return model, x, y, xt, yt


@pytest.mark.parametrize("method", ["tree", "histogram", "hdr", "xgb"])
@pytest.mark.parametrize("features", [("X0",), ("X0", "X1")])
@pytest.mark.parametrize("use_test", [False, True])
@pytest.mark.parametrize("min_support", [0, 1, 2])
def test_every_reported_region_holds_enough_searched_rows(top_row_missed, method, features, use_test, min_support):
    model, x, y, xt, yt = top_row_missed
    ws = fs.WeakSpot(model, method=method, min_support=min_support, n_estimators=5)
    ws.fit(x, y, xt, yt, use_test=use_test)
    table = ws.diagnose_result(*features)["data"]
    if isinstance(table, str):
        # The missed row alone is too small a region here, and nothing else is weak.
        assert min_support >= 2 and table == "No weak regions detected."
        return
    side, sx = ("Test", xt) if use_test else ("Train", x)
    assert (table["#" + side] >= max(min_support, 1)).all()
    assert not table[side.lower() + "_MSE"].isna().any()
    if min_support >= 2:
        return
    # The badly missed row at the top is the weakest of all: some region holds it.
    top = sx[np.argmax(sx[:, 0])]
    inside = (table["[X0"] <= top[0]) & (top[0] <= table["X0)"])
    if len(features) == 2:
        inside &= (table["[X1"] <= top[1]) & (top[1] <= table["X1)"])
    assert inside.any()


class _RowRecorder:
    """A row-wise regressor that keeps every batch of rows handed to predict."""

    _estimator_type = "regressor"

    def __init__(self, inner):
        self.inner = inner
        self.batches = []

    def __sklearn_tags__(self):
        return self.inner.__sklearn_tags__()

    def predict(self, x):
        self.batches.append(np.array(x))
        return self.inner.predict(x)

    # The log of batches is not part of the fitted state (what a facade's kept predictions
    # are checked against): clearing it is no change of the model.
    def __getstate__(self):
        return {"inner": self.inner}

    def __setstate__(self, state):
        self.inner = state["inner"]
        self.batches = []


def _row_set(rows):
    return {tuple(r) for r in rows}


@pytest.mark.parametrize("use_test", [True, False])
def test_predict_sees_the_searched_rows_once_and_only_the_other_sides_region_rows(use_test):
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(7)

    def side(n):
        x = rng.uniform(0, 1, (n, 2))
        y = x[:, 0] + x[:, 1] + rng.normal(0, 0.05, n)
        # Two narrow bands of X0 the model gets wrong: a few small regions.
        y += np.where((x[:, 0] >= 0.1) & (x[:, 0] < 0.15), 2.0, 0.0)
        y += np.where((x[:, 0] >= 0.85) & (x[:, 0] < 0.9), -2.0, 0.0)
        return x, y

    (x, y), (xt, yt) = side(2000), side(1500)
    model = _RowRecorder(LinearRegression().fit(*side(500)))
    ws = fs.WeakSpot(model, method="histogram", n_bins=20, min_support=5)
    ws.fit(x, y, xt, yt, use_test=use_test)
    searched_x, other_x, other = (xt, x, "#Train") if use_test else (x, xt, "#Test")

    table = ws.diagnose_result("X0")["data"]
    assert len(table) == 2 and table[other].sum() < len(other_x) / 5
    searched_batch, other_batch = model.batches
    assert np.array_equal(searched_batch, searched_x)
    top = other_x[:, 0].max()
    inside = np.zeros(len(other_x), bool)
    for lb, ub in table[["[X0", "X0)"]].to_numpy():
        inside |= (other_x[:, 0] >= lb) & ((other_x[:, 0] <= ub) if ub == searched_x[:, 0].max() else
                                           (other_x[:, 0] < ub))
    assert np.array_equal(other_batch, other_x[inside]) and len(other_batch) == table[other].sum()

    # Another query of the same fit predicts only other-side rows no query needed before.
    model.batches.clear()
    pair = ws.diagnose_result("X0", "X1")["data"]
    assert not isinstance(pair, str)
    rest = model.batches
    assert len(rest) <= 1
    for batch in rest:
        assert not _row_set(batch) & _row_set(other_batch) and _row_set(batch) <= _row_set(other_x)
    # Asked again, nothing is predicted; the tables are those of a fit that predicts afresh.
    model.batches.clear()
    pd.testing.assert_frame_equal(ws.diagnose_result("X0")["data"], table)
    assert model.batches == []
    fresh = fs.WeakSpot(model.inner, method="histogram", n_bins=20, min_support=5)
    fresh.fit(x, y, xt, yt, use_test=use_test)
    pd.testing.assert_frame_equal(fresh.diagnose_result("X0", "X1")["data"], pair)
    # A fitted facade still copies, with what it predicted.
    import copy

    twin = copy.deepcopy(ws)
    model.batches.clear()
    twin.diag.estimator.batches.clear()
    pd.testing.assert_frame_equal(twin.diagnose_result("X0")["data"], table)
    assert twin.diag.estimator.batches == []
    # A new fit of the facade starts afresh: the model may have changed since.
    ws.fit(x, y, xt, yt, use_test=use_test)
    ws.diagnose_result("X0")
    assert len(model.batches) == 2


@pytest.fixture(scope="module")
def by_name():
    """Training and test frames with the columns age, income, score, and a model that selects
    its columns by name (so it predicts a frame in any column order alike)."""
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline
    from sklearn.tree import DecisionTreeRegressor

    rng = np.random.default_rng(5)

    def side(n):
        f = pd.DataFrame({"age": rng.uniform(20, 70, n), "income": rng.uniform(0, 100, n), "score": rng.normal(size=n)})
        return f, np.sin(f["age"] / 8) + f["income"] / 50 + rng.normal(size=n) * (0.3 + (f["income"] > 60))

    (x, y), (xt, yt) = side(600), side(500)
    model = make_pipeline(ColumnTransformer([("by name", "passthrough", ["age", "income", "score"])]),
                          DecisionTreeRegressor(max_depth=4, random_state=0)).fit(x, y)
    return model, x, y, xt, yt


REORDERED = ["score", "age", "income"]  # every column moves


@pytest.mark.parametrize("method", ["tree", "histogram", "hdr", "xgb"])
@pytest.mark.parametrize("features", [("income",), ("income", "age")], ids=str)
@pytest.mark.parametrize("use_test", [True, False])
def test_a_test_frame_in_another_column_order_is_read_by_name(by_name, method, features, use_test):
    model, x, y, xt, yt = by_name

    def searched(test_x):
        ws = fs.WeakSpot(model, feature_names=list(x.columns), method=method, min_support=20, n_estimators=5)
        ws.fit(x, y, test_x, yt, use_test=use_test)
        return ws.diagnose_result(*features)["data"], ws.diag.weak_region_stats

    got, stats = searched(xt[REORDERED])
    want, _ = searched(xt)
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want)
    # each region's test rows are those inside its bounds on the named columns, as numpy counts
    # them (a top is open, or closed at the data's maximum)
    for st in stats:
        sides = []
        for k, f in enumerate(features):
            v, lb, ub = xt[f].to_numpy(), st[f"lb{k + 1}"], st[f"ub{k + 1}"]
            sides.append([(v >= lb) & (v < ub), (v >= lb) & (v <= ub)])
        assert st["#Test"] in {np.logical_and.reduce(c).sum() for c in itertools.product(*sides)}


@pytest.mark.parametrize("config", [{"income": {"lb": 0, "ub": 50}},
                                    {"income": {"lb": 30, "ub": 80}, "age": {"lb": 25, "ub": 45}}], ids=str)
def test_manual_slicing_reads_a_reordered_test_frame_by_name(by_name, config):
    model, x, y, xt, yt = by_name
    res = fs.ManualSlicing(model, feature_names=list(x.columns)).fit(x, y, xt[REORDERED], yt, config)
    for side, xs, ys in (("Train", x, y), ("Test", xt, yt)):
        inside = np.ones(len(xs), bool)
        for f, b in config.items():
            inside &= (xs[f].to_numpy() >= b["lb"]) & (xs[f].to_numpy() < b["ub"])
        assert res["#" + side] == inside.sum()
        assert res[side.lower() + "_MSE"] == pytest.approx(((ys - model.predict(xs))[inside] ** 2).mean(), rel=1e-12)


@pytest.mark.parametrize("method, name", [("tree", "TreeSlicing"), ("hdr", "HDRSlicing"),
                                          ("xgb", "EnsembleTreeSlicing"), ("histogram", "HistogramSlicing")])
def test_a_subclass_in_the_slicers_place_builds_and_finds_the_same_regions(monkeypatch, method, name):
    """The slicer's __init__ calls its base's from the class the module made, not the module's name of the
    moment: a subclass put in its place was its own base, and the call recursed until the process crashed."""
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(3)
    x = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300)})
    y = x["a"] + np.where(x["a"] > 1, 3, 0.1) * rng.normal(size=300)
    model = LinearRegression().fit(x, y)
    monkeypatch.setattr(fs, "display", lambda obj: None)
    plain = fs.WeakSpot(model, method=method, min_support=5)
    plain.fit(x, y, x, y)
    monkeypatch.setattr(fs, name, type(name, (getattr(fs, name),), {"__module__": __name__}))
    sub = fs.WeakSpot(model, method=method, min_support=5)
    sub.fit(x, y, x, y)
    got, expected = sub.diagnose_result("a")["data"], plain.diagnose_result("a")["data"]
    assert type(sub.diag).__module__ == __name__
    pd.testing.assert_frame_equal(pd.DataFrame(got), pd.DataFrame(expected))
