"""Density-region slicing: HDRSlicing, its highest-density intervals and searches."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pytest
from scipy.optimize import brentq
from scipy.stats import percentileofscore
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KernelDensity

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

LEVELS = np.linspace(5, 100, 10)[::-1]


@pytest.fixture
def model():
    return LinearRegression().fit([[0.0], [1.0]], [0.0, 1.0])


def make_slicer(model, fidx=(0,), threshold=1.0, **kw):
    s = fs.HDRSlicing(model, threshold=threshold, **kw)
    s.fidx = list(fidx)
    return s


def reference_hdr(x, prob, bandwidth=0.1, random_state=0, size=500):
    """The highest-density intervals written with scikit-learn, numpy and SciPy,
    listing the exact grid crossings before the bracketed roots."""
    x = np.asarray(x)
    np.random.seed(random_state)
    kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(x.reshape(-1, 1))
    subx = np.random.choice(x.ravel(), size)
    fx = np.exp(kde.score_samples(subx.reshape(-1, 1)))
    grid = np.linspace(x.min() - bandwidth * 5, x.max() + bandwidth * 5, size)

    def func(t, falpha):
        return np.exp(kde.score_samples(np.reshape(t, (-1, 1)))) - falpha

    results, seen = {}, []
    for p in prob:
        if p == 0:
            continue
        falpha = np.quantile(fx, 1 - p / 100)
        if round(falpha, 5) in seen:
            continue
        seen.append(round(falpha, 5))
        fxx = func(grid, falpha)
        if np.all(fxx < 0):
            g = grid[np.argmax(fxx)]
            w = p / falpha / 200
            roots = [g - w, g + w]
        else:
            index = np.where(fxx[:-1] * fxx[1:] < 0)[0]
            roots = list(grid[fxx == 0]) + [brentq(lambda t, f: func(t, f)[0], grid[i], grid[i + 1],
                                                   args=(falpha,)) for i in index]
        results[p] = np.clip(np.array(roots, dtype=float), x.min(), x.max())
    return results


def assert_same_levels(got, want, atol=1e-10):
    assert list(got) == list(want)
    for p in want:
        assert got[p].dtype == np.float64 and got[p].ndim == 1
        np.testing.assert_allclose(got[p], np.sort(want[p]), rtol=0, atol=atol)


def bimodal(n=600, seed=0):
    rng = np.random.default_rng(seed)
    return np.concatenate([rng.normal(0, 1, n * 2 // 3), rng.normal(5, 0.5, n - n * 2 // 3)])


# A sample whose density, at one level, equals the level exactly on the grid point
# 10 while its other crossing lies between grid points (bandwidth 1, 21 grid points
# on the integers -5 .. 15).
GRID_HIT = np.array([0, 10, 1, 3, 4, 8, 4, 1, 3, 6, 8, 8, 10, 2, 9, 0, 6, 3, 2, 7, 3, 6, 2, 1, 8, 4,
                     7, 7, 10, 4, 2, 6, 10, 10, 9, 7, 4, 4, 0, 2], dtype=float)


# ---------------------------------------------------------------- class and construction

def test_class_layout_docstring_and_signature(model):
    cls = fs.HDRSlicing
    assert cls.__bases__ == (fs.BaseSlicing,)
    own = [k for k in vars(cls) if callable(vars(cls)[k])]
    assert own == ["__init__", "hdr", "_fit1d", "_fit2d", "_fit", "global_visualize_deprecated"]
    lines = cls.__doc__.splitlines()
    assert lines[:4] == ["High Density Regions based slicing for analyzing 1D or 2D numerical features.",
                         "Example", "----------", "clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)"]
    assert "fit(train_x, train_y, test_x, test_y" in cls.__doc__ and '["X0", "X1"]' in cls.__doc__
    assert str(inspect.signature(cls)) == (
        "(estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, "
        "kde_subsample_size=500, n_bins=10, score_config=None, random_state=0)")
    assert str(inspect.signature(cls.hdr)) == "(self, x, prob, bandwidth=0.1)"
    assert str(inspect.signature(cls._fit1d)) == "(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)"
    assert str(inspect.signature(cls.global_visualize_deprecated)) == (
        "(self, figsize=(6, 5), grid=1000, plot_response=False)")
    for name in ["fit", "get_index", "get_rule_list", "evaluate_slice", "diagnose_weakspot", "global_visualize"]:
        assert getattr(cls, name) is getattr(fs.BaseSlicing, name)


def test_constructor_positions_and_stored_settings(model):
    s = fs.HDRSlicing(model, None, 1.3, None, 30, 250)
    assert (s.kde_subsample_size, s.n_bins, s.random_state, s.threshold_ratio, s.score_name) == (
        250, 10, 0, 1.3, "MSE")
    assert not hasattr(s, "kde") and not hasattr(s, "fidx")
    s = fs.HDRSlicing(model, n_bins=4, random_state=7, score_config={
        "score_name": "AE", "greater_is_better": False, "score_func": lambda a, b: abs(a - b)})
    assert (s.n_bins, s.random_state, s.score_name, s._sign) == (4, 7, "AE", -1)


def test_python_subclass_follows_the_mro(model):
    class Mine(fs.HDRSlicing):
        def __init__(self, estimator, **kw):
            super().__init__(estimator, kde_subsample_size=50, **kw)
            self.extra = True

    s = Mine(model, min_support=5)
    assert (s.kde_subsample_size, s.min_support, s.extra) == (50, 5, True)


# ---------------------------------------------------------------- hdr

@pytest.mark.parametrize("x, prob, bandwidth", [
    (bimodal(), LEVELS, 0.3),
    (bimodal(900, seed=3), [100, 50, 25.5, 1], 0.8),
    (np.random.default_rng(1).gamma(2.0, 1.0, 400), tuple(LEVELS), 0.5),
    (np.random.default_rng(2).integers(0, 30, size=(20, 15)), LEVELS, 2),  # any shape, integers
])
def test_hdr_matches_sklearn_density_and_brentq(model, x, prob, bandwidth):
    s = fs.HDRSlicing(model)
    got = s.hdr(x, prob, bandwidth=bandwidth)
    assert_same_levels(got, reference_hdr(x, prob, bandwidth))
    kde = s.kde
    assert isinstance(kde, KernelDensity) and (kde.kernel, kde.bandwidth) == ("gaussian", bandwidth)
    np.testing.assert_array_equal(np.asarray(kde.tree_.data).ravel(), np.ravel(x))


def test_hdr_keys_are_the_prob_elements_and_skipped_levels(model):
    s = fs.HDRSlicing(model)
    got = s.hdr(bimodal(), np.array([100.0, 0.0, 50.0]))
    assert list(got) == [100.0, 50.0] and all(type(k) is np.float64 for k in got)
    assert s.hdr(bimodal(), []) == {}
    # two levels rounding to the same density: the first keeps its key
    got = s.hdr(bimodal(), [60, 60.0000001, 40])
    assert list(got) == [60, 40]


def test_hdr_lists_ends_ascending_when_a_grid_point_hits_the_level(model):
    """The grid point where the density equals the level exactly sorts among the roots."""
    s = fs.HDRSlicing(model, kde_subsample_size=21)
    prob = [100 - 5 * k for k in range(20)]
    want = reference_hdr(GRID_HIT, prob, 1.0, size=21)
    assert any(np.any(np.diff(v) < 0) for v in want.values())  # the case occurs
    got = s.hdr(GRID_HIT, prob, bandwidth=1.0)
    assert_same_levels(got, want)
    assert all(np.all(np.diff(v) >= 0) for v in got.values())
    assert 10.0 in got[90]


def test_hdr_constant_sample_keeps_one_level_at_the_constant(model):
    s = fs.HDRSlicing(model)
    got = s.hdr(np.full(40, 3.5), LEVELS)
    assert list(got) == [100.0]
    assert got[100.0].size >= 1 and np.all(got[100.0] == 3.5)
    assert_same_levels(got, reference_hdr(np.full(40, 3.5), LEVELS))


def test_hdr_level_above_the_grid_gives_an_interval_around_the_peak(model):
    # Narrow spikes fall between grid points: no grid point reaches the level.
    x = np.repeat([0.0, 0.31, 1.0], [20, 60, 20])
    s = fs.HDRSlicing(model, kde_subsample_size=50)
    got = s.hdr(x, [100, 40], bandwidth=0.001)
    want = reference_hdr(x, [100, 40], 0.001, size=50)
    assert_same_levels(got, want, atol=1e-12)
    assert got[40].size == 2 and 0 <= got[40][0] <= got[40][1] <= 1


def test_hdr_reseeds_the_global_generator_and_repeats(model):
    x = bimodal()
    s = fs.HDRSlicing(model, random_state=5, kde_subsample_size=100)
    np.random.seed(5)
    np.random.choice(x, 100)
    expected_next = np.random.random()
    first = s.hdr(x, LEVELS)
    assert np.random.random() == expected_next
    second = s.hdr(x, LEVELS)
    assert list(first) == list(second) and all(np.array_equal(first[p], second[p]) for p in first)
    other = fs.HDRSlicing(model, random_state=6, kde_subsample_size=100).hdr(x, LEVELS)
    assert any(not np.array_equal(first[p], other.get(p)) for p in first)


def test_hdr_large_sample_matches_the_reference(model):
    # Large enough for the estimator's tree to be built beside the density.
    x = bimodal(60000, seed=4)
    s = fs.HDRSlicing(model, kde_subsample_size=60)
    assert_same_levels(s.hdr(x, [100, 70, 30], bandwidth=0.4), reference_hdr(x, [100, 70, 30], 0.4, size=60))


@pytest.mark.parametrize("x, prob, bandwidth, error", [
    (np.array([]), LEVELS, 0.1, ValueError),
    (np.array([1.0, np.nan, 2.0]), LEVELS, 0.1, ValueError),
    (np.full(60000, np.inf), LEVELS, 0.1, ValueError),
    (bimodal(), LEVELS, 0.0, ValueError),
    (bimodal(), LEVELS, -1, ValueError),
    (bimodal(), [150], 0.1, ValueError),
])
def test_hdr_errors_leave_the_estimator_stored(model, x, prob, bandwidth, error):
    s = fs.HDRSlicing(model)
    with pytest.raises(error):
        s.hdr(x, prob, bandwidth=bandwidth)
    assert isinstance(s.kde, KernelDensity)


# ---------------------------------------------------------------- one-feature search

def ref_fit1d(s, x, scores, lb1=None, ub1=None):
    """The density path step by step with the inherited box operations and the slicer's hdr."""
    one = len(s.fidx) == 1
    lbold, ubold = x.min(), x.max()
    hdr_dict = s.hdr(x, prob=LEVELS, bandwidth=0.1 * (ubold - lbold))
    cuts = np.unique(np.hstack([[lbold, ubold]] + list(hdr_dict.values())))

    def box(lb, ub):
        return (lb, ub, None, None) if one else (lb1, ub1, lb, ub)

    rules = []
    for i in range(len(cuts) - 1):
        rules += s.get_rule_list(x, scores, *box(cuts[i], cuts[i + 1]), right=ubold == cuts[i + 1])
    weak, uboldtemp = [], ubold
    for ends in hdr_dict.values():
        if len(ends) != 2:
            continue
        a, b = ends
        weak += s.evaluate_slice(x, scores, *box(a, b), right=uboldtemp == b)
        weak += s.evaluate_slice(x, scores, *box(lbold, a), right=uboldtemp == a)
        weak += s.evaluate_slice(x, scores, *box(b, uboldtemp), right=True)
        lbold, uboldtemp = a, b
    if not weak:
        return [], rules
    key = ("lb1", "ub1") if one else ("lb2", "ub2")
    merged = []
    for lb, ub in sorted(((w[key[0]], w[key[1]]) for w in weak), key=lambda t: t[0]):
        if merged and lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    regions = []
    for lb, ub in merged:
        if len(s.get_index(x, *box(lb, ub), right=ubold == ub)) >= s.min_support:
            lo, hi = max(lb, x.min()), min(ub, ubold)
            regions.append({"lb1": lo, "ub1": hi} if one else {"lb1": lb1, "ub1": ub1, "lb2": lo, "ub2": hi})
    f = "f0" if one else "f1"
    out, absorbed = [], set()
    for r in regions:
        inside = [p for p, rule in enumerate(rules)
                  if rule["splits"][f]["lb"] >= r[key[0]] and rule["splits"][f]["ub"] <= r[key[1]]]
        absorbed.update(inside)
        if inside:
            lb = min(rules[p]["splits"][f]["lb"] for p in inside)
            ub = max(rules[p]["splits"][f]["ub"] for p in inside)
            out += s.get_rule_list(x, scores, *box(lb, ub), right=ubold == ub)
    return regions, out + [r for p, r in enumerate(rules) if p not in absorbed]


def assert_same_records(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert list(g) == list(w)
        assert g == pytest.approx(w, rel=1e-12, abs=0) if "splits" not in g else (
            g["splits"] == w["splits"] and g["counts"] == w["counts"]
            and g["values"] == pytest.approx(w["values"], rel=1e-12))


def tail_scores(x):
    """Weak on the left tail and the far right: a ring region, and point regions at the extremes."""
    return 1.0 + 3.0 * (x < -1.2) + 3.0 * (x > 5.5) + 0.01 * np.cos(7 * x)


@pytest.mark.parametrize("threshold, min_support", [(2.0, 30), (2.0, 1), (3.5, 1), (3.5, 30)])
@pytest.mark.parametrize("mode", ["one", "two"])
def test_fit1d_density_path_matches_the_reference_search(model, threshold, min_support, mode):
    x = bimodal(800, seed=1)
    scores = tail_scores(x)
    s = make_slicer(model, (0,) if mode == "one" else (0, 1), threshold=threshold, min_support=min_support)
    bounds = {} if mode == "one" else {"lb1": -1.0, "ub1": 2.5}
    regions, rules = s._fit1d(x, scores, **bounds)
    want_regions, want_rules = ref_fit1d(s, x, scores, **bounds)
    assert_same_records(regions, want_regions)
    assert_same_records(rules, want_rules)
    assert isinstance(s.kde, KernelDensity)
    key = ("lb1", "ub1") if mode == "one" else ("lb2", "ub2")
    for r in regions:
        assert sum(1 for v in x if r[key[0]] <= v < r[key[1]] or v == r[key[1]] == x.max()) >= min_support
        if mode == "two":
            assert (r["lb1"], r["ub1"]) == (-1.0, 2.5)
    for a, b in zip(regions, regions[1:]):
        assert a[key[1]] < b[key[0]]  # neither overlap nor touch
    assert len(regions) == {(2.0, 30): 1, (2.0, 1): 2, (3.5, 1): 2, (3.5, 30): 0}[threshold, min_support]


def test_fit1d_candidates_and_merge_on_given_intervals(model):
    """Levels [0, 10], [1, 9], [2, 6, 7, 8], [3, 7]: only [7, 9] and the rings at the top are weak."""
    x = np.linspace(0, 10, 1001)
    scores = np.where(x >= 7, 10.0, 0.0)
    s = make_slicer(model, threshold=5.0, min_support=30)
    s.hdr = lambda x, prob, bandwidth: {100.0: np.array([0.0, 10.0]), 89.4: np.array([1.0, 9.0]),
                                        78.8: np.array([2.0, 6.0, 7.0, 8.0]), 68.3: np.array([3.0, 7.0])}
    regions, rules = s._fit1d(x, scores)
    assert regions == [{"lb1": 7.0, "ub1": 10.0}]
    assert [tuple(r["splits"]["f0"].values()) for r in rules] == [
        (7.0, 10.0), (0.0, 1.0), (1.0, 2.0), (2.0, 3.0), (3.0, 6.0), (6.0, 7.0)]
    assert (rules[0]["counts"], rules[0]["values"]) == (301, 10.0)  # closed at the maximum
    assert rules[1]["counts"] == 100 and rules[1]["values"] == 0.0


def test_fit1d_no_single_interval_level_gives_rules_only(model):
    x = np.linspace(0, 10, 101)
    s = make_slicer(model, threshold=-1.0)
    s.hdr = lambda x, prob, bandwidth: {100.0: np.array([0.0, 4.0, 6.0, 10.0])}
    regions, rules = s._fit1d(x, np.ones_like(x))
    assert regions == []
    assert [tuple(r["splits"]["f0"].values()) for r in rules] == [(0.0, 4.0), (4.0, 6.0), (6.0, 10.0)]
    assert [r["counts"] for r in rules] == [40, 20, 41]


@pytest.mark.parametrize("n_distinct, path", [(10, "histogram"), (11, "density")])
def test_fit1d_path_choice_at_n_bins(model, n_distinct, path):
    x = np.tile(np.arange(n_distinct, dtype=float) ** 1.5, 20)
    scores = np.where(x > x.max() * 0.6, 5.0, 1.0)
    s = make_slicer(model, threshold=3.0, min_support=10)
    np.random.seed(123)
    regions, rules = s._fit1d(x, scores)
    if path == "histogram":
        hist = fs.HistogramSlicing(model, threshold=3.0, min_support=10)
        hist.fidx = [0]
        want = hist._fit1d(x, scores)
        assert (regions, rules) == (want[0], want[1])
        assert len(want[2]) == 11 and not hasattr(s, "kde")
        assert np.random.random() == np.random.RandomState(123).random_sample()  # not reseeded
    else:
        assert isinstance(s.kde, KernelDensity)
    assert regions and regions[-1]["ub1"] == x.max()


def test_fit1d_few_values_reach_a_patched_histogram_slicer(model, monkeypatch):
    calls = []

    class Patched(fs.HistogramSlicing):
        def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
            calls.append((self, lb1, ub1, lb2, ub2))
            return ["region"], ["rule"], ["edges"]

    monkeypatch.setattr(fs, "HistogramSlicing", Patched)
    x = np.tile(np.arange(4, dtype=float), 10)
    s = make_slicer(model, threshold=3.0, min_support=10)
    assert s._fit1d(x, np.ones_like(x), lb1=0.0, ub1=1.0) == (["region"], ["rule"])
    assert calls == [(s, 0.0, 1.0, None, None)]


def test_fit1d_constant_feature_gives_point_region(model):
    x = np.full(50, 2.0)
    s = make_slicer(model, threshold=0.5, min_support=30)
    regions, rules = s._fit1d(x, np.ones(50))
    assert regions == [{"lb1": 2.0, "ub1": 2.0}]
    assert rules == [{"splits": {"f0": {"lb": 1.5, "ub": 2.5}}, "values": 1.0, "counts": 50}]


@pytest.mark.parametrize("x, scores, error", [
    (np.array([]), np.array([]), ValueError),
    (np.array([1.0, 2.0]), np.array([1.0]), ValueError),
    (np.ones((3, 2)), np.ones(3), ValueError),
    (np.r_[np.arange(20.0), np.nan], np.ones(21), ValueError),
])
def test_fit1d_errors(model, x, scores, error):
    with pytest.raises(error):
        make_slicer(model)._fit1d(x, scores)


# ---------------------------------------------------------------- two-feature search

def test_fit2d_bins_regions_and_percentiles(model):
    rng = np.random.default_rng(3)
    n = 3000
    f1 = np.where(rng.random(n) < 0.5, rng.normal(-2, 0.3, n), rng.normal(2, 0.3, n))  # an empty middle bin
    f2 = rng.normal(size=n)
    x = np.column_stack([f1, f2])
    scores = 1 + 4 * (f2 > 1.0)
    s = make_slicer(model, (0, 1), threshold=2.0, min_support=20)
    regions, rules = s._fit2d(x, scores)

    edges = np.histogram(f1, bins=10)[0 + 1]
    np.testing.assert_array_equal(s.bins, edges)  # kept for the older figure
    assert [list(b) for b in s.bin_stats] == [["lb1", "ub1", "lb2", "ub2", "support"]] * 10
    assert sum(b["support"] for b in s.bin_stats) == n
    empty = [b for b in s.bin_stats if b["support"] == 0]
    assert empty and all(np.isnan(b["lb2"]) and np.isnan(b["ub2"]) for b in empty)

    idx = np.digitize(f1, edges[1:-1])
    want_regions, want_rules = [], []
    for i in range(10):
        loc = np.where(idx == i)[0]
        if len(loc) == 0:
            continue
        lb1, ub1 = max(edges[i], f1.min()), min(edges[i + 1], f1.max())
        r, rl = s._fit1d(f2[loc], scores[loc], lb1=lb1, ub1=ub1)
        v = f2[loc]
        for item in r:
            item["lb2q"] = percentileofscore(v, item["lb2"], kind="strict")
            item["ub2q"] = percentileofscore(v, item["ub2"], kind="weak" if v.max() == item["ub2"] else "strict")
        want_regions += r
        want_rules += rl
    assert regions == want_regions and rules == want_rules
    assert regions and all(list(r) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"] for r in regions)
    assert all(r["ub2q"] == 100.0 for r in regions)  # the weak side is the top of every bin


def test_fit2d_constant_first_feature_is_one_bin(model):
    x = np.column_stack([np.full(200, 4.0), np.linspace(0, 1, 200)])
    s = make_slicer(model, (0, 1), threshold=5.0)
    regions, rules = s._fit2d(x, np.ones(200))
    assert s.bin_stats == [{"lb1": 4.0, "ub1": 4.0, "lb2": 0.0, "ub2": 1.0, "support": 200}]
    assert all(r["splits"]["f0"] == {"lb": 4.0, "ub": 4.0} for r in rules) and regions == []
    np.testing.assert_array_equal(s.bins, [3.5, 4.5])


# ---------------------------------------------------------------- _fit and fit

@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(2000, 3))
    y = x[:, 0] ** 2 + 0.1 * rng.normal(size=2000)
    return LinearRegression().fit(x, y), x, y


@pytest.mark.parametrize("fnames, fidx, two", [(["X1", "X0", "X1"], [1, 0], True), (["X2", "X2"], [2], False),
                                               (["X0", "X2", "X1"], [0, 2, 1], True)])
def test_fit_resolves_slicing_features(data, fnames, fidx, two):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s._fit(x, y, x[:, 0] ** 2, fnames)
    assert s.fidx == fidx and s.feature_names == ["X0", "X1", "X2"]
    assert hasattr(s, "bin_stats") == two and hasattr(s, "bins") == two and not hasattr(s, "bins1d")
    if two:
        assert s.bin_stats[0]["lb1"] == x[:, fidx[0]].min()


def test_fit_one_feature_finds_both_tails(data):
    m, x, y = data
    s = fs.HDRSlicing(m, feature_names=("a", "b", "c"))
    table = s.fit(x, y, x, y, ["a"])
    assert s.feature_names == ["a", "b", "c"] and s.x is x
    assert s.threshold == pytest.approx(1.3 * np.mean((y - m.predict(x)) ** 2))
    assert list(table.columns[:2]) == ["[a", "a)"] and len(table) == 2
    lows = sorted(table["[a"])
    assert lows[0] == x[:, 0].min() and sorted(table["a)"])[-1] == x[:, 0].max()
    first = s.threshold
    s.fit(x, y, x, y, ["b"], use_test=False)
    assert s.threshold == first


def test_fit_errors_and_state(data):
    m, x, y = data
    s = fs.HDRSlicing(m)
    with pytest.raises(ValueError):
        s.fit(x, y, x, y, ["nope"])
    # refused at the door: nothing of a search is written
    assert not any(hasattr(s, k) for k in ("weak_region", "rule_list", "fidx", "x"))
    with pytest.raises(IndexError):
        s.fit(x, y, x, y, [])
    assert s.fidx == []


def test_fit_non_string_feature_names(data):
    m, x, y = data
    s = fs.HDRSlicing(m, feature_names=[10, 20, 30])
    table = s.fit(x, y, x, y, [10, 20])
    assert list(table.columns[:4]) == ["[10", "10)", "[20", "20)"]
    s.global_visualize_deprecated()
    assert plt.gca().get_xlabel() == "10"


# ---------------------------------------------------------------- older figure

def red_areas(ax):
    return [c for c in ax.collections if np.allclose(c.get_facecolor()[0][:3], (1, 0, 0))]


def test_older_figure_without_regions_opens_nothing(data):
    m, x, y = data
    s = fs.HDRSlicing(m, threshold=1e9)
    assert s.fit(x, y, x, y, ["X0"]) == "No weak regions detected."
    before = plt.get_fignums()
    assert s.global_visualize_deprecated() == "No weak regions detected."
    assert plt.get_fignums() == before


@pytest.mark.parametrize("plot_response", [False, True])
def test_older_figure_one_feature_draws_the_column_density(data, plot_response):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0"])
    assert s.global_visualize_deprecated(figsize=(5, 4), grid=200, plot_response=plot_response) is None
    ax = plt.gca()
    assert tuple(plt.gcf().get_size_inches()) == (5, 4)
    (line,) = ax.lines
    grid = np.linspace(x[:, 0].min(), x[:, 0].max(), 200)
    np.testing.assert_allclose(line.get_xdata(), grid)
    want = np.exp(s.kde.score_samples(grid.reshape(-1, 1)))
    np.testing.assert_allclose(line.get_ydata(), want, rtol=1e-12)
    areas = red_areas(ax)
    assert len(areas) == len(s.weak_region_stats) == 2
    for area, row in zip(areas, s.weak_region_stats):
        v = area.get_paths()[0].vertices
        assert v[:, 0].min() == pytest.approx(row["lb1"]) and v[:, 0].max() == pytest.approx(row["ub1"])
        assert v[:, 1].min() == pytest.approx(want.min())
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("X0", "Density", "Weak Regions")


def test_older_figure_draws_the_searched_column_not_a_stale_density(data):
    """After another hdr call (or a histogram-path fit) the curve is still the column's density."""
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0"])
    col = x[:, 0]
    s.hdr(x[:, 1] * 5, LEVELS)  # the stored estimator now describes another column
    s.global_visualize_deprecated(grid=50)
    grid = np.linspace(col.min(), col.max(), 50)
    search_density = KernelDensity(bandwidth=0.1 * (col.max() - col.min())).fit(col.reshape(-1, 1))
    np.testing.assert_allclose(plt.gca().lines[0].get_ydata(),
                               np.exp(search_density.score_samples(grid.reshape(-1, 1))), rtol=1e-12)

    few = np.column_stack([np.repeat([0.0, 1.0, 2.0], 100), np.zeros(300), np.zeros(300)])
    fy = np.where(few[:, 0] == 2, 3.0, 0.0)
    h = fs.HDRSlicing(m, threshold=0.5)
    assert len(h.fit(few, fy, few, fy, ["X0"])) == 1  # histogram path: no estimator at all
    assert not hasattr(h, "kde")
    h.global_visualize_deprecated(grid=30)
    assert np.all(np.isfinite(plt.gca().lines[0].get_ydata()))


@pytest.mark.parametrize("grid", [0, -5, 2.5, True, 10 ** 7 + 1, "100"])
def test_older_figure_rejects_a_bad_grid_before_drawing(data, grid):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0"])
    before = plt.get_fignums()
    with pytest.raises(ValueError, match="grid"):
        s.global_visualize_deprecated(grid=grid)
    assert plt.get_fignums() == before


def test_older_figure_grid_of_two_is_a_straight_line(data):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0"])
    s.global_visualize_deprecated(grid=np.int64(2))
    line = plt.gca().lines[0]
    assert len(line.get_xdata()) == 2
    assert red_areas(plt.gca())[0].get_paths()[0].vertices[:, 1].min() == pytest.approx(line.get_ydata().min())


def test_older_figure_two_features_draws_bars_and_strips(data):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0", "X1"])
    assert s.global_visualize_deprecated() is None
    ax = plt.gca()
    blue = [c for c in ax.collections if np.allclose(c.get_facecolor()[0][:3], (0, 0, 1))]
    assert len(blue) == len(s.bins) - 1 == len(s.bin_stats)
    for bar, left, right, st in zip(blue, s.bins[:-1], s.bins[1:], s.bin_stats):
        v = bar.get_paths()[0].vertices
        assert (v[:, 0].min(), v[:, 0].max(), v[:, 1].max()) == pytest.approx((left, right, st["support"]))
    strips = red_areas(ax)
    assert len(strips) == 2 * len(s.weak_region_stats)
    col = x[:, 0]
    for k, row in enumerate(s.weak_region_stats):
        b = np.digitize((row["lb1"] + row["ub1"]) / 2, s.bins[1:-1])
        support = s.bin_stats[b]["support"]
        first, second = strips[2 * k].get_paths()[0].vertices, strips[2 * k + 1].get_paths()[0].vertices
        lb = s.bins[0] if row["lb1"] == col.min() else row["lb1"]
        ub = s.bins[-1] if row["ub1"] == col.max() else row["ub1"]
        assert (first[:, 0].min(), first[:, 0].max()) == pytest.approx((lb, ub))
        assert (second[:, 0].min(), second[:, 0].max()) == pytest.approx((row["lb1"], row["ub1"]))
        assert (first[:, 1].min(), first[:, 1].max()) == pytest.approx(
            (row["lb2q"] * support / 100, row["ub2q"] * support / 100))
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("X0", "", "Weak Regions")


def test_older_figure_two_features_without_bins_is_a_clear_error(data):
    m, x, y = data
    s = fs.HDRSlicing(m)
    s.fit(x, y, x, y, ["X0", "X1"])
    del s.bins
    with pytest.raises(ValueError, match="two features"):
        s.global_visualize_deprecated()
