#ifndef KXN_ASM_BITONIC_H
#define KXN_ASM_BITONIC_H

// Running lists of the best 32 unsigned 32-bit keys, in two independent lanes.
//
// bitonic_sort_words(kept_a, kept_b, flags, new_a, new_b): kept_a receives the 32 smallest keys of the
// union of its old list and the 32 keys of new_a, in ascending order; kept_b likewise from kept_b and new_b.
// bitonic_sort_words_alt keeps the 32 largest keys in descending order instead. With bit 0 of flags clear
// the old lists are taken as 32 fill values (0xFFFFFFFF, respectively 0), so a row of keys is one call per
// 64 keys with bit 0 clear on the first; the other bits of flags are ignored. With bit 0 set each kept list
// must already be in its kernel's order. The keys mean nothing to the kernels: callers that need an order
// on (value, position) pack both into one key, value in the high bits.
//
// bitonic_merge_keep32 (four forms) merges 32 new keys into one kept list of 32 and hands back the 32 it
// rejects, in order, for the next list of a cascade. The fp16 pairs passes rank (value, index) pairs in
// parallel arrays: the fp16 top-k's network, pass by pass.
//
// The kept lists are whole 128-byte vectors at 128-byte boundaries: the low seven bits of kept_a and
// kept_b are ignored, as the vector unit's aligned accesses ignore them. Nothing else is written.

#include <cstdint>

#include "common/vstore.h"
#include "dispatch/kernel_list.h"

namespace kxn::bitonic {

constexpr std::uint32_t kLanes = 32;                 // keys in one kept list or one new vector
constexpr std::uint32_t kFillSmallest = 0xFFFFFFFFu; // bitonic_sort_words' empty entry
constexpr std::uint32_t kFillLargest = 0;            // bitonic_sort_words_alt's

// The 32 keys of a vector, and a vector of 32 keys.
inline std::uint32_t key(const VexaVector &v, std::uint32_t i) {
    return std::uint32_t(v.bytes[4 * i]) | std::uint32_t(v.bytes[4 * i + 1]) << 8 |
           std::uint32_t(v.bytes[4 * i + 2]) << 16 | std::uint32_t(v.bytes[4 * i + 3]) << 24;
}
inline void set_key(VexaVector &v, std::uint32_t i, std::uint32_t k) {
    v.bytes[4 * i] = std::uint8_t(k);
    v.bytes[4 * i + 1] = std::uint8_t(k >> 8);
    v.bytes[4 * i + 2] = std::uint8_t(k >> 16);
    v.bytes[4 * i + 3] = std::uint8_t(k >> 24);
}

} // namespace kxn::bitonic

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "bitonic/bitonic_kernels.inc"
}
// Pair by pair through the network, in the order of its stages.
namespace kxn::ref {
#include "bitonic/bitonic_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn::bitonic {

// The kept-list merge of the 16-bit top-k forms, chosen by direction and element kind.
template <bool Largest, bool Fp16> inline void bitonic_merge_keep32(std::uint32_t *new_keys, std::uint32_t *kept) {
    if constexpr (Fp16)
        Largest ? ::bitonic_merge_keep32_f16(new_keys, kept) : ::bitonic_merge_keep32_f16_smallest(new_keys, kept);
    else
        Largest ? ::bitonic_merge_keep32_u16(new_keys, kept) : ::bitonic_merge_keep32_u16_smallest(new_keys, kept);
}

} // namespace kxn::bitonic

#endif
