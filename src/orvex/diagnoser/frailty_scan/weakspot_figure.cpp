// The weak-spot figure of a handed-over record.
#include "module.hpp"

namespace orvex::frailty_scan {

py::object draw_weakspot_record(py::object, py::object, py::object, py::object) {
    throw py::value_error("not built yet");
}

}  // namespace orvex::frailty_scan
