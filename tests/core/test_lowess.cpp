/*
 * Checks lowess_counted, which smooths points that carry a repeat count, against a plain reference
 * that writes each repeat out as its own row. A Case, random or written by hand, supplies the
 * points; expect_same_as_repeated expands them, runs both smoothers with the same frac and it, and
 * compares one fitted value per point. The last tests need no reference: an exact line, points
 * that yield NaN, and columns of unequal length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "orvex/core/lowess.hpp"

using namespace orvex::core;

namespace {

// Plain LOWESS over every copy, step by step as statsmodels runs it (delta 0): the
// fitted value of each copy of the sorted repeated data.
std::vector<double> repeated_lowess(std::vector<double> x, std::vector<double> y, double frac, int it) {
    // Needs at least one row and no NaN in x: the median below reads a middle residual, and the
    // walk over x advances only because xs[i] equals xv.
    const std::size_t n = x.size();
    std::vector<std::size_t> o(n);
    std::iota(o.begin(), o.end(), 0);
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) xs[i] = x[o[i]], ys[i] = y[o[i]];
    long k = static_cast<long>(frac * n + 1e-10);
    // Truncation can leave too few rows for a line: 8 rows at frac 0.1 give 0, raised to 2. The
    // cap at n then covers a single row.
    k = std::min<long>(std::max<long>(k, 2), n);
    std::vector<double> rw(n, 1.0), fit(n), w(n);
    for (int pass = 0; pass <= it; ++pass) {
        long left = 0, right = k;
        for (std::size_t i = 0; i < n;) {
            const double xv = xs[i];
            while (right < static_cast<long>(n) && xv > (xs[left] + xs[right]) / 2.0) ++left, ++right;
            // If the window holds a single x value the radius is 0, each d is 0/0 and so NaN,
            // nothing counts towards nz, and the fit falls back to the y of the first copy.
            const double radius = std::fmax(xv - xs[left], xs[right - 1] - xv);
            double sw = 0;
            int nz = 0;
            for (long j = left; j < right; ++j) {
                double d = std::fabs(xs[j] - xv) / radius;
                double t = 1 - d * d * d;
                w[j] = t * t * t * rw[j];
                sw += w[j];
                nz += w[j] > 1e-12;
            }
            double f = 0;
            if (nz < 2) {
                f = ys[i];
            } else {
                double swx = 0, sq = 0;
                for (long j = left; j < right; ++j) w[j] /= sw, swx += w[j] * xs[j];
                for (long j = left; j < right; ++j) sq += w[j] * (xs[j] - swx) * (xs[j] - swx);
                // The floor keeps the division defined when the weight sits on one x value; the
                // fit is then the weighted mean of y.
                sq = std::fmax(sq, 1e-12);
                for (long j = left; j < right; ++j) f += w[j] * (1 + (xv - swx) * (xs[j] - swx) / sq) * ys[j];
            }
            std::size_t e = i;
            while (e < n && xs[e] == xv) fit[e++] = f;
            i = e;
        }
        std::vector<double> r(n);
        for (std::size_t j = 0; j < n; ++j) r[j] = std::fabs(ys[j] - fit[j]);
        std::vector<double> s = r;
        std::sort(s.begin(), s.end());
        const double med = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
        for (std::size_t j = 0; j < n; ++j) {
            // Residuals of six medians or more get weight 0. With med 0.5 a residual of 1.5 gives
            // v = 0.5 and weight 0.75 squared, 0.5625; with med 0 only exact fits keep their
            // weight.
            double v = med == 0 ? (r[j] > 0) : std::min(1.0, r[j] / (6 * med));
            rw[j] = (1 - v * v) * (1 - v * v);
        }
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[o[i]] = fit[i];
    return out;
}

struct Case {
    std::vector<double> x, y;
    std::vector<int64_t> counts;
};

Case random_case(std::size_t points, int64_t max_count, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    std::normal_distribution<double> noise(0, 0.3);
    std::uniform_int_distribution<int64_t> c(1, max_count);
    Case k;
    for (std::size_t i = 0; i < points; ++i) {
        k.x.push_back(u(g));
        // Every 17th point is lifted by 5, far beyond the noise, so the robust passes have
        // outliers to weigh down.
        k.y.push_back(std::sin(2 * k.x.back()) + noise(g) + (i % 17 == 0 ? 5.0 : 0.0));
        k.counts.push_back(c(g));
    }
    return k;
}

void expect_same_as_repeated(const Case& k, double frac, int it, double tol = 1e-12) {
    std::vector<double> rx, ry;
    for (std::size_t i = 0; i < k.x.size(); ++i)
        for (int64_t c = 0; c < k.counts[i]; ++c) rx.push_back(k.x[i]), ry.push_back(k.y[i]);
    const std::vector<double> ref = repeated_lowess(rx, ry, frac, it);
    const std::vector<double> got = lowess_counted(k.x, k.y, k.counts, frac, it);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < k.x.size(); ++i) {
        // pos - 1 is the last copy of point i: counts 2 and 5 read ref[1] and ref[6]. Each count
        // must be at least 1; copies share one x and so one fit.
        pos += k.counts[i];
        EXPECT_NEAR(got[i], ref[pos - 1], tol) << "point " << i;
    }
}

}  // namespace

TEST(LowessCounted, MatchesTheRepeatedData) {
    for (unsigned seed : {1u, 2u, 3u}) {
        for (double frac : {2.0 / 3.0, 0.3, 1.0}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " frac " << frac);
            expect_same_as_repeated(random_case(60, 40, seed), frac, 3);
            expect_same_as_repeated(random_case(25, 3, seed), frac, 1);
        }
        // Neighbourhoods that one point's copies nearly fill: near-singular local fits,
        // agreeing to 1e-10; the robust passes then weigh residuals at rounding level,
        // which no two summation orders share, so they are not compared.
        SCOPED_TRACE(testing::Message() << "seed " << seed << " frac 0.05");
        expect_same_as_repeated(random_case(60, 40, seed), 0.05, 0, 1e-10);
    }
}

TEST(LowessCounted, TiedPointsAndSingleCounts) {
    Case k{{0, 1, 1, 2, 3, 3, 3, 4}, {0.5, 1, 2, 0.1, 4, 3, 3.5, 0}, {1, 1, 1, 1, 1, 1, 1, 1}};
    for (double frac : {0.1, 0.5, 2.0 / 3.0}) expect_same_as_repeated(k, frac, 3);
    // Of the 1003 rows frac 0.5 takes 501 and 0.9 takes 902, both fewer than the 1000 copies at x
    // = 0.
    Case heavy{{0, 1, 2, 3}, {1, 3, 2, 5}, {1000, 1, 1, 1}};  // windows of one x value only
    for (double frac : {0.5, 0.9, 1.0}) expect_same_as_repeated(heavy, frac, 3);
}

TEST(LowessCounted, LineIsFittedExactlyAndDroppedPointsAreNaN) {
    std::vector<double> x{0, 1, 2, 3, 4, NAN, 5}, y{1, 3, 5, 7, 9, 0, 11};
    std::vector<int64_t> c{2, 5, 1, 3, 4, 2, 0};
    auto f = lowess_counted(x, y, c, 2.0 / 3.0, 3);
    // The points lie on y = 2x + 1, which a weighted local line reproduces whatever the weights.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(f[i], y[i], 1e-12);
    // A NaN x and a zero count both keep their slot in the result, so positions still match the
    // input.
    EXPECT_TRUE(std::isnan(f[5]));
    EXPECT_TRUE(std::isnan(f[6]));
    auto one = lowess_counted(std::vector<double>{2.0}, std::vector<double>{7.0}, std::vector<int64_t>{3}, 0.5, 3);
    EXPECT_EQ(one[0], 7.0);
}

TEST(LowessCounted, RefusesColumnsOfOtherLengths) {
    std::vector<double> x{1, 2, 3}, y{1, 2};
    std::vector<int64_t> c{1, 1, 1};
    EXPECT_THROW(lowess_counted(x, y, c, 0.5, 3), std::invalid_argument);
    EXPECT_THROW(lowess_counted(x, x, std::vector<int64_t>{1, 1}, 0.5, 3), std::invalid_argument);
}
