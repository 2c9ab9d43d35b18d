#include "module.hpp"
namespace orvex::frailty_scan {
void register_histogram_slicing(py::module_&) {}
}
