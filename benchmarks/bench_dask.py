"""Tables beyond one machine: WeakSpot (histogram, two features) and Performance on Dask tables
against the same calls on the tables in memory; then each class apart (WeakSpot's fit and one query,
Performance, Resilience, Reliability, OverFit and DataDescriber) against memory and beside one model
pass over the same tables (the floor).

Call `bench_dask()` from benchmarks/run.py (suite "dask"), or run this file alone:
    PYTHONPATH=python python benchmarks/bench_dask.py [rows ...] [--workers 4] [--big]

The data set (written once per size as Parquet under the system's temporary folder, and
reused): train and test of `rows` rows each, ten float32 features X0..X9 uniform on [0, 1)
and a response y = sin(3 X0) + X1 X2 + X3 + small noise, except in a planted weak region of
0.1% of the rows (X0 >= 31/32 and X1 >= 31/32) where the noise is large. The files also hold
what a user's files hold beside them and no diagnosis reads: a row id, a text column and a
second target; the Dask tables are read as the guide says, the folder whole, then the columns
selected (so the reader merges partitions as it does for users). The model is a
HistGradientBoostingRegressor(max_iter=50) fitted on 10^5 rows of another draw.

Per size it prints, each best of `repeat`:
- memory: pandas reads both tables, then WeakSpot(method="histogram", n_bins=32).fit and
  diagnose_result("X0", "X1"), then Performance.fit and get_scoring, the model on the
  process's cores (its OpenMP threads), the read left out;
- dask: the same calls on dd.read_parquet tables, on a LocalCluster of `workers` worker
  processes of one thread each (the read included: the engine reads where it computes),
  and the workers' largest resident set (sampled while it runs) against their limit;
- sample: the in-memory calls on 10^5 rows drawn from each table, to show what sampling
  misses;
and whether each found the planted region (a region holding the corner and inside X0, X1 >= 0.9). The
closing check: at 10^7 rows the Dask run within 1.5x of memory's and the region found; at
10^8 rows (only with --big: workers limited to 2 GB each) no worker past its limit and the
time within 1.2x of linear from 10^7.
"""
import argparse
import os
import pickle
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from measure import DEV_PACKAGE, dev_build_present, smoke  # noqa: E402

N_FEATURES = 10
NAMES = [f"X{i}" for i in range(N_FEATURES)]
MODEL_ROWS = 100_000
SAMPLE_ROWS = 100_000
ROWS_PER_FILE = 250_000  # a partition each
PLANTED = 31 / 32  # X0 and X1 at or above: 1/1024 of the rows
N_BINS = 32
DASK_RATIO = 1.5  # at 10^7 rows: the Dask run against the one in memory
LINEAR_RATIO = 1.2  # at 10^8 rows: the time against ten times the 10^7 one
BIG_MEMORY_LIMIT = "2GB"
DEFAULT_SIZES = (1_000_000, 10_000_000)


def draw(n, seed):
    """n rows of the data set: the features (float32) and y."""
    rng = np.random.default_rng(seed)
    x = rng.random((n, N_FEATURES), dtype=np.float32)
    planted = (x[:, 0] >= PLANTED) & (x[:, 1] >= PLANTED)
    y = np.sin(3 * x[:, 0]) + x[:, 1] * x[:, 2] + x[:, 3] + np.where(planted, 3.0, 0.05) * rng.normal(size=n)
    return x, y.astype(np.float32)


def write_tables(n, root=None):
    """The data set of n rows per side as Parquet files (made once), and the model; (folder, model)."""
    import pandas as pd

    root = root or os.path.join(tempfile.gettempdir(), "orvex-bench-dask-v3", str(n))
    model_path = os.path.join(root, "model.pkl")
    if not os.path.exists(model_path):
        from sklearn.ensemble import HistGradientBoostingRegressor

        for side, seed in (("train", 1), ("test", 2)):
            folder = os.path.join(root, side)
            os.makedirs(folder, exist_ok=True)
            for k, at in enumerate(range(0, n, ROWS_PER_FILE)):
                m = min(ROWS_PER_FILE, n - at)
                x, y = draw(m, seed * 1_000_003 + k)
                frame = pd.DataFrame(x, columns=NAMES)
                frame["y"] = y
                frame["id"] = np.arange(at, at + m, dtype=np.int64)
                frame["segment"] = np.array(["north", "south", "east", "west"])[np.arange(m) % 4]
                frame["y_above"] = y > 1.0
                # Plain encoding: a dictionary of random floats only grows the files (6 bytes a value, not 4),
                # and 10^8 rows would then outgrow the page cache of a 24 GB machine.
                frame.to_parquet(os.path.join(folder, f"part-{k:05d}.parquet"), index=False,
                                 use_dictionary=["segment"])
        x, y = draw(MODEL_ROWS, 0)
        model = HistGradientBoostingRegressor(max_iter=50, random_state=0).fit(pd.DataFrame(x, columns=NAMES), y)
        with open(model_path + ".tmp", "wb") as f:
            pickle.dump(model, f)
        os.replace(model_path + ".tmp", model_path)
    with open(model_path, "rb") as f:
        return root, pickle.load(f)


def diagnose(model, train_x, train_y, test_x, test_y):
    """The measured calls; (region table or message, score table)."""
    from orvex.diagnoser.frailty_scan import WeakSpot
    from orvex.diagnoser.score_audit import Performance

    ws = WeakSpot(model, method="histogram", n_bins=N_BINS)
    ws.fit(train_x, train_y, test_x, test_y, use_test=True)
    table = ws.diagnose_result("X0", "X1")["data"]
    perf = Performance(model)
    perf.fit(train_x, train_y, test_x, test_y)
    return table, perf.get_scoring(), ws


def queries(ws):
    """Seconds of the queries after the first on the fitted WeakSpot: a one-feature query (X0), then the first
    query again (X0, X1) after it, whose passes the fit already merged."""
    t0 = time.perf_counter()
    ws.diagnose_result("X0")
    t1 = time.perf_counter()
    ws.diagnose_result("X0", "X1")
    return t1 - t0, time.perf_counter() - t1


def found(table):
    """The planted region is among the regions found: one holding the corner X0, X1 >= 31/32 and lying in
    X0, X1 >= 0.9 (a weak bin beside it may join it)."""
    if isinstance(table, str):
        return False
    b = table.iloc[:, :4].to_numpy(dtype=float)  # [X0, X0), [X1, X1)
    return bool(np.any((b[:, 0] >= 0.9) & (b[:, 0] <= PLANTED) & (b[:, 2] >= 0.9) & (b[:, 2] <= PLANTED)))


def in_memory(root, model, rows=None):
    """Seconds of the calls on pandas tables (best of repeat, read left out), and whether the region was found."""
    import pandas as pd

    if rows is None:
        train = pd.read_parquet(os.path.join(root, "train"), columns=NAMES + ["y"])
        test = pd.read_parquet(os.path.join(root, "test"), columns=NAMES + ["y"])
    else:  # about `rows` rows drawn from each side, read a file at a time (10^8 rows would not fit)
        import dask.dataframe as dd

        def drawn(side, seed):
            table = dd.read_parquet(os.path.join(root, side))[NAMES + ["y"]]
            return table.sample(frac=min(1.0, rows / len(table)), random_state=seed).compute(scheduler="threads")

        train, test = drawn("train", 0), drawn("test", 1)
    with CpuClock() as cpu:
        t0 = time.perf_counter()
        table, _, ws = diagnose(model, train[NAMES], train["y"], test[NAMES], test["y"])
        seconds = time.perf_counter() - t0
    return seconds, found(table), queries(ws), cpu.seconds


class CpuClock:
    """CPU seconds of this process (the client, the scheduler, the in-memory model's threads) and of the
    workers' processes while it runs: the figure that holds when other work shares the cores."""

    def __init__(self, client=None):
        import psutil

        pids = client.run(os.getpid).values() if client is not None else ()
        self._procs = [psutil.Process(pid) for pid in pids]
        self.seconds = None

    def _now(self):
        return time.process_time() + sum(sum(p.cpu_times()[:2]) for p in self._procs)

    def __enter__(self):
        self._start = self._now()
        return self

    def __exit__(self, *exc):
        self.seconds = self._now() - self._start


class WorkerMemory:
    """The workers' largest resident set while it runs, sampled twice a second (the engine's figures)."""

    def __init__(self, client):
        self.client, self.peak, self._stop = client, {}, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(0.5):
            try:
                for name, info in self.client.scheduler_info()["workers"].items():
                    rss = info.get("metrics", {}).get("memory", 0)
                    self.peak[name] = max(self.peak.get(name, 0), rss)
            except Exception:  # the cluster closing meanwhile
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def on_dask(root, model, workers, memory_limit, n=None):
    """Seconds of the calls on Dask tables (read included), found, the workers' peak (bytes) and limit; with `n`,
    the other classes' figures (classes_on_dask) on the same cluster."""
    import dask.dataframe as dd
    import distributed

    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=":0", memory_limit=memory_limit)
    client = distributed.Client(cluster)
    try:
        # A running cluster: the workers have imported what the passes run (a first use of a new
        # cluster pays that once).
        client.run(lambda: [__import__(m) for m in ("orvex.diagnoser.frailty_scan", "orvex.diagnoser.score_audit",
                                                    "sklearn.ensemble", "pyarrow.parquet")])
        train = dd.read_parquet(os.path.join(root, "train"))
        test = dd.read_parquet(os.path.join(root, "test"))
        with WorkerMemory(client) as mem:
            with CpuClock(client) as cpu:
                t0 = time.perf_counter()
                table, _, ws = diagnose(model, train[NAMES], train["y"], test[NAMES], test["y"])
                seconds = time.perf_counter() - t0
            asked = queries(ws)
        del ws  # its scores kept on the workers would serve the WeakSpot measured apart below
        limit = min(w["memory_limit"] for w in client.scheduler_info()["workers"].values())
        classes = classes_on_dask(client, root, model, n) if n else None
        return seconds, found(table), max(mem.peak.values(), default=0), limit, classes, asked, cpu.seconds
    finally:
        client.close()
        cluster.close()


def bench_dask(sizes=DEFAULT_SIZES, repeat=1, workers=4, big=False, out=print):
    """Measures each size; returns its rows (dicts)."""
    from threadpoolctl import threadpool_limits

    import dask

    dask.config.set({"orvex.progress-after": float("inf")})  # the figures without the passes' progress lines
    # The workers' models run on their one thread each; the in-memory model on the process's cores.
    os.environ["OMP_NUM_THREADS"] = "1"
    if dev_build_present() and DEV_PACKAGE not in sys.path:  # the dev build, here and in the workers
        sys.path.append(DEV_PACKAGE)
        os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (os.environ.get("PYTHONPATH"), DEV_PACKAGE) if p)
    out(f"Dask tables: WeakSpot histogram (X0, X1; n_bins {N_BINS}) + Performance, {workers} workers x 1 thread"
        f" against memory ({workers} threads for the model); seconds, best of {repeat}")
    out(f"{'rows':>12} {'memory s':>9} {'dask s':>8} {'x memory':>9} {'worker peak MB':>15} {'sample s':>9}"
        f"  planted region found (memory / dask / 10^5 sample)")
    rows, class_rows = [], []
    for n in sizes:
        root, model = write_tables(n)
        limit = BIG_MEMORY_LIMIT if big and n >= 100_000_000 else "auto"
        with threadpool_limits(limits=workers):
            mem = min((in_memory(root, model) for _ in range(repeat)), key=lambda r: r[0]) if n < 10 ** 8 else None
            sample = in_memory(root, model, SAMPLE_ROWS)
            classes = classes_in_memory(root, model, n) if n < 10 ** 8 else None
        dk = min((on_dask(root, model, workers, limit, n if classes else None) for _ in range(repeat)),
                 key=lambda r: r[0])
        row = {"rows": n, "memory": mem[0] if mem else None, "dask": dk[0], "peak": dk[2], "limit": dk[3],
               "sample": sample[0], "found": [mem[1] if mem else None, dk[1], sample[1]]}
        rows.append(row)
        ratio = f"{dk[0] / mem[0]:.2f}" if mem else "-"
        out(f"{n:>12,} {mem[0] if mem else float('nan'):>9.2f} {dk[0]:>8.2f} {ratio:>9} {dk[2] / 2**20:>15.0f}"
            f" {sample[0]:>9.2f}  {'yes' if mem and mem[1] else ('-' if not mem else 'no')} / "
            f"{'yes' if dk[1] else 'no'} / {'yes' if sample[1] else 'no'}")
        if mem:
            row["cpu"] = {"memory": mem[3], "dask": dk[6]}
            out(f"{'':>12} CPU seconds (this process and the workers): memory {mem[3]:.1f}, dask {dk[6]:.1f}"
                f" = {dk[6] / mem[3]:.2f}x; machine load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        if classes:
            class_rows.append((n, classes, dk[4]))
        if mem:
            row["queries"] = {"memory": mem[2], "dask": dk[5]}
            out(f"{'':>12} then a one-feature query (X0): memory {mem[2][0]:.2f} s, dask {dk[5][0]:.2f} s; the first"
                f" query again: memory {mem[2][1]:.2f} s, dask {dk[5][1]:.2f} s (its passes merged: none run)")
    for n, mem, dk in class_rows:
        out(f"Each class at {n:,} rows (OverFit at most {OVERFIT_ROWS:,}): seconds, target <= {DASK_RATIO}x memory"
            f" at 10^7; the floor: one map_partitions(model.predict) pass over the sides the call reads (a read"
            f" pass for DataDescriber)")
        out(f"{'class':>14} {'memory s':>9} {'dask s':>8} {'x memory':>9} {'floor s':>8} {'x floor':>8}"
            f"   CPU s: {'memory':>7} {'dask':>7} {'x memory':>9} {'floor':>7} {'x floor':>8}")
        for name, _, _ in CLASS_CASES:
            (m, mc), (d, f, dc, fc) = mem[name], dk[name]
            rows.append({"rows": n, "class": name, "memory": m, "dask": d, "floor": f,
                         "cpu": {"memory": mc, "dask": dc, "floor": fc}})
            out(f"{name:>14} {m:>9.2f} {d:>8.2f} {d / m:>9.2f} {f:>8.2f} {d / f:>8.2f}"
                f"          {mc:>7.1f} {dc:>7.1f} {dc / mc:>9.2f} {fc:>7.1f} {dc / fc:>8.2f}")
    return rows


# ---- each class that takes Dask tables -----------------------------------------------------
# Each against the same call in memory on the same cores, and beside the floor: one
# map_partitions(model.predict) pass over the tables the call reads (one read pass for the profile).
# WeakSpot is its fit and one two-feature query; Performance its fit and scores.

def weakspot(model, train_x, train_y, test_x, test_y):
    from orvex.diagnoser.frailty_scan import WeakSpot

    ws = WeakSpot(model, method="histogram", n_bins=N_BINS)
    ws.fit(train_x, train_y, test_x, test_y, use_test=True)
    return ws.diagnose_result("X0", "X1")["threshold"]


def performance(model, train_x, train_y, test_x, test_y):
    from orvex.diagnoser.score_audit import Performance

    perf = Performance(model)
    perf.fit(train_x, train_y, test_x, test_y)
    return perf.get_scoring()


def resilience(model, train_x, train_y, test_x, test_y):
    from orvex.diagnoser.resilience import Resilience

    r = Resilience(model)
    r.fit(test_x, test_y)
    return r.res_list


def reliability(model, train_x, train_y, test_x, test_y):
    from orvex.diagnoser.reliability_evaluation import Reliability

    r = Reliability(model, random_state=0)
    r.fit(train_x, train_y, test_x, test_y)
    return r.coverage


def overfit(model, train_x, train_y, test_x, test_y):
    from orvex.diagnoser.gap_probe import OverFit

    r = OverFit(model, method="histogram")
    r.fit(train_x, train_y, test_x, test_y)
    return r.diagnose_result("X0", "X1")["threshold"]


def describer(model, train_x, train_y, test_x, test_y):
    from orvex.data.profiling import DataDescriber

    # Three decimals: a profile of a Dask frame counts at most 10^5 distinct values a column.
    return DataDescriber(test_x.round(3)).describe()


# name, call, the sides its floor reads (None: a read pass, no model), rows at most (OverFit: each test
# partition against each training partition's tree)
CLASS_CASES = [("WeakSpot", weakspot, ("train", "test")), ("Performance", performance, ("train", "test")),
               ("Resilience", resilience, ("test",)), ("Reliability", reliability, ("train", "test")),
               ("OverFit", overfit, ("train", "test")), ("DataDescriber", describer, None)]
OVERFIT_ROWS = 1_000_000
# The classes whose Dask run is also held to DASK_RATIO times its floor.
FLOOR_TARGETS = ("WeakSpot", "Performance", "Resilience")


def class_sides(root, n, name, read, first_files):
    """The four tables a class's call reads (OverFit's cut to its first OVERFIT_ROWS rows)."""
    t = {}
    for side in ("train", "test"):
        table = read(os.path.join(root, side))
        t[side] = first_files(table) if name == "OverFit" and n > OVERFIT_ROWS else table
    return t, (t["train"][NAMES], t["train"]["y"], t["test"][NAMES], t["test"]["y"])


def classes_in_memory(root, model, n):
    """Per class: seconds of its call on pandas tables (read left out)."""
    import pandas as pd

    out = {}
    for name, call, _ in CLASS_CASES:
        _, args = class_sides(root, n, name, lambda f: pd.read_parquet(f, columns=NAMES + ["y"]),
                              lambda t: t.iloc[:OVERFIT_ROWS])
        with CpuClock() as cpu:
            t0 = time.perf_counter()
            call(model, *args)
            seconds = time.perf_counter() - t0
        out[name] = (seconds, cpu.seconds)
    return out


def classes_on_dask(client, root, model, n):
    """Per class: (seconds of its call on Dask tables, seconds of its floor), on the running cluster."""
    import dask.dataframe as dd

    client.run(lambda: [__import__(m) for m in ("orvex.diagnoser.resilience", "orvex.diagnoser.gap_probe",
                                                "orvex.diagnoser.reliability_evaluation", "orvex.data.profiling")])
    out = {}
    for name, call, floor_sides in CLASS_CASES:
        tables, args = class_sides(root, n, name, dd.read_parquet,
                                   lambda t: t.partitions[:OVERFIT_ROWS // ROWS_PER_FILE])
        with CpuClock(client) as floor_cpu:
            t0 = time.perf_counter()
            if floor_sides is None:
                client.compute(tables["test"][NAMES].map_partitions(len)).result()
            else:
                client.gather(client.compute([tables[s][NAMES].map_partitions(lambda p: len(model.predict(p)),
                                                                              meta=("n", "i8"),
                                                                              enforce_metadata=False)
                                              for s in floor_sides]))
            floor = time.perf_counter() - t0
        with CpuClock(client) as cpu:
            t0 = time.perf_counter()
            call(model, *args)
            seconds = time.perf_counter() - t0
        out[name] = (seconds, floor, cpu.seconds, floor_cpu.seconds)
    return out


def dask_targets(rows):
    """The closing check's lines."""
    out = []
    by_rows = {r["rows"]: r for r in rows if "class" not in r}
    r7, r8 = by_rows.get(10 ** 7), by_rows.get(10 ** 8)
    if r7:
        ratio = r7["dask"] / r7["memory"]
        out.append(f"dask: at 10^7 rows {r7['dask']:.1f} s on Dask = {ratio:.2f}x memory's {r7['memory']:.1f} s"
                   f" (target <= {DASK_RATIO}x), planted region found: {'yes' if r7['found'][1] else 'no'}:"
                   f" {'met' if ratio <= DASK_RATIO and r7['found'][1] else 'NOT MET'}")
        if "cpu" in r7:
            out.append(f"dask: at 10^7 rows in CPU seconds {r7['cpu']['dask']:.1f} on Dask ="
                       f" {r7['cpu']['dask'] / r7['cpu']['memory']:.2f}x memory's {r7['cpu']['memory']:.1f}")
    else:
        out.append("dask: the 10^7-row figure was not measured (benchmarks/run.py --suites dask --sizes 10000000)")
    for r in rows:
        if "class" in r and r["rows"] == 10 ** 7:
            ratio = r["dask"] / r["memory"]
            cut = f" (its first {OVERFIT_ROWS:,} rows a side)" if r["class"] == "OverFit" else ""
            floor = r["dask"] / r["floor"]
            on_floor = r["class"] in FLOOR_TARGETS
            met = ratio <= DASK_RATIO and (not on_floor or floor <= DASK_RATIO)
            out.append(f"dask: {r['class']} at 10^7 rows{cut} {r['dask']:.1f} s = {ratio:.2f}x memory's {r['memory']:.1f} s"
                       f" (target <= {DASK_RATIO}x), {floor:.2f}x the floor's {r['floor']:.1f} s"
                       f"{f' (target <= {DASK_RATIO}x)' if on_floor else ''}: {'met' if met else 'NOT MET'}")
            if "cpu" in r:
                c = r["cpu"]
                out.append(f"dask: {r['class']} at 10^7 rows in CPU seconds {c['dask']:.1f} = "
                           f"{c['dask'] / c['memory']:.2f}x memory's {c['memory']:.1f}, {c['dask'] / c['floor']:.2f}x"
                           f" the floor's {c['floor']:.1f}")
    if r8:
        linear = r8["dask"] / (10 * r7["dask"]) if r7 else float("nan")
        ok = r8["peak"] <= r8["limit"] and r8["found"][1] and (not r7 or linear <= LINEAR_RATIO)
        out.append(f"dask: at 10^8 rows {r8['dask']:.1f} s, {linear:.2f}x linear from 10^7 (target <= {LINEAR_RATIO}x),"
                   f" worker peak {r8['peak'] / 2**20:.0f} MB of {r8['limit'] / 2**20:.0f} MB, planted region found:"
                   f" {'yes' if r8['found'][1] else 'no'} (a 10^5-row sample: {'yes' if r8['found'][2] else 'no'}):"
                   f" {'met' if ok else 'NOT MET'}")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rows", nargs="*", type=float, help="rows per side (default 10^6 and 10^7)")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--big", action="store_true", help="also 10^8 rows, workers limited to 2 GB each")
    args = ap.parse_args()
    sizes = [int(r) for r in args.rows] or list(DEFAULT_SIZES)
    if args.big and 10 ** 8 not in sizes:
        sizes.append(10 ** 8)
    if smoke():
        sizes = [min(sizes)]
    rows = bench_dask(sizes, args.repeat, args.workers, args.big)
    for line in dask_targets(rows):
        print(line)


if __name__ == "__main__":
    main()
