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

RegionRecounter::Sorted RegionRecounter::sort_column(std::span<const double> col) {
    Sorted s;
    s.pos.reserve(col.size());
    for (std::size_t i = 0; i < col.size(); ++i)
        if (!std::isnan(col[i])) s.pos.push_back(static_cast<int64_t>(i));
    std::stable_sort(s.pos.begin(), s.pos.end(),
                     [&](int64_t a, int64_t b) { return col[static_cast<std::size_t>(a)] < col[static_cast<std::size_t>(b)]; });
    s.values.resize(s.pos.size());
    for (std::size_t i = 0; i < s.pos.size(); ++i) s.values[i] = col[static_cast<std::size_t>(s.pos[i])];
    return s;
}

std::vector<int64_t> RegionRecounter::in_range(const Sorted& s, double lb, double ub, bool closed) {
    if (std::isnan(lb) || std::isnan(ub)) return {};
    auto lo = std::lower_bound(s.values.begin(), s.values.end(), lb);
    auto hi = closed ? std::upper_bound(s.values.begin(), s.values.end(), ub)
                     : std::lower_bound(s.values.begin(), s.values.end(), ub);
    if (hi <= lo) return {};
    return std::vector<int64_t>(s.pos.begin() + (lo - s.values.begin()), s.pos.begin() + (hi - s.values.begin()));
}

RegionRecounter::RegionRecounter(std::span<const double> train_c1, std::span<const double> test_c1,
                                 std::span<const double> train_c2, std::span<const double> test_c2, bool two,
                                 const RecountRules& rules)
    : train_c2_(train_c2), test_c2_(test_c2), two_(two), rules_(rules) {
    train1_ = sort_column(train_c1);
    test1_ = sort_column(test_c1);
    max1_ = max_propagating(test_c1);
    if (two_) max2_whole_ = max_propagating(test_c2);
}

RegionRows RegionRecounter::count(const RegionBox& box) const {
    RegionRows rows;
    bool closed1 = max1_ && *max1_ == box.ub1;
    std::vector<int64_t> tr = in_range(train1_, box.lb1, box.ub1, closed1);
    std::vector<int64_t> te = in_range(test1_, box.lb1, box.ub1, closed1);
    if (two_ && box.two) {
        bool closed2;
        if (rules_.second_max == RecountRules::SecondMax::WholeColumn) {
            closed2 = max2_whole_ && *max2_whole_ == box.ub2;
        } else {
            // numpy's max over the rows of the first interval: NaN wins; none: closed at ub2
            bool any = false, nan = false;
            double m = -INFINITY;
            for (int64_t p : te) {
                double v = test_c2_[static_cast<std::size_t>(p)];
                any = true;
                if (std::isnan(v)) { nan = true; break; }
                m = std::max(m, v);
            }
            closed2 = !any ? true : (!nan && m == box.ub2);
        }
        auto keep = [&](std::vector<int64_t>& idx, std::span<const double> c2) {
            std::erase_if(idx, [&](int64_t p) {
                double v = c2[static_cast<std::size_t>(p)];
                return !(v >= box.lb2 && (closed2 ? v <= box.ub2 : v < box.ub2));
            });
        };
        keep(tr, train_c2_);
        keep(te, test_c2_);
    }
    std::sort(tr.begin(), tr.end());
    std::sort(te.begin(), te.end());
    rows.train_idx = std::move(tr);
    rows.test_idx = std::move(te);
    return rows;
}

}  // namespace orvex::core
