// Reliability's passes: the fit and the views of either kind of table. Each pass runs where the
// rows are and returns a small partial; a table in memory is one partition, read where it lies
// (the fit's converted rows, the test rows a fit keeps). The rows that calibrate and that teach
// the residual tree are drawn by their position's key, and the conformal quantile and the PSI
// bins' deciles are found exactly (over a Dask table from each partition's rank sample and one
// look at a narrow window), so every partitioning gives what memory gives.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/linspace.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/row_draws.hpp"
#include "orvex/core/stats.hpp"
#include "orvex/core/uncertainty.hpp"
#include "glue/widget_areas.hpp"
#include "shared/class_probability.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "shared/rank_search.hpp"

namespace orvex::shared {
// A draw travels as (seed, cutoff, all, none).
template <>
struct OrderValue<reliability::RowDraw> {
    static py::object to(const reliability::RowDraw& d) { return py::make_tuple(d.seed, d.cutoff, d.all, d.none); }
    static reliability::RowDraw from(py::handle h) {
        py::tuple d = py::reinterpret_borrow<py::tuple>(h);
        return {d[0].cast<uint64_t>(), d[1].cast<uint64_t>(), d[2].cast<bool>(), d[3].cast<bool>()};
    }
};
}  // namespace orvex::shared

namespace orvex::reliability {

namespace {

using glue::F64Array;
using glue::Task;
using shared::Partition;
using shared::sample_codec;
using shared::sample_of;

// What a partition of Reliability's passes is told; the fit sets what every pass shares, each
// pass what is its own.
struct RelOrders : shared::ModelOrders {
    bool classifier = false, sets = false;
    int64_t most = 0;                  // rows of each rank sample
    std::vector<int64_t> offsets;      // the side's first row of each partition
    RowDraw draw;                      // the calibration rows (or the residual tree's sample)
    py::object tree = py::none();      // the residual tree, and the floor of its widths
    double floor = 0.0;
    double quantile = 0.0;             // the conformal quantile
    py::object calibrator = py::none();
    py::object owner = py::none();     // a set's classes: the labels the user gave
    std::string target;
    // Of single passes: which per-row value, whose positions, the bins and flags of a view.
    std::string what;
    int64_t klass = 0, column = 0;
    // column_pass: a rank summary of the columns (else of the calibration scores); the door's
    // own keys ("columns", "step", "model", ...) are not for a field.
    bool held = false, rest_only = false, column_pass = false;
    std::vector<double> edges;
    std::vector<std::string> keys;
    py::list psi_edges = py::list(), targets = py::list();
    double cut = 0.0;
    template <class F>
    void fields(F&& f) {
        f("classifier", classifier), f("sets", sets), f("most", most), f("offsets", offsets), f("draw", draw);
        f("tree", tree), f("floor", floor), f("quantile", quantile), f("calibrator", calibrator);
        f("owner", owner), f("target", target), f("what", what), f("class", klass), f("column", column);
        f("held", held), f("rest_only", rest_only), f("column_pass", column_pass), f("edges", edges);
        f("keys", keys), f("psi_edges", psi_edges), f("targets", targets), f("cut", cut);
    }
};

using Step = py::object (*)(const Partition&, const RelOrders&);

int64_t first_row(const Partition& p, const RelOrders& o) { return o.offsets.at(static_cast<size_t>(p.number)); }
F64Array rows_of(const Partition& p) {
    return shared::in_partition(p, [&] { return shared::matrix_2d(p.x, p.x_name.c_str()); });
}
// The responses coded as memory codes them; a missing one named by its partition and its row there.
F64Array response_of(const Partition& p, const RelOrders& o, py::ssize_t n) {
    F64Array coded = shared::coded_response(o.model, o.classifier ? Task::Classifier : Task::Regressor, p.y, n,
                                            shared::partition_response(p).c_str());
    if (o.classifier) shared::require_known_partition_classes(p);
    return coded;
}
// A classifier's probability of the positive class per row.
F64Array prob_of(const RelOrders& o, py::handle x, const char* rows = "test rows") {
    return shared::model_output(o.model, Task::Classifier, x, rows);
}
// Which of n rows from position `first` on the draw takes.
std::vector<uint8_t> drawn_flags(const RowDraw& draw, int64_t first, int64_t n) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = draw.takes(first + i);
    return out;
}
std::vector<uint8_t> drawn_flags(const Partition& p, const RelOrders& o, int64_t n) {
    return drawn_flags(o.draw, first_row(p, o), n);
}
std::vector<int64_t> drawn_rows(const RowDraw& draw, int64_t first, int64_t n) {
    std::vector<uint8_t> flag = drawn_flags(draw, first, n);
    std::vector<int64_t> keep;
    for (int64_t i = 0; i < n; ++i)
        if (flag[static_cast<size_t>(i)]) keep.push_back(i);
    return keep;
}

// ---- prediction sets of a model of more than two classes ----------------------------

shared::ClassRows class_rows_of(const Partition& p, const RelOrders& o, const F64Array& x) {
    return shared::class_rows(o.model, o.owner, x, p.y, "Reliability", o.target);
}

// Each row's set at the quantile: the classes it holds, row-major (k per row).
struct RowSets {
    shared::ClassRows rows;
    std::vector<uint8_t> in;
    std::vector<double> size;
};
RowSets sets_at(shared::ClassRows rows, double quantile) {
    RowSets r{std::move(rows), {}, {}};
    const size_t n = r.rows.truth.size(), k = r.rows.k();
    const double* pr = r.rows.proba.data();
    r.in.resize(n * k);
    r.size.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < k; ++c) {
            r.in[i * k + c] = 1.0 - pr[i * k + c] <= quantile;
            r.size[i] += r.in[i * k + c] ? 1.0 : 0.0;
        }
    return r;
}
RowSets sets_of(const Partition& p, const RelOrders& o, const F64Array& x) {
    return sets_at(class_rows_of(p, o, x), o.quantile);
}

// The residual tree's widths of the rows, floored: a leaf of exact fits would give a zero width.
std::vector<double> scales_of(const RelOrders& o, const F64Array& x) {
    std::vector<double> out;
    if (x.shape(0) == 0) return out;
    F64Array raw = glue::as_f64(o.tree.attr("predict")(x));
    if (raw.ndim() != 1 || raw.shape(0) != x.shape(0))
        throw py::value_error("the residual tree must give one width per test row");
    out.resize(static_cast<size_t>(raw.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(raw.data()[i], o.floor);
    return out;
}

// What the fit keeps of each test row for the passes after: the absolute residual, and for
// intervals the row's width scale, kept after the residuals (the tree predicts each row once).
struct Kept {
    std::span<const double> residual, scale;
};
// The kept scores of n rows, as the residual step laid them out.
Kept kept_in(std::span<const double> s, const RelOrders& o, int64_t n) {
    const auto rows = static_cast<size_t>(n);
    if (o.sets || o.classifier) return {s.first(rows), {}};
    return {s.first(rows), s.subspan(rows, rows)};
}
Kept kept_of(const Partition& p, const RelOrders& o, int64_t n) {
    F64Array s = glue::as_f64(p.scores);
    return kept_in({s.data(), static_cast<size_t>(s.size())}, o, n);
}

// ---- partition steps ----------------------------------------------------------------

// A pass's counts and sums over its rows, merged by adding (counts exact, sums to rounding).
struct Totals {
    std::vector<int64_t> counts;
    std::vector<double> sums;
};
template <const char* Name>
struct TotalsMerge {
    using Orders = RelOrders;
    using Partial = Totals;
    static constexpr const char* name = Name;
    static void merge(Totals& into, const Totals& part) {
        if (into.counts.empty() && into.sums.empty()) {  // the first partial
            into = part;
            return;
        }
        for (size_t i = 0; i < into.counts.size(); ++i) into.counts[i] += part.counts.at(i);
        for (size_t i = 0; i < into.sums.size(); ++i) into.sums[i] += part.sums.at(i);
    }
    static py::object encode(const Totals& t) {
        return py::make_tuple(glue::index_array(t.counts), glue::value_array(t.sums));
    }
    static Totals decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        py::array_t<int64_t, py::array::c_style | py::array::forcecast> c(t[0]);
        F64Array v = glue::as_f64(t[1]);
        return {{c.data(), c.data() + c.size()}, {v.data(), v.data() + v.size()}};
    }
};
template <const char* Name, Totals (*Step)(const Partition&, const RelOrders&)>
struct TotalsPass : TotalsMerge<Name> {
    static Totals step(const Partition& p, const RelOrders& o) { return Step(p, o); }
};
// v's values after out's.
template <class T>
void append(std::vector<T>& out, const std::vector<T>& v) {
    out.insert(out.end(), v.begin(), v.end());
}

// A part of a side's rows as a fit's pass reads them: float64 rows, coded responses, and the
// position of its first row among all (a table in memory: the one part, from 0).
struct FitRows {
    F64Array x, y;
    int64_t first = 0;
};
FitRows fit_rows(const Partition& p, const RelOrders& o) {
    F64Array x = rows_of(p);
    return {x, response_of(p, o, x.shape(0)), first_row(p, o)};
}

// The residual tree's training rows of the part, as float64 rows and responses (all of them
// as they are where the draw takes all).
std::pair<py::object, py::object> sample_rows(const FitRows& r, const RowDraw& draw) {
    if (draw.all) return {r.x, r.y};
    py::object at = glue::index_array(drawn_rows(draw, r.first, r.x.shape(0)));
    return {glue::take_rows(r.x, at), glue::take_rows(r.y, at)};
}
py::object sample_step(const Partition& p, const RelOrders& o) {
    auto [x, y] = sample_rows(fit_rows(p, o), o.draw);
    return py::make_tuple(x, y);
}

// Each row's absolute residual, then each row's width scale, of the model's predictions `pred`.
std::vector<double> residual_rows(const FitRows& r, const RelOrders& o, const F64Array& pred) {
    const auto n = static_cast<size_t>(r.x.shape(0));
    std::vector<double> out;
    out.reserve(2 * n);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(r.y.data()[i]))
            throw py::value_error("test_y must hold finite numbers; row " +
                                  std::to_string(r.first + static_cast<int64_t>(i)) + " is not");
        out[i] = std::fabs(r.y.data()[i] - pred.data()[i]);
    }
    std::vector<double> scale = scales_of(o, r.x);
    out.insert(out.end(), scale.begin(), scale.end());
    return out;
}
F64Array predictions_of(const RelOrders& o, const F64Array& x) {
    return shared::model_output(o.model, Task::Regressor, x, "test rows");
}
// A row's absolute residual, then its width scale (kept by the engine for the passes after).
py::object residual_step(const Partition& p, const RelOrders& o) {
    FitRows r = fit_rows(p, o);
    if (r.x.shape(0) == 0) return glue::value_array(std::vector<double>());
    return glue::value_array(residual_rows(r, o, predictions_of(o, r.x)));
}

// The calibration rows' conformal scores, of the kept scores of the rows `cal` flags.
std::vector<double> calibration_scores(const Kept& k, const RelOrders& o, std::span<const uint8_t> cal) {
    std::vector<double> v;
    for (size_t i = 0; i < cal.size(); ++i)
        if (cal[i]) v.push_back(o.sets ? k.residual[i] : k.residual[i] / k.scale[i]);
    return v;
}
// The partition's (the kept scores alone: the rows are not read).
std::vector<double> calibration_scores(const Partition& p, const RelOrders& o) {
    const auto n = static_cast<int64_t>(py::len(p.x));
    return calibration_scores(kept_of(p, o, n), o, drawn_flags(p, o, n));
}

// The values of a selection group: 0 the calibration rows' scores, j + 1 the column j.
std::vector<double> group_values(const Partition& p, const RelOrders& o, int64_t group) {
    if (group == 0) return calibration_scores(p, o);
    F64Array x = rows_of(p);
    std::vector<double> v;
    const int64_t n = x.shape(0), cols = x.shape(1), j = group - 1;
    // Prediction sets' shift view compares the rows of several classes with the rest: its bins
    // are the rest's deciles.
    std::vector<double> size = o.rest_only && n > 0 ? sets_of(p, o, x).size : std::vector<double>();
    for (int64_t i = 0; i < n; ++i)
        if (size.empty() || size[static_cast<size_t>(i)] <= 1.0) v.push_back(x.data()[i * cols + j]);
    return v;
}

// A rank sample of each group the pass reads: the calibration scores alone, or (group 0
// empty) the columns.
py::object summary_step(const Partition& p, const RelOrders& o) {
    py::list samples;
    if (!o.column_pass) return glue::list_of({sample_codec(core::rank_sample(calibration_scores(p, o), o.most))});
    samples.append(sample_codec(core::RankSample()));
    for (int64_t g = 1; g <= static_cast<int64_t>(py::len(p.columns)); ++g)
        samples.append(sample_codec(core::rank_sample(group_values(p, o, g), o.most)));
    return samples;
}

py::object window_step(const Partition& p, const RelOrders& o) {
    std::map<int64_t, int> opened;
    for (py::handle t : o.targets) ++opened[py::reinterpret_borrow<py::tuple>(t)[0].cast<int64_t>()];
    // A group with many open ranks (a column's deciles open up to 18) is read and sorted once;
    // one rank is found by a scan.
    std::map<int64_t, std::vector<double>> values;
    py::list out;
    for (py::handle t : o.targets) {
        py::tuple target = py::reinterpret_borrow<py::tuple>(t);
        const auto g = target[0].cast<int64_t>();
        const double lo = target[1].cast<double>(), hi = target[2].cast<double>();
        auto at = values.find(g);
        if (at == values.end()) {
            std::vector<double> v = group_values(p, o, g);
            if (opened[g] > 1) {
                std::erase_if(v, [](double e) { return std::isnan(e); });
                std::sort(v.begin(), v.end());
            }
            at = values.emplace(g, std::move(v)).first;
        }
        out.append(shared::window_codec(opened[g] > 1 ? core::rank_window_of_sorted(at->second, lo, hi)
                                                       : core::rank_window(at->second, lo, hi)));
    }
    return out;
}

// Rows inside their interval and the sums of the widths, on the rows that did not calibrate
// and on all: of the kept scores of the rows, `cal` flagging those that calibrate.
struct CoverageRows {
    Kept kept;
    std::span<const uint8_t> cal;
};
Totals coverage_rows(const CoverageRows& r, const RelOrders& o) {
    const Kept& k = r.kept;
    std::span<const uint8_t> cal = r.cal;
    int64_t held = 0, covered = 0;
    core::CompensatedSum held_width, all_width;
    for (size_t i = 0; i < cal.size(); ++i) {
        const double half = o.quantile * k.scale[i];
        all_width.add(2.0 * half);
        if (cal[i]) continue;
        ++held;
        covered += k.residual[i] <= half;
        held_width.add(2.0 * half);
    }
    return {{held, covered}, {held_width.value(), all_width.value()}};
}
Totals coverage_step(const Partition& p, const RelOrders& o) {
    const auto n = static_cast<int64_t>(py::len(p.x));
    return coverage_rows({kept_of(p, o, n), drawn_flags(p, o, n)}, o);
}

// Each row's interval of the predictions and width scales: its lower and upper end, its width.
struct Intervals {
    std::vector<double> lower, upper, width;
};
Intervals intervals_of(std::span<const double> pred, std::span<const double> scale, double quantile) {
    Intervals r;
    for (std::vector<double>* v : {&r.lower, &r.upper, &r.width}) v->reserve(scale.size());
    for (size_t i = 0; i < scale.size(); ++i) {
        const double half = quantile * scale[i];
        r.lower.push_back(pred[i] - half);
        r.upper.push_back(pred[i] + half);
        r.width.push_back(2.0 * half);
    }
    return r;
}
// Per row, one after the other: the prediction, the interval's lower and upper end, its width.
py::object interval_step(const Partition& p, const RelOrders& o) {
    F64Array x = rows_of(p);
    std::vector<double> out;
    if (x.shape(0) == 0) return glue::value_array(out);
    F64Array pred = predictions_of(o, x);
    Intervals r = intervals_of(glue::span_of(pred), scales_of(o, x), o.quantile);
    for (size_t i = 0; i < r.width.size(); ++i) out.insert(out.end(), {pred.data()[i], r.lower[i], r.upper[i], r.width[i]});
    return glue::value_array(out);
}

// The positions of the rows from position `first` that `cal` flags (or, with `held`, of the others).
std::vector<int64_t> positions_of(std::span<const uint8_t> cal, int64_t first, bool held) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < cal.size(); ++i)
        if (static_cast<bool>(cal[i]) != held) out.push_back(first + static_cast<int64_t>(i));
    return out;
}
py::object positions_step(const Partition& p, const RelOrders& o) {
    return glue::index_array(positions_of(drawn_flags(p, o, static_cast<int64_t>(py::len(p.x))), first_row(p, o), o.held));
}

// ---- what a view reads of each test row ---------------------------------------------

// What a view's pass reads of each test row: the arrays a fit in memory keeps, read where they
// lie (the one partition: nothing copied, the model not run again), or what the model makes of
// a Dask partition's rows. Spans of one value per row; a set's probabilities and members n x k.
struct TestRows {
    int64_t n = 0;
    F64Array x{};  // n x p, where the view reads the columns
    std::span<const double> y, prob, prob_cal, u, proba;
    size_t k = 0;
    std::span<const int64_t> truth;
    std::span<const uint8_t> in_set, held;  // held: the row did not calibrate
    // What the spans read where they are made here.
    std::vector<py::object> arrays;
    std::vector<double> made_u;
    std::vector<int64_t> made_truth;
    std::vector<uint8_t> made_in, made_held;
};
// What a view reads besides each row's uncertainty (a set's size): the columns, the responses
// and probabilities, the calibrated ones, a set's members and whether the row calibrated.
struct Reads {
    bool x = false, y = false, cal = false, sets = false;
};

std::span<const double> values_of(std::vector<py::object>& arrays, F64Array a) {
    arrays.push_back(a);
    return {a.data(), static_cast<size_t>(a.size())};
}

// A classifier's probabilities of the rows r.x, calibrated with `cal`, and their uncertainty
// 1 - max(p, 1 - p).
void classified(TestRows& r, const RelOrders& o, bool cal) {
    if (r.n > 0) {  // no model run on no rows
        F64Array prob = prob_of(o, r.x);
        r.prob = values_of(r.arrays, prob);
        if (cal) r.prob_cal = values_of(r.arrays, glue::as_f64(o.calibrator.attr("predict")(prob)));
        for (double v : r.prob) r.made_u.push_back(1.0 - std::max(v, 1.0 - v));
    }
    r.u = r.made_u;
}

// The rows' prediction sets, and which rows did not calibrate (`cal` flags those that did).
void with_sets(TestRows& r, std::optional<RowSets> s, const std::vector<uint8_t>& cal) {
    if (s) {
        r.k = s->rows.k();
        r.proba = values_of(r.arrays, glue::as_f64(s->rows.proba));
        r.made_truth = std::move(s->rows.truth);
        r.made_in = std::move(s->in);
        r.made_u = std::move(s->size);
    }
    for (uint8_t c : cal) r.made_held.push_back(c ? 0 : 1);
    r.truth = r.made_truth;
    r.in_set = r.made_in;
    r.held = r.made_held;
    r.u = r.made_u;
}

// The rows of a Dask partition, made by the model as the fit made them.
TestRows partition_rows(const Partition& p, const RelOrders& o, Reads need) {
    TestRows r;
    r.x = rows_of(p);
    r.n = r.x.shape(0);
    if (o.sets) {
        // No model run on no rows.
        with_sets(r, r.n > 0 ? std::optional(sets_of(p, o, r.x)) : std::nullopt, drawn_flags(p, o, r.n));
    } else if (o.classifier) {
        if (need.y) r.y = values_of(r.arrays, response_of(p, o, r.n));
        classified(r, o, need.cal);
        return r;
    } else if (r.n > 0) {
        for (double s : scales_of(o, r.x)) r.made_u.push_back(2.0 * (o.quantile * s));
    }
    r.u = r.made_u;
    return r;
}

void append(std::vector<double>& out, const std::vector<core::CompensatedSum>& v) {
    for (const core::CompensatedSum& s : v) out.push_back(s.value());
}

// A view's pass: its body reads the test rows (TestRows); a Dask partition's are made first.
template <const char* Name, Totals (*Body)(const TestRows&, const RelOrders&), Reads Need>
struct ViewPass : TotalsMerge<Name> {
    // Rows in memory are read where they lie (shared::run_on_rows).
    using Rows = TestRows;
    static Totals on_rows(const TestRows& r, const RelOrders& o) { return Body(r, o); }
    static Totals step(const Partition& p, const RelOrders& o) {
        return Body(partition_rows(p, o, Need), o);
    }
};

// One feature's rows per bin: count, flagged, of prediction sets the rows that did not
// calibrate and those their set covers (counts, in that order), and the sum of the uncertainty.
Totals marginal_body(const TestRows& r, const RelOrders& o) {
    std::span<const double> edges(o.edges);
    const auto j = o.column, cols = r.x.shape(1);
    const size_t nb = edges.size() - 1;
    std::vector<int64_t> count(nb), flagged(nb), held(nb), covered(nb);
    std::vector<core::CompensatedSum> sum(nb);
    const double* x = r.x.data();
    for (int64_t i = 0; i < r.n; ++i) {
        const int64_t b = core::histogram_bin(edges, x[i * cols + j]);
        if (b < 0) continue;
        const auto at = static_cast<size_t>(b), row = static_cast<size_t>(i);
        ++count[at];
        sum[at].add(r.u[row]);
        flagged[at] += r.u[row] > o.cut;
        if (!o.sets || !r.held[row]) continue;
        ++held[at];
        covered[at] += r.in_set[row * r.k + static_cast<size_t>(r.truth[row])];
    }
    for (const std::vector<int64_t>* v : {&flagged, &held, &covered}) append(count, *v);
    Totals out{count, {}};
    append(out.sums, sum);
    return out;
}

// The flagged rows, and per column the count of present values per PSI bin, of all rows (of
// prediction sets, of the rows not flagged) then of the flagged.
Totals psi_body(const TestRows& r, const RelOrders& o) {
    const size_t cols = py::len(o.psi_edges);
    // Each column's inner edges (a value's bin: how many lie at or below it), and where its
    // bins' counts start: all rows' nb, then the flagged rows'.
    std::vector<double> inner;
    std::vector<size_t> from{0}, at, nb;
    std::vector<uint8_t> binned;
    size_t total = 0;
    for (size_t j = 0; j < cols; ++j) {
        F64Array e = glue::as_f64(o.psi_edges[j]);
        for (py::ssize_t k = 1; k + 1 < e.size(); ++k) inner.push_back(e.data()[k]);
        from.push_back(inner.size());
        binned.push_back(e.size() > 0);
        nb.push_back(e.size() > 1 ? static_cast<size_t>(e.size() - 1) : 1);
        at.push_back(total);
        total += 2 * nb[j];
    }
    std::vector<int64_t> count(total);
    int64_t flagged = 0;
    // Row by row: the rows lie row-major.
    const auto width = r.x.shape(1);
    for (int64_t i = 0; i < r.n; ++i) {
        const bool flag = r.u[static_cast<size_t>(i)] > o.cut;
        flagged += flag;
        const double* row = r.x.data() + i * width;
        for (size_t j = 0; j < cols; ++j) {
            const double v = row[j];
            if (std::isnan(v) || !binned[j]) continue;
            size_t b = at[j];
            for (size_t k = from[j]; k < from[j + 1]; ++k) b += v >= inner[k];
            // Sets: the flagged rows against the others; else against all rows.
            if (o.sets) {
                ++count[b + (flag ? nb[j] : 0)];
            } else {
                ++count[b];
                count[b + nb[j]] += flag;
            }
        }
    }
    count.insert(count.begin(), flagged);
    return {count, {}};
}

// Per bin of each key ("confidence", "prob", "prob_calibrated"): count, sum of the key and sum
// of the value (the response; for the confidence, whether the prediction is right): the counts
// key by key, the sums of the key then of the value key by key. Prediction sets: the
// confidence is the top class's probability (the first of ties), right where it is the row's.
Totals bins_body(const TestRows& r, const RelOrders& o) {
    std::span<const double> edges(o.edges);
    const size_t nb = edges.size() - 1;
    Totals out;
    const auto n = static_cast<size_t>(r.n);
    auto tally = [&](auto key_value) {
        std::vector<int64_t> count(nb);
        std::vector<core::CompensatedSum> ksum(nb), vsum(nb);
        for (size_t i = 0; i < n; ++i) {
            const auto [kv, value] = key_value(i);
            const int64_t b = core::histogram_bin(edges, kv);
            if (b < 0) continue;
            ++count[static_cast<size_t>(b)];
            ksum[static_cast<size_t>(b)].add(kv);
            vsum[static_cast<size_t>(b)].add(value);
        }
        append(out.counts, count);
        append(out.sums, ksum);
        append(out.sums, vsum);
    };
    if (o.sets) {
        const double* proba = r.proba.data();
        const int64_t* truth = r.truth.data();
        const size_t k = r.k;
        tally([=](size_t i) {
            const double* row = proba + i * k;
            const auto best = std::max_element(row, row + k) - row;
            return std::pair{row[best], best == truth[i] ? 1.0 : 0.0};
        });
        return out;
    }
    for (const std::string& key : o.keys) {
        if (key == "confidence")
            tally([p = r.prob.data(), y = r.y.data()](size_t i) {
                return std::pair{std::max(p[i], 1.0 - p[i]), (p[i] >= 0.5) == (y[i] == 1.0) ? 1.0 : 0.0};
            });
        else
            tally([p = key == "prob" ? r.prob.data() : r.prob_cal.data(), y = r.y.data()](size_t i) {
                return std::pair{p[i], y[i]};
            });
    }
    return out;
}

// A classifier's calibration rows of this partition: their distinct probabilities, with the
// count and the sum of the responses of each (isotonic regression reads no more).
py::tuple calibration_rows(const FitRows& r, const RelOrders& o) {
    const F64Array &x = r.x, &y = r.y;
    std::vector<int64_t> keep = drawn_rows(o.draw, r.first, x.shape(0));
    py::object np = G("np"), at = glue::index_array(keep);
    if (keep.empty()) return py::make_tuple(np.attr("empty")(0), np.attr("empty")(0), np.attr("empty")(0));
    py::object prob = prob_of(o, glue::take_rows(x, at), "training rows that calibrate");
    py::tuple u = np.attr("unique")(prob, py::arg("return_inverse") = true);
    const auto k = py::len(u[0]);
    return py::make_tuple(u[0], np.attr("bincount")(u[1], py::arg("minlength") = k).attr("astype")("float64"),
                          np.attr("bincount")(u[1], py::arg("weights") = glue::take_rows(y, at), py::arg("minlength") = k));
}
py::object calibration_rows_step(const Partition& p, const RelOrders& o) { return calibration_rows(fit_rows(p, o), o); }

// A classifier's test rows: their count, the Brier sums before and after calibration and the
// sum of the uncertainties.
Totals brier_body(const TestRows& r, const RelOrders&) {
    core::CompensatedSum raw, cal, unc;
    for (size_t i = 0; i < r.prob.size(); ++i) {
        const double d = r.prob[i] - r.y[i], dc = r.prob_cal[i] - r.y[i];
        raw.add(d * d);
        cal.add(dc * dc);
        unc.add(r.u[i]);
    }
    return {{r.n}, {raw.value(), cal.value(), unc.value()}};
}

// Per row of a classifier, one after the other: the probability, calibrated, and the
// uncertainty 1 - max(p, 1 - p).
py::object probability_step(const Partition& p, const RelOrders& o) {
    TestRows r = partition_rows(p, o, {.cal = true});
    std::vector<double> out;
    for (size_t i = 0; i < r.prob.size(); ++i) out.insert(out.end(), {r.prob[i], r.prob_cal[i], r.u[i]});
    return glue::value_array(out);
}

// A row's residual 1 - p(its class) (kept by the engine for the passes after).
py::object set_residual_step(const Partition& p, const RelOrders& o) {
    F64Array x = rows_of(p);
    if (x.shape(0) == 0) return glue::value_array(std::vector<double>());
    return class_rows_of(p, o, x).residual;
}

// The rows that did not calibrate: how many, how many their set covers, the sum of their sizes.
Totals set_coverage_body(const TestRows& r, const RelOrders&) {
    int64_t held = 0, covered = 0;
    core::CompensatedSum sizes;
    for (size_t i = 0; i < r.held.size(); ++i) {
        if (!r.held[i]) continue;
        ++held;
        covered += r.in_set[i * r.k + static_cast<size_t>(r.truth[i])];
        sizes.add(r.u[i]);
    }
    return {{held, covered}, {sizes.value()}};
}

// Per row: "size", "true_class", or whether the set holds class `class` ("in_set"), or its
// probability ("prob").
py::object set_row_step(const Partition& p, const RelOrders& o) {
    F64Array x = rows_of(p);
    const std::string& what = o.what;
    std::vector<double> out;
    if (x.shape(0) == 0) return G("np").attr("empty")(0, py::arg("dtype") = p.per_row);
    RowSets r = sets_of(p, o, x);
    const size_t k = r.rows.k(), c = static_cast<size_t>(o.klass);
    if (what == "size") return glue::value_array(r.size);
    if (what == "true_class") return glue::index_array(r.rows.truth);
    if (what == "mask") {  // the set as bits, class c at bit c
        std::vector<int64_t> bits(r.size.size());
        for (size_t i = 0; i < bits.size(); ++i)
            for (size_t j = 0; j < k; ++j) bits[i] |= static_cast<int64_t>(r.in[i * k + j]) << j;
        return glue::index_array(bits);
    }
    const double* pr = r.rows.proba.data();
    for (size_t i = 0; i < r.size.size(); ++i) out.push_back(what == "prob" ? pr[i * k + c] : r.in[i * k + c]);
    return glue::value_array(out);
}

constexpr char kCoverage[] = "coverage", kMarginal[] = "marginal", kPsi[] = "psi", kBrier[] = "brier",
               kBins[] = "bins", kSetCoverage[] = "set_coverage";
// A table in memory hands its kept scores as the fit made them (shared::run_on_rows).
struct CoveragePass : TotalsPass<kCoverage, coverage_step> {
    using Rows = CoverageRows;
    static Totals on_rows(const Rows& r, const RelOrders& o) { return coverage_rows(r, o); }
};
using MarginalPass = ViewPass<kMarginal, marginal_body, Reads{.x = true, .sets = true}>;
using PsiPass = ViewPass<kPsi, psi_body, Reads{.x = true}>;
using BrierPass = ViewPass<kBrier, brier_body, Reads{.y = true, .cal = true}>;
using BinsPass = ViewPass<kBins, bins_body, Reads{.y = true, .cal = true}>;
using SetCoveragePass = ViewPass<kSetCoverage, set_coverage_body, Reads{}>;

// ---- the client's side ------------------------------------------------------------

// The partials of step `step` on each partition of the side.
py::list partials(const shared::DaskSide& side, const char* step, const RelOrders& o) {
    return shared::partition_results(side, shared::encode_orders(o, step));
}
// A per-row step's values as a Dask array (lengths: the rows of each partition).
py::object per_row(const shared::DaskSide& side, const char* step, const RelOrders& o,
                   const std::vector<int64_t>& lengths, const std::string& dtype = "float64") {
    return shared::per_row_values(side, step, o, lengths, dtype);
}

// A step's k values per row (row after row) in one pass, as k Dask arrays, one per value:
// computed together, they share the pass (the model runs once per row).
py::list row_columns(const shared::DaskSide& side, const char* step, const RelOrders& o,
                     const std::vector<int64_t>& lengths, size_t k) {
    std::vector<int64_t> values;
    for (int64_t n : lengths) values.push_back(n * static_cast<int64_t>(k));
    py::object table = per_row(side, step, o, values).attr("reshape")(-1, k);
    py::list out;
    for (size_t c = 0; c < k; ++c) out.append(table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)]);
    return out;
}

std::vector<int64_t> offsets_of(const std::vector<int64_t>& lengths) {
    std::vector<int64_t> out;
    int64_t at = 0;
    for (int64_t n : lengths) {
        out.push_back(at);
        at += n;
    }
    return out;
}

// The orders the fit gave every pass, as a view's passes start from them.
RelOrders fitted_orders(py::handle self) { return shared::decode_orders<RelOrders>(self.attr("_dask_task")); }
// The values of the given ranks of each group, exactly: bounds from the partitions' rank
// samples, then one pass over the windows the bounds leave open.
using Wanted = shared::RankWanted;
void select_ranks(const shared::DaskSide& side, RelOrders o, const std::vector<std::vector<core::RankSample>>& groups,
                  std::vector<Wanted>& wanted) {
    shared::select_ranks(groups, wanted, [&](py::list targets) {
        o.targets = targets;
        return partials(side, "window", o);
    });
}

// x in the model's column order, as memory reads it: a frame lined up by name.
py::object ordered_x(py::handle estimator, py::handle x) {
    if (!glue::has_attr(x, "columns")) return py::reinterpret_borrow<py::object>(x);
    py::object meta = glue::in_model_order(estimator, shared::dask_meta(x));
    if (glue::truth(meta.attr("columns").attr("equals")(x.attr("columns")))) return py::reinterpret_borrow<py::object>(x);
    return x[meta.attr("columns").attr("tolist")()];
}


// What a fit works with: the two sides (Dask tables, or the tables in memory as the fit read
// them, each one partition from row 0), their partitions' rows, the draws' seed and the task
// every pass starts from.
struct Fit {
    py::object self, estimator;
    double alpha = 0.1, share = 0.5;
    shared::DaskSide train, test;
    bool memory = false;
    FitRows train_rows, test_rows;  // memory: the one partition of each side
    std::vector<int64_t> train_len, test_len;
    int64_t n_train = 0, n_test = 0;
    long n_cal = 0;
    uint64_t seed = 0;
    bool classifier = false, sets = false;
    py::list names;
    RelOrders base;
};

int64_t total(const std::vector<int64_t>& v) {
    int64_t n = 0;
    for (int64_t x : v) n += x;
    return n;
}

// The residual tree, fitted here on the drawn training rows in their order; the task gains
// the tree and the floor of the widths. One tree costs little on one thread; OpenMP's team would
// wait at every node for threads a busy machine has not scheduled. `then` runs on that one thread
// after the fit (the widths of rows at hand): entering the limit costs milliseconds.
py::object fit_residual_tree(Fit& f, const std::function<void()>& then) {
    RelOrders t = f.base;
    t.draw = residual_sample(f.seed, f.n_train, f.n_cal);
    t.offsets = offsets_of(f.train_len);
    py::list xs, ys;
    if (f.memory) {
        auto [x, y] = sample_rows(f.train_rows, t.draw);
        xs.append(x);
        ys.append(y);
    }
    for (py::handle part : f.memory ? py::list() : partials(f.train, "sample", t)) {
        xs.append(part.cast<py::tuple>()[0]);
        ys.append(part.cast<py::tuple>()[1]);
    }
    auto joined = [](const py::list& v) { return glue::as_f64(v.size() == 1 ? v[0] : G("np").attr("concatenate")(v)); };
    F64Array fit_x = joined(xs), fit_y = joined(ys);
    F64Array pred_train = shared::model_output(f.estimator, Task::Regressor, fit_x, "training rows");
    std::vector<double> abs_res(static_cast<size_t>(fit_x.shape(0)));
    for (size_t i = 0; i < abs_res.size(); ++i) abs_res[i] = std::fabs(fit_y.data()[i] - pred_train.data()[i]);
    py::object tree = residual_tree(f.self.attr("depth"), f.self.attr("random_state"), f.n_train, fit_x.shape(0));
    glue::with_block(G("threadpool_limits")(py::arg("limits") = 1, py::arg("user_api") = "openmp"), [&] {
        tree.attr("fit")(fit_x, glue::value_array(abs_res));
        f.base.tree = tree;
        f.base.floor = std::max(1e-12, 1e-6 * core::mean(abs_res));
        then();
    });
    return tree;
}

// The partitions' rank samples of each group (0 the calibration scores, j + 1 the column j;
// empty where the pass does not read the group).
std::vector<std::vector<core::RankSample>> rank_samples(const shared::DaskSide& side, const RelOrders& o) {
    std::vector<std::vector<core::RankSample>> groups;
    for (py::handle part : partials(side, "summary", o)) {
        py::list samples = py::reinterpret_borrow<py::list>(part);
        groups.resize(samples.size());
        for (size_t g = 0; g < groups.size(); ++g) groups[g].push_back(sample_of(samples[g]));
    }
    return groups;
}

// The side's rows with their kept scores, not their responses: for the passes that read the
// scores alone.
shared::DaskSide scores_only(const shared::DaskSide& kept) {
    shared::DaskSide s = kept;
    s.y = py::none();
    return s;
}

// The conformal quantile: the calibration scores' value at its rank, by exact selection
// (infinite where the calibration rows are too few for the level).
double conformal_quantile(const Fit& f, const shared::DaskSide& kept) {
    const double rank = std::ceil((static_cast<double>(f.n_cal) + 1.0) * (1.0 - f.alpha));
    if (rank > static_cast<double>(f.n_cal)) return std::numeric_limits<double>::infinity();
    std::vector<Wanted> wanted{{0, static_cast<int64_t>(std::max(rank, 1.0)) - 1}};
    select_ranks(kept, f.base, rank_samples(kept, f.base), wanted);
    return wanted[0].value;
}

// Per column of the side: its least and largest value, its present count and, with
// `deciles`, its PSI bins' edges (the deciles of its present values).
struct ColumnSummary {
    py::list low, high, present, psi_edges;
};
ColumnSummary column_summary(const shared::DaskSide& side, RelOrders o, bool deciles) {
    o.column_pass = true;
    std::vector<std::vector<core::RankSample>> groups = rank_samples(side, o);
    const size_t cols = groups.size() - 1;
    std::vector<int64_t> present(cols);
    std::vector<std::vector<core::LinearPosition>> at(cols);
    std::vector<Wanted> wanted;
    for (size_t j = 0; j < cols; ++j) {
        for (const core::RankSample& s : groups[j + 1]) present[j] += s.n;
        if (present[j] > 0 && deciles) at[j] = core::linear_positions(present[j], core::decile_points());
        for (const core::LinearPosition& a : at[j])
            for (int64_t r : {a.prev, a.next}) wanted.push_back({static_cast<int64_t>(j) + 1, r});
    }
    select_ranks(side, o, groups, wanted);
    auto value_at = [&](int64_t g, int64_t r) {
        for (const Wanted& w : wanted)
            if (w.group == g && w.rank == r) return w.value;
        return std::numeric_limits<double>::quiet_NaN();
    };
    ColumnSummary out;
    for (size_t j = 0; j < cols; ++j) {
        const auto g = static_cast<int64_t>(j) + 1;
        std::vector<double> e;
        for (const core::LinearPosition& a : at[j])
            e.push_back(core::quantile_between(value_at(g, a.prev), value_at(g, a.next), a.gamma));
        out.psi_edges.append(glue::value_array(core::merged_edges(e)));
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const core::RankSample& s : groups[j + 1])
            if (s.n > 0) {
                lo = std::min(lo, s.values.front());
                hi = std::max(hi, s.values.back());
            }
        out.low.append(lo);
        out.high.append(hi);
        out.present.append(present[j]);
    }
    return out;
}

// The test rows' kept scores (each row's absolute residual and width scale): on the workers
// for a Dask side, else at hand beside the predictions.
struct KeptTest {
    shared::DaskSide side;
    std::vector<double> scores;
    F64Array pred{};
    std::vector<uint8_t> cal;  // which rows calibrate
};
Kept kept_at_hand(const Fit& f, const KeptTest& k) { return kept_in(k.scores, f.base, f.n_test); }

// Coverage and bandwidth on the rows that did not calibrate; the mean width of all rows (what
// the views of a Dask fit read).
void coverage_of(const Fit& f, const KeptTest& kept, double q, py::dict merged) {
    const Totals c = f.memory ? shared::run_on_rows<CoveragePass>({kept_at_hand(f, kept), kept.cal}, f.base)
                              : shared::run_pass<CoveragePass>(kept.side, f.base);
    const auto held = static_cast<double>(c.counts[0]);
    merged["mean_width"] = c.sums[1] / static_cast<double>(f.n_test);
    merged["n_test"] = f.n_test;
    // Too few calibration rows for the level: the interval is the whole line. It covers every
    // row; its width is infinite, not an average of infinities.
    glue::set_attrs(f.self, {{"quantile", py::float_(q)},
                             {"coverage", py::float_(static_cast<double>(c.counts[1]) / held)},
                             {"bandwidth", py::float_(std::isinf(q) ? q : c.sums[0] / held)}});
}

// The per-row results: arrays of the rows at hand, or Dask arrays made when the user asks.
void per_row_results(const Fit& f, const KeptTest& kept) {
    if (f.memory) {
        Intervals r = intervals_of(glue::span_of(kept.pred), kept_at_hand(f, kept).scale, f.base.quantile);
        glue::set_attrs(f.self, {{"calibration_index", glue::index_array(positions_of(kept.cal, 0, false))},
                                 {"holdout_index", glue::index_array(positions_of(kept.cal, 0, true))},
                                 {"prediction", kept.pred},
                                 {"lower", glue::value_array(r.lower)},
                                 {"upper", glue::value_array(r.upper)},
                                 {"uncertainty", glue::value_array(r.width)}});
        return;
    }
    py::list interval = row_columns(f.test, "interval", f.base, f.test_len, 4);
    RowDraw draw = calibration_draw(f.seed, f.n_test, f.share);
    std::vector<int64_t> offsets = offsets_of(f.test_len), cal_len, held_len;
    for (size_t k = 0; k < f.test_len.size(); ++k) {
        int64_t c = 0;
        for (int64_t i = 0; i < f.test_len[k]; ++i) c += draw.takes(offsets[k] + i);
        cal_len.push_back(c);
        held_len.push_back(f.test_len[k] - c);
    }
    auto positions = [&](bool held, const std::vector<int64_t>& lengths) {
        RelOrders r = f.base;
        r.held = held;
        return per_row(f.test, "positions", r, lengths, "int64");
    };
    glue::set_attrs(f.self, {{"calibration_index", positions(false, cal_len)},
                             {"holdout_index", positions(true, held_len)},
                             {"prediction", interval[0]},
                             {"lower", interval[1]},
                             {"upper", interval[2]},
                             {"uncertainty", interval[3]}});
}

void sized(Fit& f);

// The tables as sides, their rows counted, the calibration side sized.
Fit dask_fit_of(const Args& a) {
    Fit f;
    f.self = a.self();
    auto [estimator, alpha, calibration_share, feature_names, random_state] =
        glue::attrs(f.self, "estimator", "alpha", "calibration_share", "feature_names", "random_state");
    f.estimator = estimator;
    f.sets = shared::many_classes(estimator);
    if (f.sets)
        glue::require_task(estimator, "Reliability");
    else
        f.classifier = glue::require_two_class_task(estimator, "Reliability") == Task::Classifier;
    if (f.classifier)
        shared::require_predict_proba(estimator, "Reliability measures its rows by", "", shared::classes_of(estimator));
    f.alpha = glue::as_double(alpha);  // checked at the door of fit
    f.share = glue::as_double(calibration_share);
    shared::refuse_one_table_for_two_sides(a);
    py::object train_x = ordered_x(estimator, a["train_x"]);
    py::object test_x = glue::columns_by_name(a["test_x"], "test_x", train_x, "train_x");
    shared::refuse_text_at_the_door(train_x, "train_x");
    shared::refuse_text_at_the_door(test_x, "test_x");
    f.names = shared::named_matrix(estimator, shared::dask_meta(train_x), feature_names, "train_x").names;
    f.train = shared::dask_side(train_x, a["train_y"], "train_x", "train_y");
    f.test = shared::dask_side(test_x, a["test_y"], "test_x", "test_y");
    if (py::len(f.train.columns) != py::len(f.test.columns))
        throw py::value_error("train_x has " + std::to_string(py::len(f.train.columns)) + " columns but test_x has " +
                              std::to_string(py::len(f.test.columns)));
    if (!f.sets) f.train_len = shared::side_lengths(f.train);  // sets calibrate on test rows alone
    f.test_len = shared::side_lengths(f.test);
    f.n_train = total(f.train_len);
    f.n_test = total(f.test_len);
    f.seed = draw_seed(random_state);
    f.base.most = shared::rank_sample_size();
    sized(f);
    return f;
}

// The calibration side sized (a share of the training rows of a classifier, else of the test
// rows), and the task every pass starts from.
void sized(Fit& f) {
    f.n_cal = static_cast<long>(static_cast<double>(f.classifier ? f.n_train : f.n_test) * f.share);
    if (f.classifier && f.n_cal < 2)
        throw py::value_error("the calibration share of the training rows holds " + std::to_string(f.n_cal) +
                              " rows; at least 2 are needed");
    if (!f.classifier && (f.n_cal < 1 || f.n_cal >= f.n_test))
        throw py::value_error("the conformal calibration needs at least one test row to calibrate on and one to "
                              "check; the test data holds " + std::to_string(f.n_test) + " rows");
    f.base.model = f.estimator;
    f.base.classifier = f.classifier;
    f.base.sets = f.sets;
}


// A Dask fit's per-row results of a classifier, made when the user asks, and what its views
// read of the test rows (`b`, their Brier pass); `t`, the training side's orders.
void calibration_on_dask(const Fit& f, RelOrders t, const Totals& b) {
    py::dict merged;
    merged["mean_width"] = b.sums[2] / static_cast<double>(b.counts[0]);
    merged["n_test"] = b.counts[0];
    py::list probability = row_columns(f.test, "probability", f.base, f.test_len, 3);
    std::vector<int64_t> cal_len;
    for (size_t p = 0; p < f.train_len.size(); ++p) {
        int64_t c = 0;
        for (int64_t i = 0; i < f.train_len[p]; ++i) c += t.draw.takes(t.offsets[p] + i);
        cal_len.push_back(c);
    }
    t.held = false;
    glue::set_attrs(f.self, {{"calibration_index", per_row(f.train, "positions", t, cal_len, "int64")},
                             {"prob", probability[0]},
                             {"prob_calibrated", probability[1]},
                             {"uncertainty", probability[2]},
                             {"_dask_merged", merged}});
}

// A classifier's isotonic calibration, one body for a Dask table and for the table in memory as
// its one partition: fitted here on the calibration rows' distinct probabilities, each weighted
// by its rows; then the test rows' Brier losses.
void fit_calibration(Fit& f) {
    RelOrders t = f.base;
    t.draw = calibration_draw(f.seed, f.n_train, f.share);
    t.offsets = offsets_of(f.train_len);
    py::object np = G("np");
    py::list ps, counts, sums;
    for (py::handle part : f.memory ? glue::list_of({calibration_rows(f.train_rows, t)})
                                    : partials(f.train, "calibration_rows", t)) {
        py::tuple c = py::reinterpret_borrow<py::tuple>(part);
        ps.append(c[0]);
        counts.append(c[1]);
        sums.append(c[2]);
    }
    py::tuple u = np.attr("unique")(np.attr("concatenate")(ps), py::arg("return_inverse") = true);
    const auto k = py::len(u[0]);
    py::object count = np.attr("bincount")(u[1], py::arg("weights") = np.attr("concatenate")(counts), py::arg("minlength") = k);
    py::object sum = np.attr("bincount")(u[1], py::arg("weights") = np.attr("concatenate")(sums), py::arg("minlength") = k);
    py::object iso = G("IsotonicRegression")(py::arg("y_min") = 0.0, py::arg("y_max") = 1.0,
                                             py::arg("out_of_bounds") = "clip");
    iso.attr("fit")(u[0], sum.attr("__truediv__")(count), py::arg("sample_weight") = count);
    f.base.calibrator = iso;
    f.base.offsets = offsets_of(f.test_len);
    std::optional<TestRows> rows;
    if (f.memory) {
        rows.emplace();
        rows->x = f.test_rows.x;
        rows->n = f.n_test;
        rows->y = values_of(rows->arrays, f.test_rows.y);
        classified(*rows, f.base, true);
    }
    const Totals b = rows ? shared::run_on_rows<BrierPass>(*rows, f.base) : shared::run_pass<BrierPass>(f.test, f.base);
    const auto n = static_cast<double>(b.counts[0]);
    glue::set_attrs(f.self, {{"calibrator", iso},
                             {"brier", py::float_(b.sums[0] / n)},
                             {"brier_calibrated", py::float_(b.sums[1] / n)}});
    if (rows) {
        glue::set_attrs(f.self, {{"calibration_index", glue::index_array(positions_of(drawn_flags(t.draw, 0, f.n_train), 0, false))},
                                 {"prob", rows->arrays[1]},
                                 {"prob_calibrated", rows->arrays[2]},
                                 {"uncertainty", glue::value_array(rows->made_u)}});
        return;
    }
    calibration_on_dask(f, t, b);
}

// Prediction sets' coverage and mean size on the rows that did not calibrate; the results of
// a regressor's intervals are not this fit's.
void set_coverage(const Fit& f, const Totals& c) {
    const auto held = static_cast<double>(c.counts[0]);
    glue::set_attrs(f.self, {{"quantile", py::float_(f.base.quantile)},
                             {"coverage", py::float_(static_cast<double>(c.counts[1]) / held)},
                             {"set_size", py::float_(c.sums[0] / held)},
                             {"calibration_rows_needed", py::int_(core::conformal_rows_needed(f.alpha))}});
    for (const char* k : {"prediction", "lower", "upper"})
        if (py::dict(f.self.attr("__dict__")).contains(k)) py::delattr(f.self, k);
}

// The per-row results of prediction sets of k classes as Dask arrays, made when the user asks.
void set_rows(const Fit& f, size_t k) {
    auto row = [&](const char* what, const char* dtype, size_t c = 0) {
        RelOrders r = f.base;
        r.what = what;
        r.klass = static_cast<int64_t>(c);
        return per_row(f.test, "set_row", r, f.test_len, dtype);
    };
    py::list in_set, prob;
    for (size_t c = 0; c < k; ++c) {
        in_set.append(row("in_set", "float64", c).attr("astype")("bool"));
        prob.append(row("prob", "float64", c));
    }
    py::object da = py::module_::import("dask.array"), stack = da.attr("stack");
    // The sets in one pass where their bits fit a word, else one pass per class.
    py::object prediction_set = stack(in_set, py::arg("axis") = 1);
    if (k < 63)
        prediction_set = row("mask", "int64")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::none())]
                             .attr("__rshift__")(da.attr("arange")(k))
                             .attr("__and__")(1)
                             .attr("astype")("bool");
    per_row_results(f, KeptTest());
    glue::set_attrs(f.self, {{"prob", stack(prob, py::arg("axis") = 1)},
                             {"true_class", row("true_class", "int64")},
                             {"prediction_set", prediction_set},
                             {"uncertainty", row("size", "float64")}});
}

// Split-conformal prediction sets: the residuals 1 - p(true class) kept on the workers, the
// quantile of the calibration rows' by exact selection, the other rows' coverage and set size.
void fit_sets(Fit& f, py::handle test_y) {
    py::object self = f.self;
    py::object owner = py::module_::import("types").attr("SimpleNamespace")();
    if (py::object given = glue::attr_or_none(self, "class_labels"); !given.is_none()) owner.attr("class_labels") = given;
    f.base.owner = owner;
    f.base.target = shared::target_text(test_y, glue::attr_or_none(self, "target_name"));
    f.base.offsets = offsets_of(f.test_len);
    f.base.draw = calibration_draw(f.seed, f.n_test, f.share);
    if (f.memory) {
        shared::ClassRows rows =
            shared::class_rows(f.estimator, owner, f.test_rows.x, test_y, "Reliability", f.base.target);
        py::list labels = rows.labels;
        py::object proba = rows.proba;
        std::vector<uint8_t> cal = drawn_flags(f.base.draw, 0, f.n_test);
        f.base.quantile = core::conformal_quantile(
            calibration_scores({{rows.residual.data(), static_cast<size_t>(rows.residual.size())}, {}}, f.base, cal), f.alpha);
        TestRows r;
        r.n = f.n_test;
        with_sets(r, sets_at(std::move(rows), f.base.quantile), cal);
        const Totals c = shared::run_on_rows<SetCoveragePass>(r, f.base);
        py::array_t<bool> in_set({static_cast<py::ssize_t>(r.n), static_cast<py::ssize_t>(r.k)});
        std::copy(r.made_in.begin(), r.made_in.end(), in_set.mutable_data());
        glue::set_attrs(self, {{"classes", labels},
                               {"calibration_index", glue::index_array(positions_of(cal, 0, false))},
                               {"holdout_index", glue::index_array(positions_of(cal, 0, true))},
                               {"prob", proba},
                               {"true_class", glue::index_array(r.made_truth)},
                               {"prediction_set", in_set},
                               {"uncertainty", glue::value_array(r.made_u)}});
        set_coverage(f, c);
        return;
    }
    shared::DaskSide kept = shared::with_kept_scores(f.test, shared::encode_orders(f.base, "set_residual"));
    try {
        f.base.quantile = conformal_quantile(f, scores_only(kept));
    } catch (py::error_already_set&) {
        shared::cancel_kept(kept);
        throw;
    }
    const Totals c = shared::run_pass<SetCoveragePass>(f.test, f.base);
    py::dict merged;
    merged["n_test"] = f.n_test;
    merged["mean_width"] = 0.0;
    py::list labels = shared::class_labels(owner, shared::classes_of(f.estimator));
    set_rows(f, labels.size());
    glue::set_attrs(self, {{"classes", labels}, {"_dask_merged", merged}});
    set_coverage(f, c);
}

// A regressor's split-conformal intervals, one body for a Dask table and for the table in
// memory as its one partition: the residual tree on the drawn training rows, the test rows'
// scores kept, the quantile of the calibration rows' by exact selection, the coverage and the
// width on the others.
void fit_intervals(Fit& f) {
    KeptTest kept;
    // Rows at hand: the model predicts them on its own threads, the tree beside its fit.
    if (f.memory) kept.pred = predictions_of(f.base, f.test_rows.x);
    py::object tree = fit_residual_tree(f, [&] {
        if (f.memory) kept.scores = residual_rows(f.test_rows, f.base, kept.pred);
    });
    f.base.offsets = offsets_of(f.test_len);
    f.base.draw = calibration_draw(f.seed, f.n_test, f.share);
    if (f.memory)
        kept.cal = drawn_flags(f.base.draw, 0, f.n_test);
    else
        kept.side = scores_only(shared::with_kept_scores(f.test, shared::encode_orders(f.base, "residual")));
    py::dict merged;
    try {
        const double q = f.memory ? core::conformal_quantile(
                                        calibration_scores(kept_at_hand(f, kept), f.base, kept.cal), f.alpha)
                                  : conformal_quantile(f, kept.side);
        f.base.quantile = q;
        coverage_of(f, kept, q, merged);
    } catch (py::error_already_set&) {
        if (!f.memory) shared::cancel_kept(kept.side);
        throw;
    }
    per_row_results(f, kept);
    glue::set_attrs(f.self, {{"scale_model", tree},
                             {"calibration_rows_needed", py::int_(core::conformal_rows_needed(f.alpha))}});
    if (f.memory) return;
    glue::set_attrs(f.self, {{"_dask_merged", merged},
                             {"_dask_task", shared::encode_orders(f.base, "fit")},
                             {"task", py::str("Regression")}});
}

}  // namespace

py::object fit_dask(const Args& a) {
    Fit f = dask_fit_of(a);
    if (py::dict(f.self.attr("__dict__")).contains("prediction_set")) py::delattr(f.self, "prediction_set");
    glue::set_attrs(f.self, {{"_dask_test_x", f.test.x},
                             {"_dask_test_y", f.test.y},
                             {"test_x", a["test_x"]},
                             {"test_y", a["test_y"]},
                             {"_made_test", py::none()},
                             {"feature_names", f.names}});
    if (f.sets) {
        fit_sets(f, a["test_y"]);
        glue::set_attrs(f.self,
                        {{"_dask_task", shared::encode_orders(f.base, "fit")}, {"task", py::str("Classification")}});
        return py::none();
    }
    if (f.classifier) {
        fit_calibration(f);
        glue::set_attrs(f.self,
                        {{"_dask_task", shared::encode_orders(f.base, "fit")}, {"task", py::str("Classification")}});
        return py::none();
    }
    fit_intervals(f);
    return py::none();
}

void fit_on_rows(py::handle self, const MemoryTables& t, bool classifier, bool sets) {
    Fit f;
    f.self = py::reinterpret_borrow<py::object>(self);
    auto [estimator, alpha, calibration_share, random_state] =
        glue::attrs(f.self, "estimator", "alpha", "calibration_share", "random_state");
    f.estimator = estimator;
    f.alpha = glue::as_double(alpha);
    f.share = glue::as_double(calibration_share);
    f.seed = draw_seed(random_state);
    f.memory = true;
    f.classifier = classifier && !sets;
    f.sets = sets;
    f.train_rows = {t.train_x, t.train_y, 0};
    f.test_rows = {t.test_x, t.test_y, 0};
    f.n_train = t.train_x.shape(0);
    f.n_test = t.test_x.shape(0);
    f.train_len = {f.n_train};
    f.test_len = {f.n_test};
    sized(f);
    if (sets)
        fit_sets(f, t.test_labels);
    else if (classifier)
        fit_calibration(f);
    else
        fit_intervals(f);
}

namespace {

// ---- the views: one body each, over the test rows' merged partials ----------------------

// The test rows a view reads, with their responses (a set's class is read from them).
shared::DaskSide view_side(py::handle self) {
    return shared::dask_side(self.attr("_dask_test_x"), self.attr("_dask_test_y"), "test_x", "test_y");
}

using Positions = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// The door of the views: the test rows a fit in memory keeps, checked as the view reads them
// (the attributes may have been replaced since the fit), or none where the fit read a Dask
// table, whose partitions each pass reads where they lie.
std::optional<TestRows> kept_rows(py::handle self, Reads need) {
    // A fit that read any Dask table keeps no rows of fit's making (the test tables may be in memory beside it).
    py::object made = glue::attr_or_none(self, "_made_test");
    if (glue::is_dask(glue::attr_or_none(self, "test_x")) || (made.is_none() && glue::has_attr(self, "_made_test")))
        return std::nullopt;
    TestRows r;
    if (need.x) {
        r.x = shared::matrix_2d(self.attr("test_x"), "test_x");
        r.n = r.x.shape(0);
        r.u = values_of(r.arrays, fitted(self.attr("uncertainty"), "uncertainty", r.n));
    }
    if (gives_sets(self) && need.y) {
        F64Array p = glue::as_f64(self.attr("prob"));
        Positions truth = self.attr("true_class").cast<Positions>();
        if (p.ndim() != 2 || p.shape(0) != truth.size() || p.shape(1) < 1)
            throw py::value_error("prob no longer matches the fitted test rows; fit again");
        r.n = p.shape(0);
        r.k = static_cast<size_t>(p.shape(1));
        r.proba = values_of(r.arrays, p);
        r.arrays.push_back(truth);
        r.truth = {truth.data(), static_cast<size_t>(r.n)};
    } else if (gives_sets(self) && need.sets) {
        auto [prediction_set, true_class, holdout_index] =
            glue::attrs(self, "prediction_set", "true_class", "holdout_index");
        py::array_t<bool, py::array::c_style | py::array::forcecast> in_set = prediction_set;
        Positions truth = true_class.cast<Positions>(), held = holdout_index.cast<Positions>();
        if (in_set.ndim() != 2 || in_set.shape(0) != r.n || truth.size() != r.n)
            throw py::value_error("prediction_set no longer matches the fitted test rows; fit again");
        r.k = static_cast<size_t>(in_set.shape(1));
        r.made_held.assign(static_cast<size_t>(r.n), 0);
        for (py::ssize_t h = 0; h < held.size(); ++h) {
            const int64_t i = held.data()[h], c = i >= 0 && i < r.n ? truth.data()[i] : -1;
            if (c < 0 || c >= static_cast<int64_t>(r.k))
                throw py::value_error("holdout_index no longer matches the fitted test rows; fit again");
            r.made_held[static_cast<size_t>(i)] = 1;
        }
        r.arrays.insert(r.arrays.end(), {in_set, truth});
        r.in_set = {reinterpret_cast<const uint8_t*>(in_set.data()), static_cast<size_t>(in_set.size())};
        r.truth = {truth.data(), static_cast<size_t>(r.n)};
        r.held = r.made_held;
    } else if (need.y) {
        r.y = values_of(r.arrays, fitted(self.attr("test_y"), "test_y"));
        r.n = static_cast<int64_t>(r.y.size());
        r.prob = values_of(r.arrays, fitted(self.attr("prob"), "prob", r.n));
        if (need.cal) r.prob_cal = values_of(r.arrays, fitted(self.attr("prob_calibrated"), "prob_calibrated", r.n));
    }
    return r;
}

// A view's pass over the test rows: the kept rows as the one partition, else the Dask table's
// partitions, merged.
template <class P>
Totals over_test(py::handle self, const std::optional<TestRows>& kept, const RelOrders& o) {
    return kept ? shared::run_on_rows<P>(*kept, o) : shared::run_pass<P>(view_side(self), o);
}

// The orders a view's pass starts from: those the fit gave every pass on Dask.
RelOrders view_orders(py::handle self, const std::optional<TestRows>& kept) {
    if (!kept) return fitted_orders(self);
    RelOrders o;
    o.sets = gives_sets(self);
    o.classifier = !o.sets && is_classification(self.attr("task"));
    return o;
}

// The test rows, and their mean uncertainty: of the kept rows, else as the fit merged them.
int64_t test_count(py::handle self, const std::optional<TestRows>& kept) {
    return kept ? kept->n : py::dict(self.attr("_dask_merged"))["n_test"].cast<int64_t>();
}
double mean_uncertainty(py::handle self, const std::optional<TestRows>& kept) {
    return kept ? core::mean(kept->u) : py::dict(self.attr("_dask_merged"))["mean_width"].cast<double>();
}

// What the views read of the test rows' columns on Dask, merged at the first view that needs
// it: the least and largest value and present count of each, and its PSI bins' edges (of
// prediction sets, the deciles among the rows whose set holds at most one class).
py::dict column_summaries(py::handle self) {
    py::dict merged = self.attr("_dask_merged");
    if (merged.contains("present")) return merged;
    RelOrders o = fitted_orders(self);
    shared::DaskSide side = view_side(self);
    ColumnSummary all = column_summary(side, o, !o.sets);
    if (o.sets) {
        o.rest_only = true;
        all.psi_edges = column_summary(side, o, true).psi_edges;
    }
    merged["psi_edges"] = all.psi_edges;
    merged["low"] = all.low;
    merged["high"] = all.high;
    merged["present"] = all.present;
    return merged;
}

// A column of the kept rows named by a feature the table may have lost since the fit.
void require_column(const TestRows& r, size_t j) {
    if (j >= static_cast<size_t>(r.x.shape(1)))
        throw py::value_error("test_x no longer matches the feature names; fit again");
}

// Column j's least and largest present value, and the rows that hold one.
struct Spread {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    int64_t present = 0;
};
Spread column_spread(py::handle self, const std::optional<TestRows>& kept, int64_t j) {
    Spread s;
    const auto at = static_cast<size_t>(j);
    if (!kept) {
        py::dict merged = column_summaries(self);
        return {py::list(merged["low"])[at].cast<double>(), py::list(merged["high"])[at].cast<double>(),
                py::list(merged["present"])[at].cast<int64_t>()};
    }
    require_column(*kept, at);
    const auto cols = kept->x.shape(1);
    for (int64_t i = 0; i < kept->n; ++i) {
        const double v = kept->x.data()[i * cols + j];
        if (std::isnan(v)) continue;
        ++s.present;
        s.lo = std::min(s.lo, v);
        s.hi = std::max(s.hi, v);
    }
    return s;
}

// Each column's PSI bins: the deciles of its present values (of prediction sets, among the rows
// not flagged).
py::list psi_edges(py::handle self, const std::optional<TestRows>& kept, const RelOrders& o, size_t cols) {
    if (!kept) return column_summaries(self)["psi_edges"];
    if (cols > 0) require_column(*kept, cols - 1);
    // The rows read (of prediction sets, those not flagged), then one column at a time gathered.
    std::vector<int64_t> rows;
    for (int64_t i = 0; i < kept->n; ++i)
        if (!o.sets || !(kept->u[static_cast<size_t>(i)] > o.cut)) rows.push_back(i * kept->x.shape(1));
    py::list out;
    std::vector<double> v(rows.size());
    for (size_t j = 0; j < cols; ++j) {
        const double* x = kept->x.data() + j;
        for (size_t i = 0; i < rows.size(); ++i) v[i] = x[rows[i]];
        out.append(glue::value_array(core::decile_edges(v)));
    }
    return out;
}

// sum / count, NaN for no rows.
double mean_or_nan(double sum, int64_t count) {
    return count ? sum / static_cast<double>(count) : std::numeric_limits<double>::quiet_NaN();
}

// Per bin of each key, the merged counts and means.
std::vector<core::BinStats> merged_bins(py::handle self, const std::optional<TestRows>& kept,
                                       const std::vector<double>& edges, const std::vector<std::string>& keys) {
    RelOrders t = view_orders(self, kept);
    t.edges = edges;
    t.keys = keys;
    const size_t nb = edges.size() - 1;
    const Totals m = over_test<BinsPass>(self, kept, t);
    std::vector<core::BinStats> out(keys.size());
    for (size_t k = 0; k < out.size(); ++k)
        for (size_t b = 0; b < nb; ++b) {
            const int64_t c = m.counts[k * nb + b];
            out[k].count.push_back(c);
            out[k].key_mean.push_back(mean_or_nan(m.sums[2 * k * nb + b], c));
            out[k].value_mean.push_back(mean_or_nan(m.sums[(2 * k + 1) * nb + b], c));
        }
    return out;
}

const char* uncertainty_label(py::handle self) {
    if (gives_sets(self)) return "Set Size";
    return is_classification(self.attr("task")) ? "Uncertainty" : "Interval Width";
}

py::dict psi_result(py::handle self, const py::list& names, const std::vector<double>& psi, double ratio,
                    int64_t flagged, int64_t n) {
    const bool sets = gives_sets(self);
    const int64_t single = n - flagged;
    py::list shown;
    std::vector<double> values;
    if (!psi.empty()) {
        std::vector<int64_t> order = core::flipped_stable_argsort(psi);
        order.resize(std::min<size_t>(order.size(), 10));
        for (int64_t k : order) {
            shown.append(names[static_cast<size_t>(k)]);
            values.push_back(core::numpy_round(psi[static_cast<size_t>(k)], 4));
        }
    }
    py::dict out;
    out["title"] = py::str(sets ? "Distribution Shift: Several-Class vs One-Class Prediction Sets"
                                : "Distribution Shift: Unreliable vs All Samples");
    out["x"] = shown;
    out["y"] = glue::value_array(values);
    out["threshold_ratio"] = ratio;
    out["n_flagged"] = flagged;
    out["n_samples"] = n;
    out["uncertainty_name"] = uncertainty_label(self);
    if (sets) {
        out["n_single"] = single;
        if (flagged == 0 || single == 0)
            out["note"] = "All " + std::to_string(n) + " test rows have a prediction set of " +
                          (flagged == 0 ? "at most one class" : "several classes") +
                          ", so there are no two groups of rows to compare.";
    }
    return out;
}

py::dict marginal_result(py::handle self, py::handle name, py::handle edges, const core::BinStats& s, double ratio,
                         int64_t n_missing) {
    const bool sets = gives_sets(self);
    py::dict out;
    out["title"] = py::str(sets ? "Prediction Sets along {}" : "Unreliable Samples along {}").format(name);
    out["feature_name"] = name;
    out["bin_edges"] = edges;
    out["count"] = glue::index_array(s.count);
    out["flagged"] = glue::index_array(s.flagged);
    out[sets ? "mean_set_size" : "mean_uncertainty"] = glue::value_array(s.value_mean);
    out["uncertainty_name"] = uncertainty_label(self);
    if (sets) out["flagged_name"] = "Several Classes";
    out["threshold_ratio"] = ratio;
    // The test rows missing the feature, in no bin: the figure says how many it leaves out.
    out["n_missing"] = n_missing;
    return out;
}

}  // namespace

py::object diagnose_marginal(const Args& a) {
    py::object self = a.self();
    py::object name = a["feature_name"];
    std::optional<TestRows> kept = kept_rows(self, {.x = true, .sets = true});
    const int64_t n = test_count(self, kept);
    const int64_t bins = glue::checked_bins(a["bins"], n);
    const double ratio = glue::number(a["threshold_ratio"], "threshold_ratio");
    py::list names = self.attr("feature_names");
    const int64_t j = glue::feature_position(names, name, "feature_name");
    require_bounded(self);
    // The bins span the present values; a row missing the feature (NaN) falls in no bin.
    const Spread spread = column_spread(self, kept, j);
    if (spread.present > 0 && (std::isinf(spread.lo) || std::isinf(spread.hi)))
        throw py::value_error("feature " + glue::repr_text(name) + " holds infinite values");
    if (spread.present == 0)
        throw py::value_error("feature " + glue::repr_text(name) + " is missing in every test row; there is nothing to bin");
    // numpy's edges over the present values read only their least and largest.
    py::object edges =
        G("np").attr("histogram_bin_edges")(glue::value_array(std::vector<double>{spread.lo, spread.hi}), bins);
    RelOrders t = view_orders(self, kept);
    t.edges = edges.cast<std::vector<double>>();
    t.column = j;
    t.cut = t.sets ? 1.0 : ratio * mean_uncertainty(self, kept);
    const Totals m = over_test<MarginalPass>(self, kept, t);
    const auto nb = static_cast<size_t>(bins);
    auto counts = [&](size_t k) { return std::vector<int64_t>(m.counts.begin() + k * nb, m.counts.begin() + (k + 1) * nb); };
    core::BinStats s, held;
    s.count = counts(0);
    s.flagged = counts(1);
    held.count = counts(2);
    const std::vector<int64_t> covered = counts(3);
    for (size_t b = 0; b < nb; ++b) {
        s.value_mean.push_back(mean_or_nan(m.sums[b], s.count[b]));
        held.value_mean.push_back(mean_or_nan(static_cast<double>(covered[b]), held.count[b]));
    }
    py::dict out = marginal_result(self, name, edges, s, ratio, n - spread.present);
    if (!t.sets) return out;
    // Coverage per bin on the rows that did not calibrate, as the overall coverage, beside the
    // set size, before the names.
    out["coverage"] = glue::value_array(held.value_mean);
    out["coverage_count"] = glue::index_array(held.count);
    for (const char* k : {"uncertainty_name", "flagged_name", "threshold_ratio", "n_missing"}) out[k] = out.attr("pop")(k);
    return out;
}

py::object diagnose_psi(const Args& a) {
    py::object self = a.self();
    const double ratio = glue::number(a["threshold_ratio"], "threshold_ratio");
    require_bounded(self);
    std::optional<TestRows> kept = kept_rows(self, {.x = true});
    RelOrders t = view_orders(self, kept);
    const bool sets = t.sets;
    // Sets: the rows whose set holds several classes against those whose set holds one (or none).
    t.cut = sets ? 1.0 : ratio * mean_uncertainty(self, kept);
    py::list names = self.attr("feature_names");
    py::list edges = psi_edges(self, kept, t, names.size());
    t.psi_edges = edges;
    const size_t cols = py::len(edges);
    const Totals m = over_test<PsiPass>(self, kept, t);
    const int64_t flagged = m.counts[0], n = test_count(self, kept);
    std::vector<double> psi;
    if (flagged > 0 && (!sets || flagged < n))
        for (size_t j = 0, at = 1; j < cols; ++j) {
            F64Array e = glue::as_f64(edges[j]);
            const size_t nb = e.size() > 1 ? static_cast<size_t>(e.size() - 1) : 1;
            psi.push_back(core::psi_from_counts(glue::span_of(e), {m.counts.data() + at, nb},
                                                {m.counts.data() + at + nb, nb}));
            at += 2 * nb;
        }
    return psi_result(self, names, psi, ratio, flagged, n);
}

py::object diagnose_perf(const Args& a) {
    py::object self = a.self();
    require_classifier(self, "diagnose_perf");
    std::optional<TestRows> kept = kept_rows(self, {.y = true});
    const int64_t bins = glue::checked_bins(a["bins"], test_count(self, kept));
    // The confidence is the probability of the predicted class: at least 1 / classes.
    const double lowest = gives_sets(self) ? 1.0 / static_cast<double>(py::len(self.attr("classes"))) : 0.5;
    std::vector<double> edges = core::numpy_linspace(lowest, 1.0, static_cast<size_t>(bins) + 1);
    const core::BinStats s = merged_bins(self, kept, edges, {"confidence"})[0];
    py::dict out;
    out["title"] = "Accuracy per Confidence Bin";
    out["bin_edges"] = glue::value_array(edges);
    out["confidence"] = glue::value_array(s.key_mean);
    out["accuracy"] = glue::value_array(s.value_mean);
    out["count"] = glue::index_array(s.count);
    return out;
}

py::object diagnose_calibration(const Args& a) {
    py::object self = a.self();
    require_classifier(self, "diagnose_calibration");
    if (gives_sets(self))
        throw py::value_error("diagnose_calibration draws the share of the positive class of a model of two classes; "
                              "this model has the " + std::to_string(py::len(self.attr("classes"))) + " classes " +
                              glue::classes_text(self.attr("classes")) +
                              ", whose reliability is told by its prediction sets (diagnose_result, "
                              "diagnose_marginal, diagnose_psi)");
    std::optional<TestRows> kept = kept_rows(self, {.y = true, .cal = true});
    const std::vector<double> edges = core::numpy_linspace(0.0, 1.0, 11);
    const std::vector<core::BinStats> s = merged_bins(self, kept, edges, {"prob", "prob_calibrated"});
    py::dict out;
    out["title"] = "Calibration Curve";
    out["bin_edges"] = glue::value_array(edges);
    out["prob_pred"] = glue::value_array(s[0].key_mean);
    out["prob_true"] = glue::value_array(s[0].value_mean);
    out["count"] = glue::index_array(s[0].count);
    out["prob_pred_calibrated"] = glue::value_array(s[1].key_mean);
    out["prob_true_calibrated"] = glue::value_array(s[1].value_mean);
    out["brier"] = self.attr("brier");
    out["brier_calibrated"] = self.attr("brier_calibrated");
    return out;
}

void register_dask_steps(py::module_& m) {
    auto step = [](const char* name, Step fn) { return shared::per_row_step<RelOrders>(name, fn); };
    shared::register_dask_partition(
        m,
        {step("sample", sample_step), step("residual", residual_step), step("summary", summary_step),
         step("window", window_step), step("interval", interval_step), step("positions", positions_step),
         step("calibration_rows", calibration_rows_step), step("probability", probability_step),
         step("set_residual", set_residual_step), step("set_row", set_row_step), shared::pass_step<CoveragePass>(),
         shared::pass_step<MarginalPass>(), shared::pass_step<PsiPass>(), shared::pass_step<BrierPass>(),
         shared::pass_step<BinsPass>(), shared::pass_step<SetCoveragePass>()},
        {shared::pass_merge<CoveragePass>(), shared::pass_merge<MarginalPass>(), shared::pass_merge<PsiPass>(),
         shared::pass_merge<BrierPass>(), shared::pass_merge<BinsPass>(), shared::pass_merge<SetCoveragePass>()});
}

}  // namespace orvex::reliability
