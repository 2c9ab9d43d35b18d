"""Speed of the overfit search: OverFit.diagnose_result with both method keys.

Call `bench_overfit()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_overfit.py [rows ...]

Train and test sets have the same number of rows. Per size, method and number of
slicing features it prints the whole query's time and the part of it spent in the
libraries it must call: the nearest-neighbour search (fit and query), the model's
predict, and for the tree method the surrogate tree's fit. "beyond" is what is left,
the toolbox's own work, and "share" is that part over the neighbour search plus
predict. For reference the same two steps are timed as a direct numpy program would
write them: the per-sample gap (`test - train[ind].mean(1)`) and the one-feature bin
search with one mask per bin. Peak memory is how far the resident set rose during
the query (the high-water mark is reset first through /proc/self/clear_refs where
that exists, otherwise it is the process's resident peak so far).

The data have ten features. The neighbour search runs over every core (joblib's
parallel configuration), so its figure depends on how busy the machine is. From
10^6 rows on only the histogram method on one feature runs.
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
N_FEATURES = 10
# From this size on only the first method and feature set run: the neighbour search,
# the same for all of them, takes minutes there.
ONE_CASE_ROWS = 1_000_000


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




def bench_overfit(sizes=DEFAULT_SIZES, methods=("histogram", "tree"), features=(("X0",), ("X0", "X1")),
                  header=True, out=print):
    """Times OverFit.diagnose_result per size, method and feature set; returns one dict per run."""

    from orvex.diagnoser import gap_probe as gp

    clock = _Clock()
    TimedNeighbors, TimedTree, TimedModel = _timed_classes(clock)
    saved = gp.NearestNeighbors, gp.DecisionTreeRegressor
    gp.NearestNeighbors, gp.DecisionTreeRegressor = TimedNeighbors, TimedTree
    rows = []
    try:
        if header:
            out("OverFit.diagnose_result, train rows = test rows (times in s; share = beyond / (neighbours + predict);"
                " peak = rise of the resident set in MB)")
            out("%9s %-10s %-6s %8s %10s %8s %9s %8s %7s %9s %11s %7s" % (
            "rows", "method", "feats", "total", "neighbours", "predict", "tree fit", "beyond", "share",
                "numpy gap", "numpy bins", "peak MB"))
        for n in sizes:
            train_x, train_y = _data(n, 1)
            test_x, test_y = _data(n, 2)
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
                beyond = total - nn - pred - tree
                row = {"rows": n, "method": method, "features": len(fnames), "total": total,
                       "neighbours": nn, "predict": pred, "tree_fit": tree, "beyond": beyond,
                       "share": beyond / (nn + pred), "numpy_gap": t_np_gap, "numpy_bins": t_np_bins,
                       "regions": 0 if isinstance(res["data"], str) else len(res["data"]),
                       "peak_mb": peak}
                rows.append(row)
                out("%9d %-10s %-6d %8.3f %10.3f %8.3f %9.3f %8.3f %6.1f%% %9.3f %11.3f %7.1f" % (
                    n, method, len(fnames), total, nn, pred, tree, beyond, 100 * row["share"], t_np_gap,
                    t_np_bins, row["peak_mb"]))
    finally:
        gp.NearestNeighbors, gp.DecisionTreeRegressor = saved
    return rows


if __name__ == "__main__":
    bench_overfit(tuple(int(a) for a in sys.argv[1:]) or DEFAULT_SIZES)
