// CheckupBoard: construction, the model entry card, the frame that builds the six tabs
// behind a progress row, and the tab switch.
#include <cmath>

#include "glue/widget_parts.hpp"
#include "glue/ui.hpp"
#include "shared/experiment_reads.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace ui = glue::ui;

// ---- helpers shared by the tab files ----------------------------------------------

py::object own_desk(py::handle board) {
    // A fresh desk is built per call from whatever experiment and model the board holds now, and
    // nothing is stored on the board. Two calls therefore give two unrelated desks, and results
    // kept on one are not on the other.
    auto [experiment, model] = glue::attrs(board, "experiment", "model");
    return G("CheckupDesk")(py::arg("experiment") = experiment, py::arg("model") = model);
}

// Builds a desk as own_desk does and also records it as the board's `checkup_desk`, replacing the
// one before. diagnose_all_panel calls it once per frame, so after another model is chosen the
// attribute refers to the latest frame's desk.
py::object new_desk(py::handle board) {
    py::object desk = own_desk(board);
    board.attr("checkup_desk") = desk;
    return desk;
}

namespace {

// The desk of the panels being built (borrowed: a PanelDesk holds it), null outside one.
PyObject* building_desk = nullptr;

}  // namespace

// The argument is moved into `desk_` before the body runs, so the body must read `desk_` and not
// the emptied `desk`. Saving the pointer found in `building_desk` lets scopes nest:
// performance_panel opens one inside the card's scope in diagnose_all_panel, and the outer desk
// returns when the inner scope ends. The object has to live as long as the pointer is in use,
// since `building_desk` itself holds no reference.
PanelDesk::PanelDesk(py::object desk) : desk_(std::move(desk)), previous_(building_desk) {
    building_desk = desk_.ptr();
}

// Puts back the desk of the enclosing scope, or null at the outermost. This also happens when a
// panel throws midway, so a failed build leaves no stale pointer behind. It relies on scopes
// ending in the reverse of the order they began, which named locals guarantee.
PanelDesk::~PanelDesk() { building_desk = previous_; }

// Inside a PanelDesk scope the board argument is not consulted: the scope's desk is returned, so
// panels built together share its results. Outside one, a new desk is made per call. The borrow
// takes a reference of its own, which lets the result outlive the scope.
py::object panel_desk(py::handle board) {
    if (building_desk) return py::reinterpret_borrow<py::object>(building_desk);
    return own_desk(board);
}

// Pairs the board with a desk for a view's callback. The desk is resolved here, while the panel is
// being built, because by the time a control changes the PanelDesk scope has ended and panel_desk
// would return a different, empty desk. Both members own references, so the callback can run long
// after the builder returned.
py::object panel_state(py::handle board) {
    return glue::state_object(Panel{.board = py::reinterpret_borrow<py::object>(board), .desk = panel_desk(board)});
}

bool model_is_regressor(py::handle holder) {
    py::object model = holder.attr("model");
    return shared::regressor_under(holder, model);
}

// Null means "no progress line", the form live_view expects, so the result can be passed straight
// to it. The threshold itself counts as large enough. The pointer is handed back uncopied and
// live_view keeps it in its callback, so `caption` should be a string literal or something equally
// long-lived.
const char* progress_caption(py::handle board, const char* caption) {
    return test_rows(board) >= shared::kProgressTestRows ? caption : nullptr;
}

// Counts the test indices of the pipeline registered for the holder's current model, so the holder
// needs its `model` set first.
int64_t test_rows(py::handle holder) {
    return glue::n_rows(shared::registered_pipeline(holder, holder.attr("model")).attr("te_idx"));
}

// Turns `impl` into a Python function tied to `state` and links it to the controls. The keys of
// `wired` must be the parameter names in `signature`, as those are the names `impl` reads:
// "residual(feature, dataset)" goes with the keys "feature" and "dataset". The wrapper takes over
// `impl` by move and copies the `progress` pointer, since both are needed after this function has
// returned.
py::object live_view(const char* method, const std::string& signature, py::handle state, glue::Impl impl,
                     py::dict wired, const char* progress) {
    // A refusal is the view's one warning in its own area, never a traceback in it.
    glue::Impl guarded = [impl = std::move(impl), progress](const Args& c) -> py::object {
        shared::show_or_warn([&] {
            if (progress)
                shared::behind_progress_line(progress, [&] { impl(c); });
            else
                impl(c);
        });
        // Whatever `impl` returned has been dropped by now, so a view has to display its content
        // itself; a widget merely returned from `impl` would not appear.
        return py::none();
    };
    // The state arrives as a borrowed handle; turning it into an object gives the nested function
    // a reference of its own, which keeps the state alive between control changes.
    py::object f = nested(method, signature, py::reinterpret_borrow<py::object>(state), std::move(guarded));
    return interactive_output(f, wired);
}

// Passing a py::list by value copies the reference, not the list, so the two appends change the
// caller's list too. Hand in a list made for this call, as the residual panels do. With a caption
// and a row as head and a gap of "5px", the column holds four items: caption, row, 5px margin,
// view.
py::object over_view(py::list head, const char* gap, py::object view, py::object layout) {
    head.append(margin_top(gap));
    head.append(view);
    return ui::column(head, std::move(layout));
}

// ---- construction ------------------------------------------------------------------

py::object init(const Args& a) {
    py::object self = a.self();
    py::object platform = a["platform"];
    // The name is checked before anything is put on the board, so a refusal raised here leaves the
    // object without half its attributes.
    glue::check_model_name(a["model"], "model");
    glue::keep_args(a, {"experiment", "model"});
    // Takes the board rather than the arguments, so it has to follow keep_args, which puts the
    // experiment and model there.
    py::list numeric = shared::active_numeric_features(self);
    glue::set_attrs(self, {{"numer_feature_lis", numeric}, {"platform", platform}});
    bool colab = eq(platform, "colab");
    // Both sizes are kept as CSS percentage text. Any platform other than exactly "colab" gets the
    // 45% and 1% pair, an unknown name included.
    glue::set_attrs(self,
                    {{"widget_size", py::str(colab ? "36%" : "45%")}, {"space_size", py::str(colab ? "18%" : "1%")}});
    G("expand_colab_cell_height")(platform);
    return py::none();
}

// ---- the entry card ----------------------------------------------------------------

namespace {

// The chosen model becomes the board's; its feature lists are kept and the frame shown.
py::object model_diagnose_all(const Args& c) {
    // The state is the board itself, because checkup_board passes `self` to live_view.
    py::object board = state_of(c);
    py::object model = c["model"];
    // On false the callback ends before the board's feature lists are touched, and no frame is
    // displayed. On success the board's model is already set, which the frame needs: own_desk
    // reads it from the board.
    if (!shared::choose_model(board, model)) return py::none();
    py::object pipeline = shared::registered_pipeline(board, model);
    py::object features = pipeline.attr("get_feature_names")();
    board.attr("feature_lis") = features;
    // The target keeps its own type in the list and is made text just for the "_predict" key. The
    // order matters to residual_panel, which takes item 0 as the first choice and item 1 as the
    // target's name. For a target "price" and features "a" and "b" the list is "price_predict",
    // "price", "a", "b".
    py::object target = pipeline.attr("target_name");
    // Column labels need not be text.
    py::list all = list_of({py::str(target) + py::str("_predict"), target});
    for (py::handle f : features) all.append(f);
    // Must be set before the frame is displayed below, since the residual view reads this list
    // while the tabs are being built.
    board.attr("all_feature_lis") = all;
    // A run that refuses the model (its predictions, say) is the card's warning, in place
    // of the progress row it leaves.
    shared::show_or_warn([&] { glue::display(board.attr("diagnose_all_panel")()); });
    return py::none();
}

}  // namespace

py::object checkup_board(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    // The first option serves as the initial value of the drop-down, so the list may not be empty.
    py::list options = shared::model_options(self, "Select Model");
    // 20% of a board's row in a 1400 px window: 234 px.
    py::object model_select = glue::boxed_dropdown(options, options[0], 230, py::arg("style") = initial_style(),
                                             py::arg("layout") = width_layout(py::str("20%")));
    // No progress caption is given here, as the frame shows a progress row of its own. The frame
    // is built inside this view's area, so choosing another model runs model_diagnose_all again
    // with the new name.
    py::object shown = live_view("checkup_board", "model_diagnose_all(model)", self, model_diagnose_all,
                                 controls({{"model", model_select}}));
    return ui::column(list_of({model_select, margin_top("10px"), glue::with_class(shown, "overflow-fix")}),
                      {.css_class = "card"});
}

// ---- the frame ---------------------------------------------------------------------

namespace {

// This order is the order of the buttons and of the names given to build_tabs. A new tab needs an
// entry here, one in builder_of, and a higher maximum for the progress bar in diagnose_all_panel,
// which is written out as 6.
const char* const TABS[] = {"Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"};

// The builder method of a tab name; nullptr for any other name.
const char* builder_of(py::handle name) {
    // The order of this table has no effect, since names are looked up by equality. The pointers
    // returned are string literals and stay valid for the whole run.
    static const std::pair<const char*, const char*> builders[] = {
        {"Accuracy", "performance_panel"}, {"Overfit", "overfit_panel"},         {"WeakSpot", "weakspot_panel"},
        {"Robustness", "robustness_panel"}, {"Reliability", "reliability_panel"}, {"Resilience", "resilience_panel"}};
    for (const auto& [tab, method] : builders)
        if (eq(name, tab)) return method;
    return nullptr;
}

}  // namespace

// Builds the tabs up front behind a progress row, then returns a switch over the finished widgets.
// The cost of the diagnostics run during building is thus paid once here, and changing tabs
// afterwards just displays what is already there.
py::object diagnose_all_panel(const Args& a) {
    py::object self = a.self();
    py::object bar = glue::progress_bar(6, "Diagnosing:", py::arg("value") = 0);
    const shared::ProgressLine line = shared::show_progress_line(bar, "no-margin");

    // The card's tabs all run on the frame's desk, and on it alone.
    const PanelDesk card_desk(new_desk(self));

    // One list feeds both build_tabs and the toggle buttons, so a button's value is also the key
    // under which its tab is found.
    py::list tab_names;
    for (const char* tab : TABS) tab_names.append(tab);
    // Builders are found by attribute on the board at run time, so the strings in builder_of must
    // match the names given in register_checkup_board; a mismatch compiles and fails when the tab
    // is built. A name without a builder yields None.
    py::object select_checkup_board = nested("diagnose_all_panel", "select_checkup_board(panel_name)", self,
                                             [](const Args& c) -> py::object {
                                                 const char* method = builder_of(c["panel_name"]);
                                                 if (!method) return py::none();
                                                 return state_of(c).attr(method)();
                                             });
    // Has to run while `card_desk` is in scope. For "Accuracy" the path is builder_of, then the
    // board's `performance_panel`, whose panel_desk call finds the card's desk; the tree it
    // returns becomes the entry for that name.
    py::dict tabs = shared::build_tabs(line, bar, tab_names, [&](py::handle name) { return select_checkup_board(name); });

    py::object toggle_buttons = glue::with_class(glue::tab_switch(tab_names), "narrow-tab");
    // The state of this view is the dict of built tabs, not the board, so state_of(c) is indexed
    // by the toggle's value.
    py::object tab_view = live_view(
        "diagnose_all_panel", "show_tab(toggle)", tabs,
        [](const Args& c) -> py::object {
            // A new frame is put around the same stored widget on each switch, so controls in a
            // tab keep their values when the user leaves it and comes back.
            glue::display(ui::frame(list_of({state_of(c)[c["toggle"]]}), {.css_class = "inner-padding"}));
            return py::none();
        },
        controls({{"toggle", toggle_buttons}}));
    return ui::column(list_of({toggle_buttons, tab_view}));
}

// ---- the class ---------------------------------------------------------------------

constexpr const char* kCheckupBoardDoc = R"doc(The diagnosis board: one tab per diagnostic of one registered model, run from its controls.

Tabs: accuracy, residual, weak regions, overfit regions, reliability, robustness and
resilience, each run through a `CheckupDesk` on the experiment.

Parameters
----------
experiment : Experiment or None, default None
    The experiment holding the model.
model : str, default ''
    The registered model's name.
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
>>> from orvex.dashboard.checkup_board import CheckupBoard
>>> board = CheckupBoard(exp, "tree")
>>> ui = board.checkup_board()                       # displays the board
<IPython.core.display.HTML object>...
)doc";
// The texts from here on are passed to def_method below, next to the signature they describe.
// Where one lists parameters, keep their names and order in step with that signature, as the
// compiler cannot compare the two.
constexpr const char* kCheckupBoard_resilience_panel = R"doc(The resilience tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_resilience_static_panel = R"doc(Run the resilience test with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
sample_feature : str
    The immutable feature, or 'None'.
show_feature : str
    The feature whose distribution is drawn.
alpha : Number
    The worst share.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_reliability_panel = R"doc(The reliability tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_reliability_static_panel = R"doc(Run the reliability test with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
alpha : Number
    The level's miscoverage.
threshold_ratio : Number
    The unreliable rows' factor of the mean uncertainty.
feature_name : str
    The feature of the marginal view.
bins : Int
    Its bins.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_robustness_panel = R"doc(The robustness tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_robustness_static_panel = R"doc(Run the robustness test with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature : str or list of str
    The perturbed features, or 'All Features'.
step : Number
    The noise step.
std_ : Number
    The worst share of the second view.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_weakspot_panel = R"doc(The weak-region tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_weakspot_static_panel = R"doc(Run the weak-region search with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature1 : str
    The first feature.
feature2 : str
    The second feature, or 'None' for one.
approach : str
    The method's label: 'Histogram slicing', 'Tree slicing' or 'Ensemble slicing'.
threshold : Number
    The `threshold_ratio`.
support : Int
    The `min_support`.
n_bins : Int
    Bins per feature.
use_test : bool
    Search the test rows.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_overfit_panel = R"doc(The overfit-region tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
// Unlike the weak-region search, this one takes no `use_test` and names two approaches rather than
// three.
constexpr const char* kCheckupBoard_overfit_static_panel = R"doc(Run the overfit-region search with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature1 : str
    The first feature.
feature2 : str
    The second feature, or 'None' for one.
approach : str
    The method's label: 'Histogram slicing', 'Tree slicing'.
threshold : Number
    The `threshold_ratio`.
support : Int
    The `min_support`.
n_bins : Int
    Bins per feature.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_residual_panel = R"doc(The residual tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_residual_static_panel = R"doc(Run the residual analysis with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature : str
    The variable the residuals are drawn against.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_performance_panel = R"doc(The accuracy tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kCheckupBoard_accuracy_static_panel = R"doc(Run the accuracy scores with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature : str
    The variable of the residual view beside them.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kCheckupBoard_diagnose_all_panel = R"doc(The tabs of every diagnostic, as one tab widget.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Tab
    The tabs.
)doc";
constexpr const char* kCheckupBoard_checkup_board = R"doc(Build and display the board.

Returns
-------
widget : ipywidgets.VBox
    The board (also displayed).
)doc";

// Creates the Python class, then attaches the methods one by one. Implementations read their
// arguments by name, so a parameter renamed in a signature string must be renamed in the code too:
// residual_static_panel looks up a["feature"]. The method names matter inside the module as well,
// since panels call each other through the Python object.
void register_checkup_board(py::module_& m) {
    py::object cls = glue::new_class(m, "CheckupBoard", py::tuple(), kCheckupBoardDoc);
    // The adjacent literals join into a single signature, so the space after the comma at the
    // break is part of it. The defaults given here are what init receives for omitted arguments,
    // such as '' for the model.
    glue::def_method(cls,
                     "__init__(self, experiment: orvex.workflow.experiment.Experiment=None, model='', "
                     "platform='jupyter')",
                     init);
    glue::def_method(cls, "resilience_panel(self)", resilience_panel, kCheckupBoard_resilience_panel);
    glue::def_method(cls, "resilience_static_panel(self, sample_feature, show_feature, alpha)",
                     resilience_static_panel, kCheckupBoard_resilience_static_panel);
    glue::def_method(cls, "reliability_panel(self)", reliability_panel, kCheckupBoard_reliability_panel);
    glue::def_method(cls, "reliability_static_panel(self, alpha, threshold_ratio, feature_name, bins)",
                     reliability_static_panel, kCheckupBoard_reliability_static_panel);
    glue::def_method(cls, "robustness_panel(self)", robustness_panel, kCheckupBoard_robustness_panel);
    glue::def_method(cls, "robustness_static_panel(self, feature, step, std_)", robustness_static_panel, kCheckupBoard_robustness_static_panel);
    glue::def_method(cls, "weakspot_panel(self)", weakspot_panel, kCheckupBoard_weakspot_panel);
    glue::def_method(cls,
                     "weakspot_static_panel(self, feature1, feature2, approach, threshold, support, n_bins, use_test)",
                     weakspot_static_panel, kCheckupBoard_weakspot_static_panel);
    glue::def_method(cls, "overfit_panel(self)", overfit_panel, kCheckupBoard_overfit_panel);
    glue::def_method(cls, "overfit_static_panel(self, feature1, feature2, approach, threshold, support, n_bins)",
                     overfit_static_panel, kCheckupBoard_overfit_static_panel);
    // This entry and the next are also called from C++: performance_panel and
    // accuracy_static_panel fetch them from the board by these names to fill the lower half of
    // their tab.
    glue::def_method(cls, "residual_panel(self)", residual_panel, kCheckupBoard_residual_panel);
    glue::def_method(cls, "residual_static_panel(self, feature)", residual_static_panel, kCheckupBoard_residual_static_panel);
    glue::def_method(cls, "performance_panel(self)", performance_panel, kCheckupBoard_performance_panel);
    glue::def_method(cls, "accuracy_static_panel(self, feature)", accuracy_static_panel, kCheckupBoard_accuracy_static_panel);
    // Called by name from model_diagnose_all once a model is chosen, after the feature lists have
    // been set.
    glue::def_method(cls, "diagnose_all_panel(self)", diagnose_all_panel, kCheckupBoard_diagnose_all_panel);
    glue::def_method(cls, "checkup_board(self)", checkup_board, kCheckupBoard_checkup_board);
}

}  // namespace orvex::checkup_board
