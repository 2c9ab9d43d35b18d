"""Every page of the documentation site, and the README, runs as written: its Python blocks in order from the top of
the page, in a fresh namespace (nothing carried over from another page or test), in an empty
folder, on the data the page makes itself. A block that raises, or a warning that reaches the
reader, fails its page."""
import os
import pathlib
import re
import textwrap
import warnings

import matplotlib.pyplot as plt
import pytest

from conftest import SANITIZED

REPO = pathlib.Path(__file__).resolve().parents[1]
DOCS = REPO / "docs"
# Written by the site build, not by hand.
BUILT = {"generated", "gallery", "_build"}

RST_BLOCK = re.compile(r"^(\s*)\.\. (?:code-block|code|sourcecode):: python3?\s*$")
MD_FENCE = re.compile(r"^(\s*)```\s*python3?\s*$")


def openings(lines, opener):
    """(index of the line after each line that opens a block, the opener's match)."""
    return ((i + 1, m) for i, line in enumerate(lines) if (m := opener.match(line)))


def rst_blocks(lines):
    """(first line number, source) of each Python block of a reStructuredText page."""
    for i, m in openings(lines, RST_BLOCK):
        indent = len(m.group(1))
        while i < len(lines) and re.match(r"^\s+:[\w-]+:", lines[i]):  # the directive's options
            i += 1
        body, start = [], None
        while i < len(lines) and (not lines[i].strip() or len(lines[i]) - len(lines[i].lstrip()) > indent):
            if start is None and lines[i].strip():
                start = i + 1
            if start is not None:
                body.append(lines[i])
            i += 1
        if start is not None:
            yield start, textwrap.dedent("\n".join(body))


def md_blocks(lines):
    for i, _ in openings(lines, MD_FENCE):
        body = []
        for line in lines[i:]:
            if line.strip().startswith("```"):
                break
            body.append(line)
        yield i + 1, textwrap.dedent("\n".join(body))


def blocks(path):
    lines = path.read_text(encoding="utf-8").splitlines()
    return list((md_blocks if path.suffix == ".md" else rst_blocks)(lines))


pytestmark = pytest.mark.docs

PAGES = [REPO / "README.md"] + sorted(p for p in DOCS.rglob("*") if p.suffix in (".rst", ".md")
                                      and not BUILT & set(p.parts) and blocks(p))


def test_the_pages_with_code_are_found():
    names = {p.name for p in PAGES}
    assert {"README.md", "weak_regions.rst", "overfit_regions.rst", "experiments.rst", "scale_out.rst"} <= names


def test_block_reader_keeps_lines_and_skips_options():
    page = ["Text", "", ".. code-block:: python", "   :caption: x", "", "   a = 1", "   if a:", "",
            "       b = 2", "", "After", "::", "", "   not python"]
    assert list(rst_blocks(page)) == [(6, "a = 1\nif a:\n\n    b = 2\n")]
    assert list(md_blocks(["# t", "```python", "x = 1", "```", "```sh", "ls", "```"])) == [(3, "x = 1")]


@pytest.mark.parametrize("page", PAGES, ids=[str(p.relative_to(REPO)) for p in PAGES])
def test_page_runs_from_its_top(page, tmp_path, monkeypatch):
    text = page.read_text(encoding="utf-8")
    if "dask" in text and "import dask" in text:
        pytest.importorskip("dask.dataframe")
        pytest.importorskip("distributed")
        if SANITIZED:
            pytest.skip("the page starts worker processes, which cannot load the instrumented modules")
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__main__"}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # Agg draws nothing on screen: its note that show() cannot is no warning a reader sees.
        warnings.filterwarnings("ignore", message=".*non-interactive.*", category=UserWarning)
        # Hidden by default, as Python shows them (distributed leaves sockets to the collector).
        warnings.filterwarnings("ignore", category=ResourceWarning)
        # Another cluster on this machine holds the dashboard's port: the machine's state, not the page's.
        warnings.filterwarnings("ignore", message="Port .* is already in use", category=UserWarning)
        try:
            for line, source in blocks(page):
                code = compile("\n" * (line - 1) + source, str(page), "exec")
                exec(code, namespace)
        finally:
            for value in list(namespace.values()):
                if type(value).__name__ == "Client" and type(value).__module__.startswith("distributed"):
                    value.close()
            plt.close("all")
    shown = [f"{w.category.__name__}: {w.message} ({os.path.basename(w.filename)}:{w.lineno})" for w in caught]
    assert shown == []
