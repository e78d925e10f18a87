// Scalar references of the rectifier kernels: each step of prelu.h's formulas on exact 64-bit values (floor
// shifts, one saturation per step), each element addressed through the crouton index formulas, the fp16
// values through the fp16 binary family's conversions.

#include <cstdint>

#include "common/f16_convert.h"
#include "prelu/prelu.h"

namespace kxn::ref {

namespace {

using i64 = std::int64_t;

i64 clampv(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
i64 sat32(i64 v) {
    return clampv(v, INT32_MIN, INT32_MAX);
}
// Floor division by 2^s.
i64 shr(i64 v, unsigned s) {
    // Division in C++ truncates toward zero, so a negative value has its magnitude rounded up
    // instead: v = -5, s = 1 gives -((5 + 1) / 2) = -3, the floor of -2.5.
    const i64 d = i64(1) << s;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}
i64 rsh(i64 v, unsigned s) {
    // A shift of 0 needs its own branch, since the rounding term would otherwise shift by s - 1
    // wrapped round. Halves go upward: rsh(3, 1) = 2 and rsh(-3, 1) = -1.
    return s == 0 ? v : shr(v + (i64(1) << (s - 1)), s);
}
i64 rq31(i64 v, i64 m) {
    // With both operands in the int32 range the product is at most 2^62, so adding the rounding
    // term cannot overflow 64 bits. Saturation matters for INT32_MIN times INT32_MIN, which gives
    // 2^31.
    return sat32(shr(v * m + (i64(1) << 30), 31));
}
i64 rq15(i64 t, i64 m) {
    return clampv(shr(t * m + (1 << 14), 15), -32768, 32767);
}
// The 64-bit argument keeps the signedness of the caller's word: an int32 word of -1 becomes shift
// 0, while a uint32 word of 0xFFFFFFFF becomes top.
unsigned shift_word(i64 s, unsigned top) {
    return static_cast<unsigned>(clampv(s, 0, top));
}
// d << s on the exact value, saturated to 32 bits.
i64 shl_sat(i64 d, unsigned s) {
    // For d = 3, s = 30 the exact 3221225472 saturates to 2147483647; a 32-bit shift would wrap to
    // a negative value and flip the side of the zero point.
    return sat32(d * (i64(1) << s));
}
i64 signed16(i64 v) {
    const i64 x = v & 0xFFFF;
    return x >= 32768 ? x - 65536 : x;
}

std::uint8_t unscaled(i64 x, i64 a, const std::int32_t *p) {
    // At x = p4 the difference is 0 and the result is p5 clamped, whatever the multiplier. With p4
    // = p5 = 128, p2 = 0 and p0 = 2^30 (one half), x = 131 gives rq31(3, 2^30) = 2 and code 130.
    const i64 d = x - p[4];
    const i64 v = x >= p[4] ? rq31(shl_sat(d, shift_word(p[2], 31)), p[0])
                            : rq31(shl_sat(d * (a - p[6]), shift_word(p[3], 31)), p[1]);
    return static_cast<std::uint8_t>(clampv(v + p[5], 0, 255));
}
std::uint8_t scaled(i64 x, i64 s, i64 p4, i64 p5, i64 p8, i64 p10) {
    const unsigned n = shift_word(p10, 15);
    // For zero points 0..255 the factor 128 keeps t within +-32640, inside 16 bits. With p4 = 128,
    // p5 = 10, p8 = 16384 and p10 = 7, x = 138 gives t = 1280, v = 640, w = 640 + 1280 = 1920 and
    // code 15.
    const i64 t = (x - p4) * 128;
    const i64 v = rq15(t, x < p4 ? s : signed16(p8));
    // The shifted offset wraps to 16 bits before the sum saturates: p5 = 255 with n = 8 is 65280,
    // which enters as -256.
    const i64 w = clampv(v + signed16(p5 * (i64(1) << n)), -32768, 32767);
    return static_cast<std::uint8_t>(clampv(rsh(w, n), 0, 255));
}
std::uint16_t u16(i64 x, i64 a, const std::int32_t *P) {
    // Read as unsigned, a word with its top bit set is a zero point above all 16-bit codes, so
    // each x then takes the alpha branch.
    const i64 p4 = static_cast<std::uint32_t>(P[4]);
    if (x >= p4) {
        const i64 v = rq31(shl_sat(x - p4, shift_word(P[2], 31)), P[0]);
        return static_cast<std::uint16_t>(clampv(sat32(v + P[5]), 0, 65535));
    }
    // The 32-bit sum as a signed value.
    const i64 p6 = static_cast<std::uint32_t>(P[6]), p7 = static_cast<std::uint32_t>(P[7]);
    // This is (x - P4)(a - P6) expanded, with P7 standing in the place of the constant P4 P6. The
    // terms are summed exactly and reduced once. The remainder takes the dividend's sign, so the
    // next two lines map it into the int32 range: -5 becomes 2^32 - 5, then -5 again.
    i64 t = (x * a - (x * p6 + a * p4) + p7) % (i64(1) << 32);
    if (t < 0) t += i64(1) << 32;
    if (t >= (i64(1) << 31)) t -= i64(1) << 32;
    const i64 u = sat32(rq31(t, P[1]) + P[8]);
    // u counts eighths of a code, so P8 is an offset in eighths too: u = 803 gives 100 and u = 804
    // gives 101.
    return static_cast<std::uint16_t>(clampv(shr(u + 4, 3), 0, 65535));
}

// Halfword k of a 16-bit block: row k / 128, column (k / 64 % 2) 2 + k % 2, channel k % 64 / 2.
unsigned channel16(unsigned k) {
    // Neighbouring halfwords are two columns of one channel: k = 66 and k = 67 both give channel
    // 1.
    return k % 64 / 2;
}

bool is_nan(std::uint16_t h) {
    return (h & 0x7FFF) > 0x7C00;
}
float value(std::uint16_t h) {
    return half::ref::half_to_float(h);
}
std::uint16_t times(std::uint16_t x, std::uint16_t a) {
    // Two 11-bit significands multiply to at most 22 bits, which binary32's 24 hold, so the
    // narrowing is the only rounding.
    return half::ref::float_to_half(value(x) * value(a));
}
std::uint16_t pick(std::uint16_t x, std::uint16_t a, bool unless_positive) {
    // The negated comparison is true for a NaN x, which therefore goes through the product; x <= 0
    // would not do that. In the other mode a NaN x compares false and is copied unchanged.
    const bool multiply = unless_positive ? !(value(x) > 0.0f) : value(x) < 0.0f;
    return multiply ? times(x, a) : x;
}

} // namespace

void prelu_h_111d(void *const *out, void *const *in, const std::uint32_t *scales, std::uint32_t sh, std::uint32_t depth,
                  std::uint32_t columns, std::uint32_t in_offset, std::int32_t out_offset, std::uint32_t in_dblocks,
                  std::uint32_t out_dblocks) {
    const unsigned s = shift_word(sh, 31);
    const i64 zi = in_offset & 0xFFFF;
    for (std::uint32_t j = 0; j < (depth + 31) / 32; ++j)
        for (std::uint32_t k = 0; k < columns; ++k) {
            // Each table has its own stride in depth blocks: with out_dblocks = 3, block j = 1 of
            // column 2 is entry 7. Whole blocks are processed, so for depth 40 the scales are read
            // up to entry 63.
            auto *o = static_cast<std::uint16_t *>(out[j + std::size_t(k) * out_dblocks]);
            const auto *x = static_cast<const std::uint16_t *>(in[j + std::size_t(k) * in_dblocks]);
            for (unsigned e = 0; e < 1024; ++e) {
                const std::uint32_t word = scales[32 * j + channel16(e)];
                const i64 P = word & 0xFFFF, N = signed16(word >> 16);
                // At most one of the two differences is nonzero. N multiplies a positive distance
                // below zi, so a negative N lowers the output: zi = 100, x = 90, N = -8, sh = 4
                // and zo = 50 give -80 + 800 = 720, and rsh gives 45.
                const i64 acc =
                    N * clampv(zi - x[e], 0, 65535) + P * clampv(x[e] - zi, 0, 65535) + i64(out_offset) * (i64(1) << s);
                o[e] = static_cast<std::uint16_t>(clampv(rsh(acc, s), 0, 65535));
            }
        }
}

void vexa_prelu_u8(void *const *out, void *const *in, const std::uint8_t *alpha, std::uint32_t columns,
                   std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p1, std::int32_t p0,
                   std::uint32_t shifts) {
    std::int32_t p[12] = {};
    p[0] = p0;
    p[1] = p1;
    // The packed words are spread to the places unscaled reads; p1 comes before p0 in the argument
    // list. The high half of shifts serves x at or above the zero point, the low half x below it.
    // Offsets 0x00800A80 unpack to p4 = 128, p6 = 10, p5 = 128.
    p[2] = static_cast<std::int32_t>(shifts >> 16);
    p[3] = static_cast<std::int32_t>(shifts & 0xFFFF);
    p[4] = static_cast<std::int32_t>(offsets & 0xFF);
    p[6] = static_cast<std::int32_t>((offsets >> 8) & 0xFF);
    p[5] = static_cast<std::int32_t>(offsets >> 16);
    for (std::uint32_t j = 0; j < dblocks; ++j)
        for (std::uint32_t k = 0; k < columns; ++k) {
            const std::size_t b = j + std::size_t(k) * dblocks;
            auto *o = static_cast<std::uint8_t *>(out[b]);
            const auto *x = static_cast<const std::uint8_t *>(in[b]);
            for (unsigned e = 0; e < 2048; ++e)
                o[e] = unscaled(x[e], alpha[32 * j + e % 32], p);
        }
}

void vexa_prelu_u8_scaled(void *const *out, void *const *in, const std::int16_t *alpha, std::uint32_t columns,
                          std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p8, std::uint32_t p10) {
    // Bits 8-15 of offsets are not read here, as the prescaled alpha has no zero point of its own.
    for (std::uint32_t j = 0; j < dblocks; ++j)
        for (std::uint32_t k = 0; k < columns; ++k) {
            const std::size_t b = j + std::size_t(k) * dblocks;
            auto *o = static_cast<std::uint8_t *>(out[b]);
            const auto *x = static_cast<const std::uint8_t *>(in[b]);
            for (unsigned e = 0; e < 2048; ++e)
                o[e] = scaled(x[e], alpha[32 * j + e % 32], offsets & 0xFF, offsets >> 16, p8, p10);
        }
}

void prelu_u8_tile(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *alpha, const PreluU8Words *w) {
    for (unsigned e = 0; e < 2048; ++e)
        out[e] = unscaled(in[e], alpha[e], w->p);
}

void prelu_u8_codes(std::uint8_t *out, std::uint32_t alpha, const PreluU8Words *w) {
    // Tabulates the output for each input code under one alpha, so out must hold 256 bytes.
    for (unsigned x = 0; x < 256; ++x)
        out[x] = unscaled(std::uint8_t(x), std::uint8_t(alpha & 0xFFu), w->p);
}

void prelu_u8_scaled_tile(std::uint8_t *out, const std::uint8_t *in, const std::int16_t *alpha_lo,
                          const std::int16_t *alpha_hi, const PreluU8Words *w) {
    for (unsigned e = 0; e < 2048; ++e) {
        const unsigned r = e / 256, c = e / 32 % 8, ch = e % 32;
        const unsigned c4 = c % 4;
        // The 8-column byte block takes its alphas from two 4-column tiles with interleaved column
        // pairs. Byte e = 428 is row 1, column 5, channel 12: column 1 of alpha_hi, halfword (4 +
        // 0) 32 + 24 + 1 = 153.
        const std::int16_t s = (c < 4 ? alpha_lo : alpha_hi)[(r * 4 + (c4 / 2) * 2) * 32 + ch * 2 + c4 % 2];
        out[e] = scaled(in[e], s, w->p[4], w->p[5], w->p[8], w->p[10]);
    }
}

void prelu_u16_tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha, std::uint32_t scalar_alpha,
                    const PreluU16Words *w) {
    // A null alpha selects the low 16 bits of scalar_alpha for the whole tile.
    for (unsigned e = 0; e < 1024; ++e)
        out[e] = u16(in[e], alpha != nullptr ? alpha[e] : (scalar_alpha & 0xFFFF), w->P);
}

void relu_minmax_fp16_block(void *const *out, void *const *in, std::uint32_t n, std::uint32_t limits) {
    const auto lower = static_cast<std::uint16_t>(limits & 0xFFFF), upper = static_cast<std::uint16_t>(limits >> 16);
    // Values compared as floats, -0 below +0; a NaN operand gives the other one.
    const auto below = [](std::uint16_t a, std::uint16_t b) {
        const float x = value(a), y = value(b);
        // Equal values with different signs are the two zeros, so the sign bits settle their
        // order.
        return x < y || (x == y && (a & 0x8000) != 0 && (b & 0x8000) == 0);
    };
    const auto mx = [&](std::uint16_t a, std::uint16_t b) -> std::uint16_t {
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        return below(a, b) ? b : a;
    };
    const auto mn = [&](std::uint16_t a, std::uint16_t b) -> std::uint16_t {
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        return below(b, a) ? b : a;
    };
    for (std::uint32_t b = 0; b < n; ++b)
        for (unsigned e = 0; e < 1024; ++e) {
            const std::uint16_t x = static_cast<const std::uint16_t *>(in[b])[e];
            // A NaN input becomes lower and is then held to upper, while a NaN limit leaves its
            // side unbounded. With limits 0 and 6, an input of -0 comes out as +0.
            static_cast<std::uint16_t *>(out[b])[e] = mn(mx(x, lower), upper);
        }
}

void prelu_crouton_scalar_fp16_block(void *const *out, void *const *in, std::uint32_t n, std::uint32_t alpha16) {
    for (std::uint32_t b = 0; b < n; ++b)
        for (unsigned e = 0; e < 1024; ++e)
            static_cast<std::uint16_t *>(out[b])[e] =
                pick(static_cast<const std::uint16_t *>(in[b])[e], static_cast<std::uint16_t>(alpha16), true);
}

void prelu_crouton_d(const prelu_crouton_desc *out, const prelu_crouton_desc *in, const std::uint16_t *alpha) {
    // Block (r, k, j) of each tensor by its own padded width and depth.
    const std::uint32_t cols = (in->w + 3) / 4;
    const auto at = [cols](const prelu_crouton_desc *t, std::uint32_t r, std::uint32_t k, std::uint32_t j) {
        // Recovers the padded width in blocks from the skip: w = 13 gives cols = 4, and row_skip =
        // 6 with dblocks = 3 adds 2, so W4 = 6 and block (1, 2, 1) is entry (6 + 2) 3 + 1 = 25.
        // The divisor is replaced by 1 when dblocks is 0.
        const std::size_t W4 = cols + t->row_skip / (t->dblocks == 0 ? 1 : t->dblocks);
        return (std::size_t(r) * W4 + k) * t->dblocks + j;
    };
    for (std::uint32_t r = 0; r < (in->h + 7) / 8; ++r)
        for (std::uint32_t k = 0; k < cols; ++k)
            for (std::uint32_t j = 0; j < (in->d + 31) / 32; ++j) {
                auto *o = static_cast<std::uint16_t *>(out->blocks[at(out, r, k, j)]);
                const auto *x = static_cast<const std::uint16_t *>(in->blocks[at(in, r, k, j)]);
                for (unsigned e = 0; e < 1024; ++e)
                    o[e] = pick(x[e], alpha[32 * j + channel16(e)], true);
            }
}

void prelu_fp16_tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha, std::uint32_t mode) {
    // With kPreluFirstVector just the first 64 alpha halfwords are read, one per channel and
    // column of a pair, and they repeat through the tile: e = 130 uses alpha[2].
    for (unsigned e = 0; e < 1024; ++e)
        out[e] = pick(in[e], alpha[(mode & kPreluFirstVector) != 0 ? e % 64 : e], (mode & kPreluUnlessPositive) != 0);
}

} // namespace kxn::ref
