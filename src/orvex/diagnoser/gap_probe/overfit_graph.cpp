// OverfitGraph: draws gap records handed over in envelopes, the comparison of several
// models, and the printout of a region result.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "detectors.hpp"
#include "glue/figure.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;

template <class T>
py::list list_of(std::initializer_list<T> values) {
    py::list out;
    for (T v : values) out.append(v);
    return out;
}

struct Column {
    glue::F64Array values;
    double min = 0, max = 0;
};

Column feature_column(py::object rec, py::handle position) {
    Column c;
    c.values = glue::column_f64(rec["x"], integer_of(position, "fidx"), "x");
    auto mm = core::min_max(glue::span_of(c.values));
    if (!mm) throw py::value_error("x has no rows to draw");
    c.min = mm->lo;
    c.max = mm->hi;
    return c;
}

// The density histogram of a column with, per bin, the share of its rows whose own
// gap lies on the detected side of the threshold; at most n_bins bins.
core::WeakShareHistogram record_share(py::object rec, const Column& col) {
    return detected_share(col.values, rec["score_diff"], glue::number(rec["_sign"], "_sign"),
                                     glue::number(rec["threshold"], "threshold"), integer_of(rec["n_bins"], "n_bins"));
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

void one_feature(py::object fig, py::object rec, int64_t grid, py::object plot_response) {
    py::object fidx = rec["fidx"];
    Column col = feature_column(rec, fidx[py::int_(0)]);
    const double threshold = glue::number(rec["threshold"], "threshold");

    std::vector<double> xgrid = core::numpy_linspace(col.min, col.max, static_cast<std::size_t>(grid));
    std::vector<double> ygrid = rule_curve(xgrid, rec["rule_list"], col.max);

    py::object gs = fig.attr("add_gridspec")(2, 1, arg("wspace") = 0.1, arg("hspace") = 0.1,
                                             arg("height_ratios") = list_of({2, 1}));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    ax_main.attr("plot")(glue::value_array(xgrid), glue::value_array(ygrid), arg("linewidth") = 1, arg("color") = "black");
    ax_main.attr("axhline")(rec["threshold"], arg("linestyle") = "--", arg("linewidth") = 0.5,
                            arg("color") = "red");
    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_ylabel")(std::string(py::str(rec["score_name"])) + " Gap");
    ax_main.attr("set_title")(std::string(py::str(rec["mode"])) + " Regions", arg("fontsize") = 15);
    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)]);

    py::dict dark_style;
    dark_style["edgecolor"] = "black";
    draw_share_bars(ax_bottom, record_share(rec, col), false, dark_style);
    ax_bottom.attr("set_xlabel")(feature_label(rec["feature_names"], fidx[py::int_(0)]));
    glue::join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_ylabel")("Density");
    threshold_legend(ax_bottom, glue::number(rec["_sign"], "_sign"));
    ax_bottom.attr("autoscale")();

    // The curve and the threshold line with a margin (and a little room when flat).
    const auto [curve_min, curve_max] = finite_range(ygrid, threshold);
    const double ylim_min = std::min(curve_min, threshold);
    const double ylim_max = std::max(curve_max, threshold);
    const double span = ylim_max - ylim_min;
    ax_main.attr("set_ylim")(ylim_min - 0.15 * span - 1e-4, ylim_max + 0.15 * span + 1e-4);

    const double curve_span = curve_max - curve_min;
    int64_t idx = 0;
    for (py::handle item : rec["detected_region_stats"]) {
        const double lb1 = glue::number(item["lb1"], "lb1"), ub1 = glue::number(item["ub1"], "ub1");
        const double locx = lb1 + 0.6 * (ub1 - lb1) - 0.01 * (col.max - col.min);
        const double locy = glue::number(item["Gap"], "Gap") + 0.05 * curve_span;
        ax_main.attr("annotate")(std::to_string(idx), py::make_tuple(locx, locy), arg("color") = "red");
        ++idx;
    }

    if (glue::truth(plot_response)) draw_response_curve(ax_main, rec["y"], col.values);
    gs.attr("tight_layout")(fig);
    G("plt").attr("show")();
}

void two_features(py::object fig, py::object rec, int64_t grid) {
    py::object fidx = rec["fidx"];
    py::object p1 = fidx[py::int_(0)], p2 = fidx[py::int_(1)];
    Column c1 = feature_column(rec, p1), c2 = feature_column(rec, p2);

    py::object gs = fig.attr("add_gridspec")(2, 2, arg("wspace") = 0.1, arg("hspace") = 0.1,
                                             arg("height_ratios") = list_of({6, 1}),
                                             arg("width_ratios") = list_of({1, 6}));
    py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
    const auto g = static_cast<std::size_t>(grid);
    std::vector<double> x1 = core::numpy_linspace(c1.min, c1.max, g);
    std::vector<double> x2 = core::numpy_linspace(c2.min, c2.max, g);

    // Display order: row r is grid point g-1-r of the second feature (largest on top),
    // column c grid point c of the first.
    py::array_t<double> img({static_cast<py::ssize_t>(g), static_cast<py::ssize_t>(g)});
    double* cell = img.mutable_data();
    std::fill(cell, cell + g * g, -1.0);
    int64_t idx = 0;
    for (py::handle item : rec["detected_region_stats"]) {
        const double lb1 = glue::number(item["lb1"], "lb1"), ub1 = glue::number(item["ub1"], "ub1");
        const double lb2 = glue::number(item["lb2"], "lb2"), ub2 = glue::number(item["ub2"], "ub2");
        core::GridSpan s1 = core::grid_cover(x1, lb1, ub1, ub1 == c1.max);
        core::GridSpan s2 = core::grid_cover(x2, lb2, ub2, ub2 == c2.max);
        const double colour = static_cast<double>(idx % 5 + 1);
        for (std::size_t q = s2.begin; q < s2.end; ++q)
            std::fill(cell + (g - 1 - q) * g + s1.begin, cell + (g - 1 - q) * g + std::max(s1.begin, s1.end), colour);
        // A region narrower than a grid step covers no grid point: nothing to label.
        if (!s1.empty() && !s2.empty()) {
            const double mean1 = (static_cast<double>(s1.begin) + static_cast<double>(s1.end - 1)) / 2;
            const double mean2 = (static_cast<double>(s2.begin) + static_cast<double>(s2.end - 1)) / 2;
            const double gd = static_cast<double>(g);
            const double locy = (mean2 - 0.015 * gd) / gd;
            const double locx = (mean1 - 0.010 * gd) / gd;
            ax_main.attr("annotate")(std::to_string(idx), py::make_tuple(locx, locy), arg("xycoords") = "axes fraction");
        }
        ++idx;
    }
    py::object plt = G("plt");
    py::list colours;
    colours.append(py::make_tuple(1, 1, 1));
    py::object dark2 = plt.attr("get_cmap")("Dark2").attr("colors");
    for (int i = 0; i < 5; ++i) colours.append(dark2[py::int_(i)]);
    py::object cmap = G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colours, arg("N") = 6,
                                                                     arg("gamma") = 1);
    py::list extent;
    for (double v : {c1.min, c1.max, c2.min, c2.max}) extent.append(py::float_(v));
    ax_main.attr("imshow")(img, arg("interpolation") = "nearest", arg("cmap") = cmap, arg("vmin") = -1,
                           arg("vmax") = 6, arg("aspect") = "auto", arg("extent") = extent);
    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_yticklabels")(py::list());
    ax_main.attr("set_title")(std::string(py::str(rec["mode"])) + " Regions", arg("fontsize") = 15);

    py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)]);
    draw_share_bars(ax_bottom, record_share(rec, c1), false);
    ax_bottom.attr("set_xlim")(list_of({c1.min, c1.max}));
    ax_bottom.attr("set_xlabel")(feature_label(rec["feature_names"], p1));
    glue::join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_yticklabels")(py::list());
    ax_bottom.attr("autoscale")();

    py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
    draw_share_bars(ax_left, record_share(rec, c2), true);
    ax_left.attr("set_xticklabels")(py::list());
    ax_left.attr("set_ylim")(list_of({c2.min, c2.max}));
    ax_left.attr("set_ylabel")(feature_label(rec["feature_names"], p2));
    glue::join_axis_limits(ax_left, ax_main, "y");
    ax_left.attr("autoscale")();

    gs.attr("tight_layout")(fig);
    plt.attr("show")();
}

py::object plot_overfit(const Args& a) {
    py::object rec = a["diagnose_result"]["value"];
    if (py::len(rec["detected_region_stats"]) == 0)
        return py::str("No " + std::string(py::str(rec["mode"])) + " regions detected.");
    const bool two = py::len(rec["fidx"]) != 1;
    const int64_t grid = checked_figure_grid(a["grid"], two);
    py::object plt = G("plt");
    py::object fig = plt.attr("figure")(arg("figsize") = a["figsize"]);
    glue::close_on_error(plt, fig, [&] {
        if (two)
            two_features(fig, rec, grid);
        else
            one_feature(fig, rec, grid, a["plot_response"]);
    });
    return py::none();
}

py::object plot_overfit_comp(const Args& a) {
    py::object rec = a["diagnose_result"]["value"];
    py::object plt = G("plt");
    py::object table = G("pd").attr("DataFrame")(rec["data"], arg("columns") = py::make_tuple("Model Name", "x", "gap"));
    table["gap"] = table["gap"].attr("astype")("float64");
    table["x"] = table["x"].attr("astype")("float64");
    plt.attr("figure")(arg("figsize") = a["figsize"]);
    G("sns").attr("lineplot")(arg("data") = table, arg("x") = "x", arg("y") = "gap", arg("hue") = "Model Name",
                              arg("style") = "Model Name", arg("linewidth") = 2);
    plt.attr("xlabel")(rec["xlabel"], arg("fontsize") = 12);
    plt.attr("ylabel")(rec["ylabel"], arg("fontsize") = 12);
    plt.attr("title")(rec["title"], arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

py::object plot_result(const Args& a) {
    py::object res = a["diagnose_result"]["value"];
    py::object type = res["type"];
    py::object score_name = res["score_name"];
    py::object threshold = res["threshold"];
    std::string thr = py::str(py::module_::import("builtins").attr("format")(threshold, "0.5f"));
    py::str line = py::str(type) + py::str(" Regions cut-off at test - train ") + py::str(score_name) +
                   py::str(" gap: ") + py::str(thr);
    py::print(line);
    py::object data = res["data"];
    if (py::isinstance<py::str>(data))
        // The sentence reaches the user through the figure view beside this printout.
        G("display")(G("widgets").attr("HTML")(arg("value") = ""));
    else
        G("display")(data);
    return py::none();
}

}  // namespace

void register_overfit_graph(py::module_& m) {
    py::object cls = glue::new_class(m, "OverfitGraph", py::tuple(), nullptr);
    glue::def_static(cls, "plot_overfit(diagnose_result, figsize=(6, 6), grid=1000, plot_response=False)",
                     plot_overfit);
    glue::def_static(cls, "plot_overfit_comp(diagnose_result, figsize=(8, 12))", plot_overfit_comp);
    glue::def_static(cls, "plot_result(diagnose_result)", plot_result);
}

}  // namespace orvex::gap_probe
