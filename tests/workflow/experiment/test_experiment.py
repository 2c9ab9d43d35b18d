"""The experiment: a data set, its fixed split, registered models and their diagnostics."""
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression, RidgeClassifier
from sklearn.tree import DecisionTreeRegressor

from orvex.diagnoser.frailty_scan import WeakSpot
from orvex.diagnoser.gap_probe import OverFit
from orvex.diagnoser.resilience import Resilience
from orvex.diagnoser.score_audit import Performance
from orvex.workflow import experiment as ex
from orvex.workflow.experiment import DataSet, Experiment, ModelPipeline

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


@pytest.fixture(scope="module")
def frame():
    """scikit-learn's diabetes data with a text column added."""
    df = load_diabetes(as_frame=True).frame
    df.insert(2, "region", np.where(df["bmi"] > 0, "north", "south").astype(object))
    return df


@pytest.fixture(scope="module")
def data(frame):
    return DataSet(frame, "target")


@pytest.fixture
def exp(data):
    e = Experiment(data)
    x, y = data.x, data.y
    e.register_model(LinearRegression().fit(x[e.tr_idx], y[e.tr_idx]), "linear")
    e.register_model(DecisionTreeRegressor(max_depth=2, random_state=0).fit(x[e.tr_idx], y[e.tr_idx]), "stump")
    return e


def classes_frame(n=400, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 3))
    label = np.where(x[:, 0] + 0.5 * rng.normal(size=n) > 0.3, "yes", "no")
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "colour": rng.choice(["red", "blue"], n), "label": label})


def test_data_set(frame, data):
    features = [c for c in frame.columns if c != "target"]
    assert data.df is frame and data.feature_names == features and data.target_feature == "target"
    assert data.task_type == "Regression" and list(data.scoring) == ["MSE", "MAE", "R2"]
    assert data.cfeature_index_list == [2] and data.nfeature_names == [f for f in features if f != "region"]
    assert data.x.dtype == np.float64 and data.x.shape == (len(frame), len(features))
    region = data.x[:, 2]
    np.testing.assert_array_equal(region, np.where(frame["region"] == "north", 0.0, 1.0))  # sorted: north, south
    np.testing.assert_array_equal(data.x[:, 0], frame["age"].to_numpy())
    np.testing.assert_array_equal(data.y, frame["target"].to_numpy())
    assert data.inactive_feature == []
    assert data.truncated_columns_dict_10["region"] == "region" and "target" in data.truncated_columns_dict_15


def test_text_columns_are_coded_by_sorted_value():
    df = pd.DataFrame({"c": ["b", None, "a", "c", "a"], "m": [1, "x", 2, 1, "x"], "k": pd.Categorical(list("zyzyz")),
                       "flag": [True, False, True, True, False], "t": [1.0, 2.0, 3.0, 4.0, 5.0]})
    d = DataSet(df, "t")
    assert d.cfeature_index_list == [0, 1, 2] and d.nfeature_names == ["flag"]
    np.testing.assert_array_equal(d.x[:, 0], [1.0, np.nan, 0.0, 2.0, 0.0])
    np.testing.assert_array_equal(d.x[:, 1], [0.0, 2.0, 1.0, 0.0, 2.0])  # mixed kinds sorted as text: "1", "2", "x"
    np.testing.assert_array_equal(d.x[:, 2], [1.0, 0.0, 1.0, 0.0, 1.0])
    np.testing.assert_array_equal(d.x[:, 3], [1.0, 0.0, 1.0, 1.0, 0.0])


def test_coded_columns_keep_their_levels_in_code_order():
    size = pd.Categorical(["large", None, "small", "medium", "small"], categories=["small", "medium", "large", "huge"],
                          ordered=True)
    df = pd.DataFrame({"size": size, "region": ["west", "east", None, "north", "east"], "n": [3, 1, 2, 5, 4],
                       "t": [1.0, 2.0, 3.0, 4.0, 5.0]})
    d = DataSet(df, "t")
    # the category order, not the alphabet; a category no row holds has no code
    assert d.cfeature_levels == {"size": ["small", "medium", "large"], "region": ["east", "north", "west"]}
    for j, name in enumerate(["size", "region"]):
        named = [None if np.isnan(c) else d.cfeature_levels[name][int(c)] for c in d.x[:, j]]
        assert named == [None if pd.isna(v) else v for v in df[name]]


def test_scoring_entries(data):
    mse = data.scoring["MSE"]
    assert mse["greater_is_better"] is False and mse["needs_proba"] is False
    assert mse["score_func"]([1.0, 2.0], [1.0, 4.0]) == 2.0
    assert data.scoring["R2"]["greater_is_better"] is True


def test_truncated_names_stay_unique():
    names = ["a_very_long_feature_one", "a_very_long_feature_two", "a_very_lo~1", "short", 7]
    df = pd.DataFrame({n: [1.0, 2.0, 3.0] for n in names} | {"y": [1.0, 2.0, 3.5]})
    d = DataSet(df, "y")
    assert list(d.truncated_columns_dict_10) == names + ["y"]
    # Cut in the middle: the ends that tell the names apart are kept.
    assert d.truncated_columns_dict_10 == {
        "a_very_long_feature_one": "a_v…re_one", "a_very_long_feature_two": "a_v…re_two", "a_very_lo~1": "a_v…y_lo~1",
        "short": "short", 7: "7", "y": "y"}
    assert d.truncated_columns_dict_15 == {
        "a_very_long_feature_one": "a_ve…eature_one", "a_very_long_feature_two": "a_ve…eature_two",
        "a_very_lo~1": "a_very_lo~1", "short": "short", 7: "7", "y": "y"}


@pytest.mark.parametrize("target, task, codes", [
    (["no", "yes", "yes", "no"], "Classification", [0, 1, 1, 0]),
    (["yes", "no", "no", "no"], "Classification", [1, 0, 0, 0]),
    ([True, False, True, True], "Classification", [1, 0, 1, 1]),
    ([2, 1, 1, 2], "Classification", [1, 0, 0, 1]),
    ([0.5, 1.5, 2.5, 3.5], "Regression", [0.5, 1.5, 2.5, 3.5]),
])
def test_target_coding(target, task, codes):
    d = DataSet(pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "t": target}), "t")
    assert d.task_type == task
    np.testing.assert_array_equal(d.y, codes)
    assert list(d.scoring) == (["ACC", "AUC", "F1"] if task == "Classification" else ["MSE", "MAE", "R2"])


def test_task_from_integer_targets():
    eleven = pd.DataFrame({"x": np.arange(22.0), "t": np.arange(22) % 11})
    assert DataSet(eleven, "t").task_type == "Regression"
    assert DataSet(eleven, "t", task_type="Regression").task_type == "Regression"
    d = DataSet(eleven, "t", task_type="Classification")
    assert d.classes == list(range(11)) and list(d.y) == list(np.arange(22) % 11)


@pytest.mark.parametrize("target, classes, says", [
    (list("CEABDDEBCA") * 4, ["A", "B", "C", "D", "E"],
     "target 'grade' has 5 classes ['A', 'B', 'C', 'D', 'E']; model training needs two: choose one class as "
     "positive and make the target that class against the rest, e.g. df['grade'] == 'E'"),
    (["a"] * 40, ["a"], "target 'grade' has 1 class ['a']; model training needs two"),
    (np.arange(40) % 12 + 0.5, [k + 0.5 for k in range(12)], "has 12 classes [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, "
     "7.5, 8.5, 9.5, ...]; model training needs two"),
])
def test_any_number_of_classes_loads_and_training_says_what_to_do(target, classes, says):
    """A data set is profiled whatever its target; training, which needs two classes, says so."""
    frame = pd.DataFrame({"x": np.arange(40.0), "grade": target})
    d = DataSet(frame, "grade", task_type="Classification")
    assert d.classes == classes and sorted(set(d.y)) == list(range(len(classes)))
    np.testing.assert_array_equal(np.asarray(classes, dtype=object)[d.y], frame["grade"].to_numpy(dtype=object))
    e = Experiment(d) if len(classes) < 12 else None  # twelve classes of 3 rows do not stratify a split
    if e is not None:
        e.model_list = ["glm"]
        with pytest.raises(ValueError) as refused:
            e.model_prepare()
        assert str(refused.value) == says
    two = DataSet(pd.DataFrame({"x": [1.0, 2.0, 3.0], "t": ["n", "y", "n"]}), "t")
    assert two.classes == ["n", "y"] and list(two.y) == [0, 1, 0]


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": ["a", None]}), target="t"), ValueError, "1 missing"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": [1.5, np.nan]}), target="t"), ValueError, "1 missing"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0, 3.0], "t": [1.5, np.inf, -np.inf]}), target="t"), ValueError,
     "target 't' has 2 infinite values"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": [np.inf, 2.0]}), target="t", task_type="Regression"), ValueError,
     "has 1 infinite values"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": ["a", "b"]}), target="t", task_type="Regression"), ValueError,
     "holds text"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": [1.0, 2.0]}), target="y"), ValueError, "'y' is not a column"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": [1.0, 2.0]}), target="t", task_type="regression"), ValueError,
     "task_type"),
    (dict(df=pd.DataFrame({"x": [1.0, 2.0], "t": [1.0, 2.0]}), target="t", inactive_feature=["z"]), ValueError,
     "'z' is not a feature"),
    (dict(df=pd.DataFrame([[1.0, 2.0, 3.0]], columns=["x", "x", "t"]), target="t"), ValueError, "unique"),
    (dict(df=np.zeros((3, 2)), target=1), TypeError, "pandas DataFrame"),
])
def test_data_set_errors(kwargs, error, text):
    with pytest.raises(error, match=text):
        DataSet(**kwargs)


def test_inactive_features_and_a_frame_of_only_the_target():
    df = pd.DataFrame({"x": [1.0, 2.0], "z": [3.0, 4.0], "t": [1.0, 2.0]})
    assert DataSet(df, "t", inactive_feature=["z"]).inactive_feature == ["z"]
    assert DataSet(df, "t", inactive_feature="x").inactive_feature == ["x"]
    only = DataSet(df[["t"]], "t")
    assert only.feature_names == [] and only.x.shape == (2, 0)


def test_split(data):
    e = Experiment(data, test_ratio=0.25, random_state=3)
    assert e.data is data and e.task_type == "Regression"
    n = len(data.y)
    assert len(e.te_idx) == int(np.ceil(0.25 * n))
    np.testing.assert_array_equal(np.sort(np.concatenate([e.tr_idx, e.te_idx])), np.arange(n))
    again = Experiment(data, test_ratio=0.25, random_state=3)
    np.testing.assert_array_equal(again.te_idx, e.te_idx)
    assert e.registered_pipeline == {} and e.registered_model_list == []
    for name in ("ravivedir_result_dict", "act_fea_lis", "act_inter_lis", "inter_effect_trunc_dict",
                 "custom_model_dict", "model_config"):
        assert getattr(e, name) == {}
    assert list(e.model_dict) == ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
    assert e.model_list == []


def test_split_is_stratified_for_classes():
    d = DataSet(classes_frame(), "label")
    e = Experiment(d, test_ratio=0.3)
    assert d.task_type == "Classification" and d.cfeature_index_list == [2]
    assert abs(d.y[e.te_idx].mean() - d.y[e.tr_idx].mean()) < 0.01


@pytest.mark.parametrize("ratio", [0, 1, 1.5, -0.1, "0.2"])
def test_bad_test_ratio(data, ratio):
    with pytest.raises((ValueError, TypeError), match="test_ratio"):
        Experiment(data, test_ratio=ratio)


def test_register_a_pipeline_and_an_estimator(data):
    e = Experiment(data)
    est = LinearRegression().fit(data.x, data.y)
    own = ModelPipeline(DecisionTreeRegressor(max_depth=2), data, e.tr_idx, e.te_idx)
    assert own.fit() is own
    np.testing.assert_array_equal(own.estimator.predict(data.x[e.tr_idx]),
                                  DecisionTreeRegressor(max_depth=2).fit(data.x[e.tr_idx], data.y[e.tr_idx])
                                  .predict(data.x[e.tr_idx]))
    assert e.register_model(own, "tree") is None
    e.register_model(est, name="linear")
    assert e.registered_model_list == ["tree", "linear"] and list(e.registered_pipeline) == ["tree", "linear"]
    assert e.registered_pipeline["tree"] is own
    wrapped = e.registered_pipeline["linear"]
    assert type(wrapped) is ModelPipeline and wrapped.estimator is est and wrapped.target_name == "target"
    names = wrapped.get_feature_names()
    assert names == data.feature_names and names is not data.feature_names
    names.append("extra")
    assert wrapped.get_feature_names() == data.feature_names
    assert wrapped.tr_idx is e.tr_idx and wrapped.te_idx is e.te_idx

    with pytest.raises(ValueError, match="'linear' is already registered"):
        e.register_model(DecisionTreeRegressor().fit(data.x, data.y), "linear")
    assert e.registered_pipeline["linear"] is wrapped and e.registered_model_list == ["tree", "linear"]
    with pytest.raises(ValueError, match="fitted on 3 features; the data set has 11"):
        e.register_model(LinearRegression().fit(data.x[:, :3], data.y), "small")
    with pytest.raises(TypeError, match="predict"):
        e.register_model(object(), "thing")
    with pytest.raises(ValueError, match="a classifier on a Regression data set"):
        e.register_model(LogisticRegression().fit(data.x, data.y > 150), "wrong_task")
    assert e.registered_model_list == ["tree", "linear"]


def test_regboard_ranks_by_the_metric_direction(exp):
    mse = exp.get_Regboard("MSE")
    assert list(mse.columns) == ["Model", "MSE", "MAE", "R2"] and list(mse.index) == [0, 1]
    assert mse["MSE"].is_monotonic_increasing
    r2 = exp.get_Regboard("R2")
    assert r2["R2"].is_monotonic_decreasing and set(r2["Model"]) == {"linear", "stump"}
    te = exp.te_idx
    pred = exp.registered_pipeline["linear"].estimator.predict(exp.data.x[te])
    row = mse.set_index("Model").loc["linear"]
    assert row["MSE"] == pytest.approx(np.mean((exp.data.y[te] - pred) ** 2), rel=1e-12)
    with pytest.raises(ValueError, match=r"'ACC'.*'MSE', 'MAE', 'R2'"):
        exp.get_Regboard("ACC")
    assert list(Experiment(exp.data).get_Regboard("MAE").columns) == ["Model", "MSE", "MAE", "R2"]


def test_regboard_for_classes():
    d = DataSet(classes_frame(), "label")
    e = Experiment(d)
    x, y = d.x[e.tr_idx], d.y[e.tr_idx]
    e.register_model(LogisticRegression().fit(x, y), "logistic")
    e.register_model(RidgeClassifier().fit(x, y), "no_proba")
    board = e.get_Regboard("AUC")
    assert list(board["Model"]) == ["logistic", "no_proba"] and np.isnan(board["AUC"][1])
    assert 0.5 < board["AUC"][0] <= 1.0


@pytest.mark.parametrize("cls_name, key", [
    ("GLMRegressor", "glm"), ("GLMClassifier", "glm"), ("GAMRegressor", "gam"), ("GAMClassifier", "gam"),
    ("OxDecisionTreeRegressor", "tree"), ("OxDecisionTreeClassifier", "tree"), ("ReluDNNRegressor", "reludnn"),
    ("ReluDNNClassifier", "reludnn"), ("ExplainableBoostingRegressor", "ebm"),
    ("ExplainableBoostingClassifier", "ebm"), ("GAMINetRegressor", "gaminet"), ("GAMINetClassifier", "gaminet"),
    ("LinearRegression", "custom"), ("GLM", "custom"), ("Regressor", "custom"), ("MyGLMRegressor", "custom"),
])
def test_model_family_key(exp, cls_name, key):
    est = type(cls_name, (), {})()
    assert exp._get_model_name(type("P", (), {"estimator": est})()) == key


def test_get_accuracy(exp):
    perf = exp.get_accuracy("linear")
    assert type(perf) is Performance and perf.estimator is exp.registered_pipeline["linear"].estimator
    assert perf.metrics_list == ["MSE", "MAE", "R2"] and [r[0] for r in perf.scoring] == ["Train", "Test", "Gap"]
    np.testing.assert_array_equal(perf.test_x, exp.data.x[exp.te_idx])
    np.testing.assert_array_equal(perf.train_y, exp.data.y[exp.tr_idx])
    assert exp.get_accuracy("linear") is not perf


def test_get_weakness(exp):
    ws = exp.get_weakness("linear", fidx1="bmi", fidx2=None, method="histogram", threshold_ratio=1.1,
                          min_support=5, n_bins=8, use_test=True)
    assert type(ws) is WeakSpot
    assert (ws.method, ws.threshold_ratio, ws.min_support, ws.n_bins, ws.use_test) == ("histogram", 1.1, 5, 8, True)
    assert list(ws.feature_names) == exp.data.feature_names
    np.testing.assert_array_equal(ws.train_x, exp.data.x[exp.tr_idx])
    np.testing.assert_array_equal(ws.test_y, exp.data.y[exp.te_idx])
    record = ws.diagnose_plot("bmi", None)
    assert set(record) >= {"weak_region_stats", "fidx", "threshold"}
    result = ws.diagnose_result("bmi", "s5")
    assert result["params"] == {"feature0": "bmi", "feature1": "s5"}


def test_get_overfitting(exp):
    of = exp.get_overfitting("stump", fidx1="bmi", fidx2="s5", method="tree", threshold_ratio=1.2, min_support=5,
                             n_bins=10)
    assert type(of) is OverFit and (of.method, of.threshold_ratio, of.min_support, of.n_bins) == ("tree", 1.2, 5, 10)
    np.testing.assert_array_equal(of.test_x, exp.data.x[exp.te_idx])
    assert of.diagnose_result("bmi", "s5")["type"] == "Overfit"


@pytest.mark.parametrize("feature, name", [(None, "All Features"), ("region", "region")])
def test_get_resilience(exp, feature, name):
    res = exp.get_resilience("linear", feature)
    assert type(res) is Resilience and res.feature_name == name
    assert res.truncated_columns_dict is exp.data.truncated_columns_dict_15
    assert len(res.res_list) == 10
    single = res.resilience_dict[0.1]
    assert len(single.x) == len(exp.te_idx)
    psi = res.diagnose_single_psi(0.1) if hasattr(res, "diagnose_single_psi") else single.diagnose_psi()
    assert set(psi["x"]) <= set(exp.data.truncated_columns_dict_15.values())


@pytest.mark.parametrize("call, text", [
    (lambda e: e.get_accuracy("nope"), "No model named 'nope' is registered; the registered models are"),
    (lambda e: e.get_weakness("linear", "BMI", None, "tree", 1.2, 5, 10, False), "fidx1: 'BMI' is not a feature"),
    (lambda e: e.get_overfitting("linear", "bmi", "S5", "tree", 1.2, 5, 10), "fidx2: 'S5' is not a feature"),
    (lambda e: e.get_resilience("linear", "BMI"), "sample_feature: 'BMI' is not a feature"),
])
def test_diagnostic_errors(exp, call, text):
    with pytest.raises(ValueError, match=text):
        call(exp)


SIGNATURES = {
    "__init__": "(self, data, test_ratio=0.2, random_state=0)",
    "register_model": "(self, pipeline, name)",
    "get_Regboard": "(self, metric)",
    "_get_model_name": "(self, pipeline)",
    "get_accuracy": "(self, model)",
    "get_weakness": "(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins, use_test)",
    "get_overfitting": "(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins)",
    "get_resilience": "(self, model, sample_feature)",
    "get_residual": "(self, model, use_test=False)",
    "get_reliability": "(self, model, alpha, depth=7)",
    "get_robust": "(self, model, features, step)",
    "ravivedir_single": "(self, model)",
    "ravivedir_fi": "(self, model)",
    "ravivedir_ei": "(self, model)",
    "get_ravivedir": "(self, model)",
    "ravivedir_local_effect": "(self, model, sample_index)",
    "ravivedir_local_fi": "(self, model, sample_index, centered=True)",
    "ravivedir_local_tree": "(self, model, sample_index)",
    "model_config_setting": "(self, config)",
    "model_prepare": "(self)",
    "singlerun": "(self, name, impute_missing=False)",
    "get_leaderboard": "(self, metric)",
    "tune_all": "(self, model_name, tune_iteration, search_algorithm, config_space, scoring_metric)",
    "refit_tuned": "(self, model_name, params)",
}


@pytest.mark.parametrize("member, signature", SIGNATURES.items())
def test_member_signatures(member, signature):
    assert str(inspect.signature(getattr(Experiment, member))) == signature


def test_module_members():
    assert str(inspect.signature(DataSet)) == "(df, target, task_type=None, inactive_feature=None)"
    assert str(inspect.signature(ex.training_forms)) == "()"
    classes = [n for n, v in vars(ex).items() if isinstance(v, type) and v.__module__ == ex.__name__]
    assert classes == ["DataSet", "ModelPipeline", "Experiment"]


@pytest.mark.parametrize("rows, ratio, task, text", [
    (5, 0.9, "Regression", "test_ratio 0.9 on 5 rows gives 5 test rows and 0 training rows; each side needs at least 1"),
    (1, 0.5, "Regression", "test_ratio 0.5 on 1 rows gives 1 test rows and 0 training rows"),
    (10, 0.1, "Classification", "test_ratio 0.1 on 10 rows gives 1 test rows and 9 training rows; each side needs "
                                "at least 2 (one per class)"),
    (10, 0.85, "Classification", "gives 9 test rows and 1 training rows"),
])
def test_a_ratio_that_leaves_a_side_empty_is_refused(rows, ratio, task, text):
    df = pd.DataFrame({"x": np.arange(rows, dtype=float), "t": np.arange(rows) % 2 if task == "Classification"
                       else np.linspace(0, 1, rows)})
    data = DataSet(df, "t", task_type=task)
    with pytest.raises(ValueError) as info:
        Experiment(data, test_ratio=ratio)
    assert text in str(info.value)


def test_the_smallest_splits_pass():
    two = DataSet(pd.DataFrame({"x": [1.0, 2.0], "t": [0.5, 1.5]}), "t")
    e = Experiment(two, test_ratio=0.5)
    assert len(e.tr_idx) == 1 and len(e.te_idx) == 1
    four = DataSet(pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "t": [0, 1, 0, 1]}), "t")
    assert len(Experiment(four, test_ratio=0.5).te_idx) == 2


@pytest.mark.parametrize("name", ["", "   ", "\t\n"])
def test_a_blank_name_is_refused(exp, name):
    est = LinearRegression().fit(exp.data.x, exp.data.y)
    with pytest.raises(ValueError, match="name must not be empty or blank"):
        exp.register_model(est, name)
    assert exp.registered_model_list == ["linear", "stump"] and list(exp.registered_pipeline) == ["linear", "stump"]


@pytest.mark.parametrize("make", [LinearRegression, lambda: DecisionTreeRegressor(max_depth=2),
                                  lambda: __import__("orvex.models").models.GLMRegressor()])
def test_an_unfitted_estimator_is_refused_and_the_board_still_ranks(exp, make):
    with pytest.raises(ValueError, match="not fitted yet"):
        exp.register_model(make(), "raw")
    assert exp.registered_model_list == ["linear", "stump"] and "raw" not in exp.registered_pipeline
    assert set(exp.get_Regboard("MSE")["Model"]) == {"linear", "stump"}


SLICING = dict(fidx1="bmi", fidx2=None, method="histogram", threshold_ratio=1.1, min_support=5, n_bins=8)


@pytest.mark.parametrize("member", ["get_weakness", "get_overfitting"])
@pytest.mark.parametrize("arg, value, text", [
    ("threshold_ratio", -0.1, "threshold_ratio must be a finite number of at least 0, got -0.1"),
    ("threshold_ratio", np.inf, "threshold_ratio must be a finite number of at least 0, got inf"),
    ("threshold_ratio", np.nan, "threshold_ratio must be a finite number"),
    ("threshold_ratio", "1.2", "threshold_ratio must be a finite number"),
    ("threshold_ratio", None, "threshold_ratio must be a finite number"),
    ("min_support", -1, "min_support must be a non-negative integer, got -1"),
    ("min_support", 2.5, "min_support must be a non-negative integer, got 2.5"),
    ("min_support", "5", "min_support must be a non-negative integer"),
    ("min_support", True, "min_support must be a non-negative integer, got True"),
    ("n_bins", 0, "n_bins must be a positive integer, got 0"),
    ("n_bins", -3, "n_bins must be a positive integer"),
    ("n_bins", 8.0, "n_bins must be a positive integer, got 8.0"),
    ("n_bins", None, "n_bins must be a positive integer, got None"),
])
def test_slicing_settings_are_refused_before_any_work(exp, monkeypatch, member, arg, value, text):
    built = []
    for cls in ("WeakSpot", "OverFit"):
        monkeypatch.setattr(ex, cls, lambda *a, **k: built.append(a))
    kwargs = dict(SLICING, **{arg: value})
    if member == "get_weakness":
        kwargs["use_test"] = False
    with pytest.raises(ValueError) as info:
        getattr(exp, member)("linear", **kwargs)
    assert text in str(info.value) and built == []


def test_the_edge_settings_pass(exp):
    ws = exp.get_weakness("linear", "bmi", None, "histogram", threshold_ratio=0, min_support=np.int64(0), n_bins=1,
                          use_test=False)
    assert (ws.threshold_ratio, ws.min_support, ws.n_bins) == (0, 0, 1)


def test_names_that_are_not_text():
    # A flattened MultiIndex gives tuple names; numpy made a row of each.
    rng = np.random.default_rng(3)
    df = pd.DataFrame(rng.normal(size=(150, 3)), columns=pd.MultiIndex.from_tuples([("a", 1), ("b", 2), ("y", 0)]))
    df.columns = df.columns.to_flat_index()
    df.iloc[:, 0] = rng.integers(0, 3, 150).astype(float)  # strata of 50 rows
    for frame, target, first in ((df, ("y", 0), ("a", 1)), (df.set_axis([0, 1, 2], axis=1), 2, 0)):
        d = DataSet(frame, target)
        e = Experiment(d)
        e.register_model(LinearRegression().fit(d.x[e.tr_idx], d.y[e.tr_idx]), "lin")
        for feature in (None, first):
            res = e.get_resilience("lin", feature)
            assert res.feature_name == ("All Features" if feature is None else str(feature))
            assert list(res.feature_names) == [str(n) for n in d.feature_names]
            assert set(res.resilience_dict[0.1].diagnose_psi()["x"]) <= set(d.truncated_columns_dict_15.values())
        fi = e.ravivedir_fi("lin")
        assert sorted(fi["feature_names"]) == sorted(str(n) for n in d.feature_names)
        e.get_weakness("lin", first, None, "histogram", 1.1, 5, 8, True)
