#include "orvex/core/relu_patterns.hpp"

#include <stdexcept>
#include <unordered_map>

namespace orvex::core {

namespace {

struct PatternHash {
    size_t operator()(const std::vector<uint64_t>& v) const {
        uint64_t h = 1469598103934665603ull;
        for (uint64_t w : v) h = (h ^ w) * 1099511628211ull ^ (w >> 29);
        return static_cast<size_t>(h);
    }
};

}  // namespace

ActivationGroups group_by_activation(std::span<const double> x, size_t n, size_t p,
                                     const std::vector<DenseLayer>& layers) {
    if (layers.empty()) throw std::invalid_argument("a network needs at least one layer");
    if (x.size() != n * p) throw std::invalid_argument("x must hold n x p values");
    size_t width = p, hidden = 0;
    for (size_t l = 0; l < layers.size(); ++l) {
        const auto& L = layers[l];
        if (L.inputs != width || L.weights.size() != L.inputs * L.outputs || L.bias.size() != L.outputs)
            throw std::invalid_argument("layer " + std::to_string(l) + " does not fit its input");
        width = L.outputs;
        if (l + 1 < layers.size()) hidden += L.outputs;
    }
    if (width == 0) throw std::invalid_argument("the last layer needs an output unit");
    const size_t words = (hidden + 63) / 64;
    ActivationGroups out;
    out.group.resize(n);
    out.raw.resize(n);
    std::unordered_map<std::vector<uint64_t>, int64_t, PatternHash> seen;
    std::vector<uint64_t> pattern(words);
    std::vector<double> a, b;
    std::vector<std::vector<uint64_t>> patterns;
    for (size_t i = 0; i < n; ++i) {
        a.assign(x.begin() + i * p, x.begin() + (i + 1) * p);
        std::fill(pattern.begin(), pattern.end(), 0);
        size_t bit = 0;
        for (size_t l = 0; l < layers.size(); ++l) {
            const auto& L = layers[l];
            b.assign(L.bias.begin(), L.bias.end());
            for (size_t k = 0; k < L.inputs; ++k) {
                const double v = a[k];
                if (v == 0.0) continue;
                const double* w = L.weights.data() + k * L.outputs;
                for (size_t j = 0; j < L.outputs; ++j) b[j] += v * w[j];
            }
            if (l + 1 < layers.size())
                for (size_t j = 0; j < L.outputs; ++j, ++bit) {
                    if (b[j] > 0) pattern[bit / 64] |= 1ull << (bit % 64);
                    else b[j] = 0.0;
                }
            a.swap(b);
        }
        out.raw[i] = a[0];
        auto [it, fresh] = seen.try_emplace(pattern, static_cast<int64_t>(out.first_sample.size()));
        if (fresh) {
            out.first_sample.push_back(static_cast<int64_t>(i));
            patterns.push_back(pattern);
        }
        out.group[i] = it->second;
    }
    // The affine map of each pattern, by a backward pass: u is the derivative of the
    // output by a layer's pre-activations (zero where a unit is off).
    const size_t g = patterns.size();
    out.weights.assign(g * p, 0.0);
    out.bias.assign(g, 0.0);
    std::vector<size_t> first_bit(layers.size(), 0);
    for (size_t l = 1; l < layers.size(); ++l) first_bit[l] = first_bit[l - 1] + layers[l - 1].outputs;
    std::vector<double> u, v;
    for (size_t q = 0; q < g; ++q) {
        const auto& L = layers.back();
        u.assign(L.outputs, 0.0);
        u[0] = 1.0;
        double bias = L.bias[0];
        for (size_t l = layers.size(); l-- > 0;) {
            const auto& layer = layers[l];
            v.assign(layer.inputs, 0.0);
            for (size_t k = 0; k < layer.inputs; ++k) {
                const double* w = layer.weights.data() + k * layer.outputs;
                double s = 0;
                for (size_t j = 0; j < layer.outputs; ++j) s += w[j] * u[j];
                v[k] = s;
            }
            if (l == 0) break;
            const auto& below = layers[l - 1];
            for (size_t k = 0; k < below.outputs; ++k) {
                const size_t bit = first_bit[l - 1] + k;
                if (!(patterns[q][bit / 64] >> (bit % 64) & 1ull)) v[k] = 0.0;
                bias += below.bias[k] * v[k];
            }
            u.swap(v);
        }
        for (size_t r = 0; r < p; ++r) out.weights[q * p + r] = v[r];
        out.bias[q] = bias;
    }
    return out;
}

}  // namespace orvex::core
