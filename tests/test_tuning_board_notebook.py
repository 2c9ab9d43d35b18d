"""The tuning board in a real notebook kernel: the form lands in the card's area, and RUN and
Register write their leaderboard, row and notifications into their own areas (a refused size
list as a warning, never as a logged traceback)."""
import json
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

card = shown[0]
form, run = form_of(card, "dnn")
board.layer_size_config.value = "[8]; "
run.click()
print(json.dumps({"area": card.children[1].model_id, "cap": form.children[3].children[1].model_id,
                  "tune": form.children[3].children[0].model_id, "space": hasattr(board, "config_space")}))""",
    """board.show()
card = [w for w in shown if "card" in w._dom_classes][-1]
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


class State:
    def __init__(self, nb):
        self.models = nb.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]

    def shown(self, model_id):
        """The widget models an Output area displays, and its text."""
        widgets, text = [], ""
        for o in self.models[model_id]["state"]["outputs"]:
            view = o.get("data", {}).get("application/vnd.jupyter.widget-view+json")
            if view:
                widgets.append(self.models[view["model_id"]])
            text += o.get("text", "") or o.get("evalue", "")
        return widgets, text


def printed(cell):
    return json.loads("".join(o.get("text", "") for o in cell.outputs if o.get("name") == "stdout"))


@pytest.mark.notebook
def test_run_and_register_write_into_their_areas():
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in CELLS]
    client = nbclient.NotebookClient(nb, timeout=300, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": os.getcwd()}})
    client.execute()
    for cell in nb.cells:
        assert not [o for o in cell.outputs if o.get("output_type") == "error"]
        assert "Traceback" not in "".join(o.get("text", "") for o in cell.outputs)

    s = State(nb)
    first, last = printed(nb.cells[2]), printed(nb.cells[3])
    (form,), _ = s.shown(first["area"])
    assert len(form["state"]["children"]) == 8
    (warning,), _ = s.shown(first["cap"])
    assert warning["state"]["value"].startswith("<p class='notification warn'>Layer_sizes: ")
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
