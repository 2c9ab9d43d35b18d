/*
 * Chooses how a side's rows are reached, through Dask as soon as either x or y is on it, and
 * counts them where no pass is needed.
 */
#include "shared/pass_runner.hpp"

#include "glue/checks.hpp"

namespace orvex::shared {

DaskSide pass_side(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name) {
    if (any_dask({x, y})) return dask_side(x, y, x_name, y_name);
    return memory_side(x, y, x_name, y_name);
}

std::optional<std::pair<std::int64_t, std::int64_t>> rows_at_hand(const DaskSide& side) {
    if (!side.in_memory || side.y.is_none()) return std::nullopt;
    // Raveling makes a y of shape (n, 1) count n.
    const auto y_rows = static_cast<std::int64_t>(py::len(py::module_::import("numpy").attr("ravel")(side.y)));
    return std::pair{static_cast<std::int64_t>(py::len(side.x)), y_rows};
}

}  // namespace orvex::shared
