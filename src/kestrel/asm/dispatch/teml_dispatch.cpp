// The kernel dispatch of the integer convolution family's fast forms: the convolution core's tap piece and
// the vector row matmul. A sibling of dispatch.cpp, compiled once per target of dispatch.h's set; the one
// file of the family where intrinsics appear (in the bodies it includes).

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "teml/teml.h"
#include "teml/teml_16b.h"
#include "teml/teml_core.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/teml_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <cstring>

#include "hwy/highway.h"

// The byte multiply of the convolution core, for calls whose weights are proven within +-64: the
// saturating u8 x s8 pair sums in 16 bits are then exact (2 * 255 * 64 = 32640), and a multiply-add by
// ones takes the pairs of pairs into 32 bits.
HWY_BEFORE_NAMESPACE();
namespace kxn::teml_fast::HWY_NAMESPACE {
#if HWY_TARGET == HWY_AVX2
inline int group_of(const std::uint8_t *p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}
template <int P>
HWY_INLINE void pixels_bytes(std::uint32_t *acc, const std::uint8_t *const *cells, const std::int8_t *w,
                             std::uint32_t quads) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum[P][4];
    for (int p = 0; p < P; ++p)
        for (int c = 0; c < 4; ++c)
            sum[p][c] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc + p * 32 + c * 8));
    for (std::uint32_t q = 0; q < quads; ++q, w += 128) {
        __m256i a[P];
        for (int p = 0; p < P; ++p)
            a[p] = _mm256_set1_epi32(group_of(cells[p] + 4 * q));
        for (int c = 0; c < 4; ++c) {
            const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + c * 32));
            for (int p = 0; p < P; ++p)
                sum[p][c] = _mm256_add_epi32(sum[p][c], _mm256_madd_epi16(_mm256_maddubs_epi16(a[p], row), ones));
        }
    }
    for (int p = 0; p < P; ++p)
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(acc + p * 32 + c * 8), sum[p][c]);
}
#endif
} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#include "teml/teml-inl.h"
#include "teml/teml_16b-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "teml/teml_core_kernels.inc"
#define KXN_KERNEL_BODIES kxn::teml_fast
#define KXN_KERNEL_SCOPE kxn::teml_core::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "teml/teml_16b_kernels.inc"
#define KXN_KERNEL_BODIES kxn::teml_fast
#define KXN_KERNEL_SCOPE kxn::teml16::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "teml/teml_vector_kernels.inc"
#define KXN_KERNEL_BODIES kxn::teml_fast
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
