"""ProfilingBoard driven headless through its dropdowns, on a recording profiling object."""
import inspect
from types import SimpleNamespace

import ipywidgets
import pytest

from orvex.dashboard import profiling_board as pb
from orvex.dashboard.profiling_board import ProfilingBoard

HEADINGS = ["<h4>Univariate:</h4>", "<h4>Bivariate:</h4>", "<h4>Multivariate:</h4>"]


class Calls(list):
    def plots(self):
        return [c[:1] + c[2:] for c in self if c[0] != "init"]


@pytest.fixture
def calls(monkeypatch):
    """Patches the module's ProfilingAPI with a fake that records its calls and prints each view."""
    log = Calls()

    class FakeProfilingAPI:
        def __init__(self, DataSet=None):
            log.append(("init", self, DataSet))

        def univariate_plot(self, feature):
            log.append(("univariate_plot", self, feature))
            print("uni", feature)

        def bivariate_plot(self, feature_1, feature_2):
            log.append(("bivariate_plot", self, feature_1, feature_2))
            print("bi", feature_1, feature_2)

        def multivariate_plot(self, plot_type):
            log.append(("multivariate_plot", self, plot_type))
            print("mul", plot_type)

    monkeypatch.setattr(pb, "ProfilingAPI", FakeProfilingAPI)
    return log


def data(*features, target="T"):
    return SimpleNamespace(feature_names=list(features), target_feature=target)


def areas(tree):
    return [col.children[-1] for col in tree.children]


def dropdowns(tree):
    uni, bi, mul = (col.children[1].children for col in tree.children)
    return uni[0], bi[0], bi[1], mul[0]


def test_module_binds_its_names_in_order():
    names = [n for n in vars(pb) if not n.startswith("__")]
    assert names == ["widgets", "OxWidget", "expand_colab_cell_height", "css_class", "ProfilingAPI",
                     "ProfilingBoard"]
    from orvex.dashboard.widgets import OxWidget
    from orvex.workflow.profiling_api import ProfilingAPI
    assert pb.OxWidget is OxWidget and pb.ProfilingAPI is ProfilingAPI and pb.widgets is ipywidgets
    assert "hightlight" in pb.css_class and "fix-img" in pb.css_class


@pytest.mark.parametrize("platform, space", [
    ("colab", "30px"), ("jupyter", "5px"), (None, "5px"), ("Colab", "5px"), ("COLAB", "5px"), (3, "5px"),
])
def test_constructor(monkeypatch, platform, space):
    seen = []
    monkeypatch.setattr(pb, "expand_colab_cell_height", lambda *args, **kw: seen.append((args, kw)))
    ds = data("A", "B")
    board = ProfilingBoard(ds, platform)
    assert board.DataSet is ds and board.profiling_name_space == space
    assert seen == [((platform,), {})]
    assert not hasattr(board, "profiling_api") and not hasattr(board, "platform")


def test_constructor_defaults_and_signature():
    board = ProfilingBoard()
    assert board.DataSet is None and board.profiling_name_space == "5px"
    assert str(inspect.signature(ProfilingBoard)) == "(DataSet=None, platform='jupyter')"
    assert str(inspect.signature(ProfilingBoard.profiling_static_panel)) == \
        "(self, uni_feature, bi_feature_0, bi_feature_1, mul_type)"


def test_board_tree_and_first_views(calls, output_record):
    ds = data("A", "B")
    board = ProfilingBoard(ds, "colab")
    tree = board.profiling_board()

    api = board.profiling_api
    assert calls == [("init", api, ds), ("univariate_plot", api, "A"), ("bivariate_plot", api, "A", "B"),
                     ("multivariate_plot", api, "Correlation Heatmap")]
    assert (board.ini_uni_feature, board.ini_bi_feature0, board.ini_bi_feature1) == ("A", "A", "B")

    assert type(tree) is ipywidgets.HBox and "fix-img" in tree._dom_classes
    assert (tree.layout.width, tree.layout.justify_content) == ("100%", "space-around")
    assert len(tree.children) == 3
    for col, heading in zip(tree.children, HEADINGS):
        assert type(col) is ipywidgets.VBox and len(col.children) == 4
        head, controls, spacer, out = col.children
        assert type(head) is ipywidgets.HTML and head.value == heading
        assert type(controls) is ipywidgets.HBox
        assert type(spacer) is ipywidgets.HTML and spacer.value == "<div style='margin-top: 30px'></div>"
        assert type(out) is ipywidgets.Output
        lay = col.layout
        assert (lay.width, lay.display, lay.flex_flow, lay.align_items) == ("30%", "flex", "column", "center")
    spacers = [col.children[2] for col in tree.children]
    assert len({id(s) for s in spacers}) == 3

    uni, bi0, bi1, mul = dropdowns(tree)
    for d, value, width in ((uni, "A", "70%"), (bi0, "A", "80%"), (bi1, "B", "80%")):
        assert d.options == ("A", "B", "T") and d.value == value and d.description == ""
        assert d.layout.width == width and d.disabled is False
    assert mul.options == ("Correlation Heatmap", "Correlation Graph") and mul.value == "Correlation Heatmap"
    assert mul.description == "Plot Type:" and mul.layout.width == "80%"
    rows = [col.children[1].layout for col in tree.children]
    assert (rows[0].width, rows[0].flex_flow, rows[0].align_items) == ("100%", "column", "center")
    assert (rows[1].width, rows[1].flex_flow) == ("100%", None)
    assert (rows[2].width, rows[2].flex_flow, rows[2].align_items) == ("100%", "column", "center")

    assert [output_record[a] for a in areas(tree)] == [
        [("print", "uni A")], [("print", "bi A B")], [("print", "mul Correlation Heatmap")]]


def test_each_dropdown_redraws_its_own_area(calls, output_record):
    board = ProfilingBoard(data("A", "B", "C"))
    tree = board.profiling_board()
    uni, bi0, bi1, mul = dropdowns(tree)
    out_uni, out_bi, out_mul = areas(tree)
    del calls[:]

    uni.value = "T"  # the target is the last option
    assert calls.plots() == [("univariate_plot", "T")]
    assert output_record[out_uni] == [("print", "uni T")]
    assert output_record[out_bi] == [("print", "bi A B")]

    bi1.value = "C"
    bi0.value = "C"  # the same column twice
    assert calls.plots()[1:] == [("bivariate_plot", "A", "C"), ("bivariate_plot", "C", "C")]
    assert output_record[out_bi] == [("print", "bi C C")]

    mul.value = "Correlation Graph"
    assert calls.plots()[3:] == [("multivariate_plot", "Correlation Graph")]
    assert output_record[out_mul] == [("print", "mul Correlation Graph")]
    assert output_record[out_uni] == [("print", "uni T")]
    # The initial selections stay as they were.
    assert (board.ini_uni_feature, board.ini_bi_feature0, board.ini_bi_feature1) == ("A", "A", "B")


def test_callbacks_are_python_callables_with_the_control_names(calls, monkeypatch):
    seen = []
    real = ipywidgets.interactive_output

    def spy(f, controls):
        seen.append((f, sorted(controls)))
        return real(f, controls)

    monkeypatch.setattr(ipywidgets, "interactive_output", spy)
    ProfilingBoard(data("A", "B")).profiling_board()
    assert [(str(inspect.signature(f)), keys) for f, keys in seen] == [
        ("(feature)", ["feature"]), ("(feature_1, feature_2)", ["feature_1", "feature_2"]),
        ("(plot_type)", ["plot_type"])]
    show_uni = seen[0][0]
    assert show_uni(feature="A") is None and calls.plots()[-1] == ("univariate_plot", "A")


def test_earlier_trees_draw_through_the_newest_profiling_object(calls):
    board = ProfilingBoard(data("A", "B"))
    first = board.profiling_board()
    second = board.profiling_board()
    assert first is not second and first.children[0] is not second.children[0]
    newest = board.profiling_api
    assert newest is calls[-4][1] and calls[0][1] is not newest
    dropdowns(first)[0].value = "B"
    assert calls[-1] == ("univariate_plot", newest, "B")
    board.profiling_static_panel("A", "B", "T", "Correlation Graph")
    dropdowns(second)[3].value = "Correlation Graph"
    assert calls[-1] == ("multivariate_plot", board.profiling_api, "Correlation Graph")
    assert board.profiling_api is not newest


def test_one_feature_column(calls):
    board = ProfilingBoard(data("A"))
    tree = board.profiling_board()
    assert calls.plots()[:2] == [("univariate_plot", "A"), ("bivariate_plot", "A", "T")]
    assert dropdowns(tree)[2].value == "T"


def test_no_feature_column_fails_at_the_second_bivariate_option(calls):
    board = ProfilingBoard(data())
    with pytest.raises(IndexError):
        board.profiling_board()
    assert board.ini_uni_feature == "T" and hasattr(board, "profiling_api")
    assert calls.plots() == [("univariate_plot", "T")]
    assert not hasattr(board, "ini_bi_feature0")


@pytest.mark.parametrize("ds, error", [(None, AttributeError), (SimpleNamespace(feature_names=("A",),
                                                                                target_feature="T"), TypeError)])
def test_data_set_errors_propagate(calls, ds, error):
    board = ProfilingBoard(ds)
    with pytest.raises(error):
        board.profiling_board()
    assert calls[0][0] == "init"


def test_static_panel(calls, output_record):
    ds = data("A", "B")
    board = ProfilingBoard(ds, "colab")
    panel = board.profiling_static_panel("B", "A", "A", "Correlation Graph")
    api = board.profiling_api
    assert calls == [("init", api, ds), ("univariate_plot", api, "B"), ("bivariate_plot", api, "A", "A"),
                     ("multivariate_plot", api, "Correlation Graph")]
    assert type(panel) is ipywidgets.HBox and "fix-img" in panel._dom_classes
    assert (panel.layout.width, panel.layout.justify_content) == ("100%", "space-around")
    for col, heading in zip(panel.children, HEADINGS):
        assert len(col.children) == 2
        head, out = col.children
        assert head.value == heading and type(out) is ipywidgets.Output
        assert (col.layout.width, col.layout.align_items) == ("30%", "center")
    assert [output_record[a] for a in areas(panel)] == [
        [("print", "uni B")], [("print", "bi A A")], [("print", "mul Correlation Graph")]]
    assert not hasattr(board, "ini_uni_feature")


def test_static_panel_by_keyword_and_without_data_members(calls):
    board = ProfilingBoard(object())  # the static panel reads nothing of the data set
    board.profiling_static_panel(mul_type="Correlation Heatmap", bi_feature_1="Y", uni_feature="U",
                                 bi_feature_0="X")
    assert calls.plots() == [("univariate_plot", "U"), ("bivariate_plot", "X", "Y"),
                             ("multivariate_plot", "Correlation Heatmap")]
    with pytest.raises(TypeError, match="mul_type"):
        board.profiling_static_panel("U", "X", "Y")


class Failing(Exception):
    pass


def test_static_panel_view_error_goes_to_the_area_exit(calls, monkeypatch):
    """An area that reports the error handled (as under a kernel) lets the panel go on."""
    exits = []

    def exit_(self, etype, evalue, tb):
        exits.append((etype, evalue))
        return True if etype is not None else None

    def broken(self, feature_1, feature_2):
        raise Failing("no such column")

    monkeypatch.setattr(ipywidgets.Output, "__exit__", exit_)
    monkeypatch.setattr(pb.ProfilingAPI, "bivariate_plot", broken)
    panel = ProfilingBoard(data("A", "B")).profiling_static_panel("A", "A", "Q", "Correlation Heatmap")
    assert len(panel.children) == 3
    assert exits[0] == (None, None)
    assert exits[1][0] is Failing and str(exits[1][1]) == "no such column" and exits[2] == (None, None)
    assert calls.plots()[-1] == ("multivariate_plot", "Correlation Heatmap")


def test_static_panel_view_error_propagates_when_the_area_does_not_handle_it(calls, monkeypatch):
    def broken(self, feature):
        raise Failing("bad")

    monkeypatch.setattr(pb.ProfilingAPI, "univariate_plot", broken)
    with pytest.raises(Failing, match="bad"):
        ProfilingBoard(data("A", "B")).profiling_static_panel("A", "A", "B", "Correlation Heatmap")
    assert calls.plots() == []


def test_labels_mixing_numbers_and_texts_draw_every_view(output_record):
    # The plots once made texts of the labels and could not find column 0 as the board was built.
    import numpy as np
    import pandas as pd

    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({0: rng.normal(size=40), 1: np.arange(40) % 3, "t": ["a", "b"] * 20,
                          "y": rng.normal(size=40)})
    tree = ProfilingBoard(DataSet(frame, "y")).profiling_board()
    assert [output_record.kinds(a) for a in areas(tree)] == [["show"], ["show"], ["show"]]
    uni, bi0, bi1, _ = dropdowns(tree)
    assert uni.value == 0 and (bi0.value, bi1.value) == (0, 1)
    bi1.value = "t"
    assert output_record.kinds(areas(tree)[1]) == ["show"]


def test_a_five_class_target_opens_the_board_and_profiles(output_record):
    import numpy as np
    import pandas as pd

    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.normal(size=60), "b": rng.choice(["u", "v"], 60),
                          "grade": np.array(list("ABCDE"))[np.arange(60) % 5]})
    tree = ProfilingBoard(DataSet(frame, "grade")).profiling_board()
    assert [output_record.kinds(a) for a in areas(tree)] == [["show"], ["show"], ["show"]]
    uni, bi0, bi1, multi = dropdowns(tree)
    for drop, value in ((uni, "grade"), (bi1, "grade"), (bi0, "grade"), (bi1, "b"), (multi, multi.options[-1])):
        drop.value = value
        assert all("show" in output_record.kinds(a) for a in areas(tree)), (drop, value)
    tick_texts = [t.get_text() for t in output_record[areas(tree)[0]][0][1].axes[0].get_xticklabels()]
    assert set("ABCDE") <= set(tick_texts)


def test_a_column_with_missing_values_draws_them_and_says_how_many_are_missing(output_record):
    import numpy as np
    import pandas as pd

    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    gappy = rng.normal(size=5000)
    gappy[:500] = np.nan
    frame = pd.DataFrame({"gappy": gappy, "x": rng.normal(size=5000), "y": rng.normal(size=5000)})
    tree = ProfilingBoard(DataSet(frame, "y")).profiling_board()
    uni = dropdowns(tree)[0]
    assert uni.value == "gappy"
    [(kind, fig), (said, note)] = output_record[areas(tree)[0]]
    assert (kind, said) == ("show", "display")
    assert sum(p.get_height() * p.get_width() for p in fig.axes[0].patches) == pytest.approx(1.0)
    assert note.value == "500 of 5,000 values are missing; the figure shows the other 4,500."


def test_board_and_static_panel_show_the_style_sheet_before_the_views(calls, monkeypatch, is_style_sheet):
    import IPython.display

    monkeypatch.setattr(IPython.display, "display", lambda obj: calls.append(("display", obj)))
    board = ProfilingBoard(data("A", "B"))
    for build in (board.profiling_board, lambda: board.profiling_static_panel("A", "B", "T", "Correlation Graph")):
        start = len(calls)
        build()
        shown = [c for c in calls[start:] if c[0] == "display"]
        assert len(shown) == 1 and is_style_sheet(shown[0][1])
        assert calls[start][0] == "display"  # before the first view is drawn


def test_views_draw_their_default_text_larger_and_leave_the_defaults_alone(monkeypatch):
    import matplotlib

    sizes = []

    class SizeRecordingAPI:
        def __init__(self, DataSet=None):
            pass

        def univariate_plot(self, feature):
            sizes.append(matplotlib.rcParams["font.size"])

        bivariate_plot = multivariate_plot = lambda self, *args: None

    monkeypatch.setattr(pb, "ProfilingAPI", SizeRecordingAPI)
    default = matplotlib.rcParams["font.size"]
    board = ProfilingBoard(data("A", "B"))
    dropdowns(board.profiling_board())[0].value = "B"  # a redraw, from the callback
    board.profiling_static_panel("A", "B", "T", "Correlation Graph")  # a draw into a static area
    assert len(sizes) == 3 and all(size >= 1.3 * default for size in sizes)
    assert matplotlib.rcParams["font.size"] == default


@pytest.fixture(scope="module")
def untidy_data():
    """3,000 rows a user might bring: all missing, constant, 20 % missing text, 1 % infinite."""
    import numpy as np
    import pandas as pd

    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    n = 3000
    infinite = rng.normal(size=n)
    infinite[::100] = np.inf
    colour = rng.choice(["green", "red", "blue"], n).astype(object)
    colour[rng.random(n) < 0.2] = None
    frame = pd.DataFrame({"gone": np.full(n, np.nan), "none": pd.Series([None] * n, dtype=object),
                          "const": np.full(n, 3.0), "colour": colour, "infinite": infinite,
                          "x": rng.normal(size=n), "y": rng.normal(size=n)})
    return DataSet(frame, "y")


ALL_GONE = "The data of this feature is unavailable: all 3,000 values are missing"


@pytest.mark.parametrize("control, value, sentence", [
    ("uni", "gone", ALL_GONE),
    ("uni", "none", ALL_GONE),
    ("uni", "infinite", "The data of this feature is unavailable: 30 of 3,000 values are infinite"),
    ("bi0", "gone", "The data of feature 'gone' is unavailable: all 3,000 values are missing"),
    ("bi1", "gone", "The data of feature 'gone' is unavailable: all 3,000 values are missing"),
    ("bi1", "none", "The data of feature 'none' is unavailable: all 3,000 values are missing"),
])
def test_untidy_columns_get_a_sentence_and_no_library_warning(output_record, untidy_data, control, value, sentence):
    import html
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tree = ProfilingBoard(untidy_data).profiling_board()
        uni, bi0, bi1, _ = dropdowns(tree)
        bi0.value, bi1.value = "const", "x"
        {"uni": uni, "bi0": bi0, "bi1": bi1}[control].value = value
    area = areas(tree)[0 if control == "uni" else 1]
    [(kind, note)] = output_record[area]
    assert kind == "display" and html.unescape(note.value) == sentence
    assert [str(w.message) for w in caught] == []


def test_a_text_column_draws_its_missing_values_as_one_last_bar(output_record, untidy_data):
    tree = ProfilingBoard(untidy_data).profiling_board()
    uni, bi0, bi1, _ = dropdowns(tree)
    uni.value = "colour"
    [(kind, fig)] = output_record[areas(tree)[0]]
    ax = fig.axes[0]
    assert kind == "show" and [t.get_text() for t in ax.get_xticklabels()] == ["blue", "green", "red", "(missing)"]
    missing = untidy_data.df["colour"].isna().sum()
    assert ax.patches[-1].get_height() == missing and sum(p.get_height() for p in ax.patches) == 3000
    bi0.value, bi1.value = "colour", "colour"
    bi1.value = "const"
    bi0.value, bi1.value = "const", "colour"  # two categorical columns: the stacked bars
    [(kind, fig)] = output_record[areas(tree)[1]]
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["blue", "green", "red", "(missing)"]


@pytest.fixture(scope="module")
def odd_texts_data():
    """300 rows: names in scripts the figure font lacks, whole numbers beside 30% texts, counts
    with a missing value, 6 infinite values, a text column."""
    import numpy as np
    import pandas as pd

    from orvex.workflow.experiment import DataSet

    rng = np.random.default_rng(0)
    n = 300
    many = pd.Series(rng.integers(0, 12, n), dtype=object)
    many[rng.random(n) < 0.3] = "unknown"
    count = rng.integers(0, 3, n).astype(float)
    count[::10] = np.nan
    ratio = rng.normal(size=n)
    ratio[:6] = np.inf
    frame = pd.DataFrame({"年龄": rng.normal(size=n), "收入😀": rng.normal(size=n), "many": many, "count": count,
                          "ratio": ratio, "colour": rng.choice(["red", "green", "blue"], n)})
    frame["y"] = frame["年龄"] + rng.normal(size=n)
    return DataSet(frame, "y")


def drawn_texts(fig):
    """Every text of a figure, drawn as a notebook renders it."""
    import io

    fig.savefig(io.BytesIO(), format="png", bbox_inches="tight")
    return [t for t in fig.findobj(lambda a: hasattr(a, "get_text")) if t.get_text()]


@pytest.mark.parametrize("control, value, ticks, sentence", [
    # Numbers beside more texts than the rule reads as missing: categories, the numbers in their order.
    ("uni", "many", [str(v) for v in range(12)] + ["unknown"],
     "more than one in ten, so its values are drawn as categories, the numbers in their order."),
    # Whole numbers with a missing value are floats, written as the integers they are.
    ("uni", "count", ["0", "1", "2", "(missing)"], None),
    # A scatter says the rows it leaves out, in the histogram's words.
    ("bi", ("ratio", "y"), None,
     "Feature 'ratio': 6 of 300 values are infinite; the figure shows the other 294 rows."),
    ("bi", ("收入😀", "ratio"), None,
     "Feature 'ratio': 6 of 300 values are infinite; the figure shows the other 294 rows."),
    ("multi", "Correlation Heatmap", None, None),
    ("multi", "Correlation Graph", None, None),
])
def test_odd_texts_draw_without_a_warning_and_say_what_they_leave_out(output_record, odd_texts_data, control, value,
                                                                       ticks, sentence):
    import html
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tree = ProfilingBoard(odd_texts_data).profiling_board()
        uni, bi0, bi1, multi = dropdowns(tree)
        if control == "bi":
            bi0.value, bi1.value = value
        else:
            {"uni": uni, "multi": multi}[control].value = value
        area = areas(tree)[{"uni": 0, "bi": 1, "multi": 2}[control]]
        figures = [v for k, v in output_record[area] if k == "show"]
        # The graph's ranked list of pairs is a table under it, not a sentence.
        notes = [html.unescape(v.value) for k, v in output_record[area]
                 if k == "display" and not v.value.startswith("<p>The strongest correlations:")]
        texts = [t for fig in figures for t in drawn_texts(fig)]
    assert [str(w.message) for w in caught if not issubclass(w.category, DeprecationWarning)] == []
    assert len(figures) == 1
    ax = figures[0].axes[0]
    if ticks:
        assert [t.get_text() for t in ax.get_xticklabels()] == ticks
    # Said once, under the figure; nothing where nothing is left out.
    assert len(notes) == (sentence is not None) and all(n.endswith(sentence) for n in notes), notes
    if value == "Correlation Heatmap":
        note = " ".join(ax.get_title(loc="left").split())
        assert "'many' and 'colour' are correlated by the codes of their sorted values" in note
    if value == "Correlation Graph":
        fig = figures[0]
        title, = [t for t in texts if t.get_text() == "Correlation Cut-off at 0.20"]
        box = title.get_window_extent(fig.canvas.get_renderer())
        # Whole, from near the figure's left edge: in sight where the graph opens scrolled to the left.
        assert 0 <= box.x0 <= 0.2 * fig.dpi and box.x1 <= fig.bbox.width
        assert {"年龄", "收入😀"} <= {t.get_text() for t in texts}
