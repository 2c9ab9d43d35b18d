"""Speed and memory of the kernel-heavy entries against the plain numpy formulation.

    PYTHONPATH=python python benchmarks/run.py [--sizes 10000,100000,1000000] [--cases histogram-1d,...]

Every (case, implementation, size) runs in a fresh Python process, so each peak
memory figure is that run's own: the resident-set high-water mark is reset just
before the measured call (/proc/self/clear_refs, or ru_maxrss where that is not
available) and the table shows how far it rose above the resident set at that
moment. Times are the best of a few calls. The estimator's own `predict` calls are
timed apart and left out of the "slicing" columns, so the comparison is the work
that the toolbox itself does. BLAS runs single-threaded in the children, so that a
cheap predict stays cheap and the figures do not depend on idle BLAS threads.
"""

import argparse
import json
import os
import re
import resource
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# ---- data and a timed estimator ------------------------------------------------

def make_data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 5))
    y = x[:, 0] ** 2 + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.1, size=n)
    return x, y


def timed_linear_regression():
    from sklearn.linear_model import LinearRegression

    class TimedLinearRegression(LinearRegression):
        """A LinearRegression whose predict calls add up their time."""

        predict_seconds = 0.0

        def predict(self, X):
            t0 = time.perf_counter()
            out = super().predict(X)
            TimedLinearRegression.predict_seconds += time.perf_counter() - t0
            return out

    return TimedLinearRegression


# ---- the numpy formulation of HistogramSlicing.fit (masks per bin) -----------------

SEARCH_SECONDS = [0.0]  # time spent in the search (the _fit hook), per measured call

def numpy_histogram_fit(est, train_x, train_y, test_x, test_y, fidx, threshold_ratio=1.3, min_support=30,
                        n_bins=10):
    """The same steps as HistogramSlicing.fit with a regressor, each box measured by
    boolean masks over all of its rows, as a direct numpy program would."""
    import pandas as pd
    from scipy.stats import percentileofscore

    sign = -1
    pred = est.predict(test_x)
    scores = (np.ravel(test_y) - np.ravel(pred)) ** 2
    threshold = threshold_ratio * np.mean(scores)
    two = len(fidx) > 1

    def positions(v, lb, ub, right):
        return np.where((v >= lb) & ((v <= ub) if right else (v < ub)))[0]

    def fit1d(x, s, lb1=None, ub1=None):
        lbold, ubold = np.min(x), np.max(x)
        k = min(n_bins, len(np.unique(x)))
        edges = np.histogram(x, bins=k, density=False)[1]
        rules, weak = [], []
        for i in range(len(edges) - 1):
            lb, ub = edges[i], edges[i + 1]
            right = ubold == ub
            idx = positions(x, lb, ub, right)  # the rule of the bin
            rules.append([lb, ub, np.mean(s[idx]) if len(idx) else 0, len(idx)])
            idx = positions(x, lb, ub, right)  # its weak test
            if len(idx) and sign * np.mean(s[idx]) <= sign * threshold:
                weak.append((lb, ub))
        if not weak:
            return [], rules
        weak.sort(key=lambda t: t[0])
        merged = [list(weak[0])]
        for lb, ub in weak[1:]:
            if lb <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], ub)
            else:
                merged.append([lb, ub])
        regions = [(max(lbold, lb), min(ubold, ub)) for lb, ub in merged
                   if len(positions(x, lb, ub, ub == ubold)) >= min_support]
        out_rules, absorbed = [], set()
        for lo, hi in regions:
            inside = [p for p, r in enumerate(rules) if r[0] >= lo and r[1] <= hi]
            if not inside:
                continue
            absorbed.update(inside)
            lb, ub = min(rules[p][0] for p in inside), max(rules[p][1] for p in inside)
            idx = positions(x, lb, ub, ub == ubold)
            out_rules.append([lb, ub, np.mean(s[idx]) if len(idx) else 0, len(idx)])
        out_rules += [r for p, r in enumerate(rules) if p not in absorbed]
        if two:
            return [{"lb1": lb1, "ub1": ub1, "lb2": lo, "ub2": hi} for lo, hi in regions], out_rules
        return [{"lb1": lo, "ub1": hi} for lo, hi in regions], out_rules

    t_search = time.perf_counter()
    if not two:
        regions, _ = fit1d(test_x[:, fidx[0]], scores)
    else:
        c0 = test_x[:, fidx[0]]
        k = min(n_bins, len(np.unique(c0)))
        edges = np.histogram(c0, bins=k, density=False)[1]
        bin_of = np.digitize(c0, edges[1:-1], right=False)
        regions = []
        for i in range(len(edges) - 1):
            loc = np.where(bin_of == i)[0]
            if len(loc) == 0:
                continue
            v = test_x[loc, fidx[1]]
            found, _ = fit1d(v, scores[loc], max(edges[i], c0.min()), min(edges[i + 1], c0.max()))
            for item in found:
                item["lb2q"] = percentileofscore(v, item["lb2"], kind="strict")
                kind = "weak" if v.max() == item["ub2"] else "strict"
                item["ub2q"] = percentileofscore(v, item["ub2"], kind=kind)
                regions.append(item)
    SEARCH_SECONDS[0] += time.perf_counter() - t_search

    rows = []
    for region in regions:
        row = dict(region)
        te1, tr1 = test_x[:, fidx[0]], train_x[:, fidx[0]]
        closed1 = te1.max() == region["ub1"]
        test_in = (te1 >= region["lb1"]) & ((te1 <= region["ub1"]) if closed1 else (te1 < region["ub1"]))
        train_in = (tr1 >= region["lb1"]) & ((tr1 <= region["ub1"]) if closed1 else (tr1 < region["ub1"]))
        if two:
            te2, tr2 = test_x[:, fidx[1]], train_x[:, fidx[1]]
            closed2 = te2[test_in].max() == region["ub2"] if test_in.any() else True
            test_in &= (te2 >= region["lb2"]) & ((te2 <= region["ub2"]) if closed2 else (te2 < region["ub2"]))
            train_in &= (tr2 >= region["lb2"]) & ((tr2 <= region["ub2"]) if closed2 else (tr2 < region["ub2"]))
        for side, x, y, inside in (("train", train_x, train_y, train_in), ("test", test_x, test_y, test_in)):
            idx = np.where(inside)[0]
            row["#Train" if side == "train" else "#Test"] = len(idx)
            if len(idx):
                s = (np.ravel(y[idx]) - np.ravel(est.predict(x[idx]))) ** 2
                row[side + "_MSE"] = np.mean(s)
            else:
                row[side + "_MSE"] = np.nan
        row["Gap"] = row["test_MSE"] - row["train_MSE"]
        rows.append(row)
    if not rows:
        return "No weak regions detected."
    rows.sort(key=lambda r: -r["Gap"] if r["Gap"] == r["Gap"] else np.inf)
    bounds = ["lb1", "ub1", "lb2", "ub2"] if two else ["lb1", "ub1"]
    return pd.DataFrame(rows)[bounds + ["#Test", "#Train", "test_MSE", "train_MSE", "Gap"]]


# ---- cases --------------------------------------------------------------------

def run_histogram(impl, n, fnames):
    est_cls = timed_linear_regression()
    train_x, train_y = make_data(n, 1)
    test_x, test_y = make_data(n, 2)
    est = est_cls().fit(train_x[:1000], train_y[:1000])
    fidx = [int(f[1:]) for f in fnames]
    if impl == "orvex":
        from orvex.diagnoser import frailty_scan as fs

        def call():
            s = fs.HistogramSlicing(est)
            hook = s._fit

            def timed_hook(*args):
                t0 = time.perf_counter()
                hook(*args)
                SEARCH_SECONDS[0] += time.perf_counter() - t0

            s._fit = timed_hook
            return s.fit(train_x, train_y, test_x, test_y, fnames)
    else:
        def call():
            return numpy_histogram_fit(est, train_x, train_y, test_x, test_y, fidx)
    return est_cls, call


CASES = {
    "histogram-1d": lambda impl, n: run_histogram(impl, n, ["X0"]),
    "histogram-2d": lambda impl, n: run_histogram(impl, n, ["X0", "X1"]),
}


# ---- one measured run in a fresh process ----------------------------------------

def _status_kb(field):
    m = re.search(field + r":\s+(\d+)", open("/proc/self/status").read())
    return int(m.group(1)) if m else None


def child(case, impl, n, repeat):
    est_cls, call = CASES[case](impl, n)
    rss_before = _status_kb("VmRSS")
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # reset the high-water mark to the current resident set
        reset = True
    except OSError:
        reset = False
        maxrss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    est_cls.predict_seconds = SEARCH_SECONDS[0] = 0.0
    t0 = time.perf_counter()
    result = call()
    best = (time.perf_counter() - t0, est_cls.predict_seconds, SEARCH_SECONDS[0])
    peak = _status_kb("VmHWM") if reset else max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, maxrss_before)
    for _ in range(repeat - 1):
        est_cls.predict_seconds = SEARCH_SECONDS[0] = 0.0
        t0 = time.perf_counter()
        call()
        took = time.perf_counter() - t0
        if took - est_cls.predict_seconds < best[0] - best[1]:
            best = (took, est_cls.predict_seconds, SEARCH_SECONDS[0])
    regions = 0 if isinstance(result, str) else len(result)
    summary = None if isinstance(result, str) else result.iloc[:, :4].to_numpy().round(9).tolist()
    print(json.dumps({"total": best[0], "predict": best[1], "search": best[2], "peak_mb": (peak - rss_before) / 1024,
                      "regions": regions, "summary": summary}))


def measure(case, impl, n, repeat):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), os.path.join(ROOT, "python")) if p)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", case, impl, str(n), str(repeat)],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{case} {impl} {n} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--child", nargs=4, metavar=("CASE", "IMPL", "N", "REPEAT"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        case, impl, n, repeat = args.child
        child(case, impl, int(n), int(repeat))
        return

    head = ("case", "rows", "regions", "fit ms", "predict ms", "slicing ms", "numpy", "speed-up", "search ms",
            "numpy", "speed-up", "peak MB", "numpy")
    line = "{:<14}{:>9}{:>8}{:>9}{:>11}{:>11}{:>9}{:>9}{:>10}{:>9}{:>9}{:>9}{:>8}"
    print(line.format(*head))
    for case in args.cases.split(","):
        for n in (int(float(s)) for s in args.sizes.split(",")):
            ours = measure(case, "orvex", n, args.repeat)
            ref = measure(case, "numpy", n, args.repeat)
            if ours["summary"] != ref["summary"]:
                print(f"  warning: {case} at {n} rows: the two formulations found different regions")
            ours_s = ours["total"] - ours["predict"]
            ref_s = ref["total"] - ref["predict"]
            print(line.format(
                case, n, ours["regions"], f"{ours['total'] * 1e3:.1f}", f"{ours['predict'] * 1e3:.1f}",
                f"{ours_s * 1e3:.1f}", f"{ref_s * 1e3:.1f}", f"{ref_s / ours_s:.1f}x",
                f"{ours['search'] * 1e3:.1f}", f"{ref['search'] * 1e3:.1f}", f"{ref['search'] / ours['search']:.1f}x",
                f"{ours['peak_mb']:.1f}", f"{ref['peak_mb']:.1f}"), flush=True)


if __name__ == "__main__":
    main()
