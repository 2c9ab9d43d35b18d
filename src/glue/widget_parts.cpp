/*
 * Builds and updates small pieces of a notebook panel: output areas redrawn in place, dropdown
 * options with fitted labels, and tooltips that follow the chosen value. Redrawing enters the area
 * first, then clears it and displays the new content. Shortened labels travel as (label, value)
 * pairs, so the screen shows the short text while handlers still get the original value.
 */
#include "glue/widget_parts.hpp"

#include "glue/label_fit.hpp"

namespace orvex::glue {

void clear_area(py::handle area) { within(area, [] { clear_output(); }); }

py::object output_area(py::object layout) { return W("Output")(py::arg("layout") = layout); }

void advance(py::handle bar) { bar.attr("value") = py::object(bar.attr("value")) + py::int_(1); }

py::object tab_switch(py::handle options) {
    return W("ToggleButtons")(py::arg("options") = options, py::arg("description") = "", py::arg("disabled") = false,
                              py::arg("button_style") = "");
}

py::object spacer(py::handle width) { return W("Box")(py::arg("layout") = width_layout(width)); }

void show_only(py::handle area, py::handle widget) {
    // Both calls act on the output area that is current, so they must run inside `area`.
    within(area, [&] {
        clear_output();
        display(widget);
    });
}

namespace {

// A pair of names shows whole as "a x b" (pair_text), any other value as its text.
py::str tooltip_of(py::handle value) { return value.is_none() ? py::str("") : pair_text(value); }

// The options as Dropdown takes them, each label made by `label`.
template <class Label>
py::object options_labelled(py::handle options, Label label) {
    py::object given = py::reinterpret_borrow<py::object>(options);
    // A mapping or (label, value) pairs carry their labels already.
    if (py::isinstance<py::dict>(options)) return given;
    py::list names(given);
    bool shortened_any = false;
    for (py::handle o : names) {
        // One tuple among the options marks them as labelled already, so the loop runs to the end
        // even after a shortened label is found.
        if (py::isinstance<py::tuple>(o)) return given;
        shortened_any = shortened_any || (py::isinstance<py::str>(o) && !label(o).equal(o));
    }
    // When no text changes, the options go back as given; otherwise every option becomes a pair,
    // including those whose label stayed the same.
    if (!shortened_any) return given;
    py::list pairs;
    for (py::handle o : names) pairs.append(py::make_tuple(label(o), o));
    return pairs;
}

}  // namespace

py::object labelled_options(py::handle options) { return options_labelled(options, name_label); }

py::object labelled_options(py::handle options, int box_px) {
    const double room = box_px - kDropdownChrome;
    return options_labelled(options, [room](py::handle o) { return fitted_label(o, room); });
}

py::list pair_options(py::handle pairs, int box_px) {
    const double room = box_px - kDropdownChrome;
    py::list out;
    for (py::handle p : pairs) {
        py::str label = is_name_pair(p) ? fitted_pair_label(p[py::int_(0)], p[py::int_(1)], room) : fitted_label(p, room);
        // A label is attached even when nothing was shortened: ipywidgets would read a bare ("a",
        // "b") as label "a" with value "b".
        out.append(py::make_tuple(label, p));
    }
    return out;
}

py::object with_name_tooltip(py::object dropdown) {
    // Made once and kept for the module's life (never released at exit, after the interpreter).
    static const py::handle follow = make_function("follow_value(change)", [](const Args& a) -> py::object {
                                         // The dropdown is found through the change itself, so
                                         // this one function serves every dropdown.
                                         py::object change = a["change"];
                                         change["owner"].attr("tooltip") = tooltip_of(change["new"]);
                                         return py::none();
                                     }).release();
    // The observer runs only on later changes, so the starting value needs its tooltip set here.
    dropdown.attr("tooltip") = tooltip_of(dropdown.attr("value"));
    dropdown.attr("observe")(follow, py::arg("names") = "value");
    return dropdown;
}

py::object sized_dropdown(py::handle options, py::handle value, const char* width) {
    return dropdown(options, value, py::arg("layout") = width_layout(width));
}

void show_caption(py::handle area, const std::string& text) {
    within(area, [&] {
        clear_output();
        display(html(text));
    });
}

}  // namespace orvex::glue
