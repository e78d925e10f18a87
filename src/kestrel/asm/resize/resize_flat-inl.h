// Per-target bodies of the flat 8-bit bilinear slice kernels; included only by their kernel dispatch, once
// per target. Plain loops over the channels of a pixel (consecutive bytes), which the compiler widens to
// the target's vectors.

#if defined(KXN_ASM_RESIZE_FLAT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_FLAT_INL_H_
#undef KXN_ASM_RESIZE_FLAT_INL_H_
#else
#define KXN_ASM_RESIZE_FLAT_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#if HWY_ARCH_X86
#include <immintrin.h>
#endif
#include "resize/resize_flat.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_flat::HWY_NAMESPACE {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

inline u32 last_of(std::int64_t i, u32 n) {
    return i < 0 ? 0u : i >= std::int64_t(n) ? n - 1 : u32(i);
}

// Per output row the two input rows and the row's vertical weights; per column pair the four pixels of
// each channel, widened to 16 bits.
void b_x4_flat(u8 *out, const u8 *in, u32 batches, u32 ho, u32 wo, u32 h, u32 w, u32 depth, u32 start_row) {
    if (batches == 0 || ho == 0 || wo == 0 || h == 0 || w == 0 || depth == 0) return;
    const std::size_t in_row = std::size_t{w} * depth, out_row = std::size_t{wo} * depth;
    for (u32 b = 0; b < batches; ++b) {
        const u8 *src = in + std::size_t{b} * h * in_row;
        u8 *dst = out + std::size_t{b} * ho * out_row;
        for (u32 y = 0; y < ho; ++y) {
            const u32 g = y / 4, ky = y % 4;
            const u32 r = last_of(std::int64_t{start_row} + g, h), r1 = last_of(std::int64_t{r} + 1, h);
            const u8 *HWY_RESTRICT top = src + r * in_row;
            const u8 *HWY_RESTRICT bottom = src + r1 * in_row;
            const u16 a0 = u16(4 - ky), a1 = u16(ky);
            for (u32 x = 0; x < wo; ++x) {
                const u32 c = last_of(x / 4, w), c1 = last_of(std::int64_t{c} + 1, w), kx = x % 4;
                const u16 b0 = u16(4 - kx), b1 = u16(kx);
                const u8 *HWY_RESTRICT p = top + std::size_t{c} * depth;
                const u8 *HWY_RESTRICT q = top + std::size_t{c1} * depth;
                const u8 *HWY_RESTRICT s = bottom + std::size_t{c} * depth;
                const u8 *HWY_RESTRICT t = bottom + std::size_t{c1} * depth;
                u8 *HWY_RESTRICT o = dst + std::size_t{y} * out_row + std::size_t{x} * depth;
                for (u32 d = 0; d < depth; ++d)
                    o[d] = u8((a0 * (b0 * p[d] + b1 * q[d]) + a1 * (b0 * s[d] + b1 * t[d]) + 8) >> 4);
            }
        }
    }
}

inline std::int32_t sat16(std::int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// Channel d of the vertical blend of two pixels: the blend times 64, in signed 32 bits, saturated.
inline std::int32_t vertical(u32 a, u32 b, std::int32_t wa, std::int32_t wb) {
    return sat16((std::int32_t(a) * 128 * wa + std::int32_t(b) * 128 * wb + 0x8000) >> 16);
}
// The code of two vertical blends and the left pixel's weight u (the right one's max(0x8000 - u, 0)).
inline u8 horizontal(std::int32_t va, std::int32_t vb, u32 u, u32 ub) {
    const u32 hh = u32(va) * u + u32(vb) * ub;
    const u32 code = ((hh >> 5) + 0x8000u) >> 16;
    return u8(code > 0xFFFFu ? 0xFFu : code);
}

// The horizontal blend of whole vectors of channels for weights of at most 0x8000 and vertical blends in
// [0, 16320]: h = va u + vb (0x8000 - u) = (va - vb) u + 2 vb 2^14, one pairwise 16-bit multiply-add (a
// weight of 0x8000, which 16 signed bits cannot hold, is the same sum with the pixels swapped and u = 0),
// and the code ((h >> 5) + 0x8000) >> 16 = (h + 2^20) >> 21. Returns the channels done (whole vectors).
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
constexpr bool kPairs = true;
inline u32 horizontal_pairs(u8 *HWY_RESTRICT o, const std::int16_t *HWY_RESTRICT pa,
                            const std::int16_t *HWY_RESTRICT pb, u32 u, u32 depth) {
    if (u == 0x8000u) {
        const std::int16_t *t = pa;
        pa = pb;
        pb = t;
        u = 0;
    }
    const __m256i weights = _mm256_set1_epi32(static_cast<int>((std::uint32_t{1} << 30) | u));
    const __m256i round = _mm256_set1_epi32(1 << 20);
    u32 d = 0;
    for (; d + 32 <= depth; d += 32) {
        __m256i codes[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + d + 16 * half));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + d + 16 * half));
            const __m256i delta = _mm256_sub_epi16(a, b), twice = _mm256_add_epi16(b, b);
            const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(delta, twice), weights);
            const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(delta, twice), weights);
            codes[half] = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 21),
                                             _mm256_srai_epi32(_mm256_add_epi32(hi, round), 21));
        }
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(codes[0], codes[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + d), bytes);
    }
    return d;
}
#else
constexpr bool kPairs = false;
inline u32 horizontal_pairs(u8 *, const std::int16_t *, const std::int16_t *, u32, u32) {
    return 0;
}
#endif

// Per output row the vertical blends of its input row pair are formed once for the whole row (when it
// fits the row buffer), then every output column blends two of them; a longer row blends per output pixel.
void b_general_flat(u8 *out, u8 * /*scratch*/, const u8 *in, u32 batches, u32 ho, u32 wo, u32 h, u32 w, u32 depth,
                    std::int32_t /*word7*/, std::int32_t first_entry, std::int32_t first_row, const u16 *row_index,
                    const u16 *col_position, const u16 *row_weight, const u16 *col_weight, std::int32_t /*word9*/) {
    if (batches == 0 || ho == 0 || wo == 0 || h == 0 || w == 0 || depth == 0) return;
    const std::size_t in_row = std::size_t{w} * depth, out_row = std::size_t{wo} * depth;
    const std::size_t e0 = std::size_t(first_entry);
    constexpr std::size_t kRow = 16384;
    alignas(64) std::int16_t v[kRow];
    // With every weight the call reads at most 0x8000 the vertical blends lie in [0, 255 64] and the
    // horizontal sums neither wrap nor saturate: the 16-bit pairwise products serve.
    bool pairwise = kPairs;
    for (u32 y = 0; y < ho && pairwise; ++y)
        pairwise = row_weight[e0 + y] <= 0x8000u;
    for (u32 x = 0; x < wo && pairwise; ++x)
        pairwise = col_weight[x] <= 0x8000u;
    for (u32 b = 0; b < batches; ++b) {
        const u8 *src = in + std::size_t{b} * h * in_row;
        u8 *dst = out + std::size_t{b} * ho * out_row;
        for (u32 y = 0; y < ho; ++y) {
            const std::int64_t wr =
                std::int64_t{first_row} + std::int64_t{row_index[e0 + y]} - std::int64_t{row_index[e0]};
            const u32 ra = last_of(wr, h), rb = last_of(wr + 1, h);
            const std::int32_t vw = row_weight[e0 + y], vwa = 0x8000 - vw;
            const u8 *HWY_RESTRICT top = src + ra * in_row;
            const u8 *HWY_RESTRICT bottom = src + rb * in_row;
            u8 *HWY_RESTRICT orow = dst + std::size_t{y} * out_row;
            if (in_row <= kRow) {
                for (std::size_t i = 0; i < in_row; ++i)
                    v[i] = static_cast<std::int16_t>(vertical(top[i], bottom[i], vwa, vw));
                for (u32 x = 0; x < wo; ++x) {
                    const u32 ca = last_of(col_position[x], w), cb = last_of(std::int64_t{ca} + 1, w);
                    const u32 u = col_weight[x], ub = u > 0x8000u ? 0u : 0x8000u - u;
                    const std::int16_t *HWY_RESTRICT pa = v + std::size_t{ca} * depth;
                    const std::int16_t *HWY_RESTRICT pb = v + std::size_t{cb} * depth;
                    u8 *HWY_RESTRICT o = orow + std::size_t{x} * depth;
                    u32 d = 0;
                    if (pairwise) d = horizontal_pairs(o, pa, pb, u, depth);
                    for (; d < depth; ++d)
                        o[d] = horizontal(pa[d], pb[d], u, ub);
                }
                continue;
            }
            for (u32 x = 0; x < wo; ++x) {
                const u32 ca = last_of(col_position[x], w), cb = last_of(std::int64_t{ca} + 1, w);
                const u32 u = col_weight[x], ub = u > 0x8000u ? 0u : 0x8000u - u;
                const u8 *HWY_RESTRICT pa = top + std::size_t{ca} * depth;
                const u8 *HWY_RESTRICT pb = top + std::size_t{cb} * depth;
                const u8 *HWY_RESTRICT qa = bottom + std::size_t{ca} * depth;
                const u8 *HWY_RESTRICT qb = bottom + std::size_t{cb} * depth;
                u8 *HWY_RESTRICT o = orow + std::size_t{x} * depth;
                for (u32 d = 0; d < depth; ++d)
                    o[d] = horizontal(vertical(pa[d], qa[d], vwa, vw), vertical(pb[d], qb[d], vwa, vw), u, ub);
            }
        }
    }
}

} // namespace kxn::resize_flat::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
