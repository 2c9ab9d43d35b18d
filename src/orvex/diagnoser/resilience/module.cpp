// orvex.diagnoser.resilience: how a model holds up on its worst-predicted samples.
#include "module.hpp"

#include "glue/imports.hpp"
#include "glue/module.hpp"

PYBIND11_MODULE(resilience, m) {
    namespace py = pybind11;
    using namespace orvex::resilience;
    orvex::glue::set_this_module(m);

    // Library names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "np", "numpy");
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_from(m, "sklearn.base", {"is_classifier", "is_regressor"});
    bind_from(m, "sklearn.metrics", {"mean_squared_error", "roc_auc_score", "accuracy_score"});
    bind_module(m, "pd", "pandas");
    bind_module(m, "sns", "seaborn");
    orvex::glue::bind_from_relative(m, ".utils", {"calculate_psi"});

    // Classes, in creation order.
    register_resilience_single(m);
    register_resilience(m);
    register_resilience_comp(m);
    register_resilience_graph(m);
    register_dask_steps(m);  // what the workers run on a Dask table's partitions
    orvex::glue::set_public_names(m);
}
