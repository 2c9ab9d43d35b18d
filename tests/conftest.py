import os

# The sanitizer run preloads the ASan runtime into this interpreter; it stays loaded here, but
# child processes (notebook kernels, browsers, compilers) start without it.
if "asan" in os.environ.get("LD_PRELOAD", ""):
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        os.environ.pop(name, None)

# XGBoost's OpenMP pool on a busy machine makes the tiny test ensembles slow; one thread is plenty.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")
