import inspect

import numpy as np
import pandas as pd
import pytest

from orvex.diagnoser import utils
from orvex.diagnoser.utils import calculate_psi

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


def psi_reference(expected, actual):
    """The same PSI in plain numpy."""
    e = np.asarray(expected, dtype=float)
    a = np.asarray(actual, dtype=float)
    e = e[~np.isnan(e)]
    a = a[~np.isnan(a)]
    if e.size == 0 or a.size == 0:
        return np.nan
    edges = np.unique(np.quantile(e, np.arange(11) / 10))
    if edges.size < 2:
        return 0.0
    inner = edges[1:-1]
    nb = edges.size - 1
    ce = np.bincount(np.searchsorted(inner, e, side="right"), minlength=nb) / e.size
    ca = np.bincount(np.searchsorted(inner, a, side="right"), minlength=nb) / a.size
    ce = np.maximum(ce, 1e-6)
    ca = np.maximum(ca, 1e-6)
    return float(np.sum((ca - ce) * np.log(ca / ce)))


def test_signature_and_module():
    assert str(inspect.signature(calculate_psi)) == "(expected, actual)"
    assert utils.calculate_psi is calculate_psi


@pytest.mark.parametrize(
    "make",
    [
        # continuous, with a shifted sample
        lambda r: (r.normal(size=5000), r.normal(0.4, 1.3, size=700)),
        # few distinct integers: values sit on the bin edges, repeated edges merge
        lambda r: (r.integers(0, 4, size=20001).astype(float), r.integers(0, 6, size=50).astype(float)),
        # heavy ties at one value plus a tail
        lambda r: (np.r_[np.zeros(9000), r.exponential(size=1000)], r.exponential(size=30)),
        # sample outside the reference range
        lambda r: (r.uniform(size=200), r.uniform(-1, 2, size=200)),
        # tiny inputs
        lambda r: (np.array([3.0, 1.0]), np.array([1.0])),
    ],
)
def test_matches_numpy_formulation(make):
    rng = np.random.default_rng(7)
    e, a = make(rng)
    got = calculate_psi(e, a)
    assert isinstance(got, float)
    assert got == pytest.approx(psi_reference(e, a), rel=1e-12, abs=1e-15)


def test_subset_of_itself_and_identical_sample():
    rng = np.random.default_rng(1)
    e = rng.normal(size=2000)
    assert calculate_psi(e, e) == pytest.approx(0.0, abs=1e-15)
    worst = e[np.argsort(e)[-200:]]
    assert calculate_psi(e, worst) > calculate_psi(e, e[::10])


def test_constant_column_gives_zero():
    assert calculate_psi(np.full(20, 2.5), np.full(4, 2.5)) == 0.0
    assert calculate_psi([7, 7, 7], [7]) == 0.0


def test_nan_values_left_out_and_empty_sides_nan():
    e = np.r_[np.arange(50.0), np.nan]
    a = np.r_[np.arange(10.0), np.nan, np.nan]
    assert calculate_psi(e, a) == pytest.approx(psi_reference(np.arange(50.0), np.arange(10.0)), rel=1e-12)
    assert np.isnan(calculate_psi(e, np.array([])))
    assert np.isnan(calculate_psi(np.array([np.nan]), a))


def test_accepts_lists_and_pandas():
    s = pd.Series(np.arange(30.0), index=np.arange(30)[::-1])
    assert calculate_psi(s, s.iloc[:10]) == pytest.approx(calculate_psi(np.arange(30.0), np.arange(10.0)))


@pytest.mark.parametrize(
    "expected, actual, error",
    [
        (np.ones((3, 2)), np.ones(3), ValueError),
        (np.ones(3), np.ones((3, 1)), ValueError),
        (np.array(["a", "b"]), np.ones(2), ValueError),
    ],
)
def test_bad_input(expected, actual, error):
    with pytest.raises(error):
        calculate_psi(expected, actual)
