"""An interrupt that lands while a long kernel runs without the GIL (here the neighbour
search over rows with missing values) ends the call as itself at the kernel's next chunk,
not when the whole search is done; the object keeps no half-made state and answers again."""
import signal
import time

import numpy as np
import pytest
from sklearn.tree import DecisionTreeRegressor

import orvex.diagnoser.gap_probe as gp

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


class Stop(Exception):
    pass


@pytest.fixture(scope="module")
def long_search():
    # 60,000 rows with gaps: the brute-force neighbour search runs for seconds
    rng = np.random.default_rng(0)
    x = rng.normal(size=(60000, 2))
    y = x[:, 0] + rng.normal(size=60000)
    model = DecisionTreeRegressor(max_depth=3).fit(x, y)
    x[::7, 1] = np.nan
    return model, x, y


@pytest.mark.parametrize("error", [KeyboardInterrupt, Stop])
def test_an_interrupt_ends_the_neighbour_search_at_its_next_chunk(long_search, error):
    model, x, y = long_search

    def stop(signum, frame):
        raise error

    det = gp.HistogramDetector(model)
    before = signal.signal(signal.SIGALRM, stop)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        start = time.monotonic()
        with pytest.raises(error):
            det.fit(x, y, x, y, ["X0"])
        ended = time.monotonic() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, before)
    # the whole search takes several seconds; stopped between chunks it ends soon after the alarm
    assert ended < 3.0
    assert not hasattr(det, "neigh") and not hasattr(det, "_neighbour_cache")
    # the same object answers a smaller fit as a fresh one does
    small = slice(0, 400)
    det.fit(x[small], y[small], x[small], y[small], ["X0"])
    fresh = gp.HistogramDetector(model)
    fresh.fit(x[small], y[small], x[small], y[small], ["X0"])
    np.testing.assert_array_equal(det.score_diff, fresh.score_diff)
    assert det.detected_region_stats == fresh.detected_region_stats
