// The multiply and minimum / maximum tile arithmetic as plain loops g++ vectorises at -O3: 32-bit lanes
// where the bounds below keep every intermediate within them, 64-bit lanes for the 16-bit products.

#include <cstdint>

#include "eltwise/eltwise_minimax.h"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

inline i32 lo16(i32 v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}
inline i32 clamp_i32(i32 v, i32 lo, i32 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
inline i64 clamp_i64(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// Shift and rounding bias of RS with the shift taken up to 16.
struct RoundShift {
    i32 s, half;
    explicit RoundShift(std::uint32_t shift)
        : s(static_cast<i32>(shift > 16 ? 16 : shift)), half(s ? 1 << (s - 1) : 0) {}
};

// One input of the 8-bit minimum / maximum in 32-bit lanes: |t m16| <= 2^30, so (t m16 + 2^14) >> 15 is
// q15_mul before its saturation.
struct U8Input {
    i32 m8, init, m16, offset;
    RoundShift rs;
    explicit U8Input(const kxn::MinimaxU8Group &g)
        : m8(static_cast<std::int8_t>(g.m8)), init(lo16(g.init)), m16(lo16(g.m16)), offset(lo16(g.offset)),
          rs(g.shift & 0xFF) {}
    i32 operator()(i32 x) const {
        const i32 t = lo16(init + x * m8);
        const i32 y = clamp_i32((t * m16 + 16384) >> 15, -32768, 32767);
        const i32 z = clamp_i32(y + offset, -32768, 32767);
        return clamp_i32((z + rs.half) >> rs.s, 0, 255);
    }
};

} // namespace

extern "C" {

void elementwise_mul_rounded_u8(std::uint8_t *__restrict out, const std::uint8_t *__restrict a,
                                const std::uint8_t *__restrict b, std::uint32_t n, std::int32_t m,
                                std::uint32_t zero_points, std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    const i32 x0 = zero_points & 0xFF, x1 = (zero_points >> 8) & 0xFF, k = lo16(c), mm = lo16(m);
    // |D m| <= 2^30 and |O 2^15| < 2^30: the sum and its bias stay within 32 bits.
    const i32 bias = lo16(offset) * 32768 + 16383;
    const RoundShift rs(shift);
    for (std::uint32_t i = 0; i < n; ++i) {
        const i32 x = a[i], y = b[i];
        const i32 d = lo16(k + x * y - x * x0 - y * x1);
        const i32 v = clamp_i32((d * mm + bias) >> 15, -32768, 32767);
        out[i] = static_cast<std::uint8_t>(clamp_i32((v + rs.half) >> rs.s, 0, 255));
    }
}

void elementwise_mul_flat_i16(std::int16_t *__restrict out, const std::int16_t *__restrict a,
                              const std::int16_t *__restrict b, std::uint32_t n, std::int32_t m) {
    const i64 m_lo = m & 0xFFFF, m_hi = m >> 16;
    for (std::uint32_t i = 0; i < n; ++i) {
        const i64 p = i64(a[i]) * b[i];
        const i64 e = (p * m_lo) >> 16;
        const i64 r = clamp_i64((2 * (e + p * m_hi) + 32768) >> 16, INT32_MIN, INT32_MAX);
        out[i] = static_cast<std::int16_t>(clamp_i64(r, -32768, 32767));
    }
}

void elementwise_minimax_u8(std::uint8_t *__restrict out, const std::uint8_t *__restrict a,
                            const std::uint8_t *__restrict b, std::uint32_t n, const kxn::MinimaxU8Params *p) {
    const U8Input fa(p->a), fb(p->b);
    if (p->select_min != 0) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const i32 x = fa(a[i]), y = fb(b[i]);
            out[i] = static_cast<std::uint8_t>(x < y ? x : y);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            const i32 x = fa(a[i]), y = fb(b[i]);
            out[i] = static_cast<std::uint8_t>(x > y ? x : y);
        }
    }
}

void elementwise_minimax_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict a,
                             const std::uint16_t *__restrict b, std::uint32_t n, const kxn::MinimaxU16Params *p) {
    const i64 ca = lo16(p->ca), cb = lo16(p->cb), t = p->t;
    const i64 ra = p->ra, rb = p->rb, oa = p->oa, ob = p->ob;
    for (std::uint32_t i = 0; i < n; ++i) {
        const i64 as = i64(a[i]) - 32768, bs = i64(b[i]) - 32768;
        const bool take_a = clamp_i64(t + as * ca, INT32_MIN, INT32_MAX) > bs * cb;
        const i64 r = take_a ? ra : rb, o = take_a ? oa : ob, xs = take_a ? as : bs;
        const i64 v = clamp_i64((r * xs) >> 15, INT32_MIN, INT32_MAX);
        out[i] = static_cast<std::uint16_t>(clamp_i64((clamp_i64(v + o, INT32_MIN, INT32_MAX) + 4) >> 3, 0, 65535));
    }
}

} // extern "C"
