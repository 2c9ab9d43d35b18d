"""Time to open the diagnosis board on a demo experiment, split by tab.

Call `bench_board()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_board.py [rows ...]

Per size it builds an experiment on Friedman #1 data (5 features, 30% test rows) with
a histogram gradient-boosting regressor fitted on up to 10^4 training rows, opens the
board's card and chooses the model, which builds the frame and its six tabs with their
default diagnostics. Each tab builder is timed as the frame calls it; "frame" is the
whole choice (the six tabs and the frame's own widgets); "switch" is showing each of
the six tabs once through the tab switch, which recomputes nothing. Figures are drawn
with Agg and closed after each tab. Peak memory is how far the resident set rose
during the choice.
"""
import contextlib
import io
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000)
TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
BUILDERS = {"Accuracy": "performance_panel", "WeakSpot": "weakspot_panel", "Overfit": "overfit_panel",
            "Reliability": "reliability_panel", "Robustness": "robustness_panel", "Resilience": "resilience_panel"}


def _experiment(n):
    import pandas as pd
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import HistGradientBoostingRegressor

    from orvex.workflow.experiment import DataSet, Experiment

    x, y = make_friedman1(n_samples=n, n_features=5, noise=1.0, random_state=0)
    frame = pd.DataFrame(x, columns=[f"X{i}" for i in range(5)]).assign(y=y)
    exp = Experiment(DataSet(frame, "y"), test_ratio=0.3, random_state=0)
    tr = exp.tr_idx[:10_000]
    model = HistGradientBoostingRegressor(max_iter=50, random_state=0).fit(exp.data.x[tr], exp.data.y[tr])
    exp.register_model(model, "hgb")
    return exp


def bench_board(sizes=DEFAULT_SIZES, header=True, out=print):
    """Opens the board once per size; returns one dict per size with the times in s."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import orvex.dashboard.checkup_board as cb

    rows = []
    if header:
        out("Diagnosis board: choosing a model builds the frame and six tabs (times in s; peak = rise of the"
            " resident set in MB)")
        out("%9s " % "rows" + " ".join("%11s" % t for t in TABS) + " %8s %8s %8s" % ("frame", "switch", "peak MB"))
    shown = []
    saved_display = cb.display
    cb.display = lambda obj, *args, **kwargs: shown.append(obj)
    try:
        for n in sizes:
            exp = _experiment(n)
            board = cb.CheckupBoard(exp)
            spent = {}
            for tab, method in BUILDERS.items():
                def timed(build=getattr(board, method), tab=tab):
                    t0 = time.perf_counter()
                    widget = build()
                    spent[tab] = time.perf_counter() - t0
                    plt.close("all")
                    return widget
                setattr(board, method, timed)
            # Outside a kernel the views' output would go to stdout: it is dropped.
            with contextlib.redirect_stdout(io.StringIO()):
                card = board.checkup_board()
                base = reset_peak()
                t0 = time.perf_counter()
                card.children[0].value = "hgb"
                frame_s = time.perf_counter() - t0
                peak = peak_mb(base)
                toggle = shown[-1].children[0]
                t0 = time.perf_counter()
                for tab in TABS[1:] + TABS[:1]:
                    toggle.value = tab
                switch_s = time.perf_counter() - t0
            plt.close("all")
            row = {"rows": n, **{tab.lower(): spent[tab] for tab in TABS}, "frame": frame_s, "switch": switch_s,
                   "peak_mb": peak}
            rows.append(row)
            out("%9d " % n + " ".join("%11.3f" % spent[t] for t in TABS) + " %8.3f %8.4f %8.1f" % (
                frame_s, switch_s, peak))
    finally:
        cb.display = saved_display
    return rows


if __name__ == "__main__":
    sizes = tuple(int(float(s)) for s in sys.argv[1:]) or DEFAULT_SIZES
    bench_board(sizes)
