/*
 * Runs random samples through a small random ReLU network and checks that the group each sample
 * lands in carries weights and a bias that give back the raw output. A second test feeds layer
 * lists whose shapes cannot be chained.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "orvex/core/relu_patterns.hpp"

using namespace orvex::core;

TEST(ReluPatterns, LocalMapsReproduceTheOutput) {
    std::mt19937_64 g(7);
    std::normal_distribution<double> nd;
    const size_t n = 2000, p = 3;
    std::vector<double> x(n * p), w0(p * 5), b0(5), w1(5 * 4), b1(4), w2(4), b2(1);
    for (auto* v : {&x, &w0, &b0, &w1, &b1, &w2, &b2})
        for (double& e : *v) e = nd(g);
    std::vector<DenseLayer> layers{{w0, b0, p, 5}, {w1, b1, 5, 4}, {w2, b2, 4, 1}};
    ActivationGroups r = group_by_activation(x, n, p, layers);
    ASSERT_EQ(r.group.size(), n);
    EXPECT_GT(r.first_sample.size(), 1u);
    for (size_t i = 0; i < n; ++i) {
        const int64_t q = r.group[i];
        // Within one activation group the network is affine, so the bias plus a dot product over
        // the p inputs is enough. Rounding differs from the layered pass, hence the tolerance.
        double f = r.bias[q];
        for (size_t k = 0; k < p; ++k) f += r.weights[q * p + k] * x[i * p + k];
        EXPECT_NEAR(f, r.raw[i], 1e-9 * (1 + std::abs(r.raw[i])));
    }
    for (size_t q = 0; q < r.first_sample.size(); ++q) EXPECT_EQ(r.group[r.first_sample[q]], static_cast<int64_t>(q));
}

TEST(ReluPatterns, RefusesLayersThatDoNotChain) {
    // Four weights and two biases fit a 2 by 2 layer, so the first case fails only on 2 inputs
    // against 3 features.
    std::vector<double> x(6), w(4), b(2);
    EXPECT_THROW(group_by_activation(x, 2, 3, {{w, b, 2, 2}}), std::invalid_argument);
    EXPECT_THROW(group_by_activation(x, 2, 3, {}), std::invalid_argument);
    std::vector<double> none;
    EXPECT_THROW(group_by_activation(x, 2, 3, {{none, none, 3, 0}}), std::invalid_argument);
}
