"""The cut-off a slicer's first fit sets is kept for later fits only while the model is the one
it was computed with: a model refitted in place or swapped gets the cut-off, and the regions, a
fresh slicer gives."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression

from orvex.diagnoser import frailty_scan as fs

pytestmark = pytest.mark.native

SLICERS = {
    "histogram": lambda m: fs.HistogramSlicing(m, min_support=5, n_bins=10),
    "tree": lambda m: fs.TreeSlicing(m, min_support=5),
    "hdr": lambda m: fs.HDRSlicing(m, min_support=5),
    "xgb": lambda m: fs.EnsembleTreeSlicing(m, min_support=5, n_estimators=5),
}


def untidy(n=600, seed=0):
    """Column a misses every 17th value; the test half's columns come in another order."""
    rng = np.random.RandomState(seed)
    a = rng.randn(n)
    a[::17] = np.nan
    b = rng.randn(n)
    x = pd.DataFrame({"a": a, "b": b})
    y = pd.Series(2 * b + rng.randn(n) * (0.2 + np.abs(np.nan_to_num(a))), name="y")
    h = n // 2
    return x.iloc[:h], y.iloc[:h], x.iloc[h:][["b", "a"]], y.iloc[h:]


def fitted(max_iter=20):
    trx, trY, _, _ = untidy()
    return HistGradientBoostingRegressor(max_iter=max_iter, random_state=0).fit(trx, trY)


def same(got, expected):
    if isinstance(expected, str):
        assert got == expected
    else:
        pd.testing.assert_frame_equal(pd.DataFrame(got), pd.DataFrame(expected))


@pytest.mark.parametrize("kind", list(SLICERS))
def test_a_model_refitted_in_place_gets_the_cut_off_of_a_fresh_slicer(kind):
    tables = untidy()
    model = fitted()
    s = SLICERS[kind](model)
    s.fit(*tables, ["a"])
    first = s.threshold
    model.set_params(max_iter=10).fit(tables[0], tables[1])
    got = s.fit(*tables, ["a"])
    fresh = SLICERS[kind](model)
    expected = fresh.fit(*tables, ["a"])
    assert s.threshold == fresh.threshold != first
    same(got, expected)


def test_a_swapped_model_gets_a_fresh_cut_off_and_an_unchanged_one_keeps_the_first():
    trx, trY, tex, teY = untidy()
    model = fitted()
    s = fs.HistogramSlicing(model, min_support=5)
    s.fit(trx, trY, tex, teY, ["a"])
    first = s.threshold
    # The same model on other rows: the first fit's cut-off stays.
    s.fit(trx[:150], trY[:150] * 10, tex[:150], teY[:150] * 10, ["b"])
    assert s.threshold == first
    s.estimator = LinearRegression().fit(trx.fillna(0), trY)
    s.fit(trx.fillna(0), trY, tex.fillna(0), teY, ["b"])
    fresh = fs.HistogramSlicing(s.estimator, min_support=5)
    fresh.fit(trx.fillna(0), trY, tex.fillna(0), teY, ["b"])
    assert s.threshold == fresh.threshold != first


def test_a_cut_off_the_user_gave_stays_when_the_model_is_refitted():
    tables = untidy()
    model = fitted()
    s = fs.HistogramSlicing(model, min_support=5)
    s.fit(*tables, ["a"])
    s.threshold = 0.5  # set by hand: the user's
    model.set_params(max_iter=10).fit(tables[0], tables[1])
    s.fit(*tables, ["a"])
    assert s.threshold == 0.5
    given = fs.HistogramSlicing(model, min_support=5, threshold=0.7)
    given.fit(*tables, ["a"])
    model.set_params(max_iter=5).fit(tables[0], tables[1])
    given.fit(*tables, ["a"])
    assert given.threshold == 0.7


def test_weakspot_shares_the_mend():
    tables = untidy()
    model = fitted()
    ws = fs.WeakSpot(model, method="histogram", min_support=5)
    ws.fit(*tables)
    first = ws.diagnose_result("a")
    model.set_params(max_iter=10).fit(tables[0], tables[1])
    got = ws.diagnose_result("a")
    fresh = fs.WeakSpot(model, method="histogram", min_support=5)
    fresh.fit(*tables)
    expected = fresh.diagnose_result("a")
    assert got["threshold"] == expected["threshold"] != first["threshold"]
    same(got["data"], expected["data"])
