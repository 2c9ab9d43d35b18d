// ModelTrainingPanel: tick model families, edit their forms, train them through the
// experiment behind a progress bar, rank them and register one.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/form_text.hpp"
#include "glue/html.hpp"
#include "glue/state.hpp"
#include "shared/settings.hpp"
#include "glue/ui.hpp"
#include "board_docs.hpp"
#include "module.hpp"

namespace orvex::estimator_board {

namespace training_board {

using glue::list_of;
using glue::truth;

constexpr const char* kSelect = "Select Model";

using glue::eq;
using glue::width_layout;
using glue::W;

using glue::clear_output;
using glue::contains;
using glue::display;

using shared::notification;
using shared::notify;
// User text joined into a notification's markup.
std::string escaped(py::handle text) { return glue::html_escape(glue::str_text(text)); }

// The family's display name, as its tick box shows it.
std::string family_name(py::handle self, py::handle key) {
    py::object names = self.attr("model_name_list");
    if (contains(names, key)) return py::str(names[key]);
    return py::str(key);
}

// ---- parameter text -------------------------------------------------------------

// Feature names given by position ("0,2") or quoted ("\"a\", \"b\""); the first piece decides.
py::object feature_list(py::handle self, py::object text) {
    py::list out;
    if (eq(text, "")) return out;
    py::list pieces = text.attr("split")(",");
    py::object first = py::object(pieces[0]).attr("strip")();
    if (py::len(first) == 0) throw py::index_error("No feature before the first comma in " + glue::repr_text(text));
    if (eq(first[py::int_(0)], "\"")) {
        for (py::handle p : pieces) {
            std::string name = py::str(py::object(py::reinterpret_borrow<py::object>(p).attr("strip")()));
            if (name.size() < 2 || name.front() != '"' || name.back() != '"')
                throw py::value_error("Expected a feature name in double quotes, got " +
                                      glue::repr_text(py::str(name)));
            out.append(py::str(name.substr(1, name.size() - 2)));
        }
        return out;
    }
    // Positions need the names of the model the form trains.
    py::object names;
    if (glue::failure_of([&] {
            names = self.attr("experiment").attr("model_dict")[py::str("gaminet")][py::str("pipeline")].attr(
                "get_feature_names")();
        }))
        throw py::value_error("the experiment holds no GAMI-Net model whose feature names the positions refer to");
    const Py_ssize_t n = py::len(names);
    for (py::handle p : pieces) {
        py::object pos;
        if (glue::failure_of([&] { pos = py::int_(py::reinterpret_borrow<py::object>(p)); }))
            throw py::value_error("Expected feature positions or quoted feature names, got " + glue::repr_text(text));
        if (truth(glue::rich_compare(pos, py::int_(0), Py_LT)) || truth(glue::rich_compare(pos, py::int_(n), Py_GE)))
            throw py::index_error("Feature position " + glue::str_text(pos) + " is out of range; there are " +
                                  std::to_string(n) + " features");
        out.append(names[pos]);
    }
    return out;
}

// A bracketed list of integers ("[40, 40]", "[20, ]", "[40]").
py::object size_list(py::object text) {
    std::string s = py::str(text.attr("strip")());
    py::object sizes;
    if (!s.empty() && s.front() == '[') {
        try {
            sizes = glue::read_form_value(s, true);
        } catch (py::value_error&) {
        }
    }
    if (!sizes || !py::isinstance<py::list>(sizes))
        throw py::value_error("Expected a bracketed list of integers, got " + glue::repr_text(text));
    return sizes;
}

// Comma-separated numbers, as int() or float() reads them; empty pieces are skipped.
py::object number_list(py::object text, bool integers, const char* what) {
    py::list out;
    for (py::handle p : text.attr("split")(",")) {
        if (eq(p, "")) continue;
        auto number = [&] {
            py::object piece = py::reinterpret_borrow<py::object>(p);
            return integers ? py::object(py::int_(piece)) : py::object(py::float_(piece));
        };
        if (glue::failure_of([&] { out.append(number()); }))
            throw py::value_error(std::string("Expected comma-separated ") + what + ", got " + glue::repr_text(text));
    }
    return out;
}

// A JSON list of positive integers ("[40, 40]"), read by the module's json.
py::object layer_sizes(py::object text) {
    py::object sizes;
    bool ok = !glue::failure_of([&] { sizes = G("json").attr("loads")(text); }) && shared::is_size_list(sizes);
    if (!ok) throw py::value_error(glue::repr_text(text) + " is not a list of positive integers");
    return sizes;
}

// The configuration value of a parameter typed as text; None for other keys.
py::object param_render(py::handle self, py::object key, py::object value) {
    if (eq(key, "gaminet_mono_decreasing_list") || eq(key, "gaminet_mono_increasing_list"))
        return feature_list(self, value);
    if (eq(key, "gaminet_subnet_size_main_effect") || eq(key, "gaminet_subnet_size_interaction"))
        return size_list(value);
    if (eq(key, "gaminet_max_epochs")) return number_list(value, true, "integers");
    if (eq(key, "gaminet_learning_rates")) return number_list(value, false, "numbers");
    if (eq(key, "reludnn_hidden_layer_sizes")) return layer_sizes(value);
    return py::none();
}

// Model key -> the parameters whose text param_render converts.
py::dict other_params() {
    py::dict t;
    for (const char* k : {"glm", "gam", "tree", "ebm"}) t[k] = py::list();
    t["reludnn"] = list_of({py::str("hidden_layer_sizes")});
    py::list net;
    for (const char* p : {"mono_increasing_list", "mono_decreasing_list", "subnet_size_main_effect",
                          "subnet_size_interaction", "max_epochs", "learning_rates"})
        net.append(p);
    t["gaminet"] = net;
    return t;
}

// ---- constructor ------------------------------------------------------------------

py::object init(const Args& a) {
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
    const RegisterRow row = glue::state<RegisterRow>(c);
    shared::run_or_warn(row.cap_out, [&] {
        py::object name = row.model_choice.attr("value");
        if (eq(name, kSelect)) {
            notify(row.cap_out, "Please select a model to register", "warn");
            return;
        }
        py::object experiment = row.self.attr("experiment");
        if (contains(experiment.attr("registered_model_list"), name)) {
            notify(row.cap_out, "The model is already registered", "warn");
            return;
        }
        py::object pipeline = experiment.attr("custom_model_dict")[name][py::str("pipeline")];
        experiment.attr("register_model")(pipeline, py::arg("name") = name);
        notify(row.cap_out, "Register " + escaped(name) + " Done", "info");
        show_ranking(
            row.d_out, "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>",
            [&] { return experiment.attr("get_Regboard")(row.metric); }, false);
    });
    return py::none();
}

py::object register_panel(const Args& a) {
    py::object self = a.self();
    // Made anew after each run, so it lists the models trained so far. 55% of the register row
    // beside its label: some 500 px of names in a 1400 px window.
    py::object model_choice = glue::described_dropdown(
        shared::model_options(self, kSelect, "custom_model_dict"), py::str(kSelect), 500, "Model Name:",
        py::arg("style") = glue::initial_style(), py::arg("layout") = glue::width_layout("55%"));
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

// ---- the training run -------------------------------------------------------------

// What a RUN handler holds of the panel call that made it.
ORVEX_STATE(RunPanel, self, model_to_train, model_config_dict, model_tuning_name_dict, train_metrics, train_cap_out,
            prog_out, train_out_mute, train_leaderboard_out, reg_out, reg_cap_out, reg_leaderboard_out);

// {model key: {parameter name: value}} for every family of config_compare. A text that
// does not convert is refused naming the family and the field.
py::dict set_config(py::handle self, py::handle model_config_dict) {
    py::dict config;
    py::dict converted = other_params();
    for (auto family : py::dict(self.attr("config_compare"))) {
        py::object key = py::reinterpret_borrow<py::object>(family.first);
        // A family without converted parameters takes every value as it stands.
        py::object rendered = contains(converted, key) ? py::object(converted[key]) : py::list();
        py::dict values;
        config[key] = values;
        for (auto param : py::reinterpret_borrow<py::dict>(family.second)) {
            py::object name = py::reinterpret_borrow<py::object>(param.first);
            py::object value = model_config_dict[key][param.second].attr("value");
            if (contains(rendered, name)) {
                std::optional<std::string> error =
                    glue::failure_of([&] { value = param_render(self, key + py::str("_") + name, value); });
                if (error)
                    throw py::value_error(family_name(self, key) + ", " + std::string(py::str(param.second)) + ": " +
                                          *error);
            }
            values[name] = value;
        }
    }
    return config;
}

// Runs `step` with the mute area as the current output; the message of the Exception it
// raised, if any. The area would swallow any error in a kernel: an interrupt is raised
// again once the area is left (after `interrupted`), so Ctrl-C still stops the run.
std::optional<std::string> muted(py::handle mute, const std::function<void()>& step,
                                 const std::function<void()>& interrupted) {
    std::optional<std::string> error;
    std::optional<py::error_already_set> interrupt;
    glue::within(mute, [&] {
        try {
            error = glue::failure_of(step);
        } catch (py::error_already_set& e) {
            interrupt = std::move(e);
        }
    });
    if (interrupt) {
        interrupted();
        throw *interrupt;
    }
    return error;
}

// The families ticked for training, in model_lis order.
py::list ticked_families(const RunPanel& panel, const py::list& model_lis) {
    py::list ticked;
    for (py::handle key : model_lis)
        if (truth(panel.model_to_train[key][py::str("check")].attr("value"))) ticked.append(key);
    return ticked;
}

// {model key: name typed in its form}. A ticked family needs a name.
py::dict entered_names(const RunPanel& panel, const py::list& ticked) {
    py::dict names;
    for (auto item : py::dict(panel.model_tuning_name_dict)) names[item.first] = item.second.attr("value");
    for (py::handle key : ticked)
        if (!contains(names, key) || std::string(py::str(names[key].attr("strip")())).empty())
            throw py::value_error(family_name(panel.self, key) + ", Model name: a name is needed");
    return names;
}

py::object progress_bar(py::handle prog_out, size_t n) {
    py::object bar = glue::progress_bar(n, "", py::arg("style") = glue::initial_style());
    glue::with_class(bar, "progress-train");
    glue::within(prog_out, [&] { display(bar); });
    bar.attr("value") = 0;
    return bar;
}

// A model not trained: its position in model_lis, its name and why.
struct Untrained {
    size_t pos;
    std::string name, reason;
};

// The models of one run, each under a unique name, and what is not trained.
struct Plan {
    py::object custom;                                        // the experiment's custom_model_dict
    std::vector<std::pair<py::object, size_t>> to_train;      // (unique name, position in model_lis)
    std::vector<Untrained> not_trained;
};

// The name itself, else name_v2 ... name_v19, whichever custom does not hold yet.
py::object free_name(py::handle custom, py::object base) {
    auto taken = [&](py::handle name) { return contains(custom, name); };
    if (!taken(base)) return base;
    for (int n = 2; n <= 19; ++n) {
        py::object candidate = base + py::str("_v" + std::to_string(n));
        if (!taken(candidate)) return candidate;
    }
    return py::object();
}

// Unique names, all chosen and stored before the first model trains.
Plan plan_names(py::handle self, const py::list& model_lis, const py::dict& names, py::handle prepared) {
    Plan plan{self.attr("experiment").attr("custom_model_dict"), {}, {}};
    for (size_t i = 0; i < model_lis.size(); ++i) {
        py::object key = model_lis[i];
        if (!contains(prepared, key)) continue;
        // The name of the key's own form, not of the form at the same position.
        if (!contains(names, key)) throw py::value_error(family_name(self, key) + ", Model name: no name box");
        py::object base = names[key];
        py::object unique = free_name(plan.custom, base);
        if (!unique) {
            plan.not_trained.push_back(
                {i, glue::str_text(base), "the names " + glue::str_text(base) + " to " + glue::str_text(base) +
                                              "_v19 are all taken"});
            continue;
        }
        plan.custom[unique] = prepared[key];
        plan.to_train.emplace_back(unique, i);
    }
    return plan;
}

// Trains the planned models one by one, redrawing the leaderboard after each; the error
// of the last ranking, if it failed.
std::optional<std::string> train_each(const RunPanel& panel, py::handle experiment, Plan& plan, py::handle bar,
                                      size_t ticked) {
    std::optional<std::string> rank_error;
    for (size_t t = 0; t < plan.to_train.size(); ++t) {
        const auto& [name, pos] = plan.to_train[t];
        bar.attr("description") = py::str("Training {}:").format(name);
        // An interrupted run leaves none of its untrained models behind.
        auto untrained_from = [&](size_t first) {
            return [&, first] {
                for (size_t u = first; u < plan.to_train.size(); ++u)
                    plan.custom.attr("pop")(plan.to_train[u].first, py::none());
            };
        };
        if (auto error = muted(panel.train_out_mute, [&] { experiment.attr("singlerun")(name); }, untrained_from(t))) {
            // No untrained pipeline is left to register or tune.
            plan.custom.attr("pop")(name, py::none());
            plan.not_trained.push_back({pos, glue::str_text(name), *error});
        }
        py::object df;
        rank_error = muted(panel.train_out_mute,
                           [&] { df = experiment.attr("get_leaderboard")(panel.train_metrics.attr("value")); },
                           untrained_from(t + 1));
        if (rank_error) {
            // No table that misses the models trained since.
            glue::clear_area(panel.train_leaderboard_out);
        } else {
            show_ranking(panel.train_leaderboard_out,
                         "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>", [&] { return df; },
                         t + 1 == ticked, "No model is trained yet: the note below says why.");
        }
        bar.attr("value") = t + 1;
    }
    return rank_error;
}

// "Model Training Done", or what was not trained and why the leaderboard is stale.
// Each model not trained on a line of its own, with its reason.
void report(py::handle cap_out, std::vector<Untrained> not_trained, const std::optional<std::string>& rank_error) {
    std::string problems;
    std::stable_sort(not_trained.begin(), not_trained.end(),
                     [](const auto& x, const auto& y) { return x.pos < y.pos; });
    for (const Untrained& u : not_trained)
        problems += (problems.empty() ? "" : "<br>") + std::string("Not trained: ") + glue::html_escape(u.name) +
                    ": " + glue::html_escape(u.reason);
    if (rank_error)
        problems += (problems.empty() ? "" : "<br>") + std::string("Leaderboard not updated: ") +
                    glue::html_escape(*rank_error);
    if (problems.empty()) notify(cap_out, "Model Training Done", "info");
    else notify(cap_out, problems, "warn");
}

// Shows a new register row in reg_out. Its Register click also empties the run's caption
// area, as a run empties the row's: each action replaces the card's earlier messages.
void show_register_row(py::handle self, py::handle reg_out, py::handle reg_cap_out, py::handle reg_leaderboard_out,
                       py::handle train_metrics, py::handle train_cap_out) {
    py::object row = self.attr("register_panel")(reg_cap_out, reg_leaderboard_out, train_metrics.attr("value"));
    py::object clear_run_caption =
        glue::make_closure("clear_run_caption(b)", py::reinterpret_borrow<py::object>(train_cap_out),
                           [](const Args& c) -> py::object {
                               glue::clear_area(c.state());
                               return py::none();
                           });
    // The row's button, where the row is the board's own.
    py::object children = glue::attr_or_none(row, "children");
    if (!children.is_none() && py::len(children) == 2 && glue::has_attr(children[py::int_(1)], "on_click"))
        children[py::int_(1)].attr("on_click")(clear_run_caption);
    glue::within(reg_out, [&] {
        clear_output();
        display(row);
    });
}

void train_run(const RunPanel& panel) {
    glue::clear_area(panel.train_cap_out);
    glue::clear_area(panel.reg_cap_out);
    py::object experiment = panel.self.attr("experiment");
    py::list model_lis(panel.self.attr("model_lis"));
    py::list ticked = ticked_families(panel, model_lis);
    // Refusals come before any change: a ticked family needs a name, every text a value,
    // and a run a family to train.
    py::dict names = entered_names(panel, ticked);
    py::dict config = set_config(panel.self, panel.model_config_dict);
    if (ticked.empty()) throw py::value_error("Choose at least one model to train");
    experiment.attr("model_list") = ticked;
    py::object bar = progress_bar(panel.prog_out, ticked.size());
    experiment.attr("model_config") = experiment.attr("model_config_setting")(config);
    panel.self.attr("model_name_config") = names;
    Plan plan = plan_names(panel.self, model_lis, names, experiment.attr("model_prepare")());
    std::optional<std::string> rank_error = train_each(panel, experiment, plan, bar, ticked.size());
    report(panel.train_cap_out, plan.not_trained, rank_error);
    glue::clear_area(panel.prog_out);
    show_register_row(panel.self, panel.reg_out, panel.reg_cap_out, panel.reg_leaderboard_out, panel.train_metrics,
                      panel.train_cap_out);
}

py::object train_data_f(const Args& c) {
    const RunPanel panel = glue::state<RunPanel>(c);
    // A run that ends early leaves no bar behind.
    if (!shared::run_or_warn(panel.train_cap_out, [&] { train_run(panel); }))
        glue::clear_area(panel.prog_out);
    return py::none();
}

py::object train_register_panel(const Args& a) {
    py::object self = a.self();
    auto [train_leaderboard_out, reg_leaderboard_out, train_cap_out, prog_out, reg_out, reg_cap_out, train_out_mute] =
        output_areas<7>();
    py::list metrics = score_names(self);
    py::object train_metrics = form_input("Dropdown", "55%", py::arg("options") = metrics,
                                          py::arg("value") = metrics[0], py::arg("description") = "Rank Metric:");
    show_register_row(self, reg_out, reg_cap_out, reg_leaderboard_out, train_metrics, train_cap_out);
    RunPanel panel{.self = self,
                   .model_to_train = a["model_to_train"],
                   .model_config_dict = a["model_config_dict"],
                   .model_tuning_name_dict = a["model_tuning_name_dict"],
                   .train_metrics = train_metrics,
                   .train_cap_out = train_cap_out,
                   .prog_out = prog_out,
                   .train_out_mute = train_out_mute,
                   .train_leaderboard_out = train_leaderboard_out,
                   .reg_out = reg_out,
                   .reg_cap_out = reg_cap_out,
                   .reg_leaderboard_out = reg_leaderboard_out};
    py::object handler = glue::make_closure("train_data_f(b)", glue::state_object(panel), train_data_f);
    py::object train_button = action_button("RUN", "40%", handler);
    py::object run_row =
        glue::ui::row(list_of({train_metrics, train_button}),
                      glue::ui::flex("row", py::arg("align_items") = "center", py::arg("justify_content") = "space-between",
                                     py::arg("width") = "100%"));
    py::object run_area = area_showing(run_row);
    return py::make_tuple(run_area, reg_out, reg_cap_out, train_cap_out, train_leaderboard_out, reg_leaderboard_out,
                          prog_out);
}

// ---- model choice list ------------------------------------------------------------

// What the gear of one family holds.
ORVEX_STATE(Gear, self, key, config_output, model_dict);

// The gear of one family: shows its form in the shared area, or hides it when shown.
py::object gear_click(const Args& c) {
    const Gear gear = glue::state<Gear>(c);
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
        display(gear.model_dict[gear.key]);
    });
    return py::none();
}

py::object define_click(py::handle self, py::handle config_output, py::handle model_dict, py::handle key) {
    Gear gear{.self = py::reinterpret_borrow<py::object>(self),
              .key = py::reinterpret_borrow<py::object>(key),
              .config_output = py::reinterpret_borrow<py::object>(config_output),
              .model_dict = py::reinterpret_borrow<py::object>(model_dict)};
    return glue::make_closure("f(b)", glue::state_object(gear), gear_click);
}

// The rows: a tick box and a gear per family, in the order of the forms.
py::tuple add_model(py::handle self, py::object config_output, py::dict model_dict) {
    py::dict click_dict;
    self.attr("click_dict") = click_dict;
    for (auto item : model_dict) click_dict[item.first] = define_click(self, config_output, model_dict, item.first);
    py::dict model_to_train, model_box_lis;
    py::list rows;
    model_box_lis[py::int_(0)] = rows;
    for (auto item : model_dict) {
        py::handle key = item.first;
        py::dict record;
        model_to_train[key] = record;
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
    glue::set_attrs(self, {{"last_but", py::int_(0)}, {"config_compare", config_compare}});
    py::object config_output = glue::output_area();
    py::list families(self.attr("model_item").attr("items")());
    for (auto family : families) {
        py::dict labels;
        config_compare[family[py::int_(0)]] = labels;
        for (auto param : family[py::int_(1)].attr("items")()) {
            py::object label = param[py::int_(1)][py::int_(2)];
            if (truth(glue::rich_compare(label, py::str(""), Py_NE))) labels[param[py::int_(0)]] = label;
        }
    }
    for (auto family : families) {
        py::object key = family[py::int_(0)];
        py::object panel = G("ModelParameterPanel")(self.attr("model_name_list")[key], family[py::int_(1)]);
        parameter_model[key] = panel;
        py::object form = panel.attr("train_panel")();
        model_content_dict[key] = form[py::int_(0)];
        model_tuning_name_dict[key] = form[py::int_(1)];
        model_config_dict[key] = form[py::int_(2)];
    }
    py::tuple built = add_model(self, config_output, model_content_dict);
    py::object model_to_train = built[0], model_box_lis = built[1];
    config_output = built[2];
    py::object model_list = glue::ui::frame(
        model_box_lis[py::int_(0)],
        {.layout = glue::ui::flex("column", py::arg("align_items") = "center", py::arg("width") = "99%"),
         .css_class = "list"});
    return py::make_tuple(model_list, config_output, model_to_train, model_config_dict, model_tuning_name_dict);
}

// ---- the card ------------------------------------------------------------------------

py::object train_all_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    std::vector<py::object> box = glue::unpack(self.attr("train_box_panel")(), 5);
    py::object model_list = box[0], config_output = box[1];
    std::vector<py::object> run = glue::unpack(self.attr("train_register_panel")(box[2], box[3], box[4]), 7);
    py::object run_area = run[0], register_area = run[1], reg_cap_out = run[2], train_cap_out = run[3],
               train_leaderboard_out = run[4], reg_leaderboard_out = run[5], prog_out = run[6];
    py::object title = glue::html("<h4 style='margin: 10px 0px;'>Choose Model</h4>");
    py::object register_title = glue::html("<h4 style='margin-top: 0px;'>Register Trained Model</h4>");
    py::object left =
        glue::ui::frame(list_of({title, model_list, run_area}), glue::ui::flex("column", py::arg("width") = "50%"));
    py::object right = glue::ui::frame(list_of({config_output}),
                                       {.layout = glue::ui::flex("column", py::arg("width") = "48%"),
                                        .css_class = "fix-config-from-overflow"});
    const bool colab = eq(self.attr("platform"), "colab");
    py::object model_config =
        glue::ui::frame(list_of({left, right}), glue::ui::flex("row", py::arg("justify_content") = "space-between",
                                                               py::arg("width") = colab ? "80%" : "99%"));
    glue::with_class(register_area, colab ? "register-btn-colab" : "register-btn");
    py::list children = list_of({model_config, shared::margin_top("20px"), train_leaderboard_out, prog_out, train_cap_out,
                                 shared::margin_top("15px"), G("OxWidget").attr("divider")(), register_title,
                                 register_area, shared::margin_top("10px"), reg_cap_out, reg_leaderboard_out});
    return glue::ui::column(children, {.css_class = "card"});
}

}  // namespace training_board

void register_training_panel(py::module_& m) {
    using namespace training_board;
    py::object cls = glue::new_class(m, "ModelTrainingPanel", py::tuple(), kTrainingPanelDoc);
    glue::def_method(cls,
                     "__init__(self, platform=None, experiment=None, DataSet=None, model_lis=[], model_name_list=[], "
                     "model_item={})",
                     init);
    glue::def_method(cls, "register_panel(self, cap_out, d_out, metric)", register_panel, kTrainingRegisterDoc);
    glue::def_method(cls, "train_register_panel(self, model_to_train, model_config_dict, model_tuning_name_dict)",
                     train_register_panel, kTrainRegisterDoc);
    glue::def_method(cls, "train_box_panel(self)", train_box_panel, kTrainBoxDoc);
    glue::def_method(cls, "train_all_panel(self)", train_all_panel, kTrainAllDoc);
}

}  // namespace orvex::estimator_board
