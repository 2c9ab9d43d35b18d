// orvex.diagnoser.gap_probe: regions where a fitted model scores differently on
// test and training samples.
#include "module.hpp"

namespace orvex::gap_probe {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}

py::handle mod() { return g_module; }
void set_mod(py::handle m) { g_module = m.ptr(); }

}  // namespace orvex::gap_probe

PYBIND11_MODULE(gap_probe, m) {
    namespace py = pybind11;
    using namespace orvex::gap_probe;
    py::options options;
    options.disable_function_signatures();
    set_mod(m);

    // Library names, in the order the module binds them.
    m.attr("scipy") = py::module_::import("scipy");
    py::module_::import("scipy.stats");  // reached as scipy.stats at call time
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("copy") = py::module_::import("copy").attr("copy");
    m.attr("plt") = py::module_::import("matplotlib.pylab");
    m.attr("LinearSegmentedColormap") = py::module_::import("matplotlib.colors").attr("LinearSegmentedColormap");
    m.attr("display") = py::module_::import("IPython.display").attr("display");
    m.attr("NearestNeighbors") = py::module_::import("sklearn.neighbors").attr("NearestNeighbors");
    {
        py::module_ base = py::module_::import("sklearn.base");
        m.attr("is_regressor") = base.attr("is_regressor");
        m.attr("is_classifier") = base.attr("is_classifier");
    }
    m.attr("DecisionTreeRegressor") = py::module_::import("sklearn.tree").attr("DecisionTreeRegressor");
    m.attr("lowess") = py::module_::import("statsmodels.nonparametric.smoothers_lowess").attr("lowess");
    m.attr("widgets") = py::module_::import("ipywidgets");
    m.attr("sns") = py::module_::import("seaborn");

    // Classes, in creation order.
    register_base_detector(m);
    // HistogramDetector, then TreeDetector (both on the BaseDetector bound above).
    register_histogram_detector(m);
    register_tree_detector(m);
    // OverFit, UnderFit, OverFitComp and OverfitGraph, in this order.
    register_overfit_facades(m);
    register_overfit_comp(m);
    register_overfit_graph(m);
}
