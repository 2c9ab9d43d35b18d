"""The profiles and data views of a Dask frame: the same as of the frame in memory, read partition by
partition on a real scheduler and two worker processes."""
import math

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")

from orvex.data.profiling import DataDescriber  # noqa: E402


def untidy(n=120):
    rng = np.random.default_rng(3)
    f = rng.normal(size=n).round(2)
    f[[3, 40, 77]] = np.nan
    f[5], f[90] = np.inf, -np.inf
    return pd.DataFrame({
        "f": f,
        "g": rng.normal(10, 3, size=n).round(3),
        "i": rng.integers(-5, 40, size=n),
        "few": rng.integers(0, 4, size=n),
        "t": pd.Series(rng.choice(["yes", "no", "maybe"], size=n), dtype=object).where(np.arange(n) % 11 != 0),
        "c": pd.Categorical(rng.choice(["lo", "mid", "hi"], size=n), categories=["lo", "mid", "hi", "none"]),
        "b": rng.random(n) < 0.3,
        "n": pd.array(np.where(np.arange(n) % 7 == 0, None, rng.integers(0, 60, size=n)), dtype="Int64"),
        "const": np.full(n, 2.5),
    })


def same(a, b, path="profile"):
    """Equal to 1e-9 (relative), times to the millisecond, counts and texts exact, NaN equal to NaN, keys in one
    order."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), f"{path}: keys {list(a)} != {list(b)}"
        for k in a:
            same(a[k], b[k], f"{path}[{k!r}]")
    elif isinstance(a, (list, tuple)):
        assert isinstance(b, (list, tuple)) and len(a) == len(b), f"{path}: {a!r} != {b!r}"
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{path}[{i}]")
    elif isinstance(a, (float, np.floating)) and not isinstance(a, bool):
        assert isinstance(b, (float, np.floating, int, np.integer)), f"{path}: {a!r} != {b!r}"
        if math.isnan(a):
            assert math.isnan(b), f"{path}: {a!r} != {b!r}"
        else:
            assert b == pytest.approx(a, rel=1e-9, abs=1e-12), f"{path}: {a!r} != {b!r}"
    elif isinstance(a, (pd.Timestamp, pd.Timedelta)) and a is not pd.NaT:
        # a mean or spread of times: their ticks summed in another order
        assert type(b) is type(a) and abs(a - b) <= pd.Timedelta("1ms"), f"{path}: {a!r} != {b!r}"
    elif a is None or a is pd.NA or a is pd.NaT or (isinstance(a, float) and math.isnan(a)):
        assert b is a or (isinstance(b, float) and math.isnan(b)), f"{path}: {a!r} != {b!r}"
    else:
        assert a == b and type(a) is type(b) or (np.isscalar(a) and a == b), f"{path}: {a!r} != {b!r}"


# 1 partition, several of unequal size (one of a single row), one that is empty.
PARTITIONS = {
    "one": None,
    "unequal": [0, 7, 50, 51, 119],
    "empty one": "empty",
}


def merged_in_a_tree(on):
    """The workers merge neighbouring partials two at a time: a tree of several levels, merges of merges."""
    import dask

    return dask.config.set({"orvex.merge-every": 2} if on else {})


def both(cut):
    """The frame in memory and on Dask, cut as the case says."""
    df = untidy()
    d = dd.from_pandas(df, npartitions=1)
    if cut == "empty":
        d = dd.from_pandas(df, npartitions=3)
        keep = (df.index < 40) | (df.index >= 80)  # the middle partition holds no row
        return df[keep], d.map_partitions(lambda p: p[(p.index < 40) | (p.index >= 80)])
    return df, (d if cut is None else d.repartition(divisions=cut))


@pytest.mark.parametrize("profile, cut", [("describe", "one"), ("describe", "unequal"), ("describe", "empty one"),
                                          ("profiling_describe", "unequal"), ("describe_onetype", "empty one"),
                                          ("describe", "tree")])
def test_profiles_of_a_dask_frame_equal_memory(client, cut, profile):
    tree = cut == "tree"
    df, d = both(PARTITIONS["unequal" if tree else cut])
    args = ()
    if profile == "describe_onetype":
        types = {"t": "categorical", "c": "categorical", "b": "categorical", "few": "categorical"}
        args = ({k: {"type": types.get(k, "numerical")} for k in df.columns},)
    expected = getattr(DataDescriber(df), profile)(*args)
    with merged_in_a_tree(tree):
        got = getattr(DataDescriber(d), profile)(*args)
    same(expected, got)


def drawn(fig):
    """What a figure shows: its bars' heights and widths, its lines' points, its tick labels."""
    ax = fig.axes[0]
    return {
        "bars": [(p.get_x(), p.get_width(), p.get_height()) for p in ax.patches],
        "lines": [(list(l.get_xdata()), list(l.get_ydata())) for l in ax.get_lines()],
        "ticks": [t.get_text() for t in ax.get_xticklabels()],
    }


@pytest.mark.parametrize("cut", ["empty"], ids=["empty one"])
def test_univariate_views_of_a_dask_frame_equal_memory(client, cut):
    from orvex.data.profiling import UnivariatePlot

    df, d = both(cut)
    types = {"f": "numerical", "g": "numerical", "n": "numerical", "i": "numerical",
             "t": "categorical", "c": "categorical", "b": "categorical", "few": "categorical"}
    meta = {k: {"type": v} for k, v in types.items()}
    for name in ["g", "n", "i", "t", "c", "b", "few"]:
        same(drawn(UnivariatePlot(df, meta).plot([name])), drawn(UnivariatePlot(d, meta).plot([name])), name)


@pytest.mark.parametrize("tree", [False, True], ids=["unequal", "tree"])
def test_two_numeric_features_of_a_dask_frame_count_every_row(client, tree, monkeypatch):
    import html

    import orvex.data.profiling as pr
    from orvex.data.profiling import BivariatePlot

    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(obj.value)))

    df, d = both([0, 7, 50, 51, 119])
    meta = {k: {"type": "numerical"} for k in ["f", "g", "n"]}
    with merged_in_a_tree(tree):
        fig = BivariatePlot(d, meta).plot(["f", "n"])
    mesh = fig.axes[0].collections[0]
    x = df["f"].to_numpy(float)
    y = df["n"].to_numpy("float64", na_value=np.nan)
    keep = np.isfinite(x) & np.isfinite(y)
    counts, xe, ye = np.histogram2d(x[keep], y[keep], bins=40)
    np.testing.assert_array_equal(np.ma.filled(mesh.get_array(), 0).reshape(40, 40), counts.T)
    np.testing.assert_allclose(mesh.get_coordinates()[0, :, 0], xe, rtol=1e-12)
    said = " ".join(said)
    assert f"of the {keep.sum()} rows of the Dask frame that hold both values" in said
    assert f"({(~keep).sum()} of 120 rows miss one or hold an infinite one)" in said


@pytest.mark.parametrize("tree", [False, True], ids=["unequal", "tree"])
def test_correlations_of_a_dask_frame_equal_memory(client, tree, monkeypatch):
    import orvex.data.profiling as pr
    from orvex.data.profiling import MultivariatePlot

    monkeypatch.setattr(pr, "display", lambda obj: None)
    df, d = both([0, 7, 50, 51, 119])
    cols = ["f", "g", "i", "few", "b", "n", "const"]
    df, d = df[cols], d[cols]
    with merged_in_a_tree(tree):
        mem, dsk = MultivariatePlot(df), MultivariatePlot(d)
    np.testing.assert_allclose(dsk.graph.corr, mem.graph.corr, rtol=1e-9, atol=1e-12, equal_nan=True)
    figs = [m.plot("Correlation Heatmap") for m in (mem, dsk)]
    cells = [np.ma.filled(f.axes[0].collections[0].get_array().astype(float), np.nan) for f in figs]
    np.testing.assert_allclose(cells[1], cells[0], rtol=1e-9, atol=1e-12, equal_nan=True)
    assert figs[1].axes[0].get_title(loc="left") == figs[0].axes[0].get_title(loc="left")
    assert "'const'" in figs[1].axes[0].get_title(loc="left")


@pytest.mark.parametrize("cut", [None, [0, 7, 50, 51, 119]], ids=["one", "unequal"])
def test_correlations_beside_coded_text_take_a_nullable_column_as_memory(client, cut):
    """Text columns are coded on the workers; the columns beside them (a nullable boolean and whole numbers with
    missing values in some partitions only) are read as in a frame without text."""
    from orvex.data.profiling import MultivariatePlot

    df, d = both(cut)
    df["nb"] = pd.array(np.where(df.index % 9 == 2, None, df["b"]), dtype="boolean")
    d = dd.from_pandas(df, npartitions=1) if cut is None else dd.from_pandas(df, npartitions=1).repartition(divisions=cut)
    cols = ["f", "nb", "t", "n", "c"]
    mem, dsk = MultivariatePlot(df[cols]), MultivariatePlot(d[cols])
    np.testing.assert_allclose(dsk.graph.corr, mem.graph.corr, rtol=1e-9, atol=1e-12, equal_nan=True)


# Zoned dates leave the Dask frame as UTC times, not through pandas' deprecated Series.values on them.
@pytest.mark.filterwarnings("error:Series.values:DeprecationWarning")
@pytest.mark.parametrize("pair", [["c", "g"], ["f", "t"], ["c", "zoned"]], ids=["vertical", "horizontal", "zoned dates"])
def test_box_plots_of_a_dask_frame_draw_its_rows(client, pair, monkeypatch):
    """Within the sample's bound every row is drawn: the figure is the one in memory."""
    import orvex.data.profiling as pr
    from orvex.data.profiling import BivariatePlot

    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(obj.value))
    df, _ = both(None)
    # dates in a zone, with a missing one: drawn rows travel as UTC times and come back in the zone
    df["zoned"] = pd.Series(pd.date_range("2021-03-27 22:00", periods=len(df), freq="37min", tz="Europe/Paris",
                                          unit="us")).where(df.index % 13 != 4)
    d = dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 7, 50, 51, 119])
    meta = {"c": {"type": "categorical"}, "t": {"type": "categorical"}, "g": {"type": "numerical"},
            "f": {"type": "numerical"}, "zoned": {"type": "numerical"}}
    figs = [BivariatePlot(x, meta).plot(pair) for x in (df, d)]
    lines = [[(list(l.get_xdata()), list(l.get_ydata())) for l in f.axes[0].get_lines()] for f in figs]
    same(lines[0], lines[1])
    assert [t.get_text() for t in figs[0].axes[0].get_xticklabels()] == [
        t.get_text() for t in figs[1].axes[0].get_xticklabels()]
    assert said[: len(said) // 2] == said[len(said) // 2:]


def test_views_that_need_every_pair_refuse_a_dask_frame_in_one_sentence(client):
    from orvex.data.profiling import BivariatePlot

    df, d = both(None)
    meta = {"c": {"type": "categorical"}, "t": {"type": "categorical"}}
    with pytest.raises(ValueError, match=r"^StackbarPlot does not read a Dask frame; on Dask frames the histogram"):
        BivariatePlot(d, meta).plot(["c", "t"])


def test_box_plot_of_more_rows_than_its_bound_says_it_drew_a_sample(client, monkeypatch):
    import orvex.data.profiling as pr
    from orvex.data.profiling import BoxVerticalPlot

    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(obj.value))
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"c": rng.choice(["a", "b"], size=10500), "v": rng.normal(size=10500)})
    BoxVerticalPlot(dd.from_pandas(df, npartitions=3)).plot(feature_name0="c", feature_name1="v")
    assert said == ["Drawn from a random sample of 10,000 of 10,500 rows of the Dask frame."]


def many_valued(n=300):
    """Columns of more distinct values than the profile counts one by one (under a cap of 50)."""
    rng = np.random.default_rng(5)
    f = rng.normal(size=n)
    f[[3, 40, 200]] = np.nan
    f[5], f[90] = np.inf, -np.inf
    return pd.DataFrame({
        "f": f,
        "g": rng.normal(10, 3, size=n),
        "big": rng.integers(2**60, 2**61, size=n),  # whole numbers float64 cannot hold apart
        "i": rng.integers(-10**6, 10**6, size=n),
        "n": pd.array(np.where(np.arange(n) % 7 == 0, None, rng.integers(0, 10**6, size=n)), dtype="Int64"),
        "t": pd.Series([f"v{k % 120}" for k in range(n)], dtype=object).where(np.arange(n) % 13 != 0),
        "s": pd.Series([f"w{k % 90}" for k in rng.permutation(n)], dtype="str"),
        "few": rng.integers(0, 4, size=n),
    })


SEVEN = [0, 1, 9, 50, 51, 180, 200, 299]  # seven partitions of unequal size, one of a single row


@pytest.mark.parametrize("profile, cut", [("describe", SEVEN), ("profiling_describe", SEVEN),
                                          ("describe_onetype", None), ("profiling_describe", "tree")],
                         ids=["describe", "plots", "onetype one", "plots tree"])
def test_profiles_of_many_valued_columns_equal_memory(client, profile, cut):
    """Beyond the cap each statistic comes from merged partials and exact selection: memory's to 1e-9, counts and
    the most frequent values exact; the bars per value give way to a sentence."""
    import dask

    df = many_valued()
    tree = cut == "tree"
    d = dd.from_pandas(df, npartitions=1)
    if cut is not None:
        d = d.repartition(divisions=SEVEN if tree else cut)
    args = ()
    if profile == "describe_onetype":
        args = ({k: {"type": "categorical" if k in ("t", "s", "few") else "numerical"} for k in df.columns},)
    expected = getattr(DataDescriber(df), profile)(*args)
    with dask.config.set({"orvex.distinct-cap": 50, "orvex.rank-sample": 8}), merged_in_a_tree(tree):
        got = getattr(DataDescriber(d), profile)(*args)
    for k in ["f", "g", "big", "i", "n", "t", "s"]:
        cat = got[2]["features"][k]["categorical"]
        if "bar_plot" not in expected[2]["features"][k]["categorical"]:
            continue  # describe_onetype's numerical columns have no bars
        assert cat.pop("note") == "more than 50 distinct values: a Dask frame's profile draws no bar per value"
        assert cat["bar_plot"] == [[], []]
        expected[2]["features"][k]["categorical"]["bar_plot"] = [[], []]
        if profile == "describe_onetype":
            # numpy's default sort orders equal counts its own way: each value holds the count shown
            values, counts = cat["top5"]
            assert counts == expected[2]["features"][k]["categorical"]["top5"][1]
            assert [int((df[k] == v).sum()) for v in values] == counts
            cat["top5"] = expected[2]["features"][k]["categorical"]["top5"]
    same(expected, got)


# (case, the rows of the first partition) for columns past the cap whose first partition holds none of their values
NO_VALUES_FIRST = [("missing values only", "missing"), ("no rows", "empty")]


@pytest.mark.parametrize("first", [c[1] for c in NO_VALUES_FIRST], ids=[c[0] for c in NO_VALUES_FIRST])
def test_many_valued_numbers_merge_past_a_partition_without_values(client, first):
    """A partition that holds no value of a column leaves its least, largest, mean and spread to the others: the
    merged figures are memory's, not the empty part's NaN."""
    import dask

    df = many_valued()[["f", "g", "i", "big"]]
    if first == "missing":
        df.loc[:9, ["f", "g"]] = np.nan
    d = dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 10, 150, 299])
    if first == "empty":
        df = df[df.index >= 10]
        d = d.map_partitions(lambda p: p[p.index >= 10])
    expected = DataDescriber(df).describe()[2]["features"]
    with dask.config.set({"orvex.distinct-cap": 50, "orvex.rank-sample": 8}):
        got = DataDescriber(d).describe()[2]["features"]
    for k in df.columns:
        keys = ["count", "missing", "min", "max", "std", "median", "mean", "quantile"]
        same({s: expected[k]["numerical"][s] for s in keys}, {s: got[k]["numerical"][s] for s in keys}, k)


def timed(n=200):
    rng = np.random.default_rng(8)
    when = pd.Series(pd.Timestamp("2021-03-01") + pd.to_timedelta(rng.integers(0, 10**6, size=n), unit="s"))
    return pd.DataFrame({
        "gaps": when.where(np.arange(n) % 9 != 0),
        "full": when,
        "zone": when.dt.tz_localize("Europe/Paris"),
        "lasted": pd.Series(pd.to_timedelta(rng.integers(0, 10**5, size=n), unit="ms")),
        "month": pd.Series(pd.period_range("2020-01", periods=n, freq="M")),
    })


@pytest.mark.parametrize("profile, cut", [("describe", [0, 1, 9, 50, 51, 150, 180, 199]), ("profiling_describe", None),
                                          ("describe_onetype", [0, 1, 9, 50, 51, 150, 180, 199])],
                         ids=["describe seven", "plots one", "onetype seven"])
def test_time_columns_of_a_dask_frame_profile_as_in_memory(client, profile, cut):
    """Dates (with and without a zone, with gaps), durations and periods: memory's dates, durations and
    histograms over time."""
    df = timed()
    d = dd.from_pandas(df, npartitions=1)
    if cut is not None:
        d = d.repartition(divisions=cut)
    args = ({k: {"type": "numerical"} for k in df.columns},) if profile == "describe_onetype" else ()
    same(getattr(DataDescriber(df), profile)(*args), getattr(DataDescriber(d), profile)(*args))


def test_univariate_views_of_time_columns_of_a_dask_frame_equal_memory(client):
    """Dates (a gap among them) and durations: memory's histogram over days, its density and its date ticks."""
    from orvex.data.profiling import UnivariatePlot

    df = timed()[["gaps", "lasted"]]
    d = dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 1, 9, 50, 51, 150, 180, 199])
    meta = {k: {"type": "numerical"} for k in df.columns}
    for name in df.columns:
        same(drawn(UnivariatePlot(df, meta).plot([name])), drawn(UnivariatePlot(d, meta).plot([name])), name)


def bar_valued(n=400):
    """Text columns past a cap of 20: one of 60 values of unequal frequency (all drawn), one of 300 values of a row
    or two each (folded into the most frequent and "other"), with missing values."""
    rng = np.random.default_rng(12)
    return pd.DataFrame({
        "sixty": pd.Series([f"k{int(v)}" for v in rng.zipf(1.3, size=n) % 60], dtype=object),
        "many": pd.Series([f"v{k % 300:03d}" for k in rng.permutation(n)], dtype=object).where(np.arange(n) % 9 != 0),
        "cat": pd.Categorical([f"c{k % 40:02d}" for k in rng.permutation(n)]),
    })


@pytest.mark.parametrize("name", ["sixty", "many", "cat"])
def test_bars_of_a_column_past_the_distinct_cap_equal_memory(client, name, monkeypatch):
    """Past the cap the most frequent values are counted by the engine: the same bars as in memory, and a sentence
    saying how many values the figure does not show apart."""
    import html

    import dask

    from orvex.data import profiling as pr

    df = bar_valued()
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(getattr(obj, "value", "")))
    expected = drawn(pr.BarPlot(df).plot(feature_name=name))
    said.clear()
    with dask.config.set({"orvex.distinct-cap": 20}):
        got = drawn(pr.BarPlot(dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 1, 90, 91, 399]))
                    .plot(feature_name=name))
    same(expected, got)
    if name == "many":  # the 19 most frequent drawn, the rest (the missing values among them) one "other"
        levels = df[name].nunique() + 1
        assert [html.unescape(s) for s in said] == [
            f"Feature 'many': {levels} distinct values, more than the figure sets apart, so it shows the 19 most "
            f"frequent and sums the other {levels - 19} as one \"other\"."]
    else:
        assert not any("most frequent" in s for s in said), said


@pytest.mark.parametrize("setting, value", [("orvex.merge-every", 1), ("orvex.distinct-cap", "many"),
                                            ("orvex.distinct-cap", 0.5), ("orvex.merge-every", True)])
def test_a_setting_of_ours_that_is_no_whole_number_is_refused_naming_it(client, setting, value):
    import dask

    frame = dd.from_pandas(untidy(), npartitions=3)
    words = f'the dask setting "{setting}" must be a whole number of at least'
    with dask.config.set({setting: value}), pytest.raises(ValueError, match=words):
        DataDescriber(frame).describe()


def test_bars_and_histogram_of_numbers_beside_texts_say_as_in_memory(client, monkeypatch):
    """Numbers beside many texts are drawn as categories, and numbers beside a few texts as a histogram with
    those texts missing: each sentence counts rows, on Dask as in memory (the columns kept as objects, not
    Dask's texts)."""
    import dask

    from orvex.data import profiling as pr

    n = 200
    df = pd.DataFrame({
        "half": pd.Series([f"x{k % 4}" if k % 2 else k % 7 for k in range(n)], dtype=object),
        "few": pd.Series(["n/a" if k % 25 == 0 else float(k % 13) for k in range(n)], dtype=object),
    })
    with dask.config.set({"dataframe.convert-string": False}):
        d = dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 1, 90, 91, 199])
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(getattr(obj, "value", "")))
    for view, name in [(pr.BarPlot, "half"), (pr._HisDensityPlot, "few")]:
        said.clear()
        expected = drawn(view(df).plot(feature_name=name))
        in_memory = list(said)
        said.clear()
        same(expected, drawn(view(d).plot(feature_name=name)), name)
        assert in_memory and said == in_memory, (name, in_memory, said)


class Wider(object):
    """A histogram hook of a user's own: the package's, its bins widened."""

    def plot(self, x, jupyter, unique_num):
        return {"wider": len(x)}


def wider_plot(self, x, jupyter, unique_num):
    return {"wider": len(x)}


# (case, patch of the module, profile, the hooks its refusal names; None: the profile runs and equals memory's)
OWN_HOOKS = [
    ("class replaced", lambda pr, mp: mp.setattr(pr, "HisDensityPlot", Wider), "describe", "HisDensityPlot"),
    ("method patched", lambda pr, mp: mp.setattr(pr.HisDensityPlot, "plot", wider_plot), "profiling_describe",
     "HisDensityPlot"),
    ("subclass overrides plot",
     lambda pr, mp: mp.setattr(pr, "HisDensityPlot", type("Own", (pr.HisDensityPlot,), {"plot": wider_plot})),
     "describe_onetype", "HisDensityPlot"),
    ("type hook patched", lambda pr, mp: mp.setattr(pr, "auto_type_classification", lambda col: "custom"),
     "describe", "auto_type_classification"),
    ("both patched", lambda pr, mp: (mp.setattr(pr, "auto_type_classification", lambda col: "custom"),
                                     mp.setattr(pr, "HisDensityPlot", Wider)),
     "describe", "HisDensityPlot and auto_type_classification"),
    ("type hook patched, not read", lambda pr, mp: mp.setattr(pr, "auto_type_classification", lambda col: "custom"),
     "profiling_describe", None),
    ("subclass keeps plot",
     lambda pr, mp: mp.setattr(pr, "HisDensityPlot", type("Same", (pr.HisDensityPlot,), {})), "describe", None),
]


@pytest.mark.parametrize("patch, profile, names", [c[1:] for c in OWN_HOOKS], ids=[c[0] for c in OWN_HOOKS])
def test_a_hook_overridden_in_memory_is_refused_a_dask_frame_naming_it(client, monkeypatch, patch, profile, names):
    """Memory hands a column's rows to HisDensityPlot and auto_type_classification; a Dask frame's profile reads
    merged counts in their place, so an override of either is refused in one sentence naming it, never bypassed."""
    from orvex.data import profiling as pr

    df, d = both(PARTITIONS["unequal"])
    df, d = df[["f", "g", "t"]], d[["f", "g", "t"]]
    args = ({k: {"type": "categorical" if k == "t" else "numerical"} for k in df.columns},) \
        if profile == "describe_onetype" else ()
    patch(pr, monkeypatch)
    expected = getattr(DataDescriber(df), profile)(*args)
    if names is None:
        same(expected, getattr(DataDescriber(d), profile)(*args))
        return
    with pytest.raises(ValueError, match=f"^data: a profile of a Dask frame does not call the overridden {names},"):
        getattr(DataDescriber(d), profile)(*args)


# (case, column): numbers each partition counts in the core and the merge joins value by value
TYPED_COLUMNS = [
    ("zero of both signs apart", pd.Series([-0.0, 1.5, 0.0, np.nan, 0.0, -0.0, 2.5, 1.5] * 5)),
    ("whole numbers float64 merges", pd.Series([2**60 + k % 3 for k in range(40)], dtype="int64")),
    ("missing values", pd.Series(np.where(np.arange(40) % 6 == 0, np.nan, np.arange(40) % 7 / 4))),
    ("small unsigned", pd.Series(np.arange(40) % 5, dtype="uint16")),
    ("dates in seconds with gaps", pd.Series(
        (pd.Timestamp("2021-03-01") + pd.to_timedelta(np.arange(40) % 9 * 3600, unit="s")).astype("datetime64[s]")
    ).where(np.arange(40) % 7 != 3)),
    ("durations with gaps", pd.Series(pd.to_timedelta(np.arange(40) % 6, unit="ms")).where(np.arange(40) % 5 != 1)),
]


@pytest.mark.parametrize("col", [c[1] for c in TYPED_COLUMNS], ids=[c[0] for c in TYPED_COLUMNS])
def test_numbers_counted_per_partition_merge_to_memorys_counts(client, col):
    """Each partition counts its numbers' distinct values; merged over unequal partitions (one empty) the profile
    is memory's: every value and count, the kind of the values included."""
    df = pd.DataFrame({"x": col})
    d = dd.from_pandas(df, npartitions=1).repartition(divisions=[0, 1, 13, 14, 39])
    d = d.map_partitions(lambda p: p[(p.index < 14) | (p.index > 20)])
    df = df[(df.index < 14) | (df.index > 20)]
    for profile in ("describe", "profiling_describe"):
        expected, got = getattr(DataDescriber(df), profile)(), getattr(DataDescriber(d), profile)()
        same(expected, got)
        bars = got[2]["features"]["x"]["categorical"]["bar_plot"]
        assert [type(v) for v in bars[0]] == [type(v) for v in expected[2]["features"]["x"]["categorical"]["bar_plot"][0]]


def spread_out(n=3000):
    """Columns of thousands of distinct values: with missing values, without, with many ties, with infinities,
    whole numbers of up to 10^12 and float32 numbers."""
    rng = np.random.default_rng(21)
    at = np.arange(n)
    return pd.DataFrame({
        "gaps": np.where(at % 17 == 3, np.nan, rng.normal(size=n)),
        "full": rng.normal(5, 2, size=n),
        "ties": rng.integers(0, 400, size=n) / 8,
        "tails": np.where(at % 97 == 5, np.inf, np.where(at % 89 == 1, -np.inf, rng.normal(size=n))),
        "wide": rng.integers(-10**12, 10**12, size=n),
        "f32": rng.normal(size=n).astype("float32"),
    })


# (case, the frame's partitions: a count or the divisions)
SELECTION_CUTS = [("one partition", 1), ("three", 3), ("seven unequal", [0, 1, 9, 500, 501, 1800, 2000, 2999])]


@pytest.mark.parametrize("sample", [None, 8], ids=["default rank sample", "rank sample of 8"])
@pytest.mark.parametrize("cut", [c[1] for c in SELECTION_CUTS], ids=[c[0] for c in SELECTION_CUTS])
def test_median_and_quartiles_past_the_cap_are_selected_exactly(client, cut, sample):
    """Past the cap the median and quartiles are the order statistics themselves, selected across the partitions
    and read between as pandas' quantile does: memory's to 1e-9 (NaN where a value is missing), and pandas' own
    where none is."""
    import dask

    df = spread_out()
    d = dd.from_pandas(df, npartitions=cut) if isinstance(cut, int) else dd.from_pandas(df, npartitions=1).repartition(divisions=cut)
    expected = DataDescriber(df).describe()[2]["features"]
    settings = {"orvex.distinct-cap": 50}
    if sample:
        settings["orvex.rank-sample"] = sample
    with dask.config.set(settings):
        got = DataDescriber(d).describe()[2]["features"]
    for k in df.columns:
        assert got[k]["numerical"]["unique"] == df[k].nunique() > 50
        keys = ["count", "missing", "min", "max", "median", "quantile"]
        same({s: expected[k]["numerical"][s] for s in keys}, {s: got[k]["numerical"][s] for s in keys}, k)
        if not df[k].isna().any():
            q = df[k].quantile([0.25, 0.5, 0.75]).tolist()
            same([float(df[k].median())] + q, [got[k]["numerical"]["median"]] + got[k]["numerical"]["quantile"], k)
        else:
            assert math.isnan(got[k]["numerical"]["median"])


def float32_columns(n=6000):
    """float32 numbers far from zero, whose float32 sums round on the way: with missing values, an infinity,
    pandas' nullable Float32 with and without a missing value, few distinct values and none; and float16 ones
    alike, whose spread pandas rounds to float16 over a count float16 holds (6000) or rounds (5538 present)."""
    rng = np.random.default_rng(33)
    at = np.arange(n)
    wide = (rng.normal(size=n) * 100 + 1000).astype("float32")
    half = (rng.normal(size=n) + 3).astype("float16")
    return pd.DataFrame({
        "wide": wide,
        "gaps": np.where(at % 13 == 2, np.nan, rng.normal(size=n) * 7 + 50).astype("float32"),
        "tail": np.where(at == 77, np.inf, wide).astype("float32"),
        "few": (rng.integers(0, 30, size=n) / 7).astype("float32"),
        "nullable": pd.array(wide, dtype="Float32"),
        "nullable gaps": pd.array(np.where(at % 5 == 0, None, wide), dtype="Float32"),
        "none": np.full(n, np.nan, dtype="float32"),
        "half": half,
        "half wide": wide.astype("float16"),
        "half gaps": np.where(at % 13 == 2, np.nan, rng.normal(size=n) * 2 + 500).astype("float16"),
        "half tail": np.where(at == 77, np.inf, half).astype("float16"),
        "half few": (rng.integers(0, 30, size=n) / 7).astype("float16"),
        "half none": np.full(n, np.nan, dtype="float16"),
    })


# (case, the frame's partitions: a count or the divisions, the distinct cap)
FLOAT32_CUTS = [("one partition", 1, None), ("three", 3, None), ("seven unequal", [0, 1, 9, 800, 801, 4000, 5000, 5999], None),
                ("three past the cap", 3, 50), ("seven past the cap", [0, 1, 9, 800, 801, 4000, 5000, 5999], 50)]


@pytest.mark.parametrize("cut, cap", [c[1:] for c in FLOAT32_CUTS], ids=[c[0] for c in FLOAT32_CUTS])
def test_float32_mean_and_spread_show_as_in_memory(client, cut, cap):
    """A float32 column's mean and spread are pandas' float32 ones however the frame is cut: the same float32
    values shown, not float64 ones a digit apart; a nullable column with a missing value reads as float64, to
    1e-9, and a column of missing values only has a float64 NaN mean. A float16 column's spread is pandas'
    float16 one shown as a float64, to the bit, its mean a float64 to 1e-9."""
    import dask

    df = float32_columns()
    d = dd.from_pandas(df, npartitions=cut) if isinstance(cut, int) else dd.from_pandas(df, npartitions=1).repartition(divisions=cut)
    types = ({k: {"type": "numerical"} for k in df.columns},)
    with dask.config.set({"orvex.distinct-cap": cap} if cap else {}):
        for profile, args in [("describe", ()), ("describe_onetype", types)]:
            expected = getattr(DataDescriber(df), profile)(*args)[2]["features"]
            got = getattr(DataDescriber(d), profile)(*args)[2]["features"]
            for k in df.columns:
                for s in ["mean", "std", "min", "max"]:
                    want, have = expected[k]["numerical"][s], got[k]["numerical"][s]
                    if s in ("mean", "std"):
                        assert type(have) is type(want), f"{profile} {k} {s}: {have!r} != {want!r}"
                    if isinstance(want, np.float32) or (s == "std" and df[k].dtype == np.float16):
                        assert repr(have) == repr(want), f"{profile} {k} {s}: {have!r} != {want!r}"
                    else:  # float64 figures: summed in another order
                        same(want, have, f"{profile} {k} {s}")
            assert type(got["wide"]["numerical"]["mean"]) is np.float32
            assert type(got["nullable gaps"]["numerical"]["mean"]) is np.float64
            spread = got["half gaps"]["numerical"]["std"]
            assert type(spread) is np.float64 and np.float16(spread) == spread


def many_times(n=20000):
    """Time columns of thousands of distinct values past a cap of 50, over more rows than numpy's buffer of 8192
    casts at once when pandas sums ticks: nanosecond dates a few nanoseconds apart (float64 merges them), dates in a
    zone, dates in seconds and in milliseconds, durations, each with missing values or without, and days as periods."""
    rng = np.random.default_rng(44)
    at = np.arange(n)
    ns = pd.Series(pd.Timestamp("2023-11-14") + pd.to_timedelta(rng.integers(0, 10**15, size=n) // 7 * 7 + at % 3))
    gaps = (at % 23 == 4) | (at == 0)  # the first row alone is a partition below: missing values only there
    return pd.DataFrame({
        "ns": ns,
        "ns gaps": ns.where(~gaps),
        "zone": ns.dt.tz_localize("America/New_York").where(~gaps),
        "seconds": ns.astype("datetime64[s]"),
        "ms gaps": ns.astype("datetime64[ms]").where(~gaps),
        "lasted": pd.Series(pd.to_timedelta(rng.integers(-10**13, 10**14, size=n))).where(at % 31 != 7),
        "days": pd.Series(pd.period_range("1990-01-01", periods=n, freq="D")).sample(frac=1, random_state=1)
        .reset_index(drop=True).where(at % 29 != 5),
    })


# (case, the frame's partitions: a count or the divisions; "empty" cuts one partition bare)
TIME_CUTS = [("one partition", 1), ("three", 3), ("seven, one empty", "empty")]
TIME_FIGURES = ["min", "max", "mean", "std", "median"]


@pytest.mark.parametrize("profile", ["describe", "describe_onetype", "profiling_describe"])
@pytest.mark.parametrize("cut", [c[1] for c in TIME_CUTS], ids=[c[0] for c in TIME_CUTS])
def test_time_columns_past_the_cap_profile_as_in_memory(client, cut, profile):
    """Dates, durations and periods of more distinct values than the cap: memory's profile. The least, largest,
    median and quartiles are the ticks themselves (selected across the partitions), the mean and spread pandas'
    float64 sums of the ticks to the tick, the histogram over days; bars give way to a sentence."""
    import dask

    df = many_times()
    d = dd.from_pandas(df, npartitions=1 if cut == "empty" else cut)
    if cut == "empty":
        d = d.repartition(divisions=[0, 1, 9, 3000, 3001, 9000, 15000, 19999])
        d = d.map_partitions(lambda p: p[(p.index < 3001) | (p.index >= 9000)])  # the fifth holds no row
        df = df[(df.index < 3001) | (df.index >= 9000)]
    args = ({k: {"type": "numerical"} for k in df.columns},) if profile == "describe_onetype" else ()
    expected = getattr(DataDescriber(df), profile)(*args)
    with dask.config.set({"orvex.distinct-cap": 50, "orvex.rank-sample": 8}):
        got = getattr(DataDescriber(d), profile)(*args)
    for k in df.columns:
        want, have = expected[2]["features"][k], got[2]["features"][k]
        if "bar_plot" in want["categorical"]:
            assert have["categorical"].pop("note") == "more than 50 distinct values: a Dask frame's profile draws no bar per value"
            assert have["categorical"]["bar_plot"] == [[], []]
            want["categorical"]["bar_plot"] = [[], []]
        if profile == "profiling_describe":
            continue
        num = want["numerical"]
        for s in TIME_FIGURES:  # to the tick, not merely to the millisecond
            assert (num[s] is pd.NaT and have["numerical"][s] is pd.NaT) or (
                num[s] == have["numerical"][s] and num[s].unit == have["numerical"][s].unit), (k, s)
        assert num["quantile"] == have["numerical"]["quantile"] or df[k].isna().any(), k
        assert have["numerical"]["unique"] == df[k].nunique() > 50
    same(expected, got)


def far_times(n=300):
    """Monthly periods past 2262 and dates in seconds past 2262 and before 1677, shuffled, a few missing."""
    at = np.arange(n)
    order = np.random.default_rng(9).permutation(n)
    return pd.DataFrame({
        "months": pd.Series(pd.period_range("2200-01", periods=n, freq="M")[order]).where(at % 17 != 3),
        "later": pd.Series(pd.date_range("2200-01-01", periods=n, freq="30D", unit="s")[order]).where(at % 13 != 2),
        "earlier": pd.Series(pd.date_range("1600-01-01", periods=n, freq="7D", unit="s")[order]),
    })


@pytest.mark.parametrize("cap", [1000, 50], ids=["below the cap", "past the cap"])
@pytest.mark.parametrize("profile", ["describe", "describe_onetype"])
def test_times_past_the_nanosecond_range_of_a_dask_frame_profile_as_in_memory(client, profile, cap):
    """Dates and periods nanoseconds cannot hold: memory's profile and univariate view, below the distinct cap and
    past it."""
    import dask

    from orvex.data.profiling import UnivariatePlot

    df = far_times()
    d = dd.from_pandas(df, npartitions=3)
    args = ({k: {"type": "numerical"} for k in df.columns},) if profile == "describe_onetype" else ()
    expected = getattr(DataDescriber(df), profile)(*args)
    with dask.config.set({"orvex.distinct-cap": cap, "orvex.rank-sample": 8}):
        got = getattr(DataDescriber(d), profile)(*args)
        if cap > len(df):  # past the cap the views refuse a Dask frame's column
            meta = {"earlier": {"type": "numerical"}}
            same(*[drawn(UnivariatePlot(x, meta).plot(["earlier"])) for x in (df, d)])
    for k in df.columns:
        if cap < len(df) and "bar_plot" in expected[2]["features"][k]["categorical"]:
            assert got[2]["features"][k]["categorical"].pop("note").startswith("more than 50 distinct values")
            expected[2]["features"][k]["categorical"]["bar_plot"] = [[], []]
    same(expected, got)


def test_bars_of_dates_past_the_cap_are_refused_naming_the_column(client):
    """The views of values draw a time column from its rows, which the most frequent values do not stand for: a
    Dask frame's date column past the cap is refused in one sentence naming it."""
    import dask

    from orvex.data.profiling import BarPlot

    df = many_times(200)[["ns"]]
    d = dd.from_pandas(df, npartitions=3)
    with dask.config.set({"orvex.distinct-cap": 50}), pytest.raises(
            ValueError, match="^data: column 'ns' holds dates or durations of more than 50 distinct values, which a view "
                              "of a Dask frame reads only up to that many; compute that column into memory to view it$"):
        BarPlot(d).plot(feature_name="ns")


def parquet_frame(folder):
    """untidy()'s frame written as Parquet files and read back in another column order: its category column is one
    whose categories Dask does not know until it reads the files."""
    dd.from_pandas(untidy(), npartitions=3).to_parquet(folder, write_index=False)
    d = dd.read_parquet(folder)[["c", "f", "g", "i", "few", "b", "n", "const"]]
    return d.compute(), d


@pytest.mark.parametrize("profile", ["describe", "profiling_describe", "describe_onetype"])
def test_profiles_of_categories_read_from_parquet_files_equal_memory(client, tmp_path, profile):
    df, d = parquet_frame(tmp_path / "pq")
    assert not d["c"].cat.known
    args = ({k: {"type": "categorical" if k in ("c", "few", "b") else "numerical"} for k in df.columns},)
    args = args if profile == "describe_onetype" else ()
    expected = getattr(DataDescriber(df), profile)(*args)
    same(expected, getattr(DataDescriber(d), profile)(*args))
    assert expected[2]["features"]["c"]["categorical"]["bar_plot"][1]  # the categories' rows are counted


def test_the_read_of_categories_is_a_pass_of_its_own(client, tmp_path, capsys):
    """Reading the categories of each partition is a pass as any other: it shows its progress."""
    import dask

    df, d = parquet_frame(tmp_path / "pq")
    capsys.readouterr()
    with dask.config.set({"orvex.progress-after": 0}):
        DataDescriber(d).describe()
    assert "categories of each partition" in capsys.readouterr().out


@pytest.mark.parametrize("view", ["univariate", "correlations", "box plot"])
def test_views_of_categories_read_from_parquet_files_equal_memory(client, tmp_path, monkeypatch, view):
    import orvex.data.profiling as pr

    monkeypatch.setattr(pr, "display", lambda obj: None)
    df, d = parquet_frame(tmp_path / "pq")
    if view == "univariate":
        meta = {"c": {"type": "categorical"}}
        same(drawn(pr.UnivariatePlot(df, meta).plot(["c"])), drawn(pr.UnivariatePlot(d, meta).plot(["c"])))
    elif view == "box plot":  # two columns drawn from files the reader cuts anew for each choice of columns
        meta = {"c": {"type": "categorical"}, "f": {"type": "numerical"}}
        figs = [pr.BivariatePlot(t, meta).plot(["c", "f"]) for t in (df, d)]
        lines = [[(list(l.get_xdata()), list(l.get_ydata())) for l in f.axes[0].get_lines()] for f in figs]
        same(lines[0], lines[1])
    else:  # the categories coded in their order, as in memory
        np.testing.assert_allclose(pr.MultivariatePlot(d).graph.corr, pr.MultivariatePlot(df).graph.corr,
                                   rtol=1e-9, atol=1e-12, equal_nan=True)


@pytest.mark.parametrize("cut", [None, [0, 7, 50, 51, 119]], ids=["one partition", "unequal"])
def test_correlations_beside_a_column_without_any_value_equal_memory(client, monkeypatch, cut):
    import orvex.data.profiling as pr
    from orvex.data.profiling import MultivariatePlot

    monkeypatch.setattr(pr, "display", lambda obj: None)
    df, d = both(cut)
    cols = ["f", "g", "i", "n", "const", "none"]
    df = df.assign(none=np.nan)[cols]
    d = d.assign(none=np.nan)[cols]
    np.testing.assert_allclose(MultivariatePlot(d).graph.corr, MultivariatePlot(df).graph.corr,
                               rtol=1e-9, atol=1e-12, equal_nan=True)


def floats_past_the_cap(n=3000):
    """Float columns of thousands of distinct values: one with missing values, one with an infinite value, one of
    one value with a few missing."""
    rng = np.random.default_rng(21)
    gaps = rng.normal(size=n) * 3 + 1
    gaps[::37] = np.nan
    wild = rng.exponential(size=n)
    wild[17] = np.inf
    one = np.full(n, 2.5)
    one[::50] = np.nan
    return pd.DataFrame({"gaps": gaps, "wild": wild, "one": one, "spread": rng.uniform(-5, 5, size=n)})


@pytest.mark.parametrize("cut", [1, 7], ids=["one partition", "seven"])
def test_histogram_of_numbers_past_the_cap_is_drawn_from_merged_bins(client, cut, monkeypatch):
    """A float column of more distinct values than the cap (every float column of a big table): memory's histogram
    and density, from bins and sums merged over the partitions, with a count of bins or the edges; what cannot be
    drawn is said as memory says it."""
    import html

    import dask

    from orvex.data import profiling as pr

    df = floats_past_the_cap()
    d = dd.from_pandas(df, npartitions=cut)
    meta = {k: {"type": "numerical"} for k in df.columns}
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(getattr(obj, "value", ""))))
    for name in df.columns:
        for draw in (lambda f: pr.UnivariatePlot(f, meta).plot([name]),
                     lambda f: pr._HisDensityPlot(f).plot(bins=[-4.0, -1.0, 0.0, 0.5, 3.0, 9.0], feature_name=name)):
            said.clear()
            expected = draw(df)
            expected = drawn(expected) if expected is not None else None
            memory_said = list(said)
            said.clear()
            with dask.config.set({"orvex.distinct-cap": 50}):
                got = draw(d)
            same(expected, drawn(got) if got is not None else None, name)
            assert said == memory_said, name
