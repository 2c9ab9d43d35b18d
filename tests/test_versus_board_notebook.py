"""The comparison board in a real notebook kernel: the frame lands in the entry's area, each
view in its own area, and a failing view stays in its area while the board is built."""
import os

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

import orvex  # noqa: E402

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))

CELLS = [
    f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r})",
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


class State:
    def __init__(self, nb):
        self.models = nb.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]

    def model(self, ref):
        return self.models[ref.replace("IPY_MODEL_", "")]

    def children(self, model):
        return [self.model(r) for r in model["state"]["children"]]

    def shown(self, area):
        """The widget models an Output area displays, and its text."""
        widgets, text = [], ""
        for o in area["state"]["outputs"]:
            view = o.get("data", {}).get("application/vnd.jupyter.widget-view+json")
            if view:
                widgets.append(self.models[view["model_id"]])
            text += o.get("text", "") or o.get("evalue", "")
        return widgets, text


@pytest.mark.notebook
def test_frame_and_views_in_their_areas():
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in CELLS]
    client = nbclient.NotebookClient(nb, timeout=300, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": os.getcwd()}})
    client.execute()

    s = State(nb)
    view = [o for o in nb.cells[1].outputs if o.get("output_type") == "execute_result"][0]
    card = s.models[view["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]]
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
