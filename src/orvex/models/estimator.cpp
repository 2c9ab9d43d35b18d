// What every model class shares: the scikit-learn base, parameter storage, input checks.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "module.hpp"

namespace orvex::models {

// Entries of a list setting: far beyond any data set's columns or a network's layers.
constexpr Py_ssize_t kMostListEntries = 1'000'000;

py::object new_estimator(py::module_& m, const char* name, bool classifier, const std::string& init_signature,
                         const char* doc) {
    // The mixin stands before BaseEstimator, the order scikit-learn asks for, so that its methods
    // and tags take precedence in the lookup.
    py::tuple bases = py::make_tuple(G(classifier ? "ClassifierMixin" : "RegressorMixin"), G("BaseEstimator"));
    py::object cls = glue::new_class(m, name, bases, doc);
    glue::Signature sig(init_signature);
    std::vector<std::string> names;
    // self is skipped, as the names left are those to be stored as attributes.
    for (const auto& p : sig.params())
        if (p.name != "self") names.push_back(p.name);
    // Each argument is stored unchanged under its own name, which scikit-learn's get_params and
    // clone rely on. Checks therefore wait until fit. The names are captured by value because the
    // method outlives this call.
    glue::def_method(cls, init_signature, [names](const Args& a) -> py::object {
        py::object self = a.self();
        for (const auto& n : names) self.attr(n.c_str()) = a[n.c_str()];
        return py::none();
    });
    return cls;
}

long whole_setting(py::handle v, const char* what, long lo, long hi) {
    const std::string range = " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    // Python's bool is an integer type, so True would otherwise pass as 1.
    if (PyBool_Check(v.ptr())) throw py::value_error(what + range + ", got " + glue::repr_text(v));
    const double d = glue::number(v, what);
    // The value is compared as a double, so 5.0 passes and 5.5 does not. The condition is a
    // negated conjunction because comparisons with NaN are false, which makes NaN fail too. The
    // cast to long is reached only within the range.
    if (!(d == std::floor(d) && d >= static_cast<double>(lo) && d <= static_cast<double>(hi)))
        throw py::value_error(what + range + ", got " + glue::repr_text(v));
    return static_cast<long>(d);
}

double positive_setting(py::handle v, const char* what) {
    // A bool is mapped to 0.0, which the test below refuses with the same message as any other
    // number that is not positive.
    const double d = PyBool_Check(v.ptr()) ? 0.0 : glue::number(v, what);
    if (!(std::isfinite(d) && d > 0))
        throw py::value_error(std::string(what) + " must be a finite positive number, got " + glue::repr_text(v));
    return d;
}

bool flag_setting(py::handle v, const char* what) { return glue::flag(v, what); }

py::list list_setting(py::handle v, const char* what, const char* of) {
    // These types can be iterated too, so without this test the text "ab" would turn into the
    // entries "a" and "b", and a dict into its keys.
    const bool text = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyDict_Check(v.ptr());
    // The length a list says it has is bounded before it is copied (an iterator without one
    // is read as it comes).
    if (!text) {
        try {
            return glue::bounded_list(v, what, kMostListEntries);
        } catch (py::error_already_set& e) {
            // Only a TypeError is replaced by the uniform message below; any other Python error
            // passes through unchanged.
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }
    throw py::type_error(std::string(what) + " must be a list" + (of ? std::string(" of ") + of : "") + ", got " +
                         glue::repr_text(v));
}

// The value is checked but handed back as it came, so a RandomState stays the caller's own object.
py::object seed_setting(py::handle v) {
    shared::check_random_state(v);
    return py::reinterpret_borrow<py::object>(v);
}

// Expects finite values in contiguous row order, as v[i * p + j] shows. The values 1e200 and
// -1e200 are finite with mean 0, yet their squared deviations overflow to infinity, so the column
// is refused.
void check_magnitude(const py::array_t<double>& a, const char* what, py::handle given, py::handle names) {
    const bool table = a.ndim() == 2;
    const py::ssize_t n = a.shape(0), p = table ? a.shape(1) : 1;
    // With no rows the mean would be 0 / 0, a NaN that the test below would report as values too
    // large.
    if (n == 0) return;
    const double* v = a.data();
    for (py::ssize_t j = 0; j < p; ++j) {
        double sum = 0, largest = 0;
        for (py::ssize_t i = 0; i < n; ++i) sum += v[i * p + j], largest = std::max(largest, std::abs(v[i * p + j]));
        const double mean = sum / static_cast<double>(n);
        double squares = 0;
        for (py::ssize_t i = 0; i < n; ++i) squares += (v[i * p + j] - mean) * (v[i * p + j] - mean);
        if (std::isfinite(mean) && std::isfinite(squares)) continue;
        std::string where = what;
        if (table)
            where += " column " + std::to_string(j) + " (" +
                     glue::repr_text(glue::column_name(glue::check_table(given, what), j, names)) + ")";
        char big[32];
        std::snprintf(big, sizeof big, "%.3g", largest);
        throw py::value_error(where + " is too large for the fit's float64 arithmetic: its mean or spread overflows "
                              "(values up to " + big + " in magnitude); scale it down");
    }
}

py::array_t<double> checked_x(py::handle x, long p, const char* what, py::handle names) {
    glue::Table t = glue::check_table(x, what);
    // A negative p means that any width will do, as at fit; otherwise it is the fitted number of
    // columns.
    if (p >= 0 && t.cols != p)
        throw py::value_error(std::string(what) + " has " + std::to_string(t.cols) +
                              " features; the model was fitted on " + std::to_string(p));
    if (t.rows == 0) throw py::value_error(std::string(what) + " has no rows");
    if (t.cols == 0) throw py::value_error(std::string(what) + " has no columns");
    return glue::table_f64(t, names, {.words = glue::Words::Short});
}

namespace {

// y as a one-dimensional array of n responses (a single column is taken as one); its
// values are not read yet.
py::object response_of(py::handle y, long n) {
    if (y.is_none()) throw py::value_error("y is None; fit needs one response per row of x");
    py::object arr = glue::as_ndarray(y);
    py::tuple shape = arr.attr("shape");
    // An n x 1 array is flattened. Two or more columns, and a lone scalar, whose shape is empty,
    // are refused.
    if (shape.size() == 2 && shape[1].cast<long>() == 1) arr = G("np").attr("ravel")(arr);
    else if (shape.size() != 1)
        throw py::value_error("y must be one-dimensional (one response per row of x), got shape " +
                              std::string(py::str(shape)));
    const long k = static_cast<long>(py::len(arr));
    if (k != n) throw py::value_error("y has " + std::to_string(k) + " values; x has " + std::to_string(n) + " rows");
    return arr;
}

}  // namespace

py::array_t<double> checked_y(py::handle y, long n) {
    py::object values = response_of(y, n);
    py::object np = G("np");
    // The fallback is a null object, so a failed conversion leads to the message below, which
    // names the dtype, instead of numpy's own error.
    py::object as_float = glue::call_or([&] { return np.attr("asarray")(values, py::arg("dtype") = "float64"); },
                                        [] { return py::object(); });
    if (!as_float)
        throw py::value_error("y must hold numbers for a regressor, got values of dtype " +
                              std::string(py::str(values.attr("dtype"))) + "; a classifier takes classes");
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>(as_float);
    // This has to come before check_magnitude, which would otherwise blame a NaN on values that
    // are too large.
    for (long i = 0; i < n; ++i)
        if (!std::isfinite(a.data()[i])) throw py::value_error("y holds NaN or inf");
    check_magnitude(a, "y", y);
    return a;
}

// For no, yes, no the classes are [no, yes] and the codes 0, 1, 0. Fewer than two classes are
// refused always, more than two only with binary_only.
Classes encode_classes(py::handle y, long n, bool binary_only) {
    py::object np = G("np");
    py::object arr = response_of(y, n);
    py::array missing = G("pd").attr("isna")(arr);
    // Tested before unique, which would otherwise take NaN for a class of its own. argmax of the
    // boolean mask is the position of its first True, so the message names the first bad row.
    if (glue::truth(missing.attr("any")()))
        throw py::value_error("y holds a missing value at row " + std::string(py::str(np.attr("argmax")(missing))) +
                              "; every row needs a class");
    // unique has to sort, which fails for text mixed with numbers in an object array.
    py::object classes = glue::call_or([&] { return np.attr("unique")(arr); }, [] { return py::object(); });
    if (!classes)
        throw py::type_error("y's classes must be values of one kind that sort (all text or all numbers), got "
                             "values of dtype " + std::string(py::str(arr.attr("dtype"))));
    const size_t k = py::len(classes);
    if (k < 2) throw py::value_error("y needs at least two classes, got " + std::to_string(k));
    if (binary_only && k != 2)
        throw py::value_error("this model takes two classes, got " + std::to_string(k));
    // classes is sorted and contains every value of arr, so searchsorted gives the exact index of
    // each. The codes become float64 because the fits take their responses as doubles.
    return {py::array_t<double, py::array::c_style | py::array::forcecast>(np.attr("searchsorted")(classes, arr)), classes};
}

FitInput fit_input(const Args& a, bool classifier) {
    FitInput in;
    in.x = checked_x(a["x"], -1);
    if (classifier) in.c = encode_classes(a["y"], in.x.shape(0), false);
    // A classifier's y is the same array as its codes; for a regressor c stays as it was
    // default-made.
    in.y = classifier ? py::object(in.c.codes) : py::object(checked_y(a["y"], in.x.shape(0)));
    return in;
}

py::list names_of(py::object given, long p) {
    if (given.is_none()) {
        py::list out;
        for (long j = 0; j < p; ++j) out.append(py::str("X" + std::to_string(j)));
        return out;
    }
    // Going through list_setting means that a bare string is refused, rather than split into one
    // name per letter.
    py::list names = list_setting(given, "feature_names", "names");
    if (static_cast<long>(py::len(names)) != p)
        throw py::value_error("feature_names has " + std::to_string(py::len(names)) + " names; x has " +
                              std::to_string(p) + " columns");
    return names;
}

py::object logistic_columns(py::object r) {
    py::object np = G("np");
    // A raw value of 0 gives 1 / (1 + 1) = 0.5. The second column belongs to the second entry of
    // classes_, the first to its complement.
    py::object p = py::float_(1.0) / (py::float_(1.0) + np.attr("exp")(-r));
    return np.attr("column_stack")(py::make_tuple(py::float_(1.0) - p, p));
}

py::array_t<double> fitted_x(py::handle self, py::handle x, const char* fitted) {
    // The check comes first because n_features_in_ exists only after a fit.
    glue::check_fitted(self, fitted);
    return checked_x(x, self.attr("n_features_in_").cast<long>());
}

py::object classes_from_raw(py::handle self, py::object raw) {
    // The comparison is strict, so a raw value of exactly 0 goes to the first class.
    return classes_at(self, glue::rich_compare(raw, py::float_(0.0), Py_GT));
}

py::object classes_at(py::handle self, py::handle codes) {
    // The codes may arrive as booleans, so they are cast to integers, False to 0 and True to 1,
    // for take to use as positions.
    py::array_t<int64_t, py::array::forcecast> pick(py::reinterpret_borrow<py::object>(codes));
    return py::object(self.attr("classes_")).attr("take")(pick);
}

}  // namespace orvex::models
