// orvex.diagnoser.reliability_evaluation: how far a model's single predictions can be
// trusted. Classifiers: Brier loss before and after isotonic calibration, calibration
// curve, accuracy per confidence bin. Regressors: split-conformal intervals whose
// local widths come from a tree fitted to the absolute training residuals.
#include "glue/module.hpp"
#include "module.hpp"

#include "glue/imports.hpp"

PYBIND11_MODULE(reliability_evaluation, m) {
    namespace py = pybind11;
    orvex::glue::set_this_module(m);
    orvex::glue::bind_module(m, "np", "numpy");
    orvex::glue::bind_module(m, "plt", "matplotlib.pyplot");
    orvex::glue::bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    orvex::glue::bind_from(m, "sklearn.isotonic", {"IsotonicRegression"});
    orvex::glue::bind_from(m, "sklearn.ensemble", {"HistGradientBoostingRegressor"});
    orvex::glue::bind_from(m, "sklearn.tree", {"DecisionTreeRegressor"});
    orvex::glue::bind_from(m, "threadpoolctl", {"threadpool_limits"});
    orvex::glue::bind_from_relative(m, ".utils", {"calculate_psi"});
    orvex::reliability::register_reliability(m);
    orvex::reliability::register_reliability_graph(m);
    orvex::reliability::register_dask_steps(m);
    orvex::glue::set_public_names(m);
}
