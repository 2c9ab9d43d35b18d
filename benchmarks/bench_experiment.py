"""Speed and memory of building the experiment: DataSet and Experiment.

Call `bench_experiment()` from benchmarks/run.py (one fresh process per size), or run
this file alone:
    PYTHONPATH=python python benchmarks/bench_experiment.py [rows ...]

The frame has 10 columns besides the regression target: eight of floats and two of
text (20 and 2,000 distinct values). `DataSet` builds the float64 matrix, coding the
text columns by their sorted values; `Experiment` makes the fixed train/test split.
Beside them, the plain formulation of the matrix: scikit-learn's OrdinalEncoder on
the text columns and pandas' to_numpy on the rest. Times are the best of `repeat`
calls; peak memory is how far the resident set rose during the measured call.
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
TARGET_SECONDS = 2.0


def make_frame(n, seed=0):
    import pandas as pd

    rng = np.random.default_rng(seed)
    cols = {f"X{i}": rng.normal(size=n) for i in range(8)}
    cols["city"] = np.array([f"city_{k:02d}" for k in range(20)], dtype=object)[rng.integers(0, 20, n)]
    cols["shop"] = np.array([f"shop_{k:04d}" for k in range(2000)], dtype=object)[rng.integers(0, 2000, n)]
    cols["y"] = cols["X0"] * 2 + rng.normal(size=n)
    return pd.DataFrame(cols)


def plain_matrix(df):
    import pandas as pd
    from sklearn.preprocessing import OrdinalEncoder

    features = [c for c in df.columns if c != "y"]
    x = np.empty((len(df), len(features)))
    for j, c in enumerate(features):
        if not pd.api.types.is_numeric_dtype(df[c]):
            x[:, j] = OrdinalEncoder().fit_transform(df[[c]])[:, 0]
        else:
            x[:, j] = df[c].to_numpy(dtype=np.float64)
    return x


def _best(call, repeat):
    best = None
    for _ in range(repeat):
        base = reset_peak()
        t0 = time.perf_counter()
        result = call()
        took = time.perf_counter() - t0
        peak = peak_mb(base)
        if best is None or took < best[0]:
            best = (took, peak, result)
    return best


def bench_experiment(sizes=DEFAULT_SIZES, repeat=3, header=True, out=print):
    """Times DataSet, Experiment and the plain matrix per size; returns one dict per size."""
    from orvex.workflow.experiment import DataSet, Experiment

    line = "%9s %12s %9s %14s %9s %10s %9s"
    if header:
        out("DataSet and Experiment on 10 columns (8 float, 2 text) and a target (times in ms, best of %d;"
            " peak = rise of the resident set in MB)" % repeat)
        out(line % ("rows", "DataSet ms", "peak MB", "Experiment ms", "peak MB", "plain ms", "peak MB"))
    rows = []
    for n in sizes:
        df = make_frame(n)
        ds_t, ds_peak, ds = _best(lambda: DataSet(df, "y"), repeat)
        ex_t, ex_peak, _ = _best(lambda: Experiment(ds), repeat)
        pl_t, pl_peak, plain = _best(lambda: plain_matrix(df), repeat)
        if not np.array_equal(plain, ds.x):
            out(f"  warning: at {n} rows the two matrices differ")
        rows.append({"rows": n, "data_set": ds_t, "experiment": ex_t, "plain": pl_t})
        out(line % (n, "%.1f" % (ds_t * 1e3), "%.1f" % ds_peak, "%.1f" % (ex_t * 1e3), "%.1f" % ex_peak,
                    "%.1f" % (pl_t * 1e3), "%.1f" % pl_peak))
    return rows


def experiment_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == 1_000_000:
            total = r["data_set"] + r["experiment"]
            verdict = "met" if total < TARGET_SECONDS else "NOT met"
            out.append(f"experiment: DataSet + Experiment at 10^6 rows x 10 columns {total:.2f} s"
                       f" (target < {TARGET_SECONDS:.0f} s): {verdict}")
    return out


if __name__ == "__main__":
    rows = bench_experiment(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES)
    for t in experiment_targets(rows):
        print(t)
