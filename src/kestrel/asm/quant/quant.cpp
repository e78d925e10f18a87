// Fast forms of the quantize and dequantize kernels that are plain loops: branch-free element rules, which
// g++ vectorises at -O3 (the rules use only selects, shifts, float and integer arithmetic). The flat
// quantizers, the exact 8-bit dequantizer, the fp16 one and the 16-bit to 8-bit requantizer are Highway
// bodies (quant-inl.h) behind the kernel dispatch.

#include "quant/quant.h"

#include "dispatch/dispatch.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "quant/quant.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quant_kernels::HWY_NAMESPACE {

using namespace quant_detail;

void dequantize_u16_to_f_exact(float *__restrict dst, const std::uint16_t *__restrict src, std::size_t n,
                               std::int32_t offset, float scale) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = exact_product(static_cast<std::int32_t>(src[i]) - offset, scale);
}

} // namespace kxn::quant_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

using namespace quant_detail;

// A gather is slower than this loop on the processors at hand.
void dequantize_u8_lut_f(float *__restrict dst, const std::uint8_t *__restrict src, std::size_t n,
                         const float *__restrict lut) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = lut[src[i]];
}

void dequantize_u8_lut_h(std::uint16_t *__restrict dst, const std::uint8_t *__restrict src, std::size_t n,
                         const std::uint16_t *__restrict lut) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = lut[src[i]];
}

TileQuant16 make_tile_quant16(float scale, std::int32_t offset, bool is_signed) {
    TileQuant16 p;
    const std::uint32_t sb = std::bit_cast<std::uint32_t>(scale);
    const std::int32_t e_s = static_cast<std::int32_t>((sb >> 23) & 0xFFu);
    if (!(scale > 0.0f) || e_s == 0 || e_s == 255) return p;
    const std::int64_t c = is_signed ? std::int64_t(offset) + 0x8000 : offset;
    const std::int64_t top = is_signed ? 0x7FFF : 0xFFFF;
    const std::int64_t k = std::max<std::int64_t>(is_signed ? c : offset, top - offset);
    if (k <= 0 || k > (std::int64_t(1) << 24)) return p;
    // The limit is the magnitude at the far end of the code range, so every shift below stays small.
    const float r = scale * static_cast<float>(k);
    const std::uint32_t rb = std::bit_cast<std::uint32_t>(r);
    const std::int32_t e_r = static_cast<std::int32_t>((rb >> 23) & 0xFFu);
    if (e_r == 255 || e_r == 0) return p;
    const float mant = std::bit_cast<float>((sb & 0x807FFFFFu) | (126u << 23));
    const double mult = std::nearbyint(static_cast<double>(1.0f / mant) * std::ldexp(1.0, e_r - e_s + 6));
    if (!(mult < 2147483648.0) || mult < 1.0) return p;
    p.ok = true;
    p.c = static_cast<std::int32_t>(c);
    p.r = rb;
    p.m = static_cast<std::int32_t>(mult);
    p.mask = is_signed ? 0x8000u : 0u;
    p.e_r = e_r;
    return p;
}

void dequant8_table_f(float *lut, std::int32_t offset, float scale, bool is_signed, Dequant8Rule rule) {
    const float h = static_cast<float>(float_to_fp16_rne(scale));
    const float base = static_cast<float>(float_to_fp16_rne(1024.0f + static_cast<float>(offset)));
    for (unsigned i = 0; i < 256; ++i) {
        const std::int32_t q = is_signed ? static_cast<std::int8_t>(i) : static_cast<std::int32_t>(i);
        lut[i] = rule == Dequant8Rule::exact ? exact_product(q - offset, scale)
                                             : (1024.0f + static_cast<float>(q) - base) * h;
    }
}

void dequant8_table_h(std::uint16_t *lut, std::int32_t offset, float scale, bool is_signed) {
    const float h = static_cast<float>(float_to_fp16_rne(scale));
    const float base = static_cast<float>(float_to_fp16_rne(1024.0f + static_cast<float>(offset)));
    for (unsigned i = 0; i < 256; ++i) {
        const std::int32_t q = is_signed ? static_cast<std::int8_t>(i) : static_cast<std::int32_t>(i);
        lut[i] = float_to_fp16_rne((1024.0f + static_cast<float>(q) - base) * h).bits;
    }
}

} // namespace kxn

#endif // HWY_ONCE
