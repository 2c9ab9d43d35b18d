#include "glue/task.hpp"

#include "glue/module.hpp"
#include "glue/arrays.hpp"

namespace orvex::glue {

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

}  // namespace orvex::glue
