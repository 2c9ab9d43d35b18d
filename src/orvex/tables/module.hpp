// orvex.tables: the package's own table classes.
#pragma once

#include <pybind11/pybind11.h>

namespace orvex::tables {

namespace py = pybind11;

// RegionTable, the DataFrame class of every region table.
void register_region_table(py::module_& m);

}  // namespace orvex::tables
