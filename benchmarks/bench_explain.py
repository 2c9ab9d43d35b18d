"""Speed of the interpretation views: main effect, interaction (ReLU pair plot) and trees.

Call `bench_explain()` from benchmarks/run.py (one fresh process per size), or run this
file alone:
    PYTHONPATH=python python benchmarks/bench_explain.py [rows ...]

Per size, on an experiment of that many rows x 6 features (a ReLU network of 5 hidden units and a depth-6 tree; the network fitted on 5,000 rows
and registered, so the fits are not timed): the experiment's `ravivedir_single` of a ReLU
network and of a decision tree (fitted on every row), then the drawing functions on
their results, each on the Agg backend with `show` a no-op:
- main effect: the ReLU network's profile plot (`plot_main_effect`, "dnn");
- interaction: the ReLU pair plot of two features (`plot_interaction_effect`, "dnn"),
  and apart the same four smoothing fits by statsmodels' `lowess` on the count-repeated
  data, the formulation the pair plot's own smoothing replaces (statsmodels fits once
  per distinct x, each fit over a neighbourhood of 2/3 of the repeated rows);
- trees: `plot_tree_diag` (root 0, depth 3) and `plot_local_tree` of one sample.
The same views then run through ExplainDesk (`main_effect`, `interaction_effect`,
`get_tree`, `get_local_tree`), which fetches each result anew.
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
PAIR_TARGET = 1.0  # s, one pair plot over 10^6 samples


def make_frame(n, p=6, seed=0):
    import pandas as pd
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(n, p))
    y = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] + 0.1 * rng.normal(size=n)
    return pd.DataFrame(x, columns=[f"X{j}" for j in range(p)]).assign(y=y)


def timed(call):
    base = reset_peak()
    t0 = time.perf_counter()
    result = call()
    return time.perf_counter() - t0, peak_mb(base), result


def envelope(key, value, model_type=None, input=None):
    env = {"key": key, "model": "bench"}
    if model_type is not None:
        env["model_type"] = model_type
    env["input"] = input
    env["value"] = value
    return env


def bench_explain(sizes=DEFAULT_SIZES, header=True, out=print):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import orvex.models as M
    return _run(sizes, header, out, plt, M)


def _run(sizes, header, out, plt, M):
    from statsmodels.nonparametric.smoothers_lowess import lowess

    from orvex.workflow import explain_desk as ed
    from orvex.workflow.experiment import DataSet, Experiment

    G = ed.RavivedirGraph
    rows = []
    for n in sizes:
        out("Interpretation views at %d rows x 6 features" % n
            + (" (times in s; peak = rise of the resident set in MB)" if header else ""))
        header = False
        frame = make_frame(n)
        e = Experiment(DataSet(frame, "y"))
        x, y = e.data.x, e.data.y
        net = M.ReluDNNRegressor(hidden_layer_sizes=(5,), max_epochs=20).fit(x[:5000], y[:5000])
        tree = M.OxDecisionTreeRegressor(max_depth=6).fit(x, y)
        e.register_model(net, "relu")
        e.register_model(tree, "tree")
        row = {"rows": n}

        def step(name, call):
            t, peak, result = timed(call)
            row[name] = t
            out(f"  {name:<36} {t:8.3f} s  peak {peak:7.1f} MB")
            plt.close("all")
            return result

        step("ravivedir_single relu", lambda: e.ravivedir_single("relu"))
        step("ravivedir_single tree", lambda: e.ravivedir_single("tree"))
        llm = e.get_ravivedir("relu")
        out(f"  ({llm.nllms_top} local linear models)")
        main = {"feature": llm.feature_names[0], "feature_id": 1}
        for k in ("n_features", "nllms_top", "sample_idx_by_llms", "x", "all_weights", "feature_names",
                  "feature_importance"):
            main[k] = getattr(llm, k)
        step("main effect: profile plot (dnn)",
             lambda: G.plot_main_effect(envelope("main_effect", main, "dnn")))
        pair = {"feature_idx": [2, 3]}
        for k in ("nllms_top", "count_llms", "all_bias_weight", "all_weights", "center_llms", "all_biases",
                  "feature_names"):
            pair[k] = getattr(llm, k)
        step("interaction: pair plot (dnn)",
             lambda: G.plot_interaction_effect(envelope("interaction_effect", pair, "dnn", {"feature0": "X1"})))
        m = min(100, llm.nllms_top)
        counts = llm.count_llms[:m]
        fits = [(llm.all_weights[:m, k], llm.center_llms[:m, k]) for k in (1, 2)]

        def by_statsmodels():
            for w, c in fits:  # what the pair plot's four fits cost on the repeated data
                lowess(np.repeat(w, counts), np.repeat(c, counts), frac=2 / 3, return_sorted=False)
                lowess(np.repeat(w, counts), np.repeat(c, counts), frac=2 / 3)
        step("  its fits by statsmodels, repeated", by_statsmodels)
        rec = e.ravivedir_result_dict["tree"]
        step("tree: plot_tree_diag", lambda: G.plot_tree_diag(envelope("global_tree", rec,
                                                                      input={"depth": 3, "root": 0})))
        local = e.ravivedir_local_tree("tree", 3)
        step("tree: plot_local_tree", lambda: G.plot_local_tree(envelope("global_tree", local)))
        desk = ed.ExplainDesk(e, "relu")
        step("desk: main_effect (relu)", lambda: desk.main_effect(e.data.feature_names[0]))
        step("desk: interaction_effect (relu)",
             lambda: desk.interaction_effect(e.data.feature_names[1], e.data.feature_names[2]))
        tdesk = ed.ExplainDesk(e, "tree")
        step("desk: get_tree", lambda: tdesk.get_tree())
        step("desk: get_local_tree", lambda: tdesk.get_local_tree(3))
        rows.append(row)
    return rows


def explain_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == 1_000_000:
            t = r["interaction: pair plot (dnn)"]
            out.append(f"explain: ReLU pair plot over 10^6 samples {t:.2f} s (target < {PAIR_TARGET:.0f} s):"
                       f" {'met' if t < PAIR_TARGET else 'NOT met'}")
    return out


if __name__ == "__main__":
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import orvex.models as M
    for t in explain_targets(_run(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES, True, print, plt, M)):
        print(t)
