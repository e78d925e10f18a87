// The kernel dispatch of the depthwise family's piece: the 8-bit walk's multiply-adds. A sibling of
// dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "dwconv/dwconv_walk.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/dwconv_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

// 32 lanes of codes as 32 bytes in lane order, saturated to 0..255: the two saturating packs leave the four
// 4-byte groups of each half interleaved, and one permute restores the order.
HWY_BEFORE_NAMESPACE();
namespace kxn::dwconv_fast::HWY_NAMESPACE {
#if HWY_TARGET == HWY_AVX2
inline void store_codes_avx2(__m256i a, __m256i b, __m256i c, __m256i d, std::uint8_t *out) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), ordered);
}
#endif
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// The same for sums whose vectors hold channels 4k..4k + 3 and 16 + 4k..16 + 4k + 3: the packs, working within
// 16-byte halves, leave them in order.
inline void store_codes_inlane(__m256i a, __m256i b, __m256i c, __m256i d, std::uint8_t *out) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
}
#endif
} // namespace kxn::dwconv_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#include "dwconv/dwconv-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "dwconv/dwconv_rows_kernels.inc"
#define KXN_KERNEL_BODIES kxn::dwconv_fast
#define KXN_KERNEL_SCOPE kxn::dwconv_walk::
#include "dispatch/kernel_dispatch.inc"
