// Tuning a model family over a search space and refitting a chosen parameter set.
#include <string>

#include "module.hpp"

namespace orvex::experiment {

namespace {

glue::Impl later(const std::string& member) {
    return [member](const Args&) -> py::object {
        not_built(member + " needs the model families and their tuning (orvex.models), which are not built yet");
    };
}

}  // namespace

void def_tuning(py::object cls) {
    glue::def_method(cls, "tune_all(self, model_name, tune_iteration, search_algorithm, config_space, scoring_metric)",
                     later("tune_all"));
    glue::def_method(cls, "refit_tuned(self, model_name, params)", later("refit_tuned"));
}

}  // namespace orvex::experiment
