"""What a package is expected to carry: its version, licence and citation."""
import pathlib
import re
import tomllib

import orvex

ROOT = pathlib.Path(__file__).resolve().parents[1]
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]


def test_version_is_the_projects():
    assert orvex.__version__ == PYPROJECT["version"]
    assert re.fullmatch(r"\d+\.\d+\.\d+", orvex.__version__)


def test_licence_file_field_and_citation_agree():
    assert (ROOT / "LICENSE").read_text().startswith("MIT License\n")
    assert PYPROJECT["license"] == {"text": "MIT"}
    citation = (ROOT / "CITATION.cff").read_text()
    assert "license: MIT\n" in citation
    assert f"version: {PYPROJECT['version']}\n" in citation


def test_every_example_notebook_validates_without_a_warning():
    import json
    import warnings

    import nbformat

    for path in sorted((ROOT / "examples").rglob("*.ipynb")):
        raw = json.loads(path.read_text())
        ids = [cell.get("id") for cell in raw["cells"]]
        assert None not in ids and len(set(ids)) == len(ids), path.name
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            nbformat.validate(nbformat.from_dict(raw))
