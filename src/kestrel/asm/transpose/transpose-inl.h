// Per-target bodies of the bulk transpose; included only by the kernel dispatch, once per target. Each
// 128-bit block of a vector holds one row of a V x V square of elements (V = 16 / elem); log2(V) perfect
// shuffles of rows k and k + V/2 at the element's width transpose every block of a vector at once, so a
// 256-bit vector moves two squares side by side.

#if defined(KXN_ASM_TRANSPOSE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_TRANSPOSE_INL_H_
#undef KXN_ASM_TRANSPOSE_INL_H_
#else
#define KXN_ASM_TRANSPOSE_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "transpose/transpose_blocks.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::transpose_detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using u8 = std::uint8_t;
using u64 = std::uint64_t;

#if HWY_TARGET == HWY_SCALAR

inline void transpose_blocks(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch, u64 rows, u64 cols,
                             std::uint32_t elem) {
    kxn::transpose_blocks::transpose_2d_any(out, out_pitch, in, in_pitch, rows, cols, elem);
}

#else

// Bytes, 16 rows x 32 columns: the 16 rows do not fit the registers at once, so the two byte and halfword
// stages run on four rows at a time into a scratch square, and the word and doubleword stages on the four
// scratch rows that make four output rows.
HWY_ATTR inline void bytes_16x32(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch) {
    const hn::CappedTag<std::uint8_t, 32> d8;
    const hn::Repartition<std::uint16_t, decltype(d8)> d16;
    const hn::Repartition<std::uint32_t, decltype(d8)> d32;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    const hn::Half<decltype(d8)> dh;
    using V8 = hn::Vec<decltype(d8)>;
    alignas(32) std::uint8_t scratch[16][32];
    for (unsigned g = 0; g < 4; ++g) {
        V8 r[4];
        for (unsigned k = 0; k < 4; ++k)
            r[k] = hn::LoadU(d8, in + (4 * g + k) * in_pitch);
        const auto a0 = hn::BitCast(d16, hn::InterleaveLower(d8, r[0], r[1]));
        const auto a1 = hn::BitCast(d16, hn::InterleaveUpper(d8, r[0], r[1]));
        const auto a2 = hn::BitCast(d16, hn::InterleaveLower(d8, r[2], r[3]));
        const auto a3 = hn::BitCast(d16, hn::InterleaveUpper(d8, r[2], r[3]));
        hn::Store(hn::BitCast(d8, hn::InterleaveLower(d16, a0, a2)), d8, scratch[4 * g + 0]);
        hn::Store(hn::BitCast(d8, hn::InterleaveUpper(d16, a0, a2)), d8, scratch[4 * g + 1]);
        hn::Store(hn::BitCast(d8, hn::InterleaveLower(d16, a1, a3)), d8, scratch[4 * g + 2]);
        hn::Store(hn::BitCast(d8, hn::InterleaveUpper(d16, a1, a3)), d8, scratch[4 * g + 3]);
    }
    for (unsigned i = 0; i < 4; ++i) {
        const auto b0 = hn::BitCast(d32, hn::Load(d8, scratch[i])), b1 = hn::BitCast(d32, hn::Load(d8, scratch[i + 4]));
        const auto b2 = hn::BitCast(d32, hn::Load(d8, scratch[i + 8]));
        const auto b3 = hn::BitCast(d32, hn::Load(d8, scratch[i + 12]));
        const auto c0 = hn::BitCast(d64, hn::InterleaveLower(d32, b0, b1));
        const auto c1 = hn::BitCast(d64, hn::InterleaveUpper(d32, b0, b1));
        const auto c2 = hn::BitCast(d64, hn::InterleaveLower(d32, b2, b3));
        const auto c3 = hn::BitCast(d64, hn::InterleaveUpper(d32, b2, b3));
        const V8 o[4] = {
            hn::BitCast(d8, hn::InterleaveLower(d64, c0, c2)), hn::BitCast(d8, hn::InterleaveUpper(d64, c0, c2)),
            hn::BitCast(d8, hn::InterleaveLower(d64, c1, c3)), hn::BitCast(d8, hn::InterleaveUpper(d64, c1, c3))};
        for (unsigned k = 0; k < 4; ++k) {
            hn::StoreU(hn::LowerHalf(dh, o[k]), dh, out + (4 * i + k) * out_pitch);
            hn::StoreU(hn::UpperHalf(dh, o[k]), dh, out + (16 + 4 * i + k) * out_pitch);
        }
    }
}

// Squares of T in pairs: V rows of 2V columns per step, in stripes of 128 source bytes so that both sides
// stay in cache; the edges element by element.
template <typename T> HWY_ATTR void squares(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch, u64 rows, u64 cols) {
    constexpr unsigned E = sizeof(T), V = 16 / E, S = 128 / E;
    const hn::CappedTag<T, 32 / E> d;
    const hn::Half<decltype(d)> dh;
    using Vec = hn::Vec<decltype(d)>;
    if (hn::Lanes(d) * E != 32) return kxn::transpose_blocks::transpose_2d<E>(out, out_pitch, in, in_pitch, rows, cols);
    const u64 rb = rows / V * V, cb = cols / (2 * V) * (2 * V);
    for (u64 i0 = 0; i0 < rb; i0 += S)
        for (u64 j0 = 0; j0 < cb; j0 += S)
            for (u64 i = i0; i < i0 + S && i < rb; i += V)
                for (u64 j = j0; j < j0 + S && j < cb; j += 2 * V) {
                    if constexpr (E == 1) {
                        bytes_16x32(out + j * out_pitch + i, out_pitch, in + i * in_pitch + j, in_pitch);
                        continue;
                    }
                    Vec r[V];
                    for (unsigned k = 0; k < V; ++k)
                        r[k] = hn::LoadU(d, reinterpret_cast<const T *>(in + (i + k) * in_pitch + j * E));
                    for (unsigned s = 1; s < V; s *= 2) {
                        Vec t[V];
                        for (unsigned k = 0; k < V / 2; ++k) {
                            t[2 * k] = hn::InterleaveLower(d, r[k], r[k + V / 2]);
                            t[2 * k + 1] = hn::InterleaveUpper(d, r[k], r[k + V / 2]);
                        }
                        for (unsigned k = 0; k < V; ++k)
                            r[k] = t[k];
                    }
                    for (unsigned k = 0; k < V; ++k) {
                        hn::StoreU(hn::LowerHalf(dh, r[k]), dh,
                                   reinterpret_cast<T *>(out + (j + k) * out_pitch + i * E));
                        hn::StoreU(hn::UpperHalf(dh, r[k]), dh,
                                   reinterpret_cast<T *>(out + (j + V + k) * out_pitch + i * E));
                    }
                }
    auto one = [&](u64 i, u64 j) { std::memcpy(out + j * out_pitch + i * E, in + i * in_pitch + j * E, E); };
    for (u64 i = 0; i < rb; ++i)
        for (u64 j = cb; j < cols; ++j)
            one(i, j);
    for (u64 i = rb; i < rows; ++i)
        for (u64 j = 0; j < cols; ++j)
            one(i, j);
}

inline void transpose_blocks(u8 *out, u64 out_pitch, const u8 *in, u64 in_pitch, u64 rows, u64 cols,
                             std::uint32_t elem) {
    switch (elem) {
    case 1:
        return squares<std::uint8_t>(out, out_pitch, in, in_pitch, rows, cols);
    case 2:
        return squares<std::uint16_t>(out, out_pitch, in, in_pitch, rows, cols);
    case 4:
        return squares<std::uint32_t>(out, out_pitch, in, in_pitch, rows, cols);
    case 8:
        return squares<std::uint64_t>(out, out_pitch, in, in_pitch, rows, cols);
    default:
        return kxn::transpose_blocks::transpose_2d_any(out, out_pitch, in, in_pitch, rows, cols, elem);
    }
}

#endif

} // namespace kxn::transpose_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
