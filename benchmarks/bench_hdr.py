"""Speed of density-region slicing: HDRSlicing.fit on one and two features.

Call `bench_hdr()` from benchmarks/run.py, or run this file alone:
    PYTHONPATH=python python benchmarks/bench_hdr.py [rows ...]

Per size it prints the time of HDRSlicing.fit on one feature and on two, the
model's predict calls inside each fit and what is left ("beyond"), the time of
`hdr` alone, and of the same `hdr` step written with numpy and SciPy
(scikit-learn's density, brentq) where that finishes in reasonable time. Peak
memory is how far the resident set rose during the two fits (the high-water mark
is reset first through /proc/self/clear_refs where that exists, otherwise it is the
process's resident peak so far).
"""
import sys
import time

import numpy as np

from measure import peak_mb, reset_peak

DEFAULT_SIZES = (10_000, 100_000, 1_000_000)
# The numpy/SciPy formulation scores with scikit-learn's tree: about 25 s for 500
# points against 10^6 values, so it runs only up to this size.
REFERENCE_MAX_ROWS = 100_000


class _LinearModel:
    """A fitted linear regressor (predict only), so the benchmark needs no training."""

    _estimator_type = "regressor"
    predict_seconds = 0.0  # added up over all instances

    def __init__(self, coef):
        self.coef = np.asarray(coef, dtype=float)

    def __sklearn_tags__(self):
        from sklearn.utils import RegressorTags, Tags, TargetTags

        return Tags(estimator_type="regressor", target_tags=TargetTags(required=True),
                    regressor_tags=RegressorTags())

    def predict(self, x):
        t0 = time.perf_counter()
        out = np.asarray(x) @ self.coef
        _LinearModel.predict_seconds += time.perf_counter() - t0
        return out


def _data(n, seed=0):
    rng = np.random.default_rng(seed)
    # A skewed and a two-mode feature: the density has several crossings per level.
    x0 = rng.gamma(2.0, 1.0, n)
    x1 = np.where(rng.random(n) < 0.3, rng.normal(-2, 0.5, n), rng.normal(1.5, 1.0, n))
    x2 = rng.normal(size=n)
    x = np.column_stack([x0, x1, x2])
    y = 0.5 * x0 + np.sin(x1) * 2 + 0.1 * x2 + rng.normal(scale=0.3, size=n)
    return x, y


def _reference_hdr(x, prob, bandwidth, random_state=0, size=500):
    """hdr written with numpy, scikit-learn and SciPy calls."""
    from scipy.optimize import brentq
    from sklearn.neighbors import KernelDensity

    np.random.seed(random_state)
    kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(x.reshape(-1, 1))
    subx = np.random.choice(x.ravel(), size)
    fx = np.exp(kde.score_samples(subx.reshape(-1, 1)))
    grid = np.linspace(x.min() - bandwidth * 5, x.max() + bandwidth * 5, size)
    fgrid = np.exp(kde.score_samples(grid.reshape(-1, 1)))
    out, seen = {}, []
    for p in prob:
        if p == 0:
            continue
        falpha = np.quantile(fx, 1 - p / 100)
        if round(falpha, 5) in seen:
            continue
        seen.append(round(falpha, 5))
        fxx = fgrid - falpha
        if np.all(fxx < 0):
            g = grid[np.argmax(fxx)]
            roots = [g - p / falpha / 200, g + p / falpha / 200]
        else:
            f = lambda t: np.exp(kde.score_samples([[t]]))[0] - falpha  # noqa: E731
            idx = np.where(fxx[:-1] * fxx[1:] < 0)[0]
            roots = sorted(list(grid[fxx == 0]) + [brentq(f, grid[i], grid[i + 1]) for i in idx])
        out[p] = np.clip(np.array(roots, dtype=float), x.min(), x.max())
    return out




def _timed(fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def _timed_fit(fn, repeat):
    """Best of `repeat` calls by the time beyond predict: (total, predict, peak MB of the calls)."""
    best, peak = None, 0.0
    for _ in range(repeat):
        _LinearModel.predict_seconds = 0.0
        base = reset_peak()
        t0 = time.perf_counter()
        fn()
        took = time.perf_counter() - t0
        peak = max(peak, peak_mb(base))
        if best is None or took - _LinearModel.predict_seconds < best[0] - best[1]:
            best = (took, _LinearModel.predict_seconds)
    return best[0], best[1], peak


def bench_hdr(sizes=DEFAULT_SIZES, repeat=1, reference_max_rows=REFERENCE_MAX_ROWS, header=True, out=print):
    """Times HDRSlicing.fit (one and two features) and hdr; returns one dict per size."""
    from orvex.diagnoser.frailty_scan import HDRSlicing

    rows = []
    if header:
        out("HDRSlicing (times in s, best of %d; predict = the model's share of the fit above it,"
            " beyond = the rest; peak = rise of the resident set in MB)" % repeat)
        out("%10s %9s %9s %9s %9s %9s %9s %9s %9s %8s" % ("rows", "fit 1f", "predict", "beyond", "fit 2f",
                                                         "predict", "beyond", "hdr", "np/scipy", "peak"))
    prob = np.linspace(5, 100, 10)[::-1]
    for n in sizes:
        x, y = _data(n)
        model = _LinearModel([0.5, 0.2, 0.1])
        t_1f, p_1f, m_1f = _timed_fit(lambda: HDRSlicing(model).fit(x, y, x, y, ["X0"]), repeat)
        t_2f, p_2f, m_2f = _timed_fit(lambda: HDRSlicing(model).fit(x, y, x, y, ["X0", "X1"]), repeat)
        col = x[:, 1]
        bw = 0.1 * (col.max() - col.min())
        slicer = HDRSlicing(model)
        t_hdr, got = _timed(lambda: slicer.hdr(col, prob=prob, bandwidth=bw), repeat)
        t_ref = float("nan")
        if n <= reference_max_rows:
            t_ref, want = _timed(lambda: _reference_hdr(col, prob, bw), 1)
            assert list(got) == list(want), "levels differ from the numpy/SciPy formulation"
            for p in got:
                np.testing.assert_allclose(got[p], want[p], rtol=0, atol=1e-9)
        row = {"rows": n, "fit_1f": t_1f, "predict_1f": p_1f, "beyond_1f": t_1f - p_1f, "fit_2f": t_2f,
               "predict_2f": p_2f, "beyond_2f": t_2f - p_2f, "hdr": t_hdr, "reference_hdr": t_ref,
               "peak_mb": max(m_1f, m_2f)}
        rows.append(row)
        out("%10d %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %8.1f" % (
            n, t_1f, p_1f, t_1f - p_1f, t_2f, p_2f, t_2f - p_2f, t_hdr, t_ref, row["peak_mb"]))
    return rows


if __name__ == "__main__":
    sizes = tuple(int(a) for a in sys.argv[1:]) or DEFAULT_SIZES
    bench_hdr(sizes)
