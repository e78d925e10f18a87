#ifndef TESTS_SUPPORT_EWISE_PARAM_WRITER_H
#define TESTS_SUPPORT_EWISE_PARAM_WRITER_H

// The constant Int32 parameter tensor of the quantized add/subtract, multiply and minimum/maximum
// operators, as the graph preparation writes it: bytes 2-3 the flag word, the family's fixed-point fields
// at their byte offsets (little-endian), 32 bytes in all (a 1x1x1x8 "fi" tensor). Tests state the
// quantization and the flags; the builders below derive the fields from them.
//
//     .param(fx::op::addsub_u8_params({0.5f, 3}, {0.25f, 9}, {0.6f, 2}).flags(fx::op::kEwiseBDepthOnly |
//            fx::op::kEwiseBBroadcast).tensor())

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

inline constexpr std::uint16_t kEwiseABroadcast = 1;
inline constexpr std::uint16_t kEwiseBBroadcast = 2;
inline constexpr std::uint16_t kEwiseADepthOnly = 4;
inline constexpr std::uint16_t kEwiseBDepthOnly = 8;

// The quantization of one operand: real = scale (code - offset).
struct EwiseQuant {
    float scale = 1.0f;
    std::int32_t offset = 0;
};

class EwiseParams {
public:
    static constexpr std::size_t kBytes = 32;

    EwiseParams() : bytes_(kBytes, 0) {}
    EwiseParams &flags(std::uint16_t f) { return u16(2, f); }
    std::uint16_t flags() const { return static_cast<std::uint16_t>(bytes_[2] | bytes_[3] << 8); }

    // Raw fields (family builders use them; a test may overwrite one to state a fault).
    EwiseParams &u8(std::size_t off, std::uint8_t v);
    EwiseParams &u16(std::size_t off, std::uint16_t v);
    EwiseParams &i16(std::size_t off, std::int16_t v) { return u16(off, static_cast<std::uint16_t>(v)); }
    EwiseParams &u32(std::size_t off, std::uint32_t v);
    EwiseParams &i32(std::size_t off, std::int32_t v) { return u32(off, static_cast<std::uint32_t>(v)); }
    std::uint16_t get_u16(std::size_t off) const;
    std::uint32_t get_u32(std::size_t off) const;

    // The parameter tensor, of code "fi" (or "Fi") and dims 1x1x1x8; fewer bytes for a truncated one.
    fx::TensorArg tensor(std::string code = "fi", std::size_t words = kBytes / 4) const;
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Add/subtract of 8-bit codes: M_a, M_b, O and s as the run-time scaling derives them from the ratios of
// the input scales to the output's (the shift from the gain, offsets folded into O), the subtract byte,
// and the multiplier pairs. The gain must stay below 64.
struct AddU8Fields {
    std::int32_t ma = 0, mb = 0, offset = 0;
    std::uint32_t shift = 0;
};
AddU8Fields addsub_u8_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract);
EwiseParams addsub_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract = false);
// The same fields stated directly (pairs derived from ma and mb).
EwiseParams addsub_u8_params(const AddU8Fields &f, bool subtract = false);

// Add/subtract of unsigned 16-bit codes: unsigned multipliers below 2^15, the shift, the 32-bit O and the
// complement mask (0xFFFF for subtraction, O then also removes the 65535 M_b / 2 the complement adds).
struct AddU16Fields {
    std::uint32_t ma = 0, mb = 0, mask = 0;
    std::int32_t offset = 0;
    std::uint32_t shift = 0;
};
AddU16Fields addsub_u16_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract);
EwiseParams addsub_u16_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool subtract = false);
EwiseParams addsub_u16_params(const AddU16Fields &f, bool subtract = false);

// Add/subtract of signed 16-bit codes (no offsets): out = (a M_a + b M_b) >> s with the ratios of the
// scales as M / 2^s, M below 2^15 in magnitude, M_b negative for subtraction.
struct AddI16Fields {
    std::int32_t ma = 0, mb = 0;
    std::uint32_t shift = 0;
};
AddI16Fields addsub_i16_fields(float scale_a, float scale_b, float scale_out, bool subtract);
EwiseParams addsub_i16_params(float scale_a, float scale_b, float scale_out, bool subtract = false);
EwiseParams addsub_i16_params(const AddI16Fields &f, bool subtract = false);

// Multiply of 8-bit codes: out = (sa sb / s_out) (a - za)(b - zb) + out offset as M / 2^(15+s), M below 2^15,
// the shift as large as M allows (at most 7), the zero points and K = za zb folded in, O the output offset
// at the scale 2^s. The zero points must keep (a - za)(b - zb) within 16 bits for every pair of codes.
struct MulU8Fields {
    std::int32_t m = 0, offset = 0;
    std::uint8_t za = 0, zb = 0;
    std::uint32_t shift = 0;
};
// With any_zero_points the zero points are not checked: the caller keeps its codes' products within 16 bits
// or shows their wrap.
MulU8Fields mul_u8_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool any_zero_points = false);
EwiseParams mul_u8_params(const MulU8Fields &f);
EwiseParams mul_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out);

// Multiply of unsigned 16-bit codes: the ratio of the scales as M / 2^34 (M a fraction of 2^31 before the
// fixed final shift of 3, so the ratio must stay below 1/8), K = za zb modulo 2^32, O the output offset at
// the scale 2^3.
struct MulU16Fields {
    std::int32_t m = 0, offset = 0;
    std::uint16_t za = 0, zb = 0;
};
MulU16Fields mul_u16_fields(EwiseQuant a, EwiseQuant b, EwiseQuant out);
EwiseParams mul_u16_params(const MulU16Fields &f);

// Multiply of signed 16-bit codes (no offsets): the ratio as M / 2^31, M below 2^31 for the tile loop, below
// 2^32 for the reference, which reads it unsigned.
std::uint32_t mul_i16_multiplier(float scale_a, float scale_b, float scale_out);
EwiseParams mul_i16_params(std::uint32_t m);

// Minimum/maximum of 8-bit codes: each input brought to the output's quantization, x' = ((x - zx) m8 m16 /
// 2^15 + o) / 2^s with m8 a power of two that keeps m16 below 2^15 and the shift as large as that allows.
struct MinimaxU8Input {
    std::int32_t m8 = 1, initial = 0, m16 = 0, offset = 0;
    std::uint32_t shift = 0;
};
MinimaxU8Input minimax_u8_input(EwiseQuant in, EwiseQuant out);
EwiseParams minimax_u8_params(EwiseQuant a, EwiseQuant b, EwiseQuant out, bool minimum);

} // namespace fx::op

#endif
