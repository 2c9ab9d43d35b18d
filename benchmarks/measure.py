"""Peak-memory and predict-time helpers shared by the benchmark suites."""
import ctypes
import re
import resource
import time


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
