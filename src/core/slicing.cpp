#include "orvex/core/slicing.hpp"

#include "orvex/core/stats.hpp"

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
                          std::span<const double> train_c2, std::span<const double> test_c2) {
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
    auto max2 = max_propagating_where(test_c2, te1);
    bool closed2 = max2 ? (*max2 == box.ub2) : true;
    std::vector<uint8_t> tr2, te2;
    interval_mask(train_c2, box.lb2, box.ub2, closed2, tr2);
    interval_mask(test_c2, box.lb2, box.ub2, closed2, te2);
    rows.train_idx = positions_of(tr1, &tr2);
    rows.test_idx = positions_of(te1, &te2);
    return rows;
}

}  // namespace orvex::core
