// Scalar references of the single-precision matrix products: every output one fused multiply-add chain over
// the depth in order, B read by index.

#include <cmath>
#include <cstddef>

#include "matmul/matmul.h"

namespace kxn::ref {

namespace {

// Computes each output of a matrix product on its own, starting from the column's init value, or
// zero when init is null, and folding in one product per depth step. Two entry points share a
// template whose flag picks how B is indexed; the third repeats the loop for B packed in panels.
// Strides count floats, not bytes, and a depth of zero leaves just the start value.
template <bool Transposed>
void product(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
             const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            float s = init != nullptr ? init[c] : 0.0f;
            for (std::size_t i = 0; i < k; ++i)
                s = std::fma(a[r * lda + i], Transposed ? b[c * ldb + i] : b[i * ldb + c], s);
            out[r * ldo + c] = s;
        }
}

} // namespace

void matmul_f32_nt(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    product<true>(out, ldo, a, lda, b, ldb, init, rows, n, k);
}

void matmul_f32_nn(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *b, std::size_t ldb,
                   const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    product<false>(out, ldo, a, lda, b, ldb, init, rows, n, k);
}

void matmul_f32_panels(float *out, std::size_t ldo, const float *a, std::size_t lda, const float *panels,
                       const float *init, std::size_t rows, std::size_t n, std::size_t k) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            float s = init != nullptr ? init[c] : 0.0f;
            // Panels hold 16 columns side by side, k rows deep, so a partly used last panel still
            // spans 16 floats per row. With k = 5, column 18 at depth 2 reads 1 * 80 + 2 * 16 + 2
            // = 114.
            for (std::size_t i = 0; i < k; ++i)
                s = std::fma(a[r * lda + i], panels[(c / 16) * k * 16 + i * 16 + c % 16], s);
            out[r * ldo + c] = s;
        }
}

} // namespace kxn::ref
