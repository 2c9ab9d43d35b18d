import html

import matplotlib.dates as mdates
import matplotlib.pyplot as plt
import networkx as nx
import numpy as np
import pandas as pd
import pytest
from matplotlib.colors import to_rgba
from matplotlib.text import Text

from orvex.data import profiling as pr


@pytest.fixture
def shown(monkeypatch):
    """Figures shown, in order."""
    figs = []
    monkeypatch.setattr(pr.plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


@pytest.fixture
def frame():
    rng = np.random.default_rng(0)
    n = 60
    return pd.DataFrame({
        "age": rng.normal(40, 10, n),
        "income": rng.normal(5, 1, n),
        "city": rng.choice(["b", "a", "c"], n),
        "grade": rng.choice([10, 2], n),
    })


META = {"age": {"type": "numerical"}, "income": {"type": "numerical"}, "city": {"type": "categorical"},
        "grade": {"type": "categorical"}}


def _bar_labels(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


# ---- leaves -------------------------------------------------------------------------------

def test_histogram_with_density_curve(frame, shown):
    fig = pr._HisDensityPlot(frame).plot(bins=20, feature_name="age", figsize=(5, 4))
    assert shown == [fig] and tuple(fig.get_size_inches()) == (5, 4)
    ax = fig.axes[0]
    assert len(ax.patches) == 20
    area = sum(p.get_height() * p.get_width() for p in ax.patches)
    assert area == pytest.approx(1.0)
    (line,) = ax.get_lines()
    assert line.get_color() == "red" and line.get_linestyle() == "--" and len(line.get_xdata()) == 100
    assert line.get_xdata()[0] == frame["age"].min() and ax.get_xlabel() == "age"
    edges = [0, 30, 40, 80]
    fig = pr._HisDensityPlot(frame).plot(bins=edges, feature_name="age")
    assert len(fig.axes[0].patches) == 3


def test_histogram_of_whole_numbers_beside_numerals_draws_their_numbers(shown):
    # Ints and numeral texts ("7") in one column: numpy cannot compare them, their numbers it can.
    values = pd.Series([3, "7", 7, "12", 1, 3, "5", 9], dtype=object)
    fig = pr._HisDensityPlot(pd.DataFrame({"a": values})).plot(bins=4, feature_name="a")
    ax = fig.axes[0]
    heights = [p.get_height() * p.get_width() * len(values) for p in ax.patches]
    assert heights == pytest.approx(np.histogram(values.astype(float), bins=4)[0])
    assert ax.get_lines()[0].get_xdata()[[0, -1]].tolist() == [1.0, 12.0]


UNAVAILABLE = "The data of this feature is unavailable: "


@pytest.mark.parametrize("values, reason", [
    (["a", "b", "a"], "its values are not numbers"),
    ([np.nan] * 3, "all 3 values are missing"),
    (["a", None, "b"], "its values are not numbers; 1 of 3 values is missing"),
    ([3.0, np.nan, 3.0], "all 2 present values are equal; 1 of 3 values is missing"),
    ([1.0, np.nan, np.inf, 2.0], "1 of 3 present values is infinite; 1 of 4 values is missing"),
    ([1.0, np.inf, 2.0, -np.inf], "2 of 4 values are infinite"),
    ([3.0, 3.0, 3.0], "all 3 values are equal"),
    ([3.0], "it has a single value"),
    ([], "the feature has no values"),
])
def test_histogram_unavailable_sentence_tells_why(monkeypatch, values, reason):
    shown_html = []
    monkeypatch.setattr(pr, "display", lambda obj: shown_html.append(obj))
    before = plt.get_fignums()
    frame = pd.DataFrame({"x": pd.Series(values, dtype=object if any(isinstance(v, str) for v in values) else float),
                          "t": ["z"] * len(values)})  # a text column: the values array holds objects
    out = pr._HisDensityPlot(frame).plot(feature_name="x")
    assert out is None and plt.get_fignums() == before
    assert [w.value for w in shown_html] == [UNAVAILABLE + reason]




class _Unreadable:
    """A value whose every attribute lookup raises the given error."""

    def __init__(self, error):
        object.__setattr__(self, "_error", error)

    def __getattr__(self, name):
        raise object.__getattribute__(self, "_error")("no attribute of this value can be read")


@pytest.mark.parametrize("others, reason", [
    ([], "its values are not numbers"),
    ([1.0, 2.0], "its values are not numbers"),
    ([None], "its values are not numbers; 1 of 3 values is missing"),
    (list(np.arange(30.0)), "its values are not numbers"),
], ids=["alone", "beside numbers", "beside a missing value", "among many numbers"])
def test_histogram_of_values_that_cannot_be_read_is_a_sentence(monkeypatch, others, reason):
    # The reading of numbers among texts let the values' own ValueError through (pandas' to_numeric).
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(obj.value))
    values = [_Unreadable(ValueError), _Unreadable(ValueError)] + others
    assert pr._HisDensityPlot(pd.DataFrame({"a": values})).plot(feature_name="a") is None
    assert said == [UNAVAILABLE + reason] and plt.get_fignums() == []


def test_histogram_of_unreadable_values_lets_ctrl_c_through():
    frame = pd.DataFrame({"a": [_Unreadable(KeyboardInterrupt), 1.0, 2.0]})
    with pytest.raises(KeyboardInterrupt):
        pr._HisDensityPlot(frame).plot(feature_name="a")


def _gappy(kind):
    """A column of 40 values, 3 of them missing (or texts), and its present values as numbers."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=40)
    if kind == "dates":
        col = pd.Series(pd.Timestamp("2021-05-01") + pd.to_timedelta(x * 30, unit="D"))
        col[[0, 5, 9]] = pd.NaT
        present = mdates.date2num(col.dropna().to_numpy())
    elif kind == "texts":
        col = pd.Series(x, dtype=object)
        col[[0, 5, 9]] = ["n/a", "n/a", "-"]
        present = np.delete(x, [0, 5, 9])
    else:
        col = pd.Series(pd.array(x, dtype="Float64") if kind == "Float64" else x)
        col[[0, 5, 9]] = pd.NA if kind == "Float64" else np.nan
        present = np.delete(x, [0, 5, 9])
    return col, present


@pytest.mark.parametrize("kind, note", [
    ("floats", "3 of 40 values are missing; the figure shows the other 37."),
    ("Float64", "3 of 40 values are missing; the figure shows the other 37."),
    ("dates", "3 of 40 values are missing; the figure shows the other 37."),
    ("texts", "3 of 40 values are missing (3 are texts that read as no number: 'n/a', '-'); "
              "the figure shows the other 37."),
])
def test_histogram_draws_the_present_values_and_says_how_many_are_missing(monkeypatch, shown, kind, note):
    # It used to refuse the column as soon as one value was missing.
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(obj.value))
    col, present = _gappy(kind)
    fig = pr._HisDensityPlot(pd.DataFrame({"g": col, "t": "z"})).plot(bins=8, feature_name="g")
    assert shown == [fig] and [html.unescape(v) for v in said] == [note]
    heights, edges = np.histogram(present, bins=8, density=True)
    ax = fig.axes[0]
    np.testing.assert_allclose([p.get_height() for p in ax.patches], heights)
    np.testing.assert_allclose(ax.patches[0].get_x(), edges[0])
    line = ax.get_lines()[0].get_xdata()
    assert (line[0], line[-1]) == pytest.approx((present.min(), present.max()), rel=1e-15)


@pytest.mark.parametrize("cls", [pr._HisDensityPlot, pr.BarPlot])
def test_unknown_feature_name(frame, cls):
    with pytest.raises(IndexError):
        cls(frame).plot(feature_name="nope")
    with pytest.raises(IndexError):
        cls(frame).plot()
    assert plt.get_fignums() == []


def test_bar_plot_counts(shown):
    df = pd.DataFrame({"t": ["b", "a", "b", "c"], "g": [10, 2, 2, 2]})
    fig = pr.BarPlot(df).plot(feature_name="t", figsize=(4, 3), bins=99)
    ax = fig.axes[0]
    assert _bar_labels(ax) == ["a", "b", "c"] and [p.get_height() for p in ax.patches] == [1, 2, 1]
    assert ax.get_xlabel() == "t"
    ax = pr.BarPlot(df).plot(feature_name="g").axes[0]
    assert _bar_labels(ax) == ["2", "10"] and [p.get_height() for p in ax.patches] == [3, 1]


def test_bar_plot_with_missing_values():
    df = pd.DataFrame({"t": pd.Series(["b", None, "b", np.nan], dtype=object), "x": [1.0, np.nan, 1.0, np.nan]})
    # None and NaN alike: one last bar of the missing values.
    ax = pr.BarPlot(df).plot(feature_name="t").axes[0]
    assert _bar_labels(ax) == ["b", "(missing)"] and [p.get_height() for p in ax.patches] == [2, 2]
    ax = pr.BarPlot(df).plot(feature_name="x").axes[0]
    assert _bar_labels(ax) == ["1", "(missing)"] and [p.get_height() for p in ax.patches] == [2, 2]


def _stack(ax):
    """Per legend entry: (label, heights, bottoms)."""
    handles, labels = ax.get_legend_handles_labels()
    return [(lab, [p.get_height() for p in h.patches], [p.get_y() for p in h.patches]) for h, lab in zip(handles, labels)]


def test_stacked_bars(shown):
    df = pd.DataFrame({"f0": ["a", "a", "b", "b"], "f1": ["x", "y", "x", "x"]})
    fig = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1")
    ax = fig.axes[0]
    assert _bar_labels(ax) == ["a", "b"]
    assert _stack(ax) == [("x", [1, 2], [0, 0]), ("y", [1, 0], [1, 2])]
    assert ax.get_legend().get_title().get_text() == "f1"
    assert ax.get_xlabel() == "f0" and ax.get_ylabel() == "count" and shown == [fig]
    df = pd.DataFrame({"f0": [10, 2, 2], "f1": [1, 1, 1]})
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1").axes[0]
    assert _bar_labels(ax) == ["2", "10"] and _stack(ax) == [("1", [2, 1], [0, 0])]


def test_stacked_bars_with_missing_values():
    df = pd.DataFrame({"f0": [1.0, np.nan, 1.0, np.nan, 2.0], "f1": pd.Series(["x", "y", None, "x", "x"], dtype=object)})
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1").axes[0]
    assert _bar_labels(ax) == ["1", "2", "(missing)"]
    # Every row is counted once: the missing values are the last bar and the last level.
    assert _stack(ax) == [("x", [1, 1, 1], [0, 0, 0]), ("y", [0, 0, 1], [1, 1, 1]),
                          ("(missing)", [1, 0, 0], [1, 1, 2])]
    assert sum(sum(h) for _, h, _ in _stack(ax)) == len(df)


def _many_valued_frame():
    """f0: the values 0 to 24, v on v + 1 rows; f1: twelve levels, 'l<k>' on k + 1 rows of every 78."""
    f0 = np.repeat(np.arange(25), np.arange(1, 26))
    sizes = np.arange(1, 13)
    f1 = np.array([f"l{k:02d}" for k in np.repeat(np.arange(12), sizes)])
    f1 = np.resize(f1, len(f0))
    return pd.DataFrame({"f0": f0, "f1": f1})


def test_stacked_bars_keep_the_most_frequent_values_and_sum_the_rest(shown):
    df = _many_valued_frame()
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1").axes[0]
    # 20 bars: the 19 most frequent values in their order, then "other".
    assert _bar_labels(ax) == [str(v) for v in range(6, 25)] + ["other"]
    stack = _stack(ax)
    level_counts = df["f1"].value_counts()
    kept = sorted(level_counts.sort_values(ascending=False, kind="stable").index[:9])
    assert [lab for lab, _, _ in stack] == kept + ["other"]
    heights = np.array([h for _, h, _ in stack])
    assert heights.sum() == len(df)
    expected = pd.crosstab(df["f1"].where(df["f1"].isin(kept), "other"),
                           df["f0"].where(df["f0"] >= 6, -1)).reindex(kept + ["other"])
    expected = expected[list(range(6, 25)) + [-1]].to_numpy()
    np.testing.assert_array_equal(heights, expected)
    # The bottoms stack the levels below.
    np.testing.assert_array_equal([b for _, _, b in stack][1:], np.cumsum(heights, axis=0)[:-1])


def test_stacked_bars_other_never_takes_a_kept_value_name(shown):
    df = pd.DataFrame({"f0": ["other"] * 30 + [f"v{i:02d}" for i in range(25)], "f1": ["x"] * 55})
    # Wide enough for all 20 labels side by side.
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1", figsize=(12, 6)).axes[0]
    labels = _bar_labels(ax)
    assert len(labels) == 20 and labels[-1] == "(other)" and "other" in labels
    assert _stack(ax)[0][1][labels.index("other")] == 30 and sum(_stack(ax)[0][1]) == 55


@pytest.mark.parametrize("cls, horizontal", [(pr.BoxVerticalPlot, False), (pr.BoxHorizontalPlot, True)])
def test_box_plots(shown, cls, horizontal):
    df = pd.DataFrame({"t": ["a", "a", "b"], "v": [1, 3, 5]})
    names = ("v", "t") if horizontal else ("t", "v")
    fig = cls(df).plot(feature_name0=names[0], feature_name1=names[1], figsize=(4, 4))
    ax = fig.axes[0]
    assert ax.get_xlabel() == names[0] and ax.get_ylabel() == names[1]
    ticks = ax.get_yticklabels() if horizontal else ax.get_xticklabels()
    assert [t.get_text() for t in ticks] == ["a", "b"]
    assert shown == [fig]


def test_box_plot_failure_closes_its_figure(monkeypatch):
    def broken(**kwargs):
        raise RuntimeError("seaborn failed")

    monkeypatch.setattr(pr.sns, "boxplot", broken)
    with pytest.raises(RuntimeError, match="seaborn failed"):
        pr.BoxVerticalPlot(pd.DataFrame({"t": ["a"], "v": [1]})).plot(feature_name0="t", feature_name1="v")
    assert plt.get_fignums() == []


def test_scatter(frame, shown):
    fig = pr.ScatterPlot(frame).plot(feature_name0="age", feature_name1="income")
    ax = fig.axes[0]
    np.testing.assert_array_equal(ax.collections[0].get_offsets(), frame[["age", "income"]].to_numpy())
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("age", "income")
    with pytest.raises(IndexError):
        pr.ScatterPlot(frame).plot(feature_name0="age")


# ---- correlation views ---------------------------------------------------------------------

def test_heatmap(frame, shown):
    data = frame[["age", "income"]].assign(const=1.0)
    fig = pr.HeatmapPlot(data).plot()
    assert tuple(fig.get_size_inches()) == (8, 6) and shown == [fig]
    mesh = fig.axes[0].collections[0]
    assert mesh.get_clim() == (-1, 1) and mesh.get_cmap().name == "RedGreenRed"
    np.testing.assert_allclose(np.ma.filled(mesh.get_array(), np.nan).reshape(3, 3), data.corr().to_numpy())
    assert mesh.get_cmap()(0.0) == to_rgba("green") and mesh.get_cmap()(1.0) == to_rgba("orange")
    assert len(fig.axes) == 2  # the colour bar


def test_heatmap_without_data_closes_its_figure():
    with pytest.raises(AttributeError):
        pr.HeatmapPlot().plot()
    assert plt.get_fignums() == []


def test_correlation_graph(shown):
    x = np.arange(20.0)
    data = pd.DataFrame({"a": x, "b": x ** 2, "c": -x, "d": np.sin(x), "k": 1.0})
    g = pr.CorrelationGraphPlot(data)
    np.testing.assert_allclose(g.corr, data.corr().to_numpy())
    np.random.seed(5)
    fig = g.plot(corr_threshold=0.5, figsize=(7, 7))
    assert fig.axes[0].get_title() == "Correlation Cut-off at 0.50" and shown == [fig]
    labels = sorted(t.get_text() for t in fig.axes[0].texts)
    assert labels == ["a", "b", "c", "d", "k"]
    assert len(fig.axes) == 3  # graph, colour-bar scale, colour bar
    assert fig.axes[2].get_position().bounds == pytest.approx((0.9, 0.15, 0.03, 0.7))
    # Both generators reseeded with random_state.
    import random
    g.plot(random_state=3)
    a = (random.random(), np.random.random())
    random.seed(3)
    np.random.seed(3)
    assert a == (random.random(), np.random.random())


def test_correlation_graph_edges(monkeypatch, shown):
    seen = {}
    real = nx.draw_networkx_edges

    def spy(G, pos, **kw):
        seen["edges"] = list(G.edges(data="corr"))
        seen["colors"] = kw["edge_color"]
        return real(G, pos, **kw)

    monkeypatch.setattr(pr.nx, "draw_networkx_edges", spy)
    x = np.arange(10.0)
    data = pd.DataFrame({"a": x, "b": -x, "c": np.r_[x[:5], -x[5:]], "k": 2.0})
    pr.CorrelationGraphPlot(data).plot(corr_threshold=0.2)
    corr = data.corr()
    expected = [(u, v, corr.loc[u, v]) for i, u in enumerate(corr) for v in list(corr)[i + 1:]
                if abs(corr.loc[u, v]) > 0.2]
    assert [e[:2] for e in seen["edges"]] == [e[:2] for e in expected]
    assert seen["colors"] == pytest.approx([e[2] for e in expected])
    pr.CorrelationGraphPlot(data).plot(corr_threshold=1.5)
    assert seen["edges"] == [] and seen["colors"] == []


def test_correlation_graph_failure_closes_its_figure():
    g = pr.CorrelationGraphPlot(pd.DataFrame({"a": [1.0, 2.0], "b": [2.0, 1.0]}))
    with pytest.raises(TypeError):
        g.plot(corr_threshold="high")
    assert plt.get_fignums() == []
    with pytest.raises(AttributeError):
        pr.CorrelationGraphPlot()


# ---- dispatchers ----------------------------------------------------------------------------

class _Leaf:
    def __init__(self, name, calls):
        self.name, self.calls = name, calls

    def plot(self, **kw):
        self.calls.append((self.name, kw))
        return self.name


def _spied(obj, calls):
    for attr in ("hisden", "bar", "stack", "bvp", "bhp", "sca"):
        if hasattr(obj, attr):
            setattr(obj, attr, _Leaf(attr, calls))
    return obj


def test_univariate_dispatch(frame):
    calls = []
    u = _spied(pr.UnivariatePlot(frame, META), calls)
    assert u.plot(["age"]) == "hisden"
    assert u.plot(("city",), figsize=(10, 4)) == "bar"
    assert calls == [("hisden", {"feature_name": "age", "bins": 20, "figsize": (6, 6)}),
                     ("bar", {"feature_name": "city", "figsize": (10, 4)})]
    u.meta_info = {"age": {"type": "Numerical"}}
    assert u.plot(["age"]) is None and len(calls) == 2
    with pytest.raises(KeyError):
        u.plot(["income"])
    with pytest.raises(AttributeError):
        pr.UnivariatePlot()


@pytest.mark.parametrize("pair, leaf", [(["city", "grade"], "stack"), (["city", "age"], "bvp"),
                                        (["age", "city"], "bhp"), (["age", "income", "city"], "sca")])
def test_bivariate_dispatch(frame, pair, leaf):
    calls = []
    b = _spied(pr.BivariatePlot(frame, META), calls)
    assert b.plot(pair, figsize=(10, 4)) == leaf
    assert calls == [(leaf, {"feature_name0": pair[0], "feature_name1": pair[1], "figsize": (10, 4)})]


def test_bivariate_same_name_and_unknown_types(frame):
    calls = []
    b = _spied(pr.BivariatePlot(frame, dict(META, odd={"type": "other"})), calls)
    assert b.plot(["age", "age"]) is None
    assert calls == [("hisden", {"feature_name": "age", "bins": 20, "figsize": (6, 6)})]
    assert b.plot(["age", "odd"]) is None and len(calls) == 1
    with pytest.raises(ValueError, match="^selected_feature: 'missing' is not in list of the known features 'age'"):
        b.plot(["odd", "missing"])
    with pytest.raises(IndexError, match=r"^selected_feature must hold two feature names, got \['age'\]$"):
        b.plot(["age"])


def test_dispatchers_draw_real_figures(frame, shown):
    fig = pr.UnivariatePlot(frame, META).plot(["age"])
    assert len(fig.axes[0].patches) == 20 and tuple(fig.get_size_inches()) == (6, 6)
    assert pr.BivariatePlot(frame, META).plot(["city", "city"]) is None
    assert len(shown) == 2


def test_multivariate_encoding_and_dispatch(shown):
    data = pd.DataFrame({"n": [1, 2, 3], "t": ["b", "a", "b"], "s": ["1", "2.5", "3"], "f": [True, False, True],
                         "u": ["z", "y", "z"]})
    m = pr.MultivariatePlot(data)
    assert data["t"].tolist() == ["b", "a", "b"]
    assert (m.data.dtypes == np.float64).all()
    assert m.data["t"].tolist() == [1.0, 0.0, 1.0] and m.data["u"].tolist() == [1.0, 0.0, 1.0]
    assert m.data["s"].tolist() == [1.0, 2.5, 3.0] and m.data["f"].tolist() == [1.0, 0.0, 1.0]
    assert m.heatmap.data is m.data and m.graph.data is m.data
    fig = m.plot("Correlation Heatmap")
    assert tuple(fig.get_size_inches()) == (6, 6)
    fig = m.plot("Correlation Graph", figsize=(10, 10))
    assert fig.axes[0].get_title() == "Correlation Cut-off at 0.20"
    assert m.plot("correlation heatmap") is None and len(shown) == 2
    with pytest.raises(AttributeError):
        pr.MultivariatePlot()


# ---- whole numbers beyond float64, odd kinds, mixed labels, columns without values ----------

def test_bars_of_whole_numbers_beyond_float64(shown):
    big, k53 = 10 ** 17, 2 ** 53
    df = pd.DataFrame({"id": big + np.array([3, 1, 1, 2]), "g": [k53 + 1, k53, k53 + 1, k53 + 1]})
    ax = pr.BarPlot(df).plot(feature_name="id").axes[0]
    assert _bar_labels(ax) == [str(big + 1), str(big + 2), str(big + 3)]
    assert [p.get_height() for p in ax.patches] == [2, 1, 1]
    ax = pr.StackbarPlot(df).plot(feature_name0="id", feature_name1="g").axes[0]
    assert _bar_labels(ax) == [str(big + 1), str(big + 2), str(big + 3)]
    assert _stack(ax) == [(str(k53), [1, 0, 0], [0, 0, 0]), (str(k53 + 1), [1, 1, 1], [1, 0, 0])]


@pytest.fixture
def odd_kinds():
    return pd.DataFrame({
        "when": pd.to_datetime(["2021-03-01", "2020-01-02", None, "2021-03-01"]),
        "n": pd.array([2, None, 10, 2], dtype="Int64"),
        "mixed": pd.Series([1, "a", 2.5, "a"], dtype=object),
        "x": [1.0, 2.0, 3.0, 4.5],
    })


# A nullable integer column with pd.NA is drawn as a plain one with a missing value, its levels
# written as the integers they are; the bars draw the missing values last.
ODD_TEXTS = {"when": ["2020-01-02 00:00:00", "2021-03-01 00:00:00", "(missing)"], "n": ["2", "10", "(missing)"],
             "mixed": ["1", "2.5", "a"]}


@pytest.mark.parametrize("name", list(ODD_TEXTS))
def test_dates_nullable_and_mixed_columns_plot_as_texts(odd_kinds, shown, name):
    texts = ODD_TEXTS[name]
    ax = pr.BarPlot(odd_kinds).plot(feature_name=name).axes[0]
    assert _bar_labels(ax) == texts and sorted(p.get_height() for p in ax.patches) == [1, 1, 2]
    ax = pr.StackbarPlot(odd_kinds).plot(feature_name0=name, feature_name1="mixed").axes[0]
    assert _bar_labels(ax) == texts and [lab for lab, _, _ in _stack(ax)] == ODD_TEXTS["mixed"]
    # The boxes are labelled and ordered as the bars, the missing values one box.
    ax = pr.BoxVerticalPlot(odd_kinds).plot(feature_name0=name, feature_name1="x").axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == texts
    ax = pr.BoxHorizontalPlot(odd_kinds).plot(feature_name0="x", feature_name1=name).axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == texts


def test_multivariate_reads_numbers_among_a_few_texts_as_numbers():
    # They were coded as sorted texts: "10.0" before "2.0", the correlation of codes.
    n = pd.Series(np.arange(40.0), dtype=object)
    n[[3, 8]] = "n/a"
    m = pr.MultivariatePlot(pd.DataFrame({"n": n, "v": np.arange(40.0) ** 2}))
    np.testing.assert_array_equal(m.data["n"], pd.to_numeric(n, errors="coerce"))


def test_multivariate_codes_odd_kinds_as_data_set_does(odd_kinds, shown):
    from orvex.workflow.experiment import DataSet

    frame = odd_kinds.assign(y=[0.5, 1.5, 2.5, 0.0])
    m = pr.MultivariatePlot(frame)
    ds = DataSet(frame, "y")
    assert (m.data.dtypes == np.float64).all()
    np.testing.assert_array_equal(m.data.drop(columns="y").to_numpy(), ds.x)
    assert m.data["when"].tolist()[:2] == [1.0, 0.0] and np.isnan(m.data["when"][2])
    assert m.plot("Correlation Heatmap") is not None


def test_labels_mixing_numbers_and_texts_are_kept(shown):
    rng = np.random.default_rng(1)
    df = pd.DataFrame({0: rng.normal(size=30), 1: rng.integers(0, 3, 30), "t": ["a", "b", "c"] * 10})
    meta = {0: {"type": "numerical"}, 1: {"type": "categorical"}, "t": {"type": "categorical"}}
    assert pr.BarPlot(df).columns.tolist() == [0, 1, "t"]
    assert pr.UnivariatePlot(df, meta).plot([0]).axes[0].get_xlabel() == "0"
    b = pr.BivariatePlot(df, meta)
    for pair in ([1, "t"], [0, "t"], ["t", 0], [0, 0]):
        b.plot(pair)
    assert len(shown) == 5
    assert pr.MultivariatePlot(df).data.columns.tolist() == [0, 1, "t"]
    with pytest.raises(IndexError):
        pr.BarPlot(df).plot(feature_name="0")  # the text is no label


@pytest.mark.parametrize("pair, types", [
    (["x", "gone"], ("numerical", "numerical")),
    (["gone", "c"], ("numerical", "categorical")),
    (["c", "gone"], ("categorical", "numerical")),
    (["c", "gone"], ("categorical", "categorical")),
], ids=["scatter", "horizontal boxes", "vertical boxes", "stacked bars"])
def test_bivariate_names_a_column_without_values(pair, types):
    df = pd.DataFrame({"x": [1.0, 2.0, 3.0], "gone": [np.nan] * 3, "c": ["a", "b", "a"]})
    meta = {"x": {"type": "numerical"}, "c": {"type": "categorical"}}
    meta.update({name: {"type": t} for name, t in zip(pair, types)})
    with pytest.raises(ValueError) as info:
        pr.BivariatePlot(df, meta).plot(pair)
    assert str(info.value) == "selected_feature: column 'gone' has no value to plot: all 3 are missing"
    assert plt.get_fignums() == []
    empty = pd.DataFrame({"x": pd.Series([], dtype=float), "c": pd.Series([], dtype=object)})
    with pytest.raises(ValueError, match="^selected_feature: column 'x' is empty$"):
        pr.BivariatePlot(empty, meta).plot(["x", "c"])


@pytest.mark.parametrize("f0, f1", [
    (["a", "b"] * 40, ["x", "y", "z", "w"] * 20),  # bars of one height reach both top corners
    ([f"p{i}" for i in range(6)] * 20, [f"level_{i}" for i in range(10)] * 12),
])
def test_stacked_bars_legend_covers_no_bar(f0, f1):
    fig = pr.StackbarPlot(pd.DataFrame({"f0": f0, "f1": f1})).plot(feature_name0="f0", feature_name1="f1", figsize=(4, 4))
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    ax = fig.axes[0]
    legend = ax.get_legend().get_window_extent(renderer)
    assert [p for p in ax.patches if p.get_window_extent(renderer).overlaps(legend)] == []
    assert fig.bbox.contains(legend.x0, legend.y0) and fig.bbox.contains(legend.x1, legend.y1)


@pytest.mark.parametrize("levels", [["_hidden", "shown"], ["_a", "_b", "__c"]])
def test_stacked_bars_list_every_level_as_the_data_hold_it(levels):
    df = pd.DataFrame({"f0": ["p", "q"] * len(levels), "f1": levels * 2})
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1").axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == sorted(levels)


def _shown_labels(fig, axis):
    """The tick labels shown along the axis, and the pairs of neighbours whose extents meet."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    ax = fig.axes[0]
    texts = [t for t in (ax.get_xticklabels() if axis == "x" else ax.get_yticklabels()) if t.get_text()]
    boxes = [t.get_window_extent(renderer) for t in texts]
    touching = [(a.get_text(), b.get_text()) for a, b, p, q in zip(texts, texts[1:], boxes, boxes[1:])
                if p.overlaps(q) or p.x1 == q.x0 or p.y1 == q.y0]
    outside = [t.get_text() for t, b in zip(texts, boxes) if not fig.bbox.contains(b.x0, b.y0)]
    return [t.get_text() for t in texts], touching + outside


BIG = 10 ** 15
IDS = [f"sample_{i:04d}" for i in range(3000)]
LEVELS_60 = [f"level_{i:02d}_of_sixty_ab" for i in range(60)]


# (plot, column values, expected labels: all values' texts, or (count, first, last) when thinned
# or folded). Every label shows while the figure, grown up to 6,000 x 3,000 px, holds them.
@pytest.mark.parametrize("cls, values, axis, expected", [
    (pr.BarPlot, [1234567890123450 + i for i in range(6)] * 3, "x", [str(1234567890123450 + i) for i in range(6)]),
    (pr.BarPlot, [BIG, BIG + 7] * 3, "x", [str(BIG), str(BIG + 7)]),
    (pr.BarPlot, LEVELS_60 * 2, "x", LEVELS_60),
    (pr.BarPlot, IDS[:150] * 2, "x", IDS[:150]),
    # Values nearly all distinct (a row each): the 19 most frequent and "other", said in a sentence.
    (pr.BarPlot, IDS[:150], "x", (20, IDS[0], "other")),
    (pr.BoxVerticalPlot, IDS, "x", (20, IDS[0], "other")),
    (pr.StackbarPlot, LEVELS_60 * 2, "x", (20, LEVELS_60[0], "other")),
    (pr.StackbarPlot, [BIG, BIG + 7] * 3, "x", [str(BIG), str(BIG + 7)]),
    (pr.BoxVerticalPlot, LEVELS_60 * 2, "x", LEVELS_60),
    (pr.BoxHorizontalPlot, LEVELS_60 * 2, "y", LEVELS_60),
    # Beyond the largest figure: the bars that it shows at 4 px each, one label in every few.
    (pr.BarPlot, IDS * 2, "x", (None, IDS[0], None)),
    # At most 100 boxes: the 99 most frequent values and "other", each labelled.
    (pr.BoxVerticalPlot, IDS * 2, "x", (100, IDS[0], "other")),
    (pr.BoxHorizontalPlot, IDS * 2, "y", (100, IDS[0], "other")),
], ids=["6 huge integers", "two huge integers", "60 levels", "150 values", "150 distinct values",
        "boxes of 3,000 distinct IDs", "stacked 60 levels",
        "stacked two huge integers", "vertical boxes of 60", "horizontal boxes of 60", "bars of 3,000 IDs",
        "vertical boxes of 3,000 IDs", "horizontal boxes of 3,000 IDs"])
def test_category_labels_show_while_the_figure_holds_them(shown, cls, values, axis, expected):
    n = len(values)
    df = pd.DataFrame({"c": values, "other": np.resize(["p", "q"], n), "v": np.arange(float(n))})
    names = {pr.BarPlot: {"feature_name": "c"}, pr.StackbarPlot: {"feature_name0": "c", "feature_name1": "other"},
             pr.BoxVerticalPlot: {"feature_name0": "c", "feature_name1": "v"},
             pr.BoxHorizontalPlot: {"feature_name0": "v", "feature_name1": "c"}}[cls]
    fig = cls(df).plot(**names, figsize=(8, 6))
    width, height = fig.get_size_inches() * fig.dpi
    assert width <= 6000 and height <= 3000
    texts, touching = _shown_labels(fig, axis)
    assert touching == []
    if isinstance(expected, list):
        assert texts == expected
        return
    count, first, last = expected
    assert texts[0] == first and (last is None or texts[-1] == last)
    if count is not None:
        assert len(texts) == count
        return
    # Thinned: every k-th of the bars drawn, the bars no narrower than 4 px.
    bars = fig.axes[0].patches
    assert 1000 < len(bars) and sum(p.get_height() for p in bars) == n
    assert min(p.get_window_extent().width for p in bars[:-1]) >= 2  # the bar's width, 0.8 of its place
    step = int(texts[1][-4:]) - int(texts[0][-4:])
    assert step > 1 and len(texts) == -(-len(bars) // step)


# Text sides of the numeric views stand as categories, bounded as the bars are: at most the
# categories the largest figure sets apart along that axis (6,000 px wide, 3,000 high, 4 px each).
MOST_ALONG = {"x": (6000 - 100) // 4, "y": (3000 - 100) // 4}


@pytest.mark.parametrize("cls, names, text_axes", [
    (pr.ScatterPlot, ("a", "b"), "xy"),
    (pr.BoxVerticalPlot, ("a", "b"), "y"),
    (pr.BoxHorizontalPlot, ("a", "b"), "x"),
    (pr.ScatterPlot, ("v", "b"), "y"),
], ids=["scatter of two IDs", "vertical boxes of IDs", "horizontal boxes of IDs", "scatter of a number and IDs"])
def test_id_like_texts_on_a_numeric_axis_are_folded_categories(shown, cls, names, text_axes):
    # Each distinct text was a category of its own: a scatter of two 3,000-ID columns drew
    # 3,000 labels along each axis in some 15 s.
    n = 2000
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"a": [f"order_{i:05d}" for i in rng.permutation(n)],
                       "b": [f"client_{i:05d}" for i in rng.permutation(n)], "v": rng.normal(size=n)})
    fig = cls(df).plot(feature_name0=names[0], feature_name1=names[1], figsize=(8, 6))
    ax = fig.axes[0]
    width, height = fig.get_size_inches() * fig.dpi
    assert shown == [fig] and width <= 6000 and height <= 3000
    for axis in text_axes:
        texts, touching = _shown_labels(fig, axis)
        assert touching == [] and 20 < len(texts) < MOST_ALONG[axis]
        ticks = ax.get_xticks() if axis == "x" else ax.get_yticks()
        assert ticks.max() < MOST_ALONG[axis]
        if cls is not pr.ScatterPlot:
            continue
        # Each point at its text's place: a shown text's rows at its tick; the rarest texts
        # (here, the last) together at the last place, "other".
        column = df[names[0] if axis == "x" else names[1]].to_numpy()
        drawn = ax.collections[0].get_offsets()[:, "xy".index(axis)]
        for text, tick in list(zip(texts, ticks))[:5]:
            np.testing.assert_array_equal(drawn[column == text], [tick])
        assert np.unique(drawn).tolist() == list(range(MOST_ALONG[axis]))
        assert (drawn == MOST_ALONG[axis] - 1).sum() == n - (MOST_ALONG[axis] - 1)


def test_a_scatter_of_texts_sets_each_category_in_order(shown):
    df = pd.DataFrame({"a": list("zyxzyxzz"), "b": list("pqrpqrss")})
    ax = pr.ScatterPlot(df).plot(feature_name0="a", feature_name1="b").axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["x", "y", "z"]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["p", "q", "r", "s"]
    offsets = ax.collections[0].get_offsets()
    assert [("xyz"[int(px)], "pqrs"[int(py)]) for px, py in offsets] == list(zip(df["a"], df["b"]))


@pytest.fixture
def gappy():
    return pd.DataFrame({"gone": [np.nan] * 4, "none": pd.Series([None] * 4, dtype=object),
                         "v": [1.0, 2.0, 3.0, 4.0], "t": ["a", "b", "a", "b"]})


@pytest.mark.parametrize("cls, names, argument, column", [
    (pr.BarPlot, {"feature_name": "gone"}, "feature_name", "gone"),
    (pr.BarPlot, {"feature_name": "none"}, "feature_name", "none"),
    (pr.StackbarPlot, {"feature_name0": "t", "feature_name1": "none"}, "feature_name1", "none"),
    (pr.BoxVerticalPlot, {"feature_name0": "gone", "feature_name1": "v"}, "feature_name0", "gone"),
    (pr.BoxVerticalPlot, {"feature_name0": "t", "feature_name1": "gone"}, "feature_name1", "gone"),
    (pr.BoxHorizontalPlot, {"feature_name0": "gone", "feature_name1": "t"}, "feature_name0", "gone"),
    (pr.ScatterPlot, {"feature_name0": "v", "feature_name1": "gone"}, "feature_name1", "gone"),
])
def test_leaf_plots_refuse_an_all_missing_column_before_drawing(gappy, shown, cls, names, argument, column):
    with pytest.raises(ValueError) as info:
        cls(gappy).plot(**names)
    assert str(info.value) == f"{argument}: column '{column}' has no value to plot: all 4 values are missing"
    assert shown == [] and plt.get_fignums() == []


@pytest.mark.parametrize("call, error, text", [
    (lambda df: pr.HisDensityPlot().plot(np.array(["a", "b"]), True, 2), ValueError,
     "x must hold numbers, got values of dtype '<U1' that are not"),
    (lambda df: pr.HisDensityPlot().plot(np.array(["a", 1.0], dtype=object), False, 2), ValueError,
     "x must hold numbers, got values of dtype 'object' that are not"),
    (lambda df: pr.CorrelationGraphPlot(df), ValueError,
     "data must hold numbers only: column 't' holds values that are not numbers"),
    (lambda df: pr.HeatmapPlot(df).plot(), ValueError,
     "data must hold numbers only: column 't' holds values that are not numbers"),
    (lambda df: pr.CorrelationGraphPlot(df[["v", "w"]]).plot(random_state=-1), ValueError,
     "random_state must be None or an integer from 0 to 2**32 - 1, got -1"),
    (lambda df: pr.CorrelationGraphPlot(df[["v", "w"]]).plot(random_state=2**32), ValueError,
     "random_state must be None or an integer from 0 to 2**32 - 1, got 4294967296"),
    (lambda df: pr.CorrelationGraphPlot(df[["v", "w"]]).plot(random_state=1.5), TypeError,
     "random_state must be None or an integer from 0 to 2**32 - 1, not 1.5"),
])
def test_correlation_and_density_doors_speak_our_words(shown, call, error, text):
    df = pd.DataFrame({"v": [1.0, 2.0, 3.0, 5.0], "w": [2.0, 1.0, 4.0, 3.0], "t": ["a", "b", "a", "b"]})
    with pytest.raises(error) as info:
        call(df)
    assert str(info.value) == text and plt.get_fignums() == []


def test_correlation_graph_takes_the_seeds_numpy_takes(shown):
    df = pd.DataFrame({"v": [1.0, 2.0, 3.0, 5.0], "w": [2.0, 1.0, 4.0, 3.0]})
    for seed in (0, 2**32 - 1, None, np.int64(7)):
        assert pr.CorrelationGraphPlot(df).plot(random_state=seed) is shown[-1]


def test_stacked_bars_draw_the_missing_values_after_other():
    # Twelve levels (two folded into "other") and a frequent missing value in each column.
    f1 = pd.Series([f"l{k:02d}" for k in range(12)] * 10 + [None] * 30, dtype=object)
    f0 = pd.Series([f"v{k:02d}" for k in range(25)] * 6, dtype=object)
    f0[::7] = np.nan
    df = pd.DataFrame({"f0": f0, "f1": f1})
    ax = pr.StackbarPlot(df).plot(feature_name0="f0", feature_name1="f1", figsize=(16, 6)).axes[0]
    stack = _stack(ax)
    assert [lab for lab, _, _ in stack][-2:] == ["other", "(missing)"]
    assert _bar_labels(ax)[-2:] == ["other", "(missing)"]
    heights = np.array([h for _, h, _ in stack])
    assert heights.sum() == len(df) and heights[-1].sum() == 30 and heights[:, -1].sum() == f0.isna().sum()


# ---- box plots and scatters on awkward pairs ---------------------------------------------------

@pytest.mark.parametrize("cls, name", [(pr.BoxVerticalPlot, "v"), (pr.BoxHorizontalPlot, "v"),
                                       (pr.BoxVerticalPlot, "t"), (pr.ScatterPlot, "v"), (pr.ScatterPlot, "t")])
def test_one_column_as_both_features_draws(shown, cls, name):
    # The box plots failed in pandas' words ("If using all scalar values, you must pass an index").
    df = pd.DataFrame({"t": ["a", "b", "a", "c"], "v": [1.0, 2.0, 4.0, 8.0]})
    fig = cls(df).plot(feature_name0=name, feature_name1=name)
    ax = fig.axes[0]
    assert shown == [fig] and (ax.get_xlabel(), ax.get_ylabel()) == (name, name)
    assert ax.patches or ax.collections


@pytest.mark.parametrize("cls, names", [(pr.BoxVerticalPlot, ("t", "v")), (pr.BoxHorizontalPlot, ("v", "t"))])
@pytest.mark.parametrize("t", [[1.0, 2.0, np.nan, np.nan], ["a", "b", None, None]], ids=["numbers", "texts"])
def test_box_plots_where_no_row_holds_both_values_draw_the_missing_category(shown, cls, names, t):
    # matplotlib's "List of boxplot statistics and `positions` values must have same the length".
    df = pd.DataFrame({"t": t, "v": [np.nan, np.nan, 3.0, 4.0]})
    ax = cls(df).plot(feature_name0=names[0], feature_name1=names[1]).axes[0]
    categories = ax.get_yticklabels() if cls is pr.BoxHorizontalPlot else ax.get_xticklabels()
    assert [c.get_text() for c in categories] == ["(missing)"]
    lo, hi = ax.get_xlim() if cls is pr.BoxHorizontalPlot else ax.get_ylim()
    assert lo < 3.0 and hi > 4.0


@pytest.mark.parametrize("t", [[1.0, 2.0, np.nan, np.nan], ["a", "b", None, None]], ids=["numbers", "texts"])
def test_a_scatter_where_no_row_holds_both_values_is_a_sentence(monkeypatch, shown, t):
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(obj.value)))
    df = pd.DataFrame({"t": t, "v": [np.nan, np.nan, 3.0, 4.0]})
    assert pr.ScatterPlot(df).plot(feature_name0="t", feature_name1="v") is None
    assert said == ["The data of features 't' and 'v' is unavailable: no row holds a value of both"]
    assert shown == [] and plt.get_fignums() == []


TIME_COLUMNS = {
    # (values, expected numbers, axis label suffix, date axis)
    "periods": (pd.period_range("2020-01", periods=6, freq="M"),
                mdates.date2num(pd.period_range("2020-01", periods=6, freq="M").to_timestamp().to_numpy()), "", True),
    "durations in minutes": (pd.to_timedelta([5, 30, 12, 90, 61, 7], unit="min"), [5, 30, 12, 90, 61, 7],
                             " (minutes)", False),
    "durations in days": (pd.to_timedelta([1, 2.5, 40, 3, 0, 12], unit="D"), [1, 2.5, 40, 3, 0, 12], " (days)", False),
}


@pytest.mark.parametrize("first", [True, False], ids=["x", "y"])
@pytest.mark.parametrize("kind", list(TIME_COLUMNS))
def test_scatter_of_periods_and_durations_draws_them_as_time(shown, kind, first):
    # matplotlib refused both ("float() argument must be ... 'Period'").
    values, numbers, unit, dates = TIME_COLUMNS[kind]
    df = pd.DataFrame({"when": values, "v": np.arange(6.0)})
    names = ("when", "v") if first else ("v", "when")
    ax = pr.ScatterPlot(df).plot(feature_name0=names[0], feature_name1=names[1]).axes[0]
    offsets = ax.collections[0].get_offsets()
    np.testing.assert_allclose(offsets[:, 0 if first else 1], numbers, rtol=1e-12)
    assert (ax.get_xlabel() if first else ax.get_ylabel()) == "when" + unit
    axis = ax.xaxis if first else ax.yaxis
    assert isinstance(axis.get_major_formatter(), mdates.ConciseDateFormatter) is dates


# The scatter says every row it leaves out, in the histogram's words; the boxes name the texts.
SCATTER_TEXTS = ("Feature 'n': 3 of 40 values are missing (3 are texts that read as no number: 'n/a', '?'); "
                 "the figure shows the other 37 rows.")
BOX_TEXTS = "Feature 'n': 3 of 40 values are texts that read as no number ('n/a', '?'), left out as missing."


@pytest.mark.parametrize("cls, names, side, sentence", [
    (pr.ScatterPlot, ("n", "v"), 0, SCATTER_TEXTS), (pr.ScatterPlot, ("v", "n"), 1, SCATTER_TEXTS),
    (pr.BoxVerticalPlot, ("c", "n"), 1, BOX_TEXTS), (pr.BoxHorizontalPlot, ("n", "c"), 0, BOX_TEXTS),
])
def test_numbers_among_a_few_texts_are_drawn_and_the_texts_named(monkeypatch, shown, cls, names, side, sentence):
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(obj.value)))
    n = pd.Series(np.arange(40.0), dtype=object)
    n[[3, 8, 20]] = ["n/a", "n/a", "?"]
    df = pd.DataFrame({"n": n, "v": np.arange(40.0) * 2, "c": ["a", "b"] * 20})
    fig = cls(df).plot(feature_name0=names[0], feature_name1=names[1])
    assert shown == [fig]
    assert said == [sentence]
    ax = fig.axes[0]
    if cls is pr.ScatterPlot:
        drawn = ax.collections[0].get_offsets()[:, side]
        np.testing.assert_array_equal(drawn, np.delete(np.arange(40.0), [3, 8, 20]))
    else:  # a numeric axis, one box per category
        assert len([t for t in (ax.get_xticklabels() if side else ax.get_yticklabels()) if t.get_text()]) == 2


@pytest.mark.parametrize("cls, names", [(pr.BarPlot, {"feature_name": "m"}),
                                         (pr.BoxVerticalPlot, {"feature_name0": "m", "feature_name1": "v"})])
def test_a_column_of_nearly_all_distinct_values_folds_to_a_legible_figure(monkeypatch, shown, cls, names):
    # Numbers and texts mixed, 394 distinct values in 400 rows: 19 bars or boxes and "other", and why.
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(obj.value)))
    rng = np.random.default_rng(0)
    m = pd.Series([str(v) if i % 3 else int(v * 1000) for i, v in enumerate(rng.uniform(size=400))], dtype=object)
    distinct = m.astype(str).nunique()
    fig = cls(pd.DataFrame({"m": m, "v": np.arange(400.0)})).plot(**names)
    ax = fig.axes[0]
    labels = [t.get_text() for t in ax.get_xticklabels() if t.get_text()]
    assert len(labels) == 20 and labels[-1] == "other" and fig.get_size_inches()[0] * fig.dpi < 1000
    assert said[-1] == (f"Feature 'm': {distinct} distinct values, nearly every one on a row or two of its own, so "
                        f"the figure shows the 19 most frequent and sums the other {distinct - 19} as one \"other\".")


# ---- ordered categories -----------------------------------------------------------------

SIZES = ["small", "medium", "large", "huge"]


@pytest.fixture
def sized():
    """An ordered size whose order is neither alphabetical nor that of appearance, one missing."""
    size = pd.Categorical(["large", "small", "medium", "large", None, "small", "medium", "large"],
                          categories=SIZES, ordered=True)
    return pd.DataFrame({"size": size, "v": np.arange(8.0), "c": list("xyxyxyxy")})


SIZE_ORDER = ["small", "medium", "large", "(missing)"]  # "huge" holds no row


@pytest.mark.parametrize("cls, names, labels", [
    (pr.BarPlot, {"feature_name": "size"}, lambda ax: ax.get_xticklabels()),
    (pr.StackbarPlot, {"feature_name0": "size", "feature_name1": "c"}, lambda ax: ax.get_xticklabels()),
    (pr.StackbarPlot, {"feature_name0": "c", "feature_name1": "size"}, lambda ax: ax.get_legend().get_texts()),
    (pr.BoxVerticalPlot, {"feature_name0": "size", "feature_name1": "v"}, lambda ax: ax.get_xticklabels()),
    (pr.BoxHorizontalPlot, {"feature_name0": "v", "feature_name1": "size"}, lambda ax: ax.get_yticklabels()),
])
def test_an_ordered_category_keeps_its_order_in_every_view(shown, sized, cls, names, labels):
    # Bars and stacked bars read alphabetically, the box plot in order of appearance.
    ax = cls(sized).plot(**names).axes[0]
    assert [t.get_text() for t in labels(ax)] == SIZE_ORDER
    if cls is pr.BarPlot:
        assert [p.get_height() for p in ax.patches] == [2, 2, 3, 1]


def test_the_data_board_keeps_an_ordered_category_in_order(monkeypatch, sized):
    from orvex.workflow.experiment import DataSet
    from orvex.workflow.profiling_api import ProfilingAPI

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    frame = pd.concat([sized] * 5, ignore_index=True)  # v with more than ten values: numerical
    frame["v"] = np.arange(40.0)
    api = ProfilingAPI(DataSet(frame.assign(y=np.arange(40.0)), "y"))
    for fig, labels in [(api.univariate_plot("size"), lambda ax: ax.get_xticklabels()),
                        (api.bivariate_plot("size", "c"), lambda ax: ax.get_xticklabels()),
                        (api.bivariate_plot("v", "size"), lambda ax: ax.get_yticklabels())]:
        assert [t.get_text() for t in labels(fig.axes[0])] == SIZE_ORDER
# Numbers with fractions drawn as categories: rounded to what tells them apart (three
# significant digits at least), every one labelled.
@pytest.mark.parametrize("values, texts", [
    ([-2.5556650313141818, 0.30000000000000004, 1.0, 10.0, 123456.789, -0.0123456],
     ["-2.56", "-0.0123", "0.3", "1", "10", "1.23e+05"]),
    ([1.00011, 1.00012, 2.5, 1e20], ["1.00011", "1.00012", "2.5", "1e+20"]),
    (list(np.float32([0.1, 0.7, 1 / 3])), ["0.1", "0.333", "0.7"]),
], ids=["scales", "near neighbours", "float32"])
@pytest.mark.parametrize("cls", [pr.BarPlot, pr.StackbarPlot, pr.BoxVerticalPlot, pr.BoxHorizontalPlot])
def test_fractional_categories_are_labelled_as_briefly_as_tells_them_apart(shown, values, texts, cls):
    n = len(values)
    df = pd.DataFrame({"f": values * 2, "g": ["a", "b"] * n, "v": np.arange(2.0 * n)})
    names = {pr.BarPlot: {"feature_name": "f"}, pr.StackbarPlot: {"feature_name0": "f", "feature_name1": "g"},
             pr.BoxVerticalPlot: {"feature_name0": "f", "feature_name1": "v"},
             pr.BoxHorizontalPlot: {"feature_name0": "v", "feature_name1": "f"}}[cls]
    fig = cls(df).plot(**names, figsize=(4, 3))
    shown_texts, touching = _shown_labels(fig, "y" if cls is pr.BoxHorizontalPlot else "x")
    assert shown_texts == texts and touching == []


# ---- correlation views of awkward frames ----------------------------------------------------

@pytest.mark.parametrize("columns, note", [
    ({"a": [1.0] * 5, "b": [2.0] * 5}, "Blank cells: every column is constant, so no correlation is defined"),
    ({"a": [1.0, 2, 3, 4, 5], "k": [2.0] * 5, "b": [5.0, 3, 4, 1, 2]},
     "Blank cells: a constant column ('k') has no correlation"),
    ({"a": [1.0, 2, 3, 4, 5], "k": [2.0] * 5, "j": [0.0] * 5}, "Blank cells: constant columns ('k' and 'j') have no correlation"),
    ({"a": [1.0, 2, np.nan, np.nan, np.nan], "b": [np.nan, np.nan, 3.0, 4, 5], "c": [1.0, 3, 2, 5, 4]},
     "Blank cells: too few rows hold both columns' values"),
    ({"a": [1.0, 2, 3, 4, 5], "b": [5.0, 3, 4, 1, 2]}, ""),
], ids=["all constant", "one constant", "two constant", "no common rows", "none blank"])
def test_heatmap_says_why_cells_are_blank(shown, columns, note):
    fig = pr.HeatmapPlot(pd.DataFrame(columns)).plot(figsize=(4, 4))
    ax = fig.axes[0]
    assert ax.get_title(loc="left").replace("\n", " ") == note
    if note:
        fig.canvas.draw()
        (title,) = [t for t in ax.get_children() if isinstance(t, Text) and t.get_text() == ax.get_title(loc="left")]
        box = title.get_window_extent()
        assert fig.bbox.x0 <= box.x0 and box.x1 <= fig.bbox.x1 and box.y1 <= fig.bbox.y1


def test_wide_frames_draw_what_their_figure_shows(shown):
    rng = np.random.default_rng(0)
    base = rng.normal(size=(200, 4))
    frame = pd.DataFrame({f"c{i:04d}": base[:, i % 4] * (1 + i % 7) + rng.normal(size=200) * (i % 3) for i in range(400)})
    fig = pr.HeatmapPlot(frame).plot(figsize=(30, 30))
    ax = fig.axes[0]
    assert ax.get_title(loc="left") == "The first 150 of 400 columns"
    labels = [t.get_text() for t in ax.get_xticklabels()]
    assert labels == list(frame.columns[:150])
    np.testing.assert_allclose(np.ma.filled(ax.collections[0].get_array(), np.nan).reshape(150, 150),
                               frame.iloc[:, :150].corr().to_numpy(), atol=1e-12)
    # The graph keeps the columns whose ring it holds: those of the strongest correlations.
    g = pr.CorrelationGraphPlot(frame)
    np.testing.assert_allclose(g.corr, frame.corr().to_numpy(), atol=1e-12)
    fig = g.plot(figsize=(8, 8))
    names = [t.get_text() for t in fig.axes[0].texts]
    (note,) = [t.get_text() for t in fig.texts]
    assert note == f"The {len(names)} most correlated of 400 columns" and 5 <= len(names) < 400
    strongest = (np.abs(frame.corr().to_numpy()) - np.eye(400)).max(axis=0)
    kept = np.isin(frame.columns, names)
    assert strongest[kept].min() >= strongest[~kept].max()
    fig.canvas.draw()
    boxes = [t.get_window_extent() for t in fig.axes[0].texts]
    assert not any(a.overlaps(b) for i, a in enumerate(boxes) for b in boxes[i + 1:])


@pytest.mark.parametrize("figsize", [(6, 6), (3.6, 3.6)])
def test_graph_of_long_names_shortens_them_so_its_ring_holds_eight(shown, figsize):
    # Whole, twelve 40-character names left the ring room for two nodes.
    rng = np.random.default_rng(0)
    base = rng.normal(size=(200, 3))
    names = [f"numeric_measurement_column_for_number_{i:03d}" for i in range(12)]
    frame = pd.DataFrame({n: base[:, i % 3] + rng.normal(size=200) for i, n in enumerate(names)})
    fig = pr.CorrelationGraphPlot(frame).plot(figsize=figsize)
    ax = fig.axes[0]
    labels = [t.get_text() for t in ax.texts]
    assert len(labels) == 8 and [t.get_text() for t in fig.texts] == ["The 8 most correlated of 12 columns"]
    for label in labels:
        head, mark, tail = label.partition("\u2026")
        assert mark and any(n.startswith(head) and n.endswith(tail) for n in names) and tail[-3:].isdigit()
    fig.canvas.draw()
    boxes = [t.get_window_extent() for t in ax.texts]
    assert not any(a.overlaps(b) for i, a in enumerate(boxes) for b in boxes[i + 1:])
