"""The comparison service on the real diagnoser modules, and a comparison board run end to
end on the experiment stand-in."""
import inspect
from types import SimpleNamespace

import ipywidgets
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from orvex.dashboard.versus_board import ModelVersusBoard
from orvex.diagnoser.reliability_evaluation import ReliabilityGraph
from orvex.workflow import experiment as ex
from orvex.workflow.compare_api import CompareAPI

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


@pytest.fixture(scope="module")
def frame():
    x, y = make_friedman1(n_samples=300, n_features=5, noise=0.5, random_state=0)
    df = pd.DataFrame(x[:, :4], columns=["X0", "X1", "X2", "X3"])
    df["y"] = y
    return df


@pytest.fixture(scope="module")
def reg_exp(frame):
    data = ex.DataSet(frame, "y", inactive_feature=["X3"])
    exp = ex.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LinearRegression().fit(data.x, data.y), "lr")
    exp.register_model(DecisionTreeRegressor(max_depth=4, random_state=0).fit(data.x, data.y), "tree")
    return exp


@pytest.fixture(scope="module")
def clf_exp(frame):
    df = frame.copy()
    df["y"] = (df["y"] > df["y"].median()).astype(int)
    data = ex.DataSet(df, "y", task_type="Classification")
    exp = ex.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression().fit(data.x, data.y), "logit")
    exp.register_model(DecisionTreeClassifier(max_depth=3, random_state=0).fit(data.x, data.y), "dt")
    return exp


def new_figures(call):
    """The figures a call left open, and its result."""
    before = set(plt.get_fignums())
    result = call()
    return [plt.figure(n) for n in plt.get_fignums() if n not in before], result


def lines(fig):
    return [line.get_label() for line in fig.axes[0].get_lines()]


# ---- construction -------------------------------------------------------------------

def test_signature_is_keywords_only():
    assert str(inspect.signature(CompareAPI)) == "(*, experiment, model)"
    with pytest.raises(TypeError):
        CompareAPI(None, ["lr"])


def test_constructor_drops_empty_slots_and_repeats(reg_exp):
    api = CompareAPI(experiment=reg_exp, model=["Select Model", "tree", "", "lr", "tree"])
    assert api.model == ["tree", "lr"] and api.task == "Regression" and api.experiment is reg_exp
    for absent in ("accuracy_obj", "overfit_result", "robustness_obj", "reliability_obj", "resilience_obj"):
        assert not hasattr(api, absent)


def mixed():
    pipes = {"a": SimpleNamespace(estimator=LinearRegression()), "b": SimpleNamespace(estimator=LogisticRegression()),
             "c": SimpleNamespace(estimator=object())}
    return SimpleNamespace(registered_pipeline=pipes)


@pytest.mark.parametrize("experiment, model, error, text", [
    ("reg", ["lr", "gone"], ValueError, "No model named 'gone' is registered; the registered models are"),
    ("reg", ["Select Model", "", "Select Model"], ValueError, "needs at least one registered model"),
    ("reg", [], ValueError, "needs at least one registered model"),
    ("reg", "lr", TypeError, "model must be a list of model names"),
    ("mixed", ["a", "b"], ValueError, "All compared models must be of one task type: 'b'"),
    ("mixed", ["c"], TypeError, "model 'c' needs a regressor or a classifier"),
])
def test_constructor_errors(reg_exp, experiment, model, error, text):
    with pytest.raises(error, match=text):
        CompareAPI(experiment=reg_exp if experiment == "reg" else mixed(), model=model)


# ---- views before their computation -------------------------------------------------

@pytest.mark.parametrize("view, args, run", [
    ("accuracy_plot", ("MSE",), "accuracy"),
    ("overfit_perf", (), "overfit"),
    ("robustness_perf", (), "robustness"),
    ("robustness_perf_worst", (0.2,), "robustness"),
    ("reliability_coverage", (), "reliability"),
    ("reliability_bandwidth", (), "reliability"),
    ("reliability_perf", (10,), "reliability"),
    ("resilience_perf", (), "resilience"),
    ("resilience_psi", (0.2,), "resilience"),
])
def test_view_before_its_run(reg_exp, capsys, view, args, run):
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    figs, result = new_figures(lambda: getattr(api, view)(*args))
    assert result is None and figs == []
    assert capsys.readouterr().out == f"Please run {run}() first\n"


def test_an_emptied_model_list_is_refused_not_read_past(reg_exp):
    # model is read when a call runs; the first model's names and the last curve's texts
    # were read from an empty list.
    api = CompareAPI(experiment=reg_exp, model=["lr"])
    api.model = []
    for call in (lambda: api.overfit("X0", "histogram", 1.1, 10), lambda: api.resilience("X1")):
        with pytest.raises(ValueError, match="^model names no model to compare: it is empty$"):
            call()
    api.robustness("All Features", 0.1)
    assert api.robustness_obj == {}
    for view in (api.robustness_perf, lambda: api.robustness_perf_worst(0.2)):
        with pytest.raises(ValueError, match="^robustness_obj holds no model's result"):
            new_figures(view)
    assert plt.get_fignums() == []


# ---- each comparison on the real diagnosers -----------------------------------------

@pytest.mark.parametrize("which, metrics", [("reg", ("MSE", "R2")), ("clf", ("ACC", "AUC"))])
def test_accuracy(reg_exp, clf_exp, which, metrics):
    exp = reg_exp if which == "reg" else clf_exp
    names = list(exp.registered_pipeline)
    api = CompareAPI(experiment=exp, model=names)
    assert api.accuracy() is None
    assert (api.accuracy_obj.metric1, api.accuracy_obj.metric2) == metrics
    assert list(api.accuracy_obj.res["Model Name"].unique()) == names
    for metric in metrics:
        figs, _ = new_figures(lambda: api.accuracy_plot(metric))
        assert len(figs) == 1
    with pytest.raises(ValueError, match=r"metric 'F1' is not one of the compared metrics"):
        api.accuracy_plot("F1")


def test_overfit_draws_the_latest(reg_exp):
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    api.overfit("X0", "histogram", 10, 20)
    first = api.overfit_result
    api.overfit("X1", "tree", 1.1, 5)
    assert api.overfit_result["xlabel"] == "X1" and first["xlabel"] == "X0"
    assert api.overfit_obj.threshold_ratio == 1.1 and api.overfit_obj.n_bins == 5 and api.overfit_obj.method == "tree"
    figs, _ = new_figures(lambda: api.overfit_perf(figsize=(5, 4)))
    assert len(figs) == 1 and figs[0].axes[0].get_xlabel() == "X1"
    assert tuple(figs[0].get_size_inches()) == (5, 4)
    with pytest.raises(ValueError, match=r"feature 'nope' is not a feature; the features are \['X0'"):
        api.overfit("nope", "histogram", 10, 20)
    assert api.overfit_result["xlabel"] == "X1"


@pytest.mark.parametrize("scope, features", [
    ("All Features", ["X0", "X1", "X2"]),  # X3 is inactive
    ("X2", ["X2"]),
    (["X0", "X1"], ["X0", "X1"]),
])
def test_robustness(reg_exp, scope, features):
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    api.robustness(scope, 0.1)
    assert list(api.robustness_obj) == ["lr", "tree"]
    assert all(obj.features == features for obj in api.robustness_obj.values())
    figs, _ = new_figures(api.robustness_perf)
    assert len(figs) == 1 and lines(figs[0]) == ["lr", "tree"]
    np.testing.assert_allclose(figs[0].axes[0].get_lines()[0].get_xdata(), np.arange(11) * 0.1)
    figs, _ = new_figures(lambda: api.robustness_perf_worst(0.3))
    assert len(figs) == 1 and "Worst 30.0%" in figs[0].axes[0].get_title()


def test_reliability_regression(reg_exp, capsys):
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    api.reliability(0.2)
    assert api.reliability_alpha == 0.2 and list(api.reliability_obj) == ["lr", "tree"]
    assert all(o.reliability.alpha == 0.2 and o.reliability.depth == 7 for o in api.reliability_obj.values())
    figs, _ = new_figures(api.reliability_coverage)
    (ax,) = figs[0].axes
    heights = [p.get_height() for p in ax.patches]
    assert len(figs) == 1 and heights[2:] == [0.8, 0.8]
    assert heights[:2] == [api.reliability_obj[m].reliability.coverage for m in ("lr", "tree")]
    figs, _ = new_figures(api.reliability_bandwidth)
    assert [p.get_height() for p in figs[0].axes[0].patches] == [
        api.reliability_obj[m].reliability.bandwidth for m in ("lr", "tree")]
    figs, _ = new_figures(lambda: api.reliability_perf(10))
    assert figs == [] and "classification models only" in capsys.readouterr().out


def test_reliability_classification(clf_exp, capsys):
    api = CompareAPI(experiment=clf_exp, model=["logit", "dt"])
    api.reliability(0.1)
    figs, _ = new_figures(api.reliability_coverage)
    assert figs == [] and "regression models only" in capsys.readouterr().out
    figs, _ = new_figures(api.reliability_bandwidth)
    rel = [api.reliability_obj[m].reliability for m in ("logit", "dt")]
    assert [p.get_height() for p in figs[0].axes[0].patches] == [r.brier for r in rel] + [
        r.brier_calibrated for r in rel]
    figs, _ = new_figures(lambda: api.reliability_perf(5, target="calibrated"))
    assert len(figs) == 1 and lines(figs[0]) == ["Perfectly calibrated", "logit", "dt"]
    assert len(figs[0].axes[0].get_lines()[1].get_xdata()) <= 5
    figs, _ = new_figures(lambda: api.reliability_perf(np.int64(4), target="original"))
    assert len(figs) == 1 and figs[0].axes[0].get_title() == "Reliability Diagram"
    for bad in (dict(bins=0), dict(bins=2.5), dict(bins=True), dict(bins=10**7), dict(bins=10, target="raw")):
        with pytest.raises(ValueError):
            api.reliability_perf(**bad)


def clear_legend(fig):
    """What a figure's legend touches at a notebook's 72 dpi (within 2 px: a frame flush on a bar's top
    touches it), whether it lies inside its axes (beside them it would widen the picture), and the y ticks shown."""
    fig.set_dpi(72)
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    (ax,) = [a for a in fig.axes if a.get_legend() is not None]
    box = ax.get_legend().get_window_extent(renderer).padded(2)
    touched = [p for a in fig.axes for p in a.patches if p.get_window_extent(renderer).overlaps(box)]
    touched += [line.get_label() for a in fig.axes for line in a.lines
                if line.get_transform().transform_path(line.get_path()).intersects_bbox(box, filled=False)
                or box.count_contains(line.get_transform().transform(line.get_xydata())) > 0]
    inside = ax.get_window_extent(renderer).padded(1).contains(box.x0, box.y0) and \
        ax.get_window_extent(renderer).padded(1).contains(box.x1, box.y1)
    low, high = ax.get_ylim()
    return touched, inside, [t for t in ax.get_yticks().tolist() if low <= t <= high]


@pytest.mark.parametrize("alpha", [0.1, 0.05])
def test_legends_on_a_unit_scale_touch_no_bar(reg_exp, alpha):
    """Bars on a fixed 0-1 scale: the legend touches no bar, inside the axes, the room above it
    made by the axes' top alone, the ticks kept at 0-1."""
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    api.reliability(alpha)
    (fig,), _ = new_figures(api.reliability_coverage)
    accuracy = {"key": "k", "model": "m", "input": None,
                "value": {"bin_edges": np.linspace(0.5, 1, 6), "accuracy": np.array([0.9, 0.95, 1, 1, 1]),
                          "confidence": np.linspace(0.55, 0.95, 5), "count": np.array([5, 9, 20, 30, 40]),
                          "title": "Accuracy"}}
    (perf,), _ = new_figures(lambda: ReliabilityGraph.plot_perf(accuracy))
    for drawn, size in ((fig, [8, 6]), (perf, [8, 9])):
        touched, inside, ticks = clear_legend(drawn)
        assert touched == [] and inside, (touched, inside)
        assert ticks == pytest.approx([0, 0.2, 0.4, 0.6, 0.8, 1.0]) and drawn.get_size_inches().tolist() == size
    plt.close("all")


def test_resilience(reg_exp, capsys):
    api = CompareAPI(experiment=reg_exp, model=["lr", "tree"])
    api.resilience("None")
    assert api.resilience_obj.feature_name == "All Features"  # no immutable feature
    figs, _ = new_figures(api.resilience_perf)
    assert len(figs) == 1 and lines(figs[0]) == ["lr", "tree"]
    figs, _ = new_figures(lambda: api.resilience_psi(0.2))
    assert len(figs) == 1
    figs, result = new_figures(lambda: api.resilience_psi(0.15))
    assert figs == [] and result is None and capsys.readouterr().out == "Alpha is not in alpha_step range.\n"
    api.resilience("X1")
    assert api.resilience_obj.feature_name == "X1"
    with pytest.raises(ValueError, match="feature 'nope' is not a feature"):
        api.resilience("nope")


# ---- end to end ---------------------------------------------------------------------

def shows(record, area):
    return record.kinds(area).count("show")


def areas_of(tree):
    out, stack = [], [tree]
    while stack:
        w = stack.pop(0)
        if isinstance(w, ipywidgets.Output):
            out.append(w)
        stack[:0] = list(getattr(w, "children", ()))
    return out


@pytest.mark.parametrize("which", ["reg", "clf"])
def test_board_end_to_end(reg_exp, clf_exp, output_record, which):
    exp = reg_exp if which == "reg" else clf_exp
    names = list(exp.registered_pipeline)
    board = ModelVersusBoard(exp)
    panel = board.versus_board()
    drops = panel.children[0].children[:3]
    drops[0].value, drops[2].value = names
    panel.children[0].children[-1].click()
    progress_row, frame = [obj for kind, obj in output_record[panel.children[-1]] if kind == "display"]
    toggle, inter_out = frame.children
    tabs = {}
    for name in toggle.options:
        toggle.value = name
        (box,) = [obj for _, obj in output_record[inter_out]]
        tabs[name] = box.children[0]
    assert isinstance(board.compare_api, CompareAPI) and board.compare_api.model == names

    # Every view area of every tab holds exactly one figure, and keeps one after each change.
    def all_drawn():
        for name, tab in tabs.items():
            for area in areas_of(tab):
                assert shows(output_record, area) == 1, (name, output_record[area])

    all_drawn()
    feature, method = tabs["Overfit"].children[0].children[1].children[0], tabs["Overfit"].children[0].children[4].children[0]
    method.value = "Tree slicing"
    feature.value = "X1"
    scope, step, ratio = (tabs["Robustness"].children[0].children[i] for i in (1, 4, 7))
    scope.value, step.value, ratio.value = "X0", 0.05, 0.5
    control = tabs["Reliability"].children[0].children[1]
    control.value = 0.8 if which == "reg" else 5
    feature, ratio = (tabs["Resilience"].children[0].children[i] for i in (2, 6))
    feature.value, ratio.value = "X2", 0.3
    all_drawn()

    twins = [board.accuracy_static_panel(), board.overfit_static_panel("X0", "tree", 1.5, 10),
             board.robustness_static_panel("All Features", 0.1, 0.2), board.reliability_static_panel(0.1, 8),
             board.resilience_static_panel("None", 0.2)]
    assert board.compare_api.model == names  # the unchosen slot was left out
    for twin in twins:
        for area in areas_of(twin):
            assert shows(output_record, area) == 1, output_record[area]


# ---- classifiers of three or more classes ----------------------------------------------

@pytest.fixture(scope="module", params=[
    ("text", ["alpha", "bravo", "charlie"]),
    ("int", [3, 10, 20, 40]),
    ("category", ["a1", "b2", "c3", "d4", "e5", "f6", "g7"]),
], ids=["3 text", "4 int", "7 category"])
def many_class_exp(frame, request):
    kind, labels = request.param
    k = len(labels)
    rng = np.random.default_rng(5)
    idx = np.clip(((frame["X0"].to_numpy() + rng.normal(0, 0.1, len(frame))) * k).astype(int), 0, k - 1)
    target = np.asarray(labels)[idx]
    if kind == "category":
        target = pd.Categorical(target, categories=labels)
    df = frame.drop(columns=["y"]).assign(label=target)
    data = ex.DataSet(df, "label")
    exp = ex.Experiment(data, test_ratio=0.3, random_state=0)
    x, y = data.x[exp.tr_idx], np.ravel(data.y)[exp.tr_idx]
    exp.register_model(LogisticRegression(max_iter=2000).fit(x, y), "logit")
    exp.register_model(DecisionTreeClassifier(max_depth=3, random_state=0).fit(x, y), "dt")
    return exp


def test_accuracy_and_robustness_of_many_classes(many_class_exp):
    from sklearn import metrics
    exp = many_class_exp
    assert len(exp.data.classes) >= 3
    api = CompareAPI(experiment=exp, model=["logit", "dt"])
    api.accuracy()
    res = api.accuracy_obj.res
    x, y = exp.data.x[exp.te_idx], np.ravel(exp.data.y)[exp.te_idx]
    for name in ["logit", "dt"]:
        model = exp.registered_pipeline[name].estimator
        got = res[(res["Model Name"] == name) & (res[" "] == "test")][["ACC", "AUC"]].to_numpy()[0]
        np.testing.assert_allclose(got, [
            metrics.accuracy_score(y, model.predict(x)),
            metrics.roc_auc_score(y, model.predict_proba(x), multi_class="ovr", average="macro",
                                  labels=model.classes_)], rtol=1e-12)
    for metric in ["ACC", "AUC"]:
        figs, _ = new_figures(lambda: api.accuracy_plot(metric))
        assert len(figs) == 1
    api.robustness("All Features", 0.1)
    figs, _ = new_figures(api.robustness_perf)
    assert len(figs) == 1 and lines(figs[0]) == ["logit", "dt"]
    assert figs[0].axes[0].get_ylabel() == "ACC"
    model = exp.registered_pipeline["logit"].estimator
    np.testing.assert_allclose(figs[0].axes[0].get_lines()[0].get_ydata()[0],
                               metrics.accuracy_score(y, model.predict(x)), rtol=1e-12)


def test_reliability_of_many_classes_compares_prediction_sets(many_class_exp):
    exp = many_class_exp
    api = CompareAPI(experiment=exp, model=["logit", "dt"])
    api.reliability(0.2)
    x, y = exp.data.x[exp.te_idx], np.ravel(exp.data.y)[exp.te_idx]
    rel = [api.reliability_obj[m].reliability for m in ("logit", "dt")]
    for name, r in zip(("logit", "dt"), rel):
        # The sets on the test rows as numpy forms them, calibrated on the half of the rows drawn.
        p = exp.registered_pipeline[name].estimator.predict_proba(x)
        cal, held = np.asarray(r.calibration_index), np.asarray(r.holdout_index)
        assert len(cal) == len(y) // 2 and sorted(np.r_[cal, held]) == list(range(len(y)))
        q = np.sort(1 - p[cal, y[cal]])[int(np.ceil((len(cal) + 1) * 0.8)) - 1]
        sets = 1 - p <= q
        assert r.coverage == pytest.approx(sets[held, y[held]].mean(), abs=1e-12)
        assert r.set_size == pytest.approx(sets[held].sum(axis=1).mean(), abs=1e-12)
        assert r.classes == list(exp.data.classes)
    figs, _ = new_figures(api.reliability_coverage)
    assert [p.get_height() for p in figs[0].axes[0].patches] == [r.coverage for r in rel] + [0.8, 0.8]
    figs, _ = new_figures(api.reliability_bandwidth)
    assert figs[0].axes[0].get_title() == "Average Set Size Comparison"
    assert [p.get_height() for p in figs[0].axes[0].patches] == [r.set_size for r in rel]
