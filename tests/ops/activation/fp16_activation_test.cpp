// The half-precision activations through the engine: every registration over its variants on flat and
// crouton tensors (mid-block shapes, padded placements, heights below a block), the crouton pairs whose
// storages differ taking the tile walk with the same codes, the warnings and slow-path line, the scalar
// operands, and the refusals of storages that do not hold what a flat walk covers. Expected codes come
// from the model written from the definitions (models/f16act_model.h); the slow gelu from the erf form in
// double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "ops/activation/fp16_act_ops.h"
#include "support/heap_tensors.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Codes of both signs from 2^-10 to 16, with the zeros and an occasional special.
Codes random_codes(support::Rng &rng, std::size_t n) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x7BFF, 0xFBFF, 0x0001};
    Codes c(n);
    for (auto &x : c) {
        const unsigned p = rng.uniform<unsigned>(0, 63);
        x = p < 8 ? kSpecials[p]
                  : static_cast<std::uint16_t>((rng.uniform<unsigned>(0, 1) << 15) |
                                               rng.uniform<unsigned>(0x1400, 0x4BFF));
    }
    return c;
}

// One operator with its scalar operands and the model of one code.
struct OpCase {
    std::string name;
    std::vector<fx::TensorArg> operands;
    std::function<std::uint16_t(std::uint16_t)> model;
};
std::vector<OpCase> op_cases() {
    std::vector<OpCase> c;
    for (const char *n : {"Tanh.fp16", "Tanh.fp16.tcm"})
        c.push_back({n, {}, m::tanh});
    for (const char *n : {"Sigmoid.fp16", "Sigmoid.fp16.tcm"})
        c.push_back({n, {}, m::sigmoid});
    c.push_back({"Swish_fp16", {}, [](std::uint16_t x) { return m::swish(x, 0x3C00); }});
    c.push_back(
        {"Swish_with_beta.fp16", {scalar(1.702f)}, [](std::uint16_t x) { return m::swish(x, m::beta_half(1.702f)); }});
    for (const char *n : {"Elu.fp16", "Elu.fp16.tcm"})
        c.push_back({n, {scalar(0.7f)}, [](std::uint16_t x) { return m::elu(x, 0.7f); }});
    c.push_back(
        {"Softplus_fp16", {scalar(2.0f), scalar(3.0f)}, [](std::uint16_t x) { return m::softplus(x, 2.0f, 3.0f); }});
    c.push_back({"Hardsigmoid_fp16", {scalar(0.2f), scalar(0.5f)}, [](std::uint16_t x) {
                     return m::hardsigmoid(x, 0.2f, 0.5f);
                 }});
    for (const char *n : {"Hardswish.fp16", "Hardswish.fp16.tcm"})
        c.push_back({n, {}, m::hardswish});
    for (const char *n : {"Gelu.fp16", "Gelu.fp16.tcm"})
        c.push_back({n, {}, m::gelu});
    return c;
}

bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

// The case's input and expected output of one code, placed at pads (crouton codes only).
fx::OpTester make_tester(const std::string &sig, const OpCase &oc, const std::string &code, const Dims &d,
                         const Dims &in_pads, const Dims &out_pads, support::Rng &rng) {
    const Codes x = random_codes(rng, count(d));
    Codes y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = oc.model(x[i]);
    fx::TensorArg in = fx::TensorArg(code, d).data(x), out = fx::TensorArg(code, d).data(y);
    if (is_crouton(code)) {
        in.pad_before(in_pads);
        out.pad_before(out_pads);
    }
    fx::OpTester t(sig);
    t.param(in);
    for (const fx::TensorArg &s : oc.operands)
        t.param(s);
    t.output(out);
    if (!is_crouton(code)) t.guard_buffers();
    return t;
}

// Every registration over shapes that end mid-block or mid-vector (65 and 70 elements among them),
// heights 2 and 3 below a block, crouton placements starting mid-block.
TEST(Fp16Activation, EveryRegistrationMatchesTheModel) {
    support::Rng rng(0xF16A, support::Rng::test_name_salt());
    for (const OpCase &oc : op_cases()) {
        const std::vector<std::string> sigs = fx::registered_variants(oc.name);
        ASSERT_FALSE(sigs.empty()) << oc.name;
        for (const std::string &sig : sigs) {
            const std::string code = fx::signature_codes(sig)->at(0);
            if (code == "t") continue; // the slow gelu has a test of its own
            for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 1, 5, 13}, Dims{1, 2, 5, 7},
                                  Dims{1, 3, 6, 40}, Dims{1, 2, 4, 64}})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 5}}) {
                    if (!is_crouton(code) && pads[1] != 0) continue;
                    EXPECT_TRUE(make_tester(sig, oc, code, d, pads, pads, rng).run())
                        << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3] << " pads " << pads[1];
                }
        }
    }
}

// Crouton pairs whose storages are laid out differently take the tile walk: a different top padding, and
// one with as many blocks and the same in-block start whose blocks hold other coordinates (block k of
// the input is not block k of the output). tanh and sigmoid announce the walk with their two lines.
TEST(Fp16Activation, CroutonPairsLaidOutDifferentlyTakeTheTileWalk) {
    support::Rng rng(0xF16B, support::Rng::test_name_salt());
    const struct {
        Dims d, in_pads, out_pads;
    } kPairs[] = {
        {{1, 5, 6, 40}, {0, 3, 0, 0}, {0, 0, 0, 0}},  {{1, 8, 8, 32}, {0, 8, 0, 0}, {0, 0, 0, 32}},
        {{2, 3, 3, 20}, {0, 0, 1, 0}, {0, 1, 0, 0}},  {{1, 3, 5, 40}, {0, 0, 0, 5}, {0, 2, 3, 17}},
        {{1, 9, 6, 50}, {0, 1, 2, 30}, {0, 7, 0, 0}},
    };
    for (const OpCase &oc : op_cases()) {
        for (const std::string &sig : fx::registered_variants(oc.name)) {
            const std::string code = fx::signature_codes(sig)->at(0);
            if (!is_crouton(code)) continue;
            const bool warns = oc.name.rfind("Tanh", 0) == 0 || oc.name.rfind("Sigmoid", 0) == 0;
            for (const auto &p : kPairs) {
                support::LogCapture log;
                EXPECT_TRUE(make_tester(sig, oc, code, p.d, p.in_pads, p.out_pads, rng).run())
                    << sig << " pads " << p.in_pads[1] << " / " << p.out_pads[1];
                EXPECT_EQ(log.contains("fp16_tanh:134:WARNING:Oops: offset mismatch, fallback...\n"), warns) << sig;
                EXPECT_EQ(log.contains("fp16_tanh:93:WARNING:fp16 tanh using tile code...\n"), warns) << sig;
            }
        }
    }
}

// The warnings of the tile walk only when the priority level is above 0.
TEST(Fp16Activation, TileWalkWarningsFollowTheLogLevel) {
    support::Rng rng(0xF16C, support::Rng::test_name_salt());
    const OpCase tanh{"Tanh.fp16", {}, m::tanh};
    support::LogCapture log(0);
    EXPECT_TRUE(make_tester("Tanh.fp16@ce*2", tanh, "ce", {1, 5, 6, 40}, {0, 3, 0, 0}, {0, 0, 0, 0}, rng).run());
    EXPECT_EQ(log.all(), "");
}

// The erf form on any tensor, announced once per execution.
TEST(Fp16Activation, GeluOnOtherTensorsTakesTheSlowPath) {
    support::Rng rng(0xF16D, support::Rng::test_name_salt());
    for (const char *sig : {"Gelu.fp16@t*2", "Gelu.fp16.tcm@t*2"})
        for (const char *code : {"fe", "ff"}) {
            const Dims d{1, 3, 5, 7};
            // The largest finite halves for the infinities: the real-value comparison takes inf - inf as a
            // difference.
            Codes x = random_codes(rng, count(d));
            for (auto &c : x)
                if ((c & 0x7FFF) == 0x7C00) c = static_cast<std::uint16_t>(c - 1);
            std::vector<float> want(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double v = m::value(x[i]);
                want[i] = static_cast<float>(v * 0.5 * (std::erf(v / std::sqrt(2.0)) + 1.0));
            }
            fx::TensorArg in(code, d), out(code, d);
            if (std::string(code) == "fe") {
                in.data(x);
                Codes y(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    y[i] = m::nearest(want[i]);
                out.data(y);
            } else {
                std::vector<float> xf(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    xf[i] = m::fv(x[i]);
                in.data(xf);
                out.data(want);
            }
            support::LogCapture log;
            // Halves below 2^-14 may be truncated by the tensor's conversion: one subnormal step.
            EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).tolerance(1e-7).executions(2).run()) << sig << code;
            unsigned lines = 0;
            for (const std::string &l : log.lines())
                lines += l == "fp16_gelu:21:WARNING:FP16 gelu using slow path!!\n";
            EXPECT_EQ(lines, 2u) << sig << " " << code << ": " << log.all();
        }
}

// Swish with beta 1 is the plain swish; beta reaches the kernel as a half of the engine's conversion.
TEST(Fp16Activation, SwishWithBetaOneIsSwish) {
    support::Rng rng(0xF16E, support::Rng::test_name_salt());
    for (const char *code : {"ce", "fe"}) {
        const Dims d{1, 3, 9, 35};
        const Codes x = random_codes(rng, count(d));
        Codes y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = m::swish(x[i], 0x3C00);
        const fx::TensorArg in = fx::TensorArg(code, d).data(x), out = fx::TensorArg(code, d).data(y);
        EXPECT_TRUE(fx::OpTester("Swish_fp16").param(in).output(out).run()) << code;
        EXPECT_TRUE(fx::OpTester("Swish_with_beta.fp16").param(in).param(scalar(1.0f)).output(out).run()) << code;
    }
}

// Scalar operands read as real values from any tensor: a quantized beta and an integer threshold; a
// threshold of 10, negative or NaN counts as 5.
TEST(Fp16Activation, SoftplusThresholds) {
    const Codes x = {0x0000, 0x4600, 0xC200, 0x4700, 0x4500, 0x4080, 0xFBFF, 0x7BFF};
    const float kNaN = std::nanf("");
    for (const float thr : {20.0f, 10.0f, -1.0f, kNaN, 4.0f})
        for (const char *code : {"fe", "ce"}) {
            Codes y(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = m::softplus(x[i], 1.0f, thr);
            const Dims d{1, 1, 1, std::uint32_t(x.size())};
            const fx::TensorArg beta =
                fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.25f, 10).data(std::vector<std::uint8_t>{14});
            EXPECT_TRUE(fx::OpTester("Softplus_fp16")
                            .param(fx::TensorArg(code, d).data(x))
                            .param(beta)
                            .param(scalar(thr))
                            .output(fx::TensorArg(code, d).data(y))
                            .run())
                << code << " threshold " << thr;
        }
}

// A flat walk covers a whole storage (the output's for tanh and sigmoid, the input's for the others): a
// pair whose other storage is smaller is refused with an error line before anything is written.
TEST(Fp16Activation, FlatStoragesThatCannotHoldTheWalkAreRefused) {
    const struct {
        const char *sig;
        Dims in, out;
        std::vector<fx::TensorArg> operands;
    } kRows[] = {
        {"Tanh.fp16@fe*2", {1, 1, 1, 64}, {1, 1, 1, 70}, {}},
        {"Sigmoid.fp16.tcm@Fe*2", {1, 1, 2, 3}, {1, 1, 2, 4}, {}},
        {"Swish_fp16@fe*2", {1, 1, 1, 70}, {1, 1, 1, 65}, {}},
        {"Softplus_fp16@Fe*2.t*2", {1, 2, 1, 9}, {1, 1, 1, 9}, {scalar(1.0f), scalar(20.0f)}},
        {"Hardsigmoid_fp16@fe*2.t*2", {1, 1, 1, 70}, {1, 1, 1, 69}, {scalar(0.2f), scalar(0.5f)}},
    };
    for (const auto &r : kRows) {
        const std::string code = fx::signature_codes(r.sig)->at(0);
        fx::OpTester t(r.sig);
        t.param(fx::TensorArg(code, r.in).data(Codes(count(r.in), 0x3C00)));
        for (const fx::TensorArg &s : r.operands)
            t.param(s);
        support::LogCapture log;
        EXPECT_TRUE(t.output(fx::TensorArg(code, r.out).data(Codes(count(r.out), 0)))
                        .expect_status(2)
                        .compare_on_failure()
                        .run())
            << r.sig;
        EXPECT_NE(log.all().find("::ERROR:storage of"), std::string::npos) << r.sig << ": " << log.all();
    }
}

// A tile walk needs an output that covers the input's dims; the slow gelu an output that holds every
// coordinate it walks.
TEST(Fp16Activation, OutputsBelowTheInputAreRefused) {
    const struct {
        const char *sig;
        const char *code;
        std::vector<fx::TensorArg> operands;
    } kRows[] = {
        {"Elu.fp16@fe*2.ff", "fe", {scalar(1.0f)}},
        {"Hardswish.fp16@ce*2", "ce", {}},
        {"Tanh.fp16@ce*2", "ce", {}},
        {"Gelu.fp16@t*2", "fe", {}},
    };
    for (const auto &r : kRows) {
        const Dims in{1, 4, 5, 40}, out{1, 3, 5, 40};
        fx::TensorArg x = fx::TensorArg(r.code, in).data(Codes(count(in), 0x3C00));
        fx::TensorArg y = fx::TensorArg(r.code, out).data(Codes(count(out), 0));
        if (is_crouton(r.code)) x.pad_before({0, 1, 0, 0});
        fx::OpTester t(r.sig);
        t.param(x);
        for (const fx::TensorArg &s : r.operands)
            t.param(s);
        support::LogCapture log;
        EXPECT_TRUE(t.output(y).expect_status(2).compare_on_failure().run()) << r.sig;
        EXPECT_NE(log.all().find("::ERROR:"), std::string::npos) << r.sig << ": " << log.all();
    }
}

// The row-limited crouton forms on a valid region of fewer than 8 rows starting on a block row transform
// those rows of every block (padding columns and channels included) and leave the rest of each block as
// it was: swish of height 3, hard sigmoid of height 2.
TEST(Fp16Activation, RowLimitedCroutonFormsTransformTheFirstRowsOfEachBlock) {
    using F16 = kxn::f16act_ops::F16CroutonTensor;
    constexpr std::uint16_t kOne = 0x3C00, kUntouched = 0x5A5A;
    support::HeapTensors heap;
    const auto scalar_tensor = [&heap](float v) {
        std::unique_ptr<Tensor> t = heap.make("PlainFloat", {1, 1, 1, 1});
        *static_cast<float *>(t->raw_data()) = v;
        return t;
    };
    const std::unique_ptr<Tensor> alpha = scalar_tensor(0.2f), beta = scalar_tensor(0.5f);
    const struct {
        const char *what;
        std::uint32_t height;
        std::uint16_t want;
        std::function<int(F16 &, const F16 &)> run;
    } kRows[] = {
        {"swish", 3, m::swish(kOne, kOne), [](F16 &o, const F16 &i) { return kxn::f16act_ops::Swish_fp16_impl(o, i); }},
        {"hard sigmoid", 2, m::hardsigmoid(kOne, 0.2f, 0.5f),
         [&](F16 &o, const F16 &i) { return kxn::f16act_ops::Hardsigmoid_fp16_impl(o, i, *alpha, *beta); }},
    };
    for (const auto &r : kRows) {
        const std::unique_ptr<Tensor> in_t = heap.make("F16Crouton", {1, r.height, 5, 40});
        const std::unique_ptr<Tensor> out_t = heap.make("F16Crouton", {1, r.height, 5, 40});
        auto &in = static_cast<F16 &>(*in_t);
        auto &out = static_cast<F16 &>(*out_t);
        ASSERT_EQ(in.blocktab_len(), 4u);
        for (unsigned k = 0; k < in.blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j) {
                static_cast<std::uint16_t *>(in.storage[k])[j] = kOne;
                static_cast<std::uint16_t *>(out.storage[k])[j] = kUntouched;
            }
        ASSERT_EQ(r.run(out, in), 0) << r.what;
        for (unsigned k = 0; k < out.blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j) {
                const std::uint16_t got = static_cast<const std::uint16_t *>(out.storage[k])[j];
                ASSERT_EQ(got, j / 128 < r.height ? r.want : kUntouched)
                    << r.what << " block " << k << " row " << j / 128 << " code " << j % 128;
            }
    }
}

} // namespace
