"""ProfilingBoard on a Dask frame, on a real scheduler and two workers: every view draws what the frame's merged
counts give, or says in one sentence what a Dask frame cannot give."""
import html

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")

from orvex.dashboard.profiling_board import ProfilingBoard  # noqa: E402


def areas(tree):
    return [col.children[-1] for col in tree.children]


def dropdowns(tree):
    uni, bi, mul = (col.children[1].children for col in tree.children)
    return uni[0], bi[0], bi[1], mul[0]


def drawn(fig):
    """What a figure shows: its bars and lines."""
    ax = fig.axes[0]
    return ([(p.get_x(), p.get_width(), p.get_height()) for p in ax.patches],
            [(list(line.get_xdata()), list(line.get_ydata())) for line in ax.get_lines()])


def test_board_opens_on_a_dask_frame_and_each_view_draws_or_says_why(client, output_record):
    """Driven by its dropdowns: the one-feature views and the correlations (a text column by its codes) draw
    memory's figures, the two-feature views draw or say in one sentence what a Dask frame does not give."""
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(4)
    n = 240
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.choice(["u", "v", "w"], n),
                          "c": np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 9, n).astype(float)),
                          "y": rng.normal(size=n)})
    dask_frame = dd.from_pandas(frame, npartitions=1).repartition(divisions=[0, 5, 100, 101, n - 1])
    trees = [ProfilingBoard(DataSet(f, "y")).profiling_board() for f in (frame, dask_frame)]
    for control, value in [(0, "a"), (0, "b"), (0, "c")]:
        shown = []
        for tree in trees:
            dropdowns(tree)[control].value = value
            [(kind, fig), *said] = output_record[areas(tree)[0]]
            assert kind == "show", (value, kind)
            shown.append(drawn(fig))
        np.testing.assert_allclose(np.array(shown[1][0], float), np.array(shown[0][0], float), rtol=1e-9)
    tree = trees[1]
    uni, bi0, bi1, multi = dropdowns(tree)
    for control, value in [(bi1, "c"), (bi1, "b")]:  # a box plot of each row, then of a bounded sample
        control.value = value
        assert output_record.kinds(areas(tree)[1]) == ["show"], value
    bi0.value = "c"  # two categories: stacked bars need every pair of values
    [(kind, note)] = output_record[areas(tree)[1]]
    assert kind == "display" and note.value.startswith("StackbarPlot does not read a Dask frame; on Dask frames")
    for plot_type in ["Correlation Graph", "Correlation Heatmap"]:  # the text column correlated by its codes
        shown = []
        for tree in trees:
            dropdowns(tree)[3].value = plot_type
            [(kind, fig), *said] = output_record[areas(tree)[2]]
            assert kind == "show", plot_type
            shown.append(fig)
    cells = [np.ma.filled(f.axes[0].collections[0].get_array().astype(float), np.nan) for f in shown]
    np.testing.assert_allclose(cells[1], cells[0], rtol=1e-9, atol=1e-12, equal_nan=True)
    assert "'b' is correlated by the codes of its sorted values" in shown[1].axes[0].get_title(loc="left").replace("\n", " ")


def mixed_kinds(n=300, k=6, seed=0):
    """k columns of each kind (floats, whole numbers, texts, flags): more than the column-wide heat map holds."""
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(k):
        cols[f"f{j}"] = rng.normal(size=n)
        cols[f"i{j}"] = rng.integers(0, 5, n)
        cols[f"s{j}"] = rng.choice(["u", "v", "w"], n)
        cols[f"b{j}"] = rng.random(n) < 0.3
    cols["y"] = rng.normal(size=n)
    return pd.DataFrame(cols)


@pytest.mark.parametrize("cut", [1, [0, 1, 40, 41, 150, 200, 250, 299]], ids=["one partition", "seven"])
def test_board_opens_on_a_wide_dask_frame_of_mixed_kinds(client, output_record, cut):
    """A frame of more columns than the heat map holds keeps the most correlated ones under shortened names: on a
    Dask frame too (which has no set_axis), with memory's cells."""
    from orvex.workflow.experiment import DataSet

    frame = mixed_kinds()
    d = dd.from_pandas(frame, npartitions=1)
    if not isinstance(cut, int):
        d = d.repartition(divisions=cut)
    cells = []
    for f in (frame, d):
        tree = ProfilingBoard(DataSet(f, "y")).profiling_board()
        dropdowns(tree)[3].value = "Correlation Heatmap"
        [(kind, fig), *said] = output_record[areas(tree)[2]]
        assert kind == "show"
        cells.append(np.ma.filled(fig.axes[0].collections[0].get_array().astype(float), np.nan))
        assert any("most correlated" in html.unescape(getattr(v, "value", "")) for _, v in said)
    np.testing.assert_allclose(cells[1], cells[0], rtol=1e-9, atol=1e-12, equal_nan=True)
