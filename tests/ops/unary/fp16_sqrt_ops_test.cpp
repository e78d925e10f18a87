// Half-precision square root and reciprocal square root through the engine: every registration within
// one unit of the correctly rounded value (flat arrays of 70 and 100 values whose next positions stay
// untouched, unpadded croutons of odd widths), padded croutons taking the slow path with its two warnings
// and the library's values (|v| for negatives, +infinity for rsqrt(0)), and the spot values.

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

TEST(Fp16SqrtOps, EveryRegistrationWithinOneUnit) {
    support::Rng rng(0xF178, support::Rng::test_name_salt());
    for (const char *name : {"Sqrt.fp16", "Sqrt.fp16.tcm", "RSqrt.fp16", "RSqrt.fp16.tcm"}) {
        const bool sqrt = name[0] == 'S';
        for (const std::string &sig : fx::registered_variants(name)) {
            const std::string code = fx::signature_codes(sig)->at(0);
            for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 1, 1, 70}, Dims{1, 1, 1, 100}}) {
                Codes x(count(d));
                for (auto &c : x)
                    c = static_cast<std::uint16_t>(rng.uniform<unsigned>(1, 0x7BFF));
                const auto bounds = [&x, sqrt](const std::vector<fx::TensorArg> &) {
                    fx::OpTester::RealBounds r;
                    for (const std::uint16_t c : x) {
                        const double v = sqrt ? std::sqrt(m::value(c)) : 1 / std::sqrt(m::value(c));
                        const std::uint16_t n = m::nearest(v);
                        r.want.push_back(v);
                        // One unit beyond the nearest half on either side.
                        r.allowed.push_back(std::fabs(v - m::value(n)) +
                                            (m::value(static_cast<std::uint16_t>(n + 1)) - m::value(n)));
                    }
                    return r;
                };
                fx::OpTester t(sig);
                t.param(fx::TensorArg(code, d).data(x)).output(fx::TensorArg(code, d)).within(bounds);
                if (code[0] == 'f' || code[0] == 'F') t.guard_buffers();
                EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3];
            }
        }
    }
}

TEST(Fp16SqrtOps, PaddedCroutonsTakeTheSlowPath) {
    const Dims d{1, 2, 3, 4};
    const Codes x{0x4400, 0xC400, 0x0000, 0x5640, 0x3C00, 0x3400, 0x0001, 0x7BFF, 0x4400, 0x4400, 0x4400, 0x4400,
                  0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400, 0x4400};
    for (const char *sig : {"Sqrt.fp16@ce*2", "RSqrt.fp16.tcm@Ce*2"}) {
        const bool sqrt = sig[0] == 'S';
        const std::string code = fx::signature_codes(sig)->at(0);
        Codes y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float v = std::fabs(m::fv(x[i]));
            y[i] = m::half(sqrt ? std::sqrt(v) : 1.0f / (std::sqrt(v) + 1e-16f));
        }
        for (const bool pad_in : {true, false}) {
            fx::TensorArg in = fx::TensorArg(code, d).data(x), out = fx::TensorArg(code, d).data(y);
            (pad_in ? in : out).pad_before(Dims{0, 0, 1, 0});
            support::LogCapture log;
            EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).run()) << sig;
            EXPECT_TRUE(
                log.contains("fp16_sqrt_rsqrt:89:WARNING:fp16_sqrt_rsqrt is falling back due to crouton padding!\n"));
            EXPECT_TRUE(log.contains("fp16_sqrt_rsqrt:21:WARNING:FP16 sqrt_rsqrt using slow path!!\n"));
        }
    }
}

TEST(Fp16SqrtOps, SpotValues) {
    const struct {
        const char *sig;
        std::uint16_t in, out;
    } kRows[] = {
        {"Sqrt.fp16@fe*2", 0x5640, 0x4900},      {"RSqrt.fp16@fe*2", 0x5640, 0x2E66},
        {"Sqrt.fp16@ce*2", 0x0001, 0x0C00},      {"RSqrt.fp16@ce*2", 0x0001, 0x6C00},
        {"RSqrt.fp16.tcm@Fe*2", 0x0000, 0x7C00},
    };
    for (const auto &r : kRows) {
        const std::string code = fx::signature_codes(r.sig)->at(0);
        const Dims d{1, 2, 3, 5};
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, d).data(Codes(count(d), r.in)))
                        .output(fx::TensorArg(code, d).data(Codes(count(d), r.out)))
                        .run())
            << r.sig;
    }
}

} // namespace
