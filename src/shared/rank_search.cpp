/*
 * Turns rank samples and windows into Python tuples and back, and uses them to find exact values
 * at wanted ranks. The control path is open_ranks, then a window pass supplied by the caller, then
 * settle_ranks; select_ranks runs all three for real numbers, while tick callers chain the two
 * halves themselves. The link between the halves is OpenRanks, whose three lists run in step, and
 * the `wanted` vector, which must keep its order from one half to the other. Python objects are
 * built and read throughout, so the GIL must be held.
 */
#include "shared/rank_search.hpp"

#include "glue/arrays.hpp"
#include "shared/dask_values.hpp"

#include <type_traits>

namespace orvex::shared {

std::int64_t rank_sample_size() {
    return dask_count_setting("rank-sample", 1024, 1);
}

namespace {

template <class T>
py::array values_array(const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, double>)
        return glue::value_array(v);
    else
        return glue::index_array(v);
}

// Converts to a contiguous array of T if needed, then copies the elements out, so the vector does
// not depend on the Python array's lifetime. The cast is forced: read as int64, 2.7 becomes 2, so
// T must match the codec that wrote the tuple.
template <class T>
std::vector<T> values_of(py::handle h) {
    const py::array_t<T, py::array::c_style | py::array::forcecast> a(py::reinterpret_borrow<py::object>(h));
    return {a.data(), a.data() + a.size()};
}

// The positions mirror sample_codec: count, ranks, values. Change both together.
template <class T>
core::RankSampleOf<T> sample_from(py::handle t) {
    py::tuple c = py::reinterpret_borrow<py::tuple>(t);
    return {c[0].cast<std::int64_t>(), values_of<std::int64_t>(c[1]), values_of<T>(c[2])};
}

template <class T>
core::RankWindowOf<T> window_from(py::handle t) {
    py::tuple w = py::reinterpret_borrow<py::tuple>(t);
    return {w[0].cast<std::int64_t>(), w[1].cast<std::int64_t>(), w[2].cast<std::int64_t>(), values_of<T>(w[3])};
}

template <class T>
void merge_windows(core::RankWindowOf<T>& into, const core::RankWindowOf<T>& part) {
    into.below += part.below;
    into.at_lo += part.at_lo;
    into.at_hi += part.at_hi;
    // Appended, not merged in order: [3, 5] joined with [4] gives [3, 5, 4].
    into.inside.insert(into.inside.end(), part.inside.begin(), part.inside.end());
}

template <class T>
OpenRanks<T> open_of(const std::vector<std::vector<core::RankSampleOf<T>>>& groups, std::vector<RankWantedOf<T>>& wanted) {
    OpenRanks<T> open;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        // A negative group becomes a huge index here, so at() throws instead of reading outside
        // the vector.
        auto [lo, hi] = core::rank_bounds(groups.at(static_cast<std::size_t>(wanted[k].group)), wanted[k].rank);
        if (lo == hi) {
            wanted[k].value = lo;
            continue;
        }
        open.targets.append(py::make_tuple(wanted[k].group, lo, hi));
        // With three wanted ranks and the middle one settled by its samples, `at` holds 0 and 2,
        // so target 1 belongs to wanted[2].
        open.at.push_back(k);
        open.bounds.emplace_back(lo, hi);
    }
    return open;
}

template <class T>
void settle_of(const OpenRanks<T>& open, py::list parts, std::vector<RankWantedOf<T>>& wanted) {
    for (std::size_t o = 0; o < open.at.size(); ++o) {
        std::vector<core::RankWindowOf<T>> windows;
        // Position o in each partition's list must answer target o, so a window pass has to keep
        // the targets' order and return an entry even for a partition with no values in between.
        for (py::handle part : parts) windows.push_back(window_from<T>(py::reinterpret_borrow<py::list>(part)[o]));
        RankWantedOf<T>& k = wanted[open.at[o]];
        k.value = core::value_of_rank(windows, open.bounds[o].first, open.bounds[o].second, k.rank);
    }
}

}  // namespace

py::tuple sample_codec(const core::RankSample& s) { return py::make_tuple(s.n, glue::index_array(s.ranks), values_array(s.values)); }
py::tuple sample_codec(const core::TickSample& s) { return py::make_tuple(s.n, glue::index_array(s.ranks), values_array(s.values)); }
core::RankSample sample_of(py::handle t) { return sample_from<double>(t); }
core::TickSample tick_sample_of(py::handle t) { return sample_from<std::int64_t>(t); }

py::tuple window_codec(const core::RankWindow& w) { return py::make_tuple(w.below, w.at_lo, w.at_hi, values_array(w.inside)); }
py::tuple window_codec(const core::TickWindow& w) { return py::make_tuple(w.below, w.at_lo, w.at_hi, values_array(w.inside)); }
core::RankWindow window_of(py::handle t) { return window_from<double>(t); }
core::TickWindow tick_window_of(py::handle t) { return window_from<std::int64_t>(t); }

void merge_window(core::RankWindow& into, const core::RankWindow& part) { merge_windows(into, part); }
void merge_window(core::TickWindow& into, const core::TickWindow& part) { merge_windows(into, part); }

OpenRanks<double> open_ranks(const std::vector<std::vector<core::RankSample>>& groups, std::vector<RankWanted>& wanted) {
    return open_of(groups, wanted);
}
OpenRanks<std::int64_t> open_ranks(const std::vector<std::vector<core::TickSample>>& groups, std::vector<TickWanted>& wanted) {
    return open_of(groups, wanted);
}
void settle_ranks(const OpenRanks<double>& open, py::list parts, std::vector<RankWanted>& wanted) { settle_of(open, parts, wanted); }
void settle_ranks(const OpenRanks<std::int64_t>& open, py::list parts, std::vector<TickWanted>& wanted) {
    settle_of(open, parts, wanted);
}

void select_ranks(const std::vector<std::vector<core::RankSample>>& groups, std::vector<RankWanted>& wanted,
                  const std::function<py::list(py::list)>& window_pass) {
    const OpenRanks<double> open = open_ranks(groups, wanted);
    if (!open.empty()) settle_ranks(open, window_pass(open.targets), wanted);
}

}  // namespace orvex::shared
