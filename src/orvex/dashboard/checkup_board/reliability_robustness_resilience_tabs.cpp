// The Reliability, Robustness and Resilience tabs and their static twins: two view
// columns of the board's widget_size and a trailing spacer box of its space_size.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/widget_parts.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "glue/html.hpp"
#include "glue/state.hpp"
#include "glue/ui.hpp"
#include "shared/experiment_reads.hpp"
#include "shared/few_test_rows.hpp"
#include "module.hpp"

namespace orvex::checkup_board {

namespace {

using glue::area_of;
namespace ui = glue::ui;

// [Box(left) | 30px | Box(right) | spacer]: the view columns a tab's row spreads apart.
py::list view_columns(py::handle board, py::object left, py::object right) {
    auto [space_size, widget_size] = glue::attrs(board, "space_size", "widget_size");
    return list_of({ui::frame(list_of({left}), widget_size), margin_right("30px"), ui::frame(list_of({right}), widget_size),
                    ui::frame(py::list(), space_size)});
}

// The view columns spread apart, full width when asked.
py::object view_row(py::list items, bool full_width) {
    py::dict kw;
    if (full_width) kw["width"] = "100%";
    kw["justify_content"] = "space-between";
    return ui::row(items, {.layout = layout(**kw), .css_class = "fix-img"});
}

// A bounded number box with the boards' label style, 10% wide.
py::object number_box(const char* kind, py::object value, py::object min, py::object max, py::object step) {
    return glue::bounded_box(kind, value, min, max, py::arg("step") = step, py::arg("style") = initial_style(),
                             py::arg("layout") = width_layout(py::str("10%")));
}

// Label, control, 10px, label, control, ...: a tab's row of labelled controls.
using Labelled = std::vector<std::pair<py::str, py::object>>;
py::object labelled_row(const Labelled& items, py::object row_layout = py::none()) {
    py::list children;
    for (const auto& [label, control] : items) {
        if (py::len(children) > 0) children.append(margin_right("10px"));
        children.append(label);
        children.append(control);
    }
    return ui::row(children, std::move(row_layout));
}

using shared::says;

// The sentence a view over the worst `share` of the model's test rows shows in place of its
// figure when that share holds no row. `holder`: a board or a desk.
std::optional<std::string> no_worst_rows(py::handle holder, double share) {
    return shared::no_worst_rows(test_rows(holder), share);
}

// The sentence of a view of the feature's test values when they are all one value: no
// density or shift to draw. `holder`: a board or a desk.
std::optional<std::string> constant_on_test(py::handle holder, py::handle feature) {
    py::object pipeline = shared::registered_pipeline(holder, holder.attr("model"));
    py::list names = pipeline.attr("get_feature_names")();
    py::object test = glue::take_rows(pipeline.attr("data").attr("x"), pipeline.attr("te_idx"));
    for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(py::len(names)); ++j) {
        if (!eq(names[static_cast<size_t>(j)], feature)) continue;
        py::object values = G("np").attr("unique")(glue::column_at(test, j));
        if (py::len(values) > 1) return std::nullopt;
        return glue::str_text(feature) + " takes one value on the test rows: its distribution cannot shift, so "
               "there is no density or shift index to draw.";
    }
    return std::nullopt;
}

// A drop-down 15% of a tab's row wide: 172 px in a 1400 px window.
constexpr int kFifteenPercent = 168;

// The guarded run of the classifier views: a desk without a reliability run gets one
// at alpha 0.1 first.
void ensure_reliability(py::handle desk) {
    if (!glue::has_attr(desk, "reliability_obj")) desk.attr("reliability")(py::arg("alpha") = 0.1);
}

}  // namespace

// ---- Reliability ---------------------------------------------------------------------

namespace {

// The Reliability tab's functions hold the board, the tab's desk and the tab's own record
// of its last coverage run: {"error": message} while that run failed, empty otherwise.
ORVEX_STATE(ReliabilityTab, board, desk, last_failure);
py::object tab_desk(const Args& c) { return glue::state<ReliabilityTab>(c).desk; }
py::dict last_failure(const Args& c) { return glue::state<ReliabilityTab>(c).last_failure; }

// A view of the tab: its area emptied first; nothing drawn while the last coverage run
// failed (its one warning stands in the run's own area).
glue::Impl tab_view(std::function<void(const Args&, py::handle desk)> draw) {
    return [draw = std::move(draw)](const Args& c) -> py::object {
        glue::clear_output();
        if (py::len(last_failure(c)) == 0) draw(c, tab_desk(c));
        return py::none();
    };
}

// What the tab shows: conformal intervals (regressor), calibration (classifier of two
// classes) or conformal prediction sets (classifier of more).
enum class Form { Intervals, Calibration, Sets };

Form reliability_form(py::handle board) {
    if (model_is_regressor(board)) return Form::Intervals;
    return shared::beyond_two_classes(board) ? Form::Sets : Form::Calibration;
}

// The sentence of the conformal views when the desk's run gave no finite interval, or sets
// that hold every class: the result's own, which names the calibration rows the level needs.
// A two-class run has none.
std::optional<std::string> no_interval(py::handle desk) {
    py::dict result = desk.attr("reliability_obj").attr("reliability").attr("diagnose_result")();
    if (!result.contains("note")) return std::nullopt;
    return "too few test rows (" + std::to_string(test_rows(desk)) + ") to calibrate " +
           (model_is_regressor(desk) ? "an interval" : "prediction sets") + " at this level: " +
           py::str(result["note"]).cast<std::string>();
}

// The coverage run; its failure is recorded for the views and warned of once, here.
py::object run_coverage(const Args& c) {
    glue::clear_output();
    py::dict failure = last_failure(c);
    failure.clear();
    py::object coverage = c["alpha"];
    // 1 - coverage as Python computes it, unrounded.
    std::optional<std::string> error = glue::failure_of([&] {
        tab_desk(c).attr("reliability")(py::int_(1) - coverage);
        if (auto sentence = no_interval(tab_desk(c)))
            throw py::value_error(*sentence);
    });
    if (error) {
        failure["error"] = *error;
        glue::display(shared::notification(
            glue::html_escape("Expected Coverage " + std::string(py::str(coverage)) + ": " + *error), "warn"));
    }
    return py::none();
}

// The tab's controls, in the order they are made.
struct ReliabilityControls {
    py::object sig_level, psi_ratio, show_feature, bins;
};

// The tab's live areas, made (and so first run) in this order: the coverage run, the
// shift view, the task's views, the feature view.
struct ReliabilityAreas {
    py::object train, psi, first, second, single;
};

ReliabilityAreas reliability_areas(py::handle self, const ReliabilityControls& boxes, Form form) {
    py::object tab = glue::state_object(ReliabilityTab{
        .board = py::reinterpret_borrow<py::object>(self), .desk = panel_desk(self), .last_failure = py::dict()});
    // A function of the tab, shown live over the controls it takes.
    auto area = [&](const char* signature, glue::Impl impl, py::dict wired) {
        return live_view("reliability_panel", signature, tab, std::move(impl), wired);
    };
    ReliabilityAreas r;
    r.train = area("reliability(alpha)", run_coverage, controls({{"alpha", boxes.sig_level}}));
    r.psi = area("reliability_psi(alpha, threshold_ratio)", tab_view([](const Args& c, py::handle desk) {
                     desk.attr("reliability_psi")(c["threshold_ratio"]);
                 }),
                 controls({{"alpha", boxes.sig_level}, {"threshold_ratio", boxes.psi_ratio}}));
    if (form != Form::Calibration) {
        r.first = area("reliability_result(alpha)", tab_view([](const Args&, py::handle desk) {
                           desk.attr("reliability_result")();
                       }),
                       controls({{"alpha", boxes.sig_level}}));
    }
    // Sets: the accuracy per confidence of the predicted class applies as for two classes.
    if (form == Form::Sets) {
        r.second = area("reliability_perf(alpha, bins)", tab_view([](const Args& c, py::handle desk) {
                            desk.attr("reliability_perf")(c["bins"], py::arg("figsize") = figsize(8, 8));
                        }),
                        controls({{"alpha", boxes.sig_level}, {"bins", boxes.bins}}));
    } else if (form == Form::Calibration) {
        r.first = area("reliability_perf(bins)", tab_view([](const Args& c, py::handle desk) {
                           ensure_reliability(desk);
                           desk.attr("reliability_perf")(c["bins"], py::arg("figsize") = figsize(8, 8));
                       }),
                       controls({{"bins", boxes.bins}}));
        r.second = area("reliability_calibration()", tab_view([](const Args&, py::handle desk) {
                            ensure_reliability(desk);
                            desk.attr("reliability_calibration")();
                        }),
                        py::dict());
    }
    r.single = area("reliability_feature(alpha, feature_name, bins, threshold_ratio)",
                    tab_view([](const Args& c, py::handle desk) {
                        desk.attr("reliability_marginal")(c["feature_name"], c["bins"], c["threshold_ratio"],
                                                          py::arg("figsize") = figsize(8, 8));
                    }),
                    controls({{"alpha", boxes.sig_level}, {"threshold_ratio", boxes.psi_ratio},
                              {"feature_name", boxes.show_feature}, {"bins", boxes.bins}}));
    return r;
}

// What the tab shows, over its controls.
py::str reliability_caption(py::handle board, Form form) {
    if (form == Form::Sets) return py::str(shared::prediction_sets_caption(board).value_or(""));
    return py::str(form == Form::Intervals ? "<h4>Conformal Prediction:</h4>" : "");
}

// The views in two columns: the feature view and the shift view in each form; the result
// (intervals, sets), accuracy per confidence (sets, calibration) and calibration curve.
py::list reliability_columns(py::handle board, Form form, const ReliabilityAreas& r) {
    switch (form) {
        case Form::Intervals: return view_columns(board, r.single, ui::column(list_of({r.psi, r.first})));
        case Form::Sets:
            return view_columns(board, ui::column(list_of({r.single, r.second})),
                                ui::column(list_of({r.psi, r.first})));
        case Form::Calibration: break;
    }
    return view_columns(board, ui::column(list_of({r.first, r.second})), ui::column(list_of({r.single, r.psi})));
}

}  // namespace

py::object reliability_panel(const Args& a) {
    py::object self = a.self();
    py::object features = self.attr("feature_lis");
    const ReliabilityControls boxes{
        // Coverage strictly between 0 and 1, as the conformal run needs.
        .sig_level =
            number_box("BoundedFloatText", py::float_(0.9), py::float_(0.01), py::float_(0.99), py::float_(0.01)),
        .psi_ratio = number_box("BoundedFloatText", py::float_(1.1), py::float_(0.1), py::int_(100), py::float_(0.1)),
        // 10% of the row, 117 px in a 1400 px window.
        .show_feature = glue::boxed_dropdown(features, features[py::int_(0)], 115,
                                             py::arg("layout") = width_layout(py::str("10%"))),
        // No more bins than the test rows the views bin.
        .bins = number_box("BoundedIntText", py::int_(10), py::int_(1),
                           py::int_(std::min<int64_t>(100, test_rows(self))), py::int_(1)),
    };
    const Form form = reliability_form(self);
    Labelled items;
    // The coverage box stays off screen for a two-class model, at its 0.9.
    if (form != Form::Calibration) items.push_back({py::str("Expected Coverage:"), boxes.sig_level});
    items.push_back({py::str("Feature:"), boxes.show_feature});
    items.push_back({py::str("Bins:"), boxes.bins});
    // Sets mark the rows whose set holds several classes: no threshold to set.
    if (form != Form::Sets)
        items.push_back({py::str(form == Form::Intervals ? "Bandwidth Threshold:" : "Threshold:"), boxes.psi_ratio});
    py::object controls_row = labelled_row(items, py::str("100%"));
    const ReliabilityAreas r = reliability_areas(self, boxes, form);
    py::list views = reliability_columns(self, form, r);
    views.insert(0, r.train);
    return over_view(list_of({reliability_caption(self, form), controls_row}), "10px", view_row(views, true),
                     py::str("100%"));
}

py::object reliability_static_panel(const Args& a) {
    py::object self = a.self();
    // The views bin the model's test rows: more bins than rows are refused before any work.
    glue::checked_bins(a["bins"], test_rows(self));
    shared::show_style_sheet();
    py::object desk = own_desk(self);
    const Form form = reliability_form(self);
    desk.attr("reliability")(a["alpha"]);
    if (auto sentence = no_interval(desk)) {
        py::object area = glue::output_area();
        glue::within(area, [&] { says("Expected Coverage: " + *sentence); });
        return over_view(list_of({reliability_caption(self, form)}), "10px", area, py::str("100%"));
    }
    auto marginal = [&] {
        return area_of(desk, "reliability_marginal", a["feature_name"], a["bins"], a["threshold_ratio"],
                       py::arg("figsize") = figsize(8, 8));
    };
    // The areas in the order the live tab runs its views.
    ReliabilityAreas r;
    if (form == Form::Calibration) {
        r.first = area_of(desk, "reliability_perf", a["bins"]);
        r.second = area_of(desk, "reliability_calibration");
        r.single = marginal();
        r.psi = area_of(desk, "reliability_psi", a["threshold_ratio"]);
    } else {
        r.psi = area_of(desk, "reliability_psi", a["threshold_ratio"]);
        r.first = area_of(desk, "reliability_result");
        if (form == Form::Sets)
            r.second = area_of(desk, "reliability_perf", a["bins"], py::arg("figsize") = figsize(8, 8));
        r.single = marginal();
    }
    return over_view(list_of({reliability_caption(self, form)}), "10px",
                     view_row(reliability_columns(self, form, r), true), py::str("100%"));
}

// ---- Robustness ----------------------------------------------------------------------

namespace {

// The perturbation run of the chosen feature (or all) and its performance view.
py::object robust(const Args& c) {
    py::object feature = c["feature"];
    if (!eq(feature, "All Features")) feature = list_of({feature});
    py::object desk = panel_of(c).desk;
    desk.attr("robustness")(feature, c["step"]);
    desk.attr("robustness_perf")();
    return py::none();
}

py::object per_resilience(const Args& c) {
    py::object desk = panel_of(c).desk;
    if (says(no_worst_rows(desk, glue::number(c["std_"], "Worst Sample Ratio")))) return py::none();
    desk.attr("robustness_perf_worst")(c["std_"]);
    return py::none();
}

}  // namespace

py::object robustness_panel(const Args& a) {
    py::object self = a.self();
    const char* method = "robustness_panel";
    py::list perturb_options = list_of({py::str("All Features")});
    for (py::handle f : self.attr("numer_feature_lis")) perturb_options.append(f);
    py::object perturb_feature =
        glue::boxed_dropdown(perturb_options, py::str("All Features"), kFifteenPercent, py::arg("style") = glue::initial_style(),
                       py::arg("layout") = glue::width_layout("15%"));
    py::object noise_step = glue::bounded_box("BoundedFloatText", py::float_(0.01), py::int_(0), py::int_(100),
                                            py::arg("step") = py::float_(0.01), py::arg("style") = initial_style());
    py::list ratios = ratio_options();
    py::object worst_ratio =
        glue::form_input("Dropdown", "15%", py::arg("options") = ratios, py::arg("value") = ratios[1]);
    py::object controls_row = labelled_row({{py::str("Perturb:"), perturb_feature},
                                            {py::str("Noise Step:"), ui::frame(list_of({noise_step}), py::str("15%"))},
                                            {py::str("Worst Sample Ratio:"), worst_ratio}});
    auto failed = std::make_shared<bool>(false);
    py::object panel = panel_state(self);
    py::object perf_view = live_view(method, "robust(feature, step)", panel, run_view(failed, robust),
                                     controls({{"feature", perturb_feature}, {"step", noise_step}}),
                                     progress_caption(self, "Calculating Robustness..."));
    py::object worst_view =
        live_view(method, "per_resilience(feature, step, std_)", panel, from_run(failed, per_resilience),
                  controls({{"feature", perturb_feature}, {"step", noise_step}, {"std_", worst_ratio}}));
    py::object views = view_row(view_columns(self, perf_view, worst_view), false);
    return over_view(list_of({controls_row}), "10px", views, py::str("100%"));
}

py::object robustness_static_panel(const Args& a) {
    py::object self = a.self();
    py::object desk = static_desk(self, "robustness", a["feature"], a["step"]);
    py::object perf_view = area_of(desk, "robustness_perf");
    py::object worst_view = glue::output_area();
    glue::within(worst_view, [&] {
        if (!says(no_worst_rows(self, glue::number(a["std_"], "std_")))) desk.attr("robustness_perf_worst")(a["std_"]);
    });
    py::object views = view_row(view_columns(self, perf_view, worst_view), false);
    return ui::column(list_of({views}), py::str("100%"));
}

// ---- Resilience ----------------------------------------------------------------------

namespace {

// The shift views of the Resilience tab: the function's signature and the desk's view.
const std::pair<const char*, const char*> kShiftViews[] = {
    {"resilience_single_test_worst_density(sample_feature, show_feature, alpha)", "resilience_density_shift"},
    {"resilience_single_test_worst_histogram(sample_feature, show_feature, alpha)", "resilience_histogram_shift"},
    {"resilience_psi(sample_feature, show_feature, alpha)", "resilience_psi"},
};

// The sample run on the desk, stratified by the immutable feature, unless the test set is
// too small for its sweep.
shared::ResilienceRun resilience_run(py::handle desk, py::handle sample_feature) {
    return shared::resilience_run(test_rows(desk), sample_feature, [&] { desk.attr("resilience")(sample_feature); });
}

// The performance view: the curve of a run made, under the run's note when it has one. A run
// refused for too few rows leaves every view blank: its sentence stands first, top left, in the
// density view (shift_view).
void resilience_curve(py::handle desk, const shared::ResilienceRun& run) {
    if (!run.ran) return;
    says(run.sentence);
    desk.attr("resilience_perf")();
}

// The sample run without the immutable feature and its performance view.
py::object resilience(const Args& c) {
    py::object desk = panel_of(c).desk;
    resilience_curve(desk, resilience_run(desk, c["sample_feature"]));
    return py::none();
}

// A shift view of the plot feature at the worst share, or the sentence why it cannot draw.
// Without a sweep (too few test rows) the density view, first at the top left, says so for the
// whole tab and the others stay blank.
void shift_view(py::handle desk, const char* view, py::handle feature, py::handle share) {
    const int64_t rows = test_rows(desk);
    if (auto sweep = shared::no_resilience_sweep(rows)) {
        if (std::string(view) == "resilience_density_shift") says(sweep);
        return;
    }
    if (says(shared::no_worst_rows(rows, glue::number(share, "Worst Sample Ratio")))) return;
    // The histogram draws one bar of a constant feature; the density and the PSI have nothing.
    if (std::string(view) != "resilience_histogram_shift" && says(constant_on_test(desk, feature))) return;
    desk.attr(view)(feature, share);
}

// The tab's views over [left | right], spread apart, in a full-width flex column below
// what comes first.
py::object resilience_tree(py::handle board, py::list first, py::object left, py::object right) {
    first.append(ui::row(view_columns(board, left, right), layout(py::arg("justify_content") = "space-between")));
    return ui::frame(
        first, {.layout = ui::flex("column", py::arg("justify_content") = "space-between", py::arg("width") = "100%"),
                .css_class = "fix-img"});
}

}  // namespace

py::object resilience_panel(const Args& a) {
    py::object self = a.self();
    const char* method = "resilience_panel";
    py::object features = self.attr("feature_lis");
    py::list immutable_options = list_of({py::str("None")});
    for (py::handle f : features) immutable_options.append(f);
    py::object immutable = glue::boxed_dropdown(immutable_options, py::str("None"), kFifteenPercent,
                                                py::arg("layout") = width_layout(py::str("15%")));
    py::object plot_feature = glue::boxed_dropdown(features, features[py::int_(0)], kFifteenPercent,
                                                   py::arg("layout") = width_layout(py::str("15%")));
    py::object ratio = glue::sized_dropdown(ratio_options(), py::float_(0.2), "15%");
    py::object controls_row = labelled_row({{py::str("Immutable Feature:"), immutable},
                                            {py::str("Plot Feature:"), plot_feature},
                                            {py::str("Worst Sample Ratio:"), ratio}});
    py::dict three = controls({{"sample_feature", immutable}, {"show_feature", plot_feature}, {"alpha", ratio}});
    auto failed = std::make_shared<bool>(false);
    py::object panel = panel_state(self);
    py::object perf_view = live_view(method, "resilience(sample_feature)", panel, run_view(failed, resilience),
                                     controls({{"sample_feature", immutable}}));
    // density, histogram, psi: each a view of the plot feature's shift, from all three boxes.
    py::list shift_views;
    for (const auto& [signature, view] : kShiftViews) {
        std::string view_name = view;
        auto shift = [view_name](const Args& c) {
            shift_view(panel_of(c).desk, view_name.c_str(), c["show_feature"], c["alpha"]);
        };
        shift_views.append(live_view(method, signature, panel, from_run(failed, shift), three));
    }
    return resilience_tree(self, list_of({controls_row, margin_top("20px")}),
                           ui::column(list_of({shift_views[0], shift_views[2]})),
                           ui::column(list_of({shift_views[1], perf_view})));
}

py::object resilience_static_panel(const Args& a) {
    py::object self = a.self();
    shared::show_style_sheet();
    py::object desk = own_desk(self);
    const shared::ResilienceRun run = resilience_run(desk, a["sample_feature"]);
    py::object perf_view = glue::output_area();
    glue::within(perf_view, [&] { resilience_curve(desk, run); });
    auto shift_area = [&](const char* view) {
        py::object area = glue::output_area();
        glue::within(area, [&] { shift_view(desk, view, a["show_feature"], a["alpha"]); });
        return area;
    };
    py::object density = shift_area("resilience_density_shift");
    py::object histogram = shift_area("resilience_histogram_shift");
    py::object psi = shift_area("resilience_psi");
    return resilience_tree(self, py::list(), ui::column(list_of({density, psi})),
                           ui::column(list_of({histogram, perf_view})));
}

}  // namespace orvex::checkup_board
