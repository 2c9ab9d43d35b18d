// The five comparison tabs and their static twins. The tabs' functions hold the board,
// never the service: each run draws with whatever compare_api holds then.
#include "module.hpp"

namespace orvex::versus_board {

namespace {

using glue::truth;
using glue::within;

py::object space_layout_of(py::handle self) { return W("Box")(py::arg("layout") = width_layout(self.attr("space_size"))); }

py::object closure(const char* signature, py::handle self, glue::Impl impl) {
    return glue::board_closure(signature, py::reinterpret_borrow<py::object>(self), std::move(impl));
}

// ---- accuracy -----------------------------------------------------------------------

py::object accuracy_view(py::object self) {
    py::object acc_out = W("Output")();
    py::object acc_out2 = W("Output")();
    api(self).attr("accuracy")();
    within(acc_out, [&] { api(self).attr("accuracy_plot")(api(self).attr("accuracy_obj").attr("metric1")); });
    within(acc_out2, [&] { api(self).attr("accuracy_plot")(api(self).attr("accuracy_obj").attr("metric2")); });
    py::object acc_out_all = views_row(self, acc_out, acc_out2, space_layout_of(self), false);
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

// HBox([Box([area], width=widget_size)])
py::object plot_row(py::handle self, py::object area) {
    return glue::hbox(list_of({box_of(area, self.attr("widget_size"))}));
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
        api(board).attr("overfit")(c["feature1"], py::object(method_dict[c["approach"]]), py::int_(10), n_bins);
        api(board).attr("overfit_perf")(py::arg("figsize") = figsize);
        return py::none();
    });
    py::object bi_weekness_approach =
        W("Dropdown")(py::arg("options") = list_of({py::str("Histogram slicing"), py::str("Tree slicing")}),
                      py::arg("value") = "Histogram slicing", py::arg("disabled") = false,
                      py::arg("layout") = width_layout("auto"));
    py::object features = self.attr("feature_lis");
    py::object bi_feature_0 = W("Dropdown")(py::arg("options") = features, py::arg("value") = features[py::int_(0)],
                                            py::arg("disabled") = false, py::arg("layout") = width_layout("auto"));
    py::object bi_weekness_approach_label = W("HTML")(py::arg("value") = "Method:");
    py::object bi_feature_0_label = W("HTML")(py::arg("value") = "Feature:");
    py::object bi_left_label = glue::vbox(list_of({bi_feature_0_label}), width_layout("70px"));
    py::object bi_left_input = glue::vbox(list_of({bi_feature_0}), width_layout("15%"));
    py::object bi_mid_label = glue::vbox(list_of({bi_weekness_approach_label}), width_layout("70px"));
    py::object bi_mid_input = glue::vbox(list_of({bi_weekness_approach}), width_layout("15%"));
    py::object bi_ui0 =
        glue::hbox(list_of({bi_left_label, bi_left_input, margin_right("10px"), bi_mid_label, bi_mid_input}));
    py::dict controls;
    controls["feature1"] = bi_feature_0;
    controls["approach"] = bi_weekness_approach;
    py::object bi_out0 = interactive_output(bifea_over, controls);
    py::object bi_out_0 = plot_row(self, bi_out0);
    return glue::vbox(list_of({bi_ui0, margin_top("10px"), bi_out_0}), width_layout("100%"));
}

py::object overfit_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_service(self);
    py::object bi_out0 = W("Output")();
    api(self).attr("overfit")(a["feature1"], a["approach"], a["threshold"], a["n_bins"]);
    within(bi_out0, [&] { api(self).attr("overfit_perf")(py::arg("figsize") = py::make_tuple(8, 6)); });
    return glue::vbox(list_of({plot_row(self, bi_out0)}), width_layout("100%"));
}

// ---- robustness ---------------------------------------------------------------------

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    py::object space_layout = space_layout_of(self);
    py::list scopes = list_of({py::str("All Features")});
    for (py::handle name : self.attr("numer_feature_lis")) scopes.append(name);
    py::object robust_feature =
        W("Dropdown")(py::arg("options") = scopes, py::arg("value") = "All Features", py::arg("disabled") = false,
                      py::arg("style") = initial_style(), py::arg("layout") = width_layout("15%"));
    py::object robust_step = W("BoundedFloatText")(py::arg("value") = 0.01, py::arg("min") = 0, py::arg("max") = 100,
                                                   py::arg("step") = 0.01, py::arg("disabled") = false,
                                                   py::arg("style") = initial_style(), py::arg("layout") = width_layout("15%"));
    py::object show_robust = closure("show_robust(feature, alpha_step)", self, [](const Args& c) {
        py::handle board = c.state();
        py::object feature = c["feature"];
        if (!eq(feature, "All Features")) feature = list_of({feature});
        api(board).attr("robustness")(feature, c["alpha_step"]);
        api(board).attr("robustness_perf")();
        return py::none();
    });
    py::object show_rob_resilience = closure("show_rob_resilience(feature, alpha_step, std_)", self, [](const Args& c) {
        api(c.state()).attr("robustness_perf_worst")(c["std_"]);
        return py::none();
    });
    py::list resi_list = ratio_options();
    py::object std_ = W("Dropdown")(py::arg("options") = resi_list, py::arg("value") = resi_list[1],
                                    py::arg("disabled") = false, py::arg("style") = initial_style(),
                                    py::arg("layout") = width_layout("15%"));
    py::dict perf_controls;
    perf_controls["feature"] = robust_feature;
    perf_controls["alpha_step"] = robust_step;
    py::object robust_panel = interactive_output(show_robust, perf_controls);
    py::dict worst_controls;
    worst_controls["feature"] = robust_feature;
    worst_controls["alpha_step"] = robust_step;
    worst_controls["std_"] = std_;
    py::object robust_resi = interactive_output(show_rob_resilience, worst_controls);
    py::object robust_feature_label = W("HTML")(py::arg("value") = "Perturb:");
    py::object robust_alpha_label = W("HTML")(py::arg("value") = "Noise Step:");
    py::object noise_label = W("HTML")(py::arg("value") = "Worst Sample Ratio:");
    py::object robust_result = views_row(self, robust_panel, robust_resi, space_layout, true);
    py::object robust_widget =
        glue::hbox(list_of({robust_feature_label, robust_feature, margin_right("10px"), robust_alpha_label, robust_step,
                            margin_right("10px"), noise_label, std_}));
    return glue::vbox(list_of({robust_widget, margin_top("10px"), robust_result}), width_layout("100%"));
}

py::object robustness_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_service(self);
    py::object space_layout = space_layout_of(self);
    api(self).attr("robustness")(a["feature"], a["alpha_step"]);
    py::object robust_panel = W("Output")();
    within(robust_panel, [&] { api(self).attr("robustness_perf")(); });
    py::object robust_resi = W("Output")();
    within(robust_resi, [&] { api(self).attr("robustness_perf_worst")(a["std_"]); });
    py::object robust_result = views_row(self, robust_panel, robust_resi, space_layout, true);
    return glue::vbox(list_of({robust_result}), width_layout("100%"));
}

// ---- reliability --------------------------------------------------------------------

bool regressor_under(py::handle self, py::handle model) {
    py::object est = self.attr("experiment").attr("registered_pipeline")[model].attr("estimator");
    return truth(G("is_regressor")(est));
}

py::object reliability_column(py::object widget, py::object out) {
    py::object reliability_all = glue::vbox(widget.is_none() ? list_of({out}) : list_of({widget, margin_top("10px"), out}),
                                            width_layout("100%"));
    return glue::with_class(reliability_all, "fix-img");
}

py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    py::object reliability = closure("reliability(alpha)", self, [](const Args& c) {
        py::handle board = c.state();
        api(board).attr("reliability")(py::int_(1) - c["alpha"]);
        api(board).attr("reliability_coverage")();
        return py::none();
    });
    py::object reliability2 = closure("reliability2(alpha)", self, [](const Args& c) {
        api(c.state()).attr("reliability_bandwidth")();
        return py::none();
    });
    py::object reliability_perf_calibrated = closure("reliability_perf_calibrated(bins)", self, [](const Args& c) {
        api(c.state()).attr("reliability_perf")(c["bins"], py::arg("target") = "calibrated");
        return py::none();
    });
    py::object m1 = self.attr("model1");
    py::object first = eq(m1, kNoModel) ? py::object(self.attr("model2")) : m1;
    py::object reliability_widget, out;
    if (regressor_under(self, first)) {
        // Coverage strictly between 0 and 1, as the conformal run needs.
        py::object sig_level = W("BoundedFloatText")(py::arg("value") = 0.9, py::arg("min") = 0.01, py::arg("max") = 0.99,
                                                     py::arg("step") = 0.01, py::arg("disabled") = false,
                                                     py::arg("style") = initial_style(), py::arg("layout") = width_layout("40%"));
        py::object level_label = W("HTML")(py::arg("value") = "Expected Coverage (1-alpha):");
        reliability_widget = glue::hbox(list_of({level_label, sig_level}), width_layout("40%"));
        py::dict controls;
        controls["alpha"] = sig_level;
        py::object reliability_out1 = interactive_output(reliability, controls);
        py::dict controls2;
        controls2["alpha"] = sig_level;
        py::object reliability_out2 = interactive_output(reliability2, controls2);
        out = views_row(self, reliability_out1, reliability_out2, space_layout_of(self), false);
    } else {
        api(self).attr("reliability")(0.1);
        py::object bins = W("BoundedIntText")(py::arg("value") = 10, py::arg("min") = 1, py::arg("max") = 100,
                                              py::arg("step") = 1, py::arg("disabled") = false,
                                              py::arg("style") = initial_style(), py::arg("layout") = width_layout("20%"));
        py::object bins_label = W("HTML")(py::arg("value") = "Bins:");
        reliability_widget = glue::hbox(list_of({bins_label, bins}), width_layout("40%"));
        py::dict controls;
        controls["bins"] = bins;
        py::object reliability_out2 = interactive_output(reliability_perf_calibrated, controls);
        py::object reliability_out1 = W("Output")();
        within(reliability_out1, [&] { api(self).attr("reliability_bandwidth")(); });
        out = views_row(self, reliability_out2, reliability_out1, space_layout_of(self), false);
    }
    return reliability_column(reliability_widget, out);
}

// The first slot that names a model: model1 may hold the empty-slot text or the
// constructor's empty default when other slots were chosen.
py::object first_named_slot(py::handle self) {
    for (const char* slot : {"model1", "model2", "model3"}) {
        py::object m = self.attr(slot);
        if (!eq(m, kNoModel) && !eq(m, "")) return m;
    }
    return self.attr("model1");
}

py::object reliability_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_service(self);
    api(self).attr("reliability")(a["alpha"]);
    const bool reg = regressor_under(self, first_named_slot(self));
    py::object reliability_out1 = W("Output")();
    if (reg) within(reliability_out1, [&] { api(self).attr("reliability_coverage")(); });
    py::object reliability_out2 = W("Output")();
    if (reg) {
        within(reliability_out2, [&] { api(self).attr("reliability_bandwidth")(); });
    } else {
        within(reliability_out1,
               [&] { api(self).attr("reliability_perf")(a["bins"], py::arg("target") = "calibrated"); });
        within(reliability_out2, [&] { api(self).attr("reliability_bandwidth")(); });
    }
    py::object out = views_row(self, reliability_out1, reliability_out2, space_layout_of(self), false);
    return reliability_column(py::none(), out);
}

// ---- resilience ---------------------------------------------------------------------

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    py::object space_layout = space_layout_of(self);
    py::list options = list_of({py::str("None")});
    for (py::handle name : self.attr("feature_lis")) options.append(name);
    py::object resilience_feature =
        W("Dropdown")(py::arg("options") = options, py::arg("value") = "None", py::arg("disabled") = false,
                      py::arg("style") = initial_style(), py::arg("layout") = width_layout("15%"));
    py::list ratios = ratio_options();
    py::object alpha_widgets = W("Dropdown")(py::arg("options") = ratios, py::arg("value") = ratios[1],
                                             py::arg("disabled") = false, py::arg("layout") = width_layout("15%"));
    py::object level_label = W("HTML")(py::arg("value") = "Worst Sample Ratio:");
    py::object show_resilience = closure("show_resilience(sample_feature)", self, [](const Args& c) {
        py::handle board = c.state();
        api(board).attr("resilience")(c["sample_feature"]);
        api(board).attr("resilience_perf")();
        return py::none();
    });
    py::object resilience_psi = closure("resilience_psi(sample_feature, alpha)", self, [](const Args& c) {
        api(c.state()).attr("resilience_psi")(c["alpha"]);
        return py::none();
    });
    py::dict left_controls;
    left_controls["sample_feature"] = resilience_feature;
    py::object left = interactive_output(show_resilience, left_controls);
    py::dict right_controls;
    right_controls["sample_feature"] = resilience_feature;
    right_controls["alpha"] = alpha_widgets;
    py::object right = interactive_output(resilience_psi, right_controls);
    py::object resilience_feature_label = W("HTML")(py::arg("value") = "Immutable Feature:");
    py::object resilience_widget =
        glue::hbox(list_of({resilience_feature_label, margin_right("5px"), resilience_feature, margin_right("5px"),
                            level_label, margin_right("10px"), alpha_widgets}));
    py::object resilience_all_inter = views_row(self, left, right, space_layout, true);
    return glue::vbox(list_of({resilience_widget, margin_top("10px"), resilience_all_inter}), width_layout("100%"));
}

py::object resilience_static_panel(const Args& a) {
    glue::show_style_sheet();
    py::object self = a.self();
    new_service(self);
    py::object space_layout = space_layout_of(self);
    api(self).attr("resilience")(a["sample_feature"]);
    py::object left = W("Output")();
    within(left, [&] { api(self).attr("resilience_perf")(); });
    py::object right = W("Output")();
    within(right, [&] { api(self).attr("resilience_psi")(a["alpha"]); });
    py::object resilience_all_inter = views_row(self, left, right, space_layout, true);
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
