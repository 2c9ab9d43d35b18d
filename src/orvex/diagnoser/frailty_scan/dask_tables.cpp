// HistogramSlicing and ManualSlicing on Dask tables: each partition gives the core's partial
// result (score sums, the sliced columns' ranges and distinct values, the bins' totals, the
// regions' counts), the core merges them and the search runs on the merged bins, as it runs
// on a table in memory (one part). With two features, one more pass gives feature 2's range
// and distinct values in each feature-1 bin, and another the grid of their bins' totals.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/slicing.hpp"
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

// The partition's per-row scores, as float64 (none on zero rows, or in a pass without the model).
glue::F64Array partition_scores(const shared::Partition& p) {
    if (!p.scores.is_none()) return p.scores;  // made once, kept by the engine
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

// The sliced columns of a partition: feature 1 and, in a two-feature search, feature 2.
struct Sliced {
    glue::F64Array c1, c2;
    bool two = false;
    std::size_t size() const { return static_cast<std::size_t>(c1.size()); }
    double first(std::size_t i) const { return c1.data()[i]; }
    double second(std::size_t i) const { return two ? c2.data()[i] : kNaN; }
    // 0 for a row holding the sliced features, else 1 (missing the first), 2 (the second), 3 (both).
    int pattern(std::size_t i) const {
        return (std::isnan(first(i)) ? 1 : 0) | (two && std::isnan(second(i)) ? 2 : 0);
    }
};

// A sliced column's values, refused as in memory where it holds text or dates (the
// partition named in a note).
glue::F64Array sliced_column(const shared::Partition& p, int64_t c) {
    py::list columns = p.task["columns"];
    const bool named = !p.task["as_array"].cast<bool>() && c >= 0 && c < static_cast<int64_t>(columns.size());
    glue::Table t{p.x, glue::str_text(p.task["x_name"]), static_cast<int64_t>(py::len(p.x)),
                  static_cast<int64_t>(columns.size())};
    try {
        return glue::as_f64(glue::column_numbers(t, c, named ? py::object(columns[c]) : py::object()));
    } catch (py::value_error& e) {
        py::object err = py::reinterpret_borrow<py::object>(PyExc_ValueError)(e.what());
        glue::add_note(err, "in partition " + std::to_string(p.number) + " of " + t.name);
        glue::raise_as(PyExc_ValueError, err);
    }
}

Sliced sliced_columns(const shared::Partition& p) {
    const auto c1 = p.task["column"].cast<int64_t>(), c2 = p.task["column2"].cast<int64_t>();
    if (py::len(p.x) == 0) return {glue::F64Array(0), glue::F64Array(0), c2 >= 0};
    return {sliced_column(p, c1), c2 >= 0 ? sliced_column(p, c2) : glue::F64Array(0), c2 >= 0};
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

py::list int_list(const std::vector<std::int64_t>& v) {
    py::list out;
    for (std::int64_t d : v) out.append(d);
    return out;
}

std::vector<std::int64_t> ints(py::handle l) {
    std::vector<std::int64_t> out;
    for (py::handle v : l) out.push_back(v.cast<std::int64_t>());
    return out;
}

py::tuple summary_tuple(const core::ValueSummary& v) { return py::make_tuple(v.count, v.lo, v.hi, to_list(v.distinct)); }
core::ValueSummary summary_of(py::handle t) {
    py::tuple v = py::reinterpret_borrow<py::tuple>(t);
    return {v[0].cast<std::int64_t>(), v[1].cast<double>(), v[2].cast<double>(), doubles(v[3])};
}

py::tuple totals_tuple(const core::BoxTotals& t) { return py::make_tuple(int_list(t.counts), to_list(t.hi), to_list(t.lo)); }
core::BoxTotals totals_of(py::handle t) {
    py::tuple p = py::reinterpret_borrow<py::tuple>(t);
    core::BoxTotals out;
    out.counts = ints(p[0]);
    out.hi = doubles(p[1]);
    out.lo = doubles(p[2]);
    return out;
}

std::vector<core::Box> boxes_of(py::handle list) {
    std::vector<core::Box> boxes;
    for (py::handle b : list) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(b);
        boxes.push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>()});
    }
    return boxes;
}
py::list boxes_list(const std::vector<core::Box>& boxes) {
    py::list out;
    for (const core::Box& b : boxes) out.append(py::make_tuple(b.lb, b.ub, b.closed));
    return out;
}

// Pass one: the scores' sum, the rows of each cell of missing values, the first feature's
// values on the rows holding every sliced feature (the searched ones) and its largest value
// on all rows (which closes a region's first bound).
py::object scan_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    Sliced x = sliced_columns(p);
    const auto cap = p.task["cap"].cast<std::size_t>();
    core::ExactSum all, missing[4];
    std::int64_t n_missing[4] = {0, 0, 0, 0};
    std::vector<double> present;
    for (std::size_t i = 0; i < x.size(); ++i) {
        all.add(s.data()[i]);
        const int cell = x.pattern(i);
        if (cell == 0) {
            present.push_back(x.first(i));
            continue;
        }
        missing[cell].add(s.data()[i]);
        ++n_missing[cell];
    }
    py::list cells;
    for (int c = 1; c < 4; ++c) cells.append(py::make_tuple(n_missing[c], missing[c].hi, missing[c].lo));
    py::dict out;
    out["n"] = py::int_(s.size());
    out["sum"] = py::make_tuple(all.hi, all.lo);
    out["missing"] = cells;
    out["values"] = summary_tuple(core::value_summary(present, cap));
    out["first"] = summary_tuple(core::value_summary(glue::span_of(x.c1), 1));
    return out;
}

// The searched rows by feature-1 bin (numpy.digitize against the inner edges `task["edges1"]`):
// their feature-2 values, and their scores where the pass made them.
struct ByFirstBin {
    std::vector<std::vector<double>> second, scores;
};

ByFirstBin by_first_bin(const shared::Partition& p, const Sliced& x, const glue::F64Array& s) {
    std::vector<double> edges = doubles(p.task["edges1"]);
    const std::size_t nb = edges.size() - 1;
    std::vector<double> inner(edges.begin() + 1, edges.end() - 1);
    core::EdgeLocator locate(inner);
    ByFirstBin out;
    out.second.resize(nb);
    out.scores.resize(nb);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x.pattern(i) != 0) continue;
        const auto g = static_cast<std::size_t>(locate.count_le(x.first(i)));
        out.second[g].push_back(x.second(i));
        if (s.size() > 0) out.scores[g].push_back(s.data()[i]);
    }
    return out;
}

// Two features, pass two (no model): feature 2's values in each feature-1 bin.
py::object first_bins_step(const shared::Partition& p) {
    ByFirstBin bins = by_first_bin(p, sliced_columns(p), glue::F64Array(0));
    const auto cap = p.task["cap"].cast<std::size_t>();
    py::list out;
    for (const std::vector<double>& v : bins.second) out.append(summary_tuple(core::value_summary(v, cap)));
    return out;
}

// Two features, pass three: in each feature-1 bin, the totals of its feature-2 bins
// (`task["grids"]`, none for a bin without rows).
py::object grid_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    ByFirstBin bins = by_first_bin(p, sliced_columns(p), s);
    py::list grids = p.task["grids"], out;
    for (std::size_t g = 0; g < bins.second.size(); ++g) {
        std::vector<core::Box> boxes = boxes_of(grids[g]);
        out.append(totals_tuple(core::box_totals(bins.second[g], bins.scores[g], boxes)));
    }
    return out;
}

// One feature, pass two: the totals of the bins (rows missing the feature lie in none).
py::object bins_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    Sliced x = sliced_columns(p);
    return totals_tuple(core::box_totals(glue::span_of(x.c1), glue::span_of(s), boxes_of(p.task["boxes"])));
}

// A region as a partition counts it. On each feature [lb, ub), or [lb, ub] where the bound
// closes, or the rows missing the feature. The first bound's closing is known before the
// count (the searched rows' largest value); the second's depends on the largest feature-2
// value inside the first interval, so a count gives the rows at ub2 apart until it is known.
struct CountedBox {
    double lb1, ub1;
    bool closed1, missing1, two;
    double lb2, ub2;
    bool missing2, closed2;
};

py::tuple box_tuple(const CountedBox& b) {
    return py::make_tuple(b.lb1, b.ub1, b.closed1, b.missing1, b.two, b.lb2, b.ub2, b.missing2, b.closed2);
}
std::vector<CountedBox> counted_boxes(py::handle list) {
    std::vector<CountedBox> out;
    for (py::handle b : list) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(b);
        out.push_back({t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>(), t[3].cast<bool>(),
                       t[4].cast<bool>(), t[5].cast<double>(), t[6].cast<double>(), t[7].cast<bool>(),
                       t[8].cast<bool>()});
    }
    return out;
}

bool inside_first(const CountedBox& b, double v) {
    return b.missing1 ? std::isnan(v) : (v >= b.lb1 && (v < b.ub1 || (b.closed1 && v == b.ub1)));
}
// 1: inside on feature 2 with its bound open, 2: at a closing ub2 only, 0: outside.
int inside_second(const CountedBox& b, double v) {
    if (!b.two) return 1;
    if (b.missing2) return std::isnan(v) ? 1 : 0;
    if (v >= b.lb2 && v < b.ub2) return 1;
    return v == b.ub2 ? 2 : 0;
}
bool inside(const CountedBox& b, double v1, double v2) {
    if (!inside_first(b, v1)) return false;
    const int second = inside_second(b, v2);
    return second == 1 || (second == 2 && b.closed2);
}

// Pass four: each region's count and score sum, those at ub2 apart, and the largest
// feature-2 value inside its first interval.
py::object regions_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    Sliced x = sliced_columns(p);
    py::list out;
    for (const CountedBox& b : counted_boxes(p.task["regions"])) {
        core::ExactSum sum, at_top;
        std::int64_t n = 0, n_top = 0;
        double max2 = kNaN;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!inside_first(b, x.first(i))) continue;
            const double v2 = x.second(i);
            if (!std::isnan(v2) && !(v2 <= max2)) max2 = v2;
            const int second = inside_second(b, v2);
            if (second == 1) {
                sum.add(s.data()[i]);
                ++n;
            } else if (second == 2) {
                at_top.add(s.data()[i]);
                ++n_top;
            }
        }
        out.append(py::make_tuple(n, sum.hi, sum.lo, n_top, at_top.hi, at_top.lo, max2));
    }
    return out;
}

// The scores of the rows of one region (task["region"]), or of every row.
py::object region_scores_step(const shared::Partition& p) {
    glue::F64Array s = partition_scores(p);
    if (!p.task.contains("region")) return s;
    Sliced x = sliced_columns(p);
    const CountedBox b = counted_boxes(py::make_tuple(p.task["region"]))[0];
    std::vector<double> kept;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (inside(b, x.first(i), x.second(i))) kept.push_back(s.data()[i]);
    return glue::value_array(kept);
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

// ---- a figure's passes: the scores come with the rows (the pass's y), no model runs here

// Each drawn column's values summarised, and per region (two features) the largest feature-2
// value of the rows inside its first interval with that bound open, and of those at ub1.
py::object figure_scan_step(const shared::Partition& p) {
    const auto cap = p.task["cap"].cast<std::size_t>();
    const bool rows = py::len(p.x) > 0;
    std::vector<glue::F64Array> cols;
    for (py::handle c : p.task["drawn"])
        cols.push_back(rows ? glue::column_f64(p.x, c.cast<int64_t>(), "x") : glue::F64Array(0));
    py::list summaries, tops;
    for (const glue::F64Array& c : cols) summaries.append(summary_tuple(core::value_summary(glue::span_of(c), cap)));
    for (const CountedBox& b : counted_boxes(p.task["regions"])) {
        double open = kNaN, at_top = kNaN;
        for (py::ssize_t i = 0; i < (cols.size() == 2 ? cols[0].size() : 0); ++i) {
            const double v1 = cols[0].data()[i], v2 = cols[1].data()[i];
            if (std::isnan(v2) || !inside_first(b, v1)) continue;
            double& m = (b.missing1 || v1 < b.ub1) ? open : at_top;
            if (!(v2 <= m)) m = v2;
        }
        tops.append(py::make_tuple(open, at_top));
    }
    return py::make_tuple(summaries, tops);
}

// Each drawn column's present values counted into its histogram's bins, weak ones apart.
py::object weak_share_step(const shared::Partition& p) {
    py::list drawn = p.task["drawn"], edges = p.task["edges"], out;
    const bool rows = py::len(p.x) > 0;
    glue::F64Array s = rows ? glue::as_f64_1d(p.y, "scores") : glue::F64Array(0);
    std::vector<std::uint8_t> weak = core::weak_flags(glue::span_of(s), p.task["sign"].cast<double>(),
                                                      p.task["threshold"].cast<double>());
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        std::vector<std::int64_t> count, weak_count;
        std::vector<double> values;
        std::vector<std::uint8_t> flags;
        if (rows) {
            glue::F64Array c = glue::column_f64(p.x, drawn[k].cast<int64_t>(), "x");
            for (py::ssize_t i = 0; i < c.size(); ++i)
                if (!std::isnan(c.data()[i])) {
                    values.push_back(c.data()[i]);
                    flags.push_back(weak[static_cast<std::size_t>(i)]);
                }
        }
        core::weak_share_count(values, flags, doubles(edges[k]), count, weak_count);
        out.append(py::make_tuple(int_list(count), int_list(weak_count)));
    }
    return out;
}

core::ExactSum exact(py::handle hi, py::handle lo) { return {hi.cast<double>(), lo.cast<double>()}; }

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
    ScanTotals t;
    core::ValueSummary first;
    for (py::handle part : shared::partition_results(searched.side, scan)) {
        py::dict d = py::reinterpret_borrow<py::dict>(part);
        t.lengths.push_back(d["n"].cast<std::int64_t>());
        t.n += t.lengths.back();
        py::tuple s = d["sum"];
        t.all.merge(exact(s[0], s[1]));
        py::list cells = d["missing"];
        for (int c = 1; c < 4; ++c) {
            py::tuple m = cells[static_cast<std::size_t>(c - 1)];
            t.n_missing[c] += m[0].cast<std::int64_t>();
            t.missing[c].merge(exact(m[1], m[2]));
        }
        core::merge_summary(t.values, summary_of(d["values"]), cap);
        core::merge_summary(first, summary_of(d["first"]), 1);
    }
    t.max1 = first.hi;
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
    core::BoxTotals totals;
    for (py::handle part : shared::partition_results(searched.side, t)) core::merge_totals(totals, totals_of(part));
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
    for (py::handle part : shared::partition_results(searched.side, t))
        for (std::size_t g = 0; g < nb; ++g)
            core::merge_summary(bins[g].values, summary_of(py::reinterpret_borrow<py::list>(part)[g]), cap);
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
    for (py::handle part : shared::partition_results(searched.side, g))
        for (std::size_t i = 0; i < nb; ++i)
            if (!bins[i].boxes.empty())
                core::merge_totals(bins[i].totals, totals_of(py::reinterpret_borrow<py::list>(part)[i]));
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

// The partials of pass four merged, the rows at a closing ub2 taken where `boxes` close it;
// max2 receives each region's largest feature-2 value inside its first interval.
SideMeasure measured(const py::list& parts, const std::vector<CountedBox>& boxes, std::vector<double>* max2) {
    const std::size_t k = boxes.size();
    SideMeasure m;
    std::vector<core::ExactSum> sums(k);
    m.counts.assign(k, 0);
    m.per_partition.assign(k, {});
    if (max2) max2->assign(k, kNaN);
    for (py::handle part : parts)
        for (std::size_t r = 0; r < k; ++r) {
            py::tuple c = py::reinterpret_borrow<py::list>(part)[r];
            std::int64_t n = c[0].cast<std::int64_t>();
            sums[r].merge(exact(c[1], c[2]));
            if (boxes[r].closed2) {
                n += c[3].cast<std::int64_t>();
                sums[r].merge(exact(c[4], c[5]));
            }
            m.counts[r] += n;
            m.per_partition[r].push_back(n);
            const double v = c[6].cast<double>();
            if (max2 && !std::isnan(v) && !(v <= (*max2)[r])) (*max2)[r] = v;
        }
    for (std::size_t r = 0; r < k; ++r)
        m.means.push_back(m.counts[r] > 0 ? sums[r].value() / static_cast<double>(m.counts[r]) : kNaN);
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
    std::vector<py::list> parts = shared::partition_results({{searched.side, t}, {other.side, t}});
    // The second bound closes where the searched rows inside the first interval reach it
    // (or where none lies inside), as the count of a table in memory closes it.
    std::vector<double> max2;
    measured(parts[0], boxes, &max2);
    for (std::size_t r = 0; r < boxes.size(); ++r)
        boxes[r].closed2 = core::top_closed(read[r], 2, merged_top(max2[r]), true);
    SideMeasure on_searched = measured(parts[0], boxes, nullptr), on_other = measured(parts[1], boxes, nullptr);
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
    w["step"] = "weak_share";
    w["drawn"] = drawn;
    w["edges"] = edges;
    w["sign"] = py::float_(glue::number(src["_sign"], "_sign"));
    w["threshold"] = py::float_(glue::number(src["threshold"], "threshold"));
    const std::size_t k_drawn = drawn.size();
    std::vector<std::vector<std::int64_t>> count(k_drawn), weak_count(k_drawn);
    for (py::handle part : shared::partition_results(side, w))
        for (std::size_t k = 0; k < k_drawn; ++k) {
            py::tuple c = py::reinterpret_borrow<py::list>(part)[k];
            std::vector<std::int64_t> n = ints(c[0]), m = ints(c[1]);
            count[k].resize(n.size(), 0);
            weak_count[k].resize(m.size(), 0);
            for (std::size_t b = 0; b < n.size(); ++b) {
                count[k][b] += n[b];
                weak_count[k][b] += m[b];
            }
        }
    std::vector<core::WeakShareHistogram> out;
    for (std::size_t k = 0; k < k_drawn; ++k)
        out.push_back(core::weak_share_of_counts(doubles(edges[k]), count[k], weak_count[k]));
    return out;
}

}  // namespace

DaskFigure dask_figure(const FigureSource& src, const std::vector<shared::MapFeature>& features,
                       const std::vector<int64_t>& fidx, std::span<const core::RegionBox> boxes) {
    shared::DaskSide side = shared::dask_side(src["x"], src["scores"], "x", "scores");
    const auto max_bins = static_cast<std::size_t>(
        glue::positive_int(src["n_bins"], std::numeric_limits<int64_t>::max(), "n_bins must be a positive integer"));
    py::dict t;
    t["step"] = "figure_scan";
    t["cap"] = py::int_(max_bins);
    py::list drawn, regions;
    for (int64_t c : fidx) drawn.append(py::int_(c));
    t["drawn"] = drawn;
    for (const core::RegionBox& b : boxes)
        regions.append(box_tuple(counted_box(b, true, false)));
    t["regions"] = regions;
    std::vector<core::ValueSummary> values(fidx.size());
    std::vector<double> open(boxes.size(), kNaN), at_top(boxes.size(), kNaN);
    auto keep_max = [](double& m, double v) { if (!std::isnan(v) && !(v <= m)) m = v; };
    for (py::handle part : shared::partition_results(side, t)) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(part);
        for (std::size_t k = 0; k < fidx.size(); ++k)
            core::merge_summary(values[k], summary_of(py::reinterpret_borrow<py::list>(p[0])[k]), max_bins);
        for (std::size_t r = 0; r < boxes.size(); ++r) {
            py::tuple m = py::reinterpret_borrow<py::list>(p[1])[r];
            keep_max(open[r], m[0].cast<double>());
            keep_max(at_top[r], m[1].cast<double>());
        }
    }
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
        double inside = open[r];
        if (closed1) keep_max(inside, at_top[r]);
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
                                        {"first_bins", first_bins_step},
                                        {"grid", grid_step},
                                        {"regions", regions_step},
                                        {"region_scores", region_scores_step},
                                        {"manual", manual_partition},
                                        {"figure_scan", figure_scan_step},
                                        {"weak_share", weak_share_step}});
}

}  // namespace orvex::frailty_scan
