/*
 * Subtracts from each test score the mean training score of that sample's k neighbours. The whole
 * neighbour table is checked before any score is read, so the main loop indexes it without further
 * tests.
 */
#include "orvex/core/gap_measure.hpp"

#include <stdexcept>
#include <string>

#include "orvex/core/stats.hpp"

namespace orvex::core {

std::vector<double> neighbour_gap(std::span<const double> test_score, std::span<const double> train_score,
                                  std::span<const int64_t> neighbours, std::size_t k) {
    const std::size_t n = test_score.size();
    // Must come first: with k = 0 an empty table would pass the size check and the mean would
    // divide by zero.
    if (k == 0) throw std::invalid_argument("at least one neighbour per test sample is needed");
    if (neighbours.size() != n * k)
        throw std::invalid_argument("the neighbour table has " + std::to_string(neighbours.size()) +
                                    " entries, expected " + std::to_string(n) + " rows of " +
                                    std::to_string(k));
    const auto n_train = static_cast<int64_t>(train_score.size());
    for (int64_t p : neighbours)
        if (p < 0 || p >= n_train)
            throw std::out_of_range("neighbour position " + std::to_string(p) + " is outside the " +
                                    std::to_string(n_train) + " training samples");
    std::vector<double> out(n);
    std::vector<double> row(k);
    for (std::size_t i = 0; i < n; ++i) {
        // Row i of the flat table starts at i * k: with k = 3, sample 2 owns entries 6 to 8.
        const int64_t* nb = neighbours.data() + i * k;
        for (std::size_t j = 0; j < k; ++j) row[j] = train_score[static_cast<std::size_t>(nb[j])];
        // Positive when the sample scores above its neighbours: 0.75 against {0.25, 0.5} gives
        // 0.375.
        out[i] = test_score[i] - pairwise_sum(row.data(), k) / static_cast<double>(k);
    }
    return out;
}

}  // namespace orvex::core
