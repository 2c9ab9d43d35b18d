// DataDescriber: the profiles of a data frame (describe, describe_onetype,
// profiling_describe).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "glue/widget_areas.hpp"
#include "describer.hpp"
#include "module.hpp"
#include "orvex/core/profile.hpp"
#include "shared/numbers_among_texts.hpp"

namespace orvex::profiling {

namespace describing {

constexpr const char* kClassDoc =
    "Describe the overview of data\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    data : pandas.DataFrame, default=None\n"
    "        The pandas dataframe of data\n"
    "    ";
constexpr const char* kDescribeDoc =
    "Generating descriptive information for the data \n"
    "\n"
    "        Returns\n"
    "        -------\n"
    "        msg : tuple\n"
    "            The massage for error info and the description result of data\n"
    "        ";
// describe_onetype's text: the shared one, then its argument and an example.
const std::string kOnetypeDoc = std::string(kDescribeDoc) +
    "\n"
    "        Each column's type is the one meta_info gives, not one read from the data.\n"
    "\n"
    "        Parameters\n"
    "        ----------\n"
    "        meta_info : dict\n"
    "            {column label: {\"type\": \"numerical\" or \"categorical\"}} for every column;\n"
    "            another type leaves the column's sections empty.\n"
    "\n"
    "        Raises\n"
    "        ------\n"
    "        KeyError\n"
    "            A column meta_info does not describe, or an entry without \"type\".\n"
    "\n"
    "        Examples\n"
    "        --------\n"
    "        >>> import pandas as pd\n"
    "        >>> from orvex.data.profiling import DataDescriber\n"
    "        >>> frame = pd.DataFrame({\"size\": [1.0, 2.5, 2.0, 4.0], \"city\": [\"n\", \"s\", \"n\", \"n\"]})\n"
    "        >>> flag, message, profile, name = DataDescriber(frame).describe_onetype(\n"
    "        ...     {\"size\": {\"type\": \"numerical\"}, \"city\": {\"type\": \"categorical\"}})\n"
    "        >>> profile[\"features\"][\"city\"][\"categorical\"][\"top5\"]\n"
    "        [['n', 's'], [3, 1]]\n"
    "        ";

py::slice between(py::ssize_t start, py::ssize_t stop) { return py::slice(start, stop, 1); }
py::slice from(std::optional<py::ssize_t> start, std::optional<py::ssize_t> stop) {
    return py::slice(start, stop, std::nullopt);
}

py::object rows_as_lists(py::object df, py::slice sel) {
    return df.attr("iloc")[sel].attr("values").attr("tolist")();
}

py::dict preview(py::object df) {
    const py::ssize_t n = glue::n_rows(df);
    const py::ssize_t h = n / 2;
    py::dict p;
    p["head"] = rows_as_lists(df, from(0, 20));
    p["mid"] = rows_as_lists(df, between(h - 10, h + 10));
    p["tail"] = rows_as_lists(df, from(-20, std::nullopt));
    return p;
}

// Booleans among missing values (a nullable boolean column read as its plain kind).
bool holds_flags(py::object col) {
    if (kind_of(col) != 'O') return false;
    return glue::eq(G("pd").attr("api").attr("types").attr("infer_dtype")(col, py::arg("skipna") = true), "boolean");
}

// The array the column's path is chosen by: its values as a number array, or None
// for the text path (booleans, texts, mixed kinds).
py::object numeric_values(py::object col, py::handle weights) {
    py::object dtype = col.attr("dtype");
    if (py::isinstance<py::dtype>(dtype)) {
        const char k = py::dtype(dtype).kind();
        if (k == 'i' || k == 'u' || k == 'f' || k == 'c') return glue::as_ndarray(col);
        if (k == 'b') return py::none();
    }
    // Booleans with missing values are held as objects; numpy would make them 0.0 and 1.0.
    if (holds_flags(col)) return py::none();
    // Numbers among a few texts ("n/a"): the numbers, the texts missing.
    if (auto mostly = shared::numbers_among_texts(col, weights)) return mostly->numbers;
    py::array arr = G("np").attr("array")(col.attr("to_numpy")().attr("tolist")());
    // The kinds of numpy's numbers (np.number): durations are whole numbers there.
    const char k = arr.dtype().kind();
    if (k == 'i' || k == 'u' || k == 'f' || k == 'c' || k == 'm') return arr;
    return py::none();
}

py::object empty_three_resolution() {
    py::dict out;
    for (const char* k : {"10", "15", "20"}) {
        py::dict e;
        e["height"] = py::list();
        e["mid"] = py::list();
        e["density"] = py::list();
        out[k] = e;
    }
    return out;
}

// [up to five most frequent values, their counts], largest count first; ties in the
// order of a stable sort, or of numpy's default one.
py::list top5(const Counted& c, bool stable) {
    const I64Array counts(c.counts);
    const std::span<const int64_t> n = glue::span_of(counts);
    // numpy's argsort: its stable kind runs in linear time over the long runs of equal
    // counts that columns of mostly distinct values have.
    py::object argsort = G("np").attr("argsort");
    const I64Array sorted(stable ? argsort(c.counts, py::arg("kind") = "stable") : argsort(c.counts));
    const std::vector<int64_t> order(sorted.data(), sorted.data() + sorted.size());
    std::vector<int64_t> sorted_counts(n.begin(), n.end());
    std::sort(sorted_counts.begin(), sorted_counts.end());
    const std::size_t k = std::min<std::size_t>(5, n.size());
    const std::vector<int64_t> top(order.rbegin(), order.rbegin() + static_cast<std::ptrdiff_t>(k));
    py::list top_counts;
    for (auto it = sorted_counts.rbegin(); it != sorted_counts.rbegin() + static_cast<std::ptrdiff_t>(k); ++it)
        top_counts.append(py::int_(*it));
    return glue::list_of({c.values[glue::index_array(top)].attr("tolist")(), top_counts});
}

// Distinct values over counts, as one two-row array of their common type.
py::object bar_data(const Counted& c) {
    py::object counts = c.counts;
    // uint64 and int64 meet in float64, which would round the values beyond 2^53.
    const py::dtype dtype = c.values.attr("dtype");
    if (dtype.kind() == 'u' && dtype.itemsize() == 8) counts = counts.attr("astype")(dtype);
    return G("np").attr("vstack")(py::make_tuple(c.values, counts)).attr("tolist")();
}

py::int_ missing_count(py::object col) { return py::int_(col.attr("isna")().attr("sum")()); }

// The categories of a column in memory.
Categories categories(py::object col) {
    py::int_ missing = missing_count(col);
    py::object present = missing.cast<long>() != 0 ? col.attr("dropna")() : col;
    // Booleans held as objects (beside missing values) are counted as the booleans they are.
    if (holds_flags(col)) present = present.attr("astype")(py::str("bool"));
    return {count_values(present, false), missing};
}

// Distinct present values and their counts, median and quartiles of all values (NaN when a
// value is missing): real numbers from one sort in the core.
struct Spread {
    Counted counted;
    py::object median;
    py::list quantile;
};
OrderStats order_stats(std::span<const double> values, std::span<const int64_t> counts, bool missing) {
    std::array<double, 4> stats;
    stats.fill(std::numeric_limits<double>::quiet_NaN());
    if (!missing) stats = core::median_and_quartiles(values, counts);
    py::array_t<double> scalars = glue::value_array(stats);
    OrderStats out{scalars[py::int_(0)], py::list()};
    for (int i = 1; i < 4; ++i) out.quantile.append(scalars[py::int_(i)]);
    return out;
}

// A Spread's median and quartiles from its distinct values, counted.
void order_stats_of(std::span<const double> values, std::span<const int64_t> counts, bool missing, Spread& s) {
    OrderStats o = order_stats(values, counts, missing);
    s.median = o.median;
    s.quantile = o.quantile;
}

// Median and quartiles by numpy itself. Integers whose span passes the int64 limits would
// wrap around in numpy's interpolation (a wrong quartile and its overflow warning): those are
// taken as float64, as numpy gives them for values within the limits.
void numpy_order_stats(py::object values, Spread& s) {
    auto [median, quantile] = glue::attrs(G("np"), "median", "quantile");
    auto fill = [&](py::object v) {
        s.median = median(v);
        s.quantile = py::list();
        for (double q : {0.25, 0.5, 0.75}) s.quantile.append(quantile(v, q));
    };
    std::vector<std::string> said = glue::warnings_of([&] { fill(values); });
    const bool wrapped = std::any_of(said.begin(), said.end(), [](const std::string& w) {
        return w.starts_with("overflow encountered");
    });
    if (wrapped) fill(values.attr("astype")(G("np").attr("float64")));
}

Spread spread(py::object values) {
    Spread s;
    s.counted.codes = py::none();
    // The one part a table in memory is, counted as each part of a Dask frame is.
    if (kind_of(values) == 'f') {
        glue::F64Array f = glue::as_f64(values);
        const core::DistinctPart<double> p = core::distinct_part(glue::span_of(f), 0);
        const core::Distinct<double>& d = p.d;
        order_stats_of(d.values, d.counts, p.missing > 0, s);
        set_distinct(s.counted, glue::value_array(d.values), d.counts, values);
        return s;
    }
    if (is_int64_able(values)) {
        // Whole numbers are counted as whole numbers: float64 merges those beyond 2^53.
        const I64Array a(values);
        const core::Distinct<int64_t> d = core::distinct_part(glue::span_of(a), 0).d;
        constexpr int64_t k53 = int64_t{1} << 53;
        if (d.values.empty() || (d.values.front() >= -k53 && d.values.back() <= k53))
            order_stats_of(std::vector<double>(d.values.begin(), d.values.end()), d.counts, false, s);
        else
            numpy_order_stats(values, s);
        set_distinct(s.counted, glue::index_array(d.values), d.counts, values);
        return s;
    }
    s.counted = count_values(G("pd").attr("Series")(values).attr("dropna")().attr("to_numpy")(), false);
    numpy_order_stats(values, s);
    return s;
}

bool too_many_bins(py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) return false;
    return std::string(py::str(e.value())).starts_with("Too many bins for data range");
}

// The histogram data of the present values, made from the finite ones (an infinite value
// has no bin). The empty form where they hold fewer than two distinct values (no density
// can be fitted on them) or float64 cannot hold bin edges over their range (whole
// numbers beyond 2^53 that lie close together). `c` counts the distinct values.
py::object histogram_of(py::object present, const Counted& c, py::object unique_num, bool jupyter) {
    py::ssize_t finite = 0;
    bool any_inf = false;
    if (kind_of(c.values) == 'f') {
        const glue::F64Array distinct = glue::as_f64(c.values);
        for (double v : glue::span_of(distinct)) {
            if (std::isfinite(v))
                ++finite;
            else if (std::isinf(v))
                any_inf = true;
        }
    } else {
        finite = py::len(c.values) - G("pd").attr("isna")(c.values).attr("sum")().cast<py::ssize_t>();
    }
    if (finite < 2) return empty_three_resolution();
    py::object x = present;
    if (any_inf) {
        const glue::F64Array p = glue::as_f64(present);
        py::array_t<bool> keep(p.size());
        std::transform(p.data(), p.data() + p.size(), keep.mutable_data(), [](double v) { return std::isfinite(v); });
        x = present[keep];
    }
    try {
        return G("HisDensityPlot")().attr("plot")(x, py::arg("jupyter") = jupyter, py::arg("unique_num") = unique_num);
    } catch (py::error_already_set& e) {
        if (!too_many_bins(e)) throw;
        return empty_three_resolution();
    }
}

void refuse_complex(py::object values, py::handle label) {
    if (kind_of(values) == 'c')
        throw py::type_error("column " + glue::repr_text(label) + " holds complex numbers, which cannot be profiled");
}

// A numeric column's numbers as a Series: a column of general objects holds them as objects.
py::object numeric_series(py::object col, py::object values) {
    if (kind_of(col) != 'O') return col;
    return G("pd").attr("Series")(values);
}

// A numeric column's statistics, written into num in the record's key order; `values`
// is fea as a numpy array.
struct NumericRecord {
    Spread spread;
    py::object present;  // fea without its missing values
    py::int_ unique;
};
NumericRecord fill_numeric(py::dict num, py::object fea, py::object values) {
    const ColumnMoments moments = memory_moments(fea);
    NumericRecord r{spread(values), py::none(), py::int_(0)};
    const Counted& c = r.spread.counted;
    py::int_ missing = missing_count(fea);
    const bool has_missing = missing.cast<long>() != 0;
    r.unique = py::int_(py::len(c.values));
    num["count"] = py::int_(py::len(fea));
    num["unique"] = r.unique;
    num["missing"] = missing;
    r.present = has_missing ? fea.attr("dropna")() : fea;
    num["min"] = moments.min_value();
    num["max"] = moments.max_value();
    num["std"] = moments.std_value();
    num["median"] = r.spread.median;
    num["mean"] = moments.mean_value();
    num["quantile"] = r.spread.quantile;
    num["histogram"] = histogram_of(r.present, c, r.unique, false);
    return r;
}

// The histogram of the present times over days, its midpoints (and the notebook form's grid)
// as times; `unique_num` as for numbers, or the count of distinct present values when None.
py::object time_histogram(const TimeDays& t, py::object unique_num, bool jupyter) {
    py::object days = t.days[G("np").attr("isfinite")(t.days)];
    const Counted c = count_values(days, false);
    if (unique_num.is_none()) unique_num = py::int_(py::len(c.values));
    py::dict histogram = histogram_of(days, c, unique_num, jupyter);
    histogram_as_time(histogram, t);
    return histogram;
}

// A column of dates, periods or durations declared numerical, profiled as time: the
// statistics as dates and durations (the median and quartiles missing where a value is, as
// numbers give NaN), the histogram over days with its midpoints as times.
void fill_time(py::dict num, const TimeDays& t) {
    py::object s = t.values;
    py::int_ missing = missing_count(s);
    py::int_ unique(s.attr("nunique")(py::arg("dropna") = true));
    num["count"] = py::int_(py::len(s));
    num["unique"] = unique;
    num["missing"] = missing;
    num["min"] = s.attr("min")();
    num["max"] = s.attr("max")();
    num["std"] = s.attr("std")(py::arg("ddof") = 0);
    const bool any_missing = missing.cast<long>() != 0;
    py::object nat = G("pd").attr("NaT");
    num["median"] = any_missing ? nat : s.attr("median")();
    num["mean"] = s.attr("mean")();
    py::list quantile;
    for (double q : {0.25, 0.5, 0.75}) quantile.append(any_missing ? nat : s.attr("quantile")(q));
    num["quantile"] = quantile;
    num["histogram"] = time_histogram(t, unique, false);
}

// The numeric path of describe.
void numeric_path(py::object col, py::object values, py::dict cat, py::dict num) {
    NumericRecord r = fill_numeric(num, numeric_series(col, values), values);
    fill_categories(cat, {r.spread.counted, num["missing"]}, static_cast<int64_t>(py::len(r.present)), true);
}

void fill_categories(py::dict cat, const Categories& k, int64_t n, bool stable) {
    cat["count"] = py::int_(n);
    cat["missing"] = k.missing;
    cat["unique"] = py::int_(py::len(k.c.values));
    cat["top5"] = top5(k.c, stable);
    cat["bar_plot"] = bar_data(k.c);
}

void text_path(py::dict cat, py::dict num, const Categories& k, int64_t n) {
    fill_categories(cat, k, n, true);
    py::int_ unique(py::len(k.c.values));
    num["count"] = py::int_(n);
    num["unique"] = unique;
    num["missing"] = k.missing;
    for (const char* key : {"min", "max", "std", "median", "mean", "quantile"}) num[key] = py::list();
    num["histogram"] = empty_three_resolution();
    num["box_plot"] = py::list();
}

void text_plots(py::dict cat, py::dict num, const Counted& c) {
    cat["type"] = "categorical";
    cat["bar_plot"] = bar_data(c);
    num["type"] = "numerical";
    num["histogram"] = empty_three_resolution();
    num["box_plot"] = py::list();
}

py::dict new_record(py::ssize_t i) {
    py::dict r;
    r["signal"] = "normal";
    r["categorical"] = py::dict();
    r["numerical"] = py::dict();
    r["id"] = py::int_(i);
    return r;
}

py::tuple result(py::dict payload) { return py::make_tuple("False", "", payload, "describe"); }

// body(i, label, column) for each column of the frame, by position.
template <class Body>
void each_column(py::object df, Body&& body) {
    auto [columns, iloc] = glue::attrs(df, "columns", "iloc");
    const py::ssize_t m = py::len(columns);
    for (py::ssize_t i = 0; i < m; ++i) body(i, py::object(columns[py::int_(i)]), glue::column_at(iloc, i));
}

py::object init(const Args& a) {
    glue::keep_args(a, {"data"});
    return py::none();
}

// The described frame: the constructor keeps any value, a profile needs a DataFrame.
py::object described(const Args& a) {
    py::object df = a.self().attr("data");
    if (!py::isinstance(df, G("pd").attr("DataFrame")))
        throw py::type_error("data must be a pandas DataFrame, got " + std::string(Py_TYPE(df.ptr())->tp_name));
    // pandas' nullable columns as their plain kinds, pd.NA a missing value.
    return plain_frame(df);
}

py::object describe(const Args& a) {
    if (glue::is_dask(a.self().attr("data"))) return dask_describe(a.self(), Profile::describe, py::none());
    py::object df = described(a);
    py::dict payload, features;
    payload["preview"] = preview(df);
    payload["features"] = features;
    each_column(df, [&](py::ssize_t i, py::object label, py::object col) {
        py::dict record = new_record(i);
        record["type"] = G("auto_type_classification")(col);
        py::object values = numeric_values(col);
        if (TimeDays t = time_days(col); t.kind != TimeKind::none) {
            // Time: its values counted as their texts, its numbers as time.
            text_path(record["categorical"], py::dict(), categories(col), py::len(col));
            fill_time(record["numerical"], t);
        } else if (!values.is_none()) {
            refuse_complex(values, label);
            numeric_path(col, values, record["categorical"], record["numerical"]);
        } else {
            text_path(record["categorical"], record["numerical"], categories(col), py::len(col));
        }
        features[label] = record;
    });
    return result(payload);
}

py::object describe_onetype(const Args& a) {
    py::object meta_info = a["meta_info"];
    if (glue::is_dask(a.self().attr("data"))) return dask_describe(a.self(), Profile::onetype, meta_info);
    py::object df = described(a);
    py::dict payload, features;
    payload["preview"] = preview(df);
    payload["features"] = features;
    each_column(df, [&](py::ssize_t i, py::object label, py::object fea) {
        py::dict record = new_record(i);
        py::object type = meta_info[label][py::str("type")];
        record["type"] = type;
        if (glue::eq(type, "categorical")) {
            fill_categories(record["categorical"], categories(fea), py::len(fea), false);
        } else if (glue::eq(type, "numerical")) {
            py::dict num = record["numerical"];
            if (TimeDays t = time_days(fea); t.kind != TimeKind::none) {
                fill_time(num, t);
            } else {
                py::object values = glue::as_ndarray(fea);
                if (auto mostly = shared::numbers_among_texts(fea)) {
                    values = mostly->numbers;
                    fea = G("pd").attr("Series")(values);
                }
                refuse_complex(values, label);
                fill_numeric(num, fea, values);
            }
        }
        features[label] = record;
    });
    return result(payload);
}

py::object profiling_describe(const Args& a) {
    if (glue::is_dask(a.self().attr("data"))) return dask_describe(a.self(), Profile::plots, py::none());
    py::object df = described(a);
    py::dict payload, features;
    payload["features"] = features;
    each_column(df, [&](py::ssize_t i, py::object label, py::object col) {
        py::dict record;
        py::dict cat, num;
        record["categorical"] = cat;
        record["numerical"] = num;
        record["id"] = py::int_(i);
        py::object values = numeric_values(col);
        if (TimeDays t = time_days(col); t.kind != TimeKind::none) {
            // Time: its values counted as their texts, its histogram over time.
            cat["type"] = "categorical";
            cat["bar_plot"] = bar_data(categories(col).c);
            num["type"] = "numerical";
            num["histogram"] = time_histogram(t, py::none(), true);
        } else if (!values.is_none()) {
            refuse_complex(values, label);
            py::object fea = numeric_series(col, values);
            if (missing_count(fea).cast<long>() != 0) fea = fea.attr("dropna")();
            Counted c = count_values(fea, false);
            py::int_ k(py::len(c.values));
            num["type"] = "numerical";
            num["histogram"] = histogram_of(fea, c, k, true);
            cat["type"] = "categorical";
            cat["bar_plot"] = bar_data(c);
        } else {
            text_plots(cat, num, categories(col).c);
        }
        features[label] = record;
    });
    return result(payload);
}

}  // namespace describing

void register_data_describer(py::module_& m) {
    using namespace describing;
    py::object cls = glue::new_class(m, "DataDescriber", py::tuple(), kClassDoc);
    glue::takes_dask(cls, 0);
    glue::def_method(cls, "__init__(self, data)", init);
    glue::def_method(cls, "describe_onetype(self, meta_info)", describe_onetype, kOnetypeDoc.c_str());
    glue::def_method(cls, "describe(self)", describe, kDescribeDoc);
    glue::def_method(cls, "profiling_describe(self)", profiling_describe, kDescribeDoc);
}

}  // namespace orvex::profiling
