#include "glue/ui.hpp"

#include <string>

namespace orvex::glue::ui {

py::object tree(const char* kind, py::list children, py::object layout, const char* css) {
    py::list items;
    for (py::handle child : children) {
        if (py::isinstance<py::str>(child))
            items.append(html(child.cast<std::string>()));
        else
            items.append(child);
    }
    if (py::isinstance<py::str>(layout)) layout = width_layout(layout);
    py::object w = layout.is_none() ? W(kind)(items) : W(kind)(items, py::arg("layout") = layout);
    return css ? with_class(w, css) : w;
}

py::object action_button(const char* description, py::object layout, py::object handler) {
    py::object b = control("Button", description, std::move(layout), "obtn", py::arg("button_style") = "danger");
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
