// ModelParameterPanel: one model family's parameter form, built from its parameter entries.
#include "glue/ui.hpp"
#include "board_docs.hpp"
#include "module.hpp"

namespace orvex::estimator_board {

namespace parameter_form {

using glue::list_of;
using glue::eq;

py::object init(const Args& a) {
    // `train_panel` reads both values back from the object under these same names.
    glue::keep_args(a, {"model_name", "parameter_dict"});
    return py::none();
}

// One input of the four kinds; None for any other kind.
py::object widget_render(const Args& a) {
    py::object lis = a["lis"], describe = a["describe"];
    py::object kind = lis[py::int_(0)];
    const char* widget = nullptr;
    // The kind is matched by Python equality, and `widget` then points at the matching literal,
    // which doubles as the name of the input to create.
    for (const char* k : {"BoundedIntText", "Text", "BoundedFloatText", "Dropdown"})
        if (eq(kind, k)) {
            widget = k;
            break;
        }
    // Returning before item 1 is read means an entry of another kind does not even need arguments.
    if (!widget) return py::none();
    py::object args = lis[py::int_(1)];
    const std::string k = widget;
    // Both number kinds take [value, min, max], so [3, 1, 9] gives value 3, min 1 and max 9.
    if (k == "BoundedIntText" || k == "BoundedFloatText")
        return form_input(widget, "auto", py::arg("value") = args[py::int_(0)], py::arg("min") = args[py::int_(1)],
                          py::arg("max") = args[py::int_(2)], py::arg("description") = describe);
    if (k == "Text")
        return form_input(widget, "auto", py::arg("value") = args[py::int_(0)],
                          py::arg("placeholder") = args[py::int_(1)], py::arg("description") = describe);
    // Only "Dropdown" is left here. Its value is the first argument and its options the second,
    // and the value has to be one of the options.
    return form_input(widget, "auto", py::arg("options") = args[py::int_(1)], py::arg("value") = args[py::int_(0)],
                      py::arg("description") = describe);
}

// The "Customize Model" form: the model-name row, a divider, then a label column and an
// input column with one row per entry that has a label.
py::object train_panel(const Args& a) {
    py::object self = a.self();
    auto [model_name, parameter_dict] = glue::attrs(self, "model_name", "parameter_dict");
    py::object name_label = glue::html("Model name:");
    py::object title = glue::html("<h4 style='margin: 10px 0px;'>Customize Model</h4>");
    py::object name_text =
        form_input("Text", "65%", py::arg("value") = model_name, py::arg("placeholder") = "Input name");
    py::object name_row =
        glue::ui::row(list_of({glue::ui::frame(list_of({name_label}), py::str("155px")), name_text}), py::str("99%"));
    py::dict labels, inputs;
    for (auto item : parameter_dict.attr("items")()) {
        py::object entry = item[py::int_(1)];
        py::object label = entry[py::int_(2)];
        // An entry with a blank label gets no row and no place in the returned dict, but it still
        // needs its third item, since that is read first.
        if (!glue::truth(glue::rich_compare(label, py::str(""), Py_NE))) continue;
        labels[label] = label + py::str(":");
        // The description is left blank because the label stands in a column of its own.
        inputs[label] = self.attr("widget_render")(entry, "");
    }
    // One row per label: its text (an HTML label in the column) and its input, in the order the
    // labels first came.
    py::list label_boxes, input_boxes;
    // Both dicts are keyed by label, which keeps the two columns in step. Should two entries share
    // a label, the later one replaces the input but keeps the earlier place: labels Depth, Rate,
    // Depth give two rows, Depth with the third entry's input and then Rate.
    for (auto [label, input] : inputs) {
        label_boxes.append(py::object(labels[label]));
        input_boxes.append(input);
    }
    py::object label_column = glue::ui::column(label_boxes, py::str("155px"));
    py::object input_column = glue::ui::column(input_boxes, py::str("65%"));
    py::object config = glue::ui::row(list_of({label_column, input_column}), py::str("99%"));
    py::object content = glue::ui::frame(list_of({name_row, G("OxWidget").attr("divider")(), config}),
                                         {.layout = glue::ui::flex("column", py::arg("width") = "auto"),
                                          .css_class = "inner-card"});
    py::object outer = glue::ui::frame(list_of({title, content}), glue::ui::flex("column", py::arg("width") = "100%"));
    // `inputs` holds the very widgets placed in the form, so a caller reading their values later
    // sees what the user has entered.
    return py::make_tuple(outer, name_text, inputs);
}

}  // namespace parameter_form

void register_parameter_panel(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelParameterPanel", py::tuple(), kParameterPanelDoc);
    glue::def_method(cls, "__init__(self, model_name='', parameter_dict={})", parameter_form::init);
    glue::def_method(cls,
                     "widget_render(self, lis: Any, describe: Any)",
                     parameter_form::widget_render, kWidgetRenderDoc);
    glue::def_method(cls, "train_panel(self)", parameter_form::train_panel, kTrainPanelDoc);
    // Adds `tune_panel` to this same class object, so one class serves both boards.
    def_tune_panel(cls);
}

}  // namespace orvex::estimator_board
