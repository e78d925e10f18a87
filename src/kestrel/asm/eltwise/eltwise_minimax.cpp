// The 16-bit multiply, signed add / subtract and minimum / maximum tile arithmetic as plain loops in 64-bit lanes,
// exact as written (the 8-bit forms are Highway bodies: eltwise_minimax-inl.h).

#include <cstdint>

#include "dispatch/dispatch.h"
#include "eltwise/eltwise_minimax.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each further target, so the
// define has to come before that include and the path has to lead back to this source.
#define HWY_TARGET_INCLUDE "eltwise/eltwise_minimax.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::eltwise_minimax::HWY_NAMESPACE {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Keeps the low 16 bits and reads them as signed, so bits above them in a parameter word have no
// effect: 0x0001FFFF gives -1 and 0x00018000 gives -32768.
inline i32 lo16(i32 v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}
inline i64 clamp_i64(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

void elementwise_mul_flat_i16(std::int16_t *__restrict out, const std::int16_t *__restrict a,
                              const std::int16_t *__restrict b, std::uint32_t n, std::uint32_t m) {
    // The multiplier is cut into unsigned halves; with |p| at most 2^30, neither partial product
    // comes near the 64-bit limit.
    const i64 m_lo = m & 0xFFFFu, m_hi = m >> 16;
    for (std::uint32_t i = 0; i < n; ++i) {
        const i64 p = i64(a[i]) * b[i];
        // Only the low half loses bits here; p * m_hi is whole, so e + p * m_hi equals floor(p m /
        // 2^16).
        const i64 e = (p * m_lo) >> 16;
        // Doubling and adding 32768 rounds p m / 2^31 with halves going up: p = 301 and m =
        // 0x40000000 give 150.5 and so 151.
        const i64 r = clamp_i64((2 * (e + p * m_hi) + 32768) >> 16, INT32_MIN, INT32_MAX);
        out[i] = static_cast<std::int16_t>(clamp_i64(r, -32768, 32767));
    }
}

void elementwise_addsub_flat_i16(std::int16_t *__restrict out, const std::int16_t *__restrict a,
                                 const std::int16_t *__restrict b, std::uint32_t n, std::int32_t ma_even,
                                 std::int32_t ma_odd, std::int32_t mb_even, std::int32_t mb_odd, std::uint32_t shift) {
    // Entry 0 serves even indices and entry 1 odd ones. The parity counts from the start of this
    // call's buffers, so splitting a buffer at an odd index would swap the multipliers.
    const i64 ma[2] = {lo16(ma_even), lo16(ma_odd)}, mb[2] = {lo16(mb_even), lo16(mb_odd)};
    const unsigned s = shift > 31 ? 31u : shift;
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned odd = i & 1u;
        // Each product is at most 2^30 in size, so the 32-bit clamp acts only when all four
        // factors are -32768 and the sum is 2^31. It comes before the shift, which rounds down: -5
        // >> 1 is -3.
        const i64 sum = clamp_i64(a[i] * ma[odd] + b[i] * mb[odd], INT32_MIN, INT32_MAX) >> s;
        out[i] = static_cast<std::int16_t>(clamp_i64(sum, INT16_MIN, INT16_MAX));
    }
}

void elementwise_mulbcd1_rounded_crouton_u8(std::uint8_t *const *out, const std::uint8_t *const *a,
                                            const std::uint8_t *const *b, std::uint32_t n_groups,
                                            std::uint32_t n_dchunks, std::int32_t m, std::uint32_t zero_points,
                                            std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    constexpr std::uint32_t kBlock = 2048, kDepth = 32;
    alignas(128) std::uint8_t rep[kBlock];
    for (std::uint32_t g = 0; g < n_groups; ++g) {
        const std::uint8_t *src = b[g];
        // Spreads channel 0 of each position over its 32 bytes once per group; the n_dchunks
        // blocks that follow all reuse rep.
        for (std::uint32_t pos = 0; pos < kBlock / kDepth; ++pos)
            for (std::uint32_t k = 0; k < kDepth; ++k)
                rep[pos * kDepth + k] = src[pos * kDepth];
        for (std::uint32_t j = 0; j < n_dchunks; ++j) {
            // The product is formed in 64 bits so that a large g * n_dchunks does not wrap before
            // it indexes the block tables.
            const std::uint64_t blk = std::uint64_t(g) * n_dchunks + j;
            elementwise_mul_rounded_u8(out[blk], a[blk], rep, kBlock, m, zero_points, c, offset, shift);
        }
    }
}

void elementwise_add_masked_flat_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b,
                                     std::uint32_t n, std::uint32_t ma, std::uint32_t mb, std::uint32_t shift,
                                     std::int32_t offset, std::uint32_t bmask) {
    const auto m = static_cast<std::uint16_t>(bmask);
    // With no bits to flip, b can go straight to the flat add without the copy through bc.
    if (m == 0) return elementwise_add_flat_u16(out, a, b, n, ma, mb, shift, offset);
    constexpr std::uint32_t kRun = 1024;
    alignas(128) std::uint16_t bc[kRun];
    // Flips b in runs that fit the stack buffer: n = 2500 makes runs of 1024, 1024 and 452. A mask
    // of 0xFFFF turns a code x into 65535 - x.
    for (std::uint32_t at = 0; at < n; at += kRun) {
        const std::uint32_t len = n - at < kRun ? n - at : kRun;
        for (std::uint32_t i = 0; i < len; ++i)
            bc[i] = static_cast<std::uint16_t>(b[at + i] ^ m);
        elementwise_add_flat_u16(out + at, a + at, bc, len, ma, mb, shift, offset);
    }
}

void elementwise_minimax_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict a,
                             const std::uint16_t *__restrict b, std::uint32_t n, const kxn::MinimaxU16Params *p) {
    const i64 ca = lo16(p->ca), cb = lo16(p->cb), t = p->t;
    const i64 ra = p->ra, rb = p->rb, oa = p->oa, ob = p->ob;
    for (std::uint32_t i = 0; i < n; ++i) {
        const i64 as = i64(a[i]) - 32768, bs = i64(b[i]) - 32768;
        // The comparison is strict, so a tie takes b. Only the left side is saturated, because bs
        // * cb stays within 2^30 in size.
        const bool take_a = clamp_i64(t + as * ca, INT32_MIN, INT32_MAX) > bs * cb;
        const i64 r = take_a ? ra : rb, o = take_a ? oa : ob, xs = take_a ? as : bs;
        const i64 v = clamp_i64((r * xs) >> 15, INT32_MIN, INT32_MAX);
        // v + o still carries three fraction bits, which the + 4 rounds away. With r = 2^18, o =
        // 2^18 and xs = 100, v is 800, the sum 262944 and the output 32868.
        out[i] = static_cast<std::uint16_t>(clamp_i64((clamp_i64(v + o, INT32_MIN, INT32_MAX) + 4) >> 3, 0, 65535));
    }
}

} // namespace kxn::eltwise_minimax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
