// orvex.diagnoser.frailty_scan: weak regions of a fitted model.
#include "module.hpp"

#include "glue/module.hpp"

PYBIND11_MODULE(frailty_scan, m) {
    namespace py = pybind11;
    using namespace orvex::frailty_scan;
    orvex::glue::set_this_module(m);

    // Library names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "scipy", "scipy");
    py::module_::import("scipy.stats");  // reached as scipy.stats / scipy.optimize at call time
    py::module_::import("scipy.optimize");
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "copy", {"copy"});
    bind_module(m, "plt", "matplotlib.pylab");
    bind_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    bind_from(m, "IPython.display", {"display"});
    bind_from(m, "sklearn.neighbors", {"KernelDensity"});
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    bind_from(m, "sklearn.tree", {"DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree"});
    bind_from(m, "xgboost", {"XGBRegressor", "XGBClassifier"});
    bind_from(m, "statsmodels.nonparametric.smoothers_lowess", {"lowess"});
    bind_module(m, "widgets", "ipywidgets");
    bind_module(m, "sns", "seaborn");

    // Classes, in creation order.
    register_base_slicing(m);
    register_histogram_slicing(m);
    register_hdr_slicing(m);
    register_tree_slicing(m);
    register_ensemble_tree_slicing(m);
    register_manual_slicing(m);
    register_weakspot(m);  // WeakSpot, WeakspotGraph
    register_slicing_passes(m);  // what the workers run on a Dask table's partitions
    // The class of the region tables fit returns: one for every module, made in orvex.tables.
    bind_from(m, "orvex.tables", {"RegionTable"});
    orvex::glue::set_public_names(m);
}
