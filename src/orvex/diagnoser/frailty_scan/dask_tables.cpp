// HistogramSlicing and ManualSlicing on Dask tables: the passes of slicing_passes.cpp run on
// the partitions through the pass runner, their partials merged where the rows lie, and the
// search runs on the merged bins, as it runs on a table in memory (one part). With two
// features, one more pass gives feature 2's range and distinct values in each feature-1 bin,
// and another the grid of their bins' totals.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "module.hpp"
#include "slicing_passes.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/stats.hpp"
#include "shared/base_rules.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "shared/region_stats.hpp"
#include "shared/scoring.hpp"
#include "shared/slices.hpp"
#include "glue/function.hpp"

namespace orvex::frailty_scan {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One side's tables on Dask, with what every pass over them is told.
struct DaskRun {
    shared::DaskSide side;
    py::dict base;  // model, predict, scoring, column, column2
    // A pass's task; `model`: the pass needs the scores (else the model does not run).
    py::dict task(const char* step, bool model = true) const {
        py::dict t = base.attr("copy")();
        t["step"] = py::str(step);
        if (!model) t.attr("pop")("predict");
        return t;
    }
};

DaskRun dask_run(py::object self, py::handle x, py::handle y, const char* x_name, const char* y_name,
                 py::object column, py::object column2) {
    DaskRun r{shared::dask_side(x, y, x_name, y_name), py::dict()};
    r.base["model"] = self.attr("estimator");
    r.base["predict"] = py::str("predict");
    r.base["scoring"] = task_scoring(self);
    r.base["column"] = column;
    r.base["column2"] = column2;
    return r;
}

// The table's meta as the search's names read it (positions for an array).
py::object names_source(const shared::DaskSide& side) {
    py::object meta = side.x.attr("_meta");
    return side.as_array ? py::object(meta.attr("to_numpy")()) : meta;
}

// Column c of the table's meta as the search reads its values' type (no rows).
py::object meta_column(const shared::DaskSide& side, py::handle c) {
    return glue::column_at(glue::as_ndarray(names_source(side)), c.cast<int64_t>());
}

// The cap of the distinct values a bin count needs: floor(n_bins) + 1 (none for an n_bins
// that is not a number).
std::size_t distinct_cap(py::handle n_bins) {
    if (!PyNumber_Check(n_bins.ptr()) || PyUnicode_Check(n_bins.ptr())) return 0;
    const double nb = py::float_(py::reinterpret_borrow<py::object>(n_bins)).cast<double>();
    if (std::isnan(nb)) return 0;
    return nb < 1 ? 1 : static_cast<std::size_t>(std::floor(nb)) + 1;
}

// numpy.histogram's edges of the searched values summarised in v (binned as the search bins them).
std::vector<double> edges_of(py::object edges_obj) {
    glue::F64Array ea = glue::as_f64(edges_obj);
    return {ea.data(), ea.data() + ea.size()};
}

// Pass one merged: the scores' sum, the cells of missing values, the searched values.
struct ScanTotals {
    core::ExactSum all, missing[4];
    std::int64_t n = 0, n_missing[4] = {0, 0, 0, 0};
    core::ValueSummary values;
    double max1 = kNaN;  // the largest feature-1 value of the searched side
    std::vector<std::int64_t> lengths;
};

ScanTotals scan_totals(const DaskRun& searched, std::size_t cap) {
    py::dict scan = searched.task("scan");
    scan["cap"] = py::int_(cap);
    ScanPass::Partial p = shared::run_pass<ScanPass>(searched.side, scan);
    ScanTotals t;
    t.lengths = p.lengths;
    for (std::int64_t n : t.lengths) t.n += n;
    t.all = p.all;
    for (int c = 1; c < 4; ++c) {
        t.n_missing[c] = p.n_missing[static_cast<std::size_t>(c)];
        t.missing[c] = p.missing[static_cast<std::size_t>(c)];
    }
    t.values = p.values;
    t.max1 = p.first.hi;
    return t;
}

// One feature, pass two: the bins' totals merged, the search on them; (regions, rules, edges).
py::tuple one_feature_search(py::object self, const DaskRun& searched, const core::ValueSummary& values) {
    py::object k = bin_count_of(py::int_(values.distinct.size()), self.attr("n_bins"), true);
    py::object edges_obj = histogram_edges(meta_column(searched.side, searched.base["column"]), 1, values.lo,
                                           values.hi, k);
    std::vector<core::Box> boxes = core::bin_boxes(edges_of(edges_obj), values.hi);
    py::dict t = searched.task("bins");
    t["boxes"] = boxes_list(boxes);
    const core::BoxTotals totals = shared::run_pass<BinsPass>(searched.side, t);
    py::tuple res = histogram_search(self, true, py::none(), py::none(), boxes, totals, {values.lo, values.hi});
    return py::make_tuple(res[0], res[1], edges_obj);
}

// Feature 2 in one feature-1 bin: its values summarised, its bins and their merged totals.
struct SecondBins {
    core::ValueSummary values;
    std::vector<core::Box> boxes;
    core::BoxTotals totals;
    // The number of values below x, an edge of the bins (from their totals).
    std::int64_t below(double x) const {
        std::int64_t c = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b)
            if (boxes[b].ub <= x) c += totals.counts[b];
        return c;
    }
};

// Two features, passes two and three: in each feature-1 bin (of `edges`), feature 2's values
// summarised, its bins and the grid of their totals.
std::vector<SecondBins> second_bins(py::object n_bins, const DaskRun& searched, const std::vector<double>& edges) {
    const std::size_t cap = distinct_cap(n_bins), nb = edges.size() - 1;
    py::dict t = searched.task("first_bins", false);
    t["edges1"] = to_list(edges);
    t["cap"] = py::int_(cap);
    std::vector<SecondBins> bins(nb);
    FirstBinsPass::Partial first = shared::run_pass<FirstBinsPass>(searched.side, t);
    for (std::size_t g = 0; g < nb && g < first.bins.size(); ++g) bins[g].values = first.bins[g];
    py::object column2 = meta_column(searched.side, searched.base["column2"]);
    py::list grids;
    for (SecondBins& b : bins) {
        if (b.values.count > 0) {
            py::object k2 = bin_count_of(py::int_(b.values.distinct.size()), n_bins, true);
            b.boxes = core::bin_boxes(edges_of(histogram_edges(column2, 1, b.values.lo, b.values.hi, k2)), b.values.hi);
        }
        grids.append(boxes_list(b.boxes));
    }
    py::dict g = searched.task("grid");
    g["edges1"] = t["edges1"];
    g["grids"] = grids;
    GridPass::Partial grid = shared::run_pass<GridPass>(searched.side, g);
    for (std::size_t i = 0; i < nb && i < grid.size(); ++i)
        if (!bins[i].boxes.empty()) bins[i].totals = grid[i];
    return bins;
}

// Two features: the feature-1 bins (kept as bin_stats), the one-feature search in each bin
// that holds rows (regions with their percentile bounds lb2q and ub2q); (regions, rules, edges).
py::tuple two_feature_search(py::object self, const DaskRun& searched, const core::ValueSummary& values) {
    py::object n_bins = self.attr("n_bins");
    const core::MinMax mm{values.lo, values.hi};
    py::object k = bin_count_of(py::int_(values.distinct.size()), n_bins, false);
    py::object edges_obj = histogram_edges(meta_column(searched.side, searched.base["column"]), 1, mm.lo, mm.hi, k);
    std::vector<double> edges = edges_of(edges_obj);
    if (edges.size() < 2) throw py::value_error("the histogram of feature 1 gave fewer than two bin edges");
    const std::size_t nb = edges.size() - 1;
    std::vector<SecondBins> bins = second_bins(n_bins, searched, edges);
    TwoFeatureResult out;
    self.attr("bin_stats") = out.bin_stats;
    for (std::size_t i = 0; i < nb; ++i) {
        // The bin's search on its merged totals, as HistogramSlicing's own _fit1d searches its rows.
        const SecondBins& b = bins[i];
        FirstBin bin{.second = {b.values.lo, b.values.hi},
                     .support = b.values.count,
                     .search =
                         [&](double lb1, double ub1) {
                             py::tuple res = histogram_search(self, false, py::float_(lb1), py::float_(ub1), b.boxes,
                                                              b.totals, {b.values.lo, b.values.hi});
                             return std::vector<py::object>{res[0], res[1]};
                         },
                     .percentile =
                         [&](double bound, bool top) {
                             return core::percentile_rank(top ? b.values.count : b.below(bound), b.values.count);
                         }};
        add_first_bin(i, edges, mm, bin, out);
    }
    return py::make_tuple(out.weak_region, out.rule_list, edges_obj);
}

// One side's regions measured: per region its rows' count, mean score and per-partition counts.
struct SideMeasure {
    std::vector<std::int64_t> counts;
    std::vector<double> means;
    std::vector<std::vector<std::int64_t>> per_partition;
};

// Pass four's merged counts, the rows at a closing ub2 taken where `boxes` close it.
SideMeasure measured(const RegionsPass::Partial& counts, const std::vector<CountedBox>& boxes) {
    const std::size_t k = boxes.size();
    SideMeasure m;
    m.counts.assign(k, 0);
    m.per_partition.assign(k, {});
    for (std::size_t r = 0; r < k && r < counts.size(); ++r) {
        const RegionCount& c = counts[r];
        const bool top = boxes[r].closed2;
        core::ExactSum sum = c.sum;
        if (top) sum.merge(c.at_top);
        for (std::size_t i = 0; i < c.n.size(); ++i) {
            const std::int64_t n = c.n[i] + (top ? c.n_top[i] : 0);
            m.counts[r] += n;
            m.per_partition[r].push_back(n);
        }
        m.means.push_back(m.counts[r] > 0 ? sum.value() / static_cast<double>(m.counts[r]) : kNaN);
    }
    return m;
}

void side_entries(py::dict row, const shared::SideKeys& keys, const DaskRun& run, const SideMeasure& m,
                  std::size_t r, const CountedBox& box) {
    if (m.counts[r] == 0) {
        row[keys.all] = py::list();
        row[keys.mean] = py::float_(kNaN);
        return;
    }
    py::dict t = run.task("region_scores");
    t["region"] = box_tuple(box);
    row[keys.all] = shared::per_row_array(run.side, t, m.per_partition[r]);
    row[keys.mean] = G("np").attr("float64")(m.means[r]);
}

// A merged largest value, none where no row gave one.
std::optional<double> merged_top(double v) { return std::isnan(v) ? std::nullopt : std::optional(v); }

CountedBox counted_box(const core::RegionBox& b, bool closed1, bool closed2) {
    return {b.lb1, b.ub1, closed1, b.missing1, b.two, b.lb2, b.ub2, b.missing2, closed2};
}

// The regions' boxes: the first bound closed at the searched rows' largest value `max1`.
std::vector<CountedBox> region_boxes(const py::list& weak, bool two, double max1,
                                     std::vector<core::RegionBox>& read) {
    std::vector<CountedBox> boxes;
    for (py::handle r : weak) {
        read.push_back(shared::region_box(py::reinterpret_borrow<py::dict>(r), two));
        boxes.push_back(counted_box(read.back(), core::top_closed(read.back(), 1, merged_top(max1)), false));
    }
    return boxes;
}

// Pass four, on both sides together: the regions' rows, closed on the searched rows; the
// region table, largest gap first, or the message.
py::object region_pass(py::object self, py::list weak, const DaskRun& train, const DaskRun& test, bool use_test,
                       double max1, py::list names, const std::vector<int64_t>& fidx) {
    const bool two = fidx.size() == 2;
    std::vector<core::RegionBox> read;
    std::vector<CountedBox> boxes = region_boxes(weak, two, max1, read);
    py::dict t = train.task("regions");
    py::list encoded;
    for (const CountedBox& b : boxes) encoded.append(box_tuple(b));
    t["regions"] = encoded;
    const DaskRun &searched = use_test ? test : train, &other = use_test ? train : test;
    std::vector<RegionsPass::Partial> parts = shared::run_passes<RegionsPass>({{searched.side, t}, {other.side, t}});
    // The second bound closes where the searched rows inside the first interval reach it
    // (or where none lies inside), as the count of a table in memory closes it.
    for (std::size_t r = 0; r < boxes.size() && r < parts[0].size(); ++r)
        boxes[r].closed2 = core::top_closed(read[r], 2, merged_top(parts[0][r].max2), true);
    SideMeasure on_searched = measured(parts[0], boxes), on_other = measured(parts[1], boxes);
    const SideMeasure& m_train = use_test ? on_other : on_searched;
    const SideMeasure& m_test = use_test ? on_searched : on_other;
    shared::RegionStatsPass pass;
    py::object score_name = self.attr("score_name");
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    std::vector<py::dict> rows;
    std::vector<shared::ClosedTops> tops;
    for (std::size_t r = 0; r < boxes.size(); ++r) {
        if (on_searched.counts[r] == 0) continue;  // not a region the search found rows in
        py::dict row = G("copy")(weak[r]);
        row["#Train"] = py::int_(m_train.counts[r]);
        row["#Test"] = py::int_(m_test.counts[r]);
        side_entries(row, pass.train, train, m_train, r, boxes[r]);
        side_entries(row, pass.test, test, m_test, r, boxes[r]);
        row["Gap"] = row[pass.test.mean] - row[pass.train.mean];
        rows.push_back(row);
        tops.push_back({boxes[r].closed1, boxes[r].closed2});
    }
    if (rows.empty()) return py::str("No weak regions detected.");
    py::list stats;
    std::vector<shared::ClosedTops> ordered;
    for (std::size_t i : shared::gap_order(rows)) {
        stats.append(rows[i]);
        ordered.push_back(tops[i]);
    }
    self.attr("weak_region_stats") = stats;
    return shared::region_table(mod(), stats, names, fidx, pass, ordered);
}

// The sliced features' positions, the first two of fnames (in order, each once).
py::list sliced_positions(py::handle fnames, py::handle names) {
    py::list fidx;
    for (py::handle name : glue::feature_names_arg(fnames, "fnames")) {
        py::object pos = py::int_(glue::feature_position(names, name, "fnames"));
        if (!fidx.contains(pos) && py::len(fidx) < 2) fidx.append(pos);
    }
    if (py::len(fidx) == 0) throw py::value_error("fnames names no feature");
    return fidx;
}

}  // namespace

namespace {

// The figure's second pass: each drawn column's weak-share histogram on its `edges`.
std::vector<core::WeakShareHistogram> weak_share_histograms(const FigureSource& src, const shared::DaskSide& side,
                                                            py::list drawn, py::list edges) {
    py::dict w;
    w["drawn"] = drawn;
    w["edges"] = edges;
    w["sign"] = py::float_(glue::number(src["_sign"], "_sign"));
    w["threshold"] = py::float_(glue::number(src["threshold"], "threshold"));
    const WeakSharePass::Partial counts = shared::run_pass<WeakSharePass>(side, w);
    std::vector<core::WeakShareHistogram> out;
    for (std::size_t k = 0; k < drawn.size() && k < counts.size(); ++k)
        out.push_back(core::weak_share_of_counts(doubles(edges[k]), counts[k].first, counts[k].second));
    return out;
}

}  // namespace

DaskFigure dask_figure(const FigureSource& src, const std::vector<shared::MapFeature>& features,
                       const std::vector<int64_t>& fidx, std::span<const core::RegionBox> boxes) {
    shared::DaskSide side = shared::dask_side(src["x"], src["scores"], "x", "scores");
    const auto max_bins = static_cast<std::size_t>(
        glue::positive_int(src["n_bins"], std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer"));
    py::dict t;
    t["cap"] = py::int_(max_bins);
    py::list drawn, regions;
    for (int64_t c : fidx) drawn.append(py::int_(c));
    t["drawn"] = drawn;
    for (const core::RegionBox& b : boxes)
        regions.append(box_tuple(counted_box(b, true, false)));
    t["regions"] = regions;
    const FigureScanPass::Partial scan = shared::run_pass<FigureScanPass>(side, t);
    const std::vector<core::ValueSummary>& values = scan.values;
    auto keep_max = [](double& m, double v) { if (!std::isnan(v) && !(v <= m)) m = v; };
    DaskFigure out;
    py::list edges;
    for (std::size_t k = 0; k < fidx.size(); ++k) {
        shared::MapFeature f = features[k];
        const core::ValueSummary& v = values[k];
        if (v.count > 0 && (!std::isfinite(v.lo) || !std::isfinite(v.hi)))
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) +
                                  " holds infinite values, which the figure cannot place");
        f.lo = v.count > 0 ? v.lo : 0;
        f.hi = v.count > 0 ? v.hi : 0;
        out.features.push_back(f);
        try {
            edges.append(to_list(core::weak_share_edges(v.lo, v.hi, v.distinct.size(), max_bins)));
        } catch (const std::invalid_argument& e) {
            throw py::value_error("feature " + glue::repr_text(py::str(f.name)) + ": " + e.what());
        }
    }
    out.hists = weak_share_histograms(src, side, drawn, edges);
    // The tops close as the count on these rows closes them: ub1 at the first feature's largest
    // value, ub2 at the largest feature-2 value inside the first interval (or where none lies).
    for (std::size_t r = 0; r < boxes.size(); ++r) {
        const core::RegionBox& b = boxes[r];
        const bool closed1 = core::top_closed(b, 1, values[0].count > 0 ? std::optional(values[0].hi) : std::nullopt);
        double inside = scan.tops[r].first;
        if (closed1) keep_max(inside, scan.tops[r].second);
        const bool closed2 = core::top_closed(b, 2, merged_top(inside), true);
        out.closed.push_back({closed1, closed2});
    }
    return out;
}

namespace {
py::object histogram_search(py::object self, const DaskRun& train, const DaskRun& test, const DaskRun& searched,
                            py::list names, py::list fidx, bool use_test);
}  // namespace

py::object dask_histogram_fit(const Args& a) {
    py::object self = a.self();
    const bool use_test = glue::truth(a["use_test"]);
    refuse_dask_past_own_hooks(self);
    shared::refuse_one_table_for_two_sides(a);
    // Names and positions from the training table's columns, as a fit in memory reads them.
    shared::DaskSide train_side = shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y");
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), names_source(train_side));
    self.attr("feature_names") = names;
    py::list fidx = sliced_positions(a["fnames"], names);
    const bool two = py::len(fidx) == 2;
    py::object column = fidx[0], column2 = two ? py::object(fidx[1]) : py::object(py::int_(-1));
    DaskRun train = dask_run(self, a["train_x"], a["train_y"], "train_x", "train_y", column, column2);
    DaskRun test = dask_run(self, glue::columns_by_name(a["test_x"], "test_x", a["train_x"], "train_x"), a["test_y"],
                            "test_x", "test_y", column, column2);
    // The searched rows' scores are made once; every pass after reads them where they are kept.
    DaskRun& kept = use_test ? test : train;
    kept.side = shared::with_kept_scores(kept.side, kept.task("region_scores"));
    glue::set_attrs(self, {{"weak_region_stats", py::list()}, {"use_test", a["use_test"]}});
    try {
        return histogram_search(self, train, test, kept, names, fidx, use_test);
    } catch (py::error_already_set&) {
        shared::cancel_kept(kept.side);  // Ctrl-C or a failed pass: no kept scores left on the workers
        throw;
    }
}

namespace {

// Passes one to four of a fit, on the sides made ready (the searched one's scores kept).
py::object histogram_search(py::object self, const DaskRun& train, const DaskRun& test, const DaskRun& searched,
                            py::list names, py::list fidx, bool use_test) {
    py::object np = G("np");
    const bool two = py::len(fidx) == 2;

    // Pass one: the cut-off's mean, the cells of missing values, the first feature's range.
    ScanTotals sc = scan_totals(searched, distinct_cap(self.attr("n_bins")));
    if (sc.n == 0)
        throw py::value_error(std::string("the searched ") + (use_test ? "test" : "training") + " data have no rows");
    glue::set_attrs(self, {{"x", searched.side.x}, {"y", searched.side.y}, {"fidx", fidx}});
    self.attr("scores") = shared::per_row_array(searched.side, searched.task("region_scores"), sc.lengths);
    if (self.attr("threshold").is_none())
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * np.attr("float64")(sc.all.value() / sc.n);

    // The search on the merged bins of the rows holding the sliced features.
    py::list weak, rule_list;
    if (sc.values.count > 0) {
        py::tuple res = two ? two_feature_search(self, searched, sc.values) : one_feature_search(self, searched, sc.values);
        weak = res[0];
        rule_list = res[1];
        self.attr("bins1d") = res[2];
    }
    // Each cell of missing values, judged like any other cell.
    for (int cell = 1; cell < 4; ++cell) {
        const std::int64_t n = sc.n_missing[cell];
        if (n > 0 && glue::truth(rich_compare(self.attr("min_support"), py::int_(n), Py_LE)) &&
            is_weak(self, sc.missing[cell].value() / static_cast<double>(n)))
            weak.append(shared::missing_region(cell, two));
    }
    glue::set_attrs(self, {{"weak_region", weak}, {"rule_list", rule_list}});
    if (weak.empty()) return py::str("No weak regions detected.");
    return region_pass(self, weak, train, test, use_test, sc.max1, names, glue::integers_of(fidx, "fidx"));
}

}  // namespace

py::object dask_manual_evaluate(const Args& a) {
    py::object self = a.self(), np = G("np");
    shared::require_score(self);
    DaskRun run = dask_run(self, a["x"], a["y"], "x", "y", py::int_(0), py::int_(-1));
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), names_source(run.side));
    self.attr("feature_names") = names;
    py::dict t = run.task("manual");
    t["names"] = names;
    t["slice_config"] = a["slice_config"];
    const ManualPass::Partial m = shared::run_pass<ManualPass>(run.side, t);
    self.attr("scores") = shared::per_row_array(run.side, run.task("region_scores"), m.lengths);
    py::object score = np.attr("float64")(m.support > 0 ? m.sum.value() / static_cast<double>(m.support) : kNaN);
    return py::make_tuple(score, py::int_(m.support));
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(
        m,
        {shared::pass_step<ScanPass>(), shared::pass_step<BinsPass>(), shared::pass_step<FirstBinsPass>(),
         shared::pass_step<GridPass>(), shared::pass_step<RegionsPass>(), shared::pass_step<ManualPass>(),
         shared::pass_step<FigureScanPass>(), shared::pass_step<WeakSharePass>(), {"region_scores", region_scores_step}},
        {shared::pass_merge<ScanPass>(), shared::pass_merge<BinsPass>(), shared::pass_merge<FirstBinsPass>(),
         shared::pass_merge<GridPass>(), shared::pass_merge<RegionsPass>(), shared::pass_merge<ManualPass>(),
         shared::pass_merge<FigureScanPass>(), shared::pass_merge<WeakSharePass>()});
}

}  // namespace orvex::frailty_scan
