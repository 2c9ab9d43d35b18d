// ManualSlicing: a model's score on a slice stated by the user, on test and train data.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module.hpp"
#include "shared/unavailable.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "slicing_passes.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kManualDoc =
    "Specify a weak region by manually specifying a slice condition.\n"
    "\n"
    "Example\n"
    "----------\n"
    "score_config = {\"score_name\": \"FP rate\",\n"
    "                \"greater_is_better\": False,\n"
    "                \"score_func\": lambda label, pred: ((label == 0) & (pred == 1)).astype(int)}\n"
    "clf = ManualSlicing(estimator=classifier, score_config=score_config)\n"
    "clf.fit(train_x, train_y, test_x, test_y,\n"
    "        slice_config={\"X2\": {\"lb\": 0, \"ub\": 0.2}, \"X5\": {\"lb\": -np.inf, \"ub\": 0.8}})\n"
    "\n"
    "A feature given as \"(missing)\" instead of its bounds takes the rows missing it (NaN,\n"
    "None or pd.NA), e.g. slice_config={\"X2\": \"(missing)\"}; a slice by bounds holds no\n"
    "missing value.\n\n" R"doc(Parameters
----------
estimator : Estimator
    The fitted model.
feature_names : Names or None, default None
    The names of the columns of x; None gives "X0", "X1", ... at the first call.
score_config : dict or None, default None
    A custom per-sample score: {"score_name": str, "greater_is_better": bool,
    "score_func": callable(label, pred)}. None: squared error ("MSE") for a regressor,
    correctness ("ACC") for a classifier.

Notes
-----
The form of `slice_config`: a dict from feature name to its slice, either bounds
``{"lb": lower, "ub": upper}`` (lower <= value < upper; -np.inf / np.inf for an open side)
or the text '(missing)' for the rows missing that feature. Every feature's condition must
hold: ``{"X0": {"lb": 0.0, "ub": 0.3}, "X2": '(missing)'}``.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LogisticRegression
>>> from orvex.diagnoser.frailty_scan import ManualSlicing
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(300, 3))
>>> y = (x[:, 0] + 0.3 * rng.normal(size=300) > 0.5).astype(int)
>>> model = LogisticRegression().fit(x[:200], y[:200])
>>> slicer = ManualSlicing(model)
>>> slicer.fit(x[:200], y[:200], x[200:], y[200:], slice_config={"X0": {"lb": 0.4, "ub": 0.6}}).index.tolist()
['#Train', '#Test', 'train_ACC', 'test_ACC']
)doc";

constexpr const char* kEvaluateDoc = R"doc(The model's mean score and the row count of one slice of (x, y).

Parameters
----------
x : Table
    Features, columns in the order of `feature_names`.
y : Column
    The response, one value per row (no missing value).
slice_config : dict
    {feature name: {"lb": lower, "ub": upper} or '(missing)'}; see the class's Notes.

Returns
-------
score, support : tuple
    The mean per-sample score of the slice's rows (NaN for an empty slice) and their number.

Raises
------
TypeError
    `slice_config` is not a dict of slices, or a bound is not a number.
ValueError
    A slice lacks "lb" or "ub", a name is not a feature, or the tables are malformed.

Examples
--------
>>> score, support = slicer.evaluate(x[200:], y[200:], {"X0": {"lb": 0.4, "ub": 0.6}})
>>> bool(0.0 <= score <= 1.0), support > 0
(True, True)
)doc";
constexpr const char* kManualFitDoc = R"doc(The slice's row counts and mean scores on the training and the test rows.

Parameters
----------
train_x, test_x : Table
    The training and test features.
train_y, test_y : Column
    The responses, one per row.
slice_config : dict
    {feature name: {"lb": lower, "ub": upper} or '(missing)'}; see the class's Notes.

Returns
-------
stats : Series
    "#Train", "#Test", "train_<score>" and "test_<score>" (score: "MSE", "ACC" or the
    configuration's name).

Raises
------
TypeError
    `slice_config` is not a dict of slices (a list, say), or a bound is not a number.
ValueError
    A slice lacks "lb" or "ub", a name is not a feature, or the tables are malformed.

Examples
--------
>>> stats = slicer.fit(x[:200], y[:200], x[200:], y[200:], {"X2": '(missing)'})
>>> int(stats["#Train"]), int(stats["#Test"])
(0, 0)
)doc";

// A slice bound must be a number (infinities allowed); it is compared by numpy.
void check_bound(py::handle v, const char* key, py::handle name) {
    if (!glue::is_number(v))
        throw py::type_error("slice bound \"" + std::string(key) + "\" of feature " + glue::repr_text(name) +
                             " must be a number, not '" +
                             glue::type_name(v) + "'");
}

std::string slice_form_error(py::handle name, py::handle slice) {
    return "the slice of feature " + glue::repr_text(name) + " must be {\"lb\": ..., \"ub\": ...} or \"" +
           shared::kMissing + "\" (its rows missing a value), not " + glue::repr_text(slice);
}

// slice_config is a dict of feature name to its slice, each slice bounds or the missing label;
// refused here before any name or row is read.
void check_slice_config(py::handle config) {
    if (!py::isinstance<py::dict>(config))
        throw py::type_error(std::string("slice_config must be a dict of feature name to slice, e.g. {\"X2\": "
                                         "{\"lb\": 0, \"ub\": 0.2}, \"X5\": \"") +
                             shared::kMissing + "\"}; got " + glue::repr_text(config));
    for (auto [name, slice] : py::reinterpret_borrow<py::dict>(config)) {
        if (py::isinstance<py::str>(slice) && glue::str_text(slice) == shared::kMissing) continue;
        if (!py::isinstance<py::dict>(slice)) throw py::type_error(slice_form_error(name, slice));
        if (!slice.contains("lb") || !slice.contains("ub")) throw py::value_error(slice_form_error(name, slice));
    }
}

// Column j of the 2-D array xa (all rows), with clear errors for other shapes.
py::object column(const py::array& xa, int64_t j) {
    const auto ndim = static_cast<int>(xa.ndim());
    if (ndim != 2) throw py::value_error(glue::not_two_dimensional("x", ndim));
    const auto ncol = static_cast<int64_t>(xa.shape(1));
    if (j >= ncol)
        throw py::index_error("x has " + std::to_string(ncol) + " columns; column " + std::to_string(j) +
                              " does not exist");
    return glue::column_at(xa, j);
}

// How evaluate names the rows it predicts: fit says which side it measures; a direct
// call of evaluate does not know.
thread_local const char* evaluated_rows = "rows";

struct EvaluatedSide {
    const char* before;
    explicit EvaluatedSide(const char* rows) : before(evaluated_rows) { evaluated_rows = rows; }
    ~EvaluatedSide() { evaluated_rows = before; }
    EvaluatedSide(const EvaluatedSide&) = delete;
    EvaluatedSide& operator=(const EvaluatedSide&) = delete;
};

bool numeric(py::handle pred) {
    return glue::plain_number_kind(py::array(G("np").attr("asarray")(pred)).dtype().kind());
}

// The rows of x inside the slice: each feature between its bounds, or missing.
py::object slice_mask(py::handle x, py::list names, py::handle slice_config, int64_t n) {
    py::object np = G("np");
    // The comparisons stay numpy's: a float32 column is compared with the bound
    // rounded to float32, which a comparison in double would not do.
    py::array xa = glue::as_ndarray(x);
    py::object inside = np.attr("ones")(n, py::arg("dtype") = glue::builtin("bool"));
    py::object logical_and = np.attr("logical_and");
    for (py::handle item : slice_config.attr("items")()) {
        std::vector<py::object> kv = glue::unpack(item, 2);
        py::object name = kv[0], bounds = kv[1];
        int64_t j = names.attr("index")(name).cast<int64_t>();
        py::object col = column(xa, j);
        // Numbers held as objects: None and pd.NA are missing, as NaN is, and lie in no bounds.
        if (py::array(col).dtype().kind() == 'O') col = glue::as_f64(col);
        if (py::isinstance<py::str>(bounds)) {  // the missing label, as the door checked
            inside = logical_and(inside, G("pd").attr("isna")(col));
            continue;
        }
        py::object lb = bounds["lb"];
        check_bound(lb, "lb", name);
        py::object ub = bounds["ub"];
        check_bound(ub, "ub", name);
        inside = logical_and(logical_and(inside, rich_compare(col, lb, Py_GE)), rich_compare(col, ub, Py_LT));
    }
    return inside;
}

py::object init_manual(const Args& a) {
    glue::keep_args(a, {"estimator", "score_config", "feature_names"});
    configure_score(a.self(), a["estimator"], a["score_config"]);
    return py::none();
}

// evaluate on a Dask table: the slice's count and score sum merged over its partitions (one
// pass), the scores kept as a Dask array; (score, support).
py::object pass_evaluate(const Args& a) {
    py::object self = a.self();
    shared::require_score(self);
    SliceOrders o;
    o.model = self.attr("estimator");
    // The step predicts, once it has seen the slice's columns hold numbers.
    o.outputs = shared::Outputs::none;
    o.scoring = task_scoring(self);
    // Named as fit was given the tables, where fit evaluates them.
    const std::string rows = evaluated_rows;
    const char* x_name = rows == shared::side_rows(true) ? "test_x" : rows == shared::side_rows(false) ? "train_x" : "x";
    const char* y_name = rows == shared::side_rows(true) ? "test_y" : rows == shared::side_rows(false) ? "train_y" : "y";
    const shared::DaskSide side = shared::dask_side(a["x"], a["y"], x_name, y_name);
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), pass_names(side));
    self.attr("feature_names") = names;
    o.names = names;
    o.slice_config = a["slice_config"];
    const ManualPass::Partial m = shared::run_pass<ManualPass>(side, o);
    self.attr("scores") = shared::per_row_values(side, "region_scores", o, m.lengths);
    const double mean = m.support > 0 ? m.sum.value() / static_cast<double>(m.support)
                                      : std::numeric_limits<double>::quiet_NaN();
    return py::make_tuple(G("np").attr("float64")(mean), py::int_(m.support));
}

py::object evaluate(const Args& a) {
    check_slice_config(a["slice_config"]);
    if (shared::any_dask({a["x"], a["y"]})) return pass_evaluate(a);
    glue::check_xy(a, {.fnames = a["slice_config"], .fnames_arg = "slice_config", .use = glue::Door::Numbers});
    py::object self = a.self();
    // The model's own column order, by name: the slice reads the columns by the same names.
    py::object x = glue::in_model_order(self.attr("estimator"), glue::frame_missing_as_nan(a["x"]));
    py::object y = a["y"], slice_config = a["slice_config"];
    py::object np = G("np");

    py::list names = glue::feature_names_or_default(self.attr("feature_names"), x);
    self.attr("feature_names") = names;
    shared::require_score(self);

    const int64_t n = glue::n_rows(x);  // the door matched y's length to it
    py::object scoring = self.attr("scoring");
    if (n > 0) {
        py::object pred = self.attr("estimator").attr("predict")(x);
        glue::check_prediction_rows(pred, n, "the model", evaluated_rows);
        // Scores are squared differences: text predictions are refused here in our words.
        if (shared::scores_need_numbers(self) && !numeric(pred))
            glue::check_predictions(pred, "the model", evaluated_rows, true);
        shared::check_score_overflow(self, y, pred, evaluated_rows);
        self.attr("scores") = scoring(np.attr("ravel")(y), np.attr("ravel")(pred));
    } else {
        self.attr("scores") = np.attr("zeros")(0);  // nothing to predict on zero rows
    }

    py::object inside = slice_mask(x, names, slice_config, n);
    py::object idx = np.attr("where")(inside)[py::int_(0)];
    const py::ssize_t support = py::len(idx);

    py::object score;
    if (support == 0) {
        // An empty slice: no prediction on zero rows.
        score = np.attr("float64")(std::numeric_limits<double>::quiet_NaN());
    } else {
        py::object pred = self.attr("estimator").attr("predict")(glue::take_rows(x, idx));
        // The slice's score must not average a prediction that is not a number (the
        // whole table's scores are kept only as they are).
        glue::check_predictions(pred, "the model", evaluated_rows, shared::scores_need_numbers(self),
                                static_cast<int64_t>(support));
        score = np.attr("mean")(scoring(glue::take_rows(y, idx), pred));
    }
    return py::make_tuple(score, py::int_(support));
}

py::object fit_manual(const Args& a) {
    check_slice_config(a["slice_config"]);
    if (!shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]}))
        glue::check_train_test(a,
                           {.fnames = a["slice_config"], .fnames_arg = "slice_config", .use = glue::Door::Numbers});
    py::object self = a.self();
    // Dask tables go to evaluate as they are: it reads them where they lie.
    const bool tables_as_given = shared::any_dask({a["train_x"], a["train_y"], a["test_x"], a["test_y"]});
    if (tables_as_given) shared::refuse_one_table_for_two_sides(a);
    std::vector<py::object> test, train;
    {
        EvaluatedSide side(shared::side_rows(true));
        test = glue::unpack(self.attr("evaluate")(tables_as_given ? glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x") : glue::read_test_x(a), a["test_y"],
                                                  a["slice_config"]), 2);
    }
    {
        EvaluatedSide side(shared::side_rows(false));
        train = glue::unpack(self.attr("evaluate")(tables_as_given ? a["train_x"] : glue::read_train_x(a),
                                                   a["train_y"], a["slice_config"]), 2);
    }
    std::string score_name = py::str(self.attr("score_name"));
    py::dict d;
    d["#Train"] = train[1];
    d["#Test"] = test[1];
    d[py::str("train_" + score_name)] = train[0];
    d[py::str("test_" + score_name)] = test[0];
    return G("pd").attr("Series")(d);
}

}  // namespace

py::object manual_slice_mask(py::handle x, py::list names, py::handle slice_config, int64_t n) {
    return slice_mask(x, std::move(names), slice_config, n);
}

void register_manual_slicing(py::module_& m) {
    py::object cls = glue::new_class(m, "ManualSlicing", py::tuple(), kManualDoc);
    glue::takes_dask(cls, 2);
    glue::def_method(cls, "__init__(self, estimator, feature_names=None, score_config=None)", init_manual);
    glue::def_method(cls, "evaluate(self, x, y, slice_config)", evaluate, kEvaluateDoc);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, slice_config)", fit_manual, kManualFitDoc);
}

}  // namespace orvex::frailty_scan
