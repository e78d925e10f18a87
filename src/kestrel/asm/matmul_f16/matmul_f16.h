#ifndef KXN_ASM_F16MM_H
#define KXN_ASM_F16MM_H

// The flat fp16 matrix product A times the transpose of B plus a bias, with one order of summation on every
// target so that its results are the same bits everywhere:
// - halves widen exactly to float32; each product is one float32 multiplication (no fused steps);
// - the depth goes in chunks of 64 values into 32 float lanes, lane j taking the products of values 2j and
//   2j + 1 of the chunk in that order (acc_j = (acc_j + p_2j) + p_2j+1); a last partial chunk adds its t
//   values the same way, the values past t counting as +0;
// - the lanes are then added as a tree, lane j with lane j + 1 first, then lanes 2, 4, 8 and 16 apart
//   (the adjacent tree), giving S; r = bias + S;
// - the result is stored as a half by the engine's rule: above 65504 +infinity, below -65504 -infinity,
//   otherwise Float16 (round to nearest even, results below the half range truncated).
// The reference defines these codes; the fast forms equal it bit for bit on every target.
//
// The kernel checks nothing: the rows exist and hold k values (the operator checks).

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/f16_convert.h"
#include "dispatch/kernel_list.h"
#include "kxn/float16.h"

namespace kxn::f16mm {

inline constexpr unsigned kLanes = 32;
inline constexpr std::size_t kChunk = 64;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "matmul_f16/matmul_f16_kernels.inc"
#undef KXN_KERNEL

namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "matmul_f16/matmul_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "matmul_f16/matmul_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// A float result as the half the engine stores: the range's ends as infinities, the rest by Float16.
inline std::uint16_t result_code(float r) {
    if (r > 65504.0f) return 0x7C00;
    if (r < -65504.0f) return 0xFC00;
    return ::Float16(r).bits;
}

template <class C> float dot(const std::uint16_t *a, const std::uint16_t *b, std::size_t k) {
    float acc[kLanes] = {};
    for (std::size_t i0 = 0; i0 < k; i0 += kChunk) {
        const std::size_t t = k - i0 < kChunk ? k - i0 : kChunk;
        for (unsigned j = 0; j < kLanes; ++j) {
            const std::size_t e = i0 + 2 * j;
            const float p0 = 2 * j < t ? C::widen(a[e]) * C::widen(b[e]) : 0.0f;
            const float p1 = 2 * j + 1 < t ? C::widen(a[e + 1]) * C::widen(b[e + 1]) : 0.0f;
            acc[j] = (acc[j] + p0) + p1;
        }
    }
    return half::adjacent_tree(acc);
}

template <class C>
void matmul_nt(std::uint16_t *out, std::size_t ldo, const std::uint16_t *a, std::size_t lda, const std::uint16_t *b,
               std::size_t ldb, const std::uint16_t *bias, std::size_t rows, std::size_t n, std::size_t k) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < n; ++c)
            out[r * ldo + c] = result_code(C::widen(bias[c]) + dot<C>(a + r * lda, b + c * ldb, k));
}

} // namespace kxn::f16mm

#endif
