"""Everything kept between calls answers as an object built now: after a refit in place
(on data that moves a few rows), a parameter set on the model, a column edited in place,
rows added, a stochastic refit, each method of each class that keeps something computed
from the model's predictions gives what a new object fitted on the same model and tables
gives. A model whose predict counts its calls does not look changed by our own calls."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import RandomForestRegressor
from sklearn.neighbors import KNeighborsRegressor
from sklearn.tree import DecisionTreeRegressor

from orvex.diagnoser.frailty_scan import WeakSpot
from orvex.diagnoser.gap_probe import OverFit, OverFitComp, UnderFit
from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceSingle
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance, PerformanceComp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

NAMES = ["X0", "X1", "X2"]


class Shifted(RegressorMixin, BaseEstimator):
    """A fitted tree whose predictions move by `shift` where X1 > `cut`: set_params(shift=...)
    changes the model on those rows only."""

    def __init__(self, inner=None, shift=0.0, cut=2.2):
        self.inner = inner
        self.shift = shift
        self.cut = cut

    def fit(self, X, y):
        self.inner_ = DecisionTreeRegressor(max_depth=4, random_state=0).fit(np.asarray(X, dtype=float), y)
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return self.inner_.predict(X) + self.shift * (X[:, 1] > self.cut)


class Nearest(RegressorMixin, BaseEstimator):
    """Each row's nearest training row's response: a refit on data that moves a few rows
    changes the predictions near those rows only."""

    def fit(self, X, y):
        self.inner_ = KNeighborsRegressor(n_neighbors=1).fit(np.asarray(X, dtype=float), y)
        return self

    def predict(self, X):
        return self.inner_.predict(np.asarray(X, dtype=float))


class Counting(Shifted):
    """Counts its predict calls on itself."""

    def predict(self, X):
        self.calls_ = getattr(self, "calls_", 0) + 1
        return super().predict(X)


class Forest(RandomForestRegressor):
    """A forest that takes its rows as numbers, whatever table holds them."""

    def fit(self, X, y):
        return super().fit(np.asarray(X, dtype=float), y)

    def predict(self, X):
        return super().predict(np.asarray(X, dtype=float))


def _tables(seed, n=700):
    rng = np.random.default_rng(seed)

    def side():
        x = rng.normal(0, 1, (n, 3))
        y = x[:, 0] + np.sin(2 * x[:, 1]) + rng.normal(0, 0.3, n)
        return pd.DataFrame(x, columns=NAMES), pd.Series(y)

    return side() + side()


def _moved(x, y, share):
    """The training response moved on the `share` of rows with the largest X1."""
    k = max(1, int(round(share * len(y))))
    y = y.copy()
    y.iloc[np.argsort(-x["X1"].to_numpy())[:k]] += 8.0
    return y


# ---- the classes and their methods: (name, build(model, tables) -> object, answers(obj) -> list)

def _facade(cls, method, two=True):
    def build(model, t, **settings):
        kw = {"method": method, "min_support": 10, **({"n_estimators": 5} if cls is WeakSpot else {}), **settings}
        obj = cls(model, **kw)
        obj.fit(*t, **({"use_test": True} if cls is WeakSpot else {}))
        return obj

    def answers(obj):
        out = [obj.diagnose_result("X1")]
        if two:
            out.append(obj.diagnose_result("X0", "X1"))
        return out

    return build, answers


def _fitted(cls, fit, **kw):
    def build(model, t, **settings):
        obj = cls(model, **{**kw, **settings})
        fit(obj, t)
        return obj
    return build


def _comp(cls, fit, **kw):
    """A class comparing models given as a dict: the one model as "m"."""
    build = _fitted(cls, fit, **kw)
    return lambda m, t, **settings: build({"m": m}, t, **settings)


def _perf_answers(p):
    return [p.get_scoring(), p.get_squared_error()]


def _comp_answers(c):
    return [c.diagnose_metric("MSE"), c.get_squared_error()]


CLASSES = {
    "WeakSpot histogram": _facade(WeakSpot, "histogram"),
    "WeakSpot tree": _facade(WeakSpot, "tree"),
    "OverFit tree": _facade(OverFit, "tree", two=False),
    "UnderFit histogram": _facade(UnderFit, "histogram", two=False),
    "Performance": (_fitted(Performance, lambda o, t: o.fit(*t)), _perf_answers),
    "PerformanceComp": (_comp(PerformanceComp, lambda o, t: o.fit(*t)), _comp_answers),
    "OverFitComp": (_comp(OverFitComp, lambda o, t: o.fit(*t), feature_names=NAMES), lambda o: [o.diagnose("X1")]),
    "Reliability": (_fitted(Reliability, lambda o, t: o.fit(*t), feature_names=NAMES),
                    lambda o: [o.diagnose_result(), o.diagnose_psi(), o.diagnose_marginal("X1")]),
    "Resilience": (_fitted(Resilience, lambda o, t: o.fit(t[2], t[3], "X1"), feature_names=NAMES),
                   lambda o: [o.diagnose_perf(), o.diagnose_single_separated(0.2, plot_type="psi")]),
    "ResilienceComp": (_comp(ResilienceComp, lambda o, t: o.fit(t[2], t[3]), feature_names=NAMES),
                       lambda o: [o.diagnose_perf(), o.diagnose_psi(0.2)]),
    "ResilienceSingle": (_fitted(ResilienceSingle, lambda o, t: o.fit(t[2], t[3]), alpha=0.2, feature_names=NAMES),
                         lambda o: [o.diagnose_psi(), o.diagnose_shift_density("X1")]),
    "ResidualAnalysis": (_fitted(ResidualAnalysis, lambda o, t: o.fit(t[2], t[3]), feature_names=NAMES),
                         lambda o: [o.diagnose_residual("X1")]),
    "RobustnessEvaluation": (_fitted(RobustnessEvaluation, lambda o, t: o.fit(t[2], t[3]), feature_names=NAMES,
                                     random_state=0),
                             lambda o: [o.diagnose_perf(), o.diagnose_perf_worst()]),
}


def _same(a, b, where="answer"):
    if isinstance(b, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, obj=where)
    elif isinstance(b, pd.Series):
        pd.testing.assert_series_equal(a, b, obj=where)
    elif isinstance(b, dict):
        assert list(a) == list(b), where
        for k in b:
            _same(a[k], b[k], f"{where}[{k!r}]")
    elif isinstance(b, (list, tuple)) and not (b and isinstance(b[0], (int, float, np.number))):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            _same(x, y, f"{where}[{i}]")
    elif isinstance(b, (np.ndarray, list, tuple)):
        np.testing.assert_array_equal(np.asarray(a), np.asarray(b), err_msg=where)
    elif type(b).__name__ == "HTML":  # a widget in a table's place
        assert type(a) is type(b) and a.value == b.value, where
    elif isinstance(b, float) and np.isnan(b):
        assert isinstance(a, float) and np.isnan(a), where
    else:
        assert a == b, where


def _check(cls_name, model, tables, change):
    """The object is used, then `change` (model, tables) -> tables is made in place; every
    answer then equals a new object's."""
    build, answers = CLASSES[cls_name]
    obj = build(model, tables)
    answers(obj)
    tables = change(model, tables)
    got = answers(obj)
    _same(got, answers(build(model, tables)))
    _same(answers(obj), got)  # and asked again, unchanged since


@pytest.mark.parametrize("share", [0.014, 0.005, 0.0014])
@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_refit_in_place_on_data_that_moves_few_rows(cls_name, share):
    for seed in range(20):
        x, y, xt, yt = _tables(seed)
        model = Nearest().fit(x, y)

        def refit(m, t):
            m.fit(t[0], _moved(t[0], t[1], share))
            return t

        _check(cls_name, model, (x, y, xt, yt), refit)


def _set_param(m, t):
    m.set_params(shift=5.0)
    return t


def _edit_column(m, t):
    t[2].loc[t[2]["X1"] > 0.5, "X1"] = 0.0
    return t


def _add_rows(m, t):
    x, y, xt, yt = t
    for i in range(30):
        xt.loc[len(xt)] = [0.1 * i, 2.5, -0.5]
        yt.loc[len(yt)] = 9.0
    return t


def _names_swapped(m, t):
    t[2].columns = ["X1", "X0", "X2"]  # the same values under each other's name
    return t


def _stochastic_refit(m, t):
    m.fit(t[0], t[1])  # random_state None: other trees on the same rows
    return t


CHANGES = {"set_params": (Shifted, _set_param), "column edited": (Shifted, _edit_column),
           "rows added": (Shifted, _add_rows), "column names swapped": (Shifted, _names_swapped),
           "stochastic refit": (lambda: Forest(n_estimators=4, max_depth=4), _stochastic_refit)}


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_a_change_in_place(cls_name, change):
    make, act = CHANGES[change]
    x, y, xt, yt = _tables(5)
    _check(cls_name, make().fit(x, y), (x, y, xt, yt), act)


@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_a_model_counting_its_calls_does_not_look_changed(cls_name):
    build, answers = CLASSES[cls_name]
    x, y, xt, yt = _tables(1)
    model = Counting().fit(x, y)
    obj = build(model, (x, y, xt, yt))
    first = answers(obj)
    made = model.calls_
    _same(answers(obj), first)
    # Nothing is predicted again: the repeat reads what the first query kept.
    assert model.calls_ - made == 0


@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_a_model_that_cannot_be_pickled_answers_afresh(cls_name):
    build, answers = CLASSES[cls_name]
    x, y, xt, yt = _tables(2)
    model = Shifted().fit(x, y)
    model.unreadable = lambda: None  # pickle refuses a lambda: nothing is kept for this model
    obj = build(model, (x, y, xt, yt))
    answers(obj)
    model.shift = 5.0  # no digest sees this; the object keeps nothing, so it answers afresh
    _same(answers(obj), answers(build(model, (x, y, xt, yt))))


# ---- tables, settings and a model assigned to a fitted object: as an object built now with them

FOUR = {"train_x": 0, "train_y": 1, "test_x": 2, "test_y": 3}
# The tables each class holds as attributes, by their place in the four tables.
HELD_TABLES = {"WeakSpot histogram": FOUR, "WeakSpot tree": FOUR, "OverFit tree": FOUR, "UnderFit histogram": FOUR,
               "Performance": FOUR, "Reliability": {"test_x": 2, "test_y": 3}, "ResilienceSingle": {"x": 2},
               "ResidualAnalysis": {"x": 2, "y": 3}, "RobustnessEvaluation": {"y": 3}}
COMPARED = {"PerformanceComp", "OverFitComp", "ResilienceComp"}  # their estimator: a dict of models


@pytest.mark.parametrize("cls_name", list(HELD_TABLES))
def test_tables_assigned_to_a_fitted_object(cls_name):
    build, answers = CLASSES[cls_name]
    held = HELD_TABLES[cls_name]
    tables = _tables(5)
    model = Shifted().fit(tables[0], tables[1])
    obj = build(model, tables)
    first = answers(obj)
    # Other rows; as many again where the object holds one table of a pair only.
    paired = all(i ^ 1 in held.values() for i in held.values())
    other = _tables(11, n=900 if paired else 700)
    now = list(tables)
    for name, i in held.items():
        setattr(obj, name, other[i])
        now[i] = other[i]
    got = answers(obj)
    _same(got, answers(build(model, tuple(now))))
    _same(answers(obj), got)
    with pytest.raises(AssertionError):
        _same(got, first)


@pytest.mark.parametrize("cls_name", [c for c, held in HELD_TABLES.items() if {2, 3} <= set(held.values())])
def test_a_table_assigned_that_does_not_go_with_the_others_is_refused_as_a_fit_with_it(cls_name):
    build, answers = CLASSES[cls_name]
    tables = _tables(5)
    model = Shifted().fit(tables[0], tables[1])
    obj = build(model, tables)
    answers(obj)
    longer = _tables(11, n=900)[2]
    name = next(n for n, i in HELD_TABLES[cls_name].items() if i == 2)
    setattr(obj, name, longer)
    with pytest.raises(ValueError) as fresh:
        build(model, tables[:2] + (longer, tables[3]))
    with pytest.raises(ValueError) as got:
        answers(obj)
    assert str(got.value) == str(fresh.value)
    assert f"was repeated with {name} as assigned to the object since it ran" in got.value.__notes__[0]


SETTINGS = [("WeakSpot histogram", "threshold_ratio", 1.5), ("WeakSpot histogram", "min_support", 120),
            ("WeakSpot histogram", "method", "tree"), ("WeakSpot histogram", "n_bins", 4),
            ("WeakSpot tree", "max_depth", 1), ("OverFit tree", "threshold_ratio", 1.05),
            ("OverFit tree", "min_support", 120), ("OverFit tree", "n_neighbors", 5),
            ("UnderFit histogram", "n_bins", 4), ("UnderFit histogram", "method", "tree"),
            ("OverFitComp", "n_neighbors", 5), ("Reliability", "alpha", 0.3),
            ("Reliability", "calibration_share", 0.3), ("Resilience", "alpha_step", 0.05),
            ("ResilienceComp", "alpha_step", 0.05), ("ResilienceSingle", "alpha", 0.4),
            ("RobustnessEvaluation", "step", 0.1),
            ("RobustnessEvaluation", "random_state", 1)]


@pytest.mark.parametrize("cls_name, name, value", SETTINGS)
def test_a_setting_assigned_to_a_fitted_object(cls_name, name, value):
    build, answers = CLASSES[cls_name]
    tables = _tables(5)
    model = Shifted().fit(tables[0], tables[1])
    obj = build(model, tables)
    first = answers(obj)
    setattr(obj, name, value)
    got = answers(obj)
    _same(got, answers(build(model, tables, **{name: value})))
    with pytest.raises(AssertionError):
        _same(got, first)


@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_inputs_assigned_as_they_are_predict_nothing_again(cls_name):
    import copy
    import inspect

    build, answers = CLASSES[cls_name]
    x, y, xt, yt = _tables(1)
    model = Counting().fit(x, y)
    obj = build(model, (x, y, xt, yt))
    first = answers(obj)
    made = model.calls_
    for name in [*inspect.signature(type(obj)).parameters, *HELD_TABLES.get(cls_name, {})]:
        if name in vars(obj):  # the tables and the model themselves, a setting's equal copy
            same = name == "estimator" or name in HELD_TABLES.get(cls_name, {})
            setattr(obj, name, getattr(obj, name) if same else copy.deepcopy(getattr(obj, name)))
    _same(answers(obj), first)
    assert model.calls_ - made == 0


@pytest.mark.parametrize("asked_first", [False, True])
@pytest.mark.parametrize("cls_name", list(CLASSES))
def test_a_model_swapped_in_after_a_change(cls_name, asked_first):
    build, answers = CLASSES[cls_name]
    tables = _tables(3)
    a = Shifted().fit(tables[0], tables[1])
    obj = build(a, tables)
    if asked_first:
        answers(obj)
    a.set_params(shift=5.0)  # A changed in place ...
    b = Shifted().fit(tables[0], tables[1])  # ... and B, fitted as A first was, set in its place
    if cls_name in COMPARED:
        obj.estimator["m"] = b
    else:
        obj.estimator = b
    got = answers(obj)
    _same(got, answers(build(b, tables)))
    _same(answers(obj), got)


# ---- the diagnosis desk: every view of every kept run answers as a desk run now would

class _Graphs:
    """Stands in for the desk's graph classes: keeps each envelope's value."""

    def __init__(self):
        self.values = []

    def __getattr__(self, name):
        return lambda envelope, *a, **k: self.values.append(envelope["value"])


DESK_VIEWS = {
    "accuracy": (lambda d: d.accuracy(), lambda d: [d.accuracy_result(return_data=True)]),
    "weakspot": (lambda d: d.weakspot("b", None, "histogram", 1.1, 10, 10, True),
                 lambda d: [d.weakspot_result(return_data=True), d.weakspot_plot()]),
    "overfitting": (lambda d: d.overfitting("b", None, "tree", 1.1, 10, 10),
                    lambda d: [d.overfitting_result(return_data=True), d.overfitting_plot()]),
    "reliability": (lambda d: d.reliability(0.1),
                    lambda d: [d.reliability_result(return_data=True), d.reliability_psi(1.1)]),
    "residual": (lambda d: d.residual(True), lambda d: [d.residual_plot("b")]),
    "resilience": (lambda d: d.resilience("None"), lambda d: [d.resilience_perf(), d.resilience_psi("b", 0.2)]),
    "robustness": (lambda d: d.robustness("All Features", 0.05), lambda d: [d.robustness_perf()]),
}


def _desk(seed, make):
    from orvex.workflow import experiment

    x, y, _, _ = _tables(seed, n=500)
    frame = x.set_axis(["a", "b", "c"], axis=1).assign(y=y)
    data = experiment.DataSet(frame, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    model = make().fit(data.x[exp.tr_idx], data.y[exp.tr_idx])
    exp.register_model(model, "m")
    return exp, model


def _desk_answers(desk, views, graphs):
    graphs.values.clear()
    out = views(desk)
    return out + list(graphs.values)


def _desk_refit(exp, model):
    x, y = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx].copy()
    y[np.argsort(-x[:, 1])[:7]] += 8.0  # 1.4% of the training rows
    model.fit(x, y)


def _desk_set_params(exp, model):
    model.set_params(shift=5.0)


def _desk_edit_column(exp, model):
    exp.data.x[exp.data.x[:, 1] > 0.5, 1] = 0.0


DESK_CHANGES = {"refit": (Nearest, _desk_refit), "set_params": (Shifted, _desk_set_params),
                "column edited": (Shifted, _desk_edit_column)}


@pytest.mark.parametrize("change", list(DESK_CHANGES))
@pytest.mark.parametrize("run", list(DESK_VIEWS))
def test_the_desks_views_after_a_change(run, change, monkeypatch):
    import orvex.workflow.checkup_desk as cd
    from orvex.workflow.checkup_desk import CheckupDesk

    graphs = _Graphs()
    for name in ["ResilienceGraph", "ReliabilityGraph", "RobustnessGraph", "WeakspotGraph", "OverfitGraph",
                 "ResidualGraph", "AccuracyGraph"]:
        monkeypatch.setattr(cd, name, graphs)
    monkeypatch.setattr(cd, "display", lambda *a, **k: None)
    make, act = DESK_CHANGES[change]
    do_run, views = DESK_VIEWS[run]
    exp, model = _desk(3, make)
    desk = CheckupDesk(exp, "m")
    do_run(desk)
    _desk_answers(desk, views, graphs)
    act(exp, model)
    got = _desk_answers(desk, views, graphs)
    fresh = CheckupDesk(exp, "m")
    do_run(fresh)
    _same(got, _desk_answers(fresh, views, graphs))


# ---- the model comparison: every view of every kept run answers as a run now would

def _figure_data():
    import matplotlib.pyplot as plt

    data = [([list(line.get_ydata()) for line in ax.lines], [p.get_height() for p in ax.patches])
            for ax in plt.gcf().axes]
    plt.close("all")
    return data


COMPARE_VIEWS = {
    "accuracy": (lambda c: c.accuracy(), lambda c: [c.accuracy_plot("MSE")]),
    "overfit": (lambda c: c.overfit("b", "tree", 1.1, 10), lambda c: [c.overfit_perf()]),
    "robustness": (lambda c: c.robustness("All Features", 0.05),
                   lambda c: [c.robustness_perf(), _figure_data(), c.robustness_perf_worst(0.2), _figure_data()]),
    "reliability": (lambda c: c.reliability(0.1),
                    lambda c: [c.reliability_coverage(), _figure_data(), c.reliability_bandwidth(), _figure_data()]),
    "resilience": (lambda c: c.resilience("None"), lambda c: [c.resilience_perf(), c.resilience_psi(0.2)]),
}


@pytest.mark.parametrize("change", list(DESK_CHANGES))
@pytest.mark.parametrize("run", list(COMPARE_VIEWS))
def test_the_comparisons_views_after_a_change(run, change, monkeypatch):
    import orvex.workflow.compare_api as ca
    from orvex.workflow.compare_api import CompareAPI

    graphs = _Graphs()
    for name in ["ResilienceGraph", "OverfitGraph", "AccuracyGraph"]:
        monkeypatch.setattr(ca, name, graphs)
    make, act = DESK_CHANGES[change]
    do_run, views = COMPARE_VIEWS[run]
    exp, model = _desk(4, make)
    exp.register_model(Shifted().fit(exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]), "other")
    api = CompareAPI(experiment=exp, model=["m", "other"])
    do_run(api)
    _desk_answers(api, views, graphs)
    act(exp, model)
    got = _desk_answers(api, views, graphs)
    fresh = CompareAPI(experiment=exp, model=["m", "other"])
    do_run(fresh)
    _same(got, _desk_answers(fresh, views, graphs))


# ---- the interpretation an experiment keeps per model, read by the explanation desk

@pytest.mark.parametrize("view", ["fi", "get_tree"])
def test_the_explain_desks_views_after_a_refit(view, monkeypatch):
    import orvex.workflow.explain_desk as ed
    from orvex.workflow.experiment import DataSet, Experiment

    graphs = _Graphs()
    monkeypatch.setattr(ed, "RavivedirGraph", graphs)
    x, y, _, _ = _tables(6, n=400)
    exp = Experiment(DataSet(x.assign(y=y), "y"))
    exp.model_list = ["tree"]
    exp.model_config = exp.model_config_setting({})
    for key, entry in exp.model_prepare().items():
        exp.custom_model_dict[key] = entry
        exp.singlerun(key)
        exp.register_model(entry["pipeline"], name=key)
    desk = ed.ExplainDesk(exp, "tree")
    before = _desk_answers(desk, lambda d: [getattr(d, view)()], graphs)
    tr = exp.tr_idx
    exp.registered_pipeline["tree"].estimator.fit(exp.data.x[tr], _moved(x.iloc[tr], y.iloc[tr], 0.014).to_numpy())
    got = _desk_answers(desk, lambda d: [getattr(d, view)()], graphs)
    fresh = Experiment(exp.data)
    fresh.register_model(exp.registered_pipeline["tree"], "tree")
    _same(got, _desk_answers(ed.ExplainDesk(fresh, "tree"), lambda d: [getattr(d, view)()], graphs))
    with pytest.raises(AssertionError):
        _same(got, before)


def test_a_shallow_copy_fitted_on_other_tables_leaves_the_original_its_own():
    import copy

    x, y, xt, yt = _tables(7)
    model = Shifted().fit(x, y)
    p = Performance(model)
    p.fit(x, y, xt, yt)
    first = _perf_answers(p)
    twin = copy.copy(p)
    twin.fit(*_tables(8))
    xt.loc[xt["X1"] > 0.5, "X1"] = 0.0  # the original's own tables change afterwards
    got = _perf_answers(p)
    want = Performance(model)
    want.fit(x, y, xt, yt)
    _same(got, _perf_answers(want))
    with pytest.raises(AssertionError):
        _same(got, first)


# ---- frames of every column kind: the tables' digest reads each column by its kind

def _kind_frames(make, n=300, seed=9):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(2):
        x = pd.DataFrame(rng.normal(0, 1, (n, 3)), columns=NAMES)
        out += [x.assign(k=make(rng.integers(0, 4, n))), pd.Series(x["X0"] + rng.normal(0, 0.3, n))]
    return out


class ReadsK(RegressorMixin, BaseEstimator):
    """X0 plus a number read from the column "k" as the kind's entry of KIND_CHANGES reads it;
    counts its predict calls."""

    def __init__(self, kind=None):
        self.kind = kind

    def fit(self, X, y):
        return self

    def predict(self, X):
        self.calls_ = getattr(self, "calls_", 0) + 1
        return X["X0"].to_numpy() + np.asarray(KIND_CHANGES[self.kind][1](X["k"]), dtype=float)


def _set(row, value):
    def change(t):
        t[2].loc[row, "k"] = value
    return change


def _replace(how):
    def change(t):
        t[2]["k"] = how(t[2]["k"])
    return change


_DAY0 = pd.Timestamp("2020-01-01")
# kind: (the column of codes 0..3, what the model reads of it, an in-place change of the test frame)
KIND_CHANGES = {
    "bool": (lambda c: c > 1, lambda k: k, _set(3, True)),
    "category value": (lambda c: pd.Categorical(np.array(list("abcd"))[c]), lambda k: k.cat.codes, _set(3, "d")),
    "category order": (lambda c: pd.Categorical(np.array(list("abcd"))[c]), lambda k: k.cat.codes,
                       _replace(lambda k: k.cat.reorder_categories(list("dcba")))),
    "text": (lambda c: np.array(["low", "mid", "high", "top"])[c], lambda k: k.str.len(), _set(3, "highest")),
    "text missing": (lambda c: np.array(["low", "mid", "high", "top"])[c], lambda k: k.str.len().fillna(-5),
                     _set(3, None)),
    "Int64 value": (lambda c: pd.array(np.where(c == 0, None, c), dtype="Int64"), lambda k: k.fillna(-5),
                    _set(3, 7)),
    "Int64 missing": (lambda c: pd.array(np.where(c == 0, None, c), dtype="Int64"), lambda k: k.fillna(-5),
                      _set(3, pd.NA)),
    "boolean missing": (lambda c: pd.array(np.where(c == 0, None, c > 1), dtype="boolean"),
                        lambda k: k.astype("Float64").fillna(-5), _set(3, pd.NA)),
    "date": (lambda c: _DAY0 + pd.to_timedelta(c, unit="D"), lambda k: (k - _DAY0).dt.days,
             _set(3, _DAY0 + pd.Timedelta(days=9))),
    "date with a time zone": (lambda c: (_DAY0 + pd.to_timedelta(c, unit="D")).tz_localize("UTC"),
                              lambda k: (k - _DAY0.tz_localize("UTC")).dt.days, _set(3, _DAY0.tz_localize("UTC"))),
    # An object column of numbers and texts: a number turned into its text is a change.
    "objects": (lambda c: pd.Series([int(v) if v > 1 else "abcd"[v] for v in c], dtype=object),
                lambda k: k.map(lambda v: isinstance(v, str)), _replace(lambda k: k.map(str).astype(object))),
}


@pytest.mark.parametrize("kind", list(KIND_CHANGES))
def test_a_column_of_any_kind_changed_in_place(kind):
    make, _, change = KIND_CHANGES[kind]
    tables = _kind_frames(make)
    model = ReadsK(kind)
    p = Performance(model)
    p.fit(*tables)
    first = _perf_answers(p)
    calls = model.calls_
    _same(_perf_answers(p), first)
    assert model.calls_ == calls  # unchanged tables of this kind read as unchanged
    change(tables)
    got = _perf_answers(p)
    want = Performance(model)
    want.fit(*tables)
    _same(got, _perf_answers(want))
    with pytest.raises(AssertionError):
        _same(got, first)


@pytest.mark.parametrize("cls_name", list(HELD_TABLES))
def test_equal_copies_assigned_back_predict_nothing_and_follow_later_edits(cls_name):
    build, answers = CLASSES[cls_name]
    held = HELD_TABLES[cls_name]
    x, y, xt, yt = _tables(1)
    model = Counting().fit(x, y)
    obj = build(model, (x, y, xt, yt))
    first = answers(obj)
    made = model.calls_
    copies = {name: getattr(obj, name).copy() for name in held}
    for name, table in copies.items():
        setattr(obj, name, table)
    _same(answers(obj), first)
    assert model.calls_ - made == 0
    # The copies are the tables now: an edit of one in place is seen, as by a fresh object.
    now = [x, y, xt, yt]
    for name, i in held.items():
        now[i] = copies[name]
    edited = next((name for name, i in held.items() if i in (0, 2)), next(iter(held)))
    table = copies[edited]
    if isinstance(table, pd.DataFrame):
        table.loc[table["X1"] > 0.5, "X1"] = 3.0
    elif isinstance(table, pd.Series):
        table.iloc[: len(table) // 2] += 5.0
    elif table.ndim == 2:
        table[table[:, 1] > 0.5, 1] = 3.0
    else:
        table[: len(table) // 2] += 5.0
    got = answers(obj)
    _same(got, answers(build(model, tuple(now))))
    with pytest.raises(AssertionError):
        _same(got, first)


def test_equal_copies_of_the_tables_fit_was_given_predict_nothing_at_a_class_holding_what_it_made_of_them():
    """Reliability holds test_x and test_y as fit read them (arrays): copies of the frames fit was given are
    the same evidence; the copy is the table from then on, so an edit of it in place is seen."""
    build, answers = CLASSES["Reliability"]
    x, y, xt, yt = _tables(1)
    x.loc[::9, "X2"] = np.nan
    model = Counting().fit(x.fillna(0), y)
    obj = build(model, (x, y, xt, yt))
    first = answers(obj)
    made = model.calls_
    copies = xt.copy(), yt.copy()
    obj.test_x, obj.test_y = copies
    _same(answers(obj), first)
    _same(answers(obj), first)
    assert model.calls_ == made
    copies[0].loc[copies[0]["X1"] > 0.5, "X1"] = 3.0
    got = answers(obj)
    _same(got, answers(build(model, (x, y) + copies)))
    with pytest.raises(AssertionError):
        _same(got, first)


@pytest.mark.parametrize("cls, method", [(OverFit, "tree"), (UnderFit, "histogram")])
def test_gap_queries_over_a_feature_with_gaps_read_the_kept_predictions(cls, method):
    x, y, xt, yt = _tables(3)
    for t in (x, xt):
        t.loc[t.index % 7 == 0, "X1"] = np.nan
    model = Counting().fit(x.fillna(0), y)
    obj = cls(model, method=method, min_support=10, threshold_ratio=1.0)
    obj.fit(x, y, xt, yt)
    first = [obj.diagnose_result("X1"), obj.diagnose_result("X0", "X1")]
    made = model.calls_
    got = [obj.diagnose_result("X1"), obj.diagnose_result("X0", "X1"), obj.diagnose_result("X2")]
    assert model.calls_ == made
    _same(got[:2], first)
    fresh = cls(model, method=method, min_support=10, threshold_ratio=1.0)
    fresh.fit(x, y, xt, yt)
    _same(got, [fresh.diagnose_result("X1"), fresh.diagnose_result("X0", "X1"), fresh.diagnose_result("X2")])


# ---- an unchanged repeat query answers from what the last one left, as long as it is left

def _gap_facades():
    return {"WeakSpot": (WeakSpot, {"use_test": True}), "OverFit": (OverFit, {}), "UnderFit": (UnderFit, {})}


def _query_facade(cls_name, tables, **settings):
    cls, fit_kw = _gap_facades()[cls_name]
    obj = cls(Shifted(shift=2.0).fit(tables[0], tables[1]), method="histogram", min_support=10,
              threshold_ratio=1.0, **settings)
    obj.fit(*tables, **fit_kw)
    return obj, fit_kw


def _answer_edited(f):
    f.output.iloc[0, f.output.columns.get_loc("Gap")] = 123.0


def _answer_narrowed(f):
    # pop: a public change of a frame in place that pandas keeps (it deprecates drop's inplace).
    f.output.pop("Gap")


def _rule_added(f):
    f.diag.rule_list.append(f.diag.rule_list[0])


# name: (the change made to what the last query left, whether it changes the diagnoser's answer)
LEFT_CHANGES = {
    "the answer's table edited in place": (_answer_edited, False),
    "the answer's table narrowed in place": (_answer_narrowed, False),
    "another answer assigned": (lambda f: setattr(f, "output", "none"), False),
    "a rule list appended to": (_rule_added, False),
    "an attribute of the diagnoser deleted": (lambda f: delattr(f.diag, "fidx"), False),
    "a setting of the diagnoser assigned": (lambda f: setattr(f.diag, "n_bins", 4), True),
    "the diagnoser's feature names edited in place": (lambda f: f.diag.feature_names.reverse(), True),
}


@pytest.mark.filterwarnings("error:The inplace keyword:DeprecationWarning")
@pytest.mark.parametrize("change", list(LEFT_CHANGES))
@pytest.mark.parametrize("cls_name", list(_gap_facades()))
def test_a_repeat_query_after_what_it_left_changed(cls_name, change):
    tables = _tables(2)
    f, fit_kw = _query_facade(cls_name, tables)
    first = f.diagnose_result("X1")
    assert isinstance(first["data"], pd.DataFrame) and len(first["data"]) >= 1
    kept = first["data"].copy()
    edit, moves = LEFT_CHANGES[change]
    edit(f)
    got = f.diagnose_result("X1")
    assert got["data"] is f.output
    # The diagnoser's own fit on the same tables, as the change left it, answers the same.
    want = f.diag.fit(*tables, fnames=["X1"], **fit_kw)
    _same(got["data"], want)
    if not moves:
        _same(got["data"], kept)
    # and asked again, unchanged since: the same
    _same(f.diagnose_result("X1")["data"], want)


@pytest.mark.parametrize("cls_name", list(_gap_facades()))
def test_a_repeat_query_sees_an_edit_through_the_diagnosers_arrays(cls_name):
    """Arrays the diagnoser holds over the user's tables are the tables: an edit through
    them is an edit of the tables, answered as a fresh object on them answers; arrays of the
    diagnoser's own are read-only."""
    x, y, xt, yt = (np.ascontiguousarray(t, dtype=float) for t in _tables(4))
    f, fit_kw = _query_facade(cls_name, (x, y, xt, yt))
    first = f.diagnose_result("X1")
    over = [v for v in vars(f.diag).values() if isinstance(v, np.ndarray) and v.flags.writeable]
    assert over and all(any(np.shares_memory(v, t) for t in (x, y, xt, yt)) for v in over)
    for name, v in vars(f.diag).items():
        if isinstance(v, np.ndarray) and not v.flags.writeable and v.size:
            with pytest.raises(ValueError):
                v.flat[0] = v.flat[0]
    two_d = next(v for v in over if v.ndim == 2)
    two_d[two_d[:, 1] > 0.5, 1] = 3.0
    got = f.diagnose_result("X1")
    fresh, _ = _query_facade(cls_name, (x, y, xt, yt))
    _same(got, fresh.diagnose_result("X1"))
    with pytest.raises(AssertionError):
        _same(got["data"], first["data"])


@pytest.mark.parametrize("cls_name", list(_gap_facades()))
def test_repeat_queries_between_other_queries_answer_as_a_fresh_object(cls_name):
    tables = _tables(6)
    f, _ = _query_facade(cls_name, tables)
    asked = [f.diagnose_result("X1"), f.diagnose_result("X1"), f.diagnose_result("X0"),
             f.diagnose_result("X1"), f.diagnose_result("X0", "X1"), f.diagnose_result("X0", "X1")]
    for got, features in zip(asked, [("X1",), ("X1",), ("X0",), ("X1",), ("X0", "X1"), ("X0", "X1")]):
        fresh, _ = _query_facade(cls_name, tables)
        _same(got, fresh.diagnose_result(*features))


class CountingOnCodes(Counting):
    """Counts its calls; reads a missing code as 0."""

    def predict(self, X):
        return super().predict(pd.DataFrame(X).astype(float).fillna(0.0))


def _with_codes(tables):
    """The tables with a nullable integer column "k" beside the float features."""
    x, y, xt, yt = tables
    return x.assign(k=pd.array(np.arange(len(x)) % 4, dtype="Int64")), y, \
        xt.assign(k=pd.array(np.arange(len(xt)) % 4, dtype="Int64")), yt


def _codes_edited(t):
    t[2].loc[t[2].index % 5 == 0, "k"] = 9


def _codes_missing(t):
    t[2].loc[3, "k"] = pd.NA  # only the mask moves


def _float_edited(t):
    t[2].loc[t[2]["X1"] > 0.5, "X1"] = 3.0


# an edit made after repeated `diagnose` calls: each is seen, whatever the repeat skipped
DIAGNOSE_CHANGES = {
    "the model refitted in place": lambda t, model: model.set_params(shift=-3.0),
    "a float column of the test frame": lambda t, model: _float_edited(t),
    "a nullable column's values": lambda t, model: _codes_edited(t),
    "a nullable column's mask": lambda t, model: _codes_missing(t),
}


@pytest.mark.parametrize("change", list(DIAGNOSE_CHANGES))
@pytest.mark.parametrize("cls_name", list(_gap_facades()))
def test_repeated_diagnose_calls_then_an_edit(cls_name, change):
    tables = _with_codes(_tables(3, n=300))
    cls, fit_kw = _gap_facades()[cls_name]

    def build():
        model = CountingOnCodes(shift=2.0).fit(tables[0], tables[1])
        f = cls(model, method="histogram", min_support=10, threshold_ratio=1.0)
        f.fit(*tables, **fit_kw)
        return f, model

    f, model = build()
    f.diagnose("X1")
    first, calls = f.output, model.calls_
    for _ in range(2):
        f.diagnose("X1")
        assert f.output is first and model.calls_ == calls  # nothing predicted again
    DIAGNOSE_CHANGES[change](tables, model)
    f.diagnose("X1")
    assert model.calls_ > calls  # the edit was seen
    fresh, fresh_model = build()
    if change == "the model refitted in place":
        fresh_model.set_params(shift=-3.0)
    fresh.diagnose("X1")
    _same(f.output, fresh.output)


# ---- a board's controls ask the model only about rows it was not asked about ----------
# The boards build a new diagnoser on each change of a control; the experiment keeps what
# its models answered, so a change that moves neither the model nor the rows predicts
# nothing, and the answers are those of a diagnoser built afresh.

class Tallied(Shifted):
    """Tallies its predict calls outside its own state, as a fitted model's predict changes nothing of it."""

    tally = {}

    def predict(self, X):
        Tallied.tally[id(self)] = Tallied.tally.get(id(self), 0) + 1
        return super().predict(X)


def _counted_experiment():
    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(5)
    n = 400
    frame = pd.DataFrame(rng.uniform(0, 3, size=(n, 3)), columns=NAMES)
    frame["target"] = frame.X0 + np.where(frame.X1 > 2.2, rng.normal(0, 1, n), 0)
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    models = [Tallied(cut=cut).fit(x[exp.tr_idx], y[exp.tr_idx]) for cut in (2.2, 1.5)]
    for i, model in enumerate(models):
        exp.register_model(model, f"m{i}")
    return exp, models


def _split(exp):
    x, y = exp.data.x, np.ravel(exp.data.y)
    return x[exp.tr_idx], y[exp.tr_idx], x[exp.te_idx], y[exp.te_idx]


def _calls(models):
    return [Tallied.tally.get(id(m), 0) for m in models]


def _drops(root, option):
    import ipywidgets
    from widget_tree import walk

    return [w for w in walk(root) if isinstance(w, ipywidgets.Dropdown) and option in w.options]


def _fresh_robustness(model, exp, features, step):
    rob = RobustnessEvaluation(model, feature_names=NAMES, perturb_features=features, step=step,
                               numeric_features=NAMES)
    rob.fit(*_split(exp)[2:])
    return rob.diagnose_perf()["performance"]


def _frame_of(record, card, model):
    """The all-tabs frame the card shows once `model` is chosen: a function opening a tab, giving its box."""
    import ipywidgets
    from widget_tree import walk

    card.children[0].value = model
    frame, = [v for w in walk(card) if type(w) is ipywidgets.Output for k, v in record[w]
              if k == "display" and isinstance(v, ipywidgets.VBox) and v.children
              and type(v.children[0]) is ipywidgets.ToggleButtons]
    toggle, area = frame.children

    def opened(tab):
        toggle.value = tab
        return [v for k, v in record[area] if k == "display"][-1].children[0]
    return opened


def test_diagnosis_board_controls_predict_no_row_twice_until_the_model_changes(output_record):
    import ipywidgets
    from widget_tree import walk

    from orvex.dashboard.checkup_board import CheckupBoard

    exp, models = _counted_experiment()
    model = models[0]
    opened = _frame_of(output_record, CheckupBoard(exp).checkup_board(), "m0")
    support = int(min(20, np.round(len(exp.te_idx) / 50)))  # the tab's default

    def tables_now():
        """The region table the experiment gives now, and a fresh detector's on the same model and rows."""
        of = OverFit(model, feature_names=NAMES, method="tree", threshold_ratio=1.2, min_support=support, n_bins=10)
        of.fit(*_split(exp))
        before = _calls(models)
        shown = exp.get_overfitting("m0", "X1", "X0", "tree", 1.2, support, 10).diagnose_result("X1", "X0")["data"]
        assert _calls(models) == before  # the rows were asked about by the board
        return shown, of.diagnose_result("X1", "X0")["data"]

    root = opened("Overfit")
    method, = _drops(root, "Tree slicing")
    feature1, feature2 = _drops(root, "X1")
    before = _calls(models)
    feature1.value, method.value, feature2.value = "X1", "Tree slicing", "X0"
    # three changes of the controls: the rows were predicted when the tab opened
    assert _calls(models) == before
    pd.testing.assert_frame_equal(*tables_now())

    root = opened("Robustness")
    perturb, = _drops(root, "All Features")
    worst, = _drops(root, 0.3)
    step, = [w for w in walk(root) if isinstance(w, ipywidgets.BoundedFloatText)]
    before = _calls(models)
    worst.value = 0.3
    assert _calls(models) == before
    # ten noisy tables; the rows without noise were asked about when the tab opened
    perturb.value = "X1"
    perturb.value = "All Features"
    perturb.value = "X1"
    assert np.subtract(_calls(models), before).tolist() == [10, 0]
    np.testing.assert_array_equal(exp.get_robust("m0", ["X1"], 0.01).diagnose_perf()["performance"],
                                  _fresh_robustness(model, exp, ["X1"], 0.01))

    # a changed model is asked again: the rows and ten noisy tables for each noise step (the
    # rows once), both sides for the overfit search
    model.set_params(shift=3.0)
    before = _calls(models)
    step.value = 0.02
    step.value = 0.01
    assert np.subtract(_calls(models), before).tolist() == [21, 0]
    np.testing.assert_array_equal(exp.get_robust("m0", ["X1"], 0.01).diagnose_perf()["performance"],
                                  _fresh_robustness(model, exp, ["X1"], 0.01))
    method, = _drops(opened("Overfit"), "Tree slicing")
    before = _calls(models)
    method.value = "Histogram slicing"
    method.value = "Tree slicing"
    assert np.subtract(_calls(models), before).tolist() == [2, 0]
    pd.testing.assert_frame_equal(*tables_now())


def test_comparison_board_controls_predict_no_row_twice_until_a_model_changes(output_record):
    import ipywidgets
    from widget_tree import compared_frame, walk

    from orvex.dashboard.versus_board import ModelVersusBoard

    exp, models = _counted_experiment()
    toggle, area = compared_frame(output_record, ModelVersusBoard(exp).versus_board(), "m0", "m1")

    def opened(tab):
        toggle.value = tab
        return [v for k, v in output_record[area] if k == "display"][-1].children[0]

    def curves_now():
        """The experiment's comparison of both models on X1 now, and one of detectors built afresh."""
        from orvex.workflow.compare_api import CompareAPI

        fresh = OverFitComp({"m0": models[0], "m1": models[1]}, feature_names=NAMES, method="tree", n_bins=20,
                            threshold_ratio=10)
        fresh.fit(*_split(exp))
        before = _calls(models)
        api = CompareAPI(experiment=exp, model=["m0", "m1"])
        api.overfit("X1", "tree", 10, 20)
        assert _calls(models) == before
        return api.overfit_result["data"], fresh.diagnose("X1")["data"]

    root = opened("Overfit")
    method, = _drops(root, "Tree slicing")
    feature, = _drops(root, "X1")
    before = _calls(models)
    feature.value, method.value = "X1", "Tree slicing"
    assert _calls(models) == before
    np.testing.assert_array_equal(*curves_now())

    root = opened("Robustness")
    perturb, = _drops(root, "All Features")
    worst, = _drops(root, 0.3)
    before = _calls(models)
    worst.value = 0.3
    perturb.value = "X2"
    perturb.value = "All Features"
    assert np.subtract(_calls(models), before).tolist() == [10, 10]

    models[1].set_params(shift=2.0)
    before = _calls(models)
    method, = _drops(opened("Overfit"), "Tree slicing")
    method.value = "Histogram slicing"
    method.value = "Tree slicing"
    assert np.subtract(_calls(models), before).tolist() == [0, 2]
    np.testing.assert_array_equal(*curves_now())


def test_the_experiment_keeps_a_bounded_number_of_answers_the_least_recently_asked_going_first():
    exp, models = _counted_experiment()
    steps = [0.01 * (i + 1) for i in range(7)]  # the rows, then ten noisy tables each: 71 answers
    for step in steps:
        exp.get_robust("m0", ["X1"], step)
    before = _calls(models)
    exp.get_robust("m0", ["X1"], steps[-1])
    assert _calls(models) == before
    # 64 answers are kept: the 7 asked least recently (the first step's first noisy tables) are gone
    exp.get_robust("m0", ["X1"], steps[0])
    assert np.subtract(_calls(models), before).tolist() == [71 - 64, 0]
    np.testing.assert_array_equal(exp.get_robust("m0", ["X1"], steps[0]).diagnose_perf()["performance"],
                                  _fresh_robustness(models[0], exp, ["X1"], steps[0]))
