// ModelTrainingPanel: tick model families, edit their forms, train them through the
// experiment behind a progress bar, rank them and register one.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_docs.hpp"
#include "training_parts.hpp"

namespace orvex::estimator_board {

namespace training_board {

// User text joined into a notification's markup.
std::string escaped(py::handle text) { return glue::html_escape(glue::str_text(text)); }

// The name to show for a family, or the key itself when the names lack it. With {"ebm": "EBM"},
// "ebm" gives "EBM" and an unlisted "xyz" gives "xyz".
std::string family_name(py::handle self, py::handle key) {
    py::object names = self.attr("model_name_list");
    if (contains(names, key)) return py::str(names[key]);
    return py::str(key);
}

// ---- constructor ------------------------------------------------------------------

py::object init(const Args& a) {
    // Only the constructor's arguments are kept here. `last_but`, `config_compare` and
    // `click_dict` first appear when `train_box_panel` runs, so the gears' handlers depend on that
    // call.
    glue::keep_args(a, {"experiment", "DataSet", "model_lis", "model_name_list", "platform", "model_item"});
    // The gear's icon font comes with the notebook front end's widget manager: nothing is
    // fetched from another host.
    G("expand_colab_cell_height")(a["platform"]);
    return py::none();
}

// ---- register row ---------------------------------------------------------------

// What the Register click holds of the register_panel call that made it.
ORVEX_STATE(RegisterRow, self, cap_out, d_out, metric, model_choice);

// Registers the chosen trained model and shows the registered models.
py::object register_m(const Args& c) {
    // The state was filled by `register_panel`, so this click acts on the drop-down and areas of
    // its own row, even if another row has been built since.
    const RegisterRow row = glue::state<RegisterRow>(c);
    shared::run_or_warn(row.cap_out, [&] {
        // The choice is read at the click, not when the row was built.
        py::object name = row.model_choice.attr("value");
        // The placeholder has to be turned away before the lookup in `custom_model_dict`, where it
        // names no trained model. The return leaves only the lambda.
        if (eq(name, kSelect)) {
            notify(row.cap_out, "Please select a model to register", "warn");
            return;
        }
        py::object experiment = row.self.attr("experiment");
        // A name already registered stops here with a warning, so a second click on Register does
        // not call `register_model` again.
        if (contains(experiment.attr("registered_model_list"), name)) {
            notify(row.cap_out, "The model is already registered", "warn");
            return;
        }
        py::object pipeline = experiment.attr("custom_model_dict")[name][py::str("pipeline")];
        experiment.attr("register_model")(pipeline, py::arg("name") = name);
        // The message comes before the leaderboard is made, so it tells of the registration even
        // if making the table then fails.
        notify(row.cap_out, "Register " + escaped(name) + " Done", "info");
        // `get_Regboard` is called inside `show_ranking`, after the registration, so the new model
        // can be in the table. The lambda borrows `experiment` and `row` by reference, which works
        // because `show_ranking` calls it before returning.
        show_ranking(
            row.d_out, "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>",
            [&] { return experiment.attr("get_Regboard")(row.metric); }, false);
    });
    return py::none();
}

// Builds the row without registering anything: it gathers what the click will need in a
// `RegisterRow`, binds `register_m` to it and lays the drop-down beside the button. The drop-down
// starts at the placeholder, so a model has to be picked before Register does more than warn.
py::object register_panel(const Args& a) {
    py::object self = a.self();
    // Made anew after each run, so it lists the models trained so far. 55% of the register row
    // beside its label: some 500 px of names in a 1400 px window.
    py::object model_choice = glue::described_dropdown(
        shared::model_options(self, kSelect, "custom_model_dict"), py::str(kSelect), 500, "Model Name:",
        py::arg("style") = glue::initial_style(), py::arg("layout") = glue::width_layout("55%"));
    // The click comes after this call has returned, so the state holds owned objects rather than
    // the call's arguments. Holding the drop-down itself, not its value, is what lets the handler
    // see the latest choice.
    RegisterRow row{.self = self,
                    .cap_out = a["cap_out"],
                    .d_out = a["d_out"],
                    .metric = a["metric"],
                    .model_choice = model_choice};
    py::object handler = glue::make_closure("register_m(b)", glue::state_object(row), register_m);
    py::object register_button = action_button("Register", "40%", handler);
    return glue::ui::row(list_of({model_choice, register_button}),
                         glue::layout(py::arg("align_items") = "center", py::arg("justify_content") = "space-between",
                                      py::arg("width") = "100%"));
}

// ---- model choice list ------------------------------------------------------------

// What the gear of one family holds.
ORVEX_STATE(Gear, self, key, config_output, model_dict);

// The gear of one family: shows its form in the shared area, or hides it when shown.
py::object gear_click(const Args& c) {
    const Gear gear = glue::state<Gear>(c);
    // `last_but` is the key of the family whose form is open, or 0 for none. Starting from 0, a
    // click on "ebm" stores "ebm" and shows its form, a click on another gear switches to that
    // form, and a second click on the same gear sets 0 and empties the area.
    if (eq(gear.self.attr("last_but"), gear.key)) {
        glue::within(gear.config_output, [&] {
            gear.self.attr("last_but") = 0;
            clear_output();
        });
        return py::none();
    }
    gear.self.attr("last_but") = gear.key;
    glue::within(gear.config_output, [&] {
        clear_output();
        // The form was built once by `train_box_panel` and is only displayed again here, so values
        // edited earlier survive closing it or switching to another family.
        display(gear.model_dict[gear.key]);
    });
    return py::none();
}

py::object define_click(py::handle self, py::handle config_output, py::handle model_dict, py::handle key) {
    // The parameters are borrowed handles that own nothing, so each is turned into an owning
    // object; the closure outlives this call and must keep them alive itself.
    Gear gear{.self = py::reinterpret_borrow<py::object>(self),
              .key = py::reinterpret_borrow<py::object>(key),
              .config_output = py::reinterpret_borrow<py::object>(config_output),
              .model_dict = py::reinterpret_borrow<py::object>(model_dict)};
    return glue::make_closure("f(b)", glue::state_object(gear), gear_click);
}

// The rows: a tick box and a gear per family, in the order of the forms.
py::tuple add_model(py::handle self, py::object config_output, py::dict model_dict) {
    py::dict click_dict;
    // The dict is put on the board while still empty. Both names refer to the same Python dict, so
    // the handlers added next are visible through `self`.
    self.attr("click_dict") = click_dict;
    // Each family gets its own handler, made before any row because the rows look theirs up by
    // key. They all share one output area, which is why at most one form shows at a time.
    for (auto item : model_dict) click_dict[item.first] = define_click(self, config_output, model_dict, item.first);
    py::dict model_to_train, model_box_lis;
    py::list rows;
    // Stored while empty: the boxes appended in the loop below reach it through the shared list.
    // The integer 0 is just the key under which `train_box_panel` takes the list back.
    model_box_lis[py::int_(0)] = rows;
    for (auto item : model_dict) {
        py::handle key = item.first;
        py::dict record;
        model_to_train[key] = record;
        // Every family starts unticked. Its name is looked up directly, so each key of
        // `model_item` must also be in `model_name_list`, or this raises.
        record["check"] = W("Checkbox")(py::arg("value") = false,
                                        py::arg("description") = self.attr("model_name_list")[key],
                                        py::arg("indent") = false, py::arg("layout") = width_layout("100%"));
        // The gear of Font Awesome's "fa-cog"; ipywidgets 8 adds the "fa-" itself.
        py::object gear = glue::ui::control(
            "Button", "", {.layout = glue::layout(py::arg("width") = "35px", py::arg("height") = "25px"), .css_class = "obtn"},
            py::arg("button_style") = "danger", py::arg("icon") = "cog");
        record["button"] = gear;
        gear.attr("on_click")(self.attr("click_dict")[key]);
        py::object box = glue::ui::row(
            list_of({record["check"], gear}),
            {.layout = glue::ui::flex("row", py::arg("align_items") = "center", py::arg("width") = "100%"),
             .css_class = "list-item"});
        record["box"] = box;
        rows.append(box);
    }
    return py::make_tuple(model_to_train, model_box_lis, config_output);
}

py::object train_box_panel(const Args& a) {
    py::object self = a.self();
    py::dict model_tuning_name_dict, model_config_dict, model_content_dict, parameter_model;
    py::dict config_compare;
    // Resetting `last_but` goes with the new, empty output area made next: no form is open in it.
    // A key left from an earlier card would make the first click on that gear clear the area
    // instead of showing the form.
    glue::set_attrs(self, {{"last_but", py::int_(0)}, {"config_compare", config_compare}});
    py::object config_output = glue::output_area();
    py::list families(self.attr("model_item").attr("items")());
    for (auto family : families) {
        py::dict labels;
        // Maps each parameter key to the label of its input, because the form's inputs are keyed
        // by label. An entry "depth" labelled "Depth" under "ebm" gives
        // config_compare["ebm"]["depth"] = "Depth".
        config_compare[family[py::int_(0)]] = labels;
        for (auto param : family[py::int_(1)].attr("items")()) {
            py::object label = param[py::int_(1)][py::int_(2)];
            // The same test as in `train_panel`, so that this map names only the entries that have
            // an input. The two must change together.
            if (truth(glue::rich_compare(label, py::str(""), Py_NE))) labels[param[py::int_(0)]] = label;
        }
    }
    for (auto family : families) {
        py::object key = family[py::int_(0)];
        py::object panel = G("ModelParameterPanel")(self.attr("model_name_list")[key], family[py::int_(1)]);
        parameter_model[key] = panel;
        // The three parts go into separate dicts under one family key: the box for the gear to
        // show, the name input, and the inputs by label.
        py::object form = panel.attr("train_panel")();
        model_content_dict[key] = form[py::int_(0)];
        model_tuning_name_dict[key] = form[py::int_(1)];
        model_config_dict[key] = form[py::int_(2)];
    }
    // The dict of forms was filled in the order of `model_item`, and that order becomes the order
    // of the rows.
    py::tuple built = add_model(self, config_output, model_content_dict);
    py::object model_to_train = built[0], model_box_lis = built[1];
    config_output = built[2];
    py::object model_list = glue::ui::frame(
        model_box_lis[py::int_(0)],
        {.layout = glue::ui::flex("column", py::arg("align_items") = "center", py::arg("width") = "99%"),
         .css_class = "list"});
    // `train_all_panel` lays out the first two parts and hands the last three to
    // `train_register_panel`, both by position.
    return py::make_tuple(model_list, config_output, model_to_train, model_config_dict, model_tuning_name_dict);
}

// ---- the card ------------------------------------------------------------------------

py::object train_all_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    // Called through the object, so an override in a Python subclass is used. Exactly five parts
    // are expected here, and seven from the next call.
    std::vector<py::object> box = glue::unpack(self.attr("train_box_panel")(), 5);
    py::object model_list = box[0], config_output = box[1];
    // Has to follow `train_box_panel`, since RUN works on the tick boxes and inputs that call
    // made.
    std::vector<py::object> run = glue::unpack(self.attr("train_register_panel")(box[2], box[3], box[4]), 7);
    py::object run_area = run[0], register_area = run[1], reg_cap_out = run[2], train_cap_out = run[3],
               train_leaderboard_out = run[4], reg_leaderboard_out = run[5], prog_out = run[6];
    py::object title = glue::html("<h4 style='margin: 10px 0px;'>Choose Model</h4>");
    py::object register_title = glue::html("<h4 style='margin-top: 0px;'>Register Trained Model</h4>");
    py::object left =
        glue::ui::frame(list_of({title, model_list, run_area}), glue::ui::flex("column", py::arg("width") = "50%"));
    // The forms' shared area fills the right half; it stays empty until a gear is clicked.
    py::object right = glue::ui::frame(list_of({config_output}),
                                       {.layout = glue::ui::flex("column", py::arg("width") = "48%"),
                                        .css_class = "fix-config-from-overflow"});
    const bool colab = eq(self.attr("platform"), "colab");
    py::object model_config =
        glue::ui::frame(list_of({left, right}), glue::ui::flex("row", py::arg("justify_content") = "space-between",
                                                               py::arg("width") = colab ? "80%" : "99%"));
    // The class is added to the area itself, so the result can be ignored and the area placed
    // below as it is.
    glue::with_class(register_area, colab ? "register-btn-colab" : "register-btn");
    // The areas take their places now and are filled by later clicks, so this list alone fixes
    // what appears where: the training ranking, progress and run messages above the divider, the
    // register row with its messages and ranking below it.
    py::list children = list_of({model_config, shared::margin_top("20px"), train_leaderboard_out, prog_out, train_cap_out,
                                 shared::margin_top("15px"), G("OxWidget").attr("divider")(), register_title,
                                 register_area, shared::margin_top("10px"), reg_cap_out, reg_leaderboard_out});
    return glue::ui::column(children, {.css_class = "card"});
}

}  // namespace training_board

void register_training_panel(py::module_& m) {
    using namespace training_board;
    py::object cls = glue::new_class(m, "ModelTrainingPanel", py::tuple(), kTrainingPanelDoc);
    // The last three parameters are filled by position from `training_forms()`, so their order in
    // this text matters to callers.
    glue::def_method(cls,
                     "__init__(self, platform=None, experiment: orvex.workflow.experiment.Experiment=None, "
                     "DataSet: orvex.workflow.experiment.DataSet=None, model_lis: Sequence[str]=[], "
                     "model_name_list: Any=[], "
                     "model_item: Any={})",
                     init);
    glue::def_method(cls,
                     "register_panel(self, cap_out: Any, d_out: Any, metric)",
                     register_panel, kTrainingRegisterDoc);
    glue::def_method(cls,
                     "train_register_panel(self, model_to_train: Any, model_config_dict: Any, "
                     "model_tuning_name_dict: Any)",
                     train_register_panel, kTrainRegisterDoc);
    glue::def_method(cls, "train_box_panel(self)", train_box_panel, kTrainBoxDoc);
    glue::def_method(cls, "train_all_panel(self)", train_all_panel, kTrainAllDoc);
}

}  // namespace orvex::estimator_board
