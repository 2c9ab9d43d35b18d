#include "shared/settings.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "glue/arrays.hpp"

namespace orvex::shared {

using glue::Args;
using glue::is_number;

namespace {

[[noreturn]] void refuse(const char* name, const char* what, py::handle value) {
    throw py::value_error(std::string(name) + " must be " + what + ", got " + std::string(py::repr(value)));
}

// operator.index(v) when v is an integer other than bool and fits in 64 bits.
bool integer_value(py::handle v, long long& out) {
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) return false;
    py::object i = glue::checked_call(PyNumber_Index(v.ptr()));
    int overflow = 0;
    out = glue::checked_call(PyLong_AsLongLongAndOverflow(i.ptr(), &overflow));
    return overflow == 0;
}

}  // namespace

bool plain_seed(py::handle value) {
    long long seed = 0;
    return value.is_none() || (integer_value(value, seed) && seed >= 0 && seed <= 4294967295LL);
}

void check_setting(const char* name, py::handle value) {
    if (std::strcmp(name, "random_state") == 0) {
        if (plain_seed(value)) return;
        if (py::isinstance(value, py::module_::import("numpy.random").attr("RandomState"))) return;
        refuse(name, "None, an integer from 0 to 4294967295 or a numpy RandomState", value);
    }
    if (std::strcmp(name, "threshold_ratio") == 0) {
        if (PyBool_Check(value.ptr()) || !is_number(value)) refuse(name, "a finite number of at least 0", value);
        // An array of several values is no number either.
        const double r = glue::checked_call_or_nullopt(PyFloat_AsDouble(value.ptr()), PyExc_Exception).value_or(-1.0);
        if (!std::isfinite(r) || r < 0) refuse(name, "a finite number of at least 0", value);
        return;
    }
    const bool positive = std::strcmp(name, "n_bins") == 0 || std::strcmp(name, "max_depth") == 0 ||
                          std::strcmp(name, "n_neighbors") == 0;
    if (!positive && std::strcmp(name, "min_support") != 0) return;
    long long n = 0;
    if (!integer_value(value, n) || n < (positive ? 1 : 0))
        refuse(name, positive ? "a positive integer" : "a non-negative integer", value);
}

void check_settings(const Args& a, std::initializer_list<const char*> names) {
    for (const char* n : names) check_setting(n, a[n]);
}

void check_setting_attrs(py::handle obj, std::initializer_list<const char*> names) {
    for (const char* n : names) check_setting(n, obj.attr(n));
}

py::object leaf_size(py::handle min_support) {
    long long n = 0;
    if (integer_value(min_support, n) && n < 1) return py::int_(1);
    return py::reinterpret_borrow<py::object>(min_support);
}

bool is_size_list(py::handle value) {
    if (!(py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) || py::len(value) == 0) return false;
    for (py::handle v : value) {
        long long size = 0;
        if (!integer_value(v, size) || size < 1) return false;
    }
    return true;
}

}  // namespace orvex::shared
