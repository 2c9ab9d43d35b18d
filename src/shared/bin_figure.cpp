/*
 * Places the regions of a fitted histogram search on its bins and draws them in red over blue
 * bars. draw_fitted_bin_figure gathers the inputs from the fitted object and passes them to
 * draw_bin_figure, which turns the regions into bar ranges (one feature) or support-scaled bands
 * (two features). Placement finishes before any drawing starts, so a region that does not fit
 * raises a ValueError and leaves no half-made figure. Both modes rely on the column's minimum and
 * maximum, because region bounds are clamped to the data while the outer bin edges may reach
 * further.
 */
#include "shared/bin_figure.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "glue/arrays.hpp"
#include "glue/figure.hpp"
#include "glue/py.hpp"
#include "orvex/core/histogram.hpp"

namespace orvex::shared {

namespace {

using glue::number;

py::list pair(double a, double b) { return glue::list_of({py::float_(a), py::float_(b)}); }

// Python's repr is the shortest text that reads back as the same double, so a refusal shows
// exactly the bound that failed to match.
std::string text(double v) { return py::repr(py::float_(v)); }

// A bar range of the one-feature figure: bars loc1 .. loc2 - 1 turn red.
struct BarRange {
    std::int64_t loc1, loc2;
};

// A band of the two-feature figure.
struct BandBox {
    double lb, ub;    // widened to the outer edges at the column's extremes
    double lb1, ub1;  // the region's own
    double low, up;
};

[[noreturn]] void refuse(const BinFigureStyle& style, const BinFigureData& data, double lb, double ub,
                         const std::string& why) {
    throw py::value_error("the " + style.region_word + " region [" + text(lb) + ", " + text(ub) + "] of '" +
                          data.feature + "' " + why);
}

// The bars of each region: from the bin whose lower edge is its lb1 to the bin whose
// upper edge is its ub1, the outer edges standing for the column's extremes (region
// bounds are edges clamped to that range).
std::vector<BarRange> bar_ranges(const BinFigureData& data, const BinFigureStyle& style,
                                 const std::vector<double>& edges, const core::MinMax& mm) {
    // Matching uses a copy, which leaves `edges` whole for the refusal's text. Edges 0, 1, 2, 3
    // over data from 0.2 to 2.7 become 0.2, 1, 2, 2.7; a region [1, 2.7] then gets loc1 = 1 and
    // loc2 = 3, which turns bars 1 and 2 red.
    std::vector<double> match(edges);
    match.front() = mm.lo;
    match.back() = mm.hi;
    std::vector<BarRange> out;
    for (py::handle row : data.regions) {
        const double lb = number(row["lb1"], "lb1"), ub = number(row["ub1"], "ub1");
        std::int64_t loc1 = -1, loc2 = -1;
        for (std::size_t i = 0; i < match.size(); ++i) {
            // The comparison is exact, so a bound must be the very double stored as an edge; a
            // rounded copy is refused. The first match is kept for the lower bound: if every value
            // is 5 and the edges are 4.5 and 5.5, both entries become 5, giving loc1 = 0 and loc2
            // = 1, which paints the single bar.
            if (loc1 < 0 && match[i] == lb) loc1 = static_cast<std::int64_t>(i);
            // The last match: with one distinct value both outer entries are that value.
            if (match[i] == ub) loc2 = static_cast<std::int64_t>(i);
        }
        // A NaN bound equals no entry, so it ends here as well.
        if (loc1 < 0 || loc2 < 0)
            refuse(style, data, lb, ub,
                   "does not fit the bins of the last fit: its bounds must be edges of " +
                       std::string(data.edges_name) + " (from " + text(edges.front()) + " to " +
                       text(edges.back()) + ")");
        out.push_back({loc1, loc2});
    }
    return out;
}

std::vector<double> supports_of(const BinFigureData& data, std::size_t k) {
    py::list bs = py::list(py::reinterpret_borrow<py::object>(data.bin_stats));
    // Supports are looked up by bin number, for the bars and for the bands, so there must be
    // exactly one entry per bin.
    if (bs.size() != k)
        throw py::value_error("bin_stats has " + std::to_string(bs.size()) + " entries for " + std::to_string(k) +
                              " bins; the last fit was not a two-feature fit");
    std::vector<double> support(k);
    for (std::size_t i = 0; i < k; ++i) support[i] = number(bs[i]["support"], "support");
    return support;
}

// Each region's band in the bar of the bin that holds its feature-1 midpoint (a midpoint
// on an inner edge counts to the bin above it).
std::vector<BandBox> band_boxes(const BinFigureData& data, const BinFigureStyle& style,
                                const std::vector<double>& e, const std::vector<double>& support,
                                const core::MinMax& mm) {
    const std::size_t k = e.size() - 1;
    // Only the k - 1 inner edges are given to the locator, so its count is itself a bin index from
    // 0 to k - 1. With edges 0, 10, 20, 30, a region [10, 20] has midpoint 15; one inner edge lies
    // at or below it, which selects bin 1. A single bin leaves no inner edges and index 0.
    core::EdgeLocator loc(std::span<const double>(e.data() + 1, k - 1));
    std::vector<BandBox> out;
    for (py::handle row : data.regions) {
        BandBox b{};
        b.lb1 = number(row["lb1"], "lb1");
        b.ub1 = number(row["ub1"], "ub1");
        const double mid = (b.lb1 + b.ub1) / 2;
        // The condition is written as a negation so that a NaN midpoint is refused too; `mid <
        // front || mid > back` would let it through to the support lookup.
        if (!(mid >= e.front() && mid <= e.back()))
            refuse(style, data, b.lb1, b.ub1,
                   "lies outside the bins of the last fit: " + std::string(data.edges_name) + " runs from " +
                       text(e.front()) + " to " + text(e.back()));
        const double s = support[static_cast<std::size_t>(loc.count_le(mid))];
        // lb2q and ub2q are percentages of the bin's support: 25 and 75 in a bin of support 200
        // give a band from 50 to 150.
        b.low = number(row["lb2q"], "lb2q") * s / 100;
        b.up = number(row["ub2q"], "ub2q") * s / 100;
        // A bound at the column's extreme is stretched to the outer bin edge, so that the band
        // reaches the side of its bar. lb1 and ub1 keep the unstretched bounds for the second pass
        // of Band::Twice.
        b.lb = b.lb1 == mm.lo ? e.front() : b.lb1;
        b.ub = b.ub1 == mm.hi ? e.back() : b.ub1;
        out.push_back(b);
    }
    return out;
}

}  // namespace

void draw_bin_figure(py::handle plt, py::handle figsize, const BinFigureData& data, const BinFigureStyle& style) {
    glue::F64Array ea = glue::as_f64_1d(data.edges, data.edges_name);
    std::vector<double> e(ea.data(), ea.data() + ea.size());
    // One bin needs two edges; the bin counts below are e.size() - 1, and the placing steps read
    // the first and last edge.
    if (e.size() < 2) throw py::value_error(std::string(data.edges_name) + " must hold at least two bin edges");
    glue::F64Array col = glue::as_f64_1d(data.column, "x");
    const auto mm = core::min_max(glue::span_of(col));
    if (!mm) throw py::value_error("x has no rows to draw");

    // Every region is placed before the figure opens.
    std::vector<BarRange> bars;
    std::vector<double> support;
    std::vector<BandBox> bands;
    if (data.two) {
        support = supports_of(data, e.size() - 1);
        bands = band_boxes(data, style, e, support, *mm);
    } else {
        bars = bar_ranges(data, style, e, *mm);
    }

    glue::figure(plt, figsize, [&] {
        if (!data.two) {
            // hist returns counts, edges and patches; item 2 holds one patch per bin, in bin
            // order, so the bar ranges index it directly. The bins are the unaltered edges, not
            // the copy used for matching.
            py::object patches =
                plt.attr("hist")(col, py::arg("bins") = ea, py::arg("color") = "blue", py::arg("edgecolor") = "black")[py::int_(2)];
            for (const BarRange& r : bars)
                for (std::int64_t i = r.loc1; i < r.loc2; ++i) patches[py::int_(i)].attr("set_facecolor")("red");
            plt.attr("ylabel")("Counts");
        } else {
            // The blue bars go in first because matplotlib paints shapes of equal z-order in the
            // order they were added; the red bands would otherwise be covered.
            for (std::size_t i = 0; i + 1 < e.size(); ++i)
                plt.attr("fill_between")(pair(e[i], e[i + 1]), pair(0, 0), pair(support[i], support[i]),
                                         py::arg("color") = "blue", py::arg("edgecolor") = "black");
            for (const BandBox& b : bands) {
                if (style.band == Band::Edged) {
                    plt.attr("fill_between")(pair(b.lb, b.ub), pair(b.low, b.low), pair(b.up, b.up),
                                             py::arg("color") = "red", py::arg("edgecolor") = "black");
                    continue;
                }
                plt.attr("fill_between")(pair(b.lb, b.ub), pair(b.low, b.low), pair(b.up, b.up),
                                         py::arg("color") = "red");
                if (style.band == Band::Twice)
                    plt.attr("fill_between")(pair(b.lb1, b.ub1), pair(b.low, b.low), pair(b.up, b.up),
                                             py::arg("color") = "red");
            }
        }
        plt.attr("xlabel")(data.feature);
        plt.attr("title")(style.title, py::arg("fontsize") = 15);
    });
}

void draw_fitted_bin_figure(py::handle plt, py::handle figsize, py::handle self, py::handle regions,
                            std::int64_t first, bool two, const BinFigureStyle& style) {
    // bin_stats is read only for two features, so a one-feature object does not need to have it.
    py::object bin_stats = two ? py::object(self.attr("bin_stats")) : py::none();
    // BinFigureData holds plain handles that own nothing. These locals keep the edges, column and
    // statistics alive until the drawing call returns.
    py::object edges = self.attr("bins1d");
    glue::F64Array column = glue::column_f64(self.attr("x"), first, "x");
    draw_bin_figure(plt, figsize,
                    {.regions = regions,
                     .column = column,
                     .edges = edges,
                     .edges_name = "bins1d",
                     .bin_stats = bin_stats,
                     .feature = py::str(py::list(self.attr("feature_names"))[first]),
                     .two = two},
                    style);
}

}  // namespace orvex::shared
