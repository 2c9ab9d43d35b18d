"""Resilience and ResidualAnalysis of classifiers of more than two classes: rows ranked by
1 - p(true class), scored by ACC and by AUC one-vs-rest macro, compared with numpy and
scikit-learn on tables of 3, 4 and 7 classes with text, integer and category labels."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, roc_auc_score
from sklearn.svm import LinearSVC

from orvex.diagnoser.residual_analysis import ResidualAnalysis, ResidualGraph
from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceGraph, ResilienceSingle

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
NAMES = ["f0", "f1", "f2", "f3"]


def table(k, kind, n=420, seed=0):
    """Rows of k classes (k - 1 cut points of a noisy first feature), labels of `kind`."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 4))
    x[:, 2] = rng.integers(0, 3, size=n)
    cuts = np.quantile(x[:, 0], np.linspace(0, 1, k + 1)[1:-1])
    codes = np.digitize(x[:, 0] + rng.normal(scale=0.6, size=n), cuts)
    if kind == "text":
        labels = np.array(["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"][:k])
    elif kind == "integer":
        labels = np.array([3, 7, 11, 20, 40, 41, 99][:k])
    else:
        labels = np.array(["low", "mid", "high", "top", "peak", "max", "cap"][:k])
    y = labels[codes]
    if kind == "category":
        y = pd.Series(pd.Categorical(y, categories=list(labels)), name="grade")
    return x, y


def numpy_view(model, x, y):
    """Each row's true-class position, probabilities, residual 1 - p(true) and prediction."""
    proba = model.predict_proba(x)
    truth = np.array([list(model.classes_).index(v) for v in np.asarray(y)])
    residual = 1 - proba[np.arange(len(truth)), truth]
    return truth, proba, residual, model.classes_[proba.argmax(axis=1)]


def worst_rows(residual, alpha):
    """Largest residual first, equal residuals earlier row first."""
    return np.argsort(-residual, kind="stable")[: int(len(residual) * alpha)]


CASES = [(3, "text"), (4, "integer"), (7, "category"), (4, "category"), (7, "text")]


@pytest.fixture(scope="module", params=CASES, ids=[f"{k}-{kind}" for k, kind in CASES])
def fitted(request):
    k, kind = request.param
    x, y = table(k, kind)
    model = LogisticRegression(max_iter=2000).fit(x, np.asarray(y))
    return model, x, y


@pytest.mark.parametrize("alpha", [0.1, 0.35, 1.0])
def test_worst_rows_and_scores_match_numpy_and_sklearn(fitted, alpha):
    model, x, y = fitted
    truth, proba, residual, predicted = numpy_view(model, x, y)
    s = ResilienceSingle(model, alpha=alpha)
    s.fit(x, y)
    np.testing.assert_allclose(s.residual, residual, rtol=0, atol=1e-12)
    worst = worst_rows(s.residual, alpha)  # numpy's order of the very residuals kept
    np.testing.assert_array_equal(s.worst_sample_ind, worst)
    # numpy's selection by its own 1 - p(true): the same residuals (rows may differ only in ties)
    np.testing.assert_allclose(np.sort(residual[worst]), np.sort(residual[worst_rows(residual, alpha)]), atol=1e-12)
    y_arr = np.asarray(y)
    assert s.wsp == pytest.approx(accuracy_score(y_arr[worst], predicted[worst]), abs=1e-12)
    assert s.p == pytest.approx(accuracy_score(y_arr, model.predict(x)), abs=1e-12)
    assert s.p_auc == pytest.approx(roc_auc_score(y_arr, proba, multi_class="ovr", average="macro"), abs=1e-12)
    if len(np.unique(truth[worst])) == len(model.classes_):
        assert s.wsp_auc == pytest.approx(
            roc_auc_score(truth[worst], proba[worst], multi_class="ovr", average="macro"), abs=1e-12)
        assert s.auc_note is None
    else:
        assert np.isnan(s.wsp_auc)
        missing = [c for i, c in enumerate(model.classes_.tolist()) if i not in set(truth[worst])]
        assert repr(missing[0]) in s.auc_note and "AUC (one-vs-rest macro) is left out" in s.auc_note


@pytest.fixture
def shown(monkeypatch):
    figures = []
    monkeypatch.setattr(plt, "show", lambda: figures.append(plt.gcf()))
    return figures


def test_sweep_and_record_name_their_measures(fitted, shown):
    model, x, y = fitted
    truth, proba, residual, predicted = numpy_view(model, x, y)
    sweep = Resilience(model, feature_names=NAMES)
    sweep.fit(x, y)
    rec = sweep.diagnose_perf()
    assert list(rec) == ["purpose", "title", "y_label", "alpha", "performance", "none_performance", "auc",
                         "none_auc", "auc_note"]
    assert rec["y_label"] == "ACC" and rec["alpha"] == RATIOS
    y_arr = np.asarray(y)
    for r, acc, auc in zip(RATIOS, rec["performance"], rec["auc"]):
        worst = sweep.resilience_dict[r].worst_sample_ind
        assert acc == pytest.approx(accuracy_score(y_arr[worst], predicted[worst]), abs=1e-12)
        if len(np.unique(truth[worst])) < len(model.classes_):
            assert np.isnan(auc) and f"{round(r * 100)}%" in rec["auc_note"]
    assert rec["none_auc"] == pytest.approx(roc_auc_score(y_arr, proba, multi_class="ovr"), abs=1e-12)
    assert rec["auc"][-1] == pytest.approx(rec["none_auc"], abs=1e-12)
    assert ResilienceGraph.plot_perf({"value": rec}) is None
    ax = shown[-1].axes[0]
    assert ax.get_ylabel() == "ACC and AUC" and ax.get_legend() is not None
    acc_line, auc_line = ax.lines[:2]
    np.testing.assert_array_equal(acc_line.get_ydata(), rec["performance"])
    np.testing.assert_array_equal(auc_line.get_ydata(), rec["auc"])
    # the shift view's titles name the measure
    shift = sweep.diagnose_single_separated(0.3, "f1", plot_type="density_shift")
    assert set(shift["data"]["resi_type_"]) == {
        f"100% Testing Data: ACC={np.round(sweep.none_performance, 6)}",
        f"30%-WorstSample: ACC={np.round(sweep.res_list[2], 6)}"}
    psi = sweep.diagnose_single_separated(0.3, plot_type="psi")
    assert sorted(psi["x"]) == NAMES and len(psi["y"]) == 4


def test_stratified_selection_is_the_worst_share_of_each_group():
    x, y = table(4, "text")
    model = LogisticRegression(max_iter=2000).fit(x, y)
    _, _, residual, _ = numpy_view(model, x, y)
    s = ResilienceSingle(model, alpha=0.2, feature_names=NAMES)
    s.fit(x, y, feature_name="f2")
    expected = []
    for v in np.unique(x[:, 2]):
        rows = np.where(x[:, 2] == v)[0]
        order = np.argsort(s.residual[rows])[::-1]
        expected.extend(rows[order[: int(len(rows) * 0.2)]].tolist())
    assert s.worst_sample_ind == expected
    np.testing.assert_allclose(s.residual, residual, atol=1e-12)


def test_a_class_missing_from_the_rows_is_said_in_a_sentence(shown):
    x, y = table(5, "text")
    model = GradientBoostingClassifier(n_estimators=20, random_state=0).fit(x, y)
    keep = y != "echo"
    rows = pd.Series(y[keep], name="species")
    sweep = Resilience(model)
    with np.errstate(all="raise"):
        sweep.fit(x[keep], rows)
    rec = sweep.diagnose_perf()
    assert np.all(np.isnan(rec["auc"])) and np.isnan(rec["none_auc"])
    assert rec["auc_note"] == ("species has no row of class 'echo', so the AUC (one-vs-rest macro) of all rows "
                               "is left out")
    ResilienceGraph.plot_perf({"value": rec})
    assert [t.get_text() for t in shown[-1].axes[0].get_legend().get_texts()] == ["ACC", "AUC (one-vs-rest macro)"]
    proba = model.predict_proba(x[keep])
    assert rec["none_performance"] == accuracy_score(y[keep], model.classes_[proba.argmax(axis=1)])


def test_comparison_of_models_of_many_classes(shown):
    x, y = table(3, "integer")
    models = {"lr": LogisticRegression(max_iter=2000).fit(x, y),
              "gb": GradientBoostingClassifier(n_estimators=15, random_state=0).fit(x, y)}
    comp = ResilienceComp(models)
    comp.fit(x, y)
    rec = comp.diagnose_perf()
    assert rec["y_label"] == "ACC" and list(rec["auc"]) == ["lr", "gb"]
    for name, model in models.items():
        _, proba, residual, predicted = numpy_view(model, x, y)
        single = comp.resilience_dict[name][0.5]
        worst = single.worst_sample_ind
        np.testing.assert_array_equal(worst, worst_rows(single.residual, 0.5))
        np.testing.assert_allclose(single.residual, residual, atol=1e-12)
        assert rec["performance"][name][4] == pytest.approx(accuracy_score(y[worst], predicted[worst]), abs=1e-12)
    assert ResilienceGraph.plot_perf({"value": rec}) is None
    legend = [t.get_text() for t in shown[-1].axes[0].get_legend().get_texts()]
    assert legend == ["lr ACC", "lr AUC", "gb ACC", "gb AUC"]
    assert list(comp.diagnose_psi(0.2)["data"].columns) == ["Model Name", "Feature Name", "PSI"]


def test_fit_for_robust_scores_growing_worst_shares_by_acc():
    x, y = table(4, "integer")
    model = LogisticRegression(max_iter=2000).fit(x, y)
    _, _, residual, predicted = numpy_view(model, x, y)
    s = ResilienceSingle(model)
    out = s.fit_for_robust(x, y)
    order = np.argsort(s.residual)[::-1] if hasattr(s, "residual") else np.argsort(residual)[::-1]
    for i, v in enumerate(out, start=1):
        rows = order[: int(len(y) * i * 0.1)]
        assert v == pytest.approx(accuracy_score(y[rows], predicted[rows]), abs=1e-12)
    assert s.p == pytest.approx(accuracy_score(y, predicted), abs=1e-12)


@pytest.mark.parametrize("labels", [("no", "yes"), (0, 1)])
def test_a_two_class_model_without_probabilities_is_refused_in_one_sentence(labels):
    x, y = table(2, "text")
    y = np.where(y == "alpha", labels[0], labels[1])
    with pytest.raises(ValueError, match=r"^Resilience.fit ranks the rows by 1 - p\(true class\) .* "
                                         r"\[" + repr(labels[0]) + ", " + repr(labels[1]) + r"\], but LinearSVC"):
        Resilience(LinearSVC().fit(x, y)).fit(x, y)


def test_two_classes_are_scored_as_before():
    x, y = table(2, "text")
    model = LogisticRegression(max_iter=2000).fit(x, y)
    s = ResilienceSingle(model, alpha=0.3)
    s.fit(x, y)
    prob = model.predict_proba(x)[:, -1]
    np.testing.assert_array_equal(s.residual, np.abs((y == model.classes_[-1]) - prob))
    assert s.score is roc_auc_score and not hasattr(s, "wsp_auc")


def test_class_labels_name_the_codes_a_model_was_fitted_on():
    x, y = table(4, "text")
    codes = pd.Index(["alpha", "bravo", "charlie", "delta"]).get_indexer(y)
    model = LogisticRegression(max_iter=2000).fit(x, codes)
    keep = codes != 3
    sweep = Resilience(model)
    sweep.class_labels = ["alpha", "bravo", "charlie", "delta"]
    sweep.fit(x[keep], codes[keep])
    assert "'delta'" in sweep.diagnose_perf()["auc_note"]
    ra = ResidualAnalysis(model, target_name="species")
    ra.class_labels = ["alpha", "bravo", "charlie", "delta"]
    ra.fit(x, codes)
    assert ra.diagnose_residual("species")["x"].tolist() == y.tolist()


@pytest.mark.parametrize("make, fragment", [
    (lambda: ResilienceSingle(LinearSVC().fit(*table(3, "text"))),
     "ResilienceSingle.fit ranks the rows by 1 - p(true class) and needs the model's probability of each class "
     "['alpha', 'bravo', 'charlie'], but LinearSVC has no predict_proba"),
    (lambda: ResidualAnalysis(LinearSVC().fit(*table(3, "text")), target_name="species"),
     "ResidualAnalysis ranks the rows by 1 - p(true class) and needs the model's probability of each class of "
     "species ['alpha', 'bravo', 'charlie'], but LinearSVC has no predict_proba"),
])
def test_a_model_without_probabilities_is_refused_in_one_sentence(make, fragment):
    x, y = table(3, "text")
    with pytest.raises(ValueError) as refused:
        make().fit(x, y)
    assert str(refused.value) == fragment


def test_an_unknown_class_is_refused_naming_the_target():
    x, y = table(3, "text")
    model = LogisticRegression(max_iter=2000).fit(x, y)
    y2 = y.copy().astype(object)
    y2[5] = "zulu"
    with pytest.raises(ValueError, match=r"^species holds 'zulu' at row 5, which is none of the model's classes "
                                         r"\['alpha', 'bravo', 'charlie'\]$"):
        ResilienceSingle(model).fit(x, pd.Series(y2, name="species"))


# ---------------------------------------------------------------- ResidualAnalysis


def test_residual_analysis_against_features_and_classes(fitted):
    model, x, y = fitted
    truth, proba, residual, predicted = numpy_view(model, x, y)
    obj = ResidualAnalysis(model, feature_names=NAMES, target_name="grade")
    obj.fit(x, y)
    by_feature = obj.diagnose_residual("f1")
    assert list(by_feature) == ["feature_name", "x", "residual", "y_label"]
    np.testing.assert_allclose(by_feature["residual"], residual, atol=1e-12)
    np.testing.assert_array_equal(by_feature["x"], x[:, 1])
    by_pred = obj.diagnose_residual("grade_predict")
    assert by_pred["x"].tolist() == predicted.tolist() and by_pred["classes"] == model.classes_.tolist()
    assert obj.diagnose_residual("grade")["x"].tolist() == np.asarray(y).tolist()


def test_residual_figures_draw_one_box_per_class(monkeypatch):
    x, y = table(4, "text")
    y = y.copy()
    model = LogisticRegression(max_iter=2000).fit(x, y)
    keep = y != "delta"  # a class with no row keeps its place on the axis
    obj = ResidualAnalysis(model, target_name="species")
    obj.fit(x[keep], y[keep])
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(plt.gcf()))
    ResidualGraph.plot_residual({"value": obj.diagnose_residual("species")}, figsize=(6, 4))
    ResidualGraph.plot_residual({"value": obj.diagnose_residual("X0")}, figsize=(6, 4))
    boxes, scatter = (f.axes[0] for f in shown)
    assert [t.get_text() for t in boxes.get_xticklabels()] == ["alpha", "bravo", "charlie", "delta"]
    assert boxes.get_ylabel() == "1 - p(true class)" and boxes.get_xlabel() == "species"
    assert len(boxes.lines) >= 3 * 5  # three boxes drawn (whiskers, caps, medians)
    assert scatter.get_ylabel() == "1 - p(true class)" and len(scatter.collections) == 1
