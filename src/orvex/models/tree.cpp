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
    py::object inner = G(classifier ? "DecisionTreeClassifier" : "DecisionTreeRegressor")(
        py::arg("max_depth") = self.attr("max_depth"), py::arg("min_samples_split") = self.attr("min_samples_split"),
        py::arg("min_samples_leaf") = self.attr("min_samples_leaf"), py::arg("random_state") = self.attr("random_state"));
    inner.attr("fit")(x, y);
    if (classifier) self.attr("classes_") = c.classes;
    self.attr("estimator_") = inner;
    self.attr("tree_") = inner.attr("tree_");
    self.attr("n_features_in_") = x.shape(1);
    return self;
}

glue::Impl delegate(const char* method) {
    return [method](const Args& a) -> py::object {
        py::object self = a.self();
        glue::check_fitted(self, "estimator_");
        py::object out = self.attr("estimator_").attr(method)(checked_x(a["x"], self.attr("n_features_in_").cast<long>()));
        if (std::string(method) == "predict" && py::hasattr(self, "classes_"))
            return py::object(self.attr("classes_")).attr("take")(G("np").attr("asarray")(out).attr("astype")("int64"));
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
