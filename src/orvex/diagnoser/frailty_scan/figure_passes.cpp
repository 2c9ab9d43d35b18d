// What a weak-region figure reads of Dask rows: two passes over (x, scores) give each drawn
// feature's range and weak-share histogram, and how the count on those rows closes each
// region's tops.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "module.hpp"
#include "slicing_passes.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/weak_histogram.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::frailty_scan {

namespace {

// A merged largest value, none where no row gave one.
std::optional<double> merged_top(double v) { return std::isnan(v) ? std::nullopt : std::optional(v); }

// The figure's second pass: each drawn column's weak-share histogram on its `edges`.
std::vector<core::WeakShareHistogram> weak_share_histograms(const FigureSource& src, const shared::DaskSide& side,
                                                            FigureOrders o) {
    o.sign = glue::number(src["_sign"], "_sign");
    o.threshold = glue::number(src["threshold"], "threshold");
    const WeakSharePass::Partial counts = shared::run_pass<WeakSharePass>(side, o);
    std::vector<core::WeakShareHistogram> out;
    for (std::size_t k = 0; k < o.drawn.size() && k < counts.size() && k < o.edges.size(); ++k)
        out.push_back(core::weak_share_of_counts(o.edges[k], counts[k].first, counts[k].second));
    return out;
}

// The drawn features' ranges and their histograms' edges, from the figure's first pass.
void drawn_ranges(const std::vector<shared::MapFeature>& features, const std::vector<core::ValueSummary>& values,
                  std::size_t max_bins, DaskFigure& out, FigureOrders& o) {
    for (std::size_t k = 0; k < features.size() && k < values.size(); ++k) {
        shared::MapFeature f = features[k];
        const core::ValueSummary& v = values[k];
        if (v.count > 0 && (!std::isfinite(v.lo) || !std::isfinite(v.hi)))
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) +
                                  " holds infinite values, which the figure cannot place");
        f.lo = v.count > 0 ? v.lo : 0;
        f.hi = v.count > 0 ? v.hi : 0;
        out.features.push_back(f);
        try {
            o.edges.push_back(core::weak_share_edges(v.lo, v.hi, v.distinct.size(), max_bins));
        } catch (const std::invalid_argument& e) {
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) + ": " + e.what());
        }
    }
}

}  // namespace

DaskFigure dask_figure(const FigureSource& src, const std::vector<shared::MapFeature>& features,
                       const std::vector<int64_t>& fidx, std::span<const core::RegionBox> boxes) {
    shared::DaskSide side = shared::dask_side(src["x"], src["scores"], "x", "scores");
    FigureOrders o;
    o.cap = static_cast<std::size_t>(
        glue::positive_int(src["n_bins"], std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer"));
    o.drawn = fidx;
    for (const core::RegionBox& b : boxes)
        o.regions.push_back({b.lb1, b.ub1, true, b.missing1, b.two, b.lb2, b.ub2, b.missing2, false});
    const FigureScanPass::Partial scan = shared::run_pass<FigureScanPass>(side, o);
    const std::vector<core::ValueSummary>& values = scan.values;
    DaskFigure out;
    drawn_ranges(features, values, o.cap, out, o);
    out.hists = weak_share_histograms(src, side, o);
    // The tops close as the count on these rows closes them: ub1 at the first feature's largest
    // value, ub2 at the largest feature-2 value inside the first interval (or where none lies).
    for (std::size_t r = 0; r < boxes.size() && r < scan.tops.size(); ++r) {
        const core::RegionBox& b = boxes[r];
        const bool closed1 = core::top_closed(b, 1, values[0].count > 0 ? std::optional(values[0].hi) : std::nullopt);
        double inside = scan.tops[r].first;
        const double at_ub1 = scan.tops[r].second;  // counted inside only where ub1 closes
        if (closed1 && !std::isnan(at_ub1) && !(at_ub1 <= inside)) inside = at_ub1;
        const bool closed2 = core::top_closed(b, 2, merged_top(inside), true);
        out.closed.push_back({closed1, closed2});
    }
    return out;
}

}  // namespace orvex::frailty_scan
