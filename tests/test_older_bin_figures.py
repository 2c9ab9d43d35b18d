"""The older bin figure that the histogram slicer, the density slicer and the histogram
detector share: one refusal for a region off the bins, each caller's own band, title and data."""
import math

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from orvex.diagnoser import frailty_scan as fs
from orvex.diagnoser import gap_probe as gp


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(4)
    x = rng.uniform(-1, 1, (400, 3))
    xt = rng.uniform(-1, 1, (400, 3))
    y = np.sin(3 * x[:, 0]) + x[:, 1] ** 2
    yt = np.sin(3 * xt[:, 0]) + xt[:, 1] ** 2
    return LinearRegression().fit(x, y), x, y, xt, yt


@pytest.fixture
def shown(monkeypatch):
    figs = []
    for module in (fs, gp):
        monkeypatch.setattr(module.plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


NAMES = ["age", "income", "height"]

# kind: (build(model), attribute of the regions, the word naming a region)
DRAWERS = {
    "histogram slicer": (lambda m: fs.HistogramSlicing(m, feature_names=NAMES), "weak_region_stats", "weak"),
    "density slicer": (lambda m: fs.HDRSlicing(m, feature_names=NAMES), "weak_region_stats", "weak"),
    "histogram detector": (lambda m: gp.HistogramDetector(m, feature_names=NAMES), "detected_region_stats",
                           "Overfit"),
    "underfit detector": (lambda m: gp.HistogramDetector(m, feature_names=NAMES, mode="Underfit"),
                          "detected_region_stats", "Underfit"),
}


def fitted(kind, data, features):
    model, x, y, xt, yt = data
    build, attr, word = DRAWERS[kind]
    obj = build(model)
    obj.fit(x, y, xt, yt, features)
    return obj, attr, word


def edges_of(obj):
    return np.asarray(obj.bins if isinstance(obj, fs.HDRSlicing) else obj.bins1d)


def red(collection_or_patch):
    face = collection_or_patch.get_facecolor()
    face = face[0] if np.ndim(face) == 2 else face
    return tuple(face[:3]) == (1.0, 0.0, 0.0)


# ---------------------------------------------------------------- a region off the bins

OFF_EDGE = [
    # kind, features, region, what the refusal says after "the <word> region "
    ("histogram slicer", ["age"], {"lb1": 0.123456, "ub1": 0.5}, "[0.123456, 0.5] of 'age' does not fit the bins"),
    ("histogram detector", ["age"], {"lb1": 0.123456, "ub1": 0.5}, "[0.123456, 0.5] of 'age' does not fit the bins"),
    ("histogram slicer", ["age"], {"lb1": math.nan, "ub1": 0.5}, "[nan, 0.5] of 'age' does not fit the bins"),
    ("histogram detector", ["age"], {"lb1": math.nan, "ub1": 0.5}, "[nan, 0.5] of 'age' does not fit the bins"),
    ("histogram slicer", ["age", "income"], {"lb1": 5.0, "ub1": 6.0, "lb2q": 0.0, "ub2q": 100.0},
     "[5.0, 6.0] of 'age' lies outside the bins"),
    ("density slicer", ["age", "income"], {"lb1": 5.0, "ub1": 6.0, "lb2q": 0.0, "ub2q": 100.0},
     "[5.0, 6.0] of 'age' lies outside the bins"),
    ("histogram detector", ["age", "income"], {"lb1": 5.0, "ub1": 6.0, "lb2q": 0.0, "ub2q": 100.0},
     "[5.0, 6.0] of 'age' lies outside the bins"),
    ("underfit detector", ["age", "income"], {"lb1": -7.0, "ub1": -6.0, "lb2q": 0.0, "ub2q": 100.0},
     "[-7.0, -6.0] of 'age' lies outside the bins"),
    ("histogram detector", ["age", "income"], {"lb1": math.nan, "ub1": 0.0, "lb2q": 0.0, "ub2q": 100.0},
     "[nan, 0.0] of 'age' lies outside the bins"),
]


@pytest.mark.parametrize("kind, features, region, says", OFF_EDGE)
def test_a_region_off_the_bins_is_refused_alike_before_any_figure(data, shown, kind, features, region, says):
    obj, attr, word = fitted(kind, data, features)
    setattr(obj, attr, [region])
    before = plt.get_fignums()
    with pytest.raises(ValueError) as err:
        obj.global_visualize_deprecated()
    assert str(err.value).startswith(f"the {word} region {says} of the last fit")
    assert plt.get_fignums() == before and shown == []


@pytest.mark.parametrize("kind", ["histogram slicer", "histogram detector"])
def test_one_region_off_the_bins_stops_the_figure_even_after_good_ones(data, shown, kind):
    obj, attr, _ = fitted(kind, data, ["age"])
    e = edges_of(obj)
    setattr(obj, attr, [{"lb1": e[1], "ub1": e[3]}, {"lb1": e[1] + 1e-9, "ub1": e[3]}])
    with pytest.raises(ValueError, match="of 'age' does not fit the bins"):
        obj.global_visualize_deprecated()
    assert shown == []


# ---------------------------------------------------------------- one feature

@pytest.mark.parametrize("kind", ["histogram slicer", "histogram detector"])
def test_one_feature_region_of_a_single_valued_feature_paints_its_bar(data, shown, kind):
    model = data[0]
    build, attr, _ = DRAWERS[kind]
    obj = build(model)
    x = np.column_stack([np.full(30, 2.0), np.arange(30.0), np.zeros(30)])
    obj.fidx, obj.x, obj.mode = [0], x, "Overfit"
    obj.bins1d = np.histogram(x[:, 0], bins=1)[1]
    setattr(obj, attr, [{"lb1": 2.0, "ub1": 2.0}])
    assert obj.global_visualize_deprecated() is None
    (bar,) = shown[-1].axes[0].patches
    assert (bar.get_x(), bar.get_width()) == (1.5, 1.0) and red(bar)


@pytest.mark.parametrize("kind, title", [("histogram slicer", "Weak Regions"),
                                         ("histogram detector", "Overfit Regions"),
                                         ("underfit detector", "Underfit Regions")])
def test_one_feature_bars_of_each_region_and_labels(data, shown, kind, title):
    obj, attr, _ = fitted(kind, data, ["age"])
    e = edges_of(obj)
    col = obj.x[:, 0]
    # bounds as the search gives them: inner edges, the outer ones clamped to the data drawn
    setattr(obj, attr, [{"lb1": col.min(), "ub1": e[2]}, {"lb1": e[5], "ub1": e[7]}])
    obj.global_visualize_deprecated()
    ax = shown[-1].axes[0]
    assert [red(p) for p in ax.patches] == [i in (0, 1, 5, 6) for i in range(len(e) - 1)]
    heights = [p.get_height() for p in ax.patches]
    assert heights == list(np.histogram(col, bins=e)[0])
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (title, "age", "Counts")


# ---------------------------------------------------------------- two features

@pytest.mark.parametrize("kind, bands, edged, title", [
    ("histogram slicer", 1, True, "Weak Regions"),
    ("density slicer", 2, False, "Weak Regions"),
    ("histogram detector", 1, False, "Overfit Regions"),
    ("underfit detector", 1, False, "Underfit Regions"),
])
def test_two_feature_bands_of_each_caller(data, shown, kind, bands, edged, title):
    obj, attr, _ = fitted(kind, data, ["age", "income"])
    e = edges_of(obj)
    setattr(obj, attr, [{"lb1": e[1], "ub1": e[2], "lb2q": 25.0, "ub2q": 75.0}])
    obj.global_visualize_deprecated()
    ax = shown[-1].axes[0]
    blue = [c for c in ax.collections if not red(c)]
    assert len(blue) == len(e) - 1 == len(obj.bin_stats)
    for bar, left, right, st in zip(blue, e[:-1], e[1:], obj.bin_stats):
        v = bar.get_paths()[0].vertices
        assert (v[:, 0].min(), v[:, 0].max(), v[:, 1].max()) == pytest.approx((left, right, st["support"]))
    strips = [c for c in ax.collections if red(c)]
    assert len(strips) == bands
    support = obj.bin_stats[1]["support"]
    for strip in strips:
        v = strip.get_paths()[0].vertices
        assert (v[:, 0].min(), v[:, 0].max()) == pytest.approx((e[1], e[2]))
        assert (v[:, 1].min(), v[:, 1].max()) == pytest.approx((0.25 * support, 0.75 * support))
        assert (tuple(strip.get_edgecolor()[0][:3]) == (0.0, 0.0, 0.0)) == edged
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (title, "age", "")


@pytest.mark.parametrize("kind", ["histogram slicer", "density slicer", "histogram detector"])
def test_two_feature_bin_stats_of_another_fit_is_named(data, shown, kind):
    obj, attr, _ = fitted(kind, data, ["age", "income"])
    e = edges_of(obj)
    setattr(obj, attr, [{"lb1": e[1], "ub1": e[2], "lb2q": 0.0, "ub2q": 100.0}])
    obj.bin_stats = obj.bin_stats[:-1]
    with pytest.raises(ValueError, match="bin_stats has .* entries for .* bins"):
        obj.global_visualize_deprecated()
    assert shown == []
