"""RavivedirGraph on envelopes of the experiment stand-in's real interpretation results."""
import matplotlib.pyplot as plt
import numpy as np
import pytest

from explain_graph_helpers import Recorder, envelope
from orvex.workflow import explain_desk as ed
from test_experiment_models import regression_frame, trained

G = ed.RavivedirGraph


@pytest.fixture(scope="module")
def exp():
    e = trained(regression_frame())
    for name in ("glm_m", "gam_m", "tree_m", "reludnn_m", "ebm_m", "gaminet_m"):
        e.ravivedir_single(name)
    return e


@pytest.fixture
def charts(monkeypatch):
    rec = Recorder()
    for name in ("PlotHBar", "PlotEffect", "PlotHeatmap"):
        monkeypatch.setattr(ed, name, rec.cls(name))
    return rec


def test_importance_coefficients_and_effects(exp, charts, capsys):
    fi = exp.ravivedir_fi("glm_m")
    G.plot_fi(envelope("fi", fi))
    assert dict(charts.calls[1][3])["X"] == fi["feature_names"]
    G.plot_coef(envelope("glm_coef", exp.ravivedir_ei("glm_m")), show_feature="region")
    assert list(dict(charts.calls[3][3])["X"]) == ["region = north", "region = south", "region = west"]
    G.plot_ei(envelope("ei", exp.ravivedir_ei("ebm_m")))
    assert dict(charts.calls[5][3])["title"] == "Effect Importance"
    for name in ("tree_m", "reludnn_m"):  # no coefficients for these
        G.plot_coef(envelope("glm_coef", exp.ravivedir_ei(name)), show_feature="Numeric")
    G.plot_ei(envelope("ei", exp.ravivedir_ei("tree_m")))
    G.plot_ei(envelope("ei", exp.ravivedir_ei("glm_m")))
    assert capsys.readouterr().out == "Not supported\n" * 4 and len(charts.calls) == 6


def test_relu_views(exp, charts):
    llm = exp.get_ravivedir("reludnn_m")
    ei = exp.ravivedir_ei("reludnn_m")
    G.plot_ei(envelope("ei", ei))
    lines = plt.gcf().axes[0].get_lines()
    assert len(lines) == 1 + int(np.sum(ei["ystd_llms"] > 0))
    plt.close("all")
    value = {"feature": llm.feature_names[1], "feature_id": 2}
    for k in ("n_features", "nllms_top", "sample_idx_by_llms", "x", "all_weights", "feature_names",
              "feature_importance"):
        value[k] = getattr(llm, k)
    G.plot_main_effect(envelope("main_effect", value, model_type="dnn"))
    top = plt.gcf().axes[0]
    assert top.get_title().startswith("LLM Feature Importance of " + llm.feature_names[1] + ": ")
    plt.close("all")
    pair = {"feature_idx": [1, 2]}
    for k in ("nllms_top", "count_llms", "all_bias_weight", "all_weights", "center_llms", "all_biases",
              "feature_names"):
        pair[k] = getattr(llm, k)
    G.plot_interaction_effect(envelope("interaction_effect", pair, "dnn", {"feature0": "alpha", "feature1": "beta"}))
    axes = plt.gcf().axes
    shown = min(100, llm.nllms_top)
    assert len(axes) == 4 and len(axes[0].collections[0].get_offsets()) == shown
    plt.close("all")
    G.plot_llm_violin(envelope("llm_violin", {"feature_names": llm.feature_names,
                                              "all_bias_weight": llm.all_bias_weight,
                                              "count_llms": llm.count_llms,
                                              "feature_importance": llm.feature_importance}))
    ax = plt.gcf().axes[0]
    assert tuple(plt.gcf().get_size_inches()) == (6, 3.5)
    assert [t.get_text() for t in ax.get_yticklabels()] == list(
        np.array(llm.feature_names)[np.argsort(llm.feature_importance)][::-1])
    G.plot_fi_local(envelope("local_fi", exp.ravivedir_local_fi("reludnn_m", 5)))
    assert charts.calls[-1][1] in ("plot", "plot_stem")


def test_additive_families(exp, charts):
    net = exp.get_ravivedir("gaminet_m")
    for f in ("alpha", "region"):
        G.plot_main_effect(envelope("main_effect", {"feature": f, "feature_type": net[f]["type"], "output": net[f]},
                                    model_type="gami"))
    plots = charts.of("plot")
    assert [p[2] for p in plots] == [("continuous",), ("categorical",)]
    assert [k for k, _ in plots[1][3]][-3:] == ["xticks", "xticks_label", "figsize"]
    gam = exp.get_ravivedir("gam_m")["effect"]
    G.plot_main_effect(envelope("main_effect", {"feature": "region", "feature_type": "categorical",
                                                "output": gam["region"]}, model_type="gam"))
    kw = dict(charts.of("plot")[-1][3])
    assert list(kw["density_names"]) == list(gam["region"]["inputs"])
    key = next(iter(exp.inter_effect_trunc_dict["gaminet_m"]))
    item = net[key]
    G.plot_interaction_effect(envelope("interaction_effect", item, "gami", {"feature0": key, "feature1": None}))
    assert charts.of("plot_ravivedir")[0][3][0][1] is item["outputs"]
    for member in ("ravivedir_local_effect", "ravivedir_local_fi"):
        G.plot_ei_local(envelope("local", getattr(exp, member)(model="ebm_m", sample_index=7)))
    assert len(charts.of("plot")) == 5


def test_tree_views(exp, capsys):
    rec = exp.ravivedir_result_dict["tree_m"]
    G.plot_tree_diag(envelope("global_tree", rec, input={"depth": 2, "root": 0}))
    anns = [a for a in plt.gcf().axes[0].texts if type(a).__name__ == "Annotation" and a.get_bbox_patch()]
    assert sum(a.get_visible() for a in anns) == 7 and all("squared_error" not in a.get_text() for a in anns)
    plt.close("all")
    local = exp.ravivedir_local_tree("tree_m", 3)
    G.plot_local_tree(envelope("global_tree", local))
    anns = [a for a in plt.gcf().axes[0].texts if type(a).__name__ == "Annotation" and a.get_bbox_patch()]
    assert sum(a.get_visible() for a in anns) == len(local["node_related"])
    plt.close("all")
    # results of models that are no trees
    for name in ("ebm_m", "reludnn_m", "glm_m"):
        G.plot_tree_diag(envelope("global_tree", exp.ravivedir_result_dict[name], input={"depth": 3, "root": 0}))
        G.plot_local_tree(envelope("global_tree", exp.ravivedir_local_tree(name, 3)))
    assert capsys.readouterr().out == "Not supported\n" * 6 and plt.get_fignums() == []
