// pandas' nullable columns (Int64, Float64, boolean, string) as their plain kinds, pd.NA
// a missing value: matplotlib and seaborn take no pd.NA. Numbers held as objects hold NaN
// for None and pd.NA, so every profile meets one missing value. The leaf plots keep the
// plain frame's values and labels, and find a column by its label.
#include <string>
#include <string_view>
#include <vector>

#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"
#include "module.hpp"

namespace orvex::profiling {

namespace {

// The column as numpy values of its plain kind, or None where it has one already.
py::object plain_column(py::object col, bool missing) {
    py::object dtype = col.attr("dtype");
    if (py::isinstance<py::dtype>(dtype)) return py::none();
    if (py::isinstance(dtype, G("pd").attr("StringDtype")))
        return glue::nullable_values(col, py::str("object"));
    if (!glue::has_attr(dtype, "numpy_dtype")) return py::none();
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind == "b")
        return missing ? glue::nullable_values(col, py::str("object"))
                       : col.attr("to_numpy")(py::arg("dtype") = py::str("bool"));
    if (kind == "i" || kind == "u" || kind == "f")
        return missing ? glue::nullable_values(col, py::str("float64"))
                       : col.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"));
    return py::none();
}

}  // namespace

py::object plain_frame(py::object data, const std::vector<bool>* missing) {
    if (!py::isinstance(data, G("pd").attr("DataFrame"))) return data;
    py::object copy;
    py::list dtypes(data.attr("dtypes"));
    py::object iloc = data.attr("iloc");
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(dtypes.size()); ++i) {
        // numpy's number kinds are plain: a wide frame of numbers is not read column by column.
        const bool objects = py::isinstance<py::dtype>(dtypes[i]) && py::dtype::from_args(dtypes[i]).kind() == 'O';
        if (py::isinstance<py::dtype>(dtypes[i]) && !objects) continue;
        py::object col = glue::column_at(iloc, py::int_(i));
        const bool any_missing = !objects && (missing ? missing->at(static_cast<std::size_t>(i)) : glue::truth(col.attr("hasnans")));
        py::object plain = objects ? glue::object_numbers_with_nan(col) : plain_column(col, any_missing);
        if (plain.is_none()) continue;
        if (!copy) copy = data.attr("copy")(py::arg("deep") = false);
        copy.attr("isetitem")(i, plain);
    }
    return copy ? copy : data;
}

py::object bytes_as_texts(py::object data) {
    if (!py::isinstance(data, G("pd").attr("DataFrame"))) return data;
    py::object copy;
    py::list dtypes(data.attr("dtypes"));
    py::object iloc = data.attr("iloc"), infer = G("pd").attr("api").attr("types").attr("infer_dtype");
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(dtypes.size()); ++i) {
        if (!py::isinstance<py::dtype>(dtypes[i])) continue;
        const char k = py::dtype::from_args(dtypes[i]).kind();
        if (k != 'O' && k != 'S') continue;
        py::object col = glue::column_at(iloc, py::int_(i));
        if (k == 'O') {
            const std::string kind = glue::str_text(infer(col, py::arg("skipna") = true));
            if (kind != "bytes" && kind != "mixed") continue;
        }
        py::list values;
        bool any = false;
        for (py::handle v : col.attr("to_numpy")()) {
            const bool raw = PyBytes_Check(v.ptr());
            values.append(raw ? v.attr("decode")("utf-8", "replace") : py::reinterpret_borrow<py::object>(v));
            any = any || raw;
        }
        if (!any) continue;
        if (!copy) copy = data.attr("copy")(py::arg("deep") = false);
        copy.attr("isetitem")(i, G("np").attr("array")(values, py::arg("dtype") = py::str("object")));
    }
    return copy ? copy : data;
}

namespace {

bool holds_numbers(py::handle values) {
    py::object arr = G("np").attr("asarray")(values);
    const char k = kind_of(arr);
    if (k == 'U' || k == 'S') return false;
    if (k != 'O') return true;
    return !glue::failure_of([&] { arr.attr("astype")(py::str("float64")); });
}

}  // namespace

void refuse_text(py::handle values, const char* what) {
    if (!holds_numbers(values))
        throw py::value_error(std::string(what) + " must hold numbers, got values of dtype '" +
                              std::string(py::str(G("np").attr("asarray")(values).attr("dtype"))) + "' that are not");
}

void refuse_text_columns(py::handle data, const char* what) {
    if (!py::isinstance(data, G("pd").attr("DataFrame"))) return;
    py::list labels(data.attr("columns")), dtypes(data.attr("dtypes"));
    py::object iloc = data.attr("iloc");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Columns of numpy's number kinds hold numbers: only the others are read.
        const bool number_kind = py::isinstance<py::dtype>(dtypes[i]) &&
                                 std::string_view("biufc").find(py::dtype(dtypes[i]).kind()) != std::string_view::npos;
        if (number_kind) continue;
        if (!holds_numbers(glue::column_at(iloc, py::int_(i)).attr("to_numpy")()))
            throw py::value_error(std::string(what) + " must hold numbers only: column " + glue::repr_text(labels[i]) +
                                  " holds values that are not numbers");
    }
}

void keep_values_and_columns(py::object self, py::object data) {
    data = plain_frame(bytes_as_texts(data));
    py::object values = data.attr("values");
    py::object array = G("np").attr("array");
    py::list labels(data.attr("columns"));
    py::object columns = array(labels);
    // numpy turns numbers among text labels into texts, and 0 would no longer find "0".
    if (kind_of(columns) == 'U')
        for (py::handle label : labels)
            if (!py::isinstance<py::str>(label)) {
                columns = array(labels, py::arg("dtype") = py::str("object"));
                break;
            }
    glue::set_attrs(self, {{"data", values}, {"columns", columns}});
    // The values array forgets an ordered category's order: kept by the column's position.
    py::dict orders;
    py::object categorical = G("pd").attr("CategoricalDtype");
    py::list dtypes(data.attr("dtypes"));
    for (std::size_t i = 0; i < dtypes.size(); ++i)
        if (py::isinstance(dtypes[i], categorical) && glue::truth(dtypes[i].attr("ordered")))
            orders[py::int_(i)] = dtypes[i].attr("categories").attr("tolist")();
    if (!orders.empty()) self.attr("_orders") = orders;
}

py::object column_of(py::object self, py::object name, const char* what) {
    py::object columns = self.attr("columns");
    const py::array_t<bool, py::array::forcecast> hits(glue::rich_compare(columns, name, Py_EQ));
    for (py::ssize_t i = 0; i < hits.size(); ++i)
        if (hits.data()[i]) return py::int_(i);
    // No label equals it: the error names the argument and the labels.
    return py::int_(glue::feature_position(columns.attr("tolist")(), name, what));
}

}  // namespace orvex::profiling
