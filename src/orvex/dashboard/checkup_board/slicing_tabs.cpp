// The WeakSpot and Overfit tabs: slicing controls above a figure area and a region
// table; every control change reruns the diagnosis on the tab's desk. Their static
// twins run it once with the values given.
#include <memory>

#include "glue/widget_parts.hpp"
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

namespace ui = glue::ui;

// One feature when the second is "None" or repeats the first: (8, 8) and 20 bins;
// else (8, 9) and 10 bins.
struct Slicing {
    py::tuple figsize;
    int n_bins;
};

Slicing slicing_of(py::handle feature1, py::handle feature2) {
    if (eq(feature2, "None") || eq(feature2, feature1)) return {figsize(8, 8), 20};
    return {figsize(8, 9), 10};
}

// The method key of a label; an unknown label is the dict's KeyError.
py::object method_key(py::handle approach, bool with_ensemble) {
    py::dict method_dict;
    method_dict["Histogram slicing"] = "histogram";
    method_dict["Tree slicing"] = "tree";
    if (with_ensemble) method_dict["Ensemble slicing"] = "xgb";
    return method_dict[approach];
}

py::object auto_layout() { return width_layout(py::str("auto")); }

py::object dropdown(py::object options, py::object value) {
    // The width of its 15% column, 172 px in a 1400 px window.
    return glue::boxed_dropdown(options, value, 168, py::arg("layout") = glue::width_layout("auto"));
}

py::object threshold_box() {
    return glue::bounded_box("BoundedFloatText", 1.2, 0, 100, py::arg("step") = 0.1, py::arg("layout") = auto_layout(),
                             py::arg("style") = initial_style());
}

py::object support_box(py::object value) {
    return glue::bounded_box("BoundedIntText", value, 0, 10000, py::arg("layout") = auto_layout(),
                             py::arg("style") = initial_style());
}

// min(20, round-half-even(test rows / 50)): numpy's rounding, kept a float below 20.
py::object default_min_sample(py::handle board) {
    py::object pipeline = board.attr("experiment").attr("registered_pipeline")[board.attr("model")];
    py::object n = pipeline.attr("te_idx").attr("shape")[py::int_(0)];
    py::object quotient = glue::checked_call(PyNumber_TrueDivide(n.ptr(), py::int_(50).ptr()));
    py::object rounded = G("np").attr("round")(quotient);
    if (glue::truth(glue::rich_compare(rounded, py::int_(20), Py_LT))) return rounded;
    return py::int_(20);
}

py::list with_none(py::handle features) {
    py::list options = list_of({py::str("None")});
    for (py::handle f : features) options.append(f);
    return options;
}

// A column of the controls row, its texts labels; flex_end sets it at the row's foot.
py::object column(py::list children, const char* width, bool flex_end = false) {
    if (!flex_end) return ui::column(children, py::str(width));
    return ui::column(children, layout(py::arg("width") = width, py::arg("justify_content") = "flex-end"));
}

// Figure area | 30px | (40px above the table area): the output row of both tabs. The
// figure is shown near its drawn size, so that its density legend stays legible, and gives
// the table room for its columns (the style sheet's region-fig).
py::object output_row(py::handle board, py::object figure_area, py::object table_area) {
    py::object right = ui::column(list_of({margin_top("40px"), table_area}));
    py::object shown = glue::with_class(glue::with_class(figure_area, "scroll-fig"), "region-fig");
    py::object left = ui::frame(list_of({shown}), board.attr("widget_size"));
    return ui::row(list_of({left, margin_right("30px"), right}));
}

// (8, 8) only for the None object itself: the static twins take method keys and None.
py::tuple static_figsize(py::handle feature2) { return feature2.is_none() ? figsize(8, 8) : figsize(8, 9); }

// What the WeakSpot and Overfit tabs differ in.
struct SlicingTab {
    const char* owner;     // the panel method, in the callbacks' __qualname__
    const char* plot_fn;   // the figure callback's signature
    const char* table_fn;  // the table callback's signature
    const char* run;       // the desk's run, its figure and its table
    const char* plot;
    const char* result;
    bool use_test;         // a Dataset box, whose choice the run takes last
    bool ensemble;         // "Ensemble slicing" among the methods
    const char* progress;  // the caption beside the figure's progress line on a large table
};

const SlicingTab kWeakSpot{.owner = "weakspot_panel",
                           .plot_fn = "bifea_input(feature1, feature2, approach, threshold, support, use_test)",
                           .table_fn = "df_out(feature1, feature2, approach, threshold, support, use_test)",
                           .run = "weakspot",
                           .plot = "weakspot_plot",
                           .result = "weakspot_result",
                           .use_test = true,
                           .ensemble = true,
                           .progress = "Calculating WeakSpot..."};
const SlicingTab kOverfit{.owner = "overfit_panel",
                          .plot_fn = "bifea_over(feature1, feature2, approach, threshold, support)",
                          .table_fn = "result_over(feature1, feature2, approach, threshold, support)",
                          .run = "overfitting",
                          .plot = "overfitting_plot",
                          .result = "overfitting_result",
                          .use_test = false,
                          .ensemble = false,
                          .progress = "Calculating Overfit..."};

// The figure callback: reruns the diagnosis with the controls' values and draws it.
py::object draw_slicing(const SlicingTab& tab, const Args& c) {
    py::object desk = panel_of(c).desk;
    Slicing s = slicing_of(c["feature1"], c["feature2"]);
    const bool use_test = tab.use_test && eq(c["use_test"], "Testing");
    py::object method = method_key(c["approach"], tab.ensemble);
    py::list args = list_of({c["feature1"], c["feature2"], method, c["threshold"], c["support"], py::int_(s.n_bins)});
    if (tab.use_test) args.append(py::bool_(use_test));
    desk.attr(tab.run)(*args);
    desk.attr(tab.plot)(py::arg("figsize") = s.figsize);
    return py::none();
}

// Feature 1 / Method | Feature 2 / Threshold | the right column's labels / boxes.
py::object controls_row(py::object feature1, py::object method, py::object feature2, py::object threshold,
                        py::list right_labels, py::list right_boxes) {
    return ui::row(list_of({
        column(list_of({py::str("Feature 1:"), py::str("Method:")}), "70px"),
        column(list_of({feature1, method}), "15%"),
        margin_right("10px"),
        column(list_of({py::str("Feature 2:"), py::str("Threshold:")}), "70px"),
        column(list_of({feature2, threshold}), "15%"),
        margin_right("10px"),
        column(right_labels, "80px", true),
        column(right_boxes, "15%", true),
    }));
}

// The slicing controls above the figure and the region table; every change reruns both.
py::object slicing_panel(py::object self, const SlicingTab& tab) {
    py::object features = self.attr("feature_lis");
    py::list methods = list_of({py::str("Histogram slicing"), py::str("Tree slicing")});
    if (tab.ensemble) methods.append(py::str("Ensemble slicing"));
    py::object method = dropdown(methods, py::str("Histogram slicing"));
    py::object feature1 = dropdown(features, features[py::int_(0)]);
    py::object feature2 = dropdown(with_none(features), py::str("None"));
    py::object threshold = threshold_box();
    py::object support = support_box(default_min_sample(self));
    py::dict wired = controls({{"feature1", feature1}, {"feature2", feature2}, {"approach", method},
                               {"threshold", threshold}, {"support", support}});
    py::list right_labels = list_of({py::str("Min Sample:")}), right_boxes = list_of({support});
    if (tab.use_test) {
        py::object dataset = dropdown(list_of({py::str("Training"), py::str("Testing")}), py::str("Training"));
        right_labels.insert(0, py::str("Dataset:"));
        right_boxes.insert(0, dataset);
        wired["use_test"] = dataset;
    }
    py::object row = controls_row(feature1, method, feature2, threshold, right_labels, right_boxes);
    const SlicingTab* t = &tab;  // static rows: the callbacks outlive this call
    // The figure's area runs first on every change; a refused run is said there alone.
    auto failed = std::make_shared<bool>(false);
    py::object panel = panel_state(self);
    py::object figure_area =
        live_view(tab.owner, tab.plot_fn, panel, run_view(failed, [t](const Args& c) { draw_slicing(*t, c); }), wired,
                  progress_caption(self, tab.progress));
    py::object table_area =
        live_view(tab.owner, tab.table_fn, panel,
                  from_run(failed, [t](const Args& c) { panel_of(c).desk.attr(t->result)(); }), wired);
    return over_view(list_of({row}), "10px", output_row(self, figure_area, table_area), py::str("100%"));
}

// The static twin: the desk runs once with the values given.
py::object slicing_static_panel(const Args& a, const SlicingTab& tab) {
    py::object self = a.self();
    py::list args = list_of({a["feature1"], a["feature2"], a["approach"], a["threshold"], a["support"], a["n_bins"]});
    if (tab.use_test) args.append(a["use_test"]);
    py::object desk = static_desk(self, tab.run, *args);
    py::object plot_area = glue::area_of(desk, tab.plot, py::arg("figsize") = static_figsize(a["feature2"]));
    py::object result_area = glue::area_of(desk, tab.result);
    py::object row = output_row(self, plot_area, result_area);
    return ui::column(list_of({row}), py::str("100%"));
}

}  // namespace

py::object weakspot_panel(const Args& a) { return slicing_panel(a.self(), kWeakSpot); }

py::object overfit_panel(const Args& a) { return slicing_panel(a.self(), kOverfit); }

py::object weakspot_static_panel(const Args& a) { return slicing_static_panel(a, kWeakSpot); }

py::object overfit_static_panel(const Args& a) { return slicing_static_panel(a, kOverfit); }

}  // namespace orvex::checkup_board
