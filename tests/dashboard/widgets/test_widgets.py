"""OxWidget's spacers, divider, notification and tables, and ConfigureButton."""
import math

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from orvex.dashboard import widgets as wmod
from orvex.dashboard.widgets import ConfigureButton, OxWidget

OPEN = ("\n        <table class='otable striped'>\n            <thead class='othead'>\n"
        "                <tr class='otr'>\n                    ")
MIDDLE = ("\n                </tr>\n            </thead>\n\n            <tbody class='otbody'>\n"
          "                ")
CLOSE = "\n            </tbody>\n        </table>\n        "
DIRECT_OPEN = "\n        <table class='otable striped'>\n            <thead class='othead'>\n            </thead>\n\n" \
              "            <tbody class='otbody'>\n                "


def markup(head, rows):
    return OPEN + head + MIDDLE + rows + CLOSE


def th(text):
    return f"<th class='oth'>{text}</th>"


def row(cells, classes="otr"):
    return f"<tr class='{classes}'>" + "".join(f"<td class='otd'>{c}</td>" for c in cells) + "</tr>"


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [1.5, 0.1234567], "b": [2, 4]})


@pytest.fixture
def shown(monkeypatch):
    """What the module displays, through its own `display` name."""
    seen = []
    monkeypatch.setattr(wmod, "display", lambda obj: seen.append(obj))
    return seen


def test_module_binds_its_names_in_order():
    names = [n for n in vars(wmod) if not n.startswith("__")]
    assert names == ["widgets", "pd", "display", "ConfigureButton", "OxWidget"]
    assert wmod.widgets is ipywidgets
    statics = [n for n in vars(OxWidget) if not n.startswith("__")]
    assert statics == ["margin_top", "margin_right", "divider", "table_without_row_number",
                       "table_without_row_number_direct", "table", "notification"]


@pytest.mark.parametrize("call, value", [
    (lambda: OxWidget.margin_top("5px"), "<div style='margin-top: 5px'></div>"),
    (lambda: OxWidget.margin_top(val="30px"), "<div style='margin-top: 30px'></div>"),
    (lambda: OxWidget.margin_top(""), "<div style='margin-top: '></div>"),
    (lambda: OxWidget.margin_right(None), "<div style='margin-right: None'></div>"),
    (lambda: OxWidget.margin_right("1em<b>"), "<div style='margin-right: 1em<b>'></div>"),
    (lambda: OxWidget.divider(), "<div class='divider'></div>"),
    (lambda: OxWidget.notification("Done"), "<p class='notification info'>Done</p>"),
    (lambda: OxWidget.notification(text="x", signal_type="warn"), "<p class='notification warn'>x</p>"),
    (lambda: OxWidget.notification("x", ""), "<p class='notification '>x</p>"),
    (lambda: OxWidget.notification("a<br><b>b</b>"), "<p class='notification info'>a<br><b>b</b></p>"),
    (lambda: OxWidget().divider(), "<div class='divider'></div>"),
])
def test_small_blocks(call, value):
    element = call()
    assert type(element) is ipywidgets.HTML
    assert element.value == value


class Text(str):
    pass


@pytest.mark.parametrize("call, message", [
    (lambda: OxWidget.margin_top(5), "Argument 'val' has incorrect type (expected str, got int)"),
    (lambda: OxWidget.margin_right(Text("5px")), "Argument 'val' has incorrect type (expected str, got Text)"),
    (lambda: OxWidget.margin_top(b"5px"), "Argument 'val' has incorrect type (expected str, got bytes)"),
    (lambda: OxWidget.notification(3), "text must be a str, got int"),
    (lambda: OxWidget.notification("x", None), "signal_type must be a str, got NoneType"),
    (lambda: OxWidget.divider(1), None),
    (lambda: OxWidget.margin_top(), None),
    (lambda: OxWidget.notification("x", kind="warn"), None),
    (lambda: ConfigureButton(1), None),
])
def test_type_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    if message is not None:
        assert str(err.value) == message


def test_divider_gives_a_new_element_each_call_and_configure_button_does_nothing():
    a, b = OxWidget.divider(), OxWidget.divider()
    assert a is not b and a.value == b.value
    assert ConfigureButton() is None


def test_table_with_index(frame):
    element = OxWidget.table(frame, 1)
    assert type(element) is ipywidgets.HTML
    assert element.value == markup(
        th("") + th("a") + th("b"),
        row(["0", "1.5", "2"], "otr hightlight") + row(["1", "0.123457", "4"]))
    assert element.value.startswith("\n") and element.value.endswith("\n        ")


def test_table_without_row_number(frame):
    # df.values gives the integer column the common float type.
    assert OxWidget.table_without_row_number(frame, "x").value == markup(
        th("xa") + th("xb"), row(["1.5", "2.0"]) + row(["0.123457", "4.0"]))
    # Without a prefix the labels stand alone.
    assert OxWidget.table_without_row_number(frame).value == markup(
        th("a") + th("b"), row(["1.5", "2.0"]) + row(["0.123457", "4.0"]))


def test_repeated_labels_and_lone_surrogates_make_cells(frame):
    # Records once needed unique field names; UTF-8 holds no lone surrogate.
    twice = frame.set_axis(["a", "a"], axis=1)
    assert OxWidget.table(twice, 1).value == markup(
        th("") + th("a") + th("a"),
        row(["0", "1.5", "2"], "otr hightlight") + row(["1", "0.123457", "4"]))
    # Object columns: pandas' Arrow-backed strings (with pyarrow installed) refuse a lone surrogate.
    odd = pd.DataFrame([["y\udfff"]], columns=pd.Index(["x\ud800"], dtype=object), dtype=object)
    for op in (OxWidget.table, OxWidget.table_without_row_number):
        value = op(odd).value
        assert "x\\ud800" in value and "y\\udfff" in value
    assert "p\\ud800x" in OxWidget.table_without_row_number(odd, "p\ud800").value


def test_table_direct_displays_and_returns_none(frame, shown):
    assert OxWidget.table_without_row_number_direct(frame, "p", 2, [True]) is None
    assert len(shown) == 1 and type(shown[0]) is ipywidgets.HTML
    assert shown[0].value == DIRECT_OPEN + row(["1.5", "2.0"], "otr grey") + \
        row(["0.123457", "4.0"], "otr hightlight") + CLOSE


@pytest.mark.parametrize("df", [pd.DataFrame(index=[0, 1]), pd.DataFrame({"a": []}), pd.DataFrame()])
def test_empty_frames(df, shown):
    for op in (OxWidget.table, OxWidget.table_without_row_number, OxWidget.table_without_row_number_direct):
        element = op(df)
        assert type(element) is ipywidgets.HTML and element.value == "<p>None</p>"
    assert shown == []


@pytest.mark.parametrize("value, text", [
    (0.00001234, "1.2e-05"), (-0.0000001, "-0.0"), (2.0, "2.0"), (float("nan"), "nan"), (math.inf, "inf"),
    (3, "3"), (True, "True"), (None, "None"), (1e16, "1e+16"), (0.1234565, "0.123456"), (0.0000005, "0.0"), (0.0000015, "2e-06"), (0.0001, "0.0001"),
    (2.675, "2.675"), (1.0000005, "1.000001"), ("text", "text"),
])
def test_value_texts(value, text):
    df = pd.DataFrame({"v": pd.Series([value], dtype=object)})
    assert OxWidget.table_without_row_number(df).value == markup(th("v"), row([text]))


@pytest.mark.parametrize("highlight, exclude, classes", [
    (None, None, ["otr", "otr", "otr"]),
    (0, None, ["otr", "otr", "otr"]),
    (-1, None, ["otr", "otr", "otr"]),
    (4, None, ["otr", "otr", "otr"]),
    (1.0, None, ["otr hightlight", "otr", "otr"]),
    (np.int64(3), None, ["otr", "otr", "otr hightlight"]),
    (None, [False, True], ["otr", "otr grey", "otr"]),
    (None, [], ["otr", "otr", "otr"]),
    (None, [1, 0, "yes", True], ["otr grey", "otr", "otr grey"]),
    (2, [0, 1], ["otr", "otr hightlight grey", "otr"]),
])
def test_row_classes(highlight, exclude, classes):
    df = pd.DataFrame({"a": [1, 2, 3]})
    value = OxWidget.table(df, hightlight_row=highlight, exclude_list=exclude).value
    rows = value.split("<tbody class='otbody'>\n                ")[1].split("\n")[0]
    assert [r.split("'")[1] for r in rows.split("<tr class=")[1:]] == classes


class Flags(list):
    pass


@pytest.mark.parametrize("call, message", [
    (lambda df: OxWidget.table(df, exclude_list=(True,)),
     "Argument 'exclude_list' has incorrect type (expected list, got tuple)"),
    (lambda df: OxWidget.table(df, None, np.array([True])),
     "Argument 'exclude_list' has incorrect type (expected list, got numpy.ndarray)"),
    (lambda df: OxWidget.table_without_row_number(df, exclude_list=Flags([True])),
     "Argument 'exclude_list' has incorrect type (expected list, got Flags)"),
    (lambda df: OxWidget.table_without_row_number(df, prefix=1),
     "Argument 'prefix' has incorrect type (expected str, got int)"),
    (lambda df: OxWidget.table_without_row_number_direct(df, Text("p")),
     "Argument 'prefix' has incorrect type (expected str, got Text)"),
    # The prefix is checked first.
    (lambda df: OxWidget.table_without_row_number_direct(df, 1, None, (1,)),
     "Argument 'prefix' has incorrect type (expected str, got int)"),
    # Nothing of df is read before the checks.
    (lambda df: OxWidget.table(None, exclude_list=(1,)),
     "Argument 'exclude_list' has incorrect type (expected list, got tuple)"),
])
def test_argument_types(frame, shown, call, message):
    with pytest.raises(TypeError) as err:
        call(frame)
    assert str(err.value) == message
    assert shown == []


@pytest.mark.parametrize("df, kind", [(None, "NoneType"), ([[1, 2]], "list")])
def test_not_a_frame(df, kind, shown):
    with pytest.raises(TypeError, match=f"^df must be a pandas DataFrame, got {kind}$"):
        OxWidget.table_without_row_number_direct(df)
    assert shown == []


def test_failing_value_text_makes_nothing(shown):
    class Bad:
        def __format__(self, fmt):
            raise RuntimeError("no text")

    df = pd.DataFrame({"a": pd.Series([Bad()], dtype=object)})
    with pytest.raises(RuntimeError, match="no text"):
        OxWidget.table_without_row_number_direct(df)
    assert shown == []


def test_user_text_is_escaped_once_and_own_markup_stays():
    df = pd.DataFrame({"<b>x</b>": ["a & b", "<i>'q'</i>"], 'say "hi"': ["&amp;", "plain"]})
    value = OxWidget.table(df, 1).value
    assert th("&lt;b&gt;x&lt;/b&gt;") + th("say &quot;hi&quot;") in value
    assert row(["0", "a &amp; b", "&amp;amp;"], "otr hightlight") in value
    assert row(["1", "&lt;i&gt;&#x27;q&#x27;&lt;/i&gt;", "plain"]) in value
    assert "<b>" not in value and "<i>" not in value
    prefixed = OxWidget.table_without_row_number(df, "<u>").value
    assert th("&lt;u&gt;&lt;b&gt;x&lt;/b&gt;") in prefixed


def test_index_values():
    df = pd.DataFrame({"v": [1, 2]}, index=[0.1234567, 2.5])
    assert row(["0.123457", "1"]) in OxWidget.table(df).value
    two = pd.DataFrame({"v": [7]}, index=pd.MultiIndex.from_tuples([("k", 3)]))
    value = OxWidget.table(two).value
    assert th("") + th("v") in value and row(["k", "3", "7"]) in value


# ---- the boards' style sheet ---------------------------------------------------------

# Every class the boards add to their widgets, and the classes of this module's HTML pieces.
BOARD_CLASSES = ["card", "card-with-tab", "inner-card", "inner-padding", "narrow-tab", "no-margin", "overflow-fix",
                 "fix-img", "obtn", "list", "list-item", "progress-train", "register-btn", "register-btn-colab",
                 "fix-config-from-overflow", "otable", "othead", "otr", "oth", "otbody", "otd", "striped",
                 "hightlight", "grey", "divider", "notification", "info", "warn", "scroll-fig", "region-fig"]


def style_rules():
    """(selector, declarations) of every rule of the sheet, comments left out."""
    import re

    from orvex.dashboard.css import css_class

    body = re.sub(r"/\*.*?\*/", "", css_class.strip().removeprefix("<style>").removesuffix("</style>"), flags=re.S)
    return [(sel.strip(), decl.strip()) for sel, decl in re.findall(r"([^{}]+)\{([^{}]*)\}", body)]


def test_style_sheet_has_a_rule_for_every_class_the_boards_use():
    import re

    selected = {name for sel, _ in style_rules() for name in re.findall(r"\.([A-Za-z][\w-]*)", sel)}
    assert [name for name in BOARD_CLASSES if name not in selected] == []


def test_style_sheet_colours_a_warning_apart_from_an_information():
    rules = dict(style_rules())
    warn, info = rules[".notification.warn"], rules[".notification.info"]
    assert "background-color" in warn and "color" in warn and warn != info


def test_region_tables_draw_no_column_over_another_and_open_at_their_bounds():
    """What the region tables rely on: beside a region figure, the table's last column is not
    pinned over the others; the table's area scrolls and opens at its left end, where the board
    shows the measures and the gap (no right-to-left area); headers and numbers never break; the
    figure keeps its drawn width (it was shown at 636 of its 788 px), the table takes the rest."""
    rules = style_rules()

    def declarations(selector_end):
        found = [d for sel, d in rules if sel.replace("\n", " ").endswith(selector_end)]
        assert found, selector_end
        pairs = (part.split(":", 1) for part in " ".join(found).replace("\n", " ").split(";") if ":" in part)
        return {k.strip(): v for k, v in pairs}

    region_row = ".widget-hbox:has(> .widget-box > .scroll-fig) .jp-OutputArea-output"
    assert not [sel for sel, d in rules if sel.startswith(region_row) and "direction" in d]
    assert [d for sel, d in rules if sel.startswith(region_row) and sel.endswith(region_row)][0].count("overflow-x: auto")
    wrapper = declarations(region_row + " > div:has(> table)")
    assert wrapper["width"].strip() == "max-content" and "max-width" not in wrapper
    assert wrapper["margin"].strip() == "0 auto 0 0"  # at the left while it fits
    last = declarations("& tr:nth-child(n) > :last-child:not(:first-child)")
    assert last["position"].strip() == "static" and last["background-color"].strip() == "transparent"
    assert declarations("& td")["white-space"].strip() == declarations("& th")["white-space"].strip() == "nowrap"
    # The row may only wrap (a table that does not fit beside its figure goes under it); nothing
    # else styles the figure's own box.
    region_hbox = ".widget-hbox:has(> .widget-box > .region-fig)"
    assert not [sel for sel, _ in rules if ".region-fig" in sel and not sel.endswith(".widget-vbox") and sel != region_hbox]
    assert declarations(region_hbox)["flex-wrap"].strip() == "wrap"
    figure_box = declarations(".widget-hbox > .widget-box:not(.widget-vbox, .widget-hbox):has(> .scroll-fig)")
    assert figure_box["flex"].strip() == "0 0 auto" and figure_box["max-width"].strip() == "100%"
    assert declarations(".scroll-fig img, .scroll-fig .jp-RenderedImage img")["max-width"].strip() == "none"
    table_column = declarations(".widget-hbox:has(> .widget-box > .region-fig) > .widget-vbox")
    assert table_column["flex"].strip() == "1 1 auto" and table_column["min-width"].strip() == "0"


@pytest.mark.parametrize("make", [
    lambda text: OxWidget.margin_top(text),
    lambda text: OxWidget.notification(text, "warn"),
])
def test_widget_texts_take_a_lone_surrogate(make):
    # UTF-8 holds no lone surrogate: a text handed on as is, or written as its escape.
    value = make("5px\ud800").value
    assert "5px\ud800" in value or "5px\\ud800" in value


def test_printed_sentences_in_a_board_wrap_between_words():
    """JupyterLab breaks printed output anywhere ("distributio / n"); inside a board it wraps
    between words, a word longer than its line still broken. The browser test reads it as shown."""
    rules = [(sel, decl) for sel, decl in style_rules() if sel.endswith(".jp-OutputArea-output pre")]
    assert len(rules) == 1
    selector, declarations = rules[0]
    assert all(f".{c}" in selector for c in ("card", "card-with-tab", "fix-img", "scroll-fig"))
    pairs = dict(part.split(":", 1) for part in declarations.replace("\n", " ").split(";") if ":" in part)
    assert {k.strip(): v.strip() for k, v in pairs.items()} == {"word-break": "normal", "overflow-wrap": "break-word"}
