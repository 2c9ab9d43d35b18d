"""Weak regions of a demo model on scikit-learn's Friedman #1 data.

Fits a gradient-boosting regressor, finds the regions where it scores worse than
1.2 times its mean squared error on one and on two features, prints the tables
and writes the figures to examples/output/.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import make_friedman1  # noqa: E402
from sklearn.ensemble import HistGradientBoostingRegressor  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402

from orvex.diagnoser.frailty_scan import HistogramSlicing  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "output")


def save(name):
    path = os.path.join(OUT, name)
    plt.gcf().savefig(path, dpi=110, bbox_inches="tight")
    plt.close("all")
    print("figure written:", path)


def main():
    os.makedirs(OUT, exist_ok=True)
    pd.set_option("display.width", 140)
    pd.set_option("display.max_columns", 20)

    x, y = make_friedman1(n_samples=6000, n_features=8, noise=1.0, random_state=0)
    names = [f"X{i}" for i in range(x.shape[1])]
    train_x, test_x, train_y, test_y = train_test_split(x, y, test_size=0.4, random_state=0)
    model = HistGradientBoostingRegressor(max_iter=150, random_state=0).fit(train_x, train_y)
    print(f"Friedman #1: {len(train_x)} train rows, {len(test_x)} test rows, {x.shape[1]} features")

    print("\n== Histogram slicing on X3")
    slicer = HistogramSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=50, n_bins=12)
    table = slicer.fit(train_x, train_y, test_x, test_y, fnames=["X3"])
    print(table)
    if not isinstance(table, str):
        slicer.global_visualize(plot_response=True)
        save("histogram_1d.png")
        slicer.local_visualize(region_id=0)
        save("histogram_1d_region0.png")

    print("\n== Histogram slicing on X0 and X1")
    slicer2 = HistogramSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=50, n_bins=8)
    table2 = slicer2.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
    print(table2)
    if not isinstance(table2, str):
        slicer2.global_visualize()
        save("histogram_2d.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
