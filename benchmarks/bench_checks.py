"""Cost of the input checks at a method's door, against the numpy formulation of the same checks.

    PYTHONPATH=python python benchmarks/bench_checks.py [rows ...]

The door of `HistogramSlicing.fit` on two searched features checks both tables' shapes,
both responses' lengths and the two searched columns of each table for text, NaN and
inf. It is timed alone (the model's `predict` raises right after the door), on a C-order
array, where each column is strided, and on a DataFrame, against
`np.isfinite(x[:, cols]).all()` on both tables. Peak memory is the rise of the resident
set during the checks: the columns are read in place, so it stays near zero.
"""
import sys
import time

import numpy as np
import pandas as pd

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
FEATURES = 10


class _Stop(Exception):
    pass


class _Refusing:
    """A regressor whose predict stops the fit right after the door."""

    _estimator_type = "regressor"

    def __sklearn_tags__(self):
        from sklearn.utils import RegressorTags, Tags, TargetTags

        return Tags(estimator_type="regressor", target_tags=TargetTags(required=True),
                    regressor_tags=RegressorTags())

    def predict(self, x):
        raise _Stop


def _best(f, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best * 1e3


def bench_checks(sizes=DEFAULT_SIZES):
    import orvex.diagnoser.frailty_scan as fs

    print("Door checks of HistogramSlicing.fit, two searched features of %d (ms, best of 5; peak MB)" % FEATURES)
    print("%-10s %9s %9s %9s %9s %8s" % ("input", "rows", "door ms", "numpy ms", "ratio", "peak MB"))
    for n in sizes:
        x = np.random.default_rng(0).normal(size=(n, FEATURES))
        y = x[:, 0].copy()
        frame = pd.DataFrame(x, columns=["f%d" % i for i in range(FEATURES)])
        for label, data in (("ndarray", x), ("DataFrame", frame)):
            s = fs.HistogramSlicing(_Refusing())

            def door():
                try:
                    s.fit(data, y, data, y, ["X0", "X1"])
                except _Stop:
                    pass

            door()
            base = reset_peak()
            door()
            peak = peak_mb(base)
            ours = _best(door)
            cols = np.asarray(data)

            def reference():
                np.isfinite(cols[:, [0, 1]]).all() and np.isfinite(cols[:, [0, 1]]).all()
                len(y) == n and len(y) == n

            theirs = _best(reference)
            print("%-10s %9d %9.2f %9.2f %8.1fx %8.1f" % (label, n, ours, theirs, theirs / ours, peak))


if __name__ == "__main__":
    bench_checks(tuple(int(a) for a in sys.argv[1:]) or DEFAULT_SIZES)
