"""ModelTrainingPanel and ModelParameterPanel driven headless through their widgets, on a
recording experiment and on the experiment of orvex.workflow.experiment."""
import gc
import html
import inspect
import weakref
from types import SimpleNamespace

import ipywidgets
import pandas as pd
import pytest

from orvex.dashboard import estimator_board as eb
from orvex.dashboard.estimator_board import ModelParameterPanel, ModelTrainingPanel
from widget_tree import DROPDOWN_CHROME, LABEL_GAP, text_px

FEATURES = ["a", "b", "c", "d"]
SCORING = {"MSE": {}, "R2": {}}


# ---------------------------------------------------------------- a recording experiment

class Pipe:
    def __init__(self, key, names=FEATURES):
        self.key = key
        self.names = names

    def get_feature_names(self):
        return list(self.names)


class RecordingExperiment:
    """Records the board's calls; trains by name, failing for the names in `fail`."""

    def __init__(self, fail=(), rank_fail=False):
        self.calls = []
        self.custom_model_dict = {}
        self.registered_model_list = []
        self.model_dict = {"gaminet": {"pipeline": Pipe("gaminet")}}
        self.fail = set(fail)
        self.rank_fail = rank_fail
        self.trained = []

    def model_config_setting(self, config):
        self.calls.append(("model_config_setting", config))
        return {"configured": config}

    def model_prepare(self):
        self.calls.append(("model_prepare", list(self.model_list)))
        return {key: {"pipeline": Pipe(key)} for key in self.model_list}

    def singlerun(self, name):
        self.calls.append(("singlerun", name))
        print("training", name)
        if name in self.fail:
            raise RuntimeError(f"{name} diverged")
        self.trained.append(name)

    def get_leaderboard(self, metric):
        self.calls.append(("get_leaderboard", metric))
        if self.rank_fail and len(self.trained) > 1:
            raise ValueError("ranking failed" if self.rank_fail is True else self.rank_fail)
        return pd.DataFrame({"Model": list(self.trained), metric: range(len(self.trained))})

    def register_model(self, pipeline, name):
        self.calls.append(("register_model", pipeline, name))
        if name.startswith("taken"):
            raise ValueError(f"A model named {name!r} is <already> registered.")
        self.registered_model_list.append(name)

    def get_Regboard(self, metric):
        self.calls.append(("get_Regboard", metric))
        return pd.DataFrame({"Model": list(self.registered_model_list)})

    def names(self):
        return [c[0] for c in self.calls]


def forms():
    """Three families: a plain one, one with a hidden parameter, and the converted texts."""
    return {
        "glm": {"fit_intercept": ["Dropdown", [True, [True, False]], "Intercept"],
                "alpha": ["BoundedFloatText", [0.5, 0.0, 1.0], "Alpha"]},
        "tree": {"max_depth": ["BoundedIntText", [3, 1, 12], "Max depth"],
                 "hidden": ["BoundedIntText", [1, 0, 5], ""]},
        "gaminet": {"mono_increasing_list": ["Text", ["", "positions"], "Increasing"],
                    "mono_decreasing_list": ["Text", ["", "positions"], "Decreasing"],
                    "subnet_size_main_effect": ["Text", ["[20,]", ""], "Subnet1"],
                    "subnet_size_interaction": ["Text", ["[20, 20]", ""], "Subnet2"],
                    "max_epochs": ["Text", ["100,200", ""], "Epochs"],
                    "learning_rates": ["Text", ["0.01,0.001", ""], "Learning rates"],
                    "interact_num": ["BoundedIntText", [10, 0, 100], "Interactions"]},
    }


NAMES = {"glm": "GLM", "tree": "Tree", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}


@pytest.fixture(autouse=True)
def no_colab(monkeypatch):
    calls = []
    monkeypatch.setattr(eb, "expand_colab_cell_height", lambda platform: calls.append(platform))
    return calls


class Board:
    """A built training card and its parts, found by their places in the card."""

    def __init__(self, record, panel):
        self.record = record
        self.panel = panel
        self.experiment = panel.experiment
        self.card = panel.train_all_panel()
        (self.model_config, _, self.board_out, self.prog_out, self.cap_out, _, _, _, self.reg_out, _,
         self.reg_cap_out, self.reg_board_out) = self.card.children
        left, right = self.model_config.children
        _, self.list_box, self.train_but = left.children
        self.config_output = right.children[0]
        (self.metric, self.run_button), = [w.children for k, w in record[self.train_but]]

    def rows(self):
        return {row.children[0].description: row.children for row in self.list_box.children}

    def tick(self, *display_names):
        for name in display_names:
            self.rows()[name][0].value = True

    def form(self, display_name):
        """The family's form, opened with its gear (and closed again)."""
        gear = self.rows()[display_name][1]
        gear.click()
        (kind, form), = self.record[self.config_output]
        gear.click()
        return form

    def name_box(self, display_name):
        return self.form(display_name).children[1].children[0].children[1]

    def inputs(self, display_name):
        labels, inputs = self.form(display_name).children[1].children[2].children
        return {label.value[:-1]: w for label, w in zip(labels.children, inputs.children)}

    def run(self):
        self.run_button.click()

    def register_row(self):
        (kind, row), = self.record[self.reg_out]
        return row.children

    def register(self, name):
        drop, button = self.register_row()
        drop.value = name
        button.click()

    def shown(self, area):
        return [w.value for k, w in self.record[area]]


def make_board(record, experiment=None, platform="jupyter", items=None, keys=None):
    experiment = experiment if experiment is not None else RecordingExperiment()
    items = forms() if items is None else items
    names = {key: NAMES.get(key, key) for key in items}
    return Board(record, ModelTrainingPanel(platform, experiment, SimpleNamespace(scoring=SCORING),
                                            list(items) if keys is None else keys, names, items))


def note(text, signal="info"):
    return f"<p class='notification {signal}'>{text}</p>"


@pytest.fixture
def board(output_record):
    return make_board(output_record)


def config_of(board):
    return [c[1] for c in board.experiment.calls if c[0] == "model_config_setting"][-1]


# ---------------------------------------------------------------- module and constructor

def test_module_binds_its_names_in_order_and_creates_real_classes():
    names = list(vars(eb))
    bound = ["widgets", "display", "clear_output", "HTML", "OxWidget", "expand_colab_cell_height", "json",
             "ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel"]
    assert [n for n in names if n in bound] == bound
    assert eb.widgets is ipywidgets and eb.json is __import__("json")
    for cls in (ModelParameterPanel, ModelTrainingPanel):
        assert type(cls) is type and cls.__module__ == "orvex.dashboard.estimator_board"
    assert str(inspect.signature(ModelTrainingPanel)) == (
        "(platform=None, experiment=None, DataSet=None, model_lis=[], model_name_list=[], model_item={})")
    assert str(inspect.signature(ModelParameterPanel)) == "(model_name='', parameter_dict={})"
    assert [n for n in vars(ModelTrainingPanel) if not n.startswith("__")] == [
        "register_panel", "train_register_panel", "train_box_panel", "train_all_panel"]
    methods = [n for n in vars(ModelParameterPanel) if not n.startswith("__")]
    assert methods[:2] == ["widget_render", "train_panel"] and methods[2:] in ([], ["tune_panel"])


def test_constructor_stores_shares_its_defaults_and_fetches_no_icon_font(no_colab, monkeypatch):
    shown = []
    monkeypatch.setattr(eb, "display", shown.append)
    a, b = ModelTrainingPanel(), ModelTrainingPanel()
    assert (a.experiment, a.DataSet, a.platform) == (None, None, None)
    assert a.model_item == {} and a.model_lis == [] and a.model_name_list == []
    assert a.model_item is b.model_item and a.model_lis is b.model_lis and a.model_name_list is b.model_name_list
    assert not hasattr(a, "last_but") and not hasattr(a, "config_compare") and not hasattr(a, "model_name_config")
    exp, items = object(), {}
    c = ModelTrainingPanel("colab", exp, model_item=items)
    assert (c.platform, c.experiment, c.model_item is items) == ("colab", exp, True)
    assert no_colab == [None, None, "colab"]
    # The gear's icon font comes with the front end's widget manager: no style sheet from
    # another host, so a board on a machine without internet is complete.
    assert shown == []


# ---------------------------------------------------------------- widget_render

@pytest.mark.parametrize("entry, kind, settings", [
    (["BoundedIntText", [5, 0, 100]], ipywidgets.BoundedIntText, {"value": 5, "min": 0, "max": 100}),
    (["BoundedFloatText", [0.01, 0, 1.0]], ipywidgets.BoundedFloatText, {"value": 0.01, "min": 0, "max": 1.0}),
    (["Text", ["[40, 40]", "sizes"]], ipywidgets.Text, {"value": "[40, 40]", "placeholder": "sizes"}),
    (["Dropdown", ["b", ["a", "b"]]], ipywidgets.Dropdown, {"value": "b", "options": ("a", "b")}),
    (["BoundedIntText", [5, 0, 100, "ignored"], "Entry name"], ipywidgets.BoundedIntText, {"value": 5}),
])
def test_widget_render_makes_each_kind(entry, kind, settings):
    panel = ModelParameterPanel()
    w = panel.widget_render(entry, "Min:")
    assert type(w) is kind and w.description == "Min:" and w.disabled is False
    assert w.style.description_width == "initial" and w.layout.width == "auto"
    assert {k: getattr(w, k) for k in settings} == settings
    other = panel.widget_render(lis=entry, describe="")
    assert other is not w and other.layout is not w.layout and other.description == ""
    if kind is not ipywidgets.Dropdown:
        w.value = other.value if kind is ipywidgets.Text else 7 if kind is ipywidgets.BoundedIntText else 0.5
        assert other.value == settings["value"]


def test_widget_render_refuses_nothing_but_builds_nothing_for_other_kinds():
    panel = ModelParameterPanel()
    assert panel.widget_render(["Checkbox", [True]], "") is None
    assert panel.widget_render(["text", ["a", "b"]], "") is None
    with pytest.raises(IndexError):
        panel.widget_render(["BoundedIntText"], "")
    with pytest.raises(IndexError):
        panel.widget_render(["BoundedIntText", [1, 0]], "")


# ---------------------------------------------------------------- train_panel

def test_parameter_panel_stores_its_arguments_and_shares_the_default_dict():
    a, b = ModelParameterPanel(), ModelParameterPanel("m")
    assert a.parameter_dict is b.parameter_dict and a.model_name == ""
    entry = {}
    assert ModelParameterPanel("x", entry).parameter_dict is entry


def test_train_panel_builds_the_customize_form():
    entry = {"p1": ["BoundedIntText", [3, 1, 9], "Depth"], "p2": ["Text", ["x", "hint"], ""],
            "p3": ["Dropdown", [1, [1, 2]], "Depth"], "p4": ["BoundedFloatText", [0.1, 0, 1], "Rate"]}
    form, name, inputs = ModelParameterPanel("Tree", entry).train_panel()
    title, content = form.children
    assert title.value == "<h4 style='margin: 10px 0px;'>Customize Model</h4>"
    assert (form.layout.display, form.layout.flex_flow, form.layout.width) == ("flex", "column", "100%")
    assert "inner-card" in content._dom_classes and content.layout.width == "auto"
    name_row, divider, config = content.children
    assert divider.value == "<div class='divider'></div>"
    label_box, name_box = name_row.children
    assert label_box.children[0].value == "Model name:" and label_box.layout.width == "155px"
    assert name_box is name and name.value == "Tree" and name.placeholder == "Input name"
    assert name.layout.width == "65%" and name.description == ""
    labels, widgets = config.children
    assert [w.value for w in labels.children] == ["Depth:", "Rate:"]
    # Two entries with one label: one row, in the first one's place, holding the later input.
    assert list(inputs) == ["Depth", "Rate"] and list(widgets.children) == list(inputs.values())
    assert type(inputs["Depth"]) is ipywidgets.Dropdown and inputs["Rate"].value == 0.1
    assert (labels.layout.width, widgets.layout.width, config.layout.width) == ("155px", "65%", "99%")
    again = ModelParameterPanel("Tree", entry).train_panel()
    assert again[1] is not name and again[2]["Rate"] is not inputs["Rate"]


def test_train_panel_with_no_labelled_entry_and_bad_specs():
    form, name, inputs = ModelParameterPanel(parameter_dict={"p": ["Text", ["", ""], ""]}).train_panel()
    assert inputs == {} and name.value == ""
    assert [len(c.children) for c in form.children[1].children[2].children] == [0, 0]
    with pytest.raises(AttributeError):
        ModelParameterPanel("m", None).train_panel()
    with pytest.raises(IndexError):
        ModelParameterPanel("m", {"p": ["Text", ["", ""]]}).train_panel()


# ---------------------------------------------------------------- the card, the list, the gears

@pytest.mark.parametrize("platform, width, css", [
    ("colab", "80%", "register-btn-colab"), ("jupyter", "99%", "register-btn"),
    (None, "99%", "register-btn"), ("Colab", "99%", "register-btn"),
])
def test_card_layout_by_platform(output_record, platform, width, css):
    b = make_board(output_record, platform=platform)
    assert "card" in b.card._dom_classes and len(b.card.children) == 12
    assert b.model_config.layout.width == width
    assert css in b.reg_out._dom_classes and len(b.reg_out._dom_classes) == 1
    kids = b.card.children
    assert [kids[i].value for i in (1, 5, 6, 7, 9)] == [
        "<div style='margin-top: 20px'></div>", "<div style='margin-top: 15px'></div>",
        "<div class='divider'></div>", "<h4 style='margin-top: 0px;'>Register Trained Model</h4>",
        "<div style='margin-top: 10px'></div>"]
    left, right = b.model_config.children
    assert left.layout.width == "50%" and right.layout.width == "48%"
    assert "fix-config-from-overflow" in right._dom_classes
    assert "list" in b.list_box._dom_classes and b.list_box.layout.width == "99%"
    areas = [b.board_out, b.prog_out, b.cap_out, b.reg_out, b.reg_cap_out, b.reg_board_out, b.train_but]
    assert all(type(a) is ipywidgets.Output for a in areas) and len({id(a) for a in areas}) == 7


def test_run_row_and_register_row(board):
    assert board.metric.options == ("MSE", "R2") and board.metric.value == "MSE"
    assert board.metric.description == "Rank Metric:" and board.metric.layout.width == "55%"
    assert board.run_button.description == "RUN" and "obtn" in board.run_button._dom_classes
    drop, button = board.register_row()
    assert drop.options == ("Select Model",) and drop.value == "Select Model"
    assert drop.description == "Model Name:" and button.description == "Register"
    assert "obtn" in button._dom_classes and button.button_style == "danger"


def test_register_labels_fit_the_room_beside_the_description(board):
    # The box is 500 px with its description: the labels have what "Model Name:" leaves them.
    long = "tuned_gradient_boosting_model_of_every_feature_" * 3 + "final"
    board.experiment.custom_model_dict[long] = {}
    drop = board.panel.register_panel(board.reg_cap_out, board.reg_board_out, "MSE").children[0]
    (label,) = [text for text, value in drop.options if value == long]
    room = 500 - text_px("Model Name:") - LABEL_GAP - DROPDOWN_CHROME
    assert "\u2026" in label and label.endswith("final") and text_px(label) <= room < text_px(long)
    assert drop.description == "Model Name:" and drop.layout.min_width == "500px" and drop.layout.width == "55%"


def test_register_rows_are_new_on_every_call_and_need_an_experiment(board):
    a = board.panel.register_panel(board.reg_cap_out, board.reg_board_out, "MSE")
    b = board.panel.register_panel(cap_out=board.reg_cap_out, d_out=board.reg_board_out, metric="R2")
    assert a is not b and all(x is not y for x, y in zip(a.children, b.children))
    assert (a.layout.justify_content, a.layout.width) == ("space-between", "100%")
    with pytest.raises(AttributeError):
        ModelTrainingPanel().register_panel(board.reg_cap_out, board.reg_board_out, "MSE")


def test_a_data_set_without_metrics_builds_no_board(output_record):
    panel = ModelTrainingPanel("jupyter", RecordingExperiment(), SimpleNamespace(scoring={}), [], {}, {})
    with pytest.raises(IndexError):
        panel.train_all_panel()
    assert panel.last_but == 0


def test_rows_follow_model_item_and_start_unticked(board):
    rows = board.list_box.children
    assert [r.children[0].description for r in rows] == ["GLM", "Tree", "GAMI-Net"]
    for row in rows:
        check, gear = row.children
        assert check.value is False and check.indent is False
        assert gear.icon == "cog" and "obtn" in gear._dom_classes and (gear.layout.width, gear.layout.height) == (
            "35px", "25px")
        assert "list-item" in row._dom_classes
    assert list(board.panel.click_dict) == ["glm", "tree", "gaminet"]
    assert board.panel.config_compare == {
        "glm": {"fit_intercept": "Intercept", "alpha": "Alpha"}, "tree": {"max_depth": "Max depth"},
        "gaminet": {"mono_increasing_list": "Increasing", "mono_decreasing_list": "Decreasing",
                    "subnet_size_main_effect": "Subnet1", "subnet_size_interaction": "Subnet2",
                    "max_epochs": "Epochs", "learning_rates": "Learning rates", "interact_num": "Interactions"}}


def test_gears_show_and_hide_one_form_at_a_time(board):
    rows = board.rows()
    shown = lambda: [w for k, w in board.record[board.config_output]]  # noqa: E731
    rows["GLM"][1].click()
    glm_form = shown()[0]
    assert board.panel.last_but == "glm" and len(shown()) == 1
    assert glm_form.children[1].children[0].children[1].value == "GLM"
    rows["Tree"][1].click()
    assert board.panel.last_but == "tree" and len(shown()) == 1 and shown()[0] is not glm_form
    rows["Tree"][1].click()
    assert board.panel.last_but == 0 and shown() == []
    rows["GLM"][1].click()
    assert shown() == [glm_form]
    glm_form.children[1].children[0].children[1].value = "typed"
    rows["GLM"][1].click()
    rows["GLM"][1].click()
    assert shown()[0].children[1].children[0].children[1].value == "typed"
    assert all(r[0].value is False and r[1].button_style == "danger" for r in rows.values())


def test_an_empty_board_still_builds(output_record):
    b = make_board(output_record, items={})
    assert b.list_box.children == () and b.panel.config_compare == {} and b.panel.click_dict == {}
    b.run()
    assert b.experiment.calls == [] and b.shown(b.cap_out) == [note(NO_FAMILY, "warn")]


# ---------------------------------------------------------------- a run on the recording experiment

def test_a_run_configures_every_family_and_trains_the_ticked_ones_in_order(board):
    board.tick("GAMI-Net", "GLM")
    board.inputs("Tree")["Max depth"].value = 7
    board.run()
    e = board.experiment
    assert e.model_list == ["glm", "gaminet"]
    assert config_of(board) == {
        "glm": {"fit_intercept": True, "alpha": 0.5}, "tree": {"max_depth": 7},
        "gaminet": {"mono_increasing_list": [], "mono_decreasing_list": [], "subnet_size_main_effect": [20],
                    "subnet_size_interaction": [20, 20], "max_epochs": [100, 200], "learning_rates": [0.01, 0.001],
                    "interact_num": 10}}
    assert e.model_config == {"configured": config_of(board)}
    assert board.panel.model_name_config == {"glm": "GLM", "tree": "Tree", "gaminet": "GAMI-Net"}
    assert [c[1] for c in e.calls if c[0] == "singlerun"] == ["GLM", "GAMI-Net"]
    assert list(e.custom_model_dict) == ["GLM", "GAMI-Net"]
    assert e.names() == ["model_config_setting", "model_prepare", "singlerun", "get_leaderboard", "singlerun",
                         "get_leaderboard"]
    # The trainings' own output went to the mute area, never to a shown one.
    assert all(k == "display" for a in (board.board_out, board.cap_out, board.prog_out) for k, _ in board.record[a])
    heading, table = [w for k, w in board.record[board.board_out]]
    assert heading.children[1].value == "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>"
    assert "hightlight" in table.value and "GAMI-Net" in table.value
    assert board.shown(board.cap_out) == [note("Model Training Done")] and board.record[board.prog_out] == []
    drop, _ = board.register_row()
    assert drop.options == ("Select Model", "GLM", "GAMI-Net")


def test_the_bar_counts_the_models_and_highlights_only_the_last_table(board, monkeypatch):
    seen = []
    real_table = eb.OxWidget.table

    def table(df, hightlight_row=None, exclude_list=None):
        bar, = [w for k, w in board.record[board.prog_out]]
        seen.append((bar.max, bar.value, bar.description, hightlight_row, "progress-train" in bar._dom_classes))
        return real_table(df, hightlight_row=hightlight_row)

    monkeypatch.setattr(eb.OxWidget, "table", staticmethod(table))
    board.tick("GLM", "Tree", "GAMI-Net")
    board.run()
    assert seen == [(3, 0, "Training GLM:", None, True), (3, 1, "Training Tree:", None, True),
                    (3, 2, "Training GAMI-Net:", 1, True)]


def test_the_rank_metric_is_read_at_each_call(board):
    board.tick("GLM")
    board.metric.value = "R2"
    board.run()
    assert ("get_leaderboard", "R2") in board.experiment.calls
    board.register("GLM")
    assert board.experiment.calls[-1] == ("get_Regboard", "R2")


def test_a_row_built_with_the_form_keeps_the_first_metric(output_record):
    e = RecordingExperiment()
    e.custom_model_dict["old"] = {"pipeline": Pipe("glm")}
    b = make_board(output_record, e)
    b.metric.value = "R2"
    assert b.register_row()[0].options == ("Select Model", "old")
    b.register("old")
    assert e.calls[-1] == ("get_Regboard", "MSE")


@pytest.mark.parametrize("taken, typed, trained", [
    ([], ["m", "m"], ["m", "m_v2"]),
    (["m"], ["m", "x"], ["m_v2", "x"]),
    (["m", "m_v2"], ["m", "m"], ["m_v3", "m_v4"]),
    (["m_v3"], ["m_v3", "x"], ["m_v3_v2", "x"]),
    ([], [" m", "m "], [" m", "m "]),
])
def test_unique_names(board, taken, typed, trained):
    for name in taken:
        board.experiment.custom_model_dict[name] = {"pipeline": Pipe("old")}
    board.tick("GLM", "Tree")
    board.name_box("GLM").value, board.name_box("Tree").value = typed
    board.run()
    assert [c[1] for c in board.experiment.calls if c[0] == "singlerun"] == trained
    assert list(board.experiment.custom_model_dict) == taken + trained


def test_a_family_without_a_free_name_is_told_not_trained(board):
    taken = ["<m>"] + [f"<m>_v{n}" for n in range(2, 20)]
    for name in taken:
        board.experiment.custom_model_dict[name] = {"pipeline": Pipe("old")}
    board.tick("GLM", "Tree")
    board.name_box("GLM").value = "<m>"
    board.run()
    assert [c[1] for c in board.experiment.calls if c[0] == "singlerun"] == ["Tree"]
    assert list(board.experiment.custom_model_dict) == taken + ["Tree"]
    assert board.shown(board.cap_out) == [
        note("Not trained: &lt;m&gt;: the names &lt;m&gt; to &lt;m&gt;_v19 are all taken", "warn")]
    _, table = [w for k, w in board.record[board.board_out]]
    assert "hightlight" not in table.value


def test_a_failed_training_leaves_no_entry_and_is_not_reported_as_success(output_record):
    b = make_board(output_record, RecordingExperiment(fail={"GLM"}))
    b.tick("GLM", "Tree", "GAMI-Net")
    b.name_box("GAMI-Net").value = "a&b"
    b.experiment.fail.add("a&b")
    b.run()
    e = b.experiment
    assert [c[1] for c in e.calls if c[0] == "singlerun"] == ["GLM", "Tree", "a&b"]
    assert list(e.custom_model_dict) == ["Tree"]
    assert b.shown(b.cap_out) == [note("Not trained: GLM: GLM diverged<br>Not trained: a&amp;b: a&amp;b diverged", "warn")]
    drop, _ = b.register_row()
    assert drop.options == ("Select Model", "Tree")
    assert b.record[b.prog_out] == []


@pytest.mark.parametrize("typed", ["", "  \t"])
def test_a_ticked_family_without_a_name_is_refused_before_any_change(board, typed):
    board.tick("GLM", "Tree")
    board.name_box("Tree").value = typed
    board.name_box("GAMI-Net").value = ""  # not ticked: its name is not needed
    board.run()
    assert board.shown(board.cap_out) == [note("Tree, Model name: a name is needed", "warn")]
    e = board.experiment
    assert e.calls == [] and not hasattr(e, "model_list") and e.custom_model_dict == {}
    assert board.record[board.prog_out] == [] and board.record[board.board_out] == []
    board.name_box("Tree").value = "t"
    board.run()
    assert board.shown(board.cap_out) == [note("Model Training Done")] and list(e.custom_model_dict) == ["GLM", "t"]


def test_a_failed_ranking_is_a_warning_and_leaves_no_stale_table(output_record):
    b = make_board(output_record, RecordingExperiment(rank_fail=True))
    b.tick("GLM", "Tree")
    b.run()
    assert b.record[b.board_out] == []
    assert b.shown(b.cap_out) == [note("Leaderboard not updated: ranking failed", "warn")]
    assert list(b.experiment.custom_model_dict) == ["GLM", "Tree"] and b.record[b.prog_out] == []


def test_a_ranking_refused_for_missing_test_values_names_the_column_without_the_keyword(output_record):
    why = "model 'Tree': x3 (on the test rows) holds missing values, which Decision Tree does not take"
    b = make_board(output_record, RecordingExperiment(rank_fail=why + "; singlerun(name, impute_missing=True) "
                                                                      "fills them from the training rows"))
    b.tick("GLM", "Tree")
    b.run()
    assert b.shown(b.cap_out) == [note("Leaderboard not updated: " + html.escape(why), "warn")]


def test_a_failed_ranking_and_training_are_told_together(output_record):
    b = make_board(output_record, RecordingExperiment(fail={"GLM"}, rank_fail=True))
    b.experiment.trained = ["earlier"]
    b.tick("GLM", "Tree")
    b.run()
    assert b.shown(b.cap_out) == [
        note("Not trained: GLM: GLM diverged<br>Leaderboard not updated: ranking failed", "warn")]


def test_an_error_after_the_bar_is_shown_leaves_no_bar(output_record):
    e = RecordingExperiment()

    def prepare():
        raise RuntimeError("no <data>")

    e.model_prepare = prepare
    b = make_board(output_record, e)
    b.tick("GLM")
    b.run()
    assert b.shown(b.cap_out) == [note("no &lt;data&gt;", "warn")] and b.record[b.prog_out] == []


NO_FAMILY = "Choose at least one model to train"


@pytest.mark.parametrize("before", [None, "GLM"])
def test_no_family_ticked_is_a_warning_and_changes_nothing(board, before):
    e = board.experiment
    if before:
        # A trained model's leaderboard and register row stay as they were.
        board.tick(before)
        board.run()
        board.rows()[before][0].value = False
    calls, shown_board, row = list(e.calls), list(board.record[board.board_out]), board.register_row()
    board.run()
    assert e.calls == calls and (before or not hasattr(e, "model_list"))
    assert board.record[board.board_out] == shown_board and board.record[board.prog_out] == []
    assert board.register_row()[0] is row[0]
    assert board.shown(board.cap_out) == [note(NO_FAMILY, "warn")]


def test_two_parameters_with_one_entry_name_share_one_input(output_record):
    items = {"tree": {"max_depth": ["BoundedIntText", [3, 1, 12], "Depth"],
                      "min_depth": ["BoundedIntText", [2, 1, 12], "Depth"]}}
    b = make_board(output_record, items=items)
    assert list(b.inputs("Tree")) == ["Depth"]
    b.inputs("Tree")["Depth"].value = 9
    b.tick("Tree")
    b.run()
    assert config_of(b) == {"tree": {"max_depth": 9, "min_depth": 9}}


def test_the_cards_of_one_board_share_its_attributes(board):
    first_rows = board.rows()
    second = Board(board.record, board.panel)
    assert board.panel.last_but == 0
    first_rows["GLM"][1].click()
    assert board.panel.last_but == "glm"
    second.rows()["GLM"][1].click()  # the other card's gear reads the same attribute
    assert board.panel.last_but == 0 and board.record[second.config_output] == []
    assert board.panel.click_dict["glm"] is not None and list(board.panel.config_compare) == ["glm", "tree", "gaminet"]


def test_hidden_parameters_get_no_value(board):
    board.tick("Tree")
    board.run()
    assert "hidden" not in config_of(board)["tree"]


# ---------------------------------------------------------------- typed text

@pytest.mark.parametrize("entry, text, value", [
    ("Increasing", "0,2", ["a", "c"]),
    ("Increasing", " 3", ["d"]),
    ("Decreasing", '"a","b"', ["a", "b"]),
    ("Decreasing", '"a", "b"', ["a", "b"]),
    ("Decreasing", '"x y"', ["x y"]),
    ("Subnet1", "[40, 40]", [40, 40]),
    ("Subnet1", "[8,16,32]", [8, 16, 32]),
    ("Subnet1", "[40,]", [40]),
    ("Subnet1", "[40]", [40]),
    ("Subnet2", "[20, ]", [20]),
    ("Subnet2", "[1, 9223372036854775807]", [1, 2**63 - 1]),
    ("Epochs", "100,200,", [100, 200]),
    ("Epochs", "1000", [1000]),
    ("Epochs", " 5", [5]),
    ("Learning rates", "0.001", [0.001]),
])
def test_typed_text_becomes_values(board, entry, text, value):
    board.inputs("GAMI-Net")[entry].value = text
    board.tick("GLM")
    board.run()
    key = {v: k for k, v in board.panel.config_compare["gaminet"].items()}[entry]
    assert config_of(board)["gaminet"][key] == value


def test_hidden_layer_sizes_are_read_by_the_bound_json(output_record, monkeypatch):
    items = {"reludnn": {"hidden_layer_sizes": ["Text", ["[40, 40]", ""], "Layers"]}}
    b = make_board(output_record, items=items)
    b.tick("ReLU-DNN")
    b.run()
    assert config_of(b) == {"reludnn": {"hidden_layer_sizes": [40, 40]}}
    read = []
    monkeypatch.setattr(eb, "json", SimpleNamespace(loads=lambda text: read.append(text) or [7]))
    b.run()
    assert read == ["[40, 40]"] and config_of(b) == {"reludnn": {"hidden_layer_sizes": [7]}}


@pytest.mark.parametrize("entry, text, message", [
    ("Subnet1", "40,40", "Expected a bracketed list of integers, got '40,40'"),
    ("Subnet1", "[40.5]", "Expected a bracketed list of integers, got '[40.5]'"),
    ("Subnet1", "", "Expected a bracketed list of integers, got ''"),
    ("Subnet1", "40", "Expected a bracketed list of integers, got '40'"),
    ("Subnet2", "[40, x]", "Expected a bracketed list of integers, got '[40, x]'"),
    ("Subnet2", '__import__("os").getcwd()', "got '__import__(\"os\").getcwd()'"),
    ("Increasing", "1,2,", "Expected feature positions or quoted feature names, got '1,2,'"),
    ("Increasing", "0,9", "Feature position 9 is out of range"),
    ("Increasing", "-1", "Feature position -1 is out of range"),
    ("Increasing", ",1", "No feature before the first comma"),
    ("Decreasing", '"a", b', "Expected a feature name in double quotes, got 'b'"),
    ("Epochs", "100, ,200", "Expected comma-separated integers, got '100, ,200'"),
    ("Learning rates", "fast", "Expected comma-separated numbers, got 'fast'"),
])
def test_bad_text_is_refused_naming_the_model_and_field(board, entry, text, message):
    board.tick("GLM")
    board.inputs("GAMI-Net")[entry].value = text
    board.run()
    (warning,) = board.shown(board.cap_out)
    from html import escape
    assert warning.startswith(f"<p class='notification warn'>GAMI-Net, {entry}: ")
    assert escape(message) in warning
    # Refused before any change: no model list, no call, no bar, the first register row.
    e = board.experiment
    assert not hasattr(e, "model_list") and e.names() == []
    assert board.record[board.prog_out] == []
    assert not hasattr(board.panel, "model_name_config")


@pytest.mark.parametrize("text", ["[40, 40", "[1e400]", "[40.0]", "[0]", "[]", "40", "[true]", '["40"]', "[-2]"])
def test_hidden_layer_sizes_must_be_positive_integers(output_record, text):
    b = make_board(output_record, items={"reludnn": {"hidden_layer_sizes": ["Text", [text, ""], "Hidden layer sizes"]}})
    b.run()
    from html import escape
    assert b.shown(b.cap_out) == [
        note(escape(f"ReLU-DNN, Hidden layer sizes: {text!r} is not a list of positive integers"), "warn")]
    assert b.experiment.names() == []


def test_a_family_without_converted_parameters_takes_its_values_as_they_are(output_record):
    b = make_board(output_record, items={"xgb": {"p": ["BoundedIntText", [1, 0, 2], "P"]}}, keys=["xgb"])
    b.tick("xgb")
    b.run()
    assert config_of(b) == {"xgb": {"p": 1}}
    assert b.shown(b.cap_out) == [note("Model Training Done")]
    assert [c[1] for c in b.experiment.calls if c[0] == "singlerun"] == ["xgb"]


def test_feature_positions_need_the_gaminet_model_but_names_and_empty_lists_do_not(output_record):
    e = RecordingExperiment()
    e.model_dict = {}
    b = make_board(output_record, e)
    b.inputs("GAMI-Net")["Decreasing"].value = '"a"'
    b.tick("GLM")
    b.run()
    assert b.shown(b.cap_out) == [note("Model Training Done")]
    assert config_of(b)["gaminet"]["mono_decreasing_list"] == ["a"]
    b.inputs("GAMI-Net")["Increasing"].value = "0"
    b.run()
    assert b.shown(b.cap_out) == [note("GAMI-Net, Increasing: the experiment holds no GAMI-Net model whose feature "
                                       "names the positions refer to", "warn")]


# ---------------------------------------------------------------- registering

def test_register_refusals_and_success(board):
    e = board.experiment
    board.register("Select Model")
    assert board.shown(board.reg_cap_out) == [note("Please select a model to register", "warn")] and e.calls == []
    board.tick("GLM", "Tree")
    board.name_box("GLM").value = "<b>m</b>"
    board.run()
    e.calls.clear()
    board.register("<b>m</b>")
    assert e.calls[0] == ("register_model", e.custom_model_dict["<b>m</b>"]["pipeline"], "<b>m</b>")
    assert board.shown(board.reg_cap_out) == [note("Register &lt;b&gt;m&lt;/b&gt; Done")]
    heading, table = [w for k, w in board.record[board.reg_board_out]]
    assert heading.children[1].value == "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>"
    assert "hightlight" not in table.value and "&lt;b&gt;m&lt;/b&gt;" in table.value
    board.register("<b>m</b>")
    assert board.shown(board.reg_cap_out) == [note("The model is already registered", "warn")]
    assert [c[0] for c in e.calls].count("register_model") == 1


def test_each_run_and_each_register_replaces_the_cards_earlier_messages(board):
    board.tick("GLM")
    board.run()
    board.register("GLM")
    board.register("GLM")
    assert board.shown(board.reg_cap_out) == [note("The model is already registered", "warn")]
    assert board.shown(board.cap_out) == []  # the run's "Done" went with the first Register
    board.run()
    assert board.shown(board.reg_cap_out) == [] and board.shown(board.cap_out) == [note("Model Training Done")]
    board.register("Select Model")
    assert board.shown(board.cap_out) == []
    assert board.shown(board.reg_cap_out) == [note("Please select a model to register", "warn")]
    board.name_box("GLM").value = " "
    board.run()  # a refused run replaces them too
    assert board.shown(board.reg_cap_out) == []
    assert board.shown(board.cap_out) == [note("GLM, Model name: a name is needed", "warn")]
    assert len(board.record[board.reg_board_out]) == 2  # the registered table stays


def test_a_refused_registration_is_reported_in_the_rows_caption_area(board):
    board.tick("GLM")
    board.name_box("GLM").value = "taken"
    board.run()
    board.register("taken")
    assert board.shown(board.reg_cap_out) == [
        note("A model named &#x27;taken&#x27; is &lt;already&gt; registered.", "warn")]
    assert board.record[board.reg_board_out] == []


def test_an_empty_registered_board_shows_none(board, monkeypatch):
    board.tick("GLM")
    board.run()
    monkeypatch.setattr(board.experiment, "get_Regboard", lambda metric: pd.DataFrame())
    board.register("GLM")
    assert board.record[board.reg_board_out][1][1].value == "<p>None</p>"


# ---------------------------------------------------------------- on the experiment stand-in

@pytest.fixture(scope="module")
def experiments():
    from sklearn.datasets import load_breast_cancer, load_diabetes

    from orvex.workflow.experiment import DataSet, Experiment

    reg = load_diabetes(as_frame=True).frame[["age", "bmi", "bp", "s1", "s5", "target"]]
    raw = load_breast_cancer(as_frame=True).frame
    clf = pd.concat([raw.iloc[:, :5], raw["target"].map({0: "malignant", 1: "benign"})], axis=1)
    return {"reg": lambda: Experiment(DataSet(reg, "target"), test_ratio=0.3, random_state=0),
            "clf": lambda: Experiment(DataSet(clf, "target"), test_ratio=0.3, random_state=0)}


@pytest.mark.parametrize("kind", ["reg", "clf"])
def test_the_board_trains_ranks_and_registers_on_the_experiment(output_record, experiments, kind):
    from orvex.workflow.experiment import training_forms

    e = experiments[kind]()
    model_lis, model_name_list, model_item = training_forms()
    board = Board(output_record, ModelTrainingPanel("jupyter", e, e.data, model_lis, model_name_list, model_item))

    glm, tree = model_name_list["glm"], model_name_list["tree"]
    board.tick(glm, tree)
    board.inputs(tree)["Max depth"].value = 4
    board.name_box(glm).value = "m"
    board.name_box(tree).value = "m"
    board.run()
    assert e.model_list == ["glm", "tree"] and list(e.custom_model_dict) == ["m", "m_v2"]
    assert e.custom_model_dict["m_v2"]["pipeline"].estimator.max_depth == 4
    assert board.shown(board.cap_out) == [note("Model Training Done")]
    _, table = [w for k, w in output_record[board.board_out]]
    metric = list(e.data.scoring)[0]
    ranked = e.get_leaderboard(metric)
    assert set(ranked["Model"]) == {"m", "m_v2"} and "hightlight" in table.value
    board.run()  # the same names again: the next free ones
    assert list(e.custom_model_dict) == ["m", "m_v2", "m_v3", "m_v4"]
    board.register("m_v2")
    assert e.registered_model_list == ["m_v2"]
    assert board.shown(board.reg_cap_out) == [note("Register m_v2 Done")]
    assert list(e.get_Regboard(metric)["Model"]) == ["m_v2"]


@pytest.mark.parametrize("kind", ["reg", "clf"])
def test_every_family_trains_from_its_form_on_the_experiment(output_record, experiments, kind):
    from orvex.workflow.experiment import training_forms

    e = experiments[kind]()
    model_lis, model_name_list, model_item = training_forms()
    board = Board(output_record, ModelTrainingPanel("colab", e, e.data, model_lis, model_name_list, model_item))
    board.tick(*model_name_list.values())
    board.inputs(model_name_list["gaminet"])["Increasing features"].value = "0"
    board.run()
    assert board.shown(board.cap_out) == [note("Model Training Done")]
    first = e.data.feature_names[0]
    assert e.custom_model_dict["GAMI-Net"]["pipeline"].estimator.mono_increasing_list == [first]
    _, table = [w for k, w in output_record[board.board_out]]
    assert all(name in table.value for name in model_name_list.values())
    assert len(e.get_leaderboard(list(e.data.scoring)[-1])) == 6


@pytest.fixture(scope="module")
def missing_income():
    """A frame whose `income` misses 30% of its values; the other features are complete."""
    import numpy as np

    rng = np.random.default_rng(0)
    n = 120
    df = pd.DataFrame({"age": rng.uniform(20, 70, n), "income": rng.uniform(1, 9, n), "score": rng.normal(size=n)})
    df["target"] = 0.1 * df["age"] + df["income"] + rng.normal(size=n)
    df.loc[rng.permutation(n)[: int(0.3 * n)], "income"] = np.nan
    return df


def experiment_on(df):
    from orvex.workflow.experiment import DataSet, Experiment

    return Experiment(DataSet(df, "target"), test_ratio=0.3, random_state=0)


@pytest.mark.parametrize("column, cell, words", [("income", None, "missing"), ("score", float("inf"), "infinite")])
def test_singlerun_names_the_users_column_that_holds_missing_values(missing_income, column, cell, words):
    df = missing_income.copy()
    if cell is not None:  # income complete, inf in the last column
        df = df.dropna()
        df.loc[df.index[::3], column] = cell
    e = experiment_on(df)
    e.model_list = ["glm", "tree"]
    e.model_config = e.model_config_setting({})
    e.custom_model_dict.update(e.model_prepare())
    for key, title in [("glm", "GLM"), ("tree", "Decision Tree")]:
        with pytest.raises(ValueError) as refused:
            e.singlerun(key)
        # A missing value names the option that fills it; an infinite one has no such option.
        hint = "; singlerun(name, impute_missing=True) fills them from the training rows" if words == "missing" else ""
        assert str(refused.value) == f"{column} holds {words} values, which {title} does not take{hint}"
        assert isinstance(refused.value.__cause__, ValueError)  # the estimator's own refusal
    # Complete rows train as before.
    complete = experiment_on(missing_income.dropna())
    complete.model_list = ["glm"]
    complete.model_config = complete.model_config_setting({})
    complete.custom_model_dict.update(complete.model_prepare())
    complete.singlerun("glm")
    assert list(complete.get_leaderboard("MSE")["Model"]) == ["glm"]


def test_the_board_says_why_glm_is_not_trained_and_shows_no_bare_none(output_record, missing_income):
    from orvex.workflow.experiment import training_forms
    from widget_tree import walk

    e = experiment_on(missing_income)
    model_lis, model_name_list, model_item = training_forms()
    board = Board(output_record, ModelTrainingPanel("jupyter", e, e.data, model_lis, model_name_list, model_item))
    board.tick(*model_name_list.values())
    board.run()
    # Every family that refuses the frame says why; one sentence under them says which take
    # missing values (none of the six today: each refusal above shows it).
    refusals = [f"Not trained: {name}: income holds missing values, which {name} does not take"
                for name in model_name_list.values()]
    takers = "No model family takes missing values: drop or impute the rows that hold them."
    (_, caption), (_, offers) = output_record[board.cap_out]
    assert caption.value == note("<br>".join(refusals + [takers]), "warn")
    # Under them, an offer per refused model to train it with its missing values filled.
    assert [b.description for b in offers.children] == [
        f"Train {name} with missing values filled" for name in model_name_list.values()]
    assert e.custom_model_dict == {}
    heading, sentence = [w for k, w in output_record[board.board_out]]
    assert sentence.value == "<p>No model is trained yet: the note below says why.</p>"
    # No area of the card shows a bare None, in a widget or in printed text.
    areas = [w for w in walk(board.card) if type(w) is ipywidgets.Output]
    shown = [v for a in areas for k, v in output_record[a]]
    texts = [str(getattr(v, "value", v)) for v in shown] + [str(o) for a in areas for o in a.outputs]
    texts += [str(getattr(w, "value", "")) for v in shown if hasattr(v, "children") for w in walk(v)]
    assert not any("None" in t for t in texts), texts


class Interrupted(RecordingExperiment):
    def singlerun(self, name):
        self.calls.append(("singlerun", name))
        raise KeyboardInterrupt


def test_an_interrupt_stops_the_run_even_where_the_areas_swallow_errors(output_record, monkeypatch):
    b = make_board(output_record, Interrupted())
    exit_ = ipywidgets.Output.__exit__
    # As in a kernel: an area shows an error raised inside it and swallows it.
    monkeypatch.setattr(ipywidgets.Output, "__exit__", lambda self, *exc: exit_(self, *exc) or exc[0] is not None)
    b.tick("GLM", "Tree")
    with pytest.raises(KeyboardInterrupt):
        b.run()
    assert [c[1] for c in b.experiment.calls if c[0] == "singlerun"] == ["GLM"]
    assert b.experiment.custom_model_dict == {}
    assert b.record[b.cap_out] == []


class InterruptedRanking(RecordingExperiment):
    def get_leaderboard(self, metric):
        self.calls.append(("get_leaderboard", metric))
        raise KeyboardInterrupt


def test_an_interrupt_during_ranking_leaves_no_untrained_entry(output_record):
    b = make_board(output_record, InterruptedRanking())
    b.tick("GLM", "Tree", "GAMI-Net")
    with pytest.raises(KeyboardInterrupt):
        b.run()
    assert b.experiment.trained == ["GLM"] and list(b.experiment.custom_model_dict) == ["GLM"]


def test_card_shows_the_style_sheet_before_anything_else_each_time_it_is_built(no_colab, monkeypatch, is_style_sheet):
    shown = []
    monkeypatch.setattr(eb, "display", shown.append)
    items = forms()
    panel = ModelTrainingPanel("jupyter", RecordingExperiment(), SimpleNamespace(scoring=SCORING), list(items),
                               {key: NAMES.get(key, key) for key in items}, items)
    link = shown[:]
    for _ in range(2):
        start = len(shown)
        panel.train_all_panel()
        assert is_style_sheet(shown[start]) and len(shown) > start + 1  # then the card's own displays
    assert not any(is_style_sheet(w) for w in link)


def test_a_dropped_panel_is_collected_with_its_handlers(output_record):
    """The gear, RUN and Register handlers hold the panel they were made by: once its widgets
    are closed, nothing but that cycle keeps it, and the collector frees it."""
    from ipywidgets.widgets import widget
    before = set(widget._instances)
    board = make_board(output_record)
    board.rows()["GLM"][1].click()
    board.register("Select Model")
    assert board.panel.last_but == "glm"
    ref = weakref.ref(board.panel)
    for key in set(widget._instances) - before:
        widget._instances[key].close()
    output_record._areas.clear()  # the record keeps what each area showed
    del board
    gc.collect()
    assert ref() is None


LONG_MODELS = [f"gradient_boosting_with_monotone_constraints_early_stopping_and_a_long_description_{i:03d}"
               for i in (1, 2)]


def test_long_model_names_are_shortened_keeping_their_end_and_refreshed_after_a_run(board):
    e = board.experiment
    for name in LONG_MODELS:
        e.custom_model_dict[name] = {"pipeline": Pipe("glm")}
    board.tick("GLM")
    board.run()  # a run makes the register row anew, listing the models trained so far
    drop, _ = board.register_row()
    assert [name for _, name in drop.options] == ["Select Model", *LONG_MODELS, "GLM"]
    labels = [label for label, _ in drop.options]
    assert labels[0] == "Select Model" and labels[-1] == "GLM"
    for label, name in zip(labels[1:3], LONG_MODELS):
        assert len(label) < len(name) and "\u2026" in label and label.endswith(name[-4:])
    drop.value = LONG_MODELS[1]
    assert drop.tooltip == LONG_MODELS[1]
    board.register(LONG_MODELS[0])
    assert drop.value == drop.tooltip == LONG_MODELS[0]


def test_an_infinite_value_refusal_adds_no_missing_value_sentence(output_record, missing_income):
    from orvex.workflow.experiment import training_forms

    df = missing_income.dropna().copy()
    df.loc[df.index[::3], "score"] = float("inf")
    e = experiment_on(df)
    model_lis, model_name_list, model_item = training_forms()
    board = Board(output_record, ModelTrainingPanel("jupyter", e, e.data, model_lis, model_name_list, model_item))
    board.tick("GLM")
    board.run()
    assert board.shown(board.cap_out) == [
        note("Not trained: GLM: score holds infinite values, which GLM does not take", "warn")]


# ---------------------------------------------------------------- the offer to fill missing values

@pytest.fixture(scope="module")
def missing_city(missing_income):
    """missing_income with a categorical `city` that misses some of its levels too."""
    import numpy as np

    rng = np.random.default_rng(1)
    df = missing_income.copy()
    df.insert(2, "city", rng.choice(["north", "south", "west"], len(df)))
    df.loc[rng.permutation(len(df))[:15], "city"] = np.nan
    return df


def offers_of(record, board):
    """The offer buttons under the card's refusals, by their text."""
    return {b.description: b for k, w in record[board.cap_out] if isinstance(w, ipywidgets.VBox) for b in w.children}


def test_the_offer_trains_the_refused_family_with_values_filled_from_the_training_rows(output_record, missing_city,
                                                                                      monkeypatch):
    import numpy as np
    import sklearn.tree
    from sklearn.impute import SimpleImputer
    from sklearn.metrics import mean_squared_error
    from sklearn.pipeline import Pipeline

    import orvex.models as M
    from orvex.workflow.experiment import training_forms

    # A tree that takes missing values: trained as it stands, and offered nothing.
    monkeypatch.setitem(M.model_classes["tree"], "Regression", sklearn.tree.DecisionTreeRegressor)
    e = experiment_on(missing_city)
    model_lis, model_name_list, model_item = training_forms()
    board = Board(output_record, ModelTrainingPanel("jupyter", e, e.data, model_lis, model_name_list, model_item))
    board.tick("GLM", "Decision Tree")
    board.run()
    offers = offers_of(output_record, board)
    assert list(offers) == ["Train GLM with missing values filled"]
    tree = e.custom_model_dict["Decision Tree"]["pipeline"].estimator
    assert type(tree) is sklearn.tree.DecisionTreeRegressor
    before = e.get_leaderboard("MSE")
    assert list(before["Model"]) == ["Decision Tree"]

    offers["Train GLM with missing values filled"].click()
    # Ranked with the tree on the same test rows; the tree as it was.
    ranked = e.get_leaderboard("MSE").set_index("Model")
    assert sorted(ranked.index) == ["Decision Tree", "GLM (imputed)"]
    assert e.custom_model_dict["Decision Tree"]["pipeline"].estimator is tree
    assert ranked.loc["Decision Tree", "MSE"] == before.set_index("Model").loc["Decision Tree", "MSE"]
    _, table = [w for k, w in output_record[board.board_out]]
    assert "GLM (imputed)" in table.value and "hightlight" in table.value
    # The filling step learnt its values from the training rows alone: medians of the numbers,
    # the most frequent level of the coded city.
    model = e.custom_model_dict["GLM (imputed)"]["pipeline"].estimator
    assert isinstance(model, Pipeline) and type(model[-1]) is M.GLMRegressor
    x, y = np.asarray(e.data.x, dtype=float), np.asarray(e.data.y, dtype=float)
    train, test = x[e.tr_idx], x[e.te_idx]
    coded = e.data.cfeature_index_list
    assert coded == [2] and np.isnan(test).any()
    numeric = [j for j in range(x.shape[1]) if j not in coded]
    expected = test.copy()
    expected[:, numeric] = SimpleImputer(strategy="median").fit(train[:, numeric]).transform(test[:, numeric])
    expected[:, coded] = SimpleImputer(strategy="most_frequent").fit(train[:, coded]).transform(test[:, coded])
    filled = model[:-1].transform(test)
    np.testing.assert_array_equal(filled, expected)
    assert not np.array_equal(filled, SimpleImputer(strategy="median").fit(x).transform(test))  # not all rows
    np.testing.assert_allclose(ranked.loc["GLM (imputed)", "MSE"],
                               mean_squared_error(y[e.te_idx], model[-1].predict(expected)), rtol=1e-12)
    # The offer taken leaves; what came of it is told under the refusal, and the register row
    # lists the new model.
    (_, refusal), (_, box), (_, outcome) = output_record[board.cap_out]
    assert refusal.value.startswith("<p class='notification warn'>Not trained: GLM: income holds missing values")
    assert box.children == ()
    assert outcome.value == note("Trained GLM (imputed): its missing values filled from the training rows "
                                 "(medians; most frequent levels of categorical columns)")
    drop, _ = board.register_row()
    assert "GLM (imputed)" in [o[1] if isinstance(o, tuple) else o for o in drop.options]
    board.register("GLM (imputed)")
    assert e.registered_model_list == ["GLM (imputed)"]


class RefusingExperiment(RecordingExperiment):
    """Trains every model but those named in `refusals`, which it refuses with the reason given;
    a model trained with its missing values filled trains."""

    def __init__(self, refusals):
        super().__init__()
        self.refusals = refusals

    def singlerun(self, name, impute_missing=False):
        self.calls.append(("singlerun", name, impute_missing))
        if name in self.refusals and not impute_missing:
            raise ValueError(self.refusals[name])
        self.trained.append(name)


MISSING = "x3 holds missing values, which GLM does not take; singlerun(name, impute_missing=True) fills them from the training rows"


@pytest.mark.parametrize("refusals, offered", [
    ({"GLM": MISSING}, ["GLM"]),
    ({"GLM": MISSING, "Tree": MISSING.replace("GLM", "Decision Tree")}, ["GLM", "Tree"]),
    ({"GLM": "x3 holds infinite values, which GLM does not take"}, []),
    ({"GLM": "the fit diverged"}, []),
    ({}, []),
])
def test_the_sentence_and_offer_show_only_for_a_refusal_of_missing_values(output_record, refusals, offered):
    b = make_board(output_record, RefusingExperiment(refusals))
    b.tick("GLM", "Tree")
    b.run()
    shown = [w for k, w in output_record[b.cap_out]]
    offers = offers_of(output_record, b)
    assert list(offers) == [f"Train {name} with missing values filled" for name in offered]
    takers = "No model family takes missing values: drop or impute the rows that hold them."
    assert (takers in shown[0].value) == bool(offered)
    assert "singlerun(" not in shown[0].value  # the board offers its button in place of the keyword
    assert len(shown) == (2 if offered else 1)
    for name in offered:
        offers[f"Train {name} with missing values filled"].click()
    imputed = [c[1] for c in b.experiment.calls if c[0] == "singlerun" and c[2]]
    assert imputed == [f"{name} (imputed)" for name in offered]
    assert b.experiment.trained == [n for n in ["GLM", "Tree"] if n not in refusals] + imputed


def test_an_offer_taken_twice_trains_once_and_a_failed_one_is_told(output_record):
    class StillRefusing(RefusingExperiment):
        def singlerun(self, name, impute_missing=False):
            if impute_missing and name.startswith("Tree"):
                self.calls.append(("singlerun", name, impute_missing))
                raise ValueError("x1 holds infinite values, which Decision Tree does not take")
            super().singlerun(name, impute_missing)

    b = make_board(output_record, StillRefusing({"GLM": MISSING, "Tree": MISSING}))
    b.tick("GLM", "Tree")
    b.run()
    offers = offers_of(output_record, b)
    glm, tree = offers.values()
    glm.click()
    glm.click()  # a click queued behind the first
    assert [c[1] for c in b.experiment.calls if c[0] == "singlerun" and c[2]] == ["GLM (imputed)"]
    tree.click()
    assert list(b.experiment.custom_model_dict) == ["GLM (imputed)"]
    assert output_record[b.cap_out][-1][1].value == note(
        "Not trained: Tree (imputed): x1 holds infinite values, which Decision Tree does not take", "warn")
