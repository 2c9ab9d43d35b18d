#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "orvex/core/digest.hpp"

using orvex::core::digest_bytes;

namespace {

std::span<const std::byte> bytes_of(const std::vector<unsigned char>& v) {
    return std::as_bytes(std::span<const unsigned char>(v));
}

}  // namespace

// Any one byte changed, at any place (first, inside a word, the tail, across the chunk
// joins of a long buffer), gives another digest; equal bytes the same.
TEST(Digest, EveryByteCounts) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{33}, std::size_t{5} << 20}) {
        std::vector<unsigned char> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + 7);
        const uint64_t base = digest_bytes(bytes_of(v));
        EXPECT_EQ(base, digest_bytes(bytes_of(std::vector<unsigned char>(v))));
        std::set<uint64_t> seen{base};
        for (std::size_t at : {std::size_t{0}, n / 2, n > 0 ? n - 1 : 0, std::size_t{2} << 20}) {
            if (at >= n) continue;
            std::vector<unsigned char> w = v;
            w[at] ^= 1;
            EXPECT_NE(base, digest_bytes(bytes_of(w))) << n << " " << at;
        }
    }
}

// A trailing zero byte is not the same buffer.
TEST(Digest, LengthCounts) {
    std::vector<unsigned char> a{1, 2, 3}, b{1, 2, 3, 0};
    EXPECT_NE(digest_bytes(bytes_of(a)), digest_bytes(bytes_of(b)));
}

// Words that trade places (two responses swapped, rows reordered) give another digest,
// within a block of stripes and across blocks.
TEST(Digest, OrderCounts) {
    std::vector<double> v(4096);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 97) * 0.5;
    auto digest = [](const std::vector<double>& d) { return digest_bytes(std::as_bytes(std::span<const double>(d))); };
    const uint64_t base = digest(v);
    for (auto [a, b] : {std::pair<std::size_t, std::size_t>{0, 8}, {3, 11}, {0, 1}, {5, 133}, {7, 4000}}) {
        std::vector<double> w = v;
        std::swap(w[a], w[b]);
        ASSERT_NE(w, v);
        EXPECT_NE(base, digest(w)) << a << " " << b;
    }
}

// Buffers digested together give each one's own digest, whatever stands beside it.
TEST(Digest, EachAsAlone) {
    std::vector<std::vector<unsigned char>> bufs;
    for (std::size_t n : {std::size_t{5} << 20, std::size_t{0}, std::size_t{7}, std::size_t{2} << 20, std::size_t{3} << 20})
        bufs.emplace_back(n, static_cast<unsigned char>(n % 251));
    std::vector<std::span<const std::byte>> spans;
    for (const auto& b : bufs) spans.push_back(bytes_of(b));
    const std::vector<uint64_t> each = orvex::core::digest_each(spans);
    ASSERT_EQ(each.size(), bufs.size());
    for (std::size_t i = 0; i < bufs.size(); ++i) EXPECT_EQ(each[i], digest_bytes(spans[i])) << i;
}
