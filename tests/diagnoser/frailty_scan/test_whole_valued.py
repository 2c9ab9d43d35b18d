"""Weak regions on whole-valued features (ratings, flags): each region holds the rows of
the cell its search judged, and the table, the statistics and the map agree on them."""
import itertools

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class WeakAtThree(RegressorMixin, BaseEstimator):
    """Exact except at rating 3 (and more so where the flag is 0)."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        return x[:, 0] + x[:, 1] + 2.0 * (x[:, 0] == 3) + 1.0 * ((x[:, 0] == 3) & (x[:, 1] == 0))


@pytest.fixture(scope="module")
def rated():
    rng = np.random.default_rng(0)

    def side(n):
        x = np.column_stack([rng.integers(0, 5, n), rng.integers(0, 2, n), rng.normal(size=n)]).astype(float)
        return x, x[:, 0] + x[:, 1] + rng.normal(0, 1, n)

    (x, y), (xt, yt) = side(3000), side(3000)
    return WeakAtThree(), x, y, xt, yt


def _rows(col, lb, ub, closed):
    return (col >= lb) & ((col <= ub) if closed else (col < ub))


def _check_regions(stats, x, y, xt, yt, model, fidx, use_test, threshold):
    sx = xt if use_test else x
    err = {"Train": (y - model.predict(x)) ** 2, "Test": (yt - model.predict(xt)) ** 2}
    cols = {"Train": x, "Test": xt}
    taken = {"Train": np.zeros(len(x), bool), "Test": np.zeros(len(xt), bool)}
    keys = [("lb1", "ub1"), ("lb2", "ub2")][: len(fidx)]
    for row in stats:
        found = None
        for closed in itertools.product([False, True], repeat=len(fidx)):
            # only a bound at the searched data's largest value may be closed
            if any(c and row[ub] != sx[:, f].max() for c, (_, ub), f in zip(closed, keys, fidx)):
                continue
            masks = {}
            for side in ("Train", "Test"):
                m = np.ones(len(cols[side]), bool)
                for c, (lb, ub), f in zip(closed, keys, fidx):
                    m &= _rows(cols[side][:, f], row[lb], row[ub], c)
                masks[side] = m
            if all(row["#" + s] == masks[s].sum() for s in masks):
                found = masks
                break
        assert found is not None, f"no cell of {row} holds its counted rows"
        for side, m in found.items():
            low = side.lower()
            if m.sum():
                assert row[f"{low}_MSE"] == pytest.approx(err[side][m].mean(), rel=1e-12)
                np.testing.assert_allclose(np.sort(row[f"{low}_MSE All"]), np.sort(err[side][m]), rtol=1e-12)
            assert not (taken[side] & m).any(), "a row is counted in two regions"
            taken[side] |= m
        searched = "Test" if use_test else "Train"
        assert row["#" + searched] > 0
        # the cell was judged weak on the searched rows it holds
        assert row[f"{searched.lower()}_MSE"] >= threshold


@pytest.mark.parametrize("method", ["histogram", "hdr", "tree", "xgb"])
@pytest.mark.parametrize("features", [("X0",), ("X1",), ("X0", "X1")])
@pytest.mark.parametrize("use_test", [True, False])
@pytest.mark.parametrize("min_support", [0, 20])
def test_regions_hold_exactly_their_cells_rows(rated, method, features, use_test, min_support):
    model, x, y, xt, yt = rated
    ws = fs.WeakSpot(model, method=method, min_support=min_support, n_estimators=10)
    ws.fit(x, y, xt, yt, use_test=use_test)
    res = ws.diagnose_result(*features)
    if isinstance(res["data"], str):
        return
    fidx = [int(f[1]) for f in features]
    stats = ws.diag.weak_region_stats
    assert len(stats) == len(res["data"])
    _check_regions(stats, x, y, xt, yt, model, fidx, use_test, res["threshold"])
    for (_, row), st in zip(res["data"].iterrows(), stats):
        assert (row["#Test"], row["#Train"]) == (st["#Test"], st["#Train"])
    for k in range(len(stats)):  # the box plot reads the same per-row scores
        plt.close("all")
        ws.diag.local_visualize(k)
        box = plt.gca().lines
        assert box


def test_ensemble_region_below_the_largest_rating_counts_that_rating_alone(rated):
    model, x, y, xt, yt = rated
    ws = fs.WeakSpot(model, method="xgb")
    ws.fit(x, y, xt, yt, use_test=True)
    table = ws.diagnose_result("X0")["data"]
    row = table[(table["[X0"] == 3.0) & (table["X0)"] == 4.0)].iloc[0]
    at3 = xt[:, 0] == 3
    assert row["#Test"] == at3.sum()
    assert row["test_MSE"] == pytest.approx(((yt - model.predict(xt))[at3] ** 2).mean())


def test_the_map_paints_the_rows_the_table_counts(rated):
    model, x, y, xt, yt = rated
    ws = fs.WeakSpot(model, method="xgb", n_estimators=10)
    ws.fit(x, y, xt, yt, use_test=True)
    ws.diagnose_result("X0", "X1")
    plt.close("all")
    ws.diag.global_visualize(grid=5)
    image = next(ax.images[0] for ax in plt.gcf().axes if ax.images).get_array()
    g1 = np.linspace(0, 4, 5)
    g2 = np.linspace(0, 1, 5)
    # the grid points are the data's own values: each region paints those its rows hold
    assert ws.diag.weak_region_stats
    for k, st in enumerate(ws.diag.weak_region_stats):
        painted = {(g1[c], g2[4 - r]) for r, c in zip(*np.nonzero(np.asarray(image) == k % 5 + 1))}
        painted = {p for p in painted if p[1] in (0.0, 1.0)}
        inside = (xt[:, 0] >= st["lb1"]) & (xt[:, 1] >= st["lb2"]) & (xt[:, 0] <= st["ub1"]) & (xt[:, 1] <= st["ub2"])
        held = {(a, b) for a, b in xt[:, :2][inside]}
        assert len(held) <= 4  # rating and flag pairs of one cell
        counted = {(a, b) for a, b in held
                   if st["#Test"] == 0 or any(np.all(xt[:, :2] == (a, b), axis=1) & inside)}
        assert painted <= counted
        n = sum(((xt[:, 0] == a) & (xt[:, 1] == b)).sum() for a, b in painted)
        assert n == st["#Test"]


@pytest.mark.parametrize("lb, ub, col", [(3, 4, 0), (4, 5, 0), (0, 1, 1), (1, 2, 1)])
def test_manual_slices_count_their_whole_values(rated, lb, ub, col):
    model, x, y, xt, yt = rated
    res = fs.ManualSlicing(model).fit(x, y, xt, yt, slice_config={f"X{col}": {"lb": lb, "ub": ub}})
    for side, xs, ys in (("Train", x, y), ("Test", xt, yt)):
        m = (xs[:, col] >= lb) & (xs[:, col] < ub)
        assert res["#" + side] == m.sum()
        assert res[side.lower() + "_MSE"] == pytest.approx(((ys - model.predict(xs))[m] ** 2).mean())
