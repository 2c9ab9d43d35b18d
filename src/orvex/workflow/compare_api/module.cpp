// orvex.workflow.compare_api: several registered models of an experiment compared side
// by side, each comparison computed once and drawn by its views.
#include <string>

#include "module.hpp"

PYBIND11_MODULE(compare_api, m) {
    namespace py = pybind11;
    orvex::glue::set_this_module(m);

    // The package two levels up: orvex.workflow.compare_api -> orvex.
    std::string name = py::str(m.attr("__name__"));
    std::string root = name.substr(0, name.rfind('.'));
    root = root.substr(0, root.rfind('.'));
    auto sibling = [&](const char* path) { return root + "." + path; };

    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "np", "numpy");
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    bind_from(m, sibling("diagnoser.score_audit").c_str(), {"PerformanceComp", "AccuracyGraph"});
    bind_from(m, sibling("diagnoser.gap_probe").c_str(), {"OverFitComp", "OverfitGraph"});
    bind_from(m, sibling("diagnoser.resilience").c_str(), {"ResilienceComp", "ResilienceGraph"});

    orvex::compare_api::register_compare_api(m);
}
