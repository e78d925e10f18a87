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

#include "hwy/highway.h"
#include "resize/resize_fixed.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_fixed::HWY_NAMESPACE {

// An axis's two taps for output index o after clamping to [0, n - 1].
struct Tap {
    std::uint32_t i0, i1, w0, w1;
};
inline std::uint32_t clamp_index(std::int64_t i, std::uint32_t n) {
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
        a += o / 2 + o % 2, w0 = o % 2 ? 3 : 1, w1 = o % 2 ? 1 : 3;
        break;
    case resize_fixed_kind::x4:
        a += o / 4, w0 = 4 - o % 4, w1 = o % 4;
        break;
    case resize_fixed_kind::hpc_x4: {
        static constexpr std::uint32_t kW0[4] = {3, 1, 7, 5};
        a += o / 4 + (o % 4 >= 2 ? 1 : 0), w0 = kW0[o % 4], w1 = 8 - kW0[o % 4];
        break;
    }
    case resize_fixed_kind::x8:
        a += o / 8, w0 = 8 - o % 8, w1 = o % 8;
        break;
    case resize_fixed_kind::xhalf:
        a += 2 * std::int64_t{o}, w0 = 1, w1 = 1;
        break;
    case resize_fixed_kind::one:
        a = 0;
        break;
    }
    return {clamp_index(a, n), clamp_index(a + 1, n), w0, w1};
}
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
    static std::size_t at(std::uint32_t r, std::uint32_t c) { return 256 * (r % 8) + 32 * (c % 8); }
};
template <> struct Geometry<std::uint16_t> {
    static constexpr std::uint32_t kBw = 4, kStride = 2;
    static std::size_t at(std::uint32_t r, std::uint32_t c) { return 128 * (r % 8) + 64 * ((c % 4) >> 1) + (c & 1); }
};
template <typename T> inline T *pixel(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t g) {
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
    const std::uint32_t cols = resize_fixed_cols_written(sizeof(T), out.width);
    if (ho == 0 || cols == 0 || in.height == 0 || in.width == 0) return;
    const unsigned shift = 2 * total_shift(kind);
    const Acc half = shift == 0 ? Acc{0} : Acc(Acc{1} << (shift - 1));
    alignas(64) Acc sums[kChunkInputs][32];
    Tap ct[kChunk];
    for (std::uint32_t r = 0; r < ho; ++r) {
        const Tap rt = tap(kind, row, r, in.height);
        const auto w0 = static_cast<Acc>(rt.w0), w1 = static_cast<Acc>(rt.w1);
        for (std::uint32_t j0 = 0; j0 < cols; j0 += kChunk) {
            const std::uint32_t nj = cols - j0 < kChunk ? cols - j0 : kChunk;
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
                    Acc *HWY_RESTRICT s = sums[c - lo];
                    for (unsigned k = 0; k < 32; ++k)
                        s[k] = static_cast<Acc>(w0 * a[S * k] + w1 * b[S * k]);
                }
                for (std::uint32_t j = 0; j < nj; ++j) {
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
    separable<u8, u16>(*o, *i, K::x8, r, c != 0 ? 4 : 0);
}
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
    separable<u16, u32>(*o, *i, K::x8, r, c != 0 ? 2 : 0);
}
void bilin_h_xhalf(const crouton_desc *o, const crouton_desc *i, std::int32_t r, std::int32_t /*c*/) {
    separable<u16, u32>(*o, *i, K::xhalf, r, 0);
}
void bilin_h_1x1(const crouton_desc *o, const crouton_desc *i) {
    broadcast<u16>(*o, *i);
}

} // namespace kxn::resize_fixed::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
