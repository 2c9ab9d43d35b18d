// Shared declarations of the score_audit module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "glue/figure.hpp"
#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/checks.hpp"
#include "glue/arrays.hpp"
#include "glue/task.hpp"

namespace orvex::score_audit {

namespace py = pybind11;
using glue::Args;

using glue::G;
using glue::mod;

void register_performance(py::module_& m);
void register_performance_comp(py::module_& m);
void register_accuracy_graph(py::module_& m);

// A fitted Performance's kept predictions and probabilities hold no NaN; otherwise a
// ValueError "<who> predicted NaN for 3 of 40 test rows".
void check_predictions(py::handle perf, const std::string& who);

// What one side's metrics and curves are computed from. In memory: its responses, the
// predictions and the probabilities fit kept (no weights). On a Dask table: the merged
// counts of its distinct (response, prediction) pairs (y, pred, weight) and (response,
// score) pairs (score_y, score, score_weight), each pair a row weighted by its count, or a
// regressor's merged metrics (metrics: MSE, MAE, R2). A k-class model's scores instead: per
// class, its probability column against the rest's as weighted rows (class_rows: truth, score,
// weight), the mean log-loss, and whether every row's probabilities sum to 1.
struct Scored {
    py::object y = py::none(), pred = py::none(), weight = py::none();
    py::object score_y = py::none(), score = py::none(), score_weight = py::none();
    py::object metrics = py::none();
    py::object class_rows = py::none(), log_loss = py::none(), probabilities = py::none();
    bool on_dask() const { return !weight.is_none() || !metrics.is_none(); }
};
// The side of the test rows (`test`) or the training rows of a fitted Performance; reading
// the probabilities only for a classifier (`probabilities`).
Scored scored_side(py::handle perf, bool test, bool probabilities);
// sample_weight=weight, or no keyword for None.
py::dict weight_kw(py::handle weight);

// Each sample's squared error; for a classifier whose labels are not numbers, 1 where
// the class is wrong, as 0/1 labels give. A ValueError naming y_name when the lengths differ.
py::object squared_error(py::handle pred, py::handle y, const char* y_name, bool classifier);
// 1.0 where the predicted class is not the true one, else 0.0 (a k-class model's error).
py::object wrong_class(py::handle pred, py::handle y, const char* y_name);
// A k-class model without predict_proba refused (TypeError) in the user's labels and target.
void require_class_probabilities(py::handle self, py::handle est, py::handle classes, py::handle y);

// Performance.fit on Dask tables (register_dask_steps makes the workers' steps).
py::object performance_dask_fit(const Args& a);
void register_dask_steps(py::module_& m);

// Task type, regressor tested first; require_task raises a TypeError for neither.
using glue::Task;
using glue::task_of;
using glue::require_task;

// The class whose probability fit keeps (the model's last class), None when the
// model keeps no classes_. Curves and binary metrics take it as positive label.
py::object positive_class(py::handle estimator);
// The model's classes (a list) when it has more than two, else None: such a model is
// scored on all its probability columns, one class against the rest where a curve needs it.
py::object many_classes(py::handle estimator);
// The classes as a user reads them: the Performance's `class_labels` when it holds one per
// class (an experiment fits its models on codes 0..k-1), else the model's own.
py::list shown_classes(py::handle perf, py::handle classes);
// "species has no test row of class 'echo'" for the classes absent from `y` (the target
// named by the Performance's `target_name` or y's own name where there is one), "" when
// every class has a row. `rows` is "test" or "training".
std::string absent_classes_text(py::handle perf, py::handle y, py::handle classes, const char* rows);

// Why a fitted k-class Performance's AUC is missing on a side, one line per side without a
// row of some class ("AUC (one class against the rest) is not defined on the test rows:
// species has no test row of class 'echo'"); none for two classes or every class present.
std::vector<std::string> undefined_auc_lines(py::handle perf);

// Empty when a binary curve can be drawn for these labels, else the reason.
std::string two_class_problem(py::handle estimator, py::handle y);

// np.ravel(v): its values as a one-dimensional array, in C order, dtype kept.
py::array flat(py::handle v);
// The number of values of an array-like (numpy size).
long size_of(py::handle obj);

// pos_label=positive when known, else no keyword (library default).
py::dict pos_kw(py::handle positive);

// The numbers of a confusion matrix written in white on its cells, through `target`
// (pyplot or an Axes: both have text).
void label_cells(py::object target, py::object matrix);

// The three-panel figure of a curve record's five arrays; the matrix's rows and columns
// named by `class_labels` when given (the user's classes, not their codes).
void draw_three_panel(py::object precision, py::object recall, py::object fpr, py::object tpr,
                      py::object matrix, py::object figsize, py::object class_labels = py::none());
// The matrix's rows and columns named by the classes, as the user reads them, on ax.
void label_classes(py::handle ax, py::handle class_labels);
// One line of y against x through `target` (pyplot or an Axes); where x and y are dicts of
// class to array, one line per class, labelled, and a legend.
void plot_lines(py::handle target, py::handle x, py::handle y);
// seaborn's bars of one metric column of a comparison table, train and test side by side
// per model, on ax (None: the current axes), its axes labelled; returns the axes.
py::object bar_panel(py::handle table, py::handle metric, py::handle ax);
// Grouped train/test bars of one metric column of a comparison table.
void draw_metric_bars(py::object table, py::object metric, py::object figsize);
// Per-sample squared errors as box plots per model and split.
void draw_squared_error_boxes(py::object se, py::object figsize);
// y-limits of an R2 axis: min - 0.1 and max + 0.1 of the column rounded to one
// decimal, the upper one capped at 1.
void set_r2_limits(py::object ax, py::object column);

}  // namespace orvex::score_audit
