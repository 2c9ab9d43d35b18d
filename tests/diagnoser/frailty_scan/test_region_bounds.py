"""Region bounds on whole-valued features (a rating 0..4): every weak-spot map paints the rows
its table holds, whichever path draws it, and the tables say which upper bounds are closed."""
import pickle

import matplotlib
import matplotlib.pylab
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class WeakAt(RegressorMixin, BaseEstimator):
    """Exact (up to the noise of y) except at the given ratings."""

    def __init__(self, ratings=(3,)):
        self.ratings = ratings

    def fit(self, x, y):
        self.fitted_ = True
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        return x[:, 0] + sum((3.0 - 0.5 * k) * (x[:, 0] == r) for k, r in enumerate(self.ratings))


def rated_frame(seed=0, n=3000):
    rng = np.random.default_rng(seed)
    rating = rng.integers(0, 5, n).astype(float)
    flag = rng.integers(0, 2, n).astype(float)
    return pd.DataFrame({"rating": rating, "flag": flag, "noise": rng.normal(size=n),
                         "target": rating + rng.normal(0, 1, n)})


def sides(frame):
    x = frame[["rating", "flag", "noise"]].to_numpy()
    y = frame["target"].to_numpy()
    half = len(y) // 2
    return x[:half], y[:half], x[half:], y[half:]


@pytest.fixture
def shown_maps(monkeypatch):
    """The region maps of the figures shown (the image of each figure's map panel)."""
    maps = []

    def show(*args, **kwargs):
        for ax in plt.gcf().axes:
            if ax.images:
                maps.append(np.asarray(ax.images[0].get_array()))

    monkeypatch.setattr(plt, "show", show)
    monkeypatch.setattr(matplotlib.pylab, "show", show)
    return maps


def check_map(image, weak):
    """Columns run over the rating from 0 to 4 (the last column is rating 4 itself)."""
    painted = image != -1
    assert painted[:, -1].any() == (4 in weak), "the map paints rating 4 exactly when the table holds it"
    assert not painted[:, 0].any()
    inner = np.linspace(0, 4, image.shape[1])
    below_four = (inner > 3) & (inner < 4)
    assert painted[:, below_four].any() == (3 in weak)


def _desk(frame, model):
    from orvex.workflow.checkup_desk import CheckupDesk
    from orvex.workflow.experiment import DataSet, Experiment

    exp = Experiment(DataSet(frame, "target"), test_ratio=0.5, random_state=0)
    exp.register_model(model.fit(None, None), "m")
    return exp, CheckupDesk(exp, "m")


def _draw_desk_plot(frame, model):
    _, desk = _desk(frame, model)
    desk.weakspot("rating", "flag", "xgb", 1.3, 30, 10, True)
    desk.weakspot_plot()
    return desk.weakspot_obj.diagnose_result("rating", "flag")["data"]


def _draw_model_diagnose(frame, model):
    _, desk = _desk(frame, model)
    desk.model_diagnose("weakspot_plot", slice_features=["rating", "flag"], slice_method="xgb", threshold=1.3,
                        min_sample=30)
    return desk.weakspot_obj.diagnose_result("rating", "flag")["data"]


def _draw_board_panel(frame, model):
    import orvex.dashboard.checkup_board as cb

    exp, _ = _desk(frame, model)
    board = cb.CheckupBoard(exp, model="m")
    # The panel runs on a desk of its own: the table is read from that desk.
    made, real = [], cb.CheckupDesk
    cb.CheckupDesk = lambda *args, **kwargs: made.append(real(*args, **kwargs)) or made[-1]
    try:
        board.weakspot_static_panel("rating", "flag", "xgb", 1.3, 30, 10, True)
    finally:
        cb.CheckupDesk = real
    return made[-1].weakspot_obj.diagnose_result("rating", "flag")["data"]


def _draw_slicer(frame, model):
    ws = fs.WeakSpot(model, method="xgb", feature_names=["rating", "flag", "noise"])
    ws.fit(*sides(frame))
    table = ws.diagnose_result("rating", "flag")["data"]
    ws.diag.global_visualize()
    return table


def _draw_facade(frame, model):
    ws = fs.WeakSpot(model, method="xgb", feature_names=["rating", "flag", "noise"])
    ws.fit(*sides(frame))
    ws.show("rating", "flag")
    return ws.diagnose_result("rating", "flag")["data"]


def _draw_graph_of_record(frame, model):
    ws = fs.WeakSpot(model, method="xgb", feature_names=["rating", "flag", "noise"])
    ws.fit(*sides(frame))
    record = ws.diagnose_plot("rating", "flag")
    # a record handed on as a plain dict of its twelve keys
    record = dict(record)
    assert len(record) == 12
    fs.WeakspotGraph.plot_weakspot({"key": "weakspot_plot", "model": "m", "input": None, "value": record})
    return ws.diagnose_result("rating", "flag")["data"]


PATHS = {"slicer": _draw_slicer, "facade": _draw_facade, "graph": _draw_graph_of_record, "desk": _draw_desk_plot,
         "model_diagnose": _draw_model_diagnose, "board": _draw_board_panel}


@pytest.mark.parametrize("weak", [(3,), (3, 4)], ids=["weak at 3", "weak at 3 and 4"])
@pytest.mark.parametrize("path", PATHS.values(), ids=PATHS.keys())
def test_every_weakspot_map_paints_the_tables_rows(shown_maps, path, weak):
    table = path(rated_frame(), WeakAt(weak))
    assert len(shown_maps) == 1
    holds_four = [ub == 4 and i in table.attrs["closed_tops"]["rating)"] for i, ub in enumerate(table["rating)"])]
    assert any(holds_four) == (4 in weak)
    check_map(shown_maps[0], weak)


# ---------------------------------------------------------------- tables


def closed_rows(table, column):
    return table.attrs["closed_tops"][column]


@pytest.mark.parametrize("method", ["xgb", "tree"])
@pytest.mark.parametrize("use_test", [True, False])
def test_tables_say_which_tops_are_closed(method, use_test):
    x, y, xt, yt = sides(rated_frame(1))
    ws = fs.WeakSpot(WeakAt((3, 4)), method=method, feature_names=["rating", "flag", "noise"])
    ws.fit(x, y, xt, yt, use_test=use_test)
    table = ws.diagnose_result("rating")["data"]
    assert isinstance(table, pd.DataFrame)
    assert table["[rating"].dtype == table["rating)"].dtype == np.float64
    closed = closed_rows(table, "rating)")
    shown = repr(table).splitlines()[1:]
    html = table._repr_html_().split("<tbody>")[1].split("</tr>")
    for i, (lb, ub) in enumerate(zip(table["[rating"], table["rating)"])):
        # the bounds the table states hold exactly the rows it counts
        for side, xs in (("#Test", xt), ("#Train", x)):
            inside = (xs[:, 0] >= lb) & ((xs[:, 0] <= ub) if i in closed else (xs[:, 0] < ub))
            assert table[side][i] == inside.sum()
        assert i not in closed or ub == 4.0
        assert (f"{ub}]" in shown[i]) == (i in closed)
        assert (f"<td>{ub}]</td>" in html[i]) == (i in closed)
    assert closed, "the rows at rating 4 form a region closed at 4"
    # printing changes nothing of the data
    assert table["rating)"].dtype == np.float64 and table.attrs["closed_tops"]["rating)"] == closed


def test_two_feature_table_names_each_features_closed_tops():
    x, y, xt, yt = sides(rated_frame(2))
    ws = fs.WeakSpot(WeakAt((3, 4)), method="xgb", feature_names=["rating", "flag", "noise"])
    ws.fit(x, y, xt, yt)
    table = ws.diagnose_result("rating", "flag")["data"]
    assert list(table.attrs["closed_tops"]) == ["rating)", "flag)"]
    for i in range(len(table)):
        closed1 = i in closed_rows(table, "rating)")
        closed2 = i in closed_rows(table, "flag)")
        m = ((xt[:, 0] >= table["[rating"][i]) & ((xt[:, 0] <= table["rating)"][i]) if closed1
                                                  else (xt[:, 0] < table["rating)"][i]))
             & (xt[:, 1] >= table["[flag"][i]) & ((xt[:, 1] <= table["flag)"][i]) if closed2
                                                  else (xt[:, 1] < table["flag)"][i])))
        assert table["#Test"][i] == m.sum()


@pytest.fixture(scope="module")
def two_feature_table():
    """Four regions; closed tops on both features, on rows other than the first."""
    x, y, xt, yt = sides(rated_frame(1))
    ws = fs.WeakSpot(WeakAt((3, 4)), method="tree", feature_names=["rating", "flag", "noise"])
    ws.fit(x, y, xt, yt)
    table = ws.diagnose_result("rating", "flag")["data"]
    tops = table.attrs["closed_tops"]
    assert len(table) == 4 and tops["rating)"] and tops["flag)"] and tops["rating)"] != tops["flag)"]
    return table


FRAME_OPERATIONS = {
    "head": lambda t: t.head(3),
    "round": lambda t: t.round(1),
    "sort_values then reset_index": lambda t: t.sort_values("Gap").reset_index(drop=True),
    "sort_values(ignore_index)": lambda t: t.sort_values("#Test", ignore_index=True),
    "sort_index(ignore_index)": lambda t: t.sort_index(ascending=False, ignore_index=True),
    "boolean filter": lambda t: t[t["Gap"] < t["Gap"].max()],
    "iloc": lambda t: t.iloc[[3, 1, 2]],
    "iloc then reset_index": lambda t: t.iloc[::-1].reset_index(drop=True),
    "new index": lambda t: t.set_axis(["d", "c", "b", "a"]),
    "rename": lambda t: t.rename(index={0: 1, 1: 0}),
    "concat": lambda t: pd.concat([t.iloc[::-1], t.head(2)], ignore_index=True),
    "pickle": lambda t: pickle.loads(pickle.dumps(t)),
}


@pytest.mark.parametrize("operation", FRAME_OPERATIONS.values(), ids=FRAME_OPERATIONS.keys())
def test_closed_tops_follow_their_rows_through_frame_operations(two_feature_table, operation):
    table = two_feature_table
    tops = ["rating)", "flag)"]
    # The truth rides along in columns, which pandas moves with their rows.
    marked = table.assign(**{f"closed {c}": [i in table.attrs["closed_tops"][c] for i in table.index] for c in tops})
    got, want = operation(table), operation(marked)
    assert type(got) is fs.RegionTable and list(got.index) == list(want.index)
    for c in tops:
        assert got.attrs["closed_tops"][c] == [i for i, shut in zip(want.index, want[f"closed {c}"]) if shut]
    closed = [int(a) + int(b) for a, b in zip(want["closed rating)"], want["closed flag)"])]
    # each shown form writes a closed top with "]" on its row, and no other "]"
    for text in (repr(got), got.to_string()):
        assert [line.count("]") for line in text.splitlines()[1:]] == closed
    rows = got.to_html().split("<tbody>")[1].split("</tr>")[:-1]
    assert [row.count("]</td>") for row in rows] == closed
    # the numbers stay numbers
    assert got["rating)"].dtype == got["flag)"].dtype == np.float64


def test_one_region_table_class_for_slicers_and_detectors(two_feature_table):
    from orvex.tables import RegionTable

    assert fs.RegionTable is gp.RegionTable is RegionTable and isinstance(two_feature_table, pd.DataFrame)
    assert RegionTable.__module__ == "orvex.tables" and RegionTable.__qualname__ == "RegionTable"
    x, y, xt, yt = sides(rated_frame(1))
    facade = gp.OverFit(MemorisesFour(), min_support=20)
    facade.fit(x, y, xt, yt)
    assert type(facade.diagnose_result("X0")["data"]) is RegionTable


class MemorisesFour(RegressorMixin, BaseEstimator):
    """Predicts the rating: the training labels at rating 4 equal it, the test labels do not."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.asarray(x, dtype=float)[:, 0]


@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_overfit_tables_say_which_tops_are_closed(method):
    rng = np.random.default_rng(5)
    x = np.column_stack([rng.integers(0, 5, 2000), rng.normal(size=2000)]).astype(float)
    xt = np.column_stack([rng.integers(0, 5, 2000), rng.normal(size=2000)]).astype(float)
    y = x[:, 0] + rng.normal(0, 0.1, 2000)
    yt = xt[:, 0] + rng.normal(0, 0.1, 2000) + rng.normal(0, 3, 2000) * (xt[:, 0] == 4)
    facade = gp.OverFit(MemorisesFour(), method=method, min_support=20)
    facade.fit(x, y, xt, yt)
    table = facade.diagnose_result("X0")["data"]
    assert not isinstance(table, str)
    closed = table.attrs["closed_tops"]["X0)"]
    assert closed and table["X0)"].dtype == np.float64
    shown = repr(table).splitlines()[1:]
    for i, (lb, ub) in enumerate(zip(table["[X0"], table["X0)"])):
        inside = (xt[:, 0] >= lb) & ((xt[:, 0] <= ub) if i in closed else (xt[:, 0] < ub))
        assert table["#Test"][i] == inside.sum()
        assert (f"{ub}]" in shown[i]) == (i in closed)


# ---------------------------------------------------------------- coded features

LETTERS = [f"l{k}" for k in range(10)]


def coded_table():
    """Bounds on a coded feature "grade" (levels a, b, c) beside a numeric one, as a fit leaves them."""
    from orvex.tables import RegionTable

    inf, nan = np.inf, np.nan
    rows = [[0.5, 2.0, 1.0, 2.0], [0.5, 2.0, 1.0, 2.0], [-inf, 0.7, 0.0, 1.0], [nan, nan, -inf, inf],
            [1.2, inf, 3.0, 4.0], [0.2, 0.8, 0.0, 1.0]]
    table = RegionTable([r + [5, 6, 1.0, 0.5, 0.5] for r in rows],
                        columns=["[grade", "grade)", "[x", "x)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"])
    table.attrs["closed_tops"] = {"grade)": [1], "x)": [4]}
    table.attrs["levels"] = {"grade": ["a", "b", "c"]}
    return table


def test_a_coded_features_bounds_show_as_the_levels_they_hold():
    table = coded_table()
    shown = table._shown_frame()
    assert list(shown.columns) == ["grade", "[x", "x)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    # [0.5, 2) holds b; closed at 2 it holds c too; the cell of missing values; a set of no level
    assert list(shown["grade"]) == ["grade in {b}", "grade in {b, c}", "grade in {a}", "(missing)", "grade in {c}",
                                    "grade in {}"]
    # a numeric feature as before; beside the cell of missing grades it spans every value
    assert list(shown["x)"]) == ["2.0", "2.0", "1.0", "(any)", "4.0]", "1.0"]
    assert shown["[x"][3] == "(any)"
    for text in (repr(table), table.to_string(), table.to_html()):
        assert "grade in {b, c}" in text and "[grade" not in text
    # the data stay numbers, and the levels follow the table through its operations
    assert table["[grade"].dtype == table["grade)"].dtype == np.float64
    assert list(table.iloc[[5, 1]].reset_index()._shown_frame()["grade"]) == ["grade in {}", "grade in {b, c}"]


def stacked_tables():
    """Two coded tables stacked without renumbering (labels 0..5 twice), closed on different rows;
    test_MSE holds each row's place in the stack."""
    table, other = coded_table(), coded_table()
    other.attrs["closed_tops"] = {"grade)": [0], "x)": [5]}
    for k, t in enumerate((table, other)):
        t["test_MSE"] = np.arange(6.0) + 6 * k
    return table, other, pd.concat([table, other])


def closed_x(table):
    shown = table._shown_frame()
    return sorted(int(v) for v, x in zip(table["test_MSE"], shown["x)"]) if str(x).endswith("]"))


def test_stacked_tables_with_repeated_labels_show_each_rows_own_marks():
    from orvex.tables import RegionTable

    table, other, both = stacked_tables()
    assert list(both.index) == list(range(6)) * 2 and closed_x(both) == [4, 11]
    fresh = RegionTable({c: both[c].to_numpy() for c in both.columns})
    fresh.attrs = {k: v for k, v in both.attrs.items() if k not in ("closed_tops", "row_marks")}
    fresh.attrs["closed_tops"] = {"grade)": [1, 6], "x)": [4, 11]}
    assert both.reset_index(drop=True).to_string() == fresh.to_string()
    assert both.to_string() == fresh.set_axis(both.index).to_string()
    # the stack keeps the levels of its tables, each row's set read with its own closed top
    sets = ["b", "b, c", "a", None, "c", ""]
    want = [s if s is None else f"grade in {{{s}}}" for s in sets + [sets[1], sets[0]] + sets[2:]]
    assert [None if v == "(missing)" else v for v in both._shown_frame()["grade"]] == want


@pytest.mark.parametrize("operation, closed", [
    (lambda t: t.round(1), [4, 11]),
    (lambda t: t.copy(), [4, 11]),
    (lambda t: t.astype({"#Test": float}), [4, 11]),
    (lambda t: t.reset_index(drop=True), [4, 11]),
    (lambda t: t.iloc[::-1], [4, 11]),
    (lambda t: t.sort_values("Gap", kind="stable", ascending=False), [4, 11]),
    (lambda t: t.sort_values("test_MSE", ascending=False), [4, 11]),
    (lambda t: t.iloc[[10, 4, 11, 5]], [4, 11]),
    (lambda t: t.iloc[[10, 5, 3]], []),
    (lambda t: t[t["#Test"] > 0], [4, 11]),
])
def test_repeated_labels_never_show_a_closed_top_on_an_open_row(operation, closed):
    _, _, both = stacked_tables()
    assert closed_x(operation(both)) == closed  # each row shows its own mark, moved or not


def test_deepcopy_keeps_the_marks_as_they_are():
    import copy

    for table in (coded_table(), stacked_tables()[2]):
        once = copy.deepcopy(table)
        twice = copy.deepcopy(once)
        assert once.attrs == twice.attrs == table.attrs
        assert repr(twice) == repr(table) and twice.to_html() == table.to_html()


def test_a_long_set_of_levels_is_folded():
    from orvex.tables import RegionTable

    table = RegionTable([[1.0, 9.0, 3, 4, 1.0, 0.5, 0.5]],
                        columns=["[band", "band)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"])
    table.attrs["closed_tops"] = {"band)": [0]}
    table.attrs["levels"] = {"band": LETTERS}
    assert table._shown_frame()["band"][0] == "band in {l1, l2, l3, …, l9} (9 levels)"


def no_test_rows_table(kind):
    """A region table with a region the test rows never reach: the training ratings run to 4,
    the test ratings to 2, and the model is off at rating 4."""
    frame = rated_frame(3)
    x, y, xt, yt = sides(frame)
    keep = xt[:, 0] <= 2
    xt, yt = xt[keep], yt[keep]
    ws = fs.WeakSpot(WeakAt((4,)), method=kind, feature_names=["rating", "flag", "noise"], min_support=5)
    ws.fit(x, y, xt, yt, use_test=False)
    return ws.diagnose_result("rating")["data"]


@pytest.mark.parametrize("kind", ["histogram", "tree", "xgb"])
@pytest.mark.parametrize("form", ["repr", "to_string", "to_html", "_repr_html_"])
def test_a_region_without_test_rows_says_so_where_its_numbers_would_be(kind, form):
    table = no_test_rows_table(kind)
    empty = table.index[table["#Test"] == 0].tolist()
    assert empty, "a region holds no test row"
    measure = next(c for c in table.columns if c.startswith("test_"))
    text = repr(table) if form == "repr" else getattr(table, form)()
    rows = text.split("<tbody>")[1].split("</tr>")[:len(table)] if "html" in form else text.splitlines()[1:]
    for i, row in enumerate(rows):
        said = row.count("no test rows")
        # The test measure and the gap of a region without test rows; nowhere else.
        assert said == (2 if i in empty else 0), row
        assert "NaN" not in row or i not in empty, row
    # The data stay numbers: NaN, as computed.
    assert table[measure].dtype == table["Gap"].dtype == np.float64
    assert table.loc[empty, [measure, "Gap"]].isna().all().all()


@pytest.mark.parametrize("form", ["repr", "to_string", "to_html"])
def test_a_region_without_training_rows_says_so_where_its_numbers_would_be(form):
    from orvex.tables import RegionTable

    nan = float("nan")
    table = RegionTable([[0.0, 1.0, 4, 0, 2.5, nan, nan], [1.0, 2.0, 0, 3, nan, 1.5, nan],
                         [2.0, 3.0, 5, 6, 1.0, 0.5, 0.5]],
                        columns=["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"])
    text = repr(table) if form == "repr" else getattr(table, form)()
    rows = text.split("<tbody>")[1].split("</tr>")[:3] if "html" in form else text.splitlines()[1:]
    assert [r.count("no training rows") for r in rows] == [2, 0, 0]
    assert [r.count("no test rows") for r in rows] == [0, 2, 0]
    assert not any("NaN" in r for r in rows)
    assert table["train_MSE"].isna().tolist() == [True, False, False]


def test_a_mean_squared_error_zero_up_to_rounding_is_written_0():
    from orvex.tables import RegionTable

    table = RegionTable([[0.0, 1.0, 4, 5, 2.5, 1.232595e-28, 2.5], [1.0, 2.0, 3, 3, 1e-3, 0.5, -0.499]],
                        columns=["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"])
    shown = table._shown_frame()
    assert shown["train_MSE"].tolist() == ["0", table[["train_MSE"]].to_string(index=False, header=False)
                                           .splitlines()[1].strip()]
    assert "e-28" not in repr(table) and "e-28" not in table.to_html()
    assert shown["test_MSE"].tolist() == table["test_MSE"].tolist()  # nothing near rounding: numbers as they are
    assert table["train_MSE"][0] == 1.232595e-28  # the data keep what was computed


def _sized_table(kind):
    """A fitted table over a coded feature "size" (small, medium, large) whose medium rows the
    model misses, beside a numeric one."""
    from sklearn.linear_model import LinearRegression

    from orvex.diagnoser.frailty_scan import WeakSpot
    from orvex.diagnoser.gap_probe import OverFit

    rng = np.random.default_rng(4)

    def side(n):
        x = np.column_stack([rng.integers(0, 3, n).astype(float), rng.normal(size=n)])
        return x, x[:, 1] + 3.0 * (x[:, 0] == 1) * rng.normal(size=n) + rng.normal(0, 0.1, n)

    (x, y), (xt, yt) = side(600), side(500)
    model = LinearRegression().fit(x, y)
    levels = {"size": ["small", "medium", "large"]}
    if kind == "WeakSpot":
        obj = WeakSpot(model, feature_names=["size", "v"], method="histogram", min_support=10, threshold_ratio=1.0)
        obj.feature_levels = levels
        obj.fit(x, y, xt, yt, use_test=True)
    else:
        obj = OverFit(model, feature_names=["size", "v"], method="tree", min_support=10, threshold_ratio=1.0)
        obj.feature_levels = levels
        obj.fit(x, y, xt, yt)
    return obj.diagnose_result("size", "v")["data"]


@pytest.mark.parametrize("kind", ["WeakSpot", "OverFit"])
def test_the_shown_levels_follow_the_rows_through_rounding_and_other_steps(kind):
    table = _sized_table(kind)
    assert not isinstance(table, str) and len(table) >= 1
    want = table._shown_frame()["size"]
    assert all(text.startswith("size in {") or text == "(missing)" for text in want)
    steps = {"round(0)": lambda t: t.round(0), "round(1)": lambda t: t.round(1), "head": lambda t: t.head(2),
             "filter": lambda t: t[t["#Test"] > 0], "sort_values": lambda t: t.sort_values("[v"),
             "renumbered": lambda t: t.round(0).sort_values("#Test", kind="stable", ignore_index=True)}
    for name, step in steps.items():
        got = step(table)
        shown = got._shown_frame()["size"]
        if name == "renumbered":
            order = table.sort_values("#Test", kind="stable").index
            assert list(shown) == list(want[order]), name
        else:
            assert list(shown) == list(want[got.index]), name
