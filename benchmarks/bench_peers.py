"""The speed table of the last round, measured again: WeakSpot against sliceline, the
reliability run against MAPIE's split conformal, OverFit's first query.

Call `bench_peers()` from benchmarks/run.py (one fresh process per size), or run this
file alone:
    PYTHONPATH=python python benchmarks/bench_peers.py [rows ...]

Each figure is a ratio to the yardstick, one single-threaded
HistGradientBoostingRegressor(max_iter=100).predict on the same test rows, given as the
min-max of three calls. "before" repeats the table this round started from (the last
round's figure, then the one it started with); "after" is this run's. Train and test
sets have the same number of rows (ten normal features).
- WeakSpot: `diagnose` with the "histogram" and "tree" keys on two features, the first
  query after a fit (a fit keeps what its queries predicted), the
  model being the yardstick's own (so one predict of the test rows is 1.0); sliceline's
  Slicefinder on the same two features cut into 10 equal-width bins, with the squared
  errors of the same model on the test rows (that predict and the binning counted),
  where importable.
- reliability: ReliabilityEvaluation.fit at alpha 0.1 with a HistGradientBoostingRegressor
  (100 trees, fitted on 10^4 rows, as in bench_desk.py), with as many training rows as test
  rows, with half as many, as a 50/50 split of the rows (n/2 training, n/2 test), as an 80/20
  split and as a 50/50 split calibrated on a tenth of the test rows (a small calibration side), the
  residual tree's share of it (its fit and predict, judged in the median call), the rows the
  model predicted and the coverage on the held-out rows (the mean over three draws of the calibration rows,
  random_state 0, 1 and 2, each draw's beside the split conformal's on the same rows);
  beside it the split conformal of the same model (prefit, calibrated on the same half of
  the test rows, intervals for all test rows): MAPIE's SplitConformalRegressor where
  importable (here, or in the interpreter ORVEX_PEER_PYTHON names, run on the same rows),
  else the same steps written in numpy and scikit-learn (targets: the run at most 1.2x it,
  coverage within 0.005 of the level, the mean width at most 0.02 wider than the constant
  band those steps give on the same calibration rows,
  whose coverage on the same held-out rows is printed beside).
- OverFit: the first `diagnose_result` on one feature after fit (the neighbour search
  included), "tree" and "histogram" keys, at 10^6 rows only (the one-feature target is
  set for eight cores).
Peers are left out in a smoke run (ORVEX_BENCH_SMOKE=1), where every case runs once.
"""
import os
import sys
import time

import numpy as np

from measure import smoke

DEFAULT_SIZES = (100_000, 1_000_000)
RELIABILITY_PEER = 1.2  # the whole reliability run against MAPIE's split conformal
RELIABILITY_CALLS = 7  # calls of each reliability case and of its split conformal
COVERAGE_SLACK = 0.005  # the held-out coverage against the level 0.9
COVERAGE_DRAWS = 3  # calibration draws (random_state 0, 1, 2) whose mean coverage is judged
SPLIT_MAPIE = "MAPIE split conformal"
SPLIT_NUMPY = "split conformal, numpy"  # the same steps where MAPIE is not importable
SPLIT_HALVES = ", 50/50 split"  # n/2 training and n/2 test rows
SPLIT_80_20 = ", 80/20 split"  # 0.8n training and 0.2n test rows
SPLIT_SMALL_CAL = ", small calibration side"  # a 50/50 split calibrated on a tenth of the test rows
BAND_SLACK = 0.02  # the mean width against the split conformal's constant band


def SPLITS(n):
    """(training rows, test rows, calibration share, case suffix) of the reliability cases."""
    return ((n, n, 0.5, ""), (n // 2, n, 0.5, ", n/2 training rows"), (n // 2, n // 2, 0.5, SPLIT_HALVES),
            (n - n // 5, n // 5, 0.5, SPLIT_80_20), (n // 2, n // 2, 0.1, SPLIT_SMALL_CAL))
TREE_SHARE = 0.20  # the residual tree's share of the reliability run, in its median call
WEAKSPOT_RATIO = 1.1  # the whole WeakSpot call against the yardstick at 10^6 rows
OVERFIT_RATIO = 8.0  # OverFit's first query on one feature against the yardstick, on 8 cores
OVERFIT_ROWS = 1_000_000

# (case, rows) -> (last round, the round's start), as the table gave them (min-max).
BEFORE = {
    ("WeakSpot histogram, 2 features", 100_000): ("0.65-0.96", "1.02-1.56"),
    ("WeakSpot tree, 2 features", 100_000): ("0.65-0.96", "1.02-1.56"),
    ("WeakSpot histogram, 2 features", 1_000_000): ("0.65-1.56", "1.11-1.78"),
    ("WeakSpot tree, 2 features", 1_000_000): ("0.65-1.56", "1.11-1.78"),
    ("sliceline, 2 features", 100_000): ("-", "0.63-0.77"),
    ("sliceline, 2 features", 1_000_000): ("-", "0.63-0.87"),
    ("reliability, alpha 0.1", 100_000): ("3.3-4.7", "3.43-3.58"),
    ("reliability, alpha 0.1", 1_000_000): ("3.3-4.7", "4.36-4.47"),
    ("MAPIE split conformal", 100_000): ("-", "1.54-1.76"),
    ("MAPIE split conformal", 1_000_000): ("-", "1.36-1.64"),
    ("OverFit tree, 1 feature, first query", 1_000_000): ("16-43 (8 cores)", "8.4 (2 cores)"),
    ("OverFit histogram, 1 feature, first query", 1_000_000): ("-", "4.8 (8 cores), 14.2 (2 cores)"),
}


def _runs(call, times):
    out = []
    for _ in range(times):
        t0 = time.perf_counter()
        call()
        out.append(time.perf_counter() - t0)
    return out


def _sliceline_call(model, test_x, test_y, cols):
    from sliceline.slicefinder import Slicefinder

    def call():
        err = (test_y - model.predict(test_x)) ** 2
        binned = np.empty((len(test_x), len(cols)), dtype=np.int64)
        for k, c in enumerate(cols):
            v = test_x[:, c]
            edges = np.histogram_bin_edges(v, 10)
            binned[:, k] = np.digitize(v, edges[1:-1]) + 1
        Slicefinder(alpha=0.95, k=5, max_l=2, min_sup=20, verbose=False).fit(binned, err)
    return call


def _weakspot_rows(n, times, peers, out):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from bench_weakspot import YARDSTICK_FIT_ROWS, _data, yardstick_seconds
    from orvex.diagnoser import frailty_scan as fs

    train_x, train_y = _data(n, 1)
    test_x, test_y = _data(n, 2)
    yard = yardstick_seconds(train_x, train_y, test_x)
    m = min(YARDSTICK_FIT_ROWS, n)
    model = HistGradientBoostingRegressor(max_iter=100, random_state=0).fit(train_x[:m], train_y[:m])
    rows = []
    for method in ("histogram", "tree"):
        seconds = []
        for _ in range(times):  # a fresh fit each time: a fit keeps what its queries predicted
            ws = fs.WeakSpot(model, method=method)
            ws.fit(train_x, train_y, test_x, test_y)
            seconds += _runs(lambda: ws.diagnose("X0", "X1"), 1)
        rows.append({"case": f"WeakSpot {method}, 2 features", "rows": n, "yardstick": yard, "seconds": seconds})
    if peers:
        try:
            call = _sliceline_call(model, test_x, test_y, [0, 1])
        except ImportError:
            out(f"{n:>9} sliceline: not importable, left out")
        else:
            rows.append({"case": "sliceline, 2 features", "rows": n, "yardstick": yard, "peer": True,
                         "seconds": _runs(call, times)})
    return rows


def _peer_split_seconds(python, train_n, test_n, cal, times):
    """MAPIE's split conformal timed in the peer's own interpreter (ORVEX_PEER_PYTHON): the
    same data and model rebuilt there, calibrated on the rows `cal`. None where MAPIE is not
    importable there."""
    import json
    import subprocess
    import tempfile

    with tempfile.NamedTemporaryFile(suffix=".npy") as f:
        np.save(f.name, np.asarray(cal))
        done = subprocess.run([python, os.path.abspath(__file__), "--split-peer", str(train_n), str(test_n), f.name,
                               str(times)], capture_output=True, text=True, cwd=os.path.dirname(__file__))
    if done.returncode != 0:
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def split_peer_child(train_n, test_n, cal_file, times):
    """In the peer's interpreter: the reliability case's model on the same rows, MAPIE timed."""
    import json

    from sklearn.ensemble import HistGradientBoostingRegressor

    from bench_desk import _data

    train_x, train_y = _data(train_n, 1)
    test_x, test_y = _data(test_n, 2)
    model = HistGradientBoostingRegressor(random_state=0).fit(train_x[:10_000], train_y[:10_000])
    name, call = _split_conformal(model, test_x, test_y, np.load(cal_file))
    if name != SPLIT_MAPIE:
        sys.exit(1)
    print(json.dumps(_runs(call, times)))


def constant_band(model, test_x, test_y, cal):
    """Split conformal of the unscaled scores in numpy: the band (lower, upper) for all test rows
    from the scores of the calibration rows `cal`, the same quantile as MAPIE's."""
    scores = np.abs(test_y[cal] - model.predict(test_x[cal]))
    k = int(np.ceil((len(cal) + 1) * 0.9))
    q = np.partition(scores, k - 1)[k - 1] if k <= len(cal) else np.inf
    pred = model.predict(test_x)
    return pred - q, pred + q


def _split_conformal(model, test_x, test_y, cal):
    """The split-conformal steps on a prefit model: MAPIE's SplitConformalRegressor where
    importable, else the same steps in numpy and scikit-learn (calibrate on the rows `cal`,
    intervals for all test rows). Returns (name, call)."""
    try:
        from mapie.regression import SplitConformalRegressor
    except ImportError:
        return SPLIT_NUMPY, lambda: constant_band(model, test_x, test_y, cal)

    def mapie():
        m = SplitConformalRegressor(model, confidence_level=0.9, prefit=True)
        m.conformalize(test_x[cal], test_y[cal])
        m.predict_interval(test_x)
    return SPLIT_MAPIE, mapie


def _split_coverage(model, test_x, test_y, rel):
    """The held-out coverage of the split conformal's constant band calibrated on the rows a
    reliability run calibrated on."""
    cal, held = rel.calibration_index, rel.holdout_index
    lower, upper = constant_band(model, test_x, test_y, cal)
    return float(np.mean((test_y[held] >= lower[held]) & (test_y[held] <= upper[held])))


def _reliability_rows(n, times, peers, out):
    """The reliability run on n test rows with n and n / 2 training rows, and on a 50/50 split
    of n rows, each beside the split conformal of the same model on the same calibration rows."""
    from bench_desk import _Clock, _data, _timed
    from bench_weakspot import yardstick_seconds
    from orvex.diagnoser import reliability_evaluation as rel_mod

    rows = []
    for train_n, test_n, share, suffix in SPLITS(n):
        test_x, test_y = _data(test_n, 2)
        train_x, train_y = _data(train_n, 1)
        yard = yardstick_seconds(train_x, train_y, test_x)
        clock = _Clock()
        TimedReg, _, timed_trees = _timed(clock)
        predicted = [0]

        class CountedReg(TimedReg):
            def predict(self, x):
                predicted[0] += len(x)
                return super().predict(x)

        model = CountedReg(random_state=0).fit(train_x[:10_000], train_y[:10_000])
        names = [f"X{i}" for i in range(train_x.shape[1])]
        saved = {name: getattr(rel_mod, name) for name in timed_trees}
        seconds, shares = [], []
        try:
            for name, cls in timed_trees.items():
                setattr(rel_mod, name, cls)
            for _ in range(times):
                clock.spent.clear()
                predicted[0] = 0
                t0 = time.perf_counter()
                ev = rel_mod.ReliabilityEvaluation(model, alpha=0.1, depth=7, feature_names=names,
                                                   calibration_share=share)
                ev.fit(train_x, train_y, test_x, test_y)
                seconds.append(time.perf_counter() - t0)
                shares.append(clock.get("fit") / seconds[-1])
        finally:
            for name, cls in saved.items():
                setattr(rel_mod, name, cls)
        rel, counted = ev.reliability, predicted[0]
        # One draw of the calibration rows covers the level only up to its sampling spread
        # (sd about 0.004 on 5,000 calibrating rows), so the coverage is judged on the mean of
        # COVERAGE_DRAWS draws, each seed's band beside the split conformal's on the same rows.
        draws = [(float(rel.coverage), _split_coverage(model, test_x, test_y, rel))]
        for seed in range(1, COVERAGE_DRAWS):
            other = rel_mod.ReliabilityEvaluation(model, alpha=0.1, depth=7, feature_names=names,
                                                  calibration_share=share, random_state=seed)
            other.fit(train_x, train_y, test_x, test_y)
            draws.append((float(other.reliability.coverage), _split_coverage(model, test_x, test_y, other.reliability)))
        rows.append({"case": "reliability, alpha 0.1" + suffix, "rows": n, "train_rows": train_n,
                     "test_rows": test_n, "yardstick": yard, "seconds": seconds, "tree_share": shares,
                     "predicted": counted, "coverage": float(np.mean([d[0] for d in draws])),
                     "draws": draws, "cal_rows": len(rel.calibration_index), "bandwidth": float(rel.bandwidth)})
        if peers:
            cal = rel.calibration_index
            name, call = _split_conformal(model, test_x, test_y, cal)
            seconds = None
            python = os.environ.get("ORVEX_PEER_PYTHON")
            if name != SPLIT_MAPIE and python:
                seconds = _peer_split_seconds(python, train_n, test_n, cal, times)
                name = SPLIT_MAPIE if seconds else name
            seconds = seconds or _runs(call, times)
            # The constant band of the unscaled scores (MAPIE's, in numpy) on the same calibration
            # rows, for the width check; its coverage on the same held-out rows shows the draw.
            lower, upper = constant_band(model, test_x, test_y, cal)
            held = rel.holdout_index
            rows.append({"case": name + suffix, "rows": n, "train_rows": train_n, "test_rows": test_n,
                         "yardstick": yard, "peer": True, "seconds": seconds,
                         "predicted": len(cal) + test_n, "bandwidth": float(np.mean(upper[held] - lower[held])),
                         "coverage": float(np.mean((test_y[held] >= lower[held]) & (test_y[held] <= upper[held])))})
    return rows


def overfit_case(n):
    """OverFit's first-query case at n rows: the data (train_x, train_y, test_x, test_y), the
    yardstick's seconds on the test rows and the model searched."""
    from sklearn.ensemble import HistGradientBoostingRegressor

    from bench_overfit import _data
    from bench_weakspot import yardstick_seconds

    train_x, train_y = _data(n, 1)
    test_x, test_y = _data(n, 2)
    yard = yardstick_seconds(train_x, train_y, test_x)
    model = HistGradientBoostingRegressor(max_depth=8, random_state=0).fit(train_x[:20_000], train_y[:20_000])
    return (train_x, train_y, test_x, test_y), yard, model


def overfit_first_query(model, data, method="histogram"):
    """Seconds of the first diagnose_result on one feature after a fresh fit: the one that
    searches the neighbours."""
    from orvex.diagnoser import gap_probe as gp

    facade = gp.OverFit(model, method=method)
    facade.fit(*data)
    return _runs(lambda: facade.diagnose_result("X0"), 1)[0]


def _overfit_rows(n, out):
    data, yard, model = overfit_case(n)
    return [{"case": f"OverFit {method}, 1 feature, first query", "rows": n, "yardstick": yard,
             "seconds": [overfit_first_query(model, data, method)]} for method in ("tree", "histogram")]


def bench_peers(sizes=DEFAULT_SIZES, header=True, out=print):
    """Measures the table's rows per size; returns one dict per case and size."""
    quick = smoke()
    times, peers = (1, False) if quick else (3, True)
    cores = len(os.sched_getaffinity(0))
    line = "%9s  %-42s %-16s %-30s %-12s %s"
    if header:
        out("The last round's table again (figures = time / one single-threaded HistGradientBoostingRegressor"
            "(max_iter=100).predict on the test rows, min-max of %d calls, %d for the reliability cases;"
            " %d usable cores)" % (times, RELIABILITY_CALLS if peers else times, cores))
        out(line % ("rows", "case", "last round", "round's start", "now", "note"))
    rows = []
    for n in sizes:
        # The reliability run and MAPIE's (in another process) are timed apart: more calls each
        # keep a busy machine's stalls out of the best of them.
        found = _weakspot_rows(n, times, peers, out) + _reliability_rows(n, RELIABILITY_CALLS if peers else times,
                                                                         peers, out)
        if n >= OVERFIT_ROWS or quick:
            found += _overfit_rows(n, out)
        for r in found:
            ratios = [s / r["yardstick"] for s in r["seconds"]]
            r["ratio_min"], r["ratio_max"], r["cores"] = min(ratios), max(ratios), cores
            last, start = BEFORE.get((r["case"], n), ("-", "-"))
            note = ""
            if "tree_share" in r:
                note = "residual tree %.0f-%.0f%% of the run, coverage %.4f," % (
                    100 * min(r["tree_share"]), 100 * max(r["tree_share"]), r["coverage"])
            if "predicted" in r:
                note += " %d rows predicted" % r["predicted"]
            out(line % (n, r["case"], last, start, "%.2f-%.2f" % (r["ratio_min"], r["ratio_max"]), note))
        rows += found
    return rows


def peers_targets(rows):
    def verdict(ok):
        return "met" if ok else "NOT met"

    out = []
    by = {(r["case"], r["rows"]): r for r in rows}
    for n in sorted({r["rows"] for r in rows}):
        for *_, suffix in SPLITS(n):
            rel = by.get(("reliability, alpha 0.1" + suffix, n))
            split = by.get((SPLIT_MAPIE + suffix, n)) or by.get((SPLIT_NUMPY + suffix, n))
            if rel and n >= 100_000:
                where = (f"peers: reliability{suffix} at {rel['test_rows']} test rows ({rel['cal_rows']} calibrating),"
                         f" {rel['train_rows']} training rows")
                # The median call: on a busy machine one call whose tree waited for a core
                # reads as a share of twice what the others show.
                shares = sorted(rel["tree_share"])
                share = shares[len(shares) // 2]
                out.append(f"{where}: the residual tree {100 * share:.0f}% of the run in the median of"
                           f" {len(shares)} calls ({100 * shares[0]:.0f}-{100 * shares[-1]:.0f}%)"
                           f" (target <= {100 * TREE_SHARE:.0f}%): {verdict(share <= TREE_SHARE)}")
                gap = abs(rel["coverage"] - 0.9)
                each = ", ".join(f"{ours:.4f} ({theirs:.4f})" for ours, theirs in rel["draws"])
                out.append(f"{where}: coverage {rel['coverage']:.4f}, the mean of {len(rel['draws'])} calibration draws"
                           f" [{each}; the split conformal's on the same rows in brackets]"
                           f" (target within {COVERAGE_SLACK} of 0.9): {verdict(gap <= COVERAGE_SLACK)}")
                if split:
                    name = "MAPIE's split conformal" if split["case"].startswith(SPLIT_MAPIE) else \
                        "the split conformal in numpy (MAPIE not importable)"
                    f = rel["ratio_min"] / split["ratio_min"]
                    out.append(f"{where} {f:.2f}x {name} (best of each; {rel['predicted']} rows predicted"
                               f" against {split['predicted']}; target <= {RELIABILITY_PEER}x):"
                               f" {verdict(f <= RELIABILITY_PEER)}")
                    if split.get("bandwidth") is not None:
                        wider = rel["bandwidth"] - split["bandwidth"]
                        out.append(f"{where}: mean width {rel['bandwidth']:.4f} against the split conformal's"
                                   f" {split['bandwidth']:.4f} (target at most {BAND_SLACK} wider):"
                                   f" {verdict(wider <= BAND_SLACK)}")
        peer = by.get(("sliceline, 2 features", n))
        for method in ("histogram", "tree"):
            ws = by.get((f"WeakSpot {method}, 2 features", n))
            if ws and peer:
                out.append(f"peers: WeakSpot {method} on 2 features at {n} rows {ws['ratio_min']:.2f}x against"
                           f" sliceline's {peer['ratio_min']:.2f}x (best of each; target: at or below):"
                           f" {verdict(ws['ratio_min'] <= peer['ratio_min'])}")
            if ws and n == 1_000_000:
                out.append(f"peers: WeakSpot {method} on 2 features at 10^6 rows {ws['ratio_min']:.2f}x the yardstick"
                           f" (target <= {WEAKSPOT_RATIO}x): {verdict(ws['ratio_min'] <= WEAKSPOT_RATIO)}")
        of = by.get(("OverFit histogram, 1 feature, first query", n))
        if of and n == OVERFIT_ROWS:
            if of["cores"] >= 8:
                out.append(f"peers: OverFit histogram on 1 feature at 10^6 rows {of['ratio_min']:.1f}x the yardstick"
                           f" on {of['cores']} cores (target <= {OVERFIT_RATIO:.0f}x on 8 cores):"
                           f" {verdict(of['ratio_min'] <= OVERFIT_RATIO)}")
            else:
                out.append(f"peers: OverFit histogram on 1 feature at 10^6 rows {of['ratio_min']:.1f}x the yardstick"
                           f" on {of['cores']} cores (the target, <= {OVERFIT_RATIO:.0f}x, is set for 8 cores:"
                           f" not checked here)")
    return out


if __name__ == "__main__":
    if sys.argv[1:2] == ["--split-peer"]:
        split_peer_child(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
        sys.exit(0)
    for t in peers_targets(bench_peers(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES)):
        print(t)
