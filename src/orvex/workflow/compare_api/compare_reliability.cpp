// CompareAPI's reliability: each model's conformal run kept, and the views that compare
// their coverage, interval widths (or set sizes) and calibration.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/figure.hpp"
#include "compare_parts.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/uncertainty.hpp"

namespace orvex::compare_api {

py::object reliability(const Args& a) {
    py::object self = a.self();
    py::object get_reliability = self.attr("experiment").attr("get_reliability");
    py::dict runs;
    for (py::handle name : py::list(self.attr("model")))
        runs[name] = get_reliability(name, py::arg("alpha") = a["alpha"], py::arg("depth") = 7);
    glue::set_attrs(self, {{"reliability_obj", runs}, {"reliability_alpha", a["alpha"]}});
    return py::none();
}

namespace {

// The fitted Reliability of each model of the kept runs, in order.
std::vector<std::pair<py::object, py::object>> reliabilities(const py::object& runs) {
    std::vector<std::pair<py::object, py::object>> out;
    for (auto item : py::dict(runs))
        out.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                         py::reinterpret_borrow<py::object>(item.second).attr("reliability"));
    return out;
}

// A model whose calibration rows are too few for the level has an unbounded interval: its
// run says so in one line and its bars are left out of the width chart.
bool unbounded(const py::object& name, const py::object& rel) {
    py::dict result = rel.attr("diagnose_result")();
    if (!result.contains("note")) return false;
    py::print(py::str("{}: {}").format(name, result["note"]));
    return true;
}

// Runs of models of more than two classes: prediction sets, compared as the intervals are.
bool of_sets(const py::object& runs) {
    for (auto& [name, rel] : reliabilities(runs))
        if (glue::attr_or_none(rel, "prediction_set").is_none()) return false;
    return py::len(runs) > 0;
}

}  // namespace

py::object reliability_coverage(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> runs = kept_by(self, "reliability_obj", "reliability");
    if (!runs) return py::none();
    // Two classes: no sets to cover with (more classes give prediction sets).
    if (!of_sets(*runs) && !task_fits(self, true,
                                      "The coverage view compares regression models only; models of two classes "
                                      "are compared by their calibration."))
        return py::none();
    py::list models, empirical, expected;
    for (auto& [name, rel] : reliabilities(*runs)) {
        unbounded(name, rel);
        models.append(py::str(name));
        auto [coverage, alpha] = glue::attrs(rel, "coverage", "alpha");
        empirical.append(coverage);
        expected.append(1.0 - glue::as_double(alpha));
    }
    chart({"Coverage Comparison", nullptr, "Coverage"}, [&](py::handle plt) {
        grouped_bars(plt, models, {{"Empirical Coverage", empirical}, {"Expected Coverage (1-alpha)", expected}});
        glue::unit_scale(plt.attr("gca")());
    });
    return py::none();
}

py::object reliability_bandwidth(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> runs = kept_by(self, "reliability_obj", "reliability");
    if (!runs) return py::none();
    py::list models, first, second;
    const bool reg = is_text(self.attr("task"), "Regression");
    // Prediction sets: every set holds at most all classes, so every model has a size to show.
    if (of_sets(*runs)) {
        for (auto& [name, rel] : reliabilities(*runs)) {
            models.append(py::str(name));
            first.append(rel.attr("set_size"));
        }
        chart({"Average Set Size Comparison", nullptr, "Average Set Size", false},
              [&](py::handle plt) { grouped_bars(plt, models, {{"Average Set Size", first}}); });
        return py::none();
    }
    for (auto& [name, rel] : reliabilities(*runs)) {
        if (reg && unbounded(name, rel)) continue;
        models.append(py::str(name));
        first.append(rel.attr(reg ? "bandwidth" : "brier"));
        if (!reg) second.append(rel.attr("brier_calibrated"));
    }
    if (reg && models.empty()) return py::none();
    if (reg) {
        chart({"Average Bandwidth Comparison", nullptr, "Average Bandwidth", false},
              [&](py::handle plt) { grouped_bars(plt, models, {{"Average Bandwidth", first}}); });
    } else {
        chart({"Brier Loss Comparison", nullptr, "Brier Loss"},
              [&](py::handle plt) { grouped_bars(plt, models, {{"Original", first}, {"Calibrated", second}}); });
    }
    return py::none();
}

namespace {

// bins as an integer from 1 to 1000000 (numpy's too, never a bool); ValueError otherwise.
// The fewest test rows among the models' reliability runs.
int64_t fewest_samples(const py::object& runs) {
    int64_t fewest = -1;
    for (auto& [name, rel] : reliabilities(runs)) {
        const int64_t n = glue::n_rows(rel.attr("test_y"));
        if (fewest < 0 || n < fewest) fewest = n;
    }
    return std::max<int64_t>(fewest, 0);
}

// The reliability curve of each model: mean probability against the share of positives,
// per non-empty bin.
using Curve = std::pair<py::str, std::pair<py::object, py::object>>;

std::vector<Curve> reliability_curves(const py::object& runs, bool calibrated, int64_t bins) {
    const std::vector<double> edges = core::numpy_linspace(0.0, 1.0, static_cast<size_t>(bins) + 1);
    std::vector<Curve> curves;
    for (auto& [name, rel] : reliabilities(runs)) {
        glue::F64Array p = glue::as_f64_1d(rel.attr(calibrated ? "prob_calibrated" : "prob"), "probabilities");
        glue::F64Array y = glue::as_f64_1d(rel.attr("test_y"), "test_y");
        if (p.shape(0) != y.shape(0))
            throw py::value_error("the probabilities and responses of model " + glue::repr_text(name) +
                                  " differ in length");
        core::BinStats s = core::bin_stats(glue::span_of(p), edges, glue::span_of(y), {});
        std::vector<double> xs, ys;
        for (size_t i = 0; i < s.count.size(); ++i)
            if (s.count[i] > 0) {
                xs.push_back(s.key_mean[i]);
                ys.push_back(s.value_mean[i]);
            }
        curves.push_back({py::str(name), {glue::value_array(xs), glue::value_array(ys)}});
    }
    return curves;
}

}  // namespace

py::object reliability_perf(const Args& a) {
    py::object self = a.self();
    std::optional<py::object> runs = kept_by(self, "reliability_obj", "reliability");
    if (!runs) return py::none();
    py::object target = a["target"];
    const bool calibrated = is_text(target, "calibrated");
    if (!calibrated && !is_text(target, "original"))
        throw py::value_error("target must be 'calibrated' or 'original', got " + glue::repr_text(target));
    const int64_t bins = glue::checked_bins(a["bins"], fewest_samples(*runs));
    if (!task_fits(self, false, "The calibrated performance view compares classification models only."))
        return py::none();
    std::vector<Curve> curves = reliability_curves(*runs, calibrated, bins);
    const char* title = calibrated ? "Calibrated Reliability Diagram" : "Reliability Diagram";
    chart({title, "Mean Predicted Probability", "Fraction of Positives"}, [&](py::handle plt) {
        py::object plot = plt.attr("plot");
        plot(glue::list_of({py::int_(0), py::int_(1)}), glue::list_of({py::int_(0), py::int_(1)}),
             py::arg("linestyle") = "--", py::arg("color") = "gray", py::arg("label") = "Perfectly calibrated");
        for (auto& [name, xy] : curves) plot(xy.first, xy.second, py::arg("marker") = "o", py::arg("label") = name);
    });
    return py::none();
}

}  // namespace orvex::compare_api
