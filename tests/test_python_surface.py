"""The C++ methods and functions of every module read as ordinary Python ones: help and
repr, qualified names, binding, signatures, docs, abstract marking, pickling, and the
closures methods make."""
import abc
import copy
import gc
import importlib
import inspect
import pickle
import pydoc
import sys
import types
import weakref

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp
from orvex.diagnoser.utils import calculate_psi

# (module, class, method, the class that defines it, unbound signature); a signature
# without "self" is a static method's.
METHODS = [
    ("frailty_scan", "WeakSpot", "fit", "WeakSpot", "(self, train_x, train_y, test_x, test_y, use_test=False)"),
    ("frailty_scan", "HistogramSlicing", "_fit1d", "HistogramSlicing",
     "(self, x, scores, lb1=None, ub1=None, lb2=None, ub2=None)"),
    ("frailty_scan", "HistogramSlicing", "fit", "BaseSlicing",
     "(self, train_x, train_y, test_x, test_y, fnames, use_test=True)"),
    ("frailty_scan", "WeakspotGraph", "plot_weakspot", "WeakspotGraph",
     "(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)"),
    ("gap_probe", "OverFit", "fit", "OverFit", "(self, train_x, train_y, test_x, test_y)"),
    ("gap_probe", "HistogramDetector", "fit", "BaseDetector", "(self, train_x, train_y, test_x, test_y, fnames)"),
    ("gap_probe", "TreeDetector", "_dfs", "TreeDetector", "(self, tree, curr_node_idx, rule)"),
    ("gap_probe", "OverfitGraph", "plot_overfit", "OverfitGraph",
     "(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)"),
    ("score_audit", "Performance", "fit", "Performance", "(self, train_x, train_y, test_x, test_y)"),
    ("score_audit", "PerformanceComp", "fit", "PerformanceComp", "(self, train_x, train_y, test_x, test_y)"),
    ("score_audit", "AccuracyGraph", "plot_accuracy", "AccuracyGraph", "(diagnose_result, figsize=(18, 6))"),
    ("resilience", "Resilience", "fit", "Resilience", "(self, x, y, feature_name=None, feature_id=None)"),
    ("resilience", "ResilienceComp", "diagnose_psi", "ResilienceComp", "(self, alpha)"),
    ("resilience", "ResilienceGraph", "plot_psi", "ResilienceGraph", "(diagnose_result, figsize=(8, 6))"),
]


def _module(short):
    return importlib.import_module("orvex.diagnoser." + short)


def _case(row):
    short, cls_name, meth, owner, sig = row
    mod = _module(short)
    cls = getattr(mod, cls_name)
    return mod, cls, meth, owner, sig, not sig.startswith("(self")


@pytest.fixture(params=METHODS, ids=lambda r: f"{r[1]}.{r[2]}")
def case(request):
    return _case(request.param)


def test_help_shows_the_method_and_nothing_of_the_binding_library(case):
    mod, cls, meth, owner, sig, static = case
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert "pybind11" not in text and "built-in" not in text
    if not meth.startswith("_"):  # help lists public names only
        assert f" |  {meth}{sig}" in text.splitlines()
    text = pydoc.render_doc(getattr(cls, meth), renderer=pydoc.plaintext)
    assert "pybind11" not in text and f"{meth}{sig}" in text.splitlines()


@pytest.mark.parametrize("short", ["frailty_scan", "gap_probe", "score_audit", "resilience", "utils"])
def test_module_help_has_nothing_of_the_binding_library(short):
    text = pydoc.render_doc(_module(short), renderer=pydoc.plaintext)
    assert "pybind11" not in text and "built-in" not in text


def test_names_module_repr_and_doc(case):
    mod, cls, meth, owner, sig, static = case
    f = getattr(cls, meth)
    assert (f.__name__, f.__qualname__, f.__module__) == (meth, f"{owner}.{meth}", mod.__name__)
    assert repr(f).startswith(f"<function {owner}.{meth} at 0x")
    # A public method has its docstring, never the text signature it was declared with; a hook none.
    if meth.startswith("_"):
        assert f.__doc__ is None and inspect.getdoc(f) is None
    else:
        assert inspect.getdoc(f).splitlines()[0].strip() and not f.__doc__.startswith(meth + "(")
        assert "\n--\n" not in f.__doc__
    assert inspect.isroutine(f) and callable(f)


def test_binding_and_signatures(case):
    mod, cls, meth, owner, sig, static = case
    obj = cls.__new__(cls)
    unbound, bound = getattr(cls, meth), getattr(obj, meth)
    assert str(inspect.signature(unbound)) == sig
    if static:
        assert isinstance(inspect.getattr_static(cls, meth), staticmethod)
        assert bound is unbound and not isinstance(bound, types.MethodType)
        assert str(inspect.signature(bound)) == sig
    else:
        assert not isinstance(inspect.getattr_static(cls, meth), (staticmethod, classmethod))
        assert isinstance(bound, types.MethodType)
        assert bound.__self__ is obj and bound.__func__ is unbound
        assert str(inspect.signature(bound)) == "(" + sig[len("(self, "):]
        assert bound == getattr(obj, meth) and unbound is getattr(cls, meth)


def test_pickle_and_copy_keep_the_same_function(case):
    mod, cls, meth, owner, sig, static = case
    f = getattr(cls, meth)
    assert pickle.loads(pickle.dumps(f)) is f
    assert copy.copy(f) is f and copy.deepcopy(f) is f


def test_free_function_of_utils():
    f = calculate_psi
    assert (f.__name__, f.__qualname__, f.__module__) == ("calculate_psi", "calculate_psi", "orvex.diagnoser.utils")
    assert repr(f).startswith("<function calculate_psi at 0x")
    assert str(inspect.signature(f)) == "(expected, actual)"
    assert f.__text_signature__ == "(expected, actual)"
    assert f.__doc__.startswith("Population stability index of `actual` against `expected`")
    text = pydoc.render_doc(f, renderer=pydoc.plaintext)
    assert "calculate_psi(expected, actual)" in text and "pybind11" not in text
    assert pickle.loads(pickle.dumps(f)) is f
    with pytest.raises(TypeError, match=r"^calculate_psi\(\) missing 1 required positional argument: 'actual'$"):
        f([1.0])


def test_method_attributes_are_writable_like_a_function():
    f = fs.HDRSlicing.hdr
    assert f.__dict__ == {}
    f.note = 1
    try:
        assert vars(f) == {"note": 1} and f.note == 1
    finally:
        del f.note
    with pytest.raises(TypeError, match="__name__ must be set to a string object"):
        f.__name__ = 3


def make_ensemble():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(60, 2))
    return fs.EnsembleTreeSlicing(LinearRegression().fit(x, x[:, 0]))


def _record():
    return {"fidx": [0], "value_table": np.array([1.0, 2.0]),
            "split_unique_list": [np.array([-np.inf, 0.0, np.inf])]}


def test_abstractmethod_marks_a_glue_function():
    wrapper = make_ensemble().get_predict_func(_record())
    assert abc.abstractmethod(wrapper) is wrapper and wrapper.__isabstractmethod__ is True

    class Base(abc.ABC):
        run = wrapper

    with pytest.raises(TypeError, match="abstract method.*run"):
        Base()

    class Done(Base):
        def run(self):
            return 1

    assert Done().run() == 1


def test_abstract_method_of_a_subclass_of_our_class():
    class Meta(abc.ABCMeta):
        pass

    class Mixin(metaclass=Meta):
        pass

    Abstract = Meta("Abstract", (Mixin, fs.BaseSlicing), {"_fit": abc.abstractmethod(lambda self: None)})
    with pytest.raises(TypeError, match="_fit"):
        Abstract(LinearRegression())


def test_a_closure_keeps_its_state_reachable_for_the_collector():
    ensemble = make_ensemble()
    wrapper = ensemble.get_predict_func(_record())
    assert str(inspect.signature(wrapper)) == "(inputs)"
    assert wrapper.__qualname__ == "EnsembleTreeSlicing.get_predict_func.<locals>.wrapper"
    assert wrapper(np.array([[-1.0], [1.0]])).ravel().tolist() == [1.0, 2.0]
    ensemble.kept = wrapper  # slicer -> wrapper -> slicer
    ref = weakref.ref(ensemble)
    del ensemble, wrapper
    gc.collect()
    assert ref() is None


def test_lazy_rule_walk_is_a_closure_that_frees_its_tree():
    det = gp.TreeDetector(DecisionTreeRegressor())

    class Tree:
        children_left = np.array([-1])
        children_right = np.array([-1])
        feature = np.array([-2])
        threshold = np.array([-2.0])
        value = np.array([[[0.5]]])
        n_node_samples = np.array([3])

    tree = Tree()
    ref = weakref.ref(tree)
    walk = det._dfs(tree, 0, {})
    del tree
    assert ref() is not None  # held until the walk reads it
    assert len(list(walk)) == 1
    del walk
    gc.collect()
    assert ref() is None


def test_calls_leave_no_references_behind():
    x = np.arange(100.0)
    y = np.arange(100.0)[::-1].copy()
    before = sys.getrefcount(x), sys.getrefcount(y)
    for _ in range(200):
        calculate_psi(x, actual=y)
        with pytest.raises(TypeError):
            calculate_psi(x, y, x)
    assert (sys.getrefcount(x), sys.getrefcount(y)) == before


def test_instances_deep_copy_with_their_score_functions():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(40, 2))
    s = fs.HistogramSlicing(LinearRegression().fit(x, x[:, 0]))
    assert s.scoring.__module__ == fs.__name__ and repr(s.scoring).startswith("<function squared_error at 0x")
    twin = copy.deepcopy(s)
    assert twin is not s and twin.scoring is s.scoring
    assert list(twin.scoring([1, 2], [1, 0])) == [0, 4]


@pytest.mark.parametrize("module, name", [
    ("orvex.dashboard.profiling_board", "ProfilingBoard"),
    ("orvex.dashboard.checkup_board", "CheckupBoard"),
    ("orvex.dashboard.versus_board", "ModelVersusBoard"),
    ("orvex.dashboard.explain_board", "ExplainBoard"),
    ("orvex.dashboard.estimator_board", "ModelTrainingPanel"),
    ("orvex.workflow.explain_desk", "ExplainDesk"),
])
def test_imports_in_a_plain_interpreter(module, name):
    """Outside a notebook, with nothing of this process's path but the package's."""
    import subprocess

    import orvex

    # Modules built with AddressSanitizer load only where its runtime was preloaded.
    with open("/proc/self/maps") as maps:
        if "libasan" in maps.read():
            pytest.skip("the modules are built with AddressSanitizer; a plain interpreter cannot load them")
    root = orvex.__path__[0].rsplit("/", 1)[0]
    out = subprocess.run([sys.executable, "-c", f"import {module} as m; print(m.{name})"],
                         capture_output=True, text=True, env={"PYTHONPATH": root, "PATH": ""}, timeout=120)
    assert out.returncode == 0, out.stderr
    assert f"<class '{module}.{name}'>" in out.stdout
