// The softmax operators restored by their type signatures: the crouton fixed-point forms code for code
// against a scalar model of their arithmetic (and near a double softmax), over depths that take the block
// and the per-row kernels, partial chunks, rows and columns; the integer-parameter and scratch forms
// against the float form; the flat fast paths near the model of their exponentials and of a double
// softmax, with the kernel each depth takes; the depth-2 table; the small-depth form; and the refusals
// (a depth beyond the scratch, operands the walks cannot take, small-depth depths and padding).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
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
// An Int32 parameter: the scalar "ni" or a one-element "fi" tensor.
fx::TensorArg ints(const std::string &code, std::int32_t v) {
    return fx::TensorArg(code, code == "ni" ? Dims{} : Dims{1, 1, 1, 1}).data(std::vector<std::int32_t>{v});
}

template <typename E> fx::TensorArg codes(const std::string &code, const Dims &d, support::Rng &rng, unsigned spread) {
    std::vector<E> v(count(d));
    const unsigned top = sizeof(E) == 1 ? 255u : 65535u;
    const unsigned base = static_cast<unsigned>(rng()) % (top + 1);
    for (auto &x : v)
        x = static_cast<E>(std::min(top, base + static_cast<unsigned>(rng()) % (spread + 1)));
    return fx::TensorArg(code, d).data(v);
}

// Each position's codes through the model.
fx::OpTester::Reference crouton_model(const sm::Folded &f, bool wide) {
    return [f, wide](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const std::size_t D = in[0].dims()[3];
        for (std::size_t p = 0; p * D < in[0].elements(); ++p) {
            std::vector<std::uint32_t> x(D);
            for (std::size_t c = 0; c < D; ++c)
                x[c] = wide ? in[0].get<std::uint16_t>(p * D + c) : in[0].get<std::uint8_t>(p * D + c);
            const auto y = sm::crouton_codes(x, f, wide);
            for (std::size_t c = 0; c < D; ++c) {
                if (wide)
                    out[0].set<std::uint16_t>(p * D + c, static_cast<std::uint16_t>(y[c]));
                else
                    out[0].set<std::uint8_t>(p * D + c, static_cast<std::uint8_t>(y[c]));
            }
        }
    };
}

// The codes found, read as probabilities, lie within tol of a double softmax of the dequantized inputs.
::testing::AssertionResult near_exact(const fx::TensorArg &in, const fx::TensorArg &out, float beta, double tol) {
    const std::size_t D = in.dims()[3];
    for (std::size_t p = 0; p * D < in.elements(); ++p) {
        std::vector<double> x(D);
        for (std::size_t c = 0; c < D; ++c)
            x[c] = in.real(p * D + c);
        const auto y = sm::exact(x, std::fabs(beta));
        for (std::size_t c = 0; c < D; ++c)
            if (std::fabs(out.real(p * D + c) - y[c]) > tol)
                return ::testing::AssertionFailure()
                       << "position " << p << " channel " << c << ": " << out.real(p * D + c) << " against " << y[c];
    }
    return ::testing::AssertionSuccess();
}

// The crouton forms' codes against a double softmax of the folded factor, 2^(-(M - x) m / 2^s) over a
// position's channels (the factor is rounded to m / 2^s before any arithmetic: that rounding is the
// operator's, the rest is compared with exact values). What the fixed point may add, per channel c with p
// the exact probability and E_j = 2^15 2^(-(M - x_j) m / 2^s) the exact exponentials:
// - each exponential within eps_e of E_j relatively (the segment quadratics with their floors come within
//   8.8e-5 of 2^(14 + a / 2^16); their constant offset of 2^-16 in the exponent adds 1.1e-5, the 16-bit
//   form's truncated argument another 1.1e-5) and then truncated to an integer (at most 1);
// - so the row sum within eps_e + D / sum E relatively, and e_c / S within
//   (p (2 eps_e + D / sum E) + 1 / sum E) / (1 - eps_e - D / sum E) of p;
// - the 16-bit reciprocal and the halving of the sum's product within 2^-14 relatively;
// - the final shifts: under one code (8-bit: truncations then a rounding; 16-bit: one truncation).
// Codes saturate at the top of the range, so the exact value is limited to it first.
fx::OpTester::RealBounds folded_softmax(const fx::TensorArg &in, const sm::Folded &f, bool wide) {
    const std::size_t D = in.dims()[3];
    const double top = wide ? 65535 : 255, unit = wide ? 65536 : 256, eps_e = 1.1e-4, eps_r = 0x1p-14;
    const double factor = double(f.m) / std::ldexp(1.0, int(f.s));
    fx::OpTester::RealBounds r;
    for (std::size_t p = 0; p * D < in.elements(); ++p) {
        std::vector<double> x(D);
        double m = 0;
        for (std::size_t c = 0; c < D; ++c) {
            x[c] = wide ? in.get<std::uint16_t>(p * D + c) : in.get<std::uint8_t>(p * D + c);
            m = std::max(m, x[c]);
        }
        double sum = 0;
        for (double &v : x)
            sum += (v = 32768 * std::exp2(-(m - v) * factor));
        const double beta = eps_e + double(D) / sum;
        for (std::size_t c = 0; c < D; ++c) {
            const double prob = x[c] / sum;
            const double off = (prob * (eps_e + beta + eps_r) + 1 / sum) / (1 - beta);
            r.want.push_back(std::min(prob, top / unit));
            r.allowed.push_back(off + 1 / unit);
        }
    }
    return r;
}

struct CroutonCase {
    bool wide;
    float in_scale, beta;
};

// Depth 32 takes the block kernel, 33 the per-row one with a one-channel last chunk, 4096 the largest the
// stack scratch holds; widths and heights end inside blocks.
TEST(SoftmaxCrouton, CodesMatchTheModel) {
    support::Rng rng(0x50F7, support::Rng::test_name_salt());
    for (const bool wide : {false, true}) {
        const std::string code = wide ? "cH" : "cB";
        const std::string sig = "Softmax_Crouton@" + code + "*2.t";
        const float out_scale = wide ? 1.0f / 65536 : 1.0f / 256;
        for (std::uint32_t d : {1u, 31u, 32u, 33u, 64u, 100u, 4096u})
            for (std::uint32_t w : {1u, 5u, 8u, 13u})
                for (std::uint32_t h : {1u, 7u, 9u}) {
                    if (d == 4096 && w * h > 40) continue;
                    const float in_scale = wide ? 1e-4f * float(1 + rng() % 50) : 0.002f * float(1 + rng() % 60);
                    const float beta = 0.5f + float(rng() % 100) / 40.0f;
                    const Dims dims = {1, h, w, d};
                    fx::TensorArg in =
                        wide ? codes<std::uint16_t>(code, dims, rng, 20000) : codes<std::uint8_t>(code, dims, rng, 255);
                    in.quant(in_scale, static_cast<std::int32_t>(rng() % 200));
                    const sm::Folded f = sm::fold(beta, in_scale, out_scale, wide);
                    fx::TensorArg out = fx::TensorArg(code, dims).quant(out_scale, 0);
                    fx::OpTester t(sig);
                    t.param(in).param(scalar(beta)).output(out).reference(crouton_model(f, wide));
                    t.within([&](const std::vector<fx::TensorArg> &i) { return folded_softmax(i[0], f, wide); });
                    ASSERT_TRUE(t.run()) << sig << " " << h << "x" << w << "x" << d;
                }
    }
}

// The model's codes stay near a double softmax: the fixed point's error bound for these factors.
TEST(SoftmaxCrouton, ModelIsNearExactSoftmax) {
    support::Rng rng(0x50F8, support::Rng::test_name_salt());
    for (const bool wide : {false, true})
        for (std::uint32_t d : {1u, 2u, 7u, 33u, 100u}) {
            const float in_scale = wide ? 3e-4f : 0.05f, beta = 1.3f;
            const float out_scale = wide ? 1.0f / 65536 : 1.0f / 256;
            fx::TensorArg in = wide ? codes<std::uint16_t>("cH", {1, 3, 5, d}, rng, 30000)
                                    : codes<std::uint8_t>("cB", {1, 3, 5, d}, rng, 255);
            in.quant(in_scale, 7);
            fx::TensorArg out = fx::TensorArg(wide ? "cH" : "cB", {1, 3, 5, d}).quant(out_scale, 0);
            std::vector<fx::TensorArg> ins{in};
            std::vector<fx::TensorArg> outs{out};
            for (auto &o : outs)
                o.raw().assign(o.storage_bytes(), 0);
            crouton_model(sm::fold(beta, in_scale, out_scale, wide), wide)(ins, outs);
            // 8-bit: the 8-bit mantissa of the factor and 16-bit exponentials, about two output steps;
            // 16-bit: the quadratic and the reciprocal, well below a thousandth.
            EXPECT_TRUE(near_exact(in, outs[0], beta, wide ? 1e-3 : 2.5 / 256)) << "depth " << d;
        }
}

// Equal codes give about 256 / d (depth 1: 255, the 256 saturated); 16-bit depth 1 gives 65534, the final
// shift truncating; a negative beta gives the codes of its magnitude.
TEST(SoftmaxCrouton, EqualCodesAndTheSignOfBeta) {
    struct Row {
        bool wide;
        std::uint32_t depth, code;
    };
    const Row rows[] = {{false, 1, 255}, {false, 2, 128},  {false, 3, 85},   {false, 7, 37},
                        {false, 64, 4},  {true, 1, 65534}, {true, 2, 32767}, {true, 5, 13107}};
    for (const Row &r : rows) {
        const std::string code = r.wide ? "cH" : "cB";
        const Dims dims = {1, 2, 3, r.depth};
        fx::TensorArg in = fx::TensorArg(code, dims);
        if (r.wide)
            in.data(std::vector<std::uint16_t>(count(dims), 40000));
        else
            in.data(std::vector<std::uint8_t>(count(dims), 77));
        in.quant(0.01f, 3);
        const float out_scale = r.wide ? 1.0f / 65536 : 1.0f / 256;
        for (float beta : {2.0f, -2.0f}) {
            fx::TensorArg out = fx::TensorArg(code, dims).quant(out_scale, 0);
            fx::OpTester t("Softmax_Crouton@" + code + "*2.t");
            t.param(in)
                .param(scalar(beta))
                .output(out)
                .reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                    for (std::size_t i = 0; i < o[0].elements(); ++i) {
                        if (r.wide)
                            o[0].set<std::uint16_t>(i, static_cast<std::uint16_t>(r.code));
                        else
                            o[0].set<std::uint8_t>(i, static_cast<std::uint8_t>(r.code));
                    }
                });
            EXPECT_TRUE(t.run()) << code << " depth " << r.depth << " beta " << beta;
        }
    }
    // A random row: beta and -beta give the same codes.
    support::Rng rng(0x50F9, support::Rng::test_name_salt());
    fx::TensorArg in = codes<std::uint8_t>("cB", {1, 4, 9, 45}, rng, 255);
    in.quant(0.03f, 100);
    const sm::Folded f = sm::fold(1.7f, 0.03f, 1.0f / 256, false);
    EXPECT_TRUE(fx::OpTester("Softmax_Crouton@cB*2.t")
                    .param(in)
                    .param(scalar(-1.7f))
                    .output(fx::TensorArg("cB", {1, 4, 9, 45}).quant(1.0f / 256, 0))
                    .reference(crouton_model(f, false))
                    .run());
}

// Blocks dealt to the workers give the model's codes as on one thread: heights and widths that are not
// whole blocks, batches, depths past one chunk and within one, and rows of tokens (one row, many columns) whose
// positions the threads take in runs of two: token counts that no thread count divides, a last block of few
// valid columns, a few rows within one block row, a batch whose runs cross from one image to the next.
TEST(SoftmaxCrouton, EightBitOnTheWorkersGivesTheCodesOfOneThread) {
    support::Rng rng(0x50FB, support::Rng::test_name_salt());
    const sm::Folded f = sm::fold(1.3f, 0.05f, 1.0f / 256, false);
    for (const Dims &dims :
         {Dims{3, 37, 19, 45}, Dims{2, 21, 40, 20}, Dims{1, 9, 70, 100}, Dims{1, 1, 128, 128}, Dims{2, 1, 61, 30},
          Dims{1, 1, 101, 96}, Dims{1, 3, 29, 64}, Dims{2, 10, 5, 33}, Dims{1, 1, 3, 200}}) {
        fx::TensorArg in = codes<std::uint8_t>("cB", dims, rng, 255);
        in.quant(0.05f, 90);
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on the workers" : "one thread");
            EXPECT_TRUE(fx::OpTester("Softmax_Crouton@cB*2.t")
                            .param(in)
                            .param(scalar(1.3f))
                            .output(fx::TensorArg("cB", dims).quant(1.0f / 256, 0))
                            .reference(crouton_model(f, false))
                            .on_workers(workers)
                            .run());
        }
    }
}

// The integer-parameter forms on parameters generated by the float form's folding give its codes (the
// third word carries os above om); a word below 2^16 is om alone with os 0, as the operators read it.
TEST(SoftmaxCrouton, IntegerParametersGiveTheFloatFormsCodes) {
    support::Rng rng(0x50FA, support::Rng::test_name_salt());
    for (const bool wide : {false, true}) {
        const std::string code = wide ? "cH" : "cB";
        const float in_scale = wide ? 2e-4f : 0.04f, beta = 1.1f, out_scale = wide ? 1.0f / 65536 : 1.0f / 256;
        const Dims dims = {1, 9, 5, 40};
        fx::TensorArg in =
            wide ? codes<std::uint16_t>(code, dims, rng, 30000) : codes<std::uint8_t>(code, dims, rng, 255);
        in.quant(in_scale, 0);
        const sm::Folded f = sm::fold(beta, in_scale, out_scale, wide);
        const std::vector<std::int32_t> p = sm::fixed_params(f);
        std::set<std::string> ran;
        for (const char *pc : {"ni", "fi"}) {
            for (const bool scratch : {false, true}) {
                const std::string sig = scratch ? "Softmax_Crouton_Scratch@" + code + ".fi." + code + "." + pc + "*3"
                                                : "Softmax_Crouton@" + code + "*2." + pc + "*3";
                if (scratch && std::string(pc) == "fi") continue;
                fx::OpTester t(sig);
                t.param(in).param(ints(pc, p[0])).param(ints(pc, p[1])).param(ints(pc, p[2]));
                t.output(fx::TensorArg(code, dims).quant(out_scale, 0));
                if (scratch) t.output(fx::TensorArg("fi", {1, 1, 1, 256}));
                t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                    std::vector<fx::TensorArg> first{o[0]};
                    crouton_model(f, wide)(i, first);
                    o[0] = first[0];
                    if (o.size() > 1) o[1].raw().clear(); // the scratch output's contents are the kernel's own
                });
                EXPECT_TRUE(t.run()) << sig;
            }
        }
        // om alone: os 0.
        sm::Folded plain = f;
        plain.os = 0;
        EXPECT_TRUE(fx::OpTester("Softmax_Crouton@" + code + "*2.ni*3")
                        .param(in)
                        .param(ints("ni", p[0]))
                        .param(ints("ni", p[1]))
                        .param(ints("ni", static_cast<std::int32_t>(f.om)))
                        .output(fx::TensorArg(code, dims).quant(out_scale, 0))
                        .reference(crouton_model(plain, wide))
                        .run())
            << code;
    }
}

// The 8-bit forms hold a position's exponentials in a scratch: 4096 channels in the plain forms' 64 KiB,
// 2048 in the integer-parameter forms' 32 KiB, 32 per 512 bytes of a scratch output. A deeper input is
// refused with an error line, its output untouched.
TEST(SoftmaxCrouton, DepthBeyondTheScratchIsRefused) {
    support::Rng rng(0x50FB, support::Rng::test_name_salt());
    struct Row {
        std::string sig;
        std::uint32_t depth;
        std::uint32_t scratch_words; // 0: no scratch output
        bool fits;
    };
    const Row rows[] = {{"Softmax_Crouton@cB*2.t", 4097, 0, false},
                        {"Softmax_Crouton@cB*2.ni*3", 2048, 0, true},
                        {"Softmax_Crouton@cB*2.ni*3", 2049, 0, false},
                        {"Softmax_Crouton_Scratch@cB.fi.cB.t", 64, 256, true},
                        {"Softmax_Crouton_Scratch@cB.fi.cB.t", 65, 256, false},
                        {"Softmax_Crouton_Scratch@cB.fi.cB.t", 33, 128, false}};
    const sm::Folded f = sm::fold(1.0f, 0.05f, 1.0f / 256, false);
    const std::vector<std::int32_t> p = sm::fixed_params(f);
    for (const Row &r : rows) {
        const Dims dims = {1, 1, 2, r.depth};
        fx::TensorArg in = codes<std::uint8_t>("cB", dims, rng, 255);
        in.quant(0.05f, 0);
        fx::OpTester t(r.sig);
        t.param(in);
        if (r.sig.find("ni*3") != std::string::npos)
            t.param(ints("ni", p[0])).param(ints("ni", p[1])).param(ints("ni", p[2]));
        else
            t.param(scalar(1.0f));
        t.output(fx::TensorArg("cB", dims).quant(1.0f / 256, 0));
        if (r.scratch_words != 0) t.output(fx::TensorArg("fi", {1, 1, 1, r.scratch_words}));
        if (r.fits) {
            t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                std::vector<fx::TensorArg> first{o[0]};
                crouton_model(f, false)(i, first);
                o[0] = first[0];
                if (o.size() > 1) o[1].raw().clear();
            });
            EXPECT_TRUE(t.run()) << r.sig << " depth " << r.depth;
        } else {
            support::LogCapture log;
            t.expect_status(-1);
            EXPECT_TRUE(t.run()) << r.sig << " depth " << r.depth;
            EXPECT_NE(log.all().find("softmax:"), std::string::npos) << log.all();
            EXPECT_NE(log.all().find("scratch bytes"), std::string::npos) << log.all();
        }
    }
}

// Operands the block walks cannot take: another shape, a valid region starting inside a block.
TEST(SoftmaxCrouton, OperandsTheWalkCannotTakeAreRefused) {
    support::Rng rng(0x50FC, support::Rng::test_name_salt());
    for (const std::string code : {"cB", "cH"}) {
        fx::TensorArg in = code == "cB" ? codes<std::uint8_t>(code, {1, 5, 6, 40}, rng, 255)
                                        : codes<std::uint16_t>(code, {1, 5, 6, 40}, rng, 255);
        in.quant(0.05f, 0);
        EXPECT_TRUE(fx::OpTester("Softmax_Crouton@" + code + "*2.t")
                        .param(in)
                        .param(scalar(1.0f))
                        .output(fx::TensorArg(code, {1, 5, 7, 40}).quant(1.0f / 256, 0))
                        .expect_status(-1)
                        .run())
            << code;
        fx::TensorArg shifted = in;
        shifted.pad_before({0, 1, 0, 0});
        EXPECT_TRUE(fx::OpTester("Softmax_Crouton@" + code + "*2.t")
                        .param(shifted)
                        .param(scalar(1.0f))
                        .output(fx::TensorArg(code, {1, 5, 6, 40}).quant(1.0f / 256, 0).pad_before({0, 1, 0, 0}))
                        .expect_status(-1)
                        .run())
            << code;
    }
}

// ---- flat paths ----

// The exponentials by the model, normalized by a double sum: the fast paths' sums differ only in order.
fx::OpTester::Reference flat_model(float scale_beta, bool wide, bool short_depth) {
    return [=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const std::size_t D = in[0].dims()[3];
        for (std::size_t p = 0; p * D < in[0].elements(); ++p) {
            std::uint32_t m = 0;
            std::vector<std::uint32_t> x(D);
            for (std::size_t c = 0; c < D; ++c) {
                x[c] = wide ? in[0].get<std::uint16_t>(p * D + c) : in[0].get<std::uint8_t>(p * D + c);
                m = std::max(m, x[c]);
            }
            std::vector<float> e(D);
            double sum = 0;
            for (std::size_t c = 0; c < D; ++c) {
                e[c] = sm::flat_exp(scale_beta, m - x[c], wide, short_depth);
                sum += e[c];
            }
            for (std::size_t c = 0; c < D; ++c)
                out[0].set<float>(p * D + c, static_cast<float>(e[c] / sum));
        }
    };
}

// Within a few ulps of the model (relative), the largest probability about 1.
constexpr double kFewUlps = 8 * 6e-8;

// The flat fast paths' probabilities against a double softmax of the dequantized codes. Each exponential
// lies within eps_e of the exact one relatively: the cubic 1 + (22627 t + 7797 t^2 + 2344 t^3) / 32768
// comes within 5.25e-4 of 2^t on [0, 1], its three rounded Q15 products add at most 1.5 units of 2^-15
// (4.6e-5), the argument's truncated shift and cleared low bit move t by at most 2^-14 (4.3e-5 relatively)
// and the factor's single-precision roundings move the exponent by at most 2^-22 of beta x scale x (M - x). The ratio
// of two such exponentials is then within 2 eps_e / (1 - eps_e) of its exact value relatively; the single-precision sum
// of d terms, the reciprocal and the product add (d + 2) u. Below the smallest normal float an exponential may be 0 or
// subnormal: 2^-125 absolutely.
fx::OpTester::RealBounds flat_softmax(const fx::TensorArg &in, float beta) {
    const std::size_t D = in.dims()[3];
    const double u = 0x1p-24;
    fx::OpTester::RealBounds r;
    for (std::size_t p = 0; p * D < in.elements(); ++p) {
        std::vector<double> x(D);
        double m = -INFINITY;
        for (std::size_t c = 0; c < D; ++c)
            m = std::max(m, x[c] = in.real(p * D + c));
        double spread = 0;
        for (double v : x)
            spread = std::max(spread, double(beta) * (m - v));
        const double eps_e = 5.25e-4 + 4.6e-5 + 4.3e-5 + 0x1p-22 * spread;
        const auto y = sm::exact(x, std::fabs(beta));
        for (double prob : y) {
            r.want.push_back(prob);
            r.allowed.push_back(prob * (2 * eps_e / (1 - eps_e) + double(D + 2) * u) + 0x1p-125);
        }
    }
    return r;
}

TEST(SoftmaxFlat, FastPathsFollowTheirExponentials) {
    support::Rng rng(0x50FD, support::Rng::test_name_salt());
    for (const bool wide : {false, true})
        for (const Dims &dims : {Dims{1, 1, 1, 1}, Dims{1, 1, 1, 40}, Dims{2, 3, 5, 7}, Dims{1, 4, 4, 32},
                                 Dims{1, 2, 3, 33}, Dims{1, 1, 1, 300}}) {
            const std::string code = wide ? "fH" : "fB";
            const float in_scale = wide ? 1e-3f : 0.07f, beta = 0.9f;
            fx::TensorArg in =
                wide ? codes<std::uint16_t>(code, dims, rng, 6000) : codes<std::uint8_t>(code, dims, rng, 255);
            in.quant(in_scale, 9);
            const bool short_depth = dims[3] >= 3 && dims[3] <= 32 && dims[1] * dims[2] > 1;
            fx::OpTester t("Softmax@ff." + code + ".t");
            t.param(in).param(scalar(beta)).output(fx::TensorArg("ff", dims));
            t.reference(flat_model(in_scale * beta, wide, short_depth)).tolerance(kFewUlps);
            t.within([&](const std::vector<fx::TensorArg> &i) { return flat_softmax(i[0], beta); });
            EXPECT_TRUE(t.run()) << code << " " << dims[1] << "x" << dims[2] << "x" << dims[3];
            // And the approximation stays near a double softmax.
            std::vector<fx::TensorArg> ins{in}, outs{fx::TensorArg("ff", dims)};
            outs[0].raw().assign(outs[0].storage_bytes(), 0);
            flat_model(in_scale * beta, wide, short_depth)(ins, outs);
            EXPECT_TRUE(near_exact(in, outs[0], beta, 2e-4));
        }
}

// Depth 1 gives 1.0 and equal codes 1/d; depth 2 in 16-bit codes takes the depth-2 kernel even for one
// row; 3 to 32 channels in one row take the general kernel, whose factor differs in its last bits from
// the short-depth kernel's.
TEST(SoftmaxFlat, EachDepthTakesItsKernel) {
    for (const std::string code : {"fB", "fH"}) {
        for (std::uint32_t d : {1u, 3u, 20u}) {
            fx::TensorArg in = fx::TensorArg(code, {1, 2, 2, d});
            if (code == "fH")
                in.data(std::vector<std::uint16_t>(4 * d, 1234));
            else
                in.data(std::vector<std::uint8_t>(4 * d, 12));
            in.quant(0.1f, 0);
            const float want = 1.0f / float(d);
            EXPECT_TRUE(fx::OpTester("Softmax@ff." + code + ".t")
                            .param(in)
                            .param(scalar(1.0f))
                            .output(fx::TensorArg("ff", {1, 2, 2, d}).data(std::vector<float>(4 * d, want)))
                            .tolerance(0)
                            .run())
                << code << " depth " << d;
        }
    }
    {
        support::LogCapture log(11);
        fx::TensorArg in =
            fx::TensorArg("fH", {1, 1, 1, 2}).data(std::vector<std::uint16_t>{100, 9000}).quant(1e-3f, 0);
        EXPECT_TRUE(fx::OpTester("Softmax@ff.fH.t")
                        .param(in)
                        .param(scalar(1.0f))
                        .output(fx::TensorArg("ff", {1, 1, 1, 2}))
                        .reference(flat_model(1e-3f, true, false))
                        .tolerance(kFewUlps)
                        .run());
        EXPECT_TRUE(log.contains(
            "softmax:439:fast softmax (int softmax_d2_impl(OutType &, const InType &, const float) [OutType = "
            "ConcreteTensor<Tdefs::PlainFloat>, InType = ConcreteTensor<Tdefs::QuantUint16>])\n"))
            << log.all();
    }
    // A factor whose float and double divisions by ln 2 differ, and differences large enough to show it.
    float sb = 0.0f;
    for (std::uint32_t k = 0; k < 1000 && sb == 0.0f; ++k) {
        const float c = 0.25f + 0.001f * float(k);
        if (sm::flat_exp(c, 60, false, false) != sm::flat_exp(c, 60, false, true)) sb = c;
    }
    ASSERT_NE(sb, 0.0f);
    std::vector<std::uint8_t> row(20, 60);
    row[0] = 0;
    fx::TensorArg in = fx::TensorArg("fB", {1, 1, 1, 20}).data(row).quant(sb, 0);
    fx::TensorArg general("ff", {1, 1, 1, 20}), shortd("ff", {1, 1, 1, 20});
    std::vector<fx::TensorArg> ins{in}, g{general}, s{shortd};
    g[0].raw().assign(g[0].storage_bytes(), 0);
    s[0].raw().assign(s[0].storage_bytes(), 0);
    flat_model(sb, false, false)(ins, g);
    flat_model(sb, false, true)(ins, s);
    ASSERT_NE(g[0].get<float>(0), s[0].get<float>(0));
    EXPECT_TRUE(fx::OpTester("Softmax@ff.fB.t")
                    .param(in)
                    .param(scalar(1.0f))
                    .output(fx::TensorArg("ff", {1, 1, 1, 20})
                                .data(std::vector<float>(reinterpret_cast<const float *>(g[0].raw().data()),
                                                         reinterpret_cast<const float *>(g[0].raw().data()) + 20)))
                    .tolerance(0)
                    .run());
}

// A large beta x scale leaves distant channels a subnormal or 0, never a negative value.
TEST(SoftmaxFlat, LargeFactorsNeverGoNegative) {
    for (const std::string code : {"fB", "fH"}) {
        fx::TensorArg in = fx::TensorArg(code, {1, 1, 1, 4});
        if (code == "fH")
            in.data(std::vector<std::uint16_t>{60000, 0, 59990, 30000});
        else
            in.data(std::vector<std::uint8_t>{250, 0, 249, 100});
        in.quant(code == "fH" ? 0.5f : 50.0f, 0);
        fx::OpTester t("Softmax@ff." + code + ".t");
        t.param(in).param(scalar(100.0f)).output(fx::TensorArg("ff", {1, 1, 1, 4}));
        t.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
             o[0].set<float>(0, 1.0f);
         }).tolerance(1.2e-38);
        EXPECT_TRUE(t.run()) << code;
    }
}

// The 8-bit reference stores each exponential in the output quantization before normalizing, so exp(0)
// saturates at code 255 first: (1, 0.5) gives 170 and 85 where the exact softmax rounds to 171 and 85.
TEST(SoftmaxReference, EightBitStoresBeforeNormalizing) {
    for (const std::string code : {"fB", "FB"}) {
        fx::TensorArg in = fx::TensorArg(code, {1, 1, 1, 2}).data(std::vector<std::uint8_t>{1, 0}).quant(0.6931472f, 0);
        for (const std::string &sig : {"Softmax@" + code + "*2.t", std::string("Softmax@t*3")})
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .param(in)
                    .param(scalar(1.0f))
                    .output(
                        fx::TensorArg(code, {1, 1, 1, 2}).quant(1.0f / 256, 0).data(std::vector<std::uint8_t>{170, 85}))
                    .run())
                << sig;
    }
    // The float reference against a double softmax: a few rows, and rows in groups of eight and past them with
    // depths on and off whole vectors (the float kernel's lanes of rows).
    support::Rng rng(0x50FE, support::Rng::test_name_salt());
    for (const Dims &dims : {Dims{1, 3, 1, 17}, Dims{2, 3, 5, 37}, Dims{1, 2, 9, 196}}) {
        const std::size_t depth = dims[3], rows = std::size_t(dims[0]) * dims[1] * dims[2];
        std::vector<float> x(rows * depth);
        for (auto &v : x)
            v = float(int(rng() % 2000) - 1000) / 100.0f;
        for (const std::string sig : {"Softmax@ff*2.t", "Softmax@Ff*2.t", "Softmax@t*3"})
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(sig == "Softmax@Ff*2.t" ? "Ff" : "ff", dims).data(x))
                            .param(scalar(0.7f))
                            .output(fx::TensorArg(sig == "Softmax@Ff*2.t" ? "Ff" : "ff", dims))
                            .reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                                for (std::size_t p = 0; p < rows; ++p) {
                                    std::vector<double> row(depth);
                                    for (std::size_t c = 0; c < depth; ++c)
                                        row[c] = i[0].real(p * depth + c);
                                    const auto y = sm::exact(row, 0.7);
                                    for (std::size_t c = 0; c < depth; ++c)
                                        o[0].set<float>(p * depth + c, static_cast<float>(y[c]));
                                }
                            })
                            .tolerance(1e-6)
                            .run())
                << sig << " " << rows << " rows of " << depth;
    }
}

// The float forms give the single-precision steps of their definition bit for bit, the one-element rows, the
// rows of eight the kernel sums at once and those past them, depths on and off whole vectors, infinities, NaN,
// huge magnitudes and factors of either sign included: per row m = the largest value (NaN passed over), e =
// std::exp((x - m) x beta) summed in channel order from 0, each output e x (1 / sum).
TEST(SoftmaxReference, FloatFormsTakeTheSinglePrecisionSteps) {
    support::Rng rng(0x5101, support::Rng::test_name_salt());
    // The NaN is the processor's default one, the NaN an infinity minus itself gives, so that wherever two NaNs meet
    // the result has the same bits whichever the compiler puts first.
    const float nan = std::bit_cast<float>(0xFFC00000u);
    const float specials[] = {INFINITY, -INFINITY, nan, 0.0f, -0.0f, 1e30f, -3e29f, 1e-40f, 88.0f, -104.0f};
    for (const Dims &dims : {Dims{1, 1, 1, 1}, Dims{1, 3, 7, 1}, Dims{1, 1, 9, 5}, Dims{2, 3, 5, 37},
                             Dims{1, 2, 9, 196}, Dims{1, 1, 17, 16}})
        for (const float beta : {1.0f, 0.37f, 25.0f, -0.6f}) {
            const std::size_t depth = dims[3], rows = count(dims) / depth;
            std::vector<float> x(rows * depth);
            for (auto &v : x)
                v = rng() % 16 == 0 ? specials[rng() % std::size(specials)] : float(int(rng() % 4000) - 2000) / 97.0f;
            // A row of one value, a row with an infinity, and a row of -infinity only.
            if (rows > 3) {
                std::fill_n(x.begin(), depth, 2.5f);
                x[depth] = INFINITY;
                std::fill_n(x.begin() + std::ptrdiff_t(2 * depth), depth, -INFINITY);
            }
            const auto model = [&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                for (std::size_t p = 0; p < rows; ++p) {
                    float m = -INFINITY, sum = 0.0f;
                    std::vector<float> e(depth);
                    for (std::size_t c = 0; c < depth; ++c)
                        m = std::max(m, i[0].get<float>(p * depth + c));
                    for (std::size_t c = 0; c < depth; ++c) {
                        e[c] = std::exp((i[0].get<float>(p * depth + c) - m) * beta);
                        sum += e[c];
                    }
                    const float recip = 1.0f / sum;
                    for (std::size_t c = 0; c < depth; ++c)
                        o[0].set<float>(p * depth + c, e[c] * recip);
                }
            };
            for (const std::string sig : {"Softmax@ff*2.t", "Softmax@Ff*2.t", "Softmax@t*3"}) {
                const std::string code = sig == "Softmax@Ff*2.t" ? "Ff" : "ff";
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(fx::TensorArg(code, dims).data(x))
                                .param(scalar(beta))
                                .output(fx::TensorArg(code, dims))
                                .reference(model)
                                .run())
                    << sig << " " << rows << " rows of " << depth << ", beta " << beta;
            }
        }
}

// The depth-2 table: the larger code takes the table's entry for the difference, a tie gives
// (255 - t0, t0); exactly the output's codes are written.
TEST(SoftmaxDepthTwo, TableFormPairs) {
    support::Rng rng(0x50FF, support::Rng::test_name_salt());
    const float in_scale = 0.03f, beta = 1.4f;
    const std::vector<std::uint8_t> table = sm::d2_table(beta, in_scale, 1.0f / 256, 0);
    const auto entry = [&](unsigned i) { return table[(i & 0x80u) | (i & 0x3Fu) << 1 | ((i >> 6) & 1u)]; };
    for (const Dims &dims : {Dims{1, 1, 1, 2}, Dims{1, 1, 3, 2}, Dims{2, 5, 13, 2}, Dims{1, 1, 128, 2}}) {
        {
            fx::TensorArg in = codes<std::uint8_t>("fB", dims, rng, 255);
            in.set<std::uint8_t>(0, 40);
            in.set<std::uint8_t>(1, 40); // a tie
            in.quant(in_scale, 128);
            fx::OpTester t("Softmax.d2");
            t.param(in).param(scalar(beta)).param(fx::TensorArg("fB", {1, 1, 1, 256}).data(table));
            t.output(fx::TensorArg("fB", dims).quant(1.0f / 256, 0)).guard_buffers();
            t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                for (std::size_t k = 0; k + 1 < i[0].elements(); k += 2) {
                    const int x0 = i[0].get<std::uint8_t>(k), x1 = i[0].get<std::uint8_t>(k + 1);
                    const int tt = entry(static_cast<unsigned>(std::abs(x0 - x1)));
                    o[0].set<std::uint8_t>(k, static_cast<std::uint8_t>(x0 > x1 ? tt : 255 - tt));
                    o[0].set<std::uint8_t>(k + 1, static_cast<std::uint8_t>(x0 > x1 ? 255 - tt : tt));
                }
            });
            EXPECT_TRUE(t.run_each_variant()) << count(dims) << " codes";
            EXPECT_EQ(entry(0), 128); // a tie: (127, 128)
        }
    }
}

// ---- small depths ----

TEST(SoftmaxSmallDepth, CodesMatchTheModelAndTheRefusals) {
    support::Rng rng(0x5100, support::Rng::test_name_salt());
    const float in_scale = 0.04f, beta = 1.2f;
    const std::vector<std::int32_t> w = sm::small_d_params(beta, in_scale, 1.0f / 256);
    const fx::TensorArg params = fx::TensorArg("fi", {1, 1, 1, 17}).data(w);
    for (std::uint32_t d : {3u, 4u, 5u, 9u, 16u}) {
        const Dims dims = {1, 9, 11, d};
        fx::TensorArg in = codes<std::uint8_t>("cB", dims, rng, 255);
        in.quant(in_scale, 0);
        fx::OpTester t("Softmax_Crouton_smalld");
        t.param(in).param(params).output(fx::TensorArg("cB", dims).quant(1.0f / 256, 0));
        t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            for (std::size_t p = 0; p * d < i[0].elements(); ++p) {
                std::vector<std::uint32_t> x(d);
                for (std::size_t c = 0; c < d; ++c)
                    x[c] = i[0].get<std::uint8_t>(p * d + c);
                const auto y = sm::small_d_codes(x, w);
                for (std::size_t c = 0; c < d; ++c)
                    o[0].set<std::uint8_t>(p * d + c, static_cast<std::uint8_t>(y[c]));
            }
        });
        EXPECT_TRUE(t.run_each_variant()) << "depth " << d;
    }
    // The model stays near a double softmax.
    fx::TensorArg in = codes<std::uint8_t>("cB", {1, 2, 8, 6}, rng, 255);
    in.quant(in_scale, 0);
    std::vector<std::uint32_t> x(6);
    for (std::size_t p = 0; p < 16; ++p) {
        std::vector<double> r(6);
        for (std::size_t c = 0; c < 6; ++c) {
            x[c] = in.get<std::uint8_t>(p * 6 + c);
            r[c] = in.real(p * 6 + c);
        }
        const auto y = sm::small_d_codes(x, w);
        const auto e = sm::exact(r, beta);
        for (std::size_t c = 0; c < 6; ++c)
            EXPECT_NEAR(y[c] / 256.0, e[c], 2.5 / 256) << "position " << p << " channel " << c;
    }
    // Depths 2 and 17: the error line and 255; row or column padding: 255 without a line.
    for (std::uint32_t d : {2u, 17u}) {
        support::LogCapture log;
        fx::TensorArg bad = codes<std::uint8_t>("cB", {1, 3, 3, d}, rng, 255);
        EXPECT_TRUE(fx::OpTester("Softmax_Crouton_smalld@cB*2.fi")
                        .param(bad)
                        .param(params)
                        .output(fx::TensorArg("cB", {1, 3, 3, d}))
                        .expect_status(-1)
                        .run());
        EXPECT_TRUE(log.contains("softmax_smalld:551::ERROR:bad depth for small_d\n")) << log.all();
    }
    for (const Dims &pads : {Dims{0, 1, 0, 0}, Dims{0, 0, 2, 0}}) {
        support::LogCapture log;
        fx::TensorArg padded = codes<std::uint8_t>("cB", {1, 3, 3, 5}, rng, 255);
        padded.pad_before(pads);
        EXPECT_TRUE(fx::OpTester("Softmax_Crouton_smalld@cB*2.fi")
                        .param(padded)
                        .param(params)
                        .output(fx::TensorArg("cB", {1, 3, 3, 5}).pad_before(pads))
                        .expect_status(-1)
                        .run());
        EXPECT_EQ(log.all().find("softmax_smalld"), std::string::npos) << log.all();
    }
    // Parameters shorter than the 17 words read.
    EXPECT_TRUE(fx::OpTester("Softmax_Crouton_smalld@cB*2.fi")
                    .param(codes<std::uint8_t>("cB", {1, 3, 3, 5}, rng, 255))
                    .param(fx::TensorArg("fi", {1, 1, 1, 16}).data(std::vector<std::int32_t>(16, 1)))
                    .output(fx::TensorArg("cB", {1, 3, 3, 5}))
                    .expect_status(-1)
                    .run());
}

// ---- every registration ----

// Each of the 35 registrations restores and runs from the tester under its signatures' codes.
TEST(SoftmaxRegistrations, EveryVariantRuns) {
    support::Rng rng(0x5101, support::Rng::test_name_salt());
    std::set<std::string> all, ran;
    for (const char *name : {"Softmax", "Softmax.d2", "Softmax_Crouton", "Softmax_Crouton_Scratch",
                             "Softmax_Crouton_dyn", "Softmax_Crouton_Scratch_dyn", "Softmax_Crouton_smalld"})
        for (const std::string &s : fx::registered_variants(name))
            if (s.rfind("Softmax", 0) == 0) all.insert(s);
    // The fp16 files register their own "Softmax" keys; these are this family's.
    std::erase_if(all, [](const std::string &s) {
        const auto c = fx::signature_codes(s);
        return c && std::any_of(c->begin(), c->end(),
                                [](const std::string &x) { return x == "fe" || x == "Fe" || x == "ce" || x == "Ce"; });
    });
    EXPECT_EQ(all.size(), 35u);
    const auto collect = [&](fx::OpTester &t) {
        std::vector<std::string> r;
        EXPECT_TRUE(t.run_each_variant(&r));
        ran.insert(r.begin(), r.end());
    };
    const Dims d8 = {1, 3, 9, 40};
    fx::TensorArg in8 = codes<std::uint8_t>("cB", d8, rng, 255);
    in8.quant(0.05f, 3);
    fx::TensorArg in16 = codes<std::uint16_t>("cH", d8, rng, 20000);
    in16.quant(2e-4f, 3);
    const std::vector<std::int32_t> p8 = sm::fixed_params(sm::fold(1.0f, 0.05f, 1.0f / 256, false));
    const std::vector<std::int32_t> p16 = sm::fixed_params(sm::fold(1.0f, 2e-4f, 1.0f / 65536, true));
    for (const bool wide : {false, true}) {
        const fx::TensorArg &in = wide ? in16 : in8;
        const std::string code = wide ? "cH" : "cB";
        const float os = wide ? 1.0f / 65536 : 1.0f / 256;
        const auto model = crouton_model(sm::fold(1.0f, in.scale(), os, wide), wide);
        const auto first_only = [model](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            std::vector<fx::TensorArg> first{o[0]};
            model(i, first);
            o[0] = first[0];
            if (o.size() > 1) o[1].raw().clear();
        };
        // The dynamic-shape forms exist for one width each.
        for (const char *name : {"Softmax_Crouton", wide ? "Softmax_Crouton_dyn" : "Softmax_Crouton"}) {
            fx::OpTester t(name);
            t.param(in).param(scalar(1.0f)).output(fx::TensorArg(code, d8).quant(os, 0)).reference(first_only);
            collect(t);
        }
        for (const char *name :
             {"Softmax_Crouton_Scratch", wide ? "Softmax_Crouton_Scratch" : "Softmax_Crouton_Scratch_dyn"}) {
            fx::OpTester t(name);
            t.param(in).param(scalar(1.0f)).output(fx::TensorArg(code, d8).quant(os, 0));
            t.output(fx::TensorArg("fi", {1, 1, 1, 512})).reference(first_only);
            collect(t);
        }
        const std::vector<std::int32_t> &p = wide ? p16 : p8;
        for (const char *pc : {"ni", "fi"}) {
            fx::OpTester t("Softmax_Crouton");
            t.param(in).param(ints(pc, p[0])).param(ints(pc, p[1])).param(ints(pc, p[2]));
            t.output(fx::TensorArg(code, d8).quant(os, 0)).reference(first_only);
            collect(t);
        }
        fx::OpTester t("Softmax_Crouton_Scratch");
        t.param(in).param(ints("ni", p[0])).param(ints("ni", p[1])).param(ints("ni", p[2]));
        t.output(fx::TensorArg(code, d8).quant(os, 0))
            .output(fx::TensorArg("fi", {1, 1, 1, 512}))
            .reference(first_only);
        collect(t);
    }
    {
        const std::vector<std::int32_t> w = sm::small_d_params(1.0f, 0.05f, 1.0f / 256);
        fx::TensorArg in = codes<std::uint8_t>("cB", {1, 3, 9, 6}, rng, 255);
        fx::OpTester t("Softmax_Crouton_smalld");
        t.param(in)
            .param(fx::TensorArg("fi", {1, 1, 1, 17}).data(w))
            .output(fx::TensorArg("cB", {1, 3, 9, 6}).quant(1.0f / 256, 0));
        collect(t);
    }
    {
        fx::TensorArg in = codes<std::uint8_t>("fB", {1, 2, 3, 2}, rng, 255);
        fx::OpTester t("Softmax.d2");
        t.param(in)
            .param(scalar(1.0f))
            .param(fx::TensorArg("fB", {1, 1, 1, 256}).data(sm::d2_table(1.0f, 0.05f, 1.0f / 256, 0)));
        t.output(fx::TensorArg("fB", {1, 2, 3, 2}).quant(1.0f / 256, 0));
        collect(t);
    }
    // The flat forms, each near a double softmax.
    const auto exact_ref = [](float beta) {
        return [beta](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            const std::size_t D = i[0].dims()[3];
            for (std::size_t p = 0; p * D < i[0].elements(); ++p) {
                std::vector<double> row(D);
                for (std::size_t c = 0; c < D; ++c)
                    row[c] = i[0].real(p * D + c);
                const auto y = sm::exact(row, beta);
                for (std::size_t c = 0; c < D; ++c)
                    o[0].set<float>(p * D + c, static_cast<float>(y[c]));
            }
        };
    };
    for (const char *code : {"fB", "fH"}) {
        fx::TensorArg in = code == std::string("fB") ? codes<std::uint8_t>(code, {1, 2, 3, 11}, rng, 255)
                                                     : codes<std::uint16_t>(code, {1, 2, 3, 11}, rng, 3000);
        in.quant(code == std::string("fB") ? 0.05f : 1e-3f, 0);
        fx::OpTester t("Softmax");
        t.param(in)
            .param(scalar(1.0f))
            .output(fx::TensorArg("ff", {1, 2, 3, 11}))
            .reference(exact_ref(1.0f))
            .tolerance(3e-4);
        collect(t);
    }
    {
        fx::TensorArg in = codes<std::uint8_t>("fB", {1, 2, 3, 11}, rng, 255);
        in.quant(0.05f, 0);
        fx::OpTester t("Softmax");
        t.param(in).param(scalar(1.0f)).output(fx::TensorArg("fB", {1, 2, 3, 11}).quant(1.0f / 256, 0));
        t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            std::vector<fx::TensorArg> f{fx::TensorArg("ff", {1, 2, 3, 11})};
            f[0].raw().assign(f[0].storage_bytes(), 0);
            exact_ref(1.0f)(i, f);
            for (std::size_t k = 0; k < o[0].elements(); ++k)
                o[0].set<std::uint8_t>(
                    k, static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(double(f[0].get<float>(k)) * 256))));
        });
        t.tolerance(1.5 / 256);
        collect(t);
        std::vector<float> x(66);
        for (auto &v : x)
            v = float(int(rng() % 400) - 200) / 50.0f;
        fx::OpTester tf("Softmax");
        fx::TensorArg fin = fx::TensorArg("ff", {1, 2, 3, 11}).data(x);
        tf.param(fin)
            .param(scalar(1.0f))
            .output(fx::TensorArg("ff", {1, 2, 3, 11}))
            .reference(exact_ref(1.0f))
            .tolerance(1e-6);
        collect(tf);
    }
    for (const std::string &s : all)
        EXPECT_TRUE(ran.count(s)) << s << " did not run";
}

} // namespace
