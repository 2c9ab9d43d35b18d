/*
 * Keeps errors from Python signal handlers from cutting into work that cannot take them, by two
 * routes. A library call runs with recording handlers installed, and what arrived is replayed to
 * the real handlers afterwards. Work without the GIL is instead stopped through a
 * core::CancelScope, either polled from inside the kernel or watched by the calling thread. Either
 * way the error leaves the call only once the work has ended.
 */
#include "glue/signals.hpp"

#include "glue/py.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

namespace orvex::glue {

namespace {

// signal.signal runs pending handlers before it sets one, so a user's handler may raise
// here; the first such error is kept and the handler set again.
void set_handler(py::handle signal, py::handle signum, py::handle handler,
                 std::optional<py::error_already_set>& raised) {
    // Each failed try has used up a pending handler, so a retry normally gets through; the bound
    // stops a handler that raises every time from looping forever.
    for (int tries = 0; tries < 100; ++tries) {
        try {
            signal.attr("signal")(signum, handler);
            return;
        } catch (py::error_already_set& e) {
            if (!raised) raised = std::move(e);
        }
    }
}

// Set while this thread holds the signals: a hold within it has nothing more to hold.
thread_local bool holding = false;

}  // namespace

py::object with_signals_held(const std::function<py::object()>& body) {
    if (holding) return body();
    py::module_ threading = py::module_::import("threading");
    // Handlers run on the main thread only, and only there can they be set.
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return body();
    py::module_ signal = py::module_::import("signal");
    // Keyed by number, a signal that arrives twice is replayed once, at its first place in the
    // order but with its latest frame.
    py::dict arrived;  // signal number -> frame, in arrival order
    py::object hold = arrived.attr("__setitem__"), getsignal = signal.attr("getsignal");
    std::vector<std::pair<py::object, py::object>> saved;
    std::optional<py::error_already_set> raised;
    std::exception_ptr failure;
    py::object result;
    try {
        for (int number : signal_numbers()) {
            py::int_ s(number);
            py::object h = getsignal(s);
            // SIG_DFL, SIG_IGN and None (a handler not set from Python) are not callable: those
            // signals keep their usual effect during the body.
            if (!PyCallable_Check(h.ptr())) continue;
            // Saved before the handler is replaced, so an error raised by the replacement still
            // gets this one restored.
            saved.emplace_back(s, h);
            signal.attr("signal")(s, hold);
        }
        holding = true;
        result = body();
    } catch (...) {
        failure = std::current_exception();
    }
    holding = false;
    for (auto& [s, h] : saved) set_handler(signal, s, h, raised);
    // Order of precedence: an error met while restoring, then one from a replayed handler, then
    // the body's own failure, and the result only when none of them raised.
    if (raised) throw *raised;
    for (auto item : arrived) {
        for (auto& [s, h] : saved)
            if (s.equal(item.first)) h(item.first, item.second);
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

void release_held(py::object& held) {
    if (!held) return;
    with_signals_held([&] {
        held = py::object();
        return py::none();
    });
}

void alongside(const std::function<void()>& work, const std::function<void()>& here) {
    std::atomic<bool> stop{false};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::exception_ptr failure;
    std::thread worker([&] {
        const std::function<bool()> check = [&] { return stop.load(std::memory_order_relaxed); };
        core::CancelScope scope(check);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Reached whether work succeeded or threw, or the waiting loop below would never end.
        finished.set_value();
    });
    try {
        here();
        for (;;) {
            {
                py::gil_scoped_release nogil;
                if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
            }
            check_signals();
        }
    } catch (...) {
        // Set before the join, which would otherwise last until work finished by itself. The join
        // itself cannot be skipped: destroying a joinable std::thread terminates the process.
        stop = true;
        py::gil_scoped_release nogil;
        worker.join();
        throw;
    }
    {
        py::gil_scoped_release nogil;
        worker.join();
    }
    // The worker wrote failure before the join, so reading it here needs no lock.
    if (failure) std::rethrow_exception(failure);
}

// The first check is due 50 ms from now, so a shorter kernel never takes the GIL for it.
SignalWatch::SignalWatch()
    : check_([this] { return poll(); }), scope_(check_),
      next_(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) {}

bool SignalWatch::poll() {
    // Once an error is kept the answer stays true, and no further handler runs before the kernel
    // stops.
    if (kept_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(50);
    py::gil_scoped_acquire gil;
    try {
        check_signals();
    } catch (py::error_already_set& e) {
        kept_ = std::move(e);
    }
    return kept_.has_value();
}

void SignalWatch::raise_kept() {
    if (!kept_) return;
    py::error_already_set e = std::move(*kept_);
    kept_.reset();
    throw e;
}

}  // namespace orvex::glue
