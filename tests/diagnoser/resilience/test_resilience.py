import inspect
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from orvex.diagnoser import resilience as R
from orvex.diagnoser.resilience import Resilience, ResilienceComp, ResilienceGraph, ResilienceSingle

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]


# ---------------------------------------------------------------- helpers


class IntRegressor(RegressorMixin, BaseEstimator):
    """Predicts the rounded first column: integer residuals, many ties."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.round(np.asarray(x)[:, 0].astype(float))


class NotAModel:
    def predict(self, x):
        return np.zeros(len(x))


def reference_selection(x, residual, alpha, bins=10, col=None):
    """Worst rows written out step by step; equal values (residuals, the immutable column's values) in row
    order, the earlier row first, so that any partitioning of the rows gives the same rows."""
    if col is None:
        order = np.argsort(-residual, kind="stable")
        return order[: int(len(residual) * alpha)]
    column = np.asarray(x)[:, col]
    num = len(column)
    uni = np.unique(column)
    if len(uni) < bins:
        if column.dtype.kind == "f":
            strata = [np.where((column == v) | (np.isnan(column) & np.isnan(v)))[0] for v in uni]
        else:
            strata = [np.where(column == v)[0] for v in uni]
    else:
        sorted_ind = np.argsort(column, kind="stable")
        bounds = [int(num * (1 / bins) * k) for k in range(bins)] + [num]
        strata = [sorted_ind[bounds[k] : bounds[k + 1]] for k in range(bins)]
    selection = []
    for bin_ind in strata:
        bin_ind = np.sort(bin_ind)
        order = np.argsort(-residual[bin_ind], kind="stable")
        selection.extend(int(i) for i in bin_ind[order[: int(len(bin_ind) * alpha)]])
    return selection


@pytest.fixture
def reg():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 12))
    x[:, 2] = rng.integers(0, 3, size=400)  # three values: one stratum per value
    y = 2 * x[:, 0] + rng.normal(size=400) * (1 + np.abs(x[:, 1]))
    names = [f"f{i}" for i in range(12)]
    return LinearRegression().fit(x, y), x, y, names


@pytest.fixture
def ties():
    rng = np.random.default_rng(3)
    x = np.c_[rng.integers(0, 6, size=1500), rng.integers(0, 50, size=1500), rng.normal(size=1500)]
    y = rng.integers(0, 6, size=1500).astype(float)
    return IntRegressor(), x.astype(float), y


@pytest.fixture
def clf():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(300, 5))
    y = (x[:, 0] + rng.normal(size=300) > 0).astype(int)
    return LogisticRegression().fit(x, y), x, y


# ---------------------------------------------------------------- module and set-up


def test_module_binds_libraries_in_order():
    names = [n for n in vars(R) if not n.startswith("__")]
    bound = ["np", "plt", "is_classifier", "is_regressor", "mean_squared_error", "roc_auc_score", "pd", "sns",
             "calculate_psi", "ResilienceSingle", "Resilience", "ResilienceComp", "ResilienceGraph"]
    assert [n for n in names if n in bound] == bound
    assert R.plt is plt
    from orvex.diagnoser.utils import calculate_psi

    assert R.calculate_psi is calculate_psi


def test_signatures():
    assert str(inspect.signature(ResilienceSingle)) == (
        "(estimator, alpha=0.1, bins=10, feature_names=None, truncated_columns_dict=None)")
    for cls in (Resilience, ResilienceComp):
        assert str(inspect.signature(cls)) == (
            "(estimator=None, alpha_step=0.1, bins=10, feature_names=None, truncated_columns_dict=None)")
        assert str(inspect.signature(cls.fit)) == "(self, x, y, feature_name=None, feature_id=None)"
    assert str(inspect.signature(Resilience.diagnose_single_separated)) == (
        "(self, alpha, x_feature_name=None, x_feature_id=None, plot_type='test')")
    assert str(inspect.signature(ResilienceSingle.fit_for_robust)) == "(self, x, y)"
    for f in ("plot_shift_density", "plot_shift_histogram", "plot_psi", "plot_perf"):
        assert isinstance(inspect.getattr_static(ResilienceGraph, f), staticmethod)
        assert str(inspect.signature(getattr(ResilienceGraph, f))) == "(diagnose_result, figsize=(8, 6))"


@pytest.mark.parametrize(
    "alpha, text",
    [(0.1, "10"), (0.125, "12.5"), (0.55, "55.00000000000001"), (0, "0"), (1, "100"), (0.07, "7.000000000000001"),
     (np.float64(0.25), "25")] + [(r, str(round(r * 100))) for r in RATIOS],
)
def test_title_percent(alpha, text):
    assert ResilienceSingle(None, alpha=alpha).title_percent == text


def test_constructors_store_arguments():
    s = ResilienceSingle("est", 0.3, 5, ["a", "b"], {"a": "A"})
    assert vars(s).keys() == {"estimator", "alpha", "bins", "feature_names", "truncated_columns_dict",
                              "title_percent"}
    assert isinstance(s.feature_names, np.ndarray) and list(s.feature_names) == ["a", "b"]
    assert ResilienceSingle(None, feature_names=("a", "b")).feature_names == ("a", "b")
    r = Resilience()
    assert (r.estimator, r.alpha_step, r.bins, r.feature_names, r.truncated_columns_dict) == (None, 0.1, 10, None, None)
    assert list(vars(r)) == ["alpha_step", "estimator", "bins", "feature_names", "truncated_columns_dict"]
    assert not hasattr(r, "res_list")
    assert isinstance(ResilienceComp(feature_names=["a"]).feature_names, np.ndarray)
    with pytest.raises(Exception):
        ResilienceSingle(None, alpha="high")


# ---------------------------------------------------------------- worst-sample selection


@pytest.mark.parametrize("col", [None, 0, 1, 2])
@pytest.mark.parametrize("bins", [10, 3])
def test_selection_matches_stepwise_algorithm_with_ties(ties, col, bins):
    model, x, y = ties
    residual = np.abs(y - model.predict(x))
    sweep = Resilience(model, bins=bins)
    sweep.fit(x, y, feature_id=col)
    for alpha in RATIOS:
        single = sweep.resilience_dict[alpha]
        expected = reference_selection(x, residual, alpha, bins, col)
        if col is None:
            assert isinstance(single.worst_sample_ind, np.ndarray)
            np.testing.assert_array_equal(single.worst_sample_ind, expected)
        else:
            assert type(single.worst_sample_ind) is list
            assert single.worst_sample_ind == expected
        # One ResilienceSingle fitted on its own picks the same rows.
        alone = ResilienceSingle(model, alpha=alpha, bins=bins)
        alone.fit(x, y, None, col)
        np.testing.assert_array_equal(alone.worst_sample_ind, single.worst_sample_ind)


def test_text_immutable_feature(ties):
    model, x, y = ties
    groups = np.array(["north", "south", "east", "west"], dtype=object)[x[:, 1].astype(int) % 4]
    frame = pd.DataFrame({"a": x[:, 0], "region": groups})
    residual = np.abs(y - model.predict(x))
    s = ResilienceSingle(model, alpha=0.3, feature_names=["a", "region"])
    s.fit(frame, y, "region")
    assert s.worst_sample_ind == reference_selection(frame.to_numpy(), residual, 0.3, 10, 1)
    assert s.diagnose_shift_density()["data"]["region"].iloc[1500:].tolist() == list(groups[s.worst_sample_ind])


@pytest.mark.parametrize("kind", ["boolean", "string", "category", "object"])
def test_missing_values_of_a_text_immutable_feature_are_one_group(ties, kind):
    # pandas' "boolean value of NA is ambiguous" and numpy's "'<' not supported" before.
    model, x, y = ties
    values = [True, False, True] if kind == "boolean" else ["north", "south", "east"]
    codes = x[:, 1].astype(int) % 4
    groups = [values[c] if c < 3 else None for c in codes]
    column = {"boolean": lambda g: pd.array(g, dtype="boolean"), "string": lambda g: pd.array(g, dtype="string"),
              "category": pd.Categorical, "object": lambda g: np.array(g, dtype=object)}[kind](groups)
    # The same rows with the missing values as one more value that sorts after the others.
    named = np.array([str(values[c]) if c < 3 else "~missing" for c in codes], dtype=object)
    s, t = (ResilienceSingle(model, alpha=0.3, feature_names=["a", "region"]) for _ in range(2))
    s.fit(pd.DataFrame({"a": x[:, 0], "region": column}), y, "region")
    t.fit(pd.DataFrame({"a": x[:, 0], "region": named}), y, "region")
    assert sorted(s.worst_sample_ind) == sorted(t.worst_sample_ind)
    sweep = Resilience(model, feature_names=["a", "region"]).fit(pd.DataFrame({"a": x[:, 0], "region": column}), y,
                                                                  "region")
    assert sweep is None


def test_large_input_selection(ties):
    model, x, y = ties
    x = np.tile(x, (20, 1))
    y = np.tile(y, 20)
    residual = np.abs(y - model.predict(x))
    single = ResilienceSingle(model, alpha=0.3)
    single.fit(x, y, feature_id=2)
    assert single.worst_sample_ind == reference_selection(x, residual, 0.3, 10, 2)
    single.fit(x, y)
    np.testing.assert_array_equal(single.worst_sample_ind, reference_selection(x, residual, 0.3))


def test_fit_attributes_and_scores(reg):
    model, x, y, _ = reg
    s = ResilienceSingle(model, alpha=0.2)
    s.fit(x, y)
    assert list(vars(s))[-7:] == ["x", "score", "worst_sample_ind", "residual", "feature_name", "wsp", "p"]
    assert list(s.feature_names) == [f"x{i}" for i in range(12)]
    assert s.x is x and s.score is mean_squared_error and s.feature_name is None
    pred = model.predict(x)
    np.testing.assert_array_equal(s.residual, np.abs(y - pred))
    idx = s.worst_sample_ind
    assert len(idx) == 80
    assert s.wsp == mean_squared_error(y[idx], pred[idx])
    assert s.p == mean_squared_error(y, pred)
    s.fit(x, y, feature_id=1)
    assert s.feature_name == "x1"


def test_feature_name_wins_over_id(reg):
    model, x, y, names = reg
    s = ResilienceSingle(model, feature_names=names)
    s.fit(x, y, "f2", 7)
    assert s.feature_name == "f2"
    residual = np.abs(y - model.predict(x))
    assert s.worst_sample_ind == reference_selection(x, residual, 0.1, 10, 2)


def test_classifier_scores_with_auc(clf):
    model, x, y = clf
    s = ResilienceSingle(model, alpha=0.5)
    s.fit(x, y)
    prob = model.predict_proba(x)[:, -1]
    assert s.score is roc_auc_score
    np.testing.assert_array_equal(s.residual, np.abs(y - prob))
    assert s.wsp == roc_auc_score(y[s.worst_sample_ind], prob[s.worst_sample_ind])
    assert s.p == roc_auc_score(y, prob)


@pytest.mark.parametrize("labels", [(-1, 1), ("no", "yes")])
def test_classifier_residual_measures_distance_to_the_last_class(clf, labels):
    _, x, y01 = clf
    y = np.where(y01 == 1, labels[1], labels[0])
    model = LogisticRegression().fit(x, y)
    s = ResilienceSingle(model, alpha=0.3)
    s.fit(x, y)
    prob = model.predict_proba(x)[:, -1]
    np.testing.assert_allclose(s.residual, np.abs(y01 - prob))
    assert s.p == pytest.approx(roc_auc_score(y01, prob))


def test_fit_for_robust(reg):
    model, x, y, _ = reg
    s = ResilienceSingle(model)
    with pytest.warns(UserWarning, match="worst 10%.*no sample is selected"):
        out = s.fit_for_robust(x[:7], y[:7])
    pred = model.predict(x[:7])
    order = np.argsort(np.abs(y[:7] - pred))[::-1]
    sizes = [0, 1, 2, 2, 3, 4, 4, 5, 6, 7]
    assert np.isnan(out[0])
    for k, v in zip(sizes[1:], out[1:]):
        assert v == mean_squared_error(y[:7][order[:k]], pred[order[:k]])
    assert out[-1] == pytest.approx(s.p)
    assert not hasattr(s, "worst_sample_ind") and not hasattr(s, "residual")


def test_pandas_input_is_indexed_by_position(reg):
    model, x, y, names = reg
    # rows by position whatever their labels; columns by name, the frame's own
    df = pd.DataFrame(x, columns=names, index=np.arange(400)[::-1] * 3)
    ys = pd.Series(y, index=df.index)
    single = ResilienceSingle(model, alpha=0.2, feature_names=names)
    single.fit(df.to_numpy(), y, "f2")
    frame_fit = ResilienceSingle(LinearRegression().fit(df, ys), alpha=0.2, feature_names=names)
    frame_fit.fit(df, ys, "f2")
    assert frame_fit.worst_sample_ind == single.worst_sample_ind
    shift = frame_fit.diagnose_shift_density()
    assert list(shift["data"].columns) == names + ["resi_type_"]
    np.testing.assert_array_equal(shift["data"].iloc[400:, :12].to_numpy(), x[single.worst_sample_ind])


# ---------------------------------------------------------------- sweep


def test_sweep_results(reg):
    model, x, y, names = reg
    sweep = Resilience(model, feature_names=names)
    sweep.fit(x, y)
    assert sweep.res_index == RATIOS and list(sweep.resilience_dict) == RATIOS
    assert sweep.feature_name == "All Features"
    pred = model.predict(x)
    for r, score in zip(RATIOS, sweep.res_list):
        idx = sweep.resilience_dict[r].worst_sample_ind
        assert len(idx) == int(400 * r)
        assert score == mean_squared_error(y[idx], pred[idx])
    assert sweep.none_performance == mean_squared_error(y, pred)
    assert sweep.res_list[-1] == pytest.approx(sweep.none_performance)

    rec = sweep.diagnose_perf()
    assert list(rec) == ["purpose", "title", "y_label", "alpha", "performance", "none_performance"]
    assert (rec["purpose"], rec["title"], rec["y_label"]) == ("diagnose", "Resilience Test", "MSE")
    assert rec["alpha"] is sweep.res_index and rec["performance"] is sweep.res_list


@pytest.mark.parametrize(
    "kwargs, name",
    [({"feature_name": "f2"}, "f2"), ({"feature_name": "f2", "feature_id": 5}, "f2"), ({"feature_id": 2}, "f2")],
)
def test_sweep_immutable_feature(reg, kwargs, name):
    model, x, y, names = reg
    sweep = Resilience(model, feature_names=names)
    sweep.fit(x, y, **kwargs)
    assert sweep.feature_name == name
    assert sweep.diagnose_perf()["title"] == 'Resilience Test s.t. Immutable "f2"'
    assert all(s.feature_name == "f2" for s in sweep.resilience_dict.values())


def test_sweep_feature_id_without_names_uses_default_name(reg):
    model, x, y, _ = reg
    sweep = Resilience(model)
    sweep.fit(x, y, feature_id=2)
    assert sweep.feature_name == "x2"
    assert sweep.feature_names is None
    assert list(sweep.resilience_dict[0.5].feature_names) == [f"x{i}" for i in range(12)]


def test_alpha_step_gives_rounded_keys(reg):
    model, x, y, _ = reg
    sweep = Resilience(model, alpha_step=0.05)
    sweep.fit(x, y)
    assert sweep.res_index == [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5]
    assert sweep.diagnose_single_separated(0.15, plot_type="psi")["title"] == "Distribution Shift: 15% Worst vs Full"


def test_patched_single_class_is_fitted_per_ratio(reg, monkeypatch):
    model, x, y, _ = reg
    calls = []

    class Spy(ResilienceSingle):
        def fit(self, *args):
            calls.append(args)
            return super().fit(*args)

    reference = Resilience(model)
    reference.fit(x, y, None, 2)
    monkeypatch.setattr(R, "ResilienceSingle", Spy)
    sweep = Resilience(model)
    sweep.fit(x, y, None, 2)
    assert len(calls) == 10 and all(c[2:] == (None, 2) for c in calls)
    assert isinstance(sweep.resilience_dict[0.3], Spy)
    assert sweep.res_list == reference.res_list
    assert sweep.none_performance == reference.none_performance


def test_single_separated_dispatch(reg, capsys):
    model, x, y, names = reg
    sweep = Resilience(model, feature_names=names)
    sweep.fit(x, y, "f2")
    assert sweep.diagnose_single_separated(0.2, plot_type="psi")["title"] == "Distribution Shift: 20% Worst vs Full"
    dens = sweep.diagnose_single_separated(0.2, "f3", plot_type="density_shift")
    hist = sweep.diagnose_single_separated(0.2, None, 3, "histogram_shift")
    assert dens["x_feature_name"] == hist["x_feature_name"] == "f3"
    pd.testing.assert_frame_equal(dens["data"], hist["data"])
    assert sweep.diagnose_single_separated(1, plot_type="density_shift")["x_feature_name"] == "f2"
    assert sweep.diagnose_single_separated(0.2) is None
    assert capsys.readouterr().out == ""


def test_single_separated_messages(reg, capsys):
    model, x, y, _ = reg
    sweep = Resilience(model)
    sweep.fit(x, y)
    assert sweep.diagnose_single_separated(0.25, plot_type="psi") is None
    assert sweep.diagnose_single_separated(3 * 0.1, plot_type="psi") is None
    assert capsys.readouterr().out == "Alpha is not in alpha_step range.\n" * 2
    # Another model than the sweep's: the view sweeps again, and a dict of models is refused
    # as a fresh fit refuses it, never answered from the old model's sweep.
    sweep.estimator = {"a": model}
    for plot_type in ("density_shift", "psi"):
        with pytest.raises(TypeError, match="needs a regressor or a classifier, got dict"):
            sweep.diagnose_single_separated(0.3, plot_type=plot_type)


# ---------------------------------------------------------------- shift data


def test_shift_data(reg):
    model, x, y, names = reg
    s = ResilienceSingle(model, alpha=0.05, feature_names=names)
    s.fit(x[:200], y[:200])
    rec = s.diagnose_shift_density(x_feature_id=2)
    assert list(rec) == ["x_feature_name", "title", "data"]
    assert rec["x_feature_name"] == "f2" and rec["title"] == "Distribution Shift: 5% Worst vs Full"
    data = rec["data"]
    assert data.shape == (210, 13) and data.columns[-1] == "resi_type_"
    assert list(data.index) == list(range(210))
    np.testing.assert_array_equal(data.iloc[:200, :12].to_numpy(), x[:200])
    np.testing.assert_array_equal(data.iloc[200:, :12].to_numpy(), x[:200][s.worst_sample_ind])
    full = f"100% Testing Data: MSE={np.round(s.p, 6)}"
    worst = f"5%-WorstSample: MSE={np.round(s.wsp, 6)}"
    assert list(data["resi_type_"].unique()) == [full, worst]
    assert (data["resi_type_"].iloc[:200] == full).all() and (data["resi_type_"].iloc[200:] == worst).all()
    assert s.diagnose_shift_histogram("f9", 2)["x_feature_name"] == "f9"
    assert s.diagnose_shift_density()["x_feature_name"] is None


def test_shift_labels_for_classifier(clf):
    model, x, y = clf
    s = ResilienceSingle(model, alpha=0.5)
    s.fit(x, y)
    labels = s.diagnose_shift_density("x0")["data"]["resi_type_"].unique()
    assert labels[0].startswith("100% Testing Data: AUC=") and labels[1].startswith("50%-WorstSample: AUC=")


# ---------------------------------------------------------------- drift ranking


def test_psi_ranking(reg):
    model, x, y, names = reg
    display = {n: n.upper() for n in names}
    s = ResilienceSingle(model, alpha=0.2, feature_names=names, truncated_columns_dict=display)
    s.fit(x, y)
    rec = s.diagnose_psi()
    assert list(rec) == ["purpose", "title", "x", "y"]
    assert rec["purpose"] == "diagnose" and rec["title"] == "Distribution Shift: 20% Worst vs Full"
    psi = np.array([R.calculate_psi(x[:, i], x[s.worst_sample_ind, i]) for i in range(12)])
    top = np.argsort(psi)[::-1][:10]
    assert rec["x"] == [names[i].upper() for i in top]
    assert isinstance(rec["y"], np.ndarray)
    np.testing.assert_array_equal(rec["y"], np.round(psi[top], 4))


def test_psi_calls_and_rounding_order(monkeypatch):
    values = [0.1, 0.123441, 0.5, 0.123449]
    seen = []

    def fake(expected, actual):
        seen.append((expected, actual))
        return values[int(expected[0])]

    s = ResilienceSingle(None, feature_names=["a", "b", "c", "d"])
    s.x = np.arange(4.0) + 10 * np.arange(6)[:, None]  # column i starts with i
    s.worst_sample_ind = [4, 1]
    monkeypatch.setattr(R, "calculate_psi", fake)
    rec = s.diagnose_psi()
    # Ordered before rounding: 0.123449 ahead of 0.123441, both shown as 0.1234.
    assert rec["x"] == ["c", "d", "b", "a"]
    np.testing.assert_array_equal(rec["y"], [0.5, 0.1234, 0.1234, 0.1])
    assert len(seen) == 4
    np.testing.assert_array_equal(seen[1][0], s.x[:, 1])
    np.testing.assert_array_equal(seen[1][1], [41.0, 11.0])


def test_psi_display_names_fall_back_and_nan_ranks_last(monkeypatch):
    psi = [np.nan, 0.3, np.nan, 0.1, 0.2]
    monkeypatch.setattr(R, "calculate_psi", lambda e, a: psi[int(e[0])])
    s = ResilienceSingle(None, feature_names=("f0", "f1", "f2", "f3", "f4"), truncated_columns_dict={"f1": "one"})
    s.x, s.worst_sample_ind = np.tile(np.arange(5.0), (3, 1)), np.array([0])
    rec = s.diagnose_psi()
    assert rec["x"] == ["one", "f4", "f3", "f0", "f2"]
    s.truncated_columns_dict = None
    assert s.diagnose_psi()["x"][0] == "f1"


def test_psi_keeps_ten(reg):
    model, x, y, _ = reg
    s = ResilienceSingle(LinearRegression().fit(x[:, :4], y))
    s.fit(x[:, :4], y)
    assert len(s.diagnose_psi()["x"]) == 4
    s.estimator = model
    s.feature_names = None
    s.fit(x, y)
    assert len(s.diagnose_psi()["y"]) == 10


# ---------------------------------------------------------------- comparison


@pytest.fixture
def comp(reg):
    model, x, y, names = reg
    other = LinearRegression().fit(x[:, :3], y)
    wide = np.c_[x[:, :3], np.zeros((400, 9))]
    return {"A": model, "B": LinearRegression().fit(wide, y)}, x, wide, y, names, other


def test_comparison_shared_and_per_model_data(comp):
    models, x, wide, y, names, _ = comp
    c = ResilienceComp(models)
    c.fit(x, y)
    assert list(c.feature_names) == [f"x{i}" for i in range(12)]
    assert list(c.res_dict) == ["A", "B"] and c.res_index == RATIOS
    one = Resilience(models["A"])
    one.fit(x, y)
    assert c.res_dict["A"] == one.res_list
    c2 = ResilienceComp(models, feature_names=names)
    c2.fit({"A": x, "B": wide}, {"A": y, "B": y}, "f2")
    b = Resilience(models["B"])
    b.fit(wide, y, "x2")
    assert c2.res_dict["B"] == b.res_list
    assert c2.feature_name == "f2"
    rec = c2.diagnose_perf()
    assert list(rec) == ["purpose", "title", "y_label", "alpha", "performance"]
    assert rec["title"] == 'Resilience Test s.t. Immutable "f2"' and rec["y_label"] == "MSE"
    assert rec["alpha"] is c2.res_index
    assert rec["performance"] == c2.res_dict and rec["performance"]["A"] is not c2.res_dict["A"]


def test_comparison_label_follows_last_model(reg, clf):
    model, x, y, _ = reg
    cmodel, _, _ = clf
    for order, label in ((["r", "c"], "AUC"), (["c", "r"], "MSE")):
        c = ResilienceComp({k: {"r": model, "c": cmodel}[k] for k in order})
        c.res_dict = {"r": [1.0] * 10, "c": [0.5] * 10}
        c.res_index, c.feature_name = RATIOS, "All Features"
        assert c.diagnose_perf()["y_label"] == label


def test_comparison_psi(comp, capsys):
    models, x, _, y, names, _ = comp
    models = dict(models, C=LinearRegression().fit(x, -y))
    c = ResilienceComp(models, feature_names=names, truncated_columns_dict={n: n + "!" for n in names})
    c.fit(x, y)
    rec = c.diagnose_psi(0.3)
    assert list(rec) == ["purpose", "title", "data"]
    assert rec["title"] == "Distribution Shift: 30%-Worst vs Full" and c.title_percent == "30"
    data = rec["data"]
    assert list(data.columns) == ["Model Name", "Feature Name", "PSI"] and len(data) == 30
    assert list(data["Model Name"]) == ["A"] * 10 + ["B"] * 10 + ["C"] * 10
    single = c.resilience_dict["B"][0.3].diagnose_psi()
    assert list(data["Feature Name"][10:20]) == single["x"]
    np.testing.assert_array_equal(data["PSI"][10:20], single["y"])
    with pytest.raises(KeyError, match="not one of the swept ratios"):
        c.diagnose_psi(3 * 0.1)
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------- faults


def test_failed_scores_are_nan_with_a_warning(reg, monkeypatch):
    model, x, y, _ = reg
    s = ResilienceSingle(model, alpha=0.1)
    with pytest.warns(UserWarning, match="worst samples.*no sample is selected"):
        s.fit(x[:9], y[:9])
    assert np.isnan(s.wsp) and s.p == mean_squared_error(y[:9], model.predict(x[:9]))

    def broken(a, b):
        raise ValueError("metric exploded")

    monkeypatch.setattr(R, "mean_squared_error", broken)
    sweep = Resilience(model)
    with pytest.warns(UserWarning, match="metric exploded"):
        sweep.fit(x, y)
    assert all(np.isnan(v) for v in sweep.res_list) and np.isnan(sweep.none_performance)
    assert np.isnan(sweep.resilience_dict[0.1].p)
    assert "MSE=nan" in sweep.diagnose_single_separated(0.1, "f1", plot_type="density_shift")["data"][
        "resi_type_"].iloc[0]


def test_failed_score_does_not_swallow_interrupts(reg, monkeypatch):
    model, x, y, _ = reg

    def interrupt(a, b):
        raise KeyboardInterrupt

    monkeypatch.setattr(R, "mean_squared_error", interrupt)
    with pytest.raises(KeyboardInterrupt):
        ResilienceSingle(model).fit(x, y)


def test_strata_cover_every_sample():
    x = np.c_[np.arange(7.0), np.zeros(7)]
    y = np.arange(7.0) * 3
    model = IntRegressor()
    s = ResilienceSingle(model, alpha=1.0, bins=3)
    s.fit(x, y, feature_id=0)
    assert sorted(s.worst_sample_ind) == list(range(7))
    # NaN values of the immutable feature form their own (last) stratum.
    xn = np.c_[np.zeros(8), [1, np.nan, 2, 1, np.nan, 2, np.nan, 1]]
    s.fit(xn, np.arange(8.0), feature_id=1)
    assert sorted(s.worst_sample_ind) == list(range(8))
    assert s.worst_sample_ind[-3:] == [6, 4, 1]


@pytest.mark.parametrize("alpha", [0, -0.1, 1.5, np.nan, "0.1"])
def test_alpha_outside_range(reg, alpha):
    model, x, y, _ = reg
    s = ResilienceSingle(model, alpha=0.1)
    s.alpha = alpha
    with pytest.raises(ValueError, match=r"alpha.*\(0, 1\]"):
        s.fit(x, y)
    assert not hasattr(s, "x")


@pytest.mark.parametrize("alpha", [np.nan, np.inf, -np.inf])
def test_alpha_without_a_percentage_is_refused_when_given(alpha):
    with pytest.raises(ValueError, match=r"alpha, the worst-sample ratio, must be a number in \(0, 1\]"):
        ResilienceSingle(None, alpha=alpha)


@pytest.mark.parametrize("step", [0.2, 0.001, 0.005, 0, -0.1, np.nan, "0.1", None])
def test_bad_alpha_step(reg, step):
    model, x, y, _ = reg
    for obj in (Resilience(model, alpha_step=step), ResilienceComp({"a": model}, alpha_step=step)):
        with pytest.raises(ValueError, match="alpha_step"):
            obj.fit(x, y)
        assert not hasattr(obj, "res_index")


@pytest.mark.parametrize("estimator", [None, NotAModel(), {"a": 1}])
def test_neither_regressor_nor_classifier(reg, estimator):
    _, x, y, _ = reg
    for obj in (ResilienceSingle(estimator), Resilience(estimator)):
        with pytest.raises(TypeError, match="regressor or classifier"):
            obj.fit(x, y)
        assert vars(obj).keys() == vars(type(obj)(estimator)).keys()
    with pytest.raises(TypeError, match="regressor or classifier"):
        ResilienceComp({"good": LinearRegression().fit(x, y), "bad": estimator}).fit(x, y)


@pytest.mark.parametrize("estimator", [None, [1, 2], {}])
def test_comparison_needs_models(reg, estimator):
    _, x, y, _ = reg
    with pytest.raises((TypeError, ValueError), match="estimator|model"):
        ResilienceComp(estimator).fit(x, y)


def _state(obj):
    return {k: v for k, v in vars(obj).items()}


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda s, x, y: s.fit(x, y, "nope"), IndexError),
        (lambda s, x, y: s.fit(x, y, None, 12), IndexError),
        (lambda s, x, y: s.fit(x, y[:-1]), ValueError),
        (lambda s, x, y: s.fit(x[:, :5], y), ValueError),  # the model rejects the columns
        (lambda s, x, y: s.fit_for_robust(x[:, :5], y), ValueError),
    ],
)
def test_failed_fit_leaves_state_whole(reg, call, error):
    model, x, y, names = reg
    s = ResilienceSingle(model, alpha=0.3)
    s.fit(x, y, "x1")
    before = _state(s)
    s.feature_names = None  # a failed fit must not fill the names either
    before["feature_names"] = None
    with pytest.raises(error):
        call(s, x, y)
    after = _state(s)
    assert after.keys() == before.keys() and all(after[k] is before[k] for k in before)


def test_failed_sweeps_leave_state_whole(reg):
    model, x, y, names = reg
    sweep = Resilience(model, feature_names=names)
    sweep.fit(x, y)
    before = _state(sweep)
    with pytest.raises(IndexError):
        sweep.fit(x, y, feature_id=40)
    assert all(getattr(sweep, k) is v for k, v in before.items())

    c = ResilienceComp({"A": model, "B": model})
    c.fit(x, y)
    before = _state(c)
    with pytest.raises(KeyError):
        c.fit({"A": x}, {"A": y})
    with pytest.raises(ValueError):
        c.fit({"A": x, "B": x[:, :5]}, {"A": y, "B": y})  # B's model needs 12 columns
    assert all(getattr(c, k) is v for k, v in before.items())

    fresh = ResilienceComp({"A": model})
    with pytest.raises(ValueError):
        fresh.fit(x[:, :3], y)
    assert fresh.feature_names is None and not hasattr(fresh, "res_dict")


def test_bad_shapes(reg):
    model, x, y, _ = reg
    s = ResilienceSingle(model, feature_names=["a", "b"])
    with pytest.raises(ValueError, match="feature_names"):
        s.fit(x, y)
    with pytest.raises(ValueError, match="two-dimensional"):
        ResilienceSingle(model).fit(x[:, 0], y)
    with pytest.raises(ValueError, match="no rows"):
        ResilienceSingle(model).fit(x[:0], y[:0])
    with pytest.raises(ValueError, match="bins"):
        ResilienceSingle(model, bins=0).fit(x, y, feature_id=0)


# ---------------------------------------------------------------- figures


def _envelope(value):
    return {"key": "view", "model": "m", "input": None, "value": value}


def test_plot_psi_single_and_compare(comp):
    models, x, _, y, names, _ = comp
    sweep = Resilience(models["A"], feature_names=names)
    sweep.fit(x, y)
    assert ResilienceGraph.plot_psi(_envelope(sweep.diagnose_single_separated(0.1, plot_type="psi"))) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6)
    ax = fig.axes[0]
    heights = [p.get_height() for p in ax.patches]
    assert len(heights) == 10 and heights == sorted(heights, reverse=True)
    assert ax.get_xlabel() == "" and ax.get_ylabel() == "PSI" and ax.yaxis.label.get_fontsize() == 12
    assert ax.get_title() == "Distribution Shift: 10% Worst vs Full" and ax.title.get_fontsize() == 15
    # Level while the names fit side by side, else upright: never slanted over each other.
    assert len({t.get_rotation() for t in ax.get_xticklabels()} - {0, 90}) == 0

    rows = [["A", f"f{i}", 0.5] for i in range(10)] + [["B", f"f{i}", 0.4] for i in range(3, 13)]
    rec = {"purpose": "compare", "title": "T", "data": pd.DataFrame(rows, columns=["Model Name", "Feature Name", "PSI"])}
    ResilienceGraph.plot_psi(_envelope(rec), (5, 4))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (5, 4)
    ax = fig.axes[0]
    assert len(ax.get_xticklabels()) == 13 and ax.get_xlabel() == ""
    assert ax.get_legend().get_title().get_text() == "Model Name"
    assert len([p for p in ax.patches if p.get_height() > 0]) == 20


def test_plot_perf_single_and_compare():
    rec = {"purpose": "diagnose", "title": "Resilience Test", "y_label": "MSE", "alpha": RATIOS,
           "performance": list(range(10, 0, -1)), "none_performance": 1.5}
    ResilienceGraph.plot_perf(_envelope(rec))
    ax = plt.gcf().axes[0]
    line, ref = ax.get_lines()
    assert list(line.get_xdata()) == RATIOS and line.get_marker() == "None"
    assert ref.get_color() == "red" and ref.get_linestyle() == "--" and list(ref.get_ydata()) == [1.5, 1.5]
    assert ax.get_legend() is None
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("Worst Sample Ratio", "MSE", "Resilience Test")

    rec = {"purpose": "compare", "title": "T", "y_label": "AUC", "alpha": RATIOS,
           "performance": {"m3": [0.1] * 10, "m1": [0.2] * 10, "m2": [0.3] * 10}}
    ResilienceGraph.plot_perf(_envelope(rec))
    ax = plt.gcf().axes[0]
    assert [l.get_marker() for l in ax.get_lines()] == ["o"] * 3
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["m3", "m1", "m2"]


@pytest.mark.parametrize("plot, ylabel", [("plot_shift_density", "Density"), ("plot_shift_histogram", "Percent")])
def test_shift_figures(reg, plot, ylabel):
    model, x, y, names = reg
    s = ResilienceSingle(model, alpha=0.1, feature_names=names)
    s.fit(x[:200], y[:200])
    rec = s.diagnose_shift_density("f1")
    getattr(ResilienceGraph, plot)(_envelope(rec))
    ax = plt.gcf().axes[0]
    legend = ax.get_legend()
    assert legend.get_title().get_text() == "Population"
    assert [t.get_text() for t in legend.get_texts()] == list(rec["data"]["resi_type_"].unique())
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("f1", ylabel, rec["title"])
    assert ax.xaxis.label.get_fontsize() == 12 and ax.title.get_fontsize() == 15
    if plot == "plot_shift_density":
        assert len(ax.get_lines()) == 2 and len(ax.collections) == 2  # two curves, two filled areas
    else:
        assert len(ax.patches) == 20  # ten bins, two groups side by side


def test_unplotted_legend_is_left_alone(reg, monkeypatch):
    model, x, y, names = reg
    s = ResilienceSingle(model, feature_names=names)
    s.fit(x, y)
    real = R.sns

    class NoLegend:
        def __getattr__(self, name):
            f = getattr(real, name)
            return lambda *a, **k: f(*a, **{**k, "legend": False})

    monkeypatch.setattr(R, "sns", NoLegend())
    ResilienceGraph.plot_shift_density(_envelope(s.diagnose_shift_density("f1")))
    ResilienceGraph.plot_shift_histogram(_envelope(s.diagnose_shift_density("f1")))
    assert plt.gcf().axes[0].get_legend() is None


@pytest.mark.parametrize("plot", ["plot_psi", "plot_perf", "plot_shift_density", "plot_shift_histogram"])
def test_no_record_draws_nothing(plot):
    assert getattr(ResilienceGraph, plot)(_envelope(None)) is None
    assert plt.get_fignums() == []


@pytest.mark.parametrize(
    "plot, value",
    [
        ("plot_psi", {"purpose": "diagnose", "x": ["a"], "y": [1.0]}),
        ("plot_perf", {"purpose": "compare", "alpha": RATIOS}),
        ("plot_shift_density", {"title": "t", "x_feature_name": "nope", "data": pd.DataFrame({"a": [1.0]})}),
        ("plot_shift_histogram", {"title": "t", "x_feature_name": "a"}),
    ],
)
def test_errors_close_the_figure(plot, value):
    with pytest.raises(Exception):
        getattr(ResilienceGraph, plot)(_envelope(value))
    assert plt.get_fignums() == []


def test_other_purpose_draws_empty_axes():
    ResilienceGraph.plot_psi(_envelope({"purpose": "other", "title": "T"}))
    ax = plt.gcf().axes[0]
    assert len(ax.patches) == 0 and ax.get_title() == "T"


# ---------------------------------------------------------------- odd arguments


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda m, x, y: ResilienceSingle(m).fit(x, y, feature_id=10**30), "feature_id is out of range"),
        (lambda m, x, y: Resilience(m).fit(x, y, feature_id=-(10**30)), "feature_id is out of range"),
        (lambda m, x, y: ResilienceSingle(m, bins=10**30).fit(x, y, feature_id=0), "bins is out of range"),
        (lambda m, x, y: ResilienceComp({"A": m}, bins=10**30).fit(x, y, feature_id=0), "bins is out of range"),
    ],
)
def test_integers_beyond_64_bits_are_value_errors(reg, call, fragment):
    model, x, y, _ = reg
    with pytest.raises(ValueError, match=fragment):
        call(model, x, y)


def test_shift_feature_id_is_checked(reg):
    model, x, y, names = reg
    s = ResilienceSingle(model, feature_names=names)
    s.fit(x, y)
    assert s.diagnose_shift_density(x_feature_id=np.int64(-1))["x_feature_name"] == names[-1]
    with pytest.raises(TypeError, match="x_feature_id must be an integer, got 1.5"):
        s.diagnose_shift_histogram(x_feature_id=1.5)
    with pytest.raises(IndexError, match="x_feature_id 12 is out of range for 12 feature names"):
        s.diagnose_shift_density(x_feature_id=12)


class PairsAsLists(dict):
    """A mapping whose items() yields lists; `extra` adds a third entry to each."""

    def __init__(self, models, extra=False):
        super().__init__(models)
        self.extra = extra

    def items(self):
        return [[k, v] + ([None] if self.extra else []) for k, v in super().items()]


def test_comparison_takes_any_pairs_from_items(reg):
    model, x, y, _ = reg
    c = ResilienceComp(PairsAsLists({"A": model}))
    c.fit(x, y)
    assert list(c.res_dict) == ["A"]
    with pytest.raises(TypeError, match=r"estimator.items\(\) must yield \(model name, model\) pairs"):
        ResilienceComp(PairsAsLists({"A": model}, extra=True)).fit(x, y)


def test_comparison_psi_pairs_names_with_values(reg, monkeypatch):
    model, x, y, _ = reg
    c = ResilienceComp({"A": model})
    c.fit(x, y)
    real = ResilienceSingle.diagnose_psi

    def more_names_than_values(self):
        rec = real(self)
        rec["x"] = rec["x"] + ["extra"]
        return rec

    monkeypatch.setattr(ResilienceSingle, "diagnose_psi", more_names_than_values)
    with pytest.raises(ValueError, match="zip"):
        c.diagnose_psi(0.1)


# ---- Columns read by name, interrupts, undefined scores ------------------------------------------------------------

def untidy_positional():
    """A model fitted on arrays (no feature_names_in_), columns of very different scales; a frame with missing
    values filled the same way for every order."""
    rng = np.random.default_rng(11)
    x = pd.DataFrame({"a": rng.normal(size=400), "b": rng.normal(size=400) * 10,
                      "c": np.where(rng.random(400) < 0.1, np.nan, rng.normal(size=400) * 100)})
    y = x["a"] + 0.5 * x["b"] + 0.01 * x["c"].fillna(0) + rng.normal(scale=0.1, size=400)
    filled = x.fillna(0.0)
    return LinearRegression().fit(filled.to_numpy(), y), filled, y


@pytest.mark.parametrize("order", [["c", "a", "b"], ["b", "c", "a"]])
def test_feature_names_in_another_order_than_the_frame_read_by_name(order):
    """feature_names give the order the model reads by position; the frame's names say which column is which."""
    model, x, y = untidy_positional()
    names = ["a", "b", "c"]
    for cls in (ResilienceSingle, Resilience):
        mem, got = cls(model, feature_names=names), cls(model, feature_names=names)
        mem.fit(x, y)
        got.fit(x[order], y)
        single = (lambda r: r) if cls is ResilienceSingle else (lambda r: r.resilience_dict[0.1])
        np.testing.assert_allclose([single(got).wsp, single(got).p], [single(mem).wsp, single(mem).p], rtol=1e-12)
        assert list(single(got).feature_names) == names
        assert list(single(got).x.columns) == names
    mem, got = ResilienceComp({"m": model}, feature_names=names), ResilienceComp({"m": model}, feature_names=names)
    mem.fit(x, y, feature_name="b")
    got.fit(x[order], y, feature_name="b")
    np.testing.assert_allclose(got.res_dict["m"], mem.res_dict["m"], rtol=1e-12)
    assert list(got.feature_names) == names


@pytest.mark.parametrize("feature", [None, "a"])
def test_ctrl_c_ends_a_long_fit_and_the_next_fit_answers_as_a_fresh_one(feature):
    """A SIGINT during a large fit (the worst-first ordering runs without the GIL) ends it with KeyboardInterrupt
    within a generous bound; the object then fits as a fresh one does."""
    import os
    import signal
    import threading
    import time

    rng = np.random.default_rng(0)
    n = 3_000_000
    x = rng.normal(size=(n, 2))
    y = x @ [1.0, 2.0] + rng.normal(size=n)
    model = LinearRegression().fit(x[:1000], y[:1000])
    res = Resilience(model, bins=5)
    started = time.monotonic()
    res.fit(x, y, feature_name=None if feature is None else "x0")
    whole = time.monotonic() - started
    handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    sent = []
    timer = threading.Timer(whole * 0.3, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            res.fit(x, y, feature_name=None if feature is None else "x0")
            time.sleep(30)  # not reached: the interrupt ends the fit
        assert time.monotonic() - sent[0] < 2.0
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, handler)
    fresh = Resilience(model, bins=5)
    fresh.fit(x, y, feature_name=None if feature is None else "x0")
    res.fit(x, y, feature_name=None if feature is None else "x0")
    assert res.res_list == fresh.res_list
    np.testing.assert_array_equal(res.resilience_dict[0.1].worst_sample_ind, fresh.resilience_dict[0.1].worst_sample_ind)


class GivenProbability(ClassifierMixin, BaseEstimator):
    """Two classes; the probability of class 1 is the first column: every class-0 row is worse than every class-1
    row, so the worst shares up to 40% hold class 0 only."""

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict_proba(self, x):
        p = np.asarray(x, dtype=float)[:, 0]
        return np.column_stack([1 - p, p])

    def predict(self, x):
        return (np.asarray(x, dtype=float)[:, 0] > 0.5).astype(int)


def test_the_auc_of_worst_rows_of_one_class_is_nan_in_our_words():
    """No UndefinedMetricWarning from scikit-learn reaches the user: the AUC is NaN with our own warning."""
    rng = np.random.default_rng(0)
    y = pd.Series(rng.integers(0, 2, 300), name="y")
    x = pd.DataFrame({"p": np.where(y == 1, 0.9, 0.4) + rng.uniform(0, 0.05, 300), "b": rng.normal(size=300)})
    model = GivenProbability().fit(x, y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        single = ResilienceSingle(model, alpha=0.1)
        single.fit(x, y)
        res = Resilience(model)
        res.fit(x, y)
        ResilienceComp({"m": model}).fit(x, y)
    assert np.isnan(single.wsp) and np.isnan(res.res_list[:4]).all() and not np.isnan(res.res_list[4:]).any()
    assert caught and all(w.category is UserWarning for w in caught)
    assert "could not be computed (its rows hold only class 0, so the AUC is not defined)" in str(caught[0].message)


def test_worst_rows_of_a_large_table_follow_numpy_order():
    """More rows than one sorted run (runs merged): the worst rows are numpy's order, largest residual first and
    equal residuals earlier row first, with and without strata."""
    rng = np.random.default_rng(5)
    n = 700_000
    x = np.column_stack([rng.integers(0, 4, n).astype(float), rng.normal(size=n)])
    y = np.round(rng.normal(size=n), 1)  # few distinct residuals: ties everywhere
    model = LinearRegression().fit(x[:100], np.zeros(100))
    residual = np.abs(y - model.predict(x))
    single = ResilienceSingle(model, alpha=0.3)
    single.fit(x, y)
    expected = np.lexsort((np.arange(n), -residual))[: int(n * 0.3)]
    np.testing.assert_array_equal(single.worst_sample_ind, expected)
    single.fit(x, y, feature_id=0)  # four strata of whole numbers
    parts = []
    for value in range(4):
        rows = np.flatnonzero(x[:, 0] == value)
        parts.append(rows[np.lexsort((rows, -residual[rows]))][: int(len(rows) * 0.3)])
    np.testing.assert_array_equal(single.worst_sample_ind, np.concatenate(parts))


@pytest.mark.parametrize("column", [pd.Categorical(["w", "v"] * 30), np.array(["w", "v"] * 30, dtype=object)],
                         ids=["category", "objects"])
def test_psi_names_the_column_of_text_and_its_first_row(column):
    """A column of text that the model does not read: the PSI ranking refuses it by name and row."""
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline

    rng = np.random.default_rng(2)
    x = pd.DataFrame({"a": rng.normal(size=60), "x": column})
    y = x["a"] + rng.normal(scale=0.5, size=60)
    model = make_pipeline(ColumnTransformer([("a", "passthrough", ["a"])]), LinearRegression()).fit(x, y)
    s = ResilienceSingle(model, alpha=0.2)
    s.fit(x, y)
    with pytest.raises(ValueError, match=r"^x column 1 \('x'\) must hold numbers: row 0 holds 'w'$"):
        s.diagnose_psi()
