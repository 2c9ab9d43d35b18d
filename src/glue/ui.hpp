// Widget trees as values: flex rows and columns, and controls with their layout and class.
//
// Builders look widget kinds up as widget_areas.hpp does (the calling module's `widgets`).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "glue/widget_areas.hpp"
#include "glue/py.hpp"

namespace orvex::glue::ui {

namespace py = pybind11;

// ---- layouts and trees ------------------------------------------------------------

// widgets.Layout(display="flex", flex_flow=flow, **kw)
template <class... Kw>
py::object flex(const char* flow, Kw&&... kw) {
    return layout(py::arg("display") = "flex", py::arg("flex_flow") = flow, std::forward<Kw>(kw)...);
}

// How a box is laid out and styled: its layout (a text is the box's width; unset or None:
// the widget library's default) and, when given, its class.
//   glue::ui::column(items, {.css_class = "card"})
//   glue::ui::row(items, {.layout = glue::ui::flex("row", py::arg("width") = "100%"), .css_class = "list-item"})
struct Box {
    py::object layout{};
    const char* css_class = nullptr;
};

// A box of the given kind ("HBox", "VBox", "Box") over the children, a text child an HTML
// label of that text:
//   glue::ui::row(glue::list_of({py::str("Feature:"), feature_box}), {.layout = py::str("100%")})
py::object tree(const char* kind, py::list children, const Box& box = {});
// widgets.HBox / widgets.VBox / widgets.Box
inline py::object row(py::list children, const Box& box = {}) { return tree("HBox", std::move(children), box); }
inline py::object column(py::list children, const Box& box = {}) { return tree("VBox", std::move(children), box); }
inline py::object frame(py::list children, const Box& box = {}) { return tree("Box", std::move(children), box); }
// The same with a layout alone.
inline py::object row(py::list children, py::object layout) { return row(std::move(children), {.layout = layout}); }
inline py::object column(py::list children, py::object layout) {
    return column(std::move(children), {.layout = layout});
}
inline py::object frame(py::list children, py::object layout) {
    return frame(std::move(children), {.layout = layout});
}

// widgets.<kind>(description=description, **kw, layout=box.layout), box.css_class added
// when given: a labelled control (button, box, dropdown) with its label.
//   glue::ui::control("Button", "", {.layout = glue::width_layout("35px"), .css_class = "obtn"}, py::arg("icon") = "cog")
template <class... Kw>
py::object control(const char* kind, const char* description, const Box& box, Kw&&... kw) {
    py::object w = box.layout ? W(kind)(py::arg("description") = description, std::forward<Kw>(kw)...,
                                        py::arg("layout") = box.layout)
                              : W(kind)(py::arg("description") = description, std::forward<Kw>(kw)...);
    return box.css_class ? with_class(w, box.css_class) : w;
}

// An action button: danger style, class "obtn", `on_click(handler)` when given.
py::object action_button(const char* description, py::object layout, py::object handler = py::none());


// types.SimpleNamespace(): an empty object to hang attributes on.
py::object empty_namespace();

// ---- controls of a width, centred rows ---------------------------------------------

// An action button (as above) of the given width.
py::object action_button(const char* description, const char* width, py::object handler);

// HBox(children, layout=Layout(align_items="center")): a row of controls centred across.
py::object centred_row(py::list children);

}  // namespace orvex::glue::ui
