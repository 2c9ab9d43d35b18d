// The weak-spot figure of a handed-over record: the slicer's own weak-region figure,
// read from the record's keys instead of the slicer's attributes.
#include "module.hpp"

namespace orvex::frailty_scan {

py::object draw_weakspot_record(py::object record, py::object figsize, py::object grid, py::object plot_response) {
    return draw_weak_region_figure(FigureSource::keys(std::move(record)), std::move(figsize), std::move(grid),
                                   std::move(plot_response));
}

}  // namespace orvex::frailty_scan
