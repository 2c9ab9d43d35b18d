"""The experiment's residual, reliability and robustness members, and a desk on a real
experiment. Skipped where the experiment module is not built."""
import matplotlib.pylab
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression

experiment = pytest.importorskip("orvex.workflow.experiment")


@pytest.fixture(scope="module")
def frame():
    x, y = make_friedman1(n_samples=500, n_features=5, noise=0.5, random_state=0)
    df = pd.DataFrame(x, columns=[f"X{i}" for i in range(5)])
    df["grade"] = np.where(x[:, 0] > 0.5, "high", "low")
    df["y"] = y
    return df


@pytest.fixture(scope="module")
def reg_exp(frame):
    data = experiment.DataSet(frame, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LinearRegression().fit(data.x, data.y), "lr")
    return exp


def test_members_build_the_diagnosers_on_the_split(reg_exp):
    pipe = reg_exp.registered_pipeline["lr"]
    res = reg_exp.get_residual("lr", use_test=True)
    assert len(res.residual) == len(pipe.te_idx)
    assert len(reg_exp.get_residual("lr").residual) == len(pipe.tr_idx)
    out = res.diagnose_residual(feature_name=pipe.target_name + "_predict")
    np.testing.assert_allclose(out["x"], pipe.estimator.predict(reg_exp.data.x[pipe.te_idx]))
    rel = reg_exp.get_reliability("lr", alpha=0.2)
    assert set(rel.reliability.diagnose_result()) == {"title", "coverage", "bandwidth"}
    assert reg_exp.get_robust("lr", "X0", 0.1).features == ["X0"]
    assert reg_exp.get_robust("lr", ["X1", "X2"], 0.1).diagnose_perf()["features"] == ["X1", "X2"]


def test_members_refuse_bad_names(reg_exp):
    with pytest.raises(ValueError, match="Unknown model 'nope'"):
        reg_exp.get_reliability("nope", alpha=0.1)
    with pytest.raises(ValueError, match="'grade' is not numeric"):
        reg_exp.get_robust("lr", "grade", 0.1)
    with pytest.raises(ValueError, match="perturb_features: 'zz' is not in list of the known features"):
        reg_exp.get_robust("lr", ["zz"], 0.1)


def test_desk_on_the_experiment(reg_exp, frame, monkeypatch, capsys):
    from orvex.workflow import checkup_desk as cd

    drawn = []
    for lib in (plt, matplotlib.pylab):
        monkeypatch.setattr(lib, "show", lambda *a, **k: drawn.append(1))
    monkeypatch.setattr(cd, "display", lambda *a, **k: None)
    desk = cd.CheckupDesk(reg_exp, "lr")
    assert "grade" not in desk.numer_feature_lis
    for show in ["accuracy_residual", "reliability_psi", "reliability_marginal", "robustness_perf",
                 "robustness_perf_worst"]:
        desk.model_diagnose(show, target_feature="X0")
    assert len(drawn) == 5
    assert desk.model_diagnose("reliability_result", return_data=True).keys() == {"coverage", "bandwidth"}

    df = frame.copy()
    df["y"] = (df["y"] > df["y"].median()).astype(int)
    data = experiment.DataSet(df, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression(max_iter=2000).fit(data.x, data.y), "logit")
    cdesk = cd.CheckupDesk(exp, "logit")
    for show in ["reliability_perf", "reliability_calibration", "robustness_perf"]:
        cdesk.model_diagnose(show)
    assert len(drawn) == 8
    cdesk.model_diagnose("reliability_result")
    assert "Brier Loss:" in capsys.readouterr().out


@pytest.fixture(scope="module")
def three_class_exp(frame):
    df = frame.drop(columns=["y"]).assign(grade=np.array(["high", "low", "mid"])[np.arange(len(frame)) % 3])
    data = experiment.DataSet(df, "grade")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression(max_iter=1000).fit(data.x[exp.tr_idx], data.y[exp.tr_idx]), "lr")
    return exp


@pytest.mark.parametrize("member, args, who", [
    ("get_accuracy", (), "Performance"), ("get_reliability", (0.1,), "Reliability"),
    ("get_residual", (), "ResidualAnalysis"), ("get_robust", (None, 0.1), "RobustnessEvaluation"),
    ("get_resilience", (None,), "Resilience.fit"),
])
def test_diagnoses_that_need_two_classes_say_what_to_do(three_class_exp, member, args, who):
    with pytest.raises(ValueError) as refused:
        getattr(three_class_exp, member)("lr", *args)
    assert str(refused.value) == (
        f"{who} needs a classifier of two classes, got one of 3 classes [0, 1, 2]: choose one class as positive "
        "and fit the model on that class against the rest (for instance y == 2)")


def test_slicing_diagnoses_score_any_number_of_classes(three_class_exp):
    # Per-row accuracy needs no positive class.
    ws = three_class_exp.get_weakness("lr", "X0", None, "histogram", 1.0, 5, 10, use_test=True)
    of = three_class_exp.get_overfitting("lr", "X0", None, "histogram", 1.0, 5, 10)
    assert ws.diag.score_name == of.diag.score_name == "ACC"
