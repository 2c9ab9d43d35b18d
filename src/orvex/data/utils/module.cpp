// orvex.data.utils: our stand-in for the data helpers the profiling module binds.
#include <pybind11/pybind11.h>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace {

namespace py = pybind11;

constexpr const char* kDoc =
    "Type of a data column: \"numerical\" for numbers (booleans excluded) with more than\n"
    "10 distinct present values, \"categorical\" otherwise.";

// Columns with at most this many distinct present values read as categories.
constexpr long kMaxCategories = 10;

bool holds_numbers(py::handle s) {
    py::object types = py::module_::import("pandas").attr("api").attr("types");
    if (py::bool_(types.attr("is_bool_dtype")(s))) return false;
    if (py::bool_(types.attr("is_numeric_dtype")(s))) return true;
    // Numbers held as general objects.
    std::string inferred = py::str(types.attr("infer_dtype")(s, py::arg("skipna") = true));
    return inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
           inferred == "decimal";
}

py::object auto_type_classification(const orvex::glue::Args& a) {
    py::object pd = py::module_::import("pandas");
    py::object column = a["column"];
    py::object s = py::isinstance(column, pd.attr("Series")) ? column : pd.attr("Series")(column);
    if (holds_numbers(s) && s.attr("nunique")(py::arg("dropna") = true).cast<long>() > kMaxCategories)
        return py::str("numerical");
    return py::str("categorical");
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    orvex::glue::set_this_module(m);
    py::object fn = orvex::glue::make_function("auto_type_classification(column)", auto_type_classification, kDoc);
    fn.attr("__module__") = m.attr("__name__");
    m.attr("auto_type_classification") = fn;
}
