// The 16-bit unary kernels and their factor set-up. The per-code model is branch-light 64-bit integer
// arithmetic that g++ compiles to straight-line code at -O3; each kernel is one loop over it with the
// factors held in registers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dispatch/dispatch.h"
#include "unary_16/unary_16.h"

#undef HWY_TARGET_INCLUDE
// The file is compiled again for each further target through this path. The factor set-up and the
// table helpers sit under HWY_ONCE so that they are defined in one pass only, while the loops
// between them are built per target.
#define HWY_TARGET_INCLUDE "unary_16/unary_16.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::unary16 {

#if HWY_ONCE

namespace {
// Nearest integer, ties to even, saturated to 32 bits (NaN gives 0).
std::int64_t rne32(float v) {
    // NaN must be caught first: it fails both range tests and would reach the integer cast, which
    // is undefined for it.
    if (std::isnan(v)) return 0;
    const float n = std::nearbyint(v);
    // As a float, this constant rounds to 2^31, so the largest value that passes on is the float
    // just below it.
    if (n >= 2147483647.0f) return INT32_MAX;
    if (n <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int64_t>(n);
}
// The 23-bit mantissa and exponent of a factor: bits + 1, mantissa 2^22 + bits 1..22, e = E - 126.
void split23(float f, std::int64_t &m, int &e) {
    // Adding 1 before dropping the lowest bit rounds half up, and a carry out of the mantissa
    // moves into the exponent. The factor is m * 2^(e - 23): 3.0 gives m = 6291456 and e = 2. The
    // sign bit is ignored.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f) + 1u;
    m = (std::int64_t(1) << 22) + ((bits >> 1) & 0x3FFFFFu);
    e = static_cast<int>((bits >> 23) & 0xFFu) - 126;
}
} // namespace

// M is the scale ratio times 2^18, and Bo is the same amount plus 8 * zo. A ratio of 0.5 with zo =
// 100 gives M = 131072 and Bo = 131872. The fused multiply-add rounds the product and zo once.
AbsParams abs_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo) {
    const float r = in_scale * out_scale_recip;
    AbsParams p;
    p.M = rne32(r * 262144.0f);
    p.Bo = rne32(8.0f * std::fmaf(32768.0f, r, static_cast<float>(zo)));
    p.zi = zi;
    return p;
}

CeilParams ceil_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo) {
    CeilParams p;
    split23(in_scale, p.m_in, p.e_in);
    split23(out_scale_recip, p.m_out, p.e_out);
    // R falls from 8 to 0 as e_in rises from 0 to 8, which holds F at 6 over that range. Outside
    // it F follows the exponent: e_in = -3 gives 9 and e_in = 10 gives 4. The cast of R keeps that
    // subtraction signed.
    p.R = p.e_in >= 0 ? static_cast<unsigned>(p.e_in < 8 ? 8 - p.e_in : 0) : 8u;
    p.F = 14 - p.e_in - static_cast<int>(p.R);
    p.zi = zi;
    p.zo = zo;
    return p;
}

TrigParams trig_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo) {
    TrigParams p;
    p.in = factor_split(32768.0f * in_scale, true);
    // The 32768 put into the input factor is divided out again here, so the two must change
    // together. The last constant is slightly below 1.
    p.out = factor_split(out_scale_recip * (1.0f / 32768.0f) * std::bit_cast<float>(0x3F7FFF58u));
    p.zi = zi;
    p.zo = zo;
    return p;
}

CosSinParams cos_sin_params(bool sine, float in_scale, std::int32_t zi, float out_scale, std::int32_t zo,
                            bool signed_codes) {
    CosSinParams p;
    // K is the angle of one code step with a full turn counted as 2^32: an in_scale of 1 radian
    // gives 683565276.
    const double k = std::round(static_cast<double>(in_scale) / 3.14159265358979323846 * 2147483648.0);
    // The negated test also sends NaN to 0, and the upper limit keeps K within 32 bits.
    p.K = !(k > 0.0) ? 0u : k >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(k);
    p.out = factor_split(static_cast<float>((1.0 / 16384.0) / static_cast<double>(out_scale) * 0.9999899864196777));
    // Flipping the top bit maps signed codes to unsigned ones in the same order: a zero point of
    // -1 becomes 0x7FFF, which is -1 + 32768.
    p.flip = signed_codes ? 0x8000u : 0u;
    p.zi = (static_cast<std::uint32_t>(zi) ^ p.flip) & 0xFFFFu;
    p.zo = (static_cast<std::uint32_t>(zo) ^ p.flip) & 0xFFFFu;
    p.sine = sine;
    return p;
}

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

void abs_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const AbsParams &p) {
    // The local copy cannot be changed by a store through out, so the factors need no reloading
    // inside the loop. The other kernels do the same.
    const AbsParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = abs_code(in[i], q);
}
void ceil_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const CeilParams &p) {
    const CeilParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ceil_code(in[i], q);
}
void asin_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TrigParams &p) {
    const TrigParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = asin_code(in[i], q);
}
void atan_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TrigParams &p) {
    const TrigParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = atan_code(in[i], q);
}
void cos_sin_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const CosSinParams &p) {
    const CosSinParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = cos_sin_code(in[i], q);
}

// The table needs all 65536 entries, since any input code can be an index. The __restrict pointers
// rule out mapping in place.
void map_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict in, std::size_t n,
             const std::uint16_t *__restrict table) {
    // Four independent lookups per step keep the loads in flight.
    std::size_t i = 0;
    // Testing i + 4 <= n avoids the wrap that n - 4 would have for short inputs. With n = 10 this
    // loop covers 0 to 7 and the next one 8 and 9.
    for (; i + 4 <= n; i += 4) {
        const std::uint16_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < n; ++i)
        out[i] = table[in[i]];
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

// Each thread has one buffer, created on its first call with unset contents and freed when the
// thread ends. A later call on the same thread returns the same memory, so a table kept there
// lasts only until the next one is written.
std::uint16_t *table_buffer_u16() {
    static thread_local std::unique_ptr<std::uint16_t[]> table(new std::uint16_t[65536]);
    return table.get();
}

// Holds every code at its own index. Passing it through a kernel with n = 65536 yields a table
// that map_u16 can use. It is built once, even when threads race to the first call, is never
// freed, and is shared read-only.
const std::uint16_t *all_codes_u16() {
    static const auto *codes = [] {
        auto *t = new std::uint16_t[65536];
        for (std::uint32_t i = 0; i < 65536; ++i)
            t[i] = static_cast<std::uint16_t>(i);
        return t;
    }();
    return codes;
}

#endif // HWY_ONCE

} // namespace kxn::unary16
