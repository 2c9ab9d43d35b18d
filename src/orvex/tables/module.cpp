// orvex.tables: the package's own table classes. Made once, here, so that the slicers' and the
// detectors' tables are one class: one isinstance, one pickled name, one way to show them.
#include "module.hpp"

#include "glue/module.hpp"

PYBIND11_MODULE(tables, m) {
    orvex::glue::set_this_module(m);
    orvex::glue::bind_module(m, "pd", "pandas");
    orvex::tables::register_region_table(m);
    orvex::glue::set_public_names(m);
}
