"""The API reference: every public name of every orvex module (its `__all__`) has a docstring with
a summary line, in the numpydoc form (each parameter named under Parameters, with the default its
signature declares where one is stated), and the examples
in the docstrings run as written (a method's example continues its class's example)."""
import doctest
import importlib
import importlib.machinery
import inspect
import pathlib

import matplotlib.pyplot as plt
import pytest

import orvex

PACKAGE = pathlib.Path(orvex.__file__).resolve().parent
SUFFIXES = tuple(importlib.machinery.EXTENSION_SUFFIXES)

# Modules whose docstrings are still to be written: the check covers every other module
# (none is left; a new module is documented before it lands).
PENDING: set[str] = set()


def all_modules():
    names = ["orvex"]
    for path in sorted(PACKAGE.rglob("*")):
        if path.name.endswith(SUFFIXES):
            parts = path.parent.relative_to(PACKAGE.parent).parts + (path.name.split(".")[0],)
            names.append(".".join(parts))
    return names


MODULES = all_modules()
DONE = [m for m in MODULES if m not in PENDING]


def public_names(module):
    """(qualified name, object, signature owner) of the module's public classes, their own public
    methods and the module's functions; a class stands for its constructor's parameters."""
    out = []
    for attr in module.__all__:
        value = getattr(module, attr)
        if isinstance(value, type):
            if value.__module__ != module.__name__:
                continue  # bound here, documented where it is made
            out.append((attr, value, value))
            for name, member in vars(value).items():
                func = getattr(member, "__func__", member)
                if name.startswith("_") or isinstance(func, type) or not callable(func):
                    continue
                out.append((f"{attr}.{name}", func, func))
        elif callable(value) and getattr(value, "__module__", None) == module.__name__:
            out.append((attr, value, value))
    return out


def parameters(obj):
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return []
    return [p.name for p in sig.parameters.values()
            if p.name not in ("self", "cls") and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def faults(name, obj):
    doc = inspect.cleandoc(obj.__doc__ or "")
    lines = doc.splitlines()
    if not lines or not lines[0].strip():
        return [f"{name}: no docstring"]
    found = []
    summary = lines[0].strip()
    if "(" in summary.split(" ")[0] or len(summary) > 100:
        found.append(f"{name}: the first line is not a one-line summary: {summary!r}")
    params = parameters(obj)
    if params:
        if "\nParameters\n----------\n" not in "\n" + doc + "\n":
            found.append(f"{name}: no Parameters section for {params}")
        else:
            section = doc.split("Parameters\n----------\n", 1)[1]
            described = {n.strip() for line in section.splitlines() if line and not line[0].isspace()
                         for n in line.split(" : ")[0].split(",")}
            missing = [p for p in params if p not in described]
            if missing:
                found.append(f"{name}: parameters not described: {missing}")
            found += stated_defaults(name, obj, section)
    return found


def stated_defaults(name, obj, section):
    """A default the Parameters section states ("alpha : Number, default 0.1") is the one the
    signature declares: the text is written by hand beside the declaration it repeats."""
    declared = inspect.signature(obj).parameters
    found = []
    for line in section.splitlines():
        head, _, rest = line.partition(" : ")
        if line[:1].isspace() or head not in declared or ", default " not in rest:
            continue
        stated = rest.split(", default ", 1)[1].strip().strip("`")
        default = declared[head].default
        if default is inspect.Parameter.empty or stated != repr(default):
            found.append(f"{name}: {head} is said to default to {stated} but declares "
                         f"{'no default' if default is inspect.Parameter.empty else repr(default)}")
    return found


def test_every_module_is_checked_or_listed_as_pending():
    assert not PENDING - set(MODULES), f"no such modules: {sorted(PENDING - set(MODULES))}"
    assert len(DONE) >= 11


@pytest.mark.parametrize("name", DONE)
def test_every_public_name_has_a_numpydoc_docstring(name):
    module = importlib.import_module(name)
    found = []
    for qual, obj, _ in public_names(module):
        found += faults(f"{name}.{qual}", obj)
    assert not found, "\n".join(found)


# ---- the examples --------------------------------------------------------------------

FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def run_examples(doc, globs, where):
    """Runs the examples of `doc` on (a copy of) `globs`; returns the names they leave."""
    test = doctest.DocTestParser().get_doctest(doc or "", globs, where, None, 0)
    if not test.examples:
        return globs
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    out = []
    try:
        runner.run(test, out=out.append, clear_globs=False)
    finally:
        plt.close("all")
    assert runner.failures == 0, "".join(out)
    return test.globs


def example_cases():
    cases = []
    for name in DONE:
        module = importlib.import_module(name)
        for attr in module.__all__:
            value = getattr(module, attr)
            if getattr(value, "__module__", None) == name and (isinstance(value, type) or callable(value)):
                cases.append(pytest.param(name, attr, id=f"{name}.{attr}"))
    return cases


@pytest.mark.parametrize("name,attr", example_cases())
def test_examples_run_as_written(name, attr):
    """The class's (or function's) example in a fresh namespace, then each method's example on a
    copy of what the class's example left."""
    value = getattr(importlib.import_module(name), attr)
    globs = run_examples(value.__doc__, {"__name__": "__doctest__"}, f"{name}.{attr}")
    if not isinstance(value, type):
        return
    for member, func in vars(value).items():
        func = getattr(func, "__func__", func)
        if member.startswith("_") or not callable(func) or isinstance(func, type):
            continue
        run_examples(func.__doc__, globs, f"{name}.{attr}.{member}")


@pytest.mark.parametrize("name,attr", [("orvex.data.profiling", "ScatterPlot"),
                                       ("orvex.diagnoser.score_audit", "AccuracyGraph")])
def test_class_example_uses_its_class(monkeypatch, name, attr):
    """The class's own example calls one of its methods: it used to stop after the import or the
    constructor, showing nothing the class does."""
    cls = getattr(importlib.import_module(name), attr)
    called = []
    for member, raw in list(vars(cls).items()):
        func = getattr(raw, "__func__", raw)
        if member.startswith("_") or not callable(func) or isinstance(func, type):
            continue

        def spy(*args, _member=member, _func=func, **kwargs):
            called.append(_member)
            return _func(*args, **kwargs)

        monkeypatch.setattr(cls, member, staticmethod(spy) if isinstance(raw, staticmethod) else spy)
    run_examples(cls.__doc__, {"__name__": "__doctest__"}, f"{name}.{attr}")
    assert called, f"{name}.{attr}'s example calls none of its methods"
