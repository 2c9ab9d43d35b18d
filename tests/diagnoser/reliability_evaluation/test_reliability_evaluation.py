"""Reliability (conformal intervals, calibration) and ReliabilityGraph."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.datasets import load_breast_cancer, make_friedman1
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from orvex.diagnoser.reliability_evaluation import Reliability, ReliabilityEvaluation, ReliabilityGraph
from orvex.diagnoser.utils import calculate_psi

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


@pytest.fixture(scope="module")
def reg():
    x, y = make_friedman1(n_samples=6000, noise=1.0, random_state=0)
    model = LinearRegression().fit(x[:2000], y[:2000])
    ev = ReliabilityEvaluation(model, alpha=0.1)
    ev.fit(x[:2000], y[:2000], x[2000:], y[2000:])
    return ev.reliability, model, x, y


@pytest.fixture(scope="module")
def clf():
    data = load_breast_cancer()
    x, y = data.data[:, :8], data.target
    model = LogisticRegression(max_iter=5000).fit(x[:350], y[:350])
    rel = Reliability(model, feature_names=list(data.feature_names[:8]))
    rel.fit(x[:350], y[:350], x[350:], y[350:])
    return rel, model, x, y


@pytest.mark.parametrize("alpha", [0.1, 0.3])
def test_conformal_coverage_on_held_out_rows(alpha):
    x, y = make_friedman1(n_samples=8000, noise=1.0, random_state=3)
    model = RandomForestRegressor(n_estimators=20, min_samples_leaf=5, random_state=0).fit(x[:3000], y[:3000])
    rel = Reliability(model, alpha=alpha, random_state=1)
    rel.fit(x[:3000], y[:3000], x[3000:], y[3000:])
    out = rel.diagnose_result()
    assert abs(out["coverage"] - (1 - alpha)) < 0.03
    # coverage and bandwidth are those of the held-out test rows, recomputed here
    te_x, te_y = x[3000:], y[3000:]
    held = rel.holdout_index
    assert len(held) + len(rel.calibration_index) == len(te_y)
    assert not set(held) & set(rel.calibration_index)
    inside = (te_y[held] >= rel.lower[held]) & (te_y[held] <= rel.upper[held])
    assert out["coverage"] == pytest.approx(inside.mean())
    assert out["bandwidth"] == pytest.approx(np.mean(rel.upper[held] - rel.lower[held]))
    # local widths: they differ between rows
    assert np.ptp(rel.uncertainty) > 0


def _sine_data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 10))
    return x, np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.3, size=n)


# Coverage and mean width as the exact residual tree on every training row gave them on the
# speed benchmark's data, calibrated on the same rows (those the seeded key of their position
# draws): the tree of many training rows (binned features, a sample of the rows) must stay close.
# At 50,000 rows its drawn sample lands 0.007 wide of the exact tree.
@pytest.mark.heavy
@pytest.mark.parametrize("n, coverage, bandwidth, band_off", [
    (10_000, 0.8956, 1.094287841712282, 0.005),
    (50_000, 0.9004, 1.1051544302189118, 0.008),
    (100_000, 0.8964, 1.1188013843558309, 0.005),
])
def test_intervals_of_many_training_rows_match_the_exact_tree(n, coverage, bandwidth, band_off):
    train_x, train_y = _sine_data(n, 1)
    test_x, test_y = _sine_data(n, 2)
    model = HistGradientBoostingRegressor(random_state=0).fit(train_x[:10_000], train_y[:10_000])
    rel = Reliability(model, alpha=0.1)
    rel.fit(train_x, train_y, test_x, test_y)
    assert rel.coverage == pytest.approx(coverage, abs=0.005)
    assert rel.bandwidth == pytest.approx(bandwidth, abs=band_off)


class CountingRegressor(RegressorMixin, BaseEstimator):
    """A fitted regressor that counts the rows it is asked to predict."""

    def __init__(self, model):
        self.model = model
        self.predicted = 0

    def fit(self, x, y):
        return self

    def predict(self, x):
        self.predicted += len(x)
        return self.model.predict(x)


# The residual tree's training sample follows the calibration side: all rows of small data
# (up to 20,000), beyond that 5,000 fewer than the calibration side, within 5,000 to 40,000, so
# that the run predicts no more rows than a split conformal (the test rows and the calibration
# side again) once that side holds 10,000. Coverage on the held-out test rows stays at the
# level whatever the sample.
@pytest.mark.parametrize("n_train, n_test, alpha, sampled", [
    (8_000, 4_000, 0.1, 8_000),      # small data: every training row
    (20_000, 4_000, 0.1, 20_000),    # still every row, however small the calibration side
    (60_000, 6_000, 0.1, 5_000),     # a calibration side of 3,000: the smallest sample
    (60_000, 20_000, 0.2, 5_000),    # a calibration side of 10,000 (an 80/20 split)
    (50_000, 50_000, 0.1, 20_000),   # a 50/50 split of 10^5
    (60_000, 100_000, 0.1, 40_000),  # a large calibration side: the cap
])
def test_residual_sample_is_sized_to_the_calibration_side(n_train, n_test, alpha, sampled):
    train_x, train_y = _sine_data(n_train, 1)
    test_x, test_y = _sine_data(n_test, 2)
    model = CountingRegressor(LinearRegression().fit(train_x[:2000], train_y[:2000]))
    rel = Reliability(model, alpha=alpha, random_state=4)
    rel.fit(train_x, train_y, test_x, test_y)
    n_cal, n_held = len(rel.calibration_index), len(rel.holdout_index)
    assert model.predicted - n_test == sampled
    if n_train > 20_000 and n_cal >= 10_000:
        assert model.predicted <= n_test + n_cal
    # three standard errors of the coverage, from the held-out and the calibration rows
    assert abs(rel.coverage - (1 - alpha)) < 3 * np.sqrt(alpha * (1 - alpha) * (1 / n_held + 1 / n_cal))


# A small calibration side (5,000 rows) leaves the tree a small sample: its mean width stays
# within 0.02 of the constant band that the unscaled scores give on the same calibration rows
# where the noise has one scale, and falls well below it where the noise grows with a feature.
@pytest.mark.heavy
@pytest.mark.parametrize("spread, seed, most_wider", [
    (False, 3, 0.02), (False, 5, 0.02),
    (True, 1, -0.12), (True, 3, -0.12),
])
def test_small_calibration_side_keeps_the_band_narrow(spread, seed, most_wider):
    def data(n, s):
        rng = np.random.default_rng(s)
        x = rng.normal(size=(n, 10))
        noise = 0.05 + 0.4 * np.abs(x[:, 3]) if spread else 0.3
        return x, np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + rng.normal(size=n) * noise

    train_x, train_y = data(30_000, seed)
    test_x, test_y = data(20_000, seed + 1)
    model = HistGradientBoostingRegressor(max_iter=50, random_state=0).fit(train_x[:5000], train_y[:5000])
    rel = Reliability(model, alpha=0.1, calibration_share=0.25)
    rel.fit(train_x, train_y, test_x, test_y)
    cal = rel.calibration_index
    scores = np.sort(np.abs(test_y - model.predict(test_x))[cal])
    constant = 2 * scores[int(np.ceil(0.9 * (len(cal) + 1))) - 1]
    assert rel.bandwidth - constant <= most_wider
    assert abs(rel.coverage - 0.9) < 3 * np.sqrt(0.09 * (1 / len(rel.holdout_index) + 1 / len(cal)))


def _tree_depth(model):
    if hasattr(model, "get_depth"):
        return model.get_depth()
    (predictor,) = model._predictors[0]  # one boosting round: one tree
    return predictor.get_max_depth()


@pytest.mark.parametrize("depth", [2, 5])
def test_depth_bounds_the_residual_tree_of_many_training_rows(depth):
    train_x, train_y = _sine_data(30_000, 1)
    test_x, test_y = _sine_data(2_000, 2)
    rel = Reliability(LinearRegression().fit(train_x[:2000], train_y[:2000]), depth=depth)
    rel.fit(train_x, train_y, test_x, test_y)
    assert _tree_depth(rel.scale_model) == depth


def test_regressor_result_and_views(reg):
    rel, model, x, y = reg
    out = rel.diagnose_result()
    assert list(out) == ["title", "coverage", "bandwidth"]
    assert out["title"] == "Split Conformal Interval at Level 0.9:"
    out.pop("title")
    assert "title" in rel.diagnose_result()  # a new dict per call
    assert _tree_depth(rel.scale_model) <= 7
    psi = rel.diagnose_psi(1.1)
    widths = rel.upper - rel.lower
    assert psi["n_flagged"] == int(np.sum(widths > 1.1 * widths.mean()))
    assert len(psi["x"]) == len(psi["y"]) == 10 and list(psi["y"]) == sorted(psi["y"], reverse=True)
    marg = rel.diagnose_marginal("X0", bins=6, threshold_ratio=1.1)
    assert marg["count"].sum() == 4000 and marg["flagged"].sum() == psi["n_flagged"]
    np.testing.assert_allclose(marg["bin_edges"], np.histogram_bin_edges(x[2000:, 0], 6))
    for call in (rel.diagnose_perf, rel.diagnose_calibration):
        with pytest.raises(ValueError, match="needs a classifier"):
            call()
    with pytest.raises(ValueError, match="feature_name: 'nope' is not in list of the known features 'X0'"):
        rel.diagnose_marginal("nope")
    assert rel.diagnose_psi(1000.0)["x"] == []


def test_calibration_does_not_raise_the_brier_loss_on_its_rows(clf):
    rel, model, x, y = clf
    cal = rel.calibration_index
    p = model.predict_proba(x[:350][cal])[:, 1]
    raw = np.mean((p - y[:350][cal]) ** 2)
    calibrated = np.mean((rel.calibrator.predict(p) - y[:350][cal]) ** 2)
    assert calibrated <= raw + 1e-12
    out = rel.diagnose_result()
    assert list(out) == ["title", "Original", "Calibrated"] and out["title"] == "Brier Loss:"
    p_test = model.predict_proba(x[350:])[:, 1]
    assert out["Original"] == pytest.approx(np.mean((p_test - y[350:]) ** 2), rel=1e-12)


def test_classifier_views(clf):
    rel, model, x, y = clf
    p = model.predict_proba(x[350:])[:, 1]
    perf = rel.diagnose_perf(5)
    conf = np.maximum(p, 1 - p)
    counts, _ = np.histogram(conf, bins=np.linspace(0.5, 1, 6))
    np.testing.assert_array_equal(perf["count"], counts)
    right = (p >= 0.5) == (y[350:] == 1)
    last = conf >= 0.9
    assert perf["accuracy"][-1] == pytest.approx(right[last].mean())
    cal = rel.diagnose_calibration()
    assert cal["count"].sum() == len(p)
    assert np.nanmax(cal["prob_true"]) <= 1
    psi = rel.diagnose_psi(threshold_ratio=1.5)
    u = 1 - conf
    assert psi["n_flagged"] == int(np.sum(u > 1.5 * u.mean()))
    with pytest.raises(ValueError, match="bins must be a positive integer"):
        rel.diagnose_perf(0)
    with pytest.raises(ValueError, match="bins must be a positive integer"):
        rel.diagnose_perf(2.5)
    assert len(rel.diagnose_perf(np.int64(3))["count"]) == 3


def test_bad_settings_are_refused():
    x, y = make_friedman1(n_samples=100, random_state=0)
    model = LinearRegression().fit(x, y)
    with pytest.raises(ValueError, match="alpha must lie strictly between 0 and 1"):
        Reliability(model, alpha=1.5).fit(x, y, x, y)
    with pytest.raises(ValueError, match="train_x has 10 columns but test_x has 3"):
        Reliability(model).fit(x, y, x[:, :3], y)
    with pytest.raises(ValueError, match="the test data holds 1 rows"):
        Reliability(model).fit(x, y, x[:1], y[:1])


def test_graph_functions_draw(reg, clf, monkeypatch):
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(plt.gcf().get_size_inches().tolist()))
    rel, *_ = reg
    crel, *_ = clf
    env = lambda v: {"key": "k", "model": "m", "input": None, "value": v}  # noqa: E731
    ReliabilityGraph.plot_psi(env(rel.diagnose_psi(1.1)), figsize=(6, 5))
    ReliabilityGraph.plot_marginal(env(rel.diagnose_marginal("X1", bins=5, threshold_ratio=1.1)))
    ReliabilityGraph.plot_perf(env(crel.diagnose_perf(10)))
    ReliabilityGraph.plot_calibration(env(crel.diagnose_calibration()), figsize=(5, 5))
    assert shown == [[6, 5], [8, 9], [8, 9], [5, 5]]


def test_marginal_figure_says_the_rows_missing_its_feature(monkeypatch, capsys):
    monkeypatch.setattr(plt, "show", lambda: None)
    x, y = make_friedman1(n_samples=400, noise=1.0, random_state=2)
    x[::3, 1] = np.nan  # a third of the rows lack X1
    model = HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(x[:200], y[:200])
    rel = Reliability(model)
    rel.fit(x[:200], y[:200], x[200:], y[200:])
    gone = int(np.isnan(x[200:, 1]).sum())
    env = {"key": "k", "model": "m", "input": None, "value": rel.diagnose_marginal("X1", bins=5)}
    ReliabilityGraph.plot_marginal(env)
    assert capsys.readouterr().out == (f"Feature 'X1' is missing in {gone} of 200 test rows; the figure shows the "
                                       f"other {200 - gone}.\n")
    env["value"] = rel.diagnose_marginal("X0", bins=5)  # a feature without a gap: nothing said
    ReliabilityGraph.plot_marginal(env)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("which, name", [("reg", "interval width"), ("clf", "uncertainty")])
def test_psi_past_every_sample_says_so_instead_of_an_empty_frame(reg, clf, monkeypatch, capsys, which, name):
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(1))
    rel = (reg if which == "reg" else clf)[0]
    value = rel.diagnose_psi(100)
    assert value["n_flagged"] == 0 and list(value["x"]) == []
    before = plt.get_fignums()
    ReliabilityGraph.plot_psi({"key": "k", "model": "m", "input": None, "value": value})
    assert shown == [] and plt.get_fignums() == before
    n = value["n_samples"]
    assert capsys.readouterr().out == (f"No sample passes the threshold 100: none of the {n} samples has an {name} "
                                       "above 100 times the mean, so there is no distribution shift to show.\n")


def test_missing_test_responses_are_refused():
    x, y = make_friedman1(n_samples=200, random_state=0)
    model = LinearRegression().fit(x, y)
    bad = y.copy()
    bad[150] = np.nan
    with pytest.raises(ValueError, match=r"^test_y holds 1 missing value \(NaN, None or NA\), the first at row 50;"):
        Reliability(model).fit(x[:100], y[:100], x[100:], bad[100:])


def test_a_test_frame_in_another_column_order_is_read_by_name():
    import pandas as pd

    x, y = make_friedman1(n_samples=600, noise=1.0, random_state=2)
    names = [f"f{i}" for i in range(x.shape[1])]
    frame = pd.DataFrame(x, columns=names)
    model = LinearRegression().fit(x[:300], y[:300])

    def fitted(test_x):
        rel = Reliability(model, random_state=0)
        rel.fit(frame[:300], y[:300], test_x, y[300:])
        return rel

    got, want = fitted(frame[300:][names[::-1]]), fitted(frame[300:])
    np.testing.assert_array_equal(got.uncertainty, want.uncertainty)
    np.testing.assert_array_equal(np.asarray(got.test_x), x[300:])
    np.testing.assert_equal(got.diagnose_psi(1.1), want.diagnose_psi(1.1))


def test_replaced_attributes_are_checked_before_indexing():
    x, y = make_friedman1(n_samples=300, random_state=0)
    rel = Reliability(LinearRegression().fit(x, y))
    rel.fit(x[:150], y[:150], x[150:], y[150:])
    rel.uncertainty = rel.uncertainty[:5]
    for call in (lambda: rel.diagnose_psi(1.1), lambda: rel.diagnose_marginal("X0", bins=2)):
        with pytest.raises(ValueError, match="fit again"):
            call()


class ShortProba(ClassifierMixin, BaseEstimator):
    """A classifier whose predict_proba gives one row more or fewer than asked."""

    def __init__(self, extra=1):
        self.extra = extra

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict_proba(self, x):
        return np.full((len(x) + self.extra, 2), 0.5)


@pytest.mark.parametrize("extra", [1, -1, 5000])
def test_classifier_probabilities_must_pair_with_rows(extra):
    # The Brier loss reads one probability per label: a longer output was read past the labels.
    # The model reads only the 50 training rows that calibrate, then the 100 test rows.
    x, _ = make_friedman1(n_samples=200, random_state=0)
    y = (x[:, 0] > 0.5).astype(int)
    rel = Reliability(ShortProba(extra).fit(x, y))
    with pytest.raises(ValueError, match=r"^the model gave \d+ probabilities for the (50 training rows that calibrate|100 test rows)$"):
        rel.fit(x[:100], y[:100], x[100:], y[100:])
    assert not hasattr(rel, "prob")


def test_bins_beyond_64_bits_are_refused(reg, clf):
    rel, *_ = reg
    crel, *_ = clf
    n, cn = len(rel.test_x), len(crel.test_x)
    with pytest.raises(ValueError, match=f"bins must be a positive integer no larger than the sample count, {n}, "
                                         "got 10{30}"):
        rel.diagnose_marginal("X1", bins=10**30)
    with pytest.raises(ValueError, match=f"bins must be a positive integer no larger than the sample count, {cn}, "
                                         "got -10{30}"):
        crel.diagnose_perf(-(10**30))


def test_views_give_numpys_edges_ranking_and_rounding():
    # Tied columns (a copy, two constants), all shown: the order of equal PSI values matters.
    x, y = make_friedman1(n_samples=1200, noise=1.0, random_state=5)
    x = np.column_stack([x[:, :5], x[:, 1], np.ones(len(x)), np.zeros(len(x))])
    names = [f"f{i}" for i in range(x.shape[1])]
    model = LinearRegression().fit(x[:400], y[:400])
    rel = Reliability(model, alpha=0.123456, feature_names=names)
    rel.fit(x[:400], y[:400], x[400:], y[400:])
    assert rel.diagnose_result()["title"] == f"Split Conformal Interval at Level {np.round(1 - 0.123456, 4)}:"
    out = rel.diagnose_psi(1.05)
    test_x = x[400:]
    flagged = rel.uncertainty > 1.05 * rel.uncertainty.mean()
    psi = np.array([calculate_psi(test_x[:, j], test_x[flagged, j]) for j in range(len(names))])
    order = np.flip(np.argsort(psi, kind="stable"))[:10]
    assert out["x"] == [names[k] for k in order] and len(set(out["y"])) < len(out["y"])
    np.testing.assert_array_equal(out["y"], np.round(psi[order], 4))
    assert out["y"].dtype == np.float64

    data = load_breast_cancer()
    xc, yc = data.data[:, :4], data.target
    clf_model = LogisticRegression(max_iter=5000).fit(xc[:300], yc[:300])
    crel = Reliability(clf_model)
    crel.fit(xc[:300], yc[:300], xc[300:], yc[300:])
    np.testing.assert_array_equal(crel.diagnose_calibration()["bin_edges"], np.linspace(0.0, 1.0, 11))
    for bins in (3, 7, 10):
        np.testing.assert_array_equal(crel.diagnose_perf(bins)["bin_edges"], np.linspace(0.5, 1.0, bins + 1))
    assert crel.diagnose_psi(1.1)["y"].dtype == np.float64


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_per_feature_views_read_the_present_values(task):
    x, y = make_friedman1(n_samples=1200, noise=1.0, random_state=2)
    if task == "classification":
        y = (y > np.median(y)).astype(int)
    gaps = np.random.default_rng(3).random(x.shape) < 0.25
    gaps[:, 4] = False  # one column without a missing value
    x[gaps] = np.nan
    model = (HistGradientBoostingClassifier if task == "classification" else HistGradientBoostingRegressor)(
        max_iter=30, random_state=0).fit(x[:600], y[:600])
    rel = Reliability(model)
    rel.fit(x[:600], y[:600], x[600:], y[600:])
    test_x = x[600:]
    flagged = rel.uncertainty > 1.1 * rel.uncertainty.mean()
    for j in (0, 4):
        present = ~np.isnan(test_x[:, j])
        marg = rel.diagnose_marginal(f"X{j}", bins=6, threshold_ratio=1.1)
        np.testing.assert_array_equal(marg["bin_edges"], np.histogram_bin_edges(test_x[present, j], 6))
        assert marg["count"].sum() == present.sum() and marg["flagged"].sum() == (flagged & present).sum()
        assert marg["n_missing"] == (~present).sum()
    psi = rel.diagnose_psi(1.1)
    expected = [calculate_psi(test_x[:, j], test_x[flagged, j]) for j in range(10)]
    assert np.isfinite(expected).all()
    np.testing.assert_array_equal(psi["y"], np.round(np.sort(expected)[::-1], 4))

    gone = x.copy()
    gone[600:, 2] = np.nan
    rel.fit(gone[:600], y[:600], gone[600:], y[600:])
    with pytest.raises(ValueError, match="^feature 'X2' is missing in every test row; there is nothing to bin$"):
        rel.diagnose_marginal("X2")


def _rows_needed(level):
    """The fewest calibration rows n with ceil((n + 1) * level) <= n."""
    n = 1
    while np.ceil((n + 1) * level) > n:
        n += 1
    return n


@pytest.mark.parametrize("alpha, n_test", [(0.05, 20), (0.05, 37), (0.1, 16), (0.2, 6), (0.01, 150)])
def test_too_few_calibration_rows_say_the_interval_is_unbounded(reg, alpha, n_test):
    _, model, x, y = reg
    rel = Reliability(model, alpha=alpha)
    rel.fit(x[:2000], y[:2000], x[2000:2000 + n_test], y[2000:2000 + n_test])
    n_cal, level = len(rel.calibration_index), round(1 - alpha, 4)
    needed = _rows_needed(1 - alpha)
    assert needed > n_cal and np.ceil((n_cal + 1) * (1 - alpha)) > n_cal
    note = (f"the interval is unbounded: level {level} needs at least {needed} calibration rows and the "
            f"calibration share of the test rows holds {n_cal}; give more test rows, a larger calibration_share "
            "or a lower level")
    assert rel.diagnose_result() == {"title": f"Split Conformal Interval at Level {level}:", "coverage": 1.0,
                                     "bandwidth": np.inf, "calibration_rows_needed": needed, "note": note}
    for view in (lambda: rel.diagnose_psi(), lambda: rel.diagnose_marginal("X0", bins=2)):
        with pytest.raises(ValueError) as info:
            view()
        assert str(info.value) == note
    assert rel.calibration_rows_needed == needed
    # With exactly the rows needed the interval is bounded and the result carries no note.
    enough = Reliability(model, alpha=alpha, calibration_share=needed / (2 * needed))
    enough.fit(x[:2000], y[:2000], x[2000:2000 + 2 * needed], y[2000:2000 + 2 * needed])
    assert len(enough.calibration_index) == needed
    assert set(enough.diagnose_result()) == {"title", "coverage", "bandwidth"}
    assert np.isfinite(enough.bandwidth)


@pytest.mark.parametrize("alpha", [0.5, 0.3, 0.1, 0.05, 0.025, 0.01, 0.003, 0.001])
def test_rows_needed_follows_the_conformal_rank(reg, alpha):
    _, model, x, y = reg
    rel = Reliability(model, alpha=alpha)
    rel.fit(x[:2000], y[:2000], x[2000:2010], y[2000:2010])
    assert rel.calibration_rows_needed == _rows_needed(1 - alpha)


# ------------------------------------------------------- prediction sets of k classes

def _classes_table(k, kind, n, seed, missing=None):
    """Features and labels of k classes (text, integer or category labels); the test half
    without the class `missing` where given."""
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 3))
    code = np.clip(np.floor((x[:, 0] + 0.6 * x[:, 1] + rng.normal(scale=0.7, size=n) + 2.5) / 5 * k), 0, k - 1)
    code = code.astype(int)
    names = {"text": [f"c{j}" for j in range(k)], "int": [10 * j - 20 for j in range(k)],
             "category": [f"kind {j}" for j in range(k)]}[kind]
    y = np.array(names, dtype=object if kind != "int" else int)[code]
    half = n // 2
    tr_x, tr_y, te_x, te_y = x[:half], y[:half], x[half:], y[half:]
    if missing is not None:
        keep = te_y != names[missing]
        te_x, te_y = te_x[keep], te_y[keep]
    if kind == "category":
        tr_y = pd.Series(pd.Categorical(tr_y, categories=names))
        te_y = pd.Series(pd.Categorical(te_y, categories=names))
    return tr_x, tr_y, te_x, te_y, names


def _mix(z):
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


def _calibration_rows(n, share, seed):
    """The calibration rows as numpy draws them: the int(n * share) rows of smallest seeded key of
    their position (splitmix64), whatever the partitioning; the other rows, each in order."""
    drawn = np.random.default_rng(seed).integers(0, np.iinfo(np.int64).max)
    key = _mix(np.arange(n, dtype=np.uint64) ^ _mix(np.array([drawn], dtype=np.uint64) + np.uint64(0x9E3779B97F4A7C15)))
    cal = np.zeros(n, dtype=bool)
    cal[np.argsort(key)[:int(n * share)]] = True
    return np.flatnonzero(cal), np.flatnonzero(~cal)


def _numpy_sets(model, te_x, te_y, alpha, share=0.5, seed=0):
    """Split-conformal sets as numpy formulates them: the rule the Reliability follows."""
    p = model.predict_proba(te_x)
    truth = np.searchsorted(model.classes_, np.asarray(te_y, dtype=model.classes_.dtype))
    n = len(p)
    cal, held = _calibration_rows(n, share, seed)
    n_cal = len(cal)
    scores = 1 - p[cal, truth[cal]]
    q = np.sort(scores)[int(np.ceil((n_cal + 1) * (1 - alpha))) - 1]
    sets = 1 - p <= q
    covered = sets[np.arange(n), truth]
    return dict(q=q, sets=sets, truth=truth, held=held, covered=covered, size=sets.sum(axis=1),
                coverage=covered[held].mean(), set_size=sets[held].sum(axis=1).mean())


SET_TABLES = [(3, "text", None), (4, "int", None), (7, "category", None), (4, "text", 3)]


@pytest.mark.parametrize("k, kind, missing", SET_TABLES)
@pytest.mark.parametrize("alpha", [0.1, 0.25])
def test_prediction_sets_match_numpy_and_cover_the_level(k, kind, missing, alpha):
    tr_x, tr_y, te_x, te_y, names = _classes_table(k, kind, 2400, seed=k)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    rel = Reliability(model, alpha=alpha, feature_names=["a", "b", "c"])
    rel.fit(tr_x, tr_y, te_x, te_y)
    want = _numpy_sets(model, te_x, te_y, alpha)
    assert rel.classes == names and rel.quantile == want["q"]
    np.testing.assert_array_equal(rel.prediction_set, want["sets"])
    np.testing.assert_array_equal(rel.uncertainty, want["size"])
    out = rel.diagnose_result()
    assert out == {"title": f"Split Conformal Prediction Sets at Level {round(1 - alpha, 4)}:",
                   "coverage": pytest.approx(want["coverage"], abs=1e-12),
                   "set_size": pytest.approx(want["set_size"], abs=1e-12)}
    # Within sampling error of the level: the calibration draw and the checked rows both vary.
    n_cal, n_held = len(rel.calibration_index), len(rel.holdout_index)
    assert abs(out["coverage"] - (1 - alpha)) < 4 * np.sqrt(alpha * (1 - alpha) * (1 / n_cal + 1 / n_held))
    # A set may be empty (no class within the quantile), so the mean may fall under one.
    assert 0.9 <= out["set_size"] < k


def test_training_rows_never_calibrate_the_sets():
    tr_x, tr_y, te_x, te_y, _ = _classes_table(4, "text", 1200, seed=9)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    rel = Reliability(model, alpha=0.1)
    rel.fit(tr_x, tr_y, te_x, te_y)
    quantile = rel.quantile
    # Other training rows (labels shuffled: an overfit model's view of them) change nothing.
    rel.fit(tr_x[::-1], np.random.default_rng(0).permutation(tr_y), te_x, te_y)
    assert rel.quantile == quantile


@pytest.mark.parametrize("k, kind, missing", SET_TABLES[1:3])
def test_set_views_match_numpy(k, kind, missing):
    tr_x, tr_y, te_x, te_y, names = _classes_table(k, kind, 1600, seed=2 * k)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    rel = Reliability(model, alpha=0.1, feature_names=["a", "b", "c"])
    rel.fit(tr_x, tr_y, te_x, te_y)
    want = _numpy_sets(model, te_x, te_y, 0.1)
    several = want["size"] > 1

    marginal = rel.diagnose_marginal("b", bins=6)
    edges = np.histogram_bin_edges(te_x[:, 1], 6)
    count = np.histogram(te_x[:, 1], edges)[0]
    held = want["held"]
    held_count = np.histogram(te_x[held, 1], edges)[0]
    with np.errstate(invalid="ignore"):
        coverage = np.histogram(te_x[held, 1], edges, weights=want["covered"][held].astype(float))[0] / held_count
        size = np.histogram(te_x[:, 1], edges, weights=want["size"])[0] / count
    assert marginal["title"] == "Prediction Sets along b" and marginal["uncertainty_name"] == "Set Size"
    np.testing.assert_array_equal(marginal["count"], count)
    np.testing.assert_array_equal(marginal["flagged"], np.histogram(te_x[several, 1], edges)[0])
    np.testing.assert_array_equal(marginal["coverage_count"], held_count)
    np.testing.assert_allclose(marginal["coverage"], coverage, rtol=1e-12)
    np.testing.assert_allclose(marginal["mean_set_size"], size, rtol=1e-12)

    psi = rel.diagnose_psi()
    assert psi["n_flagged"] == several.sum() and psi["n_single"] == (~several).sum()
    expected = [round(calculate_psi(te_x[~several, j], te_x[several, j]), 4) for j in range(3)]
    order = np.argsort(expected, kind="stable")[::-1]
    assert psi["x"] == [["a", "b", "c"][j] for j in order]
    np.testing.assert_array_equal(psi["y"], np.array(expected)[order])

    perf = rel.diagnose_perf(bins=5)
    p = model.predict_proba(te_x)
    conf, right = p.max(axis=1), p.argmax(axis=1) == want["truth"]
    edges = np.linspace(1 / k, 1, 6)
    np.testing.assert_array_equal(perf["count"], np.histogram(conf, edges)[0])
    with np.errstate(invalid="ignore"):
        acc = np.histogram(conf, edges, weights=right.astype(float))[0] / np.histogram(conf, edges)[0]
    np.testing.assert_allclose(perf["accuracy"], acc, rtol=1e-12)
    with pytest.raises(ValueError) as refused:
        rel.diagnose_calibration()
    assert f"has the {k} classes {names!r}" in str(refused.value)


def test_sets_of_a_model_fitted_on_codes_name_the_users_labels(monkeypatch, capsys):
    tr_x, tr_y, te_x, te_y, names = _classes_table(3, "int", 900, seed=4)
    codes = {v: j for j, v in enumerate(names)}
    model = LogisticRegression(max_iter=2000).fit(tr_x, [codes[v] for v in tr_y])
    ev = ReliabilityEvaluation(model, alpha=0.1)
    ev.class_labels, ev.target_name = ["low", "mid", "high"], "grade"
    ev.fit(tr_x, [codes[v] for v in tr_y], te_x, np.array([codes[v] for v in te_y]))
    assert ev.reliability.classes == ["low", "mid", "high"]
    with pytest.raises(ValueError, match=r"3 classes \['low', 'mid', 'high'\]"):
        ev.reliability.diagnose_calibration()
    # The figures: set size and coverage along the feature; the shift view or its sentence.
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(plt.gcf()))
    rel = ev.reliability
    ReliabilityGraph.plot_marginal({"value": rel.diagnose_marginal("X0", bins=5)})
    axes = shown[0].axes
    assert [ax.get_ylabel() for ax in axes] == ["Count", "Mean Set Size", "Coverage"]
    assert [t.get_text() for t in axes[0].get_legend().get_texts()] == ["All Samples", "Several Classes"]
    rel.uncertainty = np.ones_like(rel.uncertainty)
    ReliabilityGraph.plot_psi({"value": rel.diagnose_psi()})
    assert capsys.readouterr().out == (f"All {len(te_y)} test rows have a prediction set of at most one class, so "
                                       "there are no two groups of rows to compare.\n")
    with pytest.raises(ValueError) as refused:
        ev.fit(tr_x, tr_y, te_x, np.full(len(te_y), 7))
    assert "grade holds 7 at row 0, which is none of the model's classes ['low', 'mid', 'high']" in str(refused.value)


def test_too_few_calibration_rows_give_sets_of_every_class_and_say_so():
    tr_x, tr_y, te_x, te_y, names = _classes_table(3, "text", 400, seed=1)
    model = LogisticRegression(max_iter=2000).fit(tr_x, tr_y)
    rel = Reliability(model, alpha=0.05)
    rel.fit(tr_x, tr_y, te_x[:20], te_y[:20])
    out = rel.diagnose_result()
    assert rel.prediction_set.all() and out["coverage"] == 1.0 and out["set_size"] == 3.0
    assert out["note"] == ("every prediction set holds all 3 classes: level 0.95 needs at least 19 calibration rows "
                           "and the calibration share of the test rows holds 10; give more test rows, a larger "
                           "calibration_share or a lower level")
    # The views still answer: every row's set holds several classes.
    assert rel.diagnose_psi()["note"].startswith("All 20 test rows have a prediction set of several classes")
    assert rel.diagnose_marginal("X0", bins=2)["coverage"].tolist() == [1.0, 1.0]


# A refit with a model of another kind keeps none of the earlier fit's per-row results: a user
# reading them would pair one fit's intervals with the other's sets.
@pytest.mark.parametrize("first, then, gone", [
    ("regressor", "sets", ["prediction", "lower", "upper"]),
    ("sets", "regressor", ["prediction_set"]),
    ("sets", "classifier", ["prediction_set"]),
])
def test_a_refit_of_another_kind_keeps_none_of_the_earlier_results(first, then, gone):
    x, y = make_friedman1(n_samples=600, noise=1.0, random_state=3)
    ys = {"regressor": y, "classifier": (y > np.median(y)).astype(int), "sets": np.digitize(y, [12, 17])}
    model = {k: (LinearRegression() if k == "regressor" else LogisticRegression(max_iter=2000)).fit(x[:300], v[:300])
             for k, v in ys.items()}
    rel = Reliability(model[first], random_state=1)
    rel.fit(x[:300], ys[first][:300], x[300:], ys[first][300:])
    assert all(hasattr(rel, k) for k in gone)
    rel.estimator = model[then]
    rel.fit(x[:300], ys[then][:300], x[300:], ys[then][300:])
    assert not [k for k in gone if hasattr(rel, k)]
    fresh = Reliability(model[then], random_state=1)
    fresh.fit(x[:300], ys[then][:300], x[300:], ys[then][300:])
    assert rel.diagnose_result() == fresh.diagnose_result()
