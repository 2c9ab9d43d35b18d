"""The modules in a real notebook kernel: import, fit, inline figures, widget output."""
import os

import pytest

nbformat = pytest.importorskip("nbformat")
pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

import orvex  # noqa: E402
from notebook_client import NotebookClient  # noqa: E402

pytestmark = pytest.mark.notebook

# The kernel must import the same orvex as this test run (an installed package or a source tree).
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))

CELLS = [
    f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r})",
    "%matplotlib inline",
    """import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression
from orvex.diagnoser.frailty_scan import HistogramSlicing, WeakSpot
rng = np.random.default_rng(0)
x = rng.uniform(size=(600, 3)); y = np.where(x[:, 0] > 0.8, 5 * rng.normal(size=600), x[:, 1])
model = LinearRegression().fit(x, y)
slicer = HistogramSlicing(model, threshold_ratio=1.2, min_support=10)
table = slicer.fit(x, y, x, y, fnames=["X0"])
# A DataFrame (a subclass that writes closed tops as "]" when shown)
print(isinstance(table, pd.DataFrame), len(table))""",
    "slicer.global_visualize()",
    """ws = WeakSpot(model, method="histogram", threshold_ratio=50.0)
ws.fit(x, y, x, y, use_test=True)
ws.show("X1")""",
]


def test_frailty_scan_in_a_notebook_kernel():
    nb = nbformat.v4.new_notebook()
    nb.cells = [nbformat.v4.new_code_cell(src) for src in CELLS]
    client = NotebookClient(nb, timeout=60, kernel_name="python3",
                                     resources={"metadata": {"path": os.getcwd()}})
    client.execute()

    fit_out = nb.cells[2].outputs
    assert fit_out[0]["text"].startswith("True ")
    figure_out = nb.cells[3].outputs
    assert any("image/png" in o.get("data", {}) for o in figure_out)
    show_out = nb.cells[4].outputs
    widgets = [o for o in show_out if "application/vnd.jupyter.widget-view+json" in o.get("data", {})]
    assert len(widgets) == 1
    assert "No weak regions detected." in widgets[0]["data"]["text/plain"]


def test_scale_out_notebook_runs_on_two_workers(tmp_path):
    """examples/scale_out.ipynb: a cluster of two worker processes, Parquet tables, the region table, the map
    and the scores, with no error and no warning in any output."""
    pytest.importorskip("distributed")
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "scale_out.ipynb")
    nb = nbformat.read(path, as_version=4)
    nb.cells.insert(0, nbformat.v4.new_code_cell(f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r})"))
    NotebookClient(nb, timeout=300, kernel_name="python3", resources={"metadata": {"path": str(tmp_path)}}).execute()
    outputs = [o for cell in nb.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o["output_type"] == "error" or o.get("name") == "stderr"
                and "Warning" in o.get("text", "")]
    code = [cell for cell in nb.cells if cell.cell_type == "code"]
    table = next(c for c in code if "diagnose_result" in c.source)
    assert any("[X0" in o.get("data", {}).get("text/plain", "") for o in table.outputs)
    figure = next(c for c in code if c.source.startswith("ws.show"))
    assert any("image/png" in o.get("data", {}) for o in figure.outputs)
