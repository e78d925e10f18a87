// The parametric rectifier kernels as plain loops: each element's steps branch-free in 32- and 64-bit lanes,
// both branches computed and one selected, so that the compiler vectorises the block and tile loops; each is
// built once per dispatch target. The fp16 element loops and the tabulated 8-bit per-channel blocks serve the
// targets without wide lanes (prelu-inl.h holds the others).

#include <algorithm>
#include <cstdint>

#include "common/f16_convert.h"
#include "dispatch/dispatch.h"
#include "prelu/prelu.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each enabled target, so the
// path must resolve on the include path and the macro must be defined before that include.
#define HWY_TARGET_INCLUDE "prelu/prelu.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_PRELU_PRELU_CPP_SHARED_
#define KXN_PRELU_PRELU_CPP_SHARED_

namespace {

using i64 = std::int64_t;

inline i64 clamp64(i64 v, i64 lo, i64 hi) {
    return std::min(std::max(v, lo), hi);
}
inline i64 sat32(i64 v) {
    return clamp64(v, INT32_MIN, INT32_MAX);
}
// rq31 on a 32-bit value and multiplier.
inline i64 rq31(i64 v, i64 m) {
    // Adding 2^30 before the shift rounds to nearest, with halves going up: v = 100 and m = 2^30
    // give 101 * 2^30 >> 31 = 50. Both operands must already fit 32 bits, which keeps the product
    // within 2^62. The saturation matters when both are INT32_MIN, where the result would be 2^31.
    return sat32((v * m + (i64(1) << 30)) >> 31);
}
inline std::uint32_t shift31(std::uint32_t s) {
    return std::min<std::uint32_t>(s, 31u);
}
inline std::int32_t low16(std::int32_t v) {
    // The low halfword is sign-extended, so 65535 becomes -1 and the upper half of the word is
    // dropped.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// The 8-bit unscaled element, with the parameter words it reads.
struct U8Unscaled {
    i64 p0, p1, p4, p5, p6;
    // Kept as 64-bit multipliers so that the left shift becomes a lane multiply and 2^31 stays
    // positive.
    i64 m2, m3; // 2^p2, 2^p3
    std::uint8_t operator()(std::int32_t x, std::int32_t a) const {
        const i64 d = x - p4;
        // sat32 comes before rq31 to meet its 32-bit precondition. With p4 = 128, p5 = 128, p2 = 1
        // and p0 = 2^30, x = 138 gives d = 10, then 20, then 10, and 138 once p5 is added.
        const i64 vp = rq31(sat32(d * m2), p0);
        // For zero points in 0 to 255, the product of the two differences is below 2^16, so
        // scaling by at most 2^31 stays far inside 64 bits.
        const i64 vn = rq31(sat32(d * (a - p6) * m3), p1);
        return static_cast<std::uint8_t>(clamp64((d >= 0 ? vp : vn) + p5, 0, 255));
    }
};
U8Unscaled unscaled_of(const kxn::PreluU8Words &w) {
    // The initialisers are positional: they must follow the field order of U8Unscaled, where the
    // two powers come after p6. Negative shift words count as 0 and large ones as 31.
    return {w.p[0],
            w.p[1],
            w.p[4],
            w.p[5],
            w.p[6],
            i64(1) << shift31(static_cast<std::uint32_t>(std::max(w.p[2], 0))),
            i64(1) << shift31(static_cast<std::uint32_t>(std::max(w.p[3], 0)))};
}

// The 8-bit scaled element.
struct U8Scaled {
    std::int32_t p4, p8, addend, rnd;
    std::uint32_t p10;
    std::uint8_t operator()(std::int32_t x, std::int32_t s) const {
        // For a code and p4 in 0 to 255, t stays within +-32640, so its product with a 16-bit
        // multiplier plus the rounding term fits 32 bits.
        const std::int32_t t = (x - p4) * 128;
        const std::int32_t m = x < p4 ? s : p8;
        // A rounded multiply by m / 32768. With x - p4 = 10 and m = 16384, t = 1280 and v = 640;
        // for p10 = 7, an addend of 3 << 7 = 384 makes w = 1024, and (1024 + 64) >> 7 = 8, which
        // is 10 / 2 + 3.
        const std::int32_t v = std::min(std::max((t * m + 16384) >> 15, -32768), 32767);
        const std::int32_t w = std::min(std::max(v + addend, -32768), 32767);
        // rnd is added in 32 bits after w has been saturated to 16, so this sum cannot wrap or
        // saturate before the shift.
        return static_cast<std::uint8_t>(std::min(std::max((w + rnd) >> p10, 0), 255));
    }
};
U8Scaled scaled_of(std::int32_t p4, std::int32_t p5, std::int32_t p8, std::uint32_t p10) {
    // The same capped count must serve the offset, the rounding term and the final shift, or the
    // offset would land at the wrong scale. A count of 0 needs its own case, since s - 1 would
    // wrap to a huge shift.
    const std::uint32_t s = std::min<std::uint32_t>(p10, 15u);
    return {p4, low16(p8), low16(static_cast<std::int32_t>(static_cast<std::uint32_t>(p5) << s)),
            s == 0 ? 0 : std::int32_t(1) << (s - 1), s};
}

// The 16-bit element.
struct U16Prelu {
    i64 P0, P1, m2, P5, P8;
    std::uint32_t P4, P6, P7;
    std::uint16_t operator()(std::uint32_t x, std::uint32_t a) const {
        // x - P4 is unsigned, so it wraps to a large value when x is below P4. That is harmless:
        // the 64-bit product still fits, and the final select then takes vn.
        const i64 vp = clamp64(sat32(rq31(sat32(i64(x - P4) * m2), P0) + P5), 0, 65535);
        // The product is expanded and taken modulo 2^32; it equals (x - P4) * (a - P6) when P7
        // holds P4 * P6. With P4 = 100, P6 = 10, P7 = 1000, x = 90 and a = 14: 1260 - 2300 + 1000
        // = -40, which is -10 * 4.
        const std::int32_t t = static_cast<std::int32_t>(x * a - (x * P6 + a * P4) + P7);
        const i64 u = sat32(rq31(t, P1) + P8);
        // The negative branch carries three extra fraction bits, so P8 counts in eighths of an
        // output code while P5 counts in whole codes. For u = 20, (20 + 4) >> 3 = 3, so 2.5 rounds
        // up.
        const i64 vn = clamp64((u + 4) >> 3, 0, 65535);
        return static_cast<std::uint16_t>(x >= P4 ? vp : vn);
    }
};
U16Prelu u16_of(const kxn::PreluU16Words &w) {
    // These words are read as unsigned so that the negative branch's arithmetic wraps instead of
    // overflowing a signed type.
    const auto u = [&](int k) { return static_cast<std::uint32_t>(w.P[k]); };
    return {w.P[0], w.P[1], i64(1) << shift31(static_cast<std::uint32_t>(std::max(w.P[2], 0))), w.P[5], w.P[8], u(4),
            u(6),   u(7)};
}

inline bool half_nan(std::uint32_t h) {
    // The sign is masked off first. 0x7C00 is infinity and does not count; anything above it has a
    // non-zero mantissa and is a NaN.
    return (h & 0x7FFFu) > 0x7C00u;
}
// Halves compared as signed 16-bit keys: negative codes' magnitudes reversed, -0 just below +0.
inline std::int16_t half_key(std::uint16_t h) {
    // -1.0 (0xBC00) maps to -15361 and -2.0 (0xC000) to -16385, so integer order matches numeric
    // order; -0 maps to -1 and +0 to 0. NaNs get keys too, so callers must test for them
    // separately.
    return static_cast<std::int16_t>(h ^ (static_cast<std::uint16_t>(static_cast<std::int16_t>(h) >> 15) & 0x7FFF));
}
// max(x, lower) then min(., upper), a NaN operand giving the other one: a NaN limit (LowerNaN, UpperNaN)
// leaves its side open, and a NaN x becomes the lower limit, or the upper one when the lower is NaN too.
template <bool LowerNaN, bool UpperNaN>
void clamp_blocks(void *const *out, void *const *in, std::uint32_t n, std::uint16_t lower, std::uint16_t upper) {
    // The key of a NaN limit is meaningless, but the template flags keep it out of the
    // comparisons.
    const std::int16_t klo = half_key(lower), khi = half_key(upper);
    for (std::uint32_t b = 0; b < n; ++b) {
        // __restrict promises the compiler that an output block does not overlap its input block;
        // callers must keep that promise.
        auto *__restrict o = static_cast<std::uint16_t *>(out[b]);
        const auto *__restrict x = static_cast<const std::uint16_t *>(in[b]);
        for (unsigned i = 0; i < 1024; ++i) {
            const std::uint16_t v = x[i];
            const bool nan = (v & 0x7FFF) > 0x7C00;
            std::uint16_t m = v;
            if constexpr (LowerNaN) {
                // max(x, NaN) = x, max(NaN, NaN) = the lower limit: min(., upper) then gives upper.
                m = (nan || (!UpperNaN && half_key(v) > khi)) ? upper : v;
            } else {
                // The lower limit is applied first and its result is then checked against the
                // upper one, so upper wins if the limits are crossed. With a lower limit of +0, an
                // input of -0 has the smaller key and becomes +0.
                m = (nan || half_key(v) < klo) ? lower : v;
                if constexpr (!UpperNaN) m = half_key(m) > khi ? upper : m;
            }
            o[i] = m;
        }
    }
}
inline std::uint16_t half_product(std::uint16_t x, std::uint16_t a) {
    using kxn::half::ref::float_to_half;
    using kxn::half::ref::half_to_float;
    // Two 11-bit significands multiply to at most 22 bits, which a float holds exactly, so the
    // conversion back is the one place that rounds.
    return float_to_half(half_to_float(x) * half_to_float(a));
}
inline bool half_positive(std::uint16_t x) {
    // +infinity passes; both zeros and NaNs do not. half_negative rejects those same values, so
    // the two tests are not complements.
    return (x & 0x8000u) == 0 && x != 0 && !half_nan(x);
}
inline bool half_negative(std::uint16_t x) {
    return (x & 0x8000u) != 0 && (x & 0x7FFFu) != 0 && !half_nan(x);
}

// The blocks of a per-channel 8-bit kernel: for depth block j and column k, block j + k dblocks; channel c
// of depth block j through f(x, alpha[32 j + c]). With many columns the 256 results of each channel are
// tabulated first and every code looked up: the same codes, f evaluated 8192 times per depth block.
template <typename F, typename A>
void per_channel_blocks(void *const *out, void *const *in, const A *alpha, std::uint32_t columns, std::uint32_t dblocks,
                        const F &f) {
    // A block holds 2048 codes, so 8 columns would take 16384 direct evaluations against 8192 for
    // the table.
    constexpr std::uint32_t kTabulateFrom = 8;
    for (std::uint32_t j = 0; j < dblocks; ++j) {
        const A *a = alpha + 32 * std::size_t(j);
        if (columns >= kTabulateFrom) {
            // The table takes 8 KiB of stack and is refilled for each depth block, because the 32
            // alphas change with j. A byte index cannot run past its 256 entries.
            alignas(64) std::uint8_t tab[32][256];
            for (unsigned c = 0; c < 32; ++c)
                for (unsigned x = 0; x < 256; ++x)
                    tab[c][x] = f(static_cast<std::int32_t>(x), a[c]);
            for (std::uint32_t k = 0; k < columns; ++k) {
                // Depth varies fastest in the block list: with 3 dblocks, j = 1 and k = 2 select
                // block 7.
                const std::size_t b = j + std::size_t(k) * dblocks;
                auto *o = static_cast<std::uint8_t *>(out[b]);
                const auto *x = static_cast<const std::uint8_t *>(in[b]);
                for (unsigned r = 0; r < 64; ++r)
                    for (unsigned c = 0; c < 32; ++c)
                        o[32 * r + c] = tab[c][x[32 * r + c]];
            }
            continue;
        }
        for (std::uint32_t k = 0; k < columns; ++k) {
            const std::size_t b = j + std::size_t(k) * dblocks;
            auto *o = static_cast<std::uint8_t *>(out[b]);
            const auto *x = static_cast<const std::uint8_t *>(in[b]);
            for (unsigned i = 0; i < 2048; ++i)
                o[i] = f(x[i], a[i % 32]);
        }
    }
}

} // namespace

#endif // KXN_PRELU_PRELU_CPP_SHARED_

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the current target's instruction
// set, and HWY_NAMESPACE differs per target so that the copies can coexist.
HWY_BEFORE_NAMESPACE();
namespace kxn::prelu::HWY_NAMESPACE {

void prelu_h_111d(void *const *out, void *const *in, const std::uint32_t *scales, std::uint32_t sh, std::uint32_t depth,
                  std::uint32_t columns, std::uint32_t in_offset, std::int32_t out_offset, std::uint32_t in_dblocks,
                  std::uint32_t out_dblocks) {
    // A partial last depth block is processed whole: depth 33 gives 2 blocks, so scales must hold
    // 64 words.
    const std::uint32_t dblocks = (depth + 31) / 32;
    const std::uint32_t s = std::min<std::uint32_t>(sh, 31u);
    const i64 zi = in_offset & 0xFFFFu;
    // The output offset and the rounding half are folded into one addend ahead of the shift. With
    // s = 4 and out_offset = 5, base is 80 + 8 = 88; d = 10 with multiplier 16 then gives 248 >> 4
    // = 15.
    const i64 base = (i64(out_offset) << s) + (s == 0 ? 0 : i64(1) << (s - 1));
    for (std::uint32_t j = 0; j < dblocks; ++j) {
        // The two multipliers of each halfword lane of a 64-lane row.
        i64 n[64], p[64];
        for (unsigned l = 0; l < 64; ++l) {
            // Neighbouring lanes l and l + 1, for even l, belong to one channel and share its
            // word.
            const std::uint32_t word = scales[32 * std::size_t(j) + l / 2];
            p[l] = word & 0xFFFFu;
            // The high half is signed and multiplies the magnitude -d, so a slope that keeps
            // negative inputs negative is stored negated: d = -10 with n = -4 adds -40.
            n[l] = static_cast<std::int16_t>(word >> 16);
        }
        for (std::uint32_t k = 0; k < columns; ++k) {
            // Output and input lists step by their own depth block counts, which may exceed the
            // dblocks processed here.
            auto *o = static_cast<std::uint16_t *>(out[j + std::size_t(k) * out_dblocks]);
            const auto *x = static_cast<const std::uint16_t *>(in[j + std::size_t(k) * in_dblocks]);
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned l = 0; l < 64; ++l) {
                    const i64 d = i64(x[r * 64 + l]) - zi;
                    const i64 acc = (d < 0 ? -d * n[l] : d * p[l]) + base;
                    o[r * 64 + l] = static_cast<std::uint16_t>(clamp64(acc >> s, 0, 65535));
                }
        }
    }
}

void prelu_u8_tile(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *alpha, const kxn::PreluU8Words *w) {
    const U8Unscaled f = unscaled_of(*w);
    for (unsigned i = 0; i < 2048; ++i)
        out[i] = f(in[i], alpha[i]);
}

// Fills the 256-entry lookup table for one alpha shared by all elements; out must have room for
// 256 bytes.
void prelu_u8_codes(std::uint8_t *out, std::uint32_t alpha, const kxn::PreluU8Words *w) {
    const U8Unscaled f = unscaled_of(*w);
    const auto a = static_cast<std::int32_t>(alpha & 0xFFu);
    for (std::int32_t x = 0; x < 256; ++x)
        out[x] = f(x, a);
}

void prelu_u8_scaled_tile(std::uint8_t *out, const std::uint8_t *in, const std::int16_t *alpha_lo,
                          const std::int16_t *alpha_hi, const kxn::PreluU8Words *w) {
    const U8Scaled f = scaled_of(w->p[4], w->p[5], w->p[8], static_cast<std::uint32_t>(std::max(w->p[10], 0)));
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c) {
            // Each alpha array covers four columns, with columns paired and their channels
            // interleaved halfword by halfword. For r = 1, c = 7, the start is alpha_hi + (4 + 2)
            // * 32 + 1 = 193, and channel 3 reads entry 199.
            const std::int16_t *a = (c < 4 ? alpha_lo : alpha_hi) + (r * 4 + (c % 4) / 2 * 2) * 32 + c % 2;
            const unsigned at = (r * 8 + c) * 32;
            for (unsigned ch = 0; ch < 32; ++ch)
                out[at + ch] = f(in[at + ch], a[2 * ch]);
        }
}

void prelu_u16_tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha, std::uint32_t scalar_alpha,
                    const kxn::PreluU16Words *w) {
    const U16Prelu f = u16_of(*w);
    // A null alpha selects the low halfword of scalar_alpha for the whole tile; otherwise alpha
    // must hold 1024 entries and scalar_alpha is ignored.
    if (alpha == nullptr) {
        const std::uint32_t a = scalar_alpha & 0xFFFFu;
        for (unsigned i = 0; i < 1024; ++i)
            out[i] = f(in[i], a);
    } else {
        for (unsigned i = 0; i < 1024; ++i)
            out[i] = f(in[i], alpha[i]);
    }
}

void relu_minmax_fp16_block(void *const *out, void *const *in, std::uint32_t n, std::uint32_t limits) {
    const auto lower = static_cast<std::uint16_t>(limits & 0xFFFFu);
    const auto upper = static_cast<std::uint16_t>(limits >> 16);
    // NaN limits are detected once per call and become template arguments, which keeps these tests
    // out of the element loop.
    const bool lower_open = half_nan(lower), upper_open = half_nan(upper);
    if (lower_open)
        upper_open ? clamp_blocks<true, true>(out, in, n, lower, upper)
                   : clamp_blocks<true, false>(out, in, n, lower, upper);
    else
        upper_open ? clamp_blocks<false, true>(out, in, n, lower, upper)
                   : clamp_blocks<false, false>(out, in, n, lower, upper);
}

} // namespace kxn::prelu::HWY_NAMESPACE
// Ends the per-target section. The functions under HWY_ONCE below are built in a single pass,
// without a per-target copy.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn::prelu_loops {

void prelu_crouton_scalar_fp16_block(void *const *out, void *const *in, std::uint32_t n, std::uint32_t alpha16) {
    const auto a = static_cast<std::uint16_t>(alpha16 & 0xFFFFu);
    for (std::uint32_t b = 0; b < n; ++b) {
        auto *o = static_cast<std::uint16_t *>(out[b]);
        const auto *x = static_cast<const std::uint16_t *>(in[b]);
        // Zeros and NaNs also take the product, so they are not copied through unchanged as
        // positive values are.
        for (unsigned i = 0; i < 1024; ++i)
            o[i] = half_positive(x[i]) ? x[i] : half_product(x[i], a);
    }
}

void prelu_crouton_d(const prelu_crouton_desc *out, const prelu_crouton_desc *in, const std::uint16_t *alpha) {
    // The extents come from the input descriptor alone, in blocks of 8 rows, 4 columns and 32
    // channels, each rounded up.
    const std::uint32_t rows = (in->h + 7) / 8, cols = (in->w + 3) / 4, dblocks = (in->d + 31) / 32;
    for (std::uint32_t j = 0; j < dblocks; ++j)
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t k = 0; k < cols; ++k) {
                // row_skip counts extra block pointers at the end of each block row. With cols =
                // 3, in->dblocks = 2 and row_skip = 1, a row spans 7 pointers, so r = 1, k = 2, j
                // = 1 gives 7 + 4 + 1 = 12.
                const std::size_t bi = (std::size_t(r) * (cols * in->dblocks + in->row_skip) + k * in->dblocks) + j;
                const std::size_t bo = (std::size_t(r) * (cols * out->dblocks + out->row_skip) + k * out->dblocks) + j;
                auto *o = static_cast<std::uint16_t *>(out->blocks[bo]);
                const auto *x = static_cast<const std::uint16_t *>(in->blocks[bi]);
                for (unsigned i = 0; i < 1024; ++i) {
                    // Two adjacent elements share a channel: i = 67 is lane 3 of its row and reads
                    // channel 1.
                    const std::uint16_t a = alpha[32 * std::size_t(j) + (i % 64) / 2];
                    o[i] = half_positive(x[i]) ? x[i] : half_product(x[i], a);
                }
            }
}

void prelu_fp16_tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha, std::uint32_t mode) {
    const bool first = (mode & kPreluFirstVector) != 0, unless_positive = (mode & kPreluUnlessPositive) != 0;
    for (unsigned i = 0; i < 1024; ++i) {
        // With kPreluFirstVector set, the first 64 alphas repeat for every row, and alpha need not
        // hold more.
        const std::uint16_t a = alpha[first ? i % 64 : i];
        // The two modes differ just for zeros and NaNs: they are multiplied under
        // kPreluUnlessPositive and copied otherwise.
        const bool multiply = unless_positive ? !half_positive(in[i]) : half_negative(in[i]);
        out[i] = multiply ? half_product(in[i], a) : in[i];
    }
}

void vexa_prelu_u8(void *const *out, void *const *in, const std::uint8_t *alpha, std::uint32_t columns,
                   std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p1, std::int32_t p0,
                   std::uint32_t shifts) {
    // Zeroed first because only words 0 to 6 are filled, which are the ones unscaled_of reads.
    // Note that p1 comes before p0 in the parameter list.
    kxn::PreluU8Words w{};
    w.p[0] = p0;
    w.p[1] = p1;
    w.p[2] = static_cast<std::int32_t>(shifts >> 16);
    w.p[3] = static_cast<std::int32_t>(shifts & 0xFFFFu);
    // offsets packs p4 in bits 0 to 7, p6 in bits 8 to 15 and p5 in the upper half: 0x00800A80
    // gives p4 = 128, p6 = 10 and p5 = 128.
    w.p[4] = static_cast<std::int32_t>(offsets & 0xFFu);
    w.p[6] = static_cast<std::int32_t>((offsets >> 8) & 0xFFu);
    w.p[5] = static_cast<std::int32_t>(offsets >> 16);
    const U8Unscaled f = unscaled_of(w);
    per_channel_blocks(out, in, alpha, columns, dblocks, f);
}

void vexa_prelu_u8_scaled(void *const *out, void *const *in, const std::int16_t *alpha, std::uint32_t columns,
                          std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p8, std::uint32_t p10) {
    // Same packing of offsets as in vexa_prelu_u8, except that bits 8 to 15 are not read: the
    // signed 16-bit alphas are used as multipliers directly, with no zero point.
    const U8Scaled f =
        scaled_of(static_cast<std::int32_t>(offsets & 0xFFu), static_cast<std::int32_t>(offsets >> 16), p8, p10);
    per_channel_blocks(out, in, alpha, columns, dblocks, f);
}

} // namespace kxn::prelu_loops

#endif // HWY_ONCE
