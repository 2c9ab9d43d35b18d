// GLMRegressor / GLMClassifier: scikit-learn's linear and logistic regression, with the
// categorical positions given one-hot.
#include <set>
#include <vector>

#include "method_docs.hpp"
#include "module.hpp"

namespace orvex::models {

namespace {

// categorical_features as column positions of x's p columns: None or a list of integers
// from 0 to p - 1, each bad entry named.
std::vector<long> categorical_positions(py::handle given, long p) {
    // None and an empty list both give no positions, and design then hands x through unchanged.
    if (given.is_none()) return {};
    const char* what = "categorical_features";
    // A numpy integer array also passes PyIndex_Check, so the sequence test is what keeps arrays
    // out of this refusal and lets them reach the loop below.
    if (PyIndex_Check(given.ptr()) && !PySequence_Check(given.ptr()))  // one integer, not an array of them
        throw py::type_error(std::string(what) + " must be a list of column positions, got " + glue::repr_text(given) +
                             "; write [" + glue::repr_text(given) + "] for one column");
    std::vector<long> out;
    for (auto entry : list_setting(given, what, "column positions")) {
        // A Python bool is an int and would pass PyIndex_Check, so it is refused by hand;
        // otherwise True would be read as column 1.
        if (PyBool_Check(entry.ptr()) || !PyIndex_Check(entry.ptr()))
            throw py::type_error(std::string(what) + ": " + glue::repr_text(entry) +
                                 " is not a column position (an integer from 0 to " + std::to_string(p - 1) + ")");
        py::int_ j = py::reinterpret_borrow<py::object>(entry);
        // The range is compared on Python ints, so an entry too large for a C long still gets this
        // message instead of failing in the cast. Negative positions are refused, not counted from
        // the end: with p = 3 only 0, 1 and 2 pass.
        if (glue::truth(glue::rich_compare(j, py::int_(0), Py_LT)) || glue::truth(glue::rich_compare(j, py::int_(p), Py_GE)))
            throw py::value_error(std::string(what) + ": position " + std::string(py::str(j)) + " is outside the " +
                                  std::to_string(p) + " columns");
        // The cast cannot overflow here, since j is already known to lie from 0 to p - 1.
        // Duplicates are kept; design drops them through its set.
        out.push_back(j.cast<long>());
    }
    return out;
}

// The model's inputs: the numeric columns as they are, each categorical column as one
// indicator per category seen at fit. Fills categories_ and feature_hier_ at fit.
py::object design(py::object self, py::array_t<double> x, bool fitting) {
    py::object np = G("np");
    const long p = x.shape(1);
    std::set<long> cats;
    // The setting is read from self on each call, at prediction as well as at fit. The set makes
    // [2, 2] the same as [2] and ignores the order given.
    for (long j : categorical_positions(self.attr("categorical_features"), p)) cats.insert(j);
    // Without categorical columns the inputs are x itself, and feature_hier_ is simply 0 to p - 1.
    // The empty categories_ is still written, so nothing from an earlier fit with categories stays
    // behind.
    if (cats.empty()) {
        if (fitting) {
            py::list hier;
            for (long j = 0; j < p; ++j) hier.append(j);
            glue::set_attrs(self, {{"categories_", py::dict()}, {"feature_hier_", hier}});
        }
        return x;
    }
    // At prediction the categories come from the fit, never from the new rows, so that the
    // indicators match the inner model's coefficients in number and order.
    py::dict categories = fitting ? py::dict() : py::dict(self.attr("categories_"));
    py::list columns, hier;
    for (long j = 0; j < p; ++j) {
        py::object col = glue::column_at(x, j);
        if (!cats.count(j)) {
            columns.append(col);
            hier.append(j);
            continue;
        }
        // np.unique returns sorted values, which fixes the order of the indicators. A column
        // listed only after the fit has no stored categories and is refused below.
        if (fitting) categories[py::int_(j)] = np.attr("unique")(col);
        else if (!categories.contains(py::int_(j)))
            throw py::value_error("categorical_features: column " + std::to_string(j) +
                                  " was not categorical at fit; fit again after changing it");
        // One 0/1 column per stored category, with none dropped. A fit column [2, 5, 2] has
        // categories 2 and 5 and gives [1, 0, 1] and [0, 1, 0]; if it is column 1 of 3,
        // feature_hier_ becomes [0, 1, 1, 2]. A value not seen at fit equals no category, so its
        // row gets 0 in all of them.
        for (auto v : categories[py::int_(j)]) {
            columns.append(np.attr("asarray")(glue::rich_compare(col, v, Py_EQ), py::arg("dtype") = "float64"));
            hier.append(j);
        }
    }
    if (fitting) glue::set_attrs(self, {{"categories_", categories}, {"feature_hier_", hier}});
    return np.attr("column_stack")(columns);
}

// The inner linear or logistic regression, from the settings as they are now.
py::object inner_model(py::handle self, bool classifier) {
    const bool fit_intercept = flag_setting(self.attr("fit_intercept"), "fit_intercept");
    if (!classifier) return G("LinearRegression")(py::arg("fit_intercept") = fit_intercept);
    // C and max_iter are read in this branch alone, because the regressor's signature has neither.
    return G("LogisticRegression")(py::arg("C") = positive_setting(self.attr("C"), "C"),
                                   py::arg("fit_intercept") = fit_intercept,
                                   py::arg("max_iter") = whole_setting(self.attr("max_iter"), "max_iter", 1, 1000000000));
}

// The data checks and the settings come first, so a bad value is refused before design writes to
// self. The inner model is then fitted on the design matrix, and its coefficients are reshaped and
// checked before they are stored.
py::object fit(const Args& a, bool classifier) {
    py::object self = a.self();
    // For a classifier y holds class positions, not labels. The inner model therefore predicts
    // positions, and predict needs classes_ to turn them back into labels.
    auto [x, y, c] = fit_input(a, classifier);
    py::object inner = inner_model(self, classifier);
    check_magnitude(x, "x", a["x"]);
    py::object d = design(self, x, true);
    inner.attr("fit")(d, y);
    if (classifier) self.attr("classes_") = c.classes;
    py::object np = G("np");
    py::array coef = np.attr("asarray")(inner.attr("coef_"));
    // LogisticRegression gives coef_ the shape (1, inputs) for two classes; that single row is
    // unwrapped into a vector. With more classes the (k, inputs) matrix stays as it is.
    if (coef.ndim() == 2 && coef.shape(0) == 1) coef = coef[py::int_(0)];
    // The intercept may be a scalar or an array, so ravel gives both one dimension for the checks
    // below.
    py::object intercept = np.attr("ravel")(inner.attr("intercept_"));
    // NaN or inf in either one is refused before estimator_, coef_ and intercept_ are stored.
    if (!glue::truth(np.attr("isfinite")(coef).attr("all")()) || !glue::truth(np.attr("isfinite")(intercept).attr("all")()))
        throw py::value_error("the fit overflowed float64 (its coefficients are not finite): x or y holds values too "
                              "large or too far apart; scale them down");
    // A single intercept is kept as a Python float; a classifier of more than two classes keeps
    // its array.
    if (py::len(intercept) == 1) intercept = py::float_(intercept[py::int_(0)]);
    // n_features_in_ is the width of x, not of the design matrix: three columns, one with two
    // categories, give 3 here but four coefficients.
    glue::set_attrs(self, {{"estimator_", inner}, {"coef_", coef}, {"intercept_", intercept},
                           {"n_features_in_", py::int_(x.shape(1))}});
    return self;
}

// fitted_x runs before design, so an unfitted model is refused before categories_ is read.
py::object inputs(const py::object& self, py::handle x) {
    return design(self, fitted_x(self, x, "estimator_"), false);
}

py::object call(const Args& a, const char* method) {
    py::object self = a.self();
    py::object x = inputs(self, a["x"]);  // the fitted guard first: the callee below is read before its arguments
    return self.attr("estimator_").attr(method)(x);
}

// Both twins share these methods. The lambdas copy classifier, because they are called long after
// define has returned.
void define(py::module_& m, const char* name, bool classifier, const std::string& sig, const char* doc) {
    py::object cls = new_estimator(m, name, classifier, sig, doc);
    glue::def_method(cls, "fit(self, x, y)", [classifier](const Args& a) { return fit(a, classifier); }, kFitDoc);
    // The inner classifier returns class positions, which classes_at maps to labels: with classes_
    // ["no", "yes"], position 1 becomes "yes".
    glue::def_method(cls, "predict(self, x)", [classifier](const Args& a) -> py::object {
        py::object out = call(a, "predict");
        if (!classifier) return out;
        return classes_at(a.self(), out);
    }, kPredictDoc.c_str());
    // LinearRegression has no decision_function, so the regressor answers with predict, which is
    // its raw output.
    glue::def_method(cls, "decision_function(self, x)", [classifier](const Args& a) {
        return call(a, classifier ? "decision_function" : "predict");
    }, kClassesDecisionDoc.c_str());
    // Returns the matrix the inner model is given; its column i comes from column feature_hier_[i]
    // of x.
    glue::def_method(cls, "_design(self, x)", [](const Args& a) { return inputs(a.self(), a["x"]); });
    if (classifier)
        glue::def_method(cls, "predict_proba(self, x)", [](const Args& a) { return call(a, "predict_proba"); }, kProbaDoc.c_str());
}

}  // namespace

// The settings both models take first.
constexpr const char* kDesignSettings = R"doc(

Parameters
----------
categorical_features : list of Int or None, default None
    Positions of the columns taken as categories: each category seen at fit becomes one
    model input (an indicator). None: every column is a number.
fit_intercept : bool, default True
    Whether the model fits an intercept.
)doc";

// kDesignSettings ends its last line, and the text added here opens with a blank one, which closes
// the Parameters section before Attributes.
const std::string kRegressorDoc =
    "A linear regression, with the categorical columns taken one-hot." + std::string(kDesignSettings) + R"doc(
Attributes
----------
coef_ : numpy.ndarray of shape (inputs,)
    One entry per model input: a numeric column, or one category of a categorical column.
intercept_ : float
feature_hier_ : list of Int
    The column of x each model input comes from.
categories_ : dict
    Per categorical column position, the categories seen at fit, in sorted order.

Examples
--------
>>> import numpy as np
>>> from orvex.models import GLMRegressor
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(100, 3))
>>> y = 2 * x[:, 0] - x[:, 1] + rng.normal(scale=0.1, size=100)
>>> model = GLMRegressor().fit(x, y)
>>> model.score(x, y) > 0.9
True
)doc";

// The added text starts with C on the very next line, so that C and max_iter continue the
// Parameters list begun in kDesignSettings.
const std::string kClassifierDoc =
    "A logistic regression, with the categorical columns taken one-hot." + std::string(kDesignSettings) + R"doc(C : Number, default 1.0
    The inverse strength of the L2 penalty (scikit-learn's), above zero.
max_iter : Int, default 1000
    The most iterations of the solver.

Attributes
----------
classes_ : numpy.ndarray
    The class labels seen at fit, sorted.
coef_ : numpy.ndarray of shape (inputs,)
    One entry per model input for two classes (one row per class for more).
intercept_ : float or numpy.ndarray
feature_hier_ : list of Int
    The column of x each model input comes from.

Examples
--------
>>> import numpy as np
>>> from orvex.models import GLMClassifier
>>> rng = np.random.default_rng(0)
>>> x = rng.uniform(size=(100, 3))
>>> y = (x[:, 0] > 0.5).astype(int)
>>> model = GLMClassifier().fit(x, y)
>>> model.classes_
array([0, 1])
)doc";

// The signature strings define the settings and their defaults. They must stay in step with
// inner_model, which reads C and max_iter by name from the classifier.
void register_glm(py::module_& m) {
    define(m, "GLMRegressor", false, "__init__(self, categorical_features=None, fit_intercept=True)",
           kRegressorDoc.c_str());
    define(m, "GLMClassifier", true, "__init__(self, categorical_features=None, fit_intercept=True, C=1.0, max_iter=1000)",
           kClassifierDoc.c_str());
}

}  // namespace orvex::models
