// BaseDetector.global_visualize: the gap curve with its histogram panel, or the
// two-feature region map with its marginal panels.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "glue/figure.hpp"
#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;

// A bound read by key: a missing one raises KeyError, a non-number TypeError.
double bound_at(py::handle mapping, const char* key) {
    return bound_value(py::reinterpret_borrow<py::object>(mapping)[key], key);
}

// numpy's max: NaN propagates.
double col_max(const glue::F64Array& col) {
    auto m = core::max_propagating(glue::span_of(col));
    if (!m) throw py::value_error("x has no rows to draw");
    return *m;
}

// The histogram panels of this figure take at most ten bins, whatever n_bins is.
constexpr int64_t kPanelBins = 10;

core::WeakShareHistogram marginal(py::object self, const glue::F64Array& col) {
    return detected_share(col, self.attr("score_diff"), glue::number(self.attr("_sign"), "_sign"),
                          glue::number(self.attr("threshold"), "threshold"), kPanelBins);
}

py::object cell(py::object gs, int r, int c) { return gs[py::make_tuple(r, c)]; }

// Gap curve, histogram panel, region labels and the optional response curve.
void draw_one_feature(py::object self, py::object fig, int64_t grid, bool plot_response) {
    py::object np = G("np");
    std::vector<int64_t> fidx = fidx_of_detector(self);
    glue::F64Array colf = glue::column_f64(self.attr("x"), fidx[0], "x");
    py::object col = colf;
    const double colmax = col_max(colf);

    // Gap curve: each rule paints its interval, later rules over earlier ones.
    py::object xgrid = np.attr("linspace")(np.attr("min")(col), np.attr("max")(col), grid);
    glue::F64Array xg = xgrid.cast<glue::F64Array>();
    py::object ygrid = glue::value_array(rule_curve(glue::span_of(xg), self.attr("rule_list"), colmax));

    py::list hr;
    hr.append(2);
    hr.append(1);
    py::object gs = fig.attr("add_gridspec")(2, 1, arg("wspace") = 0.1, arg("hspace") = 0.1,
                                             arg("height_ratios") = hr);
    py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 0));
    ax_main.attr("plot")(xgrid, ygrid, arg("linewidth") = 1, arg("color") = "black");
    py::object threshold = self.attr("threshold");
    ax_main.attr("axhline")(threshold, arg("linestyle") = "--", arg("linewidth") = 0.5, arg("color") = "red");
    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_ylabel")(py::str(self.attr("score_name")) + py::str(" Gap"));
    ax_main.attr("set_title")(py::str(self.attr("mode")) + py::str(" Regions"), arg("fontsize") = 15);

    // Histogram panel.
    py::object ax_bottom = fig.attr("add_subplot")(cell(gs, 1, 0));
    py::dict dark_style;
    dark_style["alpha"] = 0.8;
    dark_style["edgecolor"] = "black";
    draw_share_bars(ax_bottom, marginal(self, colf), false, dark_style);
    ax_bottom.attr("set_xlabel")(feature_label(self.attr("feature_names"), py::int_(fidx[0])));
    glue::join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_ylabel")("Density");
    threshold_legend(ax_bottom, glue::number(self.attr("_sign"), "_sign"));
    ax_bottom.attr("autoscale")();
    ax_main.attr("yaxis").attr("label").attr("set_color")("black");

    py::object ymin = np.attr("min")(ygrid), ymax = np.attr("max")(ygrid);
    py::object ylim_min = glue::truth(glue::rich_compare(threshold, ymin, Py_LT)) ? threshold : ymin;
    py::object ylim_max = glue::truth(glue::rich_compare(ymax, threshold, Py_LT)) ? threshold : ymax;

    // Vertical range with a margin, then the region numbers above their gaps.
    py::object span = ylim_max - ylim_min;
    ax_main.attr("set_ylim")(ylim_min - py::float_(0.15) * span - py::float_(0.0001),
                             ylim_max + py::float_(0.15) * span + py::float_(0.0001));
    const double lo = glue::as_double(np.attr("min")(col)), hi = colmax;
    const double range = hi - lo;
    const double yspan = glue::as_double(ymax) - glue::as_double(ymin);
    int64_t idx = 0;
    for (py::handle item : self.attr("detected_region_stats")) {
        double lb1 = bound_at(item, "lb1"), ub1 = bound_at(item, "ub1");
        // An open outer leaf is labelled within the data it covers.
        if (!std::isfinite(lb1)) lb1 = lo;
        if (!std::isfinite(ub1)) ub1 = hi;
        double locx = lb1 + 0.6 * (ub1 - lb1) - 0.01 * range;
        double locy = glue::as_double(item["Gap"]) + 0.05 * yspan;
        ax_main.attr("annotate")(py::str(std::to_string(idx)), py::make_tuple(locx, locy),
                                 arg("color") = "red");
        ++idx;
    }

    if (plot_response) draw_response_curve(ax_main, self.attr("y"), col);
    gs.attr("tight_layout")(fig);
    G("plt").attr("show")();
}

// Region map with its marginal panels.
void draw_two_features(py::object self, py::object fig, int64_t grid) {
    py::object np = G("np");
    std::vector<int64_t> fidx = fidx_of_detector(self);
    py::object x = self.attr("x");
    glue::F64Array c1f = glue::column_f64(x, fidx[0], "x");
    glue::F64Array c2f = glue::column_f64(x, fidx[1], "x");
    py::object c1 = c1f, c2 = c2f;
    const double max1 = col_max(c1f), max2 = col_max(c2f);

    py::list hr, wr;
    hr.append(6);
    hr.append(1);
    wr.append(1);
    wr.append(6);
    py::object gs = fig.attr("add_gridspec")(2, 2, arg("wspace") = 0.1, arg("hspace") = 0.1,
                                             arg("height_ratios") = hr, arg("width_ratios") = wr);
    py::object ax_main = fig.attr("add_subplot")(cell(gs, 0, 1));
    py::array_t<double> img = np.attr("zeros")(py::make_tuple(grid, grid)).cast<py::array_t<double>>();
    py::list axis_extent;
    axis_extent.append(np.attr("min")(c1));
    axis_extent.append(np.attr("max")(c1));
    axis_extent.append(np.attr("min")(c2));
    axis_extent.append(np.attr("max")(c2));
    glue::F64Array x1 = np.attr("linspace")(axis_extent[0], axis_extent[1], grid).cast<glue::F64Array>();
    glue::F64Array x2 = np.attr("linspace")(axis_extent[2], axis_extent[3], grid).cast<glue::F64Array>();

    std::span<double> cells(img.mutable_data(), static_cast<size_t>(img.size()));
    const double g = static_cast<double>(grid);
    int64_t idx = 0;
    for (py::handle item : self.attr("detected_region_stats")) {
        double lb1 = bound_at(item, "lb1"), ub1 = bound_at(item, "ub1");
        double lb2 = bound_at(item, "lb2"), ub2 = bound_at(item, "ub2");
        std::vector<int64_t> loc1 = core::interval_positions(glue::span_of(x1), lb1, ub1, ub1 == max1);
        std::vector<int64_t> loc2 = core::interval_positions(glue::span_of(x2), lb2, ub2, ub2 == max2);
        core::paint_block(cells, static_cast<size_t>(grid), loc1, loc2, static_cast<double>(idx % 5 + 1));
        // A region between two grid points gets a NaN anchor, which draws no text.
        double locy = (core::mean_position(loc2) - 0.015 * g) / g;
        double locx = (core::mean_position(loc1) - 0.01 * g) / g;
        ax_main.attr("annotate")(py::str(std::to_string(idx)), py::make_tuple(locx, locy),
                                 arg("xycoords") = "axes fraction");
        ++idx;
    }
    py::list colors;
    colors.append(py::make_tuple(1, 1, 1));
    py::list dark2 = py::list(G("plt").attr("get_cmap")("Dark2").attr("colors"));
    for (size_t i = 0; i < 5 && i < dark2.size(); ++i) colors.append(dark2[i]);
    py::object cmap = G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colors, arg("N") = 6,
                                                                    arg("gamma") = 1);
    py::object img_t = py::object(img).attr("T")[py::slice(py::none(), py::none(), py::int_(-1))];
    ax_main.attr("imshow")(img_t, arg("interpolation") = "nearest", arg("cmap") = cmap, arg("vmin") = -1,
                           arg("vmax") = 6, arg("aspect") = "auto", arg("extent") = axis_extent);

    ax_main.attr("set_xticklabels")(py::list());
    ax_main.attr("set_yticklabels")(py::list());
    ax_main.attr("set_title")(py::str(self.attr("mode")) + py::str(" Regions"), arg("fontsize") = 15);

    // Bottom panel: the first feature.
    py::object ax_bottom = fig.attr("add_subplot")(cell(gs, 1, 1));
    draw_share_bars(ax_bottom, marginal(self, c1f), false);
    py::list xlim;
    xlim.append(axis_extent[0]);
    xlim.append(axis_extent[1]);
    ax_bottom.attr("set_xlim")(xlim);
    ax_bottom.attr("set_xlabel")(feature_label(self.attr("feature_names"), py::int_(fidx[0])));
    glue::join_axis_limits(ax_bottom, ax_main, "x");
    ax_bottom.attr("set_yticklabels")(py::list());
    ax_bottom.attr("autoscale")();

    // Left panel: the second feature, on its side.
    py::object ax_left = fig.attr("add_subplot")(cell(gs, 0, 0));
    draw_share_bars(ax_left, marginal(self, c2f), true);
    ax_left.attr("set_xticklabels")(py::list());
    py::list ylim;
    ylim.append(axis_extent[2]);
    ylim.append(axis_extent[3]);
    ax_left.attr("set_ylim")(ylim);
    ax_left.attr("set_ylabel")(feature_label(self.attr("feature_names"), py::int_(fidx[1])));
    glue::join_axis_limits(ax_left, ax_main, "y");
    ax_left.attr("autoscale")();

    gs.attr("tight_layout")(fig);
    G("plt").attr("show")();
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

void draw_share_bars(py::object ax, const core::WeakShareHistogram& h, bool horizontal, const py::dict& dark_style) {
    const char* method = horizontal ? "barh" : "bar";
    const char* thickness = horizontal ? "height" : "width";
    py::object centers = glue::value_array(h.centers);
    py::object density = glue::value_array(h.density);
    ax.attr(method)(centers, density, arg(thickness) = h.width, arg("color") = "#c0dbec", arg("edgecolor") = "black");
    std::vector<double> detected(h.density.size());
    for (std::size_t i = 0; i < detected.size(); ++i) detected[i] = h.density[i] * h.share[i];
    ax.attr(method)(centers, glue::value_array(detected), arg(thickness) = h.width, arg("color") = "#69a5cf",
                    **dark_style);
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

py::object base_global_visualize(const Args& a) {
    py::object self = a.self();
    if (py::len(self.attr("detected_region_stats")) == 0) return no_region_message(self);
    const size_t nf = py::len(self.attr("fidx"));
    if (nf == 0) throw py::value_error("fidx holds no slicing feature");
    const bool one = nf == 1;
    const int64_t grid = checked_figure_grid(a["grid"], !one);
    const bool plot_response = one && glue::truth(a["plot_response"]);
    py::object plt = G("plt");
    py::object fig = plt.attr("figure")(arg("figsize") = a["figsize"]);
    glue::close_on_error(plt, fig, [&] {
        if (one)
            draw_one_feature(self, fig, grid, plot_response);
        else
            draw_two_features(self, fig, grid);
    });
    return py::none();
}

}  // namespace orvex::gap_probe
