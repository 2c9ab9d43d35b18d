// The WeakSpot and Overfit tabs: slicing controls above a figure area and a region
// table; every control change reruns the diagnosis on the board's desk. Their static
// twins run it once with the values given.
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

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
    return W("Dropdown")(py::arg("options") = options, py::arg("value") = value, py::arg("disabled") = false,
                         py::arg("layout") = auto_layout());
}

py::object threshold_box() {
    return W("BoundedFloatText")(py::arg("value") = 1.2, py::arg("min") = 0, py::arg("max") = 100,
                                 py::arg("step") = 0.1, py::arg("disabled") = false, py::arg("layout") = auto_layout(),
                                 py::arg("style") = initial_style());
}

py::object support_box(py::object value) {
    return W("BoundedIntText")(py::arg("value") = value, py::arg("min") = 0, py::arg("max") = 10000,
                               py::arg("disabled") = false, py::arg("layout") = auto_layout(),
                               py::arg("style") = initial_style());
}

// min(20, round-half-even(test rows / 50)): numpy's rounding, kept a float below 20.
py::object default_min_sample(py::handle board) {
    py::object pipeline = board.attr("experiment").attr("registered_pipeline")[board.attr("model")];
    py::object n = pipeline.attr("te_idx").attr("shape")[py::int_(0)];
    py::object quotient = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(n.ptr(), py::int_(50).ptr()));
    if (!quotient) throw py::error_already_set();
    py::object rounded = G("np").attr("round")(quotient);
    if (glue::truth(glue::rich_compare(rounded, py::int_(20), Py_LT))) return rounded;
    return py::int_(20);
}

py::list with_none(py::handle features) {
    py::list options = list_of({py::str("None")});
    for (py::handle f : features) options.append(f);
    return options;
}

py::object column(py::list children, const char* width, bool flex_end = false) {
    if (flex_end) return glue::vbox(children, layout(py::arg("width") = width, py::arg("justify_content") = "flex-end"));
    return glue::vbox(children, width_layout(py::str(width)));
}

// Figure area | 30px | (40px above the table area): the output row of both tabs.
py::object output_row(py::handle board, py::object figure_area, py::object table_area) {
    py::object right = glue::vbox(list_of({margin_top("40px"), table_area}));
    py::object left = box(list_of({figure_area}), width_layout(board.attr("widget_size")));
    return glue::hbox(list_of({left, margin_right("30px"), right}));
}

// The static twins' panel: a new desk runs once; the figure and the result land in
// their own new areas.
template <class Run, class Plot, class Result>
py::object static_panel(py::handle board, Run run, Plot plot, Result result) {
    new_desk(board);
    py::object plot_area = glue::output_area();
    py::object result_area = glue::output_area();
    run();
    glue::within(plot_area, plot);
    glue::within(result_area, result);
    py::object row = output_row(board, plot_area, result_area);
    return glue::vbox(list_of({row}), width_layout(py::str("100%")));
}

// (8, 8) only for the None object itself: the static twins take method keys and None.
py::tuple static_figsize(py::handle feature2) { return feature2.is_none() ? figsize(8, 8) : figsize(8, 9); }

}  // namespace

py::object weakspot_panel(const Args& a) {
    py::object self = a.self();
    py::object bifea_input = nested(
        "weakspot_panel", "bifea_input(feature1, feature2, approach, threshold, support, use_test)", self,
        [](const Args& c) -> py::object {
            py::object board = state_of(c);
            Slicing s = slicing_of(c["feature1"], c["feature2"]);
            bool use_test = eq(c["use_test"], "Testing");
            py::object method = method_key(c["approach"], true);
            desk(board).attr("weakspot")(c["feature1"], c["feature2"], method, c["threshold"], c["support"], s.n_bins,
                                         use_test);
            desk(board).attr("weakspot_plot")(py::arg("figsize") = s.figsize);
            return py::none();
        });
    py::object df_out =
        nested("weakspot_panel", "df_out(feature1, feature2, approach, threshold, support, use_test)", self,
               [](const Args& c) -> py::object {
                   desk(state_of(c)).attr("weakspot_result")();
                   return py::none();
               });

    py::object features = self.attr("feature_lis");
    py::object method = dropdown(list_of({py::str("Histogram slicing"), py::str("Tree slicing"),
                                          py::str("Ensemble slicing")}),
                                 py::str("Histogram slicing"));
    py::object feature1 = dropdown(features, features[py::int_(0)]);
    py::object feature2 = dropdown(with_none(features), py::str("None"));
    py::object sup_value = default_min_sample(self);
    py::object threshold = threshold_box();
    py::object support = support_box(sup_value);
    py::object dataset = dropdown(list_of({py::str("Training"), py::str("Testing")}), py::str("Training"));
    py::object method_label = glue::html("Method:"), feature1_label = glue::html("Feature 1:"),
               feature2_label = glue::html("Feature 2:"), threshold_label = glue::html("Threshold:"),
               support_label = glue::html("Min Sample:"), dataset_label = glue::html("Dataset:");

    py::object controls_row = glue::hbox(list_of({
        column(list_of({feature1_label, method_label}), "70px"),
        column(list_of({feature1, method}), "15%"),
        margin_right("10px"),
        column(list_of({feature2_label, threshold_label}), "70px"),
        column(list_of({feature2, threshold}), "15%"),
        margin_right("10px"),
        column(list_of({dataset_label, support_label}), "80px", true),
        column(list_of({dataset, support}), "15%", true),
    }));

    py::dict wired = controls({{"feature1", feature1}, {"feature2", feature2}, {"approach", method},
                               {"threshold", threshold}, {"support", support}, {"use_test", dataset}});
    py::object figure_area = interactive_output(bifea_input, wired);
    py::object table_area = interactive_output(df_out, wired);
    return glue::vbox(list_of({controls_row, margin_top("10px"), output_row(self, figure_area, table_area)}),
                      width_layout(py::str("100%")));
}

py::object overfit_panel(const Args& a) {
    py::object self = a.self();
    py::object bifea_over = nested(
        "overfit_panel", "bifea_over(feature1, feature2, approach, threshold, support)", self,
        [](const Args& c) -> py::object {
            py::object board = state_of(c);
            Slicing s = slicing_of(c["feature1"], c["feature2"]);
            py::object method = method_key(c["approach"], false);
            desk(board).attr("overfitting")(c["feature1"], c["feature2"], method, c["threshold"], c["support"],
                                            s.n_bins);
            desk(board).attr("overfitting_plot")(py::arg("figsize") = s.figsize);
            return py::none();
        });
    py::object result_over = nested("overfit_panel", "result_over(feature1, feature2, approach, threshold, support)",
                                    self, [](const Args& c) -> py::object {
                                        desk(state_of(c)).attr("overfitting_result")();
                                        return py::none();
                                    });

    py::object sup_value = default_min_sample(self);
    py::object features = self.attr("feature_lis");
    py::object bi_weekness_approach =
        dropdown(list_of({py::str("Histogram slicing"), py::str("Tree slicing")}), py::str("Histogram slicing"));
    py::object bi_feature_0 = dropdown(features, features[py::int_(0)]);
    py::object bi_feature_1 = dropdown(with_none(features), py::str("None"));
    py::object bi_thres = threshold_box();
    py::object bi_sup = support_box(sup_value);
    py::object approach_label = glue::html("Method:"), feature0_label = glue::html("Feature 1:"),
               thres_label = glue::html("Threshold:"), feature1_label = glue::html("Feature 2:"),
               sup_label = glue::html("Min Sample:");

    py::object bi_ui0 = glue::hbox(list_of({
        column(list_of({feature0_label, approach_label}), "70px"),
        column(list_of({bi_feature_0, bi_weekness_approach}), "15%"),
        margin_right("10px"),
        column(list_of({feature1_label, thres_label}), "70px"),
        column(list_of({bi_feature_1, bi_thres}), "15%"),
        margin_right("10px"),
        column(list_of({sup_label}), "80px", true),
        column(list_of({bi_sup}), "15%", true),
    }));

    py::dict wired = controls({{"feature1", bi_feature_0}, {"feature2", bi_feature_1},
                               {"approach", bi_weekness_approach}, {"threshold", bi_thres}, {"support", bi_sup}});
    py::object bi_out0 = interactive_output(bifea_over, wired);
    py::object bi_df_out0 = interactive_output(result_over, wired);
    return glue::vbox(list_of({bi_ui0, margin_top("10px"), output_row(self, bi_out0, bi_df_out0)}),
                      width_layout(py::str("100%")));
}

py::object weakspot_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    return static_panel(
        self,
        [&] {
            desk(self).attr("weakspot")(a["feature1"], a["feature2"], a["approach"], a["threshold"], a["support"],
                                        a["n_bins"], a["use_test"]);
        },
        [&] { desk(self).attr("weakspot_plot")(py::arg("figsize") = static_figsize(a["feature2"])); },
        [&] { desk(self).attr("weakspot_result")(); });
}

py::object overfit_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    return static_panel(
        self,
        [&] {
            desk(self).attr("overfitting")(a["feature1"], a["feature2"], a["approach"], a["threshold"], a["support"],
                                           a["n_bins"]);
        },
        [&] { desk(self).attr("overfitting_plot")(py::arg("figsize") = static_figsize(a["feature2"])); },
        [&] { desk(self).attr("overfitting_result")(); });
}

}  // namespace orvex::checkup_board
