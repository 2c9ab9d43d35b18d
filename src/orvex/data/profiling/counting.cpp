// Distinct values and counts of a column, shared by the profiles and the bar plots.
#include <string>
#include <vector>

#include "module.hpp"
#include "orvex/core/profile.hpp"

namespace orvex::profiling {

namespace {

char kind_of(py::handle arr) { return py::str(arr.attr("dtype").attr("kind")).cast<std::string>()[0]; }

// Real numbers the core can count: floats, and integers that fit in int64.
bool countable(py::handle arr) {
    const char k = kind_of(arr);
    if (k == 'f' || k == 'i') return true;
    return k == 'u' && arr.attr("dtype").attr("itemsize").cast<int>() < 8;
}

// Numbers held as general objects become a number array.
py::object as_number_array(py::object arr) {
    if (kind_of(arr) != 'O') return arr;
    std::string inferred = py::str(G("pd").attr("api").attr("types").attr("infer_dtype")(arr, py::arg("skipna") = false));
    if (inferred != "integer" && inferred != "floating" && inferred != "mixed-integer-float") return arr;
    py::object out = G("np").attr("asarray")(arr.attr("tolist")());
    return countable(out) ? out : arr;
}

py::object np_unique(py::object values, bool with_codes) {
    py::object np = G("np");
    if (with_codes) return np.attr("unique")(values, py::arg("return_counts") = true, py::arg("return_inverse") = true);
    return np.attr("unique")(values, py::arg("return_counts") = true);
}

}  // namespace

Counted count_values(py::object column, bool with_codes) {
    py::object np = G("np");
    py::object arr = as_number_array(glue::as_ndarray(column));
    Counted out;
    out.codes = py::none();
    if (countable(arr)) {
        // A float64 column of a table is read in place, other numbers converted once.
        py::object keep = arr;
        if (!(py::isinstance<py::array_t<double>>(arr) && arr.attr("ndim").cast<int>() == 1 &&
              py::tuple(arr.attr("strides"))[0].cast<py::ssize_t>() % static_cast<py::ssize_t>(sizeof(double)) == 0))
            keep = glue::as_f64(arr);
        py::array_t<double> f = keep;
        const double* x = f.data();
        const std::size_t n = static_cast<std::size_t>(f.size());
        const std::ptrdiff_t stride = f.strides(0) / static_cast<py::ssize_t>(sizeof(double));
        std::vector<double> values;
        std::vector<int64_t> counts;
        if (with_codes) {
            core::Coded c = core::code_values(x, n, stride);
            counts.assign(c.values.size(), 0);
            for (int32_t code : c.codes) ++counts[static_cast<std::size_t>(code)];
            values = std::move(c.values);
            py::array_t<int32_t> codes(static_cast<py::ssize_t>(c.codes.size()));
            std::copy(c.codes.begin(), c.codes.end(), codes.mutable_data());
            out.codes = codes;
        } else {
            core::Distinct<double> d = core::distinct_counts(x, n, stride);
            values = std::move(d.values);
            counts = std::move(d.counts);
        }
        out.values = glue::value_array(values).attr("astype")(arr.attr("dtype"));
        out.counts = glue::index_array(counts);
        return out;
    }
    py::tuple r;
    try {
        r = np_unique(arr, with_codes);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Values that cannot be ordered (texts with NaN or None) are counted as texts.
        r = np_unique(np.attr("asarray")(arr, py::arg("dtype") = py::str("object")).attr("astype")(py::str("str")), with_codes);
        out.as_text = true;
    }
    out.values = r[0];
    if (kind_of(out.values) == 'U' || kind_of(out.values) == 'S') out.values = out.values.attr("astype")(py::str("object"));
    if (with_codes) {
        out.codes = r[1];
        out.counts = r[2];
    } else {
        out.counts = r[1];
    }
    return out;
}

}  // namespace orvex::profiling
