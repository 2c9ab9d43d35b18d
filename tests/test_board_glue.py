"""What every board shares: the form-text reader, HTML escaping and the test fixtures."""
import html
import os

import ipywidgets
import matplotlib.pylab as pylab
import matplotlib.pyplot as plt
import pytest
from IPython.display import clear_output, display

from orvex.dashboard.util import _html_escape, _read_form_value, expand_colab_cell_height

pytest_plugins = ["pytester"]


@pytest.mark.parametrize("text, integers, value", [
    ("20", False, 20), (" 20 ", True, 20), ("-3", True, -3), ("+7", False, 7), ("0.5", False, 0.5),
    ("1e-3", False, 0.001), (".5", False, 0.5), ("5.", False, 5.0), ("2E3", False, 2000.0),
    ("[40]", True, [40]), ("[20, ]", True, [20]), ("[40, 40]", True, [40, 40]), (" [ 1 ,2,3 ] ", True, [1, 2, 3]),
    ("[0.1, 2]", False, [0.1, 2]), ("[]", True, []), ("[ ]", False, []),
    ("123456789012345678901234567890", True, 123456789012345678901234567890),
])
def test_form_values(text, integers, value):
    got = _read_form_value(text, integers)
    assert got == value and type(got) is type(value)
    if isinstance(value, list):
        assert [type(v) for v in got] == [type(v) for v in value]


@pytest.mark.parametrize("text, integers", [
    ("", False), ("   ", True), ("40,40", True), ("[40,, 40]", True), ("[,]", False), ("[20, ], ", True),
    ("abc", False), ("__import__('os').system('true')", False), ("len([1])", True), ("[[1]]", True),
    ("[1, 2", True), ("1, 2]", True), ("(1, 2)", True), ("nan", False), ("inf", False), ("1e", False),
    ("True", False), ("0x10", True), ("2.5", True), ("[2.0]", True), ("1e3", True), ("1_000", True), ("- 1", True),
])
def test_other_form_texts_are_refused_by_name(text, integers):
    with pytest.raises(ValueError) as err:
        _read_form_value(text, integers)
    assert repr(text) in str(err.value)
    assert ("integer" in str(err.value)) == integers


@pytest.mark.parametrize("text", ["plain", "<b>x</b>", "a & b", "&amp;", "'q' \"qq\"", "", "caf\u00e9 <\u00e9>",
                                  "<script>alert('x')</script>"])
def test_html_escape_is_pythons(text):
    assert _html_escape(text) == html.escape(text, quote=True)


def test_expand_colab_cell_height_does_nothing_on_every_platform():
    for platform in ("jupyter", "colab", None, 3):
        assert expand_colab_cell_height(platform) is None
    with pytest.raises(TypeError):
        expand_colab_cell_height()


def test_output_record_keeps_each_area_apart(output_record):
    a, b = ipywidgets.Output(), ipywidgets.Output()
    with a:
        print("one", 2)
        display("shown")
        with b:
            plt.plot([1, 2])
            plt.show()
            pylab.show()
    assert output_record.kinds(a) == ["print", "display"] and output_record[a][0] == ("print", "one 2")
    assert output_record.kinds(b) == ["show", "show"]
    with a:
        clear_output(wait=True)
        print("again")
    assert output_record[a] == [("print", "again")]
    b.clear_output()
    assert output_record[b] == []


def test_callback_errors_fail_the_test(pytester):
    conftest = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conftest.py")
    with open(conftest) as f:
        pytester.makeconftest(f.read())
    pytester.makepyfile(test_inner="""
import ipywidgets

def test_click():
    button = ipywidgets.Button()
    button.on_click(lambda b: 1 / 0)
    button.click()

def test_interact():
    ipywidgets.interactive(lambda x: 1 / 0, x=1)

def test_quiet():
    button = ipywidgets.Button()
    button.on_click(lambda b: None)
    button.click()
""")
    result = pytester.runpytest_subprocess("-q", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=3, errors=2)
    result.stdout.fnmatch_lines(["*widget callback error(s) swallowed by ipywidgets*"])


def test_a_data_board_dropdown_over_long_names(monkeypatch):
    """Labels shortened in the middle, values whole, the tooltip the chosen name, whole, as it changes."""
    from types import SimpleNamespace

    from orvex.dashboard import profiling_board as pb

    runs = []
    monkeypatch.setattr(pb, "ProfilingAPI", lambda DataSet=None: SimpleNamespace(
        univariate_plot=runs.append, bivariate_plot=lambda a, b: None, multivariate_plot=lambda t: None))
    long = ["x" * 200 + "_a", "x" * 200 + "_b", "short"]
    tree = pb.ProfilingBoard(SimpleNamespace(feature_names=long, target_feature="y")).profiling_board()
    uni = tree.children[0].children[1].children[0]
    assert [value for _, value in uni.options] == long + ["y"]
    assert [label for label, _ in uni.options] == ["xxxxxxxxxx\u2026xxxxxxxxxxx_a", "xxxxxxxxxx\u2026xxxxxxxxxxx_b", "short", "y"]
    assert uni.tooltip == long[0] and runs == [long[0]]
    uni.value = long[1]
    assert uni.tooltip == long[1] and runs[-1] == long[1]
    uni.value = "short"
    assert uni.tooltip == "short"
