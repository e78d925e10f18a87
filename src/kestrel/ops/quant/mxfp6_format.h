#ifndef KXN_OPS_FP_MXFP6_FORMAT_H
#define KXN_OPS_FP_MXFP6_FORMAT_H

// The 6-bit block-float weight stream: fp16 elements in chunks of 4096, each chunk stored as 128 shared
// exponent bytes (blocks 0..127) and then 384 bytes per 512-element unit holding four lanes of 128 6-bit
// codes. Block b of a chunk takes, in every 64-element row of its 1024-element group (b / 32), the pair of
// columns 2 (b mod 32) and 2 (b mod 32) + 1: 32 elements. A code is sign (bit 5), exponent (bits 4..3)
// and mantissa (bits 2..0); the block's scale is 2^(E - 127).

#include <cstddef>
#include <cstdint>

namespace kxn::mxfp6 {

inline constexpr std::size_t kChunk = 4096, kUnit = 512, kGroup = 1024, kBlocks = 128;
inline constexpr std::size_t kExpBytes = 128, kUnitBytes = 384, kChunkBytes = kExpBytes + 8 * kUnitBytes;

// Bytes of the stream of n elements.
constexpr std::uint64_t stream_bytes(std::uint64_t n) {
    const std::uint64_t full = n / kChunk, m = n % kChunk;
    return full * kChunkBytes + (m == 0 ? 0 : kExpBytes + kUnitBytes * ((m + kUnit - 1) / kUnit));
}

// The block of chunk position p.
constexpr unsigned block_of(std::size_t p) {
    return static_cast<unsigned>((p / kGroup) * 32 + (p % 64) / 2);
}

} // namespace kxn::mxfp6

#endif
