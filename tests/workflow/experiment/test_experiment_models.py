"""The experiment's training, tuning and interpretation of the model families."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression

import orvex.models as M
from orvex.workflow.experiment import DataSet, Experiment, ModelPipeline

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

FAMILIES = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
FAST = {"reludnn": {"max_epochs": 10}, "ebm": {"max_rounds": 50, "interactions": 2},
        "gaminet": {"max_epochs": [50, 50], "interact_num": 2}, "gam": {"max_rounds": 50}}


def regression_frame(n=300, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(n, 3))
    region = rng.choice(["north", "south", "west"], n)
    y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + (region == "north") + 0.1 * rng.normal(size=n)
    return pd.DataFrame({"alpha": x[:, 0], "beta": x[:, 1], "region": region, "gamma": x[:, 2], "y": y})


def classes_frame(n=300, seed=1):
    df = regression_frame(n, seed)
    df["y"] = np.where(df["y"] > df["y"].median(), "high", "low")
    return df


def trained(frame, target="y"):
    e = Experiment(DataSet(frame, target))
    e.model_list = list(FAMILIES)
    e.model_config = e.model_config_setting(FAST)
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key + "_m"] = entry
        e.singlerun(key + "_m")
        e.register_model(entry["pipeline"], name=key + "_m")
    return e


@pytest.fixture(scope="module")
def reg():
    return trained(regression_frame())


@pytest.fixture(scope="module")
def clf():
    return trained(classes_frame())


def test_model_dict_and_config(reg):
    e = Experiment(reg.data)
    for key in FAMILIES:
        pipe = e.model_dict[key]["pipeline"]
        assert type(pipe) is ModelPipeline and type(pipe.estimator) is M.model_classes[key]["Regression"]
        assert not hasattr(pipe.estimator, "n_features_in_")
    assert e.model_dict["gaminet"]["pipeline"].get_feature_names() == ["alpha", "beta", "region", "gamma"]
    assert e.model_dict["glm"]["pipeline"].estimator.categorical_features == [2]
    given = {"ebm": {"interactions": 3}}
    config = e.model_config_setting(given)
    assert list(config) == FAMILIES and config["ebm"]["interactions"] == 3 and config["ebm"]["max_bins"] == 256
    assert given == {"ebm": {"interactions": 3}} and config["gam"] == e.model_config_setting({})["gam"]
    with pytest.raises(ValueError, match=r"unknown model key 'xgb'; the model keys are \['glm', 'gam'"):
        e.model_config_setting({"xgb": {}})
    with pytest.raises(ValueError, match=r"config\['tree'\]: unknown setting 'depth'; the settings are \['max_depth'"):
        e.model_config_setting({"tree": {"depth": 2}})
    e.model_list = ["tree", "nope"]
    with pytest.raises(ValueError, match="model_list: unknown model key 'nope'"):
        e.model_prepare()


def test_prepare_runs_and_ranks(reg):
    e = Experiment(reg.data)
    e.model_list = ["tree", "glm"]
    e.model_config = e.model_config_setting({"tree": {"max_depth": 2}})
    prepared = e.model_prepare()
    assert list(prepared) == ["tree", "glm"] and prepared["tree"]["pipeline"].estimator.max_depth == 2
    e.custom_model_dict.update({"t": prepared["tree"], "g": prepared["glm"]})
    assert list(e.get_leaderboard("MSE")["Model"]) == []  # nothing trained yet
    e.singlerun("t")
    board = e.get_leaderboard("R2")
    assert list(board["Model"]) == ["t"] and list(board.columns) == ["Model", "MSE", "MAE", "R2"]
    e.singlerun("g")
    board = e.get_leaderboard("MSE")
    assert set(board["Model"]) == {"t", "g"} and board["MSE"].is_monotonic_increasing
    with pytest.raises(ValueError, match=r"No trained model named 'x'; the trained models are \['t', 'g'\]"):
        e.singlerun("x")
    with pytest.raises(ValueError, match="metrics of this data set"):
        e.get_leaderboard("ACC")
    fresh = Experiment(reg.data).model_dict["glm"]["pipeline"]
    with pytest.raises(ValueError, match="not trained yet"):
        e.register_model(fresh, "raw")


def with_missing(frame, seed=5):
    """The frame with a fifth of beta and an eighth of the coded region missing."""
    rng = np.random.default_rng(seed)
    df = frame.copy()
    df.loc[rng.permutation(len(df))[: len(df) // 5], "beta"] = np.nan
    df.loc[rng.permutation(len(df))[: len(df) // 8], "region"] = np.nan
    return df


def prepared(frame, names):
    """An experiment on the frame with a prepared GLM under each name."""
    e = Experiment(DataSet(frame, "y"))
    e.model_list = ["glm"]
    e.model_config = e.model_config_setting({})
    for name in names:
        e.custom_model_dict[name] = e.model_prepare()["glm"]
    return e


def filled_as_expected(e, rows):
    """The rows filled from the training rows alone: each number column's median, the coded
    columns' most frequent level."""
    from sklearn.impute import SimpleImputer

    x = np.asarray(e.data.x, dtype=float)
    train, out = x[e.tr_idx], x[rows].copy()
    coded = e.data.cfeature_index_list
    numeric = [j for j in range(x.shape[1]) if j not in coded]
    out[:, numeric] = SimpleImputer(strategy="median").fit(train[:, numeric]).transform(out[:, numeric])
    out[:, coded] = SimpleImputer(strategy="most_frequent").fit(train[:, coded]).transform(out[:, coded])
    return out


@pytest.mark.parametrize("frame, metric", [(regression_frame, "MSE"), (classes_frame, "AUC")])
def test_singlerun_fills_missing_values_from_the_training_rows_when_asked(frame, metric):
    from sklearn.pipeline import Pipeline

    e = prepared(with_missing(frame()), ["g"])
    glm = e.custom_model_dict["g"]["pipeline"].estimator
    with pytest.raises(ValueError, match=r"^(beta|region) holds missing values, which GLM does not take; "
                                         r"singlerun\(name, impute_missing=True\) fills them from the training rows$"):
        e.singlerun("g")  # the column of the first missing training value, in row order
    assert e.custom_model_dict["g"]["pipeline"].estimator is glm and len(e.get_leaderboard(metric)) == 0

    e.singlerun("g", impute_missing=True)
    model = e.custom_model_dict["g"]["pipeline"].estimator
    assert isinstance(model, Pipeline) and list(model.named_steps) == ["fill_missing", "model"] and model[-1] is glm
    assert e.data.cfeature_index_list == [2] and glm.categorical_features == [2]  # the columns keep their places
    test = np.asarray(e.data.x, dtype=float)[e.te_idx]
    assert np.isnan(test).any()
    np.testing.assert_array_equal(model[:-1].transform(test), filled_as_expected(e, e.te_idx))
    ranked = e.get_leaderboard(metric)
    assert list(ranked["Model"]) == ["g"] and np.isfinite(ranked[metric]).all()
    # Asked again: the same one step, not a pipeline in a pipeline.
    e.singlerun("g", impute_missing=True)
    assert e.custom_model_dict["g"]["pipeline"].estimator[-1] is glm
    e.register_model(e.custom_model_dict["g"]["pipeline"], "g")
    assert list(e.get_Regboard(metric)["Model"]) == ["g"]


def test_filling_leaves_complete_rows_alone_and_an_infinite_value_still_refused(reg):
    e = prepared(regression_frame(), ["plain", "filled"])
    e.singlerun("plain")
    e.singlerun("filled", impute_missing=True)
    test = e.data.x[e.te_idx]
    plain, filled = (e.custom_model_dict[n]["pipeline"].estimator for n in ["plain", "filled"])
    np.testing.assert_allclose(filled.predict(test), plain.predict(test), rtol=1e-12)
    df = with_missing(regression_frame())
    df.loc[df.index[::7], "gamma"] = np.inf
    e = prepared(df, ["g"])
    with pytest.raises(ValueError, match="^gamma holds infinite values, which GLM does not take$"):
        e.singlerun("g", impute_missing=True)


def test_ctrl_c_while_a_refusal_is_worded_ends_the_call(reg, monkeypatch):
    """The rows are read again to word the estimator's refusal; Ctrl-C meanwhile is no failed read."""
    import signal

    df = regression_frame()
    df.loc[df.index[::7], "gamma"] = np.inf
    e = prepared(df, ["g"])

    def argwhere(*args, **kwargs):
        signal.raise_signal(signal.SIGINT)
        return original(*args, **kwargs)

    original = np.argwhere
    monkeypatch.setattr(np, "argwhere", argwhere)
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            e.singlerun("g", impute_missing=True)
    finally:
        signal.signal(signal.SIGINT, before)


def test_missing_values_on_the_test_rows_alone_are_named_by_the_ranking(reg):
    """Trained on complete rows, the model meets a missing test value when ranked: the refusal names the
    data set's column and the test rows, not the coded position X1."""
    e = prepared(regression_frame(), ["g"])
    e.data.x[e.te_idx[3], 1] = np.nan  # beta, on one test row
    e.singlerun("g")
    with pytest.raises(ValueError, match=r"^model 'g': beta \(on the test rows\) holds missing values, which GLM "
                                         r"does not take; singlerun\(name, impute_missing=True\) fills them"):
        e.get_leaderboard("MSE")
    e.singlerun("g", impute_missing=True)
    assert np.isfinite(e.get_leaderboard("MSE")["MSE"]).all()


@pytest.mark.parametrize("fixture", ["reg", "clf"])
def test_every_family_trains_through_the_experiment(fixture, request):
    e = request.getfixturevalue(fixture)
    metric = "MSE" if fixture == "reg" else "AUC"
    board = e.get_leaderboard(metric)
    assert set(board["Model"]) == {k + "_m" for k in FAMILIES}
    assert board[metric].notna().all()
    assert list(e.get_Regboard(metric)["Model"]) == list(board["Model"])


SPACES = {
    "ebm": {"interactions": {"Type": "integer", "Mapping": [0, 1, 2, 3]}},
    "gaminet": {"interact_num": {"Type": "integer", "Mapping": [1, 2]},
                "subnet_size_main_effect": {"Type": "categorical", "Mapping": [[20], [40, 40]]}},
    "reludnn": {"l1_reg": {"Type": "continuous", "Range": [1e-5, 1e-2], "Wrapper": lambda v: v},
                "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[8], [8, 8]]}},
}


@pytest.mark.parametrize("key", list(SPACES))
@pytest.mark.parametrize("algorithm", ["TPE", "Random_Search"])
def test_tuning(reg, key, algorithm):
    df, params = reg.tune_all(model_name=key + "_m", tune_iteration=3, search_algorithm=algorithm,
                              config_space=SPACES[key], scoring_metric="MSE")
    assert sorted(df.index) == [0, 1, 2] and sorted(params) == [0, 1, 2]
    assert df["MSE"].is_monotonic_increasing and list(df.columns) == list(SPACES[key]) + ["MSE"]
    for label, p in params.items():
        assert list(p) == list(SPACES[key])
        for name, entry in SPACES[key].items():
            if entry["Type"] == "continuous":
                assert entry["Range"][0] <= p[name] <= entry["Range"][1]
            else:
                assert p[name] in entry["Mapping"]
    again, params2 = reg.tune_all(key + "_m", 3, algorithm, SPACES[key], "MSE")
    pd.testing.assert_frame_equal(df, again)
    assert params == params2
    best = params[df.index[0]]
    pipe = reg.refit_tuned(key + "_m", best)
    assert type(pipe) is ModelPipeline and pipe.estimator.get_params()[list(best)[0]] == best[list(best)[0]]
    assert pipe.estimator is not reg.custom_model_dict[key + "_m"]["pipeline"].estimator
    name = f"tuned_{key}_{algorithm}"
    reg.register_model(pipe, name=name)
    assert name in reg.registered_model_list


def test_trials_never_see_the_test_rows(reg, monkeypatch):
    seen = []
    est = reg.custom_model_dict["glm_m"]["pipeline"].estimator
    original = type(est).fit

    def spy(self, x, y):
        seen.append(np.asarray(x).copy())
        return original(self, x, y)

    monkeypatch.setattr(type(est), "fit", spy)
    reg.tune_all("glm_m", 2, "TPE", {"fit_intercept": {"Type": "categorical", "Mapping": [True, False]}}, "MSE")
    test_rows = {tuple(r) for r in reg.data.x[reg.te_idx]}
    assert seen and all(not ({tuple(r) for r in x} & test_rows) for x in seen)
    assert all(len(x) < len(reg.tr_idx) for x in seen)


@pytest.mark.parametrize("args, text", [
    (("glm_m", 3, "Bayes", {}, "MSE"), r"search algorithms are \['TPE', 'Random_Search'\]"),
    (("glm_m", 3, "Please select", {}, "MSE"), "Unknown search_algorithm 'Please select'"),
    (("glm_m", 3, "TPE", {}, "ACC"), "metrics of this data set are"),
    (("glm_m", 3, "TPE", {"depth": {"Type": "integer", "Mapping": [1]}}, "MSE"), "the model has no parameter 'depth'"),
    (("glm_m", 0, "TPE", {}, "MSE"), "tune_iteration"),
    (("nope", 3, "TPE", {}, "MSE"), "No trained model named 'nope'"),
    (("ebm_m", 3, "TPE", {"interactions": {"Type": "integer", "Mapping": []}}, "MSE"), "no candidate"),
    (("ebm_m", 3, "TPE", {"interactions": {"Type": "float", "Mapping": [1]}}, "MSE"), "unknown \"Type\""),
])
def test_tuning_refusals(reg, args, text):
    with pytest.raises(ValueError, match=text):
        reg.tune_all(*args)


# ---- interpretation ---------------------------------------------------------------

def test_relu_local_linear_models_reproduce_the_network(reg, clf):
    for e in (reg, clf):
        e.ravivedir_single("reludnn_m")
        llm = e.get_ravivedir("reludnn_m")
        est = e.registered_pipeline["reludnn_m"].estimator
        x = e.data.x
        raw = est.decision_function(x)
        assert llm.x is not None and llm.n_features == 4
        assert list(llm.count_llms) == sorted(llm.count_llms, reverse=True) and llm.count_llms.sum() == len(x)
        for k, rows in enumerate(llm.sample_idx_by_llms):
            np.testing.assert_allclose(x[rows] @ llm.all_weights[k] + llm.all_biases[k], raw[rows], rtol=0, atol=1e-9)
            np.testing.assert_allclose(llm.center_llms[k], x[rows].mean(axis=0))
        np.testing.assert_array_equal(llm.all_bias_weight[:, 0], llm.all_biases)
        assert llm.feature_names == [e.data.truncated_columns_dict_10[f] for f in e.data.feature_names]
        assert llm.feature_importance.sum() == pytest.approx(100.0)
        summary = llm.summary()
        assert isinstance(summary, pd.DataFrame) and len(summary) == llm.nllms_top
        ei = e.ravivedir_ei("reludnn_m")
        assert list(ei) == ["type", "ystd_llms", "all_bias_weight", "n_features", "feature_names"]
        assert ei["type"] not in ("effect", "coefficient")
        assert e.act_fea_lis["reludnn_m"] == e.data.feature_names and e.act_inter_lis["reludnn_m"] == []


def test_ebm_result_forms(reg):
    reg.ravivedir_single("ebm_m")
    exp = reg.get_ravivedir("ebm_m")
    est = reg.registered_pipeline["ebm_m"].estimator
    assert exp is reg.ravivedir_result_dict["ebm_m"] and exp.estimator is est
    assert exp.feature_names_ == reg.data.feature_names and exp.n_features_in_ == 4
    assert exp.estimator.feature_types == ["continuous", "continuous", "categorical", "continuous"]
    assert sorted(exp.estimator.preprocessor_.col_mapping_[2]) == [0.0, 1.0, 2.0]
    xtr = reg.data.x[reg.tr_idx]
    np.testing.assert_array_equal(exp.min_value_, xtr.min(axis=0))
    item = exp.main_effect_["alpha"]
    grid = np.zeros((100, 4))
    grid[:, 0] = np.linspace(xtr[:, 0].min(), xtr[:, 0].max(), 100)
    np.testing.assert_array_equal(item["predict_func"](grid), est.term_contributions(grid)[:, 0])
    assert item["fidx"] == [0] and set(item["density"]) == {"names", "scores"}
    assert len(exp.main_effect_["region"]["values"]) == 3
    pairs = reg.act_inter_lis["ebm_m"]
    # A pair is kept under its two names and listed as "a x b".
    assert len(pairs) == 2 and [f"{a} x {b}" for a, b in exp.interaction_] == pairs
    assert reg.inter_effect_trunc_dict["ebm_m"] == {(a, b): f"{a} x {b}" for a, b in exp.interaction_}
    for key in exp.interaction_:
        f0, f1 = key
        assert exp.interaction_[key]["fidx"] == [reg.data.feature_names.index(f0), reg.data.feature_names.index(f1)]
        assert exp.interaction_[key]["predict_func"](np.zeros((10000, 4))).reshape(100, 100).shape == (100, 100)
    assert set(reg.act_fea_lis["ebm_m"]) <= set(reg.data.feature_names)


def test_gaminet_and_gam_result_forms(reg):
    reg.ravivedir_single("gaminet_m")
    net = reg.get_ravivedir("gaminet_m")
    assert net["alpha"]["type"] == "continuous" and net["region"]["type"] == "categorical"
    assert len(net["alpha"]["inputs"]) == 100 and len(net["region"]["outputs"]) == 3
    assert {"input_ticks", "input_labels"} <= set(net["region"])
    for key, listed in reg.inter_effect_trunc_dict["gaminet_m"].items():
        item = net[key]
        assert item["type"] == "pairwise" and key == (item["feature_name1"], item["feature_name2"])
        assert listed == item["feature_name1"] + " x " + item["feature_name2"]
        # A text feature's axis holds its three codes, a number's 100 points.
        bands = [3 if name == "region" else 100 for name in (item["feature_name2"], item["feature_name1"])]
        assert item["outputs"].shape == tuple(bands) and len(item["axis_extent"]) == 4
    reg.ravivedir_single("gam_m")
    gam = reg.get_ravivedir("gam_m")
    assert list(gam) == ["effect"] and gam["effect"]["alpha"]["feature_type"] == "numerical"
    assert gam["effect"]["region"]["feature_type"] == "categorical" and "feature_importance" in gam["effect"]["beta"]
    assert reg.act_inter_lis["gam_m"] == []


def test_tree_glm_and_other_models(reg):
    reg.ravivedir_single("tree_m")
    record = reg.ravivedir_result_dict["tree_m"]
    assert list(record) == ["tree", "feature_names", "max_depth", "children_left", "children_right", "criterion"]
    assert reg.get_ravivedir("tree_m") is None and reg.get_ravivedir("glm_m") is None
    reg.register_model(LinearRegression().fit(reg.data.x[reg.tr_idx], reg.data.y[reg.tr_idx]), "plain")
    reg.ravivedir_single("plain")
    assert "plain" in reg.ravivedir_result_dict and reg.get_ravivedir("plain") is None
    assert reg.act_fea_lis["plain"] == [] and reg.act_inter_lis["plain"] == []
    for member in ("ravivedir_ei", "ravivedir_local_effect", "ravivedir_local_tree", "ravivedir_local_fi"):
        args = ("plain",) if member == "ravivedir_ei" else ("plain", 0)
        assert getattr(reg, member)(*args) is None


def test_importance_and_effects(reg):
    fi = reg.ravivedir_fi("glm_m")
    assert list(fi) == ["feature_names", "importance", "title"]
    assert sorted(fi["feature_names"]) == sorted(reg.data.feature_names)
    assert np.all(np.diff(fi["importance"]) >= 0) and reg.ravivedir_fi("glm_m") is not fi
    coef = reg.ravivedir_ei("glm_m")
    assert coef["type"] == "coefficient" and list(coef["feature_hier"]) == ["Numeric", "Numeric", "region", "region",
                                                                            "region", "Numeric"]
    assert coef["feature_names"][2:5] == ["region = north", "region = south", "region = west"]
    effect = reg.ravivedir_ei("ebm_m")
    assert effect["type"] == "effect" and np.all(np.diff(effect["value"][1]) >= 0)
    assert reg.ravivedir_ei("tree_m") is None


@pytest.mark.parametrize("key", ["ebm", "gaminet", "gam"])
def test_additive_local_results_sum_to_the_prediction(reg, key):
    est = reg.registered_pipeline[key + "_m"].estimator
    for member in ("ravivedir_local_effect", "ravivedir_local_fi"):
        local = getattr(reg, member)(model=key + "_m", sample_index=7)
        assert list(local) == ["x", "y", "value", "title"]
        assert est.intercept_ + np.sum(local["y"]) == pytest.approx(est.predict(reg.data.x[[7]])[0], rel=1e-12)
        assert np.all(np.diff(np.abs(local["y"])) >= 0)


def test_local_feature_importance_of_glm_relu_and_tree(reg):
    glm = reg.registered_pipeline["glm_m"].estimator
    centred = reg.ravivedir_local_fi("glm_m", 5)
    plain = reg.ravivedir_local_fi("glm_m", 5, centered=False)
    assert glm.intercept_ + np.sum(plain["y"]) == pytest.approx(glm.predict(reg.data.x[[5]])[0])
    assert np.sum(centred["y"]) != pytest.approx(np.sum(plain["y"]))
    relu = reg.ravivedir_local_fi("reludnn_m", 5, centered=False)
    llm = reg.registered_pipeline["reludnn_m"].estimator.local_linear_models(reg.data.x[[5]])
    assert np.sum(relu["y"]) + llm.all_biases[0] == pytest.approx(llm.ymean_llms[0], abs=1e-9)
    tree = reg.registered_pipeline["tree_m"].estimator
    local = reg.ravivedir_local_fi("tree_m", 5)
    root = tree.tree_.value[0].ravel()[-1]
    assert root + np.sum(local["y"]) == pytest.approx(tree.predict(reg.data.x[[5]])[0])
    assert reg.ravivedir_local_effect("tree_m", 5) is None and reg.ravivedir_local_tree("glm_m", 5) is None


def test_local_tree_record(reg):
    tree = reg.registered_pipeline["tree_m"].estimator
    rec = reg.ravivedir_local_tree("tree_m", 3)
    path = list(tree.decision_path(reg.data.x[[3]]).indices)
    assert rec["node_index"] == path and rec["node_related"][0] == 0
    left, right = tree.tree_.children_left, tree.tree_.children_right
    assert set(rec["node_related"]) == {0} | {c for n in path[:-1] for c in (left[n], right[n])}
    assert all(left[n] != -1 and n not in path for n in rec["node_other"])
    assert rec["criterion"] == "squared_error" and rec["tree"] is tree.estimator_


@pytest.mark.parametrize("index, error", [(-1, ValueError), (10**6, ValueError), (1.5, TypeError)])
def test_sample_index_refusals(reg, index, error):
    with pytest.raises(error, match="sample_index"):
        reg.ravivedir_local_fi("glm_m", index)


# ---- the training board's forms -------------------------------------------------------

OTHER_PARAMS = {"glm": [], "gam": [], "tree": [], "reludnn": ["hidden_layer_sizes"], "ebm": [],
                "gaminet": ["mono_increasing_list", "mono_decreasing_list", "subnet_size_main_effect",
                            "subnet_size_interaction", "max_epochs", "learning_rates"]}


def render(key, name, value, feature_names):
    """The board's conversion of the text inputs, for the default texts."""
    import json
    if key == "reludnn":
        return json.loads(value)
    if name.startswith("mono"):
        return [] if value == "" else [feature_names[int(v)] for v in value.split(",")]
    if name.startswith("subnet"):
        pieces = value.split(",")
        return [int(pieces[0][1:])] + [int(p) for p in pieces[1:-1]] + ([int(pieces[-1][:-1])] if len(pieces) > 1 and
                                                                      pieces[-1][:-1] else [])
    if name == "max_epochs":
        return [int(v) for v in value.split(",") if v != ""]
    return [float(v) for v in value.split(",") if v != ""]


def test_training_forms_configure_every_family():
    from orvex.workflow import experiment as ex
    model_lis, model_name_list, model_item = ex.training_forms()
    assert model_lis == FAMILIES and list(model_item) == FAMILIES and set(model_name_list) == set(FAMILIES)
    assert ex.training_forms()[2] is not model_item
    e = Experiment(DataSet(regression_frame(200), "y"))
    names = e.model_dict["gaminet"]["pipeline"].get_feature_names()
    config = {}
    for key, form in model_item.items():
        config[key] = {}
        for param, (kind, args, entry) in form.items():
            assert kind in ("BoundedIntText", "BoundedFloatText", "Text", "Dropdown") and entry
            assert (kind == "Text") == (param in OTHER_PARAMS[key])
            for task in ("Regression", "Classification"):
                assert param in M.model_classes[key][task]().get_params()
            config[key][param] = render(key, param, args[0], names) if kind == "Text" else args[0]
    e.model_config = e.model_config_setting(config)
    e.model_list = ["reludnn", "gaminet"]
    for key, entry in e.model_prepare().items():
        e.custom_model_dict[key] = entry
        e.singlerun(key)
    assert set(e.get_leaderboard("R2")["Model"]) == {"reludnn", "gaminet"}
    assert e.custom_model_dict["gaminet"]["pipeline"].estimator.max_epochs == [300, 300]


def test_tuning_the_subnet_sizes_changes_the_score(reg):
    # Each size list is its own model: the trials no longer all score alike.
    space = {"subnet_size_main_effect": {"Type": "categorical", "Mapping": [[2], [20], [100, 100]]},
             "subnet_size_interaction": {"Type": "categorical", "Mapping": [[3], [20, 20]]}}
    df, params = reg.tune_all("gaminet_m", 6, "Random_Search", space, "MSE")
    seen = {}
    for label, p in params.items():
        seen.setdefault((tuple(p["subnet_size_main_effect"]), tuple(p["subnet_size_interaction"])), df.loc[label, "MSE"])
    assert len(seen) >= 2 and len(set(seen.values())) == len(seen)


def test_a_failing_trial_scores_nan_and_ranks_last(reg):
    df, params = reg.tune_all("gam_m", 4, "Random_Search", {"max_bins": {"Type": "categorical", "Mapping": [1, 16]}},
                              "R2")
    failed = [label for label, p in params.items() if p["max_bins"] == 1]
    assert failed and all(np.isnan(df.loc[label, "R2"]) for label in failed)
    assert list(df.index[-len(failed):]) == failed and df["R2"].iloc[0] > 0


# ---- a model fitted by hand ----------------------------------------------------------

@pytest.mark.parametrize("fixture, cls", [("reg", M.ExplainableBoostingRegressor),
                                          ("clf", M.ExplainableBoostingClassifier)])
def test_a_hand_fitted_ebm_offers_feature_kinds_to_every_effect_view(fixture, cls, request):
    # Fitted outside the experiment, the model keeps feature_types=None: the effect views
    # failed with "'NoneType' object is not subscriptable".
    from orvex.dashboard.explain_board import ExplainBoard
    from orvex.workflow.explain_desk import ExplainDesk
    e = Experiment(request.getfixturevalue(fixture).data)
    est = cls(interactions=1, max_rounds=30).fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx])
    own_state = dict(vars(est))
    e.register_model(est, "hand")
    exp = e.get_ravivedir("hand")
    assert exp.estimator.feature_types == ["continuous", "continuous", "categorical", "continuous"]
    mapping = exp.estimator.preprocessor_.col_mapping_
    assert mapping[0] is None and sorted(mapping[2]) == [0.0, 1.0, 2.0]
    assert len(exp.main_effect_["region"]["values"]) == len(mapping[2])
    np.testing.assert_array_equal(exp.estimator.predict(e.data.x[:5]), est.predict(e.data.x[:5]))
    # The user's model is left as it was.
    assert est.feature_types is None and vars(est).keys() == own_state.keys()
    assert all(v is own_state[k] for k, v in vars(est).items())

    desk = ExplainDesk(e, "hand")
    for feature in ("region", "alpha"):
        desk.main_effect(feature)
        desk.model_ravivedir("global_effect_plot", uni_feature=feature)
    board = ExplainBoard(e, "hand")
    board.explain_desk = desk
    feature_box = board.main_effect_panel().children[0].children[1]  # beside its label
    feature_box.value = "region" if feature_box.value != "region" else "alpha"


def test_an_ebm_told_its_kinds_keeps_them_and_stays_the_views_estimator(reg):
    e = Experiment(reg.data)
    kinds = ["continuous", "continuous", "continuous", "continuous"]  # region read as a number
    est = M.ExplainableBoostingRegressor(interactions=0, max_rounds=20, feature_types=kinds)
    e.register_model(est.fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx]), "told")
    exp = e.get_ravivedir("told")
    assert exp.estimator is est and "values" not in exp.main_effect_["region"]
    from orvex.workflow.explain_desk import ExplainDesk
    ExplainDesk(e, "told").main_effect("region")


# ---- tuning that finds nothing, and layer sizes ----------------------------------------

def test_tuning_where_every_trial_fails_says_why(reg):
    space = {"max_bins": {"Type": "categorical", "Mapping": [1]}}
    with pytest.raises(ValueError) as info:
        reg.tune_all("gam_m", 3, "TPE", space, "R2")
    assert str(info.value).startswith("No tuning trial gave a finite score; the first failed with: ValueError: max_bins")
    assert isinstance(info.value.__cause__, ValueError) and "max_bins" in str(info.value.__cause__)


def test_tuning_where_every_score_is_nan_says_so(reg):
    d = DataSet(regression_frame(120), "y")
    d.scoring = {"NaN": {"score_func": lambda y, p: float("nan"), "greater_is_better": True, "needs_proba": False}}
    e = Experiment(d)
    e.custom_model_dict["lin"] = {"pipeline": ModelPipeline(LinearRegression(), d, e.tr_idx, e.te_idx).fit()}
    with pytest.raises(ValueError, match=r"^No tuning trial gave a finite score; the first failed with: a score of nan$"):
        e.tune_all("lin", 2, "Random_Search", {"fit_intercept": {"Type": "categorical", "Mapping": [True, False]}},
                   "NaN")


BAD_SIZES = [[0], [-5], [], 5.5, [1e400], [8, 0], [8.0], [True], "40", None, 40]


@pytest.mark.parametrize("sizes", BAD_SIZES, ids=repr)
@pytest.mark.parametrize("key, field", [("reludnn", "hidden_layer_sizes"), ("gaminet", "subnet_size_main_effect"),
                                        ("gaminet", "subnet_size_interaction")])
def test_layer_sizes_take_positive_integers_only(reg, key, field, sizes):
    e = Experiment(reg.data)
    with pytest.raises(ValueError, match=rf"config\['{key}'\]: {field} must be a non-empty list of positive integers"):
        e.model_config_setting({key: {field: sizes}})
    e.model_list = [key]
    e.model_config = {key: {field: sizes}}  # set by hand: refused when prepared
    with pytest.raises(ValueError, match=rf"model_config\['{key}'\]: {field} must be"):
        e.model_prepare()
    space = {field: {"Type": "categorical", "Mapping": [[8], sizes]}}
    with pytest.raises(ValueError, match=rf"config_space\['{field}'\]: \"Mapping\" entry 1 must be a non-empty list"):
        reg.tune_all(key + "_m", 2, "TPE", space, "MSE")
    with pytest.raises(ValueError, match=rf"params: {field} must be"):
        reg.refit_tuned(key + "_m", {field: sizes})


def test_good_layer_sizes_pass_and_continuous_sizes_are_refused(reg):
    e = Experiment(reg.data)
    config = e.model_config_setting({"reludnn": {"hidden_layer_sizes": (4, np.int64(3))}, "gaminet": {
        "subnet_size_main_effect": [1]}})
    assert config["reludnn"]["hidden_layer_sizes"] == (4, 3)
    with pytest.raises(ValueError, match="layer sizes are lists of integers"):
        reg.tune_all("reludnn_m", 2, "TPE", {"hidden_layer_sizes": {"Type": "continuous", "Range": [1, 9]}}, "MSE")


@pytest.mark.parametrize("field", ["subnet_size_main_effect", "subnet_size_interaction"])
def test_huge_gaminet_sizes_from_the_config_train_as_the_capped_size(field):
    d = DataSet(regression_frame(120), "y")
    preds = []
    for sizes in ([1, 2**63 - 1], [65535]):
        e = Experiment(d)
        e.model_list = ["gaminet"]
        e.model_config = e.model_config_setting({"gaminet": {field: sizes, "max_epochs": [5, 5], "interact_num": 1}})
        e.custom_model_dict["g"] = e.model_prepare()["gaminet"]
        e.singlerun("g")
        preds.append(e.custom_model_dict["g"]["pipeline"].estimator.predict(d.x))
    np.testing.assert_array_equal(*preds)


def test_names_and_columns_changed_apart_are_named():
    d = DataSet(regression_frame(120), "y")
    e = Experiment(d)
    e.register_model(LinearRegression().fit(d.x, d.y), "lin")
    e.register_model(M.GAMRegressor(max_rounds=5).fit(d.x, d.y), "gam")
    d.feature_names = d.feature_names[:2]
    for call in (lambda: e.ravivedir_fi("lin"), lambda: e.ravivedir_single("gam")):
        with pytest.raises(ValueError, match=r"data.x has shape \(120, 4\) but data.feature_names holds 2 names"):
            call()
    assert "gam" not in e.ravivedir_result_dict


def test_pair_effect_grid_is_laid_out_along_its_axes(reg):
    reg.ravivedir_single("gaminet_m")
    net = reg.get_ravivedir("gaminet_m")
    est = reg.registered_pipeline["gaminet_m"].estimator
    xtr, names = reg.data.x[reg.tr_idx], reg.data.feature_names
    assert reg.act_inter_lis["gaminet_m"]
    for k, key in enumerate(reg.inter_effect_trunc_dict["gaminet_m"]):
        item = net[key]
        a, b = names.index(item["feature_name1"]), names.index(item["feature_name2"])

        def axis(c):  # a text feature's codes, each the middle of its band; a number's 100 points
            if names[c] == "region":
                return np.arange(3.0), [-0.5, 2.5]
            return np.linspace(xtr[:, c].min(), xtr[:, c].max(), 100), [xtr[:, c].min(), xtr[:, c].max()]

        (ga, ea), (gb, eb) = axis(a), axis(b)
        assert item["axis_extent"] == ea + eb
        np.testing.assert_array_equal(item["input1"], ga)
        np.testing.assert_array_equal(item["input2"], gb[::-1])
        # outputs[r, c] is the pair's term at (input1[c], input2[r]): rows follow the second axis
        rows, cols = [r % len(gb) for r in (0, 17, 99, 40)], [c % len(ga) for c in (5, 0, 99, 63)]
        probe = np.zeros((4, len(names)))
        probe[:, a], probe[:, b] = item["input1"][cols], item["input2"][rows]
        term = est.term_contributions(probe)[:, len(names) + k]
        np.testing.assert_allclose(item["outputs"][rows, cols], term, rtol=1e-12, atol=1e-15)


def test_density_bins_follow_the_distinct_values():
    df = regression_frame()
    df["beta"] = np.round(df["beta"] * 1.4)  # three distinct values
    e = Experiment(DataSet(df, "y"))
    e.model_list = ["gam"]
    e.model_config = e.model_config_setting(FAST)
    e.custom_model_dict["g"] = e.model_prepare()["gam"]
    e.singlerun("g")
    e.register_model(e.custom_model_dict["g"]["pipeline"], "g")
    e.ravivedir_single("g")
    effect = e.ravivedir_result_dict["g"]["effect"]
    xtr = e.data.x[e.tr_idx]
    beta = effect["beta"]["density"]
    assert len(beta["names"]) == len(np.unique(xtr[:, 1])) + 1 == 4  # one bin per distinct value
    assert len(effect["alpha"]["density"]["names"]) == 21 and np.sum(beta["scores"]) == pytest.approx(1.0)
