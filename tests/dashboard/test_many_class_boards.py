"""The diagnosis and comparison boards driven through their widgets on a 5-class frame of
text labels: every tab opens, says no traceback, and names the classes by their labels; the
Reliability tabs show prediction sets under a caption that says so."""
import re

import ipywidgets
import numpy as np
import pytest
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.linear_model import LogisticRegression

from orvex.dashboard.checkup_board import CheckupBoard
from orvex.dashboard.versus_board import ModelVersusBoard
from widget_tree import compared_frame, walk

LABELS = ["alpha", "bravo", "charlie", "delta", "echo"]
VERSUS_TABS = ["Accuracy", "Overfit", "Reliability", "Robustness", "Resilience"]
CHECKUP_TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]


@pytest.fixture(scope="module", params=["text", "category"])
def species(request):
    pd = pytest.importorskip("pandas")
    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(3)
    x = rng.normal(size=(400, 3))
    code = np.digitize(x[:, 0] + 0.5 * x[:, 1] + rng.normal(scale=0.4, size=400), [-1.0, -0.3, 0.3, 1.0])
    labels = np.array(LABELS)[code]
    if request.param == "category":
        labels = pd.Categorical(labels, categories=LABELS)
    frame = pd.DataFrame(x, columns=["a", "b", "c"]).assign(species=labels)
    exp = Experiment(DataSet(frame, "species"), test_ratio=0.3, random_state=0)
    xt, yt = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
    exp.register_model(LogisticRegression(max_iter=2000).fit(xt, yt), "lr")
    exp.register_model(GradientBoostingClassifier(n_estimators=20, random_state=0).fit(xt, yt), "gb")
    return exp


def texts_and_figures(record, root):
    """The printed texts, shown HTML values and figures' texts of every Output under root."""
    texts, figures = [], []
    for w in walk(root):
        if type(w) is not ipywidgets.Output:
            continue
        for kind, value in record[w]:
            if kind == "print":
                texts.append(value)
            elif kind == "display" and isinstance(value, ipywidgets.HTML):
                texts.append(value.value)
            elif kind == "display" and hasattr(value, "to_html"):
                texts.append(value.to_html())
            elif kind == "show":
                figures.append(value)
    return texts, figures


def figure_texts(fig):
    out = []
    for ax in fig.axes:
        out += [t.get_text() for t in ax.get_xticklabels() + ax.get_yticklabels() + ax.texts]
        legend = ax.get_legend()
        if legend is not None:
            out += [t.get_text() for t in legend.get_texts()]
    return " ".join(out)


def html_texts(texts):
    import html
    return [html.unescape(t) for t in texts]


def tracebacks(texts):
    return [t for t in texts if "Traceback" in t or "Error" in t or "[0, 1, 2, 3, 4]" in t]


def says_the_labels(warning):
    return all(f"'{label}'" in warning for label in LABELS) and "'species' has 5 classes" in warning


def sets_caption(root):
    """The caption saying the tab shows prediction sets, unescaped; it names the labels."""
    import html
    captions = [html.unescape(w.value) for w in walk(root)
                if isinstance(w, ipywidgets.HTML) and "Conformal Prediction Sets" in w.value]
    assert len(captions) == 1 and says_the_labels(captions[0])
    assert "in place of the calibration and Brier loss of a model of two classes" in captions[0]
    return captions[0]


def shown_tabs(record, toggle, area):
    tabs = {}
    for tab in toggle.options:
        toggle.value = tab
        tabs[tab] = [v for k, v in record[area] if k == "display"][-1]
    return tabs


def test_checkup_board_opens_every_tab_with_the_labels(species, output_record):
    board = CheckupBoard(species)
    card = board.checkup_board()
    card.children[0].value = "lr"
    frame = [v for k, v in output_record[card.children[2]] if k == "display"][-1]
    toggle, area = frame.children
    assert list(toggle.options) == CHECKUP_TABS
    tabs = shown_tabs(output_record, toggle, area)
    # The residual of the test rows against the predicted class.
    dataset, x_axis = [w for w in walk(tabs["Accuracy"]) if isinstance(w, ipywidgets.Dropdown)][:2]
    dataset.value, x_axis.value = "Testing", "species_predict"
    drawn = {}
    for tab, root in tabs.items():
        texts, figures = texts_and_figures(output_record, root)
        texts = html_texts(texts)
        assert tracebacks(texts) == [], tab
        warnings = [t for t in texts if "notification warn" in t]
        assert warnings == [] and figures, tab
        drawn[tab] = [figure_texts(f) for f in figures]
    # Coverage and set size printed, along a feature and per confidence drawn.
    sets_caption(tabs["Reliability"])
    texts, figures = texts_and_figures(output_record, tabs["Reliability"])
    assert "Split Conformal Prediction Sets at Level 0.9:" in texts and any("Average Set Size: " in t for t in texts)
    assert [ax.get_ylabel() for ax in figures[0].axes] == ["Count", "Mean Set Size", "Coverage"]
    accuracy, residual = drawn["Accuracy"]
    # Curves one line per class in one figure, and the 5 x 5 confusion matrix, by label.
    assert all(accuracy.count(label) >= 3 for label in LABELS)
    assert all(label in residual for label in LABELS)
    table = html_texts(texts_and_figures(output_record, tabs["Accuracy"])[0])[0]
    assert all(f"<th>{m}</th>" in table for m in ("ACC", "AUC", "F1", "LogLoss"))

    static = board.reliability_static_panel(0.1, 1.1, "a", 10)
    texts, figures = texts_and_figures(output_record, static)
    sets_caption(static)
    assert len(figures) >= 2 and "Split Conformal Prediction Sets at Level 0.9:" in texts


def test_versus_board_opens_every_tab(species, output_record):
    toggle, area = compared_frame(output_record, ModelVersusBoard(species).versus_board(), "lr", "gb")
    assert list(toggle.options) == VERSUS_TABS
    for tab, root in shown_tabs(output_record, toggle, area).items():
        texts, figures = texts_and_figures(output_record, root)
        texts = html_texts(texts)
        assert tracebacks(texts) == [], tab
        # Only where a model's worst rows lack a class, the sentence saying why its AUC point is missing.
        notes = [t for t in texts if tab == "Resilience" and re.match(r"(lr|gb): The AUC .* is left out at", t)]
        assert texts == notes and figures, tab
        assert all(model in figure_texts(figures[0]) for model in ("lr", "gb")), tab
        if tab == "Reliability":
            sets_caption(root)
            assert [f.axes[0].get_title() for f in figures] == ["Coverage Comparison", "Average Set Size Comparison"]

    board = ModelVersusBoard(species, model1="lr", model2="gb")
    static = board.reliability_static_panel(0.1, 10)
    texts, figures = texts_and_figures(output_record, static)
    sets_caption(static)
    assert texts == [] and [f.axes[0].get_title() for f in figures] == ["Coverage Comparison",
                                                                       "Average Set Size Comparison"]


def species_experiment(first, drop_echo_from_test=False):
    """A 5-class experiment of text labels, `first` and a gradient-boosting model registered;
    optionally with the test rows of 'echo' moved to the training rows."""
    pd = pytest.importorskip("pandas")
    from orvex.workflow.experiment import DataSet, Experiment

    rng = np.random.default_rng(3)
    x = rng.normal(size=(400, 3))
    code = np.digitize(x[:, 0] + 0.5 * x[:, 1] + rng.normal(scale=0.4, size=400), [-1.0, -0.3, 0.3, 1.0])
    frame = pd.DataFrame(x, columns=["a", "b", "c"]).assign(species=np.array(LABELS)[code])
    exp = Experiment(DataSet(frame, "species"), test_ratio=0.3, random_state=0)
    if drop_echo_from_test:
        y, test = np.ravel(exp.data.y), np.asarray(exp.te_idx)
        exp.tr_idx = np.concatenate([np.asarray(exp.tr_idx), test[y[test] == 4]])
        exp.te_idx = test[y[test] != 4]
    xt, yt = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
    exp.register_model(first.fit(xt, yt), "lr")
    exp.register_model(GradientBoostingClassifier(n_estimators=20, random_state=0).fit(xt, yt), "gb")
    return exp


def test_a_class_without_test_rows_is_the_accuracy_figures_one_warning(output_record):
    board = CheckupBoard(species_experiment(LogisticRegression(max_iter=2000), drop_echo_from_test=True))
    card = board.checkup_board()
    card.children[0].value = "lr"
    frame = [v for k, v in output_record[card.children[2]] if k == "display"][-1]
    toggle, area = frame.children
    tabs = shown_tabs(output_record, toggle, area)
    texts, figures = texts_and_figures(output_record, tabs["Accuracy"])
    texts = html_texts(texts)
    warnings = [t for t in texts if "notification warn" in t]
    assert tracebacks(texts) == [] and len(warnings) == 1
    assert ("The recall-precision curves (one per class) need a test row of every class: species has no test row "
            "of class 'echo'") in warnings[0]
    # The score table above it, and the residual view below it, still show.
    assert "<th>ACC</th>" in texts[0] and len(figures) == 1
    for tab in ("WeakSpot", "Overfit", "Robustness", "Resilience"):
        texts, figures = texts_and_figures(output_record, tabs[tab])
        assert [t for t in html_texts(texts) if "notification warn" in t] == [] and figures, tab
    # Under each robustness figure, why its AUC line is missing.
    texts = texts_and_figures(output_record, tabs["Robustness"])[0]
    assert texts == ["AUC (one class against the rest) is not defined: no row scored here is of class 'echo'"] * 2


@pytest.mark.parametrize("board", ["checkup", "versus"])
def test_a_model_without_probabilities_is_the_cards_sentence_in_the_labels(board, output_record):
    from sklearn.svm import LinearSVC

    exp = species_experiment(LinearSVC())
    if board == "checkup":
        card = CheckupBoard(exp).checkup_board()
        card.children[0].value = "lr"
    else:
        card = ModelVersusBoard(exp).versus_board()
        drops = [w for w in walk(card) if isinstance(w, ipywidgets.Dropdown)][:2]
        drops[0].value, drops[1].value = "lr", "gb"
        for button in [w for w in walk(card) if isinstance(w, ipywidgets.Button)]:
            button.click()
    texts = html_texts(texts_and_figures(output_record, card)[0])
    assert texts == ["<p class='notification warn'>AUC and LogLoss need the model's probability of each class of "
                     "species ['alpha', 'bravo', 'charlie', 'delta', 'echo'], but LinearSVC has no predict_proba</p>"]


def test_the_comparison_says_why_a_test_auc_is_missing(output_record):
    exp = species_experiment(LogisticRegression(max_iter=2000), drop_echo_from_test=True)
    toggle, area = compared_frame(output_record, ModelVersusBoard(exp).versus_board(), "lr", "gb")
    for tab, root in shown_tabs(output_record, toggle, area).items():
        texts, figures = texts_and_figures(output_record, root)
        # The Reliability tab of k classes is its own.
        assert tracebacks(html_texts(texts)) == [] and (figures or tab == "Reliability"), tab
        if tab == "Resilience":  # each model's sentence names the class by its label
            assert texts == [f"{m}: y has no row of class 'echo', so the AUC (one-vs-rest macro) of all rows is left out"
                             for m in ("lr", "gb")]
        if tab == "Accuracy":
            assert texts == ["AUC (one class against the rest) is not defined on the test rows: species has no test "
                             "row of class 'echo'"] and len(figures) == 2
