// The Reliability, Robustness and Resilience tabs and their static twins: two view
// columns of the board's widget_size and a trailing spacer box of its space_size.
#include <functional>
#include <optional>
#include <string>

#include "glue/html.hpp"
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

using glue::html;

// [Box(left) | 30px | Box(right) | spacer], and the classes and layout the row takes.
py::list view_columns(py::handle board, py::object left, py::object right) {
    // Both widths are read from the board while the row is built, so widget_size and space_size
    // must be set by then. The spacer is an empty box, there only for the width it takes.
    py::object space_layout = box(py::list(), width_layout(board.attr("space_size")));
    return list_of({box(list_of({left}), width_layout(board.attr("widget_size"))), margin_right("30px"),
                    box(list_of({right}), width_layout(board.attr("widget_size"))), space_layout});
}

// The full width gives space-between a whole line to spread the columns over. Without it the row
// keeps its default width. The fix-img class goes on the row itself, so callers need not add it.
py::object view_row(py::list items, bool full_width) {
    py::object row = full_width
                         ? glue::hbox(items, layout(py::arg("width") = "100%", py::arg("justify_content") = "space-between"))
                         : glue::hbox(items, layout(py::arg("justify_content") = "space-between"));
    return glue::with_class(row, "fix-img");
}

// Takes the bounds as Python objects so that one helper serves both the float and the integer
// boxes. A None layout leaves the widget's own layout in place, for callers that size the box from
// outside, as the noise step does.
py::object number_box(const char* kind, py::object value, py::object min, py::object max, py::object step,
                      py::object layout_) {
    py::object w = W(kind)(py::arg("value") = value, py::arg("min") = min, py::arg("max") = max,
                           py::arg("step") = step, py::arg("disabled") = false, py::arg("style") = initial_style());
    if (!layout_.is_none()) w.attr("layout") = layout_;
    return w;
}

// The two branches differ only in the style argument, which is left out altogether when not asked
// for, so the widget keeps its default label style.
py::object dropdown(py::object options, py::object value, const char* width, bool styled = false) {
    if (styled)
        return W("Dropdown")(py::arg("options") = options, py::arg("value") = value, py::arg("disabled") = false,
                             py::arg("layout") = width_layout(py::str(width)), py::arg("style") = initial_style());
    return W("Dropdown")(py::arg("options") = options, py::arg("value") = value, py::arg("disabled") = false,
                         py::arg("layout") = width_layout(py::str(width)));
}

py::object resilience_box(py::object row_items) {
    py::object all = box(row_items, layout(py::arg("display") = "flex", py::arg("flex_flow") = "column",
                                           py::arg("justify_content") = "space-between", py::arg("width") = "100%"));
    return glue::with_class(all, "fix-img");
}

// The guarded run of the classifier views: a desk without a reliability run gets one
// at alpha 0.1 first.
void ensure_reliability(py::handle board) {
    // Only the presence of the attribute is tested: a desk that already holds a run keeps it,
    // whatever alpha that run was made at.
    if (!py::hasattr(desk(board), "reliability_obj")) desk(board).attr("reliability")(py::arg("alpha") = 0.1);
}

// Borrowing takes a new reference to the board, so the function holds the board in its own right
// and can be called after the panel method has returned.
py::object callback(const char* method, const char* signature, py::handle board, glue::Impl impl) {
    return nested(method, signature, py::reinterpret_borrow<py::object>(board), std::move(impl));
}

}  // namespace

// ---- Reliability ---------------------------------------------------------------------

namespace {

// The Reliability tab's functions hold the board and the tab's own record of its last
// coverage run: {"error": message} while that run failed, empty otherwise.
struct ReliabilityTab {
    py::object board, last_failure;
};
// The same table serves to build the Python namespace and to read it back into the struct, so a
// new member of ReliabilityTab needs its entry here as well.
const glue::ui::Field<ReliabilityTab> kTabFields[] = {
    {"board", &ReliabilityTab::board},
    {"last_failure", &ReliabilityTab::last_failure},
};
py::object tab_board(const Args& c) { return glue::ui::state_struct(c, kTabFields).board; }
// Converting an object that is already a dict to py::dict shares it and does not copy, so what the
// coverage run writes through this handle is what the views read.
py::dict last_failure(const Args& c) { return glue::ui::state_struct(c, kTabFields).last_failure; }

// A view of the tab: its area emptied first; nothing drawn while the last coverage run
// failed (its one warning stands in the run's own area).
glue::Impl tab_view(std::function<void(const Args&, py::handle board)> draw) {
    // The drawing function is moved into the closure, because the returned function is called long
    // after tab_view has ended.
    return [draw = std::move(draw)](const Args& c) -> py::object {
        // Emptying comes before the test, so a failed coverage run also removes the figure of the
        // run before it.
        G("clear_output")();
        if (py::len(last_failure(c)) == 0) draw(c, tab_board(c));
        return py::none();
    };
}

}  // namespace

// Builds the live tab: six functions over one shared state, then the controls, then one
// interactive output per function. The coverage run changes the desk and the failure record, and
// the views only read them, which is why the coverage output is made before the views in both
// branches.
py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    const char* M = "reliability_panel";
    // One namespace is handed to all six functions. With a dict of its own, a view would not see
    // that the coverage run had failed.
    py::object tab = glue::ui::state_namespace(ReliabilityTab{self, py::dict()}, kTabFields);
    py::object reliability = nested(M, "reliability(alpha)", tab, [](const Args& c) -> py::object {
        G("clear_output")();
        py::dict failure = last_failure(c);
        // The record is cleared in place before each run, so a success after a failure lets the
        // views draw again. Putting a new dict in its place would leave the shared one unchanged.
        failure.clear();
        // The box holds a coverage while the desk takes its complement: 0.9 on screen is passed on
        // as 1 - 0.9, which in floating point is 0.09999999999999998 and not 0.1.
        py::object coverage = c["alpha"];
        // 1 - coverage as Python computes it, unrounded.
        std::optional<std::string> error =
            glue::failure_of([&] { desk(tab_board(c)).attr("reliability")(py::int_(1) - coverage); });
        // The exception ends here and becomes one warning. The recorded message makes the dict
        // non-empty, and that alone keeps the views blank. The text is escaped because it is shown
        // as HTML and may hold characters such as < or &.
        if (error) {
            failure["error"] = *error;
            G("display")(glue::notification(
                glue::html_escape("Expected Coverage " + std::string(py::str(coverage)) + ": " + *error), "warn"));
        }
        return py::none();
    });
    // The body does not read alpha. It stands in the signature because the coverage box is wired
    // to this view, so that a new coverage redraws it from the desk's new run.
    py::object reliability_psi =
        nested(M, "reliability_psi(alpha, threshold_ratio)", tab, tab_view([](const Args& c, py::handle board) {
                   desk(board).attr("reliability_psi")(c["threshold_ratio"]);
               }));
    // Wired to the bins alone, so a change of the bins redraws the figure from the run the desk
    // already has, without another coverage run.
    py::object reliability_perf = nested(M, "reliability_perf(bins)", tab, tab_view([](const Args& c, py::handle board) {
                                             ensure_reliability(board);
                                             desk(board).attr("reliability_perf")(c["bins"],
                                                                                  py::arg("figsize") = figsize(8, 8));
                                         }));
    py::object reliability_calibration =
        nested(M, "reliability_calibration()", tab, tab_view([](const Args&, py::handle board) {
                   ensure_reliability(board);
                   desk(board).attr("reliability_calibration")();
               }));
    // Like the shift view, it takes alpha only to be redrawn when the coverage changes; the desk
    // call has no arguments.
    py::object reliability_result = nested(M, "reliability_result(alpha)", tab, tab_view([](const Args&, py::handle board) {
                                               desk(board).attr("reliability_result")();
                                           }));
    py::object reliability_feature = nested(
        M, "reliability_feature(alpha, feature_name, bins, threshold_ratio)", tab,
        tab_view([](const Args& c, py::handle board) {
            // The desk takes these three by position, in an order that differs from the signature
            // above, while the controls are matched by name.
            desk(board).attr("reliability_marginal")(c["feature_name"], c["bins"], c["threshold_ratio"],
                                                     py::arg("figsize") = figsize(8, 8));
        }));

    py::object ten = width_layout(py::str("10%"));
    // Coverage strictly between 0 and 1, as the conformal run needs.
    py::object sig_level =
        number_box("BoundedFloatText", py::float_(0.9), py::float_(0.01), py::float_(0.99), py::float_(0.01), ten);
    // Runs from 0.1 to 100 in steps of 0.1 and starts at 1.1. Both the shift view and the feature
    // view are wired to this one box.
    py::object psi_ratio = number_box("BoundedFloatText", py::float_(1.1), py::float_(0.1), py::int_(100),
                                      py::float_(0.1), width_layout(py::str("10%")));
    py::object features = self.attr("feature_lis");
    // The first feature is the starting choice, so the board's feature list must hold at least one
    // entry by the time the panel is built.
    py::object show_feature = dropdown(features, features[py::int_(0)], "10%");
    py::object bins = number_box("BoundedIntText", py::int_(10), py::int_(1), py::int_(100), py::int_(1),
                                 width_layout(py::str("10%")));
    py::object level_label = html("Expected Coverage:"), feature_label = html("Feature:"), bins_label = html("Bins:");

    py::object reliability_name, reliability_widget, reliability_train, rest;
    py::list view_items;
    // The two branches share the coverage run, the shift view and the feature view. A regressor
    // adds the result view and shows the coverage box; a classifier adds the performance and
    // calibration views instead.
    if (model_is_regressor(self)) {
        py::object psi_label = html("Bandwidth Threshold:");
        reliability_name = html("<h4>Conformal Prediction:</h4>");
        reliability_widget = glue::hbox(
            list_of({level_label, sig_level, margin_right("10px"), feature_label, show_feature, margin_right("10px"),
                     bins_label, bins, margin_right("10px"), psi_label, psi_ratio}),
            width_layout(py::str("100%")));
        // Made ahead of the views below, so that the desk has its run, or the failure is on
        // record, before the first of them draws.
        reliability_train = interactive_output(reliability, controls({{"alpha", sig_level}}));
        py::object reliability_interactive =
            interactive_output(reliability_psi, controls({{"alpha", sig_level}, {"threshold_ratio", psi_ratio}}));
        py::object result_out = interactive_output(reliability_result, controls({{"alpha", sig_level}}));
        py::object reliability_single = interactive_output(
            reliability_feature, controls({{"alpha", sig_level}, {"threshold_ratio", psi_ratio},
                                           {"feature_name", show_feature}, {"bins", bins}}));
        py::object reliability_right = glue::vbox(list_of({reliability_interactive, result_out}));
        // The feature view stands alone on the left; the shift view and the result are stacked on
        // the right.
        view_items = view_columns(self, reliability_single, reliability_right);
    } else {
        reliability_name = html("");
        py::object psi_label = html("Threshold:");
        // The coverage box stays off screen for a classifier, at its 0.9.
        reliability_widget = glue::hbox(list_of({feature_label, show_feature, margin_right("10px"), bins_label, bins,
                                                 margin_right("10px"), psi_label, psi_ratio}),
                                        width_layout(py::str("100%")));
        // Although its box is not displayed, the coverage run is still made for a classifier,
        // because the shift and feature views draw from the same desk.
        reliability_train = interactive_output(reliability, controls({{"alpha", sig_level}}));
        py::object reliability_interactive =
            interactive_output(reliability_psi, controls({{"alpha", sig_level}, {"threshold_ratio", psi_ratio}}));
        py::object perf_out = interactive_output(reliability_perf, controls({{"bins", bins}}));
        // Wired to no control, so no box on the tab redraws it.
        py::object calibration_out = interactive_output(reliability_calibration, py::dict());
        py::object reliability_single = interactive_output(
            reliability_feature, controls({{"alpha", sig_level}, {"threshold_ratio", psi_ratio},
                                           {"feature_name", show_feature}, {"bins", bins}}));
        py::object reliability_left = glue::vbox(list_of({perf_out, calibration_out}));
        py::object reliability_right = glue::vbox(list_of({reliability_single, reliability_interactive}));
        view_items = view_columns(self, reliability_left, reliability_right);
    }
    // The run's own area goes in front of the four column items, making five children in the row.
    // It must be part of the tree, since the warning of a failed run appears in it and nowhere
    // else.
    view_items.insert(0, reliability_train);
    py::object reliability_int_all = view_row(view_items, true);
    return glue::vbox(list_of({reliability_name, reliability_widget, margin_top("10px"), reliability_int_all}),
                      width_layout(py::str("100%")));
}

// Draws the tab once from fixed arguments, without controls. A fresh desk is put on the board
// first, then the run is made, and only then are the output areas filled from it.
py::object reliability_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_desk(self);
    bool regressor = model_is_regressor(self);
    // The closure captures by reference, so it may only be used before this method returns. Both
    // branches use it, which keeps their feature view the same.
    auto marginal = [&] {
        desk(self).attr("reliability_marginal")(a["feature_name"], a["bins"], a["threshold_ratio"],
                                                py::arg("figsize") = figsize(8, 8));
    };
    auto psi = [&] { desk(self).attr("reliability_psi")(a["threshold_ratio"]); };
    py::object reliability_name;
    py::list items;
    if (regressor) {
        reliability_name = html("<h4>Conformal Prediction:</h4>");
        py::object reliability_interactive = glue::output_area(), reliability_result = glue::output_area(),
                   reliability_single = glue::output_area();
        // The argument goes to the desk as it is, whereas the live tab passes 1 - coverage: an
        // alpha of 0.1 here matches an Expected Coverage of 0.9 there. The call is outside the
        // output areas and has no failure guard, so an exception reaches the caller.
        desk(self).attr("reliability")(a["alpha"]);
        glue::within(reliability_interactive, psi);
        glue::within(reliability_result, [&] { desk(self).attr("reliability_result")(); });
        glue::within(reliability_single, marginal);
        py::object reliability_right = glue::vbox(list_of({reliability_interactive, reliability_result}));
        items = view_columns(self, reliability_single, reliability_right);
    } else {
        reliability_name = html("");
        py::object perf = glue::output_area(), calibration = glue::output_area(), marginal_out = glue::output_area(),
                   psi_out = glue::output_area();
        desk(self).attr("reliability")(a["alpha"]);
        glue::within(perf, [&] { desk(self).attr("reliability_perf")(a["bins"]); });
        glue::within(calibration, [&] { desk(self).attr("reliability_calibration")(); });
        glue::within(marginal_out, marginal);
        glue::within(psi_out, psi);
        // Same arrangement as the live classifier tab: performance over calibration on the left,
        // feature view over shift view on the right.
        items = view_columns(self, glue::vbox(list_of({perf, calibration})), glue::vbox(list_of({marginal_out, psi_out})));
    }
    py::object reliability_int_all = view_row(items, true);
    return glue::vbox(list_of({reliability_name, margin_top("10px"), reliability_int_all}),
                      width_layout(py::str("100%")));
}

// ---- Robustness ----------------------------------------------------------------------

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    const char* M = "robustness_panel";
    // This function makes the run and draws its performance in one step, so the figure belongs to
    // the feature and step just chosen.
    py::object robust = callback(M, "robust(feature, step)", self, [](const Args& c) -> py::object {
        py::object feature = c["feature"];
        // A single feature is wrapped in a list, so "x1" becomes ["x1"], while the "All Features"
        // choice is passed on as the plain string.
        if (!eq(feature, "All Features")) feature = list_of({feature});
        desk(state_of(c)).attr("robustness")(feature, c["step"]);
        desk(state_of(c)).attr("robustness_perf")();
        return py::none();
    });
    // Reads only std_ and makes no run itself: it draws from the run that robust left on the desk.
    // The feature and step are wired so that a change of either redraws this view too.
    py::object per_resilience = callback(M, "per_resilience(feature, step, std_)", self, [](const Args& c) -> py::object {
        desk(state_of(c)).attr("robustness_perf_worst")(c["std_"]);
        return py::none();
    });

    // Only the board's numeric features can be chosen one at a time, and "All Features" is put in
    // front of them as the starting choice.
    py::list perturb_options = list_of({py::str("All Features")});
    for (py::handle f : self.attr("numer_feature_lis")) perturb_options.append(f);
    py::object perturb_feature = dropdown(perturb_options, py::str("All Features"), "15%", true);
    // No layout is given here, because the box around it in the row below sets the 15% width.
    py::object rob_step = number_box("BoundedFloatText", py::float_(0.01), py::int_(0), py::int_(100), py::float_(0.01),
                                     py::none());
    py::list resi_list = ratio_options();
    // The second ratio is the starting choice, so the list of ratios needs at least two entries.
    py::object std_ = dropdown(resi_list, resi_list[1], "15%", true);
    py::object step_label = html("Noise Step:"), perturb_label = html("Perturb:"), alpha_label = html("Worst Sample Ratio:");

    py::object robust_widget =
        glue::hbox(list_of({perturb_label, perturb_feature, margin_right("10px"), step_label,
                            box(list_of({rob_step}), width_layout(py::str("15%"))), margin_right("10px"), alpha_label,
                            std_}));
    // Must be made before the worst-sample output below, which has no run to draw from until this
    // one has put it on the desk.
    py::object robust_interactive =
        interactive_output(robust, controls({{"feature", perturb_feature}, {"step", rob_step}}));
    py::object robust_resi = interactive_output(
        per_resilience, controls({{"feature", perturb_feature}, {"step", rob_step}, {"std_", std_}}));
    py::object robust_result = view_row(view_columns(self, robust_interactive, robust_resi), false);
    return glue::vbox(list_of({robust_widget, margin_top("10px"), robust_result}), width_layout(py::str("100%")));
}

py::object robustness_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_desk(self);
    py::object robust_interactive = glue::output_area();
    py::object robust_resi = glue::output_area();
    // The feature is handed over just as the caller gave it, without the list wrapping of the live
    // tab. The run comes before both areas, since each of them only draws from it.
    desk(self).attr("robustness")(a["feature"], a["step"]);
    glue::within(robust_interactive, [&] { desk(self).attr("robustness_perf")(); });
    glue::within(robust_resi, [&] { desk(self).attr("robustness_perf_worst")(a["std_"]); });
    py::object robust_result = view_row(view_columns(self, robust_interactive, robust_resi), false);
    return glue::vbox(list_of({robust_result}), width_layout(py::str("100%")));
}

// ---- Resilience ----------------------------------------------------------------------

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    const char* M = "resilience_panel";
    // The one function of the tab that makes a run on the desk; the curve drawn straight after it
    // belongs to that run.
    py::object resilience = callback(M, "resilience(sample_feature)", self, [](const Args& c) -> py::object {
        desk(state_of(c)).attr("resilience")(c["sample_feature"]);
        desk(state_of(c)).attr("resilience_perf")();
        return py::none();
    });
    // Makes a tab function from a signature and the name of a desk view, since the three shift
    // views differ in nothing else. The sample feature is not read; it is in the signature so that
    // a new immutable feature redraws them.
    auto shift_view = [&](const char* signature, const char* view) {
        // The name is copied into a string that the closure owns, so the function does not depend
        // on the caller's pointer when it is called later.
        std::string view_name = view;
        return callback(M, signature, self, [view_name](const Args& c) -> py::object {
            desk(state_of(c)).attr(view_name.c_str())(c["show_feature"], c["alpha"]);
            return py::none();
        });
    };
    py::object density = shift_view("resilience_single_test_worst_density(sample_feature, show_feature, alpha)",
                                     "resilience_density_shift");
    py::object histogram = shift_view("resilience_single_test_worst_histogram(sample_feature, show_feature, alpha)",
                                      "resilience_histogram_shift");
    py::object psi = shift_view("resilience_psi(sample_feature, show_feature, alpha)", "resilience_psi");

    py::object features = self.attr("feature_lis");
    // "None" is an ordinary string among the options, and the desk receives that string and not a
    // Python None.
    py::list immutable_options = list_of({py::str("None")});
    for (py::handle f : features) immutable_options.append(f);
    py::object immutable = dropdown(immutable_options, py::str("None"), "15%");
    py::object plot_feature = dropdown(features, features[py::int_(0)], "15%");
    // ipywidgets refuses a starting value that is not among the options, so 0.2 has to stay one of
    // the shared ratios.
    py::object ratio = dropdown(ratio_options(), py::float_(0.2), "15%");
    py::object ratio_label = html("Worst Sample Ratio:"), immutable_label = html("Immutable Feature:"),
               plot_label = html("Plot Feature:");

    py::object resilience_widget =
        glue::hbox(list_of({immutable_label, immutable, margin_right("10px"), plot_label, plot_feature,
                            margin_right("10px"), ratio_label, ratio}));
    // One set of wiring serves the three shift views, so a change of any of the three boxes
    // redraws all of them.
    py::dict three = controls({{"sample_feature", immutable}, {"show_feature", plot_feature}, {"alpha", ratio}});
    // Made before the shift views so that the desk has its sample run first. It is wired to the
    // immutable feature alone, so a new plot feature or ratio does not repeat the run.
    py::object resilience_interactive = interactive_output(resilience, controls({{"sample_feature", immutable}}));
    py::object density_out = interactive_output(density, three);
    py::object histogram_out = interactive_output(histogram, three);
    py::object psi_out = interactive_output(psi, three);
    py::object resilience_right = glue::vbox(list_of({histogram_out, resilience_interactive}));
    py::object resilience_left = glue::vbox(list_of({density_out, psi_out}));
    // Laid out directly and not through view_row, because resilience_box already puts the fix-img
    // class on the whole tab.
    py::object resilience_out =
        glue::hbox(view_columns(self, resilience_left, resilience_right), layout(py::arg("justify_content") = "space-between"));
    return resilience_box(list_of({resilience_widget, margin_top("20px"), resilience_out}));
}

py::object resilience_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_desk(self);
    py::object resilience_interactive = glue::output_area(), density = glue::output_area(),
               histogram = glue::output_area(), psi = glue::output_area();
    // Made once, ahead of all four areas. The density, histogram and psi views then take the same
    // plot feature and ratio, as they do from the shared boxes of the live tab.
    desk(self).attr("resilience")(a["sample_feature"]);
    glue::within(resilience_interactive, [&] { desk(self).attr("resilience_perf")(); });
    glue::within(density, [&] { desk(self).attr("resilience_density_shift")(a["show_feature"], a["alpha"]); });
    glue::within(histogram, [&] { desk(self).attr("resilience_histogram_shift")(a["show_feature"], a["alpha"]); });
    glue::within(psi, [&] { desk(self).attr("resilience_psi")(a["show_feature"], a["alpha"]); });
    // Same places as in the live tab: histogram over the performance curve on the right, density
    // over psi on the left, whatever order the areas were filled in.
    py::object resilience_right = glue::vbox(list_of({histogram, resilience_interactive}));
    py::object resilience_left = glue::vbox(list_of({density, psi}));
    py::object resilience_out =
        glue::hbox(view_columns(self, resilience_left, resilience_right), layout(py::arg("justify_content") = "space-between"));
    return resilience_box(list_of({resilience_out}));
}

}  // namespace orvex::checkup_board
