// Evenly spaced values as numpy spaces them: histogram edges and figure grids.
#pragma once

#include <cstddef>
#include <vector>

namespace orvex::core {

// numpy.linspace(start, stop, num) with the endpoint, bit for bit (float64).
std::vector<double> numpy_linspace(double start, double stop, std::size_t num);

}  // namespace orvex::core
