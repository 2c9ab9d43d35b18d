"""An unchanged repeat query, against one predict of the searched side.

An unchanged repeat query answers from what the last one left: it costs the kept-state check
of the tables and the model and the check of what the query left, never the search again.
The target is on the whole repeat query ("query/predict"); the "bare" column is the
diagnoser's own fit on the same tables, for reference (what a repeat would cost without it).

Call `bench_kept()` from benchmarks/run.py (one fresh process per size), or run this file alone:
    PYTHONPATH=python python benchmarks/bench_kept.py [rows ...]

A WeakSpot facade ("histogram", one feature, the test rows searched) on ten normal features,
train and test sets of the same number of rows, diagnoses a scikit-learn
GradientBoostingRegressor (100 trees of depth 3, fitted on 20,000 rows). Its second,
unchanged query first checks what the first one kept against the tables' content (four
tables) and a digest of the model's pickled state; answered from what the last query left,
it calls no model, so the model's digest is not taken again. The check's cost is the repeat query less the same query without it (the
facade's slicer fitted directly on the same tables, with everything kept), best of five
each, interleaved; it is printed as a share of one predict of the test rows (target: at most
5%). For reference, pickling the model (protocol 5, buffers out of band) is timed alone.
Every time is the process's CPU time (run with OMP_NUM_THREADS=1 to compare with one
predict's), so a machine shared with other work still gives what a call costs.

Then the same check on frames: the ten features as float columns beside one column of each
kind a user's frame holds (bool, category, text, nullable Int64, date; none, and all five
at once), the model a Pipeline that passes the ten features on to the same boosted trees.
The tables' digest reads each column by its kind, so each share should stay near the float
frame's.

Last, OverFit and UnderFit on the first tables: their repeat query reads both sides' kept
predictions (no predict), so its check is measured the same way, against one predict.
"""
import pickle
import sys
import time

import numpy as np

from measure import smoke

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
FEATURES = 10
CHECK_SHARE = 0.05  # the check against one predict of the searched side, at 10^6 rows


def _best(f, repeat):
    """The least CPU time of the process over `repeat` calls (threads' time summed): on a
    shared machine, what a call costs rather than how long it waited."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        f()
        best = min(best, time.process_time() - t0)
    return best


def _arrays_and_model(n):
    """Train and test sets of n rows on the ten normal features, and the boosted trees fitted
    on at most 20,000 training rows."""
    from sklearn.ensemble import GradientBoostingRegressor

    rng = np.random.default_rng(0)

    def side():
        x = rng.normal(size=(n, FEATURES))
        return x, x[:, 0] + np.sin(2 * x[:, 1]) + rng.normal(0, 0.3, n)

    (train_x, train_y), (test_x, test_y) = side(), side()
    m = min(n, 20_000)
    model = GradientBoostingRegressor(n_estimators=100, max_depth=3, random_state=0).fit(train_x[:m], train_y[:m])
    return (train_x, train_y), (test_x, test_y), model


def bench_kept(sizes=DEFAULT_SIZES, header=True, out=print):
    from orvex.diagnoser import frailty_scan as fs

    repeat = 1 if smoke() else 5
    line = "%9s %12s %10s %10s %10s %12s"
    if header:
        out("Kept-state check of an unchanged WeakSpot query (GradientBoostingRegressor, 100 trees; CPU ms, best of %d)"
            % repeat)
        out(line % ("rows", "predict ms", "query ms", "bare ms", "check ms", "check/predict"))
    rows = []
    for n in sizes:
        (train_x, train_y), (test_x, test_y), model = _arrays_and_model(n)
        predict = _best(lambda: model.predict(test_x), repeat)
        ws = fs.WeakSpot(model, method="histogram")
        ws.fit(train_x, train_y, test_x, test_y, use_test=True)
        ws.diagnose("X1")  # what the repeat queries find kept
        query = bare = float("inf")
        for _ in range(repeat):
            query = min(query, _best(lambda: ws.diagnose("X1"), 1))
            bare = min(bare, _best(lambda: ws.diag.fit(train_x, train_y, test_x, test_y, fnames=["X1"],
                                                      use_test=True), 1))
        check = max(query - bare, 0.0)
        pickling = _best(lambda: pickle.dumps(model, protocol=5, buffer_callback=lambda b: None), repeat)
        rows.append({"rows": n, "predict": predict, "query": query, "bare": bare, "check": check,
                     "pickle": pickling, "share": query / predict})
        out(line % (n, "%.1f" % (predict * 1e3), "%.1f" % (query * 1e3), "%.1f" % (bare * 1e3),
                    "%.1f" % (check * 1e3), "%.1f%%" % (100 * check / predict)))
        out("%9s pickling the model alone: %.2f ms" % ("", pickling * 1e3))
    return rows + bench_kept_kinds(sizes, header=header, out=out) + bench_kept_gap(sizes, header=header, out=out)


def _kind_columns(rng, n):
    """One column of each kind, from the same codes."""
    import pandas as pd

    codes = rng.integers(0, 5, n)
    ids = rng.integers(0, 100_000, n)
    return {
        "bool": codes > 2,
        "category": pd.Categorical(np.array(["north", "south", "east", "west", "centre"])[codes]),
        "text": pd.Series(np.char.add("id", ids.astype(str))),
        "Int64": pd.array(np.where(codes == 0, None, ids), dtype="Int64"),
        "date": pd.Timestamp("2020-01-01") + pd.to_timedelta(ids % 3650, unit="D"),
    }


KINDS = ("float only", "bool", "category", "text", "Int64", "date", "all kinds")


def bench_kept_kinds(sizes=DEFAULT_SIZES, header=True, out=print):
    import pandas as pd
    from sklearn.compose import ColumnTransformer
    from sklearn.ensemble import GradientBoostingRegressor
    from sklearn.pipeline import make_pipeline

    from orvex.diagnoser import frailty_scan as fs

    repeat = 1 if smoke() else 5
    names = [f"X{i}" for i in range(FEATURES)]
    line = "%9s %11s %11s %10s %10s %10s %14s"
    if header:
        out("")
        out("The same check on frames: ten float features beside one column of each kind (CPU ms, best of %d)" % repeat)
        out(line % ("rows", "column kind", "predict ms", "query ms", "bare ms", "check ms", "check/predict"))
    rows = []
    for n in sizes:
        rng = np.random.default_rng(0)

        def side():
            x = rng.normal(size=(n, FEATURES))
            return pd.DataFrame(x, columns=names), x[:, 0] + np.sin(2 * x[:, 1]) + rng.normal(0, 0.3, n), \
                _kind_columns(rng, n)

        (train_x, train_y, train_k), (test_x, test_y, test_k) = side(), side()
        m = min(n, 20_000)
        model = make_pipeline(ColumnTransformer([("features", "passthrough", names)]),
                              GradientBoostingRegressor(n_estimators=100, max_depth=3, random_state=0))
        model.fit(train_x[:m], train_y[:m])
        for kind in KINDS:
            chosen = [] if kind == "float only" else list(train_k) if kind == "all kinds" else [kind]
            tx = train_x.assign(**{k: train_k[k] for k in chosen})
            sx = test_x.assign(**{k: test_k[k] for k in chosen})
            predict = _best(lambda: model.predict(sx), repeat)
            ws = fs.WeakSpot(model, method="histogram")
            ws.fit(tx, train_y, sx, test_y, use_test=True)
            ws.diagnose("X1")
            query = bare = float("inf")
            for _ in range(repeat):
                query = min(query, _best(lambda: ws.diagnose("X1"), 1))
                bare = min(bare, _best(lambda: ws.diag.fit(tx, train_y, sx, test_y, fnames=["X1"], use_test=True), 1))
            check = max(query - bare, 0.0)
            rows.append({"rows": n, "kind": kind, "predict": predict, "query": query, "bare": bare, "check": check,
                         "share": query / predict})
            out(line % (n, kind, "%.1f" % (predict * 1e3), "%.1f" % (query * 1e3), "%.1f" % (bare * 1e3),
                        "%.1f" % (check * 1e3), "%.1f%%" % (100 * check / predict)))
    return rows


def bench_kept_gap(sizes=DEFAULT_SIZES, header=True, out=print):
    """OverFit and UnderFit ("histogram", one feature) on the same tables: an unchanged repeat
    query reads both sides' kept predictions, so it costs the check and the search alone. The
    check is the repeat less the facade's detector fitted directly (its predictions kept);
    both are printed as ratios to one predict of the test rows."""
    from orvex.diagnoser import gap_probe as gp

    repeat = 1 if smoke() else 5
    line = "%9s %9s %11s %10s %10s %10s %14s %14s"
    if header:
        out("")
        out("An unchanged OverFit / UnderFit query (GradientBoostingRegressor, 100 trees; CPU ms, best of %d)" % repeat)
        out(line % ("rows", "class", "predict ms", "query ms", "bare ms", "check ms", "query/predict",
                    "check/predict"))
    rows = []
    for n in sizes:
        (train_x, train_y), (test_x, test_y), model = _arrays_and_model(n)
        predict = _best(lambda: model.predict(test_x), repeat)
        for cls in (gp.OverFit, gp.UnderFit):
            facade = cls(model, method="histogram")
            facade.fit(train_x, train_y, test_x, test_y)
            facade.diagnose("X1")  # what the repeat queries find kept
            query = bare = float("inf")
            for _ in range(repeat):
                query = min(query, _best(lambda: facade.diagnose("X1"), 1))
                bare = min(bare, _best(lambda: facade.diag.fit(train_x, train_y, test_x, test_y, fnames=["X1"]), 1))
            check = max(query - bare, 0.0)
            rows.append({"rows": n, "cls": cls.__name__, "predict": predict, "query": query,
                         "bare": bare, "check": check, "share": query / predict})
            out(line % (n, cls.__name__, "%.1f" % (predict * 1e3), "%.1f" % (query * 1e3), "%.1f" % (bare * 1e3),
                        "%.1f" % (check * 1e3), "%.2fx" % (query / predict), "%.1f%%" % (100 * check / predict)))
    return rows


def kept_targets(rows):
    out = []
    for r in rows:
        if r["rows"] == 1_000_000:
            ok = r["share"] <= CHECK_SHARE
            on = f" (a frame, column kind: {r['kind']})" if "kind" in r else ""
            out.append(f"kept: an unchanged {r.get('cls', 'WeakSpot')} repeat query{on} at 10^6 rows {r['query'] * 1e3:.1f} ms ="
                       f" {100 * r['share']:.1f}% of one predict of the searched side ({r['predict'] * 1e3:.0f} ms;"
                       f" target <= {100 * CHECK_SHARE:.0f}%): {'met' if ok else 'NOT met'}")
    return out


if __name__ == "__main__":
    sizes = tuple(int(a) for a in sys.argv[1:]) or DEFAULT_SIZES
    for target in kept_targets(bench_kept(sizes)):
        print(target)
