"""DataSet on a Dask frame: the task, the classes and the features' levels as of the frame in memory, and
x and y the same values when computed."""
import re

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")

from orvex.workflow.experiment import DataSet  # noqa: E402


def frame(target):
    rng = np.random.default_rng(5)
    n = 90
    df = pd.DataFrame({
        "a": rng.normal(size=n).round(2),
        "size": pd.Series(rng.choice(["s", "m", "l"], size=n), dtype=object).where(np.arange(n) % 13 != 0),
        "kind": pd.Categorical(rng.choice(["x", "y"], size=n)),
        "k": pd.array(np.where(np.arange(n) % 9 == 0, None, rng.integers(0, 5, size=n)), dtype="Int64"),
    })
    df["y"] = {"numbers": rng.normal(size=n), "text": rng.choice(["no", "yes"], size=n),
               "few ints": rng.integers(0, 3, size=n), "flags": rng.random(n) < 0.4}[target]
    return df


@pytest.mark.parametrize("target, cut", [("numbers", None), ("text", [0, 4, 60, 61, 89]),
                                         ("few ints", [0, 4, 60, 61, 89]), ("flags", None)])
def test_data_set_of_a_dask_frame_equals_memory(client, target, cut):
    df = frame(target)
    d = dd.from_pandas(df, npartitions=1)
    d = d if cut is None else d.repartition(divisions=cut)
    mem, got = DataSet(df, "y"), DataSet(d, "y")
    for attr in ["task_type", "classes", "feature_names", "nfeature_names", "cfeature_index_list", "cfeature_levels",
                 "inactive_feature", "truncated_columns_dict_10"]:
        assert getattr(got, attr) == getattr(mem, attr), attr
    assert list(got.scoring) == list(mem.scoring)
    np.testing.assert_array_equal(got.x.compute(), mem.x)
    y = got.y.compute()
    np.testing.assert_array_equal(y, mem.y)
    assert y.dtype == np.asarray(mem.y).dtype


def test_a_missing_response_on_dask_is_refused_as_in_memory(client):
    df = frame("numbers")
    df.loc[[3, 50], "y"] = np.nan
    with pytest.raises(ValueError) as in_memory:
        DataSet(df, "y")
    with pytest.raises(ValueError, match=re.escape(str(in_memory.value))):
        DataSet(dd.from_pandas(df, npartitions=3), "y")
