"""Performance and PerformanceComp on classifiers of three or more classes, against scikit-learn."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
import sklearn.metrics as skm
from sklearn.linear_model import LogisticRegression
from sklearn.svm import LinearSVC
from sklearn.tree import DecisionTreeClassifier

import orvex.diagnoser.score_audit as sa

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

SPECIES = ["alpha", "bravo", "charlie", "delta", "echo"]

# labels, how y is given, whether the test rows lose the last class
CASES = {
    "3 text": (["setosa", "versicolor", "virginica"], "array", False),
    "4 int": ([3, 10, 20, 40], "array", False),
    "7 category": (["a1", "b2", "c3", "d4", "e5", "f6", "g7"], "category", False),
    "5 text, echo missing": (SPECIES, "series", True),
}


def table(labels, given, drop_last, n=700, seed=2):
    rng = np.random.default_rng(seed)
    k = len(labels)
    x = rng.normal(size=(n, 3))
    idx = np.argmax(2 * x[:, :1] * np.arange(k) - 0.4 * np.arange(k) ** 2 + rng.normal(size=(n, k)), axis=1)
    idx[:k] = np.arange(k)  # every class among the training rows
    y = np.asarray(labels, dtype=object if given != "array" else None)[idx]
    if given == "category":
        y = pd.Series(pd.Categorical(y, categories=labels), name="grade")
    elif given == "series":
        y = pd.Series(y, name="species")
    tr = np.arange(n) < 450
    te = ~tr
    if drop_last:
        te &= idx != k - 1
    pick = (lambda rows: y[rows].reset_index(drop=True)) if isinstance(y, pd.Series) else (lambda rows: y[rows])
    return x[tr], pick(tr), x[te], pick(te)


@pytest.fixture(scope="module", params=list(CASES), ids=list(CASES))
def case(request):
    labels, given, drop_last = CASES[request.param]
    tr_x, tr_y, te_x, te_y = table(labels, given, drop_last)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    perf = sa.Performance(model)
    perf.fit(tr_x, tr_y, te_x, te_y)
    return dict(labels=labels, drop_last=drop_last, model=model, perf=perf,
                tr_x=tr_x, tr_y=tr_y, te_x=te_x, te_y=te_y)


def sklearn_row(model, x, y):
    pred, prob = model.predict(x), model.predict_proba(x)
    classes = model.classes_
    present = set(np.unique(np.asarray(y, dtype=object)).tolist()) == set(classes.tolist())
    auc = skm.roc_auc_score(y, prob, multi_class="ovr", average="macro", labels=classes) if present else np.nan
    return [skm.accuracy_score(y, pred), auc, skm.f1_score(y, pred, average="macro", zero_division=0),
            skm.log_loss(y, prob, labels=classes)]


def test_score_table_is_scikit_learns(case):
    perf, model = case["perf"], case["model"]
    assert perf.get_metric() == ["ACC", "AUC", "F1", "LogLoss"]
    table_ = perf.get_scoring()
    assert [row[0] for row in table_] == ["Train", "Test", "Gap"]
    train = sklearn_row(model, case["tr_x"], case["tr_y"])
    test = sklearn_row(model, case["te_x"], case["te_y"])
    np.testing.assert_allclose(table_[0][1:], train, rtol=1e-12)
    np.testing.assert_allclose(table_[1][1:], test, rtol=1e-12)
    np.testing.assert_allclose(table_[2][1:], np.subtract(test, train), rtol=1e-12, atol=1e-15)
    assert np.isnan(table_[1][2]) == case["drop_last"]


def test_show_scoring_displays_the_named_table(case, monkeypatch, capsys):
    shown = []
    monkeypatch.setattr(sa, "display", shown.append)
    perf = case["perf"]
    perf.get_metric()
    perf.get_scoring()
    perf.show_scoring()
    assert list(shown[0].columns) == ["", "ACC", "AUC", "F1", "LogLoss"]
    assert list(shown[0][""]) == ["Train", "Test", "Gap"]
    # a missing AUC says why
    assert capsys.readouterr().out == ("AUC (one class against the rest) is not defined on the test rows: "
                                       "species has no test row of class 'echo'\n" if case["drop_last"] else "")


def test_confusion_matrix_is_k_by_k_with_the_users_labels(case):
    perf, model = case["perf"], case["model"]
    classes = model.classes_
    expected = skm.confusion_matrix(case["te_y"], model.predict(case["te_x"]), labels=classes)
    # A class without a test row keeps its row (empty) and column; its curves in the record are undefined.
    rec = perf.diagnose_plot()
    np.testing.assert_array_equal(rec["confusion_matrix"], expected)
    assert rec["confusion_matrix"].shape == (len(classes), len(classes))
    assert (rec["confusion_matrix"][-1].sum() == 0) == case["drop_last"]
    assert rec["class_labels"] == classes.tolist() == list(rec["fpr"]) == list(rec["recall"])
    assert np.isnan(rec["tpr"][rec["class_labels"][-1]]).all() == case["drop_last"]
    if case["drop_last"]:  # drawn, the curves refuse as plot_all does
        why = "The recall-precision curves (one per class) need a test row of every class: species has no test " \
              "row of class 'echo'"
        assert rec["undefined_curves"] == why
        with pytest.raises(ValueError) as refused:
            sa.AccuracyGraph.plot_accuracy(rec)
        assert str(refused.value) == why and plt.get_fignums() == []
    else:
        assert "undefined_curves" not in rec
    before = set(plt.get_fignums())
    perf.confusion_matrix()
    fig = plt.figure(max(set(plt.get_fignums()) - before))
    ax = fig.axes[0]
    np.testing.assert_array_equal(ax.images[0].get_array(), expected)
    assert [t.get_text() for t in ax.get_xticklabels()] == [str(c) for c in classes]
    assert [t.get_text() for t in ax.get_yticklabels()] == [str(c) for c in classes]


@pytest.mark.parametrize("view, fn, xy", [
    ("roc_plot", skm.roc_curve, (0, 1)),
    ("rpc_plot", skm.precision_recall_curve, (1, 0)),
])
def test_curves_one_line_per_class(case, view, fn, xy):
    perf, model = case["perf"], case["model"]
    if case["drop_last"]:
        what = "ROC" if view == "roc_plot" else "recall-precision"
        with pytest.raises(ValueError) as refused:
            getattr(perf, view)()
        assert str(refused.value) == (f"The {what} curves (one per class) need a test row of every class: "
                                      "species has no test row of class 'echo'")
        assert plt.get_fignums() == []
        return
    getattr(perf, view)()
    ax = plt.gcf().axes[0]
    classes = model.classes_
    prob = model.predict_proba(case["te_x"])
    lines = ax.get_lines()
    assert len(lines) == len(classes)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [str(c) for c in classes]
    y = np.asarray(case["te_y"], dtype=object)
    for j, (line, c) in enumerate(zip(lines, classes)):
        curve = fn(y == c, prob[:, j])
        np.testing.assert_allclose(line.get_xdata(), curve[xy[0]])
        np.testing.assert_allclose(line.get_ydata(), curve[xy[1]])


def test_three_panel_figure(case):
    perf, model = case["perf"], case["model"]
    if case["drop_last"]:
        with pytest.raises(ValueError, match="species has no test row of class 'echo'$"):
            perf.plot_all()
        return
    perf.plot_all()
    fig = plt.gcf()
    assert len(fig.axes) == 3
    by_title = {ax.get_title(): ax for ax in fig.axes}
    names = [str(c) for c in model.classes_]
    for title in ["Recall-Precision Curve", "ROC Curve"]:
        assert [t.get_text() for t in by_title[title].get_legend().get_texts()] == names
        assert len(by_title[title].get_lines()) == len(names)
    assert [t.get_text() for t in by_title[""].get_xticklabels()] == names


def test_error_per_row_is_the_wrong_class(case):
    perf, model = case["perf"], case["model"]
    train, test = perf.get_squared_error()
    np.testing.assert_array_equal(test, (model.predict(case["te_x"]) != np.asarray(case["te_y"])).astype(float))
    np.testing.assert_array_equal(train, (model.predict(case["tr_x"]) != np.asarray(case["tr_y"])).astype(float))


def test_comparison_scores_acc_and_auc(case):
    models = {"logit": case["model"],
              "tree": DecisionTreeClassifier(max_depth=3, random_state=0).fit(case["tr_x"], case["tr_y"])}
    comp = sa.PerformanceComp(models)
    comp.fit(case["tr_x"], case["tr_y"], case["te_x"], case["te_y"])
    assert (comp.metric1, comp.metric2) == ("ACC", "AUC")
    for name, model in models.items():
        rows = comp.res[comp.res["Model Name"] == name]
        for split, x, y in [("train", case["tr_x"], case["tr_y"]), ("test", case["te_x"], case["te_y"])]:
            got = rows[rows[" "] == split][["ACC", "AUC"]].to_numpy()[0]
            np.testing.assert_allclose(got, sklearn_row(model, x, y)[:2], rtol=1e-12)
    se = comp.get_squared_error()
    assert set(se["Squared Error"]) <= {0.0, 1.0}
    comp.plot()
    assert len(plt.gcf().axes) == 2


def test_class_labels_name_the_codes_a_model_was_fitted_on():
    tr_x, tr_y, te_x, te_y = table(SPECIES, "series", True)
    codes = {c: i for i, c in enumerate(SPECIES)}
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y.map(codes))
    perf = sa.Performance(model)
    perf.class_labels, perf.target_name = SPECIES, "species"
    perf.fit(tr_x, tr_y.map(codes).to_numpy(), te_x, te_y.map(codes).to_numpy())
    with pytest.raises(ValueError, match="^The ROC curves .*: species has no test row of class 'echo'$"):
        perf.roc_plot()
    perf.confusion_matrix()
    assert [t.get_text() for t in plt.gcf().axes[0].get_xticklabels()] == SPECIES


def test_two_missing_classes_are_named_together():
    tr_x, tr_y, te_x, te_y = table([1, 2, 3, 4], "array", False)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    keep = te_y <= 2
    perf = sa.Performance(model)
    perf.fit(tr_x, tr_y, te_x[keep], te_y[keep])
    with pytest.raises(ValueError) as refused:
        perf.roc_plot()
    assert str(refused.value) == ("The ROC curves (one per class) need a test row of every class: "
                                  "there is no test row of classes 3, 4")


def test_a_model_without_probabilities_is_refused_in_a_sentence():
    tr_x, tr_y, te_x, te_y = table(SPECIES, "series", False)
    perf = sa.Performance(LinearSVC().fit(tr_x, tr_y))
    with pytest.raises(TypeError) as refused:
        perf.fit(tr_x, tr_y, te_x, te_y)
    assert str(refused.value) == ("AUC and LogLoss need the model's probability of each class of species "
                                  "['alpha', 'bravo', 'charlie', 'delta', 'echo'], but LinearSVC has no predict_proba")


def test_comparison_says_once_why_the_test_auc_is_missing(capsys):
    tr_x, tr_y, te_x, te_y = table(SPECIES, "series", True)
    codes = {c: i for i, c in enumerate(SPECIES)}
    tr_codes, te_codes = tr_y.map(codes).to_numpy(), te_y.map(codes).to_numpy()
    models = {"logit": LogisticRegression(max_iter=2000).fit(tr_x, tr_codes),
              "tree": DecisionTreeClassifier(max_depth=3, random_state=0).fit(tr_x, tr_codes)}
    comp = sa.PerformanceComp(models)
    comp.class_labels, comp.target_name = SPECIES, "species"
    comp.fit(tr_x, tr_codes, te_x, te_codes)
    assert comp.res[comp.res[" "] == "test"]["AUC"].isna().all()
    note = "AUC (one class against the rest) is not defined on the test rows: species has no test row of class 'echo'"
    rec = comp.diagnose_metric("AUC")
    assert rec["notes"] == [note] and "notes" not in comp.diagnose_metric("ACC")
    capsys.readouterr()
    sa.AccuracyGraph.plot_metric({"value": rec})
    assert capsys.readouterr().out == note + "\n"
