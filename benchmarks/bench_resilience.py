"""Speed and memory of the resilience sweep and its drift ranking against numpy.

    PYTHONPATH=python python benchmarks/bench_resilience.py [--sizes 10000,100000,1000000]
        [--features 10,100] [--cases sweep,sweep-immutable,psi] [--repeat 3]

Call `bench_resilience()` from benchmarks/run.py, or run this file alone.

Cases:
- sweep: Resilience.fit over the ten default ratios, no immutable feature;
- sweep-immutable: the same with the first column as immutable feature (ten
  equal-count strata, worst samples chosen within each);
- psi: the drift ranking of one fitted ratio (ResilienceSingle.diagnose_psi at
  alpha 0.1), every feature's PSI against the worst tenth.

The numpy formulation does the same steps as a direct program would: each of the
ten passes predicts, sorts the residuals with numpy and scores with scikit-learn;
PSI per feature with np.quantile, np.unique, np.searchsorted and np.bincount.
Each (case, implementation, size) runs in a fresh process; its peak memory is how
far the resident set rose during the measured call (the high-water mark is reset
first through /proc/self/clear_refs where that exists). Times are the best of
`repeat` calls; the model's predict time is shown apart. Both formulations must
give the same scores and the same ranking, or a warning is printed.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

from measure import models_single_threaded, peak_mb, reset_peak, timed_linear_regression

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CASES = ("sweep", "sweep-immutable", "psi")


# ---- data and a timed estimator ------------------------------------------------

def make_data(n, p, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, p))
    w = np.linspace(1.0, 0.1, p)
    y = x @ w + rng.normal(size=n) * (0.5 + np.abs(x[:, 1]))
    return x, y




# ---- the numpy formulation ---------------------------------------------------------

def numpy_worst(x, residual, alpha, col=None, bins=10):
    if col is None:
        return np.argsort(residual)[::-1][: int(len(residual) * alpha)]
    column = x[:, col]
    num = len(column)
    uni = np.unique(column)
    if len(uni) < bins:
        strata = [np.where(column == v)[0] for v in uni]
    else:
        sorted_ind = np.argsort(column)
        bounds = [int(num * (1 / bins) * k) for k in range(bins)] + [num]
        strata = [sorted_ind[bounds[k]:bounds[k + 1]] for k in range(bins)]
    out = []
    for bin_ind in strata:
        order = np.argsort(residual[bin_ind])[::-1]
        out.extend(int(i) for i in bin_ind[order[: int(len(bin_ind) * alpha)]])
    return out


def numpy_sweep(est, x, y, col=None):
    from sklearn.metrics import mean_squared_error

    scores = []
    for i in range(1, 11):
        alpha = np.round(i * 0.1, 2)
        pred = np.ravel(est.predict(x))
        residual = np.abs(np.ravel(y) - pred)
        rows = numpy_worst(x, residual, alpha, col)
        scores.append(mean_squared_error(y[rows], pred[rows]))
    return scores


def numpy_psi(expected, actual):
    edges = np.unique(np.quantile(expected, np.arange(11) / 10))
    if edges.size < 2:
        return 0.0
    inner = edges[1:-1]
    nb = edges.size - 1
    e = np.bincount(np.searchsorted(inner, expected, side="right"), minlength=nb) / expected.size
    a = np.bincount(np.searchsorted(inner, actual, side="right"), minlength=nb) / actual.size
    e = np.maximum(e, 1e-6)
    a = np.maximum(a, 1e-6)
    return float(np.sum((a - e) * np.log(a / e)))


def numpy_psi_rank(x, rows):
    psi = np.array([numpy_psi(x[:, i], x[rows, i]) for i in range(x.shape[1])])
    top = np.argsort(psi)[::-1][:10]
    return [f"x{i}" for i in top], np.round(psi[top], 4)


# ---- cases --------------------------------------------------------------------

def setup(case, impl, n, p):
    """Returns the timed estimator class and a call that gives a comparable summary."""
    est_cls = timed_linear_regression()
    x, y = make_data(n, p)
    est = est_cls().fit(x[:1000], y[:1000])
    col = 0 if case == "sweep-immutable" else None
    if case in ("sweep", "sweep-immutable"):
        if impl == "orvex":
            from orvex.diagnoser.resilience import Resilience

            def call():
                sweep = Resilience(est)
                sweep.fit(x, y, None, col)
                return sweep.res_list
        else:
            def call():
                return numpy_sweep(est, x, y, col)
        return est_cls, call

    if impl == "orvex":
        from orvex.diagnoser.resilience import ResilienceSingle

        single = ResilienceSingle(est, alpha=0.1)
        single.fit(x, y)

        def call():
            rec = single.diagnose_psi()
            return [rec["x"], rec["y"].tolist()]
    else:
        residual = np.abs(y - est.predict(x))
        rows = numpy_worst(x, residual, 0.1)

        def call():
            names, values = numpy_psi_rank(x, rows)
            return [names, values.tolist()]
    return est_cls, call


# ---- one measured run in a fresh process ----------------------------------------

def child(case, impl, n, p, repeat):
    est_cls, call = setup(case, impl, n, p)
    base_kb = reset_peak()
    est_cls.predict_seconds = 0.0
    t0 = time.perf_counter()
    summary = call()
    best = (time.perf_counter() - t0, est_cls.predict_seconds)
    peak = peak_mb(base_kb)
    for _ in range(repeat - 1):
        est_cls.predict_seconds = 0.0
        t0 = time.perf_counter()
        call()
        took = time.perf_counter() - t0
        if took < best[0]:
            best = (took, est_cls.predict_seconds)
    print(json.dumps({"total": best[0], "predict": best[1], "peak_mb": peak,
                      "summary": summary}))


def measure(case, impl, n, p, repeat):
    env = models_single_threaded(os.environ)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", case, impl, str(n), str(p),
                          str(repeat)], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{case} {impl} {n}x{p} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def _same(a, b):
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        return all(_same(u, v) for u, v in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))
    return a == b


def bench_resilience(sizes=(10_000, 100_000, 1_000_000), features=(10, 100), cases=CASES, repeat=3, out=print):
    """Runs every case at every size; returns one dict per (case, rows, features)."""
    head = ("case", "rows", "features", "total ms", "predict ms", "numpy total ms", "numpy predict ms",
            "speed-up", "peak MB", "numpy peak MB")
    out(("{:<16}{:>9}{:>9}{:>11}{:>12}{:>16}{:>18}{:>10}{:>9}{:>15}").format(*head))
    results = []
    for case in cases:
        for n in sizes:
            for p in features:
                ours = measure(case, "orvex", n, p, repeat)
                ref = measure(case, "numpy", n, p, repeat)
                if not _same(ours["summary"], ref["summary"]):
                    out(f"  warning: {case} at {n}x{p}: the two formulations disagree")
                speed = ref["total"] / ours["total"] if ours["total"] > 0 else float("inf")
                out(("{:<16}{:>9}{:>9}{:>11.1f}{:>12.1f}{:>16.1f}{:>18.1f}{:>9.1f}x{:>9.1f}{:>15.1f}").format(
                    case, n, p, ours["total"] * 1e3, ours["predict"] * 1e3, ref["total"] * 1e3,
                    ref["predict"] * 1e3, speed, ours["peak_mb"], ref["peak_mb"]))
                results.append({"case": case, "rows": n, "features": p, "orvex": ours, "numpy": ref})
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--features", default="10,100")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--child", nargs=5, metavar=("CASE", "IMPL", "N", "P", "REPEAT"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        case, impl, n, p, repeat = args.child
        child(case, impl, int(n), int(p), int(repeat))
        return
    bench_resilience(tuple(int(float(s)) for s in args.sizes.split(",")),
                     tuple(int(s) for s in args.features.split(",")), args.cases.split(","), args.repeat)


if __name__ == "__main__":
    main()
