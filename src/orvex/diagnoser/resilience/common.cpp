// Helpers shared by the resilience classes: task kind, ratios, the shared fit.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <limits>
#include <string>
#include <tuple>

#include "glue/signals.hpp"
#include "module.hpp"
#include "shared/dask_door.hpp"

namespace orvex::resilience {

namespace {

// Stands for a ratio that could not be read as well as for a score that could not be computed.
// Comparisons with NaN are false, so an unread ratio fails the range tests below without a case of
// its own.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Accepts what Python accepts as an index: ints, numpy integers and also True as 1. A float such
// as 2.0 is refused rather than cut, and the message uses what to name the argument.
int64_t as_index(py::handle v, const char* what) {
    PyObject* i = PyNumber_Index(v.ptr());
    if (!i) {
        glue::clear_ordinary_error();
        throw py::type_error(std::string(what) + " must be an integer, got " + glue::repr_text(v));
    }
    // PyNumber_Index returns a new reference; taking it over here releases it on the exception
    // paths too.
    py::object io = py::reinterpret_steal<py::object>(i);
    int overflow = 0;
    // A value beyond 64 bits raises no Python error in this call: it returns -1 and sets overflow.
    // The flag has to be tested separately, since -1 is also a valid result.
    const long long n = glue::checked_call(PyLong_AsLongLongAndOverflow(io.ptr(), &overflow));
    if (overflow != 0) throw py::value_error(std::string(what) + " is out of range, got " + glue::repr_text(v));
    return static_cast<int64_t>(n);
}

namespace {

// ensure gives an empty handle instead of throwing when the conversion fails, so the caller must
// test the result before reading it.
py::array_t<int64_t> as_int64(py::handle a) {
    return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
}

// The flag belongs to this array object: views taken from it afterwards are read-only as well,
// while a view made earlier stays writable.
void make_read_only(py::object arr) { arr.attr("setflags")(py::arg("write") = false); }

}  // namespace

// Turns a column into float keys that can be sorted and cut into strata. Numbers are used as they
// are; other values become ranks: b, None, a, b gives the distinct values a, b and the keys 1,
// NaN, 0, 1.
glue::F64Array column_keys(const py::array& col, py::handle sorted_values) {
    const char kind = col.dtype().kind();
    if (glue::plain_number_kind(kind)) return glue::as_f64(col);
    // Text and other values: their positions among the sorted distinct values; a missing value
    // (None, NaN, pd.NA, NaT) is NaN, one group of its own after the values.
    py::object np = G("np");
    py::object missing = np.attr("asarray")(G("pd").attr("isna")(col), py::arg("dtype") = glue::builtin("bool"));
    py::object present = missing.attr("__invert__")();
    py::object values = col[present];
    // A caller may hand in the distinct values, so that keys computed from separate parts of a
    // column agree. They must be sorted and hold each value present: searchsorted returns an
    // insertion point for an unknown value, not an error.
    py::object uniq = sorted_values.is_none() ? py::object(np.attr("unique")(values))
                                              : py::reinterpret_borrow<py::object>(sorted_values);
    // Filled with NaN first, so the rows that the masked assignment below skips keep it as their
    // key.
    py::object keys = np.attr("full")(col.shape(0), np.attr("nan"), py::arg("dtype") = np.attr("float64"));
    keys[present] = np.attr("searchsorted")(uniq, values);
    return glue::as_f64(keys);
}

py::object immutable_column(py::handle x, int64_t col, bool numeric) {
    const bool frame = glue::is_pandas(x);
    // A frame is read through iloc because col is a position, while the frame's own labels can be
    // of another kind or order.
    py::object values = glue::column_at(frame ? py::object(x.attr("iloc")) : py::object(G("np").attr("asarray")(x)), col);
    if (frame) values = numeric ? glue::nullable_values(values, G("np").attr("float64")) : values.attr("to_numpy")();
    return G("np").attr("asarray")(values);
}

glue::F64Array immutable_keys(py::handle x, int64_t col, bool numeric, py::handle key_values) {
    py::object values = immutable_column(x, col, numeric);
    // A pandas column already read as numbers needs only the cast. Otherwise column_keys decides
    // by dtype, which is where text gets its ranks.
    return numeric && glue::is_pandas(x) ? glue::as_f64(values) : column_keys(values, key_values);
}

// Returns x itself unless the given names are the frame's own columns in another order. With
// columns b, a and names a, b the frame is reordered to a, b; with names u, v it is left alone, as
// the names then only relabel the columns by position.
py::object in_names_order(py::handle estimator, py::handle x, py::handle feature_names) {
    py::object same = py::reinterpret_borrow<py::object>(x);
    const bool frame = glue::is_frame(x) || (glue::is_dask(x) && glue::has_attr(x, "columns"));
    // An estimator with feature_names_in_ knows its own column order, so the user's names must not
    // rearrange the frame for it. Dask collections count as frames only if they have columns.
    if (!frame || feature_names.is_none() || !glue::attr_or_none(estimator, "feature_names_in_").is_none()) return same;
    py::object columns = x.attr("columns");
    py::list wanted(py::reinterpret_borrow<py::object>(feature_names));
    // The object dtype keeps the names as given, so that pandas does not convert them to another
    // type before the comparison.
    py::object named = G("pd").attr("Index")(wanted, py::arg("dtype") = "object");
    // Equal lengths, no duplicates on either side and no name missing from the columns together
    // prove a pure reordering. With duplicates, selecting by name would return more columns than
    // asked for.
    if (py::len(named) != py::len(columns) || !glue::truth(named.attr("is_unique")) ||
        !glue::truth(columns.attr("is_unique")) || py::len(named.attr("difference")(columns)) > 0 ||
        glue::truth(columns.attr("equals")(named)))
        return same;
    return x[wanted];
}

// The last entry of classes_ belongs to the last column of predict_proba, the one score_model
// reads. The two must stay paired, or the residual would measure the distance to the wrong class.
py::object last_class_of(py::handle estimator) {
    py::object classes = glue::attr_or_none(estimator, "classes_");
    if (classes.is_none() || py::len(classes) == 0) return py::none();
    return classes[py::int_(-1)];
}

py::array_t<double> kept_values(py::handle y, py::handle pred, py::handle last_class, const glue::F64Array* keys) {
    // Distance to the last class, the one whose probability is read: for 0/1 labels |y - p|,
    // and it stays right for other labels.
    glue::F64Array target = glue::as_f64(last_class.is_none() ? py::reinterpret_borrow<py::object>(y)
                                                              : py::object(G("np").attr("equal")(y, last_class)));
    glue::F64Array pf = glue::as_f64_1d(pred, "predictions");
    const auto m = static_cast<std::size_t>(pf.size());
    // Both lengths must be equal before the copies below, which read m values from each. The keys
    // are not checked here: a caller passing them must supply m as well.
    if (static_cast<std::size_t>(target.size()) != m)
        throw py::value_error("the model returned " + std::to_string(m) + " predictions for " +
                              std::to_string(target.size()) + " rows");
    // Four blocks of m values lie end to end: residuals, targets, predictions, keys. For three
    // rows they start at 0, 3, 6 and 9 of 12 values. kept_block relies on this order.
    py::array_t<double> out(static_cast<py::ssize_t>(4 * m));
    double* at = out.mutable_data();
    core::abs_residuals(glue::span_of(target), glue::span_of(pf), {at, m});
    std::copy_n(target.data(), m, at + m);
    std::copy_n(pf.data(), m, at + 2 * m);
    if (keys)
        std::copy_n(keys->data(), m, at + 3 * m);
    else
        std::fill_n(at + 3 * m, m, 0.0);
    return out;
}

// Block b of the array built by kept_values: with 12 values, b = 2 covers 6 to 8, the predictions.
// The slice is a view that shares and keeps alive the whole array; only the view is made
// read-only.
py::object kept_block(const py::array_t<double>& kept, int b) {
    const auto n = static_cast<py::ssize_t>(kept.size() / 4);
    py::object view = kept[py::slice(b * n, (b + 1) * n, 1)];
    make_read_only(view);
    return view;
}

py::array_t<int64_t> numpy_argsort(py::handle v, int64_t n, const char* what) {
    py::array_t<int64_t> order = as_int64(G("np").attr("argsort")(v));
    // The order is used as row indexes, so a wrong length, a duplicate or an index out of range is
    // refused here. The empty handle is tested first, because the later tests read the array.
    if (!order || order.ndim() != 1 || order.size() != n ||
        !core::is_permutation_of_range({order.data(), static_cast<std::size_t>(n)}))
        throw py::value_error(std::string("argsort did not return an ordering of the ") + what);
    return order;
}

py::object names_as_stored(py::object names) {
    // Matches only a plain list, not a subclass; a tuple, an array or a pandas Index is returned
    // unchanged.
    if (py::type::of(names).is(py::type::of(py::list()))) return G("np").attr("array")(names);
    return names;
}

// For three columns the names are x0, x1 and x2.
py::object default_names(int64_t ncol) {
    py::list names;
    for (int64_t j = 0; j < ncol; ++j) names.append(py::str("x" + std::to_string(j)));
    return G("np").attr("array")(names);
}

py::object percent_text(py::object alpha) {
    // int() of an infinite or NaN ratio would fail with a text that names nothing.
    if (glue::is_number(alpha) && !std::isfinite(glue::to_double_or_nan(alpha))) checked_alpha(alpha);
    py::object v = alpha * py::int_(100);
    py::object w = py::int_(v);
    // int() cuts the fraction off, so a difference of zero means a whole percentage: 0.1 gives
    // "10", while 0.125 gives "12.5".
    if (eq(w - v, py::int_(0))) return py::str(w);
    return py::str(v);
}

double checked_alpha(py::handle alpha) {
    double a = kNaN;
    if (!PyUnicode_Check(alpha.ptr()) && PyNumber_Check(alpha.ptr())) {
        a = glue::checked_call_or_nullopt(PyFloat_AsDouble(alpha.ptr()), PyExc_Exception).value_or(kNaN);
    }
    // Written as a negated range so that NaN is refused too: both comparisons are false for it.
    // Testing for a <= 0 or a > 1 instead would let NaN through.
    if (!(a > 0.0 && a <= 1.0))
        throw py::value_error("alpha, the worst-sample ratio, must be a number in (0, 1], got " +
                              glue::repr_text(alpha));
    return a;
}

std::vector<double> sweep_ratios(py::handle alpha_step) {
    double step = kNaN;
    if (!PyUnicode_Check(alpha_step.ptr()) && PyNumber_Check(alpha_step.ptr())) {
        step = glue::checked_call_or_nullopt(PyFloat_AsDouble(alpha_step.ptr()), PyExc_Exception).value_or(kNaN);
    }
    std::vector<double> r;
    bool ok = std::isfinite(step);
    for (int i = 1; ok && i <= 10; ++i) {
        double v = core::sweep_ratio(i, step);
        // Each ratio must lie in range and exceed the one before. A step of 0.1 gives 0.1 to 1.0;
        // 0.2 fails at i = 6 with 1.2; 0.006 fails at i = 2, since 0.006 and 0.012 both round to
        // 0.01.
        ok = v > 0.0 && v <= 1.0 && (r.empty() || v > r.back());
        r.push_back(v);
    }
    if (!ok)
        throw py::value_error("alpha_step must give ten distinct worst-sample ratios in (0, 1] "
                              "(i * alpha_step rounded to two decimals, i = 1 to 10; "
                              "0.01 to 0.1 works), got " + glue::repr_text(alpha_step));
    return r;
}

// Gives rows and columns without converting x itself; np.shape also reads nested lists. The what
// argument is the name shown in the error.
std::pair<int64_t, int64_t> shape_2d(py::handle x, const char* what) {
    py::tuple shape = G("np").attr("shape")(x);
    if (shape.size() != 2)
        throw py::value_error(glue::not_two_dimensional(what, static_cast<int64_t>(shape.size())));
    return {shape[0].cast<int64_t>(), shape[1].cast<int64_t>()};
}

py::object nan_with_warning(const std::string& what, const std::string& reason) {
    const std::string msg = what + " could not be computed (" + reason + "); it is recorded as NaN";
    // PyErr_WarnEx reports failure when the user's filters turn warnings into errors, hence the
    // check. Otherwise the fit continues with NaN as the score.
    glue::checked_call(PyErr_WarnEx(PyExc_UserWarning, msg.c_str(), 1));
    return py::float_(kNaN);
}

std::string one_class_reason(const py::object& label) {
    return "its rows hold only class " + glue::repr_text(label) + ", so the AUC is not defined";
}

py::object guarded_score(py::handle score, py::handle y_true, py::handle y_pred, const std::string& what) {
    // The AUC of one class is NaN in our words, not the library's warning.
    if (score.is(G("roc_auc_score"))) {
        // tolist gives plain Python values, so the message shows the label without a numpy type
        // around it.
        py::list present = G("np").attr("unique")(y_true).attr("tolist")();
        if (present.size() == 1) return nan_with_warning(what, one_class_reason(present[0]));
    }
    // An exception from the metric becomes a warning and a NaN, so one score that fails does not
    // lose the rest of the fit.
    return glue::call_or([&] { return py::object(score(y_true, y_pred)); }, [&](py::error_already_set& e) {
        return nan_with_warning(what, glue::type_name(e.value()) + ": " +
                                          std::string(py::str(e.value())));
    });
}

py::object score_rows(const Prepared& p, py::handle rows, std::size_t count, const std::string& what,
                      const std::string& why_none) {
    // An empty selection is answered before the metric is called, with the caller's reason why no
    // row was selected.
    if (count == 0) return nan_with_warning(what, "no sample is selected: " + why_none);
    return guarded_score(p.score, p.y_flat[rows], p.pred[rows], what);
}

py::object resolve_feature(py::object names, py::object feature_name, py::object feature_id, int64_t* col) {
    int64_t count = static_cast<int64_t>(py::len(names));
    if (feature_name.is_none()) {
        int64_t id = as_index(feature_id, "feature_id");
        // Negative ids count from the end, as in Python: with three names -1 is the third and -4
        // is refused. The id is read only when no name is given.
        if (id < -count || id >= count)
            throw py::index_error("feature_id " + std::to_string(id) + " is out of range for " +
                                  std::to_string(count) + " feature names");
        feature_name = names[py::int_(id)];
    }
    int64_t j = 0;
    for (py::handle name : names) {
        // The id, too, has been turned into a name by now, so both ways end in this search. The
        // first equal name gives the column; col may be null when the caller needs only the name.
        if (eq(name, feature_name)) {
            if (col) *col = j;
            return feature_name;
        }
        ++j;
    }
    throw py::index_error("feature_name " + glue::repr_text(feature_name) +
                          " is not among the feature names");
}

// A null percent selects the wording for all rows, where an empty target is called "y"; in the
// worst-rows wording an empty target is simply omitted.
py::str class_auc_note(const std::string& target, const py::list& labels, const std::vector<int64_t>& absent,
                       const std::string* percent) {
    const std::string lacking = shared::labels_phrase(labels, absent);
    return py::str(percent ? "The " + *percent + "% worst rows" + (target.empty() ? "" : " of " + target) +
                                 " hold no row of " + lacking + ", so their AUC (one-vs-rest macro) is left out"
                           : (target.empty() ? std::string("y") : target) + " has no row of " + lacking +
                                 ", so the AUC (one-vs-rest macro) of all rows is left out");
}

std::pair<py::object, py::object> class_auc(const Prepared& p, const std::vector<int64_t>* rows,
                                            const std::string& percent) {
    const shared::ClassRows& c = p.classes;
    std::vector<int64_t> absent = c.absent(rows);
    // One-vs-rest needs rows of each class, so a missing class gives NaN plus a note instead of a
    // call that cannot succeed. A null rows pointer means all rows; the note is None when the AUC
    // was attempted.
    if (!absent.empty()) return {py::float_(kNaN), class_auc_note(p.target, c.labels, absent, rows ? &percent : nullptr)};
    py::object np = G("np");
    py::object truth = glue::index_array(c.truth), proba = c.proba;
    if (rows) {
        py::object at = glue::index_array(*rows);
        truth = truth[at];
        proba = proba[at];
    }
    const std::string what = rows ? "The AUC of the " + percent + "% worst rows" : "The AUC of all rows";
    py::object auc = glue::call_or(
        [&] {
            // truth holds class positions, not the user's labels, so labels is 0 to k - 1 and
            // column c of proba belongs to position c. Naming them all keeps the columns matched
            // to the classes.
            return py::object(G("roc_auc_score")(truth, proba, py::arg("multi_class") = "ovr",
                                                 py::arg("average") = "macro",
                                                 py::arg("labels") = np.attr("arange")(c.k())));
        },
        [&](py::error_already_set& e) {
            return nan_with_warning(what, glue::type_name(e.value()) + ": " + std::string(py::str(e.value())));
        });
    return {auc, py::none()};
}

namespace {

// Sets p's metric; returns the model's output compared per row (a regressor's prediction, a
// classifier's probability of its last class) and that class (none for a regressor).
std::pair<py::object, py::object> score_model(Prepared& p, py::handle estimator, Kind kind, const std::string& who) {
    py::object np = G("np");
    if (kind == Kind::Regressor) {
        p.score = G("mean_squared_error");
        py::object pred = estimator.attr("predict")(glue::as_fitted(estimator, p.x));
        glue::check_predictions(pred, "the model", "rows", true, glue::n_rows(p.x));
        pred = np.attr("ravel")(pred);
        // The squared error squares these differences, so their size is checked before the metric
        // sees them.
        glue::check_square_overflow(p.y_flat, pred, "the model", "rows");
        return {pred, py::none()};
    }
    p.score = G("roc_auc_score");
    shared::require_probabilities(estimator, who, p.target, shared::classes_of(estimator));
    shared::require_known_classes(estimator, p.y_flat, "y", p.target);
    py::object proba = np.attr("asarray")(estimator.attr("predict_proba")(glue::as_fitted(estimator, p.x)));
    glue::check_predictions(proba, "the model", "rows", true);
    if (proba.attr("ndim").cast<int>() != 2)
        throw py::value_error("predict_proba must return one row of class probabilities per sample");
    // The output and the class travel as a pair: the last column is the probability of the last
    // class, and kept_values compares the two.
    return {glue::column_at(proba, -1), last_class_of(estimator)};
}

// A classifier of more than two classes: ACC on the class positions, the residual
// 1 - p(true class), and the AUC of all rows.
void score_classes(Prepared& p, py::handle estimator, py::handle owner, const std::string& who) {
    p.score = G("accuracy_score");
    p.classes = shared::class_rows(estimator, owner, p.x, p.y_flat, who, p.target);
    // From here y_flat and pred hold class positions instead of labels. This must follow
    // class_rows, which reads the user's labels from y_flat, and class_auc comes last because it
    // reads p.classes.
    p.y_flat = glue::index_array(p.classes.truth);
    p.pred = glue::index_array(p.classes.predicted);
    std::tie(p.auc_all, p.auc_all_note) = class_auc(p, nullptr, "");
}

// Without strata: every row, worst first (equal residuals earlier row first).
void order_worst_first(Prepared& p, const py::array_t<double>& residual) {
    const auto n = static_cast<std::size_t>(p.n);
    std::vector<int64_t> rows(n);
    std::iota(rows.begin(), rows.end(), int64_t{0});
    py::array_t<int64_t> worst(p.n);
    // The numpy array is created while the GIL is held; the block below touches only plain memory.
    std::span<int64_t> out(worst.mutable_data(), n);
    glue::without_gil([&] { core::worst_first(rows, {residual.data(), n}, out); });
    make_read_only(worst);
    // Ordering all rows once serves each ratio: apply_fit takes the first k entries of this array
    // as the worst samples.
    p.order = worst;
}

// Strata of the immutable column `col`, then each stratum's rows worst first. The column is
// ordered by its keys, equal keys by row position: the strata do not hang on a sort's tie order.
void rank_strata(Prepared& p, const py::array_t<double>& residual, const glue::F64Array& keys, int64_t nbins) {
    auto ks = glue::span_of(keys);
    const auto rows_n = static_cast<std::size_t>(p.n);
    glue::without_gil([&] {
        // numpy's stable argsort of the keys (NaN last), in steps a signal may end.
        std::vector<core::KeyedRow> keyed(rows_n);
        // The row position is the second part of the pair, which is what decides between equal
        // keys.
        for (std::size_t i = 0; i < rows_n; ++i) keyed[i] = {core::order_key(ks[i]), static_cast<int64_t>(i)};
        core::sort_keyed_rows(keyed);
        std::vector<int64_t> col_order(rows_n);
        for (std::size_t i = 0; i < rows_n; ++i) col_order[i] = keyed[i].second;
        core::Strata strata = core::immutable_strata(ks, col_order, nbins);
        // Sized before the loop, because each stratum writes into its own span of this vector and
        // a later resize would invalidate the spans.
        p.ranked.rows.resize(strata.rows.size());
        for (size_t g = 0; g < strata.size(); ++g) {
            core::check_cancel();
            auto rows = strata.at(g);
            // Each stratum keeps its place in the flat array: with strata of 3 and 2 rows, the
            // second is written from index 3. That is why the offsets can be copied over unchanged
            // below.
            std::span<int64_t> out(p.ranked.rows.data() + strata.offsets[g], rows.size());
            core::worst_first(rows, {residual.data(), rows_n}, out);
        }
        p.ranked.offsets = strata.offsets;
    });
}

}  // namespace

// Checks the input, runs the model once and leaves in Prepared what does not depend on a ratio:
// predictions, residuals and the rows ranked worst first. apply_fit can then be called repeatedly
// with different ratios. With an immutable feature the ranking is done inside each stratum,
// otherwise over all rows.
std::shared_ptr<Prepared> prepare_fit(py::object estimator, py::object bins, py::object feature_names,
                                      py::object x, py::object y, py::object feature_name,
                                      py::object feature_id, const std::string& who, py::handle owner) {
    py::object np = G("np");
    Kind kind = glue::require_task(estimator, who);
    auto p = std::make_shared<Prepared>();
    p->many = kind == Kind::Classifier && shared::many_classes(estimator);
    p->target = shared::target_text(y);
    auto [n, ncol] = shape_2d(x, "x");
    if (n == 0) throw py::value_error("x has no rows");
    // The model reads a frame in its own column order; the frame's columns name themselves.
    p->x = glue::in_model_order(estimator, in_names_order(estimator, x, feature_names));
    p->n = n;
    // Called on the reordered p->x, so the names describe the columns the model will read and not
    // those of the original frame.
    name_columns(*p, feature_names, p->x, ncol);
    p->y_flat = np.attr("ravel")(np.attr("asarray")(y));
    // y is flattened first, so a single-column y passes; the later steps pair y and x by row
    // position.
    if (py::len(p->y_flat) != static_cast<size_t>(n))
        throw py::value_error("y must hold one response per row of x: " + std::to_string(py::len(p->y_flat)) +
                              " responses for " + std::to_string(n) + " rows");
    // A regressor's responses are measured: refused at the door naming the first that is no number.
    if (kind == Kind::Regressor) glue::numbers_1d(p->y_flat, "y");

    // Immutable feature, resolved before any model call.
    auto [col, nbins] = immutable_feature(*p, feature_name, feature_id, bins);

    // The immutable column's keys, then the rows' residuals, as a Dask partition keeps them.
    glue::F64Array keys;
    py::array_t<double> residual;
    if (p->many) {
        // A missing owner is passed on as None, so class_rows receives a Python object in either
        // case.
        score_classes(*p, estimator, owner ? owner : py::handle(py::none()), who);
        residual = p->classes.residual;
        make_read_only(residual);
        if (p->stratified) keys = immutable_keys(p->x, col, false);
    } else {
        auto [pred, last] = score_model(*p, estimator, kind, who);
        if (p->stratified) keys = immutable_keys(p->x, col, false);
        py::array_t<double> kept = kept_values(p->y_flat, pred, last, p->stratified ? &keys : nullptr);
        // Blocks 2 and 0 are the predictions and the residuals. Both are views of one array, which
        // stays alive as long as either is held.
        p->pred = kept_block(kept, 2);
        residual = kept_block(kept, 0);
    }
    p->residual = residual;
    if (p->stratified)
        rank_strata(*p, residual, keys, nbins);
    else
        order_worst_first(*p, residual);
    return p;
}

void name_columns(FitDoor& d, py::object feature_names, py::handle x, int64_t ncol) {
    py::object names = glue::frame_feature_names(feature_names, x, "x");
    // True when the names in use are not the very object the user passed: defaults, or names taken
    // from the frame. apply_fit uses it to decide whether to write feature_names back.
    d.names_made = names.is_none() || !names.is(feature_names);
    d.names = names.is_none() ? default_names(ncol) : names;
    // Only names used exactly as given are counted against the columns here; default_names makes
    // ncol of them.
    if (!d.names_made && static_cast<int64_t>(py::len(d.names)) != ncol)
        throw py::value_error("feature_names holds " + std::to_string(py::len(d.names)) + " names but x has " +
                              std::to_string(ncol) + " columns");
}

std::pair<int64_t, int64_t> immutable_feature(FitDoor& d, py::object feature_name, py::object feature_id,
                                              py::object bins) {
    d.stratified = !(feature_name.is_none() && feature_id.is_none());
    d.feature_name = py::none();
    // Without a feature there are no strata: -1 and 0 are placeholders, and bins is not even read,
    // so its value cannot cause an error here.
    if (!d.stratified) return {-1, 0};
    int64_t col = -1;
    d.feature_name = resolve_feature(d.names, feature_name, feature_id, &col);
    const int64_t nbins = as_index(bins, "bins");
    if (nbins < 1) throw py::value_error("bins must be a positive integer, got " + glue::repr_text(bins));
    return {col, nbins};
}

// Returns the name of the score and the reason it may have no rows. Without strata, 5 rows at a
// ratio of 0.1 give "int(5 * 0.1) is 0"; with strata the reason is that each of them is too small.
std::pair<std::string, std::string> worst_score_words(const FitDoor& d, double alpha, int64_t n) {
    const std::string ratio = glue::repr_text(py::float_(alpha));
    return {"The score of the worst samples at alpha=" + ratio,
            d.stratified ? "every stratum of " + std::string(py::str(d.feature_name)) + " holds fewer than 1 / alpha rows"
                         : "int(" + std::to_string(n) + " * " + ratio + ") is 0"};
}

bool sweep_door(const Args& a, bool per_model) {
    bool on_dask = false;
    for (py::handle t : {a["x"], a["y"]}) {
        on_dask = on_dask || shared::any_dask({t});
        // With one table per model, the values of the dict are looked at as well: a single Dask
        // table among them makes the whole sweep count as Dask.
        if (per_model && py::isinstance<py::dict>(t))
            for (auto item : py::reinterpret_borrow<py::dict>(t)) on_dask = on_dask || shared::any_dask({item.second});
    }
    // One side only: a y that Dask read as another table shows where x and y disagree on their index.
    py::object x = a["x"], y = a["y"];
    if (per_model && py::isinstance<py::dict>(x) && py::isinstance<py::dict>(y)) {
        for (auto [key, xm] : py::reinterpret_borrow<py::dict>(x))
            if (glue::contains(y, key))
                shared::refuse_index_disagreement(xm, y[key], "x[" + glue::repr_text(key) + "]",
                                                  "y[" + glue::repr_text(key) + "]");
    } else {
        shared::refuse_index_disagreement(x, y, "x", "y");
    }
    // In-memory data is checked here at once; for Dask data this check is skipped and the caller
    // learns it from the return value.
    if (!on_dask)
        glue::check_xy(a, {.per_model = per_model, .fnames = glue::one_name(a["feature_name"]),
                           .fnames_arg = "feature_name", .use = glue::Door::Named, .default_prefix = "x"});
    return on_dask;
}

py::object score_all(const Prepared& p) {
    return guarded_score(p.score, p.y_flat, p.pred, "The score of all samples");
}

// Removes whichever of these attributes an earlier many-class fit left on the object, so that old
// AUC values do not stand beside new scores. Absent ones are skipped, so repeated calls do no
// harm.
void forget_class_scores(py::handle obj) {
    for (const char* name : {"wsp_auc", "p_auc", "auc_note", "auc_list", "none_auc", "auc_dict"})
        if (glue::has_attr(obj, name)) py::delattr(obj, name);
}

// Writes the result for one ratio onto obj. It only reads p, so the same prepared fit can serve
// several objects; all_score is passed in because it is the same for each ratio.
void apply_fit(py::object obj, const Prepared& p, double alpha, py::object all_score) {
    py::object worst;
    py::object idx;
    int64_t k = 0;
    if (!p.stratified) {
        // The count is capped at the number of rows, so the slice and the copy of k indexes below
        // stay inside p.order.
        k = std::min(core::worst_count(p.n, alpha), p.n);
        worst = p.order[py::slice(0, k, 1)];
        idx = worst;
    } else {
        std::vector<int64_t> sel = core::select_worst(p.ranked, alpha);
        k = static_cast<int64_t>(sel.size());
        idx = glue::index_array(sel);
        // With strata the stored indexes are a Python list, without them a slice of the read-only
        // order array. The scores use idx, an array in both cases.
        worst = idx.attr("tolist")();  // numpy's, a fraction of a loop of ours
    }
    auto [what, why] = worst_score_words(p, alpha, p.n);
    py::object wsp = score_rows(p, idx, static_cast<std::size_t>(k), what, why);
    if (p.many) {
        std::vector<int64_t> rows;
        if (p.stratified) {
            rows = core::select_worst(p.ranked, alpha);
        } else {
            py::array_t<int64_t> order = p.order;
            // order is an int64 array of p.n entries in contiguous memory, and k is at most p.n,
            // so the copy stays in range.
            rows.assign(order.data(), order.data() + k);
        }
        auto [auc, note] = class_auc(p, &rows, py::str(percent_text(py::float_(alpha))));
        glue::set_attrs(obj, {{"wsp_auc", auc}, {"p_auc", p.auc_all},
                              {"auc_note", p.auc_all_note.is_none() ? note : p.auc_all_note}});
    } else {
        forget_class_scores(obj);
    }
    // A Dask fit's kept rows are let go (their persisted values on the workers with them).
    if (glue::has_attr(obj, "_dask_rows")) py::delattr(obj, "_dask_rows");
    // Names made here: the defaults where none were given, or the frame's own.
    if (p.names_made && (glue::attr_or_none(obj, "feature_names").is_none() || glue::is_frame(p.x)))
        obj.attr("feature_names") = G("np").attr("array")(p.names, py::arg("copy") = true);
    // The main results are set last, after the calls that score the rows, so an error raised while
    // scoring does not leave obj with a mix of old and new values here.
    glue::set_attrs(obj, {{"x", p.x},
                          {"score", p.score},
                          {"worst_sample_ind", worst},
                          {"residual", p.residual},
                          {"feature_name", p.feature_name},
                          {"wsp", wsp},
                          {"p", all_score}});
}

// Fills exactly one side of RatioFit: workers for Dask input, memory otherwise. apply_ratio tells
// them apart by whether workers is set. Only the Dask path needs the ratios in advance; in memory
// they come one at a time.
RatioFit fit_ratios(py::object estimator, py::object bins, py::object feature_names, py::object x, py::object y,
                    py::object feature_name, py::object feature_id, const std::string& who,
                    const std::vector<double>& ratios, py::handle owner) {
    RatioFit f;
    if (shared::any_dask({x, y})) {
        f.workers = dask_prepare(estimator, bins, feature_names, x, y, feature_name, feature_id, who, ratios, owner);
        return f;
    }
    f.memory = prepare_fit(estimator, bins, feature_names, x, y, feature_name, feature_id, who, owner);
    // Computed once here and shared by the ratios, since the score of all samples does not depend
    // on alpha.
    f.all_score = score_all(*f.memory);
    return f;
}

// The Dask result is picked by index i, the in-memory one by alpha, so alpha must be the i-th of
// the ratios given to fit_ratios for both paths to mean the same thing.
void apply_ratio(py::object obj, const RatioFit& f, std::size_t i, double alpha) {
    if (f.workers)
        apply_dask_fit(obj, f.workers, i);
    else
        apply_fit(obj, *f.memory, alpha, f.all_score);
}

}  // namespace orvex::resilience
