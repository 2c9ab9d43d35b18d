/*
 * Tests a Gaussian kernel density estimator and a Brent root finder against independent
 * references. Densities are compared with a direct sum or a closed form, with tolerances that
 * follow the expected rounding, while results under different thread counts must agree bit for
 * bit. The root finder is held to exact roots and call counts, and to a status for each way it can
 * end. The last test joins the two by solving for the point where a density reaches a given level.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/brent.hpp"
#include "orvex/core/kde.hpp"

using namespace orvex::core;

namespace {

// The textbook sum in long double.
double reference_density(const std::vector<double>& x, double h, double t) {
    long double s = 0;
    for (double v : x) {
        long double d = t - v;
        // The 2.0L factor makes the exponent long double, so std::exp uses its long double
        // overload and small terms survive longer than in double.
        s += std::exp(-(d * d) / (2.0L * h * h));
    }
    return static_cast<double>(s / (x.size() * h * std::sqrt(2.0L * std::numbers::pi_v<long double>)));
}

std::vector<double> normal_sample(std::size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> nd;
    std::vector<double> x(n);
    for (double& v : x) v = nd(g);
    return x;
}

}  // namespace

TEST(GaussianKde, MatchesTheDirectSumAcrossBlocksAndTails) {
    // Sizes around the summation block, and points far into the tails where
    // most terms underflow.
    for (std::size_t n : {1u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 10000u}) {
        // The size doubles as the seed, so each size gets its own repeatable sample.
        std::vector<double> x = normal_sample(n, static_cast<unsigned>(n));
        const double h = 0.3;
        GaussianKde kde(x, h);
        std::vector<double> pts{-40, -8, -1.5, 0, 0.1, 2.25, 9, 35};
        std::vector<double> got = kde.evaluate(pts);
        for (std::size_t j = 0; j < pts.size(); ++j) {
            const double ref = reference_density(x, h, pts[j]);
            // A term's exponent q carries a few ulps of rounding, so far in the
            // tails (large q for the nearest sample) the relative error grows with q.
            double qmin = INFINITY;
            // The nearest sample has the smallest exponent and dominates the sum. With h = 0.3 the
            // divisor is 0.18, so a distance of 6 gives q = 200 and a relative tolerance of 1e-14
            // + 2e-13.
            for (double v : x) qmin = std::min(qmin, (pts[j] - v) * (pts[j] - v) / (2 * h * h));
            // Close to the underflow limit a relative error means little, so only smallness is
            // required and a plain 0 passes.
            if (ref < 1e-300) {
                EXPECT_LE(got[j], 1e-300) << "n=" << n << " t=" << pts[j];
            } else {
                EXPECT_NEAR(got[j], ref, (1e-14 + 1e-15 * qmin) * ref) << "n=" << n << " t=" << pts[j];
            }
        }
    }
}

TEST(GaussianKde, ExpKernelIsAccurateOverTheWholeRange) {
    // One sample at 0 and h = 1: the density is exp(-t^2 / 2) / sqrt(2 pi).
    std::vector<double> x{0.0};
    GaussianKde kde(x, 1.0);
    const double c = 1.0 / std::sqrt(2.0 * std::numbers::pi);
    // The range ends at an exponent of 37.6^2 / 2, about 706.9, just before the results drop below
    // the normal doubles near 708.4 and lose digits.
    for (double t = 0; t < 37.6; t += 0.0137) {
        const double want = std::exp(-t * t / 2) * c;
        // A few ulps, plus the rounding of the exponent t^2 / 2 itself.
        EXPECT_NEAR(kde(t), want, (6e-16 + 6e-16 * t * t / 2) * want + 1e-305) << "t=" << t;
    }
    EXPECT_EQ(kde(40.0), 0.0);  // exp(-800): below every double that matters
}

TEST(GaussianKde, OnePointAloneEqualsThePointAmongManyWhateverTheThreads) {
    std::vector<double> x = normal_sample(150000, 7);
    GaussianKde kde(x, 0.05);
    std::vector<double> pts;
    for (int i = 0; i < 64; ++i) pts.push_back(-3 + 6.0 * i / 63);
    // Evaluated with the default thread setting, before set_threads is called, and used as the
    // reference for the rest of the test.
    std::vector<double> many = kde.evaluate(pts);
    // Exact equality is deliberate: floating-point sums depend on the order of additions, so the
    // samples must be grouped alike whether one point or many are asked for, and under any thread
    // count tried here.
    for (std::size_t j = 0; j < pts.size(); ++j) EXPECT_EQ(kde(pts[j]), many[j]);

    kde.set_threads(1);
    std::vector<double> single = kde.evaluate(pts);
    const double alone = kde(pts[5]);
    kde.set_threads(3);
    std::vector<double> three = kde.evaluate(pts);
    const double alone3 = kde(pts[5]);  // one point: its blocks split among the threads
    EXPECT_EQ(single, many);
    EXPECT_EQ(three, many);
    EXPECT_EQ(alone, many[5]);
    EXPECT_EQ(alone3, many[5]);
}

TEST(GaussianKde, RefusesBadInput) {
    std::vector<double> empty;
    std::vector<double> ok{1, 2};
    // The NaN comes second, so a check of the first sample alone would miss it.
    std::vector<double> nan{1, std::nan("")};
    EXPECT_THROW(GaussianKde(empty, 1.0), std::invalid_argument);
    EXPECT_THROW(GaussianKde(ok, 0.0), std::invalid_argument);
    EXPECT_THROW(GaussianKde(ok, -1.0), std::invalid_argument);
    EXPECT_THROW(GaussianKde(ok, INFINITY), std::invalid_argument);
    EXPECT_THROW(GaussianKde(nan, 1.0), std::invalid_argument);
    GaussianKde kde(ok, 1.0);
    std::vector<double> pts{0, 1};
    std::vector<double> out(1);
    // Two points need two output slots; a buffer of one must be refused rather than overrun.
    EXPECT_THROW(kde.evaluate(pts, out), std::invalid_argument);
}

// Roots, iterations and calls as scipy.optimize.brentq reports them (defaults).
TEST(Brentq, FollowsScipyStepForStep) {
    struct Case {
        const char* name;
        std::function<double(double)> f;
        double a, b;
        double root;
        int iterations, calls;
    };
    const std::vector<Case> cases{
        {"cubic", [](double x) { return x * x * x - 2 * x - 5; }, 2.0, 3.0, 2.094551481542327, 7, 8},
        {"cos", [](double x) { return std::cos(x); }, 0.0, 3.0, 1.5707963267948966, 7, 8},
        {"exp", [](double x) { return std::exp(x) - 2.0; }, -1.0, 4.0, 0.6931471805599453, 11, 12},
        {"steep", [](double x) { return std::atan(1000 * (x - 0.3)); }, -1.0, 2.0, 0.29999999999985827, 16, 17},
    };
    for (const Case& c : cases) {
        BrentResult r = brentq(c.f, c.a, c.b);
        EXPECT_EQ(r.status, BrentResult::Status::Converged) << c.name;
        // The expected value is where the iteration stops, not the mathematical root: the steep
        // case ends at 0.29999999999985827 instead of 0.3. Reordering the solver's arithmetic can
        // therefore break this.
        EXPECT_EQ(r.root, c.root) << c.name;
        EXPECT_EQ(r.iterations, c.iterations) << c.name;
        // Two calls go to the ends and one to each iteration except the last, which detects
        // convergence without a call: 7 iterations make 8 calls.
        EXPECT_EQ(r.function_calls, c.calls) << c.name;
        // Known end values give the same path.
        BrentResult k = brentq(c.f, c.a, c.b, c.f(c.a), c.f(c.b));
        EXPECT_EQ(k.root, r.root) << c.name;
    }
}

TEST(Brentq, ConvergenceFailureSignErrorAndExactEnds) {
    // The triple root at 1 makes the function very flat: 1.3e-10 away from it the value is only
    // about 2e-30, which slows convergence.
    auto flat = [](double x) { return (x - 1.0) * (x - 1.0) * (x - 1.0); };
    // SciPy gives up on this one after 100 iterations at 0.9999999998692763 and
    // converges with 200 at 0.999999999999719 after 123.
    BrentResult r = brentq(flat, 0.0, 5.0);
    EXPECT_EQ(r.status, BrentResult::Status::ConvergenceError);
    // A failed run still reports its last estimate.
    EXPECT_EQ(r.root, 0.9999999998692763);
    // Without convergence each iteration calls the function, so 2 + 100 = 102.
    EXPECT_EQ(r.function_calls, 102);
    BrentOptions more;
    more.maxiter = 200;
    BrentResult r2 = brentq(flat, 0.0, 5.0, more);
    EXPECT_EQ(r2.status, BrentResult::Status::Converged);
    EXPECT_EQ(r2.root, 0.999999999999719);
    EXPECT_EQ(r2.iterations, 123);

    auto sq = [](double x) { return x * x + 1; };
    // Both ends give 2, so there is no sign change to bracket a root.
    EXPECT_EQ(brentq(sq, -1.0, 1.0).status, BrentResult::Status::SignError);
    auto lin = [](double x) { return x - 2; };
    // A zero at either end is returned exactly; the two calls try the left end, then the right.
    EXPECT_EQ(brentq(lin, 2.0, 5.0).root, 2.0);
    EXPECT_EQ(brentq(lin, -1.0, 2.0).root, 2.0);
    auto bad = [](double x) { return x > 0.5 ? std::nan("") : x - 1; };
    BrentResult n = brentq(bad, 0.0, 3.0);
    // f(0) is -1 and f(3) is NaN, so the right end already supplies the NaN, which must not be
    // reported as a sign error.
    EXPECT_EQ(n.status, BrentResult::Status::NaNValue);
}

TEST(Brentq, FindsTheLevelCrossingOfADensity) {
    std::vector<double> x = normal_sample(5000, 3);
    GaussianKde kde(x, 0.2);
    // Taking the level from the density at 1.0 makes the difference zero there, so the root is
    // known in advance.
    const double level = kde(1.0);
    // The density falls across this interval, so the difference is positive at 0.5 and negative at
    // 1.7, as the solver requires.
    BrentResult r = brentq([&](double t) { return kde(t) - level; }, 0.5, 1.7);
    ASSERT_EQ(r.status, BrentResult::Status::Converged);
    EXPECT_NEAR(r.root, 1.0, 1e-11);
}
