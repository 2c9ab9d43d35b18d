"""Recorders standing in for the plots module's charts, and envelope builders."""
import numpy as np


class Recorder:
    """Records every construction and method call of the chart classes it stands for."""

    def __init__(self):
        self.calls = []

    def cls(self, name):
        rec = self

        class Chart:
            def __init__(self, *args, **kwargs):
                rec.calls.append((name, "__init__", args, list(kwargs.items())))

            def __getattr__(self, method):
                def call(*args, **kwargs):
                    rec.calls.append((name, method, args, list(kwargs.items())))
                return call

        Chart.__name__ = name
        return Chart

    def of(self, method):
        return [c for c in self.calls if c[1] == method]


def envelope(key, value, model_type=None, input=None, model="m"):
    env = {"key": key, "model": model}
    if model_type is not None:
        env["model_type"] = model_type
    env["input"] = input
    env["value"] = value
    return env


def llm_members(n_models=12, n_features=3, seed=0, counts=None):
    """A small local-linear-model result: weights, biases, centres and counts."""
    rng = np.random.default_rng(seed)
    weights = rng.normal(size=(n_models, n_features))
    biases = rng.normal(size=n_models)
    centres = rng.uniform(-1, 1, size=(n_models, n_features))
    if counts is None:
        counts = np.sort(rng.integers(1, 50, size=n_models))[::-1].copy()
    return {
        "nllms_top": n_models,
        "count_llms": np.asarray(counts),
        "all_bias_weight": np.column_stack([biases, weights]),
        "all_weights": weights,
        "center_llms": centres,
        "all_biases": biases.reshape(-1, 1),
        "feature_names": [f"f{k}" for k in range(n_features)],
    }
