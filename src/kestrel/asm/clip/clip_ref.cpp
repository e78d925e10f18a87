// Scalar references of the linear clip and clamp kernels: each step of the pipelines as written, on exact
// 64-bit values (the doubled Q15 product, floor shifts, one saturation per step), each element addressed
// through the crouton index formulas.

#include <algorithm>
#include <cstdint>

#include "clip/clip.h"
#include "common/crouton_desc.h"

namespace kxn::ref {

namespace {

std::int64_t clampv(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
std::int64_t sat16(std::int64_t v) {
    return clampv(v, -32768, 32767);
}
std::int64_t sat32(std::int64_t v) {
    return clampv(v, INT32_MIN, INT32_MAX);
}
// Floor division by 2^s.
std::int64_t shr(std::int64_t v, unsigned s) {
    // Integer division truncates towards zero, so a negative v is negated, divided rounding up and
    // negated back: v = -5 with s = 1 gives -((5 + 1) / 2) = -3.
    const std::int64_t d = std::int64_t(1) << s;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}
// Without the case for s = 0 the count s - 1 would wrap. Halves go up for negative values too: v =
// -3 with s = 1 is -1.5 and gives -1.
std::int64_t round_shift(std::int64_t v, unsigned s) {
    return s == 0 ? v : shr(v + (std::int64_t(1) << (s - 1)), s);
}
// Bits above the low 16 are dropped before the sign is read, so this also serves as the wrap
// modulo 2^16 in code88.
std::int64_t signed16(std::uint32_t v) {
    const std::int64_t x = v & 0xFFFFu;
    return x >= 32768 ? x - 65536 : x;
}
std::int64_t signed8(std::uint32_t v) {
    // Callers pass w3 >> 16, which still carries the top byte of the word; the mask removes it.
    const std::int64_t x = v & 0xFFu;
    return x >= 128 ? x - 256 : x;
}
std::int64_t signed32(std::uint32_t v) {
    return v >= 0x80000000u ? std::int64_t(v) - (std::int64_t(1) << 32) : std::int64_t(v);
}
// Differs from clampv when the limits cross: for lo = 200, hi = 100 and v = 50, clampv would
// return 200, while this returns 100. The output bounds need this order, as they come from
// parameters and may be crossed.
std::int64_t bound(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    v = std::max(v, lo);
    return std::min(v, hi);
}

std::uint8_t code88(std::uint8_t x, const LinearClipWords &w) {
    // The outer signed16 wraps the sum instead of saturating it: 32767 + 1 becomes -32768.
    const std::int64_t a = signed16(static_cast<std::uint32_t>(signed16(w.w2) + x * signed8(w.w3 >> 16)));
    // The doubled product can reach 2^31, which only the 64-bit type holds. For a = m = -32768 the
    // shift gives 32768, and sat16 makes it 32767.
    const std::int64_t t = sat16(shr(2 * a * signed16(w.w1) + 32768, 16));
    const std::int64_t u = sat16(t + signed16(w.w3));
    const std::int64_t v = clampv(round_shift(u, clip_detail::shift_of(w.w4)), 0, 255);
    return static_cast<std::uint8_t>(bound(v, w.w5 & 0xFFu, std::min<std::int64_t>(w.w5 >> 16, 255)));
}

std::uint16_t code1616(std::uint16_t x, bool even, const LinearClipWords &w) {
    const std::int64_t M = signed32(w.w1);
    const std::int64_t z = std::int64_t(x) - 32768;
    // Odd positions get no rounding term and so floor: 2 M z = 32768 gives 1 when even is true and
    // 0 when it is not.
    const std::int64_t t = sat32(shr(2 * M * z + (even ? 32768 : 0), 16));
    // The sum is formed in 64 bits and masked, which spells out the wrap modulo 2^32 before the
    // sign is taken.
    const std::int64_t C = signed32(static_cast<std::uint32_t>((std::uint64_t(w.w1) + w.w2) & 0xFFFFFFFFu));
    const std::int64_t u = sat32(t + C);
    const std::int64_t v = clampv(shr(u + 4, 3), 0, 65535);
    return static_cast<std::uint16_t>(bound(v, w.w5 & 0xFFFFu, w.w5 >> 16));
}

std::uint16_t code816(std::uint8_t x, const LinearClipWords &w) {
    // Only the byte from w3 is signed; the low half of w1 is taken as 0 to 65535.
    const std::int64_t p = x * signed8(w.w3 >> 16) * std::int64_t(w.w1 & 0xFFFFu);
    // This halving always floors, as round_shift adds its term only afterwards and only for a
    // nonzero shift.
    const std::int64_t q = shr(p + signed32(w.w2), 1);
    const std::int64_t v = clampv(round_shift(q, clip_detail::shift_of(w.w4)), 0, 65535);
    return static_cast<std::uint16_t>(bound(v, w.w5 & 0xFFFFu, w.w5 >> 16));
}

// Takes its parameters as separate words, with the lower bound in the high half of bounds and the
// upper in the low half.
std::uint8_t code168(std::uint16_t x, std::uint32_t mult, std::uint32_t shift, std::uint32_t offset,
                     std::uint32_t bounds) {
    const std::int64_t z = 32767 - std::int64_t(x);
    const std::int64_t t = sat16(shr(2 * z * signed16(mult) + 32768, 16));
    const std::int64_t u = sat16(t + signed16(offset));
    const std::int64_t v = clampv(round_shift(u, clip_detail::shift_of(shift)), 0, 255);
    return static_cast<std::uint8_t>(bound(v, (bounds >> 16) & 0xFFu, bounds & 0xFFu));
}

} // namespace

void linearclip_flat_u8(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, LinearClipWords w) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = code88(in[i], w);
}

void linearclip_flat_u16(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, LinearClipWords w) {
    // Evenness follows the index within this call, not the address of the element.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = code1616(in[i], i % 2 == 0, w);
}

void linearclip_block_u8_to_u16(std::uint16_t *out_lo, std::uint16_t *out_hi, const std::uint8_t *in,
                                std::uint32_t rows, LinearClipWords w) {
    for (unsigned r = 0; r < std::min<std::uint32_t>(rows, 8); ++r)
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned ch = 0; ch < 32; ++ch) {
                // Columns 0 to 3 belong to the first output and 4 to 7 to the second; a null
                // output drops its four columns.
                std::uint16_t *o = c < 4 ? out_lo : out_hi;
                if (o != nullptr)
                    o[kxn::crouton_offset(2, r, c, ch)] = code816(in[kxn::crouton_offset(1, r, c, ch)], w);
            }
}

void linearclip_block_u16_to_u8(std::uint8_t *out, const std::uint16_t *in, std::uint32_t half, std::uint32_t rows,
                                std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds) {
    for (unsigned r = 0; r < std::min<std::uint32_t>(rows, 8); ++r)
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned ch = 0; ch < 32; ++ch)
                out[kxn::crouton_offset(1, r, (half & 1u) * 4 + c, ch)] =
                    code168(in[kxn::crouton_offset(2, r, c, ch)], mult, shift, offset, bounds);
}

void linearclip_u16tou8_flat(std::uint8_t *out, const std::uint16_t *in, std::uint32_t mult, std::uint32_t shift,
                             std::uint32_t offset, std::uint32_t bounds, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = code168(in[i], mult, shift, offset, bounds);
}

void convert_block_b_h(std::uint16_t *out_lo, std::uint16_t *out_hi, const std::uint8_t *in, bool times256) {
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned ch = 0; ch < 32; ++ch) {
                std::uint16_t *o = c < 4 ? out_lo : out_hi;
                const unsigned x = in[kxn::crouton_offset(1, r, c, ch)];
                // The input is read even when its output is null, so in must always be a full
                // block.
                if (o != nullptr)
                    o[kxn::crouton_offset(2, r, c, ch)] = static_cast<std::uint16_t>(times256 ? x * 256 : x);
            }
}

void convert_block_h_b(std::uint8_t *out, const std::uint16_t *in, std::uint32_t half, std::uint32_t rows,
                       bool div256) {
    for (unsigned r = 0; r < std::min<std::uint32_t>(rows, 8); ++r)
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned ch = 0; ch < 32; ++ch) {
                const unsigned x = in[kxn::crouton_offset(2, r, c, ch)];
                // Adding 128 rounds to nearest, and x = 65535 then gives 256, so the limit to 255
                // below is needed in this case as well.
                const unsigned y = div256 ? (x + 128) / 256 : x;
                out[kxn::crouton_offset(1, r, (half & 1u) * 4 + c, ch)] = static_cast<std::uint8_t>(y > 255 ? 255 : y);
            }
}

void linearclip_x256_flat(std::uint16_t *out, const std::uint8_t *in, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i] * 256u);
}

void clamp_codes_u8(std::uint8_t *out, const std::uint8_t *in, std::size_t n, std::uint8_t lo, std::uint8_t hi) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(bound(in[i], lo, hi));
}

void clamp_words_i32(std::int32_t *out, const std::int32_t *in, std::size_t n, std::int32_t lo, std::int32_t hi) {
    // Widening to 64 bits changes no value, and the result is always one of the three inputs, so
    // the cast back is exact.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int32_t>(bound(in[i], lo, hi));
}

} // namespace kxn::ref
