// The resilience classes on Dask tables. The model runs once per row on the workers, which
// keep each row's residual, target, prediction and immutable-feature key; the worst share is
// then cut exactly by the rows' ranks (core's rank search: 16 bits of the cut's key a pass,
// from each partition's counts), equal values by row position as in memory, so every
// partitioning gives memory's rows. Only counts and the scores' partial sums reach the client.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/score_counts.hpp"
#include "shared/dask_door.hpp"

namespace orvex::resilience {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// ---- On the workers ---------------------------------------------------------------------

// The kept values of a partition's rows, four blocks of n: residual, target, prediction, key.
struct Rows {
    std::size_t n = 0;
    glue::F64Array kept;
    std::span<const double> block(int b) const { return {kept.data() + b * n, n}; }
};

Rows rows_of(const shared::Partition& p) {
    Rows r;
    r.n = static_cast<std::size_t>(py::len(p.x));
    r.kept = glue::as_f64_1d(p.scores, "kept values");
    if (static_cast<std::size_t>(r.kept.size()) != 4 * r.n)
        throw py::value_error("partition " + std::to_string(p.number) + " kept " + std::to_string(r.kept.size()) +
                              " values for " + std::to_string(r.n) + " rows");
    return r;
}

// The immutable column of the partition as keys: its numbers, or its values' positions among
// the table's sorted distinct values; missing values NaN.
glue::F64Array partition_keys(const shared::Partition& p) {
    const auto col = p.task["key_col"].cast<std::int64_t>();
    py::object values = glue::column_at(p.task["as_array"].cast<bool>() ? p.x : py::object(p.x.attr("iloc")), col);
    if (glue::is_pandas(values)) {
        if (p.task["key_numeric"].cast<bool>()) return glue::as_f64(glue::nullable_values(values, G("np").attr("float64")));
        values = values.attr("to_numpy")();
    }
    return column_keys(G("np").attr("asarray")(values), p.task["key_values"]);
}

// The model's outputs on the partition kept for the passes after: residual, target, prediction, key.
py::object kept_step(const shared::Partition& p) {
    py::object np = G("np");
    const auto n = static_cast<std::int64_t>(py::len(p.x));
    if (n == 0) return np.attr("empty")(0, py::arg("dtype") = "float64");
    const std::string where = shared::partition_response(p);
    const std::string rows = "rows of partition " + std::to_string(p.number);
    glue::check_response(p.y, where);
    py::object y = np.attr("ravel")(p.y), pred;
    glue::F64Array target;
    if (p.task["regressor"].cast<bool>()) {
        glue::check_predictions(p.pred, "the model", rows.c_str(), true, n);
        pred = np.attr("ravel")(p.pred);
        target = glue::as_f64(glue::numbers_1d(y, where.c_str()));
        glue::check_square_overflow(target, pred, "the model", rows.c_str());
    } else {
        shared::require_known_partition_classes(p);
        glue::check_predictions(p.proba, "the model", rows.c_str(), true, n);
        pred = p.proba;
        py::object last = p.task["last_class"];
        target = glue::as_f64(last.is_none() ? y : py::object(np.attr("equal")(y, last)));
    }
    glue::F64Array pf = glue::as_f64_1d(pred, "predictions");
    const auto m = static_cast<std::size_t>(n);
    py::array_t<double> out(static_cast<py::ssize_t>(4 * m));
    double* o = out.mutable_data();
    std::span<double> residual(o, m);
    core::abs_residuals(glue::span_of(target), glue::span_of(pf), residual);
    std::copy_n(target.data(), m, o + m);
    std::copy_n(pf.data(), m, o + 2 * m);
    if (p.task["key_col"].is_none()) {
        std::fill_n(o + 3 * m, m, 0.0);
    } else {
        glue::F64Array keys = partition_keys(p);
        std::copy_n(keys.data(), m, o + 3 * m);
    }
    return out;
}

// One cut of a group: keys below `key` are in; of the keys equal to it, the first `equal` by
// position (this partition's share). None (no row taken) has equal < 0.
struct Cut {
    std::uint64_t key = 0;
    std::int64_t equal = -1;
};

Cut cut_here(py::handle c, std::int64_t partition) {
    if (c.is_none()) return {};
    py::tuple t = py::reinterpret_borrow<py::tuple>(c);
    py::list shares = t[1];
    return {t[0].cast<std::uint64_t>(), shares[static_cast<std::size_t>(partition)].cast<std::int64_t>()};
}

// Which of the keys a cut takes, in row order.
std::vector<char> taken(std::span<const std::uint64_t> keys, Cut c) {
    std::vector<char> in(keys.size(), 0);
    if (c.equal < 0) return in;
    std::int64_t equal = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        in[i] = keys[i] < c.key || (keys[i] == c.key && equal++ < c.equal);
    return in;
}

std::vector<std::uint64_t> ascending_keys(std::span<const double> v) {
    std::vector<std::uint64_t> k(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) k[i] = core::order_key(v[i]);
    return k;
}
std::vector<std::uint64_t> worst_keys(std::span<const double> v) {
    std::vector<std::uint64_t> k(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) k[i] = core::descending_key(v[i]);
    return k;
}

// Each row's stratum (-1: none): all rows one stratum, one per distinct key, or the runs
// between the cuts of the keys' order.
std::vector<std::int64_t> strata_of(const Rows& r, const py::dict& task, std::int64_t partition) {
    std::vector<std::int64_t> g(r.n, 0);
    py::object strata = task["strata"];
    if (strata.is_none()) return g;
    py::tuple kind = strata;
    auto keys = r.block(3);
    if (glue::str_text(kind[0]) == "values") {
        std::vector<std::uint64_t> values;
        for (py::handle v : py::list(kind[1])) values.push_back(core::order_key(v.cast<double>()));
        for (std::size_t i = 0; i < r.n; ++i) {
            auto at = std::lower_bound(values.begin(), values.end(), core::order_key(keys[i]));
            g[i] = at != values.end() && *at == core::order_key(keys[i]) ? at - values.begin() : -1;
        }
        return g;
    }
    const std::vector<std::uint64_t> ks = ascending_keys(keys);
    std::vector<std::int64_t> below(r.n, 0);  // of the cuts, how many take the row
    py::list cuts = kind[1];
    for (py::handle c : cuts) {
        std::vector<char> in = taken(ks, cut_here(c, partition));
        for (std::size_t i = 0; i < r.n; ++i) below[i] += in[i];
    }
    const auto count = static_cast<std::int64_t>(cuts.size());
    for (std::size_t i = 0; i < r.n; ++i) g[i] = count - below[i];
    return g;
}

// The partition's columns as the PSI reads them: numbers, one array per column.
std::vector<glue::F64Array> column_values(const shared::Partition& p) {
    py::object arr = p.task["as_array"].cast<bool>() ? p.x : py::object(p.x.attr("to_numpy")());
    const auto ncol = py::len(p.task["columns"]);
    std::vector<glue::F64Array> out;
    for (std::size_t j = 0; j < ncol; ++j)
        out.push_back(glue::as_f64(glue::numbers_1d(glue::column_at(arr, static_cast<std::int64_t>(j)), "expected")));
    return out;
}

// The search pass: per target (stratum, prefix, shift) the digit counts of the keys it seeks
// among ("key": the immutable keys ascending; "residual": largest first).
py::object digits_step(const shared::Partition& p) {
    Rows r = rows_of(p);
    const std::string on = glue::str_text(p.task["on"]);
    const auto groups = p.task["groups"].cast<std::size_t>();
    std::vector<std::vector<std::uint64_t>> by_group(groups);
    if (on == "columns") {  // group j: the numbers of column j
        std::vector<glue::F64Array> columns = column_values(p);
        for (std::size_t j = 0; j < groups && j < columns.size(); ++j)
            for (double v : glue::span_of(columns[j]))
                if (!std::isnan(v)) by_group[j].push_back(core::order_key(v));
    } else {
        const std::vector<std::int64_t> g = strata_of(r, p.task, p.number);
        const std::vector<std::uint64_t> all = on == "key" ? ascending_keys(r.block(3)) : worst_keys(r.block(0));
        for (std::size_t i = 0; i < r.n; ++i)
            if (g[i] >= 0 && static_cast<std::size_t>(g[i]) < groups)
                by_group[static_cast<std::size_t>(g[i])].push_back(all[i]);
    }
    py::list sizes;
    for (auto& k : by_group) {
        std::sort(k.begin(), k.end());
        sizes.append(py::int_(k.size()));
    }
    py::list found;
    std::vector<std::int64_t> digits, counts;
    for (py::handle t : py::list(p.task["targets"])) {
        py::tuple tt = py::reinterpret_borrow<py::tuple>(t);
        core::RankSearch s;
        s.prefix = tt[1].cast<std::uint64_t>();
        s.shift = tt[2].cast<int>();
        s.width = tt[3].cast<int>();
        core::digit_counts(by_group.at(tt[0].cast<std::size_t>()), s, digits, counts);
        found.append(py::make_tuple(glue::index_array(digits), glue::index_array(counts)));
    }
    return py::make_tuple(py::int_(r.n), sizes, found);
}

// Per ratio, which rows of the partition are its worst: each stratum's cut of the residuals.
std::vector<std::vector<char>> worst_rows(const Rows& r, const py::dict& task, std::int64_t partition) {
    const std::vector<std::int64_t> g = strata_of(r, task, partition);
    const std::vector<std::uint64_t> wk = worst_keys(r.block(0));
    std::vector<std::vector<char>> out;
    for (py::handle per_ratio : py::list(task["cuts"])) {
        py::list cuts(py::reinterpret_borrow<py::object>(per_ratio));
        std::vector<char> in(r.n, 0);
        for (std::size_t s = 0; s < cuts.size(); ++s) {
            std::vector<std::uint64_t> keys;
            std::vector<std::size_t> at;
            for (std::size_t i = 0; i < r.n; ++i)
                if (g[i] == static_cast<std::int64_t>(s)) {
                    keys.push_back(wk[i]);
                    at.push_back(i);
                }
            std::vector<char> t = taken(keys, cut_here(cuts[s], partition));
            for (std::size_t j = 0; j < at.size(); ++j) in[at[j]] = t[j];
        }
        out.push_back(std::move(in));
    }
    return out;
}

// A score's partial on the chosen rows: a regressor's squared-error sum, a classifier's
// counts of each distinct probability per target class.
py::object score_partial(const Rows& r, const std::vector<char>* in, bool regressor) {
    std::vector<double> t, pr;
    auto target = r.block(1), pred = r.block(2);
    for (std::size_t i = 0; i < r.n; ++i)
        if (!in || (*in)[i]) {
            t.push_back(target[i]);
            pr.push_back(pred[i]);
        }
    if (regressor) {
        core::ErrorTotals e = core::error_totals(t, pr);
        return py::make_tuple(e.n, e.squared.hi, e.squared.lo);
    }
    std::vector<std::int64_t> cls(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) cls[i] = t[i] == 1.0 ? 1 : 0;
    py::list by_class;
    for (const core::ScoreCounts& c : core::score_counts_by_group(pr, cls, 2))
        by_class.append(py::make_tuple(glue::value_array(c.scores), glue::index_array(c.counts)));
    return py::make_tuple(py::int_(t.size()), by_class);
}

py::object scores_step(const shared::Partition& p) {
    Rows r = rows_of(p);
    const bool regressor = p.task["regressor"].cast<bool>();
    py::list per_ratio;
    for (const std::vector<char>& in : worst_rows(r, p.task, p.number)) per_ratio.append(score_partial(r, &in, regressor));
    return py::make_tuple(score_partial(r, nullptr, regressor), per_ratio);
}

// One value per worst row of the ratio task["ratio"], in row order: its stratum, its residual
// negated, or its position in the table (the order of memory's worst_sample_ind sorts by them).
py::object worst_step(const shared::Partition& p) {
    Rows r = rows_of(p);
    const std::vector<std::int64_t> g = strata_of(r, p.task, p.number);
    const std::vector<char> in = worst_rows(r, p.task, p.number).at(p.task["ratio"].cast<std::size_t>());
    const std::string field = glue::str_text(p.task["field"]);
    const auto offset = py::list(p.task["offsets"])[static_cast<std::size_t>(p.number)].cast<std::int64_t>();
    auto residual = r.block(0);
    std::vector<double> out;
    for (std::size_t i = 0; i < r.n; ++i) {
        if (!in[i]) continue;
        out.push_back(field == "stratum" ? static_cast<double>(g[i])
                      : field == "residual" ? -residual[i]
                                            : static_cast<double>(offset + static_cast<std::int64_t>(i)));
    }
    return glue::value_array(out);
}

// Per column, the counts per PSI bin of all rows and of the worst rows of ratio task["ratio"].
py::object psi_counts_step(const shared::Partition& p) {
    Rows r = rows_of(p);
    const std::vector<char> in = worst_rows(r, p.task, p.number).at(p.task["ratio"].cast<std::size_t>());
    std::vector<glue::F64Array> columns = column_values(p);
    py::list edges_per_column = p.task["edges"], out;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        glue::F64Array edge_values = glue::as_f64_1d(edges_per_column[j], "edges");
        auto edges = glue::span_of(edge_values);
        auto all = glue::span_of(columns[j]);
        std::vector<double> worst;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (in[i]) worst.push_back(all[i]);
        out.append(py::make_tuple(glue::index_array(core::psi_bin_counts(edges, all)),
                                  glue::index_array(core::psi_bin_counts(edges, worst))));
    }
    return out;
}

py::object residual_step(const shared::Partition& p) {
    Rows r = rows_of(p);
    return glue::value_array(r.block(0));
}

// The immutable column's distinct values on the partition: text and other values all of them
// (their order gives the keys), numbers at most `bins` (beyond that the strata are runs).
py::object distinct_step(const shared::Partition& p) {
    py::object np = G("np");
    const auto col = p.task["key_col"].cast<std::int64_t>();
    py::object values = glue::column_at(p.task["as_array"].cast<bool>() ? p.x : py::object(p.x.attr("iloc")), col);
    if (glue::is_pandas(values) && p.task["key_numeric"].cast<bool>())
        values = glue::nullable_values(values, np.attr("float64"));
    values = np.attr("asarray")(glue::is_pandas(values) ? py::object(values.attr("to_numpy")()) : values);
    py::object missing = np.attr("asarray")(G("pd").attr("isna")(values), py::arg("dtype") = glue::builtin("bool"));
    py::object present = np.attr("unique")(values[missing.attr("__invert__")()]);
    if (p.task["key_numeric"].cast<bool>()) present = present[py::slice(0, p.task["bins"].cast<py::ssize_t>(), 1)];
    return py::make_tuple(present, glue::truth(missing.attr("any")()));
}

// ---- On the client ------------------------------------------------------------------------

// One search: the row at rank `index` of a stratum, and each partition's count of rows with
// its key once found.
struct Search {
    std::int64_t group = 0;
    core::RankSearch s;
    std::vector<std::int64_t> equal;
    // (key, per partition the equal rows taken): the cut taking the ranks 0 .. index.
    py::object cut() const {
        std::vector<std::int64_t> shares = core::equal_taken_per_partition(s.index + 1 - s.below, equal);
        py::list l;
        for (std::int64_t v : shares) l.append(py::int_(v));
        return py::make_tuple(py::int_(s.prefix), l);
    }
};

// The searches' pass results narrowed into them; the last pass's counts of the found key kept.
void narrow_all(std::vector<Search*>& open, const std::vector<py::list>& digits_per_partition) {
    for (std::size_t t = 0; t < open.size(); ++t) {
        std::vector<std::int64_t> digits, counts;
        std::vector<std::pair<I64Array, I64Array>> parts;
        for (const py::list& found : digits_per_partition) {
            py::tuple dc = found[t];
            parts.emplace_back(I64Array(dc[0]), I64Array(dc[1]));
            digits.insert(digits.end(), parts.back().first.data(), parts.back().first.data() + parts.back().first.size());
            counts.insert(counts.end(), parts.back().second.data(), parts.back().second.data() + parts.back().second.size());
        }
        const std::int64_t chosen = core::narrow(open[t]->s, digits, counts);
        if (!open[t]->s.done()) continue;
        open[t]->equal.clear();
        for (auto& [d, c] : parts) {
            std::int64_t here = 0;
            for (py::ssize_t i = 0; i < d.size(); ++i)
                if (d.data()[i] == chosen) here = c.data()[i];
            open[t]->equal.push_back(here);
        }
    }
}

struct Runner {
    shared::DaskSide kept;
    py::dict base;  // what every step reads

    py::dict task(const char* step) const {
        py::dict t = base.attr("copy")();
        t["step"] = step;
        return t;
    }
    // One search pass over the targets; the partitions' (rows, stratum sizes, digit counts).
    std::vector<py::tuple> pass(py::dict t, const py::list& targets) const {
        t["targets"] = targets;
        std::vector<py::tuple> out;
        for (py::handle part : shared::partition_results(kept, t)) out.push_back(py::reinterpret_borrow<py::tuple>(part));
        return out;
    }
    // Runs the searches to the end; the first pass, which every search shares, sizes the strata
    // and makes the searches (make(sizes) after it).
    template <class Make>
    std::vector<Search> search(const char* on, py::object strata, std::size_t groups, Make make,
                               std::vector<std::int64_t>* lengths) const {
        py::dict t = task("digits");
        t["on"] = on;
        t["strata"] = strata;
        t["groups"] = py::int_(groups);
        py::list first;
        for (std::size_t g = 0; g < groups; ++g) first.append(py::make_tuple(py::int_(g), py::int_(0), py::int_(64), py::int_(16)));
        std::vector<py::tuple> parts = pass(t, first);
        std::vector<std::int64_t> sizes(groups, 0);
        if (lengths) lengths->clear();
        for (const py::tuple& p : parts) {
            if (lengths) lengths->push_back(p[0].cast<std::int64_t>());
            py::list s = p[1];
            for (std::size_t g = 0; g < groups; ++g) sizes[g] += s[g].cast<std::int64_t>();
        }
        std::vector<Search> searches = make(sizes);
        // Every search narrowed by its stratum's share of the first pass.
        for (std::size_t g = 0; g < groups; ++g) {
            std::vector<Search*> here;
            for (Search& s : searches)
                if (s.group == static_cast<std::int64_t>(g) && !s.s.done()) here.push_back(&s);
            if (here.empty()) continue;
            std::vector<py::list> per_part;
            for (const py::tuple& p : parts) {
                py::list found = p[2], same;
                for (std::size_t k = 0; k < here.size(); ++k) same.append(found[g]);
                per_part.push_back(same);
            }
            narrow_all(here, per_part);
        }
        while (true) {
            std::vector<Search*> open;
            py::list targets;
            for (Search& s : searches)
                if (!s.s.done()) {
                    open.push_back(&s);
                    targets.append(py::make_tuple(py::int_(s.group), py::int_(s.s.prefix), py::int_(s.s.shift),
                                                  py::int_(s.s.width)));
                }
            if (open.empty()) return searches;
            std::vector<py::list> per_part;
            for (const py::tuple& p : pass(t, targets)) per_part.emplace_back(p[2]);
            narrow_all(open, per_part);
        }
    }
};

// The immutable column's distinct values (one pass over x, no model): for text and other
// values the sorted values their keys are positions among; with fewer than `bins` distinct
// keys the strata ("values", the keys ascending, NaN last) and their count, else None.
struct Distinct {
    py::object key_values = py::none();
    py::object strata = py::none();
    std::size_t groups = 0;
};

Distinct distinct_keys(const shared::DaskSide& side, py::dict task, std::int64_t bins) {
    py::object np = G("np");
    task["bins"] = py::int_(bins);
    const bool numeric = task["key_numeric"].cast<bool>();
    py::list values;
    bool missing = false, many = false;
    for (py::handle part : shared::partition_results(side, task)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(part);
        values.append(t[0]);
        missing = missing || t[1].cast<bool>();
        many = many || (numeric && static_cast<std::int64_t>(py::len(t[0])) >= bins);
    }
    Distinct d;
    py::object uniq = np.attr("unique")(np.attr("concatenate")(values));
    if (!numeric) d.key_values = uniq;
    const auto count = static_cast<std::int64_t>(py::len(uniq));
    if (many || count + (missing ? 1 : 0) >= bins) return d;
    py::list keys;
    for (std::int64_t i = 0; i < count; ++i)
        keys.append(py::float_(numeric ? uniq[py::int_(i)].cast<double>() : static_cast<double>(i)));
    if (missing) keys.append(py::float_(std::nan("")));
    d.strata = py::make_tuple("values", keys);
    d.groups = static_cast<std::size_t>(py::len(keys));
    return d;
}

// The strata of a many-valued immutable column: the runs of its keys' order (equal keys by row
// position) between the bounds int(n * (1 / bins) * k), as cuts.
py::object run_strata(const Runner& run, std::int64_t bins) {
    std::vector<Search> bounds = run.search("key", py::none(), 1, [&](const std::vector<std::int64_t>& sizes) {
        std::vector<Search> out;
        const double width = static_cast<double>(sizes[0]) * (1.0 / static_cast<double>(bins));
        for (std::int64_t k = 1; k < bins; ++k) {
            Search s;
            s.s.index = static_cast<std::int64_t>(width * static_cast<double>(k)) - 1;
            if (s.s.index < 0) s.s.shift = 0;  // no row below the bound
            out.push_back(s);
        }
        return out;
    }, nullptr);
    py::list cuts;
    for (const Search& s : bounds) cuts.append(s.s.index < 0 ? py::object(py::none()) : s.cut());
    return py::make_tuple("cuts", cuts);
}

// A ratio's worst rows as memory orders them (strata in turn, largest residual first, equal
// residuals earlier row first): the rows each partition selects, merged in one task on a
// worker when the array is computed (its length known now).
py::object worst_positions(const Runner& run, std::size_t ratio, const std::vector<std::int64_t>& lengths) {
    std::int64_t total = 0;
    for (std::int64_t l : lengths) total += l;
    py::object da = py::module_::import("dask.array");
    if (total == 0) return da.attr("from_array")(G("np").attr("empty")(0, py::arg("dtype") = "int64"));
    py::list columns;
    for (const char* field : {"stratum", "residual", "position"}) {
        py::dict t = run.task("worst");
        t["ratio"] = py::int_(ratio);
        t["field"] = field;
        columns.append(shared::per_row_array(run.kept, t, lengths));
    }
    py::dict whole;
    whole[py::int_(0)] = py::int_(-1);
    py::object rows = da.attr("stack")(columns, py::arg("axis") = 1).attr("rechunk")(whole);
    return rows.attr("map_blocks")(glue::this_module().attr("_dask_worst_order"), py::arg("drop_axis") = 1,
                                   py::arg("dtype") = "int64");
}

// The merge of the worst rows (stratum, residual negated, position per row) into memory's order.
py::object worst_order(const Args& a) {
    py::object np = G("np");
    py::object rows = a["rows"];
    auto col = [&](int j) -> py::object { return rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]; };
    py::object order = np.attr("lexsort")(py::make_tuple(col(2), col(1), col(0)));
    return col(2)[order].attr("astype")("int64");
}

}  // namespace

// What the views of a fit read on the workers: the kept rows and the cuts of every ratio.
struct DaskRows {
    Runner run;
};

namespace {

double from_order_key(std::uint64_t k) {
    const std::uint64_t bits = (k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

py::list dask_psi(const DaskFit& f, std::size_t ratio) {
    const Runner& run = f.rows->run;
    const auto ncol = static_cast<std::size_t>(py::len(run.kept.columns));
    // The deciles of each column: the order statistics either side of each, found exactly.
    std::vector<std::vector<core::QuantileAt>> at(ncol);
    std::vector<Search> found = run.search("columns", py::none(), ncol, [&](const std::vector<std::int64_t>& sizes) {
        std::vector<Search> out;
        for (std::size_t j = 0; j < ncol; ++j) {
            if (sizes[j] == 0) continue;
            std::vector<std::int64_t> ranks;
            for (double q : core::decile_points()) {
                at[j].push_back(core::quantile_at(sizes[j], q));
                ranks.push_back(at[j].back().prev);
                ranks.push_back(at[j].back().next);
            }
            std::sort(ranks.begin(), ranks.end());
            ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
            for (std::int64_t k : ranks) {
                Search s;
                s.group = static_cast<std::int64_t>(j);
                s.s.index = k;
                out.push_back(s);
            }
        }
        return out;
    }, nullptr);
    py::list edges;
    std::vector<std::vector<double>> column_edges(ncol);
    for (std::size_t j = 0; j < ncol; ++j) {
        auto value = [&](std::int64_t k) {
            for (const Search& s : found)
                if (s.group == static_cast<std::int64_t>(j) && s.s.index == k) return from_order_key(s.s.prefix);
            return std::nan("");
        };
        std::vector<double> q;
        for (const core::QuantileAt& a : at[j]) q.push_back(core::quantile_between(value(a.prev), value(a.next), a.gamma));
        column_edges[j] = core::merged_edges(q);
        edges.append(glue::value_array(column_edges[j]));
    }
    py::dict t = run.task("psi_counts");
    t["edges"] = edges;
    t["ratio"] = py::int_(ratio);
    std::vector<std::vector<std::int64_t>> all(ncol), worst(ncol);
    for (py::handle part : shared::partition_results(run.kept, t)) {
        py::list per_column(py::reinterpret_borrow<py::object>(part));
        for (std::size_t j = 0; j < ncol; ++j) {
            py::tuple c = per_column[j];
            I64Array a(c[0]), w(c[1]);
            all[j].resize(static_cast<std::size_t>(a.size()), 0);
            worst[j].resize(static_cast<std::size_t>(w.size()), 0);
            for (py::ssize_t b = 0; b < a.size(); ++b) all[j][static_cast<std::size_t>(b)] += a.data()[b];
            for (py::ssize_t b = 0; b < w.size(); ++b) worst[j][static_cast<std::size_t>(b)] += w.data()[b];
        }
    }
    py::list out;
    for (std::size_t j = 0; j < ncol; ++j) out.append(py::float_(core::psi_from_counts(column_edges[j], all[j], worst[j])));
    return out;
}

namespace {

// The partials of the parts picked from each partition's result, merged into the score's
// input: a regressor's MSE; a classifier's distinct probabilities per class with counts.
template <class Pick>
std::pair<std::int64_t, py::object> merged_partials(const py::list& parts, bool regressor, Pick pick) {
    if (regressor) {
        core::ErrorTotals t;
        for (py::handle part : parts) {
            py::tuple e = pick(py::reinterpret_borrow<py::tuple>(part));
            core::ErrorTotals pt;
            pt.n = e[0].cast<std::int64_t>();
            pt.squared = {e[1].cast<double>(), e[2].cast<double>()};
            core::merge_error_totals(t, pt);
        }
        return {t.n, py::float_(core::error_metrics(t).mse)};
    }
    std::int64_t count = 0;
    std::vector<std::vector<core::ScoreCounts>> by_class(2);
    for (py::handle part : parts) {
        py::tuple e = pick(py::reinterpret_borrow<py::tuple>(part));
        count += e[0].cast<std::int64_t>();
        py::list classes_here = e[1];
        for (std::size_t c = 0; c < 2; ++c) {
            py::tuple sc = classes_here[c];
            glue::F64Array v(sc[0]);
            I64Array w(sc[1]);
            by_class[c].push_back({{v.data(), v.data() + v.size()}, {w.data(), w.data() + w.size()}});
        }
    }
    py::list truth, scores, weights;
    for (std::size_t c = 0; c < 2; ++c) {
        core::ScoreCounts m = core::merge_score_counts(by_class[c]);
        for (std::size_t i = 0; i < m.scores.size(); ++i) {
            truth.append(py::int_(c));
            scores.append(py::float_(m.scores[i]));
            weights.append(py::int_(m.counts[i]));
        }
    }
    return {count, py::make_tuple(truth, scores, weights)};
}

// The score of merged partials: the MSE itself, or the library's AUC of the distinct
// probabilities weighted by their counts; NaN with a warning as in memory.
py::object scored(const DaskFit& f, const std::pair<std::int64_t, py::object>& m, const std::string& what,
                  const std::string& why) {
    if (m.first == 0) return nan_with_warning(what, "no sample is selected: " + why);
    if (!py::isinstance<py::tuple>(m.second)) return m.second;
    py::tuple t = m.second;
    return glue::call_or([&] { return py::object(f.score(t[0], t[1], py::arg("sample_weight") = t[2])); },
                         [&](py::error_already_set& e) {
                             return nan_with_warning(what, glue::type_name(e.value()) + ": " +
                                                               std::string(py::str(e.value())));
                         });
}

// The door of a fit on Dask: names, the immutable feature's column (-1: none) and bins.
std::pair<std::int64_t, std::int64_t> dask_door(DaskFit& f, py::object feature_names, py::object feature_name,
                                                py::object feature_id, py::object bins) {
    py::object meta = shared::dask_meta(f.x);
    if (py::len(meta.attr("shape")) != 2)
        throw py::value_error(glue::not_two_dimensional("x", static_cast<std::int64_t>(py::len(meta.attr("shape")))));
    const auto ncol = static_cast<std::int64_t>(py::len(glue::is_pandas(meta) ? py::object(meta.attr("columns"))
                                                                               : py::list(meta.attr("shape"))[1]));
    py::object names = glue::frame_feature_names(feature_names, meta, "x");
    f.names_made = names.is_none() || !names.is(feature_names);
    f.names = names.is_none() ? default_names(ncol) : names;
    if (!f.names_made && static_cast<std::int64_t>(py::len(f.names)) != ncol)
        throw py::value_error("feature_names holds " + std::to_string(py::len(f.names)) + " names but x has " +
                              std::to_string(ncol) + " columns");
    std::int64_t col = -1, nbins = 0;
    f.stratified = !(feature_name.is_none() && feature_id.is_none());
    f.feature_name = py::none();
    if (f.stratified) {
        f.feature_name = resolve_feature(f.names, feature_name, feature_id, &col);
        nbins = as_index(bins, "bins");
        if (nbins < 1) throw py::value_error("bins must be a positive integer, got " + glue::repr_text(bins));
    }
    return {col, nbins};
}

// Each ratio's cut of each stratum's residuals (run.base["cuts"]) and the partitions' row
// offsets (run.base["offsets"]); the partitions' lengths.
std::vector<std::int64_t> cut_worst(Runner& run, py::object strata, std::size_t groups,
                                    const std::vector<double>& ratios) {
    std::vector<std::int64_t> lengths;
    std::vector<Search> searches = run.search("residual", strata, groups, [&](const std::vector<std::int64_t>& sizes) {
        std::vector<Search> out;
        for (double a : ratios)
            for (std::size_t g = 0; g < groups; ++g) {
                Search s;
                s.group = static_cast<std::int64_t>(g);
                s.s.index = std::min(core::worst_count(sizes[g], a), sizes[g]) - 1;
                if (s.s.index < 0) s.s.shift = 0;  // nothing taken
                out.push_back(s);
            }
        return out;
    }, &lengths);
    std::int64_t n = 0;
    py::list offsets, cuts;
    for (std::int64_t l : lengths) {
        offsets.append(py::int_(n));
        n += l;
    }
    if (n == 0) throw py::value_error("x has no rows");
    for (std::size_t r = 0; r < ratios.size(); ++r) {
        py::list per;
        for (std::size_t g = 0; g < groups; ++g) {
            const Search& s = searches[r * groups + g];
            per.append(s.s.index < 0 ? py::object(py::none()) : s.cut());
        }
        cuts.append(per);
    }
    run.base["cuts"] = cuts;
    run.base["offsets"] = offsets;
    return lengths;
}

// Every ratio's scores and worst rows from the scores pass.
void score_ratios(DaskFit& f, const Runner& run, const std::vector<double>& ratios,
                  const std::vector<std::int64_t>& lengths, bool regressor) {
    py::list parts = shared::partition_results(run.kept, run.task("scores"));
    f.all_score = scored(f, merged_partials(parts, regressor, [](const py::tuple& p) { return py::tuple(p[0]); }),
                         "The score of all samples", "");
    f.residual = shared::per_row_array(run.kept, run.task("residual"), lengths);
    f.lengths = lengths;
    f.n = 0;
    for (std::int64_t l : lengths) f.n += l;
    for (std::size_t r = 0; r < ratios.size(); ++r) {
        auto pick = [r](const py::tuple& p) { return py::tuple(py::list(p[1])[r]); };
        const std::string ratio = glue::repr_text(py::float_(ratios[r]));
        const std::string why = f.stratified ? "every stratum of " + std::string(py::str(f.feature_name)) +
                                                   " holds fewer than 1 / alpha rows"
                                             : "int(" + std::to_string(f.n) + " * " + ratio + ") is 0";
        DaskRatio out;
        out.wsp = scored(f, merged_partials(parts, regressor, pick), "The score of the worst samples at alpha=" + ratio, why);
        std::vector<std::int64_t> selected;
        for (py::handle part : parts) selected.push_back(pick(py::reinterpret_borrow<py::tuple>(part))[0].cast<std::int64_t>());
        out.worst = worst_positions(run, r, selected);
        f.ratios.push_back(out);
    }
}

}  // namespace

std::shared_ptr<DaskFit> dask_prepare(py::object estimator, py::object bins, py::object feature_names, py::object x,
                                      py::object y, py::object feature_name, py::object feature_id,
                                      const std::string& who, const std::vector<double>& ratios) {
    const Kind kind = glue::require_task(estimator, who);
    if (shared::many_classes(estimator))
        throw py::value_error(who + " scores a model of more than two classes on tables in memory; compute the Dask "
                                    "tables first (.compute())");
    auto f = std::make_shared<DaskFit>();
    f->x = x;
    auto [col, nbins] = dask_door(*f, feature_names, feature_name, feature_id, bins);
    const bool regressor = kind == Kind::Regressor;
    f->score = G(regressor ? "mean_squared_error" : "roc_auc_score");
    if (!regressor) shared::require_probabilities(estimator, who, shared::target_text(y), shared::classes_of(estimator));

    shared::DaskSide side = shared::dask_side(x, y, "x", "y");
    f->rows = std::make_shared<DaskRows>();
    Runner& run = f->rows->run;
    py::object classes = glue::attr_or_none(estimator, "classes_");
    const bool last = !regressor && !classes.is_none() && py::len(classes) > 0;
    const bool key_numeric = col >= 0 && side.numeric[static_cast<std::size_t>(col)].cast<bool>();
    for (auto [k, v] : {std::pair<const char*, py::object>{"model", estimator},
                        {"regressor", py::bool_(regressor)},
                        {"last_class", last ? py::object(classes[py::int_(-1)]) : py::object(py::none())},
                        {"key_col", col < 0 ? py::object(py::none()) : py::object(py::int_(col))},
                        {"key_numeric", py::bool_(key_numeric)},
                        {"key_values", py::none()},
                        {"strata", py::none()}})
        run.base[k] = v;
    py::object strata = py::none();
    std::size_t groups = 1;
    if (col >= 0) {
        Distinct d = distinct_keys(side, run.task("distinct"), nbins);
        run.base["key_values"] = d.key_values;
        strata = d.strata;
        groups = strata.is_none() ? static_cast<std::size_t>(nbins) : d.groups;
    }
    py::dict keep = run.task("kept");
    keep["predict"] = regressor ? "predict" : "proba";
    run.kept = shared::with_kept_scores(side, keep);
    try {
        if (col >= 0 && strata.is_none()) strata = run_strata(run, nbins);
        run.base["strata"] = strata;
        score_ratios(*f, run, ratios, cut_worst(run, strata, groups, ratios), regressor);
    } catch (py::error_already_set&) {
        shared::cancel_kept(run.kept);
        throw;
    }
    return f;
}

DaskShift dask_shift_rows(const DaskFit& f, std::size_t ratio, std::int64_t k) {
    const shared::DaskSide& side = f.rows->run.kept;
    py::list lengths;
    for (std::int64_t l : f.lengths) lengths.append(py::int_(l));
    py::list columns;
    for (py::handle c : side.columns) columns.append(side.x[c].attr("to_dask_array")(py::arg("lengths") = lengths));
    py::object pd = G("pd"), meta = side.x.attr("_meta");
    // The sampled values as a frame of x's columns, named as the fit names them, in x's dtypes.
    auto frame = [&](const py::list& values) {
        py::dict by_name;
        for (std::size_t j = 0; j < values.size(); ++j)
            by_name[py::str(py::list(f.names)[j])] = py::reinterpret_borrow<py::object>(values[j]);
        py::dict dtypes;
        for (std::size_t j = 0; j < values.size(); ++j)
            dtypes[py::str(py::list(f.names)[j])] = meta[side.columns[j]].attr("dtype");
        return pd.attr("DataFrame")(by_name).attr("astype")(dtypes);
    };
    shared::DaskSample full = shared::bounded_sample(columns, k);
    shared::DaskSample worst = shared::bounded_sample(glue::list_of({f.ratios.at(ratio).worst}), k);
    py::object at = worst.values[0];
    py::list picked;
    for (py::handle c : columns) picked.append(c[at]);
    shared::DaskSample rows = shared::bounded_sample(picked, worst.drawn + 1);
    DaskShift out{frame(full.values), frame(rows.values), ""};
    std::string said = full.note("rows");
    if (worst.sampled()) said += (said.empty() ? "" : "; ") + worst.note("worst rows");
    if (!said.empty()) out.note = "The densities are drawn from " + said + ".";
    return out;
}

DaskBins dask_shift_bins(const DaskFit& f, std::size_t ratio, py::handle feature) {
    const shared::DaskSide& side = f.rows->run.kept;
    const py::list names(f.names);
    std::size_t j = 0;
    while (j < names.size() && !glue::eq(names[j], feature)) ++j;
    if (j == names.size()) throw py::value_error("x_feature_name " + glue::repr_text(feature) + " is not a feature of the fit");
    py::list lengths;
    for (std::int64_t l : f.lengths) lengths.append(py::int_(l));
    py::object da = py::module_::import("dask.array"), dask = py::module_::import("dask"), np = G("np");
    py::object col = side.x[side.columns[j]].attr("to_dask_array")(py::arg("lengths") = lengths).attr("astype")("float64");
    auto finite = [&](py::object a) { return a[da.attr("isfinite")(a)]; };
    py::object all = finite(col), worst = finite(col[f.ratios.at(ratio).worst]);
    py::object kept = da.attr("where")(da.attr("isfinite")(col), col, np.attr("nan"));
    py::tuple range = dask.attr("compute")(da.attr("isfinite")(col).attr("sum")(), da.attr("nanmin")(kept),
                                           da.attr("nanmax")(kept));
    if (py::cast<std::int64_t>(range[0]) == 0)
        throw py::value_error("The distribution-shift histogram: feature " + glue::repr_text(feature) + " holds no finite value");
    const double bounds[] = {range[1].cast<double>(), range[2].cast<double>()};
    DaskBins out;
    out.edges = core::histogram_edges(bounds, 10);
    py::object edges = glue::value_array(out.edges);
    py::tuple counts = dask.attr("compute")(da.attr("histogram")(all, py::arg("bins") = edges)[py::int_(0)],
                                            da.attr("histogram")(worst, py::arg("bins") = edges)[py::int_(0)]);
    for (auto [side_counts, into] : {std::pair{counts[0], &out.full}, std::pair{counts[1], &out.worst}}) {
        py::array_t<std::int64_t, py::array::forcecast> c(side_counts);
        into->assign(c.data(), c.data() + c.size());
    }
    return out;
}

namespace {
using HeldFit = std::pair<std::shared_ptr<DaskFit>, std::size_t>;
}  // namespace

std::pair<std::shared_ptr<DaskFit>, std::size_t> dask_fit_of(py::handle obj) {
    py::object held = glue::attr_or_none(obj, "_dask_rows");
    if (!py::isinstance<py::capsule>(held) || !glue::is_dask(glue::attr_or_none(obj, "x"))) return {nullptr, 0};
    return *py::reinterpret_borrow<py::capsule>(held).get_pointer<HeldFit>();
}

void apply_dask_fit(py::object obj, const std::shared_ptr<DaskFit>& held, std::size_t ratio) {
    const DaskFit& f = *held;
    forget_class_scores(obj);
    if (f.names_made && (glue::attr_or_none(obj, "feature_names").is_none() || !f.names.is(obj.attr("feature_names"))))
        obj.attr("feature_names") = G("np").attr("array")(f.names, py::arg("copy") = true);
    glue::set_attrs(obj, {{"x", f.x},
                          {"score", f.score},
                          {"worst_sample_ind", f.ratios.at(ratio).worst},
                          {"residual", f.residual},
                          {"feature_name", f.feature_name},
                          {"wsp", f.ratios.at(ratio).wsp},
                          {"p", f.all_score},
                          {"_dask_rows", py::capsule(new HeldFit(held, ratio), [](void* v) { delete static_cast<HeldFit*>(v); })}});
}

void register_dask_steps(py::module_& m) {
    shared::register_dask_partition(m, {{"kept", kept_step},
                                        {"distinct", distinct_step},
                                        {"digits", digits_step},
                                        {"scores", scores_step},
                                        {"worst", worst_step},
                                        {"residual", residual_step},
                                        {"psi_counts", psi_counts_step}});
    glue::def_function(m, "_dask_worst_order(rows: Column)", worst_order);
}

}  // namespace orvex::resilience
