// Per-target body of the 16-bit crouton-to-flat conversion; included only by the kernel dispatch, once per
// target. Each column pair of a block row is one de-interleave (even lanes to the first column, odd lanes
// to the second), which the compiler does not find by itself.

#if defined(KXN_ASM_CROUTON_FLAT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CROUTON_FLAT_INL_H_
#undef KXN_ASM_CROUTON_FLAT_INL_H_
#else
#define KXN_ASM_CROUTON_FLAT_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crouton_flat/crouton_flat.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton_flat::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void from_crouton_h(void *dst, const CroutonDesc &desc, std::size_t row_pitch) {
    const hn::ScalableTag<std::uint16_t> du;
    const std::size_t N = hn::Lanes(du);
    const std::size_t W = desc.width, H = desc.height, D = desc.depth;
    auto *out = static_cast<std::uint16_t *>(dst);
    // One block column of one block row at a time, so that its blocks stay in cache while their rows are
    // taken.
    for (std::size_t h0 = 0, hb = 0; h0 < H; h0 += 8, ++hb) {
        void *const *brow = desc.blocks + hb * desc.row_blocks;
        const std::size_t rows = std::min<std::size_t>(8, H - h0);
        for (std::size_t w0 = 0, wb = 0; w0 < W; w0 += 4, ++wb) {
            void *const *blocks = brow + wb * desc.depth_blocks;
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint16_t *orow = out + (h0 + r) * row_pitch + w0 * D;
                const std::size_t cols = std::min<std::size_t>(4, W - w0);
                for (std::size_t d0 = 0, db = 0; d0 < D; d0 += 32, ++db) {
                    const auto *src = static_cast<const std::uint16_t *>(blocks[db]) + r * 128;
                    const std::size_t ch = std::min<std::size_t>(32, D - d0);
                    if (cols == 4 && ch == 32 && N <= 32) {
                        // A whole block row: both pairs loaded before any store.
                        std::uint16_t *o0 = orow + d0;
                        for (std::size_t i = 0; i < 32; i += N) {
                            hn::Vec<decltype(du)> e0, e1, f0, f1;
                            hn::LoadInterleaved2(du, src + 2 * i, e0, e1);
                            hn::LoadInterleaved2(du, src + 64 + 2 * i, f0, f1);
                            hn::StoreU(e0, du, o0 + i);
                            hn::StoreU(e1, du, o0 + D + i);
                            hn::StoreU(f0, du, o0 + 2 * D + i);
                            hn::StoreU(f1, du, o0 + 3 * D + i);
                        }
                        continue;
                    }
                    for (std::size_t c0 = 0; c0 < cols; c0 += 2) {
                        const std::uint16_t *s = src + 32 * c0;
                        std::uint16_t *o0 = orow + c0 * D + d0;
                        if (c0 + 1 < cols && ch == 32 && N <= 32) {
                            for (std::size_t i = 0; i < 32; i += N) {
                                hn::Vec<decltype(du)> even, odd;
                                hn::LoadInterleaved2(du, s + 2 * i, even, odd);
                                hn::StoreU(even, du, o0 + i);
                                hn::StoreU(odd, du, o0 + D + i);
                            }
                        } else {
                            // The last, partial pair or depth block: lane by lane.
                            const bool second = c0 + 1 < cols;
                            for (std::size_t k = 0; k < ch; ++k) {
                                o0[k] = s[2 * k];
                                if (second) o0[D + k] = s[2 * k + 1];
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace kxn::crouton_flat::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
