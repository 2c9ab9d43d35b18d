// orvex.workflow.compare_api: several registered models of an experiment compared side
// by side, each comparison computed once and drawn by its views.
#include "glue/module.hpp"
#include "module.hpp"

#include "glue/imports.hpp"

PYBIND11_MODULE(compare_api, m) {
    namespace py = pybind11;
    orvex::glue::set_this_module(m);

    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "np", "numpy");
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    orvex::glue::bind_from_relative(m, "..diagnoser.score_audit", {"PerformanceComp", "AccuracyGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.gap_probe", {"OverFitComp", "OverfitGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.resilience", {"ResilienceComp", "ResilienceGraph"});

    orvex::compare_api::register_compare_api(m);
    orvex::glue::set_public_names(m);
}
