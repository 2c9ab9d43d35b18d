"""pandas' nullable dtypes (Int64, Float64, boolean, string; pd.NA missing) enter every
door as their plain kinds with missing values: the same answer, or the same refusal, as a
frame of float64 columns with NaN (text columns of objects with None)."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor

import orvex.diagnoser.frailty_scan as fs
from orvex.diagnoser.residual_analysis import ResidualAnalysis
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.workflow.experiment import DataSet

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

N = 60
PATTERN = {
    "Int64": ([1, 2, None, 4], [1.0, 2.0, np.nan, 4.0]),
    "Float64": ([1.5, 2.0, None, 4.0], [1.5, 2.0, np.nan, 4.0]),
    "boolean": ([True, False, None, True], [1.0, 0.0, np.nan, 1.0]),
    "string": (["u", "v", None, "w"], np.array(["u", "v", None, "w"], dtype=object)),
}


def frames(dtype):
    rng = np.random.default_rng(0)
    base = pd.DataFrame({"a": rng.normal(size=N), "y": rng.normal(size=N)})
    nullable, plain = PATTERN[dtype]
    return (base.assign(b=pd.array(list(nullable) * (N // 4), dtype=dtype)),
            base.assign(b=np.tile(plain, N // 4)))


@pytest.fixture(scope="module")
def model():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(N, 2))
    x[::4, 1] = np.nan  # the model takes missing values as they are
    return HistGradientBoostingRegressor(max_iter=5).fit(x, x[:, 0])


def arrays(obj):
    return {k: np.asarray(v) for k, v in vars(obj).items() if isinstance(v, np.ndarray)}


# door: (frame, model) -> what the door answers; compared between the twins
DOORS = {
    "DataSet": lambda f, m: (lambda d: (d.x, d.nfeature_names, d.cfeature_index_list))(DataSet(f, "y")),
    "DataSet inactive": lambda f, m: DataSet(f, "y", inactive_feature="b").x,
    "slicing beside the column": lambda f, m: fs.HistogramSlicing(m, feature_names=["a", "b"]).fit(
        f[["a", "b"]], f["y"], f[["a", "b"]], f["y"], ["a"]),
    "slicing on the column": lambda f, m: fs.HistogramSlicing(m, feature_names=["a", "b"]).fit(
        f[["a", "b"]], f["y"], f[["a", "b"]], f["y"], ["b"]),
    "residuals": lambda f, m: arrays((lambda r: r.fit(f[["a", "b"]], f["y"]) or r)(ResidualAnalysis(m))),
    "robustness": lambda f, m: arrays((lambda r: r.fit(f[["a", "b"]], f["y"]) or r)(RobustnessEvaluation(m))),
}


def answer(door, frame, model):
    try:
        return "answer", DOORS[door](frame, model)
    except (ValueError, TypeError) as e:
        return "refusal", f"{type(e).__name__}: {e}"


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, pd.DataFrame):
        return a.equals(b)
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    return a == b


@pytest.mark.filterwarnings("ignore:X has feature names")
@pytest.mark.parametrize("dtype", list(PATTERN))
@pytest.mark.parametrize("door", list(DOORS))
def test_a_nullable_column_enters_as_its_plain_kind(model, door, dtype):
    nullable, plain = frames(dtype)
    got, want = answer(door, nullable, model), answer(door, plain, model)
    assert "NAType" not in str(got[1])
    assert got[0] == want[0] and same(got[1], want[1]), (got, want)
