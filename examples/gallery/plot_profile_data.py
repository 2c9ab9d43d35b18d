"""
Profiling a data set
====================

The data plots of ``orvex.data.profiling`` draw one column, a pair of columns, or all of them,
the views the data-exploration board shows. Each takes the type of every column from
``meta_info`` ("numerical" or "categorical"; ``auto_type_classification`` tells them apart).
"""
# %%
# The "Friedman" data with one column cut into a category.
import pandas as pd

from orvex.data.dataset_fetch import load_online_data
from orvex.data.profiling import BivariatePlot, DataDescriber, MultivariatePlot, UnivariatePlot
from orvex.data.utils import auto_type_classification

data = load_online_data("Friedman")
data["X3 level"] = pd.cut(data["X3"], [0, 0.3, 0.7, 1], labels=["low", "middle", "high"]).astype(str)
meta = {c: {"type": auto_type_classification(data[c])} for c in data.columns}
{c: m["type"] for c, m in meta.items()}

# %%
# One numerical column: its histogram and density.
UnivariatePlot(data, meta).plot(["target"])

# %%
# A numerical column against a categorical one: box plots per category.
BivariatePlot(data, meta).plot(["X3 level", "target"])

# %%
# The correlations of every pair of numerical columns.
MultivariatePlot(data).plot("Correlation Heatmap", figsize=(8, 6))
