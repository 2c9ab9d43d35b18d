"""Dask tables read as a user reads them: Parquet folders holding more columns than a diagnosis reads, files
of very unequal size, the columns read in another order, the target read apart; train and test responses
that Dask names alike; Ctrl-C in the middle of a pass. Each answer is the one of the same rows in memory."""
import time

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pytest.importorskip("pyarrow")

from conftest import interrupted_run  # noqa: E402
from orvex.diagnoser.frailty_scan import HistogramSlicing, ManualSlicing, WeakSpot  # noqa: E402
from orvex.diagnoser.score_audit import Performance, PerformanceComp  # noqa: E402

FEATURES = ["X0", "X1", "X2", "X3"]


def numbers(x):
    """The features as floats, a missing value (NaN, pd.NA) as 0."""
    x = x[FEATURES] if isinstance(x, pd.DataFrame) else x
    return np.nan_to_num(pd.DataFrame(x).to_numpy(dtype=float, na_value=np.nan))


# Models at module level, so the workers unpickle them by name.
class Reg(RegressorMixin, BaseEstimator):
    def fit(self, x, y):
        self.m_ = LinearRegression().fit(numbers(x), y)
        return self

    def predict(self, x):
        return self.m_.predict(numbers(x))


class Clf(ClassifierMixin, BaseEstimator):
    def fit(self, x, y):
        self.m_ = LogisticRegression().fit(numbers(x), y)
        self.classes_ = self.m_.classes_
        return self

    def predict(self, x):
        return self.m_.predict(numbers(x))

    def predict_proba(self, x):
        return self.m_.predict_proba(numbers(x))


class Slow(Reg):
    def predict(self, x):
        time.sleep(0.2)
        return super().predict(x)


SIZES = [1, 2300, 3, 400, 1, 1295]  # files of 1 to thousands of rows, 4,000 a side


def untidy(n, seed, kind):
    """The features (a float one with NaN, a whole-valued one, a nullable Int64 one with NA, another float one)
    beside columns no diagnosis reads: an id, a text and another target."""
    rng = np.random.default_rng(seed)
    f = pd.DataFrame({"id": np.arange(n), "X0": rng.normal(size=n), "note": [f"row {i}" for i in range(n)],
                      "X1": rng.integers(0, 5, n).astype(float),
                      "X2": pd.array(rng.integers(0, 20, n), dtype="Int64"), "X3": rng.normal(size=n),
                      "other": rng.normal(size=n)})
    f.loc[::29, "X0"] = np.nan
    f.loc[::17, "X2"] = pd.NA
    noisy = f["X0"].fillna(0).to_numpy() > 1
    if kind == "regression":
        f["y"] = 2 * f["X1"] + np.where(noisy, 3, 0.1) * rng.normal(size=n)
    else:
        y = (f["X1"] + rng.normal(size=n) > 2).astype(int)
        y[noisy & (rng.random(n) < 0.5)] ^= 1
        f["y"] = y
    return f


def write_files(folder, frame):
    folder.mkdir()
    at = 0
    for i, size in enumerate(SIZES):
        frame.iloc[at:at + size].to_parquet(folder / f"part-{i:02d}.parquet", index=False)
        at += size


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    """Per kind of model: the model, each side's frame in memory and the folder of its files."""
    out = {}
    for kind in ("regression", "classification"):
        frames, paths = {}, {}
        for side, seed in (("train", 0), ("test", 1)):
            frames[side] = untidy(sum(SIZES), seed, kind)
            paths[side] = tmp_path_factory.mktemp(f"{kind}-{side}") / "files"
            write_files(paths[side], frames[side])
        model = (Reg() if kind == "regression" else Clf()).fit(frames["train"][FEATURES], frames["train"]["y"])
        memory = [frames["train"][FEATURES], frames["train"]["y"], frames["test"][FEATURES], frames["test"]["y"]]
        out[kind] = model, memory, paths
    return out


def read(folder, how, columns):
    """x and y of a folder, read as `how` says."""
    if how == "selected":  # one read, then the columns selected
        table = dd.read_parquet(folder)
        return table[columns], table["y"]
    if how == "target apart":  # the features read in another order, the target on its own
        return dd.read_parquet(folder, columns=columns[::-1]), dd.read_parquet(folder, columns=["y"])["y"]
    return dd.read_parquet(folder, columns=columns), dd.read_parquet(folder, columns=["y"])  # one-column frame


@pytest.mark.parametrize("how", ["selected", "target apart", "target as a frame"])
@pytest.mark.parametrize("kind", ["regression", "classification"])
def test_files_read_as_a_user_reads_them(client, folders, how, kind):
    """Partitions merged differently per choice of columns (and so differently for x and y) still pair the
    rows by position: every class answers as memory does."""
    model, memory, paths = folders[kind]
    train_x, train_y = read(paths["train"], how, FEATURES)
    # The test side's columns in another order than the training side's.
    test_x, test_y = read(paths["test"], how, FEATURES[::-1])
    on_dask = [train_x, train_y, test_x, test_y]
    # The same rows in memory, the columns in the order read (a test table is read by name).
    memory = [memory[0][list(train_x.columns)], memory[1], memory[2][list(test_x.columns)], memory[3]]
    for features in (["X0"], ["X0", "X2"]):
        expected = HistogramSlicing(model, min_support=5, n_bins=10).fit(*memory, features)
        got = HistogramSlicing(model, min_support=5, n_bins=10).fit(*on_dask, features)
        assert str(got) == str(expected)
    mem_ws, ws = WeakSpot(model, method="histogram", min_support=5), WeakSpot(model, method="histogram", min_support=5)
    mem_ws.fit(*memory, use_test=True)
    ws.fit(*on_dask, use_test=True)
    for query in (["X0"], ["X1", "X2"]):
        assert str(ws.diagnose_result(*query)["data"]) == str(mem_ws.diagnose_result(*query)["data"])
    config = {"X2": {"lb": 3, "ub": 12}}
    pd.testing.assert_series_equal(ManualSlicing(model).fit(*on_dask, config),
                                   ManualSlicing(model).fit(*memory, config), rtol=1e-9)
    mem, perf = Performance(model), Performance(model)
    mem.fit(*memory)
    perf.fit(*on_dask)
    got, expected = perf.get_scoring(), mem.get_scoring()
    assert [row[0] for row in got] == [row[0] for row in expected]
    np.testing.assert_allclose([row[1:] for row in got], [row[1:] for row in expected], rtol=1e-9)
    np.testing.assert_allclose(np.asarray(perf.pred), mem.pred, rtol=1e-12)


def test_a_target_of_other_length_is_refused_in_the_words_of_memory(client, folders):
    model, memory, paths = folders["regression"]
    train_x, _ = read(paths["train"], "target apart", FEATURES)
    short = dd.from_pandas(memory[1].iloc[:-1], npartitions=3)
    with pytest.raises(ValueError, match="train_y must hold one response per row of train_x: train_y has 3999 "
                                         "values but train_x has 4000 rows"):
        HistogramSlicing(model, min_support=5).fit(train_x, short, memory[2], memory[3], ["X0"])


@pytest.mark.parametrize("files", ["one file a side", "many files"])
def test_squared_errors_compute_whatever_the_partitions(client, folders, tmp_path, files):
    """A side read as one partition (one file, or files the reader merges) gives per-row squared errors that
    compute, and the comparison's table built of them, as memory's."""
    model, memory, paths = folders["regression"]
    if files == "one file a side":
        for side, (x, y) in (("train", memory[:2]), ("test", memory[2:])):
            x.assign(y=y).to_parquet(tmp_path / f"{side}.parquet", index=False)
        paths = {side: tmp_path / f"{side}.parquet" for side in ("train", "test")}
    on_dask = [*read(paths["train"], "target apart", FEATURES), *read(paths["test"], "selected", FEATURES)]
    on_dask[0] = on_dask[0][FEATURES]
    mem, perf = Performance(model), Performance(model)
    mem.fit(*memory)
    perf.fit(*on_dask)
    for got, expected in zip(perf.get_squared_error(), mem.get_squared_error()):
        np.testing.assert_allclose(got.compute(), expected, rtol=1e-9)
    mem_comp, comp = PerformanceComp({"m": model}), PerformanceComp({"m": model})
    mem_comp.fit(*memory)
    comp.fit(*on_dask)
    pd.testing.assert_frame_equal(comp.res, mem_comp.res, rtol=1e-9)
    pd.testing.assert_frame_equal(comp.get_squared_error().compute().reset_index(drop=True),
                                  mem_comp.get_squared_error().reset_index(drop=True), rtol=1e-9)


@pytest.mark.parametrize("categories", [["no", "yes"], ["yes", "no"]])
def test_category_labels_read_apart_keep_every_value(client, tmp_path, categories):
    """A category target read on its own from files the reader cuts otherwise than the features (its
    categories unknown to Dask) is regrouped with its labels, not made missing: the answers of memory."""
    memory, paths = [], {}
    for side, seed in (("train", 0), ("test", 1)):
        frame = untidy(sum(SIZES), seed, "classification")
        frame["y"] = pd.Categorical(np.where(frame["y"] == 1, "yes", "no"), categories=categories)
        paths[side] = tmp_path / side
        write_files(paths[side], frame)
        memory += [frame[FEATURES], frame["y"]]
    model = Clf().fit(memory[0], memory[1])
    on_dask = [*read(paths["train"], "target apart", FEATURES), *read(paths["test"], "target apart", FEATURES)]
    on_dask[0], on_dask[2] = on_dask[0][FEATURES], on_dask[2][FEATURES]
    mem, perf = Performance(model), Performance(model)
    mem.fit(*memory)
    perf.fit(*on_dask)
    np.testing.assert_allclose([row[1:] for row in perf.get_scoring()], [row[1:] for row in mem.get_scoring()],
                               rtol=1e-9)
    expected = HistogramSlicing(model, min_support=5).fit(*memory, ["X0"])
    assert str(HistogramSlicing(model, min_support=5).fit(*on_dask, ["X0"])) == str(expected)
    config = {"X1": {"lb": 1, "ub": 3}}
    pd.testing.assert_series_equal(ManualSlicing(model).fit(*on_dask, config),
                                   ManualSlicing(model).fit(*memory, config), rtol=1e-9)

def labels_of(dtype, flags, seed):
    """One response Series of the given kind: the classes "yes" where `flags` holds, or a regressor's target."""
    rng = np.random.default_rng(seed)
    if dtype == "float":
        return pd.Series(rng.normal(size=len(flags)), name="label")
    values = {"int": flags.astype(int), "bool": flags, "Int64": pd.array(flags.astype(int), dtype="Int64"),
              "category": pd.Categorical(np.where(flags, "yes", "no")),
              "object text": np.where(flags, "yes", "no").astype(object),
              "str": pd.array(np.where(flags, "yes", "no"), dtype=pd.StringDtype("pyarrow"))}[dtype]
    return pd.Series(values, name="label")


@pytest.mark.parametrize("dtype", ["float", "int", "bool", "category", "object text", "str", "Int64"])
def test_train_and_test_cut_from_one_series_stay_apart(client, dtype):
    """`label[:n]` and `label[n:].reset_index(drop=True)`: one name, one index 0..n-1 and equal divisions on
    both sides: the test rows are scored, not the training ones, or the tables are refused where Dask gave
    them one graph name."""
    n = 1200
    rng = np.random.default_rng(3)
    x = pd.DataFrame({"X0": rng.normal(size=2 * n), "X1": rng.integers(0, 5, 2 * n).astype(float),
                      "X2": rng.normal(size=2 * n), "X3": rng.normal(size=2 * n)})
    label = labels_of(dtype, (x["X0"] + rng.normal(size=2 * n) > 0.3).to_numpy(), 4)
    if dtype == "float":
        label = label + 2 * x["X1"]
    train = [x[:n], label[:n]]
    test = [x[n:].reset_index(drop=True), label[n:].reset_index(drop=True)]
    model = (Reg() if dtype == "float" else Clf()).fit(train[0], np.asarray(train[1]))
    memory = [*train, *test]
    on_dask = [dd.from_pandas(t, npartitions=4) for t in memory]
    if on_dask[3]._name == on_dask[1]._name:
        # Dask made the two halves one table (Arrow-backed text, which it makes of object text too): the test
        # labels are lost, so each class refuses rather than score the test rows against the training labels.
        assert np.array_equal(np.asarray(on_dask[3].compute()), np.asarray(train[1]))
        message = "test_y is the Dask collection train_y is .* while test_x differs from train_x"
        config = {"X0": {"lb": 0.8, "ub": 3}}
        ws = WeakSpot(model, method="histogram", min_support=5)
        ws.fit(*on_dask, use_test=True)  # the facade reads the tables at its first query
        for fit in (lambda: Performance(model).fit(*on_dask), lambda: ws.diagnose_result("X0"),
                    lambda: ManualSlicing(model).fit(*on_dask, config)):
            with pytest.raises(ValueError, match=message):
                fit()
        # Made from values of its own, as the refusal says: the answers of memory.
        on_dask[3] = dd.from_pandas(pd.Series(test[1].to_numpy(), name=test[1].name), npartitions=4)
    mem, perf = Performance(model), Performance(model)
    mem.fit(*memory)
    perf.fit(*on_dask)
    got, expected = perf.get_scoring(), mem.get_scoring()
    np.testing.assert_allclose([row[1:] for row in got], [row[1:] for row in expected], rtol=1e-9)
    mem_ws, ws = WeakSpot(model, method="histogram", min_support=5), WeakSpot(model, method="histogram", min_support=5)
    mem_ws.fit(*memory, use_test=True)
    ws.fit(*on_dask, use_test=True)
    assert str(ws.diagnose_result("X0")["data"]) == str(mem_ws.diagnose_result("X0")["data"])
    config = {"X0": {"lb": 0.8, "ub": 3}}
    pd.testing.assert_series_equal(ManualSlicing(model).fit(*on_dask, config),
                                   ManualSlicing(model).fit(*memory, config), rtol=1e-9)


@pytest.mark.parametrize("diagnose", ["HistogramSlicing", "Performance"])
def test_ctrl_c_cancels_the_runs_tasks(client, diagnose):
    """An interrupt mid-pass stops the work on the cluster, not only the wait for it: the scheduler soon holds
    no task of the run, even while the traceback (as a notebook keeps it) holds the pass's futures."""
    rng = np.random.default_rng(5)
    x = pd.DataFrame({"X0": rng.normal(size=4000), "X1": rng.normal(size=4000), "X2": rng.normal(size=4000),
                      "X3": rng.normal(size=4000)})
    y = pd.Series(x["X0"] + rng.normal(size=4000), name="y")
    model = Slow().fit(x, y)
    tables = [dd.from_pandas(t, npartitions=40) for t in (x, y, x, y)]
    if diagnose == "Performance":
        info = interrupted_run(client, lambda: Performance(model).fit(*tables), after=1.0)
    else:
        info = interrupted_run(client, lambda: HistogramSlicing(model, min_support=5).fit(*tables, ["X0"]), after=1.0)
    assert info.value is not None  # the traceback is still held here
