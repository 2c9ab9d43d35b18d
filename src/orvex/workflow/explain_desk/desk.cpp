// ExplainDesk: one desk per registered model.
#include "module.hpp"

namespace orvex::explain_desk {

void register_explain_desk(py::module_& m) {
    glue::new_class(m, "ExplainDesk", py::tuple(), nullptr);
}

}  // namespace orvex::explain_desk
