"""Speed and memory of the kernel-heavy entries, suite by suite.

    python benchmarks/run.py [--suites histogram,hdr,weakspot,overfit,resilience,experiment,desk,profiling,versus,board,models,explain,peers,kept,busy,dask]
        [--sizes 10000,100000,1000000] [--cases histogram-1d,...] [--repeat 3] [--features 10,100] [--smoke]
        [--dask-big]

--smoke runs every chosen suite once at the smallest size (and feature count) and
without its peers (libraries held beside ours, neighbour search side by side, the
models' quality table): a check that each runs, whose figures mean nothing.

It measures whichever orvex the interpreter imports: the dev build in the source
folder's python/ when ./dev-build.sh has put modules there, otherwise the installed
package (after `pip install .`). The first lines say which one, and the core count.

Suites (all by default), each a table, then the targets checked at 10^6 rows:
- histogram: HistogramSlicing.fit on one and two features of ten-column data (C
  order, so every column is strided) against the plain numpy formulation (below),
  at 10^6 rows also with both pinned to two cores (the target is judged on each);
- hdr: HDRSlicing.fit on one and two features, and its `hdr` step against numpy/SciPy
  (benchmarks/bench_hdr.py);
- weakspot: WeakSpot.diagnose with each method key on one and two features, against
  one predict of a HistGradientBoostingRegressor(max_iter=100) on the same rows and
  against sliceline on the same features where it is importable
  (benchmarks/bench_weakspot.py);
- overfit: OverFit.diagnose_result against one predict of the same yardstick, and
  our nearest-neighbour search against scikit-learn's on one core and on all the
  process's cores (benchmarks/bench_overfit.py);
- resilience: the resilience sweep and its drift ranking against numpy, at each
  size with `--features` columns (benchmarks/bench_resilience.py);
- experiment: building DataSet and Experiment on 10 columns, two of them text,
  against the plain OrdinalEncoder formulation (benchmarks/bench_experiment.py).
- desk: the experiment's robustness and reliability diagnostics, their own work
  against the model's predict and tree fits (benchmarks/bench_desk.py).
- profiling: the three data profiles, the density step, distinct-value counting and
  the stacked bar's pair counts against numpy/SciPy, and once opening the
  data-exploration board on two 120-date columns, against 3 s, and on two ID-like text
  columns of 1,200 rows, against 2 s and 500 MB; each profiling view of an ID-like column
  (3,000 or 10,000 values, beside numbers, IDs and dates) and of a 1,500-column frame,
  against 2 s and 500 MB (benchmarks/bench_profiling.py).
- versus: the comparison board's full frame of three models, per service call, and
  the board's own share (benchmarks/bench_versus.py).
- board: opening the diagnosis board on a demo experiment (choosing a model builds
  the frame and its six tabs), split by tab, and the tab switch; at 10^4 and 10^5
  rows only, whatever --sizes says (benchmarks/bench_board.py).
- explain: the interpretation views on an experiment of that many rows: the main-effect
  (ReLU profile plot), interaction (ReLU pair plot, its smoothing against statsmodels'
  lowess on the repeated data) and tree views (benchmarks/bench_explain.py).
- peers: the last round's speed table measured again, before and after: WeakSpot
  against sliceline, the reliability run against MAPIE's split conformal, OverFit's
  first query, each over one boosted-trees predict; peers where importable
  (benchmarks/bench_peers.py).
- kept: the check of what an unchanged repeat WeakSpot query finds kept (the tables'
  content and the model's digest) against one predict of the searched side, with a
  100-tree GradientBoostingRegressor, on arrays and on frames holding a column of each kind
  (bool, category, text, Int64, date; none, and all at once), a share per column kind; target
  at 10^6 rows: at most 5% (benchmarks/bench_kept.py).
- busy: the reliability run (10^5 rows; also without an OpenMP limit), the one-feature
  histogram slicing and OverFit's first query (10^6 rows; all at most the largest size) quiet
  and beside one spinning process per usable core, each figure against its quiet one
  (benchmarks/bench_busy.py).
- dask: WeakSpot (histogram, two features) and Performance on Dask tables read from Parquet,
  on a LocalCluster of 4 workers of one thread, against the same calls on the tables in memory,
  and on a 10^5-row sample; the workers' peak memory; target at 10^7 rows (--sizes 10000000):
  within 1.5x of memory, the planted region found; --dask-big adds 10^8 rows, workers
  limited to 2 GB (benchmarks/bench_dask.py).
Each of those files also runs alone. Every size runs in a fresh Python process
(every case and implementation too, for histogram and resilience).

Histogram suite: each peak memory figure is that run's own: the resident-set
high-water mark is reset just before the measured call (/proc/self/clear_refs, or
ru_maxrss where that is not available) and the table shows how far it rose above
the resident set at that moment. Times are the best of a few calls. The
estimator's own `predict` calls are timed apart and left out of the "slicing"
columns, so the comparison is the work that the toolbox itself does. BLAS runs
single-threaded in the children, so that a cheap predict stays cheap and the
figures do not depend on idle BLAS threads.

Columns: "fit ms" is the whole call, "predict ms" the estimator's share of it,
"slicing ms" the rest (scoring, the search, the region recount and statistics);
"search ms" is the search alone (the `_fit` hook: binning, weak bins, merging).
Each is followed by the numpy formulation's figure and the speed-up over it. Both
formulations must find the same regions; a warning line says when they do not.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

from measure import SMOKE_ENV, models_single_threaded, orvex_location, peak_mb, reset_peak, smoke, timed_linear_regression

N_FEATURES = 10  # columns of the synthetic data sets

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# ---- data and a timed estimator ------------------------------------------------

def make_data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, N_FEATURES))
    y = x[:, 0] ** 2 + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.1, size=n)
    return x, y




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

def child(case, impl, n, repeat):
    est_cls, call = CASES[case](impl, n)
    base_kb = reset_peak()
    est_cls.predict_seconds = SEARCH_SECONDS[0] = 0.0
    t0 = time.perf_counter()
    result = call()
    best = (time.perf_counter() - t0, est_cls.predict_seconds, SEARCH_SECONDS[0])
    peak = peak_mb(base_kb)
    for _ in range(repeat - 1):
        est_cls.predict_seconds = SEARCH_SECONDS[0] = 0.0
        t0 = time.perf_counter()
        call()
        took = time.perf_counter() - t0
        if took - est_cls.predict_seconds < best[0] - best[1]:
            best = (took, est_cls.predict_seconds, SEARCH_SECONDS[0])
    regions = 0 if isinstance(result, str) else len(result)
    summary = None if isinstance(result, str) else result.iloc[:, :4].to_numpy().round(9).tolist()
    print(json.dumps({"total": best[0], "predict": best[1], "search": best[2], "peak_mb": peak,
                      "regions": regions, "summary": summary}))


def two_cores():
    """The first two cores this process may use, or None when it may use two or fewer."""
    try:
        usable = sorted(os.sched_getaffinity(0))
    except AttributeError:
        return None
    return set(usable[:2]) if len(usable) > 2 else None


def measure(case, impl, n, repeat, cores=None):
    """One measured run in a fresh process, pinned to `cores` when given."""
    pin = (lambda: os.sched_setaffinity(0, cores)) if cores else None
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", case, impl, str(n), str(repeat)],
                         env=child_env(), capture_output=True, text=True, preexec_fn=pin)
    if out.returncode != 0:
        raise RuntimeError(f"{case} {impl} {n} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


# ---- the other suites: one fresh process per size ------------------------------------

SUITES = ("histogram", "hdr", "weakspot", "overfit", "resilience", "experiment", "desk", "profiling", "versus", "board",
          "models", "explain", "peers", "kept", "busy", "dask")
ROWS_MARK = "@@rows "  # the child's last line: its rows as JSON
TARGET_ROWS = 1_000_000


def child_env():
    """One thread for BLAS and OpenMP, ours on every core, and the dev build when there is one (else the
    installed orvex)."""
    return models_single_threaded(os.environ)


def suite_child(suite, n, repeat, header):
    sys.path.insert(0, HERE)
    out = lambda text: print(text, flush=True)  # noqa: E731
    if suite == "hdr":
        from bench_hdr import bench_hdr
        rows = bench_hdr((n,), repeat=repeat, header=header, out=out)
    elif suite == "weakspot":
        from bench_weakspot import bench_weakspot
        rows = bench_weakspot((n,), repeat=repeat, header=header, out=out)
    elif suite == "overfit":
        from bench_overfit import bench_overfit
        rows = bench_overfit((n,), header=header, out=out, search=not smoke())
    elif suite == "experiment":
        from bench_experiment import bench_experiment
        rows = bench_experiment((n,), repeat=repeat, header=header, out=out)
    elif suite == "desk":
        from bench_desk import bench_desk
        rows = bench_desk((n,), header=header, out=out)
    elif suite == "profiling":
        from bench_profiling import bench_profiling
        rows = bench_profiling((n,), repeat=repeat, header=header, out=out, board=header)
    elif suite == "versus":
        from bench_versus import bench_versus
        rows = bench_versus((n,), header=header, out=out)
    elif suite == "board":
        from bench_board import bench_board
        rows = bench_board((n,), header=header, out=out)
    elif suite == "models":
        from bench_models import bench_models
        rows = bench_models((n,), header=header, out=out)
    elif suite == "explain":
        from bench_explain import bench_explain
        rows = bench_explain((n,), header=header, out=out)
    elif suite == "peers":
        from bench_peers import bench_peers
        rows = bench_peers((n,), header=header, out=out)
    elif suite == "kept":
        from bench_kept import bench_kept
        rows = bench_kept((n,), header=header, out=out)
    else:
        raise SystemExit(f"unknown suite {suite!r}")
    print(ROWS_MARK + json.dumps(rows), flush=True)


def run_per_size(suite, sizes, repeat):
    """Runs a suite once per size, each in a fresh process; relays its table and returns its rows."""
    rows = []
    for i, n in enumerate(sizes):
        cmd = [sys.executable, os.path.abspath(__file__), "--suite-child", suite, str(n), str(repeat),
               "1" if i == 0 else "0"]
        proc = subprocess.Popen(cmd, env=child_env(), stdout=subprocess.PIPE, text=True)
        for text in proc.stdout:
            if text.startswith(ROWS_MARK):
                rows += json.loads(text[len(ROWS_MARK):])
            else:
                print(text, end="", flush=True)
        if proc.wait() != 0:
            raise RuntimeError(f"{suite} at {n} rows failed (exit {proc.returncode})")
    return rows


def run_histogram_suite(cases, sizes, repeat):
    head = ("case", "rows", "regions", "fit ms", "predict ms", "slicing ms", "numpy", "speed-up", "search ms",
            "numpy", "speed-up", "peak MB", "numpy")
    line = "{:<25}{:>9}{:>8}{:>9}{:>11}{:>11}{:>9}{:>9}{:>10}{:>9}{:>9}{:>9}{:>8}"
    print("HistogramSlicing.fit against the numpy formulation (times in ms, best of %d;"
          " peak = rise of the resident set in MB)" % repeat)
    print(line.format(*head))
    rows = []
    # At 10^6 rows each case runs again on two cores, as a small machine would run it.
    runs = [(case, n, None) for case in cases for n in sizes]
    if TARGET_ROWS in sizes and two_cores():
        runs += [(case, TARGET_ROWS, two_cores()) for case in cases]
    for case, n, cores in runs:
        ours = measure(case, "orvex", n, repeat, cores)
        ref = measure(case, "numpy", n, repeat, cores)
        if cores:
            case = f"{case} on 2 cores"
        if ours["summary"] != ref["summary"]:
            print(f"  warning: {case} at {n} rows: the two formulations found different regions")
        ours_s = ours["total"] - ours["predict"]
        ref_s = ref["total"] - ref["predict"]
        print(line.format(
            case, n, ours["regions"], f"{ours['total'] * 1e3:.1f}", f"{ours['predict'] * 1e3:.1f}",
            f"{ours_s * 1e3:.1f}", f"{ref_s * 1e3:.1f}", f"{ref_s / ours_s:.1f}x",
            f"{ours['search'] * 1e3:.1f}", f"{ref['search'] * 1e3:.1f}", f"{ref['search'] / ours['search']:.1f}x",
            f"{ours['peak_mb']:.1f}", f"{ref['peak_mb']:.1f}"), flush=True)
        rows.append({"case": case, "rows": n, "speed_up": ref_s / ours_s, "peak_mb": ours["peak_mb"]})
    return rows


# ---- targets ----------------------------------------------------------------------

def _verdict(ok):
    return "met" if ok else "NOT met"


def histogram_targets(rows):
    out = []
    for case in sorted({r["case"] for r in rows}):
        mine = sorted((r for r in rows if r["case"] == case), key=lambda r: r["rows"])
        big = [r for r in mine if r["rows"] == TARGET_ROWS]
        if big:
            s = big[0]["speed_up"]
            out.append(f"{case}: slicing beyond predict at 10^6 rows {s:.1f}x faster than numpy (target >= 10x):"
                       f" {_verdict(s >= 10)}")
        # O(n) memory: the peak per row must not grow with the size (fixed costs make it fall at first).
        per_row = [(r["rows"], r["peak_mb"] * 2**20 / r["rows"]) for r in mine]
        if len(per_row) >= 2:
            grows = any(b > 1.5 * a + 1.0 for (_, a), (_, b) in zip(per_row, per_row[1:]))
            text = ", ".join(f"{n}: {b:.0f}" for n, b in per_row)
            out.append(f"{case}: peak bytes per row ({text}); O(n) memory: {_verdict(not grows)}")
    return out


def hdr_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == TARGET_ROWS:
            for k in ("1f", "2f"):
                b = r["beyond_" + k]
                out.append(f"hdr: HDRSlicing.fit ({k[0]} feature{'s' if k[0] != '1' else ''}) at 10^6 rows"
                           f" {b:.2f} s beyond predict (target <= 3 s): {_verdict(b <= 3.0)}")
    return out


YARDSTICK_RATIO = 1.1  # a whole WeakSpot query against one boosted-trees predict


def weakspot_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == TARGET_ROWS:
            whole = r.get("total_ratio", r["total"] / r["yardstick"])
            out.append(f"weakspot: {r['method']} on {r['features']} feature(s) at 10^6 rows: the whole call"
                       f" {r['total'] * 1e3:.1f} ms = {whole:.2f}x one HistGradientBoosting predict"
                       f" ({r['yardstick'] * 1e3:.1f} ms; beyond predict and slicer fit {r['ratio']:.2f}x;"
                       f" target <= {YARDSTICK_RATIO}x): {_verdict(whole <= YARDSTICK_RATIO)}")
            peer = r.get("sliceline_ratio")
            if peer is not None:
                out.append(f"weakspot: {r['method']} on {r['features']} feature(s) at 10^6 rows: {whole:.2f}x against"
                           f" sliceline's {peer:.2f}x on the same rows and features (target: at or below it):"
                           f" {_verdict(whole <= peer)}")
    return out


OVERFIT_RATIO = 8.0  # the whole first query against one boosted-trees predict, on 8 cores
SEARCH_SPEEDUP = 4.0  # our neighbour search on one core against scikit-learn's on one core


def overfit_targets(rows):
    out = []
    for r in rows:
        if r["rows"] != TARGET_ROWS:
            continue
        if r["method"] == "search":
            s, c = r["sklearn_1"] / r["ours_1"], r["ours_1"] / r["ours_all"]
            out.append(f"overfit: neighbour search at 10^6 rows on one core {s:.1f}x faster than scikit-learn's"
                       f" ({r['ours_1']:.1f} s against {r['sklearn_1']:.1f} s; target >= {SEARCH_SPEEDUP:.0f}x):"
                       f" {_verdict(s >= SEARCH_SPEEDUP)}")
            out.append(f"overfit: neighbour search at 10^6 rows on {r['cores']} cores {c:.1f}x its one-core"
                       f" speed (target: scaling with cores, >= half their number): {_verdict(c >= r['cores'] / 2)}")
            continue
        # The neighbour search runs over every core: the target holds for eight, and fewer
        # cores only report their figure.
        verdict = (_verdict(r["ratio"] <= OVERFIT_RATIO) if r["cores"] >= 8 else
                   f"not checked on {r['cores']} cores")
        out.append(f"overfit: {r['method']} on {r['features']} feature(s) at 10^6 train and test rows: whole query"
                   f" {r['total']:.1f} s = {r['ratio']:.1f}x one HistGradientBoosting predict on {r['cores']} cores"
                   f" (target <= {OVERFIT_RATIO:.0f}x on 8 cores): {verdict}")
        out.append(f"overfit: a second query on other features of the same fit {r['again']:.2f} s"
                   f" against the first's predict {r['predict']:.2f} s (about its predicts)")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--suites", default=",".join(SUITES), help="comma-separated, from " + ", ".join(SUITES))
    ap.add_argument("--sizes", default="10000,100000,1000000", help="rows, comma-separated")
    ap.add_argument("--cases", default=",".join(CASES), help="histogram cases")
    ap.add_argument("--repeat", type=int, default=3, help="calls per measurement, the best one counts")
    ap.add_argument("--features", default="10,100", help="feature counts of the resilience suite")
    ap.add_argument("--smoke", action="store_true",
                    help="each suite once at the smallest size and feature count, without peers")
    ap.add_argument("--dask-big", action="store_true", help="the dask suite also at 10^8 rows (workers of 2 GB)")
    ap.add_argument("--child", nargs=4, metavar=("CASE", "IMPL", "N", "REPEAT"), help=argparse.SUPPRESS)
    ap.add_argument("--suite-child", nargs=4, metavar=("SUITE", "N", "REPEAT", "HEADER"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        case, impl, n, repeat = args.child
        child(case, impl, int(n), int(repeat))
        return
    if args.suite_child:
        suite, n, repeat, header = args.suite_child
        suite_child(suite, int(n), int(repeat), header == "1")
        return

    suites = [s.strip() for s in args.suites.split(",") if s.strip()]
    unknown = [s for s in suites if s not in SUITES]
    if unknown:
        ap.error(f"unknown suite(s) {', '.join(unknown)}; the suites are {', '.join(SUITES)}")
    cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        ap.error(f"unknown case(s) {', '.join(unknown)}; the cases are {', '.join(CASES)}")
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    features = [int(p) for p in args.features.split(",")]
    if args.smoke:
        sizes, features, args.repeat = [min(sizes)], [min(features)], 1
        os.environ[SMOKE_ENV] = "1"  # the children read it

    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count()
    print(f"orvex: {orvex_location(child_env())}")
    print(f"{cores} cores; BLAS and OpenMP one thread (OMP_NUM_THREADS=1), orvex's threads on every core"
          f" (ORVEX_NUM_THREADS); the neighbour search of"
          f" OverFit runs over every core")
    print()
    targets = []
    for i, suite in enumerate(suites):
        if i:
            print()
        t0 = time.perf_counter()
        if suite == "histogram":
            targets += histogram_targets(run_histogram_suite(cases, sizes, args.repeat))
        elif suite == "hdr":
            targets += hdr_targets(run_per_size("hdr", sizes, args.repeat))
        elif suite == "weakspot":
            targets += weakspot_targets(run_per_size("weakspot", sizes, args.repeat))
        elif suite == "overfit":
            targets += overfit_targets(run_per_size("overfit", sizes, args.repeat))
        elif suite == "experiment":
            sys.path.insert(0, HERE)
            from bench_experiment import experiment_targets
            targets += experiment_targets(run_per_size("experiment", sizes, args.repeat))
        elif suite == "desk":
            sys.path.insert(0, HERE)
            from bench_desk import desk_targets
            targets += desk_targets(run_per_size("desk", sizes, args.repeat))
        elif suite == "profiling":
            sys.path.insert(0, HERE)
            from bench_profiling import profiling_targets
            targets += profiling_targets(run_per_size("profiling", sizes, args.repeat))
        elif suite == "versus":
            sys.path.insert(0, HERE)
            from bench_versus import versus_targets
            targets += versus_targets(run_per_size("versus", sizes, args.repeat))
        elif suite == "board":
            sys.path.insert(0, HERE)
            from bench_board import DEFAULT_SIZES as BOARD_SIZES
            run_per_size("board", [n for n in sizes if n in BOARD_SIZES] or list(BOARD_SIZES[:1]), args.repeat)
        elif suite == "models":
            sys.path.insert(0, HERE)
            from bench_models import models_targets
            targets += models_targets(run_per_size("models", sizes, args.repeat))
        elif suite == "explain":
            sys.path.insert(0, HERE)
            from bench_explain import explain_targets
            targets += explain_targets(run_per_size("explain", sizes, args.repeat))
        elif suite == "peers":
            sys.path.insert(0, HERE)
            from bench_peers import peers_targets
            targets += peers_targets(run_per_size("peers", sizes, args.repeat))
        elif suite == "kept":
            sys.path.insert(0, HERE)
            from bench_kept import kept_targets
            targets += kept_targets(run_per_size("kept", sizes, args.repeat))
        elif suite == "dask":
            sys.path.insert(0, HERE)
            from bench_dask import bench_dask, dask_targets
            dask_sizes = sorted(set(sizes) | ({10 ** 8} if args.dask_big and not args.smoke else set()))
            targets += dask_targets(bench_dask(dask_sizes, 1, big=args.dask_big,
                                               out=lambda text: print(text, flush=True)))
        elif suite == "busy":
            sys.path.insert(0, HERE)
            from bench_busy import HISTOGRAM_ROWS, OVERFIT_ROWS, RELIABILITY_ROWS, bench_busy, busy_targets
            targets += busy_targets(bench_busy(min(max(sizes), HISTOGRAM_ROWS), min(max(sizes), RELIABILITY_ROWS),
                                               min(max(sizes), OVERFIT_ROWS), args.repeat,
                                               out=lambda text: print(text, flush=True)))
        else:
            sys.path.insert(0, HERE)
            from bench_resilience import bench_resilience

            print("Resilience (fresh process per case, implementation and size; times in ms, best of %d;"
                  " peak = rise of the resident set in MB)" % args.repeat)
            bench_resilience(tuple(sizes), tuple(features), repeat=args.repeat,
                             out=lambda text: print(text, flush=True))
        print(f"({suite}: {time.perf_counter() - t0:.0f} s)", flush=True)
    if targets:
        print()
        print("Targets:")
        for t in targets:
            print("  " + t)


if __name__ == "__main__":
    main()
