// The flat fp16 matrix product's element loops: the scalar form with the branch-free conversions, for the
// targets without half-precision conversion instructions.

#include <cstddef>
#include <cstdint>

#include "matmul_f16/matmul_f16.h"

namespace kxn::f16mm::loops {

void matmul_hf_nt(std::uint16_t *out, std::size_t ldo, const std::uint16_t *a, std::size_t lda, const std::uint16_t *b,
                  std::size_t ldb, const std::uint16_t *bias, std::size_t rows, std::size_t n, std::size_t k) {
    matmul_nt<half::LoopConvert>(out, ldo, a, lda, b, ldb, bias, rows, n, k);
}

} // namespace kxn::f16mm::loops
