"""Speed of orvex.models and of the experiment's interpretation and tuning.

Call `bench_models()` from benchmarks/run.py (one fresh process per size), or run this
file alone:
    PYTHONPATH=python python benchmarks/bench_models.py [rows ...]

Per size: an additive fit (GAMRegressor and ExplainableBoostingRegressor, default
settings, 10 features; run.py pins one thread); `ravivedir_single` per family at 10^4
and 10^5 rows (ReLU networks capped at 20 epochs; the fit is not timed); the grouping of
samples by ReLU activation pattern on a given 10-40-40-1 network, beyond numpy's
forward pass of the same network; a three-trial `tune_all` of the additive family
(ExplainableBoosting, TPE) at 10^4 and 10^5 rows. A step a size skips is printed as
skipped with the reason.
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
FIT_TARGET = 10.0       # s, additive fit of 10^5 x 10 on one core
GROUPING_TARGET = 2.0   # s beyond the forward pass, 10^6 samples
INTERPRET_MAX = 100_000
TUNE_MAX = 100_000
FAMILIES = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]


def make_data(n, p=10, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, p))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] + 0.3 * rng.normal(size=n)
    return x, y


def timed(call):
    base = reset_peak()
    t0 = time.perf_counter()
    result = call()
    return time.perf_counter() - t0, peak_mb(base), result


def forward(net, x):
    h = x
    for k, (w, b) in enumerate(zip(net.coefs_, net.intercepts_)):
        h = h @ w + b
        if k + 1 < len(net.coefs_):
            h = np.maximum(h, 0)
    return h


def bench_models(sizes=DEFAULT_SIZES, header=True, out=print):
    import pandas as pd

    import orvex.models as M
    from orvex.workflow.experiment import DataSet, Experiment

    rows = []
    for n in sizes:
        x, y = make_data(n)
        if header:
            out("orvex.models at %d rows x 10 features (times in s; peak = rise of the resident set in MB)" % n)
        header = True
        row = {"rows": n}
        for cls in (M.GAMRegressor, M.ExplainableBoostingRegressor):
            t, peak, _ = timed(lambda: cls().fit(x, y))
            row[cls.__name__] = t
            out(f"  fit {cls.__name__:<30} {t:8.2f} s  peak {peak:7.1f} MB")

        net = M.ReluDNNRegressor(hidden_layer_sizes=(40, 40), max_epochs=1).fit(x[:2000], y[:2000])
        t_fwd, _, _ = timed(lambda: forward(net, x))
        t_llm, peak, llm = timed(lambda: net.local_linear_models(x))
        row["grouping_beyond"] = t_llm - t_fwd
        out(f"  activation grouping: {t_llm:.2f} s, numpy forward pass {t_fwd:.2f} s, beyond {t_llm - t_fwd:.2f} s,"
            f" {llm.nllms} patterns, peak {peak:.1f} MB")

        frame = pd.DataFrame(x, columns=[f"X{j}" for j in range(x.shape[1])]).assign(y=y)
        if n <= max(INTERPRET_MAX, TUNE_MAX):
            e = Experiment(DataSet(frame, "y"))
            e.model_list = FAMILIES
            e.model_config = e.model_config_setting({"reludnn": {"max_epochs": 20}})
            for key, entry in e.model_prepare().items():
                e.custom_model_dict[key] = entry
                e.singlerun(key)
                e.register_model(entry["pipeline"], name=key)
        if n <= INTERPRET_MAX:
            for key in FAMILIES:
                t, peak, _ = timed(lambda: e.ravivedir_single(key))
                row["interpret_" + key] = t
                out(f"  ravivedir_single {key:<8} {t:8.2f} s  peak {peak:7.1f} MB")
        else:
            out(f"  ravivedir_single: skipped (sizes above {INTERPRET_MAX} rows are not asked)")
        if n <= TUNE_MAX:
            space = {"interactions": {"Type": "integer", "Mapping": [0, 2, 5]}}
            t, peak, _ = timed(lambda: e.tune_all("ebm", 3, "TPE", space, "MSE"))
            row["tune"] = t
            out(f"  tune_all ebm, 3 trials (TPE) {t:8.2f} s  peak {peak:7.1f} MB")
        else:
            out(f"  tune_all: skipped (sizes above {TUNE_MAX} rows are not asked)")
        rows.append(row)
    return rows


def models_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == 100_000:
            t = max(r["GAMRegressor"], r["ExplainableBoostingRegressor"])
            out.append(f"models: additive fit of 10^5 x 10 with default settings {t:.2f} s"
                       f" (target < {FIT_TARGET:.0f} s): {'met' if t < FIT_TARGET else 'NOT met'}")
        if r["rows"] == 1_000_000:
            b = r["grouping_beyond"]
            out.append(f"models: activation grouping of 10^6 samples {b:.2f} s beyond the forward pass"
                       f" (target < {GROUPING_TARGET:.0f} s): {'met' if b < GROUPING_TARGET else 'NOT met'}")
    return out


if __name__ == "__main__":
    rows = bench_models(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES)
    for t in models_targets(rows):
        print(t)
