"""orvex.workflow.plots: each chart call draws and shows one figure."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_hex

import orvex.workflow.plots as plots
from orvex.workflow.plots import PlotEffect, PlotHBar, PlotHeatmap


@pytest.fixture
def shown(monkeypatch):
    """The figures that plt.show was called for, in order (the module's plt is pyplot)."""
    figures = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figures.append(plt.gcf()))
    return figures


def test_call_forms():
    assert str(inspect.signature(PlotHBar)) == "()"
    assert list(inspect.signature(PlotHBar.plot).parameters)[1:4] == ["X", "height", "value"]
    assert list(inspect.signature(PlotHBar.plot_stem).parameters)[4:6] == ["stem_value0", "stem_value1"]
    assert str(inspect.signature(PlotHeatmap)) == "(mesh_grid=100, feature=None)"
    assert list(inspect.signature(PlotEffect.plot).parameters)[1] == "feature_type"
    assert PlotEffect(feature="age").feature == "age" and PlotHeatmap(feature="a x b").mesh_grid == 100
    assert [n for n in vars(plots) if n.startswith("Plot")] == ["PlotHBar", "PlotEffect", "PlotHeatmap"]


def test_hbar_keeps_the_given_order(shown):
    PlotHBar().plot(X=["c", "a", "b"], height=np.array([0.1, 0.5, 0.3]), title="Importance", figsize=(6, 4))
    assert len(shown) == 1 and len(plt.get_fignums()) == 1
    fig = shown[0]
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (6, 4) and ax.get_title() == "Importance"
    assert [t.get_text() for t in ax.get_yticklabels()] == ["c", "a", "b"]
    assert [round(p.get_width(), 6) for p in ax.patches] == [0.1, 0.5, 0.3]
    assert [p.get_y() < q.get_y() for p, q in zip(ax.patches, ax.patches[1:])] == [True, True]


def test_hbar_allows_no_bars(shown):
    PlotHBar().plot(X=[], height=[], title="Coefficients", figsize=(8, 6))
    assert len(shown) == 1 and len(shown[0].axes[0].patches) == 0
    assert shown[0].axes[0].get_title() == "Coefficients"


def test_mid_center_colours_and_centres(shown):
    PlotHBar().plot(X=["a", "b"], height=[-2.0, 1.0], value=[0.5, np.nan], title="Local", mid_center=True,
                    pos_color="#e74c3c", neg_color="#27ae60", figsize=(8, 6))
    ax = shown[0].axes[0]
    assert [to_hex(p.get_facecolor()) for p in ax.patches] == ["#27ae60", "#e74c3c"]
    lo, hi = ax.get_xlim()
    assert lo == pytest.approx(-hi) and hi >= 2
    # The sample's value joins its label; a missing value leaves the label alone.
    assert [t.get_text() for t in ax.get_yticklabels()] == ["a (0.5)", "b"]


def test_stem_form_draws_both_series(shown):
    PlotHBar().plot_stem(X=["a", "b", "c"], height=[1.0, -1.0, 0.5], value=[1, 2, 3], stem_value0=[0.5, 0.2, 0.1],
                         stem_value1=[-0.3, 0.4, 3.0], title="Stems", mid_center=True, pos_color="#e74c3c",
                         neg_color="#27ae60", figsize=(8, 6))
    ax = shown[0].axes[0]
    markers = [line for line in ax.lines if line.get_marker() == "o"]
    assert [list(m.get_xdata()) for m in markers] == [[0.5, 0.2, 0.1], [-0.3, 0.4, 3.0]]
    assert ax.get_xlim()[1] >= 3.0


@pytest.mark.parametrize("labels", [
    [("age", 1), ("age", 2), 7],  # a list of tuple names used to be spread into one label per part
    np.array([("age", 1), ("age", 2), 7], dtype=object),
    (n for n in [("age", 1), ("age", 2), 7]),
])
def test_labels_that_are_not_text_are_shown_as_str(shown, labels):
    PlotHBar().plot(X=labels, height=[0.1, 0.2, 0.3])
    assert [t.get_text() for t in shown[0].axes[0].get_yticklabels()] == ["('age', 1)", "('age', 2)", "7"]


def test_tick_labels_that_are_not_text_are_shown_as_str(shown):
    PlotEffect(feature=("region", 0)).plot("categorical", categories=[0.0, 1.0], height=[0.2, -0.1],
                                           xticks_label=[("north", 1), ("south", 2)])
    top, strip = shown[0].axes
    assert [t.get_text() for t in strip.get_xticklabels()] == ["('north', 1)", "('south', 2)"]
    assert top.get_title() == "('region', 0)"


@pytest.mark.parametrize("kwargs, text", [
    (dict(X=["a", "b"], height=[1.0]), "X and height must have the same length, got 2 and 1"),
    (dict(X=["a"], height=["x"]), "height must hold numbers"),
    (dict(X=["a"], height=[1.0], value=[1, 2]), "X and value must have the same length"),
])
def test_hbar_refusals_open_no_figure(shown, kwargs, text):
    with pytest.raises(ValueError, match=text):
        PlotHBar().plot(**kwargs)
    assert shown == [] and plt.get_fignums() == []


def test_effect_curve_above_density(shown):
    xgrid = np.linspace(0, 1, 100)
    edges = np.linspace(0, 1, 11)
    PlotEffect(feature="age").plot("continuous", importance=0.25, density_names=edges, scores=np.full(10, 0.1),
                                   xgrid=xgrid, ygrid=xgrid ** 2, figsize=(7, 5))
    fig = shown[0]
    top, strip = fig.axes
    assert tuple(fig.get_size_inches()) == (7, 5)
    assert top.get_title() == "age (importance 0.25)"
    np.testing.assert_allclose(top.lines[0].get_ydata(), xgrid ** 2)
    assert len(strip.patches) == 10 and strip.patches[3].get_x() == pytest.approx(0.3)
    assert top.get_position().y0 > strip.get_position().y1
    assert top.get_xlim() == strip.get_xlim()


def test_effect_bars_with_tick_labels(shown):
    PlotEffect(feature="region").plot("categorical", importance=0.5, categories=[0.0, 1.0, 2.0],
                                      height=[0.2, -0.1, 0.4], density_names=[0.0, 1.0, 2.0], scores=[0.3, 0.3, 0.4],
                                      xticks=[0, 1, 2], xticks_label=["north", "south", "west"], figsize=(8, 6))
    top, strip = shown[0].axes
    assert [round(p.get_height(), 6) for p in top.patches] == [0.2, -0.1, 0.4]
    assert [t.get_text() for t in strip.get_xticklabels()] == ["north", "south", "west"]
    assert [round(p.get_height(), 6) for p in strip.patches] == [0.3, 0.3, 0.4]


def test_effect_bars_labelled_by_categories(shown):
    PlotEffect(feature="g").plot("categorical", importance=0.1, categories=[0.0, 1.0], height=[1.0, 2.0],
                                 density_names=[0, 1], scores=[0.5, 0.5], figsize=(8, 6))
    assert [t.get_text() for t in shown[0].axes[1].get_xticklabels()] == ["0", "1"]
    with pytest.raises(ValueError, match="categories and height must have the same length"):
        PlotEffect(feature="g").plot("categorical", categories=[0.0], height=[1.0, 2.0])


def test_heatmap(shown):
    mat = np.arange(12.0).reshape(3, 4)
    PlotHeatmap(mesh_grid=100, feature="age x income").plot_ravivedir(extent=[0, 1, 10, 20], mat_value=mat,
                                                                       importance=0.3, figsize=(6, 6))
    fig = shown[0]
    ax = fig.axes[0]
    image = ax.images[0]
    assert list(image.get_extent()) == [0, 1, 10, 20] and np.array_equal(image.get_array(), mat)
    assert ax.get_xlabel() == "age" and ax.get_ylabel() == "income" and ax.get_title() == "age x income (importance 0.3)"
    assert len(fig.axes) == 2  # the colour bar
    with pytest.raises(ValueError, match="extent must hold four numbers"):
        PlotHeatmap(feature="a x b").plot_ravivedir(extent=[0, 1], mat_value=mat)
    with pytest.raises(ValueError, match="mat_value must be a two-dimensional matrix"):
        PlotHeatmap(feature="a x b").plot_ravivedir(extent=[0, 1, 0, 1], mat_value=np.zeros(4))
    assert len(shown) == 1


@pytest.mark.parametrize("pair", [("plain x", "x température °C"), ("a x b", "c"), ("a", "x b x c")])
def test_heatmap_of_a_pair_given_as_its_two_names(shown, pair):
    PlotHeatmap(feature=pair).plot_ravivedir(extent=[0, 1, 0, 1], mat_value=np.eye(2), importance=0.3)
    ax = shown[0].axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == pair
    assert ax.get_title() == f"{pair[0]} x {pair[1]} (importance 0.3)"


def test_a_failed_drawing_closes_its_figure(shown):
    with pytest.raises(ValueError, match="density_names and scores must have the same length"):
        PlotEffect(feature="f").plot("continuous", density_names=[1, 2, 3, 4, 5], scores=[0.5, 0.5],
                                     xgrid=[0, 1], ygrid=[1, 2])
    assert shown == [] and plt.get_fignums() == []


def test_optional_pieces_may_be_left_out(shown):
    PlotHBar().plot_stem(X=["a"], height=[1.0], stem_value0=[0.5], stem_value1=[0.2])
    PlotHeatmap().plot_ravivedir(extent=[0, 1, 0, 1], mat_value=np.eye(3))
    ax = shown[1].axes[0]
    assert [t.get_text() for t in shown[0].axes[0].get_yticklabels()] == ["a"]
    assert ax.get_title() == "" and ax.get_xlabel() == "" and len(shown) == 2
    with pytest.raises(ValueError, match="X and stem_value0 must have the same length"):
        PlotHBar().plot_stem(X=["a"], height=[1.0])


A, B = "numeric_measurement_recorded_for_item_00", "numeric_measurement_recorded_for_item_01"
A_SHORT, B_SHORT = "numeric_me\u2026d_for_item_00", "numeric_me\u2026d_for_item_01"


@pytest.mark.parametrize("draw, texts, expected", [
    (lambda: PlotEffect(feature=A).plot("numerical", importance=0.25, xgrid=[0, 1], ygrid=[1, 2]),
     lambda ax: [ax.get_title()], [f"{A_SHORT} (importance 0.25)"]),
    (lambda: PlotHeatmap(feature=f"{A} x {B}").plot_ravivedir(extent=[0, 1, 0, 1], mat_value=np.eye(2), importance=0.3),
     lambda ax: [ax.get_xlabel(), ax.get_ylabel(), ax.get_title()],
     [A_SHORT, B_SHORT, f"{A_SHORT} x {B_SHORT} (importance 0.3)"]),
])
def test_long_names_are_shortened_in_the_middle(shown, draw, texts, expected):
    draw()
    assert texts(shown[0].axes[0]) == expected


@pytest.mark.parametrize("figsize", [(8, 6), (4, 3)])
@pytest.mark.parametrize("draw, ends", [
    (lambda size: PlotHBar().plot(X=[A, f"{A} x {B}"], height=[0.2, 0.1], title="Importance", figsize=size),
     ["_00", "_01"]),
    (lambda size: PlotHBar().plot(X=[A, B], height=[0.2, -0.1], value=[1.5, 2], mid_center=True, title="Local",
                                  figsize=size), ["_00 (1.5)", "_01 (2)"]),
])
def test_bar_labels_leave_the_bars_most_of_the_figure(shown, draw, ends, figsize):
    # Each label measured and shortened in the middle (its end kept) to two fifths of the width.
    draw(figsize)
    fig = shown[0]
    fig.canvas.draw()
    width = fig.bbox.width
    labels = fig.axes[0].get_yticklabels()
    assert [t.get_text()[-len(e):] for t, e in zip(labels, ends)] == ends
    assert max(t.get_window_extent().width for t in labels) <= 0.4 * width
    assert fig.axes[0].get_window_extent().width >= 0.45 * width


def test_labels_too_long_for_the_figure_raise_no_warning(shown, recwarn):
    PlotHBar().plot(X=["x" * 24 + " x " + "y" * 24] * 3, height=[0.1, 0.2, 0.3], title="t", figsize=(1, 1))
    assert len(shown) == 1 and [str(w.message) for w in recwarn] == []
