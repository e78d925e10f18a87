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

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/mismatch_report.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

const std::vector<std::uint32_t> kDims = {1, 3, 8, 32};
constexpr std::uint32_t kElements = 3 * 8 * 32;

struct Range {
    double lo, hi;
};

Range code_range(DType t) {
    switch (t) {
    case DType::QUInt8:
        return {0, 255};
    case DType::QInt8:
        return {-128, 127};
    case DType::QUInt16:
        return {0, 65535};
    case DType::QInt16:
        return {-32768, 32767};
    default:
        return {0, 0};
    }
}

double read_element(const Tensor &t, DType type, std::uint32_t i) {
    const long at[4] = {0, long(i / 256), long(i / 32 % 8), long(i % 32)};
    const void *p = t.element_addr(4, at, nullptr);
    switch (type) {
    case DType::QUInt8:
        return *static_cast<const std::uint8_t *>(p);
    case DType::QInt8:
        return *static_cast<const std::int8_t *>(p);
    case DType::QUInt16:
        return *static_cast<const std::uint16_t *>(p);
    case DType::QInt16:
        return *static_cast<const std::int16_t *>(p);
    default:
        return *static_cast<const float *>(p);
    }
}

struct Quant {
    double scale = 1.0;
    std::int32_t offset = 0;
};

// A form and its documented steps beyond the final rounding: relative to the magnitude, and in codes.
struct Form {
    const char *signature;
    double rel, abs;
};

struct Case {
    Form form;
    std::string out_code, in_code;
    Quant in, out;
    std::vector<double> values; // input codes, or float inputs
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
    fx::TensorArg t(c.in_code, kDims);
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
    default:
        return t.data(std::vector<float>(c.values.begin(), c.values.end()));
    }
}

::testing::AssertionResult run(const Case &c) {
    const fx::TensorTypeFacts &fin = *fx::tensor_type_facts(c.in_code), &fout = *fx::tensor_type_facts(c.out_code);
    fx::OpTester t(c.form.signature);
    t.param(input_tensor(c, fin));
    fx::TensorArg out(c.out_code, kDims);
    if (fout.quantized) out.quant(static_cast<float>(c.out.scale), c.out.offset);
    t.output(out);
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        support::MismatchReport report;
        const Range r = code_range(fout.dtype);
        for (std::uint32_t i = 0; i < kElements; ++i) {
            const double real = exact_real(c, fin, c.values[i]);
            const double found = read_element(*o, fout.dtype, i);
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
        return report.result(kElements, "off");
    });
    ::testing::AssertionResult res = t.run();
    if (!res) return ::testing::AssertionFailure() << describe(c) << ": " << res.message();
    return res;
}

std::int32_t random_offset(support::Rng &rng, DType t) {
    const Range r = code_range(t);
    return rng.uniform<std::int32_t>(static_cast<std::int32_t>(r.lo), static_cast<std::int32_t>(r.hi));
}

Case random_case(support::Rng &rng, const Form &form) {
    Case c;
    c.form = form;
    const auto codes = *fx::signature_codes(form.signature);
    c.out_code = codes[0];
    c.in_code = codes[1];
    const fx::TensorTypeFacts &fin = *fx::tensor_type_facts(c.in_code), &fout = *fx::tensor_type_facts(c.out_code);
    if (fout.quantized) c.out = {static_cast<float>(rng.log_uniform(-12, 4)), random_offset(rng, fout.dtype)};
    if (fin.quantized) {
        // The ratio of the scales across what requantizing takes: from a hundredth to a hundred.
        const double ratio = fout.quantized ? rng.log_uniform(-7, 7) : 1.0;
        c.in = {static_cast<float>(fout.quantized ? c.out.scale * ratio : rng.log_uniform(-12, 4)),
                random_offset(rng, fin.dtype)};
        const Range r = code_range(fin.dtype);
        for (std::uint32_t i = 0; i < kElements; ++i)
            c.values.push_back(std::round(rng.uniform_real(float(r.lo), float(r.hi))));
    } else {
        // Reals whose codes span the output range and a tenth beyond on both sides (saturation).
        const Range r = code_range(fout.dtype);
        const double span = r.hi - r.lo;
        for (std::uint32_t i = 0; i < kElements; ++i) {
            const double u = rng.uniform_real(float(r.lo - span / 10), float(r.hi + span / 10));
            c.values.push_back(static_cast<float>(c.out.scale * (u - c.out.offset)));
        }
    }
    return c;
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
    };
    for (const Form &f : forms)
        for (int k = 0; k < 40; ++k)
            EXPECT_TRUE(run(random_case(rng, f))) << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
}

} // namespace
