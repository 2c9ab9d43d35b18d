// OxWidget: static builders of small ipywidgets.HTML elements, and ConfigureButton.
#include <string>

#include "glue/widget_areas.hpp"
#include "module.hpp"

namespace orvex::widgets {

void require_exact(py::handle value, PyTypeObject* type, const char* arg, const char* type_name) {
    // The type is compared by identity, which is why a subclass of str or list is refused. None
    // passes, so each caller has to handle it afterwards.
    if (value.is_none() || Py_TYPE(value.ptr()) == type) return;
    throw py::type_error("Argument '" + std::string(arg) + "' has incorrect type (expected " + type_name +
                         ", got " + Py_TYPE(value.ptr())->tp_name + ")");
}

namespace {

// "<div style='<property>: " + val + "'></div>", the word None for None.
py::object spacer(const char* property, py::handle val) {
    // The check comes before the text is read, so a number such as 10 raises a TypeError instead
    // of becoming a length without a unit. "10px" gives "<div style='margin-top: 10px'></div>".
    require_exact(val, &PyUnicode_Type, "val", "str");
    // None gets past the check and is written as a word, giving "margin-top: None". That is not a
    // valid CSS length, so browsers drop the declaration and the block has no margin.
    std::string text = val.is_none() ? "None" : glue::str_text(val);
    return glue::html("<div style='" + std::string(property) + ": " + text + "'></div>");
}

// The caller's text is markup on purpose: callers escape user text they join in.
py::object notification(const Args& a) {
    // This check differs from the one in `spacer`: subclasses of str are accepted and None is
    // refused. Both arguments are checked before any markup is joined, `text` first, so the error
    // names `text` when both are wrong.
    for (const char* arg : {"text", "signal_type"})
        if (!PyUnicode_Check(a[arg].ptr()))
            throw py::type_error(std::string(arg) + " must be a str, got " + Py_TYPE(a[arg].ptr())->tp_name);
    // The space that ends the literal separates the two class names: 'info' gives "notification
    // info". The kind is not compared with a list, so any str becomes a class, and one unknown to
    // the style sheet just gets no style of its own.
    py::object value = py::str("<p class='notification ") + a["signal_type"];
    value = value + py::str("'>");
    value = value + a["text"];
    value = value + py::str("</p>");
    return glue::widgets().attr("HTML")(value);
}

}  // namespace

constexpr const char* kOxWidgetDoc = R"doc(Static builders of the small HTML elements the boards are made of.

Each returns an `ipywidgets.HTML` whose markup uses the classes of the package's style sheet
(`orvex.dashboard.css`).

Examples
--------
>>> import pandas as pd
>>> from orvex.dashboard.widgets import OxWidget
>>> OxWidget.margin_top("10px").value
"<div style='margin-top: 10px'></div>"
)doc";
constexpr const char* kMarginTopDoc = R"doc(An empty block with a top margin: vertical space between two widgets.

Parameters
----------
val : str or None
    The CSS length ("10px").

Returns
-------
widget : ipywidgets.HTML

Raises
------
TypeError
    `val` is not a str.

Examples
--------
>>> OxWidget.margin_top("8px").value
"<div style='margin-top: 8px'></div>"
)doc";
constexpr const char* kMarginRightDoc = R"doc(An empty block with a right margin: horizontal space between two widgets.

Parameters
----------
val : str or None
    The CSS length ("10px").

Returns
-------
widget : ipywidgets.HTML

Raises
------
TypeError
    `val` is not a str.

Examples
--------
>>> OxWidget.margin_right("8px").value
"<div style='margin-right: 8px'></div>"
)doc";
constexpr const char* kDividerDoc = R"doc(A horizontal divider line.

Returns
-------
widget : ipywidgets.HTML

Examples
--------
>>> OxWidget.divider().value
"<div class='divider'></div>"
)doc";
constexpr const char* kNotificationDoc = R"doc(A notice: the text in a paragraph of class "notification" and of its kind.

Parameters
----------
text : str
    The notice, as markup (escape user text joined in it).
signal_type : str, default 'info'
    Its kind: 'info', 'warning', 'error' or 'success'.

Returns
-------
widget : ipywidgets.HTML

Raises
------
TypeError
    `text` or `signal_type` is not a str.

Examples
--------
>>> OxWidget.notification("Done").value
"<p class='notification info'>Done</p>"
)doc";
constexpr const char* kConfigureButtonDoc = R"doc(Kept for notebooks that call it: does nothing.

Returns
-------
None

Examples
--------
>>> from orvex.dashboard.widgets import ConfigureButton
>>> ConfigureButton()
)doc";

void register_configure_button(py::module_& m) {
    // The function takes no arguments and touches no state, so calling it any number of times
    // changes nothing.
    glue::def_function(
        m, "ConfigureButton()", [](const Args&) { return py::object(py::none()); }, kConfigureButtonDoc);
}

void register_ox_widget(py::module_& m) {
    // The class has no base and gets only static methods here, so callers use it without an
    // instance. It has to exist before the calls below, which attach to it.
    py::object cls = glue::new_class(m, "OxWidget", py::tuple(), kOxWidgetDoc);
    glue::def_static(
        cls, "margin_top(val: Any)", [](const Args& a) { return spacer("margin-top", a["val"]); }, kMarginTopDoc);
    glue::def_static(
        cls, "margin_right(val: Any)", [](const Args& a) { return spacer("margin-right", a["val"]); }, kMarginRightDoc);
    glue::def_static(
        cls, "divider()", [](const Args&) { return glue::html("<div class='divider'></div>"); }, kDividerDoc);
    // The tables are defined in their own file but attached at this point, between `divider` and
    // `notification`. Moving the call changes the order in which the statics are added to the
    // class.
    def_tables(cls);
    glue::def_static(cls, "notification(text, signal_type='info')", notification, kNotificationDoc);
}

}  // namespace orvex::widgets
