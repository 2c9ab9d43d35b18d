// DataDescriber on a Dask frame: each partition counts its columns' distinct values (up to a
// cap) and missing values and hands over the rows the preview shows; the counts merge here,
// and every statistic is read from the distinct values weighted by their rows, so the
// profile is the one of the frame in memory (sums to 1e-9, counts exact).
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dask_views.hpp"
#include "describer.hpp"
#include "glue/checks.hpp"
#include "orvex/core/profile.hpp"
#include "orvex/core/psi.hpp"
#include "orvex/core/stats.hpp"
#include "shared/dask_door.hpp"
#include "shared/dask_values.hpp"
#include "shared/numbers_among_texts.hpp"
#include "shared/pass_runner.hpp"

namespace orvex::profiling {

namespace describing {

namespace {

// What a partition of the profile's pass is told: the cap of distinct values it counts, per
// partition the positions there of the rows the preview shows, and the float32 columns whose
// values it sums as numpy does, with the rows before each partition and in all.
struct ProfileOrders : shared::ModelOrders {
    std::int64_t cap = 0;
    std::map<std::int64_t, std::vector<std::int64_t>> rows;
    std::vector<std::int64_t> sums, from;
    std::int64_t all_rows = 0;
    template <class F>
    void fields(F&& f) {
        f("cap", cap);
        f("rows", rows);
        f("sums", sums);
        f("from", from);
        f("all_rows", all_rows);
    }
};

// A float32 column's part of numpy's float32 sum of its rows, a missing value summed as 0 (as
// pandas' mean sums them).
core::PairwiseParts float32_part(py::object col, std::int64_t from, std::int64_t rows) {
    const py::array_t<float, py::array::c_style | py::array::forcecast> a(glue::nullable_values(col, py::str("float32")));
    std::vector<float> v(a.data(), a.data() + a.size());
    for (float& x : v)
        if (std::isnan(x)) x = 0.0f;
    return core::pairwise_parts(v, from, rows);
}

// Every column's distinct values and missing ones counted, and the preview's rows in order.
struct ProfilePass {
    using Orders = ProfileOrders;
    struct Partial {
        shared::DistinctColumns counted;
        py::list rows;
        std::vector<core::PairwiseParts> sums;
    };
    static constexpr const char* name = "profile";
    static Partial step(const shared::Partition& p, const Orders& o) {
        std::vector<std::int64_t> all(py::len(p.x.attr("columns")));
        std::iota(all.begin(), all.end(), 0);
        // Numbers counted in the core, as memory counts them.
        Partial out{shared::distinct_columns(p.x, all, static_cast<std::size_t>(o.cap), true), py::list(), {}};
        if (auto at = o.rows.find(p.number); at != o.rows.end()) out.rows.append(p.x.attr("iloc")[py::cast(at->second)]);
        for (std::int64_t c : o.sums)
            out.sums.push_back(float32_part(glue::column_at(p.x.attr("iloc"), c), o.from.at(static_cast<std::size_t>(p.number)), o.all_rows));
        return out;
    }
    static void merge(Partial& into, const Partial& part) {
        into.counted.merge(part.counted);
        for (py::handle r : part.rows) into.rows.append(r);
        if (into.sums.size() < part.sums.size()) into.sums.resize(part.sums.size());
        for (std::size_t j = 0; j < part.sums.size(); ++j) core::merge_pairwise(into.sums[j], part.sums[j]);
    }
    static py::object encode(const Partial& v) {
        py::list sums;
        for (const core::PairwiseParts& p : v.sums) sums.append(pairwise_codec(p));
        return py::make_tuple(v.counted.encode(), v.rows, sums);
    }
    static Partial decode(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        Partial out{shared::DistinctColumns::decode(t[0]), t[1], {}};
        for (py::handle p : t[2]) out.sums.push_back(pairwise_of(p));
        return out;
    }
};

// A column's values over the whole frame: its distinct present values with their rows, and
// for float32 numbers numpy's float32 sum of them.
struct Merged {
    py::object label, dtype;
    shared::DistinctValues d;
    std::optional<float> sum32;
};

// Whether a column holds float32 numbers (pandas' nullable ones too, which a frame without a
// missing value there reads as float32).
bool holds_float32(py::handle dtype) {
    py::object numbers = py::isinstance<py::dtype>(dtype) ? py::reinterpret_borrow<py::object>(dtype)
                                                          : glue::attr_or_none(dtype, "numpy_dtype");
    return !numbers.is_none() && glue::eq(numbers, G("np").attr("dtype")(py::str("float32")));
}

// The profile's pass: every column's merged counts, the rows at `rows_at` (per partition, the
// preview's positions there) in row_frames; the float32 columns summed where the rows of each
// partition are given (`lengths`).
std::vector<Merged> profile_pass(const shared::DaskSide& side, const std::map<std::int64_t, std::vector<std::int64_t>>& rows_at,
                                 py::list& row_frames, const std::vector<int64_t>& lengths = {}) {
    ProfileOrders o;
    o.cap = static_cast<std::int64_t>(shared::distinct_cap());
    o.rows = rows_at;
    py::object meta = side.x.attr("_meta");
    const py::list labels(meta.attr("columns")), dtypes(meta.attr("dtypes"));
    if (!lengths.empty())
        for (std::size_t c = 0; c < labels.size(); ++c)
            if (holds_float32(dtypes[c])) o.sums.push_back(static_cast<std::int64_t>(c));
    for (int64_t l : lengths) o.from.push_back(o.all_rows), o.all_rows += l;
    const ProfilePass::Partial got = shared::run_pass<ProfilePass>(side, o);
    row_frames = got.rows;
    std::vector<Merged> merged;
    for (std::size_t c = 0; c < labels.size(); ++c) merged.push_back({labels[c], dtypes[c], got.counted.columns.at(c), {}});
    for (std::size_t j = 0; j < o.sums.size() && j < got.sums.size(); ++j)
        merged[static_cast<std::size_t>(o.sums[j])].sum32 = core::pairwise_total(got.sums[j]);
    return merged;
}

void refuse_over_cap(const Merged& m) {
    if (m.d.over())
        throw py::value_error("data: column " + glue::repr_text(m.label) + " holds more than " +
                              std::to_string(shared::distinct_cap()) +
                              " distinct values, more than a profile or view of a Dask frame counts; draw a sample of it "
                              "in memory (data.sample(frac=...).compute())");
}

// The column as the profile in memory reads it (its dtype, then plain), one value a row of
// distinct values, one missing value last where it misses any.
WeightedColumn representative(const Merged& m) {
    refuse_over_cap(m);
    py::object np = G("np"), pd = G("pd");
    py::object values = m.d.values, counts = m.d.counts;
    // Dates and durations were counted by their ticks in the column's unit (NaT the least one).
    bool ticks = false;
    if (kind_of(values) == 'i' && py::isinstance<py::dtype>(m.dtype)) {
        const char k = py::reinterpret_borrow<py::dtype>(m.dtype).kind();
        ticks = k == 'M' || k == 'm';
    }
    if (m.d.missing > 0) {
        values = np.attr("append")(values, ticks ? py::object(py::int_(std::numeric_limits<int64_t>::min())) : py::none());
        counts = np.attr("append")(counts, py::int_(m.d.missing));
    }
    if (ticks) values = values.attr("view")(m.dtype);
    py::dict one;
    one[py::int_(0)] = pd.attr("Series")(values, py::arg("dtype") = m.dtype);
    WeightedColumn r;
    r.col = glue::column_at(plain_frame(pd.attr("DataFrame")(one)).attr("iloc"), 0);
    r.w = counts.attr("astype")(py::str("int64"));
    r.n = m.d.n;
    return r;
}

py::object where(py::object values, py::object mask) { return values[mask]; }

// Distinct values and their rows: the values' own count, the counts summed per value.
Counted weighted_count(py::object values, py::object w) {
    Counted c = count_values(values, true);
    py::object np = G("np");
    py::object counts = np.attr("zeros")(py::len(c.values), py::str("int64"));
    np.attr("add").attr("at")(counts, c.codes, w);
    c.counts = counts;
    c.codes = py::none();
    return c;
}

Categories weighted_categories(const WeightedColumn& r) {
    py::object missing = r.col.attr("isna")().attr("to_numpy")();
    py::object present = missing.attr("__invert__")();
    py::object values = where(r.col, present);
    if (holds_flags(r.col)) values = values.attr("astype")(py::str("bool"));
    return {weighted_count(values, where(r.w, present)), py::int_(where(r.w, missing).attr("sum")())};
}

// Numbers of a column, weighted: the statistics the numeric path fills, in its key order.
struct MergedNumericRecord {
    Counted c;
    int64_t present = 0;
    py::int_ missing, unique;
};
MergedNumericRecord fill_merged_numeric(py::dict num, py::object values, py::object w, int64_t n, py::handle label,
                           std::optional<float> sum32 = std::nullopt) {
    py::object np = G("np");
    const char k = kind_of(values);
    if (k != 'f' && !((k == 'i' || k == 'u') && is_int64_able(values)))
        throw py::value_error("data: column " + glue::repr_text(label) + " holds values of dtype " +
                              glue::str_text(py::str(values.attr("dtype"))) +
                              " as numbers, which a profile of a Dask frame does not read; compute it into memory");
    py::object nan = k == 'f' ? np.attr("isnan")(values) : np.attr("zeros")(py::len(values), py::str("bool"));
    py::object present = nan.attr("__invert__")();
    MergedNumericRecord r;
    r.c = weighted_count(where(values, present), where(w, present));
    r.missing = py::int_(where(w, nan).attr("sum")());
    r.unique = py::int_(py::len(r.c.values));
    const glue::F64Array v = glue::as_f64(r.c.values);
    const I64Array c(r.c.counts);
    const std::span<const double> vs = glue::span_of(v);
    const std::span<const int64_t> cs = glue::span_of(c);
    for (int64_t x : cs) r.present += x;
    const bool none = vs.empty();
    // The distinct values stand for the rows: their moments are those of the rows.
    ColumnMoments moments;
    moments.m = core::weighted_moments(vs, cs);
    // float32 and float16 figures where a finite value is, as pandas gives them.
    const py::ssize_t size = k == 'f' ? py::dtype(values.attr("dtype")).itemsize() : 0;
    if (size && size <= 4 && moments.m.finite() > 0) moments.spread_type = values.attr("dtype").attr("type");
    if (size == 4 && moments.m.finite() > 0) {
        moments.kind = np.attr("float32");
        moments.sum32 = sum32;
    }
    if (!none) {
        moments.min = r.c.values[py::int_(0)];
        moments.max = r.c.values[py::int_(-1)];
    } else if (k == 'f') {  // pandas' least of missing values only: NaN of the column's kind
        moments.min = moments.max = values.attr("dtype").attr("type")(std::numeric_limits<double>::quiet_NaN());
    }
    const OrderStats order = order_stats(vs, cs, r.missing.cast<int64_t>() != 0);
    num["count"] = py::int_(n);
    num["unique"] = r.unique;
    num["missing"] = r.missing;
    num["min"] = moments.min_value();
    num["max"] = moments.max_value();
    num["std"] = moments.std_value();
    num["median"] = order.median;
    num["mean"] = moments.mean_value();
    num["quantile"] = order.quantile;
    return r;
}

// The histogram data of the finite present values; the empty form where fewer than two
// distinct values are finite or float64 holds no bin edges over their range.
py::object histogram_of(const MergedNumericRecord& r, bool jupyter) {
    const glue::F64Array v = glue::as_f64(r.c.values);
    const I64Array c(r.c.counts);
    std::vector<double> values;
    std::vector<int64_t> counts;
    for (py::ssize_t i = 0; i < v.size(); ++i)
        if (std::isfinite(v.data()[i])) {
            values.push_back(v.data()[i]);
            counts.push_back(c.data()[i]);
        }
    if (values.size() < 2) return empty_three_resolution();
    try {
        return weighted_histogram_data(values, counts, r.unique, jupyter);
    } catch (py::value_error& e) {
        if (!std::string(e.what()).starts_with("Too many bins for data range")) throw;
        return empty_three_resolution();
    }
}

// ---- dates, periods and durations ------------------------------------------------

// A time column's present values in ascending order with the rows each stands for.
struct MergedTimeRows {
    py::object values;          // a Series of dates or durations
    std::vector<int64_t> ticks;  // their integers in the dtype's unit
    std::vector<int64_t> counts;
    int64_t present = 0, missing = 0;
};
MergedTimeRows time_rows(const WeightedColumn& r, const TimeDays& t) {
    py::object np = G("np");
    py::object absent = np.attr("asarray")(t.values.attr("isna")(), py::arg("dtype") = py::str("bool"));
    py::object present = absent.attr("__invert__")();
    MergedTimeRows out;
    out.missing = py::int_(r.w[absent].attr("sum")()).cast<int64_t>();
    py::object values = t.values[present].attr("reset_index")(py::arg("drop") = true);
    py::object w = r.w[present];
    py::object order = values.attr("argsort")(py::arg("kind") = "stable").attr("to_numpy")();
    out.values = values.attr("iloc")[order].attr("reset_index")(py::arg("drop") = true);
    const I64Array ticks(out.values.attr("array").attr("asi8"));
    const I64Array counts(w[order]);
    out.ticks.assign(ticks.data(), ticks.data() + ticks.size());
    out.counts.assign(counts.data(), counts.data() + counts.size());
    for (int64_t c : out.counts) out.present += c;
    return out;
}

// The value at row k (from 0) of the present rows in ascending order.
py::object time_at(const MergedTimeRows& t, int64_t k) {
    int64_t seen = 0;
    for (std::size_t i = 0; i < t.counts.size(); ++i) {
        seen += t.counts[i];
        if (k < seen) return t.values.attr("iloc")[py::int_(i)];
    }
    throw std::out_of_range("no row at that position");
}

// pandas' own reduction over the two order statistics that memory's reads between.
py::object between_merged_times(const MergedTimeRows& t, const core::QuantileAt& at, bool median) {
    py::object two = G("pd").attr("Series")(glue::list_of({time_at(t, at.prev), time_at(t, at.next)}),
                                          py::arg("dtype") = t.values.attr("dtype"));
    return describing::between_times(two, at.gamma, median);
}

// The histogram of a time column's finite days, its midpoints as times; `unique_num` as for
// numbers, or the count of distinct finite days when None.
py::object time_histogram_weighted(const WeightedColumn& r, const TimeDays& t, py::object unique_num, bool jupyter) {
    py::object finite = G("np").attr("isfinite")(t.days);
    MergedNumericRecord k;
    k.c = weighted_count(where(t.days, finite), where(r.w, finite));
    k.unique = unique_num.is_none() ? py::int_(py::len(k.c.values)) : py::int_(unique_num);
    py::object h = histogram_of(k, jupyter);
    histogram_as_time(h, t);
    return h;
}

// The numerical section of a time column, as memory's profile fills it from every row:
// statistics as dates and durations, mean and spread from weighted sums of the ticks about
// the least value (to 1e-9), the median and quartiles pandas' own from their two order
// statistics, the histogram over days.
void fill_time_weighted(py::dict num, const WeightedColumn& r, const TimeDays& t) {
    const MergedTimeRows rows = time_rows(r, t);
    py::object pd = G("pd"), nat = pd.attr("NaT");
    num["count"] = py::int_(r.n);
    num["unique"] = py::int_(py::len(rows.values));
    num["missing"] = py::int_(rows.missing);
    const bool none = rows.present == 0;
    num["min"] = none ? nat : rows.values.attr("iloc")[py::int_(0)];
    num["max"] = none ? nat : rows.values.attr("iloc")[py::int_(-1)];
    py::object unit = rows.values.attr("dt").attr("unit");
    py::object mean = nat, spread = nat;
    if (!none) {
        const int64_t base = rows.ticks.front();
        const double n = static_cast<double>(rows.present);
        std::vector<double> terms;
        for (std::size_t i = 0; i < rows.ticks.size(); ++i)
            terms.push_back(static_cast<double>(rows.ticks[i] - base) * static_cast<double>(rows.counts[i]));
        const double offset = core::pairwise_sum(terms) / n;
        for (std::size_t i = 0; i < rows.ticks.size(); ++i) {
            const double d = static_cast<double>(rows.ticks[i] - base) - offset;
            terms[i] = d * d * static_cast<double>(rows.counts[i]);
        }
        auto duration = [&](double ticks) {
            return pd.attr("Timedelta")(static_cast<int64_t>(ticks), py::arg("unit") = unit);
        };
        mean = py::object(rows.values.attr("iloc")[py::int_(0)]).attr("__add__")(duration(offset));
        spread = duration(std::sqrt(core::pairwise_sum(terms) / n));
    }
    num["std"] = spread;
    const bool any_missing = rows.missing > 0 || none;
    num["median"] = any_missing ? nat
                                : between_merged_times(rows, {(rows.present - 1) / 2, rows.present / 2, 0.5}, true);
    num["mean"] = mean;
    py::list quantile;
    for (double q : {0.25, 0.5, 0.75})
        quantile.append(any_missing ? nat : between_merged_times(rows, core::quantile_at(rows.present, q), false));
    num["quantile"] = quantile;
    num["histogram"] = time_histogram_weighted(r, t, num["unique"], false);
}

void numeric_path(py::dict cat, py::dict num, py::object values, const WeightedColumn& r, py::handle label, bool jupyter,
                  std::optional<float> sum32) {
    MergedNumericRecord k = fill_merged_numeric(num, values, r.w, r.n, label, sum32);
    num["histogram"] = histogram_of(k, jupyter);
    fill_categories(cat, {k.c, k.missing}, k.present, true);
}

// The rows the preview shows: the first 20, the 20 around the middle and the last 20, as
// positions in the frame (Python's slices of n rows).
std::vector<std::vector<int64_t>> preview_positions(int64_t n) {
    const int64_t h = n / 2;
    std::vector<std::vector<int64_t>> out;
    for (py::slice s : {py::slice(py::int_(0), py::int_(20), py::none()), py::slice(py::int_(h - 10), py::int_(h + 10), py::int_(1)),
                        py::slice(py::int_(-20), py::none(), py::none())}) {
        py::tuple ix = s.attr("indices")(n);
        std::vector<int64_t> at;
        for (int64_t i = ix[0].cast<int64_t>(); i < ix[1].cast<int64_t>(); ++i) at.push_back(i);
        out.push_back(at);
    }
    return out;
}

}  // namespace

namespace {

// Where the preview's rows lie: per partition with any, their positions there.
struct PreviewPlan {
    std::vector<std::vector<int64_t>> sections;  // head, mid, tail: positions in the frame
    std::vector<int64_t> shown;                  // all of them, ascending
    std::map<std::int64_t, std::vector<std::int64_t>> rows_at;
};
PreviewPlan preview_plan(const std::vector<int64_t>& lengths) {
    PreviewPlan plan;
    int64_t n = 0;
    for (int64_t l : lengths) n += l;
    plan.sections = preview_positions(n);
    std::set<int64_t> all;
    for (const auto& s : plan.sections) all.insert(s.begin(), s.end());
    plan.shown.assign(all.begin(), all.end());
    int64_t start = 0;
    for (std::size_t p = 0; p < lengths.size(); ++p) {
        std::vector<std::int64_t> local;
        for (int64_t i : plan.shown)
            if (i >= start && i < start + lengths[p]) local.push_back(i - start);
        if (!local.empty()) plan.rows_at[static_cast<std::int64_t>(p)] = local;
        start += lengths[p];
    }
    return plan;
}

// The preview of the rows handed over, each column of the kind it has in the whole frame.
py::dict preview_of(const PreviewPlan& plan, const std::vector<Merged>& merged, py::list row_frames, py::object meta) {
    std::vector<bool> missing;
    for (const Merged& m : merged) missing.push_back(m.d.missing > 0);
    py::object shown_rows = row_frames.empty() ? meta : G("pd").attr("concat")(row_frames);
    py::object iloc = plain_frame(shown_rows, &missing).attr("iloc");
    py::dict p;
    const char* keys[] = {"head", "mid", "tail"};
    for (std::size_t s = 0; s < plan.sections.size(); ++s) {
        py::list at;
        for (int64_t i : plan.sections[s])
            at.append(py::int_(std::lower_bound(plan.shown.begin(), plan.shown.end(), i) - plan.shown.begin()));
        p[keys[s]] = iloc[at].attr("values").attr("tolist")();
    }
    return p;
}

// profiling_describe's record of a column.
py::dict plots_record(const WeightedColumn& r, py::object label, std::size_t c) {
    py::dict record, cat, num;
    record["categorical"] = cat;
    record["numerical"] = num;
    record["id"] = py::int_(c);
    py::object values = numeric_values(r.col, r.w);
    if (TimeDays t = time_days(r.col); t.kind != TimeKind::none) {
        // Time: its values counted as they are, its histogram over time.
        cat["type"] = "categorical";
        cat["bar_plot"] = bar_data(weighted_categories(r).c);
        num["type"] = "numerical";
        num["histogram"] = time_histogram_weighted(r, t, py::none(), true);
    } else if (!values.is_none()) {
        num["type"] = "numerical";
        refuse_complex(values, label);
        py::dict stats;
        MergedNumericRecord k = fill_merged_numeric(stats, values, r.w, r.n, label);
        num["histogram"] = histogram_of(k, true);
        cat["type"] = "categorical";
        cat["bar_plot"] = bar_data(k.c);
    } else {
        text_plots(cat, num, weighted_categories(r).c);
    }
    return record;
}

// describe's record of a column (its type read from the values), or describe_onetype's (the
// type given in meta_info).
py::dict typed_record(const WeightedColumn& r, py::object label, std::size_t c, Profile kind, py::object meta_info,
                      std::optional<float> sum32) {
    py::dict record = new_record(static_cast<py::ssize_t>(c));
    py::dict cat = record["categorical"], num = record["numerical"];
    if (kind == Profile::describe) {
        record["type"] = G("auto_type_classification")(r.col);
        py::object values = numeric_values(r.col, r.w);
        if (TimeDays t = time_days(r.col); t.kind != TimeKind::none) {
            // Time: its values counted as they are, its numbers as time.
            py::dict unused;
            text_path(cat, unused, weighted_categories(r), r.n);
            fill_time_weighted(num, r, t);
        } else if (!values.is_none()) {
            refuse_complex(values, label);
            numeric_path(cat, num, values, r, label, false, sum32);
        } else {
            text_path(cat, num, weighted_categories(r), r.n);
        }
        return record;
    }
    py::object type = meta_info[label][py::str("type")];
    record["type"] = type;
    if (glue::eq(type, "categorical")) {
        fill_categories(cat, weighted_categories(r), r.n, false);
    } else if (TimeDays t = time_days(r.col); glue::eq(type, "numerical") && t.kind != TimeKind::none) {
        fill_time_weighted(num, r, t);
    } else if (glue::eq(type, "numerical")) {
        py::object values = glue::as_ndarray(r.col);
        if (auto mostly = shared::numbers_among_texts(r.col, r.w)) values = mostly->numbers;
        refuse_complex(values, label);
        MergedNumericRecord k = fill_merged_numeric(num, values, r.w, r.n, label, sum32);
        num["histogram"] = histogram_of(k, false);
    }
    return record;
}

// ---- columns of more distinct values than a pass counts ----------------------------

enum class Many { numbers, times, texts };

// How such a column is profiled, read from its dtype: numbers, dates, periods or durations, or
// texts and categories; general objects refused naming it.
Many many_kind(const Merged& m) {
    py::module_ types = py::module_::import("pandas.api.types");
    auto is = [&](const char* test) { return glue::truth(types.attr(test)(m.dtype)); };
    const std::string col = "column " + glue::repr_text(m.label);
    const std::string over = " of more than " + std::to_string(shared::distinct_cap()) + " distinct values";
    if (is("is_complex_dtype")) throw py::type_error(col + " holds complex numbers, which cannot be profiled");
    if (is("is_datetime64_any_dtype") || is("is_timedelta64_dtype") || py::isinstance(m.dtype, G("pd").attr("PeriodDtype")))
        return Many::times;
    if (is("is_bool_dtype")) return Many::texts;
    if (is("is_numeric_dtype")) return Many::numbers;
    if (is("is_object_dtype"))
        throw py::value_error("data: " + col + " holds general objects" + over +
                              ", which a profile of a Dask frame does not read; cast it to numbers or texts (astype)");
    return Many::texts;
}

// The most frequent values' candidates counted as the column's values are (the column's kind,
// plain where the frame misses a value there).
Counted frequent_counted(const Merged& m, const Frequent& f, Many kind) {
    py::dict one;
    one[py::int_(0)] = G("pd").attr("Series")(f.values, py::arg("dtype") = m.dtype);
    const std::vector<bool> missing{m.d.missing > 0};
    py::object col = glue::column_at(plain_frame(G("pd").attr("DataFrame")(one), &missing).attr("iloc"), 0);
    if (kind == Many::numbers) return weighted_count(glue::as_ndarray(col), f.counts);
    if (holds_flags(col)) col = col.attr("astype")(py::str("bool"));
    return weighted_count(col, f.counts);
}

// No bar per value: empty bar data, and the sentence said in their place.
void no_bars(py::dict cat) {
    cat["bar_plot"] = glue::list_of({py::list(), py::list()});
    cat["note"] = "more than " + std::to_string(shared::distinct_cap()) +
                  " distinct values: a Dask frame's profile draws no bar per value";
}

// The numerical section of numbers or times (as dates and durations, fill_time's figures).
void many_numbers(py::dict num, const Merged& m, const Frequent& f, const ManySpread& s) {
    num["count"] = py::int_(m.d.n);
    num["unique"] = py::int_(f.unique);
    num["missing"] = py::int_(m.d.missing);
    num["min"] = s.time ? s.time->min : s.moments.min_value();
    num["max"] = s.time ? s.time->max : s.moments.max_value();
    num["std"] = s.time ? s.time->std : s.moments.std_value();
    num["median"] = s.median;
    num["mean"] = s.time ? s.time->mean : s.moments.mean_value();
    num["quantile"] = s.quantile;
    num["histogram"] = s.histogram;
}

void many_texts(py::dict num, const Merged& m, const Frequent& f) {
    num["count"] = py::int_(m.d.n);
    num["unique"] = py::int_(f.unique);
    num["missing"] = py::int_(m.d.missing);
    for (const char* key : {"min", "max", "std", "median", "mean", "quantile"}) num[key] = py::list();
    num["histogram"] = empty_three_resolution();
    num["box_plot"] = py::list();
}

void many_categories(py::dict cat, const Merged& m, const Frequent& f, const Counted& c, int64_t count, bool stable) {
    cat["count"] = py::int_(count);
    cat["missing"] = py::int_(m.d.missing);
    cat["unique"] = py::int_(f.unique);
    cat["top5"] = top5(c, stable);
    no_bars(cat);
}

// The record of such a column, as the profile of that kind writes it.
py::dict many_record(const Merged& m, const Frequent& f, const ManySpread* s, Many kind, std::size_t c, Profile profile,
                     py::object meta_info) {
    const Counted top = frequent_counted(m, f, kind);
    if (profile == Profile::plots) {
        py::dict record, cat, num;
        record["categorical"] = cat;
        record["numerical"] = num;
        record["id"] = py::int_(c);
        if (kind != Many::texts) {
            num["type"] = "numerical";
            num["histogram"] = s->histogram;
            cat["type"] = "categorical";
            no_bars(cat);
        } else {
            text_plots(cat, num, top);
            no_bars(cat);
        }
        return record;
    }
    py::dict record = new_record(static_cast<py::ssize_t>(c));
    py::dict cat = record["categorical"], num = record["numerical"];
    if (profile == Profile::describe) {
        // auto_type_classification's answer for a column of this many distinct values.
        record["type"] = kind == Many::texts ? "categorical" : "numerical";
        if (kind == Many::numbers) {
            many_numbers(num, m, f, *s);
            many_categories(cat, m, f, top, s->moments.m.present, true);
        } else if (kind == Many::times) {
            // Time: its values counted as they are (every row), its numbers as time.
            many_categories(cat, m, f, top, m.d.n, true);
            many_numbers(num, m, f, *s);
        } else {
            many_categories(cat, m, f, top, m.d.n, true);
            many_texts(num, m, f);
        }
        return record;
    }
    py::object type = meta_info[m.label][py::str("type")];
    record["type"] = type;
    if (glue::eq(type, "categorical")) {
        many_categories(cat, m, f, top, m.d.n, false);
    } else if (glue::eq(type, "numerical")) {
        if (kind == Many::texts)
            throw py::value_error("data: column " + glue::repr_text(m.label) + " is declared numerical but holds texts of more than " +
                                  std::to_string(shared::distinct_cap()) +
                                  " distinct values, which a profile of a Dask frame does not read as numbers");
        many_numbers(num, m, f, *s);
    }
    return record;
}

}  // namespace

namespace {

// The hooks a profile in memory hands a column's rows to, as the module bound them (module
// lifetime, like the classes): a Dask frame's profile reads merged counts in their place.
struct OwnHooks {
    py::object histogram_init, histogram_plot, type_of;
};
OwnHooks* own_hooks = nullptr;

// A hook of the profile that reads rows and is not the module's own (HisDensityPlot replaced,
// its plot patched, auto_type_classification patched where describe calls it) is refused
// naming it, before any pass, rather than silently bypassed.
void refuse_overridden_hooks(Profile kind) {
    std::string found;
    py::object histogram = G("HisDensityPlot");
    if (!glue::attr_or_none(histogram, "plot").is(own_hooks->histogram_plot) ||
        !glue::attr_or_none(histogram, "__init__").is(own_hooks->histogram_init))
        found = "HisDensityPlot";
    if (kind == Profile::describe && !G("auto_type_classification").is(own_hooks->type_of))
        found += (found.empty() ? "" : " and ") + std::string("auto_type_classification");
    if (found.empty()) return;
    const char* reads = found.find(" and ") == std::string::npos ? ", which reads" : ", which read";
    throw py::value_error("data: a profile of a Dask frame does not call the overridden " + found + reads +
                          " a column's rows in memory; compute the frame (or a sample of it) into memory "
                          "to profile it with the override");
}

}  // namespace

py::object dask_describe(py::object self, Profile kind, py::object meta_info) {
    py::object data = self.attr("data");
    if (data.attr("ndim").cast<int64_t>() != 2)
        throw py::type_error("data must be a pandas DataFrame, got " + std::string(Py_TYPE(data.ptr())->tp_name));
    refuse_overridden_hooks(kind);
    shared::DaskSide side = shared::dask_side(shared::with_known_categories(data), py::none(), "data", "");
    py::object meta = side.x.attr("_meta");
    const py::list labels(meta.attr("columns")), dtypes(meta.attr("dtypes"));
    if (kind == Profile::onetype)  // a column meta_info lacks: its KeyError before any pass
        for (py::handle label : labels) meta_info[label][py::str("type")];
    // The rows of each partition: where the preview's rows lie, and where a float32 value stands
    // in numpy's sum of its column.
    bool float32 = false;
    for (py::handle dtype : dtypes) float32 = float32 || holds_float32(dtype);
    std::vector<int64_t> lengths;
    if (kind != Profile::plots || float32) lengths = shared::side_lengths(side);
    PreviewPlan plan;
    if (kind != Profile::plots) plan = preview_plan(lengths);
    py::list row_frames;
    std::vector<Merged> merged = profile_pass(side, plan.rows_at, row_frames, lengths);

    py::dict payload, features;
    if (kind != Profile::plots) payload["preview"] = preview_of(plan, merged, row_frames, meta);
    payload["features"] = features;
    // Columns of more distinct values than a pass counts: read in passes of their own.
    std::vector<std::size_t> many;
    std::vector<Many> kinds(merged.size(), Many::texts);
    ManyColumns spread_out;
    for (std::size_t c = 0; c < merged.size(); ++c) {
        if (!merged[c].d.over()) continue;
        kinds[c] = many_kind(merged[c]);
        many.push_back(c);
        if (kinds[c] != Many::texts) {
            spread_out.cols.push_back(c);
            spread_out.missing.push_back(merged[c].d.missing > 0);
            spread_out.times.push_back(kinds[c] == Many::times);
        }
    }
    const std::vector<Frequent> frequent = frequent_values(side.x, many);
    for (std::size_t j = 0; j < many.size(); ++j)
        if (kinds[many[j]] != Many::texts) spread_out.unique.push_back(frequent[j].unique);
    // The means and spreads of times read each row where it stands: a profile that shows them.
    std::vector<ManySpread> spreads =
        many_spreads(side, spread_out, kind == Profile::plots ? std::vector<int64_t>{} : lengths, kind == Profile::plots);
    for (std::size_t c = 0, j = 0, k = 0; c < merged.size(); ++c) {
        if (merged[c].d.over()) {
            ManySpread* s = kinds[c] != Many::texts ? &spreads.at(k++) : nullptr;
            if (s) s->moments.sum32 = merged[c].sum32;
            features[merged[c].label] = many_record(merged[c], frequent.at(j++), s, kinds[c], c, kind, meta_info);
            continue;
        }
        const WeightedColumn r = representative(merged[c]);
        features[merged[c].label] = kind == Profile::plots ? plots_record(r, merged[c].label, c)
                                                           : typed_record(r, merged[c].label, c, kind, meta_info, merged[c].sum32);
    }
    return result(payload);
}

}  // namespace describing

WeightedColumn dask_column(py::object frame, py::object label) {
    using namespace describing;
    py::list one;
    one.append(label);
    shared::DaskSide side = shared::dask_side(shared::with_known_categories(frame[one]), py::none(), "data", "");
    py::list row_frames;
    return representative(profile_pass(side, {}, row_frames).at(0));
}

HistogramColumn dask_histogram_column(py::object frame, py::object label, py::object bins, std::size_t points) {
    using namespace describing;
    py::list one;
    one.append(label);
    shared::DaskSide side = shared::dask_side(shared::with_known_categories(frame[one]), py::none(), "data", "");
    py::list row_frames;
    const Merged m = profile_pass(side, {}, row_frames).at(0);
    // Numbers past the cap: the histogram from merged bins; other kinds as dask_column reads (or refuses) them.
    if (!m.d.over() || many_kind(m) != Many::numbers) return {representative(m), std::nullopt};
    MergedBins b = merged_bins(side, m.d.missing > 0, bins, points);
    b.n = m.d.n;
    b.missing = m.d.missing;
    return {{}, std::move(b)};
}

FrequentColumn dask_frequent_column(py::object frame, py::object label, std::size_t most) {
    using namespace describing;
    py::list one;
    one.append(label);
    shared::DaskSide side = shared::dask_side(shared::with_known_categories(frame[one]), py::none(), "data", "");
    py::list row_frames;
    Merged m = profile_pass(side, {}, row_frames).at(0);
    if (!m.d.over()) return {representative(m), false, 0};
    // The views draw a time column from its rows, which the most frequent values do not stand for.
    if (many_kind(m) == Many::times)
        throw py::value_error("data: column " + glue::repr_text(m.label) + " holds dates or durations of more than " +
                              std::to_string(shared::distinct_cap()) +
                              " distinct values, which a view of a Dask frame reads only up to that many; compute that "
                              "column into memory to view it");
    Frequent f = most_frequent(side.x, most);
    m.d.values = f.values;
    m.d.counts = f.counts;
    return {representative(m), true, f.unique};
}

void register_dask_profile_steps(py::module_& m) {
    py::object histogram = m.attr("HisDensityPlot");
    describing::own_hooks = new describing::OwnHooks{histogram.attr("__init__"), histogram.attr("plot"),
                                                      m.attr("auto_type_classification")};
    shared::register_passes(m, shared::PassTable::of<describing::ProfilePass>()
                                   .add(dask_view_passes())
                                   .add(describing::many_value_passes()));
}

}  // namespace orvex::profiling
