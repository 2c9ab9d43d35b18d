"""Weak regions where a slicing feature is missing: the rows missing it form one more cell,
"(missing)", judged against the same cut-off; the rows present are sliced as before."""
import itertools
import re

import matplotlib.pyplot as plt
import matplotlib.text
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

SLICERS = {"histogram": fs.HistogramSlicing, "hdr": fs.HDRSlicing, "tree": fs.TreeSlicing,
           "xgb": fs.EnsembleTreeSlicing}


class WorseWhereMissing(RegressorMixin, BaseEstimator):
    """Exact where X0 > 1 is false; off where X0 > 1, and more so where X0 or X1 is missing."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        # a frame's pd.NA read as NaN, as a model that takes missing values reads it
        x = x.to_numpy(dtype=float, na_value=np.nan) if hasattr(x, "to_numpy") else np.asarray(x, dtype=float)
        x0 = np.nan_to_num(x[:, 0])
        return x0 + 2.0 * (x0 > 1) + 3.0 * np.isnan(x[:, 0]) + 1.5 * np.isnan(x[:, 1])


def _side(rng, n):
    x = rng.normal(size=(n, 3))
    y = np.nan_to_num(x[:, 0]) + rng.normal(0, 1, n)
    x[rng.random(n) < 0.1, 0] = np.nan
    x[rng.random(n) < 0.12, 1] = np.nan
    return x, y


@pytest.fixture(scope="module")
def gappy():
    rng = np.random.default_rng(7)
    (x, y), (xt, yt) = _side(rng, 2500), _side(rng, 2000)
    return WorseWhereMissing(), x, y, xt, yt


def _cell(col, lb, ub, closed):
    if np.isnan(lb) and np.isnan(ub):
        return np.isnan(col)
    return (col >= lb) & ((col <= ub) if closed else (col < ub))


def _check_table(table, stats, model, x, y, xt, yt, fidx):
    """Every row holds exactly the rows its bounds (and closed tops) state; no row counted twice."""
    sides = {"Train": (x, y), "Test": (xt, yt)}
    taken = {s: np.zeros(len(v[0]), bool) for s, v in sides.items()}
    tops = table.attrs["closed_tops"]
    names = [c for c in table.columns if c.endswith(")")]
    assert len(stats) == len(table)
    for i, st in enumerate(stats):
        for side, (xs, ys) in sides.items():
            m = np.ones(len(xs), bool)
            for k, (f, top) in enumerate(zip(fidx, names)):
                m &= _cell(xs[:, f], st[f"lb{k + 1}"], st[f"ub{k + 1}"], i in tops[top])
            assert st["#" + side] == table["#" + side][i] == m.sum()
            err = (ys - model.predict(xs)) ** 2
            if m.sum():
                assert st[f"{side.lower()}_MSE"] == pytest.approx(err[m].mean(), rel=1e-12)
            assert not (taken[side] & m).any(), "a row is counted in two regions"
            taken[side] |= m


def _missing_patterns(xs, fidx):
    """The searched rows by the slicing features they miss (1: the first, 2: the second, 3: both)."""
    pattern = np.isnan(xs[:, fidx[0]]).astype(int)
    if len(fidx) == 2:
        pattern |= 2 * np.isnan(xs[:, fidx[1]])
    return pattern


@pytest.mark.parametrize("method", SLICERS)
@pytest.mark.parametrize("fidx", [(0,), (1,), (0, 1), (2, 0)], ids=str)
@pytest.mark.parametrize("use_test", [True, False])
def test_missing_cell_against_numpy(gappy, method, fidx, use_test):
    model, x, y, xt, yt = gappy
    names = [f"X{f}" for f in fidx]
    ws = fs.WeakSpot(model, method=method, min_support=20)
    ws.fit(x, y, xt, yt, use_test=use_test)
    res = ws.diagnose_result(*names)
    threshold = res["threshold"]
    sx, sy = (xt, yt) if use_test else (x, y)
    scores = (sy - model.predict(sx)) ** 2
    # the cut-off is that of every searched row, missing ones included
    assert threshold == pytest.approx(ws.diag.threshold_ratio * scores.mean(), rel=1e-12)
    pattern = _missing_patterns(sx, fidx)
    weak_patterns = {p for p in (1, 2, 3)
                     if (pattern == p).sum() >= 20 and scores[pattern == p].mean() >= threshold}
    assert weak_patterns, "the fixture has a weak cell of missing values"
    table = res["data"]
    stats = ws.diag.weak_region_stats
    _check_table(table, stats, model, x, y, xt, yt, list(fidx))
    found = set()
    for st in stats:
        p = sum(1 << k for k in range(len(fidx)) if np.isnan(st[f"lb{k + 1}"]))
        if p:
            found.add(p)
            rows = pattern == p
            assert st["#Test" if use_test else "#Train"] == rows.sum()
    assert found == weak_patterns
    # the missing cell's bounds are shown as missing, the data keep NaN; the other feature of a
    # cell missing only one spans every value: "(any)" where the data keep infinities
    shown = repr(table)
    assert "(missing)" in shown and table[f"[{names[0]}"].dtype == np.float64
    assert not re.search(r"\binf\b", shown), shown
    one_missing = [i for i, st in enumerate(stats) if len(fidx) == 2 and np.isnan(st["lb1"]) != np.isnan(st["lb2"])]
    if one_missing:
        shown = table._shown_frame()
        for i in one_missing:
            k = 2 if np.isnan(stats[i]["lb1"]) else 1
            assert (stats[i][f"lb{k}"], stats[i][f"ub{k}"]) == (-np.inf, np.inf)
            assert shown[f"[{names[k - 1]}"].iloc[i] == shown[f"{names[k - 1]})"].iloc[i] == "(any)"
        assert "inf" in table.to_csv()  # an export writes the bounds in full


@pytest.mark.parametrize("method", SLICERS)
@pytest.mark.parametrize("fidx", [(0,), (0, 1)], ids=str)
def test_present_rows_are_sliced_as_without_the_missing_ones(gappy, method, fidx):
    model, x, y, xt, yt = gappy
    names = [f"X{f}" for f in fidx]
    present = lambda xs: ~np.isnan(xs[:, list(fidx)]).any(axis=1)  # noqa: E731
    full = SLICERS[method](model, threshold=1.2, min_support=20)
    full.fit(x, y, xt, yt, names)
    alone = SLICERS[method](model, threshold=1.2, min_support=20)
    alone.fit(x[present(x)], y[present(x)], xt[present(xt)], yt[present(xt)], names)
    keys = [f"{b}{k + 1}" for k in range(len(fidx)) for b in ("lb", "ub")]
    with_values = [tuple(r[k] for k in keys) for r in full.weak_region if not np.isnan(r["lb1"] + r.get("lb2", 0))]
    assert with_values == [tuple(r[k] for k in keys) for r in alone.weak_region]
    counted = {tuple(r[k] for k in keys): r["#Test"] for r in alone.weak_region_stats}
    for r in full.weak_region_stats:
        key = tuple(r[k] for k in keys)
        if key in counted:
            assert r["#Test"] == counted[key]


@pytest.mark.parametrize("form", ["nan", "Float64", "None"])
def test_missing_value_forms_give_the_same_table(gappy, form):
    model, x, y, xt, yt = gappy

    def frame(xs):
        df = pd.DataFrame(xs, columns=["X0", "X1", "X2"])
        if form == "Float64":
            df["X0"] = df["X0"].astype("Float64")  # NaN becomes pd.NA
            assert df["X0"].isna().sum() == np.isnan(xs[:, 0]).sum()
        elif form == "None":
            df["X0"] = [None if np.isnan(v) else v for v in xs[:, 0]]
        return df

    want = fs.WeakSpot(model, method="histogram")
    want.fit(x, y, xt, yt)
    got = fs.WeakSpot(model, method="histogram")
    got.fit(frame(x), y, frame(xt), yt)
    pd.testing.assert_frame_equal(got.diagnose_result("X0")["data"], want.diagnose_result("X0")["data"])


@pytest.mark.parametrize("method", SLICERS)
def test_infinite_values_are_still_refused(gappy, method):
    model, x, y, xt, yt = gappy
    xt = xt.copy()
    xt[5, 0] = np.inf
    ws = fs.WeakSpot(model, method=method)
    ws.fit(x, y, xt, yt)
    with pytest.raises(ValueError, match=r"column 0 \('X0'\) is not finite: inf at row 5"):
        ws.diagnose_result("X0")


def test_figures_show_the_missing_cell_apart(gappy):
    model, x, y, xt, yt = gappy
    ws = fs.WeakSpot(model, method="tree", min_support=20)
    ws.fit(x, y, xt, yt)
    ws.diagnose_result("X0")
    stats = ws.diag.weak_region_stats
    k = next(i for i, st in enumerate(stats) if np.isnan(st["lb1"]))

    ws.diag.global_visualize()
    texts = [t.get_text() for ax in plt.gcf().axes if ax.get_legend() for t in ax.get_legend().get_texts()]
    # With its score and rows on the searched side, as the table gives them.
    side = "test" if ws.diag.use_test else "train"
    rows = stats[k]["#Test" if side == "test" else "#Train"]
    assert f"{k}: X0 (missing): MSE {stats[k][side + '_MSE']:.4g} over {rows:,} rows" in texts
    # Its number stands in the band beside the feature's range, "(missing)" at its foot.
    numbers = [t.get_text() for ax in plt.gcf().axes for t in ax.texts if t.get_text() != "(missing)"]
    assert numbers.count(str(k)) == 1 and len(numbers) == len(stats)
    band = next(t for t in plt.gcf().axes[0].texts if t.get_text() == str(k))
    assert band.xy[0] > np.nanmax(ws.diag.x[:, 0])
    plt.close("all")

    ws.diagnose_result("X0", "X1")
    stats = ws.diag.weak_region_stats
    apart = {i for i, st in enumerate(stats) if np.isnan(st["lb1"]) or np.isnan(st["lb2"])}
    assert apart
    ws.diag.global_visualize(grid=50)
    texts = [t.get_text() for ax in plt.gcf().axes if ax.get_legend() for t in ax.get_legend().get_texts()]
    assert sorted(int(t.split(":")[0]) for t in texts) == sorted(apart)
    assert all("(missing)" in t for t in texts)
    # Each cell stands once, numbered, in its band beside the map.
    numbers = [t.get_text() for ax in plt.gcf().axes for t in ax.texts]
    assert all(numbers.count(str(i)) == 1 for i in apart) and "(missing)" in numbers
    # The bands widen the map's axes: every other region's number still stands over its region,
    # and no number over a band's "(missing)".
    ax = plt.gcf().axes[0]
    (x0, x1), (y0, y1), w1, w2 = ax.get_xlim(), ax.get_ylim(), np.ptp(ws.diag.x[:, 0][~np.isnan(ws.diag.x[:, 0])]), \
        np.ptp(ws.diag.x[:, 1][~np.isnan(ws.diag.x[:, 1])])
    placed = [t for t in ax.texts if isinstance(t, matplotlib.text.Annotation)]
    assert len(placed) == len(stats) - len(apart)
    for t in placed:
        st, (fx, fy) = stats[int(t.get_text())], t.xy
        assert st["lb1"] - 0.03 * w1 <= x0 + fx * (x1 - x0) <= st["ub1"] + 0.03 * w1, (t.get_text(), st)
        assert st["lb2"] - 0.03 * w2 <= y0 + fy * (y1 - y0) <= st["ub2"] + 0.03 * w2, (t.get_text(), st)
    renderer = plt.gcf().canvas.get_renderer()
    boxes = [(t.get_text(), t.get_window_extent(renderer)) for t in ax.texts]
    words = [b for w, b in boxes if w == "(missing)"]
    assert words and not [w for w, b in boxes if w != "(missing)" and any(b.overlaps(m) for m in words)]
    plt.close("all")

    i = min(apart)
    ws.diag.local_visualize(i)
    assert "(missing)" in plt.gca().get_title()


def test_a_handed_over_record_draws_the_missing_cell_apart(gappy):
    model, x, y, xt, yt = gappy
    ws = fs.WeakSpot(model, method="xgb", min_support=20)
    ws.fit(x, y, xt, yt)
    record = ws.diagnose_plot("X0", "X1")
    fs.WeakspotGraph.plot_weakspot({"key": "weakspot_plot", "model": "m", "input": None, "value": record})
    texts = [t.get_text() for ax in plt.gcf().axes if ax.get_legend() for t in ax.get_legend().get_texts()]
    assert texts and all("(missing)" in t for t in texts)


# The spellings of a missing value in a column held as objects: one missing value, as NaN in
# a float column is.
MISSING = {"NaN": np.nan, "None": None, "pd.NA": pd.NA}


def _objects(xs, missing):
    """xs as a frame whose columns are held as objects, each missing value spelled `missing`."""
    return pd.DataFrame({f"X{j}": pd.Series([missing if np.isnan(v) else v for v in xs[:, j]], dtype=object)
                         for j in range(xs.shape[1])})


@pytest.mark.parametrize("missing", MISSING)
@pytest.mark.parametrize("method", SLICERS)
@pytest.mark.parametrize("fidx", [(0,), (1, 0)], ids=str)
def test_every_spelling_of_a_missing_value_among_objects_is_one_missing_value(gappy, method, fidx, missing):
    model, x, y, xt, yt = gappy
    names = [f"X{f}" for f in fidx]
    ws = fs.WeakSpot(model, method=method, min_support=20)
    ws.fit(_objects(x, MISSING[missing]), y, _objects(xt, MISSING[missing]), yt)
    got = ws.diagnose_result(*names)["data"]
    _check_table(got, ws.diag.weak_region_stats, model, x, y, xt, yt, list(fidx))
    want = fs.WeakSpot(model, method=method, min_support=20)
    want.fit(x, y, xt, yt)
    pd.testing.assert_frame_equal(got, want.diagnose_result(*names)["data"])


@pytest.mark.filterwarnings("ignore:X has feature names")
@pytest.mark.parametrize("missing", MISSING)
def test_a_model_that_takes_nan_meets_every_spelling_as_nan(gappy, missing):
    from sklearn.ensemble import HistGradientBoostingRegressor

    import orvex.diagnoser.gap_probe as gp

    _, x, y, xt, yt = gappy
    model = HistGradientBoostingRegressor(max_iter=10, random_state=0).fit(x, y)
    ox, oxt = _objects(x, MISSING[missing]), _objects(xt, MISSING[missing])
    config = {"X0": {"lb": -1, "ub": 1}, "X1": {"lb": 0, "ub": 2}}
    pd.testing.assert_series_equal(fs.ManualSlicing(model).fit(ox, y, oxt, yt, config),
                                   fs.ManualSlicing(model).fit(x, y, xt, yt, config))
    got, want = fs.WeakSpot(model, method="tree"), fs.WeakSpot(model, method="tree")
    got.fit(ox, y, oxt, yt)
    want.fit(x, y, xt, yt)
    pd.testing.assert_frame_equal(got.diagnose_result("X0")["data"], want.diagnose_result("X0")["data"])
    # the neighbour search measures over the present columns for every spelling alike: the
    # same regions on the full column X2, the same refusal of the gappy X0 as a sliced column
    got, want = gp.OverFit(model, min_support=20), gp.OverFit(model, min_support=20)
    got.fit(ox, y, oxt, yt)
    want.fit(x, y, xt, yt)
    a, b = got.diagnose_result("X2"), want.diagnose_result("X2")
    np.testing.assert_array_equal(got.diag.score_diff, want.diag.score_diff)
    assert np.isfinite(got.diag.score_diff).all()
    if isinstance(a["data"], str):
        assert a["data"] == b["data"]
    else:
        pd.testing.assert_frame_equal(a["data"], b["data"])
    # the gappy X0 sliced: its missing rows are one cell, alike for every spelling
    a, b = got.diagnose_result("X0")["data"], want.diagnose_result("X0")["data"]
    pd.testing.assert_frame_equal(a, b)
    assert np.isnan(a["[X0"]).sum() <= 1


@pytest.mark.parametrize("spelling", ["array", *MISSING])
@pytest.mark.parametrize("config, masks", [
    ({"X0": "(missing)"}, lambda xs: np.isnan(xs[:, 0])),
    ({"X0": "(missing)", "X1": {"lb": 0, "ub": 1}}, lambda xs: np.isnan(xs[:, 0]) & (xs[:, 1] >= 0) & (xs[:, 1] < 1)),
    ({"X0": {"lb": -1, "ub": 1}}, lambda xs: (xs[:, 0] >= -1) & (xs[:, 0] < 1)),
])
def test_manual_slice_of_the_missing_rows(gappy, config, masks, spelling):
    model, x, y, xt, yt = gappy
    given = (lambda xs: xs) if spelling == "array" else (lambda xs: _objects(xs, MISSING[spelling]))
    res = fs.ManualSlicing(model).fit(given(x), y, given(xt), yt, slice_config=config)
    for side, xs, ys in (("Train", x, y), ("Test", xt, yt)):
        m = masks(xs)
        assert res["#" + side] == m.sum()
        assert res[side.lower() + "_MSE"] == pytest.approx(((ys - model.predict(xs))[m] ** 2).mean(), rel=1e-12)


def test_manual_slice_text_other_than_missing_is_refused(gappy):
    model, x, y, xt, yt = gappy
    with pytest.raises(TypeError, match=r"'X0' must be \{\"lb\": \.\.\., \"ub\": \.\.\.\} or \"\(missing\)\""):
        fs.ManualSlicing(model).fit(x, y, xt, yt, slice_config={"X0": "missing"})


def test_all_rows_missing_a_feature_form_one_cell():
    model = WorseWhereMissing()
    rng = np.random.default_rng(3)
    x, y = rng.normal(size=(300, 3)), rng.normal(size=300)
    x[:, 1] = np.nan
    for method in SLICERS:
        ws = fs.WeakSpot(model, method=method, threshold_ratio=0.5)
        ws.fit(x, y, x, y)
        table = ws.diagnose_result("X1")["data"]
        assert len(table) == 1 and table["#Test"][0] == 300 and np.isnan(table["[X1"][0])


class OffAbove(RegressorMixin, BaseEstimator):
    """Off where X0 > 1; off by `missing` where X0 is missing."""

    def __init__(self, missing=0.0):
        self.missing = missing

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        return np.nan_to_num(x[:, 0]) + 3.0 * (x[:, 0] > 1) + self.missing * np.isnan(x[:, 0])


@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("missing, weak", [(0.0, False), (4.0, True)])
def test_the_weak_spot_curve_always_tells_the_missing_cells_score(method, missing, weak):
    """A feature 30% missing: the curve has no place for those rows, so its legend tells their
    cell, with its score when the cell is no weak region (a weak one is a region, scored in the table)."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=(3000, 2))
    y = np.nan_to_num(x[:, 0]) + rng.normal(0, 0.3, 3000)
    x[rng.random(3000) < 0.3, 0] = np.nan
    ws = fs.WeakSpot(OffAbove(missing), method=method, min_support=20)
    ws.fit(x[:2000], y[:2000], x[2000:], y[2000:])
    ws.diagnose_result("X0")
    ws.diag.global_visualize()
    from matplotlib.colors import to_hex

    legend = [(t.get_text(), to_hex(t.get_color())) for ax in plt.gcf().axes if ax.get_legend()
              for t in ax.get_legend().get_texts() if "(missing)" in t.get_text()]
    plt.close("all")
    assert len(legend) == 1, legend
    text, colour = legend[0]
    if weak:
        stats = ws.diag.weak_region_stats
        k = next(i for i, st in enumerate(stats) if np.isnan(st["lb1"]))
        side = "test" if ws.diag.use_test else "train"
        rows = stats[k]["#Test" if side == "test" else "#Train"]
        assert text == f"{k}: X0 (missing): MSE {stats[k][side + '_MSE']:.4g} over {rows:,} rows", text
        assert colour == to_hex("red")
    else:
        xs, ys = (x[2000:], y[2000:]) if ws.diag.use_test else (x[:2000], y[:2000])
        gone = np.isnan(xs[:, 0])
        assert text.startswith("X0 (missing): MSE ") and text.endswith(f" over {gone.sum():,} rows"), text
        score = float(text.removeprefix("X0 (missing): MSE ").split(" over")[0])
        assert score == pytest.approx(np.mean((ys - OffAbove(missing).predict(xs))[gone] ** 2), rel=1e-3)
        assert colour == to_hex("black")
