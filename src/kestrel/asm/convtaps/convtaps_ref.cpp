// Scalar references of the reference-ordered convolutions' kernels: every output one fused multiply-add chain over
// its taps and channels in order; every code one difference, conversion and product.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "convtaps/convtaps.h"

namespace kxn::ref {

void convtaps_codes_f32(float *dst, const std::uint8_t *src, std::size_t n, std::int32_t offset, float scale) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t diff = std::uint32_t{src[i]} - static_cast<std::uint32_t>(offset);
        dst[i] = scale * static_cast<float>(static_cast<std::int32_t>(diff));
    }
}

void convtaps_f32(float *out, std::size_t out_step, const float *const *in, std::size_t in_step, const float *const *w,
                  std::size_t ldw, std::size_t taps, std::size_t ci, const float *bias, const float *mult,
                  std::size_t co, std::size_t n) {
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < co; ++c) {
            float s = bias[c];
            for (std::size_t t = 0; t < taps; ++t)
                for (std::size_t i = 0; i < ci; ++i)
                    s = std::fma(in[t][r * in_step + i], w[t][i * ldw + c], s);
            out[r * out_step + c] = s * mult[c];
        }
}

} // namespace kxn::ref
