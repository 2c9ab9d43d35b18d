// Local linear models of a ReLU network: samples grouped by their activation pattern,
// and the exact affine map the network is on each group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// One dense layer: out = in * weights + bias, weights row-major (inputs x outputs).
struct DenseLayer {
    std::span<const double> weights;
    std::span<const double> bias;
    size_t inputs = 0, outputs = 0;
};

struct ActivationGroups {
    std::vector<int64_t> group;          // group of each sample, numbered by first appearance
    std::vector<int64_t> first_sample;   // per group, its first sample
    std::vector<double> weights;         // per group, p local weights (row-major groups x p)
    std::vector<double> bias;            // per group, the local bias
    std::vector<double> raw;             // per sample, the network's output (first output unit)
};

// Hidden layers use ReLU; the last layer is linear. x is row-major n x p. Throws
// std::invalid_argument when the layers do not chain.
ActivationGroups group_by_activation(std::span<const double> x, size_t n, size_t p,
                                     const std::vector<DenseLayer>& layers);

}  // namespace orvex::core
