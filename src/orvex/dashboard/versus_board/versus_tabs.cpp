// The five comparison tabs and their static twins. The tabs' functions hold the board,
// never the service: each run draws with whatever compare_api holds then.
#include "glue/board_parts.hpp"
#include "module.hpp"

namespace orvex::versus_board {

namespace {

using glue::area_of;
using glue::attrs;
using glue::bounded_box;
using glue::dropdown;
using glue::html;

py::object closure(const char* signature, py::handle self, glue::Impl impl) {
    return glue::board_closure(signature, py::reinterpret_borrow<py::object>(self), std::move(impl));
}

// ---- accuracy -----------------------------------------------------------------------

py::object accuracy_view(py::object self) {
    py::object api = self.attr("compare_api");
    api.attr("accuracy")();
    auto [metric1, metric2] = attrs(api.attr("accuracy_obj"), "metric1", "metric2");
    py::object acc_out = area_of(api, "accuracy_plot", metric1);
    py::object acc_out2 = area_of(api, "accuracy_plot", metric2);
    py::object acc_out_all = views_row(self, acc_out, acc_out2, false);
    py::object accuracy_all = glue::vbox(list_of({margin_top("5px"), acc_out_all}), width_layout("100%"));
    return glue::with_class(accuracy_all, "fix-img");
}

py::object accuracy_panel(const Args& a) { return accuracy_view(a.self()); }

py::object accuracy_static_panel(const Args& a) {
    glue::show_style_sheet();
    new_service(a.self());
    return accuracy_view(a.self());
}

// ---- overfit ------------------------------------------------------------------------

// HBox([Box([area], width=size)])
py::object plot_row(py::handle size, py::object area) {
    return glue::hbox(list_of({glue::box(list_of({area}), width_layout(size))}));
}

py::object overfit_panel(const Args& a) {
    py::object self = a.self();
    py::object bifea_over = closure("bifea_over(feature1, approach)", self, [](const Args& c) {
        py::handle board = c.state();
        py::tuple figsize = py::make_tuple(8, 6);
        py::int_ n_bins(20);
        py::dict method_dict;
        method_dict["Histogram slicing"] = "histogram";
        method_dict["Tree slicing"] = "tree";
        py::object method = method_dict[c["approach"]];
        board.attr("compare_api").attr("overfit")(c["feature1"], method, py::int_(10), n_bins);
        board.attr("compare_api").attr("overfit_perf")(py::arg("figsize") = figsize);
        return py::none();
    });
    py::list methods = list_of({py::str("Histogram slicing"), py::str("Tree slicing")});
    py::object bi_weekness_approach = dropdown(methods, methods[0], py::arg("layout") = width_layout("auto"));
    auto [features, size] = attrs(self, "feature_lis", "widget_size");
    py::object bi_feature_0 = dropdown(features, features[py::int_(0)], py::arg("layout") = width_layout("auto"));
    py::object bi_left_label = glue::vbox(list_of({html("Feature:")}), width_layout("70px"));
    py::object bi_left_input = glue::vbox(list_of({bi_feature_0}), width_layout("15%"));
    py::object bi_mid_label = glue::vbox(list_of({html("Method:")}), width_layout("70px"));
    py::object bi_mid_input = glue::vbox(list_of({bi_weekness_approach}), width_layout("15%"));
    py::object bi_ui0 =
        glue::hbox(list_of({bi_left_label, bi_left_input, margin_right("10px"), bi_mid_label, bi_mid_input}));
    py::object bi_out0 = interactive_output(bifea_over, controls({{"feature1", bi_feature_0},
                                                                  {"approach", bi_weekness_approach}}));
    return glue::vbox(list_of({bi_ui0, margin_top("10px"), plot_row(size, bi_out0)}), width_layout("100%"));
}

py::object overfit_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object api = new_service(a.self());
    api.attr("overfit")(a["feature1"], a["approach"], a["threshold"], a["n_bins"]);
    py::object bi_out0 = area_of(api, "overfit_perf", py::arg("figsize") = py::make_tuple(8, 6));
    py::object size = a.self().attr("widget_size");
    return glue::vbox(list_of({plot_row(size, bi_out0)}), width_layout("100%"));
}

// ---- robustness ---------------------------------------------------------------------

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    py::list scopes = list_of({py::str("All Features")});
    for (py::handle name : self.attr("numer_feature_lis")) scopes.append(name);
    py::object robust_feature = dropdown(scopes, scopes[0], py::arg("style") = initial_style(),
                                         py::arg("layout") = width_layout("15%"));
    py::object robust_step =
        bounded_box("BoundedFloatText", 0.01, 0, 100, py::arg("step") = 0.01, py::arg("style") = initial_style(),
                    py::arg("layout") = width_layout("15%"));
    py::object show_robust = closure("show_robust(feature, alpha_step)", self, [](const Args& c) {
        py::handle board = c.state();
        py::object feature = c["feature"];
        if (!eq(feature, "All Features")) feature = list_of({feature});
        board.attr("compare_api").attr("robustness")(feature, c["alpha_step"]);
        board.attr("compare_api").attr("robustness_perf")();
        return py::none();
    });
    py::object show_rob_resilience = closure("show_rob_resilience(feature, alpha_step, std_)", self, [](const Args& c) {
        c.state().attr("compare_api").attr("robustness_perf_worst")(c["std_"]);
        return py::none();
    });
    py::list resi_list = ratio_options();
    py::object std_ = dropdown(resi_list, resi_list[1], py::arg("style") = initial_style(),
                               py::arg("layout") = width_layout("15%"));
    py::object robust_panel =
        interactive_output(show_robust, controls({{"feature", robust_feature}, {"alpha_step", robust_step}}));
    py::object robust_resi = interactive_output(
        show_rob_resilience, controls({{"feature", robust_feature}, {"alpha_step", robust_step}, {"std_", std_}}));
    py::object robust_result = views_row(self, robust_panel, robust_resi, true);
    py::object robust_widget =
        glue::hbox(list_of({html("Perturb:"), robust_feature, margin_right("10px"), html("Noise Step:"), robust_step,
                            margin_right("10px"), html("Worst Sample Ratio:"), std_}));
    return glue::vbox(list_of({robust_widget, margin_top("10px"), robust_result}), width_layout("100%"));
}

py::object robustness_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object api = new_service(a.self());
    api.attr("robustness")(a["feature"], a["alpha_step"]);
    py::object robust_panel = area_of(api, "robustness_perf");
    py::object robust_resi = area_of(api, "robustness_perf_worst", a["std_"]);
    py::object robust_result = views_row(a.self(), robust_panel, robust_resi, true);
    return glue::vbox(list_of({robust_result}), width_layout("100%"));
}

// ---- reliability --------------------------------------------------------------------

py::object reliability_column(py::object widget, py::object out) {
    py::list children = widget.is_none() ? list_of({out}) : list_of({widget, margin_top("10px"), out});
    py::object reliability_all = glue::vbox(children, width_layout("100%"));
    return glue::with_class(reliability_all, "fix-img");
}

// The regression form: the coverage box drives both views.
py::object coverage_views(py::object self, py::object& reliability_widget) {
    py::object reliability = closure("reliability(alpha)", self, [](const Args& c) {
        py::handle board = c.state();
        board.attr("compare_api").attr("reliability")(py::int_(1) - c["alpha"]);
        board.attr("compare_api").attr("reliability_coverage")();
        return py::none();
    });
    py::object reliability2 = closure("reliability2(alpha)", self, [](const Args& c) {
        c.state().attr("compare_api").attr("reliability_bandwidth")();
        return py::none();
    });
    // Coverage strictly between 0 and 1, as the conformal run needs.
    py::object sig_level =
        bounded_box("BoundedFloatText", 0.9, 0.01, 0.99, py::arg("step") = 0.01, py::arg("style") = initial_style(),
                    py::arg("layout") = width_layout("40%"));
    reliability_widget = glue::hbox(list_of({html("Expected Coverage (1-alpha):"), sig_level}), width_layout("40%"));
    py::object reliability_out1 = interactive_output(reliability, controls({{"alpha", sig_level}}));
    py::object reliability_out2 = interactive_output(reliability2, controls({{"alpha", sig_level}}));
    return views_row(self, reliability_out1, reliability_out2, false);
}

// The classification form: the bins box drives the calibration view.
py::object calibration_views(py::object self, py::object& reliability_widget) {
    py::object reliability_perf_calibrated = closure("reliability_perf_calibrated(bins)", self, [](const Args& c) {
        c.state().attr("compare_api").attr("reliability_perf")(c["bins"], py::arg("target") = "calibrated");
        return py::none();
    });
    py::object api = self.attr("compare_api");
    api.attr("reliability")(0.1);
    py::object bins = bounded_box("BoundedIntText", 10, 1, 100, py::arg("step") = 1, py::arg("style") = initial_style(),
                                  py::arg("layout") = width_layout("20%"));
    reliability_widget = glue::hbox(list_of({html("Bins:"), bins}), width_layout("40%"));
    py::object reliability_out2 = interactive_output(reliability_perf_calibrated, controls({{"bins", bins}}));
    py::object reliability_out1 = area_of(api, "reliability_bandwidth");
    return views_row(self, reliability_out2, reliability_out1, false);
}

py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    auto [m1, m2] = attrs(self, "model1", "model2");
    py::object reliability_widget;
    py::object out = glue::regressor_under(self, eq(m1, kNoModel) ? m2 : m1)
                         ? coverage_views(self, reliability_widget)
                         : calibration_views(self, reliability_widget);
    return reliability_column(reliability_widget, out);
}

// The first slot that names a model: model1 may hold the empty-slot text or the
// constructor's empty default when other slots were chosen.
py::object first_named_slot(py::handle self) {
    auto slots = attrs(self, "model1", "model2", "model3");
    for (const py::object& m : slots)
        if (!eq(m, kNoModel) && !eq(m, "")) return m;
    return slots[0];
}

py::object reliability_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    py::object api = new_service(self);
    api.attr("reliability")(a["alpha"]);
    const bool reg = glue::regressor_under(self, first_named_slot(self));
    py::object reliability_out1 =
        reg ? area_of(api, "reliability_coverage")
            : area_of(api, "reliability_perf", a["bins"], py::arg("target") = "calibrated");
    py::object reliability_out2 = area_of(api, "reliability_bandwidth");
    py::object out = views_row(self, reliability_out1, reliability_out2, false);
    return reliability_column(py::none(), out);
}

// ---- resilience ---------------------------------------------------------------------

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    py::list options = list_of({py::str("None")});
    for (py::handle name : self.attr("feature_lis")) options.append(name);
    py::object resilience_feature = dropdown(options, options[0], py::arg("style") = initial_style(),
                                             py::arg("layout") = width_layout("15%"));
    py::list ratios = ratio_options();
    py::object alpha_widgets = dropdown(ratios, ratios[1], py::arg("layout") = width_layout("15%"));
    py::object show_resilience = closure("show_resilience(sample_feature)", self, [](const Args& c) {
        py::handle board = c.state();
        board.attr("compare_api").attr("resilience")(c["sample_feature"]);
        board.attr("compare_api").attr("resilience_perf")();
        return py::none();
    });
    py::object resilience_psi = closure("resilience_psi(sample_feature, alpha)", self, [](const Args& c) {
        c.state().attr("compare_api").attr("resilience_psi")(c["alpha"]);
        return py::none();
    });
    py::object left = interactive_output(show_resilience, controls({{"sample_feature", resilience_feature}}));
    py::dict both = controls({{"sample_feature", resilience_feature}, {"alpha", alpha_widgets}});
    py::object right = interactive_output(resilience_psi, both);
    py::object resilience_widget =
        glue::hbox(list_of({html("Immutable Feature:"), margin_right("5px"), resilience_feature, margin_right("5px"),
                            html("Worst Sample Ratio:"), margin_right("10px"), alpha_widgets}));
    py::object resilience_all_inter = views_row(self, left, right, true);
    return glue::vbox(list_of({resilience_widget, margin_top("10px"), resilience_all_inter}), width_layout("100%"));
}

py::object resilience_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object api = new_service(a.self());
    api.attr("resilience")(a["sample_feature"]);
    py::object left = area_of(api, "resilience_perf");
    py::object right = area_of(api, "resilience_psi", a["alpha"]);
    py::object resilience_all_inter = views_row(a.self(), left, right, true);
    return glue::vbox(list_of({resilience_all_inter}), width_layout("100%"));
}

}  // namespace

void def_accuracy_and_overfit(py::object cls) {
    glue::def_method(cls, "accuracy_panel(self)", accuracy_panel);
    glue::def_method(cls, "accuracy_static_panel(self)", accuracy_static_panel);
    glue::def_method(cls, "overfit_panel(self)", overfit_panel);
    glue::def_method(cls, "overfit_static_panel(self, feature1, approach, threshold, n_bins)", overfit_static_panel);
}

void def_robustness(py::object cls) {
    glue::def_method(cls, "robustness_panel(self)", robustness_panel);
    glue::def_method(cls, "robustness_static_panel(self, feature, alpha_step, std_)", robustness_static_panel);
}

void def_reliability(py::object cls) {
    glue::def_method(cls, "reliability_panel(self)", reliability_panel);
    glue::def_method(cls, "reliability_static_panel(self, alpha, bins=10)", reliability_static_panel);
}

void def_resilience(py::object cls) {
    glue::def_method(cls, "resilience_panel(self)", resilience_panel);
    glue::def_method(cls, "resilience_static_panel(self, sample_feature, alpha)", resilience_static_panel);
}

}  // namespace orvex::versus_board
