// orvex.dashboard.estimator_board: the model training and tuning boards.
#include "glue/module.hpp"
#include "glue/imports.hpp"
#include "module.hpp"

PYBIND11_MODULE(estimator_board, m) {
    using namespace orvex::glue;
    set_this_module(m);

    // The names bound here are the ones the boards ask `G` for, such as "OxWidget".
    bind_module(m, "widgets", "ipywidgets");
    bind_from(m, "IPython.display", {"display", "clear_output", "HTML"});
    bind_from_relative(m, ".widgets", {"OxWidget"});
    bind_from_relative(m, ".util", {"expand_colab_cell_height"});
    bind_module(m, "json", "json");

    // The training board fetches `ModelParameterPanel` by name when it builds its forms, so the
    // class must be registered by then.
    orvex::estimator_board::register_parameter_panel(m);
    orvex::estimator_board::register_tuning_panel(m);
    orvex::estimator_board::register_training_panel(m);
    orvex::glue::set_public_names(m);
}
