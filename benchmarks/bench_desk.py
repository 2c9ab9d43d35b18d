"""Speed of the diagnosis desk's robustness and reliability diagnostics.

Call `bench_desk()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_desk.py [rows ...]

Per size (test rows; the training rows are as many) it times what the experiment's
`get_robust` and `get_reliability` build, and the views then ask of them:
- robust: RobustnessEvaluation.fit on all 10 features (the model predicts once per
  noise level, 11 levels), then diagnose_perf and diagnose_perf_worst;
- reliability (regressor): Reliability.fit (the model's predict of the test rows and
  of the training rows the residual tree learns from, the depth-7 tree on their
  absolute residuals, the conformal quantile and the interval widths), then the
  result, PSI and marginal views;
- reliability (classifier): the same with isotonic calibration, the calibration and
  confidence-bin views.
The model is a histogram gradient-boosting model (100 trees) fitted on 10^4 rows;
its predict calls and the residual tree (fit and predict) are timed apart. "own" is the rest, the
stand-ins' work; "share" is own over predict plus tree fit (target at 10^6 rows:
under 20%). "numpy own" is the same own steps written directly with numpy (noise
added column by column, widths and bins with masks), for reference. Peak memory is
how far the resident set rose during the call.
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
N_FEATURES = 10
SHARE_TARGET = 0.20


def _data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, N_FEATURES))
    y = np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.3, size=n)
    return x, y


class _Clock:
    def __init__(self):
        self.spent = {}

    def add(self, name, seconds):
        self.spent[name] = self.spent.get(name, 0.0) + seconds

    def get(self, name):
        return self.spent.get(name, 0.0)


def _timed(clock):
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
    from sklearn.tree import DecisionTreeRegressor

    def wrap(base, methods, key):
        def make(name):
            def fn(self, *args, **kwargs):
                t0 = time.perf_counter()
                out = getattr(base, name)(self, *args, **kwargs)
                clock.add(key, time.perf_counter() - t0)
                return out
            return fn
        return type("Timed" + base.__name__, (base,), {m: make(m) for m in methods})

    # The residual tree's fit and its predict of the test rows both count as the tree's.
    return (wrap(HistGradientBoostingRegressor, ["predict"], "predict"),
            wrap(HistGradientBoostingClassifier, ["predict_proba"], "predict"),
            {"DecisionTreeRegressor": wrap(DecisionTreeRegressor, ["fit", "predict"], "fit"),
             "HistGradientBoostingRegressor": wrap(HistGradientBoostingRegressor, ["fit", "predict"], "fit")})


def _numpy_robust_own(x, y, preds, step, seed=0):
    """The own steps of the robustness run, written with numpy: noise per level, MSEs."""
    rng = np.random.default_rng(seed)
    sd = x.std(axis=0)
    for k in range(1, 11):
        xx = x.copy()
        z = rng.standard_normal(x.shape)
        for j in range(x.shape[1]):
            xx[:, j] += k * step * sd[j] * z[:, j]
    for p in preds:
        np.mean((y - p) ** 2)
    err = np.abs(y - preds[0])
    worst = np.argsort(-err)[: len(y) // 10]
    for p in preds:
        np.mean((y[worst] - p[worst]) ** 2)


def _numpy_reliability_own(y, pred, scale, alpha=0.1, bins=10):
    """Conformal quantile, widths, coverage and the marginal bins with masks."""
    n = len(y)
    cal = np.arange(n // 2)
    s = np.abs(y[cal] - pred[cal]) / scale[cal]
    q = np.sort(s)[int(np.ceil((len(s) + 1) * (1 - alpha))) - 1]
    width = 2 * q * scale
    held = np.arange(n // 2, n)
    np.mean(np.abs(y[held] - pred[held]) <= width[held] / 2)
    flag = width > 1.1 * width.mean()
    edges = np.histogram_bin_edges(pred, bins)
    for i in range(bins):
        m = (pred >= edges[i]) & (pred < edges[i + 1])
        m.sum(), flag[m].sum(), width[m].mean() if m.any() else np.nan


def bench_desk(sizes=DEFAULT_SIZES, header=True, out=print):
    """Times the robustness and reliability runs per size; returns one dict per run."""
    from orvex.diagnoser import reliability_evaluation as rel_mod
    from orvex.diagnoser import robustness_evaluation as rob_mod

    clock = _Clock()
    TimedReg, TimedClf, timed_trees = _timed(clock)
    saved = {name: getattr(rel_mod, name) for name in timed_trees}
    for name, cls in timed_trees.items():
        setattr(rel_mod, name, cls)
    names = [f"X{i}" for i in range(N_FEATURES)]
    rows = []
    try:
        if header:
            out("Robustness and reliability diagnostics (times in s; share = own / (predict + tree: its fit and predict);"
                " peak = rise of the resident set in MB)")
            out("%9s %-16s %8s %8s %9s %8s %7s %10s %8s" % (
                "rows", "case", "total", "predict", "tree", "own", "share", "numpy own", "peak MB"))
        for n in sizes:
            train_x, train_y = _data(n, 1)
            test_x, test_y = _data(n, 2)
            reg = TimedReg(random_state=0).fit(train_x[:10_000], train_y[:10_000])
            clf = TimedClf(random_state=0).fit(train_x[:10_000], train_y[:10_000] > 0)

            def robust():
                obj = rob_mod.RobustnessEvaluation(reg, feature_names=names, perturb_features=names, step=0.05)
                obj.fit(test_x, test_y)
                obj.diagnose_perf()
                obj.diagnose_perf_worst(worst_ratio=0.1)
                return obj

            def reliability_reg():
                obj = rel_mod.ReliabilityEvaluation(reg, alpha=0.1, depth=7, feature_names=names)
                obj.fit(train_x, train_y, test_x, test_y)
                r = obj.reliability
                r.diagnose_result(), r.diagnose_psi(1.1), r.diagnose_marginal("X0", bins=10, threshold_ratio=1.1)
                return obj

            def reliability_clf():
                obj = rel_mod.ReliabilityEvaluation(clf, alpha=0.1, depth=7, feature_names=names)
                obj.fit(train_x, train_y > 0, test_x, test_y > 0)
                r = obj.reliability
                r.diagnose_result(), r.diagnose_calibration(), r.diagnose_perf(10)
                r.diagnose_psi(1.1), r.diagnose_marginal("X0", bins=10, threshold_ratio=1.1)
                return obj

            for case, call in (("robust", robust), ("reliability reg", reliability_reg),
                               ("reliability clf", reliability_clf)):
                clock.spent.clear()
                base = reset_peak()
                t0 = time.perf_counter()
                obj = call()
                total = time.perf_counter() - t0
                peak = peak_mb(base)
                pred, fit = clock.get("predict"), clock.get("fit")
                own = total - pred - fit
                t0 = time.perf_counter()
                if case == "robust":
                    _numpy_robust_own(test_x, test_y, obj.predictions, 0.05)
                elif case == "reliability reg":
                    r = obj.reliability
                    _numpy_reliability_own(test_y, r.prediction, (r.upper - r.lower) / 2 + 1e-12)
                else:
                    r = obj.reliability
                    _numpy_reliability_own(r.test_y, r.prob, r.uncertainty + 1e-3)
                numpy_own = time.perf_counter() - t0
                row = {"rows": n, "case": case, "total": total, "predict": pred, "tree_fit": fit, "own": own,
                       "share": own / (pred + fit), "numpy_own": numpy_own, "peak_mb": peak}
                rows.append(row)
                out("%9d %-16s %8.3f %8.3f %9.3f %8.3f %6.1f%% %10.3f %8.1f" % (
                    n, case, total, pred, fit, own, 100 * row["share"], numpy_own, peak))
    finally:
        for name, cls in saved.items():
            setattr(rel_mod, name, cls)
    return rows


def desk_targets(rows, target_rows=1_000_000):
    out = []
    for r in rows:
        if r["rows"] == target_rows:
            ok = r["share"] < SHARE_TARGET
            out.append(f"desk: {r['case']} at 10^6 rows: own work {100 * r['share']:.1f}% of predict and tree fit"
                       f" (target < {100 * SHARE_TARGET:.0f}%): {'met' if ok else 'NOT met'}")
    return out


if __name__ == "__main__":
    sizes = tuple(int(float(s)) for s in sys.argv[1:]) or DEFAULT_SIZES
    rows = bench_desk(sizes)
    for line in desk_targets(rows):
        print(line)
