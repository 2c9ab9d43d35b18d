// The gap figure of a detector or of a record handed over: the gap curve with its
// histogram panel, or the two-feature region map with its marginal panels.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "glue/figure.hpp"
#include "shared/levels.hpp"
#include "shared/region_map.hpp"
#include "shared/region_stats.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;
using glue::FieldSource;

// One slicing feature of the gap figure: column fidx[k] of x, named by feature_names.
shared::MapFeature slicing_feature(const FieldSource& src, int64_t position) {
    py::object names = src["feature_names"];
    shared::MapFeature f = shared::map_feature(src["x"], position, feature_label(names, py::int_(position)));
    f.levels = shared::levels_of(src.get("feature_levels"), names[py::int_(position)]);
    return f;
}

// The weak-share histogram of a slicing feature by the rows' own gaps.
core::WeakShareHistogram marginal(const FieldSource& src, const shared::MapFeature& f, const GapFigureStyle& style) {
    const int64_t bins = style.max_bins > 0 ? style.max_bins : integer_of(src["n_bins"], "n_bins");
    return detected_share(f.values, src["score_diff"], glue::number(src["_sign"], "_sign"),
                          glue::number(src["threshold"], "threshold"), bins);
}

std::string title_of(const FieldSource& src) { return std::string(py::str(src["mode"])) + " Regions"; }

// Gap curve over the histogram panel, with the region numbers above their gaps.
void draw_one_feature(const FieldSource& src, const std::vector<py::dict>& stats, py::object fig, int64_t position,
                      int64_t grid, bool plot_response, const GapFigureStyle& style) {
    shared::MapFeature f = slicing_feature(src, position);
    shared::CurveFigure c;
    // Each rule paints its interval, later rules over earlier ones.
    c.xgrid = core::numpy_linspace(f.lo, f.hi, static_cast<std::size_t>(grid));
    c.ygrid = rule_curve(c.xgrid, src["rule_list"], f.hi, f.values, src["score_diff"]);
    c.threshold = src["threshold"];
    c.hist = marginal(src, f, style);
    const auto [curve_min, curve_max] = shared::finite_range(c.ygrid, glue::number(c.threshold, "threshold"));
    for (std::size_t k = 0; k < stats.size(); ++k) {
        const py::dict& item = stats[k];
        const std::string where = "detected_region_stats[" + std::to_string(k) + "]";
        const std::string apart = shared::missing_text(shared::region_box(item, false, where), f.name, {});
        if (!apart.empty()) {
            // The cell of missing values has no place on the feature's axis: it is drawn in its
            // band at its gap, with its gap and test rows in the legend.
            c.missing.region = static_cast<std::ptrdiff_t>(c.labels.size());
            c.missing.score = item.contains("Gap") ? glue::to_double_or_nan(item["Gap"]) : std::nan("");
            const double rows = item.contains("#Test") ? glue::to_double_or_nan(item["#Test"]) : 0.0;
            c.missing.rows = rows > 0 ? static_cast<std::size_t>(rows) : 0;
            c.apart.push_back(std::to_string(c.labels.size()) + ": " + apart +
                              shared::cell_words("Gap", c.missing.score, c.missing.rows));
            c.labels.push_back({std::numeric_limits<double>::quiet_NaN(), 0});
            continue;
        }
        double lb1 = bound_value(item["lb1"], "lb1"), ub1 = bound_value(item["ub1"], "ub1");
        // An open outer region is labelled within the data it covers.
        if (!std::isfinite(lb1)) lb1 = f.lo;
        if (!std::isfinite(ub1)) ub1 = f.hi;
        c.regions.emplace_back(lb1, ub1);
        c.labels.push_back({lb1 + 0.6 * (ub1 - lb1) - 0.01 * (f.hi - f.lo),
                            glue::number(item["Gap"], "Gap") + 0.05 * (curve_max - curve_min)});
    }
    if (plot_response) c.response_y = src["y"];
    if (py::object least = src.get("min_support"); !least.is_none()) c.min_support = glue::to_double_or_nan(least);

    shared::CurveStyle curve;
    curve.ylabel = std::string(py::str(src["score_name"])) + " Gap";
    curve.title = title_of(src);
    curve.sign = glue::number(src["_sign"], "_sign");
    curve.dark_style = style.curve_dark_style;
    shared::draw_curve_figure(mod(), fig, f, c, curve);
}

// The region map with its marginal panels.
void draw_two_features(const FieldSource& src, const std::vector<py::dict>& stats, py::object fig,
                       const std::vector<int64_t>& fidx, int64_t grid, const GapFigureStyle& style) {
    shared::MapFeature f1 = slicing_feature(src, fidx[0]);
    shared::MapFeature f2 = slicing_feature(src, fidx[1]);
    std::vector<core::MapRegion> regions;
    shared::RegionMapStyle map_style;
    for (std::size_t k = 0; k < stats.size(); ++k) {
        const py::dict& item = stats[k];
        // A bound read by key (the region checked to hold it): a non-number is a TypeError.
        auto bound = [&](const char* key) { return bound_value(item[key], key); };
        const double ub1 = bound("ub1"), ub2 = bound("ub2");
        // an upper bound at the feature's largest value is closed
        regions.push_back({bound("lb1"), ub1, bound("lb2"), ub2, ub1 == f1.hi, ub2 == f2.hi});
        const std::string where = "detected_region_stats[" + std::to_string(k) + "]";
        const core::RegionBox box = shared::region_box(item, true, where);
        const std::string apart = shared::missing_text(box, f1.name, f2.name);
        if (!apart.empty()) {
            // Off the map (NaN bounds paint nothing): in its band beside the map and its legend.
            regions.back().lb1 = regions.back().ub1 = std::numeric_limits<double>::quiet_NaN();
            map_style.apart.emplace_back(k, apart);
            map_style.apart_boxes.emplace_back(k, box);
        }
    }
    core::WeakShareHistogram h1 = marginal(src, f1, style), h2 = marginal(src, f2, style);
    map_style.title = title_of(src);
    map_style.blank = style.map_blank;
    shared::draw_region_map(mod(), fig, f1, f2, regions, h1, h2, grid, map_style);
}

}  // namespace

core::WeakShareHistogram detected_share(const glue::F64Array& values, py::handle score_diff, double sign,
                                        double threshold, int64_t max_bins) {
    glue::F64Array gaps = glue::as_f64_1d(score_diff, "score_diff");
    if (gaps.size() != values.size())
        throw py::value_error("score_diff needs one gap per row of x: " + std::to_string(gaps.size()) + " for " +
                              std::to_string(values.size()) + " rows");
    if (max_bins < 1) throw py::value_error("n_bins must be a positive integer, got " + std::to_string(max_bins));
    std::vector<uint8_t> flags = core::weak_flags(glue::span_of(gaps), sign, threshold);
    return core::weak_share_histogram(glue::span_of(values), flags, static_cast<std::size_t>(max_bins));
}

py::object draw_gap_figure(const FieldSource& src, py::object figsize, py::object grid, py::object plot_response,
                           const GapFigureStyle& style) {
    if (py::len(src["detected_region_stats"]) == 0)
        return py::str("No " + std::string(py::str(src["mode"])) + " regions detected.");
    // The positions are read once; the branch and the drawing use the same list.
    std::vector<int64_t> fidx = glue::integers_of(src["fidx"], "a position of fidx");
    if (fidx.empty()) throw py::value_error("fidx holds no slicing feature");
    const bool one = fidx.size() == 1;
    const int64_t points = glue::checked_grid(grid, !one);
    const bool response = one && glue::truth(plot_response);
    // A record handed in is checked before it is read: each region a dict with its bounds.
    const std::vector<py::dict> stats = shared::checked_regions(src["detected_region_stats"], "detected_region_stats", !one);
    py::object plt = G("plt");
    glue::figure(
        plt, figsize,
        [&](py::object fig) {
            if (one)
                draw_one_feature(src, stats, fig, fidx[0], points, response, style);
            else
                draw_two_features(src, stats, fig, fidx, points, style);
        },
        {.tight_layout = false});
    return py::none();
}

py::object base_global_visualize(const Args& a) {
    // The detector's own figure: at most ten bins per histogram panel, and cells outside
    // every region hold 0.
    GapFigureStyle style;
    style.max_bins = 10;
    style.map_blank = 0;
    style.curve_dark_style["alpha"] = 0.8;
    style.curve_dark_style["edgecolor"] = "black";
    return draw_gap_figure(FieldSource::attributes(a.self()), a["figsize"], a["grid"], a["plot_response"], style);
}

}  // namespace orvex::gap_probe
