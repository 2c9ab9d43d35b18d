"""A model that fits its rows exactly: its squared errors are 0 up to rounding, the cut-off is 0,
and no region is weak against it (said where the cut-off is printed)."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from orvex.diagnoser import frailty_scan as fs

pytestmark = pytest.mark.native

SENTENCE = "The model's errors are 0 up to rounding: no region is weak against a cut-off of 0."


def exact(kind, n=400, seed=0):
    """Training rows the model fits exactly; the tree's table misses values of a, the test half's
    columns come in another order."""
    rng = np.random.RandomState(seed)
    x = pd.DataFrame({"a": rng.rand(n) * 1e3, "b": rng.rand(n)})
    y = pd.Series(3 * x["a"] - 2e3 * x["b"] + 1, name="y")
    if kind == "tree":
        x.loc[::17, "a"] = np.nan
        model = DecisionTreeRegressor(random_state=0).fit(x, y)
    else:
        model = LinearRegression().fit(x, y)
    h = n // 2
    return model, (x.iloc[:h], y.iloc[:h], x.iloc[h:][["b", "a"]], y.iloc[h:])


SLICERS = {
    "histogram": lambda m: fs.HistogramSlicing(m, min_support=5),
    "tree": lambda m: fs.TreeSlicing(m, min_support=5),
    "hdr": lambda m: fs.HDRSlicing(m, min_support=5),
    "xgb": lambda m: fs.EnsembleTreeSlicing(m, min_support=5, n_estimators=5),
}


@pytest.mark.parametrize("model_kind", ["tree", "linear"])
@pytest.mark.parametrize("slicer", list(SLICERS))
def test_an_exact_fit_has_a_cut_off_of_0_and_no_weak_region(model_kind, slicer):
    model, tables = exact(model_kind)
    s = SLICERS[slicer](model)
    for features in (["a"], ["b", "a"]):
        assert s.fit(*tables, features, use_test=False) == "No weak regions detected."
        assert s.threshold == 0 and s.weak_region == [] and s.weak_region_stats == []
    assert s.global_visualize() == "No weak regions detected."


def test_the_cut_off_printed_says_why_no_region_is_weak(capsys):
    model, tables = exact("linear")
    ws = fs.WeakSpot(model, method="histogram", min_support=5)
    ws.fit(*tables, use_test=False)
    result = ws.diagnose_result("a")
    assert result["threshold"] == 0
    fs.WeakspotGraph.plot_result(result)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Weak Regions cut-off at MSE: 0.00000"
    assert out[1] == SENTENCE


def test_a_small_error_that_is_not_rounding_stays_a_value():
    model, (trx, trY, tex, teY) = exact("linear")
    noisy = trY + np.where(trx["b"] > 0.7, 0.1, 0.0)  # an error of 3e-5 of the scale
    s = fs.HistogramSlicing(model, min_support=5)
    table = s.fit(trx, noisy, tex, teY, ["b"], use_test=False)
    assert s.threshold > 0 and len(table) >= 1
