"""The data-exploration board's profiling object and style sheet."""
import inspect
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from orvex.dashboard.css import css_class
from orvex.workflow.profiling_api import ProfilingAPI

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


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


def column_wide(fig):
    """Whether the picture a notebook shows of the figure (its ink, 0.1 in around) is a board
    column's width at most: the views' figures are 3.6 in wide, the graph's narrower, as its
    colour bar's labels reach past its edge."""
    fig.canvas.draw()
    return fig.get_tightbbox(fig.canvas.get_renderer()).width + 0.2 <= 3.6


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


@pytest.mark.parametrize("view, args, labels, count", [
    # The heat map a column wide: the 7 most correlated of the 17 columns (the list names the rest).
    ("multivariate_plot", ("Correlation Heatmap",), lambda fig: fig.axes[0].get_xticklabels(), 7),
    ("multivariate_plot", ("Correlation Heatmap",), lambda fig: fig.axes[0].get_yticklabels(), 7),
    ("univariate_plot", ("category_of_each_sample_in_sixty_levels_",), lambda fig: fig.axes[0].get_xticklabels(), 60),
    ("bivariate_plot", ("category_of_each_sample_in_sixty_levels_", "feature_with_a_long_descriptive_name_001"),
     lambda fig: fig.axes[0].get_xticklabels(), 60),
    ("bivariate_plot", ("feature_with_a_long_descriptive_name_001", "category_of_each_sample_in_sixty_levels_"),
     lambda fig: fig.axes[0].get_yticklabels(), 60),
])
def test_untidy_views_keep_every_label_apart_and_legible(monkeypatch, untidy, view, args, labels, count):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=untidy), view)(*args)
    fig = plt.gcf()
    texts = [t for t in labels(fig) if t.get_text()]
    assert len(texts) == count
    _, overlaps, small = drawn_labels(fig, texts)
    assert overlaps == [] and small == []


def shortening_of(label, names):
    """Whether a label is one of the names, or its head and its end around the mark."""
    head, mark, tail = label.partition("\u2026")
    return any(label == n or (mark and n.startswith(head) and n.endswith(tail)) for n in names)


def test_untidy_correlation_graph_keeps_its_labels_inside_the_figure(monkeypatch, untidy):
    # A column wide: the ring holds eight of the 40-character names, shortened, apart and inside.
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    fig = ProfilingAPI(DataSet=untidy).multivariate_plot("Correlation Graph")
    ax = fig.axes[0]
    boxes, overlaps, small = drawn_labels(fig, ax.texts)
    inside = ax.get_window_extent()
    assert len(boxes) == 8 and overlaps == [] and small == [] and column_wide(fig)
    labels = [t.get_text() for t in ax.texts]
    assert all(shortening_of(t, untidy.df.columns) and (t == "y" or "\u2026" in t) for t in labels), labels
    assert [t.get_text() for t, b in zip(ax.texts, boxes) if b.x0 < inside.x0 or b.x1 > inside.x1] == []


@pytest.mark.parametrize("view, args", [
    ("univariate_plot", ("age",)), ("univariate_plot", ("city",)), ("bivariate_plot", ("age", "city")),
    ("multivariate_plot", ("Correlation Heatmap",)), ("multivariate_plot", ("Correlation Graph",)),
])
def test_tidy_views_fit_a_board_column(monkeypatch, data_set, view, args):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    getattr(ProfilingAPI(DataSet=data_set), view)(*args)
    fig = plt.gcf()
    assert column_wide(fig) and tuple(fig.get_size_inches()) == ((3.2, 3.2) if "Graph" in args[0] else (3.6, 3.6))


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


def test_the_bound_holds_at_another_dpi(monkeypatch):
    from orvex.workflow.experiment import DataSet

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    ids = [f"order_{i:05d}" for i in range(1200)] * 2  # two rows each: a bar per value
    frame = pd.DataFrame({"order_id": ids, "y": np.arange(float(len(ids)))})
    with plt.rc_context({"figure.dpi": 200}):
        ProfilingAPI(DataSet=DataSet(frame, "y")).univariate_plot("order_id")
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
    assert shortened and all(len(t) <= 24 and shortening_of(t, [long_name]) for t in shortened)
    # A column wide: the whole name would take some 45 inches.
    assert "x" in texts and column_wide(fig)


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
    ("univariate_plot", ("sixty",), 20),  # one row each: the 19 most frequent and "other"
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


FORTY = "numeric_measurement_column_for_number_000"


@pytest.mark.parametrize("view, args, text", [
    ("univariate_plot", ("LONG",), "x"),
    ("bivariate_plot", ("LONG", "x"), "x"),
    ("bivariate_plot", ("x", "LONG"), "y"),
    ("bivariate_plot", ("kind", "LONG"), "y"),
    ("bivariate_plot", ("LONG", "kind"), "x"),
    ("bivariate_plot", ("kind", "LONG_KIND"), "legend"),
    ("univariate_plot", ("LONG_KIND",), "x"),
    # A real frame's 40-character names: drawn whole they ran past the board's column.
    ("univariate_plot", (FORTY,), "x"),
    ("bivariate_plot", (FORTY, "x"), "x"),
    ("bivariate_plot", ("x", FORTY), "y"),
])
def test_a_long_name_is_shortened_to_its_axis(monkeypatch, view, args, text):
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(2)
    names = {"LONG": "reading_" * 25, "LONG_KIND": "grouping" * 25}
    frame = pd.DataFrame({"x": rng.normal(size=200), names["LONG"]: rng.normal(size=200),
                          "kind": rng.choice(list("abc"), 200), names["LONG_KIND"]: rng.choice(list("pq"), 200),
                          FORTY: rng.normal(size=200), "y": rng.normal(size=200)})
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    args = [names.get(a, a) for a in args]
    getattr(ProfilingAPI(DataSet=DataSet(frame, "y")), view)(*args)
    fig = plt.gcf()
    ax = fig.axes[0]
    label = {"x": ax.xaxis.label, "y": ax.yaxis.label}.get(text) or ax.get_legend().get_title()
    whole = args[1] if text in ("y", "legend") else args[0]
    # Its head and its end around the mark, as much as the axes' length holds.
    head, mark, tail = label.get_text().partition("\u2026")
    assert mark and whole.startswith(head) and whole.endswith(tail) and len(head) >= 5 and len(tail) >= 10
    fig.canvas.draw()
    box, axes = label.get_window_extent(), ax.get_window_extent()
    assert fig.bbox.x0 <= box.x0 and box.x1 <= fig.bbox.x1 and fig.bbox.y0 <= box.y0 and box.y1 <= fig.bbox.y1
    if text != "legend":
        assert (box.width <= axes.width) if text == "x" else (box.height <= axes.height)
    # A column's width: the whole name drawn made a 1,644 px figure whose first screen showed no bar.
    assert tuple(fig.get_size_inches())[0] == 3.6


@pytest.fixture(scope="module")
def sensors():
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    base = rng.normal(size=(300, 5))
    frame = pd.DataFrame({f"sensor_{i:03d}": base[:, i % 5] * (0.2 + i % 4) + rng.normal(size=300) for i in range(120)})
    frame["y"] = rng.normal(size=300)
    return DataSet(frame, "y")


@pytest.mark.parametrize("plot_type", ["Correlation Graph", "Correlation Heatmap"])
def test_120_columns_open_on_their_strongest_correlations(monkeypatch, sensors, plot_type):
    # Drawn at the size of all 121 names, the graph opened as white space (2,080 x 1,960 px in a
    # 366 px column) and the heat map as its row labels. A column wide, each keeps the most
    # correlated columns, their labels apart, and a list under the figure ranks the strongest pairs.
    import html
    import re

    import IPython.display

    said = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: said.append(html.unescape(obj.value)))
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    fig = ProfilingAPI(DataSet=sensors).multivariate_plot(plot_type)
    ax = fig.axes[0]
    graph = plot_type.endswith("Graph")
    texts = ax.texts if graph else ax.get_yticklabels()
    boxes, overlaps, small = drawn_labels(fig, texts)
    assert column_wide(fig) and overlaps == [] and small == [] and len(boxes) >= 8
    inside = fig.bbox if not graph else ax.get_window_extent()
    assert all(inside.x0 <= b.x0 and b.x1 <= inside.x1 for b in boxes)
    kept = [t.get_text() for t in texts]
    corr = sensors.df.corr().to_numpy()
    strongest = pd.Series((np.abs(corr) - np.eye(121)).max(axis=0), index=sensors.df.columns)
    assert strongest[kept].min() >= strongest.drop(kept).max()
    if graph:
        assert [t.get_text() for t in fig.texts] == [f"The {len(kept)} most correlated of 121 columns"]
    (listed,) = said
    caption = "" if graph else f"The heat map shows the {len(kept)} most correlated of 121 columns. "
    assert listed.startswith(f"<p>{caption}The strongest correlations:</p>")
    rows = re.findall(r"<td class='otd'>([^<]*)</td><td class='otd' title=\"([^\"]*)\">[^<]*</td>"
                      r"<td class='otd' title=\"([^\"]*)\">", listed)
    pairs = sorted(((abs(corr[i, j]), corr[i, j], sensors.df.columns[i], sensors.df.columns[j])
                    for i in range(121) for j in range(i + 1, 121)), key=lambda p: -p[0])[:10]
    assert rows == [(f"{r:+.2f}", a, b) for _, r, a, b in pairs]


@pytest.mark.parametrize("plot_type", ["Correlation Heatmap", "Correlation Graph"])
def test_a_name_that_fits_is_drawn_whole_as_measured_in_its_font(monkeypatch, plot_type):
    # "température °C 🌡" takes 1.38 in at the graph's 10 pt: a ring with 1.5 in free shows it whole, and the
    # labels measured as drawn stay inside the figure.
    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(2)
    names = ["température °C 🌡", "pressure", "wind"]
    frame = pd.DataFrame({n: rng.normal(size=200) for n in names})
    frame["y"] = frame.sum(axis=1) + rng.normal(size=200)
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    if plot_type.endswith("Heatmap"):
        fig = ProfilingAPI(DataSet=DataSet(frame, "y")).multivariate_plot(plot_type)
    else:  # a column-wide ring holds no four labels of 1.4 in; the graph's own figure does
        from orvex.data.profiling import CorrelationGraphPlot
        fig = CorrelationGraphPlot(frame).plot(figsize=(4.5, 4.5))
    ax = fig.axes[0]
    texts = ax.get_xticklabels() + ax.get_yticklabels() if plot_type.endswith("Heatmap") else ax.texts
    assert sorted({t.get_text() for t in texts if t.get_text()}) == sorted(names + ["y"])
    with warnings.catch_warnings():  # drawn here outside the views' font settings: no fallback face
        warnings.simplefilter("ignore", UserWarning)
        fig.canvas.draw()
        renderer, whole = fig.canvas.get_renderer(), fig.bbox
        boxes = [(t.get_text(), t.get_window_extent(renderer)) for t in texts if t.get_text()]
    outside = [text for text, box in boxes if not (whole.x0 <= box.x0 and box.x1 <= whole.x1)]
    assert outside == []


def far_dates():
    """Dates a date axis cannot label: years past 9999 and before 1 (in seconds, which pandas holds), and periods
    of years past 9999, each beside numbers."""
    n = 30
    late = pd.Series(pd.date_range("9990-01-01", periods=n, freq="365D", unit="s"))
    early = pd.Series(np.array(["-0005-01-01"] * 5 + ["0003-01-01"] * 25, dtype="datetime64[s]"))
    years = pd.Series(pd.period_range("9995", periods=n, freq="Y"))
    return pd.DataFrame({"late": late, "early": early, "years": years, "x": np.arange(n, dtype=float)})


@pytest.mark.parametrize("column, first", [("late", "row 11 holds 10000-"), ("early", "row 0 holds -005-"),
                                           ("years", "row 5 holds 10000")])
@pytest.mark.parametrize("view", ["univariate", "dates along x", "dates along y"])
def test_dates_a_figure_cannot_draw_are_refused_in_our_words(monkeypatch, column, first, view):
    """Not matplotlib's "Matplotlib dates must be between year 0001 and 9999": the column, the years a figure
    draws, and the first row past them."""
    from orvex.workflow.experiment import DataSet

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    api = ProfilingAPI(DataSet=DataSet(far_dates(), "x"))
    call = {"univariate": lambda: api.univariate_plot(column), "dates along x": lambda: api.bivariate_plot(column, "x"),
            "dates along y": lambda: api.bivariate_plot("x", column)}[view]
    with pytest.raises(ValueError) as info:
        call()
    said = str(info.value)
    assert said.startswith(f"column '{column}' holds dates outside the years 1-9999, which a figure can draw: ")
    assert first in said and "Matplotlib" not in said


@pytest.mark.parametrize("view, args", [("univariate_plot", ("b",)), ("bivariate_plot", ("b", "x")),
                                        ("bivariate_plot", ("x", "b")), ("bivariate_plot", ("b", "b"))])
def test_bytes_are_drawn_as_texts_with_undecodable_bytes_replaced(monkeypatch, view, args):
    """Bytes (as objects) are labelled as their UTF-8 texts, a byte that is no UTF-8 replaced, not a decode error."""
    from orvex.workflow.experiment import DataSet

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    frame = pd.DataFrame({"b": pd.Series([b"ab\xff", b"cd", b"cd"] * 10, dtype=object), "x": np.arange(30.0)})
    getattr(ProfilingAPI(DataSet=DataSet(frame, "x")), view)(*args)
    ax = plt.gcf().axes[0]
    labels = {t.get_text() for t in ax.get_xticklabels() + ax.get_yticklabels()}
    assert {"ab\ufffd", "cd"} <= labels, labels
