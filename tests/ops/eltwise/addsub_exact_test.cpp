// The run-time scaled add, subtract and weighted sum against their exact meaning: real = scale (code -
// offset) in double precision, the weighted sum or difference, then the output's rounding and saturation.
// Quantization parameters are drawn over their whole range (offsets anywhere in the code range, gains from
// tiny to the largest the kernels take), not only offsets near the middle.
//
// The fixed point differs from the exact value by a bounded step that the test computes per element from
// the arithmetic's own description: the final rounding (half a code), the truncations of the sum and of the
// folded offset term (two units of the kernel's shift) and the multipliers' rounding (one unit of the
// multiplier per input code away from its offset). At the higher shifts that is within one code. A
// subtraction may run one shift lower than the gain alone gives: there its offset term leaves the kernel's
// width (for offsets in the code range, one step always brings it back).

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

struct Quant {
    double scale;
    std::int32_t offset;
};

struct Case {
    bool wide = false;     // 16-bit codes
    bool subtract = false; // a - b
    double wa = 1.0, wb = 1.0;
    Quant a, b, out;
    std::vector<std::uint32_t> ca, cb;
};

constexpr std::uint32_t kElements = 256;
const std::vector<std::uint32_t> kDims = {1, 1, 8, 32};

double exact_code(const Case &c, std::uint32_t a, std::uint32_t b) {
    const double ra = c.a.scale * (double(a) - c.a.offset), rb = c.b.scale * (double(b) - c.b.offset);
    const double r = c.wa * ra + (c.subtract ? -1.0 : 1.0) * c.wb * rb;
    const double max = c.wide ? 65535.0 : 255.0;
    return std::fmin(std::fmax(r / c.out.scale + c.out.offset, 0.0), max);
}

// The shift the gain alone gives, as the scaling rules state it: 5 - floor(log2 g) at most 7 for 8-bit
// codes, 13 - floor(log2 g) at most 15 for 16-bit ones, the gain nudged up by their rounding factor first.
int gain_shift(const Case &c) {
    const double A = c.a.scale * c.wa / c.out.scale, B = c.b.scale * c.wb / c.out.scale;
    if (c.wide) {
        const double g = std::fmax(A, B) * (1.0 + 0x1.5p-15);
        return std::min(15, 13 - std::ilogb(g));
    }
    const double g = (c.subtract ? std::fmax(A, B) : std::fabs(A + B)) * (1.0 + 0x1p-12);
    return std::min(7, 5 - std::ilogb(g));
}

// How far the kernel's code may lie from the exact one at this element.
double allowed(const Case &c, std::uint32_t a, std::uint32_t b) {
    const int s = std::max(0, gain_shift(c) - (c.subtract || c.wb < 0 ? 1 : 0));
    const double D = c.wide ? 2.0 : 256.0;
    const double da = std::fabs(double(a) - c.a.offset), db = std::fabs(double(b) - c.b.offset);
    const double fixed = (2.0 + (da + db) / D) / std::ldexp(1.0, s);
    // The ratios are single-precision products of the scales.
    const double A = c.a.scale * c.wa / c.out.scale, B = std::fabs(c.b.scale * c.wb / c.out.scale);
    return 0.5 + fixed + 4e-7 * (A * da + B * db) + 1e-6;
}

fx::TensorArg tensor(const char *code, const Quant &q, const std::vector<std::uint32_t> &codes, bool wide) {
    fx::TensorArg t(code, kDims);
    t.quant(static_cast<float>(q.scale), q.offset);
    if (wide) {
        std::vector<std::uint16_t> v(codes.begin(), codes.end());
        return t.data(v);
    }
    std::vector<std::uint8_t> v(codes.begin(), codes.end());
    return t.data(v);
}

std::string describe(const Case &c) {
    std::ostringstream s;
    s << (c.wide ? "16-bit " : "8-bit ") << (c.subtract ? "subtract" : "add") << " a " << c.a.scale << "/" << c.a.offset
      << " b " << c.b.scale << "/" << c.b.offset << " out " << c.out.scale << "/" << c.out.offset;
    if (c.wa != 1.0 || c.wb != 1.0) s << " weights " << c.wa << ", " << c.wb;
    return s.str();
}

// Runs the case through the operator and compares each code with the exact one.
::testing::AssertionResult run(const Case &c, const std::string &signature, bool weighted) {
    const char *code = signature.find("@cB") != std::string::npos ? "cB" : c.wide ? "fH" : "fB";
    fx::OpTester t(signature);
    t.param(tensor(code, c.a, c.ca, c.wide)).param(tensor(code, c.b, c.cb, c.wide));
    if (weighted) {
        t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(c.wa)}));
        t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(c.wb)}));
    } else {
        std::vector<std::int32_t> words(8, 0);
        words[1] = c.subtract ? 1 : 0; // byte 4: the subtract byte
        t.param(fx::TensorArg("fi", {1, 1, 1, 8}).data(words));
    }
    fx::TensorArg out(code, kDims);
    out.quant(static_cast<float>(c.out.scale), c.out.offset);
    t.output(out);
    t.check_graph([&c](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        support::MismatchReport report;
        for (std::uint32_t i = 0; i < kElements; ++i) {
            const long at[4] = {0, 0, long(i / 32), long(i % 32)};
            const void *p = o->element_addr(4, at, nullptr);
            const double found =
                c.wide ? *static_cast<const std::uint16_t *>(p) : *static_cast<const std::uint8_t *>(p);
            const double want = exact_code(c, c.ca[i], c.cb[i]), tol = allowed(c, c.ca[i], c.cb[i]);
            if (std::fabs(found - want) <= tol) continue;
            report.miss([&](std::ostream &s) {
                s << i << ": a " << c.ca[i] << " b " << c.cb[i] << " gives " << found << ", exact " << want
                  << " (within " << tol << ")";
            });
        }
        return report.result(kElements, "codes off");
    });
    ::testing::AssertionResult r = t.run();
    if (!r) return ::testing::AssertionFailure() << describe(c) << ": " << r.message();
    return r;
}

// small_gain: both ratios below 0.5, where the shift is at its largest (the range whose offset terms are the
// largest); otherwise up to the largest gain each width takes.
Case random_case(support::Rng &rng, bool wide, bool subtract, bool weighted, bool small_gain) {
    Case c;
    c.wide = wide;
    c.subtract = subtract;
    const std::uint32_t top = wide ? 65535u : 255u;
    const double max_gain = wide ? 64.0 : 60.0;
    const float lo = wide ? -10.0f : -9.0f, hi = small_gain ? -1.0f : 6.0f;
    double A, B;
    do {
        A = rng.log_uniform(lo, hi);
        B = rng.log_uniform(lo, hi);
    } while ((subtract || wide ? std::fmax(A, B) : A + B) >= max_gain);
    if (weighted) {
        c.wa = rng.log_uniform(-3, 2);
        c.wb = rng.log_uniform(-3, 2);
        // A difference as a weighted sum: a negative weight of b. The shift then comes from |A - B|, and the
        // multipliers have to stay below 2^14 at it (beyond, the result is left open).
        if (subtract) {
            c.subtract = false;
            c.wb = -c.wb;
            const int shift = std::min(7, 5 - std::ilogb(std::fabs(A - B) * (1.0 + 0x1p-12)));
            if (A == B || std::fmax(A, B) * std::ldexp(1.0, 8 + shift) >= 16000.0)
                return random_case(rng, wide, subtract, weighted, small_gain);
        }
    }
    c.out = {rng.log_uniform(-8, 2), rng.uniform<std::int32_t>(0, static_cast<std::int32_t>(top))};
    c.a = {A * c.out.scale / c.wa, rng.uniform<std::int32_t>(0, static_cast<std::int32_t>(top))};
    c.b = {B * c.out.scale / std::fabs(c.wb), rng.uniform<std::int32_t>(0, static_cast<std::int32_t>(top))};
    // The scales as the tensors hold them (single precision).
    for (Quant *q : {&c.a, &c.b, &c.out})
        q->scale = static_cast<float>(q->scale);
    for (std::uint32_t i = 0; i < kElements; ++i) {
        c.ca.push_back(rng.uniform<std::uint32_t>(0, top));
        c.cb.push_back(rng.uniform<std::uint32_t>(0, top));
    }
    return c;
}

TEST(RunTimeScaledAddSub, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0xADD5, support::Rng::test_name_salt());
    struct Family {
        const char *signature;
        bool wide, weighted;
    };
    const Family families[] = {
        {"addsub_op_flat@fB*3.fi", false, false},
        {"addsub_op_flat@fH*3.fi", true, false},
        {"WeightedSum@fB*3.t*2", false, true},
        {"WeightedSum@cB*3.t*2", false, true},
    };
    for (const Family &f : families)
        for (const bool subtract : {false, true}) {
            // A weighted "subtraction" is a negative weight of b.
            // The offset terms that leave the kernels' width take offsets near the top of the code range
            // together: a few in a hundred draws of small gains.
            for (int k = 0; k < 300; ++k)
                EXPECT_TRUE(run(random_case(rng, f.wide, subtract, f.weighted, k % 3 == 0), f.signature, f.weighted))
                    << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
        }
}

// A gain below 0.5 with a large offset of b: at the shift the gain gives, the folded offset term of the
// subtraction is 200 * 128 + 10240 = 35840, beyond signed 16 bits, and the same in 16-bit codes beyond
// signed 32 bits. Taken as the kernels' width (wrapped), every code comes out 0 (8-bit) or wrong; the
// project keeps the exact meaning, within the rounding step.
TEST(RunTimeScaledAddSub, AnOffsetTermBeyondTheKernelsWidth) {
    Case c8;
    c8.subtract = true;
    c8.a = {0.1, 0};
    c8.b = {0.4, 200};
    c8.out = {1.0, 200};
    for (std::uint32_t i = 0; i < kElements; ++i) {
        c8.ca.push_back(i);
        c8.cb.push_back(255);
    }
    // The literal arithmetic: multipliers 3277 and -13107 at shift 7, the offset term taken in 16 bits.
    const std::int64_t ma = 3277, mb = -13107, shift = 7;
    const std::int64_t o = 200 * 128 - ((ma * 0 + mb * 200 + 128) >> 8);
    ASSERT_EQ(o, 35840);
    const auto o16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(o & 0xFFFF));
    for (std::uint32_t i = 0; i < kElements; ++i) {
        const std::int64_t t = (std::int64_t(i) * ma + 255 * mb) >> 8;
        const std::int64_t u = std::clamp<std::int64_t>(t + o16, INT16_MIN, INT16_MAX);
        const std::int64_t wrapped = std::clamp<std::int64_t>((u + (1 << (shift - 1))) >> shift, 0, 255);
        EXPECT_EQ(wrapped, 0) << "code " << i;
        const double exact = exact_code(c8, i, 255);
        EXPECT_GE(exact, 178.0);
        EXPECT_LE(exact, 204.0);
    }
    EXPECT_TRUE(run(c8, "addsub_op_flat@fB*3.fi", false));

    // 16-bit: gain below 0.5 (shift 15), b's offset 60000, the output's 50000: the term is
    // 50000 * 2^15 + 26214 * 60000 / 2, about 2.43e9.
    Case c16;
    c16.wide = true;
    c16.subtract = true;
    c16.a = {0.1, 1000};
    c16.b = {0.4, 60000};
    c16.out = {1.0, 50000};
    for (std::uint32_t i = 0; i < kElements; ++i) {
        c16.ca.push_back(i * 256);
        c16.cb.push_back(65535 - i * 7);
    }
    EXPECT_GT(50000.0 * 32768.0 + 26214.0 * 60000.0 / 2.0 - 6554.0 * 1000.0 / 2.0, 2147483647.0);
    EXPECT_TRUE(run(c16, "addsub_op_flat@fH*3.fi", false));
}

} // namespace
