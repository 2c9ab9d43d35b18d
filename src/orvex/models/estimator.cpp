// What every model class shares: the scikit-learn base, parameter storage, input checks.
#include <cmath>

#include "module.hpp"

namespace orvex::models {

py::object new_estimator(py::module_& m, const char* name, bool classifier, const std::string& init_signature,
                         const char* doc) {
    py::tuple bases = py::make_tuple(G(classifier ? "ClassifierMixin" : "RegressorMixin"), G("BaseEstimator"));
    py::object cls = glue::new_class(m, name, bases, doc);
    glue::Signature sig(init_signature);
    std::vector<std::string> names;
    for (const auto& p : sig.params())
        if (p.name != "self") names.push_back(p.name);
    glue::def_method(cls, init_signature, [names](const Args& a) -> py::object {
        py::object self = a.self();
        for (const auto& n : names) self.attr(n.c_str()) = a[n.c_str()];
        return py::none();
    });
    return cls;
}

namespace {

// "column 3 ('region')": the position and the name (a DataFrame's column, else the
// model's feature_names when they match the columns, else the default X3).
std::string column_label(py::handle x, py::handle names, long j, long p) {
    py::list known;
    if (glue::is_pandas(x) && py::hasattr(x, "columns")) known = py::list(x.attr("columns"));
    else if (names && !names.is_none()) known = py::list(py::reinterpret_borrow<py::object>(names));
    py::object name = static_cast<long>(py::len(known)) == p ? py::object(known[static_cast<size_t>(j)])
                                                               : py::str("X" + std::to_string(j));
    return "column " + std::to_string(j) + " (" +
           py::repr(PyUnicode_Check(name.ptr()) ? py::str(name) : name).cast<std::string>() + ")";
}

}  // namespace

py::array_t<double> checked_x(py::handle x, long p, const char* what, py::handle names) {
    py::object np = G("np");
    py::object arr = np.attr("asarray")(glue::as_ndarray(x));
    const long ndim = arr.attr("ndim").cast<long>();
    if (ndim != 2) throw py::value_error(std::string(what) + " must be two-dimensional, got " + std::to_string(ndim) +
                                         " dimension(s)");
    const long cols = arr.attr("shape")[py::int_(1)].cast<long>();
    std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b") {
        // Object columns of numbers are fine; the first one that will not convert is named.
        for (long j = 0; j < cols; ++j) {
            try {
                np.attr("asarray")(arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)],
                                   py::arg("dtype") = "float64");
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                throw py::value_error(std::string(what) + " " + column_label(x, names, j, cols) +
                                      " holds text; code it first as numbers");
            }
        }
    }
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>(arr);
    if (p >= 0 && cols != p)
        throw py::value_error(std::string(what) + " has " + std::to_string(cols) +
                              " features; the model was fitted on " + std::to_string(p));
    if (a.shape(0) == 0) throw py::value_error(std::string(what) + " has no rows");
    if (cols == 0) throw py::value_error(std::string(what) + " has no columns");
    const double* d = a.data();
    for (long i = 0; i < a.size(); ++i)
        if (!std::isfinite(d[i]))
            throw py::value_error(std::string(what) + " holds NaN or inf in " + column_label(x, names, i % cols, cols));
    return a;
}

py::array_t<double> checked_y(py::handle y, long n) {
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>(
        G("np").attr("ravel")(G("np").attr("asarray")(glue::as_ndarray(y), py::arg("dtype") = "float64")));
    if (a.shape(0) != n)
        throw py::value_error("y has " + std::to_string(a.shape(0)) + " values; x has " + std::to_string(n) + " rows");
    for (long i = 0; i < n; ++i)
        if (!std::isfinite(a.data()[i])) throw py::value_error("y holds NaN or inf");
    return a;
}

Classes encode_classes(py::handle y, long n, bool binary_only) {
    py::object np = G("np");
    py::object arr = np.attr("ravel")(glue::as_ndarray(y));
    if (static_cast<long>(py::len(arr)) != n)
        throw py::value_error("y has " + std::to_string(py::len(arr)) + " values; x has " + std::to_string(n) + " rows");
    py::object classes = np.attr("unique")(arr);
    const size_t k = py::len(classes);
    if (k < 2) throw py::value_error("y needs at least two classes, got " + std::to_string(k));
    if (binary_only && k != 2)
        throw py::value_error("this model takes two classes, got " + std::to_string(k));
    return {py::array_t<double, py::array::c_style | py::array::forcecast>(np.attr("searchsorted")(classes, arr)), classes};
}

void require_fitted(py::handle self, const char* attr) {
    if (!py::hasattr(self, attr))
        throw py::value_error(std::string("This ") + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                              " is not fitted yet; call fit first.");
}

py::list names_of(py::handle self, long p) {
    py::object given = self.attr("feature_names");
    if (given.is_none()) {
        py::list out;
        for (long j = 0; j < p; ++j) out.append(py::str("X" + std::to_string(j)));
        return out;
    }
    py::list names(given);
    if (static_cast<long>(py::len(names)) != p)
        throw py::value_error("feature_names has " + std::to_string(py::len(names)) + " names; x has " +
                              std::to_string(p) + " columns");
    return names;
}

py::object two_columns(py::object p) {
    py::object np = G("np");
    return np.attr("column_stack")(py::make_tuple(py::float_(1.0) - p, p));
}

py::object classes_from_raw(py::handle self, py::object raw) {
    py::object np = G("np");
    py::object pick = np.attr("asarray")(glue::rich_compare(raw, py::float_(0.0), Py_GT)).attr("astype")("int64");
    return py::object(self.attr("classes_")).attr("take")(pick);
}

}  // namespace orvex::models
