// Per-target bodies of the fixed-ratio bilinear kernels; included only by their kernel dispatch, once per
// target. Separable: per output row, the two input rows are blended into one row of sums in lanes twice the
// code width over the input columns an output chunk needs, then every output column of the chunk blends
// two of those sums and rounds once. Plain loops over the 32 channels of a pixel, which the compiler widens
// to the target's vectors; every sum fits its lane, so nothing saturates on the way.

#if defined(KXN_ASM_RESIZE_FIXED_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_FIXED_INL_H_
#undef KXN_ASM_RESIZE_FIXED_INL_H_
#else
#define KXN_ASM_RESIZE_FIXED_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "resize/resize.h"
#include "resize/resize_513_tables.h"
#include "resize/resize_fixed.h"

// Highway's macros enable the current target's instruction set for the functions from here to
// HWY_AFTER_NAMESPACE, and HWY_NAMESPACE expands to a name of that target, so the same bodies
// compiled for several targets do not collide. Includes stay above this line so that their code is
// not built for the target.
HWY_BEFORE_NAMESPACE();
namespace kxn::resize_fixed::HWY_NAMESPACE {

// An axis's two taps for output index o after clamping to [0, n - 1].
struct Tap {
    // The weights are whole numbers with w0 + w1 = 1 << total_shift(kind). That sum also holds
    // when clamping makes i0 and i1 equal, so an edge pixel is repeated at full weight.
    std::uint32_t i0, i1, w0, w1;
};
inline std::uint32_t clamp_index(std::int64_t i, std::uint32_t n) {
    // n must be at least 1, as n - 1 wraps at 0; the kernels that come here return first on an
    // empty input.
    return i < 0 ? 0u : i >= std::int64_t(n) ? n - 1 : std::uint32_t(i);
}
inline Tap tap(resize_fixed_kind kind, std::int64_t origin, std::uint32_t o, std::uint32_t n) {
    std::int64_t a = origin;
    std::uint32_t w0 = 1, w1 = 0;
    switch (kind) {
    case resize_fixed_kind::x2:
        a += o / 2, w0 = 2 - o % 2, w1 = o % 2;
        break;
    case resize_fixed_kind::hpc_x2:
        // Odd outputs lie a quarter past a pixel and even ones a quarter before the next, so the
        // index steps up on odd o. With origin -1, o = 0 takes taps -1 and 0 with weights 1 and 3,
        // and o = 1 takes taps 0 and 1 with weights 3 and 1.
        a += o / 2 + o % 2, w0 = o % 2 ? 3 : 1, w1 = o % 2 ? 1 : 3;
        break;
    case resize_fixed_kind::x4:
        a += o / 4, w0 = 4 - o % 4, w1 = o % 4;
        break;
    case resize_fixed_kind::hpc_x4: {
        // Weights of the first tap in eighths. The index moves on between o % 4 = 1 and 2: with
        // origin -1, outputs 0 .. 3 lie at -3/8, -1/8, 1/8 and 3/8, so the first two use taps -1
        // and 0, the last two taps 0 and 1.
        static constexpr std::uint32_t kW0[4] = {3, 1, 7, 5};
        a += o / 4 + (o % 4 >= 2 ? 1 : 0), w0 = kW0[o % 4], w1 = 8 - kW0[o % 4];
        break;
    }
    case resize_fixed_kind::x8:
        a += o / 8, w0 = 8 - o % 8, w1 = o % 8;
        break;
    case resize_fixed_kind::xhalf:
        // Equal weights on inputs 2o and 2o + 1, so with both axes each output is the mean of a 2
        // x 2 square.
        a += 2 * std::int64_t{o}, w0 = 1, w1 = 1;
        break;
    case resize_fixed_kind::one:
        a = 0;
        break;
    }
    return {clamp_index(a, n), clamp_index(a + 1, n), w0, w1};
}
// Log2 of the weight sum that tap gives for one axis. The two switches must change together, or
// separable would scale its output wrongly.
constexpr unsigned total_shift(resize_fixed_kind kind) {
    switch (kind) {
    case resize_fixed_kind::x2:
    case resize_fixed_kind::xhalf:
        return 1;
    case resize_fixed_kind::hpc_x2:
    case resize_fixed_kind::x4:
        return 2;
    case resize_fixed_kind::hpc_x4:
    case resize_fixed_kind::x8:
        return 3;
    case resize_fixed_kind::one:
        break;
    }
    return 0;
}

// Element addressing of a batch's blocks: 8-bit pixel (r, c) at 256 (r % 8) + 32 (c % 8), lane stride 1;
// 16-bit at 128 (r % 8) + 64 ((c % 4) >> 1) + (c & 1), lane stride 2.
template <typename T> struct Geometry;
template <> struct Geometry<std::uint8_t> {
    static constexpr std::uint32_t kBw = 8, kStride = 1;
    static std::size_t at(std::uint32_t r, std::uint32_t c) { return kxn::crouton_offset(1, r, c, 0); }
};
template <> struct Geometry<std::uint16_t> {
    // Two neighbouring 16-bit columns are interleaved, so the 32 channels of one pixel sit in
    // every second element.
    static constexpr std::uint32_t kBw = 4, kStride = 2;
    static std::size_t at(std::uint32_t r, std::uint32_t c) { return kxn::crouton_offset(2, r, c, 0); }
};
template <typename T> inline T *pixel(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t g) {
    // The block table runs by block row, then block column, then group of 32 channels. For 8-bit
    // codes, pixel (9, 10) of group 1 is in entry row_blocks + depth_blocks + 1. The returned
    // pointer is to channel 0 of the group; callers step by kStride.
    auto *blk = static_cast<T *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / Geometry<T>::kBw} * d.depth_blocks + g]);
    return blk + Geometry<T>::at(r, c);
}

// Output columns per chunk, and the input columns one chunk can need (xhalf: two per output, plus one).
inline constexpr std::uint32_t kChunk = 32, kChunkInputs = 2 * kChunk + 2;

// Rows blended first (the sums of two rows in lanes of Acc), then columns, one rounding of the total.
template <typename T, typename Acc>
void separable(const crouton_desc &out, const crouton_desc &in, resize_fixed_kind kind, std::int32_t row,
               std::int32_t col) {
    using G = Geometry<T>;
    constexpr std::uint32_t S = G::kStride;
    const std::uint32_t ho = out.height, groups = (out.depth + 31) / 32;
    // Later loops run to this count rather than to out.width, so the output blocks must have room
    // for that many columns.
    const std::uint32_t cols = resize_fixed_cols_written(sizeof(T), out.width);
    if (ho == 0 || cols == 0 || in.height == 0 || in.width == 0) return;
    // Both axes are scaled back in one shift, hence twice the shift of one axis. For xhalf that is
    // 2 with half = 2: codes 1, 2, 2, 2 give (7 + 2) >> 2 = 2.
    const unsigned shift = 2 * total_shift(kind);
    const Acc half = shift == 0 ? Acc{0} : Acc(Acc{1} << (shift - 1));
    // Indexed from the chunk's lowest input column, not from 0. The widest case is xhalf, where 32
    // outputs read 64 adjacent columns, so the buffer holds any chunk.
    alignas(64) Acc sums[kChunkInputs][32];
    Tap ct[kChunk];
    for (std::uint32_t r = 0; r < ho; ++r) {
        const Tap rt = tap(kind, row, r, in.height);
        const auto w0 = static_cast<Acc>(rt.w0), w1 = static_cast<Acc>(rt.w1);
        for (std::uint32_t j0 = 0; j0 < cols; j0 += kChunk) {
            const std::uint32_t nj = cols - j0 < kChunk ? cols - j0 : kChunk;
            // Start values that any tap replaces. Taps are already clamped, so lo .. hi stays
            // inside the input and covers both taps of each output column in the chunk.
            std::uint32_t lo = in.width, hi = 0;
            for (std::uint32_t j = 0; j < nj; ++j) {
                ct[j] = tap(kind, col, j0 + j, in.width);
                lo = ct[j].i0 < lo ? ct[j].i0 : lo;
                hi = ct[j].i1 > hi ? ct[j].i1 : hi;
            }
            for (std::uint32_t g = 0; g < groups; ++g) {
                for (std::uint32_t c = lo; c <= hi; ++c) {
                    const T *HWY_RESTRICT a = pixel<T>(in, rt.i0, c, g);
                    const T *HWY_RESTRICT b = pixel<T>(in, rt.i1, c, g);
                    // The row blend is done once per input column and shared by the output columns
                    // that use it; at x8 one sum can serve up to 16 of them.
                    Acc *HWY_RESTRICT s = sums[c - lo];
                    for (unsigned k = 0; k < 32; ++k)
                        s[k] = static_cast<Acc>(w0 * a[S * k] + w1 * b[S * k]);
                }
                for (std::uint32_t j = 0; j < nj; ++j) {
                    // The largest total is at weight sum 8 on both axes: 64 * 255 + 32 = 16352
                    // fits 16 bits, and 64 * 65535 + 32 fits 32 bits. A kind with larger weights
                    // would need this bound checked again.
                    const Acc u0 = static_cast<Acc>(ct[j].w0), u1 = static_cast<Acc>(ct[j].w1);
                    const Acc *HWY_RESTRICT a = sums[ct[j].i0 - lo];
                    const Acc *HWY_RESTRICT b = sums[ct[j].i1 - lo];
                    T *HWY_RESTRICT o = pixel<T>(out, r, j0 + j, g);
                    for (unsigned k = 0; k < 32; ++k)
                        o[S * k] = static_cast<T>(static_cast<Acc>(u0 * a[k] + u1 * b[k] + half) >> shift);
                }
            }
        }
    }
}

// 16-bit x2: columns first, rounded per row, then the two rows, rounded again.
void twice_rounded_x2(const crouton_desc &out, const crouton_desc &in, std::int32_t row) {
    using G = Geometry<std::uint16_t>;
    constexpr std::uint32_t S = G::kStride;
    const std::uint32_t ho = out.height, groups = (out.depth + 31) / 32;
    const std::uint32_t cols = resize_fixed_cols_written(2, out.width);
    if (ho == 0 || cols == 0 || in.height == 0 || in.width == 0) return;
    for (std::uint32_t r = 0; r < ho; ++r) {
        // Input rows are read again for later output rows, after earlier ones have been written,
        // so input and output must not share blocks.
        const Tap rt = tap(resize_fixed_kind::x2, row, r, in.height);
        const std::uint32_t w0 = rt.w0, w1 = rt.w1;
        for (std::uint32_t j = 0; j < cols; ++j) {
            const Tap ct = tap(resize_fixed_kind::x2, 0, j, in.width);
            const std::uint32_t u0 = ct.w0, u1 = ct.w1;
            for (std::uint32_t g = 0; g < groups; ++g) {
                const std::uint16_t *HWY_RESTRICT a = pixel<std::uint16_t>(in, rt.i0, ct.i0, g);
                const std::uint16_t *HWY_RESTRICT b = pixel<std::uint16_t>(in, rt.i0, ct.i1, g);
                const std::uint16_t *HWY_RESTRICT c = pixel<std::uint16_t>(in, rt.i1, ct.i0, g);
                const std::uint16_t *HWY_RESTRICT d = pixel<std::uint16_t>(in, rt.i1, ct.i1, g);
                std::uint16_t *HWY_RESTRICT o = pixel<std::uint16_t>(out, r, j, g);
                for (unsigned k = 0; k < 32; ++k) {
                    // Rounding each row before blending is not the same as rounding once: with all
                    // weights 1, codes 0, 1 above 0, 0 give top = 1, bottom = 0 and output 1,
                    // where a single rounding of the four gives (1 + 2) >> 2 = 0. This kernel
                    // therefore cannot be replaced by separable.
                    const std::uint32_t top = (u0 * a[S * k] + u1 * b[S * k] + 1) >> 1;
                    const std::uint32_t bottom = (u0 * c[S * k] + u1 * d[S * k] + 1) >> 1;
                    o[S * k] = static_cast<std::uint16_t>((w0 * top + w1 * bottom + 1) >> 1);
                }
            }
        }
    }
}

// The input pixel (32 channels of each group) in every written position.
template <typename T> void broadcast(const crouton_desc &out, const crouton_desc &in) {
    using G = Geometry<T>;
    constexpr std::uint32_t S = G::kStride;
    const std::uint32_t ho = out.height, groups = (out.depth + 31) / 32;
    const std::uint32_t cols = resize_fixed_cols_written(sizeof(T), out.width);
    for (std::uint32_t g = 0; g < groups; ++g) {
        // The pixel is gathered into adjacent elements once per group, so the output loops do not
        // go back to the input.
        T px[32];
        const T *src = pixel<T>(in, 0, 0, g);
        for (unsigned k = 0; k < 32; ++k)
            px[k] = src[S * k];
        for (std::uint32_t r = 0; r < ho; ++r)
            for (std::uint32_t j = 0; j < cols; ++j) {
                T *HWY_RESTRICT o = pixel<T>(out, r, j, g);
                for (unsigned k = 0; k < 32; ++k)
                    o[S * k] = px[k];
            }
    }
}

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using K = resize_fixed_kind;

void bilin_b_x2(const crouton_desc *o, const crouton_desc *i, std::int32_t r) {
    separable<u8, u16>(*o, *i, K::x2, r, 0);
}
void bilin_b_hpc_x2(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t c) {
    separable<u8, u16>(*o, *i, K::hpc_x2, r, c);
}
void bilin_b_x4(const crouton_desc *o, const crouton_desc *i, std::int32_t r) {
    separable<u8, u16>(*o, *i, K::x4, r, 0);
}
void bilin_b_hpc_x4(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t c) {
    separable<u8, u16>(*o, *i, K::hpc_x4, r, c);
}
void bilin_b_x8(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t c) {
    // c acts as a flag: any nonzero value starts at input column 4, which is 32 output columns
    // further on at this ratio.
    separable<u8, u16>(*o, *i, K::x8, r, c != 0 ? 4 : 0);
}
// The column origin is ignored; columns start at input column 0.
void bilin_b_xhalf(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t /*c*/) {
    separable<u8, u16>(*o, *i, K::xhalf, r, 0);
}
void bilin_b_1x1(const crouton_desc *o, const crouton_desc *i) {
    broadcast<u8>(*o, *i);
}
void bilin_h_x2(const crouton_desc *o, const crouton_desc *i, std::int32_t r) {
    twice_rounded_x2(*o, *i, r);
}
void bilin_h_hpc_x2(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t c) {
    separable<u16, u32>(*o, *i, K::hpc_x2, r, c);
}
void bilin_h_x4(const crouton_desc *o, const crouton_desc *i, std::int32_t r) {
    separable<u16, u32>(*o, *i, K::x4, r, 0);
}
void bilin_h_x8(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t c) {
    // As in the 8-bit kernel c is only a flag, but here it selects input column 2, half of a
    // 4-column block.
    separable<u16, u32>(*o, *i, K::x8, r, c != 0 ? 2 : 0);
}
void bilin_h_xhalf(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t /*c*/) {
    separable<u16, u32>(*o, *i, K::xhalf, r, 0);
}
void bilin_h_1x1(const crouton_desc *o, const crouton_desc *i) {
    broadcast<u16>(*o, *i);
}

// --- the 513-column maps ---

// Row taps of an output row: the two input rows and the 15-bit weight of the lower's partner.
struct RowTap {
    // w belongs to i1 and i0 gets 32768 - w. Columns use the same type.
    std::uint32_t i0, i1, w;
};
inline RowTap coordinate_row(std::int64_t c, std::uint32_t n) {
    // c has 32 fraction bits, and the arithmetic shift gives its floor, also for negative values.
    const std::int64_t ip = c >> 32;
    if (ip < 0) return {0, 0, 0};
    // The last row has no partner below it, so from there on it is used alone. A one-row input
    // ends here for any c that is not negative, which keeps i + 1 within range below.
    if (ip >= std::int64_t(n) - 1) return {n - 1, n - 1, 0};
    const auto i = static_cast<std::uint32_t>(ip);
    // The top 15 bits of the fraction become the weight: a coordinate of 2.75 gives i = 2 and
    // 0xC0000000 >> 17 = 24576, three quarters of 32768.
    return {i, i + 1, static_cast<std::uint32_t>(c) >> 17};
}
inline RowTap half_pixel_row(std::int64_t full_row, std::int32_t first_in_row, std::uint32_t n) {
    const std::int64_t j = full_row < 0 ? 0 : full_row > 512 ? 512 : full_row;
    const resize513::IndexWeight at = resize513::half_pixel_at(static_cast<std::uint32_t>(j));
    // The looked-up index counts from the top of the full image; subtracting first_in_row makes it
    // relative to the rows held in this input. Taps outside the band then fall on its first or
    // last row.
    const std::int64_t lo = std::int64_t{at.index} - first_in_row;
    return {clamp_index(lo, n), clamp_index(lo + 1, n), at.weight};
}
// Column taps of output column j under one of the three maps.
enum class Map513 : std::uint8_t { plain65, plain128, half_pixel128 };
inline RowTap column_513(Map513 m, std::uint32_t j, std::uint32_t n) {
    // Columns past 512 repeat column 512, as more columns than the map defines may be written.
    const std::uint32_t jj = j < 512 ? j : 512;
    if (m == Map513::half_pixel128) {
        const resize513::IndexWeight at = resize513::half_pixel_at(jj);
        return {clamp_index(at.index, n), clamp_index(std::int64_t{at.index} + 1, n), at.weight};
    }
    const std::int64_t step = m == Map513::plain65 ? resize513::kStep65 : resize513::kStep128;
    const auto &w = m == Map513::plain65 ? resize513::kWeights65 : resize513::kWeights128;
    const std::uint32_t i = resize513::plain_index(step, jj);
    // The weight is in the upper half of the table entry. Column 512 takes weight 0 without
    // reading the table and so copies its first tap.
    return {clamp_index(i, n), clamp_index(std::int64_t{i} + 1, n), jj < 512 ? w[jj] >> 16 : 0};
}

inline constexpr std::uint32_t kMaxMapInputs = 129;

// Rows blended into 15-bit-weighted sums over the input columns the map reads, then each output column's
// pair blended as the code width's rule has it.
template <typename T, class RowOf>
void map_513(const crouton_desc &out, const crouton_desc &in, Map513 m, RowOf row_of) {
    constexpr std::uint32_t S = Geometry<T>::kStride;
    const std::uint32_t ho = out.height, groups = (out.depth + 31) / 32;
    const std::uint32_t cols = resize_fixed_cols_written(sizeof(T), out.width);
    if (ho == 0 || cols == 0 || in.height == 0 || in.width == 0) return;
    // Upper limit on the input columns blended per row, never above kMaxMapInputs. column_513 is
    // given ncols as its size, so its indices stay within the filled part of sums even for a
    // narrower input.
    const std::uint32_t reach = m == Map513::plain65 ? 66 : 129;
    const std::uint32_t ncols = in.width < reach ? in.width : reach;
    alignas(64) std::uint32_t sums[kMaxMapInputs][32];
    for (std::uint32_t r = 0; r < ho; ++r) {
        const RowTap rt = row_of(r);
        // The two weights add up to 32768, so a sum is at most 32768 * 65535, which is below 2^31
        // and fits the 32-bit lane.
        const std::uint32_t w1 = rt.w, w0 = 32768 - rt.w;
        for (std::uint32_t g = 0; g < groups; ++g) {
            for (std::uint32_t c = 0; c < ncols; ++c) {
                const T *HWY_RESTRICT a = pixel<T>(in, rt.i0, c, g);
                const T *HWY_RESTRICT b = pixel<T>(in, rt.i1, c, g);
                std::uint32_t *HWY_RESTRICT s = sums[c];
                for (unsigned k = 0; k < 32; ++k)
                    s[k] = w0 * a[S * k] + w1 * b[S * k];
            }
            for (std::uint32_t j = 0; j < cols; ++j) {
                const RowTap ct = column_513(m, j, ncols);
                const std::uint32_t *HWY_RESTRICT a = sums[ct.i0];
                const std::uint32_t *HWY_RESTRICT b = sums[ct.i1];
                T *HWY_RESTRICT o = pixel<T>(out, r, j, g);
                if constexpr (sizeof(T) == 1) {
                    const std::uint64_t u1 = ct.w, u0 = 32768 - ct.w;
                    for (unsigned k = 0; k < 32; ++k) {
                        // Two steps of 15 bits: the column blend is truncated and only the last
                        // step rounds. The products need 64 bits, since 32768 * (32768 * 255) is
                        // about 2^38.
                        const std::uint64_t h = (u0 * a[k] + u1 * b[k]) >> 15;
                        o[k] = static_cast<T>((h + 16384) >> 15);
                    }
                } else {
                    // |b - a| < 2^31 and w < 2^15, so the product fits 64 bits and t fits 32.
                    const std::int64_t h2 = 2 * std::int64_t{ct.w};
                    for (unsigned k = 0; k < 32; ++k) {
                        const std::int64_t va = a[k];
                        const std::int64_t t = ((std::int64_t{b[k]} - va) * h2 + 0x8000) >> 16;
                        // The 15 fraction bits go in two rounded steps, 1 and then 14, which can
                        // differ from one: va + t = 16383 gives 8192, then (8192 + 8192) >> 14 =
                        // 1, where (16383 + 16384) >> 15 is 0.
                        const std::int64_t code = (((va + t + 1) >> 1) + 0x2000) >> 14;
                        o[S * k] = static_cast<T>(code > 65535 ? 65535 : code < 0 ? 0 : code);
                    }
                }
            }
        }
    }
}

// The high word is shifted as unsigned and the sign returns with the final cast: lo = 0x80000000
// with hi = -1 is minus one half in 32.32 form.
inline std::int64_t pair64(std::uint32_t lo, std::int32_t hi) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 | lo);
}

void bilin_b_65to513(const crouton_desc *o, const crouton_desc *i, std::uint32_t start_lo, std::int32_t start_hi,
                     std::uint32_t step_lo, std::int32_t step_hi) {
    // Start and step place the rows only; the columns follow the fixed 513 map from input column
    // 0. The callable runs once per output row.
    const std::int64_t c0 = pair64(start_lo, start_hi), step = pair64(step_lo, step_hi);
    map_513<u8>(*o, *i, Map513::plain65,
                [&](std::uint32_t r) { return coordinate_row(resize_coord_at(c0, r, step), i->height); });
}
void bilin_h_128to513(const crouton_desc *o, const crouton_desc *i, std::uint32_t start_lo, std::int32_t start_hi,
                      std::uint32_t step_lo, std::int32_t step_hi) {
    const std::int64_t c0 = pair64(start_lo, start_hi), step = pair64(step_lo, step_hi);
    map_513<u16>(*o, *i, Map513::plain128,
                 [&](std::uint32_t r) { return coordinate_row(resize_coord_at(c0, r, step), i->height); });
}
void bilin_h_128to513_hpc(const crouton_desc *o, const crouton_desc *i, std::uint32_t, std::int32_t,
                          std::int32_t first_in_row, std::int32_t first_out_row) {
    // Rows are looked up by their place in the full output, so a band starting at first_out_row =
    // 100 asks for row 100 at r = 0. Widening first keeps the addition from overflowing.
    map_513<u16>(*o, *i, Map513::half_pixel128, [&](std::uint32_t r) {
        return half_pixel_row(std::int64_t{first_out_row} + r, first_in_row, i->height);
    });
}

// --- antialiased downscaling ---

// Output rows, each channel group: per output column the T x T window, row sums first.
template <std::uint32_t kS>
void antialiased(const crouton_desc &out, const crouton_desc &in, const u8 *hw, const u8 *ww, std::int32_t row,
                 std::int32_t col) {
    constexpr std::uint32_t T = 2 * kS;
    const std::uint32_t ho = out.height, groups = (out.depth + 31) / 32;
    const std::uint32_t cols = resize_fixed_cols_written(1, out.width);
    if (ho == 0 || cols == 0 || in.height == 0 || in.width == 0) return;
    for (std::uint32_t r = 0; r < ho; ++r) {
        std::uint32_t rows[T];
        // The window of 2 kS rows starts kS - 1 before input row + kS r. For kS = 2, row = 0 and r
        // = 0 it covers rows -1 .. 2, which clamp to 0, 0, 1, 2.
        const std::int64_t r0 = std::int64_t{row} + std::int64_t{kS} * r - (kS - 1);
        for (std::uint32_t t = 0; t < T; ++t)
            rows[t] = clamp_index(r0 + t, in.height);
        const u8 *wr = hw + std::size_t{T} * r;
        for (std::uint32_t j = 0; j < cols; ++j) {
            std::uint32_t cs[T];
            const std::int64_t c0 = std::int64_t{col} + std::int64_t{kS} * j - (kS - 1);
            for (std::uint32_t t = 0; t < T; ++t)
                cs[t] = clamp_index(c0 + t, in.width);
            // Each output column has its own run of T weights, so ww must hold T * cols bytes,
            // with cols the written count; hw likewise holds T bytes per output row.
            const u8 *wc = ww + std::size_t{T} * j;
            for (std::uint32_t g = 0; g < groups; ++g) {
                // 32 bits are enough for any weights: with 16 taps per axis, all weights and codes
                // 255, the total is 4080 * 4080 * 255 = 4244832000, below 2^32.
                alignas(64) u32 acc[32] = {};
                for (std::uint32_t t = 0; t < T; ++t) {
                    alignas(64) u32 h[32] = {};
                    for (std::uint32_t u = 0; u < T; ++u) {
                        const u8 *HWY_RESTRICT p = pixel<u8>(in, rows[t], cs[u], g);
                        const u32 w = wc[u];
                        for (unsigned k = 0; k < 32; ++k)
                            h[k] += w * p[k];
                    }
                    const u32 w = wr[t];
                    for (unsigned k = 0; k < 32; ++k)
                        acc[k] += w * h[k];
                }
                u8 *HWY_RESTRICT o = pixel<u8>(out, r, j, g);
                for (unsigned k = 0; k < 32; ++k) {
                    // Drops 16 bits without rounding. Weights adding up to 256 on each axis return
                    // a flat area unchanged, while larger sums can pass 255 and are capped on the
                    // next line.
                    const u32 v = (acc[k] >> 8) >> 8;
                    o[k] = static_cast<u8>(v > 255 ? 255 : v);
                }
            }
        }
    }
}

void aa_b_xhalf(const crouton_desc *o, const crouton_desc *i, const u8 *hw, const u8 *ww, std::int32_t, std::int32_t) {
    // Both origins are ignored here, so the windows are placed from input row 0 and column 0.
    antialiased<2>(*o, *i, hw, ww, 0, 0);
}
void aa_b_xqtr(const crouton_desc *o, const crouton_desc *i, const u8 *hw, const u8 *ww, std::int32_t r,
               std::int32_t c) {
    antialiased<4>(*o, *i, hw, ww, r, c);
}
void aa_b_xeighth(const crouton_desc *o, const crouton_desc *i, const u8 *hw, const u8 *ww, std::int32_t r,
                  std::int32_t c) {
    antialiased<8>(*o, *i, hw, ww, r, c);
}

} // namespace kxn::resize_fixed::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
