#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orvex/core/parallel.hpp"

using namespace orvex::core;

TEST(ParallelChunks, EveryItemOnceWhateverTheSplit) {
    for (std::size_t count : {0u, 1u, 7u, 1000u, 1001u})
        for (std::size_t chunk : {0u, 1u, 3u, 64u, 5000u})
            for (unsigned threads : {0u, 1u, 3u}) {
                std::vector<std::atomic<int>> seen(count);
                for_chunks(
                    count, chunk,
                    [&](std::size_t begin, std::size_t end) {
                        ASSERT_LT(begin, end);
                        ASSERT_LE(end, count);
                        for (std::size_t i = begin; i < end; ++i) ++seen[i];
                    },
                    threads);
                for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << count << " " << chunk << " " << i;
            }
}

TEST(ParallelChunks, FirstFailureStopsTheRestAndIsRethrown) {
    std::atomic<int> after{0};
    EXPECT_THROW(for_chunks(
                     100000, 1,
                     [&](std::size_t begin, std::size_t) {
                         if (begin == 10) throw std::out_of_range("item 10");
                         if (begin > 50000) ++after;
                     },
                     4),
                 std::out_of_range);
    // The other threads stop soon after the failure, far from the end.
    EXPECT_LT(after.load(), 50000);
}

TEST(ParallelChunks, ThreadsAtMostAskedAndAtMostChunks) {
    std::mutex lock;
    std::vector<std::thread::id> ids;
    auto note = [&](std::size_t, std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> hold(lock);
        if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
            ids.push_back(std::this_thread::get_id());
    };
    for_chunks(40, 1, note, 2);
    EXPECT_LE(ids.size(), 2u);
    ids.clear();
    for_chunks(2, 1, note, 8);
    EXPECT_LE(ids.size(), 2u);
    EXPECT_GE(usable_threads(), 1u);
}
