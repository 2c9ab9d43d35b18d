"""The diagnosis board's WeakSpot tab on a frame whose feature is 10% missing, with a
gradient-boosting model that takes missing values: driven headless through its widgets."""
import ipywidgets
import matplotlib.pyplot as plt
import matplotlib.text
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
from threadpoolctl import threadpool_limits

import orvex.dashboard.checkup_board as cb
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.workflow.experiment import DataSet, Experiment
from widget_tree import walk


@pytest.fixture(scope="module")
def gappy_experiment():
    rng = np.random.default_rng(0)
    n = 1500
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)})
    frame["target"] = frame.a + frame.b ** 2 + rng.normal(0, 0.3, n)
    frame.loc[rng.random(n) < 0.1, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):  # the machine's cores are shared
        exp.register_model(HistGradientBoostingRegressor(max_iter=30).fit(x[exp.tr_idx], y[exp.tr_idx]), "hgb")
    return exp


def shown_in(record, root):
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in record[w]]
    tables = [v for k, v in entries if k == "display" and isinstance(v, pd.DataFrame)]
    texts = [str(getattr(v, "value", v)) for k, v in entries if k in ("display", "print")]
    return [k for k, _ in entries].count("show"), tables, texts


def weakspot_tab(exp):
    """The board for model "hgb", its WeakSpot tab as the board builds it, the tab's two feature boxes and its
    method box."""
    board = CheckupBoard(exp)
    board.model = "hgb"
    pipe = exp.registered_pipeline["hgb"]
    board.feature_lis = pipe.get_feature_names()
    board.all_feature_lis = [pipe.target_name + "_predict", pipe.target_name] + board.feature_lis
    board.checkup_desk = cb.CheckupDesk(experiment=exp, model="hgb")
    tab = board.weakspot_panel()
    controls = tab.children[0].children
    feature1, method = controls[1].children
    return board, tab, feature1, controls[4].children[0], method


def test_weakspot_tab_slices_a_partly_missing_feature(gappy_experiment, output_record):
    with threadpool_limits(1):
        # the tab as the frame builds it, for the chosen model
        board, tab, feature1, feature2, method = weakspot_tab(gappy_experiment)
        for f1, f2, approach in [("a", "None", "Histogram slicing"), ("a", "b", "Tree slicing"),
                                 ("b", "a", "Ensemble slicing")]:
            feature1.value, feature2.value, method.value = f1, f2, approach
            shows, tables, texts = shown_in(output_record, tab)
            assert not [t for t in texts if "Error" in t or "not finite" in t or "warn" in t]
            assert shows >= 1 and tables, (f1, f2, approach)
            table = tables[-1]
            # the measures and the gap first, where the table opens
            assert table.columns[2] == "Gap" and table.columns[3] == "[" + f1, list(table.columns)
            missing = table[table["[a"].isna()]
            # the rows missing a sit in one cell of their own, shown as missing
            assert len(missing) <= (1 if f2 == "None" else 2)
            if len(missing):
                assert "(missing)" in table.to_string()
        static = board.weakspot_static_panel("a", None, "histogram", 1.0, 20, 10, True)
        shows, tables, texts = shown_in(output_record, static)
        assert shows == 1 and tables and not [t for t in texts if "Error" in t or "warn" in t]


# ---------------------------------------------------------------- every tab, every control

TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
CONTROLS = (ipywidgets.Dropdown, ipywidgets.BoundedFloatText, ipywidgets.BoundedIntText)


@pytest.fixture(scope="module")
def gappy_classifier():
    rng = np.random.default_rng(1)
    n = 1500
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)})
    frame["target"] = (frame.a + frame.b ** 2 + rng.normal(0, 0.3, n) > 1).astype(int)
    frame.loc[rng.random(n) < 0.1, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):
        exp.register_model(HistGradientBoostingClassifier(max_iter=30).fit(x[exp.tr_idx], y[exp.tr_idx]), "hgb")
    return exp


def values_of(control):
    """Every option of a drop-down; a number box's bounds and a value between them."""
    if isinstance(control, ipywidgets.Dropdown):
        return list(control._options_values)  # options may be (label, value) pairs
    middle = (control.min + control.max) / 2
    return [control.min, control.max, middle if isinstance(control, ipywidgets.BoundedFloatText) else int(middle)]


def warnings_and_faults(record, root):
    """The warn notifications the tab's areas hold, and the printed lines that read as a fault."""
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in record[w]]
    notes = [v.value for k, v in entries if k == "display" and isinstance(v, ipywidgets.HTML)
             and "notification warn" in v.value]
    faults = [v for k, v in entries if k == "print" and ("Error" in v or "Traceback" in v or "Please run" in v)]
    return notes, faults


def figure_texts(record, root):
    """The texts of the figures the tab's areas show, "(missing)" for each that names a missing cell."""
    figures = [v for w in walk(root) if type(w) is ipywidgets.Output for k, v in record[w] if k == "show"]
    return ["(missing)" if "(missing)" in t.get_text() else t.get_text()
            for f in figures for t in f.findobj(matplotlib.text.Text)]


# The refusal each tab may say on a frame whose feature "a" is partly missing: none (the
# overfit run slicing "a" puts its missing rows in a cell of their own). The reliability marginal view
# bins the present values of "a" and the perturbation scales them, leaving the missing ones.
REFUSALS = {"Accuracy": None, "WeakSpot": None, "Overfit": None,
            "Reliability": None, "Robustness": None, "Resilience": None}


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
@pytest.mark.parametrize("tab", TABS)
def test_every_control_of_every_tab_draws_or_says_why_once(request, output_record, kind, tab):
    exp = request.getfixturevalue("gappy_experiment" if kind == "regressor" else "gappy_classifier")
    with threadpool_limits(1):
        board = CheckupBoard(exp)
        card = board.checkup_board()
        card.children[0].value = "hgb"
        frame = [v for w in walk(card) if type(w) is ipywidgets.Output for k, v in output_record[w]
                 if k == "display" and isinstance(v, ipywidgets.VBox) and v.children
                 and type(v.children[0]) is ipywidgets.ToggleButtons]
        assert frame, "the frame was refused as a whole"
        toggle, area = frame[0].children
        toggle.value = tab
        (_, shown), = output_record[area]
        root = shown.children[0]
        states = [("opened", None)]
        said, missing_drawn = set(), 0
        for control in [w for w in walk(root) if isinstance(w, CONTROLS)]:
            for value in values_of(control) + [control.value]:
                control.value = value  # a callback's exception would escape here
                states.append((control.description or type(control).__name__, value))
                notes, faults = warnings_and_faults(output_record, root)
                assert faults == [], (states[-1], faults)
                # a refusal is one sentence in one area, never repeated by the views drawn from its run
                assert len(notes) == len(set(notes)) <= 1, (states[-1], notes)
                for note in notes:
                    assert REFUSALS[tab] and REFUSALS[tab] in note, (states[-1], note)
                    said.add(note)
                missing_drawn += figure_texts(output_record, root).count("(missing)")
                plt.close("all")
        if tab == "WeakSpot":
            # the rows missing "a" are one cell of the figure, named as missing
            assert missing_drawn and not said
        if tab == "Overfit":
            # the rows missing "a" are a cell of their own, not a refusal; the regressor
            # overfits them, so its figure names the cell
            assert not said and (missing_drawn or kind == "classifier")


@pytest.mark.parametrize("missing_noise, said", [(0.0, "a (missing): MSE "), (3.0, ": a (missing)")])
def test_the_weakspot_curve_of_a_feature_30_percent_missing_always_names_its_missing_cell(output_record, missing_noise,
                                                                                          said):
    """Weak or not, the cell of the rows missing "a" has no place on the curve: the figure's
    legend names it, with its score when it is no weak region (a weak one is a region of the table)."""
    rng = np.random.default_rng(2)
    n = 1500
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    gone = rng.random(n) < 0.3
    # noisy where a > 1: a weak region; the rows missing a as noisy as asked
    frame["target"] = np.where(gone, missing_noise * rng.normal(size=n), frame.a + (frame.a > 1) * rng.normal(0, 2, n))
    frame.loc[gone, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    with threadpool_limits(1):
        exp.register_model(HistGradientBoostingRegressor(max_iter=30).fit(exp.data.x[exp.tr_idx],
                                                                          exp.data.y[exp.tr_idx]), "hgb")
        card = CheckupBoard(exp).checkup_board()
        card.children[0].value = "hgb"
        frame_box, = [v for w in walk(card) if type(w) is ipywidgets.Output for k, v in output_record[w]
                      if k == "display" and isinstance(v, ipywidgets.VBox) and v.children
                      and type(v.children[0]) is ipywidgets.ToggleButtons]
        toggle, area = frame_box.children
        toggle.value = "WeakSpot"
        (_, shown), = output_record[area]
        tab = shown.children[0]
        tab.children[0].children[1].children[0].value = "a"  # Slicing Feature
        figures = [v for w in walk(tab) if type(w) is ipywidgets.Output for k, v in output_record[w] if k == "show"]
        legend = [t.get_text() for f in figures for ax in f.axes if ax.get_legend()
                  for t in ax.get_legend().get_texts() if "(missing)" in t.get_text()]
    assert figures and len(legend) == 1 and said in legend[0], legend


def test_weakspot_curve_leaves_a_gap_where_no_row_lies_and_no_table_cell_says_nan(output_record):
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(7)
    n = 1200
    a = np.where(rng.random(n) < 0.5, rng.uniform(-3, -1, n), rng.uniform(1, 3, n))  # nothing in (-1, 1)
    frame = pd.DataFrame({"a": a, "b": rng.normal(size=n)})
    frame["target"] = frame.a ** 2 + rng.normal(0, 0.3, n)
    frame.loc[rng.random(n) < 0.3, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):
        exp.register_model(HistGradientBoostingRegressor(max_iter=20).fit(x[exp.tr_idx], y[exp.tr_idx]), "hgb")
        board, tab, feature1, feature2, method = weakspot_tab(exp)
        feature1.value, feature2.value, method.value = "a", "None", "Histogram slicing"
        feature1.value = "b"
        feature1.value = "a"
        figures = [v for w in walk(tab) if type(w) is ipywidgets.Output for k, v in output_record[w] if k == "show"]
        shows, tables, texts = shown_in(output_record, tab)
    line = figures[-1].axes[0].lines[0]
    xs, ys = np.asarray(line.get_xdata(), float), np.asarray(line.get_ydata(), float)
    inside = (xs > -0.9) & (xs < 0.9)
    assert inside.any() and np.isnan(ys[inside]).all()
    assert np.isfinite(ys[np.abs(xs) > 1.1]).all() and not (ys[np.abs(xs) > 1.1] == 0).any()
    for table in tables:
        text = table.to_html() if hasattr(table, "to_html") else str(table)
        assert not any(bad in text for bad in ("NaN", "inf", "e-28")), text
    plt.close("all")
