"""DataSet on a Dask frame: the task, the classes and the features' levels as of the frame in memory, and
x and y the same values when computed."""
import re

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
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
                                         ("few ints", [0, 4, 60, 61, 89]), ("flags", None), ("text", "tree")])
def test_data_set_of_a_dask_frame_equals_memory(client, target, cut):
    df = frame(target)
    d = dd.from_pandas(df, npartitions=1)
    tree = cut == "tree"  # the partials merged two at a time: merges of merges on the workers
    d = d if cut is None else d.repartition(divisions=[0, 4, 60, 61, 89] if tree else cut)
    with dask.config.set({"orvex.merge-every": 2} if tree else {}):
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


def many_valued(target):
    """300 rows: a target of many distinct values, a text feature of three and a number feature of many."""
    rng = np.random.default_rng(11)
    n = 300
    df = pd.DataFrame({"a": rng.normal(size=n), "size": rng.choice(["s", "m", "l"], size=n)})
    df["y"] = {"floats": rng.normal(size=n), "ints": rng.integers(0, 10 ** 6, size=n),
               "float32": rng.normal(size=n).astype(np.float32)}[target]
    return df


@pytest.mark.parametrize("target", ["floats", "ints", "float32"])
def test_a_target_past_the_distinct_cap_is_a_regression_as_in_memory(client, target):
    df = many_valued(target)
    mem = DataSet(df, "y")
    with dask.config.set({"orvex.distinct-cap": 20}):
        got = DataSet(dd.from_pandas(df, npartitions=3), "y")
    assert got.task_type == mem.task_type == "Regression"
    for attr in ["classes", "nfeature_names", "cfeature_index_list", "cfeature_levels"]:
        assert getattr(got, attr) == getattr(mem, attr), attr
    np.testing.assert_array_equal(got.x.compute(), mem.x)
    np.testing.assert_array_equal(got.y.compute(), mem.y)


@pytest.mark.parametrize("change, task_type, words", [
    # The same refusal as in memory: a missing or an infinite response, counted past the cap too.
    (lambda df: df.assign(y=df["y"].where(df.index % 50 != 7)), None, None),
    (lambda df: df.assign(y=df["y"].where(df.index % 50 != 7)), "Classification", None),
    (lambda df: df.assign(y=df["y"].where(df.index % 60 != 5, np.inf)), None, None),
    # What needs every value is refused naming the column.
    (lambda df: df, "Classification", "column 'y' of df holds more than 20 distinct values"),
    (lambda df: df.assign(y=df["y"].astype(str)), None, "column 'y' of df holds more than 20 distinct values"),
    (lambda df: df.assign(size=df["a"].astype(str)), None, "column 'size' of df holds more than 20 distinct values"),
])
def test_past_the_distinct_cap_what_needs_every_value_is_refused(client, change, task_type, words):
    df = change(many_valued("floats"))
    if words is None:
        with pytest.raises(ValueError) as in_memory:
            DataSet(df, "y", task_type=task_type)
        words = str(in_memory.value)
    with dask.config.set({"orvex.distinct-cap": 20}), pytest.raises(ValueError, match=re.escape(words)):
        DataSet(dd.from_pandas(df, npartitions=3), "y", task_type=task_type)


@pytest.mark.parametrize("target", ["y", "kind"], ids=["category feature", "category target"])
def test_category_columns_read_from_parquet_files_code_as_the_frame_in_memory(client, tmp_path, target):
    """Dask reads a Parquet column of categories without knowing them: the levels, the classes and the codes are
    still those of the frame computed into memory (categories in the files' order, not sorted)."""
    df = frame("numbers")
    df["kind"] = pd.Categorical(df["kind"].astype(str), categories=["y", "x", "unused"])
    dd.from_pandas(df, npartitions=3).to_parquet(tmp_path / "pq", write_index=False)
    d = dd.read_parquet(tmp_path / "pq")[["kind", "a", "y", "size"]]
    mem, got = DataSet(d.compute(), target), DataSet(d, target)
    for attr in ["task_type", "classes", "cfeature_levels"]:
        assert getattr(got, attr) == getattr(mem, attr), attr
    assert mem.cfeature_levels.get("kind", mem.classes) == ["y", "x"]
    np.testing.assert_array_equal(got.x.compute(), mem.x)
    np.testing.assert_array_equal(got.y.compute(), mem.y)
