/*
 * Checks binning, isotonic pooling, and the fitting and scoring of additive models on small
 * synthetic data with known structure. The fitting tests build seeded data, pass its columns to
 * fit_additive as spans, and judge the model by its shapes and pairs or by the summed score that
 * raw rebuilds from the intercept and terms. Errors are compared either with fixed bounds or with
 * a second fit that lacks the option under test. Tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/additive.hpp"

using namespace orvex::core;

namespace {

struct Data {
    std::vector<std::vector<double>> x;
    std::vector<double> y;
    // The spans point into x, so the Data must outlive them and its columns must not be resized
    // while they are in use.
    std::vector<std::span<const double>> cols() const {
        std::vector<std::span<const double>> c;
        for (const auto& v : x) c.emplace_back(v);
        return c;
    }
};

// The third feature affects the target only through the pair term, so without it that column is
// pure noise. The numbers are drawn row by row, and a binary target takes one more draw per row,
// so the same seed gives other features from the second row on.
Data make(size_t n, unsigned seed, bool pair, bool binary) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Data d{std::vector<std::vector<double>>(3, std::vector<double>(n)), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        for (auto& c : d.x) c[i] = u(g);
        double f = std::sin(3 * d.x[0][i]) + d.x[1][i] * d.x[1][i] + (pair ? 2.0 * d.x[0][i] * d.x[2][i] : 0.0);
        // u is uniform on [-1, 1), so a label is 1 with probability (1 + tanh f) / 2, which is the
        // logistic function of 2f: the true log-odds are twice f. At f = 0 the chance is one half.
        d.y[i] = binary ? (u(g) < std::tanh(f) ? 1.0 : 0.0) : f;
    }
    return d;
}

// Gives the score before any link function, so for the logistic loss these are log-odds. Terms lie
// row by row, the term k of row i at i * t + k, and out must hold n * t values.
std::vector<double> raw(const AdditiveModel& m, const Data& d) {
    const size_t t = m.shapes.size() + m.pairs.size(), n = d.y.size();
    std::vector<double> out(n * t), f(n, m.intercept);
    additive_terms(m, d.cols(), out);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < t; ++k) f[i] += out[i * t + k];
    return f;
}

double mse(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s / a.size();
}

}  // namespace

TEST(QuantileCuts, FewValuesEachOwnBinManyValuesEqualCounts) {
    std::vector<double> few{3, 1, 2, 2, 1};
    // The distinct values are 1, 2 and 3, fewer than the 8 bins allowed, so the cuts are the
    // midpoints between neighbours. A constant column has no neighbours to part and gets no cut,
    // hence one bin.
    EXPECT_EQ(quantile_cuts(few, 8), (std::vector<double>{1.5, 2.5}));
    EXPECT_TRUE(quantile_cuts(std::vector<double>{4, 4, 4}, 8).empty());
    std::vector<double> many(1000);
    // 7919 shares no factor with 1000, so this visits each of 0 to 999 once in shuffled order;
    // four equal bins must then hold exactly 250 values each.
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>((i * 7919) % 1000);
    auto cuts = quantile_cuts(many, 4);
    ASSERT_EQ(cuts.size(), 3u);
    auto codes = bin_codes(many, cuts);
    std::vector<int> count(4, 0);
    for (auto c : codes) ++count[c];
    for (int c : count) EXPECT_EQ(c, 250);
}

TEST(Isotonic, PoolsViolatorsByWeight) {
    std::vector<double> v{1, 3, 2, 4}, w{1, 1, 3, 1};
    // The values are changed in place. 3 and 2 break the rising order and merge into their
    // weighted mean, (3 * 1 + 2 * 3) / 4 = 2.25, while 1 and 4 already fit.
    isotonic(v, w, true);
    EXPECT_DOUBLE_EQ(v[1], 2.25);
    EXPECT_DOUBLE_EQ(v[2], 2.25);
    std::vector<double> d{1, 3, 2}, w1{1, 1, 1};
    // For a falling order, 1 and 3 merge to 2, which then ties with the last 2, so all three end
    // equal.
    isotonic(d, w1, false);
    EXPECT_DOUBLE_EQ(d[0], 2.0);
    EXPECT_DOUBLE_EQ(d[1], 2.0);
    EXPECT_DOUBLE_EQ(d[2], 2.0);
}

TEST(FitAdditive, SquaredLossLearnsShapesAndCentresThem) {
    Data d = make(4000, 1, false, false);
    AdditiveOptions o;
    o.max_bins = 32;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    EXPECT_LT(mse(raw(m, d), d.y), 0.01);
    for (size_t j = 0; j < 3; ++j) {
        double s = 0, w = 0;
        // The mean is weighted by the bins' own weights, because a plain mean over bins need not
        // be zero. Centring leaves the overall level to the intercept.
        for (size_t b = 0; b < m.shapes[j].size(); ++b) s += m.shapes[j][b] * m.bin_weights[j][b], w += m.bin_weights[j][b];
        EXPECT_NEAR(s / w, 0.0, 1e-9);
    }
}

TEST(FitAdditive, FindsThePairTerm) {
    Data d = make(4000, 2, true, false);
    AdditiveOptions o;
    o.max_bins = 32;
    o.n_pairs = 1;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    ASSERT_EQ(m.pairs.size(), 1u);
    EXPECT_EQ(m.pairs[0].first, 0);
    EXPECT_EQ(m.pairs[0].second, 2);
    AdditiveOptions mains = o;
    mains.n_pairs = 0;
    // No sum of single-feature shapes can express 2 * x0 * x2, so the main effects alone keep its
    // variance, about 4/9, as error.
    EXPECT_LT(mse(raw(m, d), d.y), 0.5 * mse(raw(fit_additive(d.cols(), d.y, mains), d), d.y));
}

TEST(FitAdditive, MonotoneShapes) {
    Data d = make(3000, 3, false, false);
    AdditiveOptions o;
    o.max_bins = 32;
    // One sign per feature: rising, falling, free. Neither sin(3x) nor x squared is monotone on
    // [-1, 1], so both constraints really bind; the slack of 1e-12 below only absorbs rounding.
    o.monotone = {1, -1, 0};
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    for (size_t b = 1; b < m.shapes[0].size(); ++b) EXPECT_GE(m.shapes[0][b], m.shapes[0][b - 1] - 1e-12);
    for (size_t b = 1; b < m.shapes[1].size(); ++b) EXPECT_LE(m.shapes[1][b], m.shapes[1][b - 1] + 1e-12);
}

TEST(FitAdditive, LogisticLossSeparatesClasses) {
    Data d = make(4000, 4, false, true);
    AdditiveOptions o;
    o.loss = AdditiveLoss::Logistic;
    o.max_bins = 16;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    auto f = raw(m, d);
    size_t right = 0;
    // A score of 0 is a probability of one half. The labels are drawn at random around the true
    // odds, so even a perfect model misses some, and the bound stays modest.
    for (size_t i = 0; i < f.size(); ++i) right += (f[i] > 0) == (d.y[i] > 0.5);
    EXPECT_GT(static_cast<double>(right) / f.size(), 0.7);
}

TEST(FitAdditive, RefusesBadInput) {
    Data d = make(10, 5, false, false);
    AdditiveOptions o;
    o.loss = AdditiveLoss::Logistic;
    // The target here is continuous, which the logistic loss cannot take as classes.
    EXPECT_THROW(fit_additive(d.cols(), d.y, o), std::invalid_argument);
    o.loss = AdditiveLoss::Squared;
    // One sign for three features. It is cleared before the learning rates are tried, so that a
    // refusal there comes from the rate alone.
    o.monotone = {1};
    EXPECT_THROW(fit_additive(d.cols(), d.y, o), std::invalid_argument);
    EXPECT_THROW(fit_additive(d.cols(), std::span<const double>(), AdditiveOptions{}), std::invalid_argument);
    o.monotone.clear();
    // NaN needs its own case, since it compares false with everything and would slip past a plain
    // test for negative rates.
    for (double rate : {-0.1, std::nan("")}) {
        o.pair_learning_rate = rate;
        EXPECT_THROW(fit_additive(d.cols(), d.y, o), std::invalid_argument);
    }
}

namespace {

// Spread of a pair surface beyond its row and column means: zero for a sum of two margins.
double interaction_spread(const PairTerm& t) {
    const size_t na = t.cuts1.size() + 1, nb = t.cuts2.size() + 1;
    std::vector<double> ra(na, 0.0), cb(nb, 0.0);
    double all = 0;
    for (size_t a = 0; a < na; ++a)
        for (size_t b = 0; b < nb; ++b) ra[a] += t.values[a * nb + b] / nb, cb[b] += t.values[a * nb + b] / na;
    for (double v : ra) all += v / na;
    double s = 0;
    for (size_t a = 0; a < na; ++a)
        for (size_t b = 0; b < nb; ++b) {
            // Taking off both margins and adding back the grand mean leaves the pure interaction.
            // The 2 by 2 surface 0, 1, 1, 2 gives zero everywhere, while 1, 0, 0, 1 gives
            // residuals of one half and a spread of 0.25. Cells count equally here, whatever
            // number of rows they hold.
            const double r = t.values[a * nb + b] - ra[a] - cb[b] + all;
            s += r * r / (na * nb);
        }
    return s;
}

double log_loss(const std::vector<double>& f, const std::vector<double>& y) {
    double s = 0;
    // The scores are log-odds, and a score of 0 costs log 2, about 0.69, for either label.
    for (size_t i = 0; i < f.size(); ++i) s += std::log1p(std::exp(y[i] > 0.5 ? -f[i] : f[i]));
    return s / f.size();
}

}  // namespace

// Random pair steps cut the surface on both features, so they learn the interaction itself
// (x0 * x2 has no margins), not only what the main effects already hold.
TEST(FitAdditive, RandomPairStepsLearnTheInteraction) {
    struct Case {
        AdditiveLoss loss;
        double min_spread;  // 2 x0 x2 spreads 0.44 on the squared scale, 4 x0 x2 1.8 in log-odds
    };
    for (const Case& c : {Case{AdditiveLoss::Squared, 0.15}, Case{AdditiveLoss::Logistic, 0.15}}) {
        Data d = make(4000, 6, true, c.loss == AdditiveLoss::Logistic);
        AdditiveOptions o;
        o.loss = c.loss;
        o.max_bins = 32;
        o.max_pair_bins = 8;
        o.n_pairs = 1;
        // Makes every pair round a random step. It copies the current pair_rounds, so a change to
        // that must come before this line.
        o.pair_smoothing_rounds = o.pair_rounds;
        o.pair_learning_rate = 0.2;
        AdditiveModel m = fit_additive(d.cols(), d.y, o);
        ASSERT_EQ(m.pairs.size(), 1u);
        EXPECT_EQ(m.pairs[0].first, 0);
        EXPECT_EQ(m.pairs[0].second, 2);
        EXPECT_GT(interaction_spread(m.pairs[0]), c.min_spread);
    }
}

// Pairs of the logistic loss step together from the same derivatives: a pair step size too
// large for all of them at once is shared among them, so the pairs still fit.
TEST(FitAdditive, PairStepSizeIsSharedAmongThePairs) {
    Data d = make(4000, 7, true, true);
    AdditiveOptions o;
    o.loss = AdditiveLoss::Logistic;
    o.max_bins = 16;
    o.max_pair_bins = 8;
    // Three features form only three pairs, so all of them are fitted and share features with one
    // another.
    o.n_pairs = 3;
    o.pair_smoothing_rounds = o.pair_rounds;
    o.pair_learning_rate = 4.0;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    ASSERT_EQ(m.pairs.size(), 3u);
    AdditiveOptions mains = o;
    mains.n_pairs = 0;
    EXPECT_LT(log_loss(raw(m, d), d.y), log_loss(raw(fit_additive(d.cols(), d.y, mains), d), d.y) - 0.03);
}

TEST(AdditiveTerms, RefusesModelsWhosePartsDoNotMatch) {
    Data d = make(20, 6, false, false);
    AdditiveOptions o;
    o.rounds = 2;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    std::vector<double> out(20 * 3);
    AdditiveModel short_shape = m;
    short_shape.shapes[1].pop_back();
    EXPECT_THROW(additive_terms(short_shape, d.cols(), out), std::invalid_argument);
    AdditiveModel far_pair = m;
    far_pair.pairs.push_back({0, 7, {}, {}, {0.0}});
    // Room for four terms, so the refusal comes from feature 7, which the three columns lack, and
    // not from the size of the output.
    std::vector<double> out4(20 * 4);
    EXPECT_THROW(additive_terms(far_pair, d.cols(), out4), std::invalid_argument);
    std::vector<double> v(3), w(2);
    EXPECT_THROW(isotonic(v, w, true), std::invalid_argument);
}

TEST(FitAdditive, BagsGiveTheSameModelOnAnyThreadCountAndSeedsCount) {
    // Best-cut pair trees of the squared loss, random pair steps of the logistic loss.
    for (bool random_pairs : {false, true}) {
        Data d = make(3000, 7, true, random_pairs);
        AdditiveOptions o;
        o.loss = random_pairs ? AdditiveLoss::Logistic : AdditiveLoss::Squared;
        o.max_bins = 32;
        o.n_pairs = 1;
        o.rounds = o.pair_rounds = 40;
        o.pair_smoothing_rounds = random_pairs ? o.pair_rounds : 0;
        o.threads = 1;
        AdditiveModel one = fit_additive(d.cols(), d.y, o);
        o.threads = 4;
        AdditiveModel four = fit_additive(d.cols(), d.y, o);
        // Compared exactly, not within a tolerance: the thread count must not change even the
        // order in which rounding errors add up.
        EXPECT_EQ(one.shapes, four.shapes);
        ASSERT_EQ(one.pairs.size(), 1u);
        EXPECT_EQ(one.pairs[0].values, four.pairs[0].values);
        EXPECT_EQ(one.intercept, four.intercept);
        o.seed = 3;
        const AdditiveModel other = fit_additive(d.cols(), d.y, o);
        EXPECT_NE(other.shapes, one.shapes);
        if (random_pairs) {
            EXPECT_NE(other.pairs[0].values, one.pairs[0].values);
        }
    }
}

TEST(FitAdditive, SmoothShapesHaveSmallSecondDifferences) {
    Data d = make(4000, 8, false, false);
    AdditiveOptions o;
    o.shape = AdditiveShape::Smooth;
    o.max_bins = 64;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    EXPECT_LT(mse(raw(m, d), d.y), 0.01);
    // The first feature's shape is sin(3x), ranging over about 2.
    const double range = *std::max_element(m.shapes[0].begin(), m.shapes[0].end()) -
                         *std::min_element(m.shapes[0].begin(), m.shapes[0].end());
    EXPECT_GT(range, 1.5);
    // With 64 bins over a width of 2, sin(3x) itself bends by at most about 9 / 32², or 0.009, per
    // step, against a bound near 0.04. A jump between bins would exceed it.
    for (const auto& s : m.shapes)
        for (size_t b = 2; b < s.size(); ++b) EXPECT_LT(std::abs(s[b] - 2 * s[b - 1] + s[b - 2]), 0.02 * range);
}

// One segment is a single cubic: it cannot follow sin(3x) as closely as many segments
// do (the band solve must give the same smooth fit at any width).
TEST(FitAdditive, SplineSegmentsSetTheSmoothCapacity) {
    Data d = make(4000, 8, false, false);
    AdditiveOptions o;
    o.shape = AdditiveShape::Smooth;
    o.max_bins = 64;
    o.spline_segments = 1;
    const double coarse = mse(raw(fit_additive(d.cols(), d.y, o), d), d.y);
    o.spline_segments = 40;
    const double fine = mse(raw(fit_additive(d.cols(), d.y, o), d), d.y);
    o.spline_segments = 100000;  // bounded by the bins
    const double widest = mse(raw(fit_additive(d.cols(), d.y, o), d), d.y);
    EXPECT_LT(fine, coarse / 2);
    EXPECT_LT(widest, 0.02);
}

TEST(AdditivePredict, RowMajorMatchesTheTerms) {
    Data d = make(500, 9, true, false);
    AdditiveOptions o;
    o.max_bins = 16;
    o.n_pairs = 2;
    o.rounds = o.pair_rounds = 30;
    AdditiveModel m = fit_additive(d.cols(), d.y, o);
    const size_t n = d.y.size(), p = 3, t = p + m.pairs.size();
    std::vector<double> x(n * p), terms(n * t), raw_out(n), by_col(n * t);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < p; ++j) x[i * p + j] = d.x[j][i];
    additive_predict(m, x, n, raw_out, terms);
    additive_terms(m, d.cols(), by_col);
    // Both layouts must give identical terms; only the row totals below get a tolerance, as they
    // may be added in another order.
    EXPECT_EQ(terms, by_col);
    auto f = raw(m, d);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(raw_out[i], f[i], 1e-12);
}

TEST(FitAdditive, LogisticRandomCutRoundsTakeNewtonStepsOfEveryRow) {
    // Two features of two values each, so every random cut falls between them: each round
    // moves each side of each feature by its Newton step from the round's derivatives. Row
    // counts around multiples of four and past a block of rows check that no row is left out
    // of the sums.
    for (size_t n : {9u, 10u, 11u, 12u, 1029u, 1030u, 1031u}) {
        Data d{std::vector<std::vector<double>>(2, std::vector<double>(n)), std::vector<double>(n)};
        for (size_t i = 0; i < n; ++i) {
            d.x[0][i] = (i * 7) % 3 == 0 ? 1.0 : 0.0;
            d.x[1][i] = i % 5 < 2 ? 1.0 : 0.0;
            d.y[i] = (i * 13) % 7 < 3 ? 1.0 : 0.0;
        }
        // Flips the last label, so leaving that row out of the sums would visibly shift the
        // result.
        d.y[n - 1] = 1.0 - d.y[n - 1];  // the last row weighs in
        AdditiveOptions o;
        o.loss = AdditiveLoss::Logistic;
        o.max_bins = 2;
        o.rounds = o.smoothing_rounds = 3;
        o.learning_rate = 0.5;
        o.min_samples_leaf = 1;
        o.bags = 1;
        // With one bag and no validation share, all rows train the model, as the reference
        // computation below assumes.
        o.validation_share = 0.0;
        o.threads = 1;
        const AdditiveModel m = fit_additive(d.cols(), d.y, o);
        double ybar = 0;
        for (double v : d.y) ybar += v / static_cast<double>(n);
        // Starts from the log-odds of the mean label. For n = 9, five labels are 1 after the flip,
        // so f starts at log(5/4), about 0.22.
        std::vector<double> f(n, std::log(ybar / (1 - ybar)));
        for (int r = 0; r < o.rounds; ++r) {
            double G[2][2] = {}, H[2][2] = {};
            for (size_t i = 0; i < n; ++i) {
                const double q = 1 / (1 + std::exp(-f[i]));
                for (int j = 0; j < 2; ++j) {
                    const int side = d.x[j][i] > 0.5;
                    G[j][side] += q - d.y[i], H[j][side] += q * (1 - q);
                }
            }
            // A separate pass, because the sums must be complete before any score moves. Both
            // features step from the same derivatives, so the second does not see the first one's
            // update within a round.
            for (size_t i = 0; i < n; ++i)
                for (int j = 0; j < 2; ++j) {
                    const int side = d.x[j][i] > 0.5;
                    f[i] -= o.learning_rate * G[j][side] / (H[j][side] + o.reg_lambda);
                }
        }
        // Compares total scores, which stay the same however the level is split between the
        // intercept and the centred shapes.
        const auto got = raw(m, d);
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(got[i], f[i], 1e-9) << "n " << n << ", row " << i;
    }
}
