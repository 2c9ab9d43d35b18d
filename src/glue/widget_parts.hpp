// Widget parts built alike wherever widgets are: an area holding what one call draws, an area
// emptied, the value controls. Names resolve as in widget_areas.hpp (the calling module's `widgets`,
// `clear_output`).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "glue/label_fit.hpp"
#include "glue/widget_areas.hpp"

namespace orvex::glue {

namespace py = pybind11;

// with area: obj.<method>(*args)  -- the area shows what the call draws (an error inside is
// the area's to handle, as in a with statement).
template <class... A>
void draw_in(py::handle area, py::handle obj, const char* method, A&&... args) {
    within(area, [&] { obj.attr(method)(std::forward<A>(args)...); });
}
// out = widgets.Output(); with out: obj.<method>(*args)  -- a new area holding the view.
template <class... A>
py::object area_of(py::handle obj, const char* method, A&&... args) {
    py::object out = output_area();
    draw_in(out, obj, method, std::forward<A>(args)...);
    return out;
}
// widgets.Output(layout=layout)
py::object output_area(py::object layout);

// with area: clear_output()  -- the area emptied at once.
void clear_area(py::handle area);

// The options as Dropdown takes them: as given while every name shows whole (name_label),
// else (label, name) pairs, so the runs still receive the whole name.
py::object labelled_options(py::handle options);
// dropdown.tooltip = the chosen name (a pair of names as "a x b"), kept so as the value
// changes; returns the dropdown.
py::object with_name_tooltip(py::object dropdown);

// widgets.Dropdown(options=options, value=value, disabled=False, **kw), long names shortened in
// the labels and shown whole in the tooltip. The one way a drop-down is made.
template <class... Kw>
py::object dropdown(py::handle options, py::handle value, Kw&&... kw) {
    return with_name_tooltip(W("Dropdown")(py::arg("options") = labelled_options(options), py::arg("value") = value,
                                           py::arg("disabled") = false, std::forward<Kw>(kw)...));
}

// widgets.<kind>(value=value, min=min, max=max, disabled=False, **kw): a BoundedIntText or
// BoundedFloatText.
template <class V, class Lo, class Hi, class... Kw>
py::object bounded_box(const char* kind, V value, Lo min, Hi max, Kw&&... kw) {
    return W(kind)(py::arg("value") = value, py::arg("min") = min, py::arg("max") = max, py::arg("disabled") = false,
                   std::forward<Kw>(kw)...);
}

// The options of a drop-down `box_px` pixels wide: each label as much of its name as the room
// beside the arrow holds, measured in the widgets' font (fitted_label), in (label, name) pairs
// when any is shortened.
py::object labelled_options(py::handle options, int box_px);
// (label, value) options of a drop-down `box_px` pixels wide, each value as given and its label
// fitted: a pair of names (is_name_pair) shows as "a x b" (fitted_pair_label) and is chosen as
// its two names; anything else as fitted_label shows it.
py::list pair_options(py::handle pairs, int box_px);

// A drop-down of pairs of names `box_px` pixels wide: labels as pair_options makes them, the
// chosen pair whole in the tooltip; the box itself sized by the caller's layout.
template <class... Kw>
py::object pair_dropdown(py::handle pairs, py::handle value, int box_px, Kw&&... kw) {
    return with_name_tooltip(W("Dropdown")(py::arg("options") = pair_options(pairs, box_px), py::arg("value") = value,
                                           py::arg("disabled") = false, std::forward<Kw>(kw)...));
}

// `dropdown` with each label fitted to a box `box_px` pixels wide (the end of the name kept,
// the whole name in the tooltip); the box itself sized by the caller's layout, so that it
// still gives way in a narrower column.
template <class... Kw>
py::object fitted_dropdown(py::handle options, py::handle value, int box_px, Kw&&... kw) {
    return with_name_tooltip(W("Dropdown")(py::arg("options") = labelled_options(options, box_px),
                                           py::arg("value") = value, py::arg("disabled") = false,
                                           std::forward<Kw>(kw)...));
}

// The one way a drop-down of a user's names is made where its box's width is known:
// `fitted_dropdown` with the box kept at least `box_px` wide.
template <class... Kw>
py::object boxed_dropdown(py::handle options, py::handle value, int box_px, Kw&&... kw) {
    py::object drop = fitted_dropdown(options, value, box_px, std::forward<Kw>(kw)...);
    drop.attr("layout").attr("min_width") = py::str(std::to_string(box_px) + "px");
    return drop;
}

// `boxed_dropdown` with `description` before its box, the whole `box_px` wide: the labels fit
// the room the description leaves beside the arrow (box_beside), measured as the page draws it.
template <class... Kw>
py::object described_dropdown(py::handle options, py::handle value, int box_px, const char* description, Kw&&... kw) {
    py::object drop = fitted_dropdown(options, value, static_cast<int>(box_beside(box_px, py::str(description))),
                                      py::arg("description") = description, std::forward<Kw>(kw)...);
    drop.attr("layout").attr("min_width") = py::str(std::to_string(box_px) + "px");
    return drop;
}

// widgets.IntProgress(min=0, max=max, description=description, **kw)
template <class Max, class... Kw>
py::object progress_bar(Max max, const char* description, Kw&&... kw) {
    return W("IntProgress")(py::arg("min") = 0, py::arg("max") = max, py::arg("description") = description,
                            std::forward<Kw>(kw)...);
}
// bar.value += 1: the next step of a progress bar.
void advance(py::handle bar);
// widgets.ToggleButtons(options=options, description="", disabled=False, button_style=""): a
// tab switch.
py::object tab_switch(py::handle options);

// widgets.Box(layout=Layout(width=width)): the empty box that ends a row.
py::object spacer(py::handle width);

// ---- runs of widgets and form inputs ---------------------------------------------------

// `a, b, ... = Output(), Output(), ...`: N new output areas.
template <std::size_t N>
std::array<py::object, N> output_areas() {
    std::array<py::object, N> areas;
    for (py::object& area : areas) area = output_area();
    return areas;
}

// A form input: widgets.<kind>(**kw, disabled=False, style={"description_width":
// "initial"}, layout=Layout(width=width)), its style and layout its own.
template <class... Kw>
py::object form_input(const char* kind, const char* width, Kw&&... kw) {
    return W(kind)(std::forward<Kw>(kw)..., py::arg("disabled") = false, py::arg("style") = initial_style(),
                   py::arg("layout") = width_layout(width));
}

// `a, b, ... = w1.value, w2.value, ...`: what the controls hold now, read in order.
template <class... C>
std::array<py::object, sizeof...(C)> control_values(const C&... controls) {
    return {py::object(controls.attr("value"))...};
}

// In the area: clear it at once, then display the widget (a status line replaced).
void show_only(py::handle area, py::handle widget);

// widgets.Dropdown(options=options, value=value, disabled=False, layout=Layout(width=width)):
// a drop-down of a width in the widget library's own style.
py::object sized_dropdown(py::handle options, py::handle value, const char* width);

// In the area: clear it at once, then display HTML(text) -- the caption in place of the last.
void show_caption(py::handle area, const std::string& text);

}  // namespace orvex::glue
