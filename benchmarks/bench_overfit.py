"""Speed of the overfit search: OverFit.diagnose_result with both method keys.

Call `bench_overfit()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_overfit.py [rows ...]

Train and test sets have the same number of rows (ten normal features). Per size,
method and number of slicing features it prints the first query's time after fit
(which searches the neighbours), the part of it spent in the libraries it must call
(the library's neighbour search fitted for the `neigh` attribute, the model's predict,
and for the tree method the surrogate tree's fit), what is left ("beyond", our own
search included), and the time of a second query on other features of the same fit,
which reuses the neighbour search. "x predict" is the first query's whole time over
the yardstick: one HistGradientBoostingRegressor(max_iter=100).predict on the test
rows, on one thread. Peak memory is how far the resident set rose during the first
query (the high-water mark is reset first through /proc/self/clear_refs where that
exists, otherwise it is the process's resident peak so far).

Then the neighbour search alone against scikit-learn's NearestNeighbors (fit and
kneighbors) on one core and ours on one core and on all the cores this process may
use: both answer the first `SEARCH_SAMPLE` test rows against all training rows, and
the figure for all test rows is projected from the time per test row (ours: its time
on 1,000 test rows stands for the tree build; scikit-learn: its fit).

From 10^6 rows on only the histogram method on one feature runs.
"""
import os
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
N_FEATURES = 10
# From this size on only the first method and feature set run: the neighbour search,
# the same for all of them, takes minutes there.
ONE_CASE_ROWS = 1_000_000
SEARCH_SAMPLE = 20_000  # test rows both neighbour searches answer in the side-by-side


def _data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, N_FEATURES))
    y = np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.3, size=n)
    return x, y


class _Clock:
    """Seconds spent in the wrapped library calls, by name."""

    def __init__(self):
        self.spent = {}

    def add(self, name, seconds):
        self.spent[name] = self.spent.get(name, 0.0) + seconds

    def get(self, name):
        return self.spent.get(name, 0.0)


def _timed_classes(clock):
    from sklearn.neighbors import NearestNeighbors
    from sklearn.tree import DecisionTreeRegressor

    class TimedNeighbors(NearestNeighbors):
        def fit(self, X, y=None):
            t0 = time.perf_counter()
            out = super().fit(X, y)
            clock.add("neighbours", time.perf_counter() - t0)
            return out

        def kneighbors(self, X=None, n_neighbors=None, return_distance=True):
            t0 = time.perf_counter()
            out = super().kneighbors(X, n_neighbors, return_distance)
            clock.add("neighbours", time.perf_counter() - t0)
            return out

    class TimedTree(DecisionTreeRegressor):
        def fit(self, X, y, sample_weight=None, check_input=True):
            t0 = time.perf_counter()
            out = super().fit(X, y, sample_weight=sample_weight, check_input=check_input)
            clock.add("tree fit", time.perf_counter() - t0)
            return out

    class TimedModel(DecisionTreeRegressor):
        def predict(self, X, check_input=True):
            t0 = time.perf_counter()
            out = super().predict(X, check_input=check_input)
            clock.add("predict", time.perf_counter() - t0)
            return out

    return TimedNeighbors, TimedTree, TimedModel


def _numpy_gap(tr_score, te_score, ind):
    return te_score - tr_score[ind].mean(axis=1)


def _numpy_bin_search(trx, tex, trs, tes, threshold, sign=-1, n_bins=10, min_support=20):
    """The one-feature bin search with a mask per bin, as a direct numpy program."""
    ubold = tex.max()
    edges = np.histogram(tex, bins=min(n_bins, len(np.unique(tex))))[1]

    def inside(v, lb, ub):
        return (v >= lb) & ((v <= ub) if ub == ubold else (v < ub))

    found = []
    for lb, ub in zip(edges[:-1], edges[1:]):
        te, tr = inside(tex, lb, ub), inside(trx, lb, ub)
        gap = tes[te].mean() - trs[tr].mean() if te.any() and tr.any() else 0
        if te.any() and sign * gap <= sign * threshold:
            found.append([lb, ub])
    merged = []
    for lb, ub in found:
        if merged and lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    return [m for m in merged if inside(tex, *m).sum() >= min_support]




def _one_cpu():
    return {min(os.sched_getaffinity(0))}


def _search_seconds(train_x, test_x, clock, TimedNeighbors):
    """Our search on the given test rows: the detector's fit less the library fit and predict."""
    from orvex.diagnoser import gap_probe as gp
    from sklearn.dummy import DummyRegressor

    zero = DummyRegressor(strategy="constant", constant=0.0).fit(train_x[:10], np.zeros(10))
    det = gp.HistogramDetector(zero, n_neighbors=1)
    clock.spent.clear()
    t0 = time.perf_counter()
    det._fit(train_x, np.zeros(len(train_x)), test_x, np.zeros(len(test_x)), ["X0"])
    return time.perf_counter() - t0 - clock.get("neighbours")


def _projected(t_small, t_sample, n_sample, n, small=1000):
    return t_small + (t_sample - t_small) * (n - small) / (n_sample - small)


def compare_search(n, train_x, test_x, clock, TimedNeighbors, out=print):
    """Neighbour search at n rows: scikit-learn's and ours on one core, ours on all; projected seconds."""
    from sklearn.neighbors import NearestNeighbors

    m = min(n, SEARCH_SAMPLE)
    all_cpus = os.sched_getaffinity(0)
    res = {"cores": len(all_cpus)}
    try:
        os.sched_setaffinity(0, _one_cpu())
        t0 = time.perf_counter()
        nn = NearestNeighbors(n_neighbors=1).fit(train_x)
        t_fit = time.perf_counter() - t0
        t0 = time.perf_counter()
        nn.kneighbors(test_x[:m])
        res["sklearn_1"] = t_fit + (time.perf_counter() - t0) * n / m
        small = _search_seconds(train_x, test_x[:1000], clock, TimedNeighbors)
        res["ours_1"] = _projected(small, _search_seconds(train_x, test_x[:m], clock, TimedNeighbors), m, n)
    finally:
        os.sched_setaffinity(0, all_cpus)
    small = _search_seconds(train_x, test_x[:1000], clock, TimedNeighbors)
    res["ours_all"] = _projected(small, _search_seconds(train_x, test_x[:m], clock, TimedNeighbors), m, n)
    out("%9d neighbour search (projected s for all %d test rows from %d): scikit-learn 1 core %.1f,"
        " ours 1 core %.1f (%.1fx faster), ours %d cores %.1f (%.1fx our one core)" % (
            n, n, m, res["sklearn_1"], res["ours_1"], res["sklearn_1"] / res["ours_1"], res["cores"],
            res["ours_all"], res["ours_1"] / res["ours_all"]))
    return res


def bench_overfit(sizes=DEFAULT_SIZES, methods=("histogram", "tree"), features=(("X0",), ("X0", "X1")),
                  header=True, out=print, search=True):
    """Times OverFit.diagnose_result per size, method and feature set; returns one dict per run."""

    from bench_weakspot import yardstick_seconds
    from orvex.diagnoser import gap_probe as gp

    clock = _Clock()
    TimedNeighbors, TimedTree, TimedModel = _timed_classes(clock)
    saved = gp.NearestNeighbors, gp.DecisionTreeRegressor
    gp.NearestNeighbors, gp.DecisionTreeRegressor = TimedNeighbors, TimedTree
    rows = []
    try:
        if header:
            out("OverFit.diagnose_result, train rows = test rows (times in s; neighbours = the library search"
                " fitted for `neigh`; beyond = total - neighbours - predict - tree fit, our own search included;"
                " again = a second query on other features; x predict = total / one single-threaded"
                " HistGradientBoostingRegressor(max_iter=100).predict on the test rows; peak = rise of the"
                " resident set in MB; %d usable cores)" % len(os.sched_getaffinity(0)))
            out("%9s %-10s %-6s %8s %10s %8s %9s %8s %8s %9s %9s %11s %7s" % (
                "rows", "method", "feats", "total", "neighbours", "predict", "tree fit", "beyond", "again",
                "x predict", "numpy gap", "numpy bins", "peak MB"))
        for n in sizes:
            train_x, train_y = _data(n, 1)
            test_x, test_y = _data(n, 2)
            yard = yardstick_seconds(train_x, train_y, test_x)
            model = TimedModel(max_depth=8, random_state=0).fit(train_x[:20_000], train_y[:20_000])

            # Reference steps written with numpy, on the same inputs.
            tr_s = (train_y - model.predict(train_x)) ** 2
            te_s = (test_y - model.predict(test_x)) ** 2
            # The gap's cost does not depend on which rows are neighbours: stand-in positions
            # spare a second neighbour search.
            ind = np.random.default_rng(0).integers(0, n, size=(n, 1))
            t0 = time.perf_counter()
            _numpy_gap(tr_s, te_s, ind)
            t_np_gap = time.perf_counter() - t0
            t0 = time.perf_counter()
            _numpy_bin_search(train_x[:, 0], test_x[:, 0], tr_s, te_s, 0.2 * tr_s.mean())
            t_np_bins = time.perf_counter() - t0

            cases = [(m, f) for m in methods for f in features]
            if n >= ONE_CASE_ROWS:
                cases = cases[:1]
            for method, fnames in cases:
                facade = gp.OverFit(model, method=method)
                facade.fit(train_x, train_y, test_x, test_y)
                clock.spent.clear()
                base = reset_peak()
                t0 = time.perf_counter()
                res = facade.diagnose_result(*fnames)
                total = time.perf_counter() - t0
                peak = peak_mb(base)
                nn, pred, tree = clock.get("neighbours"), clock.get("predict"), clock.get("tree fit")
                other = ("X2",) if len(fnames) == 1 else ("X2", "X3")
                t0 = time.perf_counter()
                facade.diagnose_result(*other)
                again = time.perf_counter() - t0
                beyond = total - nn - pred - tree
                row = {"rows": n, "method": method, "features": len(fnames), "total": total,
                       "neighbours": nn, "predict": pred, "tree_fit": tree, "beyond": beyond, "again": again,
                       "yardstick": yard, "ratio": total / yard, "cores": len(os.sched_getaffinity(0)),
                       "numpy_gap": t_np_gap, "numpy_bins": t_np_bins,
                       "regions": 0 if isinstance(res["data"], str) else len(res["data"]),
                       "peak_mb": peak}
                rows.append(row)
                out("%9d %-10s %-6d %8.3f %10.3f %8.3f %9.3f %8.3f %8.3f %8.2fx %9.3f %11.3f %7.1f" % (
                    n, method, len(fnames), total, nn, pred, tree, beyond, again, row["ratio"], t_np_gap,
                    t_np_bins, row["peak_mb"]))
            if search:
                found = compare_search(n, train_x, test_x, clock, TimedNeighbors, out=out)
                rows.append(dict(found, rows=n, method="search"))
    finally:
        gp.NearestNeighbors, gp.DecisionTreeRegressor = saved
    return rows


if __name__ == "__main__":
    bench_overfit(tuple(int(a) for a in sys.argv[1:]) or DEFAULT_SIZES)
