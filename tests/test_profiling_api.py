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
                 "notification", "info", "warn", "fix-img"):
        assert "." + name in css_class
