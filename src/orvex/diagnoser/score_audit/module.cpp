// orvex.diagnoser.score_audit: train and test scores of fitted models.
#include "module.hpp"

namespace orvex::score_audit {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}

py::handle mod() { return g_module; }
void set_mod(py::handle m) { g_module = m.ptr(); }

}  // namespace orvex::score_audit

PYBIND11_MODULE(score_audit, m) {
    namespace py = pybind11;
    using namespace orvex::score_audit;
    py::options options;
    options.disable_function_signatures();
    set_mod(m);

    // Library names, in the order the module binds them.
    m.attr("np") = py::module_::import("numpy");
    m.attr("plt") = py::module_::import("matplotlib.pylab");
    {
        py::module_ metrics = py::module_::import("sklearn.metrics");
        for (const char* name : {"mean_squared_error", "mean_absolute_error", "r2_score", "roc_auc_score",
                                 "precision_recall_curve", "roc_curve", "confusion_matrix", "accuracy_score",
                                 "precision_score", "recall_score", "f1_score"})
            m.attr(name) = metrics.attr(name);
    }
    m.attr("pd") = py::module_::import("pandas");
    m.attr("sns") = py::module_::import("seaborn");
    m.attr("display") = py::module_::import("IPython.display").attr("display");
    {
        py::module_ base = py::module_::import("sklearn.base");
        m.attr("is_regressor") = base.attr("is_regressor");
        m.attr("is_classifier") = base.attr("is_classifier");
    }
    m.attr("Line2D") = py::module_::import("matplotlib.lines").attr("Line2D");

    // Classes, in creation order.
    register_performance(m);
    register_performance_comp(m);
    register_accuracy_graph(m);
}
