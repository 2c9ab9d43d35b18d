"""ExplainDesk: construction, the twelve views and their envelopes, the dispatch by show
name, on an experiment holding one model of each family and a plain scikit-learn model."""
import inspect
import re
from types import SimpleNamespace

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

import orvex.models as M
from orvex import FeatureError
import orvex.workflow.explain_desk as ed
from orvex.workflow.experiment import DataSet, Experiment
from orvex.workflow.explain_desk import ExplainDesk

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

FAMILIES = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
FAST = {"reludnn": {"max_epochs": 10}, "ebm": {"max_rounds": 50, "interactions": 2},
        "gaminet": {"max_epochs": [50, 50], "interact_num": 2}, "gam": {"max_rounds": 50}}
LONG = "temperature_of_the_day"  # cut to 10 and 15 characters where the experiment shortens names
WORD = {"glm": "others", "gam": "gam", "tree": "others", "reludnn": "dnn", "ebm": "ebm", "gaminet": "gami",
        "others": "others"}
MODELS = FAMILIES + ["others"]


def frame(n=300, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(n, 3))
    region = rng.choice(["north", "south", "west"], n)
    y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + (region == "north") + 0.1 * rng.normal(size=n)
    return pd.DataFrame({"alpha": x[:, 0], LONG: x[:, 1], "region": region, "gamma": x[:, 2], "y": y})


def experiment_of(df, families, config):
    """An experiment on df with a model of each family trained and registered under its family's name."""
    e = Experiment(DataSet(df, "y"))
    e.model_list = list(families)
    e.model_config = e.model_config_setting(config)
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key] = entry
        e.singlerun(key)
        e.register_model(entry["pipeline"], name=key)
    return e


@pytest.fixture(scope="module")
def exp():
    e = experiment_of(frame(), FAMILIES, FAST)
    e.register_model(LinearRegression().fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx]), "others")
    return e


class Recorder:
    """Stands in for RavivedirGraph: every function records its call."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def fn(*args, **kwargs):
            self.calls.append((name, args, kwargs))
        return fn

    def only(self):
        assert len(self.calls) == 1, self.calls
        return self.calls[0]


@pytest.fixture
def graph(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ed, "RavivedirGraph", rec)
    return rec


def desk(e, model):
    return ExplainDesk(e, model)


def envelope_of(call, name, figsize):
    fn, args, kwargs = call
    assert fn == name and kwargs == {"figsize": figsize}
    return args[0]


# ---------------------------------------------------------------- module and construction


def test_module_frame_and_signatures():
    names = [n for n in vars(ed) if not n.startswith("__")]
    assert names == ["plt", "PlotHeatmap", "PlotEffect", "PlotHBar", "np", "pd", "display", "sns", "gridspec",
                     "lowess", "plot_tree", "ExplainDesk", "RavivedirGraph"]
    sig = {name: str(inspect.signature(getattr(ExplainDesk, name))) for name in (
        "model_ravivedir", "fi", "ei", "coef", "main_effect", "interaction_effect", "ei_local", "fi_local", "get_tree",
        "get_local_tree", "llm_df", "llm_violin")}
    assert sig == {
        "model_ravivedir": "(self, show=None, uni_feature=None, bi_features=None, sample_id=0, return_data=False, "
                           "root=0, depth=3, centered=True, figsize=(8, 6))",
        "fi": "(self, return_data=False, figsize=(8, 6))",
        "ei": "(self, figsize=(8, 6))",
        "coef": "(self, show_feature='Numeric', figsize=(8, 6))",
        "main_effect": "(self, feature, figsize=(8, 6))",
        "interaction_effect": "(self, feature0, feature1=None, figsize=(8, 6))",
        "ei_local": "(self, idx, figsize=(8, 6))",
        "fi_local": "(self, idx, centered=True, return_data=False, figsize=(8, 6))",
        "get_tree": "(self, root=0, depth=3, figsize=(20, 10))",
        "get_local_tree": "(self, idx, figsize=(20, 10))",
        "llm_df": "(self)",
        "llm_violin": "(self, figsize=(8, 6))",
    }
    assert str(inspect.signature(ExplainDesk)) == "(experiment=None, model='')"
    methods = [n for n, v in vars(ExplainDesk).items() if callable(v) and not n.startswith("__")]
    assert methods == list(sig)
    assert ExplainDesk.main_effect.__qualname__ == "ExplainDesk.main_effect"
    assert ExplainDesk.__module__ == ExplainDesk.fi.__module__ == "orvex.workflow.explain_desk"
    assert ExplainDesk.__bases__ == (object,)


class CountingExperiment:
    def __init__(self, stored):
        self.ravivedir_result_dict = dict.fromkeys(stored)
        self.calls = []

    def ravivedir_single(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return "ignored"


@pytest.mark.parametrize("stored, model, calls", [
    (["m"], "m", []),
    ([], "m", [(("m",), {})]),
    (["m"], "", [(("",), {})]),
    ([""], "", []),
])
def test_construction_interprets_only_unknown_models(stored, model, calls):
    e = CountingExperiment(stored)
    d = ExplainDesk(e, model=model)
    assert e.calls == calls and d.experiment is e and d.model == model
    assert sorted(vars(d)) == ["experiment", "model"]


def test_construction_without_experiment_fails():
    with pytest.raises(AttributeError, match="ravivedir_result_dict"):
        ExplainDesk()


def test_construction_on_the_experiment_interprets_once(exp):
    e = Experiment(exp.data)
    e.register_model(exp.registered_pipeline["ebm"], "ebm")
    assert "ebm" not in e.ravivedir_result_dict
    ExplainDesk(e, "ebm")
    kept = e.ravivedir_result_dict["ebm"]
    ExplainDesk(e, "ebm")
    assert e.ravivedir_result_dict["ebm"] is kept and e.act_inter_lis["ebm"]


# ---------------------------------------------------------------- importance views


@pytest.mark.parametrize("model", MODELS)
def test_importance_envelopes(exp, graph, model):
    d = desk(exp, model)
    assert d.fi() is None
    env = envelope_of(graph.only(), "plot_fi", (8, 6))
    assert list(env) == ["key", "model", "input", "value"] and env["key"] == "fi" and env["model"] == model
    assert env["input"] is None and list(env["value"]) == ["feature_names", "importance", "title"]
    graph.calls.clear()
    d.ei(figsize=(5, 4))
    env = envelope_of(graph.only(), "plot_ei", (5, 4))
    assert [env["key"], env["model"], env["input"]] == ["ei", model, None] and list(env) == ["key", "model", "input",
                                                                                             "value"]
    expected = exp.ravivedir_ei(model)
    if expected is None:
        assert env["value"] is None
    else:
        assert list(env["value"]) == list(expected) and env["value"]["type"] == expected["type"]
    graph.calls.clear()
    d.coef()
    fn, args, kwargs = graph.only()
    assert fn == "plot_coef" and args[1] == "Numeric" and kwargs == {"figsize": (8, 6)} and args[0]["key"] == "glm_coef"


class KeepingExperiment:
    """Hands out the same importance dict on every call, as an experiment may."""

    def __init__(self):
        self.ravivedir_result_dict = {"m": None}
        self.kept = {"feature_names": ["a", "b"], "importance": np.array([0.1, 0.2]), "title": "Importance"}

    def ravivedir_fi(self, model):
        return self.kept


def test_fi_return_data_leaves_the_experiments_dict_whole(graph):
    e = KeepingExperiment()
    d = ExplainDesk(e, "m")
    data = d.fi(return_data=True)
    assert list(data) == ["feature_names", "importance"] and data is not e.kept
    assert list(e.kept) == ["feature_names", "importance", "title"]
    assert d.fi(1)["feature_names"] == ["a", "b"] and d.fi("") is None
    # Every drawing saw the title, also after data was handed back.
    assert [call[1][0]["value"]["title"] for call in graph.calls] == ["Importance"] * 3


# ---------------------------------------------------------------- main effect


def main_value(exp, graph, model, feature, figsize=(8, 6)):
    desk(exp, model).main_effect(feature, figsize=figsize)
    env = envelope_of(graph.only(), "plot_main_effect", figsize)
    assert list(env) == ["key", "model", "model_type", "input", "value"]
    assert env["key"] == "main_effect" and env["model"] == model and env["model_type"] == WORD[model]
    return env


def test_main_effect_ebm_curve_and_categories(exp, graph):
    env = main_value(exp, graph, "ebm", "alpha", figsize=(3, 2))
    v = env["value"]
    item = exp.get_ravivedir("ebm").main_effect_["alpha"]
    assert env["input"] == {"feature": "alpha"} and list(v) == ["feature", "feature_type", "xgrid", "ygrid", "output"]
    assert v["feature_type"] == "continuous" and v["output"] is item
    xtr = exp.data.x[exp.tr_idx]
    np.testing.assert_array_equal(v["xgrid"], np.linspace(xtr[:, 0].min(), xtr[:, 0].max(), 100))
    grid = np.zeros((100, 4))
    grid[:, 0] = v["xgrid"]
    np.testing.assert_array_equal(v["ygrid"], item["predict_func"](grid))
    graph.calls.clear()
    v = main_value(exp, graph, "ebm", "region")["value"]
    assert list(v) == ["feature", "feature_type", "categories", "output", "category_labels"]
    assert v["feature_type"] == "categorical"
    assert v["categories"].dtype == float and list(v["categories"]) == [0.0, 1.0, 2.0]
    assert v["category_labels"] == ["north", "south", "west"]  # the levels the codes stand for


@pytest.mark.parametrize("model, feature, type_key", [("gaminet", "alpha", "type"), ("gaminet", "region", "type"),
                                                      ("gam", LONG, "feature_type")])
def test_main_effect_gami_and_gam(exp, graph, model, feature, type_key):
    v = main_value(exp, graph, model, feature)["value"]
    result = exp.get_ravivedir(model)
    item = result[feature] if model == "gaminet" else result["effect"][feature]
    labelled = ["category_labels"] if feature == "region" else []
    assert list(v) == ["feature", "feature_type", "output"] + labelled and v["output"] is item
    assert v["feature"] == feature and v["feature_type"] == item[type_key]
    if labelled:
        assert v["category_labels"] == ["north", "south", "west"]


def test_main_effect_relu_takes_the_short_name(exp, graph):
    env = main_value(exp, graph, "reludnn", LONG)
    short = exp.data.truncated_columns_dict_10[LONG]
    assert short != LONG and env["input"] == {"feature": short}
    v = env["value"]
    llm = exp.get_ravivedir("reludnn")
    assert list(v) == ["feature", "feature_id", "n_features", "nllms_top", "sample_idx_by_llms", "x", "all_weights",
                       "feature_names", "feature_importance"]
    assert v["feature"] == short and v["feature_id"] == 2 and v["x"] is llm.x and v["all_weights"] is llm.all_weights
    graph.calls.clear()
    with pytest.raises(ValueError, match=r"^feature: 'nope' is not in list of the known features 'alpha', "):
        desk(exp, "reludnn").main_effect("nope")
    assert graph.calls == []


@pytest.mark.parametrize("model", ["glm", "tree", "others"])
def test_main_effect_other_families_carry_no_value(exp, graph, model):
    env = main_value(exp, graph, model, None)
    assert env["input"] == {"feature": None} and env["value"] is None


def test_family_is_told_by_exact_class_name(graph):
    class ExplainableBoostingRegressor:
        pass

    class Sub(ExplainableBoostingRegressor):
        pass

    named = {"ExplainableBoostingClassifier": "ebm", "GAMINetClassifier": "gami", "ReluDNNRegressor": "dnn",
             "GAMClassifier": "gam", "Sub": "others", "GLMRegressor": "others"}
    for name, word in named.items():
        est = Sub() if name == "Sub" else type(name, (), {})()
        e = SimpleNamespace(ravivedir_result_dict={"m": None}, get_ravivedir=lambda m: None,
                            registered_pipeline={"m": SimpleNamespace(estimator=est)},
                            data=SimpleNamespace(feature_names=["f"], truncated_columns_dict_15={}))
        if word in ("others",):
            ExplainDesk(e, "m").main_effect("f")
            assert graph.calls[-1][1][0]["model_type"] == word
        else:
            with pytest.raises((AttributeError, TypeError)):
                ExplainDesk(e, "m").main_effect("f")  # the family's reads fail on None
    assert len(graph.calls) == 2


# ---------------------------------------------------------------- interaction effect


def pair_env(exp, graph, model, f0, f1, figsize=(8, 6)):
    desk(exp, model).interaction_effect(f0, f1, figsize=figsize)
    env = envelope_of(graph.only(), "plot_interaction_effect", figsize)
    assert list(env) == ["key", "model", "model_type", "input", "value"] and env["key"] == "interaction_effect"
    return env


def test_interaction_ebm_grid_in_both_orders(exp, graph):
    # The pair is kept, and handed on, as its two names.
    key = next(iter(exp.inter_effect_trunc_dict["ebm"]))
    f0, f1 = key
    for first, second in ((f0, f1), (f1, f0)):
        graph.calls.clear()
        env = pair_env(exp, graph, "ebm", first, second)
        assert env["model_type"] == "ebm" and env["input"] == {"feature0": key, "feature1": second}
    v = env["value"]
    item = exp.get_ravivedir("ebm").interaction_[key]
    c0, c1 = item["fidx"]
    lo, hi = exp.get_ravivedir("ebm").min_value_, exp.get_ravivedir("ebm").max_value_
    names = exp.data.feature_names

    def axis(c):  # a text feature: its codes, each the centre of its band; a number: 100 points
        if names[c] == "region":
            return np.arange(3.0), [-0.5, 2.5]
        return np.linspace(lo[c], hi[c], 100), [lo[c], hi[c]]

    (a, ea), (b, eb) = axis(c0), axis(c1)
    assert list(v)[:3] == ["extent", "ygrid", "importance"] and v["extent"] == ea + eb
    assert list(v.get("axis_levels", [[], []])) == [exp.data.cfeature_levels.get(names[c], []) for c in (c0, c1)]
    assert v["ygrid"].shape == (len(b), len(a)) and v["importance"] == item["importance"]
    # Row 0 at the second feature's highest value, column 0 at the first's lowest.
    for i, j in ((0, 0), (-1, -1), (0, -1), (1, 2)):
        row = np.zeros((1, 4))
        row[0, c0], row[0, c1] = a[j], b[::-1][i]
        assert v["ygrid"][i, j] == pytest.approx(item["predict_func"](row)[0], abs=1e-12)


def test_interaction_gami_hands_the_stored_entry(exp, graph):
    key = next(iter(exp.inter_effect_trunc_dict["gaminet"]))
    f0, f1 = key
    env = pair_env(exp, graph, "gaminet", f1, f0)
    assert env["model_type"] == "gami" and env["input"] == {"feature0": key, "feature1": f0}
    assert env["value"] is exp.get_ravivedir("gaminet")[key]


def test_interaction_relu_maps_names(exp, graph):
    d15 = exp.data.truncated_columns_dict_15
    env = pair_env(exp, graph, "reludnn", d15[LONG], d15["alpha"])
    d10 = exp.data.truncated_columns_dict_10
    assert env["model_type"] == "dnn" and env["input"] == {"feature0": d10[LONG], "feature1": "alpha"}
    v = env["value"]
    assert list(v) == ["feature_idx", "nllms_top", "all_bias_weight", "all_weights", "center_llms", "count_llms",
                       "all_biases", "feature_names"]
    assert v["feature_idx"] == [2, 1]


SHORT15 = LONG[:4] + "\u2026" + LONG[-10:]  # cut in the middle, its end kept


# The ReLU pair view takes each feature by its full name or by the board's 15-character
# form; a text that is one feature's full name and another's short form is the full name.
@pytest.mark.parametrize("f0, f1, swap, idx", [
    (LONG, "alpha", False, [2, 1]),
    (SHORT15, "alpha", False, [2, 1]),
    ("alpha", LONG, False, [1, 2]),
    (SHORT15, LONG, False, [2, 2]),
    ("gamma", "region", False, [4, 3]),
    ("alpha", "gamma", True, [1, 4]),  # "alpha" is also gamma's short form: the full name wins
    ("gamma", "alpha", True, [4, 1]),
])
def test_interaction_relu_takes_full_and_short_names(exp, graph, monkeypatch, f0, f1, swap, idx):
    d15 = exp.data.truncated_columns_dict_15
    assert d15[LONG] == SHORT15
    if swap:
        monkeypatch.setitem(d15, "alpha", "gamma")
        monkeypatch.setitem(d15, "gamma", "alpha")
    env = pair_env(exp, graph, "reludnn", f0, f1)
    d10 = exp.data.truncated_columns_dict_10
    names = exp.data.feature_names
    assert env["value"]["feature_idx"] == idx
    assert env["input"] == {"feature0": d10[names[idx[0] - 1]], "feature1": d10[names[idx[1] - 1]]}


@pytest.mark.parametrize("f0, f1, what", [
    ("nope", "alpha", "feature0"),
    ("alpha", "temperature", "feature1"),
    (LONG[:10] + "x", LONG, "feature0"),
    ("alpha", 3, "feature1"),
])
def test_interaction_relu_refuses_a_name_that_is_no_feature(exp, graph, f0, f1, what):
    bad = f0 if what == "feature0" else f1
    with pytest.raises(ValueError, match=rf"^{what}: {re.escape(repr(str(bad)))} is not in list of the known features "
                                         rf"'alpha', '{LONG}', 'region', 'gamma'$"):
        desk(exp, "reludnn").interaction_effect(f0, f1)
    assert graph.calls == []


def test_interaction_relu_pair_the_model_does_not_hold(exp, graph, monkeypatch, capsys):
    monkeypatch.setitem(exp.data.truncated_columns_dict_10, "gamma", "not_fitted")
    desk(exp, "reludnn").interaction_effect("alpha", "gamma")
    assert capsys.readouterr().out == "No this interaction effect\n" and graph.calls == []
    for nothing in ("None", None):
        desk(exp, "reludnn").interaction_effect(nothing, "gamma")
        assert capsys.readouterr().out == "No interaction effect\n" and graph.calls == []


@pytest.mark.parametrize("model", ["gam", "glm", "tree", "others"])
def test_interaction_other_families(exp, graph, model):
    env = pair_env(exp, graph, model, "alpha", "gamma")
    assert env["model_type"] == "others" and env["input"] == {"feature0": "alpha", "feature1": "gamma"}
    assert env["value"] is None


# A name that is no feature of the data (the target included) is refused before the
# experiment is asked anything, for every family; the pair views of the families that hold pairs.
KNOWN = rf"is not in list of the known features 'alpha', '{LONG}', 'region', 'gamma'$"
UNKNOWN_NAMES = [
    (model, call, what)
    for model in ("gam", "reludnn", "ebm", "gaminet", "glm", "tree", "others")
    for call, what in [
        (lambda d, bad: d.main_effect(bad), "feature"),
        (lambda d, bad: d.model_ravivedir("global_effect_plot", uni_feature=bad), "uni_feature"),
        (lambda d, bad: d.interaction_effect("alpha", bad), "feature1"),
        (lambda d, bad: d.model_ravivedir("global_effect_plot", bi_features=[bad, "alpha"]), "feature0"),
    ]
    if model in ("reludnn", "ebm", "gaminet") or what == "feature"
]


@pytest.mark.parametrize("bad", ["zzz", "y", "ALPHA"])
@pytest.mark.parametrize("model, call, what", UNKNOWN_NAMES)
def test_unknown_feature_names_are_refused_by_every_family(exp, graph, model, call, what, bad):
    d = desk(exp, model)
    exp.get_ravivedir, asked = (lambda m: asked.append(m)), []
    try:
        with pytest.raises(FeatureError, match=rf"^{what}: '{bad}' " + KNOWN) as info:
            call(d, bad)
    finally:
        del exp.get_ravivedir
    assert isinstance(info.value, ValueError) and isinstance(info.value, IndexError)
    assert asked == [] and graph.calls == []


@pytest.mark.parametrize("model", ["gam", "reludnn", "ebm", "gaminet"])
def test_the_board_s_fifteen_character_form_names_a_main_effect(exp, graph, model):
    short = exp.data.truncated_columns_dict_15[LONG]
    assert short != LONG
    desk(exp, model).main_effect(short)
    desk(exp, model).main_effect(LONG)
    first, second = (c[1][0] for c in graph.calls)
    assert first["input"] == second["input"]


def test_interaction_guards(exp, graph, capsys):
    calls = []
    e = SimpleNamespace(ravivedir_result_dict={"m": None}, get_ravivedir=lambda m: calls.append(m))
    ExplainDesk(e, "m").interaction_effect("None", "x")
    assert capsys.readouterr().out == "No interaction effect\n" and calls == []
    listed = set(exp.act_inter_lis["ebm"]) | set(exp.act_inter_lis["gaminet"])
    pair = next(f"{a} x {b}" for a in exp.data.feature_names for b in exp.data.feature_names
                if a != b and f"{a} x {b}" not in listed and f"{b} x {a}" not in listed)
    a, b = pair.split(" x ")
    for model in ("ebm", "gaminet"):
        desk(exp, model).interaction_effect(a, b)
    assert capsys.readouterr().out == "No this interaction effect\n" * 2 and graph.calls == []
    # feature1 left at None is refused by name before the experiment is asked anything.
    with pytest.raises(ValueError, match=r"^feature1 must name the second feature of the pair, got None"):
        ExplainDesk(e, "m").interaction_effect("alpha")
    with pytest.raises(ValueError, match="feature1"):
        desk(exp, "others").interaction_effect("alpha")
    assert graph.calls == [] and calls == []


# ---------------------------------------------------------------- local views


@pytest.mark.parametrize("model", MODELS)
def test_local_envelopes(exp, graph, model):
    d = desk(exp, model)
    assert d.ei_local(3) is None
    env = envelope_of(graph.only(), "plot_ei_local", (8, 6))
    assert list(env) == ["key", "model", "input", "value"] and env["key"] == "local_ei" and env["input"] == {"idx": 3}
    expected = exp.ravivedir_local_effect(model=model, sample_index=3)
    assert (env["value"] is None) == (expected is None)
    graph.calls.clear()
    got = d.fi_local(3, False, True)
    env = envelope_of(graph.only(), "plot_fi_local", (8, 6))
    assert got is env and env["key"] == "local_fi" and env["input"] == {"idx": 3}
    expected = exp.ravivedir_local_fi(model=model, sample_index=3, centered=False)
    if expected is None:
        assert env["value"] is None
    else:
        np.testing.assert_array_equal(env["value"]["y"], expected["y"])
    graph.calls.clear()
    assert d.fi_local(idx=4, figsize=(2, 2)) is None


def test_local_views_pass_their_keywords(graph):
    calls = []

    class E:
        ravivedir_result_dict = {"m": None}

        def ravivedir_local_effect(self, **kw):
            calls.append(("effect", kw))

        def ravivedir_local_fi(self, **kw):
            calls.append(("fi", kw))

    ExplainDesk(E(), "m").ei_local(idx=5)
    ExplainDesk(E(), "m").fi_local(6, centered=False)
    assert calls == [("effect", {"model": "m", "sample_index": 5}),
                     ("fi", {"model": "m", "sample_index": 6, "centered": False})]
    assert ExplainDesk(E(), "m").fi_local(6, return_data=True)["value"] is None


# ---------------------------------------------------------------- tree views


def test_tree_views(exp, graph):
    d = desk(exp, "tree")
    d.get_tree()
    env = envelope_of(graph.only(), "plot_tree_diag", (20, 10))
    assert list(env) == ["key", "model", "input", "value"] and env["key"] == "global_tree"
    assert list(env["input"].items()) == [("depth", 3), ("root", 0)] and env["value"] is exp.ravivedir_result_dict["tree"]
    graph.calls.clear()
    d.get_tree(5, 2, figsize=(12, 8))
    env = envelope_of(graph.only(), "plot_tree_diag", (12, 8))
    assert env["input"] == {"depth": 2, "root": 5}
    graph.calls.clear()
    d.get_local_tree(7, figsize=(8, 6))
    fn, args, kwargs = graph.only()
    record = args[0]["value"]
    assert fn == "plot_local_tree" and kwargs == {"figsize": (20, len(record["node_related"]))}
    assert args[0]["key"] == "global_tree" and args[0]["input"] == {"idx": 7} and list(record)[:1] == ["tree"]


@pytest.mark.parametrize("model", ["ebm", "reludnn", "glm", "others"])
def test_local_tree_without_a_record_keeps_the_default_size(exp, graph, model):
    desk(exp, model).get_local_tree(1)
    env = envelope_of(graph.only(), "plot_local_tree", (20, 10))
    assert env["value"] is None


# ---------------------------------------------------------------- local-linear-model summaries


def test_llm_views_on_a_relu_network(exp, graph, monkeypatch):
    shown = []
    monkeypatch.setattr(ed, "display", shown.append)
    d = desk(exp, "reludnn")
    assert d.llm_df() is None
    assert len(shown) == 1 and isinstance(shown[0], pd.DataFrame) and len(shown[0]) == exp.get_ravivedir(
        "reludnn").nllms_top
    assert d.llm_violin(figsize=(20, 20)) is None
    env = envelope_of(graph.only(), "plot_llm_violin", (20, 20))
    llm = exp.ravivedir_result_dict["reludnn"]
    assert list(env) == ["key", "model", "input", "value"] and env["key"] == "llm_violin" and env["input"] is None
    assert list(env["value"]) == ["feature_names", "all_bias_weight", "count_llms", "feature_importance"]
    assert env["value"]["count_llms"] is llm.count_llms


@pytest.mark.parametrize("model", ["ebm", "tree", "glm", "others", "missing"])
def test_llm_views_refuse_other_results(exp, graph, monkeypatch, capsys, model):
    shown = []
    monkeypatch.setattr(ed, "display", shown.append)
    if model == "missing":
        d = ExplainDesk(SimpleNamespace(ravivedir_result_dict={}, ravivedir_single=lambda m: None), model)
    else:
        d = desk(exp, model)
    d.llm_df()
    d.llm_violin()
    assert capsys.readouterr().out == "Not supported\n" * 2 and shown == [] and graph.calls == []


class FailingGraph:
    def __init__(self, error):
        self.error = error

    def plot_llm_violin(self, env, figsize):
        plt.figure()
        plt.figure()
        raise self.error


def test_failed_violin_closes_its_figures_first(exp, monkeypatch, capsys):
    kept = plt.figure()
    open_when_printed = []
    real_print = print
    monkeypatch.setattr(ed, "RavivedirGraph", FailingGraph(ValueError("broken")))
    monkeypatch.setattr("builtins.print", lambda *a, **k: (open_when_printed.append(plt.get_fignums()),
                                                           real_print(*a, **k)))
    desk(exp, "reludnn").llm_violin()
    assert open_when_printed == [[kept.number]] and capsys.readouterr().out == "Not supported\n"


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_llm_guards_let_interrupts_through(exp, monkeypatch, error):
    monkeypatch.setattr(ed, "RavivedirGraph", FailingGraph(error()))
    with pytest.raises(error):
        desk(exp, "reludnn").llm_violin()

    def interrupted(obj):
        raise error()

    monkeypatch.setattr(ed, "display", interrupted)
    with pytest.raises(error):
        desk(exp, "reludnn").llm_df()


# ---------------------------------------------------------------- dispatch by show name


class Views(Recorder):
    """Replaces a desk's views (looked up on the instance) by recorders."""

    VIEWS = ["fi", "ei", "coef", "main_effect", "interaction_effect", "ei_local", "fi_local", "get_tree",
             "get_local_tree", "llm_df", "llm_violin"]

    def __init__(self, d):
        super().__init__()
        for name in self.VIEWS:
            setattr(d, name, self.recording(name))

    def recording(self, name):
        def fn(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return f"from {name}"
        return fn


def relu_desk(name):
    e = SimpleNamespace(ravivedir_result_dict={"m": None},
                        registered_pipeline={"m": SimpleNamespace(estimator=type(name, (), {})())})
    return ExplainDesk(e, "m")


FS = (3, 3)
DISPATCH = [
    (dict(show="global_fi", return_data=True, figsize=FS), [("fi", (), {"return_data": True, "figsize": FS})],
     "from fi"),
    (dict(show="global_fi"), [("fi", (), {"return_data": False, "figsize": (8, 6)})], None),
    (dict(show="global_ei", figsize=FS), [("ei", (), {"figsize": FS})], None),
    (dict(show="global_effect_plot", uni_feature="a", figsize=FS), [("main_effect", ("a",), {"figsize": FS})], None),
    (dict(show="global_effect_plot"), [("main_effect", (None,), {"figsize": (8, 6)})], None),
    (dict(show="global_effect_plot", bi_features=("a", "b", "c")),
     [("interaction_effect", ("a", "b"), {"figsize": (8, 6)})], None),
    (dict(show="local_fi", sample_id=4, centered=False, return_data=1, figsize=FS),
     [("fi_local", (4,), {"centered": False, "return_data": 1, "figsize": FS})], "from fi_local"),
    (dict(show="local_fi"), [("fi_local", (0,), {"centered": True, "return_data": False, "figsize": (8, 6)})], None),
    (dict(show="local_ei", figsize=FS), [("ei_local", (0,), {"figsize": FS})], None),
    (dict(show="llm_summary", figsize=FS), [("llm_df", (), {})], None),
    (dict(show="llm_violin", figsize=FS), [("llm_violin", (), {})], None),
    (dict(show="tree_global", figsize=FS), [("get_tree", (0, 3), {})], None),
    (dict(show="tree_global", root=2, depth=5), [("get_tree", (2, 5), {})], None),
    (dict(show="tree_local", sample_id=9, figsize=FS), [("get_local_tree", (9,), {})], None),
    (dict(show="glm_coef"), [("coef", (None,), {})], None),
    (dict(show="glm_coef", uni_feature="region"), [("coef", ("region",), {})], None),
]


@pytest.mark.parametrize("kwargs, calls, returned", DISPATCH)
def test_dispatch(kwargs, calls, returned, capsys):
    d = relu_desk("GLMRegressor")
    views = Views(d)
    assert d.model_ravivedir(**kwargs) == returned
    assert views.calls == calls and capsys.readouterr().out == ""


@pytest.mark.parametrize("estimator, global_ei, llm_pc", [
    ("ReluDNNRegressor", False, True), ("ReluDNNClassifier", False, True), ("GLMRegressor", True, False),
    ("ExplainableBoostingRegressor", True, False), ("ReluDNN", True, False),
])
def test_relu_mirror(estimator, global_ei, llm_pc, capsys):
    d = relu_desk(estimator)
    views = Views(d)
    for show, draws in (("global_ei", global_ei), ("llm_pc", llm_pc)):
        views.calls.clear()
        assert d.model_ravivedir(show, figsize=FS) is None
        assert views.calls == ([("ei", (), {"figsize": FS})] if draws else [])
        assert capsys.readouterr().out == ("" if draws else "Not supported\n")


def test_dispatch_refusals(capsys):
    d = relu_desk("GLMRegressor")
    views = Views(d)
    assert d.model_ravivedir("global_effect_plot", uni_feature="a", bi_features=["a", "b"]) is None
    assert capsys.readouterr().out == "Cannot input both uni_feature and bi_features\n"
    with pytest.raises(IndexError):
        d.model_ravivedir("global_effect_plot", bi_features=[])
    with pytest.raises(IndexError):
        d.model_ravivedir("global_effect_plot", bi_features=["a"])
    assert views.calls == []
    missing = relu_desk("GLMRegressor")
    missing.model = "unknown"
    with pytest.raises(KeyError):
        missing.model_ravivedir("llm_pc")


EXPLAIN_VIEWS = ("'global_fi', 'global_ei', 'global_effect_plot', 'local_fi', 'local_ei', 'llm_summary', "
                 "'llm_violin', 'llm_pc', 'tree_global', 'tree_local', 'glm_coef'")


@pytest.mark.parametrize("show, error", [
    ("global_fl", ValueError), ("Global_fi", ValueError), ("global_fi ", ValueError), ("", ValueError),
    (None, TypeError), (1, TypeError),
])
def test_an_unknown_show_is_refused_naming_the_views(show, error, capsys):
    d = relu_desk("GLMRegressor")
    views = Views(d)
    with pytest.raises(error) as e:
        d.model_ravivedir(show, return_data=True)
    assert str(e.value) == f"show must be one of the views {EXPLAIN_VIEWS}; got {show!r}"
    if show is None:  # the default
        with pytest.raises(TypeError, match=r"^show must be one of the views 'global_fi', .*; got None$"):
            d.model_ravivedir()
    assert views.calls == [] and capsys.readouterr().out == ""


def test_dispatch_reaches_the_real_views(exp, graph):
    d = desk(exp, "tree")
    data = d.model_ravivedir("global_fi", return_data=True)
    assert list(data) == ["feature_names", "importance"]
    env = d.model_ravivedir("local_fi", sample_id=2, return_data=True)
    assert env["input"] == {"idx": 2} and env["key"] == "local_fi"
    d.model_ravivedir("tree_global", figsize=(1, 1))
    assert [c[0] for c in graph.calls] == ["plot_fi", "plot_fi_local", "plot_tree_diag"]
    assert graph.calls[-1][2] == {"figsize": (20, 10)}


# ---------------------------------------------------------------- details on a hand-made result


class HandMade:
    """An experiment whose "ebm" or "dnn" result is built by hand, recording its grids."""

    def __init__(self, family, trunc=None, names=("a", "b", "c", "d")):
        self.grids = []
        self.ravivedir_result_dict = {"m": SimpleNamespace(feature_names=list(names))}
        self.registered_pipeline = {"m": SimpleNamespace(estimator=type(family, (), {})())}
        self.act_inter_lis = {"m": ["c x a", "a x c"]}
        self.inter_effect_trunc_dict = {"m": trunc or {"first": "c x a", "second": "c x a", "third": "a x c"}}
        self.data = SimpleNamespace(feature_names=list(names), truncated_columns_dict_10={n: n for n in names},
                                    truncated_columns_dict_15={n: n for n in names})
        self.asked = 0

        def predict(x):
            self.grids.append(x)
            return x[:, 2] * 1000 + x[:, 0]

        item = {"fidx": [2, 0], "predict_func": predict, "importance": 0.5}
        main = {"fidx": [1], "predict_func": predict, "importance": 0.1}
        self.exp = SimpleNamespace(interaction_={"second": item, "third": item}, main_effect_={"b": main},
                                   min_value_=np.array([0.0, 5.0, 10.0, 0.0]), max_value_=np.array([1.0, 5.0, 20.0, 0.0]),
                                   n_features_in_=4, estimator=SimpleNamespace(feature_types=["x", "y", "z", "w"]),
                                   feature_names=list(names))
        for member in ("nllms_top", "all_bias_weight", "all_weights", "center_llms", "count_llms", "all_biases",
                       "n_features", "sample_idx_by_llms", "x", "feature_importance"):
            setattr(self.exp, member, member)

    def get_ravivedir(self, model):
        self.asked += 1
        return self.exp


def test_ebm_pair_grid_follows_the_stored_feature_order(graph):
    e = HandMade("ExplainableBoostingRegressor")
    ExplainDesk(e, "m").interaction_effect("c", "a")
    env = graph.only()[1][0]
    # Both orders are listed: "c x a" wins; its later key in the mapping is the pair key.
    assert env["input"] == {"feature0": "second", "feature1": "a"} and e.asked == 1
    grid = e.grids[0]
    assert grid.shape == (10000, 4) and not grid[:, [1, 3]].any()
    c_axis, a_axis = np.linspace(10, 20, 100), np.linspace(0, 1, 100)
    np.testing.assert_array_equal(grid[:100, 2], c_axis)  # first stored feature along a row
    np.testing.assert_array_equal(grid[::100, 0], a_axis[::-1])  # second, downwards
    v = env["value"]
    assert v["extent"] == [10.0, 20.0, 0.0, 1.0] and v["importance"] == 0.5
    assert v["ygrid"][0, 0] == 10 * 1000 + 1.0 and v["ygrid"][99, 99] == 20 * 1000 + 0.0


def test_ebm_flat_feature_and_main_grid(graph):
    e = HandMade("ExplainableBoostingClassifier")
    ExplainDesk(e, "m").main_effect("b")
    v = graph.only()[1][0]["value"]
    assert v["feature_type"] == "y" and list(v["xgrid"]) == [5.0] * 100
    grid = e.grids[0]
    assert grid.shape == (100, 4) and not grid[:, [0, 2, 3]].any() and (grid[:, 1] == 5.0).all()


def test_relu_positions_take_the_first_match(graph):
    e = HandMade("ReluDNNClassifier", names=("a", "b", "a", "c"))
    d = ExplainDesk(e, "m")
    d.interaction_effect("c", "a")
    assert graph.calls[-1][1][0]["value"]["feature_idx"] == [4, 1]
    d.main_effect("a")
    assert graph.calls[-1][1][0]["value"]["feature_id"] == 1
    with pytest.raises(IndexError):
        e.data.truncated_columns_dict_10["z"] = "z"
        d.main_effect("z")


def test_names_that_are_not_text_are_searched_and_joined_as_text(graph, capsys):
    # A tuple or integer name once made a two-dimensional name array, or failed the pair's join.
    e = HandMade("ReluDNNRegressor", names=(("a", 1), ("b", 2), 7))
    d = ExplainDesk(e, "m")
    d.interaction_effect(7, ("a", 1))
    assert graph.calls[-1][1][0]["value"]["feature_idx"] == [3, 1]
    d.main_effect(("b", 2))
    assert graph.calls[-1][1][0]["value"]["feature_id"] == 2
    # A feature of the data that the network's result lacks: a pair it does not hold.
    e.data.truncated_columns_dict_15["z"] = e.data.truncated_columns_dict_10["z"] = "z"
    e.data.feature_names.append("z")
    drawn = len(graph.calls)
    d.interaction_effect(7, "z")
    assert capsys.readouterr().out == "No this interaction effect\n" and len(graph.calls) == drawn
    with pytest.raises(ValueError, match=r"^feature1: 'q' is not in list of the known features \('a', 1\), \('b', 2\), 7, 'z'$"):
        d.interaction_effect(7, "q")
    g = HandMade("GAMINetRegressor", trunc={"pair": "3 x 1"}, names=(1, 3))
    g.act_inter_lis = {"m": ["3 x 1"]}
    g.exp = {"pair": "the pair's result"}
    ExplainDesk(g, "m").interaction_effect(1, 3)
    env = graph.calls[-1][1][0]
    assert env["input"] == {"feature0": "pair", "feature1": 3} and env["value"] == "the pair's result"


def test_views_keep_nothing_and_ask_anew():
    asked = []

    class E:
        ravivedir_result_dict = {"m": None}

        def ravivedir_ei(self, model):
            asked.append(model)
            return {"type": "effect"}

    seen = []
    graph_calls = SimpleNamespace(plot_ei=lambda env, figsize: seen.append(env),
                                  plot_coef=lambda env, show, figsize: seen.append(env))
    d = ExplainDesk(E(), "m")
    import unittest.mock
    with unittest.mock.patch.object(ed, "RavivedirGraph", graph_calls):
        d.ei()
        d.ei()
        d.coef()
    assert asked == ["m"] * 3 and seen[0] is not seen[1] and seen[0] == seen[1]
    assert sorted(vars(d)) == ["experiment", "model"]


def test_global_tree_hands_on_whatever_is_stored(graph):
    e = SimpleNamespace(ravivedir_result_dict={"m": None})
    ExplainDesk(e, "m").get_tree(figsize=(4, 4))
    assert graph.only()[1][0]["value"] is None
    d = ExplainDesk(e, "m")
    d.model = "unknown"
    with pytest.raises(KeyError):
        d.get_tree()


# ---------------------------------------------------------------- the real graph draws every view

DRAWN = {  # view -> the models whose result it draws; the others print "Not supported"
    "fi": set(MODELS),
    "ei": {"gam", "reludnn", "ebm", "gaminet"},
    "coef": {"glm"},
    "main_effect": {"gam", "reludnn", "ebm", "gaminet"},
    "interaction_effect": {"reludnn", "ebm", "gaminet"},
    "ei_local": {"gam", "ebm", "gaminet"},
    "fi_local": {"glm", "gam", "tree", "reludnn", "ebm", "gaminet"},
    "get_tree": {"tree"},
    "get_local_tree": {"tree"},
    "llm_violin": {"reludnn"},
}


def view_args(exp, model, view):
    if view == "main_effect":
        return ("alpha",)
    if view == "interaction_effect":
        if model in ("ebm", "gaminet"):
            return tuple(exp.act_inter_lis[model][0].split(" x "))
        d15 = exp.data.truncated_columns_dict_15
        return d15["alpha"], d15[LONG]
    return (4,) if view in ("ei_local", "fi_local", "get_local_tree") else ()


@pytest.fixture
def shown(monkeypatch):
    figures = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figures.append(plt.gcf()))
    return figures


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("view", list(DRAWN))
def test_real_graph_draws_each_view(exp, shown, capsys, model, view):
    d = desk(exp, model)
    assert getattr(d, view)(*view_args(exp, model, view)) is None
    out = capsys.readouterr().out
    if model in DRAWN[view]:
        assert out == "" and len(shown) == 1 and plt.get_fignums() == [shown[0].number]
        fig = shown[0]
        size = tuple(fig.get_size_inches())
        if view == "get_tree":
            assert size == (20, 10)
        elif view == "get_local_tree":
            assert size == (20, len(exp.ravivedir_local_tree(model, 4)["node_related"]))
        elif view == "interaction_effect" and model == "reludnn":
            assert size == (8, 6) and len(fig.axes) == 4  # the pair plot's 2 x 2 panels
        elif view != "llm_violin":
            assert size == (8, 6)
    else:
        assert out == "Not supported\n" and shown == [] and plt.get_fignums() == []


def test_real_graph_titles(exp, shown):
    desk(exp, "ebm").fi()
    desk(exp, "ebm").main_effect("alpha", figsize=(6, 5))
    key = exp.act_inter_lis["gaminet"][0]
    desk(exp, "gaminet").interaction_effect(*key.split(" x "))
    desk(exp, "glm").coef("region")
    titles = [[ax.get_title() for ax in fig.axes if ax.get_title()] for fig in shown]
    assert titles[0] == ["Permutation Importance"] and titles[1][0].startswith("alpha")
    assert titles[2][0].startswith(key) and titles[3] == ["Model Coefficients"]
    assert tuple(shown[1].get_size_inches()) == (6, 5)
    bars = shown[3].axes[0]
    assert [t.get_text() for t in bars.get_yticklabels()] == ["region = north", "region = south", "region = west"]


@pytest.mark.parametrize("model", ["ebm", "gaminet", "gam"])
def test_main_effect_bars_are_named_by_the_levels_of_the_frame(exp, shown, model):
    desk(exp, model).main_effect("region")
    strip = shown[0].axes[1]
    levels = sorted(set(frame()["region"]))
    assert [t.get_text() for t in strip.get_xticklabels()] == levels
    np.testing.assert_array_equal(strip.get_xticks(), range(len(levels)))


def test_real_graph_through_the_show_names(exp, shown, capsys, monkeypatch):
    tables = []
    monkeypatch.setattr(ed, "display", tables.append)
    d = desk(exp, "reludnn")
    for show in ("global_fi", "global_ei", "llm_pc", "llm_summary", "llm_violin", "local_fi", "tree_local"):
        d.model_ravivedir(show, figsize=(7, 7))
    assert capsys.readouterr().out == "Not supported\n" * 2  # "global_ei" and "tree_local"
    assert len(shown) == 4 and len(tables) == 1
    assert [tuple(f.get_size_inches()) for f in shown][:2] == [(7, 7), (7, 7)]


@pytest.fixture(scope="module")
def classes():
    from sklearn.linear_model import LogisticRegression
    df = frame(seed=3)
    df["y"] = np.where(df["y"] > df["y"].median(), "high", "low")
    e = experiment_of(df, FAMILIES, FAST)
    e.register_model(LogisticRegression().fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx]), "others")
    return e


@pytest.mark.parametrize("model", MODELS)
def test_real_graph_on_classifiers(classes, shown, capsys, model):
    d = desk(classes, model)
    for view, drawn in DRAWN.items():
        before = len(shown)
        getattr(d, view)(*view_args(classes, model, view))
        out = capsys.readouterr().out
        assert (len(shown) - before, out) == ((1, "") if model in drawn else (0, "Not supported\n")), view
        plt.close("all")


# ---- text features: their levels, never their codes -------------------------------------


@pytest.fixture(scope="module")
def coded():
    """Two text features (five colours, two sizes) and a number, with pairs of each kind."""
    rng = np.random.default_rng(0)
    n = 200
    colour = rng.choice(["red", "green", "blue", "black", "white"], n)
    size = rng.choice(["small", "large"], n)
    w = rng.uniform(0, 10, n)
    y = w * (colour == "red") + (size == "large") + 0.1 * rng.normal(size=n)
    return experiment_of(pd.DataFrame({"weight": w, "colour": colour, "size": size, "y": y}),
                         ["ebm", "gaminet", "tree", "reludnn"],
                         {"ebm": {"max_rounds": 50, "interactions": 3}, "reludnn": {"max_epochs": 5},
                          "gaminet": {"max_epochs": [20, 20], "interact_num": 3}})


COLOURS = sorted(["red", "green", "blue", "black", "white"])


@pytest.mark.parametrize("model", ["ebm", "gaminet"])
@pytest.mark.parametrize("pair, x_levels, y_levels", [
    (("weight", "colour"), None, COLOURS),
    (("colour", "size"), COLOURS, ["large", "small"]),
])
def test_pair_map_names_each_level_at_its_band_centre(coded, shown, model, pair, x_levels, y_levels):
    ExplainDesk(coded, model).interaction_effect(*pair)
    ax = shown[-1].axes[0]
    x0, x1, y0, y1 = ax.images[0].get_extent()
    rows, columns = ax.images[0].get_array().shape
    for levels, axis, lo, hi, bands in ((x_levels, ax.xaxis, x0, x1, columns), (y_levels, ax.yaxis, y0, y1, rows)):
        if levels is None:
            assert bands == 100 and lo == pytest.approx(coded.data.x[:, 0].min())
            continue
        # One band per level, each level's tick in the middle of its band.
        assert bands == len(levels) and (lo, hi) == (-0.5, len(levels) - 0.5)
        assert [t.get_text() for t in axis.get_ticklabels()] == levels
        assert list(axis.get_ticklocs()) == list(range(len(levels)))


@pytest.mark.parametrize("model", ["ebm", "tree", "reludnn", "gaminet"])
def test_local_bars_show_a_text_feature_by_its_level(coded, model):
    i = 3
    row = dict(zip(coded.data.feature_names, coded.data.x[i]))
    result = coded.ravivedir_local_fi(model, i)
    shown_values = dict(zip(result["x"], result["value"]))
    for name in ("colour", "size"):
        if name in shown_values:
            assert shown_values[name] == coded.data.cfeature_levels[name][int(row[name])]
    assert shown_values["weight"] == pytest.approx(row["weight"])
