"""An interrupt that lands while the xgb slicing method trains ends the call as itself and
leaves the interpreter working; it never aborts the process."""
import os
import subprocess
import sys
import textwrap

import pytest

import orvex
from conftest import SANITIZED

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))

# Fresh objects on new targets each round, so every round trains an ensemble; the timer's handler
# raises while a fit runs. After the interrupt the user's handler is still set and a new fit answers.
CHILD = textwrap.dedent("""
    import signal, sys, traceback
    import numpy as np
    from sklearn.linear_model import LinearRegression
    import orvex.diagnoser.frailty_scan as fs

    class Stop(Exception):
        pass

    delay, kind = float(sys.argv[1]), sys.argv[2]
    error = KeyboardInterrupt if kind == "KeyboardInterrupt" else Stop
    rng = np.random.default_rng(0)
    x = rng.normal(size=(20000, 3))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + rng.normal(size=20000)
    model = LinearRegression().fit(x, y)

    def stop(signum, frame):
        # numpy clears an error raised inside some of its own calls (its dtype checks): the
        # timer comes again until one is seen, and is stopped once it was
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        raise error

    kept = []  # a booster freed between calls runs xgboost's __del__, where Python ignores any error

    def diagnose(shift):
        ws = fs.WeakSpot(model, method="xgb")
        kept.append(ws)
        ws.fit(x, y + shift, x, y, use_test=True)
        return ws.diagnose_result("X0", "X1")

    signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        for i in range(40):
            diagnose(i * 1e-3)
        print("no interrupt")
        sys.exit(2)
    except error:
        signal.setitimer(signal.ITIMER_REAL, 0)
        traceback.print_exc()
    print("handler kept:", signal.getsignal(signal.SIGALRM) is stop)
    print("rows after:", len(diagnose(1.0)["data"]) > 0)
    """)


@pytest.mark.skipif(SANITIZED, reason="a plain interpreter cannot load the modules built with AddressSanitizer")
@pytest.mark.parametrize("delay, kind", [
    (0.03, "KeyboardInterrupt"),
    (0.1, "KeyboardInterrupt"),
    (0.25, "KeyboardInterrupt"),
    (0.08, "Stop"),
])
def test_an_interrupt_during_the_ensemble_fit_ends_the_call_as_itself(tmp_path, delay, kind):
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_ROOT, env.get("PYTHONPATH")) if p)
    done = subprocess.run([sys.executable, str(script), str(delay), kind], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "terminate called" not in done.stderr
    assert "Exception ignored" not in done.stderr
    last = done.stderr.strip().splitlines()[-1]
    assert last.split(":")[0].endswith(kind), done.stderr[-2000:]
    assert "handler kept: True" in done.stdout
    assert "rows after: True" in done.stdout


class Stop(Exception):
    pass


@pytest.mark.parametrize("error", [KeyboardInterrupt, Stop])
def test_an_interrupt_during_the_density_ends_the_call_as_itself(error):
    """The density of many values, evaluated on a thread of its own beside the estimator's
    fit, is stopped at its next chunk by a timer's handler; the slicer answers afterwards as
    a fresh one does."""
    import signal

    import numpy as np
    from sklearn.linear_model import LinearRegression

    import orvex.diagnoser.frailty_scan as fs

    model = LinearRegression().fit([[0.0], [1.0]], [0.0, 1.0])
    rng = np.random.default_rng(0)
    many = rng.normal(size=60_000)  # the density at 50,000 draws: a minute of work undisturbed
    s = fs.HDRSlicing(model, kde_subsample_size=50_000)

    def stop(signum, frame):
        raise error

    before = signal.signal(signal.SIGALRM, stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(error):
            s.hdr(many, [50, 90])
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, before)
    few = rng.normal(size=20_000)
    s.kde_subsample_size = 300
    np.random.seed(1)
    got = s.hdr(few, [50, 90])
    fresh = fs.HDRSlicing(model, kde_subsample_size=300)
    np.random.seed(1)
    want = fresh.hdr(few, [50, 90])
    assert list(got) == list(want)
    for p in want:
        np.testing.assert_array_equal(got[p], want[p])


@pytest.fixture
def signalling():
    """A fitted model whose pickling raises SIGUSR1 once when armed, the signal's handler raising
    `Stop` (a plain Exception subclass, as a user's timer raises); the handler is put back after."""
    import signal

    import numpy as np
    from sklearn.linear_model import LinearRegression

    class Signalling(LinearRegression):
        armed = False

        def __getstate__(self):
            if Signalling.armed:
                Signalling.armed = False
                signal.raise_signal(signal.SIGUSR1)
            return super().__getstate__()

    def stop(signum, frame):
        raise Stop

    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 2))
    y = x[:, 0] ** 2 + rng.normal(size=300)
    before = signal.signal(signal.SIGUSR1, stop)
    try:
        yield Signalling().fit(x, y), x, y
    finally:
        signal.signal(signal.SIGUSR1, before)


def test_a_handlers_error_while_the_model_is_pickled_ends_the_call_as_itself(signalling):
    """The kept-state check pickles the model; a handler's own error raised meanwhile is no failed
    pickle, and ends the fit."""
    from orvex.diagnoser.frailty_scan import WeakSpot

    model, x, y = signalling
    ws = WeakSpot(model, method="histogram")
    type(model).armed = True
    with pytest.raises(Stop):
        ws.fit(x, y, x, y, use_test=True)
    assert not type(model).armed
    ws.fit(x, y, x, y, use_test=True)
    assert ws.diagnose_result("X0")["score_name"]


def test_a_handlers_error_in_a_repeat_querys_check_ends_it_each_time(signalling):
    """A repeat query checks the model's pickled state and what the last query left under one
    hold of the signals; a handler's error raised meanwhile ends the query, and so does the
    next one raised after it (the hold is set up afresh each time)."""
    from orvex.diagnoser.frailty_scan import WeakSpot

    model, x, y = signalling
    ws = WeakSpot(model, method="histogram")
    ws.fit(x, y, x, y, use_test=True)
    want = repr(ws.diagnose_result("X0"))
    for _ in range(2):
        type(model).armed = True
        with pytest.raises(Stop):
            ws.diagnose_result("X0")
        assert not type(model).armed
    assert repr(ws.diagnose_result("X0")) == want


@pytest.mark.parametrize("owner, name", [
    ("inspect", "signature"),  # the class's signature, read where a failed read means none
    ("pandas", "DataFrame.items"),  # a frame's digest, where a failed read falls back to its pickle
])
def test_a_handlers_error_in_a_step_that_may_fail_ends_the_call(signalling, monkeypatch, owner, name):
    """Steps that fall back when they fail take a signal handler's own error (a plain Exception
    subclass) for what it is: it ends the call, whichever step it lands in."""
    import importlib
    import signal

    import pandas as pd

    from orvex.diagnoser.frailty_scan import WeakSpot

    model, x, y = signalling
    target = importlib.import_module(owner)
    *path, attr = name.split(".")
    for part in path:
        target = getattr(target, part)
    original, fired = getattr(target, attr), []

    def signalled(*args, **kwargs):
        if not fired:
            fired.append(True)
            signal.raise_signal(signal.SIGUSR1)
        return original(*args, **kwargs)

    frame = pd.DataFrame(x, columns=["a", "b"])
    monkeypatch.setattr(target, attr, signalled)
    with pytest.raises(Stop):
        WeakSpot(model, method="histogram").fit(frame, y, frame, y, use_test=True)
    assert fired
    monkeypatch.undo()
    ws = WeakSpot(model, method="histogram")
    ws.fit(frame, y, frame, y, use_test=True)
    assert ws.diagnose_result("a")["score_name"]


# Many short runs, each interrupted at another moment, the collector run often: a slicer and its
# booster must never be freed where an interrupt is lost (xgboost's __del__, from the collector).
MANY = textwrap.dedent("""
    import gc, signal, sys, time
    import numpy as np
    from sklearn.linear_model import LinearRegression
    import orvex.diagnoser.frailty_scan as fs

    gc.set_threshold(50, 2, 2)
    lost = []
    sys.unraisablehook = lambda u: lost.append(repr(u.exc_type) + " in " + repr(u.object))
    rng = np.random.default_rng(0)
    x = rng.normal(size=(1500, 3))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + rng.normal(size=1500)
    model = LinearRegression().fit(x, y)

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, stop)
    kept, landed, end = [], 0, time.monotonic() + float(sys.argv[1])
    delays = np.random.default_rng(1).uniform(0.001, 0.15, 10000)
    for delay in delays:
        if time.monotonic() > end:
            break
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            for i in range(50):
                ws = fs.WeakSpot(model, method="xgb", n_estimators=5)
                kept.append(ws)
                ws.fit(x, y + i * 1e-3, x, y, use_test=True)
                ws.diagnose_result("X0", "X1")
                ws.diagnose_result("X1")
            signal.setitimer(signal.ITIMER_REAL, 0)
        except KeyboardInterrupt:
            landed += 1
        if len(kept) > 20:  # freed with no timer running
            kept.clear()
    print("landed", landed, "lost", len(lost))
    for line in lost[:3]:
        print(line)
    """)


@pytest.mark.skipif(SANITIZED, reason="a plain interpreter cannot load the modules built with AddressSanitizer")
def test_every_interrupt_landing_in_many_weakspot_runs_ends_its_run(tmp_path):
    script = tmp_path / "many.py"
    script.write_text(MANY)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_ROOT, env.get("PYTHONPATH")) if p)
    done = subprocess.run([sys.executable, str(script), "6"], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    words = done.stdout.split()
    landed, lost = int(words[1]), int(words[3])
    assert landed >= 20 and lost == 0, done.stdout


def test_a_dropped_ensemble_slicer_and_its_booster_are_freed_at_once():
    """Not left to the cyclic collector, which frees them at any moment (an interrupt landing in the
    booster's __del__ there is lost); its effect functions still answer once it is gone."""
    import gc
    import weakref

    import numpy as np
    from sklearn.linear_model import LinearRegression

    import orvex.diagnoser.frailty_scan as fs

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 2))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + rng.normal(size=400)
    s = fs.EnsembleTreeSlicing(LinearRegression().fit(x, y), min_support=5, n_estimators=5)
    s.fit(x, y, x, y, ["X0", "X1"])
    f = s.main_effect["f0"]["predict_func"]
    want = f(x[:5, :1])
    gone = weakref.ref(s)
    booster = weakref.ref(s.tree_estimator.get_booster())
    gc.disable()
    try:
        del s
        assert gone() is None and booster() is None
    finally:
        gc.enable()
    assert f(x[:5, :1]).tolist() == want.tolist()


class Bell:
    """Sends SIGINT to this process when freed: an interrupt landing exactly where its holder is freed."""

    def __del__(self):
        import signal

        os.kill(os.getpid(), signal.SIGINT)


@pytest.fixture
def sigint_raises():
    """SIGINT raises KeyboardInterrupt, as in a plain interpreter; whatever was set is put back after."""
    import signal

    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, before)


def xgb_data():
    import numpy as np
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 2))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + rng.normal(size=400)
    return LinearRegression().fit(x, y), x, y


# What drops the facade's fitted slicer (and its booster): a fit, or a query after a setting or
# a table was assigned (which fits again first).
DROPS = {
    "fit again": lambda ws, x, y: ws.fit(x, y + 0.5, x, y, use_test=True),
    "setting assigned": lambda ws, x, y: (setattr(ws, "n_estimators", 7), ws.diagnose_result("X0", "X1")),
    "table assigned": lambda ws, x, y: (setattr(ws, "test_y", y + 0.5), ws.diagnose_result("X0", "X1")),
}


@pytest.mark.parametrize("drop", list(DROPS))
def test_an_interrupt_while_the_facade_frees_its_old_booster_ends_the_call(sigint_raises, drop):
    """The old booster is freed with the signals held: the interrupt is not lost in its __del__,
    and the next query answers as a facade built and fitted now."""
    import sys

    from orvex.diagnoser.frailty_scan import WeakSpot

    model, x, y = xgb_data()
    ws = WeakSpot(model, method="xgb", n_estimators=5, min_support=5)
    ws.fit(x, y, x, y, use_test=True)
    ws.diagnose_result("X0", "X1")
    ws.diag.tree_estimator.get_booster()._bell = Bell()
    lost = []
    before, sys.unraisablehook = sys.unraisablehook, lost.append
    try:
        with pytest.raises(KeyboardInterrupt):
            DROPS[drop](ws, x, y)
    finally:
        sys.unraisablehook = before
    assert not lost
    got = ws.diagnose_result("X0", "X1")
    fresh = WeakSpot(model, method="xgb", n_estimators=ws.n_estimators, min_support=5)
    fresh.fit(ws.train_x, ws.train_y, ws.test_x, ws.test_y, use_test=True)
    want = fresh.diagnose_result("X0", "X1")
    assert got["threshold"] == want["threshold"]
    assert repr(got["data"]) == repr(want["data"])


# What drops a fitted slicer's booster: a fit (xgboost replaces it), or the slicer built again.
SLICER_DROPS = {
    "fit again": lambda s, model, x, y: s.fit(x, y + 0.5, x, y, ["X0", "X1"]),
    "built again": lambda s, model, x, y: s.__init__(model, min_support=5, n_estimators=5),
}


@pytest.mark.parametrize("drop", list(SLICER_DROPS))
def test_an_interrupt_while_a_slicer_frees_its_old_booster_ends_the_call(sigint_raises, drop):
    """The slicer lets go of its fitted booster with the signals held; it then fits as a fresh one."""
    import sys

    import orvex.diagnoser.frailty_scan as fs

    model, x, y = xgb_data()
    s = fs.EnsembleTreeSlicing(model, min_support=5, n_estimators=5)
    s.fit(x, y, x, y, ["X0", "X1"])
    s.tree_estimator.get_booster()._bell = Bell()
    lost = []
    before, sys.unraisablehook = sys.unraisablehook, lost.append
    try:
        with pytest.raises(KeyboardInterrupt):
            SLICER_DROPS[drop](s, model, x, y)
    finally:
        sys.unraisablehook = before
    assert not lost
    s.fit(x, y + 0.5, x, y, ["X0", "X1"])
    fresh = fs.EnsembleTreeSlicing(model, min_support=5, n_estimators=5)
    fresh.fit(x, y + 0.5, x, y, ["X0", "X1"])
    assert repr(s.weak_region) == repr(fresh.weak_region) and s.threshold == fresh.threshold
