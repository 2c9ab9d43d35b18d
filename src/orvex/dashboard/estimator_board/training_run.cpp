// ModelTrainingPanel's run: the forms' texts read as parameters, the ticked families trained
// through the experiment behind a progress bar, ranked, and what was not trained reported.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_docs.hpp"
#include "shared/family.hpp"
#include "training_parts.hpp"

namespace orvex::estimator_board::training_board {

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

// A model not trained: its position in model_lis, its name and why; for a family refused
// for missing values, its prepared entry, which the offer to fill them trains.
struct Untrained {
    size_t pos;
    std::string name, reason;
    py::object entry{};
};

// True for a family refused because the training rows miss values.
bool refused_for_missing(const std::string& reason) {
    return reason.find(shared::kMissingRefusal) != std::string::npos;
}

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

// Why a model has no name to train under.
std::string names_taken(py::handle base) {
    return "the names " + glue::str_text(base) + " to " + glue::str_text(base) + "_v19 are all taken";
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
            plan.not_trained.push_back({i, glue::str_text(base), names_taken(base)});
            continue;
        }
        plan.custom[unique] = prepared[key];
        plan.to_train.emplace_back(unique, i);
    }
    return plan;
}

// The leaderboard redrawn in its area, its first row highlighted when asked; the error of
// the ranking, if it failed.
std::optional<std::string> rank(const RunPanel& panel, py::handle experiment, bool highlight,
                                const std::function<void()>& interrupted) {
    py::object df;
    std::optional<std::string> error = muted(
        panel.train_out_mute, [&] { df = experiment.attr("get_leaderboard")(panel.train_metrics.attr("value")); },
        interrupted);
    if (error) {
        // No table that misses the models trained since; the experiment's keyword is no word of the board's.
        glue::clear_area(panel.train_leaderboard_out);
        error = shared::without_impute_hint(*error);
    } else {
        show_ranking(panel.train_leaderboard_out, "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>",
                     [&] { return df; }, highlight, "No model is trained yet: the note below says why.");
    }
    return error;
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
            // No untrained pipeline is left to register or tune; the offer to fill missing
            // values keeps it.
            py::object entry = plan.custom.attr("pop")(name, py::none());
            plan.not_trained.push_back({pos, glue::str_text(name), *error});
            if (refused_for_missing(*error)) plan.not_trained.back().entry = entry;
        }
        rank_error = rank(panel, experiment, t + 1 == ticked, untrained_from(t + 1));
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
                    ": " + glue::html_escape(shared::without_impute_hint(u.reason));
    // Which families would take the rows a family refused for their missing values.
    if (std::any_of(not_trained.begin(), not_trained.end(),
                    [](const Untrained& u) { return refused_for_missing(u.reason); }))
        problems += "<br>" + glue::html_escape(shared::missing_takers_sentence());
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

// ---- the offer to fill missing values ----------------------------------------------

// What a button that fills a refused model's missing values holds: the run that refused it
// (its handler's state), the model's name and prepared entry, and the box of offers.
ORVEX_STATE(ImputeOffer, run, name, entry, offers);

// The refused model trained with its missing values filled from the training rows, under
// its name and " (imputed)", and ranked with the others on the test rows; what came of it
// is told under the offers, whose box the button leaves.
void impute_run(const ImputeOffer& offer, const RunPanel& panel, py::handle button) {
    glue::clear_area(panel.reg_cap_out);
    py::object experiment = panel.self.attr("experiment");
    py::object custom = experiment.attr("custom_model_dict");
    py::object base = offer.name + py::str(" (imputed)");
    py::object name = free_name(custom, base);
    std::string outcome = "Not trained: " + glue::html_escape(glue::str_text(base)) + ": " +
                          glue::html_escape(names_taken(base));
    bool trained = false;
    std::optional<std::string> rank_error;
    if (name) {
        custom[name] = offer.entry;  // its untrained pipeline, which singlerun replaces by the filling one
        auto untrained = [&] {
            custom.attr("pop")(name, py::none());
            button.attr("disabled") = false;
        };
        auto train = [&] { experiment.attr("singlerun")(name, py::arg("impute_missing") = true); };
        if (auto error = muted(panel.train_out_mute, train, untrained)) {
            custom.attr("pop")(name, py::none());
            outcome = "Not trained: " + glue::html_escape(glue::str_text(name)) + ": " + glue::html_escape(*error);
        } else {
            trained = true;
            outcome = "Trained " + glue::html_escape(glue::str_text(name)) +
                      ": its missing values filled from the training rows (medians; most frequent levels of "
                      "categorical columns)";
        }
        rank_error = rank(panel, experiment, true, [] {});
        if (rank_error) outcome += "<br>Leaderboard not updated: " + glue::html_escape(*rank_error);
    }
    py::list left;
    for (py::handle b : offer.offers.attr("children"))
        if (!b.is(button)) left.append(b);
    offer.offers.attr("children") = py::tuple(left);
    glue::within(panel.train_cap_out,
                 [&] { display(notification(outcome, trained && !rank_error ? "info" : "warn")); });
    show_register_row(panel.self, panel.reg_out, panel.reg_cap_out, panel.reg_leaderboard_out, panel.train_metrics,
                      panel.train_cap_out);
}

py::object impute_f(const Args& c) {
    const ImputeOffer offer = glue::state<ImputeOffer>(c);
    py::object button = c["b"];
    if (truth(button.attr("disabled"))) return py::none();  // a click queued behind the one that took it
    button.attr("disabled") = true;
    const RunPanel panel = glue::state_of<RunPanel>(offer.run);
    shared::run_or_warn(panel.train_cap_out, [&] { impute_run(offer, panel, button); });
    return py::none();
}

// Under the refusals, a button per model refused for missing values, in model_lis order.
void offer_imputation(py::handle run, const RunPanel& panel, std::vector<Untrained> not_trained) {
    std::stable_sort(not_trained.begin(), not_trained.end(),
                     [](const auto& x, const auto& y) { return x.pos < y.pos; });
    py::list buttons;
    py::object offers = glue::ui::column(py::list());
    for (const Untrained& u : not_trained) {
        if (!u.entry || u.entry.is_none()) continue;
        ImputeOffer offer{.run = py::reinterpret_borrow<py::object>(run), .name = py::str(u.name), .entry = u.entry,
                          .offers = offers};
        py::object handler = glue::make_closure("impute_f(b)", glue::state_object(offer), impute_f);
        buttons.append(action_button(("Train " + u.name + " with missing values filled").c_str(), "auto", handler));
    }
    if (buttons.empty()) return;
    offers.attr("children") = py::tuple(buttons);
    glue::within(panel.train_cap_out, [&] { display(offers); });
}

void train_run(const RunPanel& panel, py::handle run) {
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
    offer_imputation(run, panel, plan.not_trained);
    glue::clear_area(panel.prog_out);
    show_register_row(panel.self, panel.reg_out, panel.reg_cap_out, panel.reg_leaderboard_out, panel.train_metrics,
                      panel.train_cap_out);
}

py::object train_data_f(const Args& c) {
    const RunPanel panel = glue::state<RunPanel>(c);
    // A run that ends early leaves no bar behind.
    if (!shared::run_or_warn(panel.train_cap_out, [&] { train_run(panel, c.state()); }))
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

}  // namespace orvex::estimator_board::training_board
