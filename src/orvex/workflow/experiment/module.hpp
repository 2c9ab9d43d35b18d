// Shared declarations of the experiment module's files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "glue/module.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"

namespace orvex::experiment {

namespace py = pybind11;
using glue::Args;

using glue::G;

void register_data_set(py::module_& m);
void register_model_pipeline(py::module_& m);
// Creates Experiment with its own members; the groups below add theirs.
py::object register_experiment(py::module_& m);
// get_accuracy, get_weakness, get_overfitting, get_resilience.
void def_diagnostics(py::object experiment_cls);
// get_residual, get_reliability, get_robust.
void register_residual_reliability_robustness(py::object experiment_cls);
// The ravivedir_* members and get_ravivedir.
void def_interpretation(py::object experiment_cls);
// model_config_setting, model_prepare, singlerun, get_leaderboard.
void def_training(py::object experiment_cls);
// A family's display name ("Decision Tree" for "tree"); the key itself for any other.
std::string family_title(const std::string& key);
// model_dict from the start: an untrained pipeline of default settings per model key.
void fill_model_dict(py::handle experiment);
// The estimator of custom_model_dict[name]["pipeline"]; ValueError naming the trained models
// when there is no such entry.
py::object trained_estimator(py::handle experiment, py::handle name);
// The families code the frame as numbers and refuse a NaN or inf by its coded position
// (X1): where the training (or test) rows hold one, the refusal names the data set's column
// instead. Nothing when those rows are finite (the estimator failed for another reason).
// Where the missing values were filled, only an infinite value can be the cause.
std::optional<std::string> non_finite_refusal(py::handle experiment, py::handle estimator, bool filled, bool test_rows);
// Runs `call`; a ValueError from it that non_finite_refusal explains (the estimator given by
// `estimator`) is raised again in the data set's words after `prefix`, the estimator's own as
// its cause. Where rows do not read as numbers, the estimator's own refusal stands.
void in_data_words(py::handle experiment, const std::function<py::object()>& estimator, bool filled, bool test_rows,
                   const std::string& prefix, const std::function<void()>& call);
// True once the estimator has been fitted (scikit-learn's test).
bool is_fitted(py::handle estimator);
// The models ranked on the test rows by `metric`, best first: "Model" and every metric of
// the data set. ValueError naming the metrics for an unknown one.
py::object rank_models(py::handle experiment, py::handle metric, py::list names, py::list estimators);
// The scores of the data set's metric on (x, y) for a fitted estimator.
double score_with(py::handle experiment, py::handle metric, py::handle estimator, py::handle x, py::handle y);
// The data set's scorer of `metric` ({"score_func", "greater_is_better", "needs_proba"});
// ValueError naming the metrics for an unknown one.
py::dict scorer_of(py::handle experiment, py::handle metric);
// True for the settings that hold layer sizes (hidden_layer_sizes, subnet_size_*).
bool is_size_setting(py::handle key);
// ValueError "<what> must be a non-empty list of positive integers, got <repr>" unless
// `value` is a list or tuple of at least one integer, each at least 1.
void require_sizes(py::handle value, const std::string& what);
// require_sizes on each size setting of a dict of settings; `where` starts each message.
void require_size_settings(py::handle settings, const std::string& where);
// tune_all, refit_tuned.
void def_tuning(py::object experiment_cls);
// The module function training_forms().
void register_training_forms(py::module_& m);

// The pipeline registered under `model`; ValueError naming the registered ones otherwise.
py::object pipeline_of(py::handle experiment, py::handle model);
// The model registered under `name`: its pipeline and the estimator in it.
struct Model {
    py::object pipeline, estimator;
};
Model registered_model(py::handle experiment, py::handle name);
// A new ModelPipeline of the estimator on the experiment's data and split.
py::object new_pipeline(py::handle experiment, py::handle estimator);

// experiment.data.<n1>, experiment.data.<n2>, ... read at once, in order.
template <class... Names>
std::array<py::object, sizeof...(Names)> data_attrs(py::handle experiment, Names... names) {
    py::object data = experiment.attr("data");
    return glue::attrs(data, names...);
}
// A new list of the data set's feature names.
py::list feature_list(py::handle experiment);

// Rows of x and of y by position (np.take on axis 0).
struct Rows {
    py::object x, y;
};
Rows rows_of(py::handle x, py::handle y, py::handle idx);

// The experiment's data at its fixed split: rows of data.x and data.y by position.
struct Split {
    py::object train_x, train_y, test_x, test_y;
};
Split split_of(py::handle experiment);

// ValueError naming `arg` and the data set's feature names unless `name` is one of them.
void require_feature(py::handle experiment, py::handle name, const char* arg);

// A model fitted on the codes of more than two classes: the diagnoser gets class_labels, the
// data set's classes, so that what it shows names them and not their codes.
void name_classes(py::handle experiment, py::handle diagnoser);

// NotImplementedError with the message.
[[noreturn]] void not_built(const std::string& message);

// A new list of the items (py::list(obj) would share a list it is given).
py::list new_list(py::handle items);

}  // namespace orvex::experiment
