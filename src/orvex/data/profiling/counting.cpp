// Distinct values and counts of a column, shared by the profiles and the bar plots.
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace {

std::string inferred(py::handle arr) {
    return py::str(G("pd").attr("api").attr("types").attr("infer_dtype")(arr, py::arg("skipna") = false));
}

// Numbers held as general objects become a number array.
py::object as_number_array(py::object arr) {
    if (kind_of(arr) != 'O') return arr;
    const std::string kind = inferred(arr);
    if (kind != "integer" && kind != "floating" && kind != "mixed-integer-float") return arr;
    py::object out = G("np").attr("asarray")(arr.attr("tolist")());
    const char k = kind_of(out);
    // Whole numbers that fit no one integer type (-1 beside 2^63) would become floats:
    // they stay objects, which numpy counts exactly.
    if (kind == "integer") return k == 'i' || k == 'u' ? out : arr;
    return k == 'f' || k == 'i' || k == 'u' ? out : arr;
}

// Values that are counted by their texts: dates and durations, and general objects of
// mixed kinds or with missing markers (pd.NA, NaT) that do not order among the others.
bool counted_as_text(py::handle arr) {
    const char k = kind_of(arr);
    if (k == 'M' || k == 'm') return true;
    if (k != 'O') return false;
    const std::string kind = inferred(arr);
    for (const char* plain : {"string", "bytes", "integer", "floating", "mixed-integer-float", "boolean", "decimal",
                              "complex", "empty"})
        if (kind == plain) return false;
    return true;
}

py::object np_unique(py::object values, bool with_codes) {
    py::object unique = G("np").attr("unique");
    if (with_codes) return unique(values, py::arg("return_counts") = true, py::arg("return_inverse") = true);
    return unique(values, py::arg("return_counts") = true);
}

// The distinct texts of numbers beside texts (np.unique's result), the numbers first in their
// order, then the other texts in theirs: "2" before "10", as a column of numbers orders them.
py::tuple numbers_before_texts(py::tuple r, bool with_codes) {
    py::object np = G("np");
    py::object numbers = G("pd").attr("to_numeric")(G("pd").attr("Series")(r[0]), py::arg("errors") = "coerce")
                             .attr("to_numpy")(py::arg("dtype") = py::str("float64"));
    // lexsort is stable and sorts by its last key first: numbers, then texts in their order.
    py::object order = np.attr("lexsort")(py::make_tuple(numbers, np.attr("isnan")(numbers)));
    if (!with_codes) return py::make_tuple(py::object(r[0])[order], py::object(r[1])[order]);
    py::object place = np.attr("empty_like")(order);
    place[order] = np.attr("arange")(py::len(order));
    return py::make_tuple(py::object(r[0])[order], place[r[1]], py::object(r[2])[order]);
}

// Float columns: a float64 column of a table is read in place, other floats converted once.
void count_floats(py::object arr, bool with_codes, Counted& out) {
    py::object keep = arr;
    if (!(py::isinstance<py::array_t<double>>(arr) &&
          py::array(arr).strides(0) % static_cast<py::ssize_t>(sizeof(double)) == 0))
        keep = glue::as_f64(arr);
    py::array_t<double> f = keep;
    const double* x = f.data();
    const std::size_t n = static_cast<std::size_t>(f.size());
    const std::ptrdiff_t stride = f.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    std::vector<double> values;
    std::vector<int64_t> counts;
    if (with_codes) {
        core::Coded c = core::code_values(x, n, stride);
        counts = std::move(c.counts);
        values = std::move(c.values);
        out.codes = py::array_t<int32_t>(static_cast<py::ssize_t>(c.codes.size()), c.codes.data());
    } else {
        core::Distinct<double> d = core::distinct_counts(x, n, stride);
        values = std::move(d.values);
        counts = std::move(d.counts);
    }
    set_distinct(out, glue::value_array(values), counts, arr);
}

// Whole numbers are counted as whole numbers: float64 would merge those beyond 2^53.
void count_ints(py::object arr, bool with_codes, Counted& out) {
    const I64Array a(arr);
    const std::span<const int64_t> x = glue::span_of(a);
    std::vector<int64_t> values, counts;
    if (with_codes) {
        core::CodedInts c = core::code_ints(x);
        counts = std::move(c.counts);
        values = std::move(c.values);
        out.codes = py::array_t<int32_t>(static_cast<py::ssize_t>(c.codes.size()), c.codes.data());
    } else {
        core::Distinct<int64_t> d = core::distinct_ints(x);
        values = std::move(d.values);
        counts = std::move(d.counts);
    }
    set_distinct(out, glue::index_array(values), counts, arr);
}

// The column's values; a pandas column of an extension type (nullable numbers, dates
// with a time zone, categories) as its own objects, so pd.NA stays pd.NA and is not
// turned into NaN.
py::object values_of(py::object column) {
    if (glue::is_pandas(column) && !py::isinstance<py::dtype>(column.attr("dtype")))
        return column.attr("to_numpy")(py::arg("dtype") = py::str("object"));
    return glue::as_ndarray(column);
}

}  // namespace

bool is_int64_able(py::handle arr) {
    const py::dtype dtype = arr.attr("dtype");
    return dtype.kind() == 'i' || (dtype.kind() == 'u' && dtype.itemsize() < 8);
}

void set_distinct(Counted& out, py::object values, const std::vector<int64_t>& counts, py::handle like) {
    out.values = values.attr("astype")(like.attr("dtype"));
    out.counts = glue::index_array(counts);
}

char kind_of(py::handle arr) {
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind.empty()) throw py::value_error("an array without a dtype kind");
    return kind.front();
}

py::object texts_of(py::object arr) {
    const char k = kind_of(arr);
    // Dates through pandas: numpy would turn nanosecond dates into bare integers.
    if (k == 'M' || k == 'm') arr = G("pd").attr("Series")(arr).attr("astype")("object").attr("to_numpy")();
    return G("np").attr("asarray")(arr, py::arg("dtype") = py::str("object")).attr("astype")(py::str("str"));
}

Counted count_values(py::object column, bool with_codes) {
    py::object arr = as_number_array(values_of(column));
    if (py::array(arr).ndim() != 1) arr = arr.attr("ravel")();
    Counted out;
    out.codes = py::none();
    const char k = kind_of(arr);
    if (k == 'f') {
        count_floats(arr, with_codes, out);
        return out;
    }
    if (is_int64_able(arr)) {
        count_ints(arr, with_codes, out);
        return out;
    }
    py::tuple r;
    if (counted_as_text(arr)) {
        r = np_unique(texts_of(arr), with_codes);
        out.as_text = true;
        const std::string kind = inferred(arr);
        if (kind == "mixed-integer" || kind == "mixed") r = numbers_before_texts(r, with_codes);
    } else {
        // Values that cannot be ordered (texts with NaN or None) are counted as texts.
        r = glue::call_or([&] { return np_unique(arr, with_codes); }, [&] {
            out.as_text = true;
            return np_unique(texts_of(arr), with_codes);
        });
    }
    out.values = r[0];
    if (kind_of(out.values) == 'U' || kind_of(out.values) == 'S')
        out.values = out.values.attr("astype")(py::str("object"));
    if (with_codes) {
        out.codes = r[1];
        out.counts = r[2];
    } else {
        out.counts = r[1];
    }
    return out;
}

}  // namespace orvex::profiling
