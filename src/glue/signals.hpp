// Signals around library code that cannot take an exception from a signal handler.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

#include "orvex/core/cancel.hpp"

namespace orvex::glue {

namespace py = pybind11;

// Runs `body` with every Python signal handler held: a signal that arrives meanwhile is
// recorded and handed to the user's own handler as soon as `body` returns or fails, so a
// library whose callbacks swallow errors (and corrupt its state doing so) never sees the
// interrupt, and the interrupt still ends the call as itself. A hold within a hold runs its
// body as it is (the outer one holds what arrives).
py::object with_signals_held(const std::function<py::object()>& body);

// Lets go of `held` (leaving it empty) with the signals held: a finalizer it runs (a booster's
// __del__ freeing its native handle) cannot swallow an interrupt, which ends the call after.
void release_held(py::object& held);

// While a kernel runs without the GIL: its check_cancel asks, at most every 50 ms, Python to
// run the signal handlers that came due (taking the GIL for that moment). An error a handler
// raised (KeyboardInterrupt, or the user's own) is kept and the kernel stops at its next
// chunk; raise_kept then raises that error as itself, with the GIL held again.
class SignalWatch {
public:
    SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    // Raises the kept error, if any (the GIL held).
    void raise_kept();

private:
    bool poll();
    std::function<bool()> check_;
    core::CancelScope scope_;
    std::chrono::steady_clock::time_point next_;
    std::optional<py::error_already_set> kept_;
};

// Runs `work` on a thread of its own while `here` runs on this thread with the GIL (Python
// work alongside), then waits for `work` without the GIL. A signal handler's error, raised
// in `here` or while waiting (handlers run every 50 ms), stops `work` at its next chunk
// (core::check_cancel) and ends the call as itself. `work` must not touch Python objects.
void alongside(const std::function<void()>& work, const std::function<void()>& here);

// f() without the GIL, ended by a signal handler's error between its chunks (SignalWatch).
// f must not touch Python objects.
template <class F>
auto without_gil(F&& f) {
    SignalWatch watch;
    try {
        auto run = [&] {
            py::gil_scoped_release nogil;
            return f();
        };
        if constexpr (std::is_void_v<decltype(run())>) {
            run();
            watch.raise_kept();  // a handler that raised after the last chunk still ends the call
        } else {
            auto done = run();
            watch.raise_kept();
            return done;
        }
    } catch (const core::Cancelled&) {
        watch.raise_kept();
        throw;
    }
}

}  // namespace orvex::glue
