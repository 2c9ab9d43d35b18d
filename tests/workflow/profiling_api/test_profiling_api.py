"""The data-exploration board's profiling object and style sheet."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from orvex.dashboard.css import css_class
from orvex.workflow.profiling_api import ProfilingAPI


def test_profiling_api_keeps_its_data_set():
    data = object()
    assert ProfilingAPI(DataSet=data).DataSet is data and ProfilingAPI().DataSet is None
    assert str(inspect.signature(ProfilingAPI)) == "(DataSet=None)"


@pytest.fixture
def data_set():
    from orvex.workflow.experiment import DataSet

    frame = pd.DataFrame({"age": np.arange(40.0) % 13, "city": ["north", "south"] * 20, "y": np.arange(40.0)})
    return DataSet(frame, "y")


@pytest.mark.parametrize("method, args, signature, leaf", [
    ("univariate_plot", ("age",), "(self, feature)", "UnivariatePlot"),
    ("bivariate_plot", ("age", "city"), "(self, feature_1, feature_2)", "BivariatePlot"),
    ("multivariate_plot", ("Correlation Heatmap",), "(self, plot_type)", "MultivariatePlot"),
    ("multivariate_plot", ("Correlation Graph",), "(self, plot_type)", "MultivariatePlot"),
])
def test_views_draw_with_the_profiling_plots(monkeypatch, data_set, method, args, signature, leaf):
    import orvex.workflow.profiling_api as pa

    assert str(inspect.signature(getattr(ProfilingAPI, method))) == signature
    made = []
    real = getattr(pa, leaf)

    def recording(**kwargs):
        made.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(pa, leaf, recording)
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(plt.gcf()))
    getattr(ProfilingAPI(DataSet=data_set), method)(*args)
    assert made[0]["data"] is data_set.df
    if leaf != "MultivariatePlot":
        assert made[0]["meta_info"] == {"age": {"type": "numerical"}, "city": {"type": "categorical"},
                                        "y": {"type": "numerical"}}
    assert plt.get_fignums() or shown


def test_unknown_plot_type_names_both(data_set):
    with pytest.raises(ValueError, match="Correlation Heatmap.*Correlation Graph"):
        ProfilingAPI(DataSet=data_set).multivariate_plot("Pairs")


def test_style_sheet_covers_the_classes_in_use():
    assert css_class.startswith("<style>") and css_class.rstrip().endswith("</style>")
    for name in ("otable", "othead", "otr", "oth", "otbody", "otd", "striped", "hightlight", "grey", "divider",
                 "notification", "info", "warn", "fix-img", "scroll-fig"):
        assert "." + name in css_class


# The board shows each view at its drawn size: the figure is sized so that its labels are
# apart and at least this tall (pixels at the figure's dpi).
MIN_TEXT = 9


@pytest.fixture(scope="module")
def untidy():
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({f"feature_with_a_long_descriptive_name_{i:03d}": rng.normal(size=300) for i in range(15)})
    frame["category_of_each_sample_in_sixty_levels_"] = [f"level_{i % 60:02d}" for i in range(300)]
    frame["y"] = rng.normal(size=300)
    return DataSet(frame, "y")


def line_height(text, box):
    """The height of a text's line: across it, whatever its rotation."""
    return box.width if round(text.get_rotation()) % 180 == 90 else box.height


def drawn_labels(fig, texts):
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    boxes = [t.get_window_extent(renderer) for t in texts]
    overlaps = [(a.get_text(), b.get_text()) for i, (a, p) in enumerate(zip(texts, boxes))
                for b, q in zip(texts[i + 1:], boxes[i + 1:]) if p.overlaps(q)]
    small = [t.get_text() for t, b in zip(texts, boxes) if line_height(t, b) < MIN_TEXT]
    return boxes, overlaps, small


@pytest.mark.parametrize("view, args, labels", [
    ("multivariate_plot", ("Correlation Heatmap",), lambda fig: fig.axes[0].get_xticklabels()),
    ("multivariate_plot", ("Correlation Heatmap",), lambda fig: fig.axes[0].get_yticklabels()),
    ("univariate_plot", ("category_of_each_sample_in_sixty_levels_",), lambda fig: fig.axes[0].get_xticklabels()),
    ("bivariate_plot", ("category_of_each_sample_in_sixty_levels_", "feature_with_a_long_descriptive_name_001"),
     lambda fig: fig.axes[0].get_xticklabels()),
    ("bivariate_plot", ("feature_with_a_long_descriptive_name_001", "category_of_each_sample_in_sixty_levels_"),
     lambda fig: fig.axes[0].get_yticklabels()),
])
def test_untidy_views_keep_every_label_apart_and_legible(monkeypatch, untidy, view, args, labels):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=untidy), view)(*args)
    fig = plt.gcf()
    texts = [t for t in labels(fig) if t.get_text()]
    assert len(texts) in (17, 60)
    _, overlaps, small = drawn_labels(fig, texts)
    assert overlaps == [] and small == []


def test_untidy_correlation_graph_keeps_its_labels_inside_the_figure(monkeypatch, untidy):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    fig = ProfilingAPI(DataSet=untidy).multivariate_plot("Correlation Graph")
    ax = fig.axes[0]
    boxes, _, small = drawn_labels(fig, ax.texts)
    inside = ax.get_window_extent()
    assert len(boxes) == 17 and small == []
    assert [t.get_text() for t, b in zip(ax.texts, boxes) if b.x0 < inside.x0 or b.x1 > inside.x1] == []


@pytest.mark.parametrize("view, args", [
    ("univariate_plot", ("age",)), ("univariate_plot", ("city",)), ("bivariate_plot", ("age", "city")),
    ("multivariate_plot", ("Correlation Heatmap",)), ("multivariate_plot", ("Correlation Graph",)),
])
def test_tidy_views_fit_a_board_column(monkeypatch, data_set, view, args):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=data_set), view)(*args)
    assert tuple(plt.gcf().get_size_inches()) == (3.6, 3.6)


@pytest.fixture(scope="module")
def two_ids():
    """Two ID-like text columns: every value distinct."""
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    n = 1200
    frame = pd.DataFrame({"order_id": [f"order_{i:05d}" for i in rng.permutation(n)],
                          "client_id": [f"client_{i:05d}" for i in rng.permutation(n)], "y": rng.normal(size=n)})
    return DataSet(frame, "y")


def pixels(fig):
    return tuple(fig.get_size_inches() * fig.dpi)


@pytest.mark.parametrize("view, args, axis, most_px", [
    # The stacked bars keep 20 bars and 10 levels: the figure is sized for those and the legend above.
    ("bivariate_plot", ("order_id", "client_id"), "x", (1000, 1000)),
    # A bar or box per value: at most 6,000 x 3,000 pixels, only every k-th label shown.
    ("univariate_plot", ("order_id",), "x", (6000, 3000)),
    ("bivariate_plot", ("order_id", "y"), "x", (6000, 3000)),
    ("bivariate_plot", ("y", "client_id"), "y", (6000, 3000)),
])
def test_figures_are_sized_from_what_they_draw(monkeypatch, two_ids, view, args, axis, most_px):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=two_ids), view)(*args)
    fig = plt.gcf()
    width, height = pixels(fig)
    assert width <= most_px[0] and height <= most_px[1]
    ax = fig.axes[0]
    texts = [t for t in (ax.get_xticklabels() if axis == "x" else ax.get_yticklabels()) if t.get_text()]
    _, overlaps, small = drawn_labels(fig, texts)
    assert 5 <= len(texts) and overlaps == [] and small == []


def test_the_bound_holds_at_another_dpi(monkeypatch, two_ids):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    with plt.rc_context({"figure.dpi": 200}):
        ProfilingAPI(DataSet=two_ids).univariate_plot("order_id")
        assert pixels(plt.gcf()) <= (6000, 3000) and pixels(plt.gcf())[0] > 5000


@pytest.fixture(scope="module")
def dated():
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    n = 3000
    day = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 694, n), unit="D")
    frame = pd.DataFrame({"day": day, "kind": rng.choice(list("abc"), n), "x": rng.normal(size=n),
                          "y": rng.normal(size=n), "daily": day.to_period("D")})
    return DataSet(frame, "y")


@pytest.mark.parametrize("view, args, date_axes", [
    ("univariate_plot", ("day",), "x"),
    ("bivariate_plot", ("day", "x"), "x"),
    ("bivariate_plot", ("x", "day"), "y"),
    ("bivariate_plot", ("kind", "day"), "y"),
    ("bivariate_plot", ("day", "kind"), "x"),
    # Periods too, by their start (they were one bar or box a day).
    ("univariate_plot", ("daily",), "x"),
    ("bivariate_plot", ("x", "daily"), "y"),
    ("bivariate_plot", ("kind", "daily"), "y"),
])
def test_a_date_column_is_drawn_on_a_date_axis(monkeypatch, dated, view, args, date_axes):
    import matplotlib.dates as mdates

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=dated), view)(*args)
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (3.6, 3.6)
    ax = fig.axes[0]
    axis = ax.xaxis if date_axes == "x" else ax.yaxis
    assert isinstance(axis.get_major_formatter(), mdates.ConciseDateFormatter)
    lo, hi = ax.get_xlim() if date_axes == "x" else ax.get_ylim()
    assert mdates.num2date(lo).year >= 2019 and mdates.num2date(hi).year <= 2022
    texts = [t for t in axis.get_ticklabels() if t.get_text()]
    _, overlaps, small = drawn_labels(fig, texts)
    assert len(texts) >= 2 and overlaps == [] and small == []
    assert all(t.get_text()[:2] in ("20", "Ja", "Fe", "Ma", "Ap", "Ju", "Au", "Se", "Oc", "No", "De") for t in texts)


@pytest.mark.parametrize("plot_type", ["Correlation Heatmap", "Correlation Graph"])
def test_a_very_long_name_is_shortened_in_the_frame_views(monkeypatch, plot_type):
    # A 200-character name drawn whole pushed the heat map's cells out of sight of its column.
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(1)
    long_name = "reading_" * 25
    frame = pd.DataFrame({"x": rng.normal(size=200), long_name: rng.normal(size=200), "y": rng.normal(size=200)})
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    ProfilingAPI(DataSet=DataSet(frame, "y")).multivariate_plot(plot_type)
    fig = plt.gcf()
    ax = fig.axes[0]
    texts = [t.get_text() for t in (ax.get_xticklabels() + ax.get_yticklabels() if plot_type.endswith("Heatmap")
                                     else ax.texts)]
    shortened = [t for t in texts if "\u2026" in t]
    assert shortened and all(len(t) == 24 and t.startswith("reading_") for t in shortened)
    # Sized for the shortened name: the whole one would take some 45 inches.
    assert "x" in texts and max(fig.get_size_inches()) < 10


@pytest.fixture(scope="module")
def awkward():
    """Durations and a column of numbers with a few "n/a" texts, as a user's file holds them."""
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(4)
    n = 3000
    reading = pd.Series(rng.normal(size=n).round(3), dtype=object)
    reading[::97] = "n/a"
    frame = pd.DataFrame({"wait": pd.to_timedelta(rng.integers(0, 10 ** 6, n), unit="s"), "reading": reading,
                          "kind": rng.choice(list("abc"), n), "x": rng.normal(size=n), "y": rng.normal(size=n)})
    return DataSet(frame, "y")


NA_TEXTS = "31 of 3,000 values are texts that read as no number ('n/a')"


@pytest.mark.parametrize("view, args, labels, sentences", [
    ("univariate_plot", ("wait",), ("wait (days)", ""), []),
    ("univariate_plot", ("reading",), ("reading", ""),
     ["31 of 3,000 values are missing (31 are texts that read as no number: 'n/a'); the figure shows the other 2,969."]),
    ("bivariate_plot", ("wait", "x"), ("wait (days)", "x"), []),
    ("bivariate_plot", ("x", "reading"), ("x", "reading"),
     ["Feature 'reading': 31 of 3,000 values are missing (31 are texts that read as no number: 'n/a'); "
      "the figure shows the other 2,969 rows."]),
    ("bivariate_plot", ("kind", "wait"), ("kind", "wait (days)"), []),
    ("bivariate_plot", ("reading", "kind"), ("reading", "kind"), [f"Feature 'reading': {NA_TEXTS}, left out as missing."]),
])
def test_durations_and_numbers_among_texts_are_drawn_as_numbers(monkeypatch, awkward, view, args, labels, sentences):
    # Both were categories of every value: 1,746 bars of durations, 487 levels of numbers and "n/a".
    import html

    import orvex.data.profiling as pr

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    said = []
    monkeypatch.setattr(pr, "display", lambda obj: said.append(html.unescape(obj.value)))
    fig = getattr(ProfilingAPI(DataSet=awkward), view)(*args)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == labels and said == sentences
    assert tuple(fig.get_size_inches()) == (3.6, 3.6)
    if view == "univariate_plot":
        assert len(ax.patches) == 20


@pytest.fixture(scope="module")
def huge_codes():
    from orvex.workflow.experiment import DataSet

    big = 10 ** 15
    n = 60
    frame = pd.DataFrame({"six": np.resize(1234567890123450 + np.arange(6), n), "two": np.resize([big, big + 7], n),
                          "sixty": [f"level_{i:02d}_of_sixty_ab" for i in range(n)],
                          "tint": np.resize(["bluegreen", "red"], n), "y": np.arange(float(n))})
    frame.loc[::7, "tint"] = None
    return DataSet(frame, "y")


@pytest.mark.parametrize("view, args, count", [
    ("univariate_plot", ("six",), 6),
    ("univariate_plot", ("two",), 2),
    ("univariate_plot", ("sixty",), 60),
    ("bivariate_plot", ("two", "tint"), 2),
    ("bivariate_plot", ("six", "tint"), 6),
    ("bivariate_plot", ("tint", "two"), 3),  # "bluegreen", "red", "(missing)" once touched
])
def test_every_category_keeps_its_label_apart(monkeypatch, huge_codes, view, args, count):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=huge_codes), view)(*args)
    fig = plt.gcf()
    ax = fig.axes[0]
    texts = [t for t in ax.get_xticklabels() if t.get_text()]
    _, overlaps, small = drawn_labels(fig, texts)
    assert len(texts) == count and overlaps == [] and small == []
    legend = ax.get_legend()
    if legend is None:
        return
    # The stacked bars' key stays within the board column's width, its entries apart.
    entries = legend.get_texts()
    _, overlaps, small = drawn_labels(fig, entries)
    assert len(entries) in (2, 3) and overlaps == [] and small == []
    box = legend.get_window_extent()
    assert box.x1 <= 3.6 * fig.dpi and fig.bbox.contains(box.x0, box.y1 - 1)


@pytest.mark.parametrize("view, args, texts", [
    ("univariate_plot", ("LONG",), lambda ax: [ax.get_xlabel()]),
    ("bivariate_plot", ("LONG", "x"), lambda ax: [ax.get_xlabel()]),
    ("bivariate_plot", ("x", "LONG"), lambda ax: [ax.get_ylabel()]),
    ("bivariate_plot", ("kind", "LONG"), lambda ax: [ax.get_ylabel()]),
    ("bivariate_plot", ("LONG", "kind"), lambda ax: [ax.get_xlabel()]),
    ("bivariate_plot", ("kind", "LONG_KIND"), lambda ax: [ax.get_legend().get_title().get_text()]),
    ("univariate_plot", ("LONG_KIND",), lambda ax: [ax.get_xlabel()]),
])
def test_a_very_long_name_is_shortened_on_the_axes(monkeypatch, view, args, texts):
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(2)
    long_name, long_kind = "reading_" * 25, "grouping" * 25
    frame = pd.DataFrame({"x": rng.normal(size=200), long_name: rng.normal(size=200),
                          "kind": rng.choice(list("abc"), 200), long_kind: rng.choice(list("pq"), 200),
                          "y": rng.normal(size=200)})
    names = {"LONG": long_name, "LONG_KIND": long_kind}
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=DataSet(frame, "y")), view)(*(names.get(a, a) for a in args))
    fig = plt.gcf()
    (text,) = texts(fig.axes[0])
    assert len(text) == 24 and "\u2026" in text and text[:8] in ("reading_", "grouping")
    # A column's width: the whole name drawn made a 1,644 px figure whose first screen showed no bar.
    assert tuple(fig.get_size_inches())[0] == 3.6


def test_a_graph_of_120_columns_keeps_its_labels_apart(monkeypatch):
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    base = rng.normal(size=(300, 5))
    frame = pd.DataFrame({f"sensor_{i:03d}": base[:, i % 5] * (0.2 + i % 4) + rng.normal(size=300) for i in range(120)})
    frame["y"] = rng.normal(size=300)
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    fig = ProfilingAPI(DataSet=DataSet(frame, "y")).multivariate_plot("Correlation Graph")
    ax = fig.axes[0]
    boxes, overlaps, small = drawn_labels(fig, ax.texts)
    (note,) = [t.get_text() for t in fig.texts]
    assert note == f"The {len(boxes)} most correlated of 121 columns" and len(boxes) >= 40
    assert overlaps == [] and small == [] and max(pixels(fig)) <= 3000
    inside = ax.get_window_extent()
    assert all(inside.x0 <= b.x0 and b.x1 <= inside.x1 for b in boxes)
