// The resilience classes on Dask tables. The model runs once per row on the workers, which
// keep each row's residual, target, prediction and immutable-feature key; the worst share is
// then cut exactly by the rows' ranks (each partition's rank sample bounds every cut, one more
// pass reads the values between the bounds), equal values by row position as in memory, so
// every partitioning gives memory's rows. Only counts and the scores' partial sums reach the client.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "module.hpp"
#include "orvex/core/gap_search.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/row_draws.hpp"
#include "orvex/core/score_counts.hpp"
#include "shared/dask_door.hpp"
#include "shared/pass_runner.hpp"
#include "shared/rank_search.hpp"

namespace orvex::shared {

template <>
struct OrderValue<core::RankSample> {
    static py::object to(const core::RankSample& s) { return sample_codec(s); }
    static core::RankSample from(py::handle h) { return sample_of(h); }
};
template <>
struct OrderValue<core::RankWindow> {
    static py::object to(const core::RankWindow& w) { return window_codec(w); }
    static core::RankWindow from(py::handle h) { return window_of(h); }
};

}  // namespace orvex::shared

namespace orvex::resilience {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// ---- What the workers are told ----------------------------------------------------------

// One cut of a group's keys: those below `key` are in; of the keys equal to it, the first
// shares[p] of partition p by position.
struct PartitionCut {
    std::uint64_t key = 0;
    std::vector<std::int64_t> shares;
    template <class F>
    void fields(F&& f) {
        f("key", key);
        f("shares", shares);
    }
};
// Per group its cut; none where the group takes no row.
using GroupCuts = std::vector<std::optional<PartitionCut>>;

// The immutable feature's strata: none (one stratum of all rows), one per distinct key
// (`values`, ascending, NaN last), or the runs of the keys' order between `cuts`.
struct Strata {
    std::string kind = "none";
    std::vector<double> values;
    GroupCuts cuts;
    template <class F>
    void fields(F&& f) {
        f("kind", kind);
        f("values", values);
        f("cuts", cuts);
    }
};

// A rank search of one group: the keys' digits `width` bits below `shift` under `prefix`.
struct Target {
    std::int64_t group = 0;
    std::uint64_t prefix = 0;
    int shift = 64, width = 16;
    template <class F>
    void fields(F&& f) {
        f("group", group);
        f("prefix", prefix);
        f("shift", shift);
        f("width", width);
    }
};

// The values of a group between two bounds, read to find a rank the samples left open.
struct Window {
    std::int64_t group = 0;
    double lo = 0, hi = 0;
    template <class F>
    void fields(F&& f) {
        f("group", group);
        f("lo", lo);
        f("hi", hi);
    }
};

// What a partition of a fit's passes is told.
struct ResilienceOrders : shared::ModelOrders {
    bool regressor = false;
    py::object last_class = py::none();  // a classifier's positive class (none: responses are 0/1)
    std::int64_t classes = 0;  // a classifier of more than two classes: how many (0 otherwise)
    std::optional<std::int64_t> key_col;  // the immutable feature's column
    bool key_numeric = false;
    py::object key_values = py::none();  // the sorted distinct values a text key is a position among
    std::int64_t bins = 0;
    Strata strata;
    // The digits pass: what it seeks among ("key", "residual" or "columns"), in how many groups.
    std::string on;
    std::int64_t groups = 0;
    std::vector<Target> targets;
    // The samples' size a partition, and the windows a rank pass reads.
    std::int64_t most = 0;
    std::vector<Window> windows;
    // Per ratio, each stratum's cut of the residuals; the partitions' first rows.
    std::vector<GroupCuts> cuts;
    std::vector<std::int64_t> offsets;
    // The worst rows' pass: of which ratio, which value per row ("stratum", "residual", "position").
    std::int64_t ratio = 0;
    std::string field;
    std::vector<std::vector<double>> edges;  // per column, its PSI bins (none: the partition's own deciles)
    // The worst rows by position where the fit keeps them (a table in memory), else the cuts say.
    py::object worst_at = py::none();
    template <class F>
    void fields(F&& f) {
        f("regressor", regressor);
        f("last_class", last_class);
        f("classes", classes);
        f("key_col", key_col);
        f("key_numeric", key_numeric);
        f("key_values", key_values);
        f("bins", bins);
        f("strata", strata);
        f("on", on);
        f("groups", groups);
        f("targets", targets);
        f("most", most);
        f("windows", windows);
        f("cuts", cuts);
        f("offsets", offsets);
        f("ratio", ratio);
        f("field", field);
        f("edges", edges);
        f("worst_at", worst_at);
    }
};

// A pass of a fit: its partial's codec, the orders above.
template <class P>
struct Pass : shared::OrderCodec<P> {
    using Orders = ResilienceOrders;
};

// ---- On the workers ---------------------------------------------------------------------

// The kept values of a partition's rows, blocks of n: residual, target, prediction, key, and for
// more than two classes each class's probability (the target and prediction class positions).
struct Rows {
    std::size_t n = 0;
    glue::F64Array kept;
    std::span<const double> block(std::size_t b) const { return {kept.data() + b * n, n}; }
};

Rows rows_of(const shared::Partition& p, const ResilienceOrders& o) {
    Rows r;
    const auto blocks = static_cast<std::size_t>(4 + o.classes);
    r.kept = glue::as_f64_1d(p.scores, "kept values");
    // A pass over the kept values alone has no rows beside them: they count the rows.
    r.n = p.x.is_none() ? static_cast<std::size_t>(r.kept.size()) / blocks : static_cast<std::size_t>(py::len(p.x));
    if (static_cast<std::size_t>(r.kept.size()) != blocks * r.n)
        throw py::value_error("partition " + std::to_string(p.number) + " kept " + std::to_string(r.kept.size()) +
                              " values for " + std::to_string(r.n) + " rows");
    return r;
}

// What a fit keeps of rows of more than two classes: residual 1 - p(true class), the true and
// the predicted class positions, the key (0 without `keys`), then each class's probabilities.
py::array_t<double> kept_class_values(const shared::ClassRows& c, const glue::F64Array* keys) {
    const std::size_t n = c.truth.size(), k = c.k();
    py::array_t<double> out(static_cast<py::ssize_t>((4 + k) * n));
    double* at = out.mutable_data();
    const double* proba = c.proba.data();
    for (std::size_t i = 0; i < n; ++i) {
        at[i] = c.residual.data()[i];
        at[n + i] = static_cast<double>(c.truth[i]);
        at[2 * n + i] = static_cast<double>(c.predicted[i]);
        at[3 * n + i] = keys ? keys->data()[i] : 0.0;
        for (std::size_t j = 0; j < k; ++j) at[(4 + j) * n + i] = proba[i * k + j];
    }
    return out;
}

// The model's outputs on the partition kept for the passes after: residual, target, prediction, key.
py::object kept_step(const shared::Partition& p, const ResilienceOrders& o) {
    py::object np = G("np");
    const auto n = static_cast<std::int64_t>(py::len(p.x));
    if (n == 0) return np.attr("empty")(0, py::arg("dtype") = "float64");
    const std::string where = shared::partition_response(p);
    const std::string rows = "rows of partition " + std::to_string(p.number);
    glue::check_response(p.y, where);
    py::object y = np.attr("ravel")(p.y), pred;
    std::optional<glue::F64Array> keys;
    if (o.key_col) keys = immutable_keys(p.x, *o.key_col, o.key_numeric, o.key_values);
    if (o.classes > 0) {
        shared::require_known_partition_classes(p);
        py::object model = p.task["model"];
        const shared::ClassRows c = shared::class_rows(model, py::none(), glue::in_model_order(model, p.x), y,
                                                       "Resilience", where);
        return kept_class_values(c, keys ? &*keys : nullptr);
    }
    if (o.regressor) {
        glue::check_predictions(p.pred, "the model", rows.c_str(), true, n);
        pred = np.attr("ravel")(p.pred);
        y = glue::numbers_1d(y, where.c_str());
        glue::check_square_overflow(glue::as_f64(y), pred, "the model", rows.c_str());
    } else {
        shared::require_known_partition_classes(p);
        glue::check_predictions(p.proba, "the model", rows.c_str(), true, n);
        pred = p.proba;
    }
    return kept_values(y, pred, o.regressor ? py::none() : o.last_class, keys ? &*keys : nullptr);
}

// Which of the keys a cut takes in partition `partition`, in row order.
std::vector<char> taken(std::span<const std::uint64_t> keys, const std::optional<PartitionCut>& c,
                        std::int64_t partition) {
    std::vector<char> in(keys.size(), 0);
    if (!c) return in;
    const std::int64_t share = c->shares.at(static_cast<std::size_t>(partition));
    std::int64_t equal = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) in[i] = keys[i] < c->key || (keys[i] == c->key && equal++ < share);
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
std::vector<std::int64_t> strata_of(const Rows& r, const Strata& strata, std::int64_t partition) {
    std::vector<std::int64_t> g(r.n, 0);
    if (strata.kind == "none") return g;
    auto keys = r.block(3);
    if (strata.kind == "values") {
        const std::vector<std::uint64_t> values = ascending_keys(strata.values);
        for (std::size_t i = 0; i < r.n; ++i) {
            auto at = std::lower_bound(values.begin(), values.end(), core::order_key(keys[i]));
            g[i] = at != values.end() && *at == core::order_key(keys[i]) ? at - values.begin() : -1;
        }
        return g;
    }
    const std::vector<std::uint64_t> ks = ascending_keys(keys);
    std::vector<std::int64_t> below(r.n, 0);  // of the cuts, how many take the row
    for (const std::optional<PartitionCut>& c : strata.cuts) {
        std::vector<char> in = taken(ks, c, partition);
        for (std::size_t i = 0; i < r.n; ++i) below[i] += in[i];
    }
    const auto count = static_cast<std::int64_t>(strata.cuts.size());
    for (std::size_t i = 0; i < r.n; ++i) g[i] = count - below[i];
    return g;
}

// A column's first value that is not a number, as the PSI refuses it: the column, its row
// (within the rows merged) and how it reads.
struct NotNumber {
    std::int64_t column = 0, row = 0;
    std::string said;
    template <class F>
    void fields(F&& f) {
        f("column", column);
        f("row", row);
        f("said", said);
    }
};

// The PSI's refusal of a column that holds what is not a number, named as the tables' refusals
// name one: "x column 1 ('region') must hold numbers: row 0 holds 'central'" (the row by position).
[[noreturn]] void refuse_column(py::handle columns, const NotNumber& at) {
    const std::string what = "x column " + std::to_string(at.column) + " (" +
                             glue::name_text(py::reinterpret_borrow<py::list>(columns)[py::int_(at.column)]) + ")";
    throw py::value_error(what + " must hold numbers: row " + std::to_string(at.row) + " holds " + at.said);
}

// The partition's columns as the PSI reads them: numbers, one array per column. With `refused`,
// a column holding other values is left empty and the first of them kept there (the first
// column's), else refused.
std::vector<glue::F64Array> column_values(const shared::Partition& p, std::optional<NotNumber>* refused = nullptr) {
    py::object arr = p.as_array ? p.x : py::object(p.x.attr("to_numpy")());
    std::vector<glue::F64Array> out;
    for (std::size_t j = 0; j < p.columns.size(); ++j) {
        py::object column = glue::column_at(arr, static_cast<std::int64_t>(j));
        // Only a column of objects or text can hold what is not a number.
        const bool objects = std::string("OUS").find(glue::str_text(column.attr("dtype").attr("kind"))) != std::string::npos;
        std::optional<glue::NonNumber> at = refused && objects ? glue::first_non_number_at(column) : std::nullopt;
        if (!at) {
            out.push_back(glue::as_f64(glue::numbers_1d(column, "expected")));
            continue;
        }
        if (!*refused) *refused = NotNumber{static_cast<std::int64_t>(j), at->row, at->said};
        out.push_back(glue::as_f64(G("np").attr("empty")(0)));
    }
    return out;
}

// What a search seeks among, per group, in the search's order: "key", the immutable keys
// ascending; "residual", the residuals negated (largest first); "columns", group j the numbers
// of column j (NaN left out).
struct Sought {
    std::size_t rows = 0;
    std::vector<std::vector<double>> groups;
    std::optional<NotNumber> refused;  // "columns": the first value that is not a number
};
Sought sought(const shared::Partition& p, const ResilienceOrders& o) {
    Rows r = rows_of(p, o);
    Sought out{r.n, std::vector<std::vector<double>>(static_cast<std::size_t>(o.groups)), std::nullopt};
    auto& groups = out.groups;
    if (o.on == "columns") {
        std::vector<glue::F64Array> columns = column_values(p, &out.refused);
        for (std::size_t j = 0; j < groups.size() && j < columns.size(); ++j)
            for (double v : glue::span_of(columns[j]))
                if (!std::isnan(v)) groups[j].push_back(v);
        return out;
    }
    const std::vector<std::int64_t> g = strata_of(r, o.strata, p.number);
    const bool residual = o.on == "residual";
    auto values = r.block(residual ? 0 : 3);
    for (std::size_t i = 0; i < r.n; ++i)
        if (g[i] >= 0 && static_cast<std::size_t>(g[i]) < groups.size())
            groups[static_cast<std::size_t>(g[i])].push_back(residual ? -values[i] : values[i]);
    return out;
}
// A sought value's key: the residuals' largest first, else ascending.
std::uint64_t sought_key(double v, const ResilienceOrders& o) {
    return o.on == "residual" ? core::descending_key(-v) : core::order_key(v);
}

// The search pass: per target (group, prefix, shift) the digit counts of the keys it seeks
// among; one entry per partition.
struct DigitsFound {
    std::vector<std::int64_t> digits, counts;
    template <class F>
    void fields(F&& f) {
        f("digits", digits);
        f("counts", counts);
    }
};
struct DigitsPart {
    std::vector<DigitsFound> found;  // per target
    template <class F>
    void fields(F&& f) {
        f("found", found);
    }
};
template <class Part>
struct PerPartitionPass : Pass<std::vector<Part>> {  // one part per partition, in order
    static void merge(std::vector<Part>& into, const std::vector<Part>& part) { into.insert(into.end(), part.begin(), part.end()); }
};
struct DigitsPass : PerPartitionPass<DigitsPart> {
    static constexpr const char* name = "digits";
    static Partial step(const shared::Partition& p, const Orders& o) {
        std::vector<std::vector<std::uint64_t>> by_group;
        for (const std::vector<double>& values : sought(p, o).groups) {
            std::vector<std::uint64_t>& k = by_group.emplace_back();
            for (double v : values) k.push_back(sought_key(v, o));
            std::sort(k.begin(), k.end());
        }
        DigitsPart out;
        for (const Target& t : o.targets) {
            core::RankSearch s;
            s.prefix = t.prefix;
            s.shift = t.shift;
            s.width = t.width;
            DigitsFound f;
            core::digit_counts(by_group.at(static_cast<std::size_t>(t.group)), s, f.digits, f.counts);
            out.found.push_back(std::move(f));
        }
        return {out};
    }
};

// The first pass of a search: per partition its rows, each group's size and a rank sample of
// each group's values (NaN left out).
struct SamplePart {
    std::int64_t rows = 0;
    std::vector<std::int64_t> sizes;
    std::vector<core::RankSample> samples;
    std::optional<NotNumber> refused;
    template <class F>
    void fields(F&& f) {
        f("rows", rows);
        f("sizes", sizes);
        f("samples", samples);
        f("refused", refused);
    }
};
struct SamplePass : PerPartitionPass<SamplePart> {
    static constexpr const char* name = "rank_samples";
    static Partial step(const shared::Partition& p, const Orders& o) {
        Sought at = sought(p, o);
        SamplePart out{static_cast<std::int64_t>(at.rows), {}, {}, at.refused};
        for (std::vector<double>& values : at.groups) {
            out.sizes.push_back(static_cast<std::int64_t>(values.size()));
            out.samples.push_back(core::rank_sample(std::move(values), o.most));
        }
        return {out};
    }
};
// The second: per partition, each window's values.
struct WindowPass : PerPartitionPass<std::vector<core::RankWindow>> {
    static constexpr const char* name = "rank_windows";
    static Partial step(const shared::Partition& p, const Orders& o) {
        Sought at = sought(p, o);
        for (std::vector<double>& values : at.groups) {
            std::erase_if(values, [](double v) { return std::isnan(v); });
            std::sort(values.begin(), values.end());
        }
        std::vector<core::RankWindow> out;
        for (const Window& w : o.windows)
            out.push_back(core::rank_window_of_sorted(at.groups.at(static_cast<std::size_t>(w.group)), w.lo, w.hi));
        return {out};
    }
};

// Per ratio, which rows of the partition are its worst: each stratum's cut of the residuals.
std::vector<std::vector<char>> worst_rows(const Rows& r, const ResilienceOrders& o, std::int64_t partition) {
    const std::vector<std::int64_t> g = strata_of(r, o.strata, partition);
    const std::vector<std::uint64_t> wk = worst_keys(r.block(0));
    std::vector<std::vector<char>> out;
    for (const GroupCuts& cuts : o.cuts) {
        // Per stratum its cut's key, the partition's share of the rows at it, and those met so far.
        std::vector<std::uint64_t> key(cuts.size(), 0);
        std::vector<std::int64_t> share(cuts.size(), 0), equal(cuts.size(), 0);
        for (std::size_t s = 0; s < cuts.size(); ++s)
            if (cuts[s]) {
                key[s] = cuts[s]->key;
                share[s] = cuts[s]->shares.at(static_cast<std::size_t>(partition));
            }
        std::vector<char> in(r.n, 0);
        for (std::size_t i = 0; i < r.n; ++i) {
            const auto s = static_cast<std::size_t>(g[i]);
            if (g[i] < 0 || s >= cuts.size() || !cuts[s]) continue;
            in[i] = wk[i] < key[s] || (wk[i] == key[s] && equal[s]++ < share[s]);
        }
        out.push_back(std::move(in));
    }
    return out;
}

// A score's partial on chosen rows: a regressor's squared-error sum; a classifier's counts of
// each distinct probability, per class against the rest (two classes: the last alone), apart
// for the rest's rows and the class's (scores[2c], scores[2c + 1]); for more than two classes
// also the rows predicted right and whether every row's probabilities sum to 1.
struct ScorePart {
    std::int64_t n = 0;
    double squared_hi = 0, squared_lo = 0;
    std::vector<std::vector<double>> scores;  // ascending
    std::vector<std::vector<std::int64_t>> counts;
    std::int64_t correct = 0;
    bool probabilities = true;
    template <class F>
    void fields(F&& f) {
        f("n", n);
        f("squared_hi", squared_hi);
        f("squared_lo", squared_lo);
        f("scores", scores);
        f("counts", counts);
        f("correct", correct);
        f("probabilities", probabilities);
    }
    core::ErrorTotals errors() const {
        core::ErrorTotals t;
        t.n = n;
        t.squared = {squared_hi, squared_lo};
        return t;
    }
    core::ScoreCounts of_class(std::size_t c) const { return {scores.at(c), counts.at(c)}; }
    void merge(const ScorePart& part) {
        core::ErrorTotals t = errors();
        core::merge_error_totals(t, part.errors());
        n = t.n;
        squared_hi = t.squared.hi;
        squared_lo = t.squared.lo;
        correct += part.correct;
        probabilities = probabilities && part.probabilities;
        scores.resize(std::max(scores.size(), part.scores.size()));
        counts.resize(scores.size());
        for (std::size_t c = 0; c < part.scores.size(); ++c) {
            const core::ScoreCounts both[] = {of_class(c), part.of_class(c)};
            core::ScoreCounts m = core::merge_score_counts(both);
            scores[c] = std::move(m.scores);
            counts[c] = std::move(m.counts);
        }
    }
};

ScorePart score_part(const Rows& r, const std::vector<char>* in, const ResilienceOrders& o) {
    ScorePart out;
    if (o.regressor) {
        const auto [squared, n] = core::squared_error_sum(r.block(1), r.block(2), in ? std::span<const char>(*in) : std::span<const char>());
        out.n = n;
        out.squared_hi = squared.hi;
        out.squared_lo = squared.lo;
        return out;
    }
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < r.n; ++i)
        if (!in || (*in)[i]) at.push_back(i);
    auto picked = [&](std::span<const double> v) {
        std::vector<double> out(at.size());
        for (std::size_t j = 0; j < at.size(); ++j) out[j] = v[at[j]];
        return out;
    };
    const std::vector<double> t = picked(r.block(1)), pr = picked(r.block(2));
    out.n = static_cast<std::int64_t>(t.size());
    const auto classes = static_cast<std::size_t>(o.classes);
    std::vector<std::int64_t> cls(t.size());
    for (std::size_t c = 0; c < std::max<std::size_t>(classes, 1); ++c) {
        const double positive = classes ? static_cast<double>(c) : 1.0;
        for (std::size_t j = 0; j < t.size(); ++j) cls[j] = t[j] == positive ? 1 : 0;
        for (core::ScoreCounts& sc : core::score_counts_by_group(classes ? picked(r.block(4 + c)) : pr, cls, 2)) {
            out.scores.push_back(std::move(sc.scores));
            out.counts.push_back(std::move(sc.counts));
        }
    }
    if (!classes) return out;
    for (std::size_t j = 0; j < t.size(); ++j) {
        out.correct += t[j] == pr[j];
        // numpy's allclose(1, row sum), as the multiclass AUC requires of its probabilities
        double sum = 0;
        for (std::size_t c = 0; c < classes; ++c) sum += r.block(4 + c)[at[j]];
        out.probabilities = out.probabilities && std::abs(1.0 - sum) <= 1e-8 + 1e-5 * std::abs(sum);
    }
    return out;
}

// The scores of all rows and of each ratio's worst rows, with each partition's count of them.
struct WorstScores {
    ScorePart all;
    std::vector<ScorePart> ratios;
    std::vector<std::vector<std::int64_t>> selected;  // per ratio, per partition
    template <class F>
    void fields(F&& f) {
        f("all", all);
        f("ratios", ratios);
        f("selected", selected);
    }
};

struct ScoresPass : Pass<WorstScores> {
    static constexpr const char* name = "scores";
    static Partial step(const shared::Partition& p, const Orders& o) {
        Rows r = rows_of(p, o);
        Partial out{score_part(r, nullptr, o), {}, {}};
        for (const std::vector<char>& in : worst_rows(r, o, p.number)) {
            out.ratios.push_back(score_part(r, &in, o));
            out.selected.push_back({out.ratios.back().n});
        }
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        into.all.merge(part.all);
        for (std::size_t i = 0; i < into.ratios.size() && i < part.ratios.size(); ++i) {
            into.ratios[i].merge(part.ratios[i]);
            into.selected[i].insert(into.selected[i].end(), part.selected[i].begin(), part.selected[i].end());
        }
    }
};

// One value per worst row of the ratio o.ratio, in row order: its stratum, its residual
// negated, or its position in the table (the order of memory's worst_sample_ind sorts by them).
py::object worst_step(const shared::Partition& p, const ResilienceOrders& o) {
    Rows r = rows_of(p, o);
    const std::vector<std::int64_t> g = strata_of(r, o.strata, p.number);
    const std::vector<char> in = worst_rows(r, o, p.number).at(static_cast<std::size_t>(o.ratio));
    const std::int64_t offset = o.offsets.at(static_cast<std::size_t>(p.number));
    auto residual = r.block(0);
    std::vector<double> out;
    for (std::size_t i = 0; i < r.n; ++i) {
        if (!in[i]) continue;
        out.push_back(o.field == "stratum" ? static_cast<double>(g[i])
                      : o.field == "residual" ? -residual[i]
                                              : static_cast<double>(offset + static_cast<std::int64_t>(i)));
    }
    return glue::value_array(out);
}

// Per column its counts per PSI bin of all rows, then per column of the worst rows of ratio
// o.ratio, summed over the partitions. A partition told no edges is the whole table: it scores
// each column's PSI at once (calculate_psi, as the module binds it) on the worst rows the fit
// kept there, or that the cuts take.
struct PsiCounts {
    std::vector<std::vector<std::int64_t>> counts;
    py::list psi;
    template <class F>
    void fields(F&& f) {
        f("counts", counts);
        f("psi", psi);
    }
};
struct PsiCountsPass : Pass<PsiCounts> {
    static constexpr const char* name = "psi_counts";
    static Partial step(const shared::Partition& p, const Orders& o) {
        Partial out;
        if (o.edges.empty()) {
            py::object np = G("np"), rows = o.worst_at;
            if (rows.is_none()) {
                const std::vector<char> in = worst_rows(rows_of(p, o), o, p.number).at(static_cast<std::size_t>(o.ratio));
                rows = np.attr("flatnonzero")(glue::value_array(std::vector<double>(in.begin(), in.end())));
            }
            rows = np.attr("asarray")(rows, py::arg("dtype") = np.attr("intp"));
            std::optional<NotNumber> refused;
            column_values(p, &refused);
            if (refused) refuse_column(p.columns, *refused);
            py::object arr = p.as_array ? p.x : py::object(p.x.attr("to_numpy")());
            for (std::int64_t j = 0; j < static_cast<std::int64_t>(p.columns.size()); ++j)
                out.psi.append(G("calculate_psi")(glue::column_at(arr, j), arr[py::make_tuple(rows, j)]));
            return out;
        }
        const std::vector<char> in = worst_rows(rows_of(p, o), o, p.number).at(static_cast<std::size_t>(o.ratio));
        std::vector<glue::F64Array> columns = column_values(p);
        std::vector<std::vector<std::int64_t>> worst;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            auto values = glue::span_of(columns[j]);
            std::vector<double> picked;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (in[i]) picked.push_back(values[i]);
            out.counts.push_back(core::psi_bin_counts(o.edges.at(j), values));
            worst.push_back(core::psi_bin_counts(o.edges.at(j), picked));
        }
        out.counts.insert(out.counts.end(), worst.begin(), worst.end());
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        for (std::size_t j = 0; j < into.counts.size() && j < part.counts.size(); ++j) {
            into.counts[j].resize(std::max(into.counts[j].size(), part.counts[j].size()), 0);
            for (std::size_t k = 0; k < part.counts[j].size(); ++k) into.counts[j][k] += part.counts[j][k];
        }
    }
};

py::object residual_step(const shared::Partition& p, const ResilienceOrders& o) {
    Rows r = rows_of(p, o);
    return glue::value_array(r.block(0));
}

// The immutable column's distinct values: text and other values all of them (their order
// gives the keys), numbers at most `bins` a partition (beyond that the strata are runs);
// whether any is missing.
struct Distinct {
    py::object values = py::none();  // sorted, distinct
    bool missing = false, many = false;
    template <class F>
    void fields(F&& f) {
        f("values", values);
        f("missing", missing);
        f("many", many);
    }
};
struct DistinctPass : Pass<Distinct> {
    static constexpr const char* name = "distinct";
    static Partial step(const shared::Partition& p, const Orders& o) {
        py::object np = G("np"), values = immutable_column(p.x, *o.key_col, o.key_numeric);
        py::object missing = np.attr("asarray")(G("pd").attr("isna")(values), py::arg("dtype") = glue::builtin("bool"));
        Partial out{np.attr("unique")(values[missing.attr("__invert__")()]), glue::truth(missing.attr("any")()), false};
        if (o.key_numeric && static_cast<std::int64_t>(py::len(out.values)) >= o.bins) {
            out.many = true;
            out.values = out.values[py::slice(0, static_cast<py::ssize_t>(o.bins), 1)];
        }
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        py::object np = G("np");
        into.values = np.attr("unique")(np.attr("concatenate")(glue::list_of({into.values, part.values})));
        into.missing = into.missing || part.missing;
        into.many = into.many || part.many;
    }
};

// ---- On the client ------------------------------------------------------------------------

// One search: the row at rank `index` of a stratum, and each partition's count of rows with
// its key once found.
struct Search {
    std::int64_t group = 0;
    core::RankSearch s;
    std::vector<std::int64_t> equal;
    // The cut taking the ranks 0 .. index; none where the search takes no row.
    std::optional<PartitionCut> cut() const {
        if (s.index < 0) return std::nullopt;
        return PartitionCut{s.prefix, core::equal_taken_per_partition(s.index + 1 - s.below, equal)};
    }
};

// The searches narrowed by a pass's digit counts (per partition, per open search); the last
// pass's counts of the found key kept.
void narrow_all(const std::vector<Search*>& open, const std::vector<std::vector<DigitsFound>>& per_partition) {
    for (std::size_t t = 0; t < open.size(); ++t) {
        std::vector<std::int64_t> digits, counts;
        for (const std::vector<DigitsFound>& found : per_partition) {
            digits.insert(digits.end(), found[t].digits.begin(), found[t].digits.end());
            counts.insert(counts.end(), found[t].counts.begin(), found[t].counts.end());
        }
        const std::int64_t chosen = core::narrow(open[t]->s, digits, counts);
        if (!open[t]->s.done()) continue;
        open[t]->equal.clear();
        for (const std::vector<DigitsFound>& found : per_partition) {
            const DigitsFound& f = found[t];
            auto at = std::find(f.digits.begin(), f.digits.end(), chosen);
            open[t]->equal.push_back(at == f.digits.end() ? 0 : f.counts[static_cast<std::size_t>(at - f.digits.begin())]);
        }
    }
}

// The PSI's refusal of a column that is not numbers, as memory gives it: the first such column,
// its first such row in the table.
void refuse_non_numbers(const std::vector<SamplePart>& parts, py::handle columns) {
    std::optional<NotNumber> first;
    std::int64_t offset = 0;
    for (const SamplePart& p : parts) {
        if (p.refused && (!first || p.refused->column < first->column)) {
            first = p.refused;
            first->row += offset;
        }
        offset += p.rows;
    }
    if (first) refuse_column(columns, *first);
}

struct Runner {
    shared::DaskSide kept;
    shared::DaskSide values;  // the kept values alone, for the passes that read no column of x
    ResilienceOrders orders;  // what every step reads

    // Runs the searches to the end. The first pass sizes the groups (make(sizes) makes the
    // searches after it) and samples each partition's values by rank; the samples bound each
    // searched rank, and one more pass reads the values between the bounds. Where a group holds
    // NaN (no sample bounds it), the keys are found 16 bits a pass instead.
    template <class Make>
    std::vector<Search> search(const char* on, const Strata& strata, std::size_t groups, Make make,
                               std::vector<std::int64_t>* lengths) const {
        ResilienceOrders o = orders;
        o.on = on;
        o.strata = strata;
        o.groups = static_cast<std::int64_t>(groups);
        o.most = shared::rank_sample_size();
        const shared::DaskSide& side = o.on == "columns" ? kept : values;
        const std::vector<SamplePart> parts = shared::run_pass<SamplePass>(side, o);
        std::vector<std::int64_t> sizes(groups, 0), sampled(groups, 0);
        std::vector<std::vector<core::RankSample>> samples(groups);
        if (lengths) lengths->clear();
        for (const SamplePart& p : parts) {
            if (lengths) lengths->push_back(p.rows);
            for (std::size_t g = 0; g < groups; ++g) {
                sizes[g] += p.sizes.at(g);
                sampled[g] += p.samples.at(g).n;
                samples[g].push_back(p.samples[g]);
            }
        }
        refuse_non_numbers(parts, side.columns);
        std::vector<Search> searches = make(sizes);
        if (sampled != sizes) return by_digits(side, o, std::move(searches));
        std::vector<Search*> open;
        for (Search& s : searches) {
            if (s.s.done()) continue;
            auto [lo, hi] = core::rank_bounds(samples.at(static_cast<std::size_t>(s.group)), s.s.index);
            o.windows.push_back({s.group, lo, hi});
            open.push_back(&s);
        }
        if (open.empty()) return searches;
        const std::vector<std::vector<core::RankWindow>> windows = shared::run_pass<WindowPass>(side, o);
        for (std::size_t t = 0; t < open.size(); ++t) {
            std::vector<core::RankWindow> each;
            for (const std::vector<core::RankWindow>& w : windows) each.push_back(w.at(t));
            const core::RankCut c = core::rank_cut(each, o.windows[t].lo, o.windows[t].hi, open[t]->s.index);
            open[t]->s.prefix = sought_key(c.value, o);
            open[t]->s.shift = 0;
            open[t]->s.below = c.below;
            open[t]->equal = c.equal;
        }
        return searches;
    }

    // The searches run to the end on their keys' digits, 16 bits a pass.
    std::vector<Search> by_digits(const shared::DaskSide& side, ResilienceOrders o, std::vector<Search> searches) const {
        while (true) {
            std::vector<Search*> open;
            o.targets.clear();
            for (Search& s : searches)
                if (!s.s.done()) {
                    open.push_back(&s);
                    o.targets.push_back({s.group, s.s.prefix, s.s.shift, s.s.width});
                }
            if (open.empty()) return searches;
            std::vector<std::vector<DigitsFound>> per_part;
            for (const DigitsPart& p : shared::run_pass<DigitsPass>(side, o)) per_part.push_back(p.found);
            narrow_all(open, per_part);
        }
    }
};

// The immutable column's strata from its distinct values (one pass over x, no model): for text
// and other values the sorted values their keys are positions among; with fewer than `bins`
// distinct keys one stratum per key (the keys ascending, NaN last), else none yet (runs).
struct KeyStrata {
    py::object key_values = py::none();
    Strata strata;
    std::size_t groups = 0;
};

KeyStrata distinct_keys(const shared::DaskSide& side, const ResilienceOrders& o) {
    const Distinct d = shared::run_pass<DistinctPass>(side, o);
    KeyStrata k;
    if (!o.key_numeric) k.key_values = d.values;
    const auto count = static_cast<std::int64_t>(py::len(d.values));
    if (d.many || count + (d.missing ? 1 : 0) >= o.bins) return k;
    k.strata.kind = "values";
    // Values that are numbers (a category of numbers too) are their own keys, as memory keys them.
    const bool numbers = o.key_numeric || glue::plain_number_kind(py::array(d.values).dtype().kind());
    for (std::int64_t i = 0; i < count; ++i)
        k.strata.values.push_back(numbers ? d.values[py::int_(i)].cast<double>() : static_cast<double>(i));
    if (d.missing) k.strata.values.push_back(std::nan(""));
    k.groups = k.strata.values.size();
    return k;
}

// The strata of a many-valued immutable column: the runs of its keys' order (equal keys by row
// position) between the bounds int(n * (1 / bins) * k), as cuts.
Strata run_strata(const Runner& run, std::int64_t bins) {
    std::vector<Search> bounds = run.search("key", {}, 1, [&](const std::vector<std::int64_t>& sizes) {
        std::vector<Search> out;
        for (std::int64_t k = 1; k < bins; ++k) {
            Search s;
            s.s.index = core::strata_bound(sizes[0], bins, k) - 1;
            if (s.s.index < 0) s.s.shift = 0;  // no row below the bound
            out.push_back(s);
        }
        return out;
    }, nullptr);
    Strata out;
    out.kind = "cuts";
    for (const Search& s : bounds) out.cuts.push_back(s.cut());
    return out;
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
    ResilienceOrders o = run.orders;
    o.ratio = static_cast<std::int64_t>(ratio);
    for (const char* field : {"stratum", "residual", "position"}) {
        o.field = field;
        columns.append(shared::per_row_values(run.values, "worst", o, lengths));
    }
    py::dict whole;
    whole[py::int_(0)] = py::int_(-1);
    py::object rows = da.attr("stack")(columns, py::arg("axis") = 1).attr("rechunk")(whole);
    return rows.attr("map_blocks")(glue::this_module().attr("_dask_worst_order"), py::arg("drop_axis") = 1,
                                   py::arg("dtype") = "int64");
}

// The merge of the worst rows (stratum, residual negated, position per row, in row order) into
// memory's order: core's, strata in turn, each worst first.
py::object worst_order(const Args& a) {
    glue::F64Array rows = glue::as_f64(a["rows"]);
    if (rows.ndim() != 2 || rows.shape(1) != 3) throw py::value_error("the worst rows must be three values a row");
    const auto m = static_cast<std::size_t>(rows.shape(0));
    std::vector<std::int64_t> stratum(m);
    std::vector<double> residual(m);
    auto r = rows.unchecked<2>();
    for (std::size_t i = 0; i < m; ++i) {
        stratum[i] = static_cast<std::int64_t>(r(i, 0));
        residual[i] = -r(i, 1);
    }
    std::vector<std::int64_t> order = core::worst_first_by_group(stratum, residual);
    for (std::int64_t& i : order) i = static_cast<std::int64_t>(r(static_cast<py::ssize_t>(i), 2));
    return glue::index_array(order);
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

namespace {

// Each column's PSI, all rows against the worst rows of the ratio at `ratio`. A side of one
// partition finds its deciles as it counts (one pass); over many, the order statistics either
// side of each decile are found exactly first.
py::list psi_of(const Runner& run, std::size_t ratio) {
    const auto ncol = static_cast<std::size_t>(py::len(run.kept.columns));
    ResilienceOrders o = run.orders;
    o.ratio = static_cast<std::int64_t>(ratio);
    if (run.kept.npartitions > 1) {
        std::vector<std::vector<core::QuantileAt>> at(ncol);
        std::vector<Search> found = run.search("columns", {}, ncol, [&](const std::vector<std::int64_t>& sizes) {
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
        for (std::size_t j = 0; j < ncol; ++j) {
            auto value = [&](std::int64_t k) {
                for (const Search& s : found)
                    if (s.group == static_cast<std::int64_t>(j) && s.s.index == k) return from_order_key(s.s.prefix);
                return std::nan("");
            };
            std::vector<double> q;
            for (const core::QuantileAt& a : at[j]) q.push_back(core::quantile_between(value(a.prev), value(a.next), a.gamma));
            o.edges.push_back(core::merged_edges(q));
        }
    }
    const PsiCounts counts = shared::run_pass<PsiCountsPass>(run.kept, o);
    if (o.edges.empty()) return counts.psi;
    py::list out;
    for (std::size_t j = 0; j < ncol; ++j)
        out.append(py::float_(core::psi_from_counts(o.edges[j], counts.counts.at(j), counts.counts.at(ncol + j))));
    return out;
}

}  // namespace

py::list worst_psi(py::handle obj) {
    if (auto [held, ratio] = dask_fit_of(obj); held) return psi_of(held->rows->run, ratio);
    // A fit in memory: x itself, one partition, its worst rows as the fit kept them.
    py::object x = obj.attr("x");
    glue::refuse_dask(x, "x");
    Runner run;
    run.kept = run.values = shared::memory_side(x, py::none(), "x", "y");
    run.orders.worst_at = obj.attr("worst_sample_ind");
    return psi_of(run, 0);
}

namespace {

// The AUC of one class against the rest (c: the pair of counts at 2c, 2c + 1): the library's
// of the distinct probabilities weighted by their counts.
py::object class_against_rest(py::handle auc, const ScorePart& m, std::size_t c) {
    const shared::AgainstRest r = shared::against_rest(m.of_class(2 * c), m.of_class(2 * c + 1));
    return auc(r.truth, r.scores, py::arg("sample_weight") = r.weights);
}

py::object failed_score(const std::string& what, py::error_already_set& e) {
    return nan_with_warning(what, glue::type_name(e.value()) + ": " + std::string(py::str(e.value())));
}

// The score of merged partials: the MSE itself, the ACC of the rows predicted right, or the
// AUC of the last class against the rest; NaN with a warning as in memory.
py::object scored(const DaskFit& f, const ScorePart& m, bool regressor, const std::string& what, const std::string& why) {
    if (m.n == 0) return nan_with_warning(what, "no sample is selected: " + why);
    if (regressor) return py::float_(core::error_metrics(m.errors()).mse);
    if (f.many) return py::float_(static_cast<double>(m.correct) / static_cast<double>(m.n));
    // Rows of one class: the rest's rows (counts[0]) or the last class's (counts[1]) none.
    for (std::size_t side = 0; side < 2 && f.labels.size() == 2; ++side) {
        const std::vector<std::int64_t>& c = m.counts.at(side);
        if (std::all_of(c.begin(), c.end(), [](std::int64_t v) { return v == 0; }))
            return nan_with_warning(what, one_class_reason(f.labels[side == 0 ? 1 : 0]));
    }
    return glue::call_or([&] { return class_against_rest(f.score, m, 0); },
                         [&](py::error_already_set& e) { return failed_score(what, e); });
}

// More than two classes: the AUC one-vs-rest macro of merged partials (the mean of each class's
// against the rest), or NaN and the sentence naming the classes without a row there (the worst
// `percent`% where given, else all rows).
std::pair<py::object, py::object> class_auc(const DaskFit& f, const ScorePart& m, const std::string* percent) {
    const std::size_t k = m.counts.size() / 2;
    std::vector<std::int64_t> absent;
    for (std::size_t c = 0; c < k; ++c)
        if (std::all_of(m.counts[2 * c + 1].begin(), m.counts[2 * c + 1].end(), [](std::int64_t v) { return v == 0; }))
            absent.push_back(static_cast<std::int64_t>(c));
    if (!absent.empty()) return {py::float_(std::nan("")), class_auc_note(f.target, f.labels, absent, percent)};
    const std::string what = percent ? "The AUC of the " + *percent + "% worst rows" : "The AUC of all rows";
    if (!m.probabilities)
        return {nan_with_warning(what, "ValueError: Target scores need to be probabilities for multiclass roc_auc, i.e. "
                                       "they should sum up to 1.0 over classes"),
                py::none()};
    py::object auc = glue::call_or([&] {
        py::list each;
        for (std::size_t c = 0; c < k; ++c) each.append(class_against_rest(G("roc_auc_score"), m, c));
        return py::object(py::float_(G("np").attr("average")(each).cast<double>()));
    },
                                   [&](py::error_already_set& e) { return failed_score(what, e); });
    return {auc, py::none()};
}

// The door of a fit on Dask: names, the immutable feature's column (-1: none) and bins.
std::pair<std::int64_t, std::int64_t> dask_door(DaskFit& f, py::object feature_names, py::object feature_name,
                                                py::object feature_id, py::object bins) {
    py::object meta = shared::dask_meta(f.x);
    if (py::len(meta.attr("shape")) != 2)
        throw py::value_error(glue::not_two_dimensional("x", static_cast<std::int64_t>(py::len(meta.attr("shape")))));
    const auto ncol = py::list(meta.attr("shape"))[1].cast<std::int64_t>();
    name_columns(f, feature_names, meta, ncol);
    return immutable_feature(f, feature_name, feature_id, bins);
}

// Each ratio's cut of each stratum's residuals (run.orders.cuts) and the partitions' first
// rows (run.orders.offsets); the partitions' lengths.
std::vector<std::int64_t> cut_worst(Runner& run, std::size_t groups, const std::vector<double>& ratios) {
    std::vector<std::int64_t> lengths;
    std::vector<Search> searches = run.search("residual", run.orders.strata, groups, [&](const std::vector<std::int64_t>& sizes) {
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
    run.orders.offsets.clear();
    for (std::int64_t l : lengths) run.orders.offsets.push_back(std::exchange(n, n + l));
    if (n == 0) throw py::value_error("x has no rows");
    run.orders.cuts.assign(ratios.size(), {});
    for (std::size_t r = 0; r < ratios.size(); ++r)
        for (std::size_t g = 0; g < groups; ++g) run.orders.cuts[r].push_back(searches[r * groups + g].cut());
    return lengths;
}

// Every ratio's scores and worst rows from the scores pass.
void score_ratios(DaskFit& f, const Runner& run, const std::vector<double>& ratios,
                  const std::vector<std::int64_t>& lengths, bool regressor) {
    const WorstScores merged = shared::run_pass<ScoresPass>(run.values, run.orders);
    f.all_score = scored(f, merged.all, regressor, "The score of all samples", "");
    if (f.many) std::tie(f.auc_all, f.auc_all_note) = class_auc(f, merged.all, nullptr);
    f.residual = shared::per_row_values(run.values, "residual", run.orders, lengths);
    f.lengths = lengths;
    f.n = 0;
    for (std::int64_t l : lengths) f.n += l;
    for (std::size_t r = 0; r < ratios.size(); ++r) {
        const auto [what, why] = worst_score_words(f, ratios[r], f.n);
        DaskRatio out;
        out.wsp = scored(f, merged.ratios.at(r), regressor, what, why);
        if (f.many) {
            const std::string percent = py::str(percent_text(py::float_(ratios[r])));
            std::tie(out.auc, out.auc_note) = class_auc(f, merged.ratios[r], &percent);
        }
        out.worst = worst_positions(run, r, merged.selected.at(r));
        f.ratios.push_back(out);
    }
}

}  // namespace

std::shared_ptr<DaskFit> dask_prepare(py::object estimator, py::object bins, py::object feature_names, py::object x,
                                      py::object y, py::object feature_name, py::object feature_id,
                                      const std::string& who, const std::vector<double>& ratios, py::handle owner) {
    const Kind kind = glue::require_task(estimator, who);
    auto f = std::make_shared<DaskFit>();
    f->x = in_names_order(estimator, x, feature_names);
    auto [col, nbins] = dask_door(*f, feature_names, feature_name, feature_id, bins);
    const bool regressor = kind == Kind::Regressor;
    f->many = !regressor && shared::many_classes(estimator);
    f->score = G(regressor ? "mean_squared_error" : f->many ? "accuracy_score" : "roc_auc_score");
    // A Dask Series names itself as a pandas one does (an array's name is its graph's).
    f->target = shared::target_text(y, glue::is_dask(y) && glue::has_attr(y, "to_frame") ? glue::attr_or_none(y, "name")
                                                                                          : py::none());
    if (!regressor) {
        py::list classes = shared::classes_of(estimator);
        f->labels = f->many ? shared::class_labels(owner ? owner : py::handle(py::none()), classes) : classes;
        shared::require_probabilities(estimator, who, f->target, f->labels);
    }

    shared::DaskSide side = shared::dask_side(f->x, y, "x", "y");
    f->rows = std::make_shared<DaskRows>();
    Runner& run = f->rows->run;
    ResilienceOrders& o = run.orders;
    o.model = estimator;
    o.regressor = regressor;
    if (!regressor) o.last_class = last_class_of(estimator);
    if (f->many) o.classes = static_cast<std::int64_t>(f->labels.size());
    if (col >= 0) o.key_col = col;
    o.key_numeric = col >= 0 && side.numeric[static_cast<std::size_t>(col)].cast<bool>();
    o.bins = nbins;
    std::size_t groups = 1;
    if (col >= 0) {
        KeyStrata k = distinct_keys(side, o);
        o.key_values = k.key_values;
        o.strata = k.strata;
        groups = k.strata.kind == "none" ? static_cast<std::size_t>(nbins) : k.groups;
    }
    ResilienceOrders keep = o;
    // More than two classes: the step reads every class's probability itself.
    keep.outputs = regressor ? shared::Outputs::predict : f->many ? shared::Outputs::none : shared::Outputs::proba;
    run.kept = shared::with_kept_scores(side, shared::encode_orders(keep, "kept"));
    run.values = shared::kept_only(run.kept);
    try {
        if (col >= 0 && o.strata.kind == "none") o.strata = run_strata(run, nbins);
        score_ratios(*f, run, ratios, cut_worst(run, groups, ratios), regressor);
    } catch (py::error_already_set&) {
        shared::cancel_kept(run.kept);
        throw;
    }
    return f;
}

namespace {

// Column j of the fit's x as a Dask array of the partitions' lengths.
py::object column_array(const DaskFit& f, std::size_t j) {
    const shared::DaskSide& side = f.rows->run.kept;
    py::object column = side.x[side.columns[j]];
    // A Dask array holds no pandas category or text type (and warns when asked to): those as objects,
    // pandas' nullable numbers as float64 (missing as NaN), made the column's type again in the frame.
    if (!side.numeric[j].cast<bool>())
        column = column.attr("astype")("object");
    else if (!py::isinstance(column.attr("dtype"), G("np").attr("dtype")))
        column = column.attr("astype")("float64");
    return column.attr("to_dask_array")(py::arg("lengths") = shared::OrderValue<std::vector<std::int64_t>>::to(f.lengths));
}

}  // namespace

DaskShift dask_shift_rows(const DaskFit& f, std::size_t ratio, std::int64_t k) {
    const shared::DaskSide& side = f.rows->run.kept;
    py::list columns;
    for (std::size_t j = 0; j < side.columns.size(); ++j) columns.append(column_array(f, j));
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
    const DaskRatio& r = f.ratios.at(ratio);
    if (f.many)
        glue::set_attrs(obj, {{"wsp_auc", r.auc}, {"p_auc", f.auc_all},
                              {"auc_note", f.auc_all_note.is_none() ? r.auc_note : f.auc_all_note}});
    else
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
    using O = ResilienceOrders;
    shared::register_dask_partition(
        m,
        {shared::per_row_step<O>("kept", kept_step), shared::pass_step<DistinctPass>(), shared::pass_step<DigitsPass>(),
         shared::pass_step<SamplePass>(), shared::pass_step<WindowPass>(),
         shared::pass_step<ScoresPass>(), shared::per_row_step<O>("worst", worst_step),
         shared::per_row_step<O>("residual", residual_step), shared::pass_step<PsiCountsPass>()},
        {shared::pass_merge<DistinctPass>(), shared::pass_merge<DigitsPass>(), shared::pass_merge<SamplePass>(),
         shared::pass_merge<WindowPass>(), shared::pass_merge<PsiCountsPass>(),
         shared::pass_merge<ScoresPass>()});
    glue::def_function(m, "_dask_worst_order(rows: Column)", worst_order);
}

}  // namespace orvex::resilience
