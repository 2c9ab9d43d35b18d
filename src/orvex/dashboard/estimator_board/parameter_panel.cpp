// ModelParameterPanel.
#include "module.hpp"

namespace orvex::estimator_board {

void register_parameter_panel(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelParameterPanel", py::tuple(), nullptr);
    def_tune_panel(cls);
}

}  // namespace orvex::estimator_board
