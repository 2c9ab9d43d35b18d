#include "shared/rank_search.hpp"

#include "glue/arrays.hpp"
#include "shared/dask_values.hpp"

namespace orvex::shared {

std::int64_t rank_sample_size() {
    return dask_count_setting("rank-sample", 1024, 1);
}

py::tuple sample_codec(const core::RankSample& s) {
    return py::make_tuple(s.n, glue::index_array(s.ranks), glue::value_array(s.values));
}

core::RankSample sample_of(py::handle t) {
    py::tuple c = py::reinterpret_borrow<py::tuple>(t);
    glue::F64Array r = glue::as_f64(c[1]), v = glue::as_f64(c[2]);
    core::RankSample s;
    s.n = c[0].cast<std::int64_t>();
    for (py::ssize_t i = 0; i < r.size(); ++i) s.ranks.push_back(static_cast<std::int64_t>(r.data()[i]));
    s.values.assign(v.data(), v.data() + v.size());
    return s;
}

py::tuple window_codec(const core::RankWindow& w) {
    return py::make_tuple(w.below, w.at_lo, w.at_hi, glue::value_array(w.inside));
}

core::RankWindow window_of(py::handle t) {
    py::tuple w = py::reinterpret_borrow<py::tuple>(t);
    glue::F64Array inside = glue::as_f64(w[3]);
    return {w[0].cast<std::int64_t>(), w[1].cast<std::int64_t>(), w[2].cast<std::int64_t>(),
            {inside.data(), inside.data() + inside.size()}};
}

void merge_window(core::RankWindow& into, const core::RankWindow& part) {
    into.below += part.below;
    into.at_lo += part.at_lo;
    into.at_hi += part.at_hi;
    into.inside.insert(into.inside.end(), part.inside.begin(), part.inside.end());
}

void select_ranks(const std::vector<std::vector<core::RankSample>>& groups, std::vector<RankWanted>& wanted,
                  const std::function<py::list(py::list)>& window_pass) {
    py::list open;
    std::vector<std::size_t> open_at;
    std::vector<std::pair<double, double>> bounds;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        auto [lo, hi] = core::rank_bounds(groups.at(static_cast<std::size_t>(wanted[k].group)), wanted[k].rank);
        if (lo == hi) {
            wanted[k].value = lo;
            continue;
        }
        open.append(py::make_tuple(wanted[k].group, lo, hi));
        open_at.push_back(k);
        bounds.emplace_back(lo, hi);
    }
    if (open_at.empty()) return;
    py::list parts = window_pass(open);
    for (std::size_t o = 0; o < open_at.size(); ++o) {
        std::vector<core::RankWindow> windows;
        for (py::handle part : parts) windows.push_back(window_of(py::reinterpret_borrow<py::list>(part)[o]));
        RankWanted& k = wanted[open_at[o]];
        k.value = core::value_of_rank(windows, bounds[o].first, bounds[o].second, k.rank);
    }
}

}  // namespace orvex::shared
