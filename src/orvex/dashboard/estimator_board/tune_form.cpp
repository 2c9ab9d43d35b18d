// ModelParameterPanel.tune_panel: the search-space rows of the tuning board.
#include "module.hpp"

namespace orvex::estimator_board {

void def_tune_panel(py::object) {}

}  // namespace orvex::estimator_board
