"""Runs the notebooks of examples/ and stores them with their outputs (texts, tables and figures),
so that a reader of the repository sees what each cell gives. A board is stored with its widgets'
state, so that a notebook viewer that renders widgets draws the board as the run left it (its
areas' tables and figures); the texts and figures its cells show beside it are stored as well.

    PYTHONPATH=python python tools/run_notebooks.py [NOTEBOOK ...]

Each runs in its own folder on the orvex the interpreter imports. A cell that raises stops the
run and leaves that notebook as it was. tests/test_board_notebooks.py and tests/test_notebook.py
run them again and fail when they no longer run."""
import os
import pathlib
import sys

import nbformat

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests"))
from notebook_client import NotebookClient  # noqa: E402

import orvex  # noqa: E402

PACKAGE_ROOT = str(pathlib.Path(orvex.__file__).resolve().parents[1])
NOTEBOOKS = sorted((REPO / "examples").rglob("*.ipynb"))
CELL_TIMEOUT = 300  # s


def kernel_env():
    # No inherited MPLBACKEND: the kernel's own inline backend stores the figures as PNG.
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_ROOT, env.get("PYTHONPATH")) if p)
    env.setdefault("OMP_NUM_THREADS", "1")
    return env


def run(path):
    nb = nbformat.read(path, as_version=4)
    for cell in nb.cells:
        if cell.cell_type == "code":
            cell.outputs, cell.execution_count = [], None
    nb.metadata.pop("widgets", None)
    client = NotebookClient(nb, timeout=CELL_TIMEOUT, kernel_name="python3", store_widget_state=True,
                            resources={"metadata": {"path": str(path.parent)}})
    client.execute(env=kernel_env())
    nbformat.write(nb, path)
    print(f"{path.relative_to(REPO)}: {path.stat().st_size // 1024} kB")


if __name__ == "__main__":
    for arg in sys.argv[1:] or NOTEBOOKS:
        run(pathlib.Path(arg).resolve())
