"""A diagnosis of a demo model on the "Friedman" demonstration data set.

Loads the data set, saves the correlation heatmap of its columns, splits it into
train and test parts, fits a gradient-boosting regressor, registers it in an
experiment built on the same data and split and prints the experiment's board of
registered models, trains one model of each family of orvex.models through the
experiment and prints their leaderboard, then prints its accuracy table, its weak regions (histogram,
density-region, tree and boosted-tree slicing, on one and on two features), its
overfit regions and a resilience sweep; draws the explainable boosting model's
importance and main effect through an interpretation desk; then runs a diagnosis
desk through an experiment, and writes the figures to examples/output/.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.ensemble import HistGradientBoostingRegressor  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

from orvex.data.dataset_fetch import load_online_data  # noqa: E402
from orvex.data.profiling import MultivariatePlot  # noqa: E402
from orvex.data.split_maker import TrainTestSpliter  # noqa: E402

from orvex.diagnoser.frailty_scan import HDRSlicing, HistogramSlicing, WeakSpot  # noqa: E402
from orvex.diagnoser.gap_probe import OverFit  # noqa: E402
from orvex.diagnoser.resilience import Resilience  # noqa: E402
from orvex.diagnoser.score_audit import Performance  # noqa: E402
from orvex.workflow.experiment import DataSet, Experiment  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "output")


def save(name):
    """Writes the figure a method just drew (Agg shows nothing) and closes it."""
    if not plt.get_fignums():
        return
    path = os.path.join(OUT, name)
    plt.gcf().savefig(path, dpi=100, bbox_inches="tight")
    plt.close("all")
    print("figure written:", path)


def heading(text):
    print("\n" + "=" * 8, text)


def print_regions(data):
    """Prints a region table; the no-region sentence is left to show, whose notice prints it."""
    if not isinstance(data, str):
        print(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    pd.set_option("display.width", 160)
    pd.set_option("display.max_columns", 20)

    data = load_online_data("Friedman")
    heading("The data's correlations")
    MultivariatePlot(data).plot("Correlation Heatmap", figsize=(8, 6))
    save("correlation_heatmap.png")

    names = [c for c in data.columns if c != "target"]
    x, y = data[names].to_numpy(), data["target"].to_numpy()
    train_x, test_x, train_y, test_y = TrainTestSpliter(test_size=0.4, random_state=0).split(x, y)
    model = HistGradientBoostingRegressor(max_iter=150, random_state=0).fit(train_x, train_y)
    print(f"Friedman: {len(train_x)} train rows, {len(test_x)} test rows, {x.shape[1]} features, "
          f"model {type(model).__name__}")

    heading("Experiment: the registered models on the test rows")
    frame = pd.DataFrame(x, columns=names).assign(y=y)
    # The same test share and seed as above, so the experiment's test rows are the ones held out.
    experiment = Experiment(DataSet(frame, "y"), test_ratio=0.4, random_state=0)
    experiment.register_model(model, "HistGradientBoosting")
    print(experiment.get_Regboard("MSE"))

    heading("Training: one model of each family through the experiment, ranked on the test rows")
    train_families(experiment)
    explanation_desk(experiment)

    heading("Accuracy")
    perf = Performance(model)
    perf.fit(train_x, train_y, test_x, test_y)
    print(pd.DataFrame(perf.get_scoring(), columns=[""] + perf.get_metric()).set_index("").rename_axis(None))

    heading("Weak regions: histogram slicing on X1")
    slicer = HistogramSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=50, n_bins=12)
    print(slicer.fit(train_x, train_y, test_x, test_y, fnames=["X1"]))
    if slicer.weak_region_stats:
        slicer.global_visualize(plot_response=True)
        save("histogram_1d.png")
        slicer.local_visualize(region_id=0)
        save("histogram_1d_region0.png")

    heading("Weak regions: histogram slicing on X0 and X1")
    slicer2 = HistogramSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=50, n_bins=8)
    print(slicer2.fit(train_x, train_y, test_x, test_y, fnames=["X0", "X1"]))
    if slicer2.weak_region_stats:
        slicer2.global_visualize()
        save("histogram_2d.png")

    heading("Weak regions: density-region slicing on X1")
    hdr = HDRSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=50)
    print(hdr.fit(train_x, train_y, test_x, test_y, fnames=["X1"]))
    if hdr.weak_region_stats:
        hdr.global_visualize()
        save("hdr_1d.png")

    for method in ["tree", "histogram", "hdr", "xgb"]:
        ws = WeakSpot(model, feature_names=names, method=method, min_support=50)
        ws.fit(train_x, train_y, test_x, test_y, use_test=True)
        for features in (["X1"], ["X0", "X1"]):
            heading(f"WeakSpot method {method!r} on {' and '.join(features)}")
            first, second = (features + [None])[:2]
            print_regions(ws.diagnose_result(first, second)["data"])
            ws.show(first, second)
            save(f"weakspot_{method}_{len(features)}d.png")

    for method in ["histogram", "tree"]:
        for features in (["X0"], ["X0", "X1"]):
            heading(f"Overfit regions, method {method!r}, on {' and '.join(features)}")
            of = OverFit(model, feature_names=names, method=method)
            of.fit(train_x, train_y, test_x, test_y)
            first, second = (features + [None])[:2]
            print_regions(of.diagnose_result(first, second)["data"])
            of.show(first, second)
            save(f"overfit_{method}_{len(features)}d.png")

    heading("Resilience: score on the worst-scored share of the test data")
    res = Resilience(model, feature_names=names)
    res.fit(test_x, test_y)
    perf_sweep = res.diagnose_perf()
    print(pd.DataFrame({"worst share": perf_sweep["alpha"], perf_sweep["y_label"]: perf_sweep["performance"]})
          .to_string(index=False))

    diagnosis_desk(x, y, names)
    return 0


def train_families(experiment):
    """Trains the six model families of orvex.models on the experiment's split."""
    experiment.model_list = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
    experiment.model_config = experiment.model_config_setting({"reludnn": {"max_epochs": 20}})
    for key, entry in experiment.model_prepare().items():
        experiment.custom_model_dict[key] = entry
        experiment.singlerun(key)
    print(experiment.get_leaderboard("MSE"))


def explanation_desk(experiment):
    """The additive model's importance and main effect, drawn through an interpretation desk."""
    from orvex.workflow.explain_desk import ExplainDesk

    heading("Interpretation desk: the explainable boosting model")
    experiment.register_model(experiment.custom_model_dict["ebm"]["pipeline"], "ebm")
    desk = ExplainDesk(experiment, "ebm")
    importance = desk.fi(return_data=True)
    save("explain_ebm_importance.png")
    ranked = pd.Series(importance["importance"], index=importance["feature_names"]).iloc[::-1]
    print(ranked.head(5).to_string())
    desk.ei()
    save("explain_ebm_effect_importance.png")
    top = importance["feature_names"][-1]
    print("main effect of", top)
    desk.main_effect(top)
    save(f"explain_ebm_main_effect_{top}.png")


def diagnosis_desk(x, y, names):
    """The desk draws any diagnostic by its show name, through an experiment."""
    from orvex.workflow.checkup_desk import CheckupDesk
    from orvex.workflow.experiment import DataSet, Experiment

    heading("Diagnosis desk")
    df = pd.DataFrame(x, columns=names)
    df["y"] = y
    exp = Experiment(DataSet(df, "y"), test_ratio=0.4, random_state=0)
    model = HistGradientBoostingRegressor(max_iter=150, random_state=0)
    model.fit(exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx])
    exp.register_model(model, "hgb")
    desk = CheckupDesk(exp, "hgb")
    for show in ["accuracy_residual", "resilience_perf", "robustness_perf", "reliability_marginal",
                 "weakspot_plot", "overfit_plot"]:
        print("show name:", show)
        desk.model_diagnose(show, target_feature="X1", slice_features=["X1"])
        save(f"desk_{show}.png")
    desk.model_diagnose("reliability_result")
    table = desk.model_diagnose("weakspot_result", slice_features=["X0", "X1"], return_data=True)
    print("weak regions returned:", 0 if isinstance(table, str) else len(table))


if __name__ == "__main__":
    # The demo models are small: one thread fits each in well under a second, where OpenMP
    # threads spin-waiting for cores busy with other work can take minutes.
    with threadpool_limits(limits=1):
        sys.exit(main())
