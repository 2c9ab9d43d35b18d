// The Reliability, Robustness and Resilience tabs and their static twins: two view
// columns of the board's widget_size and a trailing spacer box of its space_size.
#include <functional>
#include <optional>
#include <string>

#include "glue/board_parts.hpp"
#include "glue/html.hpp"
#include "glue/ui.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

using glue::area_of;
using glue::html;

// [Box(left) | 30px | Box(right) | spacer], and the classes and layout the row takes.
py::list view_columns(py::handle board, py::object left, py::object right) {
    auto [space_size, size] = glue::attrs(board, "space_size", "widget_size");
    py::object space_layout = box(py::list(), width_layout(space_size));
    return list_of({box(list_of({left}), width_layout(size)), margin_right("30px"),
                    box(list_of({right}), width_layout(size)), space_layout});
}

py::object view_row(py::list items, bool full_width) {
    py::object row =
        full_width ? glue::hbox(items, layout(py::arg("width") = "100%", py::arg("justify_content") = "space-between"))
                   : glue::hbox(items, layout(py::arg("justify_content") = "space-between"));
    return glue::with_class(row, "fix-img");
}

// A bounded number box with the boards' label style, 10% wide.
py::object number_box(const char* kind, py::object value, py::object min, py::object max, py::object step) {
    return glue::bounded_box(kind, value, min, max, py::arg("step") = step, py::arg("style") = initial_style(),
                             py::arg("layout") = width_layout(py::str("10%")));
}

py::object dropdown(py::object options, py::object value, const char* width, bool styled = false) {
    if (styled)
        return glue::dropdown(options, value, py::arg("layout") = width_layout(py::str(width)),
                              py::arg("style") = initial_style());
    return glue::dropdown(options, value, py::arg("layout") = width_layout(py::str(width)));
}

py::object resilience_box(py::object row_items) {
    py::object all = box(row_items, layout(py::arg("display") = "flex", py::arg("flex_flow") = "column",
                                           py::arg("justify_content") = "space-between", py::arg("width") = "100%"));
    return glue::with_class(all, "fix-img");
}

// The guarded run of the classifier views: a desk without a reliability run gets one
// at alpha 0.1 first.
void ensure_reliability(py::handle board) {
    py::object d = board.attr("checkup_desk");
    if (!py::hasattr(d, "reliability_obj")) d.attr("reliability")(py::arg("alpha") = 0.1);
}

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
const glue::ui::Field<ReliabilityTab> kTabFields[] = {
    {"board", &ReliabilityTab::board},
    {"last_failure", &ReliabilityTab::last_failure},
};
py::object tab_board(const Args& c) { return glue::ui::state_struct(c, kTabFields).board; }
py::dict last_failure(const Args& c) { return glue::ui::state_struct(c, kTabFields).last_failure; }

// A view of the tab: its area emptied first; nothing drawn while the last coverage run
// failed (its one warning stands in the run's own area).
glue::Impl tab_view(std::function<void(const Args&, py::handle board)> draw) {
    return [draw = std::move(draw)](const Args& c) -> py::object {
        glue::clear_now();
        if (py::len(last_failure(c)) == 0) draw(c, tab_board(c));
        return py::none();
    };
}

// The tab's functions, each holding the board and the tab's record of its last run.
struct ReliabilityViews {
    py::object reliability, psi, perf, calibration, result, feature;
};

ReliabilityViews reliability_views(py::handle self) {
    const char* M = "reliability_panel";
    py::object tab = glue::ui::state_namespace(ReliabilityTab{py::reinterpret_borrow<py::object>(self), py::dict()},
                                               kTabFields);
    ReliabilityViews v;
    v.reliability = nested(M, "reliability(alpha)", tab, [](const Args& c) -> py::object {
        glue::clear_now();
        py::dict failure = last_failure(c);
        failure.clear();
        py::object coverage = c["alpha"];
        // 1 - coverage as Python computes it, unrounded.
        std::optional<std::string> error =
            glue::failure_of([&] { tab_board(c).attr("checkup_desk").attr("reliability")(py::int_(1) - coverage); });
        if (error) {
            failure["error"] = *error;
            glue::display(glue::notification(
                glue::html_escape("Expected Coverage " + std::string(py::str(coverage)) + ": " + *error), "warn"));
        }
        return py::none();
    });
    v.psi = nested(M, "reliability_psi(alpha, threshold_ratio)", tab, tab_view([](const Args& c, py::handle board) {
                       board.attr("checkup_desk").attr("reliability_psi")(c["threshold_ratio"]);
                   }));
    v.perf = nested(M, "reliability_perf(bins)", tab, tab_view([](const Args& c, py::handle board) {
                        ensure_reliability(board);
                        board.attr("checkup_desk").attr("reliability_perf")(c["bins"],
                                                                            py::arg("figsize") = figsize(8, 8));
                    }));
    v.calibration = nested(M, "reliability_calibration()", tab, tab_view([](const Args&, py::handle board) {
                               ensure_reliability(board);
                               board.attr("checkup_desk").attr("reliability_calibration")();
                           }));
    v.result = nested(M, "reliability_result(alpha)", tab, tab_view([](const Args&, py::handle board) {
                          board.attr("checkup_desk").attr("reliability_result")();
                      }));
    v.feature = nested(M, "reliability_feature(alpha, feature_name, bins, threshold_ratio)", tab,
                       tab_view([](const Args& c, py::handle board) {
                           board.attr("checkup_desk").attr("reliability_marginal")(
                               c["feature_name"], c["bins"], c["threshold_ratio"], py::arg("figsize") = figsize(8, 8));
                       }));
    return v;
}

}  // namespace

py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    const ReliabilityViews v = reliability_views(self);
    // Coverage strictly between 0 and 1, as the conformal run needs.
    py::object sig_level =
        number_box("BoundedFloatText", py::float_(0.9), py::float_(0.01), py::float_(0.99), py::float_(0.01));
    py::object psi_ratio =
        number_box("BoundedFloatText", py::float_(1.1), py::float_(0.1), py::int_(100), py::float_(0.1));
    py::object features = self.attr("feature_lis");
    py::object show_feature = dropdown(features, features[py::int_(0)], "10%");
    py::object bins = number_box("BoundedIntText", py::int_(10), py::int_(1), py::int_(100), py::int_(1));
    py::object level_label = html("Expected Coverage:"), feature_label = html("Feature:"), bins_label = html("Bins:");

    const bool regressor = model_is_regressor(self);
    py::object reliability_name = html(regressor ? "<h4>Conformal Prediction:</h4>" : "");
    py::object psi_label = html(regressor ? "Bandwidth Threshold:" : "Threshold:");
    // The coverage box stays off screen for a classifier, at its 0.9.
    py::list row_items = regressor ? list_of({level_label, sig_level, margin_right("10px")}) : py::list();
    for (py::object w : {feature_label, show_feature, margin_right("10px"), bins_label, bins, margin_right("10px"),
                         psi_label, psi_ratio})
        row_items.append(w);
    py::object reliability_widget = glue::hbox(row_items, width_layout(py::str("100%")));
    py::object reliability_train = interactive_output(v.reliability, controls({{"alpha", sig_level}}));
    py::object reliability_interactive =
        interactive_output(v.psi, controls({{"alpha", sig_level}, {"threshold_ratio", psi_ratio}}));
    py::object first, second;
    if (regressor) {
        first = interactive_output(v.result, controls({{"alpha", sig_level}}));
    } else {
        first = interactive_output(v.perf, controls({{"bins", bins}}));
        second = interactive_output(v.calibration, py::dict());
    }
    py::dict four = controls(
        {{"alpha", sig_level}, {"threshold_ratio", psi_ratio}, {"feature_name", show_feature}, {"bins", bins}});
    py::object reliability_single = interactive_output(v.feature, four);
    py::list view_items =
        regressor ? view_columns(self, reliability_single, glue::vbox(list_of({reliability_interactive, first})))
                  : view_columns(self, glue::vbox(list_of({first, second})),
                                 glue::vbox(list_of({reliability_single, reliability_interactive})));
    view_items.insert(0, reliability_train);
    py::object reliability_int_all = view_row(view_items, true);
    return glue::vbox(list_of({reliability_name, reliability_widget, margin_top("10px"), reliability_int_all}),
                      width_layout(py::str("100%")));
}

py::object reliability_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    py::object d = new_desk(self);
    bool regressor = model_is_regressor(self);
    d.attr("reliability")(a["alpha"]);
    auto marginal = [&] {
        return area_of(d, "reliability_marginal", a["feature_name"], a["bins"], a["threshold_ratio"],
                       py::arg("figsize") = figsize(8, 8));
    };
    py::list items;
    if (regressor) {
        py::object reliability_interactive = area_of(d, "reliability_psi", a["threshold_ratio"]);
        py::object reliability_result = area_of(d, "reliability_result");
        py::object reliability_single = marginal();
        py::object reliability_right = glue::vbox(list_of({reliability_interactive, reliability_result}));
        items = view_columns(self, reliability_single, reliability_right);
    } else {
        py::object perf = area_of(d, "reliability_perf", a["bins"]);
        py::object calibration = area_of(d, "reliability_calibration");
        py::object marginal_out = marginal();
        py::object psi_out = area_of(d, "reliability_psi", a["threshold_ratio"]);
        items = view_columns(self, glue::vbox(list_of({perf, calibration})),
                             glue::vbox(list_of({marginal_out, psi_out})));
    }
    py::object reliability_name = html(regressor ? "<h4>Conformal Prediction:</h4>" : "");
    py::object reliability_int_all = view_row(items, true);
    return glue::vbox(list_of({reliability_name, margin_top("10px"), reliability_int_all}),
                      width_layout(py::str("100%")));
}

// ---- Robustness ----------------------------------------------------------------------

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    const char* M = "robustness_panel";
    py::object robust = callback(M, "robust(feature, step)", self, [](const Args& c) -> py::object {
        py::object feature = c["feature"];
        if (!eq(feature, "All Features")) feature = list_of({feature});
        state_of(c).attr("checkup_desk").attr("robustness")(feature, c["step"]);
        state_of(c).attr("checkup_desk").attr("robustness_perf")();
        return py::none();
    });
    py::object per_resilience =
        callback(M, "per_resilience(feature, step, std_)", self, [](const Args& c) -> py::object {
            state_of(c).attr("checkup_desk").attr("robustness_perf_worst")(c["std_"]);
            return py::none();
        });

    py::list perturb_options = list_of({py::str("All Features")});
    for (py::handle f : self.attr("numer_feature_lis")) perturb_options.append(f);
    py::object perturb_feature = dropdown(perturb_options, py::str("All Features"), "15%", true);
    py::object rob_step = glue::bounded_box("BoundedFloatText", py::float_(0.01), py::int_(0), py::int_(100),
                                            py::arg("step") = py::float_(0.01), py::arg("style") = initial_style());
    py::list resi_list = ratio_options();
    py::object std_ = dropdown(resi_list, resi_list[1], "15%", true);
    py::object step_label = html("Noise Step:"), perturb_label = html("Perturb:"),
               alpha_label = html("Worst Sample Ratio:");

    py::object robust_widget =
        glue::hbox(list_of({perturb_label, perturb_feature, margin_right("10px"), step_label,
                            box(list_of({rob_step}), width_layout(py::str("15%"))), margin_right("10px"), alpha_label,
                            std_}));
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
    py::object d = new_desk(self);
    d.attr("robustness")(a["feature"], a["step"]);
    py::object robust_interactive = area_of(d, "robustness_perf");
    py::object robust_resi = area_of(d, "robustness_perf_worst", a["std_"]);
    py::object robust_result = view_row(view_columns(self, robust_interactive, robust_resi), false);
    return glue::vbox(list_of({robust_result}), width_layout(py::str("100%")));
}

// ---- Resilience ----------------------------------------------------------------------

namespace {

// The shift views of the Resilience tab: the function's signature and the desk's view.
const std::pair<const char*, const char*> kShiftViews[] = {
    {"resilience_single_test_worst_density(sample_feature, show_feature, alpha)", "resilience_density_shift"},
    {"resilience_single_test_worst_histogram(sample_feature, show_feature, alpha)", "resilience_histogram_shift"},
    {"resilience_psi(sample_feature, show_feature, alpha)", "resilience_psi"},
};

}  // namespace

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    const char* M = "resilience_panel";
    py::object resilience = callback(M, "resilience(sample_feature)", self, [](const Args& c) -> py::object {
        state_of(c).attr("checkup_desk").attr("resilience")(c["sample_feature"]);
        state_of(c).attr("checkup_desk").attr("resilience_perf")();
        return py::none();
    });

    py::object features = self.attr("feature_lis");
    py::list immutable_options = list_of({py::str("None")});
    for (py::handle f : features) immutable_options.append(f);
    py::object immutable = dropdown(immutable_options, py::str("None"), "15%");
    py::object plot_feature = dropdown(features, features[py::int_(0)], "15%");
    py::object ratio = dropdown(ratio_options(), py::float_(0.2), "15%");
    py::object ratio_label = html("Worst Sample Ratio:"), immutable_label = html("Immutable Feature:"),
               plot_label = html("Plot Feature:");

    py::object resilience_widget =
        glue::hbox(list_of({immutable_label, immutable, margin_right("10px"), plot_label, plot_feature,
                            margin_right("10px"), ratio_label, ratio}));
    py::dict three = controls({{"sample_feature", immutable}, {"show_feature", plot_feature}, {"alpha", ratio}});
    py::object resilience_interactive = interactive_output(resilience, controls({{"sample_feature", immutable}}));
    // density, histogram, psi: each a view of the plot feature's shift, from all three boxes.
    py::list shift_outs;
    for (const auto& [signature, view] : kShiftViews) {
        std::string view_name = view;
        py::object shift = callback(M, signature, self, [view_name](const Args& c) -> py::object {
            state_of(c).attr("checkup_desk").attr(view_name.c_str())(c["show_feature"], c["alpha"]);
            return py::none();
        });
        shift_outs.append(interactive_output(shift, three));
    }
    py::object resilience_right = glue::vbox(list_of({shift_outs[1], resilience_interactive}));
    py::object resilience_left = glue::vbox(list_of({shift_outs[0], shift_outs[2]}));
    py::object resilience_out = glue::hbox(view_columns(self, resilience_left, resilience_right),
                                           layout(py::arg("justify_content") = "space-between"));
    return resilience_box(list_of({resilience_widget, margin_top("20px"), resilience_out}));
}

py::object resilience_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    py::object d = new_desk(self);
    d.attr("resilience")(a["sample_feature"]);
    py::object resilience_interactive = area_of(d, "resilience_perf");
    py::object density = area_of(d, "resilience_density_shift", a["show_feature"], a["alpha"]);
    py::object histogram = area_of(d, "resilience_histogram_shift", a["show_feature"], a["alpha"]);
    py::object psi = area_of(d, "resilience_psi", a["show_feature"], a["alpha"]);
    py::object resilience_right = glue::vbox(list_of({histogram, resilience_interactive}));
    py::object resilience_left = glue::vbox(list_of({density, psi}));
    py::object resilience_out = glue::hbox(view_columns(self, resilience_left, resilience_right),
                                           layout(py::arg("justify_content") = "space-between"));
    return resilience_box(list_of({resilience_out}));
}

}  // namespace orvex::checkup_board
