// Work split over the cores this process may use.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvex/core/cancel.hpp"

namespace orvex::core {

// The threads our work may use: the cores this process may run on (its CPU affinity, a
// container's CPU quota), at most ORVEX_NUM_THREADS when set, else at most the OpenMP
// limit (OMP_NUM_THREADS, or one set at run time through threadpoolctl).
unsigned usable_threads();

namespace detail {
// A helper thread's limit, its caller's usable_threads(): an OpenMP limit set at run time
// holds for the thread that set it only, so nested work in a helper would not see it.
inline thread_local unsigned inherited_limit = 0;
// Inside a chunk of a team: the threads a call nested there may use, the team's share of
// the cores (0 outside any team). Nested calls split the cores instead of multiplying them.
inline thread_local unsigned nested_share = 0;

// The threads a call may use at most: the usable ones, inside a team's chunk its share.
inline unsigned thread_cap(unsigned usable) { return nested_share > 0 ? std::min(nested_share, usable) : usable; }

// A call's state, shared with its helpers, which may outlive it (as a late start that finds
// the work closed).
struct Team {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable done;
    unsigned inside = 0;  // helpers that joined and have not left
    bool closed = false;  // no helper joins any more
    std::exception_ptr failure;
};

// Chunk c of `count` items; first the caller's cancel check (a stop there closes the team's work).
template <class Fn>
void run_chunk(Fn& fn, std::size_t c, std::size_t chunk, std::size_t count) {
    check_cancel();
    fn(c * chunk, std::min(count, (c + 1) * chunk));
}
}  // namespace detail

// fn(begin, end) over [0, count) in chunks of `chunk` items, taken in turn by up to
// `threads` threads (0: as many as usable; never more than usable_threads()), the caller's
// among them. The first exception (Cancelled too: the caller's thread checks check_cancel
// before each chunk it takes) stops the other threads and is rethrown here. When no more threads can be started,
// those that did start share the chunks. A call made inside a chunk of another uses at most
// its share of the threads (usable over the outer call's threads), so the two together
// never run more threads than there are usable cores.
//
// Helpers block, never spin. On a busy machine a helper may be scheduled only after the
// caller has taken every chunk: the caller then waits only for helpers inside a chunk,
// never for one still to start (that one finds the work closed and ends at once).
template <class Fn>
void for_chunks(std::size_t count, std::size_t chunk, Fn&& fn, unsigned threads = 0) {
    if (count == 0) return;
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    // Never more threads than usable, whatever was asked; nested, no more than this team's share.
    // One chunk or one thread runs here, the usable ones unread (dear for many short digests).
    const bool alone = chunks == 1 || threads == 1;
    const unsigned usable = alone ? 1u : usable_threads(), cap = detail::thread_cap(usable);
    const unsigned want = alone ? 1u : std::min(threads > 0 ? threads : ~0u, cap);
    const unsigned parts = static_cast<unsigned>(std::min<std::size_t>(want, chunks));
    if (parts <= 1) {
        for (std::size_t c = 0; c < chunks; ++c) detail::run_chunk(fn, c, chunk, count);
        return;
    }
    using detail::Team;
    auto team = std::make_shared<Team>();
    auto run = [&fn, count, chunk, chunks](Team& t) {
        try {
            for (std::size_t c; (c = t.next.fetch_add(1)) < chunks;) detail::run_chunk(fn, c, chunk, count);
        } catch (...) {
            std::lock_guard<std::mutex> hold(t.lock);
            if (!t.failure) t.failure = std::current_exception();
            t.next = chunks;
        }
    };
    // A helper holds `run` by reference: it runs only while the caller waits (inside > 0).
    using Run = decltype(run);
    const unsigned share = std::max(1u, cap / parts);
    auto helper = [team, limit = usable, share](Run* r) {
        detail::inherited_limit = limit;
        detail::nested_share = share;
        {
            std::lock_guard<std::mutex> hold(team->lock);
            if (team->closed) return;
            ++team->inside;
        }
        (*r)(*team);
        std::lock_guard<std::mutex> hold(team->lock);
        if (--team->inside == 0) team->done.notify_all();
    };
    for (unsigned t = 1; t < parts; ++t) {
        try {
            std::thread(helper, &run).detach();
        } catch (const std::exception&) {
            break;  // no more threads to be had: those started and this one share the chunks
        }
    }
    const unsigned outer_share = detail::nested_share;
    detail::nested_share = share;
    run(*team);  // catches whatever fn throws
    detail::nested_share = outer_share;
    std::unique_lock<std::mutex> hold(team->lock);
    team->closed = true;
    team->done.wait(hold, [&] { return team->inside == 0; });
    if (team->failure) std::rethrow_exception(team->failure);
}

}  // namespace orvex::core
