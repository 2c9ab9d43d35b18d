// orvex.dashboard.widgets (provisional): the HTML pieces the diagnosis desk shows.
#include <pybind11/pybind11.h>

#include <string>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;

py::object G(const char* name) { return orvex::glue::this_module().attr(name); }

// A CSS length: exactly a str, or None written as the word None.
std::string css_value(py::handle v) {
    if (v.is_none()) return "None";
    if (!py::type::of(v).is(py::type::of(py::str())))
        throw py::type_error("Argument 'val' has incorrect type (expected str, got " +
                             std::string(py::str(py::type::of(v).attr("__name__"))) + ")");
    return v.cast<std::string>();
}

py::object html(py::object value) { return G("widgets").attr("HTML")(value); }

}  // namespace

PYBIND11_MODULE(widgets, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_module(m, "widgets", "ipywidgets");
    orvex::glue::bind_module(m, "pd", "pandas");
    orvex::glue::bind_from(m, "IPython.display", {"display"});

    m.attr("ConfigureButton") = orvex::glue::make_function("ConfigureButton()", [](const Args&) { return py::none(); });
    m.attr("ConfigureButton").attr("__module__") = m.attr("__name__");

    py::object cls = orvex::glue::new_class(m, "OxWidget", py::tuple(), nullptr);
    orvex::glue::def_static(cls, "margin_top(val)", [](const Args& a) {
        return html(py::str("<div style='margin-top: " + css_value(a["val"]) + "'></div>"));
    });
    orvex::glue::def_static(cls, "margin_right(val)", [](const Args& a) {
        return html(py::str("<div style='margin-right: " + css_value(a["val"]) + "'></div>"));
    });
    orvex::glue::def_static(cls, "divider()", [](const Args&) { return html(py::str("<div class='divider'></div>")); });
    // The text is markup on purpose: callers escape the user text they join in.
    orvex::glue::def_static(cls, "notification(text, signal_type='info')", [](const Args& a) {
        py::object value = py::str("<p class='notification ") + a["signal_type"] + py::str("'>") + a["text"] +
                           py::str("</p>");
        return html(value);
    });
}
