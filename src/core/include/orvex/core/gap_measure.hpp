// The per-sample train/test gap: a test sample's score minus the mean training
// score of its nearest training samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// neighbours holds n_test rows of k training positions, row-major. Result[i] is
// test_score[i] - mean(train_score[neighbours[i, :]]), the mean summed as numpy's
// mean along the last axis sums. Throws std::invalid_argument on mismatched sizes
// and std::out_of_range on a position outside train_score.
std::vector<double> neighbour_gap(std::span<const double> test_score, std::span<const double> train_score,
                                  std::span<const int64_t> neighbours, std::size_t k);

}  // namespace orvex::core
