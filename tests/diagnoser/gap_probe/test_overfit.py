"""Gap detectors, the OverFit / UnderFit facades, the model comparison and OverfitGraph."""
import inspect
import itertools
from types import SimpleNamespace

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.metrics.pairwise import nan_euclidean_distances
from sklearn.neighbors import NearestNeighbors
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from orvex.diagnoser import frailty_scan as fs
from orvex.diagnoser import gap_probe as gp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


# ---------------------------------------------------------------- data and helpers

def make_data(n=800, seed=3, classify=False):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, (n, 3))
    Xt = rng.uniform(-1, 1, (n, 3))
    if classify:
        y = (X[:, 0] + 0.4 * rng.normal(size=n) > 0).astype(int)
        yt = (Xt[:, 0] + 0.4 * rng.normal(size=n) > 0).astype(int)
        model = DecisionTreeClassifier(max_depth=8, random_state=0).fit(X, y)
    else:
        y = np.sin(3 * X[:, 0]) + 0.3 * rng.normal(size=n)
        yt = np.sin(3 * Xt[:, 0]) + 0.3 * rng.normal(size=n)
        model = DecisionTreeRegressor(max_depth=10, random_state=0).fit(X, y)
    return model, X, y, Xt, yt


@pytest.fixture(scope="module")
def reg():
    return make_data()


@pytest.fixture(scope="module")
def clf():
    return make_data(classify=True)


@pytest.fixture
def shown(monkeypatch):
    """Figures handed to plt.show, in order."""
    figs = []
    monkeypatch.setattr(gp.plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


@pytest.fixture
def displayed(monkeypatch):
    items = []
    monkeypatch.setattr(gp, "display", lambda obj: items.append(obj))
    return items


def fitted(model, X, y, Xt, yt, method="tree", cls=None, **kw):
    facade = (cls or gp.OverFit)(model, method=method, **kw)
    facade.fit(X, y, Xt, yt)
    return facade


def detector_on(kind, model, X, y, Xt, yt, fnames, **kw):
    det = getattr(gp, kind)(model, **kw)
    det.fit(X, y, Xt, yt, fnames)
    return det


def recount_rows(x, lb, ub):
    """Rows the core's recount keeps: closed above only at the column's test maximum."""
    return np.where((x >= lb) & ((x <= ub) if ub == x.max() else (x < ub)))[0]


# ---------------------------------------------------------------- gap measure

@pytest.mark.parametrize("k", [1, 3, 12])
def test_score_diff_is_test_score_minus_mean_of_nearest_train_scores(reg, k):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], n_neighbors=k)
    tr = (y - model.predict(X)) ** 2
    te = (yt - model.predict(Xt)) ** 2
    ind = NearestNeighbors(n_neighbors=k).fit(X).kneighbors(Xt)[1]
    np.testing.assert_array_equal(det.score_diff, te - tr[ind].mean(axis=1))
    assert isinstance(det.neigh, NearestNeighbors) and det.neigh.n_neighbors == k
    assert det.x is Xt and det.y is yt


def test_neighbour_search_keeps_the_library_search_fitted_with_its_defaults(reg, monkeypatch):
    model, X, y, Xt, yt = reg
    seen = []

    class Recording(NearestNeighbors):
        def fit(self, X, y=None):
            seen.append(("fit", len(X)))
            return super().fit(X, y)

        def kneighbors(self, X=None, n_neighbors=None, return_distance=True):
            seen.append(("kneighbors", len(X)))
            return super().kneighbors(X, n_neighbors, return_distance)

    monkeypatch.setattr(gp, "NearestNeighbors", Recording)
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], n_neighbors=3)
    # Fitted on the training rows for whoever reads it; our own search finds the rows.
    assert seen == [("fit", len(X))]
    assert det.neigh.n_jobs is None and det.neigh.n_neighbors == 3
    ind = NearestNeighbors(n_neighbors=3).fit(X).kneighbors(Xt)[1]
    tr = (y - model.predict(X)) ** 2
    te = (yt - model.predict(Xt)) ** 2
    np.testing.assert_array_equal(det.score_diff, te - tr[ind].mean(axis=1))


def brute_neighbours(X, Xt, k):
    """The k nearest training rows of each test row by a full scan, ties by the lower row."""
    d = ((Xt[:, None, :] - X[None, :, :]) ** 2).sum(axis=2)
    return np.argsort(d, axis=1, kind="stable")[:, :k]


def _neighbour_data(kind):
    rng = np.random.default_rng(21)
    if kind == "continuous":
        return rng.normal(size=(600, 4)), rng.normal(size=(200, 4))
    if kind == "duplicated rows":
        base = rng.normal(size=(150, 3))
        return np.vstack([base, base[::-1], base]), base[:120] + np.where(rng.random((120, 1)) < 0.5, 0, 0.01)
    if kind == "integer grid":  # many rows at equal distances from every test row
        return rng.integers(0, 4, (500, 2)).astype(float), rng.integers(0, 8, (200, 2)) / 2
    if kind == "constant columns":
        X = np.column_stack([rng.normal(size=400), np.full(400, 3.0), rng.integers(0, 3, 400), np.zeros(400)])
        Xt = np.column_stack([rng.normal(size=150), np.full(150, 3.0), rng.integers(0, 3, 150), np.ones(150)])
        return X, Xt
    X = np.full((300, 2), 1.5)  # every training row the same
    return X, rng.normal(size=(100, 2))


@pytest.mark.parametrize("k", [1, 5])
@pytest.mark.parametrize("kind", ["continuous", "duplicated rows", "integer grid", "constant columns", "all equal"])
def test_neighbours_are_exactly_the_nearest_with_ties_to_the_lower_training_row(kind, k):
    X, Xt = _neighbour_data(kind)
    rng = np.random.default_rng(5)
    y, yt = rng.normal(size=len(X)), rng.normal(size=len(Xt))

    zero = DummyRegressor(strategy="constant", constant=0.0).fit(X, y)
    det = detector_on("HistogramDetector", zero, X, y, Xt, yt, ["X0"], n_neighbors=k)
    ind = brute_neighbours(X, Xt, k)
    # Every training score differs, so the mean names the rows taken.
    np.testing.assert_array_equal(det.score_diff, yt ** 2 - (y ** 2)[ind].mean(axis=1))


class CountingModel(DecisionTreeRegressor):
    """Counts its predict calls, by number of rows."""

    def predict(self, X, check_input=True):
        self.calls = getattr(self, "calls", []) + [len(X)]
        return super().predict(X, check_input=check_input)


@pytest.fixture
def neighbour_fits(monkeypatch):
    """Training-row counts of every fit of the library search, in order."""
    fits = []

    class Counting(NearestNeighbors):
        def fit(self, X, y=None):
            fits.append(len(X))
            return super().fit(X, y)

    monkeypatch.setattr(gp, "NearestNeighbors", Counting)
    return fits


@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_facade_searches_neighbours_and_predicts_each_side_once_per_fit(reg, neighbour_fits, method):
    _, X, y, Xt, yt = reg
    model = CountingModel(max_depth=10, random_state=0).fit(X, y)
    facade = gp.OverFit(model, method=method, threshold_ratio=1.0, min_support=5)
    facade.fit(X, y, Xt, yt)
    first = facade.diagnose_result("X0")
    assert not isinstance(first["data"], str) and len(first["data"]) >= 1
    assert neighbour_fits == [len(X)] and model.calls == [len(Xt), len(X)]
    facade.diagnose_result("X1", "X2")
    again = facade.diagnose_result("X0")
    # Later queries read both sides' kept predictions.
    assert neighbour_fits == [len(X)] and model.calls == [len(Xt), len(X)]
    pd.testing.assert_frame_equal(again["data"], first["data"])
    # The same answer as an uncounted model's.
    want = fitted(DecisionTreeRegressor(max_depth=10, random_state=0).fit(X, y), X, y, Xt, yt, method=method,
                  threshold_ratio=1.0, min_support=5).diagnose_result("X0")
    pd.testing.assert_frame_equal(first["data"], want["data"])
    # A new fit searches again.
    searches = len(neighbour_fits)
    facade.fit(X, y, Xt, yt)
    facade.diagnose_result("X0")
    assert len(neighbour_fits) == searches + 1 and model.calls == [len(Xt), len(X)] * 2


def test_a_changed_n_neighbors_or_changed_data_searches_again(reg, neighbour_fits):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"])
    det.fit(X, y, Xt, yt, ["X1"])
    assert neighbour_fits == [len(X)]
    det.n_neighbors = 4
    det.fit(X, y, Xt, yt, ["X0"])
    assert neighbour_fits == [len(X)] * 2 and det.neigh.n_neighbors == 4
    ind = NearestNeighbors(n_neighbors=4).fit(X).kneighbors(Xt)[1]
    tr, te = (y - model.predict(X)) ** 2, (yt - model.predict(Xt)) ** 2
    np.testing.assert_array_equal(det.score_diff, te - tr[ind].mean(axis=1))
    # The same arrays changed in place are other data.
    X2, Xt2 = X.copy(), Xt.copy()
    det.fit(X2, y, Xt2, yt, ["X0"])
    assert len(neighbour_fits) == 2
    X2[:, 1] = 0.0
    det.fit(X2, y, Xt2, yt, ["X0"])
    assert len(neighbour_fits) == 3
    ind = brute_neighbours(X2, Xt2, 4)
    tr = (y - model.predict(X2)) ** 2
    np.testing.assert_array_equal(det.score_diff, te - tr[ind].mean(axis=1))


def test_a_test_row_holding_an_infinity_is_named(reg):
    model, X, y, Xt, yt = reg
    Xt = Xt.copy()
    Xt[7, 2] = -np.inf
    det = gp.HistogramDetector(DummyRegressor().fit(X, y))
    with pytest.raises(ValueError, match="^test_x holds an infinity at row 7, column 2: the neighbour search"):
        det._fit(X, y, Xt, yt, ["X0"])


def floats(t):
    """A table as floats, pd.NA as NaN."""
    return t.to_numpy(dtype=float, na_value=np.nan) if isinstance(t, pd.DataFrame) else t


def nan_brute_neighbours(X, Xt, k):
    """The k nearest training rows by the nan-Euclidean distance (over the columns both rows hold)."""
    d = nan_euclidean_distances(floats(Xt), floats(X))
    return np.argsort(d, axis=1, kind="stable")[:, :k]


def gappy_tables(pattern):
    """Training and test tables with missing values, continuous (no two distances equal)."""
    rng = np.random.default_rng(8)
    X, Xt = rng.normal(size=(500, 4)), rng.normal(size=(160, 4))
    for t in (X, Xt):
        if pattern == "one column":
            t[rng.random(len(t)) < 0.3, 2] = np.nan
        else:  # every column but the sliced first; rows missing all three of them too
            t[:, 1:][rng.random((len(t), 3)) < 0.4] = np.nan
    if pattern != "nullable frame":
        return X, Xt
    names = ["age", "bmi", "bp", "s1"]

    def frame(t):
        f = pd.DataFrame(t, columns=names)
        f["bmi"] = f["bmi"].astype("Float64")  # pd.NA where the value is missing
        return f

    return frame(X), frame(Xt)


@pytest.mark.parametrize("k", [1, 4])
@pytest.mark.parametrize("pattern", ["one column", "several columns", "nullable frame"])
@pytest.mark.parametrize("kind", ["TreeDetector", "HistogramDetector"])
def test_missing_values_are_left_out_of_the_distance_over_the_columns_both_rows_hold(kind, pattern, k):
    X, Xt = gappy_tables(pattern)
    rng = np.random.default_rng(5)
    y, yt = rng.normal(size=len(X)), rng.normal(size=len(Xt))
    zero = DummyRegressor(strategy="constant", constant=0.0).fit(X, y)
    names = list(X.columns) if isinstance(X, pd.DataFrame) else None
    det = detector_on(kind, zero, X, y, Xt, yt, [names[0] if names else "X0"], n_neighbors=k, feature_names=names)
    ind = nan_brute_neighbours(X, Xt, k)
    # Every training score differs, so the mean names the rows taken.
    np.testing.assert_array_equal(det.score_diff, yt ** 2 - (y ** 2)[ind].mean(axis=1))
    # The library search kept for its readers measures the same way.
    assert det.neigh.metric == "nan_euclidean"
    np.testing.assert_array_equal(det.neigh.kneighbors(Xt)[1], ind)


def test_a_frame_with_missing_values_is_diagnosed_on_every_feature_and_names_its_columns(shown):
    X, Xt = gappy_tables("nullable frame")
    rng = np.random.default_rng(1)
    y = X["age"].to_numpy() * 2 + rng.normal(size=len(X))
    yt = Xt["age"].to_numpy() * 2 + rng.normal(size=len(Xt))
    model = HistGradientBoostingRegressor(max_iter=30, random_state=0).fit(X, y)
    for cls in (gp.OverFit, gp.UnderFit):
        facade = cls(model, feature_names=list(X.columns), threshold_ratio=1.0, min_support=10)
        facade.fit(X, y, Xt, yt)
        # "age" holds every value; the other columns' missing ones are left out of the distances.
        table = facade.diagnose_result("age")["data"]
        if cls is gp.OverFit:
            assert "age" in table.columns[0] and len(table) >= 1
        else:
            assert isinstance(table, str) or len(table) >= 1
    comp = gp.OverFitComp({"a": model, "b": model}, feature_names=list(X.columns))
    comp.fit(X, y, Xt, yt)
    comp.diagnose("age")
    # "bmi" misses values itself: its missing rows are a cell of their own.
    facade = gp.OverFit(model, feature_names=list(X.columns), threshold_ratio=1.0, min_support=10)
    facade.fit(X, y, Xt, yt)
    table = facade.diagnose_result("bmi")["data"]
    assert isinstance(table, pd.DataFrame) and table["[bmi"].isna().sum() <= 1
    comp.diagnose("bmi")





@pytest.fixture(scope="module")
def gappy_sliced():
    """A model that takes missing values; X0 is 20% missing, X1 10%, X2 full."""
    rng = np.random.default_rng(11)
    X, Xt = rng.normal(size=(600, 3)), rng.normal(size=(600, 3))
    y, yt = X[:, 0] + 0.3 * rng.normal(size=600), Xt[:, 0] + 0.3 * rng.normal(size=600)
    for t in (X, Xt):
        t[rng.random(600) < 0.2, 0] = np.nan
        t[rng.random(600) < 0.1, 1] = np.nan
    model = HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(X, y)
    return model, X, y, Xt, yt


def missing_rows(t, fidx, pattern):
    """Rows missing exactly the slicing features of `pattern` (1: the first, 2: the second, 3: both)."""
    held = np.ones(len(t), bool)
    for bit, c in zip((1, 2), fidx):
        held &= np.isnan(t[:, c]) == bool(pattern & bit)
    return held


@pytest.mark.parametrize("kind,fnames,threshold", [
    ("TreeDetector", ["X0"], None), ("HistogramDetector", ["X0"], None),
    ("TreeDetector", ["X0", "X1"], None), ("HistogramDetector", ["X1", "X0"], None),
    ("HistogramDetector", ["X0"], 5.0),  # a cut-off past the cell's gap: no cell
])
def test_rows_missing_a_sliced_feature_are_one_cell_beside_the_regions_of_the_present_rows(
        gappy_sliced, kind, fnames, threshold):
    model, X, y, Xt, yt = gappy_sliced
    fidx = [int(f[1]) for f in fnames]
    got = detector_on(kind, model, X, y, Xt, yt, fnames, min_support=10, threshold_ratio=1.0, threshold=threshold)
    table = got.fit(X, y, Xt, yt, fnames)
    if isinstance(table, str):  # no region, nor a cell past the cut-off
        table = pd.DataFrame(columns=["[" + f for f in fnames], dtype=float)
    cells = np.isnan(table["[" + fnames[0]])
    if len(fnames) == 2:
        cells |= np.isnan(table["[" + fnames[1]])
    # The present rows are searched as tables without the others.
    held, held_t = (~np.isnan(t[:, fidx]).any(axis=1) for t in (X, Xt))
    want = detector_on(kind, model, X[held], y[held], Xt[held_t], yt[held_t], fnames, min_support=10,
                       threshold_ratio=1.0, threshold=threshold)
    present = want.fit(X[held], y[held], Xt[held_t], yt[held_t], fnames)
    if isinstance(present, str):
        assert not (~cells).any()
    else:
        pd.testing.assert_frame_equal(table[~cells].reset_index(drop=True), present.reset_index(drop=True))
    assert got.threshold == want.threshold
    # Each cell of missing rows: its own rows on both sides, judged by the same cut-off.
    tr, te = (y - model.predict(X)) ** 2, (yt - model.predict(Xt)) ** 2
    expected = {}
    for pattern in (1, 2, 3)[:1 if len(fnames) == 1 else 3]:
        m, mt = missing_rows(X, fidx, pattern), missing_rows(Xt, fidx, pattern)
        gap = te[mt].mean() - tr[m].mean()
        if mt.sum() >= 10 and gap >= got.threshold:
            expected[pattern] = (mt.sum(), m.sum(), te[mt].mean(), tr[m].mean(), gap)
    found = {}
    for _, row in table[cells].iterrows():
        pattern = (1 if np.isnan(row["[" + fnames[0]]) else 0) | (2 if np.isnan(row.get("[" + fnames[-1], 0.0))
                                                                 and len(fnames) == 2 else 0)
        found[pattern] = (row["#Test"], row["#Train"], row["test_MSE"], row["train_MSE"], row["Gap"])
    assert found.keys() == expected.keys() and (threshold is not None or 1 in found)
    for p in found:
        assert found[p][:2] == expected[p][:2]
        np.testing.assert_allclose(found[p][2:], expected[p][2:], rtol=1e-12)


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]])
@pytest.mark.parametrize("draw", ["detector", "graph"])
def test_the_cell_of_missing_rows_is_named_apart_on_the_curve_and_the_map(gappy_sliced, shown, fnames, draw):
    model, X, y, Xt, yt = gappy_sliced
    det = detector_on("TreeDetector", model, X, y, Xt, yt, fnames, min_support=10, threshold_ratio=1.0)
    cells = []
    for i, r in enumerate(det.detected_region_stats):
        missed = [f for f, key in zip(fnames, ("lb1", "lb2")) if np.isnan(r[key])]
        if missed:
            cells.append(f"{i}: {' and '.join(missed)} (missing)")
    assert cells
    if draw == "detector":
        det.global_visualize()
    else:
        gp.OverfitGraph.plot_overfit({"value": det.diagnose_overfit()})
    texts = [t.get_text() for t in shown[-1].findobj(plt.Text)]
    # The curve's legend adds the cell's gap and rows: "1: X0 (missing): Gap 0.21 over 40 rows".
    said = {t if len(fnames) == 2 else t.split(": Gap ")[0] for t in texts}
    assert set(cells) <= said, (cells, texts)
    if len(fnames) == 1:
        assert all(any(t.startswith(c + ": Gap ") and t.endswith(" rows") for t in texts) for c in cells), texts
    plt.close("all")

ROW_REFUSERS = {
    "detector": lambda m, X, y, Xt, yt: gp.TreeDetector(m).fit(X, y, Xt, yt, ["X0"]),
    "facade": lambda m, X, y, Xt, yt: fitted(m, X, y, Xt, yt, "histogram", gp.UnderFit).diagnose_result("X1"),
}


@pytest.mark.parametrize("via", list(ROW_REFUSERS))
@pytest.mark.parametrize("side", ["train", "test"])
def test_a_row_missing_every_value_is_refused_by_name(reg, side, via):
    model, X, y, Xt, yt = reg
    X, Xt = X.copy(), Xt.copy()
    t = X if side == "train" else Xt
    t[[9, 40, 41], :] = np.nan
    zero = DummyRegressor().fit(X[:10], y[:10])
    with pytest.raises(ValueError, match=(
            f"^{side}_x has 3 rows missing every value, the first row 9: the nearest-neighbour search measures "
            "distances over the columns two rows both hold, and such a row holds none; drop these rows or fill in "
            "their values$")):
        ROW_REFUSERS[via](zero, X, y, Xt, yt)
    t[[40, 41], :] = 0.0
    with pytest.raises(ValueError, match=f"^{side}_x has 1 row missing every value, row 9: "):
        ROW_REFUSERS[via](zero, X, y, Xt, yt)


def test_more_neighbours_than_training_rows_are_refused(reg):
    model, X, y, Xt, yt = reg
    det = gp.HistogramDetector(model, n_neighbors=5)
    with pytest.raises(ValueError, match="^n_neighbors must be at most the 3 training rows, got 5$"):
        det._fit(X[:3], y[:3], Xt, yt, ["X0"])


def test_threshold_default_given_and_kept_from_the_first_fit(reg):
    model, X, y, Xt, yt = reg
    tr = (y - model.predict(X)) ** 2
    det = detector_on("TreeDetector", model, X, y, Xt, yt, ["X0"], threshold_ratio=1.2)
    assert det.threshold == pytest.approx(0.2 * tr.mean(), rel=1e-12)
    first = det.threshold
    det.fit(X[:300], y[:300], Xt, yt, ["X1"])
    assert det.threshold == first
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], threshold=0)
    assert det.threshold == 0
    # accuracy: the ratio is inverted, so the threshold is negative
    _, Xc, yc, Xct, yct = make_data(classify=True)
    cm = DecisionTreeClassifier(max_depth=8, random_state=0).fit(Xc, yc)
    det = detector_on("HistogramDetector", cm, Xc, yc, Xct, yct, ["X0"], threshold_ratio=1.3)
    assert det.threshold == pytest.approx((1 / 1.3 - 1) * (yc == cm.predict(Xc)).mean())


def test_feature_names_and_slicing_positions(reg):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X2"])
    assert det.feature_names == ["X0", "X1", "X2"] and det.fidx == [2]
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["c", "a", "c"], feature_names=("a", "b", "c"))
    assert det.feature_names == ["a", "b", "c"] and det.fidx == [2, 0]
    det = gp.TreeDetector(model)
    with pytest.raises(ValueError, match="'nope' is not in list"):
        det.fit(X, y, Xt, yt, ["nope"])
    assert det.feature_names is None and not hasattr(det, "fidx")


# ---------------------------------------------------------------- one-feature bin search

def reference_fit1d(det, trx, tex, trs, tes):
    """The bin search box by box through the core's own box tests."""
    lbold, ubold = tex.min(), tex.max()
    bins = np.histogram(tex, bins=min(len(np.unique(tex)), det.n_bins))[1]
    rules, found = [], []
    for i in range(len(bins) - 1):
        lb, ub = bins[i], bins[i + 1]
        rules += det.get_rule_list(trx, tex, trs, tes, lb, ub, right=ubold == ub)
        found += det.evaluate_slice(trx, tex, trs, tes, lb, ub, right=ubold == ub)
    if not found:
        return [], rules, bins
    pairs = sorted(([r["lb1"], r["ub1"]] for r in found), key=lambda p: p[0])
    merged = [pairs[0]]
    for lb, ub in pairs[1:]:
        if lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    regions = [{"lb1": max(lb, lbold), "ub1": min(ub, ubold)} for lb, ub in merged
               if len(det.get_index(tex, lb, ub, right=ubold == ub)) >= det.min_support]
    out, covered = [], set()
    for reg in regions:
        inside = [i for i, r in enumerate(rules)
                  if r["splits"]["f0"]["lb"] >= reg["lb1"] and r["splits"]["f0"]["ub"] <= reg["ub1"]]
        covered.update(inside)
        if inside:
            lo = min(rules[i]["splits"]["f0"]["lb"] for i in inside)
            hi = max(rules[i]["splits"]["f0"]["ub"] for i in inside)
            r = det.get_rule_list(trx, tex, trs, tes, lo, hi, right=ubold == hi)[0]
            out.append({"splits": {"f0": {"lb": lo, "ub": hi}}, "values": r["values"], "counts": r["counts"]})
    return regions, out + [r for i, r in enumerate(rules) if i not in covered], bins


def assert_same_rules(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert list(g) == ["splits", "values", "counts"]
        assert g["splits"] == w["splits"] and g["counts"] == w["counts"]
        assert type(g["values"]) is type(w["values"]) or (isinstance(g["values"], float)
                                                         and isinstance(w["values"], float))
        assert g["values"] == pytest.approx(w["values"], abs=1e-12)


SEARCH_CASES = {
    "continuous": lambda r: (r.normal(size=400), r.normal(size=300)),
    "rounded, values on edges": lambda r: (np.round(r.uniform(0, 10, 400)), np.round(r.uniform(0, 10, 300))),
    "three values": lambda r: (r.choice([0.0, 1.0, 10.0], 200), r.choice([0.0, 1.0, 10.0], 150)),
    "one value": lambda r: (np.full(50, 2.5), np.full(40, 2.5)),
    "train beyond test": lambda r: (r.uniform(-3, 3, 400), r.uniform(-1, 1, 300)),
}


@pytest.mark.parametrize("case", SEARCH_CASES)
@pytest.mark.parametrize("sign,threshold,min_support", [(-1, 0.1, 5), (-1, -0.3, 30), (1, 0.0, 1), (1, 0.4, 60)])
def test_bin_search_matches_the_box_by_box_search(case, sign, threshold, min_support):
    rng = np.random.default_rng(11)
    trx, tex = SEARCH_CASES[case](rng)
    trs = rng.uniform(0, 1, len(trx))
    tes = rng.uniform(0, 1, len(tex)) + (tex > np.median(tex)) * 0.5
    det = gp.HistogramDetector(DecisionTreeRegressor(), min_support=min_support)
    det.fidx, det.threshold, det._sign = [0], threshold, sign
    regions, rules, bins = det._fit1d(trx, tex, trs, tes)
    want_regions, want_rules, want_bins = reference_fit1d(det, trx, tex, trs, tes)
    np.testing.assert_array_equal(bins, want_bins)
    assert regions == want_regions
    assert_same_rules(rules, want_rules)


def test_bin_search_integer_scores_are_exact():
    rng = np.random.default_rng(5)
    trx, tex = rng.uniform(0, 1, 5000), rng.uniform(0, 1, 4000)
    trs, tes = rng.integers(0, 2, 5000), rng.integers(0, 2, 4000)
    det = gp.HistogramDetector(DecisionTreeRegressor())
    det.fidx, det.threshold, det._sign = [0], -0.01, 1
    _, rules, _ = det._fit1d(trx, tex, trs, tes)
    for r in rules:
        lb, ub = r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"]
        close = ub == tex.max()
        te = tes[(tex >= lb) & ((tex <= ub) if close else (tex < ub))]
        tr = trs[(trx >= lb) & ((trx <= ub) if close else (trx < ub))]
        assert r["values"] == te.mean() - tr.mean()


@pytest.mark.parametrize("tex,err", [(np.array([]), "no values"), (np.array([1.0, np.nan]), "not finite")])
def test_bin_search_refuses_unbinnable_test_values(tex, err):
    det = gp.HistogramDetector(DecisionTreeRegressor())
    det.fidx, det.threshold, det._sign = [0], 0.0, -1
    with pytest.raises(ValueError, match=err):
        det._fit1d(np.array([1.0]), tex, np.array([1.0]), np.zeros(len(tex)))
    det.n_bins = 0
    with pytest.raises(ValueError, match="must be positive"):
        det._fit1d(np.array([1.0]), np.array([1.0, 2.0]), np.array([1.0]), np.zeros(2))


class ScoresWithoutLen:
    """Scores numpy reads through __array__ but that have no len()."""

    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def __array__(self, dtype=None, copy=None):
        return self.values


@pytest.mark.parametrize("side", ["train", "test"])
def test_bin_search_refuses_scores_without_len_that_do_not_match_their_values(side):
    x = np.arange(10.0)
    short = ScoresWithoutLen(np.ones(9))
    det = gp.HistogramDetector(DecisionTreeRegressor())
    det.fidx, det.threshold, det._sign = [0], 0.0, -1
    args = (x, x, short, np.ones(10)) if side == "train" else (x, x, np.ones(10), short)
    score = f"{side}_score"
    with pytest.raises(ValueError, match=f"{side}_xx and {score} must have the same length: {score} has 9 values"):
        det._fit1d(*args)


# ---------------------------------------------------------------- two-feature strip search

def strip_data(seed=2, n=900):
    rng = np.random.default_rng(seed)
    X = np.column_stack([rng.integers(0, 5, n).astype(float), rng.normal(size=n)])
    Xt = np.column_stack([rng.integers(0, 5, n).astype(float), rng.normal(size=n)])
    Xt[Xt[:, 0] == 2, 0] = 1  # strip 2 holds no test row
    return X, Xt


def test_strip_search_layout_bin_stats_and_percentiles():
    X, Xt = strip_data()
    rng = np.random.default_rng(0)
    trs, tes = rng.uniform(0, 1, len(X)), rng.uniform(0, 1, len(Xt)) + (Xt[:, 1] > 0.5)
    det = gp.HistogramDetector(DecisionTreeRegressor(), min_support=5, n_bins=10)
    det.fidx, det.threshold, det._sign, det.x = [0, 1], 0.3, -1, Xt
    regions, rules, edges = det._fit2d(X, Xt, trs, tes)
    np.testing.assert_array_equal(edges, np.histogram(Xt[:, 0], bins=4)[1])
    assert len(det.bin_stats) == 4
    assert det.bin_stats[2]["support"] == 0 and np.isnan(det.bin_stats[2]["lb2"])
    assert list(det.bin_stats[0]) == ["lb1", "ub1", "lb2", "ub2", "support"]
    strip_of = np.digitize(Xt[:, 0], edges[1:-1])
    expected_rules = []
    for k, entry in enumerate(det.bin_stats):
        rows = strip_of == k
        assert entry["support"] == rows.sum()
        if rows.any():
            assert entry["lb2"] == Xt[rows, 1].min() and entry["ub2"] == Xt[rows, 1].max()
            tr_rows = np.digitize(X[:, 0], edges[1:-1]) == k
            expected_rules += det._fit1d(X[tr_rows, 1], Xt[rows, 1], trs[tr_rows], tes[rows],
                                         lb1=entry["lb1"], ub1=entry["ub1"])[1]
    assert_same_rules(rules, expected_rules)
    assert regions
    for reg in regions:
        assert list(reg) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"]
        sample = Xt[(Xt[:, 0] >= reg["lb1"]) & ((Xt[:, 0] <= reg["ub1"]) if reg["ub1"] == Xt[:, 0].max()
                                                  else (Xt[:, 0] < reg["ub1"])), 1]
        assert reg["lb2q"] == pytest.approx(100 * (sample < reg["lb2"]).mean())
        assert reg["ub2q"] == pytest.approx(100 * (sample <= reg["ub2"]).mean())


def test_strip_regions_keep_their_top_rows_in_the_recount():
    # Strip 0 (first feature 0) reaches at most 1.0 on the second feature, far below the
    # column's maximum 9.0: a region ending at the strip's top must still hold those rows.
    n = 60
    Xt = np.column_stack([np.repeat([0.0, 1.0], n), np.r_[np.tile([0.0, 0.5, 1.0], n // 3), np.linspace(0, 9, n)]])
    X = Xt.copy()
    trs = np.zeros(2 * n)
    tes = np.r_[np.ones(n), np.zeros(n)]
    det = gp.HistogramDetector(DecisionTreeRegressor(), min_support=1, n_bins=10)
    det.fidx, det.threshold, det._sign, det.x = [0, 1], 0.5, -1, Xt
    regions, _, _ = det._fit2d(X, Xt, trs, tes)
    assert regions
    for reg in regions:
        in_strip = recount_rows(Xt[:, 0], reg["lb1"], reg["ub1"])
        kept = np.intersect1d(in_strip, recount_rows(Xt[:, 1], reg["lb2"], reg["ub2"]))
        assert len(kept) > 0
    top = max(regions, key=lambda r: r["ub2"])
    rows = np.intersect1d(recount_rows(Xt[:, 0], top["lb1"], top["ub1"]),
                          recount_rows(Xt[:, 1], top["lb2"], top["ub2"]))
    assert (Xt[rows, 1] == 1.0).sum() == n // 3
    assert top["ub2q"] == 100.0


def test_strip_with_one_second_feature_value_is_recounted(reg):
    model, X, y, Xt, yt = reg
    X, Xt = X.copy(), Xt.copy()
    X[X[:, 0] < -0.5, 1] = 0.25  # the lowest strip holds one value of X1, below its maximum
    Xt[Xt[:, 0] < -0.5, 1] = 0.25
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0", "X1"], min_support=5, threshold=-10.0)
    low = [s for s in det.detected_region_stats if s["lb1"] == Xt[:, 0].min()]
    in_strip = (Xt[:, 0] >= det.bin_stats[0]["lb1"]) & (Xt[:, 0] < det.bin_stats[0]["ub1"])
    assert det.bin_stats[0]["lb2"] == det.bin_stats[0]["ub2"] == 0.25
    assert len(low) == 1 and low[0]["#Test"] == in_strip.sum() > 0
    assert low[0]["lb2"] == 0.25 and low[0]["ub2"] > 0.25


@pytest.mark.parametrize("fnames,fidx", [(["X1"], [1]), (["X1", "X1"], [1]), (["X2", "X0"], [2, 0]),
                                         (["X2", "X0", "X1"], [2, 0, 1])])
def test_histogram_dispatch(reg, fnames, fidx):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, fnames, min_support=10)
    assert det.fidx == fidx
    if len(fidx) == 1:
        np.testing.assert_array_equal(det.bins1d, np.histogram(Xt[:, fidx[0]], bins=10)[1])
    else:
        assert len(det.bin_stats) == len(det.bins1d) - 1
        assert all(len(r["splits"]) == 2 for r in det.rule_list)


def test_histogram_empty_fnames_is_an_index_error(reg):
    model, X, y, Xt, yt = reg
    det = gp.HistogramDetector(model)
    with pytest.raises(IndexError):
        det.fit(X, y, Xt, yt, [])
    assert det.detected_region == []


def test_searches_use_raw_scores_not_neighbour_gaps(reg):
    model, X, y, Xt, yt = reg
    a = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], n_neighbors=1)
    b = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], n_neighbors=7)
    assert not np.array_equal(a.score_diff, b.score_diff)
    assert a.threshold == b.threshold and a.detected_region == b.detected_region
    assert_same_rules(a.rule_list, b.rule_list)


# ---------------------------------------------------------------- tree rule walk

def tree(feature, threshold, left, right, value, samples):
    return SimpleNamespace(feature=np.array(feature), threshold=np.array(threshold, float),
                           children_left=np.array(left), children_right=np.array(right),
                           value=np.array(value, float).reshape(-1, 1, 1), n_node_samples=np.array(samples))


INF = np.inf


def test_dfs_single_leaf_returns_the_given_rule_object():
    det = gp.TreeDetector(DecisionTreeRegressor())
    root = {}
    [rule] = list(det._dfs(tree([-2], [-2], [-1], [-1], [0.75], [12]), 0, root))
    assert rule["splits"] is root and rule["values"] == 0.75 and rule["counts"] == 12
    assert list(rule) == ["splits", "values", "counts"]


@pytest.mark.parametrize("t,expected", [
    (tree([0, -2, -2], [0.5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2]),
     [{"f0": {"ub": 0.5, "lb": -INF}}, {"f0": {"lb": 0.5, "ub": INF}}]),
    (tree([0, 0, -2, -2, -2], [5, 2, -2, -2, -2], [1, 3, -1, -1, -1], [2, 4, -1, -1, -1], [0, 0, 1, 2, 3],
          [9, 6, 3, 4, 2]),
     [{"f0": {"ub": 2.0, "lb": -INF}}, {"f0": {"ub": 5.0, "lb": 2.0}}, {"f0": {"lb": 5.0, "ub": INF}}]),
    (tree([1, 0, -2, -2, -2], [0.3, 7, -2, -2, -2], [1, 3, -1, -1, -1], [2, 4, -1, -1, -1], [0, 0, 1, 2, 3],
          [9, 6, 3, 4, 2]),
     [{"f1": {"ub": 0.3, "lb": -INF}, "f0": {"ub": 7.0, "lb": -INF}},
      {"f1": {"ub": 0.3, "lb": -INF}, "f0": {"lb": 7.0, "ub": INF}},
      {"f1": {"lb": 0.3, "ub": INF}}]),
])
def test_dfs_bounds_and_key_order(t, expected):
    det = gp.TreeDetector(DecisionTreeRegressor())
    root = {}
    rules = list(det._dfs(t, 0, root))
    assert [r["splits"] for r in rules] == expected
    assert [[list(b) for b in r["splits"].values()] for r in rules] == [[list(b) for b in e.values()]
                                                                         for e in expected]
    assert root == {}
    rules[0]["splits"][next(iter(rules[0]["splits"]))]["lb"] = 99
    assert all(r["splits"] == e for r, e in zip(rules[1:], expected[1:]))


class UnreadableTree:
    """A tree whose first read fails."""
    @property
    def feature(self):
        raise RuntimeError("unreadable tree")


def test_dfs_is_lazy_and_reports_tree_errors_when_drained():
    det = gp.TreeDetector(DecisionTreeRegressor())

    walk = det._dfs(UnreadableTree(), 0, {})
    with pytest.raises(RuntimeError, match="unreadable tree"):
        next(walk)
    bad = tree([0], [1.0], [5], [6], [0], [1])
    with pytest.raises(IndexError):
        list(det._dfs(bad, 0, {}))


def test_dfs_starting_rule_is_narrowed_not_changed():
    det = gp.TreeDetector(DecisionTreeRegressor())
    t = tree([0, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2])
    start = {"f0": {"lb": 1.0, "ub": 3.0}, "other": {"lb": 0, "ub": 1}}
    rules = list(det._dfs(t, 0, start))
    assert rules[0]["splits"] == start and rules[0]["splits"] is not start
    assert rules[1]["splits"]["f0"] == {"lb": 5.0, "ub": 3.0}
    assert start == {"f0": {"lb": 1.0, "ub": 3.0}, "other": {"lb": 0, "ub": 1}}


# The slicer's and the detector's walks are one walk: what one does, the other does.
def slicer_walk():
    from orvex.diagnoser import frailty_scan as fs
    return fs.TreeSlicing(DecisionTreeRegressor())._dfs


def detector_walk():
    return gp.TreeDetector(DecisionTreeRegressor())._dfs


WALKS = pytest.mark.parametrize("make_walk", [slicer_walk, detector_walk], ids=["slicer", "detector"])


@WALKS
def test_split_at_a_seeded_bound_sets_the_threshold(make_walk):
    # A split at the seeded bound's own value sets the split's threshold there, as any
    # split that does not narrow less; the bounds no split touches stay as given.
    t = tree([0, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2])
    left, right = list(make_walk()(t, 0, {"f0": {"lb": 0, "ub": 5}}))
    assert left["splits"] == {"f0": {"lb": 0, "ub": 5.0}} and right["splits"] == {"f0": {"lb": 5.0, "ub": 5}}
    assert (type(left["splits"]["f0"]["lb"]), type(left["splits"]["f0"]["ub"])) == (int, float)
    assert (type(right["splits"]["f0"]["lb"]), type(right["splits"]["f0"]["ub"])) == (float, int)


@WALKS
def test_walk_reads_nothing_before_the_first_rule(make_walk):
    walk = make_walk()(UnreadableTree(), 0, {})
    with pytest.raises(RuntimeError, match="unreadable tree"):
        next(walk)
    assert list(walk) == []


@WALKS
@pytest.mark.parametrize("t,start,err,match", [
    (tree([0.5, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2]), 0, ValueError,
     "'feature' entry of node 0 is not a whole number"),
    (tree([0, -2, -2], [5, -2, -2], [1.5, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2]), 0, IndexError,
     "child -1 of node 0"),
    (tree([0, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2]), 3, IndexError,
     "node 3 is not in the node table"),
    (tree([0, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2]), 0.0, TypeError,
     "curr_node_idx must be an integer"),
])
def test_walk_refuses_broken_trees(make_walk, t, start, err, match):
    with pytest.raises(err, match=match):
        list(make_walk()(t, start, {}))


@WALKS
def test_seed_keys_name_features_only_as_the_walk_writes_them(make_walk):
    # "f00" and a number past any column count are kept as given, never met by a split.
    t = tree([0, -2, -2], [5, -2, -2], [1, -1, -1], [2, -1, -1], [0, 1, 2], [4, 2, 2])
    seed = {"f00": {"lb": 1, "ub": 2}, "f" + "9" * 25: {"lb": 3, "ub": 4}, "f1" + "0" * 17: {"lb": 5, "ub": 6}}
    left, right = list(make_walk()(t, 0, seed))
    assert left["splits"] == {**seed, "f0": {"ub": 5.0, "lb": -INF}}
    assert right["splits"] == {**seed, "f0": {"lb": 5.0, "ub": INF}}


# ---------------------------------------------------------------- tree detector

def reference_leaf_regions(det, X, Xt, trs, tes):
    f = det.fidx
    out = []
    for rule in det.rule_list:
        tr_in, te_in = np.ones(len(X), bool), np.ones(len(Xt), bool)
        for key, col in zip(["f0", "f1"], f):
            if key not in rule["splits"]:
                continue
            lb, ub = rule["splits"][key]["lb"], rule["splits"][key]["ub"]
            mx = Xt[:, col].max()
            cond = (lambda v: (v >= lb) & (v <= ub)) if ub == mx else (lambda v: (v >= lb) & (v < ub))
            tr_in &= cond(X[:, col])
            te_in &= cond(Xt[:, col])
        gap = tes[te_in].mean() - trs[tr_in].mean() if tr_in.any() and te_in.any() else 0
        assert rule["values"] == pytest.approx(gap, abs=1e-12)
        if det._sign * gap <= det._sign * det.threshold:
            out.append(gap)
    return sorted(out, key=lambda g: det._sign * g)


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"], ["X1", "X0"]])
def test_tree_leaf_regions(reg, fnames):
    model, X, y, Xt, yt = reg
    det = detector_on("TreeDetector", model, X, y, Xt, yt, fnames, min_support=20, threshold=0.02)
    trs, tes = (y - model.predict(X)) ** 2, (yt - model.predict(Xt)) ** 2
    gaps = reference_leaf_regions(det, X, Xt, trs, tes)
    assert [r["MSE"] for r in det.detected_region] == pytest.approx(gaps, abs=1e-12)
    keys = ["lb1", "ub1"] if len(fnames) == 1 else ["lb1", "lb2", "ub1", "ub2"]
    for r in det.detected_region:
        assert list(r) == keys + ["MSE", "Support"]
        for k, col in zip(["1", "2"], det.fidx):
            assert Xt[:, col].min() <= r["lb" + k] <= r["ub" + k] <= Xt[:, col].max()
    leaves = det.tree_estimator.get_n_leaves()
    assert len(det.rule_list) == leaves <= 8


def test_tree_without_split_covers_the_whole_range(reg, shown):
    # Fewer test rows than twice min_support: the surrogate tree is one leaf.
    model, X, y, Xt, yt = reg
    facade = fitted(model, X, y, Xt[:30], yt[:30], min_support=20)
    facade.diag.threshold = -1.0  # every gap passes
    rec = facade.diagnose_plot("X0")
    assert rec["rule_list"][0]["splits"] == {} and len(rec["rule_list"]) == 1
    [region] = facade.diag.detected_region
    assert region["lb1"] == Xt[:30, 0].min() and region["ub1"] == Xt[:30, 0].max()
    assert region["Support"] == 30
    assert gp.OverfitGraph.plot_overfit({"value": rec}, grid=50) is None
    ygrid = shown[-1].axes[0].lines[0].get_ydata()
    assert np.all(ygrid == rec["rule_list"][0]["values"])
    comp = gp.OverFitComp({"m": model})
    comp.fit(X, y, Xt[:30], yt[:30])
    data = comp.diagnose("X0")["data"]
    assert len(np.unique(data[:, 2].astype(float))) == 1


def test_tree_constant_column_and_two_features(reg):
    model, X, y, Xt, yt = reg
    Xt = Xt.copy()
    Xt[:, 1] = 0.5
    det = detector_on("TreeDetector", model, X, y, Xt, yt, ["X1", "X0"], threshold=-1.0, min_support=20)
    for r in det.detected_region:
        assert list(r)[:4] == ["lb1", "lb2", "ub1", "ub2"]
        assert r["lb1"] == r["ub1"] == 0.5


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]])
def test_tree_refuses_other_than_one_or_two_features(reg, fnames):
    model, X, y, Xt, yt = reg
    det = gp.TreeDetector(model)
    with pytest.raises(ValueError, match="^Only Support at most two slicing features.$"):
        det.fit(X, y, Xt, yt, fnames)
    assert hasattr(det, "score_diff") and not hasattr(det, "rule_list")


def test_tree_detector_constructor(reg):
    det = gp.TreeDetector(reg[0], None, "Underfit", 1.3, None, 2, 5, 17)
    assert det.max_depth == 5 and det.min_support == 17
    assert det.tree_estimator.max_depth == 5 and det.tree_estimator.min_samples_leaf == 17
    params = list(inspect.signature(gp.TreeDetector).parameters)
    assert params[5:8] == ["n_neighbors", "max_depth", "min_support"]
    assert issubclass(gp.TreeDetector, gp.BaseDetector) and issubclass(gp.HistogramDetector, gp.BaseDetector)
    assert gp.HistogramDetector.__doc__.startswith("Histogram based overfit")


def test_tree_detector_gives_one_table_for_one_input():
    # Two copies of one column: every split on one ties with the same split on the other.
    rng = np.random.default_rng(1)
    a = rng.integers(0, 8, (2, 600)).astype(float)
    x, xt = (np.column_stack([v, v]) for v in a)
    y, yt = a[0] + rng.normal(0, 0.1, 600), a[1] + rng.normal(0, 0.1, 600) + 2 * (a[1] >= 5)
    model = DummyRegressor().fit(x, y)
    tables = {gp.TreeDetector(model, min_support=20).fit(x, y, xt, yt, ["X0", "X1"]).to_csv() for _ in range(12)}
    assert len(tables) == 1


# ---------------------------------------------------------------- facades

def test_facade_settings_and_signatures(reg):
    model = reg[0]
    for cls, word in [(gp.OverFit, "overfit"), (gp.UnderFit, "underfit")]:
        f = cls(model)
        assert (f.feature_names, f.threshold_ratio, f.n_neighbors, f.method, f.n_bins, f.max_depth,
                f.min_support) == (None, 1.2, 1, "tree", 10, 3, 20)
        assert not hasattr(f, "diag")
        assert f"Detect {word} regions based on 1D or 2D features." in cls.__doc__
        assert "Example\n----------" in cls.__doc__
        f = cls(model, ["a"], 1.5, 2, "histogram", 7, 4, 9)
        assert (f.feature_names, f.threshold_ratio, f.n_neighbors, f.method, f.n_bins, f.max_depth,
                f.min_support) == (["a"], 1.5, 2, "histogram", 7, 4, 9)
    sig = inspect.signature(gp.OverFit.show)
    assert list(sig.parameters) == ["self", "feature_name0", "feature_name1", "feature_id0", "feature_id1",
                                    "figsize", "plot_response"]
    assert sig.parameters["figsize"].default == (6, 5)
    assert not isinstance(gp.UnderFit(model), gp.OverFit) and not isinstance(gp.OverFit(model), gp.UnderFit)
    # The comparison and the graph say what they are themselves.
    assert gp.OverFitComp.__doc__.startswith("The overfit gap curves of several models")
    assert "OverFit(" not in gp.OverFitComp.__doc__ and gp.OverfitGraph.__doc__.startswith("Static drawers")


@pytest.mark.parametrize("cls,mode,sign", [(gp.OverFit, "Overfit", -1), (gp.UnderFit, "Underfit", 1)])
@pytest.mark.parametrize("method,kind", [("tree", "TreeDetector"), ("histogram", "HistogramDetector")])
def test_facade_fit_builds_an_unfitted_detector(reg, cls, mode, sign, method, kind):
    model, X, y, Xt, yt = reg
    f = cls(model, feature_names=("a", "b", "c"), method=method, max_depth=4, min_support=11)
    assert f.fit(X, y, Xt, yt) is None
    assert f.feature_names == ["a", "b", "c"] and f.train_x is X and f.test_y is yt
    assert type(f.diag).__name__ == kind and f.diag.mode == mode and f.diag._sign == sign
    assert f.diag.feature_names is f.feature_names and not hasattr(f.diag, "fidx")
    assert f.diag.min_support == 11
    if method == "tree":
        assert f.diag.max_depth == 4 and f.diag.tree_estimator.min_samples_leaf == 11
    else:
        assert not hasattr(f.diag, "max_depth")


@pytest.mark.parametrize("method", ["Tree", "xgb", None])
def test_unknown_method_is_a_value_error_naming_the_keys(reg, method):
    model, X, y, Xt, yt = reg
    f = gp.OverFit(model, method=method)
    with pytest.raises(ValueError, match='"tree", "histogram"'):
        f.fit(X, y, Xt, yt)
    assert not hasattr(f, "diag") and not hasattr(f, "train_x")
    good = fitted(model, X, y, Xt, yt)
    old = good.diag
    good.method = "xgb"
    with pytest.raises(ValueError):
        good.fit(X[:10], y[:10], Xt, yt)
    assert good.diag is old and good.train_x is X
    comp = gp.OverFitComp({"m": model}, method="xgb")
    with pytest.raises(ValueError, match="accepted keys"):
        comp.fit(X, y, Xt, yt)


def test_default_names_come_from_train_columns_and_stay(reg):
    model, X, y, Xt, yt = reg
    f = fitted(model, X, y, Xt, yt)
    assert f.feature_names == ["X0", "X1", "X2"]
    f.fit(np.hstack([X, X]), y, np.hstack([Xt, Xt]), yt)
    assert f.feature_names == ["X0", "X1", "X2"]


def test_parse_params(reg):
    f = fitted(*reg)
    assert f.parse_params("X0", None, None, None) == ["X0"]
    assert f.parse_params("X0", None, 99, 1) == ["X0", "X1"]
    assert f.parse_params(None, "b", 2, 0) == ["X2", "b"]
    with pytest.raises(ValueError, match="^Please specify feature_name0 or feature_id0.$"):
        f.parse_params(None, "X1", None, 1)
    with pytest.raises(IndexError):
        f.parse_params(None, None, 7, None)
    with pytest.raises(TypeError):
        f.parse_params("X0", None, None)


@pytest.mark.parametrize("method", ["tree", "histogram"])
@pytest.mark.parametrize("data", ["reg", "clf"])
def test_queries_one_and_two_features(request, method, data):
    model, X, y, Xt, yt = request.getfixturevalue(data)
    f = fitted(model, X, y, Xt, yt, method=method)
    score = "MSE" if data == "reg" else "ACC"
    for args, fidx in [(("X0",), [0]), (("X0", "X1"), [0, 1])]:
        res = f.diagnose_result(*args)
        assert list(res) == ["params", "type", "score_name", "threshold", "data"]
        assert res["params"] == {"feature0": "X0", "feature1": args[1] if len(args) > 1 else None}
        assert res["type"] == "Overfit" and res["score_name"] == score
        assert res["data"] is f.output
        assert f.diag.fidx == fidx
        if isinstance(res["data"], str):
            assert res["data"] == "No Overfit regions detected."
        else:
            assert list(res["data"].columns[-5:]) == ["#Test", "#Train", f"test_{score}", f"train_{score}", "Gap"]
        rec = f.diagnose_plot(*args)
        assert list(rec)[0] == "detected_region_stats" and rec["fidx"] == fidx
        assert f.diagnose(*args) is f.diag
    thresholds = {f.diagnose_result("X0")["threshold"], f.diagnose_result(feature_id0=2)["threshold"]}
    assert len(thresholds) == 1


def test_regressor_overfit_finds_the_memorised_corner(reg):
    model, X, y, Xt, yt = reg
    for method in ["tree", "histogram"]:
        table = fitted(model, X, y, Xt, yt, method=method).diagnose_result("X0")["data"]
        assert isinstance(table, pd.DataFrame) and len(table) > 0
        assert (table["Gap"] >= 0).all() and table["Gap"].is_monotonic_decreasing


def test_underfit_without_regions_says_so(reg, shown, displayed):
    model, X, y, Xt, yt = reg
    f = fitted(model, X, y, Xt, yt, cls=gp.UnderFit)
    res = f.diagnose_result(feature_id0=1)
    assert res["type"] == "Underfit" and res["data"] == "No Underfit regions detected."
    assert res["params"] == {"feature0": None, "feature1": None}
    assert f.show("X1") is None
    assert shown == []
    [html] = displayed
    assert html.value == "<p class='notification info'>No Underfit regions detected.</p>"


def test_show_draws_the_detector_figure(reg, shown, displayed):
    f = fitted(*reg)
    assert f.show(feature_id0=0, figsize=(5, 4), plot_response=True) is None
    [fig] = shown
    assert tuple(fig.get_size_inches()) == (5, 4)
    assert displayed == [] and isinstance(f.output, pd.DataFrame)
    before = f.output
    with pytest.raises(ValueError, match="Please specify"):
        f.show(feature_name1="X1")
    assert f.output is before


def test_queries_need_a_detector(reg):
    model = reg[0]
    f = gp.OverFit(model)
    with pytest.raises(ValueError, match="Please specify"):
        f.diagnose()
    with pytest.raises(AttributeError):
        f.diagnose("X0")


def test_feature_names_that_are_not_strings(reg, shown):
    model, X, y, Xt, yt = reg
    f = fitted(model, X, y, Xt, yt, feature_names=[10, 20, 30])
    res = f.diagnose_result(10, 20)
    assert list(res["data"].columns[:4]) == ["[10", "10)", "[20", "20)"]
    gp.OverfitGraph.plot_overfit({"value": f.diagnose_plot(10)})
    assert shown[-1].axes[1].get_xlabel() == "10"
    f = fitted(model, X, y, Xt, yt, feature_names=[10, 20, 30], method="histogram")
    f.diagnose(20).global_visualize_deprecated()
    assert shown[-1].axes[0].get_xlabel() == "20"


# ---------------------------------------------------------------- printout

@pytest.mark.parametrize("kind,score,thr,line", [
    ("Overfit", "MSE", 0.0123456, "Overfit Regions cut-off at test - train MSE gap: 0.01235"),
    ("Underfit", "ACC", -0.0461538, "Underfit Regions cut-off at test - train ACC gap: -0.04615"),
    ("Overfit", "MSE", 1, "Overfit Regions cut-off at test - train MSE gap: 1.00000"),
    ("Overfit", "MSE", np.float64(0.3), "Overfit Regions cut-off at test - train MSE gap: 0.30000"),
])
def test_plot_result_line_then_table(capsys, displayed, kind, score, thr, line):
    table = pd.DataFrame({"a": [1]})
    res = {"params": {}, "type": kind, "score_name": score, "threshold": thr, "data": table}
    assert gp.OverfitGraph.plot_result({"key": "overfit_result", "value": res}) is None
    assert capsys.readouterr().out == line + "\n"
    assert displayed == [table]


def test_plot_result_with_the_sentence_shows_no_table(capsys, displayed):
    res = {"type": "Overfit", "score_name": "MSE", "threshold": 0.1, "data": "No Overfit regions detected."}
    gp.OverfitGraph.plot_result(diagnose_result={"value": res})
    assert capsys.readouterr().out.startswith("Overfit Regions cut-off")
    [html] = displayed
    assert html.value == ""
    with pytest.raises(KeyError):
        gp.OverfitGraph.plot_result({"value": {"type": "Overfit", "score_name": "MSE", "threshold": 0.1}})


# ---------------------------------------------------------------- gap figure

def record(x, rules, stats, fidx=(0,), gaps=None, threshold=0.5, sign=-1, mode="Overfit", n_bins=10,
           score_name="MSE"):
    x = np.asarray(x, float)
    x = x.reshape(-1, 1) if x.ndim == 1 else x
    return {"detected_region_stats": stats, "fidx": list(fidx), "rule_list": rules, "x": x,
            "y": np.arange(len(x), dtype=float), "threshold": threshold, "score_name": score_name, "_sign": sign,
            "n_bins": n_bins, "score_diff": np.zeros(len(x)) if gaps is None else np.asarray(gaps, float),
            "mode": mode, "feature_names": ["f%d" % i for i in range(x.shape[1])]}


def r1(lb, ub, v):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": v, "counts": 1}


def test_plot_overfit_without_regions_returns_the_sentence(shown):
    rec = record([0, 1], [], [], mode="Underfit")
    rec["rule_list"] = None
    assert gp.OverfitGraph.plot_overfit({"value": rec}) == "No Underfit regions detected."
    assert plt.get_fignums() == [] and shown == []


def test_plot_overfit_one_feature_curve_panels_and_labels(shown):
    x = [0, 1, 2, 3, 4, 4]
    gaps = [1.0, 0.0, 1.0, 0.5, 0.2, 0.9]
    stats = [{"lb1": 2.0, "ub1": 4.0, "Gap": 1.5}, {"lb1": 0.0, "ub1": 2.0, "Gap": 0.5}]
    rec = record(x, [r1(0, 2, 0.5), r1(2, 4, 1.5)], stats, gaps=gaps, threshold=0.5, n_bins=3)
    assert gp.OverfitGraph.plot_overfit({"value": rec}, grid=5) is None
    [fig] = shown
    assert tuple(fig.get_size_inches()) == (6, 6)
    ax_main, ax_bottom = fig.axes
    xs, ys = ax_main.lines[0].get_data()
    np.testing.assert_array_equal(xs, [0, 1, 2, 3, 4])
    np.testing.assert_array_equal(ys, [0.5, 0.5, 1.5, 1.5, 1.5])
    assert ax_main.get_ylabel() == "MSE Gap" and ax_main.get_title() == "Overfit Regions"
    assert ax_main.get_ylim() == pytest.approx((0.5 - 0.15 - 1e-4, 1.5 + 0.15 + 1e-4))
    assert [t.get_text() for t in ax_main.texts] == ["0", "1"]
    assert ax_main.texts[0].xy == pytest.approx((2 + 1.2 - 0.04, 1.5 + 0.05))
    assert ax_bottom.get_xlabel() == "f0" and ax_bottom.get_ylabel() == "Density"
    assert [t.get_text() for t in ax_bottom.get_legend().get_texts()] == ["Below threshold", "Above threshold"]
    light, dark = ax_bottom.containers
    assert len(light) == 3
    # bins [0,4/3), [4/3,8/3), [8/3,4]: detected shares 1/2, 1, 2/3
    np.testing.assert_allclose([b.get_height() for b in dark],
                               [h.get_height() * s for h, s in zip(light, [0.5, 1.0, 2 / 3])])
    assert ax_main.get_shared_x_axes().joined(ax_main, ax_bottom)


def test_plot_overfit_rule_closure_legend_and_response(shown):
    stats = [{"lb1": 0.0, "ub1": 4.0, "Gap": 1.0}]
    rec = record([0, 1, 2, 3, 4], [r1(0, 2, 0.5), r1(2, 3.9, 1.5)], stats, sign=1, threshold=-0.2)
    gp.OverfitGraph.plot_overfit({"value": rec}, figsize=(4, 4), grid=5, plot_response=True)
    fig = shown[-1]
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_ydata(), [0.5, 0.5, 1.5, 1.5, 0])
    legend = fig.axes[1].get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["Above threshold", "Below threshold"]
    ax2 = fig.axes[2]
    assert ax2.get_ylabel() == "Response Value" and ax2.yaxis.label.get_color() == "blue"
    assert ax2.lines[0].get_alpha() == 0.8


def test_plot_overfit_single_valued_feature(shown):
    rec = record([3, 3, 3], [r1(2.5, 3.5, 0.7)], [{"lb1": 3.0, "ub1": 3.0, "Gap": 0.7}])
    gp.OverfitGraph.plot_overfit({"value": rec}, grid=4)
    [bar] = shown[-1].axes[1].containers[0]
    assert bar.get_width() == 1.0


def test_plot_overfit_two_features_map_and_marginals(shown):
    x = np.column_stack([np.linspace(0, 10, 11), np.linspace(0, 1, 11)])
    stats = [{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 0.5, "Gap": 2.0},
             {"lb1": 5.0, "ub1": 10.0, "lb2": 0.5, "ub2": 1.0, "Gap": 1.0},
             {"lb1": 3.2, "ub1": 3.3, "lb2": 0.0, "ub2": 1.0, "Gap": 0.9}]
    rec = record(x, None, stats, fidx=(0, 1), gaps=np.linspace(0, 1, 11), threshold=0.5, n_bins=4)
    assert gp.OverfitGraph.plot_overfit({"value": rec}, grid=11, plot_response=True) is None
    fig = shown[-1]
    ax_main, ax_bottom, ax_left = fig.axes
    img = ax_main.images[0].get_array()
    assert img.shape == (11, 11)
    # top row is the largest second-feature point; columns run along the first feature
    assert img[10, 0] == 1 and img[10, 4] == 1 and img[10, 5] == -1 and img[5, 4] == -1
    assert img[0, 5] == 2 and img[0, 10] == 2 and img[5, 5] == 2
    # region 2 lies between grid points: it takes the nearest one and keeps its number
    assert (img[:, 3] == 3).all()
    assert [t.get_text() for t in ax_main.texts] == ["0", "1", "2"]
    assert ax_main.texts[2].xy == pytest.approx(((3 - 0.01 * 11) / 11, (5 - 0.015 * 11) / 11))
    assert ax_main.get_title() == "Overfit Regions"
    assert list(ax_main.images[0].get_extent()) == [0, 10, 0, 1]
    assert ax_bottom.get_xlabel() == "f0" and ax_left.get_ylabel() == "f1"
    assert len(ax_bottom.containers[0]) == 4 and len(ax_left.containers[0]) == 4
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)
    assert ax_left.get_shared_y_axes().joined(ax_left, ax_main)
    assert len(fig.axes) == 3  # no response axis


@pytest.mark.parametrize("grid,two", [(0, False), (-3, False), (1.5, False), (True, False), (10 ** 7 + 1, False),
                                      (4001, True), ("10", True)])
def test_plot_overfit_grid_is_validated(shown, grid, two):
    if two:
        rec = record(np.eye(3), None, [{"lb1": 0, "ub1": 1, "lb2": 0, "ub2": 1, "Gap": 1}], fidx=(0, 1))
    else:
        rec = record([0, 1, 2], [r1(0, 2, 1)], [{"lb1": 0, "ub1": 2, "Gap": 1}])
    with pytest.raises(ValueError, match="grid must be a positive integer"):
        gp.OverfitGraph.plot_overfit({"value": rec}, grid=grid)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("two", [False, True])
def test_plot_overfit_that_fails_midway_closes_its_figure(shown, two):
    if two:
        rec = record(np.eye(3), None, [{"lb1": 0, "ub1": 1, "lb2": 0, "ub2": 1, "Gap": 1}], fidx=(0, 1))
    else:
        rec = record([0, 1, 2], [r1(0, 2, 1)], [{"lb1": 0, "ub1": 2, "Gap": 1}])
    rec["score_diff"] = np.zeros(2)  # one gap short: the histogram panel refuses it
    with pytest.raises(ValueError, match="score_diff"):
        gp.OverfitGraph.plot_overfit({"value": rec}, grid=5)
    assert plt.get_fignums() == [] and shown == []


def test_plot_overfit_from_a_facade_record(reg, shown):
    f = fitted(*reg, method="histogram")
    for args in [("X0",), ("X0", "X1")]:
        rec = f.diagnose_plot(*args)
        assert gp.OverfitGraph.plot_overfit({"key": "overfit_plot", "value": rec}, figsize=(5, 5)) is None
    assert len(shown) == 2


# ---------------------------------------------------------------- comparison

def test_comparison_of_three_models(reg, shown):
    model, X, y, Xt, yt = reg
    models = {"deep": model, "d3": DecisionTreeRegressor(max_depth=3).fit(X, y),
              "d5": DecisionTreeRegressor(max_depth=5).fit(X, y)}
    comp = gp.OverFitComp(models, method="histogram")
    assert comp.fit(X, y, Xt, yt) is None
    assert list(comp.overfit_dict) == ["deep", "d3", "d5"]
    assert all(isinstance(f, gp.OverFit) and f.min_support == 20 for f in comp.overfit_dict.values())
    rec = comp.diagnose("X1")
    assert list(rec) == ["xlabel", "ylabel", "title", "data"]
    assert (rec["xlabel"], rec["ylabel"], rec["title"]) == ("X1", "MSE Gap", "Overfit Comparison")
    data = rec["data"]
    assert data.shape == (3000, 3) and data.dtype.kind == "U"
    assert list(data[::1000, 0]) == ["deep", "d3", "d5"]
    xs = data[:1000, 1].astype(float)
    np.testing.assert_array_equal(xs, np.linspace(Xt[:, 1].min(), Xt[:, 1].max(), 1000))
    # each curve is the model's rules painted on the grid
    d3 = comp.overfit_dict["d3"].diagnose_plot("X1")
    last = d3["rule_list"]
    expected = np.zeros(1000)
    for r in last:
        lb, ub = r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"]
        expected[(xs >= lb) & ((xs <= ub) if ub == Xt[:, 1].max() else (xs < ub))] = r["values"]
    np.testing.assert_allclose(data[1000:2000, 2].astype(float), expected, rtol=1e-12)
    assert gp.OverfitGraph.plot_overfit_comp({"value": rec}) is None
    fig = shown[-1]
    assert tuple(fig.get_size_inches()) == (8, 12)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("X1", "MSE Gap", "Overfit Comparison")
    assert len(ax.get_legend().get_texts()) == 3


@pytest.mark.parametrize("where, step", [(gp.sns, "lineplot"), (gp.plt, "xlabel"), (gp.plt, "tight_layout")],
                         ids=["lineplot", "xlabel", "tight_layout"])
def test_comparison_figure_that_fails_closes_it(where, step, shown, monkeypatch):
    rec = {"xlabel": "X1", "ylabel": "MSE Gap", "title": "Overfit Comparison",
           "data": np.array([["a", "0.0", "0.1"], ["a", "1.0", "0.2"], ["b", "0.0", "0.3"], ["b", "1.0", "0.0"]])}
    plt.figure()  # someone else's figure stays
    before = plt.get_fignums()

    def broken(*args, **kwargs):
        raise RuntimeError("drawing failed")

    monkeypatch.setattr(where, step, broken)
    with pytest.raises(RuntimeError, match="drawing failed"):
        gp.OverfitGraph.plot_overfit_comp({"value": rec})
    assert plt.get_fignums() == before and shown == []


def test_comparison_with_per_model_data(reg):
    model, X, y, Xt, yt = reg
    comp = gp.OverFitComp({"a": model, "b": model}, method="tree")
    comp.fit({"a": X, "b": X[:400]}, {"a": y, "b": y[:400]}, {"a": Xt, "b": Xt[:300]}, {"a": yt, "b": yt[:300]})
    data = comp.diagnose("X0")["data"]
    assert float(data[1000, 1]) == Xt[:300, 0].min() and float(data[-1, 1]) == Xt[:300, 0].max()
    with pytest.raises(ValueError, match="Please specify"):
        comp.diagnose()
    with pytest.raises(KeyError):
        comp.fit({"a": X}, {"a": y}, {"a": Xt}, {"a": yt})
    assert list(comp.overfit_dict) == ["a"]


# ---------------------------------------------------------------- deprecated figure

def test_deprecated_figure_one_feature(reg, shown):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], min_support=5, threshold=0.05)
    det.threshold = float(np.median([r["values"] for r in det.rule_list]))
    det.fit(X, y, Xt, yt, ["X0"])
    assert det.detected_region_stats
    assert det.global_visualize_deprecated(figsize=(4, 3), grid=7, plot_response=True) is None
    ax = shown[-1].axes[0]
    red = [p.get_facecolor()[:3] == (1, 0, 0) for p in ax.patches]
    assert any(red) and not all(red)
    assert ax.get_ylabel() == "Counts" and ax.get_title() == "Overfit Regions"
    # a region bound that is no edge of the search is refused, as the slicers refuse it
    det.detected_region_stats = [{"lb1": 0.123456, "ub1": 0.5}]
    drawn = len(shown)
    with pytest.raises(ValueError, match=r"^the Overfit region \[0.123456, 0.5\] of 'X0' does not fit the bins"):
        det.global_visualize_deprecated()
    assert len(shown) == drawn
    det.detected_region_stats = []
    det.mode = "Underfit"
    assert det.global_visualize_deprecated() == "No Underfit regions detected."


def test_deprecated_figure_that_fails_closes_it(reg, shown):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0"], min_support=5, threshold=0.05)
    det.detected_region_stats = [{"lb1": 0.0, "ub1": 1.0}]
    det.bins1d = np.array([0.0])
    with pytest.raises(ValueError, match="bins1d"):
        det.global_visualize_deprecated()
    assert plt.get_fignums() == [] and shown == []


def test_deprecated_figure_two_features(reg, shown):
    model, X, y, Xt, yt = reg
    det = detector_on("HistogramDetector", model, X, y, Xt, yt, ["X0", "X1"], min_support=5, threshold=0.05)
    det.detected_region_stats = [{"lb1": det.bins1d[1], "ub1": det.bins1d[2], "lb2q": 25.0, "ub2q": 75.0}]
    det.global_visualize_deprecated()
    ax = shown[-1].axes[0]
    band = ax.collections[-1].get_paths()[0].vertices
    support = det.bin_stats[1]["support"]
    assert band[:, 1].min() == pytest.approx(0.25 * support) and band[:, 1].max() == pytest.approx(0.75 * support)
    assert ax.get_ylabel() == "" and ax.get_xlabel() == "X0"


@pytest.mark.filterwarnings("ignore:X has feature names")
@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_pandas_inputs_are_taken_by_position(reg, method):
    model, X, y, Xt, yt = reg
    cols = ["X0", "X1", "X2"]
    frames = (pd.DataFrame(X, columns=cols, index=np.arange(len(X)) + 500), pd.Series(y, index=np.arange(len(y)) * 3),
              pd.DataFrame(Xt, columns=cols, index=np.arange(len(Xt))[::-1]), pd.Series(yt))
    plain = fitted(model, X, y, Xt, yt, method=method).diagnose_result("X0", "X1")["data"]
    framed = fitted(model, *frames, method=method).diagnose_result("X0", "X1")["data"]
    pd.testing.assert_frame_equal(plain, framed)


def test_signatures_for_notebooks():
    assert str(inspect.signature(gp.OverFit)) == ("(estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, "
                                                  "method='tree', n_bins=10, max_depth=3, min_support=20)")
    assert str(inspect.signature(gp.OverFitComp.diagnose)) == "(self, feature_name0=None)"
    assert str(inspect.signature(gp.OverfitGraph.plot_overfit)) == ("(diagnose_result, figsize=(6, 6), grid=1000, "
                                                                    "plot_response=False)")
    assert str(inspect.signature(gp.HistogramDetector._fit1d)) == (
        "(self, train_xx, test_xx, train_score, test_score, lb1=None, ub1=None, lb2=None, ub2=None)")


# ---------------------------------------------------------------- frames read by column name

@pytest.mark.parametrize("facade", [gp.OverFit, gp.UnderFit])
@pytest.mark.parametrize("method", ["tree", "histogram"])
@pytest.mark.parametrize("features", [("X2",), ("X2", "X0")], ids=str)
def test_a_test_frame_in_another_column_order_is_read_by_name(reg, facade, method, features):
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline

    _, X, y, Xt, yt = reg
    names = ["X0", "X1", "X2"]
    x, xt = pd.DataFrame(X, columns=names), pd.DataFrame(Xt, columns=names)
    # Along X2 the training rows hold a step the test rows miss (overfit), and noise the
    # test rows lack (underfit).
    noise = np.random.default_rng(8).normal(scale=1.5, size=len(y))
    y = y + 2 * (X[:, 2] > 0.5) + noise * (X[:, 2] < -0.5)
    model = make_pipeline(ColumnTransformer([("by name", "passthrough", names)]),
                          DecisionTreeRegressor(max_depth=5, min_samples_leaf=20, random_state=0)).fit(x, y)

    def detected(test_x):
        o = facade(model, feature_names=names, method=method, min_support=20)
        o.fit(x, y, test_x, yt)
        return o.diagnose_result(*features)["data"], o

    got, o = detected(xt[["X2", "X0", "X1"]])
    want, _ = detected(xt)
    assert not isinstance(want, str)
    pd.testing.assert_frame_equal(got, want)
    # the test rows of each region are counted on the named columns, as numpy counts them
    for st in o.diag.detected_region_stats:
        sides = []
        for k, f in enumerate(features):
            v, lb, ub = xt[f].to_numpy(), st[f"lb{k + 1}"], st[f"ub{k + 1}"]
            sides.append([(v >= lb) & (v < ub), (v >= lb) & (v <= ub)])
        assert st["#Test"] in {np.logical_and.reduce(c).sum() for c in itertools.product(*sides)}


# ------------------------------------------------------- curves where rows are few or missing

def three_test_rows():
    rng = np.random.default_rng(5)
    X = rng.uniform(0, 10, (300, 2))
    y = np.sin(X[:, 0]) + 0.2 * rng.normal(size=300)
    Xt = np.array([[0.5, 1.0], [4.0, 2.0], [9.5, 3.0]])
    yt = np.sin(Xt[:, 0]) + 1.0
    models = {"deep": DecisionTreeRegressor(max_depth=10, random_state=0).fit(X, y),
              "d2": DecisionTreeRegressor(max_depth=2, random_state=0).fit(X, y)}
    return models, X, y, Xt, yt


@pytest.mark.parametrize("method", ["histogram", "tree"])
def test_comparison_curve_on_three_test_rows_is_each_bins_own_gap_and_a_gap_without_rows(method, shown):
    models, X, y, Xt, yt = three_test_rows()
    comp = gp.OverFitComp(models, method=method)
    comp.fit(X, y, Xt, yt)
    data = comp.diagnose("X0")["data"]
    for name in models:
        rows = data[data[:, 0] == name]
        xs, gaps = rows[:, 1].astype(float), rows[:, 2].astype(float)
        rec = comp.overfit_dict[name].diagnose_plot("X0")
        # Each grid point takes the rule over it; a rule whose box holds no test row, or no
        # gap, leaves a hole in the line; no point is a 0 made up for want of rows.
        expect = np.full(len(xs), np.nan)
        top = Xt[:, 0].max()
        for r in rec["rule_list"]:
            lb, ub = r["splits"].get("f0", {"lb": -np.inf, "ub": np.inf}).values()
            at = (xs >= lb) & ((xs <= ub) if ub == top else (xs < ub))
            scored = r["counts"] > 0 and not (type(r["values"]) is int and r["values"] == 0)
            expect[at] = r["values"] if scored else np.nan
        np.testing.assert_allclose(gaps, expect, rtol=1e-12)
        assert np.isfinite(gaps).any() and not (gaps[np.isfinite(gaps)] == 0).all()
    gp.OverfitGraph.plot_overfit_comp({"value": comp.diagnose("X0")})
    lines = [ln for ln in shown[-1].axes[0].get_lines() if len(ln.get_xdata())]
    # Each model's line holds its own points, NaN where the curve holds no gap.
    assert len(lines) == len(models)
    for ln, name in zip(lines, models):
        rows = data[data[:, 0] == name]
        np.testing.assert_array_equal(np.asarray(ln.get_ydata(), float), rows[:, 2].astype(float))


def test_comparison_draws_the_missing_cell_in_its_band(gappy_sliced, shown):
    model, X, y, Xt, yt = gappy_sliced
    yt = yt + 2.0 * np.isnan(Xt[:, 0])  # the test rows missing X0 are where the model is worst
    models = {"hgb": model, "d3": DecisionTreeRegressor(max_depth=3, random_state=0).fit(X, y)}
    comp = gp.OverFitComp(models, method="histogram")
    comp.fit(X, y, Xt, yt)
    rec = comp.diagnose("X0")
    data = rec["data"]
    for name in models:
        stats = comp.overfit_dict[name].diag.detected_region_stats
        cell = [r for r in stats if np.isnan(r["lb1"])]
        at = (data[:, 0] == name) & np.isnan(data[:, 1].astype(float))
        assert at.sum() == len(cell) == 1
        assert float(data[at, 2][0]) == pytest.approx(cell[0]["Gap"])
    gp.OverfitGraph.plot_overfit_comp({"value": rec})
    ax = shown[-1].axes[0]
    assert "(missing)" in [t.get_text() for t in ax.texts]
    present = data[:, 1].astype(float)
    assert ax.get_xlim()[1] > np.nanmax(present) + 0.1 * (np.nanmax(present) - np.nanmin(present))


# ---- a searched feature with gaps on one side only -------------------------------------------

@pytest.mark.parametrize("method", ["tree", "histogram"])
@pytest.mark.parametrize("make", [gp.OverFit, gp.UnderFit])
def test_no_training_row_holding_the_searched_feature_is_refused_in_our_words(gappy_sliced, method, make):
    model, X, y, Xt, yt = gappy_sliced
    empty = X.copy()
    empty[:, 1] = np.nan
    facade = make(model, method=method)
    facade.fit(empty, y, Xt, yt)
    with pytest.raises(ValueError) as info:
        facade.diagnose_result("X1")
    assert str(info.value) == ("no training row holds every slicing feature (train_x column 1 ('X1')): a test row's "
                               "gap is measured against the nearest training rows holding them, and there are none")


@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_test_rows_missing_a_feature_every_training_row_holds_are_a_cell_that_says_it_has_no_training_rows(
        gappy_sliced, method):
    model, X, y, Xt, yt = gappy_sliced
    full = np.where(np.isnan(X), 0.0, X)  # every training row holds X0; 20% of test rows miss it
    facade = gp.OverFit(model, method=method, threshold_ratio=1.0, min_support=10)
    facade.fit(full, y, Xt, yt)
    table = facade.diagnose_result("X0")["data"]
    cell = table[np.isnan(table["[X0"])]
    missing = np.isnan(Xt[:, 0])
    assert len(cell) == 1 and cell["#Test"].item() == missing.sum() and cell["#Train"].item() == 0
    te = (yt[missing] - model.predict(Xt[missing])) ** 2
    np.testing.assert_allclose(cell["test_MSE"].item(), te.mean(), rtol=1e-12)
    assert np.isnan(cell["train_MSE"].item()) and np.isnan(cell["Gap"].item())
    shown = table.to_string()
    assert "(missing)" in shown and shown.count("no training rows") == 2
    # the regions of the rows holding X0 are those of the tables without the others
    held = ~missing
    want = gp.OverFit(model, method=method, threshold_ratio=1.0, min_support=10)
    want.fit(full, y, Xt[held], yt[held])
    present = want.diagnose_result("X0")["data"]
    pd.testing.assert_frame_equal(table[~np.isnan(table["[X0"])].reset_index(drop=True),
                                  present.reset_index(drop=True))


@pytest.mark.parametrize("make", [gp.OverFit, gp.UnderFit, fs.WeakSpot])
def test_column_names_of_mixed_kinds_are_refused_naming_them(make):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(80, 3))
    frame = pd.DataFrame(x, columns=[0, "b", "c"])
    model = LinearRegression().fit(x, x[:, 0])
    with pytest.raises(ValueError) as info:
        make(model, feature_names=[0, "b", "c"]).fit(frame, x[:, 0], frame, x[:, 0])
    assert str(info.value) == ("train_x has column names of mixed kinds (int and str); the model reads a frame's "
                               "names only when all are text: name every column with text, e.g. train_x.columns = "
                               "train_x.columns.astype(str)")
