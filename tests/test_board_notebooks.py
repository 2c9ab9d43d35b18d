"""The board notebooks of examples/boards/ on a real kernel, and the boards' areas as a kernel
fills them.

Each notebook runs on the package this test run imports, with the widget state kept and a
kernel environment without MPLBACKEND (an inherited Agg backend would leave no PNG). A run fails
on an error in a cell, on an error output held by any Output widget, on a figure or text that a
board cell shows beside its board instead of inside it, and on a static twin's plot area without
a PNG where that view draws a figure. The executed notebooks are kept among the artefacts."""
import glob
import json
import os

import pytest

nbformat = pytest.importorskip("nbformat")
pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

import orvex  # noqa: E402
from notebook_client import NotebookClient  # noqa: E402

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARDS = os.path.join(REPO, "examples", "boards")
NOTEBOOKS = sorted(glob.glob(os.path.join(BOARDS, "*.ipynb")))
ARTEFACTS = os.environ.get("ORVEX_ARTEFACTS", os.path.join(REPO, "artefacts"))
WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"
CELL_TIMEOUT = 60  # s, one cell of a board's notebook

# Per static twin, what each of its Output areas holds, in tree order: "png" where the view
# draws a figure, "text" where it shows only text or a table.
STATIC_AREAS = {
    ("profiling_board", "profiling_static_panel"): ["png", "png", "png"],
    ("checkup_board", "accuracy_static_panel"): ["text", "png"],
    ("checkup_board", "weakspot_static_panel"): ["png", "text"],
    ("checkup_board", "overfit_static_panel"): ["png", "text"],
    ("checkup_board", "reliability_static_panel"): ["png", "png", "text"],
    ("checkup_board", "robustness_static_panel"): ["png", "png"],
    ("checkup_board", "resilience_static_panel"): ["png", "png", "png", "png"],
    ("versus_board", "accuracy_static_panel"): ["png", "png"],
    ("versus_board", "overfit_static_panel"): ["png"],
    ("versus_board", "reliability_static_panel"): ["png", "png"],
    ("versus_board", "robustness_static_panel"): ["png", "png"],
    ("versus_board", "resilience_static_panel"): ["png", "png"],
    ("explain_board", "global_static_panel"): ["png", "png", "png", "png"],
    ("explain_board", "local_static_panel"): ["png", "png"],
    ("explain_board", "llm_static_panel"): ["png", "text"],
}


# The training and tuning boards draw nothing until a run is clicked.
BOARDS_WITHOUT_FIGURES = {"estimator_board"}


def kernel_env():
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_ROOT, env.get("PYTHONPATH")) if p)
    return env


def execute(nb, cwd, timeout=CELL_TIMEOUT):
    """Runs every cell on the project's kernel, widget state kept; returns the notebook."""
    client = NotebookClient(nb, timeout=timeout, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": cwd}})
    client.execute(env=kernel_env())
    return nb


def errors_in(outputs):
    return [f"{o.get('ename')}: {o.get('evalue')}" for o in outputs if o.get("output_type") == "error"]


class WidgetState:
    """The widget models a run kept, looked up by model id or IPY_MODEL_ reference."""

    def __init__(self, nb):
        self.models = nb.metadata.get("widgets", {}).get("application/vnd.jupyter.widget-state+json", {}) \
                                  .get("state", {})

    def model(self, ref):
        return self.models[ref.replace("IPY_MODEL_", "")]

    def children(self, model):
        return [self.model(r) for r in model["state"].get("children", [])]

    def shown(self, area):
        """The widget models an Output area displays, and its text."""
        widgets, text = [], ""
        for o in area["state"]["outputs"]:
            view = o.get("data", {}).get(WIDGET_VIEW)
            if view:
                widgets.append(self.models[view["model_id"]])
            text += o.get("text", "") or o.get("evalue", "")
        return widgets, text

    def areas(self):
        return {k: m["state"].get("outputs", []) for k, m in self.models.items() if m.get("model_name") == "OutputModel"}

    def areas_under(self, model):
        """The Output areas of a tree in document order, with the trees they display."""
        found = []
        if model.get("model_name") == "OutputModel":
            found.append(model)
            for child in self.shown(model)[0]:
                found += self.areas_under(child)
        for child in self.children(model):
            found += self.areas_under(child)
        return found

    def cell_tree(self, cell):
        """The widget a cell shows as its value, or None."""
        for o in cell.get("outputs", []):
            view = o.get("data", {}).get(WIDGET_VIEW)
            if o.get("output_type") == "execute_result" and view:
                return self.models[view["model_id"]]
        return None


def kinds(outputs):
    return {key for o in outputs for key in o.get("data", {})} | {o["output_type"] for o in outputs}


def is_style_sheet(output):
    """The boards' style sheet, which a board shows in its cell as it is built."""
    from orvex.dashboard.css import css_class

    return output.get("output_type") == "display_data" and output.get("data", {}).get("text/html") == css_class


def keep(nb, name):
    os.makedirs(os.path.join(ARTEFACTS, "notebooks"), exist_ok=True)
    nbformat.write(nb, os.path.join(ARTEFACTS, "notebooks", name))


@pytest.mark.notebook
@pytest.mark.parametrize("path", NOTEBOOKS, ids=[os.path.basename(p) for p in NOTEBOOKS])
def test_board_notebook_runs_clean(path):
    nb = nbformat.read(path, as_version=4)
    for cell in nb.cells:  # the stored outputs go: every one checked below is this run's
        if cell.cell_type == "code":
            cell.outputs = []
    try:
        execute(nb, os.path.dirname(path))
    finally:
        keep(nb, os.path.basename(path))
    board = os.path.splitext(os.path.basename(path))[0]
    cells = [c for c in nb.cells if c.cell_type == "code"]
    assert {i: errors_in(c.outputs) for i, c in enumerate(cells) if errors_in(c.outputs)} == {}

    s = WidgetState(nb)
    areas = s.areas()
    assert areas, "no widget Output area was kept"
    assert {k: errors_in(o) for k, o in areas.items() if errors_in(o)} == {}
    if board not in BOARDS_WITHOUT_FIGURES:
        assert "image/png" in kinds([o for outputs in areas.values() for o in outputs])

    for i, cell in enumerate(cells):
        tree = s.cell_tree(cell)
        if tree is None:
            continue
        # A board cell shows its board and nothing beside it: every figure and message is
        # inside the board's areas.
        beside = [o for o in cell.outputs if WIDGET_VIEW not in o.get("data", {}) and not is_style_sheet(o)]
        assert beside == [], f"cell {i} shows {kinds(beside)} outside its board"
        twin = [name for (b, name) in STATIC_AREAS if b == board and f".{name}(" in cell.source]
        if twin:
            want = STATIC_AREAS[board, twin[0]]
            held = ["png" if "image/png" in kinds(a["state"]["outputs"]) else "text" if a["state"]["outputs"] else "empty"
                    for a in s.areas_under(tree)]
            assert len(held) == len(want) and all(h == "png" for h, w in zip(held, want) if w == "png"), \
                f"{twin[0]}: areas hold {held}, expected {want}"


ALL_NOTEBOOKS = sorted(glob.glob(os.path.join(REPO, "examples", "**", "*.ipynb"), recursive=True))


@pytest.mark.parametrize("path", ALL_NOTEBOOKS, ids=[os.path.basename(p) for p in ALL_NOTEBOOKS])
def test_notebook_is_stored_with_its_outputs(path):
    """A reader of the repository sees what the cells give (tools/run_notebooks.py stores it): every
    cell ran, in order, without an error; a board notebook keeps its widgets' state, so that a viewer
    draws each board a cell shows (every widget view refers to a kept model), with no error in any of
    its areas; and the file stays small."""
    with open(path, encoding="utf-8") as f:
        nb = json.load(f)
    code = [c for c in nb["cells"] if c["cell_type"] == "code"]
    assert [c["execution_count"] for c in code] == list(range(1, len(code) + 1))
    outputs = [o for c in code for o in c["outputs"]]
    assert outputs and errors_in(outputs) == []
    views = [o["data"][WIDGET_VIEW]["model_id"] for o in outputs if WIDGET_VIEW in o.get("data", {})]
    state = WidgetState(nbformat.from_dict(nb))
    if os.path.dirname(path) == BOARDS:
        assert views, "a board notebook shows its board"
    assert [v for v in views if v not in state.models] == []
    assert {k: errors_in(o) for k, o in state.areas().items() if errors_in(o)} == {}
    assert os.path.getsize(path) < 3_000_000


def test_each_board_has_its_notebook():
    names = {os.path.basename(p) for p in NOTEBOOKS}
    assert {"checkup_board.ipynb", "profiling_board.ipynb", "versus_board.ipynb", "explain_board.ipynb",
            "estimator_board.ipynb"} <= names


# ---- the boards' areas under a kernel, on stand-in services -------------------------

def run_cells(sources):
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in sources]
    return execute(nb, os.getcwd(), timeout=30)


PROFILING_CELLS = [
    """from types import SimpleNamespace
import orvex.dashboard.profiling_board as pb

class FakeProfilingAPI:
    def __init__(self, DataSet=None):
        self.DataSet = DataSet
    def univariate_plot(self, feature):
        print("uni", feature)
    def bivariate_plot(self, feature_1, feature_2):
        print("bi", feature_1, feature_2)
    def multivariate_plot(self, plot_type):
        raise ValueError("no " + plot_type)

pb.ProfilingAPI = FakeProfilingAPI
board = pb.ProfilingBoard(SimpleNamespace(feature_names=["A", "B"], target_feature="T"))
tree = board.profiling_board()
tree""",
    """panel = board.profiling_static_panel("B", "A", "T", "Correlation Graph")
panel""",
]


def column_texts(s, tree):
    """The text each column's Output area (its last child) holds."""
    texts = []
    for column in s.children(tree):
        area = s.children(column)[-1]
        assert area["model_name"] == "OutputModel"
        texts.append("".join(o.get("text", "") or o.get("evalue", "") for o in area["state"]["outputs"]))
    return texts


@pytest.mark.notebook
def test_profiling_board_views_in_their_areas():
    nb = run_cells(PROFILING_CELLS)
    s = WidgetState(nb)
    uni, bi, mul = column_texts(s, s.cell_tree(nb.cells[0]))
    assert uni == "uni A\n" and bi == "bi A B\n"
    # An error of a view stays in its own area; the board is still built.
    assert "no Correlation Heatmap" in mul
    s_uni, s_bi, s_mul = column_texts(s, s.cell_tree(nb.cells[1]))
    assert s_uni == "uni B\n" and s_bi == "bi A T\n" and "no Correlation Graph" in s_mul


VERSUS_CELLS = [
    """from types import SimpleNamespace
from sklearn.linear_model import LinearRegression
import orvex.dashboard.versus_board as vb

class FakeCompareAPI:
    def __init__(self, experiment, model):
        self.accuracy_obj = SimpleNamespace(metric1="M1", metric2="M2")
    def accuracy_plot(self, metric):
        if metric == "M2":
            raise ValueError("no M2")
        print("plot", metric)
    def __getattr__(self, name):
        return lambda *args, **kwargs: print(name, *args)

class Pipe:
    estimator = LinearRegression()
    def get_feature_names(self):
        return ["A", "B"]

vb.CompareAPI = FakeCompareAPI
exp = SimpleNamespace(data=SimpleNamespace(nfeature_names=["A", "B"], inactive_feature=[]),
                      registered_pipeline={"lr": Pipe(), "tree": Pipe()})
board = vb.ModelVersusBoard(exp)
card = board.compare_high_code_panel("lr", "tree")
card""",
]


@pytest.mark.notebook
def test_versus_frame_and_views_in_their_areas():
    nb = run_cells(VERSUS_CELLS)
    s = WidgetState(nb)
    card = s.cell_tree(nb.cells[0])
    (all_out,) = s.children(card)
    (progress_row, frame), _ = s.shown(all_out)
    # The progress areas were emptied once the tabs were built.
    progress_out, _, captain_out = s.children(s.children(progress_row)[1])
    assert s.shown(progress_out) == ([], "") and s.shown(captain_out) == ([], "")
    toggle, inter_out = s.children(frame)
    (box,), _ = s.shown(inter_out)
    (accuracy,) = s.children(box)
    row = s.children(accuracy)[1]
    left, right = (s.children(b)[0] for b in (s.children(row)[0], s.children(row)[2]))
    assert s.shown(left)[1] == "plot M1\n"
    assert "no M2" in s.shown(right)[1]


EXPLAIN_CELLS = [
    """from types import SimpleNamespace
import numpy as np
import orvex.dashboard.explain_board as eb

class Desk:
    def __init__(self, experiment=None, model=""):
        pass
    def fi(self):
        raise ValueError("no importance here")
    def __getattr__(self, name):
        return lambda *args, **kwargs: print(name, *args)

class Pipe:
    def __init__(self, est):
        self.estimator = est
    def get_feature_names(self):
        return ["a", "b"]

ebm = type("ExplainableBoostingRegressor", (), {})()
exp = SimpleNamespace(
    registered_pipeline={"ebm": Pipe(ebm), "other": Pipe(object())},
    data=SimpleNamespace(x=np.zeros((5, 2)), cfeature_index_list=[], truncated_columns_dict_15={}),
    ravivedir_result_dict={}, act_fea_lis={"ebm": ["b", "a"]}, act_inter_lis={"ebm": []},
    ravivedir_single=lambda model: None, _get_model_name=lambda pipeline: "ebm")
eb.ExplainDesk = Desk
board = eb.ExplainBoard(exp)
card = board.explain_board()
card""",
    "card.children[0].value = 'ebm'",
]


@pytest.mark.notebook
def test_explain_frame_and_views_in_their_areas():
    nb = run_cells(EXPLAIN_CELLS)
    s = WidgetState(nb)
    card = s.cell_tree(nb.cells[0])
    select, _, area = s.children(card)
    assert select["state"]["_options_labels"] == ["Select Model", "ebm"]
    (progress_row, frame), _ = s.shown(area)
    progress_out, _, captain_out = s.children(progress_row)
    assert s.shown(progress_out) == ([], "") and s.shown(captain_out) == ([], "")
    assert frame["state"]["_dom_classes"] == ["fix-img"]
    toggle, _, inter_out = s.children(frame)
    assert toggle["state"]["_options_labels"] == ["Global-Ravivedirability", "Local-Ravivedirability"]
    (global_tab,), _ = s.shown(inter_out)
    _, block, _, _, effect_row = s.children(global_tab)
    vi_box, _, ei_box, _ = s.children(s.children(block)[0])
    assert "no importance here" in s.shown(s.children(vi_box)[0])[1]  # the failure stays in its area
    assert s.shown(s.children(ei_box)[0])[1] == "ei\n"
    main_view, _, inter_view, _ = s.children(effect_row)
    assert s.shown(s.children(main_view)[2])[1] == "main_effect b\n"
    assert s.shown(s.children(inter_view)[2])[1] == "No interaction effect\n"


@pytest.mark.notebook
def test_select_model_again_empties_the_entry_area_in_a_kernel():
    nb = run_cells(EXPLAIN_CELLS[:1] + ["card.children[0].value = 'ebm'\ncard.children[0].value = 'Select Model'"])
    s = WidgetState(nb)
    _, _, area = s.children(s.cell_tree(nb.cells[0]))
    assert s.shown(area) == ([], "")


TRAINING_CELLS = [
    """from types import SimpleNamespace
import pandas as pd
from orvex.dashboard.estimator_board import ModelTrainingPanel

class Experiment:
    def __init__(self):
        self.custom_model_dict, self.registered_model_list, self.trained = {}, [], []
    def model_config_setting(self, config):
        return config
    def model_prepare(self):
        return {key: {"pipeline": key} for key in self.model_list}
    def singlerun(self, name):
        print("fitting", name)
        if name == "bad":
            raise RuntimeError("diverged")
        self.trained.append(name)
    def get_leaderboard(self, metric):
        return pd.DataFrame({"Model": self.trained})
    def register_model(self, pipeline, name):
        raise ValueError("refused <" + name + ">")

items = {"glm": {"alpha": ["BoundedFloatText", [0.5, 0, 1], "Alpha"]},
         "tree": {"depth": ["BoundedIntText", [3, 1, 9], "Depth"]}}
panel = ModelTrainingPanel("jupyter", Experiment(), SimpleNamespace(scoring={"MSE": None}), list(items),
                           {"glm": "GLM", "tree": "bad"}, items)
card = panel.train_all_panel()
card""",
    # The areas' outputs reach the kernel's widgets once the front end has synced them.
    """from ipywidgets.widgets.widget import _instances

def shown(area):
    return _instances[area.outputs[0]["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]]

left = card.children[0].children[0]
for row in left.children[1].children:
    row.children[0].value = True
metric, run = shown(left.children[2]).children
run.click()""",
    """run_note = shown(card.children[4]).value
drop, register = shown(card.children[8]).children
drop.value = "GLM"
register.click()
print(run_note)""",
]


@pytest.mark.notebook
def test_training_run_and_registration_in_their_areas():
    nb = run_cells(TRAINING_CELLS)
    s = WidgetState(nb)
    card = s.cell_tree(nb.cells[0])
    kids = s.children(card)
    board_out, prog_out, cap_out, reg_out, reg_cap_out = (kids[i] for i in (2, 3, 4, 8, 10))
    # The run's warning, then the Register click that replaced it.
    assert "".join(o.get("text", "") for o in nb.cells[2].outputs) == \
        "<p class='notification warn'>Not trained: bad: diverged</p>\n"
    assert s.shown(cap_out) == ([], "")
    assert s.shown(prog_out) == ([], "")
    (heading, table), text = s.shown(board_out)
    assert "GLM" in table["state"]["value"] and "hightlight" in table["state"]["value"] and text == ""
    (row,), _ = s.shown(reg_out)
    options = s.children(row)[0]["state"]["_options_labels"]
    assert options == ["Select Model", "GLM"]
    (refusal,), text = s.shown(reg_cap_out)
    assert refusal["state"]["value"] == "<p class='notification warn'>refused &lt;GLM&gt;</p>" and text == ""
    # The trainings printed into the one area that is never shown.
    printed = [s.shown(m)[1] for m in s.models.values() if m["model_name"] == "OutputModel"]
    assert [t for t in printed if "fitting" in t] == ["fitting GLM\nfitting bad\n"]
    assert all(cell.get("outputs", []) == [] or "fitting" not in str(cell.outputs) for cell in nb.cells)


TUNING_CELLS = [
    """from types import SimpleNamespace
import json
import pandas as pd
import orvex.dashboard.estimator_board as eb

class Exp:
    def __init__(self):
        est = type("ReluDNNRegressor", (), {})()
        self.custom_model_dict = {"dnn": {"pipeline": SimpleNamespace(estimator=est)}}
        self.registered = []
    def tune_all(self, **kw):
        return pd.DataFrame({"MSE": [0.1, 0.2]}, index=[4, 2]), {4: {"l1_reg": 0.001}, 2: {"l1_reg": 0.002}}
    def refit_tuned(self, model, params):
        return (model, params)
    def register_model(self, pipeline, name):
        self.registered.append(name)

shown = []
real_display = eb.display
def recording_display(*objs, **kw):
    shown.extend(objs)
    return real_display(*objs, **kw)
eb.display = recording_display
exp = Exp()
board = eb.ModelTuningPanel("jupyter", exp, SimpleNamespace(scoring={"MSE": {}}))
board.show()""",
    """def form_of(card, model):
    start = len(shown)
    card.children[0].value = model
    form = [w for w in shown[start:] if isinstance(w, eb.widgets.Box) and len(w.children) == 8][-1]
    run = [w for w in shown[start:] if isinstance(w, eb.widgets.Box) and len(w.children) == 2
           and getattr(w.children[1], "description", "") == "RUN"][-1].children[1]
    return form, run

card = [w for w in shown if "card" in getattr(w, "_dom_classes", ())][0]  # after the style sheet
form, run = form_of(card, "dnn")
board.layer_size_config.value = "[8]; "
run.click()
print(json.dumps({"area": card.children[1].model_id, "cap": form.children[3].children[1].model_id,
                  "tune": form.children[3].children[0].model_id, "space": hasattr(board, "config_space")}))""",
    """board.show()
card = [w for w in shown if "card" in getattr(w, "_dom_classes", ())][-1]
form, run = form_of(card, "dnn")
board.layer_size_config.value = "[8]; [4, 4]"
run.click()
row = [w for w in shown if isinstance(w, eb.widgets.HBox) and len(w.children) == 3
       and getattr(w.children[2], "description", "") == "Register"][-1]
row.children[1].value = "dnn_best"
row.children[2].click()
tune_out, cap_out = form.children[3].children
print(json.dumps({"cap": cap_out.model_id, "tune": tune_out.model_id, "rows": form.children[6].model_id,
                  "result": form.children[7].model_id, "registered": exp.registered,
                  "space": [list(board.config_space), board.config_space["hidden_layer_sizes"]["Mapping"]]}))""",
]


class ByIdState(WidgetState):
    """Output areas looked up by the model ids a cell printed."""

    def shown(self, area):
        return super().shown(self.models[area] if isinstance(area, str) else area)


def printed(cell):
    return json.loads("".join(o.get("text", "") for o in cell.outputs if o.get("name") == "stdout"))


@pytest.mark.notebook
def test_tuning_run_and_registration_in_their_areas():
    nb = run_cells(TUNING_CELLS)
    for cell in nb.cells:
        assert not [o for o in cell.outputs if o.get("output_type") == "error"]
        assert "Traceback" not in "".join(o.get("text", "") for o in cell.outputs)

    s = ByIdState(nb)
    first, last = printed(nb.cells[1]), printed(nb.cells[2])
    (form,), _ = s.shown(first["area"])
    assert len(form["state"]["children"]) == 8
    (warning,), _ = s.shown(first["cap"])
    assert warning["state"]["value"].startswith("<p class='notification warn'>ReLU-DNN, Layer sizes: ")
    assert s.shown(first["tune"]) == ([], "") and first["space"] is False

    (done,), _ = s.shown(last["cap"])
    assert done["state"]["value"] == "<p class='notification info'>Model Tuning Done</p>"
    heading, table = s.shown(last["tune"])[0]
    assert "hightlight" in table["state"]["value"]
    (row,), _ = s.shown(last["rows"])
    index = s.models[row["state"]["children"][0].replace("IPY_MODEL_", "")]
    assert index["state"]["value"] == 4
    (note,), _ = s.shown(last["result"])
    assert note["state"]["value"] == "<p class='notification info'>Register 'dnn_best' Done</p>"
    assert last["registered"] == ["dnn_best"]
    assert last["space"] == [["l1_reg", "hidden_layer_sizes"], [[8], [4, 4]]]
