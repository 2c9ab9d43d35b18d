/*
 * Turns the C API's failure returns, null or -1 with an error set, into C++ exceptions, and builds
 * label, argument and error helpers on that. A wrapper either throws the pending error or clears
 * it on purpose. Optional lookups go through attr_or_none, whose clear_ordinary_error throws
 * whatever lies outside Exception, such as an interrupt. Callers must hold the GIL. The signal
 * numbers are the one value kept between calls.
 */
#include "glue/py.hpp"

#include <pybind11/detail/exception_translation.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <algorithm>

namespace orvex::glue {

py::slice full_slice() { return py::slice(py::none(), py::none(), py::none()); }

py::object column_at(py::handle seq, py::handle j) {
    // The same as seq[:, j], so seq must take a tuple as its index, as a NumPy array does and a
    // list does not.
    return seq[py::make_tuple(full_slice(), j)];
}

py::object column_at(py::handle seq, py::ssize_t j) { return column_at(seq, py::int_(j)); }

py::object reversed_view(py::handle seq) { return seq[py::slice(py::none(), py::none(), py::int_(-1))]; }

namespace {

py::str shortened(py::str name, std::size_t limit) {
    const auto n = static_cast<py::ssize_t>(py::len(name));
    if (n <= static_cast<py::ssize_t>(limit)) return name;
    // The mark takes one character of the limit and the end gets just over half: a limit of 10
    // keeps 3 from the head and 6 from the end.
    const auto tail = static_cast<py::ssize_t>(limit / 2 + 1), head = static_cast<py::ssize_t>(limit) - tail - 1;
    return py::str(name[py::slice(0, head, 1)]) + py::str("\u2026") + py::str(name[py::slice(n - tail, n, 1)]);
}

}  // namespace

bool is_name_pair(py::handle value) { return py::isinstance<py::tuple>(value) && py::len(value) == 2; }

py::str pair_text(py::handle value) {
    if (!is_name_pair(value)) return py::str(value);
    return py::str(py::str(value[py::int_(0)]) + py::str(" x ") + py::str(value[py::int_(1)]));
}

py::str pair_label(py::handle a, py::handle b) {
    // Each name is shortened by itself, so one that holds " x " is not taken for a pair, as
    // name_label would take it.
    return py::str(py::str(shortened(py::str(a), kNameLabel)) + py::str(" x ") + py::str(shortened(py::str(b), kNameLabel)));
}

py::str name_label(py::handle name) {
    py::str text = py::str(name);
    py::list sides = text.attr("split")(" x ");
    // Exactly one " x " makes a pair: "a x b x c" splits in three and is shortened as one name.
    if (py::len(sides) != 2) return shortened(text, kNameLabel);
    return py::str(shortened(sides[0], kNameLabel)) + py::str(" x ") + py::str(shortened(sides[1], kNameLabel));
}

py::str box_label(py::handle name, std::size_t chars) {
    py::str text = py::str(name);
    // At least 3, so that head, mark and end get a character each; 14 gives 4, 1 and 9.
    const auto n = static_cast<py::ssize_t>(py::len(text)), limit = static_cast<py::ssize_t>(std::max<std::size_t>(chars, 3));
    if (n <= limit) return text;
    const py::ssize_t head = limit / 3, tail = limit - head - 1;
    return py::str(text[py::slice(0, head, 1)]) + py::str("\u2026") + py::str(text[py::slice(n - tail, n, 1)]);
}

py::str frame_name_label(py::handle name) {
    py::str text = py::str(name);
    return py::len(text) <= kFrameNameLabel ? text : name_label(text);
}

std::string repr_text(py::handle v) { return py::repr(v).cast<std::string>(); }

std::string utf8_text(py::handle s) {
    // A lone surrogate, which strict UTF-8 refuses, becomes a backslash escape instead of raising,
    // so a message can still be built from such text.
    PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "backslashreplace");
    if (!b) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
}

void require_one_of(py::handle value, const std::string& arg, const std::string& kind,
                    const std::vector<std::string>& names) {
    const bool text = py::isinstance<py::str>(value);
    if (text && std::ranges::find(names, utf8_text(value)) != names.end()) return;
    std::string listed;
    for (const std::string& n : names) listed += (listed.empty() ? "'" : ", '") + n + "'";
    const std::string msg = arg + " must be one of the " + kind + " " + listed + "; got " + repr_text(value);
    if (text) throw py::value_error(msg);
    throw py::type_error(msg);
}

std::string type_name(py::handle v) { return py::str(py::type::of(v).attr("__name__")).cast<std::string>(); }

std::string qualified_type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

void check_signals() {
    if (PyErr_CheckSignals() < 0) throw py::error_already_set();
}

// Takes over result, which must be a new reference: a borrowed one would be released once too
// often.
py::object checked_call(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

std::optional<py::object> checked_call_or_nullopt(PyObject* result, PyObject* expected) {
    if (result) return py::reinterpret_steal<py::object>(result);
    if (!PyErr_ExceptionMatches(expected)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

void raise_as(py::handle type, const std::string& text) {
    PyErr_SetString(type.ptr(), text.c_str());
    throw py::error_already_set();
}

void raise_as(py::handle type, py::handle value) {
    PyErr_SetObject(type.ptr(), value.ptr());
    throw py::error_already_set();
}

// To be called only inside a catch block: the bare throw ends the process when no exception is in
// flight. A C++ exception is first translated into a pending Python error, which error_already_set
// then takes.
py::error_already_set handled_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        return e;  // a copy: the caller may rethrow the one in flight
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {  // a thread cancelled: never taken for an error
        throw;
#endif
    } catch (...) {
        py::detail::try_translate_exceptions();
        return py::error_already_set();
    }
}

// Needs an error set. KeyboardInterrupt and SystemExit lie outside Exception and are thrown on at
// once.
void clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    // Taking the error empties the indicator, so an ordinary one is gone when e is destroyed.
    py::error_already_set e;
    if (!is_ordinary(e)) throw e;
}

const std::vector<int>& signal_numbers() {
    static const std::vector<int> numbers = [] {
        std::vector<int> out;
        for (py::handle s : py::module_::import("signal").attr("valid_signals")()) out.push_back(s.cast<int>());
        return out;
    }();
    return numbers;
}

namespace {

// The code object a handler runs: a function's or bound method's, a callable object's __call__.
py::object handler_code(py::handle h) {
    py::object code = attr_or_none(h, "__code__");
    // Looked up on the type, as Python does when it calls an instance. A built-in such as
    // default_int_handler has no code object and gives None.
    if (code.is_none()) code = attr_or_none(attr_or_none(py::type::handle_of(h), "__call__"), "__code__");
    return code;
}

}  // namespace

// Gathers the code objects of the handlers installed now and looks for one of them, by identity,
// among the traceback's frames. A handler replaced since the error was raised is not found.
bool raised_by_signal_handler(py::handle trace) {
    // Runs while an error is being handled: its own lookups must neither raise nor clobber it.
    try {
        if (!trace || trace.is_none()) return false;
        py::object tb = py::reinterpret_borrow<py::object>(trace);
        std::vector<py::object> codes;
        py::object getsignal = py::module_::import("signal").attr("getsignal");
        for (int n : signal_numbers()) {
            py::object h = getsignal(n);
            // Without a Python handler getsignal gives None, SIG_DFL or SIG_IGN, none of them
            // callable.
            if (!PyCallable_Check(h.ptr())) continue;
            if (py::object code = handler_code(h); !code.is_none()) codes.push_back(code);
        }
        if (codes.empty()) return false;
        for (; !tb.is_none(); tb = tb.attr("tb_next")) {
            py::object code = tb.attr("tb_frame").attr("f_code");
            for (const py::object& c : codes)
                if (code.is(c)) return true;
        }
        return false;
    } catch (py::error_already_set&) {
        return false;
    }
}

Py_ssize_t bounded_len(py::handle obj, const std::string& what, Py_ssize_t most) {
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    // __len__ gave more than Py_ssize_t can hold, so there is no count to report.
    if (n < 0 && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        throw py::value_error(what + " has a length beyond " + std::to_string(most) + "; at most that many are taken");
    }
    if (n < 0 && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        throw py::type_error(what + " must have a length, got an object of type '" +
                             std::string(Py_TYPE(obj.ptr())->tp_name) + "'");
    }
    if (n < 0) throw py::error_already_set();
    if (n > most)
        throw py::value_error(what + " holds " + std::to_string(n) + " entries; at most " + std::to_string(most) +
                              " are taken");
    return n;
}

py::list bounded_list(py::handle items, const std::string& what, Py_ssize_t most) {
    // An iterator without a length is read as it comes.
    if (PyObject_Length(items.ptr()) >= 0 || PyErr_ExceptionMatches(PyExc_OverflowError)) {
        // Asking for the length left either no error or the overflow; bounded_len must start with
        // none pending.
        PyErr_Clear();
        bounded_len(items, what, most);  // asks again, and words the refusal of a length too long
    } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
    } else {
        throw py::error_already_set();  // Ctrl-C in __len__ ends the call
    }
    PyObject* l = PySequence_List(items.ptr());
    if (!l) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(l);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

std::vector<py::object> unpack(py::handle seq, std::size_t n) {
    std::vector<py::object> out;
    for (py::handle item : py::iter(seq)) {
        // Refused as soon as one item too many arrives, so an endless iterator stops here too:
        // with n = 2 the third item raises.
        if (out.size() == n)
            throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
        out.push_back(py::reinterpret_borrow<py::object>(item));
    }
    if (out.size() < n)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                              std::to_string(out.size()) + ")");
    return out;
}

int64_t integer_of(py::handle v, const char* what) {
    // Takes what has __index__, such as a bool or a NumPy integer; 3.0 and "3" are refused.
    if (!PyIndex_Check(v.ptr()))
        throw py::type_error(std::string(what) + " must be an integer, not '" +
                             type_name(v) + "'");
    py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!n) throw py::error_already_set();
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    // -1 is also a valid value, so it means failure only with an error set. On overflow the call
    // returns -1 without one, and the flag decides: 2**63 is out of range.
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) throw py::value_error(std::string(what) + " is out of range");
    return static_cast<int64_t>(r);
}

std::vector<int64_t> integers_of(py::handle seq, const char* what) {
    std::vector<int64_t> out;
    for (py::handle v : seq) out.push_back(integer_of(v, what));
    return out;
}

// op is one of Py_LT to Py_GE. The result is whatever object the comparison gives, for NumPy
// arrays an array; truth() makes a bool of a single answer.
py::object rich_compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool contains(py::handle container, py::handle item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool truth(py::handle v) {
    int t = PyObject_IsTrue(v.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

bool is_number(py::handle v) {
    // A bool passes. So does a NumPy array, though as_double raises when it holds several entries.
    return !(v.is_none() || PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || !PyNumber_Check(v.ptr()));
}

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

double number(py::handle v, const std::string& what) {
    if (!is_number(v))
        throw py::type_error(what + " must be a number, not '" +
                             type_name(v) + "'");
    return as_double(v);
}

void set_attrs(py::handle obj, std::initializer_list<std::pair<const char*, py::object>> items) {
    for (const auto& [name, value] : items) obj.attr(name) = value;
}

// An ordinary error counts as absence, even one raised inside a property, and an attribute that
// holds None looks the same. In has_attr only AttributeError means absent, and other errors are
// thrown.
py::object attr_or_none(py::handle obj, const char* name) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (!r) {
        clear_ordinary_error();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(r);
}

// Writes to __notes__ directly, the list a traceback prints after the message. An ordinary failure
// to add the note is dropped, so that it does not replace the error being annotated; a __notes__
// that is neither None nor a list is left as it is.
void add_note(py::handle exc, const std::string& note) {
    try {
        py::object notes = attr_or_none(exc, "__notes__");
        if (notes.is_none()) {
            py::list fresh;
            fresh.append(py::str(note));
            py::setattr(exc, "__notes__", fresh);
        } else if (py::isinstance<py::list>(notes)) {
            notes.attr("append")(py::str(note));
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
}

bool has_attr(py::handle obj, const char* name) {
    return checked_call_or_nullopt(PyObject_GetAttrString(obj.ptr(), name), PyExc_AttributeError).has_value();
}

}  // namespace orvex::glue
