// Scalar reference of the vector row matmul: the stated sum per output in 64-bit integers, kept to its low
// 32 bits.

#include <cstddef>
#include <cstdint>

#include "teml/teml.h"

void kxn::ref::matmul_qu8xqi8_32(std::int32_t *out, const std::uint8_t *a, const std::int8_t *b,
                                 const std::int32_t *init, std::uint32_t nb, std::uint32_t kfull, std::uint32_t ktail,
                                 std::uint32_t rows, std::size_t a_stride, std::size_t out_stride) {
    const std::uint64_t groups = std::uint64_t{kfull} * 32 + ktail;
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t j = 0; j < nb; ++j)
            for (std::uint64_t c = 0; c < 32; ++c) {
                std::int64_t sum = init[32 * j + c];
                for (std::uint64_t g = 0; g < groups; ++g)
                    for (std::uint64_t t = 0; t < 4; ++t)
                        sum += std::int64_t{a[r * a_stride + 4 * g + t]} * b[(j * groups + g) * 128 + 4 * c + t];
                out[r * out_stride + 32 * j + c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
            }
}
