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
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0, std::uint32_t m,
                           std::size_t a_stride, std::size_t out_stride) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    namespace rp = kxn::row_pairs::HWY_NAMESPACE;
    const std::size_t groups = (std::size_t{k} + 3) / 4;
    rp::passes(m, [&](auto pass, std::uint32_t r0) {
        constexpr unsigned R = decltype(pass)::value;
        kxn::U8RowPrep prep[R];
        const std::uint8_t *rows_a[R], *last[R];
        std::int32_t *outs[R];
        std::uint32_t add[R];
        for (unsigned r = 0; r < R; ++r) {
            rows_a[r] = a + (r0 + r) * a_stride;
            prep[r] = kxn::U8RowPrep(rows_a[r], k, w_offset, c0);
            last[r] = k % 4 != 0 ? prep[r].last : nullptr;
            add[r] = prep[r].start;
            outs[r] = out + (r0 + r) * out_stride;
        }
        for (std::uint32_t blk = 0; blk < nb; ++blk) {
            rp::block<R>(outs, ws + std::size_t{32} * blk, add, rows_a, prep[0].full, last, w + blk * groups * 128);
            for (unsigned r = 0; r < R; ++r)
                outs[r] += 32;
        }
    });
#else
    kxn::matmul_loops::matmul_qu8xqu8_32_row(out, a, w, ws, nb, k, w_offset, c0, m, a_stride, out_stride);
#endif
}

} // namespace kxn::matmul::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
