// What the boards read of their experiment, alike in every board: the numeric features in
// use, a registered pipeline, the choices of a model box, whether a model is a regressor.
// Shared, not glue: they know the experiment's attributes. The boards' OxWidget parts are
// in board_widgets.hpp.
#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/task.hpp"

namespace orvex::shared {

namespace py = pybind11;

// [f for f in board.experiment.data.nfeature_names if f not in board.experiment.data.inactive_feature]:
// the numeric features in use, the inactive list read again for every name.
inline py::list active_numeric_features(py::handle board) {
    py::list names;
    for (py::handle name : board.attr("experiment").attr("data").attr("nfeature_names")) {
        py::object inactive = board.attr("experiment").attr("data").attr("inactive_feature");
        if (!glue::contains(inactive, name)) names.append(name);
    }
    return names;
}

// board.experiment.registered_pipeline[model]; a model not registered is refused as the
// experiment refuses it.
inline py::object registered_pipeline(py::handle board, py::handle model) {
    glue::check_model_name(model, "model");
    py::object registered = board.attr("experiment").attr("registered_pipeline");
    if (!glue::contains(registered, model))
        throw py::value_error("No model named " + glue::repr_text(model) + " is registered; the registered models are " +
                              glue::repr_text(py::list(registered)) + ".");
    return registered[model];
}

// [first, *board.experiment.<models>.keys()]: the choices of a model box, over the registered
// models or another dict of the experiment's (the trained ones: "custom_model_dict").
inline py::list model_options(py::handle board, const char* first, const char* models = "registered_pipeline") {
    py::list options = glue::list_of({py::str(first)});
    for (py::handle name : board.attr("experiment").attr(models).attr("keys")()) options.append(name);
    return options;
}

// is_regressor(board.experiment.registered_pipeline[model].estimator), is_regressor as the
// module binds it.
inline bool regressor_under(py::handle board, py::handle model) {
    return glue::truth(glue::G("is_regressor")(registered_pipeline(board, model).attr("estimator")));
}

// "'species' has 5 classes ['alpha', ...]" where the experiment's target has more than two
// classes, named by the data set's labels (its models are fitted on their codes); none for a
// regression or two classes.
inline std::optional<std::string> beyond_two_classes(py::handle board) {
    py::object data = glue::attr_or_none(board.attr("experiment"), "data");
    py::object classes = data.is_none() ? data : glue::attr_or_none(data, "classes");
    if (classes.is_none() || py::len(classes) <= 2) return std::nullopt;
    py::object target = glue::attr_or_none(data, "target_feature");
    std::string whose = target.is_none() ? std::string("the target") : glue::repr_text(target);
    return whose + " has " + std::to_string(py::len(classes)) + " classes " + glue::classes_text(classes);
}

// A data set's target of more than two classes is coded 0..k-1 for its models: a scoring
// diagnoser given its classes and the target's name says them in its figures and sentences.
inline void name_scored_classes(py::handle data, py::handle diagnoser) {
    py::object classes = glue::attr_or_none(data, "classes");
    if (classes.is_none() || py::len(classes) <= 2) return;
    glue::set_attrs(diagnoser, {{"class_labels", py::list(classes)}, {"target_name", data.attr("target_feature")}});
}

}  // namespace orvex::shared
