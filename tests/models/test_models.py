"""orvex.models: the six model families as scikit-learn regressors and classifiers."""
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.datasets import load_diabetes

import orvex.models as M
from orvex.workflow.experiment import DataSet

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

FAMILIES = ["glm", "gam", "tree", "reludnn", "ebm", "gaminet"]
ADDITIVE = ["ExplainableBoosting", "GAMINet", "GAM"]
FAST = {"reludnn": dict(max_epochs=20)}


@pytest.fixture(scope="module")
def regression():
    df = load_diabetes(as_frame=True).frame
    d = DataSet(df, "target")
    return d.x, d.y


@pytest.fixture(scope="module")
def classes():
    rng = np.random.default_rng(0)
    n = 500
    a, b = rng.normal(size=n), rng.normal(size=n)
    colour = rng.choice(["red", "blue", "green"], n)
    label = np.where(a + (colour == "red") + 0.3 * rng.normal(size=n) > 0.4, "yes", "no")
    d = DataSet(pd.DataFrame({"a": a, "b": b, "colour": colour, "label": label}), "label")
    return d.x, d.y


def test_model_classes_map_each_key_to_its_twins():
    assert list(M.model_classes) == FAMILIES
    for key, pair in M.model_classes.items():
        reg, clf = pair["Regression"], pair["Classification"]
        assert reg.__name__.endswith("Regressor") and clf.__name__.endswith("Classifier")
        assert reg.__name__[:-9] == clf.__name__[:-10] and reg.__module__ == "orvex.models"
        assert is_regressor(reg()) and not is_classifier(reg()) and is_classifier(clf()) and not is_regressor(clf())
        assert inspect.signature(reg) == inspect.signature(clf) or key == "glm"


@pytest.mark.parametrize("key", FAMILIES)
@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_fit_predict_clone(key, task, regression, classes):
    x, y = regression if task == "Regression" else classes
    cls = M.model_classes[key][task]
    est = cls(**FAST.get(key, {}))
    params = est.get_params()
    assert est.fit(x, y) is est and est.n_features_in_ == x.shape[1]
    pred = est.predict(x)
    assert pred.shape == (len(y),)
    if task == "Regression":
        assert np.mean((pred - y) ** 2) < np.var(y)
    else:
        assert set(np.unique(pred)) <= {0.0, 1.0} and np.mean(pred == y) > 0.7
        proba = est.predict_proba(x)
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        np.testing.assert_array_equal(pred, est.classes_[proba.argmax(axis=1)])
    twin = clone(est)
    assert type(twin) is cls and twin.get_params() == params and not hasattr(twin, "n_features_in_")
    np.testing.assert_array_equal(twin.fit(x, y).predict(x), pred)  # seeded: the same model again


@pytest.mark.parametrize("make, rows, bins", [
    (lambda: M.ExplainableBoostingRegressor(max_bins=8, interactions=0, max_rounds=1), 49_999, 8),
    (lambda: M.ExplainableBoostingRegressor(max_bins=8, interactions=0, max_rounds=1), 50_000, 16),
    (lambda: M.ExplainableBoostingClassifier(max_bins=8, interactions=0, max_rounds=1), 50_000, 16),
    (lambda: M.GAMRegressor(max_bins=8, max_rounds=1), 50_000, 8),
])
def test_ebm_main_bins_double_from_50000_rows(make, rows, bins):
    # Quantile bins of a column of distinct values: exactly the asked number of bins.
    x = np.arange(rows, dtype=float).reshape(-1, 1)
    y = (x[:, 0] % 2).astype(int)
    est = make().fit(x, y)
    assert len(est.cuts_[0]) + 1 == bins == len(est.shapes_[0])


@pytest.mark.parametrize("family", ADDITIVE)
def test_additive_terms_sum_to_the_prediction(family, regression, classes):
    x, y = regression
    reg = getattr(M, family + "Regressor")(feature_names=[f"f{j}" for j in range(x.shape[1])]).fit(x, y)
    terms = reg.term_contributions(x)
    n_pairs = len(reg.pairs_)  # at most the 10 asked: pairs whose gain noise could give are left out
    assert n_pairs <= (0 if family == "GAM" else 10) and terms.shape == (len(y), x.shape[1] + n_pairs)
    np.testing.assert_allclose(reg.intercept_ + terms.sum(axis=1), reg.predict(x), rtol=1e-12)
    assert reg.term_names_[:2] == ["f0", "f1"]
    for (j, k), name in zip(reg.pairs_, reg.term_names_[x.shape[1]:]):
        assert j < k and name == f"f{j} x f{k}"
    for shape, counts in zip(reg.shapes_, reg.bin_counts_):
        assert abs(np.dot(shape, counts)) < 1e-8 * max(1.0, np.abs(shape).max()) * counts.sum()
    xc, yc = classes
    clf = getattr(M, family + "Classifier")().fit(xc, yc)
    raw = clf.intercept_ + clf.term_contributions(xc).sum(axis=1)
    np.testing.assert_allclose(clf.predict_proba(xc)[:, 1], 1 / (1 + np.exp(-raw)), rtol=1e-12)


def test_pair_terms_find_the_interaction():
    rng = np.random.default_rng(1)
    x = rng.uniform(-1, 1, size=(3000, 4))
    y = x[:, 0] + 3 * x[:, 1] * x[:, 3] + 0.1 * rng.normal(size=3000)
    assert M.ExplainableBoostingRegressor(interactions=1).fit(x, y).pairs_ == [(1, 3)]
    assert M.GAMINetRegressor(interact_num=1).fit(x, y).term_names_[-1] == "X1 x X3"


def test_pairs_that_noise_could_give_are_left_out():
    # Friedman #1: one interaction (x0 x x1) among ten features; fitting the 44 noise pairs
    # as well cost 0.02 R2 at 1,000 rows.
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=1000, n_features=10, noise=1.0, random_state=0)
    for est in (M.ExplainableBoostingRegressor(), M.GAMINetRegressor(), M.ExplainableBoostingClassifier()):
        assert est.fit(x, y > np.median(y) if is_classifier(est) else y).pairs_ == [(0, 1)]
    # Seven real pairs among 28: every one is kept, nothing else.
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, size=(3000, 8))
    real = [(0, 1), (0, 7), (1, 2), (2, 3), (3, 4), (4, 5), (6, 7)]
    y = sum(x[:, a] * x[:, b] for a, b in real) + 0.1 * rng.normal(size=3000)
    assert sorted(M.ExplainableBoostingRegressor().fit(x, y).pairs_) == real


@pytest.mark.parametrize("family", ADDITIVE)
def test_monotone_shapes(family):
    rng = np.random.default_rng(2)
    x = rng.uniform(-1, 1, size=(2000, 3))
    y = np.sin(4 * x[:, 0]) + np.cos(4 * x[:, 1]) + x[:, 2]
    est = getattr(M, family + "Regressor")(mono_increasing_list=["a"], mono_decreasing_list=[1],
                                          feature_names=["a", "b", "c"]).fit(x, y)
    assert np.all(np.diff(est.shapes_[0]) >= -1e-12) and np.all(np.diff(est.shapes_[1]) <= 1e-12)
    assert np.any(np.diff(est.shapes_[2]) > 0)
    with pytest.raises(ValueError, match=r"mono_increasing_list: 'z' is not a feature; the features are \['a', 'b', 'c'\]"):
        getattr(M, family + "Regressor")(mono_increasing_list=["z"], feature_names=["a", "b", "c"]).fit(x, y)
    with pytest.raises(ValueError, match="both monotonicity lists"):
        getattr(M, family + "Regressor")(mono_increasing_list=[0], mono_decreasing_list=["X0"]).fit(x, y)


def test_glm_one_hot_categories(classes):
    x, y = classes
    plain = M.GLMClassifier().fit(x, y)
    assert plain.coef_.shape == (3,) and plain.feature_hier_ == [0, 1, 2]
    hot = M.GLMClassifier(categorical_features=[2]).fit(x, y)
    assert hot.coef_.shape == (5,) and hot.feature_hier_ == [0, 1, 2, 2, 2]
    np.testing.assert_array_equal(hot.categories_[2], [0.0, 1.0, 2.0])
    assert np.mean(hot.predict(x) == y) >= np.mean(plain.predict(x) == y)
    reg = M.GLMRegressor(categorical_features=[2]).fit(x, x[:, 0] + (x[:, 2] == 1))
    np.testing.assert_allclose(reg.coef_[[0, 1]], [1.0, 0.0], atol=1e-9)
    with pytest.raises(ValueError, match="categorical_features: position 7"):
        M.GLMRegressor(categorical_features=[7]).fit(x, y)


def test_tree_keeps_its_nodes(regression):
    x, y = regression
    tree = M.OxDecisionTreeRegressor().fit(x, y)
    assert tree.tree_.node_count == 15 and tree.tree_.max_depth == 3
    assert M.OxDecisionTreeRegressor(max_depth=1).fit(x, y).tree_.node_count == 3
    np.testing.assert_array_equal(tree.apply(x[:5]), tree.estimator_.apply(x[:5]))


def test_relu_network_weights_in_the_units_of_x(regression, classes):
    x, y = regression
    net = M.ReluDNNRegressor(hidden_layer_sizes=[8], max_epochs=5).fit(x, y)
    h = np.maximum(x @ net.coefs_[0] + net.intercepts_[0], 0)
    np.testing.assert_allclose((h @ net.coefs_[1] + net.intercepts_[1]).ravel(), net.predict(x), rtol=1e-12)
    sparse = M.ReluDNNRegressor(hidden_layer_sizes=[8], max_epochs=5, l1_reg=10.0, learning_rate=0.01).fit(x, y)
    assert np.mean(sparse.estimator_.coefs_[0] == 0) > np.mean(net.estimator_.coefs_[0] == 0)
    xc, yc = classes
    clf = M.ReluDNNClassifier(max_epochs=5).fit(xc, yc)
    np.testing.assert_allclose(clf.predict_proba(xc)[:, 1], 1 / (1 + np.exp(-clf.decision_function(xc))), rtol=1e-12)


@pytest.mark.parametrize("call, error, text", [
    (lambda: M.GAMRegressor().fit(np.array([[1.0], [np.nan]]), [1.0, 2.0]), ValueError, "NaN or inf in column 0"),
    (lambda: M.GLMRegressor().fit(np.ones(3), [1.0, 2.0, 3.0]), ValueError, "two-dimensional"),
    (lambda: M.OxDecisionTreeRegressor().fit(np.ones((3, 1)), [1.0, 2.0]), ValueError, "y has 2 values; x has 3"),
    (lambda: M.GAMRegressor().predict(np.ones((3, 1))), ValueError, "GAMRegressor is not fitted"),
    (lambda: M.ReluDNNRegressor().predict(np.ones((3, 1))), ValueError, "not fitted"),
    (lambda: M.GAMClassifier().fit(np.ones((3, 1)), [0, 1, 2]), ValueError, "two classes, got 3"),
    (lambda: M.GLMClassifier().fit(np.ones((3, 1)), [1, 1, 1]), ValueError, "at least two classes"),
    (lambda: M.GAMRegressor(max_bins=1).fit(np.ones((3, 1)), [1.0, 2.0, 3.0]), ValueError, "max_bins"),
    (lambda: M.GAMRegressor().fit(np.array([["a"], ["b"]], dtype=object), [1.0, 2.0]), ValueError, "numbers"),
    (lambda: M.ReluDNNRegressor(hidden_layer_sizes=[]).fit(np.ones((3, 1)), [1.0, 2.0, 3.0]), ValueError, "layer"),
])
def test_bad_input(call, error, text):
    with pytest.raises(error, match=text):
        call()


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(200, 3))
    return x, x[:, 0] + x[:, 1] ** 2


def edited(est, **attrs):
    for k, v in attrs.items():
        setattr(est, k, v)
    return est


# Fitted attributes a user edited into a shape the model cannot use: a clear ValueError,
# never a crash of the interpreter or pybind11's internal error.
@pytest.mark.parametrize("make, call, text", [
    (lambda x, y: edited(M.ReluDNNRegressor(hidden_layer_sizes=[4], max_epochs=1).fit(x, y), coefs_=[], intercepts_=[]),
     lambda est, x: M.LocalLinearModels(est, x), "coefs_ is empty"),
    (lambda x, y: edited(M.ReluDNNRegressor(hidden_layer_sizes=[4], max_epochs=1).fit(x, y), coefs_=[], intercepts_=[]),
     lambda est, x: est.predict(x), "coefs_ is empty"),
    (lambda x, y: edited(M.ReluDNNRegressor(hidden_layer_sizes=[4], max_epochs=1).fit(x, y), intercepts_=[]),
     lambda est, x: est.local_linear_models(x), "intercepts_ has 0"),
    (lambda x, y: edited(M.ReluDNNRegressor(hidden_layer_sizes=[4], max_epochs=1).fit(x, y), coefs_=[np.ones(3), np.ones(4)]),
     lambda est, x: est.predict(x), "layer 0 of coefs_"),
    (lambda x, y: M.GAMRegressor(max_rounds=2).fit(x, y),
     lambda est, x: edited(est, cuts_=["abc", *est.cuts_[1:]]).predict(x), "cuts_ of feature 0 must hold numbers"),
    (lambda x, y: M.GAMRegressor(max_rounds=2).fit(x, y),
     lambda est, x: edited(est, cuts_=est.cuts_[:2]).predict(x), "cuts_ has 2 entries but shapes_ has 3"),
    (lambda x, y: M.ExplainableBoostingRegressor(max_rounds=2, interactions=1).fit(x, y),
     lambda est, x: edited(est, pairs_=[(0, 9)]).predict(x), "pairs_ entry 0 names a feature outside the 3"),
    (lambda x, y: M.ExplainableBoostingRegressor(max_rounds=2, interactions=1).fit(x, y),
     lambda est, x: edited(est, pair_shapes_=[]).term_contributions(x), "one entry per pair term"),
])
def test_edited_fitted_attributes_are_refused(small, make, call, text):
    x, y = small
    est = make(x, y)
    with pytest.raises(ValueError, match=text):
        call(est, x)


@pytest.mark.parametrize("family", ADDITIVE)
@pytest.mark.parametrize("rate", [float("inf"), float("nan"), 0.0, -0.1])
def test_step_sizes_must_be_finite_and_positive(small, family, rate):
    x, y = small
    key = "learning_rates" if family == "GAMINet" else "learning_rate"
    for task in ("Regressor", "Classifier"):
        est = getattr(M, family + task)(**{key: [rate, 0.02] if family == "GAMINet" else rate})
        with pytest.raises(ValueError, match=key + " must be a finite positive number"):
            est.fit(x, y if task == "Regressor" else y > 1)
        assert not hasattr(est, "shapes_") and not hasattr(est, "classes_")
    with pytest.raises(ValueError, match="learning_rate must be a finite positive number"):
        M.ReluDNNRegressor(learning_rate=rate).fit(x, y)


@pytest.mark.parametrize("key", FAMILIES)
def test_a_text_column_is_named(key):
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [0.5, 0.1, 0.2, 0.3], "c": [1, 2, 3, 4],
                          "region": ["n", "s", "n", "s"]})
    with pytest.raises(ValueError, match=r"x column 3 \('region'\) holds text; code it first"):
        M.model_classes[key]["Regression"]().fit(frame, [1.0, 2.0, 3.0, 4.0])
    # Numbers stored as objects are numbers; a NaN is named like a text column.
    est = M.GAMRegressor(max_rounds=2).fit(frame.drop(columns="region").astype(object), [1.0, 2.0, 3.0, 4.0])
    assert est.n_features_in_ == 3
    with pytest.raises(ValueError, match=r"NaN or inf in column 1 \('b'\)"):
        est.predict(frame.drop(columns="region").assign(b=np.nan))


def test_predict_checks_the_feature_count(regression):
    x, y = regression
    for cls in (M.GAMRegressor, M.GLMRegressor, M.OxDecisionTreeRegressor):
        est = cls().fit(x, y)
        with pytest.raises(ValueError, match="x has 3 features; the model was fitted on 10"):
            est.predict(x[:, :3])


def test_classes_read_as_python_classes(regression):
    import pickle
    x, y = regression
    assert M.GAMRegressor.fit.__qualname__ == "GAMRegressor.fit" and M.GAMRegressor.__module__ == "orvex.models"
    assert str(inspect.signature(M.ReluDNNRegressor.local_linear_models)) == "(self, x, feature_names=None)"
    for cls in (M.ExplainableBoostingRegressor, M.GLMRegressor, M.OxDecisionTreeRegressor):
        est = cls().fit(x, y)
        back = pickle.loads(pickle.dumps(est))
        np.testing.assert_array_equal(back.predict(x), est.predict(x))
    assert "interactions=3" in repr(M.ExplainableBoostingRegressor(interactions=3))


@pytest.fixture(scope="module")
def friedman():
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=3000, n_features=6, noise=1.0, random_state=0)
    xt, yt = make_friedman1(n_samples=5000, n_features=6, noise=1.0, random_state=1)
    return x, y, xt, yt, np.median(y)


# Held-out R2 and AUC floors on Friedman #1 (3000 rows; the noise caps R2 near 0.96, main
# effects alone near 0.89): fits that stop at a fixed round count without held-out rows
# fall short of each, and so do main effects from best cuts, coarse pair bins,
# lightly penalised splines and a classifier's pair steps from best cuts (0.9831 AUC).
@pytest.mark.parametrize("family, settings, r2, auc", [
    ("ExplainableBoosting", {}, 0.955, 0.985),
    ("ExplainableBoosting", {"interactions": 0}, 0.882, 0.966),
    ("GAMINet", {}, 0.955, 0.981),
    ("GAM", {}, 0.883, 0.967),
])
def test_additive_accuracy_on_friedman(friedman, family, settings, r2, auc):
    from sklearn.metrics import r2_score, roc_auc_score
    x, y, xt, yt, cut = friedman
    reg = getattr(M, family + "Regressor")(**settings).fit(x, y)
    assert r2_score(yt, reg.predict(xt)) >= r2
    clf = getattr(M, family + "Classifier")(**settings).fit(x, y > cut)
    assert roc_auc_score(yt > cut, clf.predict_proba(xt)[:, 1]) >= auc


def test_gaminet_is_a_model_of_its_own_and_random_state_counts(friedman):
    x, y, xt, _, _ = friedman
    ebm = M.ExplainableBoostingRegressor(interactions=3).fit(x, y)
    net = M.GAMINetRegressor(interact_num=3).fit(x, y)
    assert ebm.pairs_[0] == net.pairs_[0] == (0, 1) and np.abs(ebm.predict(xt) - net.predict(xt)).mean() > 0.05
    # Spline steps make smooth main effects; tree steps make jumps.
    rough = lambda s: np.abs(np.diff(s, 2)).max() / np.ptp(s)  # noqa: E731
    assert max(rough(s) for s in net.shapes_) < 0.05 < max(rough(s) for s in ebm.shapes_)
    again = M.ExplainableBoostingRegressor(interactions=3).fit(x, y)
    np.testing.assert_array_equal(again.predict(xt), ebm.predict(xt))
    other = M.ExplainableBoostingRegressor(interactions=3, random_state=7).fit(x, y)
    assert not np.array_equal(other.predict(xt), ebm.predict(xt))
    assert np.abs(other.predict(xt) - ebm.predict(xt)).mean() < 0.15


def monotone_runs(shape):
    """The pieces of a shape that rise or fall throughout: its steps up and down."""
    d = np.sign(np.diff(shape))
    d = d[d != 0]
    return 1 + int(np.sum(d[1:] != d[:-1]))


@pytest.fixture(scope="module")
def wiggly():
    rng = np.random.default_rng(4)
    x = rng.uniform(-1, 1, size=(3000, 3))
    return x, np.sin(6 * x[:, 0]) + 2 * x[:, 1] * x[:, 2] + 0.1 * rng.normal(size=3000)


# The subnetwork sizes are GAMINet's capacity: the main-effect sizes sum to the spline
# segments of each shape, the interaction sizes to the bins per feature of a pair surface.
@pytest.mark.parametrize("small, large", [
    ({"subnet_size_main_effect": [2]}, {"subnet_size_main_effect": [20]}),
    ({"subnet_size_main_effect": [4]}, {"subnet_size_main_effect": [40, 40]}),
    ({"subnet_size_interaction": [3]}, {"subnet_size_interaction": [10, 10]}),
    ({"subnet_size_interaction": [5, 3]}, {"subnet_size_interaction": [100, 100]}),
])
def test_gaminet_subnet_sizes_set_the_capacity(wiggly, small, large):
    x, y = wiggly
    fits = [M.GAMINetRegressor(interact_num=1, **s).fit(x, y) for s in (small, large)]
    assert not np.allclose(fits[0].predict(x), fits[1].predict(x))
    for lo, hi in zip(fits[0].shapes_, fits[1].shapes_):
        assert monotone_runs(hi) >= monotone_runs(lo)
    (a,), (b,) = fits[0].pair_shapes_, fits[1].pair_shapes_
    assert np.unique(b).size >= np.unique(a).size
    if "subnet_size_interaction" in small:
        side = [min(sum(s["subnet_size_interaction"]), 32) for s in (small, large)]  # max_interaction_bins bounds it
        assert a.shape == (side[0], side[0]) and b.shape == (side[1], side[1])
    else:
        assert monotone_runs(fits[0].shapes_[0]) < monotone_runs(fits[1].shapes_[0])
    # The classifier twin reads them alike.
    clf = [M.GAMINetClassifier(interact_num=1, **s).fit(x, y > 0) for s in (small, large)]
    assert not np.allclose(clf[0].decision_function(x), clf[1].decision_function(x))


# Sizes near 2**63 once wrapped their sum: each setting caps at 65535, as a single 65535 does.
@pytest.mark.parametrize("name", ["subnet_size_main_effect", "subnet_size_interaction"])
@pytest.mark.parametrize("sizes", [[1, 2**63 - 1], [2**63 - 1, 2**63 - 1], [2**62, 2**62, 2**62]])
def test_gaminet_huge_subnet_sizes_sum_without_overflow(small, name, sizes):
    x, y = small
    fit = [M.GAMINetRegressor(interact_num=1, max_epochs=[5, 5], **{name: s}).fit(x, y) for s in (sizes, [65535])]
    np.testing.assert_array_equal(fit[0].predict(x), fit[1].predict(x))


@pytest.mark.parametrize("name", ["subnet_size_main_effect", "subnet_size_interaction"])
@pytest.mark.parametrize("value", [[], [0], [2.5], "20", None, [True]])
def test_gaminet_subnet_sizes_are_lists_of_positive_integers(small, name, value):
    x, y = small
    with pytest.raises(ValueError, match=f"^{name} must be a non-empty list of positive integers, got"):
        M.GAMINetRegressor(**{name: value}).fit(x, y)


def test_gaminet_forms_offer_the_sizes_as_settings():
    from orvex.workflow.experiment import training_forms
    form = training_forms()[2]["gaminet"]
    assert form["subnet_size_main_effect"][2] == "Main-effect subnets"
    assert form["subnet_size_interaction"][2] == "Interaction subnets"
    assert "unused" not in M.GAMINetRegressor.__doc__ and "spline" in M.GAMINetRegressor.__doc__


@pytest.mark.parametrize("name", ["GLMClassifier", "ReluDNNClassifier"])
def test_decision_function_shape_is_the_documented_one(name):
    # The docstring used to promise shape (n,) whatever the classes; three classes give (n, 3).
    cls = getattr(M, name)
    doc = cls.decision_function.__doc__
    assert "numpy.ndarray of shape (n,) or (n, k)" in doc
    assert "Shape (n,) for a regressor and for a classifier of two classes" in doc
    assert "Shape (n, k) for a classifier of k > 2 classes" in doc
    rng = np.random.default_rng(1)
    x = rng.normal(size=(300, 3))
    three = np.array(["low", "mid", "high"])[np.digitize(x[:, 0], [-0.5, 0.5])]
    for y, shape in ((three, (300, 3)), (np.where(x[:, 1] > 0, "b", "a"), (300,))):
        est = cls(**FAST.get(name[:-10].lower(), {})).fit(x, y)
        out = est.decision_function(x)
        assert out.shape == shape
        proba = est.predict_proba(x)
        if out.ndim == 2:  # one column per class of classes_, softmax gives the probabilities
            e = np.exp(out - out.max(axis=1, keepdims=True))
            np.testing.assert_allclose(e / e.sum(axis=1, keepdims=True), proba, rtol=1e-6, atol=1e-9)
        else:  # the log-odds of classes_[1]
            np.testing.assert_allclose(1 / (1 + np.exp(-out)), proba[:, 1], rtol=1e-6, atol=1e-9)
