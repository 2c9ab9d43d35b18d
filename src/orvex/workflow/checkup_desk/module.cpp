// orvex.workflow.checkup_desk: one model's diagnostics, run through the experiment and
// drawn by name.
#include <string>

#include "module.hpp"

PYBIND11_MODULE(checkup_desk, m) {
    namespace py = pybind11;
    orvex::glue::set_this_module(m);

    // The package two levels up: orvex.workflow.checkup_desk -> orvex.
    std::string name = py::str(m.attr("__name__"));
    std::string root = name.substr(0, name.rfind('.'));
    root = root.substr(0, root.rfind('.'));
    auto sibling = [&](const char* path) { return root + "." + path; };

    // Library and sibling names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_from(m, "IPython.display", {"display", "clear_output"});
    bind_module(m, "pd", "pandas");
    bind_from(m, sibling("dashboard.widgets").c_str(), {"OxWidget"});
    bind_from(m, "sklearn.base", {"is_regressor"});
    bind_from(m, sibling("diagnoser.resilience").c_str(), {"ResilienceGraph"});
    bind_from(m, sibling("diagnoser.reliability_evaluation").c_str(), {"ReliabilityGraph"});
    bind_from(m, sibling("diagnoser.robustness_evaluation").c_str(), {"RobustnessGraph"});
    bind_from(m, sibling("diagnoser.frailty_scan").c_str(), {"WeakspotGraph"});
    bind_from(m, sibling("diagnoser.gap_probe").c_str(), {"OverfitGraph"});
    bind_from(m, sibling("diagnoser.residual_analysis").c_str(), {"ResidualGraph"});
    bind_from(m, sibling("diagnoser.score_audit").c_str(), {"AccuracyGraph"});

    orvex::checkup_desk::register_checkup_desk(m);
}
