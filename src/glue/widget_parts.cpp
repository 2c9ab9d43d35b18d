#include "glue/widget_parts.hpp"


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
    within(area, [&] {
        clear_output();
        display(widget);
    });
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
