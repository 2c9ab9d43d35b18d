"""Refusals in the caller's words: a wrong value or type at a public door is a ValueError
or TypeError that names the argument, raised before any work, never the text of a
library the caller did not name."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression

import orvex.models as M

import orvex.data.profiling as pr
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.dashboard.explain_board import ExplainBoard
from orvex.dashboard.util import _read_form_value
from orvex.dashboard.widgets import OxWidget
from orvex.data.split_maker import TrainTestSpliter
from orvex.diagnoser.reliability_evaluation import Reliability, ReliabilityGraph
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.compare_api import CompareAPI
from orvex.workflow.explain_desk import ExplainDesk
from orvex.workflow.experiment import DataSet, Experiment, ModelPipeline

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

N = 200


class NaNRegressor(RegressorMixin, BaseEstimator):
    """A fitted regressor whose every fifth prediction is NaN."""

    def fit(self, x, y):
        self.mean_ = float(np.mean(y))
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def predict(self, x):
        out = np.full(len(x), self.mean_)
        out[::5] = np.nan
        return out


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(N, 3))
    return pd.DataFrame(x, columns=["a", "b", "c"]).assign(y=x[:, 0] - x[:, 1] + rng.normal(scale=0.3, size=N))


@pytest.fixture(scope="module")
def exp(frame):
    e = Experiment(DataSet(frame, "y"))
    x, y = e.data.x[e.tr_idx], e.data.y[e.tr_idx]
    e.register_model(LinearRegression().fit(x, y), "lin")
    e.register_model(NaNRegressor().fit(x, y), "m")
    e.custom_model_dict["lin"] = {"pipeline": ModelPipeline(LinearRegression(), e.data, e.tr_idx, e.te_idx).fit()}
    return e


@pytest.fixture(scope="module")
def clf_exp(frame):
    e = Experiment(DataSet(frame.assign(y=(frame["y"] > 0).astype(int)), "y"))
    e.register_model(LogisticRegression().fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx]), "logit")
    return e


@pytest.fixture
def no_new_figures():
    before = plt.get_fignums()
    yield
    assert plt.get_fignums() == before


def _n_test(e):
    return len(e.te_idx)


# ---- figsize ------------------------------------------------------------------------------

BAD_SIZES = [((0, 0), ValueError), ((-1, 2), ValueError), ((float("nan"), 2), ValueError),
             ((3, float("inf")), ValueError), ((1,), ValueError), ((1, 2, 3), ValueError), (10**400, TypeError),
             ("ab", TypeError), (5, TypeError), (("a", 2), TypeError), ((1, 2j), TypeError)]

# Views that draw at `figsize`, from the data plots, the diagnosers' graphs and the desks.
FIGURE_VIEWS = {
    "bar plot": lambda e, fs: pr.BarPlot(e.data.df).plot(feature_name="a", figsize=fs),
    "stacked bars": lambda e, fs: pr.StackbarPlot(e.data.df).plot(feature_name0="a", feature_name1="b", figsize=fs),
    "bivariate": lambda e, fs: pr.BivariatePlot(e.data.df, {k: {"type": "numerical"} for k in "abcy"}).plot(
        ["a", "b"], figsize=fs),
    "heatmap": lambda e, fs: pr.MultivariatePlot(e.data.df).plot("Correlation Heatmap", figsize=fs),
    "reliability graph": lambda e, fs: ReliabilityGraph.plot_psi(
        {"key": "reliability_psi", "model": "lin", "input": None,
         "value": {"title": "t", "x": ["a"], "y": np.array([0.1]), "threshold_ratio": 1.1, "n_flagged": 1,
                   "n_samples": 4, "uncertainty_name": "Interval Width"}}, figsize=fs),
    "desk view": lambda e, fs: CheckupDesk(e, "lin").robustness_perf(figsize=fs),
    "desk dispatch": lambda e, fs: CheckupDesk(e, "lin").model_diagnose("robustness_perf", figsize=fs),
}


@pytest.mark.parametrize("size, error", BAD_SIZES, ids=[repr(s)[:20] for s, _ in BAD_SIZES])
@pytest.mark.parametrize("view", list(FIGURE_VIEWS))
def test_figsize_is_two_positive_finite_numbers(exp, no_new_figures, view, size, error):
    with pytest.raises(error) as info:
        FIGURE_VIEWS[view](exp, size)
    assert str(info.value).startswith("figsize must be two positive finite numbers (width, height in inches), got")


def test_a_desk_refuses_figsize_before_its_run(exp, no_new_figures):
    desk = CheckupDesk(exp, "lin")
    with pytest.raises(ValueError, match="^figsize"):
        desk.model_diagnose("robustness_perf", figsize=(0, 4))
    assert not hasattr(desk, "robustness_obj")


# ---- bins of the reliability views --------------------------------------------------------

def _fitted_reliability(e, model):
    p = e.registered_pipeline[model]
    rel = Reliability(p.estimator, feature_names=p.get_feature_names())
    rel.fit(e.data.x[e.tr_idx], e.data.y[e.tr_idx], e.data.x[e.te_idx], e.data.y[e.te_idx])
    return rel


BINS_VIEWS = {
    "diagnose_perf": lambda e, b: _fitted_reliability(e, "logit").diagnose_perf(b),
    "diagnose_marginal": lambda e, b: _fitted_reliability(e, "logit").diagnose_marginal("a", bins=b),
    "desk reliability_perf": lambda e, b: _ran(CheckupDesk(e, "logit")).reliability_perf(bins=b),
    "desk reliability_marginal": lambda e, b: _ran(CheckupDesk(e, "logit")).reliability_marginal("a", b, 1.1),
    "desk dispatch": lambda e, b: CheckupDesk(e, "logit").model_diagnose("reliability_marginal", target_feature="a",
                                                                        bins=b),
    "static panel": lambda e, b: CheckupBoard(e, "logit").reliability_static_panel(0.1, 1.1, "a", b),
    "comparison": lambda e, b: _ran(CompareAPI(experiment=e, model=["logit"])).reliability_perf(b),
}


def _ran(obj):
    obj.reliability(0.1)
    return obj


@pytest.mark.parametrize("view", list(BINS_VIEWS))
def test_more_bins_than_samples_are_refused(clf_exp, no_new_figures, view):
    n = _n_test(clf_exp)
    with pytest.raises(ValueError) as info:
        BINS_VIEWS[view](clf_exp, n + 1)
    assert str(info.value) == f"bins must be a positive integer no larger than the sample count, {n}, got {n + 1}"
    with pytest.raises(ValueError, match="^bins must be a positive integer no larger than the sample count"):
        BINS_VIEWS[view](clf_exp, 10**6)


def test_the_desk_refuses_bins_before_its_run(clf_exp):
    desk = CheckupDesk(clf_exp, "logit")
    with pytest.raises(ValueError, match="^bins"):
        desk.model_diagnose("reliability_perf", bins=10**6)
    assert not hasattr(desk, "reliability_obj")


@pytest.mark.parametrize("call", [
    lambda desk, b: desk.model_diagnose("reliability_perf", bins=b),
    lambda desk, b: _ran(desk).reliability_perf(bins=b),
], ids=["dispatch", "view"])
def test_a_regressor_perf_view_draws_no_bins_so_both_doors_say_classifiers_only(exp, call, capsys):
    # More bins than test rows: the regressor is told the view takes classifiers, not about bins.
    assert call(CheckupDesk(exp, "lin"), _n_test(exp) + 1) is None
    assert capsys.readouterr().out == "Only support classifier\n"


def test_as_many_bins_as_samples_still_draw(clf_exp):
    n = _n_test(clf_exp)
    assert len(_fitted_reliability(clf_exp, "logit").diagnose_perf(n)["count"]) == n


# ---- the other doors ------------------------------------------------------------------------

def _plots(e):
    df = e.data.df
    return df, {k: {"type": "numerical"} for k in df.columns}


BIG = 2**40


class Huge:
    """A sequence whose len() is absurd."""

    def __len__(self):
        return BIG

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return i


# (id, call, error type, the message's start)
NAMED = [
    ("get_robust a number", lambda e: e.get_robust("lin", -1, 0.1), TypeError,
     "features must be a feature name or a list of feature names, got -1"),
    ("get_robust bytes", lambda e: e.get_robust("lin", b"a", 0.1), TypeError,
     "features must be a feature name or a list of feature names, got b'a'"),
    ("robustness perturb_features", lambda e: RobustnessEvaluation(LinearRegression().fit(e.data.x, e.data.y),
                                                                   perturb_features=3).fit(e.data.x, e.data.y),
     TypeError, "perturb_features must be a feature name or a list of feature names, got 3"),
    ("desk robustness", lambda e: CheckupDesk(e, "lin").robustness(3, 0.1), TypeError,
     "feature must be a feature name or a list of feature names, got 3"),
    ("desk dispatch robustness", lambda e: CheckupDesk(e, "lin").model_diagnose("robustness_perf",
                                                                                perturb_features={"a"}),
     TypeError, "perturb_features must be a feature name or a list of feature names, got {'a'}"),
    ("bar plot name", lambda e: pr.BarPlot(e.data.df).plot(feature_name="nope"), ValueError,
     "feature_name: 'nope' is not in list of the known features 'a', 'b', 'c', 'y'"),
    ("stacked bar name", lambda e: pr.StackbarPlot(e.data.df).plot(feature_name0="a", feature_name1="nope"),
     ValueError, "feature_name1: 'nope' is not in list of the known features 'a', 'b', 'c', 'y'"),
    ("scatter name", lambda e: pr.ScatterPlot(e.data.df).plot(feature_name0="nope", feature_name1="a"),
     ValueError, "feature_name0: 'nope' is not in list of the known features 'a', 'b', 'c', 'y'"),
    ("univariate name", lambda e: pr.UnivariatePlot(*_plots(e)).plot(["nope"]), ValueError,
     "selected_feature: 'nope' is not in list of the known features 'a', 'b', 'c', 'y'"),
    ("bivariate name", lambda e: pr.BivariatePlot(*_plots(e)).plot(["a", "nope"]), ValueError,
     "selected_feature: 'nope' is not in list of the known features 'a', 'b', 'c', 'y'"),
    ("univariate not a list", lambda e: pr.UnivariatePlot(*_plots(e)).plot(5), TypeError,
     "selected_feature must be a list of feature names, got 5"),
    ("bivariate one name", lambda e: pr.BivariatePlot(*_plots(e)).plot(["a"]), ValueError,
     "selected_feature must hold two feature names, got ['a']"),
    ("static view pair", lambda e: ExplainBoard(e, "lin").global_static_panel("a", ["a"]), ValueError,
     "bi_features must be None or a pair of feature names, got ['a']"),
    ("static view pair name", lambda e: ExplainBoard(e, "lin").global_static_panel("a", ("a", "nope")), ValueError,
     "bi_features: 'nope' is not in list of the known features 'a', 'b', 'c'"),
    ("static view main name", lambda e: ExplainBoard(e, "lin").global_static_panel("nope", None), ValueError,
     "uni_feature: 'nope' is not in list of the known features 'a', 'b', 'c'"),
    ("desk pair not a pair", lambda e: ExplainDesk(e, "lin").model_ravivedir(show="global_effect_plot",
                                                                              bi_features=5),
     TypeError, "bi_features must be None or a pair of feature names, got 5"),
    ("desk main effect name", lambda e: ExplainDesk(e, "lin").model_ravivedir(show="global_effect_plot",
                                                                               uni_feature="zzz"),
     ValueError, "uni_feature: 'zzz' is not in list of the known features 'a', 'b', 'c'"),
    ("desk pair of one", lambda e: ExplainDesk(e, "lin").model_ravivedir(show="global_effect_plot",
                                                                          bi_features=["a"]),
     ValueError, "bi_features must be None or a pair of feature names, got ['a']"),
    ("notification text", lambda e: OxWidget.notification(5), TypeError, "text must be a str, got int"),
    ("notification kind", lambda e: OxWidget.notification("x", None), TypeError,
     "signal_type must be a str, got NoneType"),
    ("table frame", lambda e: OxWidget.table([1, 2]), TypeError, "df must be a pandas DataFrame, got list"),
    ("table frame, no index", lambda e: OxWidget.table_without_row_number(None), TypeError,
     "df must be a pandas DataFrame, got NoneType"),
    ("spacer keeps its text", lambda e: OxWidget.margin_top(5), TypeError,
     "Argument 'val' has incorrect type (expected str, got int)"),
    ("form integer of 5000 digits", lambda e: _read_form_value("9" * 5000, True), ValueError,
     "Expected an integer or a bracketed list of integers, got '999"),
    ("form list of a 5000-digit integer", lambda e: _read_form_value("[1, " + "9" * 5000 + "]", False), ValueError,
     "Expected a number or a bracketed list of numbers, got '[1, 999"),
    ("split of an absurd length", lambda e: TrainTestSpliter().split(range(BIG)), ValueError,
     f"X holds {BIG} entries; at most 2147483647 are taken"),
    ("split of a lying length", lambda e: TrainTestSpliter().split(np.zeros((4, 2)), Huge()), ValueError,
     f"y holds {BIG} entries; at most 2147483647 are taken"),
    ("tuning space of an absurd length", lambda e: e.tune_all(
        "lin", 2, "TPE", {"positive": {"Type": "categorical", "Mapping": range(BIG)}}, "MSE"), ValueError,
     f"config_space['positive']: \"Mapping\" holds {BIG} entries; at most 10000000 are taken"),
    ("tuning range of a lying length", lambda e: e.tune_all(
        "lin", 2, "TPE", {"positive": {"Type": "continuous", "Range": Huge()}}, "MSE"), ValueError,
     f"config_space['positive']: \"Range\" holds {BIG} entries"),
    ("experiment seed", lambda e: Experiment(e.data, random_state="x"), ValueError,
     "random_state must be None, an integer from 0 to 4294967295 or a numpy RandomState, got 'x'"),
    ("experiment seed out of range", lambda e: Experiment(e.data, random_state=-1), ValueError,
     "random_state must be None, an integer from 0 to 4294967295 or a numpy RandomState, got -1"),
    ("comparison robustness", lambda e: CompareAPI(experiment=e, model=["lin", "m"]).robustness(5, 0.1), TypeError,
     "features must be a feature name or a list of feature names, got 5"),
    ("describer of no frame", lambda e: pr.DataDescriber([1, 2]).describe(), TypeError,
     "data must be a pandas DataFrame, got list"),
    ("density of a text count", lambda e: pr.HisDensityPlot().plot(e.data.x[:, 0], False, "x"), ValueError,
     "unique_num must be a whole number"),
    ("correlation graph threshold", lambda e: pr.CorrelationGraphPlot(e.data.df).plot(corr_threshold="x"), TypeError,
     "corr_threshold must be a number, not 'str'"),
    ("correlation graph sizes", lambda e: pr.CorrelationGraphPlot(e.data.df).plot(node_sizes="x"), ValueError,
     "node_sizes must hold numbers"),
    ("histogram of 10**12 bins", lambda e: pr._HisDensityPlot(e.data.df).plot(bins=10**12, feature_name="a"),
     ValueError, "bins must be a positive integer of at most 10000000, got 1000000000000"),
    ("leaderboard of a NaN model", lambda e: e.get_Regboard("MSE"), ValueError,
     "model 'm' predicted NaN for {nan} of {n} test rows"),
    ("comparison of a NaN model", lambda e: CompareAPI(experiment=e, model=["lin", "m"]).accuracy(), ValueError,
     "model 'm' predicted NaN for {nan} of {n} test rows"),
    # the residual model's settings, refused before the model predicts (m predicts NaN)
    ("reliability depth 0", lambda e: Reliability(e.registered_pipeline["m"].estimator, depth=0), ValueError,
     "depth must be None or an integer from 1 to 2147483647, got 0"),
    ("reliability depth beyond 64 bits", lambda e: Reliability(e.registered_pipeline["m"].estimator, depth=2**63),
     ValueError, "depth must be None or an integer from 1 to 2147483647, got 9223372036854775808"),
    ("reliability depth changed before fit", lambda e: _set(Reliability(e.registered_pipeline["m"].estimator),
                                                             depth="7").fit(e.data.x, e.data.y, e.data.x, e.data.y),
     ValueError, "depth must be None or an integer from 1 to 2147483647, got '7'"),
    ("reliability seed", lambda e: Reliability(e.registered_pipeline["m"].estimator, random_state=-1), ValueError,
     "random_state must be None or an integer from 0 to 4294967295, got -1"),
    ("reliability seed of numpy", lambda e: Reliability(e.registered_pipeline["m"].estimator,
                                                        random_state=np.random.RandomState(0)), ValueError,
     "random_state must be None or an integer from 0 to 4294967295, got RandomState"),
    ("experiment reliability depth", lambda e: e.get_reliability("m", 0.1, depth=True), ValueError,
     "depth must be None or an integer from 1 to 2147483647, got True"),
    # a model the board's experiment does not hold
    ("checkup static panel of no model", lambda e: CheckupBoard(e, model="nope").reliability_static_panel(
        0.1, 1.1, "a", 10), ValueError, "No model named 'nope' is registered; the registered models are ['lin', 'm']."),
    ("explain static panel of no model", lambda e: ExplainBoard(e, "nope").global_static_panel("a", None), ValueError,
     "No model named 'nope' is registered; the registered models are ['lin', 'm']."),
    ("comparison of no model", lambda e: CompareAPI(experiment=e, model=["lin", "nope"]), ValueError,
     "No model named 'nope' is registered; the registered models are ['lin', 'm']."),
    # the experiment's doors
    ("data set inactive feature a number", lambda e: DataSet(e.data.df, "y", inactive_feature=5), TypeError,
     "inactive_feature must be a feature name or a list of feature names, got 5"),
    ("local effect beyond 64 bits", lambda e: e.ravivedir_local_effect("lin", 2**63), ValueError,
     f"sample_index 9223372036854775808 is outside the rows 0 to {N - 1}"),
    ("local importance far below 0", lambda e: e.ravivedir_local_fi("lin", -2**70), ValueError,
     f"sample_index -1180591620717411303424 is outside the rows 0 to {N - 1}"),
    ("register a model class", lambda e: e.register_model(LinearRegression, "cls"), TypeError,
     "pipeline is a class, not an instance: got <class 'sklearn.linear_model._base.LinearRegression'>"),
    ("pipeline of a model class", lambda e: ModelPipeline(LinearRegression, e.data, e.tr_idx, e.te_idx), TypeError,
     "estimator is a class, not an instance"),
    ("register a pipeline on another data set", lambda e: e.register_model(_other_pipeline(e), "other"), ValueError,
     "The pipeline was built on a data set whose features are ['a']; this experiment's data set has the features "
     "['a', 'b', 'c']."),
    # list settings of the models whose len() is absurd, and one settings check for every family
    ("network layers of a lying length", lambda e: _fit(M.ReluDNNRegressor(hidden_layer_sizes=Huge()), e),
     ValueError, f"hidden_layer_sizes holds {BIG} entries; at most 1000000 are taken"),
    ("gaminet epochs of a lying length", lambda e: _fit(M.GAMINetRegressor(max_epochs=Huge()), e),
     ValueError, f"max_epochs holds {BIG} entries; at most 1000000 are taken"),
    ("ebm types of a lying length", lambda e: _fit(M.ExplainableBoostingRegressor(feature_types=Huge()), e),
     ValueError, f"feature_types holds {BIG} entries; at most 1000000 are taken"),
    ("gam names of a lying length", lambda e: _fit(M.GAMRegressor(feature_names=Huge()), e),
     ValueError, f"feature_names holds {BIG} entries; at most 1000000 are taken"),
    ("gam monotone list of a lying length", lambda e: _fit(M.GAMRegressor(mono_increasing_list=Huge()), e),
     ValueError, f"mono_increasing_list holds {BIG} entries; at most 1000000 are taken"),
    ("glm categories of a lying length", lambda e: _fit(M.GLMRegressor(categorical_features=Huge()), e),
     ValueError, f"categorical_features holds {BIG} entries; at most 1000000 are taken"),
    ("network epochs True", lambda e: _fit(M.ReluDNNRegressor(max_epochs=True), e), ValueError,
     "max_epochs must be an integer from 1 to 1000000, got True"),
    ("network batch True", lambda e: _fit(M.ReluDNNClassifier(max_epochs=1, batch_size=True), e, True), ValueError,
     "batch_size must be an integer from 1 to 1000000000, got True"),
    ("network rate True", lambda e: _fit(M.ReluDNNRegressor(max_epochs=1, learning_rate=True), e), ValueError,
     "learning_rate must be a finite positive number, got True"),
    ("network layer True", lambda e: _fit(M.ReluDNNRegressor(max_epochs=1, hidden_layer_sizes=[4, True]), e),
     ValueError, "hidden_layer_sizes must be an integer from 1 to 1000000, got True"),
    ("network l1 True", lambda e: _fit(M.ReluDNNRegressor(max_epochs=1, l1_reg=True), e), ValueError,
     "l1_reg must be a finite number, not negative, got True"),
]


def _set(obj, **attrs):
    for k, v in attrs.items():
        setattr(obj, k, v)
    return obj


def _fit(model, e, classes=False):
    return model.fit(e.data.x, e.data.y > 0 if classes else e.data.y)


def _other_pipeline(e):
    other = DataSet(e.data.df[["a", "y"]], "y")
    return ModelPipeline(LinearRegression(), other, e.tr_idx, e.te_idx).fit()


@pytest.mark.parametrize("call, error, start", [c[1:] for c in NAMED], ids=[c[0] for c in NAMED])
def test_refusals_name_the_argument(exp, no_new_figures, call, error, start):
    n = len(exp.te_idx)
    start = start.replace("{nan}", str(len(range(0, n, 5)))).replace("{n}", str(n))
    with pytest.raises(error) as info:
        call(exp)
    assert str(info.value).startswith(start)


# ---- settings and flags refused in the package's words -------------------------------------

import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp
import orvex.diagnoser.score_audit as sa


def _xy(e):
    return e.data.x[e.tr_idx], e.data.y[e.tr_idx], e.data.x[e.te_idx], e.data.y[e.te_idx]


def _lin(e):
    return e.registered_pipeline["lin"].estimator


def _coded(e, levels):
    """A WeakSpot whose column "a" is coded, given `levels` for it."""
    x, y, tx, ty = _xy(e)
    ws = fs.WeakSpot(_lin(e), feature_names=["a", "b", "c"], method="histogram")
    ws.fit(x, y, tx, ty, use_test=True)
    ws.feature_levels = {"a": levels}
    return ws


def _codes(e, top):
    x, y, tx, ty = _xy(e)
    code = lambda t: np.c_[np.arange(len(t)) % (top + 1), t[:, 1:]]
    ws = fs.WeakSpot(_lin(e), feature_names=["a", "b", "c"], method="histogram")
    ws.fit(code(x), y, code(tx), ty)
    ws.feature_levels = {"a": ["lo", "hi"]}
    return ws


SETTINGS_REFUSED = [
    ("repeated column at Performance", lambda e: sa.Performance(_lin(e)).fit(
        e.data.df[["a", "b", "a"]], e.data.y, e.data.df[["a", "b", "a"]], e.data.y), ValueError,
     "train_x has 2 columns named 'a' (columns 0 and 2); a frame's columns are read by name, so each needs a name "
     "of its own"),
    ("overfit n_neighbors 2.5", lambda e: gp.OverFit(_lin(e), n_neighbors=2.5), ValueError,
     "n_neighbors must be a positive integer, got 2.5"),
    ("underfit n_neighbors 0", lambda e: gp.UnderFit(_lin(e), n_neighbors=0), ValueError,
     "n_neighbors must be a positive integer, got 0"),
    ("overfit n_neighbors set before fit", lambda e: _set(gp.OverFit(_lin(e)), n_neighbors="3").fit(*_xy(e)),
     ValueError, "n_neighbors must be a positive integer, got '3'"),
    ("tree detector n_neighbors True", lambda e: gp.TreeDetector(_lin(e), n_neighbors=True), ValueError,
     "n_neighbors must be a positive integer, got True"),
    ("histogram detector n_neighbors set before fit",
     lambda e: _set(gp.HistogramDetector(_lin(e)), n_neighbors=1.0).fit(*_xy(e), ["X0"]), ValueError,
     "n_neighbors must be a positive integer, got 1.0"),
    ("comparison n_neighbors", lambda e: gp.OverFitComp({"m": _lin(e)}, n_neighbors=-1), ValueError,
     "n_neighbors must be a positive integer, got -1"),
    ("robustness seed text", lambda e: RobustnessEvaluation(_lin(e), random_state="three"), ValueError,
     "random_state must be None, a non-negative integer or a numpy Generator, BitGenerator or SeedSequence, "
     "got 'three'"),
    ("robustness seed set before fit", lambda e: _set(RobustnessEvaluation(_lin(e)), random_state=-1).fit(
        e.data.x, e.data.y), ValueError,
     "random_state must be None, a non-negative integer or a numpy Generator, BitGenerator or SeedSequence, got -1"),
    ("weakspot use_test text", lambda e: fs.WeakSpot(_lin(e)).fit(*_xy(e), use_test="no"), TypeError,
     "use_test must be True or False, got 'no'"),
    ("weakspot use_test 1", lambda e: fs.WeakSpot(_lin(e)).fit(*_xy(e), use_test=1), TypeError,
     "use_test must be True or False, got 1"),
    ("slicer use_test text", lambda e: fs.HistogramSlicing(_lin(e)).fit(*_xy(e), ["X0"], use_test="no"), TypeError,
     "use_test must be True or False, got 'no'"),
    ("levels of a continuous column", lambda e: _coded(e, ["lo", "hi"]).diagnose_result("a"), ValueError,
     "feature_levels['a'] holds 2 levels, but train_x column 0 ('a') holds "),
    ("fewer levels than codes", lambda e: _codes(e, 2).diagnose_result("a"), ValueError,
     "feature_levels['a'] holds 2 levels, for the codes 0 to 1, but train_x column 0 ('a') holds the code 2: give "
     "one level per code"),
]


@pytest.mark.parametrize("call, error, text", [c[1:] for c in SETTINGS_REFUSED], ids=[c[0] for c in SETTINGS_REFUSED])
def test_settings_and_flags_are_refused_naming_them(exp, call, error, text):
    with pytest.raises(error) as info:
        call(exp)
    assert str(info.value).startswith(text)


def test_levels_for_a_continuous_column_name_the_value_and_what_levels_are_for(exp):
    x = _xy(exp)[0]
    with pytest.raises(ValueError) as info:
        _coded(exp, ["lo", "hi"]).diagnose_result("a")
    assert str(info.value) == (f"feature_levels['a'] holds 2 levels, but train_x column 0 ('a') holds {float(x[0, 0])!r}, "
                               "not a code: levels name the codes 0, 1, ... of a coded column only")


@pytest.mark.parametrize("flag", [True, False, np.bool_(True), np.bool_(False)])
def test_a_flag_takes_python_and_numpy_bools(exp, flag):
    ws = fs.WeakSpot(_lin(exp), method="histogram")
    ws.fit(*_xy(exp), use_test=flag)
    fresh = fs.WeakSpot(_lin(exp), method="histogram")
    fresh.fit(*_xy(exp), use_test=bool(flag))
    got, want = ws.diagnose_result("X0"), fresh.diagnose_result("X0")
    assert got["threshold"] == want["threshold"] and repr(got["data"]) == repr(want["data"])


def test_levels_one_per_code_still_name_the_regions(exp):
    ws = _codes(exp, 1)
    ws.threshold_ratio = 0.5
    table = ws.diagnose_result("a")["data"]
    assert "a in {" in table.to_string()


# ---- a graph draws the same from the envelope and from the query's own result --------------

from orvex.diagnoser.residual_analysis import ResidualAnalysis, ResidualGraph
from orvex.diagnoser.robustness_evaluation import RobustnessGraph
from orvex.diagnoser.utils import calculate_psi


def _drawn(fig):
    """What a figure shows: each axes' texts, lines and bars."""
    out = []
    for ax in fig.axes:
        out.append((ax.get_title(), ax.get_xlabel(), ax.get_ylabel(),
                    [line.get_xydata().tolist() for line in ax.lines],
                    [(p.get_x(), p.get_width(), p.get_height()) for p in ax.patches]))
    return out


def _weakspot(e):
    ws = fs.WeakSpot(_lin(e), threshold_ratio=0.8)
    ws.fit(*_xy(e))
    return ws


def _robust(e):
    rob = RobustnessEvaluation(_lin(e))
    rob.fit(e.data.x, e.data.y)
    return rob


def _residual(e):
    res = ResidualAnalysis(_lin(e))
    res.fit(e.data.x, e.data.y)
    return res


GRAPHS = {
    "plot_weakspot": (lambda e: _weakspot(e).diagnose_plot("X0"), fs.WeakspotGraph.plot_weakspot),
    "plot_weakspot two features": (lambda e: _weakspot(e).diagnose_plot("X0", "X1"), fs.WeakspotGraph.plot_weakspot),
    "plot_marginal": (lambda e: _fitted_reliability(e, "lin").diagnose_marginal("a"), ReliabilityGraph.plot_marginal),
    "plot_psi": (lambda e: _fitted_reliability(e, "lin").diagnose_psi(), ReliabilityGraph.plot_psi),
    "robustness plot_perf": (lambda e: _robust(e).diagnose_perf(), RobustnessGraph.plot_perf),
    "robustness plot_perf_worst": (lambda e: _robust(e).diagnose_perf_worst(), RobustnessGraph.plot_perf_worst),
    "plot_residual": (lambda e: _residual(e).diagnose_residual("X1"), ResidualGraph.plot_residual),
}


@pytest.mark.parametrize("name", list(GRAPHS))
def test_a_graph_takes_the_envelope_or_the_querys_result_and_draws_the_same(exp, name):
    query, draw = GRAPHS[name]
    result = query(exp)
    plt.close("all")
    assert draw({"key": name, "model": "lin", "input": None, "value": result}) is None
    from_envelope = repr(_drawn(plt.gcf()))  # NaN gaps compare by their text
    plt.close("all")
    assert draw(result) is None
    assert repr(_drawn(plt.gcf())) == from_envelope and from_envelope != "[]"
    plt.close("all")


def test_plot_result_takes_the_querys_result_and_shows_the_same_table(exp, monkeypatch, capsys):
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    ws = _weakspot(exp)
    result = ws.diagnose_result("X0")
    fs.WeakspotGraph.plot_result({"key": "weakspot_result", "model": "lin", "input": {"use_test": False},
                                  "value": result})
    fs.WeakspotGraph.plot_result(result)
    thr = f"{result['threshold']:.5f}"
    # A bare result does not say which side gave the cut-off, so the line does not either.
    assert capsys.readouterr().out == f"Weak Regions cut-off at train MSE: {thr}\nWeak Regions cut-off at MSE: {thr}\n"
    assert shown[0] is shown[1] is result["data"]


# ---- values that are not numbers: named in the package's words, not Python's ---------------

NOT_NUMBERS = [
    ("a sequence in a column", lambda e: ResidualAnalysis(_lin(e)).fit(
        pd.DataFrame({"a": [1.0, [1, 2], 3.0], "b": 1.0, "c": 1.0}), [1.0, 2.0, 3.0]),
     "x column 0 ('a') must hold numbers: row 1 holds [1, 2]"),
    ("a numpy text in a column", lambda e: ResidualAnalysis(_lin(e)).fit(
        np.array([[1.0, 2.0, 3.0], [np.str_("v"), 2.0, 3.0]], dtype=object), [1.0, 2.0]),
     "x column 0 ('X0') must hold numbers: row 1 holds 'v'"),
    ("a text in a response", lambda e: calculate_psi([1.0, np.str_("v")], [1.0, 2.0]),
     "expected must hold numbers: row 1 holds 'v'"),
]


@pytest.mark.parametrize("call, text", [c[1:] for c in NOT_NUMBERS], ids=[c[0] for c in NOT_NUMBERS])
def test_values_that_are_not_numbers_are_named_in_our_words(exp, call, text):
    with pytest.raises(ValueError) as info:
        call(exp)
    assert str(info.value) == text


# ---- level sets that read back, and a slice value that is no slice -------------------------

@pytest.mark.parametrize("levels, shown", [
    (["", "a"], "f in {'', a}"),
    (["a, b", "c"], "f in {'a, b', c}"),
    (["(missing)", "c"], "f in {'(missing)', c}"),
    ([" pad", "c"], "f in {' pad', c}"),
    (["it's", "c"], "f in {\"it's\", c}"),
    (["a", "b"], "f in {a, b}"),
])
def test_a_level_set_quotes_the_levels_that_would_read_otherwise(levels, shown):
    rng = np.random.default_rng(5)
    x = np.c_[rng.normal(size=120), np.arange(120) % 2]
    y = x[:, 0] + rng.normal(size=120)
    ws = fs.WeakSpot(LinearRegression().fit(x, y), method="histogram", threshold_ratio=0.5, feature_names=["a", "f"])
    ws.fit(x, y, x, y)
    ws.feature_levels = {"f": levels}
    table = ws.diagnose_result("f")["data"]
    assert table.to_string().splitlines()[1].split("  ")[1].strip() == shown


@pytest.mark.parametrize("value", [None, np.nan, pd.NA, 3.0])
def test_a_slice_value_that_is_no_slice_is_refused_saying_what_a_slice_is(exp, value):
    with pytest.raises(TypeError) as info:
        fs.ManualSlicing(_lin(exp)).fit(*_xy(exp), {"X0": value})
    assert str(info.value) == ('the slice of feature \'X0\' must be {"lb": ..., "ub": ...} or "(missing)" (its rows '
                               f"missing a value), not {value!r}")


# ---- no library warning where the result is right and says it --------------------------------

import warnings


@pytest.mark.parametrize("side", ["one row", "one class"])
def test_performance_on_a_side_with_no_such_score_answers_nan_without_warnings(exp, clf_exp, side):
    e = exp if side == "one row" else clf_exp
    x, y, tx, ty = _xy(e)
    model = e.registered_pipeline["lin" if side == "one row" else "logit"].estimator
    keep = np.arange(1) if side == "one row" else np.flatnonzero(ty == 1)  # the positive class alone
    perf = sa.Performance(model)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        perf.fit(x, y, tx[keep], ty[keep])
        train, test, gap = perf.get_scoring()
    names = perf.get_metric()
    undefined = names.index("R2" if side == "one row" else "AUC")
    assert np.isnan(test[undefined + 1]) and np.isnan(gap[undefined + 1]) and not np.isnan(train[undefined + 1])


def test_profiling_reads_int64_limits_and_infinities_without_warnings():
    big = np.array([np.iinfo(np.int64).max, np.iinfo(np.int64).min, 0, 5], dtype=np.int64)
    frame = pd.DataFrame({"big": big, "inf": [1.0, np.inf, -np.inf, 2.0]})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        described = pr.DataDescriber(frame).describe()
    features = next(part for part in described if isinstance(part, dict) and "features" in part)["features"]
    num = features["big"]["numerical"]
    # numpy's own interpolation wraps around at the int64 limits; in float64 it does not
    np.testing.assert_array_equal(num["quantile"], np.quantile(big.astype(float), [0.25, 0.5, 0.75]))
    assert num["median"] == np.median(big.astype(float))
    inf = features["inf"]["numerical"]
    assert np.isnan(inf["mean"]) and np.isnan(inf["std"])


@pytest.mark.parametrize("make", [fs.HistogramSlicing, fs.TreeSlicing, fs.HDRSlicing])
@pytest.mark.parametrize("fnames", [["X1"], ["X0", "X1"]])
def test_the_figure_after_an_all_missing_feature_says_why_it_draws_nothing(make, fnames, no_new_figures):
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    rng = np.random.default_rng(0)
    x = rng.normal(size=(150, 3))
    x[:, 1] = np.nan
    y = x[:, 0] + rng.normal(size=150)
    model = make_pipeline(SimpleImputer(keep_empty_features=True), LinearRegression()).fit(x, y)
    slicer = make(model, threshold_ratio=0.1)
    table = slicer.fit(x, y, x, y, fnames)
    assert "(missing)" in table.to_string()
    assert slicer.global_visualize() == ("Feature 'X1' holds no value on the searched rows (all 150 miss it), so it "
                                         "has no axis to draw; its (missing) cell is in the region table.")
