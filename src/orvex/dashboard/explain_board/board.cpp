// ExplainBoard: construction, the model entry card, and the frame that builds every tab
// of the chosen model behind a progress row, with the tab switch.
#include <algorithm>
#include <span>

#include "glue/widget_parts.hpp"
#include "glue/state.hpp"
#include "glue/ui.hpp"
#include "shared/experiment_reads.hpp"
#include "module.hpp"

namespace orvex::explain_board {

// ---- helpers shared by the tab files ----------------------------------------------

py::object pipeline(py::handle board) {
    // The model name is read from the board at each call and not cached, so every helper built on
    // this one follows whatever `model` the board holds at that moment.
    return shared::registered_pipeline(board, board.attr("model"));
}

namespace {

// The family is judged from the estimator inside the pipeline. It takes a pipeline and not a
// board, so that the entry card can test models that are not the board's current one.
Family pipeline_family(py::handle pipeline) { return shared::family_of(pipeline.attr("estimator")); }

}  // namespace

// The family of the board's current model; the pipeline is looked up anew on each call, so keep
// the result in a local when it is needed more than once, as ravivedir_all_panel does.
Family model_family(py::handle board) { return pipeline_family(pipeline(board)); }

// Works only for an estimator that has `coef_`; for another one the attribute read raises, so the
// caller has to know the family first.
bool all_coefficients_zero(py::handle board) {
    glue::F64Array coef = glue::as_f64(pipeline(board).attr("estimator").attr("coef_"));
    // The span does not own its numbers, so the array stays in the named local `coef` until the
    // scan is over; taking the span of a temporary would leave it dangling.
    std::span<const double> values = glue::span_of(coef);
    // The comparison is exact, with no tolerance: 0.0 and -0.0 count as zero, while 1e-12 or NaN
    // makes the answer false. An empty coefficient array gives true.
    return std::all_of(values.begin(), values.end(), [](double c) { return c == 0.0; });
}

// Returns a widget and displays nothing itself; the caller places it where the charts would have
// gone.
py::object zero_coefficients_notice() { return frame(list_of({py::str("All coefficients equal to zero")})); }

// Makes a desk for the board's present experiment and model and stores it as `explain_desk`,
// replacing the one of an earlier model. The desk is given the model at construction, so a new one
// is needed after each change of model.
py::object new_desk(py::handle board) {
    auto [experiment, model] = glue::attrs(board, "experiment", "model");
    py::object desk = G("ExplainDesk")(py::arg("experiment") = experiment, py::arg("model") = model);
    board.attr("explain_desk") = desk;
    return desk;
}

// Stacks head, a 10px spacer and body in one column. The spacer is added even when a list is
// empty: one head widget and one body widget give three items, and two empty lists still give one.
py::object gapped(py::list head, py::list body, py::object layout, const char* css) {
    py::list items;  // a new list: the caller's head stays as it was
    for (py::handle w : head) items.append(w);
    items.append(shared::margin_top("10px"));
    for (py::handle w : body) items.append(w);
    return column(items, {.layout = std::move(layout), .css_class = css});
}

// Despite its name, `space_layout` is placed as the last child of the row, after `right`, while
// `layout` is the row's own layout. The 30px margin stands between left and right only.
py::object side_by_side(py::object left, py::object right, py::object space_layout, py::object layout) {
    return row(list_of({left, shared::margin_right("30px"), right, space_layout}), std::move(layout));
}

// Puts the controls above the output of `f`. The keys of `wired` must be the parameter names in
// the signature of `f`, as "toggle" is for show_tab(toggle) and "model" for
// model_ravivedir_all(model).
py::object live_view(py::object controls, py::handle f, py::dict wired, py::object layout, const char* css) {
    return gapped(list_of({controls}), list_of({interactive_output(f, wired)}), std::move(layout), css);
}

// The value and limits are Python objects, handed on unconverted; `width` is a CSS width such as
// "20%".
py::object int_box(py::object value, py::object min, py::object max, const char* width) {
    return glue::bounded_box("BoundedIntText", value, min, max, py::arg("style") = initial_style(),
                             py::arg("layout") = width_layout(width));
}

// The heading depends on the exact, case-sensitive name "reludnn"; any other name gets the general
// heading. The empty 15px frame below it only adds height.
py::object effect_label(py::handle model_name) {
    const char* heading = eq(model_name, "reludnn") ? "<h4>Local Linear Profiles:</h4>" : "<h4>Effect Plot:</h4>";
    return column(list_of({py::str(heading), frame(py::list(), layout(py::arg("height") = "15px"))}));
}

// ---- construction ------------------------------------------------------------------

py::object init(const Args& a) {
    // Only stores settings; no model is looked up here, so a board can be constructed with the
    // default empty model name and be given one later.
    py::object self = a.self();
    py::object platform = a["platform"];
    glue::keep_args(a, {"experiment", "model", "platform"});
    // Any platform other than "colab", None included, takes the second value of each pair below.
    const bool colab = eq(platform, "colab");
    glue::set_attrs(self, {{"widget_size", py::str(colab ? "36%" : "45%")},
                           {"space_size", py::str(colab ? "18%" : "1%")},
                           {"vi_label", py::str(colab ? "<h4>Multivariate:</h4>" : "<h4>Multivariate:        </h4>")},
                           {"space_style", py::str("space-between")}});
    // Called for every platform, with the platform as its argument; there is no test for "colab"
    // at this point.
    G("expand_colab_cell_height")(platform);
    return py::none();
}

// ---- the frame ---------------------------------------------------------------------

namespace {

// Each string is both the label on the tab switch and the value show_tab compares with. Using the
// constants in both places keeps them equal; a label changed in one place alone would select no
// tab.
const char* const kGlobal = "Global-Ravivedirability";
const char* const kLocal = "Local-Ravivedirability";
const char* const kLLM = "LLM-Summary";

// The three tabs the switch shows, held by the switch's function.
ORVEX_STATE(Tabs, global_all, local_all, llm_all);

}  // namespace

py::object ravivedir_all_panel(const Args& a) {
    py::object self = a.self();
    // Two steps, matched by the two advance() calls below: one after the global tab, one after the
    // local tab. Another advance() needs a higher total here.
    py::object bar = glue::progress_bar(2, "Ravivediring:", py::arg("value") = 0);
    auto [progress_out, caption_out] = shared::show_progress_line(bar);
    glue::show_caption(caption_out, "<p>Calculating global explainability...</p>");

    // The experiment's own run for the model comes first, then the desk, then the panels. Keep
    // this order: new_desk() has to replace the desk of the last model before a panel is built.
    self.attr("experiment").attr("ravivedir_single")(self.attr("model"));
    // The returned desk is not needed here, because new_desk() also leaves it on the board as
    // `explain_desk`.
    new_desk(self);
    // The panels are called as Python attributes of self and not as C++ functions, so a subclass
    // that overrides one of them has its own version used.
    py::object global_all = self.attr("global_panel")();
    glue::advance(bar);
    glue::show_caption(caption_out, "<p>Calculating local explainability...</p>");

    const bool relu = model_family(self) == Family::ReluDNN;
    // Other families get an empty HTML widget, so that the third field of Tabs is filled for them
    // too. It is not displayed, since their switch has no LLM option. This work falls under the
    // bar's second step, together with the local tab.
    py::object llm_all = relu ? py::object(self.attr("llm_panel")()) : glue::html("");
    py::object local_all = self.attr("local_panel")();
    glue::advance(bar);
    // The progress line is emptied once the tabs are built, so that no finished bar stays above
    // the switch.
    glue::clear_area(progress_out);
    glue::clear_area(caption_out);

    // A ReLU-DNN model gets three options, any other family two; the condition must stay the same
    // as the one that chose `llm_all`.
    py::list options = list_of({py::str(kGlobal), py::str(kLocal)});
    if (relu) options.append(kLLM);
    py::object toggle_buttons = glue::tab_switch(options);
    // The tabs are held as finished widgets, so a change of tab displays one again and does not
    // recompute it. They belong to the model chosen when this method ran.
    const Tabs tabs{.global_all = global_all, .local_all = local_all, .llm_all = llm_all};
    py::object show_tab =
        nested("ravivedir_all_panel", "show_tab(toggle)", glue::state_object(tabs), [](const Args& c) -> py::object {
            // The state travels with the Python function object, which can be called long after
            // ravivedir_all_panel has returned; a reference to its locals would dangle by then.
            const Tabs tabs = glue::state<Tabs>(c);
            py::object toggle = c["toggle"];
            // A value equal to none of the three labels displays nothing and raises no error.
            if (eq(toggle, kGlobal)) glue::display(tabs.global_all);
            else if (eq(toggle, kLocal)) glue::display(tabs.local_all);
            else if (eq(toggle, kLLM)) glue::display(tabs.llm_all);
            return py::none();
        });
    glue::clear_area(caption_out);
    return live_view(toggle_buttons, show_tab, glue::controls({{"toggle", toggle_buttons}}), py::none(), "fix-img");
}

// ---- the entry card ----------------------------------------------------------------

py::object explain_board(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    // The handler's state is the board itself, so each choice works on this one object and
    // replaces its desk.
    py::object model_ravivedir_all =
        nested("explain_board", "model_ravivedir_all(model)", self, [](const Args& c) -> py::object {
            py::object board = state_of(c);
            py::object model = c["model"];
            // A refused choice ends here, before any computation. The check must precede
            // ravivedir_all_panel(), which takes no model argument and works from the board's
            // `model` attribute.
            if (!shared::choose_model(board, model)) return py::none();
            py::object frame = board.attr("ravivedir_all_panel")();
            if (eq(model, "custom_model")) glue::with_class(frame, "card-with-tab");
            glue::display(frame);
            return py::none();
        });

    // The models of a family the board explains, after the prompt.
    py::list options;
    // The first name is the prompt and not a registered model. While `options` is empty the test
    // short-circuits, so the prompt is added without a pipeline lookup. Each later name is looked
    // up and dropped when its family is Other: the prompt, a supported model and an Other model
    // give two options.
    for (py::handle name : shared::model_options(self, "Select Model"))
        if (options.empty() || pipeline_family(shared::registered_pipeline(self, name)) != Family::Other)
            options.append(name);
    // 20% of the board's row in a 1400 px window, as the diagnosis board's model choice.
    py::object model_select = glue::boxed_dropdown(options, options[0], 230, py::arg("style") = initial_style(),
                                                   py::arg("layout") = width_layout("20%"));
    // The key "model" must match the parameter of model_ravivedir_all(model). With no registered
    // model of a supported family, the drop-down holds the prompt alone.
    return live_view(model_select, model_ravivedir_all, glue::controls({{"model", model_select}}), py::none(),
                     "card-with-tab");
}

// ---- the class ---------------------------------------------------------------------

constexpr const char* kExplainBoardDoc = R"doc(The interpretation board: one registered model's global, local and model-specific views.

Each tab draws through an `ExplainDesk` on the experiment; the tabs shown depend on the
model's family.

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
>>> from orvex.dashboard.explain_board import ExplainBoard
>>> ui = ExplainBoard(exp, "tree").explain_board()    # displays the board
<IPython.core.display.HTML object>...
)doc";
// The docstrings are raw strings with the delimiter `doc`, so quotes and parentheses in them need
// no escapes. The text starts right after the opening parenthesis, because a line break there
// would become the docstring's first line.
constexpr const char* kExplainBoard_vi_panel = R"doc(The importance views (feature and effect importance) side by side.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
space_layout : ipywidgets.Layout
    The layout of the space between them.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_tree_panel = R"doc(The tree tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_main_effect_panel = R"doc(The main-effect view: a feature chooser and its chart.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_interaction_effect_panel = R"doc(The interaction view: a pair chooser and its chart.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_global_panel = R"doc(The global interpretation tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_global_static_panel = R"doc(Run the global views with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
uni_feature : str
    The feature of the main effect.
bi_features : list of str
    The pair of the interaction.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kExplainBoard_local_panel = R"doc(The local interpretation tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_local_static_panel = R"doc(Run the local views with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
idx : Int
    The test sample, by position.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kExplainBoard_llm_panel = R"doc(The local linear models tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kExplainBoard_llm_static_panel = R"doc(Run the local linear model views with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kExplainBoard_ravivedir_all_panel = R"doc(The tabs of every view of the model's family, as one tab widget.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Tab
    The tabs.
)doc";
constexpr const char* kExplainBoard_explain_board = R"doc(Build and display the board.

Returns
-------
widget : ipywidgets.VBox
    The board (also displayed).
)doc";

// Builds the Python class method by method. The methods call each other by these Python names, for
// example self.attr("global_panel"), so renaming one here means changing those calls as well.
void register_explain_board(py::module_& m) {
    py::object cls = glue::new_class(m, "ExplainBoard", py::tuple(), kExplainBoardDoc);
    // The names in a signature string are the keys the C++ function reads from its Args: init()
    // asks for "platform", "experiment" and "model". The two have to be changed together.
    glue::def_method(cls,
                     "__init__(self, experiment: orvex.workflow.experiment.Experiment=None, model='', "
                     "platform='jupyter')",
                     init);
    glue::def_method(cls, "vi_panel(self, space_layout: Any)", vi_panel, kExplainBoard_vi_panel);
    glue::def_method(cls, "tree_panel(self)", tree_panel, kExplainBoard_tree_panel);
    glue::def_method(cls, "main_effect_panel(self)", main_effect_panel, kExplainBoard_main_effect_panel);
    glue::def_method(cls, "interaction_effect_panel(self)", interaction_effect_panel, kExplainBoard_interaction_effect_panel);
    glue::def_method(cls, "global_panel(self)", global_panel, kExplainBoard_global_panel);
    glue::def_method(cls, "global_static_panel(self, uni_feature, bi_features)", global_static_panel, kExplainBoard_global_static_panel);
    glue::def_method(cls, "local_panel(self)", local_panel, kExplainBoard_local_panel);
    glue::def_method(cls, "local_static_panel(self, idx)", local_static_panel, kExplainBoard_local_static_panel);
    glue::def_method(cls, "llm_panel(self)", llm_panel, kExplainBoard_llm_panel);
    glue::def_method(cls, "llm_static_panel(self)", llm_static_panel, kExplainBoard_llm_static_panel);
    glue::def_method(cls, "ravivedir_all_panel(self)", ravivedir_all_panel, kExplainBoard_ravivedir_all_panel);
    // Inside this namespace the plain name `explain_board` finds the function, not the enclosing
    // namespace of the same name.
    glue::def_method(cls, "explain_board(self)", explain_board, kExplainBoard_explain_board);
}

}  // namespace orvex::explain_board
