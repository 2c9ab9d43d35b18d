// ModelPipeline: a model with the data set and split it is fitted and judged on.
#include "module.hpp"

namespace orvex::experiment {

namespace {

py::object init(const Args& a) {
    py::object self = a.self();
    py::object data = a["data"];
    self.attr("estimator") = a["estimator"];
    self.attr("data") = data;
    self.attr("feature_names") = new_list(data.attr("feature_names"));
    self.attr("target_name") = data.attr("target_feature");
    self.attr("tr_idx") = a["tr_idx"];
    self.attr("te_idx") = a["te_idx"];
    return py::none();
}

// A new list each call, so callers may change it freely.
py::object get_feature_names(const Args& a) { return new_list(a.self().attr("feature_names")); }

py::object fit(const Args& a) {
    py::object self = a.self();
    py::object data = self.attr("data");
    py::object np = G("np");
    py::object rows = self.attr("tr_idx");
    self.attr("estimator").attr("fit")(np.attr("take")(data.attr("x"), rows, py::arg("axis") = 0),
                                       np.attr("take")(data.attr("y"), rows, py::arg("axis") = 0));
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
    glue::def_method(cls, "get_feature_names(self)", get_feature_names);
    glue::def_method(cls, "fit(self)", fit);
}

}  // namespace orvex::experiment
