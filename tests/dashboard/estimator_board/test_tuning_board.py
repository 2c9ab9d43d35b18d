"""The tuning board (ModelTuningPanel) and the parameter form's tuning rows, driven headless:
on a recording experiment, and end to end on the experiment stand-in with trained models."""
import gc
import inspect
import os
import weakref
from types import SimpleNamespace

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from orvex.dashboard import estimator_board as eb
from orvex.dashboard.estimator_board import ModelParameterPanel, ModelTuningPanel
from widget_tree import walk

INTERACTIONS = {"n_interactions": [["BoundedIntText", [5, 0, 100]], ["BoundedIntText", [20, 0, 100]]]}
L1 = {"L1_regularization": [["BoundedFloatText", [1e-05, 0, 1.0]], ["BoundedFloatText", [0.01, 0, 1.0]]]}
SIZES = "[20, ]; [40, 40]; [100, 100]"
NOT_TUNABLE = "Tuning is not supported for this model"


def htmls(w):
    return [x.value for x in walk(w) if isinstance(x, ipywidgets.HTML)]


def shown_in(rec, area):
    return [obj for kind, obj in rec[area] if kind == "display"]


def notes(rec, area):
    """The notifications an area shows, as (signal type, text)."""
    out = []
    for obj in shown_in(rec, area):
        v = getattr(obj, "value", "")
        if isinstance(v, str) and v.startswith("<p class='notification "):
            kind, _, rest = v[len("<p class='notification "):].partition("'>")
            out.append((kind, rest[:-len("</p>")]))
    return out


# ---- the tuning rows of the parameter form ----------------------------------------

@pytest.mark.parametrize("model_sig, extra", [
    (0, []), (1, [("<p>Main-effect subnets:</p>", SIZES), ("<p>Interaction subnets:</p>", "[20, ]; [40, 40]")]),
    (2, [("<p>Layer sizes:</p>", SIZES)]), (3, []), (None, []), ("1", []),
    (1.0, [("<p>Main-effect subnets:</p>", SIZES), ("<p>Interaction subnets:</p>", "[20, ]; [40, 40]")]),
])
def test_tune_panel_tuples_by_model_sig(model_sig, extra):
    entries = dict(INTERACTIONS, **L1)
    out = ModelParameterPanel("m", entries).tune_panel(model_sig)
    assert len(out) == 3 + len(extra)
    content, up, down = out[:3]
    assert list(up) == list(down) == ["n_interactions", "L1_regularization"]
    assert isinstance(content, ipywidgets.Box)
    assert (content.layout.display, content.layout.flex_flow, content.layout.width) == ("flex", "column", "50%")
    label, card = content.children
    assert label.value == "<h4>Hyperparameter Configuration:</h4>"
    assert isinstance(card, ipywidgets.VBox) and "inner-card" in card._dom_classes and card.layout.width is None
    rows = card.children
    assert len(rows) == 2 + len(extra)
    # Each key named in words.
    for row, key, label in zip(rows, entries, ["Interactions", "L1 regularization"]):
        assert row.layout.align_items == "center"
        name_box, max_box, min_box = row.children
        assert [b.layout.width for b in row.children] == ["28%", "41%", "41%"]
        assert name_box.children[0].value == f"<p>{label}:</p>"
        # Max stands before Min; each is the very widget of its dict.
        assert max_box.children[0] is up[key] and min_box.children[0] is down[key]
        assert (up[key].description, down[key].description) == ("Max:", "Min:")
    assert (up["n_interactions"].value, down["n_interactions"].value) == (20, 5)
    assert (up["n_interactions"].min, up["n_interactions"].max) == (0, 100)
    assert (up["L1_regularization"].value, down["L1_regularization"].value) == (0.01, 1e-05)
    for row, (text, value), widget in zip(rows[2:], extra, out[3:]):
        label_box, text_box = row.children
        assert label_box.layout.width == "32%" and label_box.children[0].value == text
        assert text_box is widget and isinstance(widget, ipywidgets.Text)
        assert (widget.value, widget.placeholder, widget.layout.width) == (value, "[20,]; [40,40]...", "90%")
        assert widget.style.description_width == "initial" and not widget.disabled and widget.description == ""


def test_tune_panel_forms_are_independent_and_live():
    panel = ModelParameterPanel("m", INTERACTIONS)
    first, second = panel.tune_panel(), panel.tune_panel()
    shown_max = first[0].children[1].children[0].children[1].children[0]
    shown_max.value = 30
    assert first[1]["n_interactions"].value == 30 and second[1]["n_interactions"].value == 20
    assert not hasattr(panel, "model_up_config")


def test_tune_panel_odd_specs():
    content, up, down = ModelParameterPanel("m", {}).tune_panel()
    assert up == {} and down == {} and content.children[1].children == ()
    assert content.children[0].value == "<h4>Hyperparameter Configuration:</h4>"
    content, up, down = ModelParameterPanel("m", {5: INTERACTIONS["n_interactions"]}).tune_panel()
    assert list(up) == [5] and content.children[1].children[0].children[0].children[0].value == "<p>5:</p>"
    with pytest.raises(AttributeError):
        ModelParameterPanel("m", [1, 2]).tune_panel()
    with pytest.raises(IndexError):
        ModelParameterPanel("m", {"a": [["BoundedIntText", [5, 0, 100]]]}).tune_panel()
    assert str(inspect.signature(ModelParameterPanel.tune_panel)) == "(self, model_sig=0)"


# ---- a recording experiment ---------------------------------------------------------

def estimator_named(name):
    return type(name, (), {})()


class RecordingExperiment:
    """custom_model_dict of estimators named like the model families; records every call."""

    def __init__(self, families=("GAMINetRegressor", "ExplainableBoostingClassifier", "ReluDNNRegressor",
                                 "GLMRegressor")):
        self.custom_model_dict = {f"m{i}": {"pipeline": SimpleNamespace(estimator=estimator_named(f))}
                                  for i, f in enumerate(families)}
        self.calls = []
        self.board = pd.DataFrame({"score": [0.5, 0.7]}, index=[3, 1])
        self.fail = {}

    def _call(self, member, *args, **kwargs):
        self.calls.append((member, args, kwargs))
        if member in self.fail:
            raise self.fail[member]

    def tune_all(self, **kwargs):
        self._call("tune_all", **kwargs)
        return self.board, {int(i): {"p": int(i)} for i in self.board.index}

    def refit_tuned(self, model, params):
        self._call("refit_tuned", model, params)
        return ("refit", model, params)

    def register_model(self, pipeline, name):
        self._call("register_model", pipeline, name=name)

    def names(self):
        return [c[0] for c in self.calls]


def scoring(*keys):
    return SimpleNamespace(scoring={k: {} for k in keys})


@pytest.fixture
def shown(monkeypatch, output_record, is_style_sheet):
    """What the board displays outside every output area (its card)."""
    seen = []
    inner = eb.display

    def display(*objs, **kwargs):
        if output_record.current is None:
            # The style sheet shown as the card is built has tests of its own.
            seen.extend(obj for obj in objs if not is_style_sheet(obj))
        else:
            inner(*objs, **kwargs)

    monkeypatch.setattr(eb, "display", display)
    return seen


def form(board, model, rec, shown):
    """Shows the board, picks `model`, and returns the form's parts by name."""
    board.show()
    card = shown[-1]
    card.children[0].value = model
    return form_parts(rec, card)


def form_parts(rec, card):
    """The parts of the form the card shows."""
    drop, area = card.children
    (tuning_all,) = shown_in(rec, area)
    kids = tuning_all.children
    setting, train_out, pair, register_widget_out, register_result_out = kids[1], kids[2], kids[3], kids[6], kids[7]
    tune_out, cap_out = pair.children
    (run_box,) = shown_in(rec, train_out)
    return SimpleNamespace(card=card, drop=drop, area=area, tuning_all=tuning_all, setting=setting, run=run_box.children[1],
                           tune_out=tune_out, cap_out=cap_out, register_widget_out=register_widget_out,
                           register_result_out=register_result_out, hpo=shown_in(rec, setting)[0].children[0])


def controls(f):
    method, metric, trials = f.hpo.children[1].children[1].children
    return method, metric, trials


def register_row(rec, f):
    (row,) = shown_in(rec, f.register_widget_out)
    return row.children


# ---- board, schema and card -----------------------------------------------------

def test_module_and_constructor():
    assert [n for n in vars(eb) if n in ("widgets", "display", "clear_output", "HTML", "OxWidget",
                                           "expand_colab_cell_height", "json")] == \
        ["widgets", "display", "clear_output", "HTML", "OxWidget", "expand_colab_cell_height", "json"]
    names = [n for n in vars(eb) if n in ("ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel")]
    assert names == ["ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel"]
    methods = [n for n in vars(ModelTuningPanel) if not n.startswith("__") or n == "__init__"]
    assert methods == ["__init__", "register_panel", "tuning_basic_panel", "tune_register_panel",
                       "tune_setting_panel", "tune_all_panel", "show"]
    assert str(inspect.signature(ModelTuningPanel)) == "(platform=None, experiment=None, DataSet=None)"
    board = ModelTuningPanel()
    assert vars(board) == {"experiment": None, "DataSet": None, "platform": None}
    exp, data = object(), object()
    board = ModelTuningPanel("colab", exp, data)
    assert (board.platform, board.experiment, board.DataSet) == ("colab", exp, data)
    with pytest.raises(AttributeError):
        board.show()


@pytest.mark.parametrize("platform, width", [("colab", "50%"), ("jupyter", "100%"), (None, "100%"), ("other", "100%")])
def test_show_card_by_platform(platform, width, shown, output_record):
    board = ModelTuningPanel(platform, RecordingExperiment(), scoring("MSE"))
    board.show()
    board.show()
    first, card = shown
    assert first is not card and first.children[0] is not card.children[0]
    assert "card" in card._dom_classes
    assert (card.layout.display, card.layout.flex_flow, card.layout.width) == ("flex", "column", width)
    drop, area = card.children
    assert drop.options == ("Select Model", "m0", "m1", "m2", "m3") and drop.value == "Select Model"
    assert (drop.description, drop.layout.width, drop.style.description_width) == ("Select Model:", "45%", "initial")
    assert output_record[area] == []
    assert set(vars(board)) == {"experiment", "DataSet", "platform"}


def test_schema_form():
    board = ModelTuningPanel(None, None, scoring("MSE", "MAE"))
    (ml, mtl, il, method, metric, trials, hpo) = board.tuning_basic_panel()
    assert [w.value for w in (ml, mtl, il)] == ["Select Method:", "Select Metric:", "No. of Trials:"]
    # The methods in words, each with the experiment's key as its value.
    assert method.options == (("Select Method", "Select Method"), ("TPE", "TPE"), ("Random search", "Random_Search"))
    assert method.value == "Random_Search" and method.label == "Random search"
    assert metric.options == ("Select Metrics", "MSE", "MAE") and metric.value == "MSE"
    assert (trials.value, trials.min, trials.max, trials.step) == (10, 1, 50, 1)
    for w in (method, metric, trials):
        assert (w.layout.width, w.style.description_width, w.disabled, w.description) == ("98%", "initial", False, "")
    assert hpo.layout.width == "48%" and hpo.children[0].value == "<h4>HPO Schema:</h4>"
    hpo_form = hpo.children[1]
    assert "inner-card" in hpo_form._dom_classes
    labels, inputs = hpo_form.children
    assert (labels.layout.width, inputs.layout.width) == ("30%", "70%")
    assert labels.children == (ml, mtl, il) and inputs.children == (method, metric, trials)
    assert board.tuning_basic_panel()[3] is not method
    assert ModelTuningPanel(None, None, scoring("AUC")).tuning_basic_panel()[4].options == ("Select Metrics", "AUC")
    with pytest.raises(IndexError):
        ModelTuningPanel(None, None, scoring()).tuning_basic_panel()
    with pytest.raises(AttributeError):
        ModelTuningPanel().tuning_basic_panel()


@pytest.mark.parametrize("cls, key, sig_attrs", [
    ("GAMINetClassifier", "n_interactions", {"subnet_main_config": SIZES, "subnet_interaction_config": "[20, ]; [40, 40]"}),
    ("GAMINetRegressor", "n_interactions", {"subnet_main_config": SIZES, "subnet_interaction_config": "[20, ]; [40, 40]"}),
    ("ExplainableBoostingRegressor", "n_interactions", {}),
    ("ExplainableBoostingClassifier", "n_interactions", {}),
    ("ReluDNNRegressor", "L1_regularization", {"layer_size_config": SIZES}),
    ("ReluDNNClassifier", "L1_regularization", {"layer_size_config": SIZES}),
])
@pytest.mark.parametrize("platform", ["jupyter", "colab"])
def test_search_space_form_per_family(cls, key, sig_attrs, platform, output_record):
    board = ModelTuningPanel(platform, RecordingExperiment([cls]), scoring("MSE"))
    hpo = board.tuning_basic_panel()[-1]
    area = board.tune_setting_panel("m0", hpo)
    assert board.tuning_name == "m0_tuned"
    (row,) = shown_in(output_record, area)
    assert row.children[0] is hpo
    assert (row.layout.display, row.layout.flex_flow, row.layout.justify_content, row.layout.width) == \
        ("flex", "row", "space-between", "100%")
    assert list(board.model_up_config) == list(board.model_down_config) == [key]
    low, high = board.model_down_config[key], board.model_up_config[key]
    if key == "n_interactions":
        assert (low.value, high.value, low.min, low.max, high.min, high.max) == (5, 20, 0, 100, 0, 100)
    else:
        assert (low.value, high.value, low.min, low.max) == (1e-05, 0.01, 0, 1.0)
    for name, value in sig_attrs.items():
        assert getattr(board, name).value == value
    for name in {"subnet_main_config", "subnet_interaction_config", "layer_size_config"} - set(sig_attrs):
        assert not hasattr(board, name)
    # The card shows the very boxes the board keeps.
    card = row.children[1]
    assert high in list(walk(card)) and low in list(walk(card))


def test_search_space_attributes_outlive_other_families(output_record):
    board = ModelTuningPanel(None, RecordingExperiment(["GAMINetRegressor", "ExplainableBoostingRegressor"]),
                             scoring("MSE"))
    board.tune_setting_panel("m0", ipywidgets.HTML())
    subnet = board.subnet_main_config
    first_up = board.model_up_config
    board.tune_setting_panel("m1", ipywidgets.HTML())
    assert board.subnet_main_config is subnet and board.model_up_config is not first_up
    assert board.tuning_name == "m1_tuned"
    assert board.tune_setting_panel("Select Model", ipywidgets.HTML()) is None
    assert board.tuning_name == "Select Model_tuned"
    with pytest.raises(ValueError, match="No trained model named 'nope'"):
        board.tune_setting_panel("nope", ipywidgets.HTML())
    assert board.tuning_name == "nope_tuned"


def test_family_without_search_space_gets_the_schema_alone(output_record, shown):
    exp = RecordingExperiment(["GLMRegressor"])
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m0", output_record, shown)
    row, note = shown_in(output_record, f.setting)
    assert row.children == (f.hpo,)
    assert notes(output_record, f.setting) == [("warn", NOT_TUNABLE)]  # said once, as a refusal
    assert set(vars(board)) == {"experiment", "DataSet", "platform", "tuning_name"}
    assert f.run.disabled and len(f.tuning_all.children) == 8
    f.run.click()  # not deliverable from a front end; from code it changes nothing
    assert output_record[f.cap_out] == [] and output_record[f.tune_out] == []
    assert exp.calls == [] and set(vars(board)) == {"experiment", "DataSet", "platform", "tuning_name"}


def test_form_layout_and_rebuilds(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel("colab", exp, scoring("MSE", "MAE"))
    f = form(board, "m1", output_record, shown)
    kids = f.tuning_all.children
    assert len(kids) == 8 and (f.tuning_all.layout.flex_flow, f.tuning_all.layout.width) == ("column", "100%")
    assert kids[0].value == kids[4].value == "<div class='divider'></div>"
    assert kids[5].value == "<h4>Register Tuned model:</h4>"
    assert (kids[3].layout.display, kids[3].layout.flex_flow, kids[3].layout.width) == ("flex", "column", "50%")
    run_box = shown_in(output_record, kids[2])[0]
    assert run_box.layout.width == "40%" and run_box.layout.justify_content == "space-between"
    assert run_box.children[0].value == "<div style='margin-top: 20px'></div>"
    assert (f.run.description, f.run.button_style, f.run.layout.width) == ("RUN", "danger", "48%")
    assert "obtn" in f.run._dom_classes
    assert output_record[f.tune_out] == output_record[f.cap_out] == output_record[f.register_result_out] == []
    index, name, button = register_row(output_record, f)
    assert (index.value, name.value) == (0, "m1_tuned")
    # Back to the placeholder empties the card; another model replaces the form.
    f.drop.value = "Select Model"
    assert shown_in(output_record, f.area) == []
    f.drop.value = "m2"
    (other,) = shown_in(output_record, f.area)
    assert other is not f.tuning_all and board.tuning_name == "m2_tuned"
    f.drop.value = "m1"
    assert shown_in(output_record, f.area)[0] is not other


def test_register_row_settings(output_record):
    board = ModelTuningPanel(None, RecordingExperiment(), scoring("MSE"))
    board.tuning_name = "x_tuned"
    row = board.register_panel(ipywidgets.Output(), {}, 7, "m0")
    index, name, button = row.children
    assert (index.value, index.min, index.max, index.description) == (7, 0, 1000, "Select Index:")
    assert (index.layout.width, index.style.description_width) == ("28%", "initial")
    assert (name.value, name.placeholder, name.description, name.layout.width) == \
        ("x_tuned", "Tuned model name", "Tuned model name:", "40%")
    assert (button.description, button.button_style, button.layout.width) == ("Register", "danger", "20%")
    assert "obtn" in button._dom_classes
    assert (row.layout.display, row.layout.flex_flow, row.layout.align_items, row.layout.justify_content,
            row.layout.width) == ("flex", "row", "center", "space-between", "98%")
    del board.tuning_name
    with pytest.raises(AttributeError):
        board.register_panel(ipywidgets.Output(), {}, 0, "m0")


# ---- the run on the recording experiment --------------------------------------------

def test_run_hands_tune_all_the_exact_search_space(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE", "MAE"))
    f = form(board, "m0", output_record, shown)  # GAMINet
    method, metric, trials = controls(f)
    method.value, metric.value, trials.value = "TPE", "MAE", 7
    board.subnet_main_config.value = " [20, ] ;[40, 40];[100,100] "
    board.model_down_config["n_interactions"].value = 3
    f.run.click()
    (name, args, kwargs), = exp.calls
    assert name == "tune_all" and args == ()
    assert list(kwargs) == ["model_name", "tune_iteration", "search_algorithm", "config_space", "scoring_metric"]
    assert (kwargs["model_name"], kwargs["tune_iteration"], kwargs["search_algorithm"], kwargs["scoring_metric"]) == \
        ("m0", 7, "TPE", "MAE")
    space = kwargs["config_space"]
    assert space is board.config_space
    assert space == {"interact_num": {"Type": "integer", "Mapping": list(range(3, 21))},
                     "subnet_size_main_effect": {"Type": "categorical", "Mapping": [[20], [40, 40], [100, 100]]},
                     "subnet_size_interaction": {"Type": "categorical", "Mapping": [[20], [40, 40]]}}
    assert [list(e) for e in space.values()] == [["Type", "Mapping"]] * 3
    assert board.tuned_params_all == {3: {"p": 3}, 1: {"p": 1}}
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    heading, table = shown_in(output_record, f.tune_out)
    assert htmls(heading) == ["<div class='divider'></div>",
                              "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Leaderboard</h4>"]
    assert "hightlight" in table.value and table.value.index("hightlight") < table.value.index(">1<")
    index, name, _ = register_row(output_record, f)
    assert (index.value, name.value) == (3, "m0_tuned")


@pytest.mark.parametrize("model, low, high, texts, expected", [
    ("m1", 5, 20, {}, {"interactions": {"Type": "integer", "Mapping": list(range(5, 21))}}),
    ("m1", 9, 9, {}, {"interactions": {"Type": "integer", "Mapping": [9]}}),
    ("m2", 1e-05, 0.01, {"layer_size_config": "[64, 32]"},
     {"l1_reg": [1e-05, 0.01], "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[64, 32]]}}),
    ("m2", 0.1, 0.1, {"layer_size_config": SIZES + "; [8]"},
     {"l1_reg": [0.1, 0.1], "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[20], [40, 40], [100, 100], [8]]}}),
])
def test_search_space_per_family(model, low, high, texts, expected, output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, model, output_record, shown)
    key = "n_interactions" if model == "m1" else "L1_regularization"
    board.model_up_config[key].value, board.model_down_config[key].value = high, low
    for name, value in texts.items():
        getattr(board, name).value = value
    f.run.click()
    (_, _, kwargs), = exp.calls
    assert (kwargs["search_algorithm"], kwargs["scoring_metric"]) == ("Random_Search", "MSE")
    space = kwargs["config_space"]
    assert list(space) == list(expected)
    if "l1_reg" in space:
        entry = space["l1_reg"]
        assert list(entry) == ["Type", "Range", "Wrapper"] and entry["Type"] == "continuous"
        assert entry["Range"] == expected["l1_reg"]
        marker = object()
        assert entry["Wrapper"](marker) is marker
        assert space["hidden_layer_sizes"] == expected["hidden_layer_sizes"]
    else:
        assert space == expected


def test_second_run_replaces_and_empty_leaderboard(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    f.run.click()
    first_row = register_row(output_record, f)
    exp.board = pd.DataFrame({"score": []}, index=pd.Index([], dtype=int))
    f.run.click()
    index, name, button = register_row(output_record, f)
    assert index is not first_row[0] and index.value == 0 and board.tuned_params_all == {}
    assert shown_in(output_record, f.tune_out)[1].value == "<p>None</p>"
    button.click()
    assert notes(output_record, f.register_result_out) == [("warn", "No tuned parameter set under index 0")]
    assert "refit_tuned" not in exp.names()


def test_register_click_refits_and_registers_the_trial(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m2", output_record, shown)
    # The row built before any search has no parameter sets.
    index, name, button = register_row(output_record, f)
    button.click()
    assert notes(output_record, f.register_result_out) == [("warn", "No tuned parameter set under index 0")]
    assert exp.calls == []
    f.run.click()
    index, name, button = register_row(output_record, f)
    index.value = 1  # another label of the leaderboard's first column
    name.value = "better"
    button.click()
    assert exp.calls[1:] == [("refit_tuned", ("m2", {"p": 1}), {}),
                             ("register_model", (("refit", "m2", {"p": 1}),), {"name": "better"})]
    assert notes(output_record, f.register_result_out) == [("info", "Register 'better' Done")]
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    assert (index.value, name.value) == (1, "better")
    calls = len(exp.calls)
    for blank in ("", "  "):
        name.value = blank
        button.click()
        assert notes(output_record, f.register_result_out) == [("warn", "Tuned model name: a name is needed")]
    assert len(exp.calls) == calls


# ---- mends --------------------------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    (SIZES + ";", "got ''"),
    ("[20, ];; [40, 40]", "got ''"),
    ("[40.5]", "[40.5]"),
    ("[40, 40], [20]", "[40, 40], [20]"),
    ("[20, ]; []", "[]"),
    ("[0]", "[0]"),
    ("[20, ]; 8", "8"),
    ('__import__("os").getcwd()', "__import__"),
])
def test_size_lists_are_read_never_run(text, message, output_record, shown, monkeypatch):
    ran = []
    monkeypatch.setattr(os, "getcwd", lambda: ran.append(1) or "/")
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m2", output_record, shown)
    f.run.click()
    kept_space, kept_sets = board.config_space, board.tuned_params_all
    board.layer_size_config.value = text
    f.run.click()
    assert ran == [] and exp.names() == ["tune_all"]
    assert board.config_space is kept_space and board.tuned_params_all is kept_sets
    ((kind, shown_text),) = notes(output_record, f.cap_out)
    assert kind == "warn" and shown_text.startswith(
        "ReLU-DNN, Layer sizes: each piece between &#x27;;&#x27; must be a bracketed list of positive integers, got ")
    assert message.replace("'", "&#x27;").replace('"', "&quot;") in shown_text
    assert len(shown_in(output_record, f.tune_out)) == 2


def test_subnet_texts_name_their_field(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m0", output_record, shown)
    board.subnet_interaction_config.value = "[20, ]; [4.5]"
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "GAMI-Net, Interaction subnets: each piece between &#x27;;&#x27; "
                                                "must be a bracketed list of positive integers, got &#x27;[4.5]&#x27;")]
    assert exp.calls == [] and not hasattr(board, "config_space")


@pytest.mark.parametrize("model, field, value, text", [
    ("m1", "method", "Select Method", "Choose a search method"),
    ("m1", "metric", "Select Metrics", "Choose a metric"),
    ("m1", ("n_interactions", 8, 2), None, "EBM, Interactions: Min 8 is above Max 2"),
    ("m0", ("n_interactions", 30, 20), None, "GAMI-Net, Interactions: Min 30 is above Max 20"),
    ("m2", ("L1_regularization", 0.5, 0.1), None, "ReLU-DNN, L1 regularization: Min 0.5 is above Max 0.1"),
    ("m2", "layer_size_config", "[]", "ReLU-DNN, Layer sizes: each piece between &#x27;;&#x27; must be a "
                                      "bracketed list of positive integers, got &#x27;[]&#x27;"),
    ("m2", "layer_size_config", "[0]", "ReLU-DNN, Layer sizes: each piece between &#x27;;&#x27; must be a "
                                       "bracketed list of positive integers, got &#x27;[0]&#x27;"),
    # The card's order: the range row comes before the size lists below it.
    ("m0", ("n_interactions", 3, 2), None, "GAMI-Net, Interactions: Min 3 is above Max 2"),
])
def test_the_card_checks_its_fields_before_the_experiment(model, field, value, text, output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, model, output_record, shown)
    method, metric, _ = controls(f)
    if field in ("method", "metric"):
        (method if field == "method" else metric).value = value
    elif isinstance(field, tuple):
        key, low, high = field
        board.model_down_config[key].value, board.model_up_config[key].value = low, high
        if model == "m0":
            board.subnet_main_config.value = "[0]"
    else:
        getattr(board, field).value = value
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", text)] and len(output_record[f.cap_out]) == 1
    assert exp.calls == [] and not hasattr(board, "config_space")


@pytest.mark.parametrize("where, error, text", [
    ("tune_all", ValueError("Unknown search_algorithm 'Select Method'"), "Unknown search_algorithm &#x27;Select Method&#x27;"),
    ("tune_all", ValueError("metric <ACC> & more"), "metric &lt;ACC&gt; &amp; more"),
    ("tune_all", ValueError("No trial gave a finite score; the first trial failed: ValueError: bad <l1>"),
     "No trial gave a finite score; the first trial failed: ValueError: bad &lt;l1&gt;"),
    ("refit_tuned", RuntimeError("refit failed"), "refit failed"),
    ("register_model", ValueError("A model named 'm' is already registered."),
     "A model named &#x27;m&#x27; is already registered."),
])
def test_handler_refusals_reach_the_user(where, error, text, output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    if where == "tune_all":
        exp.fail[where] = error
        f.run.click()
        assert notes(output_record, f.cap_out) == [("warn", text)]
        assert output_record[f.tune_out] == [] and not hasattr(board, "tuned_params_all")
        assert board.config_space == {"interactions": {"Type": "integer", "Mapping": list(range(5, 21))}}
        return
    f.run.click()
    exp.fail[where] = error
    register_row(output_record, f)[2].click()
    assert notes(output_record, f.register_result_out) == [("warn", text)]
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    assert exp.names()[-1] == where


def test_unpacking_and_missing_model_are_reported(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    exp.tune_all = lambda **kw: (exp.board,)
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "not enough values to unpack (expected 2, got 1)")]
    del exp.custom_model_dict["m1"]
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "No trained model named &#x27;m1&#x27;")]


def test_typed_names_are_escaped_once(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    f.run.click()
    index, name, button = register_row(output_record, f)
    seen = []
    real = eb.OxWidget.notification

    def spy(text, signal_type="info"):
        seen.append(text)
        return real(text=text, signal_type=signal_type)

    board_ns = eb.OxWidget
    try:
        eb.OxWidget = type("Spy", (), {"notification": staticmethod(spy), "divider": board_ns.divider,
                                        "table": board_ns.table, "margin_top": board_ns.margin_top})
        name.value = "<b>m</b> & 'q'"
        button.click()
    finally:
        eb.OxWidget = board_ns
    assert seen == ["Registering '&lt;b&gt;m&lt;/b&gt; &amp; &#x27;q&#x27;' ...",
                    "Register '&lt;b&gt;m&lt;/b&gt; &amp; &#x27;q&#x27;' Done"]
    assert exp.calls[-1][2] == {"name": "<b>m</b> & 'q'"}


# ---- end to end on the experiment stand-in ------------------------------------------

FAST = {"reludnn": {"max_epochs": 5}, "ebm": {"max_rounds": 30, "interactions": 1},
        "gaminet": {"max_epochs": [20, 20], "interact_num": 1}}


def frame(n, seed, classes=False):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(n, 3))
    y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.normal(size=n)
    df = pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2], "y": y})
    if classes:
        df["y"] = np.where(y > np.median(y), "high", "low")
    return df


def trained(df, keys):
    from orvex.workflow.experiment import DataSet, Experiment
    e = Experiment(DataSet(df, "y"))
    e.model_list = list(keys)
    e.model_config = e.model_config_setting({k: FAST[k] for k in keys if k in FAST})
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key + "_m"] = entry
        e.singlerun(key + "_m")
    return e


@pytest.fixture(scope="module")
def reg():
    return trained(frame(160, 0), ["ebm", "gaminet", "reludnn", "glm"])


@pytest.mark.parametrize("model, sizes", [("ebm_m", {}), ("gaminet_m", {"subnet_main_config": "[8]; [8, 8]",
                                                                       "subnet_interaction_config": "[4]"}),
                                          ("reludnn_m", {"layer_size_config": "[8]; [4, 4]"})])
def test_tunes_refits_and_registers_on_the_experiment(reg, model, sizes, output_record, shown):
    board = ModelTuningPanel("jupyter", reg, reg.data)
    f = form(board, model, output_record, shown)
    method, metric, trials = controls(f)
    assert metric.value == list(reg.data.scoring)[0]
    trials.value = 2
    for name, value in sizes.items():
        getattr(board, name).value = value
    if model != "reludnn_m":
        board.model_down_config["n_interactions"].value = 0
        board.model_up_config["n_interactions"].value = 2
    f.run.click()
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    assert sorted(board.tuned_params_all) == [0, 1]
    index, name, button = register_row(output_record, f)
    best = index.value
    name.value = model + "_best"
    button.click()
    assert notes(output_record, f.register_result_out) == [("info", f"Register '{model}_best' Done")]
    assert model + "_best" in reg.registered_model_list
    est = reg.registered_pipeline[model + "_best"].estimator
    for key, value in board.tuned_params_all[best].items():
        assert est.get_params()[key] == value
    # The same name again: the experiment refuses, the user reads why.
    button.click()
    assert notes(output_record, f.register_result_out) == \
        [("warn", f"A model named &#x27;{model}_best&#x27; is already registered.")]


@pytest.mark.parametrize("cls_name", ["GLMClassifier", "GAMRegressor", "OxDecisionTreeClassifier", "LinearRegression",
                                      "ReluDNN", "MyGAMINetRegressor"])
def test_only_the_three_searchable_families_get_a_search_form(output_record, shown, cls_name):
    exp = RecordingExperiment([cls_name])
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m0", output_record, shown)
    assert notes(output_record, f.setting) == [("warn", NOT_TUNABLE)] and f.run.disabled
    f.run.click()
    assert output_record[f.cap_out] == [] and exp.calls == []


def test_experiment_refusals_on_the_board(reg, output_record, shown):
    board = ModelTuningPanel(None, reg, reg.data)
    f = form(board, "ebm_m", output_record, shown)
    method, metric, _ = controls(f)
    method.value = "Select Method"
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "Choose a search method")]
    method.value, metric.value = "TPE", "Select Metrics"
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "Choose a metric")]
    metric.value = "MSE"
    board.model_down_config["n_interactions"].value, board.model_up_config["n_interactions"].value = 8, 2
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "EBM, Interactions: Min 8 is above Max 2")]
    f.drop.value = "glm_m"
    (tuning_all,) = shown_in(output_record, f.area)
    assert notes(output_record, tuning_all.children[1]) == [("warn", NOT_TUNABLE)]
    (run_box,) = shown_in(output_record, tuning_all.children[2])
    assert run_box.children[1].disabled


def test_classification_experiment_tunes_an_ebm(output_record, shown):
    e = trained(frame(160, 1, classes=True), ["ebm"])
    board = ModelTuningPanel(None, e, e.data)
    f = form(board, "ebm_m", output_record, shown)
    _, metric, trials = controls(f)
    trials.value = 2
    board.model_up_config["n_interactions"].value = 1
    board.model_down_config["n_interactions"].value = 0
    f.run.click()
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    assert board.config_space == {"interactions": {"Type": "integer", "Mapping": [0, 1]}}
    index, name, button = register_row(output_record, f)
    button.click()
    assert "ebm_m_tuned" in e.registered_model_list


def binding(drop):
    """The function the drop-down's interactive binding calls."""
    (update,) = [h for h in drop._trait_notifiers["value"]["change"] if getattr(h, "__self__", None) is not None
                 and isinstance(h.__self__, ipywidgets.interactive)]
    return update.__self__.f


def test_failed_rebuild_keeps_the_shown_form(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    display_content = binding(f.drop)
    assert str(inspect.signature(display_content)) == "(model)"
    assert display_content.__qualname__ == "ModelTuningPanel.tune_all_panel.<locals>.display_content"
    with pytest.raises(ValueError, match="No trained model named 'gone'"):
        display_content("gone")
    assert shown_in(output_record, f.area) == [f.tuning_all] and board.tuning_name == "gone_tuned"
    display_content("m0")
    assert shown_in(output_record, f.area)[0] is not f.tuning_all
    assert display_content("Select Model") is None and shown_in(output_record, f.area) == []


@pytest.mark.parametrize("click, area, text", [
    ("run", "cap_out", "Please select a model to tune"),
    ("register", "register_result_out", "Please select a model to register"),
])
def test_select_model_empties_the_card_and_its_buttons_do_nothing(click, area, text, output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    f.run.click()
    register_row(output_record, f)[2].click()
    assert shown_in(output_record, f.tune_out) and notes(output_record, f.register_result_out)
    calls = len(exp.calls)
    f.drop.value = "Select Model"
    # The form, its leaderboard and its messages are gone from the card.
    assert output_record[f.area] == []
    # A click that still reaches the emptied form's buttons tunes and registers nothing.
    button = f.run if click == "run" else register_row(output_record, f)[2]
    button.click()
    assert notes(output_record, getattr(f, area)) == [("warn", text)] and len(output_record[getattr(f, area)]) == 1
    assert len(exp.calls) == calls
    if click == "run":
        assert output_record[f.register_result_out] == []
    # Another model's form works again.
    f.drop.value = "m2"
    g = form_parts(output_record, f.card)
    g.run.click()
    assert notes(output_record, g.cap_out) == [("info", "Model Tuning Done")] and exp.names()[-1] == "tune_all"


def test_each_run_clears_the_register_message(output_record, shown):
    exp = RecordingExperiment()
    board = ModelTuningPanel(None, exp, scoring("MSE"))
    f = form(board, "m1", output_record, shown)
    register_row(output_record, f)[2].click()
    assert notes(output_record, f.register_result_out) == [("warn", "No tuned parameter set under index 0")]
    f.run.click()
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    assert output_record[f.register_result_out] == []
    register_row(output_record, f)[2].click()
    assert notes(output_record, f.register_result_out) == [("info", "Register 'm1_tuned' Done")]
    # A refused run clears it too.
    controls(f)[0].value = "Select Method"
    f.run.click()
    assert notes(output_record, f.cap_out) == [("warn", "Choose a search method")]
    assert output_record[f.register_result_out] == []


def test_card_shows_the_style_sheet_before_anything_else_each_time_it_is_built(monkeypatch, is_style_sheet):
    shown = []
    monkeypatch.setattr(eb, "display", shown.append)
    board = ModelTuningPanel(None, RecordingExperiment(), scoring("MSE"))
    for _ in range(2):
        start = len(shown)
        board.show()
        assert is_style_sheet(shown[start]) and "card" in shown[-1]._dom_classes


def test_a_dropped_board_is_collected_with_its_handlers(output_record, shown):
    """The drop-down binding, RUN and Register handlers hold the board: once its widgets are
    closed and no display keeps its card, the collector frees it."""
    from ipywidgets.widgets import widget
    before = set(widget._instances)
    board = ModelTuningPanel(None, RecordingExperiment(), scoring("MSE"))
    f = form(board, "m2", output_record, shown)
    f.run.click()
    assert notes(output_record, f.cap_out) == [("info", "Model Tuning Done")]
    ref = weakref.ref(board)
    for key in set(widget._instances) - before:
        widget._instances[key].close()
    output_record._areas.clear()  # the record keeps what each area showed
    shown.clear()
    del board, f
    gc.collect()
    assert ref() is None


def test_long_model_names_are_shortened_keeping_their_end(shown, output_record):
    e = RecordingExperiment()
    long = [f"explainable_boosting_classifier_with_pairwise_interactions_tuned_on_the_full_grid_{i:03d}"
            for i in (1, 2)]
    for name in long:
        e.custom_model_dict[name] = {"pipeline": SimpleNamespace(estimator=estimator_named("GLMRegressor"))}
    ModelTuningPanel("jupyter", e, scoring("MSE")).show()
    drop, _ = shown[-1].children
    assert [name for _, name in drop.options] == ["Select Model", "m0", "m1", "m2", "m3", *long]
    labels = [label for label, _ in drop.options]
    assert labels[:5] == ["Select Model", "m0", "m1", "m2", "m3"] and len(set(labels)) == 7
    for label, name in zip(labels[5:], long):
        assert len(label) < len(name) and label.endswith(name[-4:])
    drop.value = long[1]
    assert drop.tooltip == long[1]


@pytest.mark.parametrize("model", ["m0", "m1", "m2"])
def test_every_control_speaks_in_words(model, output_record, shown):
    # No code names (n_interactions, Random_Search) and no misspelt Trials on any control of the card.
    import re

    from widget_tree import shown_words

    f = form(ModelTuningPanel(None, RecordingExperiment(), scoring("MSE")), model, output_record, shown)
    text = shown_words(f.card, output_record)
    assert "Trials" in text and "Random search" in text and "Trails" not in text
    assert re.findall(r"\w+_\w+", text.replace(f"{model}_tuned", "")) == []
