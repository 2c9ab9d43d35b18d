// RavivedirGraph: the drawing functions, one per envelope kind.
#include "module.hpp"

namespace orvex::explain_desk {

void register_ravivedir_graph(py::module_& m) {
    glue::new_class(m, "RavivedirGraph", py::tuple(), nullptr);
}

}  // namespace orvex::explain_desk
