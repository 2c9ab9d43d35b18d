// ModelTuningPanel.
#include "module.hpp"

namespace orvex::estimator_board {

void register_tuning_panel(py::module_& m) {
    glue::new_class(m, "ModelTuningPanel", py::tuple(), nullptr);
}

}  // namespace orvex::estimator_board
