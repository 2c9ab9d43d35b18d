"""Speed of the data profiles and of the stacked-bar counts.

Call `bench_profiling()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_profiling.py [rows ...]

Per size, on a frame of that many rows and 10 columns (five continuous, five with
a few integer categories), it times:
- the three profiles (`describe`, `describe_onetype`, `profiling_describe`) against
  the same per-column steps written with numpy and SciPy (`np.unique`,
  `np.median`, `np.quantile`, `np.histogram`, `gaussian_kde`);
- the density step alone (`HisDensityPlot.plot`, both forms) against numpy's
  histograms and SciPy's `gaussian_kde` on one continuous column;
- distinct-value counting (the bar plot's counts) against `np.unique`;
- the stacked bar's pair counts against the masks of one comparison per pair.
Figures are the best of `repeat` calls, in ms; drawing is stubbed out of the
plot timings so only the counting is compared.

Once per run (`board=True`), whatever the size: opening the data-exploration board on
120 daily dates twice and a boolean target, whose bivariate view draws the two date
columns; drawn with Agg, target 3 s. Then opening it on two ID-like text columns of 1,200
rows (every value distinct; the bivariate view opens on their stacked bars), its time and
the rise of the resident set: targets 2 s and 500 MB. Then each profiling view of an ID-like
column or a wide frame, drawn once as a notebook shows it (ProfilingAPI's views, and BarPlot
on dates), its time and the rise of the resident set, each against 2 s and 500 MB: a
3,000-value text ID alone, beside a number (both orders), beside another ID, two integer IDs;
the leaf views given two text IDs (ScatterPlot, both box plots; their texts stand where numbers
are drawn) and BarPlot of the IDs; 10,000 hourly dates as bars and beside a 10,000-value ID (both orders); the heat map and the
graph of a 1,500-column frame.
"""
import contextlib
import io
import sys
import time
import types

import numpy as np
import pandas as pd

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
TARGET_ROWS = 1_000_000
BOARD_CASE = "board, 120 dates x2"
BOARD_SECONDS = 3.0
ID_CASE = "board, 1,200 IDs x2"
ID_SECONDS = 2.0
ID_MB = 500.0
VIEW_PREFIX = "view: "
VIEW_SECONDS = 2.0
VIEW_MB = 500.0


def make_frame(n, seed=0):
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(5):
        cols[f"c{j}"] = rng.normal(j, 1 + j, n)
    for j in range(5):
        cols[f"k{j}"] = rng.integers(0, 3 + 2 * j, n)
    return pd.DataFrame(cols)


def best(fn, repeat):
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        took = time.perf_counter() - t0
        out = took if out is None else min(out, took)
    return out


# ---- the numpy/SciPy formulation of one numeric column's profile --------------------

def numpy_histogram_data(x, notebook, k):
    from scipy.stats import gaussian_kde

    kde = gaussian_kde(x.astype(np.float64))
    if not notebook:
        out = {}
        for key, b in zip(("10", "15", "20"), [k] * 3 if k < 30 else [10, 15, 20]):
            h, e = np.histogram(x, bins=b, density=True)
            mid = (e[:-1] + e[1:]) / 2
            out[key] = {"height": h.tolist(), "mid": list(mid), "density": kde(mid).tolist()}
        return out
    if k < 30:
        b = k
    else:
        q1, q3 = np.quantile(x, 0.25), np.quantile(x, 0.75)
        b = int(np.ceil((x.max() - x.min()) / ((2 * (q3 - q1)) / x.shape[0] ** 0.3333333333333333)))
    c, e = np.histogram(x, bins=b)
    grid = np.linspace(x.min(), x.max(), 100)
    return {"10": {"height": (c / np.sum(c * np.diff(e))).tolist(), "mid": list((e[:-1] + e[1:]) / 2),
                   "density_x": grid.tolist(), "density_y": kde(grid).tolist()}}


def numpy_profile(df, kind):
    feats = {}
    for i in range(df.shape[1]):
        x = df.iloc[:, i].to_numpy()
        u, c = np.unique(x, return_counts=True)
        rec = {"bar_plot": np.concatenate([u.reshape(1, -1), c.reshape(1, -1)]).tolist()}
        if kind != "profiling_describe":
            order = np.argsort(c, kind="stable")
            rec["top5"] = [u[order][-5:][::-1].tolist(), np.sort(c)[-5:][::-1].tolist()]
            rec.update(min=np.min(x), max=np.max(x), mean=np.mean(x), std=np.std(x), median=np.median(x),
                       quantile=[np.quantile(x, q) for q in (0.25, 0.5, 0.75)])
        rec["histogram"] = numpy_histogram_data(x, kind == "profiling_describe", len(u))
        feats[df.columns[i]] = rec
    return feats


# ---- the stacked bar's counts, as one comparison per pair ----------------------------------

def numpy_pair_counts(a, b):
    levels, positions = np.unique(b), np.unique(a)
    return np.array([[np.sum((b == lv) & (a == p)) for p in positions] for lv in levels])


class _Drawn:
    """What a stubbed drawing call returns: no artists, no ticks, an 8 x 6 inch figure at 100 dpi
    whose texts take no room; any other attribute or call another."""

    dpi = 100.0
    width = height = 0.0

    @staticmethod
    def get_size_inches():
        return np.array([8.0, 6.0])

    def __call__(self, *args, **kwargs):
        return _Drawn()

    def __iter__(self):
        return iter(())

    def __getitem__(self, key):
        return _Drawn()

    def __array__(self, dtype=None, copy=None):
        return np.zeros(0, dtype=dtype)

    def __float__(self):  # a size read as a number: 10 (points or pixels)
        return 10.0

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return _Drawn()


class _NoDrawing:
    """Stands in for pyplot while the counting is timed."""

    @property
    def rcParams(self):  # the settings the labels are measured with stay real
        import matplotlib

        return matplotlib.rcParams

    def __getattr__(self, name):
        return self.stub

    @staticmethod
    def stub(*args, **kwargs):
        return _Drawn()


def bench_profiling_board(repeat=3):
    """Best time in s of ProfilingBoard(data).profiling_board() on two 120-value date columns."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from orvex.dashboard.profiling_board import ProfilingBoard
    from orvex.workflow.experiment import DataSet

    days = pd.date_range("2020-01-01", periods=120, freq="D")
    data = DataSet(pd.DataFrame({"d0": days, "d1": days[::-1], "t": np.arange(120) % 2 == 0}), "t")

    def open_board():
        # Outside a kernel the views' output would go to stdout: it is dropped.
        with contextlib.redirect_stdout(io.StringIO()):
            ProfilingBoard(data).profiling_board()
        plt.close("all")

    return best(open_board, repeat)


def bench_profiling_ids(repeat=3):
    """(best time in s, peak MB) of ProfilingBoard(data).profiling_board() on two ID-like text columns."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from measure import peak_mb, reset_peak
    from orvex.dashboard.profiling_board import ProfilingBoard
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    n = 1200
    frame = pd.DataFrame({"order_id": [f"order_{i:05d}" for i in rng.permutation(n)],
                          "client_id": [f"client_{i:05d}" for i in rng.permutation(n)], "y": rng.normal(size=n)})
    data = DataSet(frame, "y")

    def open_board():
        with contextlib.redirect_stdout(io.StringIO()):
            ProfilingBoard(data).profiling_board()
            # Drawn as a notebook would show them.
            for num in plt.get_fignums():
                plt.figure(num).canvas.draw()
        plt.close("all")

    open_board()  # imports and first-call set-up are not the board's
    base = reset_peak()
    took = best(open_board, repeat)
    return took, peak_mb(base)


def view_cases():
    """(name, rows, draw): the profiling views of ID-like columns and wide frames, each drawing one figure."""
    from orvex.data import profiling as pr
    from orvex.workflow.experiment import DataSet
    from orvex.workflow.profiling_api import ProfilingAPI

    rng = np.random.default_rng(0)
    n = 3000
    frame = pd.DataFrame({"order_id": [f"order_{i:05d}" for i in rng.permutation(n)],
                          "client_id": [f"client_{i:05d}" for i in rng.permutation(n)],
                          "order_no": rng.permutation(n) + 10 ** 6, "client_no": rng.permutation(n),
                          "x": rng.normal(size=n), "y": rng.normal(size=n)})
    ids = DataSet(frame, "y")
    pair = {"feature_name0": "order_id", "feature_name1": "client_id"}
    m = 10_000
    hours = pd.DataFrame({"when": pd.date_range("2020-01-01", periods=m, freq="h"),
                          "ticket": [f"ticket_{i:05d}" for i in rng.permutation(m)], "y": rng.normal(size=m)})
    dated = DataSet(hours, "y")
    base = rng.normal(size=(1000, 10))
    wide = pd.DataFrame(base[:, np.arange(1500) % 10] + rng.normal(size=(1000, 1500)),
                        columns=[f"sensor_{i:04d}" for i in range(1500)]).assign(y=rng.normal(size=1000))
    wide = DataSet(wide, "y")
    api = lambda data: ProfilingAPI(DataSet=data)  # noqa: E731
    return [
        ("3,000 IDs: bars", n, lambda: api(ids).univariate_plot("order_id")),
        ("3,000 IDs x number", n, lambda: api(ids).bivariate_plot("order_id", "x")),
        ("number x 3,000 IDs", n, lambda: api(ids).bivariate_plot("x", "order_id")),
        ("3,000 IDs x IDs", n, lambda: api(ids).bivariate_plot("order_id", "client_id")),
        ("integer IDs scatter", n, lambda: api(ids).bivariate_plot("order_no", "client_no")),
        # The leaf views themselves, given two text ID columns where they expect numbers.
        ("leaf: IDs scatter", n, lambda: pr.ScatterPlot(frame).plot(**pair)),
        ("leaf: IDs boxes up", n, lambda: pr.BoxVerticalPlot(frame).plot(**pair)),
        ("leaf: IDs boxes across", n, lambda: pr.BoxHorizontalPlot(frame).plot(**pair)),
        ("leaf: 3,000 IDs: bars", n, lambda: pr.BarPlot(frame).plot(feature_name="order_id")),
        ("10,000 hours: bars", m, lambda: pr.BarPlot(hours).plot(feature_name="when")),
        ("10,000 hours x IDs", m, lambda: api(dated).bivariate_plot("when", "ticket")),
        ("IDs x 10,000 hours", m, lambda: api(dated).bivariate_plot("ticket", "when")),
        ("1,500 columns: heat map", 1000, lambda: api(wide).multivariate_plot("Correlation Heatmap")),
        ("1,500 columns: graph", 1000, lambda: api(wide).multivariate_plot("Correlation Graph")),
    ]


def bench_profiling_views(repeat=3, out=print):
    """Per view: (name, rows, best time in s, peak MB), each drawn as a notebook would show it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from measure import peak_mb, reset_peak

    rows = []
    for name, n, view in view_cases():
        def draw():
            with contextlib.redirect_stdout(io.StringIO()):
                view()
                for num in plt.get_fignums():
                    plt.figure(num).canvas.draw()
            plt.close("all")

        base = reset_peak()
        took = best(draw, repeat)
        peak = peak_mb(base)
        out("{:<22}{:>9}{:>11.1f}   peak {:.0f} MB".format(VIEW_PREFIX + name, n, took * 1e3, peak))
        rows.append({"case": VIEW_PREFIX + name, "rows": n, "ours": took, "peak_mb": peak})
    return rows


def bench_profiling(sizes=DEFAULT_SIZES, repeat=3, header=True, out=print, board=True):
    from orvex.data import profiling as pr

    if header:
        out("Data profiles against numpy/SciPy (10 columns; times in ms, best of %d)" % repeat)
        out("{:<22}{:>9}{:>11}{:>11}{:>10}".format("case", "rows", "orvex", "numpy", "speed-up"))
    rows = []
    for n in sizes:
        df = make_frame(n)
        meta = {c: {"type": "numerical"} for c in df.columns}
        rep = repeat if n < TARGET_ROWS else 1
        d = pr.DataDescriber(df)
        cases = [
            ("describe", lambda: d.describe(), lambda: numpy_profile(df, "describe")),
            ("describe_onetype", lambda: d.describe_onetype(meta), lambda: numpy_profile(df, "describe")),
            ("profiling_describe", lambda: d.profiling_describe(), lambda: numpy_profile(df, "profiling_describe")),
        ]
        x = df["c0"].to_numpy()
        k = len(np.unique(x))
        his = pr.HisDensityPlot()
        cases += [
            ("density (3 bins)", lambda: his.plot(x, jupyter=False, unique_num=k),
             lambda: numpy_histogram_data(x, False, k)),
            ("density (notebook)", lambda: his.plot(x, jupyter=True, unique_num=k),
             lambda: numpy_histogram_data(x, True, k)),
        ]
        real_plt = pr.plt
        pr.plt = _NoDrawing()
        try:
            cat = pd.DataFrame({"a": df["k3"], "b": df["k4"], "c": df["c1"].round(1)})
            bar, stack = pr.BarPlot(cat), pr.StackbarPlot(cat)
            cases += [
                ("distinct counts (int)", lambda: bar.plot(feature_name="a"),
                 lambda: np.unique(bar.data[:, 0], return_counts=True)),
                ("distinct counts (float)", lambda: bar.plot(feature_name="c"),
                 lambda: np.unique(bar.data[:, 2], return_counts=True)),
                ("stacked-bar pairs", lambda: stack.plot(feature_name0="a", feature_name1="b"),
                 lambda: numpy_pair_counts(stack.data[:, 0], stack.data[:, 1])),
            ]
            for name, ours, ref in cases:
                # The whole profiles take seconds at 10^6 rows; the single steps are repeated.
                r = rep if "describe" in name else max(repeat, 5)
                t_ours, t_ref = best(ours, r), best(ref, r)
                out("{:<22}{:>9}{:>11.1f}{:>11.1f}{:>9.1f}x".format(name, n, t_ours * 1e3, t_ref * 1e3, t_ref / t_ours))
                rows.append({"case": name, "rows": n, "ours": t_ours, "numpy": t_ref, "speed_up": t_ref / t_ours})
        finally:
            pr.plt = real_plt
    if board:
        took = bench_profiling_board(repeat)
        out("{:<22}{:>9}{:>11.1f}".format(BOARD_CASE, 120, took * 1e3))
        rows.append({"case": BOARD_CASE, "rows": 120, "ours": took})
        took, peak = bench_profiling_ids(repeat)
        out("{:<22}{:>9}{:>11.1f}   peak {:.0f} MB".format(ID_CASE, 1200, took * 1e3, peak))
        rows.append({"case": ID_CASE, "rows": 1200, "ours": took, "peak_mb": peak})
        rows += bench_profiling_views(min(repeat, 2), out=out)
    return rows


def profiling_targets(rows):
    verdict = lambda ok: "met" if ok else "NOT met"  # noqa: E731
    out = []
    for r in rows:
        if r["case"] == BOARD_CASE:
            out.append(f"profiling: the data-exploration board on two 120-date columns opens in {r['ours']:.2f} s"
                       f" (target <= {BOARD_SECONDS:.0f} s): {verdict(r['ours'] <= BOARD_SECONDS)}")
        if r["case"] == ID_CASE:
            ok = r["ours"] <= ID_SECONDS and r["peak_mb"] <= ID_MB
            out.append(f"profiling: the data-exploration board on two ID-like columns of 1,200 rows opens in"
                       f" {r['ours']:.2f} s, {r['peak_mb']:.0f} MB (target <= {ID_SECONDS:.0f} s and"
                       f" {ID_MB:.0f} MB): {verdict(ok)}")
        if r["case"].startswith(VIEW_PREFIX):
            ok = r["ours"] <= VIEW_SECONDS and r["peak_mb"] <= VIEW_MB
            out.append(f"profiling: {r['case'][len(VIEW_PREFIX):]} answers in {r['ours']:.2f} s, {r['peak_mb']:.0f} MB"
                       f" (target <= {VIEW_SECONDS:.0f} s and {VIEW_MB:.0f} MB): {verdict(ok)}")
        if r["rows"] != TARGET_ROWS:
            continue
        if r["case"].startswith("density") or r["case"] == "stacked-bar pairs":
            out.append(f"profiling: {r['case']} at 10^6 rows {r['speed_up']:.1f}x faster than numpy/SciPy"
                       f" (target >= 10x): {verdict(r['speed_up'] >= 10)}")
        elif r["case"].startswith("distinct counts"):
            out.append(f"profiling: {r['case']} at 10^6 rows {r['speed_up']:.2f}x numpy's speed"
                       f" (target: no slower): {verdict(r['speed_up'] >= 1)}")
    return out


if __name__ == "__main__":
    sizes = tuple(int(float(s)) for s in sys.argv[1:]) or DEFAULT_SIZES
    rows = bench_profiling(sizes)
    for t in profiling_targets(rows):
        print(t)
