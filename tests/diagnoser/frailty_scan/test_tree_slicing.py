"""TreeSlicing and EnsembleTreeSlicing of orvex.diagnoser.frailty_scan."""
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.linear_model import LinearRegression, LogisticRegression

from orvex.diagnoser import frailty_scan as fs

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

INF = np.inf


# --------------------------------------------------------------------------- helpers


def ordered(obj):
    """Dicts as lists of (key, value) pairs, so key order takes part in comparisons."""
    if isinstance(obj, dict):
        return [(k, ordered(v)) for k, v in obj.items()]
    if isinstance(obj, (list, tuple)):
        return [ordered(v) for v in obj]
    if isinstance(obj, np.ndarray):
        return ordered(obj.tolist())
    if isinstance(obj, (float, np.floating)) and np.isnan(obj):
        return "nan"
    return obj


def assert_rules_close(got, want):
    """Same rules; leaf values may differ in the last bits (the tree sums in its own order)."""
    assert [ordered(r["splits"]) for r in got] == [ordered(r["splits"]) for r in want]
    assert [r.get("counts") for r in got] == [r.get("counts") for r in want]
    np.testing.assert_allclose([r["values"] for r in got], [r["values"] for r in want], rtol=1e-12)


def ref_walk(get, start, rule, with_counts):
    """The depth-first leaf walk written out plainly."""
    feature = int(get("feature", start))
    if feature == -2:
        out = {"splits": rule, "values": float(np.ravel(get("value", start))[0])}
        if with_counts:
            out["counts"] = int(np.ravel(get("n_node_samples", start))[0])
        yield out
        return
    key, t = "f%d" % feature, float(get("threshold", start))
    left = {k: dict(v) for k, v in rule.items()}
    if key not in left:
        left[key] = {"ub": t, "lb": -INF}
    else:
        left[key]["ub"] = min(t, left[key]["ub"])
    yield from ref_walk(get, int(get("children_left", start)), left, with_counts)
    right = {k: dict(v) for k, v in rule.items()}
    if key not in right:
        right[key] = {"lb": t, "ub": INF}
    else:
        right[key]["lb"] = max(t, right[key]["lb"])
    yield from ref_walk(get, int(get("children_right", start)), right, with_counts)


def ref_sklearn_rules(tree_):
    return list(ref_walk(lambda c, i: getattr(tree_, c)[i], 0, {}, True))


def ref_extract(booster):
    df = booster.get_booster().trees_to_dataframe()
    keep = pd.unique(df.loc[(df.Feature == "Leaf") & (df.Node != 0), "Tree"])
    rules = []
    for t in keep:
        sub = df[df.Tree == t].reset_index(drop=True)
        pos = {i: k for k, i in enumerate(sub.ID)}
        cols = {
            "feature": [-2 if f == "Leaf" else int(f[1:]) for f in sub.Feature],
            "threshold": sub.Split.tolist(),
            "value": sub.Gain.tolist(),
            "children_left": [pos.get(y, -2) for y in sub.Yes],
            "children_right": [pos.get(n, -2) for n in sub.No],
        }
        rules += list(ref_walk(lambda c, i: cols[c][i], 0, {}, False))
    return rules


def ref_effects(all_rules):
    keys = [list(r["splits"]) for r in all_rules]
    order = max(len(k) for k in keys)
    rows = np.sort(np.vstack([k + ["none"] * (order - len(k)) for k in keys]), axis=1)
    uniq, inv = np.unique(rows, axis=0, return_inverse=True)
    inv = np.ravel(inv)
    out = {}
    for p, row in enumerate(uniq):
        dim = int(np.sum(row != "none"))
        fkeys = [str(k) for k in row[:dim]]
        members = np.where(inv == p)[0]
        edges, pos = [], []
        for k in fkeys:
            b = pd.DataFrame([all_rules[i]["splits"][k] for i in members])[["lb", "ub"]].values.astype(np.float32)
            e = np.unique(np.hstack([b.ravel(), np.inf, -np.inf]))
            edges.append(e)
            pos.append(np.searchsorted(e, b))
        table = np.zeros([len(e) - 1 for e in edges])
        for m, i in enumerate(members):
            table[np.ix_(*[np.arange(pos[j][m, 0], pos[j][m, 1]) for j in range(dim)])] += all_rules[i]["values"]
        out[" x ".join(fkeys)] = ([int(k[1:]) for k in fkeys], table, edges)
    return out


def ref_cells(x, scores, e, g=None):
    idx1 = np.digitize(x[:, 0], e[1:-1])
    rules = []
    if g is None:
        for k in range(len(e) - 1):
            loc = np.where(idx1 == k)[0]
            mean = scores[loc].mean() if len(loc) else np.nan
            rules.append({"splits": {"f0": {"lb": e[k], "ub": e[k + 1]}}, "values": mean, "counts": len(loc)})
        return rules
    idx2 = np.digitize(x[:, 1], g[1:-1])
    for i in range(len(e) - 1):
        for j in range(len(g) - 1):
            loc = np.where((idx1 == i) & (idx2 == j))[0]
            rules.append({
                "splits": {"f0": {"lb": e[i], "ub": e[i + 1]}, "f1": {"lb": g[j], "ub": g[j + 1]}},
                "values": scores[loc].mean() if len(loc) else 0,
                "counts": len(loc),
            })
    return rules


def node_table(feature, threshold, left, right, value, counts=None):
    d = {"value": value, "feature": feature, "threshold": threshold, "children_left": left, "children_right": right}
    if counts is not None:
        d["n_node_samples"] = counts
    return pd.DataFrame(d)


# Root splits f0 at 2.5; its left child splits f0 at 1.0, its right child f1 at 0.3.
SAMPLE_TREE = dict(
    feature=[0, 0, 1, -2, -2, -2, -2],
    threshold=[2.5, 1.0, 0.3, -2, -2, -2, -2],
    left=[1, 3, 5, -1, -1, -1, -1],
    right=[2, 4, 6, -1, -1, -1, -1],
    value=[0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 4.0],
    counts=[100, 60, 40, 30, 30, 20, 20],
)
SAMPLE_SPLITS = [
    {"f0": {"ub": 1.0, "lb": -INF}},
    {"f0": {"ub": 2.5, "lb": 1.0}},
    {"f0": {"lb": 2.5, "ub": INF}, "f1": {"ub": 0.3, "lb": -INF}},
    {"f0": {"lb": 2.5, "ub": INF}, "f1": {"lb": 0.3, "ub": INF}},
]


@pytest.fixture(scope="module")
def reg_data():
    rng = np.random.default_rng(0)
    x = rng.uniform(-2, 2, size=(1500, 4))
    noise = np.where((x[:, 1] > 0.8) & (x[:, 2] < 0), rng.normal(scale=3, size=1500), rng.normal(scale=0.3, size=1500))
    y = x[:, 0] - x[:, 2] + noise
    model = LinearRegression().fit(x, y)
    return x, y, model


@pytest.fixture(scope="module")
def clf_data():
    rng = np.random.default_rng(1)
    x = rng.uniform(-2, 2, size=(1500, 3))
    y = (x[:, 0] > 0).astype(int)
    flip = (x[:, 1] > 1) & (rng.uniform(size=1500) < 0.5)
    y = np.where(flip, 1 - y, y)
    model = LogisticRegression().fit(x, y)
    return x, y, model


class Neither(BaseEstimator):
    def predict(self, x):
        return np.zeros(len(x))


SCORE_CONFIG = {"score_name": "AE", "greater_is_better": False, "score_func": lambda a, b: np.abs(a - b)}


# --------------------------------------------------------------------------- classes


def test_classes_docstrings_and_method_order():
    assert fs.TreeSlicing.__bases__ == (fs.BaseSlicing,)
    assert fs.EnsembleTreeSlicing.__bases__ == (fs.BaseSlicing,)
    assert fs.TreeSlicing.__doc__.splitlines()[:5] == [
        "Tree based slicing for analyzing 1D or 2D features.", "", "Example", "----------",
        "clf = TreeSlicing(estimator=estimator)"]
    assert fs.EnsembleTreeSlicing.__doc__.splitlines()[:5] == [
        "Ensemble tree based slicing for analyzing 1D or 2D features.", "", "Example", "----------",
        "clf = EnsembleTreeSlicing(estimator=estimator)"]
    for cls in (fs.TreeSlicing, fs.EnsembleTreeSlicing):
        # The example of use ends as written; the reference sections follow it after a blank line.
        lines = cls.__doc__.splitlines()
        example = lines[4:lines.index("", 4)]
        assert example[-2:] == ["clf.global_visualize()", "clf.local_visualize(region_id=0)"]
    assert [k for k in vars(fs.TreeSlicing) if callable(vars(fs.TreeSlicing)[k])] == [
        "__init__", "_dfs", "_fit", "visualize_tree"]
    assert [k for k in vars(fs.EnsembleTreeSlicing) if callable(vars(fs.EnsembleTreeSlicing)[k])] == [
        "__init__", "predict_func_table", "get_predict_func", "dfs", "extract_rules",
        "transform_rules_to_effects", "combine_rules", "_fit"]
    assert str(inspect.signature(fs.TreeSlicing)) == (
        "(estimator, feature_names=None, threshold_ratio=1.3, threshold=None, max_depth=3, min_support=30, "
        "n_bins=10, score_config=None)")
    assert str(inspect.signature(fs.EnsembleTreeSlicing)) == (
        "(estimator, feature_names=None, threshold_ratio=1.3, threshold=None, n_estimators=30, min_support=30, "
        "n_bins=10, score_config=None, random_state=0)")
    assert str(inspect.signature(fs.TreeSlicing.visualize_tree)) == "(self, figsize=(14, 6))"
    assert str(inspect.signature(fs.EnsembleTreeSlicing.predict_func_table)) == (
        "(self, inputs, fidx, split_unique_list, value_table, right_inclusive=False)")


class WrongAtThree(ClassifierMixin, BaseEstimator):
    """A classifier right everywhere but at the level 3 of its first column."""

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict(self, x):
        return (np.asarray(x)[:, 0] >= 4).astype(int)


def test_tree_slicing_gives_one_table_for_one_input():
    # Two copies of one column: every split on one ties with the same split on the other, and
    # accuracy scores tie often; unseeded, twelve fits gave four different tables.
    rng = np.random.default_rng(0)
    a = rng.integers(0, 6, 600).astype(float)
    x = np.column_stack([a, a, rng.normal(size=600)])
    y = (a >= 3).astype(int)
    model = WrongAtThree().fit(x, y)
    tables = {fs.TreeSlicing(model, min_support=20).fit(x[:300], y[:300], x[300:], y[300:], ["X0", "X1"]).to_csv()
              for _ in range(12)}
    assert len(tables) == 1
    assert fs.TreeSlicing(model).tree_estimator.get_params()["random_state"] == 0


def test_tree_constructor(reg_data, clf_data):
    s = fs.TreeSlicing(reg_data[2], None, 1.3, None, 5)
    assert (s.max_depth, s.min_support, s.n_bins) == (5, 30, 10)
    assert type(s.tree_estimator).__name__ == "DecisionTreeRegressor"
    assert s.tree_estimator.get_params()["max_depth"] == 5
    assert s.tree_estimator.get_params()["min_samples_leaf"] == 30
    assert not hasattr(s.tree_estimator, "tree_")
    c = fs.TreeSlicing(clf_data[2], min_support=12)
    assert type(c.tree_estimator).__name__ == "DecisionTreeClassifier"
    assert c.tree_estimator.get_params()["min_samples_leaf"] == 12
    assert c.threshold_ratio == 1 / 1.3 and c.score_name == "ACC"
    # Neither a regressor nor a classifier: no tree, and fitting fails on it.
    n = fs.TreeSlicing(Neither(), score_config=SCORE_CONFIG)
    assert not hasattr(n, "tree_estimator")
    x = np.arange(20.0).reshape(10, 2)
    with pytest.raises(AttributeError, match="tree_estimator"):
        n.fit(x, np.zeros(10), x, np.zeros(10), ["X0"])
    with pytest.raises(AttributeError):
        n.visualize_tree()


def test_ensemble_constructor(reg_data, clf_data):
    e = fs.EnsembleTreeSlicing(reg_data[2])
    p = e.tree_estimator.get_params()
    assert type(e.tree_estimator).__name__ == "XGBRegressor"
    assert (p["n_estimators"], p["max_depth"], p["random_state"], p["learning_rate"]) == (30, 2, 0, None)
    c = fs.EnsembleTreeSlicing(clf_data[2], n_estimators=7, random_state=3)
    p = c.tree_estimator.get_params()
    assert type(c.tree_estimator).__name__ == "XGBClassifier"
    assert (p["n_estimators"], p["max_depth"], p["random_state"], p["eval_metric"]) == (7, 2, 3, "logloss")
    assert (c.n_estimators, c.random_state) == (7, 3)
    with pytest.raises(Exception):
        c.tree_estimator.get_booster()  # nothing fitted at construction
    n = fs.EnsembleTreeSlicing(Neither(), score_config=SCORE_CONFIG)
    assert not hasattr(n, "tree_estimator")
    x = np.arange(20.0).reshape(10, 2)
    with pytest.raises(AttributeError, match="tree_estimator"):
        n.fit(x, np.zeros(10), x, np.zeros(10), ["X0"])


# --------------------------------------------------------------------------- tree walk


@pytest.mark.parametrize("walk", ["_dfs", "dfs"])
def test_walk_of_a_node_table(reg_data, walk):
    t = SAMPLE_TREE
    table = node_table(t["feature"], t["threshold"], t["left"], t["right"], t["value"], t["counts"])
    cls = fs.TreeSlicing if walk == "_dfs" else fs.EnsembleTreeSlicing
    s = cls(reg_data[2])
    it = getattr(s, walk)(table, 0, {})
    assert iter(it) is it
    rules = list(it)
    assert ordered([r["splits"] for r in rules]) == ordered(SAMPLE_SPLITS)
    assert [r["values"] for r in rules] == [1.0, 2.0, 3.0, 4.0]
    if walk == "_dfs":
        assert [list(r) for r in rules] == [["splits", "values", "counts"]] * 4
        assert [r["counts"] for r in rules] == [30, 30, 20, 20]
    else:
        assert [list(r) for r in rules] == [["splits", "values"]] * 4
    # Every rule owns its dicts.
    rules[2]["splits"]["f0"]["lb"] = 99
    assert rules[3]["splits"]["f0"]["lb"] == 2.5
    # A start node that is a leaf yields the given dict itself.
    seed = {"f0": {"lb": 0, "ub": 1}}
    (leaf,) = list(getattr(s, walk)(table, 4, seed))
    assert leaf["splits"] is seed
    # Seeded bounds are copied as they stand (keys, order, values and their types) and
    # only the bounds that a split tightens change; the seed itself is left alone.
    seed = {"f0": {"ub": 2, "lb": 0, "tag": "x"}, "zz": {"lb": 1, "ub": 5}}
    sub = list(getattr(s, walk)(table, 0, seed))
    get = lambda c, i: table[c][i]
    want = list(ref_walk(get, 0, {k: dict(v) for k, v in seed.items()}, walk == "_dfs"))
    typed = lambda rs: [[(k, [(b, v, type(v)) for b, v in d.items()]) for k, d in r["splits"].items()] for r in rs]
    assert typed(sub) == typed(want)
    assert seed == {"f0": {"ub": 2, "lb": 0, "tag": "x"}, "zz": {"lb": 1, "ub": 5}}
    sub[0]["splits"]["zz"]["lb"] = 99
    assert sub[1]["splits"]["zz"]["lb"] == 1 and seed["zz"]["lb"] == 1


def test_walk_rejects_broken_tables(reg_data):
    s = fs.TreeSlicing(reg_data[2])
    t = SAMPLE_TREE
    bad = node_table(t["feature"], t["threshold"], [1, 9, 5, -1, -1, -1, -1], t["right"], t["value"], t["counts"])
    with pytest.raises(IndexError):
        list(s._dfs(bad, 0, {}))
    cyc = node_table(t["feature"], t["threshold"], [1, 0, 5, -1, -1, -1, -1], t["right"], t["value"], t["counts"])
    with pytest.raises(ValueError):
        list(s._dfs(cyc, 0, {}))
    with pytest.raises(IndexError):
        list(s._dfs(node_table(t["feature"], t["threshold"], t["left"], t["right"], t["value"], t["counts"]), 7, {}))


def test_walk_of_a_fitted_sklearn_tree(reg_data):
    from sklearn.tree import DecisionTreeRegressor

    x, y, _ = reg_data
    tree = DecisionTreeRegressor(max_depth=4, min_samples_leaf=20).fit(x[:, :2], y)
    s = fs.TreeSlicing(reg_data[2])
    assert ordered(list(s._dfs(tree.tree_, 0, {}))) == ordered(ref_sklearn_rules(tree.tree_))


# --------------------------------------------------------------------------- TreeSlicing._fit


def test_tree_fit_regression_two_features(reg_data):
    x, y, model = reg_data
    s = fs.TreeSlicing(model)
    table = s.fit(x, y, x, y, fnames=["X2", "X1"])
    assert s.fidx == [2, 1]
    assert s.feature_names == ["X0", "X1", "X2", "X3"]
    scores = (y - model.predict(x)) ** 2
    assert s.threshold == pytest.approx(1.3 * scores.mean(), rel=1e-12)
    # The tree saw column 2 first: its feature 0 is "f0".
    assert s.tree_estimator.n_features_in_ == 2
    assert ordered(s.rule_list) == ordered(ref_sklearn_rules(s.tree_estimator.tree_))
    # Weak leaves, clipped to the data's range, with f0 -> lb1/ub1 and f1 -> lb2/ub2.
    lo, hi = x.min(axis=0), x.max(axis=0)
    expect = []
    for r in s.rule_list:
        if -r["values"] <= -s.threshold:
            sp = r["splits"]
            b = [sp.get("f%d" % k, {"lb": -INF, "ub": INF}) for k in range(2)]
            expect.append({"lb1": max(b[0]["lb"], lo[2]), "lb2": max(b[1]["lb"], lo[1]),
                           "ub1": min(b[0]["ub"], hi[2]), "ub2": min(b[1]["ub"], hi[1])})
    assert expect and ordered(s.weak_region) == ordered(expect)
    assert isinstance(table, pd.DataFrame)
    assert list(table.columns[:4]) == ["[X2", "X2)", "[X1", "X1)"]
    rec = s.diagnose_weakspot()
    assert rec["rule_list"] is s.rule_list and rec["fidx"] == [2, 1]


def test_tree_fit_names_thresholds_and_errors(reg_data):
    x, y, model = reg_data
    s = fs.TreeSlicing(model, threshold=0.5)
    s.fit(x, y, x, y, ["X1", "X1"])
    assert s.fidx == [1] and s.tree_estimator.n_features_in_ == 1
    assert s.threshold == 0.5
    assert all(set(r["splits"]) <= {"f0"} for r in s.rule_list)
    rules, weak = s.rule_list, s.weak_region
    for bad in (["X0", "X1", "X2"], []):
        with pytest.raises(ValueError, match=r"^Only Support at most two slicing features\.$"):
            s.fit(x, y, x, y, bad)
        assert s.rule_list is rules and s.weak_region is weak
    with pytest.raises(ValueError):
        s.fit(x, y, x, y, ["nope"])
    assert s.rule_list is rules and s.fidx == []
    # The first fit's threshold stays for later fits.
    t = fs.TreeSlicing(model)
    t.fit(x, y, x, y, ["X0"])
    first = t.threshold
    t.fit(x[:700], y[:700], x[:700], y[:700], ["X1"])
    assert t.threshold == first


def test_tree_fit_single_leaf(reg_data):
    x, y, model = reg_data
    s = fs.TreeSlicing(model)
    s.fit(x[:50], y[:50], x[:50], y[:50], ["X0", "X1"])  # fewer than 2 * min_support rows
    scores = (y[:50] - model.predict(x[:50])) ** 2
    assert len(s.rule_list) == 1
    assert s.rule_list[0]["splits"] == {} and s.rule_list[0]["counts"] == 50
    assert s.rule_list[0]["values"] == pytest.approx(scores.mean(), rel=1e-12)
    # A single leaf spans the full range when it is weak (a fixed threshold above its mean).
    w = fs.TreeSlicing(model, threshold=0.0)
    w.fit(x[:50], y[:50], x[:50], y[:50], ["X0", "X1"])
    lo, hi = x[:50].min(axis=0), x[:50].max(axis=0)
    assert w.weak_region == [{"lb1": lo[0], "lb2": lo[1], "ub1": hi[0], "ub2": hi[1]}]


def test_tree_fit_classifier_leaf_accuracy(clf_data):
    x, y, model = clf_data
    s = fs.TreeSlicing(model, min_support=50)
    s.fit(x, y, x, y, ["X1", "X0"])
    scores = (model.predict(x) == y).astype(int)
    leaves = s.tree_estimator.apply(x[:, [1, 0]])
    by_leaf = {leaf: scores[leaves == leaf] for leaf in np.unique(leaves)}
    got = sorted((r["counts"], round(r["values"], 12)) for r in s.rule_list)
    want = sorted((len(v), round(v.mean(), 12)) for v in by_leaf.values())
    assert got == want
    thr = s.threshold
    assert thr == pytest.approx(scores.mean() / 1.3)
    assert len(s.weak_region) == sum(r["values"] <= thr for r in s.rule_list) > 0


@pytest.mark.parametrize("cls", [fs.TreeSlicing, fs.EnsembleTreeSlicing])
@pytest.mark.parametrize("all_right", [True, False])
def test_classifier_on_equal_scores(clf_data, cls, all_right):
    """A model that scores every searched sample alike gives one cell of all samples, judged as usual."""
    x, _, model = clf_data
    y = model.predict(x) if all_right else 1 - model.predict(x)
    s = cls(model)
    out = s.fit(x, y, x, y, ["X0", "X1"])
    assert len(s.rule_list) == 1
    rule = s.rule_list[0]
    assert rule["counts"] == len(x) and rule["values"] == (1.0 if all_right else 0.0)
    if all_right:
        assert out == "No weak regions detected." and s.weak_region == []
    else:
        lo, hi = x.min(axis=0), x.max(axis=0)
        (region,) = s.weak_region
        assert (region["lb1"], region["ub1"], region["lb2"], region["ub2"]) == (lo[0], hi[0], lo[1], hi[1])
        assert isinstance(out, pd.DataFrame) and out["#Test"].tolist() == [len(x)]


# --------------------------------------------------------------------------- ensemble pipeline


@pytest.mark.parametrize("fnames", [["X1"], ["X2", "X1"]])
def test_ensemble_pipeline_matches_reference(reg_data, fnames):
    x, y, model = reg_data
    e = fs.EnsembleTreeSlicing(model, min_support=20)
    e.fit(x, y, x, y, fnames)
    scores = (y - model.predict(x)) ** 2
    cols = [int(f[1:]) for f in fnames]
    assert e.fidx == cols
    assert e.right_inclusive is False and e.split_calibration is True
    assert ordered(e.all_rules) == ordered(ref_extract(e.tree_estimator))

    ref = ref_effects(e.all_rules)
    got = {**e.main_effect, **e.interaction}
    assert list(e.main_effect) == [k for k in ref if " x " not in k]
    assert list(e.interaction) == [k for k in ref if " x " in k]
    assert e.max_effect_order == max(len(r["splits"]) for r in e.all_rules)
    for name, (fidx, table, edges) in ref.items():
        rec = got[name]
        assert list(rec) == ["fidx", "value_table", "split_unique_list", "predict_func"]
        assert rec["fidx"] == fidx
        np.testing.assert_allclose(rec["value_table"], table, rtol=1e-12, atol=1e-15)
        assert len(rec["split_unique_list"]) == len(edges)
        for a, b in zip(rec["split_unique_list"], edges):
            assert a.dtype == np.float64 and np.array_equal(a, b)
    assert all(len(n.split(" x ")) == 1 for n in e.main_effect)
    assert all(len(n.split(" x ")) == 2 for n in e.interaction)

    xs = x[:, cols]
    if len(cols) == 1:
        want = ref_cells(xs, scores, e.main_effect["f0"]["split_unique_list"][0])
    else:
        def axis(key, j):
            if key not in e.main_effect:
                return np.array([-INF, INF])
            parts = [e.main_effect[key]["split_unique_list"][0]]
            if "f0 x f1" in e.interaction:
                parts.append(e.interaction["f0 x f1"]["split_unique_list"][j])
            return np.unique(np.hstack(parts))
        want = ref_cells(xs, scores, axis("f0", 0), axis("f1", 1))
    assert ordered(e.rule_list) == ordered(want)
    assert sum(r["counts"] for r in e.rule_list) == len(x)

    lo, hi = xs.min(axis=0), xs.max(axis=0)
    expect = []
    for r in want:
        if -r["values"] <= -e.threshold and r["counts"] >= 20:
            reg = {}
            for k in range(len(cols)):
                b = r["splits"]["f%d" % k]
                reg["lb%d" % (k + 1)] = max(b["lb"], lo[k])
                reg["ub%d" % (k + 1)] = min(b["ub"], hi[k])
            for k in range(len(cols)):
                # a cell cut by a split at or below the largest value stays open there
                reg["ub%d_open" % (k + 1)] = bool(r["splits"]["f%d" % k]["ub"] <= hi[k])
            expect.append(reg)
    assert ordered(e.weak_region) == ordered(expect)


def test_ensemble_classifier_and_three_names(clf_data):
    x, y, model = clf_data
    e = fs.EnsembleTreeSlicing(model, n_estimators=10)
    e.fit(x, y, x, y, ["X1", "X0", "X2"])
    assert e.fidx == [1, 0, 2]
    assert e.tree_estimator.n_features_in_ == 2
    assert all(set(r["splits"]) == {"f0", "f1"} for r in e.rule_list)
    assert ordered(e.all_rules) == ordered(ref_extract(e.tree_estimator))


def test_ensemble_no_rules_resets_earlier_fit(reg_data):
    x, y, model = reg_data
    e = fs.EnsembleTreeSlicing(model)
    e.fit(x, y, x, y, ["X1", "X2"])
    assert e.rule_list and e.main_effect
    # A perfect model: every score is 0 and no tree splits.
    y_fit = model.predict(x)
    assert e.fit(x, y_fit, x, y_fit, ["X1"]) == "No weak regions detected."
    assert e.all_rules == [] and e.weak_region == []
    assert e.rule_list == [] and e.main_effect == {} and e.interaction == {}
    assert e.diagnose_weakspot()["rule_list"] == []


def test_ensemble_fit_errors(reg_data):
    x, y, model = reg_data
    e = fs.EnsembleTreeSlicing(model)
    with pytest.raises(ValueError):
        e.fit(x, y, x, y, ["X9"])
    assert not hasattr(e, "weak_region")
    with pytest.raises(IndexError):
        e.fit(x, y, x, y, [])
    assert e.weak_region == []


# --------------------------------------------------------------------------- effect tables


def test_predict_func_table_cells(reg_data):
    e = fs.EnsembleTreeSlicing(reg_data[2])
    edges = [np.array([-INF, 2.0, 5.0, INF])]
    table = np.array([10.0, 20.0, 30.0])
    inputs = np.array([[0.0, 2.0], [9.0, 5.0], [9.0, 1.0], [9.0, 7.0], [9.0, np.nan]])
    out = e.predict_func_table(inputs, [1], edges, table)
    assert out.shape == (5, 1)
    assert out.ravel().tolist() == [20.0, 30.0, 10.0, 30.0, 30.0]
    assert e.predict_func_table(inputs, [1], edges, table, True).ravel().tolist() == [10.0, 20.0, 10.0, 30.0, 30.0]
    # No inner edge: every row reads the one cell.
    assert e.predict_func_table(inputs[:1], [0], [np.array([-INF, INF])], np.array([7.0])).tolist() == [[7.0]]
    # Interaction: both columns binned independently.
    t2 = np.arange(6.0).reshape(3, 2)
    got = e.predict_func_table(inputs, [1, 0], [edges[0], np.array([-INF, 5.0, INF])], t2)
    assert got.ravel().tolist() == [2.0, 5.0, 1.0, 5.0, 5.0]
    with pytest.raises(IndexError):
        e.predict_func_table(np.zeros(3), [0], edges, table)
    with pytest.raises(IndexError):
        e.predict_func_table(inputs, [4], edges, table)


def test_get_predict_func_captures_the_record(reg_data):
    e = fs.EnsembleTreeSlicing(reg_data[2])
    rec = {"fidx": [0], "value_table": np.array([1.0, 2.0]), "split_unique_list": [np.array([-INF, 0.0, INF])]}
    f = e.get_predict_func(rec, False)
    rec["value_table"] = np.array([5.0, 6.0])  # replacing a key does not reach the function
    assert f(np.array([[-1.0], [0.0]])).ravel().tolist() == [1.0, 2.0]
    assert str(inspect.signature(f)) == "(inputs)"
    calls = []
    e.predict_func_table = lambda *a: calls.append(a) or "patched"
    assert f(np.zeros((1, 1))) == "patched" and calls[0][-1] is False
    with pytest.raises(KeyError):
        e.get_predict_func({"fidx": [0]})


def _with_rules(model, rules):
    e = fs.EnsembleTreeSlicing(model)
    e.all_rules = rules
    e.right_inclusive = False
    e.split_calibration = True
    return e


def test_effects_of_hand_made_rules(reg_data):
    a, b, c, d = 1.0, 2.0, 4.0, 8.0
    rules = [
        {"splits": {"f0": {"ub": 2.0, "lb": -INF}}, "values": a},
        {"splits": {"f0": {"lb": 2.0, "ub": INF}}, "values": b},
        {"splits": {"f0": {"ub": 5.0, "lb": -INF}}, "values": c},
        {"splits": {"f0": {"lb": 5.0, "ub": INF}}, "values": d},
        {"splits": {"f1": {"ub": 0.1, "lb": -INF}, "f0": {"lb": 1.0, "ub": INF}}, "values": 3.0},
        {"splits": {"f0": {"ub": 0.1, "lb": 0.1}}, "values": 100.0},  # covers no cell
    ]
    e = _with_rules(reg_data[2], rules)
    assert e.transform_rules_to_effects() is None
    assert list(e.interaction) == ["f0 x f1"] and list(e.main_effect) == ["f0"]
    main = e.main_effect["f0"]
    assert main["fidx"] == [0]
    assert main["split_unique_list"][0].tolist() == [-INF, np.float32(0.1), 2.0, 5.0, INF]
    assert main["value_table"].tolist() == [a + c, a + c, b + c, b + d]
    inter = e.interaction["f0 x f1"]
    assert inter["fidx"] == [0, 1]  # "f1", "f0" is grouped with f0 on the first axis
    assert inter["value_table"].tolist() == [[0.0, 0.0], [3.0, 0.0]]
    assert e.max_effect_order == 2
    # Split values equal in single precision make one edge.
    e2 = _with_rules(reg_data[2], [{"splits": {"f0": {"ub": 0.1, "lb": -INF}}, "values": 1.0},
                                   {"splits": {"f0": {"lb": 0.1 + 1e-12, "ub": INF}}, "values": 2.0}])
    e2.transform_rules_to_effects()
    assert len(e2.main_effect["f0"]["split_unique_list"][0]) == 3
    # No rules: numpy's empty-reduction error, effects left empty.
    e3 = _with_rules(reg_data[2], [])
    with pytest.raises(ValueError):
        e3.transform_rules_to_effects()
    assert e3.main_effect == {} and e3.interaction == {}


def _combiner(model, x, scores, fidx, main, inter):
    e = fs.EnsembleTreeSlicing(model)
    e.x, e.scores, e.fidx = x, scores, fidx
    e.right_inclusive = False
    e.main_effect = {k: {"split_unique_list": v} for k, v in main.items()}
    e.interaction = {k: {"split_unique_list": v} for k, v in inter.items()}
    return e


def test_combine_rules_cells(reg_data):
    model = reg_data[2]
    x = np.array([[0.0, 0.0], [1.5, 1.0], [4.0, 4.0], [2.0, np.nan], [np.nan, 9.0]])
    s = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    e = _combiner(model, x, s, [0], {"f0": [np.array([-INF, 1.5, 4.0, 10.0, INF])]}, {})
    rules = e.combine_rules()
    assert [r["counts"] for r in rules] == [1, 2, 1, 1]
    assert [r["values"] for r in rules[:3]] == [1.0, 3.0, 3.0]
    assert rules[3]["values"] == 5.0  # NaN value falls into the last cell
    e = _combiner(model, x[:3], s[:3], [0], {"f0": [np.array([-INF, 1.5, 4.0, 10.0, INF])]}, {})
    assert np.isnan(e.combine_rules()[3]["values"]) and e.combine_rules()[3]["counts"] == 0

    # Two features: union of main and interaction edges on f0; f1 has no main effect.
    main = {"f0": [np.array([-INF, 2.0, INF])]}
    inter = {"f0 x f1": [np.array([-INF, 2.0, 5.0, INF]), np.array([-INF, 3.0, INF])]}
    rules = _combiner(model, x, s, [0, 1], main, inter).combine_rules()
    assert [(r["splits"]["f0"]["lb"], r["splits"]["f0"]["ub"]) for r in rules] == [(-INF, 2.0), (2.0, 5.0), (5.0, INF)]
    assert all(r["splits"]["f1"] == {"lb": -INF, "ub": INF} for r in rules)
    assert [r["counts"] for r in rules] == [2, 2, 1] and rules[2]["values"] == 5.0
    # Both axes cut, row-major order, empty cells hold 0.
    main["f1"] = [np.array([-INF, 3.0, INF])]
    rules = _combiner(model, x, s, [0, 1], main, inter).combine_rules()
    assert [(r["counts"], r["values"]) for r in rules] == [(2, 1.5), (0, 0), (0, 0), (2, 3.5), (0, 0), (1, 5.0)]
    assert rules[1]["values"] == 0 and type(rules[1]["values"]) is int
    # Only the interaction: a single cell holding everything.
    rules = _combiner(model, x, s, [0, 1], {}, inter).combine_rules()
    assert len(rules) == 1 and rules[0]["counts"] == 5 and rules[0]["values"] == 3.0


def test_combine_without_interaction(reg_data):
    """Two features whose rules never test both: the main effects alone cut the grid."""
    model = reg_data[2]
    x = np.array([[0.0, 0.0], [3.0, 1.0], [3.0, 4.0]])
    main = {"f0": [np.array([-INF, 2.0, INF])], "f1": [np.array([-INF, 0.5, INF])]}
    rules = _combiner(model, x, np.array([1.0, 2.0, 3.0]), [0, 1], main, {}).combine_rules()
    assert [r["counts"] for r in rules] == [1, 0, 0, 2]
    assert rules[3]["values"] == 2.5


def test_ensemble_fit_without_interaction(reg_data):
    """A second feature the booster never splits on: no interaction, and no KeyError."""
    x, y, model = reg_data
    xc = x.copy()
    xc[:, 3] = 1.0
    yc = model.predict(xc) + (y - model.predict(x))
    e = fs.EnsembleTreeSlicing(model, min_support=20)
    out = e.fit(xc, yc, xc, yc, ["X1", "X3"])
    assert e.interaction == {} and list(e.main_effect) == ["f0"]
    edges = e.main_effect["f0"]["split_unique_list"][0]
    assert len(e.rule_list) == len(edges) - 1
    assert all(r["splits"]["f1"] == {"lb": -INF, "ub": INF} for r in e.rule_list)
    assert sum(r["counts"] for r in e.rule_list) == len(x)
    assert isinstance(out, pd.DataFrame) and all(r["lb2"] == r["ub2"] == 1.0 for r in e.weak_region)


# --------------------------------------------------------------------------- input forms


@pytest.mark.parametrize("cls", [fs.TreeSlicing, fs.EnsembleTreeSlicing])
def test_pandas_rows_by_position(reg_data, cls):
    x, y, model = reg_data
    names = ["a", "b", "c", "d"]
    model_df = LinearRegression().fit(pd.DataFrame(x, columns=names), y)
    idx = np.random.default_rng(2).permutation(len(x)) + 1000
    xdf = pd.DataFrame(x, columns=names, index=idx)
    ys = pd.Series(y, index=idx[::-1])
    a = cls(model_df, feature_names=names, min_support=10)
    ta = a.fit(xdf, ys, xdf, ys, ["c", "b"])
    b = cls(model_df, feature_names=names, min_support=10)
    tb = b.fit(pd.DataFrame(x, columns=names), y, pd.DataFrame(x, columns=names), y, ["c", "b"])
    assert_rules_close(a.rule_list, b.rule_list)
    assert ordered(a.weak_region) == ordered(b.weak_region) and a.weak_region
    pd.testing.assert_frame_equal(ta, tb, rtol=1e-12)


def test_non_string_feature_names(reg_data):
    x, y, model = reg_data
    s = fs.TreeSlicing(model, feature_names=[10, 11, 12, 13])
    table = s.fit(x, y, x, y, [12, 11])
    assert list(table.columns[:4]) == ["[12", "12)", "[11", "11)"]
    s.visualize_tree()
    e = fs.EnsembleTreeSlicing(model, feature_names=np.array([10, 11, 12, 13]), min_support=10)
    table = e.fit(x, y, x, y, [12])
    assert list(table.columns[:2]) == ["[12", "12)"]


# --------------------------------------------------------------------------- tree drawing


def test_visualize_tree(reg_data, monkeypatch):
    import matplotlib.pyplot as plt

    x, y, model = reg_data
    s = fs.TreeSlicing(model)
    with pytest.raises(AttributeError):
        s.visualize_tree()
    assert plt.get_fignums() == []
    s.fit(x, y, x, y, ["X3", "X1"])
    shown = []
    monkeypatch.setattr(fs.plt, "show", lambda: shown.append(plt.gcf()))
    assert s.visualize_tree() is None
    (fig,) = shown
    assert tuple(fig.get_size_inches()) == (14.0, 6.0)
    texts = " ".join(t.get_text() for t in fig.axes[0].texts)
    used = {s.tree_estimator.tree_.feature[i] for i in range(s.tree_estimator.tree_.node_count)} - {-2}
    for f in used:
        assert ["X3", "X1"][f] + " <=" in texts
    s.visualize_tree(figsize=(4, 3))
    assert tuple(shown[1].get_size_inches()) == (4.0, 3.0)


def test_fitted_ensemble_slicer_is_collectable(reg_data):
    """The effect functions refer back to the slicer; the cycle must not keep it alive."""
    import gc
    import weakref

    x, y, model = reg_data
    e = fs.EnsembleTreeSlicing(model, n_estimators=5)
    e.fit(x, y, x, y, ["X1", "X2"])
    assert e.main_effect or e.interaction
    ref = weakref.ref(e)
    del e
    gc.collect()
    assert ref() is None
