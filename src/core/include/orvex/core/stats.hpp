// Sums and means that agree with numpy's pairwise summation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvex/core/strided.hpp"

namespace orvex::core {

// numpy's pairwise summation of a contiguous block.
double pairwise_sum(const double* a, std::size_t n);
inline double pairwise_sum(std::span<const double> a) { return pairwise_sum(a.data(), a.size()); }

// numpy's pairwise summation of float32 values, in float32 as numpy sums them.
float pairwise_sum(const float* a, std::size_t n);
inline float pairwise_sum(std::span<const float> a) { return pairwise_sum(a.data(), a.size()); }

// One numpy sum of n values (float32 summed in float32, or float64) held in parts of
// consecutive positions: a part keeps the sums of the summation's blocks it holds whole and,
// of a block it shares with a neighbour, its own values. Merged in any order, the parts give
// the sum numpy makes of all n values, to the bit, however the values were cut.
template <class T>
struct PairwisePartsOf {
    int64_t n = 0;
    std::map<std::pair<int64_t, int64_t>, T> blocks;  // (first position, size): their sum
    std::map<int64_t, T> loose;                         // position: value
};
using PairwiseParts = PairwisePartsOf<float>;
using PairwiseParts64 = PairwisePartsOf<double>;
// The part of values at positions [from, from + values.size()) of n.
PairwiseParts pairwise_parts(std::span<const float> values, int64_t from, int64_t n);
PairwiseParts64 pairwise_parts(std::span<const double> values, int64_t from, int64_t n);
void merge_pairwise(PairwiseParts& into, const PairwiseParts& part);
void merge_pairwise(PairwiseParts64& into, const PairwiseParts64& part);
// The sum of all n values (0 + the pairwise sum, as numpy's reduction starts from 0);
// std::invalid_argument where no part held a position.
float pairwise_total(const PairwiseParts& p);
double pairwise_total(const PairwiseParts64& p);

// numpy's float64 sum of n values cast on the way (int64 ticks, as pandas sums dates for their
// mean): pairwise within each buffer of `buffer` consecutive positions, the buffers' sums
// added in order. Held in parts as above, one per buffer a part touches.
struct BufferedParts {
    int64_t n = 0, buffer = 0;
    std::map<int64_t, PairwiseParts64> buffers;  // buffer number: its part
};
// numpy's buffer of a cast: 8192 values (np.getbufsize()).
inline constexpr int64_t kCastBuffer = 8192;
BufferedParts buffered_parts(std::span<const double> values, int64_t from, int64_t n, int64_t buffer = kCastBuffer);
void merge_buffered(BufferedParts& into, const BufferedParts& part);
double buffered_total(const BufferedParts& p);

// Whether every value is finite (no NaN, no inf): one pass without a branch per value,
// for the checks that pass on almost every input and must be cheap there.
bool all_finite(const double* v, std::size_t n);

// Whether every (a[i] - b[i])**2 is finite, which needs a[i] and b[i] finite too.
bool squares_finite(const double* a, const double* b, std::size_t n);

// out[i] = (a[i] - b[i])**2 for each i < n; whether every one of them is finite. One
// thread: the pass waits on memory, and a helper would be one more thread to wait for
// on a busy machine.
bool squared_differences(const double* a, const double* b, std::size_t n, double* out);

// Mean of values[idx]; NaN when idx is empty; std::out_of_range for a position outside values.
double mean_at(std::span<const double> values, std::span<const int64_t> idx);

// (label[i] - pred[i])**2 for each i of idx, written to out (idx.size() values); false
// when one of them is not finite (numpy's warnings are then left to numpy).
// std::out_of_range for a position outside either span.
bool squared_errors_at(StridedSpan label, StridedSpan pred, std::span<const int64_t> idx, double* out);

// numpy's max: NaN when any value is NaN; nullopt for an empty span.
std::optional<double> max_propagating(StridedSpan v);

// Same, over the entries where mask is true; the mask as long as v (std::invalid_argument
// otherwise).
std::optional<double> max_propagating_where(StridedSpan v, std::span<const uint8_t> mask);

// The largest value leaving NaN (a missing value) out; nullopt when no value is present
// (over the entries where mask is true, for the second form).
std::optional<double> max_present(StridedSpan v);
std::optional<double> max_present_where(StridedSpan v, std::span<const uint8_t> mask);

// Stable order of region gaps, largest first; NaN after every number.
std::vector<std::size_t> order_by_gap(std::span<const double> gaps);

}  // namespace orvex::core
