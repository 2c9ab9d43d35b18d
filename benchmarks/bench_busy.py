"""Speed beside a busy load: the ratios of a quiet machine measured again while every core
the benchmark may use is kept busy by other processes.

Call `bench_busy()` from benchmarks/run.py (suite "busy"), or run this file alone:
    PYTHONPATH=python python benchmarks/bench_busy.py [histogram rows] [reliability rows] [overfit rows]

Four cases, each measured quiet and then beside the load (one spinning Python process per
usable core, started before and stopped after the busy measurements), every measurement in a
fresh process with the models on one thread and ours on every core (as benchmarks/run.py runs
its children):
- reliability: ReliabilityEvaluation.fit at alpha 0.1 on n test and n training rows (default
  10^5; a HistGradientBoostingRegressor of 100 trees fitted on 10^4 rows), as a ratio to one
  single-threaded predict of the same model on the test rows, measured in the same process
  and under the same load;
- reliability, OpenMP free: the same without any OpenMP limit (a notebook's default), only
  the model's own predicts held to one thread: the run's other steps (the residual tree)
  must not hand a busy machine's cores to an OpenMP team that waits at every node;
- histogram-1d: HistogramSlicing.fit on one feature (default 10^6 rows; run.py's
  case), as its speed-up over the numpy formulation beyond the estimator's predict;
- overfit: OverFit's first diagnose_result on one feature after fit (histogram method, default
  10^6 rows; the neighbour search over every test row is most of it), as a ratio to one
  single-threaded predict of the yardstick model on the test rows, set up as the peers suite
  does (benchmarks/bench_peers.py), in the same process and under the same load.
Each line gives the quiet and the busy figure and how far the busy one moved (target: within
2x of quiet, 1.5x for overfit). Times are the best of a few calls.
"""
import json
import os
import subprocess
import sys
import time

from measure import models_single_threaded, smoke

HERE = os.path.dirname(os.path.abspath(__file__))
BUSY_TARGET = 2.0  # a ratio beside the load at most this many times worse than quiet
OVERFIT_TARGET = 1.5  # the same for OverFit's first query
RELIABILITY_ROWS = 100_000
HISTOGRAM_ROWS = 1_000_000
OVERFIT_ROWS = 1_000_000


def _one_thread(model):
    """The model with its predict on one thread, whatever the process's OpenMP limit."""
    from sklearn.base import BaseEstimator, RegressorMixin
    from threadpoolctl import threadpool_limits

    class OneThread(RegressorMixin, BaseEstimator):
        def __init__(self, model=None):
            self.model = model

        def fit(self, x, y):
            return self

        def predict(self, x):
            with threadpool_limits(limits=1):
                return self.model.predict(x)

    est = OneThread(model)
    est.fitted_ = True
    return est


def reliability_child(n, repeat, openmp_free=False):
    """In a fresh process: best reliability run and best single-threaded predict, as JSON.
    With openmp_free the process has no OpenMP limit (a notebook's default) and only the
    model's own predicts are held to one thread, so the run's other steps show how they use
    OpenMP."""
    from sklearn.ensemble import HistGradientBoostingRegressor
    from threadpoolctl import threadpool_limits

    sys.path.insert(0, HERE)
    from bench_desk import _data
    from orvex.diagnoser import reliability_evaluation as rel_mod

    train_x, train_y = _data(n, 1)
    test_x, test_y = _data(n, 2)
    with threadpool_limits(limits=1):
        model = HistGradientBoostingRegressor(random_state=0).fit(train_x[:10_000], train_y[:10_000])
    evaluated = _one_thread(model) if openmp_free else model
    names = [f"X{i}" for i in range(train_x.shape[1])]
    run, yard = float("inf"), float("inf")
    for _ in range(repeat):
        with threadpool_limits(limits=1):
            t0 = time.perf_counter()
            model.predict(test_x)
            yard = min(yard, time.perf_counter() - t0)
        t0 = time.perf_counter()
        rel_mod.ReliabilityEvaluation(evaluated, alpha=0.1, depth=7, feature_names=names).fit(
            train_x, train_y, test_x, test_y)
        run = min(run, time.perf_counter() - t0)
    print(json.dumps({"run": run, "yard": yard}))


def overfit_child(n, repeat):
    """In a fresh process: best first OverFit query (each after its own fit) and the
    yardstick's predict, as JSON."""
    sys.path.insert(0, HERE)
    from bench_peers import overfit_case, overfit_first_query

    data, yard, model = overfit_case(n)
    run = min(overfit_first_query(model, data) for _ in range(repeat))
    print(json.dumps({"run": run, "yard": yard}))


def _child_ratio(kind, n, repeat, env, *extra):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), f"--{kind}-child", str(n), str(repeat), *extra],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{kind} at {n} rows failed:\n{out.stderr}")
    r = json.loads(out.stdout.strip().splitlines()[-1])
    return r["run"] / r["yard"], r


def _reliability_ratio(n, repeat, openmp_free=False):
    env = models_single_threaded(os.environ)
    if openmp_free:
        env = {k: v for k, v in env.items() if k not in ("OMP_NUM_THREADS", "ORVEX_NUM_THREADS")}
    return _child_ratio("reliability", n, repeat, env, "1" if openmp_free else "0")


def _overfit_ratio(n, repeat):
    return _child_ratio("overfit", n, repeat, models_single_threaded(os.environ))


def _histogram_ratio(n, repeat):
    from run import measure

    ours = measure("histogram-1d", "orvex", n, repeat)
    ref = measure("histogram-1d", "numpy", n, repeat)
    return (ref["total"] - ref["predict"]) / (ours["total"] - ours["predict"]), (ours, ref)


class BusyLoad:
    """One spinning process per core this process may use, for the span of a with block."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
        for _ in range(cores):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        time.sleep(0.5)  # let them start spinning
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()
        return False


def bench_busy(histogram_rows=HISTOGRAM_ROWS, reliability_rows=RELIABILITY_ROWS, overfit_rows=OVERFIT_ROWS, repeat=3,
               out=print):
    """The cases quiet, then beside the load; returns one dict per case."""
    if smoke():
        histogram_rows, reliability_rows, repeat = min(histogram_rows, 10_000), min(reliability_rows, 10_000), 1
        overfit_rows = min(overfit_rows, 10_000)
    cases = [("reliability, alpha 0.1", reliability_rows, "x one predict",
              lambda: _reliability_ratio(reliability_rows, repeat)),
             ("reliability, OpenMP free", reliability_rows, "x one predict",
              lambda: _reliability_ratio(reliability_rows, repeat, openmp_free=True)),
             ("histogram-1d slicing", histogram_rows, "x faster than numpy",
              lambda: _histogram_ratio(histogram_rows, repeat)),
             ("OverFit first query", overfit_rows, "x one predict",
              lambda: _overfit_ratio(overfit_rows, repeat))]
    quiet = {name: call() for name, _, _, call in cases}
    with BusyLoad() as load:
        busy = {name: call() for name, _, _, call in cases}
        spinners = len(load.procs)
    out(f"Beside a busy load ({spinners} spinning processes, one per usable core; best of {repeat}; a ratio to"
        " one predict also tells how far the load slowed the run and the predict each)")
    line = "{:<26}{:>9}  {:<20}{:>9}{:>9}{:>9}  {}"
    out(line.format("case", "rows", "figure", "quiet", "busy", "moved", ""))
    rows = []
    for name, n, unit, _ in cases:
        (q, q_parts), (b, b_parts) = quiet[name], busy[name]
        quiet[name], busy[name] = q, b
        # A figure "x one predict" is a cost (lower is better), the histogram's a speed-up.
        moved = b / q if unit == "x one predict" else q / b
        note = ""
        if unit == "x one predict":
            note = "run {:.2f}x, predict {:.2f}x slower".format(b_parts["run"] / q_parts["run"],
                                                                 b_parts["yard"] / q_parts["yard"])
        out(line.format(name, n, unit, f"{q:.2f}", f"{b:.2f}", f"{moved:.2f}x", note))
        rows.append({"case": name, "rows": n, "quiet": quiet[name], "busy": busy[name], "moved": moved,
                     "spinners": spinners, "target": OVERFIT_TARGET if name.startswith("OverFit") else BUSY_TARGET})
    return rows


def busy_targets(rows):
    return [f"busy: {r['case']} at {r['rows']} rows beside {r['spinners']} spinning processes {r['busy']:.2f} against"
            f" {r['quiet']:.2f} quiet, {r['moved']:.2f}x worse (target <= {r['target']:g}x):"
            f" {'met' if r['moved'] <= r['target'] else 'NOT met'}" for r in rows]


if __name__ == "__main__":
    if sys.argv[1:2] == ["--reliability-child"]:
        reliability_child(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:5] == ["1"])
        raise SystemExit(0)
    if sys.argv[1:2] == ["--overfit-child"]:
        overfit_child(int(sys.argv[2]), int(sys.argv[3]))
        raise SystemExit(0)
    sys.path.insert(0, HERE)
    args = [int(float(a)) for a in sys.argv[1:]]
    found = bench_busy(*args)
    for t in busy_targets(found):
        print(t)
