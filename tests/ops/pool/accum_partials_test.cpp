// The last step of a split global average pool through the engine: partial sums made from codes and a
// split of the window, added up, the zero point removed, scaled and written into the 1x1 crouton output;
// the fp16 form's row 0 times the reciprocal of the count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/pool_partials.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using fx::partials::Made;
using fx::partials::Split;

// The empty dims make this a rank-0 tensor of one element, so the float travels as data and not as
// a shape.
TensorArg nf(float v) {
    return TensorArg("nf", {}).data<float>({v});
}
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data<std::int32_t>({v});
}

TEST(AccumPartials, TheGlobalAverageOfTheCodes) {
    const Split splits[] = {
        {1, 1, 32, 1, 0, 0},      {2, 4, 40, 16, 100, 30}, {1, 3, 70, 64, 128, 128},
        {1, 16, 64, 256, 7, 250}, {2, 2, 5, 4, 255, 0},
    };
    support::Rng rng(0xACC1, support::Rng::test_name_salt());
    for (const char *sig : {"AvgPool.AccumPartials@cB.fi.nf.ni*2", "AvgPool.AccumPartials@cH.fi.nf.ni*2",
                            "AvgPool.AccumPartials.tcm@CB.fi.nf.ni*2", "AvgPool.AccumPartials.tcm@CB.Fi.nf.ni*2",
                            "AvgPool.AccumPartials.tcm@CH.fi.nf.ni*2", "AvgPool.AccumPartials.tcm@CH.Fi.nf.ni*2"})
        for (const Split &s0 : splits) {
            const std::string key = sig;
            // The character two past '@' separates the 8-bit outputs from the 16-bit ones: in
            // "@cB.fi" it is the B.
            const bool u8 = key[key.find('@') + 2] == 'B';
            Split s = s0;
            // s is a copy because the next signature uses the same row again. The 16-bit zero
            // points are spread over the wider range: 250 becomes 50000, which still fits in 16
            // bits.
            if (!u8) s.in_off *= 200, s.out_off *= 200;
            SCOPED_TRACE(key + " N " + std::to_string(s.N) + " D " + std::to_string(s.D));
            const Made m = fx::partials::make(s, u8, rng);
            // For "@CB.Fi" this takes CB for the output and Fi for the partial sums, so the
            // tensors follow the signature under test.
            const std::string out_code = key.substr(key.find('@') + 1, 2), p_code = key.substr(key.find('@') + 4, 2);
            TensorArg out(out_code, {s.B, 1, 1, s.D});
            if (u8)
                out.data(std::vector<std::uint8_t>(m.want.begin(), m.want.end()));
            else
                out.data(std::vector<std::uint16_t>(m.want.begin(), m.want.end()));
            out.quant(0.5f, s.out_off);
            fx::OpTester t(sig);
            // The N partial sums of a batch are stacked along the height. The reciprocal and the
            // count both come from s.cells, so the two operands agree.
            t.param(TensorArg(p_code, {s.B, s.N, 1, s.D}).data(m.partials))
                .param(nf(1.0f / float(s.cells)))
                .param(ni(s.in_off))
                .param(ni(std::int32_t(s.cells)))
                .output(out)
                .guard_buffers();
            EXPECT_TRUE(t.run());
        }
}

TEST(AccumPartials, Fp16RowZeroTimesTheReciprocal) {
    support::Rng rng(0xACC2);
    for (const char *sig : {"AvgPool.AccumPartials@ce.ff.nf.ni*2", "AvgPool.AccumPartials.tcm@Ce.ff.nf.ni*2",
                            "AvgPool.AccumPartials.tcm@Ce.Ff.nf.ni*2"})
        for (const std::int32_t count : {4, 9, 0}) {
            const std::string key = sig;
            const std::uint32_t B = 2, N = 2, D = 40;
            std::vector<float> p(std::size_t(B) * N * D);
            // Quarter steps from -250 to 250 need at most 10 significant bits, so fp16 holds them
            // exactly.
            for (auto &x : p)
                x = float(int(rng() % 2001) - 1000) / 4;
            p[0] = 10.0f; // count 4: 2.5
            std::vector<std::uint16_t> want;
            // The expected values use the first of a batch's N rows: with N 2 and D 40, batch 1
            // starts at element 80, and the random row at 40 to 79 must not reach the output. A
            // count of 0 expects zeros, not a division by zero.
            for (std::uint32_t b = 0; b < B; ++b)
                for (std::uint32_t d = 0; d < D; ++d)
                    want.push_back(count == 0 ? 0 : Float16(p[(std::size_t(b) * N) * D + d] / float(count)).bits);
            fx::OpTester t(sig);
            // 123 and 77 play no part in the expected values, so the case fails if this form lets
            // either operand into its result.
            t.param(TensorArg(key.substr(key.find('@') + 4, 2), {B, N, 1, D}).data(p))
                .param(nf(123.0f))
                .param(ni(77))
                .param(ni(count))
                .output(TensorArg(key.substr(key.find('@') + 1, 2), {B, 1, 1, D}).data(want))
                .guard_buffers();
            SCOPED_TRACE(key + " count " + std::to_string(count));
            EXPECT_TRUE(t.run());
        }
}

// An output of fewer batches than the partial sums: refused before any write.
TEST(AccumPartials, AnOutputSmallerThanThePartialsIsRefused) {
    fx::OpTester t("AvgPool.AccumPartials@cB.fi.nf.ni*2");
    // The sums are 3 and the expected output is 0, so that pooled values do not pass for an
    // untouched buffer.
    t.param(TensorArg("fi", {2, 1, 1, 32}).data(std::vector<std::int32_t>(64, 3)))
        .param(nf(1.0f))
        .param(ni(0))
        .param(ni(1))
        .output(TensorArg("cB", {1, 1, 1, 32}).data(std::vector<std::uint8_t>(32, 0)))
        .expect_status(-1)
        .compare_on_failure();
    support::LogCapture log(2);
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("avgpool:930::ERROR:AccumPartials: output or partial sums too small\n")) << log.all();
}

} // namespace
