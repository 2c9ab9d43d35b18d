"""The diagnosis board's WeakSpot tab on a frame whose feature is 10% missing, with a
gradient-boosting model that takes missing values: driven headless through its widgets."""
import ipywidgets
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor
from threadpoolctl import threadpool_limits

import orvex.dashboard.checkup_board as cb
from orvex.dashboard.checkup_board import CheckupBoard
from orvex.workflow.experiment import DataSet, Experiment


@pytest.fixture(scope="module")
def gappy_experiment():
    rng = np.random.default_rng(0)
    n = 1500
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)})
    frame["target"] = frame.a + frame.b ** 2 + rng.normal(0, 0.3, n)
    frame.loc[rng.random(n) < 0.1, "a"] = np.nan
    exp = Experiment(DataSet(frame, "target"), test_ratio=0.3, random_state=0)
    x, y = exp.data.x, exp.data.y
    with threadpool_limits(1):  # the machine's cores are shared
        exp.register_model(HistGradientBoostingRegressor(max_iter=30).fit(x[exp.tr_idx], y[exp.tr_idx]), "hgb")
    return exp


def walk(w):
    yield w
    for c in getattr(w, "children", ()):
        yield from walk(c)


def shown_in(record, root):
    entries = [e for w in walk(root) if type(w) is ipywidgets.Output for e in record[w]]
    tables = [v for k, v in entries if k == "display" and isinstance(v, pd.DataFrame)]
    texts = [str(getattr(v, "value", v)) for k, v in entries if k in ("display", "print")]
    return [k for k, _ in entries].count("show"), tables, texts


def test_weakspot_tab_slices_a_partly_missing_feature(gappy_experiment, output_record):
    with threadpool_limits(1):
        # the tab as the frame builds it, for the chosen model
        board = CheckupBoard(gappy_experiment)
        board.model = "hgb"
        pipe = gappy_experiment.registered_pipeline["hgb"]
        board.feature_lis = pipe.get_feature_names()
        board.all_feature_lis = [pipe.target_name + "_predict", pipe.target_name] + board.feature_lis
        board.checkup_desk = cb.CheckupDesk(experiment=gappy_experiment, model="hgb")
        tab = board.weakspot_panel()
        controls = tab.children[0].children
        feature1, method = controls[1].children
        feature2 = controls[4].children[0]
        for f1, f2, approach in [("a", "None", "Histogram slicing"), ("a", "b", "Tree slicing"),
                                 ("b", "a", "Ensemble slicing")]:
            feature1.value, feature2.value, method.value = f1, f2, approach
            shows, tables, texts = shown_in(output_record, tab)
            assert not [t for t in texts if "Error" in t or "not finite" in t or "warn" in t]
            assert shows >= 1 and tables, (f1, f2, approach)
            table = tables[-1]
            missing = table[table["[a"].isna()]
            # the rows missing a sit in one cell of their own, shown as missing
            assert len(missing) <= (1 if f2 == "None" else 2)
            if len(missing):
                assert "(missing)" in repr(table)
        static = board.weakspot_static_panel("a", None, "histogram", 1.0, 20, 10, True)
        shows, tables, texts = shown_in(output_record, static)
        assert shows == 1 and tables and not [t for t in texts if "Error" in t or "warn" in t]
