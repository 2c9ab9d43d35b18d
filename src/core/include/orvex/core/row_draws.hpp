// Rows chosen by rules that do not depend on how the rows are partitioned: a row's draw is a
// seeded key of its position among all rows, and an order statistic over partitions is found
// exactly from each partition's small summary and one more look at a narrow window.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orvex::core {

// A row's draw key under `seed`: a bijection of its position, so two rows never tie.
uint64_t row_key(uint64_t seed, int64_t position);

// The k-th smallest key (k from 1 to n) among the positions 0 .. n-1: exactly k rows have a key
// at most it. std::invalid_argument for k outside 1 .. n.
uint64_t kth_row_key(uint64_t seed, int64_t n, int64_t k);

// One partition's summary of its values (NaN left out): their count and the values at ranks
// 0, step, 2 step, ... and at the last rank, as (rank, value) in rank order; at most about
// `most` of them (every value when there are at most `most`). Real numbers, or whole ones
// (int64 ticks of dates and durations, which float64 would round).
template <class T>
struct RankSampleOf {
    int64_t n = 0;
    std::vector<int64_t> ranks;
    std::vector<T> values;
};
using RankSample = RankSampleOf<double>;
using TickSample = RankSampleOf<int64_t>;
RankSample rank_sample(std::vector<double> values, int64_t most);
TickSample rank_sample(std::vector<int64_t> values, int64_t most);

// Bounds lo <= hi between which the value of global rank r (0-based) of the partitions' values
// lies: fewer than r + 1 values lie below lo, at least r + 1 at or below hi (-inf or +inf,
// the least or largest int64, where no sample bounds it). lo == hi: that is the value.
std::pair<double, double> rank_bounds(std::span<const RankSample> parts, int64_t r);
std::pair<int64_t, int64_t> rank_bounds(std::span<const TickSample> parts, int64_t r);

// One partition's values around the bounds: how many lie below lo, equal lo, equal hi
// (hi != lo), and the values strictly between, sorted.
template <class T>
struct RankWindowOf {
    int64_t below = 0, at_lo = 0, at_hi = 0;
    std::vector<T> inside;
};
using RankWindow = RankWindowOf<double>;
using TickWindow = RankWindowOf<int64_t>;
RankWindow rank_window(std::span<const double> values, double lo, double hi);
TickWindow rank_window(std::span<const int64_t> values, int64_t lo, int64_t hi);
// The same window of values already sorted ascending without NaN (one sort serves many
// windows of one group: a binary search each, not a scan).
RankWindow rank_window_of_sorted(std::span<const double> sorted, double lo, double hi);

// The value of global rank r from the partitions' windows on (lo, hi).
// std::out_of_range when the windows do not hold it.
double value_of_rank(std::span<const RankWindow> parts, double lo, double hi, int64_t r);
int64_t value_of_rank(std::span<const TickWindow> parts, int64_t lo, int64_t hi, int64_t r);

// Where the value of global rank r cuts the parts: the value, how many values of all parts lie
// below it, and how many of each part equal it (ties then split by position, part by part).
struct RankCut {
    double value = 0.0;
    int64_t below = 0;
    std::vector<int64_t> equal;
};
RankCut rank_cut(std::span<const RankWindow> parts, double lo, double hi, int64_t r);

}  // namespace orvex::core
