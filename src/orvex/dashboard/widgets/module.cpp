// orvex.dashboard.widgets: the HTML pieces every board places (spacers, divider,
// notification, tables).
#include "glue/module.hpp"
#include "module.hpp"

PYBIND11_MODULE(widgets, m) {
    using namespace orvex::widgets;
    orvex::glue::set_this_module(m);

    orvex::glue::bind_module(m, "widgets", "ipywidgets");
    orvex::glue::bind_module(m, "pd", "pandas");
    orvex::glue::bind_from(m, "IPython.display", {"display"});

    register_configure_button(m);
    register_ox_widget(m);
    orvex::glue::set_public_names(m);
}
