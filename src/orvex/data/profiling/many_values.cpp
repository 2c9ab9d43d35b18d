// Columns of a Dask frame with more distinct values than a pass counts one by one: their
// profile from merged partials. Each partition hands its present values' moments, range and
// a rank sample; the order statistics are then selected exactly (one look at the values
// between the samples' bounds), and one more pass counts the histograms' bins and sums the
// density at its points. The engine counts the distinct values and the most frequent ones.
// Dates, periods and durations are read twice over: their int64 ticks give the order
// statistics and pandas' mean and spread (its float64 sums of the ticks, part by part), their
// days the histogram.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "describer.hpp"
#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/kde.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/stats.hpp"
#include "shared/pass_runner.hpp"
#include "shared/rank_search.hpp"

namespace orvex::profiling::describing {

// A many-valued column's histogram plan as the bins pass is told it: the edges of each
// histogram read, the density's points and its bandwidth.
struct BinsOrder {
    std::vector<std::vector<double>> edges;
    std::vector<double> points;
    double bandwidth = 0.0;
};

}  // namespace orvex::profiling::describing

namespace orvex::shared {

template <>
struct OrderValue<profiling::describing::BinsOrder> {
    static py::object to(const profiling::describing::BinsOrder& b) {
        return py::make_tuple(b.edges, b.points, b.bandwidth);
    }
    static profiling::describing::BinsOrder from(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        return {t[0].cast<std::vector<std::vector<double>>>(), t[1].cast<std::vector<double>>(), t[2].cast<double>()};
    }
};

}  // namespace orvex::shared

namespace orvex::profiling {

namespace describing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a partition of the many-valued columns' passes is told: their positions, whether the
// frame misses a value there and whether they hold time; the rows before each partition and in
// all where the means of time are summed; the spread pass, the rows of each rank sample; the
// window pass, the windows (column, lo, hi) on numbers and on ticks; the bins pass, each
// column's plan and, per time column, the mean its squares are taken about (NaN: none).
struct SpreadOrders : shared::ModelOrders {
    std::vector<std::int64_t> cols;
    std::vector<bool> missing, times;
    std::vector<std::int64_t> from;
    std::int64_t all_rows = 0;
    std::int64_t most = 0;
    std::vector<std::tuple<std::int64_t, double, double>> targets;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> tick_targets;
    std::vector<BinsOrder> plans;
    std::vector<double> avg;
    template <class F>
    void fields(F&& f) {
        f("cols", cols);
        f("missing", missing);
        f("times", times);
        f("from", from);
        f("all_rows", all_rows);
        f("most", most);
        f("targets", targets);
        f("tick_targets", tick_targets);
        f("plans", plans);
        f("avg", avg);
    }
    bool time(std::size_t j) const { return j < times.size() && times[j]; }
    // The partition's rows before it, or -1 where no sums are asked.
    std::int64_t start(std::int64_t part) const {
        return from.empty() ? -1 : from.at(static_cast<std::size_t>(part));
    }
};

// Each of the orders' columns of a partition, nullable kinds plain as the whole frame reads
// them, handed to each(j, column) in order.
template <class Each>
void each_column(const shared::Partition& p, const SpreadOrders& o, Each&& each) {
    py::object frame = plain_frame(p.x.attr("iloc")[py::make_tuple(glue::full_slice(), py::cast(o.cols))], &o.missing);
    py::object iloc = frame.attr("iloc");
    for (std::size_t j = 0; j < o.cols.size(); ++j) each(j, glue::column_at(iloc, static_cast<py::ssize_t>(j)));
}

// A column's present values as float64 (infinities kept), in row order.
std::vector<double> present_floats(py::object col) {
    const glue::F64Array a = glue::as_f64(glue::nullable_values(col, py::str("float64")));
    std::vector<double> out;
    for (double v : glue::span_of(a))
        if (!std::isnan(v)) out.push_back(v);
    return out;
}
std::vector<double> finite_of(const std::vector<double>& v) {
    std::vector<double> out;
    for (double x : v)
        if (std::isfinite(x)) out.push_back(x);
    return out;
}

// A time column of a partition: its days (NaN where missing) as a Series, its ticks in the
// values' unit (dates in a zone by their UTC ones; NaT the least int64) and the values' dtype.
struct TimeColumn {
    py::object days, dtype;
    std::vector<int64_t> ticks;
    std::vector<int64_t> present() const {
        std::vector<int64_t> out;
        for (int64_t t : ticks)
            if (t != kNaT) out.push_back(t);
        return out;
    }
    // The ticks as float64, NaT as 0, as pandas sums them.
    std::vector<double> summed() const {
        std::vector<double> out;
        for (int64_t t : ticks) out.push_back(t == kNaT ? 0.0 : static_cast<double>(t));
        return out;
    }
    static constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
};
TimeColumn time_column(py::object col) {
    const TimeDays t = time_days(col);
    if (t.kind == TimeKind::none) throw py::value_error("data: column holds no dates, periods or durations");
    const I64Array ticks(t.values.attr("array").attr("asi8"));
    return {G("pd").attr("Series")(t.days), t.values.attr("dtype"), {ticks.data(), ticks.data() + ticks.size()}};
}

// The unit of a dtype of dates (in a zone or not) or durations: "s", "ms", "us" or "ns".
std::string unit_of(py::object dtype) {
    if (py::isinstance<py::dtype>(dtype)) return py::str(G("np").attr("datetime_data")(dtype)[py::int_(0)]);
    return py::str(dtype.attr("unit"));
}

// Ticks as a Series of the dtype the partitions read them in (dates in a zone from UTC ticks).
py::object ticks_as_values(const std::vector<int64_t>& ticks, py::object dtype) {
    py::object pd = G("pd"), a = glue::index_array(ticks);
    if (py::isinstance<py::dtype>(dtype)) return pd.attr("Series")(a.attr("view")(dtype));
    py::object utc = pd.attr("Series")(a.attr("view")(py::str("M8[" + unit_of(dtype) + "]"))).attr("dt").attr("tz_localize")("UTC");
    return utc.attr("dt").attr("tz_convert")(dtype.attr("tz"));
}

// How days turn back into times of that dtype.
TimeDays time_of(py::object dtype) {
    TimeDays t;
    t.kind = glue::eq(dtype.attr("kind"), "m") ? TimeKind::durations : TimeKind::dates;
    t.tz = glue::attr_or_none(dtype, "tz");
    return t;
}

py::object least(py::object a, py::object b, int op) {
    if (a.is_none()) return b;
    return glue::truth(glue::rich_compare(b, a, op)) ? b : a;
}

py::tuple buffered_codec(const core::BufferedParts& p) {
    py::list buffers;
    for (const auto& [b, part] : p.buffers) buffers.append(py::make_tuple(b, pairwise_codec(part)));
    return py::make_tuple(p.n, p.buffer, buffers);
}
core::BufferedParts buffered_of(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    core::BufferedParts p{t[0].cast<int64_t>(), t[1].cast<int64_t>(), {}};
    for (py::handle b : t[2]) p.buffers[py::reinterpret_borrow<py::tuple>(b)[0].cast<int64_t>()] = pairwise64_of(b[py::int_(1)]);
    return p;
}

// A time column's ticks summed up: the values' dtype, the rank samples of the present ticks,
// and pandas' two float64 sums of the ticks (its mean's, cast in buffers, and its spread's).
struct TimeSpread {
    py::object dtype = py::none();
    std::vector<core::TickSample> samples;
    core::BufferedParts sum;
    core::PairwiseParts64 total;

    void merge(const TimeSpread& part) {
        if (dtype.is_none()) dtype = part.dtype;
        samples.insert(samples.end(), part.samples.begin(), part.samples.end());
        core::merge_buffered(sum, part.sum);
        core::merge_pairwise(total, part.total);
    }
    py::tuple encode() const {
        py::list s;
        for (const core::TickSample& r : samples) s.append(shared::sample_codec(r));
        return py::make_tuple(dtype, s, buffered_codec(sum), pairwise_codec(total));
    }
    static TimeSpread decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        TimeSpread c{t[0], {}, buffered_of(t[2]), pairwise64_of(t[3])};
        for (py::handle r : t[1]) c.samples.push_back(shared::tick_sample_of(r));
        return c;
    }
};

// A column's moments and the rank samples of its present values (of a time column: its days'
// moments, and its ticks apart).
struct ColumnSpread {
    ColumnMoments moments;
    std::vector<core::RankSample> samples;
    TimeSpread time;

    void merge(const ColumnSpread& part) {
        moments.merge(part.moments);
        samples.insert(samples.end(), part.samples.begin(), part.samples.end());
        time.merge(part.time);
    }
    py::tuple encode() const {
        py::list s;
        for (const core::RankSample& r : samples) s.append(shared::sample_codec(r));
        return py::make_tuple(moments.encode(), s, time.encode());
    }
    static ColumnSpread decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        ColumnSpread c{ColumnMoments::decode(t[0]), {}, TimeSpread::decode(t[2])};
        for (py::handle r : t[1]) c.samples.push_back(shared::sample_of(r));
        return c;
    }
};

// Each column's present values summed up and, where the orders ask for `most` > 0, a rank
// sample of them drawn (of a time column, of its ticks). Its rows are columns as the whole
// frame reads them (a time column as its days); a table in memory hands its column as it is
// (shared::run_on_rows).
struct SpreadPass {
    using Orders = SpreadOrders;
    using Partial = std::vector<ColumnSpread>;
    using Rows = std::vector<py::object>;
    static constexpr const char* name = "spread";
    static Partial on_rows(const Rows& columns, const Orders& o) {
        Partial out;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            ColumnSpread c{ColumnMoments::of(columns[j]), {}, {}};
            if (o.most > 0 && !o.time(j)) c.samples.push_back(core::rank_sample(present_floats(columns[j]), o.most));
            out.push_back(std::move(c));
        }
        return out;
    }
    static Partial step(const shared::Partition& p, const Orders& o) {
        Rows columns;
        std::vector<TimeSpread> times;
        each_column(p, o, [&](std::size_t j, py::object col) {
            TimeSpread t;
            if (o.time(j)) {
                const TimeColumn c = time_column(col);
                col = c.days;
                t.dtype = c.dtype;
                t.samples.push_back(core::rank_sample(c.present(), o.most));
                if (const int64_t from = o.start(p.number); from >= 0) {
                    const std::vector<double> summed = c.summed();
                    t.sum = core::buffered_parts(summed, from, o.all_rows);
                    t.total = core::pairwise_parts(summed, from, o.all_rows);
                }
            }
            columns.push_back(col);
            times.push_back(std::move(t));
        });
        Partial out = on_rows(columns, o);
        for (std::size_t j = 0; j < out.size(); ++j) out[j].time = std::move(times[j]);
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        if (into.size() < part.size()) into.resize(part.size());
        for (std::size_t j = 0; j < part.size(); ++j) into[j].merge(part[j]);
    }
    static py::object encode(const Partial& v) {
        py::list out;
        for (const ColumnSpread& c : v) out.append(c.encode());
        return out;
    }
    static Partial decode(py::handle h) {
        Partial out;
        for (py::handle c : h) out.push_back(ColumnSpread::decode(c));
        return out;
    }
};

// The windows on the orders' targets, on numbers and on ticks.
struct WindowPass {
    using Orders = SpreadOrders;
    struct Partial {
        std::vector<core::RankWindow> windows;
        std::vector<core::TickWindow> ticks;
    };
    static constexpr const char* name = "spread_window";
    static Partial step(const shared::Partition& p, const Orders& o) {
        std::vector<std::vector<double>> values;
        std::vector<std::vector<int64_t>> ticks;
        each_column(p, o, [&](std::size_t j, py::object col) {
            values.push_back(o.time(j) ? std::vector<double>{} : present_floats(col));
            ticks.push_back(o.time(j) && !o.tick_targets.empty() ? time_column(col).present() : std::vector<int64_t>{});
        });
        Partial out;
        for (const auto& [col, lo, hi] : o.targets)
            out.windows.push_back(core::rank_window(values.at(static_cast<std::size_t>(col)), lo, hi));
        for (const auto& [col, lo, hi] : o.tick_targets)
            out.ticks.push_back(core::rank_window(ticks.at(static_cast<std::size_t>(col)), lo, hi));
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        for (std::size_t t = 0; t < into.windows.size() && t < part.windows.size(); ++t)
            shared::merge_window(into.windows[t], part.windows[t]);
        for (std::size_t t = 0; t < into.ticks.size() && t < part.ticks.size(); ++t)
            shared::merge_window(into.ticks[t], part.ticks[t]);
    }
    static py::object encode(const Partial& v) {
        py::list windows, ticks;
        for (const core::RankWindow& w : v.windows) windows.append(shared::window_codec(w));
        for (const core::TickWindow& w : v.ticks) ticks.append(shared::window_codec(w));
        return py::make_tuple(windows, ticks);
    }
    static Partial decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        Partial out;
        for (py::handle w : t[0]) out.windows.push_back(shared::window_of(w));
        for (py::handle w : t[1]) out.ticks.push_back(shared::tick_window_of(w));
        return out;
    }
};

// Per column: its finite values' counts on each of the plan's edges, and its density at the
// plan's points times the part's finite count (zeros where it holds none); of a time column,
// over its days, and the part of pandas' float64 sum of its ticks' squares about the mean.
struct BinsPass {
    using Orders = SpreadOrders;
    struct Column {
        std::vector<std::vector<int64_t>> counts;
        std::vector<double> dens;
        core::PairwiseParts64 squares;
    };
    using Partial = std::vector<Column>;
    static constexpr const char* name = "spread_bins";
    static Partial step(const shared::Partition& p, const Orders& o) {
        Partial out;
        each_column(p, o, [&](std::size_t j, py::object col) {
            Column c;
            if (o.time(j)) {
                const TimeColumn t = time_column(col);
                col = t.days;
                const double avg = j < o.avg.size() ? o.avg[j] : kNaN;
                if (const int64_t from = o.start(p.number); from >= 0 && !std::isnan(avg)) {
                    std::vector<double> squares;
                    for (int64_t tick : t.ticks) {
                        const double d = avg - static_cast<double>(tick);
                        squares.push_back(tick == TimeColumn::kNaT ? 0.0 : d * d);
                    }
                    c.squares = core::pairwise_parts(squares, from, o.all_rows);
                }
            }
            const std::vector<double> v = finite_of(present_floats(col));
            const BinsOrder& plan = o.plans.at(j);
            for (const std::vector<double>& edges : plan.edges) c.counts.push_back(core::histogram_counts(v, edges));
            c.dens.assign(plan.points.size(), 0.0);
            if (!v.empty() && plan.bandwidth > 0 && std::isfinite(plan.bandwidth) && !c.dens.empty()) {
                core::GaussianKde kde(v, plan.bandwidth);
                kde.set_threads(1);
                c.dens = kde.evaluate(plan.points);
                for (double& d : c.dens) d *= static_cast<double>(v.size());
            }
            out.push_back(std::move(c));
        });
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        for (std::size_t j = 0; j < into.size() && j < part.size(); ++j) {
            for (std::size_t e = 0; e < into[j].counts.size(); ++e)
                for (std::size_t i = 0; i < into[j].counts[e].size(); ++i) into[j].counts[e][i] += part[j].counts[e].at(i);
            for (std::size_t i = 0; i < into[j].dens.size(); ++i) into[j].dens[i] += part[j].dens.at(i);
            core::merge_pairwise(into[j].squares, part[j].squares);
        }
    }
    static py::object encode(const Partial& v) {
        py::list out;
        for (const Column& c : v) out.append(py::make_tuple(c.counts, c.dens, pairwise_codec(c.squares)));
        return out;
    }
    static Partial decode(py::handle h) {
        Partial out;
        for (py::handle c : h) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(c);
            out.push_back({t[0].cast<std::vector<std::vector<int64_t>>>(), t[1].cast<std::vector<double>>(), pairwise64_of(t[2])});
        }
        return out;
    }
};

// The histogram data's requests (bins, density points) recorded on a first run, answered
// from one pass on the second.
struct BinsPlan {
    std::vector<int64_t> bins;
    std::vector<double> points;
    std::map<int64_t, std::vector<int64_t>> counts;
    std::vector<double> dens;
    bool ready = false;
};

}  // namespace

ColumnMoments ColumnMoments::of(py::object col) {
    ColumnMoments c;
    core::Moments& m = c.m;
    const char k = kind_of(col);
    py::object finite = col;
    m.present = static_cast<int64_t>(py::len(col));
    std::vector<double> kept;  // a float32 or float16 column's finite values
    py::object dtype = col.attr("dtype");
    const bool narrow = k == 'f' && py::isinstance<py::dtype>(dtype) && py::reinterpret_borrow<py::dtype>(dtype).itemsize() <= 4;
    if (k == 'f') {
        const glue::F64Array a = glue::as_f64(col);
        for (double v : glue::span_of(a)) {
            if (std::isnan(v)) {
                --m.present;
            } else if (std::isinf(v)) {
                ++(v > 0 ? m.pos : m.neg);
            } else {
                m.lo = std::min(m.lo, v);
                m.hi = std::max(m.hi, v);
                if (narrow) kept.push_back(v);
            }
        }
        if (m.pos || m.neg) finite = col[G("np").attr("isfinite")(col)];
    }
    // numpy's np.min and np.mean of a Series are pandas' own reductions, which skip missing values.
    c.min = col.attr("min")();
    c.max = col.attr("max")();
    if ((k == 'i' || k == 'u') && m.present > 0) {
        m.lo = py::float_(c.min).cast<double>();
        m.hi = py::float_(c.max).cast<double>();
    }
    if (m.finite() > 0)
        // Infinities of both signs have no mean: NaN says it, numpy's warning would repeat it.
        glue::ignoring_warning("invalid value encountered in", [&] {
            py::object mean = finite.attr("mean")();
            py::object sd = finite.attr("std")(py::arg("ddof") = 0);
            m.mean = py::float_(mean).cast<double>();
            m.sd = py::float_(sd).cast<double>();
            if (py::isinstance(mean, G("np").attr("floating"))) c.kind = py::type::of(mean);
            if (narrow || c.float32()) {
                // pandas' figures shown (a float16 column's spread is a float16 value shown as its mean's
                // type); float64 ones merged, as narrow ones lose digits.
                c.spread_type = narrow ? dtype.attr("type") : c.kind;
                c.shown_mean = mean;
                c.shown_std = c.float32() ? sd : c.as_kind(m.sd);
                const auto n = static_cast<double>(kept.size());
                m.mean = core::pairwise_sum(kept) / n;
                for (double& v : kept) v = (v - m.mean) * (v - m.mean);
                m.sd = std::sqrt(core::pairwise_sum(kept) / n);
            }
        });
    return c;
}

void ColumnMoments::merge(const ColumnMoments& part) {
    if (kind.is_none()) kind = part.kind;
    if (spread_type.is_none()) spread_type = part.spread_type;
    if (m.present == 0) {
        min = part.min;
        max = part.max;
        shown_mean = part.shown_mean;
        shown_std = part.shown_std;
    } else if (part.m.present > 0) {
        min = least(min, part.min, Py_LT);
        max = least(max, part.max, Py_GT);
        shown_mean = shown_std = py::none();
    }
    core::merge_moments(m, part.m);
}

py::tuple ColumnMoments::encode() const {
    return py::make_tuple(m.present, m.pos, m.neg, m.mean, m.sd, m.lo, m.hi, min, max, kind, shown_mean, shown_std,
                          spread_type);
}

ColumnMoments ColumnMoments::decode(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    ColumnMoments c;
    c.m = {t[0].cast<int64_t>(), t[1].cast<int64_t>(), t[2].cast<int64_t>(), t[3].cast<double>(),
           t[4].cast<double>(), t[5].cast<double>(), t[6].cast<double>()};
    c.min = t[7];
    c.max = t[8];
    c.kind = t[9];
    c.shown_mean = t[10];
    c.shown_std = t[11];
    c.spread_type = t[12];
    return c;
}

py::object ColumnMoments::min_value() const { return min.is_none() ? py::object(py::float_(kNaN)) : min; }
py::object ColumnMoments::max_value() const { return max.is_none() ? py::object(py::float_(kNaN)) : max; }
// numpy float64s, as numpy's own mean and spread are.
py::object ColumnMoments::mean_value() const {
    if (m.pos == 0 && m.neg == 0 && m.present > 0) {
        if (!shown_mean.is_none()) return shown_mean;
        // pandas' float32 mean: numpy's float32 sum (a missing value 0) over the count in float32.
        if (sum32 && float32()) return kind(*sum32 / static_cast<float>(m.present));
    }
    return as_kind(core::mean_of(m));
}
py::object ColumnMoments::std_value() const {
    if (m.pos == 0 && m.neg == 0 && !shown_std.is_none()) return shown_std;
    const double sd = core::std_of(m);
    if (spread_type.is_none() || std::isnan(sd)) return as_kind(sd);
    // pandas' spread of narrow floats: the variance in float64 about the sum over the count held in
    // the column's type (which rounds a count float16 cannot hold), rounded to that type, its root
    // taken there.
    const double n = static_cast<double>(m.present);
    double var = sd * sd, count = n;
    py::object np = G("np"), root;
    glue::ignoring_warning("overflow encountered", [&] {
        count = spread_type(n).cast<double>();
        if (count != n) {
            const double shift = m.mean * (1 - n / count);
            var = n * (var + shift * shift) / count;
        }
        root = np.attr("sqrt")(spread_type(var));
    });
    return as_kind(root.cast<double>());
}
bool ColumnMoments::float32() const { return kind.is(G("np").attr("float32")); }
py::object ColumnMoments::as_kind(double v) const {
    return kind.is_none() ? py::object(glue::value_array(std::vector<double>{v})[py::int_(0)]) : kind(v);
}

ColumnMoments memory_moments(py::object col) {
    return shared::run_on_rows<SpreadPass>({col}, SpreadOrders{}).at(0).moments;
}

namespace {

// The passes over the many-valued numeric columns, and what they merged.
struct Spreads {
    const shared::DaskSide& side;
    const std::vector<bool>& missing;
    SpreadOrders orders;
    std::vector<ColumnSpread> m;
    std::vector<shared::RankWanted> wanted;
    std::vector<shared::TickWanted> tick_wanted;
    std::vector<BinsPlan> plans;
    std::vector<RowSummary> summaries;
    std::vector<double> bandwidth;
    std::map<std::size_t, py::object> spreads_of_time;

    Spreads(const shared::DaskSide& s, const ManyColumns& c, const std::vector<int64_t>& lengths)
        : side(s), missing(c.missing), m(c.cols.size()), plans(c.cols.size()), summaries(c.cols.size()),
          bandwidth(c.cols.size(), 0.0) {
        orders.cols.assign(c.cols.begin(), c.cols.end());
        orders.missing = missing;
        orders.times = c.times;
        for (int64_t l : lengths) orders.from.push_back(orders.all_rows), orders.all_rows += l;
    }
    std::size_t size() const { return m.size(); }

    // Moments, range and rank samples.
    void moments() {
        orders.most = shared::rank_sample_size();
        const SpreadPass::Partial got = shared::run_pass<SpreadPass>(side, orders);
        for (std::size_t j = 0; j < size(); ++j) m[j] = got.at(j);
    }

    // The ranks wanted, selected exactly: the median and quartiles of all values (none where
    // any is missing) and the quartiles of the finite ones (the notebook form's bin width); of a
    // time column, the median and quartiles of its present ticks. One window pass serves both.
    void select() {
        std::vector<std::vector<core::RankSample>> groups;
        std::vector<std::vector<core::TickSample>> tick_groups;
        for (std::size_t j = 0; j < size(); ++j) {
            const core::Moments& x = m[j].moments.m;
            groups.push_back(m[j].samples);
            tick_groups.push_back(m[j].time.samples);
            const auto g = static_cast<int64_t>(j);
            auto want = [&](auto& into, int64_t n, int64_t offset) {
                for (double q : {0.25, 0.5, 0.75}) {
                    const core::QuantileAt at = core::quantile_at(n, q);
                    into.push_back({g, at.prev + offset});
                    into.push_back({g, at.next + offset});
                }
            };
            if (orders.time(j)) {
                if (x.present == 0) continue;
                want(tick_wanted, x.present, 0);
                tick_wanted.push_back({g, (x.present - 1) / 2});
                tick_wanted.push_back({g, x.present / 2});
                continue;
            }
            if (!missing[j] && x.present > 0) {
                want(wanted, x.present, 0);
                wanted.push_back({g, (x.present - 1) / 2});
                wanted.push_back({g, x.present / 2});
            }
            if (x.finite() > 0) want(wanted, x.finite(), x.neg);
        }
        const shared::OpenRanks<double> open = shared::open_ranks(groups, wanted);
        const shared::OpenRanks<int64_t> open_ticks = shared::open_ranks(tick_groups, tick_wanted);
        if (!open.empty() || !open_ticks.empty()) {
            orders.targets = open.targets.cast<std::vector<std::tuple<std::int64_t, double, double>>>();
            orders.tick_targets = open_ticks.targets.cast<std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>>();
            // the windows merged, as one part's
            const py::tuple got = WindowPass::encode(shared::run_pass<WindowPass>(side, orders));
            shared::settle_ranks(open, glue::list_of({got[0]}), wanted);
            shared::settle_ranks(open_ticks, glue::list_of({got[1]}), tick_wanted);
        }
        // A time column's histogram reads its days at those ranks: the days of the ticks there,
        // as days keep the ticks' order.
        for (std::size_t j = 0; j < size(); ++j) {
            if (!orders.time(j)) continue;
            std::vector<shared::TickWanted> mine;
            std::vector<int64_t> ticks;
            for (const shared::TickWanted& w : tick_wanted)
                if (w.group == static_cast<int64_t>(j)) mine.push_back(w), ticks.push_back(w.value);
            if (ticks.empty()) continue;
            const glue::F64Array days = glue::as_f64(time_days(ticks_as_values(ticks, m[j].time.dtype)).days);
            for (std::size_t k = 0; k < mine.size(); ++k) wanted.push_back({mine[k].group, mine[k].rank, days.data()[k]});
        }
    }

    int64_t tick(std::size_t j, int64_t rank) const {
        for (const shared::TickWanted& w : tick_wanted)
            if (w.group == static_cast<int64_t>(j) && w.rank == rank) return w.value;
        throw std::logic_error("an order statistic was not selected");
    }

    double value(std::size_t j, int64_t rank) const {
        for (const shared::RankWanted& w : wanted)
            if (w.group == static_cast<int64_t>(j) && w.rank == rank) return w.value;
        throw std::logic_error("an order statistic was not selected");
    }
    double quantile(std::size_t j, int64_t n, int64_t offset, double q) const {
        const core::QuantileAt at = core::quantile_at(n, q);
        return core::quantile_between(value(j, at.prev + offset), value(j, at.next + offset), at.gamma);
    }

    // Statistics as memory's skipna reductions give them.
    ManySpread statistics(std::size_t j) const {
        const core::Moments& x = m[j].moments.m;
        ManySpread s;
        s.moments = m[j].moments;
        if (orders.time(j)) return time_statistics(j);
        std::vector<double> stats(4, kNaN);
        if (!missing[j] && x.present > 0) {
            const int64_t n = x.present;
            stats[0] = n % 2 ? value(j, n / 2) : (value(j, n / 2 - 1) + value(j, n / 2)) / 2;
            int at = 1;
            for (double q : {0.25, 0.5, 0.75}) stats[static_cast<std::size_t>(at++)] = quantile(j, n, 0, q);
        }
        py::array_t<double> scalars = glue::value_array(stats);
        s.median = scalars[py::int_(0)];
        for (int i = 1; i < 4; ++i) s.quantile.append(scalars[py::int_(i)]);
        return s;
    }

    // A time column's figures as pandas gives them on the whole column: the least and largest
    // ticks, the median and quartiles pandas' own over the two ticks they lie between (NaT where
    // a value is missing), the mean its float64 sum of the ticks (cast in buffers) over their
    // count, truncated to a tick; the spread follows the bins pass (spread_of_time).
    ManySpread time_statistics(std::size_t j) const {
        const TimeSpread& t = m[j].time;
        const int64_t n = m[j].moments.m.present;
        py::object nat = G("pd").attr("NaT");
        ManySpread s;
        s.moments = m[j].moments;
        s.time = TimeFigures{nat, nat, nat, nat};
        s.median = nat;
        s.quantile = glue::list_of({nat, nat, nat});
        if (n == 0) return s;
        int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
        for (const core::TickSample& p : t.samples)
            if (p.n > 0) lo = std::min(lo, p.values.front()), hi = std::max(hi, p.values.back());
        py::object range = ticks_as_values({lo, hi}, t.dtype);
        s.time->min = range.attr("iloc")[py::int_(0)];
        s.time->max = range.attr("iloc")[py::int_(1)];
        if (!orders.from.empty()) {
            const double mean = core::buffered_total(t.sum) / static_cast<double>(n);
            s.time->mean = ticks_as_values({static_cast<int64_t>(mean)}, t.dtype).attr("iloc")[py::int_(0)];
        }
        if (missing[j]) return s;
        auto between = [&](const core::QuantileAt& at, bool median) {
            return between_times(ticks_as_values({tick(j, at.prev), tick(j, at.next)}, t.dtype), at.gamma, median);
        };
        s.median = between({(n - 1) / 2, n / 2, 0.5}, true);
        s.quantile = py::list();
        for (double q : {0.25, 0.5, 0.75}) s.quantile.append(between(core::quantile_at(n, q), false));
        return s;
    }

    // The mean a time column's squares are taken about: pandas' float64 sum of its ticks (NaN
    // where no sums are asked or no value is present).
    void means_of_time() {
        orders.avg.assign(size(), kNaN);
        for (std::size_t j = 0; j < size(); ++j)
            if (orders.time(j) && !orders.from.empty() && m[j].moments.m.present > 0)
                orders.avg[j] = core::pairwise_total(m[j].time.total) / static_cast<double>(m[j].moments.m.present);
    }

    // A time column's spread (ddof 0): the root of its squares' sum over the count, truncated
    // to a tick of the values' unit; NaT where no sums were asked.
    py::object spread_of_time(std::size_t j, const core::PairwiseParts64& squares) const {
        if (std::isnan(orders.avg.at(j))) return G("pd").attr("NaT");
        const double sd = std::sqrt(core::pairwise_total(squares) / static_cast<double>(m[j].moments.m.present));
        py::object ticks = glue::index_array(std::vector<int64_t>{static_cast<int64_t>(sd)});
        return G("pd").attr("Series")(ticks.attr("view")(py::str("m8[" + unit_of(m[j].time.dtype) + "]"))).attr("iloc")[py::int_(0)];
    }

    // What the histogram data read of column j's finite rows: its bins and density points
    // recorded while the plan is not ready, then answered from the merged pass.
    void summarise(std::size_t j) {
        const core::Moments& x = m[j].moments.m;
        const int64_t f = x.finite();
        // Scott's rule on the sample spread (ddof 1) of the finite rows.
        if (f >= 2)
            bandwidth[j] = x.sd * std::sqrt(static_cast<double>(f) / static_cast<double>(f - 1)) *
                           std::pow(static_cast<double>(f), -0.2);
        RowSummary& r = summaries[j];
        BinsPlan& plan = plans[j];
        r.rows = f;
        r.lo = x.lo;
        r.hi = x.hi;
        r.quantile = [this, j, f, neg = x.neg](double q) { return quantile(j, f, neg, q); };
        r.histogram = [&plan, &r](int64_t bins) {
            const double range[] = {r.lo, r.hi};
            core::Histogram h{core::histogram_edges(range, bins), {}};
            if (!plan.ready) {
                plan.bins.push_back(bins);
                h.counts.assign(static_cast<std::size_t>(bins), 0);
            } else {
                h.counts = plan.counts.at(bins);
            }
            return h;
        };
        r.densities = [&plan](const std::vector<double>& points) {
            if (!plan.ready) {
                plan.points = points;
                return std::vector<double>(points.size(), 0.0);
            }
            if (points != plan.points) throw std::logic_error("the density was summed at other points");
            return plan.dens;
        };
    }

    // One pass: each column's finite rows counted on every planned histogram's edges, and
    // their density summed at the planned points.
    void count_bins() {
        orders.plans.clear();
        for (std::size_t j = 0; j < size(); ++j) {
            BinsOrder plan{.edges = {}, .points = plans[j].points, .bandwidth = bandwidth[j]};
            if (summaries[j].rows >= 2)
                for (int64_t bins : plans[j].bins) {
                    const double range[] = {summaries[j].lo, summaries[j].hi};
                    plan.edges.push_back(core::histogram_edges(range, bins));
                }
            orders.plans.push_back(std::move(plan));
        }
        const BinsPass::Partial got = shared::run_pass<BinsPass>(side, orders);
        for (std::size_t j = 0; j < size(); ++j) {
            if (orders.time(j)) spreads_of_time[j] = spread_of_time(j, got.at(j).squares);
            if (summaries[j].rows < 2) continue;
            BinsPlan& plan = plans[j];
            for (std::size_t e = 0; e < plan.bins.size(); ++e) plan.counts[plan.bins[e]] = got.at(j).counts.at(e);
            // The density of all finite rows: the parts' sums over their count.
            plan.dens = got.at(j).dens;
            for (double& d : plan.dens) d /= static_cast<double>(summaries[j].rows);
            plan.ready = true;
        }
    }

    // Column j's histogram data (the empty form where fewer than two rows are finite, or
    // float64 holds no bin edges over their range, as memory gives them).
    py::object histogram(std::size_t j, int64_t unique, bool jupyter) {
        if (summaries[j].rows < 2) return empty_three_resolution();
        try {
            return summarised_histogram_data(summaries[j], py::int_(unique), jupyter);
        } catch (py::value_error& e) {
            if (!std::string(e.what()).starts_with("Too many bins for data range")) throw;
            summaries[j].rows = 0;  // no pass for it
            return empty_three_resolution();
        }
    }
};

}  // namespace

std::vector<ManySpread> many_spreads(const shared::DaskSide& side, const ManyColumns& many, const std::vector<int64_t>& lengths,
                                     bool jupyter) {
    std::vector<ManySpread> out;
    if (many.cols.empty()) return out;
    Spreads s(side, many, lengths);
    s.moments();
    s.select();
    s.means_of_time();
    for (std::size_t j = 0; j < s.size(); ++j) {
        out.push_back(s.statistics(j));
        s.summarise(j);
        s.histogram(j, many.unique[j], jupyter);  // records the bins and points it reads
    }
    s.count_bins();
    for (std::size_t j = 0; j < s.size(); ++j) {
        out[j].histogram = s.histogram(j, many.unique[j], jupyter);
        if (!out[j].time) continue;
        out[j].time->std = s.spreads_of_time.at(j);
        histogram_as_time(out[j].histogram, time_of(s.m[j].time.dtype));
    }
    return out;
}

MergedBins merged_bins(const shared::DaskSide& side, bool missing, py::object bins, std::size_t points) {
    SpreadOrders orders;
    orders.cols = {0};
    orders.missing = {missing};
    orders.times = {false};
    const core::Moments m = shared::run_pass<SpreadPass>(side, orders).at(0).moments.m;
    MergedBins out;
    out.infinite = m.pos + m.neg;
    out.finite = m.finite();
    out.lo = m.lo;
    out.hi = m.hi;
    // Nothing to draw: the view says why from these counts.
    if (out.infinite > 0 || out.finite < 2 || !(m.lo < m.hi)) return out;
    py::object np = G("np");
    py::object edges = PyIndex_Check(bins.ptr())
                           ? np.attr("histogram_bin_edges")(glue::value_array(std::vector<double>{m.lo, m.hi}), bins)
                           : np.attr("asarray")(bins, py::arg("dtype") = np.attr("float64"));
    out.edges = edges.cast<std::vector<double>>();
    if (out.edges.size() < 2) throw py::value_error("bins must hold at least two edges, got " + glue::repr_text(bins));
    // Given edges may leave values out, which numpy does not count: those fall in a bin below and one
    // above (the last edge still closing the last bin), dropped once counted.
    std::vector<double> counted = out.edges;
    const bool below = m.lo < counted.front(), above = m.hi > counted.back();
    if (below) counted.insert(counted.begin(), m.lo);
    if (above) {
        counted.back() = std::nextafter(counted.back(), INFINITY);
        counted.push_back(std::nextafter(std::max(m.hi, counted.back()), INFINITY));
    }
    out.points = np.attr("linspace")(m.lo, m.hi, points).cast<std::vector<double>>();
    const auto f = static_cast<double>(out.finite);
    // Scott's rule on the sample spread (ddof 1) of the finite rows, as the rows in memory give it.
    BinsOrder plan{.edges = {counted}, .points = out.points, .bandwidth = m.sd * std::sqrt(f / (f - 1)) * std::pow(f, -0.2)};
    orders.plans = {plan};
    const BinsPass::Partial got = shared::run_pass<BinsPass>(side, orders);
    const std::vector<int64_t>& all = got.at(0).counts.at(0);
    out.counts.assign(all.begin() + (below ? 1 : 0), all.end() - (above ? 1 : 0));
    out.density = got.at(0).dens;
    for (double& d : out.density) d /= f;
    return out;
}

namespace {

// One partition of a column's value counts (the engine's, each value in one partition): its
// five most frequent values as memory ranks them (equal counts: the larger value first), in
// ascending order of value.
py::object top_values(const Args& a) {
    py::object counts = a["counts"];
    counts = counts[counts.attr("__gt__")(0)];
    // Values that cannot be ordered against each other keep the engine's order.
    py::object sorted;
    if (!glue::failure_of([&] { sorted = counts.attr("sort_index")(); })) counts = sorted;
    py::object order = G("np").attr("argsort")(counts.attr("to_numpy")(), py::arg("kind") = "stable");
    py::object last = order[py::slice(py::int_(-5), py::none(), py::none())];
    return counts.attr("iloc")[G("np").attr("sort")(last)];
}

// One partition of a column's value counts: its `most` most frequent values, more rows
// first, then the lower value (values that cannot be ordered: the engine's order).
py::object most_frequent_part(const Args& a) {
    py::object counts = a["counts"];
    counts = counts[counts.attr("__gt__")(0)];
    py::object sorted;
    if (!glue::failure_of([&] { sorted = counts.attr("sort_index")(); })) counts = sorted;
    py::object order = G("np").attr("argsort")(counts.attr("to_numpy")().attr("__neg__")(), py::arg("kind") = "stable");
    return counts.attr("iloc")[order[py::slice(py::none(), a["most"], py::none())]];
}

}  // namespace

Frequent most_frequent(py::object frame, std::size_t most) {
    py::object dask = py::module_::import("dask");
    py::dict tasks_shuffle;
    tasks_shuffle["dataframe.shuffle.method"] = "tasks";
    py::object col = frame[py::list(frame.attr("columns"))[0]];
    py::tuple got;
    glue::with_block(dask.attr("config").attr("set")(tasks_shuffle), [&] {
        py::object vc = col.attr("value_counts")(py::arg("dropna") = true, py::arg("split_out") = frame.attr("npartitions"));
        got = dask.attr("compute")(vc.attr("__gt__")(0).attr("sum")(),
                                   vc.attr("map_partitions")(glue::this_module().attr("_dask_most_frequent"),
                                                             py::int_(most), py::arg("meta") = vc.attr("_meta")));
    });
    // Each value lies in one partition of the counts: the most frequent of all are among theirs.
    py::object counts = got[1];
    py::object sorted;
    if (!glue::failure_of([&] { sorted = counts.attr("sort_index")(); })) counts = sorted;
    py::object order = G("np").attr("argsort")(counts.attr("to_numpy")().attr("__neg__")(), py::arg("kind") = "stable");
    counts = counts.attr("iloc")[order[py::slice(py::none(), py::int_(most), py::none())]];
    return {py::cast<int64_t>(got[0]), counts.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object")),
            counts.attr("to_numpy")(py::arg("dtype") = py::str("int64"))};
}

std::vector<Frequent> frequent_values(py::object frame, const std::vector<std::size_t>& cols) {
    std::vector<Frequent> out;
    if (cols.empty()) return out;
    const auto parts = frame.attr("npartitions").cast<int64_t>();
    py::list columns(frame.attr("columns")), todo;
    py::object top = glue::this_module().attr("_dask_top_values");
    py::object dask = py::module_::import("dask");
    py::dict tasks_shuffle;
    tasks_shuffle["dataframe.shuffle.method"] = "tasks";  // the scheduler's shuffle plugin logs each one
    py::tuple got;
    glue::with_block(dask.attr("config").attr("set")(tasks_shuffle), [&] {
        for (std::size_t c : cols) {
            py::object vc = frame[columns[c]].attr("value_counts")(py::arg("dropna") = true, py::arg("split_out") = parts);
            todo.append(vc.attr("__gt__")(0).attr("sum")());
            todo.append(vc.attr("map_partitions")(top, py::arg("meta") = vc.attr("_meta")));
        }
        got = dask.attr("compute")(*todo);
    });
    for (std::size_t j = 0; j < cols.size(); ++j) {
        py::object counts = got[2 * j + 1];
        out.push_back({py::cast<int64_t>(got[2 * j]),
                       counts.attr("index").attr("to_numpy")(py::arg("dtype") = py::str("object")),
                       counts.attr("to_numpy")(py::arg("dtype") = py::str("int64"))});
    }
    return out;
}

namespace {

template <class T>
py::tuple parts_codec(const core::PairwisePartsOf<T>& p) {
    std::vector<int64_t> starts, sizes, at;
    std::vector<double> sums, values;
    for (const auto& [block, sum] : p.blocks) starts.push_back(block.first), sizes.push_back(block.second), sums.push_back(sum);
    for (const auto& [i, v] : p.loose) at.push_back(i), values.push_back(v);
    return py::make_tuple(p.n, glue::index_array(starts), glue::index_array(sizes), glue::value_array(sums),
                          glue::index_array(at), glue::value_array(values));
}

// float32 sums travel as float64, which holds them exactly.
template <class T>
core::PairwisePartsOf<T> parts_of(py::handle h) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    const I64Array starts(t[1]), sizes(t[2]), at(t[4]);
    const glue::F64Array sums = glue::as_f64(t[3]), values = glue::as_f64(t[5]);
    core::PairwisePartsOf<T> p;
    p.n = t[0].cast<int64_t>();
    for (py::ssize_t i = 0; i < starts.size(); ++i) p.blocks[{starts.data()[i], sizes.data()[i]}] = static_cast<T>(sums.data()[i]);
    for (py::ssize_t i = 0; i < at.size(); ++i) p.loose[at.data()[i]] = static_cast<T>(values.data()[i]);
    return p;
}

}  // namespace

py::tuple pairwise_codec(const core::PairwiseParts& p) { return parts_codec(p); }
py::tuple pairwise_codec(const core::PairwiseParts64& p) { return parts_codec(p); }
core::PairwiseParts pairwise_of(py::handle h) { return parts_of<float>(h); }
core::PairwiseParts64 pairwise64_of(py::handle h) { return parts_of<double>(h); }

// pandas' median of two values is their mean as it takes it of the two middle ones, and its
// quantile at gamma between them the same interpolation it makes between a column's two.
py::object between_times(py::object two, double gamma, bool median) {
    return median ? two.attr("median")() : two.attr("quantile")(gamma);
}

shared::PassTable many_value_passes() { return shared::PassTable::of<SpreadPass, WindowPass, BinsPass>(); }

void register_many_value_functions(py::module_& m) {
    glue::def_function(m, "_dask_top_values(counts: Any)", top_values);
    glue::def_function(m, "_dask_most_frequent(counts: Any, most: int)", most_frequent_part);
}

}  // namespace describing

}  // namespace orvex::profiling
