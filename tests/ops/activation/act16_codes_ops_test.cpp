// Elu_16, Hardsigmoid_16, the 16-bit HardSwish, Softplus_16 and Softplus.ref restored by their type
// signatures: every registered variant over shapes that end mid-tile, crouton grids that differ between
// input and output (the tile walk), tensors large enough for the table of all results, against a model
// written apart from the engine; the stated rows; hard swish's float form and its warning once per
// execution; signed hard swish codes; an output range short of -alpha; operands that are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "models/codes16_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
fx::TensorArg random_codes(const std::string &code, const Dims &d, support::Rng &rng) {
    std::vector<std::uint16_t> v(count(d));
    for (auto &x : v)
        x = static_cast<std::uint16_t>(rng());
    return fx::TensorArg(code, d).data(v);
}

// Each output code from the input code at the same position, given both tensors' quantizations.
using CodeMap = std::function<std::uint16_t(std::uint16_t)>;
using MakeMap = std::function<CodeMap(const fx::TensorArg &in, const fx::TensorArg &out)>;
fx::OpTester::Reference per_code(MakeMap make) {
    return [make](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const CodeMap f = make(in[0], out[0]);
        for (std::size_t i = 0; i < in[0].elements(); ++i)
            out[0].set<std::uint16_t>(i, f(in[0].get<std::uint16_t>(i)));
    };
}

struct Op {
    const char *name;
    std::vector<float> scalars;
    bool fixed_out; // hard sigmoid's output quantization is its own
    MakeMap make;
};
const Op kOps[] = {
    {"Elu_16",
     {0.75f},
     false,
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         return [=](std::uint16_t x) {
             return model16::elu(x, i.scale(), i.offset(), 1.0f / o.scale(), o.offset(), 0.75f);
         };
     }},
    {"Hardsigmoid_16",
     {0.2f, 0.5f},
     true,
     [](const fx::TensorArg &i, const fx::TensorArg &) -> CodeMap {
         return [=](std::uint16_t x) { return model16::hardsigmoid(x, i.scale(), i.offset(), 0.2f, 0.5f); };
     }},
    {"HardSwish",
     {},
     false,
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         return [=](std::uint16_t x) {
             return std::uint16_t(model16::hardswish(x, i.scale(), i.offset(), 1.0f / o.scale(), o.offset(), 0, 65535));
         };
     }},
    {"Softplus_16",
     {1.5f, 2.0f},
     false,
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         return [=](std::uint16_t x) {
             return model16::softplus(x, i.scale(), i.offset(), 1.0f / o.scale(), o.offset(), 1.5f, 2.0f);
         };
     }},
};

fx::OpTester tester(const Op &op, const fx::TensorArg &in, const fx::TensorArg &out) {
    fx::OpTester t(op.name);
    t.param(in);
    for (const float s : op.scalars)
        t.param(scalar(s));
    t.output(out).reference(per_code(op.make));
    return t;
}

// Every unsigned variant over shapes ending mid-tile in each dim, heights below and above a block, one
// large enough for the table of all results; crouton grids whose padding differs between the two tensors
// take the tile walk and give the same codes.
TEST(Act16CodesOps, EveryVariantMatchesTheModel) {
    support::Rng rng(0xE1A, support::Rng::test_name_salt());
    const Dims shapes[] = {{1, 8, 4, 32}, {1, 3, 5, 40}, {2, 11, 9, 70}, {1, 1, 1, 1}, {1, 2, 6, 33}, {1, 16, 33, 250}};
    for (const Op &op : kOps)
        for (const Dims &d : shapes)
            for (const bool padded : {false, true}) {
                const std::string code = padded ? "cH" : "fH";
                fx::TensorArg in = random_codes(code, d, rng).quant(1.0f / 3000, 30000 + int(rng() % 5000));
                fx::TensorArg out =
                    fx::TensorArg(code, d).quant(op.fixed_out ? 1.0f / 65536 : 1.0f / 9000, op.fixed_out ? 0 : 20000);
                if (padded) {
                    in.pad_before({0, 3, 1, 0});
                    out.pad_before({0, 1, 2, 0});
                }
                const std::string what = std::string(op.name) + " " + std::to_string(d[0]) + "x" +
                                         std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" +
                                         std::to_string(d[3]) + (padded ? " padded" : "");
                const fx::OpTester t = tester(op, in, out);
                unsigned ran = 0;
                for (const std::string &sig : fx::registered_variants(op.name)) {
                    // The 16-bit unsigned signatures (HardSwish has float and signed ones besides).
                    const auto codes = fx::signature_codes(sig);
                    if (!codes || codes->at(0).back() != 'H') continue;
                    if (padded != (codes->at(0)[0] == 'c' || codes->at(0)[0] == 'C')) continue;
                    fx::OpTester v = t;
                    EXPECT_TRUE(v.recode_for(sig)) << sig;
                    EXPECT_TRUE(v.run()) << what << " " << sig;
                    ++ran;
                }
                EXPECT_EQ(ran, 2u) << what << ": main memory and TCM";
            }
}

// Crouton tensors laid out alike take the block walk: the same codes over heights 1, 2 and 9, and for a
// grid whose rows start inside a block.
TEST(Act16CodesOps, CroutonBlockWalk) {
    support::Rng rng(0xE1B, support::Rng::test_name_salt());
    for (const Op &op : kOps)
        for (const std::uint32_t h : {1u, 2u, 9u})
            for (const std::uint32_t top : {0u, 3u}) {
                const Dims d = {1, h, 5, 40};
                fx::TensorArg in = random_codes("cH", d, rng).quant(1.0f / 2000, 31000);
                fx::TensorArg out =
                    fx::TensorArg("cH", d).quant(op.fixed_out ? 1.0f / 65536 : 1.0f / 5000, op.fixed_out ? 0 : 25000);
                in.pad_before({0, top, 0, 0});
                out.pad_before({0, top, 0, 0});
                EXPECT_TRUE(tester(op, in, out).run()) << op.name << " h " << h << " top " << top;
            }
}

// Every code through the flat and the crouton walk of each operator, once straight through its kernel
// (one batch: 65536 codes) and once through the table of all results (two batches), unsigned and, for hard
// swish, signed codes.
TEST(Act16CodesOps, EveryCodeThroughEachWalk) {
    std::vector<std::uint16_t> codes(2 * 65536);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::uint16_t(i * 40503u); // odd: every code once per batch, neighbours far apart
    for (const Op &op : kOps)
        for (const std::uint32_t batches : {1u, 2u})
            for (const char *code : {"fH", "cH"}) {
                const Dims d = {batches, 8, 32, 256};
                const std::vector<std::uint16_t> in_codes(codes.begin(), codes.begin() + count(d));
                fx::TensorArg in = fx::TensorArg(code, d).quant(1.0f / 1800, 33000).data(in_codes);
                fx::TensorArg out =
                    fx::TensorArg(code, d).quant(op.fixed_out ? 1.0f / 65536 : 1.0f / 7000, op.fixed_out ? 0 : 24000);
                EXPECT_TRUE(tester(op, in, out).run()) << op.name << " " << code << " batches " << batches;
            }
    for (const std::uint32_t batches : {1u, 2u}) {
        const Dims d = {batches, 8, 32, 256};
        std::vector<std::int16_t> in_codes(count(d)), want(count(d));
        for (std::size_t i = 0; i < in_codes.size(); ++i) {
            in_codes[i] = std::int16_t(codes[i]);
            want[i] = std::int16_t(model16::hardswish(in_codes[i], 1.0f / 1800, -700, 7000.0f, 300, -32768, 32767));
        }
        EXPECT_TRUE(fx::OpTester("HardSwish@fh*2")
                        .param(fx::TensorArg("fh", d).quant(1.0f / 1800, -700).data(in_codes))
                        .output(fx::TensorArg("fh", d).quant(1.0f / 7000, 300).data(want))
                        .run())
            << "signed, batches " << batches;
    }
}

// Hard sigmoid announces its dims at debug level.
TEST(Act16CodesOps, HardSigmoidDebugLine) {
    const Dims d = {1, 2, 3, 40};
    support::Rng rng(0xE20, support::Rng::test_name_salt());
    const char *types[] = {"QUint16Crouton", "QuantUint16"};
    int k = 0;
    for (const char *code : {"cH", "fH"}) {
        support::LogCapture log(11);
        const Op &op = kOps[1];
        EXPECT_TRUE(
            tester(op, random_codes(code, d, rng).quant(0.01f, 30000), fx::TensorArg(code, d).quant(1.0f / 65536, 0))
                .run())
            << code;
        const std::string want = std::string("hardsigmoid:118:GraphStatus Hardsigmoid_16_impl(TType &, const TType "
                                             "&, const Tensor &, const Tensor &) [TType = ConcreteTensor<Tdefs::") +
                                 types[k++] + ">], dims=1x2x3x40\n";
        EXPECT_TRUE(log.contains(want)) << log.all();
    }
}

struct Row {
    const char *sig;
    float s_in;
    std::int32_t z_in;
    float s_out;
    std::int32_t z_out;
    std::vector<float> scalars;
    std::vector<std::uint16_t> in, out;
};
// The rows whose codes follow from the functions' meaning.
TEST(Act16CodesOps, StatedRows) {
    const Row rows[] = {
        // Elu: x = 0 gives the output zero point; far below, the code of -alpha (z_out - alpha / s_out);
        // alpha 0 gives z_out for every negative input; equal scales copy the step on the positive side.
        {"Elu_16@fH*2.t", 1.0f / 256, 30000, 1.0f / 256, 20000, {1.0f}, {30000, 0, 30100}, {20000, 19744, 20100}},
        {"Elu_16@fH*2.t", 1.0f / 64, 40000, 1.0f / 1024, 32768, {0.0f}, {39999, 20000, 0}, {32768, 32768, 32768}},
        {"Elu_16@cH*2.t", 0.5f, 100, 0.5f, 9000, {2.0f}, {100, 0, 65535}, {9000, 8996, 65535}},
        // Hard sigmoid 1/6 and 0.5: 0 gives 32768, 3 and above 65535, -3 and below 0.
        {"Hardsigmoid_16@fH*2.t*2",
         1.0f / 1024,
         32768,
         1.0f / 65536,
         0,
         {1.0f / 6, 0.5f},
         {32768, 32768 + 3072, 65535, 32768 - 3072, 0},
         {32768, 65535, 65535, 0, 0}},
        // Hard swish: x <= -3 and x = 0 give exactly z_out; x >= 3 gives x.
        {"HardSwish@fH*2",
         1.0f / 1024,
         32768,
         1.0f / 1024,
         30000,
         {},
         {32768, 0, 32768 - 3072, 32768 + 4096},
         {30000, 30000, 30000, 34096}},
        // Softplus with beta 1: far above the threshold the input re-encoded (5 and 20 both cap at 5).
        {"Softplus_16@fH*2.t*2", 1.0f / 512, 0, 1.0f / 256, 0, {1.0f, 20.0f}, {6144, 65535}, {3072, 32768}},
        {"Softplus_16@fH*2.t*2", 1.0f / 512, 0, 1.0f / 256, 0, {1.0f, 10.0f}, {6144, 65535}, {3072, 32768}},
        // Beta 2 at x = 12: beta x = 24 lies above the threshold, so 12 itself; at 0 the quartic's 0.7031
        // (not ln 2) divided by beta.
        {"Softplus_16@cH*2.t*2", 1.0f / 512, 0, 1.0f / 256, 0, {2.0f, 20.0f}, {6144, 0}, {3072, 90}},
    };
    for (const Row &r : rows) {
        const std::string code = std::string(r.sig).substr(std::string(r.sig).find('@') + 1, 2);
        const Dims d = {1, 1, 1, std::uint32_t(r.in.size())};
        fx::OpTester t(r.sig);
        t.param(fx::TensorArg(code, d).quant(r.s_in, r.z_in).data(r.in));
        for (const float s : r.scalars)
            t.param(scalar(s));
        EXPECT_TRUE(t.output(fx::TensorArg(code, d).quant(r.s_out, r.z_out).data(r.out)).run()) << r.sig;
    }
}

// Softplus' thresholds: above T = 5 the input itself, so a negative or NaN threshold, or one of 5 or more,
// still gives x at x = 6; below 5 the threshold holds (x = 4 is linear with T = 3, not with T = 5).
TEST(Act16CodesOps, SoftplusThresholds) {
    const float thresholds[] = {-1.0f, kNaN, 20.0f, 3.0f};
    for (const float th : thresholds) {
        const Dims d = {1, 1, 1, 2};
        const std::vector<std::uint16_t> in = {6 * 512, 4 * 512};
        std::vector<std::uint16_t> want(2);
        for (int i = 0; i < 2; ++i)
            want[i] = model16::softplus(in[i], 1.0f / 512, 0, 512.0f, 0, 1.0f, th);
        EXPECT_EQ(want[0], 6 * 512) << th;
        EXPECT_EQ(want[1] == 4 * 512, th == 3.0f) << th;
        EXPECT_TRUE(fx::OpTester("Softplus_16@fH*2.t*2")
                        .param(fx::TensorArg("fH", d).quant(1.0f / 512, 0).data(in))
                        .param(scalar(1.0f))
                        .param(scalar(th))
                        .output(fx::TensorArg("fH", d).quant(1.0f / 512, 0).data(want))
                        .run())
            << th;
    }
}

// The float reference: ln 2 at 0, x above the threshold (beta 2 at x = 12: 24 > 20), and a negative or NaN
// threshold never linear; any classes, here float tensors.
TEST(Act16CodesOps, SoftplusReference) {
    struct Case {
        float beta, threshold;
        std::vector<float> in, out;
    };
    const float ln2 = std::log(2.0f);
    const Case cases[] = {
        {1.0f, 20.0f, {0.0f, 21.0f, 30.0f}, {ln2, 21.0f, 30.0f}},
        {2.0f, 20.0f, {12.0f, 0.0f}, {12.0f, ln2 / 2}},
        {1.0f, -1.0f, {0.0f, 1.0f}, {ln2, std::log(std::exp(1.0f) + 1.0f)}},
        {1.0f, kNaN, {25.0f}, {std::log(std::exp(25.0f) + 1.0f)}},
    };
    for (const Case &c : cases) {
        const Dims d = {1, 1, 1, std::uint32_t(c.in.size())};
        EXPECT_TRUE(fx::OpTester("Softplus.ref@t*4")
                        .param(fx::TensorArg("ff", d).data(c.in))
                        .param(scalar(c.beta))
                        .param(scalar(c.threshold))
                        .output(fx::TensorArg("ff", d).data(c.out))
                        .tolerance(1e-6)
                        .run())
            << c.beta << " " << c.threshold;
    }
    // Quantized tensors through their interfaces: the output is the rounded code of softplus(x).
    const Dims d = {1, 2, 3, 5};
    support::Rng rng(0xE1C, support::Rng::test_name_salt());
    fx::TensorArg in = fx::TensorArg("fB", d).quant(0.05f, 120);
    std::vector<std::uint8_t> codes(count(d)), want(count(d));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = std::uint8_t(rng());
        const float x = 0.05f * float(int(codes[i]) - 120);
        const float y = std::log(std::exp(x) + 1.0f);
        want[i] = std::uint8_t(std::clamp(std::nearbyint(double(std::fmaf(y, 1.0f / 0.04f, 3.0f))), 0.0, 255.0));
    }
    in.data(codes);
    EXPECT_TRUE(fx::OpTester("Softplus.ref@t*4")
                    .param(in)
                    .param(scalar(1.0f))
                    .param(scalar(20.0f))
                    .output(fx::TensorArg("fB", d).quant(0.04f, 3).data(want))
                    .run());
}

// Scale ratios of 64 and 2^-16 take the float form, saying so once per execution; 1 says nothing.
TEST(Act16CodesOps, HardSwishFloatFormWarnsOncePerExecution) {
    support::Rng rng(0xE1D, support::Rng::test_name_salt());
    for (const float ratio : {64.0f, 1.0f / 65536, 1.0f})
        for (const char *code : {"fH", "cH", "fh"}) {
            const Dims d = {1, 3, 6, 35};
            const bool is_signed = code[1] == 'h';
            const float s_in = 1.0f / 2048, s_out = s_in / ratio;
            const std::int32_t zi = is_signed ? 100 : 32000, zo = is_signed ? -50 : 31000;
            fx::TensorArg in = random_codes(code, d, rng).quant(s_in, zi);
            fx::TensorArg out = fx::TensorArg(code, d).quant(s_out, zo);
            const double lo = is_signed ? -32768 : 0, hi = is_signed ? 32767 : 65535;
            const bool fixed = ratio == 1.0f;
            support::LogCapture log;
            EXPECT_TRUE(fx::OpTester(std::string("HardSwish@") + code + "*2")
                            .param(in)
                            .output(out)
                            .reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                                for (std::size_t k = 0; k < i[0].elements(); ++k) {
                                    const std::int32_t q =
                                        is_signed ? i[0].get<std::int16_t>(k) : i[0].get<std::uint16_t>(k);
                                    const std::int32_t y =
                                        fixed ? model16::hardswish(q, s_in, zi, 1.0f / s_out, zo, lo, hi)
                                              : model16::hardswish_float(q, s_in, zi, 1.0f / s_out, zo, lo, hi);
                                    o[0].set<std::uint16_t>(k, std::uint16_t(y & 0xFFFF));
                                }
                            })
                            .executions(2)
                            .run())
                << code << " ratio " << ratio;
            unsigned warnings = 0;
            for (const std::string &l : log.lines())
                warnings += l == "hardswish:125:WARNING:Hardswish u16 using reference code\n";
            EXPECT_EQ(warnings, fixed ? 0u : 2u) << code << " ratio " << ratio << log.all();
        }
}

// Signed codes keep their sign: negative inputs and results are the signed model's, not those of the
// codes' bit patterns read as unsigned values.
TEST(Act16CodesOps, SignedHardSwish) {
    const Dims d = {1, 1, 1, 6};
    const float s = 1.0f / 1024;
    const std::vector<std::int16_t> in = {0, -1024, -3072, -32768, 2048, 32767};
    // x = 0, -1, -3, -32, 2, 32 (times 1024): 0, -1/3, 0, 0, 2 * 5 / 6 and 32, the last saturated and one
    // code short of it, the gate's Q15 stopping at 32767 / 32768.
    const std::vector<std::int16_t> want = {0, -341, 0, 0, 1707, 32766};
    for (const char *sig : {"HardSwish@fh*2", "HardSwish@Fh*2"}) {
        fx::OpTester t("HardSwish");
        t.param(fx::TensorArg("fh", d).quant(s, 0).data(in)).output(fx::TensorArg("fh", d).quant(s, 0).data(want));
        EXPECT_TRUE(t.recode_for(sig)) << sig;
        EXPECT_TRUE(t.run()) << sig;
    }
}

// An output whose range stops short of -alpha: the negative side clamps at code 0, never wrapping to
// 65535; the positive side is untouched.
TEST(Act16CodesOps, EluBelowTheOutputRange) {
    const Dims d = {1, 1, 1, 4};
    const std::vector<std::uint16_t> in = {0, 1000, 1024, 2048};
    // s_out 1/1024 with z_out 100: -alpha = -1 is code -924.
    std::vector<std::uint16_t> want(4);
    for (int i = 0; i < 4; ++i)
        want[i] = model16::elu(in[i], 1.0f / 1024, 1024, 1024.0f, 100, 1.0f);
    EXPECT_EQ(want[0], 0);
    EXPECT_EQ(want[3], 1124);
    EXPECT_TRUE(fx::OpTester("Elu_16@fH*2.t")
                    .param(fx::TensorArg("fH", d).quant(1.0f / 1024, 1024).data(in))
                    .param(scalar(1.0f))
                    .output(fx::TensorArg("fH", d).quant(1.0f / 1024, 100).data(want))
                    .run());
}

// Flat tensors of 65 and 70 codes: exactly that many written, nothing past them.
TEST(Act16CodesOps, FlatWritesExactlyItsCodes) {
    support::Rng rng(0xE1E, support::Rng::test_name_salt());
    for (const Op &op : kOps)
        for (const std::uint32_t n : {65u, 70u}) {
            const Dims d = {1, 1, 1, n};
            fx::TensorArg in = random_codes("fH", d, rng).quant(1.0f / 1500, 32000);
            fx::TensorArg out =
                fx::TensorArg("fH", d).quant(op.fixed_out ? 1.0f / 65536 : 1.0f / 4000, op.fixed_out ? 0 : 30000);
            EXPECT_TRUE(tester(op, in, out).guard_buffers().run()) << op.name << " " << n;
        }
}

// A scalar operand without an element, or an output that holds fewer codes than the walk, is refused
// with status 2 before anything is written. (An empty operand restores only when another tensor follows
// it in its pool: the forms with two scalars show the first refusal.)
TEST(Act16CodesOps, RefusedOperands) {
    const Dims d = {1, 2, 3, 40};
    support::Rng rng(0xE1F, support::Rng::test_name_salt());
    for (const Op &op : kOps) {
        if (op.scalars.size() != 2) continue;
        for (const char *code : {"fH", "cH"}) {
            fx::OpTester t(std::string(op.name) + "@" + code + "*2.t" + (op.scalars.size() == 2 ? "*2" : ""));
            t.param(random_codes(code, d, rng).quant(0.01f, 30000));
            t.param(fx::TensorArg("ff", {1, 1, 1, 0}));
            if (op.scalars.size() == 2) t.param(scalar(1.0f));
            support::LogCapture log;
            EXPECT_TRUE(t.output(fx::TensorArg(code, d).quant(0.01f, 30000).data(std::vector<std::uint16_t>(count(d))))
                            .expect_status(2)
                            .run())
                << op.name << " " << code;
            EXPECT_NE(log.all().find("scalar operand holds no element"), std::string::npos) << log.all();
        }
    }
    for (const Op &op : kOps) {
        fx::OpTester t(std::string(op.name) + "@fH*2" +
                       (op.scalars.empty()       ? ""
                        : op.scalars.size() == 1 ? ".t"
                                                 : ".t*2"));
        t.param(random_codes("fH", d, rng).quant(0.01f, 30000));
        for (const float s : op.scalars)
            t.param(scalar(s));
        const Dims small = {1, 2, 3, 20};
        support::LogCapture log;
        EXPECT_TRUE(
            t.output(fx::TensorArg("fH", small).quant(0.01f, 30000).data(std::vector<std::uint16_t>(count(small))))
                .expect_status(2)
                .run())
            << op.name;
    }
}

} // namespace
