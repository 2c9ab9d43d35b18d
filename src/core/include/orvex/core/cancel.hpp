// Long work that its caller may end between chunks (a user's interrupt, in the module).
#pragma once

#include <exception>
#include <functional>

namespace orvex::core {

// Thrown between chunks when the caller's check asks to stop; the work's state is dropped.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "work cancelled by its caller"; }
};

namespace detail {
// The check of the thread that started the work (none on helper threads: their team stops
// when the caller's chunk throws).
inline thread_local const std::function<bool()>* cancel_check = nullptr;
}  // namespace detail

// Between chunks of long work: throws Cancelled when this thread's caller asks to stop.
inline void check_cancel() {
    if (detail::cancel_check && (*detail::cancel_check)()) throw Cancelled{};
}

// While it lives, check_cancel on this thread asks `check`; the check before it comes back after.
class CancelScope {
public:
    explicit CancelScope(const std::function<bool()>& check) : outer_(detail::cancel_check) {
        detail::cancel_check = &check;
    }
    ~CancelScope() { detail::cancel_check = outer_; }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::function<bool()>* outer_;
};

}  // namespace orvex::core
