// orvex.workflow.explain_desk: one model's interpretations, fetched from the experiment and
// drawn by RavivedirGraph.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

PYBIND11_MODULE(explain_desk, m) {
    using namespace orvex::glue;
    set_this_module(m);

    // Library and sibling names, in the order the module binds them.
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_from_relative(m, ".plots", {"PlotHeatmap", "PlotEffect", "PlotHBar"});
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "IPython.display", {"display"});
    bind_module(m, "sns", "seaborn");
    bind_from(m, "matplotlib", {"gridspec"});
    bind_from(m, "statsmodels.nonparametric.smoothers_lowess", {"lowess"});
    bind_from(m, "sklearn.tree", {"plot_tree"});

    orvex::explain_desk::register_explain_desk(m);
    orvex::explain_desk::register_ravivedir_graph(m);
    orvex::glue::set_public_names(m);
}
