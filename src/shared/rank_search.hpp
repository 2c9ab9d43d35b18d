// Exact order statistics of values spread over a Dask table's partitions: each partition
// hands a small rank sample of each group of values, the samples bound every wanted rank,
// and one more pass reads only the values between the bounds still open. Never a sketch.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "orvex/core/row_draws.hpp"

namespace orvex::shared {

namespace py = pybind11;

// Rows in a rank sample of each partition: the dask setting "orvex.rank-sample".
std::int64_t rank_sample_size();

// A rank sample and a window as they travel from a worker, and back (real numbers, or int64
// ticks of dates and durations).
py::tuple sample_codec(const core::RankSample& s);
py::tuple sample_codec(const core::TickSample& s);
core::RankSample sample_of(py::handle t);
core::TickSample tick_sample_of(py::handle t);
py::tuple window_codec(const core::RankWindow& w);
py::tuple window_codec(const core::TickWindow& w);
core::RankWindow window_of(py::handle t);
core::TickWindow tick_window_of(py::handle t);
// Two parts' windows on the same bounds as one: the counts added, the values between joined.
void merge_window(core::RankWindow& into, const core::RankWindow& part);
void merge_window(core::TickWindow& into, const core::TickWindow& part);

// A wanted rank (0-based, among the group's non-NaN values) and, once selected, its value.
template <class T>
struct RankWantedOf {
    std::int64_t group, rank;
    T value = 0;
};
using RankWanted = RankWantedOf<double>;
using TickWanted = RankWantedOf<std::int64_t>;

// The wanted ranks the samples leave open: the targets (group, lo, hi) a window pass reads, and
// which wanted rank each settles. Ranks the samples settle are set on the way.
template <class T>
struct OpenRanks {
    py::list targets;
    std::vector<std::size_t> at;
    std::vector<std::pair<T, T>> bounds;
    bool empty() const { return at.empty(); }
};
OpenRanks<double> open_ranks(const std::vector<std::vector<core::RankSample>>& groups, std::vector<RankWanted>& wanted);
OpenRanks<std::int64_t> open_ranks(const std::vector<std::vector<core::TickSample>>& groups, std::vector<TickWanted>& wanted);
// The open ranks' values from the windows on their targets: `parts`, per partition, the list of
// window_codec(rank_window(values, lo, hi)), one per target.
void settle_ranks(const OpenRanks<double>& open, py::list parts, std::vector<RankWanted>& wanted);
void settle_ranks(const OpenRanks<std::int64_t>& open, py::list parts, std::vector<TickWanted>& wanted);

// The value of each wanted rank, from each group's partition samples (groups[g][p]). Ranks the
// samples leave open are read in one pass: `window_pass(targets)`, targets a list of
// (group, lo, hi), returns per partition the list of window_codec(rank_window(values, lo, hi)),
// one per target; it is not called when the samples settle every rank.
void select_ranks(const std::vector<std::vector<core::RankSample>>& groups, std::vector<RankWanted>& wanted,
                  const std::function<py::list(py::list)>& window_pass);

}  // namespace orvex::shared
