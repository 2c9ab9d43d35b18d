/*
 * Carries data between Python objects and the core: tables and vectors come in as doubles with
 * missing values as NaN, and results go out as numpy arrays and frames. Views read an array in
 * place when its layout permits and otherwise own a copy. While a ColumnScope is open, copies and
 * value ranges can be kept and found again by the address, length and stride of the data. Large
 * arrays of plain numbers draw their memory from a pool and return it when their last reference
 * goes. The kept columns rely on the GIL, the pool on its own lock.
 */
#include "glue/arrays.hpp"

#include "glue/checks.hpp"
#include "glue/module.hpp"
#include "orvex/core/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvex::glue {

// Tests for the attributes instead of the type, so Series and DataFrame both pass without
// importing pandas; numpy arrays have neither attribute.
bool is_pandas(py::handle obj) {
    return has_attr(obj, "iloc") && has_attr(obj, "to_numpy");
}

bool is_frame(py::handle obj) { return py::isinstance(obj, py::module_::import("pandas").attr("DataFrame")); }

namespace {

// A pandas object with a column of a nullable dtype (Int64, Float64, boolean, string), whose
// missing value is pd.NA.
bool holds_nullable(py::handle obj) {
    py::object na = py::module_::import("pandas").attr("NA");
    // A Series has both dtype and dtypes, a DataFrame normally just dtypes. Only the latter is
    // looped over; a Series goes through the single test below.
    py::object dtypes = has_attr(obj, "dtypes") && !has_attr(obj, "dtype") ? obj.attr("dtypes") : py::object();
    // pd.NA is a singleton, so identity is the right test; comparing with == would give pd.NA
    // again, not a truth value.
    if (!dtypes) return glue::attr_or_none(obj.attr("dtype"), "na_value").is(na);
    for (py::handle dtype : dtypes)
        if (glue::attr_or_none(dtype, "na_value").is(na)) return true;
    return false;
}

}  // namespace

// The result may share memory with obj, so callers should not write to it.
py::object as_ndarray(py::handle obj) {
    refuse_dask(obj, "a table");  // np.asarray would gather it onto this machine
    // pd.NA becomes NaN, so a nullable column reads as its plain kind with missing values.
    if (is_pandas(obj))
        return holds_nullable(obj) ? nullable_values(obj) : obj.attr("to_numpy")();
    return py::module_::import("numpy").attr("asarray")(obj);
}

py::object nullable_values(py::handle obj, py::handle dtype) { return nullable_values(obj, dtype, py::float_(NAN)); }

py::object nullable_values(py::handle obj, py::handle dtype, py::handle na_value) {
    return obj.attr("to_numpy")(py::arg("dtype") = dtype, py::arg("na_value") = na_value);
}

// Object arrays are the ones that can hold None or pd.NA. An array with nothing missing is
// returned as it is, and otherwise the NaNs go into a copy, so the caller's array is not changed.
py::object missing_as_nan(py::handle arr) {
    if (!py::isinstance<py::array>(arr) || py::reinterpret_borrow<py::array>(arr).dtype().kind() != 'O')
        return py::reinterpret_borrow<py::object>(arr);
    py::object missing = py::module_::import("pandas").attr("isna")(arr);
    if (!truth(missing.attr("any")())) return py::reinterpret_borrow<py::object>(arr);
    py::object out = arr.attr("copy")();
    out[missing] = py::float_(NAN);
    return out;
}

// Returns a new column with NaN for the missing values, or None when the column can stay as it is.
// It is left alone if it is not one-dimensional objects, has no missing value other than float
// NaN, or holds something other than numbers.
py::object object_numbers_with_nan(py::handle col) {
    py::object np = py::module_::import("numpy");
    // Contiguity is what allows the raw pointer below to be indexed item by item. values also
    // keeps the array alive while the borrowed pointers are in use.
    py::array values = np.attr("ascontiguousarray")(col);
    if (values.dtype().kind() != 'O' || values.ndim() != 1) return py::none();
    py::module_ pd = py::module_::import("pandas");
    py::array_t<bool> missing = pd.attr("isna")(values);
    // Only a missing value that is not NaN already (None, pd.NA) needs a new column.
    auto* const* items = static_cast<PyObject* const*>(values.data());
    const bool* m = missing.data();
    bool other = false;
    // Stops at the first missing item that is not a Python float, so a column that needs work is
    // often recognised early.
    for (py::ssize_t i = 0; i < values.shape(0) && !other; ++i) other = m[i] && !PyFloat_Check(items[i]);
    if (!other) return py::none();
    // Missing values are skipped when judging the kind, so 1, None, 2 counts as integer. A text
    // column fails the test and keeps its None; one with nothing but missing values counts as
    // empty and is converted.
    const std::string kind = str_text(pd.attr("api").attr("types").attr("infer_dtype")(values, py::arg("skipna") = true));
    if (kind != "integer" && kind != "floating" && kind != "mixed-integer-float" && kind != "decimal" &&
        kind != "boolean" && kind != "empty")
        return py::none();
    py::object out = values.attr("copy")();
    out[missing] = py::float_(NAN);
    return out;
}

// Returns x itself when no column needs a change, so the result may be the caller's own frame.
py::object frame_missing_as_nan(py::handle x) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    if (!is_frame(x)) return same;
    py::object copy, iloc = x.attr("iloc");
    py::list dtypes(x.attr("dtypes"));
    for (std::size_t i = 0; i < dtypes.size(); ++i) {
        // numpy's number kinds hold no None or pd.NA: a wide frame of numbers is not read.
        const bool objects = py::isinstance<py::dtype>(dtypes[i]) && py::dtype::from_args(dtypes[i]).kind() == 'O';
        if (!objects) continue;
        py::object plain = object_numbers_with_nan(column_at(iloc, static_cast<py::ssize_t>(i)));
        if (plain.is_none()) continue;
        // Made once, at the first column to be replaced. A shallow copy is enough because isetitem
        // puts a new column into the copy and does not write into the shared values.
        if (!copy) copy = x.attr("copy")(py::arg("deep") = false);
        // Sets by position, so frames with repeated column names are handled as well.
        copy.attr("isetitem")(i, plain);
    }
    return copy ? copy : same;
}

F64Array as_f64(py::handle obj) {
    refuse_dask(obj, "a table");
    py::object np = py::module_::import("numpy");
    py::object arr = is_pandas(obj) ? as_ndarray(obj) : py::reinterpret_borrow<py::object>(obj);
    // missing_as_nan must run first, because pd.NA cannot be converted to float64. An array that
    // is already contiguous float64 passes through without a copy, so the result can be the
    // caller's own memory and should be treated as read-only.
    arr = np.attr("ascontiguousarray")(missing_as_nan(arr), py::arg("dtype") = np.attr("float64"));
    return arr.cast<F64Array>();
}

// A scalar passes too: ascontiguousarray has already made it an array of length one.
F64Array as_f64_1d(py::handle obj, const char* what) {
    F64Array a = as_f64(obj);
    if (a.ndim() != 1)
        throw py::value_error(std::string(what) + " must be one-dimensional, got an array with " +
                              std::to_string(a.ndim()) + " dimensions");
    return a;
}

// Negative columns count from the end: a table with 3 columns accepts -3 to 2.
F64Array column_f64(py::handle data, int64_t c, const char* what) {
    // A DataFrame gives up the one column; its to_numpy() would copy every column.
    const bool frame = is_pandas(data);
    py::object arr = frame ? py::reinterpret_borrow<py::object>(data)
                           : py::module_::import("numpy").attr("asarray")(data);
    int ndim = arr.attr("ndim").cast<int>();
    if (ndim != 2) throw py::value_error(not_two_dimensional(what, ndim));
    int64_t ncol = arr.attr("shape").cast<py::tuple>()[1].cast<int64_t>();
    if (c < -ncol || c >= ncol)
        throw py::index_error(std::string(what) + " has " + std::to_string(ncol) +
                              " columns; column " + std::to_string(c) + " does not exist");
    return as_f64(column_at(frame ? py::object(arr.attr("iloc")) : arr, static_cast<py::ssize_t>(c)));
}

namespace {

// One column kept for the length of a scope: values identifies the strided original, copy is its
// contiguous form, and mm is its range if that was supplied. source holds a reference, so as long
// as it owns the memory behind values, that address cannot pass to another array and match by
// mistake.
struct KeptColumn {
    core::StridedSpan values;
    py::object source;
    F64Array copy;
    std::optional<core::MinMax> mm;
};
int scope_depth = 0;  // the GIL guards both
std::vector<KeptColumn>* kept = nullptr;

// The kept contiguous copy in place of a strided view, when there is one.
F64View in_place_or_kept(py::object arr, const core::StridedSpan& v) {
    // Prefers the copy because its elements lie side by side. The view takes its own reference to
    // it, so it stays valid after the scope closes.
    if (const F64Array* k = kept_column(v)) return {*k, core::StridedSpan(k->data(), static_cast<std::size_t>(k->size()))};
    return {arr, v};
}

F64View view_or_copy(py::object arr) {
    if (auto v = f64_in_place(arr)) return in_place_or_kept(arr, *v);
    F64Array copy = as_f64(arr);
    // The span is taken before the move below. Moving the array hands over the reference and
    // leaves the buffer where it is, so the pointer stays good.
    core::StridedSpan values(copy.data(), static_cast<std::size_t>(copy.size()));
    return {std::move(copy), values};
}

}  // namespace

// A pandas column goes through column_f64, while a column of a numpy array can be read in place.
// The returned view holds the owner next to the span, and the span is valid for as long as that
// owner lives.
F64View column_view(py::handle data, int64_t c, const char* what) {
    if (is_pandas(data)) {
        F64Array col = column_f64(data, c, what);
        core::StridedSpan values(col.data(), static_cast<std::size_t>(col.size()));
        return {std::move(col), values};
    }
    py::object arr = py::module_::import("numpy").attr("asarray")(data);
    int ndim = arr.attr("ndim").cast<int>();
    if (ndim != 2) throw py::value_error(not_two_dimensional(what, ndim));
    int64_t ncol = arr.attr("shape").cast<py::tuple>()[1].cast<int64_t>();
    if (c < -ncol || c >= ncol)
        throw py::index_error(std::string(what) + " has " + std::to_string(ncol) + " columns; column " +
                              std::to_string(c) + " does not exist");
    return view_or_copy(column_at(arr, static_cast<py::ssize_t>(c)));
}

F64View vector_view(py::handle obj, const char* what) {
    py::object arr = is_pandas(obj) ? obj.attr("to_numpy")() : py::module_::import("numpy").attr("asarray")(obj);
    // Arrays of another type, dimension or alignment fall through to as_f64_1d, which converts
    // them or raises the error that names what.
    if (auto v = f64_in_place(arr); v && arr.attr("ndim").cast<int>() == 1) return in_place_or_kept(arr, *v);
    F64Array a = as_f64_1d(arr, what);
    core::StridedSpan values(a.data(), static_cast<std::size_t>(a.size()));
    return {std::move(a), values};
}

// Scopes nest: the outermost one creates the list and inner ones share it, so columns kept by an
// inner scope remain until the outermost closes.
ColumnScope::ColumnScope() {
    if (scope_depth++ == 0) kept = new std::vector<KeptColumn>();
}

ColumnScope::~ColumnScope() {
    // Deleting the list drops Python references, so the last scope must end with the GIL held.
    if (--scope_depth == 0) {
        delete kept;
        kept = nullptr;
    }
}

bool column_scope_open() { return kept != nullptr; }

// Matches on address, length and stride, so two views of the same column find the same entry. The
// pointer leads into the vector and is valid only until the next keep_column, which may move the
// entries, or the end of the scope; copy the array to hold it longer.
const F64Array* kept_column(const core::StridedSpan& values) {
    if (!kept) return nullptr;
    for (const KeptColumn& k : *kept)
        if (k.values.data() == values.data() && k.values.size() == values.size() &&
            k.values.stride() == values.stride())
            return &k.copy;
    return nullptr;
}

// Returns false without an open scope, and the copy is then not kept.
bool keep_column(const core::StridedSpan& values, py::object source, F64Array copy) {
    if (!kept) return false;
    kept->push_back({values, std::move(source), std::move(copy), std::nullopt});
    return true;
}

// The range also serves as the sign that the column is finite, which kept_finite reads back. Pass
// one only for a column without NaN or infinity.
bool keep_column(const core::StridedSpan& values, py::object source, F64Array copy, core::MinMax mm) {
    if (!kept) return false;
    kept->push_back({values, std::move(source), std::move(copy), mm});
    return true;
}

// Accepts the original view or its contiguous copy, since in_place_or_kept may have handed out the
// latter. Entries without a range are passed over, so a later entry for the same column can still
// answer.
std::optional<core::MinMax> kept_min_max(const core::StridedSpan& values) {
    if (!kept) return std::nullopt;
    for (const KeptColumn& k : *kept) {
        if (!k.mm || k.values.size() != values.size()) continue;
        const bool source = k.values.data() == values.data() && k.values.stride() == values.stride();
        const bool copy = k.copy.data() == values.data() && values.stride() == 1;
        if (source || copy) return k.mm;
    }
    return std::nullopt;
}

// Only a finite column is kept with its range.
bool kept_finite(const core::StridedSpan& values) { return kept_min_max(values).has_value(); }

// A range computed here is not stored; a later call for the same values computes it again unless
// keep_column was given it.
std::optional<core::MinMax> min_max_of(const core::StridedSpan& values) {
    if (auto mm = kept_min_max(values)) return mm;
    return maybe_nogil(values.size(), [&] { return core::min_max(values); });
}

py::object frame_of(std::initializer_list<Column> columns) {
    py::dict data;
    // A dict keeps insertion order, so the columns appear in the order listed; a repeated name
    // would replace the earlier values.
    for (const Column& c : columns) data[c.name] = c.values;
    return G("pd").attr("DataFrame")(data);
}

int64_t n_rows(py::handle data) {
    return py::len(data);
}

// Copies, so the array does not depend on the span's memory.
py::array_t<int64_t> index_array(std::span<const int64_t> idx) {
    py::array_t<int64_t> out(static_cast<py::ssize_t>(idx.size()));
    if (!idx.empty()) std::copy(idx.begin(), idx.end(), out.mutable_data());
    return out;
}

py::array_t<double> value_array(std::span<const double> v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

py::list list_of(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto& o : items) out.append(o);
    return out;
}

// Gives a view without copying, or nullopt when the memory cannot be read as a plain run of
// doubles and the caller has to convert. The view does not own the data: arr must outlive it.
std::optional<core::StridedSpan> f64_in_place(py::handle arr) {
    if (!py::isinstance<py::array>(arr)) return std::nullopt;
    auto a = py::reinterpret_borrow<py::array>(arr);
    // native byte order only: an equivalent type, not just any eight-byte float
    if (a.ndim() != 1 || !py::dtype::of<double>().equal(a.dtype())) return std::nullopt;
    const py::ssize_t stride = a.strides(0);
    const auto addr = reinterpret_cast<std::uintptr_t>(a.data());
    // numpy strides are in bytes and StridedSpan counts elements: every second double has stride
    // 16, which becomes 2. A field in a packed record can have a stride such as 12, which no whole
    // step expresses. Reading a double from a misaligned address is undefined, hence the second
    // test.
    if (stride % static_cast<py::ssize_t>(sizeof(double)) != 0 || addr % alignof(double) != 0) return std::nullopt;
    return core::StridedSpan(static_cast<const double*>(a.data()), static_cast<std::size_t>(a.shape(0)),
                             stride / static_cast<py::ssize_t>(sizeof(double)));
}

namespace {

// Buffers shorter than this are left to malloc, which reuses them itself.
constexpr std::size_t kPooledBytes = std::size_t{1} << 20;
// The most the idle buffers hold, so the pool stays small beside the data it serves.
constexpr std::size_t kIdleBytes = std::size_t{160} << 20;

// bytes is the size allocated, not the size asked for. A reused block keeps its full size, so the
// pool's accounting stays right.
struct Block {
    void* data;
    std::size_t bytes;
};

// bytes is the sum over the idle list; buffers in use are not counted. The two must change
// together under the lock.
struct Pool {
    std::mutex lock;
    std::vector<Block> idle;  // oldest first
    std::size_t bytes = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // kept for the interpreter's life: arrays may outlive the module's statics
    return *p;
}

// The smallest idle buffer that fits without wasting more than half of it, else a new one.
Block take_block(std::size_t bytes) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> g(p.lock);
        // The list's size stands for no match yet. For a request of 1.5 MiB with idle blocks of 2
        // and 4 MiB, the 2 MiB block is taken; the other is refused because half of it is already
        // more than the request.
        std::size_t best = p.idle.size();
        for (std::size_t i = 0; i < p.idle.size(); ++i)
            if (p.idle[i].bytes >= bytes && p.idle[i].bytes / 2 <= bytes &&
                (best == p.idle.size() || p.idle[i].bytes < p.idle[best].bytes))
                best = i;
        if (best < p.idle.size()) {
            Block b = p.idle[best];
            p.idle.erase(p.idle.begin() + static_cast<std::ptrdiff_t>(best));
            p.bytes -= b.bytes;
            return b;
        }
    }
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes become 128.
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    void* data = std::aligned_alloc(64, rounded);
    if (!data) throw std::bad_alloc();
    return {data, rounded};
}

void give_back(Block b) {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    // A block over the limit could not fit even in an empty pool; without this test the loop below
    // would free all the others for nothing.
    if (b.bytes > kIdleBytes) {
        std::free(b.data);
        return;
    }
    // Drops the oldest blocks until the new one fits: with 150 MiB idle and 20 MiB coming back, it
    // frees from the front until at most 140 MiB remain.
    while (p.bytes + b.bytes > kIdleBytes && !p.idle.empty()) {
        std::free(p.idle.front().data);
        p.bytes -= p.idle.front().bytes;
        p.idle.erase(p.idle.begin());
    }
    p.idle.push_back(b);
    p.bytes += b.bytes;
}

}  // namespace

// The contents are undefined, and a pooled buffer still holds old data, so the caller must write
// every element before the array is read.
py::array reusable_array(const py::dtype& dtype, const std::vector<py::ssize_t>& shape) {
    std::size_t count = 1;
    for (py::ssize_t d : shape) count *= static_cast<std::size_t>(d);
    const std::size_t bytes = count * static_cast<std::size_t>(dtype.itemsize());
    const char kind = dtype.kind();
    // Only plain numbers: an object array must start out holding no references.
    if (bytes < kPooledBytes || !plain_number_kind(kind))
        return py::array(dtype, shape);
    // The capsule becomes the array's base. Views hold on to it as well, so the buffer goes back
    // to the pool only after the last of them is gone.
    auto* block = new Block(take_block(bytes));
    py::capsule owner(block, [](void* b) {
        auto* blk = static_cast<Block*>(b);
        give_back(*blk);
        delete blk;
    });
    // Passing owner makes numpy use block->data directly; without a base the data would be copied.
    // The empty strides mean C order.
    return py::array(dtype, shape, std::vector<py::ssize_t>{}, block->data, owner);
}

F64Array reusable_f64(py::ssize_t n) {
    // The element type is double by construction, so no conversion is needed; release and steal
    // move the one reference across without changing its count.
    return py::reinterpret_steal<F64Array>(reusable_array(py::dtype::of<double>(), {n}).release());
}

namespace {

// arr.take(pos, axis=0) for a C-contiguous array of plain numbers and int64 positions
// all in range, copied row by row without the GIL; null when those do not hold.
py::object gather_rows(py::handle arr_h, const py::array& pos) {
    if (!py::isinstance<py::array>(arr_h) || !py::dtype::of<int64_t>().equal(pos.dtype()) || pos.ndim() != 1 ||
        !(pos.flags() & py::array::c_style))
        return py::object();
    auto arr = py::reinterpret_borrow<py::array>(arr_h);
    const char kind = arr.dtype().kind();
    if (arr.ndim() < 1 || !(arr.flags() & py::array::c_style) || !plain_number_kind(kind))
        return py::object();
    const auto n = static_cast<int64_t>(arr.shape(0));
    const auto m = static_cast<std::size_t>(pos.shape(0));
    const auto* p = static_cast<const int64_t*>(pos.data());
    // All positions are checked before anything is copied, because the copy below reads raw memory
    // by these positions with no further test.
    for (std::size_t i = 0; i < m; ++i)
        if (p[i] < 0 || p[i] >= n) return py::object();  // numpy's wrapping and its error
    std::vector<py::ssize_t> shape(arr.shape(), arr.shape() + arr.ndim());
    shape[0] = static_cast<py::ssize_t>(m);
    py::array out = reusable_array(arr.dtype(), shape);
    // The bytes in one row: a float64 table of 100 by 3 gives 8 * (300 / 100) = 24. The max avoids
    // a division by zero for a table without rows.
    const std::size_t row = static_cast<std::size_t>(arr.itemsize()) *
                            static_cast<std::size_t>(arr.ndim() > 1 ? arr.size() / std::max<py::ssize_t>(n, 1) : 1);
    const auto* src = static_cast<const char*>(arr.data());
    auto* dst = static_cast<char*>(out.mutable_data());
    // Writes output rows b to e - 1 and nothing else, so chunks can run at the same time without
    // sharing a destination. It touches no Python object, which is what allows it to run without
    // the GIL.
    auto copy = [&](std::size_t b, std::size_t e) {
        if (row == 8) {
            // With a size fixed at compile time, memcpy can become a single load and store.
            for (std::size_t i = b; i < e; ++i) std::memcpy(dst + 8 * i, src + 8 * p[i], 8);
        } else if (row % 8 == 0 && row <= 256) {
            // short rows: word copies beat a library call per row
            const std::size_t words = row / 8;
            for (std::size_t i = b; i < e; ++i) {
                const char* from = src + row * static_cast<std::size_t>(p[i]);
                char* to = dst + row * i;
                for (std::size_t k = 0; k < words; ++k) {
                    std::uint64_t v;
                    std::memcpy(&v, from + 8 * k, 8);
                    std::memcpy(to + 8 * k, &v, 8);
                }
            }
        } else {
            for (std::size_t i = b; i < e; ++i) std::memcpy(dst + row * i, src + row * static_cast<std::size_t>(p[i]), row);
        }
    };
    // Rows scattered over a long table wait on memory: more cores fetch them faster.
    constexpr std::size_t kChunk = std::size_t{1} << 13;
    maybe_nogil(m, [&] {
        core::for_chunks(m, kChunk, copy, m * row >= (std::size_t{1} << 20) ? 0 : 1);
        return 0;
    });
    return out;
}

}  // namespace

// A pandas object goes through iloc, which selects by position and keeps its labels and column
// types.
py::object take_rows(py::handle data, py::handle idx) {
    if (is_pandas(data)) return data.attr("iloc")[idx];
    py::object arr = py::module_::import("numpy").attr("asarray")(data);
    // numpy's take copies whole rows about twice as fast as indexing; it is the same
    // only for integer positions (a boolean mask is left to indexing).
    if (py::isinstance<py::array>(idx)) {
        auto pos = py::reinterpret_borrow<py::array>(idx);
        const char kind = pos.dtype().kind();
        if (kind == 'i' || kind == 'u') {
            // A null result means the fast path does not apply, for example with negative or
            // unsigned positions; numpy's take then wraps them or raises its own error.
            if (py::object out = gather_rows(arr, pos)) return out;
            return arr.attr("take")(idx, py::arg("axis") = 0);
        }
    }
    // Also serves lists, slices and boolean masks; take would read a mask as the positions 0 and
    // 1.
    return arr[idx];
}

// Converts as Python's float() does, so the text "1.5" gives 1.5 and "abc" gives NaN.
double to_double_or_nan(py::handle obj) {
    if (obj.is_none()) return std::numeric_limits<double>::quiet_NaN();
    try {
        return py::float_(py::reinterpret_borrow<py::object>(obj)).cast<double>();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;  // Ctrl-C still stops the run
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// Without given names or names from x, numbers the columns from zero: three columns become X0, X1,
// X2. x must then be two-dimensional, because its second dimension supplies the count.
py::list feature_names_or_default(py::handle given, py::handle x) {
    py::object names = frame_feature_names(given, x, "x");
    if (!names.is_none()) return py::list(names);
    py::tuple shape = py::module_::import("numpy").attr("shape")(x);
    if (shape.size() != 2) throw py::value_error(not_two_dimensional("x", static_cast<int64_t>(shape.size())));
    const int64_t ncol = shape[1].cast<int64_t>();
    py::list defaults;
    for (int64_t i = 0; i < ncol; ++i) defaults.append(py::str("X" + std::to_string(i)));
    return defaults;
}

}  // namespace orvex::glue
