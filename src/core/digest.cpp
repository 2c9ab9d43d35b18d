#include "orvex/core/digest.hpp"

#include <algorithm>
#include <array>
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

// Keys of the stripes: stripe s of a block keys lane l with kSecret[s + l], so words that
// trade places within a block change the digest too.
constexpr std::size_t kStripes = 16;
constexpr std::size_t kAhead = 4096;
constexpr std::array<uint64_t, kStripes + 8> kSecret = [] {
    std::array<uint64_t, kStripes + 8> out{};
    uint64_t x = 0x243F6A8885A308D3ull;  // splitmix64 from the digits of pi
    for (uint64_t& v : out) {
        uint64_t z = (x += kMul);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        v = z ^ (z >> 31);
    }
    return out;
}();

// One chunk: eight accumulators over 64-byte stripes (each word added to its neighbour and
// the product of its keyed halves to its own, which the compiler vectorises), scrambled
// every 1 KiB; then the accumulators, the tail words (the last padded with zeros) and
// the length folded in.
uint64_t digest_chunk(const std::byte* p, std::size_t n) {
    uint64_t acc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t i = 0;
    while (i + 1024 <= n) {
        for (std::size_t s = 0; s < kStripes; ++s, i += 64) {
            // The read runs ahead of the sums by a few KiB: long buffers then hash near
            // the memory's speed rather than half of it.
            if (i + kAhead < n) __builtin_prefetch(p + i + kAhead);
            uint64_t w[8];
            std::memcpy(w, p + i, sizeof w);
            for (std::size_t l = 0; l < 8; ++l) {
                const uint64_t k = w[l] ^ kSecret[s + l];
                acc[l ^ 1] += w[l];
                acc[l] += (k & 0xffffffffull) * (k >> 32);
            }
        }
        for (std::size_t l = 0; l < 8; ++l) {
            acc[l] ^= acc[l] >> 47;
            acc[l] ^= kSecret[l];
            acc[l] *= 0x9E3779B1ull;
        }
    }
    uint64_t h = 0;
    for (uint64_t a : acc) h = mix(h, a);
    for (; i < n; i += 8) {
        uint64_t v = 0;
        std::memcpy(&v, p + i, std::min<std::size_t>(8, n - i));
        h = mix(h, v);
    }
    return mix(h, static_cast<uint64_t>(n));
}

}  // namespace

std::vector<uint64_t> digest_each(std::span<const std::span<const std::byte>> buffers) {
    constexpr std::size_t kChunk = std::size_t{1} << 21;
    // Every chunk of every buffer is one task, so many short buffers share the cores as one
    // long one does; a buffer's digest does not depend on the others beside it.
    struct Task {
        std::size_t buffer, lo, len;
    };
    std::vector<Task> tasks;
    std::vector<std::size_t> first(buffers.size() + 1, 0);
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        const std::size_t n = buffers[b].size();
        first[b] = tasks.size();
        for (std::size_t lo = 0; lo < n || lo == 0; lo += kChunk) tasks.push_back({b, lo, std::min(kChunk, n - lo)});
    }
    first[buffers.size()] = tasks.size();
    std::vector<uint64_t> parts(tasks.size());
    std::size_t total = 0;
    for (const auto& b : buffers) total += b.size();
    auto run = [&](std::size_t b, std::size_t e) {
        for (std::size_t t = b; t < e; ++t)
            parts[t] = digest_chunk(buffers[tasks[t].buffer].data() + tasks[t].lo, tasks[t].len);
    };
    for_chunks(tasks.size(), 1, run, total <= kChunk ? 1u : 0u);
    std::vector<uint64_t> out(buffers.size());
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        const std::size_t n = buffers[b].size(), count = first[b + 1] - first[b];
        if (n <= kChunk) {
            out[b] = mix(parts[first[b]], 1);
            continue;
        }
        uint64_t h = static_cast<uint64_t>(count);
        for (std::size_t t = first[b]; t < first[b + 1]; ++t) h = mix(h, parts[t]);
        out[b] = mix(h, static_cast<uint64_t>(n));
    }
    return out;
}

uint64_t digest_bytes(std::span<const std::byte> bytes) {
    const std::span<const std::byte> one[1] = {bytes};
    return digest_each(one)[0];
}

uint64_t digest_join(uint64_t running, uint64_t next) { return mix(running, next); }

}  // namespace orvex::core
