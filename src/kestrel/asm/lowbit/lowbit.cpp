// The low-bit packers and casts as whole-vector loops the compiler vectorises: a chunk's full pairs (or
// fours) are packed 128 bytes at a time, its missing vectors and padding written as zeros.

#include <cstring>

#include "dispatch/dispatch.h"
#include "lowbit/lowbit.h"

#undef HWY_TARGET_INCLUDE
// The foreach_target.h include below compiles the file named here again for each enabled target,
// so this define must come before it.
#define HWY_TARGET_INCLUDE "lowbit/lowbit.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Functions between this and HWY_AFTER_NAMESPACE are compiled with the current target's
// instruction set; a loop placed outside would not get it.
HWY_BEFORE_NAMESPACE();
namespace kxn::lowbit::HWY_NAMESPACE {

namespace {

constexpr std::uint32_t V = kLowBitVector;

// The cast to 8 bits drops b's high nibble, so only a needs a mask: a = 0xFD and b = 0x02 give
// 0x2D. __restrict requires that d overlap neither source.
inline void pack_pair(std::uint8_t *__restrict d, const std::uint8_t *__restrict a, const std::uint8_t *__restrict b) {
    for (std::uint32_t j = 0; j < V; ++j)
        d[j] = static_cast<std::uint8_t>((a[j] & 0x0F) | (b[j] << 4));
}
inline void pack_low(std::uint8_t *__restrict d, const std::uint8_t *__restrict a) {
    for (std::uint32_t j = 0; j < V; ++j)
        d[j] = static_cast<std::uint8_t>(a[j] & 0x0F);
}

} // namespace

void pack_weights_4bit_pairs(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t chunks, std::uint32_t channels) {
    // 13 channels give in = 4, full = 1, written = 2, and the leftover pair has both vectors; 9
    // channels give in = 3, so its second is missing.
    const std::uint32_t in = (channels + 3) / 4, full = channels / 8, written = (in + 1) / 2;
    // The source advances by the vectors present, the destination by a fixed 512 bytes.
    for (std::uint32_t k = 0; k < chunks; ++k, src += std::size_t{in} * V, dst += kLowBitChunk4) {
        for (std::uint32_t p = 0; p < full; ++p)
            pack_pair(dst + p * V, src + 2 * p * V, src + (2 * p + 1) * V);
        // A pair with 1 to 4 channels left has its first vector only; 5 to 7 reach its second.
        if (written > full) {
            if (in > 2 * full + 1)
                pack_pair(dst + full * V, src + 2 * full * V, src + (2 * full + 1) * V);
            else
                pack_low(dst + full * V, src + 2 * full * V);
        }
        // Channels must not exceed 32: that keeps written at 4 or less, so the unsigned
        // subtraction cannot wrap.
        std::memset(dst + written * V, 0, (4 - written) * V);
    }
}

void pack_weights_2bit(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t chunks, std::uint32_t channels) {
    const std::uint32_t in = (channels + 3) / 4, written = (in + 3) / 4;
    for (std::uint32_t k = 0; k < chunks; ++k, src += std::size_t{in} * V, dst += kLowBitChunk2) {
        for (std::uint32_t g = 0; g < written; ++g) {
            // Vectors left for this group, capped at 4: with in = 5, group 0 has 4 and group 1 has
            // 1.
            const std::uint32_t have = in - 4 * g < 4 ? in - 4 * g : 4;
            const std::uint8_t *a = src + 4 * g * V;
            std::uint8_t *d = dst + g * V;
            if (have == 4) {
                for (std::uint32_t j = 0; j < V; ++j)
                    d[j] = static_cast<std::uint8_t>((a[j] & 3) | (a[V + j] & 3) << 2 | (a[2 * V + j] & 3) << 4 |
                                                     (a[3 * V + j] & 3) << 6);
            } else {
                // Only the vectors present are read, since the next one already belongs to the
                // following chunk or lies past the input.
                for (std::uint32_t j = 0; j < V; ++j) {
                    unsigned b = a[j] & 3;
                    for (std::uint32_t m = 1; m < have; ++m)
                        b |= (a[m * V + j] & 3u) << (2 * m);
                    d[j] = static_cast<std::uint8_t>(b);
                }
            }
        }
        // With at most 32 channels written is 1 or 2 for a non-empty chunk, and 2 makes this a
        // zero-length fill.
        std::memset(dst + written * V, 0, (2 - written) * V);
    }
}

void pack_weights_4bit_groups(std::uint8_t *dst, const std::uint8_t *even, const std::uint8_t *odd,
                              std::size_t vectors) {
    const std::size_t n = vectors * V;
    // Testing odd once out here keeps the branch out of both loops.
    if (odd == nullptr) {
        for (std::size_t j = 0; j < n; ++j)
            dst[j] = static_cast<std::uint8_t>(even[j] & 0x0F);
        return;
    }
    for (std::size_t j = 0; j < n; ++j)
        dst[j] = static_cast<std::uint8_t>((even[j] & 0x0F) | (odd[j] << 4));
}

// The XOR moves the negative codes below the others: 15 becomes 7 and then 127 (-1 + 128), 8
// becomes 0 and then 120 (-8 + 128).
void cast_int4_to_int8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        dst[k] = static_cast<std::uint8_t>(((src[k] & 15) ^ 8) + 120);
}

// Same method for two bits: codes 2, 3, 0, 1 become 126, 127, 128, 129.
void cast_int2_to_int8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        dst[k] = static_cast<std::uint8_t>(((src[k] & 3) ^ 2) + 126);
}

} // namespace kxn::lowbit::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
