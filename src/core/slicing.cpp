#include "orvex/core/slicing.hpp"

#include "orvex/core/parallel.hpp"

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

void interval_mask(StridedSpan x, double lb, double ub, bool closed, std::vector<uint8_t>& mask) {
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

bool top_closed(const RegionBox& box, int feature, std::optional<double> top, bool closes_without_rows) {
    const bool first = feature == 1;
    if (first ? box.missing1 : (!box.two || box.missing2)) return false;
    if (first ? box.open1 : box.open2) return false;
    return top ? *top == (first ? box.ub1 : box.ub2) : closes_without_rows;
}

namespace {
// The rows of one feature's side of a box: its interval, or its missing values.
void cell_mask(StridedSpan x, bool missing, double lb, double ub, bool closed, std::vector<uint8_t>& mask) {
    if (!missing) return interval_mask(x, lb, ub, closed, mask);
    mask.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) mask[i] = std::isnan(x[i]);
}
}  // namespace

RegionRows recount_region(const RegionBox& box, StridedSpan train_c1, StridedSpan test_c1, StridedSpan train_c2,
                          StridedSpan test_c2, const RecountRules& rules) {
    // The closing side's columns decide; the other side is only counted.
    const bool on_test = rules.close_on_test;
    const StridedSpan d1 = on_test ? test_c1 : train_c1, d2 = on_test ? test_c2 : train_c2;
    const StridedSpan o1 = on_test ? train_c1 : test_c1, o2 = on_test ? train_c2 : test_c2;
    const bool closed1 = top_closed(box, 1, max_present(d1));
    std::vector<uint8_t> dm1, om1;
    cell_mask(d1, box.missing1, box.lb1, box.ub1, closed1, dm1);
    cell_mask(o1, box.missing1, box.lb1, box.ub1, closed1, om1);
    RegionRows rows;
    rows.closed1 = closed1;
    std::vector<int64_t>& d_rows = on_test ? rows.test_idx : rows.train_idx;
    std::vector<int64_t>& o_rows = on_test ? rows.train_idx : rows.test_idx;
    if (!box.two) {
        d_rows = positions_of(dm1, nullptr);
        o_rows = positions_of(om1, nullptr);
        return rows;
    }
    const bool whole = rules.second_max == RecountRules::SecondMax::WholeColumn;
    const bool closed2 =
        !box.missing2 && top_closed(box, 2, whole ? max_present(d2) : max_present_where(d2, dm1), !whole);
    rows.closed2 = closed2;
    std::vector<uint8_t> dm2, om2;
    cell_mask(d2, box.missing2, box.lb2, box.ub2, closed2, dm2);
    cell_mask(o2, box.missing2, box.lb2, box.ub2, closed2, om2);
    d_rows = positions_of(dm1, &dm2);
    o_rows = positions_of(om1, &om2);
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
// With few distinct first intervals and regions every side is counted in one pass:
// each block of 64 rows is read once (a strided column costs a cache line per row, so
// one read per row is what counts) and tested against every interval without a
// branch per row. More intervals go through the atom table instead.
constexpr std::size_t kBlockIntervals = 16;
constexpr std::size_t kBlockRegions = 64;
// Up to this many regions counted from a search index, each takes its own pass over the rows.
constexpr std::size_t kFewRegions = 4;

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

// Bit j set when v[j] == ub and v[j] >= lb: the rows a closed upper bound adds.
uint64_t upper_bound_bits64(const double* v, double lb, double ub) {
#if defined(__SSE2__)
    const __m128d l = _mm_set1_pd(lb), u = _mm_set1_pd(ub);
    uint64_t m = 0;
    for (unsigned j = 0; j < 64; j += 2) {
        const __m128d x = _mm_loadu_pd(v + j);
        const __m128d in = _mm_and_pd(_mm_cmpge_pd(x, l), _mm_cmpeq_pd(x, u));
        m |= static_cast<uint64_t>(_mm_movemask_pd(in)) << j;
    }
    return m;
#else
    uint64_t m = 0;
    for (unsigned j = 0; j < 64; ++j) m |= static_cast<uint64_t>((v[j] == ub) & (v[j] >= lb)) << j;
    return m;
#endif
}

// Rows 64 * w + j for the set bits j of words[w], ascending.
std::vector<int64_t> rows_of_bits(const uint64_t* words, std::size_t nwords, const uint64_t* extra) {
    std::size_t c = 0;
    for (std::size_t w = 0; w < nwords; ++w)
        c += static_cast<std::size_t>(std::popcount(words[w] | (extra ? extra[w] : 0)));
    std::vector<int64_t> out(c);
    int64_t* o = out.data();
    for (std::size_t w = 0; w < nwords; ++w)
        for (uint64_t b = words[w] | (extra ? extra[w] : 0); b != 0; b &= b - 1)
            *o++ = static_cast<int64_t>(64 * w + static_cast<std::size_t>(std::countr_zero(b)));
    return out;
}

// What both ways of counting one side share.
struct SideJob {
    StridedSpan c1, c2;
    bool train;
    // The closing side with the InsideFirst rule: it decides closed2 of every two-feature
    // region from its own rows inside the first interval.
    bool decide_closed2;
};

std::vector<int64_t>& rows_of(RegionRows& r, bool train) { return train ? r.train_idx : r.test_idx; }

// Below this many rows of a block in a region's first interval, its second interval is
// tested on those rows alone rather than on the whole block.
constexpr int kSparseBits = 12;

// One pass over the side, blocks of 64 rows, every distinct first interval (group)
// and region tested on the block.
void count_side_by_blocks(const std::vector<RegionBox>& boxes, const std::vector<uint8_t>& closed1,
                          std::vector<uint8_t>& closed2, const std::vector<std::size_t>& group, std::size_t groups,
                          const SideJob& side, std::vector<RegionRows>& out) {
    const std::size_t R = boxes.size();
    const std::size_t n = side.c1.size();
    const std::size_t words = (n + 63) / 64;
    bool any_two = false;
    for (const auto& b : boxes) any_two = any_two || b.two;
    std::vector<std::size_t> rep(groups, R);  // the first region of each group
    std::vector<uint8_t> group_two(groups, 0);
    for (std::size_t r = 0; r < R; ++r) {
        if (rep[group[r]] == R) rep[group[r]] = r;
        if (boxes[r].two) group_two[group[r]] = 1;
    }
    // A side that decides closed2 keeps the rows at each upper bound apart until it
    // knows; the other side knows closed2 already.
    const bool split = any_two && side.decide_closed2;
    std::vector<uint64_t> lt(R * words), eq(split ? R * words : 0);
    // The largest present second-feature value over each group's rows. Each chunk of
    // blocks keeps its own, joined after (a max is the same in any order).
    constexpr std::size_t kChunkWords = 1024;
    const std::size_t chunks = std::max<std::size_t>(1, (words + kChunkWords - 1) / kChunkWords);
    std::vector<double> cmax(chunks * groups, -INFINITY);
    std::vector<uint8_t> cseen(chunks * groups, 0);
    const double nan = std::nan("");
    auto count_words = [&](std::size_t wb, std::size_t we) {
        const std::size_t c = wb / kChunkWords;
        double* gmax = cmax.data() + c * groups;
        uint8_t* gseen = cseen.data() + c * groups;
        std::vector<uint64_t> gbits(groups);
        double block1[64], block2[64];
        for (std::size_t w = wb; w < we; ++w) {
            const std::size_t base = 64 * w;
            const std::size_t m = std::min<std::size_t>(64, n - base);
            // A full block of a contiguous column is read in place; otherwise it is gathered,
            // NaN-padded (NaN lies in no interval).
            auto block_of = [&](const StridedSpan& col, double* buf) -> const double* {
                if (col.contiguous() && m == 64) return col.data() + base;
                for (std::size_t j = 0; j < 64; ++j) {
                    prefetch_row(col, base + j + kPrefetchRows);
                    buf[j] = j < m ? col[base + j] : nan;
                }
                return buf;
            };
            const double* v1 = block_of(side.c1, block1);
            const double* v2 = any_two ? block_of(side.c2, block2) : block2;
            for (std::size_t g = 0; g < groups; ++g) {
                const RegionBox& f = boxes[rep[g]];
                const uint64_t bits = interval_bits64(v1, f.lb1, f.ub1, closed1[rep[g]]);
                gbits[g] = bits;
                if (side.decide_closed2 && group_two[g] && bits != 0) {
                    double mx = gmax[g];
                    for (uint64_t b = bits; b != 0; b &= b - 1) {
                        const double x2 = v2[std::countr_zero(b)];
                        if (std::isnan(x2)) continue;  // missing: in no interval
                        gseen[g] = 1;
                        mx = x2 > mx ? x2 : mx;
                    }
                    gmax[g] = mx;
                }
            }
            for (std::size_t r = 0; r < R; ++r) {
                const RegionBox& b = boxes[r];
                const uint64_t first = gbits[group[r]];
                if (!b.two) {
                    lt[r * words + w] = first;
                } else if (first == 0) {
                    lt[r * words + w] = 0;
                    if (split) eq[r * words + w] = 0;
                } else if (std::popcount(first) <= kSparseBits) {
                    // Few rows of the block lie in the first interval: only those are tested.
                    uint64_t in = 0, at_ub = 0;
                    for (uint64_t bb = first; bb != 0; bb &= bb - 1) {
                        const int j = std::countr_zero(bb);
                        const double x2 = v2[j];
                        in |= static_cast<uint64_t>(in_interval(x2, b.lb2, b.ub2, split ? false : closed2[r] != 0)) << j;
                        if (split) at_ub |= static_cast<uint64_t>((x2 == b.ub2) & (x2 >= b.lb2)) << j;
                    }
                    lt[r * words + w] = in;
                    if (split) eq[r * words + w] = at_ub;
                } else if (split) {
                    lt[r * words + w] = first & interval_bits64(v2, b.lb2, b.ub2, false);
                    eq[r * words + w] = first & upper_bound_bits64(v2, b.lb2, b.ub2);
                } else {
                    lt[r * words + w] = first & interval_bits64(v2, b.lb2, b.ub2, closed2[r]);
                }
            }
        }
    };
    for_chunks(words, kChunkWords, count_words, n >= (std::size_t{1} << 17) ? 0 : 1);
    std::vector<double> gmax(groups, -INFINITY);
    std::vector<uint8_t> gseen(groups, 0);
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t g = 0; g < groups; ++g) {
            const double m = cmax[c * groups + g];
            gmax[g] = m > gmax[g] ? m : gmax[g];
            gseen[g] |= cseen[c * groups + g];
        }
    if (side.decide_closed2) {
        // no such row: the second interval is closed at its own bound
        for (std::size_t r = 0; r < R; ++r) {
            const std::size_t g = group[r];
            if (boxes[r].two) closed2[r] = top_closed(boxes[r], 2, gseen[g] ? std::optional(gmax[g]) : std::nullopt, true);
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        const bool add_ub = split && boxes[r].two && closed2[r];
        rows_of(out[r], side.train) = rows_of_bits(lt.data() + r * words, words, add_ub ? eq.data() + r * words : nullptr);
    }
}

// The same by the atom table: one lookup per row, for many intervals.
void count_side_by_atoms(const std::vector<RegionBox>& boxes, const std::vector<uint8_t>& closed1,
                         std::vector<uint8_t>& closed2, const SideJob& side, std::vector<RegionRows>& out) {
    const std::size_t R = boxes.size();
    const AtomIndex ix = build_atoms(boxes, closed1);
    const AtomLocator atom_of(ix);
    const std::size_t* off = ix.offset.data();
    const uint32_t* ids = ix.ids.data();
    bool any_two = false;
    for (const auto& b : boxes) any_two = any_two || b.two;
    if (any_two && side.decide_closed2) {
        // the largest present value over the rows inside the first interval; no such
        // row: the second interval is closed at its own bound
        std::vector<uint8_t> seen(R, 0);
        std::vector<double> mx(R, -INFINITY);
        for (std::size_t i = 0; i < side.c1.size(); ++i) {
            const uint32_t a = atom_of(side.c1[i]);
            if (off[a] == off[a + 1]) continue;
            const double w = side.c2[i];
            if (std::isnan(w)) continue;
            for (std::size_t j = off[a]; j < off[a + 1]; ++j) {
                uint32_t r = ids[j];
                seen[r] = 1;
                if (w > mx[r]) mx[r] = w;
            }
        }
        for (std::size_t r = 0; r < R; ++r)
            if (boxes[r].two) closed2[r] = top_closed(boxes[r], 2, seen[r] ? std::optional(mx[r]) : std::nullopt, true);
    }
    for (std::size_t i = 0; i < side.c1.size(); ++i) {
        const uint32_t a = atom_of(side.c1[i]);
        for (std::size_t j = off[a]; j < off[a + 1]; ++j) {
            const uint32_t r = ids[j];
            const auto& b = boxes[r];
            if (b.two) {
                double w = side.c2[i];
                if (!(w >= b.lb2 && (closed2[r] ? w <= b.ub2 : w < b.ub2))) continue;
            }
            rows_of(out[r], side.train).push_back(static_cast<int64_t>(i));
        }
    }
}

enum class Cover { All, None, Part };

// How the values of a group (all inside `g`) lie against the interval.
Cover cover(const Box& g, double lb, double ub, bool closed) {
    const bool all = lb <= g.lb && (g.ub < ub || (g.ub == ub && (!g.closed || closed)));
    if (all) return Cover::All;
    const bool none = g.ub < lb || (g.ub == lb && !g.closed) || g.lb > ub || (g.lb == ub && !closed);
    return none ? Cover::None : Cover::Part;
}

// The side's rows from the search's placement, when every region's first interval
// takes every group wholly or not at all. False (nothing written) otherwise.
bool count_side_from_index(const SearchIndex& ix, const std::vector<RegionBox>& boxes,
                           const std::vector<uint8_t>& closed1, std::vector<uint8_t>& closed2, const SideJob& side,
                           std::vector<RegionRows>& out) {
    const std::size_t R = boxes.size();
    const std::size_t G = ix.groups.size();
    const std::size_t n = side.c1.size();
    const bool grouped = !ix.offsets.empty();
    if (grouped) {
        if (ix.offsets.size() != G + 1 || ix.order.size() != n || ix.second.size() != n || ix.offsets[0] != 0 ||
            ix.offsets[G] != static_cast<int64_t>(n))
            return false;
        for (std::size_t g = 0; g < G; ++g)
            if (ix.offsets[g + 1] < ix.offsets[g]) return false;
    } else if (ix.ids.size() != n || !ix.all_placed) {
        return false;
    }
    std::vector<std::vector<uint32_t>> covered(R);
    for (std::size_t r = 0; r < R; ++r) {
        if (boxes[r].two && !grouped) return false;
        for (std::size_t g = 0; g < G; ++g) {
            const Cover c = cover(ix.groups[g], boxes[r].lb1, boxes[r].ub1, closed1[r]);
            if (c == Cover::Part) return false;
            if (c == Cover::All) covered[r].push_back(static_cast<uint32_t>(g));
        }
    }
    if (!grouped) {
        const int32_t* id = ix.ids.data();
        // A row's slot: its group + 1, or 0 for a row in no group (ids outside [0, G)).
        auto slot = [G](int32_t g) {
            const uint32_t k = static_cast<uint32_t>(g) + 1u;
            return k <= G ? k : 0u;
        };
        // Each group's rows counted first (in lanes by position, so that neighbouring rows
        // of one group do not wait on each other), so that each region's list is sized once.
        constexpr std::size_t kLanes = 4;
        std::vector<std::size_t> lanes(kLanes * (G + 1), 0);
        std::size_t i = 0;
        for (; i + kLanes <= n; i += kLanes)
            for (std::size_t l = 0; l < kLanes; ++l) ++lanes[l * (G + 1) + slot(id[i + l])];
        for (; i < n; ++i) ++lanes[slot(id[i])];
        std::vector<std::size_t> per_group(G, 0);
        for (std::size_t l = 0; l < kLanes; ++l)
            for (std::size_t g = 0; g < G; ++g) per_group[g] += lanes[l * (G + 1) + g + 1];
        if (R > kFewRegions) {
            // group -> regions, then one pass over the groups of the rows
            std::vector<std::size_t> start(G + 1, 0);
            for (std::size_t r = 0; r < R; ++r)
                for (uint32_t g : covered[r]) ++start[g + 1];
            for (std::size_t g = 0; g < G; ++g) start[g + 1] += start[g];
            std::vector<uint32_t> regions(start[G]);
            std::vector<std::size_t> next(start.begin(), start.end() - 1);
            for (std::size_t r = 0; r < R; ++r)
                for (uint32_t g : covered[r]) regions[next[g]++] = static_cast<uint32_t>(r);
            std::vector<int64_t*> next_row(R);
            for (std::size_t r = 0; r < R; ++r) {
                std::size_t total = 0;
                for (uint32_t g : covered[r]) total += per_group[g];
                std::vector<int64_t>& rows = rows_of(out[r], side.train);
                const std::size_t had = rows.size();
                rows.resize(had + total);
                next_row[r] = rows.data() + had;
            }
            for (std::size_t j = 0; j < n; ++j) {
                const uint32_t k = slot(id[j]);
                if (k == 0) continue;
                for (std::size_t e = start[k - 1]; e < start[k]; ++e) *next_row[regions[e]]++ = static_cast<int64_t>(j);
            }
            return true;
        }
        // A few regions: one pass each without a branch per row, every position written at
        // the cursor, which moves on only for a row of the region's groups.
        std::vector<uint8_t> takes(G + 1);
        for (std::size_t r = 0; r < R; ++r) {
            std::fill(takes.begin(), takes.end(), 0);
            std::size_t total = 0;
            for (uint32_t g : covered[r]) {
                takes[g + 1] = 1;
                total += per_group[g];
            }
            std::vector<int64_t>& rows = rows_of(out[r], side.train);
            const std::size_t had = rows.size();
            if (total == 0) continue;
            rows.resize(had + total + 1);  // room for the last row written and not taken
            int64_t* to = rows.data() + had;
            std::size_t c = 0;
            for (std::size_t j = 0; j < n; ++j) {
                to[c] = static_cast<int64_t>(j);
                c += takes[slot(id[j])];
            }
            rows.resize(had + total);
        }
        return true;
    }
    for (std::size_t r = 0; r < R; ++r) {
        const RegionBox& b = boxes[r];
        std::vector<int64_t>& rows = rows_of(out[r], side.train);
        rows.clear();
        if (b.two && side.decide_closed2) {
            // the largest present value over the rows inside the first interval; no
            // such row: the second interval is closed at its own bound
            bool seen = false;
            double mx = -INFINITY;
            for (uint32_t g : covered[r])
                for (int64_t k = ix.offsets[g]; k < ix.offsets[g + 1]; ++k) {
                    const double w = ix.second[static_cast<std::size_t>(k)];
                    if (std::isnan(w)) continue;
                    seen = true;
                    mx = w > mx ? w : mx;
                }
            closed2[r] = top_closed(b, 2, seen ? std::optional(mx) : std::nullopt, true);
        }
        for (uint32_t g : covered[r]) {
            for (int64_t k = ix.offsets[g]; k < ix.offsets[g + 1]; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                if (!b.two || in_interval(ix.second[kk], b.lb2, b.ub2, closed2[r])) rows.push_back(ix.order[kk]);
            }
        }
        if (covered[r].size() > 1) std::sort(rows.begin(), rows.end());
    }
    return true;
}

}  // namespace

// Below this many rows on both sides together, a second thread costs more than it saves.
constexpr std::size_t kParallelRows = 200000;

std::vector<RegionRows> recount_regions(const std::vector<RegionBox>& boxes, StridedSpan train_c1,
                                        StridedSpan test_c1, StridedSpan train_c2, StridedSpan test_c2,
                                        const RecountRules& rules, const SearchIndex* index) {
    const std::size_t R = boxes.size();
    std::vector<RegionRows> out(R);
    if (R == 0) return out;
    // The cells of missing values (a few per search) are counted one by one, the others together.
    std::vector<RegionBox> present;
    std::vector<std::size_t> at;
    for (std::size_t r = 0; r < R; ++r) {
        if (boxes[r].missing1 || (boxes[r].two && boxes[r].missing2)) {
            out[r] = recount_region(boxes[r], train_c1, test_c1, train_c2, test_c2, rules);
        } else {
            present.push_back(boxes[r]);
            at.push_back(r);
        }
    }
    if (present.size() != R) {
        std::vector<RegionRows> counted =
            recount_regions(present, train_c1, test_c1, train_c2, test_c2, rules, index);
        for (std::size_t k = 0; k < at.size() && k < counted.size(); ++k) out[at[k]] = std::move(counted[k]);
        return out;
    }
    const bool on_test = rules.close_on_test;
    const StridedSpan d1 = on_test ? test_c1 : train_c1, d2 = on_test ? test_c2 : train_c2;
    const StridedSpan o1 = on_test ? train_c1 : test_c1, o2 = on_test ? train_c2 : test_c2;
    const SearchIndex* closing_ix = index && index->test_side == on_test ? index : nullptr;
    const SearchIndex* other_ix = index && index->test_side != on_test ? index : nullptr;
    std::optional<double> max1 = closing_ix && closing_ix->max1 ? closing_ix->max1 : max_present(d1);
    std::vector<uint8_t> closed1(R), closed2(R, 1);
    for (std::size_t r = 0; r < R; ++r) closed1[r] = top_closed(boxes[r], 1, max1);

    bool any_two = false;
    for (const auto& b : boxes) any_two = any_two || b.two;
    const bool whole = rules.second_max == RecountRules::SecondMax::WholeColumn;
    if (any_two && whole) {
        auto m = max_present(d2);
        for (std::size_t r = 0; r < R; ++r)
            if (boxes[r].two) closed2[r] = top_closed(boxes[r], 2, m);
    }

    // Regions sharing a first interval (a histogram bin, say) share its test.
    std::vector<std::size_t> group(R);
    std::size_t groups = 0;
    for (std::size_t r = 0; r < R; ++r) {
        std::size_t g = 0;
        const RegionBox& b = boxes[r];
        for (; g < r; ++g) {
            const RegionBox& o = boxes[g];
            if (o.lb1 == b.lb1 && o.ub1 == b.ub1 && closed1[g] == closed1[r]) break;
        }
        group[r] = g < r ? group[g] : groups++;
    }
    const bool by_blocks = groups <= kBlockIntervals && R <= kBlockRegions;
    auto count = [&](const SideJob& side, const SearchIndex* ix) {
        if (ix && count_side_from_index(*ix, boxes, closed1, closed2, side, out)) return;
        if (by_blocks) {
            count_side_by_blocks(boxes, closed1, closed2, group, groups, side, out);
        } else {
            count_side_by_atoms(boxes, closed1, closed2, side, out);
        }
    };
    // The closing side first: with the InsideFirst rule it closes the second intervals.
    // Otherwise the sides share nothing but `out`, whose rows of each side are their own:
    // long sides are counted side by side.
    const SideJob closing{d1, d2, !on_test, any_two && !whole}, other{o1, o2, on_test, false};
    if (closing.decide_closed2 || d1.size() + o1.size() < kParallelRows) {
        count(closing, closing_ix);
        count(other, other_ix);
    } else {
        for_chunks(2, 1, [&](std::size_t b, std::size_t) { b == 0 ? count(closing, closing_ix) : count(other, other_ix); },
                   2);
    }
    for (std::size_t r = 0; r < R; ++r) {
        out[r].closed1 = closed1[r] != 0;
        out[r].closed2 = boxes[r].two && closed2[r] != 0;
    }
    return out;
}

}  // namespace orvex::core
