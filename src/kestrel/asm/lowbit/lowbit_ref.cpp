// Scalar references of the low-bit packers and casts: each output byte from the input vectors it names, each
// cast from the sign-extended code.

#include "lowbit/lowbit.h"

namespace kxn::ref {

namespace {

using u32 = std::uint32_t;

// Byte j of input vector q of a chunk of c channels, or 0 when the chunk has no such vector.
std::uint8_t vector_byte(const std::uint8_t *chunk, u32 c, u32 q, u32 j) {
    return q < (c + 3) / 4 ? chunk[q * kLowBitVector + j] : 0;
}

// Packs chunk after chunk: packed vector p of `per` codes of `bits` bits each takes input vectors per p + m,
// vector m only while c - 4 per p exceeds 4 m (its first always).
void pack(std::uint8_t *dst, const std::uint8_t *src, u32 chunks, u32 c, u32 bits, u32 out_vectors) {
    const u32 per = 8 / bits, mask = (1u << bits) - 1;
    for (u32 k = 0; k < chunks; ++k) {
        const std::uint8_t *chunk = src + std::size_t{k} * ((c + 3) / 4) * kLowBitVector;
        std::uint8_t *out = dst + std::size_t{k} * out_vectors * kLowBitVector;
        for (u32 p = 0; p < out_vectors; ++p)
            for (u32 j = 0; j < kLowBitVector; ++j) {
                u32 b = 0;
                for (u32 m = 0; m < per; ++m) {
                    const bool present = m == 0 ? 4 * per * p < c : c > 4 * per * p + 4 * m;
                    if (present) b |= (vector_byte(chunk, c, per * p + m, j) & mask) << (bits * m);
                }
                out[p * kLowBitVector + j] = static_cast<std::uint8_t>(b);
            }
    }
}

} // namespace

void pack_weights_4bit_pairs(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t chunks, std::uint32_t channels) {
    pack(dst, src, chunks, channels, 4, 4);
}

void pack_weights_2bit(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t chunks, std::uint32_t channels) {
    pack(dst, src, chunks, channels, 2, 2);
}

void pack_weights_4bit_groups(std::uint8_t *dst, const std::uint8_t *even, const std::uint8_t *odd,
                              std::size_t vectors) {
    for (std::size_t j = 0; j < vectors * kLowBitVector; ++j) {
        const u32 hi = odd != nullptr ? odd[j] & 15u : 0u;
        dst[j] = static_cast<std::uint8_t>(hi * 16 + (even[j] & 15u));
    }
}

void cast_int4_to_int8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const int v = src[k] & 15;
        dst[k] = static_cast<std::uint8_t>((v >= 8 ? v - 16 : v) + 128);
    }
}

void cast_int2_to_int8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const int v = src[k] & 3;
        dst[k] = static_cast<std::uint8_t>((v >= 2 ? v - 4 : v) + 128);
    }
}

} // namespace kxn::ref
