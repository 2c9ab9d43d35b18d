/*
 * Settles how an estimator is scored, writing a name, a sign and a scoring function onto self. A
 * given config wins; otherwise regressors get squared error and classifiers get correctness. Both
 * built-in functions return one value per element and leave any averaging to the caller, and they
 * look up np on the module at each call.
 */
#include "glue/scoring.hpp"

#include "glue/pyclass.hpp"
#include "glue/pyutil.hpp"

namespace orvex::glue {

// Flattening keeps an (n, 1) column against n labels from broadcasting to (n, n). Labels [1, 3]
// with predictions [1.5, 1] give [0.25, 4].
py::object squared_error_function(py::handle module) {
    return make_function("squared_error(label, pred)", [module](const Args& a) -> py::object {
        py::object np = module.attr("np");
        py::object d = np.attr("ravel")(a["label"]) - np.attr("ravel")(a["pred"]);
        return d * d;
    });
}

py::object correctness_function(py::handle module) {
    return make_function("correctness(label, pred)", [module](const Args& a) -> py::object {
        py::object np = module.attr("np");
        py::object eq = rich_compare(np.attr("ravel")(a["label"]), np.attr("ravel")(a["pred"]), Py_EQ);
        return np.attr("asarray")(eq).attr("astype")(py::module_::import("builtins").attr("int"));
    });
}

// An estimator that is neither, with no config, leaves all three attributes as they were.
void configure_score(py::object self, py::object estimator, py::object score_config, py::handle module) {
    if (!score_config.is_none()) {
        self.attr("score_name") = score_config["score_name"];
        self.attr("_sign") = py::int_(truth(score_config["greater_is_better"]) ? 1 : -1);
        self.attr("scoring") = score_config["score_func"];
    } else if (truth(module.attr("is_regressor")(estimator))) {
        self.attr("score_name") = py::str("MSE");
        self.attr("_sign") = py::int_(-1);
        self.attr("scoring") = squared_error_function(module);
    } else if (truth(module.attr("is_classifier")(estimator))) {
        self.attr("score_name") = py::str("ACC");
        self.attr("_sign") = py::int_(1);
        self.attr("scoring") = correctness_function(module);
    }
}

}  // namespace orvex::glue
