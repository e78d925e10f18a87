// Per-target body of the quantized matrix product's unsigned row kernel; included only by the kernel
// dispatch, once per target. The x86 wide targets take the 16-bit pair products of row_pairs-inl.h; the
// others the plain loops.
#if defined(KXN_ASM_MATMUL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_MATMUL_INL_H_
#undef KXN_ASM_MATMUL_INL_H_
#else
#define KXN_ASM_MATMUL_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "matmul/matmul.h"
#include "matmul/row_pairs-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::matmul::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    const kxn::U8RowPrep prep(a, k, w_offset, c0);
    for (std::uint32_t blk = 0; blk < nb; ++blk, out += 32, ws += 32)
        kxn::row_pairs::HWY_NAMESPACE::block(out, ws, prep.start, a, prep.full, k % 4 != 0 ? prep.last : nullptr,
                                             w + std::size_t{blk} * prep.groups * 128);
#else
    kxn::matmul_loops::matmul_qu8xqu8_32_row(out, a, w, ws, nb, k, w_offset, c0);
#endif
}

} // namespace kxn::matmul::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
