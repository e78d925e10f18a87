// Quantize, dequantize and requantize operators restored by their signatures and run: each form's
// stated rounding on edge values, the fast forms against the reference rule over random tensors of odd
// shapes for every registered variant, and the refused operands.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/interface.h"
#include "kxn/op.h"
#include "kxn/quantize.h"
#include "quant/quant.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row of the edge table. The operand types come from sig, so a row needs no type fields. Keep
// in and want the same length: the test sizes the tensors from in, and a longer want would be
// written past the end of the code buffer.
struct Edge {
    const char *sig;
    float scale;
    std::int32_t offset;
    std::vector<float> in;
    // Expected codes held as int, so one table serves unsigned and signed codes of 8 and 16 bits.
    // For instance 1.25 at scale 0.5 and offset 100 is 102.5, expected as 103.
    std::vector<int> want;
};

// Float inputs into codes: one case per stated edge.
const Edge kQuantizeEdges[] = {
    {"Quantize_uint8@fB.ff", 1.0f, 0, {2.5f, kNaN, -3.0f, 1e9f, 3.5f}, {2, 0, 0, 255, 4}},
    {"Quantize@fB.ff", 1.0f, 0, {2.5f, kNaN, -kNaN, 40000.0f, -2.5f, 0.5f}, {3, 255, 0, 255, 0, 1}},
    {"Quantize@fB.ff", 0.5f, 100, {1.25f, -10.0f, kInf, -kInf}, {103, 80, 255, 0}},
    {"Quantize@fH.ff", 1.0f, 0, {2.5f, 1e10f, -1.0f}, {3, 65535, 0}},
    {"Quantize@fH.ff", 1.0f, 10, {-2.5f, -1e20f}, {7, 0}},
    {"Quantize@fH.ff", 1.0f, 65535, {5.0f}, {65535}},
    {"Quantize_tile@fH.ff", 1.0f / 256, 0, {0.0f, 1e-40f, 1.0f, kInf, kNaN}, {0, 0, 256, 65535, 65535}},
    {"Quantize@fh.ff", 1.0f / 256, 0, {-1.0f, 0.0f, 1e-40f, 200.0f, -200.0f}, {-256, 0, 0, 32767, -32768}},
    {"Quantize@fh.ff", 0.25f, -100, {0.0f, 1.0f}, {-100, -96}},
    {"Quantize@cH.ff", 0.5f, 7, {0.0f, 1.0f, 2.75f}, {7, 9, 13}},
};

// Builds a flat row of n codes from plain ints, for inputs and expected outputs alike. The element
// width comes from the type code, so v must hold at most n values, each within the range of that
// type; higher bits are dropped without notice.
fx::TensorArg codes_tensor(const std::string &code, std::uint32_t n, const std::vector<int> &v, float scale,
                           std::int32_t offset) {
    fx::TensorArg t(code, {1, 1, 1, n});
    t.quant(scale, offset);
    const unsigned es = t.facts().element_bytes;
    // The buffer starts as zeros, so elements beyond the end of v hold code 0.
    std::vector<std::uint8_t> b(n * es);
    // Writes each code low byte first. Going through uint32_t keeps the two's complement pattern
    // of negative codes: -100 as a 16-bit code is 0xFF9C, stored as 9C then FF.
    for (std::size_t i = 0; i < v.size(); ++i)
        for (unsigned k = 0; k < es; ++k)
            b[i * es + k] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v[i]) >> (8 * k));
    t.bytes(std::move(b));
    return t;
}

TEST(QuantizeOps, EdgeValuesRoundAsEachFormStates) {
    for (const Edge &e : kQuantizeEdges) {
        SCOPED_TRACE(e.sig);
        const auto codes = *fx::signature_codes(e.sig);
        const auto n = static_cast<std::uint32_t>(e.in.size());
        EXPECT_TRUE(fx::OpTester(e.sig)
                        .param(fx::TensorArg(codes[1], {1, 1, 1, n}).data<float>(e.in))
                        .output(codes_tensor(codes[0], n, e.want, e.scale, e.offset))
                        .run());
    }
}

// Narrows floats to the bit patterns of fp16, rounding to nearest with ties to even. Expected
// values and inputs pass through it alike, so a value that fp16 can't hold is already rounded
// before the operator sees it: 0.98 becomes 2007/2048.
std::vector<std::uint16_t> halves(const std::vector<float> &v) {
    std::vector<std::uint16_t> h;
    for (float x : v)
        h.push_back(float_to_fp16_rne(x).bits);
    return h;
}

// These forms round ties upwards, unlike the float form with 16-bit codes. With scale 2 and offset
// 3, -5 is -2.5 in code units and must give 1, which is -2 + 3; rounding away from zero would give
// 0. The input 65504 is the largest finite fp16 value and must saturate 8-bit codes at 255.
TEST(QuantizeOps, HalfInputsRoundHalfUpAndNarrowThroughHalf) {
    struct Case {
        const char *sig;
        float scale;
        std::int32_t offset;
        std::vector<float> in;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"Quantize@fH.fe", 2.0f, 0, {0.98f, 1.0f, -5.0f, 0.0f}, {0, 1, 0, 0}},
        {"Quantize@cH.ce", 2.0f, 0, {0.98f, 1.0f, -5.0f, 0.0f}, {0, 1, 0, 0}},
        {"Quantize_fallback@cH.ce", 2.0f, 3, {0.98f, 1.0f, -5.0f, 60000.0f}, {3, 4, 1, 30003}},
        {"Quantize@fB.fe", 1.0f, 0, {2.5f, -2.5f, 65504.0f, 255.0f}, {3, 0, 255, 255}},
        {"Quantize@cB.ce", 1.0f, 10, {2.5f, -2.5f, 65504.0f, 200.0f}, {13, 8, 255, 210}},
        {"Quantize_fallback@cB.ce", 1.0f, 10, {2.5f, -2.5f, 65504.0f, 200.0f}, {13, 8, 255, 210}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        const auto codes = *fx::signature_codes(c.sig);
        const auto n = static_cast<std::uint32_t>(c.in.size());
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .param(fx::TensorArg(codes[1], {1, 1, 1, n}).data<std::uint16_t>(halves(c.in)))
                        .output(codes_tensor(codes[0], n, c.want, c.scale, c.offset))
                        .run());
    }
}

// Random real values of odd shapes: every registered form of a family within `bound` codes of the
// reference rule (the tester recodes operands to each variant's memory class and layout).
fx::TensorArg random_input(const std::string &code, std::vector<std::uint32_t> dims, support::Rng &rng, float spread) {
    // The caller passes the main-memory code of the family and recodes the tensor afterwards, so
    // the values drawn here don't depend on the variant's memory class.
    fx::TensorArg t(code, std::move(dims));
    std::uniform_real_distribution<float> u(-spread, spread);
    const std::size_t n = t.elements();
    // Float types get reals in the range -spread to spread. In the last branch spread has no
    // effect: the codes are raw random bytes, so their real range follows from the scale and
    // offset the caller sets later.
    if (t.facts().dtype == DType::Float32) {
        std::vector<float> v(n);
        for (auto &x : v)
            x = u(rng);
        t.data<float>(v);
    } else if (t.facts().dtype == DType::Float16) {
        std::vector<float> v(n);
        for (auto &x : v)
            x = u(rng);
        t.data<std::uint16_t>(halves(v));
    } else {
        // Sized by storage bytes rather than elements, so both bytes of a 16-bit code are random
        // and the whole code range can occur.
        std::vector<std::uint8_t> b(t.storage_bytes());
        for (auto &x : b)
            x = static_cast<std::uint8_t>(rng());
        t.bytes(std::move(b));
    }
    return t;
}

// One operator name with one pair of operand types, compared with reference_rule. A scale and
// offset on a float operand are placeholders, since the test applies them to quantized operands
// alone.
struct Family {
    const char *name;
    const char *out_code;
    const char *in_code;
    float out_scale;
    std::int32_t out_offset;
    float in_scale;
    std::int32_t in_offset;
    // A bound of 0 sets no tolerance at all, leaving the comparison to the tester's default.
    double bound; // codes (quantized outputs) or real units (float outputs)
};
// Bounds follow from each path's arithmetic. For cB to ff at scale 0.1, the scale rounded to fp16
// is 0.0999756, about 0.0000244 too small; at 128 codes from the offset that is 0.0031, hence
// 0.004. A change of scale or offset needs its bound worked out again. With inputs up to 100 in
// size, scale 0.05 and offset 120 cover just -6 to 6.75, so those rows mostly exercise saturation.
const Family kFamilies[] = {
    {"Quantize", "fB", "ff", 0.05f, 120, 1, 0, 1},
    {"Quantize", "fH", "ff", 0.003f, 30000, 1, 0, 1},
    {"Quantize", "fh", "ff", 0.003f, 100, 1, 0, 1},
    {"Quantize", "cH", "ff", 0.003f, 30000, 1, 0, 1},
    {"Quantize.crt", "cH", "ff", 0.003f, 30000, 1, 0, 1},
    {"Quantize_tile", "fH", "ff", 0.003f, 30000, 1, 0, 1},
    {"Quantize", "fB", "fB", 0.07f, 100, 0.05f, 128, 0},
    {"Quantize", "fH", "fe", 0.003f, 30000, 1, 0, 1},
    {"Quantize", "cH", "ce", 0.003f, 30000, 1, 0, 1},
    {"Quantize_fallback", "cH", "ce", 0.003f, 30000, 1, 0, 1},
    {"Quantize", "fB", "fe", 0.05f, 120, 1, 0, 1},
    {"Quantize", "cB", "ce", 0.05f, 120, 1, 0, 1},
    {"Quantize_fallback", "cB", "ce", 0.05f, 120, 1, 0, 1},
    {"Quantize_dyn", "fB", "ff", 0.05f, 120, 1, 0, 1},
    {"Quantize_dyn", "fH", "ff", 0.003f, 30000, 1, 0, 1},
    {"Dequantize", "ff", "fH", 1, 0, 0.0031f, 30000, 1e-6},
    {"Dequantize", "ff", "cH", 1, 0, 0.0031f, 30000, 1e-6},
    {"Dequantize", "ff", "fB", 1, 0, 0.1f, 128, 1e-6},
    {"Dequantize", "ff", "cB", 1, 0, 0.1f, 128, 0.004},
    {"Dequantize", "ff", "fb", 1, 0, 0.1f, 3, 0.004},
    {"Dequantize", "ff", "cb", 1, 0, 0.1f, 3, 0.004},
    {"Dequantize", "ff", "cb", 1, 0, 2.0f, 3, 1e-5},
    {"Dequantize", "fe", "fH", 1, 0, 0.0031f, 30000, 0.1},
    {"Dequantize_good", "ce", "cH", 1, 0, 0.0031f, 30000, 0.1},
    {"Dequantize_fallback", "ce", "cH", 1, 0, 0.0031f, 30000, 0.1},
    {"Dequantize", "fe", "fB", 1, 0, 0.1f, 128, 0.02},
    {"Dequantize", "ce", "cB", 1, 0, 0.1f, 128, 0.02},
    {"Dequantize_dyn", "ff", "fB", 1, 0, 0.1f, 128, 1e-6},
    {"Dequantize_dyn", "ff", "cB", 1, 0, 0.1f, 128, 0.004},
    {"Requantize", "fH", "fH", 0.01f, 1000, 0.013f, 30000, 0},
    {"Requantize", "cH", "cH", 0.01f, 1000, 0.013f, 30000, 0},
    {"Cast", "fH", "fB", 0.001f, 1000, 0.1f, 100, 0},
    {"Cast", "cH", "cB", 0.001f, 1000, 0.1f, 100, 0},
    {"Cast", "cB", "cH", 0.5f, 10, 0.01f, 30000, 0},
};

// The reference: each element's real value through the output's rule.
void reference_rule(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    // The output's own type picks the rule, so this function serves quantizing, dequantizing,
    // requantizing and casts. It reads input 0 as a real value whatever its type, and writes
    // output 0.
    fx::TensorArg &o = outs[0];
    // make_qparms takes the offset before the scale, the reverse of TensorArg::quant.
    const kxn::QParms q = kxn::make_qparms(o.offset(), o.scale());
    for (std::size_t i = 0; i < o.elements(); ++i) {
        // Narrowing to float here sets the precision of the whole reference: the value is rounded
        // to single precision before any output rule is applied.
        const float x = static_cast<float>(ins[0].real(i));
        switch (o.facts().dtype) {
        case DType::QUInt8:
            o.set<std::uint8_t>(i, kxn::quantize<std::uint8_t>(x, q));
            break;
        case DType::QUInt16:
            o.set<std::uint16_t>(i, kxn::quantize<std::uint16_t>(x, q));
            break;
        case DType::QInt16:
            o.set<std::int16_t>(i, kxn::quantize<std::int16_t>(x, q));
            break;
        case DType::Float32:
            o.set<float>(i, x);
            break;
        case DType::Float16:
            o.set<std::uint16_t>(i, float_to_fp16_rne(x).bits);
            break;
        default:
            // FAIL returns from the enclosing function, which therefore has to return void. A
            // family with a new output type needs a case above, or it fails here.
            FAIL() << "no rule for the output type";
        }
    }
}

// A code in main memory: its layout letter in lower case.
std::string lower(std::string s) {
    // Changes the first letter alone. The second letter must keep its case because it tells types
    // apart: fB holds unsigned 8-bit codes and fb signed ones, so lowering the whole string would
    // merge their families.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// The registered signatures of a family: its name and operand codes in either memory class.
std::vector<std::string> family_variants(const Family &f) {
    std::vector<std::string> keys;
    for (const std::string &k : fx::registered_variants(f.name)) {
        const auto codes = fx::signature_codes(k);
        // Registered keys that don't parse, or that have other than one output and one input, are
        // skipped, because the test feeds exactly one tensor each way.
        if (codes && codes->size() == 2 && lower((*codes)[0]) == f.out_code && lower((*codes)[1]) == f.in_code)
            keys.push_back(k);
    }
    return keys;
}

TEST(QuantizeOps, EveryVariantAgreesWithTheReferenceRule) {
    // One generator serves all families, variants and shapes, so its draws depend on the order of
    // the loops. Inserting a family or registering another variant changes the inputs of those
    // that follow.
    support::Rng rng(0xA11F);
    const std::vector<std::vector<std::uint32_t>> shapes = {{1, 3, 5, 7}, {2, 9, 11, 37}, {1, 17, 4, 64}};
    for (const Family &f : kFamilies) {
        const std::vector<std::string> keys = family_variants(f);
        // Without this check a family whose name or codes match nothing would pass by running no
        // variant at all.
        EXPECT_FALSE(keys.empty()) << f.name << " " << f.out_code << " " << f.in_code;
        for (const std::string &key : keys) {
            SCOPED_TRACE(key);
            const auto codes = *fx::signature_codes(key);
            for (const auto &dims : shapes) {
                fx::TensorArg in = random_input(f.in_code, dims, rng, 100.0f);
                // The tensor is created with the family's lower-case code and moved to the
                // variant's code before its quantization is set, so scale and offset are applied
                // to the final type.
                in.recode(codes[1]);
                if (in.facts().quantized) in.quant(f.in_scale, f.in_offset);
                // The expected output has a type, shape and quantization but no data;
                // reference_rule fills it in from the input.
                fx::TensorArg out(codes[0], dims);
                if (out.facts().quantized) out.quant(f.out_scale, f.out_offset);
                fx::OpTester t(key);
                t.param(in).output(out).reference(reference_rule);
                // The tolerance is in real units, so a bound in codes is multiplied by the output
                // scale: one code at 0.05 becomes 0.050005. The factor 1.0001 leaves room for
                // rounding in the comparison, so a difference of exactly one code still passes.
                if (f.bound > 0) t.tolerance(f.bound * (out.facts().quantized ? f.out_scale : 1.0) * 1.0001);
                EXPECT_TRUE(t.run());
            }
        }
    }
}

// The flat float quantizers hand runs of elements to the vector workers: every code is the kernel's over the
// whole tensor, one thread and on the workers, for counts that leave a short last run and end inside a vector
// (a run dropped, repeated or shifted changes codes).
TEST(QuantizeOps, FlatFormsOnTheWorkersGiveTheCodesOfOneThread) {
    support::Rng rng(0xA120);
    // The shapes hold 48741, 12297 and 37 elements. These counts are odd, so no even vector width
    // divides them and the last vector is partly filled. The batch is 1 throughout, which lets the
    // trace below leave it out of the product.
    const std::vector<std::vector<std::uint32_t>> shapes = {{1, 7, 33, 211}, {1, 1, 3, 4099}, {1, 1, 1, 37}};
    for (const bool wide : {false, true}) {
        const char *sig = wide ? "Quantize@fH.ff" : "Quantize@fB.ff";
        const float scale = wide ? 0.003f : 0.05f;
        const std::int32_t offset = wide ? 30000 : 120;
        // The reciprocal is taken from make_qparms rather than computed here, so the expected
        // codes start from the library's own rounding of it.
        const float recip = kxn::make_qparms(offset, scale).scale_recip;
        for (const auto &dims : shapes) {
            SCOPED_TRACE(std::string(sig) + " of " + std::to_string(dims[1] * dims[2] * dims[3]) + " elements");
            const fx::TensorArg in = random_input("ff", dims, rng, 100.0f);
            const std::size_t n = in.elements();
            std::vector<float> x(n);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = in.get<float>(i);
            fx::TensorArg out(wide ? "fH" : "fB", dims);
            out.quant(scale, offset);
            if (wide) {
                std::vector<std::uint16_t> codes(n);
                // The kernel is called once over the whole tensor, and its result is the
                // expectation. This test therefore checks how the operator divides the work, while
                // the rounding itself is pinned by the edge table above.
                kxn::quantize_sf_to_u16(codes.data(), recip, offset, x.data(), static_cast<std::uint32_t>(n));
                out.data(codes);
            } else {
                std::vector<std::uint8_t> codes(n);
                kxn::quantize_sf_to_u8(codes.data(), recip, offset, x.data(), static_cast<std::uint32_t>(n));
                out.data(codes);
            }
            // Both modes share one input and one expected output, so agreement with the kernel
            // also means agreement with each other.
            for (const bool workers : {false, true}) {
                SCOPED_TRACE(workers ? "on the workers" : "one thread");
                EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).on_workers(workers).run());
            }
        }
    }
}

TEST(DequantizeOps, EachPathsArithmetic) {
    struct Case {
        const char *sig;
        float scale;
        std::int32_t offset;
        std::vector<int> codes;
        std::vector<float> want;
    };
    // fp16 values near 0.1 are 1/16384 apart; 0.1 is 1638.4 of those steps, so the nearest is
    // 1638/16384, which is this number exactly.
    const float h01 = 0.0999755859375f; // 0.1 rounded to fp16
    const Case cases[] = {
        {"Dequantize@ff.fB", 0.1f, 128, {128, 129, 0, 131}, {0.0f, 0.1f, -128 * 0.1f, 3 * 0.1f}},
        // A tie at the 24th bit rounds away from zero (to even it would give 3 + 8 x 2^-23).
        {"Dequantize@ff.fB", 1.0f + 0x3p-23f, 0, {3, 0}, {3.0f + 0xAp-23f, 0.0f}},
        {"Dequantize@ff.cB", 0.1f, 128, {128, 129, 0, 255}, {0.0f, h01, -128 * h01, 127 * h01}},
        {"Dequantize@ff.fb", 0.5f, 0, {-1, 127}, {-0.5f, 63.5f}},
        {"Dequantize@ff.fb", 2.0f, 0, {-1, -128}, {-2.0f, -256.0f}},
        {"Dequantize@ff.fH", 0x1p113f, 0, {65535, 0}, {kInf, 0.0f}},
        {"Dequantize@ff.fH", 0x1p112f, 0, {65535, 1}, {65535 * 0x1p112f, 0x1p112f}},
        {"Dequantize@fe.fH", 0.5f, 100, {101, 100, 0}, {0.5f, 0.0f, -50.0f}},
        {"Dequantize@fe.fB",
         0.1f,
         128,
         {129, 0},
         {static_cast<float>(float_to_fp16_rne(h01)), static_cast<float>(float_to_fp16_rne(-128 * h01))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        const auto codes = *fx::signature_codes(c.sig);
        const auto n = static_cast<std::uint32_t>(c.codes.size());
        fx::TensorArg out(codes[0], {1, 1, 1, n});
        // An fp16 output needs its expectation as bit patterns. The rows here have fe as their one
        // fp16 output; a row with a ce output would need adding to this condition.
        if (codes[0] == "fe")
            out.data<std::uint16_t>(halves(c.want));
        else
            out.data<float>(c.want);
        EXPECT_TRUE(fx::OpTester(c.sig).param(codes_tensor(codes[1], n, c.codes, c.scale, c.offset)).output(out).run());
    }
}

// 8-bit crouton codes into flat floats go over the vector workers in runs of blocks: every value is the exact
// product of (code - offset) and the scale (rounded to fp16 below 1), rounded once, on one thread and on the
// workers, for shapes large enough to be dealt whose last block row, column and depth group are partial (a run
// dropped, repeated or shifted leaves a value wrong).
TEST(DequantizeOps, CroutonBlocksOnTheWorkersGiveTheValuesOfOneThread) {
    support::Rng rng(0xA121);
    struct Case {
        std::vector<std::uint32_t> dims;
        float scale;
    };
    const Case cases[] = {
        {{1, 1, 128, 256}, 0.1f}, {{1, 3, 37, 100}, 1.75f}, {{2, 9, 19, 70}, 0.0371f}, {{1, 1, 13, 40}, 0.5f}};
    for (const Case &c : cases) {
        // Drawn anew for each shape and printed in the trace, because a failure can't be
        // reproduced from the dimensions alone.
        const std::int32_t offset = rng.uniform<std::int32_t>(0, 255);
        SCOPED_TRACE(std::to_string(c.dims[0]) + "x" + std::to_string(c.dims[1]) + "x" + std::to_string(c.dims[2]) +
                     "x" + std::to_string(c.dims[3]) + " offset " + std::to_string(offset));
        const std::size_t n = std::size_t{c.dims[0]} * c.dims[1] * c.dims[2] * c.dims[3];
        // Mirrors the operator's two rules. 0.1 becomes 0.0999755859375, 0.5 is unchanged by fp16,
        // and 1.75 is used as it stands because it isn't below 1.
        const double scale = c.scale < 1.0f ? static_cast<double>(static_cast<float>(float_to_fp16_rne(c.scale)))
                                            : static_cast<double>(c.scale);
        const std::vector<std::uint8_t> codes = rng.bytes(n);
        std::vector<float> want(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The subtraction is done in int, since the difference runs from -255 to 255. The
            // product of a 24-bit scale and such a difference fits a double without loss, so the
            // cast to float is the single rounding.
            want[i] = static_cast<float>(scale * (int{codes[i]} - offset));
        }
        fx::TensorArg in("cB", c.dims);
        in.quant(c.scale, offset).data(codes);
        fx::TensorArg out("ff", c.dims);
        out.data(want);
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on the workers" : "one thread");
            EXPECT_TRUE(fx::OpTester("Dequantize@ff.cB").param(in).output(out).on_workers(workers).run());
        }
    }
}

// The quantization of a tensor replaced in place, as a patch of the graph's interfaces replaces it.
template <typename T> void set_parms(const ::Interface *obj, std::int32_t offset, float scale) {
    *const_cast<kxn::QParms *>(static_cast<const ScaleOffsetInterface<T> *>(obj)->get_qparms()) =
        kxn::make_qparms(offset, scale);
}
// The type switch must pick the same T that the interface was built with, because set_parms casts
// to ScaleOffsetInterface<T> without a check. The object is overwritten in place, so any other
// tensor that points to it sees the new parameters too.
void set_quant(const Tensor &t, std::int32_t offset, float scale) {
    const ::Interface *obj = t.interface().obj;
    switch (t.get_dtype_intfc().dtype) {
    case DType::QUInt8:
        return set_parms<unsigned char>(obj, offset, scale);
    case DType::QInt8:
        return set_parms<signed char>(obj, offset, scale);
    case DType::QInt16:
        return set_parms<short>(obj, offset, scale);
    default:
        // Unsigned 16-bit codes land here as well; a case with such an input needs its own branch
        // first.
        FAIL() << "no quantized interface";
    }
}

// Tables and fixed-point words made when the graph is compiled follow a change of the input's quantization
// between two executions: the second gives the new parameters' codes, with or without the recompile a
// patch runs after it.
TEST(PreparedConstants, NewQuantizationBetweenExecutionsGivesItsCodes) {
    // One operator run under two quantizations of its input. The codes stay the same between the
    // executions, so a change in the result can come from the parameters alone.
    struct Case {
        const char *sig;
        std::vector<int> codes;
        float scale1;
        std::int32_t offset1;
        float scale2;
        std::int32_t offset2;
        std::vector<float> want; // the exact real values under the second quantization
    };
    const std::vector<int> u8 = {0, 3, 7, 200, 255};
    // Worked out for scale 0.25 and offset 3: code 200 is 197 x 0.25 = 49.25. The scale 0.25 is
    // exact in fp16, so paths that round their scale must give the same values as those that
    // don't.
    const std::vector<float> u8_want = {-0.75f, 0.0f, 1.0f, 49.25f, 63.0f};
    const std::vector<int> i8 = {-128, -2, 5, 127};
    // The same scale with offset -2: code -128 is -126 x 0.25 = -31.5.
    const std::vector<float> i8_want = {-31.5f, 0.0f, 1.75f, 32.25f};
    const Case cases[] = {
        {"Dequantize@ff.fB", u8, 0.1f, 128, 0.25f, 3, u8_want},
        {"Dequantize_dyn@ff.fB", u8, 0.1f, 128, 0.25f, 3, u8_want},
        {"Dequantize@ff.cB", u8, 0.1f, 128, 0.25f, 3, u8_want},
        {"Dequantize_dyn@ff.cB", u8, 0.1f, 128, 0.25f, 3, u8_want},
        // Across the unit scale the tiled paths change their rule as well.
        {"Dequantize@ff.cB", u8, 3.0f, 128, 0.25f, 3, u8_want},
        {"Dequantize@ff.fb", i8, 0.1f, 0, 0.25f, -2, i8_want},
        {"Dequantize@ff.cb", i8, 2.0f, 0, 0.25f, -2, i8_want},
        {"Dequantize@fe.fB", u8, 0.1f, 128, 0.25f, 3, u8_want},
        {"Dequantize@ce.cB", u8, 0.1f, 128, 0.25f, 3, u8_want},
    };
    // Without the recompile, the operator has to notice the new parameters when it executes; with
    // it, the words prepared at compile time are made again. Both must end in the same values.
    for (const bool recompile : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.sig << (recompile ? " recompiled" : ""));
            const auto codes = *fx::signature_codes(c.sig);
            const auto n = static_cast<std::uint32_t>(c.codes.size());
            fx::TensorArg out(codes[0], {1, 1, 1, n});
            // The table has both a flat and a tiled fp16 output, so both codes need the conversion
            // to bit patterns.
            if (codes[0] == "fe" || codes[0] == "ce")
                out.data<std::uint16_t>(halves(c.want));
            else
                out.data<float>(c.want);
            EXPECT_TRUE(fx::OpTester(c.sig)
                            .param(codes_tensor(codes[1], n, c.codes, c.scale1, c.offset1))
                            .output(out)
                            .executions(2)
                            .between_executions([&](Graph &g, const Op &op) {
                                // Input 0 is changed after the first execution and before the
                                // second. The expected output was built from the second
                                // quantization, so words kept from the first would show as wrong
                                // values.
                                set_quant(*op.get_input_output(0, true), c.offset2, c.scale2);
                                if (recompile) g.run_lists.compile_only_marked_for_recompile(g);
                            })
                            .run());
        }
}

// With the new scale 0.25, code 4 is 1 above the output offset and gives 129, while 1000 would be
// 378 and saturates at 255. The first execution runs at ratio 0.5, which is accepted, so the
// refusal of 0.75 comes from the change alone.
TEST(PreparedConstants, RequantizeWordsFollowANewInputScale) {
    struct Case {
        float scale2;
        int status;
        std::vector<int> want;
    };
    // From ratio 0.5 to 0.25 with output offset 128 (no ties); a ratio above 0.5 is refused.
    const Case cases[] = {{0.25f, 0, {129, 127, 130, 255, 0}}, {0.75f, 7, {}}};
    for (const bool recompile : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.scale2 << (recompile ? " recompiled" : ""));
            // A refused case has no expected codes, so its output carries a shape and quantization
            // but no data.
            fx::TensorArg out = c.want.empty() ? fx::TensorArg("fB", {1, 1, 1, 5}).quant(1.0f, 128)
                                               : codes_tensor("fB", 5, c.want, 1.0f, 128);
            EXPECT_TRUE(fx::OpTester("Requantize_qi16_to_qu8@fB.fh")
                            .param(codes_tensor("fh", 5, {4, -4, 8, 1000, -1000}, 0.5f, 0))
                            .output(out)
                            .executions(2)
                            .between_executions([&](Graph &g, const Op &op) {
                                set_quant(*op.get_input_output(0, true), 0, c.scale2);
                                if (recompile) g.run_lists.compile_only_marked_for_recompile(g);
                            })
                            .expect_status(c.status)
                            .run());
        }
}

TEST(DequantizeOps, LargeScalesTakeTheSlowPathWithAWarning) {
    for (const std::uint32_t field : {246u, 247u}) {
        // Builds the scale from a chosen biased exponent and a fixed fraction: fields 246 and 247
        // give about 1.14 x 2^119 and 1.14 x 2^120. The largest result, 96 times the second, is
        // near 2^126.8 and still finite.
        const float scale = std::bit_cast<float>(field << 23 | 0x123456u);
        for (const char *sig : {"Dequantize@ff.fB", "Dequantize@ff.cB", "Dequantize@ff.fb"}) {
            SCOPED_TRACE(::testing::Message() << sig << " field " << field);
            const auto codes = *fx::signature_codes(sig);
            fx::TensorArg in = codes_tensor(codes[1], 3, {3, 5, 100}, scale, 4);
            fx::TensorArg out("ff", {1, 1, 1, 3});
            // Created afresh for each run and before it, so a warning from one signature can't
            // satisfy the check of the next.
            support::LogCapture log(1);
            EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).reference(reference_rule).tolerance(0).run());
            const bool warned =
                log.contains("dequantize:52:WARNING:warning, very large scale on dequantize, will use slow path\n");
            // The message is expected for the upper field and must be absent for the lower one,
            // which places the threshold between the two scales. The values themselves must match
            // the reference with zero tolerance on both sides.
            EXPECT_EQ(warned, field == 247u);
        }
    }
}

// Element i holds code i and must give i x 0.5. All values differ, so walking the 3 by 5 shape in
// another order would put them in the wrong places.
TEST(DequantizeOps, ReferenceTakesAnyRankInRowMajorOrder) {
    std::vector<float> v(15);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i) * 0.5f;
    std::vector<int> q(15);
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = static_cast<int>(i);
    // Built as a flat row just to obtain the raw bytes, which the test then reuses under the shape
    // 3x5x1x1.
    fx::TensorArg in = codes_tensor("fB", 15, q, 0.5f, 0);
    EXPECT_TRUE(fx::OpTester("Dequantize@ff.t")
                    .param(fx::TensorArg("fB", {3, 5, 1, 1}).quant(0.5f, 0).bytes(in.raw()))
                    .output(fx::TensorArg("ff", {3, 5, 1, 1}).data<float>(v))
                    .run());
}

// Code 1 is the tie: 0.5 + 128 = 128.5 must round up to 129. The codes 1000 and -1000 land at 628
// and -372 and saturate at 255 and 0.
TEST(RequantizeOps, SignedSixteenToEight) {
    // Ratio 0.5 with output offset 128: s = 0, M = 16384.
    EXPECT_TRUE(fx::OpTester("Requantize_qi16_to_qu8@fB.fh")
                    .param(codes_tensor("fh", 5, {2, -2, 1, 1000, -1000}, 0.5f, 0))
                    .output(codes_tensor("fB", 5, {129, 127, 129, 255, 0}, 1.0f, 128))
                    .run());
    // The output scale is 1, so these are the ratios themselves: one just above 0.5 and one far
    // below it. Both must be refused with status 7 instead of giving inexact codes.
    for (const float in_scale : {0.5000001f, 0x1p-12f}) {
        EXPECT_TRUE(fx::OpTester("Requantize_qi16_to_qu8@fB.fh")
                        .param(codes_tensor("fh", 2, {1, 2}, in_scale, 0))
                        .output(fx::TensorArg("fB", {1, 1, 1, 2}).quant(1.0f, 0))
                        .expect_status(7)
                        .run())
            << in_scale;
    }
}

TEST(RequantizeOps, ReferenceOffsetsAndFloatInputs) {
    // With equal scales the cast is a pure shift of offset: 0 - 10 + 1000 = 990 and 255 - 10 +
    // 1000 = 1245.
    EXPECT_TRUE(fx::OpTester("Cast@fH.fB")
                    .param(codes_tensor("fB", 2, {0, 255}, 1.0f, 10))
                    .output(codes_tensor("fH", 2, {990, 1245}, 1.0f, 1000))
                    .run());
    EXPECT_TRUE(fx::OpTester("Requantize@t*2")
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({2.5f, kNaN, 1e9f}))
                    .output(codes_tensor("fB", 3, {2, 0, 255}, 1.0f, 0))
                    .run());
}

// At scale 0.1, code 30 must give 3 and code 255, about 25.5, must give 25 rather than 26. Two
// batches with odd width and depth make a missed batch or a misplaced edge element visible.
TEST(RequantizeOps, EightBitCroutonToInt32) {
    fx::TensorArg in("cB", {2, 16, 13, 5});
    in.quant(0.1f, 0);
    std::vector<std::uint8_t> b(in.elements());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 30 : 255);
    in.bytes(b);
    std::vector<std::int32_t> want(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        want[i] = b[i] == 30 ? 3 : 25;
    // Both batches are written.
    EXPECT_TRUE(fx::OpTester("Requantize_qu8_to_int32@ci.cB")
                    .param(in)
                    .output(fx::TensorArg("ci", {2, 16, 13, 5}).data<std::int32_t>(want))
                    .run());
}

TEST(RequantizeOps, EightBitCroutonToInt32RefusesUnalignedInputs) {
    fx::TensorArg in("cB", {1, 8, 6, 32});
    // Two elements of padding before the third dimension move the data off its usual start, and
    // that alone must cause the refusal. The output has no data because none is to be produced.
    in.quant(0.1f, 0).pad_before({0, 0, 2, 0});
    in.bytes(std::vector<std::uint8_t>(in.elements(), 1));
    support::LogCapture log(1);
    EXPECT_TRUE(fx::OpTester("Requantize_qu8_to_int32@ci.cB")
                    .param(in)
                    .output(fx::TensorArg("ci", {1, 8, 6, 32}))
                    .expect_status(7)
                    .run());
    EXPECT_TRUE(log.contains("requantize_opt:80:WARNING:Oops: implementation is unaligned...\n"));
}

// The columns are the third dimension, each with its own multiplier. In the last case column 1 has
// multiplier 2 and gives 7, not twice 3, so the multiplier must act before the fraction is
// dropped; its neighbours must stay at 3.
TEST(RequantizeOps, PerColumnRescale) {
    struct Case {
        // Passed as the third value of the last operand. Raising it from 0 to 1 takes the result
        // for code 7 from 3 to 2.
        std::int32_t s;
        std::vector<std::int32_t> a;
        std::vector<int> want; // for x = 7 in each of 4 columns
    };
    const Case cases[] = {
        {0, {1, 1, 1, 1}, {3, 3, 3, 3}},
        {1, {1, 1, 1, 1}, {2, 2, 2, 2}},
        {0, {1, 2, 1, 1}, {3, 7, 3, 3}},
    };
    for (const Case &c : cases) {
        fx::TensorArg in("cB", {1, 1, 4, 1});
        in.quant(1.0f, 0).bytes(std::vector<std::uint8_t>(4, 7));
        EXPECT_TRUE(fx::OpTester("convert_w_scale@cH.cB.fi*2")
                        .param(in)
                        .param(fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>(c.a))
                        .param(fx::TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({0, 1, c.s}))
                        .output(fx::TensorArg("cH", {1, 1, 4, 1})
                                    .quant(1.0f, 0)
                                    .data<std::uint16_t>({std::uint16_t(c.want[0]), std::uint16_t(c.want[1]),
                                                          std::uint16_t(c.want[2]), std::uint16_t(c.want[3])}))
                        .run());
    }
    // Fewer multipliers than columns rounded up to 4: refused.
    fx::TensorArg in("cB", {1, 1, 5, 1});
    // Five columns round up to 8, so the five multipliers given below fall three short although
    // there is one per column.
    in.quant(1.0f, 0).bytes(std::vector<std::uint8_t>(5, 7));
    EXPECT_TRUE(fx::OpTester("convert_w_scale@cH.cB.fi*2")
                    .param(in)
                    .param(fx::TensorArg("fi", {1, 1, 1, 5}).data<std::int32_t>({1, 1, 1, 1, 1}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({0, 1, 0}))
                    .output(fx::TensorArg("cH", {1, 1, 5, 1}))
                    .expect_status(7)
                    .run());
}

// The operator returns both the codes and the values restored from them. The inputs are multiples
// of the scale 0.5, such as -2 / 0.5 + 10 = 6, so the trip back must be exact.
TEST(QuantizeOps, RoundTripForTest) {
    fx::TensorArg in("ff", {1, 1, 1, 4});
    in.data<float>({0.5f, 1.0f, -2.0f, 3.5f});
    EXPECT_TRUE(fx::OpTester("QuantizeForTest")
                    .param(in)
                    .output(codes_tensor("fB", 4, {11, 12, 6, 17}, 0.5f, 10))
                    .output(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({0.5f, 1.0f, -2.0f, 3.5f}))
                    .run());
}

// Flat outputs smaller than the input are refused instead of overrun.
TEST(QuantizeOps, FlatOutputsSmallerThanTheInputAreRefused) {
    for (const char *sig : {"Quantize@fB.ff", "Quantize@fH.ff", "Quantize_uint8@fB.ff"}) {
        const auto codes = *fx::signature_codes(sig);
        // Eight input elements meet an output with room for four, and the operator must return
        // status 7.
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg("ff", {1, 1, 1, 8}).data<float>(std::vector<float>(8, 1.0f)))
                        .output(fx::TensorArg(codes[0], {1, 1, 1, 4}).quant(1.0f, 0))
                        .expect_status(7)
                        .run())
            << sig;
    }
}

} // namespace
