// The 16-bit unary operators restored by their type signatures and run over every registered variant:
// the tile walk (whole and partial rows, flat and crouton layouts, crouton grids placed mid-block), the
// stated examples, Abs_dyn's states, the signed cosine and sine, and the arcsine reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kxn/interface.h"
#include "kxn/op.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"
#include "unary_16/unary_16.h"

namespace {

namespace u = kxn::unary16;
using fx::count;
using fx::Dims;

fx::TensorArg codes(const std::string &code, Dims dims, support::Rng &rng) {
    std::vector<std::uint16_t> v(count(dims));
    for (auto &x : v)
        x = static_cast<std::uint16_t>(rng());
    return fx::TensorArg(code, std::move(dims)).data(v);
}

// Each output code from the input code at the same position.
using CodeMap = std::function<std::uint16_t(std::uint16_t)>;
fx::OpTester::Reference per_code(std::function<CodeMap(const fx::TensorArg &in, const fx::TensorArg &out)> make) {
    return [make](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const CodeMap f = make(in[0], out[0]);
        for (std::size_t i = 0; i < in[0].elements(); ++i)
            out[0].set<std::uint16_t>(i, f(in[0].get<std::uint16_t>(i)));
    };
}

struct Op {
    const char *name;
    std::function<CodeMap(const fx::TensorArg &, const fx::TensorArg &)> make;
};
const Op kOps[] = {
    {"Abs",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::abs_params(i.scale(), i.offset(), 1.0f / o.scale(), o.offset());
         return [p](std::uint16_t x) { return u::abs_code(x, p); };
     }},
    {"Ceil",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::ceil_params(i.scale(), i.offset(), 1.0f / o.scale(), o.offset());
         return [p](std::uint16_t x) { return u::ceil_code(x, p); };
     }},
    {"Asin_16",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::trig_params(i.scale(), i.offset(), 1.0f / o.scale(), o.offset());
         return [p](std::uint16_t x) { return u::asin_code(x, p); };
     }},
    {"Atan_16",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::trig_params(i.scale(), i.offset(), 1.0f / o.scale(), o.offset());
         return [p](std::uint16_t x) { return u::atan_code(x, p); };
     }},
    {"Cos_16",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::cos_sin_params(false, i.scale(), i.offset(), o.scale(), o.offset(), false);
         return [p](std::uint16_t x) { return u::cos_sin_code(x, p); };
     }},
    {"Sin_16",
     [](const fx::TensorArg &i, const fx::TensorArg &o) -> CodeMap {
         const auto p = u::cos_sin_params(true, i.scale(), i.offset(), o.scale(), o.offset(), false);
         return [p](std::uint16_t x) { return u::cos_sin_code(x, p); };
     }},
};

// Every unsigned variant of every operator over shapes that end mid-tile in each dimension and with
// heights below and above one tile (Ceil and Asin_16 walk in rows of the height, the others in whole
// tiles), crouton grids at an offset inside their first block.
TEST(Unary16Ops, EveryVariantMatchesTheCodeMap) {
    support::Rng rng(0x16A, support::Rng::test_name_salt());
    // The last one is large enough to go through the table of all results.
    const Dims shapes[] = {{1, 8, 4, 32}, {1, 3, 5, 40}, {2, 11, 9, 70}, {1, 1, 1, 1}, {1, 16, 33, 250}};
    for (const Op &op : kOps)
        for (const Dims &d : shapes)
            for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 0}}) {
                const bool padded = pads[1] != 0;
                const std::string code = padded ? "cH" : "fH";
                fx::TensorArg in = codes(code, d, rng).quant(1.0f / 3000, 32768 + int(rng() % 100));
                fx::TensorArg out = fx::TensorArg(code, d).quant(1.0f / 12000, 30000);
                if (padded) {
                    in.pad_before(pads);
                    out.pad_before({0, 1, 2, 0});
                }
                fx::OpTester t(op.name);
                t.param(in).output(out).reference(per_code(op.make));
                const std::string what = std::string(op.name) + " " + std::to_string(d[1]) + "x" +
                                         std::to_string(d[2]) + "x" + std::to_string(d[3]) + (padded ? " padded" : "");
                if (!padded) {
                    // The 16-bit signatures only: the float functions of the same names are others'.
                    std::vector<std::string> ran;
                    for (const std::string &sig : fx::registered_variants(op.name)) {
                        if (fx::signature_codes(sig)->at(0).back() != 'H') continue;
                        fx::OpTester v = t;
                        EXPECT_TRUE(v.recode_for(sig)) << sig;
                        EXPECT_TRUE(v.run()) << what << " " << sig;
                        ran.push_back(sig);
                    }
                    EXPECT_EQ(ran.size(), 4u) << op.name << ": flat and crouton, main memory and TCM";
                    continue;
                }
                // Crouton grids at offsets inside their blocks, main memory and TCM.
                const std::string key = op.name;
                for (const char *codes2 : {"@cH*2", "@CH*2"}) {
                    fx::OpTester v = t;
                    EXPECT_TRUE(v.recode_for(key + codes2));
                    EXPECT_TRUE(v.run()) << what << " " << codes2;
                }
            }
}

// The table of all results a thread keeps follows the input's quantization when it changes between two
// executions (as a patch of the graph's interfaces changes it): the second gives the new parameters' codes.
TEST(Unary16Ops, TableFollowsANewQuantizationBetweenExecutions) {
    support::Rng rng(0x16B, support::Rng::test_name_salt());
    const Dims d = {1, 16, 33, 250}; // through the table
    for (const Op &op : kOps) {
        SCOPED_TRACE(op.name);
        const fx::TensorArg in = codes("fH", d, rng).quant(1.0f / 3000, 32768);
        fx::TensorArg out = fx::TensorArg("fH", d).quant(1.0f / 12000, 30000);
        const fx::TensorArg in2 = fx::TensorArg(in).quant(1.0f / 2000, 30000);
        std::vector<std::uint16_t> want(count(d));
        const CodeMap f = op.make(in2, out);
        for (std::size_t i = 0; i < want.size(); ++i)
            want[i] = f(in.get<std::uint16_t>(i));
        out.data(want);
        EXPECT_TRUE(fx::OpTester(std::string(op.name) + "@fH*2")
                        .param(in)
                        .output(out)
                        .executions(2)
                        .between_executions([](Graph &, const ::Op &o) {
                            const Tensor *t = o.get_input_output(0, true);
                            auto *q = static_cast<const ScaleOffsetInterface<unsigned short> *>(t->interface().obj);
                            *const_cast<kxn::QParms *>(q->get_qparms()) = kxn::make_qparms(30000, 1.0f / 2000);
                        })
                        .run());
    }
}

TEST(Unary16Ops, StatedExamples) {
    struct Case {
        const char *sig;
        float si;
        std::int32_t zi;
        float so;
        std::int32_t zo;
        std::vector<std::uint16_t> in, out;
    };
    const Case cases[] = {
        // Equal scales: zo + |x - zi|, saturated; x = zi gives zo; equal distances either side agree.
        {"Abs@fH*2", 0.5f, 1000, 0.5f, 7, {1000, 990, 1010, 0, 65535}, {7, 17, 17, 1007, 64542}},
        {"Abs@fH*2", 1.0f, 0, 1.0f, 100, {65535, 65500}, {65535, 65535}},
        {"Ceil@fH*2", 1.0f / 16, 0, 1.0f, 0, {0, 1, 16, 17}, {0, 1, 1, 2}},
        {"Ceil@cH*2", 0.5f, 100, 1.0f, 100, {97, 100, 101, 103}, {99, 100, 101, 102}},
    };
    for (const Case &c : cases) {
        const std::string code = std::string(c.sig).substr(std::string(c.sig).find('@') + 1, 2);
        const Dims d = {1, 1, 1, std::uint32_t(c.in.size())};
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .param(fx::TensorArg(code, d).quant(c.si, c.zi).data(c.in))
                        .output(fx::TensorArg(code, d).quant(c.so, c.zo).data(c.out))
                        .run())
            << c.sig;
    }
}

// The dynamic form takes the input's valid dims: a partial input runs, an empty one sets state 2 and
// leaves the output's data alone.
TEST(Unary16Ops, AbsDynStates) {
    support::Rng rng(0x16B, support::Rng::test_name_salt());
    const Dims max = {1, 6, 7, 40};
    for (const char *sig : {"Abs_dyn@fH*2", "Abs_dyn@FH*2", "Abs_dyn@cH*2", "Abs_dyn@CH*2"}) {
        const std::string code = std::string(sig).substr(8, 2);
        fx::TensorArg in = codes(code, max, rng).quant(0.25f, 30000);
        const Dims valid = {1, 3, 5, 40};
        EXPECT_TRUE(fx::OpTester(sig)
                        .dynamic_shapes()
                        .param(in, valid)
                        .output(fx::TensorArg(code, max).quant(0.5f, 100), valid)
                        .reference(per_code(kOps[0].make))
                        .run())
            << sig << " partial";
    }
    // Height 0: state 2, status 0, the output's codes as they were.
    fx::TensorArg in = codes("fH", {1, 2, 2, 8}, rng).quant(1.0f, 0);
    fx::TensorArg out("fH", {1, 2, 2, 8});
    out.quant(1.0f, 0).data(std::vector<std::uint16_t>(32, 0));
    EXPECT_TRUE(fx::OpTester("Abs_dyn@fH*2").dynamic_shapes().param(in, {1, 0, 2, 8}).output(out, {1, 0, 2, 8}).run());
}

// Signed 16-bit codes keep their meaning: the cosine and sine of signed inputs into signed outputs.
TEST(Unary16Ops, SignedCosSin) {
    const double step = std::numbers::pi / 32768;
    std::vector<std::int16_t> in = {0, 8192, -8192, 16384, -32768, 32767, 100, -100};
    for (const char *sig : {"Cos_16@fh*2", "Cos_16@Fh*2", "Sin_16@fh*2", "Sin_16@Fh*2"}) {
        const bool sine = sig[0] == 'S';
        const std::string code = std::string(sig).substr(7, 2);
        const Dims d = {1, 1, 1, std::uint32_t(in.size())};
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg(code, d).quant(float(step), 0).data(in))
                        .output(fx::TensorArg(code, d).quant(1.0f / 16384, 0))
                        .reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                            for (std::size_t i = 0; i < in.size(); ++i) {
                                const double r = float(step) * in[i];
                                const double v = (sine ? std::sin(r) : std::cos(r)) * 16384;
                                o[0].set<std::int16_t>(i, std::int16_t(std::lround(std::min(32767.0, v))));
                            }
                        })
                        .tolerance(2.5 / 16384)
                        .run())
            << sig;
    }
}

TEST(AsinReference, FloatsAndQuantized) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, nan};
    std::vector<float> y;
    for (float v : x)
        y.push_back(std::asin(v));
    EXPECT_TRUE(fx::OpTester("Asin@t*2")
                    .input(fx::TensorArg("ff", {1, 2, 1, 4}).data(x))
                    .output(fx::TensorArg("ff", {1, 2, 1, 4}).data(y))
                    .run());
    // A quantized output holds the arcsine in its quantization.
    EXPECT_TRUE(fx::OpTester("Asin@t*2")
                    .param(fx::TensorArg("fH", {1, 1, 1, 3})
                               .quant(1.0f / 32768, 32768)
                               .data<std::uint16_t>({32768, 32768 + 16384, 32768 - 16384}))
                    .output(fx::TensorArg("fB", {1, 1, 1, 3})
                                .quant(1.0f / 64, 128)
                                .data<std::uint8_t>({128, std::uint8_t(128 + std::lround(std::asin(0.5) * 64)),
                                                     std::uint8_t(128 - std::lround(std::asin(0.5) * 64))}))
                    .run());
    // The output must hold the input's shape.
    EXPECT_TRUE(fx::OpTester("Asin@t*2")
                    .input(fx::TensorArg("ff", {1, 2, 1, 4}).data(x))
                    .output(fx::TensorArg("ff", {1, 1, 1, 4}))
                    .expect_status(7)
                    .run());
}

TEST(AsinReference, DebugLines) {
    support::LogCapture log(11);
    EXPECT_TRUE(fx::OpTester("Asin@t*2")
                    .input(fx::TensorArg("ff", {1, 1, 2, 1}).data<float>({0, 0}))
                    .output(fx::TensorArg("ff", {1, 1, 2, 1}).data<float>({0, 0}))
                    .run());
    EXPECT_NE(log.all().find("ElementWiseAsin reference execute... dims=1x1x2x1"), std::string::npos) << log.all();
}

} // namespace
