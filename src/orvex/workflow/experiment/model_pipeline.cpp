// ModelPipeline: a model with the data set and split it is fitted and judged on.
#include "glue/checks.hpp"
#include "module.hpp"

namespace orvex::experiment {

namespace {

py::object init(const Args& a) {
    glue::require_instance(a["estimator"], "estimator");
    glue::keep_args(a, {"estimator", "data"});
    auto [feature_names, target_feature] = glue::attrs(a["data"], "feature_names", "target_feature");
    glue::set_attrs(a.self(), {{"feature_names", new_list(feature_names)}, {"target_name", target_feature}});
    glue::keep_args(a, {"tr_idx", "te_idx"});
    return py::none();
}

// A new list each call, so callers may change it freely.
py::object copy_of_feature_names(const Args& a) { return new_list(a.self().attr("feature_names")); }

py::object fit(const Args& a) {
    py::object self = a.self();
    auto [data, tr_idx, estimator] = glue::attrs(self, "data", "tr_idx", "estimator");
    auto [x, y] = glue::attrs(data, "x", "y");
    Rows train = rows_of(x, y, tr_idx);
    estimator.attr("fit")(train.x, train.y);
    return self;
}

constexpr const char* kDoc =
    "A model with the data set and the train/test rows it is fitted and judged on.\n"
    "\n"
    "fit() fits the estimator on the training rows of data.x and data.y and returns the\n"
    "pipeline; get_feature_names() gives a new list of the data set's feature names.";

}  // namespace

void register_model_pipeline(py::module_& m) {
    py::object cls = glue::new_class(m, "ModelPipeline", py::tuple(), kDoc);
    glue::def_method(cls, "__init__(self, estimator, data, tr_idx, te_idx)", init);
    glue::def_method(cls, "get_feature_names(self)", copy_of_feature_names);
    glue::def_method(cls, "fit(self)", fit);
}

}  // namespace orvex::experiment
