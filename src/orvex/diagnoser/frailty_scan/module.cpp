// orvex.diagnoser.frailty_scan: weak regions of a fitted model.
#include "module.hpp"

namespace orvex::frailty_scan {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}

py::handle mod() { return g_module; }
void set_mod(py::handle m) { g_module = m.ptr(); }

}  // namespace orvex::frailty_scan

PYBIND11_MODULE(frailty_scan, m) {
    namespace py = pybind11;
    using namespace orvex::frailty_scan;
    py::options options;
    options.disable_function_signatures();
    set_mod(m);

    // Library names, in the order the module binds them.
    m.attr("scipy") = py::module_::import("scipy");
    py::module_::import("scipy.stats");  // reached as scipy.stats / scipy.optimize at call time
    py::module_::import("scipy.optimize");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("copy") = py::module_::import("copy").attr("copy");
    m.attr("plt") = py::module_::import("matplotlib.pylab");
    m.attr("LinearSegmentedColormap") = py::module_::import("matplotlib.colors").attr("LinearSegmentedColormap");
    m.attr("display") = py::module_::import("IPython.display").attr("display");
    m.attr("KernelDensity") = py::module_::import("sklearn.neighbors").attr("KernelDensity");
    {
        py::module_ base = py::module_::import("sklearn.base");
        m.attr("is_regressor") = base.attr("is_regressor");
        m.attr("is_classifier") = base.attr("is_classifier");
    }
    {
        py::module_ tree = py::module_::import("sklearn.tree");
        m.attr("DecisionTreeRegressor") = tree.attr("DecisionTreeRegressor");
        m.attr("DecisionTreeClassifier") = tree.attr("DecisionTreeClassifier");
        m.attr("plot_tree") = tree.attr("plot_tree");
    }
    {
        py::module_ xgb = py::module_::import("xgboost");
        m.attr("XGBRegressor") = xgb.attr("XGBRegressor");
        m.attr("XGBClassifier") = xgb.attr("XGBClassifier");
    }
    m.attr("lowess") = py::module_::import("statsmodels.nonparametric.smoothers_lowess").attr("lowess");
    m.attr("widgets") = py::module_::import("ipywidgets");
    m.attr("sns") = py::module_::import("seaborn");

    // Classes, in creation order.
    register_base_slicing(m);
    register_histogram_slicing(m);
    register_hdr_slicing(m);
    register_tree_slicing(m);
    register_ensemble_tree_slicing(m);
    register_manual_slicing(m);
    register_weakspot(m);  // WeakSpot, WeakspotGraph
}
