// Work split over the cores this process may use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex::core {

// The cores this process may run on (its CPU affinity where the system tells it).
unsigned usable_threads();

// fn(begin, end) over [0, count) in chunks of `chunk` items, taken in turn by up to
// `threads` threads (0: every usable core), the caller's among them. The first
// exception stops the other threads and is rethrown here. When no more threads can be
// started, those that did start share the chunks.
template <class Fn>
void for_chunks(std::size_t count, std::size_t chunk, Fn&& fn, unsigned threads = 0) {
    if (count == 0) return;
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    const unsigned parts =
        static_cast<unsigned>(std::min<std::size_t>(threads > 0 ? threads : usable_threads(), chunks));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&] {
        try {
            for (std::size_t c; (c = next.fetch_add(1)) < chunks;) fn(c * chunk, std::min(count, (c + 1) * chunk));
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next = chunks;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(parts > 0 ? parts - 1 : 0);
        for (unsigned t = 1; t < parts; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
        // No more threads to be had: those started and this one share the chunks.
    }
    worker();
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvex::core
