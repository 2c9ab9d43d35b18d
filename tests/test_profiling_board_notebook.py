"""The data-exploration board in a real notebook kernel: its views land in their own areas."""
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


def area_texts(nb, tree_cell):
    """The text each Output area of a displayed tree holds, column by column."""
    state = nb.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]
    view = [o for o in nb.cells[tree_cell].outputs if o.get("output_type") == "execute_result"][0]
    tree = state[view["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]]
    texts = []
    for ref in tree["state"]["children"]:
        column = state[ref.replace("IPY_MODEL_", "")]
        area = state[column["state"]["children"][-1].replace("IPY_MODEL_", "")]
        assert area["model_name"] == "OutputModel"
        texts.append("".join(o.get("text", "") or o.get("evalue", "") for o in area["state"]["outputs"]))
    return texts


@pytest.mark.notebook
def test_board_views_in_their_areas():
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in CELLS]
    client = nbclient.NotebookClient(nb, timeout=300, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": os.getcwd()}})
    client.execute()

    uni, bi, mul = area_texts(nb, 1)
    assert uni == "uni A\n" and bi == "bi A B\n"
    # An error of a view stays in its own area; the board is still built.
    assert "no Correlation Heatmap" in mul
    s_uni, s_bi, s_mul = area_texts(nb, 2)
    assert s_uni == "uni B\n" and s_bi == "bi A T\n" and "no Correlation Graph" in s_mul
