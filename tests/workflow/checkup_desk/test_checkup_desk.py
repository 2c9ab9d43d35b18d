"""CheckupDesk: runs, views, envelopes, guards and the dispatch by show name."""
import inspect
import re
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import orvex.workflow.checkup_desk as cd
from orvex.workflow.checkup_desk import CheckupDesk

from desk_fakes import FakeExperiment, classification_experiment, regression_experiment

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

KEPT = ["accuracy_obj", "residual_obj", "reliability_obj", "resilience_obj", "robustness_obj", "weakspot_obj",
        "overfitting_obj"]


# ---------------------------------------------------------------- helpers


class Recorder:
    """Stands in for a graph class: every attribute is a function that records its call."""

    def __init__(self, returns=None):
        self.calls = []
        self.returns = returns or {}

    def __getattr__(self, name):
        def fn(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.returns.get(name)
        return fn


class RecordingExperiment:
    """Answers every get_ member with a new sentinel object and records the call."""

    def __init__(self, nfeature_names=("a", "b", "c"), inactive=("b",), task_type="Regression", estimator=None,
                 feature_names=("X0", "X1", "X2")):
        self.data = SimpleNamespace(nfeature_names=list(nfeature_names), inactive_feature=list(inactive),
                                    df=pd.DataFrame({"y": ["yes", None, "no", "yes"]}), target_feature="y")
        self.task_type = task_type
        self.registered_pipeline = {"m": SimpleNamespace(estimator=estimator,
                                                         get_feature_names=lambda: list(feature_names),
                                                         te_idx=np.arange(40))}
        self.calls = []
        self.fail = None

    def __getattr__(self, name):
        if not name.startswith("get_"):
            raise AttributeError(name)

        def member(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if self.fail:
                raise self.fail
            return SimpleNamespace(made_by=name)
        return member


@pytest.fixture
def graphs(monkeypatch):
    """Every graph class and the display names of the desk module replaced by recorders."""
    rec = {}
    for name in ["ResilienceGraph", "ReliabilityGraph", "RobustnessGraph", "WeakspotGraph", "OverfitGraph",
                 "ResidualGraph", "AccuracyGraph"]:
        rec[name] = Recorder()
        monkeypatch.setattr(cd, name, rec[name])
    rec["shown"] = []
    rec["cleared"] = []
    monkeypatch.setattr(cd, "display", rec["shown"].append)
    monkeypatch.setattr(cd, "clear_output", lambda *a, **k: rec["cleared"].append((a, k)))
    return rec


@pytest.fixture(scope="module")
def reg_exp():
    return regression_experiment()


@pytest.fixture(scope="module")
def clf_exp():
    return classification_experiment()


# ---------------------------------------------------------------- frame


def test_module_binds_its_names_in_order():
    import IPython.display

    names = [n for n in vars(cd) if not n.startswith("__")]
    assert names[:12] == ["display", "clear_output", "pd", "OxWidget", "is_regressor", "ResilienceGraph",
                          "ReliabilityGraph", "RobustnessGraph", "WeakspotGraph", "OverfitGraph", "ResidualGraph",
                          "AccuracyGraph"]
    assert cd.display is IPython.display.display
    from orvex.diagnoser.frailty_scan import WeakspotGraph

    assert cd.WeakspotGraph is WeakspotGraph


def test_class_methods_in_order_with_their_signatures():
    methods = [n for n in vars(CheckupDesk) if not n.startswith("__") or n == "__init__"]
    assert methods == [
        "__init__", "model_diagnose", "resilience", "resilience_perf", "resilience_density_shift",
        "resilience_histogram_shift", "resilience_psi", "reliability", "reliability_psi", "reliability_perf",
        "reliability_calibration", "reliability_marginal", "reliability_result", "robustness", "robustness_perf",
        "robustness_perf_worst", "weakspot", "weakspot_plot", "weakspot_result", "overfitting", "overfitting_plot",
        "overfitting_result", "residual", "residual_plot", "accuracy", "accuracy_result", "accuracy_plot"]
    sig = lambda m: str(inspect.signature(getattr(CheckupDesk, m)))  # noqa: E731
    assert str(inspect.signature(CheckupDesk)) == "(experiment=None, model='')"
    assert sig("model_diagnose") == (
        "(self, show=None, immu_feature='None', target_feature=None, perturb_features='All Features', "
        "slice_features=None, alpha=0.1, bins=10, step=0.01, figsize=(8, 6), slice_method='histogram', "
        "threshold=1.1, min_sample=20, use_test=True, return_data=False)")
    assert sig("weakspot") == "(self, feature1, feature2, method, threshold, support, n_bins, use_test)"
    assert sig("reliability_perf") == "(self, bins=20, figsize=(8, 9))"
    assert sig("reliability_marginal") == "(self, feature_name, bins, threshold_ratio, figsize=(8, 9))"
    assert sig("weakspot_plot") == "(self, figsize=(8, 9))"


def test_constructor_keeps_numeric_active_features_and_no_kept_objects():
    exp = RecordingExperiment(nfeature_names=["a", "b", "c", "a"], inactive=["b"])
    desk = CheckupDesk(exp, "m")
    assert desk.experiment is exp and desk.model == "m"
    assert desk.numer_feature_lis == ["a", "c", "a"]
    assert not any(hasattr(desk, k) for k in KEPT)
    assert CheckupDesk(RecordingExperiment(inactive=["a", "b", "c"]), "m").numer_feature_lis == []
    with pytest.raises(AttributeError):
        CheckupDesk()


# ---------------------------------------------------------------- runs


def test_runs_pass_their_arguments_to_the_experiment():
    exp = RecordingExperiment()
    desk = CheckupDesk(exp, "m")
    desk.accuracy()
    desk.residual()
    desk.residual(use_test=True)
    desk.reliability(0.2)
    desk.resilience("None")
    desk.resilience(None)
    desk.resilience("a")
    desk.robustness("All Features", 0.01)
    desk.robustness(["c"], 0.5)
    desk.robustness("c", 0.5)
    assert exp.calls == [
        ("get_accuracy", ("m",), {}),
        ("get_residual", ("m",), {"use_test": False}),
        ("get_residual", ("m",), {"use_test": True}),
        ("get_reliability", ("m",), {"alpha": 0.2, "depth": 7}),
        ("get_resilience", ("m", None), {}),
        ("get_resilience", ("m", None), {}),
        ("get_resilience", ("m", "a"), {}),
        ("get_robust", ("m", ["a", "c"], 0.01), {}),
        ("get_robust", ("m", ["c"], 0.5), {}),
        ("get_robust", ("m", "c", 0.5), {}),
    ]
    assert exp.calls[7][1][1] is desk.numer_feature_lis
    assert list(exp.calls[3][2]) == ["alpha", "depth"]
    for k in ["accuracy_obj", "residual_obj", "reliability_obj", "resilience_obj", "robustness_obj"]:
        assert hasattr(desk, k)


@pytest.mark.parametrize("f2, kept", [("b", "b"), ("None", None), ("a", None), (None, None)])
@pytest.mark.parametrize("run, member", [("weakspot", "get_weakness"), ("overfitting", "get_overfitting")])
def test_second_feature_rule(run, member, f2, kept):
    exp = RecordingExperiment()
    desk = CheckupDesk(exp, "m")
    if run == "weakspot":
        desk.weakspot("a", f2, "tree", 1.2, 20, 10, True)
        keys = ["fidx1", "fidx2", "method", "threshold_ratio", "min_support", "n_bins", "use_test"]
    else:
        desk.overfitting(feature1="a", feature2=f2, method="tree", threshold=1.2, support=20, n_bins=10)
        keys = ["fidx1", "fidx2", "method", "threshold_ratio", "min_support", "n_bins"]
    name, args, kwargs = exp.calls[-1]
    assert (name, args) == (member, ("m",))
    assert list(kwargs) == keys
    assert kwargs["fidx1"] == "a" and kwargs["fidx2"] == kept
    assert getattr(desk, run + "_f1") == "a" and getattr(desk, run + "_f2") == kept


def test_failed_run_keeps_the_earlier_object_but_the_new_names():
    exp = RecordingExperiment()
    desk = CheckupDesk(exp, "m")
    desk.weakspot("a", "c", "tree", 1.2, 20, 10, True)
    first = desk.weakspot_obj
    exp.fail = KeyError("boom")
    with pytest.raises(KeyError):
        desk.weakspot("c", "None", "tree", 1.2, 20, 10, True)
    assert desk.weakspot_obj is first
    assert (desk.weakspot_f1, desk.weakspot_f2) == ("c", None)
    with pytest.raises(KeyError):
        desk.accuracy()
    assert not hasattr(desk, "accuracy_obj")


def test_runs_read_the_model_at_call_time():
    exp = RecordingExperiment()
    desk = CheckupDesk(exp, "m")
    desk.model = "other"
    desk.accuracy()
    assert exp.calls[-1][1] == ("other",)


# ---------------------------------------------------------------- guards

VIEWS = [
    ("accuracy_result", (), "accuracy"), ("accuracy_plot", (), "accuracy"),
    ("residual_plot", ("a",), "residual"),
    ("reliability_psi", (1.1,), "reliability"), ("reliability_perf", (), "reliability"),
    ("reliability_calibration", (), "reliability"), ("reliability_marginal", ("a", 10, 1.1), "reliability"),
    ("reliability_result", (), "reliability"),
    ("resilience_perf", (), "resilience"), ("resilience_density_shift", ("a", 0.1), "resilience"),
    ("resilience_histogram_shift", ("a", 0.1), "resilience"), ("resilience_psi", ("a", 0.1), "resilience"),
    ("robustness_perf", (), "robustness"), ("robustness_perf_worst", (0.2,), "robustness"),
    ("weakspot_plot", (), "weakspot"), ("weakspot_result", (), "weakspot"),
    ("overfitting_plot", (), "overfitting"), ("overfitting_result", (), "overfitting"),
]


def test_every_view_before_its_run_prints_the_guard_line(graphs, capsys):
    desk = CheckupDesk(RecordingExperiment(estimator=object()), "m")
    for view, args, run in VIEWS:
        assert getattr(desk, view)(*args) is None
        assert capsys.readouterr().out == f"Please run {run}() first\n", view
    assert all(not g.calls for k, g in graphs.items() if isinstance(g, Recorder))
    assert graphs["shown"] == []


def test_task_guards(graphs, capsys, reg_exp):
    desk = CheckupDesk(reg_exp, "model")
    desk.accuracy()
    desk.reliability(0.1)
    for view in ["reliability_perf", "reliability_calibration"]:
        assert getattr(desk, view)() is None
        assert capsys.readouterr().out == "Only support classifier\n"
    assert desk.accuracy_plot() is None
    assert capsys.readouterr().out == "Not supported for regression\n"
    assert not graphs["ReliabilityGraph"].calls and not graphs["AccuracyGraph"].calls
    desk.reliability_psi(1.1)
    assert graphs["ReliabilityGraph"].calls[0][0] == "plot_psi"
    # Only the exact text "Regression" is refused.
    other = CheckupDesk(RecordingExperiment(task_type="regression"), "m")
    other.accuracy_obj = SimpleNamespace(diagnose_plot=lambda: {"fpr": [0, 1]})
    kept = {"fpr": [0, 1]}
    other.accuracy_obj = SimpleNamespace(diagnose_plot=lambda: kept)
    other.accuracy_plot()
    # The classes as the user named them, in the order of their codes; the kept record left whole.
    assert graphs["AccuracyGraph"].calls[-1][1][0]["value"] == {"fpr": [0, 1], "class_labels": ["no", "yes"]}
    assert kept == {"fpr": [0, 1]}


# ---------------------------------------------------------------- envelopes


def check_envelope(env, key, model, inp):
    assert list(env) == ["key", "model", "input", "value"]
    assert env["key"] == key and env["model"] == model
    assert env["input"] == inp
    if inp is not None:
        assert list(env["input"]) == list(inp)


def test_regression_views_hand_envelopes_to_their_graphs(graphs, reg_exp):
    desk = CheckupDesk(reg_exp, "model")
    desk.resilience("None")
    desk.robustness("All Features", 0.05)
    desk.reliability(0.1)
    desk.residual(use_test=True)
    res, rob, rel, resid = (graphs[k] for k in ["ResilienceGraph", "RobustnessGraph", "ReliabilityGraph",
                                                 "ResidualGraph"])

    desk.resilience_perf()
    desk.resilience_histogram_shift("X0", 0.2)
    desk.resilience_density_shift("X1", 0.3, figsize=(5, 5))
    desk.resilience_psi("X0", 0.3)
    (n1, a1, k1), (n2, a2, k2), (n3, a3, k3), (n4, a4, k4) = res.calls
    assert [n1, n2, n3, n4] == ["plot_perf", "plot_shift_histogram", "plot_shift_density", "plot_psi"]
    check_envelope(a1[0], "resilience_perf", "model", None)
    check_envelope(a2[0], "resilience_shift_histogram", "model", {"alpha": 0.2, "show_feature": "X0"})
    check_envelope(a3[0], "resilience_shift_density", "model", {"alpha": 0.3, "show_feature": "X1"})
    check_envelope(a4[0], "resilience_psi", "model", {"alpha": 0.3})
    # figsize by position for the resilience graph functions
    assert [a[1] for a in (a1, a2, a3, a4)] == [(8, 6), (8, 6), (5, 5), (8, 6)]
    assert not any(k for k in (k1, k2, k3, k4))
    assert a1[0]["value"]["purpose"] == "diagnose"
    assert a2[0]["value"]["x_feature_name"] == "X0"

    desk.robustness_perf()
    desk.robustness_perf_worst(0.1)
    (m1, b1, kw1), (m2, b2, kw2) = rob.calls
    assert (m1, m2) == ("plot_perf", "plot_perf_worst")
    check_envelope(b1[0], "robustness_perf", "model", None)
    check_envelope(b2[0], "robustness_perf_worst", "model", {"alpha": 0.1})
    assert kw1 == {"figsize": (8, 6)} and kw2 == {"figsize": (8, 6)}
    assert b2[0]["value"]["worst_ratio"] == 0.1 and b2[0]["value"]["xaxis"] == "noise_level"

    desk.reliability_psi(1.3, figsize=(4, 4))
    desk.reliability_marginal("X2", 5, 1.2)
    (r1, c1, kr1), (r2, c2, kr2) = rel.calls
    check_envelope(c1[0], "reliability_psi", "model", {"threshold": 1.3})
    check_envelope(c2[0], "reliability_marginal", "model", {"feature": "X2", "bins": 5, "threshold_ratio": 1.2})
    assert kr1 == {"figsize": (4, 4)} and kr2 == {"figsize": (8, 9)}
    assert len(c2[0]["value"]["count"]) == 5

    desk.residual_plot("target_predict")
    (name, args, kw), = resid.calls
    check_envelope(args[0], "accuracy_residual", "model", {"feature": "target_predict"})
    assert kw == {"figsize": (8, 6)}
    # use_test=True: residuals of the test rows
    assert len(args[0]["value"]["residual"]) == len(reg_exp.registered_pipeline["model"].te_idx)


def test_classifier_views(graphs, clf_exp):
    desk = CheckupDesk(clf_exp, "model")
    desk.reliability(0.1)
    desk.reliability_perf()
    desk.reliability_perf(10, figsize=(8, 8))
    desk.reliability_calibration()
    (p1, a1, k1), (p2, a2, k2), (p3, a3, k3) = graphs["ReliabilityGraph"].calls
    check_envelope(a1[0], "reliability_perf", "model", {"bins": 20})
    assert len(a1[0]["value"]["count"]) == 20 and k1 == {"figsize": (8, 9)}
    assert len(a2[0]["value"]["count"]) == 10 and k2 == {"figsize": (8, 8)}
    check_envelope(a3[0], "reliability_calibration", "model", None)
    assert k3 == {"figsize": (8, 6)}

    desk.accuracy()
    desk.accuracy_plot()
    (name, args, kw), = graphs["AccuracyGraph"].calls
    assert name == "plot_accuracy" and kw == {} and len(args) == 1
    check_envelope(args[0], "accuracy_plot", "model", None)
    assert list(args[0]["value"]) == ["precision", "recall", "fpr", "tpr", "confusion_matrix", "class_labels"]
    assert args[0]["value"]["class_labels"] == [0.0, 1.0]


def test_two_calls_build_two_envelopes(graphs, reg_exp, monkeypatch):
    desk = CheckupDesk(reg_exp, "model")
    desk.resilience("None")
    desk.resilience_perf()
    # The same model under another name: the run still holds, the envelope names it anew.
    monkeypatch.setitem(reg_exp.registered_pipeline, "renamed", reg_exp.registered_pipeline["model"])
    desk.model = "renamed"
    desk.resilience_perf()
    first, second = (c[1][0] for c in graphs["ResilienceGraph"].calls)
    assert first is not second
    assert (first["model"], second["model"]) == ("model", "renamed")


def test_per_ratio_views_draw_nothing_when_the_sweep_has_no_answer(graphs, reg_exp, capsys):
    desk = CheckupDesk(reg_exp, "model")
    desk.resilience("None")
    for view in ["resilience_density_shift", "resilience_histogram_shift", "resilience_psi"]:
        assert getattr(desk, view)("X0", 0.25) is None
        assert capsys.readouterr().out == "Alpha is not in alpha_step range.\n"
    assert graphs["ResilienceGraph"].calls == []


def test_accuracy_result_table(graphs, reg_exp, clf_exp):
    desk = CheckupDesk(reg_exp, "model")
    desk.accuracy()
    assert desk.accuracy_result() is None
    # Shown with its rows named, no 0, 1, 2 index; the data returned keeps the names as a column.
    table = graphs["shown"][-1]
    assert list(table.columns) == ["MSE", "MAE", "R2"]
    assert list(table.index) == ["Train", "Test", "Gap"] and table.index.name is None
    returned = desk.accuracy_result(return_data="yes")
    assert list(returned.columns) == [" ", "MSE", "MAE", "R2"] and list(returned[" "]) == ["Train", "Test", "Gap"]
    assert returned.set_index(" ").equals(graphs["shown"][-1].rename_axis(" "))
    cdesk = CheckupDesk(clf_exp, "model")
    cdesk.accuracy()
    assert list(cdesk.accuracy_result(True).columns) == [" ", "ACC", "AUC", "Recall", "Precision", "F1"]


class FixedReliability:
    def __init__(self, result):
        self.result = result
        self.reliability = self

    def diagnose_result(self):
        return dict(self.result)


@pytest.mark.parametrize("result, lines", [
    ({"title": "Brier Loss:", "Original": 0.21, "Calibrated": 0.18},
     ["Brier Loss:", "Original: 0.21", "Calibrated: 0.18"]),
    ({"title": "Brier Loss", "coverage": 0.9, "bandwidth": 1.5, "extra": 1},
     ["Brier Loss", "Empirical Coverage: 0.9", "Average Bandwidth: 1.5"]),
    # Printed to four decimals (no line of a lone space); the data returned stays whole.
    ({"title": "Split Conformal Interval at Level 0.9:", "coverage": 0.8933333333333333,
      "bandwidth": 2.7866902377866727},
     ["Split Conformal Interval at Level 0.9:", "Empirical Coverage: 0.8933", "Average Bandwidth: 2.7867"]),
])
def test_reliability_result_prints_the_summary(capsys, result, lines):
    desk = CheckupDesk(RecordingExperiment(), "m")
    desk.reliability_obj = FixedReliability(result)
    assert desk.reliability_result() is None
    assert capsys.readouterr().out.splitlines() == lines
    out = desk.reliability_result(return_data=True)
    assert capsys.readouterr().out.splitlines() == lines
    assert out == {k: v for k, v in result.items() if k != "title"}


def test_reliability_result_leaves_a_kept_dict_whole(capsys):
    kept = {"title": "Brier Loss:", "Original": 0.21, "Calibrated": 0.18}
    desk = CheckupDesk(RecordingExperiment(), "m")
    desk.reliability_obj = SimpleNamespace(reliability=SimpleNamespace(diagnose_result=lambda: kept))
    first = desk.reliability_result(return_data=True)
    second = desk.reliability_result(return_data=True)  # the title was deleted from the kept dict
    assert first == second == {"Original": 0.21, "Calibrated": 0.18} and "title" in kept
    assert capsys.readouterr().out.count("Brier Loss:") == 2


def test_reliability_result_on_real_objects(capsys, reg_exp, clf_exp):
    desk = CheckupDesk(reg_exp, "model")
    desk.reliability(0.1)
    out = desk.reliability_result(return_data=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[1].startswith("Empirical Coverage: ") and len(lines[1].split(".")[-1]) <= 4
    assert set(out) >= {"coverage", "bandwidth"} and "title" not in out
    # a new dict per call: the title is back on the next one
    assert "title" in desk.reliability_obj.reliability.diagnose_result()
    cdesk = CheckupDesk(clf_exp, "model")
    cdesk.reliability(0.1)
    cdesk.reliability_result()
    assert capsys.readouterr().out.splitlines()[0] == "Brier Loss:"


# ---------------------------------------------------------------- weak spots and overfit regions


def test_region_views_envelopes_and_arguments(graphs, reg_exp):
    desk = CheckupDesk(reg_exp, "model")
    desk.weakspot("X0", "X1", "histogram", 1.1, 20, 10, True)
    desk.overfitting("X0", "X0", "histogram", 1.1, 20, 10)
    desk.weakspot_plot()
    desk.overfitting_plot()
    desk.weakspot_result()
    desk.overfitting_result()
    (w1, wa1, wk1), (w2, wa2, wk2) = graphs["WeakspotGraph"].calls
    (o1, oa1, ok1), (o2, oa2, ok2) = graphs["OverfitGraph"].calls
    assert (w1, w2, o1, o2) == ("plot_weakspot", "plot_result", "plot_overfit", "plot_result")
    check_envelope(wa1[0], "weakspot_plot", "model", None)
    check_envelope(oa1[0], "overfit_plot", "model", None)
    # the table's printer is told which rows the run searched
    check_envelope(wa2[0], "weakspot_result", "model", {"use_test": True})
    check_envelope(oa2[0], "overfit_result", "model", None)
    assert wk1 == {"plot_response": False, "figsize": (8, 9)} and ok1 == {"figsize": (8, 9)}
    assert wk2 == {} and ok2 == {}
    assert wa1[0]["value"]["fidx"] == [0, 1] or list(wa1[0]["value"]["fidx"]) == [0, 1]
    assert oa2[0]["value"]["type"] == "Overfit" and oa2[0]["value"]["params"] == {"feature0": "X0", "feature1": None}


def test_region_plots_notify_when_nothing_is_found(graphs, reg_exp):
    graphs["WeakspotGraph"].returns["plot_weakspot"] = "No weak regions detected."
    graphs["OverfitGraph"].returns["plot_overfit"] = "No Overfit regions detected."
    desk = CheckupDesk(reg_exp, "model")
    desk.weakspot("X0", "None", "histogram", 1.1, 20, 10, True)
    desk.overfitting("X0", "None", "histogram", 1.1, 20, 10)
    assert desk.weakspot_plot() is None
    assert desk.overfitting_plot() is None
    assert graphs["cleared"] == [((), {}), ((), {})]
    texts = [w.value for w in graphs["shown"]]
    assert texts == ["<p class='notification info'>No weak regions detected.</p>",
                     "<p class='notification info'>No Overfit regions detected.</p>"]


# The records the desk hands its two region graphs, each with one more region that is no region
# dict; each graph refuses it by position, in a child process, so that a crash fails the test
# rather than killing the test run.
BAD_REGION_SCRIPT = """
import sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import pandas as pd
sys.path.insert(0, sys.argv[1])
from desk_fakes import regression_experiment
import orvex.workflow.checkup_desk as cd
from orvex.diagnoser.frailty_scan import WeakspotGraph
from orvex.diagnoser.gap_probe import OverfitGraph

handed = {}
class Catch:
    plot_weakspot = staticmethod(lambda env, **kw: handed.setdefault("weak_region_stats", env))
    plot_overfit = staticmethod(lambda env, **kw: handed.setdefault("detected_region_stats", env))
cd.WeakspotGraph = cd.OverfitGraph = Catch
desk = cd.CheckupDesk(regression_experiment(), "model")
desk.weakspot("X0", "X1", "tree", 1.1, 20, 10, True)
desk.weakspot_plot()
desk.overfitting("X0", "X1", "tree", 1.1, 20, 10)
desk.overfitting_plot()
region = {"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 1.0}
bad = [list(region.values()), tuple(region.values()), pd.Series(region), "lb1", {"lb1": 0.0, "ub1": 1.0}]
for key, draw in (("weak_region_stats", WeakspotGraph.plot_weakspot), ("detected_region_stats", OverfitGraph.plot_overfit)):
    env = handed[key]
    for item in bad:
        regions = list(env["value"][key]) + [item]
        try:
            draw({**env, "value": {**env["value"], key: regions}}, grid=20)
            print("drawn")
        except Exception as e:
            print(type(e).__name__, len(regions) - 1, e.args[0], "figures", len(plt.get_fignums()))
"""


def test_region_graphs_refuse_a_record_whose_region_is_no_dict():
    import os
    import pathlib
    import subprocess
    import sys

    # Modules built with AddressSanitizer load only where its runtime was preloaded.
    with open("/proc/self/maps") as maps:
        if "libasan" in maps.read():
            pytest.skip("the modules are built with AddressSanitizer; a plain interpreter cannot load them")
    tests = pathlib.Path(__file__).resolve().parents[2]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", BAD_REGION_SCRIPT, str(tests)], capture_output=True, text=True,
                         env=env, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = run.stdout.splitlines()
    assert len(lines) == 10
    for key, block in (("weak_region_stats", lines[:5]), ("detected_region_stats", lines[5:])):
        needs = "must be a dict holding the bounds lb1, ub1, lb2 and ub2"
        position = block[0].split()[1]
        assert position != "0", "the bad region comes after the regions the run found"
        assert block[:4] == [f"TypeError {position} {key}[{position}] {needs}, not {kind} figures 0"
                             for kind in ("list", "tuple", "Series", "str")]
        assert block[4] == f"KeyError {position} {key}[{position}] {needs}; it has no 'lb2' figures 0"


def test_region_results_without_regions_return_the_sentence(monkeypatch, capsys, reg_exp):
    shown = []
    monkeypatch.setattr(cd, "display", shown.append)
    monkeypatch.setattr(cd, "clear_output", lambda: shown.append("cleared"))
    desk = CheckupDesk(reg_exp, "model")
    desk.weakspot("X3", None, "histogram", 100.0, 20, 10, True)  # no region is 100 times worse
    assert desk.weakspot_result(return_data=True) == "No weak regions detected."
    assert capsys.readouterr().out.startswith("Weak Regions cut-off at test MSE: ")
    shown.clear()
    desk.weakspot_plot()
    assert shown[0] == "cleared" and len(shown) == 2
    assert shown[1].value == "<p class='notification info'>No weak regions detected.</p>"


@pytest.mark.parametrize("run, args, result, plot, sentence", [
    ("weakspot", ("X3", None, "histogram", 100.0, 20, 10, True), "weakspot_result", "weakspot_plot",
     "No weak regions detected."),
    ("overfitting", ("X3", None, "histogram", 100.0, 20, 10), "overfitting_result", "overfitting_plot", None),
])
def test_a_run_without_regions_says_so_once_in_the_figure_view(monkeypatch, capsys, reg_exp, run, args, result, plot,
                                                               sentence):
    import ipywidgets
    from orvex.diagnoser import frailty_scan, gap_probe
    shown = []
    for module in (cd, frailty_scan, gap_probe):
        monkeypatch.setattr(module, "display", shown.append)
    monkeypatch.setattr(cd, "clear_output", lambda: shown.append("cleared"))
    desk = CheckupDesk(reg_exp, "model")
    getattr(desk, run)(*args)
    returned = getattr(desk, result)(return_data=True)
    # The table view: the cut-off line and an empty element where the table would stand.
    assert "cut-off at" in capsys.readouterr().out
    (element,) = shown
    assert isinstance(element, ipywidgets.HTML) and element.value == ""
    assert isinstance(returned, str) and (sentence is None or returned == sentence)
    shown.clear()
    getattr(desk, plot)()
    assert shown[0] == "cleared" and [w.value for w in shown[1:]] == [f"<p class='notification info'>{returned}</p>"]


@pytest.mark.parametrize("use_test, side", [(False, "train"), (True, "test")])
@pytest.mark.parametrize("method", ["histogram", "tree"])
def test_weakspot_result_names_the_searched_rows_and_reports_only_regions_holding_them(
        monkeypatch, capsys, reg_exp, use_test, side, method):
    import orvex.diagnoser.frailty_scan as fs

    monkeypatch.setattr(fs, "display", lambda obj: None)
    desk = CheckupDesk(reg_exp, "model")
    desk.weakspot("X0", "X1", method, 1.0, 1, 10, use_test)
    table = desk.weakspot_result(return_data=True)
    assert capsys.readouterr().out.startswith(f"Weak Regions cut-off at {side} MSE: ")
    assert isinstance(table, pd.DataFrame) and len(table) > 0
    assert (table["#" + side.title()] >= 1).all()


def test_region_views_with_regions(monkeypatch, capsys, reg_exp):
    import orvex.diagnoser.frailty_scan as fs

    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    desk = CheckupDesk(reg_exp, "model")
    desk.weakspot("X3", "X0", "histogram", 1.1, 5, 10, True)
    table = desk.weakspot_result(return_data=True)
    assert isinstance(table, pd.DataFrame) and len(table) > 0
    # Shown with the measures and the gap first, the numbers a user reads first, then the bounds
    # and the counts; the table returned keeps its own order, the shown one its rows and marks.
    bounds_and_counts = ["[X3", "X3)", "[X0", "X0)", "#Test", "#Train"]
    assert list(table.columns) == bounds_and_counts + ["test_MSE", "train_MSE", "Gap"]
    first = shown[-1]
    assert type(first) is type(table) and list(first.columns) == ["test_MSE", "train_MSE", "Gap"] + bounds_and_counts
    assert first.equals(table[list(first.columns)]) and first.attrs == table.attrs
    heads = re.findall(r"<th>([^<]*)</th>", first._repr_html_().split("</thead>")[0])
    assert heads[1:4] == ["test_MSE", "train_MSE", "Gap"]
    desk.overfitting("X0", None, "tree", 1.0, 5, 10)
    out = desk.overfitting_result(return_data=1)
    assert isinstance(out, (pd.DataFrame, str))
    assert "Overfit Regions cut-off at test - train MSE gap: " in capsys.readouterr().out


# ---------------------------------------------------------------- dispatch


class DispatchRecorder:
    """Desk methods replaced on the instance: each records its call."""

    RUNS = ["resilience", "reliability", "robustness", "weakspot", "overfitting", "residual", "accuracy"]
    VIEW_NAMES = [v for v, _, _ in VIEWS]

    def __init__(self, desk):
        self.calls = []
        for name in self.RUNS + self.VIEW_NAMES:
            setattr(desk, name, self.make(name))

    def make(self, name):
        def fn(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return "result of " + name
        return fn


D = dict(immu="None", tf=None, alpha=0.1, bins=10, fs=(8, 6))
ROUTES = [
    ("resilience_perf", [("resilience", ("None",), {}), ("resilience_perf", (), {"figsize": (8, 6)})]),
    ("resilience_shift_density", [("resilience", ("None",), {}),
                                  ("resilience_density_shift", ("X1", 0.1), {"figsize": (8, 6)})]),
    ("resilience_shift_histogram", [("resilience", ("None",), {}),
                                    ("resilience_histogram_shift", ("X1", 0.1), {"figsize": (8, 6)})]),
    ("resilience_psi", [("resilience", ("None",), {}), ("resilience_psi", (None, 0.1), {"figsize": (8, 6)})]),
    ("reliability_perf", [("reliability", (0.1,), {}), ("reliability_perf", (), {"bins": 10, "figsize": (8, 6)})]),
    ("reliability_calibration", [("reliability", (0.1,), {}), ("reliability_calibration", (), {"figsize": (8, 6)})]),
    ("reliability_psi", [("reliability", (0.1,), {}), ("reliability_psi", (1.1,), {"figsize": (8, 6)})]),
    ("reliability_marginal", [("reliability", (0.1,), {}),
                              ("reliability_marginal", (None, 10, 1.1), {"figsize": (8, 6)})]),
    ("reliability_result", [("reliability", (0.1,), {}), ("reliability_result", (False,), {})]),
    ("robustness_perf", [("robustness", ("All Features", 0.01), {}), ("robustness_perf", (), {"figsize": (8, 6)})]),
    ("robustness_perf_worst", [("robustness", ("All Features", 0.01), {}),
                               ("robustness_perf_worst", (0.1,), {"figsize": (8, 6)})]),
    ("weakspot_plot", [("weakspot", ("X0", None, "histogram", 1.1, 20, 10, True), {}),
                       ("weakspot_plot", (), {"figsize": (8, 6)})]),
    ("weakspot_result", [("weakspot", ("X0", None, "histogram", 1.1, 20, 10, True), {}),
                         ("weakspot_result", (False,), {})]),
    ("overfit_plot", [("overfitting", ("X0", None, "histogram", 1.1, 20, 10), {}),
                      ("overfitting_plot", (), {"figsize": (8, 6)})]),
    ("overfit_result", [("overfitting", ("X0", None, "histogram", 1.1, 20, 10), {}),
                        ("overfitting_result", (False,), {})]),
    ("accuracy_residual", [("residual", (True,), {}), ("residual_plot", (None,), {"figsize": (8, 6)})]),
    ("accuracy_result", [("accuracy", (), {}), ("accuracy_result", (False,), {})]),
    ("accuracy_plot", [("accuracy", (), {}), ("accuracy_plot", (), {})]),
]


@pytest.mark.parametrize("show, calls", ROUTES, ids=[r[0] for r in ROUTES])
def test_model_diagnose_routes_with_its_defaults(show, calls):
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    # The shift views draw one feature's column: they need a target_feature (refusal below).
    target = {"target_feature": "X1"} if "shift" in show else {}
    assert desk.model_diagnose(show, slice_features=["X0"], **target) is None
    assert rec.calls == calls
    assert list(rec.calls[-1][2]) == list(calls[-1][2])  # keyword order
    rec.calls.clear()
    got = desk.model_diagnose(show=show, slice_features=("X0",), return_data=True, **target)
    if show in ("reliability_result", "weakspot_result", "overfit_result", "accuracy_result"):
        assert got == "result of " + rec.calls[-1][0]
        assert rec.calls[-1][1] == (True,)
    else:
        assert got is None


def test_model_diagnose_passes_its_arguments_through():
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    desk.model_diagnose("weakspot_plot", slice_features=["X0", "X1", "X2"], slice_method="tree", threshold=1.5,
                        min_sample=7, bins=4, use_test=False, figsize=(3, 3))
    desk.model_diagnose("resilience_psi", "age", "X2", alpha=0.3, figsize=(2, 2))
    desk.model_diagnose("robustness_perf_worst", perturb_features=["X1"], step=0.2, alpha=0.3)
    desk.model_diagnose("reliability_marginal", target_feature="X1", bins=7, threshold=1.4, alpha=0.05)
    desk.model_diagnose("overfit_result", slice_features="XY")  # a string is indexed as a sequence
    assert rec.calls == [
        ("weakspot", ("X0", "X1", "tree", 1.5, 7, 4, False), {}), ("weakspot_plot", (), {"figsize": (3, 3)}),
        ("resilience", ("age",), {}), ("resilience_psi", ("X2", 0.3), {"figsize": (2, 2)}),
        ("robustness", (["X1"], 0.2), {}), ("robustness_perf_worst", (0.3,), {"figsize": (8, 6)}),
        ("reliability", (0.05,), {}), ("reliability_marginal", ("X1", 7, 1.4), {"figsize": (8, 6)}),
        ("overfitting", ("X", "Y", "histogram", 1.1, 20, 10), {}), ("overfitting_result", (False,), {}),
    ]


@pytest.mark.parametrize("show", ["weakspot_plot", "weakspot_result", "overfit_plot", "overfit_result"])
def test_region_show_names_need_slice_features(show):
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    with pytest.raises(ValueError, match=f"{show}.*slice_features"):
        desk.model_diagnose(show)
    assert rec.calls == []


CHECKUP_VIEWS = (
    "'resilience_perf', 'resilience_shift_density', 'resilience_shift_histogram', 'resilience_psi', "
    "'reliability_perf', 'reliability_calibration', 'reliability_psi', 'reliability_marginal', "
    "'reliability_result', 'robustness_perf', 'robustness_perf_worst', 'weakspot_plot', 'weakspot_result', "
    "'overfit_plot', 'overfit_result', 'accuracy_residual', 'accuracy_result', 'accuracy_plot'")


@pytest.mark.parametrize("show, error", [
    (None, TypeError), ("weakspot", ValueError), ("overfitting_plot", ValueError),
    ("resilience_density_shift", ValueError), ("resilience_pref", ValueError), ("nope", ValueError),
    (3, TypeError),
])
def test_unknown_show_names_are_refused_naming_the_views(show, error):
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    for slices in (None, ["X0"], []):
        with pytest.raises(error) as e:
            desk.model_diagnose(show, slice_features=slices, return_data=True)
        assert str(e.value) == f"show must be one of the views {CHECKUP_VIEWS}; got {show!r}"
    assert rec.calls == []


def test_an_empty_slice_list_is_refused_by_name():
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    # Still the IndexError a failed element lookup was, and a ValueError.
    for error in (ValueError, IndexError):
        with pytest.raises(error, match="^slice_features must hold one or two feature names, got an empty"):
            desk.model_diagnose("accuracy_plot", slice_features=[])
    assert rec.calls == []


# ---------------------------------------------------------------- refusals at the door


@pytest.mark.parametrize("show", ["resilience_shift_density", "resilience_shift_histogram"])
@pytest.mark.parametrize("target, shown", [(None, "None"), ("nope", "'nope'"), (("X", 1), "('X', 1)")])
def test_shift_show_names_need_a_known_target_feature(show, target, shown):
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    with pytest.raises(ValueError) as err:
        desk.model_diagnose(show, target_feature=target)
    assert str(err.value) == f"target_feature: {shown} is not in list of the known features 'X0', 'X1', 'X2'"
    assert rec.calls == []  # nothing ran, not even the sweep


@pytest.mark.parametrize("view", ["resilience_density_shift", "resilience_histogram_shift"])
@pytest.mark.parametrize("feature", [None, "nope"])
def test_shift_views_refuse_their_feature_before_drawing(monkeypatch, reg_exp, view, feature):
    import orvex.diagnoser.resilience as rs

    drawn = Recorder()
    monkeypatch.setattr(rs, "sns", drawn)
    desk = CheckupDesk(reg_exp, "model")
    desk.resilience("None")
    with pytest.raises(ValueError, match=r"^show_feature: .* is not in list of the known features 'X0', 'X1'"):
        getattr(desk, view)(feature, 0.2)
    assert drawn.calls == []
    getattr(desk, view)("X3", 0.2)  # a known feature still reaches seaborn
    assert drawn.calls and drawn.calls[0][2]["x"] == "X3"


@pytest.mark.parametrize("alpha, error, text", [
    (0, ValueError, r"^alpha must be a share of the samples in \(0, 1\], got 0$"),
    (-0.2, ValueError, r"got -0\.2$"),
    (1.5, ValueError, r"got 1\.5$"),
    (float("nan"), ValueError, r"got nan$"),
    ("0.2", TypeError, r"^alpha must be a number"),
])
def test_worst_share_is_refused_by_its_name(graphs, alpha, error, text):
    desk = CheckupDesk(RecordingExperiment(), "m")
    rec = DispatchRecorder(desk)
    with pytest.raises(error, match=text):
        desk.model_diagnose("robustness_perf_worst", alpha=alpha)
    assert rec.calls == []  # refused before the robustness run
    view = CheckupDesk(RecordingExperiment(), "m")
    asked = []
    view.robustness_obj = SimpleNamespace(diagnose_perf_worst=lambda **kw: asked.append(kw))
    with pytest.raises(error, match=text):
        view.robustness_perf_worst(alpha)
    assert asked == [] and graphs["RobustnessGraph"].calls == []
    view.robustness_perf_worst(1)  # the whole sample is a share too
    assert asked == [{"worst_ratio": 1, "xaxis": "noise_level"}]


@pytest.mark.parametrize("show, member", [("weakspot_plot", "get_weakness"), ("overfit_result", "get_overfitting")])
def test_region_settings_reach_the_experiment_unchanged(show, member):
    # The experiment judges the search settings: its own error is the one the user sees.
    exp = RecordingExperiment()
    exp.fail = ValueError("threshold_ratio must be greater than 0, got 0")
    desk = CheckupDesk(exp, "m")
    threshold, support, bins = 0, -3, np.int64(0)
    with pytest.raises(ValueError) as err:
        desk.model_diagnose(show, slice_features=["X0", "X1"], slice_method="tree", threshold=threshold,
                            min_sample=support, bins=bins)
    assert err.value is exp.fail
    (name, args, kw), = exp.calls
    assert name == member and args == ("m",)
    assert kw["threshold_ratio"] is threshold and kw["min_support"] is support and kw["n_bins"] is bins
    assert kw["method"] == "tree" and (kw["fidx1"], kw["fidx2"]) == ("X0", "X1")


# ---------------------------------------------------------------- end to end


ALL_SHOWS = [r[0] for r in ROUTES]


@pytest.mark.parametrize("make, target", [(regression_experiment, "X0"), (classification_experiment, "mean_area")])
def test_every_show_name_runs_end_to_end(monkeypatch, capsys, make, target):
    import matplotlib.pylab
    import matplotlib.pyplot as plt

    shown, figures = [], []
    monkeypatch.setattr(cd, "display", shown.append)
    monkeypatch.setattr(cd, "clear_output", lambda: None)
    for lib in (plt, matplotlib.pylab):
        monkeypatch.setattr(lib, "show", lambda *a, **k: figures.append(plt.gcf().get_size_inches().tolist()))
    exp = make()
    desk = CheckupDesk(exp, "model")
    names = exp.data.feature_names
    for show in ALL_SHOWS:
        before = len(figures)
        out = desk.model_diagnose(show, target_feature=target, slice_features=[names[0], names[1]],
                                  alpha=0.2, return_data=True, min_sample=5)
        if show in ("reliability_result", "weakspot_result", "overfit_result", "accuracy_result"):
            assert out is not None, show
        else:
            assert out is None
        plt.close("all")
        drew = len(figures) > before
        if exp.task_type == "Regression" and show in ("reliability_perf", "reliability_calibration", "accuracy_plot"):
            assert not drew, show
        elif show in ("weakspot_plot", "overfit_plot"):
            assert drew or (shown and "notification" in getattr(shown[-1], "value", "")), show
        elif not show.endswith("_result"):
            assert drew, show
            assert figures[-1] == ([18, 6] if show == "accuracy_plot" else [8, 6]), show
    assert all(hasattr(desk, k) for k in KEPT)
    text = capsys.readouterr().out
    if exp.task_type == "Regression":
        assert "Only support classifier" in text and "Not supported for regression" in text
        assert "Empirical Coverage: " in text
    else:
        assert "Calibrated: " in text


@pytest.mark.parametrize("run, args, view", [
    ("weakspot", (None, "histogram", 1.0, 5, 10, True), "weakspot_result"),
    ("overfitting", (None, "histogram", 1.0, 5, 10), "overfitting_result"),
])
def test_region_tables_shorten_long_names_in_their_headers(monkeypatch, capsys, run, args, view):
    """A table of 40-character names opens with its bounds in sight: each long name shortened in
    the headers, keeping its end, and whole in the header's tooltip; the data returned whole."""
    import html

    from desk_fakes import FakeExperiment
    from sklearn.datasets import make_friedman1
    from sklearn.linear_model import LinearRegression

    import orvex.diagnoser.frailty_scan as fs
    import orvex.diagnoser.gap_probe as gp

    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    monkeypatch.setattr(gp, "display", shown.append)
    x, y = make_friedman1(n_samples=600, noise=0.5, random_state=0)
    names = [f"numeric_measurement_column_for_number_{i:03d}" for i in range(x.shape[1])]
    model = LinearRegression().fit(x[:420], y[:420])
    desk = CheckupDesk(FakeExperiment(x, y, names, model, "Regression"), "model")
    getattr(desk, run)(names[1], *args)
    data = getattr(desk, view)(return_data=True)
    page = shown[-1].data
    long_headers = [c for c in data.columns if names[1] in str(c)]
    assert long_headers and all(len(str(c)) > 24 for c in long_headers)
    for column in long_headers:
        assert f'title="{html.escape(str(column))}"' in page
        assert html.escape(str(column)) + "</th>" not in page  # never shown whole in the header
    assert page.count("_001") >= 2 * len(long_headers)  # the end of each name in sight


def test_robustness_and_reliability_views_run_on_a_frame_with_missing_values(monkeypatch, capsys):
    # The default "All Features" perturbs every numeric column; each holds some missing values.
    import matplotlib.pyplot as plt
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import HistGradientBoostingRegressor

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    x, y = make_friedman1(n_samples=400, noise=0.5, random_state=0)
    x[np.random.default_rng(0).random(x.shape) < 0.2] = np.nan
    names = [f"X{i}" for i in range(x.shape[1])]
    model = HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(x[:280], y[:280])
    desk = CheckupDesk(FakeExperiment(x, y, names, model, "Regression"), "model")
    for show in ("robustness_perf", "robustness_perf_worst", "reliability_marginal", "reliability_psi"):
        assert desk.model_diagnose(show, target_feature="X0", alpha=0.2) is None
        plt.close("all")
    perf = desk.robustness_obj.diagnose_perf()
    assert perf["features"] == names and np.isfinite(perf["performance"]).all()
    marg = desk.reliability_obj.reliability.diagnose_marginal("X0")
    assert marg["count"].sum() == np.sum(~np.isnan(x[280:, 0]))
    assert "Error" not in capsys.readouterr().out
