// OxDecisionTreeRegressor / OxDecisionTreeClassifier: a scikit-learn tree kept shallow,
// since the interpretation views draw every node.
#include "module.hpp"

namespace orvex::models {

namespace {

py::object fit(const Args& a, bool classifier) {
    py::object self = a.self();
    auto x = checked_x(a["x"], -1);
    Classes c;
    if (classifier) c = encode_classes(a["y"], x.shape(0), false);
    py::object y = classifier ? py::object(c.codes) : py::object(checked_y(a["y"], x.shape(0)));
    auto [max_depth, min_split, min_leaf, random_state] =
        glue::attrs(self, "max_depth", "min_samples_split", "min_samples_leaf", "random_state");
    py::object inner = G(classifier ? "DecisionTreeClassifier" : "DecisionTreeRegressor")(
        py::arg("max_depth") = max_depth, py::arg("min_samples_split") = min_split,
        py::arg("min_samples_leaf") = min_leaf, py::arg("random_state") = random_state);
    inner.attr("fit")(x, y);
    if (classifier) self.attr("classes_") = c.classes;
    glue::set_attrs(self,
                    {{"estimator_", inner}, {"tree_", inner.attr("tree_")}, {"n_features_in_", py::int_(x.shape(1))}});
    return self;
}

glue::Impl delegate(const char* method) {
    return [method](const Args& a) -> py::object {
        py::object self = a.self();
        auto x = fitted_x(self, a["x"], "estimator_");
        py::object out = self.attr("estimator_").attr(method)(x);
        if (std::string(method) == "predict" && py::hasattr(self, "classes_")) return classes_at(self, out);
        return out;
    };
}

void define(py::module_& m, const char* name, bool classifier, const char* doc) {
    py::object cls = new_estimator(
        m, name, classifier, "__init__(self, max_depth=3, min_samples_split=2, min_samples_leaf=1, random_state=0)", doc);
    glue::def_method(cls, "fit(self, x, y)", [classifier](const Args& a) { return fit(a, classifier); });
    glue::def_method(cls, "predict(self, x)", delegate("predict"));
    glue::def_method(cls, "apply(self, x)", delegate("apply"));
    glue::def_method(cls, "decision_path(self, x)", delegate("decision_path"));
    if (classifier) glue::def_method(cls, "predict_proba(self, x)", delegate("predict_proba"));
}

}  // namespace

void register_tree(py::module_& m) {
    define(m, "OxDecisionTreeRegressor", false,
           "A regression tree (scikit-learn's inside, tree_ its node arrays), three levels deep by default.");
    define(m, "OxDecisionTreeClassifier", true,
           "A classification tree (scikit-learn's inside, tree_ its node arrays), three levels deep by default.");
}

}  // namespace orvex::models
