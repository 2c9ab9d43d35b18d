#include "glue/signals.hpp"

#include "glue/py.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace orvex::glue {

namespace {

// signal.signal runs pending handlers before it sets one, so a user's handler may raise
// here; the first such error is kept and the handler set again.
void set_handler(py::handle signal, py::handle signum, py::handle handler,
                 std::optional<py::error_already_set>& raised) {
    for (int tries = 0; tries < 100; ++tries) {
        try {
            signal.attr("signal")(signum, handler);
            return;
        } catch (py::error_already_set& e) {
            if (!raised) raised = std::move(e);
        }
    }
}

}  // namespace

py::object with_signals_held(const std::function<py::object()>& body) {
    py::module_ threading = py::module_::import("threading");
    // Handlers run on the main thread only, and only there can they be set.
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return body();
    py::module_ signal = py::module_::import("signal");
    py::dict arrived;  // signal number -> frame, in arrival order
    py::object hold = arrived.attr("__setitem__");
    std::vector<std::pair<py::object, py::object>> saved;
    std::optional<py::error_already_set> raised;
    std::exception_ptr failure;
    py::object result;
    try {
        for (py::handle s : signal.attr("valid_signals")()) {
            py::object h = signal.attr("getsignal")(s);
            if (!PyCallable_Check(h.ptr())) continue;
            saved.emplace_back(py::reinterpret_borrow<py::object>(s), h);
            signal.attr("signal")(s, hold);
        }
        result = body();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& [s, h] : saved) set_handler(signal, s, h, raised);
    if (raised) throw *raised;
    for (auto item : arrived) {
        for (auto& [s, h] : saved)
            if (s.equal(item.first)) h(item.first, item.second);
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

SignalWatch::SignalWatch()
    : check_([this] { return poll(); }), scope_(check_),
      next_(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) {}

bool SignalWatch::poll() {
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
