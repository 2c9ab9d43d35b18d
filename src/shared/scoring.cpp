/*
 * Picks how a model's rows are scored and computes those scores. configure_score stores a name, a
 * sign and a scoring function on the caller's object, and the later functions read them back, a
 * missing _sign meaning that nothing was configured. Both default scores use a direct loop for
 * matching plain arrays and numpy's own operators for other operands. squared_error_function hands
 * out one shared object, because checked_scores and default_squared_error recognise the default by
 * identity.
 */
#include "shared/scoring.hpp"

#include <cmath>

#include "glue/checks.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"
#include "orvex/core/stats.hpp"

namespace orvex::shared {

using glue::Args;
using glue::make_function;
using glue::rich_compare;
using glue::Task;
using glue::task_of;
using glue::truth;

namespace {

// The two raveled operands as plain float64 (or int64) numpy arrays of one
// length, else false: subclasses, other dtypes and broadcasting stay with numpy.
template <class T>
bool same_plain(py::handle a, py::handle b, py::array_t<T>& x, py::array_t<T>& y) {
    // The type must be exactly ndarray: a subclass such as a masked array can redefine subtraction
    // and comparison, which a raw loop would bypass.
    PyTypeObject* nd = reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    if (Py_TYPE(a.ptr()) != nd || Py_TYPE(b.ptr()) != nd) return false;
    auto& api = py::detail::npy_api::get();
    const auto want = py::dtype::of<T>();
    py::array aa = py::reinterpret_borrow<py::array>(a), bb = py::reinterpret_borrow<py::array>(b);
    // Equivalent dtypes share size and byte order, so a byte-swapped float64 array is turned away
    // here rather than misread by the loops.
    if (!api.PyArray_EquivTypes_(aa.dtype().ptr(), want.ptr()) || !api.PyArray_EquivTypes_(bb.dtype().ptr(), want.ptr()))
        return false;
    if (aa.ndim() != 1 || bb.ndim() != 1 || aa.shape(0) != bb.shape(0)) return false;
    x = py::reinterpret_borrow<py::array_t<T>>(a);
    y = py::reinterpret_borrow<py::array_t<T>>(b);
    return true;
}

// (label - pred) ** 2 of two plain float64 arrays of one length, as numpy computes it but
// without its two temporaries; null for other operands or when a square is not finite
// (numpy's warnings about overflow and inf - inf are left to numpy).
py::object finite_squares(py::handle label, py::handle pred) {
    py::array_t<double> x, y;
    if (!same_plain(label, pred, x, y)) return py::object();
    const py::ssize_t n = x.shape(0);
    py::array_t<double> out = glue::reusable_f64(n);
    double* o = out.mutable_data();
    bool finite = true;
    // A reversed view or a matrix column can have another step between its elements, so only this
    // exact stride allows walking the raw pointer.
    const auto contiguous = [](const py::array& v) { return v.strides(0) == static_cast<py::ssize_t>(sizeof(double)); };
    if (contiguous(x) && contiguous(y)) {
        const double *a = x.data(), *b = y.data();
        finite = glue::maybe_nogil(static_cast<std::size_t>(n),
                                   [&] { return core::squared_differences(a, b, static_cast<std::size_t>(n), o); });
    } else {
        auto xv = x.unchecked<1>();
        auto yv = y.unchecked<1>();
        for (py::ssize_t i = 0; i < n; ++i) {
            const double d = xv(i) - yv(i);
            o[i] = d * d;
            // One bad square spoils the whole result: a difference of 1e200 squares to infinity,
            // and the caller then gets null instead of the array.
            finite &= std::isfinite(o[i]);
        }
    }
    return finite ? py::object(out) : py::object();
}

}  // namespace

py::object squared_error_function(py::handle module) {
    // One per module, so the region statistics can tell it from a score of the caller's.
    static py::object* kept = nullptr;
    // Later calls return the first function whatever module they pass, which keeps its identity
    // stable. The lambda holds the first module as a borrowed handle, so that module must outlive
    // the function.
    if (kept) return *kept;
    kept = new py::object(make_function("squared_error(label, pred)", [module](const Args& a) -> py::object {
        py::object np = module.attr("np");
        py::object l = np.attr("ravel")(a["label"]), p = np.attr("ravel")(a["pred"]);
        if (py::object squares = finite_squares(l, p)) return squares;
        py::object d = l - p;
        return d * d;
    }));
    return *kept;
}

// Builds a new function on each call, so unlike the squared error it cannot be recognised by
// identity.
py::object correctness_function(py::handle module) {
    return make_function("correctness(label, pred)", [module](const Args& a) -> py::object {
        py::object np = module.attr("np");
        py::object l = np.attr("ravel")(a["label"]), p = np.attr("ravel")(a["pred"]);
        auto equal = [](const auto& x, const auto& y) -> py::object {
            const py::ssize_t n = x.shape(0);
            py::array_t<int64_t> out(n);
            auto xv = x.template unchecked<1>();
            auto yv = y.template unchecked<1>();
            int64_t* o = out.mutable_data();
            // NaN equals nothing, itself included, so a NaN label scores 0 even against a NaN
            // prediction.
            for (py::ssize_t i = 0; i < n; ++i) o[i] = xv(i) == yv(i);
            return out;
        };
        {
            py::array_t<double> x, y;
            if (same_plain(l, p, x, y)) return equal(x, y);
            py::array_t<int64_t> xi, yi;
            // Both operands must share one dtype. Int64 labels with float64 predictions fail both
            // attempts, as strings do, and go on to numpy's comparison.
            if (same_plain(l, p, xi, yi)) return equal(xi, yi);
        }
        py::object eq = rich_compare(l, p, Py_EQ);
        return np.attr("asarray")(eq).attr("astype")(glue::builtin("int"));
    });
}

void configure_score(py::object self, py::object estimator, py::object score_config, py::handle module) {
    if (!score_config.is_none()) {
        // Key by key: a missing key leaves the ones before it stored.
        self.attr("score_name") = score_config["score_name"];
        // Truthiness decides, so any true value gives 1. Code that orders scores can read the
        // direction from this sign alone.
        self.attr("_sign") = py::int_(truth(score_config["greater_is_better"]) ? 1 : -1);
        self.attr("scoring") = score_config["score_func"];
        return;
    }
    switch (task_of(estimator)) {
    case Task::Regressor:
        glue::set_attrs(self, {{"score_name", py::str("MSE")}, {"_sign", py::int_(-1)},
                               {"scoring", squared_error_function(module)}});
        break;
    case Task::Classifier:
        glue::set_attrs(self, {{"score_name", py::str("ACC")}, {"_sign", py::int_(1)},
                               {"scoring", correctness_function(module)}});
        break;
    case Task::Neither:
        // Leaves the attributes unset without throwing; require_score later turns the missing
        // _sign into the error.
        break;
    }
}

void refuse_unscored(py::handle estimator) {
    throw py::type_error("the estimator must be a regressor or a classifier, or a score_config must be given: got " +
                         glue::type_name(estimator) +
                         ", for which neither scikit-learn's is_regressor nor is_classifier holds");
}

// Call it after configure_score, since both a score_config and a recognised estimator kind leave a
// _sign behind.
void require_score(py::handle self) {
    if (!glue::has_attr(self, "_sign")) refuse_unscored(self.attr("estimator"));
}

// A classifier or a score_config skips the check, as neither uses the default squares and labels
// need not be numbers.
void check_score_overflow(py::handle self, py::handle label, py::handle pred, const char* rows) {
    if (scores_need_numbers(self)) glue::check_square_overflow(label, pred, "the model", rows);
}

py::object checked_scores(py::handle module, py::handle self, py::handle label, py::handle pred, const char* rows) {
    py::object np = module.attr("np");
    py::object l = np.attr("ravel")(label), p = np.attr("ravel")(pred);
    py::object scoring = self.attr("scoring");
    // The default score's squares are those the check would take: finite, none overflowed.
    if (scoring.is(squared_error_function(module)) && scores_need_numbers(self))
        if (py::object squares = finite_squares(l, p)) return squares;
    // Reached by other scores, and by default ones whose operands were not plain float64 or whose
    // squares were not all finite. The check comes before scoring so that an overflow is refused
    // before any score is returned.
    check_score_overflow(self, label, pred, rows);
    return scoring(l, p);
}

bool scores_need_numbers(py::handle self) {
    // A score_config settles the answer by itself: the estimator is then not even read.
    py::object config = glue::attr_or_none(self, "score_config");
    return config.is_none() && task_of(self.attr("estimator")) == Task::Regressor;
}

double zero_up_to_rounding(double score, double scale, int power) {
    const double unit = power == 2 ? scale * scale : scale;
    // With scale 1000 and power 2 the unit is 1e6 and the cut-off 1e-6, so 5e-7 becomes 0 while
    // 2e-6 stays. Infinite and NaN scores pass through, and at scale 0 only a zero score matches.
    return std::isfinite(score) && std::abs(score) <= 1e-12 * unit ? 0.0 : score;
}

double response_scale(py::handle y) {
    py::object np = py::module_::import("numpy");
    py::object v = np.attr("abs")(np.attr("asarray")(np.attr("ravel")(y), py::arg("dtype") = "float64"));
    py::object finite = np.attr("isfinite")(v);
    // numpy's max raises on an empty selection, so a response without finite values must leave
    // here.
    if (!glue::truth(finite.attr("any")())) return 0.0;
    // For [3, -7, nan, inf] the mask keeps 3 and 7, and the result is 7.
    return v[finite].attr("max")().cast<double>();
}

bool default_squared_error(py::handle self, py::handle module) {
    // Both tests are needed: a regressor whose scoring attribute was replaced after configuration
    // no longer counts as default.
    return scores_need_numbers(self) && glue::attr_or_none(self, "scoring").is(squared_error_function(module));
}

}  // namespace orvex::shared
