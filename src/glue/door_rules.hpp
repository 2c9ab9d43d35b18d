// The rules a signature declares for its parameters (glue/pyclass.hpp), checked at the door:
// the value has the declared type and lies within the declared limits, or the call is refused
// in one sentence made from the declaration. A rule may stand on these types, each optionally
// "| None":
//   Int     an integer (int or numpy integer, never bool), limits as ">= 1", "<= 100"
//   Number  a finite real number (int, float or a numpy scalar, never bool), limits ">", "<", ...;
//           bounded on both sides "alpha must lie strictly between 0 and 1" or "... lie in (0, 1]"
//   bool    True or False (a Python or numpy bool), no limits
// A value out of type or limits: ValueError "n_neighbors must be a positive integer, got 2.5"
// (TypeError "use_test must be True or False, got 'no'" for a flag).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

// The rule written in braces for a parameter of `type`: "" (the type alone) or limits
// separated by commas, each an operator (>=, >, <=, <) and a number. A rule the door
// cannot check (another type, a bad limit) raises std::invalid_argument when the module loads.
DoorRule parse_door_rule(const std::string& text, const std::string& type, const std::string& name);

// The value of parameter `p` checked against its rule (none: it passes).
void check_door_rule(const Param& p, py::handle value);

// The declared limits as the reference shows them beside the type: "at least 1", "in (0, 1]",
// "from 1 to 2147483647"; "" for a rule of the type alone.
std::string limit_text(const Param& p);

// Every argument of a call checked against its parameter's rule.
void check_door_rules(const Signature& sig, const Args& a);

// The attributes of `obj` that its constructor keeps, checked against the rules its __init__
// declares: a setting may have been assigned since construction. A class whose __init__ is
// not the package's (up its bases) declares none.
void check_kept_rules(py::handle obj);

}  // namespace orvex::glue
