// Flat operators over graph inputs bound to the caller's exact buffers: each input ends right before an
// inaccessible page, so a read past its last code faults, and the output's pool bytes after its last code
// must keep what they held. Counts that end one code into a vector, mid-vector and on a vector's end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ewise_param_writer.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Meaning = std::function<double(double, double)>;

// The output code of real value v: rounded to nearest, clamped to the code range.
std::int64_t code_of(double v, const fx::TensorArg &o) {
    // Elements of one byte clamp at 255 and all others at 65535, so an output code wider than two
    // bytes needs its own limit here.
    const double max = o.facts().element_bytes == 1 ? 255.0 : 65535.0;
    // The division by the scale runs in double. With scale 0.25 and offset 100, a real 1.3 gives
    // 5.2 + 100 = 105.2 and so code 105, while -30 gives -20, which the next line raises to 0.
    const double c = std::nearbyint(v / static_cast<double>(o.scale()) + o.offset());
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined.
    return static_cast<std::int64_t>(std::fmin(std::fmax(c, 0.0), max));
}

// The narrowing casts lose nothing for codes from code_of, which has already clamped them by the
// same element size test.
void set_code(fx::TensorArg &o, std::size_t i, std::int64_t c) {
    if (o.facts().element_bytes == 1)
        o.set<std::uint8_t>(i, static_cast<std::uint8_t>(c));
    else
        o.set<std::uint16_t>(i, static_cast<std::uint16_t>(c));
}

// The exact meaning of a binary operator on the inputs' real values, in the output's codes (compared within
// one code: the fixed-point forms round their ratios).
fx::OpTester::Reference meaning(Meaning f) {
    // The lambda holds its own copy of f, so the reference outlives the call that built it.
    // Element i of the output depends on element i of each input, with no broadcasting, and an
    // operator with one input gets 0.0 as y.
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::TensorArg &o = out[0];
        for (std::size_t i = 0; i < o.elements(); ++i)
            set_code(o, i, code_of(f(in[0].real(i), in.size() > 1 ? in[1].real(i) : 0.0), o));
    };
}

// One-input families leave b as {}, and the test does not read it for them because their binary
// flag is false.
struct Operands {
    const char *in; // input code (both inputs of a binary operator)
    fx::op::EwiseQuant a, b, out;
};

struct Family {
    const char *what;
    const char *signature;
    const char *out_code;
    bool binary;
    Operands q;
    // The constant operands after the inputs (parameter tensors, weights, flags).
    std::function<std::vector<fx::TensorArg>(const Operands &)> params;
    fx::OpTester::Reference reference;
    // Set for the results that are flags or bit patterns: at output scale 1.0 the one-code
    // tolerance would take a 0 for a 1.
    bool codes_only; // compared code for code (no tolerance)
};

fx::TensorArg scalar_f(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

// Fills a row of n elements with codes over the whole range of the element width. The code avoid
// is never produced, and -1 turns that off because no drawn code is negative.
fx::TensorArg random_codes(const char *code, std::uint32_t n, fx::op::EwiseQuant q, support::Rng &rng,
                           std::int32_t avoid) {
    fx::TensorArg t(code, {1, 1, 1, n});
    t.quant(q.scale, q.offset);
    const bool wide = t.facts().element_bytes == 2;
    std::vector<std::uint8_t> bytes(t.storage_bytes());
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t c = wide ? rng.uniform<std::uint32_t>(0, 65535) : rng.uniform<std::uint32_t>(0, 255);
        // Flipping the lowest bit keeps the code in range and always moves it off avoid: with
        // avoid 0, a drawn 0 becomes 1.
        if (static_cast<std::int32_t>(c) == avoid) c ^= 1; // no zero divisor
        if (wide) {
            // Low byte first: 0x1234 is stored as 0x34, 0x12.
            bytes[2 * i] = static_cast<std::uint8_t>(c);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        } else {
            bytes[i] = static_cast<std::uint8_t>(c);
        }
    }
    return t.bytes(bytes);
}

TEST(FlatOperators, InputsAtAGuardPageAndPoolNeighboursUntouched) {
    // One generator serves all families and counts in turn, so adding or reordering a family
    // changes the inputs of those after it.
    support::Rng rng(0xB0D5, support::Rng::test_name_salt());
    using fx::op::EwiseQuant;
    const auto none = [](const Operands &) { return std::vector<fx::TensorArg>{}; };
    const auto div_flags = [](const Operands &) {
        return std::vector<fx::TensorArg>{fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, 0})};
    };
    const auto add_u8 = [](const Operands &q) {
        return std::vector<fx::TensorArg>{fx::op::addsub_u8_params(q.a, q.b, q.out).tensor()};
    };
    // Subtraction runs the same operator as addition, and the last argument of the parameter block
    // is what tells them apart.
    const auto sub_u8 = [](const Operands &q) {
        return std::vector<fx::TensorArg>{fx::op::addsub_u8_params(q.a, q.b, q.out, true).tensor()};
    };
    const auto add_u16 = [](const Operands &q) {
        return std::vector<fx::TensorArg>{fx::op::addsub_u16_params(q.a, q.b, q.out).tensor()};
    };
    const auto mul_u8 = [](const Operands &q) {
        return std::vector<fx::TensorArg>{fx::op::mul_u8_params(q.a, q.b, q.out).tensor()};
    };
    const auto min_u8 = [](const Operands &q) {
        return std::vector<fx::TensorArg>{fx::op::minimax_u8_params(q.a, q.b, q.out, true).tensor()};
    };
    // These weights must match the 0.75 and 0.5 written into the weighted sum's reference below.
    const auto weights = [](const Operands &) { return std::vector<fx::TensorArg>{scalar_f(0.75f), scalar_f(0.5f)}; };
    const auto less = [](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        for (std::size_t i = 0; i < out[0].elements(); ++i)
            out[0].set<std::uint8_t>(i, in[0].real(i) < in[1].real(i) ? 1 : 0);
    };
    // Flipping the top bit maps the signed codes -128 to 127 onto 0 to 255 in order: 0x80 becomes
    // 0x00 and 0x7F becomes 0xFF.
    const auto flip = [](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        for (std::size_t i = 0; i < out[0].elements(); ++i)
            out[0].set<std::uint8_t>(i, static_cast<std::uint8_t>(in[0].get<std::uint8_t>(i) ^ 0x80u));
    };
    // With b's offset at 0, avoiding code 0 keeps the divisor at 0.25 or more. The largest
    // quotient, 126 / 0.25 = 504, lies far above the output's top of 127, so saturation is covered
    // too.
    const Operands div_q{"fB", {0.5f, 3}, {0.25f, 0}, {1.0f, 128}};
    // Sums run from -27.4 to 49.1 while the output holds -25 to 38.75, so addition can clamp at
    // both ends.
    const Operands add_q{"fB", {0.1f, 120}, {0.2f, 77}, {0.25f, 100}};
    const Family families[] = {
        {"division", "Div.exe_flat@fB*3.fi", "fB", true, div_q, div_flags,
         meaning([](double x, double y) { return x / y; }), false},
        {"floor division", "FloorDiv.exe_flat@fB*3.fi", "fB", true, div_q, div_flags,
         meaning([](double x, double y) { return std::floor(x / y); }), false},
        {"8-bit add", "addsub_op_flat@fB*3.fi", "fB", true, add_q, add_u8,
         meaning([](double x, double y) { return x + y; }), false},
        {"8-bit subtract", "addsub_op_flat@fB*3.fi", "fB", true, add_q, sub_u8,
         meaning([](double x, double y) { return x - y; }), false},
        {"16-bit add",
         "addsub_op_flat@fH*3.fi",
         "fH",
         true,
         {"fH", {0.001f, 30000}, {0.002f, 20000}, {0.004f, 32768}},
         add_u16,
         meaning([](double x, double y) { return x + y; }),
         false},
        {"weighted sum", "WeightedSum@fB*3.t*2", "fB", true, add_q, weights,
         meaning([](double x, double y) { return 0.75 * x + 0.5 * y; }), false},
        {"8-bit multiply",
         "mul_op_flat@fB*3.fi",
         "fB",
         true,
         {"fB", {0.05f, 128}, {0.04f, 100}, {0.1f, 60}},
         mul_u8,
         meaning([](double x, double y) { return x * y; }),
         false},
        {"8-bit minimum", "minimax_op@fB*3.fi", "fB", true, add_q, min_u8,
         meaning([](double x, double y) { return std::fmin(x, y); }), false},
        {"comparison", "Less@fB*3", "fB", true, {"fB", {0.1f, 128}, {0.1f, 128}, {1.0f, 0}}, none, less, true},
        {"requantize",
         "Requantize_qi16_to_qu8@fB.fh",
         "fB",
         false,
         {"fh", {0.01f, 0}, {}, {0.1f, 128}},
         none,
         meaning([](double x, double) { return x; }),
         false},
        {"cast", "Cast@fB.fb", "fB", false, {"fb", {1.0f, 0}, {}, {1.0f, 0}}, none, flip, true},
    };
    // In 128-byte vectors, 129 one-byte codes are one vector and one code, 1000 are seven and 104
    // codes, and 1024 are exactly eight. Two-byte codes end in the same three ways.
    for (const Family &f : families)
        for (const std::uint32_t n : {129u, 1000u, 1024u}) {
            fx::OpTester t(f.signature);
            t.input(random_codes(f.q.in, n, f.q.a, rng, -1));
            // The second input avoids its own offset, the code whose real value is zero. Division
            // needs this, and the other operators merely lose one code.
            if (f.binary) t.input(random_codes(f.q.in, n, f.q.b, rng, f.q.b.offset));
            for (fx::TensorArg &p : f.params(f.q))
                t.param(std::move(p));
            fx::TensorArg out(f.out_code, {1, 1, 1, n});
            out.quant(f.q.out.scale, f.q.out.offset);
            t.output(out).reference(f.reference).guard_buffers();
            // The extra thousandth absorbs floating-point error in a difference of exactly one
            // code. At scale 0.25 the limit is 0.25025, so two codes apart, 0.5, still fails.
            if (!f.codes_only) t.tolerance(1.001 * f.q.out.scale);
            EXPECT_TRUE(t.run()) << f.what << " of " << n << " codes";
        }
}

} // namespace
