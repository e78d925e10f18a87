// Per-target body of the rearrangements' block stream; included only by its dispatch, once per target.

#if defined(KXN_ASM_S2D_BLOCK_STREAM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_S2D_BLOCK_STREAM_INL_H_
#undef KXN_ASM_S2D_BLOCK_STREAM_INL_H_
#else
#define KXN_ASM_S2D_BLOCK_STREAM_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "s2d/block_stream.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::s2d::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most a cache line per store.
inline void stream_block(std::uint8_t *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src) {
    const hn::CappedTag<std::uint8_t, 64> d;
    for (std::size_t i = 0; i < kBlockBytes; i += hn::Lanes(d))
        hn::Stream(hn::Load(d, src + i), d, dst + i);
}

} // namespace kxn::s2d::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
