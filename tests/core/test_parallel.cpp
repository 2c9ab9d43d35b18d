#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orvex/core/cancel.hpp"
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

namespace {

unsigned affinity_count() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0u;
}

// Sets an environment variable for a scope, restoring what was there.
struct EnvSetting {
    std::string name;
    std::optional<std::string> old;
    EnvSetting(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvSetting() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

std::size_t threads_seen(unsigned threads) {
    std::mutex lock;
    std::vector<std::thread::id> ids;
    for_chunks(
        64, 1,
        [&](std::size_t, std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> hold(lock);
            if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
                ids.push_back(std::this_thread::get_id());
        },
        threads);
    return ids.size();
}

}  // namespace

TEST(ParallelChunks, NeverMoreThreadsThanTheAffinityMaskOrTheLimits) {
    const unsigned cores = affinity_count();
    ASSERT_GE(cores, 1u);
    {
        EnvSetting own("ORVEX_NUM_THREADS", nullptr), omp("OMP_NUM_THREADS", nullptr);
        EXPECT_LE(usable_threads(), cores);
        EXPECT_LE(threads_seen(0), cores);
    }
    {
        EnvSetting own("ORVEX_NUM_THREADS", nullptr), omp("OMP_NUM_THREADS", "1");
        EXPECT_EQ(usable_threads(), 1u);
        EXPECT_EQ(threads_seen(0), 1u);
        EXPECT_EQ(threads_seen(4), 1u);  // a count asked for is held to the limit too
    }
    {
        // Our own setting wins over the OpenMP one, and is still held to the mask.
        EnvSetting own("ORVEX_NUM_THREADS", "100000"), omp("OMP_NUM_THREADS", "1");
        EXPECT_EQ(usable_threads(), cores);
    }
    if (cores >= 2) {
        // Pinned to one core, the work runs on that one thread.
        cpu_set_t saved, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        EnvSetting own("ORVEX_NUM_THREADS", nullptr), omp("OMP_NUM_THREADS", nullptr);
        const unsigned pinned = usable_threads();
        const std::size_t seen = threads_seen(0);
        sched_setaffinity(0, sizeof(saved), &saved);
        EXPECT_EQ(pinned, 1u);
        EXPECT_EQ(seen, 1u);
    }
}

TEST(ParallelChunks, ALateHelperNeverRunsAfterTheCallReturns) {
    // Many short calls: helpers that start after the caller took every chunk must not touch
    // the finished call's state (a use after return shows under the sanitizers).
    for (int k = 0; k < 200; ++k) {
        std::vector<int> hits(3, 0);
        for_chunks(3, 1, [&](std::size_t b, std::size_t) { ++hits[b]; }, 8);
        for (int h : hits) ASSERT_EQ(h, 1);
    }
}

TEST(ParallelChunks, AnOpenMpLimitHoldsInTheHelpersToo) {
    // threadpoolctl sets an OpenMP limit through omp_set_num_threads, which holds for the
    // calling thread only: work that a helper splits again must keep to it all the same.
    if (affinity_count() < 2) GTEST_SKIP() << "needs two usable cores";
    void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL);
    if (gomp == nullptr) GTEST_SKIP() << "no OpenMP runtime to load";
    auto set_threads = reinterpret_cast<void (*)(int)>(dlsym(gomp, "omp_set_num_threads"));
    auto get_threads = reinterpret_cast<int (*)()>(dlsym(gomp, "omp_get_max_threads"));
    ASSERT_TRUE(set_threads && get_threads);
    EnvSetting own("ORVEX_NUM_THREADS", nullptr), omp("OMP_NUM_THREADS", nullptr);
    const int before = get_threads();
    set_threads(1);
    EXPECT_EQ(usable_threads(), 1u);
    // Each chunk waits for the other to start, so the helper takes one of them.
    std::vector<unsigned> seen(2, 0);
    std::atomic<int> started{0};
    for_chunks(
        2, 1,
        [&](std::size_t b, std::size_t) {
            ++started;
            for (int k = 0; k < 2000 && started.load() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen[b] = usable_threads();
        },
        2);
    set_threads(before);
    ASSERT_EQ(started.load(), 2);
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 1u);
}

TEST(ParallelChunks, ANestedCallSharesTheCoresInsteadOfMultiplyingThem) {
    // Each outer chunk splits its own work again: together they must not run more threads
    // than there are usable cores, and every inner item is still done once.
    const unsigned usable = usable_threads();
    std::atomic<unsigned> running{0}, most{0};
    std::vector<std::atomic<int>> seen(4 * 64);
    for_chunks(4, 1, [&](std::size_t outer, std::size_t) {
        for_chunks(64, 1, [&](std::size_t b, std::size_t e) {
            const unsigned now = ++running;
            for (unsigned m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            for (std::size_t i = b; i < e; ++i) ++seen[outer * 64 + i];
        });
    });
    EXPECT_LE(most.load(), usable);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(ParallelChunks, AHeldBackThreadLeavesTheOtherChunksToTheRest) {
    // Far more chunks than threads, one of them slow (a thread a busy core holds back): the
    // chunks are handed out as threads come free, so the others are all done meanwhile.
    if (usable_threads() < 2) GTEST_SKIP() << "needs two usable cores";
    constexpr std::size_t kChunks = 200;
    std::atomic<std::size_t> done{0};
    std::size_t done_while_slow = 0;
    for_chunks(
        kChunks, 1,
        [&](std::size_t b, std::size_t) {
            if (b == 0) {
                for (int k = 0; k < 5000 && done.load() < kChunks - 1; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                done_while_slow = done.load();
            } else {
                ++done;
            }
        },
        2);
    EXPECT_EQ(done.load(), kChunks - 1);
    EXPECT_EQ(done_while_slow, kChunks - 1);
}

// The caller's check stops the work between chunks, alone or with helpers; without a scope
// (or once it ends) the work runs whole.
TEST(ParallelChunks, TheCallersCancelCheckStopsTheWorkBetweenChunks) {
    for (unsigned threads : {1u, 4u}) {
        std::atomic<std::size_t> done{0};
        int asked = 0;
        const std::function<bool()> check = [&] { return ++asked > 3; };
        {
            CancelScope scope(check);
            // Chunks that take a moment, so the helpers cannot take them all before the caller
            // takes its fourth (only the caller's thread asks the check).
            EXPECT_THROW(for_chunks(
                             1000, 10,
                             [&](std::size_t b, std::size_t e) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 done += e - b;
                             },
                             threads),
                         Cancelled);
        }
        EXPECT_LT(done.load(), 1000u);
        done = 0;
        for_chunks(1000, 10, [&](std::size_t b, std::size_t e) { done += e - b; }, threads);
        EXPECT_EQ(done.load(), 1000u);
    }
}
