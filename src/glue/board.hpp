// What the boards share: output areas, callbacks, display, small widget builders.
//
// Widget kinds, `display` and `clear_output` are looked up in the calling module's
// namespace when used (names `widgets`, `display`, `clear_output`), so a test that
// patches `module.display` sees every call; a module that binds no `display` or
// `clear_output` uses IPython's.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

#include "glue/pyclass.hpp"

namespace orvex::glue {

namespace py = pybind11;

// with area: body()  -- __exit__(type, value, tb) is told of an error and swallows it
// only when it returns true, as a with statement does.
void within(py::handle area, const std::function<void()>& body);

// display(obj) and clear_output(wait=wait) through the module's names.
void display(py::handle obj);
void clear_output(bool wait = false);

// A Python callable for a widget (a click handler, an interactive_output function):
// parameter names from the signature text, state captured by `impl` and held by the
// function object.
py::object callback(const std::string& signature, Impl impl);

// The module's `widgets` (ipywidgets), at call time.
py::object widgets();
// widgets.HTML(value)
py::object html(const std::string& value);
// widgets.Output()
py::object output_area();
// widgets.VBox / widgets.HBox of the children, with a layout when one is given.
py::object vbox(py::list children, py::object layout = py::none());
py::object hbox(py::list children, py::object layout = py::none());
// w.add_class(css); returns w.
py::object with_class(py::object w, const char* css);

}  // namespace orvex::glue
