// ModelVersusBoard: two or three registered models chosen in three slots, compared in
// five tabs built behind a progress bar.
#include <string>

#include "glue/widget_parts.hpp"
#include "glue/html.hpp"
#include "glue/state.hpp"
#include "glue/ui.hpp"
#include "shared/experiment_reads.hpp"
#include "module.hpp"

namespace orvex::versus_board {

namespace {

using glue::truth;

// Prepares the board's attributes without running a comparison. The experiment is stored first
// because the numeric feature lookup that follows receives only the board. The model names are
// checked before the slots are stored, so a refused name never reaches model1, model2 or model3.
py::object init(const Args& a) {
    py::object self = a.self();
    py::object platform = a["platform"];
    glue::keep_args(a, {"experiment"});
    // Refused here under the argument's own name, not later as the comparison's "model".
    for (const char* arg : {"model1", "model2", "model3"}) glue::check_model_name(a[arg], arg);
    py::list numeric = shared::active_numeric_features(self);
    glue::set_attrs(self, {{"numer_feature_lis", numeric},
                           {"platform", platform},
                           {"space_style", py::str("space-between")},
                           {"model1", a["model1"]},
                           {"model2", a["model2"]},
                           {"model3", a["model3"]}});
    const bool colab = truth(glue::rich_compare(platform, py::str("colab"), Py_EQ));
    // views_row lays out two boxes of widget_size and a spacer of space_size. Colab gives 36 + 36
    // + 18 = 90% of the row and other platforms 45 + 45 + 1 = 91%, which leaves the rest for the
    // fixed 30px gap. Raising either width has to keep that room.
    glue::set_attrs(self, {{"widget_size", py::str(colab ? "36%" : "45%")},
                           {"space_size", py::str(colab ? "18%" : "1%")},
                           {"vi_label", py::str(colab ? "<h4>Variable Importance:</h4>"
                                                      : "<h4>Variable Importance:        </h4>")}});
    G("expand_colab_cell_height")(platform);
    return py::none();
}

// The slots with every repeat of a model emptied, and the models repeated.
struct Slots {
    // Each slot keeps its position, holding either its model or the kNoModel text.
    py::object m1, m2, m3;
    // Both lists are in slot order and name a model at most once; a model in repeated is also in
    // distinct.
    py::list distinct, repeated;
};

// Goes through the slots left to right, so the first slot naming a model keeps it. For "a", "b",
// "a" the slots become "a", "b", "Select Model", with distinct ["a", "b"] and repeated ["a"]. For
// "a", "a" and an empty slot, distinct has one entry and the callers refuse the choice.
Slots slots_of(py::object m1, py::object m2, py::object m3) {
    Slots s;
    // Pointers to the members let one loop write all three slots.
    py::object* slot[] = {&s.m1, &s.m2, &s.m3};
    py::object given[] = {m1, m2, m3};
    for (size_t i = 0; i < 3; ++i) {
        *slot[i] = given[i];
        // Empty slots are passed over before the repeat test; otherwise two of them would be
        // reported as a model chosen twice.
        if (eq(given[i], kNoModel)) continue;
        if (glue::contains(s.distinct, given[i])) {
            // Keeps a model chosen in all three slots from being listed twice.
            if (!glue::contains(s.repeated, given[i])) s.repeated.append(given[i]);
            *slot[i] = py::str(kNoModel);
        } else {
            s.distinct.append(given[i]);
        }
    }
    return s;
}

constexpr const char* kTooFew = "Choose at least two different models to compare";

// An accepted choice, run inside the entry's output area: the slots are stored before
// the pipeline lookup, the frame is displayed last. A model chosen in two slots is
// compared once, and the area says so above the frame.
void choose(py::object self, py::object all_out, const Slots& s) {
    // Needs at least two distinct models, which both callers check first. The area is cleared
    // before anything new is displayed, so a second run does not pile up under the first.
    glue::within(all_out, [&] {
        glue::clear_output();
        // With two distinct models in three slots at most one slot is empty, so m2 is filled
        // whenever m1 is not. For "Select Model", "a", "b" this picks "a".
        py::object first = eq(s.m1, kNoModel) ? s.m2 : s.m1;
        glue::set_attrs(self, {{"model1", s.m1}, {"model2", s.m2}, {"model3", s.m3}});
        // The feature list comes from this one model's pipeline and is stored for the whole board,
        // whichever models are compared with it.
        py::object features = shared::registered_pipeline(self, first).attr("get_feature_names")();
        // compare_all_panel reads reg_model_list from the board, so it must be stored before the
        // call at the end of this block.
        glue::set_attrs(self, {{"feature_lis", features}, {"reg_model_list", s.distinct}});
        if (py::len(s.repeated)) {
            std::string names;
            // A repeat takes two slots, so three slots can yield only one repeated model and the
            // singular wording below fits. Escaping keeps characters such as < or & in a model's
            // name from being read as markup.
            for (py::handle m : s.repeated)
                names += (names.empty() ? "" : ", ") + glue::html_escape(glue::str_text(m));
            glue::display(shared::notification(names + " is chosen in more than one slot and compared once", "info"));
        }
        // A run that refuses a model (its predictions, say) is the card's warning.
        shared::show_or_warn([&] { glue::display(self.attr("compare_all_panel")()); });
    });
}

// Each call reads the options anew and makes a separate widget, so the three slots change
// independently. Each starts on the first option.
py::object model_dropdown(py::handle self) {
    py::list options = shared::model_options(self, kNoModel);
    // 30% of the card's row in a 1400 px window.
    return glue::boxed_dropdown(options, options[0], 250, py::arg("style") = glue::initial_style(),
                          py::arg("layout") = glue::width_layout("30%"));
}

// What the Compare click holds: the board, its area and the three slots.
ORVEX_STATE(Picker, self, all_out, model1_drop, model2_drop, model3_drop);

// Builds the controls and an empty output area; no comparison runs until Compare is clicked. The
// click handler and the slot observers share that one area, which is how a changed choice can
// remove the earlier result.
py::object versus_board(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    py::object all_out = glue::output_area();
    py::object model1_drop = model_dropdown(self);
    py::object model2_drop = model_dropdown(self);
    py::object model3_drop = model_dropdown(self);
    // The fields are named in the order Picker declares them, as C++ designated initialisers
    // require.
    const Picker picker{.self = self,
                        .all_out = all_out,
                        .model1_drop = model1_drop,
                        .model2_drop = model2_drop,
                        .model3_drop = model3_drop};
    py::object model_compare_all =
        glue::make_closure("model_compare_all(b)", glue::state_object(picker), [](const Args& c) {
            const Picker picker = glue::state<Picker>(c);
            // The dropdowns are read at the click, so the handler sees the current choice and not
            // the one from when the board was built.
            Slots chosen =
                slots_of(picker.model1_drop.attr("value"), picker.model2_drop.attr("value"),
                         picker.model3_drop.attr("value"));
            // A refused choice leaves the stored slots and reg_model_list as the last accepted
            // choice set them.
            if (py::len(chosen.distinct) < 2) shared::notify(picker.all_out, kTooFew, "warn");
            else choose(picker.self, picker.all_out, chosen);
            return py::none();
        });
    // A frame shown under slots that no longer name its models goes as a slot changes.
    py::object forget_frame = glue::make_closure("forget_frame(change)", all_out, [](const Args& c) {
        glue::clear_area(c.state());
        return py::none();
    });
    // Observing only "value" matters: without a name, traitlets reports every trait, and a change
    // of layout or options would also clear the result.
    for (py::handle drop : {model1_drop, model2_drop, model3_drop})
        drop.attr("observe")(forget_frame, py::arg("names") = "value");
    py::object comp_button = glue::ui::action_button("Compare", "20%", model_compare_all);
    py::object model_widget =
        glue::ui::centred_row(list_of({model1_drop, model2_drop, model3_drop, margin_right("20px"), comp_button}));
    return glue::ui::column(list_of({model_widget, margin_top("10px"), all_out}), {.css_class = "card"});
}

// The same path as a Compare click, with the models given as arguments in place of dropdowns. An
// accepted choice overwrites the slots stored by the constructor, and the area is filled before
// the card is returned.
py::object compare_high_code_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    py::object all_out = glue::output_area();
    Slots chosen = slots_of(a["model1"], a["model2"], a["model3"]);
    if (py::len(chosen.distinct) < 2) shared::notify(all_out, kTooFew, "warn");
    else choose(self, all_out, chosen);
    return glue::ui::column(list_of({all_out}), {.css_class = "card"});
}

// The order here is the order of the tabs. Each text must also appear in kMethods below, or its
// tab is built from None.
const char* const kTabs[] = {"Accuracy", "Overfit", "Reliability", "Robustness", "Resilience"};

py::object compare_all_panel(const Args& a) {
    py::object self = a.self();
    py::list tab_names;
    for (const char* t : kTabs) tab_names.append(t);
    // The bar's length is the number of tabs, five at present, so it follows kTabs when a tab is
    // added.
    py::object bar = glue::progress_bar(py::len(tab_names), "Computing comparative statistics:",
                                        py::arg("style") = initial_style());
    // Shown ahead of the service and the tabs, so the progress line is on screen while they are
    // computed.
    const shared::ProgressLine line = shared::show_progress_line(bar, nullptr, "5px");

    // Passes the distinct models without placeholders. It must come before the tabs are built,
    // because computed() takes the service from the board.
    keep_service(self, self.attr("experiment"), self.attr("reg_model_list"));

    py::object select_checkup_board =
        glue::make_closure("select_checkup_board(panel_name)", self, [](const Args& c) -> py::object {
            py::handle board = c.state();
            py::object name = c["panel_name"];
            // The table is static and holds only C strings, so no Python object is kept alive past
            // the interpreter's end.
            static const std::pair<const char*, const char*> kMethods[] = {
                {"Accuracy", "accuracy_panel"},       {"Overfit", "overfit_panel"},
                {"Reliability", "reliability_panel"}, {"Robustness", "robustness_panel"},
                {"Resilience", "resilience_panel"}};
            // The method is looked up on the board by name, so a subclass or a patched attribute
            // is honoured. A name outside the table falls through to None.
            for (auto& [tab, method] : kMethods)
                if (eq(name, tab)) return board.attr(method)();
            return py::none();
        });
    // The panels are built here, behind the progress bar, and kept by tab name; switching tabs
    // later only looks one up.
    py::dict tabs = shared::build_tabs(line, bar, tab_names, [&](py::handle name) { return select_checkup_board(name); });

    py::object toggle_buttons = glue::tab_switch(tab_names);
    py::object show_tab = glue::make_closure("show_tab(toggle)", tabs, [](const Args& c) {
        py::handle tabs = c.state();
        // The toggle's value is the tab name and the key into the dict. Each switch wraps the
        // stored panel in a new frame without computing it again.
        py::object tab_frame =
            glue::ui::frame(list_of({py::object(tabs[c["toggle"]])}), {.css_class = "inner-padding"});
        glue::display(tab_frame);
        return py::none();
    });
    // The key "toggle" must match the parameter in show_tab's signature.
    py::object tab_view = interactive_output(show_tab, controls({{"toggle", toggle_buttons}}));
    return glue::ui::column(list_of({toggle_buttons, tab_view}));
}

}  // namespace

py::object views_row(py::handle board, py::object left, py::object right, bool fix_img) {
    // Both widths are percentages chosen in init for the platform, so the tabs' view rows share
    // the same proportions.
    auto [widget_size, space_size] = glue::attrs(board, "widget_size", "space_size");
    py::object space_layout = glue::spacer(space_size);
    py::object left_box = glue::ui::frame(list_of({left}), widget_size);
    py::object gap = margin_right("30px");
    py::object right_box = glue::ui::frame(list_of({right}), widget_size);
    // A null class name stands for no extra class.
    return glue::ui::row(list_of({left_box, gap, right_box, space_layout}),
                         {.layout = glue::layout(py::arg("justify_content") = "space-between"),
                          .css_class = fix_img ? "fix-img" : nullptr});
}

// Uses the three slots as stored, so an emptied slot is passed on as the text "Select Model". This
// differs from compare_all_panel, which passes only the distinct models.
py::object new_service(py::handle board) {
    auto [model1, model2, model3, experiment] = glue::attrs(board, "model1", "model2", "model3", "experiment");
    return keep_service(board, experiment, list_of({model1, model2, model3}));
}

// The board holds one service at a time, and the newest replaces the one before. Code that reads
// compare_api later, as computed() does, works on whichever was stored last.
py::object keep_service(py::handle board, py::handle experiment, py::handle models) {
    py::object api = G("CompareAPI")(py::arg("experiment") = experiment, py::arg("model") = models);
    board.attr("compare_api") = api;
    return api;
}

constexpr const char* kModelVersusBoardDoc = R"doc(The comparison board: two or three registered models side by side, one tab per diagnostic.

Each tab runs its comparison through a `CompareAPI` on the experiment.

Parameters
----------
experiment : Experiment or None, default None
    The experiment holding the models.
model1, model2, model3 : str, default ''
    The registered models' names ('' for none).
platform : str, default 'jupyter'
    'jupyter', or 'colab' (the cell's height is expanded to show the board).

Examples
--------
>>> import numpy as np, pandas as pd
>>> from sklearn.tree import DecisionTreeRegressor
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(300, 2)), columns=["a", "b"])
>>> frame["target"] = frame["a"] + np.where(frame["b"] > 0.7, rng.normal(scale=0.5, size=300), 0.0)
>>> exp = Experiment(DataSet(frame, "target"))
>>> train = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
>>> exp.register_model(DecisionTreeRegressor(max_depth=3, random_state=0).fit(*train), "tree")
>>> from orvex.dashboard.versus_board import ModelVersusBoard
>>> ui = ModelVersusBoard(exp, "tree").versus_board()  # displays the board
<IPython.core.display.HTML object>...
)doc";
constexpr const char* kVersus_compare_all_panel = R"doc(The tabs of every comparison, as one tab widget.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Tab
    The tabs.
)doc";
constexpr const char* kVersus_versus_board = R"doc(Build and display the board.

Returns
-------
widget : ipywidgets.VBox
    The board (also displayed).
)doc";
constexpr const char* kVersus_compare_high_code_panel = R"doc(The board's body for the chosen models: their names and the comparison tabs.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
model1, model2, model3 : str, default 'Select Model'
    The models chosen; 'Select Model' for none.

Returns
-------
widget : ipywidgets.Widget
    The body.
)doc";

// Parameter names in the signature strings are the keys the implementations read, so both must
// change together.
void register_versus_board(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelVersusBoard", py::tuple(), kModelVersusBoardDoc);
    glue::def_method(cls,
                     "__init__(self, experiment: orvex.workflow.experiment.Experiment=None, model1='', model2='', "
                     "model3='', platform='jupyter')",
                     init);
    // These calls fill the class whose methods kMethods looks up by name. The lookup happens when
    // the tabs are built, so a renamed tab method shows up only then and not on import.
    def_accuracy_and_overfit(cls);
    def_robustness(cls);
    def_reliability(cls);
    def_resilience(cls);
    glue::def_method(cls, "compare_all_panel(self)", compare_all_panel, kVersus_compare_all_panel);
    glue::def_method(cls, "versus_board(self)", versus_board, kVersus_versus_board);
    // The defaults repeat kNoModel's text and must stay equal to it. If they differed, slots_of
    // would take an omitted model for a real name and count it towards the two that are needed.
    glue::def_method(cls,
                     "compare_high_code_panel(self, model1='Select Model', model2='Select Model', "
                     "model3='Select Model')",
                     compare_high_code_panel, kVersus_compare_high_code_panel);
}

}  // namespace orvex::versus_board
