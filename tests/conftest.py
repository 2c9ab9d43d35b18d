import os

# The sanitizer run preloads the ASan runtime into this interpreter; it stays loaded here, but
# child processes (notebook kernels, browsers, compilers) start without it.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def _strip_sanitizer_runtime(config):
    # pytest-xdist's controller runs no test but starts the workers, which need the runtime.
    if SANITIZED and (hasattr(config, "workerinput") or not config.getoption("numprocesses", None)):
        for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
            os.environ.pop(name, None)


# XGBoost's OpenMP pool on a busy machine makes the tiny test ensembles slow; one thread is plenty.
os.environ.setdefault("OMP_NUM_THREADS", "1")
# Notebook kernels started by tests inherit the environment: they must keep their inline figures.
os.environ.pop("MPLBACKEND", None)

import builtins  # noqa: E402
import logging  # noqa: E402
import sys  # noqa: E402

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402


def pytest_configure(config):
    _strip_sanitizer_runtime(config)
    config.addinivalue_line("markers", "notebook: runs a notebook kernel (nbclient)")
    config.addinivalue_line("markers", "docs: runs the documentation's code blocks")
    config.addinivalue_line("markers", "dask: runs on the shared Dask cluster (the client fixture)")


def pytest_collection_modifyitems(config, items):
    # Marked here, not per test, so that no test of a Dask table escapes the mark.
    for item in items:
        if "client" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.dask)


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


# ---- widget callbacks --------------------------------------------------------------

# ipywidgets catches an exception raised in a click or interact callback and only logs it.
CALLBACK_ERRORS = ("Exception in callback", "Exception in interact callback")


class _CallbackErrors(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.records = []

    def emit(self, record):
        if any(record.getMessage().startswith(text) for text in CALLBACK_ERRORS) and record not in self.records:
            self.records.append(record)


@pytest.fixture(autouse=True)
def _fail_on_widget_callback_errors():
    """Fails the test when ipywidgets swallowed an exception of a widget callback."""
    try:
        from traitlets import log
    except ImportError:  # no widget library, no widget callbacks
        yield
        return

    handler = _CallbackErrors()
    loggers = {logging.getLogger(), log.get_logger()}
    for lg in loggers:
        lg.addHandler(handler)
    try:
        yield
    finally:
        for lg in loggers:
            lg.removeHandler(handler)
    if handler.records:
        first = handler.records[0]
        details = logging.Formatter().format(first)
        pytest.fail(f"{len(handler.records)} widget callback error(s) swallowed by ipywidgets; the first:\n{details}")


# ---- what Output areas would show --------------------------------------------------

class OutputRecord:
    """Per ipywidgets Output area, what display, print and plt.show produced while it was
    entered, as ("display", obj), ("print", text) and ("show", figure) entries. A
    clear_output inside an area (or the area's own clear_output) empties its entries.

    Outside a notebook kernel an Output area captures nothing itself; this stands in for
    it. What a real front end shows is checked by the notebook tests.
    """

    def __init__(self):
        self._areas = {}  # id -> (area, entries)
        self._stack = []

    def __getitem__(self, area):
        return list(self._areas.get(id(area), (area, []))[1])

    def kinds(self, area):
        return [kind for kind, _ in self[area]]

    def _entries(self, area):
        return self._areas.setdefault(id(area), (area, []))[1]

    @property
    def current(self):
        return self._stack[-1] if self._stack else None

    def add(self, kind, value):
        if self.current is None:
            return False
        self._entries(self.current).append((kind, value))
        return True

    def clear(self, area=None):
        area = self.current if area is None else area
        if area is not None:
            self._entries(area).clear()


@pytest.fixture
def output_record(monkeypatch):
    """Records per Output area what was displayed, printed and shown inside it."""
    import IPython.display
    import ipywidgets
    from IPython.core import display_functions

    rec = OutputRecord()
    Output = ipywidgets.Output
    enter, exit_ = Output.__enter__, Output.__exit__

    def recording_enter(self):
        rec._entries(self)
        rec._stack.append(self)
        return enter(self)

    def recording_exit(self, etype, evalue, tb):
        try:
            return exit_(self, etype, evalue, tb)
        finally:
            rec._stack.remove(self)

    def recording_area_clear(self, *args, **kwargs):
        rec.clear(self)

    monkeypatch.setattr(Output, "__enter__", recording_enter)
    monkeypatch.setattr(Output, "__exit__", recording_exit)
    monkeypatch.setattr(Output, "clear_output", recording_area_clear)

    real_display = display_functions.display
    real_clear = display_functions.clear_output
    real_print = builtins.print
    real_show = plt.show

    def display(*objs, **kwargs):
        if rec.current is None:
            return real_display(*objs, **kwargs)
        for obj in objs:
            rec.add("display", obj)

    def clear_output(wait=False):
        if rec.current is None:
            return real_clear(wait=wait)
        rec.clear()

    def print_(*args, sep=" ", end="\n", file=None, flush=False):
        if file in (None, sys.stdout) and rec.add("print", sep.join(str(a) for a in args)):
            return
        real_print(*args, sep=sep, end=end, file=file, flush=flush)

    def show(*args, **kwargs):
        fig = plt.gcf()
        if not rec.add("show", fig):
            real_show(*args, **kwargs)
            return
        # A notebook's inline backend closes what it showed; here the last few stay open for
        # the tests that measure them, so a board redrawn many times holds fewer than
        # matplotlib's 20 open figures.
        for num in plt.get_fignums()[:-10]:
            plt.close(num)

    monkeypatch.setattr(builtins, "print", print_)
    # Modules bind display and clear_output at import and look them up when they run;
    # show is reached through pyplot or pylab.
    for name, fake, real in (("display", display, real_display), ("clear_output", clear_output, real_clear),
                             ("show", show, real_show)):
        for module in list(sys.modules.values()):
            namespace = getattr(module, "__dict__", None)
            if isinstance(namespace, dict) and namespace.get(name) is real:
                monkeypatch.setattr(module, name, fake)
    return rec


# ---- the boards' style sheet ---------------------------------------------------------

@pytest.fixture
def is_style_sheet():
    """Tells the display of the boards' style sheet (an IPython HTML of css_class)."""
    from IPython.display import HTML
    from orvex.dashboard.css import css_class

    return lambda obj: isinstance(obj, HTML) and obj.data == css_class


@pytest.fixture
def waiting_clear(output_record, monkeypatch):
    """interactive_output's clear_output(wait=True) as a front end does it: the area
    empties only when new output arrives."""
    import ipywidgets.widgets.interaction as interaction
    pending = set()
    add = output_record.add

    def clear_output(wait=False):
        if wait:
            pending.add(id(output_record.current))
        else:
            output_record.clear()

    def add_then(kind, value):
        if output_record.current is not None and id(output_record.current) in pending:
            pending.discard(id(output_record.current))
            output_record.clear()
        return add(kind, value)

    monkeypatch.setattr(interaction, "clear_output", clear_output)
    monkeypatch.setattr(output_record, "add", add_then)
    return output_record


# ---- Dask tables ---------------------------------------------------------------------

@pytest.fixture(scope="session")
def client():
    """A real scheduler and two worker processes on 127.0.0.1, shared by the tests of Dask tables. Under the
    sanitizers the workers are threads of this process: a child process starts without their runtime, and
    could not load the instrumented modules."""
    distributed = pytest.importorskip("distributed")
    where = {"processes": False} if SANITIZED else {"processes": True, "host": "127.0.0.1"}
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None, **where)
    c = distributed.Client(cluster)
    import dask
    # The package sends its graphs unfused; a test's own compute of the same table with fusion on would
    # give the scheduler a second form of the table's keys, which the reused-key check below reports.
    with dask.config.set({"optimization.fuse.active": False}):
        yield c
    c.close()
    cluster.close()


# The opening of the scheduler's warning that one key came with two different task definitions.
REUSED_KEY_WARNING = "Detected different `run_" + "spec`"


class _ReusedKeys(logging.Handler):
    """The scheduler's warning that a graph reused a key of another task: a key of ours given to two tasks,
    which can swap results or deadlock."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        if REUSED_KEY_WARNING in record.getMessage():
            self.records.append(record)


@pytest.fixture(autouse=True)
def _fail_on_reused_graph_keys():
    """Fails the test when the scheduler met one key standing for two different tasks."""
    handler = _ReusedKeys()
    scheduler_log = logging.getLogger("distributed.scheduler")
    scheduler_log.addHandler(handler)
    try:
        yield
    finally:
        scheduler_log.removeHandler(handler)
    if handler.records:
        first = handler.records[0].getMessage()
        pytest.fail(f"{len(handler.records)} graph key(s) reused for another task; the first:\n{first[:2000]}")


def interrupted_run(client, run, after):
    """Calls run() with Ctrl-C delivered `after` seconds in, as a notebook delivers it (whatever handler an earlier
    test or library left set); fails unless run() ends in the KeyboardInterrupt and the scheduler soon holds no
    task of the run. The interrupt's ExceptionInfo (its traceback still held)."""
    import _thread
    import gc
    import signal
    import threading
    import time

    def run_keys():
        return set(client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks)))

    gc.collect()
    before = run_keys()
    handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(after, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as info:
            run()
            time.sleep(30)  # not reached: the run outlasts the timer
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, handler)
    deadline = time.monotonic() + 20
    left = run_keys() - before
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = run_keys() - before
    assert not left, sorted(map(str, left))[:5]
    return info
