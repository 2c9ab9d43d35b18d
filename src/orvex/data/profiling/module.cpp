// orvex.data.profiling: data profiles and the data plots.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "describer.hpp"
#include "module.hpp"

PYBIND11_MODULE(profiling, m) {
    using namespace orvex::profiling;
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    orvex::glue::set_this_module(m);

    // Library names, in the order the module binds them.
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_module(m, "copy", "copy");
    // Relative to this module's package: orvex.data.utils.
    orvex::glue::bind_from_relative(m, ".utils", {"auto_type_classification"});
    bind_from(m, "scipy.stats", {"gaussian_kde"});
    bind_module(m, "plt", "matplotlib.pyplot");
    bind_module(m, "sns", "seaborn");
    bind_module(m, "random", "random");
    bind_module(m, "nx", "networkx");
    bind_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    bind_from(m, "IPython.display", {"display"});
    bind_from(m, "sklearn.preprocessing", {"OrdinalEncoder"});
    bind_module(m, "widgets", "ipywidgets");

    // Classes, in creation order.
    register_data_describer(m);
    register_his_density_plot(m);
    register_dispatchers(m);
    register_correlation_graph(m);
    register_leaf_plots(m);
    register_heatmap(m);
    register_dask_profile_steps(m);
    describing::register_many_value_functions(m);
    orvex::glue::set_public_names(m);
}
