// Additive models: one shape function per feature on quantile bins, plus optional
// pair terms on 2-D bins, fitted by cyclic boosting: each round moves every term by a
// small tree on its bins (a split for a feature, up to four leaves for a pair).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orvex::core {

enum class AdditiveLoss { Squared, Logistic };

// Cut points splitting a column into at most max_bins bins of about equal counts; a
// value v falls in bin upper_bound(cuts, v). A constant column gets no cut (one bin).
std::vector<double> quantile_cuts(std::span<const double> column, int max_bins);

// Bin code of each value under the cuts.
std::vector<uint16_t> bin_codes(std::span<const double> column, std::span<const double> cuts);

// How a main effect moves in one boosting step: a small tree on its bins (piecewise
// constant steps), or a penalised cubic spline over its bins (smooth steps).
enum class AdditiveShape { Steps, Smooth };

struct AdditiveOptions {
    AdditiveLoss loss = AdditiveLoss::Squared;
    AdditiveShape shape = AdditiveShape::Steps;
    int max_bins = 256;
    int max_pair_bins = 32;
    int rounds = 300;           // most boosting rounds of the main effects
    int pair_rounds = 300;      // most boosting rounds of the pair terms
    double learning_rate = 0.05;
    double reg_lambda = 1.0;    // added to each leaf's Hessian sum
    int min_samples_leaf = 4;   // rows each side of a split must hold
    int max_leaves = 3;         // leaves of a main effect's tree step
    int max_pair_leaves = 16;   // leaves of a pair term's tree step
    int spline_segments = 12;   // segments of a smooth main effect's spline (at most its bins less 3)
    // First rounds of main effects that cut at random, not at the best cut: the best cut of a
    // round follows its noise, random ones average it out.
    int smoothing_rounds = 200;
    int pair_smoothing_rounds = 0;
    // Step size of the pair terms (0: learning_rate); with many pairs, at most a share of a
    // fixed sum each, as they step together.
    double pair_learning_rate = 0;
    int n_pairs = 0;            // most pairs kept, the strongest whose gain stands out of noise (0: none)
    std::vector<int> monotone;  // per feature: +1 increasing, -1 decreasing, 0 free (may be empty)
    // Early stopping: each of `bags` fits holds out validation_share of the rows (its own
    // draw from seed) and keeps the round of least validation loss, stopping after
    // `patience` rounds without a gain; the model is the mean of the bags. Data too small
    // to hold rows out is fitted whole, for all rounds.
    int bags = 4;
    double validation_share = 0.15;
    int patience = 50;
    double tolerance = 1e-5;    // relative loss drop a round needs to count as a gain
    uint64_t seed = 0;
    int threads = 0;            // bags fitted at once (0: one per core)
};

struct PairTerm {
    int first = 0, second = 0;          // feature positions, first < second
    std::vector<double> cuts1, cuts2;   // pair bins of each feature
    std::vector<double> values;         // (cuts1.size()+1) x (cuts2.size()+1), row-major
};

struct AdditiveModel {
    double intercept = 0.0;
    std::vector<std::vector<double>> cuts;    // per feature
    std::vector<std::vector<double>> shapes;  // per feature, one value per bin, weighted mean 0 on the fit rows
    std::vector<std::vector<double>> bin_weights;  // per feature, the fit rows per bin
    std::vector<PairTerm> pairs;
};

// Fits on columns (each of y's length, no NaN). For the logistic loss y holds 0/1 and
// the model is on the log-odds scale. Throws std::invalid_argument on bad shapes.
AdditiveModel fit_additive(const std::vector<std::span<const double>>& columns, std::span<const double> y,
                           const AdditiveOptions& options);

// Contribution of each term to each row: out is n x (features + pairs), row-major.
// The raw prediction of a row is intercept + the sum of its row.
void additive_terms(const AdditiveModel& model, const std::vector<std::span<const double>>& columns,
                    std::span<double> out);
// The same on x row-major (n x features), each row binned once per feature; with
// `terms` empty only the raw predictions (n values) are written to `raw`, else both.
void additive_predict(const AdditiveModel& model, std::span<const double> x, size_t n, std::span<double> raw,
                      std::span<double> terms = {});

// Weighted isotonic fit (pool adjacent violators), increasing when `increasing`.
void isotonic(std::span<double> values, std::span<const double> weights, bool increasing);

}  // namespace orvex::core
