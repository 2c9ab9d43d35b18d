"""RobustnessEvaluation and RobustnessGraph."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation, RobustnessGraph

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

NAMES = [f"X{i}" for i in range(10)]


@pytest.fixture(scope="module")
def data():
    x, y = make_friedman1(n_samples=800, noise=0.5, random_state=0)
    return x, y, LinearRegression().fit(x, y)


def run(model, x, y, **kw):
    obj = RobustnessEvaluation(model, **kw)
    obj.fit(x, y)
    return obj


def test_scores_by_noise_level(data):
    x, y, model = data
    obj = run(model, x, y, feature_names=NAMES, perturb_features=["X0", "X3"], step=0.1, random_state=5)
    out = obj.diagnose_perf()
    assert out["y_label"] == "MSE" and out["features"] == ["X0", "X3"]
    np.testing.assert_allclose(out["noise_levels"], np.arange(11) * 0.1)
    assert out["performance"][0] == pytest.approx(mean_squared_error(y, model.predict(x)), rel=1e-12)
    assert out["performance"][-1] > out["performance"][0]
    # level k: the two columns shifted by k * step * their deviation times one standard-normal draw
    rng = np.random.default_rng(5)
    xx = x.copy()
    z = None
    for k in range(1, 4):
        z = rng.standard_normal((len(x), 2))
    xx[:, [0, 3]] += 3 * 0.1 * x[:, [0, 3]].std(axis=0) * z
    assert out["performance"][3] == pytest.approx(mean_squared_error(y, model.predict(xx)), rel=1e-10)


def test_seed_repeats_and_other_seed_differs(data):
    x, y, model = data
    a = run(model, x, y, step=0.2, random_state=7).diagnose_perf()["performance"]
    b = run(model, x, y, step=0.2, random_state=7).diagnose_perf()["performance"]
    c = run(model, x, y, step=0.2, random_state=8).diagnose_perf()["performance"]
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a[1:], c[1:])
    flat = run(model, x, y, step=0.0).diagnose_perf()["performance"]
    assert np.all(flat == flat[0])


def test_worst_share(data):
    x, y, model = data
    obj = run(model, x, y, feature_names=NAMES, perturb_features="X1", step=0.1)
    out = obj.diagnose_perf_worst(worst_ratio=0.25, xaxis="noise_level")
    assert out["n_worst"] == 200 and out["xaxis"] == "noise_level"
    err = np.abs(y - model.predict(x))
    worst = np.argsort(-err, kind="stable")[:200]
    assert out["performance"][0] == pytest.approx(mean_squared_error(y[worst], model.predict(x[worst])), rel=1e-12)
    assert out["performance"][0] > obj.diagnose_perf()["performance"][0]
    with pytest.raises(ValueError, match="xaxis must be 'noise_level'"):
        obj.diagnose_perf_worst(0.1, "feature")
    with pytest.raises(ValueError, match="worst_ratio must lie in"):
        obj.diagnose_perf_worst(0)
    with pytest.raises(ValueError, match="selects no row"):
        obj.diagnose_perf_worst(0.001)


def test_classifier_scores_auc():
    data = load_breast_cancer()
    x, y = data.data[:, :5], data.target
    model = LogisticRegression(max_iter=5000).fit(x, y)
    obj = run(model, x, y, step=0.1)
    out = obj.diagnose_perf()
    assert out["y_label"] == "AUC"
    assert out["performance"][0] == pytest.approx(roc_auc_score(y, model.predict_proba(x)[:, 1]))
    worst = obj.diagnose_perf_worst(worst_ratio=0.01)
    assert np.isnan(worst["performance"]).all() or worst["n_worst"] == 5


def test_bad_features_and_steps(data):
    x, y, model = data
    with pytest.raises(ValueError, match="perturb_features: 'X99' is not in list of the known features 'X0'"):
        run(model, x, y, feature_names=NAMES, perturb_features=["X99"])
    with pytest.raises(ValueError, match="'X9' is not numeric"):
        run(model, x, y, feature_names=NAMES, perturb_features=["X9"], numeric_features=NAMES[:5])
    with pytest.raises(ValueError, match="step must be"):
        run(model, x, y, step=-1)
    with pytest.raises(TypeError, match="step must be a number"):
        run(model, x, y, step="big")
    bad = x.copy()
    bad[3, 2] = np.inf
    with pytest.raises(ValueError, match="^feature 'X2' holds infinite values"):
        run(model, bad, y, feature_names=NAMES, perturb_features=["X2"])
    bad[:, 2] = np.nan
    with pytest.raises(ValueError, match="^feature 'X2' is missing in every row; there is no value to perturb$"):
        run(model, bad, y, feature_names=NAMES, perturb_features=["X2"])


def test_graph_functions_draw(data, monkeypatch):
    x, y, model = data
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(plt.gcf()))
    obj = run(model, x, y, step=0.1)
    RobustnessGraph.plot_perf({"value": obj.diagnose_perf()}, figsize=(6, 4))
    RobustnessGraph.plot_perf_worst({"value": obj.diagnose_perf_worst(worst_ratio=0.2)})
    assert [f.get_size_inches().tolist() for f in shown] == [[6, 4], [8, 6]]
    ax = shown[1].axes[0]
    assert ax.get_title() == "Robustness Test on the Worst 20.0% Samples" and ax.get_xlabel() == "Noise Level"


def test_replaced_attributes_are_checked_before_indexing(data):
    x, y, model = data
    obj = run(model, x, y, step=0.1)
    obj.predictions = obj.predictions[:, :10]  # a result: refused
    with pytest.raises(ValueError, match="fit again"):
        obj.diagnose_perf()
    with pytest.raises(ValueError, match="fit again"):
        obj.diagnose_perf_worst(0.5)
    obj = run(model, x, y, step=0.1)
    obj.y = obj.y[:10]  # an input: fit runs again with it and refuses, as a new object's fit would
    for call in (obj.diagnose_perf, lambda: obj.diagnose_perf_worst(0.5)):
        with pytest.raises(ValueError, match="^y holds 10 values but x has 800 rows") as info:
            call()
        assert info.value.__notes__ == [
            "(fit was repeated with y as assigned to the object since it ran; call fit again with inputs that go "
            "together)"]


class SeenRows(HistGradientBoostingRegressor):
    """Histogram boosting (it takes missing values) that keeps every matrix it predicted."""

    def predict(self, x):
        self.seen_.append(np.array(x, dtype=float))
        return super().predict(x)


@pytest.mark.parametrize("missing_share", [0.0, 0.3])
def test_missing_values_stay_missing_and_the_present_ones_get_the_noise(data, missing_share):
    x, y, _ = data
    x = x[:300].copy()
    y = y[:300]
    gaps = np.random.default_rng(1).random(x.shape) < missing_share
    x[gaps] = np.nan
    model = SeenRows(max_iter=30, random_state=0).fit(x, y)
    model.seen_ = []
    cols = [0, 3]
    obj = run(model, x, y, feature_names=NAMES, perturb_features=["X0", "X3"], step=0.2, random_state=4)
    seen = list(model.seen_)
    assert len(seen) == 11
    np.testing.assert_array_equal(obj.predictions[0], model.predict(x))
    rng = np.random.default_rng(4)
    sd = np.nanstd(x[:, cols], axis=0)
    for k, rows in enumerate(seen):
        expected = x.copy()
        if k:
            expected[:, cols] += k * 0.2 * sd * rng.standard_normal((len(x), 2))
        np.testing.assert_array_equal(np.isnan(rows), np.isnan(x))
        np.testing.assert_allclose(rows, expected, rtol=1e-12, atol=1e-12)
        np.testing.assert_array_equal(obj.predictions[k], model.predict(rows))
    if not missing_share:  # finite data: the answer as before, sd over every row
        assert sd == pytest.approx(x[:, cols].std(axis=0), rel=1e-12)
