// orvex.diagnoser.resilience: how a model holds up on its worst-predicted samples.
#include "module.hpp"

namespace orvex::resilience {

namespace {
// Borrowed: extension modules live as long as the interpreter.
PyObject* g_module = nullptr;
}

py::handle mod() { return g_module; }
void set_mod(py::handle m) { g_module = m.ptr(); }

}  // namespace orvex::resilience

PYBIND11_MODULE(resilience, m) {
    namespace py = pybind11;
    using namespace orvex::resilience;
    py::options options;
    options.disable_function_signatures();
    set_mod(m);

    // Library names, in the order the module binds them.
    m.attr("np") = py::module_::import("numpy");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    {
        py::module_ base = py::module_::import("sklearn.base");
        m.attr("is_classifier") = base.attr("is_classifier");
        m.attr("is_regressor") = base.attr("is_regressor");
    }
    {
        py::module_ metrics = py::module_::import("sklearn.metrics");
        m.attr("mean_squared_error") = metrics.attr("mean_squared_error");
        m.attr("roc_auc_score") = metrics.attr("roc_auc_score");
    }
    m.attr("pd") = py::module_::import("pandas");
    m.attr("sns") = py::module_::import("seaborn");
    {
        // The sibling module of this package.
        std::string name = py::str(m.attr("__name__"));
        std::string package = name.substr(0, name.rfind('.'));
        m.attr("calculate_psi") = py::module_::import((package + ".utils").c_str()).attr("calculate_psi");
    }

    // Classes, in creation order.
    register_resilience_single(m);
    register_resilience(m);
    register_resilience_comp(m);
    register_resilience_graph(m);
}
