#include "shared/region_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "glue/figure.hpp"
#include "glue/widget_areas.hpp"
#include "orvex/core/linspace.hpp"
#include "shared/levels.hpp"
#include "shared/unavailable.hpp"

namespace orvex::shared {

using glue::column_f64;
using glue::figure;
using glue::join_axis_limits;
using glue::list_of;
using glue::number;
using glue::span_of;
using glue::value_array;

namespace {

// The colour map "Dark2withWhite": white, then the first five colours of "Dark2", six
// levels. `plt` and `LinearSegmentedColormap` are the calling module's names.
py::object dark2_with_white(py::handle plt, py::handle segmented_colormap) {
    // pyplot.get_cmap stays; matplotlib.colormaps is the registry where it is gone.
    py::object dark2 = glue::has_attr(plt, "get_cmap") ? plt.attr("get_cmap")("Dark2")
                                                   : py::module_::import("matplotlib").attr("colormaps")["Dark2"];
    py::object palette = dark2.attr("colors");
    py::list colors;
    colors.append(py::make_tuple(1, 1, 1));
    for (int i = 0; i < 5; ++i) colors.append(palette[py::int_(i)]);
    return segmented_colormap.attr("from_list")("Dark2withWhite", colors, py::arg("N") = 6, py::arg("gamma") = 1);
}

// The weak-share bars of a histogram on ax: the density of all rows in the light
// colour with black edges, then each bin's weak part (density x share) over it in the
// dark colour with `dark_style` added; barh when `horizontal`. Returns (light, dark).
std::pair<py::object, py::object> draw_share_bars(py::handle ax, const core::WeakShareHistogram& h, bool horizontal,
                                                  const py::dict& dark_style) {
    const char* method = horizontal ? "barh" : "bar";
    const char* thickness = horizontal ? "height" : "width";
    if (h.share.size() != h.density.size() || h.centers.size() != h.density.size())
        throw py::value_error("the histogram's centres, densities and shares differ in number");
    py::object centers = value_array(h.centers);
    std::vector<double> weak(h.density.size());
    for (std::size_t i = 0; i < weak.size(); ++i) weak[i] = h.density[i] * h.share[i];
    py::object light = ax.attr(method)(centers, value_array(h.density), py::arg(thickness) = h.width,
                                       py::arg("color") = "#c0dbec", py::arg("edgecolor") = "black");
    py::object dark = ax.attr(method)(centers, value_array(weak), py::arg(thickness) = h.width,
                                      py::arg("color") = "#69a5cf", **dark_style);
    return {light, dark};
}

}  // namespace

MapFeature map_feature(py::handle x, int64_t column, std::string name) {
    MapFeature f;
    f.name = std::move(name);
    f.values = column_f64(x, column, "x");
    auto v = span_of(f.values);
    if (v.empty()) throw py::value_error("x has no rows: there is nothing to draw");
    bool any = false;
    for (double d : v) {
        if (std::isnan(d)) continue;  // missing: drawn apart
        if (!std::isfinite(d))
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) +
                                  " holds infinite values, which the figure cannot place");
        f.lo = any ? std::min(f.lo, d) : d;
        f.hi = any ? std::max(f.hi, d) : d;
        any = true;
    }
    return f;
}

namespace {

// Each region off the map keeps its number and colour in the map's legend.
void legend_apart(py::handle ax, py::handle cmap, const std::vector<std::pair<std::size_t, std::string>>& apart) {
    py::object patch = py::module_::import("matplotlib.patches").attr("Patch");
    py::list handles;
    for (const auto& [k, text] : apart) {
        const double level = static_cast<double>(k % 5) + 1.0;  // as the map paints region k
        handles.append(patch(py::arg("facecolor") = cmap((level + 1.0) / 7.0), py::arg("edgecolor") = "black",
                             py::arg("label") = std::to_string(k) + ": " + text));
    }
    ax.attr("legend")(py::arg("handles") = handles, py::arg("fontsize") = 8, py::arg("loc") = "upper right");
}

// The cells of rows missing a feature, beside the map: a shaded band right of it for rows
// missing feature 1, above it for rows missing feature 2 ("(missing)" on each), and each
// cell a box in its region's colour with its number, over the bounds it holds on the other
// feature (the corner where both are missing).
// Returns the map's limits, x then y, taking the bands in.
struct Bands {
    bool right = false, top = false;  // a band for rows missing feature 1, feature 2
    std::array<double, 4> limits;     // the map's limits, x then y, taking the bands in
};
Bands bands_of(const std::vector<std::pair<std::size_t, core::RegionBox>>& cells, std::pair<double, double> e1,
               std::pair<double, double> e2) {
    Bands b;
    for (const auto& [k, box] : cells) {
        b.right = b.right || box.missing1;
        b.top = b.top || (box.two && box.missing2);
    }
    const double w1 = e1.second - e1.first, w2 = e2.second - e2.first;
    b.limits = {e1.first, b.right ? e1.second + 0.16 * w1 : e1.second, e2.first, b.top ? e2.second + 0.16 * w2 : e2.second};
    return b;
}

std::array<double, 4> draw_missing_bands(py::handle ax, py::handle cmap, const std::vector<std::pair<std::size_t, core::RegionBox>>& cells,
                        std::pair<double, double> e1, std::pair<double, double> e2, const RegionMapStyle& style) {
    const auto [right, top, limits] = bands_of(cells, e1, e2);
    if (!right && !top) return limits;
    const double w1 = e1.second - e1.first, w2 = e2.second - e2.first;
    const std::pair<double, double> band1{e1.second + 0.04 * w1, e1.second + 0.14 * w1};
    const std::pair<double, double> band2{e2.second + 0.04 * w2, e2.second + 0.14 * w2};
    py::object rect = py::module_::import("matplotlib.patches").attr("Rectangle");
    auto text = [&](double x, double y, const std::string& t, py::dict kw) {
        if (!kw.contains("ha")) kw["ha"] = "center";
        if (!kw.contains("va")) kw["va"] = "center";
        ax.attr("text")(x, y, t, **kw);
    };
    if (right) {
        ax.attr("axvspan")(band1.first, band1.second, py::arg("color") = "0.92", py::arg("zorder") = 0);
        py::dict kw;
        kw["rotation"] = 90;
        kw["fontsize"] = 8;
        kw["va"] = "bottom";  // at the band's foot, clear of the cells' numbers at their centres
        text((band1.first + band1.second) / 2, e2.first + 0.02 * w2, kMissing, kw);
    }
    if (top) {
        ax.attr("axhspan")(band2.first, band2.second, py::arg("color") = "0.92", py::arg("zorder") = 0);
        py::dict kw;
        kw["fontsize"] = 8;
        kw["ha"] = "left";
        text(e1.first + 0.02 * w1, (band2.first + band2.second) / 2, kMissing, kw);
    }
    auto clipped = [](double lb, double ub, std::pair<double, double> e) {
        const double lo = std::isfinite(lb) ? std::clamp(lb, e.first, e.second) : e.first;
        const double hi = std::isfinite(ub) ? std::clamp(ub, e.first, e.second) : e.second;
        return hi > lo ? std::pair{lo, hi} : std::pair{e.first, e.second};
    };
    for (const auto& [k, box] : cells) {
        const bool m2 = box.two && box.missing2;
        const auto xs = box.missing1 ? band1 : clipped(box.lb1, box.ub1, e1);
        const auto ys = m2 ? band2 : box.two ? clipped(box.lb2, box.ub2, e2) : e2;
        const double level = static_cast<double>(k % 5) + 1.0;  // as the map paints region k
        ax.attr("add_patch")(rect(py::make_tuple(xs.first, ys.first), xs.second - xs.first, ys.second - ys.first,
                                  py::arg("facecolor") = cmap((level + 1.0) / 7.0), py::arg("edgecolor") = "black",
                                  py::arg("linewidth") = 0.5, py::arg("zorder") = 2));
        py::dict kw;
        kw["zorder"] = 3;
        if (style.label_color) kw["color"] = style.label_color;
        text((xs.first + xs.second) / 2, (ys.first + ys.second) / 2, std::to_string(k), kw);
    }
    ax.attr("set_xlim")(limits[0], limits[1]);
    ax.attr("set_ylim")(limits[2], limits[3]);
    return limits;
}

// The map's grid x grid cells painted with the regions' colours, and where each region's
// number goes.
struct PaintedMap {
    py::array_t<double> img;
    std::vector<core::MapLabel> labels;
};

PaintedMap paint_map(const MapFeature& f1, const MapFeature& f2, std::span<const core::MapRegion> regions,
                     int64_t grid, const RegionMapStyle& style) {
    const auto g = static_cast<py::ssize_t>(grid);
    PaintedMap map{py::array_t<double>({g, g}), {}};
    std::span<double> cells(map.img.mutable_data(), static_cast<std::size_t>(g * g));
    py::gil_scoped_release nogil;
    auto x1 = core::numpy_linspace(f1.lo, f1.hi, static_cast<std::size_t>(grid));
    auto x2 = core::numpy_linspace(f2.lo, f2.hi, static_cast<std::size_t>(grid));
    map.labels = core::paint_region_map(x1, x2, regions, cells);
    if (style.blank != -1.0) std::replace(cells.begin(), cells.end(), -1.0, style.blank);
    return map;
}

// Each region's number at its label's place. The labels are fractions of the map; the bands of
// missing values widen the axes past it.
void number_regions(py::handle ax, const std::vector<core::MapLabel>& labels, std::pair<double, double> e1,
                    std::pair<double, double> e2, const RegionMapStyle& style) {
    const std::array<double, 4> lim = bands_of(style.apart_boxes, e1, e2).limits;
    const double sx = (e1.second - e1.first) / (lim[1] - lim[0]), sy = (e2.second - e2.first) / (lim[3] - lim[2]);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A region outside the map has no place for its number.
        if (std::isnan(labels[i].x) || std::isnan(labels[i].y)) continue;
        py::dict kw;
        kw["xycoords"] = "axes fraction";
        if (style.label_color) kw["color"] = style.label_color;
        ax.attr("annotate")(std::to_string(i), py::make_tuple(labels[i].x * sx, labels[i].y * sy), **kw);
    }
}

}  // namespace

void draw_region_map(py::handle module, py::handle fig, const MapFeature& f1, const MapFeature& f2,
                     std::span<const core::MapRegion> regions, const core::WeakShareHistogram& h1,
                     const core::WeakShareHistogram& h2, int64_t grid, const RegionMapStyle& style) {
    auto [img, labels] = paint_map(f1, f2, regions, grid, style);

    // A feature with one value gets the unit range its histogram bin spans, not an empty one.
    auto extent_of = [](const MapFeature& f) {
        return f.lo == f.hi ? std::pair{f.lo - 0.5, f.hi + 0.5} : std::pair{f.lo, f.hi};
    };
    auto [e1lo, e1hi] = extent_of(f1);
    auto [e2lo, e2hi] = extent_of(f2);
    py::list extent = list_of({py::float_(e1lo), py::float_(e1hi), py::float_(e2lo), py::float_(e2hi)});
    auto refocus = [&](py::handle ax) {
        if (style.refocus) fig.attr("add_subplot")(ax);
    };

    py::object gs = fig.attr("add_gridspec")(2, 2, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                             py::arg("height_ratios") = list_of({py::int_(6), py::int_(1)}),
                                             py::arg("width_ratios") = list_of({py::int_(1), py::int_(6)}));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
    number_regions(ax_main, labels, {e1lo, e1hi}, {e2lo, e2hi}, style);
    py::object cmap = dark2_with_white(module.attr("plt"), module.attr("LinearSegmentedColormap"));
    ax_main.attr("imshow")(img, py::arg("interpolation") = "nearest", py::arg("cmap") = cmap, py::arg("vmin") = -1,
                           py::arg("vmax") = 6, py::arg("aspect") = "auto", py::arg("extent") = extent);
    if (!style.apart.empty()) legend_apart(ax_main, cmap, style.apart);
    const std::array<double, 4> limits =
        draw_missing_bands(ax_main, cmap, style.apart_boxes, {e1lo, e1hi}, {e2lo, e2hi}, style);
    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_yticklabels")(py::list());
    ax_main.attr("set_title")(style.title, py::arg("fontsize") = 15);
    refocus(ax_main);

    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)]);
    draw_share_bars(ax_bottom, h1, false, style.marginal_dark_style);
    ax_bottom.attr("set_xlim")(limits[0], limits[1]);
    ax_bottom.attr("set_xlabel")(f1.name);
    join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_yticklabels")(py::list());
    ax_bottom.attr("autoscale")();
    label_codes(ax_bottom.attr("xaxis"), f1.levels, f1.lo, f1.hi, true, h1.edges);
    refocus(ax_bottom);

    py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    draw_share_bars(ax_left, h2, true, style.marginal_dark_style);
    ax_left.attr("set_xticklabels")(py::list());
    ax_left.attr("set_ylim")(limits[2], limits[3]);
    ax_left.attr("set_ylabel")(f2.name);
    join_axis_limits(ax_left, ax_main, "y");
    ax_left.attr("autoscale")();
    label_codes(ax_left.attr("yaxis"), f2.levels, f2.lo, f2.hi, false, h2.edges);
    refocus(ax_left);

    gs.attr("tight_layout")(fig);
}

std::vector<core::CurveRule> curve_rules(py::handle rule_list) {
    if (rule_list.is_none())
        throw py::type_error("rule_list is None: the one-feature figure draws the slice rules");
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<core::CurveRule> rules;
    for (py::handle rule : rule_list) {
        py::object splits = rule["splits"];
        double lb = -inf, ub = inf;
        if (!splits.is_none() && splits.contains("f0")) {
            py::object s = splits["f0"];
            lb = number(s["lb"], "a rule's lower bound");
            ub = number(s["ub"], "a rule's upper bound");
        }
        // A box without rows to score carries the integer 0 (or a count of 0): it draws as a gap.
        py::object values = rule["values"];
        const bool unscored = (PyLong_CheckExact(values.ptr()) && values.cast<long long>() == 0) ||
                              (rule.contains("counts") && number(rule["counts"], "a rule's count") == 0);
        rules.push_back({lb, ub, unscored ? std::numeric_limits<double>::quiet_NaN() : number(values, "a rule's value")});
    }
    return rules;
}

std::string cell_words(const std::string& score_name, double score, std::size_t rows) {
    return ": " + score_name + " " + std::string(py::str("{:.4g}").format(score)) + " over " +
           std::string(py::str("{:,}").format(rows)) + (rows == 1 ? " row" : " rows");
}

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

// The stretches of the curve past the threshold (on the weak side: above it when lower scores
// are better, sign -1) that no numbered region covers, as [from, to] on the feature's axis.
static std::vector<std::pair<double, double>> unmarked_stretches(const CurveFigure& c, double threshold, double sign) {
    std::vector<std::pair<double, double>> out;
    const std::size_t n = std::min(c.xgrid.size(), c.ygrid.size());
    if (n < 2) return out;
    const double step = (c.xgrid[n - 1] - c.xgrid[0]) / static_cast<double>(n - 1);
    auto covered = [&](double x) {
        return std::any_of(c.regions.begin(), c.regions.end(),
                           [&](const auto& r) { return x >= r.first - step && x <= r.second + step; });
    };
    for (std::size_t i = 0; i < n;) {
        const double y = c.ygrid[i];
        const bool weak = std::isfinite(y) && (sign == -1.0 ? y > threshold : y < threshold);
        if (!weak || covered(c.xgrid[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && std::isfinite(c.ygrid[j + 1]) && (sign == -1.0 ? c.ygrid[j + 1] > threshold : c.ygrid[j + 1] < threshold) &&
               !covered(c.xgrid[j + 1]))
            ++j;
        out.emplace_back(c.xgrid[i] - step / 2, c.xgrid[j] + step / 2);
        i = j + 1;
    }
    return out;
}

// The legend naming the cells apart from the curve (red), the one beside it (black) and the
// hatched stretches past the threshold that are no region (grey).
static void cells_legend(py::handle ax_main, const CurveFigure& c, const std::string& unmarked) {
    if (c.apart.empty() && c.beside.empty() && unmarked.empty()) return;
    py::object line = py::module_::import("matplotlib.lines").attr("Line2D");
    py::list handles, colours;
    auto entry = [&](const std::string& text, const char* colour) {
        handles.append(line(py::list(), py::list(), py::arg("linestyle") = "none", py::arg("label") = text));
        colours.append(colour);
    };
    for (const std::string& text : c.apart) entry(text, "red");
    if (!c.beside.empty()) entry(c.beside, "black");
    if (!unmarked.empty()) entry(unmarked, "0.35");
    ax_main.attr("legend")(py::arg("handles") = handles, py::arg("fontsize") = 8, py::arg("handlelength") = 0,
                           py::arg("labelcolor") = colours, py::arg("loc") = "upper right");
}

// Hatches the stretches past the threshold outside every region; their legend text, or "".
static std::string hatch_unmarked(py::handle ax, const CurveFigure& c, double threshold, double sign) {
    const std::vector<std::pair<double, double>> stretches = unmarked_stretches(c, threshold, sign);
    if (stretches.empty()) return {};
    for (const auto& [a, b] : stretches)
        ax.attr("axvspan")(a, b, py::arg("facecolor") = "none", py::arg("edgecolor") = "0.7", py::arg("hatch") = "//",
                           py::arg("linewidth") = 0, py::arg("zorder") = 0);
    const std::string why = std::isfinite(c.min_support) && c.min_support > 1
                                ? "fewer than " + std::string(py::str("{:,.0f}").format(c.min_support)) + " rows"
                                : std::string("too few rows");
    return std::string("Hatched: ") + (sign == -1.0 ? "above" : "below") + " threshold, in no region (" + why + ")";
}

// The cell of rows missing the feature has no place on its axis: a shaded band right of the
// range, "(missing)" at its foot, a bar at the cell's score and its region number over it.
static void draw_missing_band(py::handle ax, const MapFeature& f, const CurveFigure::MissingBand& m, double lift) {
    const double span = f.hi > f.lo ? f.hi - f.lo : 1.0;
    const double a = f.hi + 0.05 * span, b = f.hi + 0.15 * span, mid = (a + b) / 2;
    ax.attr("axvspan")(a, b, py::arg("color") = "0.9", py::arg("zorder") = 0);
    if (std::isfinite(m.score)) {
        ax.attr("hlines")(m.score, a, b, py::arg("color") = "red", py::arg("linewidth") = 2);
        ax.attr("annotate")(std::to_string(m.region), py::make_tuple(mid, m.score + lift), py::arg("color") = "red",
                            py::arg("ha") = "center");
    }
    py::object blended = py::module_::import("matplotlib.transforms").attr("blended_transform_factory");
    ax.attr("text")(mid, 0.02, kMissing, py::arg("transform") = blended(ax.attr("transData"), ax.attr("transAxes")),
                    py::arg("ha") = "center", py::arg("va") = "bottom", py::arg("fontsize") = 8);
    ax.attr("set_xlim")(f.lo - 0.02 * span, b + 0.02 * span);
}

void draw_curve_figure(py::handle module, py::handle fig, const MapFeature& f, const CurveFigure& c,
                       const CurveStyle& style) {
    py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                             py::arg("height_ratios") = list_of({py::int_(2), py::int_(1)}));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    ax_main.attr("plot")(value_array(c.xgrid), value_array(c.ygrid), py::arg("linewidth") = 1,
                         py::arg("color") = "black");
    ax_main.attr("axhline")(c.threshold, py::arg("linestyle") = "--", py::arg("linewidth") = 0.5,
                            py::arg("color") = "red");
    ax_main.attr("set_xticklabels")(py::list());
    glue::label_axes(ax_main, {.title = py::str(style.title), .ylabel = py::str(style.ylabel), .label_size = 0});

    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)]);
    auto [light, dark] = draw_share_bars(ax_bottom, c.hist, false, style.dark_style);
    glue::label_axes(ax_bottom, {.xlabel = py::str(f.name), .ylabel = py::str("Density"), .label_size = 0});
    join_axis_limits(ax_bottom, ax_main, "x");
    py::list legend_labels = style.sign == -1.0 ? list_of({py::str("Below threshold"), py::str("Above threshold")})
                                                : list_of({py::str("Above threshold"), py::str("Below threshold")});
    // 9 pt stays at least 9 px high where a board shows the figure scaled to 640 px.
    ax_bottom.attr("legend")(list_of({light, dark}), legend_labels, py::arg("fontsize") = 9);
    ax_bottom.attr("autoscale")();
    label_codes(ax_bottom.attr("xaxis"), f.levels, f.lo, f.hi, true, c.hist.edges);
    if (style.refocus) fig.attr("add_subplot")(ax_bottom);
    ax_main.attr("yaxis").attr("label").attr("set_color")("black");

    // The range takes in the threshold line and the whole curve, with a margin (and a
    // little room when flat).
    const double threshold = number(c.threshold, "threshold");
    auto [curve_min, curve_max] = finite_range(c.ygrid, threshold);
    if (c.missing.region >= 0 && std::isfinite(c.missing.score)) {
        curve_min = std::min(curve_min, c.missing.score);
        curve_max = std::max(curve_max, c.missing.score);
    }
    const double lo = std::min(curve_min, threshold), hi = std::max(curve_max, threshold);
    ax_main.attr("set_ylim")(lo - 0.15 * (hi - lo) - 0.0001, hi + 0.15 * (hi - lo) + 0.0001);
    if (c.missing.region >= 0) draw_missing_band(ax_main, f, c.missing, 0.02 * (hi - lo));

    for (std::size_t i = 0; i < c.labels.size(); ++i)
        if (!std::isnan(c.labels[i].x))
            ax_main.attr("annotate")(std::to_string(i), py::make_tuple(c.labels[i].x, c.labels[i].y),
                                     py::arg("color") = "red");
    cells_legend(ax_main, c, hatch_unmarked(ax_main, c, threshold, style.sign));
    if (c.response_y) {
        // Many rows at one value (a whole-valued feature) give the smoother neighbourhoods of
        // no width; its curve holds no NaN there, but it warns of the division on the way.
        py::object xy;
        glue::ignoring_warning("invalid value encountered in divide", [&] {
            xy = module.attr("lowess")(module.attr("np").attr("ravel")(c.response_y), f.values, py::arg("frac") = 0.1);
        });
        py::object ax2 = ax_main.attr("twinx")();
        py::object all = glue::full_slice();
        ax2.attr("plot")(xy[py::make_tuple(all, 0)], xy[py::make_tuple(all, 1)], py::arg("linewidth") = 1,
                         py::arg("color") = "blue", py::arg("alpha") = 0.8);
        ax2.attr("set_ylabel")("Response Value");
        ax2.attr("yaxis").attr("label").attr("set_color")("blue");
    }
    gs.attr("tight_layout")(fig);
}

std::string missing_text(const core::RegionBox& box, const std::string& f1, const std::string& f2) {
    const bool m2 = box.two && box.missing2;
    const std::string mark = std::string(" ") + kMissing;
    if (box.missing1 && m2) return f1 + " and " + f2 + mark;
    if (box.missing1) return f1 + mark;
    if (m2) return f2 + mark;
    return {};
}

}  // namespace orvex::shared
