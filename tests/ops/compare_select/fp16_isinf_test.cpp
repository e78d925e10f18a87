// Half-precision IsInf through the engine: both forms over flag values that separate their rules (2.0 set
// for the vector form only, 1.5 for both), the reference's quantized 1.0 / 0.0 at scale 0.5 and offset
// 10, heights below a block and widths ending inside an 8-column result tile, NaNs and extremes never
// selected, and the refusal of an input smaller than the output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
fx::TensorArg flag(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

TEST(Fp16IsInf, FlagsAndCodesOfBothForms) {
    support::Rng rng(0xF17D, support::Rng::test_name_salt());
    static const std::uint16_t kValues[] = {0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xFE00,
                                            0x7BFF, 0xFBFF, 0x0000, 0x8000, 0x3C00};
    const struct { float pos, neg; } kFlags[] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}, {2, 0}, {1.5f, 1.5f}, {NAN, -1}};
    for (const char *sig :
         {"IsInf.ref@cB.ce.t*2", "IsInf.ref@CB.Ce.t*2", "IsInf.opt@cB.ce.t*2", "IsInf.opt@CB.Ce.t*2"}) {
        const bool ref = std::string(sig).find(".ref") != std::string::npos;
        const auto codes = fx::signature_codes(sig);
        for (const auto &f : kFlags)
            for (const Dims &d : {Dims{1, 3, 13, 40}, Dims{1, 9, 8, 32}}) {
                const auto set = [ref](float v) {
                    return !std::isnan(v) && (ref ? std::trunc(v) == 1 : std::trunc(v) != 0);
                };
                const bool p = set(f.pos), n = set(f.neg);
                Codes x(count(d));
                for (auto &c : x)
                    c = kValues[rng.uniform<unsigned>(0, 9)];
                // The reference at scale 0.5, offset 10: 12 and 10; the vector form 1 and 0 whatever the scale.
                const std::uint8_t one = ref ? 12 : 1, zero = ref ? 10 : 0;
                Bytes y(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    y[i] = ((p && x[i] == 0x7C00) || (n && x[i] == 0xFC00)) ? one : zero;
                fx::TensorArg in = fx::TensorArg(codes->at(1), d).data(x);
                in.pad_before(Dims{0, 2, 1, 3});
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(in)
                                .param(flag(f.pos))
                                .param(flag(f.neg))
                                .output(fx::TensorArg(codes->at(0), d).quant(0.5f, 10).data(y))
                                .run())
                    << sig << " flags " << f.pos << " " << f.neg << " height " << d[1];
            }
    }
}

TEST(Fp16IsInf, InputSmallerThanTheOutputIsRefused) {
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("IsInf.opt@cB.ce.t*2")
                    .param(fx::TensorArg("ce", {1, 4, 4, 32}).data(Codes(512, 0x7C00)))
                    .param(flag(1))
                    .param(flag(1))
                    .output(fx::TensorArg("cB", {1, 4, 5, 32}).data(Bytes(640, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("fp16_isinf:40::ERROR:IsInf input or flags do not cover the output"), std::string::npos);
}

} // namespace
