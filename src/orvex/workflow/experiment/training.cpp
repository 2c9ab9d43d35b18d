// Training the model families on the experiment's split and ranking them.
#include <string>

#include "module.hpp"

namespace orvex::experiment {

namespace {

glue::Impl later(const std::string& member) {
    return [member](const Args&) -> py::object {
        not_built(member + " needs the model families and their training (orvex.models), which are not built yet");
    };
}

}  // namespace

void def_training(py::object cls) {
    glue::def_method(cls, "model_config_setting(self, config)", later("model_config_setting"));
    glue::def_method(cls, "model_prepare(self)", later("model_prepare"));
    glue::def_method(cls, "singlerun(self, name)", later("singlerun"));
    glue::def_method(cls, "get_leaderboard(self, metric)", later("get_leaderboard"));
}

}  // namespace orvex::experiment
