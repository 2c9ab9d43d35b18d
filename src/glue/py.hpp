// The small Python idioms that module code spells once each: a full slice, repr and
// type-name texts, a builtin, unpacking, and "call, on an ordinary Exception fall back".
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex::glue {

namespace py = pybind11;

// `:` (slice(None, None, None)).
py::slice full_slice();
// seq[:, j]: column j of a 2-D array (or of a DataFrame's .iloc).
py::object column_at(py::handle seq, py::handle j);
py::object column_at(py::handle seq, py::ssize_t j);
// seq[::-1].
py::object reversed_view(py::handle seq);

// repr(v) as text.
std::string repr_text(py::handle v);
// The UTF-8 text of a str; a lone surrogate, which UTF-8 cannot hold, as its \udXXX escape.
std::string utf8_text(py::handle s);
// str(v) as UTF-8, a lone surrogate written as its escape: the text of any object for a
// message or a widget, which pybind11's cast to std::string would refuse.
inline std::string str_text(py::handle v) { return utf8_text(py::str(v)); }
// A choice among fixed names (a data set, a view): `value` must equal one of `names`, else
// the refusal names the argument and every name it takes, a ValueError for a text and a
// TypeError for any other value: "show must be one of the views 'a', 'b'; got 'x'".
void require_one_of(py::handle value, const std::string& arg, const std::string& kind,
                    const std::vector<std::string>& names);
// type(v).__name__ ("ndarray").
std::string type_name(py::handle v);
// The type's C-level name ("numpy.ndarray"), as CPython's and Cython's own messages print it.
std::string qualified_type_name(py::handle v);

// The most characters a label shows of a name (a drop-down's option, a figure's tick label or
// title): a longer name keeps its head and its tail around "…", where the names of one frame
// tend to differ; each side of a pair "a x b" is shortened on its own.
inline constexpr std::size_t kNameLabel = 24;
// The names of a figure over all of a frame's columns (heat map, graph) stand whole up to
// this many characters, room for a real frame's 40-character names; a longer one is shortened
// as a drop-down shortens it, so that the cells stay in sight of the figure's column.
inline constexpr std::size_t kFrameNameLabel = 60;
py::str frame_name_label(py::handle name);
// str(name) as a label: name_label("numeric_measurement_column_07") == "numeric_me…ent_column_07"
py::str name_label(py::handle name);
// name_label of a pair of names: "a x b", each name shortened on its own.
py::str pair_label(py::handle a, py::handle b);
// Whether `value` is a pair of feature names where a pair is expected (a pair view, a
// drop-down of pairs): a tuple of two names, kept apart (a name may itself hold " x ").
bool is_name_pair(py::handle value);
// A pair's text "a x b" (each name as str(name)); str(value) of anything else.
py::str pair_text(py::handle value);

// str(name) as the label of a box that shows `chars` characters: a longer name keeps a third
// of them from its head and the rest from its end around "…", since the names of one frame
// tend to differ at their end ("…number_001", "…number_002").
py::str box_label(py::handle name, std::size_t chars);

// builtins.<name> (int, round, zip, ...), as a module body sees it.
py::object builtin(const char* name);

// a, b, ... = seq: exactly n values, else Python's ValueError with its own messages
// ("too many values to unpack (expected n)", "not enough values to unpack (expected n, got k)").
std::vector<py::object> unpack(py::handle seq, std::size_t n);

// The process's signal numbers (signal.valid_signals(), which never changes and is slow to
// build), read once.
const std::vector<int>& signal_numbers();
// True where the traceback `tb` passes through one of the process's Python signal handlers:
// a timer's or Ctrl-C's own error, whatever its class, ends the call.
bool raised_by_signal_handler(py::handle tb);
// True for an ordinary Exception: the kind a step may swallow (never KeyboardInterrupt, nor
// an error a signal handler raised where a step happened to be running).
inline bool is_ordinary(const py::error_already_set& e) {
    return e.matches(PyExc_Exception) && !raised_by_signal_handler(e.trace());
}

// len(obj) where the object's length drives an allocation: a length beyond `most` (one no
// data of that kind has) is a ValueError naming `what`, not an empty MemoryError later.
Py_ssize_t bounded_len(py::handle obj, const std::string& what, Py_ssize_t most);
// list(items), its length first bounded as bounded_len bounds it.
py::list bounded_list(py::handle items, const std::string& what, Py_ssize_t most);

// The one gate after a raw C-API call: a result that reports a failure (NULL; -1 or -1.0 with
// an error set) raises the error the call set; otherwise the result comes back, a new
// reference owned:  py::object s = checked_call(PyObject_Str(v.ptr()));
py::object checked_call(PyObject* result);
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
T checked_call(T result) {
    if (result == T(-1) && PyErr_Occurred()) throw py::error_already_set();
    return result;
}
// Python's handlers of the signals that arrived run now (on the main thread only); an error
// one raises (KeyboardInterrupt, the user's own) is raised here.
void check_signals();
// The same where one kind of failure is an answer: an error of type `expected` is cleared and
// gives nullopt; any other (Ctrl-C too, unless `expected` names it) is raised.
std::optional<py::object> checked_call_or_nullopt(PyObject* result, PyObject* expected);
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::optional<T> checked_call_or_nullopt(T result, PyObject* expected) {
    if (result != T(-1) || !PyErr_Occurred()) return result;
    if (!PyErr_ExceptionMatches(expected)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}
// Raises `type` (an exception class) with `text`, or with the exception object `value`.
[[noreturn]] void raise_as(py::handle type, const std::string& text);
[[noreturn]] void raise_as(py::handle type, py::handle value);

// Called in a catch block: the exception being handled as the Python error it becomes where a
// call returns to Python (a C++ one through pybind11's translators, as the call's boundary
// translates it), fetched: no error is left set.
py::error_already_set handled_error();

// After a failed C-API call: an ordinary Exception is cleared, anything else
// (KeyboardInterrupt, SystemExit) raised.
void clear_ordinary_error();

// f(), or on an ordinary Exception fallback(e) (or fallback()); anything else passes through.
template <class F, class G>
auto call_or(F&& f, G&& fallback) -> decltype(f()) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;  // Ctrl-C still stops
        if constexpr (std::is_invocable_v<G&, py::error_already_set&>)
            return fallback(e);
        else
            return fallback();
    }
}

// operator.index(v) as an int64, else a TypeError "<what> must be an integer, not '<type>'".
int64_t integer_of(py::handle v, const char* what);
// The integers of a sequence, each read once by iterating it (so its length cannot
// disagree with what it holds).
std::vector<int64_t> integers_of(py::handle seq, const char* what);

// a <op> b as Python evaluates it (op: Py_LT, Py_LE, Py_EQ, ...); the result may be an array.
py::object rich_compare(py::handle a, py::handle b, int op);
// Python's truth value (an array's ambiguity error passes through).
bool truth(py::handle v);
// a == b as Python tells it.
inline bool eq(py::handle a, py::handle b) { return truth(rich_compare(a, b, Py_EQ)); }
inline bool eq(py::handle a, const char* text) { return eq(a, py::str(text)); }
// item in container, by the container's own membership test.
bool contains(py::handle container, py::handle item);
// Taken as a number: a numeric type (PyNumber_Check) other than None, text or bytes.
bool is_number(py::handle v);
// float(v) as a double, Python's error raised.
double as_double(py::handle v);
// A real number as a double; TypeError "<what> must be a number, not '<type>'" otherwise.
double number(py::handle v, const std::string& what);
// The attribute, or None when reading it raises an ordinary exception.
py::object attr_or_none(py::handle obj, const char* name);
// A note under an exception's message, kept in __notes__ as Python 3.11's add_note keeps it
// (3.10 has no add_note); where it cannot be added, the error stands as it is.
void add_note(py::handle exc, const std::string& note);
// hasattr(obj, name) as Python answers it: only an AttributeError means absent; any other
// error the lookup raises (Ctrl-C landing in a property, too) is raised, where pybind11's
// hasattr and the C API's would clear it and answer false.
bool has_attr(py::handle obj, const char* name);

// obj.n1, obj.n2, ... read at once, in order, for a structured binding:
//   auto [test_y, pred] = attrs(self, "test_y", "pred");   # test_y, pred = self.test_y, self.pred
template <class... Names>
std::array<py::object, sizeof...(Names)> attrs(py::handle obj, Names... names) {
    return {py::object(obj.attr(names))...};
}

// obj.name = value for each pair, in order: a run of attribute stores as one statement.
void set_attrs(py::handle obj, std::initializer_list<std::pair<const char*, py::object>> items);

}  // namespace orvex::glue
