// A read-only run of doubles spaced a fixed number of elements apart: a column of a
// matrix read where it lies (a row-major matrix of k columns gives stride k), or a
// contiguous array (stride 1). Kernels take columns this way so that no column has
// to be copied out of its matrix first.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvex::core {

class StridedSpan {
public:
    StridedSpan() = default;
    // `stride` counts elements, not bytes; it may be negative (a reversed view).
    StridedSpan(const double* data, std::size_t size, std::ptrdiff_t stride = 1)
        : data_(data), size_(size), stride_(size < 2 ? 1 : stride) {}
    StridedSpan(std::span<const double> s) : data_(s.data()), size_(s.size()) {}  // NOLINT: every span is one
    StridedSpan(std::span<double> s) : data_(s.data()), size_(s.size()) {}       // NOLINT
    StridedSpan(const std::vector<double>& v) : data_(v.data()), size_(v.size()) {}  // NOLINT

    double operator[](std::size_t i) const { return data_[static_cast<std::ptrdiff_t>(i) * stride_]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const double* data() const { return data_; }
    std::ptrdiff_t stride() const { return stride_; }
    bool contiguous() const { return stride_ == 1; }
    // The values as a span; only for a contiguous view.
    std::span<const double> span() const { return {data_, size_}; }

private:
    const double* data_ = nullptr;
    std::size_t size_ = 0;
    std::ptrdiff_t stride_ = 1;
};

// Asks for row i of a strided view ahead of its use: a strided column is read a
// cache line per row, and the hardware's own prefetching stops at page boundaries,
// so a pass that asks kPrefetchRows rows ahead runs about twice as fast. A no-op
// for contiguous values.
constexpr std::size_t kPrefetchRows = 64;
inline void prefetch_row(std::span<const double>, std::size_t) {}
inline void prefetch_row(const StridedSpan& x, std::size_t i) {
    if (i < x.size()) __builtin_prefetch(x.data() + static_cast<std::ptrdiff_t>(i) * x.stride());
}

// f(x) with x as a std::span when the values are contiguous (the loops the compiler
// vectorises), as the StridedSpan otherwise; both are read as x[i] and x.size().
template <class F>
decltype(auto) with_layout(const StridedSpan& x, F&& f) {
    if (x.contiguous()) return f(x.span());
    return f(x);
}

}  // namespace orvex::core
