#include "orvex/core/additive.hpp"
#include "orvex/core/clones.hpp"
#include "orvex/core/parallel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace orvex::core {

namespace {

// upper_bound(cuts, v) without branches to mispredict: the range [lo, lo + n] holding
// the count of cuts <= v halves each step.
inline size_t bin_of(const std::vector<double>& cuts, double v) {
    const double* c = cuts.data();
    size_t lo = 0, n = cuts.size();
    if (n == 0) return 0;
    while (n > 1) {
        const size_t half = n / 2;
        lo = c[lo + half - 1] <= v ? lo + half : lo;
        n -= half;
    }
    return lo + (c[lo] <= v ? 1 : 0);
}

}  // namespace

std::vector<double> quantile_cuts(std::span<const double> column, int max_bins) {
    if (max_bins < 2) return {};
    std::vector<double> v(column.begin(), column.end());
    std::sort(v.begin(), v.end());
    std::vector<double> uniq;
    for (double x : v)
        if (uniq.empty() || x != uniq.back()) uniq.push_back(x);
    std::vector<double> cuts;
    if (uniq.size() <= static_cast<size_t>(max_bins)) {
        // Few values: each its own bin, cut halfway between neighbours.
        for (size_t k = 1; k < uniq.size(); ++k) cuts.push_back(uniq[k - 1] + (uniq[k] - uniq[k - 1]) / 2.0);
        return cuts;
    }
    const size_t n = v.size();
    for (int q = 1; q < max_bins; ++q) {
        const double c = v[static_cast<size_t>(static_cast<double>(q) * n / max_bins)];
        if (c > v.front() && (cuts.empty() || c > cuts.back())) cuts.push_back(c);
    }
    return cuts;
}

std::vector<uint16_t> bin_codes(std::span<const double> column, std::span<const double> cuts) {
    if (cuts.size() > 65534) throw std::invalid_argument("at most 65535 bins fit a bin code");
    std::vector<uint16_t> codes(column.size());
    const std::vector<double> c(cuts.begin(), cuts.end());
    for (size_t i = 0; i < column.size(); ++i) codes[i] = static_cast<uint16_t>(bin_of(c, column[i]));
    return codes;
}

void isotonic(std::span<double> values, std::span<const double> weights, bool increasing) {
    const size_t n = values.size();
    if (weights.size() != n) throw std::invalid_argument("isotonic needs one weight per value");
    if (n < 2) return;
    // Blocks of pooled values: mean, weight, length.
    std::vector<double> mean, weight;
    std::vector<size_t> len;
    for (size_t k = 0; k < n; ++k) {
        const double x = increasing ? values[k] : -values[k];
        double w = std::max(weights[k], 1e-12);
        mean.push_back(x);
        weight.push_back(w);
        len.push_back(1);
        while (mean.size() > 1 && mean[mean.size() - 2] > mean.back()) {
            const size_t b = mean.size() - 1;
            const double wt = weight[b - 1] + weight[b];
            mean[b - 1] = (mean[b - 1] * weight[b - 1] + mean[b] * weight[b]) / wt;
            weight[b - 1] = wt;
            len[b - 1] += len[b];
            mean.pop_back();
            weight.pop_back();
            len.pop_back();
        }
    }
    size_t k = 0;
    for (size_t b = 0; b < mean.size(); ++b)
        for (size_t t = 0; t < len[b]; ++t) values[k++] = increasing ? mean[b] : -mean[b];
}

namespace {

// Pair selection: with at least kPairsForNoise candidate pairs, a pair is kept only when its
// gain exceeds kPairOverNoise times the noise level (the pair gain is a likelihood-ratio
// statistic in units of the dispersion; on pure noise it stays near kNoiseGain).
constexpr size_t kPairsForNoise = 6;
constexpr double kPairOverNoise = 3.0;
constexpr double kNoiseGain = 15.0;
// Most of the pair terms' step sizes together, where a pair step size is asked for.
constexpr double kPairStepSum = 1.5;

// x clamped into [-700, 700], exp_smooth's domain. In a loop of its own: a clamp inside the
// loop that computes exp keeps that loop out of vector registers.
inline double exp_domain(double x) {
    const double a = x > -700.0 ? x : -700.0;
    return a < 700.0 ? a : 700.0;
}

// exp(x) to about an ulp for |x| <= 700, without a call or a branch, so a loop of them runs
// in vector registers: x = n ln2 + r with |r| <= ln2 / 2, exp(r) by its Taylor series to
// r^12, and 2^n put into the exponent bits.
inline double exp_smooth(double x) {
    constexpr double kShift = 0x1.8p52, kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
    const double kd = x * kLog2e + kShift;  // n in the low bits of kd
    const uint64_t ki = std::bit_cast<uint64_t>(kd);
    const double n = kd - kShift;
    const double r = (x - n * kLn2Hi) - n * kLn2Lo;
    constexpr double c2 = 1.0 / 2, c3 = c2 / 3, c4 = c3 / 4, c5 = c4 / 5, c6 = c5 / 6, c7 = c6 / 7, c8 = c7 / 8,
                     c9 = c8 / 9, c10 = c9 / 10, c11 = c10 / 11, c12 = c11 / 12;
    const double high = c7 + r * (c8 + r * (c9 + r * (c10 + r * (c11 + r * c12))));
    const double e = 1 + r * (1 + r * (c2 + r * (c3 + r * (c4 + r * (c5 + r * (c6 + r * high))))));
    return std::bit_cast<double>(std::bit_cast<uint64_t>(e) + (ki << 52));
}

// log(1 + e) for e in [0, 1], as 2 atanh(e / (2 + e)): the series in s^2 <= 1/9 to s^33,
// exact to about an ulp for small e too.
inline double log1p_unit(double e) {
    const double s = e / (2.0 + e), s2 = s * s;
    double a = 1.0 / 33.0;
    for (int k = 31; k >= 1; k -= 2) a = a * s2 + 1.0 / static_cast<double>(k);
    return 2.0 * s * a;
}

// Gradient and Hessian of the loss at raw prediction f for response y.
inline void derivatives(AdditiveLoss loss, double f, double y, double& g, double& h) {
    if (loss == AdditiveLoss::Squared) {
        g = f - y, h = 1.0;
    } else {
        const double q = 1.0 / (1.0 + exp_smooth(exp_domain(-f)));
        g = q - y, h = std::max(q * (1.0 - q), 1e-12);
    }
}

// Logistic derivatives of n rows: a loop without calls or branches, in vector registers.
ORVEX_CLONES("avx2", "default")
void logistic_derivatives(const double* __restrict f, const double* __restrict y, double* __restrict g,
                          double* __restrict h, size_t n) {
    for (size_t i = 0; i < n; ++i) g[i] = exp_domain(-f[i]);
    for (size_t i = 0; i < n; ++i) {
        const double q = 1.0 / (1.0 + exp_smooth(g[i]));
        g[i] = q - y[i];
        const double v = q * (1.0 - q);
        h[i] = v > 1e-12 ? v : 1e-12;
    }
}

ORVEX_CLONES("avx2", "default")
double mean_loss(AdditiveLoss loss, const std::vector<double>& f, const std::vector<double>& y) {
    const size_t n = f.size();
    double s = 0;
    if (loss == AdditiveLoss::Squared) {
        for (size_t i = 0; i < n; ++i) s += (f[i] - y[i]) * (f[i] - y[i]);
    } else {
        // log(1 + exp(-z)) with z = +-f, as max(-z, 0) + log(1 + exp(-|f|)), finite for large |f|;
        // the logarithms first, in loops without branches.
        std::vector<double> soft(n);
        for (size_t i = 0; i < n; ++i) soft[i] = exp_domain(-std::abs(f[i]));
        for (size_t i = 0; i < n; ++i) soft[i] = log1p_unit(exp_smooth(soft[i]));
        for (size_t i = 0; i < n; ++i) s += std::max(y[i] > 0.5 ? -f[i] : f[i], 0.0) + soft[i];
    }
    return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// splitmix64: a small generator whose draws are the same on every platform.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// A leaf of a tree step: the cells [a0, a1) x [b0, b1) of an na x nb grid (nb = 1 for a
// main effect), its sums, and its best split (axis 0 or 1 at `at`; gain <= 0: none).
struct Leaf {
    size_t a0, a1, b0, b1;
    double g = 0, h = 0, c = 0;
    double gain = 0;
    int axis = -1;
    size_t at = 0;
};

// Marginal sums of a leaf's cells along both axes (ma: per a, mb: per b; each g, h, c
// interleaved), in one pass over its rows of cells.
struct Marginals {
    std::vector<double> ma, mb;
};

// Best split of a leaf along either axis, both sides holding at least min_leaf rows;
// sets the leaf's sums as well.
void best_split(Leaf& leaf, const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& C,
                size_t nb, double lambda, double min_leaf, Marginals& m) {
    const size_t la = leaf.a1 - leaf.a0, lb = leaf.b1 - leaf.b0;
    m.ma.assign(3 * la, 0.0);
    m.mb.assign(3 * lb, 0.0);
    double* mb = m.mb.data();
    for (size_t a = leaf.a0; a < leaf.a1; ++a) {
        const double *g = &G[a * nb + leaf.b0], *h = &H[a * nb + leaf.b0], *c = &C[a * nb + leaf.b0];
        double sg = 0, sh = 0, sc = 0;
        for (size_t b = 0; b < lb; ++b) {
            sg += g[b], sh += h[b], sc += c[b];
            mb[3 * b] += g[b], mb[3 * b + 1] += h[b], mb[3 * b + 2] += c[b];
        }
        double* ma = &m.ma[3 * (a - leaf.a0)];
        ma[0] = sg, ma[1] = sh, ma[2] = sc;
    }
    leaf.g = leaf.h = leaf.c = 0;
    for (size_t k = 0; k < la; ++k) leaf.g += m.ma[3 * k], leaf.h += m.ma[3 * k + 1], leaf.c += m.ma[3 * k + 2];
    leaf.gain = 0;
    leaf.axis = -1;
    const double parent = leaf.g * leaf.g / (leaf.h + lambda);
    for (int axis = 0; axis < 2; ++axis) {
        const size_t len = axis == 0 ? la : lb, lo = axis == 0 ? leaf.a0 : leaf.b0;
        const double* mm = axis == 0 ? m.ma.data() : m.mb.data();
        double gl = 0, hl = 0, cl = 0;
        for (size_t s = 1; s < len; ++s) {
            gl += mm[3 * (s - 1)], hl += mm[3 * (s - 1) + 1], cl += mm[3 * (s - 1) + 2];
            if (cl < min_leaf || leaf.c - cl < min_leaf) continue;
            const double gr = leaf.g - gl, hr = leaf.h - hl;
            const double gain = gl * gl / (hl + lambda) + gr * gr / (hr + lambda) - parent;
            if (gain > leaf.gain) leaf.gain = gain, leaf.axis = axis, leaf.at = lo + s;
        }
    }
}

// A random one of the cuts of `counts` (rows per position) that leave min_leaf rows each
// side; 0 when there is none.
size_t random_cut(const std::vector<double>& counts, double min_leaf, Rng& rng) {
    const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
    std::vector<size_t> allowed;
    double cl = 0;
    for (size_t s = 1; s < counts.size(); ++s) {
        cl += counts[s - 1];
        if (cl >= min_leaf && total - cl >= min_leaf) allowed.push_back(s);
    }
    return allowed.empty() ? 0 : allowed[rng.below(allowed.size())];
}

// A smoothing step's cuts: one at a random position that leaves min_leaf rows each side
// (along a random axis of a pair); a pair's halves then each cut at random along the other
// axis: one cut alone moves only a margin of the surface, which the main effects already
// hold, where four leaves move the interaction itself. Drawn from the rows per cell alone.
struct RandomCuts {
    int axis = -1;  // -1: no cut leaves min_leaf rows each side
    size_t at = 0;
    size_t sub[2] = {0, 0};  // each half's cut along the other axis (0: none)
    int leaf(size_t a, size_t b) const {
        const size_t i = axis == 0 ? a : b, j = axis == 0 ? b : a;
        const int k = i >= at;
        return 2 * k + (sub[k] > 0 && j >= sub[k]);
    }
};

RandomCuts random_cuts(const std::vector<double>& C, size_t na, size_t nb, double min_leaf, Rng& rng) {
    RandomCuts rc;
    const bool pair = na >= 2 && nb >= 2;
    const int axis = pair ? static_cast<int>(rng.below(2)) : na >= 2 ? 0 : 1;
    const size_t len = axis == 0 ? na : nb, other = axis == 0 ? nb : na;
    if (len < 2) return rc;
    std::vector<double> mc(len, 0.0);
    for (size_t a = 0; a < na; ++a)
        for (size_t b = 0; b < nb; ++b) mc[axis == 0 ? a : b] += C[a * nb + b];
    rc.at = random_cut(mc, min_leaf, rng);
    if (rc.at == 0) return rc;
    rc.axis = axis;
    if (pair) {
        std::vector<double> half[2] = {std::vector<double>(other, 0.0), std::vector<double>(other, 0.0)};
        for (size_t a = 0; a < na; ++a)
            for (size_t b = 0; b < nb; ++b) {
                const size_t i = axis == 0 ? a : b, j = axis == 0 ? b : a;
                half[i >= rc.at][j] += C[a * nb + b];
            }
        for (int k = 0; k < 2; ++k) rc.sub[k] = random_cut(half[k], min_leaf, rng);
    }
    return rc;
}

// A smoothing step on the cells' sums: random cuts, each leaf moved by its Newton step.
bool random_step(const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& C, size_t na,
                 size_t nb, double lambda, double lr, double min_leaf, Rng& rng, std::vector<double>& step) {
    const RandomCuts rc = random_cuts(C, na, nb, min_leaf, rng);
    step.assign(na * nb, 0.0);
    if (rc.axis < 0) return false;
    double g[4] = {0, 0, 0, 0}, h[4] = {0, 0, 0, 0};
    for (size_t a = 0; a < na; ++a)
        for (size_t b = 0; b < nb; ++b) g[rc.leaf(a, b)] += G[a * nb + b], h[rc.leaf(a, b)] += H[a * nb + b];
    for (size_t a = 0; a < na; ++a)
        for (size_t b = 0; b < nb; ++b) step[a * nb + b] = -lr * g[rc.leaf(a, b)] / (h[rc.leaf(a, b)] + lambda);
    return true;
}

// One boosting step on an na x nb grid of cells: a tree grown best-first to at most
// max_leaves rectangular leaves, each moved by lr times its Newton step.
void tree_step(const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& C, size_t na,
               size_t nb, double lambda, double lr, double min_leaf, int max_leaves, std::vector<double>& step) {
    if (G.size() != na * nb || H.size() != na * nb || C.size() != na * nb)
        throw std::logic_error("tree_step: cells disagree");
    Marginals m;
    std::vector<Leaf> leaves(1, Leaf{0, na, 0, nb});
    best_split(leaves[0], G, H, C, nb, lambda, min_leaf, m);
    while (static_cast<int>(leaves.size()) < max_leaves) {
        size_t pick = leaves.size();
        for (size_t k = 0; k < leaves.size(); ++k)
            if (leaves[k].axis >= 0 && (pick == leaves.size() || leaves[k].gain > leaves[pick].gain)) pick = k;
        if (pick == leaves.size()) break;
        Leaf left = leaves[pick], right = leaves[pick];
        if (left.axis == 0) left.a1 = right.a0 = left.at;
        else left.b1 = right.b0 = left.at;
        for (Leaf* l : {&left, &right}) best_split(*l, G, H, C, nb, lambda, min_leaf, m);
        leaves[pick] = left;
        leaves.push_back(right);
    }
    step.assign(na * nb, 0.0);
    for (const Leaf& l : leaves) {
        const double v = -lr * l.g / (l.h + lambda);
        for (size_t a = l.a0; a < l.a1; ++a)
            for (size_t b = l.b0; b < l.b1; ++b) step[a * nb + b] = v;
    }
}

// A penalised cubic B-spline over the bins of one feature (knots evenly spaced in bin
// position, so in quantiles of the feature): bin b's value is the sum over its four
// basis functions first[b] + k of weight[4b + k] times their coefficients. Each bin
// touches four neighbouring coefficients and the penalty three, so the normal equations
// are a band of three sub-diagonals and cost the same at any number of segments.
struct Spline {
    static constexpr size_t kBand = 4;  // the diagonal and three below it
    size_t bins = 0, k = 0;
    std::vector<size_t> first;
    std::vector<double> weight;
    std::vector<double> penalty;  // k x kBand band: second differences of the coefficients, squared
};

Spline spline_for(size_t bins, int segments_wanted) {
    Spline s;
    s.bins = bins;
    const size_t segments =
        std::min<size_t>(std::max<size_t>(bins, 4) - 3, static_cast<size_t>(std::max(segments_wanted, 1)));
    s.k = segments + 3;
    s.first.resize(bins);
    s.weight.resize(4 * bins);
    for (size_t b = 0; b < bins; ++b) {
        const double t = bins > 1 ? static_cast<double>(b) / static_cast<double>(bins - 1) * static_cast<double>(segments) : 0.0;
        const size_t seg = std::min(static_cast<size_t>(t), segments - 1);
        const double u = t - static_cast<double>(seg);
        s.first[b] = seg;
        s.weight[4 * b + 0] = (1 - u) * (1 - u) * (1 - u) / 6.0;
        s.weight[4 * b + 1] = (3 * u * u * u - 6 * u * u + 4) / 6.0;
        s.weight[4 * b + 2] = (-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6.0;
        s.weight[4 * b + 3] = u * u * u / 6.0;
    }
    s.penalty.assign(s.k * Spline::kBand, 0.0);
    for (size_t r = 0; r + 2 < s.k; ++r) {
        const double d[3] = {1.0, -2.0, 1.0};
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j <= i; ++j) s.penalty[(r + i) * Spline::kBand + (i - j)] += d[i] * d[j];
    }
    return s;
}

// Solves A c = r in place by Cholesky, A symmetric positive definite with `band` - 1
// sub-diagonals, stored row by row as A(i, i - d) at [i * band + d].
bool banded_cholesky_solve(std::vector<double>& A, std::vector<double>& r, size_t k, size_t band) {
    auto at = [&](size_t i, size_t j) -> double& { return A[i * band + (i - j)]; };
    for (size_t j = 0; j < k; ++j) {
        const size_t lo = j + 1 >= band ? j + 1 - band : 0;
        double d = at(j, j);
        for (size_t m = lo; m < j; ++m) d -= at(j, m) * at(j, m);
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        at(j, j) = d;
        for (size_t i = j + 1; i < std::min(k, j + band); ++i) {
            double v = at(i, j);
            for (size_t m = i + 1 >= band ? i + 1 - band : 0; m < j; ++m) v -= at(i, m) * at(j, m);
            at(i, j) = v / d;
        }
    }
    for (size_t i = 0; i < k; ++i) {
        double v = r[i];
        for (size_t m = i + 1 >= band ? i + 1 - band : 0; m < i; ++m) v -= at(i, m) * r[m];
        r[i] = v / at(i, i);
    }
    for (size_t i = k; i-- > 0;) {
        double v = r[i];
        for (size_t m = i + 1; m < std::min(k, i + band); ++m) v -= at(m, i) * r[m];
        r[i] = v / at(i, i);
    }
    return true;
}

// Weight of a smooth step's roughness penalty per unit of Hessian mass: on a few thousand
// rows a lighter penalty lets the splines of features without effect follow the noise.
constexpr double kRoughness = 0.1;

// A smooth step: the spline minimising the second-order loss of the bins plus a
// roughness penalty scaled to the Hessian mass, times lr.
void spline_step(const Spline& s, const std::vector<double>& G, const std::vector<double>& H, double lambda, double lr,
                 std::vector<double>& step) {
    if (G.size() != s.bins || H.size() != s.bins) throw std::logic_error("spline_step: bins disagree");
    const size_t k = s.k, band = Spline::kBand;
    std::vector<double> A(k * band, 0.0), r(k, 0.0);
    double mass = 0;
    for (size_t b = 0; b < s.bins; ++b) {
        mass += H[b];
        const double* w = &s.weight[4 * b];
        const size_t f = s.first[b];
        for (size_t i = 0; i < 4; ++i) {
            r[f + i] -= w[i] * G[b];
            for (size_t j = 0; j <= i; ++j) A[(f + i) * band + (i - j)] += w[i] * w[j] * H[b];
        }
    }
    const double alpha = kRoughness * mass + lambda;
    for (size_t c = 0; c < k * band; ++c) A[c] += alpha * s.penalty[c];
    for (size_t c = 0; c < k; ++c) A[c * band] += 1e-9 * mass + 1e-12;
    step.assign(s.bins, 0.0);
    if (!banded_cholesky_solve(A, r, k, band)) return;
    for (size_t b = 0; b < s.bins; ++b) {
        double v = 0;
        for (size_t i = 0; i < 4; ++i) v += s.weight[4 * b + i] * r[s.first[b] + i];
        step[b] = lr * v;
    }
}

// Gain of the best two-level tree on an na x nb grid: a cut along one axis, then in each
// half its best cut along the other (or none), every leaf holding at least min_leaf rows.
double pair_gain(const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& C, size_t na,
                 size_t nb, double lambda, double min_leaf) {
    double tg = 0, th = 0, tc = 0;
    for (size_t c = 0; c < G.size(); ++c) tg += G[c], th += H[c], tc += C[c];
    const double root = tg * tg / (th + lambda);
    double best = 0;
    std::vector<double> lg, lh, lc;
    // Best score of one side (its marginals along the second axis): split or whole.
    auto side = [&](const std::vector<double>& mg, const std::vector<double>& mh, const std::vector<double>& mc) {
        double sg = 0, sh = 0, sc = 0;
        for (size_t k = 0; k < mg.size(); ++k) sg += mg[k], sh += mh[k], sc += mc[k];
        double top = sg * sg / (sh + lambda), cg = 0, ch = 0, cc = 0;
        for (size_t k = 0; k + 1 < mg.size(); ++k) {
            cg += mg[k], ch += mh[k], cc += mc[k];
            if (cc < min_leaf || sc - cc < min_leaf) continue;
            top = std::max(top, cg * cg / (ch + lambda) + (sg - cg) * (sg - cg) / (sh - ch + lambda));
        }
        return std::make_pair(top, sc);
    };
    for (int first = 0; first < 2; ++first) {
        const size_t n1 = first == 0 ? na : nb, n2 = first == 0 ? nb : na;
        auto at = [&](size_t i, size_t j) { return first == 0 ? i * nb + j : j * nb + i; };
        // Left marginals grow as the cut moves; right ones are the totals less them.
        std::vector<double> tg2(n2, 0.0), th2(n2, 0.0), tc2(n2, 0.0), rg(n2), rh(n2), rc(n2);
        for (size_t i = 0; i < n1; ++i)
            for (size_t j = 0; j < n2; ++j) tg2[j] += G[at(i, j)], th2[j] += H[at(i, j)], tc2[j] += C[at(i, j)];
        lg.assign(n2, 0.0), lh.assign(n2, 0.0), lc.assign(n2, 0.0);
        for (size_t cut = 1; cut < n1; ++cut) {
            for (size_t j = 0; j < n2; ++j) lg[j] += G[at(cut - 1, j)], lh[j] += H[at(cut - 1, j)], lc[j] += C[at(cut - 1, j)];
            for (size_t j = 0; j < n2; ++j) rg[j] = tg2[j] - lg[j], rh[j] = th2[j] - lh[j], rc[j] = tc2[j] - lc[j];
            const auto [left, lcount] = side(lg, lh, lc);
            const auto [right, rcount] = side(rg, rh, rc);
            if (lcount < min_leaf || rcount < min_leaf) continue;
            best = std::max(best, left + right - root);
        }
    }
    return best;
}

// Weighted mean of a term's values moved into the intercept.
void center(std::vector<double>& values, const std::vector<double>& weights, double& intercept) {
    if (weights.size() != values.size()) throw std::logic_error("center: one weight per value needed");
    double s = 0, w = 0;
    for (size_t b = 0; b < values.size(); ++b) s += values[b] * weights[b], w += weights[b];
    if (w <= 0) return;
    const double m = s / w;
    for (double& v : values) v -= m;
    intercept += m;
}

// The rows of one bag: fitted rows and held-out rows (none when the data are too small).
struct BagRows {
    std::vector<uint32_t> fit, held;
};

BagRows bag_rows(size_t n, const AdditiveOptions& o, int bag) {
    BagRows r;
    const size_t held = static_cast<size_t>(o.validation_share * static_cast<double>(n));
    std::vector<uint8_t> out(n, 0);
    if (held >= 20 && n - held >= 20) {
        std::vector<uint32_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0u);
        Rng g{o.seed * 0x100000001B3ull + static_cast<uint64_t>(bag) + 1};
        for (size_t i = 0; i < held; ++i) std::swap(perm[i], perm[i + g.below(n - i)]);
        for (size_t i = 0; i < held; ++i) out[perm[i]] = 1;
    }
    for (size_t i = 0; i < n; ++i) (out[i] ? r.held : r.fit).push_back(static_cast<uint32_t>(i));
    return r;
}

// Terms boosted cyclically on one bag's rows from the raw predictions f0: `codes[t]` is the
// cell of each row in term t (of cells[t] = na x nb cells). Returns the terms' values at
// the round of least held-out loss (after the last round when nothing is held out).
struct Stage {
    std::vector<const std::vector<uint32_t>*> codes;
    std::vector<std::pair<size_t, size_t>> cells;
    std::vector<const Spline*> splines;  // per term: smooth steps when set
    std::vector<int> monotone;           // per term
    int rounds = 0, max_leaves = 2, smoothing_rounds = 0;
};

// v when a code lies below the cut, else 0, by masking its bits: a branch on a random
// cut mispredicts half the time.
template <class Code>
inline double if_below(Code code, Code at, double v) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & (uint64_t{0} - static_cast<uint64_t>(code < at)));
}

// Four rows' lanes in one vector (two SSE2 registers on any x86-64, one AVX2 register in
// its clone), with a mask lane per row.
using Lanes = double __attribute__((vector_size(32)));
using Mask = int64_t __attribute__((vector_size(32)));

// Lane k all ones when codes k lies below `at`.
template <class Code>
inline Mask below_mask(const Code* code, int64_t at) {
    const Mask c = {static_cast<int64_t>(code[0]), static_cast<int64_t>(code[1]), static_cast<int64_t>(code[2]),
                    static_cast<int64_t>(code[3])};
    const Mask cut = {at, at, at, at};
    return c < cut;
}

// Rows [lo, hi) (lo a multiple of 4) added to a term's derivative sums below the cut `at`:
// q holds g of rows 0, 1, 2, 3 modulo 4, then h of the same; four accumulators each, so
// that consecutive rows' additions overlap.
template <class Code>
ORVEX_CLONES("avx2", "default")
void add_below(const Code* code, Code at, const double* g, const double* h, size_t lo, size_t hi, double* q) {
    Lanes sg, sh;
    std::memcpy(&sg, q, sizeof sg);
    std::memcpy(&sh, q + 4, sizeof sh);
    size_t i = lo;
    for (; i + 4 <= hi; i += 4) {
        const Mask below = below_mask(code + i, static_cast<int64_t>(at));
        Lanes gv, hv;
        std::memcpy(&gv, g + i, sizeof gv);
        std::memcpy(&hv, h + i, sizeof hv);
        sg += std::bit_cast<Lanes>(std::bit_cast<Mask>(gv) & below);
        sh += std::bit_cast<Lanes>(std::bit_cast<Mask>(hv) & below);
    }
    for (; i < hi; ++i)
        if (code[i] < at) sg[i % 4] += g[i], sh[i % 4] += h[i];
    std::memcpy(q, &sg, sizeof sg);
    std::memcpy(q + 4, &sh, sizeof sh);
}

// The four lanes' sums added up, in a fixed order.
inline double lane_sum(const double* q) { return (q[0] + q[1]) + (q[2] + q[3]); }

// A term's step as two values, `below` for cells under `at` and `above` for the rest (a
// random cut's step); at < 0: a value per cell, looked up.
struct CutMove {
    long at = -1;
    double below = 0, above = 0;
    const uint8_t* leaf = nullptr;  // when set: each cell's leaf, whose value in v is its step
    double v[4] = {0, 0, 0, 0};
};

// Rows [lo, hi) of f moved by the terms' steps (sv[t] indexed by codes[t], or a cut's two
// values), each row's steps summed in term order first; `sum` holds hi - lo values. Term by
// term, a row's additions do not wait on each other, and a cut's need no look-up.
template <class Code>
ORVEX_CLONES("avx2", "default")
void add_steps(const std::vector<const double*>& sv, const std::vector<CutMove>& moves,
               const std::vector<const Code*>& codes, size_t lo, size_t hi, double* f, double* sum) {
    const size_t m = hi - lo;
    std::fill(sum, sum + m, 0.0);
    for (size_t t = 0; t < sv.size(); ++t) {
        const Code* c = codes[t] + lo;
        if (moves[t].leaf) {
            // A random pair step's four values: a look-up in a table that stays in the cache.
            const uint8_t* leaf = moves[t].leaf;
            const double* v = moves[t].v;
            for (size_t i = 0; i < m; ++i) sum[i] += v[leaf[c[i]]];
        } else if (moves[t].at >= 0) {
            const Code at = static_cast<Code>(moves[t].at);
            const double below = moves[t].below, above = moves[t].above;
            const Mask bv = std::bit_cast<Mask>(Lanes{below, below, below, below}),
                       av = std::bit_cast<Mask>(Lanes{above, above, above, above});
            size_t i = 0;
            for (; i + 4 <= m; i += 4) {
                const Mask in = below_mask(c + i, static_cast<int64_t>(at));
                Lanes v;
                std::memcpy(&v, sum + i, sizeof v);
                v += std::bit_cast<Lanes>((bv & in) | (av & ~in));
                std::memcpy(sum + i, &v, sizeof v);
            }
            for (; i < m; ++i) sum[i] += c[i] < at ? below : above;
        } else {
            const double* s = sv[t];
            for (size_t i = 0; i < m; ++i) sum[i] += s[c[i]];
        }
    }
    for (size_t i = 0; i < m; ++i) f[lo + i] += sum[i];
}

// Sums of g and h of rows [0, n) per leaf of their cells (q: g of leaves 0-3, then h);
// even and odd rows into sums of their own, so that consecutive rows' additions overlap.
template <class Code>
void leaf_sums(const Code* code, const uint8_t* leaf_of, const double* g, const double* h, size_t n, double* q) {
    double s[2][8] = {};
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint8_t l0 = leaf_of[code[i]], l1 = leaf_of[code[i + 1]];
        s[0][l0] += g[i], s[0][4 + l0] += h[i];
        s[1][l1] += g[i + 1], s[1][4 + l1] += h[i + 1];
    }
    if (i < n) s[0][leaf_of[code[i]]] += g[i], s[0][4 + leaf_of[code[i]]] += h[i];
    for (int k = 0; k < 8; ++k) q[k] = s[0][k] + s[1][k];
}

// Code: the narrowest unsigned type that holds every cell number of the stage, so the
// passes over the rows read as few bytes as they can.
template <class Code>
std::vector<std::vector<double>> boost(const Stage& st, const BagRows& rows, std::span<const double> y,
                                       const std::vector<double>& f0, const AdditiveOptions& o, int bag) {
    Rng rng{o.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(bag) * 7919u + 17u};
    const size_t T = st.codes.size();
    std::vector<std::vector<double>> values(T), best;
    std::vector<std::vector<Code>> cf(T), ch(T);
    std::vector<std::vector<double>> count(T);
    for (size_t t = 0; t < T; ++t) {
        values[t].assign(st.cells[t].first * st.cells[t].second, 0.0);
        count[t].assign(values[t].size(), 0.0);
        const auto& c = *st.codes[t];
        for (uint32_t i : rows.fit) cf[t].push_back(static_cast<Code>(c[i])), count[t][c[i]] += 1.0;
        for (uint32_t i : rows.held) ch[t].push_back(static_cast<Code>(c[i]));
    }
    std::vector<double> yf, yh, ff, fh;
    for (uint32_t i : rows.fit) yf.push_back(y[i]), ff.push_back(f0[i]);
    for (uint32_t i : rows.held) yh.push_back(y[i]), fh.push_back(f0[i]);
    const bool stopping = !rows.held.empty();
    double best_loss = stopping ? mean_loss(o.loss, fh, yh) : 0.0;
    best = values;
    int stall = 0;
    // A main effect's random-cut round needs only the sums below its cut, not every bin's:
    // its allowed cuts (both sides holding min_leaf fitted rows) are fixed by its counts.
    const double min_leaf = static_cast<double>(o.min_samples_leaf);
    std::vector<std::vector<size_t>> allowed(T);
    for (size_t t = 0; t < T; ++t) {
        if (st.splines[t] || st.cells[t].second != 1) continue;
        const double total = std::accumulate(count[t].begin(), count[t].end(), 0.0);
        double cl = 0;
        for (size_t s = 1; s < count[t].size(); ++s) {
            cl += count[t][s - 1];
            if (cl >= min_leaf && total - cl >= min_leaf) allowed[t].push_back(s);
        }
    }
    // Term t's cut in round r: kWholeBins when its step needs every bin's sums, kNoCut when
    // no cut leaves min_leaf rows each side (no step), else the first bin above the cut.
    constexpr long kWholeBins = -1, kNoCut = 0;
    auto cut_of = [&](size_t t, int r) -> long {
        if (r >= st.smoothing_rounds || st.splines[t] || st.cells[t].second != 1 || values[t].size() < 2)
            return kWholeBins;
        if (allowed[t].empty()) return kNoCut;
        return static_cast<long>(allowed[t][rng.below(allowed[t].size())]);
    };
    // Moves term t by `step`, made monotone where asked.
    std::vector<double> step, next;
    std::vector<CutMove> moves(T);
    auto commit = [&](size_t t) {
        const size_t cells = values[t].size();
        if (step.size() != cells) step.assign(cells, 0.0);
        if (st.monotone[t] != 0) {
            next.resize(cells);
            for (size_t b = 0; b < cells; ++b) next[b] = values[t][b] + step[b];
            isotonic(next, count[t], st.monotone[t] > 0);
            for (size_t b = 0; b < cells; ++b) step[b] = next[b] - values[t][b];
        }
        for (size_t b = 0; b < cells; ++b) values[t][b] += step[b];
    };
    // A step from every cell's gradient and Hessian sums.
    auto take_step = [&](size_t t, int r, const std::vector<double>& G, const std::vector<double>& H) {
        const size_t cells = values[t].size();
        step.assign(cells, 0.0);
        if (cells >= 2) {
            if (st.splines[t]) spline_step(*st.splines[t], G, H, o.reg_lambda, o.learning_rate, step);
            else if (r < st.smoothing_rounds)
                random_step(G, H, count[t], st.cells[t].first, st.cells[t].second, o.reg_lambda, o.learning_rate,
                            min_leaf, rng, step);
            else tree_step(G, H, count[t], st.cells[t].first, st.cells[t].second, o.reg_lambda, o.learning_rate,
                           min_leaf, st.max_leaves, step);
        }
        commit(t);
        moves[t] = CutMove{};
    };
    // A random cut's step from the sums below the cut and the totals: both sides move by
    // their Newton steps.
    auto cut_step = [&](size_t t, long cut, double gl, double hl, double gt, double ht) {
        step.assign(values[t].size(), 0.0);
        double vl = 0, vr = 0;
        if (cut != kNoCut) {
            vl = -o.learning_rate * gl / (hl + o.reg_lambda);
            vr = -o.learning_rate * (gt - gl) / (ht - hl + o.reg_lambda);
            for (size_t b = 0; b < step.size(); ++b) step[b] = static_cast<long>(b) < cut ? vl : vr;
        }
        commit(t);
        // Still two values unless made monotone.
        moves[t] = st.monotone[t] == 0 ? CutMove{cut, vl, vr} : CutMove{};
    };
    auto count_below = [&](size_t t, long cut) {
        double c = 0;
        for (long b = 0; b < cut; ++b) c += count[t][static_cast<size_t>(b)];
        return c;
    };
    const size_t nf = ff.size(), nh = fh.size();
    const double fit_rows = static_cast<double>(nf);
    std::vector<double> G, H, GH, g, h;
    std::vector<std::vector<uint8_t>> leaf_of(T);
    std::vector<std::vector<double>> steps(T);
    std::vector<const Code*> codes(T), hcodes(T);
    std::vector<const double*> sv(T);
    for (size_t t = 0; t < T; ++t) codes[t] = cf[t].data(), hcodes[t] = ch[t].data();
    // Squared loss: the next term's cut and its residual sums (below the cut, in all), or
    // its residual sum per bin, taken in the pass that applies the step before it.
    long cut = kWholeBins;
    double gl = 0, gt = 0;
    auto residual_sums = [&](size_t u, const Code* code, const double* sv_t) {
        const Code* ucode = codes[u];
        double* f = ff.data();
        const double* yv = yf.data();
        if (cut == kWholeBins) {
            G.assign(values[u].size(), 0.0);
            for (size_t i = 0; i < nf; ++i) {
                if (sv_t) f[i] += sv_t[code[i]];
                G[ucode[i]] += f[i] - yv[i];
            }
            return;
        }
        // Two accumulators each, so that consecutive rows' additions overlap.
        double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        const Code at = static_cast<Code>(cut);
        size_t i = 0;
        for (; i + 2 <= nf; i += 2) {
            if (sv_t) f[i] += sv_t[code[i]], f[i + 1] += sv_t[code[i + 1]];
            const double r0 = f[i] - yv[i], r1 = f[i + 1] - yv[i + 1];
            a0 += r0, a1 += r1;
            b0 += if_below(ucode[i], at, r0);
            b1 += if_below(ucode[i + 1], at, r1);
        }
        for (; i < nf; ++i) {
            if (sv_t) f[i] += sv_t[code[i]];
            const double r0 = f[i] - yv[i];
            a0 += r0;
            b0 += if_below(ucode[i], at, r0);
        }
        gt = a0 + a1, gl = b0 + b1;
    };
    // Logistic loss: the derivatives at the fitted rows [lo, hi) (lo even), and their totals
    // (g of even rows, of odd rows, h of even, of odd: two sums each, so rows overlap).
    double sg = 0, sh = 0, totals[4];
    auto take_derivatives = [&](size_t lo, size_t hi) {
        if (o.loss == AdditiveLoss::Logistic) logistic_derivatives(&ff[lo], &yf[lo], &g[lo], &h[lo], hi - lo);
        else for (size_t i = lo; i < hi; ++i) derivatives(o.loss, ff[i], yf[i], g[i], h[i]);
        size_t i = lo;
        for (; i + 2 <= hi; i += 2) totals[0] += g[i], totals[1] += g[i + 1], totals[2] += h[i], totals[3] += h[i + 1];
        if (i < hi) totals[0] += g[i], totals[2] += h[i];
    };
    auto derivative_totals = [&] { sg = totals[0] + totals[1], sh = totals[2] + totals[3]; };
    if (o.loss == AdditiveLoss::Squared && T > 0) {
        cut = cut_of(0, 0);
        residual_sums(0, codes[0], nullptr);
    } else {
        g.resize(nf);
        h.resize(nf);
        std::fill(std::begin(totals), std::end(totals), 0.0);
        take_derivatives(0, nf);
        derivative_totals();
    }
    // Logistic loss, a random-cut round of main effects only: its cuts can be drawn before
    // the pass ahead of it (no other draw comes between) and its sums below them taken in
    // that pass, every sum adding the same rows in the same order as a pass of its own.
    constexpr size_t kBlock = 512;  // rows whose derivatives stay in the first-level cache
    bool all_mains = o.loss == AdditiveLoss::Logistic;
    for (size_t t = 0; t < T; ++t) all_mains = all_mains && !st.splines[t] && st.cells[t].second == 1;
    auto sums_ahead = [&](int r) { return all_mains && r < st.rounds && r < st.smoothing_rounds; };
    bool have_sums = false;
    std::vector<long> next_cut(T);
    std::vector<double> below(8 * T);  // per term: g of rows 0-3 modulo 4, then h of the same
    std::vector<double> row_sums(kBlock);
    for (int r = 0; r < st.rounds; ++r) {
        check_cancel();
        if (o.loss == AdditiveLoss::Squared) {
            // Cyclic: each term steps on the residuals its predecessor left; the next
            // term's sums are taken in the pass that applies a step, and the Hessian of
            // a cell is its row count.
            for (size_t t = 0; t < T; ++t) {
                if (cut == kWholeBins) take_step(t, r, G, count[t]);
                else cut_step(t, cut, gl, count_below(t, cut), gt, fit_rows);
                steps[t].swap(step);
                const size_t u = (t + 1) % T;
                cut = cut_of(u, u == 0 ? r + 1 : r);
                residual_sums(u, codes[t], steps[t].data());
            }
        } else {
            // Every term steps from the derivatives at the round's start, taken once per
            // row (an exp each): with small steps as good as cyclic, and p times fewer exps.
            for (size_t t = 0; t < T; ++t) {
                if (have_sums) {
                    // Summed in the last round's pass; a term of one bin stays as it is.
                    const long c = next_cut[t] == kWholeBins ? kNoCut : next_cut[t];
                    cut_step(t, c, lane_sum(&below[8 * t]), lane_sum(&below[8 * t + 4]), sg, sh);
                    steps[t].swap(step);
                    continue;
                }
                const long c = cut_of(t, r);
                const Code* code = codes[t];
                if (c == kWholeBins && r < st.smoothing_rounds && st.cells[t].second > 1) {
                    // A pair's random cuts come from its counts alone, so its step needs only
                    // its four leaves' sums, taken through each cell's leaf.
                    const size_t na = st.cells[t].first, nb = st.cells[t].second;
                    const RandomCuts rc = random_cuts(count[t], na, nb, min_leaf, rng);
                    moves[t] = CutMove{};
                    if (rc.axis < 0) {
                        step.assign(na * nb, 0.0);
                    } else {
                        std::vector<uint8_t>& leaf = leaf_of[t];
                        leaf.resize(na * nb);
                        for (size_t a = 0; a < na; ++a)
                            for (size_t b = 0; b < nb; ++b) leaf[a * nb + b] = static_cast<uint8_t>(rc.leaf(a, b));
                        double q[8];
                        leaf_sums(code, leaf.data(), g.data(), h.data(), nf, q);
                        CutMove& mv = moves[t];
                        mv.leaf = leaf.data();
                        for (int l = 0; l < 4; ++l) mv.v[l] = -o.learning_rate * q[l] / (q[4 + l] + o.reg_lambda);
                        for (size_t c = 0; c < na * nb; ++c) values[t][c] += mv.v[leaf[c]];
                    }
                } else if (c == kWholeBins) {
                    // A cell's two sums side by side: one cache line per row on a large grid.
                    const size_t cells = values[t].size();
                    GH.assign(2 * cells, 0.0);
                    for (size_t i = 0; i < nf; ++i) GH[2 * code[i]] += g[i], GH[2 * code[i] + 1] += h[i];
                    G.resize(cells);
                    H.resize(cells);
                    for (size_t c = 0; c < cells; ++c) G[c] = GH[2 * c], H[c] = GH[2 * c + 1];
                    take_step(t, r, G, H);
                } else {
                    double q[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                    if (c != kNoCut) add_below(code, static_cast<Code>(c), g.data(), h.data(), 0, nf, q);
                    cut_step(t, c, lane_sum(q), lane_sum(q + 4), sg, sh);
                }
                steps[t].swap(step);
            }
            // All steps applied in one pass, which takes the next round's derivatives and,
            // when it can, the next round's sums below its cuts, a block of rows at a time
            // while the block's derivatives are in the cache.
            for (size_t t = 0; t < T; ++t) sv[t] = steps[t].data();
            std::fill(std::begin(totals), std::end(totals), 0.0);
            have_sums = sums_ahead(r + 1);
            if (have_sums) {
                for (size_t t = 0; t < T; ++t) next_cut[t] = cut_of(t, r + 1);
                std::fill(below.begin(), below.end(), 0.0);
            }
            for (size_t lo = 0; lo < nf; lo += kBlock) {
                const size_t hi = std::min(nf, lo + kBlock);
                add_steps(sv, moves, codes, lo, hi, ff.data(), row_sums.data());
                take_derivatives(lo, hi);
                for (size_t t = 0; have_sums && t < T; ++t)
                    if (next_cut[t] > kNoCut)
                        add_below(codes[t], static_cast<Code>(next_cut[t]), g.data(), h.data(), lo, hi, &below[8 * t]);
            }
            derivative_totals();
        }
        for (size_t t = 0; t < T; ++t) sv[t] = steps[t].data();
        for (size_t lo = 0; lo < nh; lo += kBlock)
            add_steps(sv, moves, hcodes, lo, std::min(nh, lo + kBlock), fh.data(), row_sums.data());
        if (!stopping) continue;
        // A round counts as a gain when it lowers the held-out loss by more than the
        // tolerance; the best round is kept either way.
        const double loss = mean_loss(o.loss, fh, yh);
        const bool gain = loss < best_loss - o.tolerance * std::abs(best_loss);
        if (loss < best_loss) best_loss = loss, best = values;
        if (gain) stall = 0;
        else if (++stall >= o.patience) break;
    }
    return stopping ? best : values;
}

// Runs each bag's stage (bags at once up to the thread count) and averages the terms in
// bag order, so the result does not depend on the threads.
std::vector<std::vector<double>> bagged(const Stage& st, const std::vector<BagRows>& bags, std::span<const double> y,
                                        const std::vector<double>& f0, const AdditiveOptions& o) {
    const size_t B = bags.size();
    std::vector<std::vector<std::vector<double>>> out(B);
    size_t cells = 0;
    for (const auto& c : st.cells) cells = std::max(cells, c.first * c.second);
    for_chunks(
        B, 1,
        [&](size_t b, size_t) {
            const int bag = static_cast<int>(b);
            out[b] = cells <= 256     ? boost<uint8_t>(st, bags[b], y, f0, o, bag)
                     : cells <= 65536 ? boost<uint16_t>(st, bags[b], y, f0, o, bag)
                                      : boost<uint32_t>(st, bags[b], y, f0, o, bag);
        },
        o.threads > 0 ? static_cast<unsigned>(o.threads) : 0);
    std::vector<std::vector<double>> mean(st.codes.size());
    for (size_t t = 0; t < mean.size(); ++t) {
        mean[t].assign(st.cells[t].first * st.cells[t].second, 0.0);
        for (size_t b = 0; b < B; ++b)
            for (size_t c = 0; c < mean[t].size(); ++c) mean[t][c] += out[b][t][c] / static_cast<double>(B);
    }
    return mean;
}

}  // namespace

AdditiveModel fit_additive(const std::vector<std::span<const double>>& columns, std::span<const double> y,
                           const AdditiveOptions& o) {
    const size_t p = columns.size(), n = y.size();
    if (n == 0) throw std::invalid_argument("an additive model needs at least one row");
    if (n > 0xFFFFFFFFull) throw std::invalid_argument("too many rows");
    for (const auto& c : columns)
        if (c.size() != n) throw std::invalid_argument("every column needs one value per row");
    if (!o.monotone.empty() && o.monotone.size() != p)
        throw std::invalid_argument("monotone needs one entry per feature");
    if (o.max_bins < 2 || o.max_bins > 65535 || o.max_pair_bins < 2 || o.max_pair_bins > 65535)
        throw std::invalid_argument("bins must lie between 2 and 65535");
    if (!(std::isfinite(o.learning_rate) && o.learning_rate > 0))
        throw std::invalid_argument("the learning rate must be finite and positive");
    if (!(std::isfinite(o.pair_learning_rate) && o.pair_learning_rate >= 0))
        throw std::invalid_argument("the pair learning rate must be finite and not negative");
    if (o.bags < 1 || o.max_leaves < 2 || o.max_pair_leaves < 2 || o.patience < 1 || !(o.validation_share >= 0) ||
        !(o.validation_share < 1))
        throw std::invalid_argument("bags, leaves and patience must be positive, the validation share below 1");
    for (double v : y)
        if (!std::isfinite(v)) throw std::invalid_argument("the response must be finite");
    if (o.loss == AdditiveLoss::Logistic)
        for (double v : y)
            if (v != 0.0 && v != 1.0) throw std::invalid_argument("the logistic loss needs a 0/1 response");

    AdditiveModel m;
    const double ybar = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(n);
    if (o.loss == AdditiveLoss::Squared) {
        m.intercept = ybar;
    } else {
        const double q = std::clamp(ybar, 1e-6, 1.0 - 1e-6);
        m.intercept = std::log(q / (1.0 - q));
    }
    std::vector<std::vector<uint32_t>> codes(p);
    std::vector<Spline> splines(p);
    m.cuts.resize(p);
    m.shapes.resize(p);
    m.bin_weights.resize(p);
    for (size_t j = 0; j < p; ++j) {
        m.cuts[j] = quantile_cuts(columns[j], o.max_bins);
        const auto c16 = bin_codes(columns[j], m.cuts[j]);
        codes[j].assign(c16.begin(), c16.end());
        m.bin_weights[j].assign(m.cuts[j].size() + 1, 0.0);
        for (uint16_t c : c16) m.bin_weights[j][c] += 1.0;
        if (o.shape == AdditiveShape::Smooth) splines[j] = spline_for(m.cuts[j].size() + 1, o.spline_segments);
    }
    std::vector<BagRows> bags;
    for (int b = 0; b < o.bags; ++b) {
        bags.push_back(bag_rows(n, o, b));
        if (bags.back().held.empty()) break;  // nothing held out: one fit on all rows is the model
    }

    Stage mains;
    mains.rounds = o.rounds;
    mains.max_leaves = o.max_leaves;
    mains.smoothing_rounds = o.smoothing_rounds;
    for (size_t j = 0; j < p; ++j) {
        mains.codes.push_back(&codes[j]);
        mains.cells.push_back({m.cuts[j].size() + 1, 1});
        mains.splines.push_back(o.shape == AdditiveShape::Smooth ? &splines[j] : nullptr);
        mains.monotone.push_back(o.monotone.empty() ? 0 : o.monotone[j]);
    }
    std::vector<double> f(n, m.intercept);
    m.shapes = bagged(mains, bags, y, f, o);
    for (size_t j = 0; j < p; ++j)
        for (size_t i = 0; i < n; ++i) f[i] += m.shapes[j][codes[j][i]];

    if (o.n_pairs > 0 && p >= 2 && o.pair_rounds > 0) {
        std::vector<std::vector<double>> pcuts(p);
        std::vector<std::vector<uint16_t>> pcodes(p);
        for (size_t j = 0; j < p; ++j) {
            pcuts[j] = quantile_cuts(columns[j], o.max_pair_bins);
            pcodes[j] = bin_codes(columns[j], pcuts[j]);
        }
        // Rank the pairs by the gain of the best two-level tree on their cells (a cut on one
        // feature, then a cut on the other in each half), at the residuals of the main
        // effects: unlike a step on every cell, its gain on noise stays small however many
        // cells there are.
        std::vector<double> g(n), h(n);
        for (size_t i = 0; i < n; ++i) derivatives(o.loss, f[i], y[i], g[i], h[i]);
        struct Scored { double gain; size_t a, b; };
        std::vector<Scored> scored;
        std::vector<double> G, H, C;
        const double min_leaf = static_cast<double>(o.min_samples_leaf);
        for (size_t a = 0; a < p; ++a)
            for (size_t b = a + 1; b < p; ++b) {
                const size_t na = pcuts[a].size() + 1, nb = pcuts[b].size() + 1;
                if (na < 2 || nb < 2) continue;
                G.assign(na * nb, 0.0);
                H.assign(na * nb, 0.0);
                C.assign(na * nb, 0.0);
                for (size_t i = 0; i < n; ++i) {
                    const size_t c = pcodes[a][i] * nb + pcodes[b][i];
                    G[c] += g[i], H[c] += h[i], C[c] += 1.0;
                }
                scored.push_back({pair_gain(G, H, C, na, nb, o.reg_lambda, min_leaf), a, b});
            }
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& u, const Scored& v) { return u.gain > v.gain; });
        // A pair whose gain is not well above what noise gives would be fitted to noise, so
        // it is left out. Noise: the median pair's gain (most pairs of a wide table do not
        // interact), at most that of a pair on pure noise (about kNoiseGain times the
        // dispersion, whatever the rows), where many pairs interact.
        if (scored.size() >= kPairsForNoise) {
            double gg = 0, hh = 0;
            for (size_t i = 0; i < n; ++i) gg += g[i] * g[i], hh += h[i];
            const double dispersion = hh > 0 ? gg / hh : 0.0;
            const double noise = std::min(scored[scored.size() / 2].gain, kNoiseGain * dispersion);
            while (!scored.empty() && scored.back().gain <= kPairOverNoise * noise) scored.pop_back();
        }
        scored.resize(std::min(scored.size(), static_cast<size_t>(o.n_pairs)));
        std::vector<std::vector<uint32_t>> cell(scored.size());
        std::vector<std::vector<double>> cell_count(scored.size());
        Stage pairs;
        pairs.rounds = o.pair_rounds;
        pairs.max_leaves = o.max_pair_leaves;
        pairs.smoothing_rounds = o.pair_smoothing_rounds;
        for (size_t t = 0; t < scored.size(); ++t) {
            PairTerm term;
            term.first = static_cast<int>(scored[t].a);
            term.second = static_cast<int>(scored[t].b);
            term.cuts1 = pcuts[scored[t].a];
            term.cuts2 = pcuts[scored[t].b];
            const size_t na = term.cuts1.size() + 1, nb = term.cuts2.size() + 1;
            cell[t].resize(n);
            cell_count[t].assign(na * nb, 0.0);
            for (size_t i = 0; i < n; ++i) {
                cell[t][i] = static_cast<uint32_t>(pcodes[scored[t].a][i] * nb + pcodes[scored[t].b][i]);
                cell_count[t][cell[t][i]] += 1.0;
            }
            m.pairs.push_back(std::move(term));
        }
        for (size_t t = 0; t < scored.size(); ++t) {
            pairs.codes.push_back(&cell[t]);
            pairs.cells.push_back({m.pairs[t].cuts1.size() + 1, m.pairs[t].cuts2.size() + 1});
            pairs.splines.push_back(nullptr);
            pairs.monotone.push_back(0);
        }
        // The pairs of the logistic loss step at once from the same derivatives, so their
        // steps add up on the rows they share: a larger pair step is shared among them.
        AdditiveOptions po = o;
        if (o.pair_learning_rate > 0)
            po.learning_rate = std::min(o.pair_learning_rate, kPairStepSum / static_cast<double>(std::max<size_t>(scored.size(), 1)));
        auto values = bagged(pairs, bags, y, f, po);
        for (size_t t = 0; t < m.pairs.size(); ++t) {
            m.pairs[t].values = std::move(values[t]);
            center(m.pairs[t].values, cell_count[t], m.intercept);
        }
    }
    for (size_t j = 0; j < p; ++j) center(m.shapes[j], m.bin_weights[j], m.intercept);
    return m;
}

namespace {

// Checks a model against p features; the axes of its pair terms, each (feature, cuts)
// binned once per row however many pairs use it.
struct PairAxes {
    std::vector<std::pair<int, const std::vector<double>*>> axes;
    std::vector<std::pair<size_t, size_t>> of_term;
};

PairAxes check_model(const AdditiveModel& model, size_t p) {
    if (model.shapes.size() != p || model.cuts.size() != p)
        throw std::invalid_argument("the model has " + std::to_string(model.shapes.size()) + " features");
    for (size_t j = 0; j < p; ++j)
        if (model.shapes[j].size() != model.cuts[j].size() + 1)
            throw std::invalid_argument("feature " + std::to_string(j) + ": one shape value per bin needed");
    PairAxes ax;
    auto axis_of = [&](int feature, const std::vector<double>& cuts) {
        for (size_t a = 0; a < ax.axes.size(); ++a)
            if (ax.axes[a].first == feature && *ax.axes[a].second == cuts) return a;
        ax.axes.push_back({feature, &cuts});
        return ax.axes.size() - 1;
    };
    for (const PairTerm& term : model.pairs) {
        if (term.first < 0 || term.second < 0 || static_cast<size_t>(term.first) >= p ||
            static_cast<size_t>(term.second) >= p ||
            term.values.size() != (term.cuts1.size() + 1) * (term.cuts2.size() + 1))
            throw std::invalid_argument("a pair term does not match its features or bins");
        ax.of_term.push_back({axis_of(term.first, term.cuts1), axis_of(term.second, term.cuts2)});
    }
    return ax;
}


// Rows [lo, hi) of x (row-major, stride p per row, or one column per feature): raw
// predictions and, when wanted, the terms.
template <class Value>
void predict_rows(const AdditiveModel& model, const PairAxes& ax, Value value, size_t lo, size_t hi, double* raw,
                  double* terms) {
    const size_t p = model.shapes.size(), t = p + model.pairs.size();
    std::vector<size_t> code(ax.axes.size());
    for (size_t i = lo; i < hi; ++i) {
        double sum = model.intercept;
        for (size_t j = 0; j < p; ++j) {
            const double v = model.shapes[j][bin_of(model.cuts[j], value(i, j))];
            sum += v;
            if (terms) terms[i * t + j] = v;
        }
        for (size_t a = 0; a < ax.axes.size(); ++a)
            code[a] = bin_of(*ax.axes[a].second, value(i, static_cast<size_t>(ax.axes[a].first)));
        for (size_t k = 0; k < model.pairs.size(); ++k) {
            const PairTerm& term = model.pairs[k];
            const double v = term.values[code[ax.of_term[k].first] * (term.cuts2.size() + 1) + code[ax.of_term[k].second]];
            sum += v;
            if (terms) terms[i * t + p + k] = v;
        }
        if (raw) raw[i] = sum;
    }
}

}  // namespace

void additive_terms(const AdditiveModel& model, const std::vector<std::span<const double>>& columns,
                    std::span<double> out) {
    const size_t p = model.shapes.size(), t = p + model.pairs.size();
    if (columns.size() != p) throw std::invalid_argument("the model has " + std::to_string(p) + " features");
    const size_t n = p ? columns[0].size() : (t ? 0 : out.size());
    for (const auto& c : columns)
        if (c.size() != n) throw std::invalid_argument("every column needs one value per row");
    if (out.size() != n * t) throw std::invalid_argument("the output needs rows x terms values");
    const PairAxes ax = check_model(model, p);
    predict_rows(model, ax, [&](size_t i, size_t j) { return columns[j][i]; }, 0, n, nullptr, out.data());
}

void additive_predict(const AdditiveModel& model, std::span<const double> x, size_t n, std::span<double> raw,
                      std::span<double> terms) {
    const size_t p = model.shapes.size(), t = p + model.pairs.size();
    if (x.size() != n * p) throw std::invalid_argument("x must hold n x features values");
    if (raw.size() != n) throw std::invalid_argument("raw needs one value per row");
    if (!terms.empty() && terms.size() != n * t) throw std::invalid_argument("terms needs rows x terms values");
    const PairAxes ax = check_model(model, p);
    double* tp = terms.empty() ? nullptr : terms.data();
    // Rows split among threads when there are many.
    for_chunks(n, 50000, [&](size_t lo, size_t hi) {
        predict_rows(model, ax, [&](size_t i, size_t j) { return x[i * p + j]; }, lo, hi, raw.data(), tp);
    });
}

}  // namespace orvex::core
