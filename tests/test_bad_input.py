"""Bad input is refused at a method's door, with a ValueError naming the argument and
the feature, before any work is done and before anything is stored on the object."""
import html
import re
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.dummy import DummyRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression

import orvex.data.profiling as pr
import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp
import orvex.diagnoser.resilience as rs
import orvex.diagnoser.score_audit as sa
import orvex.models as models
from orvex.errors import FeatureError
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.dashboard.versus_board import ModelVersusBoard
from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.utils import calculate_psi
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.experiment import DataSet, Experiment
from orvex.workflow.compare_api import CompareAPI
from orvex.workflow.explain_desk import ExplainDesk

from desk_fakes import regression_experiment

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

N = 133


@pytest.fixture(scope="module")
def d():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(N, 3))
    y = x[:, 0] - 2 * x[:, 1] + rng.normal(scale=0.5, size=N)
    model = LinearRegression().fit(x, y)
    nan_x = x.copy()
    nan_x[5, 1] = np.nan
    inf_x = x.copy()
    inf_x[7, 0] = -np.inf
    # A frame whose index is not 0..n-1: rows are reported by position, with their label.
    frame = pd.DataFrame(x, columns=["age", "bmi", "bp"], index=np.arange(N)[::-1] * 3)
    text = frame.assign(region=np.where(x[:, 2] > 0, "north", "south"))
    nullable = frame.assign(bmi=pd.array(np.round(x[:, 1] * 10).astype(int), dtype="Int64"))
    nullable.iloc[9, 1] = pd.NA
    nullable_inf = frame.assign(bmi=pd.array(x[:, 1], dtype="Float64"))
    nullable_inf.iloc[9, 1] = np.inf
    nullable_inf.iloc[3, 1] = pd.NA  # a missing value: sliced as a cell of its own
    return types.SimpleNamespace(x=x, y=y, model=model, nan_x=nan_x, inf_x=inf_x, frame=frame, text=text,
                                 nullable=nullable, nullable_inf=nullable_inf, names=["age", "bmi", "bp"],
                                 repeated=frame.set_axis(["age", "bmi", "age"], axis=1))


def fit4(obj, d, x=None, y=None, tx=None, ty=None, **kw):
    return obj.fit(d.x if x is None else x, d.y if y is None else y, d.x if tx is None else tx,
                   d.y if ty is None else ty, **kw)


class OneShort(RegressorMixin, BaseEstimator):
    """A model whose outputs are one row short of its input."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.zeros(len(x) - 1)


class OneShortClassifier(ClassifierMixin, OneShort):
    classes_ = np.array([0, 1])

    def predict_proba(self, x):
        return np.full((len(x) - 1, 2), 0.5)


# (id, make the object, an earlier good call or None, the bad call, error type, message fragment)
class ArrayOnly:
    """Values numpy reads through __array__, with no len(): the door counts them as numpy does."""

    def __init__(self, values):
        self.values = np.asarray(values)

    def __array__(self, dtype=None, copy=None):
        return self.values if dtype is None else self.values.astype(dtype)


CASES = [
    # frailty_scan
    ("histogram short train_y read through __array__", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: fit4(o, d, y=ArrayOnly(d.y[:-5]), fnames=["X0"], use_test=False),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    ("histogram short train_y", lambda d: fs.HistogramSlicing(d.model),
     lambda o, d: fit4(o, d, fnames=["X0"], use_test=False),
     lambda o, d: fit4(o, d, y=d.y[:-5], fnames=["X0"], use_test=False),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    ("tree short test_y read through __array__", lambda d: gp.TreeDetector(d.model), None,
     lambda o, d: fit4(o, d, ty=ArrayOnly(d.y[:-1]), fnames=["X0"]),
     ValueError, "test_y has 132 values but test_x has 133 rows"),
    ("tree short train_y", lambda d: fs.TreeSlicing(d.model), None,
     lambda o, d: fit4(o, d, y=d.y[:-5], fnames=["X0"], use_test=False),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    ("hdr short test_y", lambda d: fs.HDRSlicing(d.model), None,
     lambda o, d: fit4(o, d, ty=d.y[:-1], fnames=["X0"]),
     ValueError, "test_y has 132 values but test_x has 133 rows"),
    # (a NaN in a searched column is a missing value: its rows form a cell of their own)
    ("histogram inf in searched column", lambda d: fs.HistogramSlicing(d.model),
     lambda o, d: fit4(o, d, fnames=["X1"]),
     lambda o, d: fit4(o, d, x=d.inf_x, fnames=["X0"], use_test=False),
     ValueError, "train_x column 0 ('X0') is not finite: -inf at row 7"),
    ("histogram two features: the first feature's failure first", lambda d: fs.HistogramSlicing(d.model),
     lambda o, d: fit4(o, d, fnames=["X0", "X1"]),
     lambda o, d: fit4(o, d, x=d.nan_x, tx=d.inf_x, fnames=["X0", "X1"]),
     ValueError, "test_x column 0 ('X0') is not finite: -inf at row 7"),
    ("histogram two features inf in the second", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: fit4(o, d, x=d.inf_x, fnames=["X1", "X0"], use_test=False),
     ValueError, "train_x column 0 ('X0') is not finite: -inf at row 7"),
    ("tree inf in searched test column", lambda d: fs.TreeSlicing(d.model), None,
     lambda o, d: fit4(o, d, tx=d.inf_x, fnames=["X0", "X2"]),
     ValueError, "test_x column 0 ('X0') is not finite: -inf at row 7"),
    ("xgb inf in searched column", lambda d: fs.EnsembleTreeSlicing(d.model, n_estimators=2), None,
     lambda o, d: fit4(o, d, x=d.inf_x, fnames=["X0"], use_test=False),
     ValueError, "train_x column 0 ('X0') is not finite: -inf at row 7"),
    ("histogram text column", lambda d: fs.HistogramSlicing(d.model, feature_names=list(d.text.columns)), None,
     lambda o, d: fit4(o, d, x=d.text, tx=d.text, fnames=["bmi", "region"]),
     ValueError, "train_x column 3 ('region') must hold numbers: position 0 (label 396) holds 'north'"),
    ("histogram nullable inf by position", lambda d: fs.HistogramSlicing(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, x=d.nullable_inf, tx=d.nullable_inf, fnames=["bmi"]),
     ValueError, "train_x column 1 ('bmi') is not finite: inf at position 9 (label 369)"),
    ("tree unknown name", lambda d: fs.TreeSlicing(d.model, feature_names=d.names),
     lambda o, d: fit4(o, d, fnames=["bmi"]),
     lambda o, d: fit4(o, d, fnames=["BMI"]),
     ValueError, "fnames: 'BMI' is not in list of the known features 'age', 'bmi', 'bp'"),
    ("histogram x one-dimensional", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: fit4(o, d, x=d.x[:, 0], fnames=["X0"]),
     ValueError, "train_x must be two-dimensional (rows x features), got 1 dimension"),
    ("histogram hook short scores", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: o._fit(d.x, d.y, d.y[:-3], ["X0"]),
     ValueError, "scores has 130 values but x has 133 rows"),
    ("weakspot x one-dimensional", lambda d: fs.WeakSpot(d.model, method="histogram"),
     lambda o, d: fit4(o, d),
     lambda o, d: fit4(o, d, tx=d.x[:, 0]),
     ValueError, "test_x must be two-dimensional"),
    ("weakspot short train_y", lambda d: fs.WeakSpot(d.model), None,
     lambda o, d: fit4(o, d, y=d.y[:-5]),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    ("weakspot unknown name", lambda d: fs.WeakSpot(d.model, method="histogram"),
     lambda o, d: (fit4(o, d), o.diagnose("X0")),
     lambda o, d: o.diagnose("BMI"),
     ValueError, "fnames: 'BMI' is not in list of the known features 'X0', 'X1', 'X2'"),
    ("manual text column", lambda d: fs.ManualSlicing(d.model, feature_names=list(d.text.columns)), None,
     lambda o, d: fit4(o, d, x=d.text, tx=d.text, slice_config={"region": {"lb": 0, "ub": 1}}),
     ValueError, "train_x column 3 ('region') must hold numbers"),
    ("manual short test_y", lambda d: fs.ManualSlicing(d.model), None,
     lambda o, d: fit4(o, d, ty=d.y[:3], slice_config={"X0": {"lb": 0, "ub": 1}}),
     ValueError, "test_y has 3 values but test_x has 133 rows"),
    ("manual unknown name", lambda d: fs.ManualSlicing(d.model), None,
     lambda o, d: o.evaluate(d.x, d.y, {"BMI": {"lb": 0, "ub": 1}}),
     ValueError, "slice_config: 'BMI' is not in list of the known features 'X0', 'X1', 'X2'"),
    ("slice box text x", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: o.get_index(np.array(["a", "b"]), 0, 1),
     ValueError, "x must hold numbers: row 0 holds 'a'"),
    ("slice box short scores", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: o.evaluate_slice(np.zeros(3), np.zeros(2), -1, 1),
     ValueError, "x and scores must have the same length: scores has 2 values but x has 3"),
    ("slice box missing bound", lambda d: fs.HistogramSlicing(d.model), lambda o, d: setattr(o, "fidx", [0, 1]),
     lambda o, d: o.get_index(np.zeros(3), 0, 1, None, 2),
     TypeError, "bound lb2 must be a number, not 'NoneType'"),
    ("detector box missing bound", lambda d: gp.HistogramDetector(d.model), lambda o, d: setattr(o, "fidx", [0, 1]),
     lambda o, d: o.get_index(np.zeros(3), 0, 1, None, 2),
     TypeError, "bound lb2 must be a number, not 'NoneType'"),
    ("two-feature step text column", lambda d: fs.HistogramSlicing(d.model), None,
     lambda o, d: o._fit2d(np.array([[1.0, "north"], [2.0, "south"]], dtype=object), np.ones(2)),
     ValueError, "x column 1 must hold numbers: row 0 holds 'north'"),
    # gap_probe
    ("detector one-feature step NaN", lambda d: gp.HistogramDetector(d.model), None,
     lambda o, d: o._fit1d(np.array([1.0, np.nan]), np.array([1.0]), np.ones(2), np.ones(1)),
     ValueError, "train_xx is not finite: NaN at row 1"),
    ("detector two-feature step short score", lambda d: gp.HistogramDetector(d.model), None,
     lambda o, d: o._fit2d(d.x[:, :2], d.x[:, :2], d.y, d.y[:-1]),
     ValueError, "test_xx and test_score must have the same length: test_score has 132 values but test_xx has 133"),
    ("histogram detector short test_y", lambda d: gp.HistogramDetector(d.model),
     lambda o, d: fit4(o, d, x=d.x[:80], y=d.y[:80], fnames=["X0"]),
     lambda o, d: fit4(o, d, x=d.x[:80], y=d.y[:80], ty=d.y[:-1], fnames=["X0"]),
     ValueError, "test_y has 132 values but test_x has 133 rows"),
    ("tree detector unknown name", lambda d: gp.TreeDetector(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, fnames=["BMI"]),
     ValueError, "fnames: 'BMI' is not in list of the known features 'age', 'bmi', 'bp'"),
    ("tree detector inf in searched column", lambda d: gp.TreeDetector(d.model), None,
     lambda o, d: fit4(o, d, tx=d.inf_x, fnames=["X0"]),
     ValueError, "test_x column 0 ('X0') is not finite: -inf at row 7"),
    ("overfit text column", lambda d: gp.OverFit(d.model), None,
     lambda o, d: fit4(o, d, x=d.text, tx=d.text),
     ValueError, "train_x column 3 ('region') must hold numbers: position 0 (label 396) holds 'north'"),
    ("underfit unknown name", lambda d: gp.UnderFit(d.model, method="histogram"),
     lambda o, d: (fit4(o, d), o.diagnose("X0")),
     lambda o, d: o.diagnose("X0", "BMI"),
     ValueError, "fnames: 'BMI' is not in list of the known features 'X0', 'X1', 'X2'"),
    ("overfit comp short train_y", lambda d: gp.OverFitComp({"a": d.model}), None,
     lambda o, d: fit4(o, d, y=d.y[:-5]),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    ("overfit comp per-model short train_y", lambda d: gp.OverFitComp({"a": d.model, "b": d.model}),
     lambda o, d: fit4(o, d),
     lambda o, d: o.fit({"a": d.x, "b": d.x}, {"a": d.y, "b": d.y[:-5]}, {"a": d.x, "b": d.x}, {"a": d.y, "b": d.y}),
     ValueError, "train_y['b'] has 128 values but train_x['b'] has 133 rows"),
    # frames are read by column name: the test frame holds the training frame's columns, each
    # named once
    ("weakspot test frame with other columns", lambda d: fs.WeakSpot(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, x=d.frame, tx=d.frame.drop(columns="bmi").assign(sex=1.0)),
     ValueError, "test_x must hold the columns of train_x, as frames are read by column name: missing 'bmi'; "
                 "not in train_x: 'sex'"),
    ("manual test frame with an extra column", lambda d: fs.ManualSlicing(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, x=d.frame, tx=d.frame.assign(sex=1.0), slice_config={"age": {"lb": 0, "ub": 1}}),
     ValueError, "test_x must hold the columns of train_x, as frames are read by column name: not in train_x: "
                 "'sex'"),
    ("overfit test frame missing a column", lambda d: gp.OverFit(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, x=d.frame, tx=d.frame[["bp", "age"]]),
     ValueError, "test_x must hold the columns of train_x, as frames are read by column name: missing 'bmi'"),
    ("tree detector test frame missing a column", lambda d: gp.TreeDetector(d.model, feature_names=d.names), None,
     lambda o, d: fit4(o, d, x=d.frame, tx=d.frame[["bp", "age"]], fnames=["age"]),
     ValueError, "test_x must hold the columns of train_x, as frames are read by column name: missing 'bmi'"),
    ("overfit comp per-model test frame missing a column", lambda d: gp.OverFitComp({"a": d.model}), None,
     lambda o, d: o.fit({"a": d.frame}, {"a": d.y}, {"a": d.frame[["bp", "age"]]}, {"a": d.y}),
     ValueError, "test_x['a'] must hold the columns of train_x['a'], as frames are read by column name: "
                 "missing 'bmi'"),
    ("reliability test frame with other columns", lambda d: Reliability(d.model), None,
     lambda o, d: fit4(o, d, x=d.frame, tx=d.frame.rename(columns={"bp": "BP"})),
     ValueError, "test_x must hold the columns of train_x, as frames are read by column name: missing 'bp'; "
                 "not in train_x: 'BP'"),
    ("overfit repeated column name", lambda d: gp.OverFit(d.model), None,
     lambda o, d: fit4(o, d, x=d.repeated, tx=d.repeated),
     ValueError, "train_x has 2 columns named 'age' (columns 0 and 2); a frame's columns are read by name, so each "
                 "needs a name of its own"),
    ("underfit repeated column name", lambda d: gp.UnderFit(d.model), None,
     lambda o, d: fit4(o, d, x=d.frame.set_axis(["age", "bmi", "bp"], axis=1), tx=d.repeated),
     ValueError, "test_x has 2 columns named 'age' (columns 0 and 2)"),
    ("weakspot repeated column name", lambda d: fs.WeakSpot(d.model), None,
     lambda o, d: fit4(o, d, x=d.repeated, tx=d.repeated),
     ValueError, "train_x has 2 columns named 'age' (columns 0 and 2)"),
    ("manual repeated column name", lambda d: fs.ManualSlicing(d.model), None,
     lambda o, d: o.evaluate(d.frame.set_axis(["age", "age", "age"], axis=1), d.y, {"X0": {"lb": 0, "ub": 1}}),
     ValueError, "x has 3 columns named 'age' (columns 0, 1 and 2)"),
    # score_audit
    ("performance short test_y", lambda d: sa.Performance(d.model),
     lambda o, d: fit4(o, d),
     lambda o, d: fit4(o, d, ty=d.y[:-1]),
     ValueError, "test_y has 132 values but test_x has 133 rows"),
    ("performance train_y None", lambda d: sa.Performance(d.model), None,
     lambda o, d: o.fit(d.x, None, d.x, d.y),
     ValueError, "train_y must hold one response per row of train_x: train_y is None"),
    ("performance model one prediction short", lambda d: sa.Performance(OneShort()), None,
     lambda o, d: fit4(o, d),
     ValueError, "the model gave 132 predictions for the 133 rows of test_x"),
    ("performance classifier one probability short", lambda d: sa.Performance(OneShortClassifier()), None,
     lambda o, d: fit4(o, d, y=d.y > 0, ty=d.y > 0),
     ValueError, "the model gave 132 probabilities for the 133 rows of test_x"),
    ("performance comp short train_y", lambda d: sa.PerformanceComp({"a": d.model}),
     lambda o, d: fit4(o, d),
     lambda o, d: fit4(o, d, y=d.y[:-5]),
     ValueError, "train_y has 128 values but train_x has 133 rows"),
    # resilience
    ("resilience single short y", lambda d: rs.ResilienceSingle(d.model),
     lambda o, d: o.fit(d.x, d.y),
     lambda o, d: o.fit(d.x, d.y[:-5]),
     ValueError, "y has 128 values but x has 133 rows"),
    ("resilience single unknown name", lambda d: rs.ResilienceSingle(d.model, feature_names=d.names),
     lambda o, d: o.fit(d.x, d.y, "bmi"),
     lambda o, d: o.fit(d.x, d.y, "BMI"),
     ValueError, "feature_name: 'BMI' is not in list of the known features 'age', 'bmi', 'bp'"),
    ("resilience sweep unknown default name", lambda d: rs.Resilience(d.model), None,
     lambda o, d: o.fit(d.x, d.y, "X1"),
     ValueError, "feature_name: 'X1' is not in list of the known features 'x0', 'x1', 'x2'"),
    ("resilience robust x three-dimensional", lambda d: rs.ResilienceSingle(d.model), None,
     lambda o, d: o.fit_for_robust(d.x[:, :, None], d.y),
     ValueError, "x must be two-dimensional (rows x features), got 3 dimensions"),
    ("resilience comp short y", lambda d: rs.ResilienceComp({"a": d.model}), None,
     lambda o, d: o.fit(d.x, d.y[:-1]),
     ValueError, "y has 132 values but x has 133 rows"),
    ("resilience comp per-model text column", lambda d: rs.ResilienceComp({"a": d.model, "b": d.model}), None,
     lambda o, d: o.fit({"a": d.x, "b": d.x[:, :2]}, {"a": d.y, "b": d.y}, "x2"),
     ValueError, "feature 'x2' is column 2 but x['b'] has 2 columns"),
    # models: a refit with bad input keeps the earlier fit whole
    ("additive text column", lambda d: models.ExplainableBoostingRegressor(max_rounds=2),
     lambda o, d: o.fit(d.frame, d.y),
     lambda o, d: o.fit(d.text, d.y),
     ValueError, "x column 3 ('region') holds text; code it first"),
    ("additive NaN in a named column", lambda d: models.GAMClassifier(max_rounds=2, feature_names=d.names),
     lambda o, d: o.fit(d.x, d.y > 0),
     lambda o, d: o.fit(d.nan_x, d.y > 0),
     ValueError, "x holds NaN or inf in column 1 ('bmi')"),
    ("additive infinite learning_rate", lambda d: models.GAMClassifier(learning_rate=np.inf), None,
     lambda o, d: o.fit(d.x, d.y > 0),
     ValueError, "learning_rate must be a finite positive number, got inf"),
    ("additive feature_types of the wrong length",
     lambda d: models.ExplainableBoostingClassifier(max_rounds=2, feature_types=["continuous"]), None,
     lambda o, d: o.fit(d.x, d.y > 0),
     ValueError, "feature_types has 1 entries; x has 3 columns"),
    ("network of unusable epochs", lambda d: models.ReluDNNClassifier(max_epochs=np.inf), None,
     lambda o, d: o.fit(d.x, d.y > 0),
     ValueError, "max_epochs must be an integer from 1 to 1000000, got inf"),
    ("performance comp per-model short test_y", lambda d: sa.PerformanceComp({"a": d.model}), None,
     lambda o, d: o.fit({"a": d.x}, {"a": d.y}, {"a": d.x}, {"a": d.y[:-1]}),
     ValueError, "test_y['a'] has 132 values but test_x['a'] has 133 rows"),
    # the desks
    ("checkup desk shift view without target_feature", lambda d: CheckupDesk(regression_experiment(200), "model"),
     None, lambda o, d: o.model_diagnose("resilience_shift_histogram"),
     ValueError, "target_feature: None is not in list of the known features 'X0', 'X1'"),
    ("checkup desk shift view of an unknown feature", lambda d: CheckupDesk(regression_experiment(200), "model"),
     lambda o, d: o.resilience("None"),
     lambda o, d: o.resilience_density_shift("BMI", 0.2),
     ValueError, "show_feature: 'BMI' is not in list of the known features 'X0', 'X1'"),
    ("checkup desk worst share 0", lambda d: CheckupDesk(regression_experiment(200), "model"), None,
     lambda o, d: o.model_diagnose("robustness_perf_worst", alpha=0),
     ValueError, "alpha must be a share of the samples in (0, 1], got 0"),
    ("checkup desk empty slice_features", lambda d: CheckupDesk(regression_experiment(200), "model"), None,
     lambda o, d: o.model_diagnose("weakspot_plot", slice_features=[]),
     ValueError, "slice_features must hold one or two feature names, got an empty sequence"),
    ("explain desk interaction without feature1",
     lambda d: ExplainDesk(types.SimpleNamespace(ravivedir_result_dict={"m": None}), "m"), None,
     lambda o, d: o.interaction_effect("age"),
     ValueError, "feature1 must name the second feature of the pair, got None"),
    # profiling
    ("histogram fractional bin count", lambda d: pr.HisDensityPlot(), None,
     lambda o, d: o.plot(d.x[:, 0], False, 2.5),
     ValueError, "unique_num must be a whole number (the count of distinct values of x), not 2.5"),
    ("bivariate all-missing column",
     lambda d: pr.BivariatePlot(d.frame.assign(bmi=np.nan), {n: {"type": "numerical"} for n in d.names}), None,
     lambda o, d: o.plot(["age", "bmi"]),
     ValueError, "selected_feature: column 'bmi' has no value to plot: all 133 are missing"),
]


def snapshot(obj):
    """Every attribute by identity, and those of a facade's inner object."""
    state = dict(vars(obj))
    for inner in ("diag",):
        if inner in state:
            state[inner + ".*"] = dict(vars(state[inner]))
    return state


def same_state(before, after):
    if before.keys() != after.keys():
        return False
    for k, v in before.items():
        if isinstance(v, dict) and k.endswith(".*"):
            if not same_state(v, after[k]):
                return False
        elif after[k] is not v:
            return False
    return True


@pytest.mark.parametrize("make, earlier, call, error, fragment",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_refused_at_the_door(d, make, earlier, call, error, fragment):
    obj = make(d)
    if earlier is not None:
        earlier(obj, d)
    before = snapshot(obj)
    with pytest.raises(error) as info:
        call(obj, d)
    assert fragment in str(info.value)
    assert same_state(before, snapshot(obj))


@pytest.mark.parametrize("make", [fs.TreeSlicing, gp.TreeDetector])
def test_the_tree_searches_keep_their_own_text_for_three_features(d, make):
    with pytest.raises(ValueError, match=r"^Only Support at most two slicing features\.$"):
        fit4(make(d.model), d, fnames=["X0", "X1", "X2"])


@pytest.mark.parametrize("make", [fs.TreeSlicing, gp.TreeDetector])
def test_a_score_name_that_is_not_text_makes_no_keys(d, make):
    # The region keys join the score name to text, for the slicers and the detectors alike.
    config = {"score_name": 5, "greater_is_better": False,
              "score_func": lambda y, p: (np.ravel(y) - np.ravel(p)) ** 2}
    with pytest.raises(TypeError, match="can only concatenate str"):
        fit4(make(d.model, threshold=-np.inf, score_config=config), d, fnames=["X0"])


def test_histogram_search_no_longer_takes_short_responses_for_full_ones(d):
    # Five responses short used to give the same regions as the full data.
    s = fs.HistogramSlicing(d.model)
    full = s.fit(d.x, d.y, d.x, d.y, ["X0"], use_test=False)
    stats = s.weak_region_stats
    with pytest.raises(ValueError, match="train_y has 128 values but train_x has 133 rows"):
        s.fit(d.x, d.y[:-5], d.x, d.y, ["X0"], use_test=False)
    assert s.weak_region_stats is stats
    if isinstance(full, pd.DataFrame):
        pd.testing.assert_frame_equal(s.fit(d.x, d.y, d.x, d.y, ["X0"], use_test=False), full)


def test_unknown_names_are_value_and_index_errors(d):
    # A failed name lookup was an IndexError in some places: it is both.
    with pytest.raises(IndexError, match="'nope' is not in list"):
        rs.ResilienceSingle(d.model).fit(d.x, d.y, "nope")
    with pytest.raises(ValueError, match="'nope' is not in list"):
        fs.HistogramSlicing(d.model).fit(d.x, d.y, d.x, d.y, ["nope"])


def fitted(obj, *data):
    obj.fit(*data)
    return obj


def test_one_feature_error_class_for_every_module(d):
    # Each extension once made its own class, so one module's handler missed another's.
    import orvex
    from orvex.errors import FeatureError
    assert FeatureError.__module__ == "orvex.errors" and orvex.FeatureError is FeatureError
    assert issubclass(FeatureError, ValueError) and issubclass(FeatureError, IndexError)
    calls = [
        lambda: fs.HistogramSlicing(d.model).fit(d.x, d.y, d.x, d.y, ["nope"]),
        lambda: rs.ResilienceSingle(d.model).fit(d.x, d.y, "nope"),
        lambda: pr.BarPlot(d.frame).plot(feature_name="nope"),
        lambda: CheckupDesk(regression_experiment(200), "model").model_diagnose("weakspot_plot", slice_features=[]),
        lambda: fitted(ResidualAnalysis(d.model), d.x, d.y).diagnose_residual("nope"),
        lambda: RobustnessEvaluation(d.model, perturb_features=["nope"]).fit(d.x, d.y),
        lambda: fitted(Reliability(d.model), d.x, d.y, d.x, d.y).diagnose_marginal("nope"),
    ]
    e = _experiment(d)
    calls += [
        lambda: e.get_resilience("lin", "nope"),
        lambda: e.get_overfitting("lin", "nope", None, "tree", 1.1, 5, 10),
        lambda: e.get_weakness("lin", "nope", None, "tree", 1.1, 5, 10, True),
        lambda: CheckupDesk(e, "lin").model_diagnose("weakspot_plot", slice_features=["nope"]),
        lambda: DataSet(d.frame.assign(target=d.y), "target", inactive_feature=["nope"]),
        lambda: CheckupBoard(e, "lin").weakspot_static_panel("nope", None, "tree", 1.1, 5, 10, True),
        lambda: _two_models(e).overfit_static_panel("nope", "tree", 1.1, 10),
        lambda: _two_models(e).resilience_static_panel("nope", 0.1),
    ]
    for call in calls:
        with pytest.raises(FeatureError):
            call()


def _two_models(e):
    if "lin2" not in e.registered_pipeline:
        e.register_model(LinearRegression().fit(e.data.x, e.data.y), "lin2")
    return ModelVersusBoard(e, "lin", "lin2")


@pytest.mark.parametrize("arg, call", [
    ("model", lambda e: e.get_accuracy(["lin"])),
    ("model", lambda e: e.get_reliability(["lin"], 0.1)),
    ("model", lambda e: e.get_weakness(["lin"], "age", None, "tree", 1.1, 5, 10, True)),
    ("model", lambda e: e.ravivedir_fi(["lin"])),
    ("model_name", lambda e: e.tune_all(["lin"], 2, "TPE", {}, "MSE")),
    ("model", lambda e: CheckupDesk(e, ["lin"])),
    ("model", lambda e: ExplainDesk(e, ["lin"])),
    ("model", lambda e: CheckupBoard(e, ["lin"])),
    ("model", lambda e: CompareAPI(experiment=e, model=[["lin"], "lin"])),
    ("model1", lambda e: ModelVersusBoard(e, ["lin"], "lin")),
    ("model3", lambda e: ModelVersusBoard(e, "lin", "lin", ["lin"])),
])
def test_a_model_name_of_the_wrong_type_is_refused_naming_the_argument(d, arg, call):
    with pytest.raises(TypeError) as info:
        call(_experiment(d))
    assert str(info.value) == f"{arg} must be the name of a registered model, got ['lin']"


def test_a_numpy_float_test_ratio_splits_as_its_python_value(d):
    from orvex.workflow.experiment import DataSet, Experiment
    data = DataSet(d.frame.assign(target=d.y), "target")
    a, b = Experiment(data, test_ratio=np.float32(0.3)), Experiment(data, test_ratio=float(np.float32(0.3)))
    assert list(a.te_idx) == list(b.te_idx) and list(a.tr_idx) == list(b.tr_idx)


def test_long_name_lists_are_cut(d):
    x = np.random.default_rng(1).normal(size=(40, 50))
    with pytest.raises(ValueError, match=r"'X29', \.\.\. \(50 in all\)"):
        fs.HistogramSlicing(d.model).fit(x, x[:, 0], x, x[:, 0], ["X50"])


def test_names_beyond_the_columns_are_named(d):
    s = fs.HistogramSlicing(d.model, feature_names=["a", "b", "c", "d"])
    with pytest.raises(IndexError, match="feature 'd' is column 3 but train_x has 3 columns"):
        s.fit(d.x, d.y, d.x, d.y, ["d"])


@pytest.mark.filterwarnings("ignore:X has feature names")
def test_good_input_of_other_kinds_passes(d):
    # Positional frames, integer and boolean columns, lists and object columns of numbers.
    frame = d.frame.assign(bp=(d.x[:, 2] > 0), bmi=np.round(d.x[:, 1] * 10).astype(int))
    s = fs.HistogramSlicing(d.model, feature_names=d.names)
    s.fit(frame, d.y, frame, pd.Series(d.y, index=frame.index), ["bmi", "bp"])
    assert s.fidx == [1, 2]
    objects = d.frame.astype(object)
    fs.TreeSlicing(d.model, feature_names=d.names).fit(objects, list(d.y), objects, d.y, ["age"])


@pytest.mark.parametrize("expected, actual, fragment", [
    (["a", "b"], [1.0, 2.0], "expected must hold numbers: row 0 holds 'a'"),
    # a column of lists: shown as plain Python values, not np.float64(...) reprs
    (pd.Series([[np.float64(1.5), np.float64(2.0)], [np.float64(3.0)]]), [1.0, 2.0],
     "expected must hold numbers: row 0 holds [1.5, 2.0]"),
    (pd.Series([np.array([1.5, 2.0]), np.array([3.0])]), [1.0, 2.0], "expected must hold numbers: row 0 holds [1.5, 2.0]"),
    ([1.0, 2.0], np.ones((2, 2)), "actual must be one-dimensional, got an array with 2 dimensions"),
])
def test_psi_inputs(expected, actual, fragment):
    with pytest.raises(ValueError) as info:
        calculate_psi(expected, actual)
    assert fragment in str(info.value)


# ---- the experiment: refused before anything is stored or run ---------------------------

def _experiment(d):
    from orvex.workflow.experiment import DataSet, Experiment, ModelPipeline
    data = DataSet(d.frame.assign(target=d.y), "target")
    e = Experiment(data)
    e.register_model(LinearRegression().fit(data.x[e.tr_idx], data.y[e.tr_idx]), "lin")
    e.custom_model_dict["lin"] = {"pipeline": ModelPipeline(LinearRegression(), data, e.tr_idx, e.te_idx).fit()}
    return e


def _deep_state(e):
    """Attributes by identity, and the contents of the experiment's dicts and lists."""
    return {k: (v, dict(v) if isinstance(v, dict) else list(v) if isinstance(v, list) else None)
            for k, v in vars(e).items()}


EXPERIMENT_CASES = [
    ("register blank name", lambda e, d: e.register_model(LinearRegression().fit(d.x, d.y), " "),
     "name must not be empty or blank, got ' '"),
    ("register unfitted estimator", lambda e, d: e.register_model(LinearRegression(), "raw"),
     "The estimator is not fitted yet"),
    ("weakness negative threshold", lambda e, d: e.get_weakness("lin", "age", None, "tree", -1, 5, 10, False),
     "threshold_ratio must be a finite number of at least 0, got -1"),
    ("overfitting fractional support", lambda e, d: e.get_overfitting("lin", "age", "bmi", "tree", 1.1, 0.5, 10),
     "min_support must be a non-negative integer, got 0.5"),
    ("overfitting zero bins", lambda e, d: e.get_overfitting("lin", "age", None, "histogram", 1.1, 5, 0),
     "n_bins must be a positive integer, got 0"),
    ("config zero layer size", lambda e, d: e.model_config_setting({"reludnn": {"hidden_layer_sizes": [0]}}),
     "config['reludnn']: hidden_layer_sizes must be a non-empty list of positive integers, got [0]"),
    ("tuning no finite trial", lambda e, d: e.tune_all("lin", 2, "TPE", {"positive": {"Type": "categorical",
                                                                                      "Mapping": ["sometimes"]}}, "MSE"),
     "No tuning trial gave a finite score; the first failed with: InvalidParameterError"),
]


class Unscored(BaseEstimator):
    """Predicts, but is neither a regressor nor a classifier."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.zeros(len(x))


@pytest.mark.parametrize("call", [
    lambda d, m: fit4(fs.WeakSpot(m), d),
    lambda d, m: fit4(fs.WeakSpot(m, method="tree"), d),
    lambda d, m: fs.HistogramSlicing(m),
    lambda d, m: fs.HDRSlicing(m),
    lambda d, m: fs.TreeSlicing(m),
    lambda d, m: fs.EnsembleTreeSlicing(m),
    lambda d, m: fit4(fs.ManualSlicing(m), d, slice_config={"X0": {"lb": 0, "ub": 1}}),
    lambda d, m: fit4(gp.OverFit(m), d),
    lambda d, m: fit4(gp.UnderFit(m, method="histogram"), d),
    lambda d, m: gp.TreeDetector(m),
    lambda d, m: gp.HistogramDetector(m),
    lambda d, m: fit4(gp.OverFitComp({"a": m}), d),
], ids=["WeakSpot", "WeakSpot tree", "HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing",
        "ManualSlicing", "OverFit", "UnderFit", "TreeDetector", "HistogramDetector", "OverFitComp"])
def test_a_model_of_neither_kind_gets_one_sentence_at_every_search(d, call):
    with pytest.raises(TypeError) as info:
        call(d, Unscored())
    assert str(info.value) == ("the estimator must be a regressor or a classifier, or a score_config must be given: "
                               "got Unscored, for which neither scikit-learn's is_regressor nor is_classifier holds")


def test_a_class_of_one_row_is_named_before_the_stratified_split(d):
    frame = d.frame.assign(target=np.where(np.arange(N) == 40, "rare", "common"))
    with pytest.raises(ValueError) as info:
        Experiment(DataSet(frame, "target"))
    assert str(info.value) == ("class 'rare' of target 'target' has only 1 row; the stratified split needs at least 2 "
                               "rows of each class, one for each side: add rows of that class")


@pytest.mark.parametrize("call, fragment", [c[1:] for c in EXPERIMENT_CASES], ids=[c[0] for c in EXPERIMENT_CASES])
def test_the_experiment_refuses_at_the_door(d, call, fragment):
    e = _experiment(d)
    before = _deep_state(e)
    with pytest.raises(ValueError) as info:
        call(e, d)
    assert fragment in str(info.value)
    after = _deep_state(e)
    assert after.keys() == before.keys()
    assert all(after[k][0] is v[0] and after[k][1] == v[1] for k, v in before.items())


# ------------------------------------------------------------ search settings

# Each bad value once with its own fault today: -1 finds the whole range weak, NaN finds
# nothing as if the search ran, text and 0 bins fail later in numpy's words.
BAD_SETTINGS = [
    ("threshold_ratio", -1, "threshold_ratio must be a finite number of at least 0, got -1"),
    ("threshold_ratio", float("nan"), "threshold_ratio must be a finite number of at least 0, got nan"),
    ("threshold_ratio", float("inf"), "threshold_ratio must be a finite number of at least 0, got inf"),
    ("threshold_ratio", "1.2", "threshold_ratio must be a finite number of at least 0, got '1.2'"),
    ("threshold_ratio", True, "threshold_ratio must be a finite number of at least 0, got True"),
    ("min_support", -1, "min_support must be a non-negative integer, got -1"),
    ("min_support", 2.5, "min_support must be a non-negative integer, got 2.5"),
    ("min_support", None, "min_support must be a non-negative integer, got None"),
    ("n_bins", 0, "n_bins must be a positive integer, got 0"),
    ("n_bins", 3.0, "n_bins must be a positive integer, got 3.0"),
    ("max_depth", 0, "max_depth must be a positive integer, got 0"),
    ("max_depth", "3", "max_depth must be a positive integer, got '3'"),
]
SEARCHERS = {
    "WeakSpot": (fs.WeakSpot, {"threshold_ratio", "min_support", "n_bins", "max_depth"}),
    "OverFit": (gp.OverFit, {"threshold_ratio", "min_support", "n_bins", "max_depth"}),
    "UnderFit": (gp.UnderFit, {"threshold_ratio", "min_support", "n_bins", "max_depth"}),
    "TreeSlicing": (fs.TreeSlicing, {"threshold_ratio", "min_support", "n_bins", "max_depth"}),
    "HistogramSlicing": (fs.HistogramSlicing, {"threshold_ratio", "min_support", "n_bins"}),
    "HDRSlicing": (fs.HDRSlicing, {"threshold_ratio", "min_support", "n_bins"}),
    "EnsembleTreeSlicing": (fs.EnsembleTreeSlicing, {"threshold_ratio", "min_support", "n_bins"}),
    "TreeDetector": (gp.TreeDetector, {"threshold_ratio", "min_support", "n_bins", "max_depth"}),
    "HistogramDetector": (gp.HistogramDetector, {"threshold_ratio", "min_support", "n_bins"}),
}


@pytest.mark.parametrize("cls, name, value, message",
                         [(cls, *bad) for cls, (_, takes) in SEARCHERS.items() for bad in BAD_SETTINGS
                          if bad[0] in takes])
def test_bad_search_settings_are_refused_at_construction(d, cls, name, value, message):
    with pytest.raises(ValueError) as info:
        SEARCHERS[cls][0](d.model, **{name: value})
    assert str(info.value) == message


@pytest.mark.parametrize("make", [fs.WeakSpot, gp.OverFit, gp.UnderFit])
@pytest.mark.parametrize("name, value, message", [BAD_SETTINGS[1], BAD_SETTINGS[5], BAD_SETTINGS[8],
                                                  BAD_SETTINGS[10]])
def test_facades_refuse_settings_changed_since_construction_before_fit_stores_anything(d, make, name, value,
                                                                                       message):
    obj = make(d.model)
    fit4(obj, d)
    setattr(obj, name, value)
    before = snapshot(obj)
    with pytest.raises(ValueError) as info:
        fit4(obj, d)
    assert str(info.value) == message
    assert same_state(before, snapshot(obj))


@pytest.mark.parametrize("make, query", [
    (lambda m, s: fs.TreeSlicing(m, min_support=s, threshold_ratio=0.9),
     lambda o, d: (fit4(o, d, fnames=["X0", "X1"]), o.weak_region_stats)[1]),
    (lambda m, s: gp.TreeDetector(m, min_support=s, threshold_ratio=0.8),
     lambda o, d: (fit4(o, d, x=d.x[:80], y=d.y[:80], fnames=["X0"]), o.detected_region_stats)[1]),
    (lambda m, s: fs.WeakSpot(m, min_support=s, threshold_ratio=0.9),
     lambda o, d: fit4(o, d) or o.diagnose_result(feature_id0=0)["data"]),
])
def test_a_tree_takes_min_support_zero_as_a_leaf_of_one_sample(d, make, query):
    zero, one = make(d.model, 0), make(d.model, 1)
    assert zero.min_support == 0
    a, b = query(zero, d), query(one, d)
    assert len(a) > 0 and repr(a) == repr(b)


def test_one_wording_for_a_table_that_is_not_two_dimensional(d):
    flat = d.x[:, 0]
    calls = [
        ("x", lambda: models.GLMRegressor().fit(flat, d.y)),
        ("x", lambda: models.OxDecisionTreeRegressor().fit(d.x, d.y).predict(flat)),
        ("x", lambda: ResidualAnalysis(d.model).fit(flat, d.y)),
        ("x", lambda: RobustnessEvaluation(d.model).fit(flat, d.y)),
        ("train_x", lambda: Reliability(d.model).fit(flat, d.y, d.x, d.y)),
        ("train_x", lambda: fit4(fs.HistogramSlicing(d.model), d, x=flat, fnames=["X0"])),
        ("x", lambda: rs.ResilienceSingle(d.model).fit_for_robust(flat, d.y)),
    ]
    for name, call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert f"{name} must be two-dimensional (rows x features), got 1 dimension" in str(info.value)


def test_a_stand_in_names_the_column_that_holds_text(d):
    with pytest.raises(ValueError, match=r"^x column 3 \('region'\) must hold numbers: position 0 \(label 396\) holds 'north'$"):
        ResidualAnalysis(d.model).fit(d.text, d.y)


def test_a_model_used_before_fit_says_so_as_sklearn_does(d):
    for make in (models.GLMRegressor, models.GAMClassifier, models.ReluDNNRegressor, models.OxDecisionTreeRegressor):
        with pytest.raises(NotFittedError, match=rf"^This {make.__name__} is not fitted yet; call fit first\.$"):
            make().predict(d.x)
    # The WeakSpot facade keeps its own AttributeError for a view before fit.
    with pytest.raises(AttributeError, match=r"^'WeakSpot' object has no slicer yet: call fit\(\) first$"):
        fs.WeakSpot(d.model).diagnose(feature_id0=0)


# Settings of the model stand-ins and the splitter, refused in this package's words (the
# argument first, and the bad entry), never in those of the library class underneath.
BIG_Y = np.where(np.arange(N) % 2, 1e308, -1e308)
SPLIT_X = np.arange(20).reshape(10, 2)
SPLIT_Y = np.array([0, 1] * 5)


def split_with(**settings):
    from orvex.data.split_maker import TrainTestSpliter
    return TrainTestSpliter(**settings).split


@pytest.mark.parametrize("call, error, arg, entry", [
    (lambda d: models.GLMRegressor(categorical_features=[1.5]).fit(d.x, d.y), TypeError, "categorical_features", "1.5"),
    (lambda d: models.GLMRegressor(categorical_features=["a"]).fit(d.x, d.y), TypeError, "categorical_features", "'a'"),
    (lambda d: models.GLMRegressor(categorical_features=[2**63]).fit(d.x, d.y), ValueError, "categorical_features",
     "9223372036854775808"),
    (lambda d: models.GLMClassifier(categorical_features=0).fit(d.x, d.y > 0), TypeError, "categorical_features",
     "got 0"),
    (lambda d: models.GLMClassifier(categorical_features=[True]).fit(d.x, d.y > 0), TypeError, "categorical_features",
     "True"),
    (lambda d: models.GLMRegressor(fit_intercept="yes").fit(d.x, d.y), TypeError, "fit_intercept", "'yes'"),
    (lambda d: models.GLMClassifier(C=0).fit(d.x, d.y > 0), ValueError, "C", "got 0"),
    (lambda d: models.GLMClassifier(max_iter=0).fit(d.x, d.y > 0), ValueError, "max_iter", "got 0"),
    (lambda d: models.GLMRegressor().fit(d.x, BIG_Y), ValueError, "y", "1e+308"),
    (lambda d: models.GLMRegressor().fit(d.frame.assign(bmi=BIG_Y), d.y), ValueError, "x column 1 ('bmi')", "1e+308"),
    (lambda d: models.GAMRegressor(max_rounds=2).fit(d.x, BIG_Y), ValueError, "y", "1e+308"),
    (lambda d: models.ReluDNNRegressor(max_epochs=1, random_state=-1).fit(d.x, d.y), ValueError, "random_state", "-1"),
    (lambda d: models.ReluDNNRegressor(max_epochs=1, hidden_layer_sizes=8).fit(d.x, d.y), TypeError,
     "hidden_layer_sizes", "got 8"),
    (lambda d: models.ReluDNNClassifier(max_epochs=1).fit(d.frame.assign(bp=BIG_Y), d.y > 0), ValueError,
     "x column 2 ('bp')", "1e+308"),
    (lambda d: models.OxDecisionTreeRegressor(max_depth=0).fit(d.x, d.y), ValueError, "max_depth", "got 0"),
    (lambda d: models.OxDecisionTreeClassifier(max_depth="3").fit(d.x, d.y > 0), TypeError, "max_depth", "'str'"),
    (lambda d: models.OxDecisionTreeRegressor(min_samples_split=1).fit(d.x, d.y), ValueError, "min_samples_split",
     "got 1"),
    (lambda d: models.OxDecisionTreeRegressor(min_samples_leaf=1.5).fit(d.x, d.y), ValueError, "min_samples_leaf",
     "got 1.5"),
    (lambda d: models.OxDecisionTreeRegressor(random_state="a").fit(d.x, d.y), ValueError, "random_state", "'a'"),
    (lambda d: models.GAMRegressor(random_state=-1).fit(d.x, d.y), ValueError, "random_state", "-1"),
    (lambda d: models.GAMRegressor(feature_names=3).fit(d.x, d.y), TypeError, "feature_names", "got 3"),
    (lambda d: models.GAMClassifier(mono_increasing_list=0).fit(d.x, d.y > 0), TypeError, "mono_increasing_list",
     "got 0"),
    (lambda d: models.ExplainableBoostingRegressor(mono_decreasing_list=[2**64]).fit(d.x, d.y), ValueError,
     "mono_decreasing_list", "18446744073709551616"),
    (lambda d: models.ExplainableBoostingRegressor(feature_types="categorical").fit(d.x, d.y), TypeError,
     "feature_types", "'categorical'"),
    (lambda d: models.GAMINetRegressor(max_epochs=None).fit(d.x, d.y), TypeError, "max_epochs", "None"),
    (lambda d: models.GAMINetRegressor().fit(d.x, np.array(["a"] * N)), ValueError, "y", "must hold numbers"),
    (lambda d: models.OxDecisionTreeRegressor().fit(d.x, np.c_[d.y, d.y]), ValueError, "y", f"shape ({N}, 2)"),
    (lambda d: models.GLMRegressor().fit(d.x, None), ValueError, "y", "is None"),
    (lambda d: models.GLMClassifier().fit(d.x, np.where(d.y > 0, 1.0, np.nan)), ValueError, "y", "missing value at row"),
    (lambda d: models.GAMClassifier().fit(d.x, [object()] * N), TypeError, "y", "one kind that sort"),
    (lambda d: models.ReluDNNRegressor().fit([[1.0, 2.0], [3.0]], [1.0, 2.0]), ValueError, "x",
     "rows differ in length"),
    (lambda d: split_with(test_size=1.5)(SPLIT_X), ValueError, "test_size", "1.5"),
    (lambda d: split_with(test_size=0.99)(SPLIT_X), ValueError, "test_size", "no row to train on"),
    (lambda d: split_with(test_size="a")(SPLIT_X), TypeError, "test_size", "'a'"),
    (lambda d: split_with(shuffle="yes")(SPLIT_X), TypeError, "shuffle", "'yes'"),
    (lambda d: split_with(random_state=-1)(SPLIT_X), ValueError, "random_state", "-1"),
    (lambda d: split_with(stratify=SPLIT_Y[:9])(SPLIT_X), ValueError, "stratify", "has 9 values but X has 10"),
    (lambda d: split_with(stratify=SPLIT_Y, shuffle=False)(SPLIT_X), ValueError, "stratify", "shuffle=True"),
    (lambda d: split_with(stratify=np.array([0] * 9 + [1]))(SPLIT_X), ValueError, "stratify", "class 1 has only 1"),
    (lambda d: split_with(stratify=np.arange(10) % 3, test_size=2)(SPLIT_X), ValueError, "stratify", "3 classes"),
    (lambda d: split_with()(SPLIT_X, SPLIT_Y[:9]), ValueError, "y", "has 9 values but X has 10"),
    (lambda d: split_with()(SPLIT_X, None, np.arange(3)), ValueError, "idx", "has 3 values but X has 10"),
])
def test_settings_are_refused_in_our_words(d, call, error, arg, entry):
    with pytest.raises(error) as caught:
        call(d)
    text = str(caught.value)
    assert text.startswith(arg) and entry in text
    assert not any(word in text for word in ("parameter of", "Unable to cast", "not iterable", "Input contains"))


def test_settings_of_every_accepted_kind_still_fit(d):
    hot = models.GLMRegressor(categorical_features=np.array([2]), fit_intercept=np.bool_(False)).fit(d.frame, d.y)
    assert hot.feature_hier_[:2] == [0, 1] and hot.fit_intercept is not True
    models.GLMClassifier(categorical_features=(np.int64(0),), C=np.float32(0.5), max_iter=50.0).fit(d.x, d.y > 0)
    tree = models.OxDecisionTreeRegressor(max_depth=None, min_samples_split=np.float32(0.2), min_samples_leaf=np.int64(3),
                                          random_state=np.random.RandomState(0)).fit(d.x, d.y)
    assert tree.tree_.max_depth > 3
    models.ReluDNNRegressor(hidden_layer_sizes=np.array([4]), max_epochs=1, random_state=2**32 - 1).fit(d.x, d.y)
    models.GAMRegressor(max_rounds=2, feature_names=("a", "b", "c"), mono_increasing_list={"a"},
                        random_state=None).fit(d.x, d.y)
    parts = split_with(test_size=np.int64(3), stratify=SPLIT_Y, random_state=np.random.RandomState(1))(SPLIT_X, SPLIT_Y)
    assert len(parts[1]) == 3 and len(parts[2]) == 7
    assert len(split_with(test_size=np.float32(0.5))(SPLIT_X)[1]) == 5


# ---- predictions that are not finite numbers ---------------------------------------------

class BadOutput(RegressorMixin, BaseEstimator):
    """A fitted regressor (or, with `proba`, a classifier's probabilities) whose every fifth
    output is NaN, infinite or text; with `on_rows`, only for inputs of that many rows."""

    def __init__(self, kind="nan", on_rows=None):
        self.kind, self.on_rows = kind, on_rows

    def fit(self, x, y):
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def _spoil(self, out):
        if self.on_rows is not None and len(out) != self.on_rows:
            return out
        if self.kind == "text":
            return out.astype(str).astype("<U1")
        out[::5] = np.nan if self.kind == "nan" else np.inf
        return out

    def predict(self, x):
        return self._spoil(np.asarray(x, dtype=float)[:, 0].copy())


class BadProba(ClassifierMixin, BadOutput):
    classes_ = np.array([0, 1])

    def predict(self, x):
        return (np.asarray(x, dtype=float)[:, 0] > 0).astype(int)

    def predict_proba(self, x):
        p = 1 / (1 + np.exp(-np.asarray(x, dtype=float)[:, 0]))
        return np.c_[1 - p, self._spoil(p)] if self.kind != "text" else self._spoil(p)[:, None].repeat(2, 1)


N_TRAIN, N_TEST = 100, 40
_rng = np.random.default_rng(1)
BX = _rng.normal(size=(N_TRAIN + N_TEST, 3))
BY = BX[:, 0] + _rng.normal(scale=0.5, size=N_TRAIN + N_TEST)
TRX, TRY, TEX, TEY = BX[:N_TRAIN], BY[:N_TRAIN], BX[N_TRAIN:], BY[N_TRAIN:]


def _fitted(facade):
    facade.fit(TRX, TRY, TEX, TEY)
    return facade


def _query(facade):
    return _fitted(facade).diagnose_result("X0")


def _bad_experiment(model):
    e = Experiment(DataSet(pd.DataFrame(BX, columns=["a", "b", "c"]).assign(y=BY), "y"), test_ratio=0.2)
    e.register_model(model.fit(BX, BY), "m")
    return e


def _desk(model):
    return CheckupDesk(_bad_experiment(model), "m")


# (door, call on a model, the rows the refusal names: (count of rows, word))
PREDICTION_DOORS = [
    ("OverFit", lambda m: _query(gp.OverFit(m)), (N_TEST, "test rows")),
    ("UnderFit", lambda m: _query(gp.UnderFit(m, method="histogram")), (N_TEST, "test rows")),
    ("HistogramDetector", lambda m: gp.HistogramDetector(m).fit(TRX, TRY, TEX, TEY, fnames=["X0"]),
     (N_TEST, "test rows")),
    ("TreeDetector", lambda m: gp.TreeDetector(m).fit(TRX, TRY, TEX, TEY, fnames=["X0"]), (N_TEST, "test rows")),
    ("Resilience", lambda m: rs.Resilience(m).fit(TEX, TEY), (N_TEST, "rows")),
    ("Reliability", lambda m: Reliability(m).fit(TRX, TRY, TEX, TEY), (N_TEST, "test rows")),
    ("experiment accuracy", lambda m: _bad_experiment(m).get_accuracy("m"), (28, "test rows")),
    ("experiment reliability", lambda m: _bad_experiment(m).get_reliability("m", 0.1), (28, "test rows")),
    ("experiment resilience", lambda m: _bad_experiment(m).get_resilience("m", None), (28, "rows")),
    ("experiment residual", lambda m: _bad_experiment(m).get_residual("m"), (112, "rows")),
    ("experiment robustness", lambda m: _bad_experiment(m).get_robust("m", "a", 0.1), (28, "rows")),
    ("experiment overfit", lambda m: _bad_experiment(m).get_overfitting("m", "a", None, "tree", 1.1, 5, 10)
     .diagnose_result("a"), (28, "test rows")),
    ("desk accuracy", lambda m: _desk(m).accuracy(), (28, "test rows")),
    ("desk reliability", lambda m: _desk(m).reliability(0.1), (28, "test rows")),
    ("desk resilience", lambda m: _desk(m).resilience(None), (28, "rows")),
    ("desk overfit", lambda m: _desk(m).model_diagnose("overfit_result", slice_features=["a"]), (28, "test rows")),
]


def _refusal(kind, rows, who="the model"):
    n, word = rows
    bad = len(range(0, n, 5))
    if kind == "text":
        return f"{who}'s predictions must be numbers, got dtype '<U1'"
    what = "NaN" if kind == "nan" else "an infinite value"
    return f"{who} predicted {what} for {bad} of {n} {word}"


@pytest.mark.parametrize("kind", ["nan", "inf", "text"])
@pytest.mark.parametrize("call, rows", [c[1:] for c in PREDICTION_DOORS], ids=[c[0] for c in PREDICTION_DOORS])
def test_predictions_that_are_not_finite_numbers_are_refused(call, rows, kind):
    with pytest.raises(ValueError) as caught:
        call(BadOutput(kind))
    assert str(caught.value) == _refusal(kind, rows)


@pytest.mark.parametrize("kind", ["nan", "inf", "text"])
@pytest.mark.parametrize("call", [
    lambda m: _query(gp.OverFit(m, method="histogram")),
    lambda m: gp.TreeDetector(m).fit(TRX, TRY, TEX, TEY, fnames=["X0"]),
    lambda m: Reliability(m).fit(TRX, TRY, TEX, TEY),
], ids=["OverFit", "TreeDetector", "Reliability"])
def test_the_training_side_is_named_when_only_its_predictions_are_bad(call, kind):
    with pytest.raises(ValueError) as caught:
        call(BadOutput(kind, on_rows=N_TRAIN))
    assert str(caught.value) == _refusal(kind, (N_TRAIN, "training rows"))


@pytest.mark.parametrize("kind", ["nan", "inf", "text"])
@pytest.mark.parametrize("call, rows", [
    (lambda m: rs.Resilience(m).fit(TEX, TEY > 0), (N_TEST, "rows")),
    # The model reads only the training rows that calibrate: half of them.
    (lambda m: Reliability(m).fit(TRX, TRY > 0, TEX, TEY > 0), (N_TRAIN // 2, "training rows that calibrate")),
], ids=["Resilience", "Reliability"])
def test_a_classifiers_probabilities_must_be_finite_numbers(call, rows, kind):
    with pytest.raises(ValueError) as caught:
        call(BadProba(kind))
    assert str(caught.value) == _refusal(kind, rows)


def test_a_named_models_text_predictions_are_refused_in_a_readable_form():
    e = _bad_experiment(BadOutput("text"))
    with pytest.raises(ValueError) as caught:
        e.get_Regboard("MSE")
    assert str(caught.value) == "the predictions of model 'm' must be numbers, got dtype '<U1'"


def test_a_classifiers_text_labels_are_compared_not_refused():
    labels = np.where(TRY > 0, "up", "down")
    model = LogisticRegression().fit(TRX, labels)
    result = _query(gp.OverFit(model, method="histogram"))
    assert result["score_name"] == "ACC"
    perf = sa.Performance(model)
    perf.fit(TRX, labels, TEX, np.where(TEY > 0, "up", "down"))
    assert len(perf.get_scoring()) == 3


@pytest.mark.parametrize("kind", ["nan", "text"])
@pytest.mark.parametrize("board", ["checkup", "versus"])
def test_a_board_shows_the_refusal_as_the_cards_warning(output_record, board, kind):
    e = _bad_experiment(BadOutput(kind))
    if board == "checkup":
        card = CheckupBoard(e).checkup_board()
        card.children[0].value = "m"
        area, who = card.children[2], "the model"
    else:
        e.register_model(LinearRegression().fit(TRX, TRY), "lin")
        area = ModelVersusBoard(e).compare_high_code_panel("m", "lin", "Select Model").children[0]
        who = "model 'm'"
    (kind_shown, note), = output_record[area]
    text = _refusal(kind, (28, "test rows"), who)
    if kind == "text" and board == "versus":
        text = "the predictions of model 'm' must be numbers, got dtype '<U1'"
    assert kind_shown == "display"
    assert note.value == "<p class='notification warn'>" + html.escape(text) + "</p>"


# ---- a response with missing values: refused where it enters, never scored -----------------

def _with(y, kind, rows):
    """y with the rows `rows` missing (NaN, None, pd.NA) or infinite, as that kind is held."""
    if kind == "None":
        out = y.astype(object)
        out[rows] = None
        return out
    if kind == "NA":
        out = pd.Series(y).astype("Float64")
        out.iloc[rows] = pd.NA
        return out
    out = y.copy()
    out[rows] = np.nan if kind == "NaN" else -np.inf
    return out


# (door, call given the data and the bad y on the named side, the side the refusal names)
RESPONSE_DOORS = [
    ("WeakSpot", lambda d, y: fit4(fs.WeakSpot(d.model), d, y=y), "train_y"),
    ("HistogramSlicing", lambda d, y: fit4(fs.HistogramSlicing(d.model), d, ty=y, fnames=["X0"]), "test_y"),
    ("HDRSlicing", lambda d, y: fit4(fs.HDRSlicing(d.model), d, y=y, fnames=["X0"]), "train_y"),
    ("TreeSlicing", lambda d, y: fit4(fs.TreeSlicing(d.model), d, ty=y, fnames=["X0"]), "test_y"),
    ("EnsembleTreeSlicing", lambda d, y: fit4(fs.EnsembleTreeSlicing(d.model), d, y=y, fnames=["X0"]), "train_y"),
    ("slicer hook", lambda d, y: fs.HistogramSlicing(d.model)._fit(d.x, y, np.ones(N), ["X0"]), "y"),
    ("ManualSlicing", lambda d, y: fit4(fs.ManualSlicing(d.model), d, ty=y, slice_config={"X0": {"lb": 0, "ub": 1}}),
     "test_y"),
    ("ManualSlicing.evaluate", lambda d, y: fs.ManualSlicing(d.model).evaluate(d.x, y, {"X0": {"lb": 0, "ub": 1}}),
     "y"),
    ("OverFit", lambda d, y: fit4(gp.OverFit(d.model), d, ty=y), "test_y"),
    ("UnderFit", lambda d, y: fit4(gp.UnderFit(d.model), d, y=y), "train_y"),
    ("HistogramDetector", lambda d, y: fit4(gp.HistogramDetector(d.model), d, y=y, fnames=["X0"]), "train_y"),
    ("TreeDetector", lambda d, y: fit4(gp.TreeDetector(d.model), d, ty=y, fnames=["X0"]), "test_y"),
    ("OverFitComp", lambda d, y: fit4(gp.OverFitComp({"a": d.model}), d, y=y), "train_y"),
    ("Performance", lambda d, y: fit4(sa.Performance(d.model), d, ty=y), "test_y"),
    ("PerformanceComp", lambda d, y: fit4(sa.PerformanceComp({"a": d.model}), d, y=y), "train_y"),
    ("ResilienceSingle", lambda d, y: rs.ResilienceSingle(d.model).fit(d.x, y), "y"),
    ("Resilience", lambda d, y: rs.Resilience(d.model).fit(d.x, y), "y"),
    ("ResilienceComp", lambda d, y: rs.ResilienceComp({"a": d.model}).fit(d.x, y), "y"),
    ("Reliability", lambda d, y: Reliability(d.model).fit(d.x, y, d.x, d.y), "train_y"),
    ("RobustnessEvaluation", lambda d, y: RobustnessEvaluation(d.model).fit(d.x, y), "y"),
    ("ResidualAnalysis", lambda d, y: ResidualAnalysis(d.model).fit(d.x, y), "y"),
]


@pytest.mark.parametrize("kind", ["NaN", "None", "NA", "inf"])
@pytest.mark.parametrize("call, side", [c[1:] for c in RESPONSE_DOORS], ids=[c[0] for c in RESPONSE_DOORS])
def test_a_response_with_missing_values_is_refused_at_every_door(d, call, side, kind):
    with pytest.raises(ValueError) as info:
        call(d, _with(d.y, kind, [11, 40, 90]))
    if kind == "inf":
        text = f"{side} holds 3 infinite values, the first at row 11; a response must be a finite number: drop those " \
               "rows first"
    else:
        text = f"{side} holds 3 missing values (NaN, None or NA), the first at row 11; a response is needed for " \
               "every row: drop those rows or fill them in first"
    assert str(info.value) == text


@pytest.mark.parametrize("kind", ["NaN", "None", "NA", "inf"])
@pytest.mark.parametrize("call, side", [c[1:] for c in RESPONSE_DOORS], ids=[c[0] for c in RESPONSE_DOORS])
def test_a_response_with_row_labels_names_the_position_and_its_label(d, call, side, kind):
    labelled = pd.Series(_with(d.y, kind, [11, 40, 90])).set_axis([f"r{240 + i}" for i in range(N)])
    with pytest.raises(ValueError, match=rf"^{side} holds 3 \w+ values.*, the first at position 11 \(label 'r251'\);"):
        call(d, labelled)


def test_a_classifiers_missing_label_is_refused_and_one_missing_value_is_singular(d):
    labels = np.where(d.y > 0, "up", "down").astype(object)
    clf = LogisticRegression().fit(d.x, labels.astype(str))
    labels[7] = None
    for call in (lambda: fit4(fs.WeakSpot(clf), d, y=labels.astype(str), ty=labels),
                 lambda: Reliability(clf).fit(d.x, labels.astype(str), d.x, labels)):
        with pytest.raises(ValueError, match=r"^test_y holds 1 missing value \(NaN, None or NA\), the first at row 7;"):
            call()


def test_the_data_set_says_what_to_do_with_a_target_with_missing_values(d):
    frame = d.frame.assign(target=_with(d.y, "NaN", [3, 4]))
    with pytest.raises(ValueError) as info:
        DataSet(frame, "target")
    assert str(info.value) == ("target 'target' has 2 missing values; a response is needed for every row: drop those "
                               "rows first, e.g. df.dropna(subset=['target'])")


# ---- the neighbour search reads every column: a missing value in any is refused first ------

class Counted(LinearRegression):
    """Counts its predict calls: a refusal before any work makes none."""

    calls = 0

    def predict(self, x):
        Counted.calls += 1
        return super().predict(x)


NEIGHBOUR_DOORS = [
    ("OverFit", lambda m, tr, te: gp.OverFit(m, feature_names=["age", "bmi", "bp"]).fit(tr, TRAIN_Y, te, TRAIN_Y)),
    ("UnderFit", lambda m, tr, te: gp.UnderFit(m, method="histogram", feature_names=["age", "bmi", "bp"]).fit(
        tr, TRAIN_Y, te, TRAIN_Y)),
    ("TreeDetector", lambda m, tr, te: gp.TreeDetector(m, feature_names=["age", "bmi", "bp"]).fit(
        tr, TRAIN_Y, te, TRAIN_Y, fnames=["age"])),
    ("HistogramDetector", lambda m, tr, te: gp.HistogramDetector(m, feature_names=["age", "bmi", "bp"]).fit(
        tr, TRAIN_Y, te, TRAIN_Y, fnames=["age"])),
    ("OverFitComp", lambda m, tr, te: gp.OverFitComp({"m": m}).fit(
        pd.DataFrame(tr, columns=["age", "bmi", "bp"]), TRAIN_Y, pd.DataFrame(te, columns=["age", "bmi", "bp"]),
        TRAIN_Y)),
]
TRAIN_Y = np.arange(60.0)


@pytest.mark.parametrize("side", ["train_x", "test_x"])
@pytest.mark.parametrize("call", [c[1] for c in NEIGHBOUR_DOORS], ids=[c[0] for c in NEIGHBOUR_DOORS])
def test_an_infinity_in_a_column_the_search_does_not_slice_is_refused_before_any_fit(call, side):
    x = np.random.default_rng(2).normal(size=(60, 3))
    model = Counted().fit(x, TRAIN_Y)
    bad = x.copy()
    bad[[17, 30], 2] = np.inf
    Counted.calls = 0
    with pytest.raises(ValueError) as info:
        call(model, bad, x) if side == "train_x" else call(model, x, bad)
    assert str(info.value) == ("{} column 2 ('bp') is not finite: inf at row 17; the nearest-neighbour "
                               "search measures distances over every column, so none may hold an infinity".format(side))
    assert Counted.calls == 0
    # A missing value there is left out of the distances it would enter (by a model that takes it).
    bad[[17, 30], 2] = np.nan
    model = DummyRegressor().fit(x, TRAIN_Y)
    call(model, bad, x) if side == "train_x" else call(model, x, bad)


# ---- predictions of the wrong count or shape --------------------------------------------

class Shaped(RegressorMixin, BaseEstimator):
    """A fitted regressor whose predict gives the wrong count or shape of values."""

    def __init__(self, kind="short"):
        self.kind = kind

    def fit(self, x, y):
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def predict(self, x):
        v = np.asarray(x, dtype=float)[:, 0].copy()
        return {"short": v[:-1], "None": None, "scalar": np.float64(1.0), "cube": v[:, None, None],
                "two columns": np.c_[v, v], "column": v[:, None]}[self.kind]


class NoLabels(ClassifierMixin, BaseEstimator):
    """A classifier whose predict returns None."""

    classes_ = np.array([0, 1])

    def fit(self, x, y):
        return self

    def predict(self, x):
        return None

    def predict_proba(self, x):
        return np.full((len(x), 2), 0.5)


SHAPE_DOORS = PREDICTION_DOORS + [
    ("WeakSpot histogram", lambda m: _query(fs.WeakSpot(m, method="histogram")), (N_TRAIN, "training rows")),
    ("WeakSpot tree", lambda m: _query(fs.WeakSpot(m, method="tree")), (N_TRAIN, "training rows")),
    ("ManualSlicing", lambda m: fs.ManualSlicing(m).fit(TRX, TRY, TEX, TEY, slice_config={"X0": {"lb": -1, "ub": 1}}),
     (N_TEST, "test rows")),
    ("Performance", lambda m: sa.Performance(m).fit(TRX, TRY, TEX, TEY), (N_TEST, "rows of test_x")),
    ("OverFitComp", lambda m: (lambda c: (c.fit(TRX, TRY, TEX, TEY), c.diagnose("X0")))(gp.OverFitComp({"m": m})),
     (N_TEST, "test rows")),
]


@pytest.mark.parametrize("kind, said", [
    ("short", "gave {m} predictions for the {n} "), ("None", "gave None for the {n} "),
    ("scalar", "gave a single value for the {n} "), ("cube", "gave predictions of shape ({n}, 1, 1) for the {n} "),
    ("two columns", "gave predictions of shape ({n}, 2) for the {n} "),
])
@pytest.mark.parametrize("call, rows", [c[1:] for c in SHAPE_DOORS], ids=[c[0] for c in SHAPE_DOORS])
def test_predictions_of_the_wrong_count_or_shape_are_refused_where_they_enter(call, rows, kind, said):
    with pytest.raises(ValueError) as caught:
        call(Shaped(kind))
    text = re.sub(r"^model 'm' ", "the model ", str(caught.value))  # a comparison names its model
    assert text.startswith("the model " + said.format(m=rows[0] - 1, n=rows[0]).split(" for ")[0])
    n = re.search(r"for the (\d+) ", text)
    assert n and (kind == "short" or text.endswith(", not one per row")) and text.count("(") <= 1


@pytest.mark.parametrize("call", [c[1] for c in SHAPE_DOORS], ids=[c[0] for c in SHAPE_DOORS])
def test_one_column_of_predictions_is_taken_as_the_predictions(call, capsys):
    call(Shaped("column"))


def _classified(facade):
    facade.fit(TRX, TRY > 0, TEX, TEY > 0)
    return facade.diagnose_result("X0")


@pytest.mark.parametrize("call", [
    lambda m: fs.ManualSlicing(m).fit(TRX, TRY > 0, TEX, TEY > 0, slice_config={"X0": {"lb": -1, "ub": 1}}),
    lambda m: _classified(fs.WeakSpot(m, method="histogram")),
    lambda m: _classified(gp.OverFit(m)),
], ids=["ManualSlicing", "WeakSpot", "OverFit"])
def test_a_classifier_whose_predict_gives_none_is_refused_not_scored(call):
    # ManualSlicing used to score None as an accuracy of 0.0.
    with pytest.raises(ValueError, match=r"^the model gave None for the \d+ (test|training) rows, not one per row$"):
        call(NoLabels())


# ---- scores that overflow, and the comparisons name the model ----------------------------

class Huge(RegressorMixin, BaseEstimator):
    """Finite predictions, every fifth 1e308: their squared errors overflow float64."""

    def fit(self, x, y):
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def predict(self, x):
        v = np.asarray(x, dtype=float)[:, 0].copy()
        v[::5] = 1e308
        return v


OVERFLOW_DOORS = [
    ("WeakSpot histogram", lambda m: _query(fs.WeakSpot(m, method="histogram")), "the model's", "training rows"),
    ("WeakSpot tree", lambda m: _query(fs.WeakSpot(m, method="tree")), "the model's", "training rows"),
    ("HistogramSlicing", lambda m: fs.HistogramSlicing(m).fit(TRX, TRY, TEX, TEY, fnames=["X0"]), "the model's",
     "test rows"),
    ("ManualSlicing", lambda m: fs.ManualSlicing(m).fit(TRX, TRY, TEX, TEY, slice_config={"X0": {"lb": -9, "ub": 9}}),
     "the model's", "test rows"),
    ("OverFit", lambda m: _query(gp.OverFit(m)), "the model's", "test rows"),
    ("OverFitComp", lambda m: (lambda c: (c.fit(TRX, TRY, TEX, TEY), c.diagnose("X0")))(gp.OverFitComp({"big": m})),
     "the squared errors of model 'big'", "test rows"),
    ("Performance", lambda m: sa.Performance(m).fit(TRX, TRY, TEX, TEY), "the model's", "test rows"),
    ("PerformanceComp", lambda m: sa.PerformanceComp({"big": m}).fit(TRX, TRY, TEX, TEY),
     "the squared errors of model 'big'", "test rows"),
    ("Resilience", lambda m: rs.Resilience(m).fit(TEX, TEY), "the model's", "rows"),
    ("ResilienceComp", lambda m: rs.ResilienceComp({"big": m}).fit(TEX, TEY), "the squared errors of model 'big'",
     "rows"),
    ("RobustnessEvaluation", lambda m: RobustnessEvaluation(m).fit(TEX, TEY), "the model's", "rows"),
]


@pytest.mark.parametrize("call, who, rows", [c[1:] for c in OVERFLOW_DOORS], ids=[c[0] for c in OVERFLOW_DOORS])
def test_a_score_that_overflows_is_refused_naming_the_model_and_the_count(call, who, rows):
    with pytest.raises(ValueError) as caught:
        call(Huge())
    text = str(caught.value)
    whose = who if who.endswith("'") else who + " squared errors"
    assert re.match(rf"^{re.escape(whose)} overflow for \d+ of \d+ {rows}: a prediction that far from its response",
                    text), text


@pytest.mark.parametrize("call", [
    lambda m: (lambda c: (c.fit(TRX, TRY, TEX, TEY), c.diagnose("X0")))(gp.OverFitComp({"m": m})),
    lambda m: rs.ResilienceComp({"m": m}).fit(TEX, TEY),
    lambda m: sa.PerformanceComp({"m": m}).fit(TRX, TRY, TEX, TEY),
], ids=["OverFitComp", "ResilienceComp", "PerformanceComp"])
def test_the_comparisons_name_the_model_whose_predictions_are_refused(call):
    with pytest.raises(ValueError, match=r"^model 'm' predicted NaN for \d+ of \d+ (test )?rows$"):
        call(BadOutput("nan"))


@pytest.mark.parametrize("kind", ["nan", "inf"])
def test_performance_refuses_probabilities_that_are_not_finite_at_fit_before_any_curve(kind):
    perf = sa.Performance(BadProba(kind))
    with pytest.raises(ValueError) as caught:
        perf.fit(TRX, TRY > 0, TEX, TEY > 0)
    assert str(caught.value) == _refusal(kind, (N_TEST, "test rows"))
    assert not hasattr(perf, "pred_prob")


# ---- one rule for dates and durations: refused where a column is read as numbers ----------

class FirstTwo(LinearRegression):
    """A model of the first two columns, whatever the others hold."""

    def predict(self, x):
        return super().predict(np.asarray(pd.DataFrame(x).iloc[:, :2], dtype=float))


_WHEN = ["a", "b", "when"]
DATE_KINDS = {
    "datetime64": (lambda n: pd.date_range("2024-01-01", periods=n, freq="D"), "dates"),
    "datetime with zone": (lambda n: pd.date_range("2024-01-01", periods=n, freq="h", tz="UTC"), "dates"),
    "period": (lambda n: pd.period_range("2024-01", periods=n, freq="M"), "dates"),
    "Timestamp objects": (lambda n: pd.Series(list(pd.date_range("2024-01-01", periods=n)), dtype=object), "dates"),
    "timedelta64": (lambda n: pd.to_timedelta(np.arange(n), unit="D"), "durations"),
}
DATE_DOORS = [
    ("WeakSpot", lambda m, f, y: (lambda w: (w.fit(f, y, f, y), w.diagnose_result("when")))(
        fs.WeakSpot(m, method="histogram", feature_names=_WHEN)), "train_x"),
    ("WeakSpot tree", lambda m, f, y: (lambda w: (w.fit(f, y, f, y), w.diagnose_result("when")))(
        fs.WeakSpot(m, method="tree", feature_names=_WHEN)), "train_x"),
    ("EnsembleTreeSlicing", lambda m, f, y: fs.EnsembleTreeSlicing(m, feature_names=_WHEN).fit(f, y, f, y, ["when"]),
     "train_x"),
    ("ManualSlicing", lambda m, f, y: fs.ManualSlicing(m, feature_names=_WHEN).fit(
        f, y, f, y, slice_config={"when": {"lb": 0, "ub": 1}}), "train_x"),
    ("OverFit", lambda m, f, y: gp.OverFit(m, feature_names=_WHEN).fit(f, y, f, y), "train_x"),
    ("UnderFit", lambda m, f, y: gp.UnderFit(m, feature_names=_WHEN).fit(f, y, f, y), "train_x"),
    ("TreeDetector on another column", lambda m, f, y: gp.TreeDetector(m, feature_names=_WHEN).fit(f, y, f, y, ["a"]),
     "train_x"),
    ("Reliability", lambda m, f, y: Reliability(m, feature_names=_WHEN).fit(f, y, f, y), "train_x"),
    ("Resilience", lambda m, f, y: rs.Resilience(m, feature_names=_WHEN).fit(f, y, "when"), "x"),
    ("ResilienceSingle", lambda m, f, y: rs.ResilienceSingle(m, feature_names=_WHEN).fit(f, y, "when"), "x"),
]


@pytest.mark.parametrize("kind", list(DATE_KINDS))
@pytest.mark.parametrize("call, side", [c[1:] for c in DATE_DOORS], ids=[c[0] for c in DATE_DOORS])
def test_a_date_or_duration_column_is_refused_saying_how_to_make_numbers_of_it(d, call, side, kind):
    make, what = DATE_KINDS[kind]
    frame = pd.DataFrame({"a": d.x[:, 0], "b": d.x[:, 1], "when": make(N)})
    model = FirstTwo().fit(d.x[:, :2], d.y)
    with pytest.raises(ValueError) as info:
        call(model, frame, d.y)
    how = "days since a date" if what == "dates" else "its length in days"
    assert str(info.value) == f"{side} column 2 ('when') holds {what}; convert it to numbers first, e.g. {how}"


# ---- default names of unnamed columns: "X0" for the slicers, "x0" for Resilience -------------

@pytest.mark.parametrize("call, asked, used", [
    (lambda n: rs.Resilience(LinearRegression().fit(TRX, TRY)).fit(TEX, TEY, feature_name=n), "X1", "x1"),
    (lambda n: rs.ResilienceSingle(LinearRegression().fit(TRX, TRY), 0.1).fit(TEX, TEY, feature_name=n), "X1", "x1"),
    (lambda n: _fitted(fs.WeakSpot(LinearRegression().fit(TRX, TRY))).diagnose_result(n), "x1", "X1"),
    (lambda n: _fitted(gp.OverFit(LinearRegression().fit(TRX, TRY))).diagnose_result(n), "x1", "X1"),
], ids=["Resilience", "ResilienceSingle", "WeakSpot", "OverFit"])
def test_the_other_spelling_of_a_default_name_is_refused_saying_this_class_spelling(call, asked, used):
    with pytest.raises(FeatureError) as caught:
        call(asked)
    assert str(caught.value).endswith(f"; this class names unnamed columns {used[0]}0, {used[0]}1, ...: use '{used}'")
    # Not said for a name that is no default of either spelling.
    with pytest.raises(FeatureError) as caught:
        call("x99" if asked[0] == "x" else "X99")
    assert "this class names" not in str(caught.value)


class _Interrupted:
    """An array-like table whose attribute `name` raises `error` the first time it is read (as a
    Ctrl-C landing there would), then is absent; `iloc` is there otherwise, so that the door goes
    on to test `to_numpy`."""

    def __init__(self, values, name, error):
        self.values, self.name, self.error = values, name, error

    def _read(self, attr, value=None):
        if attr == self.name and self.error is not None:
            error, self.error = self.error, None
            raise error
        if attr == self.name or value is None:
            raise AttributeError(attr)
        return value

    iloc = property(lambda self: self._read("iloc", self.values))
    shape = property(lambda self: self.values.shape)
    ndim = property(lambda self: self.values.ndim)
    dtype = property(lambda self: self.values.dtype)

    def __getattr__(self, attr):
        return self._read(attr)

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self.values, dtype=dtype)

    def __len__(self):
        return len(self.values)

    def __getitem__(self, key):
        return self.values[key]


INTERRUPTED_DOORS = {
    "WeakSpot": lambda m, t, d: (lambda w: (w.fit(d.x, d.y, t, d.y, use_test=True), w.diagnose_result("X0"))[1])(
        fs.WeakSpot(m, min_support=5)),
    "OverFit": lambda m, t, d: (lambda o: (o.fit(d.x, d.y, t, d.y), o.diagnose_result("X0"))[1])(
        gp.OverFit(m, min_support=5)),
    "Performance": lambda m, t, d: (lambda p: (p.fit(d.x, d.y, t, d.y), p.get_scoring())[1])(sa.Performance(m)),
    "Reliability": lambda m, t, d: (lambda r: (r.fit(d.x, d.y, t, d.y), r.diagnose_result())[1])(Reliability(m)),
    "ResidualAnalysis": lambda m, t, d: (lambda r: (r.fit(t, d.y), r.diagnose_residual("X1"))[1])(
        ResidualAnalysis(m)),
}


@pytest.mark.parametrize("name", ["iloc", "to_numpy"])
@pytest.mark.parametrize("door", list(INTERRUPTED_DOORS))
def test_ctrl_c_while_a_door_tests_a_tables_attributes_ends_the_call(d, door, name):
    call = INTERRUPTED_DOORS[door]
    with pytest.raises(KeyboardInterrupt):
        call(d.model, _Interrupted(d.x, name, KeyboardInterrupt()), d)
    # An AttributeError there means the attribute is absent: the table is read as the array it holds.
    _same_answer(call(d.model, _Interrupted(d.x, name, AttributeError(name)), d), call(d.model, d.x, d))


def _same_answer(got, want):
    if isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            _same_answer(got[key], want[key])
    elif isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    else:
        np.testing.assert_equal(got, want)


def _responses_with(value, n=40):
    y = np.linspace(0.0, 1.0, n).astype(object)
    y[7] = value
    return y


@pytest.mark.parametrize("value, said", [("v", "'v'"), (np.str_("v"), "'v'"), ([1, 2], "[1, 2]")],
                         ids=["text", "numpy text", "sequence"])
@pytest.mark.parametrize("make, fit, arg", [
    (Reliability, lambda o, x, y: o.fit(x[:20], y[:20], x[20:], y[20:]), "train_y"),
    (ResidualAnalysis, lambda o, x, y: o.fit(x, y), "y"),
    (RobustnessEvaluation, lambda o, x, y: o.fit(x, y), "y"),
    (rs.Resilience, lambda o, x, y: o.fit(x, y), "y"),
], ids=["Reliability", "ResidualAnalysis", "RobustnessEvaluation", "Resilience"])
def test_a_response_that_is_no_number_is_named_alone(make, fit, arg, value, said):
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(40, 2)), columns=["a", "b"])
    model = LinearRegression().fit(x, rng.normal(size=40))
    # the package's sentence alone, without numpy's text after it
    with pytest.raises(ValueError, match=f"^{arg} must hold numbers: row 7 holds {re.escape(said)}$"):
        fit(make(model), x, _responses_with(value))
