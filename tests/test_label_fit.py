"""Labels measured in their font: shortened in the middle only where they do not fit, kept apart."""
import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from orvex.diagnoser.reliability_evaluation import ReliabilityGraph
from orvex.diagnoser.resilience import ResilienceGraph
from orvex.workflow.experiment import DataSet
from orvex.workflow.profiling_api import ProfilingAPI

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

FONTS = {"font.family": ["DejaVu Sans", "WenQuanYi Zen Hei", "Symbola"]}
# 40 characters each, the first 15 shared, the ends distinct.
LONG = [f"customer_accoun_balance_history_segm_{i:03d}" for i in range(10)]
UNICODE = ["收入😀", "température °C 🌡", "age"]


def test_long_names_share_a_prefix():
    assert {len(n) for n in LONG} == {40} and len({n[:15] for n in LONG}) == 1 and len(set(LONG)) == 10


def is_shortening(label, name):
    head, mark, tail = label.partition("\u2026")
    return label == name or (mark != "" and name.startswith(head) and name.endswith(tail) and tail != "")


def psi_figure(graph, names):
    value = {"x": names, "y": np.linspace(1, 0.1, len(names)), "title": "t", "n_flagged": 3, "purpose": "diagnose"}
    graph.plot_psi({"key": "k", "model": "m", "input": None, "value": value}, figsize=(8, 6))
    return plt.gcf()


@pytest.mark.parametrize("graph", [ReliabilityGraph, ResilienceGraph])
@pytest.mark.parametrize("names", [LONG, LONG[:4] + UNICODE])
def test_psi_bar_labels_stay_apart_distinct_and_inside(monkeypatch, graph, names):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    with matplotlib.rc_context(FONTS):
        fig = psi_figure(graph, names)
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        ax = fig.axes[0]
        ticks = ax.get_xticklabels()
        labels = [t.get_text() for t in ticks]
        boxes = [t.get_window_extent(renderer) for t in ticks]
        axes_box, fig_box = ax.get_window_extent(renderer), fig.bbox
    plt.close(fig)
    assert len(labels) == len(names) and len(set(labels)) == len(names)
    assert all(is_shortening(label, name) for label, name in zip(labels, names))
    # Kept whole: a name that fits is never cut.
    assert "age" in labels and "收入😀" in labels or names is LONG
    for i, b in enumerate(boxes):
        assert axes_box.x0 <= b.x0 and b.x1 <= axes_box.x1 and b.y0 >= fig_box.y0
        assert all(not b.overlaps(o) for o in boxes[i + 1:])


def test_psi_bar_labels_that_fit_stay_whole_and_level(monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    fig = psi_figure(ReliabilityGraph, ["age", "income", "city"])
    ticks = fig.axes[0].get_xticklabels()
    assert [t.get_text() for t in ticks] == ["age", "income", "city"] and {t.get_rotation() for t in ticks} == {0}
    plt.close(fig)


def test_heat_map_keeps_a_name_that_fits_whole(monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    rng = np.random.default_rng(0)
    cols = UNICODE[:2] + [f"c{i}" for i in range(10)]
    df = pd.DataFrame(rng.normal(size=(60, len(cols))), columns=cols)
    df[cols[0]] = df["c1"] + 0.1 * df[cols[0]]
    df[cols[1]] = df["c2"] + 0.1 * df[cols[1]]
    df["y"] = rng.normal(size=60)
    with matplotlib.rc_context(FONTS):
        fig = ProfilingAPI(DataSet=DataSet(df, "y")).multivariate_plot("Correlation Heatmap")
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        ticks = fig.axes[0].get_yticklabels()
        labels = [t.get_text() for t in ticks]
        lefts = [t.get_window_extent(renderer).x0 for t in ticks]
    plt.close(fig)
    assert UNICODE[0] in labels and UNICODE[1] in labels
    assert min(lefts) >= 0


def test_short_column_names_keep_their_distinguishing_end():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({**{f"numeric_measure_{i:03d}": rng.normal(size=20) for i in range(6)},
                          "收入😀": rng.normal(size=20), "y": rng.normal(size=20)})
    data = DataSet(frame, "y")
    for width, cut in [(15, data.truncated_columns_dict_15), (10, data.truncated_columns_dict_10)]:
        names = [f"numeric_measure_{i:03d}" for i in range(6)]
        shown = [cut[n] for n in names]
        assert len(set(shown)) == 6 and all(len(s) <= width for s in shown)
        assert all(s.endswith(n[-3:]) and is_shortening(s, n) for s, n in zip(shown, names))
        assert cut["收入😀"] == "收入😀" and cut["y"] == "y"
