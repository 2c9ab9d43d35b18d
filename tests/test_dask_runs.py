"""A run on Dask as its user lives it: the progress line names the call, the pass and its step on one clock
per call; Ctrl-C stops the run's tasks on the cluster; a worker killed mid-run leaves the answer of memory
(or a clear error), for every class that reads Dask tables beyond the slicers."""
import os
import re
import signal
import time

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

from conftest import SANITIZED, interrupted_run  # noqa: E402
from orvex.data.profiling import DataDescriber  # noqa: E402
from orvex.diagnoser.frailty_scan import HistogramSlicing, WeakSpot  # noqa: E402
from orvex.diagnoser.gap_probe import OverFit  # noqa: E402
from orvex.diagnoser.reliability_evaluation import Reliability  # noqa: E402
from orvex.diagnoser.resilience import Resilience  # noqa: E402
from orvex.diagnoser.score_audit import Performance  # noqa: E402


def untidy(n=400, seed=0):
    """Floats with missing values, whole numbers with ties, a flag; a response noisier where "b" is large."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"a": rng.normal(size=n), "b": rng.integers(0, 5, n).astype(float), "c": rng.random(n) < 0.3})
    x.loc[::17, "a"] = np.nan
    y = pd.Series(np.nan_to_num(x["a"].to_numpy()) + x["b"] + rng.normal(scale=0.2 + 0.3 * x["b"]), name="y")
    return x, y


# Models at module level, so the workers unpickle them by name.
class Reg(LinearRegression):
    def fit(self, x, y):
        return super().fit(np.nan_to_num(np.asarray(x, float)), y)

    def predict(self, x):
        return super().predict(np.nan_to_num(np.asarray(x, float)))


class Clf(LogisticRegression):
    def fit(self, x, y):
        return super().fit(np.nan_to_num(np.asarray(x, float)), y)

    def predict(self, x):
        return super().predict(np.nan_to_num(np.asarray(x, float)))

    def predict_proba(self, x):
        return super().predict_proba(np.nan_to_num(np.asarray(x, float)))


class ReadsText(LinearRegression):
    """Reads text as missing: the text a diagnosis refuses reaches the diagnosis."""

    @staticmethod
    def numbers(x):
        return np.nan_to_num(pd.DataFrame(x).apply(pd.to_numeric, errors="coerce").to_numpy(float))

    def fit(self, x, y):
        return super().fit(self.numbers(x), y)

    def predict(self, x):
        return super().predict(self.numbers(x))


class ItsOwnError(ValueError):
    """An error class pickle cannot bring back: its __init__ takes other arguments than its words."""

    def __init__(self, where, why):
        super().__init__(f"{where}: {why}")


class RefusesLargeB(Reg):
    def predict(self, x):
        if (np.asarray(x, float)[:, 1] > 3.5).any():
            raise ItsOwnError("rows", "b too large")
        return super().predict(x)


class CountsPredicts(Reg):
    """Writes a line to its log at each predict, wherever it runs."""

    log = None

    def predict(self, x):
        with open(self.log, "a") as f:
            f.write("predict\n")
        return super().predict(x)


class Slow(Reg):
    def predict(self, x):
        time.sleep(0.15)
        return super().predict(x)


def kill_this_worker_once(marker):
    """Kills the worker process that runs it first (a marker file remembers); nothing elsewhere."""
    if marker and not os.path.exists(marker):
        try:
            distributed.get_worker()
        except ValueError:  # not on a worker
            return
        open(marker, "w").close()
        os.kill(os.getpid(), signal.SIGKILL)


class KillsItsWorkerOnce(Reg):
    marker = None

    def predict(self, x):
        kill_this_worker_once(self.marker)
        return super().predict(x)


def rows_killing_once(part, marker):
    kill_this_worker_once(marker)
    return part


# ---- progress ------------------------------------------------------------------------

SECONDS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "min": 60.0, "hr": 3600.0}


def shown(text):
    """The progress lines drawn: (call, pass number, step, seconds on the clock), in order."""
    out = []
    for label, number, step, clock in re.findall(r"\r(\S+), pass (\d+): (.+?) \[[# ]+\] \| \d+% Completed \| ([^\r\n\x1b]+)",
                                                 text):
        seconds = sum(float(v) * SECONDS[u] for v, u in re.findall(r"([\d.]+)\s*(us|ms|s|min|hr)", clock))
        out.append((label, int(number), step, seconds))
    return out


@pytest.mark.parametrize("engine", ["client", "local scheduler"])
def test_progress_names_each_pass_on_one_clock_per_call(request, capsys, engine):
    """Every pass's line says the call, the pass's number in it and its step; the clock runs on from pass to
    pass, and the next call counts its passes from 1 again."""
    import dask
    request.getfixturevalue("client")
    chosen = {"scheduler": "threads"} if engine == "local scheduler" else {}
    x, y = untidy()
    model = Reg().fit(x, y)
    tables = [dd.from_pandas(t, npartitions=3) for t in (x, y, x, y)]
    expected = str(HistogramSlicing(model, min_support=5).fit(x, y, x, y, ["a", "b"]))
    capsys.readouterr()
    with dask.config.set({"orvex.progress-after": 0, **chosen}):
        got = HistogramSlicing(model, min_support=5).fit(*tables, ["a", "b"])
        first = shown(capsys.readouterr().out)
        Resilience(model).fit(tables[0], tables[1])
        second = shown(capsys.readouterr().out)
    assert str(got) == expected
    assert {label for label, *_ in first} == {"HistogramSlicing.fit"}
    numbers = [n for _, n, _, _ in first]
    assert numbers == sorted(numbers) and numbers[0] == 1 and numbers[-1] >= 3
    assert set(numbers) == set(range(1, numbers[-1] + 1))
    assert first[0][2] == "scan of test_x and train_x" and any(step == "regions of test_x and train_x" for *_, step, _ in first)
    clock = [seconds for *_, seconds in first]
    assert clock == sorted(clock)  # one clock: never back to 0 at a new pass
    assert second and second[0][:2] == ("Resilience.fit", 1)
    assert [n for _, n, _, _ in second] == sorted(n for _, n, _, _ in second)
    with dask.config.set({"orvex.progress-after": float("inf"), **chosen}):  # never: no line, the same answer
        assert str(HistogramSlicing(model, min_support=5).fit(*tables, ["a", "b"])) == expected
    assert "Completed" not in capsys.readouterr().out


@pytest.mark.parametrize("engine", ["client", "local scheduler"])
def test_progress_line_redraws_at_most_once_a_second_and_ends_complete(request, capsys, engine):
    """The engines report about ten times a second; the line is redrawn at most once a second a pass (its first
    state at once), and every pass's last line is its final state."""
    import dask
    request.getfixturevalue("client")
    chosen = {"scheduler": "threads", "num_workers": 2} if engine == "local scheduler" else {}
    x, y = untidy(2000)
    model = Slow().fit(x, y)
    capsys.readouterr()
    with dask.config.set({"orvex.progress-after": 0, **chosen}):
        started = time.monotonic()
        Resilience(model).fit(dd.from_pandas(x, npartitions=40), dd.from_pandas(y, npartitions=40))
        took = time.monotonic() - started
    text = capsys.readouterr().out
    lines = shown(text)
    passes = {n for _, n, _, _ in lines}
    assert took > 2 and lines
    # per pass: its first line, one a second, and its last
    assert len(lines) <= took + 2 * len(passes), (len(lines), took, len(passes))
    percents = re.findall(r"\r\S+, pass (\d+): .+? \| (\d+)% Completed", text)
    last = {n: p for n, p in percents}
    assert set(last.values()) == {"100"}, last


# ---- Ctrl-C --------------------------------------------------------------------------

@pytest.mark.parametrize("diagnose, progress_after", [
    (lambda model, x, y: Resilience(model).fit(x, y), 2),  # its scores kept on the workers between passes
    (lambda model, x, y: Reliability(model, random_state=0).fit(x, y, x, y), 0),  # while the bar draws
], ids=["Resilience", "Reliability"])
def test_ctrl_c_leaves_no_task_of_the_run(client, capsys, diagnose, progress_after):
    """An interrupt mid-run stops the work on the cluster, the scores the run kept there included."""
    import dask
    x, y = untidy(2000)
    model = Slow().fit(x, y)
    with dask.config.set({"orvex.progress-after": progress_after}):
        interrupted_run(client, lambda: diagnose(model, dd.from_pandas(x, npartitions=40),
                                                 dd.from_pandas(y, npartitions=40)), after=0.8)
    assert ("Completed" in capsys.readouterr().out) == (progress_after == 0)


# ---- a worker killed mid-run ---------------------------------------------------------

def resilience(model, trx, trY, tex, teY):
    r = Resilience(model)
    r.fit(trx, trY, feature_name="b")
    return r.res_list, r.none_performance, r.diagnose_perf()["performance"]


def reliability(model, *tables):
    r = Reliability(model, alpha=0.2, random_state=3)
    r.fit(*tables)
    return r.quantile, r.coverage, r.bandwidth


def overfit(model, *tables):
    r = OverFit(model, method="histogram", min_support=5)
    r.fit(*tables)
    return r.diagnose_result("a", "b")


def describer(model, trx, trY, tex, teY):
    return DataDescriber(trx.assign(y=trY)).describe()


def same(got, expected):
    """Equal to 1e-9, counts and texts exact, NaN equal to NaN."""
    if isinstance(expected, pd.DataFrame):
        same(got.to_dict("list"), expected.to_dict("list"))
    elif isinstance(expected, dict):
        assert list(got) == list(expected)
        for k in expected:
            same(got[k], expected[k])
    elif isinstance(expected, (list, tuple, np.ndarray)):
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            same(g, e)
    elif isinstance(expected, (float, np.floating)):
        assert g_close(got, expected)
    else:
        assert got == expected


def g_close(g, e):
    return (np.isnan(g) and np.isnan(e)) or g == pytest.approx(e, rel=1e-9, abs=1e-12)


@pytest.fixture
def own_cluster():
    """Two worker processes of one test's own, one of which it kills (the nanny starts a new one). A cluster a
    test: a kill never meets the other worker still restarting after an earlier test's, which can leave the
    cluster no worker at all. Should every worker be lost anyway, the scheduler fails the waiting tasks after a
    minute rather than holding them for ever."""
    import dask
    with dask.config.set({"distributed.scheduler.no-workers-timeout": "60s"}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                                           processes=True, host="127.0.0.1")
    yield cluster
    cluster.close()


@pytest.mark.heavy
@pytest.mark.skipif(SANITIZED, reason="the workers are child processes")
@pytest.mark.parametrize("diagnose", [resilience, reliability, overfit, describer])
def test_a_killed_worker_leaves_the_answer_of_memory(own_cluster, tmp_path, diagnose):
    """A worker killed mid-run: the engine runs its tasks again (the nanny starts a new worker), and the call
    answers as in memory, or fails with an error of its own; it never waits forever."""
    x, y = untidy(300)
    tables = x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)
    model = KillsItsWorkerOnce().fit(tables[0], tables[1])
    expected = diagnose(model, *tables)
    model.marker = str(tmp_path / "killed")
    with distributed.Client(own_cluster) as client:
        client.wait_for_workers(2, timeout=120)
        on_dask = [dd.from_pandas(t, npartitions=3) for t in tables]
        if diagnose is describer:
            on_dask[0] = on_dask[0].map_partitions(rows_killing_once, model.marker, meta=on_dask[0]._meta)
        try:
            got = diagnose(model, *on_dask)
        except (distributed.scheduler.KilledWorker, distributed.scheduler.NoValidWorkerError,
                distributed.scheduler.NoWorkerError, ValueError) as e:  # the engine gave up: said, not hung
            assert "killed" in str(e).lower() or "worker" in str(e).lower()
        else:
            same(got, expected)
    assert os.path.exists(model.marker)  # a worker was killed mid-run


# ---- a refused call, then the next ---------------------------------------------------

def performance(model, *tables):
    p = Performance(model)
    p.fit(*tables)
    return p.get_scoring()


def weakspot(model, *tables):
    w = WeakSpot(model, method="histogram", min_support=5)
    w.fit(*tables)
    return w.diagnose_result("a")["data"]


@pytest.mark.parametrize("diagnose, spoiled", [(performance, "train_x"), (weakspot, "train_y"),
                                               (resilience, "train_x")])
def test_a_refused_call_leaves_the_next_call_its_answer(client, diagnose, spoiled):
    """A refusal stops its run on the cluster without taking the next call's work with it: the same refused call
    refuses again, and a good call on the same training tables right after answers as in memory."""
    x, y = untidy(400)
    tables = x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)
    model = Reg().fit(tables[0], tables[1])
    expected = diagnose(model, *tables)
    # Refused in a pass over the training rows: an infinite value the model reads, or a missing response.
    k = ["train_x", "train_y"].index(spoiled)
    bad = tables[k].copy()
    if k == 0:
        bad.loc[150, "a"] = np.inf
    else:
        bad[150] = np.nan
    memory_words = None
    if diagnose is weakspot:  # memory's refusal, the partition of 25 rows named
        with pytest.raises(ValueError) as info:
            diagnose(model, *[bad if i == k else t for i, t in enumerate(tables)])
        memory_words = str(info.value).replace(spoiled, f"partition 6 of {spoiled}", 1).replace("row 150", "row 0")
    cut = [dd.from_pandas(t, npartitions=8) for t in (*tables, bad)]
    refused = [cut[4] if i == k else t for i, t in enumerate(cut[:4])]
    for _ in range(2):  # the engine's reports race the next call: rounds give them their chance
        said = []
        for _ in range(2):
            with pytest.raises(ValueError) as info:
                diagnose(model, *refused)
            said.append(str(info.value))
        assert said[0] == said[1]
        if memory_words is not None:
            assert said[0] == memory_words
        same(diagnose(model, *cut[:4]), expected)


def slowed(part, slow, partition_info=None):
    """The partitions numbered in `slow` come a second late."""
    if partition_info is not None and partition_info["number"] in slow:
        time.sleep(1.0)
    return part


@pytest.mark.parametrize("diagnose", [performance, weakspot, resilience, reliability, overfit])
@pytest.mark.parametrize("fault", ["missing in two partitions", "unknown label, then missing"])
def test_a_refusal_names_the_partition_memory_names(client, diagnose, fault):
    """Two refused partitions of train_y, the earlier one late: the call names the partition whose refusal memory
    makes, whichever task failed first: the earlier of two missing responses; a missing response before an
    unknown label in an earlier partition, as memory checks every missing one first."""
    x, y = untidy(400)
    if fault == "missing in two partitions":
        model, bad, late, named = Reg(), y[:200].copy(), 2, 2  # partitions of 25 rows: 55 in 2, 155 in 6
        bad[[55, 155]] = np.nan
    else:
        y = pd.Series(np.where(y > y.median(), "yes", "no"), name="y", dtype=object)
        model, bad, late, named = Clf(), y[:200].copy(), 5, 5
        bad[30], bad[130] = "maybe", None
    tables = [x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)]
    model.fit(tables[0], tables[1])
    tables[1] = bad
    name = "y" if diagnose is resilience else "train_y"
    with pytest.raises(ValueError) as info:
        diagnose(model, *tables)
    memory_words = str(info.value)
    row = re.search(r"the first at row (\d+)", memory_words)
    assert row and int(row.group(1)) // 25 == named
    if diagnose is not overfit:  # its responses are read whole on this machine
        memory_words = re.sub(r"holds \d+ missing values?", "holds 1 missing value", memory_words)
        memory_words = memory_words.replace(name, f"partition {named} of {name}", 1).replace(
            f"row {row.group(1)}", f"row {int(row.group(1)) % 25}")
    cut = []
    for t in tables:
        d = dd.from_pandas(t, npartitions=8)
        cut.append(d.map_partitions(slowed, [late], meta=d._meta))
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            diagnose(model, *cut)
        assert str(info.value) == memory_words


@pytest.mark.parametrize("diagnose", [weakspot, reliability, overfit])
def test_text_among_numbers_is_refused_in_memorys_words_its_partition_noted(client, diagnose):
    """Text in a column the diagnosis reads as numbers, in two partitions, the earlier one late: the refusal of a
    table in memory, its row counted in the earlier partition, which a note names."""
    import dask
    x, y = untidy(400)
    tables = [x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)]
    model = ReadsText().fit(tables[0], tables[1])
    tables[0] = tables[0].astype({"a": object})
    tables[0].loc[[55, 155], "a"] = "oops"
    with pytest.raises(ValueError) as info:
        diagnose(model, *tables)
    words = str(info.value).replace("row 55", "position 5 (label 55)")
    with dask.config.set({"dataframe.convert-string": False}):  # the column stays objects, as in memory
        cut = []
        for t in tables:
            d = dd.from_pandas(t, npartitions=8)
            cut.append(d.map_partitions(slowed, [2], meta=d._meta))
    with pytest.raises(ValueError) as info:
        diagnose(model, *cut)
    assert str(info.value) == words and info.value.__notes__ == ["in partition 2 of train_x"]


def test_a_models_error_that_pickle_cannot_bring_back_comes_in_its_words(client):
    """The model's refusal crosses from the workers as the built-in kind it is, its words and the note naming
    the partition kept, where its own class would fail to unpickle on this machine."""
    x, y = untidy(400)
    model = RefusesLargeB().fit(x[x.b < 3.5], y[x.b < 3.5])
    with pytest.raises(ValueError) as info:
        performance(model, *[dd.from_pandas(t, npartitions=4) for t in (x[:200], y[:200], x[200:], y[200:])])
    assert str(info.value) == "rows: b too large"
    assert info.value.__notes__ == ["raised by the model's predict on partition 0 of train_x, whose first row has "
                                    "the index label 0"]


# ---- queries after a fit -------------------------------------------------------------

def test_queries_reuse_what_the_fit_merged(client, tmp_path):
    """A query runs only the passes no earlier query of the same fit merged: a repeat, at once or after another,
    runs no task on the cluster and answers as a fresh object; a one-feature query runs fewer than a two-feature
    one; a query on new features reads the scores kept and runs no model; a change of the model runs them
    again."""
    x, y = untidy(400)
    tables = x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)
    model = CountsPredicts()
    model.log = str(tmp_path / "predicts")
    model.fit(tables[0], tables[1])

    def predicts():
        return open(model.log).read().count("\n") if os.path.exists(model.log) else 0
    cut = [dd.from_pandas(t, npartitions=4) for t in tables]

    def fitted():
        ws = WeakSpot(model, method="histogram", min_support=5)
        ws.fit(*cut)
        return ws

    def query(ws, features):
        """The answer and the tasks the cluster ran for it."""
        with distributed.get_task_stream(client) as tasks:
            data = ws.diagnose_result(*features)["data"]
        return data, len(tasks.data)

    ws = fitted()
    first = {}
    for features in [("a",), ("a", "b"), ("a",), ("a", "b")]:
        data, tasks = query(ws, features)
        if features in first:
            assert tasks == 0, features
        else:
            first[features] = tasks
    assert 0 < first[("a",)] < first[("a", "b")]
    assert predicts() > 0
    in_memory = WeakSpot(model, method="histogram", min_support=5)
    in_memory.fit(*tables)
    for features in [("b",), ("b", "a")]:  # new features: passes of their own, on the scores kept
        before = predicts()
        got, tasks = query(ws, features)
        assert tasks and predicts() == before, features
        same(got, in_memory.diagnose_result(*features)["data"])
    fresh, tasks = query(fitted(), ("a", "b"))
    assert tasks  # a fresh object keeps nothing of another
    same(data, fresh)
    model.fit(tables[2], tables[3])  # refitted in place: the kept passes no longer hold
    data, tasks = query(ws, ("a",))
    assert tasks
    mem = WeakSpot(model, method="histogram", min_support=5)
    mem.fit(*tables)
    same(data, mem.diagnose_result("a")["data"])


@pytest.mark.parametrize("first, then, steps", [
    (("a", "b"), ("a",), []),  # the regions pass of (a, b) counted a's rows in a's own bins on both sides
    (("b", "a"), ("b",), []),  # and so for b, the rows missing a among them
    (("a",), ("a", "b"), ["scan", "first bins", "grid", "regions"]),  # one feature tells nothing of two
    (("a", "b"), ("b",), ["scan", "bin rows"]),  # the second feature's own bins: counted, its regions read off them
    (("a",), ("b",), ["scan", "bin rows"]),
])
def test_a_query_read_off_an_earlier_one_runs_only_the_passes_left(client, capsys, first, then, steps):
    """A query whose scan or bins an earlier query of the fit already counted runs only the passes left (none
    at all, no task on the cluster, where every count it needs was merged), and answers as memory does."""
    import dask
    x, y = untidy(400)
    tables = x[:200], y[:200], x[200:].reset_index(drop=True), y[200:].reset_index(drop=True)
    model = Reg().fit(tables[0], tables[1])
    ws = WeakSpot(model, method="histogram", min_support=5)
    ws.fit(*[dd.from_pandas(t, npartitions=3) for t in tables])
    with dask.config.set({"orvex.progress-after": 0}):
        ws.diagnose_result(*first)
        capsys.readouterr()
        with distributed.get_task_stream(client) as tasks:
            got = ws.diagnose_result(*then)
        ran = [step.split(" of ")[0] for *_, step, _ in shown(capsys.readouterr().out)]
    assert list(dict.fromkeys(ran)) == steps
    assert (len(tasks.data) == 0) == (not steps)
    in_memory = WeakSpot(model, method="histogram", min_support=5)
    in_memory.fit(*tables)
    expected = in_memory.diagnose_result(*then)
    same(got["data"], expected["data"])
    same(got["threshold"], expected["threshold"])
