// ModelParameterPanel.
#include "module.hpp"

namespace orvex::estimator_board {

void register_parameter_panel(py::module_& m) {
    glue::new_class(m, "ModelParameterPanel", py::tuple(), nullptr);
}

}  // namespace orvex::estimator_board
