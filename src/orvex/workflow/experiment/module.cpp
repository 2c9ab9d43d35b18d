// orvex.workflow.experiment: a data set, a fixed train/test split and the registered
// models, with the operations that build each diagnostic of a model.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

// The module name given here must match the last part of the import path, since Python derives the
// init function's name from it. The body runs at import, and an exception in it makes the import
// fail.
PYBIND11_MODULE(experiment, m) {
    using namespace orvex::glue;
    using namespace orvex::experiment;
    set_this_module(m);

    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "sklearn.model_selection", {"train_test_split"});
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    bind_from(m, "sklearn.metrics",
              {"mean_squared_error", "mean_absolute_error", "r2_score", "accuracy_score", "roc_auc_score", "f1_score"});
    bind_from_relative(m, "..diagnoser.score_audit", {"Performance"});
    bind_from_relative(m, "..diagnoser.frailty_scan", {"WeakSpot"});
    bind_from_relative(m, "..diagnoser.gap_probe", {"OverFit"});
    bind_from_relative(m, "..diagnoser.resilience", {"Resilience"});
    bind_from_relative(m, "..models", {"model_classes"});

    // The class has to exist before the groups that extend it: register_experiment returns it, and
    // the next five calls add their members to that same object. register_training_forms takes the
    // module instead, as it adds a module function. Public names are set last, once everything is
    // registered.
    register_data_set(m);
    register_model_pipeline(m);
    py::object experiment_cls = register_experiment(m);
    def_diagnostics(experiment_cls);
    register_residual_reliability_robustness(experiment_cls);
    def_interpretation(experiment_cls);
    def_training(experiment_cls);
    def_tuning(experiment_cls);
    register_training_forms(m);
    orvex::glue::set_public_names(m);
}
