// Conversions between Python objects (arrays, frames, columns) and the core's spans; the
// small Python idioms themselves are in py.hpp.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvex/core/histogram.hpp"
#include "orvex/core/strided.hpp"
#include "glue/py.hpp"
#include "glue/signals.hpp"

namespace orvex::glue {

namespace py = pybind11;

using F64Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The numpy array behind obj, dtype kept (pandas objects by position; pd.NA of a nullable
// dtype as NaN).
py::object as_ndarray(py::handle obj);
// The one reader of pandas' nullable columns (Int64, Float64, boolean, string): the values of
// a pandas object as numpy's `dtype` (None: its own), pd.NA and every other missing value as NaN
// (or as `na_value`).
py::object nullable_values(py::handle obj, py::handle dtype = py::none());
py::object nullable_values(py::handle obj, py::handle dtype, py::handle na_value);
// An object array with every missing value (None, NaN, pd.NA, NaT) as float NaN, copied
// only when it holds one; anything else as it is. So None and pd.NA among numbers read as
// NaN does.
py::object missing_as_nan(py::handle arr);
// A column held as objects whose present values are numbers or flags, with NaN for each
// missing value (None, pd.NA), as an object array; None for any other column, or one whose
// missing values are NaN already. So None, pd.NA and NaN are one missing value to every reader.
py::object object_numbers_with_nan(py::handle col);
// A DataFrame with object_numbers_with_nan in place of each such column (a shallow copy);
// anything else as it is.
py::object frame_missing_as_nan(py::handle x);
// np.asarray(obj, dtype=float64), contiguous; pandas objects by position; every missing
// value among objects NaN.
F64Array as_f64(py::handle obj);
// A one-dimensional float64 array; ValueError naming `what` otherwise.
F64Array as_f64_1d(py::handle obj, const char* what);
// Column c (by position) of a 2-D array or DataFrame, as contiguous float64. Only that
// column is converted (a DataFrame is never copied whole).
F64Array column_f64(py::handle data, int64_t c, const char* what);
// Float64 values read where they lie: `values` views the memory of `owner` (which
// keeps it alive). A float64 numpy array is used in place whatever its strides (a
// column of a C- or F-ordered matrix, a slice); other types and pandas objects are
// converted once, into a contiguous copy.
struct F64View {
    py::object owner;
    core::StridedSpan values;
    std::size_t size() const { return values.size(); }
};
// Column c (by position) of a 2-D array or DataFrame; errors as column_f64.
F64View column_view(py::handle data, int64_t c, const char* what);
// A one-dimensional array of numbers; ValueError naming `what` otherwise.
F64View vector_view(py::handle obj, const char* what);

// While a ColumnScope lives (one around a method's whole call), a strided float64
// column that a door check reads is copied in that same pass and kept: the call's later
// steps (its hooks' doors, the kernels through column_view/vector_view) read the
// contiguous copy rather than the strided column again. The source arrays are held, so
// their memory cannot be reused while the scope lives. Scopes nest: the outermost keeps.
class ColumnScope {
public:
    ColumnScope();
    ~ColumnScope();
    ColumnScope(const ColumnScope&) = delete;
    ColumnScope& operator=(const ColumnScope&) = delete;
};
// The kept copy of exactly these values (same memory, length and stride), or null.
const F64Array* kept_column(const core::StridedSpan& values);
// Keeps a contiguous copy of `values` (the column of `source`) when a scope is open;
// returns false when none is.
bool keep_column(const core::StridedSpan& values, py::object source, F64Array copy);
// As keep_column, with the column's smallest and largest value (taken as core::min_max
// takes them) found in the same pass, so a later min_max need not read it again.
bool keep_column(const core::StridedSpan& values, py::object source, F64Array copy, core::MinMax mm);
// The min_max found when the column was kept: `values` is the kept column or its copy.
std::optional<core::MinMax> kept_min_max(const core::StridedSpan& values);
// core::min_max of values, from the kept column when it was found there.
std::optional<core::MinMax> min_max_of(const core::StridedSpan& values);
// Whether the open scope's door found these values finite: a column it kept (or the kept
// copy itself); false when it does not know.
bool kept_finite(const core::StridedSpan& values);
bool column_scope_open();

// An uninitialised C-ordered array whose long buffer is reused: when the array goes,
// the buffer waits in a small pool for the next call's, which then need not fault
// fresh pages in (zeroing them costs as much as filling them).
py::array reusable_array(const py::dtype& dtype, const std::vector<py::ssize_t>& shape);
F64Array reusable_f64(py::ssize_t n);

// A one-dimensional aligned float64 ndarray's values where they lie (its strides whole
// elements); nullopt for anything else.
std::optional<core::StridedSpan> f64_in_place(py::handle arr);
// A numpy dtype kind of plain numbers (bool, integers, floats): what a score can average
// and what a buffer holds without references.
inline bool plain_number_kind(char kind) { return kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b'; }

// Number of rows of an array or DataFrame.
int64_t n_rows(py::handle data);

// The values of a C-ordered array, in order.
template <class T, int Flags>
std::span<const T> span_of(const py::array_t<T, Flags>& a) {
    static_assert(Flags & py::array::c_style, "only a C-ordered array is one run of values");
    return {a.data(), static_cast<size_t>(a.size())};
}

// numpy int64 array holding the positions.
py::array_t<int64_t> index_array(std::span<const int64_t> idx);
inline py::array_t<int64_t> index_array(const std::vector<int64_t>& idx) {
    return index_array(std::span<const int64_t>(idx));
}
// numpy float64 array holding the values.
py::array_t<double> value_array(std::span<const double> v);
// A Python list of the given objects.
py::list list_of(std::initializer_list<py::object> items);
// data[idx] by position: .iloc for pandas objects, numpy indexing on axis 0 otherwise
// (numpy's take for an integer array of positions: same rows, copied faster).
py::object take_rows(py::handle data, py::handle idx);

bool is_pandas(py::handle obj);
// A pandas DataFrame (a table whose columns are read by name).
bool is_frame(py::handle obj);
// The object's float value, NaN for None or anything that is not a number.
double to_double_or_nan(py::handle obj);

// list(names), or for None the default names "X0", "X1", ... of the columns of a
// two-dimensional x (ValueError for any other shape); a frame's columns name themselves,
// as frame_feature_names reads them.
py::list feature_names_or_default(py::handle names, py::handle x);

// Runs f() without the GIL when `release` (f must not touch Python objects), ended by a
// signal handler's error between its chunks (without_gil).
template <class F>
auto maybe_without_gil(bool release, F&& f) {
    if (release) return without_gil(std::forward<F>(f));
    return f();
}

// Where a figure reads its inputs: the attributes of a fitted object, or the keys of a
// record that carries the same values under the same names.
class FieldSource {
public:
    static FieldSource attributes(py::object obj) { return FieldSource(std::move(obj), false); }
    static FieldSource keys(py::object rec) { return FieldSource(std::move(rec), true); }
    // A missing value raises the source's own error (AttributeError or KeyError).
    py::object operator[](const char* name) const {
        return from_record_ ? py::object(source_[name]) : py::object(source_.attr(name));
    }
    // A value the source may lack: None then.
    py::object get(const char* name) const {
        return from_record_ ? source_.attr("get")(name) : attr_or_none(source_, name);
    }
    bool from_record() const { return from_record_; }

private:
    FieldSource(py::object source, bool from_record) : source_(std::move(source)), from_record_(from_record) {}
    py::object source_;
    bool from_record_;
};

// pandas.DataFrame of the named columns, in the order given (`pd` of the calling
// module, looked up when called).
struct Column {
    py::object name, values;
    Column(const char* n, py::object v) : name(py::str(n)), values(std::move(v)) {}
    Column(py::object n, py::object v) : name(std::move(n)), values(std::move(v)) {}
};
py::object frame_of(std::initializer_list<Column> columns);

// Kernels over this many rows or more give up the GIL while they run.
constexpr std::size_t kReleaseGilRows = 20000;
template <class F>
auto maybe_nogil(std::size_t rows, F&& f) {
    return maybe_without_gil(rows >= kReleaseGilRows, std::forward<F>(f));
}

}  // namespace orvex::glue
