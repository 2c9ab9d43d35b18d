import abc
import inspect

import numpy as np
import pandas as pd
import pytest

from orvex.data import split_maker as sm

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native


def test_classes_are_abstract_where_they_should_be():
    assert isinstance(sm.BaseSplitMaker, abc.ABCMeta)
    assert isinstance(sm.TrainTestSpliter, abc.ABCMeta)
    assert inspect.isabstract(sm.BaseSplitMaker)
    assert sm.BaseSplitMaker.__abstractmethods__ == frozenset({"__init__", "split"})
    assert not inspect.isabstract(sm.TrainTestSpliter)
    with pytest.raises(TypeError, match="abstract"):
        sm.BaseSplitMaker()


def test_subclass_missing_an_override_is_refused():
    class OnlyInit(sm.BaseSplitMaker):
        def __init__(self):
            super().__init__()

    class OnlySplit(sm.BaseSplitMaker):
        def split(self, X, y=None, groups=None):
            return super().split(X)

    class Both(OnlyInit):
        def split(self, X, y=None, groups=None):
            return [super().split(X, y, groups), X]

    for cls in (OnlyInit, OnlySplit):
        assert inspect.isabstract(cls)
        with pytest.raises(TypeError, match="abstract"):
            cls()
    assert Both().split([1, 2]) == [None, [1, 2]]


def test_signatures():
    assert str(inspect.signature(sm.TrainTestSpliter)) == \
        "(test_size=0.2, shuffle=True, stratify=None, random_state=None)"
    assert str(inspect.signature(sm.TrainTestSpliter.split)) == "(self, X, y=None, idx=None, groups=None)"
    assert str(inspect.signature(sm.BaseSplitMaker.split)) == "(self, X, y=None, groups=None)"


@pytest.fixture
def xy():
    x = np.arange(40).reshape(20, 2)
    return x, np.arange(20) % 2, np.arange(100, 120)


@pytest.mark.parametrize("use_y, use_idx, parts", [(False, False, 2), (True, False, 4), (False, True, 4),
                                                   (True, True, 6)])
def test_parts_by_table(xy, use_y, use_idx, parts):
    x, y, idx = xy
    s = sm.TrainTestSpliter(random_state=3)
    out = s.split(x, y if use_y else None, idx if use_idx else None)
    assert len(out) == parts
    assert len(out[0]) == 16 and len(out[1]) == 4
    rows_test = out[1][:, 0] // 2
    if use_y:
        np.testing.assert_array_equal(out[3], y[rows_test])
    if use_idx:
        np.testing.assert_array_equal(out[-1], idx[rows_test])


def test_settings_read_at_call_and_kinds_kept(xy):
    x, y, idx = xy
    s = sm.TrainTestSpliter(random_state=0)
    assert (s.test_size, s.shuffle, s.stratify, s.random_state) == (0.2, True, None, 0)
    s.test_size = 5
    frame = pd.DataFrame(x, columns=["a", "b"])
    a = s.split(frame, list(y))
    assert isinstance(a[0], pd.DataFrame) and isinstance(a[2], list) and len(a[1]) == 5
    # groups is ignored; three arrays by position: the third is idx.
    np.testing.assert_array_equal(s.split(x, y, idx)[5], s.split(x, y, idx, groups=np.zeros(20))[5])
    s.shuffle, s.random_state = False, None
    np.testing.assert_array_equal(s.split(x)[1], x[15:])


def test_stratify_and_library_errors(xy):
    x, y, _ = xy
    s = sm.TrainTestSpliter(test_size=0.5, stratify=y, random_state=1)
    tr, te = s.split(x)
    assert sorted(te[:, 0] // 2 % 2) == [0] * 5 + [1] * 5
    with pytest.raises(ValueError):
        sm.TrainTestSpliter().split(x, y[:5])
    with pytest.raises(TypeError):
        sm.TrainTestSpliter().split(x, y, None, None, None)
    with pytest.raises(TypeError):
        sm.TrainTestSpliter(0.2, True, None, None, 1)
