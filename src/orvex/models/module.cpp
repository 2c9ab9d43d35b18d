// orvex.models: the six model families the training, tuning and interpretation views
// work on, each as a regressor and its classifier twin.
#include "glue/module.hpp"
#include "shared/family.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

PYBIND11_MODULE(models, m) {
    using namespace orvex::glue;
    using namespace orvex::models;
    set_this_module(m);

    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "sklearn.base", {"BaseEstimator", "RegressorMixin", "ClassifierMixin"});
    bind_from(m, "sklearn.linear_model", {"LinearRegression", "LogisticRegression"});
    bind_from(m, "sklearn.tree", {"DecisionTreeRegressor", "DecisionTreeClassifier"});
    bind_from(m, "sklearn.neural_network", {"MLPRegressor", "MLPClassifier"});

    register_glm(m);
    register_tree(m);
    register_relu_dnn(m);
    register_additive(m);

    // Model key to its regressor and classifier, by task type.
    py::dict classes;
    for (const orvex::shared::FamilyClasses& f : orvex::shared::kFamilies)
        classes[f.key] = py::dict(py::arg("Regression") = m.attr(f.regressor), py::arg("Classification") = m.attr(f.classifier));
    m.attr("model_classes") = classes;
    orvex::glue::set_public_names(m, {"model_classes"});
}
