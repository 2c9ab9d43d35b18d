// ModelTuningPanel: pick a trained model, set its search schema and search space, run the
// search through the experiment, and refit and register one tried parameter set.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "glue/form_text.hpp"
#include "glue/html.hpp"
#include "glue/state.hpp"
#include "glue/ui.hpp"
#include "board_docs.hpp"
#include "module.hpp"
#include "shared/family.hpp"
#include "shared/settings.hpp"

namespace orvex::estimator_board {

namespace {

using glue::display;
using glue::list_of;
using glue::W;

using glue::eq;

// A function defined inside a method of the board.
py::object nested(const char* method, const std::string& signature, py::object state, glue::Impl impl) {
    return glue::nested(std::string("ModelTuningPanel.") + method, signature, std::move(state), std::move(impl));
}

constexpr const char* kNoModel = "Select Model";
constexpr const char* kNotTunable = "Tuning is not supported for this model";

// The model drop-down of the card whose form is being built, null outside a card. The
// form's RUN and Register keep it, so that a click made once the card names no model
// tunes and registers nothing.
py::object& building_choice() {
    static auto* choice = new py::object();  // lives as long as the interpreter
    return *choice;
}

// Sets the drop-down that the handlers made meanwhile keep.
class ChoiceScope {
public:
    explicit ChoiceScope(py::handle choice) : kept_(std::move(building_choice())) {
        building_choice() = py::reinterpret_borrow<py::object>(choice);
    }
    ~ChoiceScope() { building_choice() = std::move(kept_); }
    ChoiceScope(const ChoiceScope&) = delete;
    ChoiceScope& operator=(const ChoiceScope&) = delete;

private:
    py::object kept_;
};

// True when the handler's card is back at "Select Model".
bool names_no_model(py::handle choice) { return !choice.is_none() && eq(choice.attr("value"), kNoModel); }

py::object column_layout(const char* w) { return glue::ui::flex("column", py::arg("width") = w); }

using shared::notification;
using shared::notify;
using shared::run_or_warn;

using glue::unpack;

// with area: clear_output(); display(w) for each w.
void show_in(py::handle area, std::initializer_list<py::handle> shown) {
    glue::within(area, [&] {
        glue::clear_output();
        for (py::handle w : shown) display(w);
    });
}

using shared::Family;

// The families with a search space; every other model, of another family or none, has no tuning form.
bool tunable(Family f) { return f == Family::GAMINet || f == Family::EBM || f == Family::ReluDNN; }

// The family as the training card names it, for the tuning card's refusals.
const char* family_name(Family family) {
    switch (family) {
        case Family::GAMINet: return "GAMI-Net";
        case Family::EBM: return "EBM";
        case Family::ReluDNN: return "ReLU-DNN";
        default: return "";
    }
}

Family family_of_model(py::handle self, py::handle model) {
    py::object custom = self.attr("experiment").attr("custom_model_dict");
    // A model removed since the form was built is named, not a bare key.
    if (!glue::contains(custom, model))
        throw py::value_error("No trained model named " + glue::repr_text(model));
    return shared::family_of(custom[model][py::str("pipeline")].attr("estimator"));
}

py::dict one_entry(const char* key, py::list min_entry, py::list max_entry) {
    py::dict d;
    d[key] = list_of({min_entry, max_entry});
    return d;
}

py::dict interactions_space() {
    return one_entry("n_interactions", list_of({py::str("BoundedIntText"), list_of({py::int_(5), py::int_(0), py::int_(100)})}),
                     list_of({py::str("BoundedIntText"), list_of({py::int_(20), py::int_(0), py::int_(100)})}));
}

py::dict l1_space() {
    return one_entry("L1_regularization",
                     list_of({py::str("BoundedFloatText"), list_of({py::float_(1e-05), py::int_(0), py::float_(1.0)})}),
                     list_of({py::str("BoundedFloatText"), list_of({py::float_(0.01), py::int_(0), py::float_(1.0)})}));
}

// A size-list text: pieces split at ";", each a bracketed list of positive integers, the
// layer sizes the experiment accepts. Read as literals only, never evaluated; a refusal names
// the family and the field as the card shows them.
py::list size_lists(py::handle text_widget, Family family, const char* label) {
    const std::string text = py::str(text_widget.attr("value"));
    py::list out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ';') {
            const std::string piece = text.substr(start, i - start);
            const size_t first = piece.find_first_not_of(" \t\r\n\f\v");
            const bool bracketed = first != std::string::npos && piece[first] == '[';
            py::object sizes;
            try {
                sizes = glue::read_form_value(piece, bracketed);
            } catch (py::value_error&) {
            }
            if (!sizes || !shared::is_size_list(sizes)) {
                const size_t last = piece.find_last_not_of(" \t\r\n\f\v");
                const std::string trimmed = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
                throw py::value_error(std::string(family_name(family)) + ", " + label +
                                      ": each piece between ';' must be a bracketed list of positive integers, got " +
                                      glue::repr_text(py::str(trimmed)));
            }
            out.append(sizes);
            start = i + 1;
        }
    }
    return out;
}

// The values of a range's Min and Max boxes; Min above Max is refused, naming the family and
// the field (`label`).
std::pair<py::object, py::object> bounds(py::handle self, Family family, const char* key, const char* label) {
    py::object low = self.attr("model_down_config")[py::str(key)].attr("value");
    py::object high = self.attr("model_up_config")[py::str(key)].attr("value");
    if (glue::truth(glue::rich_compare(low, high, Py_GT)))
        throw py::value_error(std::string(family_name(family)) + ", " + label + ": Min " + std::string(py::str(low)) +
                              " is above Max " + std::string(py::str(high)));
    return {low, high};
}

// Min, Min+1, ..., Max of the interactions range's two boxes.
py::list integer_mapping(py::handle self, Family family) {
    auto [low, high] = bounds(self, family, "n_interactions", parameter_label("n_interactions").c_str());
    return py::list(glue::builtin("range")(low, high + py::int_(1)));
}

py::dict mapping_entry(const char* type, py::object mapping) {
    py::dict e;
    e["Type"] = type;
    e["Mapping"] = mapping;
    return e;
}

// The family's search space, its fields read (and refused) in the card's order.
py::dict config_space_of(py::handle self, Family family) {
    py::dict space;
    if (family == Family::GAMINet) {
        py::list interact = integer_mapping(self, family);
        py::list main_sub = size_lists(self.attr("subnet_main_config"), family, kMainSubnets);
        py::list inter_sub = size_lists(self.attr("subnet_interaction_config"), family, kPairSubnets);
        space["interact_num"] = mapping_entry("integer", interact);
        space["subnet_size_main_effect"] = mapping_entry("categorical", main_sub);
        space["subnet_size_interaction"] = mapping_entry("categorical", inter_sub);
    } else if (family == Family::EBM) {
        space["interactions"] = mapping_entry("integer", integer_mapping(self, family));
    } else {
        auto [low, high] = bounds(self, family, "L1_regularization", parameter_label("L1_regularization").c_str());
        py::list layer_size = size_lists(self.attr("layer_size_config"), family, kLayerSizes);
        py::dict l1;
        l1["Type"] = "continuous";
        l1["Range"] = list_of({low, high});
        l1["Wrapper"] = glue::make_function("wrapper(x)", [](const Args& w) { return w["x"]; });
        space["l1_reg"] = l1;
        space["hidden_layer_sizes"] = mapping_entry("categorical", layer_size);
    }
    return space;
}

// ---- methods ------------------------------------------------------------------------

py::object init(const Args& a) {
    glue::keep_args(a, {"experiment", "DataSet", "platform"});
    return py::none();
}

// What the Register click holds of the register_panel call that made it.
ORVEX_STATE(RegisterRow, self, cap_out, tuned_params_all, model, trial_index, name_box, choice);

// The Register click: refit the chosen trial's parameter set and register it by name.
py::object register_m(const Args& c) {
    const RegisterRow row = glue::state<RegisterRow>(c);
    if (names_no_model(row.choice)) {
        notify(row.cap_out, "Please select a model to register", "warn");
        return py::none();
    }
    auto [name, index] = glue::control_values(row.name_box, row.trial_index);
    // A blank name is refused before the refit.
    if (std::string(py::str(name.attr("strip")())).empty()) {
        notify(row.cap_out, "Tuned model name: a name is needed", "warn");
        return py::none();
    }
    // The typed name is user text joined into markup: escaped once.
    const std::string shown = glue::html_escape(std::string(py::str(name)));
    notify(row.cap_out, "Registering '" + shown + "' ...", "info");
    const bool done = run_or_warn(row.cap_out, [&] {
        py::object params;
        try {
            params = row.tuned_params_all[index];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_LookupError)) throw;
            glue::raise_as(PyExc_LookupError, "No tuned parameter set under index " + std::string(py::str(index)));
        }
        py::object experiment = row.self.attr("experiment");
        py::object refit_model = experiment.attr("refit_tuned")(row.model, params);
        experiment.attr("register_model")(refit_model, py::arg("name") = name);
    });
    if (!done) return py::none();
    notify(row.cap_out, "Register '" + shown + "' Done", "info");
    return py::none();
}

py::object register_panel(const Args& a) {
    py::object self = a.self();
    py::object trial_index = form_input("BoundedIntText", "28%", py::arg("value") = a["initial_index"],
                                        py::arg("min") = 0, py::arg("max") = 1000,
                                        py::arg("description") = "Select Index:");
    py::object name_box = form_input("Text", "40%", py::arg("value") = self.attr("tuning_name"),
                                     py::arg("placeholder") = "Tuned model name",
                                     py::arg("description") = "Tuned model name:");
    RegisterRow row{.self = self,
                    .cap_out = a["cap_out"],
                    .tuned_params_all = a["tuned_params_all"],
                    .model = a["model"],
                    .trial_index = trial_index,
                    .name_box = name_box,
                    .choice = building_choice()};
    py::object handler = nested("register_panel", "register_m(b)", glue::state_object(row), register_m);
    py::object register_button = action_button("Register", "20%", handler);
    return glue::ui::row(list_of({trial_index, name_box, register_button}),
                         glue::ui::flex("row", py::arg("align_items") = "center",
                                        py::arg("justify_content") = "space-between", py::arg("width") = "98%"));
}

py::object tuning_basic_panel(const Args& a) {
    py::object self = a.self();
    py::object method_label = glue::html("Select Method:");
    py::object metrics_label = glue::html("Select Metric:");
    py::object iter_label = glue::html("No. of Trials:");
    // Each method shown in words, its value the experiment's key.
    py::list methods = list_of({py::make_tuple("Select Method", "Select Method"), py::make_tuple("TPE", "TPE"),
                                py::make_tuple("Random search", "Random_Search")});
    py::object tuning_method =
        form_input("Dropdown", "98%", py::arg("options") = methods, py::arg("value") = "Random_Search");
    py::list metrics = score_names(self);
    py::list options = list_of({py::str("Select Metrics")});
    for (py::handle k : metrics) options.append(k);
    // An empty scoring dict fails here, as taking the first of its keys does in Python.
    if (metrics.empty()) throw py::index_error("list index out of range");
    py::object tuning_metrics =
        form_input("Dropdown", "98%", py::arg("options") = options, py::arg("value") = metrics[0]);
    py::object tuning_iter = form_input("BoundedIntText", "98%", py::arg("value") = 10, py::arg("min") = 1,
                                        py::arg("max") = 50, py::arg("step") = 1);
    py::object hpo_labels = glue::ui::frame(list_of({method_label, metrics_label, iter_label}), column_layout("30%"));
    py::object hpo_inputs = glue::ui::frame(list_of({tuning_method, tuning_metrics, tuning_iter}), column_layout("70%"));
    py::object hpo_form = glue::ui::row(list_of({hpo_labels, hpo_inputs}), {.css_class = "inner-card"});
    py::object hpo_widget =
        glue::ui::column(list_of({py::str("<h4>HPO Schema:</h4>"), hpo_form}), py::str("48%"));
    return py::make_tuple(method_label, metrics_label, iter_label, tuning_method, tuning_metrics, tuning_iter, hpo_widget);
}

// What the RUN click holds of the tune_register_panel call that made it.
ORVEX_STATE(TuneRun, self, model, tuning_method, tuning_metrics, tuning_iter, tune_out, cap_out, register_widget_out,
            register_result_out, choice);

// The RUN click: build the search space, tune, show the leaderboard, rebuild the register row.
py::object tune_data_f(const Args& c) {
    const TuneRun run = glue::state<TuneRun>(c);
    run_or_warn(run.cap_out, [&] {
        if (names_no_model(run.choice)) {
            glue::clear_area(run.register_result_out);
            notify(run.cap_out, "Please select a model to tune", "warn");
            return;
        }
        const Family family = family_of_model(run.self, run.model);
        // The form says the model cannot be tuned, and its RUN is disabled.
        if (!tunable(family)) return;
        // A run replaces the register row's message of an earlier one.
        glue::clear_area(run.register_result_out);
        // The card's own fields are checked before the experiment is called, in the card's order.
        auto [iterations, method, metric] = glue::control_values(run.tuning_iter, run.tuning_method, run.tuning_metrics);
        if (eq(method, "Select Method")) throw py::value_error("Choose a search method");
        if (eq(metric, "Select Metrics")) throw py::value_error("Choose a metric");
        py::dict space = config_space_of(run.self, family);
        notify(run.cap_out, "Model Tuning ...", "info");
        run.self.attr("config_space") = space;
        auto [experiment, config_space] = glue::attrs(run.self, "experiment", "config_space");
        py::object result = experiment.attr("tune_all")(
            py::arg("model_name") = run.model, py::arg("tune_iteration") = iterations,
            py::arg("search_algorithm") = method, py::arg("config_space") = config_space,
            py::arg("scoring_metric") = metric);
        std::vector<py::object> items = unpack(result, 2);
        py::object df = items[0];
        run.self.attr("tuned_params_all") = items[1];
        show_ranking(
            run.tune_out, "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Leaderboard</h4>", [&] { return df; }, true);
        notify(run.cap_out, "Model Tuning Done", "info");
        // A leaderboard without rows has no first label: the row starts at 0.
        py::object index = df.attr("index");
        py::object initial = py::len(index) ? py::object(index[py::int_(0)]) : py::object(py::int_(0));
        const ChoiceScope scope(run.choice);
        py::object register_row = run.self.attr("register_panel")(
            run.register_result_out, run.self.attr("tuned_params_all"), initial, run.model);
        show_in(run.register_widget_out, {register_row});
    });
    return py::none();
}

py::object tune_register_panel(const Args& a) {
    py::object self = a.self();
    py::object model = a["model"];
    auto [tune_out, cap_out, register_widget_out, register_result_out] = output_areas<4>();
    py::object register_row = self.attr("register_panel")(register_result_out, py::dict(), 0, model);
    show_in(register_widget_out, {register_row});
    TuneRun run{.self = self,
                .model = model,
                .tuning_method = a["tuning_method"],
                .tuning_metrics = a["tuning_metrics"],
                .tuning_iter = a["tuning_iter"],
                .tune_out = tune_out,
                .cap_out = cap_out,
                .register_widget_out = register_widget_out,
                .register_result_out = register_result_out,
                .choice = building_choice()};
    py::object handler = nested("tune_register_panel", "tune_data_f(b)", glue::state_object(run), tune_data_f);
    py::object tune_button = action_button("RUN", "48%", handler);
    // A family without a search space has nothing to run.
    py::object custom = self.attr("experiment").attr("custom_model_dict");
    if (glue::contains(custom, model) && !tunable(family_of_model(self, model)))
        tune_button.attr("disabled") = true;
    py::object run_column =
        glue::ui::frame(list_of({shared::margin_top("20px"), tune_button}),
                        glue::ui::flex("column", py::arg("justify_content") = "space-between", py::arg("width") = "40%"));
    py::object run_area = area_showing(run_column);
    return py::make_tuple(tune_out, run_area, register_widget_out, register_result_out, cap_out);
}

py::object tune_setting_panel(const Args& a) {
    py::object self = a.self();
    py::object model = a["model"], hpo_widget = a["hpo_widget"];
    py::object out = glue::output_area();
    self.attr("tuning_name") = model + py::str("_tuned");
    if (eq(model, kNoModel)) return py::none();
    const Family family = family_of_model(self, model);
    py::object row_layout = glue::ui::flex("row", py::arg("justify_content") = "space-between", py::arg("width") = "100%");
    if (!tunable(family)) {
        // No search space for this family: the schema alone, and why.
        py::object row = glue::ui::frame(list_of({hpo_widget}), row_layout);
        show_in(out, {row, notification(kNotTunable, "warn")});
        return out;
    }
    // The family's form gives its box, its Max and Min boxes, then its size-list texts.
    py::dict space = family == Family::ReluDNN ? l1_space() : interactions_space();
    py::object tune_panel = G("ModelParameterPanel")(model, space).attr("tune_panel");
    std::vector<py::object> form;
    if (family == Family::GAMINet) {
        form = unpack(tune_panel(py::arg("model_sig") = 1), 5);
        glue::set_attrs(self, {{"model_up_config", form[1]},
                               {"model_down_config", form[2]},
                               {"subnet_main_config", form[3]},
                               {"subnet_interaction_config", form[4]}});
    } else if (family == Family::EBM) {
        form = unpack(tune_panel(), 3);
        glue::set_attrs(self, {{"model_up_config", form[1]}, {"model_down_config", form[2]}});
    } else {
        form = unpack(tune_panel(py::arg("model_sig") = 2), 4);
        glue::set_attrs(self,
                        {{"model_up_config", form[1]}, {"model_down_config", form[2]}, {"layer_size_config", form[3]}});
    }
    py::object tune_setting_panel = glue::ui::frame(list_of({hpo_widget, form[0]}), row_layout);
    show_in(out, {tune_setting_panel});
    return out;
}

// What the drop-down's binding holds.
ORVEX_STATE(TuneForm, self, tuning_panel_output, model_drop);

// The drop-down's binding: rebuild the whole form for the chosen model; "Select Model"
// empties the card of the last model's form, leaderboard and messages.
py::object display_content(const Args& c) {
    const TuneForm form = glue::state<TuneForm>(c);
    py::object model = c["model"];
    if (eq(model, kNoModel)) {
        glue::clear_area(form.tuning_panel_output);
        return py::none();
    }
    const ChoiceScope scope(form.model_drop);
    std::vector<py::object> basic = unpack(form.self.attr("tuning_basic_panel")(), 7);
    py::object tuning_method = basic[3], tuning_metrics = basic[4], tuning_iter = basic[5], hpo_widget = basic[6];
    py::object tune_setting_panel_output = form.self.attr("tune_setting_panel")(model, hpo_widget);
    std::vector<py::object> run =
        unpack(form.self.attr("tune_register_panel")(model, tuning_method, tuning_metrics, tuning_iter), 5);
    py::object tune_out = run[0], run_area = run[1], register_widget_out = run[2], register_result_out = run[3],
               cap_out = run[4];
    py::object tuning_all = glue::ui::frame(
        list_of({G("OxWidget").attr("divider")(), tune_setting_panel_output, run_area,
                 glue::ui::frame(list_of({tune_out, cap_out}), column_layout("50%")),
                 G("OxWidget").attr("divider")(), glue::html("<h4>Register Tuned model:</h4>"), register_widget_out,
                 register_result_out}),
        column_layout("100%"));
    show_in(form.tuning_panel_output, {tuning_all});
    return py::none();
}

py::object tune_all_panel(const Args& a) {
    py::object self = a.self();
    py::object tuning_panel_output = glue::output_area();
    TuneForm form{.self = self, .tuning_panel_output = tuning_panel_output, .model_drop = a["model_drop"]};
    py::object f = nested("tune_all_panel", "display_content(model)", glue::state_object(form), display_content);
    W("interactive")(f, py::arg("model") = a["model_drop"]);
    return tuning_panel_output;
}

py::object show(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    // 45% of the card beside its label: some 380 px of names in a 1400 px window.
    py::object model_drop = glue::described_dropdown(
        shared::model_options(self, kNoModel, "custom_model_dict"), py::str(kNoModel), 380, "Select Model:",
        py::arg("style") = glue::initial_style(), py::arg("layout") = glue::width_layout("45%"));
    py::object tune_panel_output = self.attr("tune_all_panel")(model_drop);
    const char* content_width = eq(self.attr("platform"), "colab") ? "50%" : "100%";
    py::object card = glue::ui::frame(list_of({model_drop, tune_panel_output}),
                                      {.layout = column_layout(content_width), .css_class = "card"});
    display(card);
    return py::none();
}

}  // namespace

void register_tuning_panel(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelTuningPanel", py::tuple(), kTuningPanelDoc);
    glue::def_method(cls,
                     "__init__(self, platform=None, experiment: orvex.workflow.experiment.Experiment=None, "
                     "DataSet: orvex.workflow.experiment.DataSet=None)",
                     init);
    glue::def_method(cls,
                     "register_panel(self, cap_out: Any, tuned_params_all: Any, initial_index: Any, model: Any)",
                     register_panel, kTuningRegisterDoc);
    glue::def_method(cls, "tuning_basic_panel(self)", tuning_basic_panel, kBasicPanelDoc);
    glue::def_method(cls,
                     "tune_register_panel(self, model: Any, tuning_method: Any, tuning_metrics: Any, "
                     "tuning_iter: Any)",
                     tune_register_panel, kTuneRegisterDoc);
    glue::def_method(cls, "tune_setting_panel(self, model: Any, hpo_widget: Any)", tune_setting_panel, kTuneSettingDoc);
    glue::def_method(cls, "tune_all_panel(self, model_drop: Any)", tune_all_panel, kTuneAllDoc);
    glue::def_method(cls, "show(self)", show, kTuningShowDoc);
}

}  // namespace orvex::estimator_board
