// ModelParameterPanel.tune_panel: the search-space rows of the tuning board.
#include "glue/ui.hpp"
#include "board_docs.hpp"
#include "module.hpp"

namespace orvex::estimator_board {

namespace {

using glue::list_of;
using glue::ui::centred_row;

// A 32% label box and the size-list input.
py::object size_row(const char* label, py::object input) {
    py::str text("<p>" + std::string(label) + ":</p>");
    return centred_row(list_of({glue::ui::frame(list_of({text}), py::str("32%")), input}));
}

// The value is only the starting text of the box; nothing here splits it at the semicolons or
// checks the sizes.
py::object size_text(const char* value) {
    return form_input("Text", "90%", py::arg("value") = value, py::arg("placeholder") = "[20,]; [40,40]...");
}

py::object boxed(py::object child, const char* width) {
    return glue::ui::frame(list_of({child}), py::str(width));
}

}  // namespace

// Turns a parameter key into display text by replacing each underscore with a space, so
// "max_depth" reads "max depth". "n_interactions" is answered first, since the loop would give "n
// interactions". Defined outside the unnamed namespaces, so other sources can link to it.
std::string parameter_label(const std::string& key) {
    if (key == "n_interactions") return "Interactions";
    std::string label = key;
    for (char& c : label)
        if (c == '_') c = ' ';
    return label;
}

namespace {

// Builds one row per entry of parameter_dict, adds the size texts that model_sig asks for, and
// returns the layout together with the input widgets. The tuple has three items by default, five
// for model_sig 1 and four for 2, so a caller must unpack it by the same model_sig.
py::object tune_panel(const Args& a) {
    py::object self = a.self();
    py::object model_sig = a["model_sig"];
    // Both dicts hold the widgets under the same parameter keys, not their values, so later edits
    // by the user can still be read from them.
    py::dict model_up_config, model_down_config;
    py::list rows;
    for (py::handle item : self.attr("parameter_dict").attr("items")()) {
        // The pair is ordered lower bound first: (2, 8) passes 8 to the "Max:" widget and 2 to the
        // "Min:" one.
        py::object key = item[py::int_(0)], pair = item[py::int_(1)];
        py::object up = self.attr("widget_render")(pair[py::int_(1)], "Max:");
        model_up_config[key] = up;
        py::object down = self.attr("widget_render")(pair[py::int_(0)], "Min:");
        model_down_config[key] = down;
        // Keys come from the board's own search spaces: the label is markup, not user text.
        py::str label("<p>" + parameter_label(py::str(key)) + ":</p>");
        rows.append(centred_row(list_of({boxed(label, "28%"), boxed(up, "41%"), boxed(down, "41%")})));
    }
    // 1: the subnet size texts of a GAMI-Net; 2: the layer size text of a ReLU network.
    const bool subnet_sizes = glue::eq(model_sig, py::int_(1));
    const bool layer_sizes = !subnet_sizes && glue::eq(model_sig, py::int_(2));
    // These stay null handles unless their branch below fills them, so each return may pack only
    // those its own flag guarantees.
    py::object subnet_main_config, subnet_interaction_config, layer_size_config;
    if (subnet_sizes) {
        subnet_main_config = size_text("[20, ]; [40, 40]; [100, 100]");
        subnet_interaction_config = size_text("[20, ]; [40, 40]");
        rows.append(size_row(kMainSubnets, subnet_main_config));
        rows.append(size_row(kPairSubnets, subnet_interaction_config));
    } else if (layer_sizes) {
        layer_size_config = size_text("[20, ]; [40, 40]; [100, 100]");
        rows.append(size_row(kLayerSizes, layer_size_config));
    }
    py::object model_config = glue::ui::column(rows, {.css_class = "inner-card"});
    py::object model_content =
        glue::ui::frame(list_of({py::str("<h4>Hyperparameter Configuration:</h4>"), model_config}),
                        glue::ui::flex("column", py::arg("width") = "50%"));
    if (subnet_sizes)
        return py::make_tuple(model_content, model_up_config, model_down_config, subnet_main_config,
                              subnet_interaction_config);
    if (layer_sizes) return py::make_tuple(model_content, model_up_config, model_down_config, layer_size_config);
    return py::make_tuple(model_content, model_up_config, model_down_config);
}

}  // namespace

void def_tune_panel(py::object cls) {
    // The default of 0 matches neither size case, so a call without model_sig gets the plain
    // three-item tuple.
    glue::def_method(cls, "tune_panel(self, model_sig: Any=0)", tune_panel, kTunePanelDoc);
}

}  // namespace orvex::estimator_board
