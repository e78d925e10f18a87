// The half-precision reciprocals through the engine: the vector reciprocal on every registration against
// the model of its construction (models/f16unary_model.h), and the scalar reciprocal's values and
// warnings on flat and crouton tensors, its single element taken at the origin of the valid region.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16unary_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

TEST(Fp16RecipOps, VectorReciprocalMatchesTheModel) {
    support::Rng rng(0xF170, support::Rng::test_name_salt());
    for (const char *name : {"Recip.fp16", "Recip.fp16.tcm"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const std::string code = fx::signature_codes(sig)->at(0);
            for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 3, 4, 32}, Dims{1, 1, 1, 1}})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 2, 3, 7}}) {
                    if (!is_crouton(code) && pads[1] != 0) continue;
                    Codes x(count(d)), y(count(d));
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        x[i] = static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 0xFFFF));
                        y[i] = fx::f16unary_model::recip(x[i]);
                    }
                    fx::TensorArg in = fx::TensorArg(code, d).data(x), out = fx::TensorArg(code, d).data(y);
                    if (is_crouton(code)) {
                        in.pad_before(pads);
                        out.pad_before(Dims{0, 0, pads[2], 0});
                    }
                    fx::OpTester t(sig);
                    t.param(in).output(out);
                    if (!is_crouton(code)) t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3];
                }
        }
}

// The scalar reciprocal's values and warnings (lines 179 zero, 183 NaN, 193 infinite result).
TEST(Fp16RecipOps, ScalarReciprocalValuesAndWarnings) {
    const struct {
        std::uint16_t in, out;
        bool zero, nan, inf;
    } kRows[] = {
        {0x4000, 0x3800, false, false, false}, {0xC400, 0xB400, false, false, false},
        {0x0000, 0x7C00, true, false, true},   {0x8000, 0xFC00, true, false, true},
        {0x7E00, 0x7E00, false, true, false},  {0x7C00, 0x0000, false, false, false},
        {0x0100, 0x7C00, false, false, true},  {0x0101, 0x7BF8, false, false, false},
    };
    for (const char *sig : {"Scalar_recip.fp16@fe*2", "Scalar_recip.fp16.tcm@Fe*2", "Scalar_recip.fp16@ce*2",
                            "Scalar_recip.fp16.tcm@ce*2", "Scalar_recip.fp16.tcm@Ce*2"}) {
        const std::string code = fx::signature_codes(sig)->at(0);
        for (const auto &r : kRows) {
            // A crouton operand of 2x3x5 whose origin lies inside its first block.
            const Dims d = is_crouton(code) ? Dims{1, 2, 3, 5} : Dims{1, 1, 1, 1};
            Codes x(count(d), 0x3C00), y(count(d), 0);
            x[0] = r.in;
            y[0] = r.out;
            fx::TensorArg in = fx::TensorArg(code, d).data(x), out = fx::TensorArg(code, d).data(y);
            if (is_crouton(code)) {
                in.pad_before(Dims{0, 3, 1, 6});
                out.pad_before(Dims{0, 1, 2, 3});
            }
            support::LogCapture log;
            EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).run()) << sig << std::hex << " 0x" << r.in;
            EXPECT_EQ(log.contains("fp16_div:179:WARNING:the scalar divisor is a zero...\n"), r.zero) << sig;
            EXPECT_EQ(log.contains("fp16_div:183:WARNING:the scalar divisor is a nan...\n"), r.nan) << sig;
            EXPECT_EQ(log.contains("fp16_div:193:WARNING:the division by this scalar divisor is an inf...\n"), r.inf)
                << sig;
        }
    }
}

} // namespace
