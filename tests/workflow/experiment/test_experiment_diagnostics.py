"""The experiment's residual, reliability and robustness members, and a desk on a real
experiment. Skipped where the experiment module is not built."""
import matplotlib.pylab
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression

# Drives the C++ over many inputs: the sanitizer run takes these tests.
pytestmark = pytest.mark.native

experiment = pytest.importorskip("orvex.workflow.experiment")


@pytest.fixture(scope="module")
def frame():
    x, y = make_friedman1(n_samples=500, n_features=5, noise=0.5, random_state=0)
    df = pd.DataFrame(x, columns=[f"X{i}" for i in range(5)])
    df["grade"] = np.where(x[:, 0] > 0.5, "high", "low")
    df["y"] = y
    return df


@pytest.fixture(scope="module")
def reg_exp(frame):
    data = experiment.DataSet(frame, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LinearRegression().fit(data.x, data.y), "lr")
    return exp


def test_members_build_the_diagnosers_on_the_split(reg_exp):
    pipe = reg_exp.registered_pipeline["lr"]
    res = reg_exp.get_residual("lr", use_test=True)
    assert len(res.residual) == len(pipe.te_idx)
    assert len(reg_exp.get_residual("lr").residual) == len(pipe.tr_idx)
    out = res.diagnose_residual(feature_name=pipe.target_name + "_predict")
    np.testing.assert_allclose(out["x"], pipe.estimator.predict(reg_exp.data.x[pipe.te_idx]))
    rel = reg_exp.get_reliability("lr", alpha=0.2)
    assert set(rel.reliability.diagnose_result()) == {"title", "coverage", "bandwidth"}
    assert reg_exp.get_robust("lr", "X0", 0.1).features == ["X0"]
    assert reg_exp.get_robust("lr", ["X1", "X2"], 0.1).diagnose_perf()["features"] == ["X1", "X2"]


def test_members_refuse_bad_names(reg_exp):
    with pytest.raises(ValueError, match="Unknown model 'nope'"):
        reg_exp.get_reliability("nope", alpha=0.1)
    with pytest.raises(ValueError, match="'grade' is not numeric"):
        reg_exp.get_robust("lr", "grade", 0.1)
    with pytest.raises(ValueError, match="perturb_features: 'zz' is not in list of the known features"):
        reg_exp.get_robust("lr", ["zz"], 0.1)


def test_desk_on_the_experiment(reg_exp, frame, monkeypatch, capsys):
    from orvex.workflow import checkup_desk as cd

    drawn = []
    for lib in (plt, matplotlib.pylab):
        monkeypatch.setattr(lib, "show", lambda *a, **k: drawn.append(1))
    monkeypatch.setattr(cd, "display", lambda *a, **k: None)
    desk = cd.CheckupDesk(reg_exp, "lr")
    assert "grade" not in desk.numer_feature_lis
    for show in ["accuracy_residual", "reliability_psi", "reliability_marginal", "robustness_perf",
                 "robustness_perf_worst"]:
        desk.model_diagnose(show, target_feature="X0")
    assert len(drawn) == 5
    assert desk.model_diagnose("reliability_result", return_data=True).keys() == {"coverage", "bandwidth"}

    df = frame.copy()
    df["y"] = (df["y"] > df["y"].median()).astype(int)
    data = experiment.DataSet(df, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression(max_iter=2000).fit(data.x, data.y), "logit")
    cdesk = cd.CheckupDesk(exp, "logit")
    for show in ["reliability_perf", "reliability_calibration", "robustness_perf"]:
        cdesk.model_diagnose(show)
    assert len(drawn) == 8
    cdesk.model_diagnose("reliability_result")
    assert "Brier Loss:" in capsys.readouterr().out


@pytest.fixture(scope="module")
def three_class_exp(frame):
    df = frame.drop(columns=["y"]).assign(grade=np.array(["high", "low", "mid"])[np.arange(len(frame)) % 3])
    data = experiment.DataSet(df, "grade")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression(max_iter=1000).fit(data.x[exp.tr_idx], data.y[exp.tr_idx]), "lr")
    return exp


def test_reliability_of_three_classes_gives_sets_named_by_their_labels(three_class_exp, monkeypatch, capsys):
    from orvex.workflow import checkup_desk as cd

    rel = three_class_exp.get_reliability("lr", alpha=0.2).reliability
    assert rel.classes == ["high", "low", "mid"] and rel.target_name == "grade"
    assert rel.prediction_set.shape == (len(three_class_exp.te_idx), 3)
    # The codes of the test rows name the data set's classes.
    codes = np.asarray(three_class_exp.data.y)[three_class_exp.registered_pipeline["lr"].te_idx]
    assert rel.test_y.tolist() == codes.tolist()
    monkeypatch.setattr(cd, "display", lambda *a, **k: None)
    desk = cd.CheckupDesk(three_class_exp, "lr")
    assert desk.model_diagnose("reliability_result", alpha=0.2, return_data=True).keys() == {"coverage", "set_size"}
    out = capsys.readouterr().out
    assert "Split Conformal Prediction Sets at Level 0.8:" in out and "Average Set Size: " in out


SPECIES = ["alpha", "bravo", "charlie", "delta", "echo"]


@pytest.fixture(scope="module")
def species_exp(frame):
    """Five species coded 0..4 by the data set; the model fitted on the codes."""
    rng = np.random.default_rng(6)
    idx = np.argmax(4 * frame[["X0"]].to_numpy() * np.arange(5) - np.arange(5) ** 2 / 2
                    + rng.normal(size=(len(frame), 5)), axis=1)
    df = frame.drop(columns=["y", "grade"]).assign(species=np.array(SPECIES)[idx])
    data = experiment.DataSet(df, "species")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(LogisticRegression(max_iter=2000).fit(data.x[exp.tr_idx], data.y[exp.tr_idx]), "lr")
    return exp


def test_accuracy_of_five_species_names_them(species_exp):
    from sklearn import metrics
    data = species_exp.data
    assert list(data.classes) == SPECIES
    perf = species_exp.get_accuracy("lr")
    model = species_exp.registered_pipeline["lr"].estimator
    x, y = data.x[species_exp.te_idx], np.ravel(data.y)[species_exp.te_idx]
    prob = model.predict_proba(x)
    assert perf.metrics_list == ["ACC", "AUC", "F1", "LogLoss"]
    np.testing.assert_allclose(perf.scoring[1][1:], [
        metrics.accuracy_score(y, model.predict(x)),
        metrics.roc_auc_score(y, prob, multi_class="ovr", average="macro", labels=model.classes_),
        metrics.f1_score(y, model.predict(x), average="macro", zero_division=0),
        metrics.log_loss(y, prob, labels=model.classes_)], rtol=1e-12)
    perf.roc_plot()
    assert [t.get_text() for t in plt.gcf().axes[0].get_legend().get_texts()] == SPECIES
    perf.confusion_matrix()
    assert [t.get_text() for t in plt.gcf().axes[0].get_yticklabels()] == SPECIES
    # without the test rows of echo, the curves refuse in the species' own words
    perf.fit(data.x[species_exp.tr_idx], np.ravel(data.y)[species_exp.tr_idx], x[y != 4], y[y != 4])
    with pytest.raises(ValueError) as refused:
        perf.rpc_plot()
    assert str(refused.value) == ("The recall-precision curves (one per class) need a test row of every class: "
                                  "species has no test row of class 'echo'")


@pytest.mark.parametrize("call, text", [
    (lambda exp: exp.get_accuracy("svc"),
     "AUC and LogLoss need the model's probability of each class of species ['alpha', 'bravo', 'charlie', 'delta', "
     "'echo'], but LinearSVC has no predict_proba"),
    (lambda exp: exp.get_robust("svc", None, 0.1),
     "RobustnessEvaluation scores ACC and AUC by the model's probability of each class ['alpha', 'bravo', 'charlie', "
     "'delta', 'echo'], but LinearSVC has no predict_proba"),
])
def test_five_species_without_probabilities_are_refused_in_their_labels(species_exp, call, text):
    from sklearn.svm import LinearSVC
    exp = experiment.Experiment(species_exp.data, test_ratio=0.3, random_state=0)
    exp.register_model(LinearSVC().fit(exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]), "svc")
    with pytest.raises(TypeError) as refused:
        call(exp)
    assert str(refused.value) == text


def test_robustness_of_five_species_scores_acc_and_auc(species_exp):
    from sklearn import metrics
    robust = species_exp.get_robust("lr", None, 0.1)
    model = species_exp.registered_pipeline["lr"].estimator
    x, y = species_exp.data.x[species_exp.te_idx], np.ravel(species_exp.data.y)[species_exp.te_idx]
    out = robust.diagnose_perf()
    assert out["y_label"] == "ACC"
    assert out["performance"][0] == pytest.approx(metrics.accuracy_score(y, model.predict(x)), rel=1e-12)
    assert out["AUC"][0] == pytest.approx(metrics.roc_auc_score(
        y, model.predict_proba(x), multi_class="ovr", average="macro", labels=model.classes_), rel=1e-12)


def test_residual_and_resilience_name_the_classes_not_their_codes(three_class_exp):
    exp = three_class_exp
    pipe = exp.registered_pipeline["lr"]
    model = pipe.estimator
    res = exp.get_residual("lr", use_test=True)
    test_y = np.asarray(exp.data.y)[pipe.te_idx]
    assert res.diagnose_residual("grade")["x"].tolist() == [["high", "low", "mid"][c] for c in test_y]
    assert res.diagnose_residual("grade")["classes"] == ["high", "low", "mid"]
    sweep = exp.get_resilience("lr", None)
    rec = sweep.diagnose_perf()
    assert rec["y_label"] == "ACC" and len(rec["auc"]) == 10
    assert rec["none_performance"] == pytest.approx(np.mean(model.predict(np.asarray(exp.data.x)[pipe.te_idx]) == test_y))


def test_slicing_diagnoses_score_any_number_of_classes(three_class_exp):
    # Per-row accuracy needs no positive class.
    ws = three_class_exp.get_weakness("lr", "X0", None, "histogram", 1.0, 5, 10, use_test=True)
    of = three_class_exp.get_overfitting("lr", "X0", None, "histogram", 1.0, 5, 10)
    assert ws.diag.score_name == of.diag.score_name == "ACC"


# ------------------------------------------------- regions of text and category columns

SIZES = ["small", "medium", "large", "huge"]  # "huge": a category no row holds


@pytest.fixture(scope="module")
def coded_frame():
    """An ordered category (not in alphabetical order, some missing) and a text column, with
    noise the model cannot learn at size medium, region west and a missing size."""
    rng = np.random.default_rng(3)
    n = 2400
    size = pd.Categorical(rng.choice(SIZES[:3], n), categories=SIZES, ordered=True)
    size[rng.random(n) < 0.08] = np.nan
    region = rng.choice(["north", "east", "south", "west"], n)
    x0 = rng.normal(size=n)
    noisy = (np.asarray(size) == "medium") | (region == "west") | pd.isna(size)
    y = x0 + noisy * rng.normal(0, 3, n) + rng.normal(0, 0.1, n)
    return pd.DataFrame({"size": size, "region": region, "x0": x0, "y": y})


def fitted_experiment(frame):
    from sklearn.ensemble import HistGradientBoostingRegressor

    data = experiment.DataSet(frame, "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    model = HistGradientBoostingRegressor(max_iter=30, random_state=0).fit(data.x[exp.tr_idx], data.y[exp.tr_idx])
    exp.register_model(model, "gb")
    return exp


@pytest.fixture(scope="module")
def coded_exp(coded_frame):
    return fitted_experiment(coded_frame)


@pytest.fixture(scope="module")
def complete_frame(coded_frame):
    """The rows holding every value: the overfitting search measures distances over all columns."""
    return coded_frame.dropna().reset_index(drop=True)


@pytest.fixture(scope="module")
def complete_exp(complete_frame):
    return fitted_experiment(complete_frame)


def named_levels(text, name):
    """The levels a shown cell names: "size in {a, b}" -> {"a", "b"}; "(missing)" -> None."""
    if text == "(missing)":
        return None
    assert text.startswith(f"{name} in {{") and text.endswith("}"), text
    return set(text[len(name) + 5:-1].split(", "))


def rows_holding(frame, name, levels):
    return frame[name].isna() if levels is None else frame[name].isin(levels)


RUNS = {
    "weakness on size": ("get_weakness", ("size", None)),
    "weakness on region": ("get_weakness", ("region", None)),
    "weakness on size and region": ("get_weakness", ("size", "region")),
    "weakness on size and x0": ("get_weakness", ("size", "x0")),
    "overfitting on region and size": ("get_overfitting", ("region", "size")),
}


@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("member, features", RUNS.values(), ids=RUNS.keys())
def test_region_tables_name_the_levels_of_the_frame(request, member, features, method):
    complete = member == "get_overfitting"
    coded_exp = request.getfixturevalue("complete_exp" if complete else "coded_exp")
    coded_frame = request.getfixturevalue("complete_frame" if complete else "coded_frame")
    args = ("gb", *features, method, 1.0, 20, 10) + ((True,) if member == "get_weakness" else ())
    diagnoser = getattr(coded_exp, member)(*args)
    table = diagnoser.diagnose_result(*features)["data"]
    assert not isinstance(table, str), table
    coded = [f for f in features if f in ("size", "region")]
    assert table.attrs["levels"] == {f: coded_exp.data.cfeature_levels[f] for f in coded}
    # the data keep their numeric bounds; the shown forms name the levels in their place
    for f in features:
        if f is not None:
            assert table[f"[{f}"].dtype == table[f"{f})"].dtype == np.float64
    shown = table._shown_frame()
    assert [c for c in shown.columns if "[" in c or ")" in c] == [c for f in features if f == "x0"
                                                               for c in ("[x0", "x0)")]
    html, text = table.to_html(), repr(table) + table.to_string()
    sides = {"#Test": coded_frame.iloc[coded_exp.te_idx], "#Train": coded_frame.iloc[coded_exp.tr_idx]}
    for i in range(len(table)):
        for side, rows in sides.items():
            inside = np.ones(len(rows), bool)
            for f in coded:
                levels = named_levels(shown[f].iloc[i], f)
                assert levels is None or levels <= set(SIZES + ["north", "east", "south", "west"])
                inside &= rows_holding(rows, f, levels).to_numpy()
            if "x0" in features:
                lb, ub = table["[x0"].iloc[i], table["x0)"].iloc[i]
                top = rows["x0"] <= ub if i in table.attrs["closed_tops"]["x0)"] else rows["x0"] < ub
                inside &= ((rows["x0"] >= lb) & top).to_numpy()
            # the levels named hold exactly the rows the region counts
            assert table[side].iloc[i] == inside.sum(), (side, shown.iloc[i].to_dict())
        for f in coded:
            assert f"<td>{shown[f].iloc[i]}</td>" in html and shown[f].iloc[i] in text


def test_a_missing_cell_and_the_level_order(coded_exp):
    table = coded_exp.get_weakness("gb", "size", None, "histogram", 1.0, 20, 10, True).diagnose_result("size")["data"]
    cells = list(table._shown_frame()["size"])
    assert "(missing)" in cells and "size in {medium}" in cells
    assert all(c == "(missing)" or "huge" not in c for c in cells)


def shown_axes(drawn):
    """Each axis' label with its tick labels, for the figures drawn."""
    return [{ax.get_xlabel(): [t.get_text() for t in ax.get_xticklabels()] for ax in fig.axes if ax.get_xlabel()}
            | {ax.get_ylabel(): [t.get_text() for t in ax.get_yticklabels()] for ax in fig.axes if ax.get_ylabel()}
            for fig in drawn]


def test_maps_label_the_codes_by_their_levels(coded_exp, coded_frame, complete_exp, monkeypatch):
    from orvex.diagnoser import frailty_scan as fs
    from orvex.diagnoser import gap_probe as gp

    drawn = []
    for lib in (plt, matplotlib.pylab):
        monkeypatch.setattr(lib, "show", lambda *a, **k: drawn.append(plt.gcf()))
    monkeypatch.setattr(fs, "display", lambda *a, **k: None)
    monkeypatch.setattr(gp, "display", lambda *a, **k: None)
    ws = coded_exp.get_weakness("gb", "size", "region", "histogram", 1.0, 20, 10, True)
    ws.show("size", "region")  # the slicer's own figure
    fs.WeakspotGraph.plot_weakspot({"value": ws.diagnose_plot("size", "region")})  # a handed-over record
    ws.show("size")  # the one-feature curve
    of = complete_exp.get_overfitting("gb", "region", "size", "histogram", 1.0, 20, 10)
    gp.OverfitGraph.plot_overfit({"value": of.diagnose_plot("region", "size")})
    ws.show("x0")  # a numeric feature keeps its numbers
    sizes = [s for s in SIZES if s in set(coded_frame["size"].dropna())]
    regions = sorted(set(coded_frame["region"]))
    axes = shown_axes(drawn)
    assert [a.get("size") for a in axes[:3]] == [sizes] * 3 and [a.get("region") for a in axes[:2]] == [regions] * 2
    assert axes[3]["region"] == regions and axes[3]["size"] == sizes
    assert all(isinstance(float(t.replace("\N{MINUS SIGN}", "-")), float) for t in axes[4]["x0"])
    # Each level stands at the centre of the marginal bar that counts it, not at a band's edge.
    for fig in drawn[:4]:
        for ax in fig.axes:
            named = [(ax.get_xticks(), [p.get_x() + p.get_width() / 2 for p in ax.patches], ax.get_xlabel()),
                     (ax.get_yticks(), [p.get_y() + p.get_height() / 2 for p in ax.patches], ax.get_ylabel())]
            for ticks, centres, name in named:
                if name in ("size", "region") and ax.patches:
                    assert all(min(abs(t - c) for c in centres) < 1e-9 for t in ticks), (name, ticks, centres)
    plt.close("all")


def test_the_desk_table_names_levels_under_a_long_name(coded_frame, monkeypatch):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from orvex.diagnoser import frailty_scan as fs
    from orvex.workflow import checkup_desk as cd

    long = "size_of_the_parcel_in_words"  # its header is shortened on the board
    data = experiment.DataSet(coded_frame.rename(columns={"size": long}), "y")
    exp = experiment.Experiment(data, test_ratio=0.3, random_state=0)
    exp.register_model(HistGradientBoostingRegressor(max_iter=30).fit(data.x, data.y), "gb")
    shown = []
    monkeypatch.setattr(fs, "display", shown.append)
    cd.CheckupDesk(exp, "gb").model_diagnose("weakspot_result", slice_features=[long], threshold=1.0)
    html = shown[-1].data
    assert f"<td>{long} in {{medium}}</td>" in html and f'title="{long}"' in html
