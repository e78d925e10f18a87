#ifndef KXN_ASM_MATMUL_H
#define KXN_ASM_MATMUL_H

// Kernels of the quantized matrix product beside the signed row kernel (teml/teml.h): the row product of
// unsigned weights with their zero point, and the rescales of 32-bit accumulators to 8- and 16-bit codes.
// The fast forms are plain loops the compiler vectorises (built once per dispatch target); namespace ref
// holds the scalar references. Beside them, the single-precision products (matmul_f32_kernels.inc): blocked Highway
// bodies over register tiles, and the product over B packed once into panels (matmul_f32_panels_kernels.inc).
//
// The rescale pair (q, shift) stands for a positive ratio r: shift = 0 when r <= 1, else the biased
// exponent of r minus 126, so that r / 2^shift lies in [0.5, 1); q = min(roundf(r 2^(31 - shift)), 2^31 - 1)
// (halves away from zero, the product in single precision). Applied to x: ((x << shift) q + 2^30) >> 31.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

struct MatmulRescale {
    std::uint32_t q_scale;
    std::uint32_t shift;
};

// The pair of a ratio. A ratio that is not a positive finite number (scales from a graph) gets the pair's
// nearest value: q 0 below or at 0 and for NaN, 2^31 - 1 above the range.
inline MatmulRescale matmul_rescale_pair(float r) {
    const std::uint32_t e = (std::bit_cast<std::uint32_t>(r) >> 23) & 0xFFu;
    const std::uint32_t shift = r <= 1.0f || !(r == r) ? 0u : e - 126u;
    const std::uint32_t field = shift > 158u ? 0u : 158u - shift;
    const float v = std::roundf(r * std::bit_cast<float>(field << 23));
    std::uint32_t q = 0;
    if (v >= 2147483647.0f)
        q = 2147483647u;
    else if (v > 0.0f)
        q = static_cast<std::uint32_t>(v);
    return {q, shift};
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "matmul/matmul_f32_kernels.inc"
#include "matmul/matmul_f32_panels_kernels.inc"
#include "matmul/matmul_kernels.inc"
// What the unsigned row kernel takes from its row before the blocks: the start of every sum, c0 less the
// weight offset times the row's sum (wrapping); the whole groups of four codes; the codes of the last,
// partial group, zero beyond k.
struct U8RowPrep {
    std::uint32_t start, full, groups;
    std::uint8_t last[4] = {};
    U8RowPrep() = default;
    U8RowPrep(const std::uint8_t *a, std::uint32_t k, std::int32_t w_offset, std::int32_t c0) {
        std::uint32_t asum = 0;
        for (std::uint32_t d = 0; d < k; ++d)
            asum += a[d];
        start = static_cast<std::uint32_t>(c0) - static_cast<std::uint32_t>(w_offset) * asum;
        full = k / 4;
        groups = full + (k % 4 != 0 ? 1u : 0u);
        for (std::uint32_t t = 0; t < k % 4; ++t)
            last[t] = a[4 * full + t];
    }
};

// B's panels for matmul_f32_panels: 16 columns each, every depth in order, B(i, c) at
// panels[(c / 16) k 16 + i 16 + c % 16], the columns past n zero. The product reads them where a product over B
// in place would turn B's rows (A times the transpose of B) or reach across B's rows (A times B) at every call.
inline constexpr std::size_t kMatmulF32Panel = 16;
constexpr std::size_t matmul_f32_panel_floats(std::size_t n, std::size_t k) {
    return (n + kMatmulF32Panel - 1) / kMatmulF32Panel * kMatmulF32Panel * k;
}
// From B(i, c) = b[c ldb + i] (one row of k per column, as matmul_f32_nt reads B).
void matmul_f32_pack_nt(float *panels, const float *b, std::size_t ldb, std::size_t n, std::size_t k);
// From B(i, c) = b[i ldb + c] (k rows of n, as matmul_f32_nn reads B).
void matmul_f32_pack_nn(float *panels, const float *b, std::size_t ldb, std::size_t n, std::size_t k);

// The row kernel as plain loops: the body of the targets without 16-bit pair products; the 8-bit rescale as
// plain loops: the body of the scalar target and of the words after the last whole vector.
namespace matmul_loops {
void matmul_qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0, std::uint32_t m,
                           std::size_t a_stride, std::size_t out_stride);
void matmul_rescale_i32_to_u8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                              std::uint32_t shift, std::int32_t offset);
} // namespace matmul_loops

namespace ref {
#include "matmul/matmul_f32_kernels.inc"
#include "matmul/matmul_f32_panels_kernels.inc"
#include "matmul/matmul_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

} // namespace kxn

#endif
