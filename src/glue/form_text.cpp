/*
 * Reads a number or a bracketed list of numbers typed as text and gives Python values.
 * read_form_value trims and splits the text, scan_number decides by its own grammar whether a
 * piece is a number, and only then do Python's converters see it. Spellings that Python itself
 * would take, such as "1_000" or "nan", are therefore refused.
 */
#include "glue/form_text.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "glue/py.hpp"

namespace orvex::glue {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Moves i past a run of digits and tells whether there was at least one.
bool digits(const std::string& s, size_t& i) {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
}

// A decimal literal: [+-] digits [. digits] [e [+-] digits], or [+-] . digits [...].
// Returns whether it is one, and whether it is whole (no point, no exponent).
std::optional<bool> scan_number(const std::string& s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool whole = true;
    bool int_part = digits(s, i);
    bool frac_part = false;
    if (i < s.size() && s[i] == '.') {
        whole = false;
        ++i;
        frac_part = digits(s, i);
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (!int_part && !frac_part) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        whole = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(s, i)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return whole;
}

py::object number_of(const std::string& piece, bool integers) {
    std::optional<bool> whole = scan_number(piece);
    // A null object tells the caller to refuse. With integers set, "1e3" is refused for its
    // spelling although its value is whole.
    if (!whole || (integers && !*whole)) return py::object();
    if (*whole) {
        std::string text = piece[0] == '+' ? piece.substr(1) : piece;
        // Beyond the interpreter's digit limit a whole number is no value a form takes.
        return checked_call_or_nullopt(PyLong_FromString(text.c_str(), nullptr, 10), PyExc_ValueError)
            .value_or(py::object());
    }
    return checked_call(PyFloat_FromString(py::str(piece).ptr()));
}

[[noreturn]] void refuse(const std::string& text, bool integers) {
    const char* what = integers ? "an integer or a bracketed list of integers" : "a number or a bracketed list of numbers";
    throw py::value_error("Expected " + std::string(what) + ", got " + std::string(py::repr(py::str(text))));
}

}  // namespace

py::object read_form_value(const std::string& text, bool integers) {
    const std::string s = trim(text);
    if (s.empty()) refuse(text, integers);
    if (s.front() != '[') {
        py::object v = number_of(s, integers);
        if (!v) refuse(text, integers);
        return v;
    }
    // This also refuses a lone "[", so size() - 2 below cannot wrap around.
    if (s.back() != ']') refuse(text, integers);
    const std::string inner = s.substr(1, s.size() - 2);
    py::list out;
    if (trim(inner).empty()) return out;
    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop runs one step past the last character so that the final piece is stored as well:
    // "20, " gives "20" and "", and the empty one is dropped below. For "[,]" one empty piece
    // remains and the text is refused.
    for (size_t i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || inner[i] == ',') {
            pieces.push_back(trim(inner.substr(start, i - start)));
            start = i + 1;
        }
    }
    // One trailing comma is allowed, as in a Python list.
    if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    for (const std::string& p : pieces) {
        py::object v = p.empty() ? py::object() : number_of(p, integers);
        if (!v) refuse(text, integers);
        out.append(v);
    }
    return out;
}

}  // namespace orvex::glue
