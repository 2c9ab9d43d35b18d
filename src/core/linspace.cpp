#include "orvex/core/linspace.hpp"

namespace orvex::core {

std::vector<double> numpy_linspace(double start, double stop, std::size_t num) {
    std::vector<double> y(num);
    if (num == 0) return y;
    const double delta = stop - start;
    const std::size_t div = num - 1;
    if (div == 0) {
        y[0] = 0.0 * delta + start;
        return y;
    }
    const double d = static_cast<double>(div);
    const double step = delta / d;
    // Two passes, as numpy does them: the product is rounded before start is added
    // (one fused multiply-add would round once and differ in the last bit).
    if (step == 0) {
        for (std::size_t i = 0; i < num; ++i) y[i] = static_cast<double>(i) / d;
        for (std::size_t i = 0; i < num; ++i) y[i] *= delta;
    } else {
        for (std::size_t i = 0; i < num; ++i) y[i] = static_cast<double>(i) * step;
    }
    for (std::size_t i = 0; i < num; ++i) y[i] += start;
    y[num - 1] = stop;
    return y;
}

}  // namespace orvex::core
