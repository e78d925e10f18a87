// The log-softmax operators restored by their type signatures: the reference near a double log-softmax of
// the dequantized inputs; the 8- and 16-bit fast forms near the exact log-softmax under their folded
// factors and within a code of the reference where the folding keeps the factors whole; the named rows
// (equal codes, the maximum and its neighbours, saturation at both ends); refusals of operands whose rows
// do not fit; and every registration from the tester.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/softmax_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace sm = fx::softmax;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

struct Quant {
    float in_scale;
    std::int32_t in_offset;
    float out_scale;
    std::int32_t out_offset;
};

template <typename E> std::vector<E> row_codes(std::size_t n, support::Rng &rng, unsigned base, unsigned spread) {
    const unsigned top = sizeof(E) == 1 ? 255u : 65535u;
    std::vector<E> v(n);
    for (auto &x : v)
        x = static_cast<E>(std::min(top, base + static_cast<unsigned>(rng()) % (spread + 1)));
    return v;
}

std::vector<std::uint32_t> row_of(const fx::TensorArg &t, std::size_t p, std::size_t D) {
    std::vector<std::uint32_t> x(D);
    for (std::size_t c = 0; c < D; ++c)
        x[c] = t.facts().element_bytes == 1 ? t.get<std::uint8_t>(p * D + c) : t.get<std::uint16_t>(p * D + c);
    return x;
}

// The reference form's codes, from its float arithmetic.
fx::OpTester::Reference reference_model(float beta) {
    return [beta](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const std::size_t D = in[0].dims()[3];
        const bool wide = out[0].facts().element_bytes == 2;
        for (std::size_t p = 0; p * D < in[0].elements(); ++p) {
            std::vector<float> x(D);
            for (std::size_t c = 0; c < D; ++c)
                x[c] = static_cast<float>(in[0].real(p * D + c));
            const auto q = sm::log_reference_codes(x, beta, out[0].scale(), out[0].offset(), wide ? 65535 : 255);
            for (std::size_t c = 0; c < D; ++c)
                if (wide)
                    out[0].set<std::uint16_t>(p * D + c, static_cast<std::uint16_t>(q[c]));
                else
                    out[0].set<std::uint8_t>(p * D + c, static_cast<std::uint8_t>(q[c]));
        }
    };
}

// A double log-softmax of the dequantized inputs in codes, limited to the range, within half a code and the
// float error of values of a few tens (a fiftieth of a code at 2^-11): what the reference's rounding of its
// float arithmetic allows.
fx::OpTester::BoundsReference near_exact(float beta, const fx::TensorArg &out) {
    const double top = out.facts().element_bytes == 2 ? 65535 : 255;
    const double scale = out.scale(), offset = out.offset();
    return [beta, top, scale, offset](const std::vector<fx::TensorArg> &in) {
        const std::size_t D = in[0].dims()[3];
        fx::OpTester::RealBounds r;
        for (std::size_t p = 0; p * D < in[0].elements(); ++p) {
            std::vector<double> x(D);
            for (std::size_t c = 0; c < D; ++c)
                x[c] = in[0].real(p * D + c);
            for (double y : sm::exact_log(x, beta)) {
                r.want.push_back((std::clamp(y / scale + offset, 0.0, top) - offset) * scale);
                r.allowed.push_back((0.5 + 0.02) * scale);
            }
        }
        return r;
    };
}

// The fast forms against the exact log-softmax under their folded factors, in real values of the output.
// What the fixed point may add, in codes: the final rounding (half a code) and the rounding of the linear
// part (a sixteenth, 8-bit); the log term's truncation to 2^-sB (under 2^-sB recip codes); each exponential
// within 1.1e-4 relatively of its power of two (the quadratic and its floors) and then truncated (at most
// one unit in 2^15 of the maximum's, 8-bit), so ln S within 1.1e-4 + D / 2^15; and the product with the
// folded reciprocal (2^-15 of the distance from the offset).
fx::OpTester::RealBounds folded_bounds(const fx::TensorArg &in, const fx::TensorArg &out, float beta, bool wide) {
    const std::size_t D = in.dims()[3];
    const sm::LogFactors f = sm::log_factors(beta, in.scale(), out.scale(), out.offset(), wide);
    const double top = wide ? 65535 : 255;
    const double sB = f.linear > 0 ? std::floor(-std::log2(f.linear)) + (wide ? 16 : 8) : 0;
    fx::OpTester::RealBounds r;
    for (std::size_t p = 0; p * D < in.elements(); ++p) {
        const auto y = sm::log_folded(row_of(in, p, D), f);
        for (double v : y) {
            const double err_ln = 1.1e-4 + (wide ? 1e-6 : double(D) / 32768) + std::ldexp(1.0, -int(sB));
            const double codes = 0.5 + (wide ? 0.0 : 1.0 / 16) + err_ln * f.recip + std::fabs(v - f.offset) * 0x1p-15;
            const double want = std::clamp(v, 0.0, top);
            r.want.push_back((want - out.offset()) * out.scale());
            r.allowed.push_back((codes + 1e-6) * out.scale());
        }
    }
    return r;
}

struct LogCase {
    const char *what;
    bool wide;
    Dims dims;
    float beta;
    Quant q;
    unsigned base, spread;
};

const LogCase kCases[] = {
    {"8-bit, scores around the middle", false, {1, 3, 5, 49}, 1.0f, {0.05f, 128, 1.0f / 16, 255}, 60, 140},
    {"8-bit, deep rows", false, {1, 1, 4, 300}, 1.0f, {0.1f, 0, 0.0625f, 255}, 0, 255},
    {"8-bit, wide factor", false, {2, 2, 3, 17}, 2.5f, {0.2f, 100, 0.25f, 250}, 0, 255},
    {"8-bit, tiny factor", false, {1, 2, 2, 64}, 0.01f, {0.002f, 7, 1.0f / 64, 255}, 0, 255},
    {"8-bit, output offset mid-range", false, {1, 2, 7, 9}, 0.7f, {0.03f, 50, 0.05f, 128}, 0, 255},
    {"8-bit, short rows", false, {1, 4, 4, 3}, 1.0f, {0.5f, 0, 0.1f, 200}, 0, 30},
    {"16-bit, scores around the middle", true, {1, 2, 5, 40}, 1.0f, {3e-4f, 30000, 1.0f / 4096, 65535}, 20000, 30000},
    {"16-bit, deep rows", true, {1, 1, 3, 400}, 0.8f, {1e-3f, 0, 1.0f / 2048, 65535}, 0, 60000},
    {"16-bit, wide factor", true, {1, 3, 3, 21}, 1.5f, {0.02f, 900, 0.003f, 60000}, 0, 2000},
    {"16-bit, tiny factor", true, {1, 2, 2, 50}, 0.1f, {2e-5f, 0, 1e-4f, 65535}, 0, 65535},
};

// Every case through the reference (near a double log-softmax and equal to the model of its float
// arithmetic) and the fast form (near the folded exact values), in main memory and TCM.
TEST(LogSoftmax, FormsAgainstTheirModels) {
    support::Rng rng(0x5124, support::Rng::test_name_salt());
    for (const LogCase &k : kCases) {
        SCOPED_TRACE(k.what);
        const std::string code = k.wide ? "fH" : "fB";
        fx::TensorArg in(code, k.dims);
        if (k.wide)
            in.data(row_codes<std::uint16_t>(count(k.dims), rng, k.base, k.spread));
        else
            in.data(row_codes<std::uint8_t>(count(k.dims), rng, k.base, k.spread));
        in.quant(k.q.in_scale, k.q.in_offset);
        const fx::TensorArg out = fx::TensorArg(code, k.dims).quant(k.q.out_scale, k.q.out_offset);
        // The reference: its float arithmetic code for code, and within half a code (and float error) of
        // the exact values where they lie inside the range.
        EXPECT_TRUE(fx::OpTester("LogSoftmax@t*3")
                        .param(in)
                        .param(scalar(k.beta))
                        .output(out)
                        .reference(reference_model(k.beta))
                        .within(near_exact(k.beta, out))
                        .run());
        for (const std::string &sig :
             {"LogSoftmax@" + code + "*2.t", "LogSoftmax@" + std::string(k.wide ? "FH" : "FB") + "*2.t"}) {
            fx::OpTester t(sig);
            t.param(in).param(scalar(k.beta)).output(out);
            t.within([&](const std::vector<fx::TensorArg> &i) { return folded_bounds(i[0], out, k.beta, k.wide); });
            EXPECT_TRUE(t.recode_for(sig)) << sig;
            EXPECT_TRUE(t.run()) << sig;
        }
    }
}

// Where the folding keeps beta x in_scale whole (a short dyadic product) the fast forms lie within a code
// of the reference.
TEST(LogSoftmax, FastFormsWithinACodeOfTheReference) {
    support::Rng rng(0x5125, support::Rng::test_name_salt());
    struct Whole {
        bool wide;
        float in_scale, out_scale;
        std::int32_t out_offset;
        unsigned spread;
    };
    for (const Whole &w :
         {Whole{false, 0.0625f, 1.0f / 16, 255, 80}, Whole{false, 0.1875f, 0.125f, 250, 40},
          Whole{false, 0.03125f, 1.0f / 32, 255, 255}, Whole{true, 1.0f / 1024, 1.0f / 4096, 65535, 8000},
          Whole{true, 3.0f / 4096, 1.0f / 2048, 65000, 20000}}) {
        const Dims dims = {1, 3, 4, 37};
        const std::string code = w.wide ? "fH" : "fB";
        fx::TensorArg in(code, dims);
        if (w.wide)
            in.data(row_codes<std::uint16_t>(count(dims), rng, 1000, w.spread));
        else
            in.data(row_codes<std::uint8_t>(count(dims), rng, 0, w.spread));
        in.quant(w.in_scale, 0);
        EXPECT_TRUE(fx::OpTester("LogSoftmax@" + code + "*2.t")
                        .param(in)
                        .param(scalar(1.0f))
                        .output(fx::TensorArg(code, dims).quant(w.out_scale, w.out_offset))
                        .reference(reference_model(1.0f))
                        .tolerance(w.out_scale * 1.001)
                        .run())
            << code << " in_scale " << w.in_scale;
    }
}

// The rows the operator's meaning pins: equal codes give offset - ln(d) / out_scale (depth 1: the offset);
// the maximum gets offset - ln sum / out_scale and every other code lies lower by beta in_scale (M - x) /
// out_scale; outputs below the range stay at 0 and an offset near the top saturates at 255 or 65535.
TEST(LogSoftmax, NamedRows) {
    struct Row {
        const char *what;
        bool wide;
        std::vector<std::uint32_t> codes;
        float in_scale, out_scale;
        std::int32_t out_offset;
        std::vector<std::uint32_t> want;
    };
    const double l3 = std::log(3.0), l5 = std::log(5.0);
    const auto c8 = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    const auto c16 = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0)); };
    // Codes 10, 12, 14 at in_scale 1/2: real differences 1 and 2.
    const double s3 = std::log(1 + std::exp(-1.0) + std::exp(-2.0));
    const std::vector<Row> rows = {
        {"depth 1", false, {77}, 0.1f, 1.0f / 16, 200, {200}},
        {"depth 1, 16 bits", true, {4000}, 1e-3f, 1.0f / 4096, 60000, {60000}},
        {"equal codes, depth 5",
         false,
         {9, 9, 9, 9, 9},
         0.3f,
         1.0f / 16,
         255,
         std::vector<std::uint32_t>(5, c8(255 - 16 * l5))},
        {"equal codes, depth 3, 16 bits",
         true,
         {500, 500, 500},
         1e-3f,
         1.0f / 4096,
         65535,
         std::vector<std::uint32_t>(3, c16(65535 - 4096 * l3))},
        {"maximum and the others",
         false,
         {14, 10, 12},
         0.5f,
         1.0f / 8,
         255,
         {c8(255 - 8 * s3), c8(255 - 8 * (2 + s3)), c8(255 - 8 * (1 + s3))}},
        {"below the range",
         false,
         {200, 0, 100},
         0.5f,
         0.25f,
         100,
         {c8(100 - 4 * std::log(1 + std::exp(-50.0))), 0, 0}},
        {"offset above the top", false, {200, 5}, 0.1f, 1.0f / 256, 300, {255, 0}},
        {"both ends, 16 bits", true, {60000, 0}, 0.01f, 1.0f / 4096, 65535, {65535, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string code = r.wide ? "fH" : "fB";
        const Dims dims = {1, 1, 1, static_cast<std::uint32_t>(r.codes.size())};
        fx::TensorArg in(code, dims), out(code, dims);
        if (r.wide) {
            in.data(std::vector<std::uint16_t>(r.codes.begin(), r.codes.end()));
            out.data(std::vector<std::uint16_t>(r.want.begin(), r.want.end()));
        } else {
            in.data(std::vector<std::uint8_t>(r.codes.begin(), r.codes.end()));
            out.data(std::vector<std::uint8_t>(r.want.begin(), r.want.end()));
        }
        in.quant(r.in_scale, 3);
        out.quant(r.out_scale, r.out_offset);
        for (const std::string &sig : {std::string("LogSoftmax@t*3"), "LogSoftmax@" + code + "*2.t"}) {
            fx::OpTester t(sig);
            t.param(in).param(scalar(1.0f)).output(out);
            EXPECT_TRUE(t.run()) << sig;
        }
    }
}

// Operands whose rows the walk cannot take are refused before a code is written: an output of other dims
// than the input's, and an output whose storage is shorter than the rows.
TEST(LogSoftmax, MismatchedOperandsAreRefused) {
    support::Rng rng(0x5126, support::Rng::test_name_salt());
    for (const char *code : {"fB", "fH"}) {
        SCOPED_TRACE(code);
        const bool wide = code == std::string("fH");
        fx::TensorArg in(code, {1, 2, 3, 8});
        if (wide)
            in.data(row_codes<std::uint16_t>(48, rng, 0, 65535));
        else
            in.data(row_codes<std::uint8_t>(48, rng, 0, 255));
        in.quant(0.05f, 0);
        for (const Dims &od : {Dims{1, 2, 3, 7}, Dims{1, 2, 2, 8}}) {
            fx::TensorArg out(code, od);
            if (wide)
                out.data(std::vector<std::uint16_t>(count(od), 0)); // as the tester leaves it
            else
                out.data(std::vector<std::uint8_t>(count(od), 0));
            out.quant(1.0f / 16, 255);
            support::LogCapture log;
            EXPECT_TRUE(fx::OpTester(std::string("LogSoftmax@") + code + "*2.t")
                            .param(in)
                            .param(scalar(1.0f))
                            .output(out)
                            .expect_status(-1)
                            .compare_on_failure()
                            .run());
            EXPECT_NE(log.all().find("logsoftmax:"), std::string::npos) << log.all();
        }
    }
}

// Each of the 5 registrations restores and runs from the tester under its signatures' codes.
TEST(LogSoftmaxRegistrations, EveryVariantRuns) {
    support::Rng rng(0x5127, support::Rng::test_name_salt());
    std::set<std::string> all, ran;
    for (const std::string &s : fx::registered_variants("LogSoftmax")) {
        const auto c = fx::signature_codes(s);
        if (c && std::none_of(c->begin(), c->end(), [](const std::string &x) { return x == "fe" || x == "Fe"; }))
            all.insert(s);
    }
    EXPECT_EQ(all.size(), 5u);
    for (const char *code : {"fB", "fH"}) {
        const bool wide = code == std::string("fH");
        const Dims dims = {1, 2, 3, 11};
        fx::TensorArg in(code, dims);
        if (wide)
            in.data(row_codes<std::uint16_t>(count(dims), rng, 100, 3000));
        else
            in.data(row_codes<std::uint8_t>(count(dims), rng, 0, 255));
        in.quant(wide ? 1.0f / 1024 : 0.0625f, 0);
        const fx::TensorArg out = fx::TensorArg(code, dims).quant(wide ? 1.0f / 4096 : 1.0f / 16, wide ? 65535 : 255);
        // Within two codes of the reference's float arithmetic, whichever form runs.
        fx::OpTester t("LogSoftmax");
        t.param(in).param(scalar(1.0f)).output(out).reference(reference_model(1.0f)).tolerance(2.001 * out.scale());
        std::vector<std::string> r;
        EXPECT_TRUE(t.run_each_variant(&r));
        ran.insert(r.begin(), r.end());
    }
    EXPECT_EQ(ran, all);
}

} // namespace
