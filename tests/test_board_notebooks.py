"""The board notebooks of examples/boards/ on a real kernel: every cell runs, and no cell
and no widget Output area (whose state the client keeps) holds an error."""
import glob
import os

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

import orvex  # noqa: E402

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))
BOARDS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "boards")
NOTEBOOKS = sorted(glob.glob(os.path.join(BOARDS, "*.ipynb")))


def errors_in(outputs):
    return [f"{o.get('ename')}: {o.get('evalue')}" for o in outputs if o.get("output_type") == "error"]


def run(path):
    """Executes the notebook with the package this test run imports, widget state kept."""
    nb = nbformat.read(path, as_version=4)
    nb.cells.insert(0, nbformat.v4.new_code_cell(f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r})"))
    client = nbclient.NotebookClient(nb, timeout=600, kernel_name="python3", store_widget_state=True,
                                     resources={"metadata": {"path": os.path.dirname(path)}})
    client.execute()
    return nb


def widget_states(nb):
    return nb.metadata.get("widgets", {}).get("application/vnd.jupyter.widget-state+json", {}).get("state", {})


@pytest.mark.notebook
@pytest.mark.parametrize("path", NOTEBOOKS, ids=[os.path.basename(p) for p in NOTEBOOKS])
def test_board_notebook_runs_clean(path):
    nb = run(path)
    cell_errors = {i: errors_in(c.get("outputs", [])) for i, c in enumerate(nb.cells) if c.cell_type == "code"}
    assert {i: e for i, e in cell_errors.items() if e} == {}
    states = widget_states(nb)
    areas = {k: s["state"].get("outputs", []) for k, s in states.items() if s.get("model_name") == "OutputModel"}
    assert areas, "no widget Output area was kept"
    assert {k: errors_in(o) for k, o in areas.items() if errors_in(o)} == {}
    # The areas hold what the boards drew: figures and tables.
    kinds = {key for outputs in areas.values() for o in outputs for key in o.get("data", {})}
    assert "image/png" in kinds


def test_the_checkup_board_notebook_is_there():
    assert os.path.join(BOARDS, "checkup_board.ipynb") in NOTEBOOKS
