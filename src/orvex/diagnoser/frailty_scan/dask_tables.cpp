// HistogramSlicing and ManualSlicing on Dask tables: each partition gives the core's partial
// result (score sums, the sliced column's range and distinct values, the bins' totals, the
// regions' counts), the core merges them and the search runs on the merged bins, as it runs
// on a table in memory (one part).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/stats.hpp"
#include "shared/base_rules.hpp"
#include "shared/dask_door.hpp"
#include "shared/region_stats.hpp"
#include "shared/scoring.hpp"
#include "shared/slices.hpp"
#include "glue/function.hpp"

namespace orvex::frailty_scan {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The score function as the workers get it: the defaults by name (they live in the module),
// a user's score_func as it is.
py::object task_scoring(py::object self) {
    py::object s = self.attr("scoring");
    if (s.is(shared::squared_error_function(mod()))) return py::str("MSE");
    // The default correctness is made afresh for each slicer: known by its name.
    if (glue::is_function(s) && glue::str_text(s.attr("__name__")) == "correctness") return py::str("ACC");
    return s;
}

// The partition's per-row scores, as float64 (none on zero rows).
glue::F64Array partition_scores(const shared::Partition& p) {
    if (p.pred.is_none()) return glue::F64Array(0);
    py::object s = p.task["scoring"];
    if (py::isinstance<py::str>(s))
        s = glue::str_text(s) == "MSE" ? shared::squared_error_function(mod()) : shared::correctness_function(mod());
    const std::string rows = "rows of partition " + std::to_string(p.number);
    glue::check_predictions(p.pred, "the model", rows.c_str(), glue::str_text(p.task["scoring"]) == "MSE",
                            static_cast<int64_t>(py::len(p.pred)));
    py::object np = G("np");
    return glue::as_f64_1d(s(np.attr("ravel")(p.y), np.attr("ravel")(p.pred)), "scores");
}

glue::F64Array sliced_column(const shared::Partition& p) {
    const auto c = p.task["column"].cast<int64_t>();
    if (py::len(p.x) == 0) return glue::F64Array(0);
    return glue::column_f64(p.x, c, "x");
}

py::list to_list(const std::vector<double>& v) {
    py::list out;
    for (double d : v) out.append(d);
    return out;
}

std::vector<double> doubles(py::handle l) {
    std::vector<double> out;
    for (py::handle v : l) out.push_back(v.cast<double>());
    return out;
}

// Pass one: the scores' sum, the rows missing the feature, the present values' summary.
py::object scan_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p), x = sliced_column(p);
    const auto cap = p.task["cap"].cast<std::size_t>();
    core::ExactSum all, missing;
    std::int64_t n_missing = 0;
    for (py::ssize_t i = 0; i < s.size(); ++i) {
        all.add(s.data()[i]);
        if (std::isnan(x.data()[i])) {
            missing.add(s.data()[i]);
            ++n_missing;
        }
    }
    core::ValueSummary v = core::value_summary(glue::span_of(x), cap);
    py::dict out;
    out["n"] = py::int_(s.size());
    out["sum"] = py::make_tuple(all.hi, all.lo);
    out["missing"] = py::make_tuple(n_missing, missing.hi, missing.lo);
    out["values"] = py::make_tuple(v.count, v.lo, v.hi, to_list(v.distinct));
    return out;
}

std::vector<core::Box> task_boxes(const py::dict& task) {
    std::vector<core::Box> boxes;
    for (py::handle b : task["boxes"]) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(b);
        boxes.push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>()});
    }
    return boxes;
}

// Pass two: the totals of the bins (rows missing the feature lie in none).
py::object bins_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p), x = sliced_column(p);
    core::BoxTotals t = core::box_totals(glue::span_of(x), glue::span_of(s), task_boxes(p.task));
    py::list counts;
    for (std::int64_t c : t.counts) counts.append(c);
    return py::make_tuple(counts, to_list(t.hi), to_list(t.lo));
}

// A region as a partition counts it: [lb, ub), [lb, ub] where it closes at the searched
// rows' largest value, or the rows missing the feature.
struct CountedBox {
    double lb, ub;
    bool closed, missing;
};

std::vector<CountedBox> counted_boxes(py::handle list) {
    std::vector<CountedBox> out;
    for (py::handle b : list) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(b);
        out.push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>(), t[3].cast<bool>()});
    }
    return out;
}

bool inside(const CountedBox& b, double v) {
    return b.missing ? std::isnan(v) : (v >= b.lb && (v < b.ub || (b.closed && v == b.ub)));
}

// Pass three: each region's count and score sum on this partition.
py::object regions_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p), x = sliced_column(p);
    py::list out;
    for (const CountedBox& b : counted_boxes(p.task["regions"])) {
        core::ExactSum sum;
        std::int64_t n = 0;
        for (py::ssize_t i = 0; i < s.size(); ++i)
            if (inside(b, x.data()[i])) {
                sum.add(s.data()[i]);
                ++n;
            }
        out.append(py::make_tuple(n, sum.hi, sum.lo));
    }
    return out;
}

// The scores of the rows of one region (task["region"]), or of every row.
py::object region_scores_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    if (!p.task.contains("region")) return s;
    glue::F64Array x = sliced_column(p);
    const CountedBox b = counted_boxes(py::make_tuple(p.task["region"]))[0];
    std::vector<double> kept;
    for (py::ssize_t i = 0; i < s.size(); ++i)
        if (inside(b, x.data()[i])) kept.push_back(s.data()[i]);
    return py::array_t<double>(static_cast<py::ssize_t>(kept.size()), kept.data());
}

// ManualSlicing's pass: the partition's rows, and the count and score sum of those in the slice.
py::object manual_partition(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    const auto n = static_cast<int64_t>(py::len(p.x));
    core::ExactSum sum;
    std::int64_t support = 0;
    if (n > 0) {
        py::array_t<bool> mask = manual_slice_mask(p.x, p.task["names"], p.task["slice_config"], n);
        auto in = mask.unchecked<1>();
        for (py::ssize_t i = 0; i < s.size(); ++i)
            if (in(i)) {
                sum.add(s.data()[i]);
                ++support;
            }
    }
    return py::make_tuple(n, support, sum.hi, sum.lo);
}

core::ExactSum exact(py::handle hi, py::handle lo) { return {hi.cast<double>(), lo.cast<double>()}; }

// One side's tables on Dask, with what every pass over them is told.
struct DaskRun {
    shared::DaskSide side;
    py::dict base;  // model, predict, scoring, column
    py::dict task(const char* step) const {
        py::dict t = base.attr("copy")();
        t["step"] = py::str(step);
        return t;
    }
};

DaskRun dask_run(py::object self, py::handle x, py::handle y, const char* x_name, const char* y_name,
                 py::object column) {
    DaskRun r{shared::dask_side(x, y, x_name, y_name), py::dict()};
    r.base["model"] = self.attr("estimator");
    r.base["predict"] = py::str("predict");
    r.base["scoring"] = task_scoring(self);
    r.base["column"] = column;
    return r;
}

// The table's meta as the search's names read it (positions for an array).
py::object names_source(const shared::DaskSide& side) {
    py::object meta = side.x.attr("_meta");
    return side.as_array ? py::object(meta.attr("to_numpy")()) : meta;
}

// The cap of the distinct values a bin count needs: floor(n_bins) + 1 (none for an n_bins
// that is not a number).
std::size_t distinct_cap(py::handle n_bins) {
    if (!PyNumber_Check(n_bins.ptr()) || PyUnicode_Check(n_bins.ptr())) return 0;
    const double nb = py::float_(py::reinterpret_borrow<py::object>(n_bins)).cast<double>();
    if (std::isnan(nb)) return 0;
    return nb < 1 ? 1 : static_cast<std::size_t>(std::floor(nb)) + 1;
}

// One side's regions measured: per region its rows' count, mean score and scores (a Dask
// array), in the order of `boxes`.
struct SideMeasure {
    std::vector<std::int64_t> counts;
    std::vector<double> means;
    std::vector<std::vector<std::int64_t>> per_partition;
};

SideMeasure measure(const DaskRun& run, const py::list& boxes) {
    py::dict t = run.task("regions");
    t["regions"] = boxes;
    py::list parts = shared::partition_results(run.side, t);
    SideMeasure m;
    const std::size_t k = py::len(boxes);
    std::vector<core::ExactSum> sums(k);
    m.counts.assign(k, 0);
    m.per_partition.assign(k, {});
    for (py::handle part : parts)
        for (std::size_t r = 0; r < k; ++r) {
            py::tuple c = py::reinterpret_borrow<py::list>(part)[r];
            m.counts[r] += c[0].cast<std::int64_t>();
            m.per_partition[r].push_back(c[0].cast<std::int64_t>());
            sums[r].merge(exact(c[1], c[2]));
        }
    for (std::size_t r = 0; r < k; ++r)
        m.means.push_back(m.counts[r] > 0 ? sums[r].value() / static_cast<double>(m.counts[r]) : kNaN);
    return m;
}

void side_entries(py::dict row, const shared::SideKeys& keys, const DaskRun& run, const SideMeasure& m,
                  std::size_t r, py::handle box) {
    if (m.counts[r] == 0) {
        row[keys.all] = py::list();
        row[keys.mean] = py::float_(kNaN);
        return;
    }
    py::dict t = run.task("region_scores");
    t["region"] = box;
    row[keys.all] = shared::per_row_array(run.side, t, m.per_partition[r]);
    row[keys.mean] = G("np").attr("float64")(m.means[r]);
}

// Pass one merged: the scores' sum, the rows missing the feature, the present values.
struct ScanTotals {
    core::ExactSum all, missing;
    std::int64_t n = 0, n_missing = 0;
    core::ValueSummary values;
    std::vector<std::int64_t> lengths;
};

ScanTotals scan_totals(const DaskRun& searched, std::size_t cap) {
    py::dict scan = searched.task("scan");
    scan["cap"] = py::int_(cap);
    ScanTotals t;
    for (py::handle part : shared::partition_results(searched.side, scan)) {
        py::dict d = py::reinterpret_borrow<py::dict>(part);
        t.lengths.push_back(d["n"].cast<std::int64_t>());
        t.n += t.lengths.back();
        py::tuple s = d["sum"], m = d["missing"], v = d["values"];
        t.all.merge(exact(s[0], s[1]));
        t.n_missing += m[0].cast<std::int64_t>();
        t.missing.merge(exact(m[1], m[2]));
        core::ValueSummary pv{v[0].cast<std::int64_t>(), v[1].cast<double>(), v[2].cast<double>(), doubles(v[3])};
        core::merge_summary(t.values, pv, cap);
    }
    return t;
}

// Pass two: the bins' totals merged, the search on them; (regions, rules, edges).
py::tuple bin_pass(py::object self, const DaskRun& searched, py::object column, const core::ValueSummary& values) {
    py::int_ u(values.distinct.size());
    py::object n_bins = self.attr("n_bins");
    py::object k = rich_compare(n_bins, u, Py_LT).cast<bool>() ? n_bins : py::object(u);
    py::object col = glue::column_at(glue::as_ndarray(names_source(searched.side)), column.cast<int64_t>());
    py::object edges_obj = histogram_edges(col, 1, values.lo, values.hi, k);
    glue::F64Array ea = glue::as_f64(edges_obj);
    std::vector<double> edges(ea.data(), ea.data() + ea.size());
    std::vector<core::Box> boxes = core::bin_boxes(edges, values.hi);
    py::dict t = searched.task("bins");
    py::list bl;
    for (const core::Box& b : boxes) bl.append(py::make_tuple(b.lb, b.ub, b.closed));
    t["boxes"] = bl;
    core::BoxTotals totals;
    for (py::handle part : shared::partition_results(searched.side, t)) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(part);
        core::BoxTotals pt;
        for (py::handle c : p[0]) pt.counts.push_back(c.cast<std::int64_t>());
        pt.hi = doubles(p[1]);
        pt.lo = doubles(p[2]);
        core::merge_totals(totals, pt);
    }
    py::tuple res = histogram_search(self, true, py::none(), py::none(), boxes, totals, {values.lo, values.hi});
    return py::make_tuple(res[0], res[1], edges_obj);
}

// Pass three, on both sides: the regions' rows, closed at the searched rows' largest value
// (`top`); the region table, largest gap first, or the message.
py::object region_pass(py::object self, py::list weak, const DaskRun& train, const DaskRun& test, bool use_test,
                       double top_value, py::list names, py::object column) {
    py::list boxes;
    std::vector<shared::ClosedTops> closed;
    for (py::handle r : weak) {
        const double lb = r["lb1"].cast<double>(), ub = r["ub1"].cast<double>();
        const bool miss = std::isnan(lb) && std::isnan(ub);
        const bool top = !miss && ub == top_value;
        boxes.append(py::make_tuple(lb, ub, top, miss));
        closed.push_back({top, false});
    }
    SideMeasure on_searched = measure(use_test ? test : train, boxes);
    SideMeasure on_other = measure(use_test ? train : test, boxes);
    const SideMeasure& m_train = use_test ? on_other : on_searched;
    const SideMeasure& m_test = use_test ? on_searched : on_other;
    shared::RegionStatsPass pass;
    py::object score_name = self.attr("score_name");
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    std::vector<py::dict> rows;
    std::vector<shared::ClosedTops> tops;
    for (std::size_t r = 0; r < py::len(weak); ++r) {
        if (on_searched.counts[r] == 0) continue;  // not a region the search found rows in
        py::dict row = G("copy")(weak[r]);
        row["#Train"] = py::int_(m_train.counts[r]);
        row["#Test"] = py::int_(m_test.counts[r]);
        side_entries(row, pass.train, train, m_train, r, boxes[r]);
        side_entries(row, pass.test, test, m_test, r, boxes[r]);
        row["Gap"] = row[pass.test.mean] - row[pass.train.mean];
        rows.push_back(row);
        tops.push_back(closed[r]);
    }
    if (rows.empty()) return py::str("No weak regions detected.");
    py::list stats;
    std::vector<shared::ClosedTops> ordered;
    for (std::size_t i : shared::gap_order(rows)) {
        stats.append(rows[i]);
        ordered.push_back(tops[i]);
    }
    self.attr("weak_region_stats") = stats;
    return shared::region_table(mod(), stats, names, {column.cast<int64_t>()}, pass, ordered);
}

}  // namespace

py::object dask_histogram_fit(const Args& a) {
    py::object self = a.self(), np = G("np");
    const bool use_test = glue::truth(a["use_test"]);
    py::object fnames = a["fnames"];
    // Names and positions from the training table's columns, as a fit in memory reads them.
    shared::DaskSide train_side = shared::dask_side(a["train_x"], a["train_y"], "train_x", "train_y");
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), names_source(train_side));
    self.attr("feature_names") = names;
    py::list fidx;
    for (py::handle name : glue::feature_names_arg(fnames, "fnames")) {
        py::object pos = py::int_(glue::feature_position(names, name, "fnames"));
        if (!fidx.contains(pos)) fidx.append(pos);
    }
    if (py::len(fidx) == 0) throw py::value_error("fnames names no feature");
    if (py::len(fidx) > 1)
        throw py::value_error("a Dask table is searched on one feature at a time for now; got " +
                              std::to_string(py::len(fidx)));
    py::object column = fidx[0];
    DaskRun train = dask_run(self, a["train_x"], a["train_y"], "train_x", "train_y", column);
    DaskRun test = dask_run(self, a["test_x"], a["test_y"], "test_x", "test_y", column);
    const DaskRun& searched = use_test ? test : train;
    glue::set_attrs(self, {{"weak_region_stats", py::list()}, {"use_test", a["use_test"]}});

    // Pass one: the cut-off's mean, the cell of missing values, the feature's range.
    const std::size_t cap = distinct_cap(self.attr("n_bins"));
    ScanTotals sc = scan_totals(searched, cap);
    if (sc.n == 0)
        throw py::value_error(std::string("the searched ") + (use_test ? "test" : "training") + " data have no rows");
    const core::ValueSummary& values = sc.values;
    const core::ExactSum &all = sc.all, &missing = sc.missing;
    const std::int64_t n = sc.n, n_missing = sc.n_missing;
    const std::vector<std::int64_t>& lengths = sc.lengths;
    glue::set_attrs(self, {{"x", searched.side.x}, {"y", searched.side.y}, {"fidx", fidx}});
    self.attr("scores") = shared::per_row_array(searched.side, searched.task("region_scores"), lengths);
    if (self.attr("threshold").is_none())
        self.attr("threshold") = py::object(self.attr("threshold_ratio")) * np.attr("float64")(all.value() / n);

    // Pass two: the bins' totals; the search on their merge.
    py::list weak, rule_list;
    if (values.count > 0) {
        py::tuple res = bin_pass(self, searched, column, values);
        weak = res[0];
        rule_list = res[1];
        self.attr("bins1d") = res[2];
    }
    if (n_missing > 0 && glue::truth(rich_compare(self.attr("min_support"), py::int_(n_missing), Py_LE)) &&
        is_weak(self, missing.value() / static_cast<double>(n_missing)))
        weak.append(shared::missing_region(1, false));
    glue::set_attrs(self, {{"weak_region", weak}, {"rule_list", rule_list}});
    if (weak.empty()) return py::str("No weak regions detected.");

    return region_pass(self, weak, train, test, use_test, values.hi, names, column);
}

py::object dask_manual_evaluate(const Args& a) {
    py::object self = a.self(), np = G("np");
    shared::require_score(self);
    DaskRun run = dask_run(self, a["x"], a["y"], "x", "y", py::int_(0));
    py::list names = glue::feature_names_or_default(self.attr("feature_names"), names_source(run.side));
    self.attr("feature_names") = names;
    py::dict t = run.task("manual");
    t["names"] = names;
    t["slice_config"] = a["slice_config"];
    std::int64_t support = 0;
    core::ExactSum sum;
    std::vector<std::int64_t> lengths;
    for (py::handle part : shared::partition_results(run.side, t)) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(part);
        lengths.push_back(p[0].cast<std::int64_t>());
        support += p[1].cast<std::int64_t>();
        sum.merge(exact(p[2], p[3]));
    }
    self.attr("scores") = shared::per_row_array(run.side, run.task("region_scores"), lengths);
    py::object score = np.attr("float64")(support > 0 ? sum.value() / static_cast<double>(support) : kNaN);
    return py::make_tuple(score, py::int_(support));
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m, {{"scan", scan_step},
                                        {"bins", bins_step},
                                        {"regions", regions_step},
                                        {"region_scores", region_scores_step},
                                        {"manual", manual_partition}});
}

}  // namespace orvex::frailty_scan
