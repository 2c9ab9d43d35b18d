"""Where a frame's columns carry names, the names decide which column is which: feature_names
in another order are read by name, names that are not the frame's are refused, a frame without
feature_names names its own columns, and every class hands the model a frame lined up in the
model's column order by name."""
import itertools
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.tree import DecisionTreeRegressor

import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp
from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceSingle
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance, PerformanceComp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

NAMES = ("age", "income", "score")
ORDERS = list(itertools.permutations(NAMES))


def _side(rng, n):
    f = pd.DataFrame({"age": rng.uniform(20, 70, n), "income": rng.uniform(0, 100, n), "score": rng.normal(size=n)})
    # the model is weak where income is high
    y = np.sin(f["age"] / 8) + f["income"] / 50 + rng.normal(size=n) * (0.3 + (f["income"] > 60))
    return f, y


@pytest.fixture(scope="module")
def by_name():
    """Frames (age, income, score) and a model in a Pipeline that selects its columns by name."""
    rng = np.random.default_rng(7)
    (x, y), (xt, yt) = _side(rng, 500), _side(rng, 400)
    model = make_pipeline(ColumnTransformer([("by name", "passthrough", list(NAMES))]),
                          DecisionTreeRegressor(max_depth=4, random_state=0)).fit(x, y)
    return model, x, y, xt, yt


def _weakspot(model, x, y, xt, yt, names):
    ws = fs.WeakSpot(model, feature_names=names, method="histogram", min_support=20)
    ws.fit(x, y, xt, yt)
    return ws.diagnose_result("income")["data"], ws.diag.weak_region_stats


def _overfit(model, x, y, xt, yt, names):
    of = gp.OverFit(model, feature_names=names, method="histogram", min_support=20)
    of.fit(x, y, xt, yt)
    return of.diagnose_result("income")["data"], of.diag.detected_region_stats


CLASSES = {"WeakSpot": _weakspot, "OverFit": _overfit}


def _rows_inside(values, st):
    # a top is open, or closed at the data's maximum
    return {((values >= st["lb1"]) & (values < st["ub1"])).sum(), ((values >= st["lb1"]) & (values <= st["ub1"])).sum()}


@pytest.mark.parametrize("cls", sorted(CLASSES))
@pytest.mark.parametrize("frame_order, names_order", list(itertools.product(ORDERS, ORDERS)), ids=str)
def test_feature_names_in_another_order_are_read_by_name(by_name, cls, frame_order, names_order):
    model, x, y, xt, yt = by_name
    run = CLASSES[cls]
    got, stats = run(model, x[list(frame_order)], y, xt[list(frame_order)], yt, list(names_order))
    want, _ = run(model, x, y, xt, yt, None)
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want)
    # each region's test rows, as numpy counts them on the frame's income column
    assert stats
    for st in stats:
        assert st["#Test"] in _rows_inside(xt["income"].to_numpy(), st)


@pytest.mark.parametrize("frame_order, names_order", list(itertools.product(ORDERS, ORDERS)), ids=str)
def test_manual_slicing_reads_feature_names_by_name(by_name, frame_order, names_order):
    model, x, y, xt, yt = by_name
    config = {"income": {"lb": 30, "ub": 80}, "age": {"lb": 25, "ub": 45}}
    cols = list(frame_order)
    res = fs.ManualSlicing(model, feature_names=list(names_order)).fit(x[cols], y, xt[cols], yt, config)
    # numpy's count and MSE on the frames' named columns, in their own order
    for side, xs, ys in (("Train", x, y), ("Test", xt, yt)):
        inside = np.logical_and.reduce([xs[f].between(b["lb"], b["ub"], inclusive="left") for f, b in config.items()])
        errors = (ys - model.predict(xs)).to_numpy()[inside] ** 2
        assert (res["#" + side], res[side.lower() + "_MSE"]) == (inside.sum(), pytest.approx(errors.mean(), rel=1e-12))


def test_a_frame_without_feature_names_names_its_columns(by_name):
    model, x, y, xt, yt = by_name
    cols = ["score", "age", "income"]
    ws = fs.WeakSpot(model, method="histogram", min_support=20)
    ws.fit(x[cols], y, xt[cols], yt)
    assert ws.feature_names == cols
    got = ws.diagnose_result("age")["data"]
    want = fs.WeakSpot(model, feature_names=list(NAMES), method="histogram", min_support=20)
    want.fit(x, y, xt, yt)
    pd.testing.assert_frame_equal(got, want.diagnose_result("age")["data"])
    # pandas' default column labels carry no names: X0, X1, ... as for an array
    plain = fs.WeakSpot(LinearRegression().fit(x.to_numpy(), y), method="histogram", min_support=20)
    plain.fit(pd.DataFrame(x.to_numpy()), y, pd.DataFrame(xt.to_numpy()), yt)
    assert plain.feature_names == ["X0", "X1", "X2"]


def _refusal(model, x, y, xt, yt, names):
    lin = LinearRegression().fit(x, y)
    return {
        "WeakSpot": lambda: fs.WeakSpot(model, feature_names=names).fit(x, y, xt, yt),
        "HistogramSlicing": lambda: fs.HistogramSlicing(model, feature_names=names).fit(x, y, xt, yt, ["age"]),
        "ManualSlicing": lambda: fs.ManualSlicing(model, feature_names=names).fit(
            x, y, xt, yt, {"age": {"lb": 0, "ub": 40}}),
        "OverFit": lambda: gp.OverFit(model, feature_names=names).fit(x, y, xt, yt),
        "UnderFit": lambda: gp.UnderFit(model, feature_names=names).fit(x, y, xt, yt),
        "Reliability": lambda: Reliability(lin, feature_names=names).fit(x, y, xt, yt),
        "RobustnessEvaluation": lambda: RobustnessEvaluation(lin, feature_names=names).fit(xt, yt),
        "ResidualAnalysis": lambda: ResidualAnalysis(lin, feature_names=names).fit(xt, yt),
        "ResilienceSingle": lambda: ResilienceSingle(lin, feature_names=names).fit(xt, yt),
        "Resilience": lambda: Resilience(lin, feature_names=names).fit(xt, yt),
    }


REFUSED = [
    (["age", "salary", "score"], "not in {x}: 'salary'; not named: 'income'"),
    (["age", "age", "income"], "not named: 'score'; named twice: 'age'"),
]


@pytest.mark.parametrize("names, why", REFUSED, ids=["renamed", "repeated"])
@pytest.mark.parametrize("cls", ["WeakSpot", "HistogramSlicing", "ManualSlicing", "OverFit", "UnderFit", "Reliability",
                                 "RobustnessEvaluation", "ResidualAnalysis", "ResilienceSingle", "Resilience"])
def test_names_that_are_not_the_frames_are_refused_naming_them(by_name, cls, names, why):
    model, x, y, xt, yt = by_name
    x_name = "x" if cls in {"RobustnessEvaluation", "ResidualAnalysis", "ResilienceSingle", "Resilience"} else "train_x"
    text = (f"feature_names must be the column names of {x_name}, as a frame's columns are read by name: "
            + why.format(x=x_name))
    with pytest.raises(ValueError, match="^" + text.replace("(", r"\(").replace(")", r"\)") + "$"):
        _refusal(model, x, y, xt, yt, names)[cls]()


@pytest.fixture(scope="module")
def by_position():
    """Frames (age, income, score) and plain scikit-learn models fitted on them."""
    rng = np.random.default_rng(11)
    (x, y), (xt, yt) = _side(rng, 400), _side(rng, 300)
    reg = LinearRegression().fit(x, y)
    clf = LogisticRegression().fit(x, y > y.median())
    return reg, clf, x, y, xt, yt


def _answers(case, reg, clf, x, y, xt, yt):
    """What each class answers on the tables given."""
    if case == "Reliability":
        r = Reliability(reg)
        r.fit(x, y, xt, yt)
        return r.diagnose_result(), r.feature_names
    if case == "Reliability (classifier)":
        r = Reliability(clf)
        r.fit(x, y > y.median(), xt, yt > y.median())
        return r.diagnose_result(), r.feature_names
    if case == "RobustnessEvaluation":
        r = RobustnessEvaluation(reg, random_state=0)
        r.fit(xt, yt)
        return r.diagnose_perf(), r.feature_names
    if case == "ResidualAnalysis":
        r = ResidualAnalysis(reg)
        r.fit(xt, yt)
        return r.diagnose_residual("income"), r.feature_names
    if case == "Performance":
        p = Performance(reg)
        p.fit(x, y, xt, yt)
        return p.get_scoring(), None
    if case == "PerformanceComp":
        p = PerformanceComp({"lin": reg})
        p.fit(x, y, xt, yt)
        return p.res, None
    if case == "ResilienceSingle":
        r = ResilienceSingle(reg, alpha=0.2)
        r.fit(xt, yt, feature_name="income")
        return (r.wsp, list(r.worst_sample_ind)), list(r.feature_names)
    if case == "Resilience":
        r = Resilience(reg)
        r.fit(xt, yt)
        return r.res_list, None
    raise AssertionError(case)


def _same(got, want):
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    elif isinstance(want, dict):
        assert got.keys() == want.keys()
        for k in want:
            _same(got[k], want[k])
    elif isinstance(want, (list, tuple)):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            _same(g, w)
    elif isinstance(want, (np.ndarray, pd.Series)):
        np.testing.assert_allclose(np.asarray(got, float), np.asarray(want, float), rtol=1e-12)
    elif isinstance(want, float):
        assert got == pytest.approx(want, rel=1e-12, nan_ok=True)
    else:
        assert got == want


CASES = ["Reliability", "Reliability (classifier)", "RobustnessEvaluation", "ResidualAnalysis", "Performance",
         "PerformanceComp", "ResilienceSingle", "Resilience"]


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("order", ORDERS[1:], ids=str)
def test_reordered_frames_reach_the_model_in_its_column_order(by_position, case, order):
    reg, clf, x, y, xt, yt = by_position
    want, names = _answers(case, reg, clf, x, y, xt, yt)
    cols = list(order)
    # the test frame alone reordered, and both
    for train in (x, x[cols]):
        got, got_names = _answers(case, reg, clf, train, y, xt[cols], yt)
        _same(got, want)
        if names is not None:
            assert list(got_names) == list(names)


def test_performance_scores_a_reordered_test_frame_as_the_model_reads_it(by_position):
    reg, _, x, y, xt, yt = by_position

    class ByPosition(RegressorMixin, BaseEstimator):
        """A regressor that reads its columns by position (no names kept)."""

        def predict(self, x):
            return LinearRegression.predict(reg, np.asarray(x, float))

    model = ByPosition()
    p = Performance(model)
    p.fit(x, y, xt[["score", "age", "income"]], yt)
    mse = float(((yt - reg.predict(xt)) ** 2).mean())
    assert p.get_scoring()[1][:2] == ["Test", pytest.approx(mse, rel=1e-12)]


@pytest.mark.parametrize("test_x, why", [
    (lambda xt: xt.rename(columns={"income": "salary"}), "missing 'income'; not in train_x: 'salary'"),
    (lambda xt: xt.assign(extra=1.0), "not in train_x: 'extra'"),
], ids=["renamed", "extra"])
@pytest.mark.parametrize("cls", ["Performance", "PerformanceComp"])
def test_performance_refuses_test_columns_that_are_not_train_columns(by_position, cls, test_x, why):
    reg, _, x, y, xt, yt = by_position
    obj = Performance(reg) if cls == "Performance" else PerformanceComp({"lin": reg})
    text = "test_x must hold the columns of train_x, as frames are read by column name: " + why
    with pytest.raises(ValueError, match=text):
        obj.fit(x, y, test_x(xt), yt)


@pytest.mark.parametrize("cls", ["Performance", "PerformanceComp"])
def test_performance_refuses_a_repeated_column_name(by_position, cls):
    reg, _, x, y, xt, yt = by_position
    twice = pd.concat([xt, xt[["age"]]], axis=1)
    obj = Performance(reg) if cls == "Performance" else PerformanceComp({"lin": reg})
    with pytest.raises(ValueError, match=r"test_x has 2 columns named 'age' \(columns 0 and 3\)"):
        obj.fit(x, y, twice, yt)


def _edited(tables):
    """One test_y cell edited in place, then a row added in place to every table."""
    x, y, xt, yt = tables
    yt.iloc[3] = 10.0
    for frame, resp in ((x, y), (xt, yt)):
        frame.loc[len(frame)] = [40.0, 50.0, 0.1]
        resp.loc[len(resp)] = 0.5


@pytest.mark.parametrize("case", ["Reliability", "RobustnessEvaluation", "ResidualAnalysis"])
@pytest.mark.parametrize("edit", [_edited, lambda t: t[3].__setitem__(0, 3.0)], ids=["cell and row", "cell"])
def test_in_place_edits_answer_as_a_fresh_object(by_position, case, edit):
    reg, clf, x, y, xt, yt = by_position
    tables = [t.copy() for t in (x, y, xt, yt)]
    kept = {"Reliability": Reliability(reg), "RobustnessEvaluation": RobustnessEvaluation(reg, random_state=0),
            "ResidualAnalysis": ResidualAnalysis(reg)}[case]
    answer = {"Reliability": lambda o: o.diagnose_result(), "RobustnessEvaluation": lambda o: o.diagnose_perf(),
              "ResidualAnalysis": lambda o: o.diagnose_residual("income")}[case]

    def fit(obj, t):
        if case == "Reliability":
            obj.fit(*t)
        else:
            obj.fit(t[2], t[3])
        return obj

    answer(fit(kept, tables))
    edit(tables)
    fresh = fit(type(kept)(reg, **({"random_state": 0} if case == "RobustnessEvaluation" else {})), tables)
    _same(answer(kept), answer(fresh))


@pytest.mark.parametrize("case", ["ResidualAnalysis", "RobustnessEvaluation"])
def test_feature_names_assigned_in_another_order_are_read_by_name(by_position, case):
    reg, _, x, y, xt, yt = by_position
    build = {"ResidualAnalysis": lambda **kw: ResidualAnalysis(reg, **kw),
             "RobustnessEvaluation": lambda **kw: RobustnessEvaluation(reg, random_state=0, **kw)}[case]
    answer = {"ResidualAnalysis": lambda o: o.diagnose_residual("income"),
              "RobustnessEvaluation": lambda o: o.diagnose_perf()}[case]
    obj = build()
    obj.fit(xt, yt)
    first = answer(obj)
    obj.feature_names = ["score", "age", "income"]
    fresh = build(feature_names=["score", "age", "income"])
    fresh.fit(xt, yt)
    _same(answer(obj), answer(fresh))
    _same(answer(obj), first)


SLICERS = {
    "WeakSpot": lambda m, t: _query(fs.WeakSpot(m, method="histogram", min_support=20), t),
    "OverFit": lambda m, t: _query(gp.OverFit(m, method="histogram", min_support=20), t),
    "UnderFit": lambda m, t: _query(gp.UnderFit(m, method="histogram", min_support=20), t),
    "ManualSlicing": lambda m, t: fs.ManualSlicing(m).fit(*t, {"income": {"lb": 30, "ub": 80}}),
}


def _query(obj, tables):
    obj.fit(*tables)
    return obj.diagnose_result("income")["data"]


@pytest.mark.parametrize("cls", sorted(SLICERS))
@pytest.mark.parametrize("order", ORDERS[1:], ids=str)
def test_slicers_hand_the_model_its_own_column_order(by_position, cls, order):
    """A scikit-learn model fitted on a frame reads its columns in its own order only."""
    reg, _, x, y, xt, yt = by_position
    cols = list(order)
    want = SLICERS[cls](reg, (x, y, xt, yt))
    got = SLICERS[cls](reg, (x[cols], y, xt[cols], yt))
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    else:
        pd.testing.assert_series_equal(got, want)


@pytest.mark.parametrize("fitted_on", ["frames", "arrays"])
@pytest.mark.parametrize("case", CASES)
def test_the_model_reads_frames_as_it_was_fitted_without_a_warning(by_position, case, fitted_on):
    # a model fitted on frames gets its column names (the test frame lined up by them), one
    # fitted on arrays a matrix
    reg, clf, x, y, xt, yt = by_position
    given = xt[["score", "age", "income"]]
    if fitted_on == "arrays":
        reg = LinearRegression().fit(x.to_numpy(), y)
        clf = LogisticRegression().fit(x.to_numpy(), y > y.median())
        given = xt  # without names in the model, a frame of x alone is read by position
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got, _ = _answers(case, reg, clf, x, y, given, yt)
    want, _ = _answers(case, reg, clf, x, y, xt, yt)
    _same(got, want)
