// The linear clip and clamp kernels as plain loops, built once per dispatch target. Every per-code step is
// branch-free in 32-bit lanes (64-bit where the 16-bit pipelines' sums need them), so that the compiler
// vectorises the loops.

#include <algorithm>
#include <cstdint>

#include "clip/clip.h"
#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each enabled target, so it must name this very
// file relative to the include root and be defined before that include. The part under HWY_ONCE is
// compiled a single time.
#define HWY_TARGET_INCLUDE "clip/clip.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::clip::HWY_NAMESPACE {

namespace {

inline std::int32_t sat16(std::int32_t v) {
    return std::min(std::max(v, -32768), 32767);
}
inline std::int64_t sat32(std::int64_t v) {
    return std::min<std::int64_t>(std::max<std::int64_t>(v, INT32_MIN), INT32_MAX);
}
// The step through int16_t makes bit 15 the sign, so 0xFFFF reads as -1 and 0x8000 as -32768.
inline std::int32_t lo16(std::uint32_t w) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(w & 0xFFFFu));
}
// Half of the divisor 2^s, so s = 3 gives 4. Zero needs its own case because s - 1 would wrap to a
// huge shift count.
inline std::int32_t round_of(std::uint32_t s) {
    return s == 0 ? 0 : std::int32_t(1) << (s - 1);
}

// 8 to 8 bits.
struct Map88 {
    // Members are initialised in declaration order and s comes last, which is why rnd calls
    // shift_of itself instead of reading s.
    std::int32_t m, a0, o, k, rnd, lo, hi;
    std::uint32_t s;
    // The upper bound is capped at 255 so that the final cast to a byte cannot wrap: an upper half
    // of 300 in w5 acts as 255.
    explicit Map88(const LinearClipWords &w)
        : m(lo16(w.w1)), a0(lo16(w.w2)), o(lo16(w.w3)), k(static_cast<std::int8_t>((w.w3 >> 16) & 0xFFu)),
          rnd(round_of(clip_detail::shift_of(w.w4))), lo(static_cast<std::int32_t>(w.w5 & 0xFFu)),
          hi(static_cast<std::int32_t>(std::min<std::uint32_t>(w.w5 >> 16, 255u))), s(clip_detail::shift_of(w.w4)) {}
    std::uint8_t operator()(std::uint8_t x) const {
        // This sum wraps where the later ones saturate: a0 = 32767 with x = k = 1 becomes -32768.
        const std::int32_t a = static_cast<std::int16_t>(static_cast<std::uint16_t>(a0 + std::int32_t(x) * k));
        // The product is at most 2^30 in size, so 32 bits hold it with the rounding term. Only a =
        // m = -32768 leaves the 16-bit range: it yields 32768, which sat16 brings to 32767.
        const std::int32_t t = sat16((a * m + 16384) >> 15);
        const std::int32_t u = sat16(t + o);
        // Halves round upwards: u = 20 with s = 3 is 2.5 and gives (20 + 4) >> 3 = 3. Negative
        // results end at 0.
        const std::int32_t v = std::min(std::max((u + rnd) >> s, 0), 255);
        return static_cast<std::uint8_t>(std::min(std::max(v, lo), hi));
    }
};

// 16 to 16 bits; r is 2^15 at even positions.
struct Map1616 {
    std::int64_t M, C;
    std::int32_t lo, hi;
    // w1 + w2 is added unsigned and wraps before the sign is read, so 0x7FFFFFFF + 1 becomes -2^31
    // and not 2^31.
    explicit Map1616(const LinearClipWords &w)
        : M(static_cast<std::int32_t>(w.w1)), C(static_cast<std::int32_t>(w.w1 + w.w2)),
          lo(static_cast<std::int32_t>(w.w5 & 0xFFFFu)), hi(static_cast<std::int32_t>(w.w5 >> 16)) {}
    std::uint16_t operator()(std::uint16_t x, std::int64_t r) const {
        const std::int64_t z = std::int32_t(x) - 32768;
        // The doubled product reaches 2^47, hence 64 bits. With r = 32768 the shift rounds, with r
        // = 0 it floors: M = 16384 and z = 1 give 1 at an even position and 0 at an odd one.
        const std::int64_t t = sat32((2 * M * z + r) >> 16);
        const std::int64_t u = sat32(t + C);
        // u may be INT32_MAX, so adding 4 needs the 64-bit type; the value is narrowed only once
        // it lies in 0..65535.
        const auto v =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>((u + 4) >> 3, 0), 65535));
        return static_cast<std::uint16_t>(std::min(std::max(v, lo), hi));
    }
};

// 8 to 16 bits: |x k| <= 32640, so x k m stays inside 32 bits.
struct Map816 {
    // m is unsigned here, unlike in the other maps, so 0x8000 means 32768. The largest product,
    // 32640 x 65535 = 2139062400, is still below 2^31.
    std::int32_t k, m, lo, hi;
    // C covers the full signed 32-bit range, so p + C can overflow 32 bits and is summed in 64.
    std::int64_t C, rnd;
    std::uint32_t s;
    explicit Map816(const LinearClipWords &w)
        : k(static_cast<std::int8_t>((w.w3 >> 16) & 0xFFu)), m(static_cast<std::int32_t>(w.w1 & 0xFFFFu)),
          lo(static_cast<std::int32_t>(w.w5 & 0xFFFFu)), hi(static_cast<std::int32_t>(w.w5 >> 16)),
          C(static_cast<std::int32_t>(w.w2)), rnd(round_of(clip_detail::shift_of(w.w4))),
          s(clip_detail::shift_of(w.w4)) {}
    std::uint16_t operator()(std::uint8_t x) const {
        const std::int32_t p = std::int32_t(x) * k * m;
        // The halving floors and is not covered by rnd: with s = 0, p + C = 7 gives 3.
        const std::int64_t q = (std::int64_t(p) + C) >> 1;
        const auto v =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>((q + rnd) >> s, 0), 65535));
        return static_cast<std::uint16_t>(std::min(std::max(v, lo), hi));
    }
};

// 16 to 8 bits.
struct Map168 {
    std::int32_t m, o, rnd, lo, hi;
    std::uint32_t s;
    // The bounds word carries the lower limit in its high half and the upper in its low half, the
    // reverse of w5. Callers holding w5 must pass it through clip_detail::u16tou8_bounds, or the
    // limits swap.
    Map168(std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds)
        : m(lo16(mult)), o(lo16(offset)), rnd(round_of(clip_detail::shift_of(shift))),
          lo(static_cast<std::int32_t>((bounds >> 16) & 0xFFu)), hi(static_cast<std::int32_t>(bounds & 0xFFu)),
          s(clip_detail::shift_of(shift)) {}
    std::uint8_t operator()(std::uint16_t x) const {
        // z runs from 32767 at x = 0 down to -32768 at x = 65535, so it falls as x rises and a
        // negative m gives a rising output. With m = -32768, x = 40000 has z = -7233 and t = 7233.
        const std::int32_t z = 32767 - std::int32_t(x);
        const std::int32_t t = sat16((z * m + 16384) >> 15);
        const std::int32_t u = sat16(t + o);
        const std::int32_t v = std::min(std::max((u + rnd) >> s, 0), 255);
        return static_cast<std::uint8_t>(std::min(std::max(v, lo), hi));
    }
};

// Columns 4 half .. 4 half + 3 of an 8-bit block and the 16-bit block of the same four columns.
template <class F>
inline void b_to_h(std::uint16_t *__restrict d, const std::uint8_t *__restrict in, unsigned half, std::uint32_t rows,
                   const F &f) {
    // Rows from the given count onwards are left unwritten in d. The __restrict pointers require
    // that source and destination do not overlap.
    for (std::uint32_t r = 0; r < rows; ++r)
        for (unsigned p = 0; p < 2; ++p) {
            // Each p covers a pair of neighbouring columns 32 bytes apart. For half = 1, p = 1 in
            // row 0 these are columns 6 and 7, at bytes 192 and 224.
            const std::uint8_t *c0 = in + r * kxn::crouton_row_pitch(1) + (half * 4 + 2 * p) * 32;
            std::uint16_t *o = d + r * kxn::crouton_row_pitch(2) + p * kxn::crouton_run_offset(2, 0, 2);
            for (unsigned ch = 0; ch < 32; ++ch) {
                // The even column goes to even halfwords and the odd one to odd halfwords. Channel
                // 5 of columns 6 and 7, bytes 197 and 229, lands in halfwords 74 and 75 of the
                // upper block.
                o[2 * ch] = f(c0[ch]);
                o[2 * ch + 1] = f(c0[32 + ch]);
            }
        }
}
template <class F>
inline void h_to_b(std::uint8_t *__restrict out, const std::uint16_t *__restrict in, unsigned half, std::uint32_t rows,
                   const F &f) {
    // The reverse of b_to_h. Only the four columns of the chosen half are written, so two calls
    // with half 0 and 1 fill one output block in either order without disturbing each other.
    for (std::uint32_t r = 0; r < rows; ++r)
        for (unsigned p = 0; p < 2; ++p) {
            const std::uint16_t *s = in + r * kxn::crouton_row_pitch(2) + p * kxn::crouton_run_offset(2, 0, 2);
            std::uint8_t *c0 = out + r * kxn::crouton_row_pitch(1) + (half * 4 + 2 * p) * 32;
            for (unsigned ch = 0; ch < 32; ++ch) {
                c0[ch] = f(s[2 * ch]);
                c0[32 + ch] = f(s[2 * ch + 1]);
            }
        }
}

// A block holds 8 rows; a larger count would run into memory past its end.
std::uint32_t rows_of(std::uint32_t rows) {
    return std::min<std::uint32_t>(rows, 8);
}

} // namespace

void linearclip_flat_u8(std::uint8_t *__restrict out, const std::uint8_t *__restrict in, std::uint32_t n,
                        LinearClipWords w) {
    const Map88 f(w);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = f(in[i]);
}

void linearclip_flat_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict in, std::uint32_t n,
                         LinearClipWords w) {
    const Map1616 f(w);
    std::uint32_t i = 0;
    // Working in pairs makes r a constant at each position instead of a test on i. Parity counts
    // from the start of the call, so a run split over several calls must be split at even indices
    // to give the same codes.
    for (; i + 2 <= n; i += 2) {
        out[i] = f(in[i], 32768);
        out[i + 1] = f(in[i + 1], 0);
    }
    // An odd n leaves one element, whose index n - 1 is even, so it takes the rounding term.
    if (i < n) out[i] = f(in[i], 32768);
}

void linearclip_block_u8_to_u16(std::uint16_t *out_lo, std::uint16_t *out_hi, const std::uint8_t *in,
                                std::uint32_t rows, LinearClipWords w) {
    const Map816 f(w);
    // Either output may be null, and its half is then skipped; the walks below use this to convert
    // one half at a time.
    if (out_lo != nullptr) b_to_h(out_lo, in, 0, rows_of(rows), f);
    if (out_hi != nullptr) b_to_h(out_hi, in, 1, rows_of(rows), f);
}

void linearclip_block_u16_to_u8(std::uint8_t *out, const std::uint16_t *in, std::uint32_t half, std::uint32_t rows,
                                std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds) {
    // Only the lowest bit of half counts, so a column block index may be passed as it is.
    h_to_b(out, in, half & 1u, rows_of(rows), Map168(mult, shift, offset, bounds));
}

void convert_block_b_h(std::uint16_t *out_lo, std::uint16_t *out_hi, const std::uint8_t *in, bool times256) {
    // The shift is a plain multiplication by 256, so code 255 becomes 65280 and not 65535.
    const unsigned sh = times256 ? 8 : 0;
    const auto f = [sh](std::uint8_t x) { return static_cast<std::uint16_t>(unsigned(x) << sh); };
    if (out_lo != nullptr) b_to_h(out_lo, in, 0, 8, f);
    if (out_hi != nullptr) b_to_h(out_hi, in, 1, 8, f);
}

void convert_block_h_b(std::uint8_t *out, const std::uint16_t *in, std::uint32_t half, std::uint32_t rows,
                       bool div256) {
    // The choice is made outside the loops, so each lambda gets its own h_to_b without a test per
    // code. Division rounds halves up, 384 giving 2, and from 65408 on the quotient is 256, which
    // the min holds at 255.
    if (div256)
        h_to_b(out, in, half & 1u, rows_of(rows),
               [](std::uint16_t x) { return static_cast<std::uint8_t>(std::min((unsigned(x) + 128) >> 8, 255u)); });
    else
        h_to_b(out, in, half & 1u, rows_of(rows),
               [](std::uint16_t x) { return static_cast<std::uint8_t>(std::min(unsigned(x), 255u)); });
}

void linearclip_x256_flat(std::uint16_t *__restrict out, const std::uint8_t *__restrict in, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(unsigned(in[i]) << 8);
}

void clamp_codes_u8(std::uint8_t *out, const std::uint8_t *in, std::size_t n, std::uint8_t lo, std::uint8_t hi) {
    // The lower limit applies first, so lo > hi gives hi for every element.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::min(std::max(in[i], lo), hi);
}

void clamp_words_i32(std::int32_t *out, const std::int32_t *in, std::size_t n, std::int32_t lo, std::int32_t hi) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::min(std::max(in[i], lo), hi);
}

} // namespace kxn::clip::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

// --- the crouton walks ---

namespace kxn {

namespace {

// The index is widened to size_t before multiplying. With blocks_per_row = 6 and depth_chunks = 2,
// block (1, 2, 1) is entry 6 + 4 + 1 = 11. Nothing is range-checked, so the table must cover the
// walk.
template <typename T> T *block_at(const crouton_batch_desc *d, std::uint32_t r, std::uint32_t j, std::uint32_t c) {
    return static_cast<T *>(d->blocks[std::size_t(r) * d->blocks_per_row + std::size_t(j) * d->depth_chunks + c]);
}

// Input column blocks j < ceil(w / 4) of 16-bit codes into halves of 8-bit output column blocks.
template <class Fn> void walk_h_b(const crouton_batch_desc *out, const crouton_batch_desc *in, Fn &&fn) {
    // All counts come from the input descriptor and are rounded up; the dims of out are not read.
    // Width 10 gives 3 input column blocks, so output block 1 receives only its half 0. A height
    // of 10 passes 8 rows, then 2.
    const std::uint32_t rb = (in->height + 7) / 8, cb = (in->width + 3) / 4, dc = (in->depth + 31) / 32;
    for (std::uint32_t c = 0; c < dc; ++c)
        for (std::uint32_t r = 0; r < rb; ++r)
            for (std::uint32_t j = 0; j < cb; ++j)
                fn(block_at<std::uint8_t>(out, r, j / 2, c), block_at<const std::uint16_t>(in, r, j, c), j & 1u,
                   std::min<std::uint32_t>(in->height - 8 * r, 8));
}
// Output column blocks j < ceil(w / 4) of 16-bit codes from halves of 8-bit input column blocks.
template <class Fn> void walk_b_h(const crouton_batch_desc *out, const crouton_batch_desc *in, Fn &&fn) {
    // Two successive j share one input block, so it is visited once per half. No row count is
    // passed on, because the callbacks convert whole blocks.
    const std::uint32_t rb = (in->height + 7) / 8, cb = (in->width + 3) / 4, dc = (in->depth + 31) / 32;
    for (std::uint32_t c = 0; c < dc; ++c)
        for (std::uint32_t r = 0; r < rb; ++r)
            for (std::uint32_t j = 0; j < cb; ++j)
                fn(block_at<std::uint16_t>(out, r, j, c), block_at<const std::uint8_t>(in, r, j / 2, c), j & 1u);
}

} // namespace

void linearclip_u16tou8_crouton(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc,
                                std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds) {
    walk_h_b(out_desc, in_desc, [&](std::uint8_t *o, const std::uint16_t *i, unsigned half, std::uint32_t rows) {
        // A last block with 1 or 2 valid rows still has 3 converted, so output rows below the
        // valid height are written too.
        linearclip_block_u16_to_u8(o, i, half, std::max<std::uint32_t>(rows, 3), mult, shift, offset, bounds);
    });
}

void convert_b_h_same_quant(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc) {
    walk_b_h(out_desc, in_desc, [](std::uint16_t *o, const std::uint8_t *i, unsigned half) {
        // The unused half is passed as null, so each call fills exactly one 16-bit block.
        convert_block_b_h(half == 0 ? o : nullptr, half == 0 ? nullptr : o, i, false);
    });
}

void convert_b_h_x256(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc) {
    walk_b_h(out_desc, in_desc, [](std::uint16_t *o, const std::uint8_t *i, unsigned half) {
        convert_block_b_h(half == 0 ? o : nullptr, half == 0 ? nullptr : o, i, true);
    });
}

void convert_h_b_same_quant(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc) {
    walk_h_b(out_desc, in_desc, [](std::uint8_t *o, const std::uint16_t *i, unsigned half, std::uint32_t) {
        // The row count is ignored: padding rows under the valid height are converted as well.
        convert_block_h_b(o, i, half, 8, false);
    });
}

void convert_h_b_div_256(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc) {
    walk_h_b(out_desc, in_desc, [](std::uint8_t *o, const std::uint16_t *i, unsigned half, std::uint32_t rows) {
        // Rounds an odd count up, 5 to 6 and 7 to 8; since the walk passes at most 8, the result
        // stays within the block.
        convert_block_h_b(o, i, half, (rows + 1) & ~1u, true);
    });
}

} // namespace kxn

#endif // HWY_ONCE
