"""Speed of the comparison board's full frame and of each comparison-service call.

Call `bench_versus()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_versus.py [rows ...]

Per size (rows of the data set; the experiment keeps a fifth for testing) three
regressors are registered (linear, ridge, a depth-6 tree; fitted on 10^4 rows) and the
board builds its whole frame for them: the five tabs, each computing and drawing through
CompareAPI. Every service call is timed (figures are closed, not shown); "board" is the
frame's time beyond the service calls, the board's own share (target: under 1 s).
Peak memory is how far the resident set rose during the frame.
"""
import sys
import time
from collections import defaultdict

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (100_000, 1_000_000)
BOARD_TARGET_S = 1.0


def _experiment(n):
    import pandas as pd
    from sklearn.linear_model import LinearRegression, Ridge
    from sklearn.tree import DecisionTreeRegressor

    from orvex.workflow import experiment as ex

    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, 5))
    y = np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.3, size=n)
    df = pd.DataFrame(x, columns=[f"X{i}" for i in range(5)])
    df["y"] = y
    data = ex.DataSet(df, "y")
    exp = ex.Experiment(data, test_ratio=0.2, random_state=0)
    fit_rows = slice(0, 10_000)
    for name, model in (("linear", LinearRegression()), ("ridge", Ridge()),
                        ("tree", DecisionTreeRegressor(max_depth=6, random_state=0))):
        exp.register_model(model.fit(data.x[fit_rows], data.y[fit_rows]), name)
    return exp


def bench_versus(sizes=DEFAULT_SIZES, header=True, out=print):
    """Times the full frame per size; returns one dict per size."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import ipywidgets

    from orvex.dashboard import versus_board as vb
    from orvex.workflow.compare_api import CompareAPI

    spent = defaultdict(float)

    class TimedCompareAPI(CompareAPI):
        pass

    def timed(name):
        base = getattr(CompareAPI, name)

        def call(self, *args, **kwargs):
            t0 = time.perf_counter()
            try:
                return base(self, *args, **kwargs)
            finally:
                plt.close("all")
                spent[name] += time.perf_counter() - t0
        return call

    calls = ("accuracy", "accuracy_plot", "overfit", "overfit_perf", "robustness", "robustness_perf",
             "robustness_perf_worst", "reliability", "reliability_coverage", "reliability_bandwidth",
             "resilience", "resilience_perf", "resilience_psi")
    for name in calls:
        setattr(TimedCompareAPI, name, timed(name))
    # Nothing is shown outside a notebook: display and clear_output do nothing here.
    saved = vb.CompareAPI, vb.display, vb.clear_output, vb.expand_colab_cell_height
    quiet = lambda *a, **k: None  # noqa: E731
    vb.CompareAPI, vb.display, vb.clear_output, vb.expand_colab_cell_height = TimedCompareAPI, quiet, quiet, quiet
    area_clear = ipywidgets.Output.clear_output
    ipywidgets.Output.clear_output = quiet
    # interactive_output clears its area with IPython's clear_output, which outside a kernel
    # writes terminal controls ("\x1b[2K\r") into the log.
    interaction = ipywidgets.widgets.interaction
    interaction_clear = interaction.clear_output
    interaction.clear_output = quiet
    rows = []
    try:
        if header:
            out("Comparison board, full frame of three regressors (times in s; board = frame beyond the service"
                " calls; peak = rise of the resident set in MB)")
            out("%9s %8s %8s %8s %8s %8s %8s %8s %8s %8s" % (
                "rows", "frame", "accuracy", "overfit", "robust", "reliab", "resil", "service", "board", "peak MB"))
        for n in sizes:
            exp = _experiment(n)
            spent.clear()
            board = vb.ModelVersusBoard(exp)
            base = reset_peak()
            t0 = time.perf_counter()
            board.compare_high_code_panel("linear", "ridge", "tree")
            frame = time.perf_counter() - t0
            peak = peak_mb(base)
            service = sum(spent.values())

            def group(prefix):
                return sum(v for k, v in spent.items() if k.startswith(prefix))
            row = {"rows": n, "frame": frame, "service": service, "board": frame - service, "peak_mb": peak,
                   "calls": dict(spent)}
            rows.append(row)
            out("%9d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.3f %8.0f" % (
                n, frame, group("accuracy"), group("overfit"), group("robustness"), group("reliability"),
                group("resilience"), service, frame - service, peak))
    finally:
        vb.CompareAPI, vb.display, vb.clear_output, vb.expand_colab_cell_height = saved
        ipywidgets.Output.clear_output = area_clear
        interaction.clear_output = interaction_clear
    return rows


def versus_targets(rows):
    out = []
    for r in rows:
        ok = r["board"] < BOARD_TARGET_S
        out.append(f"versus: full frame of three models at {r['rows']} rows: board's own share {r['board']:.3f} s"
                   f" (target < {BOARD_TARGET_S:.0f} s): {'met' if ok else 'MISSED'}")
    return out


if __name__ == "__main__":
    sizes = tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES
    for line in versus_targets(bench_versus(sizes)):
        print(line)
