// Experiment: a data set at a fixed train/test split and the models registered on it.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "glue/checks.hpp"
#include "shared/settings.hpp"
#include "glue/task.hpp"
#include "module.hpp"
#include "shared/family.hpp"

namespace orvex::experiment {

namespace {

using glue::truth;

// A stratified split puts a row of each class on either side: a class of one row is refused
// naming it (its label as the target holds it) and what to do.
void lone_class_refused(py::handle data) {
    // The classes are counted on y's numeric codes, while the message later takes the label from
    // the frame, so row i of y and row i of df must describe the same record.
    glue::F64Array codes = glue::as_f64(data.attr("y"));
    // Being ordered by code, the map makes the smallest code with a single row the one that gets
    // reported when several classes are that small.
    std::map<double, std::pair<int64_t, int64_t>> seen;  // code: count, first row
    for (int64_t i = 0; i < codes.size(); ++i) {
        // try_emplace inserts only for a code not met before, so the stored row stays the first
        // one of its class while the count grows. Codes 0, 1, 0 give {0: (2, 0), 1: (1, 1)}, and
        // class 1 is refused with its label read from row 1.
        auto [it, fresh] = seen.try_emplace(codes.data()[i], 0, i);
        ++it->second.first;
    }
    for (const auto& [code, count_first] : seen) {
        if (count_first.first >= 2) continue;
        py::object target = data.attr("target_feature");
        // iloc picks by position, so the lookup works whatever index labels the frame carries.
        py::object label = data.attr("df")[target].attr("iloc")[py::int_(count_first.second)];
        throw py::value_error("class " + glue::repr_text(label) + " of target " + glue::repr_text(target) +
                              " has only 1 row; the stratified split needs at least 2 rows of each class, one for "
                              "each side: add rows of that class");
    }
}

// Checks everything first and sets the attributes last: a refused data set, ratio or seed throws
// before self has received a field.
py::object init_experiment(const Args& a) {
    py::object self = a.self();
    py::object data = a["data"], ratio = a["test_ratio"];
    // The data set is recognised by the members used here rather than by its class, so an object
    // that offers these four passes.
    for (const char* member : {"x", "y", "task_type", "feature_names"})
        if (!glue::has_attr(data, member))
            throw py::type_error(std::string("data must be a DataSet; the object given has no '") + member + "'");
    // The number serves the arithmetic below, while the original object is kept for the error
    // text, which then shows the ratio as the caller wrote it.
    const double r = glue::as_double(ratio);
    shared::check_random_state(a["random_state"]);

    auto [y, task_type] = glue::attrs(data, "y", "task_type");
    const size_t n = py::len(y);
    const bool classes = glue::eq(task_type, "Classification");
    // scikit-learn's sizes: ceil(ratio * n) test rows, the rest for training; a stratified
    // split needs one row of each of the two classes on either side.
    const double n_test = std::ceil(r * static_cast<double>(n)), n_train = static_cast<double>(n) - n_test;
    // With classes, 10 rows at ratio 0.05 give ceil(0.5) = 1 test row, below 2, and are refused.
    // The same numbers pass for a regression, with 1 test row and 9 training rows.
    const double least = classes ? 2 : 1;
    if (n_test < least || n_train < least)
        throw py::value_error("test_ratio " + glue::repr_text(ratio) + " on " + std::to_string(n) + " rows gives " +
                              std::to_string(static_cast<long long>(n_test)) + " test rows and " +
                              std::to_string(static_cast<long long>(n_train)) +
                              " training rows; each side needs at least " + (classes ? "2 (one per class)" : "1"));
    // Row positions are split instead of the data, so the experiment stores two index arrays and x
    // and y are cut from data when they are needed.
    py::object rows = G("np").attr("arange")(n);
    py::object stratify = py::none();
    // The lone-class check has to come before the split, because scikit-learn would refuse such a
    // class itself with a message that does not name it. Without classes, stratify stays None and
    // the rows are drawn plainly.
    if (classes) {
        stratify = y;
        lone_class_refused(data);
    }
    // The share as a Python float: scikit-learn takes no numpy float32 for it.
    py::list parts = G("train_test_split")(rows, py::arg("test_size") = py::float_(r),
                                           py::arg("random_state") = a["random_state"], py::arg("stratify") = stratify);

    // parts holds the training positions first and the test positions second, the order in which
    // train_test_split returns them. The dicts and lists are created anew for this object, so two
    // experiments share none of them.
    glue::set_attrs(self, {{"data", data},
                           {"task_type", task_type},
                           {"tr_idx", parts[0]},
                           {"te_idx", parts[1]},
                           {"registered_pipeline", py::dict()},
                           {"registered_model_list", py::list()},
                           // Filled by model training, tuning and interpretation.
                           {"model_list", py::list()},
                           {"model_config", py::dict()},
                           {"model_dict", py::dict()},
                           {"custom_model_dict", py::dict()},
                           {"ravivedir_result_dict", py::dict()},
                           {"act_fea_lis", py::dict()},
                           {"act_inter_lis", py::dict()},
                           {"inter_effect_trunc_dict", py::dict()}});
    // This call is handed nothing but self, so it has to follow the assignment of the fields
    // above.
    fill_model_dict(self);
    return py::none();
}

// Runs all its checks before the two writes at the end, so a refused registration leaves the dict
// and the list of names as they were.
py::object register_model(const Args& a) {
    py::object self = a.self();
    py::object pipeline = a["pipeline"], name = a["name"];
    if (!py::isinstance<py::str>(name))
        throw py::type_error(std::string("name must be a str, not '") + glue::qualified_type_name(name) + "'");
    // A name of blanks strips to an empty text and is refused. The stripped text serves this test
    // only: a name such as " gam " is stored with its blanks and must be asked for that way.
    if (!glue::truth(name.attr("strip")()))
        throw py::value_error("name must not be empty or blank, got " + glue::repr_text(name));
    auto [registered_pipeline, registered_model_list] = glue::attrs(self, "registered_pipeline", "registered_model_list");
    // Converting an object that already is a dict keeps the reference in pybind11, so the write
    // through this variable reaches the experiment's own dict.
    py::dict registered = registered_pipeline;
    // A second registration under a taken name is an error and not a replacement, which also keeps
    // registered_model_list free of repeated names.
    if (registered.contains(name))
        throw py::value_error("A model named " + glue::repr_text(name) + " is already registered.");

    glue::require_instance(pipeline, "pipeline");
    py::object kept = pipeline;
    if (py::isinstance(pipeline, G("ModelPipeline"))) {
        // A pipeline on another data set would be judged on rows it was not made for.
        py::list own(self.attr("data").attr("feature_names")), its(pipeline.attr("data").attr("feature_names"));
        // Lists compare by order as well as content, so ['b', 'a'] is refused against ['a', 'b']:
        // the models receive columns by position, and swapped columns would be read as each other.
        if (!glue::truth(glue::rich_compare(own, its, Py_EQ)))
            throw py::value_error("The pipeline was built on a data set whose features are " + glue::repr_text(its) +
                                  "; this experiment's data set has the features " + glue::repr_text(own) + ".");
        // The pipeline object has no say here; what counts is whether the estimator inside it is
        // fitted.
        if (!is_fitted(pipeline.attr("estimator")))
            throw py::value_error("The pipeline's model is not trained yet; fit it (or run it) before registering.");
    } else {
        // Testing for predict first gives an object of the wrong kind a TypeError, before the
        // fitted test, which would accept an object that has no fit method.
        if (!glue::has_attr(pipeline, "predict"))
            throw py::type_error(std::string("register_model needs a ModelPipeline or a fitted estimator with predict, "
                                             "got '") + glue::qualified_type_name(pipeline) + "'");
        // An unfitted model would break every ranking of the registered models.
        if (!is_fitted(pipeline))
            throw py::value_error("The estimator is not fitted yet; fit it before registering.");
        auto [feature_names, task_type] = data_attrs(self, "feature_names", "task_type");
        const size_t p = py::len(feature_names);
        // An estimator without n_features_in_ yields None and skips the comparison, so a plain
        // predictor can still be registered. One fitted on 3 features is refused on a data set of
        // 2.
        py::object fitted = glue::attr_or_none(pipeline, "n_features_in_");
        if (!fitted.is_none() && !glue::eq(fitted, py::int_(p)))
            throw py::value_error("The estimator was fitted on " + glue::str_text(fitted) +
                                  " features; the data set has " + std::to_string(p) + ".");
        // A model of the other task would fail every score later; refuse it now.
        const std::string task = py::str(task_type);
        // An estimator that task_of puts in neither group makes both flags false and passes the
        // test below; only a clear mismatch is refused.
        const glue::Task kind = glue::task_of(pipeline);
        const bool regressor = kind == glue::Task::Regressor, classifier = kind == glue::Task::Classifier;
        if ((task == "Classification" && regressor) || (task == "Regression" && classifier))
            throw py::value_error(std::string("The estimator is a ") + (regressor ? "regressor" : "classifier") +
                                  " on a " + task + " data set.");
        // A bare estimator is wrapped together with this experiment's data and split, so the
        // entries of registered_pipeline have an estimator attribute whichever way they came in.
        kept = new_pipeline(self, pipeline);
    }
    // The dict and the list are written together and must stay in step: the dict finds a pipeline
    // by name, the list keeps the names in the order of registration.
    registered[name] = kept;
    registered_model_list.attr("append")(name);
    return py::none();
}

py::object get_regboard(const Args& a) {
    py::object self = a.self();
    py::list names, estimators;
    // A dict yields its items in insertion order, so the models reach rank_models in the order
    // they were registered, which decides the order of equal scores.
    for (auto item : py::dict(self.attr("registered_pipeline"))) {
        names.append(item.first);
        estimators.append(item.second.attr("estimator"));
    }
    return rank_models(self, a["metric"], names, estimators);
}

py::object get_model_name(const Args& a) {
    // family_key may return a null pointer for a family without a key; "custom" stands in for it,
    // so the caller gets a text in either case.
    const char* key = shared::family_key(shared::family_of(a["pipeline"].attr("estimator")));
    return py::str(key ? key : "custom");
}

constexpr const char* kExperimentDoc =
    "A data set at a fixed train/test split, and the models registered on it.\n"
    "\n"
    "The split keeps test_ratio of the rows for testing (stratified for classes).\n"
    "register_model(pipeline, name) takes a ModelPipeline or a fitted estimator; the\n"
    "get_* members build each diagnostic of a registered model on the split." R"doc(

Parameters
----------
data : DataSet
    The data set: features `data.x`, response `data.y`, task and metrics.
test_ratio : Number, default 0.2
    The share of the rows kept for testing, in (0, 1).
random_state : Int, default 0
    The seed of the split.

Notes
-----
Fit a model on the training rows only (``exp.data.x[exp.tr_idx]``, ``exp.data.y[exp.tr_idx]``)
before registering it: the diagnostics score it on ``exp.te_idx`` as unseen rows.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from orvex.models import GAMRegressor
>>> from orvex.workflow.experiment import DataSet, Experiment
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(300, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"] + 0.1 * rng.normal(size=300)
>>> exp = Experiment(DataSet(frame, "target"))      # 240 training rows, 60 test rows
>>> train = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
>>> exp.register_model(GAMRegressor().fit(*train), "gam")
>>> exp.get_Regboard("MSE").columns.tolist()
['Model', 'MSE', 'MAE', 'R2']
)doc";

// The positive-class probability, or None for a model without predict_proba.
py::object positive_probability(py::object estimator, py::object x) {
    // None is an answer of its own here: score_of turns it into a NaN score instead of failing for
    // a model that can only predict labels.
    if (!glue::has_attr(estimator, "predict_proba")) return py::none();
    py::object proba = G("np").attr("asarray")(estimator.attr("predict_proba")(x));
    // The last column is taken as the positive class: with the classes ordered 0, 1, a row [0.3,
    // 0.7] gives 0.7.
    return glue::column_at(proba, -1);
}

// A regressor's predictions are measured as numbers; a classifier's labels are compared.
bool regressor(py::handle estimator) { return glue::task_of(estimator) == glue::Task::Regressor; }

// The metric's score; `who` and `rows` name the model and rows where its output holds NaN.
double score_of(py::dict how, py::object est, py::object x, py::object y, py::object pred, py::object& prob,
                const std::string& who, const char* rows) {
    // prob is the caller's cache with three states: a null object means not computed yet, None
    // means the model has no predict_proba, and an array is the result. Handing the same variable
    // to the next metric spares a second predict_proba call.
    if (truth(how["needs_proba"])) {
        if (!prob) {
            prob = positive_probability(est, x);
            if (!prob.is_none()) glue::check_predictions(prob, who, rows, true);
        }
        // NaN marks a metric that cannot be computed for this model. rank_models sorts such rows
        // last, so the model stays in the table.
        return prob.is_none() ? NAN : how["score_func"](y, prob).cast<double>();
    }
    return how["score_func"](y, pred).cast<double>();
}

}  // namespace

// Fetches a metric's entry from the data set's scoring dict. The entry is itself a dict, of which
// this code reads greater_is_better, needs_proba and score_func. An unknown metric gets an error
// that lists the known ones.
py::dict scorer_of(py::handle experiment, py::handle metric) {
    py::dict scoring = experiment.attr("data").attr("scoring");
    if (!scoring.contains(metric))
        throw py::value_error("Unknown metric " + glue::repr_text(metric) + "; the metrics of this data set are " +
                              glue::repr_text(py::list(scoring)) + ".");
    return scoring[metric];
}

bool is_fitted(py::handle estimator) {
    // check_is_fitted raises a TypeError for an object without fit, so such an object has to be
    // answered before the call.
    if (!glue::has_attr(estimator, "fit")) return true;  // a plain predictor
    try {
        py::module_::import("sklearn.utils.validation").attr("check_is_fitted")(estimator);
        return true;
    } catch (py::error_already_set& e) {
        // Only scikit-learn's NotFittedError means "not fitted". Any other Python error is passed
        // on, so a broken estimator is not mistaken for an untrained one.
        if (e.matches(py::module_::import("sklearn.exceptions").attr("NotFittedError"))) return false;
        throw;
    }
}

// Scores one model on the rows given, where rank_models works on the experiment's own test rows.
// The permutation importance calls it with altered copies of x.
double score_with(py::handle experiment, py::handle metric, py::handle estimator, py::handle x, py::handle y) {
    py::dict how = scorer_of(experiment, metric);
    py::object est = py::reinterpret_borrow<py::object>(estimator), xo = py::reinterpret_borrow<py::object>(x);
    py::object prob;
    // The prediction is made and checked even when the metric reads probabilities, so one call may
    // run the model twice: predict here and predict_proba in score_of.
    py::object pred = est.attr("predict")(xo);
    glue::check_predictions(pred, "the model", "rows", regressor(est), glue::n_rows(xo));
    return score_of(how, est, xo, py::reinterpret_borrow<py::object>(y), pred, prob, "the model", "rows");
}

py::object rank_models(py::handle self, py::handle metric, py::list names, py::list estimators) {
    // Looking the metric up first refuses an unknown name before a model is run.
    const bool greater = truth(scorer_of(self, metric)["greater_is_better"]);
    if (names.size() != estimators.size()) throw py::value_error("rank_models needs one name per estimator");
    py::dict scoring = self.attr("data").attr("scoring");
    Split s = split_of(self);
    // One list per metric, in the order in which scoring yields its items. The loop that fills
    // them and the one that builds the columns walk the same dict, so position m means the same
    // metric in both.
    std::vector<py::list> scores(scoring.size());
    for (size_t i = 0; i < names.size(); ++i) {
        py::object est = estimators[i];
        const std::string who = "model " + glue::repr_text(names[i]);
        // The prediction is made once per model and shared by the metrics that compare labels or
        // numbers.
        py::object pred;
        // A model trained on complete rows may meet a missing test value: said in the data's names.
        in_data_words(self, [&] { return est; }, false, true, who + ": ", [&] { pred = est.attr("predict")(s.test_x); });
        glue::check_predictions(pred, who, "test rows", regressor(est), glue::n_rows(s.test_x));
        py::object prob;  // computed once, when a metric needs it
        // The counter restarts for each model, so the i-th model adds the i-th entry to every
        // metric's list and the lists stay aligned with names.
        size_t m = 0;
        for (auto item : scoring)
            scores[m++].append(py::float_(score_of(py::dict(py::reinterpret_borrow<py::object>(item.second)), est,
                                                   s.test_x, s.test_y, pred, prob, who, "test rows")));
    }
    py::dict columns;
    // "Model" goes in first because the frame takes its column order from the dict.
    columns["Model"] = names;
    size_t m = 0;
    for (auto item : scoring) columns[item.first] = scores[m++];
    py::object table = G("pd").attr("DataFrame")(columns);
    // mergesort is stable, so models with equal scores keep their order of registration. An error
    // metric sorts ascending and a score such as R2 descending, which puts the best row on top in
    // both cases.
    return table.attr("sort_values")(metric, py::arg("ascending") = !greater, py::arg("kind") = "mergesort",
                                     py::arg("na_position") = "last")
        .attr("reset_index")(py::arg("drop") = true);
}

// The common way from a name to its pipeline: the name's form is checked first, then its presence,
// and the error lists the names that would work.
py::object pipeline_of(py::handle experiment, py::handle model) {
    glue::check_model_name(model, "model");
    py::dict registered = experiment.attr("registered_pipeline");
    if (!registered.contains(model))
        throw py::value_error("No model named " + glue::repr_text(model) +
                              " is registered; the registered models are " + glue::repr_text(py::list(registered)) +
                              ".");
    return registered[model];
}

// Returns the pipeline beside its estimator, since the family is asked of the pipeline while the
// computations run on the estimator.
Model registered_model(py::handle experiment, py::handle name) {
    py::object pipeline = pipeline_of(experiment, name);
    return {pipeline, pipeline.attr("estimator")};
}

// The experiment's own data and index arrays are passed in, so the diagnostics of the new pipeline
// use the split the experiment was made with.
py::object new_pipeline(py::handle experiment, py::handle estimator) {
    auto [data, tr_idx, te_idx] = glue::attrs(experiment, "data", "tr_idx", "te_idx");
    return G("ModelPipeline")(estimator, data, tr_idx, te_idx);
}

py::list feature_list(py::handle experiment) {
    return new_list(experiment.attr("data").attr("feature_names"));
}

// Takes x and y with the same positions, so row k of one still belongs to row k of the other.
// np.take returns new arrays, so writing to the result does not reach the data set.
Rows rows_of(py::handle x, py::handle y, py::handle idx) {
    py::object take = G("np").attr("take");
    return {take(x, idx, py::arg("axis") = 0), take(y, idx, py::arg("axis") = 0)};
}

// Cuts the four arrays anew on every call, so a change made to data.x is seen by the next caller.
// A loop should therefore fetch the split once, as rank_models does.
Split split_of(py::handle experiment) {
    auto [data, tr_idx, te_idx] = glue::attrs(experiment, "data", "tr_idx", "te_idx");
    auto [x, y] = glue::attrs(data, "x", "y");
    Rows train = rows_of(x, y, tr_idx), test = rows_of(x, y, te_idx);
    return {train.x, train.y, test.x, test.y};
}

constexpr const char* kRegisterDoc = R"doc(Register a fitted model (or a ModelPipeline) under a name.

Parameters
----------
pipeline : ModelPipeline or Estimator
    A fitted model, or a `ModelPipeline` on this experiment's split.
name : str
    The name the desks and the get_* members use.

Returns
-------
None
    Adds the name to `registered_model_list` and the pipeline to `registered_pipeline`.

Raises
------
ValueError
    The model is not fitted, or the name is not a text.

Examples
--------
>>> exp.registered_model_list
['gam']
)doc";
constexpr const char* kRegboardDoc = R"doc(The registered models ranked by one metric on the test rows, best first.

Parameters
----------
metric : str
    One of the task's metrics ("MSE", "MAE", "R2" for regression; "ACC", "AUC", "F1",
    ... for classification); the table shows every metric of the task.

Returns
-------
table : DataFrame
    "Model", then one column per metric; one row per registered model.

Raises
------
ValueError
    `metric` is not one of the task's metrics.

Examples
--------
>>> exp.get_Regboard("R2")["Model"].tolist()
['gam']
)doc";

// Creates the Python class and returns it, so that other functions can define further methods on
// it. The parameter names in the signature texts are the keys the functions read from Args:
// renaming test_ratio here means renaming a["test_ratio"] in init_experiment.
py::object register_experiment(py::module_& m) {
    py::object cls = glue::new_class(m, "Experiment", py::tuple(), kExperimentDoc);
    // The bounds and defaults belong to the signature text; init_experiment itself does not test
    // that the ratio lies between 0 and 1.
    glue::def_method(cls,
                     "__init__(self, data: orvex.workflow.experiment.DataSet, test_ratio {> 0, < 1}=0.2, random_state=0)",
                     init_experiment);
    glue::def_method(cls,
                     "register_model(self, pipeline: orvex.workflow.experiment.ModelPipeline | Estimator, name)",
                     register_model, kRegisterDoc);
    glue::def_method(cls, "get_Regboard(self, metric)", get_regboard, kRegboardDoc);
    glue::def_method(cls,
                     "_get_model_name(self, pipeline: orvex.workflow.experiment.ModelPipeline | Estimator)",
                     get_model_name);
    return cls;
}

}  // namespace orvex::experiment
