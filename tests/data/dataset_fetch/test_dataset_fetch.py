import http.server
import os
import socket
import threading
import time
import types
import urllib.error
import urllib.request

import numpy as np
import pandas as pd
import pytest

from orvex.data import dataset_fetch as df_mod

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

DATA = os.path.dirname(os.path.abspath(__file__))  # the archives sit beside this file
HOST = "https://archive.ics.uci.edu"
BIKE_PATH = "/ml/machine-learning-databases/00275/Bike-Sharing-Dataset.zip"
CREDIT_PATH = "/ml/machine-learning-databases/00350/default%20of%20credit%20card%20clients.xls"
FILES = {BIKE_PATH: "bike_sharing.zip", CREDIT_PATH: "credit_clients.xls"}


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        self.server.requests.append(self.path)
        name = FILES.get(self.path)
        if name is None:
            self.send_error(404)
            return
        with open(os.path.join(DATA, name), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def archive():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.requests = []
    t = threading.Thread(target=server.serve_forever, daemon=True)
    t.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def silent():
    """A server that takes the connection and never answers."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    yield s.getsockname()[1]
    s.close()


def _shim(port, timeouts):
    """Stands in for the module's urllib: the archive's host goes to 127.0.0.1 and the
    time-out is kept short."""
    def urlopen(url, timeout=None):
        timeouts.append(timeout)
        assert url.startswith(HOST)
        return urllib.request.urlopen(f"http://127.0.0.1:{port}" + url[len(HOST):], timeout=min(timeout or 1, 1.0))

    return types.SimpleNamespace(request=types.SimpleNamespace(urlopen=urlopen))


@pytest.fixture
def served(monkeypatch, archive):
    timeouts = []
    monkeypatch.setattr(df_mod, "urllib", _shim(archive.server_address[1], timeouts))
    return timeouts


def test_bike_sharing_drops_four_columns(served, archive):
    out = df_mod.load_online_data("BikeSharing")
    assert list(out.columns) == ["season", "yr", "mnth", "hr", "holiday", "weekday", "workingday", "weathersit",
                                 "temp", "atemp", "hum", "windspeed", "cnt"]
    assert list(out.index) == list(range(6))
    assert out["cnt"].tolist() == [16, 19, 22, 25, 28, 31]
    assert out["temp"].tolist()[1] == pytest.approx(0.25)
    assert served == [60]
    # Every call downloads again.
    before = len(archive.requests)
    df_mod.load_online_data(dataset="BikeSharing")
    assert len(archive.requests) == before + 1


def test_taiwan_credit_prepared(served, archive):
    out = df_mod.load_online_data("TaiwanCredit")
    assert archive.requests[-1] == CREDIT_PATH
    assert served == [60]
    assert "ID" not in out.columns and "PAY_0" not in out.columns
    assert "PAY_1" in out.columns and out.columns[-1] == "FlagDefault"
    assert list(out.columns[:6]) == ["LIMIT_BAL", "SEX", "EDUCATION", "MARRIAGE", "AGE", "PAY_1"]
    assert (out.dtypes == np.float32).all()
    assert list(out.index) == list(range(5))
    assert out["LIMIT_BAL"].iloc[0] == 20000
    # Amounts: 0 -> 0, 9 -> 1, -99 -> -2, +-999 -> +-3.
    assert out.loc[0, ["BILL_AMT1", "BILL_AMT2", "BILL_AMT3", "BILL_AMT4", "BILL_AMT5"]].tolist() == \
        pytest.approx([0, 1, -2, 3, -3], abs=1e-6)
    # Recodings: EDUCATION >= 4 and MARRIAGE >= 3 become 0; PAY_x of -2 become 0.
    assert out["EDUCATION"].tolist() == [3, 0, 0, 0, 2]
    assert out["MARRIAGE"].tolist() == [2, 0, 1, 1, 0]
    assert out["PAY_1"].tolist() == [0, -1, 0, 0, -1]
    assert out["PAY_2"].tolist() == [0, 2, 0, 0, 0]
    assert out["PAY_4"].tolist() == [2, 0, 0, 0, 0]


KNOWN = ("'BikeSharing', 'TaiwanCredit', 'CaliforniaHousing_raw', 'CaliforniaHousing_trim1', "
         "'CaliforniaHousing_trim2', 'Friedman', 'CoCircles'")


@pytest.mark.parametrize("name, error", [
    ("", ValueError), ("nope", ValueError), ("bikesharing", ValueError), ("Friedman ", ValueError),
    ("friedman", ValueError), (None, TypeError), (3, TypeError),
])
def test_unknown_names_are_refused_naming_the_known_ones(name, error):
    with pytest.raises(error) as e:
        df_mod.load_online_data(name)
    assert str(e.value) == f"dataset must be one of the data sets {KNOWN}; got {name!r}"


def test_no_argument_is_refused_and_argument_errors():
    with pytest.raises(ValueError, match="^dataset must be one of the data sets 'BikeSharing', .*; got ''$"):
        df_mod.load_online_data()
    with pytest.raises(TypeError):
        df_mod.load_online_data("Friedman", "x")
    with pytest.raises(TypeError):
        df_mod.load_online_data("Friedman", dataset="Friedman")


def test_synthetic_sets():
    fr = df_mod.load_online_data("Friedman")
    assert fr.shape == (2000, 11)
    assert list(fr.columns) == [f"X{i}" for i in range(10)] + ["target"]
    pd.testing.assert_frame_equal(fr, df_mod.load_online_data(dataset="Friedman"))
    co = df_mod.load_online_data("CoCircles")
    assert list(co.columns) == ["X0", "X1", "target"] and len(co) == 2000
    assert set(co["target"].unique()) == {0.0, 1.0}
    assert co["target"].dtype == np.float64


@pytest.fixture
def california(monkeypatch):
    rng = np.random.default_rng(0)
    names = ["MedInc", "HouseAge", "AveRooms", "AveBedrms", "Population", "AveOccup", "Latitude", "Longitude"]
    data = rng.gamma(2.0, 2.0, size=(300, 8))
    target = rng.normal(size=300)
    calls = []

    def fake():
        calls.append(1)
        return {"data": data.copy(), "target": target.copy(), "feature_names": list(names),
                "target_names": ["MedHouseVal"]}

    monkeypatch.setattr(df_mod, "fetch_california_housing", fake)
    return data, calls


def test_california_variants(california):
    data, calls = california
    trim1 = df_mod.load_online_data("CaliforniaHousing_trim1")
    raw = df_mod.load_online_data("CaliforniaHousing_raw")
    trim2 = df_mod.load_online_data("CaliforniaHousing_trim2")
    assert len(calls) == 3
    assert list(raw.columns)[-1] == "MedHouseVal" and raw.shape == (300, 9)
    np.testing.assert_array_equal(raw.iloc[:, :8].to_numpy(), data)  # trim1 changed nothing of raw
    assert trim1["AveOccup"].max() <= 5
    np.testing.assert_array_equal(trim1["AveOccup"], np.minimum(data[:, 5], 5))
    for col, j in (("AveRooms", 2), ("AveBedrms", 3), ("Population", 4), ("AveOccup", 5)):
        q = np.quantile(data[:, j], 0.98, method="nearest")
        assert trim2[col].max() == q and q in data[:, j]
        np.testing.assert_array_equal(trim2[col], np.minimum(data[:, j], q))
    pd.testing.assert_series_equal(trim2["MedInc"], raw["MedInc"])


def test_a_credit_workbook_without_its_response_column_is_named(served, monkeypatch):
    # The workbook as read, its response column missing: the rename looked it up in an empty match.
    real = pd.read_excel
    monkeypatch.setattr(df_mod, "pd", types.SimpleNamespace(read_excel=lambda *a, **k: real(*a, **k).iloc[:, :-1]))
    with pytest.raises(ValueError, match="the data set 'TaiwanCredit' has no column 'default payment next month'"):
        df_mod.load_online_data("TaiwanCredit")


def test_california_leaves_the_fetchers_name_list_alone(monkeypatch):
    # A fetcher that hands out the same list each call (as a cached bunch would): the
    # target's name used to be appended to it, so the second load had one name too many.
    names = ["MedInc", "HouseAge"]
    bunch = {"data": np.ones((4, 2)), "target": np.arange(4.0), "feature_names": names,
             "target_names": ["MedHouseVal"]}
    monkeypatch.setattr(df_mod, "fetch_california_housing", lambda: bunch)
    for _ in range(2):
        assert list(df_mod.load_online_data("CaliforniaHousing_raw").columns) == ["MedInc", "HouseAge", "MedHouseVal"]
    assert bunch["feature_names"] is names and names == ["MedInc", "HouseAge"]


def test_california_failure_keeps_its_error_with_a_note(monkeypatch):
    def failing():
        raise urllib.error.URLError("no network")

    monkeypatch.setattr(df_mod, "fetch_california_housing", failing)
    with pytest.raises(urllib.error.URLError) as err:
        df_mod.load_online_data("CaliforniaHousing_trim2")
    assert any("'CaliforniaHousing_trim2'" in n for n in err.value.__notes__)
    assert df_mod.load_online_data("Friedman").shape == (2000, 11)


def test_http_error_keeps_its_type(monkeypatch, archive):
    timeouts = []
    shim = _shim(archive.server_address[1], timeouts)
    real = shim.request.urlopen
    shim.request.urlopen = lambda url, timeout=None: real(url.replace("00275", "missing"), timeout=timeout)
    monkeypatch.setattr(df_mod, "urllib", shim)
    with pytest.raises(urllib.error.HTTPError) as err:
        df_mod.load_online_data("BikeSharing")
    assert err.value.code == 404
    assert any("'BikeSharing'" in n for n in err.value.__notes__)


@pytest.mark.parametrize("name", ["BikeSharing", "TaiwanCredit"])
def test_silent_server_times_out(monkeypatch, silent, name):
    timeouts = []
    monkeypatch.setattr(df_mod, "urllib", _shim(silent, timeouts))
    t0 = time.monotonic()
    with pytest.raises(OSError) as err:  # a time-out, as urllib reports it
        df_mod.load_online_data(name)
    assert time.monotonic() - t0 < 10
    assert timeouts == [60]
    assert f"the data set {name!r} could not be fetched from archive.ics.uci.edu" in str(err.value)


@pytest.fixture
def refused():
    """A port on 127.0.0.1 where nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def hangs_up():
    """A server that takes each connection and closes it unanswered."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    s.settimeout(0.2)
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            try:
                conn, _ = s.accept()
            except OSError:
                continue
            conn.recv(4096)
            conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    yield s.getsockname()[1]
    stop.set()
    t.join(2)
    s.close()


@pytest.mark.parametrize("name", ["BikeSharing", "TaiwanCredit"])
@pytest.mark.parametrize("server", ["refused", "hangs_up"])
def test_unreachable_archive_says_what_failed_and_what_needs_no_network(monkeypatch, request, name, server):
    # Without a network the caller used to get a bare URLError ("Connection refused") that
    # named neither the set nor where it comes from.
    port = request.getfixturevalue(server)
    monkeypatch.setattr(df_mod, "urllib", _shim(port, []))
    with pytest.raises(urllib.error.URLError) as err:
        df_mod.load_online_data(name)
    text = str(err.value)
    assert f"the data set {name!r} could not be fetched from archive.ics.uci.edu" in text
    assert 'The built-in sets need none: load_online_data("Friedman") or load_online_data("CoCircles")' in text
    # The network's own error stays as the cause.
    assert isinstance(err.value.__cause__, OSError)
    assert str(err.value.__cause__.reason if hasattr(err.value.__cause__, "reason") else err.value.__cause__) in text
