// Mergeable partial results of a model's scores on one part of a table (a partition of a Dask
// table; a table in memory is one part): counts per distinct score for the ranking metrics and
// their curves, and the sums behind the regression metrics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orvex/core/histogram.hpp"

namespace orvex::core {

// The distinct scores, ascending, and how many rows hold each. NaN is not a score: a caller
// refuses it first (std::invalid_argument here).
struct ScoreCounts {
    std::vector<double> scores;
    std::vector<std::int64_t> counts;
};

// Per group (a response's class): the counts of its rows' scores. Rows whose group is outside
// [0, groups) are left out.
std::vector<ScoreCounts> score_counts_by_group(std::span<const double> scores, std::span<const std::int64_t> group,
                                               std::size_t groups);

// The parts' counts merged into the whole's (a k-way merge, O(total log parts)).
ScoreCounts merge_score_counts(std::span<const ScoreCounts> parts);

// The sums of a regressor's errors on a part: squared and absolute errors, and the responses'
// sum and squared deviations from the part's own mean (merged the way Chan et al. combine
// variances, so no sum of squares of large responses loses the small spread).
struct ErrorTotals {
    std::int64_t n = 0;
    ExactSum squared, absolute, y;
    double deviations = 0;  // sum of (y - mean of this part's y)^2
};

ErrorTotals error_totals(std::span<const double> y, std::span<const double> pred);
// The squared errors' sum alone, added in row order as error_totals adds it, over the rows `in`
// marks (every row where `in` is empty); the rows marked.
std::pair<ExactSum, std::int64_t> squared_error_sum(std::span<const double> y, std::span<const double> pred,
                                                    std::span<const char> in = {});
void merge_error_totals(ErrorTotals& into, const ErrorTotals& part);

// The regression metrics of merged totals: mean squared error, mean absolute error and R2
// (1 - squared / deviations; 1 for a perfect fit of constant responses, 0 for an imperfect
// one; NaN with fewer than two rows), NaN for MSE and MAE with no rows.
struct ErrorMetrics {
    double mse, mae, r2;
};
ErrorMetrics error_metrics(const ErrorTotals& t);

}  // namespace orvex::core
