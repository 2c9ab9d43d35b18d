// Interpretation results of a registered model.
#include <string>

#include "module.hpp"

namespace orvex::experiment {

namespace {

glue::Impl later(const std::string& member) {
    return [member](const Args&) -> py::object {
        not_built(member + " needs the model families and their interpretation (orvex.models), which are not built yet");
    };
}

}  // namespace

void def_interpretation(py::object cls) {
    glue::def_method(cls, "ravivedir_single(self, model)", later("ravivedir_single"));
    glue::def_method(cls, "ravivedir_fi(self, model)", later("ravivedir_fi"));
    glue::def_method(cls, "ravivedir_ei(self, model)", later("ravivedir_ei"));
    glue::def_method(cls, "get_ravivedir(self, model)", later("get_ravivedir"));
    glue::def_method(cls, "ravivedir_local_effect(self, model, sample_index)", later("ravivedir_local_effect"));
    glue::def_method(cls, "ravivedir_local_fi(self, model, sample_index, centered=True)", later("ravivedir_local_fi"));
    glue::def_method(cls, "ravivedir_local_tree(self, model, sample_index)", later("ravivedir_local_tree"));
}

}  // namespace orvex::experiment
