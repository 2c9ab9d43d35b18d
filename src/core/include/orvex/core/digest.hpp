// A fast 64-bit digest of raw bytes: the evidence that what was kept between calls was
// computed from these very bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

// The digest of the bytes: equal bytes give equal digests, and a change anywhere almost
// surely another. Long buffers are read in chunks over the usable cores (the result does
// not depend on how many there are).
uint64_t digest_bytes(std::span<const std::byte> bytes);

// digest_bytes of each buffer, the chunks of all of them read in one pass over the cores.
std::vector<uint64_t> digest_each(std::span<const std::span<const std::byte>> buffers);

// Folds a digest into a running one, in order.
uint64_t digest_join(uint64_t running, uint64_t next);

}  // namespace orvex::core
