// Scalar references of the multiply and minimum / maximum tile arithmetic: the models, one code at a time.

#include <cstdint>

#include "eltwise/eltwise_minimax.h"

namespace kxn::ref {

// Takes the same n-code form that the bcd1 crouton kernel applies per block, with b already
// expanded to one code per element.
void elementwise_mul_rounded_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n,
                                std::int32_t m, std::uint32_t zero_points, std::int32_t c, std::int32_t offset,
                                std::uint32_t shift) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = minimax_model::mul_rounded_u8(a[i], b[i], m, zero_points, c, offset, shift);
}

// Passes m on unsigned, so 0x80000000 is a gain of one, not a negative multiplier.
void elementwise_mul_flat_i16(std::int16_t *out, const std::int16_t *a, const std::int16_t *b, std::uint32_t n,
                              std::uint32_t m) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = minimax_model::mul_i16(a[i], b[i], m);
}

void elementwise_addsub_flat_i16(std::int16_t *out, const std::int16_t *a, const std::int16_t *b, std::uint32_t n,
                                 std::int32_t ma_even, std::int32_t ma_odd, std::int32_t mb_even, std::int32_t mb_odd,
                                 std::uint32_t shift) {
    // Picks the multiplier pair by the parity of i, which starts at 0 in each call; the shift is
    // common to both.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = i % 2 == 0 ? minimax_model::addsub_i16(a[i], b[i], ma_even, mb_even, shift)
                            : minimax_model::addsub_i16(a[i], b[i], ma_odd, mb_odd, shift);
}

// Reads the broadcast value directly from b[g] instead of building an expanded block, so b needs
// n_groups blocks while out and a need n_groups * n_dchunks.
void elementwise_mulbcd1_rounded_crouton_u8(std::uint8_t *const *out, const std::uint8_t *const *a,
                                            const std::uint8_t *const *b, std::uint32_t n_groups,
                                            std::uint32_t n_dchunks, std::int32_t m, std::uint32_t zero_points,
                                            std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    for (std::uint32_t g = 0; g < n_groups; ++g)
        for (std::uint32_t j = 0; j < n_dchunks; ++j) {
            const std::uint64_t blk = std::uint64_t(g) * n_dchunks + j;
            // Clearing the low five bits of i finds channel 0 of its position: i = 70 reads byte
            // 64 of b[g].
            for (std::uint32_t i = 0; i < 2048; ++i)
                out[blk][i] =
                    minimax_model::mul_rounded_u8(a[blk][i], b[g][i & ~31u], m, zero_points, c, offset, shift);
        }
}

void elementwise_add_masked_flat_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b,
                                     std::uint32_t n, std::uint32_t ma, std::uint32_t mb, std::uint32_t shift,
                                     std::int32_t offset, std::uint32_t bmask) {
    // The mask is cut to 16 bits before the exclusive or, so the flipped value is still a 16-bit
    // code. A zero mask leaves b as it is and needs no separate path.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = elt_model::add_flat_u16(a[i], b[i] ^ (bmask & 0xFFFFu), ma, mb, shift, offset);
}

// Both inputs are requantized to output codes first and then compared, so the choice is made on
// the rounded, saturated values.
void elementwise_minimax_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n,
                            const MinimaxU8Params *p) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = minimax_model::minimax_u8(a[i], b[i], *p);
}

// Here the order is the reverse of the 8-bit form: the raw codes are compared under ca, cb and t,
// and only the chosen input is requantized, with its own multiplier and offset.
void elementwise_minimax_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::uint32_t n,
                             const MinimaxU16Params *p) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = minimax_model::minimax_u16(a[i], b[i], *p);
}

} // namespace kxn::ref
