// Per-target bodies of the concatenation kernels with vector bodies (concat_kernels.inc states what they
// write). Included only by the kernel dispatch, once per target.
//
// A run moves as an exact byte count (common/exact_bytes-inl.h): no byte outside a run is read or written, so
// shares of the pixels may run on several threads at once. The sources' pointers and widths are
// held in locals of a loop built for their count: the byte stores could otherwise alias them, and the compiler
// would reload both for every run. The scalar target copies each run with the C library.

#if defined(KXN_ASM_CONCAT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CONCAT_INL_H_
#undef KXN_ASM_CONCAT_INL_H_
#else
#define KXN_ASM_CONCAT_INL_H_
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/exact_bytes-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::concat_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
HWY_INLINE void copy_run(std::uint8_t *HWY_RESTRICT d, const std::uint8_t *HWY_RESTRICT s, std::size_t w) {
    std::memcpy(d, s, w);
}
#else
HWY_INLINE void copy_run(std::uint8_t *HWY_RESTRICT d, const std::uint8_t *HWY_RESTRICT s, std::size_t w) {
    kxn::exact_bytes::HWY_NAMESPACE::move_bytes<false>(d, s, w);
}
#endif

// The pixels' runs of M inputs (M fixed, so that the sources and widths stay in registers and each pixel's
// runs are one straight sequence of copies).
template <std::uint32_t M>
void group_runs(std::uint8_t *HWY_RESTRICT out, std::size_t dst_stride, const std::uint8_t *const *src_in,
                const std::size_t *w_in, std::size_t count) {
    const std::uint8_t *src[M];
    std::size_t w[M], place[M];
    std::size_t at = 0;
    for (std::uint32_t j = 0; j < M; ++j) {
        src[j] = src_in[j];
        w[j] = w_in[j];
        place[j] = at;
        at += w[j];
    }
    for (std::size_t p = 0; p < count; ++p, out += dst_stride) {
#pragma GCC unroll 8
        for (std::uint32_t j = 0; j < M; ++j) {
            copy_run(out + place[j], src[j], w[j]);
            src[j] += w[j];
        }
    }
}

using GroupRuns = void (*)(std::uint8_t *, std::size_t, const std::uint8_t *const *, const std::size_t *, std::size_t);
template <std::uint32_t... M>
constexpr std::array<GroupRuns, sizeof...(M)> group_runs_of(std::integer_sequence<std::uint32_t, M...>) {
    return {&group_runs<M + 1>...};
}
// The loops for groups of 1 to 8 inputs.
constexpr auto kGroupRuns = group_runs_of(std::make_integer_sequence<std::uint32_t, 8>());

void depth_runs(std::uint8_t *HWY_RESTRICT dst, std::size_t dst_stride, const std::uint8_t *const *srcs,
                const std::size_t *widths, std::uint32_t n, std::size_t first, std::size_t count) {
    // Inputs in groups of up to eight: each group walks the pixels once, at its runs' place in them.
    constexpr std::uint32_t kGroup = kGroupRuns.size();
    std::size_t at = 0;
    for (std::uint32_t g = 0; g < n; g += kGroup) {
        const std::uint32_t m = std::min(kGroup, n - g);
        const std::uint8_t *src[kGroup];
        std::size_t w[kGroup];
        for (std::uint32_t j = 0; j < m; ++j) {
            w[j] = widths[g + j];
            src[j] = srcs[g + j] + first * w[j];
        }
        std::uint8_t *out = dst + first * dst_stride + at;
        kGroupRuns[m - 1](out, dst_stride, src, w, count);
        for (std::uint32_t j = 0; j < m; ++j)
            at += w[j];
    }
}

} // namespace kxn::concat_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
