"""Time to open the diagnosis board on a demo experiment, split by tab.

Call `bench_board()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_board.py [rows ...]

Per size it builds an experiment on Friedman #1 data (5 features, 30% test rows) with
a histogram gradient-boosting regressor fitted on up to 10^4 training rows, opens the
board's card and chooses the model, which builds the frame and its six tabs with their
default diagnostics. Each tab builder is timed as the frame calls it; "frame" is the
whole choice (the six tabs and the frame's own widgets); "switch" is showing each of
the six tabs once through the tab switch, which recomputes nothing. "overfit" and "robust"
are the mean time of a change of the Overfit tab's controls (another feature, method and
feature again) and of the Robustness tab's (another perturbed feature, worst share, and back),
each redrawing its views; the rows the model was asked about are not predicted again. Figures are drawn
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


def _control_changes(shown, toggle, tab, changes):
    """The mean time of the changes of a tab's drop-downs: (an option of the drop-down that offers it, the
    option chosen)."""
    import ipywidgets
    import matplotlib.pyplot as plt

    frame = next(w for w in reversed(shown) if isinstance(w, ipywidgets.Box) and toggle in w.children)
    toggle.value = tab
    root = next(w for w in reversed(shown) if isinstance(w, ipywidgets.Box) and w is not frame)

    def drops(w):
        if isinstance(w, ipywidgets.Dropdown):
            yield w
        for child in getattr(w, "children", ()):
            yield from drops(child)
    spent = []
    for offered, chosen in changes:
        box = next(d for d in drops(root) if offered in d.options and chosen in d.options)
        t0 = time.perf_counter()
        box.value = chosen
        spent.append(time.perf_counter() - t0)
        plt.close("all")
    return sum(spent) / len(spent)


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
        out("%9s " % "rows" + " ".join("%11s" % t for t in TABS) + " %8s %8s %8s %8s %8s" % (
            "frame", "switch", "peak MB", "overfit", "robust"))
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
                overfit_s = _control_changes(shown, toggle, "Overfit", [("X0", "X1"), ("Histogram slicing", "Tree slicing"),
                                                                        ("X0", "X2")])
                robust_s = _control_changes(shown, toggle, "Robustness", [("All Features", "X1"), (0.2, 0.3),
                                                                          ("All Features", "All Features")])
            plt.close("all")
            row = {"rows": n, **{tab.lower(): spent[tab] for tab in TABS}, "frame": frame_s, "switch": switch_s,
                   "peak_mb": peak, "overfit_control": overfit_s, "robust_control": robust_s}
            rows.append(row)
            out("%9d " % n + " ".join("%11.3f" % spent[t] for t in TABS) + " %8.3f %8.4f %8.1f %8.3f %8.3f" % (
                frame_s, switch_s, peak, overfit_s, robust_s))
    finally:
        cb.display = saved_display
    return rows


if __name__ == "__main__":
    sizes = tuple(int(float(s)) for s in sys.argv[1:]) or DEFAULT_SIZES
    bench_board(sizes)
