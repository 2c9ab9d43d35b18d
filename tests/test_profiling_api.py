"""The data-exploration board's profiling object and style sheet."""
import inspect

import pytest

from orvex.dashboard.css import css_class
from orvex.workflow.profiling_api import ProfilingAPI


def test_profiling_api_keeps_its_data_set():
    data = object()
    assert ProfilingAPI(DataSet=data).DataSet is data and ProfilingAPI().DataSet is None
    assert str(inspect.signature(ProfilingAPI)) == "(DataSet=None)"


@pytest.mark.parametrize("method, args, signature", [
    ("univariate_plot", ("a",), "(self, feature)"),
    ("bivariate_plot", ("a", "b"), "(self, feature_1, feature_2)"),
    ("multivariate_plot", ("Correlation Heatmap",), "(self, plot_type)"),
])
def test_views_say_what_they_need(method, args, signature):
    assert str(inspect.signature(getattr(ProfilingAPI, method))) == signature
    with pytest.raises(NotImplementedError, match=r"orvex\.data\.profiling"):
        getattr(ProfilingAPI(DataSet=None), method)(*args)


def test_style_sheet_covers_the_classes_in_use():
    assert css_class.startswith("<style>") and css_class.rstrip().endswith("</style>")
    for name in ("otable", "othead", "otr", "oth", "otbody", "otd", "striped", "hightlight", "grey", "divider",
                 "notification", "info", "warn", "fix-img"):
        assert "." + name in css_class
