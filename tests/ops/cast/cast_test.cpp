// The fixed-rule casts restored by their type signatures and run: the rules' known values on every variant
// that holds the element types (flat loops, block flips and tiled forms alike), every registration against
// the scalar reference over random tensors of odd shapes, and the operands a cast refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cast/cast.h"
#include "kxn/float16.h"
#include "kxn/op.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

// T has to match the storage of the code, so an fp16 row (fe) takes std::uint16_t bit patterns
// rather than floats. The length of the list becomes the depth.
template <typename T> fx::TensorArg row(const std::string &code, std::vector<T> v) {
    return fx::TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

// The rounding to fp16 happens here, before the cast sees the value, so h(3.9f) enters as about
// 3.9004.
std::uint16_t h(float f) {
    return Float16(f).bits;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fixed-rule keys of a name: the requantizing casts share the name `v::Cast` and follow other rules.
std::vector<std::string> fixed_rule_keys(const std::string &name) {
    std::vector<std::string> keys = fx::registered_variants(name);
    // Signature codes run output first, then input. A key goes when its codes do not parse, when
    // there are not exactly two, when either has no type facts, or when both types are quantized
    // with different element widths. A quantized 8-bit to 16-bit pair is dropped, for instance,
    // while u8 to s8 stays because both take one byte. CastVariant relies on this filter, as it
    // dereferences the parsed codes without a test.
    std::erase_if(keys, [](const std::string &k) {
        const auto c = fx::signature_codes(k);
        if (!c || c->size() != 2) return true;
        const auto *o = fx::tensor_type_facts((*c)[0]), *i = fx::tensor_type_facts((*c)[1]);
        return o == nullptr || i == nullptr || (o->quantized && i->quantized && o->element_bytes != i->element_bytes);
    });
    return keys;
}

struct KnownCase {
    std::string what;
    std::string name;
    fx::TensorArg in, out;
};

// Each case runs under every variant of its name whose codes keep the operands' element types.
TEST(CastKnownValues, EveryVariantGivesTheRulesResults) {
    // The top-bit flip shifts a code by half the range: 200 ^ 0x80 is 72, and 0xFFFF ^ 0x8000 is
    // 32767. In int32 to float, 16777219 is the telling value, since it needs 25 bits: truncation
    // gives 16777218 where rounding to nearest even would give 16777220. NaN saturates by its sign
    // bit, so 0x7E00 gives 255 and 0xFE00 gives 0. For int64, 4294967301 is 2^32 + 5 and leaves 5,
    // with no saturation.
    const KnownCase cases[] = {
        {"u8 to s8 flips the top bit", "Cast", row<std::uint8_t>("fB", {200, 0, 128, 255, 127}),
         row<std::int8_t>("fb", {72, -128, 0, 127, -1})},
        {"s8 to u8", "Cast", row<std::int8_t>("fb", {-128, 72, 0, -1}), row<std::uint8_t>("fB", {0, 200, 128, 127})},
        {"s16 -1 is u16 32767", "Cast", row<std::int16_t>("fh", {-1, -32768, 0, 32767}),
         row<std::uint16_t>("fH", {32767, 0, 32768, 65535})},
        {"u16 to s16", "Cast", row<std::uint16_t>("fH", {32767, 0, 65535}),
         row<std::int16_t>("fh", {-1, -32768, 32767})},
        {"int32 saturates to u8", "Cast", row<std::int32_t>("fi", {300, -5, 255, 0, 70000, -70000}),
         row<std::uint8_t>("fB", {255, 0, 255, 0, 255, 0})},
        {"int32 saturates to u16", "Cast", row<std::int32_t>("fi", {70000, -1, 65535, 12345}),
         row<std::uint16_t>("fH", {65535, 0, 65535, 12345})},
        {"u8 zero-extends", "Cast", row<std::uint8_t>("fB", {200, 0, 255}).quant(0.5f, 100),
         row<std::int32_t>("fi", {200, 0, 255})},
        {"u16 zero-extends", "Cast", row<std::uint16_t>("fH", {65535, 0, 40000}),
         row<std::int32_t>("fi", {65535, 0, 40000})},
        {"int32 to float truncates", "Cast",
         row<std::int32_t>("fi", {16777217, -16777217, std::numeric_limits<std::int32_t>::min(), 2147483647, 0, -3,
                                  16777219, -16777219}),
         row<float>(
             "ff", {16777216.0f, -16777216.0f, -2147483648.0f, 2147483520.0f, 0.0f, -3.0f, 16777218.0f, -16777218.0f})},
        {"fp16 to u8 toward zero", "Cast",
         row<std::uint16_t>("fe", {h(3.9f), h(255.9f), h(300.0f), h(-0.5f), h(-3.0f), h(kInf), h(-kInf), 0x7E00, 0xFE00,
                                   0x0001, h(0.99f), h(65504.0f)}),
         row<std::uint8_t>("fB", {3, 255, 255, 0, 0, 255, 0, 255, 0, 0, 0, 255})},
        {"float to int32 toward zero, saturating", "Cast",
         row<float>("ff", {2.9f, -2.9f, 3e9f, -3e9f, kInf, -kInf, kNaN, -kNaN, 2147483520.0f, -2147483648.0f, -0.5f}),
         row<std::int32_t>("fi", {2, -2, 2147483647, std::numeric_limits<std::int32_t>::min(), 2147483647,
                                  std::numeric_limits<std::int32_t>::min(), 2147483647,
                                  std::numeric_limits<std::int32_t>::min(), 2147483520,
                                  std::numeric_limits<std::int32_t>::min(), 0})},
        {"float to u8", "Cast", row<float>("ff", {255.9f, -0.7f, 3e9f, kNaN, 17.5f}),
         row<std::uint8_t>("cB", {255, 0, 255, 255, 17})},
        {"int64 keeps the low word", "Cast", row<std::int64_t>("fl", {4294967301LL, -1LL, 0x7FFFFFFF80000000LL}),
         row<std::int32_t>("fi", {5, -1, std::numeric_limits<std::int32_t>::min()})},
        {"int32 sign-extends", "Cast", row<std::int32_t>("fi", {std::numeric_limits<std::int32_t>::min(), -1, 7}),
         row<std::int64_t>("fl", {-2147483648LL, -1LL, 7LL})},
        {"the scale-1 name zero-extends", "Cast.scale1.off0", row<std::uint8_t>("fB", {200, 1}),
         row<std::int32_t>("fi", {200, 1})},
        {"the scale-1 name saturates", "Cast.scale1.off0", row<std::int32_t>("fi", {-5, 300}),
         row<std::uint8_t>("fB", {0, 255})},
    };
    for (const KnownCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the variants that accept the case's types; without it, a case that matched no
        // registration would pass with nothing run.
        unsigned ran = 0;
        for (const std::string &key : fixed_rule_keys(c.name)) {
            fx::OpTester t(key);
            t.param(c.in).output(c.out);
            // The case states its operands in one layout, and this switches them to the codes of
            // the key. A false result means the variant does not hold these element types.
            if (!t.recode_for(key)) continue;
            EXPECT_TRUE(t.run()) << key;
            ++ran;
        }
        EXPECT_NE(ran, 0u);
    }
}

// The casts keep whatever quantization the output has: the codes alone decide.
TEST(CastKnownValues, QuantizationIsNeitherReadNorAdjusted) {
    // With scale 0.25 and offset 0 the flip also keeps the real value: code 200 means (200 - 128)
    // * 0.25 = 18, and so does 72 * 0.25. The second output has an unrelated quantization and must
    // still receive the same codes.
    const fx::TensorArg in = row<std::uint8_t>("fB", {0, 128, 200}).quant(0.25f, 128);
    EXPECT_TRUE(fx::OpTester("Cast").param(in).output(row<std::int8_t>("fb", {-128, 0, 72}).quant(0.25f, 0)).run());
    EXPECT_TRUE(fx::OpTester("Cast").param(in).output(row<std::int8_t>("fb", {-128, 0, 72}).quant(3.0f, -7)).run());
}

// Whole blocks are flipped: the padding of every block (zero in the input) becomes 0x80 in the output.
TEST(CastKnownValues, CroutonFlipsCoverThePadding) {
    // Only 105 of the 2048 bytes in the 8x8x32 block are elements; the rest is padding.
    const Dims dims = {1, 3, 5, 7};
    fx::TensorArg in("cB", dims);
    in.data(std::vector<std::uint8_t>(count(dims), 0x81));
    fx::OpTester t("Cast@cb.cB");
    t.param(in).output(fx::TensorArg("cb", dims).data(std::vector<std::int8_t>(count(dims), 1)));
    t.check_graph([](Graph &, const Op &op) {
        const Tensor *out = op.get_input_output(0, false);
        // Walks the padded block instead of the dims. Elements turn from 0x81 to 0x01, padding
        // from 0x00 to 0x80.
        for (long h = 0; h < 8; ++h)
            for (long w = 0; w < 8; ++w)
                for (long d = 0; d < 32; ++d) {
                    const long c[4] = {0, h, w, d};
                    const bool valid = h < 3 && w < 5 && d < 7;
                    // Read as unsigned although the tensor is signed: as std::int8_t, 0x80 would
                    // be -128 and never equal the int constant 128.
                    const auto v = *static_cast<const std::uint8_t *>(out->element_addr(4, c, nullptr));
                    if (v != (valid ? 0x01 : 0x80))
                        return ::testing::AssertionFailure()
                               << "byte at " << h << "," << w << "," << d << " is " << int(v);
                }
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

// --- every registration against the scalar reference ---

template <typename O, typename I>
void apply(void (*k)(O *, const I *, std::size_t), const fx::TensorArg &in, fx::TensorArg &out) {
    const std::size_t n = in.elements();
    std::vector<I> src(n);
    std::memcpy(src.data(), in.raw().data(), n * sizeof(I));
    std::vector<O> dst(n);
    k(dst.data(), src.data(), n);
    out.raw().assign(reinterpret_cast<const std::uint8_t *>(dst.data()),
                     reinterpret_cast<const std::uint8_t *>(dst.data()) + n * sizeof(O));
}

bool is_i32(DType d) {
    return d == DType::Int32 || d == DType::QInt32;
}

// The rule for (output, input) element types, from the scalar references.
void reference(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    // Signed and unsigned partners use one kernel in both directions, since flipping the top bit
    // twice restores the code; it runs on unsigned integers because only the bits matter. A pair
    // outside the list fails the test instead of leaving the output without a reference answer.
    const DType o = outs[0].facts().dtype, i = ins[0].facts().dtype;
    namespace r = kxn::ref;
    if ((o == DType::QUInt8 && i == DType::QInt8) || (o == DType::QInt8 && i == DType::QUInt8))
        apply<std::uint8_t, std::uint8_t>(r::cast_xor_u8, ins[0], outs[0]);
    else if ((o == DType::QUInt16 && i == DType::QInt16) || (o == DType::QInt16 && i == DType::QUInt16))
        apply<std::uint16_t, std::uint16_t>(r::cast_xor_u16, ins[0], outs[0]);
    else if (o == DType::QUInt8 && is_i32(i))
        apply<std::uint8_t, std::int32_t>(r::cast_i32_to_u8_sat, ins[0], outs[0]);
    else if (o == DType::QUInt16 && is_i32(i))
        apply<std::uint16_t, std::int32_t>(r::cast_i32_to_u16_sat, ins[0], outs[0]);
    else if (is_i32(o) && i == DType::QUInt8)
        apply<std::int32_t, std::uint8_t>(r::cast_u8_to_i32, ins[0], outs[0]);
    else if (is_i32(o) && i == DType::QUInt16)
        apply<std::int32_t, std::uint16_t>(r::cast_u16_to_i32, ins[0], outs[0]);
    else if (o == DType::Float32 && is_i32(i))
        apply<float, std::int32_t>(r::cast_i32_to_f32_trunc, ins[0], outs[0]);
    else if (o == DType::QUInt8 && i == DType::Float16)
        apply<std::uint8_t, std::uint16_t>(r::cast_f16_to_u8_trunc, ins[0], outs[0]);
    else if (is_i32(o) && i == DType::Float32)
        apply<std::int32_t, float>(r::cast_f32_to_i32_trunc, ins[0], outs[0]);
    else if (o == DType::QUInt8 && i == DType::Float32)
        apply<std::uint8_t, float>(r::cast_f32_to_u8_trunc, ins[0], outs[0]);
    else if (is_i32(o) && i == DType::Int64)
        apply<std::int32_t, std::int64_t>(r::cast_i64_to_i32, ins[0], outs[0]);
    else if (o == DType::Int64 && is_i32(i))
        apply<std::int64_t, std::int32_t>(r::cast_i32_to_i64, ins[0], outs[0]);
    else
        ADD_FAILURE() << "no rule for this pair of element types";
}

// Random codes of the element type; floats mix ordinary values, values near and beyond the int limits,
// and the special values; fp16 takes every bit pattern.
fx::TensorArg random_tensor(const std::string &code, const Dims &dims, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    const std::size_t n = count(dims);
    std::vector<std::uint8_t> bytes(n * t.facts().element_bytes);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(rng());
    t.bytes(bytes);
    // For every other type the random bytes above are the final content; floats are overwritten
    // element by element.
    if (t.facts().dtype == DType::Float32) {
        const float specials[] = {kInf, -kInf, kNaN, 0.0f, -0.0f, 2147483648.0f, -2147483648.0f, 255.5f};
        for (std::size_t k = 0; k < n; ++k) {
            // Pick 0 spans +-300 around the u8 limits, 1 spans +-3e9 past the int32 limits, 2
            // spans +-70000, and 3 takes a special value. The draw below maps 0 to 20000 onto -1
            // to 1, so 15000 gives 0.5 and, at magnitude 300, 150.
            const unsigned pick = rng() % 4;
            const float mag = pick == 0 ? 300.0f : pick == 1 ? 3e9f : 70000.0f;
            float v = (static_cast<float>(rng() % 20001) / 10000.0f - 1.0f) * mag;
            if (pick == 3) v = specials[rng() % std::size(specials)];
            t.set<float>(k, v);
        }
    }
    return t;
}

class CastVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(CastVariant, MatchesTheReferenceOnOddShapes) {
    support::Rng rng(0xCA57, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    // A single element; part of one block; two batches that spill past a block in height, width
    // and depth; and a row of 131, which for byte elements is one 128-byte vector plus 3.
    for (const Dims &dims : {Dims{1, 1, 1, 1}, Dims{1, 3, 5, 7}, Dims{2, 9, 11, 37}, Dims{1, 1, 1, 131}}) {
        const fx::TensorArg in = random_tensor(codes[1], dims, rng);
        EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(fx::TensorArg(codes[0], dims)).reference(reference).run())
            << dims[1] << "x" << dims[2] << "x" << dims[3];
    }
}

std::vector<std::string> cast_keys() {
    std::vector<std::string> keys = fixed_rule_keys("Cast");
    for (const std::string &k : fixed_rule_keys("Cast.scale1.off0"))
        keys.push_back(k);
    return keys;
}

// GoogleTest evaluates cast_keys() when it registers parameterized tests during InitGoogleTest, so
// the operators must have been registered by then.
INSTANTIATE_TEST_SUITE_P(Registered, CastVariant, ::testing::ValuesIn(cast_keys()), fx::variant_test_name);

// --- refusals ---

TEST(CastRefusals, AnInputWithFewerElementsThanTheOutputIsRefused) {
    // The output wants five elements and the input has three, so a loop over the output's count
    // would read past the input.
    EXPECT_TRUE(fx::OpTester("Cast@fi.fB")
                    .param(row<std::uint8_t>("fB", {1, 2, 3}))
                    .output(fx::TensorArg("fi", {1, 1, 1, 5}))
                    .expect_status(7)
                    .run());
}

TEST(CastRefusals, CroutonFlipsNeedOnePaddedGeometry) {
    // Depth 32 fills exactly one block and depth 64 needs two, so a block-by-block flip would run
    // out of input blocks.
    fx::TensorArg in("cB", {1, 8, 8, 32});
    in.data(std::vector<std::uint8_t>(8 * 8 * 32, 7));
    EXPECT_TRUE(fx::OpTester("Cast@cb.cB").param(in).output(fx::TensorArg("cb", {1, 8, 8, 64})).expect_status(7).run());
}

} // namespace
