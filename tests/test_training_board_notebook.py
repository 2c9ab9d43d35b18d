"""The training board in a real notebook kernel: a run's messages, bar and leaderboard land
in their areas, the trainings' own output in none that is shown, and a failed training or
a refused registration is told in its caption area."""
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
    """drop, register = shown(card.children[8]).children
drop.value = "GLM"
register.click()""",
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
def test_a_run_and_a_registration_in_their_areas():
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in CELLS]
    client = nbclient.NotebookClient(nb, timeout=300, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": os.getcwd()}})
    client.execute()

    s = State(nb)
    view = [o for o in nb.cells[1].outputs if o.get("output_type") == "execute_result"][0]
    card = s.models[view["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]]
    kids = s.children(card)
    board_out, prog_out, cap_out, reg_out, reg_cap_out = (kids[i] for i in (2, 3, 4, 8, 10))
    (note,), text = s.shown(cap_out)
    assert note["state"]["value"] == "<p class='notification warn'>Not trained: bad</p>" and text == ""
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
