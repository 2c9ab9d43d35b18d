// ModelTrainingPanel.
#include "module.hpp"

namespace orvex::estimator_board {

void register_training_panel(py::module_& m) {
    glue::new_class(m, "ModelTrainingPanel", py::tuple(), nullptr);
}

}  // namespace orvex::estimator_board
