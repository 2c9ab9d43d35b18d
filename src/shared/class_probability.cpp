/*
 * Codes a classifier's true labels and predictions as positions among its classes_, so that one
 * index serves the probability columns, the truth, the predictions and the user's labels alike.
 * class_rows is the full path: it names the classes, refuses a model without probabilities, checks
 * the shape and row sums of predict_proba, codes y and predict, and then takes the residual from
 * the coded truth. Matching goes by classes_, while the user's labels serve the messages and the
 * label arrays. Nothing is kept between calls: the smaller functions read the estimator afresh,
 * and ClassRows carries the results out.
 */
#include "shared/class_probability.hpp"

#include <cmath>

#include "glue/arrays.hpp"
#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "glue/response_checks.hpp"
#include "glue/task.hpp"

namespace orvex::shared {

namespace {

// An object with tolist gives a new list, but a plain Python list comes back as the very same
// object, so a caller must not change the result in place.
py::list python_values(py::handle seq) {
    return py::list(glue::has_attr(seq, "tolist") ? seq.attr("tolist")() : py::reinterpret_borrow<py::object>(seq));
}

// Positions of `values` among `classes` (pandas' indexer: -1 for none of them).
std::vector<int64_t> positions_among(py::handle classes, py::handle values) {
    // With classes ['cat', 'dog'], the values ['dog', 'gnu'] give {1, -1}. pandas raises here if
    // the classes hold duplicates, since a position would then be ambiguous.
    py::object pd = py::module_::import("pandas");
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> at =
        pd.attr("Index")(classes).attr("get_indexer")(values);
    return {at.data(), at.data() + at.size()};
}

// The value is shown as y holds it and the classes as `labels` name them. Turning all of y into a
// list for one item costs time only on this failing path.
[[noreturn]] void refuse_unknown(const std::string& y_name, py::handle y_flat, std::size_t row,
                                const py::list& labels) {
    throw py::value_error(y_name + " holds " + glue::repr_text(python_values(y_flat)[row]) + " at row " +
                          std::to_string(row) + ", which is none of the model's classes " +
                          glue::classes_text(labels));
}

}  // namespace

py::list classes_of(py::handle estimator) {
    py::object given = glue::attr_or_none(estimator, "classes_");
    return given.is_none() ? py::list() : python_values(given);
}

// A classifier without classes_ counts as having no classes, so the answer is false for it.
bool many_classes(py::handle estimator) {
    return glue::task_of(estimator) == glue::Task::Classifier && classes_of(estimator).size() > 2;
}

py::list class_labels(py::handle owner, const py::list& classes) {
    py::object given = glue::attr_or_none(owner, "class_labels");
    if (given.is_none()) return classes;
    py::list labels = python_values(given);
    // Labels are looked up by class position later on, so a list of another length would name the
    // wrong class or none.
    if (labels.size() != classes.size())
        throw py::value_error("class_labels holds " + std::to_string(labels.size()) + " labels but the model has " +
                              std::to_string(classes.size()) + " classes " + glue::classes_text(classes));
    return labels;
}

std::string labels_phrase(const py::list& labels, const std::vector<int64_t>& positions) {
    std::string text = positions.size() == 1 ? "class " : "the classes ";
    for (std::size_t i = 0; i < positions.size(); ++i)
        text += (i ? ", " : "") + glue::repr_text(labels[static_cast<std::size_t>(positions[i])]);
    return text;
}

// An unnamed Series falls through to the fallback. A name such as the integer 0 is still a name,
// since only None counts as missing.
std::string target_text(py::handle y, py::handle fallback) {
    py::object name = glue::is_pandas(y) ? glue::attr_or_none(y, "name") : py::none();
    if (name.is_none() && fallback) name = py::reinterpret_borrow<py::object>(fallback);
    return name.is_none() ? std::string() : glue::str_text(name);
}

// `rows` holds indices into truth and is not range-checked. With k = 3 and truth {0, 2, 2}, null
// gives {1}, and rows {1} gives {0, 1}. An empty vector differs from null: no row is looked at, so
// every class is absent.
std::vector<int64_t> ClassRows::absent(const std::vector<int64_t>* rows) const {
    std::vector<char> seen(k(), 0);
    if (rows)
        for (int64_t r : *rows) seen[static_cast<std::size_t>(truth[static_cast<std::size_t>(r)])] = 1;
    else
        for (int64_t c : truth) seen[static_cast<std::size_t>(c)] = 1;
    std::vector<int64_t> out;
    for (std::size_t c = 0; c < seen.size(); ++c)
        if (!seen[c]) out.push_back(static_cast<int64_t>(c));
    return out;
}

namespace {

py::object labels_at(const py::list& labels, const std::vector<int64_t>& at) {
    py::object np = py::module_::import("numpy");
    // The object array keeps each label as its own Python value while one index picks all the
    // rows: labels ['a', 'b'] at {1, 0, 1} give ['b', 'a', 'b']. The final dtype follows from the
    // labels picked, so the true and the predicted arrays may differ in dtype.
    py::object all = np.attr("empty")(labels.size(), py::arg("dtype") = glue::builtin("object"));
    for (std::size_t c = 0; c < labels.size(); ++c) all[py::int_(c)] = labels[c];
    // Labels all of one kind (texts, numbers) come back as that kind of array.
    py::object picked = all[glue::index_array(at)];
    return np.attr("array")(picked.attr("tolist")());
}

}  // namespace

py::object ClassRows::true_labels() const { return labels_at(labels, truth); }
py::object ClassRows::predicted_labels() const { return labels_at(labels, predicted); }

AgainstRest against_rest(const core::ScoreCounts& rest, const core::ScoreCounts& cls) {
    std::vector<std::int64_t> truth, weights;
    std::vector<double> scores;
    // The class's side is told by its address, so `rest` and `cls` must be two distinct objects.
    // For rest 0.2 (3 rows) and cls 0.2 (1 row), 0.9 (2 rows) the arrays are truth 0, 1, 1, scores
    // 0.2, 0.2, 0.9 and weights 3, 1, 2: a score found on both sides stays as two entries.
    for (const core::ScoreCounts* side : {&rest, &cls}) {
        truth.insert(truth.end(), side->scores.size(), side == &cls ? 1 : 0);
        scores.insert(scores.end(), side->scores.begin(), side->scores.end());
        weights.insert(weights.end(), side->counts.begin(), side->counts.end());
    }
    return {glue::index_array(truth), glue::value_array(scores), glue::index_array(weights)};
}

std::string without_probabilities(py::handle estimator, const std::string& needs, const std::string& target,
                                  const py::list& labels) {
    // Only the attribute is looked up and no model runs, so this can come before any costly step.
    if (glue::has_attr(estimator, "predict_proba")) return "";
    return needs + " the model's probability of each class " + (target.empty() ? std::string() : "of " + target + " ") +
           glue::classes_text(labels) + ", but " + glue::type_name(estimator) + " has no predict_proba";
}

void require_probabilities(py::handle estimator, const std::string& who, const std::string& target,
                           const py::list& labels) {
    // `needs` has to end in its verb, because the sentence goes on with "the model's probability
    // of each class".
    std::string refusal =
        without_probabilities(estimator, who + " ranks the rows by 1 - p(true class) and needs", target, labels);
    if (!refusal.empty()) throw py::value_error(refusal);
}

void require_predict_proba(py::handle estimator, const std::string& needs, const std::string& target,
                           const py::list& labels) {
    std::string refusal = without_probabilities(estimator, needs, target, labels);
    if (!refusal.empty()) throw py::attribute_error(refusal);
}

// Stops at the first row that is off. A sum of 1.000005 passes (5e-6 against a limit near 1e-5)
// and 0.999 does not. The comparison is negated so that a NaN sum, which compares false, is
// refused as well.
void require_rows_sum_to_one(py::handle proba, py::handle estimator) {
    glue::F64Array p = glue::as_f64(proba);
    if (p.ndim() != 2) return;
    const auto n = p.shape(0), k = p.shape(1);
    for (py::ssize_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (py::ssize_t c = 0; c < k; ++c) sum += p.data()[i * k + c];
        // np.allclose(1, sum): |1 - sum| <= 1e-8 + 1e-5 |sum|
        if (!(std::fabs(1.0 - sum) <= 1e-8 + 1e-5 * std::fabs(sum)))
            throw py::value_error("predict_proba of " + glue::type_name(estimator) + " gave a row of probabilities summing to " +
                                  py::str("{:.6g}").format(sum).cast<std::string>() +
                                  ", not 1: the scores of each class (AUC one class against the rest, log-loss, "
                                  "1 - p(true class)) need each row's probabilities to sum to 1");
    }
}

std::vector<int64_t> predicted_positions(py::handle estimator, py::handle x, const py::list& labels) {
    py::object np = py::module_::import("numpy");
    py::object pred = np.attr("ravel")(np.attr("asarray")(estimator.attr("predict")(glue::as_fitted(estimator, x))));
    // The count is checked before the matching, so position i is known to belong to row i of x.
    glue::check_prediction_rows(pred, glue::n_rows(x), "the model", "rows", "predictions");
    std::vector<int64_t> at = positions_among(glue::attr_or_none(estimator, "classes_"), pred);
    for (std::size_t i = 0; i < at.size(); ++i)
        if (at[i] < 0)
            throw py::value_error("the model's predict gave " + glue::repr_text(python_values(pred)[i]) + " at row " +
                                  std::to_string(i) + ", which is none of its classes " + glue::classes_text(labels));
    return at;
}

// y must hold the model's own class values: where class_labels renames the codes 0..2, a y holding
// those names is refused. A returned position is therefore within 0..k-1, which lets class_rows
// index with it unchecked.
std::vector<int64_t> class_positions(py::handle estimator, py::handle y, const std::string& y_name,
                                     const py::list& labels) {
    py::object y_flat = py::module_::import("numpy").attr("ravel")(glue::as_ndarray(y));
    std::vector<int64_t> at = positions_among(glue::attr_or_none(estimator, "classes_"), y_flat);
    for (std::size_t i = 0; i < at.size(); ++i)
        if (at[i] < 0) refuse_unknown(y_name, y_flat, i, labels);
    return at;
}

void require_known_classes(py::handle estimator, py::handle y, const std::string& what, const std::string& target,
                           py::handle labels) {
    if (glue::task_of(estimator) != glue::Task::Classifier || !glue::has_attr(estimator, "classes_")) return;
    // Matched as the coding of two classes matches them (numpy equality: True is 1).
    py::object np = py::module_::import("numpy");
    py::object y_flat = np.attr("ravel")(glue::as_ndarray(y));
    // NaN equals no class, so a missing label reaching this point would be reported as an unknown
    // class.
    py::object missing = np.attr("flatnonzero")(np.attr("logical_not")(np.attr("isin")(y_flat, estimator.attr("classes_"))));
    if (py::len(missing) == 0) return;
    const std::string named = target.empty() ? target_text(y) : target;
    // flatnonzero gives ascending rows, so item 0 is the first unknown label. A y named species
    // and checked as test_y reads "species (test_y)".
    refuse_unknown(named.empty() ? what : named + " (" + what + ")", y_flat, missing[py::int_(0)].cast<std::size_t>(),
                   labels && !labels.is_none() ? python_values(labels) : classes_of(estimator));
}

ClassRows class_rows(py::handle estimator, py::handle owner, py::handle x, py::handle y, const std::string& who,
                     const std::string& target) {
    py::list classes = classes_of(estimator);
    if (classes.empty())
        throw py::value_error(who + " needs the model's classes_ to find each row's class among its probabilities, "
                                    "but " + glue::type_name(estimator) + " has none");
    ClassRows out;
    out.labels = class_labels(owner, classes);
    // Refused before the model is run on any row.
    require_probabilities(estimator, who, target, out.labels);
    py::object np = py::module_::import("numpy");
    const int64_t n = glue::n_rows(x);
    const auto k = static_cast<int64_t>(classes.size());
    py::object proba = np.attr("asarray")(estimator.attr("predict_proba")(glue::as_fitted(estimator, x)));
    glue::check_predictions(proba, "the model", "rows", true);
    py::tuple shape = np.attr("shape")(proba);
    // The number of dimensions is tested first, so shape[1] is read only where it exists. The
    // residual loop below relies on exactly n rows of k columns.
    if (shape.size() != 2 || shape[0].cast<int64_t>() != n || shape[1].cast<int64_t>() != k)
        throw py::value_error("predict_proba gave probabilities of shape " + glue::repr_text(shape) + " for " +
                              std::to_string(n) + " rows and the " + std::to_string(k) + " classes " +
                              glue::classes_text(out.labels) + "; one column per class is needed");
    out.proba = glue::as_f64(proba);
    require_rows_sum_to_one(out.proba, estimator);

    const std::string y_name = target.empty() ? std::string("y") : target;
    // Counted after flattening, so a y of shape (n, 1) is accepted. A shorter y would leave the
    // residual loop reading past the end of truth.
    const auto values = static_cast<int64_t>(py::len(np.attr("ravel")(glue::as_ndarray(y))));
    if (values != n)
        throw py::value_error(y_name + " holds " + std::to_string(values) + " values but x has " + std::to_string(n) +
                              " rows");
    out.truth = class_positions(estimator, y, y_name, out.labels);
    // A second run of the model on the same rows, because the predicted class is not derived from
    // the probabilities.
    out.predicted = predicted_positions(estimator, x, out.labels);

    const double* p = out.proba.data();
    out.residual = py::array_t<double>(n);
    double* r = out.residual.mutable_data();
    // Row i starts at i * k in the flat array. With k = 3, row 1 holding [0.2, 0.7, 0.1] and true
    // class 2, entry 5 is read and the residual is 0.9; for true class 1 it would be 0.3.
    for (int64_t i = 0; i < n; ++i) r[i] = 1.0 - p[i * k + out.truth[static_cast<std::size_t>(i)]];
    return out;
}

}  // namespace orvex::shared
