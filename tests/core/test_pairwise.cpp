#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <stdexcept>
#include <vector>

#include "orvex/core/stats.hpp"

using namespace orvex::core;

namespace {
// Exact in float32: (i % 1000) / 1024 + 0.5 + (i % 7) / 2^20.
std::vector<float> ramp(int64_t n) {
    std::vector<float> v;
    for (int64_t i = 0; i < n; ++i)
        v.push_back(static_cast<float>(static_cast<double>(i % 1000) / 1024 + 0.5 + static_cast<double>(i % 7) / 1048576));
    return v;
}
}  // namespace

// numpy's float32 sums (np.sum of the values as float32), which round on the way as numpy's blocks
// do: neither the exact sum nor a sum in order.
TEST(PairwiseFloat, SumsAsNumpySumsFloat32) {
    struct Case {
        const char* name;
        std::vector<float> values;
        float sum;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0.0f},
        {"2^25 ones, past where a sum in order stops", std::vector<float>(int64_t{1} << 25, 1.0f), 33554432.0f},
        {"a ramp of 1000", ramp(1000), 987.7958374023438f},
        {"a ramp of 100003", ramp(100003), 98781.078125f},
    };
    for (const Case& c : cases) EXPECT_EQ(pairwise_sum(c.values.data(), c.values.size()), c.sum) << c.name;
}

// Cut anywhere (empty parts, one value, inside numpy's blocks, on their edges) and merged in any
// order, the parts give the whole sum to the bit.
TEST(PairwiseFloat, PartsMergeToTheWholeSum) {
    struct Case {
        const char* name;
        int64_t n;
        std::vector<int64_t> cuts;  // part boundaries
    };
    const std::vector<Case> cases = {
        {"no values", 0, {}},
        {"one part", 1000, {}},
        {"fewer than a block", 100, {3, 50}},
        {"a part of one value", 1000, {0, 1, 2, 999}},
        {"empty parts", 1000, {0, 0, 500, 500}},
        {"on block edges", 4096, {128, 256, 2048}},
        {"inside blocks", 100003, {7, 129, 5001, 5002, 77777}},
        {"many parts", 20000, {100, 200, 300, 1000, 1001, 9000, 12345, 19999}},
    };
    for (const Case& c : cases) {
        const std::vector<float> v = ramp(c.n);
        std::vector<int64_t> ends = c.cuts;
        ends.push_back(c.n);
        std::vector<PairwiseParts> parts;
        int64_t from = 0;
        for (int64_t to : ends) {
            parts.push_back(pairwise_parts(std::span<const float>(v.data() + from, static_cast<std::size_t>(to - from)), from, c.n));
            from = to;
        }
        const float whole = pairwise_sum(v.data(), v.size());
        PairwiseParts forward, backward;
        for (const PairwiseParts& p : parts) merge_pairwise(forward, p);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) merge_pairwise(backward, *it);
        EXPECT_EQ(pairwise_total(forward), whole) << c.name;
        EXPECT_EQ(pairwise_total(backward), whole) << c.name;
    }
}

TEST(PairwiseFloat, APositionNoPartHoldsIsRefused) {
    const std::vector<float> v = ramp(1000);
    PairwiseParts merged;
    merge_pairwise(merged, pairwise_parts(std::span<const float>(v.data(), 400), 0, 1000));
    merge_pairwise(merged, pairwise_parts(std::span<const float>(v.data() + 401, 599), 401, 1000));
    EXPECT_THROW(pairwise_total(merged), std::invalid_argument);
    EXPECT_THROW(pairwise_parts(v, 1, 1000), std::invalid_argument);
}

namespace {
// Nanosecond ticks of dates in 2023 and of durations of minus 50 years, mixed: float64 sums
// round them on the way.
std::vector<double> ticks(int64_t n) {
    std::vector<double> v;
    for (int64_t i = 0; i < n; ++i)
        v.push_back(static_cast<double>(i % 2 ? -1'600'000'000'000'000'000 + i * 7 : 1'700'000'000'000'000'000 + i * 987'654'321));
    return v;
}
double in_order(const std::vector<double>& v, int64_t from, int64_t to) {
    return pairwise_sum(v.data() + from, static_cast<std::size_t>(to - from));
}
}  // namespace

// float64 sums cut anywhere merge to numpy's sum of the whole, to the bit; a cast sum (int64 ticks
// summed as float64) is numpy's pairwise sum within each buffer of 8192, the buffers added in order.
TEST(PairwiseFloat, Float64PartsAndBufferedPartsMergeToNumpysSums) {
    struct Case {
        const char* name;
        int64_t n;
        std::vector<int64_t> cuts;
    };
    const std::vector<Case> cases = {
        {"no values", 0, {}},
        {"one buffer, cut", 5000, {0, 1, 2500}},
        {"buffers cut inside and on their edges", 30001, {7, 8192, 8193, 16000, 16384, 29999}},
        {"empty parts", 20000, {0, 0, 9000, 9000}},
    };
    for (const Case& c : cases) {
        const std::vector<double> v = ticks(c.n);
        std::vector<int64_t> ends = c.cuts;
        ends.push_back(c.n);
        PairwiseParts64 whole, backward_whole;
        BufferedParts buffered, backward;
        std::vector<std::pair<PairwiseParts64, BufferedParts>> parts;
        int64_t from = 0;
        for (int64_t to : ends) {
            const std::span<const double> s(v.data() + from, static_cast<std::size_t>(to - from));
            parts.emplace_back(pairwise_parts(s, from, c.n), buffered_parts(s, from, c.n));
            from = to;
        }
        for (const auto& [p, b] : parts) merge_pairwise(whole, p), merge_buffered(buffered, b);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            merge_pairwise(backward_whole, it->first), merge_buffered(backward, it->second);
        double by_buffer = 0.0;
        for (int64_t b = 0; b < c.n; b += kCastBuffer) by_buffer += in_order(v, b, std::min(c.n, b + kCastBuffer));
        EXPECT_EQ(pairwise_total(whole), pairwise_sum(v.data(), v.size())) << c.name;
        EXPECT_EQ(pairwise_total(backward_whole), pairwise_sum(v.data(), v.size())) << c.name;
        EXPECT_EQ(buffered_total(buffered), by_buffer) << c.name;
        EXPECT_EQ(buffered_total(backward), by_buffer) << c.name;
    }
    // numpy's own figures for np.arange(30001) mapped as ticks() maps it: the float64 values summed,
    // and the int64 ticks summed with dtype=float64, which differ.
    const std::vector<double> v = ticks(30001);
    EXPECT_EQ(pairwise_sum(v.data(), v.size()), 1.5019222370386159e+21);
    EXPECT_EQ(buffered_total(buffered_parts(v, 0, 30001)), 1.501922237038615e+21);
}
