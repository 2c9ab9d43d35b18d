// Columns of a Dask frame with more distinct values than a pass counts one by one: their
// profile from merged partials. Each partition hands its present values' moments, range and
// a rank sample; the order statistics are then selected exactly (one look at the values
// between the samples' bounds), and one more pass counts the histograms' bins and sums the
// density at its points. The engine counts the distinct values and the most frequent ones.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "describer.hpp"
#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/kde.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/stats.hpp"
#include "shared/rank_search.hpp"

namespace orvex::profiling {

namespace describing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The task's columns of a partition, nullable kinds plain as the whole frame reads them.
py::object task_columns(const shared::Partition& p) {
    py::list cols(p.task["cols"]);
    std::vector<bool> missing;
    for (py::handle m : py::list(p.task["missing"])) missing.push_back(m.cast<bool>());
    return plain_frame(p.x.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)], &missing);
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

// Per column: (present, +inf, -inf, finite sum, least, largest (the column's kind, NaN
// where none), rank sample, least and largest finite value).
py::object spread_step(const shared::Partition& p) {
    py::object frame = task_columns(p), iloc = frame.attr("iloc");
    const int64_t most = p.task["most"].cast<int64_t>();
    py::list out;
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(frame.attr("columns"))); ++i) {
        py::object col = glue::column_at(iloc, i);
        std::vector<double> v = present_floats(col);
        int64_t pos = 0, neg = 0;
        for (double x : v) {
            pos += x == std::numeric_limits<double>::infinity();
            neg += x == -std::numeric_limits<double>::infinity();
        }
        const std::vector<double> f = finite_of(v);
        const double sum = core::pairwise_sum(f);
        const auto range = core::min_max(f);
        const auto present = static_cast<int64_t>(v.size());
        const bool none = v.empty();
        py::tuple sample = shared::sample_codec(core::rank_sample(std::move(v), most));
        out.append(py::make_tuple(present, pos, neg, sum,
                                  none ? py::object(py::float_(kNaN)) : col.attr("min")(),
                                  none ? py::object(py::float_(kNaN)) : col.attr("max")(),
                                  sample,
                                  range ? range->lo : kNaN, range ? range->hi : kNaN));
    }
    return out;
}

// Per column: its windows on the task's targets, and the squares of its finite values'
// deviations from their mean, summed.
py::object spread_window_step(const shared::Partition& p) {
    py::object frame = task_columns(p), iloc = frame.attr("iloc");
    py::list means(p.task["means"]), targets(p.task["targets"]);
    std::vector<std::vector<double>> values;
    py::list squares;
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(frame.attr("columns"))); ++i) {
        values.push_back(present_floats(glue::column_at(iloc, i)));
        const double mean = means[static_cast<std::size_t>(i)].cast<double>();
        std::vector<double> d = finite_of(values.back());
        for (double& x : d) x = (x - mean) * (x - mean);
        squares.append(core::pairwise_sum(d));
    }
    py::list windows;
    for (py::handle t : targets) {
        py::tuple target = py::reinterpret_borrow<py::tuple>(t);
        windows.append(shared::window_codec(core::rank_window(values.at(target[0].cast<std::size_t>()),
                                                              target[1].cast<double>(), target[2].cast<double>())));
    }
    return py::make_tuple(windows, squares);
}

// Per column: its finite values' counts on each of the task's edges, and its density at
// the task's points times the partition's finite count (zeros where it holds none).
py::object spread_bins_step(const shared::Partition& p) {
    py::object frame = task_columns(p), iloc = frame.attr("iloc");
    py::list plans(p.task["plans"]), out;
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(frame.attr("columns"))); ++i) {
        const std::vector<double> v = finite_of(present_floats(glue::column_at(iloc, i)));
        py::tuple plan = plans[static_cast<std::size_t>(i)];
        py::list counts;
        for (py::handle e : py::list(plan[0])) {
            const glue::F64Array edges = glue::as_f64(e);
            counts.append(glue::index_array(core::histogram_counts(v, glue::span_of(edges))));
        }
        const glue::F64Array points = glue::as_f64(plan[1]);
        std::vector<double> dens(static_cast<std::size_t>(points.size()), 0.0);
        const double h = plan[2].cast<double>();
        if (!v.empty() && h > 0 && std::isfinite(h) && !dens.empty()) {
            core::GaussianKde kde(v, h);
            kde.set_threads(1);
            dens = kde.evaluate(glue::span_of(points));
            for (double& d : dens) d *= static_cast<double>(v.size());
        }
        out.append(py::make_tuple(counts, glue::value_array(dens)));
    }
    return out;
}

// A column's merged partials.
struct Merged {
    int64_t present = 0, pos = 0, neg = 0;
    double sum = 0.0, squares = 0.0;
    double lo = HUGE_VAL, hi = -HUGE_VAL;  // of the finite values
    py::object min = py::none(), max = py::none();
    std::vector<core::RankSample> samples;
    int64_t finite() const { return present - pos - neg; }
    double finite_mean() const { return finite() ? sum / static_cast<double>(finite()) : 0.0; }
};

py::object least(py::object a, py::object b, int op) {
    if (a.is_none()) return b;
    return glue::truth(glue::rich_compare(b, a, op)) ? b : a;
}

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

namespace {

// The passes over the many-valued numeric columns, and what they merged.
struct Spreads {
    const shared::DaskSide& side;
    const std::vector<bool>& missing;
    py::list cols, missing_list;
    std::vector<Merged> m;
    std::vector<shared::RankWanted> wanted;
    std::vector<BinsPlan> plans;
    std::vector<RowSummary> summaries;
    std::vector<double> bandwidth;

    Spreads(const shared::DaskSide& s, const std::vector<std::size_t>& c, const std::vector<bool>& miss)
        : side(s), missing(miss), m(c.size()), plans(c.size()), summaries(c.size()), bandwidth(c.size(), 0.0) {
        for (std::size_t j = 0; j < c.size(); ++j) {
            cols.append(c[j]);
            missing_list.append(py::bool_(missing[j]));
        }
    }
    std::size_t size() const { return m.size(); }

    py::dict task_of(const char* step) const {
        py::dict t;
        t["step"] = step;
        t["cols"] = cols;
        t["missing"] = missing_list;
        return t;
    }

    // Moments, range and rank samples.
    void moments() {
        py::dict t = task_of("spread");
        t["most"] = shared::rank_sample_size();
        for (py::handle part : shared::partition_results(side, t)) {
            py::list per = py::reinterpret_borrow<py::list>(part);
            for (std::size_t j = 0; j < size(); ++j) {
                py::tuple s = per[j];
                Merged& x = m[j];
                const int64_t n = s[0].cast<int64_t>();
                x.present += n;
                x.pos += s[1].cast<int64_t>();
                x.neg += s[2].cast<int64_t>();
                x.sum += s[3].cast<double>();
                if (n > 0) {
                    x.min = least(x.min, s[4], Py_LT);
                    x.max = least(x.max, s[5], Py_GT);
                }
                x.samples.push_back(shared::sample_of(s[6]));
                if (const double lo = s[7].cast<double>(); !std::isnan(lo)) {
                    x.lo = std::min(x.lo, lo);
                    x.hi = std::max(x.hi, s[8].cast<double>());
                }
            }
        }
    }

    // The ranks wanted, selected exactly: the median and quartiles of all values (none where
    // any is missing) and the quartiles of the finite ones (the notebook form's bin width);
    // the squared deviations summed in the same pass.
    void select() {
        std::vector<std::vector<core::RankSample>> groups;
        for (std::size_t j = 0; j < size(); ++j) {
            groups.push_back(m[j].samples);
            const auto g = static_cast<int64_t>(j);
            auto want = [&](int64_t n, int64_t offset) {
                for (double q : {0.25, 0.5, 0.75}) {
                    const core::QuantileAt at = core::quantile_at(n, q);
                    wanted.push_back({g, at.prev + offset});
                    wanted.push_back({g, at.next + offset});
                }
            };
            if (!missing[j] && m[j].present > 0) {
                want(m[j].present, 0);
                wanted.push_back({g, (m[j].present - 1) / 2});
                wanted.push_back({g, m[j].present / 2});
            }
            if (m[j].finite() > 0) want(m[j].finite(), m[j].neg);
        }
        py::list means;
        for (const Merged& x : m) means.append(x.finite_mean());
        bool squared = false;
        auto window_pass = [&](py::list targets) {
            py::dict w = task_of("spread_window");
            w["means"] = means;
            w["targets"] = targets;
            py::list windows;
            for (py::handle part : shared::partition_results(side, w)) {
                py::tuple r = py::reinterpret_borrow<py::tuple>(part);
                windows.append(r[0]);
                py::list sq = r[1];
                for (std::size_t j = 0; j < size(); ++j) m[j].squares += sq[j].cast<double>();
            }
            squared = true;
            return windows;
        };
        shared::select_ranks(groups, wanted, window_pass);
        if (!squared) window_pass(py::list());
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
        const Merged& x = m[j];
        ManySpread s;
        s.present = x.present;
        s.min = x.present ? x.min : py::object(py::float_(kNaN));
        s.max = x.present ? x.max : py::object(py::float_(kNaN));
        const double rows = static_cast<double>(x.present);
        s.mean = !x.present || (x.pos && x.neg) ? kNaN : x.pos ? HUGE_VAL : x.neg ? -HUGE_VAL : x.sum / rows;
        s.std = !x.present || x.pos || x.neg ? kNaN : std::sqrt(x.squares / rows);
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

    // What the histogram data read of column j's finite rows: its bins and density points
    // recorded while the plan is not ready, then answered from the merged pass.
    void summarise(std::size_t j) {
        const Merged& x = m[j];
        const int64_t f = x.finite();
        if (f >= 2) bandwidth[j] = std::sqrt(x.squares / static_cast<double>(f - 1)) * std::pow(static_cast<double>(f), -0.2);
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
        py::dict b = task_of("spread_bins");
        py::list plan_list;
        for (std::size_t j = 0; j < size(); ++j) {
            py::list edges;
            if (summaries[j].rows >= 2)
                for (int64_t bins : plans[j].bins) {
                    const double range[] = {summaries[j].lo, summaries[j].hi};
                    edges.append(glue::value_array(core::histogram_edges(range, bins)));
                }
            plan_list.append(py::make_tuple(edges, glue::value_array(plans[j].points), bandwidth[j]));
        }
        b["plans"] = plan_list;
        py::list parts = shared::partition_results(side, b);
        for (std::size_t j = 0; j < size(); ++j) {
            if (summaries[j].rows < 2) continue;
            BinsPlan& plan = plans[j];
            for (int64_t bins : plan.bins) plan.counts[bins].assign(static_cast<std::size_t>(bins), 0);
            std::vector<std::vector<double>> dens;
            for (py::handle part : parts) {
                py::tuple r = py::reinterpret_borrow<py::list>(part)[j].cast<py::tuple>();
                py::list counts = r[0];
                for (std::size_t e = 0; e < plan.bins.size(); ++e) {
                    const I64Array c(counts[e]);
                    std::vector<int64_t>& into = plan.counts[plan.bins[e]];
                    for (std::size_t i = 0; i < into.size(); ++i) into[i] += c.at(static_cast<py::ssize_t>(i));
                }
                const glue::F64Array d = glue::as_f64(r[1]);
                dens.emplace_back(d.data(), d.data() + d.size());
            }
            // The density of all finite rows: the partitions' sums, added pairwise, over their count.
            plan.dens.assign(plan.points.size(), 0.0);
            for (std::size_t i = 0; i < plan.points.size(); ++i) {
                std::vector<double> terms;
                for (const auto& d : dens) terms.push_back(d.at(i));
                plan.dens[i] = core::pairwise_sum(terms) / static_cast<double>(summaries[j].rows);
            }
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

std::vector<ManySpread> many_spreads(const shared::DaskSide& side, const std::vector<std::size_t>& cols,
                                     const std::vector<bool>& missing, const std::vector<int64_t>& unique,
                                     bool jupyter) {
    std::vector<ManySpread> out;
    if (cols.empty()) return out;
    Spreads s(side, cols, missing);
    s.moments();
    s.select();
    for (std::size_t j = 0; j < s.size(); ++j) {
        out.push_back(s.statistics(j));
        s.summarise(j);
        s.histogram(j, unique[j], jupyter);  // records the bins and points it reads
    }
    s.count_bins();
    for (std::size_t j = 0; j < s.size(); ++j) out[j].histogram = s.histogram(j, unique[j], jupyter);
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

std::map<std::string, shared::PartitionStep> many_value_steps() {
    return {{"spread", spread_step}, {"spread_window", spread_window_step}, {"spread_bins", spread_bins_step}};
}

void register_many_value_functions(py::module_& m) {
    glue::def_function(m, "_dask_top_values(counts: Any)", top_values);
    glue::def_function(m, "_dask_most_frequent(counts: Any, most: int)", most_frequent_part);
}

}  // namespace describing

}  // namespace orvex::profiling
