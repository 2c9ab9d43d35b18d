// OxWidget: static builders of small ipywidgets.HTML elements, and ConfigureButton.
#include <string>

#include "glue/widget_areas.hpp"
#include "module.hpp"

namespace orvex::widgets {

void require_exact(py::handle value, PyTypeObject* type, const char* arg, const char* type_name) {
    if (value.is_none() || Py_TYPE(value.ptr()) == type) return;
    throw py::type_error("Argument '" + std::string(arg) + "' has incorrect type (expected " + type_name +
                         ", got " + Py_TYPE(value.ptr())->tp_name + ")");
}

namespace {

// "<div style='<property>: " + val + "'></div>", the word None for None.
py::object spacer(const char* property, py::handle val) {
    require_exact(val, &PyUnicode_Type, "val", "str");
    std::string text = val.is_none() ? "None" : glue::str_text(val);
    return glue::html("<div style='" + std::string(property) + ": " + text + "'></div>");
}

// The caller's text is markup on purpose: callers escape user text they join in.
py::object notification(const Args& a) {
    for (const char* arg : {"text", "signal_type"})
        if (!PyUnicode_Check(a[arg].ptr()))
            throw py::type_error(std::string(arg) + " must be a str, got " + Py_TYPE(a[arg].ptr())->tp_name);
    py::object value = py::str("<p class='notification ") + a["signal_type"];
    value = value + py::str("'>");
    value = value + a["text"];
    value = value + py::str("</p>");
    return glue::widgets().attr("HTML")(value);
}

}  // namespace

void register_configure_button(py::module_& m) {
    glue::def_function(m, "ConfigureButton()", [](const Args&) { return py::object(py::none()); });
}

void register_ox_widget(py::module_& m) {
    py::object cls = glue::new_class(m, "OxWidget", py::tuple(), nullptr);
    glue::def_static(cls, "margin_top(val)", [](const Args& a) { return spacer("margin-top", a["val"]); });
    glue::def_static(cls, "margin_right(val)", [](const Args& a) { return spacer("margin-right", a["val"]); });
    glue::def_static(cls, "divider()", [](const Args&) { return glue::html("<div class='divider'></div>"); });
    def_tables(cls);
    glue::def_static(cls, "notification(text, signal_type='info')", notification);
}

}  // namespace orvex::widgets
