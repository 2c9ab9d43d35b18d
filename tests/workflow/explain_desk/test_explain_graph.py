"""RavivedirGraph: the charts handed to the plots module, the figures drawn here, the
refusals and the texts."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pytest

from explain_graph_helpers import Recorder, envelope, llm_members
from orvex.workflow import explain_desk as ed

G = ed.RavivedirGraph
TYPE_TEXT = "Argument '{}' has incorrect type (expected {}, got {})"


@pytest.fixture
def charts(monkeypatch):
    rec = Recorder()
    for name in ("PlotHBar", "PlotEffect", "PlotHeatmap"):
        monkeypatch.setattr(ed, name, rec.cls(name))
    return rec


def kwargs_of(call):
    return dict(call[3])


def keywords(call):
    return [k for k, _ in call[3]]


# ---- the class --------------------------------------------------------------------

def test_ten_static_functions_with_their_signatures():
    expected = {
        "plot_fi": "(ravivedir_result, max_show=10, figsize=(8, 6))",
        "plot_coef": "(ravivedir_result, show_feature=None, max_show=10, figsize=(8, 6))",
        "plot_ei": "(ravivedir_result, max_show=10, figsize=(8, 6))",
        "plot_tree_diag": "(ravivedir_result, figsize=(20, 10))",
        "plot_local_tree": "(ravivedir_result, figsize=(20, 10))",
        "plot_main_effect": "(ravivedir_result, figsize=(8, 6))",
        "plot_interaction_effect": "(ravivedir_result, figsize=(8, 6))",
        "plot_ei_local": "(ravivedir_result, max_show=10, figsize=(8, 6))",
        "plot_fi_local": "(ravivedir_result, max_show=10, figsize=(8, 6))",
        "plot_llm_violin": "(ravivedir_result, figsize=(8, 6))",
    }
    assert [n for n in vars(G) if n.startswith("plot_")] == list(expected)
    for name, sig in expected.items():
        assert isinstance(vars(G)[name], staticmethod)
        assert str(inspect.signature(getattr(G, name))) == sig
        assert getattr(G, name).__qualname__ == "RavivedirGraph." + name
    assert G.__bases__ == (object,) and G.__module__ == "orvex.workflow.explain_desk"


# ---- importance, coefficient and effect-importance bars ---------------------------------

NAMES = [f"x{i}" for i in range(25)]


@pytest.mark.parametrize("max_show, start", [(10, 15), (25, 0), (40, 0), (0, 0), (-3, 3)])
def test_plot_fi_hands_the_tail_to_the_bars(charts, max_show, start):
    value = {"feature_names": NAMES, "importance": list(range(25)), "title": "Feature Importance", "other": 1}
    assert G.plot_fi(envelope("fi", value), max_show=max_show, figsize=(5, 4)) is None
    (ctor, plot) = charts.calls
    assert ctor[:3] == ("PlotHBar", "__init__", ())
    assert plot[1] == "plot" and keywords(plot) == ["X", "height", "title", "figsize"]
    kw = kwargs_of(plot)
    assert kw["X"] == NAMES[start:] and kw["height"] == list(range(25))[start:]
    assert kw["title"] == "Feature Importance" and kw["figsize"] == (5, 4)


def test_plot_fi_creates_the_chart_before_reading(charts):
    with pytest.raises(KeyError):
        G.plot_fi(envelope("fi", {"importance": [], "title": ""}))
    assert [c[1] for c in charts.calls] == ["__init__"]


def coefficients():
    hier = np.array(["Numeric"] * 12 + ["region"] * 3)
    return {"type": "coefficient", "feature_hier": hier,
            "feature_names": [f"c{i}" for i in range(15)], "importance": np.arange(15.0) - 7}


@pytest.mark.parametrize("show, max_show, expected", [
    ("Numeric", 10, [f"c{i}" for i in range(2, 12)]),
    ("region", 10, ["c12", "c13", "c14"]),
    ("Numeric", 0, [f"c{i}" for i in range(12)]),
    (None, 10, []),
])
def test_plot_coef_shows_one_group_in_stored_order(charts, show, max_show, expected):
    G.plot_coef(envelope("glm_coef", coefficients()), show_feature=show, max_show=max_show)
    plot = charts.of("plot")[0]
    assert keywords(plot) == ["X", "height", "title", "figsize"]
    kw = kwargs_of(plot)
    assert list(kw["X"]) == expected and kw["title"] == "Model Coefficients" and kw["figsize"] == (8, 6)
    assert list(kw["height"]) == [int(n[1:]) - 7 for n in expected]


def test_plot_coef_hands_names_that_are_not_text_as_text(charts):
    value = coefficients()
    value["feature_names"] = [("c", i) for i in range(15)]  # tuples made a two-dimensional name array
    G.plot_coef(envelope("glm_coef", value), show_feature="region")
    assert list(kwargs_of(charts.of("plot")[0])["X"]) == ["('c', 12)", "('c', 13)", "('c', 14)"]


@pytest.mark.parametrize("value", [None, {"feature_names": ["a"]}, {"type": "effect", "value": [[], []]}])
def test_plot_coef_refuses_what_holds_no_coefficients(charts, capsys, value):
    assert G.plot_coef(envelope("glm_coef", value)) is None
    assert capsys.readouterr().out == "Not supported\n" and charts.calls == []


@pytest.mark.parametrize("max_show, start", [(10, 5), (0, 0), (-2, 2), (20, 0)])
def test_plot_ei_effect_bars(charts, max_show, start):
    labels, imp = [f"e{i}" for i in range(15)], list(range(15))
    G.plot_ei(envelope("ei", {"type": "effect", "value": [labels, imp]}), max_show=max_show, figsize=[3, 3])
    kw = kwargs_of(charts.of("plot")[0])
    assert kw == {"X": labels[start:], "height": imp[start:], "title": "Effect Importance", "figsize": [3, 3]}


@pytest.mark.parametrize("value", [None, {"type": "coefficient"}])
def test_plot_ei_refusals(charts, capsys, value):
    G.plot_ei(envelope("ei", value))
    assert capsys.readouterr().out == "Not supported\n" and charts.calls == [] and plt.get_fignums() == []


def llm_ei(typed=True):
    m = llm_members(6, 4)
    value = {"type": "llm"} if typed else {}
    value.update({"ystd_llms": np.array([0.5, 0.0, 1.2, -1.0, 0.3, 0.0]), "all_bias_weight": m["all_bias_weight"],
                  "n_features": 4, "feature_names": ["a", "b", "c", "d"]})
    return value


@pytest.mark.parametrize("typed", [True, False])
def test_plot_ei_parallel_coordinates(charts, typed):
    value = llm_ei(typed)
    G.plot_ei(envelope("ei", value))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6) and charts.calls == []
    ax = fig.axes[0]
    lines = ax.get_lines()
    assert len(lines) == 1 + 3  # the zero line, then models 0, 2 and 4
    assert lines[0].get_linestyle() == "--" and list(lines[0].get_ydata()) == [0, 0]
    for line, k in zip(lines[1:], [0, 2, 4]):
        np.testing.assert_array_equal(line.get_ydata(), value["all_bias_weight"][k, 1:])
        np.testing.assert_array_equal(line.get_xdata(), np.arange(4))
    assert [t.get_text() for t in ax.get_xticklabels()] == ["a", "b", "c", "d"]
    assert all(t.get_rotation() == 90 for t in ax.get_xticklabels())
    assert ax.get_title() == "Parallel Coordinate Plot of LLM Coefficients" and ax.title.get_fontsize() == 15


def test_parallel_coordinates_without_positive_spread_and_with_a_list_figsize():
    value = llm_ei()
    value["ystd_llms"] = np.zeros(6)
    G.plot_ei(envelope("ei", value))
    assert plt.get_fignums() == []
    with pytest.raises(TypeError) as err:
        G.plot_ei(envelope("ei", llm_ei()), figsize=[8, 6])
    assert str(err.value) == TYPE_TEXT.format("figsize", "tuple", "list") and plt.get_fignums() == []


# ---- local charts ---------------------------------------------------------------------

def local_value(n, stems=False):
    v = {"x": [f"x{i}" for i in range(n)], "y": list(range(n)), "value": [i * 10 for i in range(n)], "title": "t"}
    if stems:
        v["stem0"] = [-i for i in range(n)]
        v["stem1"] = [i + 0.5 for i in range(n)]
    return v


COLOURS = {"mid_center": True, "pos_color": "#e74c3c", "neg_color": "#27ae60"}


@pytest.mark.parametrize("fn", ["plot_ei_local", "plot_fi_local"])
@pytest.mark.parametrize("max_show, n, start", [(10, 14, 4), (10, 3, 0), (0, 5, 0)])
def test_local_bars(charts, fn, max_show, n, start):
    getattr(G, fn)(envelope("local", local_value(n)), max_show=max_show)
    plot = charts.of("plot")[0]
    assert keywords(plot) == ["X", "height", "value", "title", "mid_center", "pos_color", "neg_color", "figsize"]
    kw = kwargs_of(plot)
    assert kw["X"] == [f"x{i}" for i in range(start, n)] and kw["height"] == list(range(start, n))
    assert kw["value"] == [i * 10 for i in range(start, n)] and kw["title"] == "t" and kw["figsize"] == (8, 6)
    assert {k: kw[k] for k in COLOURS} == COLOURS


def test_local_feature_importance_stems_and_counts_from_value(charts):
    v = local_value(14, stems=True)
    v["x"] = ["extra"] + v["x"]  # longer than "value": cut to the same tail
    G.plot_fi_local(envelope("local_fi", v))
    stem = charts.of("plot_stem")[0]
    assert keywords(stem) == ["X", "height", "value", "stem_value0", "stem_value1", "title", "mid_center",
                              "pos_color", "neg_color", "figsize"]
    kw = kwargs_of(stem)
    assert kw["X"] == [f"x{i}" for i in range(4, 14)] and kw["stem_value0"] == [-i for i in range(4, 14)]
    assert kw["stem_value1"] == [i + 0.5 for i in range(4, 14)]
    # four keys, whatever they are called: the bar form; five keys: the stem form, which needs both stems
    G.plot_ei_local(envelope("local_ei", local_value(3, stems=True)))
    assert charts.of("plot_stem") == [stem] and len(charts.of("plot")) == 1
    five = dict(local_value(3), stem0=[1, 2, 3])
    with pytest.raises(KeyError, match="stem1"):
        G.plot_fi_local(envelope("local_fi", five))


@pytest.mark.parametrize("fn", ["plot_ei_local", "plot_fi_local"])
def test_local_none(charts, capsys, fn):
    getattr(G, fn)(envelope("local", None))
    assert capsys.readouterr().out == "Not supported\n" and charts.calls == []


# ---- main effect ----------------------------------------------------------------------

DENSITY = {"names": [0, 1, 2], "scores": [0.2, 0.8]}
OUT = {"importance": 3.5, "feature_importance": 4.5, "values": [1, 2], "inputs": [0, 1], "outputs": [5, 6],
       "density": DENSITY, "input_ticks": [0, 1], "input_labels": ["a", "b"]}


@pytest.mark.parametrize("family, ftype, expected", [
    ("ebm", "categorical", [("importance", 3.5), ("categories", ["p", "q"]), ("height", [1, 2]),
                            ("density_names", [0, 1, 2]), ("scores", [0.2, 0.8])]),
    ("ebm", "numerical", [("importance", 3.5), ("density_names", [0, 1, 2]), ("scores", [0.2, 0.8]),
                          ("xgrid", [9, 8]), ("ygrid", [7, 6])]),
    ("gami", "categorical", [("importance", 3.5), ("categories", [0, 1]), ("height", [5, 6]),
                             ("density_names", [0, 1, 2]), ("scores", [0.2, 0.8]), ("xticks", [0, 1]),
                             ("xticks_label", ["a", "b"])]),
    ("gami", "continuous", [("importance", 3.5), ("density_names", [0, 1, 2]), ("scores", [0.2, 0.8]),
                            ("xgrid", [0, 1]), ("ygrid", [5, 6])]),
    ("gam", "categorical", [("importance", 4.5), ("categories", [0, 1]), ("height", [5, 6]),
                            ("density_names", [0, 1]), ("scores", [0.2, 0.8])]),
    ("gam", "numerical", [("importance", 4.5), ("density_names", [0, 1, 2]), ("scores", [0.2, 0.8]),
                          ("xgrid", [0, 1]), ("ygrid", [5, 6])]),
])
def test_main_effect_chart_keywords(charts, family, ftype, expected):
    value = {"feature": "age", "feature_type": ftype, "categories": ["p", "q"], "xgrid": [9, 8], "ygrid": [7, 6],
             "output": OUT}
    G.plot_main_effect(envelope("main_effect", value, model_type=family), figsize=(4, 3))
    ctor, plot = charts.calls
    assert ctor == ("PlotEffect", "__init__", (), [("feature", "age")])
    assert plot[1:3] == ("plot", (ftype,)) and plot[3] == expected + [("figsize", (4, 3))]


@pytest.mark.parametrize("family, ftype", [("gami", "numerical"), ("gam", "continuous"), ("others", "numerical")])
def test_main_effect_draws_nothing_for_other_words(charts, capsys, family, ftype):
    G.plot_main_effect(envelope("main_effect", {"feature": "age", "feature_type": ftype}, model_type=family))
    assert [c[1] for c in charts.calls] == ["__init__"] and capsys.readouterr().out == ""


def test_main_effect_none(charts, capsys):
    G.plot_main_effect(envelope("main_effect", None, model_type="others"))
    assert capsys.readouterr().out == "Not supported\n" and charts.calls == []


def dnn_value(feature_id=2, importance=None, nllms_top=40):
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, size=(400, 3))
    x[:10, 1] = 0.25  # model 0: one value of the feature, nothing drawn for it
    groups = [np.arange(10)] + [np.arange(10 + 10 * k, 20 + 10 * k) for k in range(39)]
    return {"feature": "f1", "feature_id": feature_id, "n_features": 3, "nllms_top": nllms_top,
            "sample_idx_by_llms": groups, "x": x, "all_weights": rng.normal(size=(40, 3)),
            "feature_names": ["f0", "f1", "f2"],
            "feature_importance": importance if importance is not None else np.array([10.0, 12.3456, 77.6544])}


@pytest.mark.parametrize("nllms_top, lines", [(5, 4), (50, 29)])
def test_profile_plot(charts, nllms_top, lines):
    v = dnn_value(nllms_top=nllms_top)
    G.plot_main_effect(envelope("main_effect", v, model_type="dnn"))
    assert [c[1] for c in charts.calls] == ["__init__"]  # the effect chart exists but draws nothing
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6)
    top, bottom = fig.axes
    assert top.get_title() == "LLM Feature Importance of f1: 12.35%" and top.title.get_fontsize() == 15
    model_lines = [ln for ln in top.get_lines() if ln.get_marker() == "o"]
    assert len(model_lines) == lines
    xx = v["x"][v["sample_idx_by_llms"][1], 1]
    yy = xx * v["all_weights"][1, 1]
    order = np.argsort(xx)
    np.testing.assert_allclose(model_lines[0].get_xdata(), xx[order])
    np.testing.assert_allclose(model_lines[0].get_ydata(), (yy - yy.mean())[order])
    zero = top.get_lines()[-1]
    assert zero.get_linestyle() == "--" and zero.get_color() == "black"
    assert len(bottom.get_lines()) == lines  # one density per drawn model
    assert top.get_xlim() == bottom.get_xlim() and [t.get_text() for t in top.get_xticklabels()] == [""] * len(
        top.get_xticklabels())
    assert [t.get_text() for t in bottom.get_xticklabels()] != [""] * len(bottom.get_xticklabels())
    bottom.set_xlim(-5, 5)
    assert top.get_xlim() == (-5, 5)  # the panels share their limits


@pytest.mark.parametrize("importance, text", [([1.0, 40.0, 2.0], "40.0%"), ([1, 40, 2], "40%"),
                                              ([1.0, 7.25, 2.0], "7.25%")])
def test_profile_title_number(charts, importance, text):
    G.plot_main_effect(envelope("main_effect", dnn_value(importance=importance), model_type="dnn"), figsize=(4, 4))
    assert plt.gcf().axes[0].get_title() == "LLM Feature Importance of f1: " + text


def test_profile_refusals(charts):
    with pytest.raises(ValueError, match=r"^feature_id must within the range of \[1, 3\]\.$"):
        G.plot_main_effect(envelope("main_effect", dnn_value(feature_id=4), model_type="dnn"))
    with pytest.raises(ValueError, match=r"\[1, 3\]"):
        G.plot_main_effect(envelope("main_effect", dnn_value(feature_id=0), model_type="dnn"))
    with pytest.raises(TypeError) as err:
        G.plot_main_effect(envelope("main_effect", dnn_value(), model_type="dnn"), figsize=[8, 6])
    assert str(err.value) == TYPE_TEXT.format("figsize", "tuple", "list")
    assert plt.get_fignums() == []
    for fid in (1, 3):
        G.plot_main_effect(envelope("main_effect", dnn_value(feature_id=fid), model_type="dnn"))


def test_profile_skips_a_failing_density_but_keeps_the_line(charts, monkeypatch):
    class Seaborn:
        def kdeplot(self, *args, **kwargs):
            raise RuntimeError("no density")

    monkeypatch.setattr(ed, "sns", Seaborn())
    G.plot_main_effect(envelope("main_effect", dnn_value(nllms_top=5), model_type="dnn"))
    top, bottom = plt.gcf().axes
    assert len([ln for ln in top.get_lines() if ln.get_marker() == "o"]) == 4 and len(bottom.get_lines()) == 0


def test_profile_lets_ctrl_c_through_and_closes_its_figure(charts, monkeypatch):
    class Seaborn:
        def kdeplot(self, *args, **kwargs):
            raise KeyboardInterrupt

    monkeypatch.setattr(ed, "sns", Seaborn())
    with pytest.raises(KeyboardInterrupt):
        G.plot_main_effect(envelope("main_effect", dnn_value(), model_type="dnn"))
    assert plt.get_fignums() == []


# ---- interaction effect ----------------------------------------------------------------

def test_interaction_heat_maps(charts):
    v = {"extent": [0, 1, 2, 3], "ygrid": "Y", "outputs": "O", "axis_extent": [4, 5, 6, 7], "importance": 0.5}
    pair = {"feature0": "a x b", "feature1": None}
    G.plot_interaction_effect(envelope("interaction_effect", v, "ebm", pair), figsize=(3, 2))
    G.plot_interaction_effect(envelope("interaction_effect", v, "gami", pair))
    ctor1, plot1, ctor2, plot2 = charts.calls
    assert ctor1[3] == ctor2[3] == [("mesh_grid", 100), ("feature", "a x b")]
    assert plot1[1] == "plot_ravivedir" and plot1[3] == [("extent", [0, 1, 2, 3]), ("mat_value", "Y"),
                                                         ("importance", 0.5), ("figsize", (3, 2))]
    assert plot2[3] == [("mat_value", "O"), ("extent", [4, 5, 6, 7]), ("importance", 0.5), ("figsize", (8, 6))]


@pytest.mark.parametrize("value, pair, family, text", [
    (None, {"feature0": "None"}, "ebm", "Not supported\n"),
    ({"x": 1}, {"feature0": "None"}, "ebm", "No interaction effect\n"),
    ({"x": 1}, {"feature0": "a"}, "gam", ""),
    ({"x": 1}, {"feature0": "a"}, "others", ""),
])
def test_interaction_texts(charts, capsys, value, pair, family, text):
    G.plot_interaction_effect(envelope("interaction_effect", value, family, pair))
    assert capsys.readouterr().out == text and charts.calls == []


def test_interaction_placeholder_is_the_string_only(charts):
    v = {"extent": 1, "ygrid": 2, "importance": 3}
    G.plot_interaction_effect(envelope("interaction_effect", v, "ebm", {"feature0": None}))
    assert charts.calls[0][3] == [("mesh_grid", 100), ("feature", None)]
    env = envelope("interaction_effect", v, "ebm")
    del env["input"]
    with pytest.raises(KeyError, match="input"):
        G.plot_interaction_effect(env)
    env["input"] = {"feature0": np.array(["None", "x"])}  # an ambiguous comparison is no placeholder
    G.plot_interaction_effect(env)
    assert len(charts.of("plot_ravivedir")) == 2


# ---- pair plot --------------------------------------------------------------------------

def pair_env(feature_idx, figsize=(8, 6), **changes):
    m = llm_members(12, 3, seed=5)
    m.update(changes)
    v = {"feature_idx": feature_idx}
    v.update(m)
    return envelope("interaction_effect", v, "dnn", {"feature0": "f0", "feature1": "f1"}), v


def repeated_lowess(y, x, counts, **kw):
    from statsmodels.nonparametric.smoothers_lowess import lowess
    return lowess(np.repeat(y, counts), np.repeat(x, counts), **kw)


def test_pair_plot_of_two_features():
    env, v = pair_env([1, 3])
    G.plot_interaction_effect(env)
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6) and len(fig.axes) == 4
    a00, a01, a10, a11 = fig.axes
    w, c, n = v["all_weights"], v["center_llms"], v["count_llms"]
    assert [a.get_title() for a in (a00, a01)] == ["f0", "f2"] and a00.title.get_fontsize() == 13
    assert [a00.get_ylabel(), a10.get_ylabel()] == ["w(f0)", "w(f2)"] and a01.get_ylabel() == ""
    # diagonal panels: the points and the smoothed curve through the repeated points
    for ax, k in ((a00, 0), (a11, 2)):
        pts = ax.collections[0]
        np.testing.assert_array_equal(pts.get_offsets(), np.column_stack([c[:, k], w[:, k]]))
        np.testing.assert_allclose(pts.get_facecolors()[:, 3], n / n.max())
        curve = [ln for ln in ax.get_lines() if ln.get_color() == "red"]
        assert len(curve) == 1 and curve[0].get_linestyle() == "--" and curve[0].get_linewidth() == 2
        ref = repeated_lowess(w[:, k], c[:, k], n, frac=2 / 3)
        np.testing.assert_array_equal(curve[0].get_xdata(), ref[:, 0])
        np.testing.assert_allclose(curve[0].get_ydata(), ref[:, 1], rtol=0, atol=1e-12)
    # off-diagonal panels: residual weights of the row over the column's centres, no curve
    for ax, row, col in ((a01, 0, 2), (a10, 2, 0)):
        fitted = repeated_lowess(w[:, row], c[:, row], n, frac=2 / 3, return_sorted=False)
        resid = w[:, row] - fitted[np.cumsum(n) - 1]
        off = ax.collections[0].get_offsets()
        np.testing.assert_array_equal(off[:, 0], c[:, col])
        np.testing.assert_allclose(off[:, 1], resid, rtol=0, atol=1e-12)
        assert not [ln for ln in ax.get_lines() if ln.get_color() == "red"]
    for ax, row in ((a00, 0), (a01, 0), (a10, 2), (a11, 2)):
        r = 1.1 * np.abs(v["all_bias_weight"][:, row + 1]).max()
        assert ax.get_ylim() == pytest.approx((-r, r), rel=1e-15)
        zero = [ln for ln in ax.get_lines() if ln.get_color() == "black"]
        assert zero and zero[0].get_linestyle() == "--"
    fig.canvas.draw()
    assert all(t.get_text() == "" for t in a00.get_xticklabels() + a01.get_xticklabels() + a01.get_yticklabels())
    assert any(t.get_text() for t in a10.get_xticklabels()) and any(t.get_text() for t in a00.get_yticklabels())


def test_pair_plot_with_the_intercept_first():
    env, v = pair_env([2, 0, 1], figsize=(9, 9))
    G.plot_interaction_effect(env, figsize=(9, 9))
    axes = plt.gcf().axes
    assert len(axes) == 9
    assert [a.get_title() for a in axes[:3]] == ["+1", "f1", "f0"] and axes[0].title.get_fontsize() == 15
    assert [axes[i].get_ylabel() for i in (0, 3, 6)] == ["b0", "w(f1)", "w(f0)"]
    assert axes[0].get_ylabel() == "b0" and axes[0].yaxis.label.get_fontsize() == 15
    # box plots: the biases, then each row's weights; the rest are scatters
    assert [len(axes[i].collections) for i in (0, 3, 6)] == [0, 0, 0]
    np.testing.assert_array_equal(axes[0].get_lines()[0].get_ydata()[:1], np.percentile(v["all_biases"], 25))
    np.testing.assert_array_equal(axes[1].collections[0].get_offsets()[:, 1], v["all_biases"].ravel())
    assert len(axes[1].collections[0].get_offsets()) == 12
    r0 = 1.1 * np.abs(v["all_biases"]).max()
    assert axes[2].get_ylim() == pytest.approx((-r0, r0))
    ref = repeated_lowess(v["all_biases"].ravel(), v["center_llms"][:, 0], v["count_llms"])
    curve = [ln for ln in axes[2].get_lines() if ln.get_color() == "red"][0]
    np.testing.assert_allclose(curve.get_ydata(), ref[:, 1], rtol=0, atol=1e-12)


def test_pair_plot_cuts_to_nllms_top_and_counts_set_opacity():
    env, v = pair_env([1, 1], nllms_top=4, count_llms=np.array([10, 5, 5, 1] + [1] * 8))
    G.plot_interaction_effect(env)
    axes = plt.gcf().axes
    assert len(axes) == 4 and all(a.get_title() == "f0" for a in axes[:2])
    for ax in axes:  # the same feature twice: four diagonal panels, each with its curve
        assert len(ax.collections[0].get_offsets()) == 4
        np.testing.assert_allclose(ax.collections[0].get_facecolors()[:, 3], [1.0, 0.5, 0.5, 0.1])
        assert len([ln for ln in ax.get_lines() if ln.get_color() == "red"]) == 1


@pytest.mark.parametrize("feature_idx, figsize, error, text", [
    ((1, 2), (8, 6), TypeError, TYPE_TEXT.format("feature_idx", "list", "tuple")),
    ([1, 2], [8, 6], TypeError, TYPE_TEXT.format("figsize", "tuple", "list")),
    (None, (8, 6), TypeError, "object of type 'NoneType' has no len()"),
    ([1, 9], (8, 6), IndexError, "feature_idx entry 9"),
    ([], (8, 6), ValueError, "feature_idx"),
])
def test_pair_plot_refusals(feature_idx, figsize, error, text):
    env, _ = pair_env(feature_idx)
    with pytest.raises(error) as err:
        G.plot_interaction_effect(env, figsize=figsize)
    assert str(err.value).startswith(text) and plt.get_fignums() == []


def test_pair_plot_closes_its_figure_when_drawing_fails(monkeypatch):
    env, _ = pair_env([1, 2])

    class Grid:
        def GridSpec(self, *a, **k):
            raise RuntimeError("no grid")

    monkeypatch.setattr(ed, "gridspec", Grid())
    with pytest.raises(RuntimeError, match="no grid"):
        G.plot_interaction_effect(env)
    assert plt.get_fignums() == []


def test_pair_plot_refuses_short_arrays():
    env, _ = pair_env([1, 2], all_weights=np.zeros((5, 3)))
    with pytest.raises(ValueError, match="all_weights has 5 rows but 12 local models"):
        G.plot_interaction_effect(env)


# ---- violins ------------------------------------------------------------------------------

@pytest.fixture
def violins(monkeypatch):
    import seaborn

    calls = []

    class Seaborn:
        def violinplot(self, **kwargs):
            calls.append(kwargs)
            return seaborn.violinplot(**kwargs)

    monkeypatch.setattr(ed, "sns", Seaborn())
    return calls


def violin_value(n_features, counts=(2, 0, 3)):
    rng = np.random.default_rng(1)
    return {"feature_names": [f"v{i}" for i in range(n_features)],
            "all_bias_weight": rng.normal(size=(len(counts), n_features + 1)),
            "count_llms": np.array(counts), "feature_importance": rng.permutation(n_features) * 1.5}


@pytest.mark.parametrize("n, height", [(1, 2.0), (5, 4.0), (12, 7.5), (13, 8.0), (30, 8.0)])
def test_violin_figure_height(violins, n, height):
    G.plot_llm_violin(envelope("llm_violin", violin_value(n)), figsize=(20, 20))
    assert tuple(plt.gcf().get_size_inches()) == (6, height)


def test_violin_table_and_order(violins):
    v = violin_value(4, counts=(2, 0, 3))
    G.plot_llm_violin(envelope("llm_violin", v))
    (kw,) = violins
    table = kw["data"]
    assert list(table.columns) == ["Coefficient", "features"] and table["Coefficient"].dtype == np.float64
    expected = np.concatenate([np.repeat(v["all_bias_weight"][[i], 1:], c, axis=0)
                               for i, c in enumerate((2, 0, 3))]).ravel()
    np.testing.assert_array_equal(table["Coefficient"].to_numpy(), expected)  # exact: no text round trip
    assert list(table["features"]) == ["v0", "v1", "v2", "v3"] * 5
    assert list(kw["order"]) == list(np.array(v["feature_names"])[np.argsort(v["feature_importance"])][::-1])
    assert {k: kw[k] for k in ("x", "y", "density_norm", "inner", "orient")} == {
        "x": "Coefficient", "y": "features", "density_norm": "width", "inner": "box", "orient": "h"}
    ax = plt.gcf().axes[0]
    assert ax.get_title() == "Violin Plot of LLM Coefficients" and ax.get_xlabel() == "" and ax.get_ylabel() == ""
    assert [t.get_text() for t in ax.get_yticklabels()] == list(kw["order"])
    assert ax.get_lines()[0].get_xdata()[0] == 0 and ax.get_lines()[0].get_linestyle() == "--"


@pytest.mark.parametrize("change, error", [
    ({"count_llms": np.array([1, -1, 2])}, ValueError),
    ({"count_llms": np.array([1.0, 1.0, 2.0])}, TypeError),
    ({"all_bias_weight": np.zeros((3, 3))}, ValueError),
    ({"count_llms": np.array([1])}, ValueError),
])
def test_violin_bad_members_fail_and_close_the_figure(violins, change, error):
    v = violin_value(4)
    v.update(change)
    with pytest.raises(error):
        G.plot_llm_violin(envelope("llm_violin", v))
    assert plt.get_fignums() == [] and violins == []


# ---- tree diagrams --------------------------------------------------------------------------

def tree_record(**fit):
    from sklearn.tree import DecisionTreeRegressor
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(300, 3))
    y = np.sin(6 * x[:, 0]) + x[:, 1] ** 2 + 0.1 * rng.normal(size=300)
    tree = DecisionTreeRegressor(random_state=0, **fit).fit(x, y)
    t = tree.tree_
    return {"tree": tree, "feature_names": ["a", "b", "c"], "max_depth": t.max_depth,
            "children_left": t.children_left, "children_right": t.children_right, "criterion": "squared_error"}


def preorder(left, right, node=0):
    out = [node]
    if left[node] != -1:
        out += preorder(left, right, left[node]) + preorder(left, right, right[node])
    return out


def slots(rec, root, depth):
    """node id -> (x, y) of the zoomed layout, from the slot formula."""
    left, right = rec["children_left"], rec["children_right"]
    out, level = {root: (0.5, 0.9)}, [root]
    for i in range(depth):
        nxt = []
        for j in level:
            if left[j] != -1:
                x, _ = out[j]
                step = 0.9 / 2 ** (i + 2)
                out[left[j]] = (x - step, 0.9 - 0.16 * (i + 1))
                out[right[j]] = (x + step, 0.9 - 0.16 * (i + 1))
                nxt += [left[j], right[j]]
        level = nxt
    return out, [j for j in level if left[j] != -1]


def boxes(ax):
    """The node annotations of a tree drawing (the arrow labels carry no box)."""
    return [a for a in ax.texts if type(a).__name__ == "Annotation" and a.get_bbox_patch() is not None]


def edge_labels(ax):
    return [a for a in ax.texts if type(a).__name__ == "Annotation" and a.get_bbox_patch() is None]


def node_texts(ax):
    """The id labels and the dots written over the tree."""
    ids = {t.get_text(): t.get_position() for t in ax.texts if t.get_text().isdigit()}
    dots = [t.get_position() for t in ax.texts if t.get_text() == "..."]
    return ids, dots


@pytest.mark.parametrize("fit", [{"max_depth": 5}, {"max_leaf_nodes": 14}])
@pytest.mark.parametrize("root, depth", [(0, 3), (0, 0), (1, 2), (0, 9)])
def test_tree_diagram_layout(fit, root, depth):
    rec = tree_record(**fit)
    G.plot_tree_diag(envelope("global_tree", rec, input={"depth": depth, "root": root}), figsize=(10, 5))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (10, 5)
    ax = fig.axes[0]
    anns = boxes(ax)
    order = preorder(rec["children_left"], rec["children_right"])
    assert len(anns) == len(order)
    want, cut = slots(rec, root, depth)
    tree = rec["tree"].tree_
    shown = {}
    for ann, node in zip(anns, order):
        assert "squared_error" not in ann.get_text()
        # the box shows its own node: the same sample count as the fitted tree holds
        assert f"samples = {tree.n_node_samples[node]}\n" in ann.get_text()
        if ann.get_visible():
            shown[node] = ann.get_position()
    assert shown.keys() == want.keys()
    for node, (x, y) in want.items():
        assert shown[node] == (x, y)
    ids, dots = node_texts(ax)
    assert set(ids) == {str(n) for n in want}
    for node, (x, y) in want.items():
        assert ids[str(node)] == pytest.approx((x - 0.003, y + 0.05))
    assert len(dots) == len(cut)
    for j in cut:
        assert (want[j][0] - 0.015, want[j][1] - 0.08) in [pytest.approx(d) for d in dots]
    if depth == 0:
        assert shown == {0: (0.5, 0.9)} and len(dots) == 1
    # the arrow labels of the root's children stay halfway along their arrows, or go with them
    labels = {a.get_text().strip(): a for a in edge_labels(ax)}
    assert set(labels) == {"True", "False"}
    if root == 0 and depth > 0:
        left, right = rec["children_left"][0], rec["children_right"][0]
        assert labels["True"].get_visible() and labels["False"].get_visible()
        assert labels["True"].get_position() == pytest.approx(((0.5 + want[left][0]) / 2, (0.9 + 0.74) / 2))
        assert labels["False"].get_position() == pytest.approx(((0.5 + want[right][0]) / 2, (0.9 + 0.74) / 2))
    else:
        assert not labels["True"].get_visible() and not labels["False"].get_visible()


def test_tree_diagram_of_a_best_first_tree_puts_each_box_under_its_id():
    rec = tree_record(max_leaf_nodes=10)
    left, right = rec["children_left"], rec["children_right"]
    assert preorder(left, right) != sorted(preorder(left, right))  # ids are not in drawing order
    G.plot_tree_diag(envelope("global_tree", rec, input={"depth": 4, "root": 0}))
    ax = plt.gcf().axes[0]
    ids, _ = node_texts(ax)
    tree = rec["tree"].tree_
    for ann in (a for a in boxes(ax) if a.get_visible()):
        x, y = ann.get_position()
        node = next(int(k) for k, p in ids.items() if p == pytest.approx((x - 0.003, y + 0.05)))
        assert f"samples = {tree.n_node_samples[node]}\n" in ann.get_text()


def test_tree_diagram_of_a_leaf_and_of_a_deep_zoom():
    rec = tree_record(max_depth=3)
    leaf = int(np.flatnonzero(rec["children_left"] == -1)[0])
    G.plot_tree_diag(envelope("global_tree", rec, input={"depth": 3, "root": leaf}))
    ax = plt.gcf().axes[0]
    assert [a.get_position() for a in boxes(ax) if a.get_visible()] == [(0.5, 0.9)]
    assert node_texts(ax) == ({str(leaf): pytest.approx((0.497, 0.95))}, [])


@pytest.mark.parametrize("value", [None, {"feature_names": []}, "a model's interpretation object", [1, 2]])
@pytest.mark.parametrize("fn", ["plot_tree_diag", "plot_local_tree"])
def test_tree_diagrams_refuse_what_is_no_tree(capsys, value, fn):
    getattr(G, fn)(envelope("global_tree", value, input={"depth": 3, "root": 0}))
    assert capsys.readouterr().out == "Not supported\n" and plt.get_fignums() == []


@pytest.mark.parametrize("inp, error", [({"depth": 3, "root": 999}, IndexError), ({"depth": 3}, KeyError),
                                        ({"depth": 1.5, "root": 0}, TypeError)])
def test_tree_diagram_failures_close_the_figure(inp, error):
    with pytest.raises(error):
        G.plot_tree_diag(envelope("global_tree", tree_record(max_depth=3), input=inp))
    assert plt.get_fignums() == []


def test_tree_diagram_layout_ends_twenty_levels_down():
    n = 23  # a chain: each node's right child continues it
    left = np.full(2 * n + 1, -1)
    right = np.full(2 * n + 1, -1)
    for i in range(n):
        left[2 * i], right[2 * i] = 2 * i + 1, 2 * i + 2
    rec = tree_record(max_depth=2)
    rec.update(children_left=left, children_right=right, max_depth=n)
    with pytest.raises(IndexError, match="list index out of range"):
        G.plot_tree_diag(envelope("global_tree", rec, input={"depth": 21, "root": 0}))
    assert plt.get_fignums() == []


def local_record(rec, node_related, node_other=(), node_index=()):
    out = {"tree": rec["tree"], "feature_names": rec["feature_names"], "node_related": list(node_related),
           "node_other": list(node_other), "node_index": list(node_index),
           "children_left": rec["children_left"], "children_right": rec["children_right"],
           "criterion": rec["criterion"]}
    return out


def drawn(fig_rec, figsize=(20, 10)):
    """Each node's annotation (by node id) before the rearrangement."""
    from sklearn.tree import plot_tree
    fig = plt.figure(figsize=figsize)
    anns = plot_tree(fig_rec["tree"], feature_names=fig_rec["feature_names"], filled=False, fontsize=12)
    order = preorder(fig_rec["children_left"], fig_rec["children_right"])
    anns = [a for a in anns if a.get_bbox_patch() is not None]
    pos = {node: (a.get_position(), a.xy) for node, a in zip(order, anns)}
    plt.close(fig)
    return pos


@pytest.mark.parametrize("fit", [{"max_depth": 4}, {"max_leaf_nodes": 12}])
def test_local_tree_path(fit):
    rec = tree_record(**fit)
    left, right = rec["children_left"], rec["children_right"]
    path = rec["tree"].decision_path(np.array([[0.3, 0.6, 0.1]])).indices.tolist()
    related = [0] + [c for n in path[:-1] for c in (left[n], right[n])]
    other = [c for n in path[:-1] for c in (left[n], right[n]) if c not in path and left[c] != -1]
    local = local_record(rec, related, other, path)
    before = drawn(rec, (20, 5))
    G.plot_local_tree(envelope("global_tree", local), figsize=(20, 5))
    ax = plt.gcf().axes[0]
    anns = dict(zip(preorder(left, right), boxes(ax)))
    assert {n for n, a in anns.items() if a.get_visible()} == set(related)
    for node, a in anns.items():
        colour = a.get_bbox_patch().get_facecolor()
        assert (colour == plt.matplotlib.colors.to_rgba("yellow")) == (node in path)
        assert "squared_error" not in a.get_text()
    # every level of the path holds two related nodes: at least 0.125 apart afterwards
    for n in path[:-1]:
        xa, xb = anns[left[n]].get_position()[0], anns[right[n]].get_position()[0]
        (oa, _), _ = before[left[n]]
        (ob, _), _ = before[right[n]]
        if abs(oa - ob) < 0.125:
            assert xb - xa == pytest.approx(0.125)
            assert xa == pytest.approx(oa - (0.125 - abs(oa - ob)) / 2)
            for child in (left[left[n]], right[left[n]]):
                if child != -1:
                    assert anns[child].xy[0] == pytest.approx(before[child][1][0] + xa - oa)
        else:
            assert (xa, xb) == (oa, ob)
    dots = [t.get_position() for t in ax.texts if t.get_text() == "..."]
    assert len(dots) == len(other)
    for node in other:
        x, y = anns[node].get_position()
        assert (x - 0.015, y - 0.16) in [pytest.approx(d) for d in dots]


def test_parallel_coordinates_close_their_figure_on_a_failure():
    value = llm_ei()
    value["feature_names"] = ["a", "b"]  # four coefficient columns, two labels
    with pytest.raises(ValueError, match=r"one column per name of feature_names \(2\), got the shape \(6, 5\)"):
        G.plot_ei(envelope("ei", value))
    assert plt.get_fignums() == []


@pytest.mark.parametrize("names, shown", [([10, 20, 30], ["10", "20"]),
                                          ([("a", 1), ("b", 2), ("c", 3)], ["('a', 1)", "('b', 2)"])])
def test_pair_plot_labels_names_that_are_not_text(names, shown):
    env, v = pair_env([1, 2], feature_names=names)
    G.plot_interaction_effect(env)
    axes = plt.gcf().axes
    assert [axes[0].get_ylabel(), axes[2].get_ylabel()] == [f"w({n})" for n in shown]
    assert [axes[0].get_title(), axes[1].get_title()] == shown


class Overstated(list):
    """A name list whose len() claims more names than iterating it yields."""

    def __len__(self):
        return super().__len__() + 2


def test_pair_plot_bounds_its_entries_by_the_names_it_read():
    # len() says 5, three names come out: entry 5 used to read past the names.
    wide = dict(all_bias_weight=np.ones((12, 6)), all_weights=np.ones((12, 5)), center_llms=np.ones((12, 5)))
    env, _ = pair_env([1, 5], feature_names=Overstated(["f0", "f1", "f2"]), **wide)
    with pytest.raises(IndexError, match="feature_idx entry 5 is neither 0 .* from 1 to 3"):
        G.plot_interaction_effect(env)
    assert plt.get_fignums() == []
    env, _ = pair_env([3, 1], feature_names=Overstated(["f0", "f1", "f2"]))
    G.plot_interaction_effect(env)
    assert [a.get_title() for a in plt.gcf().axes[:2]] == ["f2", "f0"]


def test_parallel_coordinates_size_their_ticks_from_the_names():
    value = llm_ei()
    value["n_features"] = 10**15  # taken at its word, this was an array of 10**15 ticks
    value["feature_names"] = [("a", 1), "b", 3, "d"]
    G.plot_ei(envelope("ei", value))
    ax = plt.gcf().axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["('a', 1)", "b", "3", "d"]
    np.testing.assert_array_equal(ax.get_xticks(), np.arange(4))


def fake_plot_tree(positions):
    """A plot_tree drawing one box per node at the given (x, y), arrows from the parent."""
    left = [1, 2, -1, -1, 5, -1, -1]
    parent = {1: 0, 2: 1, 3: 1, 4: 0, 5: 4, 6: 4}

    def plot_tree(tree, feature_names=None, filled=None, fontsize=None):
        ax = plt.gca()
        out = []
        for node in range(7):  # ids are in drawing order here
            xy = positions[parent.get(node, node)]
            out.append(ax.annotate(f"node {node}\ngini = 0.5", xy, positions[node], xycoords="axes fraction",
                                   bbox={"fc": "white"}, arrowprops={"arrowstyle": "<-"}))
        return out

    rec = {"tree": None, "feature_names": [], "children_left": left, "children_right": [4, 3, -1, -1, 6, -1, -1],
           "criterion": "gini"}
    return plot_tree, rec


@pytest.mark.parametrize("xs, related, moved", [
    # (x of nodes 1 and 4, node_related, expected x of nodes 1 and 4 afterwards)
    ((0.45, 0.55), [0, 1, 4], (0.4375, 0.5625)),
    ((0.5, 0.5), [0, 1, 4], (0.4375, 0.5625)),      # same x: the second listed moves right
    ((0.5, 0.5), [0, 4, 1], (0.5625, 0.4375)),
    ((0.55, 0.45), [0, 1, 4], (0.5625, 0.4375)),    # the first listed is the right one: it moves right
    ((0.4, 0.525), [0, 1, 4], (0.4, 0.525)),        # exactly 0.125 apart: left alone
])
def test_local_tree_pushes_two_close_boxes_apart(monkeypatch, xs, related, moved):
    pos = {0: (0.5, 0.9), 1: (xs[0], 0.6), 4: (xs[1], 0.6), 2: (0.3, 0.3), 3: (0.45, 0.3), 5: (0.55, 0.3),
           6: (0.7, 0.3)}
    plot_tree, rec = fake_plot_tree(pos)
    monkeypatch.setattr(ed, "plot_tree", plot_tree)
    rec.update(node_related=related, node_other=[4], node_index=[0, 1])
    G.plot_local_tree(envelope("global_tree", rec), figsize=(20, 10))
    anns = plt.gcf().axes[0].texts[:7]
    assert (anns[1].get_position()[0], anns[4].get_position()[0]) == pytest.approx(moved)
    for child, parent in ((2, 1), (3, 1), (5, 4), (6, 4)):  # arrows follow their parent
        shift = anns[parent].get_position()[0] - pos[parent][0]
        assert anns[child].xy[0] == pytest.approx(pos[parent][0] + shift)
        assert not anns[child].get_visible()
    assert all("criterion = 0.5" in a.get_text() for a in anns)
    dots = [t for t in plt.gcf().axes[0].texts if t.get_text() == "..."]
    assert len(dots) == 1 and dots[0].get_position() == pytest.approx((moved[1] - 0.015, 0.6 - 0.08))
    yellow = plt.matplotlib.colors.to_rgba("yellow")
    assert [tuple(a.get_bbox_patch().get_facecolor()) == yellow for a in anns] == [True, True] + [False] * 5


def test_local_tree_leaves_levels_of_three_alone(monkeypatch):
    pos = {0: (0.5, 0.9), 1: (0.45, 0.6), 4: (0.5, 0.6), 2: (0.52, 0.6), 3: (0.45, 0.3), 5: (0.55, 0.3),
           6: (0.7, 0.3)}
    plot_tree, rec = fake_plot_tree(pos)
    monkeypatch.setattr(ed, "plot_tree", plot_tree)
    rec.update(node_related=[0, 1, 4, 2], node_other=[], node_index=[])
    G.plot_local_tree(envelope("global_tree", rec))
    anns = plt.gcf().axes[0].texts[:7]
    assert [anns[k].get_position() for k in (1, 4, 2)] == [pos[1], pos[4], pos[2]]


def test_figsize_none_leaves_the_size_to_matplotlib():
    default = tuple(plt.rcParams["figure.figsize"])
    env, _ = pair_env([1, 2])
    G.plot_interaction_effect(env, figsize=None)
    G.plot_ei(envelope("ei", llm_ei()), figsize=None)
    assert [tuple(plt.figure(n).get_size_inches()) for n in plt.get_fignums()] == [default, default]
