import importlib
import math

import numpy as np
import pandas as pd
import pytest
from scipy.stats import gaussian_kde

from orvex.data import profiling as pr
from orvex.data import utils as data_utils

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

EMPTY_FORM = {k: {"height": [], "mid": [], "density": []} for k in ("10", "15", "20")}


# ---- module frame -------------------------------------------------------------------

def test_module_names_and_classes():
    names = ["np", "pd", "copy", "auto_type_classification", "gaussian_kde", "plt", "sns", "random", "nx",
             "LinearSegmentedColormap", "display", "OrdinalEncoder", "widgets"]
    classes = ["DataDescriber", "HisDensityPlot", "UnivariatePlot", "BivariatePlot", "MultivariatePlot",
               "CorrelationGraphPlot", "_HisDensityPlot", "BarPlot", "StackbarPlot", "BoxVerticalPlot",
               "BoxHorizontalPlot", "ScatterPlot", "HeatmapPlot"]
    # The workers' entry points for Dask frames (pickled by name) are the module's own, not bound names.
    public = [n for n in vars(pr) if not n.startswith("__") and not n.startswith("_dask_")]
    assert public == names + classes
    assert pr.auto_type_classification is data_utils.auto_type_classification
    assert importlib.import_module("orvex.data.profiling") is pr
    for c in classes:
        cls = getattr(pr, c)
        assert cls.__module__ == "orvex.data.profiling" and cls.__qualname__ == c and cls.__bases__ == (object,)


def test_method_qualified_names():
    assert pr.DataDescriber.profiling_describe.__qualname__ == "DataDescriber.profiling_describe"
    assert pr.HisDensityPlot.plot.__qualname__ == "HisDensityPlot.plot"


def test_docstrings_and_signatures():
    import inspect

    assert pr.DataDescriber.__doc__.splitlines()[0] == "Describe the overview of data"
    assert "    data : pandas.DataFrame, default=None" in pr.DataDescriber.__doc__.splitlines()
    assert pr.HisDensityPlot.__doc__ == "Draw the histogram plot with density for each variable"
    for m in ("describe", "describe_onetype", "profiling_describe"):
        doc = getattr(pr.DataDescriber, m).__doc__
        assert doc.startswith("Generating descriptive information for the data \n")
        assert "            The massage for error info and the description result of data" in doc
    assert pr.HisDensityPlot.plot.__doc__.startswith("Returning the data for histogram plot with density")
    # The public plots say what they draw; the private leaf keeps none.
    assert pr.BarPlot.__doc__.startswith("The count of each value") and pr.BarPlot.plot.__doc__.startswith("Draws")
    assert pr._HisDensityPlot.__doc__ is None and pr._HisDensityPlot.plot.__doc__ is None
    onetype = pr.DataDescriber.describe_onetype.__doc__
    assert onetype.startswith(pr.DataDescriber.describe.__doc__) and "meta_info : dict" in onetype
    assert str(inspect.signature(pr.DataDescriber)) == "(data)"
    assert str(inspect.signature(pr.HisDensityPlot.plot)) == "(self, x, jupyter, unique_num)"
    assert str(inspect.signature(pr.CorrelationGraphPlot.plot)) == \
        "(self, corr_threshold=0.2, figsize=(6, 6), node_sizes=1000, label_fontsize=10, random_state=0)"
    with pytest.raises(TypeError):
        pr.DataDescriber()
    with pytest.raises(TypeError):
        pr.HisDensityPlot(1)


# ---- the type stand-in -----------------------------------------------------------------

@pytest.mark.parametrize("values, expected", [
    (list(range(11)), "numerical"),
    (list(range(10)) + [np.nan] * 5, "categorical"),
    ([0.5 * i for i in range(30)], "numerical"),
    ([True, False] * 10, "categorical"),
    (list("abcdefghijkl"), "categorical"),
    (pd.Series(list(range(20)), dtype=object), "numerical"),
    # Dates are numerical, however few (one bar a day would be unreadable).
    (pd.date_range("2020-01-01", periods=3, freq="D"), "numerical"),
    (pd.date_range("2020-01-01", periods=40, freq="h", tz="Europe/Paris"), "numerical"),
    # Durations too; numbers among a few texts are numbers, the texts missing.
    (pd.to_timedelta(np.arange(3), "h"), "numerical"),
    (pd.period_range("2020-01", periods=3, freq="M"), "numerical"),
    (pd.Series(list(range(30)) + ["n/a", "?", None], dtype=object), "numerical"),
    (pd.Series([0.5 * i for i in range(27)] + ["n/a"] * 3, dtype=object), "numerical"),
    (pd.Series(list(range(27)) + ["n/a"] * 4, dtype=object), "categorical"),  # more than one text in ten
    (pd.Series(list(range(8)) + ["n/a"], dtype=object), "categorical"),  # few numbers
    (pd.Series([str(i) for i in range(30)] + ["n/a"], dtype=object), "categorical"),  # texts only
    (pd.Series([True, False] * 15 + list(range(20)) + ["n/a"], dtype=object), "categorical"),  # flags among them
])
def test_auto_type_classification(values, expected):
    assert data_utils.auto_type_classification(pd.Series(values, name="c")) == expected


# ---- HisDensityPlot -----------------------------------------------------------------

def _reference(x, notebook, unique_num):
    """The same histogram data computed with numpy and SciPy."""
    kde = gaussian_kde(np.asarray(x).astype(np.float64))
    n = x.shape[0]
    if not notebook:
        bins = [unique_num] * 3 if unique_num < 30 else [10, 15, 20]
        out = {}
        for key, b in zip(("10", "15", "20"), bins):
            h, e = np.histogram(x, bins=b, density=True)
            mid = (e[:-1] + e[1:]) / 2
            out[key] = {"height": list(h), "mid": list(mid), "density": list(kde(mid))}
        return out
    if unique_num < 30:
        b = unique_num
    else:
        q1, q3 = np.quantile(x, 0.25), np.quantile(x, 0.75)
        b = int(np.ceil((x.max() - x.min()) / ((2 * (q3 - q1)) / n ** 0.3333333333333333)))
    c, e = np.histogram(x, bins=b)
    grid = np.linspace(x.min(), x.max(), 100)
    return {"10": {"height": list(c / np.sum(c * np.diff(e))), "mid": list((e[:-1] + e[1:]) / 2),
                   "density_x": list(grid), "density_y": list(kde(grid))}}


def _assert_same(got, ref):
    assert list(got) == list(ref)
    for key in ref:
        assert list(got[key]) == list(ref[key])
        for part in ref[key]:
            np.testing.assert_allclose(got[key][part], ref[key][part], rtol=1e-12, atol=0)


@pytest.mark.parametrize("jupyter", [False, True, 0, None])
@pytest.mark.parametrize("case", ["small", "ints", "normal", "skewed", "large"])
def test_histogram_data_equals_numpy_and_scipy(case, jupyter):
    rng = np.random.default_rng(7)
    x = {"small": np.array([1.0, 2, 2, 3]), "ints": rng.integers(0, 200, 500),
         "normal": rng.normal(size=1000), "skewed": rng.lognormal(size=300),
         "large": np.concatenate([rng.normal(size=15000), rng.normal(30, 0.1, 5000)])}[case]
    k = len(np.unique(x))
    got = pr.HisDensityPlot().plot(x, jupyter=jupyter, unique_num=k)
    _assert_same(got, _reference(x, not (jupyter == False), k))  # noqa: E712
    entry = got["10"]
    assert all(type(v) is float for v in entry["height"])
    assert all(type(v) is np.float64 for v in entry["mid"])


def test_histogram_examples_and_bin_switch():
    out = pr.HisDensityPlot().plot(np.array([1, 2, 2, 3]), jupyter=False, unique_num=3)
    assert out["10"] == out["15"] == out["20"]
    np.testing.assert_allclose(out["10"]["height"], [0.375, 0.75, 0.375])
    np.testing.assert_allclose(out["10"]["density"], [0.3241, 0.4097, 0.3241], atol=1e-4)
    x = np.arange(100.0)
    nb = pr.HisDensityPlot().plot(x, True, 100)["10"]
    np.testing.assert_allclose(nb["mid"], [9.9, 29.7, 49.5, 69.3, 89.1])
    assert nb["density_x"][0] == 0 and nb["density_x"][-1] == 99 and len(nb["density_y"]) == 100
    x = np.arange(29.0)
    assert [len(v["height"]) for v in pr.HisDensityPlot().plot(x, False, 29).values()] == [29, 29, 29]
    assert [len(v["height"]) for v in pr.HisDensityPlot().plot(np.arange(30.0), False, 30).values()] == [10, 15, 20]


def test_notebook_bins_zero_quartile_width_and_cap():
    # 100 zeros and 1..30: both quartiles 0 -> Sturges' ceil(log2(n) + 1) bins.
    x = np.concatenate([np.zeros(100), np.arange(1.0, 31)])
    out = pr.HisDensityPlot().plot(x, jupyter=True, unique_num=31)["10"]
    assert len(out["height"]) == math.ceil(math.log2(130) + 1)
    # A few extreme values: at most 100,000 bins.
    x = np.concatenate([np.linspace(0, 1, 1000), [1e12, -1e12]])
    out = pr.HisDensityPlot().plot(x, jupyter=True, unique_num=1002)["10"]
    assert len(out["height"]) == 100000


@pytest.mark.parametrize("x, unique_num, error", [
    (np.array([2.0]), 1, ValueError),
    (np.array([2.0, 2.0, 2.0]), 1, ValueError),
    (np.array([1.0, np.inf]), 2, ValueError),
    (np.array([]), 0, ValueError),
])
def test_histogram_refusals(x, unique_num, error):
    with pytest.raises(error):
        pr.HisDensityPlot().plot(x, jupyter=False, unique_num=unique_num)


# ---- describe -------------------------------------------------------------------------

def test_describe_record_layout_and_types():
    df = pd.DataFrame({"a": [3, 1, 3], "b": ["b", "a", "b"]})
    flag, msg, payload, kind = pr.DataDescriber(df).describe()
    assert (flag, msg, kind) == ("False", "", "describe")
    assert list(payload) == ["preview", "features"]
    assert list(payload["preview"]) == ["head", "mid", "tail"]
    a, b = payload["features"]["a"], payload["features"]["b"]
    assert list(a) == ["signal", "categorical", "numerical", "id", "type"]
    assert (a["signal"], a["id"], b["id"], a["type"]) == ("normal", 0, 1, "categorical")
    assert list(a["numerical"]) == ["count", "unique", "missing", "min", "max", "std", "median", "mean",
                                    "quantile", "histogram"]
    assert list(a["categorical"]) == ["count", "missing", "unique", "top5", "bar_plot"]
    num = a["numerical"]
    assert type(num["min"]) is np.int64 and num["min"] == 1 and num["max"] == 3
    assert num["median"] == 3.0 and num["quantile"] == [2.0, 3.0, 3.0]
    assert num["std"] == pytest.approx(np.std([3, 1, 3])) and num["mean"] == pytest.approx(7 / 3)
    _assert_same(num["histogram"], _reference(np.array([3, 1, 3]), False, 2))
    assert a["categorical"]["bar_plot"] == [[1, 3], [1, 2]]
    assert a["categorical"]["top5"] == [[3, 1], [2, 1]]
    assert b["categorical"] == {"count": 3, "missing": 0, "unique": 2, "top5": [["b", "a"], [2, 1]],
                                "bar_plot": [["a", "b"], [1, 2]]}
    assert b["numerical"]["histogram"] == EMPTY_FORM and b["numerical"]["box_plot"] == []
    assert "box_plot" not in a["numerical"]


@pytest.mark.parametrize("n, mid", [(10, range(5, 10)), (15, range(12, 15)), (4, range(4)), (40, range(10, 30)),
                                    (19, [18]), (50, range(15, 35))])
def test_preview_windows(n, mid):
    df = pd.DataFrame({"i": np.arange(n), "f": np.arange(n) + 0.5})
    p = pr.DataDescriber(df).describe()[2]["preview"]
    assert [r[0] for r in p["mid"]] == list(mid)
    assert [r[0] for r in p["head"]] == list(range(min(n, 20)))
    assert [r[0] for r in p["tail"]] == list(range(max(0, n - 20), n))
    assert type(p["head"][0][0]) is float  # the frame's common type


def test_describe_float_with_missing_values():
    x = [1.0, 2.0, np.nan, 4.0, 2.0, 5.0, np.nan, 7.0, 8.0, 9.0]
    rec = pr.DataDescriber(pd.DataFrame({"x": x})).describe()[2]["features"]["x"]
    num, cat = rec["numerical"], rec["categorical"]
    present = np.array([v for v in x if v == v])
    # The missing values are counted as missing, never as a value of their own.
    assert (num["count"], num["missing"], num["unique"]) == (10, 2, 7)
    assert num["min"] == 1.0 and num["max"] == 9.0 and num["mean"] == pytest.approx(present.mean())
    assert num["std"] == pytest.approx(present.std())
    assert math.isnan(num["median"]) and all(math.isnan(q) for q in num["quantile"])
    _assert_same(num["histogram"], pr.HisDensityPlot().plot(present, jupyter=False, unique_num=7))
    assert (cat["count"], cat["missing"], cat["unique"]) == (8, 2, 7)
    assert cat["bar_plot"] == [[1.0, 2.0, 4.0, 5.0, 7.0, 8.0, 9.0], [1.0, 2.0, 1.0, 1.0, 1.0, 1.0, 1.0]]
    assert type(cat["bar_plot"][1][0]) is float and all(v == v for v in cat["top5"][0])


def test_describe_text_paths():
    df = pd.DataFrame({
        "nan_text": pd.Series(["x", np.nan, "y", "x"], dtype=object),
        "none_text": pd.Series(["x", None, "x", "y", "y", "y"][:4], dtype=object),
        "flag": [True, False, True, True],
    })
    f = pr.DataDescriber(df).describe()[2]["features"]
    c = f["nan_text"]["categorical"]
    assert c == {"count": 4, "missing": 1, "unique": 2, "top5": [["x", "y"], [2, 1]], "bar_plot": [["x", "y"], [2, 1]]}
    assert type(c["missing"]) is int
    c = f["none_text"]["categorical"]
    assert c["bar_plot"] == [["x", "y"], [2, 1]] and (c["missing"], c["unique"]) == (1, 2)
    c = f["flag"]["categorical"]
    assert c["bar_plot"] == [[0, 1], [1, 3]] and c["top5"] == [[True, False], [3, 1]]
    assert f["flag"]["numerical"]["histogram"] == EMPTY_FORM


# A 0/1 flag with two missing values, held each way a frame holds one.
FLAG = [1, 0, None, 1, 1, None, 0, 1, 1, 0]
FLAG_HELD = {
    "bool and None": pd.Series([v if v is None else bool(v) for v in FLAG], dtype=object),
    "bool and NaN": pd.Series([np.nan if v is None else bool(v) for v in FLAG], dtype=object),
    "float64 and NaN": pd.Series([np.nan if v is None else float(v) for v in FLAG]),
    "Int64 and pd.NA": pd.Series(FLAG, dtype="Int64"),
    "boolean and pd.NA": pd.Series([v if v is None else bool(v) for v in FLAG], dtype="boolean"),
    "integers and None": pd.Series(FLAG, dtype=object),
}


@pytest.mark.parametrize("held", list(FLAG_HELD))
def test_a_flags_missing_values_are_counted_as_missing_never_as_a_value(held):
    # describe said "missing 0", "unique 3" with NaN among the bars of a float or Int64 flag;
    # profiling_describe drew "None" or "nan" as a bar of a boolean one.
    s = FLAG_HELD[held]
    present = s.dropna().astype(float)
    counts, top = present.value_counts().sort_index(), present.value_counts()
    missing = int(s.isna().sum())

    def bars(bar_plot):
        return [float(v) for v in bar_plot[0]], [int(c) for c in bar_plot[1]]

    d = pr.DataDescriber(pd.DataFrame({"f": s}))
    rec = d.describe()[2]["features"]["f"]
    cat, num = rec["categorical"], rec["numerical"]
    assert (cat["missing"], cat["unique"], num["missing"], num["unique"]) == (missing, 2, missing, 2)
    assert bars(cat["bar_plot"]) == (counts.index.tolist(), counts.tolist())
    assert [float(v) for v in cat["top5"][0]] == top.index.tolist() and cat["top5"][1] == top.tolist()
    one = d.describe_onetype({"f": {"type": "categorical"}})[2]["features"]["f"]["categorical"]
    assert (one["missing"], one["unique"]) == (missing, 2)
    assert bars(one["bar_plot"]) == (counts.index.tolist(), counts.tolist())
    profiled = d.profiling_describe()[2]["features"]["f"]["categorical"]
    assert bars(profiled["bar_plot"]) == (counts.index.tolist(), counts.tolist())


def test_top5_ties_and_duplicates():
    df = pd.DataFrame([["a", 1], ["b", 2], ["c", 3]], columns=["t", "t"])
    flag, _, payload, _ = pr.DataDescriber(df.iloc[:, :1].assign(u=list("abc"))).describe()
    assert payload["features"]["t"]["categorical"]["top5"] == [["c", "b", "a"], [1, 1, 1]]
    dup = pr.DataDescriber(pd.DataFrame([["a", "x", "b"]], columns=["t", "u", "t"])).describe()[2]["features"]
    assert list(dup) == ["t", "u"] and dup["t"]["id"] == 2


@pytest.mark.parametrize("method", ["describe", "profiling_describe", "describe_onetype"])
@pytest.mark.parametrize("values", [[4.0, 4.0, 4.0], [np.nan, 2.0, np.nan], [np.nan, np.nan], []])
def test_fewer_than_two_distinct_present_values(method, values):
    df = pd.DataFrame({"c": pd.Series(values, dtype=float)})
    args = ({"c": {"type": "numerical"}},) if method == "describe_onetype" else ()
    out = getattr(pr.DataDescriber(df), method)(*args)
    rec = out[2]["features"]["c"]
    assert rec["numerical"]["histogram"] == EMPTY_FORM
    assert out[0] == "False"
    if method != "profiling_describe":
        assert rec["numerical"]["count"] == len(values)


def test_describe_object_integers_take_numeric_path_and_empty_frame():
    rec = pr.DataDescriber(pd.DataFrame({"o": pd.Series([1, 2, 3, 2], dtype=object)})).describe()[2]
    assert "box_plot" not in rec["features"]["o"]["numerical"]
    assert rec["features"]["o"]["numerical"]["min"] == 1
    assert pr.DataDescriber(pd.DataFrame()).describe() == \
        ("False", "", {"preview": {"head": [], "mid": [], "tail": []}, "features": {}}, "describe")
    assert pr.DataDescriber(pd.DataFrame()).profiling_describe() == ("False", "", {"features": {}}, "describe")


def test_describe_calls_type_stand_in_and_histogram_hook(monkeypatch):
    seen, plots = [], []
    monkeypatch.setattr(pr, "auto_type_classification", lambda col: seen.append(col.copy()) or "custom")

    class Spy:
        def plot(self, x, jupyter, unique_num):
            plots.append((list(x), jupyter, unique_num))
            return {"spy": True}

    monkeypatch.setattr(pr, "HisDensityPlot", Spy)
    df = pd.DataFrame({"x": [1.5, 1.5, np.nan, 2.0], "s": ["a", "b", "a", "a"]})
    f = pr.DataDescriber(df).describe()[2]["features"]
    assert f["x"]["type"] == "custom" and len(seen) == 2
    assert seen[0].name == "x" and seen[0].isna().sum() == 1
    assert plots == [([1.5, 1.5, 2.0], False, 2)]
    assert f["x"]["numerical"]["histogram"] == {"spy": True}
    plots.clear()
    p = pr.DataDescriber(df).profiling_describe()[2]["features"]
    assert plots == [([1.5, 1.5, 2.0], True, 2)]
    assert p["x"]["categorical"] == {"type": "categorical", "bar_plot": [[1.5, 2.0], [2.0, 1.0]]}


def test_guard_lets_keyboard_interrupt_through(monkeypatch):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(pr.np, "unique", interrupted)
    df = pd.DataFrame({"s": ["a", None]})
    with pytest.raises(KeyboardInterrupt):
        pr.DataDescriber(df).describe()


# ---- describe_onetype ------------------------------------------------------------------

def test_describe_onetype():
    df = pd.DataFrame({
        "c": ["b", "a", "b", "c", "c", "c"],
        "m": ["x", np.nan, "y", "x", "z", "z"],
        "n": [1.0, 2.0, np.nan, 4.0, 4.0, 4.0],
        "f": [1.5, 2.5, 2.5, 1.0, 1.0, 1.0],
        "o": [1, 2, 3, 4, 5, 6],
    })
    meta = {"c": {"type": "categorical"}, "m": {"type": "categorical"}, "n": {"type": "numerical"},
            "f": {"type": "categorical"}, "o": {"type": "other"}}
    flag, msg, payload, kind = pr.DataDescriber(df).describe_onetype(meta)
    assert (flag, msg, kind) == ("False", "", "describe")
    f = payload["features"]
    assert f["c"]["categorical"] == {"count": 6, "missing": 0, "unique": 3, "top5": [["c", "b", "a"], [3, 2, 1]],
                                     "bar_plot": [["a", "b", "c"], [1, 2, 3]]}
    assert f["c"]["numerical"] == {} and f["c"]["type"] == "categorical"
    assert f["m"]["categorical"]["missing"] == 1 and f["m"]["categorical"]["unique"] == 3
    num = f["n"]["numerical"]
    assert list(num) == ["count", "unique", "missing", "min", "max", "std", "median", "mean", "quantile", "histogram"]
    assert (num["count"], num["unique"], num["missing"]) == (6, 3, 1)  # NaN is missing, not a value
    assert math.isnan(num["median"]) and num["mean"] == pytest.approx(3.0)
    assert num["histogram"] == pr.HisDensityPlot().plot(df["n"].dropna(), jupyter=False, unique_num=3)
    assert f["f"]["categorical"]["bar_plot"] == [[1.0, 1.5, 2.5], [3.0, 1.0, 2.0]]
    assert f["o"]["categorical"] == {} and f["o"]["numerical"] == {} and f["o"]["type"] == "other"
    with pytest.raises(KeyError):
        pr.DataDescriber(df).describe_onetype({"c": {"type": "categorical"}})


def test_describe_onetype_numerical_durations():
    # Durations declared numerical: their distinct values are counted as texts, which the
    # histogram's count of present values must not try to read as floats.
    td = pd.Series(pd.to_timedelta(np.arange(6), "h"), name="td")
    payload = pr.DataDescriber(td.to_frame()).describe_onetype({"td": {"type": "numerical"}})[2]
    num = payload["features"]["td"]["numerical"]
    assert (num["count"], num["unique"], num["missing"]) == (6, 6, 0)
    assert (num["min"], num["max"]) == (pd.Timedelta(0), pd.Timedelta(hours=5))
    assert list(num["histogram"]) == ["10", "15", "20"]
    assert all(len(num["histogram"][k]["height"]) > 0 for k in ("10", "15", "20"))


# ---- bin counts, whole numbers beyond float64, infinite values, texts ------------------

@pytest.mark.parametrize("jupyter", [False, True])
@pytest.mark.parametrize("unique_num, fragment", [
    (2.5, "unique_num must be a whole number (the count of distinct values of x), not 2.5"),
    (np.float64(3.0), "not np.float64(3.0)"),
    (0, "unique_num must be at least 1, got 0"),
])
def test_bin_count_below_30_must_be_a_whole_number(jupyter, unique_num, fragment):
    # A fractional count used to crash the interpreter.
    with pytest.raises(ValueError) as info:
        pr.HisDensityPlot().plot(np.arange(5.0), jupyter, unique_num)
    assert fragment in str(info.value)


K53 = 2 ** 53
I64 = np.iinfo(np.int64)

# (id, values, whether float64 holds bin edges over their range)
BIG_INTS = [
    ("ids above 2^53", 10 ** 17 + np.arange(20), False),
    ("2^53 neighbours", np.array([K53, K53 + 1, K53 + 1, K53 + 2, K53 + 3]), False),
    ("int64 limits", np.array([I64.min, I64.min + 1, I64.max - 1, I64.max, I64.max]), True),
    ("uint64 top", np.array([2 ** 64 - 1, 2 ** 64 - 2, K53 + 1, K53, K53 + 1], dtype=np.uint64), True),
]


@pytest.mark.parametrize("values, binnable", [c[1:] for c in BIG_INTS], ids=[c[0] for c in BIG_INTS])
def test_whole_numbers_are_counted_as_whole_numbers(values, binnable):
    # Counted through float64 they merged (20 ids gave 2 values) and read back rounded.
    u, c = np.unique(values, return_counts=True)
    bars = [u.tolist(), c.tolist()]
    df = pd.DataFrame({"id": values, "x": np.arange(len(values)) * 1.5})
    d = pr.DataDescriber(df)
    f = d.describe()[2]["features"]
    cat, num = f["id"]["categorical"], f["id"]["numerical"]
    assert cat["bar_plot"] == bars and cat["unique"] == num["unique"] == len(u)
    assert set(cat["top5"][0]) <= set(values.tolist())
    assert num["median"] == np.median(values)
    assert num["quantile"] == [np.quantile(values, q) for q in (0.25, 0.5, 0.75)]
    if binnable:
        assert num["histogram"] == pr.HisDensityPlot().plot(values, jupyter=False, unique_num=len(u))
    else:
        assert num["histogram"] == EMPTY_FORM
    assert f["x"]["numerical"]["histogram"] != EMPTY_FORM  # the rest of the frame is profiled

    p = d.profiling_describe()[2]["features"]["id"]
    assert p["categorical"]["bar_plot"] == bars
    assert (p["numerical"]["histogram"] == EMPTY_FORM) is not binnable
    o = d.describe_onetype({"id": {"type": "categorical"}, "x": {"type": "numerical"}})[2]["features"]["id"]
    assert o["categorical"]["bar_plot"] == bars and o["categorical"]["unique"] == len(u)


def test_object_whole_numbers_of_no_one_integer_type_are_counted_exactly():
    # numpy makes floats of -1 beside 2^63.
    df = pd.DataFrame({"o": pd.Series([-1, 2 ** 63, 2 ** 63, 5], dtype=object)})
    cat = pr.DataDescriber(df).describe_onetype({"o": {"type": "categorical"}})[2]["features"]["o"]["categorical"]
    assert cat["bar_plot"] == [[-1, 5, 2 ** 63], [1, 1, 2]]


def test_infinite_values_leave_the_histogram_to_the_finite_ones():
    x = pd.Series([1.0, 2.0, np.inf, 3.0, -np.inf, 2.0, 5.0])
    finite = x[np.isfinite(x)]
    df = pd.DataFrame({"x": x, "no_finite": [np.inf, -np.inf, np.nan, np.inf, np.nan, -np.inf, np.inf],
                       "y": np.arange(7.0)})
    d = pr.DataDescriber(df)
    num = d.describe()[2]["features"]["x"]["numerical"]
    np.testing.assert_equal([num[k] for k in ("min", "max", "std", "median", "mean")],
                            [np.min(x), np.max(x), np.std(x), np.median(x.to_numpy()), np.mean(x)])
    np.testing.assert_equal(num["quantile"], [np.quantile(x.to_numpy(), q) for q in (0.25, 0.5, 0.75)])
    assert num["unique"] == 6
    assert num["histogram"] == pr.HisDensityPlot().plot(finite, jupyter=False, unique_num=6)
    onetype = d.describe_onetype({c: {"type": "numerical"} for c in df})[2]["features"]
    assert onetype["x"]["numerical"]["histogram"] == num["histogram"]
    notebook = d.profiling_describe()[2]["features"]
    assert notebook["x"]["numerical"]["histogram"] == pr.HisDensityPlot().plot(finite, jupyter=True, unique_num=6)
    for f in (d.describe()[2]["features"], onetype, notebook):
        assert f["no_finite"]["numerical"]["histogram"] == EMPTY_FORM
        assert f["y"]["numerical"]["histogram"] != EMPTY_FORM


@pytest.fixture
def odd_kinds():
    """Dates with NaT and objects of mixed kinds, with the bars their texts give (nullable
    integers with pd.NA are read as plain ones: test_nullable_columns.py)."""
    df = pd.DataFrame({
        "when": pd.to_datetime(["2021-03-01", "2020-01-02", None, "2021-03-01"]),
        "n": pd.array([2, None, 10, 2], dtype="Int64"),
        "mixed": pd.Series([1, "a", 2.5, "a"], dtype=object),
        "x": [1.0, 2.0, 3.0, 4.5],
    })
    bars = {"when": [["2020-01-02 00:00:00", "2021-03-01 00:00:00"], [1, 2]],
            "mixed": [["1", "2.5", "a"], [1, 1, 2]]}
    return df, bars


def test_dates_and_mixed_columns_are_profiled_as_texts(odd_kinds):
    df, bars = odd_kinds
    d = pr.DataDescriber(df)
    f = d.describe()[2]["features"]
    p = d.profiling_describe()[2]["features"]
    o = d.describe_onetype({c: {"type": "categorical"} for c in df})[2]["features"]
    for name, expected in bars.items():
        assert f[name]["categorical"]["bar_plot"] == expected
        assert f[name]["categorical"]["missing"] == df[name].isna().sum()
        assert p[name]["categorical"]["bar_plot"] == expected
        assert o[name]["categorical"]["bar_plot"] == expected
        assert o[name]["categorical"]["unique"] == df[name].nunique() == len(expected[0])
    assert f["mixed"]["numerical"]["histogram"] == EMPTY_FORM and f["mixed"]["numerical"]["box_plot"] == []
    # The dates' numbers are profiled as time, as describe_onetype profiles them declared numerical.
    others = {"type": "neither"}
    as_time = d.describe_onetype({"when": {"type": "numerical"}, "n": others, "mixed": others, "x": others})[2]["features"]
    assert repr(f["when"]["numerical"]) == repr(as_time["when"]["numerical"])  # NaT equals no NaT
    assert f["when"]["numerical"]["min"] == pd.Timestamp("2020-01-02")
    notebook = p["when"]["numerical"]["histogram"]["10"]
    assert all(isinstance(v, pd.Timestamp) for v in notebook["mid"] + notebook["density_x"])
    assert notebook["density_x"][0] == pd.Timestamp("2020-01-02") and len(notebook["density_y"]) == 100


# ---- time declared numerical -------------------------------------------------------------

def _days(values):
    """Float days since 1970-01-01 UTC (dates, periods by their start) or of a duration."""
    s = pd.Series(values)
    if isinstance(s.dtype, pd.PeriodDtype):
        s = s.dt.to_timestamp()
    if pd.api.types.is_timedelta64_dtype(s):
        return (s / pd.Timedelta(days=1)).to_numpy(dtype=float, na_value=np.nan)
    utc = pd.to_datetime(s, utc=True)
    return ((utc - pd.Timestamp(0, tz="UTC")) / pd.Timedelta(days=1)).to_numpy(dtype=float, na_value=np.nan)


TIMES = {
    "dates": pd.date_range("2020-01-01", periods=40, freq="D"),
    "dates in a zone": pd.date_range("2020-03-20", periods=40, freq="7h", tz="Europe/Paris"),
    "periods": pd.period_range("2020-01", periods=40, freq="M"),
    "durations": pd.to_timedelta(np.arange(40) ** 1.5, unit="h"),
}


@pytest.mark.parametrize("with_nat", [False, True], ids=["whole", "with NaT"])
@pytest.mark.parametrize("kind", list(TIMES))
def test_describe_onetype_profiles_time_declared_numerical_as_time(kind, with_nat):
    # The package's own type stand-in calls dates numerical: numpy's "ufunc 'add'" error came back.
    col = pd.Series(TIMES[kind])
    if with_nat:
        col[[3, 11]] = None
    df = pd.DataFrame({"t": col, "x": np.arange(40.0)})
    meta = {"t": {"type": "numerical"}, "x": {"type": "numerical"}}
    num = pr.DataDescriber(df).describe_onetype(meta)[2]["features"]["t"]["numerical"]
    times = col.dt.to_timestamp() if kind == "periods" else col
    assert list(num) == ["count", "unique", "missing", "min", "max", "std", "median", "mean", "quantile", "histogram"]
    assert (num["count"], num["unique"], num["missing"]) == (40, 38 if with_nat else 40, 2 if with_nat else 0)
    assert (num["min"], num["max"], num["mean"]) == (times.min(), times.max(), times.mean())
    assert num["std"] == times.std(ddof=0) and isinstance(num["std"], pd.Timedelta)
    if with_nat:  # as numbers give NaN
        assert num["median"] is pd.NaT and num["quantile"] == [pd.NaT] * 3
    else:
        assert num["median"] == times.median() and num["quantile"] == [times.quantile(q) for q in (0.25, 0.5, 0.75)]
    days = _days(col)
    ref = pr.HisDensityPlot().plot(days[~np.isnan(days)], jupyter=False, unique_num=num["unique"])
    for key in ("10", "15", "20"):
        got = num["histogram"][key]
        assert got["height"] == ref[key]["height"] and got["density"] == ref[key]["density"]
        assert all(type(m) is type(times.iloc[0]) for m in got["mid"])
        np.testing.assert_allclose(_days(got["mid"]), ref[key]["mid"], rtol=0, atol=1e-9)
    if kind == "dates in a zone":
        assert str(got["mid"][0].tz) == "Europe/Paris"


# Times nanoseconds cannot hold (past 2262-04-11, before 1677-09-21), with their starts (periods' in microseconds).
FAR_TIMES = {
    "monthly periods past 2262": (pd.period_range("2200-01", periods=1000, freq="M"),
                                  pd.date_range("2200-01-01", periods=1000, freq="MS", unit="us")),
    "seconds past 2262": (pd.date_range("2200-01-01", periods=1000, freq="30D", unit="s"),) * 2,
    "seconds before 1677": (pd.date_range("1600-01-01", periods=1000, freq="30D", unit="s"),) * 2,
}


def _far_days(times):
    """Float days since 1970-01-01 of times in seconds or microseconds, never through nanoseconds."""
    return np.array([(pd.Timestamp(t) - pd.Timestamp(0).as_unit("s")) / pd.Timedelta(1, "D").as_unit("s")
                     for t in times])


@pytest.mark.parametrize("method", ["describe", "describe_onetype"])
@pytest.mark.parametrize("kind", list(FAR_TIMES))
def test_times_past_the_nanosecond_range_are_profiled_by_their_own_unit(kind, method):
    # pandas' OutOfBoundsDatetime came back: the days went through nanosecond timestamps.
    values, starts = FAR_TIMES[kind]
    col, starts = pd.Series(values), pd.Series(starts)
    col[7] = starts[7] = None
    df = pd.DataFrame({"t": col, "x": np.arange(1000.0)})
    args = ({"t": {"type": "numerical"}, "x": {"type": "numerical"}},) if method == "describe_onetype" else ()
    num = getattr(pr.DataDescriber(df), method)(*args)[2]["features"]["t"]["numerical"]
    assert (num["count"], num["unique"], num["missing"]) == (1000, 999, 1)
    assert (num["min"], num["max"], num["mean"]) == (starts.min(), starts.max(), starts.mean())
    assert num["std"] == starts.std(ddof=0)
    days = _far_days(starts.dropna())
    ref = pr.HisDensityPlot().plot(days, jupyter=False, unique_num=999)
    for key in ("10", "20"):
        got = num["histogram"][key]
        assert got["height"] == ref[key]["height"]
        assert all(isinstance(m, pd.Timestamp) for m in got["mid"])
        np.testing.assert_allclose(_far_days(got["mid"]), ref[key]["mid"], rtol=0, atol=1e-9)
    fig = pr.UnivariatePlot(df, {"t": {"type": "numerical"}}).plot(["t"])
    lo, hi = fig.axes[0].get_xlim()
    assert lo <= days.min() < days.max() <= hi
    fig.clf()


@pytest.mark.parametrize("method", ["describe", "profiling_describe", "describe_onetype"])
def test_numbers_among_a_few_texts_are_profiled_as_numbers_with_the_texts_missing(method):
    # The type stand-in calls such a column numerical; describe_onetype failed in numpy's words.
    texts = pd.Series(np.arange(40.0) * 1.5, dtype=object)
    texts[[3, 8, 30]] = ["n/a", "n/a", "-"]
    twin = pd.to_numeric(texts, errors="coerce")
    out = []
    for col in (texts, twin):
        df = pd.DataFrame({"n": col})
        args = ({"n": {"type": data_utils.auto_type_classification(col)}},) if method == "describe_onetype" else ()
        out.append(getattr(pr.DataDescriber(df), method)(*args)[2]["features"]["n"])
    np.testing.assert_equal(out[0], out[1])
    assert out[0]["numerical"]["histogram"] != EMPTY_FORM
    if method != "profiling_describe":
        assert out[0]["numerical"]["missing"] == 3 and out[0]["type"] == "numerical"
