// ProfilingBoard: univariate, bivariate and multivariate views of a data set, side by
// side, interactive (profiling_board) or drawn once (profiling_static_panel).
#include <initializer_list>
#include <utility>
#include <vector>

#include "glue/widget_areas.hpp"
#include "glue/widget_parts.hpp"
#include "shared/board_widgets.hpp"
#include "glue/arrays.hpp"
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::profiling_board {

namespace {

using glue::list_of;
using glue::ui::column;
using glue::ui::row;

// A flex column of the given width, its items centred.
py::object centred_column(const char* width) {
    return glue::ui::flex("column", py::arg("width") = width, py::arg("align_items") = "center");
}

// The three columns are 30% wide each, so space-around has the remaining 10% of the row to spread
// between and beside them.
py::object outer_row(py::object uni, py::object bi, py::object mul) {
    py::object layout = glue::layout(py::arg("width") = "100%", py::arg("justify_content") = "space-around");
    return glue::ui::row(list_of({uni, bi, mul}), {.layout = layout, .css_class = "fix-img"});
}

// A view's column: its heading over the given widgets, centred in 30% of the row.
py::object view_column(const char* heading, std::initializer_list<py::object> below) {
    // The heading always comes first and the widgets follow in the order given. The live board
    // passes control row, gap and area; the static panel passes the area alone.
    py::list children = list_of({py::str(heading)});
    for (const py::object& w : below) children.append(w);
    return column(children, centred_column("30%"));
}

// The value has to be one of the options, since an ipywidgets dropdown refuses any other. The
// callers here take it from the option list itself or repeat its text.
py::object dropdown(py::object options, py::object value, const char* description, const char* width) {
    return glue::dropdown(options, value, py::arg("description") = description,
                          py::arg("layout") = glue::width_layout(width));
}

// The gap's height is the string that init stored, so this works only on an initialised board.
py::object spacer(py::object self) { return G("OxWidget").attr("margin_top")(self.attr("profiling_name_space")); }

// Replaces the stored profiling object instead of reusing it. Both entry points call this before a
// view is drawn, because draw() reads the attribute and would fail without it.
void new_profiling_api(py::object self) {
    self.attr("profiling_api") = G("ProfilingAPI")(py::arg("DataSet") = self.attr("DataSet"));
}

// A view's area shows its figure at the figure's own size, which the profiling object
// chooses for legible text; a figure wider than the column scrolls inside its area.
py::object view_area(py::object out) { return glue::with_class(out, "scroll-fig"); }

// self.profiling_api.<view>(*args), the profiling object read when the view is drawn: a
// callback draws with the newest one.
void draw(py::handle self, const char* view, py::tuple args) { self.attr("profiling_api").attr(view)(*args); }

// The live view: widgets.interactive_output of a callback in which the board's newest
// profiling object draws the view from the named controls' values. The callback holds the
// board, not its profiling object.
py::object live_view(py::object board, const char* signature, const char* view,
                     std::initializer_list<std::pair<const char*, py::object>> controls) {
    // The order of the controls is the order of the positional arguments: feature_1 then feature_2
    // becomes bivariate_plot(feature_1, feature_2). Each name must also be a parameter in the
    // signature, since the callback reads its values by name. Only pointers are copied, so the
    // names must be string literals or live as long as the callback.
    std::vector<const char*> params;
    for (const auto& c : controls) params.push_back(c.first);
    // The captures are copies because the callback runs again on later control changes, long after
    // this call and its initializer list are gone.
    py::object f = glue::callback(signature, [board, view, params](const Args& a) -> py::object {
        py::tuple args(params.size());
        for (size_t i = 0; i < params.size(); ++i) args[i] = a[params[i]];
        draw(board, view, args);
        return py::none();
    });
    // The control names serve a second time here, as the keywords under which the callback
    // receives each widget's value.
    return view_area(glue::interactive_output(f, controls));
}

// An output area in which the view is drawn once.
py::object drawn_view(py::handle self, const char* view, py::tuple args) {
    // The area exists before the drawing starts, so what the view displays lands in it and not in
    // the cell's own output.
    py::object out = view_area(glue::output_area());
    glue::within(out, [&] { draw(self, view, args); });
    return out;
}

// Only stores the data set and the gap; no profiling object is made and nothing is drawn. The
// default DataSet of None is therefore accepted here, and the data set's columns are first read in
// profiling_board.
py::object init(const Args& a) {
    py::object self = a.self();
    py::object platform = a["platform"];
    // Only the exact text "colab" gives the 30px gap; any other platform value gets 5px and is not
    // refused.
    glue::set_attrs(self, {{"DataSet", a["DataSet"]},
                           {"profiling_name_space", py::str(glue::eq(platform, "colab") ? "30px" : "5px")}});
    G("expand_colab_cell_height")(platform);
    return py::none();
}

// Builds the three live columns. The profiling object has to be in place before the first
// live_view, because ipywidgets' interactive_output runs its callback once while it is being
// built, not just on later changes.
py::object profiling_board(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    new_profiling_api(self);
    py::object data = self.attr("DataSet");
    auto [feature_names, target_feature] = glue::attrs(data, "feature_names", "target_feature");
    // Python's list addition makes a new list, so the data set's own feature_names is left
    // unchanged. Features "a" and "b" with target "target" give ["a", "b", "target"]. The target
    // comes last, so the first choice shown is a feature whenever there is one.
    py::object columns = feature_names + list_of({target_feature});

    // Univariate column.
    py::object uni_dropdown = dropdown(columns, columns[py::int_(0)], "", "70%");
    // Records the starting choice only; changing the dropdown later does not update it. The two
    // bivariate attributes below behave the same way.
    self.attr("ini_uni_feature") = columns[py::int_(0)];
    // The row is given a column layout, whose centred items put the lone dropdown in the middle of
    // the full width.
    py::object uni_row = row(list_of({uni_dropdown}), centred_column("100%"));
    py::object uni_out = live_view(self, "show_uni(feature)", "univariate_plot", {{"feature", uni_dropdown}});
    py::object uni_col = view_column("<h4>Univariate:</h4>", {uni_row, spacer(self), uni_out});

    // Bivariate column.
    py::object bi_dropdown0 = dropdown(columns, columns[py::int_(0)], "", "80%");
    // Entry 1 makes the starting pair two different positions. With a single feature "a" the list
    // is ["a", "target"], so the pair starts as the feature against the target.
    py::object bi_dropdown1 = dropdown(columns, columns[py::int_(1)], "", "80%");
    glue::set_attrs(self, {{"ini_bi_feature0", columns[py::int_(0)]}, {"ini_bi_feature1", columns[py::int_(1)]}});
    py::object bi_row = row(list_of({bi_dropdown0, bi_dropdown1}), py::str("100%"));
    py::object bi_out = live_view(self, "show(feature_1, feature_2)", "bivariate_plot",
                                  {{"feature_1", bi_dropdown0}, {"feature_2", bi_dropdown1}});
    py::object bi_col = view_column("<h4>Bivariate:</h4>", {bi_row, spacer(self), bi_out});

    // Multivariate column: its output area is made before its control row.
    py::object mul_dropdown = dropdown(list_of({py::str("Correlation Heatmap"), py::str("Correlation Graph")}),
                                       py::str("Correlation Heatmap"), "Plot Type:", "80%");
    // The option text is itself the value, so "Correlation Heatmap" reaches multivariate_plot
    // unchanged. Rewording an option changes the argument as well as the label.
    py::object mul_out = live_view(self, "show_mul(plot_type)", "multivariate_plot", {{"plot_type", mul_dropdown}});
    py::object mul_row = row(list_of({mul_dropdown}), centred_column("100%"));
    py::object mul_col = view_column("<h4>Multivariate:</h4>", {mul_row, spacer(self), mul_out});

    return outer_row(uni_col, bi_col, mul_col);
}

// Makes its own profiling object, so it does not rely on an earlier profiling_board call. As the
// object is stored on the board, the callbacks of a board already on screen draw with the new one
// from then on.
py::object profiling_static_panel(const Args& a) {
    shared::show_style_sheet();
    py::object self = a.self();
    new_profiling_api(self);
    // The three views are drawn here, one after another, before any column is laid out. The
    // arguments go to the profiling object as given, without being compared with the data set's
    // columns.
    py::object uni_out = drawn_view(self, "univariate_plot", py::make_tuple(a["uni_feature"]));
    py::object bi_out = drawn_view(self, "bivariate_plot", py::make_tuple(a["bi_feature_0"], a["bi_feature_1"]));
    py::object mul_out = drawn_view(self, "multivariate_plot", py::make_tuple(a["mul_type"]));
    py::object uni_col = view_column("<h4>Univariate:</h4>", {uni_out});
    py::object bi_col = view_column("<h4>Bivariate:</h4>", {bi_out});
    return outer_row(uni_col, bi_col, view_column("<h4>Multivariate:</h4>", {mul_out}));
}

}  // namespace

constexpr const char* kProfilingBoardDoc = R"doc(The data-exploration board: a data set's summary and its one-, two- and many-feature plots.

The left side describes the data set (`DataDescriber`); the right draws the plots chosen
by its controls.

Parameters
----------
DataSet : DataSet or None, default None
    The data set.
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
>>> from orvex.dashboard.profiling_board import ProfilingBoard
>>> ui = ProfilingBoard(exp.data).profiling_board()  # displays the board
<IPython.core.display.HTML object>...
)doc";
constexpr const char* kProfilingBoard_profiling_board = R"doc(Build and display the board.

Returns
-------
widget : ipywidgets.HBox
    The board (also displayed).
)doc";
constexpr const char* kProfilingBoard_profiling_static_panel = R"doc(Draw the three plots of these control values, side by side.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
uni_feature : str
    The feature of the one-feature plot.
bi_feature_0, bi_feature_1 : str
    The two features of the two-feature plot.
mul_type : str
    The kind of the many-feature plot.

Returns
-------
widget : ipywidgets.HBox
    The three plots.
)doc";

// The names in each signature string are the keys the implementations read from Args, such as
// a["uni_feature"], so a parameter must be renamed in both places. The defaults are part of the
// same strings.
void register_profiling_board(py::module_& m) {
    py::object cls = glue::new_class(m, "ProfilingBoard", py::tuple(), kProfilingBoardDoc);
    glue::def_method(cls, "__init__(self, DataSet: orvex.workflow.experiment.DataSet=None, platform='jupyter')", init);
    glue::def_method(cls, "profiling_board(self)", profiling_board, kProfilingBoard_profiling_board);
    glue::def_method(cls, "profiling_static_panel(self, uni_feature, bi_feature_0, bi_feature_1, mul_type)",
                     profiling_static_panel, kProfilingBoard_profiling_static_panel);
}

}  // namespace orvex::profiling_board
