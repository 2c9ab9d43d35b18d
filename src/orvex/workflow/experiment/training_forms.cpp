// training_forms(): the training card's parameter forms of the six model families.
#include "module.hpp"

namespace orvex::experiment {

void register_training_forms(py::module_& m) {
    m.attr("training_forms") = glue::make_function("training_forms()", [](const Args&) -> py::object {
        not_built("training_forms needs the model training board's forms, which are not built yet");
    });
}

}  // namespace orvex::experiment
