// Residual, reliability and robustness diagnostics of a registered model.
#include "module.hpp"

namespace orvex::experiment {

// Adds the methods to a class that must already exist. The lambdas read none of their arguments
// and have no return statement, so not_built has to leave by throwing: coming back from it would
// run off the end of a function that promises an object.
void register_extra_diagnostics(py::object experiment_cls) {
    glue::def_method(experiment_cls, "get_residual(self, model, use_test=False)", [](const Args&) -> py::object {
        not_built("get_residual needs the residual analysis (orvex.diagnoser.residual_analysis), which is not built yet");
    });
    glue::def_method(experiment_cls, "get_reliability(self, model, alpha, depth=7)", [](const Args&) -> py::object {
        not_built(
            "get_reliability needs the reliability evaluation (orvex.diagnoser.reliability_evaluation), which is not "
            "built yet");
    });
    glue::def_method(experiment_cls, "get_robust(self, model, features, step)", [](const Args&) -> py::object {
        not_built(
            "get_robust needs the robustness evaluation (orvex.diagnoser.robustness_evaluation), which is not built yet");
    });
}

}  // namespace orvex::experiment
