// Per-target bodies of the layout movers (relayout_kernels.inc states what they compute). Included only by the
// kernel dispatch, once per target.
//
// - The pixel broadcast stores one vector of the pixel's 32 bytes, repeated, over each whole block.
// - The depth tiling triples halfwords in registers: a 16-byte group of 8 inputs gives its 24 outputs by three
//   byte lookups, each output 16-byte block reading one input group. The 32-byte form takes the two groups of 16
//   inputs as one plain load and two broadcasts of a group, so that each output block finds its group in its
//   own half. The last n mod 8 elements are element steps: a whole-vector load or store there would reach
//   past either buffer.
// - The rearrangement moves a whole 32-channel run per position: 32 bytes, or the column's half of a 16-bit
//   pair run's 32 words, the pair's other column kept.

#if defined(KXN_ASM_RELAYOUT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RELAYOUT_INL_H_
#undef KXN_ASM_RELAYOUT_INL_H_
#else
#define KXN_ASM_RELAYOUT_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "common/crouton_runs-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::relayout::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void broadcast_pixel_crouton_b(std::uint8_t *const *out_blocks, const std::uint8_t *const *in_blocks,
                                      std::uint32_t dblocks) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    // A vector wider than the pixel's 32 bytes holds copies of them, put together in a buffer; a narrower one
    // is one of the pixel's pieces, in turn.
    alignas(64) std::uint8_t pattern[64];
    for (std::uint32_t k = 0; k < dblocks; ++k) {
        std::uint8_t *out = out_blocks[k];
        if (HWY_TARGET == HWY_SCALAR) {
            // One lane is one byte: whole copies of the pixel instead, which the compiler widens.
            for (std::size_t s = 0; s < 2048; s += 32)
                std::memcpy(out + s, in_blocks[k], 32);
        } else if (N > 32) {
            for (std::size_t c = 0; c < N && c < sizeof pattern; c += 32)
                std::memcpy(pattern + c, in_blocks[k], 32);
            const auto v = hn::Load(d, pattern);
            for (std::size_t s = 0; s < 2048; s += N)
                hn::StoreU(v, d, out + s);
        } else {
            for (std::size_t p = 0; p < 32; p += N) {
                const auto v = hn::LoadU(d, in_blocks[k] + p);
                for (std::size_t s = p; s < 2048; s += 32)
                    hn::StoreU(v, d, out + s);
            }
        }
    }
}

namespace detail {

// Byte indices of output block p (of the three a group of 8 inputs gives): halfword lane l takes input
// (8 p + l) / 3.
alignas(16) constexpr std::uint8_t kTriple[3][16] = {{0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5},
                                                     {4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11},
                                                     {10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15}};

} // namespace detail

inline void tile_depth_thrice_u16(std::uint16_t *out, const std::uint16_t *in, std::uint64_t n) {
    std::uint64_t i = 0;
#if HWY_TARGET != HWY_SCALAR
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    {
        const hn::FixedTag<std::uint8_t, 32> d;
        // Output vector k's halves are output blocks 2 k and 2 k + 1: patterns (0, 1), (2, 0), (1, 2), reading
        // groups (0, 0), (0, 1), (1, 1).
        alignas(32) std::uint8_t table[3][32];
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned h = 0; h < 2; ++h)
                std::memcpy(table[k] + 16 * h, detail::kTriple[(2 * k + h) % 3], 16);
        const auto t0 = hn::Load(d, table[0]), t1 = hn::Load(d, table[1]), t2 = hn::Load(d, table[2]);
        for (; i + 16 <= n; i += 16) {
            const auto *src = reinterpret_cast<const std::uint8_t *>(in + i);
            auto *dst = reinterpret_cast<std::uint8_t *>(out + 3 * i);
            hn::StoreU(hn::TableLookupBytes(hn::LoadDup128(d, src), t0), d, dst);
            hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src), t1), d, dst + 32);
            hn::StoreU(hn::TableLookupBytes(hn::LoadDup128(d, src + 16), t2), d, dst + 64);
        }
    }
#endif
    {
        const hn::FixedTag<std::uint8_t, 16> d;
        const auto t0 = hn::Load(d, detail::kTriple[0]), t1 = hn::Load(d, detail::kTriple[1]),
                   t2 = hn::Load(d, detail::kTriple[2]);
        for (; i + 8 <= n; i += 8) {
            const auto v = hn::LoadU(d, reinterpret_cast<const std::uint8_t *>(in + i));
            auto *dst = reinterpret_cast<std::uint8_t *>(out + 3 * i);
            hn::StoreU(hn::TableLookupBytes(v, t0), d, dst);
            hn::StoreU(hn::TableLookupBytes(v, t1), d, dst + 16);
            hn::StoreU(hn::TableLookupBytes(v, t2), d, dst + 32);
        }
    }
#endif
    for (; i < n; ++i)
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
}

namespace detail {

// Calls f(output row, output column, input row, input column) for every run position of the case.
template <unsigned BW, typename F>
HWY_INLINE void rearrange_positions(const crouton_desc &o, const crouton_desc &i, std::uint32_t kase,
                                    std::uint32_t in_row, F &&f) {
    constexpr unsigned G = 8 * BW;
    switch (kase) {
    case 1:
        for (unsigned h = 0; h < i.height; ++h)
            f(h / BW, h % BW, h, 0u);
        break;
    case 2:
        for (unsigned h = 0; h < o.height; ++h)
            f(h, 0u, h / BW, h % BW);
        break;
    case 3:
        for (unsigned w = 0; w < i.width; ++w)
            f((w / BW) % 8, (w / G) * BW + w % BW, in_row, w);
        break;
    case 4:
        for (unsigned w = 0; w < o.width; ++w)
            f(0u, w, (w / BW) % 8, (w / G) * BW + w % BW);
        break;
    default:
        break;
    }
}

// The descriptors by value: the stores through byte pointers would otherwise reload them run by run.
template <unsigned ES>
HWY_INLINE void rearrange(const crouton_desc o, const crouton_desc i, std::uint32_t kase, std::uint32_t in_row) {
    namespace cr = kxn::crouton_runs::HWY_NAMESPACE;
    const unsigned depth = kase == 1 || kase == 3 ? i.depth : o.depth;
    for (unsigned db = 0; db < (depth + 31) / 32; ++db)
        rearrange_positions<crouton_pos::kBW<ES>>(
            o, i, kase, in_row, [&](unsigned oh, unsigned ow, unsigned ih, unsigned iw) {
                if constexpr (ES == 1)
                    cr::byte_run(crouton_pos::run_at<1>(o, 0, oh, ow, db), crouton_pos::run_at<1>(i, 0, ih, iw, db));
                else
                    cr::column_into(cr::pair_at(o, 0, oh, ow, db), ow % 2, cr::column_at(i, 0, ih, iw, db));
            });
}

} // namespace detail

inline void rearrange_crouton_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase,
                                std::uint32_t in_row) {
    detail::rearrange<1>(*out, *in, kase, in_row);
}
inline void rearrange_crouton_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase,
                                std::uint32_t in_row) {
    detail::rearrange<2>(*out, *in, kase, in_row);
}

} // namespace kxn::relayout::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
