// The door's checks of the tables a method is handed: shapes, lengths, column names and
// kinds, numbers that are finite; the checks of one value are in value_checks.cpp.
#include "glue/checks.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/column_scan.hpp"
#include "glue/module.hpp"
#include "orvex/core/parallel.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::glue {

namespace {

[[noreturn]] void raise_value(const std::string& msg) { throw py::value_error(msg); }

std::string dtype_kind(py::handle dtype) {
    py::object k = attr_or_none(dtype, "kind");
    return PyUnicode_Check(k.ptr()) ? k.cast<std::string>() : std::string("O");
}

bool numeric_kind(const std::string& k) { return k.size() == 1 && plain_number_kind(k[0]); }

// "column 2 ('region')"
std::string column_label(int64_t c, py::handle feature) {
    std::string s = "column " + std::to_string(c);
    if (feature) s += " (" + name_text(feature) + ")";
    return s;
}

std::string column_text(const Table& t, int64_t c, py::handle feature) {
    return t.name + " " + column_label(c, feature);
}

// The column by position: a Series of a DataFrame, a strided view of an array.
py::object column_of(const Table& t, int64_t c) {
    py::object all = py::slice(py::none(), py::none(), py::none());
    if (is_pandas(t.array)) return t.array.attr("iloc")[py::make_tuple(all, c)];
    return t.array[py::make_tuple(all, c)];
}

constexpr const char* kSearchedWhy = "a searched column must hold finite numbers";

// " is not finite: NaN at row 5; a searched column must hold finite numbers" (the row as
// row_words says it of `data`)
std::string not_finite_words(double v, int64_t row, py::handle data, const char* why = kSearchedWhy) {
    return std::string(" is not finite: ") + (std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf") + " at " +
           row_words(data, row) + "; " + why;
}

// "row 4 holds [1, 2]": the first of `values` (one column or vector, rows in order) that is
// neither a number nor missing, the row as row_words says it of `data`; "" when none is.
std::string first_non_number(py::handle values, py::handle data) {
    const std::optional<NonNumber> at = first_non_number_at(values);
    return at ? row_words(data, at->row) + " holds " + at->said : "";
}

std::string not_finite_text(const py::array& values, int64_t row, py::handle data, const char* why = kSearchedWhy) {
    return not_finite_words(as_double(values[py::int_(row)]), row, data, why);
}

// One rule for dates and durations at every door that reads a column as numbers: they
// are refused, naming the column and how to make numbers of it.
void refuse_dates(const Table& t, int64_t c, py::handle feature, py::handle col) {
    const std::string kind = dtype_kind(col.attr("dtype"));
    if (kind != "M" && kind != "m" && kind != "O") return;
    std::string inferred = kind == "M" ? "datetime" : kind == "m" ? "timedelta" : "";
    if (kind == "O")
        inferred = str_text(py::module_::import("pandas").attr("api").attr("types").attr("infer_dtype")(
            col, py::arg("skipna") = true));
    const bool dates = inferred.starts_with("datetime") || inferred == "date" || inferred == "period";
    const bool durations = inferred.starts_with("timedelta");
    if (!dates && !durations) return;
    raise_value(column_text(t, c, feature) +
                (dates ? " holds dates; convert it to numbers first, e.g. days since a date"
                       : " holds durations; convert it to numbers first, e.g. its length in days"));
}

// The column's values as a numpy array of numbers, or ValueError naming the column.
py::array numbers_of(const Table& t, int64_t c, py::handle feature) {
    py::object np = py::module_::import("numpy");
    py::object col = column_of(t, c);
    refuse_dates(t, c, feature, col);
    py::object dtype = col.attr("dtype");
    const bool numpy_dtype = py::isinstance(dtype, np.attr("dtype"));
    try {
        if (numpy_dtype && numeric_kind(dtype_kind(dtype))) return np.attr("asarray")(col).cast<py::array>();
        if (!numpy_dtype && numeric_kind(dtype_kind(dtype)))  // pandas' nullable numbers: NA is NaN
            return nullable_values(col, np.attr("float64")).cast<py::array>();
        // None and pd.NA among numbers are missing values, as NaN is.
        return np.attr("asarray")(missing_as_nan(as_ndarray(col)), py::arg("dtype") = np.attr("float64"))
            .cast<py::array>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise_value(not_numbers_text(column_text(t, c, feature), col, t.array));
    }
}

// A frame is read by column name, so each of its columns needs a name of its own:
// "train_x has 2 columns named 'a' (columns 0 and 2); ...".
void refuse_repeated_names(const Table& t) {
    if (!is_frame(t.array)) return;
    py::object columns = t.array.attr("columns");
    if (truth(columns.attr("is_unique"))) return;
    py::list names(columns);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<std::size_t> at;
        for (std::size_t j = 0; j < names.size(); ++j)
            if (eq(names[j], names[i])) at.push_back(j);
        if (at.size() < 2) continue;
        std::string where;
        for (std::size_t k = 0; k < at.size(); ++k)
            where += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + std::to_string(at[k]);
        raise_value(t.name + " has " + std::to_string(at.size()) + " columns named " + name_text(names[i]) +
                    " (columns " + where + "); a frame's columns are read by name, so each needs a name of its own");
    }
}

// A door of the usual shape: the data arguments given, names read from self when needed.
std::vector<int64_t> check_with(const Args& a, Door door, std::vector<DataArg> data) {
    door.data = std::move(data);
    if (!door.names && door.fnames && !door.fnames.is_none()) door.names = a.self().attr("feature_names");
    return check_door(a, door);
}

}  // namespace

namespace {

// A value as plain Python shows it: numpy's scalars and arrays (also inside lists, tuples and
// dicts) as the Python numbers and lists they hold, not their np.float64(...) reprs.
py::object plain_value(py::handle v, int depth = 0) {
    py::object np = py::module_::import("numpy");
    if (depth > 3) return py::reinterpret_borrow<py::object>(v);
    if (py::isinstance(v, np.attr("generic")) || py::isinstance<py::array>(v)) return v.attr("tolist")();
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        py::list out;
        for (py::handle item : v) out.append(plain_value(item, depth + 1));
        return PyTuple_Check(v.ptr()) ? py::object(py::tuple(out)) : py::object(out);
    }
    if (PyDict_Check(v.ptr())) {
        py::dict out;
        for (auto [k, item] : py::reinterpret_borrow<py::dict>(v)) out[plain_value(k, depth + 1)] = plain_value(item, depth + 1);
        return out;
    }
    return py::reinterpret_borrow<py::object>(v);
}

}  // namespace

std::optional<NonNumber> first_non_number_at(py::handle values) {
    // A list is read as it stands: numpy could not make one array of a ragged one.
    py::object items = is_pandas(values) || py::isinstance<py::array>(values)
                           ? missing_as_nan(as_ndarray(values)).attr("ravel")()
                           : py::reinterpret_borrow<py::object>(values);
    int64_t row = 0;
    for (py::handle v : items) {
        // float() failing in the ordinary way is the answer; Ctrl-C still stops.
        if (checked_call_or_nullopt(PyNumber_Float(v.ptr()), PyExc_Exception)) {
            ++row;
            continue;
        }
        std::string said = PyUnicode_Check(v.ptr()) ? repr_text(py::str(v)) : repr_text(plain_value(v));
        if (said.size() > 60) said = said.substr(0, 57) + "...";
        return NonNumber{row, said};
    }
    return std::nullopt;
}

std::string not_numbers_text(const std::string& what, py::handle values, py::handle data) {
    const std::string at = first_non_number(values, data);
    return what + " must hold numbers" + (at.empty() ? std::string() : ": " + at);
}

Table check_table(py::handle x, const std::string& name) {
    refuse_dask(x, name);
    Table t;
    t.name = name;
    if (is_pandas(x) || (has_attr(x, "shape") && has_attr(x, "ndim") && has_attr(x, "dtype")))
        t.array = py::reinterpret_borrow<py::object>(x);
    else
        t.array = call_or([&] { return py::module_::import("numpy").attr("asarray")(x); },
                          [&](py::error_already_set& e) -> py::object {
                              if (!e.matches(PyExc_ValueError)) throw;
                              // numpy's "inhomogeneous shape": rows of different lengths
                              raise_value(name + " must be two-dimensional (rows x features), but its rows differ "
                                                 "in length");
                          });
    py::tuple shape = t.array.attr("shape");
    if (shape.size() != 2) raise_value(not_two_dimensional(name, static_cast<int64_t>(shape.size())));
    t.rows = shape[0].cast<int64_t>();
    t.cols = shape[1].cast<int64_t>();
    refuse_repeated_names(t);
    return t;
}

std::string not_two_dimensional(const std::string& name, int64_t ndim) {
    return name + " must be two-dimensional (rows x features), got " + std::to_string(ndim) +
           (ndim == 1 ? " dimension" : " dimensions");
}

std::optional<int64_t> num_samples(py::handle v) {
    auto first_dimension = [](py::handle arr) -> std::optional<int64_t> {
        py::tuple shape = arr.attr("shape");
        if (shape.empty()) return std::nullopt;
        return shape[0].cast<int64_t>();
    };
    if (v.is_none()) return std::nullopt;
    refuse_dask(v, "a table");
    if (py::isinstance<py::array>(v) || is_pandas(v)) return first_dimension(v);
    if (has_attr(v, "__array__"))
        return call_or([&] { return first_dimension(py::module_::import("numpy").attr("asarray")(v)); },
                       [] { return std::optional<int64_t>(); });
    return checked_call_or_nullopt(PyObject_Length(v.ptr()), PyExc_TypeError);
}

Table check_rows(py::handle x, const std::string& name) {
    refuse_dask(x, name);
    Table t;
    t.array = py::reinterpret_borrow<py::object>(x);
    t.name = name;
    const std::optional<int64_t> n = num_samples(x);
    if (!n)
        raise_value(name + " must hold one row per sample, got " +
                    py::str(py::type::of(x).attr("__name__")).cast<std::string>());
    t.rows = *n;
    refuse_repeated_names(t);  // a frame the model reads is read by name too
    return t;
}

namespace {

// check_column, its refusal of a value that is not finite ending with `why`; with
// `missing_ok` a NaN (a missing value) passes, inf does not.
void column_check(const Table& t, int64_t c, py::handle feature, bool finite, const char* why, bool missing_ok) {
    if (c < 0 || c >= t.cols)
        raise_feature_error("feature " + (feature ? name_text(feature) + " " : std::string()) + "is column " +
                      std::to_string(c) + " but " + t.name + " has " + std::to_string(t.cols) + " columns");
    py::array values = numbers_of(t, c, feature);
    if (!finite || values.ndim() != 1) return;
    int64_t row = -1;
    if (py::isinstance<py::array_t<double>>(values) && column_scope_open() &&
        values.strides(0) != static_cast<py::ssize_t>(sizeof(double)))
        row = finite_or_kept(values);
    else if (py::isinstance<py::array_t<double>>(values))
        row = first_non_finite<double>(values);
    else if (py::isinstance<py::array_t<float>>(values))
        row = first_non_finite<float>(values);
    else if (values.dtype().kind() == 'f')
        row = first_non_finite<double>(as_f64(values));
    if (row < 0) return;
    if (missing_ok) {
        // A NaN is a missing value here: only an infinite one is refused.
        F64Array all = as_f64(values);
        const double* d = all.data();
        row = -1;
        for (py::ssize_t i = 0; i < all.size() && row < 0; ++i)
            if (std::isinf(d[i])) row = static_cast<int64_t>(i);
        if (row < 0) return;
    }
    raise_value(column_text(t, c, feature) + not_finite_text(values, row, t.array, why));
}

}  // namespace

void check_length(py::handle y, const std::string& y_name, const Table& x) {
    const std::string head = y_name + " must hold one response per row of " + x.name + ": ";
    if (y.is_none()) raise_value(head + y_name + " is None");
    const std::optional<int64_t> n = num_samples(y);
    if (!n) raise_value(head + y_name + " is a scalar");
    if (*n != x.rows)
        raise_value(head + y_name + " has " + std::to_string(*n) + " values but " + x.name + " has " +
                    std::to_string(x.rows) + " rows");
}

void check_column(const Table& t, int64_t c, py::handle feature, bool finite, bool missing_ok) {
    column_check(t, c, feature, finite, kSearchedWhy, missing_ok);
}

py::array column_numbers(const Table& t, int64_t c, py::handle feature) { return numbers_of(t, c, feature); }

void check_numeric(const Table& t, py::handle names) {
    if (!is_pandas(t.array) && numeric_kind(dtype_kind(t.array.attr("dtype")))) return;
    py::list dtypes = is_pandas(t.array) ? py::list(t.array.attr("dtypes")) : py::list();
    for (int64_t c = 0; c < t.cols; ++c) {
        if (is_pandas(t.array) && numeric_kind(dtype_kind(dtypes[c]))) continue;
        py::object feature;
        if (names && !names.is_none() && c < static_cast<int64_t>(py::len(names)))
            feature = py::reinterpret_borrow<py::object>(names)[py::int_(c)];
        numbers_of(t, c, feature);
    }
}

py::object column_name(const Table& t, int64_t c, py::handle names) {
    py::list known;
    if (is_pandas(t.array) && has_attr(t.array, "columns")) known = py::list(t.array.attr("columns"));
    else if (names && !names.is_none()) known = py::list(py::reinterpret_borrow<py::object>(names));
    if (c >= 0 && c < t.cols && static_cast<int64_t>(known.size()) == t.cols) return known[static_cast<size_t>(c)];
    return py::str("X" + std::to_string(c));
}

F64Array table_f64(const Table& t, py::handle names, Cells cells) {
    py::object np = py::module_::import("numpy");
    py::object arr = missing_as_nan(np.attr("asarray")(as_ndarray(t.array)));
    if (!numeric_kind(dtype_kind(arr.attr("dtype")))) {
        // Object columns of numbers are fine; the first one that will not convert is named.
        py::object all = py::slice(py::none(), py::none(), py::none());
        for (int64_t c = 0; c < t.cols; ++c) {
            refuse_dates(t, c, column_name(t, c, names), column_of(t, c));
            try {
                np.attr("asarray")(arr[py::make_tuple(all, c)], py::arg("dtype") = np.attr("float64"));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                const std::string col = column_text(t, c, column_name(t, c, names));
                raise_value(cells.words == Words::Short
                                ? col + " holds text; code it first as numbers"
                                : not_numbers_text(col, column_of(t, c), t.array));
            }
        }
    }
    F64Array a = arr.cast<F64Array>();
    if (!cells.finite || t.cols <= 0) return a;
    const double* d = a.data();
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (std::isfinite(d[i])) continue;
        const int64_t r = i / t.cols, c = i % t.cols;
        py::object name = column_name(t, c, names);
        raise_value(cells.words == Words::Short ? t.name + " holds NaN or inf in " + column_label(c, name)
                                                : column_text(t, c, name) + not_finite_words(d[i], r, t.array));
    }
    return a;
}

namespace {
std::vector<int64_t> door_features(const Door& door, const py::object& names, const std::vector<Table>& tables);
}  // namespace

std::vector<int64_t> check_door(const Args& a, const Door& door) {
    std::vector<Table> tables;
    // The first data argument's table of each model (key; null: the one table): the later
    // arguments' frames are read in its columns, by name.
    std::vector<std::pair<py::object, std::size_t>> first;
    auto check_pair = [&](py::handle x, const std::string& x_name, py::handle y, const std::string& y_name,
                          bool leading, py::handle key) {
        Table t = door.any_x ? check_rows(x, x_name) : check_table(x, x_name);
        if (y) {
            check_length(y, y_name, t);
            check_response(y, y_name);
        }
        if (leading) first.emplace_back(py::reinterpret_borrow<py::object>(key), tables.size());
        for (const auto& [k, i] : first)
            if (!leading && !door.any_x && (k ? key && eq(k, key) : !key))
                t.array = columns_by_name(t.array, t.name, tables[i].array, tables[i].name);
        tables.push_back(std::move(t));
    };
    for (const DataArg& d : door.data) {
        py::object x = a[d.x];
        py::object y = d.y ? a[d.y] : py::object();
        const bool leading = &d == &door.data.front();
        if (!door.per_model || !PyDict_Check(x.ptr())) {
            check_pair(x, d.x, y, d.y ? d.y : "", leading, py::handle());
            continue;
        }
        // One data set per model; a missing entry is left to the method's own error.
        for (auto [key, xm] : py::reinterpret_borrow<py::dict>(x)) {
            std::string at = name_text(key);  // built in place: GCC 12 misreads "[" + string at -O3
            at.insert(0, 1, '[').push_back(']');
            py::object ym;
            if (y && PyDict_Check(y.ptr()) && py::reinterpret_borrow<py::dict>(y).contains(key)) ym = y[key];
            check_pair(xm, d.x + at, ym, d.y ? d.y + at : "", leading, key);
        }
    }
    for (const char* arg : door.per_row)
        if (!tables.empty()) check_length(a[arg], arg, tables.front());

    py::object names = door.names;
    // A frame's columns name themselves: names given in another order are read in its order.
    if (!tables.empty() && !door.any_x)
        names = frame_feature_names(names ? names : py::none(), tables.front().array, tables.front().name);
    if ((!names || names.is_none()) && !tables.empty()) {
        py::list defaults;
        for (int64_t i = 0; i < tables.front().cols; ++i)
            defaults.append(py::str(door.default_prefix + std::to_string(i)));
        names = defaults;
    }
    if (door.numbers)
        for (const Table& t : tables) check_numeric(t, names);

    std::vector<int64_t> positions = door_features(door, names, tables);
    if (door.finite_why)
        for (const Table& t : tables)
            for (int64_t c = 0; c < t.cols; ++c) column_check(t, c, column_name(t, c, names), true, door.finite_why,
                             door.finite_missing_ok);
    return positions;
}

namespace {

// The positions of the door's features among `names`, each column checked as door.use says.
std::vector<int64_t> door_features(const Door& door, const py::object& names, const std::vector<Table>& tables) {
    std::vector<int64_t> positions;
    if (!door.fnames || door.fnames.is_none() || !names || names.is_none()) return positions;
    auto plain_sequence = [](py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); };
    if ((door.use == Door::Searched || door.use == Door::Sliced) && column_scope_open() && plain_sequence(door.fnames) &&
        plain_sequence(names)) {
        // The known features' columns, looked up without raising: an unknown one is
        // reported below, in its turn.
        std::vector<int64_t> known;
        for (py::handle f : py::reinterpret_borrow<py::object>(door.fnames)) {
            if (auto pos = checked_call_or_nullopt(PySequence_Index(names.ptr(), f.ptr()), PyExc_Exception))
                known.push_back(*pos);
        }
        if (known.size() >= 2)
            for (const Table& t : tables) prescan_columns(t, known);
    }
    for (py::handle f : door.fnames) {
        int64_t c = feature_position(names, f, door.fnames_arg);
        positions.push_back(c);
        for (const Table& t : tables) {
            if (door.use == Door::Named) {
                if (c >= t.cols) check_column(t, c, f, false);  // reports the missing column
                refuse_dates(t, c, f, column_of(t, c));
            } else {
                check_column(t, c, f, door.use == Door::Searched || door.use == Door::Sliced,
                             door.use == Door::Sliced);
            }
        }
    }
    return positions;
}

}  // namespace

std::vector<int64_t> check_train_test(const Args& a, Door door) {
    return check_with(a, std::move(door), {{"train_x", "train_y"}, {"test_x", "test_y"}});
}

std::vector<int64_t> check_xy(const Args& a, Door door) { return check_with(a, std::move(door), {{"x", "y"}}); }

void check_values(const Args& a, const char* x, std::initializer_list<const char*> same_length, bool finite) {
    py::object np = py::module_::import("numpy");
    py::object given = a[x];
    py::object arr = is_pandas(given) ? given : np.attr("asarray")(given);  // a frame's columns are read in place
    const int ndim = arr.attr("ndim").cast<int>();
    int64_t rows = 0;
    if (ndim == 1) {
        py::array values = numbers_1d(arr, x).cast<py::array>();  // float64 stays a view
        rows = values.shape(0);
        const int64_t row = finite ? first_non_finite<double>(values) : -1;
        if (row >= 0) raise_value(std::string(x) + not_finite_text(values, row, given));
    } else if (ndim == 2) {
        Table t = check_table(arr, x);
        for (int64_t c = 0; c < t.cols; ++c) check_column(t, c, py::handle(), finite);
        rows = t.rows;
    } else {
        return;  // the method's own error
    }
    for (const char* other : same_length) {
        const std::optional<int64_t> n = num_samples(a[other]);
        if (!n) continue;  // nothing numpy reads as values: the method's own error
        if (*n != rows)
            raise_value(std::string(x) + " and " + other + " must have the same length: " + other + " has " +
                        std::to_string(*n) + " values but " + x + " has " + std::to_string(rows));
    }
}

std::vector<int64_t> check_search(const Args& a) {
    return check_with(a, {.fnames = a["fnames"], .per_row = {"scores"}}, {{"x", "y"}});
}

}  // namespace orvex::glue
