/*
 * Tells regressors from classifiers and refuses, in worded errors, models a caller cannot work
 * with. The checks build on each other: require_two_class_task calls require_task, which calls
 * task_of. The scikit-learn functions are fetched from this_module() on every call, so a
 * replacement set there takes effect.
 */
#include "glue/task.hpp"

#include "glue/module.hpp"
#include "glue/arrays.hpp"

namespace orvex::glue {

// The regressor check comes first and wins if both would hold. If it raises an ordinary exception,
// the classifier check is not tried and the answer is Neither.
Task task_of(py::handle estimator) {
    py::handle m = this_module();
    try {
        if (truth(m.attr("is_regressor")(estimator))) return Task::Regressor;
        if (truth(m.attr("is_classifier")(estimator))) return Task::Classifier;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;  // Ctrl-C still stops
    }
    return Task::Neither;
}

Task require_task(py::handle estimator, const std::string& who) {
    Task t = task_of(estimator);
    if (t == Task::Neither)
        throw py::type_error(who + " needs a regressor or a classifier, got " +
                             type_name(estimator) +
                             ": neither scikit-learn's is_regressor nor is_classifier holds for it (a fitted "
                             "regressor or classifier is expected)");
    return t;
}

// Ten classes are shown in full. For the twelve classes 0 to 11, the repr of the first ten loses
// its closing bracket and gains ", ...]", ending in "8, 9, ...]".
std::string classes_text(py::handle classes) {
    py::list all(py::reinterpret_borrow<py::object>(classes));
    constexpr size_t kShown = 10;
    if (all.size() <= kShown) return repr_text(all);
    py::list first;
    for (size_t i = 0; i < kShown; ++i) first.append(all[i]);
    std::string text = repr_text(first);
    return text.substr(0, text.size() - 1) + ", ...]";
}

Task require_two_class_task(py::handle estimator, const std::string& who) {
    Task t = require_task(estimator, who);
    // Regressors pass, and so do classifiers without classes_, whose number of classes cannot be
    // told here.
    if (t != Task::Classifier || !has_attr(estimator, "classes_")) return t;
    py::object given = estimator.attr("classes_");
    // numpy's classes as Python values, so the sentence reads 'a' and 4, not np.int64(4).
    py::list classes(has_attr(given, "tolist") ? given.attr("tolist")() : given);
    if (classes.size() <= 2) return t;
    // The example in the message uses the last class: for classes [0, 1, 2] it reads y == 2.
    throw py::value_error(who + " needs a classifier of two classes, got one of " + std::to_string(classes.size()) +
                          " classes " + classes_text(classes) +
                          ": choose one class as positive and fit the model on that class against the rest "
                          "(for instance y == " + repr_text(classes[classes.size() - 1]) + ")");
}

// With three classes, shapes (40,) and (40, 2) are refused and (40, 3) passes; the number of rows
// is not checked.
py::array class_columns(py::handle proba, size_t classes) {
    py::array arr = py::module_::import("numpy").attr("asarray")(proba);
    if (arr.ndim() != 2 || static_cast<size_t>(arr.shape(1)) != classes)
        throw py::value_error("predict_proba must return one column per class: the model has " +
                              std::to_string(classes) + " classes, its probabilities have shape " +
                              repr_text(py::tuple(arr.attr("shape"))));
    return arr;
}

}  // namespace orvex::glue
