// ModelParameterPanel: one model family's parameter form, built from its parameter entries.
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::estimator_board {

namespace parameter_form {

using glue::list_of;
using glue::eq;
using glue::initial_style;
using glue::width_layout;
using glue::W;

py::object init(const Args& a) {
    py::object self = a.self();
    self.attr("model_name") = a["model_name"];
    self.attr("parameter_dict") = a["parameter_dict"];
    return py::none();
}

// One input of the four kinds; None for any other kind. Each call makes its own style
// and layout, so two inputs of one entry never share state.
py::object widget_render(const Args& a) {
    py::object lis = a["lis"], describe = a["describe"];
    py::object kind = lis[py::int_(0)];
    const char* widget = nullptr;
    for (const char* k : {"BoundedIntText", "Text", "BoundedFloatText", "Dropdown"})
        if (eq(kind, k)) {
            widget = k;
            break;
        }
    if (!widget) return py::none();
    py::object args = lis[py::int_(1)];
    auto common = [&](py::kwargs kw) {
        kw["disabled"] = false;
        kw["description"] = describe;
        kw["style"] = initial_style();
        kw["layout"] = width_layout("auto");
        return W(widget)(**kw);
    };
    py::kwargs kw;
    const std::string k = widget;
    if (k == "BoundedIntText" || k == "BoundedFloatText") {
        kw["value"] = args[py::int_(0)];
        kw["min"] = args[py::int_(1)];
        kw["max"] = args[py::int_(2)];
    } else if (k == "Text") {
        kw["value"] = args[py::int_(0)];
        kw["placeholder"] = args[py::int_(1)];
    } else {
        kw["options"] = args[py::int_(1)];
        kw["value"] = args[py::int_(0)];
    }
    return common(kw);
}

// The "Customize Model" form: the model-name row, a divider, then a label column and an
// input column with one row per entry that has a label.
py::object train_panel(const Args& a) {
    py::object self = a.self();
    py::object name_label = W("HTML")("Model name:");
    py::object name_text = W("Text")(py::arg("value") = self.attr("model_name"), py::arg("placeholder") = "Input name",
                                     py::arg("style") = initial_style(), py::arg("disabled") = false,
                                     py::arg("layout") = width_layout("65%"));
    py::object name_row =
        glue::ui::row(list_of({glue::ui::frame(list_of({name_label}), width_layout("155px")), name_text}), width_layout("99%"));
    py::dict labels, inputs;
    for (auto item : self.attr("parameter_dict").attr("items")()) {
        py::object entry = item[py::int_(1)];
        py::object label = entry[py::int_(2)];
        if (!glue::truth(glue::rich_compare(label, py::str(""), Py_NE))) continue;
        labels[label] = W("HTML")(label + py::str(":"));
        inputs[label] = self.attr("widget_render")(entry, "");
    }
    py::object label_column = glue::vbox(py::list(labels.attr("values")()), width_layout("155px"));
    py::object input_column = glue::vbox(py::list(inputs.attr("values")()), width_layout("65%"));
    py::object config = glue::hbox(list_of({label_column, input_column}), width_layout("99%"));
    py::object title = W("HTML")("<h4 style='margin: 10px 0px;'>Customize Model</h4>");
    py::object content = glue::ui::frame(list_of({name_row, G("OxWidget").attr("divider")(), config}),
                                         glue::ui::flex("column", py::arg("width") = "auto"), "inner-card");
    py::object outer = glue::ui::frame(list_of({title, content}), glue::ui::flex("column", py::arg("width") = "100%"));
    return py::make_tuple(outer, name_text, inputs);
}

}  // namespace parameter_form

void register_parameter_panel(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelParameterPanel", py::tuple(), nullptr);
    glue::def_method(cls, "__init__(self, model_name='', parameter_dict={})", parameter_form::init);
    glue::def_method(cls, "widget_render(self, lis, describe)", parameter_form::widget_render);
    glue::def_method(cls, "train_panel(self)", parameter_form::train_panel);
    def_tune_panel(cls);
}

}  // namespace orvex::estimator_board
