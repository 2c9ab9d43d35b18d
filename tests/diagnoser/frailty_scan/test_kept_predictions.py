"""A WeakSpot fit keeps its queries' predictions only while the tables and the model are
as they were: a change made in place is found on the next query, which then answers as a
freshly fitted facade does."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

METHODS = ["histogram", "tree", "xgb", "hdr"]


def _sides(seed=3, n=600):
    rng = np.random.default_rng(seed)

    def side():
        x = rng.uniform(0, 1, (n, 3))
        y = x[:, 0] + 3 * np.sin(6 * x[:, 1]) + rng.normal(0, 0.2, n)
        return x, y

    return side(), side()


def _answers(ws):
    out = []
    for features in (("X1",), ("X0", "X1")):
        res = ws.diagnose_result(*features)
        out.append((res["threshold"], res["data"]))
    return out


def _assert_same(got, want):
    for (t1, d1), (t2, d2) in zip(got, want):
        assert t1 == t2
        if isinstance(d2, str):
            assert d1 == d2
        else:
            pd.testing.assert_frame_equal(d1, d2)


def _fresh(model, method, *tables):
    ws = fs.WeakSpot(model, method=method, n_estimators=5)
    ws.fit(*tables, use_test=True)
    return _answers(ws)


@pytest.mark.parametrize("method", METHODS)
def test_a_model_refitted_in_place(method):
    (x, y), (xt, yt) = _sides()
    model = Ridge(alpha=1e-3).fit(x, y)
    ws = fs.WeakSpot(model, method=method, n_estimators=5)
    ws.fit(x, y, xt, yt, use_test=True)
    before = _answers(ws)
    model.set_params(alpha=300.0).fit(x[:100], y[:100])
    got = _answers(ws)
    _assert_same(got, _fresh(model, method, x, y, xt, yt))
    assert got[0][0] != before[0][0]  # the cut-off is the new model's


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("change", ["numpy test column", "pandas loc", "gained rows", "response"])
def test_tables_changed_in_place(method, change):
    (x, y), (xt, yt) = _sides()
    model = Ridge(alpha=1e-3).fit(x, y)
    if change in ("pandas loc", "gained rows"):
        x, xt = (pd.DataFrame(t, columns=["X0", "X1", "X2"]) for t in (x, xt))
        y, yt = pd.Series(y), pd.Series(yt)
        model = Ridge(alpha=1e-3).fit(x, y)
    ws = fs.WeakSpot(model, method=method, n_estimators=5)
    ws.fit(x, y, xt, yt, use_test=change != "gained rows")
    ws.diagnose_result("X1")
    if change == "numpy test column":
        xt[:, 1] = np.random.default_rng(9).uniform(0, 1, len(xt))
    elif change == "pandas loc":
        xt.loc[xt["X1"] > 0.5, "X1"] = 0.0
    elif change == "gained rows":
        for i in range(40):
            x.loc[len(x)] = [0.5, 0.25 + i / 200, 0.5]
            y.loc[len(y)] = 10.0
    else:
        yt[xt[:, 1] < 0.3] += 5
    got = []
    for features in (("X1",), ("X0", "X1")):
        res = ws.diagnose_result(*features)
        got.append((res["threshold"], res["data"]))
    ws2 = fs.WeakSpot(model, method=method, n_estimators=5)
    ws2.fit(x, y, xt, yt, use_test=change != "gained rows")
    _assert_same(got, _answers(ws2))


class CountingRidge(Ridge):
    """A model whose predict counts its calls and rows on itself."""

    def predict(self, X):
        self.calls_ = getattr(self, "calls_", [])
        self.calls_.append(len(X))
        return super().predict(X)


def test_unchanged_queries_predict_nothing_again_though_predict_counts():
    (x, y), (xt, yt) = _sides()
    model = CountingRidge(alpha=1e-3).fit(x, y)
    ws = fs.WeakSpot(model, method="histogram")
    ws.fit(x, y, xt, yt, use_test=True)
    first = ws.diagnose_result("X1")["data"]
    made = len(model.calls_)
    pd.testing.assert_frame_equal(ws.diagnose_result("X1")["data"], first)
    assert len(model.calls_) == made


def test_a_model_that_cannot_be_pickled_keeps_no_predictions():
    (x, y), (xt, yt) = _sides()
    model = Ridge(alpha=1e-3).fit(x, y)
    calls = []
    inner = model.predict
    model.predict = lambda rows: calls.append(len(rows)) or inner(rows)
    ws = fs.WeakSpot(model, method="histogram")
    ws.fit(x, y, xt, yt, use_test=True)
    first = ws.diagnose_result("X1")["data"]
    calls.clear()
    pd.testing.assert_frame_equal(ws.diagnose_result("X1")["data"], first)
    assert calls[0] == len(xt)  # the searched side predicted afresh


def test_the_desks_view_after_the_registered_model_is_refitted_in_place(monkeypatch):
    from orvex.workflow import experiment
    from orvex.workflow.checkup_desk import CheckupDesk
    import orvex.workflow.checkup_desk as cd

    (x, y), _ = _sides(n=800)
    frame = pd.DataFrame(x, columns=["a", "b", "c"]).assign(y=y)
    data = experiment.DataSet(frame, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    model = Ridge(alpha=1e-3).fit(data.x, data.y)
    exp.register_model(model, "ridge")
    monkeypatch.setattr(cd, "display", lambda *a, **k: None)
    desk = CheckupDesk(exp, "ridge")
    desk.weakspot("b", None, "histogram", 1.1, 20, 10, True)
    before = desk.weakspot_result(return_data=True)
    cut_before = desk.weakspot_obj.diag.threshold
    model.set_params(alpha=500.0).fit(data.x[:50], data.y[:50])
    after = desk.weakspot_result(return_data=True)
    ws = desk.weakspot_obj
    fresh = fs.WeakSpot(model, feature_names=["a", "b", "c"], method="histogram", threshold_ratio=1.1,
                        min_support=20, n_bins=10)
    fresh.fit(ws.train_x, ws.train_y, ws.test_x, ws.test_y, use_test=True)
    expected = fresh.diagnose_result("b")
    assert ws.diag.threshold == expected["threshold"] != cut_before
    pd.testing.assert_frame_equal(after, expected["data"])
    assert not before.equals(after)


@pytest.mark.parametrize("method", ["histogram", "tree"])
def test_a_table_changed_between_fit_and_the_first_query(method):
    (x, y), (xt, yt) = _sides()
    model = Ridge(alpha=1e-3).fit(x, y)
    ws = fs.WeakSpot(model, method=method, n_estimators=5)
    ws.fit(x, y, xt, yt, use_test=True)
    yt[xt[:, 1] > 0.6] -= 4
    got = _answers(ws)
    _assert_same(got, _fresh(model, method, x, y, xt, yt))
    _assert_same(_answers(ws), got)  # and again, unchanged since
