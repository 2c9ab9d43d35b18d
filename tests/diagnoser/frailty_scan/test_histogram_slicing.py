import inspect
import math

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from scipy.stats import percentileofscore
from sklearn.linear_model import LinearRegression, LogisticRegression

from orvex.diagnoser import frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


# The search step by step, written with numpy and the slicer's own box
# operations; the C++ search must give exactly the same regions, rules and edges.
def ref_fit1d(s, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
    one = len(s.fidx) == 1
    lbold, ubold = np.min(x), np.max(x)
    k = min(s.n_bins, len(np.unique(x)))
    bins1d = np.histogram(x, bins=k, density=False)[1]
    rule_list, weak_region = [], []
    for i in range(len(bins1d) - 1):
        if one:
            lb1, ub1 = bins1d[i], bins1d[i + 1]
        else:
            lb2, ub2 = bins1d[i], bins1d[i + 1]
        right = ubold == bins1d[i + 1]
        rule_list += s.get_rule_list(x, scores, lb1, ub1, lb2, ub2, right=right)
        weak_region += s.evaluate_slice(x, scores, lb1, ub1, lb2, ub2, right=right)
    if not weak_region:
        return weak_region, rule_list, bins1d
    lo, hi = ("lb1", "ub1") if one else ("lb2", "ub2")
    intervals = sorted([(float(r[lo]), float(r[hi])) for r in weak_region], key=lambda t: t[0])
    merged = [list(intervals[0])]
    for lb, ub in intervals[1:]:
        if lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    regions = []
    for lb, ub in merged:
        if one:
            idx = s.get_index(x, lb, ub, right=ub == ubold)
        else:
            idx = s.get_index(x, lb1, ub1, lb, ub, right=ub == ubold)
        if len(idx) >= s.min_support:
            if one:
                regions.append({"lb1": max(lbold, lb), "ub1": min(ubold, ub)})
            else:
                regions.append({"lb1": lb1, "ub1": ub1, "lb2": max(lbold, lb), "ub2": min(ubold, ub)})
    key = "f0" if one else "f1"
    excluded, merged_rules = [], []
    for r in regions:
        inside = [(p, rule) for p, rule in enumerate(rule_list)
                  if rule["splits"][key]["lb"] >= r[lo] and rule["splits"][key]["ub"] <= r[hi]]
        excluded += [p for p, _ in inside]
        if not inside:
            continue
        lb = min(rule["splits"][key]["lb"] for _, rule in inside)
        ub = max(rule["splits"][key]["ub"] for _, rule in inside)
        if one:
            idx = s.get_index(x, lb, ub, right=ub == ubold)
            splits = {"f0": {"lb": lb, "ub": ub}}
        else:
            idx = s.get_index(x, lb1, ub1, lb, ub, right=ub == ubold)
            splits = {"f0": {"lb": lb1, "ub": ub1}, "f1": {"lb": lb, "ub": ub}}
        value = np.mean(scores[idx]) if len(idx) else 0
        merged_rules.append({"splits": splits, "values": value, "counts": len(idx)})
    merged_rules += [rule for p, rule in enumerate(rule_list) if p not in excluded]
    return regions, merged_rules, bins1d


def ref_fit2d(s, x, scores):
    weak_region, rule_list_all, stats = [], [], []
    c0 = x[:, 0]
    k = min(s.n_bins, len(np.unique(c0)))
    bins1d = np.histogram(c0, bins=k, density=False)[1]
    idx = np.digitize(c0, bins1d[1:-1], right=False)
    for i in range(len(bins1d) - 1):
        loc = np.where(idx == i)[0]
        lb1, ub1 = max(bins1d[i], np.min(c0)), min(bins1d[i + 1], np.max(c0))
        if len(loc) == 0:
            stats.append({"lb1": lb1, "ub1": ub1, "lb2": np.nan, "ub2": np.nan, "support": 0})
            continue
        v = x[loc, 1]
        stats.append({"lb1": lb1, "ub1": ub1, "lb2": v.min(), "ub2": v.max(), "support": len(loc)})
        regions, rules, _ = ref_fit1d(s, v, scores[loc], lb1=lb1, ub1=ub1)
        rule_list_all += rules
        for item in regions:
            item["lb2q"] = percentileofscore(v, item["lb2"], kind="strict")
            kind = "weak" if v.max() == item["ub2"] else "strict"
            item["ub2q"] = percentileofscore(v, item["ub2"], kind=kind)
            weak_region.append(item)
    return weak_region, rule_list_all, bins1d, stats


def same(a, b, key=None):
    """Deep equality of dicts/lists of numbers, NaN equal to NaN, types ignored.
    Mean scores ("values") agree with numpy's to 1e-12; everything else exactly."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k], k) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(u, v, key) for u, v in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=True)
    if isinstance(a, (float, np.floating)) and math.isnan(a):
        return math.isnan(b)
    if key == "values":
        if isinstance(a, int) or isinstance(b, int):  # an empty box holds the integer 0
            return isinstance(a, int) and isinstance(b, int) and a == b
        return math.isclose(a, b, rel_tol=1e-12)
    return a == b


def _regressor():
    from sklearn.base import BaseEstimator, RegressorMixin

    class Zero(RegressorMixin, BaseEstimator):
        def fit(self, x, y):
            return self

        def predict(self, x):
            return np.zeros(np.shape(x)[0])

    return Zero()


def slicer(fidx, threshold=1.0, min_support=5, n_bins=10, sign_estimator=None):
    s = fs.HistogramSlicing(sign_estimator or _regressor(), threshold=threshold, min_support=min_support)
    s.fidx = fidx
    s.n_bins = n_bins  # set past the door, so the search's own handling is what runs
    return s


rng = np.random.default_rng(7)
N = 600
DATA_1D = {
    "continuous": (rng.normal(size=N), rng.gamma(1.0, size=N)),
    "integers": (rng.integers(0, 25, N).astype(float), rng.gamma(1.0, size=N)),
    "three values": (rng.choice([0.0, 0.1, 3.0], N), rng.gamma(1.0, size=N)),
    "constant": (np.full(N, 4.0), rng.gamma(1.0, size=N)),
    "accuracy scores": (rng.uniform(size=N), rng.integers(0, 2, N).astype(float)),
    "float32 values": (rng.normal(size=N).astype(np.float32), rng.gamma(1.0, size=N)),
    "large": (rng.normal(size=60000), rng.gamma(1.0, size=60000)),
}


@pytest.mark.parametrize("case", list(DATA_1D))
@pytest.mark.parametrize("threshold,min_support", [(0.8, 5), (1.2, 40), (0.0, 0), (1.0, 10**9)])
@pytest.mark.parametrize("mode", ["one", "two"])
def test_fit1d_matches_the_reference_search(case, threshold, min_support, mode):
    x, scores = DATA_1D[case]
    s = slicer([0] if mode == "one" else [0, 1], threshold, min_support)
    bounds = {} if mode == "one" else {"lb1": -1.5, "ub1": 2.5}
    got = s._fit1d(x, scores, **bounds)
    want = ref_fit1d(s, x, scores, **bounds)
    assert len(got) == 3
    assert same(list(got[0]), want[0])
    assert same(list(got[1]), want[1])
    assert np.array_equal(got[2], want[2])


def test_fit1d_accuracy_sign_keeps_low_bins():
    x = np.arange(200.0)
    scores = np.where(x < 60, 0.0, 1.0)
    s = slicer([0], threshold=0.5, min_support=10, sign_estimator=LogisticRegression())
    regions, rules, edges = s._fit1d(x, scores)
    assert regions == [{"lb1": 0.0, "ub1": edges[3]}]
    assert rules[0]["counts"] == 60 and rules[0]["values"] == 0.0


def test_fit1d_merges_adjacent_weak_bins_into_one_rule():
    # Ten bins of 10 values; bins 3, 4, 5 weak.
    x = np.arange(100.0)
    e = np.histogram(x, bins=10)[1]
    scores = np.where((x >= e[3]) & (x < e[6]), 2.0 + x / 100, 0.0)
    s = slicer([0], threshold=1.0, min_support=30)
    regions, rules, edges = s._fit1d(x, scores)
    assert regions == [{"lb1": edges[3], "ub1": edges[6]}]
    first = rules[0]
    assert first["splits"] == {"f0": {"lb": edges[3], "ub": edges[6]}}
    assert first["counts"] == 30
    assert first["values"] == pytest.approx(np.mean(scores[(x >= edges[3]) & (x < edges[6])]), abs=0)
    assert [r["splits"]["f0"]["lb"] for r in rules[1:]] == [edges[i] for i in (0, 1, 2, 6, 7, 8, 9)]
    # One bin short of the support: no region, the bin rules stay in bin order.
    s.min_support = 31
    regions, rules, _ = s._fit1d(x, scores)
    assert regions == [] and [r["splits"]["f0"]["lb"] for r in rules] == list(edges[:-1])


def test_fit1d_weak_last_bin_is_closed_at_the_maximum():
    x = np.array([0.0] * 10 + [1.0] * 10)
    scores = np.array([0.0] * 10 + [5.0] * 10)
    s = slicer([0], threshold=1.0, min_support=10, n_bins=2)
    regions, rules, _ = s._fit1d(x, scores)
    assert regions == [{"lb1": 0.5, "ub1": 1.0}]
    assert rules[0] == {"splits": {"f0": {"lb": 0.5, "ub": 1.0}}, "values": 5.0, "counts": 10}


def test_fit1d_constant_feature_gives_point_region_and_keeps_bin_rule():
    x = np.full(40, 3.0)
    s = slicer([0, 1], threshold=1.0, min_support=40)
    regions, rules, edges = s._fit1d(x, np.full(40, 2.0), lb1=0.0, ub1=1.0)
    assert list(edges) == [2.5, 3.5]
    assert regions == [{"lb1": 0.0, "ub1": 1.0, "lb2": 3.0, "ub2": 3.0}]
    assert rules == [{"splits": {"f0": {"lb": 0.0, "ub": 1.0}, "f1": {"lb": 2.5, "ub": 3.5}},
                      "values": 2.0, "counts": 40}]


def test_fit1d_empty_bin_separates_weak_bins():
    x = np.array([0.0] * 20 + [0.1] * 20 + [3.0] * 20)
    s = slicer([0], threshold=1.0, min_support=1)
    regions, rules, edges = s._fit1d(x, np.full(60, 2.0))
    assert len(edges) == 4
    assert regions == [{"lb1": 0.0, "ub1": 1.0}, {"lb1": 2.0, "ub1": 3.0}]
    assert rules[2] == {"splits": {"f0": {"lb": 1.0, "ub": 2.0}}, "values": 0, "counts": 0}
    assert isinstance(rules[2]["values"], int)


@pytest.mark.parametrize("x,n_bins,error", [
    (np.array([]), 10, "zero-size array"),
    (np.array([1.0, np.nan, 2.0]), 10, "autodetected range of \\[nan, nan\\] is not finite"),
    (np.array([1.0, np.inf]), 10, "is not finite"),
    (np.arange(5.0), 0, "must be positive"),
])
def test_fit1d_errors(x, n_bins, error):
    s = slicer([0], n_bins=n_bins)
    with pytest.raises(ValueError, match=error):
        s._fit1d(x, np.ones(len(x)))


def test_bin_count_tie_with_a_float_n_bins():
    # Three distinct values and n_bins 3.0: the one-feature search takes the count of
    # values, the feature-1 binning takes n_bins, which numpy refuses as a bin count.
    x = np.repeat([0.0, 1.0, 2.0], 10)
    s = slicer([0], n_bins=3.0)
    assert len(s._fit1d(x, np.ones(30))[2]) == 4
    s.fidx = [0, 1]
    with pytest.raises(TypeError, match="must be an integer"):
        s._fit2d(np.column_stack([x, x]), np.ones(30))


DATA_2D = {
    "continuous": (rng.normal(size=(N, 2)), rng.gamma(1.0, size=N)),
    "three values first": (np.column_stack([rng.choice([0.0, 0.1, 3.0], N), rng.normal(size=N)]),
                           rng.gamma(1.0, size=N)),
    "constant first": (np.column_stack([np.full(N, 1.0), rng.integers(0, 6, N)]), rng.gamma(1.0, size=N)),
    "float32 and integer scores": (rng.normal(size=(N, 2)).astype(np.float32), rng.integers(0, 2, N)),
    "large": (rng.normal(size=(50000, 2)), rng.gamma(1.0, size=50000)),
}


@pytest.mark.parametrize("case", list(DATA_2D))
@pytest.mark.parametrize("threshold,min_support", [(0.9, 5), (1.3, 20)])
def test_fit2d_matches_the_reference_search(case, threshold, min_support):
    x, scores = DATA_2D[case]
    s = slicer([0, 1], threshold, min_support)
    regions, rules, edges = s._fit2d(x, scores)
    want_regions, want_rules, want_edges, want_stats = ref_fit2d(s, x, scores)
    assert same(list(regions), want_regions)
    assert same(list(rules), want_rules)
    assert np.array_equal(edges, want_edges)
    assert same(s.bin_stats, want_stats)
    assert sum(b["support"] for b in s.bin_stats) == len(x)
    assert all(list(r) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"] for r in regions)


def test_fit2d_percentile_ranks_follow_the_region():
    # One feature-1 bin; feature 2 = 0..9, weak strip [4, 7) -> 40 % below, 70 % below 7.
    x = np.column_stack([np.zeros(10), np.arange(10.0)])
    scores = np.where((x[:, 1] >= 4) & (x[:, 1] < 7), 5.0, 0.0)
    s = slicer([0, 1], threshold=1.0, min_support=1, n_bins=10)
    regions, _, _ = s._fit2d(x, scores)
    e = np.histogram(x[:, 1], bins=10)[1]
    assert [(r["lb2"], r["ub2"], r["lb2q"], r["ub2q"]) for r in regions] == [(e[4], e[7], 40.0, 70.0)]
    # The strip reaching the maximum uses the weak kind: 100.
    scores = np.where(x[:, 1] >= 8, 5.0, 0.0)
    regions, _, _ = s._fit2d(x, scores)
    assert [(r["lb2q"], r["ub2q"]) for r in regions] == [(80.0, 100.0)]


def test_fit2d_empty_input_fails_with_bin_stats_reset():
    s = slicer([0, 1])
    s.bin_stats = ["old"]
    with pytest.raises(ValueError, match="must be positive"):
        s._fit2d(np.empty((0, 2)), np.empty(0))
    assert s.bin_stats == []


# ---- the hook, through fit ----------------------------------------------------

def data(n=400, seed=0):
    r = np.random.default_rng(seed)
    x = r.uniform(-2, 2, size=(n, 3))
    y = np.where(x[:, 0] > 1, 3.0, 0.0) + r.normal(scale=0.1, size=n)
    return x, y


def test_class_layout_and_docstring():
    cls = fs.HistogramSlicing
    assert cls.__bases__ == (fs.BaseSlicing,)
    own = [k for k in vars(cls) if callable(vars(cls)[k])]
    assert own == ["__init__", "_fit1d", "_fit2d", "_fit", "global_visualize_deprecated"]
    lines = cls.__doc__.splitlines()
    assert lines[:5] == ["Histogram based slicing for analyzing 1D or 2D numerical features.", "", "Example",
                         "----------", "clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)"]
    assert str(inspect.signature(cls)) == ("(estimator, feature_names=None, threshold_ratio=1.3, threshold=None, "
                                           "min_support=30, n_bins=10, score_config=None)")
    assert str(inspect.signature(cls.global_visualize_deprecated)) == \
        "(self, figsize=(6, 5), grid=1000, plot_response=False)"
    s = cls(LinearRegression(), None, 2.0, None, 7, 12)
    assert (s.threshold_ratio, s.min_support, s.n_bins, s.score_config) == (2.0, 7, 12, None)
    assert cls(LogisticRegression()).threshold_ratio == 1 / 1.3


def test_fit_one_feature_finds_the_weak_side():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), min_support=20)
    table = s.fit(x, y, x, y, ["X0"])
    assert list(table.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert len(table) == 1 and table["X0)"][0] == x[:, 0].max()
    assert s.threshold == pytest.approx(1.3 * np.mean(y ** 2))
    assert np.array_equal(s.bins1d, np.histogram(x[:, 0], bins=10)[1])
    assert s.feature_names == ["X0", "X1", "X2"]


@pytest.mark.parametrize("fnames,fidx,searched", [
    (["X1", "X0", "X1"], [1, 0], [1, 0]),
    (["X2", "X2"], [2], [2]),
    (["X2", "X0", "X1"], [2, 0, 1], [2, 0]),
])
def test_fit_resolves_slicing_features(fnames, fidx, searched):
    x, y = data()
    seen = {}
    s = fs.HistogramSlicing(_regressor(), min_support=20)
    orig1, orig2 = s._fit1d, s._fit2d

    def fit1d(xx, scores, **bounds):
        seen.setdefault("x", xx)
        return orig1(xx, scores, **bounds)

    def fit2d(xx, scores):
        seen.setdefault("x", xx)
        return orig2(xx, scores)

    s._fit1d, s._fit2d = fit1d, fit2d
    s.fit(x, y, x, y, fnames)
    assert s.fidx == fidx
    assert np.array_equal(seen["x"], x[:, searched[0]] if len(searched) == 1 else x[:, searched])
    assert np.array_equal(s.bins1d, np.histogram(x[:, searched[0]], bins=10)[1])


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X2"], ["X2", "X0"]])
def test_fit_on_strided_views_matches_contiguous_data(fnames):
    # Train and test are different views with the same layout: columns converted
    # for one must never stand in for the other's.
    x_train, y_train = data(seed=1)
    x_test, y_test = data(seed=2)

    def strided(x):
        wide = np.full((len(x), 2 * x.shape[1]), np.nan)
        wide[:, ::2] = x
        return wide[:, ::2]

    def fit(train, y1, test, y2):
        return fs.HistogramSlicing(_regressor(), min_support=5).fit(train, y1, test, y2, fnames)

    # Fortran order: every column is contiguous and converted without a copy.
    f_train, f_test = np.asfortranarray(x_train), np.asfortranarray(x_test)
    test_view = strided(x_test)
    for got, want in [(fit(strided(x_train), y_train, test_view, y_test), fit(f_train, y_train, f_test, y_test)),
                      (fit(test_view, y_test, test_view, y_test), fit(f_test, y_test, f_test, y_test))]:
        assert not isinstance(want, str)
        pd.testing.assert_frame_equal(got, want)


@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.float32, np.uint8])
def test_region_rows_of_other_number_types_reach_the_model_as_they_are(dtype):
    # The rows are handed to predict with the caller's type and values: the whole
    # searched side, then the other side's rows inside some region, in one call.
    r = np.random.default_rng(5)
    x = r.integers(0, 40, size=(500, 4)).astype(dtype)
    y = np.where(x[:, 0] > 30, 5.0, 0.0) + r.normal(scale=0.1, size=500)
    seen = []

    class Model(LinearRegression):
        def predict(self, rows):
            seen.append(rows)
            return super().predict(rows)

    model = Model().fit(x[:50].astype(float), y[:50])
    got = fs.HistogramSlicing(model, min_support=5).fit(x, y, x, y, ["X0"])
    want = fs.HistogramSlicing(LinearRegression().fit(x[:50].astype(float), y[:50]), min_support=5).fit(
        x.astype(float), y, x.astype(float), y, ["X0"])
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want)
    assert len(seen) == 2
    for rows in seen:
        assert rows.dtype == dtype and rows.flags.c_contiguous and rows.shape[1] == 4
    assert np.array_equal(seen[0], x)
    inside = np.zeros(len(x), bool)
    for lb, ub in got[["[X0", "X0)"]].to_numpy():
        inside |= (x[:, 0] >= lb) & ((x[:, 0] <= ub) if ub == x[:, 0].max() else (x[:, 0] < ub))
    assert 0 < inside.sum() < len(x)
    assert np.array_equal(seen[1], x[inside])


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"], ["X1", "X0"]])
def test_signed_zero_bounds_do_not_depend_on_the_layout(fnames):
    # The door's pass over a strided column takes its extremes; where -0.0 and 0.0 tie
    # for the smallest value, the first one in the column must stay, as in a column
    # read on its own.
    x, y = data(seed=3)
    x[:, :2] = np.abs(x[:, :2])
    x[[3, 8], 0] = [-0.0, 0.0]
    x[[4, 9], 1] = [0.0, -0.0]
    s_c = fs.HistogramSlicing(_regressor(), min_support=5)
    s_f = fs.HistogramSlicing(_regressor(), min_support=5)
    got = s_c.fit(x, y, x, y, fnames)
    want = s_f.fit(np.asfortranarray(x), y, np.asfortranarray(x), y, fnames)
    pd.testing.assert_frame_equal(got, want)
    assert np.array_equal(np.signbit(got.to_numpy(float)), np.signbit(want.to_numpy(float)))
    for a, b in zip(s_c.rule_list, s_f.rule_list):
        for f in a["splits"]:
            for k in ("lb", "ub"):
                assert math.copysign(1, a["splits"][f][k]) == math.copysign(1, b["splits"][f][k])


@pytest.mark.parametrize("fnames", [["X0"], ["X2", "X0"]])
def test_refit_after_the_data_changed_in_place_reads_the_new_values(fnames):
    # The copies a fit makes of strided columns go with that fit: the next one, on the
    # same arrays changed in place, sees the new values.
    x1, y1 = data(seed=1)
    x2, y2 = data(seed=2)
    wide1, wide2 = np.repeat(x1, 2, axis=1), np.repeat(x2, 2, axis=1)
    view1, view2 = wide1[:, ::2], wide2[:, ::2]  # every column strided
    s = fs.HistogramSlicing(_regressor(), min_support=5)
    s.fit(view1, y1, view2, y2, fnames)
    view1 *= 3.0
    view2 *= 3.0
    got = s.fit(view1, y1, view2, y2, fnames)
    want = fs.HistogramSlicing(_regressor(), min_support=5).fit(x1 * 3.0, y1, x2 * 3.0, y2, fnames)
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want)
    view2[4, int(fnames[0][1:])] = np.inf
    with pytest.raises(ValueError, match="is not finite: inf at row 4"):
        s.fit(view1, y1, view2, y2, fnames)


class _RecountByValue(fs.HistogramSlicing):
    """Drops the search's record of where it put the rows: fit then counts every region by value."""

    def _fit(self, x, y, scores, fnames):
        super()._fit(x, y, scores, fnames)
        self.__dict__.pop("_search_index", None)


@pytest.mark.parametrize("fnames", [["X0"], ["X2", "X0"], ["X1", "X2"]])
@pytest.mark.parametrize("use_test", [True, False])
@pytest.mark.parametrize("layout", ["C", "F", "ties"])
def test_fit_recount_from_the_search_matches_the_count_by_value(fnames, use_test, layout):
    r = np.random.default_rng(len(fnames) + 2 * use_test)

    def make(n):
        x = r.normal(size=(n, 3))
        if layout == "ties":  # many values on the bin edges
            x = np.round(x * 2) / 2
        y = x[:, 0] ** 2 + x[:, 1] * x[:, 2] + r.normal(scale=0.1, size=n)
        return (np.asfortranarray(x) if layout == "F" else x), y

    (x1, y1), (x2, y2) = make(700), make(650)
    model = LinearRegression().fit(x1, y1)
    kw = dict(n_bins=7, min_support=3)
    fast, slow = fs.HistogramSlicing(model, **kw), _RecountByValue(model, **kw)
    got = fast.fit(x1, y1, x2, y2, fnames, use_test=use_test)
    want = slow.fit(x1, y1, x2, y2, fnames, use_test=use_test)
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    for a, b in zip(fast.weak_region_stats, slow.weak_region_stats):
        assert [k for k in a] == [k for k in b]
        for k in a:
            assert np.array_equal(a[k], b[k], equal_nan=True), k
    assert not hasattr(fast, "_search_index")  # nothing of the search outlives fit


@pytest.mark.parametrize("fnames", [["X1"], ["X2", "X0"]])
def test_search_reads_the_callers_columns_in_place(fnames):
    x, y = data()
    seen = {}

    class Watch(fs.HistogramSlicing):
        def _fit1d(self, xx, scores, **bounds):
            seen.setdefault("x", xx)
            return super()._fit1d(xx, scores, **bounds)

        def _fit2d(self, xx, scores):
            seen["x"] = xx
            return super()._fit2d(xx, scores)

    Watch(_regressor(), min_support=20).fit(x, y, x, y, fnames)
    idx = [int(f[1:]) for f in fnames]
    assert np.shares_memory(seen["x"], x)
    assert np.array_equal(seen["x"], x[:, idx[0]] if len(idx) == 1 else x[:, idx])


def test_fit_without_regions_keeps_nothing_of_the_search():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), threshold=1e9, min_support=20)
    assert s.fit(x, y, x, y, ["X0"]) == "No weak regions detected."
    assert not hasattr(s, "_search_index")


def test_fit_threshold_is_kept_from_the_first_fit_and_names_become_a_list():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), feature_names=("a", "b", "c"), min_support=20)
    s.fit(x, y, x, y, ["a"])
    first = s.threshold
    assert s.feature_names == ["a", "b", "c"]
    s.fit(x[:100], y[:100] * 10, x[:100], y[:100] * 10, ["b"])
    assert s.threshold == first


def test_fit_unknown_name_and_empty_names():
    x, y = data()
    s = fs.HistogramSlicing(_regressor())
    with pytest.raises(ValueError):
        s.fit(x, y, x, y, ["nope"])
    # refused at the door: nothing of a search is written
    assert not any(hasattr(s, k) for k in ("weak_region", "rule_list", "bins1d", "x"))
    with pytest.raises(IndexError):
        s.fit(x, y, x, y, [])
    assert s.fidx == []


def test_fit_non_string_feature_names_make_column_names():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), feature_names=[10, 11, 12], min_support=20)
    table = s.fit(x, y, x, y, [10, 11])
    assert list(table.columns[:4]) == ["[10", "10)", "[11", "11)"]


def test_fit_takes_dataframes_by_position():
    import pandas as pd

    x, y = data()
    df = pd.DataFrame(x, index=np.arange(len(x))[::-1] + 500)
    s = fs.HistogramSlicing(_regressor(), min_support=20)
    want = s.fit(x, y, x, y, ["X0", "X1"])
    got = fs.HistogramSlicing(_regressor(), min_support=20).fit(df, pd.Series(y, index=df.index), df,
                                                               pd.Series(y, index=df.index), ["X0", "X1"])
    pd.testing.assert_frame_equal(got, want)


def test_search_results_must_be_three():
    class Short(fs.HistogramSlicing):
        def _fit1d(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None):
            return [], []

    x, y = data()
    with pytest.raises(ValueError, match="not enough values to unpack \\(expected 3, got 2\\)"):
        Short(_regressor()).fit(x, y, x, y, ["X0"])


def test_two_feature_fit_on_train_data_with_no_test_row_in_the_bin():
    # Train rows fill [0, 1] x [0, 1]; the only test rows lie far to the right on feature 1.
    r = np.random.default_rng(3)
    train_x = r.uniform(0, 1, size=(300, 2))
    train_y = np.where(train_x[:, 1] > 0.8, 4.0, 0.0)
    test_x = np.column_stack([np.full(20, 5.0), r.uniform(0, 1, 20)])
    test_y = np.zeros(20)
    s = fs.HistogramSlicing(_regressor(), min_support=5)
    table = s.fit(train_x, train_y, test_x, test_y, ["X0", "X1"], use_test=False)
    assert len(table) > 0
    assert (table["#Test"] == 0).all() and (table["#Train"] > 0).all()
    assert table["Gap"].isna().all()


def test_diagnose_weakspot_carries_the_histogram_results():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), min_support=20)
    s.fit(x, y, x, y, ["X0", "X1"])
    rec = s.diagnose_weakspot()
    assert rec["rule_list"] is s.rule_list and rec["fidx"] == [0, 1]
    assert all({"lb2q", "ub2q"} <= set(r) for r in rec["weak_region_stats"])


# ---- the older figure ---------------------------------------------------------

def test_older_figure_one_feature_paints_the_region_bins():
    x = np.column_stack([np.arange(100.0), np.zeros(100)])
    e = np.histogram(x[:, 0], bins=10)[1]
    y = np.where((x[:, 0] >= e[3]) & (x[:, 0] < e[6]), 3.0, 0.0)
    s = fs.HistogramSlicing(_regressor(), threshold=1.0, min_support=30)
    s.fit(x, y, x, y, ["X0"])
    before = len(plt.get_fignums())
    assert s.global_visualize_deprecated(grid=50, plot_response=True) is None
    assert len(plt.get_fignums()) == before + 1
    ax = plt.gcf().axes[0]
    colours = [p.get_facecolor()[:3] for p in ax.patches]
    red, blue = (1.0, 0.0, 0.0), (0.0, 0.0, 1.0)
    assert colours == [blue] * 3 + [red] * 3 + [blue] * 4
    assert (ax.get_ylabel(), ax.get_xlabel(), ax.get_title()) == ("Counts", "X0", "Weak Regions")


def test_older_figure_one_distinct_value_bar_spans_the_bin_edges():
    x = np.column_stack([np.full(50, 2.0), np.arange(50.0)])
    y = np.full(50, 3.0)
    s = fs.HistogramSlicing(_regressor(), threshold=1.0, min_support=10)
    s.fit(x, y, x, y, ["X0"])
    s.global_visualize_deprecated()
    (bar,) = plt.gcf().axes[0].patches
    assert bar.get_width() == 1.0 and bar.get_x() == 1.5
    assert bar.get_facecolor()[:3] == (1.0, 0.0, 0.0)


def test_older_figure_two_features_draws_bars_and_strips():
    x = np.column_stack([np.repeat([0.0, 1.0, 3.0], 20), np.tile(np.arange(20.0), 3)])
    y = np.where((x[:, 0] == 3.0) & (x[:, 1] >= 10), 3.0, 0.0)
    s = fs.HistogramSlicing(_regressor(), threshold=1.0, min_support=5, n_bins=3)
    s.fit(x, y, x, y, ["X0", "X1"])
    assert [b["support"] for b in s.bin_stats] == [20, 20, 20]
    s.global_visualize_deprecated()
    ax = plt.gcf().axes[0]
    polys = ax.collections
    assert len(polys) == 3 + len(s.weak_region_stats) == 4
    # The inner search cuts 0..19 in thirds: the strip starts at 6.33, above 7 of the bin's 20 rows.
    strip = polys[3].get_paths()[0].vertices
    assert strip[:, 0].min() == pytest.approx(2.0) and strip[:, 0].max() == 3.0
    assert strip[:, 1].min() == pytest.approx(7.0) and strip[:, 1].max() == pytest.approx(20.0)
    assert ax.get_ylabel() == "" and ax.get_xlabel() == "X0"


def test_older_figure_without_regions_opens_nothing():
    x, y = data()
    s = fs.HistogramSlicing(_regressor(), threshold=1e9)
    assert s.fit(x, y, x, y, ["X0"]) == "No weak regions detected."
    before = len(plt.get_fignums())
    assert s.global_visualize_deprecated() == "No weak regions detected."
    assert len(plt.get_fignums()) == before
    with pytest.raises(AttributeError):
        fs.HistogramSlicing(_regressor()).global_visualize_deprecated()
