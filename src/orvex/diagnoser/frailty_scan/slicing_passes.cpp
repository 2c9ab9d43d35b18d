/*
 * Searches, counts and draws weak regions over a table split into partitions, without gathering
 * its rows. A pass's step reduces one partition to a small partial, merge folds partials together,
 * and encode and decode carry them as Python tuples and lists. The orders hold the edges, boxes or
 * regions a step counts by, so they must be filled before it runs. The fitting passes that need
 * scores take them from partition_scores, the figure passes from the partition's y.
 * measured_regions then turns merged counts into the region table, reading them off the bins of
 * one feature where it can.
 */
#include "slicing_passes.hpp"

#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/histogram.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/slicing.hpp"
#include "orvex/core/weak_histogram.hpp"
#include "shared/base_rules.hpp"
#include "shared/region_stats.hpp"
#include "shared/scoring.hpp"
#include "shared/slices.hpp"
#include "glue/function.hpp"

namespace orvex::frailty_scan {

namespace {

// Stands for a feature 2 that is not searched and for the mean score of no rows.
const double kNaNValue = std::numeric_limits<double>::quiet_NaN();

// The partition's per-row scores, as float64 (none on zero rows). The responses are refused
// as in memory before the model reads the rows, where its outputs were not made already.
glue::F64Array partition_scores(const shared::Partition& p, const SliceOrders& o) {
    if (!p.scores.is_none()) return p.scores;  // made once, kept by the engine
    // A partition without rows stops here, so neither the response check nor the model sees an
    // empty table.
    if (py::len(p.x) == 0) return glue::F64Array(0);
    glue::check_response(p.y, shared::partition_response(p));
    const py::object pred = p.pred.is_none() ? shared::partition_predictions(p) : p.pred;
    py::object s = o.scoring;
    const bool mse = py::isinstance<py::str>(s) && glue::str_text(s) == "MSE";
    // A name is resolved in the module of the process that runs the step: "MSE" gives the squared
    // error, any other string the correctness. A callable is used as it came.
    if (py::isinstance<py::str>(s)) s = mse ? shared::squared_error_function(mod()) : shared::correctness_function(mod());
    const std::string rows = "rows of partition " + std::to_string(p.number);
    glue::check_predictions(pred, "the model", rows.c_str(), mse, static_cast<int64_t>(py::len(pred)));
    py::object np = G("np");
    return glue::as_f64_1d(s(np.attr("ravel")(p.y), np.attr("ravel")(pred)), "scores");
}

// The sliced columns of a partition: feature 1 and, in a two-feature search, feature 2.
struct Sliced {
    glue::F64Array c1, c2;
    bool two = false;
    std::size_t size() const { return static_cast<std::size_t>(c1.size()); }
    double first(std::size_t i) const { return c1.data()[i]; }
    // In a one-feature search feature 2 reads as NaN, so callers must look at `two` before they
    // take that NaN for a missing value.
    double second(std::size_t i) const { return two ? c2.data()[i] : kNaNValue; }
    // 0 for a row holding the sliced features, else 1 (missing the first), 2 (the second), 3 (both).
    int pattern(std::size_t i) const {
        // The two tests set separate bits, so a row missing both features gives 1 | 2 = 3. In a
        // one-feature search the second bit stays 0 and only the patterns 0 and 1 occur.
        return (std::isnan(first(i)) ? 1 : 0) | (two && std::isnan(second(i)) ? 2 : 0);
    }
};

// A column's values as numbers, refused as in memory where it holds text or dates (the
// partition named in a note).
glue::F64Array number_column(const shared::Partition& p, int64_t c) {
    const py::list& columns = p.columns;
    // A column is named in a refusal only where the table came as a frame and the index lies in
    // range; an array's column has no name to give.
    const bool named = !p.as_array && c >= 0 && c < static_cast<int64_t>(columns.size());
    const py::object feature = named ? py::object(columns[c]) : py::object();
    glue::Table t{p.x, p.x_name, static_cast<int64_t>(py::len(p.x)),
                  static_cast<int64_t>(columns.size())};
    return shared::in_partition(p, [&] { return glue::as_f64(glue::column_numbers(t, c, feature)); });
}

// A sliced column's values, refused as number_column refuses them or where it holds an
// infinite value (a missing one is a cell of its own).
glue::F64Array sliced_column(const shared::Partition& p, int64_t c) {
    const py::list& columns = p.columns;
    const bool named = !p.as_array && c >= 0 && c < static_cast<int64_t>(columns.size());
    const py::object feature = named ? py::object(columns[c]) : py::object();
    glue::Table t{p.x, p.x_name, static_cast<int64_t>(py::len(p.x)),
                  static_cast<int64_t>(columns.size())};
    // The conversion comes first, so a column of text or dates gets number_column's refusal before
    // its values are checked.
    glue::F64Array values = number_column(p, c);
    // The row by its label within the partition, where the user finds it.
    glue::Table in_partition{p.frame, "partition " + std::to_string(p.number) + " of " + p.x_name, t.rows, t.cols};
    glue::check_column(in_partition, c, feature, true, true);
    return values;
}

// A negative column2 marks a one-feature search: c2 is then empty and `two` is false. A partition
// without rows gives empty columns and skips the checks, as there is no value to refuse.
Sliced sliced_columns(const shared::Partition& p, const SliceOrders& o) {
    const std::int64_t c1 = o.column, c2 = o.column2;
    if (py::len(p.x) == 0) return {glue::F64Array(0), glue::F64Array(0), c2 >= 0};
    return {sliced_column(p, c1), c2 >= 0 ? sliced_column(p, c2) : glue::F64Array(0), c2 >= 0};
}

py::list int_list(const std::vector<std::int64_t>& v) {
    py::list out;
    for (std::int64_t d : v) out.append(d);
    return out;
}

std::vector<double> doubles(py::handle l) {
    std::vector<double> out;
    for (py::handle v : l) out.push_back(v.cast<double>());
    return out;
}

py::list to_list(const std::vector<double>& v) {
    py::list out;
    for (double d : v) out.append(d);
    return out;
}

std::vector<std::int64_t> ints(py::handle l) {
    std::vector<std::int64_t> out;
    for (py::handle v : l) out.push_back(v.cast<std::int64_t>());
    return out;
}

// The distinct values travel with the count and the range because merging needs the values
// themselves: {1, 2} and {2, 3} hold three distinct values together, which two bare counts of 2
// could not tell.
py::tuple summary_tuple(const core::ValueSummary& v) { return py::make_tuple(v.count, v.lo, v.hi, to_list(v.distinct)); }
core::ValueSummary summary_of(py::handle t) {
    py::tuple v = py::reinterpret_borrow<py::tuple>(t);
    return {v[0].cast<std::int64_t>(), v[1].cast<double>(), v[2].cast<double>(), doubles(v[3])};
}

// Each box's sum travels as its hi and lo parts rather than as one rounded double, so that totals
// can still be merged after the transfer. totals_of reads the three lists back by position.
py::tuple totals_tuple(const core::BoxTotals& t) { return py::make_tuple(int_list(t.counts), to_list(t.hi), to_list(t.lo)); }
core::BoxTotals totals_of(py::handle t) {
    py::tuple p = py::reinterpret_borrow<py::tuple>(t);
    core::BoxTotals out;
    out.counts = ints(p[0]);
    out.hi = doubles(p[1]);
    out.lo = doubles(p[2]);
    return out;
}

// Both parts are sent for the same reason as in totals_tuple; rounding to value() is left until
// the partials are merged.
py::tuple sum_tuple(const core::ExactSum& s) { return py::make_tuple(s.hi, s.lo); }
core::ExactSum sum_of(py::handle t) {
    py::tuple p = py::reinterpret_borrow<py::tuple>(t);
    return {p[0].cast<double>(), p[1].cast<double>()};
}

// Keeps the larger value, with NaN in m meaning none so far. The negated comparison does this: v
// <= NaN is false, so the first real v replaces it, while a NaN in v is skipped.
void keep_max(double& m, double v) {
    if (!std::isnan(v) && !(v <= m)) m = v;
}

void append(std::vector<std::int64_t>& into, const std::vector<std::int64_t>& part) {
    into.insert(into.end(), part.begin(), part.end());
}

// The searched rows by feature-1 bin (numpy.digitize against the inner edges `o.edges1`):
// their feature-2 values, and their scores where the pass made them.
struct ByFirstBin {
    std::vector<std::vector<double>> second, scores;
};

// Splits the rows holding both features by feature-1 bin and keeps their order within each bin. An
// empty `s` leaves the score lists empty, for a pass that needs only the values. The edges must
// number at least two, as the bin count is one less.
ByFirstBin by_first_bin(const SliceOrders& o, const Sliced& x, const glue::F64Array& s) {
    const std::vector<double>& edges = o.edges1;
    const std::size_t nb = edges.size() - 1;
    // Only the inner edges take part, so the outer bins also take the values on the outer edges.
    // With edges 0, 1, 2, 3 the inner ones are 1 and 2: the value 1 has one edge at or below it
    // and goes to bin 1, and 3 has two and goes to the last bin, 2.
    std::vector<double> inner(edges.begin() + 1, edges.end() - 1);
    core::EdgeLocator locate(inner);
    ByFirstBin out;
    out.second.resize(nb);
    out.scores.resize(nb);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // A row missing a sliced feature belongs to no bin here; the scan counts it in its missing
        // cell.
        if (x.pattern(i) != 0) continue;
        const auto g = static_cast<std::size_t>(locate.count_le(x.first(i)));
        out.second[g].push_back(x.second(i));
        if (s.size() > 0) out.scores[g].push_back(s.data()[i]);
    }
    return out;
}

// The interval is half open unless closed1 is set: for [2, 5) the value 5 is outside, and with
// closed1 it is inside. A NaN fails every comparison, so a missing value falls only in a box with
// missing1.
bool inside_first(const CountedBox& b, double v) {
    return b.missing1 ? std::isnan(v) : (v >= b.lb1 && (v < b.ub1 || (b.closed1 && v == b.ub1)));
}
// 1: inside on feature 2 with its bound open, 2: at a closing ub2 only, 0: outside.
int inside_second(const CountedBox& b, double v) {
    // Three answers are needed because the regions pass counts before it is known whether ub2
    // closes: that depends on the largest value over all partitions. Rows at ub2 are therefore
    // reported apart.
    if (!b.two) return 1;
    if (b.missing2) return std::isnan(v) ? 1 : 0;
    if (v >= b.lb2 && v < b.ub2) return 1;
    return v == b.ub2 ? 2 : 0;
}
// The final test, for a box whose closed2 is already settled. It must agree with the counts made
// by `measured`, which adds the rows at ub2 under the same flag.
bool inside(const CountedBox& b, double v1, double v2) {
    if (!inside_first(b, v1)) return false;
    const int second = inside_second(b, v2);
    return second == 1 || (second == 2 && b.closed2);
}

}  // namespace


}  // namespace orvex::frailty_scan

namespace orvex::shared {

// The field order is the wire format: `from` reads by position, so both must change together.
py::object OrderValue<core::Box>::to(const core::Box& b) { return py::make_tuple(b.lb, b.ub, b.closed); }
core::Box OrderValue<core::Box>::from(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    return {t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>()};
}

// The nine fields follow the declaration order that `from` relies on when it fills the struct by
// position. A field added to the struct has to be added to both.
py::object OrderValue<frailty_scan::CountedBox>::to(const frailty_scan::CountedBox& b) {
    return py::make_tuple(b.lb1, b.ub1, b.closed1, b.missing1, b.two, b.lb2, b.ub2, b.missing2, b.closed2);
}
frailty_scan::CountedBox OrderValue<frailty_scan::CountedBox>::from(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    return {t[0].cast<double>(), t[1].cast<double>(), t[2].cast<bool>(), t[3].cast<bool>(), t[4].cast<bool>(),
            t[5].cast<double>(), t[6].cast<double>(), t[7].cast<bool>(), t[8].cast<bool>()};
}

// A curve as (lo, hi, points, rules as (lb, ub, value)).
py::object OrderValue<frailty_scan::FigureCurve>::to(const frailty_scan::FigureCurve& c) {
    py::list rules;
    for (const core::CurveRule& r : c.rules) rules.append(py::make_tuple(r.lb, r.ub, r.value));
    return py::make_tuple(c.lo, c.hi, c.points, rules);
}
frailty_scan::FigureCurve OrderValue<frailty_scan::FigureCurve>::from(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    frailty_scan::FigureCurve c{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<std::size_t>(), {}};
    for (py::handle r : t[3]) {
        py::tuple rt = py::reinterpret_borrow<py::tuple>(r);
        c.rules.push_back({rt[0].cast<double>(), rt[1].cast<double>(), rt[2].cast<double>()});
    }
    return c;
}

}  // namespace orvex::shared

namespace orvex::frailty_scan {

// The score function as the workers get it: the defaults by name (they live in the module),
// a user's score_func as it is.
py::object task_scoring(py::object self) {
    py::object s = self.attr("scoring");
    if (s.is(shared::squared_error_function(mod()))) return py::str("MSE");
    // The default correctness is made afresh for each slicer: known by its name.
    if (glue::is_function(s) && glue::str_text(s.attr("__name__")) == "correctness") return py::str("ACC");
    return s;
}

// ---- scan

ScanPass::Partial ScanPass::step(const shared::Partition& p, const Orders& o) {
    // Reading the columns first means that a column that cannot be sliced is refused before the
    // model runs on the partition.
    Sliced x = sliced_columns(p, o);
    glue::F64Array s = partition_scores(p, o);
    Partial out;
    out.cap = o.cap;
    std::vector<double> present, alone;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Taken before the split by pattern, so `all` covers each row of the partition, those
        // missing a feature included.
        out.all.add(s.data()[i]);
        const int cell = x.pattern(i);
        if (cell == 0) {
            present.push_back(x.first(i));
            continue;
        }
        // Pattern 2 is a row that has feature 1 but not feature 2. Its feature-1 value is kept
        // apart, because a search of feature 1 alone would use it; first_feature_scan adds it
        // back.
        if (cell == 2) alone.push_back(x.first(i));
        out.missing[static_cast<std::size_t>(cell)].add(s.data()[i]);
        ++out.n_missing[static_cast<std::size_t>(cell)];
    }
    // A partition without rows still adds a 0, so the list keeps one entry per partition.
    out.lengths.push_back(static_cast<std::int64_t>(s.size()));
    out.values = core::value_summary(present, out.cap);
    out.alone = core::value_summary(alone, out.cap);
    // Takes feature 1 of the whole partition, rows missing feature 2 included. The cap of 1 keeps
    // the list of distinct values short, and merge must use the same cap.
    out.first = core::value_summary(glue::span_of(x.c1), 1);
    // The response's scale is taken only for the default squared error, and only where there are
    // rows to take it from.
    if (py::isinstance<py::str>(o.scoring) && glue::str_text(o.scoring) == "MSE" && s.size() > 0)
        out.y_scale = shared::response_scale(p.y);
    return out;
}

// Lengths are appended and the rest is combined, so the order of the lengths is the order of
// merging. Cell 0 is left out because step stores nothing there: complete rows show up in `values`
// and `all`.
void ScanPass::merge(Partial& into, const Partial& part) {
    append(into.lengths, part.lengths);
    into.all.merge(part.all);
    for (std::size_t c = 1; c < 4; ++c) {
        into.missing[c].merge(part.missing[c]);
        into.n_missing[c] += part.n_missing[c];
    }
    core::merge_summary(into.values, part.values, into.cap);
    core::merge_summary(into.first, part.first, 1);
    core::merge_summary(into.alone, part.alone, into.cap);
    into.y_scale = std::max(into.y_scale, part.y_scale);
}

// Derives the scan of feature 1 alone from a two-feature scan, so the partitions need not be read
// again. With 4, 3 and 2 rows in cells 1, 2 and 3, the result has 4 + 2 = 6 rows missing feature
// 1, and the 3 rows of cell 2 become searched ones.
ScanPass::Partial first_feature_scan(const ScanPass::Partial& two) {
    ScanPass::Partial one = two;
    // Rows missing only feature 2 count as present once that feature is dropped, so their values
    // join the searched ones.
    core::merge_summary(one.values, two.alone, one.cap);
    one.alone = {};
    // A row missing both features is simply one missing feature 1 here. Cell 3 must be added
    // before the loop below is trusted to clear it, which is why the sums are read from `two`.
    one.missing[1].merge(two.missing[3]);
    one.n_missing[1] += two.n_missing[3];
    for (std::size_t c : {2, 3}) {
        one.missing[c] = {};
        one.n_missing[c] = 0;
    }
    return one;
}

py::object ScanPass::encode(const Partial& v) {
    py::list cells;
    for (std::size_t c = 1; c < 4; ++c) cells.append(py::make_tuple(v.n_missing[c], sum_tuple(v.missing[c])));
    // The position of each entry is what decode reads by, so an entry added here needs its
    // counterpart there.
    return py::make_tuple(int_list(v.lengths), sum_tuple(v.all), cells, summary_tuple(v.values),
                          summary_tuple(v.first), v.cap, summary_tuple(v.alone), v.y_scale);
}

ScanPass::Partial ScanPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    v.lengths = ints(t[0]);
    v.all = sum_of(t[1]);
    py::list cells = t[2];
    for (std::size_t c = 1; c < 4; ++c) {
        // The list holds cells 1 to 3 at positions 0 to 2, since the unused cell 0 is not sent.
        py::tuple m = cells[c - 1];
        v.n_missing[c] = m[0].cast<std::int64_t>();
        v.missing[c] = sum_of(m[1]);
    }
    v.values = summary_of(t[3]);
    v.first = summary_of(t[4]);
    v.cap = t[5].cast<std::size_t>();
    v.alone = summary_of(t[6]);
    v.y_scale = t[7].cast<double>();
    return v;
}

// ---- bins

BinsPass::Partial BinsPass::totals(const Rows& r, std::span<const core::Box> boxes) {
    // The work may run without the GIL, so the lambda must touch nothing but the spans and boxes.
    return maybe_nogil(r.x.size(), [&] { return core::box_totals(r.x, r.scores, boxes, r.ids); });
}

BinsPass::Partial BinsPass::step(const shared::Partition& p, const Orders& o) {
    Sliced x = sliced_columns(p, o);
    glue::F64Array s = partition_scores(p, o);
    return on_rows({glue::span_of(x.c1), glue::span_of(s)}, o);
}

py::object BinsPass::encode(const Partial& v) { return totals_tuple(v); }
BinsPass::Partial BinsPass::decode(py::handle h) { return totals_of(h); }

// ---- bin_rows

BinRowsPass::Partial BinRowsPass::of(std::span<const double> x, std::span<const double> scores,
                                     std::span<const core::Box> boxes) {
    Partial out;
    out.totals = BinsPass::totals({x, scores}, boxes);
    // Starts from the counts per box, to which the missing rows are added as one more entry. Boxes
    // with 5 and 3 rows and 2 missing ones give {5, 3, 2}; measured_off_bins relies on that extra
    // last place.
    std::vector<std::int64_t> part = out.totals.counts;
    std::int64_t missing = 0;
    for (std::size_t i = 0; i < x.size() && i < scores.size(); ++i)
        if (std::isnan(x[i])) {
            out.missing.add(scores[i]);
            ++missing;
        }
    part.push_back(missing);
    out.parts.push_back(std::move(part));
    return out;
}

BinRowsPass::Partial BinRowsPass::step(const shared::Partition& p, const Orders& o) {
    Sliced x = sliced_columns(p, o);
    glue::F64Array s = partition_scores(p, o);
    return of(glue::span_of(x.c1), glue::span_of(s), o.boxes);
}

// The totals are summed over partitions while `parts` stays one row of counts per partition,
// because the region table needs to know how many of its rows each partition gives.
void BinRowsPass::merge(Partial& into, const Partial& part) {
    core::merge_totals(into.totals, part.totals);
    into.parts.insert(into.parts.end(), part.parts.begin(), part.parts.end());
    into.missing.merge(part.missing);
}

py::object BinRowsPass::encode(const Partial& v) {
    py::list parts;
    for (const std::vector<std::int64_t>& p : v.parts) parts.append(int_list(p));
    return py::make_tuple(totals_tuple(v.totals), parts, sum_tuple(v.missing));
}

BinRowsPass::Partial BinRowsPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    v.totals = totals_of(t[0]);
    for (py::handle p : t[1]) v.parts.push_back(ints(p));
    v.missing = sum_of(t[2]);
    return v;
}

SliceOrders bin_rows_orders(const SliceOrders& o, std::vector<core::Box> boxes) {
    // Carries over only what this pass needs and leaves the other fields at their defaults. Two
    // fits that differ in their second feature or their regions thus ask for the same counts of
    // feature 1.
    SliceOrders out;
    out.model = o.model;
    out.outputs = o.outputs;
    out.scoring = o.scoring;
    out.column = o.column;
    out.boxes = std::move(boxes);
    return out;
}

// ---- first_bins

FirstBinsPass::Partial FirstBinsPass::step(const shared::Partition& p, const Orders& o) {
    // The empty score array tells by_first_bin to collect values only, so this pass runs no model.
    ByFirstBin bins = by_first_bin(o, sliced_columns(p, o), glue::F64Array(0));
    Partial out;
    out.cap = o.cap;
    // An empty bin gets a summary too, which keeps the index equal to the feature-1 bin when
    // partitions are merged.
    for (const std::vector<double>& v : bins.second) out.bins.push_back(core::value_summary(v, out.cap));
    return out;
}

void FirstBinsPass::merge(Partial& into, const Partial& part) {
    for (std::size_t g = 0; g < into.bins.size() && g < part.bins.size(); ++g)
        core::merge_summary(into.bins[g], part.bins[g], into.cap);
}

py::object FirstBinsPass::encode(const Partial& v) {
    py::list bins;
    for (const core::ValueSummary& b : v.bins) bins.append(summary_tuple(b));
    return py::make_tuple(bins, v.cap);
}

FirstBinsPass::Partial FirstBinsPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    for (py::handle b : t[0]) v.bins.push_back(summary_of(b));
    v.cap = t[1].cast<std::size_t>();
    return v;
}

// ---- grid

GridPass::Partial GridPass::step(const shared::Partition& p, const Orders& o) {
    // The columns are read once and kept in `x`, so a refused column stops the step before
    // partition_scores can run the model.
    Sliced x = sliced_columns(p, o);
    ByFirstBin bins = by_first_bin(o, x, partition_scores(p, o));
    Partial out;
    // Each feature-1 bin has its own boxes of feature 2, so grids[g] must belong to bin g of
    // edges1. The result has one entry per bin, and merge adds them index by index.
    for (std::size_t g = 0; g < bins.second.size() && g < o.grids.size(); ++g)
        out.push_back(BinsPass::totals({bins.second[g], bins.scores[g]}, o.grids[g]));
    return out;
}

void GridPass::merge(Partial& into, const Partial& part) {
    for (std::size_t g = 0; g < into.size() && g < part.size(); ++g) core::merge_totals(into[g], part[g]);
}

py::object GridPass::encode(const Partial& v) {
    py::list out;
    for (const core::BoxTotals& t : v) out.append(totals_tuple(t));
    return out;
}

GridPass::Partial GridPass::decode(py::handle h) {
    Partial v;
    for (py::handle t : h) v.push_back(totals_of(t));
    return v;
}

// ---- regions

RegionsPass::Partial RegionsPass::step(const shared::Partition& p, const Orders& o) {
    Sliced x = sliced_columns(p, o);
    glue::F64Array s = partition_scores(p, o);
    Partial out;
    // Counts the feature-1 bins in the same read of the partition when the orders ask for them, so
    // that measured_regions can keep them for a later fit.
    if (!o.boxes.empty()) out.first = BinRowsPass::of(glue::span_of(x.c1), glue::span_of(s), o.boxes);
    // Each region is counted by its own run over the rows, so regions that overlap each count the
    // rows they share.
    for (const CountedBox& b : o.regions) {
        RegionCount r;
        std::int64_t n = 0, n_top = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!inside_first(b, x.first(i))) continue;
            const double v2 = x.second(i);
            // Taken before the test on feature 2, so it is the largest value of every row inside
            // the first interval, even one beyond the region. Whether ub2 closes is decided by it.
            keep_max(r.max2, v2);
            const int second = inside_second(b, v2);
            if (second == 1) {
                r.sum.add(s.data()[i]);
                ++n;
            } else if (second == 2) {
                // Rows exactly at ub2 wait in their own sum and count. For a region up to 7, a row
                // with 7 is added later if the bound closes and left out otherwise.
                r.at_top.add(s.data()[i]);
                ++n_top;
            }
        }
        r.n.push_back(n);
        r.n_top.push_back(n_top);
        out.regions.push_back(std::move(r));
    }
    return out;
}

// Counts are appended partition by partition while sums and the maximum are combined. Both
// partials must come from the same orders, as regions are matched by index.
void RegionsPass::merge(Partial& into, const Partial& part) {
    for (std::size_t r = 0; r < into.regions.size() && r < part.regions.size(); ++r) {
        RegionCount &a = into.regions[r];
        const RegionCount& b = part.regions[r];
        append(a.n, b.n);
        append(a.n_top, b.n_top);
        a.sum.merge(b.sum);
        a.at_top.merge(b.at_top);
        keep_max(a.max2, b.max2);
    }
    BinRowsPass::merge(into.first, part.first);
}

py::object RegionsPass::encode(const Partial& v) {
    py::list out;
    for (const RegionCount& r : v.regions)
        out.append(py::make_tuple(int_list(r.n), int_list(r.n_top), sum_tuple(r.sum), sum_tuple(r.at_top), r.max2));
    return py::make_tuple(out, BinRowsPass::encode(v.first));
}

RegionsPass::Partial RegionsPass::decode(py::handle h) {
    py::tuple both = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    for (py::handle item : both[0]) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        v.regions.push_back({ints(t[0]), ints(t[1]), sum_of(t[2]), sum_of(t[3]), t[4].cast<double>()});
    }
    v.first = BinRowsPass::decode(both[1]);
    return v;
}

// The scores of the rows of one region (the orders' `region`), or of every row.
py::object region_scores_step(const shared::Partition& p, const SliceOrders& o) {
    Sliced x = sliced_columns(p, o);  // refused before the model reads the rows, as in memory
    glue::F64Array s = partition_scores(p, o);
    // Without a region the scores of the whole partition are returned, in row order.
    if (!o.region) return s;
    const CountedBox& b = *o.region;
    std::vector<double> kept;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (inside(b, x.first(i), x.second(i))) kept.push_back(s.data()[i]);
    return glue::value_array(kept);
}

// ---- manual

ManualPass::Partial ManualPass::step(const shared::Partition& p, const Orders& o) {
    // Taken from the table itself, as the length is recorded for a partition without rows too.
    const auto n = static_cast<int64_t>(py::len(p.x));
    // The slice's columns hold numbers, as memory's door requires, before the model reads the rows.
    if (n > 0)
        for (py::handle name : o.slice_config) number_column(p, o.names.attr("index")(name).cast<int64_t>());
    glue::F64Array s = partition_scores(p, o);
    Partial out;
    out.lengths.push_back(n);
    if (n > 0) {
        // The mask has one entry per row in the order of the scores, so a single index serves
        // both. It is made only where there are rows.
        py::array_t<bool> mask = manual_slice_mask(p.x, o.names, o.slice_config, n);
        auto in = mask.unchecked<1>();
        for (py::ssize_t i = 0; i < s.size(); ++i)
            if (in(i)) {
                out.sum.add(s.data()[i]);
                ++out.support;
            }
    }
    return out;
}

void ManualPass::merge(Partial& into, const Partial& part) {
    append(into.lengths, part.lengths);
    into.support += part.support;
    into.sum.merge(part.sum);
}

py::object ManualPass::encode(const Partial& v) {
    return py::make_tuple(int_list(v.lengths), v.support, sum_tuple(v.sum));
}

ManualPass::Partial ManualPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    return {ints(t[0]), t[1].cast<std::int64_t>(), sum_of(t[2])};
}

// ---- a figure's passes: the scores come with the rows (the pass's y), no model runs here

namespace {
// The scores a figure's pass reads: the side's y, as one float64 value per row.
glue::F64Array figure_scores(const shared::Partition& p) {
    // As the scores stand in y, a partition without rows only needs an empty array here.
    if (py::len(p.x) == 0) return glue::F64Array(0);
    return glue::as_f64_1d(G("np").attr("ravel")(p.y), "scores");
}
}  // namespace

FigureScanPass::Partial FigureScanPass::step(const shared::Partition& p, const Orders& o) {
    Partial out;
    out.cap = o.cap;
    const bool rows = py::len(p.x) > 0;
    out.rows = static_cast<std::int64_t>(py::len(p.x));
    const glue::F64Array s = figure_scores(p);
    std::vector<glue::F64Array> cols;
    // A partition without rows still gives an empty array per drawn column, so `values` and
    // `missing` keep one entry per column and merge can go by index.
    for (std::int64_t c : o.drawn) cols.push_back(rows ? glue::column_f64(p.x, c, "x") : glue::F64Array(0));
    for (const glue::F64Array& c : cols) {
        out.values.push_back(core::value_summary(glue::span_of(c), out.cap));
        // Collects the scores of the rows that miss this column. The figure gets their number and
        // sum per column, so a row missing both drawn columns counts in both.
        std::vector<double> held;
        for (py::ssize_t i = 0; i < c.size() && i < s.size(); ++i)
            if (std::isnan(c.data()[i])) held.push_back(s.data()[i]);
        out.missing.push_back({static_cast<std::int64_t>(held.size()), core::pairwise_sum(held)});
    }
    for (const CountedBox& b : o.regions) {
        // Keeps two maxima of feature 2 per region: one for rows below ub1 (or in the missing
        // cell) and one for rows exactly at ub1. Kept apart, they leave it to the reader of the
        // scan whether the rows at ub1 count.
        double open = kNaNValue, at_top = kNaNValue;
        // Only a figure of two columns has a feature 2; with any other number the loop does not
        // run and both maxima stay NaN.
        for (py::ssize_t i = 0; i < (cols.size() == 2 ? cols[0].size() : 0); ++i) {
            const double v1 = cols[0].data()[i], v2 = cols[1].data()[i];
            if (std::isnan(v2) || !inside_first(b, v1)) continue;
            // inside_first lets a value at ub1 through only when closed1 is set, so `at_top` stays
            // NaN for a region open at ub1.
            keep_max((b.missing1 || v1 < b.ub1) ? open : at_top, v2);
        }
        out.tops.emplace_back(open, at_top);
    }
    return out;
}

void FigureScanPass::merge(Partial& into, const Partial& part) {
    into.rows += part.rows;
    for (std::size_t k = 0; k < into.values.size() && k < part.values.size(); ++k)
        core::merge_summary(into.values[k], part.values[k], into.cap);
    for (std::size_t k = 0; k < into.missing.size() && k < part.missing.size(); ++k) {
        // The score sums are added as plain doubles here, unlike the ExactSum of the fitting
        // passes.
        into.missing[k].n += part.missing[k].n;
        into.missing[k].sum += part.missing[k].sum;
    }
    // keep_max ignores a NaN from a partition with no row in the region, so it cannot wipe out a
    // maximum already found.
    for (std::size_t r = 0; r < into.tops.size() && r < part.tops.size(); ++r) {
        keep_max(into.tops[r].first, part.tops[r].first);
        keep_max(into.tops[r].second, part.tops[r].second);
    }
}

py::object FigureScanPass::encode(const Partial& v) {
    py::list values, tops;
    for (const core::ValueSummary& s : v.values) values.append(summary_tuple(s));
    for (const auto& [open, at_top] : v.tops) tops.append(py::make_tuple(open, at_top));
    py::list missing;
    for (const Missing& m : v.missing) missing.append(py::make_tuple(m.n, m.sum));
    return py::make_tuple(values, tops, v.cap, v.rows, missing);
}

FigureScanPass::Partial FigureScanPass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    for (py::handle s : t[0]) v.values.push_back(summary_of(s));
    for (py::handle m : t[1]) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(m);
        v.tops.emplace_back(p[0].cast<double>(), p[1].cast<double>());
    }
    v.cap = t[2].cast<std::size_t>();
    v.rows = t[3].cast<std::int64_t>();
    for (py::handle m : t[4]) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(m);
        v.missing.push_back({p[0].cast<std::int64_t>(), p[1].cast<double>()});
    }
    return v;
}

namespace {
// The rows of the first drawn column in each stretch of the figure's curve that no rule covers.
core::Stretches curve_stretches(const FigureCurve& curve, const glue::F64Array& col, const glue::F64Array& s) {
    // Every partition rebuilds the same grid from lo, hi and the number of points. The stretches
    // are keyed by a position in it, so the keys of different partitions agree when merged.
    const std::vector<double> grid = core::numpy_linspace(curve.lo, curve.hi, curve.points);
    return core::stretch_rows(grid, curve.rules, curve.hi, glue::span_of(col), glue::span_of(s));
}
}  // namespace

WeakSharePass::Partial WeakSharePass::step(const shared::Partition& p, const Orders& o) {
    const bool rows = py::len(p.x) > 0;
    glue::F64Array s = figure_scores(p);
    // The flags follow the row order of the scores, one per row, and are picked by row number
    // below.
    std::vector<std::uint8_t> weak = core::weak_flags(glue::span_of(s), o.sign, o.threshold);
    Partial out;
    for (std::size_t k = 0; k < o.drawn.size() && k < o.edges.size(); ++k) {
        Counts c;
        std::vector<double> values;
        std::vector<std::uint8_t> flags;
        if (rows) {
            glue::F64Array col = glue::column_f64(p.x, o.drawn[k], "x");
            // The curve belongs to the first drawn column, so the stretches are made once, for k =
            // 0.
            if (k == 0 && o.curve) out.stretches = curve_stretches(*o.curve, col, s);
            // Values and flags are gathered side by side without the missing rows, so entry j of
            // one belongs to entry j of the other.
            for (py::ssize_t i = 0; i < col.size(); ++i)
                if (!std::isnan(col.data()[i])) {
                    values.push_back(col.data()[i]);
                    flags.push_back(weak[static_cast<std::size_t>(i)]);
                }
        }
        // Runs even without rows, so each drawn column that has edges gets its entry in `counts`.
        core::weak_share_count(values, flags, o.edges[k], c.first, c.second);
        out.counts.push_back(std::move(c));
    }
    return out;
}

void WeakSharePass::merge(Partial& into, const Partial& part) {
    // Adds two lists of counts that may differ in length; the shorter one counts as padded with
    // zeros. [1, 2] and [3] give [4, 2].
    auto add = [](std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
        a.resize(std::max(a.size(), b.size()), 0);
        for (std::size_t i = 0; i < b.size(); ++i) a[i] += b[i];
    };
    for (std::size_t k = 0; k < into.counts.size() && k < part.counts.size(); ++k) {
        add(into.counts[k].first, part.counts[k].first);
        add(into.counts[k].second, part.counts[k].second);
    }
    core::merge_stretches(into.stretches, part.stretches);
}

py::object WeakSharePass::encode(const Partial& v) {
    py::list counts, stretches;
    for (const Counts& c : v.counts) counts.append(py::make_tuple(int_list(c.first), int_list(c.second)));
    // Each stretch is sent as its key, its sum and its count. decode puts them back in that order,
    // the sum before the count.
    for (const auto& [start, rows] : v.stretches) stretches.append(py::make_tuple(start, rows.sum, rows.n));
    return py::make_tuple(counts, stretches);
}

WeakSharePass::Partial WeakSharePass::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    Partial v;
    for (py::handle c : t[0]) {
        py::tuple ct = py::reinterpret_borrow<py::tuple>(c);
        v.counts.emplace_back(ints(ct[0]), ints(ct[1]));
    }
    for (py::handle r : t[1]) {
        py::tuple rt = py::reinterpret_borrow<py::tuple>(r);
        v.stretches[rt[0].cast<std::size_t>()] = {rt[1].cast<double>(), rt[2].cast<std::int64_t>()};
    }
    return v;
}

// ---- A fit's sides and its regions measured over passes

PassSide with_kept_scores(const PassSide& side) {
    // A row's score does not depend on the feature being sliced. The second orders therefore name
    // column 0 and no second feature, so fits that differ only in their features share the kept
    // scores.
    SliceOrders any_features = side.orders;
    any_features.column = 0;
    any_features.column2 = -1;
    PassSide out = side;
    out.side = shared::with_kept_scores(side.side, shared::encode_orders(side.orders, "region_scores"),
                                        shared::encode_orders(any_features, "region_scores"));
    return out;
}

// Dask's `_meta` is an empty frame with the table's column names and types, so no partition is
// computed. For an array side the same is given as an empty NumPy array.
py::object pass_names(const shared::DaskSide& side) {
    py::object meta = side.x.attr("_meta");
    return side.as_array ? py::object(meta.attr("to_numpy")()) : meta;
}

// The column has a type but no values, for callers that need only the former.
py::object meta_column(const shared::DaskSide& side, std::int64_t c) {
    return glue::column_at(glue::as_ndarray(pass_names(side)), c);
}

namespace {

// One side's regions measured: per region its rows' count, mean score and per-partition counts.
struct SideMeasure {
    // The three vectors run in step with the region boxes: entry r of each is region r.
    // per_partition[r] sums to counts[r].
    std::vector<std::int64_t> counts;
    std::vector<double> means;
    std::vector<std::vector<std::int64_t>> per_partition;
};

// Pass four's merged counts, the rows at a closing ub2 taken where `boxes` close it.
SideMeasure measured(const std::vector<RegionCount>& counts, const std::vector<CountedBox>& boxes) {
    const std::size_t k = boxes.size();
    SideMeasure m;
    m.counts.assign(k, 0);
    m.per_partition.assign(k, {});
    for (std::size_t r = 0; r < k && r < counts.size(); ++r) {
        const RegionCount& c = counts[r];
        const bool top = boxes[r].closed2;
        // Works on a copy, so the merged counts stay as they are. With n = {3, 2} and n_top = {1,
        // 0}, a closed bound gives the partition counts {4, 2} and a total of 6, an open one {3,
        // 2} and 5.
        core::ExactSum sum = c.sum;
        if (top) sum.merge(c.at_top);
        for (std::size_t i = 0; i < c.n.size(); ++i) {
            const std::int64_t n = c.n[i] + (top ? c.n_top[i] : 0);
            m.counts[r] += n;
            m.per_partition[r].push_back(n);
        }
        // A region without rows on this side has no mean; NaN avoids the division by zero.
        m.means.push_back(m.counts[r] > 0 ? sum.value() / static_cast<double>(m.counts[r]) : kNaNValue);
    }
    return m;
}

void side_entries(py::dict row, const shared::SideKeys& keys, const PassSide& run, const SideMeasure& m,
                  std::size_t r, const CountedBox& box) {
    // With no row there are no scores to fetch, so the entry is an empty list with a NaN mean, and
    // no step is ordered.
    if (m.counts[r] == 0) {
        row[keys.all] = py::list();
        row[keys.mean] = py::float_(kNaNValue);
        return;
    }
    SliceOrders o = run.orders;
    o.region = box;
    // The scores come from region_scores_step with this box as the region. The counts per
    // partition must match the rows it keeps, so the box has to carry the same closed2 the counts
    // were made with.
    row[keys.all] = shared::per_row_values(run.side, "region_scores", o, m.per_partition[r]);
    row[keys.mean] = G("np").attr("float64")(m.means[r]);
}

// The bins p..q whose union is the one-feature region b, or the missing cell (p = q = the bins'
// count); none where it is neither.
std::optional<std::pair<std::size_t, std::size_t>> bins_of(const CountedBox& b, const std::vector<core::Box>& bins) {
    // The bins divide one feature only, so a two-feature region always has to be counted from the
    // rows.
    if (b.two) return std::nullopt;
    // The index just past the bins is where each partition's counts hold the missing rows.
    if (b.missing1) return std::pair{bins.size(), bins.size()};
    // Bounds are compared exactly, without tolerance. If no bin starts at lb1, p ends at the bins'
    // count, the next loop does not run and nothing is returned.
    std::size_t p = 0;
    while (p < bins.size() && bins[p].lb != b.lb1) ++p;
    // Walks from the first bin until one ends at ub1. With the bins [0, 1), [1, 2), [2, 3], the
    // region [1, 3] gives the run 1..2, while [1, 2.5) runs past its bound at the last bin and
    // gives none.
    for (std::size_t q = p; q < bins.size(); ++q) {
        // A gap between two bins could hide rows that the region holds, so the run must be
        // unbroken.
        if (q > p && bins[q - 1].ub != bins[q].lb) return std::nullopt;
        // Both ends must also agree on being closed, or the rows at ub1 would be counted wrongly.
        // A closed end is accepted only at the last bin.
        if (bins[q].ub == b.ub1 && bins[q].closed == b.closed1 && (!b.closed1 || q + 1 == bins.size()))
            return std::pair{p, q};
        if (bins[q].closed || bins[q].ub > b.ub1) return std::nullopt;
    }
    return std::nullopt;
}

// One side's regions measured off its rows in one feature's bins, each region a run of them (or
// the missing cell); false where a region is neither or the counts are not of these bins.
bool measured_off_bins(const std::vector<CountedBox>& boxes, const std::vector<core::Box>& bins,
                       const BinRowsPass::Partial& rows, SideMeasure& m) {
    const std::size_t k = bins.size();
    // Checks that the counts were made for these bins before any is indexed: disjoint, sorted
    // boxes, one total per box and, for each partition, one more count for the missing rows.
    if (!core::boxes_disjoint_sorted(bins) || rows.totals.counts.size() != k || rows.totals.hi.size() != k ||
        rows.totals.lo.size() != k)
        return false;
    for (const std::vector<std::int64_t>& part : rows.parts)
        if (part.size() != k + 1) return false;
    for (const CountedBox& b : boxes) {
        const auto run = bins_of(b, bins);
        // `m` may already hold earlier regions at this point, so a caller that gets false must
        // replace it, as measured_regions does.
        if (!run) return false;
        // For the missing cell the sum is complete here, since the loop below stops at i < k. For
        // a run of bins it starts at zero and takes up each bin's hi and lo parts.
        core::ExactSum sum = run->first == k ? rows.missing : core::ExactSum{};
        for (std::size_t i = run->first; i <= run->second && i < k; ++i) sum.merge({rows.totals.hi[i], rows.totals.lo[i]});
        std::vector<std::int64_t> per;
        std::int64_t count = 0;
        for (const std::vector<std::int64_t>& part : rows.parts) {
            std::int64_t n = 0;
            // The upper end may be k, the place of the missing rows. With part = {5, 3, 2} and two
            // bins, the run 0..1 gives 8 and the missing cell 2..2 gives 2.
            for (std::size_t i = run->first; i <= run->second; ++i) n += part[i];
            per.push_back(n);
            count += n;
        }
        m.counts.push_back(count);
        m.per_partition.push_back(std::move(per));
        m.means.push_back(count > 0 ? sum.value() / static_cast<double>(count) : kNaNValue);
    }
    return true;
}

// A merged largest value, none where no row gave one.
std::optional<double> merged_top(double v) { return std::isnan(v) ? std::nullopt : std::optional(v); }

// The regions' boxes: the first bound closed at the searched rows' largest value `max1`.
std::vector<CountedBox> region_boxes(const py::list& weak, bool two, double max1,
                                     std::vector<core::RegionBox>& read) {
    std::vector<CountedBox> boxes;
    for (py::handle r : weak) {
        // The box as read is kept beside the counted one, at the same index, because closing ub2
        // later needs it.
        read.push_back(shared::region_box(py::reinterpret_borrow<py::dict>(r), two));
        const core::RegionBox& b = read.back();
        // closed2 starts as false: it can be settled only once the regions pass has found the
        // largest feature-2 value inside the first interval.
        boxes.push_back({b.lb1, b.ub1, core::top_closed(b, 1, merged_top(max1)), b.missing1, b.two, b.lb2, b.ub2,
                         b.missing2, false});
    }
    return boxes;
}

// The measured rows as a table: each region the searched rows reach, largest gap first.
py::object region_rows_table(py::object self, py::list weak, const PassSide& train, const PassSide& test,
                             const std::vector<CountedBox>& boxes, const SideMeasure& m_train,
                             const SideMeasure& m_test, const SideMeasure& on_searched, py::list names,
                             const std::vector<int64_t>& fidx) {
    shared::RegionStatsPass pass;
    py::object score_name = self.attr("score_name");
    pass.train = shared::side_keys("train_", score_name);
    pass.test = shared::side_keys("test_", score_name);
    std::vector<py::dict> rows;
    std::vector<shared::ClosedTops> tops;
    for (std::size_t r = 0; r < boxes.size(); ++r) {
        if (on_searched.counts[r] == 0) continue;  // not a region the search found rows in
        // The entries go into a copy, so the region in the caller's list does not gain them.
        py::dict row = G("copy")(weak[r]);
        row["#Train"] = py::int_(m_train.counts[r]);
        row["#Test"] = py::int_(m_test.counts[r]);
        side_entries(row, pass.train, train, m_train, r, boxes[r]);
        side_entries(row, pass.test, test, m_test, r, boxes[r]);
        // Test mean minus train mean: 0.65 on test and 0.80 on train give -0.15. If a side has no
        // rows its mean is NaN, and so is the gap.
        row["Gap"] = row[pass.test.mean] - row[pass.train.mean];
        rows.push_back(row);
        // Pushed together with the row, so the two lists stay in step although skipped regions
        // leave no entry in either.
        tops.push_back({boxes[r].closed1, boxes[r].closed2});
    }
    return gap_ordered_table(self, rows, tops, names, fidx, pass, py::none());
}

}  // namespace

// Measures the regions on both sides, off counts per bin if `counted` covers them and otherwise by
// a pass over the rows. In both cases the bounds are closed by the searched side's values and then
// used for the other side too, so both count the same box.
py::object measured_regions(py::object self, py::list weak, const PassSide& train, const PassSide& test, bool use_test,
                            double max1, py::list names, const std::vector<int64_t>& fidx,
                            const FirstFeatureBins* counted, const std::vector<core::Box>& first_boxes) {
    std::vector<core::RegionBox> read;
    std::vector<CountedBox> boxes = region_boxes(weak, fidx.size() == 2, max1, read);
    // The side that was searched goes first from here on: sides[0] and parts[0] are the searched
    // one, index 1 the other. The last call turns this back into train and test.
    const PassSide &searched = use_test ? test : train, &other = use_test ? train : test;
    SideMeasure on_searched, on_other;
    // If either side cannot be read off the bins, both are counted again, and the assignments
    // below replace whatever a failed attempt left behind.
    if (!counted || !measured_off_bins(boxes, counted->boxes, counted->sides[0], on_searched) ||
        !measured_off_bins(boxes, counted->boxes, counted->sides[1], on_other)) {
        SliceOrders o = train.orders;
        o.regions = boxes;
        // May be empty; otherwise the same read of the rows also counts these bins of feature 1.
        o.boxes = first_boxes;
        std::vector<RegionsPass::Partial> parts = shared::run_passes<RegionsPass>({{searched.side, o}, {other.side, o}});
        // The second bound closes where the searched rows inside the first interval reach it
        // (or where none lies inside), as the count of a table in memory closes it.
        for (std::size_t r = 0; r < boxes.size() && r < parts[0].regions.size(); ++r)
            boxes[r].closed2 = core::top_closed(read[r], 2, merged_top(parts[0].regions[r].max2), true);
        // Must come after the loop above, because `measured` looks at closed2 to decide whether
        // the rows at ub2 belong to a region.
        on_searched = measured(parts[0].regions, boxes);
        on_other = measured(parts[1].regions, boxes);
        if (!first_boxes.empty()) {
            // The bin counts are stored under the orders a plain BinRowsPass would have, so that
            // they stand for its result on each side.
            const SliceOrders one = bin_rows_orders(train.orders, first_boxes);
            shared::keep_merged<BinRowsPass>(searched.side, one, parts[0].first);
            shared::keep_merged<BinRowsPass>(other.side, one, parts[1].first);
        }
    }
    // The searched side's counts are passed once more on their own, since they decide which
    // regions are listed, whichever of train and test was searched.
    return region_rows_table(self, weak, train, test, boxes, use_test ? on_other : on_searched,
                             use_test ? on_searched : on_other, on_searched, names, fidx);
}

// The nine passes appear in both lists, with a step and a merge. "region_scores" has a step only:
// its result is one value per row, which is not folded together.
void register_slicing_passes(py::module_& m) {
    shared::register_dask_partition(
        m,
        {shared::pass_step<ScanPass>(), shared::pass_step<BinsPass>(), shared::pass_step<FirstBinsPass>(),
         shared::pass_step<GridPass>(), shared::pass_step<RegionsPass>(), shared::pass_step<BinRowsPass>(), shared::pass_step<ManualPass>(),
         shared::pass_step<FigureScanPass>(), shared::pass_step<WeakSharePass>(),
         shared::per_row_step<SliceOrders>("region_scores", region_scores_step)},
        {shared::pass_merge<ScanPass>(), shared::pass_merge<BinsPass>(), shared::pass_merge<FirstBinsPass>(),
         shared::pass_merge<GridPass>(), shared::pass_merge<RegionsPass>(), shared::pass_merge<BinRowsPass>(), shared::pass_merge<ManualPass>(),
         shared::pass_merge<FigureScanPass>(), shared::pass_merge<WeakSharePass>()});
}

}  // namespace orvex::frailty_scan
