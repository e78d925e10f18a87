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
    for (std::size_t h = 0; h < H; ++h) {
        void *const *brow = desc.blocks + (h / 8) * desc.row_blocks;
        const std::size_t r = (h % 8) * 128;
        std::uint16_t *orow = out + h * row_pitch;
        for (std::size_t w0 = 0, wb = 0; w0 < W; w0 += 4, ++wb) {
            for (std::size_t d0 = 0, db = 0; d0 < D; d0 += 32, ++db) {
                const auto *src = static_cast<const std::uint16_t *>(brow[wb * desc.depth_blocks + db]) + r;
                const std::size_t ch = std::min<std::size_t>(32, D - d0);
                for (std::size_t p = 0; p < 2; ++p) {
                    const std::size_t c0 = w0 + 2 * p;
                    if (c0 >= W) break;
                    const std::uint16_t *s = src + 64 * p;
                    std::uint16_t *o0 = orow + c0 * D + d0;
                    if (c0 + 1 < W && ch == 32 && N <= 32) {
                        std::uint16_t *o1 = o0 + D;
                        for (std::size_t i = 0; i < 32; i += N) {
                            hn::Vec<decltype(du)> even, odd;
                            hn::LoadInterleaved2(du, s + 2 * i, even, odd);
                            hn::StoreU(even, du, o0 + i);
                            hn::StoreU(odd, du, o1 + i);
                        }
                    } else {
                        // The last, partial pair or depth block: lane by lane.
                        const bool second = c0 + 1 < W;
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

} // namespace kxn::crouton_flat::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
