"""The diagnosis board's figures and tables read whole, driven headless through its widgets: no legend over what
a figure draws (measured as a notebook draws it, at 72 dpi), a stretch of a curve past the threshold that is no
region said as such, and a two-feature table's second level column in sight beside its figure."""
import re

import ipywidgets
import matplotlib.collections
from matplotlib.backends.backend_agg import FigureCanvasAgg
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from threadpoolctl import threadpool_limits

from orvex.dashboard.checkup_board import CheckupBoard
from orvex.workflow.experiment import DataSet, Experiment
from widget_tree import text_px, walk


@pytest.fixture(scope="module")
def diabetes():
    frame = load_diabetes(as_frame=True).frame[["age", "bmi", "bp", "s1", "s5", "target"]]
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    exp.register_model(LinearRegression().fit(x[exp.tr_idx], y[exp.tr_idx]), "linear")
    return exp


def opened_tabs(record, exp, name, tabs):
    """A real board with model `name` chosen: each tab's root widget as the tab switch shows it."""
    card = CheckupBoard(exp).checkup_board()
    card.children[0].value = name
    frame = [v for k, v in record[card.children[2]] if k == "display"][-1]
    toggle, area = frame.children
    roots = {}
    for tab in tabs:
        toggle.value = tab
        (_, shown), = record[area]
        roots[tab] = shown.children[0]
    return roots


def html_table(html):
    """The header and the rows of cells of a table the board shows as HTML."""
    def cells(row):
        return [re.sub(r"<[^>]*>", "", c).strip() for c in re.findall(r"<t[hd][^>]*>(.*?)</t[hd]>", row, re.S)]
    rows = [cells(r) for r in re.findall(r"<tr[^>]*>(.*?)</tr>", html, re.S)]
    return rows[0], rows[1:]


def figures(record, root):
    return [v for w in walk(root) if type(w) is ipywidgets.Output for k, v in record[w] if k == "show"]


def slicing_controls(root):
    cols = root.children[0].children
    return {"feature1": cols[1].children[0], "method": cols[1].children[1], "feature2": cols[4].children[0],
            "threshold": cols[4].children[1], "right": cols[7].children}


def covered(fig):
    """Each legend of the figure drawn at a notebook's 72 dpi, with what it covers of the figure's drawing: lines,
    bars and filled areas, points and texts above the background (zorder 1 and up)."""
    if not hasattr(fig.canvas, "get_renderer"):  # closed since it was shown
        FigureCanvasAgg(fig)
    fig.set_dpi(72)
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    found = []
    for ax in fig.axes:
        legend = ax.get_legend()
        if legend is None:
            continue
        box = legend.get_window_extent(renderer)
        hits = []
        for other in fig.axes:
            for a in [*other.lines, *other.patches, *other.collections, *other.texts]:
                if not a.get_visible() or a.get_zorder() < 1:
                    continue
                if isinstance(a, matplotlib.collections.PathCollection):
                    points = a.get_offset_transform().transform(a.get_offsets())
                    hit = box.count_contains(points) > 0
                elif hasattr(a, "get_path"):
                    path = a.get_transform().transform_path(a.get_path()).cleaned(remove_nans=True)
                    hit = path.intersects_bbox(box, filled=not hasattr(a, "get_xydata"))
                    if hasattr(a, "get_xydata") and a.get_marker() not in (None, "None", "none", ""):
                        hit = hit or box.count_contains(path.vertices) > 0
                elif hasattr(a, "get_paths"):
                    hit = any(a.get_transform().transform_path(p).intersects_bbox(box) for p in a.get_paths())
                else:
                    hit = a.get_window_extent(renderer).overlaps(box)
                if hit:
                    hits.append(a)
        found.append((legend, hits))
    return found


def test_no_legend_covers_what_the_figures_draw(diabetes, output_record):
    with threadpool_limits(1):
        roots = opened_tabs(output_record, diabetes, "linear", ["WeakSpot", "Overfit", "Reliability", "Resilience"])
        weak = slicing_controls(roots["WeakSpot"])
        weak["feature1"].value = "bmi"
        weak["threshold"].value = 1.0
        over = slicing_controls(roots["Overfit"])
        over["feature1"].value = "bmi"
        res_row = roots["Resilience"].children[0].children
        res_row[4].value = "bmi"
        rel_row = roots["Reliability"].children[1].children
        rel_row[1].value = 0.8
    legends = [(tab, found) for tab, root in roots.items() for fig in figures(output_record, root)
               for found in covered(fig)]
    # every tab draws a legend somewhere: the density panels, the marginal counts, the populations
    assert {tab for tab, _ in legends} == {"WeakSpot", "Overfit", "Reliability", "Resilience"}
    assert [(tab, [t.get_text() for t in legend.get_texts()], hits) for tab, (legend, hits) in legends
            if hits] == []


def test_a_stretch_past_the_threshold_outside_every_region_is_hatched_and_said(diabetes, output_record):
    roots = opened_tabs(output_record, diabetes, "linear", ["WeakSpot"])
    weak = slicing_controls(roots["WeakSpot"])
    weak["feature1"].value = "bmi"
    weak["threshold"].value = 1.0
    fig = figures(output_record, roots["WeakSpot"])[-1]
    curve_ax = fig.axes[0]
    x, y = curve_ax.lines[0].get_xydata().T
    threshold = curve_ax.lines[1].get_ydata()[0]
    hatched = [p.get_x() for p in curve_ax.patches if p.get_hatch()]
    spans = [(p.get_x(), p.get_x() + p.get_width()) for p in curve_ax.patches if p.get_hatch()]
    table, = [v for w in walk(roots["WeakSpot"]) if type(w) is ipywidgets.Output for k, v in output_record[w]
              if k == "display" and isinstance(v, pd.DataFrame)][-1:]
    assert hatched
    regions = list(zip(table["[bmi"].fillna(-np.inf), table["bmi)"].fillna(np.inf)))
    step = x[1] - x[0]
    for xi, yi in zip(x, y):
        if not yi > threshold:
            continue
        # each point past the threshold lies in a numbered region or in a hatched stretch
        assert any(lo - step <= xi <= hi + step for lo, hi in regions + spans), (xi, yi)
    for lo, hi in spans:
        inside = (x >= lo) & (x <= hi)
        assert inside.any() and (y[inside] > threshold).all()
    legend_texts = [t.get_text() for t in curve_ax.get_legend().get_texts()]
    assert "Hatched: above threshold, in no region (too few rows)" in legend_texts


def test_a_two_feature_tables_second_level_column_stands_in_sight(output_record):
    rng = np.random.default_rng(0)
    n = 600
    frame = pd.DataFrame({"size": rng.choice(["small", "medium", "large"], n),
                          "colour": rng.choice(["red", "green", "blue", "yellow"], n), "w": rng.normal(size=n)})
    frame["target"] = (frame["size"] == "large") * 2 + (frame.colour == "red") * 1.5 + frame.w + rng.normal(0, .5, n)
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):
        exp.register_model(HistGradientBoostingRegressor(max_iter=20).fit(x[exp.tr_idx], y[exp.tr_idx]), "hgb")
        roots = opened_tabs(output_record, exp, "hgb", ["WeakSpot"])
        weak = slicing_controls(roots["WeakSpot"])
        weak["method"].value = "Tree slicing"
        weak["feature1"].value, weak["feature2"].value = "size", "colour"
        weak["threshold"].value = 1.0
    html = [v for w in walk(roots["WeakSpot"]) if type(w) is ipywidgets.Output for k, v in output_record[w]
            if k == "display" and "<table" in str(getattr(v, "data", ""))][-1].data
    head, rows = html_table(html)
    assert head[4:6] == ["size", "colour"] and rows
    # the levels under their feature's name, without it repeated in every cell
    assert all(re.fullmatch(r"\{.*\}", row[5]) for row in rows), rows
    # the second feature's column ends within the 500 px beside the two-feature figure: each column as wide as
    # its widest text at the table's 12 px, with its 5 px paddings
    right = sum(max(text_px(row[i]) * 12 / 13 for row in [head, *rows]) + 10 for i in range(6))
    assert right <= 500, right
