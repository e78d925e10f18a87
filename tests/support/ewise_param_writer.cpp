#include "support/ewise_param_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace fx::op {

EwiseParams &EwiseParams::u8(std::size_t off, std::uint8_t v) {
    bytes_.at(off) = v;
    return *this;
}
EwiseParams &EwiseParams::u16(std::size_t off, std::uint16_t v) {
    bytes_.at(off) = static_cast<std::uint8_t>(v);
    bytes_.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
    return *this;
}
EwiseParams &EwiseParams::u32(std::size_t off, std::uint32_t v) {
    u16(off, static_cast<std::uint16_t>(v));
    return u16(off + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t EwiseParams::get_u16(std::size_t off) const {
    return static_cast<std::uint16_t>(bytes_.at(off) | bytes_.at(off + 1) << 8);
}
std::uint32_t EwiseParams::get_u32(std::size_t off) const {
    return get_u16(off) | std::uint32_t(get_u16(off + 2)) << 16;
}

fx::TensorArg EwiseParams::tensor(std::string code, std::size_t words) const {
    words = std::min(words, kBytes / 4);
    fx::TensorArg t(std::move(code), {1, 1, 1, static_cast<std::uint32_t>(words)});
    return t.bytes(std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(words * 4)));
}

namespace {

float ratio(EwiseQuant in, EwiseQuant out) {
    return in.scale * (1.0f / out.scale);
}
unsigned biased_exponent(float f) {
    return (std::bit_cast<std::uint32_t>(f) >> 23) & 0xFFu;
}
std::int64_t rint_clamp(float v, std::int64_t lo, std::int64_t hi) {
    const double r = std::nearbyint(double(v));
    return r < double(lo) ? lo : r > double(hi) ? hi : static_cast<std::int64_t>(r);
}
std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

} // namespace

AddU8Fields addsub_u8_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract) {
    const float A = ratio(a, out), B = ratio(b, out);
    const float g = subtract ? std::max(A, B) : A + B;
    const unsigned e = biased_exponent(g * std::bit_cast<float>(0x3F800801u));
    if (e > 132) throw std::invalid_argument("8-bit add: gain of 64 or more");
    AddU8Fields f;
    f.shift = std::min(132u - e, 7u);
    const float F = std::ldexp(1.0f, int(8 + f.shift));
    f.ma = static_cast<std::int32_t>(rint_clamp(A * F, -32768, 32767));
    f.mb = static_cast<std::int32_t>(rint_clamp((subtract ? -B : B) * F, -32768, 32767));
    const std::int64_t folded = (std::int64_t(f.ma) * a.offset + std::int64_t(f.mb) * b.offset + 128) >> 8;
    f.offset = wrap32((std::int64_t(out.offset) << f.shift) - folded);
    return f;
}

EwiseParams addsub_u8_params(const AddU8Fields &f, bool subtract) {
    EwiseParams p;
    p.u8(4, subtract ? 1 : 0);
    p.i16(6, static_cast<std::int16_t>(f.ma)).i16(8, static_cast<std::int16_t>(f.mb));
    p.i16(10, static_cast<std::int16_t>(f.offset)).u16(12, static_cast<std::uint16_t>(f.shift));
    const auto lo = [](std::int32_t m) { return static_cast<std::uint16_t>(m & 0x7F); };
    const auto hi = [](std::int32_t m) { return static_cast<std::uint16_t>((m >> 7) & 0xFF); };
    p.u16(14, static_cast<std::uint16_t>(lo(f.ma) | lo(f.mb) << 8));
    p.u16(16, static_cast<std::uint16_t>(hi(f.ma) | hi(f.mb) << 8));
    return p;
}

EwiseParams addsub_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract) {
    return addsub_u8_params(addsub_u8_fields(a, b, out, subtract), subtract);
}

AddU16Fields addsub_u16_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract) {
    const float A = ratio(a, out), B = ratio(b, out);
    const float g = std::max(A, B) * std::bit_cast<float>(0x3F800150u);
    const int k = std::max(int(biased_exponent(g)) - 126, -1);
    if (k > 14) throw std::invalid_argument("16-bit add: ratio of 2^14 or more");
    AddU16Fields f;
    f.shift = static_cast<std::uint32_t>(14 - k);
    const float F = std::ldexp(1.0f, 15 - k);
    f.ma = static_cast<std::uint32_t>(rint_clamp(A * F, 0, 32767));
    f.mb = static_cast<std::uint32_t>(rint_clamp(B * F, 0, 32767));
    f.mask = subtract ? 0xFFFFu : 0u;
    // With the mask, b' = 65535 - b: the term 65535 M_b / 2 the complement adds is removed here.
    const std::int64_t b_term = subtract ? std::int64_t(f.mb) * (65535 - b.offset) : std::int64_t(f.mb) * b.offset;
    const std::int64_t folded = (std::int64_t(f.ma) * a.offset + b_term) >> 1;
    f.offset = wrap32((std::int64_t(out.offset) << f.shift) - folded);
    return f;
}

EwiseParams addsub_u16_params(const AddU16Fields &f, bool subtract) {
    EwiseParams p;
    p.u8(4, subtract ? 1 : 0);
    p.u16(6, static_cast<std::uint16_t>(f.ma)).u16(8, static_cast<std::uint16_t>(f.mb));
    p.i32(12, f.offset).u16(16, static_cast<std::uint16_t>(f.mask)).u16(18, static_cast<std::uint16_t>(f.shift));
    return p;
}

EwiseParams addsub_u16_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract) {
    return addsub_u16_params(addsub_u16_fields(a, b, out, subtract), subtract);
}

AddI16Fields addsub_i16_fields(float scale_a, float scale_b, float scale_out, bool subtract) {
    const float A = scale_a / scale_out, B = scale_b / scale_out, g = std::max(A, B);
    AddI16Fields f;
    // The largest shift that keeps both multipliers below 2^15.
    int s = 0;
    while (s < 30 && std::nearbyint(double(g) * std::ldexp(1.0, s + 1)) < 32768.0)
        ++s;
    f.shift = static_cast<std::uint32_t>(s);
    f.ma = static_cast<std::int32_t>(rint_clamp(A * std::ldexp(1.0f, s), -32768, 32767));
    const std::int32_t mb = static_cast<std::int32_t>(rint_clamp(B * std::ldexp(1.0f, s), -32768, 32767));
    f.mb = subtract ? -mb : mb;
    return f;
}

EwiseParams addsub_i16_params(const AddI16Fields &f, bool subtract) {
    EwiseParams p;
    p.u8(4, subtract ? 1 : 0);
    p.u16(12, static_cast<std::uint16_t>(f.shift));
    const auto both = [](std::int32_t m) {
        const std::uint32_t h = static_cast<std::uint16_t>(m);
        return h | h << 16;
    };
    p.u32(16, both(f.ma)).u32(20, both(f.mb));
    return p;
}

EwiseParams addsub_i16_params(float scale_a, float scale_b, float scale_out, bool subtract) {
    return addsub_i16_params(addsub_i16_fields(scale_a, scale_b, scale_out, subtract), subtract);
}

MulU8Fields mul_u8_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool any_zero_points) {
    if (a.offset < 0 || a.offset > 255 || b.offset < 0 || b.offset > 255)
        throw std::invalid_argument("8-bit multiply: zero point outside the codes");
    const std::int64_t da = std::max(a.offset, 255 - a.offset), db = std::max(b.offset, 255 - b.offset);
    if (!any_zero_points && da * db > 32767)
        throw std::invalid_argument("8-bit multiply: products of differences exceed 16 bits");
    const double g = double(a.scale) * double(b.scale) / double(out.scale);
    MulU8Fields f;
    f.za = static_cast<std::uint8_t>(a.offset);
    f.zb = static_cast<std::uint8_t>(b.offset);
    for (int s = 7; s >= 0; --s) {
        const double m = std::nearbyint(g * std::ldexp(1.0, 15 + s));
        if (m <= 32767.0 && m >= -32768.0) {
            f.shift = static_cast<std::uint32_t>(s);
            f.m = static_cast<std::int32_t>(m);
            f.offset = out.offset * (1 << s);
            return f;
        }
    }
    throw std::invalid_argument("8-bit multiply: gain of 1 or more");
}

EwiseParams mul_u8_params(const MulU8Fields &f) {
    EwiseParams p;
    p.i16(6, static_cast<std::int16_t>(f.m)).u8(8, f.za).u8(9, f.zb);
    p.u16(12, static_cast<std::uint16_t>(f.za * f.zb)).i16(14, static_cast<std::int16_t>(f.offset));
    return p.u16(16, static_cast<std::uint16_t>(f.shift));
}

EwiseParams mul_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out) {
    return mul_u8_params(mul_u8_fields(a, b, out));
}

MulU16Fields mul_u16_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out) {
    if (a.offset < 0 || a.offset > 65535 || b.offset < 0 || b.offset > 65535 || out.offset < 0 || out.offset > 65535)
        throw std::invalid_argument("16-bit multiply: zero point outside the codes");
    const double m = std::nearbyint(double(a.scale) * double(b.scale) / double(out.scale) * 0x1p34);
    if (!(m >= 0.0 && m <= 2147483647.0)) throw std::invalid_argument("16-bit multiply: gain of 1/8 or more");
    MulU16Fields f;
    f.m = static_cast<std::int32_t>(m);
    f.za = static_cast<std::uint16_t>(a.offset);
    f.zb = static_cast<std::uint16_t>(b.offset);
    f.offset = out.offset * 8;
    return f;
}

EwiseParams mul_u16_params(const MulU16Fields &f) {
    EwiseParams p;
    p.i32(8, f.m).u16(12, f.za).u16(14, f.zb).u32(16, std::uint32_t(f.za) * f.zb);
    return p.i32(20, f.offset);
}

std::uint32_t mul_i16_multiplier(float scale_a, float scale_b, float scale_out) {
    const double m = std::nearbyint(double(scale_a) * double(scale_b) / double(scale_out) * 0x1p31);
    if (!(m >= 0.0 && m <= 4294967295.0)) throw std::invalid_argument("signed 16-bit multiply: gain of 2 or more");
    return static_cast<std::uint32_t>(m);
}

EwiseParams mul_i16_params(std::uint32_t m) {
    EwiseParams p;
    return p.u32(8, m);
}

MinimaxU8Input minimax_u8_input(EwiseQuant in, EwiseQuant out) {
    if (in.offset < 0 || in.offset > 255) throw std::invalid_argument("8-bit min/max: zero point outside the codes");
    const double r = double(in.scale) / double(out.scale);
    // (x - zx) m8 stays within 16 bits for m8 up to 64; the shift keeps (code << s) within 16 bits.
    for (int s = 7; s >= 0; --s)
        for (std::int32_t m8 = 1; m8 <= 64; m8 *= 2) {
            const double m16 = std::nearbyint(r * std::ldexp(1.0, 15 + s) / m8);
            if (m16 > 32767.0) continue;
            MinimaxU8Input f;
            f.m8 = m8;
            f.initial = -in.offset * m8;
            f.m16 = static_cast<std::int32_t>(m16);
            f.offset = out.offset * (1 << s);
            f.shift = static_cast<std::uint32_t>(s);
            return f;
        }
    throw std::invalid_argument("8-bit min/max: ratio of scales of 64 or more");
}

EwiseParams minimax_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool minimum) {
    EwiseParams p;
    const auto put = [&p](std::size_t at, const MinimaxU8Input &f) {
        p.u8(at, static_cast<std::uint8_t>(f.m8)).u8(at + 1, static_cast<std::uint8_t>(f.shift));
        p.i16(at + 2, static_cast<std::int16_t>(f.initial)).i16(at + 4, static_cast<std::int16_t>(f.m16));
        p.i16(at + 6, static_cast<std::int16_t>(f.offset));
    };
    put(6, minimax_u8_input(a, out));
    put(14, minimax_u8_input(b, out));
    return p.u8(22, minimum ? 1 : 0);
}

} // namespace fx::op
