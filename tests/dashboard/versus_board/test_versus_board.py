"""ModelVersusBoard driven headless through its widgets, on a recording comparison service."""
import gc
import inspect
import weakref
from types import SimpleNamespace

import ipywidgets
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor

from orvex.dashboard import versus_board as vb
from orvex.dashboard.versus_board import ModelVersusBoard
from widget_tree import compared_frame, progress_lines, walk

TABS = ["Accuracy", "Overfit", "Reliability", "Robustness", "Resilience"]
RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


class Log(list):
    def calls(self, service=None):
        """The service calls (name, args, kwargs), without constructions."""
        return [c[1:] for c in self if c[0] is not None and (service is None or c[0] is service)]

    def services(self):
        return [c for c in self if c[0] is None]


@pytest.fixture
def log(monkeypatch):
    """Patches the module's CompareAPI with a fake that records every call in order."""
    calls = Log()

    class FakeCompareAPI:
        def __init__(self, **kwargs):
            calls.append((None, self, kwargs))
            self.accuracy_obj = SimpleNamespace(metric1="M1", metric2="M2")

        def __getattr__(self, name):
            def method(*args, **kwargs):
                calls.append((self, name, args, kwargs))
                print(name)
            return method

    monkeypatch.setattr(vb, "CompareAPI", FakeCompareAPI)
    return calls


class Pipe:
    def __init__(self, estimator, names, n_test=600):
        self.estimator = estimator
        self.names = names
        self.te_idx = np.arange(n_test)

    def get_feature_names(self):
        return list(self.names)


def small_experiment():
    """Two regressors and a classifier; the regressors see different features."""
    data = SimpleNamespace(nfeature_names=["A", "B", "C"], inactive_feature=["B"])
    pipes = {"lr": Pipe(LinearRegression(), ["A", "B", "C", "D"]),
             "tree": Pipe(DecisionTreeRegressor(), ["C", "A"]),
             "logit": Pipe(LogisticRegression(), ["A", "D"])}
    return SimpleNamespace(data=data, registered_pipeline=pipes)


@pytest.fixture
def board(monkeypatch):
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda platform: None)
    return ModelVersusBoard(small_experiment())


@pytest.fixture
def shown(monkeypatch, is_style_sheet):
    """What the board displays, outside any output area's own capture."""
    seen = []
    # The style sheet shown as the card is built has tests of its own.
    monkeypatch.setattr(vb, "display", lambda obj: None if is_style_sheet(obj) else seen.append(obj))
    monkeypatch.setattr(vb, "clear_output", lambda *a, **k: seen.append("clear"))
    return seen


def chosen(board, m1, m2, m3="Select Model"):
    board.model1, board.model2, board.model3 = m1, m2, m3
    board.reg_model_list = [m for m in (m1, m2, m3) if m != "Select Model"]
    board.feature_lis = board.experiment.registered_pipeline[board.reg_model_list[0]].get_feature_names()
    return board


# ---- module and constructor ---------------------------------------------------------

def test_module_binds_its_names_in_order():
    import IPython.display
    import numpy
    from sklearn.base import is_regressor

    from orvex.dashboard.widgets import OxWidget
    from orvex.workflow.compare_api import CompareAPI

    names = [n for n in vars(vb) if not n.startswith("__")]
    assert names == ["widgets", "display", "clear_output", "OxWidget", "expand_colab_cell_height", "np",
                     "is_regressor", "CompareAPI", "ModelVersusBoard"]
    assert vb.widgets is ipywidgets and vb.display is IPython.display.display and vb.np is numpy
    assert vb.OxWidget is OxWidget and vb.CompareAPI is CompareAPI and vb.is_regressor is is_regressor
    assert [n for n in vars(ModelVersusBoard) if not n.startswith("__")] == [
        "accuracy_panel", "accuracy_static_panel", "overfit_panel", "overfit_static_panel", "robustness_panel",
        "robustness_static_panel", "reliability_panel", "reliability_static_panel", "resilience_panel",
        "resilience_static_panel", "compare_all_panel", "versus_board", "compare_high_code_panel"]
    assert str(inspect.signature(ModelVersusBoard)) == (
        "(experiment=None, model1='', model2='', model3='', platform='jupyter')")
    assert str(inspect.signature(ModelVersusBoard.compare_high_code_panel)) == (
        "(self, model1='Select Model', model2='Select Model', model3='Select Model')")
    assert str(inspect.signature(ModelVersusBoard.reliability_static_panel)) == "(self, alpha, bins=10)"


@pytest.mark.parametrize("platform, sizes", [
    ("colab", ("36%", "18%", "<h4>Variable Importance:</h4>")),
    ("jupyter", ("45%", "1%", "<h4>Variable Importance:        </h4>")),
    ("Colab", ("45%", "1%", "<h4>Variable Importance:        </h4>")),
    (None, ("45%", "1%", "<h4>Variable Importance:        </h4>")),
])
def test_constructor(monkeypatch, platform, sizes):
    seen = []
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda *a, **k: seen.append((a, k)))
    exp = small_experiment()
    exp.data.nfeature_names = ["A", "B", "C", "A"]
    b = ModelVersusBoard(exp, "lr", model3="tree", platform=platform)
    assert b.experiment is exp and b.numer_feature_lis == ["A", "C", "A"]
    assert (b.widget_size, b.space_size, b.vi_label) == sizes
    assert (b.model1, b.model2, b.model3, b.platform, b.space_style) == ("lr", "", "tree", platform, "space-between")
    assert seen == [((platform,), {})]
    for absent in ("feature_lis", "reg_model_list", "compare_api"):
        assert not hasattr(b, absent)


def test_constructor_without_experiment_fails():
    with pytest.raises(AttributeError):
        ModelVersusBoard()


# ---- entry panel and choice ---------------------------------------------------------

def test_entry_panel_tree(board):
    panel = board.versus_board()
    assert isinstance(panel, ipywidgets.VBox) and panel._dom_classes == ("card",)
    row, gap, all_out = panel.children
    assert isinstance(all_out, ipywidgets.Output) and "10px" in gap.value
    *drops, spacer, button = row.children
    assert row.layout.align_items == "center" and "margin-right: 20px" in spacer.value
    for d in drops:
        assert d.options == ("Select Model", "lr", "tree", "logit") and d.value == "Select Model"
        assert d.layout.width == "30%" and d.style.description_width == "initial" and d.description == ""
    assert (button.description, button.button_style, button.layout.width) == ("Compare", "danger", "20%")
    assert button._dom_classes == ("obtn",)


TOO_FEW = "<p class='notification warn'>Choose at least two different models to compare</p>"


@pytest.mark.parametrize("slots, accepted, first, models", [
    (("lr", "tree", "logit"), True, "lr", ["lr", "tree", "logit"]),
    (("lr", "tree", "Select Model"), True, "lr", ["lr", "tree"]),
    (("Select Model", "tree", "logit"), True, "tree", ["tree", "logit"]),
    (("lr", "Select Model", "logit"), True, "lr", ["lr", "logit"]),
    (("tree", "tree", "Select Model"), False, None, None),
    (("lr", "lr", "lr"), False, None, None),
    (("lr", "Select Model", "Select Model"), False, None, None),
    (("Select Model", "Select Model", "logit"), False, None, None),
    (("Select Model", "Select Model", "Select Model"), False, None, None),
])
def test_choice_by_click(board, log, shown, monkeypatch, slots, accepted, first, models):
    frames = []
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: frames.append(self) or "FRAME")
    panel = board.versus_board()
    drops = panel.children[0].children[:3]
    for d, v in zip(drops, slots):
        d.value = v
    del shown[:]  # each change emptied the area
    panel.children[0].children[-1].click()
    if not accepted:
        # Fewer than two different models: the area says so, nothing else changes.
        assert shown[0] == "clear" and [w.value for w in shown[1:]] == [TOO_FEW]
        assert frames == [] and (board.model1, board.model2, board.model3) == ("", "", "")
        assert not hasattr(board, "reg_model_list")
        return
    assert (board.model1, board.model2, board.model3) == slots
    assert board.reg_model_list == models
    assert board.feature_lis == board.experiment.registered_pipeline[first].get_feature_names()
    assert shown == ["clear", "FRAME"] and frames == [board]


@pytest.mark.parametrize("slots, stored, models, repeated", [
    (("tree", "tree", "lr"), ("tree", "Select Model", "lr"), ["tree", "lr"], "tree"),
    (("lr", "tree", "lr"), ("lr", "tree", "Select Model"), ["lr", "tree"], "lr"),
    (("Select Model", "logit", "logit"), None, None, None),
])
def test_a_model_in_two_slots_is_compared_once_with_a_notice(board, log, shown, monkeypatch, slots, stored, models,
                                                            repeated):
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: "FRAME")
    panel = board.versus_board()
    for d, v in zip(panel.children[0].children[:3], slots):
        d.value = v
    del shown[:]  # each change emptied the area
    panel.children[0].children[-1].click()
    if stored is None:
        assert [w if w == "clear" else w.value for w in shown] == ["clear", TOO_FEW]
        return
    assert (board.model1, board.model2, board.model3) == stored and board.reg_model_list == models
    clear, notice, frame = shown
    assert (clear, frame) == ("clear", "FRAME")
    assert notice.value == f"<p class='notification info'>{repeated} is chosen in more than one slot and compared once</p>"


def test_a_refused_click_replaces_the_shown_frame_with_why(board, monkeypatch, output_record):
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: "FRAME")
    panel = board.versus_board()
    drops, button, all_out = panel.children[0].children[:3], panel.children[0].children[-1], panel.children[-1]
    drops[0].value, drops[1].value = "lr", "tree"
    button.click()
    assert output_record[all_out] == [("display", "FRAME")]
    drops[1].value = "Select Model"
    button.click()
    (kind, note), = output_record[all_out]
    assert kind == "display" and note.value == TOO_FEW and board.reg_model_list == ["lr", "tree"]


@pytest.mark.parametrize("changes", [
    [(1, "logit")],                                # slot 2 -> another model
    [(2, "logit")],                                # a third model added
    [(0, "Select Model")],                         # slot 1 emptied
    [(0, "Select Model"), (1, "Select Model")],    # both slots back at "Select Model"
    [(1, "logit"), (1, "tree")],                   # changed and changed back
])
def test_changing_a_slot_empties_the_frame_until_compare(board, monkeypatch, output_record, changes):
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: f"FRAME {self.reg_model_list}")
    panel = board.versus_board()
    drops, button, all_out = panel.children[0].children[:3], panel.children[0].children[-1], panel.children[-1]
    drops[0].value, drops[1].value = "lr", "tree"
    assert output_record[all_out] == []
    button.click()
    assert output_record[all_out] == [("display", "FRAME ['lr', 'tree']")]
    for slot, value in changes:
        drops[slot].value = value
        # No frame of a pair the slots no longer name.
        assert output_record[all_out] == []
    button.click()
    slots = [d.value for d in drops]
    models = [m for m in slots if m != "Select Model"]
    if len(models) < 2:
        assert [(kind, w.value) for kind, w in output_record[all_out]] == [("display", TOO_FEW)]
    else:
        assert output_record[all_out] == [("display", f"FRAME {models}")]


def test_unregistered_first_model_fails_after_the_slots_are_set(board, monkeypatch):
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: pytest.fail("no frame"))
    with pytest.raises(ValueError, match=r"^No model named 'gone' is registered; the registered models are \["):
        board.compare_high_code_panel("gone", "lr")
    assert (board.model1, board.model2, board.model3) == ("gone", "lr", "Select Model")
    assert not hasattr(board, "feature_lis") and not hasattr(board, "reg_model_list")


def test_high_code_panel(board, shown, monkeypatch):
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: "FRAME")
    for args in ((), ("lr",), ("lr", "lr")):
        refused = board.compare_high_code_panel(*args)
        assert isinstance(refused, ipywidgets.VBox) and refused._dom_classes == ("card",)
        assert [w if w == "clear" else w.value for w in shown] == ["clear", TOO_FEW]
        del shown[:]
    assert not hasattr(board, "reg_model_list")
    box = board.compare_high_code_panel("lr", model2="logit")
    assert isinstance(box, ipywidgets.VBox) and box._dom_classes == ("card",)
    assert len(box.children) == 1 and isinstance(box.children[0], ipywidgets.Output)
    assert board.model3 == "Select Model" and board.reg_model_list == ["lr", "logit"]
    assert shown == ["clear", "FRAME"]


def test_no_registered_models_offers_only_the_empty_slot(board, shown):
    board.experiment.registered_pipeline = {}
    panel = board.versus_board()
    assert all(d.options == ("Select Model",) for d in panel.children[0].children[:3])
    panel.children[0].children[-1].click()
    assert [w if w == "clear" else w.value for w in shown] == ["clear", TOO_FEW]


# ---- tab frame ----------------------------------------------------------------------

METHODS = ["accuracy_panel", "overfit_panel", "reliability_panel", "robustness_panel", "resilience_panel"]


def test_frame(board, log, monkeypatch, output_record):
    area = ipywidgets.Output()
    seen = []

    def progress():
        (row,) = [obj for _, obj in output_record[area]]
        progress_out, spacer, captain = row.children[1].children
        return row, progress_out, spacer, captain

    def tab(name):
        def build(self):
            _, progress_out, _, captain = progress()
            pro = output_record[progress_out][0][1]
            seen.append((name, [obj.value for _, obj in output_record[captain]], pro.value, len(log.services())))
            return ipywidgets.Label(name)
        return build

    for name, method in zip(TABS, METHODS):
        monkeypatch.setattr(ModelVersusBoard, method, tab(name))
    fake = vb.CompareAPI
    made = []

    def service(**kw):
        made.append(len(output_record[area]))  # the progress row is already on screen
        return fake(**kw)
    monkeypatch.setattr(vb, "CompareAPI", service)
    chosen(board, "lr", "tree")
    with area:
        frame = board.compare_all_panel()

    assert made == [1] and log.services()[0][2] == {"experiment": board.experiment, "model": ["lr", "tree"]}
    assert board.compare_api is log.services()[0][1]
    assert [s[0] for s in seen] == TABS
    assert [s[1] for s in seen] == [[f"<p>Calculating {t}...</p>"] for t in TABS]
    assert [s[2] for s in seen] == [0, 1, 2, 3, 4] and [s[3] for s in seen] == [1] * 5
    row, progress_out, spacer, captain = progress()
    assert "margin-top: 5px" in row.children[0].value and row.children[1].layout.align_items == "center"
    assert "margin-right: 5px" in spacer.value
    assert output_record[progress_out] == [] and output_record[captain] == []
    toggle, inter_out = frame.children
    assert isinstance(frame, ipywidgets.VBox) and list(toggle.options) == TABS and toggle.value == "Accuracy"
    assert (toggle.description, toggle.disabled, toggle.button_style) == ("", False, "")
    shown = output_record[inter_out]
    assert len(shown) == 1 and shown[0][1]._dom_classes == ("inner-padding",)
    accuracy_tab = shown[0][1].children[0]
    assert accuracy_tab.value == "Accuracy"
    toggle.value = "Resilience"
    assert [box.children[0].value for _, box in output_record[inter_out]] == ["Resilience"]
    toggle.value = "Accuracy"
    assert output_record[inter_out][0][1].children[0] is accuracy_tab
    assert len(seen) == 5  # no tab was rebuilt


def test_progress_bar_settings(board, log, monkeypatch, output_record):
    for method in METHODS:
        monkeypatch.setattr(ModelVersusBoard, method, lambda self: ipywidgets.Label())
    chosen(board, "lr", "tree")
    area = ipywidgets.Output()
    bars = []
    real = ipywidgets.IntProgress

    def progress(**kw):
        bars.append(real(**kw))
        return bars[-1]
    monkeypatch.setattr(ipywidgets, "IntProgress", progress)
    with area:
        board.compare_all_panel()
    (pro,) = bars
    assert (pro.min, pro.max, pro.value, pro.description) == (0, 5, 5, "Computing comparative statistics:")
    assert pro.style.description_width == "initial"


def test_failing_tab_stops_the_later_ones(board, log, monkeypatch, shown):
    built = []
    monkeypatch.setattr(ModelVersusBoard, "accuracy_panel", lambda self: built.append("Accuracy") or ipywidgets.Label())

    def boom(self):
        built.append("Overfit")
        raise RuntimeError("overfit failed")
    monkeypatch.setattr(ModelVersusBoard, "overfit_panel", boom)
    monkeypatch.setattr(ModelVersusBoard, "reliability_panel", lambda self: built.append("Reliability"))
    chosen(board, "lr", "tree")
    with pytest.raises(RuntimeError, match="overfit failed"):
        board.compare_all_panel()
    assert built == ["Accuracy", "Overfit"] and board.compare_api is log.services()[0][1]


# ---- tabs and twins: service calls --------------------------------------------------

def find(tree, kind, **attrs):
    """The widgets of `kind` in the tree, depth first."""
    out = []
    stack = [tree]
    while stack:
        w = stack.pop(0)
        if isinstance(w, kind) and all(getattr(w, k) == v for k, v in attrs.items()):
            out.append(w)
        stack[:0] = list(getattr(w, "children", ()))
    return out


def service(board):
    board.compare_api = vb.CompareAPI(experiment=board.experiment, model=board.reg_model_list)
    return board.compare_api


def test_accuracy_tab_and_twin(board, log, output_record):
    chosen(board, "lr", "tree")
    api = service(board)
    tab = board.accuracy_panel()
    assert log.calls(api) == [("accuracy", (), {}), ("accuracy_plot", ("M1",), {}), ("accuracy_plot", ("M2",), {})]
    assert isinstance(tab, ipywidgets.VBox) and tab._dom_classes == ("fix-img",) and tab.layout.width == "100%"
    top, row = tab.children
    assert "margin-top: 5px" in top.value and row.layout.justify_content == "space-between"
    left, gap, right, space = row.children
    assert [left.layout.width, right.layout.width, space.layout.width] == ["45%", "45%", "1%"]
    assert "30px" in gap.value and space.children == ()
    assert output_record[left.children[0]] == [("print", "accuracy_plot")]
    assert output_record[right.children[0]] == [("print", "accuracy_plot")]

    board.model3 = "logit"
    twin = board.accuracy_static_panel()
    new = log.services()[-1]
    assert new[2] == {"experiment": board.experiment, "model": ["lr", "tree", "logit"]}
    assert board.compare_api is new[1] and len(find(twin, ipywidgets.Output)) == 2
    assert log.calls(new[1]) == log.calls(api)


def test_overfit_tab_and_twin(board, log):
    chosen(board, "tree", "lr")
    api = service(board)
    tab = board.overfit_panel()
    assert log.calls(api) == [("overfit", ("C", "histogram", 10, 20), {}), ("overfit_perf", (), {"figsize": (8, 6)})]
    ui, top, plots = tab.children
    assert tab.layout.width == "100%" and "margin-top: 10px" in top.value
    feature, method = find(ui, ipywidgets.Dropdown)
    assert feature.options == ("C", "A") and method.options == ("Histogram slicing", "Tree slicing")
    assert [c.layout.width for c in ui.children] == ["70px", "15%", None, "70px", "15%"]
    # The one figure takes the card's width, scaled to fit it.
    assert plots.children[0].layout.width == "100%" and "fix-img" in tab._dom_classes
    del log[:]
    method.value = "Tree slicing"
    feature.value = "A"
    assert log.calls() == [("overfit", ("C", "tree", 10, 20), {}), ("overfit_perf", (), {"figsize": (8, 6)}),
                           ("overfit", ("A", "tree", 10, 20), {}), ("overfit_perf", (), {"figsize": (8, 6)})]
    # A twin replaces the service; the tab's next run uses the twin's.
    twin = board.overfit_static_panel("A", "Tree slicing", 0.5, 10)
    new = board.compare_api
    assert log.calls(new) == [("overfit", ("A", "Tree slicing", 0.5, 10), {}),
                              ("overfit_perf", (), {"figsize": (8, 6)})]
    assert len(twin.children) == 1 and twin.children[0].children[0].layout.width == "100%"
    assert "fix-img" in twin._dom_classes
    feature.value = "C"
    assert log.calls(new)[-2:] == [("overfit", ("C", "tree", 10, 20), {}), ("overfit_perf", (), {"figsize": (8, 6)})]


def test_overfit_tab_with_no_features_fails_before_any_call(board, log):
    chosen(board, "lr", "tree").feature_lis = []
    api = service(board)
    with pytest.raises(IndexError):
        board.overfit_panel()
    assert log.calls(api) == []


def test_robustness_tab_and_twin(board, log, output_record):
    chosen(board, "lr", "tree")
    api = service(board)
    tab = board.robustness_panel()
    assert log.calls(api) == [("robustness", ("All Features", 0.01), {}), ("robustness_perf", (), {}),
                              ("robustness_perf_worst", (0.2,), {})]
    controls, top, views = tab.children
    scope, step, ratio = controls.children[1], controls.children[4], controls.children[7]
    assert [c.value for c in controls.children if isinstance(c, ipywidgets.HTML) and "<" not in c.value] == [
        "Perturb:", "Noise Step:", "Worst Sample Ratio:"]
    assert scope.options == ("All Features", "A", "C") and list(ratio.options) == RATIOS and ratio.value == 0.2
    assert (step.min, step.max, step.step, step.value) == (0, 100, 0.01, 0.01)
    assert views._dom_classes == ("fix-img",) and len(views.children) == 4
    del log[:]
    ratio.value = 0.5
    assert log.calls() == [("robustness_perf_worst", (0.5,), {})]
    del log[:]
    step.value = 0.05
    scope.value = "C"
    assert log.calls() == [("robustness", ("All Features", 0.05), {}), ("robustness_perf", (), {}),
                           ("robustness_perf_worst", (0.5,), {}),
                           ("robustness", (["C"], 0.05), {}), ("robustness_perf", (), {}),
                           ("robustness_perf_worst", (0.5,), {})]
    step.value = 150
    assert step.value == 100
    twin = board.robustness_static_panel(["A", "C"], 0.1, 0.3)
    assert log.calls(board.compare_api) == [("robustness", (["A", "C"], 0.1), {}), ("robustness_perf", (), {}),
                                            ("robustness_perf_worst", (0.3,), {})]
    assert len(twin.children) == 1 and twin.children[0]._dom_classes == ("fix-img",)
    board.robustness_static_panel("A", 0.1, 0.3)
    assert log.calls(board.compare_api)[0] == ("robustness", ("A", 0.1), {})


def test_the_bins_box_holds_no_more_bins_than_test_rows(board, log):
    for pipe in board.experiment.registered_pipeline.values():
        pipe.te_idx = np.arange(30)
    chosen(board, "logit", "tree")
    service(board)
    assert board.reliability_panel().children[0].children[1].max == 30
    with pytest.raises(ValueError, match="^bins must be a positive integer no larger than the sample count, 30,"):
        board.reliability_static_panel(0.1, 31)


@pytest.mark.parametrize("first, form", [("lr", "regression"), ("logit", "classification")])
def test_reliability_tab(board, log, first, form, output_record):
    chosen(board, first, "tree")
    api = service(board)
    tab = board.reliability_panel()
    widget, top, out = tab.children
    assert tab._dom_classes == ("fix-img",) and tab.layout.width == "100%" and widget.layout.width == "40%"
    assert len(out.children) == 4 and out.children[-1].children == ()
    control = widget.children[1]
    left, right = out.children[0].children[0], out.children[2].children[0]
    if form == "regression":
        assert widget.children[0].value == "Expected Coverage (1-alpha):"
        assert (control.value, control.min, control.max, control.layout.width) == (0.9, 0.01, 0.99, "40%")
        assert log.calls(api) == [("reliability", (0.09999999999999998,), {}), ("reliability_coverage", (), {}),
                                  ("reliability_bandwidth", (), {})]
        del log[:]
        control.value = 0.95
        assert log.calls() == [("reliability", (0.050000000000000044,), {}), ("reliability_coverage", (), {}),
                               ("reliability_bandwidth", (), {})]
        assert output_record[left] == [("print", "reliability"), ("print", "reliability_coverage")]
        assert output_record[right] == [("print", "reliability_bandwidth")]
        # Only levels the conformal run accepts: 0 and 1 become the nearest allowed.
        for typed, kept in ((0, 0.01), (1, 0.99)):
            control.value = typed
            assert control.value == kept
            assert abs(log.calls()[-3][1][0] - (1 - kept)) < 1e-12
    else:
        assert widget.children[0].value == "Bins:"
        assert (control.value, control.min, control.max, control.layout.width) == (10, 1, 100, "20%")
        assert log.calls(api) == [("reliability", (0.1,), {}), ("reliability_perf", (10,), {"target": "calibrated"}),
                                  ("reliability_bandwidth", (), {})]
        del log[:]
        control.value = 20
        assert log.calls() == [("reliability_perf", (20,), {"target": "calibrated"})]
        assert output_record[left] == [("print", "reliability_perf")]
        assert output_record[right] == [("print", "reliability_bandwidth")]


def test_reliability_tab_reads_the_task_from_slot_two(board, log):
    chosen(board, "Select Model", "logit", "lr")
    api = service(board)
    board.reliability_panel()
    assert log.calls(api)[0] == ("reliability", (0.1,), {})


@pytest.mark.parametrize("slots, alpha, bins, calls", [
    (("lr", "tree", ""), 0.1, 5, [("reliability", (0.1,), {}), ("reliability_coverage", (), {}),
                                  ("reliability_bandwidth", (), {})]),
    (("logit", "lr", ""), 0.2, 10, [("reliability", (0.2,), {}), ("reliability_perf", (10,), {"target": "calibrated"}),
                                    ("reliability_bandwidth", (), {})]),
    # model1 names no model: the task comes from the first slot that does.
    (("Select Model", "logit", "lr"), 0.3, 7, [("reliability", (0.3,), {}),
                                               ("reliability_perf", (7,), {"target": "calibrated"}),
                                               ("reliability_bandwidth", (), {})]),
    (("", "", "tree"), 0.3, 7, [("reliability", (0.3,), {}), ("reliability_coverage", (), {}),
                                ("reliability_bandwidth", (), {})]),
])
def test_reliability_twin(board, log, output_record, slots, alpha, bins, calls):
    board.model1, board.model2, board.model3 = slots
    tree = board.reliability_static_panel(alpha, bins) if bins != 10 else board.reliability_static_panel(alpha)
    assert log.services()[-1][2]["model"] == list(slots)
    assert log.calls(board.compare_api) == calls
    (out,) = tree.children
    assert tree._dom_classes == ("fix-img",) and len(out.children) == 4
    left, right = out.children[0].children[0], out.children[2].children[0]
    assert output_record[left] == [("print", calls[1][0])] and output_record[right] == [("print", calls[2][0])]


def test_resilience_tab_and_twin(board, log, output_record):
    chosen(board, "tree", "lr")
    api = service(board)
    tab = board.resilience_panel()
    assert log.calls(api) == [("resilience", ("None",), {}), ("resilience_perf", (), {}),
                              ("resilience_psi", (0.2,), {})]
    controls, top, views = tab.children
    feature, ratio = controls.children[2], controls.children[6]
    assert controls.children[0].value == "Immutable Feature:" and controls.children[4].value == "Worst Sample Ratio:"
    assert feature.options == ("None", "C", "A") and list(ratio.options) == RATIOS and ratio.value == 0.2
    assert views._dom_classes == ("fix-img",) and len(views.children) == 4
    left, right = views.children[0].children[0], views.children[2].children[0]
    del log[:]
    ratio.value = 0.5
    assert log.calls() == [("resilience_psi", (0.5,), {})]
    assert output_record[left] == [("print", "resilience"), ("print", "resilience_perf")]
    assert output_record[right] == [("print", "resilience_psi")]
    feature.value = "A"
    feature.value = "None"
    assert log.calls()[1:] == [("resilience", ("A",), {}), ("resilience_perf", (), {}), ("resilience_psi", (0.5,), {}),
                               ("resilience", ("None",), {}), ("resilience_perf", (), {}),
                               ("resilience_psi", (0.5,), {})]
    board.model3 = "logit"
    twin = board.resilience_static_panel("None", 0.15)
    assert log.services()[-1][2]["model"] == ["tree", "lr", "logit"]
    assert log.calls(board.compare_api) == [("resilience", ("None",), {}), ("resilience_perf", (), {}),
                                            ("resilience_psi", (0.15,), {})]
    (row,) = twin.children
    assert isinstance(row, ipywidgets.HBox) and len(row.children) == 4
    # The tab built earlier now draws on the twin's service.
    ratio.value = 0.9
    assert log.calls(board.compare_api)[-1] == ("resilience_psi", (0.9,), {})


@pytest.mark.parametrize("platform, plot, space", [("colab", "36%", "18%"), ("jupyter", "45%", "1%")])
def test_tab_widths_per_platform(monkeypatch, log, platform, plot, space):
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda platform: None)
    b = chosen(ModelVersusBoard(small_experiment(), platform=platform), "lr", "tree", "Select Model")
    service(b)
    for method in METHODS:
        tree = getattr(b, method)()
        boxes = [w.layout.width for w in find(tree, ipywidgets.Box)
                 if type(w) is ipywidgets.Box]
        # The overfit tab's one figure takes the card's width on every platform.
        width = "100%" if method == "overfit_panel" else plot
        assert width in boxes and ({"36%", "45%", "18%", "1%"} - {plot, space}).isdisjoint(boxes), method
        if method != "overfit_panel":
            assert space in boxes, method


# ---- style sheet --------------------------------------------------------------------

def test_board_and_static_twins_show_the_style_sheet_before_anything_else(board, log, monkeypatch, is_style_sheet):
    shown = []
    monkeypatch.setattr(vb, "display", shown.append)
    monkeypatch.setattr(vb, "clear_output", lambda *a, **k: None)
    card = board.versus_board()
    assert len(shown) == 1 and is_style_sheet(shown[0])
    drops = card.children[0].children[:3]
    drops[0].value, drops[1].value = "lr", "tree"
    card.children[0].children[-1].click()  # the card's first own display: the progress row
    assert len(shown) > 1 and not any(is_style_sheet(w) for w in shown[1:])
    for build in (board.versus_board, lambda: board.compare_high_code_panel("lr", "tree"),
                  board.accuracy_static_panel, lambda: board.overfit_static_panel("A", "Tree slicing", 0.5, 10),
                  lambda: board.robustness_static_panel("A", 0.1, 0.3), lambda: board.reliability_static_panel(0.1),
                  lambda: board.resilience_static_panel("None", 0.15)):
        start = len(shown)
        build()
        assert is_style_sheet(shown[start])


def test_a_dropped_board_is_collected_with_its_compare_handler(monkeypatch):
    """board -> card -> Compare handler -> board: once the widgets are closed only the
    collector frees that cycle."""
    from ipywidgets.widgets import widget
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda platform: None)
    monkeypatch.setattr(ModelVersusBoard, "compare_all_panel", lambda self: "FRAME")
    before = set(widget._instances)
    board = ModelVersusBoard(small_experiment())
    board.card = board.versus_board()
    board.card.children[0].children[-1].click()
    ref = weakref.ref(board)
    for key in set(widget._instances) - before:
        widget._instances[key].close()
    del board
    gc.collect()
    assert ref() is None


def test_names_dropdowns_fit_their_boxes_keeping_the_end_of_each_name(monkeypatch, log):
    """The Overfit feature, Robustness "Perturb" and Resilience drop-downs over 40-character
    names: each label fits its box (8 px a character beside 28 px of padding and arrow), keeps
    the end that tells the names apart, and the tooltip names the choice whole."""
    names = [f"numeric_measurement_column_for_number_{i:03d}" for i in range(4)]
    data = SimpleNamespace(nfeature_names=names, inactive_feature=[])
    pipes = {"lr": Pipe(LinearRegression(), names), "tree": Pipe(DecisionTreeRegressor(), names)}
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda platform: None)
    board = chosen(ModelVersusBoard(SimpleNamespace(data=data, registered_pipeline=pipes)), "lr", "tree")
    service(board)
    drops = [w for tab in (board.overfit_panel(), board.robustness_panel(), board.resilience_panel())
             for w in walk(tab) if isinstance(w, ipywidgets.Dropdown) and names[0] in w._options_values]
    assert len(drops) == 3
    for drop in drops:
        box = int(drop.layout.min_width.removesuffix("px"))
        for name, label in zip(drop._options_values, drop._options_labels):
            assert 28 + 8 * len(label) <= box, (label, box)
            if name in names:
                assert label.endswith(name[-4:]) and name.endswith(label.split("\u2026")[-1])
        assert drop.tooltip == str(drop.value)


# ---- a frame of 8 rows: 3 test rows --------------------------------------------------

def three_test_rows():
    """Two regressors on a frame of 8 rows, 3 of them test rows."""
    import pandas as pd

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(8, 3)), columns=["a", "b", "c"])
    frame["y"] = 2 * frame["a"] + rng.normal(size=8)
    exp = Experiment(DataSet(frame, "y"), test_ratio=0.3, random_state=0)
    for name, model in (("lr", LinearRegression()), ("tree", DecisionTreeRegressor(random_state=0))):
        exp.register_model(model.fit(exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]), name)
    return exp


def opened_frame(record, exp):
    """The comparison frame of lr and tree, its tab toggle and its area."""
    return compared_frame(record, ModelVersusBoard(exp).versus_board(), "lr", "tree")


def notes_and_lines(record, root):
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in record[w]]
    return ([v.value for k, v in entries if k == "display" and isinstance(v, ipywidgets.HTML)],
            [v for k, v in entries if k == "print"])


ROBUST_SENTENCE = "Too few test rows for this view: the worst 20% of the 3 test rows is no row"
SWEEP_SENTENCE = "Too few test rows for the resilience test, which scores the worst 10% to 100%"


@pytest.mark.parametrize("tab, static, sentence", [
    ("Robustness", ("robustness_static_panel", ("All Features", 0.01, 0.2)), ROBUST_SENTENCE),
    ("Resilience", ("resilience_static_panel", ("None", 0.2)), SWEEP_SENTENCE),
    ("Resilience", ("resilience_static_panel", ("a", 0.2)), SWEEP_SENTENCE),
])
def test_three_test_rows_are_one_sentence_once_without_a_warning(output_record, tab, static, sentence):
    """Where the worst share of 3 test rows is no row, the tab says so once in the board's
    words: no warning of the runs, no argument's name, the same at every control's value."""
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        exp = three_test_rows()
        toggle, area = opened_frame(output_record, exp)
        toggle.value = tab
        root = [v for k, v in output_record[area] if k == "display"][-1].children[0]
        states = [(None, None, notes_and_lines(output_record, root))]
        for control in [w for w in walk(root) if isinstance(w, ipywidgets.Dropdown)]:
            for value in list(control.options)[:3] + [control.value]:
                control.value = value
                states.append((control.description, value, notes_and_lines(output_record, root)))
        board = ModelVersusBoard(exp, model1="lr", model2="tree")
        method, args = static
        states.append((method, args, notes_and_lines(output_record, getattr(board, method)(*args))))
    # A library's deprecation notice is not shown in a notebook; any other warning would be.
    assert [str(w.message) for w in caught if not issubclass(w.category, DeprecationWarning)] == []
    for what, value, (notes, lines) in states:
        assert len(notes) <= 1 and not lines, (what, value, notes, lines)
        assert not any("worst_ratio" in n or "alpha" in n for n in notes), (what, value, notes)
    for what, value, (notes, _) in (states[0], states[-1]):
        assert len(notes) == 1 and sentence in notes[0], (what, notes)


@pytest.mark.parametrize("panel, caption, run", [
    ("overfit_panel", "Calculating Overfit...", "overfit_perf"),
    ("robustness_panel", "Calculating Robustness...", "robustness_perf"),
])
def test_views_that_rerun_on_a_large_table_show_progress(monkeypatch, log, output_record, panel, caption, run):
    monkeypatch.setattr(vb, "expand_colab_cell_height", lambda platform: None)
    for n_test, lines in [(20000, 1), (600, 0)]:
        exp = small_experiment()
        for pipe in exp.registered_pipeline.values():
            pipe.te_idx = np.arange(n_test)
        board = chosen(ModelVersusBoard(exp), "lr", "tree")
        service(board)
        tab = getattr(board, panel)()
        found = progress_lines(output_record, tab)
        # Some 20,000 test rows: the view reruns behind a progress line, hidden once it has drawn; a few hundred
        # rows take no time: no line.
        assert len(found) == lines
        if lines:
            assert found[0][:2] == (f"<p>{caption}</p>", True) and ("print", run) in found[0][2]
