"""The settings a signature declares a rule for (type and limits, e.g. "n_neighbors {>= 1}=1")
are checked at the door from that declaration: one table of bad values over several classes and
their methods, the values a user may hand in that must pass (numpy scalars), the same rule on an
attribute assigned after construction, and what inspect and the stubs read from the declaration."""
import inspect

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

import orvex.diagnoser.frailty_scan as fs
import orvex.diagnoser.gap_probe as gp
from orvex.diagnoser.reliability_evaluation import Reliability
from orvex.diagnoser.robustness_evaluation import RobustnessEvaluation
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.compare_api import CompareAPI
from orvex.workflow.experiment import Experiment

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

N = 120


@pytest.fixture(scope="module")
def d():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(N, 2))
    y = x[:, 0] - x[:, 1] + rng.normal(scale=0.3, size=N)
    model = LinearRegression().fit(x, y)
    return model, (x[:80], y[:80], x[80:], y[80:])


def _assigned(obj, **settings):
    for k, v in settings.items():
        setattr(obj, k, v)
    return obj


class _OwnSearch(gp.BaseDetector):
    """A detector with a search of its own, which reads the base's settings."""

    def _fit(self, train_x, train_y, test_x, test_y, fnames):
        raise AssertionError("the settings are checked before the search runs")


# (what, call, error, sentence): the sentences are those the package has always given.
BAD = [
    ("OverFit n_neighbors float", lambda m, t: gp.OverFit(m, n_neighbors=2.5), ValueError,
     "n_neighbors must be a positive integer, got 2.5"),
    ("OverFit n_neighbors numpy 0", lambda m, t: gp.OverFit(m, n_neighbors=np.int64(0)), ValueError,
     "n_neighbors must be a positive integer, got np.int64(0)"),
    ("OverFitComp max_depth bool", lambda m, t: gp.OverFitComp({"m": m}, max_depth=True), ValueError,
     "max_depth must be a positive integer, got True"),
    ("HistogramDetector min_support negative", lambda m, t: gp.HistogramDetector(m, min_support=-2), ValueError,
     "min_support must be a non-negative integer, got -2"),
    ("HDRSlicing n_bins text", lambda m, t: fs.HDRSlicing(m, n_bins="10"), ValueError,
     "n_bins must be a positive integer, got '10'"),
    ("EnsembleTreeSlicing threshold_ratio numpy nan",
     lambda m, t: fs.EnsembleTreeSlicing(m, threshold_ratio=np.float32("nan")), ValueError,
     "threshold_ratio must be a finite number of at least 0, got np.float32(nan)"),
    ("WeakSpot threshold_ratio array", lambda m, t: fs.WeakSpot(m, threshold_ratio=np.array([1.0, 2.0])),
     ValueError, "threshold_ratio must be a finite number of at least 0, got array([1., 2.])"),
    ("WeakSpot min_support huge", lambda m, t: fs.WeakSpot(m, min_support=2**70), ValueError,
     f"min_support must be a non-negative integer, got {2**70}"),
    ("WeakSpot.fit use_test text", lambda m, t: fs.WeakSpot(m).fit(*t, use_test="no"), TypeError,
     "use_test must be True or False, got 'no'"),
    ("WeakSpot.fit use_test None", lambda m, t: fs.WeakSpot(m).fit(*t, use_test=None), TypeError,
     "use_test must be True or False, got None"),
    ("OverFit.fit n_bins assigned", lambda m, t: _assigned(gp.OverFit(m), n_bins=0).fit(*t), ValueError,
     "n_bins must be a positive integer, got 0"),
    ("TreeDetector.fit threshold_ratio assigned",
     lambda m, t: _assigned(gp.TreeDetector(m), threshold_ratio=-1.0).fit(*t, ["X0"]), ValueError,
     "threshold_ratio must be a finite number of at least 0, got -1.0"),
    ("BaseDetector threshold_ratio nan", lambda m, t: gp.BaseDetector(m, threshold_ratio=float("nan")), ValueError,
     "threshold_ratio must be a finite number, got nan"),
    ("BaseDetector threshold_ratio text", lambda m, t: gp.BaseDetector(m, threshold_ratio="1.3"), ValueError,
     "threshold_ratio must be a finite number, got '1.3'"),
    ("BaseDetector min_support float", lambda m, t: gp.BaseDetector(m, min_support=2.5), ValueError,
     "min_support must be a non-negative integer, got 2.5"),
    ("BaseDetector n_bins numpy 0", lambda m, t: gp.BaseDetector(m, n_bins=np.int64(0)), ValueError,
     "n_bins must be a positive integer, got np.int64(0)"),
    ("BaseDetector subclass's own _fit min_support assigned",
     lambda m, t: _assigned(_OwnSearch(m), min_support="5").fit(*t, ["X0"]), ValueError,
     "min_support must be a non-negative integer, got '5'"),
    # shares in an open interval, a bounded depth and seed (None passes)
    ("Reliability alpha 1", lambda m, t: Reliability(m, alpha=1), ValueError,
     "alpha must lie strictly between 0 and 1, got 1"),
    ("Reliability alpha text", lambda m, t: Reliability(m, alpha="0.1"), ValueError,
     "alpha must lie strictly between 0 and 1, got '0.1'"),
    ("Reliability.fit calibration_share assigned",
     lambda m, t: _assigned(Reliability(m), calibration_share=0.0).fit(*t), ValueError,
     "calibration_share must lie strictly between 0 and 1, got 0.0"),
    ("Reliability seed past 32 bits", lambda m, t: Reliability(m, random_state=2**32), ValueError,
     "random_state must be None or an integer from 0 to 4294967295, got 4294967296"),
    ("Reliability.fit depth assigned", lambda m, t: _assigned(Reliability(m), depth=2.0).fit(*t), ValueError,
     "depth must be None or an integer from 1 to 2147483647, got 2.0"),
    ("Experiment test_ratio 1", lambda m, t: Experiment(None, test_ratio=1.0), ValueError,
     "test_ratio must lie strictly between 0 and 1, got 1.0"),
    ("RobustnessEvaluation worst_ratio 0",
     lambda m, t: RobustnessEvaluation(m).diagnose_perf_worst(worst_ratio=0), ValueError,
     "worst_ratio must lie in (0, 1], got 0"),
    ("RobustnessEvaluation worst_ratio text",
     lambda m, t: RobustnessEvaluation(m).diagnose_perf_worst(worst_ratio="0.1"), ValueError,
     "worst_ratio must lie in (0, 1], got '0.1'"),
    ("HDRSlicing seed negative", lambda m, t: fs.HDRSlicing(m, random_state=-1), ValueError,
     "random_state must be None or an integer from 0 to 4294967295, got -1"),
    ("HDRSlicing.hdr seed assigned", lambda m, t: _assigned(fs.HDRSlicing(m), random_state=1.5).hdr(t[0], t[1]),
     ValueError, "random_state must be None or an integer from 0 to 4294967295, got 1.5"),
]


@pytest.mark.parametrize("call, error, text", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_declared_rules_refuse_bad_settings_in_the_package_sentences(d, call, error, text):
    model, tables = d
    with pytest.raises(error) as info:
        call(model, tables)
    assert str(info.value) == text


def test_numpy_scalars_within_the_limits_pass_and_fit_as_python_numbers(d):
    model, tables = d
    plain = gp.OverFit(model, threshold_ratio=1.1, n_neighbors=2, n_bins=5, max_depth=2, min_support=0)
    numpy = gp.OverFit(model, threshold_ratio=np.float32(1.1), n_neighbors=np.int8(2), n_bins=np.uint16(5),
                       max_depth=np.int64(2), min_support=np.int32(0))
    plain.fit(*tables)
    numpy.fit(*tables)
    assert plain.diagnose_result("X0")["data"].equals(numpy.diagnose_result("X0")["data"])
    ws = fs.WeakSpot(model, threshold_ratio=0, min_support=np.int64(5))
    ws.fit(*tables, use_test=np.bool_(True))
    fs.TreeSlicing(model, threshold_ratio=np.float64(1.3), threshold=None, score_config=None)
    fs.HistogramSlicing(model, n_bins=np.int64(1))


def test_the_edges_of_the_limits_pass(d):
    model, tables = d
    edge = Reliability(model, alpha=np.float32(0.001), calibration_share=0.999, depth=None, random_state=4294967295)
    edge.fit(*tables)
    plain = Reliability(model, alpha=0.001, calibration_share=0.999, depth=None, random_state=np.uint32(4294967295))
    plain.fit(*tables)
    assert edge.coverage == plain.coverage
    Reliability(model, depth=2147483647, random_state=None)


def test_a_subclass_with_its_own_init_keeps_the_rules_of_its_base(d):
    model, tables = d

    class Mine(gp.OverFit):
        def __init__(self, estimator):
            super().__init__(estimator, n_neighbors=2)

    mine = Mine(model)
    mine.fit(*tables)
    mine.n_neighbors = 0.5
    with pytest.raises(ValueError, match=r"^n_neighbors must be a positive integer, got 0\.5$"):
        mine.fit(*tables)


def test_the_rule_is_no_part_of_the_signature_inspect_and_the_stubs_read():
    init = gp.OverFit.__init__
    params = inspect.signature(init).parameters
    assert params["n_neighbors"].default == 1 and params["threshold_ratio"].default == 1.2
    assert "{" not in str(inspect.signature(init))
    assert init.__annotations__["n_neighbors"] == "Int"
    assert init.__annotations__["threshold_ratio"] == "Number"
    assert fs.WeakSpot.fit.__annotations__["use_test"] == "bool"
    assert inspect.signature(fs.WeakSpot.fit).parameters["use_test"].default is False


def test_the_limits_the_reference_shows_are_the_declared_ones():
    assert gp.OverFit.__init__.__limits__ == {"threshold_ratio": "at least 0", "n_neighbors": "at least 1",
                                              "n_bins": "at least 1", "max_depth": "at least 1",
                                              "min_support": "at least 0"}
    assert Reliability.__init__.__limits__ == {"alpha": "in (0, 1)", "depth": "from 1 to 2147483647",
                                               "calibration_share": "in (0, 1)",
                                               "random_state": "from 0 to 4294967295"}
    assert "use_test" not in fs.WeakSpot.fit.__limits__  # a flag: the type alone
    # the desks' and the comparison's level, refused before any model is fitted
    for cls in (CheckupDesk, CompareAPI):
        assert cls.reliability.__limits__ == {"alpha": "in (0, 1)"}
        with pytest.raises(ValueError, match=r"^alpha must lie strictly between 0 and 1, got 0$"):
            cls.reliability(object(), 0)
