/*
 * Decides which seeds, leaf sizes and layer-size lists are accepted. plain_seed and is_size_list
 * only answer yes or no, check_random_state throws on top of plain_seed, and leaf_size adjusts its
 * value instead of refusing it.
 */
#include "shared/settings.hpp"

#include <string>

#include "glue/value_checks.hpp"

namespace orvex::shared {

bool plain_seed(py::handle value) {
    if (value.is_none()) return true;
    const auto seed = glue::plain_integer(value);
    return seed && *seed >= 0 && *seed <= 4294967295LL;
}

void check_random_state(py::handle value) {
    if (plain_seed(value) || py::isinstance(value, py::module_::import("numpy.random").attr("RandomState"))) return;
    throw py::value_error("random_state must be None, an integer from 0 to 4294967295 or a numpy RandomState, got " +
                          std::string(py::repr(value)));
}

py::object leaf_size(py::handle min_support) {
    // Negative integers are raised to 1 as well as 0, while a value that is no plain integer, such
    // as 0.05, passes through unchanged.
    if (const auto n = glue::plain_integer(min_support); n && *n < 1) return py::int_(1);
    return py::reinterpret_borrow<py::object>(min_support);
}

bool is_size_list(py::handle value) {
    if (!(py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) || py::len(value) == 0) return false;
    for (py::handle v : value) {
        const auto size = glue::plain_integer(v);
        if (!size || *size < 1) return false;
    }
    return true;
}

}  // namespace orvex::shared
