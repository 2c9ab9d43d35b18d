// Numbers typed into a form's text fields.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvex::glue {

namespace py = pybind11;

// A number ("20", "-0.5", "1e-3") or a bracketed list of numbers ("[40, 40]", "[20, ]"),
// blanks trimmed; with `integers` only whole numbers written without a point or
// exponent. Gives a Python int or float, or a list of them. Any other text ("",
// "40,40", a name, a call) is a ValueError naming it; nothing is evaluated.
py::object read_form_value(const std::string& text, bool integers = false);

}  // namespace orvex::glue
