/*
 * Turns the limits written in a signature into DoorRule values and refuses arguments and
 * attributes that break them. parse_door_rule builds a rule from its text. check_door_rules, for
 * the arguments of a call, and check_kept_rules, for the attributes of a built object, both hand
 * values to check_door_rule, which reads a number as a double, compares it with the limits and
 * words the refusal from the same rule. limit_text describes the limits without any value at hand.
 */
#include "glue/door_rules.hpp"

#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "glue/function.hpp"
#include "glue/py.hpp"
#include "glue/value_checks.hpp"

namespace orvex::glue {

namespace {

enum class Kind { Int, Number, Flag };

// The declared type without its "| None", and whether None passes.
std::pair<std::string, bool> base_type(const std::string& type) {
    // "Int | None" has 10 characters, so dropping the 7 of the suffix leaves "Int" and true. Only
    // this spelling at the very end counts; "None | Int" would reach kind_of whole and be refused
    // there.
    constexpr std::string_view kNone = " | None";
    if (type.ends_with(kNone)) return {type.substr(0, type.size() - kNone.size()), true};
    return {type, false};
}

Kind kind_of(const std::string& base, const std::string& name) {
    if (base == "Int") return Kind::Int;
    if (base == "Number") return Kind::Number;
    if (base == "bool") return Kind::Flag;
    throw std::invalid_argument("the door checks no rule on type '" + base + "' (parameter " + name + ")");
}

// A limit as written: whole numbers in full (4294967295, not 4.29497e+09).
std::string number_text(double v) {
    // Below 1e15 the cast to long long cannot overflow. Larger, fractional and infinite values go
    // through the stream, whose 15 significant digits print 0.1 as 0.1.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    std::ostringstream s;
    s << std::setprecision(15) << v;
    return s.str();
}

// A bounded share or range as a reader writes it: "(0, 1]".
std::string interval_text(const DoorRule& r) {
    return (r.lo_open ? "(" : "[") + number_text(r.lo) + ", " + number_text(r.hi) + (r.hi_open ? ")" : "]");
}

// What the rule asks for, as the refusal says it after "must": "be a positive integer", "be a
// finite number of at least 0", "lie strictly between 0 and 1", "lie in (0, 1]".
std::string wanted_text(const DoorRule& r, Kind kind, bool none) {
    std::string out = none ? "be None or " : "be ";
    if (kind == Kind::Number && r.has_lo && r.has_hi) {
        if (r.lo_open && r.hi_open)
            return (none ? out + "a number " : "lie ") + "strictly between " + number_text(r.lo) + " and " +
                   number_text(r.hi);
        return (none ? out + "a number " : "lie ") + "in " + interval_text(r);
    }
    // A closed lower limit of 1 with no upper one gives "be a positive integer", or "be None or a
    // positive integer" where None passes.
    if (kind == Kind::Int && r.has_lo && !r.lo_open && !r.has_hi && (r.lo == 1 || r.lo == 0))
        return out + (r.lo == 1 ? "a positive integer" : "a non-negative integer");
    if (kind == Kind::Int && r.has_lo && r.has_hi && !r.lo_open && !r.hi_open)
        return out + "an integer from " + number_text(r.lo) + " to " + number_text(r.hi);
    out += kind == Kind::Int ? "an integer" : "a finite number";
    if (r.has_lo) out += (r.lo_open ? " greater than " : " of at least ") + number_text(r.lo);
    if (r.has_hi)
        out += std::string(r.has_lo ? " and" : "") + (r.hi_open ? " less than " : " at most ") + number_text(r.hi);
    return out;
}

// The value as a double when it is of the kind (an integer of 64 bits for Int, a finite
// number for Number; never bool), else nullopt.
std::optional<double> value_of(py::handle v, Kind kind) {
    // Python's bool is a subclass of int, so flags are turned away before the number tests.
    if (PyBool_Check(v.ptr()) || py::isinstance(v, py::module_::import("numpy").attr("bool_"))) return std::nullopt;
    if (kind == Kind::Int) {
        const auto n = plain_integer(v);
        return n ? std::optional<double>(static_cast<double>(*n)) : std::nullopt;
    }
    if (!is_number(v)) return std::nullopt;
    // An array of several values is no number either.
    const auto d = checked_call_or_nullopt(PyFloat_AsDouble(v.ptr()), PyExc_Exception);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// Every comparison here is false for a NaN, which would count as within, so value_of has to drop
// it first. An open limit refuses the limit itself: 0 fails "> 0" and passes ">= 0".
bool within(const DoorRule& r, double d) {
    if (r.has_lo && (r.lo_open ? d <= r.lo : d < r.lo)) return false;
    if (r.has_hi && (r.hi_open ? d >= r.hi : d > r.hi)) return false;
    return true;
}

}  // namespace

DoorRule parse_door_rule(const std::string& text, const std::string& type, const std::string& name) {
    DoorRule r;
    r.on = true;
    // Looked up even when the text holds no limits, so an unsupported type fails here and not at
    // the first check.
    const Kind kind = kind_of(base_type(type).first, name);
    std::istringstream items(text);
    // For ">= 0, < 1" the first item sets lo = 0, closed, and the second sets hi = 1, open. A
    // second limit on the same side replaces the first.
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream limit(item);
        std::string op;
        double v = 0;
        if (!(limit >> op)) continue;  // "{}": the type alone
        // The operator is read as a blank-separated word, so ">= 1" parses while ">=1" is refused.
        // Text after the number is refused too.
        if (!(limit >> v) || !(limit >> std::ws).eof() || kind == Kind::Flag)
            throw std::invalid_argument("bad limit '" + item + "' for parameter " + name);
        if (op == ">=" || op == ">") {
            r.has_lo = true, r.lo = v, r.lo_open = op == ">";
        } else if (op == "<=" || op == "<") {
            r.has_hi = true, r.hi = v, r.hi_open = op == "<";
        } else {
            throw std::invalid_argument("bad limit '" + item + "' for parameter " + name);
        }
    }
    return r;
}

void check_door_rule(const Param& p, py::handle value) {
    if (!p.rule.on) return;
    const auto [base, none] = base_type(p.type);
    if (none && value.is_none()) return;
    const Kind kind = kind_of(base, p.name);
    if (kind == Kind::Flag) {
        flag(value, p.name);
        return;
    }
    const auto d = value_of(value, kind);
    if (!d || !within(p.rule, *d))
        throw py::value_error(p.name + " must " + wanted_text(p.rule, kind, none) + ", got " +
                              std::string(py::repr(value)));
}

std::string limit_text(const Param& p) {
    const DoorRule& r = p.rule;
    if (!r.has_lo && !r.has_hi) return "";
    if (r.has_lo && r.has_hi) {
        // An Int closed on both sides reads "from 1 to 10"; a Number with the same limits reads
        // "in [1, 10]".
        if (kind_of(base_type(p.type).first, p.name) == Kind::Int && !r.lo_open && !r.hi_open)
            return "from " + number_text(r.lo) + " to " + number_text(r.hi);
        return "in " + interval_text(r);
    }
    if (r.has_lo) return (r.lo_open ? "greater than " : "at least ") + number_text(r.lo);
    return (r.hi_open ? "less than " : "at most ") + number_text(r.hi);
}

void check_door_rules(const Signature& sig, const Args& a) {
    if (!sig.has_rules()) return;
    const auto& ps = sig.params();
    for (size_t i = 0; i < ps.size(); ++i)
        if (ps[i].rule.on) check_door_rule(ps[i], a.at(i));
}

void check_kept_rules(py::handle obj) {
    for (py::handle cls : py::type::of(obj).attr("__mro__")) {
        // The class's own __dict__ is read, since plain attribute lookup would also return an
        // inherited __init__.
        py::object init = py::reinterpret_borrow<py::dict>(cls.attr("__dict__")).attr("get")("__init__");
        const auto sig = signature_of(init);
        if (!sig) continue;
        for (const Param& p : sig->params())
            if (p.rule.on && has_attr(obj, p.name.c_str())) check_door_rule(p, obj.attr(p.name.c_str()));
        // Only the first class in the resolution order that has a signature counts; the rules of
        // further bases are not consulted.
        return;
    }
}

}  // namespace orvex::glue
