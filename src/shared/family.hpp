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
    const char* title;   // as the boards and the experiment name the family
    bool takes_missing;  // its fit takes NaN cells; the others refuse the frame
};

inline constexpr FamilyClasses kFamilies[] = {
    {Family::GLM, "glm", "GLMRegressor", "GLMClassifier", "GLM", false},
    {Family::GAM, "gam", "GAMRegressor", "GAMClassifier", "GAM", false},
    {Family::Tree, "tree", "OxDecisionTreeRegressor", "OxDecisionTreeClassifier", "Decision Tree", false},
    {Family::ReluDNN, "reludnn", "ReluDNNRegressor", "ReluDNNClassifier", "ReLU-DNN", false},
    {Family::EBM, "ebm", "ExplainableBoostingRegressor", "ExplainableBoostingClassifier", "EBM", false},
    {Family::GAMINet, "gaminet", "GAMINetRegressor", "GAMINetClassifier", "GAMI-Net", false},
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

// What the experiment's refusal of a family says between the column and the family:
// "income holds missing values, which GLM does not take".
inline constexpr const char* kMissingRefusal = " holds missing values, which ";

// What the refusal adds: the experiment's option that trains the family all the same.
inline constexpr const char* kImputeHint = "; singlerun(name, impute_missing=True) fills them from the training rows";

// "income holds missing values, which GLM does not take; singlerun(...) fills them ...".
inline std::string missing_refusal(const std::string& column, const std::string& title) {
    return column + kMissingRefusal + title + " does not take" + kImputeHint;
}

// The refusal as a board shows it: the board offers the option as a button of its own.
inline std::string without_impute_hint(const std::string& reason) {
    const std::string_view hint = kImputeHint;
    if (reason.size() >= hint.size() && std::string_view(reason).substr(reason.size() - hint.size()) == hint)
        return reason.substr(0, reason.size() - hint.size());
    return reason;
}

// The sentence under such a refusal: which families take missing values.
inline std::string missing_takers_sentence() {
    std::string takers;
    for (const FamilyClasses& f : kFamilies)
        if (f.takes_missing) takers += (takers.empty() ? "" : ", ") + std::string(f.title);
    if (takers.empty()) return "No model family takes missing values: drop or impute the rows that hold them.";
    return "Only " + takers + " take missing values; for the others, drop or impute the rows that hold them.";
}

}  // namespace orvex::shared
