"""RavivedirGraph reached through ExplainDesk's views on the experiment stand-in."""
import matplotlib.pyplot as plt
import numpy as np
import pytest

from orvex.workflow import explain_desk as ed
from test_experiment_models import regression_frame, trained


@pytest.fixture(scope="module")
def exp():
    return trained(regression_frame())


def visible_boxes():
    return [a for a in plt.gcf().axes[0].texts
            if type(a).__name__ == "Annotation" and a.get_bbox_patch() is not None and a.get_visible()]


def test_tree_views_through_the_desk(exp, capsys):
    desk = ed.ExplainDesk(exp, "tree_m")
    desk.get_tree(root=0, depth=2, figsize=(12, 6))
    assert tuple(plt.gcf().get_size_inches()) == (12, 6)
    shown = np.array(sorted(b.get_position() for b in visible_boxes()))
    np.testing.assert_allclose(shown, [(0.1625, 0.58), (0.275, 0.74), (0.3875, 0.58), (0.5, 0.9), (0.6125, 0.58),
                                       (0.725, 0.74), (0.8375, 0.58)])
    plt.close("all")
    desk.get_local_tree(3)
    record = exp.ravivedir_local_tree("tree_m", 3)
    assert len(visible_boxes()) == len(record["node_related"])
    plt.close("all")
    for name in ("ebm_m", "glm_m", "reludnn_m"):
        other = ed.ExplainDesk(exp, name)
        other.get_tree()
        other.get_local_tree(3)
    assert capsys.readouterr().out == "Not supported\n" * 6 and plt.get_fignums() == []


def test_relu_views_through_the_desk(exp):
    desk = ed.ExplainDesk(exp, "reludnn_m")
    desk.interaction_effect("alpha", "beta")
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6) and len(fig.axes) == 4
    assert [fig.axes[0].get_title(), fig.axes[1].get_title()] == [exp.data.truncated_columns_dict_10["alpha"],
                                                                  exp.data.truncated_columns_dict_10["beta"]]
    plt.close("all")
    desk.main_effect("alpha")
    assert plt.gcf().axes[0].get_title().startswith("LLM Feature Importance of ")
    plt.close("all")
    desk.llm_violin()
    assert tuple(plt.gcf().get_size_inches()) == (6, 3.5)
    plt.close("all")
    desk.ei()
    assert plt.gcf().axes[0].get_title() == "Parallel Coordinate Plot of LLM Coefficients"


def test_coefficients_of_models_without_them(exp, capsys):
    for name in ("tree_m", "reludnn_m", "ebm_m"):
        ed.ExplainDesk(exp, name).coef()
    assert capsys.readouterr().out == "Not supported\n" * 3
