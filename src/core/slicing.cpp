#include "orvex/core/slicing.hpp"

#include "orvex/core/stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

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
    std::vector<std::size_t> offset;  // per atom: start in ids
    std::vector<uint32_t> ids;

    // Atom 2k+1 is the point cuts[k]; atom 2k the open gap below it; the last atom the gap above all.
    std::size_t atom_of(double v) const {
        std::size_t k = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), v) - cuts.begin());
        if (k > 0 && cuts[k - 1] == v) return 2 * (k - 1) + 1;
        return 2 * k;
    }
};

AtomIndex build_atoms(const std::vector<RegionBox>& boxes, const std::vector<uint8_t>& closed1) {
    AtomIndex ix;
    for (const auto& b : boxes) {
        if (std::isnan(b.lb1) || std::isnan(b.ub1)) continue;
        ix.cuts.push_back(b.lb1);
        ix.cuts.push_back(b.ub1);
    }
    std::sort(ix.cuts.begin(), ix.cuts.end());
    ix.cuts.erase(std::unique(ix.cuts.begin(), ix.cuts.end()), ix.cuts.end());
    const std::size_t natoms = 2 * ix.cuts.size() + 1;
    ix.offset.assign(natoms + 1, 0);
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
    return ix;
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
    const AtomIndex ix = build_atoms(boxes, closed1);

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
                double v = test_c1[i];
                if (std::isnan(v)) continue;
                std::size_t a = ix.atom_of(v);
                for (std::size_t j = ix.offset[a]; j < ix.offset[a + 1]; ++j) {
                    uint32_t r = ix.ids[j];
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
            double v = c1[i];
            if (std::isnan(v)) continue;
            std::size_t a = ix.atom_of(v);
            for (std::size_t j = ix.offset[a]; j < ix.offset[a + 1]; ++j) {
                uint32_t r = ix.ids[j];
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
