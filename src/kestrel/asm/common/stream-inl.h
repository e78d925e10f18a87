// Per-target body of the copy past the writer's cache. Included only by the kernel dispatch, once per target.

#if defined(KXN_ASM_COMMON_STREAM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_COMMON_STREAM_INL_H_
#undef KXN_ASM_COMMON_STREAM_INL_H_
#else
#define KXN_ASM_COMMON_STREAM_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::stream::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// n bytes from src to dst (apart) with non-temporal stores where the destination is aligned to a vector: the
// copy's lines go to memory rather than into this core's cache, where other cores that read them next would
// have to fetch them from, and where lines those cores hold need no transfer before the write. The caller
// orders the streamed stores (hwy::FlushStream) before it publishes the copy.
void stream_copy(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
#if HWY_TARGET == HWY_SCALAR
    std::memcpy(dst, src, n);
#else
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(dst) % N;
    std::size_t i = misalign == 0 ? 0 : N - misalign;
    if (i > n) i = n;
    std::memcpy(dst, src, i);
    for (; i + N <= n; i += N)
        hn::Stream(hn::LoadU(d, src + i), d, dst + i);
    std::memcpy(dst + i, src + i, n - i);
#endif
}

} // namespace kxn::stream::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
