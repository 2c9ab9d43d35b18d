"""What users write type-checks against the package's stubs: every page's Python blocks (the
README's too), the gallery's scripts, the main example and the notebooks' code pass mypy with
no error, with pandas' stubs (pandas-stubs) and without them (pandas then reads as Any); and
of ten plain faults (type_faults.py) mypy reports at least nine."""
import json
import os
import pathlib
import re
import site
import subprocess
import sys

import pytest

import orvex
from conftest import SANITIZED
from test_guide_pages import PAGES, REPO, blocks

pytestmark = [pytest.mark.docs,
              pytest.mark.skipif(SANITIZED, reason="mypy runs in a child process, without the instrumented modules")]
pytest.importorskip("mypy")

PACKAGE_ROOT = pathlib.Path(orvex.__file__).resolve().parent.parent
# The stubs of the tree under test, unless the package is installed (its stubs come with it).
INSTALLED = any(os.path.isdir(p) and os.path.samefile(PACKAGE_ROOT, p)
                for p in site.getsitepackages() + [site.getusersitepackages()])


def page_source(path):
    """A page's blocks in one module, each at its own line, so errors point into the page."""
    out = []
    for line, source in blocks(path):
        out += [""] * (line - 1 - len(out)) + source.splitlines()
    return "\n".join(out) + "\n"


def notebook_source(path):
    """A notebook's code cells in order; IPython's magics and shell lines are no Python."""
    cells = json.loads(path.read_text(encoding="utf-8"))["cells"]
    lines = []
    for cell in cells:
        if cell["cell_type"] == "code":
            source = "".join(cell["source"])
            lines += ["" if line.lstrip().startswith(("%", "!")) else line for line in source.splitlines()]
    return "\n".join(lines) + "\n"


def user_code():
    """{module name: source} of every example a user may copy."""
    code = {}
    for page in PAGES:
        code["page_" + re.sub(r"\W", "_", str(page.relative_to(REPO).with_suffix("")))] = page_source(page)
    for script in sorted((REPO / "examples").rglob("*.py")):
        code["script_" + re.sub(r"\W", "_", str(script.relative_to(REPO).with_suffix("")))] = script.read_text()
    for notebook in sorted((REPO / "examples").rglob("*.ipynb")):
        if ".ipynb_checkpoints" not in notebook.parts:
            code["notebook_" + re.sub(r"\W", "_", str(notebook.relative_to(REPO).with_suffix("")))] = \
                notebook_source(notebook)
    return code


def pandas_stubs_installed():
    return any((pathlib.Path(p) / "pandas-stubs").is_dir() for p in sys.path if p)


def mypy(tmp_path, files, with_pandas_stubs):
    """mypy as a user runs it (its defaults; the untyped libraries, scikit-learn's, read as Any)
    over `files`; without pandas' stubs, a stub of ours that makes pandas Any stands before them."""
    env = dict(os.environ)
    paths = [] if INSTALLED else [str(PACKAGE_ROOT)]
    if not with_pandas_stubs:
        shadow = tmp_path / "no-pandas-stubs" / "pandas"
        shadow.mkdir(parents=True)
        (shadow / "__init__.pyi").write_text("from typing import Any\n\ndef __getattr__(name: str) -> Any: ...\n")
        paths.insert(0, str(shadow.parent))
    if paths:
        env["MYPYPATH"] = os.pathsep.join(paths)
    return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                           "--python-executable", sys.executable, "--disable-error-code", "import-untyped",
                           "--ignore-missing-imports", "--no-error-summary", "--hide-error-context",
                           *map(str, files)],
                          capture_output=True, text=True, env=env, cwd=tmp_path)


def test_every_kind_of_example_is_found():
    names = set(user_code())
    assert {"page_README", "script_examples_diagnose", "notebook_examples_scale_out"} <= names
    assert sum(n.startswith("page_docs_site_guide_") for n in names) >= 5
    assert sum(n.startswith("script_examples_gallery_") for n in names) >= 5
    assert sum(n.startswith("notebook_examples_boards_") for n in names) >= 5


@pytest.mark.parametrize("with_pandas_stubs", [True, False], ids=["pandas-stubs", "no-pandas-stubs"])
def test_user_code_type_checks(tmp_path, with_pandas_stubs):
    if with_pandas_stubs and not pandas_stubs_installed():
        pytest.skip("pandas-stubs is not installed (the docs extra installs it)")
    folder = tmp_path / "examples"
    folder.mkdir()
    files = []
    for name, source in user_code().items():
        files.append(folder / f"{name}.py")
        files[-1].write_text(source)
    done = mypy(tmp_path, files, with_pandas_stubs)
    assert done.returncode == 0 and not done.stdout.strip(), done.stdout + done.stderr


def test_plain_faults_are_reported(tmp_path):
    path = pathlib.Path(__file__).with_name("type_faults.py")
    lines = path.read_text().splitlines()
    faults = {i + 1 for i, line in enumerate(lines) if "# fault" in line}
    done = mypy(tmp_path, [path], with_pandas_stubs=pandas_stubs_installed())
    reported = {int(n) for n in re.findall(rf"^{re.escape(str(path))}:(\d+): error:", done.stdout, re.MULTILINE)}
    assert len(faults) == 10
    assert not reported - faults, f"errors on right lines:\n{done.stdout}{done.stderr}"
    missed = [lines[i - 1] for i in sorted(faults - reported)]
    assert len(missed) <= 1, f"mypy did not report: {missed}\n{done.stdout}{done.stderr}"
