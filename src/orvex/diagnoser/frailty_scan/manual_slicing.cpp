// ManualSlicing: a model's score on a slice stated by the user, on test and train data.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kDoc =
    "Specify a weak region by manually specifying a slice condition.\n"
    "\n"
    "Example\n"
    "----------\n"
    "score_config = {\"score_name\": \"FP rate\",\n"
    "                \"greater_is_better\": False,\n"
    "                \"score_func\": lambda label, pred: ((label == 0) & (pred == 1)).astype(int)}\n"
    "clf = ManualSlicing(estimator=classifier, score_config=score_config)\n"
    "clf.fit(train_x, train_y, test_x, test_y,\n"
    "        slice_config={\"X2\": {\"lb\": 0, \"ub\": 0.2}, \"X5\": {\"lb\": -np.inf, \"ub\": 0.8}})";

py::object rich_compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// A slice bound must be a number (infinities allowed); it is compared by numpy.
void check_bound(py::handle v, const char* key, py::handle name) {
    if (v.is_none() || PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || !PyNumber_Check(v.ptr()))
        throw py::type_error("slice bound \"" + std::string(key) + "\" of feature " + std::string(py::repr(name)) +
                             " must be a number, not '" +
                             std::string(py::str(py::type::of(v).attr("__name__"))) + "'");
}

// Column j of the 2-D array xa (all rows), with clear errors for other shapes.
py::object column(py::handle xa, int64_t j) {
    if (xa.attr("ndim").cast<int>() != 2) throw py::value_error("x must be two-dimensional (rows x features)");
    int64_t ncol = xa.attr("shape")[py::int_(1)].cast<int64_t>();
    if (j >= ncol)
        throw py::index_error("x has " + std::to_string(ncol) + " columns; column " + std::to_string(j) +
                              " does not exist");
    return xa[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("estimator") = a["estimator"];
    self.attr("score_config") = a["score_config"];
    self.attr("feature_names") = a["feature_names"];
    configure_score(self, a["estimator"], a["score_config"]);
    return py::none();
}

py::object evaluate(const Args& a) {
    py::object self = a.self();
    py::object x = a["x"], y = a["y"], slice_config = a["slice_config"];
    py::object np = G("np");

    py::tuple shape = np.attr("shape")(x);
    py::object current = self.attr("feature_names");
    py::list names;
    if (current.is_none()) {
        if (shape.size() != 2) throw py::value_error("x must be two-dimensional (rows x features)");
        int64_t ncol = shape[1].cast<int64_t>();
        for (int64_t i = 0; i < ncol; ++i) names.append(py::str("X" + std::to_string(i)));
    } else {
        names = py::list(current);
    }
    self.attr("feature_names") = names;

    const int64_t n = shape.size() > 0 ? shape[0].cast<int64_t>() : 0;
    py::tuple yshape = np.attr("shape")(y);
    const int64_t ny = yshape.size() > 0 ? yshape[0].cast<int64_t>() : -1;
    if (ny != n)
        throw py::value_error("y must hold one response per row of x (x has " + std::to_string(n) + " rows, y " +
                              (ny < 0 ? std::string("is a scalar") : "has " + std::to_string(ny)) + ")");
    py::object scoring = self.attr("scoring");
    if (n > 0) {
        py::object pred = self.attr("estimator").attr("predict")(x);
        self.attr("scores") = scoring(np.attr("ravel")(y), np.attr("ravel")(pred));
    } else {
        self.attr("scores") = np.attr("zeros")(0);  // nothing to predict on zero rows
    }

    // The comparisons stay numpy's: a float32 column is compared with the bound
    // rounded to float32, which a comparison in double would not do.
    py::object xa = glue::is_pandas(x) ? x.attr("to_numpy")() : np.attr("asarray")(x);
    py::object inside = np.attr("ones")(n, py::arg("dtype") = py::module_::import("builtins").attr("bool"));
    py::object logical_and = np.attr("logical_and");
    for (py::handle item : slice_config.attr("items")()) {
        std::vector<py::object> kv = unpack_exactly(item, 2);
        py::object name = kv[0], bounds = kv[1];
        int64_t j = names.attr("index")(name).cast<int64_t>();
        py::object col = column(xa, j);
        py::object lb = bounds["lb"];
        check_bound(lb, "lb", name);
        py::object ub = bounds["ub"];
        check_bound(ub, "ub", name);
        inside = logical_and(logical_and(inside, rich_compare(col, lb, Py_GE)), rich_compare(col, ub, Py_LT));
    }
    py::object idx = np.attr("where")(inside)[py::int_(0)];
    const py::ssize_t support = py::len(idx);

    py::object score;
    if (support == 0) {
        // An empty slice: no prediction on zero rows.
        score = np.attr("float64")(std::numeric_limits<double>::quiet_NaN());
    } else {
        py::object pred = self.attr("estimator").attr("predict")(glue::take_rows(x, idx));
        score = np.attr("mean")(scoring(glue::take_rows(y, idx), pred));
    }
    return py::make_tuple(score, py::int_(support));
}

std::pair<py::object, py::object> two_values(py::handle res) {
    std::vector<py::object> out;
    for (py::handle item : py::iter(res)) {
        if (out.size() == 2) throw py::value_error("too many values to unpack (expected 2)");
        out.push_back(py::reinterpret_borrow<py::object>(item));
    }
    if (out.size() < 2)
        throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(out.size()) + ")");
    return {out[0], out[1]};
}

py::object fit(const Args& a) {
    py::object self = a.self();
    auto [test_score, test_support] =
        two_values(self.attr("evaluate")(a["test_x"], a["test_y"], a["slice_config"]));
    auto [train_score, train_support] =
        two_values(self.attr("evaluate")(a["train_x"], a["train_y"], a["slice_config"]));
    std::string score_name = py::str(self.attr("score_name"));
    py::dict d;
    d["#Train"] = train_support;
    d["#Test"] = test_support;
    d[py::str("train_" + score_name)] = train_score;
    d[py::str("test_" + score_name)] = test_score;
    return G("pd").attr("Series")(d);
}

}  // namespace

void register_manual_slicing(py::module_& m) {
    py::object cls = glue::new_class(m, "ManualSlicing", py::tuple(), kDoc);
    glue::def_method(cls, "__init__(self, estimator, feature_names=None, score_config=None)", init);
    glue::def_method(cls, "evaluate(self, x, y, slice_config)", evaluate);
    glue::def_method(cls, "fit(self, train_x, train_y, test_x, test_y, slice_config)", fit);
}

}  // namespace orvex::frailty_scan
