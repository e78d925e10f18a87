#ifndef KXN_ASM_SOFTMAX_H
#define KXN_ASM_SOFTMAX_H

// Softmax kernels: flat rows of 8- or 16-bit codes into float probabilities, the depth-2 table form, and
// the fixed-point crouton forms that write output codes. Every kernel reduces over depth, the innermost
// axis of a row or the 32-channel chunks of a crouton position.
//
// Flat float forms. With K = scale_beta / -0.6931472f (the short-depth forms: scale_beta / ln 2 in double,
// rounded to float), E and F the biased exponent and fraction of |K|, and d = row max - code:
//   8-bit:  S = (F + 2^23 + 1) >> 1, s = clamp(E - 134, -17, 31); P = -S d; V = P << s (>> -s);
//           n = sat16(P shifted by s - 15); f = V & 0x7FFE; r(a, b) = sat16((2ab + 2^15) >> 16);
//           p3 = r(f, r(f, r(f, 2344) + 7797) + 22627); e = float bits clamp(n + 127, 0, 255) << 23 | 2 p3 << 7.
//   16-bit: P = (-(2^30 + F 2^7) d) >> 16; n = P shifted by E - 141; f = (P shifted by E - 110) & (2^31 - 1);
//           q(a, b) = sat32((ab + 2^30) >> 31); p = q(f, sat32(q(f, sat32(q(f, c3) + c2)) + c1)) with the
//           Q31 cubic 0x5862D2C9, 0x1E74B4C8, 0x0928786F; e = float bits ((n + 127) << 23) + (p >> 8); when
//           E > 116 an element with P <= (0x80FFFFFF as int32) >> (E - 117) (-1 past a shift of 31) is 0.
//   Shifts are on the exact value (bits shifted out of a left shift are lost only in V, whose low bits
//   are all that is kept); the cubic's sums saturate.
// A row's exponentials are summed in 32 float lanes (lane c mod 32, added in channel order), the lanes
// then added as a tree (lane j + 16, + 8, + 4, + 2, + 1); the short-depth and depth-2 forms add a row's
// channels in order. Each output is e x (1.0f / sum).
//
// Depth-2 table form: pairs (x0, x1), t = the table's entry for |x0 - x1| in the lookup order of
// lut/lut.h; the larger code takes t, the other 255 - t (a tie: x0 takes 255 - t). Exactly count codes are
// read and written (count even; an odd last code is left alone).
//
// Crouton forms: the exponential of a position's channel is 2^(14 + a / 65536) >> n by a four-segment
// quadratic on the top two bits of a (all sums exact: they stay below 2^32 in unsigned arithmetic):
//   8-bit:  t = d m, n = min(t >> s, 15), a = 65535 - ((t << (16 - s)) mod 2^16)   (m the low 8 bits, s <= 16)
//   16-bit: t = (d m) shifted right by s - 16 (left, saturated to 32 bits, when s < 16), n = min(t >> 16, 15),
//           a = 65535 - (t mod 2^16)   (m the low 16 bits)
// Channels at or past depth have e = 0 and code 0. S = sum of e (32 bits). The reciprocal of
// D = (S' M16) >> 16 is five Newton steps from 32768 (crouton_recip); codes:
//   8-bit:  enlarged (os > 19 and depth <= 4096): S' = 16 S, M16 = 16 (om >> (os - 16)), adj = 7; else S' = S,
//           M16 = om, adj = 31 - os. v = ((e R) >> 16) shifted right by min(k + adj, 15) (left when negative);
//           code = min((v + 1) >> 1, 255).
//   16-bit: D = (S om) >> 16; code = min((e R) >> (k + 48 - os), 65535) (left when the shift is negative).
// Every column of a block is computed, padding columns included. Shifts by 32 or more give 0.
//
// Small-depth form (depth 3 to 16, one chunk): e = max(r(T_low[d mod 16], T_high[d >> 4]), 0) from the 32 Q15
// table entries (T_low then T_high), channels past depth 0. The sum stays within 16 bits by truncating halving
// adds (a + b) >> 1: depths 3 and 4 over 4 lanes (lane j with j + 2, then with j + 1: h = 2), deeper rows over 16
// (j + 8, + 4, + 2, + 1: h = 4), so H is about S / 2^h. Its reciprocal (small_d_recip): c = the leading zeros of H
// in 16 bits (16 for H = 0) and x = H << c = 2^15 (1 + u); the quadratic runs on a = (x << 1) mod 2^16, u in Q16,
// with the segment g = a >> 14, the two bits below the leading one:
//   t = floor((C2[g] a - C1[g] 2^15) / 2^16)   (the subtracting step: C2 u - C1 / 2)
//   y = floor((C0[g] 2^15 + t a) / 2^16)        (the adding step: C0 / 2 + t u, 1 / (1 + u) in Q14)
//   R = sat16(2 y)                              (2^15 / (1 + u) within 5.2e-4 relatively; 32767 at u = 0)
//   C2 = 0x2E12, 0x199B, 0x0F69, 0x09E2;  C1 = 0x7D56, 0x6AB6, 0x5751, 0x472E;  C0 = 0x8001, 0x7DE8, 0x794E, 0x736C
// so that 1 / S is about R 2^(c - 30 - h). (The segment taken from the leading bits themselves, or the steps
// both adding as in the exponential's quadratic, approximate nothing.) Codes: v = (e R + 2^14) >> 15 and
// code = min((v F + 2^(s - 1)) >> s, 255) with s = 22 + h - c and the 16-bit output factor
// F = 2^15 / (256 out_scale): e / S / out_scale.
//
// Log-softmax rows (flat, depth codes, d = row max - code), e the crouton exponential of d under (mA, sA):
//   8-bit:  t = d mA as for the 8-bit crouton form (sA <= 15); S = sum of e (64 bits); L = trunc(ln(S / 2^15) 2^sB)
//           in float; u = d mB; P = ((u + L) mR) >> 16; V = sat16(P round-shifted by shR - 4, shifted left when
//           that is not positive); W = sat16(16 offset - V); code = clamp((W + 8) >> 4, 0, 255).
//   16-bit: t = d mA (32 bits), n = min(t >> sA, 31), a = 65535 - (the 16 bits of t below 2^sA, taken from bit
//           sA - 16, or shifted up when sA < 16); e = (y 2^16) >> n, so that no exponential of a deep row
//           is lost to truncation; S = sum of e (64 bits); the quadratic's 2^(15 - 2^-16) at d = 0 makes
//           L = trunc((ln(S / 2^31) + ln 2 / 2^16) 2^sB) in float; G = d mB + L (64 bits);
//           code = clamp(offset - ((G mR + 2^(shR - 1)) >> shR), 0, 65535) (shR = sB + the shift of mR).
// The logarithm is logf of S scaled by a power of two: both forms and the references take the same one.
//
// Masked crouton forms: the same arithmetic over the valid channels of a position. A channel is valid when
// its validity-mask element (same layout and width as the input) is non-zero and it lies below depth; the
// maximum is taken over the valid channels of the visited chunks, a channel that is not valid has e = 0
// (code 0), and a chunk that is not visited is written as 0. A position without a valid channel gets 0
// everywhere (S = 0 gives R x 0 = 0).
// Chunk-range lists. A list is a run of 16-bit pairs (first chunk, last chunk), chunks counted by 32
// channels, ended by the first pair whose first exceeds its last ((0xFFFF, 0) fills the rest) or by the end
// of the list tensor's chunks; row r of a list block holds two lists, halfwords r 128 + v 64 + (0 .. 63) for
// v = 0, 1, 32 pairs each, continued in row r of the next chunk block. The contract between the producer
// (the mask processing operator) and these kernels:
//   - both lists of a row are written alike and cover the same positions: the two rows 2q and 2q + 1 of
//     the row group and the eight columns 8 j .. 8 j + 7 (list column groups 2 j and 2 j + 1 both hold
//     them); every chunk in which one of those positions has a valid channel lies in a pair of each list;
//   - the kernels visit the chunks named by either list of the row they compute (pairs clamped to the
//     input's chunks), in the maximum, the exponentials and the outputs alike.
// The 8-bit kernel reads the lists at list_pos (list column group 2 j for input column group j), the
// 16-bit kernel those of its column group j at list_pos + j x list_chunks. Depths up to kMaskedMaxDepth.
//
// The kernels check nothing: the blocks and rows exist and the counts fit them (the operators check).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The exponent parameters folded from v = beta x (in_scale x log2 e): v is about m / 2^s.
struct SoftmaxFold {
    std::uint32_t m, s;
};
// The output multiplier: out_scale is about om / 2^os.
struct SoftmaxOutMult {
    std::uint32_t om, os;
};

// m keeps `bits` bits of the significand (its leading one at the top) and s = top - E; a shift beyond cap
// moves the multiplier down by top - cap - E instead (to 0 once it has no bit left, or for a v that needs a
// left shift).
inline SoftmaxFold softmax_fold(float v, int bits, int top, int cap) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    const int e = static_cast<int>((b >> 23) & 0xFFu);
    std::uint32_t m = ((b & 0x7FFFFFu) >> (24 - bits)) | (1u << (bits - 1));
    const int s0 = top - e;
    if (s0 >= 0 && s0 <= cap) return {m, static_cast<std::uint32_t>(s0)};
    const int sh = top - cap - e;
    m = (sh < 0 || sh >= bits) ? 0u : m >> sh;
    return {m, static_cast<std::uint32_t>(cap)};
}
inline SoftmaxFold softmax_fold_b(float v) {
    return softmax_fold(v, 8, 134, 14);
}
inline SoftmaxFold softmax_fold_h(float v) {
    return softmax_fold(v, 16, 142, 22);
}
// os below 0 (an output scale of 2^16 or more) counts as 0.
inline SoftmaxOutMult softmax_out_mult(float out_scale) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(out_scale);
    const int e = static_cast<int>((bits >> 23) & 0xFFu);
    return {((bits & 0x7FFFFFu) >> 8) | 0x8000u, static_cast<std::uint32_t>(std::max(142 - e, 0))};
}

// The reciprocal of the crouton forms: with k = 15 - clz(D) and x0 = 2^(16 + k) (65536 >> -k below 0),
// y = 32768, five times y += ((((x0 - ((D y16) >> 16)) y16) >> 16) >> k) (a left shift when k < 0), D read
// as a signed 32-bit word, y16 the low 16 bits of y, products exact, y kept to 32 bits. Answers y16 (about
// 2^(32 + k) / D).
inline std::uint32_t crouton_recip(std::uint32_t D, int &k) {
    k = 15 - std::countl_zero(D);
    const std::int64_t x0 = k >= 0 ? std::int64_t(1) << (16 + k) : std::int64_t(65536) >> -k;
    const std::int64_t d = static_cast<std::int32_t>(D);
    std::uint32_t y = 32768;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t y16 = y & 0xFFFFu;
        const std::int64_t q = ((x0 - ((d * y16) >> 16)) * y16) >> 16;
        const std::int64_t step = k >= 0 ? q >> k : static_cast<std::int64_t>(static_cast<std::uint64_t>(q) << -k);
        y = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) + static_cast<std::uint64_t>(step));
    }
    return y & 0xFFFFu;
}

// What the 8-bit codes of one position take from its sum S: R = crouton_recip(D) and the right shift
// min(k + adj, 15) of (e R) >> 16 (negative: left), with the enlargement as the header's comment gives it.
struct Scale8 {
    std::uint32_t R;
    int sh;
};
inline Scale8 scale8(std::uint32_t S, std::uint32_t om, std::uint32_t os, std::uint32_t depth) {
    std::uint64_t Sx = S, M16 = om & 0xFFFFu;
    int adj = 31 - static_cast<int>(std::min(os, 255u));
    if (os > 19 && depth <= 4096) {
        Sx = std::uint64_t(S) * 16;
        M16 = (std::uint64_t(os - 16 >= 32 ? 0u : om >> (os - 16)) * 16) & 0xFFFFu;
        adj = 7;
    }
    const auto D = static_cast<std::uint32_t>((Sx * M16) >> 16);
    int k = 0;
    const std::uint32_t R = crouton_recip(D, k);
    return {R, std::min(k + adj, 15)};
}
inline std::uint8_t code8(std::uint32_t e, const Scale8 &p) {
    std::uint64_t v = (std::uint64_t(e) * p.R) >> 16;
    v = p.sh >= 0 ? v >> p.sh : v << std::min(-p.sh, 40);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>((v + 1) >> 1, 255));
}

// The deepest input the masked kernels take (their visited-chunk flags live on the stack).
inline constexpr std::uint32_t kMaskedMaxDepth = 65536;
// ---- log-softmax rows ----

// What a log-softmax row kernel takes besides its rows: the exponent factor (mA, sA) of
// beta x in_scale x log2 e, the linear factor (mB, sB) of beta x in_scale, the output reciprocal (mR, shR)
// and the output offset.
struct LogSoftmaxFold {
    std::uint32_t mA, sA, mB, sB, mR;
    std::int32_t shR, offset;
};
// 8-bit rows: 8-bit mantissas with shifts capped at 15; mR the 16 top bits of 1 / out_scale and
// shR = sB + 126 - E_r; the offset's low 16 bits, sign-extended.
inline LogSoftmaxFold logsoftmax_fold_b(float beta, float in_scale, float out_scale, std::int32_t offset) {
    const float bs = beta * in_scale;
    const SoftmaxFold a = softmax_fold(bs * 1.442695f, 8, 134, 15), b = softmax_fold(bs, 8, 134, 15);
    const std::uint32_t r = std::bit_cast<std::uint32_t>(1.0f / out_scale);
    const int er = static_cast<int>((r >> 23) & 0xFFu);
    return {a.m,
            a.s,
            b.m,
            b.s,
            ((r & 0x7FFFFFu) >> 8) | 0x8000u,
            static_cast<std::int32_t>(b.s) + 126 - er,
            static_cast<std::int16_t>(offset & 0xFFFF)};
}
// 16-bit rows: 16-bit mantissas with shifts capped at 31; 1 / out_scale as mR / 2^(142 - E_r), or, for
// E_r below 126, (mR >> (126 - E_r)) / 2^16; shR is that shift plus sB; the offset's low 16 bits.
inline LogSoftmaxFold logsoftmax_fold_h(float beta, float in_scale, float out_scale, std::int32_t offset) {
    const float bs = beta * in_scale;
    const SoftmaxFold a = softmax_fold(bs * 1.442695f, 16, 142, 31), b = softmax_fold(bs, 16, 142, 31);
    const std::uint32_t r = std::bit_cast<std::uint32_t>(1.0f / out_scale);
    const int er = static_cast<int>((r >> 23) & 0xFFu);
    std::uint32_t mr = ((r & 0x7FFFFFu) >> 8) | 0x8000u;
    int sr = 142 - er;
    if (er < 126) {
        mr = 126 - er >= 16 ? 0u : mr >> (126 - er);
        sr = 16;
    }
    return {a.m, a.s, b.m, b.s, mr, static_cast<std::int32_t>(b.s) + sr, static_cast<std::int32_t>(offset & 0xFFFF)};
}

// The small-depth reciprocal of a halved sum H (below 2^16): R about 2^(30 - c) / H, c its leading zeros in 16
// bits.
inline std::uint32_t small_d_recip(std::uint32_t H, int &c) {
    static constexpr std::int32_t C2[4] = {0x2E12, 0x199B, 0x0F69, 0x09E2}, C1[4] = {0x7D56, 0x6AB6, 0x5751, 0x472E},
                                  C0[4] = {0x8001, 0x7DE8, 0x794E, 0x736C};
    H &= 0xFFFFu;
    c = H == 0 ? 16 : std::countl_zero(H) - 16;
    const auto a = static_cast<std::int32_t>((H << (c + 1)) & 0xFFFFu);
    const std::int32_t g = a >> 14;
    const std::int32_t t = (C2[g] * a - C1[g] * 32768) >> 16;
    const std::int32_t y = (C0[g] * 32768 + t * a) >> 16;
    return static_cast<std::uint32_t>(std::min(2 * y, 32767));
}

// trunc((ln(S / 2^p) + bias) 2^sh): the rows' log term, in float.
inline std::int64_t logsoftmax_log_term(std::uint64_t S, int p, float bias, std::uint32_t sh) {
    const float l = std::log(std::ldexp(static_cast<float>(S), -p)) + bias;
    return static_cast<std::int64_t>(std::ldexp(l, static_cast<int>(sh)));
}

// Never called: the later generation's kernel is not built for this one.
inline int softmax_b_approx_crouton_v79() {
    return -1;
}

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "softmax/softmax_kernels.inc"
}
// Scalar references: one position or row at a time, in 64-bit arithmetic.
namespace kxn::ref {
#include "softmax/softmax_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "softmax/softmax_f32_kernels.inc"
#undef KXN_KERNEL_PART
namespace ref {
#define KXN_KERNEL_PART KXN_KERNEL_SKIP
#include "softmax/softmax_f32_kernels.inc"
#undef KXN_KERNEL_PART
} // namespace ref
#undef KXN_KERNEL
} // namespace kxn

extern "C" {
// The 16-bit crouton kernel over column groups of ceil(depth / 32) chunks.
inline void softmax_h_approx_crouton(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s,
                                     std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t width,
                                     std::uint32_t first256, std::uint32_t end256) {
    softmax_h_approx_crouton_vexa(out_pos, in_pos, m, s, om, os, depth, width, first256, end256, (depth + 31) / 32);
}
inline void softmax_h_approx_crouton_wrapper(void *const *out_pos, void *const *in_pos, std::uint32_t m,
                                             std::uint32_t s, std::uint32_t om, std::uint32_t os, std::uint32_t depth,
                                             std::uint32_t width, std::uint32_t first256, std::uint32_t end256) {
    softmax_h_approx_crouton(out_pos, in_pos, m, s, om, os, depth, width, first256, end256);
}
// The 16-bit masked kernel's entry, as the unmasked form's.
inline void masked_softmax_h_approx_crouton_wrapper(void *const *out_pos, void *const *in_pos, void *const *mask_pos,
                                                    void *const *list_pos, std::uint32_t m, std::uint32_t s,
                                                    std::uint32_t om, std::uint32_t os, std::uint32_t depth,
                                                    std::uint32_t width, std::uint32_t first256, std::uint32_t end256,
                                                    std::uint32_t chunks, std::uint32_t list_chunks) {
    masked_softmax_h_approx_crouton(out_pos, in_pos, mask_pos, list_pos, m, s, om, os, depth, width, first256, end256,
                                    chunks, list_chunks);
}
}

#endif
