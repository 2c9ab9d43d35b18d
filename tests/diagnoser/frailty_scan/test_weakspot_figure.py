"""WeakspotGraph.plot_weakspot: the weak-spot figure drawn from a handed-over record."""
import inspect

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from scipy.stats import binned_statistic
from sklearn.linear_model import LinearRegression
from statsmodels.nonparametric.smoothers_lowess import lowess

import orvex.diagnoser.frailty_scan as fs

NO_REGIONS = "No weak regions detected."
LIGHT = matplotlib.colors.to_rgba("#c0dbec")
DARK = matplotlib.colors.to_rgba("#69a5cf")
plot_weakspot = fs.WeakspotGraph.plot_weakspot


def envelope(record):
    return {"key": "weakspot_plot", "model": "m", "input": None, "value": record}


def region(lb1, ub1, lb2=None, ub2=None, test=1.0, train=0.5):
    r = {"lb1": lb1, "ub1": ub1}
    if lb2 is not None:
        r.update(lb2=lb2, ub2=ub2)
    r.update({"#Train": 2, "#Test": 2, "train_MSE All": np.array([train, train]), "train_MSE": train,
              "test_MSE All": np.array([test, test]), "test_MSE": test, "Gap": test - train})
    return r


def rule(lb, ub, value, counts=5):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": value, "counts": counts}


def make_record(x, stats, fidx=(0,), rules=(), scores=None, threshold=1.0, sign=-1, names=None, n_bins=10,
                use_test=True, y=None):
    """A WeakspotRecord in its twelve keys, made by hand."""
    x = np.asarray(x, dtype=float)
    return {
        "weak_region_stats": list(stats),
        "fidx": list(fidx),
        "rule_list": list(rules),
        "x": x,
        "y": x[:, 0] if y is None else y,
        "threshold": threshold,
        "score_name": "MSE",
        "_sign": sign,
        "n_bins": n_bins,
        "scores": np.zeros(len(x)) if scores is None else np.asarray(scores, dtype=float),
        "feature_names": names if names is not None else [f"X{i}" for i in range(x.shape[1])],
        "use_test": use_test,
    }


def bars(ax):
    """(light, dark) rectangles of a weak-share histogram."""
    rects = [p for p in ax.patches if isinstance(p, matplotlib.patches.Rectangle)]
    half = len(rects) // 2
    return rects[:half], rects[half:]


def panel_content(ax):
    """What a person sees on one panel, as plain values."""
    return {
        "title": (ax.get_title(), ax.title.get_fontsize()),
        "labels": (ax.get_xlabel(), ax.get_ylabel()),
        "limits": (ax.get_xlim(), ax.get_ylim()),
        "lines": [(np.asarray(ln.get_xdata(), float), np.asarray(ln.get_ydata(), float), ln.get_color(),
                   ln.get_linestyle(), ln.get_linewidth()) for ln in ax.lines],
        "texts": [(t.get_text(), tuple(t.xy), t.get_color(), t.xycoords) for t in ax.texts],
        "patches": [(p.get_x(), p.get_y(), p.get_width(), p.get_height(), p.get_facecolor())
                    for p in ax.patches],
        "images": [(np.asarray(im.get_array()), tuple(im.get_extent()), im.get_clim()) for im in ax.images],
        "legend": None if ax.get_legend() is None else [t.get_text() for t in ax.get_legend().get_texts()],
        "position": tuple(np.round(ax.get_position().bounds, 9)),
    }


def assert_same_figure(a, b):
    assert tuple(a.get_size_inches()) == tuple(b.get_size_inches())
    assert len(a.axes) == len(b.axes)
    for pa, pb in zip(a.axes, b.axes):
        ca, cb = panel_content(pa), panel_content(pb)
        assert ca.keys() == cb.keys()
        for key in ca:
            np.testing.assert_equal(ca[key], cb[key], err_msg=key)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(4)
    x = rng.uniform(0, 10, size=(900, 3))
    y = x[:, 0] + np.where(x[:, 0] > 7, rng.normal(0, 3, 900), 0.0) + np.where(x[:, 1] < 2, rng.normal(0, 2, 900), 0.0)
    est = LinearRegression().fit(x, y)
    return est, x[:450], y[:450], x[450:], y[450:]


def fitted(cls, data, fnames, **kw):
    est, trx, tr_y, tex, te_y = data
    kw = {"min_support": 10, "threshold_ratio": 1.1, **kw}
    s = cls(est, feature_names=["age", "income", "debt"], **kw)
    table = s.fit(trx, tr_y, tex, te_y, fnames)
    assert isinstance(table, pd.DataFrame) and len(table) > 0
    return s


# ------------------------------------------------- records made by real slicers

SLICED = [(fs.TreeSlicing, ["age"]), (fs.TreeSlicing, ["age", "income"]),
          (fs.HistogramSlicing, ["age"]), (fs.HistogramSlicing, ["age", "income"])]


@pytest.mark.parametrize("cls, fnames", SLICED)
@pytest.mark.parametrize("plot_response", [False, True])
def test_record_draws_what_the_slicer_draws(data, cls, fnames, plot_response):
    s = fitted(cls, data, fnames)
    assert s.global_visualize(figsize=(7, 5), grid=300, plot_response=plot_response) is None
    own = plt.gcf()
    assert plot_weakspot(envelope(s.diagnose_weakspot()), (7, 5), 300, plot_response) is None
    handed = plt.gcf()
    assert handed is not own and plt.get_fignums() == [own.number, handed.number]
    assert_same_figure(own, handed)
    assert len(handed.axes) == (3 if len(fnames) == 2 or plot_response else 2)
    texts = [t.get_text() for t in handed.axes[0].texts]
    assert texts == [str(i) for i in range(len(s.weak_region_stats))]
    # The histograms follow the main panel's range and keep their own tick labels.
    ax_main, ax_bottom = handed.axes[:2]
    ax_main.set_xlim(4, 5)
    assert ax_bottom.get_xlim() == (4, 5)
    if len(fnames) == 2:
        ax_main.set_ylim(1, 2)
        assert handed.axes[2].get_ylim() == (1, 2)
    handed.canvas.draw()
    assert any(t.get_text() for t in ax_bottom.get_xticklabels())


def test_record_one_feature_content(data):
    s = fitted(fs.TreeSlicing, data, ["income"])
    rec = s.diagnose_weakspot()
    plot_weakspot(envelope(rec), grid=400, plot_response=True)
    fig = plt.gcf()
    ax_main, ax_bottom, ax2 = fig.axes
    c = rec["x"][:, 1]
    xgrid = np.linspace(c.min(), c.max(), 400)
    line = ax_main.lines[0]
    np.testing.assert_array_equal(line.get_xdata(), xgrid)
    # The tree's rules are a partition of the line: each point takes its leaf's mean.
    expect = np.zeros(400)
    for r in rec["rule_list"]:
        lb, ub = r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"]
        expect[(xgrid >= lb) & ((xgrid <= ub) if ub == c.max() else (xgrid < ub))] = r["values"]
    np.testing.assert_array_equal(line.get_ydata(), expect)
    assert list(ax_main.lines[1].get_ydata()) == [rec["threshold"]] * 2
    assert ax_main.get_title() == "Weak Regions" and ax_main.get_ylabel() == "MSE"
    assert ax_bottom.get_xlabel() == "income" and ax_bottom.get_ylabel() == "Density"
    assert [t.get_text() for t in ax_bottom.get_legend().get_texts()] == ["Below threshold", "Above threshold"]
    lo, hi = min(expect.min(), rec["threshold"]), max(expect.max(), rec["threshold"])
    m = 0.15 * (hi - lo)
    assert ax_main.get_ylim() == pytest.approx((lo - m - 0.0001, hi + m + 0.0001))
    for idx, (t, item) in enumerate(zip(ax_main.texts, rec["weak_region_stats"])):
        locx = item["lb1"] + 0.55 * (item["ub1"] - item["lb1"]) - 0.01 * np.ptp(c)
        assert t.get_text() == str(idx) and t.get_color() == "red"
        assert t.xy == pytest.approx((locx, item["test_MSE"] + 0.02 * np.ptp(expect)))
    xy = lowess(np.ravel(rec["y"]), c, frac=0.1)
    np.testing.assert_allclose(ax2.lines[0].get_ydata(), xy[:, 1])
    assert ax2.get_ylabel() == "Response Value"


def test_record_two_feature_content(data):
    s = fitted(fs.HistogramSlicing, data, ["income", "age"])
    rec = s.diagnose_weakspot()
    plot_weakspot(envelope(rec), grid=250)
    ax_main, ax_bottom, ax_left = plt.gcf().axes
    c1, c2 = rec["x"][:, 1], rec["x"][:, 0]
    img = np.asarray(ax_main.images[0].get_array())
    assert img.shape == (250, 250)
    assert ax_main.images[0].get_extent() == [c1.min(), c1.max(), c2.min(), c2.max()]
    x1, x2 = np.linspace(c1.min(), c1.max(), 250), np.linspace(c2.min(), c2.max(), 250)
    expect = np.zeros((250, 250)) - 1
    for idx, item in enumerate(rec["weak_region_stats"]):
        loc1 = np.where((x1 >= item["lb1"]) & ((x1 <= item["ub1"]) if item["ub1"] == c1.max() else (x1 < item["ub1"])))
        loc2 = np.where((x2 >= item["lb2"]) & ((x2 <= item["ub2"]) if item["ub2"] == c2.max() else (x2 < item["ub2"])))
        expect[np.ix_(loc1[0], loc2[0])] = idx % 5 + 1
    # First feature along the horizontal axis, second upwards.
    np.testing.assert_array_equal(img, expect.T[::-1])
    assert ax_bottom.get_xlabel() == "income" and ax_left.get_ylabel() == "age"
    assert ax_bottom.get_xlim() == ax_main.get_xlim() and ax_left.get_ylim() == ax_main.get_ylim()
    k = min(len(np.unique(c2)), rec["n_bins"])
    density, edges = np.histogram(c2, bins=k, density=True)
    weak = rec["_sign"] * rec["scores"] <= rec["_sign"] * rec["threshold"]
    share = binned_statistic(c2, weak, statistic="mean", bins=edges).statistic
    light, dark = bars(ax_left)
    np.testing.assert_array_equal([r.get_width() for r in light], density)
    np.testing.assert_array_equal([r.get_width() for r in dark], density * share)


def test_record_outlives_a_later_fit(data):
    # The record keeps the state of its own fit; the slicer moves on.
    s = fitted(fs.TreeSlicing, data, ["age"])
    rec = s.diagnose_weakspot()
    s.fit(*data[1:], ["debt", "income"])
    plot_weakspot(envelope(rec), grid=100)
    fig = plt.gcf()
    assert len(fig.axes) == 2 and fig.axes[1].get_xlabel() == "age"


def test_record_of_a_pandas_fit(data):
    _, trx, tr_y, tex, te_y = data
    train = pd.DataFrame(trx, columns=list("abc"))
    test = pd.DataFrame(tex, index=np.arange(len(tex)) * 3 + 7, columns=list("abc"))
    s = fs.HistogramSlicing(LinearRegression().fit(train, tr_y))
    # a frame's columns name themselves
    s.fit(train, tr_y, test, te_y, ["a"])
    rec = s.diagnose_weakspot()
    plot_weakspot(envelope(rec), grid=100)
    assert plt.gcf().axes[1].get_xlabel() == "a"
    xdata = plt.gcf().axes[0].lines[0].get_xdata()
    assert (xdata[0], xdata[-1]) == (tex[:, 0].min(), tex[:, 0].max())


def test_drawing_leaves_the_record_as_it_was(data):
    s = fitted(fs.HistogramSlicing, data, ["age", "income"])
    rec = s.diagnose_weakspot()
    before = {k: (v.copy() if isinstance(v, np.ndarray) else list(v) if isinstance(v, list) else v)
              for k, v in rec.items()}
    plot_weakspot(envelope(rec), grid=50)
    assert list(rec) == list(before)
    for k in rec:
        np.testing.assert_equal(rec[k], before[k], err_msg=k)


# --------------------------------------------------------------- entry and binding


def test_signature_and_static():
    assert isinstance(fs.WeakspotGraph.__dict__["plot_weakspot"], staticmethod)
    params = inspect.signature(plot_weakspot).parameters
    assert [(p.name, p.default, p.kind) for p in params.values()] == [
        ("diagnose_result", inspect.Parameter.empty, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("figsize", (6, 6), inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("grid", 1000, inspect.Parameter.POSITIONAL_OR_KEYWORD),
        ("plot_response", False, inspect.Parameter.POSITIONAL_OR_KEYWORD),
    ]


@pytest.fixture
def one_record():
    x = np.column_stack([np.linspace(0, 10, 60), np.linspace(-1, 1, 60)])
    rules = [rule(0, 5, 0.2), rule(5, 10, 0.8)]
    return make_record(x, [region(5, 10, test=0.8), region(0, 2, test=0.3)], rules=rules,
                       scores=np.linspace(0, 2, 60), threshold=0.5)


def test_envelope_alone_takes_the_defaults(one_record):
    assert plot_weakspot(envelope(one_record)) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (6, 6)
    assert len(fig.axes) == 2  # no response axis
    assert len(fig.axes[0].lines[0].get_xdata()) == 1000


@pytest.mark.parametrize("call", [
    lambda env: plot_weakspot(env, grid=30, plot_response=True),
    lambda env: plot_weakspot(diagnose_result=env, plot_response=True, grid=30),
    lambda env: plot_weakspot(env, (6, 6), 30, True),
])
def test_keywords_and_positions_bind_alike(one_record, call):
    assert call(envelope(one_record)) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (6, 6)
    assert len(fig.axes) == 3 and fig.axes[2].get_ylabel() == "Response Value"
    assert len(fig.axes[0].lines[0].get_xdata()) == 30


@pytest.mark.parametrize("args, kwargs", [
    ((None, (6, 6), 10, False, 5), {}),
    ((None, (6, 6)), {"figsize": (3, 3)}),
    ((), {}),
    ((None,), {"grids": 10}),
    ((), {"figsize": (3, 3)}),
])
def test_argument_errors_draw_nothing(one_record, args, kwargs):
    args = tuple(envelope(one_record) if a is None else a for a in args)
    with pytest.raises(TypeError):
        plot_weakspot(*args, **kwargs)
    assert plt.get_fignums() == []


def test_desk_call(one_record):
    # As the diagnosis desk calls it: the envelope by position, the rest by keyword.
    assert plot_weakspot(envelope(one_record), figsize=(8, 4), plot_response=False) is None
    assert tuple(plt.gcf().get_size_inches()) == (8, 4)


@pytest.mark.parametrize("record", [
    {"weak_region_stats": []},
    {"weak_region_stats": [], "fidx": [0, 1, 2], "x": None, "rule_list": None},
])
@pytest.mark.parametrize("grid", [1000, -1, 10**9, "x"])
def test_no_region_returns_the_message_and_makes_no_figure(record, grid):
    assert plot_weakspot(envelope(record), grid=grid) == NO_REGIONS
    assert plt.get_fignums() == []


def test_no_region_from_a_real_slicer(data):
    est, trx, tr_y, tex, te_y = data
    s = fs.TreeSlicing(est, threshold=1e9)
    assert s.fit(trx, tr_y, tex, te_y, ["X0"]) == NO_REGIONS
    assert plot_weakspot(envelope(s.diagnose_weakspot())) == NO_REGIONS
    assert plt.get_fignums() == []


def test_envelope_without_value_is_a_key_error():
    with pytest.raises(KeyError):
        plot_weakspot({"key": "weakspot_plot"})
    assert plt.get_fignums() == []


@pytest.mark.parametrize("missing", ["scores", "feature_names", "x", "threshold", "rule_list"])
def test_record_without_a_key_fails_and_leaves_no_figure(one_record, missing):
    del one_record[missing]
    with pytest.raises(KeyError, match=missing):
        plot_weakspot(envelope(one_record), grid=20)
    assert plt.get_fignums() == []


def test_record_without_rules(one_record):
    # A slicer that keeps no rule list: the curve cannot be drawn, the map can.
    one_record["rule_list"] = None
    with pytest.raises(TypeError, match="rule_list is None"):
        plot_weakspot(envelope(one_record), grid=20)
    assert plt.get_fignums() == []
    one_record["fidx"] = [0, 1]
    one_record["weak_region_stats"] = [region(5, 10, -1, 0)]
    assert plot_weakspot(envelope(one_record), grid=20) is None


# ------------------------------------------------------------- grid


@pytest.mark.parametrize("grid", [0, -5, 2.5, 100.0, "100", True, None, 10**7 + 1, 10**30])
def test_one_feature_grid_is_checked_before_any_figure(one_record, grid):
    with pytest.raises(ValueError, match="grid must be a positive integer, at most 10000000"):
        plot_weakspot(envelope(one_record), grid=grid)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("grid", [0, 4001, 10**7, 30.0])
def test_two_feature_grid_is_capped(grid):
    x = np.column_stack([np.linspace(0, 1, 20), np.linspace(0, 1, 20)])
    rec = make_record(x, [region(0, 0.5, 0, 0.5)], fidx=(0, 1))
    with pytest.raises(ValueError, match="at most 4000 for a two-feature figure"):
        plot_weakspot(envelope(rec), grid=grid)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("grid", [1, 4000, np.int32(7)])
def test_two_feature_grid_limits_accepted(grid):
    x = np.column_stack([np.linspace(0, 1, 20), np.linspace(0, 1, 20)])
    rec = make_record(x, [region(0, 1, 0, 1)], fidx=(0, 1))
    plot_weakspot(envelope(rec), grid=grid)
    img = np.asarray(plt.gcf().axes[0].images[0].get_array())
    assert img.shape == (int(grid), int(grid)) and (img == 1).all()


# ------------------------------------------------------------- one-feature view


def test_rule_without_split_spans_the_whole_range():
    # A tree without a split leaves one rule with empty splits.
    x = np.linspace(-2, 3, 40)[:, None]
    rec = make_record(x, [region(-2, 3, test=4.0)], rules=[{"splits": {}, "values": 4.0, "counts": 40}],
                      threshold=2.0)
    plot_weakspot(envelope(rec), grid=25)
    ax_main = plt.gcf().axes[0]
    assert list(ax_main.lines[0].get_ydata()) == [4.0] * 25
    assert ax_main.get_ylim() == pytest.approx((2 - 0.3 - 0.0001, 4 + 0.3 + 0.0001))


def test_curve_rules_in_order_and_closed_at_the_maximum():
    x = np.linspace(0, 10, 30)[:, None]
    inf = float("inf")
    rules = [rule(-inf, 4, 1.0), rule(4, 10, 2.0), rule(6, 8, 3.0), rule(20, 30, 9.0)]
    rec = make_record(x, [region(6, 8, test=3.0)], rules=rules, threshold=1.5)
    plot_weakspot(envelope(rec), grid=11)
    # Points 0..10: [-inf, 4) -> 1; [4, 10] closed at the maximum -> 2; [6, 8) over it -> 3.
    assert list(plt.gcf().axes[0].lines[0].get_ydata()) == [1] * 4 + [2] * 2 + [3] * 2 + [2] * 3


def test_curve_gap_drops_to_zero_and_counts_in_the_range():
    x = np.linspace(0, 10, 30)[:, None]
    rec = make_record(x, [region(5, 10, test=2.0)], rules=[rule(5, 10, 2.0)], threshold=1.0)
    plot_weakspot(envelope(rec), grid=11)
    ax_main = plt.gcf().axes[0]
    assert list(ax_main.lines[0].get_ydata()) == [0] * 5 + [2] * 6
    assert ax_main.get_ylim() == pytest.approx((-0.3001, 2.3001))


@pytest.mark.parametrize("empty", [{"values": float("nan"), "counts": 0}, {"values": float("nan"), "counts": 7}])
def test_empty_cell_does_not_break_the_limits(empty):
    # An ensemble cell without samples: no mean score, a gap in the curve.
    x = np.linspace(0, 10, 30)[:, None]
    rules = [rule(0, 4, 2.0), {"splits": {"f0": {"lb": 4, "ub": 6}}, **empty}, rule(6, 10, 3.0)]
    stats = [region(6, 10, test=3.0), region(4, 6, test=float("nan"))]
    rec = make_record(x, stats, rules=rules, threshold=2.5)
    plot_weakspot(envelope(rec), grid=11)
    ax_main = plt.gcf().axes[0]
    ydata = np.asarray(ax_main.lines[0].get_ydata())
    assert np.isnan(ydata[4:6]).all() and not np.isnan(ydata[:4]).any() and not np.isnan(ydata[6:]).any()
    lo, hi = ax_main.get_ylim()
    assert np.isfinite([lo, hi]).all()
    assert (lo, hi) == pytest.approx((2 - 0.15 - 0.0001, 3 + 0.15 + 0.0001))
    # The second region sits in the empty cell: its number still has a place.
    assert [t.get_text() for t in ax_main.texts] == ["0", "1"]
    assert all(np.isfinite(t.xy).all() for t in ax_main.texts)


def test_empty_bin_is_a_gap_in_the_line():
    # A histogram bin without samples carries the value 0 and no count: it holds no score to draw.
    x = np.linspace(0, 10, 30)[:, None]
    rules = [rule(0, 4, 2.0), rule(4, 6, 0, counts=0), rule(6, 10, 3.0)]
    rec = make_record(x, [region(6, 10, test=3.0)], rules=rules, threshold=2.5)
    plot_weakspot(envelope(rec), grid=11)
    ydata = np.asarray(plt.gcf().axes[0].lines[0].get_ydata())
    np.testing.assert_array_equal(ydata, [2] * 4 + [np.nan] * 2 + [3] * 5)


# Rows at 0 .. 6; rules cover [0, 2) and [5, 6] (closed at the maximum), a box without rows
# covers [4, 5), and [2, 4) is covered by no rule.
BARE_X = np.array([0.0, 0.4, 1.1, 1.9, 2.2, 2.9, 3.7, 5.2, 5.6, 6.0])


@pytest.mark.parametrize("scores", [np.arange(10.0) ** 2, np.linspace(-3, 4, 10)])
def test_curve_point_is_its_own_rows_score_and_no_rows_is_a_gap(scores):
    left, right, bare = BARE_X < 2, BARE_X >= 5, (BARE_X >= 2) & (BARE_X < 4)
    rules = [rule(0, 2, scores[left].mean(), counts=int(left.sum())), rule(4, 5, 0, counts=0),
             rule(5, 6, scores[right].mean(), counts=int(right.sum()))]
    rec = make_record(BARE_X[:, None], [region(5, 6, test=scores[right].mean())], rules=rules, scores=scores,
                      threshold=float(scores.mean()))
    plot_weakspot(envelope(rec), grid=61)
    line = plt.gcf().axes[0].lines[0]
    xgrid, ydata = np.asarray(line.get_xdata()), np.asarray(line.get_ydata())
    # Each grid point's bin, scored by numpy over the rows that bin holds.
    expect = np.full(61, np.nan)
    for lb, ub, rows in ((0, 2, left), (2, 4, bare), (5, 6, right)):
        at = (xgrid >= lb) & ((xgrid <= ub) if ub == 6 else (xgrid < ub))
        expect[at] = scores[rows].mean()
    np.testing.assert_allclose(ydata, expect, rtol=1e-12)
    assert np.isnan(ydata[(xgrid >= 4) & (xgrid < 5)]).all()
    assert not (ydata == 0).any()


def test_all_rules_empty_keeps_the_threshold_in_view():
    x = np.linspace(0, 10, 30)[:, None]
    rec = make_record(x, [region(0, 10, test=float("nan"))], rules=[rule(0, 10, float("nan"), counts=0)],
                      threshold=0.7)
    plot_weakspot(envelope(rec), grid=11)
    ax_main = plt.gcf().axes[0]
    assert ax_main.get_ylim() == pytest.approx((0.6999, 0.7001))
    assert np.isfinite(ax_main.texts[0].xy).all()


@pytest.mark.parametrize("use_test, height", [(True, 0.8), (False, 0.4)])
def test_region_numbers_follow_the_searched_side(use_test, height):
    x = np.linspace(0, 10, 30)[:, None]
    rec = make_record(x, [region(2, 4, test=0.8, train=0.4)], rules=[rule(0, 5, 0.2), rule(5, 10, 1.2)],
                      use_test=use_test, threshold=0.5)
    plot_weakspot(envelope(rec), grid=50)
    t = plt.gcf().axes[0].texts[0]
    assert t.xy == pytest.approx((3.0, height + 0.02 * 1.0))


def test_region_narrower_than_the_grid_keeps_its_number():
    # With 5 grid points a 0.1-wide region covers none: its number still stands over it.
    x = np.linspace(0, 10, 30)[:, None]
    rec = make_record(x, [region(6.3, 6.4, test=2.0)], rules=[rule(0, 6.3, 0.1), rule(6.3, 6.4, 2.0),
                                                               rule(6.4, 10, 0.1)], threshold=1.0)
    plot_weakspot(envelope(rec), grid=5)
    t = plt.gcf().axes[0].texts[0]
    assert t.get_text() == "0" and t.xy[0] == pytest.approx(6.3 + 0.055 - 0.1)


@pytest.mark.parametrize("sign, labels", [(-1, ["Below threshold", "Above threshold"]),
                                          (1, ["Above threshold", "Below threshold"])])
def test_legend_and_weak_share(one_record, sign, labels):
    one_record["_sign"] = sign
    plot_weakspot(envelope(one_record), grid=40)
    ax_bottom = plt.gcf().axes[1]
    assert [t.get_text() for t in ax_bottom.get_legend().get_texts()] == labels
    c, scores = one_record["x"][:, 0], one_record["scores"]
    density, edges = np.histogram(c, bins=10, density=True)
    share = binned_statistic(c, sign * scores <= sign * 0.5, statistic="mean", bins=edges).statistic
    light, dark = bars(ax_bottom)
    np.testing.assert_array_equal([r.get_height() for r in light], density)
    np.testing.assert_array_equal([r.get_height() for r in dark], density * share)
    assert all(r.get_facecolor() == LIGHT for r in light) and all(r.get_facecolor() == DARK for r in dark)


@pytest.mark.parametrize("values, n_bins, expected", [(3, 10, 3), (50, 10, 10), (50, 4, 4)])
def test_bin_count(values, n_bins, expected):
    c = np.repeat(np.arange(values, dtype=float), 3)
    rec = make_record(c[:, None], [region(0, 1)], rules=[rule(0, values, 1.0)], n_bins=n_bins)
    plot_weakspot(envelope(rec), grid=20)
    light, _ = bars(plt.gcf().axes[1])
    assert len(light) == expected


@pytest.mark.parametrize("fidx", [(0,), (0, 1)])
def test_single_value_feature_bar_is_as_wide_as_its_bin(fidx):
    x = np.column_stack([np.full(20, 5.0), np.linspace(0, 1, 20)])
    rec = make_record(x, [region(5, 5, 0, 0.5)], fidx=fidx, rules=[rule(5, 5, 1.5)], scores=np.arange(20.0),
                      threshold=10.0)
    with np.errstate(all="raise"):
        plot_weakspot(envelope(rec), grid=30)
    light, dark = bars(plt.gcf().axes[1])
    assert len(light) == 1 and (light[0].get_x(), light[0].get_width()) == (4.5, 1.0)
    assert dark[0].get_height() == pytest.approx(light[0].get_height() * 10 / 20)


@pytest.mark.parametrize("fidx", [(0,), (0, 1)])
def test_feature_names_that_are_not_text(fidx):
    x = np.column_stack([np.linspace(0, 1, 40), np.linspace(5, 6, 40)])
    rec = make_record(x, [region(0, 0.5, 5, 5.5)], fidx=fidx, rules=[rule(0, 0.5, 1.0)], names=[7, ("b", 2)])
    plot_weakspot(envelope(rec), grid=30)
    axes = plt.gcf().axes
    assert axes[1].get_xlabel() == "7"
    if len(fidx) == 2:
        assert axes[2].get_ylabel() == "('b', 2)"


# ------------------------------------------------------------- two-feature view


def test_region_narrower_than_the_grid_still_shows():
    x = np.column_stack([np.arange(10.0), np.arange(10.0)])
    stats = [region(0, 9, 0, 9), region(4.2, 4.6, 5, 9), region(6.3, 6.4, 6.3, 6.4)]
    rec = make_record(x, stats, fidx=(0, 1))
    plot_weakspot(envelope(rec), grid=10)
    ax_main = plt.gcf().axes[0]
    img = np.asarray(ax_main.images[0].get_array())
    assert (img[9 - np.arange(5, 10), 4] == 2).all()  # the grid column nearest 4.2 .. 4.6
    assert img[9 - 6, 6] == 3  # painted over the large region that holds it
    assert (img == 1).sum() == 100 - 5 - 1
    assert [t.get_text() for t in ax_main.texts] == ["0", "1", "2"]
    assert all(np.isfinite(t.xy).all() for t in ax_main.texts)


def test_overlaps_colours_and_labels():
    x = np.column_stack([np.linspace(0, 1, 50), np.linspace(0, 1, 50), np.linspace(2, 3, 50)])
    stats = [region(0, 1, 2, 3)] + [region(0.1 * k, 0.1 * k + 0.1, 2, 2.5) for k in range(1, 7)]
    rec = make_record(x, stats, fidx=(0, 2, 1))  # drawn from its first two entries
    plot_weakspot(envelope(rec), grid=100)
    fig = plt.gcf()
    ax_main, ax_bottom, ax_left = fig.axes
    img = np.asarray(ax_main.images[0].get_array())
    x1 = np.linspace(0, 1, 100)
    for k in range(1, 7):
        cols = np.where((x1 >= 0.1 * k) & (x1 < 0.1 * k + 0.1))[0]
        assert (img[-1, cols[1:-1]] == k % 5 + 1).all()  # the later region shows on the overlap
    assert img[0, 0] == 1
    assert [t.get_text() for t in ax_main.texts] == [str(i) for i in range(7)]
    assert all(t.get_color() == "black" and t.xycoords == "axes fraction" for t in ax_main.texts)
    assert ax_left.get_ylabel() == "X2" and ax_bottom.get_xlabel() == "X0"
    cmap = ax_main.images[0].get_cmap()
    assert cmap.name == "Dark2withWhite" and ax_main.images[0].get_clim() == (-1, 6)
    assert ax_bottom.get_legend() is None and ax_left.get_legend() is None
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    assert ax_left.get_shared_y_axes().joined(ax_left, ax_main)


def test_plot_response_changes_nothing_with_two_features():
    x = np.column_stack([np.linspace(0, 1, 50), np.linspace(0, 1, 50)])
    rec = make_record(x, [region(0, 0.5, 0.5, 1)], fidx=(0, 1), scores=np.linspace(0, 2, 50))
    plot_weakspot(envelope(rec), grid=60)
    plot_weakspot(envelope(rec), grid=60, plot_response=True)
    first, second = (plt.figure(n) for n in plt.get_fignums())
    assert_same_figure(first, second)


# ------------------------------------------------------------- current panel


@pytest.mark.parametrize("fidx, current", [((0,), 1), ((0, 1), 2)])
def test_record_figure_hands_back_each_finished_panel(monkeypatch, fidx, current):
    x = np.column_stack([np.linspace(0, 1, 50), np.linspace(0, 1, 50)])
    rec = make_record(x, [region(0, 0.5, 0, 0.5)], fidx=fidx, rules=[rule(0, 1, 1.0)])
    handed = []
    add_subplot = matplotlib.figure.Figure.add_subplot

    def spy(self, *args, **kwargs):
        if args and isinstance(args[0], matplotlib.axes.Axes):
            handed.append(args[0])
        return add_subplot(self, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "add_subplot", spy)
    plot_weakspot(envelope(rec), grid=20)
    fig = plt.gcf()
    assert handed == ([fig.axes[1]] if len(fidx) == 1 else fig.axes)
    assert plt.gca() is fig.axes[current]


# ------------------------------------------------------------- regions that are no region dicts

# A slicer's own regions changed by hand after a fit, and a search hook that leaves a Series
# among its regions: each reader refuses the region by its position. In a child process, so
# that a crash fails the test rather than killing the test run.
SLICER_REGIONS_SCRIPT = """
import matplotlib
matplotlib.use("Agg")
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression
import orvex.diagnoser.frailty_scan as fs

rng = np.random.default_rng(0)
x = rng.uniform(-1, 1, size=(600, 2))
y = x[:, 0] ** 2 + 0.1 * rng.normal(size=600)
model = LinearRegression().fit(x, y)
sides = (x[:300], y[:300], x[300:], y[300:], ["X0", "X1"])

class SeriesHook(fs.HistogramSlicing):
    def _fit(self, *args):
        fs.HistogramSlicing._fit(self, *args)
        self.weak_region = list(self.weak_region) + [pd.Series(self.weak_region[0])]

s = fs.HistogramSlicing(model, min_support=20)
s.fit(*sides)
n = len(s.weak_region_stats)
s.weak_region_stats.append(pd.Series(s.weak_region_stats[0]))
for call in (lambda: s.global_visualize(grid=20), lambda: s.local_visualize(region_id=n),
             lambda: SeriesHook(model, min_support=20).fit(*sides)):
    try:
        call()
        print("done")
    except Exception as e:
        print(type(e).__name__, n, e.args[0])
"""


def test_slicer_regions_that_are_no_dicts_are_refused_by_position():
    import os
    import subprocess
    import sys

    # Modules built with AddressSanitizer load only where its runtime was preloaded.
    with open("/proc/self/maps") as maps:
        if "libasan" in maps.read():
            pytest.skip("the modules are built with AddressSanitizer; a plain interpreter cannot load them")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", SLICER_REGIONS_SCRIPT], capture_output=True, text=True, env=env,
                         timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    needs = "must be a dict holding the bounds lb1, ub1, lb2 and ub2, not Series"
    n = run.stdout.split()[1]
    assert run.stdout.splitlines() == [f"TypeError {n} weak_region_stats[{n}] {needs}"] * 2 + [
        f"TypeError {n} weak_region[{n}] {needs}"]


# ------------------------------------------------------------- cells of missing rows in sight

def gappy_columns(n=200, share=0.3, seed=4):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, (n, 2))
    x[rng.random(n) < share, 0] = np.nan
    x[rng.random(n) < share, 1] = np.nan
    scores = rng.uniform(0, 1, n) + 4 * np.isnan(x[:, 0])
    return x, scores


def test_weakest_missing_cell_stands_in_its_band_with_its_score_and_rows():
    x, scores = gappy_columns()
    missing = np.isnan(x[:, 0])
    held = ~missing
    rules = [rule(0, 10, scores[held & (x[:, 0] < 10)].mean(), counts=int(held.sum()))]
    cell = {**region(np.nan, np.nan, test=scores[missing].mean()), "#Test": int(missing.sum())}
    rec = make_record(x, [cell], rules=rules, scores=scores, threshold=float(scores.mean()))
    plot_weakspot(envelope(rec), grid=50)
    ax = plt.gcf().axes[0]
    mean, rows = scores[missing].mean(), int(missing.sum())
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [f"0: X0 (missing): MSE {mean:.4g} over {rows} rows"]
    # Its number stands over its score, in the band right of the feature's range, in sight.
    number = next(t for t in ax.texts if t.get_text() == "0")
    (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()
    assert np.nanmax(x[:, 0]) < number.xy[0] < x1 and y0 < mean < number.xy[1] < y1
    assert "(missing)" in [t.get_text() for t in ax.texts]
    bars = [c for c in ax.collections if len(c.get_segments()) == 1 and c.get_segments()[0][0][1] == mean]
    assert len(bars) == 1


def test_missing_cells_as_the_only_weak_regions_show_beside_the_map():
    x, scores = gappy_columns()
    inf = float("inf")
    stats = [region(np.nan, np.nan, -inf, inf, test=4.5), region(-inf, inf, np.nan, np.nan, test=1.0)]
    rec = make_record(x, stats, fidx=(0, 1), scores=scores, threshold=0.8)
    plot_weakspot(envelope(rec), grid=40)
    ax = plt.gcf().axes[0]
    texts = [t.get_text() for t in ax.texts]
    assert texts.count("(missing)") == 2 and {"0", "1"} <= set(texts)
    boxes = [p for p in ax.patches if isinstance(p, matplotlib.patches.Rectangle) and p.get_zorder() == 2]
    assert len(boxes) == 2
    (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()
    top1, top2 = np.nanmax(x[:, 0]), np.nanmax(x[:, 1])
    # Rows missing X0 right of the map, over all of X1; rows missing X1 above it, over all of X0.
    right, above = boxes
    assert right.get_x() > top1 and right.get_x() + right.get_width() < x1
    assert right.get_y() == pytest.approx(np.nanmin(x[:, 1])) and right.get_y() + right.get_height() == pytest.approx(top2)
    assert above.get_y() > top2 and above.get_y() + above.get_height() < y1
    assert above.get_x() == pytest.approx(np.nanmin(x[:, 0]))
    # The marginal panels follow the map's widened range.
    assert plt.gcf().axes[1].get_xlim() == pytest.approx((x0, x1))


@pytest.mark.parametrize("wrap", [lambda r: r, envelope], ids=["bare", "envelope"])
def test_a_diagnose_result_is_refused_naming_the_record_it_takes(data, wrap):
    """A diagnose_result holds the table, not the regions: the drawer says which record it draws
    and that plot_result prints this one, instead of a KeyError."""
    est, trx, tr_y, tex, te_y = data
    ws = fs.WeakSpot(est, feature_names=["age", "income", "debt"], method="histogram", threshold_ratio=1.1,
                     min_support=10)
    ws.fit(trx, tr_y, tex, te_y)
    with pytest.raises(ValueError, match=r"diagnose_plot\(f1, f2\).*plot_result"):
        plot_weakspot(wrap(ws.diagnose_result("age")))
    assert plt.get_fignums() == []
    assert plot_weakspot(wrap(ws.diagnose_plot("age", None))) is None and len(plt.get_fignums()) == 1
