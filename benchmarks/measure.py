"""Peak-memory and predict-time helpers shared by the benchmark suites."""
import ctypes
import glob
import os
import re
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEV_PACKAGE = os.path.join(ROOT, "python")


SMOKE_ENV = "ORVEX_BENCH_SMOKE"


def smoke():
    """True in a smoke run (benchmarks/run.py --smoke): each suite once at its smallest size, no peers."""
    return os.environ.get(SMOKE_ENV) == "1"


def dev_build_present():
    """True when ./dev-build.sh has put the extension modules into the source folder's python/."""
    return bool(glob.glob(os.path.join(DEV_PACKAGE, "orvex", "*", "*.so")) or
                glob.glob(os.path.join(DEV_PACKAGE, "orvex", "*", "*.pyd")))


def with_orvex_path(env):
    """The environment for a benchmark child: the dev build's python/ on PYTHONPATH (after the
    caller's own entries, so a copy of the built package can be measured) when it holds built
    modules; otherwise whichever orvex the interpreter imports (an installed package)."""
    env = dict(env)
    if dev_build_present():
        env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), DEV_PACKAGE) if p)
    return env


def models_single_threaded(env):
    """The environment for a benchmark child: one thread for BLAS and OpenMP (the models'),
    orvex's own threads on every core the child may use (ORVEX_NUM_THREADS, which without it
    would follow the OpenMP limit), and the dev build (with_orvex_path)."""
    return with_orvex_path(dict(env, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1",
                                ORVEX_NUM_THREADS=str(os.cpu_count() or 1)))


def orvex_location(env):
    """Where a child started with env imports orvex from (the import's error text when it cannot)."""
    out = subprocess.run([sys.executable, "-c", "import orvex, os; print(os.path.dirname(orvex.__file__))"],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        return "not importable: " + (out.stderr.strip().splitlines() or ["?"])[-1]
    return out.stdout.strip()


def status_kb(field):
    """A field of /proc/self/status in kB, or None where there is no such file."""
    try:
        with open("/proc/self/status") as f:
            m = re.search(field + r":\s+(\d+)", f.read())
    except OSError:
        return None
    return int(m.group(1)) if m else None


def reset_peak():
    """Resets the resident high-water mark; returns the resident set (kB) to measure from, or None."""
    try:
        # Hand memory freed by earlier calls back first, so that it is not counted as resident.
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return None
    return status_kb("VmRSS")


def peak_mb(base_kb):
    """The rise of the resident set since reset_peak (the whole high-water mark where it can't be reset)."""
    if base_kb is None:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    return (status_kb("VmHWM") - base_kb) / 1024.0


def timed_linear_regression():
    from sklearn.linear_model import LinearRegression

    class TimedLinearRegression(LinearRegression):
        """A LinearRegression whose predict calls add up their time."""

        predict_seconds = 0.0

        def predict(self, X):
            t0 = time.perf_counter()
            out = super().predict(X)
            TimedLinearRegression.predict_seconds += time.perf_counter() - t0
            return out

    return TimedLinearRegression
