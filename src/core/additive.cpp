#include "orvex/core/additive.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace orvex::core {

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
    for (size_t i = 0; i < column.size(); ++i)
        codes[i] = static_cast<uint16_t>(std::upper_bound(cuts.begin(), cuts.end(), column[i]) - cuts.begin());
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

// Per-cell sums of the loss gradient and Hessian at the current raw predictions f.
template <class Code>
void accumulate(AdditiveLoss loss, const Code* cell, std::span<const double> f, std::span<const double> y,
                std::vector<double>& G, std::vector<double>& H) {
    const size_t n = f.size();
    if (loss == AdditiveLoss::Squared) {
        for (size_t i = 0; i < n; ++i) G[cell[i]] += f[i] - y[i], H[cell[i]] += 1.0;
    } else {
        for (size_t i = 0; i < n; ++i) {
            const double p = 1.0 / (1.0 + std::exp(-f[i]));
            G[cell[i]] += p - y[i];
            H[cell[i]] += std::max(p * (1.0 - p), 1e-12);
        }
    }
}

// One boosting step on a run of bins: the best single split (both sides holding at least
// min_leaf rows), each side moved by its Newton step. All zeros when no split is allowed.
void stump_step(const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& count,
                double lambda, double lr, double min_leaf, std::vector<double>& step) {
    const size_t nb = G.size();
    if (H.size() != nb || count.size() != nb) throw std::logic_error("stump_step: bins disagree");
    double gt = 0, ht = 0, ct = 0;
    for (size_t b = 0; b < nb; ++b) gt += G[b], ht += H[b], ct += count[b];
    double gl = 0, hl = 0, cl = 0, best = -1;
    size_t split = 0;
    for (size_t s = 1; s < nb; ++s) {
        gl += G[s - 1], hl += H[s - 1], cl += count[s - 1];
        if (cl < min_leaf || ct - cl < min_leaf) continue;
        const double gain = gl * gl / (hl + lambda) + (gt - gl) * (gt - gl) / (ht - hl + lambda);
        if (gain > best) best = gain, split = s;
    }
    step.assign(nb, 0.0);
    if (split == 0) return;
    gl = hl = 0;
    for (size_t b = 0; b < split; ++b) gl += G[b], hl += H[b];
    const double left = -lr * gl / (hl + lambda), right = -lr * (gt - gl) / (ht - hl + lambda);
    for (size_t b = 0; b < nb; ++b) step[b] = b < split ? left : right;
}

// A pair's step: a split along one axis, then one split of each side along the other;
// the better of the two axis orders. Cells are row-major na x nb.
void pair_step(const std::vector<double>& G, const std::vector<double>& H, const std::vector<double>& count,
               size_t na, size_t nb, double lambda, double lr, double min_leaf, std::vector<double>& step) {
    auto gain_of = [&](const std::vector<double>& s) {
        // Gain of the leaves a step defines: cells with the same step value form a leaf.
        double total = 0;
        std::vector<std::pair<double, std::pair<double, double>>> leaves;
        for (size_t c = 0; c < s.size(); ++c) {
            bool found = false;
            for (auto& l : leaves)
                if (l.first == s[c]) l.second.first += G[c], l.second.second += H[c], found = true;
            if (!found) leaves.push_back({s[c], {G[c], H[c]}});
        }
        for (auto& l : leaves) total += l.second.first * l.second.first / (l.second.second + lambda);
        return total;
    };
    if (G.size() != na * nb || H.size() != na * nb || count.size() != na * nb)
        throw std::logic_error("pair_step: cells disagree");
    std::vector<double> best_step(na * nb, 0.0);
    double best = -1;
    for (int order = 0; order < 2; ++order) {
        const size_t n1 = order == 0 ? na : nb, n2 = order == 0 ? nb : na;
        auto at = [&](size_t i, size_t j) { return order == 0 ? i * nb + j : j * nb + i; };
        std::vector<double> g1(n1, 0), h1(n1, 0), c1(n1, 0), s1;
        for (size_t i = 0; i < n1; ++i)
            for (size_t j = 0; j < n2; ++j) g1[i] += G[at(i, j)], h1[i] += H[at(i, j)], c1[i] += count[at(i, j)];
        stump_step(g1, h1, c1, lambda, 1.0, min_leaf, s1);
        size_t split = n1;
        for (size_t i = 1; i < n1; ++i)
            if (s1[i] != s1[i - 1]) split = i;
        std::vector<double> cand(na * nb, 0.0);
        for (int side = 0; side < 2; ++side) {
            const size_t lo = side == 0 ? 0 : split, hi = side == 0 ? split : n1;
            if (lo >= hi) continue;
            std::vector<double> g2(n2, 0), h2(n2, 0), c2(n2, 0), s2;
            for (size_t i = lo; i < hi; ++i)
                for (size_t j = 0; j < n2; ++j) g2[j] += G[at(i, j)], h2[j] += H[at(i, j)], c2[j] += count[at(i, j)];
            stump_step(g2, h2, c2, lambda, lr, min_leaf, s2);
            double gs = 0, hs = 0;
            for (size_t j = 0; j < n2; ++j) gs += g2[j], hs += h2[j];
            bool split2 = false;
            for (size_t j = 1; j < n2; ++j) split2 |= s2[j] != s2[0];
            for (size_t i = lo; i < hi; ++i)
                for (size_t j = 0; j < n2; ++j) cand[at(i, j)] = split2 ? s2[j] : -lr * gs / (hs + lambda);
        }
        const double g = gain_of(cand);
        if (g > best) best = g, best_step = cand;
    }
    step = best_step;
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

}  // namespace

AdditiveModel fit_additive(const std::vector<std::span<const double>>& columns, std::span<const double> y,
                           const AdditiveOptions& o) {
    const size_t p = columns.size(), n = y.size();
    if (n == 0) throw std::invalid_argument("an additive model needs at least one row");
    for (const auto& c : columns)
        if (c.size() != n) throw std::invalid_argument("every column needs one value per row");
    if (!o.monotone.empty() && o.monotone.size() != p)
        throw std::invalid_argument("monotone needs one entry per feature");
    if (o.max_bins < 2 || o.max_bins > 65535 || o.max_pair_bins < 2 || o.max_pair_bins > 65535)
        throw std::invalid_argument("bins must lie between 2 and 65535");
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
    std::vector<std::vector<uint16_t>> codes(p);
    m.cuts.resize(p);
    m.shapes.resize(p);
    m.bin_weights.resize(p);
    for (size_t j = 0; j < p; ++j) {
        m.cuts[j] = quantile_cuts(columns[j], o.max_bins);
        codes[j] = bin_codes(columns[j], m.cuts[j]);
        m.shapes[j].assign(m.cuts[j].size() + 1, 0.0);
        m.bin_weights[j].assign(m.cuts[j].size() + 1, 0.0);
        for (uint16_t c : codes[j]) m.bin_weights[j][c] += 1.0;
    }

    std::vector<double> f(n, m.intercept);
    std::vector<double> G, H, step;
    const double min_leaf = static_cast<double>(o.min_samples_leaf);
    for (int r = 0; r < o.rounds; ++r) {
        for (size_t j = 0; j < p; ++j) {
            const size_t nb = m.shapes[j].size();
            if (nb < 2) continue;
            G.assign(nb, 0.0);
            H.assign(nb, 0.0);
            const uint16_t* code = codes[j].data();
            accumulate(o.loss, code, f, y, G, H);
            stump_step(G, H, m.bin_weights[j], o.reg_lambda, o.learning_rate, min_leaf, step);
            const int mono = o.monotone.empty() ? 0 : o.monotone[j];
            if (mono != 0) {
                std::vector<double> next(nb);
                for (size_t b = 0; b < nb; ++b) next[b] = m.shapes[j][b] + step[b];
                isotonic(next, m.bin_weights[j], mono > 0);
                for (size_t b = 0; b < nb; ++b) step[b] = next[b] - m.shapes[j][b];
            }
            for (size_t b = 0; b < nb; ++b) m.shapes[j][b] += step[b];
            for (size_t i = 0; i < n; ++i) f[i] += step[code[i]];
        }
    }

    if (o.n_pairs > 0 && p >= 2 && o.pair_rounds > 0) {
        std::vector<std::vector<double>> pcuts(p);
        std::vector<std::vector<uint16_t>> pcodes(p);
        for (size_t j = 0; j < p; ++j) {
            pcuts[j] = quantile_cuts(columns[j], o.max_pair_bins);
            pcodes[j] = bin_codes(columns[j], pcuts[j]);
        }
        // Rank the pairs by the gain of one Newton step on their cells.
        std::vector<double> g(n), h(n);
        for (size_t i = 0; i < n; ++i) {
            if (o.loss == AdditiveLoss::Squared) {
                g[i] = f[i] - y[i], h[i] = 1.0;
            } else {
                const double q = 1.0 / (1.0 + std::exp(-f[i]));
                g[i] = q - y[i], h[i] = std::max(q * (1.0 - q), 1e-12);
            }
        }
        struct Scored { double gain; size_t a, b; };
        std::vector<Scored> scored;
        std::vector<double> C;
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
                double gain = 0;
                for (size_t c = 0; c < G.size(); ++c)
                    if (C[c] >= min_leaf) gain += G[c] * G[c] / (H[c] + o.reg_lambda);
                scored.push_back({gain, a, b});
            }
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& u, const Scored& v) { return u.gain > v.gain; });
        scored.resize(std::min(scored.size(), static_cast<size_t>(o.n_pairs)));
        std::vector<std::vector<uint32_t>> cell(scored.size());
        std::vector<std::vector<double>> cell_count(scored.size());
        for (size_t t = 0; t < scored.size(); ++t) {
            PairTerm term;
            term.first = static_cast<int>(scored[t].a);
            term.second = static_cast<int>(scored[t].b);
            term.cuts1 = pcuts[scored[t].a];
            term.cuts2 = pcuts[scored[t].b];
            const size_t nb = term.cuts2.size() + 1;
            term.values.assign((term.cuts1.size() + 1) * nb, 0.0);
            cell[t].resize(n);
            cell_count[t].assign(term.values.size(), 0.0);
            for (size_t i = 0; i < n; ++i) {
                cell[t][i] = static_cast<uint32_t>(pcodes[scored[t].a][i] * nb + pcodes[scored[t].b][i]);
                cell_count[t][cell[t][i]] += 1.0;
            }
            m.pairs.push_back(std::move(term));
        }
        for (int r = 0; r < o.pair_rounds; ++r)
            for (size_t t = 0; t < m.pairs.size(); ++t) {
                auto& vals = m.pairs[t].values;
                G.assign(vals.size(), 0.0);
                H.assign(vals.size(), 0.0);
                accumulate(o.loss, cell[t].data(), f, y, G, H);
                pair_step(G, H, cell_count[t], m.pairs[t].cuts1.size() + 1, m.pairs[t].cuts2.size() + 1, o.reg_lambda,
                          o.learning_rate, min_leaf, step);
                for (size_t c = 0; c < vals.size(); ++c) vals[c] += step[c];
                for (size_t i = 0; i < n; ++i) f[i] += step[cell[t][i]];
            }
        for (size_t t = 0; t < m.pairs.size(); ++t) center(m.pairs[t].values, cell_count[t], m.intercept);
    }
    for (size_t j = 0; j < p; ++j) center(m.shapes[j], m.bin_weights[j], m.intercept);
    return m;
}

void additive_terms(const AdditiveModel& model, const std::vector<std::span<const double>>& columns,
                    std::span<double> out) {
    const size_t p = model.shapes.size(), t = p + model.pairs.size();
    if (columns.size() != p) throw std::invalid_argument("the model has " + std::to_string(p) + " features");
    const size_t n = p ? columns[0].size() : (t ? 0 : out.size());
    for (const auto& c : columns)
        if (c.size() != n) throw std::invalid_argument("every column needs one value per row");
    if (out.size() != n * t) throw std::invalid_argument("the output needs rows x terms values");
    if (model.cuts.size() != p) throw std::invalid_argument("the model needs cuts for every feature");
    for (size_t j = 0; j < p; ++j)
        if (model.shapes[j].size() != model.cuts[j].size() + 1)
            throw std::invalid_argument("feature " + std::to_string(j) + ": one shape value per bin needed");
    for (const PairTerm& term : model.pairs)
        if (term.first < 0 || term.second < 0 || static_cast<size_t>(term.first) >= p ||
            static_cast<size_t>(term.second) >= p ||
            term.values.size() != (term.cuts1.size() + 1) * (term.cuts2.size() + 1))
            throw std::invalid_argument("a pair term does not match its features or bins");
    for (size_t j = 0; j < p; ++j) {
        const auto& cuts = model.cuts[j];
        const auto& shape = model.shapes[j];
        for (size_t i = 0; i < n; ++i)
            out[i * t + j] = shape[std::upper_bound(cuts.begin(), cuts.end(), columns[j][i]) - cuts.begin()];
    }
    for (size_t k = 0; k < model.pairs.size(); ++k) {
        const PairTerm& term = model.pairs[k];
        const size_t nb = term.cuts2.size() + 1;
        for (size_t i = 0; i < n; ++i) {
            const size_t a = std::upper_bound(term.cuts1.begin(), term.cuts1.end(), columns[term.first][i]) -
                             term.cuts1.begin();
            const size_t b = std::upper_bound(term.cuts2.begin(), term.cuts2.end(), columns[term.second][i]) -
                             term.cuts2.begin();
            out[i * t + p + k] = term.values[a * nb + b];
        }
    }
}

}  // namespace orvex::core
