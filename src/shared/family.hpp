// The six model families of orvex.models, each a regressor and its classifier twin, and
// the family of an estimator told from the name of its class. Read by the views, desks
// and boards that treat a family in its own way; each caller decides what an estimator of
// any other class gets.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "glue/py.hpp"

namespace orvex::shared {

namespace py = pybind11;

enum class Family { GLM, GAM, Tree, ReluDNN, EBM, GAMINet, Other };

struct FamilyClasses {
    Family family;
    const char* key;  // the family's key in model_classes
    const char* regressor;
    const char* classifier;
};

inline constexpr FamilyClasses kFamilies[] = {
    {Family::GLM, "glm", "GLMRegressor", "GLMClassifier"},
    {Family::GAM, "gam", "GAMRegressor", "GAMClassifier"},
    {Family::Tree, "tree", "OxDecisionTreeRegressor", "OxDecisionTreeClassifier"},
    {Family::ReluDNN, "reludnn", "ReluDNNRegressor", "ReluDNNClassifier"},
    {Family::EBM, "ebm", "ExplainableBoostingRegressor", "ExplainableBoostingClassifier"},
    {Family::GAMINet, "gaminet", "GAMINetRegressor", "GAMINetClassifier"},
};

// The family whose regressor or classifier has exactly this class name; Other for any
// other name (a subclass of a family's class is not of the family).
inline Family family_of_class(std::string_view name) {
    for (const FamilyClasses& f : kFamilies)
        if (name == f.regressor || name == f.classifier) return f.family;
    return Family::Other;
}

// The family of an estimator, by type(estimator).__name__.
inline Family family_of(py::handle estimator) { return family_of_class(glue::type_name(estimator)); }

// The family of a key of model_classes ("glm", ...); Other for any other text.
inline Family family_of_key(std::string_view key) {
    for (const FamilyClasses& f : kFamilies)
        if (key == f.key) return f.family;
    return Family::Other;
}

// The family's key in model_classes; nullptr for Other.
inline const char* family_key(Family family) {
    for (const FamilyClasses& f : kFamilies)
        if (f.family == family) return f.key;
    return nullptr;
}

}  // namespace orvex::shared
