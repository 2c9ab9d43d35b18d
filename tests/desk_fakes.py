"""A small experiment for desk tests: a built-in data set, one fitted model, a fixed
split, and the diagnostic members returning the package's diagnoser objects."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression

from orvex.diagnoser.frailty_scan import WeakSpot
from orvex.diagnoser.gap_probe import OverFit
from orvex.diagnoser.reliability_evaluation import ReliabilityEvaluation
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.resilience import Resilience
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.diagnoser.score_audit import Performance


class FakeExperiment:
    """What the desk reads of an experiment, built on a real data set and model."""

    def __init__(self, x, y, names, estimator, task_type, inactive=(), n_numeric=None):
        n = len(y)
        cut = int(n * 0.7)
        self.data = SimpleNamespace(
            x=x, y=y, feature_names=list(names),
            nfeature_names=list(names[: n_numeric or len(names)]),
            inactive_feature=list(inactive), cfeature_index_list=[],
            truncated_columns_dict_15={name: name[:15] for name in names}, task_type=task_type,
            df=pd.DataFrame(x, columns=list(names)).assign(target=y), target_feature="target")
        self.task_type = task_type
        self.registered_pipeline = {"model": SimpleNamespace(
            estimator=estimator, get_feature_names=lambda: list(names), target_name="target",
            tr_idx=np.arange(cut), te_idx=np.arange(cut, n))}
        self.calls = []

    def _split(self, model):
        p = self.registered_pipeline[model]
        return p, self.data.x[p.tr_idx], self.data.y[p.tr_idx], self.data.x[p.te_idx], self.data.y[p.te_idx]

    def get_accuracy(self, model):
        self.calls.append(("get_accuracy", (model,), {}))
        p, trx, try_, tex, tey = self._split(model)
        obj = Performance(p.estimator)
        obj.fit(trx, try_, tex, tey)
        obj.get_metric()
        obj.get_scoring()
        return obj

    def get_residual(self, model, use_test=False):
        self.calls.append(("get_residual", (model,), {"use_test": use_test}))
        p, trx, try_, tex, tey = self._split(model)
        obj = ResidualAnalysis(p.estimator, feature_names=p.get_feature_names(), target_name=p.target_name)
        obj.fit(tex if use_test else trx, tey if use_test else try_)
        return obj

    def get_reliability(self, model, alpha, depth=7):
        self.calls.append(("get_reliability", (model,), {"alpha": alpha, "depth": depth}))
        p, trx, try_, tex, tey = self._split(model)
        obj = ReliabilityEvaluation(p.estimator, alpha=alpha, depth=depth, feature_names=p.get_feature_names())
        obj.fit(trx, try_, tex, tey)
        return obj

    def get_resilience(self, model, sample_feature):
        self.calls.append(("get_resilience", (model, sample_feature), {}))
        p, _, _, tex, tey = self._split(model)
        obj = Resilience(p.estimator, feature_names=p.get_feature_names(),
                         truncated_columns_dict=self.data.truncated_columns_dict_15)
        obj.fit(tex, tey, feature_name=sample_feature)
        return obj

    def get_robust(self, model, features, step):
        self.calls.append(("get_robust", (model, features, step), {}))
        p, _, _, tex, tey = self._split(model)
        obj = RobustnessEvaluation(p.estimator, feature_names=p.get_feature_names(),
                                   perturb_features=[features] if isinstance(features, str) else features,
                                   step=step, numeric_features=self.data.nfeature_names)
        obj.fit(tex, tey)
        return obj

    def get_weakness(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins, use_test):
        self.calls.append(("get_weakness", (model,), dict(fidx1=fidx1, fidx2=fidx2, method=method,
                                                            threshold_ratio=threshold_ratio,
                                                            min_support=min_support, n_bins=n_bins,
                                                            use_test=use_test)))
        p, trx, try_, tex, tey = self._split(model)
        obj = WeakSpot(p.estimator, feature_names=p.get_feature_names(), threshold_ratio=threshold_ratio,
                       method=method, n_bins=n_bins, min_support=min_support)
        obj.fit(trx, try_, tex, tey, use_test=use_test)
        return obj

    def get_overfitting(self, model, fidx1, fidx2, method, threshold_ratio, min_support, n_bins):
        self.calls.append(("get_overfitting", (model,), dict(fidx1=fidx1, fidx2=fidx2, method=method,
                                                               threshold_ratio=threshold_ratio,
                                                               min_support=min_support, n_bins=n_bins)))
        p, trx, try_, tex, tey = self._split(model)
        obj = OverFit(p.estimator, feature_names=p.get_feature_names(), threshold_ratio=threshold_ratio,
                      method=method, n_bins=n_bins, min_support=min_support)
        obj.fit(trx, try_, tex, tey)
        return obj


def regression_experiment(n=600, **kw):
    x, y = make_friedman1(n_samples=n, noise=0.5, random_state=0)
    names = [f"X{i}" for i in range(x.shape[1])]
    model = LinearRegression().fit(x[: int(n * 0.7)], y[: int(n * 0.7)])
    return FakeExperiment(x, y, names, model, "Regression", **kw)


def classification_experiment(**kw):
    data = load_breast_cancer()
    x = data.data[:, :6]
    y = data.target.astype(float)
    names = ["mean_radius", "mean_texture", "mean_perimeter", "mean_area", "mean_smoothness", "mean_compactness"]
    cut = int(len(y) * 0.7)
    model = LogisticRegression(max_iter=5000).fit(x[:cut], y[:cut])
    return FakeExperiment(x, y, names, model, "Classification", **kw)
