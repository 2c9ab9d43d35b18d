"""The comparison board on a frame whose feature is 10% missing, two gradient-boosting
models that take missing values: every tab and every control, driven headless."""
import ipywidgets
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
from threadpoolctl import threadpool_limits

from orvex.dashboard.versus_board import ModelVersusBoard
from orvex.workflow.experiment import DataSet, Experiment
from widget_tree import compared_frame, walk

CONTROLS = (ipywidgets.Dropdown, ipywidgets.BoundedFloatText, ipywidgets.BoundedIntText)
# The refusal a tab may say: none. The overfit comparison slicing "a" puts its missing rows in
# a cell of their own; the perturbation scales the present values of "a" and leaves the
# missing ones.
REFUSALS = {}


def gappy(kind):
    rng = np.random.default_rng(0)
    n = 1500
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)})
    y = frame.a + frame.b ** 2 + rng.normal(0, 0.3, n)
    frame["target"] = y if kind == "regressor" else (y > y.median()).astype(int)
    frame.loc[rng.random(n) < 0.1, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    model = HistGradientBoostingRegressor if kind == "regressor" else HistGradientBoostingClassifier
    with threadpool_limits(1):
        for name, rounds in (("hgb1", 30), ("hgb2", 10)):
            exp.register_model(model(max_iter=rounds).fit(x[exp.tr_idx], y[exp.tr_idx]), name)
    return exp


def notes_and_faults(record, root):
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in record[w]]
    notes = [v.value for k, v in entries if k == "display" and isinstance(v, ipywidgets.HTML)
             and "notification warn" in v.value]
    faults = [v for k, v in entries if k == "print" and ("Error" in v or "Traceback" in v or "Please run" in v)]
    return notes, faults


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
def test_every_control_of_every_tab_draws_or_says_why_once(output_record, kind):
    with threadpool_limits(1):
        card = ModelVersusBoard(gappy(kind)).versus_board()
        toggle, area = compared_frame(output_record, card, "hgb1", "hgb2")
        said = set()
        for tab in toggle.options:
            toggle.value = tab
            root = [v for k, v in output_record[area] if k == "display"][-1].children[0]
            states = [(tab, "opened", None)]
            for control in [w for w in walk(root) if isinstance(w, CONTROLS)]:
                values = list(control.options) if isinstance(control, ipywidgets.Dropdown) else [control.min, control.max]
                for value in values + [control.value]:
                    control.value = value  # a callback's exception would escape here
                    states.append((tab, type(control).__name__, value))
                    notes, faults = notes_and_faults(output_record, root)
                    assert faults == [], (states[-1], faults)
                    assert len(notes) == len(set(notes)) <= 1, (states[-1], notes)
                    for note in notes:
                        assert REFUSALS.get(tab) and REFUSALS[tab] in note, (states[-1], note)
                        said.add(tab)
                    plt.close("all")
        assert said == set(REFUSALS)


def coded_frame():
    """An ordered category, a text column and a number 30% missing, two models that take missing values."""
    rng = np.random.default_rng(2)
    n = 900
    size = pd.Categorical(rng.choice(["small", "medium", "large"], n), categories=["small", "medium", "large"],
                          ordered=True)
    colour = rng.choice(["red", "green", "blue", "ochre"], n)
    a = rng.normal(size=n)
    frame = pd.DataFrame({"size": size, "colour": colour, "a": a})
    frame["target"] = a + size.codes + (colour == "red") + rng.normal(0, 0.3, n)
    frame.loc[rng.random(n) < 0.3, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):
        for name, rounds in (("hgb1", 40), ("hgb2", 5)):
            exp.register_model(HistGradientBoostingRegressor(max_iter=rounds).fit(x[exp.tr_idx], y[exp.tr_idx]), name)
    return exp


def test_overfit_curve_names_levels_and_keeps_the_missing_cell_in_sight(output_record):
    with threadpool_limits(1):
        card = ModelVersusBoard(coded_frame()).versus_board()
        toggle, area = compared_frame(output_record, card, "hgb1", "hgb2")
        toggle.value = "Overfit"
        root = [v for k, v in output_record[area] if k == "display"][-1].children[0]
        feature = next(w for w in walk(root) if isinstance(w, ipywidgets.Dropdown) and "size" in w.options)

        def figure_for(name):
            feature.value = name
            shown = [v for w in walk(root) if type(w) is ipywidgets.Output for k, v in output_record[w] if k == "show"]
            fig = shown[-1]
            fig.canvas.draw()
            return fig.axes[0]

        levels = {"size": ["small", "medium", "large"], "colour": sorted(["red", "green", "blue", "ochre"])}
        for name, named in levels.items():
            ax = figure_for(name)
            ticks = [t.get_text() for t in ax.get_xticklabels() if t.get_text()]
            assert ticks and set(ticks) <= set(named), (name, ticks)
        ax = figure_for("a")
        assert "(missing)" in [t.get_text() for t in ax.texts]
        lines = [ln for ln in ax.get_lines() if len(ln.get_xdata())]
        assert lines and all(np.isfinite(np.asarray(ln.get_xdata(), float)).all() for ln in lines)
        plt.close("all")
