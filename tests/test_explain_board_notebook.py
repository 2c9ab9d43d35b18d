"""The interpretation board in a real notebook kernel: choosing a model puts the progress
row and the frame in the card's area, each view draws into its own area, and a view that
fails shows its error in its area while the rest of the board is built."""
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
