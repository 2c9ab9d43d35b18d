"""The package's type stubs: one per compiled module, beside it, with py.typed; each agrees
with the run-time signatures and docstrings, a user's script type-checks against them under
mypy --strict, and each fault of a faulty script is reported."""
import ast
import importlib
import importlib.machinery
import inspect
import os
import pathlib
import re
import runpy
import site
import subprocess
import sys
import textwrap

import pytest

import orvex

PACKAGE = pathlib.Path(orvex.__file__).resolve().parent
SUFFIXES = tuple(importlib.machinery.EXTENSION_SUFFIXES)


def compiled_modules():
    names = []
    for path in sorted(PACKAGE.rglob("*")):
        if path.name.endswith(SUFFIXES):
            stem = path.name.split(".")[0]
            parts = path.parent.relative_to(PACKAGE.parent).parts + (stem,)
            names.append(".".join(parts))
    return names


MODULES = compiled_modules()


def stub_of(name):
    return PACKAGE.parent.joinpath(*name.split(".")).with_suffix(".pyi")


def first_line(doc):
    lines = (doc or "").strip().splitlines()
    return lines[0].strip() if lines else None


def stub_doc(node):
    doc = ast.get_docstring(node, clean=True)
    return first_line(doc)


def stub_params(fn):
    """(name, kind, default) of a stub's def; default None for none, Ellipsis for `...`."""
    a, out = fn.args, []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    kinds = ["POSITIONAL_ONLY"] * len(a.posonlyargs) + ["POSITIONAL_OR_KEYWORD"] * len(a.args)
    for arg, kind, d in zip(positional, kinds, defaults):
        out.append((arg.arg, kind, d))
    if a.vararg:
        out.append((a.vararg.arg, "VAR_POSITIONAL", None))
    for arg, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "KEYWORD_ONLY", d))
    if a.kwarg:
        out.append((a.kwarg.arg, "VAR_KEYWORD", None))
    return out


def is_property(fn_node):
    return any((isinstance(d, ast.Name) and d.id == "property") or (isinstance(d, ast.Attribute) and d.attr == "setter")
               for d in fn_node.decorator_list)


def disagreements(where, fn_node, func):
    found = []
    sig = inspect.signature(func)
    runtime = list(sig.parameters.values())
    stub = stub_params(fn_node)
    if [(p.name, p.kind.name) for p in runtime] != [(n, k) for n, k, _ in stub]:
        found.append(f"{where}: parameters {[(n, k) for n, k, _ in stub]} != {sig}")
        return found
    for p, (_, _, d) in zip(runtime, stub):
        if (d is None) != (p.default is p.empty):
            found.append(f"{where}: default of {p.name} given on one side only")
        elif d is not None and not (isinstance(d, ast.Constant) and d.value is Ellipsis):
            if ast.literal_eval(d) != p.default:
                found.append(f"{where}: default of {p.name} {ast.unparse(d)} != {p.default!r}")
    if stub_doc(fn_node) != first_line(func.__doc__):
        found.append(f"{where}: docstring {stub_doc(fn_node)!r} != {first_line(func.__doc__)!r}")
    return found


def test_every_compiled_module_has_its_stub_and_the_package_its_marker():
    assert len(MODULES) >= 28
    assert (PACKAGE / "py.typed").exists()
    missing = [m for m in MODULES if not stub_of(m).exists()]
    assert not missing, f"modules without a stub: {missing}"


@pytest.mark.parametrize("name", MODULES)
def test_stub_agrees_with_the_module(name):
    module = importlib.import_module(name)
    tree = ast.parse(stub_of(name).read_text())
    found = []
    stubbed = set()
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubbed.add(node.name)
            found += disagreements(f"{name}.{node.name}", node, getattr(module, node.name))
        elif isinstance(node, ast.ClassDef):
            stubbed.add(node.name)
            cls = getattr(module, node.name)
            if stub_doc(node) != first_line(cls.__doc__):
                found.append(f"{name}.{node.name}: docstring {stub_doc(node)!r} != {first_line(cls.__doc__)!r}")
            # A state attribute a user may assign is a property with a wider setter: no method.
            members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef) and not is_property(n)}
            for member, value in vars(cls).items():
                if not callable(getattr(value, "__func__", value)) or isinstance(value, type):
                    continue
                if member.startswith("__") and member != "__init__":
                    continue
                if member not in members:
                    found.append(f"{name}.{node.name}.{member}: missing from the stub")
                    continue
                func = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
                found += disagreements(f"{name}.{node.name}.{member}", members[member], func)
            # A __getattr__ the class lacks would let every misspelt name through a checker.
            extra = set(members) - set(vars(cls))
            if extra:
                found.append(f"{name}.{node.name}: the stub has members the class lacks: {sorted(extra)}")
    own = {k for k, v in vars(module).items()
           if getattr(v, "__module__", None) == name and callable(v) and not k.startswith("__")}
    if own - stubbed:
        found.append(f"{name}: not in the stub: {sorted(own - stubbed)}")
    assert not found, "\n".join(found)


def test_stubs_are_what_the_generator_writes():
    # The generator of the tree this test belongs to (the package it reads may be installed),
    # run in this interpreter: a child process could not load a sanitized build's modules.
    path = pathlib.Path(__file__).resolve().parent.parent / "tools" / "make_stubs.py"
    tool = runpy.run_path(str(path))
    stale = [str(p.relative_to(tool["ROOT"].parent)) for p, text in tool["stubs"]().items()
             if not p.exists() or p.read_text() != text]
    assert not stale, f"stale stubs (rebuild, then run tools/make_stubs.py): {stale}"


def stub_parameters():
    """(where, annotation text or None) of every parameter of every stub's functions, self and
    cls aside."""
    for name in MODULES:
        for node in ast.walk(ast.parse(stub_of(name).read_text())):
            if not isinstance(node, ast.FunctionDef) or is_property(node):
                continue
            a = node.args
            named = a.posonlyargs + a.args
            if named and named[0].arg in ("self", "cls"):
                named = named[1:]
            for arg in named + a.kwonlyargs + [v for v in (a.vararg, a.kwarg) if v]:
                yield f"{name}.{node.name}({arg.arg})", ast.unparse(arg.annotation) if arg.annotation else None


def test_stub_parameters_are_typed_and_few_take_any():
    # Every parameter's type is declared where it is bound; Any only where any value is taken.
    params = list(stub_parameters())
    untyped = [where for where, text in params if text is None]
    assert not untyped, untyped
    loose = [where for where, text in params if text in ("Any", "Any | None")]
    assert len(params) > 1000
    assert len(loose) <= 0.15 * len(params), f"{len(loose)} of {len(params)} parameters take Any"


USER_SCRIPT = '''
from typing import Any

import numpy as np
import pandas as pd
from matplotlib.figure import Figure
from sklearn.linear_model import LinearRegression

from orvex import FeatureError
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.dashboard.estimator_board import ModelTrainingPanel, ModelTuningPanel
from orvex.dashboard.explain_board import ExplainBoard
from orvex.dashboard.profiling_board import ProfilingBoard
from orvex.dashboard.versus_board import ModelVersusBoard
from orvex.data.dataset_fetch import load_online_data
from orvex.data.profiling import DataDescriber
from orvex.data.split_maker import TrainTestSpliter
from orvex.diagnoser.frailty_scan import HistogramSlicing, WeakSpot
from orvex.diagnoser.gap_probe import OverFit, UnderFit
from orvex.diagnoser.reliability_evaluation import ReliabilityEvaluation
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance
from orvex.diagnoser.utils import calculate_psi
from orvex.models import ExplainableBoostingRegressor, GLMClassifier
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.compare_api import CompareAPI
from orvex.workflow.experiment import DataSet, Experiment
from orvex.workflow.explain_desk import ExplainDesk
from orvex.workflow.profiling_api import ProfilingAPI

x = np.zeros((10, 2))
y = np.zeros(10)
model = LinearRegression().fit(x, y)
frame: pd.DataFrame = load_online_data("Friedman")
train_idx, test_idx = TrainTestSpliter().split(x, y)

ws = WeakSpot(model, feature_names=["a", "b"], method="histogram")
ws.fit(x, y, x, y, use_test=True)
table: pd.DataFrame = ws.diagnose_result("a")["data"]
ws.show("a", "b", figsize=[6, 4])
weak: list[Any] = ws.diag.weak_region_stats
regions: pd.DataFrame | str = HistogramSlicing(model, feature_names=pd.Index(["a", "b"]),
                                               n_bins=np.int64(8)).fit(x, y, x, y, fnames=["a"])
of = OverFit(model, feature_names=["a", "b"])
of.fit(x, y, x, y)
# What fit takes, a user may assign between calls: a frame, a Series, rows, a list.
ws.test_x = pd.DataFrame(x, columns=["a", "b"])
ws.test_y = pd.Series(y)
of.train_x = [[0.0, 1.0], [1.0, 0.0]]
of.train_y = [0.0, 1.0]
residuals = ResidualAnalysis(model)
residuals.x = pd.DataFrame(x)
residuals.y = list(y)
shape: tuple[int, ...] = ws.test_x.shape
UnderFit(model).fit(x, y, x, y)
Performance(model).fit(x, y, x, y)
Resilience(model).fit(x, y)
ReliabilityEvaluation(model).fit(x, y, x, y)
RobustnessEvaluation(model).fit(x, y)
residuals.fit(x, y)
psi: float = calculate_psi(y, y)
ExplainableBoostingRegressor().fit(x, y).predict(x)
GLMClassifier(C=1.0).fit(x, y)

data = DataSet(frame, "target")
exp = Experiment(data)
exp.register_model(model, "lr")
exp.model_list = ["glm"]
leaderboard: pd.DataFrame = exp.get_Regboard("MSE")
CheckupDesk(exp, "lr").accuracy()
ExplainDesk(exp, "lr")
CompareAPI(experiment=exp, model=["lr"])
figure: Figure = ProfilingAPI(data).univariate_plot("X1")
DataDescriber(frame)
CheckupBoard(exp)
ExplainBoard(exp)
ModelVersusBoard(exp)
ProfilingBoard(data)
ModelTrainingPanel(experiment=exp)
ModelTuningPanel(experiment=exp)
try:
    ws.show("nope")
except FeatureError as error:
    message: str = str(error)
'''


def mypy_strict(tmp_path, text):
    """mypy --strict on a user's script, against the stubs the package under test carries."""
    pytest.importorskip("mypy")
    script = tmp_path / "user.py"
    script.write_text(textwrap.dedent(text))
    env = dict(os.environ)
    root = str(PACKAGE.parent)
    installed = any(os.path.samefile(root, p) for p in site.getsitepackages() + [site.getusersitepackages()]
                    if os.path.isdir(p))
    if not installed:
        env["MYPYPATH"] = root  # the stubs of the source tree, checked as code of ours
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), "--python-executable", sys.executable,
                           "--disable-error-code", "import-untyped", str(script)],
                          capture_output=True, text=True, env=env, cwd=tmp_path)


def test_a_user_script_type_checks_under_mypy_strict(tmp_path):
    done = mypy_strict(tmp_path, USER_SCRIPT)
    assert done.returncode == 0, done.stdout + done.stderr


# Each line marked "# fault" is wrong and must be reported; the other lines are right.
FAULTY_SCRIPT = '''
import numpy as np
from sklearn.linear_model import LinearRegression

from orvex.diagnoser.frailty_scan import WeakSpot

x = np.zeros((10, 2))
y = np.zeros(10)
model = LinearRegression().fit(x, y)
ws = WeakSpot(model, feature_names=["X0", "X1"])
ws.fit(x, y, x)  # fault: test_y is missing
WeakSpot(model, feature_name=["X0", "X1"])  # fault: a misspelt keyword
WeakSpot(model, threshold_ratio="1.2")  # fault: a text for a number
ws.fitt(x, y, x, y)  # fault: a misspelt method
ws.fit(0.5, 1.0, x, y)  # fault: scalars where tables belong
n: int = ws.diagnose_result("X1")  # fault: a dict is no int
'''


def test_a_faulty_user_script_has_each_fault_reported(tmp_path):
    done = mypy_strict(tmp_path, FAULTY_SCRIPT)
    lines = textwrap.dedent(FAULTY_SCRIPT).splitlines()
    faults = {i + 1 for i, line in enumerate(lines) if "# fault" in line}
    reported = {int(m) for m in re.findall(r"^user\.py:(\d+): error:", done.stdout, re.MULTILINE)}
    assert len(faults) == 6
    missed = [lines[i - 1] for i in sorted(faults - reported)]
    assert not missed, f"mypy did not report: {missed}\n{done.stdout}{done.stderr}"
    assert reported == faults, done.stdout + done.stderr


def test_declared_types_are_annotations_and_stay_out_of_the_signature():
    from orvex.dashboard.estimator_board import ModelTrainingPanel
    from orvex.diagnoser.frailty_scan import BaseSlicing
    from orvex.workflow.plots import PlotHBar

    get_index = BaseSlicing.get_index
    assert str(inspect.signature(get_index)) == "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)"
    assert get_index.__text_signature__ == "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)"
    # Declared on the signature (x, right), or from the names' vocabulary; a None default adds None.
    assert get_index.__annotations__ == {"x": "Table | Column", "lb1": "Number", "ub1": "Number",
                                         "lb2": "Number | None", "ub2": "Number | None", "right": "Any"}
    # Defaults that hold brackets, quotes or a '#' read as before.
    init = inspect.signature(ModelTrainingPanel.__init__).parameters
    assert init["model_item"].default == {} and init["model_lis"].default == []
    assert ModelTrainingPanel.__init__.__annotations__["model_lis"] == "Sequence[str]"
    plot = inspect.signature(PlotHBar.plot).parameters
    assert plot["pos_color"].default == "#e74c3c" and plot["figsize"].default == (8, 6)
    assert PlotHBar.plot.__annotations__["X"] == "Column"


# The boards hold no catch-all attribute: a misspelt method or attribute of a board is reported,
# what the board holds (its methods, the state its clicks write) is not.
BOARD_SCRIPT = '''
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.dashboard.estimator_board import ModelTrainingPanel
from orvex.dashboard.explain_board import ExplainBoard
from orvex.dashboard.profiling_board import ProfilingBoard
from orvex.dashboard.versus_board import ModelVersusBoard
from orvex.dashboard.widgets import OxWidget
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.experiment import Experiment


def boards(exp: Experiment) -> None:
    board = CheckupBoard(exp, "lr")
    board.checkup_board()
    desk: CheckupDesk = board.checkup_desk
    features: list[object] = board.feature_lis
    board.checkup_bord()  # fault: a misspelt method
    ExplainBoard(exp, "lr").explain_bord()  # fault: a misspelt method
    ModelVersusBoard(exp).versus_board()
    ModelVersusBoard(exp).compare_apii  # fault: a misspelt attribute
    ProfilingBoard(exp.data).profiling_api.univariate_plot("a")
    ProfilingBoard(exp.data).profilling_board()  # fault: a misspelt method
    ModelTrainingPanel(experiment=exp).train_all_pannel()  # fault: a misspelt method
    OxWidget.divider()
    OxWidget().dividerr()  # fault: a misspelt method
'''


def test_a_misspelt_board_method_is_reported(tmp_path):
    done = mypy_strict(tmp_path, BOARD_SCRIPT)
    lines = textwrap.dedent(BOARD_SCRIPT).splitlines()
    faults = {i + 1 for i, line in enumerate(lines) if "# fault" in line}
    reported = {int(m) for m in re.findall(r"^user\.py:(\d+): error:", done.stdout, re.MULTILINE)}
    assert len(faults) == 6
    assert reported == faults, done.stdout + done.stderr
