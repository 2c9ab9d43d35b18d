"""Each public module's __all__ holds its own classes and functions: never the libraries and
sibling names a module binds for its methods (np, pd, BaseEstimator, LinearRegression, ...)."""
import importlib
import inspect
import types

import pytest

from test_stubs import MODULES

PUBLIC = [name for name in MODULES if not any(part.startswith("_") for part in name.split("."))]


def own(module, value):
    return (inspect.isclass(value) or callable(value)) and getattr(value, "__module__", None) == module.__name__


@pytest.mark.parametrize("name", PUBLIC)
def test_all_holds_the_modules_own_names_only(name):
    module = importlib.import_module(name)
    listed = module.__all__
    assert len(listed) == len(set(listed))
    for n in listed:
        value = getattr(module, n)
        assert not isinstance(value, types.ModuleType), n
        if inspect.isclass(value) or callable(value):
            assert own(module, value), f"{name}.{n} comes from {value.__module__}"
    expected = {n for n, v in vars(module).items() if not n.startswith("_") and own(module, v)}
    assert expected <= set(listed)


def test_models_lists_no_library_name():
    models = importlib.import_module("orvex.models")
    assert {"np", "pd", "BaseEstimator", "LinearRegression"} & set(dir(models))  # bound for the methods
    assert not {"np", "pd", "BaseEstimator", "LinearRegression"} & set(models.__all__)
    assert {"GLMRegressor", "GLMClassifier", "LocalLinearModels", "model_classes"} <= set(models.__all__)
    namespace = {}
    exec("from orvex.models import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(models.__all__)
