// BaseDetector.global_visualize: the gap curve with its histogram panel, or the
// two-feature region map with its marginal panels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "detectors.hpp"
#include "orvex/core/gap.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::gap_probe {

namespace {

using py::arg;

const double kInf = std::numeric_limits<double>::infinity();

double to_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

py::object le(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_LE);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool less(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_LT);
    if (!r) throw py::error_already_set();
    py::object o = py::reinterpret_steal<py::object>(r);
    int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

bool contains(py::handle mapping, const char* key) {
    int r = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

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

// The test samples of one slicing feature as a density histogram of at most 10
// bins, and the part of each bin whose own gap lies on the detected side.
struct Marginal {
    py::object xint, density, share, width;
};

Marginal marginal(py::object self, py::object col) {
    py::object np = G("np");
    int64_t k = std::min<int64_t>(py::len(np.attr("unique")(col)), 10);
    py::tuple hist = np.attr("histogram")(col, arg("bins") = k, arg("density") = true);
    py::object density = hist[0], bins = hist[1];
    py::object upper = np.attr("asarray")(bins[py::slice(1, py::ssize_t(py::len(bins)), 1)]);
    py::object lower = np.attr("asarray")(bins[py::slice(0, py::ssize_t(py::len(bins)) - 1, 1)]);
    py::object xint = ((upper + lower) / py::int_(2)).attr("reshape")(-1);
    // One distinct value gives a single bin: its width comes from the edges.
    py::object width = k >= 2 ? py::object(xint[py::int_(1)] - xint[py::int_(0)])
                              : py::object(bins[py::int_(1)] - bins[py::int_(0)]);
    py::object sign = self.attr("_sign");
    py::object flags = le(sign * np.attr("asarray")(self.attr("score_diff")), sign * self.attr("threshold"));
    py::object binstats = G("scipy").attr("stats").attr("binned_statistic")(
        np.attr("ravel")(col), flags, arg("statistic") = "mean", arg("bins") = bins);
    return {xint, density, density * binstats.attr("statistic"), width};
}

py::str feature_name(py::object self, int64_t pos) {
    return py::str(self.attr("feature_names")[py::int_(pos)]);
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
    py::array_t<double> ygrid = np.attr("zeros")(grid).cast<py::array_t<double>>();
    std::span<double> ys(ygrid.mutable_data(), static_cast<size_t>(ygrid.size()));
    for (py::handle rule : self.attr("rule_list")) {
        py::object splits = rule["splits"];
        // A tree that never split on the feature leaves the rule open on both sides.
        double lb = -kInf, ub = kInf;
        if (contains(splits, "f0")) {
            py::object f0 = splits["f0"];
            lb = bound_at(f0, "lb");
            ub = bound_at(f0, "ub");
        }
        core::paint_interval(glue::span_of(xg), ys, lb, ub, ub == colmax, to_double(rule["values"]));
    }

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
    Marginal mg = marginal(self, col);
    ax_bottom.attr("bar")(mg.xint, mg.density, arg("width") = mg.width, arg("color") = "#c0dbec",
                          arg("edgecolor") = "black");
    ax_bottom.attr("bar")(mg.xint, mg.share, arg("width") = mg.width, arg("color") = "#69a5cf",
                          arg("alpha") = 0.8, arg("edgecolor") = "black");
    ax_bottom.attr("set_xlabel")(feature_name(self, fidx[0]));
    join_shared_axes(ax_bottom, ax_main, 'x');
    ax_bottom.attr("set_ylabel")("Density");
    py::list labels;
    if (py::int_(-1).equal(self.attr("_sign"))) {
        labels.append("Below threshold");
        labels.append("Above threshold");
    } else {
        labels.append("Above threshold");
        labels.append("Below threshold");
    }
    ax_bottom.attr("legend")(labels, arg("fontsize") = 8);
    ax_bottom.attr("autoscale")();
    ax_main.attr("yaxis").attr("label").attr("set_color")("black");

    py::object ymin = np.attr("min")(ygrid), ymax = np.attr("max")(ygrid);
    py::object ylim_min = less(threshold, ymin) ? threshold : ymin;
    py::object ylim_max = less(ymax, threshold) ? threshold : ymax;

    // Vertical range with a margin, then the region numbers above their gaps.
    py::object span = ylim_max - ylim_min;
    ax_main.attr("set_ylim")(ylim_min - py::float_(0.15) * span - py::float_(0.0001),
                             ylim_max + py::float_(0.15) * span + py::float_(0.0001));
    const double lo = to_double(np.attr("min")(col)), hi = colmax;
    const double range = hi - lo;
    const double yspan = to_double(ymax) - to_double(ymin);
    int64_t idx = 0;
    for (py::handle item : self.attr("detected_region_stats")) {
        double lb1 = bound_at(item, "lb1"), ub1 = bound_at(item, "ub1");
        // An open outer leaf is labelled within the data it covers.
        if (!std::isfinite(lb1)) lb1 = lo;
        if (!std::isfinite(ub1)) ub1 = hi;
        double locx = lb1 + 0.6 * (ub1 - lb1) - 0.01 * range;
        double locy = to_double(item["Gap"]) + 0.05 * yspan;
        ax_main.attr("annotate")(py::str(std::to_string(idx)), py::make_tuple(locx, locy),
                                 arg("color") = "red");
        ++idx;
    }

    if (plot_response) {
        py::object ax2 = ax_main.attr("twinx")();
        py::object xy = G("lowess")(np.attr("ravel")(self.attr("y")), col, arg("frac") = 0.1);
        py::object all = py::slice(py::none(), py::none(), py::none());
        ax2.attr("plot")(xy[py::make_tuple(all, 0)], xy[py::make_tuple(all, 1)], arg("linewidth") = 1,
                         arg("color") = "blue", arg("alpha") = 0.8);
        ax2.attr("set_ylabel")("Response Value");
        ax2.attr("yaxis").attr("label").attr("set_color")("blue");
    }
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
    Marginal mg = marginal(self, c1);
    ax_bottom.attr("bar")(mg.xint, mg.density, arg("width") = mg.width, arg("color") = "#c0dbec",
                          arg("edgecolor") = "black");
    ax_bottom.attr("bar")(mg.xint, mg.share, arg("width") = mg.width, arg("color") = "#69a5cf");
    py::list xlim;
    xlim.append(axis_extent[0]);
    xlim.append(axis_extent[1]);
    ax_bottom.attr("set_xlim")(xlim);
    ax_bottom.attr("set_xlabel")(feature_name(self, fidx[0]));
    join_shared_axes(ax_bottom, ax_main, 'x');
    ax_bottom.attr("set_yticklabels")(py::list());
    ax_bottom.attr("autoscale")();

    // Left panel: the second feature, on its side.
    py::object ax_left = fig.attr("add_subplot")(cell(gs, 0, 0));
    mg = marginal(self, c2);
    ax_left.attr("barh")(mg.xint, mg.density, arg("height") = mg.width, arg("color") = "#c0dbec",
                         arg("edgecolor") = "black");
    ax_left.attr("barh")(mg.xint, mg.share, arg("height") = mg.width, arg("color") = "#69a5cf");
    ax_left.attr("set_xticklabels")(py::list());
    py::list ylim;
    ylim.append(axis_extent[2]);
    ylim.append(axis_extent[3]);
    ax_left.attr("set_ylim")(ylim);
    ax_left.attr("set_ylabel")(feature_name(self, fidx[1]));
    join_shared_axes(ax_left, ax_main, 'y');
    ax_left.attr("autoscale")();

    gs.attr("tight_layout")(fig);
    G("plt").attr("show")();
}

}  // namespace

py::object base_global_visualize(const Args& a) {
    py::object self = a.self();
    if (py::len(self.attr("detected_region_stats")) == 0) return no_region_message(self);
    const size_t nf = py::len(self.attr("fidx"));
    if (nf == 0) throw py::value_error("fidx holds no slicing feature");
    const bool one = nf == 1;
    const int64_t grid = checked_figure_grid(a["grid"], !one);
    py::object fig = G("plt").attr("figure")(arg("figsize") = a["figsize"]);
    if (one) {
        int t = PyObject_IsTrue(a["plot_response"].ptr());
        if (t < 0) throw py::error_already_set();
        draw_one_feature(self, fig, grid, t == 1);
    } else {
        draw_two_features(self, fig, grid);
    }
    return py::none();
}

}  // namespace orvex::gap_probe
