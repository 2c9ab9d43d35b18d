"""pandas' nullable columns drawn as their plain kinds with missing values, at every door a frame enters."""
import numpy as np
import pandas as pd
import matplotlib.pyplot as plt
import pytest

import orvex.data.profiling as pr
from orvex.data.utils import auto_type_classification
from orvex.dashboard.profiling_board import ProfilingBoard
from orvex.workflow.experiment import DataSet
from orvex.workflow.profiling_api import ProfilingAPI

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

N = 60


def nullable(dtype, seed):
    rng = np.random.default_rng(seed)
    values = {"Int64": rng.integers(0, 30, N).tolist(), "Float64": rng.normal(size=N).tolist(),
              "boolean": (rng.integers(0, 2, N) == 1).tolist(), "string": [f"s{i}" for i in rng.integers(0, 4, N)]}
    col = pd.array(values[dtype], dtype=dtype)
    col[[3, 17]] = pd.NA
    return col


def plain(col):
    """The column as a user would hold it without nullable dtypes."""
    if col.dtype.kind in "iuf":
        return col.to_numpy(dtype="float64", na_value=np.nan)
    return col.to_numpy(dtype=object, na_value=np.nan)


def frames(dtype):
    rng = np.random.default_rng(9)
    df = pd.DataFrame({"a": nullable(dtype, 1), "b": nullable(dtype, 2), "x": rng.normal(size=N), "y": rng.normal(size=N)})
    return df, df.assign(a=plain(df["a"].array), b=plain(df["b"].array))


def drawing(figs):
    """What the figures draw: per axes its tick labels, bars and points."""
    out = []
    for fig in figs:
        for ax in fig.axes:
            points = [np.round(np.asarray(c.get_offsets(), dtype=float), 9).tolist() for c in ax.collections]
            out.append(([t.get_text() for t in ax.get_xticklabels()], [t.get_text() for t in ax.get_yticklabels()],
                        [np.round(p.get_patch_transform().transform_path(p.get_path()).vertices, 9).tolist()
                         for p in ax.patches], points))
    return out


def meta(df):
    return {c: {"type": auto_type_classification(df[c])} for c in df.columns}


DOORS = {
    "UnivariatePlot": lambda df, m: pr.UnivariatePlot(df, m).plot(["a"]),
    "BivariatePlot a b": lambda df, m: pr.BivariatePlot(df, m).plot(["a", "b"]),
    "BivariatePlot a x": lambda df, m: pr.BivariatePlot(df, m).plot(["a", "x"]),
    "BivariatePlot x a": lambda df, m: pr.BivariatePlot(df, m).plot(["x", "a"]),
    "MultivariatePlot": lambda df, m: pr.MultivariatePlot(df).plot("Correlation Heatmap"),
    "ScatterPlot": lambda df, m: pr.ScatterPlot(df).plot(feature_name0="a", feature_name1="x"),
    "StackbarPlot": lambda df, m: pr.StackbarPlot(df).plot(feature_name0="a", feature_name1="b"),
    "BoxHorizontalPlot": lambda df, m: pr.BoxHorizontalPlot(df).plot(feature_name0="x", feature_name1="a"),
    "ProfilingAPI.univariate_plot": lambda df, m: ProfilingAPI(DataSet(df, "y")).univariate_plot("a"),
    "ProfilingAPI.bivariate_plot": lambda df, m: ProfilingAPI(DataSet(df, "y")).bivariate_plot("a", "b"),
    "ProfilingBoard.profiling_board": lambda df, m: ProfilingBoard(DataSet(df, "y")).profiling_board(),
    "ProfilingBoard.profiling_static_panel":
        lambda df, m: ProfilingBoard(DataSet(df, "y")).profiling_static_panel("a", "a", "x", "Correlation Heatmap"),
}


@pytest.mark.parametrize("dtype", ["Int64", "Float64", "boolean", "string"])
@pytest.mark.parametrize("door", list(DOORS))
def test_nullable_columns_draw_as_their_plain_kinds(monkeypatch, door, dtype):
    shown, sentences = [], []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(plt.gcf()))
    monkeypatch.setattr(pr, "display", lambda obj, *a, **k: sentences.append(obj.value))
    df, plain_df = frames(dtype)
    m = meta(df)
    drawn = []
    for frame in (df, plain_df):
        shown.clear()
        sentences.clear()
        DOORS[door](frame, m)
        drawn.append((drawing(shown), list(sentences)))
        plt.close("all")
    assert drawn[0] != ([], []) and drawn[0] == drawn[1]


EMPTY_FORM = {k: {"height": [], "mid": [], "density": []} for k in ("10", "15", "20")}


@pytest.mark.parametrize("dtype", ["Int64", "Float64", "boolean"])
@pytest.mark.parametrize("method", ["describe", "profiling_describe", "describe_onetype"])
def test_describer_reads_nullable_columns_as_their_plain_kinds(method, dtype):
    # Read as text, numbers sorted as strings, "<NA>" a level and no histogram.
    df, plain_df = frames(dtype)
    args = (meta(df),) if method == "describe_onetype" else ()
    assert args == () or args[0] == meta(plain_df)
    got, twin = (getattr(pr.DataDescriber(f), method)(*args) for f in (df, plain_df))
    np.testing.assert_equal(got, twin)
    rec = got[2]["features"]["a"]
    levels = rec["categorical"].get("bar_plot", [[]])[0]
    assert "<NA>" not in [str(v) for v in levels]
    if dtype == "boolean":
        assert rec["categorical"]["bar_plot"][0][:2] in ([0, 1], ["False", "True"])
    else:
        assert rec["numerical"]["histogram"] != EMPTY_FORM
    if method != "profiling_describe":
        section = rec["categorical"] if dtype == "boolean" else rec["numerical"]
        assert section["missing"] == 2 and section["count"] == N
    assert pr.DataDescriber(df).data is df  # read, never changed


# The spellings of a missing value among objects, and what a user may hold that way.
MISSING = {"NaN": np.nan, "None": None, "pd.NA": pd.NA}
HELD_AS_OBJECTS = {"floats": lambda rng: rng.normal(size=N).round(2), "integers": lambda rng: rng.integers(0, 30, N),
                   "flags": lambda rng: rng.integers(0, 2, N) == 1}


@pytest.mark.parametrize("missing", ["None", "pd.NA"])
@pytest.mark.parametrize("kind", list(HELD_AS_OBJECTS))
@pytest.mark.parametrize("method", ["describe", "profiling_describe", "describe_onetype"])
def test_every_spelling_of_a_missing_value_among_objects_is_one_missing_value(method, kind, missing):
    values = HELD_AS_OBJECTS[kind](np.random.default_rng(4)).tolist()

    def frame(spelled):
        col = pd.Series(values, dtype=object)
        col[[3, 17]] = spelled
        return pd.DataFrame({"a": col})

    args = ({"a": {"type": "categorical" if kind == "flags" else "numerical"}},) if method == "describe_onetype" else ()
    got, twin = (getattr(pr.DataDescriber(f), method)(*args) for f in (frame(MISSING[missing]), frame(np.nan)))
    np.testing.assert_equal(got, twin)
    if method == "describe_onetype" and kind != "flags":
        num = got[2]["features"]["a"]["numerical"]
        present = np.delete(np.asarray(values, dtype=float), [3, 17])
        assert num["count"] == N and num["missing"] == 2
        assert (num["min"], num["max"]) == (present.min(), present.max())
        assert num["mean"] == pytest.approx(present.mean(), rel=1e-12)


def test_booleans_with_missing_values_are_summarised_as_booleans():
    flags = pd.Series([True, None, False, True, True, None], dtype=object)
    f = pr.DataDescriber(pd.DataFrame({"f": flags})).describe()[2]["features"]["f"]
    assert f["categorical"] == {"count": 6, "missing": 2, "unique": 2, "top5": [[True, False], [3, 1]],
                                "bar_plot": [[0, 1], [1, 3]]}
    assert f["type"] == "categorical" and f["numerical"]["histogram"] == EMPTY_FORM
