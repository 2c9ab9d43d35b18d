"""The board notebooks of examples/boards/ on a real kernel, and the boards' areas as a kernel
fills them.

Each notebook runs on the package this test run imports, with the widget state kept and a
kernel environment without MPLBACKEND (an inherited Agg backend would leave no PNG). A run fails
on an error in a cell, on an error output held by any Output widget, on a figure or text that a
board cell shows beside its board instead of inside it, and on a static twin's plot area without
a PNG where that view draws a figure. The executed notebooks are kept among the artefacts."""
import glob
import os

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

import orvex  # noqa: E402

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARDS = os.path.join(REPO, "examples", "boards")
NOTEBOOKS = sorted(glob.glob(os.path.join(BOARDS, "*.ipynb")))
ARTEFACTS = os.environ.get("ORVEX_ARTEFACTS", os.path.join(REPO, "artefacts"))
WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"
CELL_TIMEOUT = 180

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
    client = nbclient.NotebookClient(nb, timeout=timeout, kernel_name="python3", store_widget_state=True,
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


def keep(nb, name):
    os.makedirs(os.path.join(ARTEFACTS, "notebooks"), exist_ok=True)
    nbformat.write(nb, os.path.join(ARTEFACTS, "notebooks", name))


@pytest.mark.notebook
@pytest.mark.parametrize("path", NOTEBOOKS, ids=[os.path.basename(p) for p in NOTEBOOKS])
def test_board_notebook_runs_clean(path):
    nb = nbformat.read(path, as_version=4)
    assert not any(c.get("outputs") for c in nb.cells if c.cell_type == "code"), "committed with outputs"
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
        beside = [o for o in cell.outputs if WIDGET_VIEW not in o.get("data", {})]
        assert beside == [], f"cell {i} shows {kinds(beside)} outside its board"
        twin = [name for (b, name) in STATIC_AREAS if b == board and f".{name}(" in cell.source]
        if twin:
            want = STATIC_AREAS[board, twin[0]]
            held = ["png" if "image/png" in kinds(a["state"]["outputs"]) else "text" if a["state"]["outputs"] else "empty"
                    for a in s.areas_under(tree)]
            assert len(held) == len(want) and all(h == "png" for h, w in zip(held, want) if w == "png"), \
                f"{twin[0]}: areas hold {held}, expected {want}"


def test_each_board_has_its_notebook():
    names = {os.path.basename(p) for p in NOTEBOOKS}
    assert {"checkup_board.ipynb", "profiling_board.ipynb", "versus_board.ipynb", "explain_board.ipynb",
            "estimator_board.ipynb"} <= names


# ---- the boards' areas under a kernel, on stand-in services -------------------------

def run_cells(sources):
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in sources]
    return execute(nb, os.getcwd(), timeout=300)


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
