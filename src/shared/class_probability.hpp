// A classifier of several classes scored row by row: each row's probability of its own class
// and the per-row residual 1 - p(true class), with the classes named in the user's labels.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/core/score_counts.hpp"

namespace orvex::shared {

namespace py = pybind11;

// The classes_ of an estimator as Python values (so a text reads 'a' and 4, not np.int64(4));
// an empty list where it has none.
py::list classes_of(py::handle estimator);
// A classifier of more than two classes: one class against the rest does not describe it.
bool many_classes(py::handle estimator);

// The user's label of each of the model's classes, in the model's order: `owner.class_labels`
// where a caller set it (a model fitted on the codes 0..k-1 of the user's classes), else the
// classes themselves. ValueError when class_labels does not hold one label per class.
py::list class_labels(py::handle owner, const py::list& classes);
// "'echo'" or "the classes 'delta', 'echo'": labels at `positions` as a user reads them.
std::string labels_phrase(const py::list& labels, const std::vector<int64_t>& positions);
// The name of the target in a sentence: y's own name (a named Series), else `fallback`
// (None: no name, "").
std::string target_text(py::handle y, py::handle fallback = py::handle());

// Each value of y as a position among the model's classes_; a value that is none of them is
// refused (ValueError) naming y (`y_name`), the value, its row and the classes in `labels`:
// "species holds 'gnu' at row 4, which is none of the model's classes ['cat', 'dog']".
std::vector<int64_t> class_positions(py::handle estimator, py::handle y, const std::string& y_name,
                                     const py::list& labels);
// A classifier's labels in y (`what`: "y", "test_y") refused where one is none of its classes_,
// as class_positions says it, y named "target (what)" where it has a name; nothing for a
// model without classes_. Run after the missing-value checks of every side. The classes are
// named by `labels` where given and not None (the user's labels of them), else as the model holds them.
void require_known_classes(py::handle estimator, py::handle y, const std::string& what,
                           const std::string& target = "", py::handle labels = py::handle());

struct ClassRows {
    py::list labels;                        // the user's labels of the model's classes
    py::array_t<double> proba;              // n x k, one column per class of the model
    std::vector<int64_t> truth;             // each row's class, a position among the classes
    std::vector<int64_t> predicted;         // the model's predict, a position among the classes
    py::array_t<double> residual;           // 1 - p(true class)
    std::size_t k() const { return labels.size(); }
    // The classes with no row among `rows` (all rows when null).
    std::vector<int64_t> absent(const std::vector<int64_t>* rows = nullptr) const;
    // numpy arrays of the user's labels of the true and of the predicted classes.
    py::object true_labels() const;
    py::object predicted_labels() const;
};

// One class against the rest from merged counts of a probability column: each distinct score a
// row weighted by its count, truth 0 for the rest's (`rest`) and 1 for the class's (`cls`), as
// roc_auc_score and the curves take them with sample_weight. Arrays, not a Python value per score.
struct AgainstRest {
    py::object truth, scores, weights;
};
AgainstRest against_rest(const core::ScoreCounts& rest, const core::ScoreCounts& cls);

// The sentence refusing a classifier without predict_proba, naming the target (where it has a
// name) and its classes: "<needs> the model's probability of each class of species ['alpha',
// ...], but LinearSVC has no predict_proba"; empty for a model that has one.
std::string without_probabilities(py::handle estimator, const std::string& needs, const std::string& target,
                                  const py::list& labels);
// Refuses (ValueError) a classifier without predict_proba: `who` ranks rows by 1 - p(true class).
void require_probabilities(py::handle estimator, const std::string& who, const std::string& target,
                           const py::list& labels);
// Refuses (AttributeError, as a missing method is told, in our words) a classifier without
// predict_proba where `needs` ("Performance scores AUC by") cannot do without it.
void require_predict_proba(py::handle estimator, const std::string& needs, const std::string& target,
                           const py::list& labels);
// Refuses (ValueError) probabilities of k classes (rows x k) whose rows do not each sum to 1, as
// np.allclose(1, row sums) tells them: one class against the rest, the log-loss and
// 1 - p(true class) read them as probabilities. The same words in memory and on Dask.
void require_rows_sum_to_one(py::handle proba, py::handle estimator);

// The model's predict on x (the model's input as given) as positions among its classes_: one
// per row; a label that is none of them is refused (ValueError) naming it and its row.
std::vector<int64_t> predicted_positions(py::handle estimator, py::handle x, const py::list& labels);

// predict_proba on x, each row's class in y found among the model's classes, the model's own
// predict as positions among its classes (the class a k-class model predicts need not be its most
// probable one) and the residual 1 - p(true class). Refuses (ValueError) a model without
// classes_ or predict_proba, an output that is not one finite probability per row and class, rows
// that do not sum to 1, a prediction or a value of y that is none of the model's classes.
ClassRows class_rows(py::handle estimator, py::handle owner, py::handle x, py::handle y, const std::string& who,
                     const std::string& target);

}  // namespace orvex::shared
