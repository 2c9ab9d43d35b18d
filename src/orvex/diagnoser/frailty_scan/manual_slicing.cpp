#include "module.hpp"
namespace orvex::frailty_scan {
void register_manual_slicing(py::module_&) {}
}
