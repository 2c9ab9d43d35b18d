// The five comparison tabs and their static twins. The tabs' functions hold the board,
// never the service: each run draws with whatever compare_api holds then.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "glue/widget_parts.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/ui.hpp"
#include "shared/board_widgets.hpp"
#include "shared/experiment_reads.hpp"
#include "shared/few_test_rows.hpp"
#include "module.hpp"

namespace orvex::versus_board {

namespace {

using glue::area_of;
using glue::attrs;
using glue::form_input;

using Draw = std::function<void(py::handle api, const Args& c)>;

// A tab's box 15% of its row wide: 129 px in a 1400 px window.
constexpr int kFifteenPercent = 125;

// A form drop-down of a user's names, 15% of its row wide, its labels fitting that box.
py::object names_input(py::handle options, py::handle value) {
    return glue::boxed_dropdown(options, value, kFifteenPercent, py::arg("style") = glue::initial_style(),
                                py::arg("layout") = glue::width_layout("15%"));
}

// An area the controls redraw: interactive_output over a function of the board that draws
// with the service compare_api holds when it runs; with a `progress` caption, behind a
// progress line (a rerun of predictions on a large table takes seconds).
py::object service_view(py::handle self, const char* signature, py::dict controls, Draw draw,
                        const char* progress = nullptr) {
    // A refusal is the area's one warning, never a traceback in it.
    py::object f = glue::area_closure(signature, py::reinterpret_borrow<py::object>(self), [draw, progress](const Args& c) {
        // The service is read inside the guarded lambda, at the moment of the run, so a service
        // replaced after the tab was built is the one drawn with. `draw` is copied into the
        // closure because the closure outlives this call. `progress` is kept as a bare pointer, so
        // it has to point to text that lives as long as the program, as the literals passed here
        // do.
        shared::show_or_warn([&] {
            if (progress)
                shared::behind_progress_line(progress, [&] { draw(c.state().attr("compare_api"), c); });
            else
                draw(c.state().attr("compare_api"), c);
        });
        return py::none();
    });
    // The keys of `controls` have to be the parameter names written in `signature`:
    // "bifea_over(feature1, approach)" goes with the keys "feature1" and "approach". `draw` looks
    // the values up by these same names, so a renamed control changes in three places.
    return interactive_output(f, controls);
}

// A tab's controls over its views, 10px apart, the tab's width; the views alone when there
// are no controls (the static twins).
py::object tab_column(py::object controls, py::object views, const char* css = nullptr) {
    // Children are stacked from top to bottom in list order. The static twins pass None for
    // `controls`, which also drops the 10px gap, so their views start at the top of the box.
    py::list children = controls.is_none() ? list_of({views}) : list_of({controls, margin_top("10px"), views});
    return glue::ui::column(children, {.layout = py::str("100%"), .css_class = css});
}

// The first slot that names a model: model1 may hold the empty-slot text or the
// constructor's empty default when other slots were chosen.
py::object first_named_slot(py::handle self) {
    auto slots = attrs(self, "model1", "model2", "model3");
    // Both spellings of an empty slot are skipped: with model1 "" and model2 "gbm" the result is
    // "gbm". When no slot names a model the first slot's value is returned as it is, so the
    // callers look up whatever it holds.
    for (const py::object& m : slots)
        if (!eq(m, kNoModel) && !eq(m, "")) return m;
    return slots[0];
}

// The test rows of the compared models (one split for all), what the calibration view bins.
int64_t test_rows(py::handle self) {
    // Counting one model's `te_idx` is enough because the compared models share a split. The count
    // sets the bins limit, the progress line and the too-few-rows checks, so models with different
    // splits would make all of these wrong.
    return glue::n_rows(shared::registered_pipeline(self, first_named_slot(self)).attr("te_idx"));
}

// `caption` where the compared models' test rows reach shared::kProgressTestRows, else none.
const char* progress_caption(py::handle self, const char* caption) {
    // A pipeline that does not say its test rows (a stand-in for one) runs without the line.
    if (!glue::has_attr(shared::registered_pipeline(self, first_named_slot(self)), "te_idx")) return nullptr;
    // The choice is made once, while the tab is built, and service_view keeps it for every later
    // redraw. A count equal to the threshold already gets the caption.
    return test_rows(self) >= shared::kProgressTestRows ? caption : nullptr;
}

// ---- accuracy -----------------------------------------------------------------------

py::object accuracy_view(py::object self) {
    // The computation comes first because the metric names are read from the `accuracy_obj` of the
    // service it returns. Each of the two metrics then gets its own plot area in one row.
    py::object api = computed(self, "accuracy");
    auto [metric1, metric2] = attrs(api.attr("accuracy_obj"), "metric1", "metric2");
    py::object first_metric_area = area_of(api, "accuracy_plot", metric1);
    py::object second_metric_area = area_of(api, "accuracy_plot", metric2);
    py::object metric_row = views_row(self, first_metric_area, second_metric_area, false);
    return glue::ui::column(list_of({margin_top("5px"), metric_row}),
                            {.layout = py::str("100%"), .css_class = "fix-img"});
}

// This tab has no controls, so nothing is wired for redrawing: the comparison is computed and
// drawn while the panel is built.
py::object accuracy_panel(const Args& a) { return accuracy_view(a.self()); }

py::object accuracy_static_panel(const Args& a) {
    // The five static panels keep this order: style sheet, then new_service, then the computation.
    // The service is read from the board only after new_service has run, so the results land on
    // that service and not on the one held before.
    shared::show_style_sheet();
    new_service(a.self());
    return accuracy_view(a.self());
}

// ---- overfit ------------------------------------------------------------------------

// HBox([Box([area], width=size)])
py::object plot_row(py::handle size, py::object area) {
    return glue::ui::row(list_of({glue::ui::frame(list_of({area}), py::reinterpret_borrow<py::object>(size))}));
}

py::object overfit_panel(const Args& a) {
    py::object self = a.self();
    // These labels are also the keys of the dictionary in the drawing function below. A label
    // changed or added here needs the same change there, or the lookup of the chosen method fails.
    // The first label is the one selected at the start.
    py::list methods = list_of({py::str("Histogram slicing"), py::str("Tree slicing")});
    py::object approach = glue::sized_dropdown(methods, methods[0], "auto");
    auto [feature_lis, widget_size] = attrs(self, "feature_lis", "widget_size");
    // The first feature is the starting value, so `feature_lis` must hold at least one name.
    py::object feature = glue::boxed_dropdown(feature_lis, feature_lis[py::int_(0)], kFifteenPercent,
                                              py::arg("layout") = glue::width_layout("auto"));
    py::object feature_label = glue::ui::column(list_of({py::str("Feature:")}), py::str("70px"));
    py::object feature_column = glue::ui::column(list_of({feature}), py::str("15%"));
    py::object approach_label = glue::ui::column(list_of({py::str("Method:")}), py::str("70px"));
    py::object approach_column = glue::ui::column(list_of({approach}), py::str("15%"));
    py::object controls_row =
        glue::ui::row(list_of({feature_label, feature_column, margin_right("10px"), approach_label, approach_column}));
    py::dict both = controls({{"feature1", feature}, {"approach", approach}});
    // The two calls are a pair: `overfit` computes for the chosen feature and method, and
    // `overfit_perf`, which is given only a figure size, draws that result from the same service.
    // The threshold of 10 and the 20 bins are fixed here, while the static twin takes both from
    // its caller.
    py::object figure = service_view(self, "bifea_over(feature1, approach)", both, [](py::handle api, const Args& c) {
        py::tuple figsize = py::make_tuple(8, 6);
        py::int_ n_bins(20);
        py::dict method_dict;
        method_dict["Histogram slicing"] = "histogram";
        method_dict["Tree slicing"] = "tree";
        // The service is given the short name and not the label on screen: "Tree slicing" is
        // passed as "tree".
        py::object method = method_dict[c["approach"]];
        api.attr("overfit")(c["feature1"], method, py::int_(10), n_bins);
        api.attr("overfit_perf")(py::arg("figsize") = figsize);
    }, progress_caption(self, "Calculating Overfit..."));
    // The one figure takes the card's width, scaled down to fit it.
    return tab_column(controls_row, plot_row(py::str("100%"), figure), "fix-img");
}

py::object overfit_static_panel(const Args& a) {
    shared::show_style_sheet();
    new_service(a.self());
    py::object api = computed(a.self(), "overfit", a["feature1"], a["approach"], a["threshold"], a["n_bins"]);
    // The figure size is the same 8 by 6 as in the interactive tab, so that both forms give the
    // same picture. Change the two together.
    py::object figure = area_of(api, "overfit_perf", py::arg("figsize") = py::make_tuple(8, 6));
    return tab_column(py::none(), plot_row(py::str("100%"), figure), "fix-img");
}

// ---- robustness ---------------------------------------------------------------------

// The models' performance on the worst `share` of the test rows, or the sentence why there
// is none to draw.
void worst_lines(py::handle self, py::handle api, py::handle share) {
    // `says` shows the sentence, if there is one, and its result decides whether to stop, so the
    // area holds either a sentence or a plot. The plot call only reads a robustness run already
    // made on `api`; it starts none itself.
    if (shared::says(shared::no_worst_rows(test_rows(self), glue::number(share, "Worst Sample Ratio")))) return;
    api.attr("robustness_perf_worst")(share);
}

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    // Only the numeric features are offered for perturbing, after the entry for all of them, which
    // is the starting choice.
    py::list scopes = list_of({py::str("All Features")});
    for (py::handle name : self.attr("numer_feature_lis")) scopes.append(name);
    py::object robust_feature = names_input(scopes, scopes[0]);
    py::object noise_step = form_input("BoundedFloatText", "15%", py::arg("value") = 0.01, py::arg("min") = 0,
                                        py::arg("max") = 100, py::arg("step") = 0.01);
    // The second ratio is the starting value, so ratio_options() must give at least two entries.
    // The resilience tab relies on the same.
    py::list ratios = ratio_options();
    py::object worst_ratio = form_input("Dropdown", "15%", py::arg("options") = ratios, py::arg("value") = ratios[1]);
    // The worst ratio is left out of this set on purpose of cost: changing it redraws only the
    // right view and does not repeat the perturbation run, which depends on the feature and the
    // noise step alone.
    py::dict scope = controls({{"feature", robust_feature}, {"alpha_step", noise_step}});
    // One flag is shared by the run's view and the view that draws from that run. It is held by
    // shared_ptr because both closures live on after this function returns, and each build of the
    // tab gets its own, starting at false.
    auto failed = std::make_shared<bool>(false);
    py::object robustness_view = service_view(self, "show_robust(feature, alpha_step)", scope,
                                              shared::run_view(failed, [](py::handle api, const Args& c) {
                                                  py::object feature = c["feature"];
                                                  // A single feature is wrapped in a list, so "age" is
                                                  // passed as ["age"], while "All Features" goes
                                                  // through as the plain string.
                                                  if (!eq(feature, "All Features")) feature = list_of({feature});
                                                  api.attr("robustness")(feature, c["alpha_step"]);
                                                  api.attr("robustness_perf")();
                                              }),
                                              progress_caption(self, "Calculating Robustness..."));
    // The drawing function reads only `std_`, but the feature and the noise step are listed too,
    // so that a change of either also redraws this view from the new run. It depends on the run of
    // the view above, which therefore has to be built first.
    py::dict worst = controls({{"feature", robust_feature}, {"alpha_step", noise_step}, {"std_", worst_ratio}});
    py::object worst_view =
        service_view(self, "show_rob_resilience(feature, alpha_step, std_)", worst,
                     shared::from_run(failed, [](py::handle api, const Args& c) {
                         worst_lines(c.state(), api, c["std_"]);
                     }));
    py::object views = views_row(self, robustness_view, worst_view, true);
    py::object controls_row = glue::ui::row(list_of({py::str("Perturb:"), robust_feature, margin_right("10px"),
                                                    py::str("Noise Step:"), noise_step, margin_right("10px"),
                                                    py::str("Worst Sample Ratio:"), worst_ratio}));
    return tab_column(controls_row, views);
}

py::object robustness_static_panel(const Args& a) {
    shared::show_style_sheet();
    new_service(a.self());
    py::object api = computed(a.self(), "robustness", a["feature"], a["alpha_step"]);
    py::object robustness_view = area_of(api, "robustness_perf");
    // The area is created empty and filled by worst_lines, since it may have to hold a sentence in
    // place of a plot. Both areas use the one run computed above.
    py::object worst_view = glue::output_area();
    glue::within(worst_view, [&] { worst_lines(a.self(), api, a["std_"]); });
    py::object views = views_row(a.self(), robustness_view, worst_view, true);
    return tab_column(py::none(), views);
}

// ---- reliability --------------------------------------------------------------------

// The regression form: the coverage box drives both views.
py::object coverage_views(py::object self, py::object& reliability_widget) {
    // Coverage strictly between 0 and 1, as the conformal run needs.
    py::object sig_level = form_input("BoundedFloatText", "40%", py::arg("value") = 0.9, py::arg("min") = 0.01,
                                      py::arg("max") = 0.99, py::arg("step") = 0.01);
    // The form row goes back through the reference parameter and the views through the return
    // value, because reliability_panel places the form above the views and may first put a caption
    // over it.
    reliability_widget =
        glue::ui::row(list_of({py::str("Expected Coverage (1-alpha):"), sig_level}), py::str("40%"));
    auto failed = std::make_shared<bool>(false);
    py::object coverage_view = service_view(self, "reliability(alpha)", controls({{"alpha", sig_level}}),
                                            shared::run_view(failed, [](py::handle api, const Args& c) {
                                                // The control is called "alpha" but holds the
                                                // coverage, and the service wants the miscoverage:
                                                // the starting 0.9 is passed as about 0.1. The box
                                                // limits of 0.01 and 0.99 keep the result inside the
                                                // same range.
                                                api.attr("reliability")(py::int_(1) - c["alpha"]);
                                                api.attr("reliability_coverage")();
                                            }));
    // The value of the control is ignored here. It is listed so that a new coverage also redraws
    // the bandwidths, which are read from the run the coverage view has made.
    py::object bandwidth_view =
        service_view(self, "reliability2(alpha)", controls({{"alpha", sig_level}}),
                     shared::from_run(failed, [](py::handle api, const Args&) { api.attr("reliability_bandwidth")(); }));
    return views_row(self, coverage_view, bandwidth_view, false);
}

// The classification form: the bins box drives the calibration view.
py::object calibration_views(py::object self, py::object& reliability_widget) {
    // The run is made once, at a fixed miscoverage of 0.1, while the form is built. Changing the
    // bins only redraws the calibration plot from it, and the bandwidth area, which does not
    // depend on the bins, is drawn a single time.
    py::object api = computed(self, "reliability", 0.1);
    // No more bins than the test rows the view bins.
    py::object bins = form_input("BoundedIntText", "20%", py::arg("value") = 10, py::arg("min") = 1,
                                 py::arg("max") = std::min<int64_t>(100, test_rows(self)), py::arg("step") = 1);
    reliability_widget = glue::ui::row(list_of({py::str("Bins:"), bins}), py::str("40%"));
    py::object calibration_view = service_view(
        self, "reliability_perf_calibrated(bins)", controls({{"bins", bins}}), [](py::handle api, const Args& c) {
            api.attr("reliability_perf")(c["bins"], py::arg("target") = "calibrated");
        });
    py::object bandwidth_view = area_of(api, "reliability_bandwidth");
    return views_row(self, calibration_view, bandwidth_view, false);
}

// Models of more than two classes are compared by their prediction sets (coverage and size,
// the form of the intervals), under a caption that says so.
py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    auto [model1, model2] = attrs(self, "model1", "model2");
    py::object reliability_widget;
    // The caption has a value when the models are compared by prediction sets, and that alone
    // selects the coverage form. Only without it does the model's kind decide: regressors get the
    // coverage form, other models the calibration form.
    std::optional<std::string> sets = shared::prediction_sets_caption(self);
    py::object out = sets || shared::regressor_under(self, eq(model1, kNoModel) ? model2 : model1)
                         ? coverage_views(self, reliability_widget)
                         : calibration_views(self, reliability_widget);
    // This has to follow the builder call above, which fills `reliability_widget`. The caption is
    // placed over the form, not in its place.
    if (sets) reliability_widget = glue::ui::column(list_of({py::str(*sets), reliability_widget}));
    return tab_column(reliability_widget, out, "fix-img");
}

py::object reliability_static_panel(const Args& a) {
    py::object self = a.self();
    std::optional<std::string> sets = shared::prediction_sets_caption(self);
    // The same choice decides two things below: whether the bins are checked, and which plot the
    // left area gets. For the coverage form `bins` is neither checked nor used.
    const bool coverage = sets || shared::regressor_under(self, first_named_slot(self));
    // A two-class diagram bins the test rows: more bins than rows are refused before any work.
    if (!coverage) glue::checked_bins(a["bins"], test_rows(self));
    shared::show_style_sheet();
    new_service(self);
    // Here `alpha` is the miscoverage itself and is passed on unchanged, so 0.1 asks for 90%
    // coverage. The interactive box takes the coverage and converts it.
    py::object api = computed(self, "reliability", a["alpha"]);
    py::object reliability_view =
        coverage ? area_of(api, "reliability_coverage")
                 : area_of(api, "reliability_perf", a["bins"], py::arg("target") = "calibrated");
    py::object bandwidth_view = area_of(api, "reliability_bandwidth");
    py::object out = views_row(self, reliability_view, bandwidth_view, false);
    // The caption takes the place of the controls when there is one; None leaves the views alone.
    // Both branches are turned into py::object because the conditional operator needs one common
    // type.
    return tab_column(sets ? py::object(py::str(*sets)) : py::object(py::none()), out, "fix-img");
}

// ---- resilience ---------------------------------------------------------------------

// The resilience run of the models, unless the test set is too small for its sweep.
shared::ResilienceRun resilience_run(py::handle self, py::handle api, py::handle sample_feature) {
    // The service call is handed over as a callback, so that the size check on the test rows comes
    // before it. The returned record says whether the run was made and carries the sentence to
    // show, and resilience_curves reads both.
    return shared::resilience_run(test_rows(self), sample_feature, [&] { api.attr("resilience")(sample_feature); });
}

// The curves' view: the run's sentence (the tab's one), then the curves of a run made.
void resilience_curves(py::handle api, const shared::ResilienceRun& run) {
    shared::says(run.sentence);
    // Drawing depends on `ran` and not on whether a sentence was shown, so a run that carries a
    // sentence still gets its curves below it.
    if (run.ran) api.attr("resilience_perf")();
}

// The shift index at the worst `share`; nothing when the sweep has no row (the curves' view
// says so), the sentence when the share holds none.
void resilience_shift(py::handle self, py::handle api, py::handle share) {
    const int64_t rows = test_rows(self);
    // The order of the two tests matters, because the second one shows its sentence as it is
    // evaluated. With no sweep the first test ends the condition, and this view stays empty
    // instead of repeating what the curves' view says.
    if (shared::no_resilience_sweep(rows) ||
        shared::says(shared::no_worst_rows(rows, glue::number(share, "Worst Sample Ratio"))))
        return;
    api.attr("resilience_psi")(share);
}

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    // "None" is a plain string here, and it is passed to the service as that string. Every feature
    // of the board can be chosen, not only the numeric ones as in the robustness tab.
    py::list options = list_of({py::str("None")});
    for (py::handle name : self.attr("feature_lis")) options.append(name);
    py::object resilience_feature = names_input(options, options[0]);
    py::list ratios = ratio_options();
    py::object worst_ratio = glue::sized_dropdown(ratios, ratios[1], "15%");
    // The curves listen to the feature alone. Moving the worst ratio redraws just the right view,
    // so the sweep is not run again for it.
    py::dict one = controls({{"sample_feature", resilience_feature}});
    auto failed = std::make_shared<bool>(false);
    py::object left = service_view(self, "show_resilience(sample_feature)", one,
                                   shared::run_view(failed, [](py::handle api, const Args& c) {
                                       resilience_curves(api, resilience_run(c.state(), api, c["sample_feature"]));
                                   }));
    py::dict both = controls({{"sample_feature", resilience_feature}, {"alpha", worst_ratio}});
    // This view makes no run of its own: resilience_shift reads the one made by the left view. It
    // listens to the feature as well, so that it follows each new run, and the left view has to be
    // built before it.
    py::object right = service_view(
        self, "resilience_psi(sample_feature, alpha)", both,
        shared::from_run(failed, [](py::handle api, const Args& c) { resilience_shift(c.state(), api, c["alpha"]); }));
    py::object controls_row =
        glue::ui::row(list_of({py::str("Immutable Feature:"), margin_right("5px"), resilience_feature,
                               margin_right("5px"), py::str("Worst Sample Ratio:"), margin_right("10px"),
                               worst_ratio}));
    py::object views = views_row(self, left, right, true);
    return tab_column(controls_row, views);
}

py::object resilience_static_panel(const Args& a) {
    shared::show_style_sheet();
    new_service(a.self());
    py::object api = a.self().attr("compare_api");
    // The run is made once, before either area is filled, and its record is kept. Both areas then
    // draw from the same service, the left with the record and the right with the worst share.
    const shared::ResilienceRun run = resilience_run(a.self(), api, a["sample_feature"]);
    py::object left = glue::output_area(), right = glue::output_area();
    glue::within(left, [&] { resilience_curves(api, run); });
    glue::within(right, [&] { resilience_shift(a.self(), api, a["alpha"]); });
    py::object views = views_row(a.self(), left, right, true);
    return tab_column(py::none(), views);
}

}  // namespace

constexpr const char* kVersus_accuracy_panel = R"doc(The accuracy tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kVersus_accuracy_static_panel = R"doc(Run the accuracy comparison with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kVersus_overfit_panel = R"doc(The overfit tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kVersus_overfit_static_panel = R"doc(Run the overfit comparison with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature1 : str
    The feature.
approach : str
    The method's label.
threshold : Number
    The `threshold_ratio`.
n_bins : Int
    Bins.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kVersus_robustness_panel = R"doc(The robustness tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kVersus_robustness_static_panel = R"doc(Run the robustness comparison with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
feature : str or list of str
    The perturbed features.
alpha_step : Number
    The noise step.
std_ : Number
    The worst share of the second view.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kVersus_reliability_panel = R"doc(The reliability tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kVersus_reliability_static_panel = R"doc(Run the reliability comparison with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
alpha : Number
    The level's miscoverage.
bins : Int, default 10
    Bins.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";
constexpr const char* kVersus_resilience_panel = R"doc(The resilience tab: its controls, Run button and output area.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Returns
-------
widget : ipywidgets.Widget
    The tab's box, ready to display.
)doc";
constexpr const char* kVersus_resilience_static_panel = R"doc(Run the resilience comparison with these control values, into the tab's output.

Call after the board was built (its `..._board()` method), as the tab's Run button does.

Parameters
----------
sample_feature : str
    The immutable feature, or 'None'.
alpha : Number
    The worst share.

Returns
-------
None
    Draws into the tab's output area (a warning there when the run fails).
)doc";

void def_accuracy_and_overfit(py::object cls) {
    // The parameter names in each signature string are the keys the function looks up in its Args,
    // so renaming one means changing both. The interactive panels take only `self`, as their
    // values come from their own controls.
    glue::def_method(cls, "accuracy_panel(self)", accuracy_panel, kVersus_accuracy_panel);
    glue::def_method(cls, "accuracy_static_panel(self)", accuracy_static_panel, kVersus_accuracy_static_panel);
    glue::def_method(cls, "overfit_panel(self)", overfit_panel, kVersus_overfit_panel);
    glue::def_method(cls, "overfit_static_panel(self, feature1, approach, threshold, n_bins)", overfit_static_panel, kVersus_overfit_static_panel);
}

void def_robustness(py::object cls) {
    glue::def_method(cls, "robustness_panel(self)", robustness_panel, kVersus_robustness_panel);
    // `std_` is the worst share of the test rows, under the same name as the control of the
    // interactive tab.
    glue::def_method(cls, "robustness_static_panel(self, feature, alpha_step, std_)", robustness_static_panel, kVersus_robustness_static_panel);
}

void def_reliability(py::object cls) {
    glue::def_method(cls, "reliability_panel(self)", reliability_panel, kVersus_reliability_panel);
    // The default of 10 bins equals the starting value of the interactive bins box.
    glue::def_method(cls, "reliability_static_panel(self, alpha, bins=10)", reliability_static_panel, kVersus_reliability_static_panel);
}

void def_resilience(py::object cls) {
    glue::def_method(cls, "resilience_panel(self)", resilience_panel, kVersus_resilience_panel);
    // `alpha` here is the worst share of the rows, not a miscoverage as in the reliability panel.
    glue::def_method(cls, "resilience_static_panel(self, sample_feature, alpha)", resilience_static_panel, kVersus_resilience_static_panel);
}

}  // namespace orvex::versus_board
