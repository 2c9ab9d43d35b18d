#include "orvex/core/digest.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orvex/core/parallel.hpp"

namespace orvex::core {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + kMul + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

// One chunk: four independent lanes over 8-byte words, the tail word padded with zeros,
// folded with the length.
uint64_t digest_chunk(const std::byte* p, std::size_t n) {
    uint64_t lane[4] = {1, 2, 3, 4};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (std::size_t l = 0; l < 4; ++l) {
            uint64_t v;
            std::memcpy(&v, p + i + 8 * l, sizeof v);
            lane[l] = mix(lane[l], v);
        }
    uint64_t h = mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
    for (; i < n; i += 8) {
        uint64_t v = 0;
        std::memcpy(&v, p + i, std::min<std::size_t>(8, n - i));
        h = mix(h, v);
    }
    return mix(h, static_cast<uint64_t>(n));
}

}  // namespace

uint64_t digest_bytes(std::span<const std::byte> bytes) {
    constexpr std::size_t kChunk = std::size_t{1} << 21;
    const std::size_t n = bytes.size();
    if (n <= kChunk) return mix(digest_chunk(bytes.data(), n), 1);
    std::vector<uint64_t> parts((n + kChunk - 1) / kChunk);
    for_chunks(parts.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
            const std::size_t lo = c * kChunk, len = std::min(kChunk, n - lo);
            parts[c] = digest_chunk(bytes.data() + lo, len);
        }
    });
    uint64_t h = static_cast<uint64_t>(parts.size());
    for (uint64_t p : parts) h = mix(h, p);
    return mix(h, static_cast<uint64_t>(n));
}

uint64_t digest_join(uint64_t running, uint64_t next) { return mix(running, next); }

}  // namespace orvex::core
