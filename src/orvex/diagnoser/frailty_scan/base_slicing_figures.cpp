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
#include "shared/dask_door.hpp"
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

void check_scores_length(std::size_t scores, const glue::F64Array& column, const std::string& feature) {
    if (scores != static_cast<std::size_t>(column.size()))
        throw py::value_error("scores hold " + std::to_string(scores) + " values but feature " +
                              glue::repr_text(py::str(feature)) + " has " + std::to_string(column.size()) + " rows");
}


Feature slicing_feature(const FigureSource& src, py::handle position) {
    py::object index = glue::checked_call(PyNumber_Index(position.ptr()));
    py::object name = src["feature_names"][position];
    // Names join labels as text whatever their type.
    Feature f = shared::map_feature(src["x"], index.cast<int64_t>(), py::str(name));
    f.levels = shared::levels_of(src.get("feature_levels"), name);
    return f;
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
std::string missing_cell(const Feature& f, std::span<const double> scores, const std::string& score_name) {
    const std::span<const double> x = glue::span_of(f.values);
    std::vector<double> held;
    for (std::size_t i = 0; i < x.size() && i < scores.size(); ++i)
        if (std::isnan(x[i])) held.push_back(scores[i]);
    if (held.empty()) return {};
    const double mean = core::pairwise_sum(held) / static_cast<double>(held.size());
    return f.name + " " + shared::kMissing + shared::cell_words(score_name, mean, held.size());
}

// A Dask table's feature: its label and levels only (its range comes from the merged aggregates).
Feature named_feature(const FigureSource& src, py::handle position) {
    py::object name = src["feature_names"][position];
    Feature f;
    f.name = glue::str_text(py::str(name));
    f.levels = shared::levels_of(src.get("feature_levels"), name);
    return f;
}

// The responses' curve of Dask rows: drawn from a bounded sample of (feature, response) rows,
// which the figure names.
std::string sampled_responses(const FigureSource& src, Feature& f, shared::CurveFigure& c, py::handle position) {
    py::object x = shared::dask_side(src["x"], src["y"], "x", "y").x;
    py::object chunks = src["scores"].attr("chunks")[py::int_(0)];
    py::object column = x[x.attr("columns")[position]].attr("to_dask_array")(py::arg("lengths") = py::list(chunks));
    py::object y = shared::dask_side(src["x"], src["y"], "x", "y").y.attr("to_dask_array")(py::arg("lengths") =
                                                                                             py::list(chunks));
    shared::DaskSample sample = shared::bounded_sample(glue::list_of({column, y}), kSampledRows);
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

void draw_one_feature(const FigureSource& src, const std::vector<py::dict>& stats, py::object fig,
                      py::object plot_response, py::list fidx, int64_t grid) {
    const bool on_dask = glue::is_dask(src["x"]);
    Feature f;
    shared::CurveFigure c;
    if (on_dask) {
        DaskFigure d = dask_figure(src, {named_feature(src, fidx[0])}, {fidx[0].cast<int64_t>()}, {});
        f = d.features[0];
        c.hist = d.hists[0];
    } else {
        f = slicing_feature(src, fidx[0]);
    }
    double threshold = number(src["threshold"], "threshold");
    std::string score_name = py::str(src["score_name"]);

    // Score curve of the slice rules.
    std::vector<core::CurveRule> rules = shared::curve_rules(src["rule_list"]);
    // Stretches no rule covers take their own rows' score (in-memory rows; a Dask table's
    // are not read here, so such a stretch is a gap in the line).
    glue::F64Array row_scores;
    if (!on_dask) {
        row_scores = glue::as_f64(G("np").attr("ravel")(src["scores"]));
        check_scores_length(static_cast<std::size_t>(row_scores.size()), f.values, f.name);
    }
    const std::span<const double> row_x = on_dask ? std::span<const double>{} : glue::span_of(f.values);
    glue::maybe_without_gil(static_cast<size_t>(grid) >= kReleaseGilPoints, [&] {
        c.xgrid = core::numpy_linspace(f.lo, f.hi, static_cast<size_t>(grid));
        c.ygrid = core::score_curve(c.xgrid, rules, f.hi, row_x,
                                    on_dask ? std::span<const double>{} : glue::span_of(row_scores));
    });
    c.threshold = src["threshold"];
    if (!on_dask)
        c.hist = weak_share_histogram(f.values, src["scores"], src["threshold"], src["_sign"], src["n_bins"], f.name);

    // The cell of missing values has no place on the curve: a weak one is a region, in its band;
    // any other is told beside the curve with its score (on in-memory rows).
    const bool missing_weak = region_labels(src, stats, f, threshold, c);
    if (py::object least = src.get("min_support"); !least.is_none()) c.min_support = glue::to_double_or_nan(least);
    if (!on_dask && !missing_weak) c.beside = missing_cell(f, glue::span_of(row_scores), score_name);
    std::string note;
    if (py::bool_(plot_response)) {
        if (on_dask)
            note = sampled_responses(src, f, c, fidx[0]);
        else
            c.response_y = src["y"];
    }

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

void draw_two_features(const FigureSource& src, const std::vector<py::dict>& stats, py::object fig, py::list fidx,
                       int64_t grid) {
    // Each region painted on exactly the rows its count took: its upper bounds closed as
    // the count closes them on the searched rows (those of x).
    std::vector<core::RegionBox> boxes;
    for (std::size_t k = 0; k < stats.size(); ++k)
        boxes.push_back(shared::region_box(stats[k], true, "weak_region_stats[" + std::to_string(k) + "]"));
    Feature f1, f2;
    std::vector<std::pair<bool, bool>> closed;
    core::WeakShareHistogram hist1, hist2;
    if (glue::is_dask(src["x"])) {
        // From the merged aggregates of the rows, where they lie.
        DaskFigure d = dask_figure(src, {named_feature(src, fidx[0]), named_feature(src, fidx[1])},
                                   {fidx[0].cast<int64_t>(), fidx[1].cast<int64_t>()}, boxes);
        f1 = d.features[0];
        f2 = d.features[1];
        hist1 = d.hists[0];
        hist2 = d.hists[1];
        closed = d.closed;
    } else {
        f1 = slicing_feature(src, fidx[0]);
        f2 = slicing_feature(src, fidx[1]);
        std::vector<core::RegionRows> counted;
        {
            py::gil_scoped_release nogil;
            core::RecountRules rules;  // closed on the searched rows, the second feature inside the first interval
            counted = core::recount_regions(boxes, {}, glue::span_of(f1.values), {}, glue::span_of(f2.values), rules);
        }
        for (const core::RegionRows& r : counted) closed.push_back({r.closed1, r.closed2});
        // The scores are read and judged once for both histograms.
        WeakSamples weak =
            weak_samples(src["scores"], src["threshold"], src["_sign"], src["n_bins"], f1.values, f1.name);
        hist1 = weak_share_histogram(f1.values, weak, f1.name);
        hist2 = weak_share_histogram(f2.values, weak, f2.name);
    }
    std::vector<core::MapRegion> regions;
    shared::RegionMapStyle style;
    for (std::size_t k = 0; k < boxes.size() && k < closed.size(); ++k) {
        regions.push_back({boxes[k].lb1, boxes[k].ub1, boxes[k].lb2, boxes[k].ub2, closed[k].first,
                           closed[k].second});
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
    shared::draw_region_map(mod(), fig, f1, f2, regions, hist1, hist2, grid, style);
}

}  // namespace

WeakSamples weak_samples(py::handle scores, py::handle threshold, py::handle sign, py::handle n_bins,
                         const glue::F64Array& column, const std::string& feature) {
    glue::F64Array s = glue::as_f64(G("np").attr("ravel")(scores));
    check_scores_length(static_cast<std::size_t>(s.size()), column, feature);
    int64_t bins = positive_int(n_bins, std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer");
    double t = number(threshold, "threshold");
    double sg = number(sign, "_sign");
    return {core::weak_flags(glue::span_of(s), sg, t), static_cast<std::size_t>(bins)};
}

core::WeakShareHistogram weak_share_histogram(const glue::F64Array& column, const WeakSamples& weak,
                                              const std::string& feature) {
    check_scores_length(weak.flags.size(), column, feature);
    try {
        std::span<const double> values = glue::span_of(column);
        if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
            // The bars are of the values present; the missing ones are a cell of their own.
            std::vector<double> present;
            std::vector<std::uint8_t> flags;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (!std::isnan(values[i])) {
                    present.push_back(values[i]);
                    flags.push_back(weak.flags[i]);
                }
            return core::weak_share_histogram(present, flags, weak.max_bins);
        }
        return core::weak_share_histogram(values, weak.flags, weak.max_bins);
    } catch (const std::invalid_argument& e) {
        throw py::value_error("feature " + glue::repr_text(py::str(feature)) + ": " + e.what());
    }
}

core::WeakShareHistogram weak_share_histogram(const glue::F64Array& column, py::handle scores, py::handle threshold,
                                              py::handle sign, py::handle n_bins, const std::string& feature) {
    return weak_share_histogram(column, weak_samples(scores, threshold, sign, n_bins, column, feature), feature);
}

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
    // A Dask table's scores: a bounded sample of each side, which the figure names.
    std::string note;
    for (auto [scores, side] : {std::pair{&train, "training scores"}, std::pair{&test, "test scores"}}) {
        if (!glue::is_dask(*scores)) continue;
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
    if (!glue::is_dask(src["x"]))
        for (py::handle p : fidx) {
            const Feature f = slicing_feature(src, p);
            std::span<const double> v = glue::span_of(f.values);
            if (std::all_of(v.begin(), v.end(), [](double x) { return std::isnan(x); }))
                return py::str("Feature '" + f.name + "' holds no value on the searched rows (all " +
                               std::to_string(v.size()) + " miss it), so it has no axis to draw; its " +
                               shared::kMissing + " cell is in the region table.");
        }

    py::object plt = G("plt");
    glue::figure(
        plt, figsize,
        [&](py::object fig) {
            if (one)
                draw_one_feature(src, stats, fig, plot_response, fidx, points);
            else
                draw_two_features(src, stats, fig, fidx, points);
        },
        {.tight_layout = false});
    return py::none();
}

py::object base_global_visualize(const Args& a) {
    return draw_weak_region_figure(FigureSource::attributes(a.self()), a["figsize"], a["grid"], a["plot_response"]);
}

}  // namespace orvex::frailty_scan
