// BaseSlicing figures: region box plot and weak-region figure. The weak-region figure
// reads a FigureSource, so WeakspotGraph draws a handed-over record with the same code.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "shared/levels.hpp"
#include "shared/region_map.hpp"
#include "shared/region_stats.hpp"
#include "shared/unavailable.hpp"
#include "orvex/core/slicing.hpp"
#include "module.hpp"
#include "shared/pass_runner.hpp"
#include "slicing_passes.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/region_grid.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/weak_histogram.hpp"

namespace orvex::frailty_scan {

namespace {

constexpr const char* kNoRegions = "No weak regions detected.";

// Grids above this many points are worth giving up the GIL for.
constexpr size_t kReleaseGilPoints = 100000;

// The rows a figure of a Dask table draws at most where it draws rows (box plots, the
// responses' curve): a random sample of them.
constexpr std::int64_t kSampledRows = 10000;

using glue::list_of;
using glue::number;
using glue::value_array;

using glue::positive_int;

using Feature = shared::MapFeature;

// What the weak-region figure reads of the searched rows (x and scores), merged over their
// parts wherever the rows lie: the rows, and each drawn feature's label, range and the rows
// missing it; with two features each region closed at the top as the count closes it.
struct FigureRows {
    std::int64_t rows = 0;
    std::vector<Feature> features;
    std::vector<core::ValueSummary> values;
    std::vector<FigureScanPass::Missing> missing;
    std::vector<std::pair<bool, bool>> closed;
};

FigureRows figure_rows(const FigureSource& src, const shared::DaskSide& side, py::list fidx,
                       std::span<const core::RegionBox> boxes) {
    FigureOrders o;
    o.cap = static_cast<std::size_t>(
        glue::positive_int(src["n_bins"], std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer"));
    for (const core::RegionBox& b : boxes)
        o.regions.push_back({b.lb1, b.ub1, true, b.missing1, b.two, b.lb2, b.ub2, b.missing2, false});
    o.drawn = fidx.cast<std::vector<std::int64_t>>();
    FigureScanPass::Partial scan = shared::run_pass<FigureScanPass>(side, o);
    if (scan.rows == 0) throw py::value_error("x has no rows: there is nothing to draw");
    FigureRows out;
    out.rows = scan.rows;
    out.values = scan.values;
    out.missing = scan.missing;
    for (std::size_t k = 0; k < scan.values.size(); ++k) {
        py::object name = src["feature_names"][fidx[k]];
        Feature f;
        f.name = glue::str_text(py::str(name));  // names join labels as text whatever their type
        f.levels = shared::levels_of(src.get("feature_levels"), name);
        const core::ValueSummary& v = scan.values[k];
        if (v.count > 0 && (!std::isfinite(v.lo) || !std::isfinite(v.hi)))
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) +
                                  " holds infinite values, which the figure cannot place");
        f.lo = v.count > 0 ? v.lo : 0;
        f.hi = v.count > 0 ? v.hi : 0;
        out.features.push_back(f);
    }
    // The tops close as the count on these rows closes them: ub1 at the first feature's largest
    // value, ub2 at the largest feature-2 value inside the first interval (or where none lies).
    auto top = [](double v) { return std::isnan(v) ? std::nullopt : std::optional(v); };
    for (std::size_t r = 0; r < boxes.size(); ++r) {
        const core::RegionBox& b = boxes[r];
        const bool closed1 = core::top_closed(b, 1, scan.values[0].count > 0 ? top(scan.values[0].hi) : std::nullopt);
        auto [open, at_top] = scan.tops[r];
        const double inside = closed1 && !std::isnan(at_top) && !(at_top <= open) ? at_top : open;
        out.closed.push_back({closed1, core::top_closed(b, 2, top(inside), true)});
    }
    return out;
}

// The figure's second pass: each drawn feature's weak-share histogram and, for the curve of one
// feature, the rows of each stretch no rule covers.
struct FigureBins {
    std::vector<core::WeakShareHistogram> hists;
    core::Stretches stretches;
};

FigureBins figure_bins(const FigureSource& src, const shared::DaskSide& side, const FigureRows& rows, py::list fidx,
                       const std::vector<core::CurveRule>* curve, int64_t grid) {
    const std::size_t max_bins = static_cast<std::size_t>(
        glue::positive_int(src["n_bins"], std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer"));
    FigureOrders o;
    for (std::size_t k = 0; k < rows.features.size(); ++k) {
        const core::ValueSummary& v = rows.values[k];
        try {
            o.edges.push_back(core::weak_share_edges(v.lo, v.hi, v.distinct.size(), max_bins));
        } catch (const std::invalid_argument& e) {
            throw py::value_error("feature " + glue::repr_text(py::str(rows.features[k].name)) + ": " + e.what());
        }
    }
    o.drawn = fidx.cast<std::vector<std::int64_t>>();
    o.sign = number(src["_sign"], "_sign");
    o.threshold = number(src["threshold"], "threshold");
    if (curve) {
        const Feature& f = rows.features[0];
        o.curve = FigureCurve{f.lo, f.hi, static_cast<std::size_t>(grid), *curve};
    }
    WeakSharePass::Partial counts = shared::run_pass<WeakSharePass>(side, o);
    FigureBins out;
    for (std::size_t k = 0; k < rows.features.size() && k < counts.counts.size(); ++k)
        out.hists.push_back(core::weak_share_of_counts(o.edges[k], counts.counts[k].first, counts.counts[k].second));
    out.stretches = std::move(counts.stretches);
    return out;
}

// The weak part of the weak-share bars has black edges in this module's figures.
py::dict dark_edges() {
    py::dict d;
    d["edgecolor"] = "black";
    return d;
}

// ---- One slicing feature -------------------------------------------------------

// "X0 (missing): MSE 3.21 over 120 rows", the rows missing the feature with their mean score;
// empty when no row misses it.
std::string missing_cell(const Feature& f, const FigureScanPass::Missing& held, const std::string& score_name) {
    if (held.n == 0) return {};
    const double mean = held.sum / static_cast<double>(held.n);
    return f.name + " " + shared::kMissing + shared::cell_words(score_name, mean, static_cast<std::size_t>(held.n));
}

// The responses' curve: drawn from the feature's and the responses' rows, a bounded sample of
// them where the rows are many and apart (the note names it, empty otherwise).
std::string response_rows(const FigureSource& src, Feature& f, shared::CurveFigure& c, py::handle position) {
    shared::DaskSide side = shared::pass_side(src["x"], src["y"], "x", "y");
    py::object column = side.x[side.columns[position]];
    shared::DaskSample sample = shared::bounded_sample(glue::list_of({column, side.y}), kSampledRows);
    f.values = glue::as_f64(sample.values[0]);
    c.response_y = sample.values[1];
    return sample.note("rows");
}

// Region labels: just right of the middle of the region, at its mean score on the
// searched data (the curve there when that mean is missing). Whether the cell of missing
// values is one of the regions.
bool region_labels(const FigureSource& src, const std::vector<py::dict>& stats, const Feature& f, double threshold,
                   shared::CurveFigure& c) {
    const std::string score_name = py::str(src["score_name"]);
    const bool on_test = py::bool_(src["use_test"]);
    const std::string pre = on_test ? "test_" : "train_";
    auto [ylo, yhi] = shared::finite_range(c.ygrid, threshold);
    const double yspan = yhi - ylo;
    bool missing_weak = false;
    for (std::size_t k = 0; k < stats.size(); ++k) {
        const py::dict& item = stats[k];
        const core::RegionBox box = shared::region_box(item, false, "weak_region_stats[" + std::to_string(k) + "]");
        double lb = box.lb1, ub = box.ub1;
        const std::string apart = shared::missing_text(box, f.name, {});
        if (!apart.empty()) {
            // The cell of missing values has no place on the feature's axis: it is drawn in its
            // band, its legend entry giving its score and rows on the searched side.
            const char* counted = on_test ? "#Test" : "#Train";
            const double rows = item.contains(counted) ? glue::to_double_or_nan(item[counted]) : 0.0;
            c.missing.region = static_cast<std::ptrdiff_t>(c.labels.size());
            c.missing.score = glue::to_double_or_nan(item[py::str(pre + score_name)]);
            c.missing.rows = rows > 0 ? static_cast<std::size_t>(rows) : 0;
            c.apart.push_back(std::to_string(c.labels.size()) + ": " + apart +
                              shared::cell_words(score_name, c.missing.score, c.missing.rows));
            c.labels.push_back({std::numeric_limits<double>::quiet_NaN(), 0});
            missing_weak = true;
            continue;
        }
        if (!std::isfinite(lb)) lb = f.lo;
        if (!std::isfinite(ub)) ub = f.hi;
        c.regions.emplace_back(lb, ub);
        double locx = lb + 0.55 * (ub - lb) - 0.01 * (f.hi - f.lo);
        double mean = glue::to_double_or_nan(item[py::str(pre + score_name)]);
        if (std::isnan(mean)) {
            const double mid = lb + 0.55 * (ub - lb);
            size_t p = 0;
            mean = core::nearest_grid_point(c.xgrid, mid, mid, p) ? c.ygrid[p] : threshold;
            if (std::isnan(mean)) mean = threshold;  // an empty cell there
        }
        c.labels.push_back({locx, mean + 0.02 * yspan});
    }
    return missing_weak;
}

void draw_one_feature(const FigureSource& src, const shared::DaskSide& side, const FigureRows& rows,
                      const std::vector<py::dict>& stats, py::object fig, py::object plot_response, py::list fidx,
                      int64_t grid) {
    Feature f = rows.features[0];
    shared::CurveFigure c;
    double threshold = number(src["threshold"], "threshold");
    std::string score_name = py::str(src["score_name"]);

    // Score curve of the slice rules; stretches no rule covers take their own rows' score.
    const std::vector<core::CurveRule> rules = shared::curve_rules(src["rule_list"]);
    FigureBins bins = figure_bins(src, side, rows, fidx, &rules, grid);
    c.hist = bins.hists[0];
    glue::maybe_without_gil(static_cast<size_t>(grid) >= kReleaseGilPoints, [&] {
        c.xgrid = core::numpy_linspace(f.lo, f.hi, static_cast<size_t>(grid));
        c.ygrid = core::score_curve(c.xgrid, rules, f.hi, bins.stretches);
    });
    c.threshold = src["threshold"];

    // The cell of missing values has no place on the curve: a weak one is a region, in its band;
    // any other is told beside the curve with its score.
    const bool missing_weak = region_labels(src, stats, f, threshold, c);
    if (py::object least = src.get("min_support"); !least.is_none()) c.min_support = glue::to_double_or_nan(least);
    if (!missing_weak) c.beside = missing_cell(f, rows.missing[0], score_name);
    std::string note;
    if (py::bool_(plot_response)) note = response_rows(src, f, c, fidx[0]);

    shared::CurveStyle style;
    style.ylabel = score_name;
    style.title = "Weak Regions";
    style.sign = number(src["_sign"], "_sign");
    style.dark_style = dark_edges();
    style.refocus = src.from_record();
    shared::draw_curve_figure(mod(), fig, f, c, style);
    if (!note.empty()) glue::figure_note(fig, "The responses' curve is drawn from " + note + ".");
}

// ---- Two slicing features ------------------------------------------------------

void draw_two_features(const FigureSource& src, const shared::DaskSide& side, const FigureRows& rows,
                       const std::vector<core::RegionBox>& boxes, py::object fig, py::list fidx, int64_t grid) {
    // Each region painted on exactly the rows its count took: its upper bounds closed as
    // the count closes them on the searched rows (those of x).
    const Feature &f1 = rows.features[0], &f2 = rows.features[1];
    FigureBins bins = figure_bins(src, side, rows, fidx, nullptr, grid);
    std::vector<core::MapRegion> regions;
    shared::RegionMapStyle style;
    for (std::size_t k = 0; k < boxes.size() && k < rows.closed.size(); ++k) {
        regions.push_back({boxes[k].lb1, boxes[k].ub1, boxes[k].lb2, boxes[k].ub2, rows.closed[k].first,
                           rows.closed[k].second});
        const std::string apart = shared::missing_text(boxes[k], f1.name, f2.name);
        if (!apart.empty()) {
            // Off the map (NaN bounds paint nothing): in its band beside the map and its legend.
            regions.back().lb1 = regions.back().ub1 = std::numeric_limits<double>::quiet_NaN();
            style.apart.emplace_back(k, apart);
            style.apart_boxes.emplace_back(k, boxes[k]);
        }
    }

    style.title = "Weak Regions";
    style.label_color = "black";
    style.marginal_dark_style = dark_edges();
    style.refocus = src.from_record();
    shared::draw_region_map(mod(), fig, f1, f2, regions, bins.hists[0], bins.hists[1], grid, style);
}

}  // namespace

py::object base_local_visualize(const Args& a) {
    py::object self = a.self();
    py::object region_id = a["region_id"];
    // The reported regions: a region without a searched row has no entry.
    py::object count = py::int_(py::len(self.attr("weak_region_stats")));
    if (rich_compare(count, region_id, Py_LE).cast<bool>()) return py::str("This weak regions id does not exist.");

    // An id below zero counts from the end, as list indexing does.
    py::object item = py::object(self.attr("weak_region_stats"))[region_id];
    py::list fidx = py::list(self.attr("fidx"));
    const bool bounded = py::len(fidx) >= 1 && py::len(fidx) <= 2, two = py::len(fidx) == 2;
    const std::string where = "weak_region_stats[" + glue::str_text(region_id) + "]";
    py::dict region;  // the region whose bounds are read
    if (bounded) item = region = shared::checked_region(item, where, two);
    std::string score_name = py::str(self.attr("score_name"));
    py::object train = item[py::str("train_" + score_name + " All")];
    py::object test = item[py::str("test_" + score_name + " All")];
    // Each side's scores, a bounded sample of them where they are many and apart, which the figure names.
    std::string note;
    for (auto [scores, side] : {std::pair{&train, "training scores"}, std::pair{&test, "test scores"}}) {
        shared::DaskSample sample = shared::bounded_sample(glue::list_of({*scores}), kSampledRows);
        *scores = sample.values[0];
        if (sample.sampled()) note += (note.empty() ? "" : "; ") + sample.note(side);
    }
    // A cell of missing values says so: its bounds are no numbers to show.
    std::string apart;
    if (bounded) {
        py::object names = self.attr("feature_names");
        apart = shared::missing_text(shared::region_box(region, two, where),
                             py::str(names[fidx[0]]), two ? std::string(py::str(names[fidx[1]])) : std::string());
    }

    py::object plt = G("plt");
    glue::figure(
        plt, a["figsize"],
        [&](py::object fig) {
            if (!note.empty()) glue::figure_note(fig, "Drawn from " + note + ".");
            py::dict kw;
            kw["widths"] = 0.6;
            kw["patch_artist"] = true;
            kw["showmeans"] = true;
            // `vert` is deprecated since matplotlib 3.11 in favour of `orientation`.
            py::object params =
                py::module_::import("inspect").attr("signature")(plt.attr("boxplot")).attr("parameters");
            if (params.contains("orientation"))
                kw["orientation"] = "horizontal";
            else
                kw["vert"] = false;
            plt.attr("boxplot")(list_of({train, test}), **kw);
            plt.attr("yticks")(list_of({py::int_(1), py::int_(2)}), list_of({py::str("Train"), py::str("Test")}));
            plt.attr("xlabel")(score_name);
            if (!apart.empty()) plt.attr("title")("Region " + std::string(py::str(region_id)) + ": " + apart);
        },
        {.tight_layout = false});
    return py::none();
}

py::object draw_weak_region_figure(const FigureSource& src, py::object figsize, py::object grid,
                                   py::object plot_response) {
    if (py::len(src["weak_region_stats"]) == 0) return py::str(kNoRegions);
    py::list fidx = py::list(src["fidx"]);
    if (py::len(fidx) == 0) throw py::value_error("fidx holds no slicing feature");
    const bool one = py::len(fidx) == 1;
    int64_t points = glue::checked_grid(grid, !one);
    // A record handed in is checked before it is read: each region a dict with its bounds.
    const std::vector<py::dict> stats = shared::checked_regions(src["weak_region_stats"], "weak_region_stats", !one);
    std::vector<core::RegionBox> boxes;
    if (!one)
        for (std::size_t k = 0; k < stats.size(); ++k)
            boxes.push_back(shared::region_box(stats[k], true, "weak_region_stats[" + std::to_string(k) + "]"));
    const shared::DaskSide side = shared::pass_side(src["x"], src["scores"], "x", "scores");
    if (auto n = shared::rows_at_hand(side); n && n->first != n->second)
        throw py::value_error("scores hold " + std::to_string(n->second) + " values but feature " +
                              glue::repr_text(py::str(src["feature_names"][fidx[0]])) + " has " +
                              std::to_string(n->first) + " rows");
    const FigureRows rows = figure_rows(src, side, fidx, boxes);
    for (std::size_t k = 0; k < rows.features.size(); ++k)
        if (rows.values[k].count == 0)
            return py::str("Feature '" + rows.features[k].name + "' holds no value on the searched rows (all " +
                           std::to_string(rows.rows) + " miss it), so it has no axis to draw; its " +
                           shared::kMissing + " cell is in the region table.");

    py::object plt = G("plt");
    glue::figure(
        plt, figsize,
        [&](py::object fig) {
            if (one)
                draw_one_feature(src, side, rows, stats, fig, plot_response, fidx, points);
            else
                draw_two_features(src, side, rows, boxes, fig, fidx, points);
        },
        {.tight_layout = false});
    return py::none();
}

py::object base_global_visualize(const Args& a) {
    return draw_weak_region_figure(FigureSource::attributes(a.self()), a["figsize"], a["grid"], a["plot_response"]);
}

}  // namespace orvex::frailty_scan
