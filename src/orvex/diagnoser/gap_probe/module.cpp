// orvex.diagnoser.gap_probe: regions where a fitted model scores differently on
// test and training samples.
#include "module.hpp"

#include "glue/module.hpp"

PYBIND11_MODULE(gap_probe, m) {
    namespace py = pybind11;
    using namespace orvex::gap_probe;
    orvex::glue::set_this_module(m);

    // Library names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "scipy", "scipy");
    py::module_::import("scipy.stats");  // reached as scipy.stats at call time
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "copy", {"copy"});
    bind_module(m, "plt", "matplotlib.pylab");
    bind_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    bind_from(m, "IPython.display", {"display"});
    bind_from(m, "sklearn.neighbors", {"NearestNeighbors"});
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    bind_from(m, "sklearn.tree", {"DecisionTreeRegressor"});
    bind_from(m, "statsmodels.nonparametric.smoothers_lowess", {"lowess"});
    bind_module(m, "widgets", "ipywidgets");
    bind_module(m, "sns", "seaborn");

    // Classes, in creation order.
    register_base_detector(m);
    // HistogramDetector, then TreeDetector (both on the BaseDetector bound above).
    register_histogram_detector(m);
    register_tree_detector(m);
    // OverFit, UnderFit, OverFitComp and OverfitGraph, in this order.
    register_overfit_facades(m);
    register_overfit_comp(m);
    register_overfit_graph(m);
    register_dask_steps(m);
    // The class of the region tables fit returns: one for every module, made in orvex.tables.
    bind_from(m, "orvex.tables", {"RegionTable"});
    orvex::glue::set_public_names(m);
}
