// OxDecisionTreeRegressor / OxDecisionTreeClassifier: a scikit-learn tree kept shallow,
// since the interpretation views draw every node.
#include "method_docs.hpp"
#include "module.hpp"

namespace orvex::models {

namespace {

// Registers two estimator classes that wrap scikit-learn's decision trees behind one shared set of
// functions, told apart by a classifier flag. Fitting checks the settings, builds and fits the
// inner tree, then stores it as estimator_ on the Python object. The prediction methods read that
// attribute back and forward to the inner method of the same name, so fit has to run first. A
// classifier also keeps classes_, which its predict uses to turn the inner tree's output into
// labels.
constexpr long kMostRows = 1L << 40;

// A row count of at least `lo`, or a share of the rows (a float in (0, 1), or up to 1
// when `whole_share`), as scikit-learn's tree takes them.
py::object rows_setting(py::handle v, const char* what, long lo, bool whole_share) {
    // Python's bool is a subclass of int, so without this test True would pass as a row count of
    // 1.
    if (PyBool_Check(v.ptr()) || !glue::is_number(v)) {
        // refused below
    } else if (PyIndex_Check(v.ptr())) {
        py::int_ rows = py::reinterpret_borrow<py::object>(v);
        // Compared as Python integers, so a huge value is refused rather than overflowing a C
        // long.
        if (glue::truth(glue::rich_compare(rows, py::int_(lo), Py_GE)) &&
            glue::truth(glue::rich_compare(rows, py::int_(kMostRows), Py_LE)))
            return rows;
    } else {
        const double d = glue::as_double(v);
        // The type decides the meaning: for min_samples_split, 1.0 is the share of all rows while
        // the integer 1 is below its minimum of 2 and refused. A float such as 2.0 is refused too,
        // and NaN fails the first comparison.
        if (d > 0 && (d < 1 || (whole_share && d == 1))) return py::float_(d);
    }
    throw py::value_error(std::string(what) + " must be a row count of at least " + std::to_string(lo) +
                          " or a share of the rows in (0, 1" + (whole_share ? "]" : ")") + ", got " +
                          glue::repr_text(v));
}

py::object fit_tree(const Args& a, bool classifier) {
    py::object self = a.self();
    auto [x, y, c] = fit_input(a, classifier);
    py::object max_depth = self.attr("max_depth");
    // None passes through as no depth limit; any other max_depth must be a whole number from 1 to
    // 100000.
    py::object inner = G(classifier ? "DecisionTreeClassifier" : "DecisionTreeRegressor")(
        py::arg("max_depth") = max_depth.is_none() ? max_depth : py::int_(whole_setting(max_depth, "max_depth", 1, 100000)),
        py::arg("min_samples_split") = rows_setting(self.attr("min_samples_split"), "min_samples_split", 2, true),
        py::arg("min_samples_leaf") = rows_setting(self.attr("min_samples_leaf"), "min_samples_leaf", 1, false),
        py::arg("random_state") = seed_setting(self.attr("random_state")));
    // The fit comes before the attributes below are set, so if scikit-learn raises, those of an
    // earlier fit stay as they were.
    inner.attr("fit")(x, y);
    if (classifier) self.attr("classes_") = c.classes;
    glue::set_attrs(self,
                    {{"estimator_", inner}, {"tree_", inner.attr("tree_")}, {"n_features_in_", py::int_(x.shape(1))}});
    return self;
}

// The lambda keeps only the pointer, so method must outlive the class; the callers pass string
// literals, which do.
glue::Impl delegate(const char* method) {
    return [method](const Args& a) -> py::object {
        py::object self = a.self();
        auto x = fitted_x(self, a["x"], "estimator_");
        py::object out = self.attr("estimator_").attr(method)(x);
        // Only predict is mapped through classes_; apply, decision_path and predict_proba return
        // the inner result unchanged. A regressor's fit sets no classes_, so its predictions stay
        // numbers.
        if (std::string(method) == "predict" && glue::has_attr(self, "classes_")) return classes_at(self, out);
        return out;
    };
}

void define_tree(py::module_& m, const char* name, bool classifier, const char* doc) {
    py::object cls = new_estimator(
        m, name, classifier, "__init__(self, max_depth=3, min_samples_split=2, min_samples_leaf=1, random_state=0)", doc);
    glue::def_method(cls, "fit(self, x, y)", [classifier](const Args& a) { return fit_tree(a, classifier); }, kFitDoc);
    glue::def_method(cls, "predict(self, x)", delegate("predict"), kPredictDoc.c_str());
    glue::def_method(cls, "apply(self, x)", delegate("apply"), kApplyDoc.c_str());
    glue::def_method(cls, "decision_path(self, x)", delegate("decision_path"), kPathDoc.c_str());
    // Added for the classifier alone, as scikit-learn's regression tree has no predict_proba to
    // forward to.
    if (classifier) glue::def_method(cls, "predict_proba(self, x)", delegate("predict_proba"), kProbaDoc.c_str());
}

}  // namespace

// What both trees take and keep, after their summary line.
constexpr const char* kTreeReference = R"doc(

The interpretation views draw every node, hence the shallow default.

Parameters
----------
max_depth : Int or None, default 3
    The most levels below the root (None: grown until the leaves are pure or too small).
min_samples_split : Int or Number, default 2
    The fewest rows a node needs to be split: a count of at least 2, or a share of the rows
    in (0, 1].
min_samples_leaf : Int or Number, default 1
    The fewest rows a leaf holds: a count of at least 1, or a share of the rows in (0, 1).
random_state : Seed, default 0
    The seed of scikit-learn's choice among equally good splits.

Attributes
----------
tree_ : sklearn.tree._tree.Tree
    The fitted tree's node arrays (children, features, thresholds, values).
estimator_ : the fitted scikit-learn tree

Examples
--------
>>> import numpy as np
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(100, 3))
)doc";

void register_tree(py::module_& m) {
    // The shared text ends with its example having defined only x, so each class appends its own y
    // and continues from there.
    const std::string reference = kTreeReference;
    // The joined docstring is a temporary that lives until this call ends, so define_tree must not
    // leave its pointer in a stored lambda.
    define_tree(m, "OxDecisionTreeRegressor", false,
           ("A regression tree (scikit-learn's inside, tree_ its node arrays), three levels deep by default." +
            reference +
            ">>> y = 2 * x[:, 0] - x[:, 1]\n"
            ">>> from orvex.models import OxDecisionTreeRegressor\n"
            ">>> model = OxDecisionTreeRegressor().fit(x, y)\n"
            ">>> model.tree_.max_depth\n"
            "3\n").c_str());
    define_tree(m, "OxDecisionTreeClassifier", true,
           ("A classification tree (scikit-learn's inside, tree_ its node arrays), three levels deep by default." +
            reference +
            ">>> y = (x[:, 0] > 0.5).astype(int)\n"
            ">>> from orvex.models import OxDecisionTreeClassifier\n"
            ">>> model = OxDecisionTreeClassifier().fit(x, y)\n"
            ">>> model.classes_\n"
            "array([0, 1])\n").c_str());
}

}  // namespace orvex::models
