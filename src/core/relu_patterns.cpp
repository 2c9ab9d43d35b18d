#include "orvex/core/relu_patterns.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "orvex/core/clones.hpp"
#include "orvex/core/parallel.hpp"

namespace orvex::core {

namespace {

constexpr size_t kChunk = 2048;  // rows (or groups) a thread takes at a time

uint64_t pattern_hash(const uint64_t* w, size_t words) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < words; ++k) h = (h ^ w[k]) * 1099511628211ull ^ (w[k] >> 29);
    return h ^ (h >> 31);
}

struct Net {
    std::span<const double> x;
    size_t p, widest, words;
    const std::vector<DenseLayer>& layers;
};

// The two passes' loops are also built for AVX2 where the processor has it (without FMA,
// so every sum rounds as on any x86-64 and the results do not depend on the machine).

// Rows [begin, end): each one's pattern (one bit per hidden unit, set when the unit is on),
// its hash and the network's output.
ORVEX_CLONES("avx2", "default")
void forward_rows(const Net& net, size_t begin, size_t end, std::vector<uint64_t>& pattern,
                  std::vector<uint64_t>& hash, std::vector<double>& raw) {
    const size_t p = net.p, words = net.words;
    const auto& layers = net.layers;
    std::vector<double> a(net.widest), b(net.widest);
    for (size_t i = begin; i < end; ++i) {
        std::copy(net.x.begin() + static_cast<std::ptrdiff_t>(i * p), net.x.begin() + static_cast<std::ptrdiff_t>((i + 1) * p),
                  a.begin());
        uint64_t* pat = pattern.data() + i * words;
        size_t bit = 0;
        for (size_t l = 0; l < layers.size(); ++l) {
            const auto& L = layers[l];
            std::copy(L.bias.begin(), L.bias.end(), b.begin());
            for (size_t k = 0; k < L.inputs; ++k) {
                const double v = a[k];
                if (v == 0.0) continue;
                const double* w = L.weights.data() + k * L.outputs;
                for (size_t j = 0; j < L.outputs; ++j) b[j] += v * w[j];
            }
            if (l + 1 < layers.size())
                for (size_t j = 0; j < L.outputs; ++j, ++bit) {
                    if (b[j] > 0) pat[bit / 64] |= 1ull << (bit % 64);
                    else b[j] = 0.0;
                }
            a.swap(b);
        }
        raw[i] = a[0];
        hash[i] = pattern_hash(pat, words);
    }
}

// Groups [begin, end): the affine map of each one's pattern, by a backward pass: u is the
// derivative of the output by a layer's pre-activations (zero where a unit is off).
ORVEX_CLONES("avx2", "default")
void backward_groups(const Net& net, const std::vector<std::vector<double>>& transposed,
                     const std::vector<size_t>& first_bit, const std::vector<uint64_t>& pattern,
                     const std::vector<int64_t>& first_sample, size_t begin, size_t end,
                     std::vector<double>& weights, std::vector<double>& biases) {
    const size_t p = net.p, words = net.words;
    const auto& layers = net.layers;
    std::vector<double> u(net.widest), v(net.widest);
    for (size_t q = begin; q < end; ++q) {
        const uint64_t* pat = pattern.data() + static_cast<size_t>(first_sample[q]) * words;
        const auto& L = layers.back();
        std::fill(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(L.outputs), 0.0);
        u[0] = 1.0;
        double bias = L.bias[0];
        for (size_t l = layers.size(); l-- > 0;) {
            const auto& layer = layers[l];
            std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(layer.inputs), 0.0);
            for (size_t j = 0; j < layer.outputs; ++j) {
                const double d = u[j];
                if (d == 0.0) continue;
                const double* w = transposed[l].data() + j * layer.inputs;
                for (size_t k = 0; k < layer.inputs; ++k) v[k] += w[k] * d;
            }
            if (l == 0) break;
            const auto& below = layers[l - 1];
            for (size_t k = 0; k < below.outputs; ++k) {
                const size_t bit = first_bit[l - 1] + k;
                if (!(pat[bit / 64] >> (bit % 64) & 1ull)) v[k] = 0.0;
                bias += below.bias[k] * v[k];
            }
            u.swap(v);
        }
        std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(p), weights.begin() + static_cast<std::ptrdiff_t>(q * p));
        biases[q] = bias;
    }
}

}  // namespace

ActivationGroups group_by_activation(std::span<const double> x, size_t n, size_t p,
                                     const std::vector<DenseLayer>& layers) {
    if (layers.empty()) throw std::invalid_argument("a network needs at least one layer");
    if (x.size() != n * p) throw std::invalid_argument("x must hold n x p values");
    size_t width = p, hidden = 0, widest = p;
    for (size_t l = 0; l < layers.size(); ++l) {
        const auto& L = layers[l];
        if (L.inputs != width || L.weights.size() != L.inputs * L.outputs || L.bias.size() != L.outputs)
            throw std::invalid_argument("layer " + std::to_string(l) + " does not fit its input");
        width = L.outputs;
        widest = std::max(widest, width);
        if (l + 1 < layers.size()) hidden += L.outputs;
    }
    if (width == 0) throw std::invalid_argument("the last layer needs an output unit");
    const size_t words = std::max<size_t>(1, (hidden + 63) / 64);
    ActivationGroups out;
    out.group.resize(n);
    out.raw.resize(n);

    // Forward pass, rows in parallel.
    std::vector<uint64_t> pattern(n * words, 0);
    std::vector<uint64_t> hash(n);
    const Net net{x, p, widest, words, layers};
    for_chunks(n, kChunk, [&](size_t begin, size_t end) { forward_rows(net, begin, end, pattern, hash, out.raw); });

    // Groups numbered by first appearance: one pass in row order over an open-addressing
    // table of group numbers.
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    std::vector<int64_t> table(slots, -1);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t* pat = pattern.data() + i * words;
        for (size_t s = hash[i] & (slots - 1);; s = (s + 1) & (slots - 1)) {
            const int64_t q = table[s];
            if (q < 0) {
                table[s] = static_cast<int64_t>(out.first_sample.size());
                out.group[i] = table[s];
                out.first_sample.push_back(static_cast<int64_t>(i));
                break;
            }
            const auto f = static_cast<size_t>(out.first_sample[static_cast<size_t>(q)]);
            if (hash[f] == hash[i] && std::equal(pat, pat + words, pattern.data() + f * words)) {
                out.group[i] = q;
                break;
            }
        }
    }

    // The affine map of each pattern, groups in parallel.
    const size_t g = out.first_sample.size();
    out.weights.assign(g * p, 0.0);
    out.bias.assign(g, 0.0);
    std::vector<size_t> first_bit(layers.size(), 0);
    for (size_t l = 1; l < layers.size(); ++l) first_bit[l] = first_bit[l - 1] + layers[l - 1].outputs;
    // Each layer's weights transposed (outputs x inputs): the backward pass then adds one
    // contiguous row per unit that is on, in the unit order of a plain dot product.
    std::vector<std::vector<double>> transposed(layers.size());
    for (size_t l = 0; l < layers.size(); ++l) {
        const auto& L = layers[l];
        transposed[l].resize(L.inputs * L.outputs);
        for (size_t k = 0; k < L.inputs; ++k)
            for (size_t j = 0; j < L.outputs; ++j) transposed[l][j * L.inputs + k] = L.weights[k * L.outputs + j];
    }
    for_chunks(g, kChunk, [&](size_t begin, size_t end) {
        backward_groups(net, transposed, first_bit, pattern, out.first_sample, begin, end, out.weights, out.bias);
    });
    return out;
}

}  // namespace orvex::core
