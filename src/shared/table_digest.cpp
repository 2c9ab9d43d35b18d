#include "shared/table_digest.hpp"

#include "glue/checks.hpp"
#include "glue/signals.hpp"
#include "shared/dask_door.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/py.hpp"
#include "orvex/core/digest.hpp"

namespace orvex::shared {

namespace {

// Bytes of this many or more are hashed without the GIL.
constexpr std::size_t kNogilBytes = std::size_t{1} << 20;

// A held buffer's bytes (released when it goes).
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;
    explicit HeldBuffer(py::handle obj) {
        glue::checked_call(PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE));
        held = true;
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
    std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.len)};
    }
};

// Bytes written one value after another into blocks of a fixed size (a value may run on into
// the next block), kept for the digest of a table's buffers.
class ByteBlocks {
  public:
    void put(const void* p, std::size_t k) {
        if (used_ + k <= kBlock && !blocks_.empty()) {  // the common case: it fits
            std::memcpy(blocks_.back().get() + used_, p, k);
            used_ += k;
            return;
        }
        const auto* from = static_cast<const std::byte*>(p);
        while (k > 0) {
            if (blocks_.empty() || used_ == kBlock) {
                blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
                used_ = 0;
            }
            const std::size_t take = std::min(k, kBlock - used_);
            std::memcpy(blocks_.back().get() + used_, from, take);
            used_ += take, from += take, k -= take;
        }
    }
    void tag(char c) { put(&c, 1); }
    // A tag, a length and that many bytes.
    void sized(char c, const void* p, std::size_t k) {
        const uint64_t len = k;
        tag(c);
        put(&len, sizeof len);
        put(p, k);
    }
    std::vector<std::span<const std::byte>> spans() const {
        std::vector<std::span<const std::byte>> out;
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            out.emplace_back(blocks_[b].get(), b + 1 < blocks_.size() ? kBlock : used_);
        return out;
    }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t used_ = 0;
};

// What a digest is made of, in order: digests known at once (heads, nested digests) and
// buffers (held in place, or bytes written here), all of a table's buffers hashed at the end
// in one pass over the cores, without the GIL when they are long. A piece that has no digest
// leaves the whole without one.
class Pieces {
  public:
    void add(uint64_t digest) { order_.push_back({digest, -1}); }
    void add_text(const std::string& s) { add(digest_text(s)); }
    // A digest as a Python int, or None (then the whole has none).
    void add(const py::object& digest) {
        if (digest.is_none())
            whole_ = false;
        else
            add(digest.cast<uint64_t>());
    }
    void add_bytes(std::unique_ptr<ByteBlocks> bytes) {
        for (std::span<const std::byte> s : bytes->spans()) add_span(s);
        owned_.push_back(std::move(bytes));
    }
    void add_buffer(py::handle obj) {
        held_.push_back(std::make_unique<HeldBuffer>(obj));
        add_span(held_.back()->bytes());
    }
    // The digest of the pieces (a Python int), or None.
    py::object digest() const {
        if (!whole_) return py::none();
        std::size_t total = 0;
        for (const auto& s : spans_) total += s.size();
        std::vector<uint64_t> each;
        if (total < kNogilBytes) {
            each = core::digest_each(spans_);
        } else {
            py::gil_scoped_release nogil;
            each = core::digest_each(spans_);
        }
        uint64_t h = order_.size();
        for (const Piece& p : order_) h = core::digest_join(h, p.buffer < 0 ? p.value : each[p.buffer]);
        return py::int_(h);
    }

  private:
    struct Piece {
        uint64_t value;
        std::ptrdiff_t buffer;  // the span's place, or -1 for a known digest
    };
    void add_span(std::span<const std::byte> s) {
        order_.push_back({0, static_cast<std::ptrdiff_t>(spans_.size())});
        spans_.push_back(s);
    }
    std::vector<Piece> order_;
    std::vector<std::span<const std::byte>> spans_;
    std::vector<std::unique_ptr<HeldBuffer>> held_;
    std::vector<std::unique_ptr<ByteBlocks>> owned_;
    bool whole_ = true;
};

// Each value of an object array written as its type's tag and its content (texts by their code
// points, numbers by their bits), so that 1, 1.0, True and "1" differ and so do None, NaN and
// pd.NA; null when a value is of another kind (the caller reads those by pickle).
std::unique_ptr<ByteBlocks> object_bytes(PyObject* const* items, std::size_t n, PyObject* na) {
    auto out = std::make_unique<ByteBlocks>();
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = items[i];
        if (!v || v == Py_None) {
            out->tag('N');
        } else if (PyUnicode_Check(v)) {
#if PY_VERSION_HEX < 0x030C0000
            glue::checked_call(PyUnicode_READY(v));
#endif
            const auto kind = static_cast<std::size_t>(PyUnicode_KIND(v));  // 1, 2 or 4 bytes a code point
            out->sized(static_cast<char>('0' + kind), PyUnicode_DATA(v),
                      kind * static_cast<std::size_t>(PyUnicode_GET_LENGTH(v)));
        } else if (PyFloat_Check(v)) {
            const double d = PyFloat_AS_DOUBLE(v);
            out->tag('f');
            out->put(&d, sizeof d);
        } else if (PyBool_Check(v)) {
            out->tag(v == Py_True ? 'T' : 'F');
        } else if (PyLong_Check(v)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow != 0) return nullptr;
            out->tag('i');
            out->put(&x, sizeof x);
        } else if (v == na) {
            out->tag('A');
        } else if (PyBytes_Check(v)) {
            out->sized('b', PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
        } else {
            return nullptr;
        }
    }
    return out;
}

// An array's content: its dtype, shape and memory order, then its bytes as they lie (C or
// Fortran order, read in place), or a contiguous copy of them; dates and durations by their
// integers; object values one by one, or by pickle where one is of a kind not read here.
void add_array(Pieces& out, py::handle np, py::array values) {
    const char kind = values.dtype().kind();
    std::string head = glue::str_text(values.dtype()) + glue::repr_text(values.attr("shape"));
    if (kind == 'M' || kind == 'm') values = values.attr("view")("i8");  // no buffer protocol for these
    const int flags = values.flags();
    if (kind != 'O' && (flags & py::array::f_style) && !(flags & py::array::c_style)) {
        out.add_text(head + "F");
        out.add_buffer(values.attr("T"));  // the same bytes, C-ordered for the buffer protocol
        return;
    }
    out.add_text(head + "C");
    if (!(flags & py::array::c_style)) values = np.attr("ascontiguousarray")(values);
    if (kind != 'O') return out.add_buffer(values);
    py::object na = py::module_::import("pandas").attr("NA");
    auto bytes = object_bytes(static_cast<PyObject* const*>(values.data()), static_cast<std::size_t>(values.size()),
                              na.ptr());
    if (bytes)
        out.add_bytes(std::move(bytes));
    else
        out.add(state_digest(values));
}

// An Arrow-backed column of flat values (texts, numbers, booleans) by its chunks as they lie:
// each chunk's length, offset and whole buffers, read in place (Arrow's buffers never change;
// an edit makes new ones). Two layouts of equal values may read as different, never the
// reverse. False for other columns (nested or dictionary values live beyond these buffers).
bool add_arrow(Pieces& out, py::handle pd, py::handle values) {
    if (!py::isinstance(values, pd.attr("arrays").attr("ArrowExtensionArray"))) return false;
    py::object types = py::module_::import("pyarrow").attr("types");
    py::object chunked = values.attr("__arrow_array__")();
    py::object type = chunked.attr("type");
    const bool flat = glue::truth(types.attr("is_string")(type)) || glue::truth(types.attr("is_large_string")(type)) ||
                      glue::truth(types.attr("is_primitive")(type));
    if (!flat || glue::truth(types.attr("is_dictionary")(type))) return false;
    out.add_text("arrow " + glue::str_text(type));
    for (py::handle chunk : chunked.attr("chunks")) {
        out.add_text(std::to_string(py::len(chunk)) + "@" + glue::str_text(chunk.attr("offset")));
        for (py::handle b : chunk.attr("buffers")()) {
            if (b.is_none())
                out.add_text("none");
            else
                out.add_buffer(b);
        }
    }
    return true;
}

// A pandas column (a Series or an Index) by its own kind, its dtype first: numpy columns by
// their bytes, a categorical by its codes and categories, a nullable one by its values and
// its mask, dates with a time zone and periods by their integers, the rest by the values numpy
// makes of them.
void add_column(Pieces& out, py::handle np, py::handle pd, py::handle col) {
    py::object dtype = col.attr("dtype");
    out.add_text("column " + glue::str_text(dtype));
    if (py::isinstance(dtype, np.attr("dtype"))) return add_array(out, np, col.attr("to_numpy")());
    py::object values = col.attr("array"), arrays = pd.attr("arrays");
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) {
        out.add_text(glue::repr_text(dtype.attr("ordered")));
        add_array(out, np, values.attr("codes"));
        add_column(out, np, pd, values.attr("categories"));
    } else if (py::isinstance(values, py::make_tuple(arrays.attr("IntegerArray"), arrays.attr("FloatingArray"),
                                                     arrays.attr("BooleanArray")))) {
        // Its values and its mask as they lie, without a copy; what lies under a missing
        // value is read too, so two equal columns may read as different, never the reverse.
        add_array(out, np, values.attr("_data"));
        add_array(out, np, values.attr("_mask"));
    } else if (add_arrow(out, pd, values)) {
        // read from its buffers
    } else if (glue::has_attr(values, "asi8")) {
        add_array(out, np, np.attr("asarray")(values.attr("asi8")));
    } else {
        add_array(out, np, np.attr("asarray")(values));
    }
}

// A frame's column names: a flat index by its values, read as a column is, with its type
// and name; a MultiIndex, or one named by another object, by its pickled state.
void add_names(Pieces& out, py::handle np, py::handle pd, py::handle columns) {
    py::object name = columns.attr("name");
    if (py::isinstance(columns, pd.attr("MultiIndex")) || !(name.is_none() || py::isinstance<py::str>(name)))
        return out.add(state_digest(columns));
    out.add_text("names " + glue::type_name(columns) + " " + glue::repr_text(name));
    add_column(out, np, pd, columns);
}

// A table that numpy or pandas reads: a frame by its shape, its column names and each column
// in order; a series or an index as one column; the rest as the array numpy makes of it
// (with the column names of a frame of another library).
py::object content_digest(py::handle np, py::handle pd, py::handle t) {
    Pieces out;
    if (py::isinstance(t, pd.attr("DataFrame"))) {
        out.add_text("frame" + glue::repr_text(t.attr("shape")));
        add_names(out, np, pd, t.attr("columns"));
        for (py::handle item : t.attr("items")()) add_column(out, np, pd, item[py::int_(1)]);
    } else if (py::isinstance(t, pd.attr("Series")) || py::isinstance(t, pd.attr("Index"))) {
        out.add_text(glue::type_name(t) + glue::repr_text(t.attr("shape")));
        add_column(out, np, pd, t);
    } else {
        add_array(out, np, np.attr("asarray")(t));
        if (glue::has_attr(t, "columns")) out.add(state_digest(t.attr("columns")));
    }
    return out.digest();
}

bool is_scalar(py::handle t) {
    return t.is_none() || py::isinstance<py::bool_>(t) || py::isinstance<py::int_>(t) ||
           py::isinstance<py::float_>(t) || py::isinstance<py::str>(t);
}

py::object dict_digest(py::handle t) {
    Pieces out;
    out.add_text("dict");
    for (auto item : py::reinterpret_borrow<py::dict>(t)) {
        out.add(table_digest(item.first));
        out.add(table_digest(item.second));
    }
    return out.digest();
}

}  // namespace

uint64_t digest_text(const std::string& s) {
    return core::digest_bytes(std::as_bytes(std::span<const char>(s.data(), s.size())));
}

py::object state_digest(py::handle obj) {
    py::list buffers;
    Pieces out;
    // A pickle that fails means no digest; a signal handler's error while the model's own
    // pickling code runs must not pass for one, so signals wait until the pickle is done.
    py::object failed = glue::with_signals_held([&]() -> py::object {
        try {
            out.add_buffer(py::module_::import("pickle").attr("dumps")(
                obj, py::arg("protocol") = 5, py::arg("buffer_callback") = buffers.attr("append")));
            for (py::handle b : buffers) out.add_buffer(b.attr("raw")());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return py::bool_(true);
        }
        return py::bool_(false);
    });
    if (failed.cast<bool>()) return py::none();
    return out.digest();
}

py::object table_digest(py::handle t) {
    if (is_scalar(t)) return py::int_(digest_text(glue::type_name(t) + ":" + glue::repr_text(t)));
    if (py::isinstance<py::dict>(t)) return dict_digest(t);
    // A Dask table is not read to be digested: its graph's name stands for its content.
    if (glue::is_dask(t)) return py::int_(digest_text(dask_evidence(t)));
    const bool array_like =
        glue::has_attr(t, "shape") || py::isinstance<py::list>(t) || py::isinstance<py::tuple>(t);
    if (!array_like) return state_digest(t);
    py::object np = py::module_::import("numpy"), pd = py::module_::import("pandas");
    // What numpy or pandas cannot read is taken by its pickled state.
    return glue::call_or([&] { return content_digest(np, pd, t); }, [&] { return state_digest(t); });
}

}  // namespace orvex::shared
