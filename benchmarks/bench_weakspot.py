"""Speed and memory of the weak-spot facade: WeakSpot.diagnose with every method key,
against sliceline on the same features where sliceline is importable.

Call `bench_weakspot()` from benchmarks/run.py (one fresh process per size), or run
this file alone:
    PYTHONPATH=python python benchmarks/bench_weakspot.py [rows ...]

Train and test sets have the same number of rows (ten normal features). The model
diagnosed is a HistGradientBoostingRegressor(max_iter=50) fitted on 10,000 training
rows, so its predict costs what a real model's does (about half the yardstick's).
Per size, method key ("tree", "histogram", "hdr", "xgb") and number of slicing
features it prints the time of one fresh query (`WeakSpot.fit`, then
`WeakSpot.diagnose`, which fits the chosen slicer on the training rows: the
facade's default), the model's predict calls inside it, the slicing model's own fit
(the decision tree for "tree", the boosted trees for "xgb") and what is left, the
toolbox's own work ("beyond"). Times are the best of `repeat` calls, each on a new
fit of the facade (a fit keeps what its queries predicted). Peak memory is how far
the resident set rose during the measured call (the high-water mark is reset first
through /proc/self/clear_refs where that exists, otherwise it is the process's
resident peak so far).

The yardstick is one `predict` of a HistGradientBoostingRegressor(max_iter=100) on
the same test rows (fitted on 10,000 training rows, so that the library's automatic
early stopping stays off and all 100 trees are kept): "x predict" is "beyond" over
that predict, "total x" the whole call over it. The searched side is predicted
whole for the scores; the other side only on the rows inside some region.

The peer is sliceline's Slicefinder (alpha 0.95, k 10, min_sup 20, slices of up to
as many features as sliced) on the same training rows and features, each binned into
10 equal-width bins (WeakSpot's default n_bins), given the model's squared errors:
its time covers the same predict, the binning and the search ("sliceline x" is it
over the yardstick). Run with OMP_NUM_THREADS=1 (benchmarks/run.py does) for one thread.
"""
import os
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak, smoke

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
METHODS = ("tree", "histogram", "hdr", "xgb")
FEATURES = (("X0",), ("X0", "X1"))


N_FEATURES = 10
YARDSTICK_FIT_ROWS = 10_000


def _data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, N_FEATURES))
    y = x[:, 0] ** 2 + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.1, size=n)
    return x, y


class _Clock:
    """Seconds spent in the wrapped library calls, by name."""

    def __init__(self):
        self.spent = {}

    def add(self, name, seconds):
        self.spent[name] = self.spent.get(name, 0.0) + seconds

    def get(self, name):
        return self.spent.get(name, 0.0)


DIAGNOSED_ITER = 50
SLICELINE_BINS = 10


def _timed_classes(clock):
    from sklearn.ensemble import HistGradientBoostingRegressor
    from sklearn.tree import DecisionTreeRegressor
    from xgboost import XGBRegressor

    class TimedModel(HistGradientBoostingRegressor):
        def predict(self, X):
            t0 = time.perf_counter()
            out = super().predict(X)
            clock.add("predict", time.perf_counter() - t0)
            return out

    class TimedTree(DecisionTreeRegressor):
        def fit(self, X, y, sample_weight=None, check_input=True):
            t0 = time.perf_counter()
            out = super().fit(X, y, sample_weight=sample_weight, check_input=check_input)
            clock.add("slicer fit", time.perf_counter() - t0)
            return out

    class TimedBooster(XGBRegressor):
        def fit(self, X, y, **kwargs):
            t0 = time.perf_counter()
            out = super().fit(X, y, **kwargs)
            clock.add("slicer fit", time.perf_counter() - t0)
            return out

    return TimedModel, TimedTree, TimedBooster


def yardstick_seconds(train_x, train_y, test_x, repeat=3):
    """Best time of one HistGradientBoostingRegressor(max_iter=100).predict on test_x, on one thread."""
    from sklearn.ensemble import HistGradientBoostingRegressor
    from threadpoolctl import threadpool_limits

    m = min(YARDSTICK_FIT_ROWS, len(train_x))
    model = HistGradientBoostingRegressor(max_iter=100, random_state=0).fit(train_x[:m], train_y[:m])
    best = float("inf")
    # The yardstick is the single-threaded predict: the ratio must not move with the core count.
    with threadpool_limits(limits=1):
        for _ in range(max(1, repeat)):
            t0 = time.perf_counter()
            model.predict(test_x)
            best = min(best, time.perf_counter() - t0)
    return best


def sliceline_seconds(model, x, y, fnames, repeat=3):
    """Best time of predict, binning and sliceline's search on the same rows and features;
    None where sliceline is not importable."""
    try:
        from sliceline.slicefinder import Slicefinder
    except ImportError:
        return None
    cols = [int(f[1:]) for f in fnames]
    best = float("inf")
    for _ in range(max(1, repeat)):
        t0 = time.perf_counter()
        errors = (y - model.predict(x)) ** 2
        binned = np.column_stack([np.digitize(x[:, c], np.histogram_bin_edges(x[:, c], SLICELINE_BINS)[1:-1])
                                  for c in cols])
        Slicefinder(alpha=0.95, k=10, max_l=len(cols), min_sup=20, verbose=False).fit(binned, errors)
        best = min(best, time.perf_counter() - t0)
    return best


def bench_weakspot(sizes=DEFAULT_SIZES, methods=METHODS, features=FEATURES, repeat=1, header=True, out=print):
    """Times WeakSpot.diagnose per size, method key and feature set; returns one dict per run."""
    from orvex.diagnoser import frailty_scan as fs

    clock = _Clock()
    TimedModel, TimedTree, TimedBooster = _timed_classes(clock)
    saved = fs.DecisionTreeRegressor, fs.XGBRegressor
    fs.DecisionTreeRegressor, fs.XGBRegressor = TimedTree, TimedBooster
    line = "%9s %-10s %5s %8s %10s %11s %12s %10s %10s %8s %8s %12s"
    rows = []
    try:
        if header:
            out("WeakSpot.diagnose, train rows = test rows (times in ms, best of %d; beyond = total - predict"
                " - slicer fit; x predict = beyond / one HistGradientBoostingRegressor(max_iter=100).predict on"
                " the test rows; peak = rise of the resident set in MB)" % repeat)
            out(line % ("rows", "method", "feats", "regions", "total ms", "predict ms", "slicer fit", "beyond ms",
                        "x predict", "total x", "peak MB", "sliceline x"))
        for n in sizes:
            train_x, train_y = _data(n, 1)
            test_x, test_y = _data(n, 2)
            yard = yardstick_seconds(train_x, train_y, test_x, repeat)
            out("%9d yardstick: HistGradientBoostingRegressor(max_iter=100).predict %.1f ms (OMP_NUM_THREADS=%s)"
                % (n, yard * 1e3, os.environ.get("OMP_NUM_THREADS", "unset")))
            m = min(YARDSTICK_FIT_ROWS, n)
            model = TimedModel(max_iter=DIAGNOSED_ITER, random_state=0).fit(train_x[:m], train_y[:m])
            peer = {f: None if smoke() else sliceline_seconds(model, train_x, train_y, f, repeat) for f in features}
            for method in methods:
                for fnames in features:
                    best = None
                    for _ in range(repeat):
                        clock.spent.clear()
                        base = reset_peak()
                        t0 = time.perf_counter()
                        ws = fs.WeakSpot(model, method=method)
                        ws.fit(train_x, train_y, test_x, test_y)
                        ws.diagnose(*fnames)
                        total = time.perf_counter() - t0
                        peak = peak_mb(base)
                        pred, lib = clock.get("predict"), clock.get("slicer fit")
                        if best is None or total - pred - lib < best[0] - best[1] - best[2]:
                            best = (total, pred, lib, peak)
                    total, pred, lib, peak = best
                    res = ws.output
                    row = {"rows": n, "method": method, "features": len(fnames), "total": total, "predict": pred,
                           "slicer_fit": lib, "beyond": total - pred - lib, "peak_mb": peak,
                           "regions": 0 if isinstance(res, str) else len(res), "yardstick": yard,
                           "ratio": (total - pred - lib) / yard, "total_ratio": total / yard,
                           "sliceline": peer[fnames],
                           "sliceline_ratio": None if peer[fnames] is None else peer[fnames] / yard}
                    rows.append(row)
                    out(line % (n, method, len(fnames), row["regions"], "%.1f" % (total * 1e3), "%.1f" % (pred * 1e3),
                                "%.1f" % (lib * 1e3), "%.1f" % (row["beyond"] * 1e3), "%.2fx" % row["ratio"],
                                "%.2fx" % row["total_ratio"], "%.1f" % peak,
                                "-" if peer[fnames] is None else "%.2fx" % row["sliceline_ratio"]))
    finally:
        fs.DecisionTreeRegressor, fs.XGBRegressor = saved
    return rows


if __name__ == "__main__":
    bench_weakspot(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES)
