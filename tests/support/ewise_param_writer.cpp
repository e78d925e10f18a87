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

} // namespace fx::op
