"""A region table read after the user's next pandas step: whatever the step (a merge, a concat
with a plain frame, a groupby, a sort where labels repeat, a deep copy) or the written form
(a styled table, CSV, JSON, LaTeX, a dict), the bounds and level sets a reader sees hold exactly the
test rows the table counts."""
import copy
import html
import io
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

import orvex.diagnoser.frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

SIZES = ["small", "medium", "large"]


class MissesTwoCorners(RegressorMixin, BaseEstimator):
    """Exact up to noise, except at rating 4 for medium sizes and at low ratings for the others."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        return x[:, 0] + 3.0 * ((x[:, 0] == 4) & (x[:, 1] == 1)) + 1.5 * ((x[:, 0] <= 1) & (x[:, 1] != 1))


@pytest.fixture(scope="module")
def fitted():
    """Five regions over a whole-valued rating (0..4, one region closed at 4) and a coded size;
    and the test rows they count."""
    rng = np.random.default_rng(2)

    def side(n):
        x = np.column_stack([rng.integers(0, 5, n), rng.integers(0, 3, n)]).astype(float)
        return x, x[:, 0] + rng.normal(0, 0.3, n)

    (x, y), (xt, yt) = side(300), side(300)
    ws = fs.WeakSpot(MissesTwoCorners(), method="histogram", feature_names=["rating", "size"], min_support=5,
                     threshold_ratio=0.8)
    ws.feature_levels = {"size": SIZES}
    ws.fit(x, y, xt, yt)
    table = ws.diagnose_result("rating", "size")["data"]
    tops = table.attrs["closed_tops"]["rating)"]
    assert len(table) == 5 and len(tops) == 1 and table["rating)"][tops[0]] == 4 == xt[:, 0].max()
    return table, xt


def stacked(table):
    """The table over two of its rows again under the labels 0 and 1: label 0 names a closed
    row and an open one."""
    return pd.concat([table, table.iloc[[1, 0]].set_axis([0, 1])])


def html_cells(text):
    """The header and the body cells of an HTML table (pandas' or a Styler's)."""
    head, body = text.split("<tbody>")
    names = [html.unescape(h) for h in re.findall(r"<th[^>]*>([^<]*)</th>", head.split("</thead>")[0])]
    rows = [[html.unescape(c) for c in re.findall(r"<td[^>]*>([^<]*)</td>", r)] for r in body.split("</tr>")[:-1]]
    width = len(rows[0])
    return pd.DataFrame(rows, columns=names[-width:])


def latex_cells(text):
    lines = [ln.rstrip("\\ ").split(" & ") for ln in text.splitlines() if " & " in ln]
    return pd.DataFrame([r[1:] for r in lines[1:]], columns=[c.strip() for c in lines[0][1:]])


READ = {
    "frame": lambda t: html_cells(t.to_html()),
    "style": lambda t: html_cells(t.style.to_html()),
    "csv": lambda t: pd.read_csv(io.StringIO(t.to_csv()), dtype=str, index_col=0, keep_default_na=False),
    "json": lambda t: pd.read_json(io.StringIO(t.to_json()), dtype=False).astype(str),
    "latex": lambda t: latex_cells(t.to_latex()),
    "dict": lambda t: pd.DataFrame(t.to_dict()).astype(str),
    "records": lambda t: pd.DataFrame(t.to_dict("records")).astype(str),
}

NOTES = pd.DataFrame({"note": ["v", "w"]})

# the step, and the form its result is read in
OPERATIONS = {
    "merge": (lambda t: t.merge(pd.DataFrame({"Gap": t["Gap"][::-1], "note": list("abcde")}), on="Gap",
                                how="right"), "frame"),
    "pd.merge": (lambda t: pd.merge(t, pd.DataFrame({"#Test": t["#Test"], "k": 1}), on="#Test"), "frame"),
    "join": (lambda t: t.join(pd.DataFrame({"note": list("edcba")}, index=t.index[::-1])), "frame"),
    "concat with a plain frame": (lambda t: pd.concat([t, NOTES]), "frame"),
    "concat with a plain frame, renumbered": (lambda t: pd.concat([t.iloc[::-1], NOTES], ignore_index=True),
                                              "frame"),
    "style": (lambda t: t, "style"),
    "to_csv": (lambda t: t, "csv"),
    "to_json": (lambda t: t, "json"),
    "to_latex": (lambda t: t, "latex"),
    "to_dict": (lambda t: t, "dict"),
    "to_dict records": (lambda t: t, "records"),
    "groupby first": (lambda t: t.groupby(np.arange(len(t))[::-1]).first(), "frame"),
    "groupby over a column of lists": (lambda t: t.assign(cells=[[i] for i in range(len(t))])
                                       .groupby(np.arange(len(t))[::-1]).first(), "frame"),
    "groupby head": (lambda t: t.groupby("[rating", sort=True).head(2), "frame"),
    "sort with repeated labels": (lambda t: stacked(t).sort_values("Gap"), "frame"),
    "sort_index with repeated labels": (lambda t: stacked(t).sort_index(kind="stable"), "frame"),
    "take with repeated labels": (lambda t: stacked(t).iloc[::-1], "frame"),
    "deepcopy": (lambda t: copy.deepcopy(t), "frame"),
    "deepcopy with repeated labels": (lambda t: copy.deepcopy(copy.deepcopy(stacked(t))), "frame"),
}


def levels_read(text):
    """The codes of a shown level set "size in {small, large}"."""
    inside = re.fullmatch(r"size in \{(.*)\}", text).group(1)
    return [SIZES.index(s) for s in inside.split(", ")] if inside else []


@pytest.mark.parametrize("step, form", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_what_is_read_holds_the_rows_a_numpy_count_puts_in_the_region(fitted, step, form):
    table, xt = fitted
    result = step(table)
    if isinstance(result, pd.DataFrame) and form == "frame":
        assert type(result) is fs.RegionTable and result["rating)"].dtype == np.float64
    read = READ[form](result)
    assert "size" in read.columns and "[size" not in read.columns  # the level set, not the codes
    regions = 0
    for _, row in read.iterrows():
        if row["#Test"] in ("", "nan", "NaN"):  # a row of the plain frame: no region, no mark
            assert not {row["[rating"], row["rating)"], row["size"]} & {"(missing)"}
            assert not row["rating)"].endswith("]")
            continue
        regions += 1
        top = row["rating)"]
        closed = top.endswith("]")
        lb, ub = float(row["[rating"]), float(top.rstrip("]"))
        inside = (xt[:, 0] >= lb) & ((xt[:, 0] <= ub) if closed else (xt[:, 0] < ub))
        inside &= np.isin(xt[:, 1], levels_read(row["size"]))
        assert inside.sum() == int(float(row["#Test"])), (top, row["size"])
    assert regions >= len(table)  # every region read


def test_an_export_writes_its_bounds_in_full():
    from orvex.tables import RegionTable

    table = RegionTable([[0.1 + 0.2, 1 / 3, 4, 5, 1.0, 0.5, 0.5]],
                        columns=["[x", "x)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"])
    table.attrs["closed_tops"] = {"x)": [0]}
    back = pd.read_csv(io.StringIO(table.to_csv()), index_col=0)
    assert back["x)"][0] == f"{1 / 3!r}]" and back["[x"][0] == 0.1 + 0.2  # round trips, closed top kept
    assert pd.read_csv(io.StringIO(table.to_csv(float_format="%.2f")), index_col=0)["x)"][0] == "0.33]"
    assert table["x)"].dtype == np.float64 and repr(table).count("0.333333]") == 1


# merges whose two sides hold the same bound columns: pandas suffixes them, each side's marks follow its own
SUFFIXED = {
    "self-merge": (lambda t: t.merge(t.iloc[::-1], on="Gap"), ("_x", "_y")),
    "merge with an unsuffixed left": (lambda t: pd.merge(t, t.iloc[[4, 2, 0]], on="#Test", suffixes=("", "_right")),
                                      ("", "_right")),
    "merge on a bound": (lambda t: t.merge(t, on="[rating", suffixes=("_a", "_b")), ("_a", "_b")),
}


@pytest.mark.parametrize("name", list(SUFFIXED))
def test_a_merge_that_suffixes_the_bound_columns(fitted, name):
    table, xt = fitted
    step, suffixes = SUFFIXED[name]
    result = step(table)
    assert type(result) is fs.RegionTable
    read = html_cells(result.to_html())
    closed_seen = 0
    for suffix in suffixes:
        lower = "[rating" + suffix if "[rating" + suffix in read.columns else "[rating"  # a key keeps its name
        top_col, size_col = "rating)" + suffix, "size" + suffix
        test_col = "#Test" + suffix if "#Test" + suffix in read.columns else "#Test"
        assert top_col in read.columns and size_col in read.columns and "[size" + suffix not in read.columns
        for _, row in read.iterrows():
            top = row[top_col]
            closed = top.endswith("]")
            closed_seen += closed
            lb, ub = float(row[lower]), float(top.rstrip("]"))
            inside = (xt[:, 0] >= lb) & ((xt[:, 0] <= ub) if closed else (xt[:, 0] < ub))
            inside &= np.isin(xt[:, 1], levels_read(row[size_col]))
            assert inside.sum() == int(float(row[test_col])), (suffix, top, row[size_col])
    assert closed_seen >= 2  # the closed region, read on both sides
    pd.testing.assert_frame_equal(pd.DataFrame(result), step(pd.DataFrame(table)))  # the numbers as pandas merges them


@pytest.mark.parametrize("form", ["parquet", "feather"])
def test_a_columnar_file_writes_the_marks_into_its_cells(fitted, form):
    pytest.importorskip("pyarrow")
    table, xt = fitted
    buffer = io.BytesIO()
    getattr(table.reset_index(drop=True), "to_" + form)(buffer)
    buffer.seek(0)
    back = getattr(pd, "read_" + form)(buffer)
    shown = pd.read_csv(io.StringIO(table.reset_index(drop=True).to_csv()), index_col=0, dtype=str,
                        keep_default_na=False)
    assert list(back.columns) == list(shown.columns)
    assert back["rating)"].astype(str).tolist() == shown["rating)"].tolist()
    assert back["size"].tolist() == shown["size"].tolist()
    assert sum(v.endswith("]") for v in back["rating)"]) == 1
    assert table["rating)"].dtype == np.float64  # the table itself keeps its numbers
