// Quantize, requantize (and the casts between code types) and dequantize against their exact meaning:
// real = scale (code - offset) in double precision (or the float input itself), then for a code output
// real / scale + offset rounded to nearest and saturated to the code range. Quantization parameters are
// drawn over their whole range: scales from tiny to large, offsets anywhere in the code range.
//
// Bound: a code output lies within half a code of the exact value (any rounding to nearest, whatever its
// tie rule) plus its form's documented intermediate steps, per row: single precision (the reciprocal and
// the product, a relative 2^-22, and the sum with the offset, 2^-23 of the result); the 8-bit float quantizer's fp16
// product (a relative 2^-11) rounded to 1/64 (1/128); the 16-bit bit-pattern quantizer's six fraction bits (1/64) and
// its multiplier rounded at the range's far end (1/128). A float output is the exact product within a relative 2^-22
// (scale and product rounded once each), or 2^-11 where the 8-bit table takes a small scale rounded to fp16.
// The same table from crouton codes takes the scale converted to fp16 below a unit scale: 2^-11, or up to 2^-24
// absolute where that conversion truncates (below 2^-14). fp16 inputs are exact in double; they take the steps
// of the float forms of the same output codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/exact_codes.h"
#include "support/mismatch_report.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using support::code_range;
using support::Quant;
using support::read_element;
using Dims = std::vector<std::uint32_t>;
const Dims kDims = {1, 3, 8, 32};
// Crouton forms: a width of one and a half 8-bit blocks, depth padded within its block.
const Dims kCroutonDims = {1, 3, 12, 40};
// Batches of a row of tokens: one valid row per block, several block columns, a depth past two chunks.
const Dims kTokenRowDims = {2, 1, 21, 70};

std::uint32_t elements(const Dims &d) {
    return d[0] * d[1] * d[2] * d[3];
}

// An fp16 bit pattern's value (finite), exact in double.
double half_value(std::uint16_t h) {
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    const double mag = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
    return (h & 0x8000) != 0 ? -mag : mag;
}
// The pattern of the largest fp16 at or below m (at most the largest finite fp16).
std::uint16_t half_at_or_below(double m) {
    if (m >= 65504.0) return 0x7BFF;
    if (m < 0x1p-14) return static_cast<std::uint16_t>(std::floor(m * 0x1p24));
    const int e = std::ilogb(m);
    const auto f = static_cast<unsigned>(std::floor(std::ldexp(m, 10 - e))) - 1024u;
    return static_cast<std::uint16_t>(unsigned(e + 15) << 10 | f);
}

struct Case;
// Sets the steps of a form whose rounding depends on the drawn parameters.
using Steps = void (*)(Case &);

// A form and its documented steps beyond the final rounding: relative to the magnitude, and in codes.
struct Form {
    const char *signature;
    double rel, abs;
    // The scale of the quantized side (the output's, or the input's for a float output), as powers of 2.
    float scale_lo = -12, scale_hi = 4;
    Steps steps = nullptr;
    Dims dims = kDims;
};

struct Case {
    Form form;
    std::string out_code, in_code;
    Quant in, out;
    std::vector<double> values;        // input codes, or real inputs
    std::vector<std::uint16_t> halves; // fp16 inputs: their patterns
};

double exact_real(const Case &c, const fx::TensorTypeFacts &in, double v) {
    return in.quantized ? c.in.scale * (v - c.in.offset) : v;
}

std::string describe(const Case &c) {
    std::ostringstream s;
    s << c.form.signature << " in " << c.in.scale << "/" << c.in.offset << " out " << c.out.scale << "/"
      << c.out.offset;
    return s.str();
}

fx::TensorArg input_tensor(const Case &c, const fx::TensorTypeFacts &f) {
    fx::TensorArg t(c.in_code, c.form.dims);
    if (f.quantized) t.quant(static_cast<float>(c.in.scale), c.in.offset);
    switch (f.dtype) {
    case DType::QUInt8:
        return t.data(std::vector<std::uint8_t>(c.values.begin(), c.values.end()));
    case DType::QInt8:
        return t.data(std::vector<std::int8_t>(c.values.begin(), c.values.end()));
    case DType::QUInt16:
        return t.data(std::vector<std::uint16_t>(c.values.begin(), c.values.end()));
    case DType::QInt16:
        return t.data(std::vector<std::int16_t>(c.values.begin(), c.values.end()));
    case DType::Float16:
        return t.data(c.halves);
    default:
        return t.data(std::vector<float>(c.values.begin(), c.values.end()));
    }
}

::testing::AssertionResult run(const Case &c) {
    const fx::TensorTypeFacts &fin = *fx::tensor_type_facts(c.in_code), &fout = *fx::tensor_type_facts(c.out_code);
    fx::OpTester t(c.form.signature);
    t.param(input_tensor(c, fin));
    fx::TensorArg out(c.out_code, c.form.dims);
    if (fout.quantized) out.quant(static_cast<float>(c.out.scale), c.out.offset);
    t.output(out);
    const std::uint32_t n = elements(c.form.dims);
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        support::MismatchReport report;
        const support::CodeRange r = code_range(fout.dtype);
        for (std::uint32_t i = 0; i < n; ++i) {
            const double real = exact_real(c, fin, c.values[i]);
            const double found = read_element(*o, fout.dtype, c.form.dims, i);
            double want = real, tol = std::fabs(real) * c.form.rel + 1e-300;
            if (fout.quantized) {
                const double v = real / c.out.scale + c.out.offset;
                want = std::clamp(v, r.lo, r.hi);
                tol = 0.5 + std::fabs(real / c.out.scale) * c.form.rel + std::fabs(v) * 0x1p-23 + c.form.abs + 1e-9;
            }
            if (std::fabs(found - want) <= tol) continue;
            report.miss([&](std::ostream &s) {
                s << i << ": input " << c.values[i] << " gives " << found << ", exact " << want << " (within " << tol
                  << ")";
            });
        }
        return report.result(n, "off");
    });
    ::testing::AssertionResult res = t.run();
    if (!res) return ::testing::AssertionFailure() << describe(c) << ": " << res.message();
    return res;
}

std::int32_t random_offset(support::Rng &rng, DType t) {
    const support::CodeRange r = code_range(t);
    return rng.uniform<std::int32_t>(static_cast<std::int32_t>(r.lo), static_cast<std::int32_t>(r.hi));
}

// fp16 inputs around the output's range: half of them even in value, half even in bit pattern (which
// reaches down to the subnormals), all within the range's largest magnitude.
void draw_halves(support::Rng &rng, Case &c, double lo, double hi, std::uint32_t n) {
    const std::uint16_t top = half_at_or_below(std::fmax(std::fabs(lo), std::fabs(hi)));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint16_t h;
        if (i % 2 == 0) {
            const double v = lo + (hi - lo) * rng.uniform_real(0.0f, 1.0f);
            h = static_cast<std::uint16_t>(half_at_or_below(std::fabs(v)) | (v < 0 ? 0x8000 : 0));
        } else {
            h = static_cast<std::uint16_t>(rng.uniform<std::uint32_t>(0, top) | (rng() % 2 == 0 ? 0x8000u : 0u));
        }
        c.halves.push_back(h);
        c.values.push_back(half_value(h));
    }
}

Case random_case(support::Rng &rng, const Form &form) {
    Case c;
    c.form = form;
    const auto codes = *fx::signature_codes(form.signature);
    c.out_code = codes[0];
    c.in_code = codes[1];
    const fx::TensorTypeFacts &fin = *fx::tensor_type_facts(c.in_code), &fout = *fx::tensor_type_facts(c.out_code);
    const std::uint32_t n = elements(form.dims);
    if (fout.quantized)
        c.out = {static_cast<float>(rng.log_uniform(form.scale_lo, form.scale_hi)), random_offset(rng, fout.dtype)};
    if (fin.quantized) {
        // The ratio of the scales across what requantizing takes: from a hundredth to a hundred.
        const double ratio = fout.quantized ? rng.log_uniform(-7, 7) : 1.0;
        c.in = {
            static_cast<float>(fout.quantized ? c.out.scale * ratio : rng.log_uniform(form.scale_lo, form.scale_hi)),
            random_offset(rng, fin.dtype)};
        const support::CodeRange r = code_range(fin.dtype);
        for (std::uint32_t i = 0; i < n; ++i)
            c.values.push_back(std::round(rng.uniform_real(float(r.lo), float(r.hi))));
    } else {
        // Reals whose codes span the output range and a tenth beyond on both sides (saturation).
        const support::CodeRange r = code_range(fout.dtype);
        const double span = r.hi - r.lo, lo = r.lo - span / 10, hi = r.hi + span / 10;
        if (fin.dtype == DType::Float16) {
            draw_halves(rng, c, c.out.scale * (lo - c.out.offset), c.out.scale * (hi - c.out.offset), n);
        } else {
            for (std::uint32_t i = 0; i < n; ++i) {
                const double u = rng.uniform_real(float(lo), float(hi));
                c.values.push_back(static_cast<float>(c.out.scale * (u - c.out.offset)));
            }
        }
    }
    if (form.steps != nullptr) form.steps(c);
    return c;
}

// 8-bit crouton codes to float: below a unit scale the product takes the scale converted to fp16, which
// rounds a normal fp16 to half a unit of its last place (2^-11) and truncates below 2^-14 (up to 2^-24
// absolute); from a unit scale on, the exact product rounded once.
void crouton_u8_to_float_steps(Case &c) {
    c.form.rel = c.in.scale < 0.99999994 ? std::fmax(0x1p-11, 0x1p-24 / c.in.scale) : 0x1p-22;
}

TEST(QuantizeExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x0A17, support::Rng::test_name_salt());
    const double single = 0x1p-22, fp16 = 0x1p-11;
    const Form forms[] = {
        // float to codes
        {"Quantize@fB.ff", fp16 + single, 1.0 / 128},
        {"Quantize_dyn@fB.ff", fp16 + single, 1.0 / 128},
        {"Quantize_uint8@fB.ff", single, 0},
        {"Quantize@fH.ff", single, 0},
        {"Quantize_dyn@fH.ff", single, 0},
        {"Quantize_tile@fH.ff", single, 3.0 / 128},
        {"Quantize@fh.ff", single, 3.0 / 128},
        {"Quantize@cH.ff", single, 3.0 / 128},
        // codes to codes
        {"Quantize@fB*2", single, 0},
        {"Requantize@fH*2", single, 0},
        {"Requantize@cH*2", single, 0},
        {"Cast@fH.fB", single, 0},
        {"Cast@cH.cB", single, 0},
        {"Cast@cB.cH", single, 0},
        // codes to float
        {"Dequantize@ff.fB", single, 0},
        {"Dequantize@ff.fH", single, 0},
        {"Dequantize@ff.fb", fp16 + single, 0},
        {"Dequantize@ff.cH", single, 0},
        {"Dequantize@ff.cB", 0, 0, -24, 8, crouton_u8_to_float_steps, kCroutonDims},
        {"Dequantize_dyn@ff.cB", 0, 0, -24, 8, crouton_u8_to_float_steps, kCroutonDims},
        {"Dequantize@ff.cB", 0, 0, -24, 8, crouton_u8_to_float_steps, kTokenRowDims},
        // fp16 to codes: the float forms' steps; 16-bit outputs keep their range within the fp16 range.
        {"Quantize@fB.fe", fp16 + single, 1.0 / 128},
        {"Quantize@cB.ce", fp16 + single, 1.0 / 128, -12, 4, nullptr, kCroutonDims},
        {"Quantize_fallback@cB.ce", fp16 + single, 1.0 / 128, -12, 4, nullptr, kCroutonDims},
        {"Quantize@fH.fe", single, 0, -14, -0.5f},
        {"Quantize@cH.ce", single, 0, -14, -0.5f, nullptr, kCroutonDims},
        {"Quantize_fallback@cH.ce", single, 0, -14, -0.5f, nullptr, kCroutonDims},
    };
    for (const Form &f : forms)
        for (int k = 0; k < 40; ++k)
            EXPECT_TRUE(run(random_case(rng, f))) << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
}

// Symmetric signed 16-bit codes to unsigned 8-bit ones through a 16-bit multiplier: ratios across what the
// form takes (2^-11 to 1/2), codes whose results span the output's range and a tenth beyond. Steps: the
// multiplier M = ratio 2^(15 + s) rounded to an integer (half a unit of M, relative to it), the Q15
// product rounded to half a unit of 2^s, then the final rounding shift; with s = 0 the product's rounding
// is the final one.
TEST(QuantizeExact, SymmetricSixteenBitToEightBitCodes) {
    support::Rng rng(0x0A18, support::Rng::test_name_salt());
    for (int k = 0; k < 200; ++k) {
        Case c;
        c.form = {"Requantize_qi16_to_qu8@fB.fh", 0, 0};
        c.out_code = "fB";
        c.in_code = "fh";
        c.out = {static_cast<float>(rng.log_uniform(-12, 4)), random_offset(rng, DType::QUInt8)};
        const float in_scale = static_cast<float>(c.out.scale * rng.log_uniform(-10.99f, -1.001f));
        c.in = {in_scale, 0};
        const float ratio = in_scale / static_cast<float>(c.out.scale);
        const int e = std::ilogb(ratio * 0.99993896484375f);
        const int s = std::min(7, -e - 2);
        c.form.rel = 0.5 / (double(ratio) * std::ldexp(1.0, 15 + s)) + 0x1p-23;
        c.form.abs = s > 0 ? 0.5 / std::ldexp(1.0, s) : 0.0;
        for (std::uint32_t i = 0; i < elements(kDims); ++i) {
            const double u = rng.uniform_real(-25.5f, 280.5f);
            c.values.push_back(std::clamp(std::round((u - c.out.offset) / double(ratio)), -32768.0, 32767.0));
        }
        EXPECT_TRUE(run(c)) << "draw " << k << " (seed " << rng.seed() << ")";
    }
}

// The form reads no input offset: codes with offset 100 come out as those of offset 0, 25 codes above
// their exact values at the ratio 1/4. The project keeps that reading (the form is for symmetric codes).
TEST(QuantizeExact, SymmetricSixteenBitCodesIgnoreTheirOffset) {
    const std::vector<std::int16_t> in = {0, 400, -400, 1000};
    const std::vector<std::uint8_t> as_offset_zero = {128, 228, 28, 255}, exact = {103, 203, 3, 255};
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(double(exact[i]), std::clamp(128 + 0.25 * (in[i] - 100), 0.0, 255.0));
    EXPECT_TRUE(fx::OpTester("Requantize_qi16_to_qu8@fB.fh")
                    .param(fx::TensorArg("fh", {1, 1, 1, 4}).quant(0.25f, 100).data(in))
                    .output(fx::TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, 128).data(as_offset_zero))
                    .run());
}

// Below 2^-24 an 8-bit crouton scale converts to an fp16 zero (the conversion truncates below 2^-14), so
// every code dequantizes to 0 where the exact values reach 127 x 0.75 x 2^-24. The project keeps that
// conversion of the scale (the form's own arithmetic).
TEST(QuantizeExact, AnEightBitCroutonScaleBelowTheHalfRangeGivesZeros) {
    const Dims dims = {1, 2, 9, 33};
    std::vector<std::uint8_t> codes(elements(dims));
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i * 7);
    const float scale = 0x1.8p-25f;
    ASSERT_GT(scale * (255.0 - 128.0), 0.0);
    for (const char *sig : {"Dequantize@ff.cB", "Dequantize_dyn@ff.cB"})
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg("cB", dims).quant(scale, 128).data(codes))
                        .output(fx::TensorArg("ff", dims).data(std::vector<float>(codes.size(), 0.0f)))
                        .tolerance(0.0) // zeros of either sign
                        .run())
            << sig;
}

} // namespace
