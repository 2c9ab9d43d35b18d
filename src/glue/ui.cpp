/*
 * Assembles widgets from short descriptions: containers with children, buttons with a click
 * handler, and centred rows. Plain text is accepted where a widget or a layout is expected and
 * converted on the way.
 */
#include "glue/ui.hpp"

#include <string>

namespace orvex::glue::ui {

py::object tree(const char* kind, py::list children, const Box& box) {
    py::list items;
    for (py::handle child : children) {
        if (py::isinstance<py::str>(child))
            items.append(html(str_text(child)));
        else
            items.append(child);
    }
    // A text layout is read as a width. When the layout is null or None the argument is left out
    // altogether, so the widget keeps its own default.
    py::object layout = py::isinstance<py::str>(box.layout) ? width_layout(box.layout) : box.layout;
    py::object w = !layout || layout.is_none() ? W(kind)(items) : W(kind)(items, py::arg("layout") = layout);
    return box.css_class ? with_class(w, box.css_class) : w;
}

py::object action_button(const char* description, py::object layout, py::object handler) {
    py::object b = control("Button", description, {.layout = std::move(layout), .css_class = "obtn"},
                           py::arg("button_style") = "danger");
    // With None as handler the button is still made, but a click calls nothing.
    if (!handler.is_none()) b.attr("on_click")(handler);
    return b;
}

py::object empty_namespace() { return py::module_::import("types").attr("SimpleNamespace")(); }

py::object action_button(const char* description, const char* width, py::object handler) {
    return action_button(description, width_layout(width), std::move(handler));
}

py::object centred_row(py::list children) {
    return row(std::move(children), layout(py::arg("align_items") = "center"));
}

}  // namespace orvex::glue::ui
