// Gaussian kernel density of a one-dimensional sample, evaluated exactly:
//   f(t) = 1 / (n h sqrt(2 pi)) * sum_i exp(-(t - x_i)^2 / (2 h^2))
// (the density of scikit-learn's KernelDensity with a Gaussian kernel).
//
// The sum runs over fixed blocks of the sample in a fixed order, so a point's
// density is the same bits whether it is evaluated alone or among many points and
// whatever the number of threads. Work is spread over the machine's cores.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvex::core {

class GaussianKde {
public:
    // The sample is copied. bandwidth must be positive and finite, the sample
    // non-empty and finite (std::invalid_argument otherwise).
    GaussianKde(std::span<const double> sample, double bandwidth);

    double bandwidth() const { return h_; }
    std::size_t size() const { return u_.size(); }

    // Threads a large evaluation may use; 0 (the default) means the machine's cores.
    // The densities are the same bits whatever the number.
    void set_threads(unsigned threads) { threads_ = threads; }

    // Density at one point.
    double operator()(double t) const;
    // Density at each point; out must have points.size() entries.
    void evaluate(std::span<const double> points, std::span<double> out) const;
    std::vector<double> evaluate(std::span<const double> points) const;

private:
    double block(double u, std::size_t b) const;

    double h_;
    unsigned threads_ = 0;
    double scale_;  // 1 / (h sqrt 2): a term is exp(-(t scale - x scale)^2)
    double norm_;   // 1 / (n h sqrt(2 pi))
    std::vector<double> u_;  // the sample times scale_
    std::vector<double> block_lo_, block_hi_;  // extremes of u_ per summation block
};

}  // namespace orvex::core
