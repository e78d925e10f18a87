// The half-precision exponential and logarithm through the engine: every registration near the true
// functions over shapes that end mid-vector (odd widths for the exponential's column pairs, a flat
// logarithm of 100 values whose next positions stay untouched), crouton pairs laid out differently taking
// the tile walk (the logarithm's debug line) with the same values, the rows the constructions fix, and the
// refusal of a flat output smaller than the input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16act_model.h"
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
Codes uniform(support::Rng &rng, std::size_t n, float lo, float hi) {
    Codes c(n);
    for (auto &x : c)
        x = m::nearest(rng.uniform_real(lo, hi));
    return c;
}
fx::OpTester::BoundsReference near(const Codes &x, bool exp) {
    return [=](const std::vector<fx::TensorArg> &) {
        fx::OpTester::RealBounds r;
        for (const std::uint16_t c : x) {
            const double v = exp ? std::exp(m::value(c)) : std::log(m::value(c));
            r.want.push_back(v);
            r.allowed.push_back(exp ? v * 2e-3 : std::fabs(v) * 1e-3 + 1e-4);
        }
        return r;
    };
}

TEST(Fp16ExpLog, EveryRegistrationStaysNearTheFunction) {
    support::Rng rng(0xF175, support::Rng::test_name_salt());
    const struct {
        const char *name;
        bool exp;
    } kOps[] = {{"ElementWiseExp.fp16", true}, {"ElementWiseExp.fp16.tcm", true}, {"fp16_log", false}};
    for (const auto &op : kOps)
        for (const std::string &sig : fx::registered_variants(op.name)) {
            const std::string code = fx::signature_codes(sig)->at(0);
            const bool crouton = code[0] == 'c' || code[0] == 'C';
            for (const Dims &d : {Dims{1, 5, 3, 40}, Dims{2, 9, 5, 33}, Dims{1, 8, 4, 64}, Dims{1, 1, 1, 100}})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 2, 32}}) {
                    if (!crouton && pads[1] != 0) continue;
                    const Codes x = op.exp ? uniform(rng, count(d), -9.0f, 10.5f) : uniform(rng, count(d), 1e-4f, 6e4f);
                    fx::TensorArg in = fx::TensorArg(code, d).data(x), out(code, d);
                    if (crouton) {
                        in.pad_before(pads);
                        out.pad_before(pads);
                    }
                    fx::OpTester t(sig);
                    t.param(in).output(out).within(near(x, op.exp));
                    if (!crouton) t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << " pads " << pads[1];
                }
        }
}

// Pairs laid out differently: the exponential at an odd start column, the logarithm with its debug line.
TEST(Fp16ExpLog, CroutonPairsLaidOutDifferentlyGiveTheSameValues) {
    support::Rng rng(0xF176, support::Rng::test_name_salt());
    const Dims d{1, 5, 7, 40};
    for (const char *sig : {"ElementWiseExp.fp16@ce*2", "fp16_log@ce*2", "fp16_log@Ce*2"}) {
        const bool exp = sig[0] == 'E';
        const std::string code = fx::signature_codes(sig)->at(0);
        const Codes x = exp ? uniform(rng, count(d), -9.0f, 10.5f) : uniform(rng, count(d), 1e-4f, 6e4f);
        fx::TensorArg in = fx::TensorArg(code, d).data(x), out(code, d);
        in.pad_before(Dims{0, 3, 1, 5});
        out.pad_before(Dims{0, 0, 2, 0});
        support::LogCapture log(11);
        EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).within(near(x, exp)).run()) << sig;
        EXPECT_EQ(log.contains("fp16_log:332:crouton mismatch! fall back to tile impl\n"), !exp) << sig;
    }
}

TEST(Fp16ExpLog, RowsTheConstructionsFix) {
    const struct {
        const char *sig;
        std::uint16_t in, out;
    } kRows[] = {
        {"ElementWiseExp.fp16@ce*2", 0x3C00, 0x4170},
        {"ElementWiseExp.fp16@ce*2", 0x4980, 0x7B4F},
        {"ElementWiseExp.fp16@ce*2", 0x8000, 0x3C00},
        {"fp16_log@ce*2", 0x4000, 0x398C},
        {"fp16_log@fe*2", 0x0001, 0xCC29},
        {"fp16_log@fe*2", 0x3C00, 0x0000},
        {"fp16_log@Fe*2", 0x0000, 0xFC00},
    };
    for (const auto &r : kRows) {
        const std::string code = fx::signature_codes(r.sig)->at(0);
        const Dims d{1, 2, 3, 5};
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, d).data(Codes(count(d), r.in)))
                        .output(fx::TensorArg(code, d).data(Codes(count(d), r.out)))
                        .run())
            << r.sig << std::hex << " 0x" << r.in;
    }
}

TEST(Fp16ExpLog, FlatLogOutputSmallerThanTheInputIsRefused) {
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("fp16_log@fe*2")
                    .param(fx::TensorArg("fe", {1, 1, 1, 100}).data(Codes(100, 0x4000)))
                    .output(fx::TensorArg("fe", {1, 1, 1, 99}).data(Codes(99, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("fp16_log:44::ERROR:fp16 log output of 99 elements below the input's 100"),
              std::string::npos)
        << log.all();
}

} // namespace
