// The checks of one value at a door: a model name, a feature name or pair, a count, a
// fitted object, a model's predictions against its response. The tables' own checks are in
// checks.cpp.
#include "glue/value_checks.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"  // not_numbers_text, the tables' wording of a value that is no number
#include "glue/module.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::glue {

// Text goes through str() first because a str subclass such as numpy.str_ may put its type's name
// in its repr. Any other value keeps its repr.
std::string name_text(py::handle v) {
    return PyUnicode_Check(v.ptr()) ? repr_text(py::str(v)) : repr_text(v);
}

void require_instance(py::handle v, const std::string& what) {
    // Only class objects stop here. None, a number or any other non-class passes, so this check
    // does not show that the value can predict.
    if (!PyType_Check(v.ptr())) return;
    throw py::type_error(what + " is a class, not an instance: got " + std::string(py::repr(v)) + "; pass an instance, e.g. " +
                         reinterpret_cast<PyTypeObject*>(v.ptr())->tp_name + "()");
}

bool flag(py::handle v, const std::string& what, bool bits) {
    // numpy's bool_ is no subclass of Python's bool, so it needs its own test.
    if (PyBool_Check(v.ptr()) || py::isinstance(v, py::module_::import("numpy").attr("bool_"))) return truth(v);
    // With `bits`, only an exact Python int equal to 0 or 1 passes: 1 is taken, while 2, 1.0 and
    // numpy.int64(1) are refused.
    if (bits && PyLong_CheckExact(v.ptr()) && (eq(v, py::int_(0)) || eq(v, py::int_(1)))) return truth(v);
    throw py::type_error(what + " must be True or False, got " + repr_text(v));
}

py::handle feature_error_type() {
    // One class for the whole package, made by its errors module, so that a handler for one
    // module's refusal catches every module's; kept for the interpreter's life.
    static py::object* cls = new py::object(py::module_::import("orvex.errors").attr("FeatureError"));
    // The returned handle borrows the reference that the static holds, so a caller must not
    // release it.
    return *cls;
}

void raise_feature_error(const std::string& msg) { raise_as(feature_error_type(), msg); }

void check_model_name(py::handle name, const std::string& arg) {
    // Being hashable is the whole test: an unregistered but hashable name passes and has to be
    // caught at the lookup.
    if (checked_call_or_nullopt(PyObject_Hash(name.ptr()), PyExc_TypeError)) return;
    throw py::type_error(arg + " must be the name of a registered model, got " + std::string(py::repr(name)));
}

int64_t feature_position(py::handle names, py::handle feature, const std::string& what) {
    py::list known(py::reinterpret_borrow<py::object>(names));
    // Items are compared with ==, and the first match wins, so duplicate names give the lowest
    // position. Only the ValueError of a missing item leads on to the message below.
    if (auto pos = checked_call_or_nullopt(PySequence_Index(known.ptr(), feature.ptr()), PyExc_ValueError)) return *pos;
    // The lookup's own words first, then the names a user may choose from.
    std::string msg = what + ": " + name_text(feature) + " is not in list of the known features ";
    constexpr std::size_t kShown = 30;
    // With 45 known names the first 30 are listed, followed by ", ... (45 in all)"; with exactly
    // 30 all are listed and nothing is added.
    for (std::size_t i = 0; i < known.size() && i < kShown; ++i) msg += (i ? ", " : "") + name_text(known[i]);
    if (known.size() > kShown) msg += ", ... (" + std::to_string(known.size()) + " in all)";
    if (known.size() == 0) msg += "(none)";
    // Classes name unnamed columns "X0", "X1", ... or "x0", "x1", ...: where the name asked for is
    // the other spelling of one of this class's default names, say so.
    if (PyUnicode_Check(feature.ptr())) {
        std::string alt = feature.cast<std::string>();
        if (alt.size() > 1 && (alt[0] == 'x' || alt[0] == 'X')) {
            // Swap the case of the first letter only. Asked for "x2" where the names are X0, X1,
            // X2, alt becomes "X2", each name equals "X" plus its position, and 2 < 3, so the
            // message ends with "use 'X2'". "x7" gets no such hint.
            alt[0] = alt[0] == 'x' ? 'X' : 'x';
            bool defaults = true;
            // Every name must equal the default for its own position, so one renamed or reordered
            // column turns the hint off.
            for (std::size_t i = 0; i < known.size() && defaults; ++i)
                defaults = PyUnicode_Check(known[i].ptr()) &&
                           known[i].cast<std::string>() == alt.substr(0, 1) + std::to_string(i);
            // The rest must be digits only before std::stoull reads it, since that throws on text
            // such as "age".
            const auto pos = alt.find_first_not_of("0123456789", 1);
            if (defaults && pos == std::string::npos && std::stoull(alt.substr(1)) < known.size())
                msg += "; this class names unnamed columns " + alt.substr(0, 1) + "0, " + alt.substr(0, 1) +
                       "1, ...: use '" + alt + "'";
        }
    }
    raise_feature_error(msg);
}

py::list feature_names_arg(py::handle v, const std::string& what) {
    // A text is itself a sequence, so it has to be taken first; otherwise "age" would become the
    // list "a", "g", "e".
    if (PyUnicode_Check(v.ptr())) return list_of({py::reinterpret_borrow<py::object>(v)});
    // Sets and dicts have no order of their own to perturb or draw by; bytes are no names.
    const bool names = PySequence_Check(v.ptr()) && !PyBytes_Check(v.ptr()) && !PyByteArray_Check(v.ptr()) &&
                       !PyDict_Check(v.ptr());
    if (!names)
        throw py::type_error(what + " must be a feature name or a list of feature names, got " +
                             std::string(py::repr(v)));
    // pybind11 converts only what is not yet a list, so a list comes back as the same object, not
    // a copy. Changing the result would change the caller's list.
    return py::list(py::reinterpret_borrow<py::object>(v));
}

std::pair<py::object, py::object> feature_pair(py::handle pair, const std::string& what) {
    const std::string wanted = what + " must be None or a pair of feature names, got " + std::string(py::repr(pair));
    // Texts are ruled out before the sequence test, or "ab" would pass as the pair "a" and "b".
    // None is refused here too, so a caller that allows it must handle it before calling.
    if (PyUnicode_Check(pair.ptr()) || PyBytes_Check(pair.ptr()) || !PySequence_Check(pair.ptr()))
        throw py::type_error(wanted);
    const auto n = checked_call_or_nullopt(PySequence_Size(pair.ptr()), PyExc_Exception);
    // A length that cannot be read counts as too short. The names are not looked up here, so an
    // unknown one passes.
    if (!n || *n < 2) raise_feature_error(wanted);
    return {pair[py::int_(0)], pair[py::int_(1)]};
}

void check_square_overflow(py::handle label, py::handle pred, const std::string& who, const char* rows) {
    py::object np = py::module_::import("numpy");
    F64Array l, p;
    try {
        l = as_f64(np.attr("ravel")(as_ndarray(label)));
        p = as_f64(np.attr("ravel")(as_ndarray(pred)));
    } catch (py::error_already_set& e) {
        // Values that do not convert to numbers end the check quietly, as do unequal lengths
        // below; any other Python error passes on.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return;
    }
    if (l.size() != p.size()) return;
    const double *a = l.data(), *b = p.data();
    const auto n = static_cast<std::size_t>(l.size());
    // The body may run without the GIL, so it works on raw pointers and must touch no Python
    // object. l and p keep the buffers alive meanwhile.
    const int64_t over = maybe_nogil(n, [&] {
        if (core::squares_finite(a, b, n)) return int64_t{0};  // the usual case, in one vectorised pass
        int64_t c = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = a[i] - b[i];
            // Only rows where both values are finite count, so a NaN or infinite input is not
            // reported as overflow. A difference of 1e154 squares to 1e308, which fits; 1.4e154
            // would give 1.96e308, past the float64 maximum of about 1.8e308, and is counted.
            c += std::isfinite(a[i]) && std::isfinite(b[i]) && !std::isfinite(d * d);
        }
        return c;
    });
    if (over == 0) return;
    // A name that ends in a quote takes the "of" form, to avoid "model 'lin''s squared errors".
    const std::string whose = who.ends_with('\'') ? "the squared errors of " + who : who + "'s squared errors";
    throw py::value_error(whose + " overflow for " + std::to_string(over) + " of " + std::to_string(n) + " " + rows +
                ": a prediction that far from its response (about 1e154 or more) cannot be scored in float64; "
                "check the model's predictions or rescale the response");
}

void naming_model(py::handle name, const std::function<void()>& f) {
    try {
        f();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        const std::string text = str_text(e.value());
        const std::string named = "model " + name_text(name);
        std::string out;
        // The cut leaves out the opening's trailing space, so the rest still starts with one: "the
        // model's predictions hold NaN" becomes "the predictions of model 'lin' hold NaN". A text
        // with none of the three openings is raised again unchanged.
        if (text.starts_with("the model's predictions "))
            out = "the predictions of " + named + text.substr(std::string("the model's predictions").size());
        else if (text.starts_with("the model's squared errors "))
            out = "the squared errors of " + named + text.substr(std::string("the model's squared errors").size());
        else if (text.starts_with("the model "))
            out = named + text.substr(std::string("the model").size());
        else
            throw;
        throw py::value_error(out);
    }
}

bool check_fitted(py::handle self, const char* kept, const Unfitted& how) {
    // Only the presence of the attribute counts, not its value.
    if (has_attr(self, kept)) return true;
    const std::string text = how.text.empty() ? "This " + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                                                    " is not fitted yet; call fit first."
                                              : how.text;
    if (how.say) {
        py::print(text);
        return false;
    }
    // scikit-learn is imported only when the default error type is needed.
    py::object type = how.type ? py::reinterpret_borrow<py::object>(how.type)
                               : py::module_::import("sklearn.exceptions").attr("NotFittedError");
    raise_as(type, text);
}

std::optional<int64_t> plain_integer(py::handle v) {
    // bool supports __index__ and would pass as 0 or 1, so it is excluded first. A float has no
    // __index__, so 3.0 gives nullopt.
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) return std::nullopt;
    py::object i = checked_call(PyNumber_Index(v.ptr()));
    int overflow = 0;
    const long long n = checked_call(PyLong_AsLongLongAndOverflow(i.ptr(), &overflow));
    // An integer beyond 64 bits, such as 2**70, sets this flag instead of raising, and n then
    // holds no usable value.
    if (overflow) return std::nullopt;
    return n;
}

int64_t positive_int(py::handle v, int64_t cap, const std::string& message) {
    // A cap below 1 refuses every value, so checked_bins over 0 samples always raises; over 40
    // samples, 40 passes and 41 does not.
    if (const auto n = plain_integer(v); n && *n >= 1 && *n <= cap) return *n;
    throw py::value_error(message + ", got " + std::string(py::repr(v)));
}

int64_t checked_bins(py::handle bins, int64_t samples) {
    return positive_int(bins, samples,
                        "bins must be a positive integer no larger than the sample count, " + std::to_string(samples));
}

py::object numbers_1d(py::handle v, const std::string& what) {
    py::object np = py::module_::import("numpy");
    py::object arr = is_pandas(v) ? v.attr("to_numpy")() : py::reinterpret_borrow<py::object>(v);
    py::object out;
    try {
        // asarray returns an array that is already float64 without copying it, so writing to the
        // result may change the caller's data.
        out = np.attr("asarray")(arr, py::arg("dtype") = np.attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        throw py::value_error(not_numbers_text(what, arr, v));
    }
    int nd = out.attr("ndim").cast<int>();
    // A single number becomes an array with 0 dimensions and is refused here, as a two-dimensional
    // table is.
    if (nd != 1)
        throw py::value_error(what + " must be one-dimensional, got an array with " + std::to_string(nd) + " dimensions");
    return out;
}

py::object one_name(py::handle name) {
    if (name.is_none()) return py::none();
    py::list out;
    out.append(name);
    return out;
}

}  // namespace orvex::glue
