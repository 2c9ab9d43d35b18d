// ModelPipeline: a model with the data set and split it is fitted and judged on.
#include "glue/checks.hpp"
#include "module.hpp"

namespace orvex::experiment {

namespace {

// Check the estimator before anything is stored, so a refused one leaves self without attributes.
// The feature names go into a list of the pipeline's own, so later edits to the data set's list do
// not reach it, while the data set itself is kept and read again by fit(). Its target_feature is
// stored here under another name, target_name.
py::object init_pipeline(const Args& a) {
    glue::require_instance(a["estimator"], "estimator");
    glue::keep_args(a, {"estimator", "data"});
    auto [feature_names, target_feature] = glue::attrs(a["data"], "feature_names", "target_feature");
    glue::set_attrs(a.self(), {{"feature_names", new_list(feature_names)}, {"target_name", target_feature}});
    glue::keep_args(a, {"tr_idx", "te_idx"});
    return py::none();
}

// A new list each call, so callers may change it freely.
py::object copy_of_feature_names(const Args& a) { return new_list(a.self().attr("feature_names")); }

// Attributes are read at call time, so a data set or tr_idx replaced on the pipeline takes effect
// at the next fit. The indices are positions, not labels: tr_idx [2, 0] gives the third row, then
// the first, from x and y alike. The estimator is fitted in place and its return value dropped;
// returning self lets construction and fit() be chained. te_idx plays no part here.
py::object fit(const Args& a) {
    py::object self = a.self();
    auto [data, tr_idx, estimator] = glue::attrs(self, "data", "tr_idx", "estimator");
    auto [x, y] = glue::attrs(data, "x", "y");
    Rows train = rows_of(x, y, tr_idx);
    estimator.attr("fit")(train.x, train.y);
    return self;
}

// The quoted part ends without a newline: the raw string's first line break ends that sentence,
// and its second leaves the blank line before Parameters.
constexpr const char* kPipelineDoc =
    "A model with the data set and the train/test rows it is fitted and judged on.\n"
    "\n"
    "fit() fits the estimator on the training rows of data.x and data.y and returns the\n"
    "pipeline; get_feature_names() gives a new list of the data set's feature names." R"doc(

Parameters
----------
estimator : Estimator
    The model (fitted by `fit`).
data : DataSet
    The data set.
tr_idx, te_idx : Column
    The positions of the training and the test rows.

Examples
--------
>>> import numpy as np, pandas as pd
>>> from sklearn.linear_model import LinearRegression
>>> from orvex.workflow.experiment import DataSet, Experiment, ModelPipeline
>>> rng = np.random.default_rng(0)
>>> frame = pd.DataFrame(rng.uniform(size=(100, 2)), columns=["a", "b"])
>>> frame["target"] = 2 * frame["a"] - frame["b"]
>>> exp = Experiment(DataSet(frame, "target"))
>>> pipe = ModelPipeline(LinearRegression(), exp.data, exp.tr_idx, exp.te_idx).fit()
>>> exp.register_model(pipe, "linear")
)doc";

constexpr const char* kNamesDoc = R"doc(A new list of the data set's feature names.

Returns
-------
names : list of str
    The feature names, in column order.

Examples
--------
>>> pipe.get_feature_names()
['a', 'b']
)doc";
constexpr const char* kFitDoc = R"doc(Fit the estimator on the training rows of the data set.

Returns
-------
pipeline : ModelPipeline
    The pipeline itself, fitted.

Raises
------
ValueError
    Training rows the estimator cannot fit (missing or infinite values, named by column).

Examples
--------
>>> pipe.fit() is pipe
True
)doc";


}  // namespace

// Argument names in the signature strings must match the keys the functions look up, such as
// a["estimator"]; rename them together.
void register_model_pipeline(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelPipeline", py::tuple(), kPipelineDoc);
    glue::def_method(cls, "__init__(self, estimator, data: orvex.workflow.experiment.DataSet, tr_idx, te_idx)", init_pipeline);
    glue::def_method(cls, "get_feature_names(self)", copy_of_feature_names, kNamesDoc);
    glue::def_method(cls, "fit(self)", fit, kFitDoc);
}

}  // namespace orvex::experiment
