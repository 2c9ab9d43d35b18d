"""Accuracy evaluation: Performance, PerformanceComp and AccuracyGraph."""
import collections
import inspect
import types
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
import sklearn.metrics as skm
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor

import orvex.diagnoser.score_audit as sa

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class NoTask(BaseEstimator):
    """Predicts, but is neither a regressor nor a classifier."""

    def predict(self, x):
        return np.zeros(len(x))


class FailingLogit(LogisticRegression):
    """Fails in predict on inputs of a given row count."""

    fail_rows = None

    def predict(self, X):
        if len(X) == self.fail_rows:
            raise RuntimeError("predict failed")
        return super().predict(X)


def split(x, y, n):
    return x[:n], y[:n], x[n:], y[n:]


@pytest.fixture(scope="module")
def reg():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(160, 3))
    y = x @ np.array([1.0, -2.0, 0.5]) + 0.3 * rng.normal(size=160)
    tr_x, tr_y, te_x, te_y = split(x, y, 100)
    return LinearRegression().fit(tr_x, tr_y), tr_x, tr_y, te_x, te_y


def make_clf(labels, n=240, seed=1, cls=LogisticRegression):
    rng = np.random.default_rng(seed)
    k = len(labels)
    x = rng.normal(size=(n, 3))
    idx = np.argmax(3 * x[:, :1] * np.arange(k) - np.arange(k) ** 2 + rng.normal(size=(n, k)), axis=1)
    y = np.asarray(labels)[idx]
    tr_x, tr_y, te_x, te_y = split(x, y, 160)
    return cls().fit(tr_x, tr_y), tr_x, tr_y, te_x, te_y


@pytest.fixture(scope="module")
def clf():
    return make_clf([0, 1])


@pytest.fixture(scope="module")
def multi():
    return make_clf([0, 1, 2])


def fitted(data):
    model, tr_x, tr_y, te_x, te_y = data
    p = sa.Performance(model)
    p.fit(tr_x, tr_y, te_x, te_y)
    return p


def texts(ax):
    return [t.get_text() for t in ax.texts]


# ---------------------------------------------------------------- module frame

def test_module_binds_libraries_then_classes_in_order():
    import IPython.display
    import matplotlib.lines
    import matplotlib.pylab
    import seaborn
    import sklearn.base

    names = ["np", "plt", "mean_squared_error", "mean_absolute_error", "r2_score", "roc_auc_score",
             "precision_recall_curve", "roc_curve", "confusion_matrix", "accuracy_score", "precision_score",
             "recall_score", "f1_score", "log_loss", "pd", "sns", "display", "is_regressor", "is_classifier", "Line2D",
             "Performance", "PerformanceComp", "AccuracyGraph"]
    keys = list(vars(sa))
    assert [k for k in keys if k in names] == names
    assert sa.np is np and sa.pd is pd and sa.sns is seaborn
    assert sa.plt is matplotlib.pylab
    assert sa.confusion_matrix is skm.confusion_matrix and sa.roc_auc_score is skm.roc_auc_score
    assert sa.display is IPython.display.display
    assert sa.is_regressor is sklearn.base.is_regressor
    assert sa.Line2D is matplotlib.lines.Line2D


def test_signatures_and_static_graph_functions():
    sigs = {
        sa.Performance: ["(estimator)", {
            "fit": "(self, train_x, train_y, test_x, test_y)", "show": "(self)", "get_metric": "(self)",
            "get_scoring": "(self)", "get_squared_error": "(self)", "show_scoring": "(self)",
            "plot_all": "(self, figsize=(18, 6))", "diagnose_plot": "(self)",
            "confusion_matrix": "(self, figsize=(6, 6))", "rpc_plot": "(self, figsize=(8, 6))",
            "roc_plot": "(self, figsize=(8, 6))"}],
        sa.PerformanceComp: ["(estimator)", {
            "fit": "(self, train_x, train_y, test_x, test_y)", "diagnose_metric": "(self, metric)",
            "get_squared_error": "(self)", "plot": "(self, figsize=(16, 6))",
            "plot_metric": "(self, metric, figsize=(8, 6))"}],
    }
    for cls, (ctor, methods) in sigs.items():
        assert str(inspect.signature(cls)) == ctor
        assert [m for m in vars(cls) if m in methods] == list(methods)
        for name, sig in methods.items():
            assert str(inspect.signature(getattr(cls, name))) == sig
    for name, sig in [("plot_accuracy", "(diagnose_result, figsize=(18, 6))"),
                      ("plot_metric", "(compare_result, figsize=(8, 6))")]:
        assert isinstance(vars(sa.AccuracyGraph)[name], staticmethod)
        assert str(inspect.signature(getattr(sa.AccuracyGraph, name))) == sig
    assert sa.Performance.__bases__ == (object,)


# ---------------------------------------------------------------- Performance.fit and metrics

def test_regressor_fit_keeps_callers_objects_and_predictions(reg):
    model, tr_x, tr_y, te_x, te_y = reg
    p = sa.Performance(model)
    assert list(vars(p)) == ["estimator"]
    assert p.fit(tr_x, tr_y, te_x, te_y) is None
    assert p.train_x is tr_x and p.train_y is tr_y and p.test_x is te_x and p.test_y is te_y
    np.testing.assert_array_equal(p.pred, model.predict(te_x))
    np.testing.assert_array_equal(p.pred_train, model.predict(tr_x))
    assert not hasattr(p, "pred_prob") and not hasattr(p, "pred_prob_train")
    first, second = p.get_metric(), p.get_metric()
    assert first == second == ["MSE", "MAE", "R2"] and first is not second
    assert second is p.metrics_list


@pytest.mark.parametrize("data", ["clf", "multi"])
def test_classifier_fit_keeps_last_probability_column(data, request):
    model, tr_x, tr_y, te_x, te_y = request.getfixturevalue(data)
    p = fitted((model, tr_x, tr_y, te_x, te_y))
    # A model of more classes keeps every column: its scores take one per class.
    columns = slice(None) if data == "multi" else -1
    np.testing.assert_array_equal(p.pred_prob, model.predict_proba(te_x)[:, columns])
    np.testing.assert_array_equal(p.pred_prob_train, model.predict_proba(tr_x)[:, columns])
    np.testing.assert_array_equal(p.pred, model.predict(te_x))
    assert p.get_metric() == (["ACC", "AUC", "F1", "LogLoss"] if data == "multi"
                              else ["ACC", "AUC", "Recall", "Precision", "F1"])


def test_regressor_score_table_equals_scikit_learn(reg):
    model, tr_x, tr_y, te_x, te_y = reg
    p = fitted(reg)
    table = p.get_scoring()
    assert table is p.scoring
    expect = {}
    for label, y, x in [("Train", tr_y, tr_x), ("Test", te_y, te_x)]:
        pred = model.predict(x)
        expect[label] = [skm.mean_squared_error(y, pred), skm.mean_absolute_error(y, pred), skm.r2_score(y, pred)]
    assert table[0] == ["Train"] + expect["Train"]
    assert table[1] == ["Test"] + expect["Test"]
    assert table[2] == ["Gap"] + [t - r for t, r in zip(expect["Test"], expect["Train"])]
    again = p.get_scoring()
    assert again == table and again is not table


def test_exact_regressor_gives_zero_errors():
    x = np.arange(20.0).reshape(10, 2)
    y = x[:, 0] * 2 + 1
    p = sa.Performance(LinearRegression().fit(x, y))
    p.fit(x, y.reshape(-1, 1), x[:4], y[:4])
    train, test = p.get_squared_error()
    assert train.shape == (10,) and test.shape == (4,)
    np.testing.assert_allclose(train, 0, atol=1e-20)
    assert p.get_scoring()[0][1:] == pytest.approx([0.0, 0.0, 1.0])


def test_binary_score_table_equals_scikit_learn(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    p = fitted(clf)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = p.get_scoring()
    pred, prob = model.predict(te_x), model.predict_proba(te_x)[:, 1]
    assert table[1] == ["Test", skm.accuracy_score(te_y, pred), skm.roc_auc_score(te_y, prob),
                        skm.recall_score(te_y, pred), skm.precision_score(te_y, pred), skm.f1_score(te_y, pred)]
    # The AUC is the only entry computed from the probabilities.
    p.pred_prob = 1 - p.pred_prob
    changed = p.get_scoring()
    assert [i for i in range(1, 6) if changed[1][i] != table[1][i]] == [2]
    assert changed[0] == table[0]


@pytest.mark.parametrize("labels", [[1, 2], ["no", "yes"], [-3, 7]])
def test_positive_class_is_the_models_last_class(labels):
    data = make_clf(labels)
    model, tr_x, tr_y, te_x, te_y = data
    pos = model.classes_[-1]
    p = fitted(data)
    pred, prob = model.predict(te_x), model.predict_proba(te_x)[:, -1]
    table = p.get_scoring()
    assert table[1][2:] == [skm.roc_auc_score(te_y == pos, prob), skm.recall_score(te_y, pred, pos_label=pos),
                            skm.precision_score(te_y, pred, pos_label=pos), skm.f1_score(te_y, pred, pos_label=pos)]
    rec = p.diagnose_plot()
    precision, recall, _ = skm.precision_recall_curve(te_y, prob, pos_label=pos)
    fpr, tpr, _ = skm.roc_curve(te_y, prob, pos_label=pos)
    for key, want in [("precision", precision), ("recall", recall), ("fpr", fpr), ("tpr", tpr)]:
        np.testing.assert_array_equal(rec[key], want)
    # A good model ranks its own positive class high.
    assert table[1][2] > 0.7


@pytest.mark.parametrize("k", [2, 4])
def test_unsigned_labels_beyond_the_signed_range_are_class_labels(k):
    labels = np.array([2**63 + 5 + 3 * i for i in range(k)], dtype=np.uint64)
    data = make_clf(labels)
    model, tr_x, tr_y, te_x, te_y = data
    assert te_y.dtype == np.uint64
    p = fitted(data)
    table = p.get_scoring()
    assert table[1][1] == skm.accuracy_score(te_y, model.predict(te_x))
    matrix = p.diagnose_plot()["confusion_matrix"]
    np.testing.assert_array_equal(matrix, skm.confusion_matrix(te_y, model.predict(te_x), labels=model.classes_))
    p.show_scoring()


def test_unordered_classes_score_the_last_class():
    model, tr_x, tr_y, te_x, te_y = make_clf([0, 1])
    model.classes_ = model.classes_[::-1].copy()
    model.coef_, model.intercept_ = -model.coef_, -model.intercept_
    p = fitted((model, tr_x, tr_y, te_x, te_y))
    prob = model.predict_proba(te_x)[:, -1]  # probability of class 0 now
    assert p.get_scoring()[1][2] == skm.roc_auc_score(te_y == 0, prob) > 0.7


@pytest.mark.parametrize("case, match", [
    ("test label the model does not know", r"^test_y holds 2 at row 0, which is none of the model's classes \[0, 1\]$"),
    ("NaN in the test responses", r"^test_y holds 1 missing value \(NaN, None or NA\), the first at row 3;"),
])
def test_refused_scores_raise_the_library_error_and_keep_the_last_table(reg, clf, case, match):
    # A label the model does not know, or a missing response, is refused where it enters; the
    # earlier fit stands.
    model, tr_x, tr_y, te_x, te_y = clf if case == "test label the model does not know" else reg
    p = fitted((model, tr_x, tr_y, te_x, te_y))
    kept = p.get_scoring()
    bad_y = te_y.copy()
    if case == "test label the model does not know":
        bad_y[:5] = 2
    else:
        bad_y[3] = np.nan
    with pytest.raises(ValueError, match=match):
        p.fit(tr_x, tr_y, te_x, bad_y)
    assert p.get_scoring() == kept


def test_neither_regressor_nor_classifier_is_a_type_error_at_fit():
    p = sa.Performance(NoTask())
    x = np.zeros((5, 2))
    with pytest.raises(TypeError, match="regressor or a classifier.*NoTask"):
        p.fit(x, np.zeros(5), x, np.zeros(5))
    assert list(vars(p)) == ["estimator"]
    for method in ("get_metric", "get_scoring"):
        with pytest.raises(TypeError, match="regressor or a classifier"):
            getattr(p, method)()


def test_failed_fit_leaves_the_earlier_state_whole(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    flaky = FailingLogit().fit(tr_x, tr_y)
    p = fitted((flaky, tr_x, tr_y, te_x, te_y))
    before = dict(vars(p))
    # predict on the training rows fails after three predictions of the new call succeeded
    flaky.fail_rows = 50
    with pytest.raises(RuntimeError, match="predict failed"):
        p.fit(tr_x[:50], tr_y[:50], te_x[:30], te_y[:30])
    assert vars(p).keys() == before.keys()
    assert all(vars(p)[k] is v for k, v in before.items())
    # A size mismatch is refused at the door, before anything is predicted or stored.
    with pytest.raises(ValueError, match="test_y has %d values but test_x has %d rows" % (len(te_y) - 1, len(te_x))):
        p.fit(tr_x, tr_y, te_x, te_y[:-1])
    assert all(vars(p)[k] is v for k, v in before.items())


def test_refit_with_a_regressor_drops_stale_probabilities(reg, clf):
    p = fitted(clf)
    p.estimator = reg[0]
    p.fit(*reg[1:])
    assert not hasattr(p, "pred_prob") and not hasattr(p, "pred_prob_train")


def test_caller_changes_to_test_y_show_in_scores(reg):
    model, tr_x, tr_y, te_x, te_y = reg
    y = te_y.copy()
    p = sa.Performance(model)
    p.fit(tr_x, tr_y, te_x, y)
    before = p.get_scoring()[1][1]
    y += 1.0
    assert p.get_scoring()[1][1] != before
    np.testing.assert_allclose(p.get_squared_error()[1], (model.predict(te_x) - y) ** 2)


@pytest.mark.parametrize("labels, dtype", [([0, 1], None), (["no", "yes"], None), ([0, 1], np.uint8),
                                           ([False, True], None)])
def test_classifier_squared_errors_mark_wrong_classes(labels, dtype):
    model, tr_x, tr_y, te_x, te_y = make_clf(labels)
    if dtype is not None:
        tr_y, te_y = tr_y.astype(dtype), te_y.astype(dtype)
        model.fit(tr_x, tr_y)
    p = fitted((model, tr_x, tr_y, te_x, te_y))
    train, test = p.get_squared_error()
    np.testing.assert_array_equal(test, (model.predict(te_x) != te_y).astype(float))
    np.testing.assert_array_equal(train, (model.predict(tr_x) != tr_y).astype(float))


@pytest.mark.parametrize("data, names", [("reg", ["MSE", "MAE", "R2"]),
                                         ("clf", ["ACC", "AUC", "Recall", "Precision", "F1"]),
                                         ("multi", ["ACC", "AUC", "F1", "LogLoss"])])
def test_show_scoring_displays_the_table(data, names, request, monkeypatch):
    shown = []
    monkeypatch.setattr(sa, "display", shown.append)
    with pytest.raises(AttributeError, match=r"^This Performance is not fitted yet; call fit first\.$"):
        sa.Performance(request.getfixturevalue(data)[0]).show_scoring()
    p = fitted(request.getfixturevalue(data))
    with pytest.raises(AttributeError, match=r"^show_scoring shows the score table that get_scoring makes: "
                                             r"call get_scoring\(\) first$"):
        p.show_scoring()
    assert shown == []
    table = p.get_scoring()
    assert p.show_scoring() is None  # headed by the task's metric names, whether get_metric ran or not
    p.get_metric()
    assert p.show_scoring() is None
    for df in shown:
        assert list(df.columns) == ["", *names]
        assert list(df[""]) == ["Train", "Test", "Gap"] and list(df.index) == [0, 1, 2]
        assert df.iloc[:, 1:].to_numpy().tolist() == [row[1:] for row in table]
    assert len(shown) == 2


def test_show_scores_and_draws_only_for_classifiers(reg, clf):
    p = fitted(reg)
    assert p.show() is None and len(p.scoring) == 3
    assert plt.get_fignums() == []
    c = fitted(clf)
    c.show()
    assert len(c.scoring[0]) == 6
    (num,) = plt.get_fignums()
    assert tuple(plt.figure(num).get_size_inches()) == (18, 6)


def test_methods_before_fit_fail_on_the_missing_attribute(clf):
    p = sa.Performance(clf[0])
    for method in ("get_scoring", "get_squared_error", "diagnose_plot", "plot_all", "confusion_matrix",
                   "rpc_plot", "roc_plot"):
        with pytest.raises(AttributeError):
            getattr(p, method)()
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- curves and figures

def test_curve_record(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    p = fitted(clf)
    before = set(vars(p))
    rec, again = p.diagnose_plot(), p.diagnose_plot()
    assert list(rec) == ["precision", "recall", "fpr", "tpr", "confusion_matrix"]
    assert rec is not again and set(vars(p)) == before
    prob = model.predict_proba(te_x)[:, 1]
    precision, recall, _ = skm.precision_recall_curve(te_y, prob)
    fpr, tpr, _ = skm.roc_curve(te_y, prob, pos_label=1)
    for key, want in [("precision", precision), ("recall", recall), ("fpr", fpr), ("tpr", tpr),
                      ("confusion_matrix", skm.confusion_matrix(te_y, model.predict(te_x)))]:
        np.testing.assert_array_equal(rec[key], want)


def check_three_panel(fig, rec, size=(18, 6)):
    assert tuple(fig.get_size_inches()) == size
    mat_ax, roc_ax, pr_ax = sorted(fig.axes, key=lambda a: a.get_position().x0)
    assert (pr_ax.get_title(), pr_ax.get_xlabel(), pr_ax.get_ylabel()) == ("Recall-Precision Curve", "Recall",
                                                                           "Precision")
    assert (roc_ax.get_title(), roc_ax.get_xlabel(), roc_ax.get_ylabel()) == ("ROC Curve", "FPR", "TPR")
    assert (mat_ax.get_title(), mat_ax.get_xlabel(), mat_ax.get_ylabel()) == ("", "Predicted label", "True label")
    for ax in (pr_ax, roc_ax):
        assert ax.get_xlim() == (0, 1) and ax.get_ylim() == (0, 1) and ax.get_aspect() == 1
        assert ax.title.get_fontsize() == 15 and ax.xaxis.label.get_fontsize() == 12
    np.testing.assert_array_equal(pr_ax.lines[0].get_xdata(), rec["recall"])
    np.testing.assert_array_equal(roc_ax.lines[0].get_ydata(), rec["tpr"])
    mat = rec["confusion_matrix"]
    np.testing.assert_array_equal(mat_ax.images[0].get_array(), mat)
    cells = {t.get_position(): t.get_text() for t in mat_ax.texts}
    assert cells == {(j, i): str(mat[i, j]) for i in range(2) for j in range(2)}


def test_plot_all_and_plot_accuracy_draw_the_same_figure(clf):
    p = fitted(clf)
    rec = p.diagnose_plot()
    assert p.plot_all() is None
    envelope = {"key": "accuracy_plot", "model": "m", "input": None, "value": dict(rec, extra=1)}
    assert sa.AccuracyGraph.plot_accuracy(envelope) is None
    sa.AccuracyGraph.plot_accuracy(envelope, figsize=(8, 6))
    first, second, third = (plt.figure(n) for n in plt.get_fignums())
    check_three_panel(first, rec)
    check_three_panel(second, rec)
    check_three_panel(third, rec, (8, 6))


@pytest.mark.parametrize("missing", ["value", "precision", "fpr", "confusion_matrix"])
def test_plot_accuracy_missing_entry_leaves_no_figure(clf, missing):
    rec = fitted(clf).diagnose_plot()
    envelope = {"value": rec}
    if missing == "value":
        envelope = {"model": "m"}
    else:
        del rec[missing]
    with pytest.raises(KeyError, match=missing):
        sa.AccuracyGraph.plot_accuracy(envelope)
    assert plt.get_fignums() == []


def test_drawing_error_closes_the_new_figure(clf, monkeypatch):
    p = fitted(clf)
    plt.figure()
    kept = plt.get_fignums()

    def broken(*args, **kwargs):
        raise RuntimeError("layout failed")

    monkeypatch.setattr(sa.plt, "tight_layout", broken)
    for call in (p.plot_all, p.confusion_matrix, p.rpc_plot, p.roc_plot):
        with pytest.raises(RuntimeError, match="layout failed"):
            call()
        assert plt.get_fignums() == kept


def test_confusion_matrix_draws_into_its_own_figure(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    p = fitted(clf)
    other = plt.figure()  # figure number 1 is taken by someone else
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the layout fits it: no word from matplotlib
        assert p.confusion_matrix() is None
    assert other.axes == []
    fig = plt.figure(plt.get_fignums()[-1])
    assert tuple(fig.get_size_inches()) == (6, 6)
    (ax,) = fig.axes
    mat = skm.confusion_matrix(te_y, model.predict(te_x))
    np.testing.assert_array_equal(ax.images[0].get_array(), mat)
    cells = {t.get_position(): t.get_text() for t in ax.texts}
    assert cells == {(j, i): str(mat[i, j]) for i in range(2) for j in range(2)}
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Predicted label", "True label")
    assert all(t.get_color() == "white" and t.get_fontsize() == 15 for t in ax.texts)


def test_confusion_matrix_of_a_multiclass_model(multi):
    p = fitted(multi)
    p.confusion_matrix(figsize=(5, 5))
    (ax,) = plt.gcf().axes
    assert len(ax.texts) == 9 and tuple(plt.gcf().get_size_inches()) == (5, 5)


@pytest.mark.parametrize("method, title, xlabel, ylabel, xkey, ykey", [
    ("rpc_plot", "Recall-Precision Curve", "Recall", "Precision", "recall", "precision"),
    ("roc_plot", "ROC Curve", "FPR", "TPR", "fpr", "tpr"),
])
def test_single_curve_figures(clf, method, title, xlabel, ylabel, xkey, ykey):
    p = fitted(clf)
    rec = p.diagnose_plot()
    assert getattr(p, method)() is None
    getattr(p, method)(figsize=(4, 3))
    first, second = (plt.figure(n) for n in plt.get_fignums())
    assert tuple(first.get_size_inches()) == (8, 6) and tuple(second.get_size_inches()) == (4, 3)
    (ax,) = first.axes
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (title, xlabel, ylabel)
    assert ax.xaxis.label.get_fontsize() == 10
    np.testing.assert_array_equal(ax.lines[0].get_xdata(), rec[xkey])
    np.testing.assert_array_equal(ax.lines[0].get_ydata(), rec[ykey])


def test_curves_of_a_regressor_fail_before_drawing(reg):
    p = fitted(reg)
    for method in ("diagnose_plot", "plot_all", "rpc_plot", "roc_plot"):
        with pytest.raises(AttributeError, match="pred_prob"):
            getattr(p, method)()
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- PerformanceComp

@pytest.fixture(scope="module")
def regs(reg):
    model, tr_x, tr_y, te_x, te_y = reg
    tree = DecisionTreeRegressor(max_depth=2, random_state=0).fit(tr_x, tr_y)
    return {"lin": model, "tree": tree}, tr_x, tr_y, te_x, te_y


def fitted_comp(models, *data):
    c = sa.PerformanceComp(models)
    c.fit(*data)
    return c


def test_comparison_of_regressors(regs):
    models, tr_x, tr_y, te_x, te_y = regs
    c = sa.PerformanceComp(models)
    assert list(vars(c)) == ["estimator"] and c.estimator is models
    assert c.fit(tr_x, tr_y, te_x, te_y) is None
    assert (c.metric1, c.metric2) == ("MSE", "R2")
    res = c.res
    assert list(res.columns) == ["Model Name", " ", "MSE", "R2"]
    assert list(res["Model Name"]) == ["lin", "lin", "tree", "tree"]
    assert list(res[" "]) == ["train", "test"] * 2 and list(res.index) == [0, 1, 2, 3]
    assert res["MSE"].dtype == np.float64 and res["R2"].dtype == np.float64
    for i, (name, model) in enumerate(models.items()):
        table = fitted((model, tr_x, tr_y, te_x, te_y)).get_scoring()
        assert list(res.loc[2 * i, ["MSE", "R2"]]) == [table[0][1], table[0][3]]
        assert list(res.loc[2 * i + 1, ["MSE", "R2"]]) == [table[1][1], table[1][3]]
    se = c.squared_error
    assert list(se.columns) == ["Model Name", "type_", "Squared Error"]
    n_tr, n_te = len(tr_y), len(te_y)
    assert len(se) == 2 * (n_tr + n_te) and list(se.index) == list(range(len(se)))
    tree_rows = se.iloc[n_tr + n_te:]
    assert list(tree_rows["type_"]) == ["train"] * n_tr + ["test"] * n_te
    np.testing.assert_array_equal(tree_rows["Squared Error"].to_numpy()[n_tr:],
                                  (models["tree"].predict(te_x) - te_y) ** 2)
    assert c.get_squared_error() is se
    rec = c.diagnose_metric("anything")
    assert list(rec) == ["metric", "data", "se"] and rec["metric"] == "anything"
    assert rec["data"] is c.res and rec["se"] is se


def test_comparison_of_classifiers_with_one_model(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    c = fitted_comp({"logit": model}, tr_x, tr_y, te_x, te_y)
    assert list(c.res.columns) == ["Model Name", " ", "ACC", "AUC"] and len(c.res) == 2
    table = fitted(clf).get_scoring()
    assert list(c.res["AUC"]) == [table[0][2], table[1][2]]
    assert len(c.squared_error) == len(tr_y) + len(te_y)


def test_comparison_with_per_model_data_follows_the_model_order(reg):
    model, tr_x, tr_y, te_x, te_y = reg
    small = LinearRegression().fit(tr_x[:, :2], tr_y)
    models = {"full": model, 7: small}
    data = [{7: d[:, :2] if d.ndim == 2 else d, "full": d} for d in (tr_x, tr_y, te_x, te_y)]
    c = fitted_comp(models, *data)
    assert list(c.res["Model Name"]) == ["full", "full", 7, 7]
    assert list(dict.fromkeys(c.squared_error["Model Name"])) == ["full", "7"]
    assert c.res.loc[3, "MSE"] == skm.mean_squared_error(te_y, small.predict(te_x[:, :2]))


_echo_seen = []


class _Echo(LinearRegression):
    # Defined at module level, so it pickles: its state is readable, and what the comparison
    # keeps is checked without predicting again.
    def predict(self, X):
        _echo_seen.append(X)
        return np.zeros(2)


def test_ordered_dict_data_is_shared():
    seen = _echo_seen
    seen.clear()
    shared = collections.OrderedDict(a=1, b=2)
    y = np.array([0.0, 1.0])
    fitted_comp({"a": _Echo(), "b": _Echo()}, shared, y, shared, y)
    assert len(seen) == 4 and all(s is shared for s in seen)


@pytest.mark.parametrize("models, error, match", [
    ({}, ValueError, "at least one model"),
    (None, TypeError, "dict of model name"),
    ({"a": LinearRegression(), "b": NoTask()}, TypeError, "model 'b' needs a regressor or a classifier"),
    ({"a": LinearRegression(), "b": LogisticRegression()}, ValueError,
     "one task type: 'b' is a classifier, 'a' a regressor"),
])
def test_comparison_refuses_bad_model_sets(reg, models, error, match):
    c = sa.PerformanceComp(models)
    with pytest.raises(error, match=match):
        c.fit(*reg[1:])
    assert list(vars(c)) == ["estimator"]


def test_failed_comparison_keeps_the_earlier_tables(regs):
    models, tr_x, tr_y, te_x, te_y = regs
    c = fitted_comp(models, tr_x, tr_y, te_x, te_y)
    before = dict(vars(c))
    broken = dict(models, bad=DecisionTreeRegressor())  # not fitted: predict raises
    c.estimator = broken
    with pytest.raises(Exception, match="not fitted"):
        c.fit(tr_x, tr_y, te_x, te_y)
    assert all(vars(c)[k] is v for k, v in before.items() if k != "estimator")


# ---------------------------------------------------------------- comparison figures

def comp_table(r2, models=None):
    models = models or [f"m{i // 2}" for i in range(len(r2))]
    return pd.DataFrame({"Model Name": models, " ": ["train", "test"] * (len(r2) // 2),
                         "MSE": np.arange(len(r2), dtype=float) + 1, "R2": np.asarray(r2, dtype=float)})


@pytest.mark.parametrize("r2, limits", [
    ([0.93, 0.62], (0.5, 1.0)),
    ([0.41, -0.34], (-0.4, 0.5)),
    ([0.78, 0.5], (0.4, 0.9)),
    ([1.0, 1.0], (0.9, 1.0)),
    ([0.99, 0.8, 0.7, 0.62], (0.5, 1.0)),
])
def test_r2_bar_limits(r2, limits):
    sa.AccuracyGraph.plot_metric({"value": {"metric": "R2", "data": comp_table(r2), "se": None}})
    assert plt.gca().get_ylim() == pytest.approx(limits)


def test_metric_bar_figure(regs):
    c = fitted_comp(*regs)
    assert c.plot_metric("MSE") is None
    c.plot_metric("R2", figsize=(5, 4))
    sa.AccuracyGraph.plot_metric({"value": c.diagnose_metric("ACC") | {"data": comp_table([0.5, 0.6]).rename(
        columns={"R2": "ACC"})}})
    figs = [plt.figure(n) for n in plt.get_fignums()]
    assert [tuple(f.get_size_inches()) for f in figs] == [(8, 6), (5, 4), (8, 6)]
    for fig, metric in zip(figs, ["MSE", "R2", "ACC"]):
        (ax,) = fig.axes
        assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Predictive Performance", "Model Name", metric)
        assert ax.title.get_fontsize() == 15
        legend = ax.get_legend()
        assert [t.get_text() for t in legend.texts] == ["train", "test"] and legend.get_title().get_text() == ""
    bars = [p.get_height() for p in figs[0].axes[0].patches if p.get_height() > 0]
    assert sorted(bars) == sorted(c.res["MSE"])
    # Metrics other than R2 keep matplotlib's limits, which start at 0 for bars.
    assert figs[0].axes[0].get_ylim()[0] == 0


def test_squared_error_box_figure(regs):
    c = fitted_comp(*regs)
    sa.AccuracyGraph.plot_metric({"value": {"metric": "MSE", "data": None, "se": c.squared_error}})
    (ax,) = plt.gcf().axes
    assert tuple(plt.gcf().get_size_inches()) == (8, 6)
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Predictive Performance", "", "Squared Error")
    legend = ax.get_legend()
    assert [t.get_text() for t in legend.texts] == ["train", "test", "MSE"]
    assert legend.get_title().get_text() == ""
    assert [line for line in ax.lines if line.get_label() == "MSE"] == []


def test_legends_seaborn_did_not_draw_are_left_alone(regs, monkeypatch):
    c = fitted_comp(*regs)

    def no_legend(fn):
        return lambda *args, **kwargs: fn(*args, legend=False, **kwargs)

    import seaborn
    monkeypatch.setattr(sa, "sns", types.SimpleNamespace(barplot=no_legend(seaborn.barplot),
                                                         boxplot=no_legend(seaborn.boxplot)))
    c.plot_metric("R2")
    assert plt.gca().get_legend() is None
    sa.AccuracyGraph.plot_metric({"value": c.diagnose_metric("MSE")})
    assert [t.get_text() for t in plt.gca().get_legend().texts] == ["MSE"]


@pytest.mark.parametrize("r2, limits", [
    ([0.91, 0.62], (0.5, 1.0)),
    ([0.7, 0.5], (0.4, 0.8)),
    ([0.98, 0.96], (0.9, 1.0)),
    ([0.5, -0.21], (-0.3, 0.6)),
])
def test_two_metric_figure_r2_limits(r2, limits):
    c = sa.PerformanceComp({})
    c.res, c.metric1, c.metric2 = comp_table(r2), "MSE", "R2"
    assert c.plot() is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (16, 6)
    left, right = fig.axes
    assert right.get_ylim() == pytest.approx(limits)
    assert left.get_ylim()[0] == 0
    assert (left.get_ylabel(), right.get_ylabel(), left.get_xlabel()) == ("MSE", "R2", "Model Name")
    assert [t.get_text() for t in right.get_legend().texts] == ["train", "test"]


def test_two_metric_figure_of_classifiers_sets_no_limits(clf):
    model, tr_x, tr_y, te_x, te_y = clf
    c = fitted_comp({"a": model, "b": LogisticRegression(C=0.01).fit(tr_x, tr_y)}, tr_x, tr_y, te_x, te_y)
    c.plot(figsize=(10, 4))
    left, right = plt.gcf().axes
    assert right.get_ylabel() == "AUC" and left.get_ylabel() == "ACC"
    assert right.get_ylim()[0] == 0 and tuple(plt.gcf().get_size_inches()) == (10, 4)


def test_all_missing_r2_is_matplotlibs_error_without_a_figure():
    table = comp_table([np.nan, np.nan])
    with pytest.raises(ValueError, match="NaN"):
        sa.AccuracyGraph.plot_metric({"value": {"metric": "R2", "data": table}})
    c = sa.PerformanceComp({})
    c.res, c.metric1, c.metric2 = table, "MSE", "R2"
    with pytest.raises(ValueError, match="NaN"):
        c.plot()
    assert plt.get_fignums() == []


@pytest.mark.parametrize("call, error", [
    (lambda: sa.PerformanceComp({}).plot(), AttributeError),
    (lambda: sa.PerformanceComp({}).plot_metric("MSE"), AttributeError),
    (lambda: sa.AccuracyGraph.plot_metric({"value": {"metric": "R2"}}), KeyError),
    (lambda: sa.AccuracyGraph.plot_metric({"value": {"metric": "MSE"}}), KeyError),
    (lambda: sa.AccuracyGraph.plot_metric({"value": {"metric": "MAE", "data": comp_table([0.1, 0.2])}}),
     ValueError),
])
def test_comparison_figure_errors_leave_no_figure(call, error):
    with pytest.raises(error):
        call()
    assert plt.get_fignums() == []


def test_confusion_matrix_names_the_classes_given():
    """The classes as the user named them on the matrix's axes, not their 0/1 codes."""
    import matplotlib.pyplot as plt
    import numpy as np

    from orvex.diagnoser.score_audit import AccuracyGraph

    rec = {"precision": np.array([1.0, 0.5]), "recall": np.array([0.0, 1.0]), "fpr": np.array([0.0, 1.0]),
           "tpr": np.array([0.0, 1.0]), "confusion_matrix": np.array([[3, 1], [2, 4]]), "class_labels": ["no", "yes"]}
    plt.close("all")
    AccuracyGraph.plot_accuracy({"value": rec})
    ax = [a for a in plt.gcf().axes if a.images][0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["no", "yes"]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["no", "yes"]
    plt.close("all")


# ---- Dask tables: read partition by partition on a real scheduler and two workers --------

def dask_cut(t, parts):
    """A Dask table of `parts` partitions of t; "uneven": partitions of 1, 0, 1, 0, 7 and 30 rows and the rest."""
    dd = pytest.importorskip("dask.dataframe")
    t = pd.DataFrame(t) if np.ndim(t) == 2 else pd.Series(t, name="y")
    t.index = np.arange(len(t))
    if parts == "uneven":
        divisions = [0, 0.5, 1, 1.5, 2, 9, 39, len(t) - 1]
        return dd.from_pandas(t, npartitions=1, sort=True).repartition(divisions=divisions)
    return dd.from_pandas(t, npartitions=parts, sort=False)


def on_dask(cls, parts, model, tr_x, tr_y, te_x, te_y):
    obj = cls(model)
    obj.fit(dask_cut(tr_x, parts), dask_cut(tr_y, parts), dask_cut(te_x, parts), dask_cut(te_y, parts))
    return obj


def assert_rows_equal(got, expected):
    assert [r[0] for r in got] == [r[0] for r in expected]
    np.testing.assert_allclose(np.array([r[1:] for r in got], float), np.array([r[1:] for r in expected], float),
                               rtol=1e-9, atol=1e-15)


@pytest.mark.parametrize("parts", [1, 7, 64, "uneven"])
@pytest.mark.parametrize("kind", ["reg", "clf", "text labels", "object labels"])
def test_performance_on_dask_equals_memory(client, request, kind, parts):
    # Object labels: the model predicts objects, and Dask keeps the labels as its own text type.
    data = {"reg": lambda: request.getfixturevalue("reg"), "clf": lambda: request.getfixturevalue("clf"),
            "text labels": lambda: make_clf(["no", "yes"], seed=4),
            "object labels": lambda: make_clf(np.array(["no", "yes"], dtype=object), seed=4)}[kind]()
    mem, got = fitted(data), on_dask(sa.Performance, parts, *data)
    assert_rows_equal(got.get_scoring(), mem.get_scoring())
    assert got.get_metric() == mem.get_metric()
    # One value per row: Dask arrays with the same values, computed when asked.
    names = ["pred", "pred_train"] + (["pred_prob", "pred_prob_train"] if kind != "reg" else [])
    for name in names:
        assert not isinstance(getattr(got, name), np.ndarray)
        values = np.asarray(getattr(got, name))
        if values.dtype.kind == "f":  # the model's own sums differ in the last place over fewer rows
            np.testing.assert_allclose(values, getattr(mem, name), rtol=1e-12)
        else:
            np.testing.assert_array_equal(values, getattr(mem, name))
    for g, e in zip(got.get_squared_error(), mem.get_squared_error()):
        np.testing.assert_allclose(np.asarray(g), e, rtol=1e-12)
    if kind == "reg":
        assert not hasattr(got, "pred_prob")
        return
    expected, record = mem.diagnose_plot(), got.diagnose_plot()
    assert list(record) == list(expected)
    for key in expected:  # the curves and the confusion matrix, exactly
        np.testing.assert_array_equal(record[key], expected[key])
    assert record["confusion_matrix"].dtype == expected["confusion_matrix"].dtype
    mem.confusion_matrix()
    drawn = texts(plt.gca())
    got.confusion_matrix()
    assert texts(plt.gca()) == drawn
    got.plot_all()


def test_dask_curves_are_drawn_from_a_bounded_number_of_exact_points(client):
    """12,000 distinct scores: AUC exact, each curve a few thousand of the library's own points."""
    data = make_clf([0, 1], n=24_000, seed=5)
    mem, got = fitted(data), on_dask(sa.Performance, 9, *data)
    assert_rows_equal(got.get_scoring(), mem.get_scoring())
    expected, record = mem.diagnose_plot(), got.diagnose_plot()
    assert len(expected["fpr"]) > 4001 and len(record["fpr"]) <= 4001 and len(record["recall"]) <= 4001
    for xs, ys in (("fpr", "tpr"), ("recall", "precision")):
        on_curve = set(zip(expected[xs], expected[ys]))
        assert all(p in on_curve for p in zip(record[xs], record[ys]))
        assert (record[xs][0], record[ys][0]) == (expected[xs][0], expected[ys][0])
        assert (record[xs][-1], record[ys][-1]) == (expected[xs][-1], expected[ys][-1])


@pytest.mark.parametrize("kind", ["reg", "clf"])
def test_performance_comp_on_dask_equals_memory(client, request, kind):
    model, tr_x, tr_y, te_x, te_y = request.getfixturevalue(kind)
    models = {"a": model, "b": model}
    mem = fitted_comp(models, tr_x, tr_y, te_x, te_y)
    got = sa.PerformanceComp(models)
    got.fit(dask_cut(tr_x, 7), dask_cut(tr_y, 7), dask_cut(te_x, "uneven"), dask_cut(te_y, "uneven"))
    pd.testing.assert_frame_equal(got.res, mem.res, rtol=1e-9)
    se = got.get_squared_error()
    assert not isinstance(se, pd.DataFrame)
    pd.testing.assert_frame_equal(se.compute().reset_index(drop=True), mem.squared_error, check_dtype=False,
                                  rtol=1e-12)
    got.plot()
    boxes = []  # every squared error drawn (fewer rows than a sample takes)
    for comp in (mem, got):
        plt.close("all")
        sa.AccuracyGraph.plot_metric({"value": comp.diagnose_metric("MSE")})
        boxes.append([np.round(np.column_stack(line.get_data()).astype(float), 9).tolist() for line in plt.gca().lines])
        assert not plt.gcf().texts
    assert boxes[1] == boxes[0]


def test_the_squared_error_boxes_of_many_rows_draw_a_bounded_sample_and_say_so(client):
    """21,000 squared errors on Dask: 20,000 of them drawn, named under the figure; the boxes those of the
    rows drawn (each within the rows' range, the texts of both models and sides kept)."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=(10_600, 3))
    y = x @ np.array([1.0, -2.0, 0.5]) + 0.3 * rng.normal(size=len(x))
    models = {"a": LinearRegression().fit(x[:100], y[:100]), "b": DecisionTreeRegressor(max_depth=2).fit(x, y)}
    got = sa.PerformanceComp(models)
    got.fit(dask_cut(x[:100], 3), dask_cut(y[:100], 3), dask_cut(x[100:], 3), dask_cut(y[100:], 3))
    plt.close("all")
    sa.AccuracyGraph.plot_metric({"value": got.diagnose_metric("MSE")})
    assert [t.get_text() for t in plt.gcf().texts] == [
        "Drawn from a random sample of 20,000 of 21,200 squared errors."]
    se = got.get_squared_error().compute()
    drawn = np.concatenate([line.get_data()[1] for line in plt.gca().lines]).astype(float)
    assert se["Squared Error"].min() <= drawn.min() and drawn.max() <= se["Squared Error"].max()
    assert sorted(t.get_text() for t in plt.gca().get_xticklabels()) == ["a", "b"]


def test_dask_partition_refusals_name_the_partition(client):
    model, tr_x, tr_y, te_x, te_y = make_clf([0, 1])
    y = pd.Series(te_y, dtype=float)
    y[30] = np.nan
    with pytest.raises(ValueError, match=r"partition \d of test_y holds 1 missing value"):
        on_dask(sa.Performance, 4, model, tr_x, tr_y, te_x, y)
    test = dask_cut(pd.DataFrame(te_x).assign(y=te_y), 2)
    test = test[test[0] > 100]  # no row left
    with pytest.raises(ValueError, match="test_x has no rows"):
        sa.Performance(model).fit(dask_cut(tr_x, 2), dask_cut(tr_y, 2), test[[0, 1, 2]], test["y"])


def test_the_squared_error_boxes_draw_without_a_warning(regs):
    """seaborn's box plot hands matplotlib 3.11 its deprecated `vert`; the user sees none of it."""
    models, tr_x, tr_y, te_x, te_y = regs
    c = sa.PerformanceComp(models)
    c.fit(tr_x, tr_y, te_x, te_y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sa.AccuracyGraph.plot_metric({"value": c.diagnose_metric("MSE")})
    assert plt.gcf().axes


@pytest.mark.parametrize("kept, undefined, curves", [
    (0, ["AUC", "Recall", "Precision", "F1"], "The ROC and recall-precision curves are"),
    (1, ["AUC"], "The ROC curve is"),
], ids=["negatives only", "positives only"])
def test_a_test_side_of_one_class_is_said_once_in_our_words(clf, monkeypatch, capsys, kept, undefined, curves):
    model, tr_x, tr_y, te_x, te_y = clf
    # only the rows the model puts in the kept class, so nothing else is predicted either
    rows = model.predict(te_x) == kept
    te_x, te_y = te_x[rows & (te_y == kept)], te_y[rows & (te_y == kept)]
    monkeypatch.setattr(sa, "display", lambda obj: None)
    p = sa.Performance(model)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        p.fit(tr_x, tr_y, te_x, te_y)
        p.get_metric()
        test = p.get_scoring()[1]
        p.show_scoring()
        p.plot_all()
        p.confusion_matrix()
        record = p.diagnose_plot()
    plt.close("all")
    pred = model.predict(te_x)
    want = ["Test", skm.accuracy_score(te_y, pred), np.nan] + [
        f(te_y, pred, zero_division=np.nan) for f in (skm.recall_score, skm.precision_score, skm.f1_score)]
    assert test == pytest.approx(want, nan_ok=True)
    assert [name for name, v in zip(p.metrics_list, test[1:]) if np.isnan(v)] == undefined
    absent = f"there is no test row of class {1 - kept}"
    assert capsys.readouterr().out.splitlines() == [
        ", ".join(undefined) + (" is" if len(undefined) == 1 else " are") + " not defined on the test rows: " + absent,
        curves + " not defined on the test rows: " + absent]
    # both classes keep their row and column
    np.testing.assert_array_equal(record["confusion_matrix"], skm.confusion_matrix(te_y, pred, labels=[0, 1]))


# ---- rounding noise of a model that fits its rows exactly --------------------------------

def exact_fits():
    """Models whose errors on their rows are rounding noise: y exactly linear in x, and an unlimited tree on
    repeated rows (a leaf's mean of equal responses is theirs only up to rounding); a model off by 0.05 on
    responses in the thousands stays off by that much."""
    rng = np.random.default_rng(11)
    x = rng.normal(size=(300, 3)) * 1e3
    linear = x @ [0.3, -1.7, 2.9] + 1234.5
    rows = np.repeat(rng.normal(size=(40, 3)), 7, axis=0)
    tree_y = np.repeat(rng.normal(size=40) * 1e4 + 0.1, 7)
    near = linear + rng.choice([-0.05, 0.05], size=300)
    return {"linear": (LinearRegression(), x, linear, True),
            "tree": (DecisionTreeRegressor(random_state=0), rows, tree_y, True),
            "near": (LinearRegression(), x, near, False)}


@pytest.fixture(scope="module", params=["linear", "tree", "near"])
def exact(request):
    model, x, y, noise = exact_fits()[request.param]
    model.fit(x, y)
    return model, x, y, noise


def assert_errors_written(table, model, x, y, noise):
    pred = model.predict(x)
    mse, mae = skm.mean_squared_error(y, pred), skm.mean_absolute_error(y, pred)
    if noise:
        assert 0 < mse < 1e-12 * np.max(np.abs(y)) ** 2  # what the library gives is rounding noise
        assert all(row[1:3] == [0.0, 0.0] for row in table)
    else:
        assert mse > 1e-12 * np.max(np.abs(y)) ** 2
        for row in table[:2]:
            np.testing.assert_allclose(row[1:3], [mse, mae], rtol=1e-9)


def test_rounding_noise_of_an_exact_fit_is_written_zero(exact):
    model, x, y, noise = exact
    p = sa.Performance(model)
    p.fit(x, y, x, y)
    assert_errors_written(p.get_scoring(), model, x, y, noise)
    comp = sa.PerformanceComp({"m": model})
    comp.fit(x, y, x, y)
    assert (comp.res["MSE"] == 0).all() == noise


@pytest.mark.parametrize("parts", [1, 3])
def test_rounding_noise_of_an_exact_fit_is_written_zero_on_dask(client, exact, parts):
    model, x, y, noise = exact
    got = on_dask(sa.Performance, parts, model, x, y, x, y)
    assert_errors_written(got.get_scoring(), model, x, y, noise)
