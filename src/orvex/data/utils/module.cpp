// orvex.data.utils: our stand-in for the data helpers the profiling module binds.
#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"

namespace {

namespace py = pybind11;

constexpr const char* kDoc =
    "Type of a data column: \"numerical\" for dates and for numbers (booleans excluded) with\n"
    "more than 10 distinct present values, \"categorical\" otherwise.";

// Columns with at most this many distinct present values read as categories.
constexpr long kMaxCategories = 10;

bool holds_numbers(py::handle s) {
    auto [is_bool_dtype, is_numeric_dtype, infer_dtype] =
        orvex::glue::attrs(py::module_::import("pandas.api.types"), "is_bool_dtype", "is_numeric_dtype", "infer_dtype");
    if (py::bool_(is_bool_dtype(s))) return false;
    if (py::bool_(is_numeric_dtype(s))) return true;
    // Numbers held as general objects.
    std::string inferred = py::str(infer_dtype(s, py::arg("skipna") = true));
    return inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
           inferred == "decimal";
}

py::object auto_type_classification(const orvex::glue::Args& a) {
    py::object series = py::module_::import("pandas").attr("Series");
    py::object column = a["column"];
    py::object s = py::isinstance(column, series) ? column : series(column);
    // Dates are points on a line, drawn as numbers with date labels, never one bar a day.
    if (py::bool_(py::module_::import("pandas.api.types").attr("is_datetime64_any_dtype")(s)))
        return py::str("numerical");
    if (holds_numbers(s) && s.attr("nunique")(py::arg("dropna") = true).cast<long>() > kMaxCategories)
        return py::str("numerical");
    return py::str("categorical");
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::def_function(m, "auto_type_classification(column)", auto_type_classification, kDoc);
}
