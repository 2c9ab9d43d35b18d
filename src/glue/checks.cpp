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

#include "glue/module.hpp"
#include "glue/arrays.hpp"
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

// First row holding NaN or inf, -1 when none; reads the strided column in place.
template <class T>
int64_t first_non_finite(const py::array& a) {
    const auto* p = static_cast<const char*>(a.data());
    const py::ssize_t n = a.shape(0), stride = a.strides(0);
    auto scan = [&] {
        for (py::ssize_t i = 0; i < n; ++i)
            if (!std::isfinite(*reinterpret_cast<const T*>(p + i * stride))) return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    return maybe_without_gil(n >= 20000, scan);
}

// A strided float64 column read in place: aligned, whole-element strides; nullopt otherwise.
std::optional<core::StridedSpan> strided_f64(const py::array& a, py::ssize_t offset, py::ssize_t n,
                                             py::ssize_t stride) {
    const auto* p = static_cast<const char*>(a.data()) + offset;
    if (stride % static_cast<py::ssize_t>(sizeof(double)) != 0 ||
        reinterpret_cast<std::uintptr_t>(p) % alignof(double) != 0)
        return std::nullopt;
    return core::StridedSpan(reinterpret_cast<const double*>(p), static_cast<std::size_t>(n),
                             stride / static_cast<py::ssize_t>(sizeof(double)));
}

// One pass over the rows of up to K columns of one matrix (they share its rows' cache
// lines): each column copied, its first non-finite row found and its min_max taken.
struct ColumnPass {
    F64Array copy;
    int64_t bad = -1;
    core::MinMax mm{0, 0};
};

// Rows [begin, end) of K columns: copied, checked and their range taken. `bad` is the
// first row there that is not finite (-1: none).
template <std::size_t K>
struct ChunkScan {
    double lo[K], hi[K];
    int64_t bad[K];
};

template <std::size_t K>
ChunkScan<K> scan_rows(const core::StridedSpan* cols, ColumnPass* out, std::size_t begin, std::size_t end) {
    ChunkScan<K> r;
    double* to[K];
    double acc[K];
    for (std::size_t c = 0; c < K; ++c) {
        to[c] = out[c].copy.mutable_data();
        acc[c] = 0;  // NaN once a NaN or inf went by: one test per block
        r.lo[c] = r.hi[c] = begin < end ? cols[c][begin] : 0;
        r.bad[c] = -1;
    }
    constexpr std::size_t kBlock = 256;
    for (std::size_t i = begin; i < end; i += kBlock) {
        const std::size_t stop = std::min(end, i + kBlock);
        for (std::size_t j = i; j < stop; ++j) {
            for (std::size_t c = 0; c < K; ++c) {
                core::prefetch_row(cols[c], j + core::kPrefetchRows);
                const double v = cols[c][j];
                to[c][j] = v;
                acc[c] += v - v;
                r.lo[c] = v < r.lo[c] ? v : r.lo[c];  // as core::min_max: the first of equal values stays
                r.hi[c] = v > r.hi[c] ? v : r.hi[c];
            }
        }
        bool clean = true;
        for (std::size_t c = 0; c < K; ++c) {
            if (!std::isnan(acc[c])) continue;
            for (std::size_t j = i; j < stop && r.bad[c] < 0; ++j)
                if (!std::isfinite(to[c][j])) r.bad[c] = static_cast<int64_t>(j);
            clean = false;
        }
        if (!clean) break;  // the chunk's first failure is all that is reported
    }
    return r;
}

// The columns' rows in chunks, spread over the usable cores on long columns (the
// strided reads wait on memory, which more cores fetch faster); the chunks' results
// joined in row order.
template <std::size_t K>
void scan_columns(const core::StridedSpan* cols, ColumnPass* out) {
    const std::size_t n = cols[0].size();
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    const std::size_t chunks = std::max<std::size_t>(1, (n + kChunk - 1) / kChunk);
    std::vector<ChunkScan<K>> parts(chunks);
    core::for_chunks(
        n, kChunk, [&](std::size_t b, std::size_t e) { parts[b / kChunk] = scan_rows<K>(cols, out, b, e); },
        n >= 4 * kChunk ? 0 : 1);
    bool clean = true;
    for (std::size_t c = 0; c < K; ++c) {
        out[c].mm = {n ? parts[0].lo[c] : 0, n ? parts[0].hi[c] : 0};
        for (const ChunkScan<K>& p : parts) {
            if (p.bad[c] >= 0) {
                out[c].bad = p.bad[c];
                clean = false;
                break;
            }
            out[c].mm.lo = p.lo[c] < out[c].mm.lo ? p.lo[c] : out[c].mm.lo;
            out[c].mm.hi = p.hi[c] > out[c].mm.hi ? p.hi[c] : out[c].mm.hi;
        }
    }
    if (!clean)
        for (std::size_t c = 0; c < K; ++c)
            if (out[c].bad < 0) out[c].bad = -2;  // another column failed: not kept either
}

// Scans the columns (all of n rows) in pairs, then keeps each finite one with its source.
void scan_and_keep(const std::vector<core::StridedSpan>& cols, std::vector<ColumnPass>& passes,
                   const std::vector<py::object>& sources) {
    const std::size_t n = cols.empty() ? 0 : cols[0].size();
    passes.resize(cols.size());
    for (ColumnPass& p : passes) p.copy = reusable_f64(static_cast<py::ssize_t>(n));
    maybe_without_gil(n >= 20000, [&] {
        std::size_t c = 0;
        for (; c + 2 <= cols.size(); c += 2) scan_columns<2>(cols.data() + c, passes.data() + c);
        if (c < cols.size()) scan_columns<1>(cols.data() + c, passes.data() + c);
        return 0;
    });
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (passes[c].bad != -1) continue;
        if (n > 0)
            keep_column(cols[c], sources[c], std::move(passes[c].copy), passes[c].mm);
        else
            keep_column(cols[c], sources[c], std::move(passes[c].copy));
    }
}

// As first_non_finite, for a strided float64 column read while a column scope is open:
// the scan also copies the values, and a finite column's copy is kept for the later
// steps; a column already kept is not read again.
int64_t finite_or_kept(const py::array& a) {
    auto values = strided_f64(a, 0, a.shape(0), a.strides(0));
    if (!values) return first_non_finite<double>(a);
    if (kept_column(*values)) return -1;
    std::vector<ColumnPass> passes;
    scan_and_keep({*values}, passes, {py::reinterpret_borrow<py::object>(a)});
    return passes[0].bad;
}

// The searched columns of a float64 matrix read in one pass rather than one pass each,
// while a column scope is open: each finite column is kept as finite_or_kept keeps it,
// so the checks that follow do not read it again. Raises nothing: a column that is
// not finite is left to its own check, which reports it in its turn.
void prescan_columns(const Table& t, const std::vector<int64_t>& cols) {
    if (!column_scope_open() || is_pandas(t.array) || !py::isinstance<py::array_t<double>>(t.array)) return;
    auto a = py::reinterpret_borrow<py::array>(t.array);
    if (a.ndim() != 2 || !py::dtype::of<double>().equal(a.dtype()) || a.strides(0) == static_cast<py::ssize_t>(sizeof(double)))
        return;
    std::vector<core::StridedSpan> spans;
    std::vector<py::object> sources;
    for (int64_t c : cols) {
        if (c < 0 || c >= t.cols) continue;
        auto v = strided_f64(a, static_cast<py::ssize_t>(c) * a.strides(1), a.shape(0), a.strides(0));
        if (!v || kept_column(*v)) continue;
        bool dup = false;
        for (const auto& s : spans) dup = dup || s.data() == v->data();
        if (dup) continue;
        spans.push_back(*v);
        sources.push_back(t.array);
    }
    if (spans.size() < 2) return;  // one column: its own check reads it just as fast
    std::vector<ColumnPass> passes;
    scan_and_keep(spans, passes, sources);
}

constexpr const char* kSearchedWhy = "a searched column must hold finite numbers";

// Where a row is, for a message: "row 17", or "position 17 (label 'r251')" for a pandas
// object whose row labels are not its positions, so the user finds it either way.
std::string row_words(py::handle data, int64_t row) {
    const std::string at = std::to_string(row);
    if (!data || !is_pandas(data)) return "row " + at;
    py::object index = data.attr("index");
    py::object range = py::module_::import("pandas").attr("RangeIndex");
    if (py::isinstance(index, range) && eq(index.attr("start"), py::int_(0)) && eq(index.attr("step"), py::int_(1)))
        return "row " + at;
    py::object label = index[py::int_(row)];
    // A text label quoted; a number or a date as it reads (369, not np.int64(369)).
    return "position " + at + " (label " + (PyUnicode_Check(label.ptr()) ? name_text(label) : str_text(label)) + ")";
}

// " is not finite: NaN at row 5; a searched column must hold finite numbers" (the row as
// row_words says it of `data`)
std::string not_finite_words(double v, int64_t row, py::handle data, const char* why = kSearchedWhy) {
    return std::string(" is not finite: ") + (std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf") + " at " +
           row_words(data, row) + "; " + why;
}

// "row 4 holds [1, 2]": the first of `values` (one column or vector, rows in order) that is
// neither a number nor missing, the row as row_words says it of `data`; "" when none is.
std::string first_non_number(py::handle values, py::handle data) {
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
        std::string said = PyUnicode_Check(v.ptr()) ? repr_text(py::str(v)) : repr_text(v);
        if (said.size() > 60) said = said.substr(0, 57) + "...";
        return row_words(data, row) + " holds " + said;
    }
    return "";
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

// "'a', 'b'" (at most 30 names, then how many in all)
std::string names_text(py::handle names) {
    constexpr std::size_t kShown = 30;
    py::list all(py::reinterpret_borrow<py::object>(names));
    std::string s;
    for (std::size_t i = 0; i < all.size() && i < kShown; ++i) s += (i ? ", " : "") + name_text(all[i]);
    if (all.size() > kShown) s += ", ... (" + std::to_string(all.size()) + " in all)";
    return s;
}

// A door of the usual shape: the data arguments given, names read from self when needed.
std::vector<int64_t> check_with(const Args& a, Door door, std::vector<DataArg> data) {
    door.data = std::move(data);
    if (!door.names && door.fnames && !door.fnames.is_none()) door.names = a.self().attr("feature_names");
    return check_door(a, door);
}

}  // namespace





std::string not_numbers_text(const std::string& what, py::handle values, py::handle data) {
    const std::string at = first_non_number(values, data);
    return what + " must hold numbers" + (at.empty() ? std::string() : ": " + at);
}

void refuse_mixed_names(py::handle x, const std::string& name) {
    if (!is_frame(x)) return;
    py::list kinds;
    for (py::handle c : x.attr("columns")) {
        py::str kind = py::str(py::type::of(c).attr("__name__"));
        if (!glue::contains(kinds, kind)) kinds.append(kind);
    }
    if (py::len(kinds) < 2 || !glue::contains(kinds, py::str("str"))) return;
    std::string said;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        said += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + str_text(kinds[i]);
    raise_value(name + " has column names of mixed kinds (" + said +
                "); the model reads a frame's names only when all are text: name every column with text, e.g. " +
                name + ".columns = " + name + ".columns.astype(str)");
}

// Every module keeps its own copy of glue, so the declarations live in Python, in the list
// orvex.errors holds for them: (module, place, said).
py::list dask_readers() { return py::module_::import("orvex.errors").attr("_dask_readers"); }

// The classes that read a Dask table where it lies, as the refusal names them: every module
// of the package loaded first (a class is declared where its module binds it), then by
// module and place, "A, B and C".
std::string dask_readers_text() {
    py::object importlib = py::module_::import("importlib");
    py::object package = py::module_::import("orvex");
    for (py::handle found : py::module_::import("pkgutil").attr("walk_packages")(package.attr("__path__"), "orvex.",
                                                                              py::cpp_function([](py::handle) {})))
        call_or([&] { return importlib.attr("import_module")(found.attr("name")); },
                [](py::error_already_set& e) -> py::object {
                    if (!e.matches(PyExc_Exception)) throw;
                    return py::none();  // a module that cannot load declares nothing
                });
    py::list readers = py::module_::import("builtins").attr("sorted")(dask_readers());
    std::string out;
    for (std::size_t i = 0; i < readers.size(); ++i)
        out += (i == 0 ? "" : i + 1 == readers.size() ? " and " : ", ") +
               str_text(py::reinterpret_borrow<py::tuple>(readers[i])[2]);
    return out;
}

void takes_dask(py::handle cls, int place, const std::string& said) {
    py::tuple entry = py::make_tuple(cls.attr("__module__"), place, said.empty() ? cls.attr("__name__") : py::str(said));
    py::list readers = dask_readers();
    if (!contains(readers, entry)) readers.append(entry);
}

bool is_dask(py::handle v) {
    if (!v || v.is_none()) return false;
    py::object module = attr_or_none(py::type::of(v), "__module__");
    return py::isinstance<py::str>(module) && str_text(module).starts_with("dask.");
}

void refuse_dask(py::handle v, const std::string& name) {
    if (!is_dask(v)) return;
    raise_value(name + " is a Dask table, which only " + dask_readers_text() +
                " read where it lies; compute it (or a sample of it) into memory for this one");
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

py::object columns_by_name(py::handle x, const std::string& x_name, py::handle reference, const std::string& ref_name) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    // pandas and Dask frames alike: a Dask test table is read by name as one in memory.
    const auto named = [](py::handle t) { return is_frame(t) || (is_dask(t) && has_attr(t, "columns")); };
    if (!named(x) || !named(reference)) return same;
    py::object ours = x.attr("columns"), theirs = reference.attr("columns");
    if (truth(ours.attr("equals")(theirs))) return same;
    py::object missing = theirs.attr("difference")(ours, py::arg("sort") = false);
    py::object extra = ours.attr("difference")(theirs, py::arg("sort") = false);
    if (py::len(missing) > 0 || py::len(extra) > 0) {
        std::string why;
        if (py::len(missing) > 0) why += "missing " + names_text(missing);
        if (py::len(extra) > 0) why += (why.empty() ? "" : "; ") + std::string("not in ") + ref_name + ": " + names_text(extra);
        raise_value(x_name + " must hold the columns of " + ref_name + ", as frames are read by column name: " + why);
    }
    // The same columns in the reference's order, as a list: Dask fails on an Index of a selection.
    return x[theirs.attr("tolist")()];
}

namespace {

// A pandas frame whose columns are names, not the default positions 0, 1, ...
bool names_its_columns(py::handle x) {
    if (!is_frame(x)) return false;
    py::object columns = x.attr("columns");
    py::object positions = py::module_::import("pandas").attr("RangeIndex")(py::len(columns));
    return !truth(columns.attr("equals")(positions));
}

}  // namespace

py::object frame_feature_names(py::handle names, py::handle x, const std::string& x_name) {
    py::object given = py::reinterpret_borrow<py::object>(names);
    if (!names_its_columns(x)) return given;
    py::object columns = x.attr("columns");
    if (given.is_none()) return py::list(columns);
    py::object pd = py::module_::import("pandas");
    py::object wanted = pd.attr("Index")(py::list(given), py::arg("dtype") = "object");
    py::object extra = wanted.attr("difference")(columns, py::arg("sort") = false);
    py::object unnamed = columns.attr("difference")(wanted, py::arg("sort") = false);
    py::object twice = wanted[wanted.attr("duplicated")()].attr("unique")();
    if (py::len(extra) == 0 && py::len(unnamed) == 0 && py::len(twice) == 0) return py::list(columns);
    std::string why;
    const auto add = [&](const std::string& what, py::handle which) {
        if (py::len(which) > 0) why += (why.empty() ? "" : "; ") + what + names_text(which);
    };
    add("not in " + x_name + ": ", extra);
    add("not named: ", unnamed);
    add("named twice: ", twice);
    raise_value("feature_names must be the column names of " + x_name +
                ", as a frame's columns are read by name: " + why);
}

py::object in_model_order(py::handle model, py::handle x) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    if (!is_frame(x)) return same;
    py::object fitted = attr_or_none(model, "feature_names_in_");
    if (fitted.is_none()) return same;
    py::object columns = x.attr("columns");
    py::object order = py::module_::import("pandas").attr("Index")(fitted);
    if (py::len(order) != py::len(columns) || truth(columns.attr("equals")(order))) return same;
    // Only the same columns in another order are lined up; other names are the model's to judge.
    if (py::len(order.attr("difference")(columns)) > 0 || !truth(columns.attr("is_unique"))) return same;
    return x[order];
}

py::object as_fitted(py::handle model, py::handle x) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    const bool frame = is_frame(x);
    if (!frame && !(py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).ndim() == 2)) return same;
    const py::ssize_t columns = frame ? py::len(x.attr("columns")) : py::reinterpret_borrow<py::array>(x).shape(1);
    py::object names = attr_or_none(model, "feature_names_in_");
    if (frame) {
        py::object count = attr_or_none(model, "n_features_in_");
        if (!names.is_none() || count.is_none() || !truth(count.attr("__eq__")(columns))) return same;
        // The matrix scikit-learn would make of the frame: pandas' nullable numbers with NaN for NA.
        py::object np = py::module_::import("numpy"), types = py::module_::import("pandas").attr("api").attr("types");
        bool nullable = false, numbers = true;
        for (py::handle dtype : x.attr("dtypes")) {
            nullable = nullable || !py::isinstance(dtype, np.attr("dtype"));
            numbers = numbers && (truth(types.attr("is_numeric_dtype")(dtype)) || truth(types.attr("is_bool_dtype")(dtype)));
        }
        if (nullable && numbers)
            return nullable_values(x, np.attr("float64"));
        return frame_missing_as_nan(x).attr("to_numpy")();
    }
    if (names.is_none() || static_cast<py::ssize_t>(py::len(names)) != columns) return same;
    return py::module_::import("pandas").attr("DataFrame")(x, py::arg("columns") = names, py::arg("copy") = false);
}

py::object read_train_x(const Args& a) { return frame_missing_as_nan(a["train_x"]); }

py::object read_test_x(const Args& a) {
    return frame_missing_as_nan(columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"));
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

void check_length(py::handle y, const std::string& y_name, const Table& x) {
    const std::string head = y_name + " must hold one response per row of " + x.name + ": ";
    if (y.is_none()) raise_value(head + y_name + " is None");
    const std::optional<int64_t> n = num_samples(y);
    if (!n) raise_value(head + y_name + " is a scalar");
    if (*n != x.rows)
        raise_value(head + y_name + " has " + std::to_string(*n) + " values but " + x.name + " has " +
                    std::to_string(x.rows) + " rows");
}

void check_response(py::handle y, const std::string& y_name) {
    if (y.is_none()) return;  // the length check words it
    py::object np = py::module_::import("numpy");
    py::array values = as_ndarray(y).cast<py::array>();
    const char kind = values.dtype().kind();
    // Integers, flags and texts hold no missing value.
    if (values.ndim() == 0 || std::string_view("iubUS").find(kind) != std::string_view::npos) return;
    const int64_t n = values.shape(0);
    const bool plain = kind == 'f' && values.ndim() == 1;
    F64Array flat;
    if (plain) {
        flat = as_f64(values);
        // The usual case: one pass finds every value finite, with no account per row.
        const auto all = static_cast<std::size_t>(n);
        if (maybe_nogil(all, [&] { return core::all_finite(flat.data(), all); })) return;
    }
    // Per row: 1 missing, 2 infinite (a row of several values counts once, by its first fault).
    std::vector<unsigned char> fault(static_cast<std::size_t>(n), 0);
    if (plain) {
        const double* d = flat.data();
        maybe_nogil(static_cast<std::size_t>(n), [&] {
            for (int64_t i = 0; i < n; ++i)
                if (!std::isfinite(d[i])) fault[static_cast<std::size_t>(i)] = std::isnan(d[i]) ? 1 : 2;
            return 0;
        });
    } else {
        py::object rows = values.attr("reshape")(n, -1);
        py::array missing = py::module_::import("pandas").attr("isna")(rows).attr("any")(py::arg("axis") = 1);
        const auto* m = static_cast<const bool*>(missing.data());
        for (int64_t i = 0; i < n; ++i) fault[static_cast<std::size_t>(i)] = m[i] ? 1 : 0;
        py::array any_inf;
        if (kind == 'O') {
            // Objects: a Python float (numpy's float64 is one) that is infinite.
            py::array flat = np.attr("ascontiguousarray")(rows);
            const int64_t width = flat.ndim() == 2 ? flat.shape(1) : 1;
            auto* const* items = static_cast<PyObject* const*>(flat.data());
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < width && !fault[static_cast<std::size_t>(i)]; ++j) {
                    PyObject* v = items[i * width + j];
                    if (PyFloat_Check(v) && std::isinf(PyFloat_AS_DOUBLE(v))) fault[static_cast<std::size_t>(i)] = 2;
                }
        } else if (kind == 'f' || kind == 'c') {
            any_inf = np.attr("isinf")(rows).attr("any")(py::arg("axis") = 1);
            const auto* f = static_cast<const bool*>(any_inf.data());
            for (int64_t i = 0; i < n; ++i)
                if (f[i] && !fault[static_cast<std::size_t>(i)]) fault[static_cast<std::size_t>(i)] = 2;
        }
    }
    for (unsigned char which : {1, 2}) {
        int64_t count = 0, first = -1;
        for (int64_t i = 0; i < n; ++i)
            if (fault[static_cast<std::size_t>(i)] == which) first = first < 0 ? i : first, ++count;
        if (count == 0) continue;
        const std::string plural = count == 1 ? "" : "s";
        raise_value(y_name + " holds " + std::to_string(count) +
                    (which == 1 ? " missing value" + plural + " (NaN, None or NA)" : " infinite value" + plural) +
                    ", the first at " + row_words(y, first) +
                    (which == 1 ? "; a response is needed for every row: drop those rows or fill them in first"
                                : "; a response must be a finite number: drop those rows first"));
    }
}




void check_prediction_rows(py::handle pred, int64_t n, const std::string& who, const std::string& rows,
                           const char* what) {
    const std::string for_rows = " for the " + std::to_string(n) + " " + rows;
    if (pred.is_none()) raise_value(who + " gave None" + for_rows + ", not one per row");
    py::array values = py::module_::import("numpy").attr("asarray")(pred);
    if (values.ndim() == 0) raise_value(who + " gave a single value" + for_rows + ", not one per row");
    const int64_t got = values.shape(0);
    if (values.ndim() > 2 || (values.ndim() == 2 && values.shape(1) != 1))
        raise_value(who + " gave " + what + " of shape " + str_text(py::str(values.attr("shape"))) + for_rows +
                    ", not one per row");
    if (got != n) raise_value(who + " gave " + std::to_string(got) + " " + what + for_rows);
}

void check_predictions(py::handle pred, const std::string& who, const char* rows, bool numbers, int64_t n) {
    if (n >= 0) check_prediction_rows(pred, n, who, rows);
    py::object np = py::module_::import("numpy");
    py::array values = np.attr("asarray")(pred);
    char kind = values.dtype().kind();
    if (numbers && kind == 'O') {
        // Numbers held as objects (a list of floats and ints) are numbers; anything else is not.
        try {
            values = values.attr("astype")("float64");
            kind = 'f';
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    // "model 'm''s" would read badly: a quoted name takes the other form.
    const std::string whose = who.ends_with('\'') ? "the predictions of " + who : who + "'s predictions";
    if (numbers && !plain_number_kind(kind))
        throw py::value_error(whose + " must be numbers, got dtype '" + py::str(values.dtype()).cast<std::string>() +
                              "'");
    if ((kind != 'f' && kind != 'c') || values.ndim() == 0) return;
    if (kind == 'f' && values.ndim() == 1 && py::isinstance<py::array_t<double>>(values) &&
        values.strides(0) == static_cast<py::ssize_t>(sizeof(double))) {
        // One pass without the GIL; the counts below only when a value fails.
        const double* v = static_cast<const double*>(values.data());
        const std::size_t n = static_cast<std::size_t>(values.shape(0));
        const bool finite = maybe_nogil(n, [&] {
            unsigned bad = 0;
            for (std::size_t i = 0; i < n; ++i) bad |= !(v[i] - v[i] == 0.0);
            return bad == 0;
        });
        if (finite) return;
    }
    auto count_rows = [&](py::object bad) {
        if (values.ndim() > 1) bad = bad.attr("reshape")(values.shape(0), -1).attr("any")(py::arg("axis") = 1);
        return bad.attr("sum")().cast<int64_t>();
    };
    const std::string of = " of " + std::to_string(values.shape(0)) + " " + rows;
    if (const int64_t count = count_rows(np.attr("isnan")(values)); count > 0)
        throw py::value_error(who + " predicted NaN for " + std::to_string(count) + of);
    if (const int64_t count = count_rows(np.attr("isinf")(values)); count > 0)
        throw py::value_error(who + " predicted an infinite value for " + std::to_string(count) + of);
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
