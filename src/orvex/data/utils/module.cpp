// orvex.data.utils: our stand-in for the data helpers the profiling module binds.
#include <pybind11/pybind11.h>

#include "glue/checks.hpp"
#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"
#include "shared/numbers_among_texts.hpp"

namespace {

namespace py = pybind11;

constexpr const char* kDoc =
    "Type of a data column: \"numerical\" for dates, periods, durations and numbers (booleans excluded)\n"
    "with more than 10 distinct present values, \"categorical\" otherwise. Numbers among a\n"
    "few texts (at most one value in ten, such as \"n/a\") count as numbers, the texts missing." R"doc(

Parameters
----------
column : Column
    One column of values (a Series, an array or a list).

Returns
-------
kind : str
    "numerical" or "categorical".

Examples
--------
>>> from orvex.data.utils import auto_type_classification
>>> auto_type_classification(list(range(20))), auto_type_classification(["a", "b", "a"])
('numerical', 'categorical')
)doc";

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

// A partition's first distinct present values, at most one more than a category column holds.
py::object few_distinct(const orvex::glue::Args& a) {
    py::object present = a["values"].attr("dropna")().attr("drop_duplicates")();
    return present.attr("iloc")[py::slice(0, kMaxCategories + 1, 1)];
}

// A Dask column's kind from its dtype and, for numbers, its distinct values as far as the
// count decides (each partition hands at most kMaxCategories + 1): the column is never
// gathered. Numbers among texts are not looked for: such a column reads as categories.
py::object dask_type(py::object column) {
    py::module_ types = py::module_::import("pandas.api.types");
    py::object dtype = column.attr("dtype");
    auto is = [&](const char* test) { return py::bool_(types.attr(test)(dtype)); };
    if (is("is_datetime64_any_dtype") || is("is_timedelta64_dtype") ||
        py::isinstance(dtype, py::module_::import("pandas").attr("PeriodDtype")))
        return py::str("numerical");
    if (is("is_bool_dtype") || !is("is_numeric_dtype")) return py::str("categorical");
    py::object meta = column.attr("_meta");
    py::object firsts = column.attr("map_partitions")(orvex::glue::this_module().attr("_dask_few_distinct"),
                                                      py::arg("meta") = meta).attr("compute")();
    return py::str(firsts.attr("nunique")(py::arg("dropna") = true).cast<long>() > kMaxCategories ? "numerical"
                                                                                                 : "categorical");
}

py::object auto_type_classification(const orvex::glue::Args& a) {
    py::module_ pd = py::module_::import("pandas");
    py::object series = pd.attr("Series");
    py::object column = a["column"];
    if (orvex::glue::is_dask(column)) return dask_type(column);
    py::object s = py::isinstance(column, series) ? column : series(column);
    // Dates, periods and durations are points on a line, drawn as numbers with time labels,
    // never one bar a value.
    py::module_ types = py::module_::import("pandas.api.types");
    if (py::bool_(types.attr("is_datetime64_any_dtype")(s)) || py::bool_(types.attr("is_timedelta64_dtype")(s)) ||
        py::isinstance(s.attr("dtype"), pd.attr("PeriodDtype")))
        return py::str("numerical");
    const auto many = [](py::handle numbers) {
        return numbers.attr("nunique")(py::arg("dropna") = true).cast<long>() > kMaxCategories;
    };
    if (holds_numbers(s)) return py::str(many(s) ? "numerical" : "categorical");
    if (auto mostly = orvex::shared::numbers_among_texts(s))
        if (many(series(mostly->numbers))) return py::str("numerical");
    return py::str("categorical");
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::def_function(m, "auto_type_classification(column)", auto_type_classification, kDoc);
    orvex::glue::def_function(m, "_dask_few_distinct(values: Any)", few_distinct);
    orvex::glue::set_public_names(m);
}
