"""Prints the project's requirements, one a line, from pyproject.toml: the runtime
dependencies, the test extras and the docs extras (the documentation site's build is a stage of
the tests). `python tests/requirements.py > r.txt && pip install -r r.txt` installs the test
tools into an environment that already holds orvex, without building it a second time;
`--test-only` leaves out the runtime dependencies."""
import os
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
    project = tomllib.load(f)["project"]
extras = project["optional-dependencies"]
tools = extras["test"] + extras["docs"] + extras["dask"]
print("\n".join(tools if "--test-only" in sys.argv[1:] else project["dependencies"] + tools))
