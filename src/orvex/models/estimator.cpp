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

py::array_t<double> checked_x(py::handle x, long p, const char* what) {
    py::object arr = G("np").attr("asarray")(glue::as_ndarray(x));
    const long ndim = arr.attr("ndim").cast<long>();
    if (ndim != 2) throw py::value_error(std::string(what) + " must be two-dimensional, got " + std::to_string(ndim) +
                                         " dimension(s)");
    std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b")
        throw py::value_error(std::string(what) + " must hold numbers; code text columns first");
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>(arr);
    if (p >= 0 && a.shape(1) != p)
        throw py::value_error(std::string(what) + " has " + std::to_string(a.shape(1)) +
                              " features; the model was fitted on " + std::to_string(p));
    if (a.shape(0) == 0) throw py::value_error(std::string(what) + " has no rows");
    const double* d = a.data();
    for (long i = 0; i < a.size(); ++i)
        if (!std::isfinite(d[i]))
            throw py::value_error(std::string(what) + " holds NaN or inf in column " + std::to_string(i % a.shape(1)));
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

py::array_t<double> encode_classes(py::handle self, py::handle y, bool binary_only) {
    py::object np = G("np");
    py::object arr = np.attr("ravel")(glue::as_ndarray(y));
    py::object classes = np.attr("unique")(arr);
    const size_t k = py::len(classes);
    if (k < 2) throw py::value_error("y needs at least two classes, got " + std::to_string(k));
    if (binary_only && k != 2)
        throw py::value_error("this model takes two classes, got " + std::to_string(k));
    self.attr("classes_") = classes;
    return py::array_t<double, py::array::forcecast>(np.attr("searchsorted")(classes, arr));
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
