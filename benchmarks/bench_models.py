"""Speed of orvex.models and of the experiment's interpretation and tuning.

Call `bench_models()` from benchmarks/run.py (one fresh process per size), or run this
file alone:
    PYTHONPATH=python python benchmarks/bench_models.py [rows ...]

Per size: an additive fit (GAMRegressor and ExplainableBoostingRegressor, default
settings, 10 features; its bagged fits run over every core); `ravivedir_single` per family at 10^4
and 10^5 rows (ReLU networks capped at 20 epochs; the fit is not timed); the grouping of
samples by ReLU activation pattern on a given 10-40-40-1 network, beyond numpy's
forward pass of the same network; a three-trial `tune_all` of the additive family
(ExplainableBoosting, TPE) at 10^4 and 10^5 rows. A step a size skips is printed as
skipped with the reason.

Fit quality at 10^3, 5*10^3 (beside the 10^4 size, or each alone when asked for), 10^4 and 10^5
rows, three seeds each: the additive models (EBM, EBM without pairs, GAMINet, GAM; each regressor's
test R2 and its classifier twin's test AUC) on Friedman #1 (sklearn's make_friedman1, 10 features,
noise 1; seed k draws the training rows with random_state 10k and a test set of 20,000 rows with
10k+1; the classes split the response at the training median), side by side with interpret's
ExplainableBoosting defaults, interpret with interactions=0 and pygam's LinearGAM / LogisticGAM, fit
and predict times on all cores. The peers run as black boxes in their own process: the interpreter
named by ORVEX_PEER_PYTHON (a separate venv, as they are no dependency of orvex), else this one when
it imports them; the table says when neither has them. Our EBM must score at or above interpret's
EBM in every cell, GAMINet at or above interpret without pairs, the other two within QUALITY_MARGIN
of it (interpret's figures from an earlier measurement, REFERENCES, where it is absent).
`python benchmarks/bench_models.py --peer N SEED` is the peer's process.
"""
import glob
import importlib.metadata
import json
import os
import subprocess
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak, smoke

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
FIT_TARGET = 10.0       # s, additive fit of 10^5 x 10 on one core
GROUPING_TARGET = 2.0   # s beyond the forward pass, 10^6 samples
INTERPRET_MAX = 100_000
TUNE_MAX = 100_000
FAMILIES = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
QUALITY_SIZES = (10_000, 100_000)
SMALL_QUALITY_SIZES = (1_000, 5_000)  # measured beside the first quality size
SEEDS = (0, 1, 2)
# interpret's EBM (0.7.8, default settings) where it is not importable here: (rows, task) -> its
# test R2 / AUC per seed, measured on the same data.
REFERENCE = {(1_000, "regressor"): (0.939952, 0.943766, 0.941744),
             (1_000, "classifier"): (0.975353, 0.973573, 0.975738),
             (5_000, "regressor"): (0.955277, 0.955405, 0.955780),
             (5_000, "classifier"): (0.983272, 0.985080, 0.984340),
             (100_000, "regressor"): (0.959032, 0.959270, 0.959121),
             (100_000, "classifier"): (0.987529, 0.989029, 0.987711)}
# interpret's EBM with interactions=0 (0.7.8), likewise: the mark of EBM no pairs, GAMINet and GAM.
NO_PAIRS_REFERENCE = {(1_000, "regressor"): (0.879569, 0.884658, 0.884232),
                      (1_000, "classifier"): (0.961387, 0.960496, 0.964638),
                      (5_000, "regressor"): (0.885023, 0.887039, 0.887741),
                      (5_000, "classifier"): (0.965650, 0.967842, 0.969782),
                      (10_000, "regressor"): (0.885939, 0.887934, 0.888610),
                      (10_000, "classifier"): (0.967393, 0.967847, 0.970316),
                      (100_000, "regressor"): (0.886442, 0.888642, 0.889287),
                      (100_000, "classifier"): (0.968952, 0.970177, 0.971236)}
REFERENCES = {"interpret EBM": REFERENCE, "interpret no pairs": NO_PAIRS_REFERENCE}
QUALITY_MARGIN = 0.005  # R2 / AUC within this of the peer's, where "at or above" is not asked
SPEED_FACTOR = 20.0     # fits at least this many times faster than interpret's
PEER_ENV = "ORVEX_PEER_PYTHON"
# (label, orvex family, settings, the peers it is held against, whether at or above them)
OURS = [("EBM", "ExplainableBoosting", {}, ["interpret EBM"], True),
        ("EBM no pairs", "ExplainableBoosting", {"interactions": 0}, ["interpret no pairs"], False),
        ("GAMINet", "GAMINet", {}, ["interpret no pairs"], True),
        ("GAM", "GAM", {}, ["interpret no pairs", "pygam"], False)]
PEERS = ["interpret EBM", "interpret no pairs", "pygam"]


def friedman(n, seed=0):
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=n, n_features=10, noise=1.0, random_state=10 * seed)
    xt, yt = make_friedman1(n_samples=20_000, n_features=10, noise=1.0, random_state=10 * seed + 1)
    return x, y, xt, yt, float(np.median(y))


def tree_cpu():
    """CPU seconds of this process, its live descendants (worker processes a peer keeps) and its
    reaped children; the process's own CPU time where /proc is absent."""
    tick = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100
    stats = {}
    for path in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(path) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        stats[int(path.split("/")[2])] = (int(fields[1]), sum(int(v) for v in fields[11:13]))
    me = os.getpid()
    if me not in stats:
        return time.process_time()
    children = {}
    for pid, (ppid, _) in stats.items():
        children.setdefault(ppid, []).append(pid)
    total, todo = 0, [me]
    while todo:
        pid = todo.pop()
        total += stats[pid][1]
        todo += children.get(pid, [])
    own = os.times()
    return total / tick + own.children_user + own.children_system


def fit_and_score(make, x, y, xt, yt, cut, classifier):
    """Fit and predict times (the fit's in CPU seconds too, of every core and worker process), and
    the test R2 (AUC for a classifier)."""
    from sklearn.metrics import r2_score, roc_auc_score
    target = (y > cut).astype(int) if classifier else y
    c0, t0 = tree_cpu(), time.perf_counter()
    est = make().fit(x, target)
    fit, cpu = time.perf_counter() - t0, tree_cpu() - c0
    t0 = time.perf_counter()
    pred = np.asarray(est.predict_proba(xt) if classifier else est.predict(xt))
    predict = time.perf_counter() - t0
    if classifier:
        pred = pred.reshape(len(xt), -1)[:, -1]
    score = roc_auc_score(yt > cut, pred) if classifier else r2_score(yt, pred)
    return {"score": float(score), "fit": fit, "cpu": cpu, "predict": predict}


def peer_rows(n, seed):
    """The peers on Friedman #1 of n rows (run in the peer's interpreter); a peer that
    does not import is reported as missing."""
    x, y, xt, yt, cut = friedman(n, seed)
    makers = {}
    try:
        from interpret.glassbox import ExplainableBoostingClassifier, ExplainableBoostingRegressor
        makers["interpret EBM"] = (ExplainableBoostingRegressor, ExplainableBoostingClassifier)
        makers["interpret no pairs"] = (lambda: ExplainableBoostingRegressor(interactions=0),
                                        lambda: ExplainableBoostingClassifier(interactions=0))
    except ImportError:
        pass
    try:
        from pygam import LinearGAM, LogisticGAM
        makers["pygam"] = (LinearGAM, LogisticGAM)
    except ImportError:
        pass
    rows = {}
    for name in PEERS:
        if name in makers:
            rows[name] = [fit_and_score(makers[name][c], x, y, xt, yt, cut, bool(c)) for c in (0, 1)]
    return rows


def peer_python():
    given = os.environ.get(PEER_ENV)
    if given:
        return given
    try:
        importlib.metadata.distribution("interpret")
    except importlib.metadata.PackageNotFoundError:
        return None
    return sys.executable


def bench_quality(n, seed=0, out=print):
    """Our additive models and the peers side by side at n rows of one seed; returns the figures."""
    import orvex.models as M

    x, y, xt, yt, cut = friedman(n, seed)
    ours = {}
    for label, family, settings, _, _ in OURS:
        ours[label] = [fit_and_score(lambda: getattr(M, family + task)(**settings), x, y, xt, yt, cut, task == "Classifier")
                       for task in ("Regressor", "Classifier")]
    peers, note = {}, ""
    python = peer_python()
    if python is None:
        note = f"interpret and pygam are not importable here; set {PEER_ENV} to a Python that has them"
    else:
        proc = subprocess.run([python, os.path.abspath(__file__), "--peer", str(n), str(seed)], capture_output=True, text=True,
                              env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
        if proc.returncode != 0:
            note = f"the peer process failed: {proc.stderr.strip().splitlines()[-1:] or proc.returncode}"
        else:
            peers = json.loads(proc.stdout.strip().splitlines()[-1])
            missing = [p for p in PEERS if p not in peers]
            if missing:
                note = "not importable in the peer's Python: " + ", ".join(missing)
    out(f"  fit quality on Friedman #1, {n} rows, seed {seed} (test: 20,000 rows; R2 of the regressor, AUC of the classifier;"
        f" times in s, all cores)")
    line = "    {:<20}{:>8}{:>9}{:>10}{:>8}{:>9}{:>10}"
    out(line.format("model", "R2", "fit", "predict", "AUC", "fit", "predict"))
    for label, figs in list(ours.items()) + [(k, v) for k, v in peers.items()]:
        r, c = figs
        out(line.format(label, f"{r['score']:.4f}", f"{r['fit']:.2f}", f"{r['predict']:.3f}", f"{c['score']:.4f}",
                        f"{c['fit']:.2f}", f"{c['predict']:.3f}"))
    if note:
        out("    " + note)
    return {"ours": ours, "peers": peers, "note": note}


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
        # A small quality size asked for on its own is measured on its own; the first large
        # one measures the small ones beside it.
        if n in QUALITY_SIZES + SMALL_QUALITY_SIZES and not smoke():
            if n == QUALITY_SIZES[0]:
                for small in SMALL_QUALITY_SIZES:
                    rows.append({"rows": small, "quality": [bench_quality(small, k, out=out) for k in SEEDS]})
            row["quality"] = [bench_quality(n, k, out=out) for k in SEEDS]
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
        if "quality" in r:
            out += quality_targets(r["rows"], r["quality"])
    return out


def quality_targets(n, figures):
    """Each of our additive models against its peers, seed by seed: the EBM and GAMINet at or
    above theirs, the others within the margin; interpret's figures from REFERENCES where it is
    absent; the fit the given factor faster than interpret's, by CPU time where both give it."""
    out = []
    tasks = (("regressor", "R2"), ("classifier", "AUC"))
    for seed, q in enumerate(figures):
        for label, _, _, against, at_least in OURS:
            bound = 0.0 if at_least else QUALITY_MARGIN
            wording = "at or above" if at_least else f"within {QUALITY_MARGIN}"
            for peer in against:
                for k, (task, metric) in enumerate(tasks):
                    ours = q["ours"][label][k]
                    head = f"models: {label} {task} {metric} at {n} rows, seed {seed}, {ours['score']:.6f}"
                    if peer in q["peers"]:
                        theirs = q["peers"][peer][k]
                        ref, source = theirs["score"], f"{peer}'s {theirs['score']:.6f}"
                    elif (n, task) in REFERENCES.get(peer, {}):
                        theirs = None
                        ref = REFERENCES[peer][(n, task)][seed]
                        source = f"{peer}'s {ref:.6f} from an earlier measurement"
                    else:
                        out.append(f"{head} against {peer}: not checked ({q['note']})")
                        continue
                    gap = ours["score"] - ref
                    out.append(f"{head} against {source} ({wording}, {gap:+.6f}):"
                               f" {'met' if gap >= -bound else 'NOT met'}")
                    if theirs is not None and peer.startswith("interpret"):
                        # CPU time: on a busy machine the wall clock measures the others' load
                        clock = "cpu" if "cpu" in ours and "cpu" in theirs else "fit"
                        speed = theirs[clock] / ours[clock]
                        out.append(f"models: {label} {task} fit at {n} rows, seed {seed}, {ours[clock]:.2f} s"
                                   f" {'CPU' if clock == 'cpu' else 'wall'}, {speed:.0f}x less than {peer}'s"
                                   f" {theirs[clock]:.2f} s (target >= {SPEED_FACTOR:.0f}x):"
                                   f" {'met' if speed >= SPEED_FACTOR else 'NOT met'}")
    return out


if __name__ == "__main__":
    if sys.argv[1:2] == ["--peer"]:
        print(json.dumps(peer_rows(int(float(sys.argv[2])), int(sys.argv[3]) if len(sys.argv) > 3 else 0)))
        raise SystemExit(0)
    rows = bench_models(tuple(int(float(a)) for a in sys.argv[1:]) or DEFAULT_SIZES)
    for t in models_targets(rows):
        print(t)
