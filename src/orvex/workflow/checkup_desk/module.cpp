// orvex.workflow.checkup_desk: one model's diagnostics, run through the experiment and
// drawn by name.
#include "glue/module.hpp"
#include "module.hpp"

#include "glue/imports.hpp"

// Sets up the Python module: it records the module for the glue layer, binds the library names and
// sibling graph classes the views work with, registers CheckupDesk and finally sets the public
// names. The views fetch these names through G, as in G("ResilienceGraph"), so a name has to be
// bound here before a view can draw with it.
PYBIND11_MODULE(checkup_desk, m) {
    namespace py = pybind11;
    orvex::glue::set_this_module(m);

    // Library and sibling names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_from(m, "IPython.display", {"display", "clear_output"});
    // Bound under the short name pd, which read_first and accuracy_result ask for.
    bind_module(m, "pd", "pandas");
    orvex::glue::bind_from_relative(m, "..dashboard.widgets", {"OxWidget"});
    bind_from(m, "sklearn.base", {"is_regressor"});
    orvex::glue::bind_from_relative(m, "..diagnoser.resilience", {"ResilienceGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.reliability_evaluation", {"ReliabilityGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.robustness_evaluation", {"RobustnessGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.frailty_scan", {"WeakspotGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.gap_probe", {"OverfitGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.residual_analysis", {"ResidualGraph"});
    orvex::glue::bind_from_relative(m, "..diagnoser.score_audit", {"AccuracyGraph"});

    orvex::checkup_desk::register_checkup_desk(m);
    orvex::glue::set_public_names(m);
}
