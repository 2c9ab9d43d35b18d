#include "shared/pass_runner.hpp"

#include "glue/checks.hpp"

namespace orvex::shared {

DaskSide pass_side(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name) {
    if (any_dask({x, y})) return dask_side(x, y, x_name, y_name);
    return memory_side(x, y, x_name, y_name);
}

}  // namespace orvex::shared
