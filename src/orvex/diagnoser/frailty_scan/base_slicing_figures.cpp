// BaseSlicing figures: region box plot and weak-region figure.
#include "module.hpp"

namespace orvex::frailty_scan {

py::object base_local_visualize(const Args&) { throw py::value_error("not built yet"); }
py::object base_global_visualize(const Args&) { throw py::value_error("not built yet"); }

}  // namespace orvex::frailty_scan
