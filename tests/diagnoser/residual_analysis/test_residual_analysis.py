"""ResidualAnalysis and ResidualGraph."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression

import orvex.diagnoser.residual_analysis as ra
from orvex.diagnoser.residual_analysis import ResidualAnalysis, ResidualGraph

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

NAMES = [f"X{i}" for i in range(10)]


@pytest.fixture(scope="module")
def reg():
    x, y = make_friedman1(n_samples=300, random_state=1)
    model = LinearRegression().fit(x, y)
    obj = ResidualAnalysis(model, feature_names=NAMES, target_name="price")
    obj.fit(x, y)
    return obj, model, x, y


@pytest.mark.parametrize("name, column", [("X3", lambda x, y, p: x[:, 3]), ("price", lambda x, y, p: y),
                                          ("price_predict", lambda x, y, p: p)])
def test_each_kind_of_x_axis_column(reg, name, column):
    obj, model, x, y = reg
    pred = model.predict(x)
    out = obj.diagnose_residual(feature_name=name)
    assert list(out) == ["feature_name", "x", "residual"]
    assert out["feature_name"] == name
    np.testing.assert_allclose(out["x"], column(x, y, pred))
    np.testing.assert_allclose(out["residual"], y - pred)


def test_classifier_residual_is_label_minus_probability():
    data = load_breast_cancer()
    x, y = data.data[:, :4], data.target
    model = LogisticRegression(max_iter=5000).fit(x, y)
    obj = ResidualAnalysis(model, target_name="target")
    obj.fit(x, y)
    out = obj.diagnose_residual("X0")
    np.testing.assert_allclose(out["residual"], y - model.predict_proba(x)[:, 1])
    np.testing.assert_allclose(obj.diagnose_residual("target_predict")["x"], model.predict_proba(x)[:, 1])


def test_bad_input_is_refused_clearly(reg):
    obj, model, x, y = reg
    with pytest.raises(ValueError, match="feature_name: 'zz' is not in list of the known features .*'price', 'price_predict'$"):
        obj.diagnose_residual("zz")
    fresh = ResidualAnalysis(model, feature_names=NAMES)
    with pytest.raises(ValueError, match="two-dimensional"):
        fresh.fit(x[:, 0], y)
    with pytest.raises(ValueError, match="y holds 299 values but x has 300 rows"):
        fresh.fit(x, y[:-1])
    with pytest.raises(ValueError, match="feature_names holds 2 names but x has 10 columns"):
        ResidualAnalysis(model, feature_names=["a", "b"]).fit(x, y)
    with pytest.raises(ValueError, match="numbers"):
        fresh.fit(np.array([["a", "b"]] * 3, dtype=object), y[:3])
    with pytest.raises(TypeError, match="regressor or classifier"):
        ResidualAnalysis(object()).fit(x, y)


def test_plot_residual_draws_and_shows(reg, monkeypatch):
    obj, *_ = reg
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(plt.gcf()))
    env = {"key": "accuracy_residual", "model": "m", "input": {"feature": "X1"},
           "value": obj.diagnose_residual(feature_name="X1")}
    assert ResidualGraph.plot_residual(env, figsize=(5, 4)) is None
    fig, = shown
    assert fig.get_size_inches().tolist() == [5, 4]
    ax = fig.axes[0]
    assert ax.get_xlabel() == "X1" and ax.get_ylabel() == "Residual" and ax.get_title() == "Residual Plot"
    assert isinstance(ra.ResidualGraph.__dict__["plot_residual"], staticmethod)
    with pytest.raises(KeyError):
        ResidualGraph.plot_residual({"value": {}})
    assert plt.get_fignums() == [fig.number]  # nothing half-drawn left open
