#include "orvex/core/slicing.hpp"

#include "orvex/core/stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex::core {

std::vector<int64_t> interval_positions(std::span<const double> x, double lb, double ub, bool right) {
    std::vector<int64_t> out;
    const std::size_t n = x.size();
    if (right) {
        for (std::size_t i = 0; i < n; ++i)
            if (x[i] >= lb && x[i] <= ub) out.push_back(static_cast<int64_t>(i));
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (x[i] >= lb && x[i] < ub) out.push_back(static_cast<int64_t>(i));
    }
    return out;
}

void interval_mask(std::span<const double> x, double lb, double ub, bool closed, std::vector<uint8_t>& mask) {
    mask.resize(x.size());
    if (closed) {
        for (std::size_t i = 0; i < x.size(); ++i) mask[i] = x[i] >= lb && x[i] <= ub;
    } else {
        for (std::size_t i = 0; i < x.size(); ++i) mask[i] = x[i] >= lb && x[i] < ub;
    }
}

namespace {
std::vector<int64_t> positions_of(const std::vector<uint8_t>& a, const std::vector<uint8_t>* b) {
    std::vector<int64_t> out;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] && (!b || (*b)[i])) out.push_back(static_cast<int64_t>(i));
    return out;
}
}  // namespace

RegionRows recount_region(const RegionBox& box,
                          std::span<const double> train_c1, std::span<const double> test_c1,
                          std::span<const double> train_c2, std::span<const double> test_c2,
                          const RecountRules& rules) {
    RegionRows rows;
    auto max1 = max_propagating(test_c1);
    bool closed1 = max1 && *max1 == box.ub1;
    std::vector<uint8_t> tr1, te1;
    interval_mask(train_c1, box.lb1, box.ub1, closed1, tr1);
    interval_mask(test_c1, box.lb1, box.ub1, closed1, te1);
    if (!box.two) {
        rows.train_idx = positions_of(tr1, nullptr);
        rows.test_idx = positions_of(te1, nullptr);
        return rows;
    }
    bool closed2;
    if (rules.second_max == RecountRules::SecondMax::WholeColumn) {
        auto max2 = max_propagating(test_c2);
        closed2 = max2 && *max2 == box.ub2;
    } else {
        auto max2 = max_propagating_where(test_c2, te1);
        closed2 = max2 ? (*max2 == box.ub2) : true;
    }
    std::vector<uint8_t> tr2, te2;
    interval_mask(train_c2, box.lb2, box.ub2, closed2, tr2);
    interval_mask(test_c2, box.lb2, box.ub2, closed2, te2);
    rows.train_idx = positions_of(tr1, &tr2);
    rows.test_idx = positions_of(te1, &te2);
    return rows;
}

namespace {

// Regions holding each atom of the first feature's axis, as CSR lists.
struct AtomIndex {
    std::vector<double> cuts;      // sorted distinct bounds
    std::vector<std::size_t> offset;  // per atom: start in ids; atom `none` (NaN) holds no region
    std::vector<uint32_t> ids;
    std::size_t natoms = 0;
    uint32_t none = 0;

    // Buckets over the finite cuts' range: below[b] counts the cuts in lower
    // buckets; atom[b] is the atom of every value in bucket b when no cut falls
    // in it, kMixed otherwise.
    static constexpr uint32_t kMixed = 0xFFFFFFFFu;
    double lo = 0, scale = 0, top = 0;
    std::vector<uint32_t> below, atom;
};

// Atom lookup with the index's fields in locals (registers in the row loops).
// Atom 2k-1 is the point cuts[k-1]; atom 2k the open gap above it (k cuts at or
// below the value); NaN lies in no atom.
class AtomLocator {
public:
    explicit AtomLocator(const AtomIndex& ix)
        : cuts_(ix.cuts.data()), ncuts_(ix.cuts.size()), below_(ix.below.data()), atom_(ix.atom.data()),
          lo_(ix.lo), scale_(ix.scale), top_(ix.top), none_(ix.none) {}

    // The bucket is monotone in the value: every cut of a lower bucket lies below
    // the value, every cut of a higher one above it.
    std::size_t bucket(double v) const {
        double g = (v - lo_) * scale_;
        g = g >= 0 ? g : 0;  // also NaN (inf * 0) and -inf
        g = g <= top_ ? g : top_;
        return static_cast<std::size_t>(static_cast<int64_t>(g));
    }

    uint32_t operator()(double v) const {
        if (v != v) return none_;
        const std::size_t b = bucket(v);
        const uint32_t a = atom_[b];
        if (a != AtomIndex::kMixed) return a;
        std::size_t k = below_[b];
        while (k < ncuts_ && cuts_[k] <= v) ++k;
        const bool on_cut = k > 0 && cuts_[k - 1] == v;
        return static_cast<uint32_t>(2 * k - (on_cut ? 1 : 0));
    }

private:
    const double* cuts_;
    std::size_t ncuts_;
    const uint32_t* below_;
    const uint32_t* atom_;
    double lo_, scale_, top_;
    uint32_t none_;
};

void build_buckets(AtomIndex& ix) {
    const std::size_t c = ix.cuts.size();
    std::size_t first = 0, last = c;
    while (first < c && !std::isfinite(ix.cuts[first])) ++first;
    while (last > first && !std::isfinite(ix.cuts[last - 1])) --last;
    std::size_t nb = std::min<std::size_t>(std::max<std::size_t>(256, 16 * c), std::size_t{1} << 16);
    if (last - first >= 2) {
        const double span = ix.cuts[last - 1] - ix.cuts[first];
        if (std::isfinite(span) && span > 0) {
            ix.lo = ix.cuts[first];
            ix.scale = static_cast<double>(nb) / span;
        }
    }
    if (ix.scale == 0) nb = 1;
    ix.top = static_cast<double>(nb - 1);
    ix.below.assign(nb + 1, 0);
    ix.atom.assign(nb, AtomIndex::kMixed);  // the locator reads it below only for its fields
    const AtomLocator loc(ix);
    for (double v : ix.cuts) ++ix.below[loc.bucket(v) + 1];
    for (std::size_t b = 0; b < nb; ++b) ix.below[b + 1] += ix.below[b];
    for (std::size_t b = 0; b < nb; ++b)
        if (ix.below[b + 1] == ix.below[b]) ix.atom[b] = 2 * ix.below[b];
}

AtomIndex build_atoms(const std::vector<RegionBox>& boxes, const std::vector<uint8_t>& closed1) {
    AtomIndex ix;
    for (const auto& b : boxes) {
        if (std::isnan(b.lb1) || std::isnan(b.ub1)) continue;
        ix.cuts.push_back(b.lb1);
        ix.cuts.push_back(b.ub1);
    }
    std::sort(ix.cuts.begin(), ix.cuts.end());
    ix.cuts.erase(std::unique(ix.cuts.begin(), ix.cuts.end()), ix.cuts.end());
    build_buckets(ix);
    const std::size_t natoms = 2 * ix.cuts.size() + 1;
    ix.natoms = natoms;
    ix.none = static_cast<uint32_t>(natoms);
    ix.offset.assign(natoms + 2, 0);
    for (std::size_t a = 0; a < natoms; ++a) {
        ix.offset[a] = ix.ids.size();
        for (std::size_t r = 0; r < boxes.size(); ++r) {
            const auto& b = boxes[r];
            if (std::isnan(b.lb1) || std::isnan(b.ub1)) continue;
            bool inside;
            if (a % 2 == 1) {
                double v = ix.cuts[a / 2];
                inside = v >= b.lb1 && (v < b.ub1 || (closed1[r] && v == b.ub1));
            } else {
                std::size_t k = a / 2;  // gap between cuts[k-1] and cuts[k]
                inside = k > 0 && k < ix.cuts.size() && b.lb1 <= ix.cuts[k - 1] && ix.cuts[k] <= b.ub1;
            }
            if (inside) ix.ids.push_back(static_cast<uint32_t>(r));
        }
    }
    ix.offset[natoms] = ix.ids.size();
    ix.offset[natoms + 1] = ix.ids.size();
    return ix;
}

// With few distinct first intervals each one is measured by its own pass over the
// column, without a branch per row: membership is data dependent and would
// mispredict, and a per-row lookup costs more than a few streaming passes.
constexpr std::size_t kDirectIntervals = 16;

inline bool in_interval(double v, double lb, double ub, bool closed) {
    return (v >= lb) & ((v < ub) | (closed & (v == ub)));
}

// Bit j set when v[j] (j < 64) lies in the interval.
uint64_t interval_bits64(const double* v, double lb, double ub, bool closed) {
#if defined(__SSE2__)
    const __m128d l = _mm_set1_pd(lb), u = _mm_set1_pd(ub);
    const __m128d c = _mm_castsi128_pd(_mm_set1_epi64x(closed ? -1 : 0));
    uint64_t m = 0;
    for (unsigned j = 0; j < 64; j += 2) {
        const __m128d x = _mm_loadu_pd(v + j);
        const __m128d below = _mm_or_pd(_mm_cmplt_pd(x, u), _mm_and_pd(c, _mm_cmpeq_pd(x, u)));
        const __m128d in = _mm_and_pd(_mm_cmpge_pd(x, l), below);
        m |= static_cast<uint64_t>(_mm_movemask_pd(in)) << j;
    }
    return m;
#else
    uint64_t m = 0;
    for (unsigned j = 0; j < 64; ++j) m |= static_cast<uint64_t>(in_interval(v[j], lb, ub, closed)) << j;
    return m;
#endif
}

// at(i) (ascending) for the i < n whose x[at(i)] lies in the interval. The tests
// are packed into a bit word per 64 rows first, then the set bits are read off:
// the cost of the second step follows the result, not n. Contiguous: at(i) = i.
template <bool Contiguous, class At>
std::vector<int64_t> rows_in(std::size_t n, At at, std::span<const double> x, double lb, double ub, bool closed) {
    const std::size_t words = (n + 63) / 64;
    std::vector<uint64_t> bits(words, 0);
    std::size_t c = 0;
    double block[64];
    for (std::size_t w = 0; w < words; ++w) {
        const std::size_t base = 64 * w;
        const std::size_t m = std::min<std::size_t>(64, n - base);
        const double* v;
        if (Contiguous && m == 64) {
            v = x.data() + base;
        } else {
            // NaN padding lies in no interval
            for (std::size_t j = 0; j < 64; ++j) block[j] = j < m ? x[at(base + j)] : std::nan("");
            v = block;
        }
        const uint64_t word = interval_bits64(v, lb, ub, closed);
        bits[w] = word;
        c += static_cast<std::size_t>(std::popcount(word));
    }
    std::vector<int64_t> out(c);
    int64_t* o = out.data();
    for (std::size_t w = 0; w < words; ++w)
        for (uint64_t b = bits[w]; b != 0; b &= b - 1)
            *o++ = static_cast<int64_t>(at(64 * w + static_cast<std::size_t>(std::countr_zero(b))));
    return out;
}

std::vector<int64_t> rows_in(std::span<const double> x, double lb, double ub, bool closed) {
    return rows_in<true>(x.size(), [](std::size_t i) { return i; }, x, lb, ub, closed);
}

std::vector<int64_t> rows_in(const std::vector<int64_t>& pos, std::span<const double> x, double lb, double ub,
                             bool closed) {
    const int64_t* p = pos.data();
    return rows_in<false>(pos.size(), [p](std::size_t i) { return static_cast<std::size_t>(p[i]); }, x, lb, ub, closed);
}

// Every region by a pass per distinct first interval; the second interval is
// then checked on that interval's rows alone.
void recount_direct(const std::vector<RegionBox>& boxes, const std::vector<uint8_t>& closed1,
                    const std::vector<std::size_t>& group, std::size_t groups,
                    std::span<const double> train_c1, std::span<const double> test_c1,
                    std::span<const double> train_c2, std::span<const double> test_c2, const RecountRules& rules,
                    std::vector<RegionRows>& out) {
    const std::size_t R = boxes.size();
    bool any_two = false;
    for (const auto& b : boxes) any_two = any_two || b.two;
    std::optional<double> whole_max2;
    if (any_two && rules.second_max == RecountRules::SecondMax::WholeColumn) whole_max2 = max_propagating(test_c2);
    for (std::size_t g = 0; g < groups; ++g) {
        std::size_t first = R;
        for (std::size_t r = 0; r < R && first == R; ++r)
            if (group[r] == g) first = r;
        const RegionBox& f = boxes[first];
        std::vector<int64_t> tr = rows_in(train_c1, f.lb1, f.ub1, closed1[first]);
        std::vector<int64_t> te = rows_in(test_c1, f.lb1, f.ub1, closed1[first]);
        std::optional<double> inside_max2;  // over the test rows of the first interval
        bool inside_done = false;
        for (std::size_t r = first; r < R; ++r) {
            if (group[r] != g) continue;
            const RegionBox& b = boxes[r];
            if (!b.two) {
                out[r].train_idx = tr;
                out[r].test_idx = te;
                continue;
            }
            bool closed2;
            if (rules.second_max == RecountRules::SecondMax::WholeColumn) {
                closed2 = whole_max2 && *whole_max2 == b.ub2;
            } else {
                if (!inside_done) {
                    // numpy's max over those rows: NaN wins
                    if (!te.empty()) {
                        double m = -INFINITY;
                        for (int64_t p : te) {
                            const double w = test_c2[static_cast<std::size_t>(p)];
                            if (std::isnan(w)) {
                                m = w;
                                break;
                            }
                            m = w > m ? w : m;
                        }
                        inside_max2 = m;
                    }
                    inside_done = true;
                }
                // no such row: the second interval is closed at its own bound
                closed2 = inside_max2 ? (*inside_max2 == b.ub2) : true;
            }
            out[r].train_idx = rows_in(tr, train_c2, b.lb2, b.ub2, closed2);
            out[r].test_idx = rows_in(te, test_c2, b.lb2, b.ub2, closed2);
        }
    }
}

}  // namespace

std::vector<RegionRows> recount_regions(const std::vector<RegionBox>& boxes,
                                        std::span<const double> train_c1, std::span<const double> test_c1,
                                        std::span<const double> train_c2, std::span<const double> test_c2,
                                        const RecountRules& rules) {
    const std::size_t R = boxes.size();
    std::vector<RegionRows> out(R);
    if (R == 0) return out;
    auto max1 = max_propagating(test_c1);
    std::vector<uint8_t> closed1(R), closed2(R, 0);
    for (std::size_t r = 0; r < R; ++r) closed1[r] = max1 && *max1 == boxes[r].ub1;

    // Regions sharing a first interval (a histogram bin, say) share its pass.
    std::vector<std::size_t> group(R);
    std::size_t groups = 0;
    for (std::size_t r = 0; r < R && groups <= kDirectIntervals; ++r) {
        std::size_t g = 0;
        const RegionBox& b = boxes[r];
        for (; g < r; ++g) {
            const RegionBox& o = boxes[g];
            if (o.lb1 == b.lb1 && o.ub1 == b.ub1 && closed1[g] == closed1[r]) break;
        }
        group[r] = g < r ? group[g] : groups++;
    }
    if (groups <= kDirectIntervals) {
        recount_direct(boxes, closed1, group, groups, train_c1, test_c1, train_c2, test_c2, rules, out);
        return out;
    }

    const AtomIndex ix = build_atoms(boxes, closed1);
    const AtomLocator atom_of(ix);
    const std::size_t* off = ix.offset.data();
    const uint32_t* ids = ix.ids.data();

    bool any_two = false;
    for (const auto& b : boxes) any_two = any_two || b.two;
    if (any_two) {
        if (rules.second_max == RecountRules::SecondMax::WholeColumn) {
            auto m = max_propagating(test_c2);
            for (std::size_t r = 0; r < R; ++r) closed2[r] = m && *m == boxes[r].ub2;
        } else {
            // numpy's max over the test rows inside the first interval: NaN wins;
            // no such row: the second interval is closed at its own bound
            std::vector<uint8_t> seen(R, 0), nan(R, 0);
            std::vector<double> mx(R, -INFINITY);
            for (std::size_t i = 0; i < test_c1.size(); ++i) {
                const uint32_t a = atom_of(test_c1[i]);
                for (std::size_t j = off[a]; j < off[a + 1]; ++j) {
                    uint32_t r = ids[j];
                    seen[r] = 1;
                    double w = test_c2[i];
                    if (std::isnan(w)) nan[r] = 1;
                    else if (w > mx[r]) mx[r] = w;
                }
            }
            for (std::size_t r = 0; r < R; ++r)
                closed2[r] = !seen[r] ? 1 : (!nan[r] && mx[r] == boxes[r].ub2);
        }
    }

    auto collect = [&](std::span<const double> c1, std::span<const double> c2, bool train) {
        for (std::size_t i = 0; i < c1.size(); ++i) {
            const uint32_t a = atom_of(c1[i]);
            for (std::size_t j = off[a]; j < off[a + 1]; ++j) {
                const uint32_t r = ids[j];
                const auto& b = boxes[r];
                if (b.two) {
                    double w = c2[i];
                    if (!(w >= b.lb2 && (closed2[r] ? w <= b.ub2 : w < b.ub2))) continue;
                }
                (train ? out[r].train_idx : out[r].test_idx).push_back(static_cast<int64_t>(i));
            }
        }
    };
    collect(train_c1, train_c2, true);
    collect(test_c1, test_c2, false);
    return out;
}

}  // namespace orvex::core
