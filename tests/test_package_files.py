"""What a package is expected to carry: its version, licence and citation, and, installed from
the wheel, every compiled module with its stub."""
import os
import pathlib
import re
import sys
import tomllib

import pytest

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


def test_the_wheel_carries_the_citation_file_in_the_package():
    # The changelog promises the citation file with the package; the wheel used to leave it out.
    generated = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["generate"]
    assert {"path": "orvex/CITATION.cff", "template-path": "CITATION.cff", "location": "install"} in generated
    # The file goes through string.Template on its way: a "$" would fail the build or change the text.
    assert "$" not in (ROOT / "CITATION.cff").read_text()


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


def built_modules():
    """Every extension module CMakeLists.txt builds, as an import path."""
    found = re.findall(r'^\s*orvex_module\((\w+|"")\s+(\w+)\)', (ROOT / "CMakeLists.txt").read_text(), re.M)
    return [".".join(["orvex"] + [part for part in (pkg.strip('"'), name) if part]) for pkg, name in found]


@pytest.mark.skipif(not os.environ.get("ORVEX_TEST_INSTALLED"), reason="checks an installed wheel (ORVEX_TEST_INSTALLED=1)")
def test_the_installed_wheel_is_imported_and_complete():
    import importlib
    import sysconfig

    site_packages = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    package = pathlib.Path(orvex.__file__).resolve().parent
    assert package == site_packages / "orvex", f"orvex imported from {package}, not from {site_packages}"
    assert str(ROOT / "python") not in [str(pathlib.Path(p).resolve()) for p in sys.path if p]
    modules = built_modules()
    assert len(modules) > 20 and "orvex.diagnoser.frailty_scan" in modules and "orvex.models" in modules
    for name in modules:
        module = importlib.import_module(name)
        path = pathlib.Path(module.__file__).resolve()
        assert path.parent.is_relative_to(package), (name, path)
        assert path.with_name(name.rsplit(".", 1)[1] + ".pyi").is_file(), f"{name} has no stub in the wheel"
    assert (package / "py.typed").is_file()
    assert (package / "CITATION.cff").read_text() == (ROOT / "CITATION.cff").read_text()
