// BaseDetector.global_visualize: the gap curve with its histogram panel, or the
// two-feature region map with its marginal panels.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "glue/figure.hpp"
#include "glue/region_map.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;
using glue::FieldSource;

// One slicing feature of the gap figure: column fidx[k] of x, named by feature_names.
glue::MapFeature slicing_feature(const FieldSource& src, int64_t position) {
    return glue::map_feature(src["x"], position, feature_label(src["feature_names"], py::int_(position)));
}

// Smallest and largest value of v leaving NaN out; (fallback, fallback) when all are NaN.
std::pair<double, double> finite_range(const std::vector<double>& v, double fallback) {
    double lo = fallback, hi = fallback;
    bool any = false;
    for (double d : v) {
        if (std::isnan(d)) continue;
        lo = any ? std::min(lo, d) : d;
        hi = any ? std::max(hi, d) : d;
        any = true;
    }
    return {lo, hi};
}

// The weak-share histogram of a slicing feature by the rows' own gaps.
core::WeakShareHistogram marginal(const FieldSource& src, const glue::MapFeature& f, const GapFigureStyle& style) {
    const int64_t bins = style.max_bins > 0 ? style.max_bins : integer_of(src["n_bins"], "n_bins");
    return detected_share(f.values, src["score_diff"], glue::number(src["_sign"], "_sign"),
                          glue::number(src["threshold"], "threshold"), bins);
}

std::string title_of(const FieldSource& src) { return std::string(py::str(src["mode"])) + " Regions"; }

// Gap curve over the histogram panel, with the region numbers above their gaps.
void draw_one_feature(const FieldSource& src, py::object fig, int64_t position, int64_t grid, bool plot_response,
                      const GapFigureStyle& style) {
    glue::MapFeature f = slicing_feature(src, position);
    const double threshold = glue::number(src["threshold"], "threshold");

    // Each rule paints its interval, later rules over earlier ones.
    std::vector<double> xgrid = core::numpy_linspace(f.lo, f.hi, static_cast<std::size_t>(grid));
    std::vector<double> ygrid = rule_curve(xgrid, src["rule_list"], f.hi);
    core::WeakShareHistogram hist = marginal(src, f, style);

    py::object gs = fig.attr("add_gridspec")(2, 1, arg("wspace") = 0.1, arg("hspace") = 0.1,
                                             arg("height_ratios") = glue::list_of({py::int_(2), py::int_(1)}));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    ax_main.attr("plot")(glue::value_array(xgrid), glue::value_array(ygrid), arg("linewidth") = 1,
                         arg("color") = "black");
    ax_main.attr("axhline")(src["threshold"], arg("linestyle") = "--", arg("linewidth") = 0.5, arg("color") = "red");
    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_ylabel")(std::string(py::str(src["score_name"])) + " Gap");
    ax_main.attr("set_title")(title_of(src), arg("fontsize") = 15);

    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)]);
    glue::draw_share_bars(ax_bottom, hist, false, style.curve_dark_style);
    ax_bottom.attr("set_xlabel")(f.name);
    glue::join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_ylabel")("Density");
    threshold_legend(ax_bottom, glue::number(src["_sign"], "_sign"));
    ax_bottom.attr("autoscale")();
    ax_main.attr("yaxis").attr("label").attr("set_color")("black");

    // The curve and the threshold line with a margin (and a little room when flat).
    const auto [curve_min, curve_max] = finite_range(ygrid, threshold);
    const double ylim_min = std::min(curve_min, threshold), ylim_max = std::max(curve_max, threshold);
    const double span = ylim_max - ylim_min;
    ax_main.attr("set_ylim")(ylim_min - 0.15 * span - 1e-4, ylim_max + 0.15 * span + 1e-4);

    const double curve_span = curve_max - curve_min;
    int64_t idx = 0;
    for (py::handle item : src["detected_region_stats"]) {
        double lb1 = bound_value(item["lb1"], "lb1"), ub1 = bound_value(item["ub1"], "ub1");
        // An open outer region is labelled within the data it covers.
        if (!std::isfinite(lb1)) lb1 = f.lo;
        if (!std::isfinite(ub1)) ub1 = f.hi;
        const double locx = lb1 + 0.6 * (ub1 - lb1) - 0.01 * (f.hi - f.lo);
        const double locy = glue::number(item["Gap"], "Gap") + 0.05 * curve_span;
        ax_main.attr("annotate")(std::to_string(idx), py::make_tuple(locx, locy), arg("color") = "red");
        ++idx;
    }

    if (plot_response) draw_response_curve(ax_main, src["y"], f.values);
    gs.attr("tight_layout")(fig);
}

// The region map with its marginal panels.
void draw_two_features(const FieldSource& src, py::object fig, const std::vector<int64_t>& fidx, int64_t grid,
                       const GapFigureStyle& style) {
    glue::MapFeature f1 = slicing_feature(src, fidx[0]);
    glue::MapFeature f2 = slicing_feature(src, fidx[1]);
    std::vector<core::MapRegion> regions;
    for (py::handle item : src["detected_region_stats"]) {
        // A bound read by key: a missing one raises KeyError, a non-number TypeError.
        auto bound = [&](const char* key) { return bound_value(py::reinterpret_borrow<py::object>(item)[key], key); };
        regions.push_back({bound("lb1"), bound("ub1"), bound("lb2"), bound("ub2")});
    }
    core::WeakShareHistogram h1 = marginal(src, f1, style), h2 = marginal(src, f2, style);
    glue::RegionMapStyle map_style;
    map_style.title = title_of(src);
    map_style.blank = style.map_blank;
    glue::draw_region_map(mod(), fig, f1, f2, regions, h1, h2, grid, map_style);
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

void draw_response_curve(py::object ax_main, py::handle y, py::handle column) {
    py::object ax2 = ax_main.attr("twinx")();
    py::object xy = G("lowess")(G("np").attr("ravel")(y), column, arg("frac") = 0.1);
    py::object all = py::slice(py::none(), py::none(), py::none());
    ax2.attr("plot")(xy[py::make_tuple(all, 0)], xy[py::make_tuple(all, 1)], arg("linewidth") = 1,
                     arg("color") = "blue", arg("alpha") = 0.8);
    ax2.attr("set_ylabel")("Response Value");
    ax2.attr("yaxis").attr("label").attr("set_color")("blue");
}

void threshold_legend(py::object ax, double sign) {
    py::list labels;
    labels.append(sign == -1 ? "Below threshold" : "Above threshold");
    labels.append(sign == -1 ? "Above threshold" : "Below threshold");
    ax.attr("legend")(labels, arg("fontsize") = 8);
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
    py::object plt = G("plt");
    glue::on_new_figure(plt, figsize, [&](py::object fig) {
        if (one)
            draw_one_feature(src, fig, fidx[0], points, response, style);
        else
            draw_two_features(src, fig, fidx, points, style);
    });
    plt.attr("show")();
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
