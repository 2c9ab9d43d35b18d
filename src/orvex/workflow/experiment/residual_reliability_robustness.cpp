// The experiment's residual, reliability and robustness diagnostics: each builds its
// diagnoser object from the model's pipeline and the fixed train/test split.
#include <pybind11/pybind11.h>

#include <string>

#include "glue/checks.hpp"
#include "glue/py.hpp"
#include "glue/pyclass.hpp"
#include "glue/arrays.hpp"
#include "module.hpp"
#include "shared/kept_state.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;
namespace glue = orvex::glue;

// The class `cls` of the package's module `path` (e.g. "diagnoser.residual_analysis"),
// found from the experiment class's own module, orvex.workflow.experiment.
py::object diagnoser_class(py::handle self, const char* path, const char* cls) {
    // This is the module of the object's most derived class, so an instance of a user's subclass
    // reports the module that subclass was written in, which may lie outside the package.
    std::string name = py::str(py::type::of(self).attr("__module__"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "orvex.workflow.experiment" passes, while "__main__" or "orvexlab.x" takes the fallback.
    if (name.rfind("orvex.", 0) != 0) name = "orvex.workflow.experiment";  // a subclass defined elsewhere
    // The prefix test above guarantees a dot. For "orvex.workflow.experiment" the dot is at
    // position 5, so the root is "orvex" and the import becomes, for example,
    // "orvex.diagnoser.residual_analysis".
    std::string root = name.substr(0, name.find('.'));
    return py::module_::import((root + "." + path).c_str()).attr(cls);
}

// The registered pipeline of `model`; ValueError naming it and the registered names.
py::object pipeline_of(py::handle self, py::handle model) {
    glue::check_model_name(model, "model");
    py::dict registered = self.attr("registered_pipeline");
    if (!registered.contains(model))
        throw py::value_error("Unknown model " + glue::repr_text(model) + "; the registered models are " +
                              std::string(py::str(py::list(registered))));
    // The caller gets a reference to the registered pipeline itself, so anything set on it also
    // changes what the experiment holds.
    return registered[model];
}

// What the three getters need from one registered model. The members own their references, so the
// pieces stay alive until the diagnoser has been built and fitted.
struct Split {
    py::object pipe, estimator, names, train_x, train_y, test_x, test_y;
};

// Cuts the experiment's data with the row indices stored on the pipeline. The indices must
// therefore be row positions in the data the experiment holds now.
Split split_of(py::handle self, py::handle model) {
    Split s;
    s.pipe = pipeline_of(self, model);
    s.estimator = s.pipe.attr("estimator");
    s.names = s.pipe.attr("get_feature_names")();
    py::object data = self.attr("data");
    py::object x = data.attr("x");
    // Flattens a column-shaped target, say (100, 1) to (100,), so that the rows taken below form a
    // one-dimensional array.
    py::object y = py::module_::import("numpy").attr("ravel")(glue::as_ndarray(data.attr("y")));
    auto [tr_idx, te_idx] = glue::attrs(s.pipe, "tr_idx", "te_idx");
    s.train_x = orvex::glue::take_rows(x, tr_idx);
    s.train_y = orvex::glue::take_rows(y, tr_idx);
    s.test_x = orvex::glue::take_rows(x, te_idx);
    s.test_y = orvex::glue::take_rows(y, te_idx);
    return s;
}

// Fits on one half of the split only, chosen by `use_test`; the other two getters have no such
// switch.
py::object get_residual(const Args& a) {
    py::object self = a.self();
    Split s = split_of(self, a["model"]);
    bool test = orvex::glue::truth(a["use_test"]);
    py::object target_name = s.pipe.attr("target_name");
    py::object obj = diagnoser_class(self, "diagnoser.residual_analysis", "ResidualAnalysis")(
        s.estimator, py::arg("feature_names") = s.names, py::arg("target_name") = target_name);
    orvex::experiment::name_classes(self, obj);
    // Both choices must test the same flag: taking x from one half and y from the other would pair
    // rows with the targets of different rows.
    obj.attr("fit")(test ? s.test_x : s.train_x, test ? s.test_y : s.train_y);
    return obj;
}

// Hands over both halves of the split in a single fit call, unlike the residual and robustness
// getters, which fit on one half.
py::object get_reliability(const Args& a) {
    py::object self = a.self();
    Split s = split_of(self, a["model"]);
    py::object obj = diagnoser_class(self, "diagnoser.reliability_evaluation", "ReliabilityEvaluation")(
        s.estimator, py::arg("alpha") = a["alpha"], py::arg("depth") = a["depth"], py::arg("feature_names") = s.names);
    orvex::experiment::name_classes(self, obj);
    // The target's name is set only on an object that carries `class_labels`, and before the fit,
    // so that it is already there while fitting.
    if (glue::has_attr(obj, "class_labels")) obj.attr("target_name") = s.pipe.attr("target_name");
    // The four arrays go by position: training x and y first, then test x and y. Nothing here
    // would notice if the pairs were swapped.
    obj.attr("fit")(s.train_x, s.train_y, s.test_x, s.test_y);
    return obj;
}

// `features`: one name or a list of names, numeric features only; perturbed on the test rows.
py::object get_robust(const Args& a) {
    py::object self = a.self();
    py::object features = a["features"];
    // None is passed on to the diagnoser as it is. Any other value is handled before the model
    // lookup, so a refused feature is reported ahead of an unknown model.
    if (!features.is_none()) features = orvex::glue::feature_names_arg(features, "features");
    Split s = split_of(self, a["model"]);
    // py::list turns another sequence into a list but hands an existing list through without
    // copying it, so this may be the data object's own list.
    py::object numeric = py::list(self.attr("data").attr("nfeature_names"));
    py::object obj = diagnoser_class(self, "diagnoser.robustness_evaluation", "RobustnessEvaluation")(
        s.estimator, py::arg("feature_names") = s.names, py::arg("perturb_features") = features,
        py::arg("step") = a["step"], py::arg("numeric_features") = numeric);
    orvex::experiment::name_classes(self, obj);
    // A board builds one per change of its controls: what the model answered is kept here.
    orvex::shared::lend_answers(self, obj, true);
    // The fit has to follow the lending above, or the model's answers during it would miss the
    // kept ones. The training half of the split is not used here.
    obj.attr("fit")(s.test_x, s.test_y);
    return obj;
}

}  // namespace

namespace orvex::experiment {

constexpr const char* kDoc_get_residual = R"doc(The model's residuals on the split, as a fitted `ResidualAnalysis`.

Parameters
----------
model : str
    The name the model was registered under.
use_test : bool, default False
    The test rows' residuals (True) or the training rows'.

Returns
-------
residual : ResidualAnalysis
    Fitted.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> type(exp.get_residual("gam", use_test=True)).__name__
'ResidualAnalysis'
)doc";
constexpr const char* kDoc_get_reliability = R"doc(The model's reliability test (conformal intervals), fitted on the split.

Parameters
----------
model : str
    The name the model was registered under.
alpha : Number
    The intervals' miscoverage, in (0, 1) (0.1: 90% intervals).
depth : Int, default 7
    The depth of the tree that finds unreliable regions.

Returns
-------
reliability : ReliabilityEvaluation
    Fitted.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).

Examples
--------
>>> type(exp.get_reliability("gam", 0.1)).__name__
'ReliabilityEvaluation'
)doc";
constexpr const char* kDoc_get_robust = R"doc(The model's robustness test: its score as features get growing noise.

Parameters
----------
model : str
    The name the model was registered under.
features : list of str
    The features perturbed.
step : Number
    The noise step (a share of each feature's spread).

Returns
-------
robustness : RobustnessEvaluation
    Fitted.

Raises
------
ValueError
    `model` is not a registered name (the message lists them).
    Also an unknown feature.
Examples
--------
>>> type(exp.get_robust("gam", ["a"], 0.01)).__name__
'RobustnessEvaluation'
)doc";

void register_residual_reliability_robustness(pybind11::object experiment_cls) {
    // The parameter names in these signatures are the keys the functions read from their Args,
    // such as a["use_test"], so a rename has to be made in both places.
    orvex::glue::def_method(experiment_cls, "get_residual(self, model, use_test=False)", get_residual, kDoc_get_residual);
    // The limits on `alpha` and `depth` are written in the signature alone; the body of
    // get_reliability passes both values on without testing them.
    orvex::glue::def_method(experiment_cls, "get_reliability(self, model, alpha {> 0, < 1}, depth: Int | None {>= 1, <= 2147483647}=7)", get_reliability, kDoc_get_reliability);
    orvex::glue::def_method(experiment_cls, "get_robust(self, model, features, step)", get_robust, kDoc_get_robust);
}

}  // namespace orvex::experiment
