// Choosing the worst-predicted samples, plain or within strata of one feature.
//
// Equal values are ordered by row position, the earlier row first: a rule of the rows
// alone, so a table cut into partitions anyhow gives the one order of the whole. One
// ordering serves every worst-sample ratio of a sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orvex::core {

// int(n * alpha), truncated toward zero; 0 when the product is not positive.
int64_t worst_count(int64_t n, double alpha);

// numpy.round(i * step, 2): i * step times 100, rounded half to even, over 100.
double sweep_ratio(int i, double step);

// out[i] = |t[i] - p[i]|; spans of one length.
void abs_residuals(std::span<const double> t, std::span<const double> p, std::span<double> out);

// True when order holds each of 0 .. order.size()-1 exactly once.
bool is_permutation_of_range(std::span<const int64_t> order);

// Groups of row positions: group g is rows[offsets[g] .. offsets[g + 1]).
struct Strata {
    std::vector<int64_t> rows;
    std::vector<int64_t> offsets{0};

    std::size_t size() const { return offsets.size() - 1; }
    std::span<const int64_t> at(std::size_t g) const {
        return {rows.data() + offsets[g], static_cast<std::size_t>(offsets[g + 1] - offsets[g])};
    }
    void close_group() { offsets.push_back(static_cast<int64_t>(rows.size())); }
};

// Number of distinct keys along an ascending order (all NaNs count as one value).
int64_t distinct_sorted(std::span<const double> keys, std::span<const int64_t> order);

// Strata of an immutable feature. `order` is the ascending argsort of `keys`
// (NaN last). With fewer than `bins` distinct keys: one stratum per key, in
// ascending key order (the NaN stratum last), rows in ascending position.
// Otherwise `bins` runs of `order` with bounds int(n * (1 / bins) * k); the
// last bound is n itself, so every row lies in one stratum.
// Requires bins >= 1 and order a permutation of the rows.
Strata immutable_strata(std::span<const double> keys, std::span<const int64_t> order, int64_t bins);
// The k-th bound (1 <= k <= bins) of the equal-count runs of n rows: int(n * (1 / bins) * k),
// the last n itself. A table cut into partitions finds its runs at the same ranks.
int64_t strata_bound(int64_t n, int64_t bins, int64_t k);

// (key, row) pairs sorted ascending, equal keys by row: in runs and merges, so that a caller's
// check_cancel may stop it between steps.
using KeyedRow = std::pair<uint64_t, int64_t>;
void sort_keyed_rows(std::vector<KeyedRow>& v);

// The rows of one group (in any order), worst first: largest residual first, equal
// residuals earlier row first. `residual` is indexed by row position.
void worst_first(std::span<const int64_t> rows, std::span<const double> residual, std::span<int64_t> out);

// Rows 0 .. n-1 (n: the size of both spans) of their groups in ascending group order, each
// group worst first as worst_first orders it.
std::vector<int64_t> worst_first_by_group(std::span<const int64_t> group, std::span<const double> residual);

// For each group in turn its first worst_count(group size, alpha) rows.
std::vector<int64_t> select_worst(const Strata& ranked, double alpha);

// ---- Selection over partitions --------------------------------------------------------
// The k-th row of an order found exactly without gathering the rows: each value maps to a
// 64-bit key of the same order, and the key is found 16 bits a pass from the counts of
// each partition's keys (the partitions' counts merged here); once few rows are left in
// the range, the next pass takes all the remaining bits at once.

// An unsigned key ordered as the numbers are (-0 as 0; NaN after every number, all NaN one key).
uint64_t order_key(double v);
// The key of "largest first": the order of order_key reversed.
inline uint64_t descending_key(double v) { return ~order_key(v); }

// The search for the row at 0-based rank `index` (ties by row position) among a group's keys.
struct RankSearch {
    int64_t index = 0;
    uint64_t prefix = 0;  // the key's bits found so far (the top 64 - shift bits)
    int shift = 64;       // bits still unknown
    int64_t below = 0;    // rows of the group whose keys lie below the prefix's range
    int width = 16;       // bits the next pass reads
    bool done() const { return shift == 0; }
};

// On one partition: among `sorted_keys` (ascending) those in the search's range, the next
// `width` bits as distinct digits (ascending) with their counts.
void digit_counts(std::span<const uint64_t> sorted_keys, const RankSearch& s, std::vector<int64_t>& digits,
                  std::vector<int64_t>& counts);
// The partitions' digit counts merged (a digit may repeat across partitions, in any order):
// the digit holding the index is found and the search narrowed to it. Returns that digit.
int64_t narrow(RankSearch& s, std::span<const int64_t> digits, std::span<const int64_t> counts);

// Where a found search cuts a group: rows with key < key are in; of the rows with key == key,
// the first `equal_taken` by position. Per partition, how many of its equal rows it takes,
// earlier partitions first.
std::vector<int64_t> equal_taken_per_partition(int64_t taken, std::span<const int64_t> equal_per_partition);

}  // namespace orvex::core
