// GLMRegressor / GLMClassifier: scikit-learn's linear and logistic regression, with the
// categorical positions given one-hot.
#include <set>

#include "module.hpp"

namespace orvex::models {

namespace {

// The model's inputs: the numeric columns as they are, each categorical column as one
// indicator per category seen at fit. Fills categories_ and feature_hier_ at fit.
py::object design(py::object self, py::array_t<double> x, bool fitting) {
    py::object np = G("np");
    const long p = x.shape(1);
    py::object given = self.attr("categorical_features");
    std::set<long> cats;
    if (!given.is_none())
        for (auto c : given) {
            const long j = py::cast<long>(c);
            if (j < 0 || j >= p)
                throw py::value_error("categorical_features: position " + std::to_string(j) + " is outside the " +
                                      std::to_string(p) + " columns");
            cats.insert(j);
        }
    if (cats.empty()) {
        if (fitting) {
            py::list hier;
            for (long j = 0; j < p; ++j) hier.append(j);
            glue::set_attrs(self, {{"categories_", py::dict()}, {"feature_hier_", hier}});
        }
        return x;
    }
    py::dict categories = fitting ? py::dict() : py::dict(self.attr("categories_"));
    py::list columns, hier;
    for (long j = 0; j < p; ++j) {
        py::object col = glue::column_at(x, j);
        if (!cats.count(j)) {
            columns.append(col);
            hier.append(j);
            continue;
        }
        if (fitting) categories[py::int_(j)] = np.attr("unique")(col);
        else if (!categories.contains(py::int_(j)))
            throw py::value_error("categorical_features: column " + std::to_string(j) +
                                  " was not categorical at fit; fit again after changing it");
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
    if (!classifier) return G("LinearRegression")(py::arg("fit_intercept") = self.attr("fit_intercept"));
    auto [C, fit_intercept, max_iter] = glue::attrs(self, "C", "fit_intercept", "max_iter");
    return G("LogisticRegression")(py::arg("C") = C, py::arg("fit_intercept") = fit_intercept,
                                   py::arg("max_iter") = max_iter);
}

py::object fit(const Args& a, bool classifier) {
    py::object self = a.self();
    auto x = checked_x(a["x"], -1);
    Classes c;
    if (classifier) c = encode_classes(a["y"], x.shape(0), false);
    py::object y = classifier ? py::object(c.codes) : py::object(checked_y(a["y"], x.shape(0)));
    py::object d = design(self, x, true);
    py::object inner = inner_model(self, classifier);
    inner.attr("fit")(d, y);
    if (classifier) self.attr("classes_") = c.classes;
    py::object np = G("np");
    py::array coef = np.attr("asarray")(inner.attr("coef_"));
    if (coef.ndim() == 2 && coef.shape(0) == 1) coef = coef[py::int_(0)];
    py::object intercept = np.attr("ravel")(inner.attr("intercept_"));
    if (py::len(intercept) == 1) intercept = py::float_(intercept[py::int_(0)]);
    glue::set_attrs(self, {{"estimator_", inner}, {"coef_", coef}, {"intercept_", intercept},
                           {"n_features_in_", py::int_(x.shape(1))}});
    return self;
}

py::object inputs(const py::object& self, py::handle x) {
    return design(self, fitted_x(self, x, "estimator_"), false);
}

py::object call(const Args& a, const char* method) {
    py::object self = a.self();
    py::object x = inputs(self, a["x"]);  // the fitted guard first: the callee below is read before its arguments
    return self.attr("estimator_").attr(method)(x);
}

void define(py::module_& m, const char* name, bool classifier, const std::string& sig, const char* doc) {
    py::object cls = new_estimator(m, name, classifier, sig, doc);
    glue::def_method(cls, "fit(self, x, y)", [classifier](const Args& a) { return fit(a, classifier); });
    glue::def_method(cls, "predict(self, x)", [classifier](const Args& a) -> py::object {
        py::object out = call(a, "predict");
        if (!classifier) return out;
        return classes_at(a.self(), out);
    });
    glue::def_method(cls, "decision_function(self, x)", [classifier](const Args& a) {
        return call(a, classifier ? "decision_function" : "predict");
    });
    glue::def_method(cls, "_design(self, x)", [](const Args& a) { return inputs(a.self(), a["x"]); });
    if (classifier)
        glue::def_method(cls, "predict_proba(self, x)", [](const Args& a) { return call(a, "predict_proba"); });
}

}  // namespace

void register_glm(py::module_& m) {
    define(m, "GLMRegressor", false, "__init__(self, categorical_features=None, fit_intercept=True)",
           "A linear regression. categorical_features lists column positions taken one-hot;\n"
           "coef_ has one entry per model input (a numeric column, or one category of a\n"
           "categorical column; feature_hier_ names the column of each).");
    define(m, "GLMClassifier", true, "__init__(self, categorical_features=None, fit_intercept=True, C=1.0, max_iter=1000)",
           "A logistic regression. categorical_features lists column positions taken one-hot;\n"
           "coef_ has one entry per model input (feature_hier_ names the column of each).");
}

}  // namespace orvex::models
