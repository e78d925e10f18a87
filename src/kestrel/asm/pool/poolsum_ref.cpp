// Scalar references of the partial-sum kernels: each lane on its own, the sum exact then wrapped to 32
// bits, the code as the integer part of f scale + out_offset + 1/2 clamped to the code range, found from
// the float r without its bit pattern.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kxn/float16.h"
#include "pool/pool.h"

namespace {

// Floats from 524288 (2^19) up to 2^20 lie 1/16 apart, so the floor taken here equals the vector
// kernels' shift of the mantissa by four bits. base must already include the 524288, which is
// subtracted again at the end.
std::uint32_t code_of(const std::int32_t *p, std::uint32_t n, std::uint32_t n_stride, bool inside, std::int32_t bias,
                      float scale, float base, double top) {
    std::int64_t s = 0;
    // A lane that is not inside reads nothing, and its code comes from bias alone.
    for (std::uint32_t k = 0; k < n && inside; ++k)
        s += p[std::uint64_t{k} * n_stride];
    s += bias;
    // Wrapping once here equals wrapping at each addition: a sum of 2147483648 becomes
    // -2147483648.
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
    const float f = static_cast<float>(v);
    // Product and sum round separately; a fused step would round once and could change the code.
    const float prod = f * scale;
    float r = prod + base;
    // The negated test also sends NaN to the lower bound, which gives code 0.
    if (!(r >= 524288.0f)) r = 524288.0f;
    if (r > float(524288.0 + top)) r = float(524288.0 + top);
    // For example, r = 524290.75 leaves 2.75, so the code is 2.
    return static_cast<std::uint32_t>(std::floor(double(r) - 524288.0));
}

} // namespace

namespace kxn::ref {

void avgpool_accum_partials_u8(std::uint8_t *vec, const std::int32_t *partials, std::uint32_t n, std::uint32_t n_stride,
                               std::uint32_t lanes, std::int32_t bias, float scale, float base) {
    for (std::uint32_t j = 0; j < 32; ++j) {
        const auto c = static_cast<std::uint8_t>(code_of(partials + j, n, n_stride, j < lanes, bias, scale, base, 255));
        for (std::uint32_t col = 0; col < 4; ++col)
            vec[32 * col + j] = c;
    }
}

void avgpool_accum_partials_u16(std::uint16_t *vec, const std::int32_t *partials, std::uint32_t n,
                                std::uint32_t n_stride, std::uint32_t lanes, std::int32_t bias, float scale, float base,
                                std::uint32_t column) {
    for (std::uint32_t j = 0; j < 32; ++j) {
        // The low bit of column picks the halfword: for column 1, lane 5 lands in vec[11] and
        // vec[10] is 0.
        vec[2 * j + (column & 1)] =
            static_cast<std::uint16_t>(code_of(partials + j, n, n_stride, j < lanes, bias, scale, base, 65535));
        vec[2 * j + 1 - (column & 1)] = 0;
    }
}

void avgpool_accum_partials_f16(std::uint16_t *vec, const float *partials, std::uint32_t lanes, float recip,
                                std::uint32_t column) {
    for (std::uint32_t j = 0; j < 32; ++j) {
        const float v = j < lanes ? partials[j] : 0.0f;
        // The product is rounded to float before it narrows, so two roundings shape the bits.
        vec[2 * j + (column & 1)] = Float16(v * recip).bits;
        vec[2 * j + 1 - (column & 1)] = 0;
    }
}

void maxpool_ub_channels_vexa(void *const *out_entry, void *const *in_entries, std::uint32_t d, std::uint32_t k) {
    auto *o = static_cast<std::uint8_t *>(out_entry[0]) + 128 * k;
    for (std::uint32_t col = 0; col < 4; ++col) {
        unsigned m = 0;
        // Channel 37, for instance, is lane 5 of each group in in_entries[1].
        for (std::uint32_t c = 0; c < d; ++c)
            m = std::max<unsigned>(m,
                                   static_cast<const std::uint8_t *>(in_entries[c / 32])[128 * k + 32 * col + c % 32]);
        // With d 0 the output vector is left as it was.
        for (std::uint32_t j = 0; j < 32 && d != 0; ++j)
            o[32 * col + j] = static_cast<std::uint8_t>(m);
    }
}

} // namespace kxn::ref
