"""ExplainBoard driven headless through its widgets: a recording desk patched in as the
module's ExplainDesk (calls, arguments, order), a small experiment whose model classes
carry the family names, and a real experiment over real models of every family."""
import inspect
from types import SimpleNamespace

import ipywidgets
import matplotlib.pyplot as plt
import numpy as np
import pytest

import orvex.dashboard.explain_board as eb
from desk_recorder import DeskLog, recording_desk
from widget_tree import DROPDOWN_CHROME, text_px
from orvex.dashboard.explain_board import ExplainBoard

FAMILIES = {
    "glm": ("GLMRegressor", "GLMClassifier"),
    "tree": ("OxDecisionTreeRegressor", "OxDecisionTreeClassifier"),
    "gam": ("GAMRegressor", "GAMClassifier"),
    "reludnn": ("ReluDNNRegressor", "ReluDNNClassifier"),
    "ebm": ("ExplainableBoostingRegressor", "ExplainableBoostingClassifier"),
    "gaminet": ("GAMINetRegressor", "GAMINetClassifier"),
}
SHORT = {cls: key for key, pair in FAMILIES.items() for cls in pair}
FEATURES = ["alpha", "beta", "region", "gamma_long_feature_name"]
DISPLAY = {f: f[:15] for f in FEATURES}
VIEWS = {"fi", "ei", "coef", "get_tree", "main_effect", "interaction_effect", "fi_local", "ei_local",
         "get_local_tree", "llm_df", "llm_violin"}
GLOBAL, LOCAL, LLM = "Global-Ravivedirability", "Local-Ravivedirability", "LLM-Summary"
ZERO = "All coefficients equal to zero"


# ---------------------------------------------------------------- a recording desk


@pytest.fixture
def log(monkeypatch):
    """The module's ExplainDesk replaced by a desk that records every view call and prints
    its name; `log.raises[name] = exc` makes that view raise."""
    calls = DeskLog()
    monkeypatch.setattr(eb, "ExplainDesk", recording_desk(calls, VIEWS))
    return calls


# ---------------------------------------------------------------- a small experiment


def estimator(cls_name, **attrs):
    obj = type(cls_name, (), {})()
    vars(obj).update(attrs)
    return obj


class Pipeline:
    def __init__(self, est):
        self.estimator = est

    def get_feature_names(self):
        return list(FEATURES)


class FakeExperiment:
    """What the board reads of an experiment; ravivedir_single records its calls."""

    def __init__(self, models, n_rows=40, cats=(2,)):
        self.registered_pipeline = {name: Pipeline(est) for name, est in models.items()}
        self.data = SimpleNamespace(x=np.zeros((n_rows, len(FEATURES))), cfeature_index_list=list(cats),
                                    truncated_columns_dict_15=dict(DISPLAY))
        self.ravivedir_result_dict, self.act_fea_lis, self.act_inter_lis = {}, {}, {}
        self.singles = []
        for name in models:
            self._store(name)

    def _store(self, name):
        key = SHORT.get(type(self.registered_pipeline[name].estimator).__name__, "custom")
        self.act_fea_lis[name] = [] if key == "custom" else ["beta", "alpha", "gamma_long_feature_name"]
        self.act_inter_lis[name] = ["alpha x beta", "gamma_long_feature_name x alpha"] if key in ("ebm", "gaminet") else []
        if key == "ebm":
            self.ravivedir_result_dict[name] = SimpleNamespace(
                feature_names_=list(FEATURES),
                interaction_={"alpha x beta": {"fidx": [0, 1]}, "gamma_long_feature_name x alpha": {"fidx": [3, 0]}})
        elif key == "gaminet":
            self.ravivedir_result_dict[name] = {
                "alpha": {"type": "continuous"},
                "alpha x beta": {"type": "pairwise", "feature_name1": "alpha", "feature_name2": "beta"},
                "gamma_long_feature_name x alpha": {"type": "pairwise", "feature_name1": "gamma_long_feature_name",
                                                    "feature_name2": "alpha"}}
        else:
            self.ravivedir_result_dict[name] = None

    def ravivedir_single(self, model):
        self.singles.append(model)
        self._store(model)

    def _get_model_name(self, pipeline):
        return SHORT.get(type(pipeline.estimator).__name__, "custom")


def six_models(coef=(1.0, -1.0)):
    """One model of each family (regressor or classifier twin) and one of another class."""
    return {"glm": estimator("GLMRegressor", coef_=np.array(coef)),
            "tree": estimator("OxDecisionTreeClassifier", tree_=SimpleNamespace(node_count=7)),
            "gam": estimator("GAMClassifier"),
            "other": estimator("LinearRegression", coef_=np.array([0.0])),
            "relu": estimator("ReluDNNRegressor"),
            "ebm": estimator("ExplainableBoostingClassifier"),
            "gaminet": estimator("GAMINetRegressor")}


def board_on(model, exp=None, platform="jupyter", desk=True):
    exp = FakeExperiment(six_models()) if exp is None else exp
    board = ExplainBoard(exp, model, platform)
    if desk:
        board.explain_desk = eb.ExplainDesk(experiment=exp, model=model)
    return board


def spacer(w, side, size):
    return type(w) is ipywidgets.HTML and w.value == f"<div style='margin-{side}: {size}'></div>"


def prints(record, area):
    return [v for k, v in record[area] if k == "print"]


# ---------------------------------------------------------------- module and constructor


def test_module_binds_its_names_in_order():
    names = [n for n in vars(eb) if not n.startswith("__")]
    assert names == ["widgets", "OxWidget", "display", "clear_output", "expand_colab_cell_height", "np",
                     "ExplainDesk", "ExplainBoard"]
    import IPython.display
    from orvex.dashboard.util import expand_colab_cell_height
    from orvex.dashboard.widgets import OxWidget
    from orvex.workflow.explain_desk import ExplainDesk
    assert eb.widgets is ipywidgets and eb.np is np and eb.OxWidget is OxWidget
    assert eb.display is IPython.display.display and eb.clear_output is IPython.display.clear_output
    assert eb.ExplainDesk is ExplainDesk and eb.expand_colab_cell_height is expand_colab_cell_height


def test_class_methods_in_order_with_their_signatures():
    methods = [n for n, v in vars(ExplainBoard).items() if callable(v)]
    assert methods == ["__init__", "vi_panel", "tree_panel", "main_effect_panel", "interaction_effect_panel",
                       "global_panel", "global_static_panel", "local_panel", "local_static_panel", "llm_panel",
                       "llm_static_panel", "ravivedir_all_panel", "explain_board"]
    assert ExplainBoard.__bases__ == (object,) and ExplainBoard.__module__ == "orvex.dashboard.explain_board"
    assert str(inspect.signature(ExplainBoard)) == "(experiment=None, model='', platform='jupyter')"
    sig = {n: str(inspect.signature(getattr(ExplainBoard, n))) for n in methods[1:]}
    assert sig["vi_panel"] == "(self, space_layout)"
    assert sig["global_static_panel"] == "(self, uni_feature, bi_features)"
    assert sig["local_static_panel"] == "(self, idx)"
    assert all(s == "(self)" for n, s in sig.items() if n not in ("vi_panel", "global_static_panel",
                                                                   "local_static_panel"))
    assert ExplainBoard.global_panel.__qualname__ == "ExplainBoard.global_panel"


@pytest.mark.parametrize("platform, widget, space, label", [
    ("colab", "36%", "18%", "<h4>Multivariate:</h4>"),
    ("jupyter", "45%", "1%", "<h4>Multivariate:        </h4>"),
    ("Colab", "45%", "1%", "<h4>Multivariate:        </h4>"),
    (None, "45%", "1%", "<h4>Multivariate:        </h4>"),
])
def test_constructor(monkeypatch, platform, widget, space, label):
    seen = []
    monkeypatch.setattr(eb, "expand_colab_cell_height", lambda *a, **k: seen.append((a, k)))
    board = ExplainBoard("EXP", "m", platform)
    assert vars(board) == {"experiment": "EXP", "model": "m", "platform": platform, "widget_size": widget,
                           "space_size": space, "vi_label": label, "space_style": "space-between"}
    assert seen == [((platform,), {})]
    plain = ExplainBoard()
    assert (plain.experiment, plain.model, plain.platform) == (None, "", "jupyter")
    for later in ("explain_desk", "main_figsize", "inter_figsize"):
        assert not hasattr(plain, later)


def test_constructor_error_comes_after_the_attributes(monkeypatch):
    def refuse(p):
        raise RuntimeError("no cell")

    monkeypatch.setattr(eb, "expand_colab_cell_height", refuse)
    made = ExplainBoard.__new__(ExplainBoard)
    with pytest.raises(RuntimeError, match="no cell"):
        made.__init__("EXP", platform="colab")
    assert len(vars(made)) == 7 and made.widget_size == "36%"


# ---------------------------------------------------------------- entry card


def test_entry_card_lists_the_interpretable_models(log, output_record):
    exp = FakeExperiment(six_models())
    exp.registered_pipeline["derived"] = Pipeline(estimator("GAM"))
    board = ExplainBoard(exp, model="given")
    card = board.explain_board()
    assert type(card) is ipywidgets.VBox and card._dom_classes == ("card-with-tab",)
    select, gap, area = card.children
    assert select.options == ("Select Model", "glm", "tree", "gam", "relu", "ebm", "gaminet")
    assert select.value == "Select Model" and select.layout.width == "20%"
    assert select.style.description_width == "initial" and select.description == "" and not select.disabled
    assert spacer(gap, "top", "10px") and type(area) is ipywidgets.Output and area._dom_classes == ()
    assert output_record[area] == [] and log == [] and board.model == "given" and exp.singles == []

    exp.registered_pipeline["late"] = Pipeline(estimator("GLMClassifier", coef_=np.ones(2)))
    assert "late" not in select.options and board.explain_board().children[0].options[-1] == "late"


def test_a_long_model_name_is_fitted_to_the_model_box(log):
    # Fitted to the room beside the arrow as the page measures it, not to a count of characters.
    long = "gradient_boosted_machine_tuned_on_all_rows_" * 2 + "v2"
    exp = FakeExperiment(six_models())
    exp.registered_pipeline[long] = Pipeline(estimator("GLMClassifier", coef_=np.ones(2)))
    select = ExplainBoard(exp).explain_board().children[0]
    (label,) = [text for text, value in select.options if value == long]
    assert "\u2026" in label and label.endswith("rows_v2") and text_px(label) <= 230 - DROPDOWN_CHROME < text_px(long)
    assert select.layout.min_width == "230px" and select.options[0] == ("Select Model", "Select Model")


def test_no_interpretable_model_offers_only_the_placeholder(log):
    board = ExplainBoard(FakeExperiment({"other": estimator("XGBRegressor")}))
    assert board.explain_board().children[0].options == ("Select Model",)


def test_entry_failures_propagate():
    with pytest.raises(AttributeError):
        ExplainBoard().explain_board()


def frame_parts(record, area):
    """The progress row and the frame the card's area shows."""
    (k1, row), (k2, frame) = record[area]
    assert (k1, k2) == ("display", "display")
    return row, frame


@pytest.mark.parametrize("model, buttons", [
    ("glm", 2), ("tree", 2), ("gam", 2), ("relu", 3), ("ebm", 2), ("gaminet", 2)])
def test_choosing_each_model_builds_its_frame(log, output_record, model, buttons):
    exp = FakeExperiment(six_models())
    board = ExplainBoard(exp)
    card = board.explain_board()
    card.children[0].value = model
    assert board.model == model and exp.singles == [model]
    row, frame = frame_parts(output_record, card.children[2])
    assert type(row) is ipywidgets.HBox and row.layout.align_items == "center" and row._dom_classes == ()
    progress, gap, caption = row.children
    assert spacer(gap, "right", "5px") and output_record[progress] == [] and output_record[caption] == []
    assert type(frame) is ipywidgets.VBox and frame._dom_classes == ("fix-img",)
    toggle, top, tab_area = frame.children
    assert spacer(top, "top", "10px") and type(toggle) is ipywidgets.ToggleButtons
    assert toggle.options == (GLOBAL, LOCAL, LLM)[:buttons] and toggle.value == GLOBAL
    assert (toggle.description, toggle.button_style, toggle.disabled) == ("", "", False)
    assert log.desks() == [board.explain_desk] and log[0][3] == {"experiment": exp, "model": model}
    first = log.names()[1]
    assert first == ("ei" if model in ("relu", "ebm", "gaminet") else "coef" if model == "glm" else "fi")

    (kind, global_tab), = output_record[tab_area]
    assert kind == "display" and type(global_tab) is ipywidgets.VBox
    built = len(log)
    toggle.value = LOCAL
    (_, local_tab), = output_record[tab_area]
    assert local_tab is not global_tab
    if buttons == 3:
        toggle.value = LLM
        (_, llm_tab), = output_record[tab_area]
        assert type(llm_tab) is ipywidgets.HBox and llm_tab.layout.width == "90%"
    toggle.value = GLOBAL
    assert output_record[tab_area] == [("display", global_tab)] and len(log) == built  # switching computes nothing


def test_select_model_and_custom_model(log, output_record):
    models = six_models()
    models["custom_model"] = estimator("GAMINetClassifier")
    exp = FakeExperiment(models)
    board = ExplainBoard(exp)
    card, other = board.explain_board(), board.explain_board()
    card.children[0].value = "custom_model"
    _, frame = frame_parts(output_record, card.children[2])
    assert frame._dom_classes == ("fix-img", "card-with-tab")
    desk = board.explain_desk
    card.children[0].value = "Select Model"
    assert output_record[card.children[2]] == [] and board.model == "custom_model" and board.explain_desk is desk
    other.children[0].value = "gam"
    assert board.model == "gam" and exp.singles == ["custom_model", "gam"]
    assert frame_parts(output_record, other.children[2])[1]._dom_classes == ("fix-img",)


def test_select_model_again_empties_the_area_at_once(log, waiting_clear):
    """The area's own clear waits for new output; the placeholder shows none, so it clears itself."""
    exp = FakeExperiment(six_models())
    board = ExplainBoard(exp)
    select, _, area = board.explain_board().children
    select.value = "ebm"
    assert len(waiting_clear[area]) == 2  # the progress row and the frame
    select.value = "Select Model"
    assert waiting_clear[area] == [] and board.model == "ebm"
    select.value = "glm"
    assert len(waiting_clear[area]) == 2 and exp.singles == ["ebm", "glm"]


# ---------------------------------------------------------------- frame


def test_frame_progress_order_and_rebuild(log, output_record, monkeypatch):
    exp = FakeExperiment(six_models())
    board = board_on("relu", exp, desk=False)
    seen = []
    host = ipywidgets.Output()

    def spy(name):
        real = getattr(board, name)

        def builder():
            row = output_record[host][-1][1]
            pro = output_record[row.children[0]][0][1]
            caption = [v.value for _, v in output_record[row.children[2]]]
            seen.append((name, pro.value, caption, len(exp.singles), hasattr(board, "explain_desk")))
            return real()
        monkeypatch.setattr(board, name, builder)

    for name in ("global_panel", "llm_panel", "local_panel"):
        spy(name)
    with host:
        frame = board.ravivedir_all_panel()
    glob, loc = ["<p>Calculating global explainability...</p>"], ["<p>Calculating local explainability...</p>"]
    assert seen == [("global_panel", 0, glob, 1, True), ("llm_panel", 1, loc, 1, True),
                    ("local_panel", 1, loc, 1, True)]
    row = output_record[host][0][1]
    assert [k for k, _ in output_record[host]] == ["display"] and frame.children[0].options == (GLOBAL, LOCAL, LLM)
    assert output_record[row.children[0]] == [] and output_record[row.children[2]] == []
    names = log.names()
    assert names.index("llm_df") < names.index("llm_violin") < names.index("fi_local")
    desk = board.explain_desk
    with host:
        board.ravivedir_all_panel()
    assert exp.singles == ["relu", "relu"] and board.explain_desk is not desk and len(seen) == 6


def test_frame_for_a_derived_relu_class_has_two_buttons(log, output_record):
    Relu = type("ReluDNNRegressor", (), {})
    exp = FakeExperiment({"m": type("MyRelu", (Relu,), {})()})
    board = board_on("m", exp, desk=False)
    with ipywidgets.Output():
        frame = board.ravivedir_all_panel()
    assert frame.children[0].options == (GLOBAL, LOCAL) and "llm_df" not in log.names()


def test_frame_error_leaves_the_progress_row(log, output_record, monkeypatch):
    exp = FakeExperiment(six_models())
    board = board_on("gam", exp, desk=False)
    monkeypatch.setattr(board, "local_panel", lambda: (_ for _ in ()).throw(RuntimeError("local failed")))
    host = ipywidgets.Output()
    with pytest.raises(RuntimeError, match="local failed"):
        with host:
            board.ravivedir_all_panel()
    row = output_record[host][0][1]
    assert output_record[row.children[0]][0][1].value == 1 and hasattr(board, "explain_desk")


# ---------------------------------------------------------------- global tab


def test_global_tab_per_family(log, output_record):
    exp = FakeExperiment(six_models())
    for model in ("ebm", "gaminet", "relu", "gam"):
        board = board_on(model, exp)
        tab = board.global_panel()
        top, vi, rule, label, row = tab.children
        assert spacer(top, "top", "10px") and rule.value == "<div class='divider'></div>"
        heading, name_space = label.children
        assert heading.value == ("<h4>Local Linear Profiles:</h4>" if model == "relu" else "<h4>Effect Plot:</h4>")
        assert name_space.layout.height == "15px"
        assert row.layout.justify_content == "space-between" and row.layout.height == "45%"
        assert row.layout.width is None
        plot_row = vi.children[-1]
        if model == "gam":
            assert len(row.children) == 1
        else:
            left, gap, right, space = row.children
            assert spacer(gap, "right", "30px") and space is plot_row.children[3] and space.layout.width == "1%"
            assert type(right) is ipywidgets.VBox
        assert row.children[0].children[0].children[1].options == ("beta", "alpha", "gamma_long_feature_name")

    board = board_on("tree", exp)
    top, tree = board.global_panel().children
    assert spacer(top, "top", "10px") and tree.children[0].children[0].value == "<p>Display Depth:</p>"
    # the importance block and the effect views are built and drawn, though not shown
    tree_calls = [n for n, d, _, _ in log if d is board.explain_desk]
    assert tree_calls == ["init", "fi", "main_effect", "get_tree"]

    board = board_on("glm", exp)
    top, vi = board.global_panel().children
    assert spacer(top, "top", "10px") and len(vi.children) == 2  # the dropdown row of "region"


def test_global_tab_of_an_all_zero_glm_is_the_notice(log):
    exp = FakeExperiment({"glm": estimator("GLMClassifier", coef_=np.zeros((1, 3)))})
    board = board_on("glm", exp)
    tab = board.global_panel()
    assert type(tab) is ipywidgets.Box and [w.value for w in tab.children] == [ZERO]
    assert [n for n, _, _ in log.calls()] == ["coef", "fi", "main_effect"]  # built all the same, in order


def test_global_tab_reads_the_short_model_name(log, monkeypatch):
    exp = FakeExperiment(six_models())
    monkeypatch.setattr(exp, "_get_model_name", lambda p: "reludnn")
    tab = board_on("ebm", exp).global_panel()
    assert tab.children[3].children[0].value == "<h4>Local Linear Profiles:</h4>"


# ---------------------------------------------------------------- importance block


def test_importance_block_of_a_glm(log, output_record):
    exp = FakeExperiment(six_models(), cats=[3, 1])
    board = board_on("glm", exp, platform="colab")
    space = ipywidgets.Box(layout=ipywidgets.Layout(width="18%"))
    block = board.vi_panel(space)
    ui, row = block.children
    empty, gap, labelled, last = ui.children
    label, feature = labelled.children
    assert empty.children == () and empty.layout.width == "36%" and spacer(gap, "right", "30px") and last is space
    assert ui.layout.justify_content == "space-between"
    assert feature.options == ("Numeric", "gamma_long_feature_name", "beta") and feature.value == "Numeric"
    assert label.value == "Feature:" and feature.description == "" and feature.style.description_width == "initial"
    vi_box, gap2, ei_box, last2 = row.children
    assert last2 is space and spacer(gap2, "right", "30px")
    assert (row.layout.justify_content, row.layout.height) == ("space-between", "36%")
    assert vi_box.layout.width == ei_box.layout.width == "36%"
    assert log.calls() == [("coef", (), {"show_feature": "Numeric", "figsize": (8, 6)}), ("fi", (), {})]
    assert prints(output_record, vi_box.children[0]) == ["fi"]
    assert prints(output_record, ei_box.children[0]) == ["coef"]
    del log[:]
    feature.value = "beta"
    assert log.calls() == [("coef", (), {"show_feature": "beta", "figsize": (8, 6)})]
    assert prints(output_record, ei_box.children[0]) == ["coef"]
    board.explain_desk = new = eb.ExplainDesk()
    feature.value = "Numeric"
    assert log[-1][1] is new and len(log.calls()) == 2  # the left column is not redrawn


def test_importance_block_of_a_glm_without_categories(log):
    exp = FakeExperiment(six_models(), cats=[])
    block = board_on("glm", exp).vi_panel(ipywidgets.Box())
    (row,) = block.children
    assert type(row) is ipywidgets.HBox and [n for n, _, _ in log.calls()] == ["coef", "fi"]


@pytest.mark.parametrize("model, calls", [
    ("tree", ["fi"]), ("gam", ["fi"]), ("relu", ["ei", "fi"]), ("ebm", ["ei", "fi"]), ("gaminet", ["ei", "fi"]),
    ("other", ["ei", "fi"])])
def test_importance_block_per_family(log, output_record, model, calls):
    block = board_on(model).vi_panel(ipywidgets.Box())
    (row,) = block.children
    assert log.calls() == [(n, (), {}) for n in calls]
    assert prints(output_record, row.children[2].children[0]) == calls[:-1]


# ---------------------------------------------------------------- decision tree


def test_tree_view(log, output_record):
    board = board_on("tree")
    view = board.tree_panel()
    ui, gap, out = view.children
    depth_label, depth, mid, root_label, root = ui.children
    assert ui.layout.width == "70%" and spacer(mid, "top", "10px") and spacer(gap, "top", "10px")
    assert (root.value, root.min, root.max, root.layout.width) == (0, 0, 6, "20%")
    assert (depth.value, depth.min, depth.max, depth.layout.width) == (3, 1, 5, "20%")
    assert root_label.value == "<p>Display Node ID:</p>" and depth_label.value == "<p>Display Depth:</p>"
    assert (out.layout.justify_content, out.layout.height) == ("space-between", "45%")
    area = out.children[0].children[0]
    assert log.calls() == [("get_tree", (0, 3), {})] and prints(output_record, area) == ["get_tree"]
    depth.value = 5
    root.value = 4
    assert log.calls()[1:] == [("get_tree", (0, 5), {}), ("get_tree", (4, 5), {})]
    root.value = 99
    assert root.value == 6  # the box keeps to the tree's nodes
    new = eb.ExplainDesk()
    board.explain_desk = new
    depth.value = 1
    assert log[-1][1] is new  # the board's desk when the callback runs


def test_tree_view_of_a_single_node(log):
    exp = FakeExperiment({"t": estimator("OxDecisionTreeRegressor", tree_=SimpleNamespace(node_count=1))})
    root = board_on("t", exp).tree_panel().children[0].children[4]
    assert (root.min, root.max) == (0, 0)


# ---------------------------------------------------------------- main effect


def test_main_effect_view(log, output_record):
    exp = FakeExperiment(six_models())
    relu = board_on("relu", exp)
    view = relu.main_effect_panel()
    (label, feature), gap, out = view.children[0].children, view.children[1], view.children[2]
    assert view.layout.width == "45%" and spacer(gap, "top", "10px") and label.value == "Feature:"
    assert feature.options == ("beta", "alpha", "gamma_long_feature_name") and feature.value == "beta"
    assert relu.main_figsize == (8, 8) and log.calls() == [("main_effect", ("beta",), {"figsize": (8, 8)})]
    assert prints(output_record, out) == ["main_effect"]
    # a later view of another family sets the size the older view redraws with
    relu.model = "ebm"
    relu.main_effect_panel()
    assert relu.main_figsize == (8, 6)
    feature.value = "alpha"
    assert log.calls()[-1] == ("main_effect", ("alpha",), {"figsize": (8, 6)})


def test_main_effect_view_without_active_features(log):
    board = board_on("other")
    view = board.main_effect_panel()
    assert type(view) is ipywidgets.Box and view.children == () and log.calls() == []
    assert not hasattr(board, "main_figsize")


# ---------------------------------------------------------------- interaction effect


def test_relu_interaction_view(log, output_record):
    exp = FakeExperiment(six_models())
    board = board_on("relu", exp)
    view = board.interaction_effect_panel()
    pair, gap, out = view.children
    (label1, first), (label2, second) = (labelled.children for labelled in pair.children)
    shown = ("beta", "alpha", "gamma_long_feat")
    assert first.options == second.options == shown and (first.value, second.value) == ("beta", "alpha")
    assert (label1.value, label2.value) == ("Feature 1:", "Feature 2:")
    assert view.layout.width == "45%" and spacer(gap, "top", "10px") and board.inter_figsize == (6, 6)
    assert log.calls() == [("interaction_effect", (), {"feature0": "beta", "feature1": "alpha", "figsize": (6, 6)})]
    second.value = "gamma_long_feat"
    assert log.calls()[-1][2] == {"feature0": "beta", "feature1": "gamma_long_feat", "figsize": (6, 6)}
    board.inter_figsize = (9, 9)  # as a static view would leave it
    first.value = "gamma_long_feat"
    assert log.calls()[-1][2] == {"feature0": "gamma_long_feat", "feature1": "gamma_long_feat", "figsize": (9, 9)}
    assert prints(output_record, out) == ["interaction_effect"]


@pytest.mark.parametrize("active, expect", [(["alpha"], ("alpha", "alpha")), ([], None)])
def test_relu_interaction_view_with_few_features(log, active, expect):
    exp = FakeExperiment(six_models())
    exp.act_fea_lis["relu"] = active
    board = board_on("relu", exp)
    view = board.interaction_effect_panel()
    if expect is None:
        assert type(view) is ipywidgets.Box and view.children == () and view.layout.width == "45%"
        assert log.calls() == [] and not hasattr(board, "inter_figsize")
    else:
        first, second = (labelled.children[1] for labelled in view.children[0].children)
        assert (first.value, second.value) == expect
        assert log.calls()[0][2]["feature0"] == log.calls()[0][2]["feature1"] == "alpha"


@pytest.mark.parametrize("model", ["glm", "tree", "gam"])
def test_no_interaction_view(log, model):
    board = board_on(model)
    board.inter_figsize = (1, 2)
    view = board.interaction_effect_panel()
    assert type(view) is ipywidgets.Box and view.children == () and view.layout.width == "45%"
    assert log.calls() == [] and board.inter_figsize == (1, 2)


@pytest.mark.parametrize("model", ["ebm", "gaminet"])
def test_pair_interaction_view(log, output_record, model):
    board = board_on(model)
    view = board.interaction_effect_panel()
    (label, pair), gap, out = view.children[0].children, view.children[1], view.children[2]
    # Each pair is chosen as its two names and shown as "a x b".
    assert pair.options == (("alpha x beta", ("alpha", "beta")),
                            ("gamma_long_feature_name x alpha", ("gamma_long_feature_name", "alpha")))
    assert pair.value == ("alpha", "beta") and pair.label == pair.tooltip == "alpha x beta"
    assert label.value == "Interaction effect:" and board.inter_figsize == (8, 6)
    assert log.calls() == [("interaction_effect", (), {"feature0": "alpha", "feature1": "beta", "figsize": (8, 6)})]
    pair.value = ("gamma_long_feature_name", "alpha")
    assert log.calls()[-1][2] == {"feature0": "gamma_long_feature_name", "feature1": "alpha", "figsize": (8, 6)}
    assert prints(output_record, out) == ["interaction_effect"]


def test_ebm_pair_positions_come_from_fidx(log):
    exp = FakeExperiment(six_models())
    exp.ravivedir_result_dict["ebm"].interaction_["alpha x beta"]["fidx"] = [3, 1]
    board_on("ebm", exp).interaction_effect_panel()
    assert log.calls()[0][2] == {"feature0": "gamma_long_feature_name", "feature1": "beta", "figsize": (8, 6)}


@pytest.mark.parametrize("model", ["ebm", "gaminet"])
def test_pair_view_without_pairs_or_with_a_single_name(log, output_record, model):
    exp = FakeExperiment(six_models())
    exp.act_inter_lis[model] = []
    out = board_on(model, exp).interaction_effect_panel().children[2]
    assert prints(output_record, out) == ["No interaction effect"] and log.calls() == []
    exp.act_inter_lis[model] = ["alpha"]  # a main-effect name, or an item that is not a pair
    view = board_on(model, exp).interaction_effect_panel()
    assert view.children[0].children[1].options == (("alpha", "alpha"),)
    assert prints(output_record, view.children[2]) == ["No this interaction effect"] and log.calls() == []


# ---------------------------------------------------------------- static global view


@pytest.mark.parametrize("model, kind", [("ebm", "full"), ("gaminet", "full"), ("relu", "full"), ("gam", "gam"),
                                         ("glm", "vi"), ("tree", "vi")])
def test_static_global_view(log, output_record, model, kind):
    exp = FakeExperiment(six_models())
    board = board_on(model, exp, desk=False)
    view = board.global_static_panel("alpha", ("alpha", "beta"))
    desk = board.explain_desk
    assert log.desks() == [desk] and exp.singles == []
    big = (8, 8) if model == "relu" else (8, 6)
    assert board.main_figsize == board.inter_figsize == big
    calls = log.calls()
    assert calls[-2:] == [("main_effect", ("alpha",), {"figsize": big}),
                          ("interaction_effect", ("alpha",), {"feature1": "beta", "figsize": big})]
    assert "get_tree" not in [n for n, _, _ in calls]
    assert spacer(view.children[0], "top", "10px")
    if kind == "vi":
        assert len(view.children) == 2
        return
    top, vi, rule, label, row = view.children
    assert rule.value == "<div class='divider'></div>" and label.children[1].layout.height == "15px"
    assert (row.layout.justify_content, row.layout.height) == ("space-between", "45%")
    left = row.children[0]
    assert left.layout.width == "45%" and prints(output_record, left.children[0]) == ["main_effect"]
    if kind == "gam":
        assert len(row.children) == 1
    else:
        _, gap, right, space = row.children
        assert space is vi.children[-1].children[3] and prints(output_record, right.children[0]) == ["interaction_effect"]


def test_static_global_view_without_a_pair_and_its_effect_on_live_views(log, output_record):
    exp = FakeExperiment(six_models())
    board = board_on("relu", exp)
    live = board.main_effect_panel()
    board.model = "ebm"
    board.global_static_panel(None, None)
    assert log.calls()[-2:] == [("main_effect", (None,), {"figsize": (8, 6)}),
                                ("interaction_effect", ("None", "None"), {"figsize": (8, 6)})]
    static_desk = board.explain_desk
    live.children[0].value = "alpha"
    assert log[-1][1] is static_desk and log[-1][3] == {"figsize": (8, 6)}
    with pytest.raises(IndexError, match=r"^bi_features must be None or a pair of feature names, got \(\)$"):
        board.global_static_panel("beta", ())
    assert board.explain_desk is static_desk  # refused before any work
    board.global_static_panel("beta", None)
    assert board.explain_desk is not static_desk  # a second call, a new desk, kept


def test_static_global_view_of_an_all_zero_glm(log):
    exp = FakeExperiment({"glm": estimator("GLMRegressor", coef_=np.zeros(3))})
    view = board_on("glm", exp, desk=False).global_static_panel("alpha", None)
    assert type(view) is ipywidgets.Box and [w.value for w in view.children] == [ZERO]
    assert [n for n, _, _ in log.calls()][-2:] == ["main_effect", "interaction_effect"]


def test_static_global_view_of_an_unknown_model_changes_nothing(log):
    board = board_on("nope", desk=False)
    with pytest.raises(ValueError, match=r"^No model named 'nope' is registered; the registered models are \["):
        board.global_static_panel("a", None)
    assert not hasattr(board, "explain_desk") and log == []


# ---------------------------------------------------------------- local tab


@pytest.mark.parametrize("model, width, centered", [("relu", "70%", True), ("glm", "60%", True)])
def test_local_tab_with_the_centered_box(log, output_record, model, width, centered):
    board = board_on(model, FakeExperiment(six_models(), n_rows=25))
    tab = board.local_panel()
    name, row, gap, out_box = tab.children
    assert name.value == "<h4>Local Exact Ravivedirability:</h4>" and spacer(gap, "top", "10px")
    assert tab.layout.justify_content == "space-between"
    label, g1, index, g2, c_label, check = row.children
    assert (row.layout.width, row.layout.align_items) == (width, "center")
    assert label.value == "<p>Sample Index:</p>" and c_label.value == "<p>Centered:</p>"
    assert spacer(g1, "right", "5px") and spacer(g2, "right", "10px")
    assert (index.value, index.min, index.max, index.layout.width) == (0, 0, 24, "30%")
    assert check.value is True and check.indent is False
    assert out_box.layout.width == "45%"
    assert log.calls() == [("fi_local", (0,), {"centered": True})]
    check.value = False
    index.value = 7
    assert log.calls()[1:] == [("fi_local", (0,), {"centered": False}), ("fi_local", (7,), {"centered": False})]
    assert prints(output_record, out_box.children[0]) == ["fi_local"]


def test_local_tab_of_a_glm_whose_coefficients_cancel(log):
    """[1.0, -1.0] sums to zero but is no all-zero model: it gets its local explanation."""
    exp = FakeExperiment(six_models(coef=(1.0, -1.0)))
    tab = board_on("glm", exp).local_panel()
    assert type(tab) is ipywidgets.VBox and log.calls() == [("fi_local", (0,), {"centered": True})]
    static = board_on("glm", exp).local_static_panel(3)
    assert type(static) is ipywidgets.VBox and log.calls()[-1] == ("fi_local", (3,), {})


def test_local_views_of_an_all_zero_glm(log):
    exp = FakeExperiment({"glm": estimator("GLMClassifier", coef_=np.zeros((1, 4)))})
    board = board_on("glm", exp, desk=False)
    for box in (board.local_panel(), board.local_static_panel(0)):
        assert type(box) is ipywidgets.Box and [w.value for w in box.children] == [ZERO]
    assert log == [] and not hasattr(board, "explain_desk")


@pytest.mark.parametrize("model, view", [("tree", "get_local_tree"), ("gam", "fi_local")])
def test_local_tab_with_the_index_only(log, output_record, model, view):
    board = board_on(model)
    tab = board.local_panel()
    name, row, gap, out = tab.children
    assert len(row.children) == 3 and (row.layout.width, row.layout.align_items) == ("50%", "center")
    area = out if model == "tree" else out.children[0]
    assert type(area) is ipywidgets.Output
    if model == "gam":
        assert out.layout.width == "45%"
    expected = {} if model == "tree" else {"centered": True}
    assert log.calls() == [(view, (0,), expected)]
    row.children[2].value = 3
    assert log.calls()[-1] == (view, (3,), expected) and prints(output_record, area) == [view]


@pytest.mark.parametrize("model", ["ebm", "gaminet", "other"])
def test_local_tab_with_two_views(log, output_record, model):
    board = board_on(model, platform="colab")
    tab = board.local_panel()
    row, gap, graphs = tab.children
    assert len(row.children) == 3 and spacer(gap, "top", "10px") and tab.layout.justify_content == "space-between"
    left, g, right, space = graphs.children
    assert (graphs.layout.justify_content, graphs.layout.height) == ("space-between", "36%")
    assert spacer(g, "right", "30px") and space.layout.width == "18%"
    assert left.children[0].value == '<h4 style="margin-bottom: 0px">Local Feature Importance:</h4>'
    assert right.children[0].value == '<h4 style="margin-bottom: 0px">Local Effect Importance:</h4>'
    assert left.layout.width == right.layout.width == "36%"
    assert log.calls() == [("fi_local", (0,), {"centered": True}), ("ei_local", (0,), {})]
    row.children[2].value = 5
    assert log.calls()[2:] == [("fi_local", (5,), {"centered": True}), ("ei_local", (5,), {})]
    assert prints(output_record, left.children[2].children[0]) == ["fi_local"]
    assert prints(output_record, right.children[2].children[0]) == ["ei_local"]


def test_local_tab_reads_family_and_desk_at_run_time(log):
    exp = FakeExperiment(six_models())
    board = board_on("gam", exp)
    tab = board.local_panel()
    new = eb.ExplainDesk()
    board.explain_desk = new
    board.model = "tree"
    tab.children[1].children[2].value = 2
    assert log[-1][0] == "get_local_tree" and log[-1][1] is new


# ---------------------------------------------------------------- static local view


@pytest.mark.parametrize("model, two", [("relu", False), ("glm", False), ("tree", False), ("gam", False),
                                        ("ebm", True), ("gaminet", True), ("other", True)])
def test_static_local_view(log, output_record, model, two):
    exp = FakeExperiment(six_models())
    board = board_on(model, exp, platform="colab", desk=False)
    view = board.local_static_panel(idx=4)
    assert log.desks() == [board.explain_desk] and exp.singles == []
    assert view.layout.justify_content == "space-between"
    if not two:
        name, gap, out = view.children
        assert view.layout.width == "50%" and name.value == "<h4>Local Exact Ravivedirability:</h4>"
        assert log.calls() == [("fi_local", (4,), {})] and prints(output_record, out) == ["fi_local"]
        return
    (graphs,) = view.children
    left, g, right, space = graphs.children
    assert graphs.layout.justify_content == "space-between" and graphs.layout.height is None
    assert left.layout.width == right.layout.width == "100%" and space.layout.width == "18%"
    assert log.calls() == [("fi_local", (4,), {}), ("ei_local", (4,), {})]
    assert prints(output_record, left.children[2]) == ["fi_local"]
    assert prints(output_record, right.children[2]) == ["ei_local"]


def test_static_local_view_replaces_the_desk_of_live_tabs(log):
    exp = FakeExperiment(six_models())
    board = board_on("ebm", exp)
    tab = board.local_panel()
    board.local_static_panel(1)
    first = board.explain_desk
    board.local_static_panel(2)
    assert board.explain_desk is not first
    tab.children[0].children[2].value = 9
    assert log[-1][1] is board.explain_desk and log[-1][2] == (9,)


def test_static_local_view_fails_in_its_area_outside_a_kernel(log):
    log.raises["fi_local"] = IndexError("sample 99")
    with pytest.raises(IndexError, match="sample 99"):
        board_on("ebm", desk=False).local_static_panel(99)


# ---------------------------------------------------------------- LLM summary


def test_llm_tab(log, output_record):
    board = board_on("relu")
    row = board.llm_panel()
    plot, gap, table = row.children
    assert (row.layout.justify_content, row.layout.width) == ("space-around", "90%") and row._dom_classes == ()
    assert spacer(gap, "right", "1px")
    assert log.calls() == [("llm_df", (), {}), ("llm_violin", (), {})]
    assert prints(output_record, table) == ["llm_df"] and prints(output_record, plot) == ["llm_violin"]
    # The figure keeps its drawn width up to half the row; the long table takes the rest and scrolls.
    assert (plot.layout.flex, plot.layout.max_width) == ("0 0 auto", "50%")
    assert (table.layout.flex, table.layout.min_width, table.layout.overflow) == ("1 1 0%", "0", "auto")


@pytest.mark.parametrize("error", [RuntimeError("no llm"), ValueError("bad"), AttributeError("summary")])
def test_llm_tab_falls_back_on_an_exception(log, error):
    log.raises["llm_violin"] = error
    fallback = board_on("relu").llm_panel()
    assert type(fallback) is ipywidgets.Box and [w.value for w in fallback.children] == ["Not supported"]
    assert type(fallback.children[0]) is ipywidgets.HTML


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_llm_tab_lets_interrupts_through(log, error):
    log.raises["llm_df"] = error()
    with pytest.raises(error):
        board_on("relu").llm_panel()


def test_llm_static_view(log):
    exp = FakeExperiment(six_models())
    board = board_on("relu", exp)
    old = board.explain_desk
    row = board.llm_static_panel()
    assert board.explain_desk is not old and type(row) is ipywidgets.HBox and exp.singles == []
    log.raises["llm_df"] = RuntimeError("x")
    fallback = board.llm_static_panel()
    assert type(fallback) is ipywidgets.Box and board.explain_desk is log.desks()[-1]


# ---------------------------------------------------------------- real models


REAL_FAST = {"reludnn": {"max_epochs": 10}, "ebm": {"max_rounds": 50, "interactions": 2},
             "gaminet": {"max_epochs": [50, 50], "interact_num": 2}, "gam": {"max_rounds": 50}}


@pytest.fixture(scope="module")
def real():
    """An experiment holding one trained model of each family and a plain linear model."""
    import pandas as pd
    from sklearn.linear_model import LinearRegression

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(0)
    n = 240
    x = rng.uniform(-1, 1, size=(n, 3))
    region = rng.choice(["north", "south", "west"], n)
    y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + (region == "north") + 0.1 * rng.normal(size=n)
    frame = pd.DataFrame({"alpha": x[:, 0], "beta": x[:, 1], "region": region, "gamma": x[:, 2], "y": y})
    e = Experiment(DataSet(frame, "y"))
    e.model_list = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
    e.model_config = e.model_config_setting(REAL_FAST)
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key + "_m"] = entry
        e.singlerun(key + "_m")
        e.register_model(entry["pipeline"], name=key + "_m")
    e.register_model(LinearRegression().fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx]), "plain")
    return e


def test_experiment_serves_what_the_board_reads(real):
    names = list(real.registered_pipeline)
    assert names == ["glm_m", "gam_m", "tree_m", "reludnn_m", "ebm_m", "gaminet_m", "plain"]
    pipe = real.registered_pipeline["glm_m"]
    feature_names = pipe.get_feature_names()
    assert [feature_names[i] for i in real.data.cfeature_index_list] == ["region"]
    assert real._get_model_name(real.registered_pipeline["reludnn_m"]) == "reludnn"
    assert real.registered_pipeline["tree_m"].estimator.tree_.node_count >= 1
    assert real.data.x.shape[0] == 240 and real.data.truncated_columns_dict_15["gamma"] == "gamma"
    for name in names:
        real.ravivedir_single(name)
        assert name in real.ravivedir_result_dict
        assert isinstance(real.act_fea_lis[name], list) and isinstance(real.act_inter_lis[name], list)
    # Each pair kept under its two names, listed as "a x b".
    ebm = real.ravivedir_result_dict["ebm_m"]
    for key, pair in real.inter_effect_trunc_dict["ebm_m"].items():
        a, b = (ebm.feature_names_[i] for i in ebm.interaction_[key]["fidx"])
        assert key == (a, b) and pair == f"{a} x {b}" and pair in real.act_inter_lis["ebm_m"]
    net = real.ravivedir_result_dict["gaminet_m"]
    for key, pair in real.inter_effect_trunc_dict["gaminet_m"].items():
        assert net[key]["type"] == "pairwise" and key == (net[key]["feature_name1"], net[key]["feature_name2"])
        assert pair == f"{net[key]['feature_name1']} x {net[key]['feature_name2']}"


X_NAMES = ["width x height", "plain x", "x température °C"]


@pytest.fixture(scope="module")
def x_named():
    """EBM and GAMINet fitted on features whose names hold " x " and so join ambiguously."""
    import pandas as pd

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(1)
    x = rng.uniform(-1, 1, size=(240, 3))
    frame = pd.DataFrame(x, columns=X_NAMES).assign(y=x[:, 0] * x[:, 1] + x[:, 1] * x[:, 2] + x[:, 0] * x[:, 2])
    e = Experiment(DataSet(frame, "y"))
    e.model_list = ["ebm", "gaminet"]
    e.model_config = e.model_config_setting({"ebm": {"max_rounds": 50, "interactions": 3},
                                             "gaminet": {"max_epochs": [50, 50], "interact_num": 3}})
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key] = entry
        e.singlerun(key)
        e.register_model(entry["pipeline"], name=key)
    return e


@pytest.mark.parametrize("model", ["ebm", "gaminet"])
def test_pair_view_draws_the_two_names_chosen_whatever_they_hold(output_record, x_named, model):
    board = ExplainBoard(x_named, model)
    board.explain_desk = eb.ExplainDesk(experiment=x_named, model=model)
    view = board.interaction_effect_panel()
    pair, out = view.children[0].children[1], view.children[2]
    assert pair.options and all(label == f"{a} x {b}" and {a, b} <= set(X_NAMES) for label, (a, b) in pair.options)
    for label, (a, b) in pair.options:
        pair.value = (a, b)
        assert pair.tooltip == label
        (fig,) = [v for k, v in output_record[out] if k == "show"]
        ax = fig.axes[0]
        assert (ax.get_xlabel(), ax.get_ylabel()) == (a, b) and ax.get_title().startswith(label)
    plt.close("all")


def test_board_on_real_models_with_the_recording_desk(log, output_record, real):
    board = ExplainBoard(real)
    card = board.explain_board()
    select, _, area = card.children
    assert select.options == ("Select Model", "glm_m", "gam_m", "tree_m", "reludnn_m", "ebm_m", "gaminet_m")
    for model in select.options[1:]:
        del log[:]
        select.value = model
        _, frame = frame_parts(output_record, area)
        toggle = frame.children[0]
        assert len(toggle.options) == (3 if model == "reludnn_m" else 2)
        names = log.names()
        assert names[0] == "init" and "fi" in names
        if model in ("ebm_m", "gaminet_m"):
            pairs = real.act_inter_lis[model]
            inter = [k for n, _, _, k in log if n == "interaction_effect"]
            if pairs:
                f0, f1 = pairs[0].split(" x ")
                assert inter == [{"feature0": f0, "feature1": f1, "figsize": (8, 6)}]
        if model == "tree_m":
            assert ("get_tree", (0, 3), {}) in log.calls() and ("get_local_tree", (0,), {}) in log.calls()


def areas(widget):
    """The Output areas of a widget tree, depth first."""
    if isinstance(widget, ipywidgets.Output):
        return [widget]
    return [a for child in getattr(widget, "children", ()) for a in areas(child)]


def drawn(record, widget):
    """The kinds of what each Output area of the tree holds."""
    return [record.kinds(a) for a in areas(widget)]


@pytest.mark.skipif(not hasattr(eb.ExplainDesk, "fi"), reason="the interpretation desk has not landed")
def test_board_on_real_models_with_the_real_desk(output_record, real):
    board = ExplainBoard(real)
    card = board.explain_board()
    select, _, area = card.children
    for model in select.options[1:]:
        select.value = model
        _, frame = frame_parts(output_record, area)
        toggle, _, tab_area = frame.children
        (_, global_tab), = output_record[tab_area]
        shown = drawn(output_record, global_tab)
        # every view drew or printed something; a GAM's importance block has an empty right column
        assert shown[0] == ["show"] and [k for k in shown if not k] == ([[]] if model == "gam_m" else []), \
            (model, shown)
        if model == "glm_m":
            ui, plot_row = global_tab.children[1].children
            ui.children[2].children[1].value = "region"
            assert output_record.kinds(plot_row.children[2].children[0]) == ["show"]
        if model == "tree_m":
            ui, _, plot_row = global_tab.children[1].children
            ui.children[1].value = 2
            assert output_record.kinds(plot_row.children[0].children[0]) == ["show"]
        if model == "ebm_m":
            controls, _, out0 = global_tab.children[4].children[0].children
            feature = controls.children[1]
            before = output_record[out0]
            feature.value = feature.options[-1]
            assert output_record.kinds(out0) == ["show"] and output_record[out0] != before
        toggle.value = LOCAL
        (_, local_tab), = output_record[tab_area]
        assert all("show" in kinds for kinds in drawn(output_record, local_tab)), model
        two_views = model in ("ebm_m", "gaminet_m")
        index = local_tab.children[0 if two_views else 1].children[2]
        index.value = 5
        assert all(kinds == ["show"] for kinds in drawn(output_record, local_tab)), model
        if model == "reludnn_m":
            toggle.value = LLM
            (_, llm_tab), = output_record[tab_area]
            violin, _, table = llm_tab.children
            assert output_record.kinds(violin) == ["show"] and output_record.kinds(table) == ["display"]
        plt.close("all")

    board.model = "ebm_m"
    static = board.global_static_panel(real.act_fea_lis["ebm_m"][0], None)
    kinds = drawn(output_record, static)
    assert kinds[-2:] == [["show"], ["print"]] and all(kinds)
    local = board.local_static_panel(3)
    assert drawn(output_record, local) == [["show"], ["show"]]
    board.model = "reludnn_m"
    row = board.llm_static_panel()
    assert [output_record.kinds(a) for a in (row.children[0], row.children[2])] == [["show"], ["display"]]


# ---------------------------------------------------------------- style sheet


def test_board_and_static_panels_show_the_style_sheet_before_anything_else(log, monkeypatch, is_style_sheet):
    shown = []
    monkeypatch.setattr(eb, "display", shown.append)
    exp = FakeExperiment(six_models())
    board = ExplainBoard(exp)
    card = board.explain_board()
    assert len(shown) == 1 and is_style_sheet(shown[0])
    card.children[0].value = "relu"  # the card's first own display: the progress row
    assert type(shown[1]) is ipywidgets.HBox and not any(is_style_sheet(w) for w in shown[1:])
    board.explain_board()  # built again: shown again, for an output cleared since
    assert is_style_sheet(shown[-1])
    for build in (lambda: board.global_static_panel("alpha", ("alpha", "beta")),
                  lambda: board.local_static_panel(0), board.llm_static_panel):
        start = len(shown)
        build()
        assert is_style_sheet(shown[start])


# ---------------------------------------------------------------- long feature names


LONG = [f"numeric_measurement_recorded_for_item_{i:02d}" for i in range(6)]  # 40 characters, apart at the end


@pytest.fixture(scope="module")
def long_named():
    """An experiment over six features of 40-character names that differ only at the end,
    with a GLM, an EBM of two pairs, a ReLU network and a tree."""
    import pandas as pd

    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(1)
    x = rng.uniform(-1, 1, size=(240, 6))
    frame = pd.DataFrame(x, columns=LONG).assign(y=np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.normal(size=240))
    e = Experiment(DataSet(frame, "y"))
    e.model_list = ["glm", "ebm", "reludnn", "tree"]
    e.model_config = e.model_config_setting(REAL_FAST)
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key] = entry
        e.singlerun(key)
        e.register_model(entry["pipeline"], name=key)
    return e


def labels(drop):
    return [label for label, _ in drop.options]


def test_long_names_are_fitted_to_their_boxes_and_whole_in_values_and_tooltip(output_record, long_named):
    long_named.ravivedir_single("ebm")
    board = board_on("ebm", long_named)
    label, feature = board.main_effect_panel().children[0].children
    assert label.value == "Feature:" and feature.description == ""
    # A 40-character name fits the feature box of a 45% column whole.
    assert list(feature.options) == long_named.act_fea_lis["ebm"] and feature.tooltip == feature.value
    feature.value = feature.options[-1]
    assert feature.tooltip == feature.options[-1]

    # A pair does not: each side keeps its head and its end, both within the room beside the label.
    pair = board.interaction_effect_panel().children[0].children[1]
    assert [" x ".join(v) for _, v in pair.options] == long_named.act_inter_lis["ebm"] and len(pair.options) == 2
    room = 0.45 * 1178 - text_px("Interaction effect:") - 8 - 30
    for text, names in pair.options:
        assert "\u2026" in text and text_px(text) <= room < text_px(" x ".join(names)), (text, room)
        for side, whole in zip(text.split(" x "), names):
            head, _, tail = side.partition("\u2026")
            assert whole.startswith(head) and whole.endswith(tail) and len(tail) >= len(head) >= 5, side
    assert len({text for text, _ in pair.options}) == 2 and pair.tooltip == " x ".join(pair.value)
    pair.value = pair.options[1][1]
    assert pair.tooltip == " x ".join(pair.options[1][1])
    plt.close("all")


@pytest.mark.parametrize("widget_size", ["45%", "12%", "1px", "wide", "nan%", "1e300px"])
def test_pair_labels_fit_any_column_the_board_is_given(output_record, long_named, widget_size):
    # A column too narrow for any character leaves each side its mark, a wide one the whole
    # names; an unreadable size is taken as the board's own.
    long_named.ravivedir_single("ebm")
    board = board_on("ebm", long_named)
    board.widget_size = widget_size
    pair = board.interaction_effect_panel().children[0].children[1]
    options = list(pair.options)
    for text, names in options:
        for side, whole in zip(text.split(" x "), names):
            head, mark, tail = side.partition("\u2026")
            assert (mark and whole.startswith(head) and whole.endswith(tail)) or side == whole, (widget_size, text)
    if widget_size == "1e300px":
        assert [text for text, _ in options] == long_named.act_inter_lis["ebm"]
    if widget_size in ("45%", "wide", "nan%"):
        assert all("\u2026" in text for text, _ in options)
    if widget_size == "1px":
        assert all(text == "\u2026 x \u2026" for text, _ in options)
    plt.close("all")


def test_short_names_stay_plain_options_with_the_tooltip(log):
    board = board_on("ebm", FakeExperiment(six_models()))
    label, feature = board.main_effect_panel().children[0].children
    assert feature.options == ("beta", "alpha", "gamma_long_feature_name") and feature.tooltip == "beta"
    feature.value = "gamma_long_feature_name"
    assert feature.tooltip == "gamma_long_feature_name"
    assert log.calls()[-1][1] == ("gamma_long_feature_name",)


def picture_widening(fig):
    """The inline picture's width (the figure cropped to its ink) over the figure's drawn width:
    a long label that runs past the figure widens the picture, and so shrinks its text as shown."""
    fig.canvas.draw()
    ink = fig.get_tightbbox(fig.canvas.get_renderer())
    return (ink.width + 0.2) / fig.get_size_inches()[0]


@pytest.mark.parametrize("model", ["glm", "ebm", "reludnn", "tree"])
def test_long_names_draw_no_warning_and_no_text_past_the_figure(output_record, long_named, model):
    import warnings

    board = ExplainBoard(long_named)
    select, _, area = board.explain_board().children
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        select.value = model
        _, frame = frame_parts(output_record, area)
        toggle, _, tab_area = frame.children
        toggle.value = LOCAL
    assert [str(w.message) for w in caught] == []
    figures = [fig for a in areas(frame) + areas(output_record[tab_area][0][1])
               for kind, fig in output_record[a] if kind == "show"]
    assert figures
    # The tree diagram is shown at its drawn size in a scrolling area; every other figure fits its own size.
    for fig in figures:
        if model != "tree" or fig.get_size_inches()[0] < 20:
            assert picture_widening(fig) <= 1.3, [ax.get_title() for ax in fig.axes]
    plt.close("all")
