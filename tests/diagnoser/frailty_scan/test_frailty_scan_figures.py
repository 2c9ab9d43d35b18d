"""Figures of BaseSlicing: the region box plot and the weak-region figure."""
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
NO_ID = "This weak regions id does not exist."
LIGHT = matplotlib.colors.to_rgba("#c0dbec")
DARK = matplotlib.colors.to_rgba("#69a5cf")


@pytest.fixture(scope="module")
def estimator():
    return LinearRegression().fit([[0.0], [1.0]], [0.0, 1.0])


def region(lb1, ub1, lb2=None, ub2=None, test=1.0, train=0.5, train_all=(0.1, 0.9), test_all=(1.0, 2.0)):
    r = {"lb1": lb1, "ub1": ub1}
    if lb2 is not None:
        r.update(lb2=lb2, ub2=ub2)
    r.update({"#Train": len(train_all), "#Test": len(test_all),
              "train_MSE All": np.array(train_all), "train_MSE": train,
              "test_MSE All": np.array(test_all), "test_MSE": test, "Gap": test - train})
    return r


def rule(lb, ub, value):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": value, "counts": 1}


def make_slicer(estimator, x, stats, fidx=(0,), rules=(), scores=None, threshold=1.0, sign=-1,
                names=None, n_bins=10, use_test=True, y=None):
    """A BaseSlicing holding the state a fit leaves, set directly."""
    s = fs.BaseSlicing(estimator, n_bins=n_bins)
    x = np.asarray(x, dtype=float)
    s.x = x
    s.y = x[:, 0] if y is None else y
    s.scores = np.zeros(len(x)) if scores is None else np.asarray(scores, dtype=float)
    s.threshold = threshold
    s._sign = sign
    s.feature_names = names if names is not None else [f"X{i}" for i in range(x.shape[1])]
    s.fidx = list(fidx)
    s.rule_list = list(rules)
    s.weak_region = [{k: r[k] for k in ("lb1", "ub1", "lb2", "ub2") if k in r} for r in stats]
    s.weak_region_stats = list(stats)
    s.use_test = use_test
    return s


def curve_from_rules(xgrid, c, rules):
    """The score curve drawn straight from the rules, in numpy."""
    ygrid = np.zeros(len(xgrid))
    for r in rules:
        lb, ub = r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"]
        top = (xgrid <= ub) if ub == c.max() else (xgrid < ub)
        ygrid[np.where((xgrid >= lb) & top)[0]] = r["values"]
    return ygrid


def grid_covered(grid_points, c, lb, ub):
    top = (grid_points <= ub) if ub == c.max() else (grid_points < ub)
    return np.where((grid_points >= lb) & top)[0]


def image_from_regions(x, fidx, stats, grid):
    """The region image drawn straight from the regions, in display orientation."""
    c1, c2 = x[:, fidx[0]], x[:, fidx[1]]
    x1 = np.linspace(c1.min(), c1.max(), grid)
    x2 = np.linspace(c2.min(), c2.max(), grid)
    img = np.zeros((grid, grid)) - 1
    for idx, item in enumerate(stats):
        loc1 = grid_covered(x1, c1, item["lb1"], item["ub1"])
        loc2 = grid_covered(x2, c2, item["lb2"], item["ub2"])
        img[np.ix_(loc1, loc2)] = idx % 5 + 1
    return img.T[::-1]


def weak_share(c, scores, threshold, sign, n_bins):
    """Density, edges and weak share by numpy and scipy."""
    k = min(len(np.unique(c)), n_bins)
    density, bins = np.histogram(c, bins=k, density=True)
    weak = sign * scores <= sign * threshold
    share = binned_statistic(c, weak, statistic="mean", bins=bins).statistic
    return density, bins, share


def bars(ax):
    """(light, dark) rectangles of a weak-share histogram."""
    rects = [p for p in ax.patches if isinstance(p, matplotlib.patches.Rectangle)]
    half = len(rects) // 2
    return rects[:half], rects[half:]


@pytest.fixture
def one_feature(estimator):
    rng = np.random.default_rng(3)
    x = np.column_stack([rng.uniform(0, 10, 300), rng.normal(size=300)])
    x[0, 0], x[1, 0] = 0.0, 10.0
    scores = rng.uniform(0, 2, 300)
    rules = [rule(0, 5, 0.2), rule(5, 10, 0.8), rule(3, 4, 0.6), rule(20, 30, 5.0)]
    stats = [region(2, 4, test=0.7, train=0.3), region(5, 10, test=0.8, train=0.4),
             region(0, 1, test=0.3, train=0.1)]
    return make_slicer(estimator, x, stats, rules=rules, scores=scores, threshold=0.5,
                       names=["age", "income"])


@pytest.fixture
def two_feature(estimator):
    rng = np.random.default_rng(5)
    x = np.column_stack([rng.normal(size=400), rng.uniform(0, 1, 400), rng.uniform(-3, 3, 400)])
    c1, c2 = x[:, 1], x[:, 2]
    stats = [region(0.0, 0.5, c2.min(), 0.0), region(0.5, c1.max(), 0.0, c2.max()),
             region(0.2, 0.7, -1.0, 1.0), region(0.1, 0.2, 2.0, 2.5), region(0.9, c1.max(), -3, -2),
             region(0.0, 0.1, 0.0, 1.0)]
    return make_slicer(estimator, x, stats, fidx=(1, 2), scores=rng.uniform(0, 2, 400), threshold=1.0,
                       names=["n", "p", "q"])


# ------------------------------------------------------------- region box plot


def test_local_visualize_draws_region_scores(estimator, one_feature):
    one_feature.weak_region_stats[2]["train_MSE All"] = np.array([1.0, 2.0, 6.0])
    one_feature.weak_region_stats[2]["test_MSE All"] = np.array([3.0, 5.0])
    assert one_feature.local_visualize(2, figsize=(5, 2)) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (5, 2)
    ax = fig.axes[0]
    assert list(ax.get_yticks()) == [1, 2]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["Train", "Test"]
    assert ax.get_xlabel() == "MSE"
    assert ax.get_title() == "" and ax.get_legend() is None
    # Filled horizontal boxes 0.6 high; the means marked at the right rows.
    assert len([p for p in ax.patches if isinstance(p, matplotlib.patches.PathPatch)]) == 2
    means = sorted((ln.get_ydata()[0], ln.get_xdata()[0]) for ln in ax.lines if ln.get_marker() == "^")
    assert means == [(1, 3.0), (2, 4.0)]
    medians = [ln for ln in ax.lines if len(ln.get_xdata()) == 2 and ln.get_xdata()[0] == ln.get_xdata()[1]
               and np.ptp(ln.get_ydata()) > 0]
    assert any(np.isclose(np.ptp(ln.get_ydata()), 0.6) for ln in medians)


@pytest.mark.filterwarnings("error")
def test_local_visualize_uses_current_boxplot_api(one_feature):
    # `vert` is deprecated: no warning may come out of the box plot.
    one_feature.local_visualize(0)


def test_local_visualize_ids(one_feature):
    assert one_feature.local_visualize(3) == NO_ID
    assert plt.get_fignums() == []
    # Below zero counts from the end.
    one_feature.weak_region_stats[-1]["train_MSE All"] = np.array([7.0, 9.0])
    one_feature.local_visualize(-1)
    means = sorted(ln.get_xdata()[0] for ln in plt.gca().lines if ln.get_marker() == "^")
    assert 8.0 in means
    with pytest.raises(IndexError):
        one_feature.local_visualize(-4)


def test_local_visualize_empty_side_and_score_name(one_feature):
    one_feature.score_name = "FP rate"
    item = one_feature.weak_region_stats[0]
    item["train_FP rate All"], item["test_FP rate All"] = [], np.array([0.5, 0.7])
    one_feature.local_visualize(0)
    ax = plt.gca()
    assert ax.get_xlabel() == "FP rate"
    assert [t.get_text() for t in ax.get_yticklabels()] == ["Train", "Test"]


def test_figures_without_regions(estimator):
    s = make_slicer(estimator, np.zeros((3, 1)), [])
    assert s.global_visualize() == NO_REGIONS
    assert s.global_visualize(grid=-1) == NO_REGIONS
    assert s.local_visualize(0) == NO_ID
    assert plt.get_fignums() == []


def test_figures_before_fit(estimator):
    s = fs.BaseSlicing(estimator)
    with pytest.raises(AttributeError):
        s.global_visualize()
    with pytest.raises(AttributeError):
        s.local_visualize(0)
    assert plt.get_fignums() == []


# ------------------------------------------------------ one-feature weak figure


def test_one_feature_score_panel(one_feature):
    assert one_feature.global_visualize(figsize=(7, 5), grid=997) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (7, 5)
    assert len(fig.axes) == 2
    ax_main, ax_bottom = fig.axes
    c = one_feature.x[:, 0]
    line = ax_main.lines[0]
    xgrid = np.linspace(c.min(), c.max(), 997)
    np.testing.assert_array_equal(line.get_xdata(), xgrid)
    np.testing.assert_array_equal(line.get_ydata(), curve_from_rules(xgrid, c, one_feature.rule_list))
    assert line.get_color() == "black" and line.get_linewidth() == 1
    thr = ax_main.lines[1]
    assert list(thr.get_ydata()) == [0.5, 0.5]
    assert (thr.get_linestyle(), thr.get_linewidth(), thr.get_color()) == ("--", 0.5, "red")
    assert ax_main.get_title() == "Weak Regions" and ax_main.title.get_fontsize() == 15
    assert ax_main.get_ylabel() == "MSE"
    assert all(t.get_text() == "" for t in ax_main.get_xticklabels())
    # Row heights 2 : 1, the score panel above.
    assert ax_main.get_position().y0 > ax_bottom.get_position().y1
    assert ax_main.get_position().height == pytest.approx(2 * ax_bottom.get_position().height, rel=1e-6)


def test_one_feature_default_grid(one_feature):
    one_feature.global_visualize()
    assert len(plt.gcf().axes[0].lines[0].get_xdata()) == 1000


@pytest.mark.parametrize("threshold, expected", [(0.5, (0.1099, 0.8901)), (1.0, (0.0799, 1.1201))])
def test_one_feature_score_range(estimator, threshold, expected):
    x = np.linspace(0, 10, 50)[:, None]
    s = make_slicer(estimator, x, [region(0, 5)], rules=[rule(0, 5, 0.2), rule(5, 10, 0.8)],
                    threshold=threshold)
    s.global_visualize(grid=101)
    assert plt.gcf().axes[0].get_ylim() == pytest.approx(expected, abs=1e-12)


def test_one_feature_flat_score_range(estimator):
    x = np.linspace(0, 10, 50)[:, None]
    s = make_slicer(estimator, x, [region(0, 10)], rules=[rule(0, 10, 0.5)], threshold=0.5)
    s.global_visualize(grid=11)
    assert plt.gcf().axes[0].get_ylim() == pytest.approx((0.4999, 0.5001), abs=1e-12)


@pytest.mark.parametrize("n_bins, integers", [(10, False), (5, True), (10, True)])
def test_one_feature_weak_share_histogram(estimator, n_bins, integers):
    rng = np.random.default_rng(11)
    c = rng.integers(0, 11, 500).astype(float) if integers else rng.normal(size=500)
    scores = rng.integers(0, 3, 500).astype(float)  # many scores equal the threshold
    s = make_slicer(estimator, c[:, None], [region(c.min(), c.max())], rules=[rule(c.min(), c.max(), 1.0)],
                    scores=scores, threshold=1.0, n_bins=n_bins)
    s.global_visualize(grid=50)
    ax_bottom = plt.gcf().axes[1]
    density, edges, share = weak_share(c, scores, 1.0, -1, n_bins)
    light, dark = bars(ax_bottom)
    centers = (edges[1:] + edges[:-1]) / 2
    width = centers[1] - centers[0]
    assert len(light) == len(dark) == len(density)
    np.testing.assert_array_equal([r.get_height() for r in light], density)
    np.testing.assert_array_equal([r.get_height() for r in dark], density * share)
    np.testing.assert_allclose([r.get_x() + r.get_width() / 2 for r in light], centers, rtol=0, atol=1e-12)
    assert all(r.get_width() == width for r in light + dark)
    assert all(r.get_facecolor() == LIGHT for r in light) and all(r.get_facecolor() == DARK for r in dark)
    assert all(r.get_edgecolor() == (0, 0, 0, 1) for r in light + dark)
    assert ax_bottom.get_xlabel() == "X0" and ax_bottom.get_ylabel() == "Density"


def test_one_feature_two_values_make_two_bins(estimator):
    c = np.array([0.0, 1.0, 1.0, 0.0, 1.0])
    s = make_slicer(estimator, c[:, None], [region(0, 1)], rules=[rule(0, 1, 1.0)],
                    scores=[1, 0, 2, 0, 1], threshold=1.0, sign=1)
    s.global_visualize(grid=20)
    light, dark = bars(plt.gcf().axes[1])
    assert [r.get_x() + r.get_width() / 2 for r in light] == [0.25, 0.75]
    assert [r.get_width() for r in light] == [0.5, 0.5]
    # Sign +1: weak at or below the threshold (both samples of the first bin, two of three).
    assert [r.get_height() for r in light] == [0.8, pytest.approx(1.2)]
    assert [r.get_height() for r in dark] == [0.8, pytest.approx(2 / 3 * 1.2)]


def test_one_feature_empty_bin_has_no_weak_bar(estimator):
    c = np.array([0.0, 0.5, 1.0, 9.0, 10.0])
    s = make_slicer(estimator, c[:, None], [region(0, 10)], rules=[rule(0, 10, 1.0)],
                    scores=[5, 5, 5, 5, 5], threshold=1.0, n_bins=4)
    s.global_visualize(grid=20)
    light, dark = bars(plt.gcf().axes[1])
    assert light[1].get_height() == 0 and np.isnan(dark[1].get_height())
    assert dark[0].get_height() == light[0].get_height()  # every sample weak


@pytest.mark.parametrize("sign, labels", [(-1, ["Below threshold", "Above threshold"]),
                                          (1, ["Above threshold", "Below threshold"])])
def test_one_feature_legend(one_feature, sign, labels):
    one_feature._sign = sign
    one_feature.global_visualize(grid=50)
    legend = plt.gcf().axes[1].get_legend()
    assert [t.get_text() for t in legend.get_texts()] == labels
    assert legend.get_texts()[0].get_fontsize() == 9  # at least 9 px where a board shows it
    assert [h.get_facecolor() for h in legend.legend_handles] == [LIGHT, DARK]


def test_one_feature_region_labels(one_feature):
    one_feature.global_visualize(grid=200)
    ax_main = plt.gcf().axes[0]
    texts = ax_main.texts
    assert [t.get_text() for t in texts] == ["0", "1", "2"]
    assert all(t.get_color() == "red" for t in texts)
    ygrid = ax_main.lines[0].get_ydata()
    span = ygrid.max() - ygrid.min()
    # lb1 2, ub1 4 on a feature from 0 to 10: 2 + 0.55 * 2 - 0.1.
    assert texts[0].xy == pytest.approx((3.0, 0.7 + 0.02 * span))
    assert texts[2].xy == pytest.approx((0.55 - 0.1, 0.3 + 0.02 * span))


def test_one_feature_labels_follow_searched_side(one_feature):
    one_feature.use_test = False
    one_feature.global_visualize(grid=200)
    ax_main = plt.gcf().axes[0]
    span = np.ptp(ax_main.lines[0].get_ydata())
    assert ax_main.texts[1].xy[1] == pytest.approx(0.4 + 0.02 * span)


def test_one_feature_label_without_searched_mean(one_feature):
    # A region with no rows on the searched side still gets its number, on the curve.
    one_feature.weak_region_stats[1]["test_MSE"] = float("nan")
    one_feature.global_visualize(grid=201)
    ax_main = plt.gcf().axes[0]
    span = np.ptp(ax_main.lines[0].get_ydata())
    assert np.isfinite(ax_main.texts[1].xy).all()
    assert ax_main.texts[1].xy[1] == pytest.approx(0.8 + 0.02 * span)


def test_one_feature_response_overlay(one_feature):
    one_feature.global_visualize(grid=50)
    assert len(plt.gcf().axes) == 2
    plt.close("all")
    one_feature.global_visualize(grid=50, plot_response=True)
    fig = plt.gcf()
    assert len(fig.axes) == 3
    ax2 = fig.axes[2]
    c = one_feature.x[:, 0]
    xy = lowess(np.ravel(one_feature.y), c, frac=0.1)
    line = ax2.lines[0]
    np.testing.assert_allclose(line.get_xdata(), xy[:, 0])
    np.testing.assert_allclose(line.get_ydata(), xy[:, 1])
    assert (line.get_color(), line.get_linewidth(), line.get_alpha()) == ("blue", 1, 0.8)
    assert ax2.get_ylabel() == "Response Value" and ax2.yaxis.label.get_color() == "blue"
    assert fig.axes[0].yaxis.label.get_color() == "black"


def test_one_feature_axes_share_limits_not_labels(one_feature):
    one_feature.global_visualize(grid=50)
    fig = plt.gcf()
    ax_main, ax_bottom = fig.axes
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    ax_bottom.set_xlim(2, 3)
    assert ax_main.get_xlim() == (2, 3)
    fig.canvas.draw()
    assert any(t.get_text() for t in ax_bottom.get_xticklabels())
    assert all(t.get_visible() for t in ax_bottom.get_xticklabels())


def test_axes_join_prefers_the_old_call_where_it_exists(one_feature, monkeypatch):
    calls = []

    class View:
        def join(self, a, b):
            calls.append((a, b))
            a._shared_axes["x"].join(a, b)

    monkeypatch.setattr(matplotlib.axes.Axes, "get_shared_x_axes", lambda self: View(), raising=False)
    one_feature.global_visualize(grid=50)
    ax_main, ax_bottom = plt.gcf().axes
    assert calls == [(ax_bottom, ax_main)]


def test_one_feature_rule_without_split_spans_the_feature(estimator):
    # A tree without any split leaves one rule with empty splits.
    x = np.linspace(-1, 4, 30)[:, None]
    s = make_slicer(estimator, x, [region(-1, 4)], rules=[{"splits": {}, "values": 3.0, "counts": 30}],
                    threshold=2.0)
    s.global_visualize(grid=40)
    ydata = plt.gcf().axes[0].lines[0].get_ydata()
    assert list(ydata) == [3.0] * 40


def test_one_feature_open_rule_sides(estimator):
    x = np.linspace(0, 10, 30)[:, None]
    inf = float("inf")
    s = make_slicer(estimator, x, [region(0, 4)], rules=[rule(-inf, 4, 1.0), rule(4, inf, 2.0)])
    s.global_visualize(grid=11)
    assert list(plt.gcf().axes[0].lines[0].get_ydata()) == [1.0] * 4 + [2.0] * 7


def test_one_feature_single_value_feature(estimator):
    x = np.full((20, 1), 5.0)
    s = make_slicer(estimator, x, [region(5, 5)], rules=[rule(5, 5, 1.5)], scores=np.arange(20.0),
                    threshold=10.0)
    s.global_visualize(grid=30)
    ax_main, ax_bottom = plt.gcf().axes
    assert list(ax_main.lines[0].get_ydata()) == [1.5] * 30
    light, dark = bars(ax_bottom)
    # One bin from 4.5 to 5.5: the bar is as wide as the bin.
    assert len(light) == 1 and light[0].get_width() == 1.0 and light[0].get_x() == 4.5
    assert dark[0].get_height() == pytest.approx(light[0].get_height() * 10 / 20)


# ------------------------------------------------------ two-feature weak figure


def test_two_feature_region_map(two_feature):
    assert two_feature.global_visualize(grid=300) is None
    fig = plt.gcf()
    assert len(fig.axes) == 3
    ax_main = fig.axes[0]
    c1, c2 = two_feature.x[:, 1], two_feature.x[:, 2]
    image = ax_main.images[0]
    np.testing.assert_array_equal(np.asarray(image.get_array()),
                                  image_from_regions(two_feature.x, [1, 2], two_feature.weak_region_stats, 300))
    assert image.get_extent() == [c1.min(), c1.max(), c2.min(), c2.max()]
    assert image.get_clim() == (-1, 6)
    cmap = image.get_cmap()
    assert cmap.name == "Dark2withWhite" and cmap.N == 6
    dark2 = plt.get_cmap("Dark2").colors
    assert [tuple(cmap(i)[:3]) for i in range(6)] == [(1.0, 1.0, 1.0)] + [pytest.approx(c) for c in dark2[:5]]
    assert ax_main.get_title() == "Weak Regions" and ax_main.title.get_fontsize() == 15
    assert all(t.get_text() == "" for t in ax_main.get_xticklabels() + ax_main.get_yticklabels())


def test_two_feature_labels_and_colours(two_feature):
    two_feature.global_visualize(grid=300)
    ax_main = plt.gcf().axes[0]
    texts = ax_main.texts
    assert [t.get_text() for t in texts] == ["0", "1", "2", "3", "4", "5"]
    assert all(t.get_color() == "black" and t.xycoords == "axes fraction" for t in texts)
    c1, c2 = two_feature.x[:, 1], two_feature.x[:, 2]
    x1, x2 = np.linspace(c1.min(), c1.max(), 300), np.linspace(c2.min(), c2.max(), 300)
    for t, item in zip(texts, two_feature.weak_region_stats):
        loc1 = grid_covered(x1, c1, item["lb1"], item["ub1"])
        loc2 = grid_covered(x2, c2, item["lb2"], item["ub2"])
        assert t.xy == pytest.approx(((np.mean(loc1) - 0.010 * 300) / 300, (np.mean(loc2) - 0.015 * 300) / 300))
    # Regions 0 and 5 share colour 1.
    img = np.asarray(ax_main.images[0].get_array())
    assert set(np.unique(img)) <= {-1, 1, 2, 3, 4, 5}


def test_two_feature_marginal_histograms(two_feature):
    two_feature.global_visualize(grid=100, plot_response=True)  # no overlay in this layout
    fig = plt.gcf()
    assert len(fig.axes) == 3
    ax_main, ax_bottom, ax_left = fig.axes
    c1, c2 = two_feature.x[:, 1], two_feature.x[:, 2]
    for ax, c, horizontal in ((ax_bottom, c1, False), (ax_left, c2, True)):
        density, edges, share = weak_share(c, two_feature.scores, 1.0, -1, 10)
        light, dark = bars(ax)
        centers = (edges[1:] + edges[:-1]) / 2
        size = (lambda r: r.get_width()) if horizontal else (lambda r: r.get_height())
        thick = (lambda r: r.get_height()) if horizontal else (lambda r: r.get_width())
        np.testing.assert_array_equal([size(r) for r in light], density)
        np.testing.assert_array_equal([size(r) for r in dark], density * share)
        assert all(thick(r) == centers[1] - centers[0] for r in light + dark)
        assert all(r.get_facecolor() == LIGHT for r in light) and all(r.get_facecolor() == DARK for r in dark)
    assert ax_bottom.get_xlabel() == "p" and ax_left.get_ylabel() == "q"
    assert ax_bottom.get_xlim() == ax_main.get_xlim() == (c1.min(), c1.max())
    assert ax_left.get_ylim() == ax_main.get_ylim() == (c2.min(), c2.max())
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    assert ax_left.get_shared_y_axes().joined(ax_left, ax_main)
    assert all(t.get_text() == "" for t in ax_bottom.get_yticklabels() + ax_left.get_xticklabels())
    assert ax_bottom.get_legend() is None and ax_left.get_legend() is None
    fig.canvas.draw()
    assert any(t.get_text() for t in ax_bottom.get_xticklabels())
    assert any(t.get_text() for t in ax_left.get_yticklabels())
    # Layout: map top right, bottom histogram below it, left histogram beside it.
    main, bottom, left = (a.get_position() for a in fig.axes)
    assert bottom.y1 < main.y0 and left.x1 < main.x0
    assert bottom.x0 == pytest.approx(main.x0) and left.y0 == pytest.approx(main.y0)


def test_two_feature_region_narrower_than_grid_spacing_shows(estimator):
    x = np.column_stack([np.arange(10.0), np.arange(10.0)])
    stats = [region(0, 3, 0, 3), region(4.2, 4.6, 5, 9), region(6.3, 6.4, 6.3, 6.4)]
    s = make_slicer(estimator, x, stats, fidx=(0, 1))
    s.global_visualize(grid=10)
    ax_main = plt.gcf().axes[0]
    img = np.asarray(ax_main.images[0].get_array())
    rows = lambda i2: 9 - np.asarray(i2)  # display rows run from the top
    assert (img[rows(range(5, 10)), 4] == 2).all()  # nearest grid point of 4.2..4.6 along feature 1
    assert img[rows(6), 6] == 3
    assert [t.get_text() for t in ax_main.texts] == ["0", "1", "2"]
    assert all(np.isfinite(t.xy).all() for t in ax_main.texts)
    assert ax_main.texts[1].xy == pytest.approx(((4 - 0.1) / 10, (7 - 0.15) / 10))


def test_two_feature_single_value_feature(estimator):
    x = np.column_stack([np.full(30, 2.0), np.linspace(0, 1, 30)])
    s = make_slicer(estimator, x, [region(2, 2, 0, 0.5)], fidx=(0, 1), scores=np.ones(30))
    with np.errstate(all="raise"):
        s.global_visualize(grid=20)
    ax_main, ax_bottom, _ = plt.gcf().axes
    light, _ = bars(ax_bottom)
    assert len(light) == 1 and light[0].get_width() == 1.0
    assert ax_main.get_xlim() == ax_bottom.get_xlim() == (1.5, 2.5)
    img = np.asarray(ax_main.images[0].get_array())
    assert (img[rows_for_lower_half(20)] == 1).all()


def rows_for_lower_half(grid):
    # Feature-2 points 0 .. 0.5 (exclusive) are the bottom rows of the image.
    x2 = np.linspace(0, 1, grid)
    return slice(grid - np.count_nonzero(x2 < 0.5), grid)


# ------------------------------------------------------------- bad input


@pytest.mark.parametrize("grid", [0, -3, 2.5, 1000.0, "100", True, None, 10**7 + 1, 10**40])
def test_one_feature_grid_must_be_a_positive_integer(one_feature, grid):
    with pytest.raises(ValueError, match="grid must be a positive integer"):
        one_feature.global_visualize(grid=grid)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("grid", [0, 4001, 7.0])
def test_two_feature_grid_is_capped(two_feature, grid):
    with pytest.raises(ValueError, match="at most 4000 for a two-feature figure"):
        two_feature.global_visualize(grid=grid)
    assert plt.get_fignums() == []


def test_grid_accepts_numpy_integers(two_feature):
    two_feature.global_visualize(grid=np.int64(40))
    assert np.asarray(plt.gcf().axes[0].images[0].get_array()).shape == (40, 40)


def test_feature_with_inf_is_refused_cleanly(one_feature):
    one_feature.x[5, 0] = np.inf
    with pytest.raises(ValueError, match="'age' holds infinite values"):
        one_feature.global_visualize(grid=50)
    assert plt.get_fignums() == []
    # a missing value is drawn apart: the bars are of the values present
    one_feature.x[5, 0] = np.nan
    one_feature.global_visualize(grid=50)
    assert plt.get_fignums()


def test_scores_must_align_with_rows(two_feature):
    two_feature.scores = two_feature.scores[:-1]
    with pytest.raises(ValueError, match="scores hold 399 values"):
        two_feature.global_visualize(grid=50)
    assert plt.get_fignums() == []


def test_region_without_second_bounds_is_a_key_error(two_feature):
    del two_feature.weak_region_stats[0]["ub2"]
    with pytest.raises(KeyError):
        two_feature.global_visualize(grid=50)


@pytest.mark.parametrize("fidx", [(0,), (0, 1)])
def test_feature_names_that_are_not_text(estimator, fidx):
    x = np.column_stack([np.linspace(0, 1, 40), np.linspace(5, 6, 40)])
    stats = [region(0, 0.5, 5, 5.5)]
    s = make_slicer(estimator, x, stats, fidx=fidx, rules=[rule(0, 0.5, 1.0)], names=[10, ("b", 2)])
    s.global_visualize(grid=30)
    axes = plt.gcf().axes
    assert axes[1].get_xlabel() == "10"
    if len(fidx) == 2:
        assert axes[2].get_ylabel() == "('b', 2)"


# ------------------------------------------------------------- through fit


class BinSlicer(fs.BaseSlicing):
    """A small histogram search: equal-width bins on one feature, or a grid on two."""

    def _fit(self, x, y, scores, fnames):
        self.x, self.y, self.scores = x, y, scores
        if self.threshold is None:
            self.threshold = self.threshold_ratio * np.mean(scores)
        self.feature_names = ["a", "b", "c"] if self.feature_names is None else list(self.feature_names)
        self.fidx = [self.feature_names.index(n) for n in fnames]
        self.rule_list, self.weak_region = [], []
        arr = np.asarray(x)
        c = arr[:, self.fidx[0]]
        edges = np.histogram(c, bins=self.n_bins)[1]
        for i in range(len(edges) - 1):
            last = i == len(edges) - 2
            if len(self.fidx) == 1:
                self.rule_list += self.get_rule_list(c, scores, edges[i], edges[i + 1], right=last)
                self.weak_region += self.evaluate_slice(c, scores, edges[i], edges[i + 1], right=last)
                continue
            inside = (c >= edges[i]) & ((c <= edges[i + 1]) if last else (c < edges[i + 1]))
            c2 = arr[:, self.fidx[1]]
            e2 = np.histogram(c2, bins=3)[1]
            for j in range(3):
                args = (c2[inside], scores[inside], edges[i], edges[i + 1], e2[j], e2[j + 1])
                self.rule_list += self.get_rule_list(*args, right=j == 2)
                self.weak_region += self.evaluate_slice(*args, right=j == 2)


@pytest.fixture
def fitted_data():
    rng = np.random.default_rng(1)
    x = rng.uniform(0, 10, size=(600, 3))
    y = x[:, 0] + np.where(x[:, 0] > 7, rng.normal(0, 3, 600), 0.0)
    return LinearRegression().fit(x, y), x, y


@pytest.mark.parametrize("fnames", [["a"], ["a", "b"]])
def test_figures_after_fit(fitted_data, fnames):
    est, x, y = fitted_data
    s = BinSlicer(est, n_bins=8)
    table = s.fit(x[:300], y[:300], pd.DataFrame(x[300:], index=np.arange(300) * 7), y[300:], fnames)
    assert isinstance(table, pd.DataFrame) and len(table) > 0
    assert s.global_visualize(grid=120, plot_response=True) is None
    fig = plt.gcf()
    assert len(fig.axes) == 3
    assert [t.get_text() for t in fig.axes[0].texts] == [str(i) for i in range(len(table))]
    plt.close("all")
    assert s.local_visualize(len(table) - 1) is None
    means = sorted(ln.get_xdata()[0] for ln in plt.gca().lines if ln.get_marker() == "^")
    last = s.weak_region_stats[-1]
    assert means == pytest.approx(sorted([last["train_MSE"], last["test_MSE"]]))
    assert s.local_visualize(len(table)) == NO_ID


def test_figures_do_not_change_the_slicer(fitted_data):
    est, x, y = fitted_data
    s = BinSlicer(est, n_bins=6)
    s.fit(x[:300], y[:300], x[300:], y[300:], ["a", "b"])
    before = s.diagnose_weakspot()
    keys = {k: (list(v) if isinstance(v, list) else v) for k, v in before.items()}
    s.global_visualize(grid=60)
    s.local_visualize(0)
    after = s.diagnose_weakspot()
    for k in ("weak_region_stats", "fidx", "rule_list", "feature_names"):
        assert after[k] == keys[k]
    assert after["threshold"] == keys["threshold"]


def test_figure_saves(fitted_data, tmp_path):
    est, x, y = fitted_data
    s = BinSlicer(est, n_bins=8)
    s.fit(x[:300], y[:300], x[300:], y[300:], ["a", "b"])
    s.global_visualize(grid=400)
    plt.gcf().savefig(tmp_path / "two.png")
    assert (tmp_path / "two.png").stat().st_size > 0


# ------------------------------------------------------------- a failing drawing


def squared_bump():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(2000, 3))
    y = x[:, 0] ** 2 + 0.1 * rng.normal(size=2000)
    return LinearRegression().fit(x, y), x, y


def fitted_older(cls, features):
    est, x, y = squared_bump()
    s = cls(est)
    s.fit(x, y, x, y, features)
    assert s.weak_region_stats
    return s


FAILING_FIGURES = {
    "region box plot": lambda one: one.local_visualize(0),
    "HDR, one feature": lambda one: fitted_older(fs.HDRSlicing, ["X0"]).global_visualize_deprecated(grid=50),
    "HDR, two features": lambda one: fitted_older(fs.HDRSlicing, ["X0", "X1"]).global_visualize_deprecated(),
    "histogram": lambda one: fitted_older(fs.HistogramSlicing, ["X0"]).global_visualize_deprecated(),
}


@pytest.mark.parametrize("draw", FAILING_FIGURES.values(), ids=FAILING_FIGURES.keys())
def test_failing_drawing_leaves_no_figure_open(one_feature, draw, monkeypatch):
    plt.figure()  # someone else's figure stays
    before = plt.get_fignums()

    def broken(*args, **kwargs):
        raise RuntimeError("drawing failed")

    monkeypatch.setattr(fs.plt, "xlabel", broken)
    with pytest.raises(RuntimeError, match="drawing failed"):
        draw(one_feature)
    assert plt.get_fignums() == before
