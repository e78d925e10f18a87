// The block forms of the operators on a graph's input and output road (the reference quantizer, the 8-bit
// crouton-to-flat layout change and the 8-bit flat flattens), each against the element rule of the
// interfaces computed here from its definition, and against the element form that walks the same operands
// through the interfaces (the generic copy or flatten), bit for bit. Seeded random values over odd shapes,
// partial blocks and blocks placed inside their storage, with NaN, infinities, ties and codes past both
// ends of the range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U = std::vector<std::uint32_t>;

std::size_t count(const U &d) {
    std::size_t n = 1;
    for (std::uint32_t v : d)
        n *= v;
    return n;
}

struct Quant {
    float scale;
    std::int32_t offset;
};

// Real to code: x / scale + offset as one fused multiply-add with the correctly rounded reciprocal, rounded
// to nearest with ties to even, a NaN taken as -1, then clamped to [lo, hi].
int real_to_code(float x, Quant q, int lo, int hi) {
    const float v = std::fmaf(x, 1.0f / q.scale, static_cast<float>(q.offset));
    if (std::isnan(v)) return std::clamp(-1, lo, hi);
    const float r = std::nearbyint(v);
    if (r <= static_cast<float>(lo)) return lo;
    if (r >= static_cast<float>(hi)) return hi;
    return static_cast<int>(r);
}
// Code to code: the input code's real value in single precision, then real to code.
int code_to_code(int c, Quant in, Quant out, int lo, int hi) {
    return real_to_code(in.scale * static_cast<float>(c - in.offset), out, lo, hi);
}

// Floats around the codes of q: ties between codes, both ends of the range and past them, NaN of either
// sign, infinities, huge and tiny values, and plain reals.
std::vector<float> edge_reals(support::Rng &rng, std::size_t n, Quant q) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> v(n);
    for (float &x : v) {
        const int k = rng.uniform(-300, 560);
        switch (rng.uniform(0, 9)) {
        case 0:
            x = (rng() & 1) != 0 ? nan : -nan;
            break;
        case 1:
            x = (rng() & 1) != 0 ? inf : -inf;
            break;
        case 2:
            x = (rng() & 1) != 0 ? 3e38f : -3e38f;
            break;
        case 3:
            x = (rng() & 1) != 0 ? 1e-42f : -0.0f;
            break;
        case 4:
        case 5:
            x = (static_cast<float>(k - q.offset) + 0.5f) * q.scale; // a tie when the scale is a power of 2
            break;
        default:
            x = static_cast<float>(k - q.offset) * q.scale + rng.uniform_real(-1.0f, 1.0f) * q.scale;
        }
    }
    return v;
}

// Scales with exact ties (powers of 2), inexact ones, and tiny and huge ones; offsets inside and outside
// the code range.
const Quant kQuants[] = {{0.5f, 0}, {0.05f, 128}, {0.25f, -7}, {0.1f, 300}, {1e-30f, 3}, {3e30f, 255}, {1.0f, 0}};

// Shapes: odd sizes, partial crouton blocks in every dim, exact blocks, one element.
const U kShapes[] = {{1, 3, 5, 7}, {2, 9, 11, 37}, {1, 8, 8, 32}, {1, 1, 1, 1}, {1, 4, 4, 32}};

TEST(IoRoadBlockForms, QuantizeFromFloatMatchesTheElementRule) {
    support::Rng rng(0xB10C, support::Rng::test_name_salt());
    for (const Quant &q : kQuants)
        for (const U &d : kShapes) {
            SCOPED_TRACE(testing::Message() << "scale " << q.scale << " offset " << q.offset << " dims " << d[0] << "x"
                                            << d[1] << "x" << d[2] << "x" << d[3]);
            const std::vector<float> x = edge_reals(rng, count(d), q);
            std::vector<std::uint8_t> want(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                want[i] = static_cast<std::uint8_t>(real_to_code(x[i], q, 0, 255));
            for (const char *key : {"Quantize_uint8@fB.ff", "Nop@t*2"}) {
                SCOPED_TRACE(key);
                EXPECT_TRUE(fx::OpTester(key)
                                .param(TensorArg("ff", d).data(x))
                                .output(TensorArg("fB", d).quant(q.scale, q.offset).data(want))
                                .run());
            }
        }
}

// An output larger than the input in its inner dims takes the input's rows at the output's positions; the
// rest of the output is left as it was.
TEST(IoRoadBlockForms, QuantizeFromFloatIntoALargerOutputKeepsItsRows) {
    support::Rng rng(0xB10D, support::Rng::test_name_salt());
    const Quant q{0.5f, 10};
    const U in = {2, 3, 5, 7}, out = {2, 4, 6, 9};
    const std::vector<float> x = edge_reals(rng, count(in), q);
    EXPECT_TRUE(fx::OpTester("Quantize_uint8@fB.ff")
                    .param(TensorArg("ff", in).data(x))
                    .output(TensorArg("fB", out).quant(q.scale, q.offset))
                    .reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &o) {
                        std::size_t i = 0;
                        for (std::uint32_t b = 0; b < in[0]; ++b)
                            for (std::uint32_t h = 0; h < in[1]; ++h)
                                for (std::uint32_t w = 0; w < in[2]; ++w)
                                    for (std::uint32_t c = 0; c < in[3]; ++c, ++i)
                                        o[0].set<std::uint8_t>(
                                            ((b * out[1] + h) * out[2] + w) * out[3] + c,
                                            static_cast<std::uint8_t>(real_to_code(x[i], q, 0, 255)));
                    })
                    .run());
}

// 8-bit codes to 8-bit codes: the crouton-to-flat change and the flat flattens (the generic flatten is their
// element form), with equal quantizations (a copy), other ones (every code converted) and ones that send
// codes past both ends of the range.
TEST(IoRoadBlockForms, EightBitRequantizingCopiesMatchTheElementRule) {
    struct Form {
        const char *key;
        const char *in_code, *out_code;
        bool flat_output; // the output is the [1, 1, 1, N] vector of the input's elements
        U pads;           // the input's storage before its valid region
        const char *element_key;
    };
    const Form forms[] = {
        {"crt_to_qu8@fB.cB", "cB", "fB", false, {0, 0, 0, 0}, "Nop@t*2"},
        {"crt_to_qu8@fB.cB", "cB", "fB", false, {0, 8, 8, 32}, "Nop@t*2"},
        // A valid region inside its blocks: the element walk.
        {"crt_to_qu8@fB.cB", "cB", "fB", false, {0, 3, 1, 5}, "Nop@t*2"},
        {"Flatten@fB*2", "fB", "fB", true, {0, 0, 0, 0}, "Flatten@t*2"},
        {"Flatten@FB*2", "FB", "FB", true, {0, 0, 0, 0}, "Flatten@t*2"},
        {"Flatten@fb*2", "fb", "fb", true, {0, 0, 0, 0}, "Flatten@t*2"},
    };
    struct Pair {
        Quant in, out;
    };
    const Pair pairs[] = {
        {{0.5f, 7}, {0.5f, 7}},     {{0.05f, 128}, {0.05f, 128}}, {{1.0f, 0}, {2.0f, 10}},     {{0.5f, 0}, {1.0f, 0}},
        {{0.1f, 20}, {0.03f, 250}}, {{0.03f, 250}, {0.1f, -20}},  {{1e-30f, 3}, {3e30f, 100}}, {{0.0f, 0}, {1.0f, 5}},
    };
    support::Rng rng(0xB10E, support::Rng::test_name_salt());
    for (const Form &f : forms)
        for (const Pair &p : pairs)
            for (const U &d : kShapes) {
                SCOPED_TRACE(testing::Message()
                             << f.key << " in " << p.in.scale << "/" << p.in.offset << " out " << p.out.scale << "/"
                             << p.out.offset << " dims " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3]);
                const bool is_signed = f.in_code[1] == 'b';
                const int lo = is_signed ? -128 : 0, hi = is_signed ? 127 : 255;
                const std::vector<std::uint8_t> codes = rng.bytes(count(d));
                std::vector<std::uint8_t> want(codes.size());
                for (std::size_t i = 0; i < codes.size(); ++i) {
                    const int c = is_signed ? static_cast<int>(static_cast<std::int8_t>(codes[i])) : codes[i];
                    want[i] = static_cast<std::uint8_t>(code_to_code(c, p.in, p.out, lo, hi));
                }
                const U out_dims = f.flat_output ? U{1, 1, 1, static_cast<std::uint32_t>(codes.size())} : d;
                for (const char *key : {f.key, f.element_key}) {
                    SCOPED_TRACE(key);
                    TensorArg in = TensorArg(f.in_code, d).quant(p.in.scale, p.in.offset).data(codes);
                    if (f.in_code[0] == 'c') in.pad_before(f.pads);
                    EXPECT_TRUE(fx::OpTester(key)
                                    .param(in)
                                    .output(TensorArg(f.out_code, out_dims).quant(p.out.scale, p.out.offset).data(want))
                                    .run());
                }
            }
}

} // namespace
