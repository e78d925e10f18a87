// The single-precision convolution's scalar reference: one output element at a time, its chain of fused
// multiply-adds in tap order.

#include <bit>
#include <cmath>
#include <cstddef>

#include "kxn/float16.h"
#include "teml/convf32.h"

namespace kxn::ref {

// Rows are numbered through the whole batch, so a range may cross from one batch into the next:
// with out_h 4, row 6 is batch 1, y 2. Output rows don't depend on each other, so disjoint ranges
// can run separately.
void conv_f32_rows(const ConvF32Plan *plan, std::size_t row0, std::size_t row1) {
    const ConvF32Plan &p = *plan;
    for (std::size_t r = row0; r < row1; ++r) {
        const std::size_t b = r / p.out_h, y = r % p.out_h;
        for (std::size_t x = 0; x < p.out_w; ++x)
            for (std::size_t o = 0; o < p.out_d; ++o) {
                float acc = p.start != nullptr ? p.start[o] : 0.0f;
                // No depth to take: the operands may have no storage to point into.
                for (std::size_t fy = 0; p.k_count != 0 && fy < p.f_h; ++fy) {
                    const std::size_t iy = p.phases ? y + fy / 2 : y * p.stride_h + fy * p.dil_h;
                    if (iy >= p.in_h) continue;
                    for (std::size_t fx = 0; fx < p.f_w; ++fx) {
                        // With phases, fx 0, 1, 2, 3 read columns x, x + 1, x + 1, x + 2.
                        const std::size_t ix = p.phases ? x + (fx + 1) / 2 : x * p.stride_w + fx * p.dil_w;
                        if (ix >= p.in_w) continue;
                        const float *px = p.in + ((b * p.in_h + iy) * p.in_w + ix) * p.in_c;
                        const float *w = p.filter + (fy * p.f_w + fx) * p.f_c * p.f_o + o;
                        for (std::size_t k = 0; k < p.k_count; ++k) {
                            // For example k = 40 with fy and fx both odd reads channel 128 + 64 +
                            // 32 + 8 = 232.
                            const std::size_t ic =
                                p.phases ? 128 * (k / 32) + 64 * (fy % 2) + 32 * (fx % 2) + k % 32 : k;
                            // Each step rounds once, so both the fusing and the tap order decide
                            // the result's bits.
                            acc = std::fma(px[ic], w[k * p.f_o], acc);
                        }
                    }
                }
                float v = p.scale[o] * acc;
                if (p.act >= 1) v = v > 0.0f ? v : 0.0f;
                // Relu6 has passed the clamp above first, so a NaN is already 0 here and can't
                // become 6.
                if (p.act == 2) v = v < 6.0f ? v : 6.0f;
                p.out[((b * p.out_h + y) * p.out_w + x) * p.out_d + o] = v;
            }
    }
}

// Reads src[0], src[2] up to src[2 n - 2], nothing beyond.
void conv_f32_widen_every_other_half(float *dst, const std::uint16_t *src, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        dst[k] = std::bit_cast<float>(fp16::to_float_bits(src[2 * k]));
}

void conv_f32_narrow_into_halves(std::uint32_t *words, const float *src, const std::uint8_t *relu, std::size_t n,
                                 bool high) {
    for (std::size_t k = 0; k < n; ++k) {
        float x = src[k];
        // The negated test also catches NaN, which x <= 0 would let through.
        if (relu[k] != 0 && !(x > 0.0f)) x = 0.0f;
        const std::uint32_t h = fp16::from_float_bits(std::bit_cast<std::uint32_t>(x));
        // The word's other half is kept, so a low and a high call together fill it, in either
        // order.
        words[k] = high ? (words[k] & 0xFFFFu) | (h << 16) : (words[k] & 0xFFFF0000u) | h;
    }
}

} // namespace kxn::ref
