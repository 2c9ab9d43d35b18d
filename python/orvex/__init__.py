"""orvex: diagnosing fitted machine-learning models on tabular data."""

from importlib.metadata import PackageNotFoundError as _NotInstalled, version as _version

from orvex.errors import FeatureError

try:
    __version__ = _version("orvex")
except _NotInstalled:  # a source tree on the path (a dev build): its pyproject.toml says
    import pathlib as _pathlib
    import re as _re

    try:
        _found = _re.search(r'(?m)^version = "([^"]+)"',
                            (_pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml").read_text())
    except OSError:
        _found = None
    __version__ = _found.group(1) if _found else "0+unknown"

__all__ = ["FeatureError"]
