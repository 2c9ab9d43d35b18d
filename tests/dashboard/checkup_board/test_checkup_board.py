"""CheckupBoard driven headless through its widgets, on a recording desk patched in as the
module's CheckupDesk (calls, arguments and order), and on real experiments."""
import inspect
from types import SimpleNamespace

import ipywidgets
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import orvex.dashboard.checkup_board as cb
from desk_recorder import DeskLog, recording_desk
from orvex.dashboard.checkup_board import CheckupBoard
from widget_tree import progress_lines, walk

TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
BUILDERS = {"Accuracy": "performance_panel", "WeakSpot": "weakspot_panel", "Overfit": "overfit_panel",
            "Reliability": "reliability_panel", "Robustness": "robustness_panel", "Resilience": "resilience_panel"}
RUNS = {"accuracy": "accuracy_obj", "residual": "residual_obj", "reliability": "reliability_obj",
        "robustness": "robustness_obj", "resilience": "resilience_obj", "weakspot": "weakspot_obj",
        "overfitting": "overfitting_obj"}
VIEWS = {"accuracy_result", "accuracy_plot", "residual_plot", "reliability_psi", "reliability_perf",
         "reliability_calibration", "reliability_marginal", "reliability_result", "robustness_perf",
         "robustness_perf_worst", "resilience_perf", "resilience_density_shift", "resilience_histogram_shift",
         "resilience_psi", "weakspot_plot", "weakspot_result", "overfitting_plot", "overfitting_result"}


# ---------------------------------------------------------------- a recording desk


@pytest.fixture
def log(monkeypatch):
    """The module's CheckupDesk replaced by a desk that records each call and prints its name."""
    calls = DeskLog()
    # A conformal run with a finite mean interval width, as the board reads it.
    reliability = SimpleNamespace(reliability=SimpleNamespace(diagnose_result=lambda: {"bandwidth": 1.0}))
    monkeypatch.setattr(cb, "CheckupDesk", recording_desk(calls, RUNS.keys() | VIEWS, RUNS, {"reliability": reliability}))
    return calls


def pipeline(estimator, features=("x1", "x2", "x3"), n_test=600, target="y"):
    x = np.random.default_rng(0).normal(size=(n_test, len(features)))
    return SimpleNamespace(estimator=estimator, get_feature_names=lambda: list(features), target_name=target,
                           te_idx=np.arange(n_test), data=SimpleNamespace(x=x))


def fake_experiment(estimator=None, features=("x1", "x2", "x3"), numeric=None, inactive=(), n_test=600,
                    task_type=None):
    estimator = LinearRegression() if estimator is None else estimator
    if task_type is None:
        task_type = "Regression" if isinstance(estimator, LinearRegression) else "Classification"
    return SimpleNamespace(
        data=SimpleNamespace(nfeature_names=list(features if numeric is None else numeric),
                             inactive_feature=list(inactive)),
        task_type=task_type,
        registered_pipeline={"m1": pipeline(estimator, features, n_test), "m2": pipeline(estimator, ("z",), 50)})


def ready(exp, platform="jupyter", model="m1"):
    """A board as the entry leaves it for one model, with the frame's desk."""
    board = CheckupBoard(exp, platform=platform)
    board.model = model
    pipe = exp.registered_pipeline[model]
    board.feature_lis = pipe.get_feature_names()
    board.all_feature_lis = [pipe.target_name + "_predict", pipe.target_name] + board.feature_lis
    board.checkup_desk = cb.CheckupDesk(experiment=exp, model=model)
    return board


def tab_desk(log):
    """The desk the panel built last runs on: a panel built on its own makes its own."""
    return log.desks()[-1]


def html_values(widgets_):
    return [w.value for w in widgets_]


def spacer(w, side, size):
    return type(w) is ipywidgets.HTML and w.value == f"<div style='margin-{side}: {size}'></div>"


# ---------------------------------------------------------------- module and constructor


def test_module_binds_its_names_in_order():
    names = [n for n in vars(cb) if not n.startswith("__")]
    assert names == ["is_regressor", "widgets", "display", "clear_output", "np", "OxWidget",
                     "expand_colab_cell_height", "CheckupDesk", "CheckupBoard"]
    import IPython.display
    import sklearn.base
    from orvex.dashboard.util import expand_colab_cell_height
    from orvex.dashboard.widgets import OxWidget
    from orvex.workflow.checkup_desk import CheckupDesk
    assert cb.is_regressor is sklearn.base.is_regressor and cb.widgets is ipywidgets and cb.np is np
    assert cb.display is IPython.display.display and cb.clear_output is IPython.display.clear_output
    assert cb.OxWidget is OxWidget and cb.CheckupDesk is CheckupDesk
    assert cb.expand_colab_cell_height is expand_colab_cell_height


def test_class_methods_in_order_with_their_signatures():
    methods = [n for n, v in vars(CheckupBoard).items() if callable(v)]
    assert methods == ["__init__", "resilience_panel", "resilience_static_panel", "reliability_panel",
                       "reliability_static_panel", "robustness_panel", "robustness_static_panel", "weakspot_panel",
                       "weakspot_static_panel", "overfit_panel", "overfit_static_panel", "residual_panel",
                       "residual_static_panel", "performance_panel", "accuracy_static_panel", "diagnose_all_panel",
                       "checkup_board"]
    assert CheckupBoard.__bases__ == (object,) and CheckupBoard.__module__ == "orvex.dashboard.checkup_board"
    sig = {n: str(inspect.signature(getattr(CheckupBoard, n))) for n in methods[1:]}
    assert str(inspect.signature(CheckupBoard)) == "(experiment=None, model='', platform='jupyter')"
    assert sig["weakspot_static_panel"] == "(self, feature1, feature2, approach, threshold, support, n_bins, use_test)"
    assert sig["overfit_static_panel"] == "(self, feature1, feature2, approach, threshold, support, n_bins)"
    assert sig["resilience_static_panel"] == "(self, sample_feature, show_feature, alpha)"
    assert sig["reliability_static_panel"] == "(self, alpha, threshold_ratio, feature_name, bins)"
    assert sig["robustness_static_panel"] == "(self, feature, step, std_)"
    assert sig["accuracy_static_panel"] == sig["residual_static_panel"] == "(self, feature)"
    assert sig["checkup_board"] == sig["diagnose_all_panel"] == sig["weakspot_panel"] == "(self)"


@pytest.mark.parametrize("platform, widget, space", [
    ("colab", "36%", "18%"), ("jupyter", "45%", "1%"), ("", "45%", "1%"), ("Colab", "45%", "1%"),
    (None, "45%", "1%"),
])
def test_constructor_widths_and_colab_call(monkeypatch, platform, widget, space):
    seen = []
    monkeypatch.setattr(cb, "expand_colab_cell_height", lambda *a, **k: seen.append((a, k)))
    exp = fake_experiment()
    board = CheckupBoard(exp, "m2", platform)
    assert (board.experiment, board.model, board.platform) == (exp, "m2", platform)
    assert (board.widget_size, board.space_size) == (widget, space)
    assert seen == [((platform,), {})]


@pytest.mark.parametrize("names, inactive, expected", [
    (["a", "b", "c"], ["b"], ["a", "c"]), (["a", "b"], [], ["a", "b"]), (["a", "a"], [], ["a", "a"]),
    (["a", "b"], ["a", "b"], []),
])
def test_numeric_features_leave_out_the_inactive(names, inactive, expected):
    exp = SimpleNamespace(data=SimpleNamespace(nfeature_names=names, inactive_feature=inactive))
    board = CheckupBoard(exp)
    assert board.numer_feature_lis == expected and board.numer_feature_lis is not names
    assert board.model == "" and vars(board).keys() == {"experiment", "model", "numer_feature_lis", "platform",
                                                        "widget_size", "space_size"}


def test_constructor_failures(monkeypatch):
    seen = []
    monkeypatch.setattr(cb, "expand_colab_cell_height", lambda p: seen.append(p))
    with pytest.raises(AttributeError):
        CheckupBoard()
    assert seen == []

    def refuse(p):
        raise RuntimeError("no colab")

    monkeypatch.setattr(cb, "expand_colab_cell_height", refuse)
    with pytest.raises(RuntimeError, match="no colab"):
        CheckupBoard(fake_experiment(), platform="colab")


# ---------------------------------------------------------------- entry card and frame


def frame_of(record, card):
    """What the card's area displays: the progress row, then the frame."""
    shown = [v for k, v in record[card.children[2]] if k == "display"]
    return shown


def test_card_lists_the_models_behind_the_placeholder(log, output_record):
    board = CheckupBoard(fake_experiment(), model="given")
    card = board.checkup_board()
    assert type(card) is ipywidgets.VBox and card._dom_classes == ("card",)
    select, gap, area = card.children
    assert select.options == ("Select Model", "m1", "m2") and select.value == "Select Model"
    assert select.layout.width == "20%" and select.style.description_width == "initial"
    assert select.description == "" and select.disabled is False
    assert spacer(gap, "top", "10px")
    assert type(area) is ipywidgets.Output and area._dom_classes == ("overflow-fix",)
    assert output_record[area] == [] and log == [] and board.model == "given"
    assert not hasattr(board, "feature_lis") and not hasattr(board, "checkup_desk")
    second = board.checkup_board()
    assert second.children[0] is not select


def test_choosing_a_model_builds_the_frame_and_switches_tabs(log, output_record):
    exp = fake_experiment()
    board = CheckupBoard(exp)
    card = board.checkup_board()
    card.children[0].value = "m1"
    assert board.model == "m1" and board.feature_lis == ["x1", "x2", "x3"]
    assert board.all_feature_lis == ["y_predict", "y", "x1", "x2", "x3"]
    row, frame = frame_of(output_record, card)
    assert type(row) is ipywidgets.HBox and row._dom_classes == ("no-margin",) and row.layout.align_items == "center"
    progress, gap, caption = row.children
    assert spacer(gap, "right", "5px")
    assert output_record[progress] == [] and output_record[caption] == []  # the empty row stays

    desk = board.checkup_desk
    assert log.desks() == [desk] and log[0][3] == {"experiment": exp, "model": "m1"}
    toggle, tab_area = frame.children
    assert type(toggle) is ipywidgets.ToggleButtons and toggle.options == tuple(TABS)
    assert toggle.value == "Accuracy" and toggle._dom_classes == ("narrow-tab",)
    assert (toggle.description, toggle.button_style, toggle.disabled) == ("", "", False)

    def shown():
        (kind, box), = output_record[tab_area]
        assert kind == "display" and type(box) is ipywidgets.Box and box._dom_classes == ("inner-padding",)
        return box.children[0]

    accuracy = shown()
    assert "fix-img" in accuracy._dom_classes
    built = len(log)
    toggle.value = "Overfit"
    overfit = shown()
    assert overfit is not accuracy and len(overfit.children) == 3
    toggle.value = "Accuracy"
    assert shown() is accuracy and len(log) == built  # a switch recomputes nothing

    card.children[0].value = "Select Model"
    assert output_record[card.children[2]] == [] and board.model == "m1" and board.checkup_desk is desk
    card.children[0].value = "m1"
    assert board.checkup_desk is not desk and len(log.desks()) == 2


def test_select_model_again_empties_the_area_at_once(log, waiting_clear):
    """The area's own clear waits for new output; the placeholder shows none, so it clears itself."""
    board = CheckupBoard(fake_experiment())
    card = board.checkup_board()
    select, _, area = card.children
    select.value = "m1"
    assert len(waiting_clear[area]) == 2  # the progress row and the frame
    select.value = "Select Model"
    assert waiting_clear[area] == [] and board.model == "m1"
    select.value = "m2"
    assert len(waiting_clear[area]) == 2 and board.model == "m2"


def test_integer_column_labels_build_the_frame(log, output_record):
    exp = fake_experiment(features=(1, 2, 3))
    exp.registered_pipeline["m1"].target_name = 0
    board = CheckupBoard(exp)
    card = board.checkup_board()
    card.children[0].value = "m1"
    assert board.all_feature_lis == ["0_predict", 0, 1, 2, 3]
    _, frame = frame_of(output_record, card)
    assert frame.children[0].options == tuple(TABS)


def test_frame_reports_progress_and_builds_each_tab_once(log, monkeypatch):
    shown, seen = [], []
    monkeypatch.setattr(cb, "display", shown.append)
    board = ready(fake_experiment())
    del board.checkup_desk
    for tab, method in BUILDERS.items():
        def builder(tab=tab):
            bar = shown[1]
            seen.append((tab, bar.value, shown[-1].value, hasattr(board, "checkup_desk")))
            return ipywidgets.Label(tab)
        setattr(board, method, builder)
    frame = board.diagnose_all_panel()
    row, bar = shown[0], shown[1]
    assert type(bar) is ipywidgets.IntProgress and (bar.min, bar.max, bar.description) == (0, 6, "Diagnosing:")
    assert seen == [(tab, k, f"<p>Calculating {tab}...</p>", True) for k, tab in enumerate(TABS)]
    assert bar.value == 6
    assert type(row) is ipywidgets.HBox and len(shown) == 2 + 6 + 1  # row, bar, six captions, the first tab
    toggle, area = frame.children
    assert shown[-1].children[0].value == "Accuracy"  # show_tab displayed the stored widget
    toggle.value = "Resilience"
    assert shown[-1].children[0].value == "Resilience" and len(seen) == 6


def test_a_failing_tab_ends_the_build(log, monkeypatch):
    shown = []
    monkeypatch.setattr(cb, "display", shown.append)
    board = ready(fake_experiment())
    board.performance_panel = lambda: ipywidgets.Label("a")

    def broken():
        raise LookupError("no tab")

    board.weakspot_panel = broken
    with pytest.raises(LookupError, match="no tab"):
        board.diagnose_all_panel()
    assert shown[1].value == 1 and shown[-1].value == "<p>Calculating WeakSpot...</p>"


def test_entry_errors_keep_the_steps_done(log, output_record):
    exp = fake_experiment()
    exp.registered_pipeline["m2"] = SimpleNamespace(estimator=None)
    board = CheckupBoard(exp)
    card = board.checkup_board()
    card.children[0].value = "m2"  # the failure is the card's warning, not a traceback
    assert board.model == "m2" and not hasattr(board, "feature_lis")
    (kind, note), = output_record[card.children[2]]
    assert kind == "display" and "notification warn" in note.value and "get_feature_names" in note.value


# ---------------------------------------------------------------- Accuracy tab


def test_accuracy_tab_of_a_regressor_on_jupyter(log, output_record):
    board = ready(fake_experiment())
    tab = board.performance_panel()
    desk = tab_desk(log)
    assert log.calls() == [("accuracy", (), {}), ("accuracy_result", (), {}), ("residual", (False,), {}),
                           ("residual_plot", ("y_predict",), {})]
    assert type(tab) is ipywidgets.VBox and tab._dom_classes == ("fix-img",) and tab.layout.width == "100%"
    acc_box, divider, res_box = tab.children
    assert acc_box.layout.width == "100%" and res_box.layout.width == "50%"
    assert divider.value == "<div class='divider'></div>"
    assert output_record[acc_box.children[0]] == [("print", "accuracy"), ("print", "accuracy_result")]

    view = res_box.children[0]
    caption, row, gap, out_box = view.children
    assert caption.value == "<h4>Residual Plot:</h4>" and spacer(gap, "top", "5px")
    assert row.layout.align_items == "center"
    label1, dataset, mid, label2, x_axis = row.children
    assert (label1.value, label2.value) == ("<p>Dataset:</p>", "<p>X-Axis:</p>") and spacer(mid, "top", "10px")
    assert dataset.options == ("Training", "Testing") and dataset.value == "Training"
    assert x_axis._options_values == ("y_predict", "y", "x1", "x2", "x3") and x_axis.value == "y_predict"
    assert x_axis.label == "y (predicted)"  # the predictions in words
    assert dataset.layout.width == x_axis.layout.width == "30%"
    area = out_box.children[0]
    del log[:]
    dataset.value = "Testing"
    x_axis.value = "x2"
    dataset.value = "Training"
    assert log.calls(desk) == [("residual", (True,), {}), ("residual_plot", ("y_predict",), {}),
                               ("residual", (True,), {}), ("residual_plot", ("x2",), {}),
                               ("residual", (False,), {}), ("residual_plot", ("x2",), {})]
    assert output_record[area] == [("print", "residual"), ("print", "residual_plot")]
    # The tab keeps its desk, whatever desk the board holds later.
    board.checkup_desk = cb.CheckupDesk()
    x_axis.value = "y"
    assert log[-1][1] is desk and desk is not board.checkup_desk


@pytest.mark.parametrize("estimator, task, platform, widths, plotted", [
    (LogisticRegression(), "Classification", "colab", ("70%", "66%"), True),
    (LinearRegression(), "Classification", "jupyter", ("100%", "50%"), True),
    (LogisticRegression(), "Regression", "COLAB", ("100%", "66%"), False),
])
def test_accuracy_widths_and_figure_are_told_apart(log, estimator, task, platform, widths, plotted):
    board = ready(fake_experiment(estimator, task_type=task), platform=platform)
    tab = board.performance_panel()
    assert (tab.children[0].layout.width, tab.children[2].layout.width) == widths
    assert ("accuracy_plot" in log.names()) is plotted


def test_accuracy_and_residual_static_panels(log, output_record):
    board = ready(fake_experiment(LogisticRegression()))
    before = board.checkup_desk
    tab = board.accuracy_static_panel("y")
    first, second = log.desks()[1:]
    # Each static panel runs on a desk of its own; the board's stays the card's.
    assert board.checkup_desk is before and before not in (first, second)
    assert log.calls(first) == [("accuracy", (), {}), ("accuracy_result", (), {}), ("accuracy_plot", (), {})]
    assert log.calls(second) == [("residual", (), {}), ("residual_plot", ("y",), {})]
    acc_box, _, res_box = tab.children
    assert output_record[acc_box.children[0]] == [("print", "accuracy_result"), ("print", "accuracy_plot")]
    view = res_box.children[0]
    assert len(view.children) == 3 and view.children[0].value == "<h4>Residual Plot:</h4>"
    assert spacer(view.children[1], "top", "5px")
    assert output_record[view.children[2].children[0]] == [("print", "residual_plot")]
    assert (acc_box.layout.width, res_box.layout.width, tab._dom_classes) == ("100%", "66%", ("fix-img",))


# ---------------------------------------------------------------- WeakSpot and Overfit tabs


def slicing_controls(tab):
    row = tab.children[0]
    cols = row.children
    return cols, {"feature1": cols[1].children[0], "method": cols[1].children[1], "feature2": cols[4].children[0],
                  "threshold": cols[4].children[1], "right": cols[7].children}


def test_weakspot_tab_controls_and_runs(log, output_record):
    board = ready(fake_experiment())
    tab = board.weakspot_panel()
    desk = tab_desk(log)
    assert log.calls() == [("weakspot", ("x1", "None", "histogram", 1.2, 12, 20, False), {}),
                           ("weakspot_plot", (), {"figsize": (8, 8)}), ("weakspot_result", (), {})]
    cols, c = slicing_controls(tab)
    assert tab.layout.width == "100%" and len(tab.children) == 3 and spacer(tab.children[1], "top", "10px")
    assert [w.layout.width for w in cols if not isinstance(w, ipywidgets.HTML)] == ["70px", "15%", "70px", "15%",
                                                                                    "80px", "15%"]
    assert spacer(cols[2], "right", "10px") and spacer(cols[5], "right", "10px")
    assert cols[6].layout.justify_content == cols[7].layout.justify_content == "flex-end"
    assert [html_values(cols[i].children) for i in (0, 3, 6)] == [
        ["Feature 1:", "Method:"], ["Feature 2:", "Threshold:"], ["Dataset:", "Min Sample:"]]
    dataset, support = c["right"]
    assert c["method"].options == ("Histogram slicing", "Tree slicing", "Ensemble slicing")
    assert c["feature1"].options == ("x1", "x2", "x3") and c["feature2"].options == ("None", "x1", "x2", "x3")
    assert (c["threshold"].value, c["threshold"].min, c["threshold"].max, c["threshold"].step) == (1.2, 0, 100, 0.1)
    assert (support.value, support.min, support.max) == (12, 0, 10000)
    assert support.style.description_width == c["threshold"].style.description_width == "initial"
    assert dataset.options == ("Training", "Testing")
    for w in (c["feature1"], c["method"], c["feature2"], c["threshold"], dataset, support):
        assert w.layout.width == "auto" and w.disabled is False and w.description == ""

    out_row = tab.children[2]
    fig_box, gap, right = out_row.children
    assert fig_box.layout.width == "45%" and spacer(gap, "right", "30px") and spacer(right.children[0], "top", "40px")
    assert output_record[fig_box.children[0]] == [("print", "weakspot"), ("print", "weakspot_plot")]
    assert output_record[right.children[1]] == [("print", "weakspot_result")]

    cases = [
        ("feature2", "x2", ("x1", "x2", "histogram", 1.2, 12, 10, False), (8, 9)),
        ("method", "Ensemble slicing", ("x1", "x2", "xgb", 1.2, 12, 10, False), (8, 9)),
        ("feature2", "x1", ("x1", "x1", "xgb", 1.2, 12, 20, False), (8, 8)),
        ("method", "Tree slicing", ("x1", "x1", "tree", 1.2, 12, 20, False), (8, 8)),
    ]
    for name, value, run, size in cases:
        del log[:]
        c[name].value = value
        assert log.calls(desk) == [("weakspot", run, {}), ("weakspot_plot", (), {"figsize": size}),
                                   ("weakspot_result", (), {})]
    del log[:]
    dataset.value = "Testing"
    support.value = 0
    c["threshold"].value = 0
    assert [a for n, a, _ in log.calls() if n == "weakspot"] == [
        ("x1", "x1", "tree", 1.2, 12, 20, True), ("x1", "x1", "tree", 1.2, 0, 20, True),
        ("x1", "x1", "tree", 0.0, 0, 20, True)]


@pytest.mark.parametrize("n_test, expected", [
    (0, 0), (24, 0), (25, 0), (75, 2), (125, 2), (600, 12), (925, 18), (974, 19), (975, 20), (1000, 20),
    (10000, 20),
])
def test_min_sample_default(log, n_test, expected):
    board = ready(fake_experiment(n_test=n_test))
    weak = slicing_controls(board.weakspot_panel())[1]["right"][1]
    over = slicing_controls(board.overfit_panel())[1]["right"][0]
    assert weak.value == over.value == expected and type(weak.value) is int


def test_overfit_tab_controls_and_runs(log, output_record):
    board = ready(fake_experiment(), platform="colab")
    tab = board.overfit_panel()
    desk = tab_desk(log)
    assert log.calls() == [("overfitting", ("x1", "None", "histogram", 1.2, 12, 20), {}),
                           ("overfitting_plot", (), {"figsize": (8, 8)}), ("overfitting_result", (), {})]
    cols, c = slicing_controls(tab)
    assert c["method"].options == ("Histogram slicing", "Tree slicing")
    assert html_values(cols[6].children) == ["Min Sample:"] and len(c["right"]) == 1
    assert cols[6].layout.width == "80px" and cols[7].layout.justify_content == "flex-end"
    fig_box, _, right = tab.children[2].children
    assert fig_box.layout.width == "36%"
    assert output_record[right.children[1]] == [("print", "overfitting_result")]
    del log[:]
    c["method"].value = "Tree slicing"
    c["feature2"].value = "x3"
    assert log.calls(desk) == [
        ("overfitting", ("x1", "None", "tree", 1.2, 12, 20), {}), ("overfitting_plot", (), {"figsize": (8, 8)}),
        ("overfitting_result", (), {}),
        ("overfitting", ("x1", "x3", "tree", 1.2, 12, 10), {}), ("overfitting_plot", (), {"figsize": (8, 9)}),
        ("overfitting_result", (), {})]


def test_callbacks_are_python_callables_with_the_keyword_names(log, monkeypatch):
    seen = []
    real = ipywidgets.interactive_output

    def spy(f, controls):
        seen.append((f.__name__, str(inspect.signature(f)), list(controls)))
        return real(f, controls)

    monkeypatch.setattr(ipywidgets, "interactive_output", spy)
    board = ready(fake_experiment())
    board.weakspot_panel()
    board.overfit_panel()
    board.residual_panel()
    keys = ["feature1", "feature2", "approach", "threshold", "support", "use_test"]
    assert seen[:2] == [("bifea_input", "(" + ", ".join(keys) + ")", keys), ("df_out", "(" + ", ".join(keys) + ")", keys)]
    assert seen[2:4] == [("bifea_over", "(feature1, feature2, approach, threshold, support)", keys[:5]),
                         ("result_over", "(feature1, feature2, approach, threshold, support)", keys[:5])]
    assert seen[4] == ("residual", "(feature, dataset)", ["feature", "dataset"])


# ---------------------------------------------------------------- Reliability, Robustness, Resilience


@pytest.mark.parametrize("n_test, most", [(600, 100), (100, 100), (40, 40)])
def test_the_bins_box_holds_no_more_bins_than_test_rows(log, n_test, most):
    board = ready(fake_experiment(n_test=n_test))
    bins = board.reliability_panel().children[1].children[7]
    assert (bins.min, bins.max) == (1, most)
    with pytest.raises(ValueError, match=f"^bins must be a positive integer no larger than the sample count, {n_test},"):
        board.reliability_static_panel(0.1, 1.1, "x1", n_test + 1)


def test_reliability_tab_of_a_regressor(log, output_record):
    board = ready(fake_experiment())
    tab = board.reliability_panel()
    desk = tab_desk(log)
    marginal = ("reliability_marginal", ("x1", 10, 1.1), {"figsize": (8, 8)})
    assert log.calls() == [("reliability", (1 - 0.9,), {}), ("reliability_psi", (1.1,), {}),
                           ("reliability_result", (), {}), marginal]
    assert log.calls()[0][1][0] == 0.09999999999999998  # passed unrounded
    heading, row, gap, views = tab.children
    assert heading.value == "<h4>Conformal Prediction:</h4>" and spacer(gap, "top", "10px")
    items = row.children
    assert len(items) == 11 and html_values(items[i] for i in (0, 3, 6, 9)) == [
        "Expected Coverage:", "Feature:", "Bins:", "Bandwidth Threshold:"]
    coverage, feature, bins, threshold = items[1], items[4], items[7], items[10]
    assert (coverage.value, coverage.min, coverage.max, coverage.step) == (0.9, 0.01, 0.99, 0.01)
    assert (threshold.value, threshold.min, threshold.max, threshold.step) == (1.1, 0.1, 100, 0.1)
    assert (bins.value, bins.min, bins.max, bins.step) == (10, 1, 100, 1)
    assert all(w.layout.width == "10%" for w in (coverage, feature, bins, threshold))
    assert views._dom_classes == ("fix-img",) and views.layout.justify_content == "space-between"
    train, left, mid, right, space = views.children
    assert type(train) is ipywidgets.Output and spacer(mid, "right", "30px")
    assert (left.layout.width, right.layout.width, space.layout.width, space.children) == ("45%", "45%", "1%", ())
    assert output_record[left.children[0]] == [("print", "reliability_marginal")]
    psi_out, result_out = right.children[0].children
    assert output_record[result_out] == [("print", "reliability_result")]

    for control, value, expected in [
        (coverage, 0.95, ["reliability", "reliability_psi", "reliability_result", "reliability_marginal"]),
        (threshold, 2.0, ["reliability_psi", "reliability_marginal"]),
        (feature, "x3", ["reliability_marginal"]), (bins, 4, ["reliability_marginal"]),
    ]:
        del log[:]
        control.value = value
        assert [n for n, _, _ in log.calls(desk)] == expected
    assert log.calls()[-1] == ("reliability_marginal", ("x3", 4, 2.0), {"figsize": (8, 8)})


def test_coverage_box_allows_only_levels_the_run_accepts(log, output_record):
    board = ready(fake_experiment())
    coverage = board.reliability_panel().children[1].children[1]
    for typed, kept in ((0, 0.01), (1, 0.99), (-3, 0.01), (0.5, 0.5)):
        coverage.value = typed
        assert coverage.value == kept
    assert [round(a[0], 12) for n, a, _ in log.calls() if n == "reliability"] == [0.1, 0.99, 0.01, 0.99, 0.5]


def test_a_failed_coverage_run_is_one_warning_until_a_run_succeeds(log, output_record):
    board = ready(fake_experiment())
    tab = board.reliability_panel()
    desk = tab_desk(log)
    _, row, _, views = tab.children
    coverage, feature, threshold = row.children[1], row.children[4], row.children[10]
    train, left, _, right, _ = views.children
    single, (psi_out, result_out) = left.children[0], right.children[0].children
    drawn = (single, psi_out, result_out)

    def failing(alpha):
        raise ValueError("no <conformal> run")

    desk.reliability = failing
    coverage.value = 0.5
    (kind, note), = output_record[train]
    assert kind == "display"
    assert note.value == "<p class='notification warn'>Expected Coverage 0.5: no &lt;conformal&gt; run</p>"
    # Nothing is drawn from the older run, whatever control moves next.
    assert all(output_record[area] == [] for area in drawn)
    del log[:]
    threshold.value, feature.value = 2.0, "x2"
    assert log.calls() == [] and all(output_record[area] == [] for area in drawn)
    assert len(output_record[train]) == 1

    del desk.reliability
    coverage.value = 0.8
    assert output_record[train] == [("print", "reliability")]
    assert output_record[result_out] == [("print", "reliability_result")]
    assert output_record[single] == [("print", "reliability_marginal")]
    assert output_record[psi_out] == [("print", "reliability_psi")]
    assert log.calls()[-1] == ("reliability_marginal", ("x2", 10, 2.0), {"figsize": (8, 8)})


def test_a_run_area_is_cleared_when_the_run_starts(log, waiting_clear):
    """A run that shows nothing leaves nothing of the failed run before it."""
    board = ready(fake_experiment())
    tab = board.reliability_panel()
    coverage, train = tab.children[1].children[1], tab.children[3].children[0]
    desk = tab_desk(log)

    def failing(alpha):
        raise ValueError("no run")

    desk.reliability = failing
    coverage.value = 0.7
    assert len(waiting_clear[train]) == 1
    desk.reliability = lambda alpha: None
    coverage.value = 0.6
    assert waiting_clear[train] == []


def test_reliability_tab_of_a_classifier(log, output_record):
    board = ready(fake_experiment(LogisticRegression()))
    tab = board.reliability_panel()
    desk = tab_desk(log)
    assert log.calls() == [("reliability", (1 - 0.9,), {}), ("reliability_psi", (1.1,), {}),
                           ("reliability_perf", (10,), {"figsize": (8, 8)}), ("reliability_calibration", (), {}),
                           ("reliability_marginal", ("x1", 10, 1.1), {"figsize": (8, 8)})]
    heading, row, _, views = tab.children
    assert heading.value == "" and len(row.children) == 8
    assert html_values(row.children[i] for i in (0, 3, 6)) == ["Feature:", "Bins:", "Threshold:"]
    train, left, _, right, _ = views.children
    perf, calibration = left.children[0].children
    marginal, psi = right.children[0].children
    assert output_record[calibration] == [("print", "reliability_calibration")]
    assert output_record[psi] == [("print", "reliability_psi")]
    bins = row.children[4]
    del log[:]
    bins.value = 3
    assert [n for n, _, _ in log.calls()] == ["reliability_perf", "reliability_marginal"]
    # A desk without a reliability run gets one at alpha 0.1 first.
    del desk.reliability_obj
    del log[:]
    bins.value = 5
    assert log.calls() == [("reliability", (), {"alpha": 0.1}), ("reliability_perf", (5,), {"figsize": (8, 8)}),
                           ("reliability_marginal", ("x1", 5, 1.1), {"figsize": (8, 8)})]


def test_robustness_tab(log, output_record):
    board = ready(fake_experiment(numeric=["x1", "x3"], inactive=["x3"]))
    tab = board.robustness_panel()
    assert log.calls() == [("robustness", ("All Features", 0.01), {}), ("robustness_perf", (), {}),
                           ("robustness_perf_worst", (0.2,), {})]
    row, gap, views = tab.children
    assert tab.layout.width == "100%" and spacer(gap, "top", "10px")
    items = row.children
    assert html_values(items[i] for i in (0, 3, 6)) == ["Perturb:", "Noise Step:", "Worst Sample Ratio:"]
    perturb, step_box, ratio = items[1], items[4], items[7]
    step = step_box.children[0]
    assert perturb.options == ("All Features", "x1") and step_box.layout.width == "15%"
    assert (step.value, step.min, step.max, step.step) == (0.01, 0, 100, 0.01)
    assert list(ratio.options) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9] and ratio.value == 0.2
    assert views._dom_classes == ("fix-img",) and views.layout.width is None
    assert [b.layout.width for b in views.children[::2]] + [views.children[3].layout.width] == ["45%", "45%", "1%"]
    del log[:]
    ratio.value = ratio.options[4]
    assert log.calls() == [("robustness_perf_worst", (0.5,), {})]
    perturb.value = "x1"
    assert log.calls()[1:] == [("robustness", (["x1"], 0.01), {}), ("robustness_perf", (), {}),
                               ("robustness_perf_worst", (0.5,), {})]
    assert output_record[views.children[0].children[0]] == [("print", "robustness"), ("print", "robustness_perf")]


def test_resilience_tab(log, output_record):
    board = ready(fake_experiment())
    tab = board.resilience_panel()
    views = [("resilience_density_shift", ("x1", 0.2), {}), ("resilience_histogram_shift", ("x1", 0.2), {}),
             ("resilience_psi", ("x1", 0.2), {})]
    assert log.calls() == [("resilience", ("None",), {}), ("resilience_perf", (), {})] + views
    assert type(tab) is ipywidgets.Box and tab._dom_classes == ("fix-img",)
    assert (tab.layout.display, tab.layout.flex_flow, tab.layout.width) == ("flex", "column", "100%")
    row, gap, plots = tab.children
    assert spacer(gap, "top", "20px")
    immutable, feature, ratio = row.children[1], row.children[4], row.children[7]
    assert immutable.options == ("None", "x1", "x2", "x3") and feature.options == ("x1", "x2", "x3")
    assert len(ratio.options) == 9 and ratio.value == 0.2
    left, _, right, _ = plots.children
    density, psi = left.children[0].children
    histogram, perf = right.children[0].children
    assert output_record[perf] == [("print", "resilience"), ("print", "resilience_perf")]
    assert output_record[psi] == [("print", "resilience_psi")]
    del log[:]
    ratio.value = ratio.options[8]
    assert [n for n, _, _ in log.calls()] == ["resilience_density_shift", "resilience_histogram_shift",
                                              "resilience_psi"]
    del log[:]
    immutable.value = "x2"
    assert log.calls()[:3] == [("resilience", ("x2",), {}), ("resilience_perf", (), {}),
                               ("resilience_density_shift", ("x1", 0.9), {})]


# ---------------------------------------------------------------- static panels


def boxes(row):
    return [c.children[0] if c.children else None for c in row.children if not isinstance(c, ipywidgets.HTML)]


STATIC = [
    ("weakspot_static_panel", ("x1", None, "Histogram slicing", 1.5, 3, 7, True),
     [("weakspot", ("x1", None, "Histogram slicing", 1.5, 3, 7, True), {}),
      ("weakspot_plot", (), {"figsize": (8, 8)}), ("weakspot_result", (), {})]),
    ("weakspot_static_panel", ("x1", "None", "hdr", 1.5, 3, 7, False),
     [("weakspot", ("x1", "None", "hdr", 1.5, 3, 7, False), {}),
      ("weakspot_plot", (), {"figsize": (8, 9)}), ("weakspot_result", (), {})]),
    ("overfit_static_panel", ("x1", "x1", "tree", 1.1, 0, 5),
     [("overfitting", ("x1", "x1", "tree", 1.1, 0, 5), {}), ("overfitting_plot", (), {"figsize": (8, 9)}),
      ("overfitting_result", (), {})]),
    ("resilience_static_panel", ("None", "x2", 0.35),
     [("resilience", ("None",), {}), ("resilience_perf", (), {}), ("resilience_density_shift", ("x2", 0.35), {}),
      ("resilience_histogram_shift", ("x2", 0.35), {}), ("resilience_psi", ("x2", 0.35), {})]),
    ("reliability_static_panel", (0.1, 1.3, "x2", 8),
     [("reliability", (0.1,), {}), ("reliability_psi", (1.3,), {}), ("reliability_result", (), {}),
      ("reliability_marginal", ("x2", 8, 1.3), {"figsize": (8, 8)})]),
    ("robustness_static_panel", ("x1", 0.1, 0.3),
     [("robustness", ("x1", 0.1), {}), ("robustness_perf", (), {}), ("robustness_perf_worst", (0.3,), {})]),
]


@pytest.mark.parametrize("method, args, expected", STATIC, ids=[s[0] for s in STATIC])
def test_static_panels_run_once_on_a_new_desk(log, output_record, method, args, expected):
    board = ready(fake_experiment(), platform="colab")
    before = board.checkup_desk
    with pytest.raises(TypeError):
        getattr(board, method)(*args, "surplus")
    assert board.checkup_desk is before
    panel = getattr(board, method)(*args)
    desk = log.desks()[-1]
    assert board.checkup_desk is before and desk is not before and log[-len(expected) - 1][1] is desk
    assert log.calls(desk) == expected
    outputs = [w for w in walk(panel) if type(w) is ipywidgets.Output]
    views = [n for n, _, _ in expected[1:]]
    recorded = sorted(k for o in outputs for _, k in output_record[o])
    assert recorded == sorted(views)  # each view in an area of the tree, the run outside them
    widths = [w.layout.width for w in walk(panel) if type(w) is ipywidgets.Box and w.layout.width]
    assert set(widths) <= {"36%", "18%", "100%"} and "36%" in widths


def test_static_trees(log):
    board = ready(fake_experiment())
    weak = board.weakspot_static_panel("x1", "x2", "tree", 1.2, 5, 10, False)
    assert weak.layout.width == "100%" and len(weak.children) == 1
    left, gap, right = weak.children[0].children
    assert left.layout.width == "45%" and spacer(gap, "right", "30px") and spacer(right.children[0], "top", "40px")
    assert weak._dom_classes == () and weak.children[0]._dom_classes == ()

    rob = board.robustness_static_panel("All Features", 0.01, 0.2)
    row, = rob.children
    assert row._dom_classes == ("fix-img",) and row.layout.justify_content == "space-between"
    assert [type(c).__name__ for c in row.children] == ["Box", "HTML", "Box", "Box"]
    assert row.children[3].layout.width == "1%" and row.children[3].children == ()

    res = board.resilience_static_panel("x1", "x1", 0.2)
    row, = res.children
    assert res._dom_classes == ("fix-img",) and res.layout.flex_flow == "column"
    assert [len(c.children[0].children) for c in (row.children[0], row.children[2])] == [2, 2]

    reg = board.reliability_static_panel(0.1, 1.1, "x1", 10)
    heading, gap, row = reg.children
    assert heading.value == "<h4>Conformal Prediction:</h4>" and spacer(gap, "top", "10px")
    assert row._dom_classes == ("fix-img",) and len(row.children) == 4

    clf = ready(fake_experiment(LogisticRegression()))
    panel = clf.reliability_static_panel(0.1, 1.1, "x1", 10)
    assert panel.children[0].value == ""
    assert log.calls(log.desks()[-1]) == [
        ("reliability", (0.1,), {}), ("reliability_perf", (10,), {}), ("reliability_calibration", (), {}),
        ("reliability_marginal", ("x1", 10, 1.1), {"figsize": (8, 8)}), ("reliability_psi", (1.1,), {})]


@pytest.mark.parametrize("build", [
    lambda b: b.weakspot_panel().children[2],
    lambda b: b.overfit_panel().children[2],
    lambda b: b.weakspot_static_panel("x1", "x2", "tree", 1.2, 5, 10, False).children[0],
    lambda b: b.overfit_static_panel("x1", None, "tree", 1.2, 5, 10).children[0],
])
def test_region_figure_and_table_stand_side_by_side_the_figure_giving_way(log, build):
    """The style sheet lets a region figure give up width to its table (region-fig) and lays
    the table out in the column beside it; both rest on this markup."""
    fig_box, gap, right = build(ready(fake_experiment())).children
    assert [type(w).__name__ for w in (fig_box, right)] == ["Box", "VBox"] and spacer(gap, "right", "30px")
    (figure_area,) = fig_box.children
    assert isinstance(figure_area, ipywidgets.Output) and figure_area._dom_classes == ("scroll-fig", "region-fig")
    assert spacer(right.children[0], "top", "40px") and isinstance(right.children[1], ipywidgets.Output)


def test_static_view_error_goes_to_the_area_exit(log, monkeypatch):
    exits = []

    def exit_(self, etype, evalue, tb):
        exits.append(etype)
        return True if etype is not None else None

    monkeypatch.setattr(ipywidgets.Output, "__exit__", exit_)
    board = ready(fake_experiment())

    def broken(*args, **kwargs):
        raise KeyError("feature")

    board.checkup_desk = None
    monkeypatch.setattr(cb, "CheckupDesk", type("Broken", (cb.CheckupDesk,), {"weakspot_plot": broken}))
    panel = board.weakspot_static_panel("x1", None, "tree", 1.2, 5, 10, False)
    assert exits == [KeyError, None] and len(panel.children) == 1
    assert log.names()[-1] == "weakspot_result"


@pytest.mark.parametrize("method, args", [(s[0], s[1]) for s in STATIC] + [("accuracy_static_panel", ("x1",))],
                         ids=[s[0] for s in STATIC] + ["accuracy_static_panel"])
def test_a_static_panel_leaves_the_cards_desk_and_its_runs(log, method, args):
    """The card's tabs keep drawing on the desk their runs were made on, whatever panel is built."""
    board = ready(fake_experiment())
    tab = board.weakspot_panel()
    card_desk, tab_desk_ = board.checkup_desk, tab_desk(log)
    getattr(board, method)(*args)
    assert board.checkup_desk is card_desk
    f2 = slicing_controls(tab)[1]["feature2"]
    f2.value = "x2"
    assert log[-1][1] is tab_desk_ and log.calls(tab_desk_)[-3][0] == "weakspot"


# ---------------------------------------------------------------- real experiments


@pytest.fixture(scope="module")
def experiments():
    pd = pytest.importorskip("pandas")
    from sklearn.datasets import load_breast_cancer, load_diabetes

    from orvex.workflow.experiment import DataSet, Experiment

    reg = load_diabetes(as_frame=True).frame[["age", "bmi", "bp", "s1", "s5", "target"]]
    reg_exp = Experiment(DataSet(reg, "target"), test_ratio=0.3, random_state=0)
    x, y = reg_exp.data.x, reg_exp.data.y
    reg_exp.register_model(LinearRegression().fit(x[reg_exp.tr_idx], y[reg_exp.tr_idx]), "linear")

    raw = load_breast_cancer(as_frame=True).frame
    clf = pd.concat([raw.iloc[:, :5], raw["target"].map({0: "malignant", 1: "benign"})], axis=1)
    clf_exp = Experiment(DataSet(clf, "target"), test_ratio=0.3, random_state=0)
    x, y = clf_exp.data.x, clf_exp.data.y
    model = LogisticRegression(max_iter=5000).fit(x[clf_exp.tr_idx], y[clf_exp.tr_idx])
    clf_exp.register_model(model, "logistic")
    # Integer column labels, the target's among them.
    frame = pd.DataFrame(reg.to_numpy(), columns=range(reg.shape[1]))
    int_exp = Experiment(DataSet(frame, 5), test_ratio=0.3, random_state=0)
    x, y = int_exp.data.x, int_exp.data.y
    int_exp.register_model(LinearRegression().fit(x[int_exp.tr_idx], y[int_exp.tr_idx]), "linear")
    return {"reg": (reg_exp, "linear"), "clf": (clf_exp, "logistic"), "int": (int_exp, "linear")}


def figures_and_errors(record, *trees):
    entries = [e for tree in trees for w in walk(tree) if type(w) is ipywidgets.Output for e in record[w]]
    texts = [v for k, v in entries if k == "print"]
    return [k for k, _ in entries].count("show"), [t for t in texts if "Error" in t or "Please run" in t
                                                   or "Only support" in t or "Not supported" in t]


def opened_board(output_record, exp, name):
    """A real board with model `name` chosen: the board, its tab switch and its tab area."""
    board = CheckupBoard(exp)
    card = board.checkup_board()
    card.children[0].value = name
    _, frame = frame_of(output_record, card)
    return (board, *frame.children)


@pytest.mark.parametrize("kind", ["reg", "clf", "int"])
def test_real_board_opens_and_redraws(experiments, output_record, kind):
    exp, name = experiments[kind]
    board, toggle, area = opened_board(output_record, exp, name)
    tabs = {}
    for tab in TABS:
        toggle.value = tab
        (_, shown), = output_record[area]
        tabs[tab] = shown.children[0]
    shows, errors = figures_and_errors(output_record, *tabs.values())
    assert errors == [] and shows >= 8

    weak = slicing_controls(tabs["WeakSpot"])[1]
    weak["method"].value = "Tree slicing"
    weak["feature2"].value = board.feature_lis[1]
    weak["right"][0].value = "Testing"
    over = slicing_controls(tabs["Overfit"])[1]
    over["method"].value = "Tree slicing"
    rel_row = tabs["Reliability"].children[1].children
    (rel_row[1] if kind != "clf" else rel_row[4]).value = 0.8 if kind != "clf" else 5
    tabs["Robustness"].children[0].children[1].value = board.numer_feature_lis[0]
    res_row = tabs["Resilience"].children[0].children
    res_row[1].value = board.feature_lis[1]
    res_row[7].value = res_row[7].options[4]
    after, errors = figures_and_errors(output_record, *tabs.values())
    assert errors == [] and after >= shows

    desk = board.checkup_desk
    panels = [board.weakspot_static_panel(board.feature_lis[0], None, "histogram", 1.2, 5, 10, False),
              board.overfit_static_panel(board.feature_lis[0], board.feature_lis[1], "tree", 1.1, 5, 10),
              board.reliability_static_panel(0.1, 1.1, board.feature_lis[0], 10),
              board.robustness_static_panel("All Features", 0.05, 0.2),
              board.resilience_static_panel("None", board.feature_lis[0], 0.2),
              board.accuracy_static_panel(board.all_feature_lis[1])]
    assert board.checkup_desk is desk
    for panel in panels:
        shows, errors = figures_and_errors(output_record, panel)
        assert errors == []


NO_REGIONS = "<p class='notification info'>No weak regions detected.</p>"


@pytest.mark.parametrize("kind, tab, says", [
    ("reg", "WeakSpot", None),
    ("reg", "Reliability", "interval width"),
    ("clf", "Reliability", "uncertainty"),
])
def test_threshold_100_is_said_once_not_drawn_empty(experiments, output_record, kind, tab, says):
    exp, name = experiments[kind]
    board, toggle, area = opened_board(output_record, exp, name)
    toggle.value = tab
    (_, shown), = output_record[area]
    root = shown.children[0]
    if tab == "WeakSpot":
        slicing_controls(root)[1]["threshold"].value = 100
    else:
        root.children[1].children[-1].value = 100
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in output_record[w]]
    texts = [getattr(v, "value", v) for k, v in entries if k in ("display", "print")]
    if says is None:
        # The figure area gives the sentence; the table area the cut-off line and an empty element.
        assert texts.count(NO_REGIONS) == 1 and "" in texts
        assert any(t.startswith("Weak Regions cut-off at") for t in texts)
        return
    (sentence,) = [t for t in texts if isinstance(t, str) and t.startswith("No sample passes the threshold 100")]
    assert f"has an {says} above 100 times the mean" in sentence
    # No empty "Distribution Shift" frame: only the marginal view (and a classifier's two) are drawn.
    assert [k for k, _ in entries].count("show") == (1 if kind == "reg" else 3)


def test_residual_callback_takes_any_other_dataset_for_training(log, monkeypatch):
    """Only "Testing" selects the test data; a value the dropdown does not offer is the training data."""
    seen = {}
    real = ipywidgets.interactive_output

    def spy(f, controls):
        seen[f.__name__] = f
        return real(f, controls)

    monkeypatch.setattr(ipywidgets, "interactive_output", spy)
    board = ready(fake_experiment())
    board.residual_panel()
    residual = seen["residual"]
    assert residual.__qualname__ == "CheckupBoard.residual_panel.<locals>.residual"
    del log[:]
    for dataset in ("Validation", "Testing", None):
        assert residual(feature="x2", dataset=dataset) is None
    assert [a for n, a, _ in log.calls() if n == "residual"] == [(False,), (True,), (False,)]


# ---------------------------------------------------------------- style sheet


def test_board_and_static_panels_show_the_style_sheet_before_anything_else(log, monkeypatch, is_style_sheet):
    shown = []
    monkeypatch.setattr(cb, "display", shown.append)
    board = CheckupBoard(fake_experiment())
    card = board.checkup_board()
    assert len(shown) == 1 and is_style_sheet(shown[0])
    card.children[0].value = "m1"  # the card's first own display: the progress row
    assert type(shown[1]) is ipywidgets.HBox and not any(is_style_sheet(w) for w in shown[1:])
    board.checkup_board()  # built again: shown again, for an output cleared since
    assert is_style_sheet(shown[-1])
    for build in (lambda: board.weakspot_static_panel("x1", "x2", "tree", 1.2, 5, 10, False),
                  lambda: board.overfit_static_panel("x1", None, "tree", 1.2, 5, 10),
                  lambda: board.accuracy_static_panel("x1"),
                  lambda: board.robustness_static_panel("All Features", 0.01, 0.2),
                  lambda: board.resilience_static_panel("x1", "x1", 0.2),
                  lambda: board.reliability_static_panel(0.1, 1.1, "x1", 10)):
        start = len(shown)
        build()
        assert is_style_sheet(shown[start])


# ---------------------------------------------------------------- awkward frames


def awkward_experiment(kind):
    """A real experiment on a frame a user may bring: 8 rows (3 test rows), a constant
    feature, names in scripts the figure font lacks."""
    import pandas as pd

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(0)
    n = 8 if kind == "small" else 200
    names = {"small": ["a", "b", "c"], "constant": ["a", "k", "c"], "glyphs": ["年龄", "收入😀", "c"]}[kind]
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=names)
    if kind == "constant":
        frame["k"] = 1.0
    frame["y"] = 2 * frame.iloc[:, 0] + rng.normal(size=n)
    exp = Experiment(DataSet(frame, "y"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    exp.register_model(LinearRegression().fit(x[exp.tr_idx], y[exp.tr_idx]), "linear")
    return exp


def said(record, tree):
    """The notification texts and the printed lines the areas of a tree hold."""
    entries = [e for w in walk(tree) if type(w) is ipywidgets.Output for e in record[w]]
    notes = [v.value for k, v in entries if k == "display" and isinstance(v, ipywidgets.HTML)]
    return notes, [v for k, v in entries if k == "print"]


@pytest.mark.parametrize("tab, static, sentence", [
    ("Reliability", ("reliability_static_panel", (0.1, 1.1, "a", 2)), "too few test rows (3) to calibrate an interval"),
    ("Robustness", ("robustness_static_panel", ("All Features", 0.01, 0.2)),
     "Too few test rows for this view: the worst 20% of the 3 test rows is no row"),
    ("Resilience", ("resilience_static_panel", ("None", "a", 0.2)), "Too few test rows for the resilience test"),
])
def test_three_test_rows_each_view_says_why_it_cannot_draw(output_record, tab, static, sentence):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        board, toggle, area = opened_board(output_record, awkward_experiment("small"), "linear")
        toggle.value = tab
        (_, shown), = output_record[area]
        notes, lines = said(output_record, shown.children[0])
        method, args = static
        panel_notes, panel_lines = said(output_record, getattr(board, method)(*args))
    assert [str(w.message) for w in caught] == []
    for notes, lines in ((notes, lines), (panel_notes, panel_lines)):
        assert len(notes) == 1 and sentence in notes[0], notes  # said once, not in every view
        assert not any("nan" in line or "Please run" in line for line in lines), lines


def test_resilience_without_a_sweep_says_so_at_the_top_left(output_record):
    # Every view is blank: the one sentence stands in the left column's first view, on the card and
    # in the static panel alike, never alone at the foot of the right column.
    board, toggle, area = opened_board(output_record, awkward_experiment("small"), "linear")
    toggle.value = "Resilience"
    (_, shown), = output_record[area]
    for tab in (shown.children[0], board.resilience_static_panel("None", "a", 0.2)):
        left = tab.children[-1].children[0].children[0]
        first = left.children[0]
        notes, _ = said(output_record, first)
        assert len(notes) == 1 and "Too few test rows for the resilience test" in notes[0]


def test_a_constant_plot_feature_says_why_its_density_and_shift_are_not_drawn(output_record):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        board, toggle, area = opened_board(output_record, awkward_experiment("constant"), "linear")
        toggle.value = "Resilience"
        (_, shown), = output_record[area]
        tab = shown.children[0]
        tab.children[0].children[4].value = "k"  # Plot Feature
        notes, _ = said(output_record, tab)
        panel = board.resilience_static_panel("None", "k", 0.2)
    assert [str(w.message) for w in caught] == []
    sentence = "k takes one value on the test rows"
    assert sum(sentence in n for n in notes) == 2, notes  # the density and the PSI
    assert sum(sentence in n for n in said(output_record, panel)[0]) == 2


def test_static_panels_leave_the_cards_reliability_views_drawing(experiments, output_record):
    """The shipped notebook's order: the card's tabs, then every static panel, then a change
    on the card's Reliability tab redraws its figures, never asking for a run."""
    exp, name = experiments["reg"]
    board, toggle, area = opened_board(output_record, exp, name)
    toggle.value = "Reliability"
    (_, shown), = output_record[area]
    tab = shown.children[0]
    f = board.feature_lis
    board.accuracy_static_panel(board.all_feature_lis[1])
    board.weakspot_static_panel(f[0], None, "histogram", 1.2, 5, 10, False)
    board.overfit_static_panel(f[0], f[1], "tree", 1.1, 5, 10)
    board.reliability_static_panel(0.1, 1.1, f[0], 10)
    board.robustness_static_panel("All Features", 0.05, 0.2)
    board.resilience_static_panel("None", f[0], 0.2)
    row = tab.children[1].children
    row[-1].value = 1.3  # Bandwidth Threshold
    row[4].value = f[1]  # Feature
    shows, errors = figures_and_errors(output_record, tab)
    assert errors == [] and shows >= 2


def test_names_the_figure_font_lacks_are_drawn_without_a_glyph_warning(output_record, monkeypatch):
    import io
    import warnings

    import matplotlib.pyplot as plt

    drawn = []

    def show(*args, **kwargs):  # the inline backend renders each figure as it is shown
        for num in plt.get_fignums():
            fig = plt.figure(num)
            fig.savefig(io.BytesIO(), format="png")
            drawn.append(fig)
        plt.close("all")

    monkeypatch.setattr(plt, "show", show)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        board, toggle, area = opened_board(output_record, awkward_experiment("glyphs"), "linear")
        for tab in TABS:
            toggle.value = tab
        board.resilience_static_panel("None", "收入😀", 0.2)
    assert [str(w.message) for w in caught] == []
    assert drawn


LONG_NAMES = [f"numeric_measurement_column_for_number_{i:03d}" for i in range(8)]


def long_named_experiment():
    import pandas as pd

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(300, 8)), columns=LONG_NAMES)
    frame["y"] = frame.iloc[:, 0] - frame.iloc[:, 3] + rng.normal(size=300)
    exp = Experiment(DataSet(frame, "y"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    exp.register_model(LinearRegression().fit(x[exp.tr_idx], y[exp.tr_idx]), "linear_model_of_the_long_frame")
    return exp


def name_dropdowns(tree):
    """The drop-downs of a tree that list the frame's names."""
    return [w for w in walk(tree) if isinstance(w, ipywidgets.Dropdown)
            and any(v in LONG_NAMES for v in getattr(w, "_options_values", ()))]


def check_labels_fit(drops):
    """Each label fits its box at 8 px a character beside 28 px of padding and arrow, keeps
    the end that tells the names apart, and the tooltip names the choice whole."""
    assert drops
    for drop in drops:
        box = int(drop.layout.min_width.removesuffix("px"))
        labels = dict(zip(drop._options_values, drop._options_labels))
        for name, label in labels.items():
            assert 28 + 8 * len(label) <= box, (label, box)
            if name in LONG_NAMES:
                assert name.endswith(label.split("\u2026")[-1]) and label.endswith(name[-4:]), (name, label)
        assert len(set(labels.values())) == len(labels)
        assert drop.tooltip == str(drop.value)


def test_every_names_dropdown_of_the_board_fits_its_box(output_record):
    exp = long_named_experiment()
    board, toggle, area = opened_board(output_record, exp, "linear_model_of_the_long_frame")
    trees = []
    for tab in TABS:
        toggle.value = tab
        (_, shown), = output_record[area]
        trees.append(shown.children[0])
    drops = [d for t in trees for d in name_dropdowns(t)]
    assert len(drops) >= 8  # residual x-axis, slicing features (two tabs), reliability, perturb, resilience
    check_labels_fit(drops)
    drops[0].value = LONG_NAMES[5]
    assert drops[0].tooltip == LONG_NAMES[5]


def test_strata_too_small_for_the_smallest_shares_are_one_sentence_not_warnings(output_record):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        board, toggle, area = opened_board(output_record, awkward_experiment("constant"), "linear")
        toggle.value = "Resilience"
        (_, shown), = output_record[area]
        tab = shown.children[0]
        tab.children[0].children[1].value = "a"  # Immutable Feature: strata of about 6 test rows
        notes, _ = said(output_record, tab)
        panel = board.resilience_static_panel("a", "c", 0.2)
    assert [str(w.message) for w in caught] == []
    sentence = "Too few test rows in the strata of a for the smallest worst-sample shares"
    assert sum(sentence in n for n in notes) == 1, notes
    assert sum(sentence in n for n in said(output_record, panel)[0]) == 1
    shows, errors = figures_and_errors(output_record, tab)
    assert errors == [] and shows >= 3


# ---------------------------------------------------------------- one run per panel


def fingerprint(entry):
    """What an Output entry shows, comparable across runs: texts, tables, and each figure's
    titles, labels and drawn data."""
    kind, value = entry
    if kind == "print":
        return value
    if kind == "show":
        return tuple((ax.get_title(), ax.get_xlabel(), ax.get_ylabel(),
                      tuple(tuple(np.round(np.asarray(line.get_ydata(), dtype=float), 10)) for line in ax.lines),
                      tuple(round(p.get_height(), 10) for p in ax.patches if hasattr(p, "get_height")),
                      tuple(t.get_text() for t in ax.texts)) for ax in value.axes)
    if hasattr(value, "to_string"):
        return value.to_string()
    return getattr(value, "value", type(value).__name__)


def shown_by(record, tree):
    """Per Output area of the tree, the fingerprints of what it shows."""
    return {id(w): [fingerprint(e) for e in record[w]] for w in walk(tree) if type(w) is ipywidgets.Output}


def changed_value(w):
    """Another value the control allows: the next option, or a number moved within its bounds."""
    if isinstance(w, (ipywidgets.Dropdown, ipywidgets.ToggleButtons)):
        values = [o[1] if isinstance(o, tuple) else o for o in w.options]
        return values[(values.index(w.value) + 1) % len(values)]
    if isinstance(w, ipywidgets.BoundedIntText):
        return max(w.min, w.value - 2) if w.value - 2 >= w.min else min(w.max, w.value + 2)
    return round(max(w.min, min(w.max, w.value * 0.8)), 4)


def controls_of(tree):
    kinds = (ipywidgets.Dropdown, ipywidgets.ToggleButtons, ipywidgets.BoundedIntText, ipywidgets.BoundedFloatText)
    return [w for w in walk(tree) if isinstance(w, kinds)]


def test_every_panel_and_the_card_keep_their_own_runs(experiments, output_record):
    """A change on one panel redraws that panel alone; a redraw elsewhere draws its own run."""
    exp, name = experiments["reg"]
    board, toggle, area = opened_board(output_record, exp, name)
    card = {}
    for tab in TABS:
        toggle.value = tab
        (_, shown), = output_record[area]
        card[tab] = shown.children[0]
    f = board.feature_lis
    panels = {tab: getattr(board, BUILDERS[tab])() for tab in TABS}
    panels["static"] = cb.widgets.VBox([
        board.weakspot_static_panel(f[0], None, "histogram", 1.2, 5, 10, False),
        board.reliability_static_panel(0.1, 1.1, f[0], 10),
        board.robustness_static_panel("All Features", 0.05, 0.2),
        board.resilience_static_panel("None", f[0], 0.2)])
    trees = {("card", t): w for t, w in card.items()}
    trees.update({("panel", t): w for t, w in panels.items()})
    for key, tree in trees.items():
        for control in controls_of(tree):
            others = {k: shown_by(output_record, t) for k, t in trees.items() if k != key}
            control.value = changed_value(control)
            assert {k: shown_by(output_record, t) for k, t in trees.items() if k != key} == others, (key, control)

    # The card's Reliability tab redrawn: the same views a desk built now draws for its settings.
    row = card["Reliability"].children[1].children
    coverage, feature, bins, threshold = row[1], row[4], row[7], row[10]
    panels["Reliability"].children[1].children[1].value = 0.8
    threshold.value = 5
    fresh = cb.CheckupDesk(experiment=exp, model=name)
    fresh.reliability(1 - coverage.value)
    now = cb.widgets.Output()
    with now:
        fresh.reliability_marginal(feature.value, bins.value, 5, figsize=(8, 8))
    _, left, _, _, _ = card["Reliability"].children[3].children
    assert [fingerprint(e) for e in output_record[left.children[0]]] == [fingerprint(e) for e in output_record[now]]


def test_a_bold_title_over_the_fallback_faces_raises_no_font_weight_warning(experiments, output_record, caplog):
    """The boards' figure font falls back to faces without a bold weight (matplotlib's last-resort
    face has one weight): a bold title over them draws without the weight warning that would show
    above the confusion matrix; the font logger's other warnings still reach the user."""
    import io
    import logging

    import matplotlib.pyplot as plt
    from matplotlib import font_manager

    exp, name = experiments["clf"]
    opened_board(output_record, exp, name)  # the boards' figure text is set up
    font_manager.FontManager._findfont_cached.cache_clear()  # as in a fresh notebook
    with caplog.at_level(logging.WARNING, logger="matplotlib.font_manager"), \
            plt.rc_context({"font.family": ["DejaVu Sans", "Last Resort High-Efficiency"]}):
        fig = plt.figure()
        fig.text(0.5, 0.5, "12", weight="bold")
        fig.savefig(io.BytesIO(), format="png")
        plt.close(fig)
        logging.getLogger("matplotlib.font_manager").warning("findfont: Font family %s not found.", "Nope")
    assert [r.getMessage() for r in caplog.records] == ["findfont: Font family Nope not found."]


@pytest.mark.parametrize("panel, caption, run", [
    ("overfit_panel", "Calculating Overfit...", "overfitting_plot"),
    ("weakspot_panel", "Calculating WeakSpot...", "weakspot_plot"),
    ("robustness_panel", "Calculating Robustness...", "robustness_perf"),
])
def test_views_that_rerun_on_a_large_table_show_progress(log, output_record, panel, caption, run):
    # Some 20,000 test rows: the view reruns behind a progress line, hidden once it has drawn.
    tab = getattr(ready(fake_experiment(n_test=20000)), panel)()
    (line,) = progress_lines(output_record, tab)
    assert line[:2] == (f"<p>{caption}</p>", True) and ("print", run) in line[2]
    # A few hundred rows take no time: no line.
    assert progress_lines(output_record, getattr(ready(fake_experiment(n_test=600)), panel)()) == []
